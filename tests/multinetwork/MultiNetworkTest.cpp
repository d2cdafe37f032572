#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "event/EventMonitor.h"
#include "multinetwork/LocalAddress.h"
#include "multinetwork/MultiClient.h"
#include "multinetwork/MultiNetworkFactory.h"
#include "multinetwork/MultiServer.h"
#include "multinetwork/MulticastTestSupport.h"
#include "network/NetworkFactory.h"
#include "qrvprotocol/ReportCapture.h"
#include "support/CapturedStdout.h"
#include "support/DescriptorShortage.h"
#include "support/NetworkTestSupport.h"
#include "udpnetwork/UdpClient.h"
#include "udpnetwork/UdpNetworkFactory.h"

namespace dravo_vbn {
namespace {

using namespace test;

class MultiNetworkTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        InitUdpNetworkFactory();
        InitMultiNetworkFactory();
        InitMultiNetworkFactory();
    }

    void SetUp() override {
        SKIP_WITHOUT_PRIVATE_NETWORK();
        m_Port = FreePortPair();
        ASSERT_GT(m_Port, 0);
        m_Group = TestGroup(0);
        m_Location = "multi://127.0.0.1@" + m_Group + ":" + std::to_string(m_Port);
    }

    // Both ends of one pair on loopback; their set-up lines are kept in m_Printed.
    void MakePair() {
        testing::internal::CaptureStdout();
        m_Name.reset(new CServiceName(m_Location.c_str(), false));
        m_Server.reset(GetNetworkFactory()->CreateServer(m_Name.get()));
        m_ServerChannel.reset(m_Server->Accept());
        m_ClientChannel.reset(GetNetworkFactory()->Connect(m_Name.get()));
        m_Printed = dravo_vbn::test::CapturedStdout();
        ASSERT_NE(nullptr, m_ServerChannel);
        ASSERT_NE(nullptr, m_ClientChannel);
    }

    int m_Port = 0;
    std::string m_Group;
    std::string m_Location;
    std::string m_Printed;
    std::unique_ptr<CServiceName> m_Name;
    std::unique_ptr<CServerBase> m_Server;
    std::unique_ptr<CChannel> m_ServerChannel;
    std::unique_ptr<CChannel> m_ClientChannel;
};

TEST_F(MultiNetworkTest, LocalAddressesAreFoundByTheirLeadingText) {
    char out[64];
    EXPECT_STREQ("127.0.0.1", FindLocalIPv4ByPrefix("127.0.0.1", out, sizeof out));
    EXPECT_STREQ("127.0.0.1", FindLocalIPv4ByPrefix("127.0", out, sizeof out));
    EXPECT_NE(nullptr, FindLocalIPv4ByPrefix("", out, sizeof out));
    EXPECT_EQ(nullptr, FindLocalIPv4ByPrefix("203.0.113.", out, sizeof out));
    EXPECT_EQ(nullptr, FindLocalIPv4ByPrefix("127.0.0.1", out, 4));

    int index = -1;
    testing::internal::CaptureStdout();
    EXPECT_STREQ("::1", FindLocalIPv6ByPrefix("::1", out, sizeof out, &index));
    EXPECT_EQ(nullptr, FindLocalIPv6ByPrefix("2001:db8:", out, sizeof out, &index));
    std::string printed = dravo_vbn::test::CapturedStdout();
    EXPECT_EQ(static_cast<int>(if_nametoindex("lo")), index);
    EXPECT_EQ("ipv6:::1 index:" + std::to_string(index) + "\n", printed);
}

// The namespace's one interface comes before loopback for both families, and its index goes with it.
TEST_F(MultiNetworkTest, PrefixesPickTheInterfaceBeforeLoopback) {
    SKIP_WITHOUT_PRIVATE_INTERFACE();
    char out[64];
    EXPECT_STREQ(kPrivateIPv4, FindLocalIPv4ByPrefix("", out, sizeof out));
    EXPECT_STREQ(kPrivateIPv4, FindLocalIPv4ByPrefix("10.77.", out, sizeof out));
    testing::internal::CaptureStdout();
    for (const char* prefix : {"", "fd00:77:", kPrivateIPv6}) {
        int index = -1;
        EXPECT_STREQ(kPrivateIPv6, FindLocalIPv6ByPrefix(prefix, out, sizeof out, &index)) << prefix;
        EXPECT_EQ(static_cast<int>(if_nametoindex(kPrivateInterface)), index) << prefix;
    }
    dravo_vbn::test::CapturedStdout();
}

