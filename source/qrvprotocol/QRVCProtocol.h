// The QRVC layer: publishes flows through numbered series and routes received packages to the
// subscriber of their series, or else to the session.
#pragma once

#include "channelprotocol/Protocol.h"
#include "datastruct/HashMap.h"

namespace dravo_vbn {

class CChannelProtocol;
class CFlow;
class CQRVCPackage;
class CQRVCPubEndPoint;
class CQRVCSubEndPoint;
class CQRVCSubscriber;

class CQRVCProtocol : public CProtocol {
public:
    static const int kHeaderReserve = 32;

    explicit CQRVCProtocol(CReactor* reactor);
    ~CQRVCProtocol() override;

    // A subscribed series goes to its endpoint; any other package, header included, to the session.
    int Pop(CPackage* package) override;
    // The endpoint of a subscribed series; null for any other.
    CQRVCSubEndPoint* FindEndPoint(WORD series) const { return m_SubEndPoints.Find(series); }
    // What Pop does with a package of the endpoint's series.
    int PopSubscribed(CQRVCSubEndPoint* endPoint, CQRVCPackage* package);
    // A package that fails validation, or a gap in a subscribed series, ends the session.
    int OnRecvErrorPackage(CPackage* package) override;

    // Makes the series' endpoint once (later calls only move its reader to startId).
    void Publish(CFlow* flow, WORD series, int startId, bool oldSession);
    // The first subscriber of a series stays.
    void RegisterSubscriber(CQRVCSubscriber* subscriber);
    // One pass of every publisher endpoint; stops as soon as the connection is gone.
    void PublishAll(bool groupFlush, CChannelProtocol* channelProtocol);
    // Deletes every endpoint.
    void Clear();
    // A new connection: publishing starts again from the owner's next Publish calls (the publisher
    // endpoints are deleted); the subscribers stay.
    void Restart();
    // The session's channel (if the layer has a session) can still carry packages.
    bool IsConnected() const;

private:
    void ClearPublishers();

    CHashMap<WORD, CQRVCSubEndPoint*> m_SubEndPoints;  // owned
    CHashMap<WORD, CQRVCPubEndPoint*> m_PubEndPoints;  // owned
};

}  // namespace dravo_vbn
