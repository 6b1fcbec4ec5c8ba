/*
 * Stands in for the Windows Fax service around a provider DLL. FaxServiceHost loads the library,
 * looks up its FaxDev entry points and owns the heap handed to the provider. Each wrapper returns
 * the call's result with the last error read right after it. A FaxJob owns the completion port
 * passed at StartJob; the provider posts FAX_DEV_STATUS records there, allocated in that heap, and
 * NextStatus copies each one and frees it back. The wrappers call the looked-up pointers directly,
 * so they are for a host whose ready() is true.
 */
#include "fax_host.h"

#include <utility>

namespace tolvane::faxhost {

namespace {
// The pointer is into the optional's own string, so it stays valid only while that member is
// neither reassigned nor destroyed.
wchar_t* TextOrNull(std::optional<std::wstring>& text)
{
    return text ? text->data() : nullptr;
}
}  // namespace

FaxSendRecord::FaxSendRecord(std::wstring fileName, std::wstring receiverNumber,
                             std::optional<std::wstring> receiverName, std::optional<std::wstring> callerName,
                             std::optional<std::wstring> callerNumber)
    : fileName_(std::move(fileName)),
      receiverNumber_(std::move(receiverNumber)),
      receiverName_(std::move(receiverName)),
      callerName_(std::move(callerName)),
      callerNumber_(std::move(callerNumber))
{
    // The record points into this object's strings, which is why copying is deleted: a copy would
    // point at the original's text.
    record_.SizeOfStruct = sizeof record_;
    record_.FileName = fileName_.data();
    record_.CallerName = TextOrNull(callerName_);
    record_.CallerNumber = TextOrNull(callerNumber_);
    record_.ReceiverName = TextOrNull(receiverName_);
    record_.ReceiverNumber = receiverNumber_.data();
}

FaxJob::FaxJob(HANDLE heap, ULONG_PTR key)
    : heap_(heap), port_(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)), key_(key)
{
}

std::optional<PostedStatus> FaxJob::NextStatus(DWORD timeoutMs)
{
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    // A time-out and a packet dequeued without an OVERLAPPED both give no status.
    if (!::GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, timeoutMs) || !overlapped)
        return std::nullopt;
    PostedStatus posted;
    posted.bytes = bytes;
    posted.key = key;
    // The OVERLAPPED pointer is the provider's FAX_DEV_STATUS in the service heap, so it is copied
    // first and only then freed to heap_.
    posted.record = *reinterpret_cast<FAX_DEV_STATUS*>(overlapped);
    ::HeapFree(heap_, 0, overlapped);
    return posted;
}

std::vector<PostedStatus> FaxJob::DrainStatuses(DWORD quietMs)
{
    std::vector<PostedStatus> all;
    while (auto posted = NextStatus(quietMs))
        all.push_back(*posted);
    return all;
}

namespace {
template <typename T>
void Resolve(HMODULE module, const char* name, T& slot, bool& complete)
{
    // A missing name leaves its slot null and clears complete, but later names are still looked
    // up.
    slot = reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    if (!slot)
        complete = false;
}

CallResult Result(BOOL ok)
{
    // The entry point runs as the argument before GetLastError, so the error read is the call's
    // own.
    return CallResult{ok, ::GetLastError()};
}
}  // namespace

std::wstring FaxServiceHost::BesideThisProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // Keeps the trailing separator: for C:\bin\host.exe the folder is C:\bin\. With no separator,
    // npos+1 is 0, so only name remains.
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + name;
}

FaxServiceHost::FaxServiceHost(const std::wstring& dllPath, SIZE_T heapMaximum)
    : heap_(::HeapCreate(0, 0, heapMaximum))
{
    module_.reset(::LoadLibraryW(dllPath.c_str()));
    if (!module_) {
        loadError_ = ::GetLastError();
        return;
    }
    bool complete = true;
    HMODULE m = module_.get();
    Resolve(m, "FaxDevInitialize", pInitialize, complete);
    Resolve(m, "FaxDevVirtualDeviceCreation", pVirtualDeviceCreation, complete);
    Resolve(m, "FaxDevStartJob", pStartJob, complete);
    Resolve(m, "FaxDevSend", pSend, complete);
    Resolve(m, "FaxDevReceive", pReceive, complete);
    Resolve(m, "FaxDevReportStatus", pReportStatus, complete);
    Resolve(m, "FaxDevAbortOperation", pAbortOperation, complete);
    Resolve(m, "FaxDevEndJob", pEndJob, complete);
    Resolve(m, "FaxDevShutdown", pShutdown, complete);
    // Ready needs every entry point and a heap; a missing entry point is reported as
    // ERROR_PROC_NOT_FOUND.
    ready_ = complete && heap_;
    if (!complete)
        loadError_ = ERROR_PROC_NOT_FOUND;
}

FaxServiceHost::~FaxServiceHost()
{
    module_.reset();
    if (heap_)
        ::HeapDestroy(heap_);
}

CallResult FaxServiceHost::Initialize(PFAX_LINECALLBACK* lineCallback)
{
    PFAX_LINECALLBACK callback = nullptr;
    // The provider writes its line callback through the pointer; without one from the caller, a
    // local receives it.
    return Result(pInitialize(0, heap_, lineCallback ? lineCallback : &callback, nullptr));
}

CallResult FaxServiceHost::VirtualDeviceCreation(DWORD* count, std::wstring* namePrefix, DWORD* idPrefix)
{
    // Zeroed so that a prefix the provider does not write reads as empty; it is copied out whether
    // or not the call succeeded.
    wchar_t prefix[FAX_DEVICE_NAME_PREFIX_CHARS] = {};
    BOOL ok = pVirtualDeviceCreation(count, prefix, idPrefix, nullptr, 0);
    CallResult result = Result(ok);
    if (namePrefix)
        *namePrefix = prefix;
    return result;
}

CallResult FaxServiceHost::StartJob(FaxJob& job)
{
    // The provider stores its job handle in job.handle and posts this job's records to its port
    // with its key.
    return Result(pStartJob(0, 0, &job.handle, job.port(), job.key()));
}

CallResult FaxServiceHost::Send(HANDLE job, FAX_SEND* faxSend)
{
    return Result(pSend(job, faxSend, nullptr));
}

CallResult FaxServiceHost::Receive(HANDLE job)
{
    return Result(pReceive(job, 0, nullptr));
}

CallResult FaxServiceHost::ReportStatus(HANDLE job, FAX_DEV_STATUS* status, DWORD size, DWORD* sizeRequired)
{
    return Result(pReportStatus(job, status, size, sizeRequired));
}

CallResult FaxServiceHost::AbortOperation(HANDLE job)
{
    return Result(pAbortOperation(job));
}

CallResult FaxServiceHost::EndJob(HANDLE job)
{
    return Result(pEndJob(job));
}

HRESULT FaxServiceHost::Shutdown(DWORD* lastError)
{
    HRESULT result = pShutdown();
    if (lastError)
        *lastError = ::GetLastError();
    return result;
}

size_t FaxServiceHost::BusyHeapBlocks() const
{
    size_t busy = 0;
    // If the heap cannot be locked, no blocks are counted; entry starts zeroed, as the first
    // HeapWalk call needs.
    if (!::HeapLock(heap_))
        return busy;
    PROCESS_HEAP_ENTRY entry{};
    while (::HeapWalk(heap_, &entry)) {
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            ++busy;
    }
    ::HeapUnlock(heap_);
    return busy;
}

}  // namespace tolvane::faxhost
