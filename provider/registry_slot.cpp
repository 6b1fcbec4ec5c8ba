#include "registry_slot.h"

#include "crit_sec_lock.h"
#include "last_error_keeper.h"

void CRegistrySlot::Ref::reset() noexcept
{
    // The entry point has set its last error already.
    CLastErrorKeeper keep;
    if (m_pRegistry)
        m_pSlot->Release(m_pRegistry);
    m_pRegistry = nullptr;
}

CRegistrySlot::CRegistrySlot() noexcept
{
    ::InitializeCriticalSection(&m_guard);
}

CRegistrySlot::~CRegistrySlot()
{
    // A registry still installed when the library goes lives in the service heap, which is the service's.
    ::DeleteCriticalSection(&m_guard);
}

CRegistrySlot::Ref CRegistrySlot::Acquire() noexcept
{
    CCritSecLock lock(&m_guard);
    if (!m_pRegistry)
        return Ref();
    ++m_pRegistry->m_references;
    return Ref(this, m_pRegistry);
}

bool CRegistrySlot::Install(CFaxItemRegistry* registry) noexcept
{
    CCritSecLock lock(&m_guard);
    if (m_pRegistry)
        return false;
    m_pRegistry = registry;
    m_pRegistry->m_references = 1;
    return true;
}

CRegistrySlot::Ref CRegistrySlot::Uninstall() noexcept
{
    CCritSecLock lock(&m_guard);
    CFaxItemRegistry* registry = m_pRegistry;
    m_pRegistry = nullptr;
    return Ref(this, registry);
}

bool CRegistrySlot::WaitUntilSole(const Ref& own, DWORD timeoutMs) noexcept
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        {
            // The count falls under the guard, and the guard is left before the releasing call returns: by
            // the time the count is seen at one, that call runs nothing of the library but its return.
            CCritSecLock lock(&m_guard);
            if (own.m_pRegistry->m_references <= 1)
                return true;
        }
        if (::GetTickCount() - start >= timeoutMs)
            return false;
        ::Sleep(5);
    }
}

void CRegistrySlot::Release(CFaxItemRegistry* registry) noexcept
{
    bool last;
    {
        CCritSecLock lock(&m_guard);
        last = --registry->m_references == 0;
    }
    if (last)
        delete registry;
}
