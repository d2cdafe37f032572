// The server end of a UDP pair: receives on the service name's port, sends to the next port of its host.
#pragma once

#include <netinet/in.h>

#include "network/ServerBase.h"

namespace dravo_vbn {

class CUdpServer : public CServerBase {
public:
    // Binds at once. The host names the peer and must be a dotted IPv4 address; it and a port without
    // room for the next one stop the process, as a failed bind does.
    explicit CUdpServer(CServiceName* name);
    // Closes the socket only when no channel took it.
    ~CUdpServer() override;

    // The one channel on the server's socket; null on every later call.
    CChannel* Accept() override;
    // -1 until the channel was handed out, 0 afterwards.
    int GetId() override { return m_HandedOut ? 0 : -1; }

private:
    int m_Socket;
    struct sockaddr_in m_Destination;
    bool m_HandedOut;
};

}  // namespace dravo_vbn
