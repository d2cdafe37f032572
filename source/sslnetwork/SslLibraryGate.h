// The gate every entry of the library into the TLS library passes: a fork waits at it until no thread is
// inside, and the process's exit closes it for good.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ForkHeld.h"
#include "platform/NeverDestroyed.h"

namespace dravo_vbn {

// The application may have initialised the TLS library before the library did, and then the TLS
// library's own clean-up runs among the exit handlers, under threads of objects still running. The
// library's exit handler, registered after that clean-up and so run before it, closes the gate and waits
// a bounded time for the threads inside to leave; from then on no library thread enters the TLS library,
// and what they were doing there fails as a connection would. The TLS library's own clean-up closes it as
// well, wherever that comes from; a closed gate stays closed for good, whatever a fork does. A fork holds the
// gate so that the child inherits no lock of the TLS library that another thread held: it first waits, up
// to five seconds, for the passes under way to end (a pass that comes meanwhile waits as well), then holds
// the gate while it takes the locks after it. A pass inside a pass of the same thread changes nothing, a
// thread that forks inside a pass is not waited for (the child is that thread, and its pass ends there as
// here), and a pass of the forking thread, in a fork handler, goes in at once.
class CSslLibraryGate final : public CForkHeld {
public:
    // What a pass that comes while a fork holds the gate does, once the fork's wait for the passes under way
    // is over. The fork holds the gate before the locks that forks take (the library's, then the
    // application's own fork handlers'), so a thread that waited at the gate holding one of them would hold
    // up the fork for good.
    enum EAtFork {
        // Waits until the fork is done: for the library's own threads at work that hold no lock.
        WAIT_FOR_FORK,
        // For a caller that may hold a lock (a helper the application calls, or one the library calls under
        // a lock of its own): waits a moment for the fork, then goes in beside it while the forking thread
        // sleeps (in a fork handler that may wait for that lock), and after half a second while it runs
        // (in a fork handler that may spin on that lock), as the thread's later passes during that fork do
        // at once. The fork does not wait for it, and takes the lock once it is let go; a child forked while
        // such a pass was inside, or while a pass was still inside at the end of the fork's wait, may have a
        // lock of the TLS library held by a thread it does not have, and keeps the gate closed.
        BESIDE_FORK,
    };

    // Passes the gate for one scope. False once the process is exiting or the TLS library was cleaned up,
    // and in a child that keeps the gate closed: the caller then touches nothing of the TLS library, not
    // even to free what it made (that is left to the exit), and fails, saying ClosedBecause().
    class CPass {
    public:
        explicit CPass(EAtFork atFork = WAIT_FOR_FORK);
        // A refusal is said in a line naming refusedCall and the cause, for a call whose refusal the
        // caller's own answer would not tell (a helper's).
        CPass(EAtFork atFork, const char* refusedCall);
        ~CPass();
        CPass(const CPass&) = delete;
        CPass& operator=(const CPass&) = delete;

        explicit operator bool() const { return m_bEntered; }

    private:
        const bool m_bEntered;
    };

    // Steps out of the gate for one scope, inside a pass: for a call back from the TLS library that reads a
    // file (it holds none of its locks then), so that a fork or the exit does not wait for the file.
    // Coming back waits while a fork holds the gate; once the process is exiting, the thread never goes
    // back into the TLS library, which may be cleaned up by then, and waits there until the process ends.
    class COutside {
    public:
        COutside();
        ~COutside();
        COutside(const COutside&) = delete;
        COutside& operator=(const COutside&) = delete;

    private:
        const int m_nPasses;
        const bool m_bBesideFork;
    };

    // The one gate; its exit handler is registered with it.
    static CSslLibraryGate& Instance();

    // Why the gate refuses, for the line of a call it refused: the process is exiting, the TLS library was
    // cleaned up, or this process is a child forked while another thread was inside the TLS library.
    static const char* ClosedBecause();

    // What a thread refused at the gate cannot free: kept reachable until the process ends, so that a
    // leak check at exit finds it held rather than lost.
    static void LeaveToExit(void* object);

private:
    friend class CNeverDestroyed<CSslLibraryGate>;
    // A fork first waits for the passes under way (draining), then holds the gate while it takes the locks
    // after it (held).
    enum EState { GATE_OPEN, GATE_DRAINING_FOR_FORK, GATE_HELD_FOR_FORK, GATE_CLOSED };
    enum ECause { CAUSE_NONE, CAUSE_EXIT, CAUSE_CLEAN_UP, CAUSE_FORK };
    enum EEntry { ENTRY_REFUSED, ENTRY_INSIDE, ENTRY_BESIDE_FORK };

    // The calling thread's passes; only the first enters the gate, and says how it went in.
    struct TPasses {
        int held;
        bool besideFork;
        // The fork hold the thread last went in beside: its later passes during that hold go in at once.
        unsigned besideHold;
    };

    CSslLibraryGate();

    // Counts a pass into count, then reads the state; counts it out again unless the state is admitting.
    int CountIn(std::atomic<int>& count, int admitting);
    EEntry Enter(EAtFork atFork);
    void Leave(bool besideFork);
    // Whether the hold ended while atFork lets the calling thread wait for it.
    bool AwaitForkDone(EAtFork atFork, unsigned hold);
    // Whether no thread is inside but the calling one; with withBeside, a pass beside a fork counts as
    // inside.
    bool Empty(bool withBeside) const;
    // The first cause is the one said.
    void Close(ECause cause);
    static void CloseForExit();
    static void CloseForCleanUp();
    // Waits for the threads inside within the exit's bound for them and what is left of its deadline.
    void AwaitEmptyAtExit();
    static TPasses& Passes();
    // A pass more for the calling thread; false when refused.
    static bool PassIn(EAtFork atFork);
    void HoldForFork() override;
    void ReleaseAfterFork() override;
    void ReleaseInChild() override;

    // What was left to the exit, one node each.
    struct TLeft {
        void* object;
        TLeft* next;
    };

    std::atomic<int> m_State;
    std::atomic<int> m_Cause;
    std::atomic<int> m_Inside;
    // Passes that went in while a fork held the gate.
    std::atomic<int> m_BesideFork;
    // Counts the holds of forks, from 1.
    std::atomic<unsigned> m_ForkHolds;
    // Whether the last fork's wait saw every pass under way end.
    std::atomic<bool> m_bDrained;
    // The kernel id of the thread that forks, while a fork holds the gate.
    std::atomic<uint32_t> m_nForkingThread;
    std::atomic<TLeft*> m_pLeft;
};

}  // namespace dravo_vbn
