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
    // At once, from any thread: under the handler lock, which the loop holds while it fires timers.
    void RemoveTimer(CEventHandler* handler, int timerId);
    // From any thread; on return none of the handler's events is queued or being handled.
    void ClearHandlerEvents(CEventHandler* handler);
    void Stop(int exitCode);
    // From any thread, waiting for nothing: no callback begins from now on (the handlers ask IsStopping),
    // and the loop ends at the end of its cycle. For an exit, which must not wait for a loop whose thread
    // is held up.
    void StopWithoutWaiting();
    // With the loop not running: every queued event dropped unhandled, as at the dispatcher's end, so an
    // owner that keeps the dispatcher for handler after handler starts each with an empty queue.
    void DiscardEvents();

    // Combined clock in milliseconds (monotonic, wrapping); read by other threads without a lock.
    uint32_t GetMilTime() const { return m_nMilTime.load(std::memory_order_relaxed); }
    uint32_t GetSecTime() const { return m_nSecTime.load(std::memory_order_relaxed); }
    bool IsRunning() const { return m_bRunning.load(); }
    bool IsStopping() const { return m_bStopping.load(); }

protected:
    void SyncTime();
    // The handler lock: held around every call of a handler, by the loop while it walks the timer queue and
    // a reactor's IO list or handles one event, and by a sender whose event runs at once on its own thread.
    // It guards both containers, so a handler removed on another thread leaves them only between two calls.
    // Recursive, so a handler may remove itself or others from inside a call. The dispatcher lock is never
    // taken while it is held.
    CMutex m_handlerLock;
    CEventQueue m_eventQueue;
    CTimerQueue* m_pTimerQueue;

private:
    int HandleBuiltinEvent(int eventId, void* pParam);
    void DrainEvents();
    // False when the queue was empty.
    bool HandleNextEvent();
    // The event handled on the calling thread; a handler's call under the handler lock.
    int HandleAtOnce(CEventHandler* handler, int eventId, DWORD dwParam, void* pParam);
    int QueueSyncEvent(CEventHandler* handler, int eventId, DWORD dwParam, void* pParam);

    std::atomic<bool> m_bRunning;
    std::atomic<uint32_t> m_nSecTime;
    std::atomic<uint32_t> m_nMilTime;
    int m_nExitCode;
    std::atomic<bool> m_bStopping;
    // A stop asked for on the loop's own thread, carried out at the end of the cycle.
    std::atomic<bool> m_bStopPending;
    // The dispatcher lock: the start and the fall of the running flag against the queueing of sent events
    // and against events handled at once on another thread. Taken before the handler lock, never after it.
    CMutex m_lock;
};

}  // namespace dravo_vbn
