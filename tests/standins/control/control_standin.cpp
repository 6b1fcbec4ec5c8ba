// Records the command line it was started with, then signals the test that waits for it and exits.
//   HKCU\Software\TolvaneTests\control  CommandLine (REG_SZ)   the command line exactly as received
//   event "TolvaneTestsControlStarted"                         set once the value is written
#include <windows.h>

#include <cwchar>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const wchar_t* commandLine = ::GetCommandLineW();
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\TolvaneTests\\control", 0, nullptr, 0, KEY_SET_VALUE,
                          nullptr, &key, nullptr) == ERROR_SUCCESS) {
        ::RegSetValueExW(key, L"CommandLine", 0, REG_SZ, reinterpret_cast<const BYTE*>(commandLine),
                         static_cast<DWORD>((std::wcslen(commandLine) + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
    }
    if (HANDLE started = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, L"TolvaneTestsControlStarted")) {
        ::SetEvent(started);
        ::CloseHandle(started);
    }
    return 0;
}
