// The library's threads that nothing waits for any more, where they are, and the one check where such a
// thread ends.
#pragma once

#include <atomic>

namespace dravo_vbn {

// Where a thread of the library is, for an exit that may go on without it only while it is out of the
// library's own code: in a call into the application, or in a call to the system that may not answer (a
// name look-up). A thread inside the library's code is waited for, since it may be inside the TLS library
// that the application's clean-up takes down after the exit's wait.
enum EThreadWhere : int {
    THREAD_INSIDE = 0,
    THREAD_OUTSIDE = 1,
    // Came back once abandoned, and stays where it came back for good.
    THREAD_HELD = 2,
};

enum EThreadAbandoned : int {
    THREAD_NOT_ABANDONED = 0,
    // An exit went on without it.
    THREAD_GIVEN_UP = 1,
    // The child's copy of the thread that forked inside a callback.
    THREAD_FORKED_COPY = 2,
};

// One per thread of the library, outliving the thread; the two words share a line of the cache, which the
// thread alone writes as long as it is not abandoned.
struct TThreadWhere {
    std::atomic<int> where{THREAD_INSIDE};
    std::atomic<int> abandoned{THREAD_NOT_ABANDONED};
};

// Never null: a thread not of the library writes into one shared record, which nothing reads.
extern __thread TThreadWhere* t_pThreadWhere __attribute__((tls_model("initial-exec")));

// Two kinds of abandoned thread: in a child made by fork on a thread of the library, the child's copy of
// that thread, whose way back leads into the parent's connections and locks; and a thread of a loop that
// exit gave up waiting for. Each stops where it comes back, touching nothing more (no unwinding, no
// handler): the parent's object, or the state that exit goes on to take down, is no longer its to touch.
// The copy ends; the other is held until the process ends under it.
class CAbandonedThread {
public:
    // On a thread of the library, once, before it first goes out: where is read by the exit.
    static void MarkLibraryThread(TThreadWhere* where);

    // Around every call into the application and every call to the system that may not answer; nothing
    // between them may touch the library's state. Plain stores and a load, no locked instruction: the exit
    // pays for the order instead, with a barrier on every thread (SeeAbandoned).
    static void GoOut() { t_pThreadWhere->where.store(THREAD_OUTSIDE, std::memory_order_release); }
    // The calling thread stops here when it is abandoned; a child left with no thread then ends with status
    // 0. Read without `this`, so a caller that needs nothing after the call keeps no register for it.
    static void ComeBack() {
        TThreadWhere* self = t_pThreadWhere;
        self->where.store(THREAD_INSIDE, std::memory_order_relaxed);
        // The store and the load stay in this order for the compiler; the processor's order is the exit's
        // barrier's business.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect(self->abandoned.load(std::memory_order_relaxed), 0)) {
            EndIfCallingThreadAbandoned();
        }
    }

    // For the exit: the thread of where is held where it comes back, once SeeAbandoned has returned true.
    static void GiveUp(TThreadWhere& where) { where.abandoned.store(THREAD_GIVEN_UP); }
    // After GiveUp of each: makes every thread pass a memory barrier (membarrier), so that each thread given
    // up that is out then is held when it comes back and IsOut tells which may be left to the process's end.
    // False when the system has no such barrier: then no word can be trusted.
    static bool SeeAbandoned();
    static bool IsOut(const TThreadWhere& where) {
        return where.where.load(std::memory_order_acquire) != THREAD_INSIDE;
    }

    // endWhenIdle ends a thread of the library's side work (a writer's) once it has nothing left to do,
    // in a child whose copy of the forking thread ended with no object of the child's own left, so that the
    // child ends; the writer makes the thread again when it needs one. Only a few can be added; one more is
    // said in a line and not added.
    static void AddSideThread(void (*endWhenIdle)());

private:
    friend class CForkCounter;

    static void EndIfCallingThreadAbandoned();
    // On the forking thread, the only one of the child.
    static void ForkedHere();
};

}  // namespace dravo_vbn
