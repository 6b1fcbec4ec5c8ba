// Debugger trace of wide texts (library paths and the registry names written with the wide API), always on.
#pragma once

#include <windows.h>

inline void TraceWide(const wchar_t* text) noexcept
{
    ::OutputDebugStringW(text);
}
