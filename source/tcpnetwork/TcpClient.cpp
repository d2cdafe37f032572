/*
 * Connect picks a path by the form of the service name. Both paths check the port, turn the host
 * into an address, open a socket and connect within the timeout. They end in Finish, which wraps
 * the socket through the virtual CreateChannel or closes it and records why. A null result leaves
 * its fault in the client, and the next success clears the error text.
 */
#include "tcpnetwork/TcpClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "event/EventMonitor.h"
#include "platform/Socket.h"
#include "tcpnetwork/TcpChannel.h"

namespace dravo_vbn {

static const char kConnectFailed[] = "Can not connect to CServer";

CTcpClient::CTcpClient(int connectTimeoutMs) : m_ConnectTimeoutMs(connectTimeoutMs) {}

CTcpClient::~CTcpClient() {}

CChannel* CTcpClient::Connect(CServiceName* name) {
    return name->m_IsIPv6 ? ConnectV6(name) : ConnectV4(name);
}

CChannel* CTcpClient::CreateChannel(int socket) {
    return new CTcpChannel(socket);
}

int CTcpClient::OpenSocket(int family, int type, int protocol) {
    int fd = SocketOpen(family, type, protocol);
    if (fd == NO_SOCKET) {
        FailSystemCall("Can not create socket for tcp CClient", "socket", SocketLastError());
        return NO_SOCKET;
    }
    SocketSetReuseAddress(fd);
    return fd;
}

// Takes over the socket either way: it is closed here on failure and belongs to the new channel on
// success, so callers must not close it.
CChannel* CTcpClient::Finish(int socket, bool connected) {
    if (!connected) {
        const int error = errno;  // before the close, which may change it
        SocketClose(socket);
        char reason[sizeof(TConnectFault().reason)];
        Fail(kConnectFailed, "connect", strerror_r(error, reason, sizeof reason));
        return nullptr;
    }
    // A client used again after a failed connect must not keep showing the old error.
    m_ErrorText = nullptr;
    return CreateChannel(socket);
}

// A port the address cannot hold would be cut to another, plausible port: fail instead of connecting there.
static const char kPortOutOfRange[] = "not in 1 to 65535";

// For example, 65616 cast to uint16_t would become port 80.
static bool PortFits(int port) {
    return port > 0 && port <= 65535;
}

CChannel* CTcpClient::ConnectV4(CServiceName* name) {
    if (name->m_Port == 0) {
        DESIGN_ERROR("Invalid port");
    }
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    if (!PortFits(name->m_Port)) {
        FailLocation(kConnectFailed, "port", kPortOutOfRange);
        return nullptr;
    }
    // inet_aton stores the address in network order, so only the port needs htons. It also takes
    // short forms: "127.1" is 127.0.0.1.
    if (inet_aton(name->m_Host, &peer.sin_addr) == 0) {
        FailLocation(kConnectFailed, "inet_aton", "not a dotted IPv4 address (host names are not looked up)");
        return nullptr;
    }
    peer.sin_port = htons(static_cast<uint16_t>(name->m_Port));
    int fd = OpenSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == NO_SOCKET) {
        return nullptr;
    }
    bool connected =
        SocketConnect(fd, reinterpret_cast<struct sockaddr*>(&peer), sizeof peer, m_ConnectTimeoutMs);
    return Finish(fd, connected);
}

CChannel* CTcpClient::ConnectV6(CServiceName* name) {
    if (name->m_Port == 0) {
        DESIGN_ERROR("Invalid port");
    }
    if (!PortFits(name->m_Port)) {
        FailLocation(kConnectFailed, "port", kPortOutOfRange);
        return nullptr;
    }
    char portText[16];
    snprintf(portText, sizeof portText, "%d", name->m_Port);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // The lookup may yield an IPv4 address even for the IPv6 form, so the socket below takes its
    // family from the result instead of assuming AF_INET6.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* results = nullptr;
    int error = SocketLookUp(name->m_Host, portText, &hints, &results);
    if (error != 0) {
        // The host may come from a name-server reply: an unknown name is a failed connect, not a stop.
        FailNameLookup(kConnectFailed, error);
        return nullptr;
    }
    // Only the first address of the list is tried.
    int fd = OpenSocket(results->ai_family, results->ai_socktype, results->ai_protocol);
    if (fd == NO_SOCKET) {
        freeaddrinfo(results);
        return nullptr;
    }
    bool connected = SocketConnect(fd, results->ai_addr, results->ai_addrlen, m_ConnectTimeoutMs);
    // ai_addr points into the list, so it can be freed only after the connect.
    freeaddrinfo(results);
    return Finish(fd, connected);
}

}  // namespace dravo_vbn
