#include "platform/OwningProcess.h"

#include "platform/ForkHeld.h"
#include "platform/NeverDestroyed.h"
#include "platform/ThreadOps.h"

namespace dravo_vbn {

std::atomic<unsigned> COwningProcess::s_ForkGeneration(0);
bool COwningProcess::s_bForkedOnLibraryThread = false;

static thread_local bool t_bLibraryThread = false;
// The thread that called fork, in the child, where that was a thread of the library.
static thread_local bool t_bForkedCopy = false;

// Holds nothing, so its place in the list does not matter: it only counts, in each child, the fork that
// made it.
class CForkCounter final : public CForkHeld {
public:
    CForkCounter() { JoinForkHolds(FORK_HELD_FIRST); }
    ~CForkCounter() override { LeaveForkHolds(); }

private:
    void HoldForFork() override {}
    void ReleaseAfterFork() override {}
    // On the forking thread, the only one of the child.
    void ReleaseInChild() override {
        COwningProcess::s_ForkGeneration.fetch_add(1, std::memory_order_relaxed);
        t_bForkedCopy = t_bLibraryThread;
        COwningProcess::s_bForkedOnLibraryThread = t_bLibraryThread;
    }
};

unsigned COwningProcess::CurrentGeneration() {
    static CNeverDestroyed<CForkCounter> counter;
    return s_ForkGeneration.load(std::memory_order_relaxed);
}

void COwningProcess::MarkLibraryThread() {
    t_bLibraryThread = true;
}

// Threads the child made itself (its own objects') go on.
void COwningProcess::EndForkedCopy() {
    if (t_bForkedCopy) {
        EndCallingThreadBare();
    }
}

COwningProcess::COwningProcess() : m_Generation(CurrentGeneration()) {}

}  // namespace dravo_vbn
