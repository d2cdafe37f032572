/*
 * The constructor does all the set-up: it opens the socket, binds it, listens and, if asked for
 * port 0, reports the port obtained. Accept then takes waiting connections off that socket and
 * passes each to the virtual CreateChannel. Set-up failures go to CHANNEL_ERROR or RUNTIME_ERROR,
 * while an accept that yields no socket just gives null.
 */
#include "tcpnetwork/TcpServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "event/EventMonitor.h"
#include "platform/Socket.h"
#include "tcpnetwork/TcpChannel.h"

namespace dravo_vbn {

static const int kListenBacklog = 5;

CTcpServer::CTcpServer(CServiceName* name) : CServerBase(name), m_Socket(NO_SOCKET) {
    if (name->m_IsIPv6) {
        ListenV6(name);
    } else {
        ListenV4(name);
    }
    // Port 0 asks the system to choose. The choice is known only after the bind, so this must
    // follow the listen calls.
    if (name->m_Port == 0) {
        WriteBackPort(name);
    }
}

CTcpServer::~CTcpServer() {
    // Closes the listener only; accepted channels have sockets of their own.
    SocketClose(m_Socket);
}

void CTcpServer::BindAndListen(const struct sockaddr* address, socklen_t length) {
    if (bind(m_Socket, address, length) != 0) {
        CHANNEL_ERROR("Can not bind port for tcp CServer");
    }
    if (listen(m_Socket, kListenBacklog) != 0) {
        CHANNEL_ERROR("Server can not listen");
    }
}

void CTcpServer::ListenV4(CServiceName* name) {
    m_Socket = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_Socket == NO_SOCKET) {
        CHANNEL_ERROR("Can not create socket for tcp CServer");
    }
    // Address reuse counts at bind time, so it is set first. It lets a restarted server bind while
    // old connections on the port are still in TIME_WAIT.
    SocketSetReuseAddress(m_Socket);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(name->m_Port));
    if (name->m_Host[0] == '\0') {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_aton(name->m_Host, &address.sin_addr) == 0) {
        CHANNEL_ERROR("Can not bind port for tcp CServer");
    }
    BindAndListen(reinterpret_cast<struct sockaddr*>(&address), sizeof address);
}

void CTcpServer::ListenV6(CServiceName* name) {
    char portText[16];
    snprintf(portText, sizeof portText, "%d", name->m_Port);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* results = nullptr;
    // AI_PASSIVE gives the wildcard address only for a null host, so an empty host is replaced by
    // "::", the IPv6 wildcard.
    const char* host = name->m_Host[0] == '\0' ? "::" : name->m_Host;
    int error = SocketLookUp(host, portText, &hints, &results);
    if (error != 0) {
        char message[256];
        snprintf(message, sizeof message, "getaddrinfo error: %s", gai_strerror(error));
        CHANNEL_ERROR(message);
    }
    m_Socket = SocketOpen(results->ai_family, results->ai_socktype, results->ai_protocol);
    if (m_Socket == NO_SOCKET) {
        CHANNEL_ERROR("Can not create socket for tcp CServer");
    }
    SocketSetReuseAddress(m_Socket);
    BindAndListen(results->ai_addr, results->ai_addrlen);
    // Freed after the bind, because ai_addr points into the list.
    freeaddrinfo(results);
}

void CTcpServer::WriteBackPort(CServiceName* name) {
    struct sockaddr_storage address;
    socklen_t length = sizeof address;
    if (getsockname(m_Socket, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        RUNTIME_ERROR("getsockname failed...");
    }
    // The socket's real family decides, not m_IsIPv6: ListenV6 looks up with AF_UNSPEC and may
    // have bound an IPv4 address. Port bytes 0x1F 0x90 become 8080 in either branch.
    if (address.ss_family == AF_INET) {
        name->m_Port = ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
    } else if (address.ss_family == AF_INET6) {
        name->m_Port = ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port);
    } else {
        name->m_Port = 0;
    }
}

CChannel* CTcpServer::Accept() {
    struct sockaddr_storage address;
    socklen_t length = sizeof address;
    // The address is not used further: CTcpChannel asks the socket for its peer itself.
    int fd = SocketAccept(m_Socket, reinterpret_cast<struct sockaddr*>(&address), &length);
    if (fd == NO_SOCKET) {
        return nullptr;
    }
    return CreateChannel(fd);
}

CChannel* CTcpServer::CreateChannel(int socket) {
    return new CTcpChannel(socket);
}

}  // namespace dravo_vbn
