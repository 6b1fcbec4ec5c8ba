#include "tiff_prep.h"

#include <cstdint>
#include <cstring>

#include <tolvane/unique_any.h>

#include "tiff_ifd_chain.h"
#include "tiff_io.h"

namespace {

constexpr WORD kTagImageWidth = 256;
constexpr WORD kTagImageLength = 257;
constexpr WORD kTagYResolution = 283;

// The integer field types, numbered as TIFF 6.0 and BigTIFF number them.
constexpr WORD kTypeByte = 1;
constexpr WORD kTypeShort = 3;
constexpr WORD kTypeLong = 4;
constexpr WORD kTypeSByte = 6;
constexpr WORD kTypeSShort = 8;
constexpr WORD kTypeSLong = 9;
constexpr WORD kTypeIfd = 13;
constexpr WORD kTypeLong8 = 16;
constexpr WORD kTypeSLong8 = 17;
constexpr WORD kTypeIfd8 = 18;
constexpr std::uint32_t kT4Options2D = 0x01;

constexpr DWORD kTypeField = 2;
constexpr DWORD kCountField = 4;
constexpr DWORD kValueField = 8;  // position of the value (or value offset) inside an entry
constexpr DWORD kEntrySize = CIfdChain::kEntrySize;

constexpr int kFineResolution = 196;
// The page size goes to the server as signed 16-bit numbers.
constexpr std::uint32_t kLargestPageSize = 32767;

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

// The one unsigned 32-bit number of an entry, taken as libtiff takes ImageWidth, ImageLength or T4Options:
// one value of any integer type, in the entry when it fits there, else (the 8-byte types) at the offset the
// entry holds. False where libtiff takes no value and ignores the entry or refuses the directory: another
// type, another count, a negative signed value, a 64-bit value beyond 32 bits, or one beyond the file.
// IFD and IFD8, offsets by type but unsigned integers all the same, are taken too, although libtiff 4.5
// ignores them here: a T4Options entry of theirs that declares 2-D coding is kept, which no reader of the
// page's 2-D data can be worse off for.
bool EntryNumber(HANDLE file, const BYTE* entry, std::uint32_t& number)
{
    if (Le32(entry + kCountField) != 1)
        return false;
    const BYTE* const value = entry + kValueField;
    switch (Le16(entry + kTypeField)) {
    case kTypeByte:
        number = value[0];
        return true;
    case kTypeSByte:
        number = value[0];
        return number < 0x80;
    case kTypeShort:
        number = Le16(value);
        return true;
    case kTypeSShort:
        number = Le16(value);
        return number < 0x8000;
    case kTypeLong:
    case kTypeIfd:
        number = Le32(value);
        return true;
    case kTypeSLong:
        number = Le32(value);
        return number < 0x80000000u;
    case kTypeLong8:
    case kTypeSLong8:
    case kTypeIfd8: {
        DWORD ignored = 0;
        BYTE wide[8];
        if (!SeekTo(file, Le32(value), ignored) || !ReadExact(file, wide, sizeof wide, ignored))
            return false;
        // A high half other than 0 is beyond 32 bits, or negative for SLONG8.
        number = Le32(wide);
        return Le32(wide + 4) == 0;
    }
    default:
        return false;
    }
}

// A T4Options entry that declares 2-D (MR) coding describes how the strips are coded: without it every
// reader decodes them as 1-D and gets garbage. Such an entry is kept whatever integer type it is stored as;
// the others (1-D, fill bits, or a value libtiff would not take) carry nothing the server needs.
bool DeclaresTwoDimensionalCoding(HANDLE file, const BYTE* entry)
{
    std::uint32_t options = 0;
    return EntryNumber(file, entry, options) && (options & kT4Options2D) != 0;
}

// A page's size as libtiff reads it, not yet narrowed to what the job parameters can carry.
struct PageFacts {
    bool fine = false;
    bool hasLength = false;
    bool hasWidth = false;
    std::uint32_t length = 0;
    std::uint32_t width = 0;
};

// The first entry with tag in a directory, or null. libtiff reads that one and ignores any later entry with
// the same tag; a first ImageWidth or ImageLength it takes no number from makes it refuse the directory,
// however good a later one.
const BYTE* FirstEntry(const BYTE* body, DWORD count, WORD tag)
{
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* const entry = body + i * kEntrySize;
        if (Le16(entry) == tag)
            return entry;
    }
    return nullptr;
}

