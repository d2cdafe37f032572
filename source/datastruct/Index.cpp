/*
 * Keeps object pointers in an AVL tree whose nodes link both to their children and to their
 * parent. Insert walks down to an empty link, hangs the new node there and calls Rebalance, which
 * climbs the parent links, correcting heights and rotating where the two sides differ by two.
 * SearchFirst relies on the order Insert built, so whatever the compare function looks at must not
 * change while an object is in the tree.
 */
#include "datastruct/Index.h"

#include "event/EventMonitor.h"

namespace dravo_vbn {

namespace {

void SetParent(CIndexNode* child, CIndexNode* parent) {
    if (child != nullptr) {
        child->parent = parent;
    }
}

}  // namespace

CIndex::CIndex(TIndexCompare compare) : m_Compare(compare), m_pRoot(nullptr) {}

void CIndex::UpdateHeight(CIndexNode* node) {
    int hl = Height(node->left);
    int hr = Height(node->right);
    node->height = 1 + (hl > hr ? hl : hr);
}

void CIndex::Replace(CIndexNode* old, CIndexNode* top, CIndexNode* parent) {
    top->parent = parent;
    if (parent == nullptr) {
        m_pRoot = top;
    } else if (parent->left == old) {
        parent->left = top;
    } else {
        parent->right = top;
    }
}

// The same code serves both sides: for a left-heavy p, heavy is left and light is right; mirrored
// for a right-heavy one.
CIndexNode* CIndex::RotateFrom(CIndexNode* p, TChildLink heavy, TChildLink light) {
    // Saved first, because p->parent is overwritten before Replace needs the former parent.
    CIndexNode* parent = p->parent;
    CIndexNode* c = p->*heavy;
    // Inserting 3, 1, 2 comes here with p = 3, c = 1 and m = 2, and leaves 2 above 1 and 3. On
    // equal heights the single rotation below is enough.
    if (Height(c->*heavy) < Height(c->*light)) {
        // The child leans the other way: its inner child m becomes the top.
        CIndexNode* m = c->*light;
        c->*light = m->*heavy;
        SetParent(m->*heavy, c);
        p->*heavy = m->*light;
        SetParent(m->*light, p);
        m->*heavy = c;
        c->parent = m;
        m->*light = p;
        p->parent = m;
        UpdateHeight(p);
        UpdateHeight(c);
        UpdateHeight(m);
        Replace(p, m, parent);
        return m;
    }
    p->*heavy = c->*light;
    SetParent(c->*light, p);
    c->*light = p;
    p->parent = c;
    // p now lies below c, so its height must be settled before c's is computed from it.
    UpdateHeight(p);
    UpdateHeight(c);
    Replace(p, c, parent);
    return c;
}

void CIndex::Rebalance(CIndexNode* p) {
    while (p != nullptr) {
        CIndexNode* parent = p->parent;
        int hl = Height(p->left);
        int hr = Height(p->right);
        if (hl - hr >= 2) {
            RotateFrom(p, &CIndexNode::left, &CIndexNode::right);
        } else if (hr - hl >= 2) {
            RotateFrom(p, &CIndexNode::right, &CIndexNode::left);
        } else {
            int h = 1 + (hl > hr ? hl : hr);
            // An unchanged height means no ancestor sees a difference, so the climb can stop.
            if (p->height == h) {
                return;
            }
            p->height = h;
        }
        p = parent;
    }
}

CIndexNode* CIndex::Insert(void* object) {
    m_Nodes.push_back(CIndexNode{object, nullptr, nullptr, nullptr, 1});
    CIndexNode* node = &m_Nodes.back();
    if (m_pRoot == nullptr) {
        m_pRoot = node;
        return node;
    }
    CIndexNode* at = m_pRoot;
    for (;;) {
        // Equal objects go right, behind those already stored. child refers to the link itself, so
        // assigning it attaches the node.
        CIndexNode*& child = m_Compare(object, at->object) < 0 ? at->left : at->right;
        if (child == nullptr) {
            child = node;
            node->parent = at;
            break;
        }
        at = child;
    }
    Rebalance(node->parent);
    return node;
}

CIndexNode* CIndex::SearchFirst(void* key) const {
    CIndexNode* found = nullptr;
    CIndexNode* at = m_pRoot;
    while (at != nullptr) {
        // Needs exactly -1, 0 or 1, whereas Insert looks only at the sign.
        switch (m_Compare(at->object, key)) {
            case -1:
                at = at->right;
                break;
            case 0:
                found = at;
                // An earlier equal object may still lie in the left subtree, so the search goes on
                // after a match.
                at = at->left;
                break;
            case 1:
                at = at->left;
                break;
            default:
                DESIGN_ERROR("false");
        }
    }
    return found;
}

void CIndex::Clear() {
    // Node pointers handed out before become invalid here; the objects they refer to are not
    // freed.
    m_Nodes.clear();
    m_pRoot = nullptr;
}

}  // namespace dravo_vbn
