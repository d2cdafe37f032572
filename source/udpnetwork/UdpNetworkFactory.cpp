#include "udpnetwork/UdpNetworkFactory.h"

#include "platform/NeverDestroyed.h"
#include "udpnetwork/UdpClient.h"
#include "udpnetwork/UdpServer.h"

namespace dravo_vbn {

CUdpNetworkFactory::CUdpNetworkFactory() : CNetworkFactory("udp") {}

CServerBase* CUdpNetworkFactory::CreateServer(CServiceName* name) {
    if (Serves(name)) {
        return new CUdpServer(name);
    }
    return CNetworkFactory::CreateServer(name);
}

CClientBase* CUdpNetworkFactory::CreateClient(CServiceName* name) {
    if (Serves(name)) {
        return new CUdpClient();
    }
    return CNetworkFactory::CreateClient(name);
}

void InitUdpNetworkFactory() {
    // Never destroyed: threads of API objects still running while the process exits may connect through it.
    static CNeverDestroyed<CUdpNetworkFactory> factory;
    static bool registered = false;
    if (!registered) {
        factory.Get().Register();
        registered = true;
    }
}

}  // namespace dravo_vbn
