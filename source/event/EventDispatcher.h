// A thread that runs the event loop: wait for sockets, refresh the clock, fire timers, handle queued events.
#pragma once

#include <atomic>
#include <cstdint>

#include "event/EventQueue.h"
#include "event/Mutex.h"
#include "event/Thread.h"
#include "event/TimerHeap.h"

namespace dravo_vbn {

class CEventHandler;

class CEventDispatcher : public CThread {
public:
    CEventDispatcher();
    ~CEventDispatcher() override;

    void Run() override;
    virtual int HandleOtherEvent(int eventId, DWORD dwParam, void* pParam);
    virtual void DispatchIOs() = 0;

    bool PostEvent(CEventHandler* handler, int eventId, DWORD dwParam, void* pParam);
    int SendEvent(CEventHandler* handler, int eventId, DWORD dwParam, void* pParam);
    void SetTimer(CEventHandler* handler, int timerId, int intervalMs);
    void KillTimer(CEventHandler* handler, int timerId);
    void RemoveTimer(CEventHandler* handler, int timerId);
    void ClearHandlerEvents(CEventHandler* handler);
    void Stop(int exitCode);

    // Combined clock in milliseconds (monotonic, wrapping); read by other threads without a lock.
    uint32_t GetMilTime() const { return m_nMilTime.load(std::memory_order_relaxed); }
    uint32_t GetSecTime() const { return m_nSecTime.load(std::memory_order_relaxed); }
    bool IsRunning() const { return m_bRunning.load(); }
    bool IsStopping() const { return m_bStopping.load(); }

protected:
    void SyncTime();
    CEventQueue m_eventQueue;
    CTimerQueue* m_pTimerQueue;

private:
    int HandleBuiltinEvent(int eventId, void* pParam);
    void DrainEvents();
    int QueueSyncEvent(CEventHandler* handler, int eventId, DWORD dwParam, void* pParam);

    std::atomic<bool> m_bRunning;
    std::atomic<uint32_t> m_nSecTime;
    std::atomic<uint32_t> m_nMilTime;
    int m_nExitCode;
    std::atomic<bool> m_bStopping;
    CMutex m_lock;
};

}  // namespace dravo_vbn
