// The library's one place for the job registry. Every entry point holds a counted reference from its first
// step to its last, so the count tells how many calls are inside the provider. FaxDevShutdown takes the
// registry out, stops what runs, and waits until its own reference is the only one left: once it has
// returned, the Fax service may unload the library and destroy the heap, and no thread may still be in here.
// So letting go of a reference is the very last thing a call does: it has left every lock and set its last
// error before, and the count drops in one interlocked instruction with nothing of the library after it but
// the return.
#pragma once

#include <windows.h>

#include "fax_item_registry.h"

class CRegistrySlot {
public:
    // A counted reference; empty when no registry is installed.
    class Ref {
    public:
        Ref() noexcept = default;
        Ref(Ref&& other) noexcept : m_pRegistry(other.m_pRegistry) { other.m_pRegistry = nullptr; }
        Ref& operator=(Ref&&) = delete;
        Ref(const Ref&) = delete;
        ~Ref() { reset(); }

        explicit operator bool() const noexcept { return m_pRegistry != nullptr; }
        CFaxItemRegistry* operator->() const noexcept { return m_pRegistry; }
        // Lets go of the reference. It never destroys the registry: only FaxDevShutdown does, once it holds
        // the last reference, so nothing runs after the count has dropped.
        void reset() noexcept
        {
            CFaxItemRegistry* registry = m_pRegistry;
            m_pRegistry = nullptr;
            if (registry)
                ::InterlockedDecrement(&registry->m_references);
        }

    private:
        friend class CRegistrySlot;
        explicit Ref(CFaxItemRegistry* registry) noexcept : m_pRegistry(registry) {}
        CFaxItemRegistry* m_pRegistry = nullptr;
    };

    CRegistrySlot() noexcept;
    ~CRegistrySlot();
    CRegistrySlot(const CRegistrySlot&) = delete;
    CRegistrySlot& operator=(const CRegistrySlot&) = delete;

    Ref Acquire() noexcept;
    // Installs the registry unless one is installed already; false then, and the caller keeps it.
    bool Install(CFaxItemRegistry* registry) noexcept;
    // Takes the registry out; the reference returned is the slot's own. No call can acquire it any more.
    Ref Uninstall() noexcept;
    // Waits, at most timeoutMs, until the reference given is the only one left to its registry; then
    // destroys the registry and empties the reference. Otherwise a call still runs in the registry, which is
    // then left as it is rather than freed under that call; false.
    bool DestroyWhenSole(Ref& own, DWORD timeoutMs) noexcept;

private:
    CRITICAL_SECTION m_guard;
    CFaxItemRegistry* m_pRegistry = nullptr;
};
