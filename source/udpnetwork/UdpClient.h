// Opens the client end of a UDP pair: receives on the port after the service name's, sends to the port.
#pragma once

#include "network/ClientBase.h"

namespace dravo_vbn {

class CUdpClient : public CClientBase {
public:
    CUdpClient();
    ~CUdpClient() override;

    // No handshake: binds the socket and returns the channel at once. A host that is not a dotted IPv4
    // address, a port without room for the next one, or a socket that cannot be made or bound gives null
    // with m_ErrorText set; the address may come from a name server, so none of these stops the process.
    CChannel* Connect(CServiceName* name) override;
};

}  // namespace dravo_vbn
