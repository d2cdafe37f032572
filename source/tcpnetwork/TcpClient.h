// Connects one TCP channel, waiting a bounded time for the peer.
#pragma once

#include "network/ClientBase.h"

namespace dravo_vbn {

class CTcpClient : public CClientBase {
public:
    static const int kConnectTimeoutMs = 5000;

    explicit CTcpClient(int connectTimeoutMs = kConnectTimeoutMs);
    ~CTcpClient() override;

    // A plain-form host must be a dotted IPv4 address; names are resolved only in the IPv6 form. Blocks
    // for at most the connect timeout; every failure, a failed name lookup or a socket that cannot be made
    // included, gives null, with the fault saying why (a refusal or no answer too).
    CChannel* Connect(CServiceName* name) override;
    // Wraps a connected socket; the TLS client adds its handshake here.
    virtual CChannel* CreateChannel(int socket);

private:
    CChannel* ConnectV4(CServiceName* name);
    CChannel* ConnectV6(CServiceName* name);
    // A non-blocking socket with address reuse on; NO_SOCKET when it cannot be had (reported).
    int OpenSocket(int family, int type, int protocol);
    CChannel* Finish(int socket, bool connected);

    int m_ConnectTimeoutMs;
};

}  // namespace dravo_vbn
