#include "platform/OwningProcess.h"

#include "platform/ForkHeld.h"
#include "platform/NeverDestroyed.h"

namespace dravo_vbn {

std::atomic<unsigned> COwningProcess::s_ForkGeneration(0);

// Holds nothing, so its place in the list does not matter: it only counts, in each child, the fork that
// made it.
class CForkCounter final : public CForkHeld {
public:
    CForkCounter() { JoinForkHolds(FORK_HELD_FIRST); }
    ~CForkCounter() override { LeaveForkHolds(); }

private:
    void HoldForFork() override {}
    void ReleaseAfterFork() override {}
    void ReleaseInChild() override {
        COwningProcess::s_ForkGeneration.fetch_add(1, std::memory_order_relaxed);
    }
};

unsigned COwningProcess::CurrentGeneration() {
    static CNeverDestroyed<CForkCounter> counter;
    return s_ForkGeneration.load(std::memory_order_relaxed);
}

COwningProcess::COwningProcess() : m_Generation(CurrentGeneration()) {}

}  // namespace dravo_vbn
