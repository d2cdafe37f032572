#include "event/ExitStop.h"

#include <stdlib.h>

#include <algorithm>

#include "event/EventDispatcher.h"
#include "platform/AbandonedThread.h"
#include "platform/BoundedWait.h"
#include "platform/ExitDeadline.h"
#include "platform/ExitingThread.h"
#include "platform/Print.h"

namespace dravo_vbn {

// How long exit waits for a callback under way, the same for every kind: as long as a callback that writes
// to a slow disk or a database at shutdown takes, short enough that an exit held up by a callback that
// waits for the exiting thread does not seem to hang.
static const int kExitWaitMs = 4000;
// A stopped loop's own work ends within its own bounds (a connect or a handshake looks at the stop every
// 100 ms); the rest of the exit's bound only catches one that hangs all the same.
static const int kInsideWaitMs = CExitDeadline::kBoundMs - kExitWaitMs;
// As many threads as call exit at the same moment, but one, wait at the entries after the first.
static const int kHandlerEntries = 3;

// Never destroyed: the exit handlers use it while the statics go.
CExitStop& CExitStop::Instance() {
    static CNeverDestroyed<CExitStop> stop;
    return stop.Get();
}

CExitStop::CExitStop() : m_bExiting(false), m_bHandlerRegistered(false) {
    JoinForkHolds(FORK_HELD_AMONG_LOCKS);
}

void CExitStop::Join(CEventDispatcher* dispatcher, const std::string& name) {
    bool exiting;
    bool registerHandler;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        exiting = m_bExiting;
        m_Joined.push_back(TJoined{dispatcher, name, exiting, false, false});
        registerHandler = !m_bHandlerRegistered;
        m_bHandlerRegistered = true;
    }
    if (exiting) {
        // A stop before the loop runs ends it after its first cycle, in which no callback begins.
        dispatcher->StopWithoutWaiting();
        return;
    }
    if (registerHandler) {
        for (int entry = 0; entry < kHandlerEntries; entry++) {
            atexit(StopAllForExit);
        }
    }
}

bool CExitStop::Leave(CEventDispatcher* dispatcher) {
    std::unique_lock<std::mutex> guard(m_Lock);
    bool givenUp = false;
    // The exit's own wait ends every stopping within its two bounds; a loop still being stopped after
    // them (and a second more) is left alone, as one given up is.
    const bool settled = CBoundedWait(kExitWaitMs + kInsideWaitMs + 1000).UntilUnlocked(guard, [&] {
        const auto joined = std::find_if(m_Joined.begin(), m_Joined.end(), [&](const TJoined& entry) {
            return entry.dispatcher == dispatcher;
        });
        if (joined == m_Joined.end()) {
            return true;
        }
        if (joined->stopping) {
            return false;
        }
        givenUp = joined->givenUp;
        m_Joined.erase(joined);
        return true;
    });
    return settled && !givenUp;
}

void CExitStop::StopEveryLoop() {
    for (TJoined& entry : m_Joined) {
        if (!entry.stopped) {
            entry.stopped = true;
            // The exiting thread's own loop, whose callback called exit, is not waited for.
            entry.stopping = !entry.dispatcher->IsCurrentThread();
            entry.dispatcher->StopWithoutWaiting();
        }
    }
}

// One at a time, the lock let go meanwhile: a callback under way may itself release an object or start
// one, and Leave waits only while its loop is being stopped.
bool CExitStop::JoinEnded(std::unique_lock<std::mutex>& guard, bool outIsEnough) {
    for (;;) {
        bool anyLeft = false;
        CEventDispatcher* ended = nullptr;
        for (TJoined& entry : m_Joined) {
            if (!entry.stopping) {
                continue;
            }
            if (entry.dispatcher->HasEnded()) {
                ended = entry.dispatcher;
                break;
            }
            if (!outIsEnough || !CAbandonedThread::IsOut(entry.dispatcher->GetWhere())) {
                anyLeft = true;
            }
        }
        if (ended == nullptr) {
            return !anyLeft;
        }
        guard.unlock();
        // The thread is gone, too, before the statics go: nothing is left to join it afterwards.
        ended->Join();
        guard.lock();
        // Leave waits while it is set, so the entry is still there.
        for (TJoined& entry : m_Joined) {
            if (entry.dispatcher == ended) {
                entry.stopping = false;
            }
        }
    }
}

// Its callbacks are withheld already; a thread that is out is held where it comes back, and one still
// inside after the long wait goes on to the end of its loop, as a stopped loop does.
void CExitStop::GiveUpTheRest() {
    struct TGivenUp {
        std::string name;
        unsigned thread;
        bool inside;
    };
    std::vector<TGivenUp> givenUp;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (TJoined& entry : m_Joined) {
            if (entry.stopping) {
                entry.stopping = false;
                entry.givenUp = true;
                givenUp.push_back(TGivenUp{entry.name, entry.dispatcher->GetThreadId(),
                                           !CAbandonedThread::IsOut(entry.dispatcher->GetWhere())});
                // Its owner leaves it alone from now on, so nobody joins its thread.
                entry.dispatcher->DetachAtItsEnd();
            }
        }
    }
    for (const TGivenUp& entry : givenUp) {
        if (entry.inside) {
            Print(
                "Warning: exit went on without stopping the thread [%u] of the object with flow path [%s]: "
                "it was still at work in the library %d seconds after the exit began\n",
                entry.thread, entry.name.c_str(), (kExitWaitMs + kInsideWaitMs) / 1000);
        } else {
            Print(
                "Warning: exit went on without stopping the thread [%u] of the object with flow path [%s]: a "
                "callback, or a call of that thread to the system, had not returned within %d seconds\n",
                entry.thread, entry.name.c_str(), kExitWaitMs / 1000);
        }
    }
}

// Two waits: a few seconds for every loop, then, for a loop whose thread is still inside the library's
// own code, as long as that code can take on a machine that is very busy. Only a thread out of the
// library (in a callback, in a name look-up) is left behind after the first: one inside may be in the TLS
// library, which the application's clean-up may take down as soon as the exit goes on.
void CExitStop::StopAllForExit() {
    CExitingThread::Claim();
    CExitStop& self = Instance();
    std::unique_lock<std::mutex> guard(self.m_Lock);
    if (self.m_bExiting) {
        // Another entry of the handler, on the same thread: the work is done.
        return;
    }
    self.m_bExiting = true;
    CExitDeadline::Begin();
    // Every loop first, so that none begins a callback while exit waits for another.
    self.StopEveryLoop();
    // A callback under way is waited for the whole of its bound: a clean-up the application made before
    // the exit waited for threads inside the TLS library, never for a callback. The longer wait ends on the
    // exit's one deadline: that clean-up, in an exit handler of the application's run before this one,
    // may have waited for these threads already.
    if (!CBoundedWait(kExitWaitMs).UntilUnlocked(guard, [&] { return self.JoinEnded(guard, false); })) {
        for (TJoined& entry : self.m_Joined) {
            if (entry.stopping) {
                CAbandonedThread::GiveUp(entry.dispatcher->GetWhere());
            }
        }
        guard.unlock();
        const bool wordsTrue = CAbandonedThread::SeeAbandoned();
        guard.lock();
        CBoundedWait(CExitDeadline::LeftMs(CExitDeadline::kBoundMs)).UntilUnlocked(guard, [&] {
            return self.JoinEnded(guard, wordsTrue);
        });
    }
    guard.unlock();
    self.GiveUpTheRest();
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
    CExitingThread::ForgetInChild();
    CExitDeadline::ForgetInChild();
    m_Lock.unlock();
}

}  // namespace dravo_vbn
