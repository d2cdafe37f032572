#include "platform/OwningProcess.h"

#include <atomic>

#include "platform/ForkHeld.h"
#include "platform/NeverDestroyed.h"

namespace dravo_vbn {

// One more in each forked child, set on the forking thread before the child runs anything else.
static std::atomic<unsigned> g_ForkGeneration(0);

namespace {

// Holds nothing, so its place in the list does not matter: it only counts, in each child, the fork that
// made it.
class CForkCounter final : public CForkHeld {
public:
    CForkCounter() { JoinForkHolds(FORK_HELD_FIRST); }
    ~CForkCounter() override { LeaveForkHolds(); }

private:
    void HoldForFork() override {}
    void ReleaseAfterFork() override {}
    void ReleaseInChild() override { g_ForkGeneration.fetch_add(1, std::memory_order_relaxed); }
};

}  // namespace

static unsigned CurrentGeneration() {
    static CNeverDestroyed<CForkCounter> counter;
    return g_ForkGeneration.load(std::memory_order_relaxed);
}

COwningProcess::COwningProcess() : m_Generation(CurrentGeneration()) {}

bool COwningProcess::IsCurrent() const {
    return g_ForkGeneration.load(std::memory_order_relaxed) == m_Generation;
}

}  // namespace dravo_vbn
