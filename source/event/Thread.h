// One operating-system thread whose body a derived class supplies.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "event/Mutex.h"
#include "platform/AbandonedThread.h"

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
    // No thread of the object runs: none was started, or the last one has ended (it may still be on its
    // way out of the system's thread code). Waits for nothing, a Join under way included.
    bool HasEnded() const { return m_finished.load(); }
    // Nobody will join the thread (an exit went on without it): it lets the system reclaim it as it ends.
    // Join must not be called afterwards.
    void DetachAtItsEnd() { m_bDetachAtEnd.store(true); }
    bool IsCurrentThread() const;
    void SetName(const char* name);
    void SetCpuBind(int cpu, bool optionA, bool optionB);

    uint32_t GetThreadId() const { return m_threadId.load(); }
    // Where the thread is (platform/AbandonedThread.h): inside the library's code, out of it, or held.
    TThreadWhere& GetWhere() { return m_where; }
    const char* GetName() const { return m_name; }

private:
    static void* StartInThread(void* self);

    pthread_t m_handle;
    bool m_hasHandle;
    std::atomic<bool> m_finished;
    std::atomic<bool> m_bDetachAtEnd;
    std::atomic<uint32_t> m_threadId;
    TThreadWhere m_where;
    CMutex m_handleLock;
    bool m_bindRequested;
    bool m_bindOptionA;
    int m_bindCpu;
    bool m_bindOptionB;
    char m_name[512];
};

}  // namespace dravo_vbn
