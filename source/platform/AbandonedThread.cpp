#include "platform/AbandonedThread.h"

#include "platform/OwningProcess.h"
#include "platform/Print.h"
#include "platform/ThreadOps.h"

namespace dravo_vbn {

// Written by every thread not of the library that goes out (the test front's, an application thread's
// look-up), read by nobody.
static TThreadWhere g_UnmarkedWhere;
__thread TThreadWhere* t_pThreadWhere __attribute__((tls_model("initial-exec"))) = &g_UnmarkedWhere;

static thread_local bool t_bLibraryThread = false;

// Plain slots, filled once each by the writers and never destroyed.
static const int kMaxSideThreads = 4;
static std::atomic<void (*)()> g_SideThreads[kMaxSideThreads];
static std::atomic<int> g_nSideThreads(0);

void CAbandonedThread::MarkLibraryThread(TThreadWhere* where) {
    where->where.store(THREAD_INSIDE);
    where->abandoned.store(THREAD_NOT_ABANDONED);
    t_pThreadWhere = where;
    t_bLibraryThread = true;
}

// A thread that stored "inside" before the barrier is seen inside, and waited for; one that stores it
// after the barrier reads its mark after it too, and is held. One that did both before the barrier may be
// seen inside and be held: it says so in its word, so the exit does not wait for it.
bool CAbandonedThread::SeeAbandoned() {
    return BarrierOnEveryThread();
}

void CAbandonedThread::AddSideThread(void (*endWhenIdle)()) {
    const int slot = g_nSideThreads.fetch_add(1);
    if (slot < kMaxSideThreads) {
        g_SideThreads[slot].store(endWhenIdle);
    } else {
        // Never the line writer's own, the first one added.
        Print(
            "Warning: a side thread past the %d a forked child ends was not added: such a child may not "
            "end\n",
            kMaxSideThreads);
    }
}

// The child's other threads are its own, and none of them was given up by an exit of the parent's; the
// parent's are not there.
void CAbandonedThread::ForkedHere() {
    if (t_bLibraryThread) {
        t_pThreadWhere->abandoned.store(THREAD_FORKED_COPY);
    }
}

// Threads the child made itself (its own objects') go on, and so do the application's.
void CAbandonedThread::EndIfCallingThreadAbandoned() {
    TThreadWhere* self = t_pThreadWhere;
    if (self->abandoned.load() == THREAD_FORKED_COPY) {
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
    self->where.store(THREAD_HELD, std::memory_order_release);
    HoldCallingThreadForGood();
}

}  // namespace dravo_vbn
