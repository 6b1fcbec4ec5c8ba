// The IFD offsets a walk has visited, so that a chain of next-IFD offsets that returns to an earlier IFD is
// seen at once. Memory comes through the nothrow operator new, which fails with null rather than throwing.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>

class CIfdOffsetSet {
public:
    enum class InsertResult { Inserted, AlreadyPresent, NoMemory };

    InsertResult Insert(DWORD offset);

private:
    std::unique_ptr<DWORD[]> m_offsets;  // ascending
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};
