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
    // handle that has ended never names a later job that happens to sit at the same address. Null if no
    // number is free or the registry has been shut down. Throws std::bad_alloc when the set cannot grow.
    HANDLE Add(CFaxItem* item);
    // Takes the job out of the registry; false for a handle it does not hold. The item comes back in
    // destroyNow for the caller to destroy, or null while its send still runs: that send's end destroys it
    // and posts nothing more to the job's port.
    bool Remove(HANDLE job, CFaxItem*& destroyNow);
    // The provider shuts down: no job is taken any more, every running send is stopped as a cancel stops it
    // (after JSUBM the reply it waits for, JSUBM's or JOB DEFAULT's, and then the withdrawal's are still read
    // with the usual reply limits: the job is reported withdrawn, handed over, or failed when JSUBM's reply
    // never comes), and the waiting jobs are forgotten after letting go of their debug-log files; they are
    // neither told nor destroyed. The caller then waits for the sends to end.
    void Shutdown();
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
    void LinkSending(CFaxItem* item);
    void UnlinkSending(CFaxItem* item);
    template <typename Step>
    bool Run(HANDLE job, Step step);

    std::map<ULONG_PTR, CFaxItem*> m_items;
    CRITICAL_SECTION m_lock;
    // The items whose send runs now, ended jobs among them (CFaxItem's list links).
    CFaxItem* m_pSending = nullptr;
    bool m_bShutDown = false;
    // References held by the slot and by the entry points running on this registry; interlocked
    // (registry_slot.h).
    volatile LONG m_references = 0;
};
