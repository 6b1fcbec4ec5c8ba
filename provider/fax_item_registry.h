// The provider's live job items. Every job entry point reaches its item only through a lookup here, so a
// handle the Fax service made up, or one that has ended, is never used as an item. The registry does not own
// the items that wait between calls; it only keeps an item alive while a send runs on it.
#pragma once

#include <windows.h>

#include <map>

#include "fax_item.h"

class CRegistrySlot;

class CFaxItemRegistry {
public:
    CFaxItemRegistry();
    ~CFaxItemRegistry();
    CFaxItemRegistry(const CFaxItemRegistry&) = delete;
    CFaxItemRegistry& operator=(const CFaxItemRegistry&) = delete;

    // Registers the item and returns its job handle: a serial number, not the item's address, so that a
    // handle that has ended never names a later job that happens to sit at the same address. Null only if
    // no number is free. Throws std::bad_alloc when the set cannot grow.
    HANDLE Add(CFaxItem* item);
    // Takes the job out of the registry; false for a handle it does not hold. The item comes back in
    // destroyNow for the caller to destroy, or null while its send still runs: that send's end destroys it.
    bool Remove(HANDLE job, CFaxItem*& destroyNow);
    // Forgets every job (the provider shuts down). Waiting jobs are neither told nor destroyed; a job whose
    // send still runs is destroyed by that send's end, since nothing else can reach it any more.
    void Clear();
    bool Abort(HANDLE job);
    bool GetStatus(HANDLE job, FAX_DEV_STATUS* status, DWORD size, DWORD* sizeRequired);
    // Posts FS_INITIALIZING, runs the item's sending without the lock, then posts its final status.
    // Sets the thread's last error: the job's ErrorCode, or E_UNEXPECTED for a handle not held (or one whose
    // send is already running on another thread).
    bool Send(HANDLE job, const FAX_SEND* faxSend);
    bool Receive(HANDLE job, FAX_RECEIVE* faxReceive);

private:
    friend class CRegistrySlot;

    CFaxItem* Find(HANDLE job) const;
    template <typename Step>
    bool Run(HANDLE job, Step step);

    std::map<ULONG_PTR, CFaxItem*> m_items;
    CRITICAL_SECTION m_lock;
    // References held by the slot and by the entry points running on this registry; counted under the
    // slot's guard (registry_slot.h).
    unsigned m_references = 0;
};
