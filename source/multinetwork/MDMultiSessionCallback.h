// What receives the packages and heartbeat events of a multicast session.
#pragma once

namespace dravo_vbn {

class CMulticastClientApi;
class CQRVCPackage;

class CMDMultiSessionCallback {
public:
    // A package other than a heartbeat, while the session is enabled; valid only during the call.
    virtual int HandlePackage(CQRVCPackage* package, CMulticastClientApi* source, int topicId) = 0;
    virtual void OnHeartbeat(CQRVCPackage* package) = 0;
    // A whole cycle passed without anything arriving.
    virtual void OnHeartbeatTimeout() = 0;
    // Not called by the framework.
    virtual void Reset() = 0;

protected:
    virtual ~CMDMultiSessionCallback() {}
};

}  // namespace dravo_vbn
