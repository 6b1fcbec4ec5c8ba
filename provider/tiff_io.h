// Little-endian numbers in a TIFF's bytes, and the seeks and reads that fetch them. Every step reports its
// own error code, taken right after the failing call, so a stale last error of an earlier step can never be
// reported as the cause.
#pragma once

#include <windows.h>

#include <cstdint>

inline std::uint16_t Le16(const BYTE* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t Le32(const BYTE* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void PutLe16(BYTE* p, std::uint16_t v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

inline void PutLe32(BYTE* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

inline bool SeekTo(HANDLE file, DWORD offset, DWORD& error)
{
    // The distance is signed: offsets of 2^31 and more would lie before the start and fail here, with the
    // system's ERROR_NEGATIVE_SEEK.
    if (::SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        error = ::GetLastError();
        return false;
    }
    return true;
}

inline bool ReadExact(HANDLE file, BYTE* buffer, DWORD size, DWORD& error)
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
