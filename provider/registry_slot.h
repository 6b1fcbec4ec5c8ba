// The library's one place for the job registry. Every entry point holds a counted reference for as long as it
// uses the registry, so FaxDevShutdown can take the registry out at once while the registry itself, and its
// lock, live on until the last call that still uses it (a send that is still talking to the server) lets go.
#pragma once

#include <windows.h>

#include "fax_item_registry.h"

class CRegistrySlot {
public:
    // A counted reference; empty when no registry is installed.
    class Ref {
    public:
        Ref() noexcept = default;
        Ref(Ref&& other) noexcept : m_pSlot(other.m_pSlot), m_pRegistry(other.m_pRegistry)
        {
            other.m_pRegistry = nullptr;
        }
        Ref& operator=(Ref&&) = delete;
        Ref(const Ref&) = delete;
        ~Ref() { reset(); }

        explicit operator bool() const noexcept { return m_pRegistry != nullptr; }
        CFaxItemRegistry* operator->() const noexcept { return m_pRegistry; }
        // Lets go of the reference; the registry is destroyed here when it was the last.
        void reset() noexcept;

    private:
        friend class CRegistrySlot;
        Ref(CRegistrySlot* slot, CFaxItemRegistry* registry) noexcept : m_pSlot(slot), m_pRegistry(registry) {}
        CRegistrySlot* m_pSlot = nullptr;
        CFaxItemRegistry* m_pRegistry = nullptr;
    };

    CRegistrySlot() noexcept;
    ~CRegistrySlot();
    CRegistrySlot(const CRegistrySlot&) = delete;
    CRegistrySlot& operator=(const CRegistrySlot&) = delete;

    Ref Acquire() noexcept;
    // Installs the registry unless one is installed already; false then, and the caller keeps it.
    bool Install(CFaxItemRegistry* registry) noexcept;
    // Takes the registry out; the reference returned is the slot's own.
    Ref Uninstall() noexcept;

private:
    void Release(CFaxItemRegistry* registry) noexcept;

    CRITICAL_SECTION m_guard;
    CFaxItemRegistry* m_pRegistry = nullptr;
};
