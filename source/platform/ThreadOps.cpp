#include "platform/ThreadOps.h"

#include <fcntl.h>
#include <linux/membarrier.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dravo_vbn {

// What a fault of the thread's own raises; every other signal is sent to the process, for the application.
static const int kSynchronousSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};

bool StartNativeThread(pthread_t* handle, ThreadEntry entry, void* argument) {
    // A new thread takes its creator's mask: blocked around the start, the asynchronous signals are blocked
    // in the library's thread from its first instruction, and the application's threads alone take them.
    sigset_t asynchronous;
    sigfillset(&asynchronous);
    for (int signal : kSynchronousSignals) {
        sigdelset(&asynchronous, signal);
    }
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &asynchronous, &previous);
    const int error = pthread_create(handle, nullptr, entry, argument);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

void UnblockSynchronousSignals() {
    sigset_t synchronous;
    sigemptyset(&synchronous);
    for (int signal : kSynchronousSignals) {
        sigaddset(&synchronous, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &synchronous, nullptr);
}

void JoinNativeThread(pthread_t handle) {
    pthread_join(handle, nullptr);
}

void DetachNativeThread(pthread_t handle) {
    pthread_detach(handle);
}

void EndCallingThreadBare() {
    for (;;) {
        syscall(SYS_exit, 0);
    }
}

void HoldCallingThreadForGood() {
    for (;;) {
        pause();
    }
}

static bool Membarrier(int command) {
    return syscall(SYS_membarrier, command, 0, 0) == 0;
}

// The expedited form interrupts only the processors that run a thread of this process, at once; it needs
// the process registered, which a child made by fork may not be. The global one waits for every processor
// of the machine to pass a scheduling point, which takes longer but needs nothing.
bool BarrierOnEveryThread() {
    if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED)) {
        return true;
    }
    if (Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) &&
        Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED)) {
        return true;
    }
    return Membarrier(MEMBARRIER_CMD_GLOBAL);
}

// A plain open, not the library's descriptor helpers: the caller may be waiting for a fork that holds their
// gate. With the three standard streams open, the descriptor cannot take their numbers.
bool ThreadSleepsOrUnknown(uint32_t thread) {
    for (int stream = 0; stream <= 2; stream++) {
        if (fcntl(stream, F_GETFD) < 0) {
            return true;
        }
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%u/stat", static_cast<unsigned>(thread));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    char text[512];
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) {
        return true;
    }
    text[length] = '\0';
    return StatSaysSleepsOrUnknown(text);
}

// The state follows the name, which is in parentheses and may hold any character, a parenthesis too. A
// thread in disk sleep (D) is at work in the kernel on its own behalf, never waiting for another thread.
bool StatSaysSleepsOrUnknown(const char* stat) {
    const char* end = strrchr(stat, ')');
    if (end == nullptr || end[1] != ' ') {
        return true;
    }
    const char state = end[2];
    return state != 'R' && state != 'D';
}

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

void NameCurrentThread(const char* name) {
    char shortName[16];
    std::strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

}  // namespace dravo_vbn
