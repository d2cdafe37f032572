// A TCP listener that runs the TLS handshake on every accepted connection.
#pragma once

#include <openssl/ssl.h>

#include "sslnetwork/SslContextReference.h"
#include "sslnetwork/SslHandshake.h"
#include "tcpnetwork/TcpServer.h"

namespace dravo_vbn {

class CSslServer : public CTcpServer {
public:
    // Holds a reference to the context of its own. The listener blocks, so Accept waits for a connection;
    // timeoutMs bounds each handshake step.
    CSslServer(CServiceName* name, SSL_CTX* context, int timeoutMs = kSslHandshakeStepMs);
    ~CSslServer() override;

    // Null when the handshake fails, with m_ErrorText saying why; m_ErrorText is null after a success.
    CChannel* CreateChannel(int socket) override;

private:
    CSslContextReference m_Context;
    int m_TimeoutMs;
};

}  // namespace dravo_vbn