TEST_F(MultiNetworkTest, PairedEndsCarryDatagramsThroughTheGroup) {
    MakePair();
    const std::string atGroup = "127.0.0.1@" + m_Group;
    EXPECT_NE(std::string::npos, m_Printed.find("pLocation " + atGroup + "\n"));
    EXPECT_NE(std::string::npos, m_Printed.find("local ip address:127.0.0.1\n"));
    EXPECT_NE(std::string::npos, m_Printed.find("bind to multiaddr:" + m_Group + "\n"));

    EXPECT_EQ(0, m_Server->GetId());
    EXPECT_EQ(nullptr, m_Server->Accept());
    EXPECT_TRUE(m_ServerChannel->IsDatagram());
    EXPECT_TRUE(m_ServerChannel->IsAvailable());
    EXPECT_EQ(m_Group + ":" + std::to_string(m_Port + 1), m_ServerChannel->GetRemoteAddress());
    EXPECT_EQ(m_Group + ":" + std::to_string(m_Port), m_ClientChannel->GetRemoteAddress());
    EXPECT_EQ(0, m_ServerChannel->GetRemotePort());
    EXPECT_EQ(0u, m_ServerChannel->GetRemoteIP());
    EXPECT_STREQ("", m_ServerChannel->GetLocalAddress());
    EXPECT_EQ(nullptr, m_ServerChannel->GetCommonName());

    char buffer[16];
    EXPECT_EQ(0, m_ServerChannel->Read(sizeof buffer, buffer));
    EXPECT_EQ(4, m_ClientChannel->Write(4, "ping"));
    EXPECT_EQ(2, m_ClientChannel->Write(2, "hi"));
    EXPECT_EQ("ping", Read(*m_ServerChannel));
    EXPECT_EQ("hi", Read(*m_ServerChannel));
    EXPECT_EQ(4, m_ServerChannel->Write(4, "pong"));
    EXPECT_EQ("pong", Read(*m_ClientChannel));

    // The server may go once its channel is out: the channel keeps the socket.
    m_Server.reset();
    m_Name.reset();
    EXPECT_EQ(3, m_ClientChannel->Write(3, "abc"));
    EXPECT_EQ("abc", Read(*m_ServerChannel));

    EXPECT_FALSE(m_ServerChannel->Disconnect());
    EXPECT_FALSE(m_ServerChannel->Disconnect());
    EXPECT_EQ(-1, m_ServerChannel->Read(sizeof buffer, buffer));
    EXPECT_EQ(-1, m_ServerChannel->Write(1, "x"));
}

TEST_F(MultiNetworkTest, OnlyThePairedSenderReachesTheChannel) {
    MakePair();
    int otherPort = BindRaw("0.0.0.0", 0);
    int pairedPort = BindRaw("0.0.0.0", m_Port + 1);
    // Another socket of this host joined to another group: its traffic must not leak into the channel.
    const std::string otherGroup = TestGroup(1);
    int otherMember = BindRaw(otherGroup.c_str(), m_Port);
    ASSERT_GE(otherPort, 0);
    ASSERT_GE(pairedPort, 0);
    ASSERT_GE(otherMember, 0);
    ASSERT_TRUE(JoinOnLoopback(otherMember, otherGroup));

    SendRaw(otherPort, m_Group, m_Port, "wrong port");
    SendRaw(pairedPort, otherGroup, m_Port, "wrong group");
    SendRaw(pairedPort, "127.0.0.1", m_Port, "unicast");
    // An empty datagram carries nothing and must not end the channel.
    SendRaw(pairedPort, m_Group, m_Port, "");
    SendRaw(pairedPort, m_Group, m_Port, "real");
    EXPECT_EQ("real", Read(*m_ServerChannel));
    EXPECT_TRUE(m_ServerChannel->IsConnected());

    // The same holds at the client end, whose peer sends from the service name's port.
    int serverPort = BindRaw("0.0.0.0", m_Port);
    ASSERT_GE(serverPort, 0);
    SendRaw(otherPort, m_Group, m_Port + 1, "wrong port");
    SendRaw(serverPort, m_Group, m_Port + 1, "back");
    EXPECT_EQ("back", Read(*m_ClientChannel));
    close(otherPort);
    close(pairedPort);
    close(otherMember);
    close(serverPort);
}

