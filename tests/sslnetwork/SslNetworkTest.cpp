#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channelprotocol/Session.h"
#include "channelprotocol/StackTestSupport.h"
#include "event/SelectReactor.h"
#include "network/NetworkFactory.h"
#include "qrvprotocol/ReportCapture.h"
#include "sslnetwork/SslClient.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/SslServer.h"
#include "sslnetwork/TestPki.h"
#include "support/DescriptorShortage.h"
#include "support/LoopbackPeer.h"
#include "support/NetworkTestSupport.h"

namespace dravo_vbn {
namespace {

using test::CDescriptorShortage;
using test::CReportCapture;
using test::CTestPki;
using test::HasIPv6Loopback;
using test::Require;

const int kWaitMs = 5000;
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
int RawConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int RawListen(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    listen(fd, 4);
    *port = test::BoundPort(fd);
    return fd;
}

std::string Location(const char* host, int port) {
    return std::string("ssl://") + host + ":" + std::to_string(port);
}

// Runs the accept on a thread of its own, since both ends block in their handshakes.
TPair Handshake(CNetworkFactory& serverSide, CClientBase& client, const char* listenAt = "ssl://127.0.0.1:0",
                const char* host = "127.0.0.1") {
    TPair pair;
    CServiceName listenName(listenAt, true);
    std::unique_ptr<CServerBase> server(serverSide.CreateServer(&listenName));
    std::thread acceptor([&] {
        pair.m_Server.reset(server->Accept());
        pair.m_ServerError = server->m_ErrorText;
    });
    CServiceName connectName(Location(host, listenName.m_Port).c_str(), false);
    pair.m_Client.reset(client.Connect(&connectName));
    pair.m_ClientError = client.m_ErrorText;
    pair.m_ClientFault = client.GetFault();
    if (pair.m_Client == nullptr) {
        // The listener blocks: make sure the accept has something to return on.
        int poke = RawConnect(listenName.m_Port);
        acceptor.join();
        close(poke);
    } else {
        acceptor.join();
    }
    return pair;
}

TPair Handshake(CSslNetworkFactory& serverSide, CSslNetworkFactory& clientSide,
                const char* listenAt = "ssl://127.0.0.1:0", const char* host = "127.0.0.1") {
    CServiceName name(Location(host, 1).c_str(), false);
    std::unique_ptr<CClientBase> client(clientSide.CreateClient(&name));
    return Handshake(serverSide, *client, listenAt, host);
}

// Moves data through the pair of channels as a session would: short writes retried from where they
// stopped, reads of a session's buffer size (smaller than a TLS record).
std::string Transfer(CChannel& from, CChannel& to, const std::string& data) {
    std::string received;
    size_t sent = 0;
    char buffer[4358];
    while (received.size() < data.size()) {
        int written = 0;
        if (sent < data.size()) {
            written = from.Write(static_cast<int>(data.size() - sent), data.data() + sent);
            if (written < 0) {
                break;
            }
            sent += written;
        }
        int read = to.Read(sizeof buffer, buffer);
        if (read < 0) {
            break;
        }
        received.append(buffer, read);
        if (read == 0 && written == 0) {
            struct pollfd entries[2] = {{to.GetId(), POLLIN, 0}, {from.GetId(), POLLOUT, 0}};
            if (poll(entries, sent < data.size() ? 2 : 1, kWaitMs) <= 0) {
                break;
            }
        }
    }
    return received;
}

// The first read result other than "nothing now", or 0 when the channel stays silent.
int NextReadResult(CChannel& channel) {
    char buffer[4358];
    for (int round = 0; round < 100; ++round) {
        struct pollfd entry = {channel.GetId(), POLLIN, 0};
        if (poll(&entry, 1, kWaitMs) != 1) {
            return 0;
        }
        int n = channel.Read(sizeof buffer, buffer);
        if (n != 0) {
            return n;
        }
    }
    return 0;
}

std::string Pattern(size_t size, int seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>(i * 31 + seed + i / 977);
    }
    return data;
}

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

CTestPki* SslNetworkTest::s_Pki = nullptr;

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
        ASSERT_TRUE(sent == burst.size() || poll(&entry, 1, kWaitMs) == 1);
    }

    CSelectReactor reactor;
    const int socket = pair.m_Client->GetId();
    CSession* session = new CSession(&reactor, pair.m_Client.release(), 1024);
    stack_test::CRecordingLayer upper(&reactor);
    upper.AttachLower(session->GetChannelProtocol(), 0);
    std::string received;
    while (received.size() < burst.size() && test::WaitReadable(socket, 1000)) {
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

TEST_F(SslNetworkTest, GarbageInsteadOfTlsFailsCleanly) {
    CSslNetworkFactory serverSide;
    CSslNetworkFactory clientSide;
    ASSERT_EQ(0, Register(serverSide, false, "server.pem", "server.key"));
    ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));

    // A server that answers the client hello with text.
    int port = 0;
    int listener = RawListen(&port);
    std::thread talker([listener] {
        int fd = accept(listener, nullptr, nullptr);
        char hello[512];
        recv(fd, hello, sizeof hello, 0);
        const char reply[] = "HTTP/1.0 400 Bad Request\r\n\r\nnot tls at all, not tls at all\r\n";
        send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
        close(fd);
    });
    CServiceName name(Location("127.0.0.1", port).c_str(), false);
    std::unique_ptr<CClientBase> client(clientSide.CreateClient(&name));
    EXPECT_EQ(nullptr, client->Connect(&name));
    EXPECT_STREQ(kHandshakeFailed, client->m_ErrorText);
    talker.join();
    close(listener);

    // Clients that send text, or nothing before closing.
    CServiceName listenName("ssl://127.0.0.1:0", true);
    std::unique_ptr<CServerBase> server(serverSide.CreateServer(&listenName));
    for (const char* text : {"GET / HTTP/1.0\r\n\r\n", "\x16\x03\x01\x00\x05hello", ""}) {
        int fd = RawConnect(listenName.m_Port);
        send(fd, text, strlen(text), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(nullptr, server->Accept()) << text;
        EXPECT_STREQ(kHandshakeFailed, server->m_ErrorText) << text;
        close(fd);
    }
}

