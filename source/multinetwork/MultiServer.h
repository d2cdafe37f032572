// The server end of a multicast pair: joined to the group, receives on the service name's port and
// sends to the next port.
#pragma once

#include "multinetwork/MultiSocket.h"
#include "network/ServerBase.h"

namespace dravo_vbn {

class CMultiServer : public CServerBase {
public:
    // Joins at once; the location is the application's own, so a set-up that fails stops the process.
    // Everything the channel needs is taken now: the service name need not outlive the server.
    explicit CMultiServer(CServiceName* name);
    // Closes the socket only when no channel took it.
    ~CMultiServer() override;

    // The one channel on the server's socket; null on every later call.
    CChannel* Accept() override;
    // -1 until the channel was handed out, 0 afterwards.
    int GetId() override { return m_HandedOut ? 0 : -1; }

private:
    CMultiSocket m_Endpoint;
    bool m_HandedOut;
};

}  // namespace dravo_vbn
