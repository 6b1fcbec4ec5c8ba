// Setting and checking the tests' winfax.dll stand-in from any process of the Wine prefix.
//
// Key: HKCU\Software\TolvaneTests\winfax. Settings (REG_DWORD, read at every call; a missing value takes the
// default in brackets):
//   ConnectResult [1], ConnectError [0]       FaxConnectFaxServerA's result and, when it fails, its last error
//   ConfigResult [1], ConfigError [0]         FaxGetConfigurationA's result and last error
//   Branding [0]                              FAX_CONFIGURATIONA.Branding handed out
//   RegisterResult [1], RegisterError [0]     FaxRegisterServiceProviderW's result and last error
//   UnregisterResult [1], UnregisterError [0] FaxUnregisterServiceProviderW's result and last error
// Records, written by the stand-in:
//   ConnectCalls, ConfigCalls, FreeCalls, CloseCalls, RegisterCalls, UnregisterCalls   REG_DWORD call counts
//   OpenHandles, OpenBuffers    REG_DWORD: server handles not yet closed, configuration buffers not yet freed
//   ConnectMachine              REG_SZ: the machine name given to FaxConnectFaxServerA ("" for none)
//   RegisterProvider, RegisterFriendlyName, RegisterImageName, RegisterTspName   REG_SZ: the four arguments
//   UnregisterProvider          REG_SZ: the argument of FaxUnregisterServiceProviderW
// Reset() deletes the key: every setting back to its default, every record gone.
#pragma once

#include <windows.h>

#include <string>

namespace tolvane::test::winfax {

inline constexpr wchar_t kKey[] = L"Software\\TolvaneTests\\winfax";

inline void Reset()
{
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
}

inline void SetDword(const wchar_t* name, DWORD value)
{
    HKEY key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == 0) {
        ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        ::RegCloseKey(key);
    }
}

// Reads one value of the given type into data; false when the key or the value is absent or of another type.
inline bool Query(const wchar_t* name, DWORD wantedType, void* data, DWORD size)
{
    HKEY key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key) != 0)
        return false;
    DWORD type = 0;
    LONG result = ::RegQueryValueExW(key, name, nullptr, &type, static_cast<BYTE*>(data), &size);
    ::RegCloseKey(key);
    return result == 0 && type == wantedType;
}

inline DWORD GetDword(const wchar_t* name, DWORD fallback = 0)
{
    DWORD value = 0;
    return Query(name, REG_DWORD, &value, sizeof value) ? value : fallback;
}

// The recorded text, or false when the value is absent.
inline bool GetText(const wchar_t* name, std::wstring& text)
{
    wchar_t buffer[1024] = {};
    if (!Query(name, REG_SZ, buffer, sizeof buffer - sizeof buffer[0]))
        return false;
    text = buffer;
    return true;
}

}  // namespace tolvane::test::winfax
