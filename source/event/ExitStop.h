// Stops the event loops of running objects when the process exits, before the application's statics are
// destroyed under their callbacks.
#pragma once

#include <mutex>
#include <vector>

#include "platform/ForkHeld.h"
#include "platform/NeverDestroyed.h"

namespace dravo_vbn {

class CEventDispatcher;

// Exit runs its handlers in the reverse order of their registration, the destructors of statics among them:
// a handler registered when a loop starts runs before the destructor of every static made until then. It
// stops every loop that joined (none of their callbacks begins from then on) and waits for the one each is
// in the middle of and for its thread to end, but not for the exiting thread's own. A child made by fork
// starts with none joined: the parent's loops are not its own.
class CExitStop final : public CForkHeld {
public:
    static CExitStop& Instance();

    // Before dispatcher's thread starts: registers one more exit handler of the process (so each start
    // costs the process's exit-handler list one entry). A loop that starts while the process already exits
    // is stopped at once.
    void Join(CEventDispatcher* dispatcher);
    // Before the owner stops dispatcher for good: from then on an exit leaves it to the owner. Waits while
    // the exit is stopping it.
    void Leave(CEventDispatcher* dispatcher);

private:
    friend class CNeverDestroyed<CExitStop>;

    struct TJoined {
        CEventDispatcher* dispatcher;
        // Stopped by the exit, or being stopped (then Leave waits).
        bool stopped;
        bool stopping;
    };

    CExitStop();
    static void StopAllForExit();
    // Under m_Lock: the first loop the exit has not stopped yet, null when none is left.
    TJoined* NextToStop();
    void HoldForFork() override;
    void ReleaseAfterFork() override;
    void ReleaseInChild() override;

    // Held only to change the list, never while a loop is stopped. Leave looks again and again rather than
    // wait on a condition: a child inherits no waiter from the parent that way.
    std::mutex m_Lock;
    std::vector<TJoined> m_Joined;
    bool m_bExiting;
};

}  // namespace dravo_vbn