TEST_F(SslNetworkTest, SilentPeerTimesOutEachEnd) {
    SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
    SSL_CTX* serverContext = SSL_CTX_new(TLS_server_method());

    int port = 0;
    int listener = RawListen(&port);
    CServiceName name(Location("127.0.0.1", port).c_str(), false);
    CSslClient client(clientContext, 200);
    EXPECT_EQ(nullptr, client.Connect(&name));
    EXPECT_STREQ("Can not connect to SSL server due to timeout", client.m_ErrorText);
    close(listener);

    // A server that dribbles a record one byte at a time wakes every step, but the whole handshake is
    // bounded: without that bound this would end only when the dribbler gives up and closes.
    listener = RawListen(&port);
    CServiceName dribbling(Location("127.0.0.1", port).c_str(), false);
    std::thread dribbler([listener] {
        int fd = accept(listener, nullptr, nullptr);
        const char header[] = "\x16\x03\x03\x40\x00";
        bool open = send(fd, header, sizeof header - 1, MSG_NOSIGNAL) > 0;
        for (int i = 0; i < 100 && open; ++i) {
            usleep(50000);
            open = send(fd, "A", 1, MSG_NOSIGNAL) == 1;
        }
        close(fd);
    });
    EXPECT_EQ(nullptr, client.Connect(&dribbling));
    EXPECT_STREQ("Can not connect to SSL server due to timeout", client.m_ErrorText);
    dribbler.join();
    close(listener);

    CServiceName listenName("ssl://127.0.0.1:0", true);
    CSslServer server(&listenName, serverContext, 200);
    int fd = RawConnect(listenName.m_Port);
    EXPECT_EQ(nullptr, server.Accept());
    EXPECT_STREQ("Can not accpet SSL client due to timeout", server.m_ErrorText);
    close(fd);

    SSL_CTX_free(serverContext);
    SSL_CTX_free(clientContext);
}

