// Stands in for the Fax service's COM objects "FaxServer.FaxServer" (Windows 2000: Branding on the server)
// and "FaxComEx.FaxServer" (later versions: Branding on the outgoing queue, kept by Save). Both answer
// QueryInterface for the interface identifiers of the real objects and serve their members late-bound.
//
// Everything a test sets or reads lives under HKCU\Software\TolvaneTests\faxcom:
//   Branding               REG_DWORD  the service's setting; the newer queue sees its low 16 bits as VARIANT_BOOL
//   Calls                  REG_SZ     every member call taken, "Name(argument)" joined by ';'
//   FailCall               REG_SZ     the call that fails: Connect, Branding.get, Branding.put, Folders.get,
//                                     OutgoingQueue.get or Save
//   FailHResult            REG_DWORD  its HRESULT
//   FailDescription        REG_SZ     the description of its error information (absent: none is set)
//   FailSupportsErrorInfo  REG_DWORD  0: ISupportErrorInfo denies the failing interface (default 1)
//   FailAsException        REG_DWORD  1: the failure comes back from Invoke as DISP_E_EXCEPTION with EXCEPINFO
//   NullResult             REG_SZ     Folders.get or OutgoingQueue.get: succeeds without handing out an object
#include <windows.h>
#include <oaidl.h>
#include <ole2.h>
#include <shlwapi.h>

#include <atomic>
#include <cwchar>
#include <string>

#include "tolvane/unique_any.h"

namespace {

// Set by DllMain on process attach; DllRegisterServer passes it to GetModuleFileNameW so that
// InprocServer32 names this DLL's own path.
HMODULE g_module = nullptr;

// {1BCC2B82-E210-449E-9B07-56CA4E2C384E}
constexpr CLSID kLegacyClsid = {0x1BCC2B82, 0xE210, 0x449E, {0x9B, 0x07, 0x56, 0xCA, 0x4E, 0x2C, 0x38, 0x4E}};
// {F2A0BCB5-FDA9-4039-BBC9-30D42C5E83D0}
constexpr CLSID kExtendedClsid = {0xF2A0BCB5, 0xFDA9, 0x4039, {0xBB, 0xC9, 0x30, 0xD4, 0x2C, 0x5E, 0x83, 0xD0}};

// DispatchObject's constructor gives each object one of these identifiers. QueryInterface answers
// it, InterfaceSupportsErrorInfo accepts only it, and Enter stamps it into the error information
// it creates.
constexpr IID kLegacyServerIid = {0xD73733C7, 0xCC80, 0x11D0, {0xB2, 0x25, 0x00, 0xC0, 0x4F, 0xB6, 0xC2, 0xF5}};
constexpr IID kExtendedServerIid = {0x475B6469, 0x90A5, 0x4878, {0xA5, 0x77, 0x17, 0xA8, 0x6E, 0x8E, 0x34, 0x62}};
constexpr IID kFoldersIid = {0xDCE3B2A8, 0xA7AB, 0x42BC, {0x9D, 0x0A, 0x31, 0x49, 0x45, 0x72, 0x61, 0xA0}};
constexpr IID kOutgoingQueueIid = {0x80B1DF24, 0xD9AC, 0x4333, {0xB3, 0x73, 0x48, 0x7C, 0xED, 0xC8, 0x0C, 0xE5}};

// Lives under HKCU, so every process that loads the DLL reads and writes the same values. A test
// can set a failure before the client runs and read Calls after it ends.
constexpr wchar_t kStateKey[] = L"Software\\TolvaneTests\\faxcom";

// ---- state kept for the tests --------------------------------------------------------------------------

tolvane::unique_hkey OpenState()
{
    // RegCreateKeyExW creates the key when it is missing. Callers ignore the status of the writes
    // made through this handle, so a key that cannot be opened leaves nothing written.
    tolvane::unique_hkey key;
    ::RegCreateKeyExW(HKEY_CURRENT_USER, kStateKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.put(),
                      nullptr);
    return key;
}

// Queries twice: first for the type and size, rejecting a value of another type, then for the
// data. If the value grows between the two queries, the second query fails and this returns false.
bool ReadValue(const wchar_t* name, DWORD wantedType, std::wstring* bytes)
{
    tolvane::unique_hkey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kStateKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != wantedType)
        return false;
    // Two extra wide characters past the reported size keep zeros after a string stored without
    // its terminator. A 4-byte REG_DWORD gives 4 / 2 + 2 = 4 wide characters.
    std::wstring data(size / sizeof(wchar_t) + 2, L'\0');
    // Lets the second query fill the whole padded buffer, counted in bytes.
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
        return false;
    *bytes = std::move(data);
    return true;
}

