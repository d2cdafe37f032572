// The reactor a fuzz target keeps for all its inputs, brought back after each to how it was made.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "event/SelectReactor.h"

namespace dravo_vbn {
namespace test {

// Made once: its ring of events costs more to make than most inputs take. It never runs, so the events
// an input's objects send are handled at once and those they post (timer requests, notices) only wait in
// its queue; its timers are only armed by the loop, so it has none, and its clock stays where it was
// made. An object destroyed leaves nothing of its own behind: its timers, socket entry and queued events
// are voided with it. Emptying the queue after each input therefore leaves the reactor as it was made,
// which Reset checks.
class CSharedReactor {
public:
    CReactor* Get() { return &m_Reactor; }
    // After the input's objects are destroyed.
    void Reset() {
        m_Reactor.DiscardEvents();
        if (m_Reactor.HasPendingWork()) {
            fprintf(stderr, "fuzz: the shared reactor still has work after an input\n");
            abort();
        }
    }

private:
    CSelectReactor m_Reactor;
};

inline CSharedReactor& SharedReactor() {
    static CSharedReactor reactor;
    return reactor;
}

}  // namespace test
}  // namespace dravo_vbn
