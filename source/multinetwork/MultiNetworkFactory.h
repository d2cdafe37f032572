// The "multi" link of the network factory chain.
#pragma once

#include "network/NetworkFactory.h"

namespace dravo_vbn {

class CMultiNetworkFactory : public CNetworkFactory {
public:
    CMultiNetworkFactory();

    CServerBase* CreateServer(CServiceName* name) override;
    CClientBase* CreateClient(CServiceName* name) override;
};

// Makes the one "multi" factory and puts it at the head of the chain; at load, after the "udp" factory,
// last of all. Idempotent.
void InitMultiNetworkFactory();

}  // namespace dravo_vbn
