/*
 * Opens a TCP connection through the base class and runs the TLS handshake on its socket. Connect
 * stores the host name for CreateChannel, which is given only the socket but needs the name for
 * the handshake.
 */
#include "sslnetwork/SslClient.h"

#include <cstdio>

#include "sslnetwork/SslHandshake.h"

namespace dravo_vbn {

CSslClient::CSslClient(SSL_CTX* context, int timeoutMs)
    : CTcpClient(timeoutMs), m_Context(context), m_TimeoutMs(timeoutMs) {
    // Used if context is null: Connect then fails with this text before it makes a TCP attempt.
    m_NoContext.call = "SSL_CTX_new";
    snprintf(m_NoContext.reason, sizeof m_NoContext.reason, "no TLS context");
}

CSslClient::CSslClient(const TConnectFault& noContext)
    : m_Context(nullptr), m_TimeoutMs(kConnectTimeoutMs), m_NoContext(noContext) {}

CSslClient::~CSslClient() {}

CChannel* CSslClient::Connect(CServiceName* name) {
    if (m_Context.Get() == nullptr) {
        Fail(kSslHandshakeFailed, m_NoContext.call, m_NoContext.reason);
        return nullptr;
    }
    m_Host = name->m_Host;
    return CTcpClient::Connect(name);
}

CChannel* CSslClient::CreateChannel(int socket) {
    char reason[sizeof(TConnectFault().reason)];
    CChannel* channel = EstablishSslChannel(m_Context.Get(), socket, g_SslClientRole, m_Host.c_str(),
                                            m_TimeoutMs, &m_ErrorText, reason, sizeof reason);
    if (channel == nullptr) {
        Fail(m_ErrorText, "SSL handshake", reason);
    }
    return channel;
}

}  // namespace dravo_vbn
