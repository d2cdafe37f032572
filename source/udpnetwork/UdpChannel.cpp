/*
 * Supplies the IPv4 rules of a datagram channel, while the base class does the receiving and
 * sending. The base asks AcceptDatagram about each datagram that fits the buffer, and an accepted
 * one updates the sender that the remote-address getters report. The two free functions prepare
 * the constructor's arguments: MakeUdpAddress the destination, OpenUdpSocket the bound socket.
 */
#include "udpnetwork/UdpChannel.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "event/EventMonitor.h"
#include "platform/Socket.h"

namespace dravo_vbn {

CUdpChannel::CUdpChannel(int socket, const struct sockaddr_in& destination)
    : CDatagramChannel(socket, reinterpret_cast<const struct sockaddr*>(&destination), sizeof destination),
      m_LastSenderIP(0),
      m_LastSenderPort(0),
      m_RemoteAddress{} {}

const char* CUdpChannel::GetRemoteAddress() {
    struct in_addr address;
    address.s_addr = m_LastSenderIP;
    if (inet_ntop(AF_INET, &address, m_RemoteAddress, sizeof m_RemoteAddress) == nullptr) {
        m_RemoteAddress[0] = '\0';
    }
    return m_RemoteAddress;
}

// Only the peer may feed the session: anyone else could otherwise inject packages, or end the channel
// with an empty datagram.
bool CUdpChannel::AcceptDatagram(const struct sockaddr_storage& sender, socklen_t length, int /*size*/) {
    // The exact length ensures that the system filled every field compared below.
    if (sender.ss_family != AF_INET || length != sizeof(struct sockaddr_in)) {
        return false;
    }
    struct sockaddr_in from;
    memcpy(&from, &sender, sizeof from);
    struct sockaddr_in peer;
    memcpy(&peer, &GetDestination(), sizeof peer);
    // Both sides are in network order and compare directly. The port counts too, so another
    // program on the peer's host is refused.
    if (from.sin_addr.s_addr != peer.sin_addr.s_addr || from.sin_port != peer.sin_port) {
        return false;
    }
    m_LastSenderIP = from.sin_addr.s_addr;
    // Kept in host order, unlike the address.
    m_LastSenderPort = ntohs(from.sin_port);
    return true;
}

void CUdpChannel::ReportSendError(int error) {
    g_EventMonitor.Report(LOG_WARNING, "vbn_frame", "GET_LAST_SOCK_ERROR()=%d", error);
}

bool MakeUdpAddress(const char* host, int port, struct sockaddr_in* address) {
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    // On false the address is unusable: its port is still 0.
    if (port < 1 || port > 65535 || inet_aton(host, &address->sin_addr) == 0) {
        return false;
    }
    address->sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

int OpenUdpSocket(int port, bool clientEnd, TUdpSocketFailure* failure) {
    int fd = SocketOpen(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd == NO_SOCKET) {
        *failure = {
            clientEnd ? "Can not create socket for udp CClient" : "Can not create socket for udp CServer",
            "socket", SocketLastError()};
        return NO_SOCKET;
    }
    SocketSetReuseAddress(fd);
    int on = 1;
    // Without this option, sending to a broadcast address fails with EACCES.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        // Taken before the close, which may change it.
        *failure = {"udp bind fail", "bind", SocketLastError()};
        SocketClose(fd);
        return NO_SOCKET;
    }
    // The caller now owns the socket and passes it to a channel or closes it.
    return fd;
}

}  // namespace dravo_vbn
