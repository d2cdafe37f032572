#include "platform/OwningProcess.h"

#include <pthread.h>

#include <atomic>

namespace dravo_vbn {

// One more in each forked child, set on the forking thread before the child runs anything else.
static std::atomic<unsigned> g_ForkGeneration(0);

static void CountFork() {
    g_ForkGeneration.fetch_add(1, std::memory_order_relaxed);
}

static unsigned CurrentGeneration() {
    static const int registered = pthread_atfork(nullptr, nullptr, CountFork);
    (void)registered;
    return g_ForkGeneration.load(std::memory_order_relaxed);
}

COwningProcess::COwningProcess() : m_Generation(CurrentGeneration()) {}

bool COwningProcess::IsCurrent() const {
    return g_ForkGeneration.load(std::memory_order_relaxed) == m_Generation;
}

}  // namespace dravo_vbn
