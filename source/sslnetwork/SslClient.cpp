#include "sslnetwork/SslClient.h"

#include "sslnetwork/SslHandshake.h"

namespace dravo_vbn {

CSslClient::CSslClient(SSL_CTX* context, int timeoutMs)
    : CTcpClient(timeoutMs), m_Context(context), m_TimeoutMs(timeoutMs) {}

CSslClient::~CSslClient() {}

CChannel* CSslClient::Connect(CServiceName* name) {
    m_Host = name->m_Host;
    return CTcpClient::Connect(name);
}

CChannel* CSslClient::CreateChannel(int socket) {
    return EstablishSslChannel(m_Context.Get(), socket, g_SslClientRole, m_Host.c_str(), m_TimeoutMs,
                               &m_ErrorText);
}

}  // namespace dravo_vbn
