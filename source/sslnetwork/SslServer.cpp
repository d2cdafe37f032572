/*
 * Turns each socket accepted by the TCP listener into a TLS channel, running the server side of
 * the handshake with the context held since construction.
 */
#include "sslnetwork/SslServer.h"

#include "event/EventMonitor.h"
#include "platform/Socket.h"
#include "sslnetwork/SslHandshake.h"

namespace dravo_vbn {

CSslServer::CSslServer(CServiceName* name, SSL_CTX* context, int timeoutMs)
    : CTcpServer(name), m_Context(context), m_TimeoutMs(timeoutMs) {
    // The base constructor has already run, so GetId() is usable here.
    if (!SocketSetBlocking(GetId())) {
        RUNTIME_ERROR("Can not set FIONBIO for socket");
    }
}

CSslServer::~CSslServer() {}

// The accepted socket is non-blocking already, whatever the listener is.
CChannel* CSslServer::CreateChannel(int socket) {
    // The timeout applies per handshake step, so a slow peer can take longer than m_TimeoutMs in
    // total.
    return EstablishSslChannel(m_Context.Get(), socket, g_SslServerRole, nullptr, m_TimeoutMs, &m_ErrorText,
                               nullptr, 0);
}

}  // namespace dravo_vbn
