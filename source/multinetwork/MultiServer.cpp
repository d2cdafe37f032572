/*
 * Opens the server's multicast endpoint on construction and hands its socket out once, as a single
 * channel.
 */
#include "multinetwork/MultiServer.h"

#include "event/EventMonitor.h"
#include "multinetwork/MultiChannel.h"

namespace dravo_vbn {

CMultiServer::CMultiServer(CServiceName* name) : CServerBase(name), m_HandedOut(false) {
    const char* failure = m_Endpoint.Open(name, false);
    if (failure != nullptr) {
        CHANNEL_ERROR(failure);
    }
}

CMultiServer::~CMultiServer() {}

CChannel* CMultiServer::Accept() {
    if (m_HandedOut) {
        return nullptr;
    }
    // The channel takes the endpoint's socket, which leaves none for a second channel.
    m_HandedOut = true;
    return new CMultiChannel(&m_Endpoint);
}

}  // namespace dravo_vbn
