// Keeps the calling thread's writes from raising SIGPIPE while the guard lives, leaving the process's
// signal dispositions as the application set them: SIGPIPE is blocked on this thread only, and one the
// writes raised meanwhile is taken off again before the thread's mask is restored. A SIGPIPE that was
// pending before is left for its owner.
#pragma once

#include <signal.h>

namespace dravo_vbn {

class CPipeSignalGuard {
public:
    CPipeSignalGuard();
    ~CPipeSignalGuard();
    CPipeSignalGuard(const CPipeSignalGuard&) = delete;
    CPipeSignalGuard& operator=(const CPipeSignalGuard&) = delete;

private:
    sigset_t m_PreviousMask;
    bool m_bWasPending;
};

}  // namespace dravo_vbn
