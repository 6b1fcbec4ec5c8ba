// The tests' own winfax.dll. Each function does what the settings under HKCU\Software\TolvaneTests\winfax
// say and records what it received there; winfax_standin.h lists the value names.
#include <windows.h>

#include "winfax_api.h"
#include "winfax_standin.h"

namespace {

namespace sw = tolvane::test::winfax;

// Counters are read-modify-write across threads and processes.
class RecordLock {
public:
    RecordLock() : mutex_(::CreateMutexW(nullptr, FALSE, L"TolvaneTestsWinfaxRecords"))
    {
        if (mutex_)
            ::WaitForSingleObject(mutex_, 10000);
    }
    ~RecordLock()
    {
        if (mutex_) {
            ::ReleaseMutex(mutex_);
            ::CloseHandle(mutex_);
        }
    }

private:
    HANDLE mutex_;
};

// The lock covers the read and the write together. A negative delta wraps in unsigned arithmetic:
// 1 + (DWORD)-1 gives 0.
void Add(const wchar_t* name, int delta)
{
    RecordLock lock;
    sw::SetDword(name, sw::GetDword(name) + static_cast<DWORD>(delta));
}

// A null text is stored as an empty string.
void Record(const wchar_t* name, const wchar_t* text)
{
    HKEY key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, sw::kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != 0)
        return;
    if (!text)
        text = L"";
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                     static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

// The configured outcome: TRUE, or FALSE with the configured last error.
BOOL Outcome(const wchar_t* result, const wchar_t* error)
{
    // A missing result value means success. With a result of 0, the configured error, or 0 when it
    // is absent, becomes the thread's last error.
    if (sw::GetDword(result, 1))
        return TRUE;
    ::SetLastError(sw::GetDword(error, 0));
    return FALSE;
}

// Handed out as the server handle; only its address matters.
char g_server;

}  // namespace

extern "C" BOOL WINAPI FaxConnectFaxServerA(LPCSTR MachineName, LPHANDLE FaxHandle)
{
    // Counted before the outcome is decided, so failed calls are counted too.
    Add(L"ConnectCalls", 1);
    wchar_t machine[256] = L"";
    // A null name leaves the buffer empty, which is recorded as "".
    if (MachineName)
        ::MultiByteToWideChar(CP_ACP, 0, MachineName, -1, machine, 256);
    Record(L"ConnectMachine", machine);
    if (!Outcome(L"ConnectResult", L"ConnectError"))
        return FALSE;
    // Only a successful connect adds an open handle.
    Add(L"OpenHandles", 1);
    *FaxHandle = &g_server;
    return TRUE;
}

extern "C" BOOL WINAPI FaxGetConfigurationA(HANDLE FaxHandle, PFAX_CONFIGURATIONA* FaxConfig)
{
    Add(L"ConfigCalls", 1);
    if (FaxHandle != &g_server) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!Outcome(L"ConfigResult", L"ConfigError"))
        return FALSE;
    // The buffer comes from the process heap, where FaxFreeBuffer returns it. Zeroing leaves every
    // field 0 except the two set below.
    auto* config = static_cast<PFAX_CONFIGURATIONA>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY,
                                                                 sizeof(FAX_CONFIGURATIONA)));
    config->SizeOfStruct = sizeof(FAX_CONFIGURATIONA);
    config->Branding = sw::GetDword(L"Branding", 0) ? TRUE : FALSE;
    Add(L"OpenBuffers", 1);
    *FaxConfig = config;
    return TRUE;
}

extern "C" VOID WINAPI FaxFreeBuffer(LPVOID Buffer)
{
    // A null buffer is counted as a call, but it does not change OpenBuffers.
    Add(L"FreeCalls", 1);
    if (Buffer) {
        ::HeapFree(::GetProcessHeap(), 0, Buffer);
        Add(L"OpenBuffers", -1);
    }
}

extern "C" BOOL WINAPI FaxClose(HANDLE FaxHandle)
{
    Add(L"CloseCalls", 1);
    if (FaxHandle != &g_server) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only the address handed out by FaxConnectFaxServerA is accepted, so the decrement pairs with
    // a successful connect.
    Add(L"OpenHandles", -1);
    return TRUE;
}

extern "C" BOOL WINAPI FaxRegisterServiceProviderW(LPCWSTR DeviceProvider, LPCWSTR FriendlyName, LPCWSTR ImageName,
                                                   LPCWSTR TspName)
{
    Add(L"RegisterCalls", 1);
    // Null arguments are recorded as empty strings.
    Record(L"RegisterProvider", DeviceProvider);
    Record(L"RegisterFriendlyName", FriendlyName);
    Record(L"RegisterImageName", ImageName);
    Record(L"RegisterTspName", TspName);
    return Outcome(L"RegisterResult", L"RegisterError");
}

extern "C" BOOL WINAPI FaxUnregisterServiceProviderW(LPCWSTR DeviceProvider)
{
    Add(L"UnregisterCalls", 1);
    Record(L"UnregisterProvider", DeviceProvider);
    return Outcome(L"UnregisterResult", L"UnregisterError");
}
