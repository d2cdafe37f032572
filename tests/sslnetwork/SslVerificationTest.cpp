// Which peers each end of a TLS channel admits, with and without verification and a CA file.
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/SslTestSupport.h"

namespace dravo_vbn {
namespace test {
namespace {

TEST_F(SslNetworkTest, ServerWithoutVerificationKnowsNoPeerName) {
    CSslNetworkFactory serverSide;
    CSslNetworkFactory clientSide;
    // The encrypted key opens with the registered pass phrase.
    ASSERT_EQ(0, Register(serverSide, false, "server.pem", "locked.key", CTestPki::kPassPhrase));
    ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));
    TPair pair = Handshake(serverSide, clientSide);
    ASSERT_NE(nullptr, pair.m_Client) << pair.m_ClientError;
    ASSERT_NE(nullptr, pair.m_Server) << pair.m_ServerError;
    EXPECT_STREQ("kesto-server", pair.m_Client->GetCommonName());
    EXPECT_EQ(nullptr, pair.m_Server->GetCommonName());
    EXPECT_EQ("ok", Transfer(*pair.m_Server, *pair.m_Client, "ok"));
}

TEST_F(SslNetworkTest, ClientRefusesServersItCannotVerify) {
    // The fault says why in the TLS library's words.
    struct Case {
        const char* what;
        const char* certFile;
        const char* keyFile;
        const char* listenAt;
        const char* host;
        const char* reason;
    } cases[] = {
        {"certificate for other names", "elsewhere.pem", "elsewhere.key", "ssl://127.0.0.1:0", "127.0.0.1",
         "certificate verify failed: IP address mismatch"},
        {"certificate from another CA", "rogue.pem", "rogue.key", "ssl://127.0.0.1:0", "127.0.0.1",
         "certificate verify failed: unable to get local issuer certificate"},
        {"good certificate, other host", "server.pem", "server.key", "ssl://:0", "127.0.0.2",
         "certificate verify failed: IP address mismatch"},
    };
    for (const Case& c : cases) {
        CSslNetworkFactory serverSide;
        CSslNetworkFactory clientSide;
        ASSERT_EQ(0, Register(serverSide, false, c.certFile, c.keyFile)) << c.what;
        ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key")) << c.what;
        TPair pair = Handshake(serverSide, clientSide, c.listenAt, c.host);
        EXPECT_EQ(nullptr, pair.m_Client) << c.what;
        EXPECT_STREQ(kHandshakeFailed, pair.m_ClientError) << c.what;
        EXPECT_STREQ("SSL handshake", pair.m_ClientFault.call) << c.what;
        EXPECT_STREQ(c.reason, pair.m_ClientFault.reason) << c.what;
        EXPECT_EQ(nullptr, pair.m_Server) << c.what;
    }
}

TEST_F(SslNetworkTest, ClientWithoutCAFileUsesTheDefaultTrustUntilOneIsRegistered) {
    CSslNetworkFactory serverSide;
    CSslNetworkFactory clientSide;
    ASSERT_EQ(0, Register(serverSide, false, "server.pem", "server.key"));
    // The system's trust store does not know the test CA.
    TPair refused = Handshake(serverSide, clientSide);
    EXPECT_EQ(nullptr, refused.m_Client);
    EXPECT_STREQ(kHandshakeFailed, refused.m_ClientError);
    // Registered later, the CA file reaches the context the first connect made.
    ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));
    TPair accepted = Handshake(serverSide, clientSide);
    EXPECT_NE(nullptr, accepted.m_Client) << accepted.m_ClientError;
    EXPECT_NE(nullptr, accepted.m_Server) << accepted.m_ServerError;
}

TEST_F(SslNetworkTest, VerifyingServerRefusesClientCertificateFromAnotherCA) {
    CSslNetworkFactory serverSide;
    CSslNetworkFactory clientSide;
    ASSERT_EQ(0, Register(serverSide, true, "server.pem", "server.key"));
    ASSERT_EQ(0, Register(clientSide, false, "rogue.pem", "rogue.key"));
    TPair pair = Handshake(serverSide, clientSide);
    EXPECT_EQ(nullptr, pair.m_Server);
    EXPECT_STREQ(kHandshakeFailed, pair.m_ServerError);
    // Under TLS 1.3 the client finishes first and learns of the refusal on its first read.
    if (pair.m_Client != nullptr) {
        EXPECT_EQ(-1, NextReadResult(*pair.m_Client));
    }
}

}  // namespace
}  // namespace test
}  // namespace dravo_vbn
