// The Windows version the registration code branches on. A version that cannot be read counts as 0.0.
#pragma once

#include <windows.h>

struct WindowsVersion {
    DWORD major = 0;
    DWORD minor = 0;

    constexpr bool AtLeast(DWORD wantMajor, DWORD wantMinor) const noexcept
    {
        return major > wantMajor || (major == wantMajor && minor >= wantMinor);
    }
};

WindowsVersion ReadWindowsVersion() noexcept;
