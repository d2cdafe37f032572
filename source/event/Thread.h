// One operating-system thread whose body a derived class supplies.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "event/Mutex.h"

namespace dravo_vbn {

class CThread {
public:
    CThread();
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // True when a thread runs, already or newly started; false, with the system's reason in errno, when the
    // system refused to start one.
    virtual bool Create();
    virtual bool InitInstance() { return true; }
    virtual void ExitInstance() {}
    virtual void Run() = 0;

    // True at once when there is no thread or it had already ended; false after waiting for it. On the
    // thread itself: true, changing nothing.
    bool Join();
    bool IsCurrentThread() const;
    void SetName(const char* name);
    void SetCpuBind(int cpu, bool optionA, bool optionB);

    uint32_t GetThreadId() const { return m_threadId.load(); }
    const char* GetName() const { return m_name; }

private:
    static void* StartInThread(void* self);

    pthread_t m_handle;
    bool m_hasHandle;
    std::atomic<bool> m_finished;
    std::atomic<uint32_t> m_threadId;
    CMutex m_handleLock;
    bool m_bindRequested;
    bool m_bindOptionA;
    int m_bindCpu;
    bool m_bindOptionB;
    char m_name[512];
};

}  // namespace dravo_vbn
