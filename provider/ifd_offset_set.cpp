#include "ifd_offset_set.h"

#include <new>
#include <utility>

namespace {

template <typename Node>
Node* Skew(Node* node) noexcept
{
    // A left child on the same level would be a left horizontal link: rotate it to the right.
    if (node->left && node->left->level == node->level) {
        Node* const left = node->left;
        node->left = left->right;
        left->right = node;
        return left;
    }
    return node;
}

template <typename Node>
Node* Split(Node* node) noexcept
{
    // Two right horizontal links in a row: the middle node rises one level.
    if (node->right && node->right->right && node->right->right->level == node->level) {
        Node* const right = node->right;
        node->right = right->left;
        right->left = node;
        ++right->level;
        return right;
    }
    return node;
}

}  // namespace

CIfdOffsetSet::InsertResult CIfdOffsetSet::Insert(DWORD offset)
{
    InsertResult result = InsertResult::Inserted;
    m_root = InsertBelow(m_root, offset, result);
    return result;
}

CIfdOffsetSet::Node* CIfdOffsetSet::NewNode(DWORD offset) noexcept
{
    const std::size_t blockNodes = m_blockCount == 0 ? 0 : kFirstBlockNodes << (m_blockCount - 1);
    if (m_usedInLastBlock == blockNodes) {
        if (m_blockCount == kMaxBlocks)
            return nullptr;
        const std::size_t nodes = kFirstBlockNodes << m_blockCount;
        std::unique_ptr<Node[]> block(new (std::nothrow) Node[nodes]);
        if (!block)
            return nullptr;
        m_blocks[m_blockCount++] = std::move(block);
        m_usedInLastBlock = 0;
    }
    Node* const node = &m_blocks[m_blockCount - 1][m_usedInLastBlock++];
    *node = Node{offset, 1, nullptr, nullptr};
    return node;
}

// The recursion is as deep as the tree is high, at most twice the binary logarithm of the count.
CIfdOffsetSet::Node* CIfdOffsetSet::InsertBelow(Node* node, DWORD offset, InsertResult& result) noexcept
{
    if (!node) {
        Node* const leaf = NewNode(offset);
        if (!leaf)
            result = InsertResult::NoMemory;
        return leaf;
    }
    if (offset < node->offset) {
        node->left = InsertBelow(node->left, offset, result);
    } else if (offset > node->offset) {
        node->right = InsertBelow(node->right, offset, result);
    } else {
        result = InsertResult::AlreadyPresent;
        return node;
    }
    // Nothing below changed when the offset was there already or no node could be had.
    if (result != InsertResult::Inserted)
        return node;
    return Split(Skew(node));
}
