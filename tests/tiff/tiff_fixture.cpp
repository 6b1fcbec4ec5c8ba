/*
 * Writes and reads the classic little-endian TIFF layout. A Builder grows one byte vector from an
 * 8-byte header, appending data and IFDs, and links each new IFD through m_linkAt, the position
 * where the next link goes. ReadChain walks the same structure independently from the header
 * offset, and InsideIfds and Tags work from its result. The Set methods overwrite fields in place,
 * which is how tests make broken or looping files.
 */
#include "tiff_fixture.h"

#include <algorithm>
#include <set>

namespace tiff_fixture {
namespace {

constexpr WORD kShort = 3;
constexpr WORD kLong = 4;
constexpr WORD kRational = 5;

// Little-endian: Put16(b, at, 0x1234) writes 0x34 then 0x12. b must already hold the bytes at at
// and at + 1.
void Put16(Bytes& b, std::size_t at, WORD v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(Bytes& b, std::size_t at, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

WORD Get16(const Bytes& b, std::size_t at)
{
    return static_cast<WORD>(b[at] | (b[at + 1] << 8));
}

DWORD Get32(const Bytes& b, std::size_t at)
{
    return static_cast<DWORD>(b[at]) | (static_cast<DWORD>(b[at + 1]) << 8) |
           (static_cast<DWORD>(b[at + 2]) << 16) | (static_cast<DWORD>(b[at + 3]) << 24);
}

}  // namespace

Entry Short(WORD tag, WORD value)
{
    return {tag, kShort, 1, value};
}

Entry Long(WORD tag, DWORD value)
{
    return {tag, kLong, 1, value};
}

Entry Rational(WORD tag, DWORD offset)
{
    return {tag, kRational, 1, offset};
}

// Bytes 4 to 7 hold the first IFD offset, which stays 0 until AddIfd or SetFirstIfdOffset writes
// it.
Builder::Builder() : m_bytes{'I', 'I', 42, 0, 0, 0, 0, 0} {}

DWORD Builder::AddRational(std::int32_t numerator, std::int32_t denominator)
{
    const DWORD at = static_cast<DWORD>(m_bytes.size());
    m_bytes.resize(at + 8);
    Put32(m_bytes, at, static_cast<DWORD>(numerator));
    Put32(m_bytes, at + 4, static_cast<DWORD>(denominator));
    return at;
}

// Low 32 bits first, then high 32 bits, which is the little-endian layout of a 64-bit value. The
// casts through int32 keep the bit patterns unchanged.
DWORD Builder::AddLong8(std::uint64_t value)
{
    return AddRational(static_cast<std::int32_t>(value), static_cast<std::int32_t>(value >> 32));
}

DWORD Builder::AddIfd(const std::vector<Entry>& entries)
{
    // An odd length gets one pad byte, so the IFD starts at an even offset.
    if (m_bytes.size() % 2)
        m_bytes.push_back(0);
    const DWORD at = static_cast<DWORD>(m_bytes.size());
    // 2 bytes of count, 12 per entry and 4 for the next offset: three entries take 42 bytes.
    m_bytes.resize(at + 2 + 12 * entries.size() + 4);
    Put16(m_bytes, at, static_cast<WORD>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t e = at + 2 + 12 * i;
        Put16(m_bytes, e, entries[i].tag);
        Put16(m_bytes, e + 2, entries[i].type);
        Put32(m_bytes, e + 4, entries[i].count);
        Put32(m_bytes, e + 8, entries[i].value);
    }
    // The first IFD is linked from the header at offset 4. Each later one patches the next field
    // of the IFD added before it, which AddIfd left at 0.
    Put32(m_bytes, m_linkAt, at);
    m_linkAt = static_cast<DWORD>(at + 2 + 12 * entries.size());
    return at;
}

void Builder::AddBytes(std::size_t count, std::uint8_t value)
{
    m_bytes.insert(m_bytes.end(), count, value);
}

void Builder::SetFirstIfdOffset(DWORD offset)
{
    Put32(m_bytes, 4, offset);
}

void Builder::SetNextIfdOffset(DWORD ifdOffset, DWORD next)
{
    // The next field sits after the entries, so its position comes from the count stored now;
    // after SetCount it is looked for elsewhere.
    Put32(m_bytes, ifdOffset + 2 + 12 * Get16(m_bytes, ifdOffset), next);
}

void Builder::SetCount(DWORD ifdOffset, WORD count)
{
    Put16(m_bytes, ifdOffset, count);
}

Chain ReadChain(const Bytes& file)
{
    Chain chain;
    // A file too short for a header gives no IFDs and ok false.
    if (file.size() < 8)
        return {{}, false};
    std::set<DWORD> seen;
    for (DWORD offset = Get32(file, 4); offset != 0;) {
        // An offset seen before means a loop: the IFDs read so far come back with ok false.
        if (!seen.insert(offset).second)
            return {chain.ifds, false};
        // The size check comes first, so size − 2 cannot underflow and offset + 2 cannot overflow
        // before the comparison.
        if (file.size() < 2 || offset > file.size() - 2)
            return {chain.ifds, false};
        const WORD count = Get16(file, offset);
        // In size_t, a count of 65535 needs 786,426 bytes from the offset, which no small test
        // file holds, so such an IFD ends the walk with ok false.
        const std::size_t end = offset + 2 + 12 * static_cast<std::size_t>(count) + 4;
        if (end > file.size())
            return {chain.ifds, false};
        Ifd ifd{offset, {}, Get32(file, end - 4)};
        for (WORD i = 0; i < count; ++i) {
            const std::size_t e = offset + 2 + 12 * static_cast<std::size_t>(i);
            ifd.entries.push_back({Get16(file, e), Get16(file, e + 2), Get32(file, e + 4), Get32(file, e + 8)});
        }
        chain.ifds.push_back(ifd);
        offset = ifd.next;
    }
    return chain;
}

// The chain is reread from the original on every call, so positions are judged by where the IFDs
// were before any edit.
bool InsideIfds(const Bytes& original, std::size_t position)
{
    for (const Ifd& ifd : ReadChain(original).ifds) {
        const std::size_t end = ifd.offset + 2 + 12 * ifd.entries.size() + 4;
        if (position >= ifd.offset && position < end)
            return true;
    }
    return false;
}

std::vector<WORD> Tags(const Ifd& ifd)
{
    std::vector<WORD> tags;
    for (const Entry& e : ifd.entries)
        tags.push_back(e.tag);
    return tags;
}

}  // namespace tiff_fixture
