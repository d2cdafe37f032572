/*
 * Routes received packages by sequence series and runs the publishing endpoints of one connection.
 * Pop looks up the series and hands the package to its subscriber endpoint, or to the base class
 * when there is none. Publish and RegisterSubscriber fill the two maps, and PublishAll then drives
 * the publishers. Restart drops the publishers but keeps the subscribers, while Clear deletes
 * both.
 */
#include "qrvprotocol/QRVCProtocol.h"

#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/Session.h"
#include "event/EventIds.h"
#include "network/Channel.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/QRVCPubEndPoint.h"
#include "qrvprotocol/QRVCSubEndPoint.h"
#include "qrvprotocol/QRVCSubscriber.h"

namespace dravo_vbn {

namespace {

const int kEndPointBuckets = 53;

}  // namespace

CQRVCProtocol::CQRVCProtocol(CReactor* reactor)
    : CProtocol(reactor, kHeaderReserve, new CQRVCPackage(), new CQRVCPackage()),
      m_SubEndPoints(kEndPointBuckets),
      m_PubEndPoints(kEndPointBuckets) {}

CQRVCProtocol::~CQRVCProtocol() {
    Clear();
}

int CQRVCProtocol::Pop(CPackage* package) {
    // Only the receive package, validated, comes here: its header is set.
    CQRVCPackage* qrvcPackage = static_cast<CQRVCPackage*>(package);
    CQRVCSubEndPoint* endPoint = FindEndPoint(qrvcPackage->GetQRVCHeader()->GetSequenceSeries());
    if (endPoint == nullptr) {
        return CProtocol::Pop(package);
    }
    return PopSubscribed(endPoint, qrvcPackage);
}

int CQRVCProtocol::PopSubscribed(CQRVCSubEndPoint* endPoint, CQRVCPackage* package) {
    const int result = endPoint->HandlePackage(package);
    // Only a negative result from the endpoint counts as an error; it is still returned to the
    // caller after the session event has been sent.
    if (result < 0) {
        // Waiting for the missing packages would block the connection for good; a new session resumes
        // the series from the subscriber's count.
        OnRecvErrorPackage(package);
    }
    return result;
}

int CQRVCProtocol::OnRecvErrorPackage(CPackage* /*package*/) {
    SendSessionEvent(EVENT_QRVC_PACKAGE_ERROR, 0);
    return 0;
}

// For a series that already has an endpoint, flow and oldSession are ignored; Restart or Clear
// must remove the endpoint before other values can take effect.
void CQRVCProtocol::Publish(CFlow* flow, WORD series, int startId, bool oldSession) {
    CQRVCPubEndPoint* endPoint = m_PubEndPoints.Find(series);
    if (endPoint == nullptr) {
        endPoint = new CQRVCPubEndPoint(flow, series, startId, oldSession, this);
        m_PubEndPoints.Insert(series, endPoint);
    }
    endPoint->SetStartId(startId);
}

void CQRVCProtocol::RegisterSubscriber(CQRVCSubscriber* subscriber) {
    const WORD series = subscriber->GetSequenceSeries();
    // Checked before the endpoint is created, so a duplicate registration neither allocates
    // anything nor replaces the owned pointer in the map.
    if (m_SubEndPoints.Find(series) != nullptr) {
        return;
    }
    m_SubEndPoints.Insert(series, new CQRVCSubEndPoint(subscriber));
}

void CQRVCProtocol::PublishAll(bool groupFlush, CChannelProtocol* channelProtocol) {
    for (const auto& node : m_PubEndPoints) {
        if (!IsConnected()) {
            // A write error has ended the session: its endpoints are deleted once the loss is handled,
            // and nothing more may be sent meanwhile.
            return;
        }
        const int sent = node.value->PublishPackages();
        // Flushes after each endpoint that sent something, so one series' packages need not wait
        // for the next endpoint's pass.
        if (sent > 0 && groupFlush) {
            channelProtocol->Flush();
        }
    }
}

void CQRVCProtocol::Restart() {
    ClearPublishers();
    for (const auto& node : m_SubEndPoints) {
        node.value->Restart();
    }
}

void CQRVCProtocol::ClearPublishers() {
    for (const auto& node : m_PubEndPoints) {
        delete node.value;
    }
    // The nodes still hold deleted pointers until this call, so nothing may look up a series
    // between the loop and here.
    m_PubEndPoints.Clear();
}

void CQRVCProtocol::Clear() {
    ClearPublishers();
    for (const auto& node : m_SubEndPoints) {
        delete node.value;
    }
    m_SubEndPoints.Clear();
}

bool CQRVCProtocol::IsConnected() const {
    CSession* session = GetSession();
    // Without a session the layer counts as connected, so publishing is not held back by a missing
    // channel.
    return session == nullptr || session->GetChannel()->IsAvailable();
}

}  // namespace dravo_vbn
