#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "event/EventHandler.h"
#include "event/EventIds.h"
#include "event/SelectReactor.h"
#include "platform/Clock.h"
#include "platform/PollSet.h"
#include "platform/ThreadOps.h"

using namespace dravo_vbn;

namespace {

// Waits (bounded) until a condition holds; never asserts on elapsed time.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 5000) {
    for (int waited = 0; waited < limitMs; waited += 2) {
        if (condition()) {
            return true;
        }
        SleepMs(2);
    }
    return condition();
}

struct RecordingHandler : CEventHandler {
    explicit RecordingHandler(CReactor* r) : CEventHandler(r) {}
    int HandleEvent(int eventId, DWORD dwParam, void*) override {
        std::lock_guard<std::mutex> g(m);
        events.push_back(eventId);
        threads.push_back(CurrentThreadId());
        return static_cast<int>(dwParam) + 1;
    }
    void OnTimer(int timerId) override { fired[timerId]++; }
    std::vector<int> Events() {
        std::lock_guard<std::mutex> g(m);
        return events;
    }
    std::mutex m;
    std::vector<int> events;
    std::vector<uint32_t> threads;
    std::atomic<int> fired[4] = {};
};

// Blocks the reactor thread inside an event until released, so events can pile up behind it.
struct GateHandler : CEventHandler {
    explicit GateHandler(CReactor* r) : CEventHandler(r) {}
    int HandleEvent(int, DWORD, void*) override {
        std::unique_lock<std::mutex> l(m);
        entered = true;
        cv.wait(l, [this] { return open; });
        return 0;
    }
    void Open() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> entered{false};
};

struct RunningReactor : ::testing::Test {
    CSelectReactor reactor;
    void SetUp() override { ASSERT_TRUE(reactor.Create()); }
    void TearDown() override {
        reactor.Stop(0);
        reactor.Join();
    }
};

}  // namespace

TEST_F(RunningReactor, SentEventsAreHandledBeforePostedOnes) {
    GateHandler gate(&reactor);
    RecordingHandler h(&reactor);
    gate.PostEvent(1, 0, nullptr);
    ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
    h.PostEvent(10, 0, nullptr);
    h.PostEvent(11, 0, nullptr);
    int sentResult = 0;
    std::thread sender([&] { sentResult = h.SendEvent(20, 41, nullptr); });
    // The sender's record is queued before the gate opens; give it a moment to get there, generous enough
    // for a loaded machine, where the sender thread may wait a while to be scheduled.
    SleepMs(200);
    gate.Open();
    sender.join();
    EXPECT_EQ(sentResult, 42);
    ASSERT_TRUE(WaitFor([&] { return h.Events().size() == 3; }));
    EXPECT_EQ(h.Events(), (std::vector<int>{20, 10, 11}));
    EXPECT_EQ(h.threads[0], reactor.GetThreadId());
}

TEST(EventLoop, SendEventRunsAtOnceWhenTheLoopIsNotRunning) {
    CSelectReactor reactor;
    RecordingHandler h(&reactor);
    EXPECT_EQ(h.SendEvent(5, 1, nullptr), 2);
    EXPECT_EQ(h.threads.at(0), CurrentThreadId());
    reactor.Create();
    reactor.Stop(0);
    reactor.Join();
    EXPECT_EQ(h.SendEvent(6, 2, nullptr), 3);
    EXPECT_EQ(h.threads.at(1), CurrentThreadId());
}

namespace {
// Sends an event to another handler from inside the reactor thread.
struct SelfSender : CEventHandler {
    SelfSender(CReactor* r, CEventHandler* target) : CEventHandler(r), m_target(target) {}
    int HandleEvent(int, DWORD, void*) override {
        result = m_target->SendEvent(7, 9, nullptr);
        done = true;
        return 0;
    }
    CEventHandler* m_target;
    std::atomic<int> result{0};
    std::atomic<bool> done{false};
};
}  // namespace

TEST_F(RunningReactor, SendEventFromTheReactorThreadRunsInPlace) {
    RecordingHandler target(&reactor);
    SelfSender sender(&reactor, &target);
    sender.PostEvent(1, 0, nullptr);
    ASSERT_TRUE(WaitFor([&] { return sender.done.load(); }));
    EXPECT_EQ(sender.result, 10);
}

