// TLS channels that handshake: data both ways, records the reactor's notices must not strand, the cipher
// list a server admits, the factory in the chain and IPv6 hosts.
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "channelprotocol/Session.h"
#include "channelprotocol/StackTestSupport.h"
#include "event/SelectReactor.h"
#include "qrvprotocol/ReportCapture.h"
#include "sslnetwork/SslClient.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/SslTestSupport.h"
#include "support/NetworkTestSupport.h"

namespace dravo_vbn {
namespace test {
namespace {

TEST_F(SslNetworkTest, MutualHandshakeCarriesDataBothWaysAndNamesThePeers) {
    CSslNetworkFactory serverSide;
    CSslNetworkFactory clientSide;
    ASSERT_EQ(0, Register(serverSide, true, "server.pem", "server.key"));
    ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));

    CReportCapture reports;
    TPair pair = Handshake(serverSide, clientSide);
    ASSERT_NE(nullptr, pair.m_Client) << pair.m_ClientError;
    ASSERT_NE(nullptr, pair.m_Server) << pair.m_ServerError;
    EXPECT_EQ(nullptr, pair.m_ClientError);
    EXPECT_EQ(nullptr, pair.m_ServerError);
    EXPECT_EQ(1, reports.Count("dravo_vbn::CSslClient::CreateChannel SSL Client Version[TLSv1.3]"));
    EXPECT_EQ(1, reports.Count("dravo_vbn::CSslServer::CreateChannel SSL Server Version[TLSv1.3]"));

    EXPECT_STREQ("kesto-server", pair.m_Client->GetCommonName());
    EXPECT_STREQ("kesto-client", pair.m_Server->GetCommonName());
    EXPECT_FALSE(pair.m_Client->IsDatagram());
    EXPECT_STREQ("127.0.0.1", pair.m_Client->GetRemoteAddress());
    EXPECT_STREQ("127.0.0.1", pair.m_Server->GetRemoteAddress());

    char buffer[16];
    EXPECT_EQ(0, pair.m_Server->Read(sizeof buffer, buffer));
    EXPECT_EQ("hello", Transfer(*pair.m_Client, *pair.m_Server, "hello"));
    EXPECT_EQ("world", Transfer(*pair.m_Server, *pair.m_Client, "world"));
    // Several records each way, with reads smaller than a record.
    std::string up = Pattern(200000, 1);
    std::string down = Pattern(150000, 2);
    EXPECT_TRUE(up == Transfer(*pair.m_Client, *pair.m_Server, up));
    EXPECT_TRUE(down == Transfer(*pair.m_Server, *pair.m_Client, down));

    // A peer that goes away reads as -1, and a disconnected channel fails at once.
    pair.m_Server.reset();
    EXPECT_EQ(-1, NextReadResult(*pair.m_Client));
    EXPECT_FALSE(pair.m_Client->Disconnect());
    EXPECT_EQ(-1, pair.m_Client->Read(sizeof buffer, buffer));
    EXPECT_EQ(-1, pair.m_Client->Write(1, "x"));
}

// The reader a session puts under the channel, fed one readiness notice at a time as the reactor would: a
// receive buffer of 1 KB, so that one notice's budget ends long before a 16 KB record does.
TEST_F(SslNetworkTest, RecordsAlreadyTakenOffTheSocketReachTheSessionWithoutAnotherNotice) {
    CSslNetworkFactory serverSide;
    CSslNetworkFactory clientSide;
    ASSERT_EQ(0, Register(serverSide, false, "server.pem", "server.key"));
    ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));
    TPair pair = Handshake(serverSide, clientSide);
    ASSERT_NE(nullptr, pair.m_Client) << pair.m_ClientError;
    ASSERT_NE(nullptr, pair.m_Server) << pair.m_ServerError;

    // Four records in one burst, all of them in the reader's socket before it reads; then silence.
    const std::string burst = Pattern(4 * 16384, 4);
    for (size_t sent = 0; sent < burst.size();) {
        int written = pair.m_Server->Write(static_cast<int>(burst.size() - sent), burst.data() + sent);
        ASSERT_GE(written, 0);
        sent += static_cast<size_t>(written);
        struct pollfd entry = {pair.m_Server->GetId(), POLLOUT, 0};
        ASSERT_TRUE(sent == burst.size() || poll(&entry, 1, kSslWaitMs) == 1);
    }

    CSelectReactor reactor;
    const int socket = pair.m_Client->GetId();
    CSession* session = new CSession(&reactor, pair.m_Client.release(), 1024);
    stack_test::CRecordingLayer upper(&reactor);
    upper.AttachLower(session->GetChannelProtocol(), 0);
    std::string received;
    while (received.size() < burst.size() && WaitReadable(socket, 1000)) {
        EXPECT_EQ(0, session->HandleInput());
        for (const std::string& package : upper.received) {
            received += package;
        }
        upper.received.clear();
    }
    EXPECT_EQ(burst.size(), received.size());
    EXPECT_TRUE(burst == received);
    delete session;
}

