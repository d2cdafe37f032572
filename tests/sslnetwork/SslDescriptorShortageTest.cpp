// TLS connects when descriptors run short or an error is left queued on the thread: a failed connect that
// says why, and handshakes that go through again once descriptors are free.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "qrvprotocol/ReportCapture.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/SslTestSupport.h"
#include "support/DescriptorShortage.h"
#include "support/LoopbackPeer.h"

namespace dravo_vbn {
namespace test {
namespace {

// Runs in the death test's child, SSL_CERT_FILE naming no file: an error some other use of the TLS library
// left queued on the thread is none of the client context's, so the context is made and the client hello
// reaches the front.
void ConnectAfterAStaleError(const char* missingTrustFile) {
    setenv("SSL_CERT_FILE", missingTrustFile, 1);
    CSslNetworkFactory clientSide;
    CLoopbackPort front(true);
    CServiceName name(Location("127.0.0.1", front.Port()).c_str(), false);
    ERR_raise(ERR_LIB_SYS, EMFILE);
    std::unique_ptr<CClientBase> client(clientSide.CreateClient(&name));
    std::thread connector([&] { client->Connect(&name); });
    int accepted = front.Accept(kSslWaitMs);
    const std::string hello = ReadExactly(accepted, 5, kSslWaitMs);
    close(accepted);
    connector.join();
    Require(hello.size() == 5 && hello[0] == '\x16', "the client hello reaches the front");
    SslNetworkTest::ExitChild();
}

TEST_F(SslNetworkTest, ErrorLeftQueuedOnTheThreadIsNoShortage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string missing = s_Pki->Path("missing.pem");
    EXPECT_EXIT(ConnectAfterAStaleError(missing.c_str()), testing::ExitedWithCode(0), "");
}

// Runs in the death test's child: the client is made while no descriptor is free, so its context cannot
// read the default trust store that SSL_CERT_FILE names (registered files were read at their
// registration); its connect, once descriptors are free, fails without reaching the front and says why.
// warmUp's handshake lets the undefined-behaviour checker meet every type first.
void ConnectWithoutAContext(CSslNetworkFactory& serverSide, CSslNetworkFactory& warmUp,
                            CSslNetworkFactory& clientSide, const char* defaultTrustFile) {
    setenv("SSL_CERT_FILE", defaultTrustFile, 1);
    Require(Handshake(serverSide, warmUp).m_Client != nullptr, "handshakes");
    CLoopbackPort front(true);
    CServiceName name(Location("127.0.0.1", front.Port()).c_str(), false);
    std::unique_ptr<CClientBase> client;
    {
        CDescriptorShortage shortage;
        client.reset(clientSide.CreateClient(&name));
    }
    Require(client->Connect(&name) == nullptr, "no channel without a context");
    Require(front.Accept(200) == -1, "nothing reaches the front");
    Require(client->GetFault().call != nullptr && std::string(client->GetFault().reason) == strerror(EMFILE),
            "the fault says why");
    SslNetworkTest::ExitChild();
}

TEST_F(SslNetworkTest, ContextThatCannotBeMadeIsAFailedConnect) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CSslNetworkFactory serverSide;
    CSslNetworkFactory warmUp;
    CSslNetworkFactory clientSide;
    ASSERT_EQ(0, Register(serverSide, false, "server.pem", "server.key"));
    ASSERT_EQ(0, Register(warmUp, false, "client.pem", "client.key"));
    const std::string caFile = s_Pki->Path("ca.pem");
    EXPECT_EXIT(ConnectWithoutAContext(serverSide, warmUp, clientSide, caFile.c_str()),
                testing::ExitedWithCode(0), "");
}

// Runs in the death test's child: with no descriptor free the TLS connect fails like a refused one and is
// reported with its error code; once descriptors are free the handshake goes through again. The first
// handshake, with descriptors free, also lets the undefined-behaviour checker meet every type involved: its
// check needs descriptors of its own.
void HandshakeAroundAFullDescriptorTable(CSslNetworkFactory& serverSide, CSslNetworkFactory& clientSide) {
    CReportCapture reports;
    Require(Handshake(serverSide, clientSide).m_Client != nullptr, "handshakes");
    CServiceName name(Location("127.0.0.1", 5000).c_str(), false);
    std::unique_ptr<CClientBase> client(clientSide.CreateClient(&name));
    {
        CDescriptorShortage shortage;
        Require(client->Connect(&name) == nullptr, "no channel without a descriptor");
    }
    Require(reports.Count("vbn_frame 4 Can not create socket for tcp CClient, GET_LAST_SOCK_ERROR()=24") == 1,
            "the failure is reported with the error code");
    TPair pair = Handshake(serverSide, clientSide);
    Require(pair.m_Client != nullptr && pair.m_Server != nullptr, "handshakes once descriptors are free");
    SslNetworkTest::ExitChild();
}

TEST_F(SslNetworkTest, FullDescriptorTableIsAFailedConnect) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CSslNetworkFactory serverSide;
    CSslNetworkFactory clientSide;
    ASSERT_EQ(0, Register(serverSide, true, "server.pem", "server.key"));
    ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));
    EXPECT_EXIT(HandshakeAroundAFullDescriptorTable(serverSide, clientSide), testing::ExitedWithCode(0), "");
}

// Runs in the death test's child: the client's first TLS connect meets a full descriptor table, so the
// default trust store that SSL_CERT_FILE names cannot be read then (registered files were read at their
// registration); once descriptors are free its handshakes must go through, with the files read. warmUp's
// handshake lets the undefined-behaviour checker meet every type first.
void FirstConnectInAShortage(CSslNetworkFactory& serverSide, CSslNetworkFactory& warmUp,
                             CSslNetworkFactory& clientSide, const char* defaultTrustFile) {
    if (defaultTrustFile != nullptr) {
        setenv("SSL_CERT_FILE", defaultTrustFile, 1);
    }
    Require(Handshake(serverSide, warmUp).m_Client != nullptr, "handshakes");
    CServiceName name(Location("127.0.0.1", 5000).c_str(), false);
    {
        CDescriptorShortage shortage;
        std::unique_ptr<CClientBase> client(clientSide.CreateClient(&name));
        Require(client->Connect(&name) == nullptr, "no channel without a descriptor");
    }
    TPair pair = Handshake(serverSide, clientSide);
    Require(pair.m_Client != nullptr && pair.m_Server != nullptr, "handshakes once descriptors are free");
    Require(defaultTrustFile != nullptr || (pair.m_Server->GetCommonName() != nullptr &&
                                            strcmp(pair.m_Server->GetCommonName(), "kesto-client") == 0),
            "the client sends its certificate");
    SslNetworkTest::ExitChild();
}

TEST_F(SslNetworkTest, FilesUnreadableInAShortageAreReadAtTheNextConnect) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool registered : {true, false}) {
        CSslNetworkFactory serverSide;
        CSslNetworkFactory warmUp;
        CSslNetworkFactory clientSide;
        // Only a registered client has a certificate to show.
        ASSERT_EQ(0, Register(serverSide, registered, "server.pem", "server.key"));
        if (registered) {
            ASSERT_EQ(0, Register(warmUp, false, "client.pem", "client.key"));
            ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));
        }
        const std::string caFile = s_Pki->Path("ca.pem");
        EXPECT_EXIT(
            FirstConnectInAShortage(serverSide, warmUp, clientSide, registered ? nullptr : caFile.c_str()),
            testing::ExitedWithCode(0), "")
            << (registered ? "registered files" : "default trust store");
    }
}

}  // namespace
}  // namespace test
}  // namespace dravo_vbn
