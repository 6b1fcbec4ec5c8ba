#include "windows_version.h"

#include <windows.h>

namespace tolvane::setup {

static_assert(sizeof(OSVERSIONINFOA) == 148, "basic version record");
static_assert(sizeof(OSVERSIONINFOEXA) == 156, "extended version record");

// The records start cleared, so a failed query reads as neither NT nor Windows 2000.
bool IsWindowsNtPlatform()
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ::GetVersionExA(&info);
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

bool IsWindows2000()
{
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info));
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 5 && info.dwMinorVersion == 0;
}

}  // namespace tolvane::setup
