// Test helper: TLS handshakes between factories made from the test PKI, and data moved through the
// channels they give, as the TLS suite's cases run them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "network/ClientBase.h"
#include "network/NetworkFactory.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/TestPki.h"

namespace dravo_vbn {
namespace test {

// A hang catcher: each wait ends on an event, which a sanitized build on a loaded machine may be slow to
// bring.
const int kSslWaitMs = 20000;
const char kHandshakeFailed[] = "client SSL_new error";

// The outcome of one connect against one accept.
struct TPair {
    std::unique_ptr<CChannel> m_Client;
    std::unique_ptr<CChannel> m_Server;
    const char* m_ClientError = nullptr;
    const char* m_ServerError = nullptr;
    TConnectFault m_ClientFault;
};

// A plain TCP socket connected to the loopback port, or a listener on an ephemeral loopback port.
int RawConnect(int port);
int RawListen(int* port);

std::string Location(const char* host, int port);

// Runs the accept on a thread of its own, since both ends block in their handshakes.
TPair Handshake(CNetworkFactory& serverSide, CClientBase& client, const char* listenAt = "ssl://127.0.0.1:0",
                const char* host = "127.0.0.1");
TPair Handshake(CSslNetworkFactory& serverSide, CSslNetworkFactory& clientSide,
                const char* listenAt = "ssl://127.0.0.1:0", const char* host = "127.0.0.1");

// Moves data through the pair of channels as a session would: short writes retried from where they
// stopped, reads of a session's buffer size (smaller than a TLS record).
std::string Transfer(CChannel& from, CChannel& to, const std::string& data);

// The first read result other than "nothing now", or 0 when the channel stays silent.
int NextReadResult(CChannel& channel);

std::string Pattern(size_t size, int seed);

class SslNetworkTest : public testing::Test {
public:
    // Ends a death test's child with 0: the suite set up again in the child, with a PKI of its own, which
    // must not outlive it.
    static void ExitChild() {
        delete s_Pki;
        s_Pki = nullptr;
        _exit(0);
    }

protected:
    static void SetUpTestSuite() { s_Pki = new CTestPki(); }
    static void TearDownTestSuite() {
        delete s_Pki;
        s_Pki = nullptr;
    }

    // Registers certificate, key and the CA file of the test PKI.
    static int Register(CSslNetworkFactory& factory, bool verifyPeer, const char* certFile,
                        const char* keyFile, const char* password = "", const char* caFile = "ca.pem") {
        return factory.RegisterCertificate(verifyPeer, s_Pki->Path(certFile).c_str(),
                                           s_Pki->Path(keyFile).c_str(), s_Pki->Path(caFile).c_str(),
                                           password);
    }

    static CTestPki* s_Pki;
};

}  // namespace test
}  // namespace dravo_vbn
