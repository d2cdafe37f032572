/*
 * Puts the XMP layer on the session's channel protocol and turns that layer's failure events into
 * a disconnect, with the event id as the reason. Other events, such as the heartbeat warning, go
 * on to the base session.
 */
#include "xmpprotocol/XMPSession.h"

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "xmpprotocol/XMPProtocol.h"

namespace dravo_vbn {

CXMPSession::CXMPSession(CReactor* reactor, CChannel* channel)
    : CSession(reactor, channel, kReceiveSize), m_pXMPProtocol(new CXMPProtocol(reactor)) {
    m_pXMPProtocol->AttachLower(GetChannelProtocol(), 0);
    m_pXMPProtocol->SetSession(this);
}

CXMPSession::~CXMPSession() {}

int CXMPSession::HandleEvent(int eventId, DWORD value, void* pointer) {
    switch (eventId) {
        case EVENT_HEARTBEAT_TIMEOUT:
        case EVENT_HEARTBEAT_SEND_ERROR:
        case EVENT_XMP_PACKAGE_ERROR:
            Disconnect(eventId);
            return 0;
        default:
            return CSession::HandleEvent(eventId, value, pointer);
    }
}

void CXMPSession::Restart(CChannel* channel) {
    CSession::Restart(channel);
    // Follows the base restart, so that silence is counted from the new connection and not from
    // the old one.
    m_pXMPProtocol->Restart();
}

void CXMPSession::SetHeartbeatTimeout(int seconds) {
    m_pXMPProtocol->SetHeartbeatTimeout(seconds);
    // Logs the seconds asked for; the protocol raises values below 4.
    g_EventMonitor.Report(LOG_INFO, "vbn_frame", "XMPSession::SetHeartbeatTimeout[%d]s, SessionID[0x%08x]",
                          seconds, GetSessionID());
}

}  // namespace dravo_vbn
