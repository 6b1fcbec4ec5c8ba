// Reads and prepares the registry state that registration writes, through the real Wine registry.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace regtest {

constexpr wchar_t kEventSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Tolvane";
constexpr wchar_t kCategoryKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Extended Properties\\"
    L"{305CA226-D286-468e-B848-2B2E8E697B74} 2";
constexpr wchar_t kCategoryValue[] = L"%SystemRoot%\\system32\\Tolvanepanel.cpl";
constexpr wchar_t kProviderKey[] = L"SOFTWARE\\Microsoft\\Fax\\Device Providers\\Tolvane";

struct RegValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

bool KeyExists(HKEY root, const wchar_t* path);
std::optional<RegValue> ReadValue(HKEY root, const wchar_t* path, const wchar_t* name);
std::optional<DWORD> ReadDword(HKEY root, const wchar_t* path, const wchar_t* name);
// REG_SZ or REG_EXPAND_SZ text without its terminating zero.
std::optional<std::wstring> ReadText(HKEY root, const wchar_t* path, const wchar_t* name);
void WriteDword(HKEY root, const wchar_t* path, const wchar_t* name, DWORD value);
void WriteText(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& text);
void DeleteValue(HKEY root, const wchar_t* path, const wchar_t* name);
void DeleteTree(HKEY root, const wchar_t* path);

// Bytes of a wide text with its terminating zero, as a REG_SZ or REG_EXPAND_SZ value holds it.
std::vector<BYTE> WideBytesWithZero(const std::wstring& text);

}  // namespace regtest
