// Small little-endian TIFF files built byte by byte, and an independent reader of their IFD chain, so that
// each test states the structure it needs and checks the structure it gets.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tiff_fixture {

using Bytes = std::vector<std::uint8_t>;

struct Entry {
    WORD tag;
    WORD type;
    DWORD count;
    DWORD value;
};

Entry Short(WORD tag, WORD value);
Entry Long(WORD tag, DWORD value);
Entry Rational(WORD tag, DWORD offset);  // value field holds the RATIONAL's offset

class Builder {
public:
    Builder();  // "II", 42, first IFD offset 0

    // Appends 8 bytes, numerator then denominator; returns their offset.
    DWORD AddRational(std::int32_t numerator, std::int32_t denominator);
    // Appends one 8-byte value (LONG8, SLONG8, IFD8), which a classic TIFF keeps outside the entry.
    DWORD AddLong8(std::uint64_t value);
    // Appends an IFD (at an even offset) and links it from the header or the IFD before; returns its offset.
    DWORD AddIfd(const std::vector<Entry>& entries);
    // Appends bytes that belong to no structure, such as image data.
    void AddBytes(std::size_t count, std::uint8_t value);

    void SetFirstIfdOffset(DWORD offset);
    void SetNextIfdOffset(DWORD ifdOffset, DWORD next);
    void SetCount(DWORD ifdOffset, WORD count);

    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
    DWORD m_linkAt = 4;  // where the offset of the next IFD to be added goes
};

struct Ifd {
    DWORD offset;
    std::vector<Entry> entries;
    DWORD next;
};

// Follows the chain from the header as a reader would; stops at the end of the chain, at a loop, or at an
// IFD that does not fit in the file (ok false then).
struct Chain {
    std::vector<Ifd> ifds;
    bool ok = true;
};
Chain ReadChain(const Bytes& file);

// Byte ranges [offset, offset + 2 + 12 n + 4) of the IFDs that the chain of the original file holds.
bool InsideIfds(const Bytes& original, std::size_t position);

std::vector<WORD> Tags(const Ifd& ifd);

}  // namespace tiff_fixture
