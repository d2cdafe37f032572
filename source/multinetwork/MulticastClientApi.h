// The receiving side's view of a multicast session, and the call that makes one.
#pragma once

namespace dravo_vbn {

class CMDMultiSessionCallback;
class CReactor;

class CMulticastClientApi {
public:
    // From now on packages and heartbeat events go to callback (not owned).
    virtual void RegisterCallback(CMDMultiSessionCallback* callback) = 0;
    // The holder of this interface owns the session behind it and deletes it through it, on the
    // reactor's thread or once the reactor has stopped.
    virtual ~CMulticastClientApi() {}
};

// A receiving multicast session on the location (for "multi": "multi://prefix@group:port"), registered
// with the reactor, whose silence check runs every cycleMs (none for 0). Call on the reactor's thread or
// before it runs. A location the application got wrong stops the process, as every set-up failure of a
// multicast server does.
CMulticastClientApi* CreateMulticastClientApi(CReactor* reactor, const char* location, int topicId,
                                              int cycleMs);

}  // namespace dravo_vbn
