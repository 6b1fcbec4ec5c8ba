// Conversions between the system's ANSI code page, in which the applet keeps its texts, and the wide texts
// that COM takes and gives.
#pragma once

#include <string>
#include <string_view>

#include "com_owners.h"

namespace tolvane::applet {

// A BSTR holding the text; raises com_error(E_OUTOFMEMORY) when it cannot be allocated. An empty text gives
// an empty BSTR, never a null one.
unique_bstr BstrFromAnsi(const char* text);

// The text in the ANSI code page; characters without an equivalent take the system's default character.
std::string AnsiFromWide(std::wstring_view text);

}  // namespace tolvane::applet
