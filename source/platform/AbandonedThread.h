// The library's threads that nothing waits for any more, and the one check where such a thread ends.
#pragma once

#include <atomic>

namespace dravo_vbn {

// Two kinds: in a child made by fork on a thread of the library, the child's copy of that thread, whose way
// back leads into the parent's connections and locks; and, once exit gave up waiting for a loop, every
// thread of the library still out in the application's code. Each stops where it comes back from the
// application, touching nothing more (no unwinding, no handler): the parent's object, or the state that
// exit goes on to take down, is no longer its to touch. The copy ends; the other is held until the
// process ends under it. (A loop given up while in a call to the system, a
// name look-up, only finds its callbacks withheld when it comes back, and ends as a stopped loop does.)
class CAbandonedThread {
public:
    // On a thread of the library, once, before it first calls into the application.
    static void MarkLibraryThread();

    // After each call into the application: the calling thread stops here when it is abandoned; a child
    // left with no thread then ends with status 0. Elsewhere it reads one word, without `this`, so a caller
    // that needs nothing after the call keeps no register for it.
    static void EndHereIfAbandoned() {
        if (__builtin_expect(s_bAny.load(std::memory_order_relaxed), 0)) {
            EndIfCallingThreadAbandoned();
        }
    }

    // Exit went on without waiting for a loop of the library any longer.
    static void AbandonForExit();

    // endWhenIdle ends a thread of the library's side work (a writer's) once it has nothing left to do,
    // in a child whose copy of the forking thread ended with no object of the child's own left, so that the
    // child ends; the writer makes the thread again when it needs one. Only a few can be added.
    static void AddSideThread(void (*endWhenIdle)());

private:
    friend class CForkCounter;

    static void EndIfCallingThreadAbandoned();
    // On the forking thread, the only one of the child.
    static void ForkedHere();

    // A forked copy or a loop exit gave up on exists: the one word the check reads.
    static std::atomic<bool> s_bAny;
    static std::atomic<bool> s_bExitGaveUp;
};

}  // namespace dravo_vbn