// The buffer holds the value's four bytes followed by zero padding, so the DWORD is copied from
// its start.
bool ReadDword(const wchar_t* name, DWORD* value)
{
    std::wstring data;
    if (!ReadValue(name, REG_DWORD, &data))
        return false;
    ::CopyMemory(value, data.data(), sizeof(*value));
    return true;
}

// Falls back when the key is missing, the value is missing or the value is not a REG_DWORD. For
// example, an absent FailHResult reads as E_FAIL.
DWORD ReadDwordOr(const wchar_t* name, DWORD fallback)
{
    DWORD value = 0;
    return ReadDword(name, &value) ? value : fallback;
}

// Only REG_SZ values are read; any other type counts as absent.
bool ReadText(const wchar_t* name, std::wstring* value)
{
    std::wstring data;
    if (!ReadValue(name, REG_SZ, &data))
        return false;
    // Cuts the text at its first zero, which drops the terminator and the padding.
    data.resize(std::wcslen(data.c_str()));
    *value = std::move(data);
    return true;
}

// An absent value and an empty value both read as an empty string, so an unset FailCall or
// NullResult matches no call name.
std::wstring ReadText(const wchar_t* name)
{
    std::wstring text;
    ReadText(name, &text);
    return text;
}

void WriteDword(const wchar_t* name, DWORD value)
{
    ::RegSetValueExW(OpenState().get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// The byte count includes the terminator.
void WriteText(const wchar_t* name, const std::wstring& text)
{
    ::RegSetValueExW(OpenState().get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Reads the whole Calls text and writes it back with the new entry added. For example,
// Connect("srv") followed by a Branding get leaves Connect("srv");Branding.get.
void LogCall(const std::wstring& call)
{
    std::wstring calls = ReadText(L"Calls");
    if (!calls.empty())
        calls += L';';
    WriteText(L"Calls", calls + call);
}

// ---- one late-bound interface --------------------------------------------------------------------------

enum Member : DISPID { kConnect = 1, kBranding, kFolders, kOutgoingQueue, kSave };

struct MemberName {
    const wchar_t* name;
    DISPID id;
};
// GetIDsOfNames searches this table case-insensitively. Each object resolves only the names its
// Serves accepts, so "Folders" is unknown on the legacy server.
constexpr MemberName kMembers[] = {
    {L"Connect", kConnect}, {L"Branding", kBranding}, {L"Folders", kFolders},
    {L"OutgoingQueue", kOutgoingQueue}, {L"Save", kSave},
};

// Shared base for the four late-bound objects. Invoke checks the shape of the arguments, and only
// then does the subclass's Call run the member. The reference count starts at 1, so whoever calls
// new owns the first reference.
class DispatchObject : public IDispatch, public ISupportErrorInfo {
public:
    explicit DispatchObject(const IID& iid) : iid_(iid) {}
    virtual ~DispatchObject() = default;

    // IUnknown, IDispatch and the object's own identifier all return the IDispatch base, so the
    // IUnknown pointer stays the same whichever identifier is asked for. ISupportErrorInfo returns
    // the other base.
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iid_)
            *object = static_cast<IDispatch*>(this);
        else if (riid == IID_ISupportErrorInfo)
            *object = static_cast<ISupportErrorInfo*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    // Deletes the object when the count reaches zero. The virtual destructor ensures the derived
    // object is destroyed.
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    // Reporting no type information leaves GetIDsOfNames as the only way to look up a member.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Resolves a single name only. A request that also names parameters has a count above 1 and is
    // refused with DISP_E_UNKNOWNNAME.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (count != 1)
            return DISP_E_UNKNOWNNAME;
        for (const auto& member : kMembers) {
            if (::lstrcmpiW(member.name, names[0]) == 0 && Serves(member.id)) {
                ids[0] = member.id;
                return S_OK;
            }
        }
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }

    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT*) override
    {
        // Checked again here because a client may pass a DISPID without first resolving a name.
        if (!Serves(id))
            return DISP_E_MEMBERNOTFOUND;
        const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
        // A property put must carry exactly one argument, named DISPID_PROPERTYPUT as IDispatch
        // marks the new value. Anything else is refused here, so Call can read rgvarg[0] without
        // checking.
        if (put && (params->cArgs != 1 || params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
            return DISP_E_PARAMNOTOPTIONAL;
        if (!put && params->cNamedArgs != 0)
            return DISP_E_NONAMEDARGS;
        // The cast is sound because Serves has already accepted the id.
        return Call(static_cast<Member>(id), put, *params, result, exception);
    }

    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override
    {
        // Returns S_OK only for the object's own identifier, and only while FailSupportsErrorInfo
        // is absent or nonzero.
        return riid == iid_ && ReadDwordOr(L"FailSupportsErrorInfo", 1) != 0 ? S_OK : S_FALSE;
    }

protected:
    virtual bool Serves(DISPID id) const = 0;
    virtual HRESULT Call(Member member, bool put, const DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception) = 0;

    // Logs the call and, when the test asked for it, fails it the way a real object would.
    HRESULT Enter(const std::wstring& call, const std::wstring& argument, EXCEPINFO* exception)
    {
        // A call without an argument is logged by its name alone, as in Branding.get. A put of 1
        // is logged as Branding.put(1).
        LogCall(argument.empty() ? call : call + L"(" + argument + L")");
        // Only the call named by FailCall fails; every other call returns S_OK.
        if (ReadText(L"FailCall") != call)
            return S_OK;
        // The REG_DWORD's bits are reinterpreted as the HRESULT, so a failure code such as
        // 0x80070005 can be stored as it is.
        const HRESULT hr = static_cast<HRESULT>(ReadDwordOr(L"FailHResult", static_cast<DWORD>(E_FAIL)));
        std::wstring description;
        const bool described = ReadText(L"FailDescription", &description);
        // The EXCEPINFO route needs three things: a description, a nonzero FailAsException and an
        // EXCEPINFO from the caller. The configured HRESULT goes into scode.
        if (described && ReadDwordOr(L"FailAsException", 0) != 0 && exception) {
            ::ZeroMemory(exception, sizeof(*exception));
            exception->scode = hr;
            exception->bstrSource = ::SysAllocString(L"Fax service stand-in");
            exception->bstrDescription = ::SysAllocString(description.c_str());
            return DISP_E_EXCEPTION;
        }
        // Without a description, info stays null. SetErrorInfo with null then clears the thread's
        // error object, so the client does not read one left over from an earlier failure.
        IErrorInfo* info = nullptr;
        if (described) {
            ICreateErrorInfo* create = nullptr;
            if (SUCCEEDED(::CreateErrorInfo(&create))) {
                create->SetGUID(iid_);
                create->SetSource(const_cast<LPOLESTR>(L"Fax service stand-in"));
                create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
                // If this QueryInterface fails, info stays null and the error is reported without
                // a description.
                create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
                create->Release();
            }
        }
        ::SetErrorInfo(0, info);
        // SetErrorInfo holds its own reference, so this one is dropped.
        if (info)
            info->Release();
        return hr;
    }

    static bool NullResultFor(const wchar_t* call) { return ReadText(L"NullResult") == call; }

    // Hands the caller the single reference that the creator's new gave. Without a result VARIANT,
    // that reference is released, which destroys the object.
    static HRESULT ReturnObject(VARIANT* result, DispatchObject* object)
    {
        if (!result) {
            object->Release();
            return E_INVALIDARG;
        }
        ::VariantInit(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = object;
        return S_OK;
    }

    // Quotes the text, so an empty string logs as Connect("") and stays distinct from <null> and
    // from <not a text>.
    static std::wstring ConnectArgument(const DISPPARAMS& params)
    {
        if (params.cArgs != 1 || params.rgvarg[0].vt != VT_BSTR)
            return L"<not a text>";
        if (!params.rgvarg[0].bstrVal)
            return L"<null>";
        return L"\"" + std::wstring(params.rgvarg[0].bstrVal) + L"\"";
    }

private:
    IID iid_;
    std::atomic<ULONG> refs_{1};
};

// Branding is read from and written to the registry directly, so a successful put is visible to
// the test at once.
class LegacyServer : public DispatchObject {
public:
    LegacyServer() : DispatchObject(kLegacyServerIid) {}

private:
    bool Serves(DISPID id) const override { return id == kConnect || id == kBranding; }

    HRESULT Call(Member member, bool put, const DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception) override
    {
        if (member == kConnect)
            return Enter(L"Connect", ConnectArgument(params), exception);
        if (put) {
            VARIANT value;
            ::VariantInit(&value);
            // Any value the conversion can coerce is accepted. For example, the text "1" becomes 1
            // and VARIANT_TRUE becomes -1. A value that cannot be converted is refused before
            // Enter, so it is not logged.
            if (FAILED(::VariantChangeType(&value, &params.rgvarg[0], 0, VT_I4)))
                return DISP_E_TYPEMISMATCH;
            const HRESULT hr = Enter(L"Branding.put", std::to_wstring(value.lVal), exception);
            // Compares with S_OK rather than using SUCCEEDED. A configured success code such as
            // S_FALSE is returned to the client, but nothing is stored.
            if (hr == S_OK)
                WriteDword(L"Branding", static_cast<DWORD>(value.lVal));
            return hr;
        }
        const HRESULT hr = Enter(L"Branding.get", {}, exception);
        if (hr == S_OK && result) {
            ::VariantInit(result);
            result->vt = VT_I4;
            // An absent Branding value reads as 0.
            result->lVal = static_cast<LONG>(ReadDwordOr(L"Branding", 0));
        }
        return hr;
    }
};

// Takes a copy of Branding when it is created. Puts change only that copy until Save writes it
// back, so before Save the registry still holds the old value.
class OutgoingQueue : public DispatchObject {
public:
    OutgoingQueue()
        : DispatchObject(kOutgoingQueueIid), branding_(static_cast<VARIANT_BOOL>(ReadDwordOr(L"Branding", 0)))
    {
    }

private:
    bool Serves(DISPID id) const override { return id == kBranding || id == kSave; }

    HRESULT Call(Member member, bool put, const DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception) override
    {
        if (member == kSave) {
            const HRESULT hr = Enter(L"Save", {}, exception);
            if (hr == S_OK)
                WriteDword(L"Branding", static_cast<DWORD>(static_cast<LONG>(branding_)));
            return hr;
        }
        if (put) {
            // Unlike the legacy server, no conversion is made. A VT_I4 value is refused before
            // Enter and is not logged.
            if (params.rgvarg[0].vt != VT_BOOL)
                return DISP_E_TYPEMISMATCH;
            // The boolean is logged as a number, so VARIANT_TRUE appears as Branding.put(-1).
            const HRESULT hr = Enter(L"Branding.put", std::to_wstring(params.rgvarg[0].boolVal), exception);
            if (hr == S_OK)
                branding_ = params.rgvarg[0].boolVal;
            return hr;
        }
        const HRESULT hr = Enter(L"Branding.get", {}, exception);
        if (hr == S_OK && result) {
            ::VariantInit(result);
            result->vt = VT_BOOL;
            result->boolVal = branding_;
        }
        return hr;
    }

    // The queue's settings change on the server only when saved.
    VARIANT_BOOL branding_;
};

// Each OutgoingQueue get creates a new queue, which takes a fresh copy of the registry's Branding.
class Folders : public DispatchObject {
public:
    Folders() : DispatchObject(kFoldersIid) {}

private:
    bool Serves(DISPID id) const override { return id == kOutgoingQueue; }

    HRESULT Call(Member, bool put, const DISPPARAMS&, VARIANT* result, EXCEPINFO* exception) override
    {
        // The collection is read-only, so a put reports the member as not found.
        if (put)
            return DISP_E_MEMBERNOTFOUND;
        const HRESULT hr = Enter(L"OutgoingQueue.get", {}, exception);
        if (hr != S_OK)
            return hr;
        // This check comes after Enter, so the call is still logged and a configured failure still
        // wins. Otherwise the call succeeds, with a VT_DISPATCH result that carries no object.
        if (NullResultFor(L"OutgoingQueue.get")) {
            ::VariantInit(result);
            result->vt = VT_DISPATCH;
            return S_OK;
        }
        return ReturnObject(result, new OutgoingQueue);
    }
};

// Members are reached by the path server, then Folders, then OutgoingQueue, then Branding or Save.
class ExtendedServer : public DispatchObject {
public:
    ExtendedServer() : DispatchObject(kExtendedServerIid) {}

private:
    bool Serves(DISPID id) const override { return id == kConnect || id == kFolders; }

    HRESULT Call(Member member, bool put, const DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception) override
    {
        if (member == kConnect)
            return Enter(L"Connect", ConnectArgument(params), exception);
        if (put)
            return DISP_E_MEMBERNOTFOUND;
        const HRESULT hr = Enter(L"Folders.get", {}, exception);
        if (hr != S_OK)
            return hr;
        if (NullResultFor(L"Folders.get")) {
            ::VariantInit(result);
            result->vt = VT_DISPATCH;
            return S_OK;
        }
        return ReturnObject(result, new Folders);
    }
};

// ---- class objects and registration --------------------------------------------------------------------

template <typename Server>
class ClassFactory : public IClassFactory {
public:
    // Returns the factory without counting a reference, because AddRef and Release keep no count.
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The factories are the global instances below and are never deleted, so the counts are fixed
    // numbers.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // The new server starts with a count of 1, and a successful QueryInterface raises it to 2.
    // Release then leaves the caller as the only owner. If QueryInterface fails, the count drops
    // to 0 and the server is deleted.
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* server = new Server;
        const HRESULT hr = server->QueryInterface(riid, object);
        server->Release();
        return hr;
    }
    // Nothing is counted; DllCanUnloadNow keeps the DLL loaded anyway.
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

ClassFactory<LegacyServer> g_legacyFactory;
ClassFactory<ExtendedServer> g_extendedFactory;

struct Registration {
    const CLSID& clsid;
    const wchar_t* progId;
};
constexpr Registration kRegistrations[] = {
    {kLegacyClsid, L"FaxServer.FaxServer"},
    {kExtendedClsid, L"FaxComEx.FaxServer"},
};

std::wstring ClsidText(const CLSID& clsid)
{
    // Forty characters hold a braced GUID's 38 characters and the terminator.
    wchar_t text[40] = {};
    ::StringFromGUID2(clsid, text, 40);
    return text;
}

// Writes under HKLM\Software\Classes, so registering needs write access there. A null name sets
// the key's default value.
LONG SetDefault(const std::wstring& path, const wchar_t* name, const std::wstring& value)
{
    tolvane::unique_hkey key;
    LONG status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + path).c_str(), 0, nullptr, 0,
                                    KEY_WRITE, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    return ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        ::DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

// For an unknown class, the out pointer is set to null before the error is returned.
extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (clsid == kLegacyClsid)
        return g_legacyFactory.QueryInterface(riid, object);
    if (clsid == kExtendedClsid)
        return g_extendedFactory.QueryInterface(riid, object);
    *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return S_FALSE;
}

// Each entry gets a description, the InprocServer32 path with the apartment threading model, and
// links both ways between its class and its ProgID. The first failure stops the loop, and entries
// already written stay in place.
extern "C" HRESULT WINAPI DllRegisterServer()
{
    wchar_t path[MAX_PATH] = {};
    if (::GetModuleFileNameW(g_module, path, MAX_PATH) == 0)
        return HRESULT_FROM_WIN32(::GetLastError());
    for (const auto& entry : kRegistrations) {
        const std::wstring clsidKey = L"CLSID\\" + ClsidText(entry.clsid);
        LONG status = SetDefault(clsidKey, nullptr, std::wstring(L"Tolvane tests: ") + entry.progId);
        if (status == ERROR_SUCCESS)
            status = SetDefault(clsidKey + L"\\InprocServer32", nullptr, path);
        if (status == ERROR_SUCCESS)
            status = SetDefault(clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
        if (status == ERROR_SUCCESS)
            status = SetDefault(clsidKey + L"\\ProgID", nullptr, entry.progId);
        if (status == ERROR_SUCCESS)
            status = SetDefault(std::wstring(entry.progId) + L"\\CLSID", nullptr, ClsidText(entry.clsid));
        if (status != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(status);
    }
    return S_OK;
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    // Deletes both trees for each entry and ignores the results, so this always reports S_OK.
    for (const auto& entry : kRegistrations) {
        ::SHDeleteKeyW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\CLSID\\" + ClsidText(entry.clsid)).c_str());
        ::SHDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Classes\\") + entry.progId).c_str());
    }
    return S_OK;
}
