#include "windows_version.h"

static_assert(sizeof(OSVERSIONINFOEXA) == 156, "the extended version record of the narrow API");

WindowsVersion ReadWindowsVersion() noexcept
{
    // Cleared first: a failed query leaves 0.0, which every caller treats as the oldest version.
    OSVERSIONINFOEXA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    WindowsVersion version;
    if (::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info))) {
        version.major = info.dwMajorVersion;
        version.minor = info.dwMinorVersion;
    }
    return version;
}
