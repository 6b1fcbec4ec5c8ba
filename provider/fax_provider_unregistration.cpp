/*
 * Removes the provider's registration with the Fax service by loading winfax.dll at run time and
 * calling FaxUnregisterServiceProviderW with the provider's name. The result names the failing
 * step and, for a failed call, its last error.
 */
#include "fax_provider_unregistration.h"

#include "provider_name.h"
#include "tolvane/unique_any.h"
#include "trace.h"

namespace {
using UnregisterProviderFn = BOOL(WINAPI*)(LPCWSTR deviceProvider);
}

FaxUnregistration UnregisterFaxProvider() noexcept
{
    // The library is held only for this call; its owner releases it on every return.
    tolvane::unique_hmodule winfax(::LoadLibraryW(L"winfax.dll"));
    if (!winfax) {
        Trace("DllUnregisterServer(): failed to load winfax.dll\n");
        return {FaxUnregistration::LibraryMissing, 0};
    }
    // Through the generic function type, which the compiler accepts as a cast between unrelated signatures.
    auto unregister = reinterpret_cast<UnregisterProviderFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(winfax.get(), "FaxUnregisterServiceProviderW")));
    if (!unregister) {
        Trace("DllUnregisterServer(): failed to GetProcAddr(FaxUnregisterServiceProviderW)\n");
        return {FaxUnregistration::FunctionMissing, 0};
    }
    if (!unregister(kProviderNameW))
        return {FaxUnregistration::Failed, ::GetLastError()};
    return {FaxUnregistration::Unregistered, 0};
}
