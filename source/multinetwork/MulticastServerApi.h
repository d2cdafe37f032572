// The sending side's view of a multicast session.
#pragma once

namespace dravo_vbn {

class CQRVCPackage;

class CMulticastServerApi {
public:
    // Sends a prepared package as one datagram; on the session's reactor thread.
    virtual int SendPackage(CQRVCPackage* package) = 0;
    // Stop or resume handing packages to the receiver; heartbeats are not affected.
    virtual void Disable() = 0;
    virtual void Enable() = 0;
    virtual int GetTopicID() = 0;

protected:
    virtual ~CMulticastServerApi() {}
};

}  // namespace dravo_vbn
