/*
 * Keeps a count under a mutex, with a condition variable for threads that find it at zero. Create
 * has to come first: until then, and again after Close, Lock and UnLock return false. Each
 * successful UnLock adds one and wakes a waiter, which takes it.
 */
#include "platform/Semaphore.h"

namespace dravo_vbn {

CSemaphore::CSemaphore() : m_count(0), m_created(false) {
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
}

CSemaphore::~CSemaphore() {
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

bool CSemaphore::Create(int initialCount) {
    // A count outside 0 to 1000 is refused and changes nothing.
    if (initialCount < 0 || initialCount > kMaximumCount) {
        return false;
    }
    pthread_mutex_lock(&m_mutex);
    m_count = initialCount;
    m_created = true;
    pthread_mutex_unlock(&m_mutex);
    return true;
}

bool CSemaphore::Lock() {
    pthread_mutex_lock(&m_mutex);
    if (!m_created) {
        pthread_mutex_unlock(&m_mutex);
        return false;
    }
    // Checked again after each wake: wakes can be spurious, or another thread may have taken the
    // count first.
    while (m_count == 0) {
        pthread_cond_wait(&m_cond, &m_mutex);
    }
    --m_count;
    pthread_mutex_unlock(&m_mutex);
    return true;
}

bool CSemaphore::UnLock() {
    pthread_mutex_lock(&m_mutex);
    // At 1000 the count stays as it is and the caller gets false.
    bool released = m_created && m_count < kMaximumCount;
    if (released) {
        ++m_count;
        pthread_cond_signal(&m_cond);
    }
    pthread_mutex_unlock(&m_mutex);
    return released;
}

void CSemaphore::Close() {
    pthread_mutex_lock(&m_mutex);
    m_created = false;
    pthread_mutex_unlock(&m_mutex);
}

}  // namespace dravo_vbn
