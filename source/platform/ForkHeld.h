// Process-wide state that the thread calling fork holds across the fork (a lock taken, a gate closed), so
// that a forked child finds it in a known state whatever the parent's other threads were doing with it.
#pragma once

namespace dravo_vbn {

// Everything that joined is held before each fork, in order, and released after it in reverse, in the
// parent and in the child alike; one fork handler of the process serves them all. A holder must wait only
// for what ends soon (another thread's short use), never for something that may stall.
class CForkHeld {
public:
    CForkHeld(const CForkHeld&) = delete;
    CForkHeld& operator=(const CForkHeld&) = delete;

    // In a child forked once the library's finalizer had taken the fork handler away (a thread that forks
    // while the process ends): nothing was held across that fork, and every state stands as the parent's
    // other threads left it, a lock maybe held for good.
    static bool IsForkedUnheld();

    // Where a state is held among the others. A thread that holds one state may take a later one, never an
    // earlier one, so the fork takes them in the same order as every thread does and never deadlocks.
    enum EForkOrder {
        // A gate, held before the locks: a thread that may hold a lock when it comes to the gate must not
        // wait there for the fork, which will wait for that lock.
        FORK_HELD_FIRST,
        // A process-wide lock; among these, in the order they joined.
        FORK_HELD_AMONG_LOCKS,
        // A writer of the library's side work, which threads reach while they hold a process-wide lock.
        FORK_HELD_LAST,
    };

protected:
    CForkHeld();
    // Must have left.
    virtual ~CForkHeld();

    // A derived constructor joins once the object is complete, a derived destructor leaves first.
    void JoinForkHolds(EForkOrder order);
    void LeaveForkHolds();

    // On the forking thread, before the fork: waits until the state can be held, then holds it.
    virtual void HoldForFork() = 0;
    // On the forking thread after the fork, in the parent.
    virtual void ReleaseAfterFork() = 0;
    // On the only thread of the child after the fork: what the parent's other threads left half done is
    // the parent's, and the child starts clean. By default as in the parent.
    virtual void ReleaseInChild() { ReleaseAfterFork(); }

private:
    static void Prepare();
    static void ReleaseInParentProcess();
    static void ReleaseInChildProcess();

    CForkHeld* m_pPrevious;
    CForkHeld* m_pNext;
    EForkOrder m_Order;
    bool m_bJoined;
};

}  // namespace dravo_vbn
