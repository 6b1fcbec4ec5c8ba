// The fax-device entry points. They hold no logic of the job: they reach the job registry and turn its
// results into the platform's BOOL or HRESULT and the thread's last error, once, here. Each takes its
// reference to the registry before anything else and lets it go as its very last step: FaxDevShutdown waits
// for those references, so nothing of a call may run after it has let go.
#include <cwchar>
#include <memory>
#include <new>

#include "fax_item.h"
#include "fax_item_factory.h"
#include "fax_item_registry.h"
#include "fax_spi.h"
#include "func_trace.h"
#include "provider_name.h"
#include "registry_slot.h"
#include "service_heap.h"
#include "trace.h"

namespace {

CRegistrySlot g_registry;

constexpr DWORD kDeviceIdPrefix = 0x3000;
// The bound of the whole wait for the sends. Every wait of a send is bounded: a send stopped after JSUBM
// still reads the reply it waits for (JSUBM's or JOB DEFAULT's) and then the withdrawal's, each within the
// 10-second reply limit, since a server under load must still be heard (or a job it keeps is reported as
// failed, one it withdrew as sent); a JSUBM reply that never comes leaves the fax failed. A name lookup is
// the longest wait of all.
constexpr DWORD kShutdownWaitLimitMs = 60000;

void CALLBACK NullLineCallback(HANDLE FaxHandle, DWORD DeviceId, DWORD dwMessage, DWORD_PTR dwInstance,
                               DWORD_PTR dwParam1, DWORD_PTR dwParam2, DWORD_PTR dwParam3)
{
}

bool CanReceive()
{
    return false;
}

BOOL Succeed()
{
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

// A caught exception: one trace line, then the failure.
BOOL FailByException(const char* line)
{
    Trace(line);
    return Fail(static_cast<DWORD>(E_UNEXPECTED));
}

}  // namespace

extern "C" BOOL WINAPI FaxDevInitialize(HLINEAPP LineAppHandle, HANDLE HeapHandle,
                                        PFAX_LINECALLBACK* LineCallbackFunction,
                                        PFAX_SERVICE_CALLBACK FaxServiceCallback)
{
    try {
        Trace("\nTolvane - FaxDevInitialize\n");
        if (LineCallbackFunction)
            *LineCallbackFunction = NullLineCallback;
        // Called again without a shutdown, the library keeps the registry it has, its jobs and the heap they
        // came from: a block goes back to the heap it was taken from.
        if (!g_registry.Acquire()) {
            SetServiceHeap(HeapHandle);
            std::unique_ptr<CFaxItemRegistry> registry(new (std::nothrow) CFaxItemRegistry);
            if (registry && g_registry.Install(registry.get()))
                registry.release();
        }
        Trace("\nTolvane - exit - FaxDevInitialize\n");
        return Succeed();
    } catch (...) {
        return FailByException("\nTolvane - exceptiion - FaxDevInitialize\n");
    }
}

extern "C" BOOL WINAPI FaxDevVirtualDeviceCreation(LPDWORD DeviceCount, LPWSTR DeviceNamePrefix,
                                                   LPDWORD DeviceIdPrefix, HANDLE CompletionPort,
                                                   ULONG_PTR CompletionKey)
{
    Trace("\nTolvane ver.");
    Trace(TOLVANE_VERSION_TEXT);
    Trace("\n");
    Trace("FaxDevVirtualDeviceCreation\n");
    *DeviceCount = 1;
    *DeviceIdPrefix = kDeviceIdPrefix;
    wmemcpy(DeviceNamePrefix, kProviderNameW, sizeof kProviderNameW / sizeof kProviderNameW[0]);
    Trace("\nTolvane - exit - FaxDevVirtualDeviceCreation\n");
    return Succeed();
}

extern "C" BOOL WINAPI FaxDevStartJob(HLINE LineHandle, DWORD DeviceId, PHANDLE FaxHandle,
                                      HANDLE CompletionPortHandle, ULONG_PTR CompletionKey)
{
    CRegistrySlot::Ref registry = g_registry.Acquire();
    try {
        // No registry: before FaxDevInitialize or after FaxDevShutdown, where there is no heap to create the
        // item in (the one the service gave may be destroyed already), or after a FaxDevInitialize that could
        // not make the registry, where no job could be kept.
        if (!registry) {
            *FaxHandle = nullptr;
            return Fail(static_cast<DWORD>(E_UNEXPECTED));
        }
        std::unique_ptr<CFaxItem> item(CreateFaxItem(CompletionPortHandle, CompletionKey));
        if (!item)
            return Fail(static_cast<DWORD>(E_OUTOFMEMORY));
        HANDLE handle = registry->Add(item.get());
        *FaxHandle = handle;
        if (!handle)
            return Fail(static_cast<DWORD>(E_UNEXPECTED));
        item.release();
        return Succeed();
    } catch (...) {
        *FaxHandle = nullptr;
        return FailByException("\nTolvane - exceptiion - FaxDevStartJob\n");
    }
}

extern "C" BOOL WINAPI FaxDevSend(HANDLE FaxHandle, PFAX_SEND FaxSend, PFAX_SEND_CALLBACK FaxSendCallback)
{
    CRegistrySlot::Ref registry = g_registry.Acquire();
    try {
        CFuncTrace trace("FaxDevSend", true);
        if (registry && registry->Send(FaxHandle, FaxSend))
            return Succeed();
        DWORD error = registry ? ::GetLastError() : static_cast<DWORD>(E_UNEXPECTED);
        trace.SetErrorCode(error);
        return Fail(error);
    } catch (...) {
        return FailByException("\nTolvane - exceptiion - FaxDevSend\n");
    }
}

extern "C" BOOL WINAPI FaxDevReceive(HANDLE FaxHandle, HCALL CallHandle, PFAX_RECEIVE FaxReceive)
{
    try {
        if (!CanReceive())
            return FALSE;
        CRegistrySlot::Ref registry = g_registry.Acquire();
        if (registry && registry->Receive(FaxHandle, FaxReceive))
            return Succeed();
        return Fail(registry ? ::GetLastError() : static_cast<DWORD>(E_UNEXPECTED));
    } catch (...) {
        return FailByException("\nTolvane - exceptiion - FaxDevReceive\n");
    }
}

extern "C" BOOL WINAPI FaxDevReportStatus(HANDLE FaxHandle, PFAX_DEV_STATUS FaxStatus, DWORD FaxStatusSize,
                                          LPDWORD FaxStatusSizeRequired)
{
    CRegistrySlot::Ref registry = g_registry.Acquire();
    try {
        if (registry && registry->GetStatus(FaxHandle, FaxStatus, FaxStatusSize, FaxStatusSizeRequired))
            return Succeed();
        return Fail(static_cast<DWORD>(E_UNEXPECTED));
    } catch (...) {
        return FALSE;
    }
}

extern "C" BOOL WINAPI FaxDevAbortOperation(HANDLE FaxHandle)
{
    CRegistrySlot::Ref registry = g_registry.Acquire();
    try {
        if (registry && registry->Abort(FaxHandle))
            return Succeed();
        return Fail(static_cast<DWORD>(E_UNEXPECTED));
    } catch (...) {
        return FALSE;
    }
}

extern "C" BOOL WINAPI FaxDevEndJob(HANDLE FaxHandle)
{
    CRegistrySlot::Ref registry = g_registry.Acquire();
    try {
        CFaxItem* item = nullptr;
        if (!registry || !registry->Remove(FaxHandle, item))
            return Fail(static_cast<DWORD>(E_UNEXPECTED));
        // Null while the job's send still runs: its end destroys the item.
        delete item;
        return Succeed();
    } catch (...) {
        return FailByException("\nTolvane - exceptiion - FaxDevEndJob\n");
    }
}

extern "C" HRESULT WINAPI FaxDevShutdown()
{
    CRegistrySlot::Ref registry = g_registry.Uninstall();
    try {
        if (!registry) {
            // A FaxDevInitialize whose registry could not be made still took the heap.
            SetServiceHeap(nullptr);
            Trace("\nTolvane - FaxDevShutdown() without FaxDevInitialize()\n");
            return S_OK;
        }
        CFuncTrace trace("FaxDevShutdown", true);
        // The Fax service unloads the library and may destroy the heap once this returns: every send still
        // running is stopped and waited for, so that none posts, allocates or frees anything afterwards.
        registry->Shutdown();
        if (!g_registry.DestroyWhenSole(registry, kShutdownWaitLimitMs))
            Trace("\nTolvane - FaxDevShutdown - a call is still running\n");
        // The service may destroy the heap once this returns: nothing of the provider may reach it any more,
        // not even a call made by mistake before the next FaxDevInitialize.
        SetServiceHeap(nullptr);
        ::SetLastError(ERROR_SUCCESS);
        return S_OK;
    } catch (...) {
        FailByException("\nTolvane - exceptiion - FaxDevShutdown\n");
        return E_FAIL;
    }
}
