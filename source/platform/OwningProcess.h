// The process an object was made in, so that a child made by fork can tell that its copy is not its own.
#pragma once

#include <atomic>

namespace dravo_vbn {

// A forked child gets a copy of the object's memory and descriptors but none of its threads, and locks the
// parent's threads held at the fork stay held in the copy: the child must leave the object alone.
class COwningProcess {
public:
    COwningProcess();

    // False in a child forked from the process that made the object, and in that child's children. Reads
    // one word: no system call, no lock; inline, so that a check after every callback costs a load.
    bool IsCurrent() const { return s_ForkGeneration.load(std::memory_order_relaxed) == m_Generation; }

    // On a thread of the library, once, before it first calls into the application.
    static void MarkLibraryThread();
    // After each call into the application: where the application forked inside it, the child's copy of the
    // calling thread ends here, touching nothing of the parent's (no unwinding, no handler), and with it a
    // child that has no thread of its own. Elsewhere it reads one word, without `this`, so a caller that
    // needs nothing after the call keeps no register for it.
    static void EndIfForkedCopy() {
        if (__builtin_expect(s_bForkedOnLibraryThread, 0)) {
            EndForkedCopy();
        }
    }

private:
    friend class CForkCounter;

    static unsigned CurrentGeneration();
    static void EndForkedCopy();

    // One more in each forked child, set on the forking thread before the child runs anything else.
    static std::atomic<unsigned> s_ForkGeneration;
    // In a child forked on a thread of the library. Written only by the child's first thread before it can
    // start another, so a plain word: a single compare where the application's callback returns.
    static bool s_bForkedOnLibraryThread;

    // How many forks lie between the process that loaded the library and the one that made the object.
    const unsigned m_Generation;
};

}  // namespace dravo_vbn
