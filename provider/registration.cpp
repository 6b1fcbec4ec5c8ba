// Self-registration: regsvr32 and the installer register the provider with the Fax service and the event log,
// and the uninstaller removes it again.
#include <windows.h>

#include "api_error.h"
#include "control_panel_category.h"
#include <tolvane/config_values.h>
#include "event_source_key.h"
#include "fax_provider_unregistration.h"
#include "fax_service_control.h"
#include "hresult_form.h"
#include "module.h"
#include "provider_name.h"
#include "registration.h"
#include "registry_key.h"
#include "trace.h"
#include "wide_trace.h"
#include "windows_version.h"
#include "winfax_api.h"

namespace {

// Traces the failure with the system's text for it, and turns it into the export's result.
HRESULT ReportFailure(DWORD code, const char* call, const char* traceSuffix) noexcept
{
    tolvane::unique_hlocal text = FormatApiError(code, call);
    if (text && traceSuffix) {
        Trace(static_cast<const char*>(text.get()));
        Trace(traceSuffix);
    }
    return HResultFromError(code);
}

}  // namespace

extern "C" HRESULT WINAPI DllRegisterServer()
{
    Trace("Tolvane - DllRegisterServer()\n");
    HMODULE module = ProviderModule();
    if (!module)
        return E_UNEXPECTED;

    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0)
        return HResultFromError(::GetLastError());
    // A cut-off path would register a library that does not exist; older systems do not report the cut.
    if (length >= MAX_PATH)
        return HResultFromError(ERROR_INSUFFICIENT_BUFFER);
    TraceWide(path);
    TraceWide(L"\n");

    if (::FaxRegisterServiceProviderW(kProviderNameW, L"Tolvane Relay", path, L"")) {
        Trace("Tolvane - Success in FaxRegisterServiceProvider()\n");
    } else {
        const DWORD code = ::GetLastError();
        if (code != ERROR_ALREADY_EXISTS)
            return ReportFailure(code, "FaxRegisterServiceProvider()", " - failed in FaxRegisterServiceProvider()\n");
        Trace("Tolvane - FaxRegisterServiceProvider() - Alredy exists - upgrading.");
    }

    // The service loads its providers when it starts: stopping it makes the next start pick this library up.
    StopFaxService();
    WriteEventSourceKey(path);
    if (ReadWindowsVersion().AtLeast(5, 1))
        WriteControlPanelCategory();
    return S_OK;
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    Trace("DllUnregisterServer()\n");
    DeleteEventSourceKey();

    if (!ReadWindowsVersion().AtLeast(5, 2)) {
        // Windows 2000 and XP have no unregistration call: the provider's key is its registration.
        StopFaxService();
        const DWORD code = DeleteKeyTree(HKEY_LOCAL_MACHINE, tolvane::config::kProviderKeyPath);
        if (code != ERROR_SUCCESS)
            return ReportFailure(code, "SHDeleteKey()", nullptr);
        return S_OK;
    }

    const FaxUnregistration result = UnregisterFaxProvider();
    switch (result.outcome) {
    case FaxUnregistration::Unregistered:
        StopFaxService();
        return S_OK;
    case FaxUnregistration::Failed:
        return ReportFailure(result.error, "FaxUnregisterServiceProvider()", nullptr);
    case FaxUnregistration::LibraryMissing:
    case FaxUnregistration::FunctionMissing:
        break;
    }
    return E_UNEXPECTED;
}
