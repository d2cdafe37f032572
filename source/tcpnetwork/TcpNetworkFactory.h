// The "tcp" link of the network factory chain.
#pragma once

#include "network/NetworkFactory.h"

namespace dravo_vbn {

class CTcpNetworkFactory : public CNetworkFactory {
public:
    CTcpNetworkFactory();

    CServerBase* CreateServer(CServiceName* name) override;
    CClientBase* CreateClient(CServiceName* name) override;
};

// Makes the one "tcp" factory and puts it at the head of the chain; at load, after the "ssl" factory and
// before "udp" and "multi". Idempotent.
void InitTcpNetworkFactory();

}  // namespace dravo_vbn
