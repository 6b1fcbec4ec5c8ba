#include "func_trace.h"

#include <cstdio>

#include "last_error_keeper.h"
#include "trace.h"

CFuncTrace::CFuncTrace(const char* name, bool on) noexcept : m_name(name), m_errorCode(0), m_bOn(on)
{
    if (!m_bOn)
        return;
    Trace("\nTolvane - begin - ");
    Trace(m_name);
    Trace("\n");
}

CFuncTrace::~CFuncTrace()
{
    if (!m_bOn)
        return;
    // The entry point has set its last error before this runs; the debugger output must not change it.
    CLastErrorKeeper keep;
    if (m_errorCode == 0) {
        Trace("\nTolvane - exit - ");
    } else {
        Trace("\nTolvane - exit FAILED - ");
        char code[16];
        snprintf(code, sizeof code, "0x%lx ", static_cast<unsigned long>(m_errorCode));
        Trace(code);
    }
    Trace(m_name);
    Trace("\n");
}
