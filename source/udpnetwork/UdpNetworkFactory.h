// The "udp" link of the network factory chain.
#pragma once

#include "network/NetworkFactory.h"

namespace dravo_vbn {

class CUdpNetworkFactory : public CNetworkFactory {
public:
    CUdpNetworkFactory();

    CServerBase* CreateServer(CServiceName* name) override;
    CClientBase* CreateClient(CServiceName* name) override;
};

// Makes the one "udp" factory and puts it at the head of the chain; at load, after the "tcp" factory and
// before "multi". Idempotent.
void InitUdpNetworkFactory();

}  // namespace dravo_vbn
