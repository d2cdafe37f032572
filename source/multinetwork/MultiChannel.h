// A non-blocking datagram socket joined to a multicast group: sends to the group at the paired port and
// reads only what arrives from that port.
#pragma once

#include "udpnetwork/DatagramChannel.h"

namespace dravo_vbn {

class CMultiSocket;

class CMultiChannel : public CDatagramChannel {
public:
    // Takes the endpoint's socket, set up whole; its group, local address and destination become the
    // channel's.
    explicit CMultiChannel(CMultiSocket* endpoint);

    // "group:port" of the destination.
    const char* GetRemoteAddress() override { return m_RemoteAddress; }

    // Keeps both texts and builds the remote address text from the group and the destination port.
    void SetAddresses(const char* group, const char* localAddress);

protected:
    // The other end of a pair sends from the port this end sends to; an empty datagram carries nothing
    // and is dropped like a stranger's.
    bool AcceptDatagram(const struct sockaddr_storage& sender, socklen_t length, int size) override;
    void ReportSendError(int error) override;

private:
    char m_GroupAddress[100];
    char m_LocalAddress[100];
    // The group, a colon and the port.
    char m_RemoteAddress[sizeof m_GroupAddress + 8];
    WORD m_DestinationPort;
};

}  // namespace dravo_vbn