TEST_F(SslNetworkTest, ServerAdmitsOnlyItsCipherList) {
    CSslNetworkFactory serverSide;
    ASSERT_EQ(0, Register(serverSide, false, "server.pem", "server.key"));
    struct Case {
        const char* offered;
        bool accepted;
    } cases[] = {
        {"aNULL:@SECLEVEL=0", false},
        // Acceptable to the TLS library's own default list, but not forward-secret AEAD.
        {"ECDHE-ECDSA-AES128-SHA", false},
        {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
    };
    for (const Case& c : cases) {
        // A TLS 1.2 client that does not verify, offering one kind of suite only.
        SSL_CTX* offering = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_max_proto_version(offering, TLS1_2_VERSION);
        ASSERT_EQ(1, SSL_CTX_set_cipher_list(offering, c.offered));
        CSslClient client(offering);
        CReportCapture reports;
        TPair pair = Handshake(serverSide, client);
        EXPECT_EQ(c.accepted, pair.m_Server != nullptr) << c.offered;
        EXPECT_EQ(c.accepted, pair.m_Client != nullptr) << c.offered;
        if (c.accepted) {
            EXPECT_EQ(1, reports.Count("SSL Server Version[TLSv1.2]"));
            EXPECT_EQ(nullptr, pair.m_Client->GetCommonName());
        } else {
            EXPECT_STREQ(kHandshakeFailed, pair.m_ServerError) << c.offered;
        }
        pair = TPair();
        SSL_CTX_free(offering);
    }
}

TEST_F(SslNetworkTest, GlobalFactoryServesSslInTheChain) {
    InitSslNetworkFactory();
    InitSslNetworkFactory();
    EXPECT_EQ(GetSslNetworkFactory(), GetSslNetworkFactory());
    CServiceName name("ssl://127.0.0.1:5000", false);
    std::unique_ptr<CClientBase> client(GetNetworkFactory()->CreateClient(&name));
    EXPECT_NE(nullptr, dynamic_cast<CSslClient*>(client.get()));
    EXPECT_TRUE(GetNetworkFactory()->ServesChannel("ssl"));
}

TEST_F(SslNetworkTest, IPv6HostIsCheckedAgainstTheCertificate) {
    if (!HasIPv6Loopback()) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    CSslNetworkFactory serverSide;
    CSslNetworkFactory clientSide;
    ASSERT_EQ(0, Register(serverSide, false, "server.pem", "server.key"));
    ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));
    TPair pair = Handshake(serverSide, clientSide, "ssl://::1:0", "::1");
    EXPECT_NE(nullptr, pair.m_Client) << pair.m_ClientError;
    EXPECT_NE(nullptr, pair.m_Server) << pair.m_ServerError;
}

}  // namespace
}  // namespace test
}  // namespace dravo_vbn
