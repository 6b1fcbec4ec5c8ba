#include "registry_slot.h"

#include "crit_sec_lock.h"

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
    // The count rises under the guard that Uninstall takes: a reference is either counted before the
    // registry is taken out, and then waited for, or never given.
    CCritSecLock lock(&m_guard);
    if (!m_pRegistry)
        return Ref();
    ::InterlockedIncrement(&m_pRegistry->m_references);
    return Ref(m_pRegistry);
}

bool CRegistrySlot::Install(CFaxItemRegistry* registry) noexcept
{
    CCritSecLock lock(&m_guard);
    if (m_pRegistry)
        return false;
    m_pRegistry = registry;
    ::InterlockedExchange(&m_pRegistry->m_references, 1);
    return true;
}

CRegistrySlot::Ref CRegistrySlot::Uninstall() noexcept
{
    CCritSecLock lock(&m_guard);
    CFaxItemRegistry* registry = m_pRegistry;
    m_pRegistry = nullptr;
    return Ref(registry);
}

bool CRegistrySlot::DestroyWhenSole(Ref& own, DWORD timeoutMs) noexcept
{
    CFaxItemRegistry* registry = own.m_pRegistry;
    if (!registry)
        return true;
    const DWORD start = ::GetTickCount();
    // A count of one is final: nobody can acquire an uninstalled registry, and every other holder has
    // dropped its reference as its last act.
    while (::InterlockedCompareExchange(&registry->m_references, 0, 0) > 1) {
        if (::GetTickCount() - start >= timeoutMs)
            return false;
        ::Sleep(5);
    }
    own.m_pRegistry = nullptr;
    delete registry;
    return true;
}
