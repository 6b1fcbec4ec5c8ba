// Runs a service heap of fixed size nearly dry, so that the provider's next allocation larger than the hole
// fails. The test owns every other block until the object goes.
#pragma once

#include <windows.h>

#include <vector>

namespace tolvane::test {

// A service heap with exactly one hole of the given size; everything else is taken by the test.
class HeapSqueeze {
public:
    HeapSqueeze(HANDLE heap, SIZE_T hole) : heap_(heap)
    {
        void* reserved = ::HeapAlloc(heap_, 0, hole);
        if (!reserved)
            return;
        for (SIZE_T size : {SIZE_T{4096}, SIZE_T{512}, SIZE_T{64}, SIZE_T{8}, SIZE_T{1}}) {
            while (void* block = ::HeapAlloc(heap_, 0, size))
                blocks_.push_back(block);
        }
        ::HeapFree(heap_, 0, reserved);
        ok_ = true;
    }
    ~HeapSqueeze()
    {
        for (void* block : blocks_)
            ::HeapFree(heap_, 0, block);
    }
    HeapSqueeze(const HeapSqueeze&) = delete;
    HeapSqueeze& operator=(const HeapSqueeze&) = delete;
    bool ok() const { return ok_; }

private:
    HANDLE heap_;
    std::vector<void*> blocks_;
    bool ok_ = false;
};

}  // namespace tolvane::test
