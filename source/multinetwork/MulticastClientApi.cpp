/*
 * Builds a receiving session from a location: the factory chain makes a server, the channel it
 * accepts goes into the session, and the reactor then takes the session on.
 */
#include "multinetwork/MulticastClientApi.h"

#include <memory>

#include "event/Reactor.h"
#include "multinetwork/MulticastSessionExtend.h"
#include "network/NetworkFactory.h"

namespace dravo_vbn {

CMulticastClientApi* CreateMulticastClientApi(CReactor* reactor, const char* location, int topicId,
                                              int cycleMs) {
    CServiceName name(location, false);
    // Declared after name, which the server points to without owning, so it is destroyed first.
    std::unique_ptr<CServerBase> server(GetNetworkFactory()->CreateServer(&name));
    CMulticastSessionExtend* session =
        new CMulticastSessionExtend(reactor, server->Accept(), false, topicId, cycleMs);
    reactor->RegisterIO(session);
    return session;
}

}  // namespace dravo_vbn