TEST_F(MultiNetworkTest, FailedSendIsReportedWithTheSocketError) {
    MakePair();
    CReportCapture reports;
    std::string big(70000, 'x');
    EXPECT_EQ(-1, m_ClientChannel->Write(static_cast<int>(big.size()), big.data()));
    EXPECT_EQ(1, reports.Count("error: Message too long, GET_LAST_SOCK_ERROR()=90"));
    EXPECT_TRUE(m_ClientChannel->IsConnected());
}

// The client's location may come from a name server: every bad one is a failed connect. Only the one that
// a system call refuses (the join of a group that is none) is a failure inside the library.
TEST_F(MultiNetworkTest, ClientSetUpFailuresAreFailedConnects) {
    const std::string port = ":" + std::to_string(m_Port);
    // A location that can never connect, however often it is tried, is a fault the application hears of,
    // with the step that refused it; so is a system call that failed. A prefix that names no interface of
    // this machine now may name one later, and is no fault.
    struct Case {
        std::string location;
        const char* error;
        const char* failedCall;
        const char* locationReason;  // null: the fault, if any, is a system call's
    } cases[] = {
        {"multi://" + m_Group + port, "parse hostip failed", "host",
         "not a local-address prefix, @ and a group"},
        {"multi://203.0.113.@" + m_Group + port, "get hostip failed", nullptr, nullptr},
        {"multi://127.0.0.1@not-a-group" + port, "set ip to imr_interface failed", "inet_pton",
         "the group is not an IPv4 address"},
        {"multi://127.0.0.1@127.0.0.1" + port, "set ip to imr_interface failed", "setsockopt", nullptr},
        {"multi://127.0.0.1@" + m_Group + ":65535", "multi bind fail", "port", "not in 1 to 65534"},
        {"multi://127.0.0.1@" + m_Group + ":0", "multi bind fail", "port", "not in 1 to 65534"},
        {"multi://::1@ff15::zz" + port, "rong multicast IP address", "inet_pton",
         "the group is not an IPv6 address"},
        {"multi://2001:db8:@ff15::1" + port, "get hostip failed", nullptr, nullptr},
    };
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        CReportCapture reports;
        CServiceName name(c.location.c_str(), false);
        CMultiClient client;
        EXPECT_EQ(nullptr, client.Connect(&name)) << c.location;
        EXPECT_STREQ(c.error, client.m_ErrorText) << c.location;
        EXPECT_STREQ(c.failedCall, client.GetFault().call) << c.location;
        const std::string report = c.locationReason != nullptr
                                       ? std::string(c.error) + ", " + c.failedCall + ": " + c.locationReason
                                       : std::string(c.error) + ", GET_LAST_SOCK_ERROR()=";
        EXPECT_EQ(1, reports.Count("vbn_frame 4 " + report)) << c.location;
        if (c.locationReason != nullptr) {
            EXPECT_STREQ(c.locationReason, client.GetFault().reason) << c.location;
        }
    }
    dravo_vbn::test::CapturedStdout();
}

