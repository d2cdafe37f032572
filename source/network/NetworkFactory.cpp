/*
 * Keeps a linked chain of factories, newest first, that ends in a terminal serving no channel. The
 * base CreateServer and CreateClient pass a name to the next link until an override takes it or
 * the terminal raises the error. Connect makes a client this way, uses it once and deletes it.
 */
#include "network/NetworkFactory.h"

#include <cstring>

#include "event/EventMonitor.h"
#include "platform/NeverDestroyed.h"

namespace dravo_vbn {

static CNetworkFactory* g_pHeadFactory = nullptr;

// The chain's factories are never destroyed: threads of API objects still running while the process exits
// may be connecting through them.
static CNetworkFactory* GetTerminalFactory() {
    // Built on first use, so a factory registering during static initialisation finds it whatever
    // the order of the source files.
    static CNeverDestroyed<CNetworkFactory> terminal;
    return &terminal.Get();
}

CNetworkFactory::CNetworkFactory() : m_Next(nullptr), m_ChannelName(nullptr) {}

CNetworkFactory::CNetworkFactory(const char* channelName) : m_Next(nullptr), m_ChannelName(channelName) {}

CNetworkFactory::~CNetworkFactory() {}

void CNetworkFactory::Register() {
    // Registering A and then B gives B, A, terminal. Registering the head again would link it to
    // itself and make the walks endless.
    m_Next = g_pHeadFactory != nullptr ? g_pHeadFactory : GetTerminalFactory();
    g_pHeadFactory = this;
}

CNetworkFactory* GetNetworkFactory() {
    if (g_pHeadFactory == nullptr) {
        g_pHeadFactory = GetTerminalFactory();
    }
    return g_pHeadFactory;
}

bool CNetworkFactory::Serves(const CServiceName* name) const {
    // The terminal has a null channel name and so matches nothing.
    return m_ChannelName != nullptr && strcmp(name->m_Channel, m_ChannelName) == 0;
}

bool CNetworkFactory::ServesChannel(const char* channel) const {
    for (const CNetworkFactory* factory = this; factory != nullptr; factory = factory->m_Next) {
        if (factory->m_ChannelName != nullptr && strcmp(channel, factory->m_ChannelName) == 0) {
            return true;
        }
    }
    return false;
}

CServerBase* CNetworkFactory::CreateServer(CServiceName* name) {
    if (m_Next == nullptr) {
        // Must not return, as the call below goes through m_Next.
        RUNTIME_ERROR("Unknown channel in CServiceName");
    }
    return m_Next->CreateServer(name);
}

CClientBase* CNetworkFactory::CreateClient(CServiceName* name) {
    if (m_Next == nullptr) {
        RUNTIME_ERROR("Unknown channel in CServiceName");
    }
    return m_Next->CreateClient(name);
}

CChannel* CNetworkFactory::Connect(CServiceName* name, TConnectFault* fault) {
    CClientBase* client = CreateClient(name);
    if (client == nullptr) {
        return nullptr;
    }
    CChannel* channel = client->Connect(name);
    // The fault lives inside the client, so it is copied before the delete.
    if (channel == nullptr && fault != nullptr) {
        *fault = client->GetFault();
    }
    delete client;
    return channel;
}

}  // namespace dravo_vbn
