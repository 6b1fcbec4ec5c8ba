// A key of the local machine's registry that the registration code creates or opens for writing.
#pragma once

#include <windows.h>

#include "tolvane/unique_any.h"

class CRegistryKey {
public:
    // Creates the key or opens the one that is there (which of the two does not matter); 0 or the error code.
    DWORD Create(HKEY root, const wchar_t* path) noexcept;
    // Writes a REG_EXPAND_SZ whose size counts the terminating zero.
    DWORD SetExpandString(const wchar_t* name, const wchar_t* text) noexcept;
    DWORD SetDword(const wchar_t* name, DWORD value) noexcept;

private:
    tolvane::unique_hkey m_key;
};

// Deletes a key with all its values and subkeys, trying a second time when the first try fails; 0 or the
// second try's error code.
DWORD DeleteKeyTree(HKEY root, const char* path) noexcept;
