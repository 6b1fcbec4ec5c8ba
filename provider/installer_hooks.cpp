// Hooks that the installer package and the uninstaller call.
#include <windows.h>

#include <msi.h>

#include <cstdio>

#include "registration.h"
#include "tolvane/unique_any.h"
#include "trace.h"

// Opens the applet for its first configuration. The Control Panel waits for this installer process to end
// before the applet shows, so the action returns at once; a Control Panel that cannot be started must not fail
// the installation.
extern "C" UINT WINAPI CustomActionCP(MSIHANDLE)
{
    char commandLine[64];
    std::snprintf(commandLine, sizeof commandLine, "control.exe tolvanepanel.cpl %lu _CA_",
                  static_cast<unsigned long>(::GetCurrentProcessId()));

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        Trace("CreateProcess failed\n");
        return ERROR_SUCCESS;
    }
    tolvane::unique_handle thread(process.hThread);
    tolvane::unique_handle child(process.hProcess);
    Trace("CreateProcess success\n");
    return ERROR_SUCCESS;
}

extern "C" DWORD WINAPI UninstInitialize(DWORD, DWORD, DWORD)
{
    DllUnregisterServer();
    return 0;
}

extern "C" DWORD WINAPI UninstUnInitialize(DWORD, DWORD, DWORD)
{
    Trace("UninstUnInitialize\n");
    return 0;
}
