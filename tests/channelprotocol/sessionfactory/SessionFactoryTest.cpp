/*
 * Runs a session factory on a live select reactor against loopback ports and checks when it
 * connects, retries and stops, and what it reports. A recording subclass notes the time of failed
 * connects, connections and losses under one mutex, and the test thread waits on its condition
 * variable. A test builds the factory, registers addresses, starts the reactor and then starts the
 * factory; later changes to the running factory are made through the reactor call helper. The
 * tests at the end check the static connect reactor's switch and start by their printed lines.
 */
#include "channelprotocol/SessionFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/Session.h"
#include "channelprotocol/StaticConnectReactor.h"
#include "event/EventIds.h"
#include "event/SelectReactor.h"
#include "network/Channel.h"
#include "qrvprotocol/ReportCapture.h"
#include "support/Await.h"
#include "support/CapturedStdout.h"
#include "support/LoopbackPeer.h"
#include "support/ReactorCall.h"
#include "tcpnetwork/TcpNetworkFactory.h"

namespace dravo_vbn {
namespace {

using Clock = std::chrono::steady_clock;

// Make's interval that leaves the factory's own default.
const int kDefaultInterval = -1;

// A factory of plain sessions that records what it is told, and when each connect failed.
class CRecordingFactory : public CSessionFactory {
public:
    // The assignment runs after the base constructor, so it replaces the interval set there; with
    // kDefaultInterval the base value stays.
    CRecordingFactory(CReactor* reactor, int reconnectIntervalMs) : CSessionFactory(reactor, 1) {
        if (reconnectIntervalMs != kDefaultInterval) {
            m_nReconnectInterval = reconnectIntervalMs;
        }
    }

    // A failed connect arrives as EVENT_CONNECT_DONE with a null pointer. Its time is taken before
    // the base class handles the event, so whatever the base does in response falls after the
    // recorded moment.
    int HandleEvent(int eventId, DWORD value, void* pointer) override {
        if (eventId == EVENT_CONNECT_DONE && pointer == nullptr) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_failed.push_back(Clock::now());
            m_changed.notify_all();
        }
        // The lock is released by now. m_lock is not recursive, so a session callback made from
        // inside the base handler would deadlock if it were still held.
        return CSessionFactory::HandleEvent(eventId, value, pointer);
    }

    CSession* CreateSession(CChannel* channel, DWORD) override {
        return new CSession(GetReactor(), channel, 4096);
    }
    // The base class runs first, so a waiter woken by this record finds the factory's own handling
    // of the connection finished.
    void OnSessionConnected(CSession* session) override {
        CSessionFactory::OnSessionConnected(session);
        std::lock_guard<std::mutex> guard(m_lock);
        m_connected.push_back(Clock::now());
        m_changed.notify_all();
    }
    // After the base call the session pointer is not used again; only the reason, an int passed by
    // value, is kept.
    void OnSessionDisconnected(CSession* session, int reason) override {
        CSessionFactory::OnSessionDisconnected(session, reason);
        std::lock_guard<std::mutex> guard(m_lock);
        m_disconnected.push_back(Clock::now());
        m_reasons.push_back(reason);
        m_changed.notify_all();
    }

    // Waits until at least the given numbers of connections and losses were reported.
    bool WaitFor(size_t connected, size_t disconnected, int timeoutMs = 5000) {
        // The counts run from the start of the test and are lower bounds: WaitFor(2, 1) means the
        // second connection and the first loss so far, not new ones. On timeout the result is the
        // condition's last value.
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            return m_connected.size() >= connected && m_disconnected.size() >= disconnected;
        });
    }
    bool WaitForFailed(size_t failed, int timeoutMs) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_failed.size() >= failed; });
    }
    // Hands out a copy made under the lock, so a test can index it while the reactor thread goes
    // on appending. The other getters do the same.
    std::vector<Clock::time_point> Failed() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_failed;
    }
    std::vector<Clock::time_point> Connected() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_connected;
    }
    std::vector<Clock::time_point> Disconnected() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_disconnected;
    }
    std::vector<int> Reasons() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reasons;
    }

