// A bounded wait ends when what it waits for is done, or at its deadline when that never comes.
#include "platform/BoundedWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

TEST(BoundedWaitTest, EndsAtTheDeadlineWhenNothingComesAndSaysSo) {
    for (const int waitMs : {0, 1, 30}) {
        const auto start = TClock::now();
        int asked = 0;
        EXPECT_FALSE(dravo_vbn::CBoundedWait(waitMs).Until([&] { return ++asked < 0; })) << waitMs;
        EXPECT_GE(TClock::now() - start, std::chrono::milliseconds(waitMs)) << waitMs;
        // Asked once more at the deadline, so a done that came while it slept is not missed.
        EXPECT_GE(asked, 2) << waitMs;
    }
}

TEST(BoundedWaitTest, EndsWhenAnotherThreadIsDoneAndLetsTheLockGoWhileItSleeps) {
    std::mutex lock;
    bool done = false;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Takes the lock the waiter holds while it asks: the waiter must let it go to be told.
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    });
    std::unique_lock<std::mutex> guard(lock);
    // No deadline: only the other thread ends it.
    EXPECT_TRUE(dravo_vbn::CBoundedWait(-1).UntilUnlocked(guard, [&] { return done; }));
    EXPECT_TRUE(guard.owns_lock());
    guard.unlock();
    other.join();
}

TEST(BoundedWaitTest, ADoneThatHoldsAtOnceNeitherSleepsNorFails) {
    dravo_vbn::CBoundedWait wait(0);
    EXPECT_TRUE(wait.Until([] { return true; }));
    EXPECT_TRUE(wait.Passed());
    EXPECT_FALSE(wait.Pause());
    EXPECT_FALSE(dravo_vbn::CBoundedWait(-1).Passed());
}

}  // namespace
