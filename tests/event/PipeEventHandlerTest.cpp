#include "event/PipeEventHandler.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>
#include <vector>

#include "event/SelectReactor.h"
#include "platform/Clock.h"
#include "support/CapturedStdout.h"

namespace dravo_vbn {
namespace {

// A reactor whose clock the test can refresh without running the loop, and that records IO registrations.
class CTestReactor : public CSelectReactor {
public:
    void RefreshClock() { SyncTime(); }
    void RegisterIO(CEventHandler* handler) override {
        ++m_Registered;
        CSelectReactor::RegisterIO(handler);
    }
    void RemoveIO(CEventHandler* handler) override {
        ++m_Removed;
        CSelectReactor::RemoveIO(handler);
    }
    std::atomic<int> m_Registered{0};
    std::atomic<int> m_Removed{0};
};

int ReadSocketOf(CPipeEventHandler& pipe) {
    int readId = 0;
    int writeId = 0;
    pipe.GetIds(&readId, &writeId);
    EXPECT_EQ(0, writeId);
    return readId;
}

int BytesInPipe(CPipeEventHandler& pipe) {
    int pending = -1;
    ioctl(ReadSocketOf(pipe), FIONREAD, &pending);
    return pending;
}

// Sleeps until the monotonic clock has moved more than one rate window past `since`, then refreshes the
// reactor's clock; returns the elapsed milliseconds the pipe will see.
uint32_t PassWindow(CTestReactor& reactor, uint32_t since) {
    while (MonotonicMs() - since <= 16) {
        SleepMs(2);
    }
    reactor.RefreshClock();
    return reactor.GetMilTime() - since;
}

TEST(PipeEventHandlerTest, AtMostOneByteIsInThePipe) {
    CTestReactor reactor;
    CPipeEventHandler pipe(&reactor, true);
    EXPECT_EQ(1, reactor.m_Registered);
    ASSERT_GT(ReadSocketOf(pipe), 0);

    pipe.Notify();
    pipe.Notify();
    EXPECT_EQ(1, BytesInPipe(pipe));
    EXPECT_TRUE(reactor.GetNotify());
    pipe.HandleInput();
    EXPECT_EQ(0, BytesInPipe(pipe));
    pipe.Notify();
    EXPECT_EQ(1, BytesInPipe(pipe));
    // A spurious wake-up on an empty pipe is nothing, not an error.
    pipe.HandleInput();
    pipe.HandleInput();
    EXPECT_EQ(0, reactor.m_Removed);
}

TEST(PipeEventHandlerTest, FloodSilencesThePipeUntilTheRateDrops) {
    CTestReactor reactor;
    CPipeEventHandler pipe(&reactor, true);
    uint32_t start = reactor.GetMilTime();
    // The reactor's clock stands still, so none of these closes a window; enough of them to exceed 40 per
    // millisecond for any window shorter than a second.
    const int flood = 40 * 1000;
    for (int i = 0; i < flood; ++i) {
        pipe.Notify();
    }
    pipe.HandleInput();
    uint32_t elapsed = PassWindow(reactor, start);
    if (elapsed >= 1000) {
        GTEST_SKIP() << "the machine stalled for a second";
    }
    pipe.Notify();  // closes the flooded window: writing off
    pipe.Notify();
    EXPECT_EQ(0, BytesInPipe(pipe));

    PassWindow(reactor, reactor.GetMilTime());
    pipe.Notify();  // closes a quiet window: writing on again
    EXPECT_EQ(1, BytesInPipe(pipe));
}

TEST(PipeEventHandlerTest, InitPipeCreatesOnce) {
    CTestReactor reactor;
    CPipeEventHandler pipe(&reactor, false);
    EXPECT_EQ(0, reactor.m_Registered);
    EXPECT_EQ(0, ReadSocketOf(pipe));
    ASSERT_TRUE(pipe.InitPipe());
    int readSocket = ReadSocketOf(pipe);
    EXPECT_GT(readSocket, 0);
    EXPECT_TRUE(pipe.InitPipe());
    EXPECT_EQ(readSocket, ReadSocketOf(pipe));
    EXPECT_EQ(1, reactor.m_Registered);
}

TEST(PipeEventHandlerTest, FailedCreationLeavesNoPipe) {
    CTestReactor reactor;
    CPipeEventHandler pipe(&reactor, false);
    testing::internal::CaptureStdout();
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    struct rlimit none = limit;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_NOFILE, &none);
    bool created = pipe.InitPipe();
    setrlimit(RLIMIT_NOFILE, &limit);
    std::string printed = dravo_vbn::test::CapturedStdout();
    EXPECT_FALSE(created);
    EXPECT_EQ(0, ReadSocketOf(pipe));
    EXPECT_EQ(0, reactor.m_Registered);
    EXPECT_NE(std::string::npos, printed.find("RuntimeError:Can not create socket for Pipe in line"));
    pipe.Notify();  // no pipe: nothing to write to, and no crash
}

TEST(PipeEventHandlerTest, ClosedPipeLeavesTheReactorInsteadOfSpinning) {
    CTestReactor reactor;
    CPipeEventHandler pipe(&reactor, true);
    // The read end now reads as closed, and stays readable in every wait.
    shutdown(ReadSocketOf(pipe), SHUT_RD);
    testing::internal::CaptureStderr();
    pipe.HandleInput();
    std::string printed = dravo_vbn::test::CapturedStderr();
    EXPECT_EQ(1, reactor.m_Removed);
    EXPECT_EQ(0u, printed.find("READ::"));
}

// Called in every cycle in which the wait returned with a ready socket, never after a plain timeout.
class CReadyProbe : public CEventHandler {
public:
    explicit CReadyProbe(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleInput() override {
        ++m_Calls;
        return 0;
    }
    void GetIds(int* readId, int*) override { *readId = -1; }
    std::atomic<int> m_Calls{0};
};

TEST(PipeEventHandlerTest, NotifyFromAnotherThreadEndsTheWait) {
    CTestReactor reactor;
    CPipeEventHandler pipe(&reactor, true);
    CReadyProbe probe(&reactor);
    reactor.RegisterIO(&probe);
    ASSERT_TRUE(reactor.Create());

    // Idle cycles end by timeout; only the pipe's byte can make the wait report a ready socket.
    SleepMs(30);
    EXPECT_EQ(0, probe.m_Calls);
    std::thread notifier([&pipe] { pipe.Notify(); });
    notifier.join();
    for (int i = 0; i < 2500 && probe.m_Calls == 0; ++i) {
        SleepMs(2);
    }
    EXPECT_GE(probe.m_Calls, 1);

    reactor.Stop(0);
    reactor.Join();
    EXPECT_EQ(0, BytesInPipe(pipe));
    EXPECT_EQ(0, reactor.m_Removed);
}

}  // namespace
}  // namespace dravo_vbn
