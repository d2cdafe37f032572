/*
 * Runs a name-server session over one channel: CNsProtocol is stacked on the channel protocol, and
 * its packages and the loss of the channel are passed to the callback. A timer started at
 * construction bounds the wait, and both its expiry and a malformed package lead to Disconnect
 * with the event id as the reason.
 */
#include "nopraapi/mavouserapi/NsSession.h"

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventIds.h"
#include "network/Channel.h"
#include "nopraapi/mavouserapi/NsPackage.h"
#include "nopraapi/mavouserapi/NsProtocol.h"
#include "nopraapi/mavouserapi/NsSessionCallback.h"

using namespace dravo_vbn;

CNsSession::CNsSession(CReactor* reactor, CChannel* channel, int replyTimeoutMs)
    : CSession(reactor, channel, CNsPackage::kMaxLength),
      m_pNsProtocol(new CNsProtocol(reactor)),
      m_pNsCallback(nullptr) {
    m_pNsProtocol->AttachLower(GetChannelProtocol(), 0);
    m_pNsProtocol->SetSession(this);
    m_pNsProtocol->SetDefaultCallback(this);
    // Armed once here; arriving packages do not extend it.
    SetTimer(kReplyTimerId, replyTimeoutMs);
}

CNsSession::~CNsSession() {}

void CNsSession::OnTimer(int timerId) {
    if (timerId != kReplyTimerId) {
        return;
    }
    // Killed at its first expiry, so the timeout acts at most once.
    KillTimer(kReplyTimerId);
    // A session already on its way out (after its reply) is not ended twice.
    if (GetChannel()->IsConnected()) {
        Disconnect(EVENT_HEARTBEAT_TIMEOUT);
    }
}

int CNsSession::HandleEvent(int eventId, DWORD value, void* pointer) {
    if (eventId == EVENT_NS_PACKAGE_ERROR) {
        Disconnect(EVENT_NS_PACKAGE_ERROR);
        return 0;
    }
    return CSession::HandleEvent(eventId, value, pointer);
}

void CNsSession::OnChannelLost(int reason) {
    if (m_pNsCallback != nullptr) {
        m_pNsCallback->OnNsSessionLost(this, reason);
    }
}

int CNsSession::HandlePackage(CPackage* package, CProtocol* from) {
    // Without a callback the package is dropped and 0 returned.
    if (from != m_pNsProtocol.get() || m_pNsCallback == nullptr) {
        return 0;
    }
    return m_pNsCallback->OnNsPackage(package, this);
}
