// A link of the process-wide chain that turns a service name into a client, a server or a channel.
#pragma once

#include "network/Channel.h"
#include "network/ClientBase.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"

namespace dravo_vbn {

class CNetworkFactory {
public:
    // The terminal of the chain: it serves no channel.
    CNetworkFactory();
    virtual ~CNetworkFactory();
    CNetworkFactory(const CNetworkFactory&) = delete;
    CNetworkFactory& operator=(const CNetworkFactory&) = delete;

    // Passed on along the chain; the terminal stops the process for a channel nobody serves.
    virtual CServerBase* CreateServer(CServiceName* name);
    // Null when the connect failed; then fault, when given, says what the connect met inside the library.
    virtual CChannel* Connect(CServiceName* name, TConnectFault* fault = nullptr);
    virtual CClientBase* CreateClient(CServiceName* name);

    // Makes this factory the head of the chain. Done once per factory, at load, before any thread runs.
    void Register();

    // True when this factory or one after it serves the channel name.
    bool ServesChannel(const char* channel) const;

protected:
    explicit CNetworkFactory(const char* channelName);
    bool Serves(const CServiceName* name) const;

private:
    CNetworkFactory* m_Next;
    const char* m_ChannelName;
};

// The head of the chain (the terminal while nothing is registered).
CNetworkFactory* GetNetworkFactory();

}  // namespace dravo_vbn