TEST_F(SslNetworkTest, PeerResetDoesNotKillTheProcess) {
    // Only the framework's own send may protect the process here.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    struct sigaction previous;
    sigaction(SIGPIPE, &defaultAction, &previous);

    CSslNetworkFactory serverSide;
    CSslNetworkFactory clientSide;
    ASSERT_EQ(0, Register(serverSide, false, "server.pem", "server.key"));
    ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));
    TPair pair = Handshake(serverSide, clientSide);
    ASSERT_NE(nullptr, pair.m_Client);
    ASSERT_NE(nullptr, pair.m_Server);
    struct linger abort = {1, 0};
    setsockopt(pair.m_Server->GetId(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    pair.m_Server.reset();

    // The read takes the reset; every later send meets a closed socket, where a plain write raises SIGPIPE.
    EXPECT_EQ(-1, NextReadResult(*pair.m_Client));
    std::string data = Pattern(20000, 3);
    EXPECT_EQ(-1, pair.m_Client->Write(static_cast<int>(data.size()), data.data()));
    EXPECT_EQ(-1, pair.m_Client->Write(4, "ping"));

    sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(SslNetworkTest, RegistrationReportsTheFirstBadFile) {
    struct Case {
        const char* certFile;
        const char* keyFile;
        const char* caFile;
        const char* password;
        int result;
        const char* report;
    } cases[] = {
        {"server.pem", "server.key", "ca.pem", "", 0, nullptr},
        {"server.pem", "server.key", "missing.pem", "", -1, "SSL_CTX_load_verify_locations ["},
        {"server.pem", "server.key", "garbage.pem", "", -1, "SSL_CTX_load_verify_locations ["},
        {"garbage.pem", "server.key", "ca.pem", "", -2, "SSL_CTX_use_certificate_file ["},
        {"server.pem", "garbage.pem", "ca.pem", "", -3, "SSL_CTX_use_PrivateKey_file ["},
        {"server.pem", "locked.key", "ca.pem", "wrong", -3, "SSL_CTX_use_PrivateKey_file ["},
        {"server.pem", "client.key", "ca.pem", "", -4, "SSL_CTX_check_private_key error"},
    };
    for (const Case& c : cases) {
        CSslNetworkFactory factory;
        CReportCapture reports;
        EXPECT_EQ(c.result, Register(factory, false, c.certFile, c.keyFile, c.password, c.caFile))
            << c.certFile;
        if (c.report != nullptr) {
            EXPECT_EQ(1, reports.Count(c.report)) << c.report;
        }
        // Never the pass phrase.
        EXPECT_EQ(0, reports.Count("wrong"));
    }
    // An empty CA file name already fails.
    CSslNetworkFactory factory;
    EXPECT_EQ(-1, factory.RegisterCertificate(false, s_Pki->Path("server.pem").c_str(),
                                              s_Pki->Path("server.key").c_str(), "", ""));
}

// A registration that fails, on either side and before or after the first handshake, leaves the settings, the
// contexts and the trust store that worked as they were.
TEST_F(SslNetworkTest, RegistrationThatFailsKeepsWhatWorked) {
    struct Case {
        const char* certFile;
        const char* keyFile;
        const char* caFile;
        int result;
    } cases[] = {
        {"server.pem", "server.key", "missing.pem", -1},
        {"garbage.pem", "server.key", "ca.pem", -2},
        {"server.pem", "garbage.pem", "ca.pem", -3},
        {"server.pem", "client.key", "ca.pem", -4},
    };
    int kept = 0;
    int tried = 0;
    for (const Case& c : cases) {
        for (bool serverFails : {false, true}) {
            for (bool handshakeFirst : {false, true}) {
                SCOPED_TRACE(std::string(c.certFile) + " " + c.keyFile + " " + c.caFile +
                             (serverFails ? ", server side" : ", client side") +
                             (handshakeFirst ? ", after a handshake" : ", before any handshake"));
                CSslNetworkFactory serverSide;
                CSslNetworkFactory clientSide;
                ASSERT_EQ(0, Register(serverSide, true, "server.pem", "server.key"));
                ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));
                if (handshakeFirst) {
                    ASSERT_NE(nullptr, Handshake(serverSide, clientSide).m_Server);
                }
                CReportCapture reports;
                EXPECT_EQ(c.result, Register(serverFails ? serverSide : clientSide, serverFails, c.certFile,
                                             c.keyFile, "", c.caFile));
                TPair pair = Handshake(serverSide, clientSide);
                const bool handshook = pair.m_Client != nullptr && pair.m_Server != nullptr &&
                                       pair.m_Server->GetCommonName() != nullptr &&
                                       strcmp("kesto-client", pair.m_Server->GetCommonName()) == 0;
                EXPECT_TRUE(handshook) << (pair.m_ClientError != nullptr ? pair.m_ClientError : "")
                                       << (pair.m_ServerError != nullptr ? pair.m_ServerError : "");
                kept += handshook ? 1 : 0;
                tried++;
            }
        }
    }
    EXPECT_EQ(tried, kept);
}

