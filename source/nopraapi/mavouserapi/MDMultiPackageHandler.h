// Hands what the multicast market-data session of one user API object receives to that object.
#pragma once

#include "multinetwork/MDMultiSessionCallback.h"

class CQrvcUserApiImplBase;

class CMDMultiPackageHandler : public dravo_vbn::CMDMultiSessionCallback {
public:
    // The silence check of the multicast session, and the lapse a silent cycle reports.
    static const int kCycleMs = 60000;

    // owner outlives the handler.
    explicit CMDMultiPackageHandler(CQrvcUserApiImplBase* owner);
    ~CMDMultiPackageHandler() override;

    // Full depth records go to the owner's dispatcher under the topic in the low half of the request id.
    // Everything else is ignored: deltas too, since a lost datagram would leave them applied to a state
    // the sender never had.
    int HandlePackage(dravo_vbn::CQRVCPackage* package, dravo_vbn::CMulticastClientApi* source,
                      int topicId) override;
    void OnHeartbeat(dravo_vbn::CQRVCPackage* package) override;
    void OnHeartbeatTimeout() override;
    void Reset() override;

private:
    CQrvcUserApiImplBase* m_pOwner;
};
