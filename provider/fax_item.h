// One fax job as the Fax service sees it: its completion port and key, the abort flag and the status triple
// that is posted to the port. The concrete job kind does the sending.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "fax_spi.h"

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

    // The status triple. The sending thread writes it while the reporting threads read it; each field is a
    // whole 32-bit atomic value, and no writer ever waits for a reader.
    DWORD StatusId() const noexcept { return m_statusId.load(std::memory_order_acquire); }
    DWORD ErrorCode() const noexcept { return m_errorCode.load(std::memory_order_acquire); }
    DWORD StringId() const noexcept { return m_stringId.load(std::memory_order_acquire); }
    void SetStatusId(DWORD value) noexcept { m_statusId.store(value, std::memory_order_release); }
    void SetErrorCode(DWORD value) noexcept { m_errorCode.store(value, std::memory_order_release); }
    void SetStringId(DWORD value) noexcept { m_stringId.store(value, std::memory_order_release); }

    bool AbortRequested() const noexcept { return m_bAbort.load(std::memory_order_acquire); }
    void RequestAbort() noexcept { m_bAbort.store(true, std::memory_order_release); }

    HANDLE CompletionPort() const noexcept { return m_hCompletionPort; }
    ULONG_PTR CompletionKey() const noexcept { return m_completionKey; }

private:
    friend class CFaxItemRegistry;

    HANDLE m_hCompletionPort;
    ULONG_PTR m_completionKey;
    std::atomic<bool> m_bAbort;
    std::atomic<DWORD> m_statusId;
    std::atomic<DWORD> m_errorCode;
    std::atomic<DWORD> m_stringId;
    // The registry's bookkeeping, touched only under its lock. While a send runs on the item nobody else may
    // destroy it: a job ended (or a provider shut down) meanwhile is only marked, and the send's end
    // destroys it.
    bool m_bSending = false;
    bool m_bEnded = false;
};

// The job item of the one kind the provider has, allocated from the service heap; null without memory.
// Reports "Creating new CHylaFaxItem" to the event log first, whatever follows.
CFaxItem* CreateFaxItem(HANDLE completionPort, ULONG_PTR completionKey);
