// The lock of a process-wide object, free in a forked child whatever the parent's threads held.
#pragma once

#include <pthread.h>

#include "platform/ForkHeld.h"

namespace dravo_vbn {

// A plain, not recursive mutex (for std::lock_guard) that every fork takes before it and releases after
// it in parent and child. Hold it only briefly, and take no other process-wide lock under it.
class CProcessLock final : public CForkHeld {
public:
    CProcessLock();
    ~CProcessLock() override;

    void lock() { pthread_mutex_lock(&m_Mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_Mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_Mutex); }

private:
    void HoldForFork() override { lock(); }
    void ReleaseAfterFork() override { unlock(); }

    pthread_mutex_t m_Mutex;
};

}  // namespace dravo_vbn
