// Whether a thread sleeps, as a gate that a fork holds asks of the forking thread: from the stat line of a
// thread whose name holds parentheses, and from a real thread that sleeps or spins under such a name.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/BoundedWait.h"
#include "platform/ThreadOps.h"

namespace {

using dravo_vbn::StatSaysSleepsOrUnknown;

TEST(ThreadOpsTest, TheStatLineSaysWhetherTheThreadSleeps) {
    const struct {
        const char* stat;
        bool sleepsOrUnknown;
    } cases[] = {
        {"123 (worker) S 1 123 123 0 -1", true},
        {"123 (worker) R 1 123 123 0 -1", false},
        // Disk sleep: at work in the kernel, never waiting for another thread.
        {"123 (worker) D 1 123 123 0 -1", false},
        {"123 (worker) T 1 123 123 0 -1", true},
        // The state follows the last parenthesis, whatever the name holds.
        {"123 (a) S (b) R 1 123 123 0 -1", false},
        {"123 (a) R (b) S 1 123 123 0 -1", true},
        {"123 ()) D 1 123", false},
        // What cannot be read is taken as asleep.
        {"123 (worker", true},
        {"", true},
        {"123 (worker)", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sleepsOrUnknown, StatSaysSleepsOrUnknown(c.stat)) << c.stat;
    }
}

// A name that reads like a state of its own: ") R (" asleep, ") S (" at work.
TEST(ThreadOpsTest, AThreadIsSeenAsleepOrAtWorkWhateverItsName) {
    for (const bool spins : {false, true}) {
        std::atomic<uint32_t> id(0);
        std::atomic<bool> stop(false);
        std::mutex lock;
        std::condition_variable stopped;
        std::thread thread([&] {
            dravo_vbn::NameCurrentThread(spins ? "x) S (y" : "x) R (y");
            id = dravo_vbn::CurrentThreadId();
            if (spins) {
                while (!stop) {
                }
                return;
            }
            // Asleep until told to stop: a thread that wakes now and then waits for the processor on a loaded
            // machine, and is then seen at work.
            std::unique_lock<std::mutex> guard(lock);
            stopped.wait(guard, [&] { return stop.load(); });
        });
        dravo_vbn::CBoundedWait(30000).Until([&] { return id.load() != 0; });
        // A sleeping thread is seen asleep at nearly every look, a spinning one at none. The looks are spread
        // over a while, past the moment the thread begins to sleep.
        int asleep = 0;
        for (int look = 0; look < 50; look++) {
            asleep += dravo_vbn::ThreadSleepsOrUnknown(id) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        stopped.notify_one();
        thread.join();
        if (spins) {
            EXPECT_LT(asleep, 25) << "of 50 looks at a spinning thread";
        } else {
            EXPECT_GT(asleep, 25) << "of 50 looks at a sleeping thread";
        }
    }
}

}  // namespace
