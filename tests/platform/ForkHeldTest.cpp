// A process lock across fork: the fork holds it while the child is made, so the child finds it free
// whatever the parent's other threads were doing with it.
#include "platform/ForkHeld.h"
#include "platform/ProcessLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Joins last, so it is held after every process lock: it looks whether the lock is held by then.
class CLockWitness final : public dravo_vbn::CForkHeld {
public:
    explicit CLockWitness(dravo_vbn::CProcessLock& lock) : m_Lock(lock) { JoinForkHolds(FORK_HELD_LAST); }
    ~CLockWitness() override { LeaveForkHolds(); }

    // Whether the last fork held the lock while the child was made.
    bool HeldAtTheLastFork() const { return m_bHeld; }

private:
    void HoldForFork() override {
        m_bHeld = !m_Lock.try_lock();
        if (!m_bHeld) {
            m_Lock.unlock();
        }
    }
    void ReleaseAfterFork() override {}

    dravo_vbn::CProcessLock& m_Lock;
    bool m_bHeld = false;
};

TEST(ForkHeldTest, AForkHoldsAProcessLockWhileTheChildIsMadeAndTheChildFindsItFree) {
    dravo_vbn::CProcessLock lock;
    CLockWitness witness(lock);
    const pid_t child = fork();
    if (child == 0) {
        // Free in the child: a lock another thread held at the fork would stay held for ever here.
        const bool free = lock.try_lock();
        _exit(witness.HeldAtTheLastFork() && free ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(witness.HeldAtTheLastFork());
    // Released in the parent.
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

}  // namespace
