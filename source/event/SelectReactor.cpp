/*
 * Runs one wait-and-dispatch cycle over the registered handlers. The poll set is built under the
 * handler lock, the wait runs without it, and the lock is taken again to call the handlers whose
 * sockets are ready. Pending work cuts the wait to 0 ms.
 */
#include "event/SelectReactor.h"

#include "event/EventHandler.h"
#include "platform/Clock.h"

namespace dravo_vbn {

static const int kWaitMs = 10;

CSelectReactor::CSelectReactor(bool pollingMode) : m_bPolling(pollingMode) {}

void CSelectReactor::DispatchIOs() {
    int waitMs = HasPendingWork() ? 0 : kWaitMs;

    m_pollSet.Clear();
    {
        CLockGuard guard(m_handlerLock);
        SweepRemoved();
        for (CEventHandler* handler : m_ioList) {
            int readId = 0;
            int writeId = 0;
            handler->GetIds(&readId, &writeId);
            if (readId > 0) {
                m_pollSet.AddRead(readId);
            }
            if (writeId > 0) {
                m_pollSet.AddWrite(writeId);
            }
        }
    }

    if (!m_pollSet.HasSockets()) {
        if (!m_bPolling) {
            SleepMs(waitMs);
        }
        return;
    }

    int ready = m_pollSet.Wait(m_bPolling ? 0 : waitMs);
    SyncTime();
    if (ready <= 0) {
        return;
    }

    // Not held during the wait, so another thread removing a handler waits at most for one walk.
    CLockGuard guard(m_handlerLock);
    // By reference, so a RemoveIO made by a handler during the walk shows up here as null.
    for (CEventHandler*& entry : m_ioList) {
        if (entry == nullptr) {
            continue;
        }
        int readId = 0;
        int writeId = 0;
        entry->GetIds(&readId, &writeId);
        // A negative id is never polled, yet its handler is called in each cycle where some socket
        // is ready.
        if (readId < 0 || (readId > 0 && m_pollSet.IsReadReady(readId))) {
            entry->HandleInput();
        }
        // HandleInput may have removed this very handler.
        if (entry != nullptr && (writeId < 0 || (writeId > 0 && m_pollSet.IsWriteReady(writeId)))) {
            entry->HandleOutput();
        }
    }
}

}  // namespace dravo_vbn
