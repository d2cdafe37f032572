#include "sslnetwork/SslLibraryGate.h"

#include <openssl/crypto.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/BoundedWait.h"
#include "platform/ExitDeadline.h"
#include "platform/Print.h"
#include "platform/ThreadOps.h"

namespace dravo_vbn {

// Long enough for a thread inside to finish one call into the TLS library (the longest: taking in a large
// trust store, read before) on a loaded machine; an exit is not held up for longer than this, nor past the
// one deadline of its waits.
static const int kExitWaitMs = 10000;
// Long enough for the slowest call under way to end on a loaded machine (a salted hash of many rounds, a key
// generation), so that a child is seldom left with the gate closed; a fork is held up for no longer.
static const int kForkDrainMs = 5000;
// Long enough for a fork to be done on a loaded machine once the passes under way have ended, so that a
// pass beside one is rare; short enough that a fork waiting for the lock of a thread that waits here is
// held up by no more.
static const int kBesideForkAfterMs = 20;
// The same while the forking thread runs: it may be copying the process (a few milliseconds for one of
// several gigabytes), or it may be spinning in a fork handler on a lock that the waiting thread holds, and
// is then held up by no more than this.
static const int kBesideRunningForkAfterMs = 500;
// A fork's handlers each wait within a bound of their own; this only catches one that hangs all the same.
static const int kForkDoneMs = 60000;

CSslLibraryGate::TPasses& CSslLibraryGate::Passes() {
    static thread_local TPasses passes = {0, false, 0};
    return passes;
}

// The thread's passes are looked up once each way: a channel passes the gate for every read and write.
bool CSslLibraryGate::PassIn(EAtFork atFork) {
    TPasses& passes = Passes();
    if (passes.held == 0) {
        const EEntry entry = Instance().Enter(atFork);
        if (entry == ENTRY_REFUSED) {
            return false;
        }
        passes.besideFork = entry == ENTRY_BESIDE_FORK;
    }
    passes.held++;
    return true;
}

CSslLibraryGate::CPass::CPass(EAtFork atFork) : m_bEntered(PassIn(atFork)) {}

CSslLibraryGate::CPass::CPass(EAtFork atFork, const char* refusedCall) : m_bEntered(PassIn(atFork)) {
    if (!m_bEntered) {
        Print("Warning: %s was not done: %s\n", refusedCall, ClosedBecause());
    }
}

CSslLibraryGate::CPass::~CPass() {
    if (m_bEntered) {
        TPasses& passes = Passes();
        if (--passes.held == 0) {
            Instance().Leave(passes.besideFork);
        }
    }
}

CSslLibraryGate::COutside::COutside() : m_nPasses(Passes().held), m_bBesideFork(Passes().besideFork) {
    Passes().held = 0;
    Instance().Leave(m_bBesideFork);
}

CSslLibraryGate::COutside::~COutside() {
    EEntry entry;
    while ((entry = Instance().Enter(m_bBesideFork ? BESIDE_FORK : WAIT_FOR_FORK)) == ENTRY_REFUSED) {
        pause();
    }
    TPasses& passes = Passes();
    passes.held = m_nPasses;
    passes.besideFork = entry == ENTRY_BESIDE_FORK;
}

// Made before anything of the library enters the TLS library (when the "ssl" factory initialises it), and
// never destroyed: the exit handler and the threads still running at exit use it.
CSslLibraryGate& CSslLibraryGate::Instance() {
    static CNeverDestroyed<CSslLibraryGate> gate;
    return gate.Get();
}

CSslLibraryGate::CSslLibraryGate()
    : m_State(GATE_OPEN),
      m_Cause(CAUSE_NONE),
      m_Inside(0),
      m_BesideFork(0),
      m_ForkHolds(0),
      m_bDrained(true),
      m_nForkingThread(0),
      m_pLeft(nullptr) {
    JoinForkHolds(FORK_HELD_FIRST);
    atexit(CloseForExit);
    // Run when the TLS library cleans up, from its own exit handler or an application's call.
    OPENSSL_atexit(CloseForCleanUp);
}

// Counted in before the state is read, and the closer sets the state before it counts: between them, no
// thread is ever inside unseen. A pass beside a fork is counted the same way.
int CSslLibraryGate::CountIn(std::atomic<int>& count, int admitting) {
    count.fetch_add(1);
    const int state = m_State.load();
    if (state != admitting) {
        count.fetch_sub(1);
    }
    return state;
}

CSslLibraryGate::EEntry CSslLibraryGate::Enter(EAtFork atFork) {
    for (;;) {
        int state = CountIn(m_Inside, GATE_OPEN);
        if (state == GATE_OPEN) {
            return ENTRY_INSIDE;
        }
        if (state == GATE_CLOSED) {
            return ENTRY_REFUSED;
        }
        if (!AwaitForkDone(atFork, m_ForkHolds.load())) {
            state = CountIn(m_BesideFork, GATE_HELD_FOR_FORK);
            if (state == GATE_HELD_FOR_FORK) {
                return ENTRY_BESIDE_FORK;
            }
            if (state == GATE_CLOSED) {
                return ENTRY_REFUSED;
            }
        }
    }
}

// While the fork waits for the passes under way, a pass waits too, whatever its caller holds: that wait
// needs nothing the fork holds, and so ends within its bound. After it, a caller's lock may be what the fork
// waits for next, in a fork handler of the library's or the application's: a pass goes in beside the fork
// once it has waited a moment and the forking thread sleeps, or once it has waited longer while that thread
// runs (copying the process, which takes less, or spinning on that lock). A pass of the forking thread
// itself, in a fork handler of the application's, goes in at once: the fork waits for it.
bool CSslLibraryGate::AwaitForkDone(EAtFork atFork, unsigned hold) {
    if (m_nForkingThread.load() == CurrentThreadId()) {
        return false;
    }
    CBoundedWait(kForkDrainMs + kForkDoneMs).Until([&] { return m_State.load() != GATE_DRAINING_FOR_FORK; });
    if (atFork == BESIDE_FORK && Passes().besideHold == hold) {
        return false;
    }
    CBoundedWait moment(kBesideForkAfterMs);
    CBoundedWait running(kBesideRunningForkAfterMs);
    bool besideFork = false;
    const bool done = CBoundedWait(kForkDoneMs).Until([&] {
        const int state = m_State.load();
        if (state != GATE_HELD_FOR_FORK && state != GATE_DRAINING_FOR_FORK) {
            return true;
        }
        besideFork = atFork == BESIDE_FORK && moment.Passed() &&
                     (running.Passed() || ThreadSleepsOrUnknown(m_nForkingThread.load()));
        return besideFork;
    });
    if (!done || besideFork) {
        Passes().besideHold = hold;
        return false;
    }
    return true;
}

void CSslLibraryGate::Leave(bool besideFork) {
    (besideFork ? m_BesideFork : m_Inside).fetch_sub(1);
}

void CSslLibraryGate::LeaveToExit(void* object) {
    CSslLibraryGate& gate = Instance();
    TLeft* left = new TLeft{object, gate.m_pLeft.load()};
    while (!gate.m_pLeft.compare_exchange_weak(left->next, left)) {
    }
}

bool CSslLibraryGate::Empty(bool withBeside) const {
    const TPasses& own = Passes();
    const int ownInside = own.held > 0 && !own.besideFork ? 1 : 0;
    const int ownBeside = own.held > 0 && own.besideFork ? 1 : 0;
    return m_Inside.load() == ownInside && (!withBeside || m_BesideFork.load() == ownBeside);
}

// Closed is for good: a fork moves the state only from the one it expects, and so never leaves it.
void CSslLibraryGate::Close(ECause cause) {
    int none = CAUSE_NONE;
    m_Cause.compare_exchange_strong(none, cause);
    int state = m_State.load();
    while (state != GATE_CLOSED && !m_State.compare_exchange_weak(state, GATE_CLOSED)) {
    }
}

// A thread that an earlier exit handler gave up is not waited for again: every wait of the exit ends on its
// one deadline.
void CSslLibraryGate::CloseForExit() {
    CExitDeadline::Begin();
    CSslLibraryGate& gate = Instance();
    gate.Close(CAUSE_EXIT);
    gate.AwaitEmptyAtExit();
}

// The application may clean up from an exit handler of its own, run before the library's, or as it runs.
void CSslLibraryGate::CloseForCleanUp() {
    CSslLibraryGate& gate = Instance();
    gate.Close(CAUSE_CLEAN_UP);
    if (CExitDeadline::Begun()) {
        gate.AwaitEmptyAtExit();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    // Only a thread given up is one that a later exit must not wait for again; a clean-up that waited for
    // none leaves a later exit its whole bound.
    if (!CBoundedWait(kExitWaitMs).Until([&] { return gate.Empty(true); })) {
        CExitDeadline::CleanUpGaveUp(start);
    }
}

void CSslLibraryGate::AwaitEmptyAtExit() {
    CBoundedWait(std::min(kExitWaitMs, CExitDeadline::LeftMs(CExitDeadline::kBoundMs))).Until([&] {
        return Empty(true);
    });
}

const char* CSslLibraryGate::ClosedBecause() {
    switch (Instance().m_Cause.load()) {
        case CAUSE_CLEAN_UP:
            return "the TLS library has been cleaned up";
        case CAUSE_FORK:
            return "this process was forked while another thread was inside the TLS library";
        default:
            return "the process is exiting";
    }
}

// The fork waits for the passes under way (those that went in before it held the gate) within its bound;
// a pass that came since waits while it does, so nothing new goes in meanwhile. A pass beside the fork,
// after that, is not waited for: its caller may hold a lock that the fork takes next. A gate closed before
// the fork, or while it waits, is neither held nor waited at: the exit or the clean-up that closed it may
// take the TLS library down under any thread let in again.
void CSslLibraryGate::HoldForFork() {
    m_ForkHolds.fetch_add(1);
    m_nForkingThread.store(CurrentThreadId());
    int open = GATE_OPEN;
    if (!m_State.compare_exchange_strong(open, GATE_DRAINING_FOR_FORK)) {
        return;
    }
    m_bDrained.store(
        CBoundedWait(kForkDrainMs).Until([&] { return m_State.load() == GATE_CLOSED || Empty(false); }));
    int draining = GATE_DRAINING_FOR_FORK;
    m_State.compare_exchange_strong(draining, GATE_HELD_FOR_FORK);
}

void CSslLibraryGate::ReleaseAfterFork() {
    int held = GATE_HELD_FOR_FORK;
    m_State.compare_exchange_strong(held, GATE_OPEN);
}

// A thread that came to the gate while the fork held it is counted for a moment before it sees the hold:
// the child may keep that count, but has none of the parent's threads, so nobody is inside but the forking
// thread. A pass still inside when the fork's wait ended, though, or a pass beside the fork, may have been
// inside the TLS library at the fork, with a lock of it held that stays held in the child: the child then
// keeps the gate closed, so that what it does with the TLS library fails, and says why, rather than waits
// for good.
void CSslLibraryGate::ReleaseInChild() {
    const TPasses& own = Passes();
    const int ownBeside = own.held > 0 && own.besideFork ? 1 : 0;
    const bool leftInside = m_BesideFork.load() > ownBeside || !m_bDrained.load();
    m_Inside.store(own.held > 0 && !own.besideFork ? 1 : 0);
    m_BesideFork.store(ownBeside);
    if (leftInside && m_State.load() == GATE_HELD_FOR_FORK) {
        Close(CAUSE_FORK);
    } else {
        ReleaseAfterFork();
    }
}

}  // namespace dravo_vbn
