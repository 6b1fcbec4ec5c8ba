// The library's one place for the job registry. Every entry point holds a counted reference from its first
// step to its last, so the count tells how many calls are inside the provider. FaxDevShutdown takes the
// registry out, stops what runs, and waits until its own reference is the only one left: once it has
// returned, the Fax service may unload the library and destroy the heap, and no thread may still be in here.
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
    // Waits, at most timeoutMs, until the reference given is the only one left to its registry.
    bool WaitUntilSole(const Ref& own, DWORD timeoutMs) noexcept;

private:
    void Release(CFaxItemRegistry* registry) noexcept;

    CRITICAL_SECTION m_guard;
    CFaxItemRegistry* m_pRegistry = nullptr;
};
