// The always-on debugger trace of the entry points and the allocator.
#pragma once

#include <windows.h>

inline void Trace(const char* text) noexcept
{
    ::OutputDebugStringA(text);
}
