// An application that guards a mutex of its own across fork with pthread_atfork, then opens the library,
// and forks while another thread calls a password helper holding that mutex: the fork waits for the mutex,
// the helper must never wait for the fork.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/ChildProcess.h"

namespace {

typedef bool (*TEncodeSha256)(const char*, const char*, char*, int);

pthread_mutex_t g_ApplicationLock = PTHREAD_MUTEX_INITIALIZER;

void LockApplication() {
    pthread_mutex_lock(&g_ApplicationLock);
}

void UnlockApplication() {
    pthread_mutex_unlock(&g_ApplicationLock);
}

// The application's process: its fork handlers come before the library's load, so the library's run
// before them at each fork. The thread makes callsPerLock helper calls each time it holds the lock. 0 once
// every fork returned, each within maxForkMs when that is not negative, else why not.
int ForkWhileAThreadHashesUnderTheGuardedLock(int forks, int progress, int callsPerLock = 1,
                                              int maxForkMs = -1) {
    pthread_atfork(LockApplication, UnlockApplication, UnlockApplication);
    void* library = dlopen(KESTO_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    const TEncodeSha256 encode =
        library != nullptr ? reinterpret_cast<TEncodeSha256>(dlsym(library, "encodeSha256")) : nullptr;
    if (encode == nullptr) {
        return 100;
    }
    std::atomic<bool> stop(false);
    std::atomic<int> wrong(0);
    std::thread hashing([&] {
        char out[128];
        while (!stop) {
            LockApplication();
            for (int call = 0; call < callsPerLock; call++) {
                wrong += encode("user", "password", out, sizeof out) ? 0 : 1;
            }
            UnlockApplication();
            // Room for a fork waiting for the lock, which the thread would otherwise take again at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int failed = 0;
    long long slowestMs = 0;
    for (int fork = 0; fork < forks; fork++) {
        const auto before = std::chrono::steady_clock::now();
        failed += dravo_vbn::test::ForkChildrenThatEndAtOnce(1, progress);
        slowestMs = std::max<long long>(slowestMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - before)
                                                       .count());
    }
    stop = true;
    hashing.join();
    if (maxForkMs >= 0 && slowestMs >= maxForkMs) {
        fprintf(stderr, "the slowest fork took %lld ms\n", slowestMs);
        return 103;
    }
    return failed != 0 ? 101 : wrong != 0 ? 102 : 0;
}

// A fork that never returns is caught by a bound on each fork rather than on all of them: a loaded machine
// makes the forks slower, never failed; each waits at most for the work under way beside it.
TEST(ForkBesideLockTest, ForksReturnWhileAThreadCallsAPasswordHelperUnderTheApplicationsForkGuardedLock) {
    EXPECT_EQ("exit 0", dravo_vbn::test::ForkAndAwaitWhileItGetsOn([](int progress) {
                  return ForkWhileAThreadHashesUnderTheGuardedLock(300, progress);
              }));
}

// The thread makes a hundred calls under the lock each time: only the first of them waits a moment at the
// gate of a fork that waits for the lock, the later ones of the same fork go in at once, so a fork is held
// up by that moment and the calls (tens of milliseconds), not by a moment for each call (two seconds).
TEST(ForkBesideLockTest, LaterHelperCallsUnderTheLockGoInAtOnceSoTheForkIsNotHeldUpByEach) {
    EXPECT_EQ("exit 0", dravo_vbn::test::ForkAndAwaitWhileItGetsOn([](int progress) {
                  return ForkWhileAThreadHashesUnderTheGuardedLock(20, progress, 100, 1000);
              }));
}

}  // namespace