// What the look before the connection and the preparation both know of a page, from the entries of its IFD.
PageFacts ReadPage(HANDLE file, const BYTE* body, DWORD count)
{
    PageFacts page;
    if (const BYTE* const width = FirstEntry(body, count, kTagImageWidth))
        page.hasWidth = EntryNumber(file, width, page.width);
    if (const BYTE* const length = FirstEntry(body, count, kTagImageLength))
        page.hasLength = EntryNumber(file, length, page.length);
    if (const BYTE* const resolution = FirstEntry(body, count, kTagYResolution))
        page.fine = IsFineResolution(file, Le32(resolution + kValueField));
    return page;
}

// Deletes every entry with tagToDelete from one IFD body by moving the later ones toward the front and
// keeping the next-IFD offset directly after the last remaining entry. Returns the remaining count; deleted
// tells whether the body changed.
DWORD EditEntries(HANDLE file, BYTE* body, DWORD count, WORD tagToDelete, bool& deleted)
{
    const std::uint32_t nextOffset = Le32(body + count * kEntrySize);
    bool pastFirstT4Options = false;
    DWORD index = 0;
    while (index < count) {
        BYTE* const entry = body + index * kEntrySize;
        const WORD tag = Le16(entry);
        // Only the first T4Options entry says how libtiff decodes the page; it ignores the others. So a
        // 2-D one is kept only there: a later one left behind alone would become the first.
        const bool kept = tag == kTagT4Options && !pastFirstT4Options && DeclaresTwoDimensionalCoding(file, entry);
        pastFirstT4Options = pastFirstT4Options || tag == kTagT4Options;
        if (tag == tagToDelete && !kept) {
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

    CIfdChain chain(file.get());
    PageFacts tallest;
    for (;;) {
        const CIfdChain::Step step = chain.Next(errorCode);
        if (step == CIfdChain::Step::Failed)
            return false;
        if (step == CIfdChain::Step::End)
            break;

        const PageFacts page = ReadPage(file.get(), chain.Body(), chain.Count());
        // Of equally tall pages the first keeps the report.
        if (page.hasLength && (!tallest.hasLength || page.length > tallest.length))
            tallest = page;

        bool deleted = false;
        const DWORD count = EditEntries(file.get(), chain.Body(), chain.Count(), tagToDelete, deleted);
        if (deleted) {
            // The whole former body goes back, so the directory's bytes stay its own; what follows the moved
            // next-IFD offset means nothing to readers.
            BYTE newCount[2];
            PutLe16(newCount, static_cast<std::uint16_t>(count));
            if (!SeekTo(file.get(), chain.Offset(), errorCode) ||
                !WriteExact(file.get(), newCount, sizeof newCount, errorCode) ||
                !WriteExact(file.get(), chain.Body(), chain.BodySize(), errorCode))
                return false;
        }
    }

    fineResolution = tallest.fine;
    // A page too large for the job parameters has no size to report, rather than a wrapped one: none is
    // then better than the size of some smaller page.
    if (tallest.hasLength && tallest.length <= kLargestPageSize &&
        (!tallest.hasWidth || tallest.width <= kLargestPageSize)) {
        length = static_cast<SHORT>(tallest.length);
        width = tallest.hasWidth ? static_cast<SHORT>(tallest.width) : SHORT{-1};
    }
    return true;
}

TiffPages LookForPages(const wchar_t* fileName)
{
    if (!fileName)
        return TiffPages::CannotTell;
    tolvane::unique_file file(
        ::CreateFileW(fileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return TiffPages::CannotTell;
    // A directory describes a page only with both its dimensions: the server takes a chain of empty or
    // dimensionless directories as a document of no pages. Whatever stops the walk (no TIFF header, a loop,
    // an offset beyond the file, no memory) is left to StripTiffTag to report.
    CIfdChain chain(file.get());
    DWORD ignored = 0;
    for (;;) {
        const CIfdChain::Step step = chain.Next(ignored);
        if (step != CIfdChain::Step::Ifd)
            return step == CIfdChain::Step::End ? TiffPages::None : TiffPages::CannotTell;
        const PageFacts page = ReadPage(file.get(), chain.Body(), chain.Count());
        if (page.hasWidth && page.hasLength)
            return TiffPages::Some;
    }
}
