#include "udpnetwork/DatagramChannel.h"

#include <cstring>

#include "platform/Socket.h"

namespace dravo_vbn {

// Past this many dropped datagrams in one read the reactor gets its thread back, so a flood from a
// stranger cannot hold it.
static const int kMaxDroppedPerRead = 64;

CDatagramChannel::CDatagramChannel(int socket, const struct sockaddr* destination, socklen_t length)
    : CChannel(true, socket), m_Destination(), m_DestinationLength(0) {
    if (length > sizeof m_Destination) {
        length = sizeof m_Destination;
    }
    memcpy(&m_Destination, destination, length);
    m_DestinationLength = length;
}

CDatagramChannel::~CDatagramChannel() {
    Disconnect();
}

int CDatagramChannel::ReadImp(int size, char* buffer) {
    for (int dropped = 0; dropped < kMaxDroppedPerRead; ++dropped) {
        struct sockaddr_storage sender;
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
        // Cut to the buffer, a datagram's front would pass for the whole of it.
        if (n > size) {
            continue;
        }
        if (AcceptDatagram(sender, length, n)) {
            return n > 0 ? n : -1;
        }
    }
    return 0;
}

int CDatagramChannel::WriteImp(int length, const char* data) {
    int n = SocketSendTo(m_Socket, data, length, reinterpret_cast<const struct sockaddr*>(&m_Destination),
                         m_DestinationLength);
    if (n > 0) {
        return n;
    }
    if (n == SOCKET_WOULD_BLOCK) {
        return 0;
    }
    if (n == SOCKET_FAILED) {
        ReportSendError(SocketLastError());
    }
    return -1;
}

bool CDatagramChannel::DisconnectImp() {
    SocketClose(m_Socket);
    m_Socket = NO_SOCKET;
    return false;
}

}  // namespace dravo_vbn
