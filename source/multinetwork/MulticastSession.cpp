/*
 * Joins a channel to one receiver through a QRVC layer. The constructor puts that layer on the
 * session's channel protocol and makes the session its default callback, so what the layer
 * receives arrives in HandlePackage and goes on to the registered receiver. Sending takes the same
 * layer downwards and does not depend on the enabled flag.
 */
#include "multinetwork/MulticastSession.h"

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventIds.h"
#include "multinetwork/MulticastQRVCProtocol.h"
#include "qrvprotocol/QRVCPackage.h"

namespace dravo_vbn {

CMulticastSession::CMulticastSession(CReactor* reactor, CChannel* channel, int topicId)
    : CSession(reactor, channel, kReceiveSize),
      m_pQRVCProtocol(new CMulticastQRVCProtocol(reactor)),
      m_pReceiver(nullptr),
      m_nTopicId(topicId),
      m_bEnabled(true) {
    m_pQRVCProtocol->AttachLower(GetChannelProtocol(), kQRVCActiveId);
    m_pQRVCProtocol->SetSession(this);
    m_pQRVCProtocol->SetDefaultCallback(this);
}

CMulticastSession::~CMulticastSession() {}

int CMulticastSession::HandleEvent(int eventId, DWORD value, void* pointer) {
    if (eventId == EVENT_SESSION_DISCONNECT) {
        // The event ends here and never reaches CSession::HandleEvent, since the owner still holds
        // the session.
        OnChannelLost(static_cast<int>(value));
        return 0;
    }
    return CSession::HandleEvent(eventId, value, pointer);
}

int CMulticastSession::HandlePackage(CPackage* package, CProtocol* from) {
    // A dropped package gives 0, the same as one that was handled without complaint.
    if (!m_bEnabled || !IsOwnProtocol(from) || m_pReceiver == nullptr) {
        return 0;
    }
    return m_pReceiver->HandlePackage(static_cast<CQRVCPackage*>(package), this, m_nTopicId);
}

int CMulticastSession::SendPackage(CQRVCPackage* package) {
    return m_pQRVCProtocol->Send(package, nullptr);
}

bool CMulticastSession::IsOwnProtocol(const CProtocol* from) const {
    return from == m_pQRVCProtocol.get();
}

CQRVCProtocol* CMulticastSession::GetQRVCProtocol() const {
    return m_pQRVCProtocol.get();
}

}  // namespace dravo_vbn
