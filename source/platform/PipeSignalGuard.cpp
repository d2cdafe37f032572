/*
 * Notes whether SIGPIPE was already pending, blocks it for the guard's life, and at the end takes
 * off one that arrived since.
 */
#include "platform/PipeSignalGuard.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>

namespace dravo_vbn {

static sigset_t PipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

static bool IsPipeSignalPending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

CPipeSignalGuard::CPipeSignalGuard() : m_bWasPending(IsPipeSignalPending()) {
    const sigset_t pipe = PipeSignal();
    pthread_sigmask(SIG_BLOCK, &pipe, &m_PreviousMask);
}

CPipeSignalGuard::~CPipeSignalGuard() {
    // The caller still needs the errno of its write, which the calls below may change.
    const int error = errno;
    const sigset_t pipe = PipeSignal();
    if (!m_bWasPending && IsPipeSignalPending()) {
        // A zero timeout keeps the destructor from waiting if the signal is already gone.
        const timespec now = {0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    // Comes last: unblocking with the signal still pending would deliver it.
    pthread_sigmask(SIG_SETMASK, &m_PreviousMask, nullptr);
    errno = error;
}

}  // namespace dravo_vbn
