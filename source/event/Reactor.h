// A dispatcher that also watches the sockets of its registered handlers.
#pragma once

#include <atomic>
#include <list>
#include <vector>

#include "event/EventDispatcher.h"

namespace dravo_vbn {

// Something that can tell the reactor it has work, so the next wait does not block.
class CIdleCheck {
public:
    virtual ~CIdleCheck() {}
    virtual bool HasWork() = 0;
};

class CReactor : public CEventDispatcher {
public:
    CReactor();

    // Both from any thread, under the handler lock.
    virtual void RegisterIO(CEventHandler* handler);
    virtual void RemoveIO(CEventHandler* handler);
    virtual void SetNotify(bool notify) { m_bNotify = notify; }
    virtual bool GetNotify() { return m_bNotify; }
    virtual void RegisterIdleCheck(CIdleCheck* check);
    // The handler's timers, IO entry and queued events, all in one hold of the handler lock.
    void RemoveHandler(CEventHandler* handler);
    virtual bool HasPendingWork();

protected:
    // Removal nulls entries; they are swept at the start of the next wait so handlers may remove
    // themselves or others while the list is walked. Called with the handler lock held.
    void SweepRemoved();

    std::list<CEventHandler*> m_ioList;
    bool m_bListDirty;
    std::atomic<bool> m_bNotify;  // set by the wake-up pipe from other threads
    std::vector<CIdleCheck*> m_idleChecks;
};

}  // namespace dravo_vbn
