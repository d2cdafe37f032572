#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "event/EventMonitor.h"
#include "network/NetworkFactory.h"
#include "qrvprotocol/ReportCapture.h"
#include "support/CapturedStdout.h"
#include "support/DescriptorShortage.h"
#include "support/NetworkTestSupport.h"
#include "support/PrivateNetwork.h"
#include "udpnetwork/UdpClient.h"
#include "udpnetwork/UdpNetworkFactory.h"
#include "udpnetwork/UdpServer.h"

namespace dravo_vbn {
namespace {

using test::ConnectAroundAShortage;
using test::CReportCapture;
using test::FreePortPair;
using test::MakeServerWithReportsOnStderr;
using test::Require;
using test::WaitReadable;

// A plain datagram socket bound to host:port, with address reuse on as every endpoint of the channel has.
int BindRaw(const char* host, int port, bool reuse = true) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    if (reuse) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_aton(host, &address.sin_addr);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void SendRaw(int fd, int port, const std::string& data) {
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
}

std::string Read(CChannel& channel) {
    char buffer[2048];
    if (!WaitReadable(channel.GetId())) {
        return "<nothing>";
    }
    int n = channel.Read(sizeof buffer, buffer);
    return n > 0 ? std::string(buffer, n) : "<" + std::to_string(n) + ">";
}

class UdpNetworkTest : public testing::Test {
protected:
    static void SetUpTestSuite() { InitUdpNetworkFactory(); }

    void SetUp() override {
        SKIP_WITHOUT_PRIVATE_NETWORK();
        m_Port = FreePortPair();
        ASSERT_GT(m_Port, 0);
        m_Location = "udp://127.0.0.1:" + std::to_string(m_Port);
    }

    // The server end and the client end of one pair on loopback.
    void MakePair() {
        m_Name.reset(new CServiceName(m_Location.c_str(), false));
        m_Server.reset(GetNetworkFactory()->CreateServer(m_Name.get()));
        ASSERT_EQ(-1, m_Server->GetId());
        m_ServerChannel.reset(m_Server->Accept());
        ASSERT_NE(nullptr, m_ServerChannel);
        m_ClientChannel.reset(GetNetworkFactory()->Connect(m_Name.get()));
        ASSERT_NE(nullptr, m_ClientChannel);
    }

