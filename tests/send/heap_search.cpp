/*
 * Cuts the secret into overlapping windows, walks every heap entry under the heap lock, and marks
 * each window that any block contains. For example, "abcdef" with a window of 5 gives "abcde" and
 * "bcdef". A window of 0 gives no pieces and so an empty result.
 */
#include "heap_search.h"

#include <algorithm>
#include <string_view>

namespace tolvane::test {

std::vector<std::string> SecretPiecesInHeap(HANDLE heap, const std::string& secret, size_t window)
{
    const size_t size = std::min(window, secret.size());
    std::vector<std::string> pieces;
    for (size_t i = 0; size && i + size <= secret.size(); ++i)
        pieces.push_back(secret.substr(i, size));

    std::vector<bool> found(pieces.size(), false);
    ::HeapLock(heap);
    PROCESS_HEAP_ENTRY entry{};
    while (::HeapWalk(heap, &entry)) {
        // Region headers and uncommitted ranges hold no block of their own.
        if (entry.wFlags & (PROCESS_HEAP_REGION | PROCESS_HEAP_UNCOMMITTED_RANGE))
            continue;
        const std::string_view block(static_cast<const char*>(entry.lpData), entry.cbData);
        for (size_t i = 0; i < pieces.size(); ++i)
            if (!found[i] && block.find(pieces[i]) != std::string_view::npos)
                found[i] = true;
    }
    ::HeapUnlock(heap);

    std::vector<std::string> left;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (found[i])
            left.push_back(pieces[i]);
    return left;
}

}  // namespace tolvane::test
