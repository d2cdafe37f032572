// A non-blocking IPv4 datagram socket that sends to one fixed peer and takes datagrams only from it.
#pragma once

#include <netinet/in.h>

#include "udpnetwork/DatagramChannel.h"

namespace dravo_vbn {

class CUdpChannel : public CDatagramChannel {
public:
    // Takes ownership of a bound non-blocking socket (OpenUdpSocket makes one); every write goes to
    // destination, and only datagrams sent from destination are read.
    CUdpChannel(int socket, const struct sockaddr_in& destination);

    // The last datagram's sender: the all-zero address and port 0 before the first one.
    const char* GetRemoteAddress() override;
    WORD GetRemotePort() override { return m_LastSenderPort; }
    DWORD GetRemoteIP() override { return m_LastSenderIP; }

protected:
    bool AcceptDatagram(const struct sockaddr_storage& sender, socklen_t length, int size) override;
    void ReportSendError(int error) override;

private:
    // Network order.
    DWORD m_LastSenderIP;
    WORD m_LastSenderPort;
    char m_RemoteAddress[64];
};

// The IPv4 address of a dotted host text and a port; false for anything else (names are not looked up,
// and a port outside 1 to 65535 is never cut down to another one).
bool MakeUdpAddress(const char* host, int port, struct sockaddr_in* address);

// The step at which a UDP endpoint's socket could not be had: the endpoint's text for it, the system call
// that failed and its error.
struct TUdpSocketFailure {
    const char* what;
    const char* call;
    int error;
};

// A non-blocking IPv4 datagram socket with address reuse and broadcast on, bound to all interfaces at port
// (0 to 65535); NO_SOCKET when it cannot be made or bound, with failure in the texts of the client end or
// of the server end.
int OpenUdpSocket(int port, bool clientEnd, TUdpSocketFailure* failure);

}  // namespace dravo_vbn
