// Hash map with a fixed bucket count that never rehashes; erased nodes are reused from a free list.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace dravo_vbn {

// Bucket of an integer key: the key, taken as unsigned, modulo the bucket count.
struct HashInt {
    int operator()(uint32_t key, int bucketCount) const {
        return static_cast<int>(key % static_cast<uint32_t>(bucketCount));
    }
};

// Value is a pointer type: Find returns null for an absent key; the map never deletes values.
template <class Key, class Value, class Hash = HashInt>
class CHashMap {
public:
    struct TNode {
        Key key;
        Value value;
        TNode* next;
    };

    // Visits bucket by bucket in index order, each bucket most recently inserted first.
    class CIterator {
    public:
        CIterator(const CHashMap* map, int bucket, TNode* node)
            : m_pMap(map), m_nBucket(bucket), m_pNode(node) {
            SkipEmpty();
        }
        TNode& operator*() const { return *m_pNode; }
        TNode* operator->() const { return m_pNode; }
        CIterator& operator++() {
            m_pNode = m_pNode->next;
            SkipEmpty();
            return *this;
        }
        bool operator!=(const CIterator& other) const { return m_pNode != other.m_pNode; }
        bool operator==(const CIterator& other) const { return m_pNode == other.m_pNode; }

    private:
        void SkipEmpty() {
            while (m_pNode == nullptr && ++m_nBucket < m_pMap->m_nBucketCount) {
                m_pNode = m_pMap->m_Buckets[m_nBucket];
            }
        }

        const CHashMap* m_pMap;
        int m_nBucket;
        TNode* m_pNode;
    };

    explicit CHashMap(int bucketCount)
        : m_Buckets(bucketCount, nullptr), m_pFreeNodes(nullptr), m_nBucketCount(bucketCount), m_nCount(0) {}
    virtual ~CHashMap() {}

    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    // Adds an entry without looking for an existing one; the newest entry of a key is found first.
    void Insert(const Key& key, const Value& value) {
        TNode* node = m_pFreeNodes;
        if (node != nullptr) {
            m_pFreeNodes = node->next;
        } else {
            m_Nodes.push_back(TNode());
            node = &m_Nodes.back();
        }
        TNode*& bucket = m_Buckets[Bucket(key)];
        node->key = key;
        node->value = value;
        node->next = bucket;
        bucket = node;
        m_nCount++;
    }

    Value Find(Key key) const {
        for (TNode* node = m_Buckets[Bucket(key)]; node != nullptr; node = node->next) {
            if (node->key == key) {
                return node->value;
            }
        }
        return Value();
    }

    // Removes the first entry found for the key.
    void Erase(Key key) {
        for (TNode** link = &m_Buckets[Bucket(key)]; *link != nullptr; link = &(*link)->next) {
            TNode* node = *link;
            if (node->key == key) {
                *link = node->next;
                node->next = m_pFreeNodes;
                m_pFreeNodes = node;
                m_nCount--;
                return;
            }
        }
    }

    void Clear() {
        m_Buckets.assign(m_nBucketCount, nullptr);
        m_Nodes.clear();
        m_pFreeNodes = nullptr;
        m_nCount = 0;
    }

    int GetCount() const { return m_nCount; }

    CIterator begin() const { return CIterator(this, 0, m_Buckets[0]); }
    CIterator end() const { return CIterator(this, m_nBucketCount, nullptr); }

private:
    int Bucket(Key key) const { return m_Hash(static_cast<uint32_t>(key), m_nBucketCount); }

    Hash m_Hash;
    std::vector<TNode*> m_Buckets;
    std::deque<TNode> m_Nodes;  // nodes never move once made
    TNode* m_pFreeNodes;
    int m_nBucketCount;
    int m_nCount;
};

}  // namespace dravo_vbn
