/*
 * Queues bytes in a linked chain of fixed-size nodes: pushes append at the tail, while reads and
 * pops work on the head. Emptied nodes move to a spare list, from which later pushes take them
 * before allocating. The chain has at least one node, and its head is empty only when nothing is
 * stored, which is what IsEmpty and GetData rely on. A reader alternates GetData and PopFront,
 * since each deals with the front node alone.
 */
#include "datastruct/CacheList.h"

#include <cstdint>
#include <cstring>

#include "event/EventMonitor.h"

namespace dravo_vbn {

CCacheList::CCacheList(int nodeSize, int preallocatedNodes)
    : m_pHead(nullptr),
      m_pTail(nullptr),
      m_nNodeSize(nodeSize),
      m_nSpareLimit(preallocatedNodes),
      m_pSpare(nullptr),
      m_nMemoryUsage(0),
      m_nNodeCount(preallocatedNodes),
      m_nSpareCount(0) {
    // The first node is left out of m_nNodeCount, which starts at the number of preallocated
    // spares.
    m_pHead = m_pTail = NewNode();
    for (int i = 0; i < preallocatedNodes; i++) {
        PutSpare(NewNode());
    }
    m_nMemoryUsage = MemoryMegabytes(m_nNodeCount, m_nNodeSize);
}

CCacheList::~CCacheList() {
    DeleteChain(m_pHead);
    DeleteChain(m_pSpare);
}

void CCacheList::DeleteChain(TNode* node) {
    while (node != nullptr) {
        TNode* next = node->next;
        DeleteNode(node);
        node = next;
    }
}

CCacheList::TNode* CCacheList::NewNode() {
    TNode* node = new TNode;
    node->capacity = m_nNodeSize;
    // Not zeroed: only the bytes pushed into a node are ever read back.
    node->buffer = new char[m_nNodeSize];
    MakeEmpty(node);
    return node;
}

void CCacheList::DeleteNode(TNode* node) {
    delete[] node->buffer;
    delete node;
}

void CCacheList::MakeEmpty(TNode* node) {
    node->used = 0;
    node->start = node->buffer;
    node->next = nullptr;
}

void CCacheList::PutSpare(TNode* node) {
    MakeEmpty(node);
    node->next = m_pSpare;
    m_pSpare = node;
    m_nSpareCount++;
}

int CCacheList::MemoryMegabytes(int nodeCount, int nodeSize) {
    // In 64 bits: many large nodes overflow the product in 32.
    int64_t bytes = static_cast<int64_t>(nodeCount) * (static_cast<int64_t>(nodeSize) + 40);
    // Rounds down: 100 nodes of 65536 bytes take 100 * 65576 = 6557600 bytes, reported as 6.
    return static_cast<int>(bytes / (1024 * 1024));
}

char* CCacheList::PushBack(const void* data, int length) {
    if (length < 0) {
        return nullptr;
    }
    if (length > m_nNodeSize) {
        // Refused before a node is linked: an empty node in the middle of the list would hide the
        // pieces stored after it from GetData and IsEmpty.
        g_EventMonitor.Report(LOG_ERROR, "vbn_frame",
                              "CacheList:PushBack, Data lost as it is too big, dataLen[%d], bufferLen[%d]!!!",
                              length, m_nNodeSize);
        return nullptr;
    }
    TNode* tail = m_pTail;
    // An emptied last node stays in place with start moved forward, so its full capacity is
    // regained here.
    if (tail->used == 0) {
        tail->start = tail->buffer;
    }
    // Space before start is not reused while bytes remain. In a 100-byte node with start at 60 and
    // 30 bytes used, a piece of 20 would end at 110 and goes to another node.
    if (tail->start + tail->used + length <= tail->buffer + tail->capacity) {
        char* at = tail->start + tail->used;
        memcpy(at, data, length);
        tail->used += length;
        return at;
    }
    TNode* node = m_pSpare;
    if (node != nullptr) {
        m_pSpare = node->next;
        m_nSpareCount--;
        MakeEmpty(node);
    } else {
        node = NewNode();
        m_nNodeCount++;
        m_nMemoryUsage = MemoryMegabytes(m_nNodeCount, m_nNodeSize);
    }
    tail->next = node;
    m_pTail = node;
    memcpy(node->start, data, length);
    node->used = length;
    return node->start;
}

int CCacheList::PopFront(int length, bool releaseMemory) {
    TNode* front = m_pHead;
    int n = length < front->used ? length : front->used;
    if (n < 0) {
        n = 0;
    }
    front->start += n;
    front->used -= n;
    // The last node is kept even when empty, so head and tail remain valid for the next push.
    if (front->used > 0 || front->next == nullptr) {
        return n;
    }
    m_pHead = front->next;
    // Without releaseMemory the spare list may grow past its limit. With a limit of 2 and two
    // spares waiting, a releasing pop frees the node and lowers the memory figure.
    if (releaseMemory && m_nSpareCount >= m_nSpareLimit) {
        DeleteNode(front);
        m_nNodeCount--;
        m_nMemoryUsage = MemoryMegabytes(m_nNodeCount, m_nNodeSize);
    } else {
        PutSpare(front);
    }
    return n;
}

char* CCacheList::GetData(int* length) {
    TNode* front = m_pHead;
    if (front->used == 0) {
        *length = 0;
        return nullptr;
    }
    if (*length > front->used) {
        *length = front->used;
    }
    return front->start;
}

bool CCacheList::IsEmpty() const {
    return m_pHead->used == 0;
}

// Every node but the last goes to the spare list whatever the limit, so the memory figure does not
// change.
void CCacheList::Clear() {
    while (m_pHead->next != nullptr) {
        TNode* front = m_pHead;
        m_pHead = front->next;
        PutSpare(front);
    }
    MakeEmpty(m_pHead);
    m_pTail = m_pHead;
}

}  // namespace dravo_vbn
