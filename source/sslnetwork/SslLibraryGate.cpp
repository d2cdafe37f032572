#include "sslnetwork/SslLibraryGate.h"

#include <openssl/crypto.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/BoundedWait.h"

namespace dravo_vbn {

// Long enough for a thread inside to finish one call into the TLS library (the longest: taking in a large
// trust store, read before) on a loaded machine; an exit is not held up for longer than this.
static const int kExitWaitMs = 10000;

int& CSslLibraryGate::PassesHeld() {
    static thread_local int held = 0;
    return held;
}

// The thread's count is looked up once each way: a channel passes the gate for every read and write.
bool CSslLibraryGate::PassIn() {
    int& held = PassesHeld();
    if (held == 0 && !Instance().Enter()) {
        return false;
    }
    held++;
    return true;
}

CSslLibraryGate::CPass::CPass() : m_bEntered(PassIn()) {}

CSslLibraryGate::CPass::~CPass() {
    if (m_bEntered && --PassesHeld() == 0) {
        Instance().Leave();
    }
}

CSslLibraryGate::COutside::COutside() : m_nPasses(PassesHeld()) {
    PassesHeld() = 0;
    Instance().Leave();
}

CSslLibraryGate::COutside::~COutside() {
    while (!Instance().Enter()) {
        pause();
    }
    PassesHeld() = m_nPasses;
}

// Made before anything of the library enters the TLS library (when the "ssl" factory initialises it), and
// never destroyed: the exit handler and the threads still running at exit use it.
CSslLibraryGate& CSslLibraryGate::Instance() {
    static CNeverDestroyed<CSslLibraryGate> gate;
    return gate.Get();
}

CSslLibraryGate::CSslLibraryGate() : m_State(GATE_OPEN), m_Inside(0), m_pLeft(nullptr) {
    JoinForkHolds(FORK_HELD_FIRST);
    atexit(CloseForExit);
    // Run when the TLS library cleans up, from its own exit handler or an application's call.
    OPENSSL_atexit(CloseForExit);
}

// Counted in before the state is read, and the closer sets the state before it counts: between them, no
// thread is ever inside unseen.
bool CSslLibraryGate::Enter() {
    for (;;) {
        m_Inside.fetch_add(1);
        const int state = m_State.load();
        if (state == GATE_OPEN) {
            return true;
        }
        m_Inside.fetch_sub(1);
        if (state == GATE_CLOSED) {
            return false;
        }
        CBoundedWait(-1).Until([&] { return m_State.load() != GATE_HELD_FOR_FORK; });
    }
}

void CSslLibraryGate::Leave() {
    m_Inside.fetch_sub(1);
}

void CSslLibraryGate::LeaveToExit(void* object) {
    CSslLibraryGate& gate = Instance();
    TLeft* left = new TLeft{object, gate.m_pLeft.load()};
    while (!gate.m_pLeft.compare_exchange_weak(left->next, left)) {
    }
}

void CSslLibraryGate::WaitEmpty(int timeoutMs) {
    CBoundedWait(timeoutMs).Until([&] { return m_Inside.load() == 0; });
}

void CSslLibraryGate::CloseForExit() {
    CSslLibraryGate& gate = Instance();
    gate.m_State.store(GATE_CLOSED);
    gate.WaitEmpty(kExitWaitMs);
}

// Each use inside is one short call into the TLS library, so the fork waits only briefly.
void CSslLibraryGate::HoldForFork() {
    int open = GATE_OPEN;
    if (m_State.compare_exchange_strong(open, GATE_HELD_FOR_FORK)) {
        WaitEmpty(-1);
    }
}

void CSslLibraryGate::ReleaseAfterFork() {
    int held = GATE_HELD_FOR_FORK;
    m_State.compare_exchange_strong(held, GATE_OPEN);
}

// A thread that came to the gate while the fork held it is counted for a moment before it sees the hold:
// the child may keep that count, but has none of the parent's threads, so nobody is inside.
void CSslLibraryGate::ReleaseInChild() {
    m_Inside.store(0);
    ReleaseAfterFork();
}

}  // namespace dravo_vbn
