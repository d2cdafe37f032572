#include "tcpnetwork/TcpNetworkFactory.h"

#include "platform/NeverDestroyed.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpServer.h"

namespace dravo_vbn {

CTcpNetworkFactory::CTcpNetworkFactory() : CNetworkFactory("tcp") {}

CServerBase* CTcpNetworkFactory::CreateServer(CServiceName* name) {
    if (Serves(name)) {
        return new CTcpServer(name);
    }
    return CNetworkFactory::CreateServer(name);
}

CClientBase* CTcpNetworkFactory::CreateClient(CServiceName* name) {
    if (Serves(name)) {
        return new CTcpClient();
    }
    return CNetworkFactory::CreateClient(name);
}

void InitTcpNetworkFactory() {
    // Never destroyed: threads of API objects still running while the process exits may connect through it.
    static CNeverDestroyed<CTcpNetworkFactory> factory;
    static bool registered = false;
    if (!registered) {
        factory.Get().Register();
        registered = true;
    }
}

}  // namespace dravo_vbn
