/*
 * Binds the service port, aims replies at the next port up, and hands out a single channel, since
 * UDP has no connections to accept.
 */
#include "udpnetwork/UdpServer.h"

#include "event/EventMonitor.h"
#include "platform/Socket.h"
#include "udpnetwork/UdpChannel.h"

namespace dravo_vbn {

CUdpServer::CUdpServer(CServiceName* name) : CServerBase(name), m_Socket(NO_SOCKET), m_HandedOut(false) {
    // The address is taken now: the service name need not outlive the server.
    if (name->m_Port < 1 || !MakeUdpAddress(name->m_Host, name->m_Port + 1, &m_Destination)) {
        CHANNEL_ERROR("Invalid udp address");
    }
    TUdpSocketFailure failure;
    m_Socket = OpenUdpSocket(name->m_Port, false, &failure);
    if (m_Socket == NO_SOCKET) {
        CHANNEL_ERROR(failure.what);
    }
}

CUdpServer::~CUdpServer() {
    // After Accept the channel owns the socket; closing it here too could hit a descriptor number
    // already reused elsewhere.
    if (!m_HandedOut) {
        SocketClose(m_Socket);
    }
}

CChannel* CUdpServer::Accept() {
    if (m_HandedOut) {
        return nullptr;
    }
    m_HandedOut = true;
    return new CUdpChannel(m_Socket, m_Destination);
}

}  // namespace dravo_vbn
