#include "platform/ForkHeld.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace dravo_vbn {

// The list of what joined, kept in fork order: a plain mutex and two pointers, usable before any load-time
// code runs and never destroyed.
static pthread_mutex_t g_HoldsLock = PTHREAD_MUTEX_INITIALIZER;
static CForkHeld* g_pFirst = nullptr;
static CForkHeld* g_pLast = nullptr;
static pthread_once_t g_HandlerOnce = PTHREAD_ONCE_INIT;

// The process in which the library was finalized: its destructor runs before the finalizer of the C
// library that takes the fork handler away, so a process of another id was forked after that with none run.
static std::atomic<pid_t> g_FinalizedIn(0);

__attribute__((destructor)) static void NoteFinalized() {
    g_FinalizedIn.store(getpid());
}

bool CForkHeld::IsForkedUnheld() {
    const pid_t finalizedIn = g_FinalizedIn.load();
    return finalizedIn != 0 && finalizedIn != getpid();
}

CForkHeld::CForkHeld()
    : m_pPrevious(nullptr), m_pNext(nullptr), m_Order(FORK_HELD_AMONG_LOCKS), m_bJoined(false) {}

CForkHeld::~CForkHeld() {}

// The list stays locked from before the fork until after it, so nothing joins or leaves half-way.
void CForkHeld::Prepare() {
    pthread_mutex_lock(&g_HoldsLock);
    for (CForkHeld* held = g_pFirst; held != nullptr; held = held->m_pNext) {
        held->HoldForFork();
    }
}

void CForkHeld::ReleaseInParentProcess() {
    for (CForkHeld* held = g_pLast; held != nullptr; held = held->m_pPrevious) {
        held->ReleaseAfterFork();
    }
    pthread_mutex_unlock(&g_HoldsLock);
}

// The mutex is a plain one, which the forking thread may unlock in the child as well.
void CForkHeld::ReleaseInChildProcess() {
    for (CForkHeld* held = g_pLast; held != nullptr; held = held->m_pPrevious) {
        held->ReleaseInChild();
    }
    pthread_mutex_unlock(&g_HoldsLock);
}

void CForkHeld::JoinForkHolds(EForkOrder order) {
    pthread_once(&g_HandlerOnce,
                 [] { pthread_atfork(Prepare, ReleaseInParentProcess, ReleaseInChildProcess); });
    pthread_mutex_lock(&g_HoldsLock);
    m_Order = order;
    // Behind every state of the same or an earlier order, ahead of the first of a later one.
    CForkHeld* next = g_pFirst;
    while (next != nullptr && next->m_Order <= order) {
        next = next->m_pNext;
    }
    m_pNext = next;
    m_pPrevious = next != nullptr ? next->m_pPrevious : g_pLast;
    (m_pPrevious != nullptr ? m_pPrevious->m_pNext : g_pFirst) = this;
    (next != nullptr ? next->m_pPrevious : g_pLast) = this;
    m_bJoined = true;
    pthread_mutex_unlock(&g_HoldsLock);
}

void CForkHeld::LeaveForkHolds() {
    pthread_mutex_lock(&g_HoldsLock);
    if (m_bJoined) {
        (m_pPrevious != nullptr ? m_pPrevious->m_pNext : g_pFirst) = m_pNext;
        (m_pNext != nullptr ? m_pNext->m_pPrevious : g_pLast) = m_pPrevious;
        m_pPrevious = m_pNext = nullptr;
        m_bJoined = false;
    }
    pthread_mutex_unlock(&g_HoldsLock);
}

}  // namespace dravo_vbn
