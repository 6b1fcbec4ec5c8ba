#include "fax_item_registry.h"

#include "crit_sec_lock.h"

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
    auto it = m_items.find(static_cast<CFaxItem*>(job));
    return it == m_items.end() ? nullptr : *it;
}

bool CFaxItemRegistry::Add(CFaxItem* item)
{
    CCritSecLock lock(&m_lock);
    return m_items.insert(item).second;
}

bool CFaxItemRegistry::Remove(CFaxItem* item)
{
    CCritSecLock lock(&m_lock);
    return m_items.erase(item) != 0;
}

size_t CFaxItemRegistry::Count()
{
    CCritSecLock lock(&m_lock);
    return m_items.size();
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
    status->StatusId = item->StatusId();
    status->ErrorCode = item->ErrorCode();
    status->StringId = item->StringId();
    return true;
}

template <typename Step>
bool CFaxItemRegistry::Run(HANDLE job, Step step)
{
    CFaxItem* item;
    {
        CCritSecLock lock(&m_lock);
        item = Find(job);
        if (!item) {
            ::SetLastError(static_cast<DWORD>(E_UNEXPECTED));
            return false;
        }
        item->SetStatusId(FS_INITIALIZING);
        item->SetErrorCode(0);
        item->SetStringId(0);
        item->PostStatus();
    }

    // The item's step must not throw; should it ever, the job still ends with a final status of its own
    // rather than leaving the Fax service without one.
    bool result;
    try {
        result = step(item);
    } catch (...) {
        item->SetErrorCode(static_cast<DWORD>(E_UNEXPECTED));
        item->SetStatusId(FS_FATAL_ERROR);
        result = false;
    }

    DWORD error;
    {
        CCritSecLock lock(&m_lock);
        item = Find(job);
        if (!item) {
            ::SetLastError(static_cast<DWORD>(E_UNEXPECTED));
            return false;
        }
        item->PostStatus();
        error = item->ErrorCode();
    }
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
