// Registering certificate files on a TLS factory: bad files reported, what worked kept, and registrations
// while clients on several threads connect.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qrvprotocol/ReportCapture.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/SslTestSupport.h"

namespace dravo_vbn {
namespace test {
namespace {

// Each failing row spoils one input and leaves the others good, so the result tells which step
// refused it: -1 the CA file, -2 the certificate, -3 the private key, -4 a key that does not
// belong to the certificate. In the last row server.pem and client.key both load on their own, and
// only the match check turns them down.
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
        // A new factory for each row keeps settings from an earlier registration out of this
        // result, and the capture lives just as long, so the count of 1 below covers a single
        // registration.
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
    // Calls the factory directly, because Register would put the CA name through s_Pki->Path
    // first.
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
    // Four cases, two sides and two moments give 16 rounds. A failed EXPECT lets the loop go on,
    // so the totals compared at the end show how many rounds kept working.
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
                // The server side asks for peer verification, since in TLS a server receives a
                // client certificate only when it requests one, and the check on the common name
                // below depends on having it.
                ASSERT_EQ(0, Register(serverSide, true, "server.pem", "server.key"));
                ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));
                if (handshakeFirst) {
                    // The returned pair is a temporary, so both channels are gone before the
                    // failing registration runs.
                    ASSERT_NE(nullptr, Handshake(serverSide, clientSide).m_Server);
                }
                CReportCapture reports;
                // serverFails also serves as the verifyPeer argument: true for the server and
                // false for the client, the same values as in the good registrations above. The
                // bad file is then the only thing that differs.
                EXPECT_EQ(c.result, Register(serverFails ? serverSide : clientSide, serverFails, c.certFile,
                                             c.keyFile, "", c.caFile));
                TPair pair = Handshake(serverSide, clientSide);
                // The null tests come first so that strcmp gets a real name. Matching the name
                // shows that the server still asked for the client's certificate and accepted it,
                // which a bare connection would not show.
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

// Clients made and connecting on several threads at once, each round on a factory that has no context yet,
// while one more thread registers the certificate files again: every handshake completes, on a context no
// other thread made twice or freed under it.
TEST_F(SslNetworkTest, ClientsOnSeveralThreadsAtOnceAllHandshake) {
    const int kClients = 8;
    CSslNetworkFactory serverSide;
    ASSERT_EQ(0, Register(serverSide, false, "server.pem", "server.key"));
    CServiceName listenName("ssl://127.0.0.1:0", true);
    std::unique_ptr<CServerBase> server(serverSide.CreateServer(&listenName));
    // The listener asked for port 0, so the port to connect to is read from listenName after
    // CreateServer has filled it in.
    CServiceName connectName(Location("127.0.0.1", listenName.m_Port).c_str(), false);
    for (int round = 0; round < 3; round++) {
        CSslNetworkFactory clientSide;
        ASSERT_EQ(0, Register(clientSide, false, "client.pem", "client.key"));
        int accepted = 0;
        // Takes one accept per client, one after another, and drops each channel at once. The
        // plain int is enough for accepted because this thread alone writes it and the test reads
        // it after the join.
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
        // Starts a thread that holds its work until started is set, so the clients and the
        // registration begin together. The work is captured by value because the parameter is gone
        // once this call returns, while the thread may still be waiting.
        auto atTheSignal = [&](std::function<void()> work) {
            threads.emplace_back([&, work] {
                {
                    // The inner block gives the lock back before work runs; holding it longer
                    // would make the threads take turns and remove the overlap being tested.
                    std::unique_lock<std::mutex> guard(lock);
                    go.wait(guard, [&] { return started; });
                }
                work();
            });
        };
        for (int i = 0; i < kClients; i++) {
            atTheSignal([&] {
                // The client is created inside the thread, so CreateClient overlaps between
                // threads as well as Connect.
                std::unique_ptr<CClientBase> client(clientSide.CreateClient(&connectName));
                connected += std::unique_ptr<CChannel>(client->Connect(&connectName)) != nullptr ? 1 : 0;
            });
        }
        atTheSignal([&] { EXPECT_EQ(0, Register(clientSide, false, "client.pem", "client.key")); });
        {
            // Setting the flag under the lock means a thread cannot check it, find it false and
            // then miss the wake-up. One that arrives after the notify sees true and does not
            // wait.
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

}  // namespace
}  // namespace test
}  // namespace dravo_vbn
