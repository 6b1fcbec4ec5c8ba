#include "registry_slot.h"

#include "crit_sec_lock.h"

void CRegistrySlot::Ref::reset() noexcept
{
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
