/*
 * Keeps the list of handlers whose sockets are watched and tells whether the next wait may block.
 * RemoveIO only nulls entries and marks the list dirty; SweepRemoved later erases them.
 */
#include "event/Reactor.h"

namespace dravo_vbn {

CReactor::CReactor() : m_bListDirty(false), m_bNotify(false) {}

void CReactor::RegisterIO(CEventHandler* handler) {
    CLockGuard guard(m_handlerLock);
    m_ioList.push_back(handler);
}

void CReactor::RemoveIO(CEventHandler* handler) {
    CLockGuard guard(m_handlerLock);
    for (CEventHandler*& entry : m_ioList) {
        if (entry == handler) {
            entry = nullptr;
            m_bListDirty = true;
        }
    }
}

void CReactor::RemoveHandler(CEventHandler* handler) {
    CLockGuard guard(m_handlerLock);
    RemoveTimer(handler, 0);
    RemoveIO(handler);
    ClearHandlerEvents(handler);
}

// Takes no lock, and HasPendingWork walks the vector without one, so the two must not overlap.
void CReactor::RegisterIdleCheck(CIdleCheck* check) {
    m_idleChecks.push_back(check);
}

bool CReactor::HasPendingWork() {
    bool work = false;
    // Asks every check, even after one has reported work.
    for (CIdleCheck* check : m_idleChecks) {
        if (check->HasWork()) {
            work = true;
        }
    }
    if (work) {
        return true;
    }
    if (!m_eventQueue.IsEmpty()) {
        return true;
    }
    CLockGuard guard(m_handlerLock);
    return m_pTimerQueue->CheckExpire(GetMilTime());
}

void CReactor::SweepRemoved() {
    if (!m_bListDirty) {
        return;
    }
    m_ioList.remove(nullptr);
    m_bListDirty = false;
}

}  // namespace dravo_vbn
