// Debugger trace of wide texts (library paths and the registry names written with the wide API), always on.
#pragma once

#include <windows.h>

#include "last_error_keeper.h"

inline void TraceWide(const wchar_t* text) noexcept
{
    CLastErrorKeeper keep;
    ::OutputDebugStringW(text);
}
