// The provider's live job items. Every job entry point reaches its item only through a lookup here, so a
// handle the Fax service made up, or one that has ended, is never used as an item. The registry does not own
// the items.
#pragma once

#include <windows.h>

#include <set>

#include "fax_item.h"

class CFaxItemRegistry {
public:
    CFaxItemRegistry();
    ~CFaxItemRegistry();
    CFaxItemRegistry(const CFaxItemRegistry&) = delete;
    CFaxItemRegistry& operator=(const CFaxItemRegistry&) = delete;

    bool Add(CFaxItem* item);
    bool Remove(CFaxItem* item);
    bool Abort(HANDLE job);
    bool GetStatus(HANDLE job, FAX_DEV_STATUS* status, DWORD size, DWORD* sizeRequired);
    // Posts FS_INITIALIZING, runs the item's sending without the lock, then posts its final status.
    // Sets the thread's last error: the job's ErrorCode, or E_UNEXPECTED for a handle not held.
    bool Send(HANDLE job, const FAX_SEND* faxSend);
    bool Receive(HANDLE job, FAX_RECEIVE* faxReceive);

    size_t Count();

private:
    CFaxItem* Find(HANDLE job) const;
    template <typename Step>
    bool Run(HANDLE job, Step step);

    std::set<CFaxItem*> m_items;
    CRITICAL_SECTION m_lock;
};
