// The gate of the TLS library in a forked child: a fork lands while other threads come and go through the
// gate, and the child, whose only thread is the forking one, must find the gate empty and open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sslnetwork/SslLibraryGate.h"
#include "support/ChildProcess.h"

namespace {

using dravo_vbn::CSslLibraryGate;

// Threads that come to the gate while a fork holds it, each a moment of its own after the fork's holds
// began, so that some come just as the fork lands.
class CArrivalsAtFork : public dravo_vbn::CForkHeld {
public:
    explicit CArrivalsAtFork(int threads) : m_Round(0), m_bStop(false) {
        for (int i = 0; i < threads; i++) {
            m_Threads.emplace_back([this, i] { Run(static_cast<unsigned>(i) * 2654435761u + 1); });
        }
        // Held after the gate, which the fork holds first.
        JoinForkHolds(FORK_HELD_LAST);
    }
    ~CArrivalsAtFork() {
        LeaveForkHolds();
        m_bStop = true;
        for (std::thread& thread : m_Threads) {
            thread.join();
        }
    }
    CArrivalsAtFork(const CArrivalsAtFork&) = delete;
    CArrivalsAtFork& operator=(const CArrivalsAtFork&) = delete;

private:
    void HoldForFork() override { ++m_Round; }
    void ReleaseAfterFork() override {}

    void Run(unsigned seed) {
        for (unsigned seen = 0; !m_bStop;) {
            if (m_Round == seen) {
                continue;
            }
            seen = m_Round;
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(seed % 40000);
            while (std::chrono::steady_clock::now() < until) {
            }
            CSslLibraryGate::CPass pass;
        }
    }

    std::atomic<unsigned> m_Round;
    std::atomic<bool> m_bStop;
    std::vector<std::thread> m_Threads;
};

// In each child the gate lets its thread in at once, and a fork of the child's own, which waits until no
// thread is inside, returns: the parent's threads counted at the fork are not the child's.
TEST(SslLibraryGateTest, AChildForkedWhileThreadsEnterStartsWithTheGateEmpty) {
    CSslLibraryGate::Instance();
    CArrivalsAtFork arrivals(6);
    const int kForks = 500;
    int hung = 0;
    int refused = 0;
    for (int i = 0; i < kForks; i++) {
        const pid_t child = fork();
        if (child == 0) {
            bool entered;
            {
                CSslLibraryGate::CPass pass;
                entered = static_cast<bool>(pass);
            }
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                _exit(0);
            }
            waitpid(grandchild, nullptr, 0);
            _exit(entered ? 0 : 3);
        }
        ASSERT_GT(child, 0);
        const std::string end = dravo_vbn::test::AwaitEnd(child, 5000);
        hung += end == "hung";
        refused += end == "exit 3";
    }
    EXPECT_EQ(0, hung) << "of " << kForks << " children";
    EXPECT_EQ(0, refused) << "of " << kForks << " children";
}

}  // namespace