    int m_Port = 0;
    std::string m_Location;
    std::unique_ptr<CServiceName> m_Name;
    std::unique_ptr<CServerBase> m_Server;
    std::unique_ptr<CChannel> m_ServerChannel;
    std::unique_ptr<CChannel> m_ClientChannel;
};

TEST_F(UdpNetworkTest, PairedPortsCarryDatagramsBothWays) {
    MakePair();
    EXPECT_EQ(0, m_Server->GetId());
    EXPECT_EQ(nullptr, m_Server->Accept());
    EXPECT_TRUE(m_ClientChannel->IsDatagram());
    EXPECT_TRUE(m_ClientChannel->IsAvailable());
    EXPECT_STREQ("0.0.0.0", m_ClientChannel->GetRemoteAddress());
    EXPECT_EQ(0, m_ClientChannel->GetRemotePort());
    EXPECT_STREQ("", m_ClientChannel->GetLocalAddress());
    EXPECT_EQ(nullptr, m_ClientChannel->GetCommonName());

    char buffer[16];
    EXPECT_EQ(0, m_ServerChannel->Read(sizeof buffer, buffer));
    EXPECT_EQ(4, m_ClientChannel->Write(4, "ping"));
    EXPECT_EQ(2, m_ClientChannel->Write(2, "hi"));
    // One datagram per read, never joined.
    EXPECT_EQ("ping", Read(*m_ServerChannel));
    EXPECT_EQ("hi", Read(*m_ServerChannel));
    EXPECT_STREQ("127.0.0.1", m_ServerChannel->GetRemoteAddress());
    EXPECT_EQ(m_Port + 1, m_ServerChannel->GetRemotePort());
    EXPECT_EQ(htonl(INADDR_LOOPBACK), m_ServerChannel->GetRemoteIP());

    EXPECT_EQ(4, m_ServerChannel->Write(4, "pong"));
    EXPECT_EQ("pong", Read(*m_ClientChannel));
    EXPECT_EQ(m_Port, m_ClientChannel->GetRemotePort());

    // The second channel survives the refused second accept, and a destroyed server keeps its socket open.
    m_Server.reset();
    EXPECT_EQ(3, m_ClientChannel->Write(3, "abc"));
    EXPECT_EQ("abc", Read(*m_ServerChannel));
}

TEST_F(UdpNetworkTest, DatagramsFromAnyoneButThePeerAreIgnored) {
    MakePair();
    // Another port on the peer's address, and the peer's port on another loopback address.
    int otherPort = BindRaw("127.0.0.1", 0);
    int otherHost = BindRaw("127.0.0.2", m_Port + 1);
    ASSERT_GE(otherPort, 0);
    ASSERT_GE(otherHost, 0);
    SendRaw(otherPort, m_Port, "forged");
    SendRaw(otherHost, m_Port, "forged");
    // An empty datagram from a stranger must not end the channel.
    SendRaw(otherPort, m_Port, "");
    // Loopback delivers within sendto: all three are queued now.
    ASSERT_TRUE(WaitReadable(m_ServerChannel->GetId()));
    char buffer[16];
    EXPECT_EQ(0, m_ServerChannel->Read(sizeof buffer, buffer));
    EXPECT_TRUE(m_ServerChannel->IsConnected());
    EXPECT_STREQ("0.0.0.0", m_ServerChannel->GetRemoteAddress());

    SendRaw(otherPort, m_Port + 1, "forged");
    EXPECT_EQ(4, m_ClientChannel->Write(4, "real"));
    EXPECT_EQ("real", Read(*m_ServerChannel));
    EXPECT_EQ(4, m_ServerChannel->Write(4, "back"));
    EXPECT_EQ("back", Read(*m_ClientChannel));
    close(otherPort);
    close(otherHost);
}

TEST_F(UdpNetworkTest, EmptyDatagramFromThePeerEndsTheChannel) {
    MakePair();
    EXPECT_EQ(-1, m_ClientChannel->Write(0, ""));
    int peer = BindRaw("127.0.0.1", m_Port + 1);
    ASSERT_GE(peer, 0);
    SendRaw(peer, m_Port, "");
    EXPECT_EQ("<-1>", Read(*m_ServerChannel));
    close(peer);
}

TEST_F(UdpNetworkTest, DisconnectClosesOnceAndLaterCallsFail) {
    MakePair();
    EXPECT_FALSE(m_ClientChannel->Disconnect());
    EXPECT_FALSE(m_ClientChannel->Disconnect());
    EXPECT_EQ(0, m_ClientChannel->GetId());
    char byte;
    EXPECT_EQ(-1, m_ClientChannel->Read(1, &byte));
    EXPECT_EQ(-1, m_ClientChannel->Write(1, "x"));
    // The port is free again.
    int rebound = BindRaw("0.0.0.0", m_Port + 1, false);
    EXPECT_GE(rebound, 0);
    close(rebound);
}

TEST_F(UdpNetworkTest, TwoClientsOfOnePortBothBind) {
    MakePair();
    CServiceName name(m_Location.c_str(), false);
    std::unique_ptr<CChannel> second(GetNetworkFactory()->Connect(&name));
    EXPECT_NE(nullptr, second);
}

TEST_F(UdpNetworkTest, OversizedDatagramFailsTheWrite) {
    MakePair();
    std::string big(70000, 'x');
    EXPECT_EQ(-1, m_ClientChannel->Write(static_cast<int>(big.size()), big.data()));
}

// Cut to the buffer, its front would pass for the whole datagram.
TEST_F(UdpNetworkTest, DatagramLargerThanTheReadIsDropped) {
    MakePair();
    EXPECT_EQ(9, m_ClientChannel->Write(9, "too large"));
    EXPECT_EQ(4, m_ClientChannel->Write(4, "fits"));
    char buffer[4];
    int n = 0;
    for (int round = 0; round < 100 && n == 0 && WaitReadable(m_ServerChannel->GetId()); ++round) {
        n = m_ServerChannel->Read(sizeof buffer, buffer);
    }
    ASSERT_EQ(4, n);
    EXPECT_EQ("fits", std::string(buffer, sizeof buffer));
}

TEST_F(UdpNetworkTest, BadAddressesAndBusyPortsAreFailedConnects) {
    int busy = BindRaw("0.0.0.0", m_Port + 1, false);
    ASSERT_GE(busy, 0);
    // An address that can never work is a fault the application hears of; a busy port may free itself.
    const char* const kNeverWorks = "not a dotted IPv4 address with a port of 1 to 65534";
    struct Case {
        std::string location;
        const char* error;
        const char* faultCall;
        const char* faultReason;
    } cases[] = {
        {m_Location, "udp bind fail", "bind", strerror(EADDRINUSE)},
        {"udp://localhost:" + std::to_string(m_Port), "Invalid udp address", "address", kNeverWorks},
        {"udp://127.0.0.1:65535", "Invalid udp address", "address", kNeverWorks},
        {"udp://127.0.0.1:-3", "Invalid udp address", "address", kNeverWorks},
        {"udp://127.0.0.1:0", "Invalid udp address", "address", kNeverWorks},
    };
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        CServiceName name(c.location.c_str(), false);
        CUdpClient client;
        EXPECT_EQ(nullptr, client.Connect(&name)) << c.location;
        EXPECT_STREQ(c.error, client.m_ErrorText) << c.location;
        EXPECT_STREQ(c.faultCall, client.GetFault().call) << c.location;
        EXPECT_STREQ(c.faultReason, client.GetFault().reason) << c.location;
    }
    dravo_vbn::test::CapturedStdout();
    close(busy);
}

// Runs in the death test's child: with no descriptor free the connect fails and is reported, as one on a
// busy port is, with its error code and the step that failed; once a descriptor is free it works. The busy
// port, met first with descriptors free, also lets the undefined-behaviour checker meet every type involved:
// its check needs descriptors of its own.
void ConnectWithAFullDescriptorTable(const std::string& location, int port) {
    CReportCapture reports;
    CServiceName name(location.c_str(), false);
    const int busy = BindRaw("0.0.0.0", port + 1, false);
    Require(GetNetworkFactory()->Connect(&name) == nullptr, "no channel on a busy port");
    close(busy);
    Require(reports.Count("vbn_frame 4 udp bind fail, GET_LAST_SOCK_ERROR()=98") == 1,
            "the busy port is reported with its error code");
    ConnectAroundAShortage(location, reports,
                           "vbn_frame 4 Can not create socket for udp CClient, GET_LAST_SOCK_ERROR()=24");
}

TEST_F(UdpNetworkTest, FullDescriptorTableIsAFailedConnect) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ConnectWithAFullDescriptorTable(m_Location, m_Port), testing::ExitedWithCode(0), "");
}

TEST_F(UdpNetworkTest, ServerStopsOnBusyPortOrBadPeerAddress) {
    int busy = BindRaw("0.0.0.0", m_Port, false);
    ASSERT_GE(busy, 0);
    EXPECT_EXIT(MakeServerWithReportsOnStderr<CUdpServer>(m_Location), testing::ExitedWithCode(1),
                "udp bind fail");
    close(busy);
    EXPECT_EXIT(MakeServerWithReportsOnStderr<CUdpServer>("udp://:" + std::to_string(m_Port)),
                testing::ExitedWithCode(1), "Invalid udp address");
    EXPECT_EXIT(MakeServerWithReportsOnStderr<CUdpServer>("udp://127.0.0.1:65535"),
                testing::ExitedWithCode(1), "Invalid udp address");
}

}  // namespace
}  // namespace dravo_vbn
