// The IFD offsets a walk has visited, so that a chain of next-IFD offsets that returns to an earlier IFD is
// seen at once. Memory comes through the nothrow operator new, which fails with null rather than throwing.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>

class CIfdOffsetSet {
public:
    enum class InsertResult { Inserted, AlreadyPresent, NoMemory };

    // O(log n) whatever order the offsets come in: a file may chain its IFDs backwards, and the walk must
    // not cost more for that.
    InsertResult Insert(DWORD offset);

private:
    // An AA tree: a balanced search tree whose rebalancing takes two small rotations.
    struct Node {
        DWORD offset;
        unsigned level;  // 1 for a leaf
        Node* left;
        Node* right;
    };

    Node* NewNode(DWORD offset) noexcept;
    Node* InsertBelow(Node* node, DWORD offset, InsertResult& result) noexcept;

    // Nodes are never removed, so they come from blocks that double in size (the first holds 64 nodes) and
    // go back together: few heap calls. 22 blocks hold 268 million nodes, more than a 32-bit process has
    // room for, and the largest block's size in bytes still fits a 32-bit size_t.
    static constexpr std::size_t kFirstBlockNodes = 64;
    static constexpr std::size_t kMaxBlocks = 22;
    std::unique_ptr<Node[]> m_blocks[kMaxBlocks];
    std::size_t m_blockCount = 0;
    std::size_t m_usedInLastBlock = 0;
    Node* m_root = nullptr;
};
