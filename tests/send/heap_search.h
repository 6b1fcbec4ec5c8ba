// Looks for what a secret left behind in a heap: every busy and every free block is searched, since a block
// freed without being wiped keeps its bytes until the heap hands it out again.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tolvane::test {

// Each run of `window` consecutive characters of secret (the whole secret when it is shorter) that some
// block of heap holds, in the order of the secret; empty when the heap holds no piece of it.
std::vector<std::string> SecretPiecesInHeap(HANDLE heap, const std::string& secret, size_t window);

}  // namespace tolvane::test
