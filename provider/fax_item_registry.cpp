#include "fax_item_registry.h"

#include <atomic>

#include "crit_sec_lock.h"

namespace {

// One count for the library's whole life, not one per registry: a handle from before a shutdown must not
// name a job of the registry that the next FaxDevInitialize makes.
std::atomic<ULONG_PTR> g_lastHandle{0};

bool Usable(ULONG_PTR value)
{
    return value != 0 && reinterpret_cast<HANDLE>(value) != INVALID_HANDLE_VALUE;
}

}  // namespace

CFaxItemRegistry::CFaxItemRegistry()
{
    ::InitializeCriticalSection(&m_lock);
}

CFaxItemRegistry::~CFaxItemRegistry()
{
    // The items still registered are not ours: the set only forgets them.
    ::DeleteCriticalSection(&m_lock);
}

CFaxItem* CFaxItemRegistry::Find(HANDLE job) const
{
    auto it = m_items.find(reinterpret_cast<ULONG_PTR>(job));
    return it == m_items.end() ? nullptr : it->second;
}

HANDLE CFaxItemRegistry::Add(CFaxItem* item)
{
    CCritSecLock lock(&m_lock);
    if (m_bShutDown)
        return nullptr;
    // The count wraps only after 2^32 jobs on a 32-bit system; a number still in use is then skipped.
    for (size_t tries = 0; tries <= m_items.size(); ++tries) {
        const ULONG_PTR handle = ++g_lastHandle;
        if (Usable(handle) && m_items.emplace(handle, item).second)
            return reinterpret_cast<HANDLE>(handle);
    }
    return nullptr;
}

bool CFaxItemRegistry::Remove(HANDLE job, CFaxItem*& destroyNow)
{
    CCritSecLock lock(&m_lock);
    destroyNow = nullptr;
    auto it = m_items.find(reinterpret_cast<ULONG_PTR>(job));
    if (it == m_items.end())
        return false;
    CFaxItem* item = it->second;
    m_items.erase(it);
    if (item->m_bSending)
        item->m_bEnded = true;
    else
        destroyNow = item;
    return true;
}

void CFaxItemRegistry::Shutdown()
{
    CCritSecLock lock(&m_lock);
    m_bShutDown = true;
    for (CFaxItem* item = m_pSending; item; item = item->m_pNextSending) {
        item->RequestAbort();
        item->OnAbort();
        // Not ended: the job's port still learns how the send ended, before FaxDevShutdown returns.
        if (!item->m_bEnded)
            item->m_bOrphaned = true;
    }
    for (auto& entry : m_items) {
        if (!entry.second->m_bSending)
            entry.second->OnAbandon();
    }
    m_items.clear();
}

void CFaxItemRegistry::LinkSending(CFaxItem* item)
{
    item->m_pPrevSending = nullptr;
    item->m_pNextSending = m_pSending;
    if (m_pSending)
        m_pSending->m_pPrevSending = item;
    m_pSending = item;
}

void CFaxItemRegistry::UnlinkSending(CFaxItem* item)
{
    if (item->m_pPrevSending)
        item->m_pPrevSending->m_pNextSending = item->m_pNextSending;
    else
        m_pSending = item->m_pNextSending;
    if (item->m_pNextSending)
        item->m_pNextSending->m_pPrevSending = item->m_pPrevSending;
    item->m_pPrevSending = item->m_pNextSending = nullptr;
}

bool CFaxItemRegistry::Abort(HANDLE job)
{
    CCritSecLock lock(&m_lock);
    CFaxItem* item = Find(job);
    if (!item)
        return false;
    item->RequestAbort();
    item->OnAbort();
    return true;
}

bool CFaxItemRegistry::GetStatus(HANDLE job, FAX_DEV_STATUS* status, DWORD size, DWORD* sizeRequired)
{
    CCritSecLock lock(&m_lock);
    CFaxItem* item = Find(job);
    if (!item)
        return false;
    if (sizeRequired)
        *sizeRequired = sizeof(FAX_DEV_STATUS);
    if (!status && size == 0)
        return true;
    if (!status || size < sizeof(FAX_DEV_STATUS))
        return false;
    DWORD callerSize = status->SizeOfStruct;
    ::ZeroMemory(status, sizeof(FAX_DEV_STATUS));
    status->SizeOfStruct = callerSize ? callerSize : sizeof(FAX_DEV_STATUS);
    const FaxStatusTriple now = item->Status();
    status->StatusId = now.statusId;
    status->ErrorCode = now.errorCode;
    status->StringId = now.stringId;
    return true;
}

template <typename Step>
bool CFaxItemRegistry::Run(HANDLE job, Step step)
{
    CFaxItem* item;
    {
        CCritSecLock lock(&m_lock);
        item = Find(job);
        // One send at a time per job: two would share its sockets and buffer.
        if (!item || item->m_bSending) {
            ::SetLastError(static_cast<DWORD>(E_UNEXPECTED));
            return false;
        }
        item->m_bSending = true;
        LinkSending(item);
        item->SetStatus(FS_INITIALIZING, 0, 0);
        item->PostStatus();
    }

    // The item's step must not throw; should it ever, the job still ends with a final status of its own
    // rather than leaving the Fax service without one.
    bool result;
    try {
        result = step(item);
    } catch (...) {
        item->SetStatus(FS_FATAL_ERROR, static_cast<DWORD>(E_UNEXPECTED));
        result = false;
    }

    // The item is still ours whatever came meanwhile: a job ended or a provider shut down during the send
    // only marked it. An ended job's port may be closed by now, its handle value even given to the service's
    // next job, so only a job still held hears how the send ended.
    DWORD error;
    bool destroy;
    {
        CCritSecLock lock(&m_lock);
        UnlinkSending(item);
        item->m_bSending = false;
        if (!item->m_bEnded)
            item->PostStatus();
        error = item->ErrorCode();
        destroy = item->m_bEnded || item->m_bOrphaned;
    }
    if (destroy)
        delete item;
    ::SetLastError(error);
    return result;
}

bool CFaxItemRegistry::Send(HANDLE job, const FAX_SEND* faxSend)
{
    return Run(job, [faxSend](CFaxItem* item) { return item->Send(faxSend); });
}

bool CFaxItemRegistry::Receive(HANDLE job, FAX_RECEIVE* faxReceive)
{
    return Run(job, [faxReceive](CFaxItem* item) { return item->Receive(faxReceive); });
}
