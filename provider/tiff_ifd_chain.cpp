#include "tiff_ifd_chain.h"

#include <new>

#include "tiff_io.h"

namespace {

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

}  // namespace

CIfdChain::Step CIfdChain::Next(DWORD& error)
{
    if (!m_headerRead) {
        BYTE header[kHeaderSize];
        if (!SeekTo(m_file, 0, error) || !ReadExact(m_file, header, sizeof header, error) ||
            !CheckHeader(header, error))
            return Step::Failed;
        m_headerRead = true;
        m_next = Le32(header + 4);
    }
    if (m_next == 0)
        return Step::End;

    const DWORD offset = m_next;
    if (offset < kHeaderSize) {
        error = ERROR_FILE_CORRUPT;
        return Step::Failed;
    }
    switch (m_visited.Insert(offset)) {
    case CIfdOffsetSet::InsertResult::Inserted:
        break;
    case CIfdOffsetSet::InsertResult::AlreadyPresent:
        // Every IFD has been walked once; the file is still refused, since the server's readers would
        // follow the loop as well.
        error = ERROR_FILE_CORRUPT;
        return Step::Failed;
    case CIfdOffsetSet::InsertResult::NoMemory:
        error = static_cast<DWORD>(E_OUTOFMEMORY);
        return Step::Failed;
    }

    BYTE countField[2];
    if (!SeekTo(m_file, offset, error) || !ReadExact(m_file, countField, sizeof countField, error))
        return Step::Failed;
    // Counts of 32,768 and more are negative as the signed number readers take them: no such directory.
    const SHORT count = static_cast<SHORT>(Le16(countField));
    if (count < 0) {
        error = static_cast<DWORD>(E_OUTOFMEMORY);
        return Step::Failed;
    }
    const DWORD bodySize = static_cast<DWORD>(count) * kEntrySize + kNextOffsetSize;
    // One body at a time: the last one goes before the next is asked for.
    m_body.reset();
    m_body.reset(new (std::nothrow) BYTE[bodySize]);
    if (!m_body) {
        error = static_cast<DWORD>(E_OUTOFMEMORY);
        return Step::Failed;
    }
    if (!ReadExact(m_file, m_body.get(), bodySize, error))
        return Step::Failed;
    m_offset = offset;
    m_count = static_cast<DWORD>(count);
    m_next = Le32(m_body.get() + bodySize - kNextOffsetSize);
    return Step::Ifd;
}
