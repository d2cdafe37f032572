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

// p is left-heavy by two.
CIndexNode* CIndex::RotateFromLeft(CIndexNode* p) {
    CIndexNode* parent = p->parent;
    CIndexNode* l = p->left;
    if (Height(l->left) < Height(l->right)) {
        CIndexNode* m = l->right;
        l->right = m->left;
        SetParent(m->left, l);
        p->left = m->right;
        SetParent(m->right, p);
        m->left = l;
        l->parent = m;
        m->right = p;
        p->parent = m;
        UpdateHeight(p);
        UpdateHeight(l);
        UpdateHeight(m);
        Replace(p, m, parent);
        return m;
    }
    p->left = l->right;
    SetParent(l->right, p);
    l->right = p;
    p->parent = l;
    UpdateHeight(p);
    UpdateHeight(l);
    Replace(p, l, parent);
    return l;
}

// p is right-heavy by two.
CIndexNode* CIndex::RotateFromRight(CIndexNode* p) {
    CIndexNode* parent = p->parent;
    CIndexNode* r = p->right;
    if (Height(r->right) < Height(r->left)) {
        CIndexNode* m = r->left;
        r->left = m->right;
        SetParent(m->right, r);
        p->right = m->left;
        SetParent(m->left, p);
        m->right = r;
        r->parent = m;
        m->left = p;
        p->parent = m;
        UpdateHeight(p);
        UpdateHeight(r);
        UpdateHeight(m);
        Replace(p, m, parent);
        return m;
    }
    p->right = r->left;
    SetParent(r->left, p);
    r->left = p;
    p->parent = r;
    UpdateHeight(p);
    UpdateHeight(r);
    Replace(p, r, parent);
    return r;
}

void CIndex::Rebalance(CIndexNode* p) {
    while (p != nullptr) {
        CIndexNode* parent = p->parent;
        int hl = Height(p->left);
        int hr = Height(p->right);
        if (hl - hr >= 2) {
            RotateFromLeft(p);
        } else if (hr - hl >= 2) {
            RotateFromRight(p);
        } else {
            int h = 1 + (hl > hr ? hl : hr);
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
        switch (m_Compare(at->object, key)) {
            case -1:
                at = at->right;
                break;
            case 0:
                found = at;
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
    m_Nodes.clear();
    m_pRoot = nullptr;
}

}  // namespace dravo_vbn
