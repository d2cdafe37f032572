// Session of one connection to a front: XMP, compression and QRVC on the channel, publishing its flows
// and delivering what it receives to subscribers and the response handler.
#pragma once

#include <memory>

#include "channelprotocol/ProtocolCallback.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/QRVCProtocol.h"
#include "qrvprotocol/QrvcPackageVersionTrans.h"
#include "qrvprotocol/QrvcRspCallback.h"
#include "xmpprotocol/XMPSession.h"

namespace dravo_vbn {

class CCompressProtocol;
class CFlow;
class CQRVCPlainPath;
class CQRVCSubscriber;

// Flags of SetTcpSendNoDelayFlag.
const int NO_DELAY_GROUP = 1;  // flush the send cache after each publishing pass that sent something
const int NO_DELAY_EACH = 2;   // flush on every package

class CQRVCSession : public CProtocolCallback, public CXMPSession {
public:
    static const int kXMPActiveId = 0;
    static const int kQRVCActiveId = 1;
    static const int kCompressActiveId = 2;

    // Takes ownership of channel; call on the reactor's thread.
    CQRVCSession(CReactor* reactor, CChannel* channel);
    ~CQRVCSession() override;

    // Packages no subscriber took, from the QRVC layer: converted to version 10 and given to the
    // response handler.
    int HandlePackage(CPackage* package, CProtocol* from) override;
    // The plain path's way up for a package whose version-10 header has passed its checks: where the QRVC
    // layer and HandlePackage would take it, without passing through the layers between. Inline, with
    // HandleUnsubscribed: the plain path runs them for every package it takes.
    int ReceivePlain(CQRVCPackage* package) {
        CQRVCSubEndPoint* endPoint =
            m_pQRVCProtocol->FindEndPoint(package->GetQRVCHeader()->GetSequenceSeries());
        if (endPoint != nullptr) {
            return m_pQRVCProtocol->PopSubscribed(endPoint, package);
        }
        // No layer is stacked on the session's QRVC layer: what no endpoint takes, the layer passes to its
        // default callback, this session.
        return HandleUnsubscribed(package);
    }
    int HandleEvent(int eventId, DWORD value, void* pointer) override;
    // Publishes whenever the send cache is empty, so that write interest follows at once.
    void GetIds(int* readId, int* writeId) override;
    // Reason 0 publishes once more first. The endpoints live until the loss is handled, since a write
    // error can end the session in the middle of a publishing pass.
    int Disconnect(int reason) override;
    void Restart(CChannel* channel) override;

    void Publish(CFlow* flow, WORD sequenceSeries, int startId);
    void RegisterSubscriber(CQRVCSubscriber* subscriber);
    void SetRspHandler(CQrvcRspCallback* handler) { m_pRspHandler = handler; }
    void SetTcpSendNoDelayFlag(int flags);

private:
    // HandlePackage's work, for a validated package that no subscriber takes.
    int HandleUnsubscribed(CQRVCPackage* package) {
        CQRVCPackage* converted = m_VersionTrans.ExecUpQrvcPackageChange(package, GetSessionID());
        if (converted->GetQRVCHeader()->Type == QRVC_TYPE_EARLY && !m_bOldSession) {
            MarkOldSession();
        }
        if (m_pRspHandler == nullptr) {
            return ReportNoHandler(converted);
        }
        return m_pRspHandler->HandleResponse(converted, this);
    }
    // The first package of a client of the early revision: series are published in its form from now on.
    void MarkOldSession();
    // A package is lost for want of a response handler; 0.
    int ReportNoHandler(const CQRVCPackage* package);
    void PublishAll();

    std::unique_ptr<CQRVCProtocol> m_pQRVCProtocol;
    std::unique_ptr<CCompressProtocol> m_pCompressProtocol;
    std::unique_ptr<CQRVCPlainPath> m_pPlainPath;
    CQrvcRspCallback* m_pRspHandler;
    bool m_bOldSession;
    QrvcPackageVersionTrans m_VersionTrans;
    bool m_bGroupFlush;
};

}  // namespace dravo_vbn
