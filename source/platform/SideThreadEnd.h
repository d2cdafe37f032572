// How a writer's side thread is asked to end once it has nothing left to do, in a forked child left with no
// object of its own (CAbandonedThread::AddSideThread), so that the child ends.
#pragma once

#include <mutex>

namespace dravo_vbn {

// Under the writer's lock, which guards both flags: the request stands only while the thread runs, and the
// thread is woken to see it; it ends at its next look that finds nothing to do, and the writer makes it
// again when it needs one.
template <class TLock, class TWake>
void AskSideThreadToEndWhenIdle(TLock& lock, const bool& running, bool* endWhenIdle, TWake wake) {
    std::lock_guard<TLock> guard(lock);
    *endWhenIdle = running;
    wake();
}

}  // namespace dravo_vbn
