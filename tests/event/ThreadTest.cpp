/*
 * Checks the thread wrapper's life cycle and the recursive mutex. Create starts a thread that
 * calls InitInstance, then Run if that succeeded, then ExitInstance, and Join waits for its end.
 * The small thread classes here record what happened in atomics, because the new thread writes
 * them while the test's thread may read them.
 */
#include "event/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "event/Mutex.h"
#include "platform/Clock.h"
#include "support/CapturedStdout.h"

using namespace dravo_vbn;

namespace {

class RecordingThread : public CThread {
public:
    explicit RecordingThread(bool init = true) : m_init(init) {}
    bool InitInstance() override {
        initCalls++;
        return m_init;
    }
    void Run() override {
        // Has to be asked on the new thread itself; the test asks again from outside and expects
        // false.
        wasCurrent = IsCurrentThread();
        runCalls++;
    }
    void ExitInstance() override { exitCalls++; }

    std::atomic<int> initCalls{0}, runCalls{0}, exitCalls{0};
    std::atomic<bool> wasCurrent{false};

private:
    bool m_init;
};

}  // namespace

TEST(Thread, RunsBodyKnowsItselfCurrentAndCanBeRestarted) {
    RecordingThread t;
    EXPECT_TRUE(t.Join());  // never started: at once
    t.SetName("api");
    ASSERT_TRUE(t.Create());
    t.Join();
    EXPECT_EQ(t.runCalls, 1);
    EXPECT_EQ(t.exitCalls, 1);
    EXPECT_TRUE(t.wasCurrent);
    EXPECT_FALSE(t.IsCurrentThread());
    EXPECT_TRUE(t.Join());  // already joined
    ASSERT_TRUE(t.Create());
    t.Join();
    EXPECT_EQ(t.runCalls, 2);
}

TEST(Thread, PrintsItsFullName) {
    RecordingThread t;
    t.SetName("api");
    testing::internal::CaptureStdout();
    t.Create();
    // Joining before the capture is read makes sure the thread has finished printing.
    t.Join();
    std::string out = dravo_vbn::test::CapturedStdout();
    EXPECT_NE(out.find("], name[.api]\n"), std::string::npos) << out;
    // rfind with position 0 can match only at the start, so this means "begins with".
    EXPECT_EQ(out.rfind("ThreadId[", 0), 0u) << out;
}

// ExitInstance must therefore cope with an instance whose InitInstance returned false.
TEST(Thread, FailedInitSkipsRunButStillExits) {
    RecordingThread t(false);
    t.Create();
    t.Join();
    EXPECT_EQ(t.initCalls, 1);
    EXPECT_EQ(t.runCalls, 0);
    EXPECT_EQ(t.exitCalls, 1);
}

TEST(Thread, NameIsCutTo511Characters) {
    RecordingThread t;
    std::string longName(600, 'n');
    t.SetName(longName.c_str());
    EXPECT_EQ(std::string(t.GetName()).size(), 511u);
}

namespace {
class LockHolder : public CThread {
public:
    // Keeps a reference, so the mutex must outlive the thread.
    explicit LockHolder(CMutex& m) : m_mutex(m) {}
    void Run() override {
        m_mutex.Lock();
        acquired = true;
        m_mutex.Unlock();
    }
    std::atomic<bool> acquired{false};

private:
    CMutex& m_mutex;
};
}  // namespace

// A thread cannot wait for itself: its own Join answers "nothing to wait for" and keeps the handle, so
// the owner's Join still waits for the thread to end.
TEST(Thread, JoinFromItsOwnThreadReturnsTrueAndChangesNothing) {
    class SelfJoiningThread : public CThread {
    public:
        void Run() override {
            selfJoin = Join() ? 1 : 0;
            while (!release.load()) {
                SleepMs(1);
            }
            ended = true;
        }
        // -1 means Join has not answered yet; afterwards it holds 1 for true or 0 for false.
        std::atomic<int> selfJoin{-1};
        std::atomic<bool> release{false};
        std::atomic<bool> ended{false};
    };
    SelfJoiningThread t;
    ASSERT_TRUE(t.Create());
    while (t.selfJoin.load() == -1) {
        SleepMs(1);
    }
    EXPECT_EQ(t.selfJoin.load(), 1);
    // The delay gives the owner time to enter Join while Run is still looping. A Join that had
    // lost the handle would return at once and find `ended` still false.
    std::thread releaser([&t] {
        SleepMs(50);
        t.release = true;
    });
    t.Join();
    EXPECT_TRUE(t.ended.load());
    releaser.join();
}

TEST(Mutex, RecursiveLockMustBeReleasedAsOftenAsTaken) {
    CMutex m;
    m.Lock();
    m.Lock();
    LockHolder other(m);
    other.Create();
    m.Unlock();
    // Still held once: the other thread cannot have it.
    SleepMs(30);
    // A slow start of the other thread cannot fail this check, since `acquired` stays false until
    // the second Unlock.
    EXPECT_FALSE(other.acquired);
    m.Unlock();
    other.Join();
    EXPECT_TRUE(other.acquired);
}