// Runs in the death test's child: with no descriptor free the connect fails and is reported, as one whose
// prefix names no interface is, now with the error code of the system call that failed, which is the fault
// it tells; once a descriptor is free it works. The location without an interface, met first with
// descriptors free, also lets the undefined-behaviour checker meet every type involved: its check needs
// descriptors of its own.
void ConnectWithAFullDescriptorTable(const std::string& location, const std::string& noInterface) {
    CReportCapture reports;
    CServiceName unusable(noInterface.c_str(), false);
    TConnectFault fault;
    Require(GetNetworkFactory()->Connect(&unusable, &fault) == nullptr, "no channel without an interface");
    Require(
        reports.Count("vbn_frame 4 get hostip failed, GET_LAST_SOCK_ERROR()=0") == 1 && fault.call == nullptr,
        "a failure of no system call has no error code");
    {
        CReportCapture ownReports;
        CServiceName name(location.c_str(), false);
        CDescriptorShortage shortage;
        Require(GetNetworkFactory()->Connect(&name, &fault) == nullptr, "no channel without a descriptor");
    }
    Require(fault.call != nullptr && std::string(fault.call) == "getifaddrs" &&
                std::string(fault.reason) == strerror(EMFILE),
            "the shortage is the fault");
    ConnectAroundAShortage(location, reports, "vbn_frame 4 get hostip failed, GET_LAST_SOCK_ERROR()=24");
}

TEST_F(MultiNetworkTest, FullDescriptorTableIsAFailedConnect) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ConnectWithAFullDescriptorTable(
                    m_Location, "multi://203.0.113.@" + m_Group + ":" + std::to_string(m_Port)),
                testing::ExitedWithCode(0), "");
}

TEST_F(MultiNetworkTest, ServerSetUpFailuresStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string port = ":" + std::to_string(m_Port);
    EXPECT_EXIT(MakeServerWithReportsOnStderr<CMultiServer>("multi://" + m_Group + port),
                testing::ExitedWithCode(1), "parse hostip failed");
    EXPECT_EXIT(MakeServerWithReportsOnStderr<CMultiServer>("multi://203.0.113.@" + m_Group + port),
                testing::ExitedWithCode(1), "get hostip failed");
    EXPECT_EXIT(MakeServerWithReportsOnStderr<CMultiServer>("multi://127.0.0.1@127.0.0.1" + port),
                testing::ExitedWithCode(1), "setsockopt error,join multicast failed");
    EXPECT_EXIT(MakeServerWithReportsOnStderr<CMultiServer>("multi://::1@ff15::zz" + port),
                testing::ExitedWithCode(1), "rong multicast IP address");
}

TEST_F(MultiNetworkTest, IPv6EndsJoinTheGroupOnTheInterfaceOfTheirPrefix) {
    const std::string group = "ff15::" + std::to_string(getpid() % 10000);
    const std::string location = "multi://::1@" + group + ":" + std::to_string(m_Port);
    testing::internal::CaptureStdout();
    CServiceName name(location.c_str(), false);
    ASSERT_TRUE(name.m_IsIPv6);
    std::unique_ptr<CServerBase> server(GetNetworkFactory()->CreateServer(&name));
    std::unique_ptr<CChannel> serverChannel(server->Accept());
    std::unique_ptr<CChannel> clientChannel(GetNetworkFactory()->Connect(&name));
    std::string printed = dravo_vbn::test::CapturedStdout();
    ASSERT_NE(nullptr, serverChannel);
    ASSERT_NE(nullptr, clientChannel);
    EXPECT_NE(std::string::npos, printed.find("local ipv6 address:::1\n"));
    EXPECT_NE(std::string::npos, printed.find("bind to multiaddr:" + group + "\n"));
    EXPECT_EQ(group + ":" + std::to_string(m_Port + 1), serverChannel->GetRemoteAddress());
    EXPECT_EQ(group + ":" + std::to_string(m_Port), clientChannel->GetRemoteAddress());
}

TEST_F(MultiNetworkTest, ChainServesMultiBeforePassingOthersOn) {
    CServiceName multi(m_Location.c_str(), false);
    CServiceName udp(("udp://127.0.0.1:" + std::to_string(m_Port)).c_str(), false);
    std::unique_ptr<CClientBase> multiClient(GetNetworkFactory()->CreateClient(&multi));
    std::unique_ptr<CClientBase> udpClient(GetNetworkFactory()->CreateClient(&udp));
    EXPECT_NE(nullptr, dynamic_cast<CMultiClient*>(multiClient.get()));
    EXPECT_NE(nullptr, dynamic_cast<CUdpClient*>(udpClient.get()));
    const char* reason = nullptr;
    EXPECT_TRUE(CServiceName::Validate(m_Location.c_str(), &reason));
}

}  // namespace
}  // namespace dravo_vbn
