// Multicast pairs made by the library's own server and client ends, on loopback and on the private
// network's interface, IPv4 and IPv6: the channels alone, then sessions on a running reactor.
#include <gtest/gtest.h>
#include <net/if.h>

#include <functional>
#include <memory>
#include <string>

#include "event/SelectReactor.h"
#include "multinetwork/MulticastClientApi.h"
#include "multinetwork/MulticastSessionExtend.h"
#include "multinetwork/MulticastTestSupport.h"
#include "network/NetworkFactory.h"
#include "support/CapturedStdout.h"

namespace dravo_vbn {
namespace {

using namespace test;

typedef CRecordingReceiver::TClock TClock;

// Both ends of the pair of one group.
struct TPair {
    std::unique_ptr<CChannel> server;
    std::unique_ptr<CChannel> client;
};

class MulticastPlaceTest : public testing::TestWithParam<TMultiPlace> {
protected:
    static void SetUpTestSuite() { InitMulticastSessions(); }

    void SetUp() override {
        SKIP_WITHOUT_PRIVATE_NETWORK();
        if (GetParam().onInterface) {
            SKIP_WITHOUT_PRIVATE_INTERFACE();
        }
        m_Port = FreePortPair();
        ASSERT_GT(m_Port, 0);
    }

    std::string Location(int groupIndex) const { return MultiLocation(GetParam(), groupIndex, m_Port); }

    // The server end's channel and the client end's, of the group's location; set-up lines go to m_Printed.
    TPair MakePair(int groupIndex) {
        TPair pair;
        testing::internal::CaptureStdout();
        CServiceName name(Location(groupIndex).c_str(), false);
        std::unique_ptr<CServerBase> server(GetNetworkFactory()->CreateServer(&name));
        pair.server.reset(server->Accept());
        pair.client.reset(GetNetworkFactory()->Connect(&name));
        m_Printed += dravo_vbn::test::CapturedStdout();
        return pair;
    }

    // The receiving side the user API makes, on the location of group 0, reporting to receiver.
    std::unique_ptr<CMulticastClientApi> MakeReceiver(CReactor* reactor, CRecordingReceiver* receiver,
                                                      int cycleMs) {
        testing::internal::CaptureStdout();
        std::unique_ptr<CMulticastClientApi> api(
            CreateMulticastClientApi(reactor, Location(0).c_str(), 0, cycleMs));
        m_Printed += dravo_vbn::test::CapturedStdout();
        api->RegisterCallback(receiver);
        return api;
    }

