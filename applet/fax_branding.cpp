#include "fax_branding.h"

#include <oleauto.h>

#include "ansi_text.h"
#include "dispatch_object.h"
#include "system_message.h"

namespace tolvane::applet {
namespace {

constexpr wchar_t kLegacyProgId[] = L"FaxServer.FaxServer";
constexpr wchar_t kExtendedProgId[] = L"FaxComEx.FaxServer";

// {D73733C7-CC80-11D0-B225-00C04FB6C2F5}
constexpr IID kLegacyServerIid = {0xD73733C7, 0xCC80, 0x11D0, {0xB2, 0x25, 0x00, 0xC0, 0x4F, 0xB6, 0xC2, 0xF5}};
// {475B6469-90A5-4878-A577-17A86E8E3462}
constexpr IID kExtendedServerIid = {0x475B6469, 0x90A5, 0x4878, {0xA5, 0x77, 0x17, 0xA8, 0x6E, 0x8E, 0x34, 0x62}};
// {DCE3B2A8-A7AB-42BC-9D0A-3149457261A0}
constexpr IID kFoldersIid = {0xDCE3B2A8, 0xA7AB, 0x42BC, {0x9D, 0x0A, 0x31, 0x49, 0x45, 0x72, 0x61, 0xA0}};
// {80B1DF24-D9AC-4333-B373-487CEDC80CE5}
constexpr IID kOutgoingQueueIid = {0x80B1DF24, 0xD9AC, 0x4333, {0xB3, 0x73, 0x48, 0x7C, 0xED, 0xC8, 0x0C, 0xE5}};

VARIANT BstrArgument(BSTR text)
{
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

// Windows 2000's server object, connected by this computer's name.
DispatchObject ConnectLegacyServer()
{
    DispatchObject server = DispatchObject::Create(kLegacyProgId, kLegacyServerIid);
    // Without a computer name the connection is attempted with an empty one; the server then reports
    // what it makes of that.
    char computerName[16] = {};
    DWORD size = sizeof(computerName);
    if (!::GetComputerNameA(computerName, &size))
        computerName[0] = '\0';
    unique_bstr name = BstrFromAnsi(computerName);
    const VARIANT argument = BstrArgument(name.get());
    server.CallMethod(L"Connect", &argument);
    return server;
}

// The newer server object, connected to the local fax server (an empty name, not a missing one).
DispatchObject ConnectExtendedServer()
{
    DispatchObject server = DispatchObject::Create(kExtendedProgId, kExtendedServerIid);
    unique_bstr name = BstrFromAnsi("");
    const VARIANT argument = BstrArgument(name.get());
    server.CallMethod(L"Connect", &argument);
    return server;
}

// Reads a property as a 32-bit number, whatever integral or boolean type the object gives it.
LONG GetLongProperty(const DispatchObject& object, const wchar_t* name)
{
    unique_variant value;
    object.GetProperty(name, value.get());
    unique_variant number;
    const HRESULT hr = ::VariantChangeType(number.get(), value.get(), 0, VT_I4);
    if (FAILED(hr))
        throw com_error(hr);
    return number->lVal;
}

}  // namespace

BOOL ReadFaxBranding(bool useLegacyFaxServer)
{
    if (useLegacyFaxServer) {
        const DispatchObject server = ConnectLegacyServer();
        return static_cast<BOOL>(GetLongProperty(server, L"Branding"));
    }
    const DispatchObject server = ConnectExtendedServer();
    const DispatchObject folders = server.GetObject(L"Folders", kFoldersIid);
    const DispatchObject queue = folders.GetObject(L"OutgoingQueue", kOutgoingQueueIid);
    return GetLongProperty(queue, L"Branding") == VARIANT_TRUE ? 1 : 0;
}

void WriteFaxBranding(bool useLegacyFaxServer, BOOL branding)
{
    VARIANT value;
    ::VariantInit(&value);
    if (useLegacyFaxServer) {
        const DispatchObject server = ConnectLegacyServer();
        value.vt = VT_I4;
        value.lVal = branding;
        server.PutProperty(L"Branding", value);
        return;
    }
    const DispatchObject server = ConnectExtendedServer();
    const DispatchObject folders = server.GetObject(L"Folders", kFoldersIid);
    const DispatchObject queue = folders.GetObject(L"OutgoingQueue", kOutgoingQueueIid);
    value.vt = VT_BOOL;
    value.boolVal = branding ? VARIANT_TRUE : VARIANT_FALSE;
    queue.PutProperty(L"Branding", value);
    queue.CallMethod(L"Save");
}

std::string BannerFailureText(bool reading, const com_error& error)
{
    std::string text = reading ? "Failed obtaining banner property - " : "Failed setting banner property - ";
    if (!error.description().empty())
        return text + AnsiFromWide(error.description());
    // Without a description (an object that is not there at all gives none) the administrator still needs
    // a reason: the system's text for the code, and the code itself, which is what a search needs.
    const DWORD code = static_cast<DWORD>(error.hr());
    const std::string reason = SystemMessageText(code);
    if (reason.empty())
        return text + HexCode(code);
    return text + reason + " (" + HexCode(code) + ")";
}

}  // namespace tolvane::applet
