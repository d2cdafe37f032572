// AVL tree of record pointers ordered by the owner's compare function; equal records are all kept.
#pragma once

#include <deque>

namespace dravo_vbn {

struct CIndexNode {
    void* object;
    CIndexNode* parent;
    CIndexNode* left;
    CIndexNode* right;
    int height;  // 1 without children
};

// -1 when a orders before b, 0 when equal, 1 when after.
typedef int (*TIndexCompare)(void* a, void* b);

class CIndex {
public:
    explicit CIndex(TIndexCompare compare);
    virtual ~CIndex() {}

    CIndex(const CIndex&) = delete;
    CIndex& operator=(const CIndex&) = delete;

    // Adds a node for the object; among equal objects the earlier one comes first in tree order.
    CIndexNode* Insert(void* object);
    // The first node in tree order whose object equals key; null when none.
    CIndexNode* SearchFirst(void* key) const;
    void Clear();

    CIndexNode* GetRoot() const { return m_pRoot; }

private:
    static int Height(const CIndexNode* node) { return node == nullptr ? 0 : node->height; }
    static void UpdateHeight(CIndexNode* node);
    // Puts top where old was under old's former parent.
    void Replace(CIndexNode* old, CIndexNode* top, CIndexNode* parent);
    // One of a node's two child links: &CIndexNode::left or &CIndexNode::right.
    typedef CIndexNode* CIndexNode::*TChildLink;
    // p is taller by two on its heavy side; light is the other side. Returns the subtree's new top.
    CIndexNode* RotateFrom(CIndexNode* p, TChildLink heavy, TChildLink light);
    void Rebalance(CIndexNode* p);

    std::deque<CIndexNode> m_Nodes;  // nodes never move until Clear
    TIndexCompare m_Compare;
    CIndexNode* m_pRoot;
};

}  // namespace dravo_vbn