    int m_Port = 0;
    std::string m_Printed;
};

// Runs the reactor until done says so (or gives up waiting), then stops it.
bool RunUntil(CSelectReactor* reactor, const std::function<bool()>& done) {
    reactor->Create();
    const bool result = done();
    reactor->Stop(0);
    reactor->Join();
    return result;
}

// Timers never fire early by more than the millisecond the clock rounds off per cycle: the n-th event
// cannot come before n cycles have passed.
void ExpectNoFasterThanTheCycle(const std::vector<TClock::time_point>& times, TClock::time_point start,
                                int cycleMs) {
    for (size_t i = 0; i < times.size(); ++i) {
        const int cycles = static_cast<int>(i) + 1;
        EXPECT_GE(times[i] - start, std::chrono::milliseconds(cycles * (cycleMs - 1))) << "event " << cycles;
    }
}

INSTANTIATE_TEST_SUITE_P(Places, MulticastPlaceTest, testing::ValuesIn(kMultiPlaces), MultiPlaceName);

TEST_P(MulticastPlaceTest, PairCarriesDatagramsBothWays) {
    TPair pair = MakePair(0);
    ASSERT_NE(nullptr, pair.server);
    ASSERT_NE(nullptr, pair.client);
    const std::string group = GetParam().group(0);
    const bool ipv6 = group.find(':') != std::string::npos;
    const std::string local = !GetParam().onInterface ? "127.0.0.1" : ipv6 ? kPrivateIPv6 : kPrivateIPv4;
    EXPECT_NE(std::string::npos,
              m_Printed.find("local " + std::string(ipv6 ? "ipv6" : "ip") + " address:" + local + "\n"))
        << m_Printed;
    if (ipv6) {
        const std::string index = std::to_string(if_nametoindex(kPrivateInterface));
        EXPECT_NE(std::string::npos, m_Printed.find("ipv6:" + local + " index:" + index + "\n")) << m_Printed;
    }
    EXPECT_NE(std::string::npos, m_Printed.find("bind to multiaddr:" + group + "\n"));
    EXPECT_EQ(group + ":" + std::to_string(m_Port + 1), pair.server->GetRemoteAddress());
    EXPECT_EQ(group + ":" + std::to_string(m_Port), pair.client->GetRemoteAddress());

    EXPECT_EQ(4, pair.client->Write(4, "ping"));
    EXPECT_EQ(2, pair.client->Write(2, "hi"));
    EXPECT_EQ("ping", Read(*pair.server));
    EXPECT_EQ("hi", Read(*pair.server));
    EXPECT_EQ(4, pair.server->Write(4, "pong"));
    EXPECT_EQ("pong", Read(*pair.client));
}

// Both groups on one port: once the other group's datagram reached its own end, none of it can still be
// on its way to this one.
TEST_P(MulticastPlaceTest, SocketJoinedToAnotherGroupReceivesNothing) {
    TPair mine = MakePair(0);
    TPair other = MakePair(1);
    ASSERT_NE(nullptr, mine.server);
    ASSERT_NE(nullptr, other.server);
    ASSERT_NE(nullptr, mine.client);
    ASSERT_NE(nullptr, other.client);
    EXPECT_EQ(5, other.client->Write(5, "other"));
    EXPECT_EQ("other", Read(*other.server));
    EXPECT_EQ(4, other.server->Write(4, "back"));
    EXPECT_EQ("back", Read(*other.client));
    EXPECT_EQ(4, mine.client->Write(4, "mine"));
    EXPECT_EQ("mine", Read(*mine.server));
    EXPECT_EQ(4, mine.server->Write(4, "ours"));
    EXPECT_EQ("ours", Read(*mine.client));
}

// A datagram larger than the read's buffer is dropped whole, never handed on cut short.
TEST_P(MulticastPlaceTest, DatagramLargerThanTheReadIsDropped) {
    TPair pair = MakePair(0);
    ASSERT_NE(nullptr, pair.server);
    ASSERT_NE(nullptr, pair.client);
    const int size = CMulticastSession::kReceiveSize;
    const std::string big(static_cast<size_t>(size) + 1, 'x');
    const std::string fits(static_cast<size_t>(size), 'y');
    EXPECT_EQ(size + 1, pair.client->Write(size + 1, big.data()));
    EXPECT_EQ(size, pair.client->Write(size, fits.data()));
    EXPECT_EQ(3, pair.client->Write(3, "end"));
    EXPECT_EQ(fits, Read(*pair.server, size));
    EXPECT_EQ("end", Read(*pair.server, size));
}

const int kCycleMs = 40;

// A sending session and the receiving side the user API makes, on one running reactor.
TEST_P(MulticastPlaceTest, HeartbeatsArriveAtTheirCycle) {
    const TClock::time_point start = TClock::now();
    CSelectReactor reactor;
    CRecordingReceiver receiver;
    std::unique_ptr<CMulticastClientApi> api = MakeReceiver(&reactor, &receiver, 60000);
    testing::internal::CaptureStdout();
    CServiceName name(Location(0).c_str(), false);
    CChannel* channel = GetNetworkFactory()->Connect(&name);
    dravo_vbn::test::CapturedStdout();
    ASSERT_NE(nullptr, channel);
    std::unique_ptr<CMulticastSessionExtend> sender(
        new CMulticastSessionExtend(&reactor, channel, true, 0, kCycleMs));
    reactor.RegisterIO(sender.get());
    ASSERT_TRUE(RunUntil(&reactor, [&] { return receiver.WaitFor(0, 3); }));
    ExpectNoFasterThanTheCycle(receiver.heartbeatTimes, start, kCycleMs);
    for (const std::string& heartbeat : receiver.heartbeats) {
        EXPECT_EQ(HeartbeatBytes(), heartbeat);
    }
    EXPECT_TRUE(receiver.packages.empty());
    EXPECT_TRUE(receiver.timeoutTimes.empty());
}

TEST_P(MulticastPlaceTest, SilentGroupTimesOutEveryCycle) {
    const TClock::time_point start = TClock::now();
    CSelectReactor reactor;
    CRecordingReceiver receiver;
    std::unique_ptr<CMulticastClientApi> api = MakeReceiver(&reactor, &receiver, kCycleMs);
    ASSERT_TRUE(RunUntil(&reactor, [&] { return receiver.WaitFor(0, 0, 3); }));
    ExpectNoFasterThanTheCycle(receiver.timeoutTimes, start, kCycleMs);
    EXPECT_TRUE(receiver.heartbeats.empty());
}

}  // namespace
}  // namespace dravo_vbn
