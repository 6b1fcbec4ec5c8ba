// The Windows Fax service's Branding setting (the service stamps its own banner line on every page), read
// and set through the service's COM objects: Windows 2000's "FaxServer.FaxServer", where Branding is a
// property of the server, or the "FaxComEx.FaxServer" of later versions, where it belongs to the outgoing
// queue and needs a Save. Failing calls raise com_error.
#pragma once

#include <windows.h>

#include <string>

#include "com_error.h"

namespace tolvane::applet {

// The legacy object's 32-bit value comes back unchanged; the newer object's reads as 1 only for
// VARIANT_TRUE, any other value as 0.
BOOL ReadFaxBranding(bool useLegacyFaxServer);

// The legacy object takes the value unchanged; the newer object takes VARIANT_TRUE for any nonzero value.
void WriteFaxBranding(bool useLegacyFaxServer, BOOL branding);

// What the user is told when an exchange fails: after a fixed prefix, the COM error's description, or, when
// the error carries none, the system's text for its HRESULT and the HRESULT in hexadecimal ("Class not
// registered (0x80040154)"), the hexadecimal code alone when the system has no text for it.
std::string BannerFailureText(bool reading, const com_error& error);

}  // namespace tolvane::applet