private:
    // Guards the four vectors below, which are filled by the factory's callbacks and read by the
    // test thread.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Clock::time_point> m_failed;
    std::vector<Clock::time_point> m_connected;
    std::vector<Clock::time_point> m_disconnected;
    // Runs parallel to m_disconnected: both grow under the same lock, so one index describes the
    // same loss in each.
    std::vector<int> m_reasons;
};

// The cast cuts off fractions, so 199.9 ms counts as 199.
long Ms(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// One reactor thread "api" with a factory that connects on it.
class SessionFactoryTest : public ::testing::Test {
protected:
    // These settings apply to the whole process, so they are made once, before the first factory
    // exists. The static connect reactor is off, which leaves connecting to the factory's own
    // reactor.
    static void SetUpTestSuite() {
        InitTcpNetworkFactory();
        UseStaticConnectReactor(false, false, -1);
        // As the user API does: a small send cache per session.
        SetSendCacheNodes(10);
    }

    // Builds the factory but starts no thread, so a test can still register addresses and set
    // switches without racing the reactor. Random order is off, so passes follow the order of
    // registration unless a test turns it on again.
    void Make(int reconnectIntervalMs) {
        factory.reset(new CRecordingFactory(&reactor, reconnectIntervalMs));
        factory->SetRandomConnect(false);
        call.reset(new test::CReactorCall(&reactor));
    }
    void StartReactor() {
        reactor.SetName("api");
        reactor.Create();
    }
    // The reactor thread is joined before the objects that use it are freed; otherwise an event
    // could reach a deleted factory. This also runs when the reactor was never created, as in
    // UnknownSessionIdIsNull.
    void TearDown() override {
        reactor.Stop(0);
        reactor.Join();
        call.reset();
        factory.reset();
    }
    // A failed attempt's line begins with the same text as a successful one, so the plain count
    // includes failures and they are subtracted. Two lines for a port, one of them with Error,
    // give 1 either way.
    int Attempts(const test::CLoopbackPort& port, bool failed) {
        const std::string line = "Connect to 127.0.0.1:" + std::to_string(port.Port());
        return failed ? reports.Count(line + " Error") : reports.Count(line) - reports.Count(line + " Error");
    }

    // Declared first, so it is built before the reactor and destroyed after it. The reactor in
    // turn precedes the factory and the call helper, which both hold its address.
    test::CReportCapture reports;
    CSelectReactor reactor;
    std::unique_ptr<CRecordingFactory> factory;
    std::unique_ptr<test::CReactorCall> call;
};

// Left to its default, the factory tries again five seconds after a failed pass: measured between the two
// failed connects on the connecting thread. Timers never fire before their interval; the upper bound only
// catches another interval, not lateness, however loaded the machine.
TEST_F(SessionFactoryTest, DefaultReconnectIntervalIsFiveSeconds) {
    test::CLoopbackPort refused(false);
    Make(kDefaultInterval);
    factory->RegisterConnecter(("tcp://127.0.0.1:" + std::to_string(refused.Port())).c_str(), 0);
    StartReactor();
    factory->Start();
    // The wait has to span a whole default interval between the two failures, so the usual 5000 ms
    // would be too short.
    ASSERT_TRUE(factory->WaitForFailed(2, 15000));
    const std::vector<Clock::time_point> failed = factory->Failed();
    const long interval = Ms(failed[1] - failed[0]);
    // The accepted range is 4900 to 9799 ms, so an interval of four or ten seconds would fail.
    EXPECT_GE(interval, 4900);
    EXPECT_LT(interval, 2 * 4900);
}

TEST_F(SessionFactoryTest, PassTriesAddressesInOrderUntilOneConnects) {
    test::CLoopbackPort refused1(false), refused2(false), listening(true);
    Make(200);
    factory->RegisterConnecter(refused1.Location().c_str(), 0);
    factory->RegisterConnecter(refused2.Location().c_str(), 0);
    factory->RegisterConnecter(listening.Location().c_str(), 0);
    StartReactor();
    factory->Start();
    int peer = listening.Accept(5000);
    ASSERT_GE(peer, 0);
    // Accept can return as soon as the kernel has finished the handshake, before the factory has
    // handled its side. The report lines are counted only after this wait.
    ASSERT_TRUE(factory->WaitFor(1, 0));
    EXPECT_EQ(Attempts(refused1, true), 1);
    EXPECT_EQ(Attempts(refused2, true), 1);
    EXPECT_EQ(Attempts(listening, false), 1);
    // With one attempt for each port above, a total of three leaves no repeat and no other
    // address.
    EXPECT_EQ(reports.Count("Connect to "), 3);
    EXPECT_EQ(reports.Count("Connected, IP=127.0.0.1"), 1);

    // The peer goes away: the session is lost, and the next pass comes one interval later, skipping
    // nothing (the lost address is free again) and reaching the listener once more.
    close(peer);
    // The totals include the first connection, so this waits for one loss and the reconnect after
    // it. Both indexes used below exist from here on.
    ASSERT_TRUE(factory->WaitFor(2, 1));
    const long gap = Ms(factory->Connected()[1] - factory->Disconnected()[0]);
    EXPECT_GE(gap, 190);
    // A hang catcher: a loaded machine makes the timer late, never early.
    EXPECT_LT(gap, 10000);
    // This is the reason recorded when the peer closes; the report line prints the same value
    // padded to eight hex digits.
    EXPECT_EQ(factory->Reasons()[0], 0x1001);
    EXPECT_EQ(reports.Count("Disconnected, reason = [0x00001001], IP=127.0.0.1"), 1);
    int second = listening.Accept(1000);
    EXPECT_GE(second, 0);
    close(second);
}

// The ports of the failed attempts, in the order they were made.
std::vector<int> FailedPorts(test::CReportCapture* reports) {
    std::vector<int> ports;
    for (const std::string& line : reports->Lines(" Error")) {
        const size_t colon = line.rfind(':');
        ports.push_back(std::stoi(line.substr(colon + 1)));
    }
    return ports;
}

// Tries each shift k of order. For {1, 2, 3}, k = 1 gives {3, 1, 2}; {1, 3, 2} matches no shift.
// The unshifted order counts as a rotation, a pass of another length does not, and an empty order
// gives false.
bool IsRotationOf(const std::vector<int>& pass, const std::vector<int>& order) {
    for (size_t k = 0; k < order.size(); k++) {
        std::vector<int> rotated(order.size());
        for (size_t i = 0; i < order.size(); i++) {
            rotated[(i + k) % order.size()] = order[i];
        }
        if (rotated == pass) {
            return true;
        }
    }
    return false;
}

TEST_F(SessionFactoryTest, FailedPassesRepeatRotatedAfterTheInterval) {
    test::CLoopbackPort a(false), b(false), c(false);
    const std::vector<int> order = {a.Port(), b.Port(), c.Port()};
    Make(150);
    factory->SetRandomConnect(true);
    for (int port : order) {
        factory->RegisterConnecter(("tcp://127.0.0.1:" + std::to_string(port)).c_str(), 0);
    }
    StartReactor();
    // Taken before Start, so the elapsed time covers the first pass, the interval and the second
    // pass.
    const Clock::time_point started = Clock::now();
    factory->Start();
    // Six failures are two full passes over the three refused ports.
    test::Await(30000, 5, [&] { return FailedPorts(&reports).size() >= 6; });
    const long elapsed = Ms(Clock::now() - started);
    // Ends the passes before the ports are read for the checks. A third pass may have begun by
    // then, so the size is only a lower bound and just the first six entries are compared.
    call->Run([&] { factory->EnableConnecting(false); });
    const std::vector<int> ports = FailedPorts(&reports);
    ASSERT_GE(ports.size(), 6u);
    // Each pass tries every address once, in an order rotated from the list's.
    EXPECT_TRUE(IsRotationOf(std::vector<int>(ports.begin(), ports.begin() + 3), order));
    EXPECT_TRUE(IsRotationOf(std::vector<int>(ports.begin() + 3, ports.begin() + 6), order));
    // The second pass waited one interval after the first.
    EXPECT_GE(elapsed, 140);
    EXPECT_EQ(factory->Connected().size(), 0u);
}

TEST_F(SessionFactoryTest, StopDisconnectsWithReasonZeroAndEndsPasses) {
    test::CLoopbackPort listening(true);
    Make(100);
    factory->RegisterConnecter(listening.Location().c_str(), 0);
    StartReactor();
    factory->Start();
    int peer = listening.Accept(5000);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(factory->WaitFor(1, 0));
    call->Run([&] { factory->Stop(); });
    ASSERT_TRUE(factory->WaitFor(1, 1));
    // Zero tells the factory's own stop from a loss caused by the peer, which is recorded as
    // 0x1001.
    EXPECT_EQ(factory->Reasons()[0], 0);
    // No further pass: nothing connects again within several intervals.
    EXPECT_LT(listening.Accept(500), 0);
    EXPECT_EQ(factory->Connected().size(), 1u);
    close(peer);
}

TEST_F(SessionFactoryTest, EnableConnectingStartsAPassAtOnce) {
    test::CLoopbackPort listening(true);
    // With a minute between passes, a connection inside the five-second accept below cannot come
    // from the timer, only from EnableConnecting.
    Make(60000);
    factory->RegisterConnecter(listening.Location().c_str(), 0);
    factory->EnableConnecting(false);
    StartReactor();
    factory->Start();
    EXPECT_LT(listening.Accept(300), 0);
    call->Run([&] { factory->EnableConnecting(true); });
    int peer = listening.Accept(5000);
    EXPECT_GE(peer, 0);
    EXPECT_TRUE(factory->WaitFor(1, 0));
    close(peer);
}

TEST_F(SessionFactoryTest, UnknownSessionIdIsNull) {
    Make(100);
    EXPECT_EQ(factory->GetSession(12345), nullptr);
}

TEST(StaticConnectReactorTest, SwitchPrintsOnChangeAndBindingEveryTime) {
    UseStaticConnectReactor(false, false, -1);
    ::testing::internal::CaptureStdout();
    // The first call changes the switch and prints both lines. The second changes nothing and
    // prints only the binding. The third prints only the switch, since cpu -1 gives no binding
    // line, and leaves the setting off for later tests.
    UseStaticConnectReactor(true, true, 3);
    UseStaticConnectReactor(true, true, 3);
    UseStaticConnectReactor(false, false, -1);
    const std::string out = ::dravo_vbn::test::CapturedStdout();
    EXPECT_EQ(out,
              "Info: using static connect reactor=[1]. \n"
              "Info: set bind static connect reactor to cpu [3]\n"
              "Info: set bind static connect reactor to cpu [3]\n"
              "Info: using static connect reactor=[0]. \n");
}

TEST(StaticConnectReactorTest, StartsOnce) {
    ::testing::internal::CaptureStdout();
    // The start line appears once per process, so this test has to be the first to start the
    // static connect reactor.
    StartStaticConnectReactor();
    StartStaticConnectReactor();
    const std::string out = ::dravo_vbn::test::CapturedStdout();
    size_t first = out.find("static connect reactor start. \n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("static connect reactor start. \n", first + 1), std::string::npos);
}

}  // namespace
}  // namespace dravo_vbn