TEST(EventLoop, RingHolds4095PostedEvents) {
    CSelectReactor reactor;
    RecordingHandler h(&reactor);
    for (int i = 0; i < 4095; ++i) {
        ASSERT_TRUE(h.PostEvent(1, 0, nullptr)) << i;
    }
    EXPECT_FALSE(h.PostEvent(1, 0, nullptr));
}

// An owner that keeps one reactor across many short-lived handlers (the fuzz targets) empties its queue
// between them: afterwards the whole ring takes posts again and no timer request is left to free.
TEST(EventLoop, DiscardedEventsLeaveTheRingEmptyAndTheirTimerRequestsFreed) {
    CSelectReactor reactor;
    RecordingHandler h(&reactor);
    h.SetTimer(1, 1000);
    while (h.PostEvent(1, 0, nullptr)) {
    }
    reactor.DiscardEvents();
    EXPECT_FALSE(reactor.HasPendingWork());
    for (int i = 0; i < 4095; ++i) {
        ASSERT_TRUE(h.PostEvent(2, 0, nullptr)) << i;
    }
    reactor.DiscardEvents();
    EXPECT_TRUE(h.Events().empty());
}

TEST(EventLoop, StopBeforeTheLoopStartsIsNotLost) {
    for (int i = 0; i < 20; ++i) {
        CSelectReactor reactor;
        RecordingHandler h(&reactor);
        h.PostEvent(3, 0, nullptr);
        reactor.Create();
        reactor.Stop(0);
        reactor.Join();  // hangs if the stop was lost
        EXPECT_EQ(h.Events(), (std::vector<int>{3}));
    }
}

TEST(EventLoop, StopFromAnotherThreadEndsJoinAndStillHandlesQueuedEvents) {
    CSelectReactor reactor;
    RecordingHandler h(&reactor);
    reactor.Create();
    ASSERT_TRUE(WaitFor([&] { return reactor.IsRunning(); }));
    h.PostEvent(1, 0, nullptr);
    reactor.Stop(0);
    EXPECT_FALSE(reactor.IsRunning());
    reactor.Join();
    EXPECT_EQ(h.Events(), (std::vector<int>{1}));
    // Stopping is one-way: timer requests are ignored from now on, so none takes a place in the ring,
    // which still holds its full 4095 events.
    for (int i = 0; i < 10; ++i) {
        h.SetTimer(1, 1);
        h.KillTimer(1);
    }
    for (int i = 0; i < 4095; ++i) {
        ASSERT_TRUE(h.PostEvent(2, 0, nullptr)) << i;
    }
    EXPECT_FALSE(h.PostEvent(2, 0, nullptr));
}

// Timer requests travel through the event ring in order: once an event posted after them is handled, they
// are in force.
void AwaitRequests(RecordingHandler* h, int marker) {
    ASSERT_TRUE(h->PostEvent(marker, 0, nullptr));
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<int> events = h->Events();
        return !events.empty() && events.back() == marker;
    }));
}

// A removed timer is judged against a live one of the same interval, which fires in the same cycles.
TEST_F(RunningReactor, TimersFireRepeatAndAreRemoved) {
    RecordingHandler h(&reactor);
    RecordingHandler witness(&reactor);
    h.SetTimer(1, 5);
    h.SetTimer(2, 5);
    witness.SetTimer(1, 5);
    ASSERT_TRUE(WaitFor([&] { return h.fired[1] >= 3 && h.fired[2] >= 3; }));
    h.KillTimer(1);
    h.SetTimer(2, 5);
    AwaitRequests(&h, 7);
    const int afterKill = h.fired[1];
    const int second = h.fired[2];
    const int started = witness.fired[1];
    ASSERT_TRUE(WaitFor([&] { return witness.fired[1] >= started + 20; }));
    EXPECT_EQ(h.fired[1], afterKill);
    // Setting a timer again replaced it: it fires as often as the witness, not twice as often.
    const int witnessFired = witness.fired[1] - started;
    EXPECT_NEAR(h.fired[2] - second, witnessFired, 3);
    h.KillTimer(0);
    AwaitRequests(&h, 8);
    const int afterKillAll = h.fired[2];
    const int witnessed = witness.fired[1];
    ASSERT_TRUE(WaitFor([&] { return witness.fired[1] >= witnessed + 5; }));
    EXPECT_EQ(h.fired[2], afterKillAll);
    EXPECT_EQ(h.fired[1], afterKill);
}

