// The always-on debugger trace of the entry points and the allocator.
#pragma once

#include <windows.h>

#include "last_error_keeper.h"

// Without a debugger listening, OutputDebugStringA sets the last error; the caller's must survive it.
inline void Trace(const char* text) noexcept
{
    CLastErrorKeeper keep;
    ::OutputDebugStringA(text);
}
