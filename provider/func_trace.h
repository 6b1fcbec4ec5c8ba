// Frames one entry point with begin and exit lines in the debugger output; the exit line is written on every
// way out, the unwinding of an exception included, and names the failure's code when one was set.
#pragma once

#include <windows.h>

class CFuncTrace {
public:
    CFuncTrace(const char* name, bool on) noexcept;
    ~CFuncTrace();
    CFuncTrace(const CFuncTrace&) = delete;
    CFuncTrace& operator=(const CFuncTrace&) = delete;

    void SetErrorCode(DWORD code) noexcept { m_errorCode = code; }

private:
    const char* m_name;
    DWORD m_errorCode;
    bool m_bOn;
};
