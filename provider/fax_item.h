// One fax job as the Fax service sees it: its completion port and key, the abort flag and the status triple
// that is posted to the port. The concrete job kind does the sending.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "fax_spi.h"
#include "status_triple.h"

// Entry 1 of the library's string table: the final job-parameter block was refused.
constexpr DWORD IDS_SUBMISSION_REJECTED = 1;

// The error code of an aborted step.
constexpr DWORD ABORT_ERROR_CODE = ERROR_OPERATION_ABORTED;

class CFaxItem {
public:
    CFaxItem(HANDLE completionPort, ULONG_PTR completionKey) noexcept;
    virtual ~CFaxItem();
    CFaxItem(const CFaxItem&) = delete;
    CFaxItem& operator=(const CFaxItem&) = delete;

    // Does the whole sending of the job on the calling thread and leaves the final status in the triple.
    // Never throws; true only when the job was handed over (StatusId then FS_COMPLETED).
    virtual bool Send(const FAX_SEND* faxSend) = 0;
    virtual bool Receive(FAX_RECEIVE* faxReceive) = 0;
    // Posts the current triple to the job's completion port as a zeroed FAX_DEV_STATUS from the service heap.
    virtual bool PostStatus();
    // Called under the registry's lock right after the abort flag is set.
    virtual void OnAbort();
    // The provider shuts down while the job waits between calls: the Fax service will never end it. The item
    // stays, but lets go of what another job needs (its debug-log file). Called under the registry's lock.
    virtual void OnAbandon();

    // The status triple. The sending thread writes it while the reporting threads read it; each read gives
    // a triple that was written together, and no writer ever waits for a reader.
    FaxStatusTriple Status() const noexcept { return m_status.Get(); }
    DWORD StatusId() const noexcept { return Status().statusId; }
    DWORD ErrorCode() const noexcept { return Status().errorCode; }
    DWORD StringId() const noexcept { return Status().stringId; }
    void SetStatus(DWORD statusId, DWORD errorCode, DWORD stringId) noexcept
    {
        m_status.Set(FaxStatusTriple{statusId, errorCode, stringId});
    }
    // The same, keeping the string id.
    void SetStatus(DWORD statusId, DWORD errorCode) noexcept { SetStatus(statusId, errorCode, StringId()); }
    void SetStringId(DWORD stringId) noexcept
    {
        const FaxStatusTriple now = Status();
        SetStatus(now.statusId, now.errorCode, stringId);
    }

    bool AbortRequested() const noexcept { return m_bAbort.load(std::memory_order_acquire); }
    void RequestAbort() noexcept { m_bAbort.store(true, std::memory_order_release); }
    HANDLE CompletionPort() const noexcept { return m_hCompletionPort; }
    ULONG_PTR CompletionKey() const noexcept { return m_completionKey; }

private:
    friend class CFaxItemRegistry;

    HANDLE m_hCompletionPort;
    ULONG_PTR m_completionKey;
    std::atomic<bool> m_bAbort;
    CStatusTriple m_status;
    // The registry's bookkeeping, touched only under its lock. While a send runs on the item nobody else may
    // destroy it: a job ended meanwhile is only marked, and the send's end destroys it without a word to the
    // job's port, which the Fax service may have closed and given to another job. A send that the shutdown
    // stopped still reports to its port (the job was never ended) and is destroyed too, since nothing can
    // reach it any more.
    bool m_bSending = false;
    bool m_bEnded = false;
    bool m_bOrphaned = false;
    // The registry's list of running sends, which the shutdown stops, ended jobs among them.
    CFaxItem* m_pPrevSending = nullptr;
    CFaxItem* m_pNextSending = nullptr;
};
