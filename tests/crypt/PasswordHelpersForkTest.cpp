// The password helpers beside the application's own fork handlers, registered before the library was
// loaded and so run while the library holds its gate for the fork: a handler that calls a helper on the
// forking thread, and one that spins on a lock a helper's caller holds. No fork is held up for long.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "LocalEncrypt.h"
#include "platform/BoundedWait.h"
#include "platform/ForkHeld.h"
#include "sslnetwork/SslLibraryGate.h"
#include "support/ChildProcess.h"

namespace {

using dravo_vbn::CBoundedWait;

const int kHangMs = 30000;
// No fork waits for a helper for more than about a second; the rest is room for a loaded machine.
const long long kForkWithinMs = 3000;

bool HashWorks() {
    char hashed[65] = {};
    return encodeSha256("user", "password", hashed, sizeof hashed) && hashed[63] != '\0';
}

// How long a fork took in the parent, after its child ended with status 0; -1 when it did not.
long long TimedFork() {
    const auto before = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    const long long forkMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
            .count();
    return child > 0 && dravo_vbn::test::AwaitEnd(child, kHangMs) == "exit 0" ? forkMs : -1;
}

// Prepare and parent handlers of the application's that each hash once, on the forking thread.
class CHashingForkHandlers final : public dravo_vbn::CForkHeld {
public:
    CHashingForkHandlers() { JoinForkHolds(FORK_HELD_LAST); }
    ~CHashingForkHandlers() override { LeaveForkHolds(); }
    CHashingForkHandlers(const CHashingForkHandlers&) = delete;
    CHashingForkHandlers& operator=(const CHashingForkHandlers&) = delete;

    std::atomic<int> hashed{0};

private:
    void HoldForFork() override { hashed += HashWorks(); }
    void ReleaseAfterFork() override { hashed += HashWorks(); }
    void ReleaseInChild() override {}
};

TEST(PasswordHelpersForkTest, AHelperThatTheApplicationsForkHandlersCallOnTheForkingThreadGoesInAtOnce) {
    dravo_vbn::CSslLibraryGate::Instance();
    CHashingForkHandlers handlers;
    for (int fork = 0; fork < 3; fork++) {
        const long long forkMs = TimedFork();
        EXPECT_GE(forkMs, 0);
        EXPECT_LT(forkMs, kForkWithinMs);
    }
    EXPECT_EQ(6, handlers.hashed.load());
    EXPECT_TRUE(HashWorks());
}

// A prepare handler of the application's that spins on a lock, and a parent and child handler that let it
// go.
class CSpinningForkHandler final : public dravo_vbn::CForkHeld {
public:
    CSpinningForkHandler() {
        pthread_spin_init(&lock, PTHREAD_PROCESS_PRIVATE);
        JoinForkHolds(FORK_HELD_LAST);
    }
    ~CSpinningForkHandler() override {
        LeaveForkHolds();
        pthread_spin_destroy(&lock);
    }
    CSpinningForkHandler(const CSpinningForkHandler&) = delete;
    CSpinningForkHandler& operator=(const CSpinningForkHandler&) = delete;

    pthread_spinlock_t lock;
    std::atomic<bool> forkSpins{false};

private:
    void HoldForFork() override {
        forkSpins = true;
        pthread_spin_lock(&lock);
    }
    void ReleaseAfterFork() override {
        forkSpins = false;
        pthread_spin_unlock(&lock);
    }
};

// The helper's caller holds the lock while the fork spins on it, with the forking thread at work all along:
// the helper goes in beside the fork within its bound, and the fork then gets the lock.
TEST(PasswordHelpersForkTest, AHelperUnderASpinLockThatTheForkSpinsOnGoesInBesideTheFork) {
    dravo_vbn::CSslLibraryGate::Instance();
    CSpinningForkHandler handler;
    for (int fork = 0; fork < 3; fork++) {
        std::atomic<bool> locked(false);
        std::atomic<bool> hashed(false);
        std::thread caller([&] {
            pthread_spin_lock(&handler.lock);
            locked = true;
            CBoundedWait(kHangMs).Until([&] { return handler.forkSpins.load(); });
            hashed = HashWorks();
            pthread_spin_unlock(&handler.lock);
            // Alive until the fork is back in the parent: a thread that ended unjoined before the child was
            // copied is one the child's leak check under a sanitizer reports, failing the child.
            CBoundedWait(kHangMs).Until([&] { return !handler.forkSpins.load(); });
        });
        CBoundedWait(kHangMs).Until([&] { return locked.load(); });
        const long long forkMs = TimedFork();
        caller.join();
        EXPECT_GE(forkMs, 0);
        EXPECT_LT(forkMs, kForkWithinMs);
        EXPECT_TRUE(hashed.load());
    }
    EXPECT_TRUE(HashWorks());
}

}  // namespace
