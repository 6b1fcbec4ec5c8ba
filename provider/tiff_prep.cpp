#include "tiff_prep.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <tolvane/unique_any.h>

#include "ifd_offset_set.h"

namespace {

constexpr WORD kTagImageWidth = 256;
constexpr WORD kTagImageLength = 257;
constexpr WORD kTagYResolution = 283;

constexpr WORD kTypeShort = 3;
constexpr WORD kTypeLong = 4;
constexpr BYTE kT4Options2D = 0x01;

constexpr DWORD kHeaderSize = 8;
constexpr DWORD kEntrySize = 12;
constexpr DWORD kNextOffsetSize = 4;
constexpr DWORD kTypeField = 2;
constexpr DWORD kCountField = 4;
constexpr DWORD kValueField = 8;  // position of the value (or value offset) inside an entry

constexpr int kFineResolution = 196;

std::uint16_t Le16(const BYTE* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const BYTE* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutLe16(BYTE* p, std::uint16_t v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

void PutLe32(BYTE* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Every step reports its own error code, taken right after the failing call, so a stale last error of an
// earlier step can never be reported as the cause.
bool SeekTo(HANDLE file, DWORD offset, DWORD& error)
{
    // The distance is signed: offsets of 2^31 and more would lie before the start and fail here, with the
    // system's ERROR_NEGATIVE_SEEK.
    if (::SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        error = ::GetLastError();
        return false;
    }
    return true;
}

bool ReadExact(HANDLE file, BYTE* buffer, DWORD size, DWORD& error)
{
    DWORD done = 0;
    if (!::ReadFile(file, buffer, size, &done, nullptr)) {
        error = ::GetLastError();
        return false;
    }
    if (done != size) {
        error = ERROR_HANDLE_EOF;
        return false;
    }
    return true;
}

bool WriteExact(HANDLE file, const BYTE* buffer, DWORD size, DWORD& error)
{
    DWORD done = 0;
    if (!::WriteFile(file, buffer, size, &done, nullptr)) {
        error = ::GetLastError();
        return false;
    }
    if (done != size) {
        error = ERROR_WRITE_FAULT;
        return false;
    }
    return true;
}

// Only a little-endian classic TIFF is walked: in any other file the number at offset 4 is no IFD offset,
// and an edit there would land in the image data.
bool CheckHeader(const BYTE* header, DWORD& error)
{
    const bool littleEndian = header[0] == 'I' && header[1] == 'I';
    const bool bigEndian = header[0] == 'M' && header[1] == 'M';
    const unsigned version = bigEndian ? (header[2] << 8) | header[3] : Le16(header + 2);
    if (littleEndian && version == 42)
        return true;
    // A big-endian TIFF or a BigTIFF is a real TIFF, just not one the Fax service writes.
    const bool otherTiff = (littleEndian || bigEndian) && (version == 42 || version == 43);
    error = otherTiff ? ERROR_NOT_SUPPORTED : ERROR_FILE_CORRUPT;
    return false;
}

// The RATIONAL at offset, numerator then denominator, decides only whether the page is fine; a value that
// cannot be read is simply not fine.
bool IsFineResolution(HANDLE file, DWORD offset)
{
    DWORD ignored = 0;
    BYTE numerator[4];
    BYTE denominator[4];
    if (!SeekTo(file, offset, ignored) || !ReadExact(file, numerator, sizeof numerator, ignored) ||
        !ReadExact(file, denominator, sizeof denominator, ignored))
        return false;
    // Widened, so that INT32_MIN / -1 is a quotient like any other instead of a division fault.
    const std::int64_t n = static_cast<std::int32_t>(Le32(numerator));
    const std::int64_t d = static_cast<std::int32_t>(Le32(denominator));
    return d != 0 && n / d == kFineResolution;
}

// A T4Options entry that declares 2-D (MR) coding describes how the strips are coded: without it every
// reader decodes them as 1-D and gets garbage. Only such an entry, one SHORT or LONG value with bit 0 set,
// is kept; the others (1-D, fill bits) carry nothing the server needs.
bool DeclaresTwoDimensionalCoding(const BYTE* entry)
{
    const WORD type = Le16(entry + kTypeField);
    return Le16(entry) == kTagT4Options && (type == kTypeShort || type == kTypeLong) &&
           Le32(entry + kCountField) == 1 && (entry[kValueField] & kT4Options2D) != 0;
}

struct PageFacts {
    bool fine = false;
    SHORT length = -1;
    SHORT width = -1;
};

// Walks the entries of one IFD body, deleting every entry with tagToDelete by moving the later ones toward
// the front and keeping the next-IFD offset directly after the last remaining entry. Returns the remaining
// count; deleted tells whether the body changed.
DWORD EditEntries(HANDLE file, BYTE* body, DWORD count, WORD tagToDelete, PageFacts& page, bool& deleted)
{
    const std::uint32_t nextOffset = Le32(body + count * kEntrySize);
    DWORD index = 0;
    while (index < count) {
        BYTE* const entry = body + index * kEntrySize;
        const WORD tag = Le16(entry);
        if (tag == kTagImageWidth)
            page.width = static_cast<SHORT>(Le16(entry + kValueField));
        if (tag == kTagImageLength)
            page.length = static_cast<SHORT>(Le16(entry + kValueField));
        if (tag == kTagYResolution) {
            if (IsFineResolution(file, Le32(entry + kValueField)))
                page.fine = true;
        } else if (tag == tagToDelete && !DeclaresTwoDimensionalCoding(entry)) {
            std::memmove(entry, entry + kEntrySize, (count - index - 1) * kEntrySize);
            --count;
            PutLe32(body + count * kEntrySize, nextOffset);
            deleted = true;
            continue;  // the slot now holds the entry that followed
        }
        ++index;
    }
    return count;
}

}  // namespace

bool StripTiffTag(const wchar_t* fileName, WORD tagToDelete, bool& fineResolution, SHORT& length, SHORT& width,
                  DWORD& errorCode)
{
    errorCode = 0;
    fineResolution = false;
    length = -1;
    width = -1;

    if (!fileName) {
        errorCode = ERROR_INVALID_PARAMETER;
        return false;
    }
    // No sharing: nobody may read a half-edited directory, and nobody else may hold the file while we edit.
    tolvane::unique_file file(::CreateFileW(fileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        errorCode = ::GetLastError();
        return false;
    }

    BYTE header[kHeaderSize];
    if (!SeekTo(file.get(), 0, errorCode) || !ReadExact(file.get(), header, sizeof header, errorCode) ||
        !CheckHeader(header, errorCode))
        return false;

    CIfdOffsetSet visited;
    for (DWORD ifdOffset = Le32(header + 4); ifdOffset != 0;) {
        if (ifdOffset < kHeaderSize) {
            errorCode = ERROR_FILE_CORRUPT;
            return false;
        }
        switch (visited.Insert(ifdOffset)) {
        case CIfdOffsetSet::InsertResult::Inserted:
            break;
        case CIfdOffsetSet::InsertResult::AlreadyPresent:
            // Every IFD has been walked once; the file is still refused, since the server's readers would
            // follow the loop as well.
            errorCode = ERROR_FILE_CORRUPT;
            return false;
        case CIfdOffsetSet::InsertResult::NoMemory:
            errorCode = static_cast<DWORD>(E_OUTOFMEMORY);
            return false;
        }

        BYTE countField[2];
        if (!SeekTo(file.get(), ifdOffset, errorCode) ||
            !ReadExact(file.get(), countField, sizeof countField, errorCode))
            return false;
        // Counts of 32,768 and more are negative as the signed number readers take them: no such directory.
        const SHORT countAsRead = static_cast<SHORT>(Le16(countField));
        if (countAsRead < 0) {
            errorCode = static_cast<DWORD>(E_OUTOFMEMORY);
            return false;
        }
        const DWORD bodySize = static_cast<DWORD>(countAsRead) * kEntrySize + kNextOffsetSize;
        std::unique_ptr<BYTE[]> body(new (std::nothrow) BYTE[bodySize]);
        if (!body) {
            errorCode = static_cast<DWORD>(E_OUTOFMEMORY);
            return false;
        }
        if (!ReadExact(file.get(), body.get(), bodySize, errorCode))
            return false;
        const DWORD nextOffset = Le32(body.get() + bodySize - kNextOffsetSize);

        PageFacts page;
        bool deleted = false;
        const DWORD count = EditEntries(file.get(), body.get(), static_cast<DWORD>(countAsRead), tagToDelete,
                                        page, deleted);

        // Of equally tall pages the first keeps the report.
        if (page.length > length) {
            fineResolution = page.fine;
            length = page.length;
            width = page.width;
        }

        if (deleted) {
            // The whole former body goes back, so the directory's bytes stay its own; what follows the moved
            // next-IFD offset means nothing to readers.
            BYTE newCount[2];
            PutLe16(newCount, static_cast<std::uint16_t>(count));
            if (!SeekTo(file.get(), ifdOffset, errorCode) ||
                !WriteExact(file.get(), newCount, sizeof newCount, errorCode) ||
                !WriteExact(file.get(), body.get(), bodySize, errorCode))
                return false;
        }
        ifdOffset = nextOffset;
    }
    return true;
}
