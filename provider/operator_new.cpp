// The library's allocator, bound to the service heap. The provider's own objects are allocated with the
// nothrow form and checked for null; standard containers and strings use the plain form, which throws
// std::bad_alloc so that they never see a null block. The entry points turn that exception into failure.
#include <new>

#include "service_heap.h"
#include "trace.h"

namespace {
void* Allocate(size_t size) noexcept
{
    if (!ServiceHeap()) {
        Trace("\nTolvane - operator new - heap not initialised\n");
        return nullptr;
    }
    return ServiceHeapAlloc(size);
}

void* AllocateOrThrow(size_t size)
{
    void* block = Allocate(size);
    if (!block)
        throw std::bad_alloc();
    return block;
}
}  // namespace

void* operator new(size_t size)
{
    return AllocateOrThrow(size);
}

void* operator new[](size_t size)
{
    return AllocateOrThrow(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void operator delete(void* block) noexcept
{
    ServiceHeapFree(block);
}

void operator delete[](void* block) noexcept
{
    ServiceHeapFree(block);
}

void operator delete(void* block, size_t) noexcept
{
    ServiceHeapFree(block);
}

void operator delete[](void* block, size_t) noexcept
{
    ServiceHeapFree(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    ServiceHeapFree(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    ServiceHeapFree(block);
}
