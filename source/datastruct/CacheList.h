// First-in first-out byte store of fixed-size nodes, each stored piece contiguous in one node.
#pragma once

namespace dravo_vbn {

class CCacheList {
public:
    CCacheList(int nodeSize, int preallocatedNodes);
    virtual ~CCacheList();

    CCacheList(const CCacheList&) = delete;
    CCacheList& operator=(const CCacheList&) = delete;

    // Stores the bytes contiguously; returns where they lie, null when longer than a node.
    char* PushBack(const void* data, int length);
    // Consumes up to length bytes of the front node; returns how many. An emptied front node is
    // recycled, or freed when releaseMemory is set and the spare list is full.
    int PopFront(int length, bool releaseMemory);
    // The front node's first unconsumed bytes, at most *length (written back); null when none.
    char* GetData(int* length);
    bool IsEmpty() const;
    // Consumes everything; keeps the nodes.
    void Clear();

    // Megabytes held by the nodes beyond the first, read by address.
    int* GetMemoryUsage() { return &m_nMemoryUsage; }
    // The figure for nodeCount nodes of nodeSize bytes (each with 40 bytes of bookkeeping).
    static int MemoryMegabytes(int nodeCount, int nodeSize);

private:
    struct TNode {
        int capacity;
        char* buffer;
        int used;
        char* start;
        TNode* next;
    };

    TNode* NewNode();
    static void DeleteNode(TNode* node);
    static void DeleteChain(TNode* node);
    static void MakeEmpty(TNode* node);
    void PutSpare(TNode* node);

    TNode* m_pHead;
    TNode* m_pTail;
    int m_nNodeSize;
    int m_nSpareLimit;
    TNode* m_pSpare;
    int m_nMemoryUsage;
    int m_nNodeCount;
    int m_nSpareCount;
};

}  // namespace dravo_vbn
