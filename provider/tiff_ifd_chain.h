// The image file directories (IFDs) of a little-endian classic TIFF, one at a time along the chain of
// next-IFD offsets. The look for pages before the connection and the preparation both walk a file through
// this, so that the two cannot read one file two ways.
#pragma once

#include <windows.h>

#include <memory>

#include "ifd_offset_set.h"

class CIfdChain {
public:
    static constexpr DWORD kEntrySize = 12;

    enum class Step { Ifd, End, Failed };

    // file is open for reading; the chain moves its file pointer at will, so callers seek before they read.
    explicit CIfdChain(HANDLE file) noexcept : m_file(file) {}
    CIfdChain(const CIfdChain&) = delete;
    CIfdChain& operator=(const CIfdChain&) = delete;

    // The first call checks the header; every call reads the next IFD into Body(). Failed ends the walk,
    // with error set as StripTiffTag reports it: the read's error, ERROR_HANDLE_EOF, ERROR_NOT_SUPPORTED
    // (big-endian, BigTIFF), ERROR_FILE_CORRUPT (no TIFF header, an IFD inside the header, a loop) or
    // E_OUTOFMEMORY (a count of 32,768 or more, no memory).
    Step Next(DWORD& error);

    DWORD Offset() const { return m_offset; }
    DWORD Count() const { return m_count; }
    // Count() entries, then the next-IFD offset. The caller may change these bytes: the chain goes on from
    // the offset it read.
    BYTE* Body() const { return m_body.get(); }
    DWORD BodySize() const { return m_count * kEntrySize + kNextOffsetSize; }

private:
    static constexpr DWORD kHeaderSize = 8;
    static constexpr DWORD kNextOffsetSize = 4;

    HANDLE m_file;
    bool m_headerRead = false;
    DWORD m_next = 0;
    CIfdOffsetSet m_visited;
    std::unique_ptr<BYTE[]> m_body;
    DWORD m_offset = 0;
    DWORD m_count = 0;
};
