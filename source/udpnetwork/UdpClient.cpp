/*
 * Opens the client half of a port pair: for service port 6000 it sends to 6000 and receives on
 * 6001, the mirror image of the server.
 */
#include "udpnetwork/UdpClient.h"

#include "platform/Socket.h"
#include "udpnetwork/UdpChannel.h"

namespace dravo_vbn {

CUdpClient::CUdpClient() {}

CUdpClient::~CUdpClient() {}

CChannel* CUdpClient::Connect(CServiceName* name) {
    struct sockaddr_in destination;
    // 65535 is refused because the receiving port would be 65536.
    if (name->m_Port >= 65535 || !MakeUdpAddress(name->m_Host, name->m_Port, &destination)) {
        FailLocation("Invalid udp address", "address", "not a dotted IPv4 address with a port of 1 to 65534");
        return nullptr;
    }
    TUdpSocketFailure failure;
    int fd = OpenUdpSocket(name->m_Port + 1, true, &failure);
    if (fd == NO_SOCKET) {
        FailSystemCall(failure.what, failure.call, failure.error);
        return nullptr;
    }
    m_ErrorText = nullptr;
    return new CUdpChannel(fd, destination);
}

}  // namespace dravo_vbn
