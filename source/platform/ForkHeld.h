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

protected:
    CForkHeld();
    // Must have left.
    virtual ~CForkHeld();

    // A derived constructor joins once the object is complete, a derived destructor leaves first. Held
    // first: a gate that threads pass before they take process-wide locks; otherwise held after every
    // state that joined before.
    void JoinForkHolds(bool heldFirst);
    void LeaveForkHolds();

    // On the forking thread, before the fork: waits until the state can be held, then holds it.
    virtual void HoldForFork() = 0;
    // On the forking thread after the fork, in the parent and in the child (where no other thread is).
    virtual void ReleaseAfterFork() = 0;

private:
    static void Prepare();
    static void Release();

    CForkHeld* m_pPrevious;
    CForkHeld* m_pNext;
    bool m_bJoined;
};

}  // namespace dravo_vbn
