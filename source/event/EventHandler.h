// Base of everything a reactor drives: socket readiness, timers and queued events.
#pragma once

#include "platform/Types.h"

namespace dravo_vbn {

class CReactor;

class CEventHandler {
public:
    explicit CEventHandler(CReactor* reactor);
    // Detaches, so the handler is never called again.
    virtual ~CEventHandler();
    CEventHandler(const CEventHandler&) = delete;
    CEventHandler& operator=(const CEventHandler&) = delete;

    virtual int HandleInput() { return 0; }
    virtual int HandleOutput() { return 0; }
    virtual void OnTimer(int /*timerId*/) {}
    virtual int HandleEvent(int /*eventId*/, DWORD /*dwParam*/, void* /*pParam*/) { return 0; }
    // 0 = none, positive = watch that socket, negative = call in every cycle in which some socket was ready.
    virtual void GetIds(int* /*readId*/, int* /*writeId*/) {}

    bool PostEvent(int eventId, DWORD dwParam, void* pParam);
    int SendEvent(int eventId, DWORD dwParam, void* pParam);
    void SetTimer(int timerId, int intervalMs);
    void KillTimer(int timerId);
    // From any thread: removes the handler's timers, IO registration and queued events, and returns once
    // no call of the reactor is in it. A handler destroyed on another thread while its reactor runs calls
    // this first in its own destructor, before its members go.
    void Detach();

    CReactor* GetReactor() const { return m_pReactor; }

protected:
    CReactor* m_pReactor;
};

}  // namespace dravo_vbn
