#include "log_event.h"

#include <cstdarg>
#include <cstdio>

#include "last_error_keeper.h"
#include "provider_name.h"
#include "tolvane/unique_any.h"

namespace {
constexpr DWORD kEventId = 100;
}

void LogEvent(WORD type, const char* format, ...)
{
    // Callers log a failure and then report its code: registering the source must not replace it.
    CLastErrorKeeper keep;
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);

    tolvane::unique_event_source source(::RegisterEventSourceA(nullptr, kProviderName));
    if (!source)
        return;
    const char* strings[] = {text};
    ::ReportEventA(source.get(), type, 0, kEventId, nullptr, 1, 0, strings, nullptr);
}
