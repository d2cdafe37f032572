// Connects over TCP and then runs the TLS handshake, verifying the server.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "sslnetwork/SslContextReference.h"
#include "tcpnetwork/TcpClient.h"

namespace dravo_vbn {

class CSslClient : public CTcpClient {
public:
    // Holds a reference to the context of its own. timeoutMs bounds the TCP connect and each handshake step.
    explicit CSslClient(SSL_CTX* context, int timeoutMs = kConnectTimeoutMs);
    // For a context that could not be made, noContext saying why: its connect fails at once with that
    // fault, before anything reaches the front.
    explicit CSslClient(const TConnectFault& noContext);
    ~CSslClient() override;

    // Keeps the host: the server's certificate must name it.
    CChannel* Connect(CServiceName* name) override;
    CChannel* CreateChannel(int socket) override;

private:
    CSslContextReference m_Context;
    int m_TimeoutMs;
    std::string m_Host;
    TConnectFault m_NoContext;
};

}  // namespace dravo_vbn
