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

// A pass still inside when the fork's wait ended may hold a lock of the TLS library that the child, which
// does not have its thread, would wait for for good: the child refuses at the gate, saying why.
TEST(SslLibraryGateForkTest, AChildForkedWhileAPassOutlastedTheForksWaitKeepsTheGateClosed) {
    CSslLibraryGate::Instance();
    std::atomic<bool> inside(false);
    std::atomic<bool> forkReturned(false);
    std::thread slow([&] {
        CSslLibraryGate::CPass pass;
        inside = true;
        CBoundedWait(kHangMs).Until([&] { return forkReturned.load(); });
    });
    CBoundedWait(kHangMs).Until([&] { return inside.load(); });
    const pid_t child = fork();
    if (child == 0) {
        CSslLibraryGate::CPass pass;
        _exit(pass ? 3
              : std::string(CSslLibraryGate::ClosedBecause()) ==
                      "this process was forked while another thread was inside the TLS library"
                  ? 0
                  : 4);
    }
    forkReturned = true;
    slow.join();
    ASSERT_GT(child, 0);
    EXPECT_EQ("exit 0", AwaitEnd(child, kHangMs));
    CSslLibraryGate::CPass pass;
    EXPECT_TRUE(static_cast<bool>(pass));
}

// A thread whose caller may hold a lock comes to the gate while the fork waits for a pass under way: it
// waits as well, and goes in only once the pass under way has ended, so that the child has neither.
TEST(SslLibraryGateForkTest, APassThatComesWhileTheForkWaitsForThePassesUnderWayWaitsAsWell) {
    CSslLibraryGate::Instance();
    const auto start = std::chrono::steady_clock::now();
    const auto msSinceStart = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    };
    std::atomic<bool> inside(false);
    std::atomic<bool> forkBegins(false);
    std::atomic<bool> forkReturned(false);
    std::atomic<long long> leftAtMs(-1);
    std::atomic<long long> cameInAtMs(-1);
    // Each thread stays until the fork is back in the parent: a thread that ended unjoined before the child
    // was copied is one the child's leak check under a sanitizer reports, failing the child.
    const auto awaitForkReturned = [&] { CBoundedWait(kHangMs).Until([&] { return forkReturned.load(); }); };
    std::thread underWay([&] {
        {
            CSslLibraryGate::CPass pass;
            inside = true;
            CBoundedWait(kHangMs).Until([&] { return forkBegins.load(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            leftAtMs = msSinceStart();
        }
        awaitForkReturned();
    });
    std::thread arriving([&] {
        CBoundedWait(kHangMs).Until([&] { return forkBegins.load(); });
        // Long after the fork began to wait, long before the pass under way ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        {
            CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK);
            cameInAtMs = msSinceStart();
            // Inside at the fork, were it let in beside it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        awaitForkReturned();
    });
    CBoundedWait(kHangMs).Until([&] { return inside.load(); });
    forkBegins = true;
    const pid_t child = fork();
    if (child == 0) {
        CSslLibraryGate::CPass pass;
        _exit(pass ? 0 : 3);
    }
    forkReturned = true;
    underWay.join();
    arriving.join();
    ASSERT_GT(child, 0);
    EXPECT_EQ("exit 0", AwaitEnd(child, kHangMs));
    EXPECT_GE(cameInAtMs.load(), leftAtMs.load());
}

// After the fork's wait, while the forking thread sleeps for a moment or works a while in a later fork
// handler, a pass that comes waits for the fork rather than go in beside it: a fork is done within a moment,
// and its child then finds the gate open.
class CMomentAtFork final : public dravo_vbn::CForkHeld {
public:
    explicit CMomentAtFork(void (*moment)()) : m_Moment(moment) { JoinForkHolds(FORK_HELD_LAST); }
    ~CMomentAtFork() override { LeaveForkHolds(); }
    CMomentAtFork(const CMomentAtFork&) = delete;
    CMomentAtFork& operator=(const CMomentAtFork&) = delete;

    std::atomic<bool> forkHolds{false};
    std::atomic<bool> passComes{false};

private:
    void HoldForFork() override {
        forkHolds = true;
        CBoundedWait(kHangMs).Until([&] { return passComes.load(); });
        m_Moment();
    }
    void ReleaseAfterFork() override { forkHolds = false; }

    void (*const m_Moment)();
};

TEST(SslLibraryGateForkTest, APassThatComesWhileTheForkingThreadTakesAMomentWaitsForTheFork) {
    struct TMoment {
        const char* name;
        void (*moment)();
    };
    const TMoment moments[] = {
        {"sleeps 2 ms", [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }},
        // A fork handler's own work, or the copy of a large process: far less than the bound beside a
        // running fork on a loaded machine too, since a thread that waits for the processor runs.
        {"works 150 ms",
         [] {
             const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
             while (std::chrono::steady_clock::now() < end) {
             }
         }},
    };
    CSslLibraryGate::Instance();
    for (const TMoment& moment : moments) {
        CMomentAtFork atFork(moment.moment);
        std::atomic<bool> forkReturned(false);
        std::atomic<bool> cameInBeforeTheForkReturned(false);
        std::thread arriving([&] {
            CBoundedWait(kHangMs).Until([&] { return atFork.forkHolds.load(); });
            atFork.passComes = true;
            CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK);
            cameInBeforeTheForkReturned = !forkReturned;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        const pid_t child = fork();
        if (child == 0) {
            CSslLibraryGate::CPass pass;
            _exit(pass ? 0 : 3);
        }
        forkReturned = true;
        arriving.join();
        ASSERT_GT(child, 0);
        EXPECT_EQ("exit 0", AwaitEnd(child, kHangMs)) << moment.name;
        EXPECT_FALSE(cameInBeforeTheForkReturned.load()) << moment.name;
    }
}

}  // namespace
