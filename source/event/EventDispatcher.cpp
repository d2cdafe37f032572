#include "event/EventDispatcher.h"

#include "event/EventHandler.h"
#include "event/EventIds.h"
#include "platform/Clock.h"
#include "platform/ThreadStop.h"

namespace dravo_vbn {

static const int kEventQueueSize = 4096;

CEventDispatcher::CEventDispatcher()
    : m_eventQueue(kEventQueueSize),
      m_pTimerQueue(nullptr),
      m_bRunning(false),
      m_nSecTime(0),
      m_nMilTime(0),
      m_nExitCode(0),
      m_bStopping(false),
      m_bStopPending(false) {
    SyncTime();
    m_pTimerQueue = new CTimerHeap(GetMilTime());
}

CEventDispatcher::~CEventDispatcher() {
    DiscardEvents();
    delete m_pTimerQueue;
}

void CEventDispatcher::DiscardEvents() {
    // Timer requests still queued own their records; nothing else left here is ours to free.
    TEvent event;
    while (m_eventQueue.GetEvent(&event)) {
        if (event.pEventHandler == nullptr &&
            (event.nEventID == EVENT_TIMER_SET || event.nEventID == EVENT_TIMER_KILL)) {
            delete static_cast<TTimerRequest*>(event.pParam);
        }
        if (event.pSyncEvent != nullptr) {
            event.pSyncEvent->semaphore.UnLock();
        }
    }
}

// Monotonic, so a step of the wall clock never fires every timer at once.
void CEventDispatcher::SyncTime() {
    uint32_t seconds;
    uint32_t ms;
    MonotonicClock(&seconds, &ms);
    m_nSecTime.store(seconds, std::memory_order_relaxed);
    m_nMilTime.store(ms, std::memory_order_relaxed);
}

void CEventDispatcher::Run() {
    // A connect or handshake that a handler makes on this thread gives up once the loop is to stop.
    BindThreadStopRequest(&m_bStopping);
    bool stoppedBeforeStart;
    {
        CLockGuard guard(m_lock);
        // A stop that came before the loop ran found nothing to stop; honour it after one cycle, so an
        // Init followed at once by Release still ends the thread.
        stoppedBeforeStart = m_bStopping.load();
        m_bRunning.store(true);
    }
    do {
        DispatchIOs();
        SyncTime();
        if (!m_bStopping.load()) {
            CLockGuard guard(m_handlerLock);
            m_pTimerQueue->Expire(GetMilTime());
        }
        DrainEvents();
        if (stoppedBeforeStart || m_bStopPending.load()) {
            CLockGuard guard(m_lock);
            m_bRunning.store(false);
        }
    } while (m_bRunning.load());
    // A sender that saw the loop running queued its event before the flag fell; it must get its answer.
    DrainEvents();
    BindThreadStopRequest(nullptr);
}

void CEventDispatcher::DrainEvents() {
    while (HandleNextEvent()) {
    }
}

bool CEventDispatcher::HandleNextEvent() {
    TEvent event;
    int result = 0;
    {
        // Held from taking the event to the end of its handler: voiding a handler's events, under the same
        // lock, then also waits for the one it may be handling. The built-in events, one of which takes the
        // dispatcher lock, run outside it.
        CLockGuard guard(m_handlerLock);
        if (!m_eventQueue.GetEvent(&event)) {
            return false;
        }
        if (event.pEventHandler != nullptr) {
            result = event.pEventHandler->HandleEvent(event.nEventID, event.dwParam, event.pParam);
        }
    }
    if (event.pEventHandler == nullptr) {
        result = HandleOtherEvent(event.nEventID, event.dwParam, event.pParam);
    }
    if (event.pSyncEvent != nullptr) {
        event.pSyncEvent->nResult = result;
        event.pSyncEvent->semaphore.UnLock();
    }
    return true;
}

int CEventDispatcher::HandleBuiltinEvent(int eventId, void* pParam) {
    if (eventId == EVENT_DISPATCHER_STOP) {
        CLockGuard guard(m_lock);
        m_bRunning.store(false);
        return 1;
    }
    TTimerRequest* request = static_cast<TTimerRequest*>(pParam);
    if (request != nullptr && request->pEventHandler != nullptr) {
        CLockGuard guard(m_handlerLock);
        if (eventId == EVENT_TIMER_SET) {
            SyncTime();
            m_pTimerQueue->RegisterTimer(request->pEventHandler, request->nTimerID, request->nInterval,
                                         GetMilTime());
        } else {
            m_pTimerQueue->RemoveTimer(request->pEventHandler, request->nTimerID);
        }
    }
    delete request;
    return 1;
}

int CEventDispatcher::HandleOtherEvent(int eventId, DWORD, void* pParam) {
    if (!IsCurrentThread()) {
        return 0;
    }
    if (eventId == EVENT_DISPATCHER_STOP || eventId == EVENT_TIMER_SET || eventId == EVENT_TIMER_KILL) {
        return HandleBuiltinEvent(eventId, pParam);
    }
    return 0;
}

bool CEventDispatcher::PostEvent(CEventHandler* handler, int eventId, DWORD dwParam, void* pParam) {
    return m_eventQueue.AddPostEvent(handler, eventId, dwParam, pParam);
}

// Called with the dispatcher lock held; releases it before waiting for the loop.
int CEventDispatcher::QueueSyncEvent(CEventHandler* handler, int eventId, DWORD dwParam, void* pParam) {
    TSyncEvent record;
    record.event.pEventHandler = handler;
    record.event.nEventID = eventId;
    record.event.dwParam = dwParam;
    record.event.pParam = pParam;
    record.event.pSyncEvent = nullptr;
    record.nResult = 0;
    record.pNext = nullptr;
    record.semaphore.Create(1);
    record.semaphore.Lock();
    m_eventQueue.AddSyncEvent(&record);
    m_lock.Unlock();
    record.semaphore.Lock();
    int result = record.nResult;
    record.semaphore.Close();
    return result;
}

int CEventDispatcher::SendEvent(CEventHandler* handler, int eventId, DWORD dwParam, void* pParam) {
    if (IsCurrentThread()) {
        return HandleAtOnce(handler, eventId, dwParam, pParam);
    }
    m_lock.Lock();
    if (m_bRunning.load()) {
        return QueueSyncEvent(handler, eventId, dwParam, pParam);
    }
    // The dispatcher lock held throughout keeps the loop from starting meanwhile.
    const int result = HandleAtOnce(handler, eventId, dwParam, pParam);
    m_lock.Unlock();
    return result;
}

int CEventDispatcher::HandleAtOnce(CEventHandler* handler, int eventId, DWORD dwParam, void* pParam) {
    if (handler == nullptr) {
        return HandleOtherEvent(eventId, dwParam, pParam);
    }
    CLockGuard guard(m_handlerLock);
    return handler->HandleEvent(eventId, dwParam, pParam);
}

void CEventDispatcher::SetTimer(CEventHandler* handler, int timerId, int intervalMs) {
    if (m_bStopping.load()) {
        return;
    }
    TTimerRequest* kill = new TTimerRequest{handler, timerId, 0};
    if (!PostEvent(nullptr, EVENT_TIMER_KILL, 0, kill)) {
        delete kill;
    }
    TTimerRequest* set = new TTimerRequest{handler, timerId, intervalMs};
    if (!PostEvent(nullptr, EVENT_TIMER_SET, 0, set)) {
        delete set;
    }
}

void CEventDispatcher::KillTimer(CEventHandler* handler, int timerId) {
    if (m_bStopping.load()) {
        return;
    }
    TTimerRequest* kill = new TTimerRequest{handler, timerId, 0};
    if (!PostEvent(nullptr, EVENT_TIMER_KILL, 0, kill)) {
        delete kill;
    }
}

void CEventDispatcher::RemoveTimer(CEventHandler* handler, int timerId) {
    CLockGuard guard(m_handlerLock);
    m_pTimerQueue->RemoveTimer(handler, timerId);
}

void CEventDispatcher::ClearHandlerEvents(CEventHandler* handler) {
    CLockGuard guard(m_handlerLock);
    m_eventQueue.ClearHandlerEvents(handler);
}

void CEventDispatcher::Stop(int exitCode) {
    m_nExitCode = exitCode;
    m_bStopping.store(true);
    // On the loop's own thread, inside a call of a handler, the flag falls at the end of this cycle: taking
    // the dispatcher lock here, under the handler lock, would invert the order the senders take them in.
    // From another thread with the loop not running there is nothing to stop.
    if (IsCurrentThread()) {
        m_bStopPending.store(true);
        return;
    }
    m_lock.Lock();
    if (!m_bRunning.load()) {
        m_lock.Unlock();
        return;
    }
    QueueSyncEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
}

// The same flags a stop on the loop's own thread sets: nothing is queued that would outlive the caller.
void CEventDispatcher::StopWithoutWaiting() {
    m_bStopping.store(true);
    m_bStopPending.store(true);
}

}  // namespace dravo_vbn
