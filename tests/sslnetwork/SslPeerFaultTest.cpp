// TLS peers that send garbage, stay silent or reset: each end fails cleanly and the process lives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "sslnetwork/SslClient.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/SslServer.h"
#include "sslnetwork/SslTestSupport.h"

namespace dravo_vbn {
namespace test {
namespace {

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

}  // namespace
}  // namespace test
}  // namespace dravo_vbn
