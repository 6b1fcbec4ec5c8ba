// Writes the provider's configuration values in their stored forms: texts as REG_SZ with the terminating
// zero counted, the password protected with the data-protection service in machine scope. Every function
// returns a Windows error code (ERROR_SUCCESS on success).
#pragma once

#include <windows.h>

#include <string>

namespace tolvane::config {

// Opens the provider key for writing, creating it when createKey is set (the provider's registration does
// that on a real system; the applet never does).
LONG OpenProviderKey(bool createKey, HKEY* key);
// Deletes the provider key with everything under it; ERROR_SUCCESS also when it did not exist.
LONG DeleteProviderKey();

LONG WriteText(HKEY key, const char* name, const std::string& text);
// The REG_BINARY form: CryptProtectData over the text without its zero, machine scope, no entropy.
LONG WritePassword(HKEY key, const std::string& password);
LONG DeleteValue(HKEY key, const char* name);

}  // namespace tolvane::config
