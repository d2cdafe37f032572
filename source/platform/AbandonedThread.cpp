#include "platform/AbandonedThread.h"

#include "platform/OwningProcess.h"
#include "platform/ThreadOps.h"

namespace dravo_vbn {

std::atomic<bool> CAbandonedThread::s_bAny(false);
std::atomic<bool> CAbandonedThread::s_bExitGaveUp(false);

static thread_local bool t_bLibraryThread = false;
// The thread that called fork, in the child, where that was a thread of the library.
static thread_local bool t_bForkedCopy = false;

// Plain slots, filled once each by the writers and never destroyed.
static const int kMaxSideThreads = 4;
static std::atomic<void (*)()> g_SideThreads[kMaxSideThreads];
static std::atomic<int> g_nSideThreads(0);

void CAbandonedThread::MarkLibraryThread() {
    t_bLibraryThread = true;
}

void CAbandonedThread::AbandonForExit() {
    s_bExitGaveUp.store(true);
    s_bAny.store(true);
}

void CAbandonedThread::AddSideThread(void (*endWhenIdle)()) {
    const int slot = g_nSideThreads.fetch_add(1);
    if (slot < kMaxSideThreads) {
        g_SideThreads[slot].store(endWhenIdle);
    }
}

void CAbandonedThread::ForkedHere() {
    t_bForkedCopy = t_bLibraryThread;
    // The child's threads are its own: none of them was given up by an exit of the parent's.
    s_bExitGaveUp.store(false);
    s_bAny.store(t_bLibraryThread);
}

// Threads the child made itself (its own objects') go on, and so do the application's.
void CAbandonedThread::EndIfCallingThreadAbandoned() {
    if (t_bForkedCopy) {
        if (COwningProcess::NoneMadeHere()) {
            const int count = g_nSideThreads.load();
            for (int slot = 0; slot < count && slot < kMaxSideThreads; slot++) {
                if (void (*endWhenIdle)() = g_SideThreads[slot].load()) {
                    endWhenIdle();
                }
            }
        }
        EndCallingThreadBare();
    }
    // The process ends under it; until then its stack stays, for the exit's leak check among others.
    if (t_bLibraryThread && s_bExitGaveUp.load()) {
        HoldCallingThreadForGood();
    }
}

}  // namespace dravo_vbn
