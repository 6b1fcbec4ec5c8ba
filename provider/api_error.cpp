/*
 * Reports a failed system call: the error code goes to the trace in hex with the call's name, then
 * the system's message text comes back in an owner of the allocated buffer.
 */
#include "api_error.h"

#include <cstdio>

#include "trace.h"

tolvane::unique_hlocal FormatApiError(DWORD code, const char* call) noexcept
{
    char line[32];
    // The buffer holds "err=0X", up to eight hex digits and a newline; code 5 gives "err=0X5".
    std::snprintf(line, sizeof line, "err=0X%lx\n", static_cast<unsigned long>(code));
    Trace(line);
    Trace("Tolvane - Failed in ");
    Trace(call);
    Trace("\n");

    char* buffer = nullptr;
    // ALLOCATE_BUFFER makes the system store the text's address in buffer, hence the
    // pointer-to-pointer cast; zero returns an empty owner.
    if (::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&buffer),
                         0, nullptr) == 0)
        return tolvane::unique_hlocal();
    return tolvane::unique_hlocal(buffer);
}
