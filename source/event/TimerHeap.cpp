/*
 * Keeps periodic timers in a min-heap, with expiries held as milliseconds since m_nBase. Expire
 * brings the current time up to date, then re-arms and fires the nodes that are due. Removal only
 * marks a node, and the marked node is discarded once it reaches the top.
 */
#include "event/TimerHeap.h"

#include <algorithm>

#include "event/EventHandler.h"

namespace dravo_vbn {

static const uint32_t kRebaseAfterMs = 86400000u;

CTimerHeap::CTimerHeap(uint32_t clock) : m_nCurrTime(0), m_nBase(clock) {}

void CTimerHeap::Push(const CTimerHeapNode& node) {
    m_heap.push_back(node);
    std::push_heap(m_heap.begin(), m_heap.end(), CCompareTimerHeapNode());
}

CTimerHeapNode CTimerHeap::PopTop() {
    std::pop_heap(m_heap.begin(), m_heap.end(), CCompareTimerHeapNode());
    CTimerHeapNode node = m_heap.back();
    m_heap.pop_back();
    return node;
}

// Counted from the last Expire instead, a timer set at the end of a long handler would be due at once.
void CTimerHeap::RegisterTimer(CEventHandler* handler, int timerId, int intervalMs, uint32_t clock) {
    Push(CTimerHeapNode{handler, timerId, intervalMs, (clock - m_nBase) + static_cast<uint32_t>(intervalMs)});
}

// Only the handler is cleared, so the heap order by nExpire still holds. A timerId of 0 removes
// every timer of the handler.
void CTimerHeap::RemoveTimer(CEventHandler* handler, int timerId) {
    for (CTimerHeapNode& node : m_heap) {
        if (node.pEventHandler == handler && (timerId == 0 || node.nTimerID == timerId)) {
            node.pEventHandler = nullptr;
        }
    }
}

// Rebasing once a day keeps expiries small, so unsigned comparisons never meet a wrapped clock.
void CTimerHeap::SyncTime(uint32_t clock) {
    m_nCurrTime = clock - m_nBase;
    if (m_nCurrTime <= kRebaseAfterMs) {
        return;
    }
    std::vector<CTimerHeapNode> nodes;
    nodes.reserve(m_heap.size());
    while (!m_heap.empty()) {
        nodes.push_back(PopTop());
    }
    // With m_nCurrTime at 86400001, an expiry of 86400501 becomes 500, and an overdue one becomes
    // 0 and stays due.
    for (CTimerHeapNode& node : nodes) {
        node.nExpire = node.nExpire > m_nCurrTime ? node.nExpire - m_nCurrTime : 0;
        Push(node);
    }
    m_nBase += m_nCurrTime;
    m_nCurrTime = 0;
}

void CTimerHeap::Expire(uint32_t clock) {
    SyncTime(clock);
    while (!m_heap.empty() && m_heap.front().nExpire <= m_nCurrTime) {
        CTimerHeapNode node = PopTop();
        if (node.pEventHandler == nullptr) {
            continue;
        }
        // Counted from now, so missed periods are not made up: with an interval of 1000, a timer
        // due at 5000 but fired at 7500 is next due at 8500.
        node.nExpire = m_nCurrTime + static_cast<uint32_t>(node.nInterval);
        // Back in the heap before the callback, so that OnTimer can remove its own timer.
        Push(node);
        node.pEventHandler->OnTimer(node.nTimerID);
    }
}

bool CTimerHeap::CheckExpire(uint32_t) {
    return !m_heap.empty() && m_heap.front().nExpire <= m_nCurrTime;
}

}  // namespace dravo_vbn
