/*
 * Wraps a connected socket as a channel. The constructor records both ends' addresses once, so the
 * getters make no system call. Reads and writes turn socket results into one convention: a
 * positive byte count, 0 for try again later, -1 for a connection that is over.
 */
#include "tcpnetwork/TcpChannel.h"

#include <netinet/in.h>

#include "event/EventMonitor.h"
#include "platform/Socket.h"

namespace dravo_vbn {

CTcpChannel::CTcpChannel(int socket)
    : CChannel(false, socket), m_LocalAddress{}, m_RemotePort(0), m_RemoteAddress{} {
    SocketSetNoDelay(m_Socket);

    struct sockaddr_storage address;
    socklen_t length = sizeof address;
    // When getpeername fails, the fields keep the empty text and port 0 of the initializer list; a
    // failed conversion is cleared by hand.
    if (getpeername(m_Socket, reinterpret_cast<struct sockaddr*>(&address), &length) == 0 &&
        !SockAddrToText(reinterpret_cast<struct sockaddr*>(&address), m_RemoteAddress, sizeof m_RemoteAddress,
                        &m_RemotePort)) {
        m_RemoteAddress[0] = '\0';
        m_RemotePort = 0;
    }
    // getpeername stored the peer address's size here, so the full size is set again.
    length = sizeof address;
    uint16_t localPort = 0;
    if (getsockname(m_Socket, reinterpret_cast<struct sockaddr*>(&address), &length) == 0 &&
        !SockAddrToText(reinterpret_cast<struct sockaddr*>(&address), m_LocalAddress, sizeof m_LocalAddress,
                        &localPort)) {
        m_LocalAddress[0] = '\0';
    }
}

CTcpChannel::~CTcpChannel() {
    // Called here because virtual calls no longer reach this class's DisconnectImp once this
    // destructor has finished.
    Disconnect();
}

int CTcpChannel::ReadImp(int size, char* buffer) {
    int n = SocketReceive(m_Socket, buffer, size);
    if (n > 0) {
        return n;
    }
    return n == SOCKET_WOULD_BLOCK ? 0 : -1;
}

int CTcpChannel::WriteImp(int length, const char* data) {
    int n = SocketSend(m_Socket, data, length);
    if (n > 0) {
        return n;
    }
    if (n == SOCKET_WOULD_BLOCK) {
        return 0;
    }
    if (n == SOCKET_FAILED) {
        g_EventMonitor.Report(LOG_WARNING, "vbn_frame", "GET_LAST_SOCK_ERROR()=%d", SocketLastError());
    }
    return -1;
}

bool CTcpChannel::DisconnectImp() {
    SocketClose(m_Socket);
    m_Socket = NO_SOCKET;
    return false;
}

}  // namespace dravo_vbn
