// A wait with a deadline that looks again and again rather than sleeping on a condition variable: a child
// made by fork inherits no waiter that way, and the waiter needs no wake-up from a thread that may never
// come (one stopped by exit, or the parent's, which the child has not), and ThreadSanitizer follows it, which
// it does not do for a wait on a condition with a time limit.
#pragma once

#include <chrono>

namespace dravo_vbn {

class CBoundedWait {
public:
    // waitMs below 0: no deadline.
    explicit CBoundedWait(int waitMs);

    bool Passed() const;
    // Milliseconds to the deadline, 0 once it has passed; -1 without a deadline.
    int LeftMs() const;
    // Sleeps a little, from a tenth of a millisecond growing to two, never past the deadline; false, without
    // sleeping, once it has passed.
    bool Pause();

    // Until done() is true (true) or the deadline has passed (false, done() having been asked once more).
    template <class TDone>
    bool Until(TDone done) {
        while (!done()) {
            if (!Pause()) {
                return done();
            }
        }
        return true;
    }
    // The same, for a done() asked under lock, which is let go while the wait sleeps.
    template <class TLock, class TDone>
    bool UntilUnlocked(TLock& lock, TDone done) {
        while (!done()) {
            lock.unlock();
            const bool more = Pause();
            lock.lock();
            if (!more) {
                return done();
            }
        }
        return true;
    }

private:
    using TClock = std::chrono::steady_clock;

    const bool m_bBounded;
    const TClock::time_point m_GiveUp;
    TClock::duration m_Pause;
};

}  // namespace dravo_vbn
