/*
 * Builds the upper part of a connection's protocol stack, with compression on the XMP protocol and
 * QRVC on compression, and runs it as one session. A received package that no subscriber's
 * endpoint takes comes back through the default callback, is converted to version 10 and goes to
 * the response handler. Outgoing flows leave in publishing passes, which GetIds starts when
 * nothing waits to be written and Disconnect starts for reason 0. The first early-revision package
 * sets m_bOldSession, and Publish calls made after it pass that flag on.
 */
#include "qrvprotocol/QRVCSession.h"

#include "channelprotocol/SessionCallback.h"
#include "compressprotocol/CompressProtocol.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "network/Channel.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/QRVCPlainPath.h"
#include "qrvprotocol/QRVCSubscriber.h"
#include "xmpprotocol/XMPProtocol.h"

namespace dravo_vbn {

CQRVCSession::CQRVCSession(CReactor* reactor, CChannel* channel)
    : CXMPSession(reactor, channel),
      m_pQRVCProtocol(new CQRVCProtocol(reactor)),
      m_pCompressProtocol(new CCompressProtocol(reactor)),
      m_pPlainPath(new CQRVCPlainPath(this, kQRVCActiveId)),
      m_pRspHandler(nullptr),
      m_bOldSession(false),
      m_bGroupFlush(false) {
    GetXMPProtocol()->SetPlainUpper(m_pPlainPath.get(), kCompressActiveId);
    m_pCompressProtocol->AttachLower(GetXMPProtocol(), kCompressActiveId);
    m_pCompressProtocol->SetSession(this);
    m_pQRVCProtocol->AttachLower(m_pCompressProtocol.get(), kQRVCActiveId);
    m_pQRVCProtocol->SetSession(this);
    m_pQRVCProtocol->SetDefaultCallback(this);
}

CQRVCSession::~CQRVCSession() {
    // The XMP protocol is reached through the base part, which is destroyed after this body, so
    // its pointer to the plain path is withdrawn first. The resets then go from the top layer
    // down; left to the members' own order, the compression layer would be deleted before the QRVC
    // layer attached to it.
    GetXMPProtocol()->SetPlainUpper(nullptr, 0);
    m_pPlainPath.reset();
    m_pQRVCProtocol.reset();
    m_pCompressProtocol.reset();
}

void CQRVCSession::Publish(CFlow* flow, WORD sequenceSeries, int startId) {
    m_pQRVCProtocol->Publish(flow, sequenceSeries, startId, m_bOldSession);
    g_EventMonitor.Report(
        LOG_INFO, "QRVCSession", "%s, sessionID[0x%08x], subjectId[0x%08x], startId[%d], isOldSession [%d]",
        "dravo_vbn::CQRVCSession::Publish", GetSessionID(), sequenceSeries, startId, m_bOldSession ? 1 : 0);
}

void CQRVCSession::RegisterSubscriber(CQRVCSubscriber* subscriber) {
    m_pQRVCProtocol->RegisterSubscriber(subscriber);
    g_EventMonitor.Report(LOG_INFO, "QRVCSession",
                          "%s, sessionID[0x%08x], subjectId[0x%08x], receive count[%d]",
                          "dravo_vbn::CQRVCSession::RegisterSubscriber", GetSessionID(),
                          subscriber->GetSequenceSeries(), subscriber->GetReceivedCount());
}

void CQRVCSession::SetTcpSendNoDelayFlag(int flags) {
    // NO_DELAY_EACH wins when both bits are set: flags 3 takes this branch and leaves
    // m_bGroupFlush as it was. A value of 0 changes nothing.
    if ((flags & NO_DELAY_EACH) != 0) {
        g_EventMonitor.Report(LOG_INFO, "vbn_frame", "QRVCSession::%s, Flag [%s]",
                              "dravo_vbn::CQRVCSession::SetTcpSendNoDelayFlag", "NO_DELAY_EACH");
        EnableTcpSendNoDelay();
    } else if ((flags & NO_DELAY_GROUP) != 0) {
        m_bGroupFlush = true;
        g_EventMonitor.Report(LOG_INFO, "vbn_frame", "QRVCSession::%s, Flag [%s]",
                              "dravo_vbn::CQRVCSession::SetTcpSendNoDelayFlag", "NO_DELAY_GROUP");
    }
}

int CQRVCSession::HandlePackage(CPackage* package, CProtocol* from) {
    if (from != m_pQRVCProtocol.get()) {
        return 0;
    }
    return HandleUnsubscribed(static_cast<CQRVCPackage*>(package));
}

void CQRVCSession::MarkOldSession() {
    m_bOldSession = true;
    g_EventMonitor.Report(LOG_INFO, "vbn_frame",
                          "client using old korlan api. sessionId [0x%08x]. Handler[%s]", GetSessionID(),
                          "RspHandler");
}

int CQRVCSession::ReportNoHandler(const CQRVCPackage* package) {
    g_EventMonitor.Report(LOG_ERROR, "vbn_frame", "CQRVCSession, no handler, data lost. Tid [0x%08x]",
                          package->GetQRVCHeader()->GetTransactionId());
    return 0;
}

int CQRVCSession::HandleEvent(int eventId, DWORD value, void* pointer) {
    switch (eventId) {
        // The link's own errors (heartbeat, XMP package) end the session in CXMPSession.
        case EVENT_QRVC_PACKAGE_ERROR:
            Disconnect(eventId);
            return 0;
        case EVENT_HEARTBEAT_WARNING:
            if (GetSessionCallback() != nullptr) {
                GetSessionCallback()->OnSessionWarning(this, EVENT_HEARTBEAT_WARNING,
                                                       static_cast<int>(value));
            }
            return 0;
        case EVENT_SESSION_DISCONNECT:
            // Before the owner hears of the loss (and deletes the flows the publishers read).
            m_pQRVCProtocol->Clear();
            break;
        default:
            break;
    }
    return CXMPSession::HandleEvent(eventId, value, pointer);
}

// The new peer may speak another revision, so what was learned about the old one is forgotten;
// m_bGroupFlush and the response handler are left as they are.
void CQRVCSession::Restart(CChannel* channel) {
    CXMPSession::Restart(channel);
    m_pQRVCProtocol->Restart();
    m_bOldSession = false;
    m_VersionTrans.Restart();
}

void CQRVCSession::PublishAll() {
    if (GetChannel()->IsAvailable()) {
        m_pQRVCProtocol->PublishAll(m_bGroupFlush, GetChannelProtocol());
    }
}

// Asks the base part twice: a *writeId of 0 allows a publishing pass, and the second call picks up
// whatever that pass put in the send cache. While *writeId is not 0 no pass starts here, so new
// packages wait until the cache has drained.
void CQRVCSession::GetIds(int* readId, int* writeId) {
    CXMPSession::GetIds(readId, writeId);
    if (*writeId == 0 && GetChannel()->IsAvailable()) {
        PublishAll();
        CXMPSession::GetIds(readId, writeId);
    }
}

int CQRVCSession::Disconnect(int reason) {
    if (reason == 0) {
        PublishAll();
    }
    return CXMPSession::Disconnect(reason);
}

}  // namespace dravo_vbn
