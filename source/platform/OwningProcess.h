// The process an object was made in, so that a child made by fork can tell that its copy is not its own.
#pragma once

#include <atomic>

namespace dravo_vbn {

// A forked child gets a copy of the object's memory and descriptors but none of its threads, and locks the
// parent's threads held at the fork stay held in the copy: the child must leave the object alone.
class COwningProcess {
public:
    COwningProcess();
    ~COwningProcess();
    COwningProcess(const COwningProcess&) = delete;
    COwningProcess& operator=(const COwningProcess&) = delete;

    // False in a child forked from the process that made the object, and in that child's children. Reads
    // one word: no system call, no lock; inline, so that a check after every callback costs a load.
    bool IsCurrent() const { return s_ForkGeneration.load(std::memory_order_relaxed) == m_Generation; }

    // No object made in this process lives (a forked child's copies of its parent's do not count).
    static bool NoneMadeHere();

private:
    friend class CForkCounter;

    static unsigned CurrentGeneration();

    // One more in each forked child, set on the forking thread before the child runs anything else.
    static std::atomic<unsigned> s_ForkGeneration;
    // The objects made in this process that live; none in a child as it starts.
    static std::atomic<int> s_nMadeHere;

    // How many forks lie between the process that loaded the library and the one that made the object.
    const unsigned m_Generation;
};

}  // namespace dravo_vbn