// Runs in the death test's child, SSL_CERT_FILE naming no file: an error some other use of the TLS library
// left queued on the thread is none of the client context's, so the context is made and the client hello
// reaches the front.
void ConnectAfterAStaleError(const char* missingTrustFile) {
    setenv("SSL_CERT_FILE", missingTrustFile, 1);
    CSslNetworkFactory clientSide;
    test::CLoopbackPort front(true);
    CServiceName name(Location("127.0.0.1", front.Port()).c_str(), false);
    ERR_raise(ERR_LIB_SYS, EMFILE);
    std::unique_ptr<CClientBase> client(clientSide.CreateClient(&name));
    std::thread connector([&] { client->Connect(&name); });
    int accepted = front.Accept(kWaitMs);
    const std::string hello = test::ReadExactly(accepted, 5, kWaitMs);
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
// read the registered files; its connect, once descriptors are free, fails without reaching the front and
// says why. warmUp's handshake lets the undefined-behaviour checker meet every type first.
void ConnectWithoutAContext(CSslNetworkFactory& serverSide, CSslNetworkFactory& warmUp,
                            CSslNetworkFactory& clientSide) {
    Require(Handshake(serverSide, warmUp).m_Client != nullptr, "handshakes");
    test::CLoopbackPort front(true);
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
    ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));
    EXPECT_EXIT(ConnectWithoutAContext(serverSide, warmUp, clientSide), testing::ExitedWithCode(0), "");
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

// Runs in the death test's child: the client's first TLS connect meets a full descriptor table, so the files
// its context reads (the registered ones, or the default trust store that SSL_CERT_FILE names) cannot be
// read then; once descriptors are free its handshakes must go through, with the files read. warmUp's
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

// Clients made and connecting on several threads at once, each round on a factory that has no context yet,
// while one more thread registers the certificate files again: every handshake completes, on a context no
// other thread made twice or freed under it.
TEST_F(SslNetworkTest, ClientsOnSeveralThreadsAtOnceAllHandshake) {
    const int kClients = 8;
    CSslNetworkFactory serverSide;
    ASSERT_EQ(0, Register(serverSide, false, "server.pem", "server.key"));
    CServiceName listenName("ssl://127.0.0.1:0", true);
    std::unique_ptr<CServerBase> server(serverSide.CreateServer(&listenName));
    CServiceName connectName(Location("127.0.0.1", listenName.m_Port).c_str(), false);
    for (int round = 0; round < 3; round++) {
        CSslNetworkFactory clientSide;
        ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));
        int accepted = 0;
        std::thread acceptor([&] {
            for (int i = 0; i < kClients; i++) {
                accepted += std::unique_ptr<CChannel>(server->Accept()) != nullptr ? 1 : 0;
            }
        });
        std::mutex lock;
        std::condition_variable go;
        bool started = false;
        std::atomic<int> connected{0};
        std::vector<std::thread> threads;
        auto atTheSignal = [&](std::function<void()> work) {
            threads.emplace_back([&, work] {
                {
                    std::unique_lock<std::mutex> guard(lock);
                    go.wait(guard, [&] { return started; });
                }
                work();
            });
        };
        for (int i = 0; i < kClients; i++) {
            atTheSignal([&] {
                std::unique_ptr<CClientBase> client(clientSide.CreateClient(&connectName));
                connected += std::unique_ptr<CChannel>(client->Connect(&connectName)) != nullptr ? 1 : 0;
            });
        }
        atTheSignal([&] { EXPECT_EQ(0, Register(clientSide, false, "client.pem", "client.key")); });
        {
            std::lock_guard<std::mutex> guard(lock);
            started = true;
        }
        go.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
        acceptor.join();
        EXPECT_EQ(kClients, connected.load()) << "round " << round;
        EXPECT_EQ(kClients, accepted) << "round " << round;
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
}  // namespace dravo_vbn
