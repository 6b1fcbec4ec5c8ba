/*
 * Stores provider settings under one HKLM key. OpenProviderKey yields the handle the writers take.
 * Texts go in as REG_SZ, the password as a machine-scope CryptProtectData blob, and deletes treat
 * an absent key or value as done.
 */
#include "config_writer.h"

#include <wincrypt.h>

#include <tolvane/config_values.h>
#include <tolvane/unique_any.h>

namespace tolvane::config {

LONG OpenProviderKey(bool createKey, HKEY* key)
{
    if (createKey)
        return ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProviderKeyPath, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                 key, nullptr);
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProviderKeyPath, 0, KEY_READ | KEY_WRITE, key);
}

LONG DeleteProviderKey()
{
    // The key has no subkeys of its own, so the plain delete suffices.
    LONG rc = ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProviderKeyPath);
    // A key that is already gone counts as deleted, so a second delete also returns ERROR_SUCCESS.
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

LONG WriteText(HKEY key, const char* name, const std::string& text)
{
    // The size includes the terminating zero: "abc" is written as 4 bytes.
    return ::RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1));
}

LONG WritePassword(HKEY key, const std::string& password)
{
    // The input is the bytes without a terminator: an 8-character password is protected as 8
    // bytes.
    DATA_BLOB in{static_cast<DWORD>(password.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(password.data()))};
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                            CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out))
        return static_cast<LONG>(::GetLastError());
    // owner holds the buffer CryptProtectData allocated until the value has been written.
    unique_hlocal owner(out.pbData);
    return ::RegSetValueExA(key, kPassword, 0, REG_BINARY, out.pbData, out.cbData);
}

LONG DeleteValue(HKEY key, const char* name)
{
    LONG rc = ::RegDeleteValueA(key, name);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

}  // namespace tolvane::config
