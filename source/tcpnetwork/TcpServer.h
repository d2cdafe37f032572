// A non-blocking TCP listener that hands out accepted connections as channels.
#pragma once

#include <sys/socket.h>

#include "network/ServerBase.h"

namespace dravo_vbn {

class CTcpServer : public CServerBase {
public:
    // Listens at once; a service name with port 0 gets the port the system chose written back into it.
    explicit CTcpServer(CServiceName* name);
    ~CTcpServer() override;

    // Null at once when no connection is pending.
    CChannel* Accept() override;
    int GetId() override { return m_Socket; }
    // Wraps an accepted socket; the TLS server adds its handshake here.
    virtual CChannel* CreateChannel(int socket);

private:
    void ListenV4(CServiceName* name);
    void ListenV6(CServiceName* name);
    void BindAndListen(const struct sockaddr* address, socklen_t length);
    void WriteBackPort(CServiceName* name);

    int m_Socket;
};

}  // namespace dravo_vbn
