// Carries events from any thread to a dispatcher: a fixed ring of posted events and a list of sent ones.
#pragma once

#include <atomic>
#include <vector>

#include "event/Mutex.h"
#include "platform/Semaphore.h"
#include "platform/Types.h"

namespace dravo_vbn {

class CEventHandler;
struct TSyncEvent;

struct TEvent {
    CEventHandler* pEventHandler;
    int nEventID;
    DWORD dwParam;
    void* pParam;
    TSyncEvent* pSyncEvent;
};

// A sent event; lives on the sender's stack while it waits.
struct TSyncEvent {
    TEvent event;
    CSemaphore semaphore;
    int nResult;
    TSyncEvent* pNext;
};

// Parameter record of the built-in timer events, allocated by the poster and freed by the dispatcher.
struct TTimerRequest {
    CEventHandler* pEventHandler;
    int nTimerID;
    int nInterval;
};

class CEventQueue {
public:
    explicit CEventQueue(int size);

    bool AddPostEvent(CEventHandler* handler, int eventId, DWORD dwParam, void* pParam);
    bool AddSyncEvent(TSyncEvent* record);
    bool GetEvent(TEvent* out);
    bool IsEmpty() const;
    void ClearHandlerEvents(CEventHandler* handler);

private:
    std::vector<TEvent> m_ring;
    int m_size;
    // Read without the lock by IsEmpty.
    std::atomic<int> m_readIndex;
    std::atomic<int> m_writeIndex;
    std::atomic<TSyncEvent*> m_syncHead;
    TSyncEvent* m_syncTail;
    CMutex m_lock;
};

}  // namespace dravo_vbn
