// The provider's configuration key as the applet reads and writes it. The applet never creates the key:
// it exists once the provider has registered itself.
#pragma once

#include <windows.h>

#include <string>

#include "tolvane/unique_any.h"

class CConfigKey {
public:
    // Returns the registry's code; ERROR_SUCCESS when the key is open.
    LONG Open(REGSAM access);
    void Close() { m_key.reset(); }

    // Reads a value of at most `size` bytes (its registry type not examined) as text up to its first zero
    // byte; false, with the text untouched, when it is missing or does not fit.
    bool ReadText(const char* name, DWORD size, std::string& text) const;
    // The password: a protected REG_BINARY blob, or the plain text of an older configuration.
    bool ReadPassword(std::string& text) const;

    // REG_SZ with the terminating zero counted; returns the registry's code.
    LONG WriteText(const char* name, const std::string& text) const;
    // Protected for this machine and written as REG_BINARY; returns the protection's or registry's code.
    DWORD WritePassword(const std::string& text) const;

private:
    tolvane::unique_hkey m_key;
};

// "%d" as the provider reads numbers: blanks, an optional sign, digits; whatever follows is ignored.
// False when no number can be read.
bool ParseLeadingNumber(const std::string& text, int& value);
