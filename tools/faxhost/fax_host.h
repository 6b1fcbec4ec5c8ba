// Plays the Windows Fax service for a fax service provider DLL: a private service heap, a completion port
// per job, the entry points looked up by name and called as the service calls them, and the posted status
// records read from the port and freed to the heap as the service frees them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "fax_spi.h"
#include "tolvane/unique_any.h"

namespace tolvane::faxhost {

// The outcome of one entry-point call: its result and the thread's last error right after it.
struct CallResult {
    BOOL ok = FALSE;
    DWORD error = 0;
};

// One record as the provider posted it, copied before it was freed to the service heap.
struct PostedStatus {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    FAX_DEV_STATUS record{};
};

// The texts of a FAX_SEND record and the record pointing at them. A text not given stays NULL in the
// record, as the Fax service leaves a field the sender did not fill.
class FaxSendRecord {
public:
    FaxSendRecord(std::wstring fileName, std::wstring receiverNumber,
                  std::optional<std::wstring> receiverName = std::nullopt,
                  std::optional<std::wstring> callerName = std::nullopt,
                  std::optional<std::wstring> callerNumber = std::nullopt);
    FaxSendRecord(const FaxSendRecord&) = delete;
    FaxSendRecord& operator=(const FaxSendRecord&) = delete;
    FAX_SEND* get() { return &record_; }

private:
    std::wstring fileName_, receiverNumber_;
    std::optional<std::wstring> receiverName_, callerName_, callerNumber_;
    FAX_SEND record_{};
};

// One job as the service holds it: its completion port and key and the provider's job handle.
class FaxJob {
public:
    FaxJob(HANDLE heap, ULONG_PTR key);
    FaxJob(const FaxJob&) = delete;
    FaxJob& operator=(const FaxJob&) = delete;

    HANDLE port() const { return port_.get(); }
    ULONG_PTR key() const { return key_; }
    HANDLE handle = nullptr;

    // The next posted record within timeoutMs, freed to the service heap; none when nothing came.
    std::optional<PostedStatus> NextStatus(DWORD timeoutMs);
    // Every record posted until the port stays empty for quietMs.
    std::vector<PostedStatus> DrainStatuses(DWORD quietMs);

private:
    HANDLE heap_;
    unique_handle port_;
    ULONG_PTR key_;
};

class FaxServiceHost {
public:
    // The full path of a file in this program's own folder (where the build puts every binary).
    static std::wstring BesideThisProgram(const wchar_t* name);

    // Loads the provider by path; heapMaximum 0 makes a growable service heap.
    explicit FaxServiceHost(const std::wstring& dllPath, SIZE_T heapMaximum = 0);
    ~FaxServiceHost();
    FaxServiceHost(const FaxServiceHost&) = delete;
    FaxServiceHost& operator=(const FaxServiceHost&) = delete;

    // True when the library loaded and every entry point was found; else loadError() tells why.
    bool ready() const { return ready_; }
    DWORD loadError() const { return loadError_; }
    HMODULE module() const { return module_.get(); }
    HANDLE heap() const { return heap_; }

    CallResult Initialize(PFAX_LINECALLBACK* lineCallback = nullptr);
    CallResult VirtualDeviceCreation(DWORD* count, std::wstring* namePrefix, DWORD* idPrefix);
    // A new job with its own completion port; the provider's handle lands in job.handle.
    CallResult StartJob(FaxJob& job);
    CallResult Send(HANDLE job, FAX_SEND* faxSend);
    CallResult Receive(HANDLE job);
    CallResult ReportStatus(HANDLE job, FAX_DEV_STATUS* status, DWORD size, DWORD* sizeRequired);
    CallResult AbortOperation(HANDLE job);
    CallResult EndJob(HANDLE job);
    HRESULT Shutdown(DWORD* lastError = nullptr);

    // Busy blocks in the service heap (HeapWalk).
    size_t BusyHeapBlocks() const;

    PFAXDEVINITIALIZE pInitialize = nullptr;
    PFAXDEVVIRTUALDEVICECREATION pVirtualDeviceCreation = nullptr;
    PFAXDEVSTARTJOB pStartJob = nullptr;
    PFAXDEVSEND pSend = nullptr;
    PFAXDEVRECEIVE pReceive = nullptr;
    PFAXDEVREPORTSTATUS pReportStatus = nullptr;
    PFAXDEVABORTOPERATION pAbortOperation = nullptr;
    PFAXDEVENDJOB pEndJob = nullptr;
    PFAXDEVSHUTDOWN pShutdown = nullptr;

private:
    HANDLE heap_ = nullptr;
    unique_hmodule module_;
    bool ready_ = false;
    DWORD loadError_ = 0;
};

}  // namespace tolvane::faxhost
