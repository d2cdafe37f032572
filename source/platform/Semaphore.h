// Counting semaphore with a maximum count; a sender waits on one for its event's result.
#pragma once

#include <pthread.h>

namespace dravo_vbn {

class CSemaphore {
public:
    CSemaphore();
    ~CSemaphore();
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    // Sets the count; the maximum is fixed at 1000.
    bool Create(int initialCount);
    // Waits without a time limit until the count is above zero, then takes one.
    bool Lock();
    // Gives one count back; false when the count is already at its maximum.
    bool UnLock();
    void Close();

    static const int kMaximumCount = 1000;

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    int m_count;
    bool m_created;
};

}  // namespace dravo_vbn
