/*
 * Wraps the registration code's registry writes: Create makes or opens a key with full access into
 * the held handle, the setters write values through that handle, and DeleteKeyTree removes a whole
 * tree by path.
 */
#include "registry_key.h"

#include <shlwapi.h>

#include <cwchar>

DWORD CRegistryKey::Create(HKEY root, const wchar_t* path) noexcept
{
    return static_cast<DWORD>(::RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                                nullptr, m_key.put(), nullptr));
}

DWORD CRegistryKey::SetExpandString(const wchar_t* name, const wchar_t* text) noexcept
{
    // The size is in bytes and counts the terminating zero: "ab" gives (2 + 1) x 2 = 6.
    const DWORD size = static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
    return static_cast<DWORD>(
        ::RegSetValueExW(m_key.get(), name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text), size));
}

DWORD CRegistryKey::SetDword(const wchar_t* name, DWORD value) noexcept
{
    return static_cast<DWORD>(
        ::RegSetValueExW(m_key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
}

DWORD DeleteKeyTree(HKEY root, const char* path) noexcept
{
    DWORD code = static_cast<DWORD>(::SHDeleteKeyA(root, path));
    if (code != ERROR_SUCCESS)
        code = static_cast<DWORD>(::SHDeleteKeyA(root, path));
    return code;
}
