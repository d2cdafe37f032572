// Stops the event loops of running objects when the process exits, before the application's statics are
// destroyed under their callbacks.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/ForkHeld.h"
#include "platform/NeverDestroyed.h"

namespace dravo_vbn {

class CEventDispatcher;

// Exit runs its handlers in the reverse order of their registration, the destructors of statics among them:
// the handler, registered when the process's first loop starts, runs before the destructor of every static
// made until then. It stops every loop that joined (none of their callbacks begins from then on) and waits
// for the one each is in the middle of and for its thread to end, but not for the exiting thread's own.
// After four seconds a loop whose thread is out of the library (a callback that waits for the exiting
// thread, a name look-up that does not answer) is said in a line and given up: no callback of it begins,
// and its thread is held where it comes back. A thread inside the library's own code is waited for longer,
// up to a bound that only a hang reaches. That bound counts from the exit's start, which an earlier exit
// handler's wait (the TLS library's clean-up's) may have begun; the four seconds from this stop's own. A
// child made by fork starts with none joined: the parent's loops are not its own.
class CExitStop final : public CForkHeld {
public:
    static CExitStop& Instance();

    // Before dispatcher's thread starts; name says which object it serves, in the line of an exit that
    // gives it up. The first loop of the process registers the exit's handler; later ones add nothing to
    // the process's exit-handler list. A loop that starts while the process already exits is stopped at
    // once.
    void Join(CEventDispatcher* dispatcher, const std::string& name);
    // Before the owner stops dispatcher for good: from then on an exit leaves it to the owner. Waits while
    // the exit is stopping it. False when the exit gave it up: its thread may still be out in a call, and
    // the owner must leave the loop and everything its thread uses alone.
    bool Leave(CEventDispatcher* dispatcher);
    // The exit handler, registered a few times in a row, so that threads that call exit while the first
    // runs it meet the other entries and wait there, instead of walking the rest of the exit-handler list
    // beside the first (the C library does not keep two exits apart). The other exit handlers of the
    // library run it first, too: whichever entry the exiting thread meets first, the loops are stopped
    // before it goes on. Once per process; later calls return at once.
    static void StopAllForExit();

private:
    friend class CNeverDestroyed<CExitStop>;

    struct TJoined {
        CEventDispatcher* dispatcher;
        std::string name;
        // Stopped by the exit, or being stopped (then Leave waits), or given up by it.
        bool stopped;
        bool stopping;
        bool givenUp;
    };

    CExitStop();
    // Under m_Lock: every joined loop not stopped yet is told to stop; none waits.
    void StopEveryLoop();
    // Under m_Lock: joins the threads that ended (the lock let go meanwhile); true when none is left to
    // wait for. With outIsEnough, a thread out of the library's code is not waited for.
    bool JoinEnded(std::unique_lock<std::mutex>& guard, bool outIsEnough);
    void GiveUpTheRest();
    void HoldForFork() override;
    void ReleaseAfterFork() override;
    void ReleaseInChild() override;

    // Held only to change the list, never while a thread is joined. Leave looks again and again rather than
    // wait on a condition: a child inherits no waiter from the parent that way.
    std::mutex m_Lock;
    std::vector<TJoined> m_Joined;
    bool m_bExiting;
    bool m_bHandlerRegistered;
};

}  // namespace dravo_vbn
