#include "platform/OwningProcess.h"

#include <pthread.h>

namespace dravo_vbn {

std::atomic<unsigned> COwningProcess::s_ForkGeneration(0);

void COwningProcess::CountFork() {
    s_ForkGeneration.fetch_add(1, std::memory_order_relaxed);
}

unsigned COwningProcess::CurrentGeneration() {
    static const int registered = pthread_atfork(nullptr, nullptr, CountFork);
    (void)registered;
    return s_ForkGeneration.load(std::memory_order_relaxed);
}

COwningProcess::COwningProcess() : m_Generation(CurrentGeneration()) {}

}  // namespace dravo_vbn
