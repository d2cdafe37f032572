#include "multinetwork/MultiNetworkFactory.h"

#include "multinetwork/MultiClient.h"
#include "multinetwork/MultiServer.h"
#include "platform/NeverDestroyed.h"

namespace dravo_vbn {

CMultiNetworkFactory::CMultiNetworkFactory() : CNetworkFactory("multi") {}

CServerBase* CMultiNetworkFactory::CreateServer(CServiceName* name) {
    if (Serves(name)) {
        return new CMultiServer(name);
    }
    return CNetworkFactory::CreateServer(name);
}

CClientBase* CMultiNetworkFactory::CreateClient(CServiceName* name) {
    if (Serves(name)) {
        return new CMultiClient();
    }
    return CNetworkFactory::CreateClient(name);
}

void InitMultiNetworkFactory() {
    // Never destroyed: threads of API objects still running while the process exits may connect through it.
    static CNeverDestroyed<CMultiNetworkFactory> factory;
    static bool registered = false;
    if (!registered) {
        factory.Get().Register();
        registered = true;
    }
}

}  // namespace dravo_vbn
