/*
 * Keeps the service heap's handle atomically, so any thread can read it, and allocates and frees
 * through it.
 */
#include "service_heap.h"

#include <atomic>

namespace {
std::atomic<HANDLE> g_hServiceHeap{nullptr};
}

void SetServiceHeap(HANDLE heap) noexcept
{
    g_hServiceHeap.store(heap);
}

HANDLE ServiceHeap() noexcept
{
    return g_hServiceHeap.load();
}

void* ServiceHeapAlloc(size_t size) noexcept
{
    HANDLE heap = ServiceHeap();
    if (!heap)
        return nullptr;
    return ::HeapAlloc(heap, HEAP_ZERO_MEMORY, size ? size : 1);
}

void ServiceHeapFree(void* block) noexcept
{
    HANDLE heap = ServiceHeap();
    // With no heap, nothing is freed, because the service may already have destroyed it.
    if (block && heap)
        ::HeapFree(heap, 0, block);
}
