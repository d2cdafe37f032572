#include "event/ExitStop.h"

#include <stdlib.h>

#include <algorithm>

#include "event/EventDispatcher.h"
#include "platform/BoundedWait.h"

namespace dravo_vbn {

// Never destroyed: the exit handlers use it while the statics go.
CExitStop& CExitStop::Instance() {
    static CNeverDestroyed<CExitStop> stop;
    return stop.Get();
}

CExitStop::CExitStop() : m_bExiting(false) {
    JoinForkHolds(FORK_HELD_AMONG_LOCKS);
}

void CExitStop::Join(CEventDispatcher* dispatcher) {
    bool exiting;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        exiting = m_bExiting;
        m_Joined.push_back(TJoined{dispatcher, exiting, false});
    }
    if (exiting) {
        // A stop before the loop runs ends it after its first cycle, in which no callback begins.
        dispatcher->Stop(0);
        return;
    }
    atexit(StopAllForExit);
}

void CExitStop::Leave(CEventDispatcher* dispatcher) {
    std::unique_lock<std::mutex> guard(m_Lock);
    CBoundedWait(-1).UntilUnlocked(guard, [&] {
        const auto joined = std::find_if(m_Joined.begin(), m_Joined.end(), [&](const TJoined& entry) {
            return entry.dispatcher == dispatcher;
        });
        if (joined == m_Joined.end()) {
            return true;
        }
        if (!joined->stopping) {
            m_Joined.erase(joined);
            return true;
        }
        return false;
    });
}

CExitStop::TJoined* CExitStop::NextToStop() {
    for (TJoined& entry : m_Joined) {
        if (!entry.stopped) {
            return &entry;
        }
    }
    return nullptr;
}

// One loop at a time, the lock let go meanwhile: a callback under way may itself release an object or
// start one. A stop on the exiting thread's own loop only marks it, the callback it is in being the caller,
// and that thread is not waited for.
void CExitStop::StopAllForExit() {
    CExitStop& self = Instance();
    std::unique_lock<std::mutex> guard(self.m_Lock);
    self.m_bExiting = true;
    while (TJoined* entry = self.NextToStop()) {
        entry->stopped = true;
        entry->stopping = true;
        CEventDispatcher* dispatcher = entry->dispatcher;
        guard.unlock();
        // The thread is gone, too, before the statics go: nothing is left to join it afterwards.
        dispatcher->Stop(0);
        dispatcher->Join();
        guard.lock();
        // Leave waits while it is set, so the entry is still there.
        for (TJoined& stopped : self.m_Joined) {
            if (stopped.dispatcher == dispatcher) {
                stopped.stopping = false;
            }
        }
    }
}

// Each holder of the lock only changes the list.
void CExitStop::HoldForFork() {
    m_Lock.lock();
}

void CExitStop::ReleaseAfterFork() {
    m_Lock.unlock();
}

void CExitStop::ReleaseInChild() {
    m_Joined.clear();
    m_bExiting = false;
    m_Lock.unlock();
}

}  // namespace dravo_vbn
