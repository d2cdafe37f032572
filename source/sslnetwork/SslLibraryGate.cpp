#include "sslnetwork/SslLibraryGate.h"

#include <openssl/crypto.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/BoundedWait.h"

namespace dravo_vbn {

// Long enough for a thread inside to finish one call into the TLS library (the longest: taking in a large
// trust store, read before) on a loaded machine; an exit is not held up for longer than this.
static const int kExitWaitMs = 10000;
// Long enough for a fork to be done on a loaded machine, so that a pass beside one is rare; short enough
// that a fork waiting for the lock of a thread that waits here is held up by no more.
static const int kBesideForkAfterMs = 20;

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
    : m_State(GATE_OPEN), m_Inside(0), m_BesideFork(0), m_ForkHolds(0), m_pLeft(nullptr) {
    JoinForkHolds(FORK_HELD_FIRST);
    atexit(CloseForExit);
    // Run when the TLS library cleans up, from its own exit handler or an application's call.
    OPENSSL_atexit(CloseForExit);
}

// Counted in before the state is read, and the closer sets the state before it counts: between them, no
// thread is ever inside unseen. A pass beside a fork is counted the same way.
CSslLibraryGate::EEntry CSslLibraryGate::Enter(EAtFork atFork) {
    for (;;) {
        m_Inside.fetch_add(1);
        const int state = m_State.load();
        if (state == GATE_OPEN) {
            return ENTRY_INSIDE;
        }
        m_Inside.fetch_sub(1);
        if (state == GATE_CLOSED) {
            return ENTRY_REFUSED;
        }
        const unsigned hold = m_ForkHolds.load();
        if (!AwaitForkDone(atFork, hold)) {
            m_BesideFork.fetch_add(1);
            const int now = m_State.load();
            if (now == GATE_HELD_FOR_FORK) {
                return ENTRY_BESIDE_FORK;
            }
            m_BesideFork.fetch_sub(1);
            if (now == GATE_CLOSED) {
                return ENTRY_REFUSED;
            }
        }
    }
}

bool CSslLibraryGate::AwaitForkDone(EAtFork atFork, unsigned hold) {
    if (atFork == BESIDE_FORK && Passes().besideHold == hold) {
        return false;
    }
    const bool done = CBoundedWait(atFork == BESIDE_FORK ? kBesideForkAfterMs : -1).Until([&] {
        return m_State.load() != GATE_HELD_FOR_FORK;
    });
    if (!done) {
        Passes().besideHold = hold;
    }
    return done;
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

void CSslLibraryGate::WaitEmpty(int timeoutMs, bool withBeside) {
    const TPasses& own = Passes();
    const int ownInside = own.held > 0 && !own.besideFork ? 1 : 0;
    const int ownBeside = own.held > 0 && own.besideFork ? 1 : 0;
    CBoundedWait(timeoutMs).Until(
        [&] { return m_Inside.load() == ownInside && (!withBeside || m_BesideFork.load() == ownBeside); });
}

void CSslLibraryGate::CloseForExit() {
    CSslLibraryGate& gate = Instance();
    gate.m_State.store(GATE_CLOSED);
    gate.WaitEmpty(kExitWaitMs, true);
}

// Each use inside is one short call into the TLS library, so the fork waits only briefly; a pass that came
// beside it is not waited for.
void CSslLibraryGate::HoldForFork() {
    m_ForkHolds.fetch_add(1);
    int open = GATE_OPEN;
    if (m_State.compare_exchange_strong(open, GATE_HELD_FOR_FORK)) {
        WaitEmpty(-1, false);
    }
}

void CSslLibraryGate::ReleaseAfterFork() {
    int held = GATE_HELD_FOR_FORK;
    m_State.compare_exchange_strong(held, GATE_OPEN);
}

// A thread that came to the gate while the fork held it is counted for a moment before it sees the hold:
// the child may keep that count, but has none of the parent's threads, so nobody is inside but the forking
// thread. A pass beside the fork, though, may have been inside the TLS library at the fork, with a lock of
// it held that stays held in the child: the child then keeps the gate closed, so that what it does with the
// TLS library fails rather than waits for good.
void CSslLibraryGate::ReleaseInChild() {
    const TPasses& own = Passes();
    const int ownBeside = own.held > 0 && own.besideFork ? 1 : 0;
    const bool besideLeftInside = m_BesideFork.load() > ownBeside;
    m_Inside.store(own.held > 0 && !own.besideFork ? 1 : 0);
    m_BesideFork.store(ownBeside);
    if (besideLeftInside) {
        m_State.store(GATE_CLOSED);
    } else {
        ReleaseAfterFork();
    }
}

}  // namespace dravo_vbn
