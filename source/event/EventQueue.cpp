/*
 * Holds events in two places under one lock: posted events are copied into a fixed ring, while
 * sent events are linked through records that their senders supply. GetEvent empties the sent list
 * before it looks at the ring, so a sent event overtakes posted ones.
 */
#include "event/EventQueue.h"

#include "event/EventIds.h"

namespace dravo_vbn {

CEventQueue::CEventQueue(int size)
    : m_ring(size), m_size(size), m_readIndex(0), m_writeIndex(0), m_syncHead(nullptr), m_syncTail(nullptr) {}

bool CEventQueue::AddPostEvent(CEventHandler* handler, int eventId, DWORD dwParam, void* pParam) {
    CLockGuard guard(m_lock);
    int next = m_writeIndex + 1;
    if (next >= m_size) {
        next = 0;
    }
    // One slot stays free so that equal indices can only mean empty: a size of 4 holds 3 events.
    // On false the caller still owns pParam.
    if (next == m_readIndex) {
        return false;
    }
    TEvent& slot = m_ring[m_writeIndex.load()];
    slot.pEventHandler = handler;
    slot.nEventID = eventId;
    slot.dwParam = dwParam;
    slot.pParam = pParam;
    m_writeIndex = next;
    return true;
}

// Links the caller's record without copying it, so the record must stay alive until its event has
// been handled.
bool CEventQueue::AddSyncEvent(TSyncEvent* record) {
    CLockGuard guard(m_lock);
    record->pNext = nullptr;
    if (m_syncTail == nullptr) {
        m_syncHead = record;
    } else {
        m_syncTail->pNext = record;
    }
    m_syncTail = record;
    return true;
}

bool CEventQueue::GetEvent(TEvent* out) {
    CLockGuard guard(m_lock);
    if (m_syncHead != nullptr) {
        TSyncEvent* record = m_syncHead.load();
        *out = record->event;
        out->pSyncEvent = record;
        // Unlinked before the event is handed out, as the sender may destroy the record once it is
        // woken.
        m_syncHead = record->pNext;
        if (m_syncHead.load() == nullptr) {
            m_syncTail = nullptr;
        }
        return true;
    }
    if (m_readIndex == m_writeIndex) {
        return false;
    }
    *out = m_ring[m_readIndex.load()];
    out->pSyncEvent = nullptr;
    int next = m_readIndex + 1;
    m_readIndex = next >= m_size ? 0 : next;
    return true;
}

bool CEventQueue::IsEmpty() const {
    return m_syncHead == nullptr && m_readIndex == m_writeIndex;
}

// A queued timer request names its handler inside its record, so the record is voided too: it must
// not arm a timer on a destroyed handler.
static void ClearEntry(TEvent& event, CEventHandler* handler) {
    if (event.pEventHandler == handler) {
        event.pEventHandler = nullptr;
    } else if (event.pEventHandler == nullptr &&
               (event.nEventID == EVENT_TIMER_SET || event.nEventID == EVENT_TIMER_KILL) &&
               event.pParam != nullptr) {
        TTimerRequest* request = static_cast<TTimerRequest*>(event.pParam);
        if (request->pEventHandler == handler) {
            request->pEventHandler = nullptr;
        }
    }
}

// Voided entries stay queued and are still delivered, with a null handler, so a waiting sender is
// woken and a timer request is freed.
void CEventQueue::ClearHandlerEvents(CEventHandler* handler) {
    CLockGuard guard(m_lock);
    for (TSyncEvent* record = m_syncHead.load(); record != nullptr; record = record->pNext) {
        ClearEntry(record->event, handler);
    }
    // Follows the ring past its end: with size 4, read index 3 and write index 1 it visits 3 and
    // 0.
    for (int i = m_readIndex.load(); i != m_writeIndex.load(); i = (i + 1 >= m_size) ? 0 : i + 1) {
        ClearEntry(m_ring[i], handler);
    }
}

}  // namespace dravo_vbn
