// The framework's one lock type: recursive, waited on without a time limit.
#pragma once

#include <pthread.h>

namespace dravo_vbn {

class CBaseLock {
public:
    virtual ~CBaseLock() {}
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

class CMutex : public CBaseLock {
public:
    CMutex();
    ~CMutex() override;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock() override;
    void Unlock() override;

private:
    pthread_mutex_t m_mutex;
};

// Holds a lock for one scope.
class CLockGuard {
public:
    explicit CLockGuard(CBaseLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CLockGuard() { m_lock.Unlock(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CBaseLock& m_lock;
};

}  // namespace dravo_vbn
