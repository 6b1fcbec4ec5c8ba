// Runs DllRegisterServer or DllUnregisterServer in a helper process for which Wine reports a chosen Windows
// version (win2k, winxp, win2003, win7, ...).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace regtest {

struct HostRun {
    bool ran = false;
    DWORD major = 0;
    DWORD minor = 0;
    HRESULT result = S_OK;
    std::vector<std::string> traces;
};

HostRun RunUnderVersion(const wchar_t* wineVersion, const char* action);

}  // namespace regtest
