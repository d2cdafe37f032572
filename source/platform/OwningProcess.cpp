#include "platform/OwningProcess.h"

#include "platform/AbandonedThread.h"
#include "platform/ForkHeld.h"
#include "platform/NeverDestroyed.h"

namespace dravo_vbn {

std::atomic<unsigned> COwningProcess::s_ForkGeneration(0);
std::atomic<int> COwningProcess::s_nMadeHere(0);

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
        COwningProcess::s_nMadeHere.store(0);
        CAbandonedThread::ForkedHere();
    }
};

unsigned COwningProcess::CurrentGeneration() {
    static CNeverDestroyed<CForkCounter> counter;
    return s_ForkGeneration.load(std::memory_order_relaxed);
}

COwningProcess::COwningProcess() : m_Generation(CurrentGeneration()) {
    s_nMadeHere.fetch_add(1);
}

// A child leaves its parent's objects alone, so it never ends one: only the process's own are counted off.
COwningProcess::~COwningProcess() {
    if (IsCurrent()) {
        s_nMadeHere.fetch_sub(1);
    }
}

bool COwningProcess::NoneMadeHere() {
    return s_nMadeHere.load() == 0;
}

}  // namespace dravo_vbn
