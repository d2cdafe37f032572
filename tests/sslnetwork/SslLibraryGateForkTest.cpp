// Forks that meet the TLS library's gate from its inside: a thread that forks while it holds a pass itself,
// a pass that goes in beside a fork, and the children they leave.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/BoundedWait.h"
#include "platform/ForkHeld.h"
#include "sslnetwork/SslContextReference.h"
#include "sslnetwork/SslLibraryGate.h"
#include "support/ChildProcess.h"

namespace {

using dravo_vbn::CBoundedWait;
using dravo_vbn::CSslLibraryGate;
using dravo_vbn::test::AwaitEnd;

const int kHangMs = 30000;

// In the child, after the pass it was forked in has ended: 0 when the gate lets its thread in and a fork of
// its own returns.
int CheckTheChildsGate() {
    bool entered;
    {
        CSslLibraryGate::CPass pass;
        entered = static_cast<bool>(pass);
    }
    const pid_t grandchild = fork();
    if (grandchild == 0) {
        _exit(0);
    }
    return grandchild > 0 && AwaitEnd(grandchild, 30000) == "exit 0" ? (entered ? 0 : 3) : 4;
}

// 0 when a fork made inside a pass returns in the parent and the child's gate works once that pass ends.
int ForkInsideAPass() {
    CSslLibraryGate::Instance();
    pid_t child;
    {
        CSslLibraryGate::CPass pass;
        child = fork();
    }
    if (child == 0) {
        _exit(CheckTheChildsGate());
    }
    return child > 0 ? (AwaitEnd(child, 60000) == "exit 0" ? 0 : 5) : 6;
}

// The bounds catch a fork that waits for its own thread's pass.
TEST(SslLibraryGateForkTest, AThreadThatForksInsideAPassIsNotWaitedForAndItsChildStartsWithTheGateEmpty) {
    const pid_t process = fork();
    if (process == 0) {
        _exit(ForkInsideAPass());
    }
    ASSERT_GT(process, 0);
    EXPECT_EQ("exit 0", AwaitEnd(process, 60000));
}

// A thread that comes to the gate with a pass that goes beside forks once a fork holds it, and stays inside
// until the fork has returned.
class CBesideArrival final : public dravo_vbn::CForkHeld {
public:
    CBesideArrival() : m_Thread([this] { Run(); }) { JoinForkHolds(FORK_HELD_LAST); }
    ~CBesideArrival() override {
        LeaveForkHolds();
        m_bForkReturned = true;
        m_Thread.join();
    }
    CBesideArrival(const CBesideArrival&) = delete;
    CBesideArrival& operator=(const CBesideArrival&) = delete;

    void ForkReturned() { m_bForkReturned = true; }
    bool WentIn() const { return m_bInside; }

private:
    // After the gate's hold: the thread comes to a gate the fork holds.
    void HoldForFork() override {
        m_bForkHolds = true;
        CBoundedWait(kHangMs).Until([&] { return m_bInside.load(); });
    }
    void ReleaseAfterFork() override {}

    void Run() {
        CBoundedWait(kHangMs).Until([&] { return m_bForkHolds || m_bForkReturned; });
        if (m_bForkReturned) {
            return;
        }
        CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK);
        m_bInside = static_cast<bool>(pass);
        CBoundedWait(kHangMs).Until([&] { return m_bForkReturned.load(); });
    }

    std::atomic<bool> m_bForkHolds{false};
    std::atomic<bool> m_bInside{false};
    std::atomic<bool> m_bForkReturned{false};
    std::thread m_Thread;
};

// The pass beside the fork may have held a lock of the TLS library at the fork: the child, which does not
// have that thread, refuses at the gate rather than wait for the lock for good. The parent goes on.
TEST(SslLibraryGateForkTest, AChildForkedWhileAPassBesideTheForkWasInsideKeepsTheGateClosed) {
    CSslLibraryGate::Instance();
    pid_t child;
    {
        CBesideArrival arrival;
        child = fork();
        if (child == 0) {
            CSslLibraryGate::CPass pass;
            _exit(pass ? 3 : 0);
        }
        arrival.ForkReturned();
        EXPECT_TRUE(arrival.WentIn());
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ("exit 0", AwaitEnd(child, kHangMs));
    CSslLibraryGate::CPass pass;
    EXPECT_TRUE(static_cast<bool>(pass));
}

// A lock a fork takes after the gate, as a writer of the library's or a fork handler of the application's
// registered before the library was loaded does.
class CLockTakenAtFork final : public dravo_vbn::CForkHeld {
public:
    CLockTakenAtFork() { JoinForkHolds(FORK_HELD_LAST); }
    ~CLockTakenAtFork() override { LeaveForkHolds(); }
    CLockTakenAtFork(const CLockTakenAtFork&) = delete;
    CLockTakenAtFork& operator=(const CLockTakenAtFork&) = delete;

    std::mutex lock;
    std::atomic<bool> forkWaits{false};

private:
    void HoldForFork() override {
        forkWaits = true;
        lock.lock();
    }
    void ReleaseAfterFork() override { lock.unlock(); }
};

// The last reference to a context goes where its client goes, perhaps under a lock that a fork takes after
// the gate: it goes in beside the fork, which then takes the lock, instead of waiting for the fork.
TEST(SslLibraryGateForkTest, TheLastReferenceToAContextGoesUnderALockThatTheForkWaitsFor) {
    CSslLibraryGate::Instance();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(nullptr, context);
    dravo_vbn::CSslContextReference* reference = new dravo_vbn::CSslContextReference(context);
    SSL_CTX_free(context);
    CLockTakenAtFork taken;
    std::atomic<bool> locked(false);
    std::atomic<bool> forkReturned(false);
    std::thread releasing([&] {
        taken.lock.lock();
        locked = true;
        CBoundedWait(kHangMs).Until([&] { return taken.forkWaits.load(); });
        delete reference;
        taken.lock.unlock();
        // Still there when the child is made, which then has no ended thread left unjoined.
        CBoundedWait(kHangMs).Until([&] { return forkReturned.load(); });
    });
    CBoundedWait(kHangMs).Until([&] { return locked.load(); });
    const auto before = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    const auto forkMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
            .count();
    forkReturned = true;
    releasing.join();
    ASSERT_GT(child, 0);
    EXPECT_EQ("exit 0", AwaitEnd(child, kHangMs));
    // A moment at the gate, not the bound of a wait for the fork; the rest is room for a loaded machine.
    EXPECT_LT(forkMs, 5000);
}

}  // namespace
