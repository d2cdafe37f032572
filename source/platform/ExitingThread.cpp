#include "platform/ExitingThread.h"

#include <atomic>
#include <cstdint>

#include "platform/ThreadOps.h"

namespace dravo_vbn {

// The kernel id of the exiting thread; 0 while none is.
static std::atomic<uint32_t> g_nExitingThread(0);

void CExitingThread::Claim() {
    const uint32_t self = CurrentThreadId();
    uint32_t exiting = 0;
    if (g_nExitingThread.compare_exchange_strong(exiting, self) || exiting == self) {
        return;
    }
    // No bound on purpose: the exiting thread ends the process, this one with it.
    HoldCallingThreadForGood();
}

void CExitingThread::ForgetInChild() {
    g_nExitingThread.store(0);
}

}  // namespace dravo_vbn
