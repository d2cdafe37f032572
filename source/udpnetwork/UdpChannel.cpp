#include "udpnetwork/UdpChannel.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "event/EventMonitor.h"
#include "platform/Socket.h"

namespace dravo_vbn {

// Datagrams from other senders are dropped; past this many in one read the reactor gets its thread back,
// so a flood from a stranger cannot hold it.
static const int kMaxDroppedPerRead = 64;

CUdpChannel::CUdpChannel(int socket, const struct sockaddr_in& destination)
    : CChannel(true, socket),
      m_Destination(destination),
      m_LastSenderIP(0),
      m_LastSenderPort(0),
      m_RemoteAddress{} {
    if (!SocketSetNonBlocking(m_Socket)) {
        CHANNEL_ERROR("Can not set FIONBIO\n");
    }
}

CUdpChannel::~CUdpChannel() {
    Disconnect();
}

const char* CUdpChannel::GetRemoteAddress() {
    struct in_addr address;
    address.s_addr = m_LastSenderIP;
    if (inet_ntop(AF_INET, &address, m_RemoteAddress, sizeof m_RemoteAddress) == nullptr) {
        m_RemoteAddress[0] = '\0';
    }
    return m_RemoteAddress;
}

bool CUdpChannel::IsPeer(const struct sockaddr_in& sender) const {
    return sender.sin_family == AF_INET && sender.sin_addr.s_addr == m_Destination.sin_addr.s_addr &&
           sender.sin_port == m_Destination.sin_port;
}

// Only the peer may feed the session: anyone else could otherwise inject packages, or end the channel
// with an empty datagram.
int CUdpChannel::ReadImp(int size, char* buffer) {
    for (int dropped = 0; dropped < kMaxDroppedPerRead; ++dropped) {
        struct sockaddr_in sender;
        memset(&sender, 0, sizeof sender);
        socklen_t length = sizeof sender;
        int n =
            SocketReceiveFrom(m_Socket, buffer, size, reinterpret_cast<struct sockaddr*>(&sender), &length);
        if (n == SOCKET_WOULD_BLOCK) {
            return 0;
        }
        if (n == SOCKET_FAILED) {
            return -1;
        }
        if (length != sizeof sender || !IsPeer(sender)) {
            continue;
        }
        m_LastSenderIP = sender.sin_addr.s_addr;
        m_LastSenderPort = ntohs(sender.sin_port);
        return n > 0 ? n : -1;
    }
    return 0;
}

int CUdpChannel::WriteImp(int length, const char* data) {
    int n = SocketSendTo(m_Socket, data, length, reinterpret_cast<const struct sockaddr*>(&m_Destination),
                         sizeof m_Destination);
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

bool CUdpChannel::DisconnectImp() {
    SocketClose(m_Socket);
    m_Socket = NO_SOCKET;
    return false;
}

bool MakeUdpAddress(const char* host, int port, struct sockaddr_in* address) {
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    if (port < 1 || port > 65535 || inet_aton(host, &address->sin_addr) == 0) {
        return false;
    }
    address->sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

int OpenUdpSocket(int port) {
    int fd = SocketOpen(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd == NO_SOCKET) {
        return NO_SOCKET;
    }
    SocketSetReuseAddress(fd);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        SocketClose(fd);
        return NO_SOCKET;
    }
    return fd;
}

}  // namespace dravo_vbn