namespace {
// Sets a timer at the end of a long piece of work, run from an event or from another timer, and notes
// when it set it and when that timer first fired.
struct LateTimerSetter : CEventHandler {
    static const int kStartTimerId = 1;
    static const int kLateTimerId = 2;
    static const int kWorkMs = 600;
    static const int kIntervalMs = 400;

    explicit LateTimerSetter(CReactor* r) : CEventHandler(r) {}
    int HandleEvent(int, DWORD, void*) override {
        WorkThenSetTimer();
        return 0;
    }
    void OnTimer(int timerId) override {
        KillTimer(timerId);
        if (timerId == kStartTimerId) {
            WorkThenSetTimer();
        } else if (timerId == kLateTimerId && elapsedMs.load() < 0) {
            elapsedMs = static_cast<int>(MonotonicMs() - setAt.load());
        }
    }
    void WorkThenSetTimer() {
        SleepMs(kWorkMs);
        setAt = MonotonicMs();
        SetTimer(kLateTimerId, kIntervalMs);
    }
    std::atomic<uint32_t> setAt{0};
    // From setting the timer to its first firing; negative until then.
    std::atomic<int> elapsedMs{-1};
};
}  // namespace

// The work outlasts the interval, so a timer counted from the loop's last timer pass would be due at once.
TEST(EventLoop, TimerCountsFromWhenItIsSet) {
    const struct {
        const char* name;
        bool fromTimer;
    } cases[] = {{"set from an event", false}, {"set from a timer", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSelectReactor reactor;
        LateTimerSetter setter(&reactor);
        ASSERT_TRUE(reactor.Create());
        if (c.fromTimer) {
            setter.SetTimer(LateTimerSetter::kStartTimerId, 1);
        } else {
            setter.PostEvent(1, 0, nullptr);
        }
        ASSERT_TRUE(WaitFor([&] { return setter.elapsedMs.load() >= 0; }, 10000));
        EXPECT_GE(setter.elapsedMs.load(), LateTimerSetter::kIntervalMs / 2);
        reactor.Stop(0);
        reactor.Join();
    }
}

TEST(EventLoop, QueuedTimerRequestOfADestroyedHandlerArmsNothing) {
    CSelectReactor reactor;
    {
        RecordingHandler doomed(&reactor);
        doomed.SetTimer(1, 1);
    }  // destroyed with its request still queued
    RecordingHandler witness(&reactor);
    witness.SetTimer(1, 1);
    reactor.Create();
    // With the request armed, AddressSanitizer would report the freed handler's OnTimer.
    ASSERT_TRUE(WaitFor([&] { return witness.fired[1] >= 3; }));
    reactor.Stop(0);
    reactor.Join();
}

namespace {
// Watches one end of a socket pair; removes itself when told to.
struct SocketHandler : CEventHandler {
    SocketHandler(CReactor* r, int fd, bool watchWrite)
        : CEventHandler(r), m_fd(fd), m_watchWrite(watchWrite) {}
    void GetIds(int* readId, int* writeId) override {
        *readId = m_fd;
        if (m_watchWrite) {
            *writeId = m_fd;
        }
    }
    int HandleInput() override {
        char buf[64];
        if (read(m_fd, buf, sizeof buf) > 0) {
            inputs++;
        }
        if (removeOnInput) {
            m_pReactor->RemoveIO(this);
        }
        return 0;
    }
    int HandleOutput() override {
        outputs++;
        return 0;
    }
    int m_fd;
    bool m_watchWrite;
    bool removeOnInput = false;
    std::atomic<int> inputs{0}, outputs{0};
};

// Asks to be called in every cycle in which some socket was ready.
struct EveryCycleHandler : CEventHandler {
    explicit EveryCycleHandler(CReactor* r) : CEventHandler(r) {}
    void GetIds(int* readId, int*) override { *readId = -1; }
    int HandleInput() override {
        calls++;
        return 0;
    }
    std::atomic<int> calls{0};
};

struct SocketPair {
    int fd[2];
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~SocketPair() {
        close(fd[0]);
        close(fd[1]);
    }
};
}  // namespace

TEST(EventLoop, ReadinessReachesHandlersAndNegativeIdsRideAlong) {
    CSelectReactor reactor;
    SocketPair pair;
    SocketHandler watcher(&reactor, pair.fd[0], false);
    EveryCycleHandler every(&reactor);
    reactor.RegisterIO(&every);
    reactor.RegisterIO(&watcher);
    reactor.Create();
    SleepMs(50);
    EXPECT_EQ(every.calls, 0);  // no socket was ready: never called
    ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return watcher.inputs == 1; }));
    EXPECT_GE(every.calls, 1);
    reactor.Stop(0);
    reactor.Join();
}

