/*
 * Gives the TLS tests plain loopback sockets, handshakes between two ends in one process, and ways
 * to move and check data. A handshake listens first, accepts on a second thread while the calling
 * thread connects, and joins before handing back both channels. The data helpers then drive those
 * channels from a single thread, treating a result of 0 as nothing for now and waiting in poll,
 * and a negative one as the end.
 */
#include "sslnetwork/SslTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/NetworkTestSupport.h"

namespace dravo_vbn {
namespace test {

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

// The address leaves the port at 0, so the system picks a free one, which is known only after
// bind. Connections complete in the backlog without an accept, so a test that never accepts has a
// silent peer.
int RawListen(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    listen(fd, 4);
    *port = BoundPort(fd);
    return fd;
}

std::string Location(const char* host, int port) {
    return std::string("ssl://") + host + ":" + std::to_string(port);
}

TPair Handshake(CNetworkFactory& serverSide, CClientBase& client, const char* listenAt, const char* host) {
    TPair pair;
    CServiceName listenName(listenAt, true);
    std::unique_ptr<CServerBase> server(serverSide.CreateServer(&listenName));
    // This thread fills only the server fields and the caller only the client fields; the join on
    // both branches below makes the pair complete before it is returned.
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

TPair Handshake(CSslNetworkFactory& serverSide, CSslNetworkFactory& clientSide, const char* listenAt,
                const char* host) {
    // Port 1 only completes the name for CreateClient; the connect uses a name built from the
    // listener's real port.
    CServiceName name(Location(host, 1).c_str(), false);
    std::unique_ptr<CClientBase> client(clientSide.CreateClient(&name));
    return Handshake(serverSide, *client, listenAt, host);
}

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
            // The reader comes first so that a count of 1 drops the writer once everything is
            // sent; a socket ready for writing would otherwise end the wait at once.
            struct pollfd entries[2] = {{to.GetId(), POLLIN, 0}, {from.GetId(), POLLOUT, 0}};
            if (poll(entries, sent < data.size() ? 2 : 1, kSslWaitMs) <= 0) {
                break;
            }
        }
    }
    return received;
}

int NextReadResult(CChannel& channel) {
    char buffer[4358];
    // A socket can be readable while the channel has no application data to give, such as part of
    // a record, so a read of 0 goes round again.
    for (int round = 0; round < 100; ++round) {
        struct pollfd entry = {channel.GetId(), POLLIN, 0};
        if (poll(&entry, 1, kSslWaitMs) != 1) {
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
        // i * 31 alone repeats every 256 bytes; i / 977 shifts the sequence so that lost or
        // repeated blocks show. With seed 3, byte 977 is 83 instead of 82.
        data[i] = static_cast<char>(i * 31 + seed + i / 977);
    }
    return data;
}

CTestPki* SslNetworkTest::s_Pki = nullptr;

}  // namespace test
}  // namespace dravo_vbn
