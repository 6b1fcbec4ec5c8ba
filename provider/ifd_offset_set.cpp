#include "ifd_offset_set.h"

#include <algorithm>
#include <new>

CIfdOffsetSet::InsertResult CIfdOffsetSet::Insert(DWORD offset)
{
    DWORD* const begin = m_offsets.get();
    DWORD* const end = begin + m_size;
    DWORD* const at = std::lower_bound(begin, end, offset);
    if (at != end && *at == offset)
        return InsertResult::AlreadyPresent;
    const std::size_t index = static_cast<std::size_t>(at - begin);

    if (m_size == m_capacity) {
        // Writers put the IFDs of a multi-page fax one after another, so the offsets mostly arrive in
        // ascending order and the insertion below lands at the end.
        const std::size_t capacity = m_capacity == 0 ? 64 : m_capacity * 2;
        std::unique_ptr<DWORD[]> grown(new (std::nothrow) DWORD[capacity]);
        if (!grown)
            return InsertResult::NoMemory;
        std::copy(begin, end, grown.get());
        m_offsets = std::move(grown);
        m_capacity = capacity;
    }
    DWORD* const offsets = m_offsets.get();
    std::copy_backward(offsets + index, offsets + m_size, offsets + m_size + 1);
    offsets[index] = offset;
    ++m_size;
    return InsertResult::Inserted;
}