TEST(EventLoop, HandlerRemovedInHandleInputGetsNoHandleOutput) {
    CSelectReactor reactor;
    SocketPair pair;
    SocketHandler h(&reactor, pair.fd[0], true);
    h.removeOnInput = true;
    ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
    reactor.RegisterIO(&h);
    reactor.Create();
    ASSERT_TRUE(WaitFor([&] { return h.inputs == 1; }));
    SleepMs(30);
    reactor.Stop(0);
    reactor.Join();
    EXPECT_EQ(h.outputs, 0);
}

TEST(EventLoop, DestroyedHandlerLeavesNoTimerIoOrEventBehind) {
    CSelectReactor reactor;
    SocketPair pair;
    RecordingHandler witness(&reactor);
    auto* doomed = new SocketHandler(&reactor, pair.fd[0], true);
    reactor.RegisterIO(doomed);
    reactor.Create();
    doomed->SetTimer(1, 1);
    doomed->PostEvent(5, 0, nullptr);
    // Destroy on the reactor thread, as the framework does.
    struct Destroyer : CEventHandler {
        Destroyer(CReactor* r, CEventHandler* victim) : CEventHandler(r), m_victim(victim) {}
        int HandleEvent(int, DWORD, void*) override {
            delete m_victim;
            return 1;
        }
        CEventHandler* m_victim;
    } destroyer(&reactor, doomed);
    EXPECT_EQ(destroyer.SendEvent(1, 0, nullptr), 1);
    ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
    witness.SetTimer(1, 1);
    ASSERT_TRUE(WaitFor([&] { return witness.fired[1] >= 3; }));
    reactor.Stop(0);
    reactor.Join();
}

namespace {
// Watches a socket it never drains, so it is called in every cycle, and counts its timers.
struct BusyHandler : CEventHandler {
    BusyHandler(CReactor* r, int fd) : CEventHandler(r), m_fd(fd) {}
    ~BusyHandler() override { Detach(); }
    void GetIds(int* readId, int*) override { *readId = m_fd; }
    int HandleInput() override {
        inputs++;
        return 0;
    }
    void OnTimer(int) override { fired++; }
    int m_fd;
    std::atomic<int> inputs{0}, fired{0};
};
}  // namespace

// Handlers registered and destroyed on an application thread while the reactor walks its timers and IO
// list: both sides take the reactor's handler lock, so the walk never meets an entry half removed.
TEST(EventLoop, HandlersComeAndGoOnAnotherThreadWhileTheReactorRuns) {
    CSelectReactor reactor;
    SocketPair pair;
    ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
    RecordingHandler witness(&reactor);
    witness.SetTimer(1, 1);
    reactor.Create();
    for (int i = 0; i < 200; ++i) {
        std::unique_ptr<BusyHandler> handler(new BusyHandler(&reactor, pair.fd[0]));
        reactor.RegisterIO(handler.get());
        handler->SetTimer(1, 1);
        handler->SetTimer(2, 1);
        handler->PostEvent(7, 0, nullptr);
        ASSERT_TRUE(WaitFor([&] { return handler->inputs >= 1 && handler->fired >= 2; })) << i;
    }
    const int fired = witness.fired[1];
    ASSERT_TRUE(WaitFor([&] { return witness.fired[1] > fired; }));
    reactor.Stop(0);
    reactor.Join();
}

TEST(PollSet, HoldsAtMost64SocketsPerDirection) {
    CPollSet set;
    for (int fd = 1; fd <= 64; ++fd) {
        EXPECT_TRUE(set.AddRead(fd));
        EXPECT_TRUE(set.AddWrite(fd));
    }
    EXPECT_FALSE(set.AddRead(65));
    EXPECT_FALSE(set.AddWrite(65));
    set.Clear();
    EXPECT_TRUE(set.AddRead(3));
    EXPECT_FALSE(set.AddRead(3));
}

TEST(PollSet, DescriptorAbove1024IsWatched) {
    SocketPair pair;
    int high = fcntl(pair.fd[0], F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1500);
    ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
    CPollSet set;
    set.AddRead(high);
    EXPECT_EQ(set.Wait(1000), 1);
    EXPECT_TRUE(set.IsReadReady(high));
    close(high);
}
