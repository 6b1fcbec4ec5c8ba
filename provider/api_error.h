// Reporting of a failed system call in the registration code.
#pragma once

#include <windows.h>

#include "tolvane/unique_any.h"

// Traces the code and the failed call's name, and returns the system's message text for the code (empty when
// the system has none).
tolvane::unique_hlocal FormatApiError(DWORD code, const char* call) noexcept;
