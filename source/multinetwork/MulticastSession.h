// A session that runs QRVC straight over a multicast channel and hands every package it receives to one
// receiver.
#pragma once

#include <memory>

#include "channelprotocol/ProtocolCallback.h"
#include "channelprotocol/Session.h"
#include "multinetwork/MDMultiSessionCallback.h"
#include "multinetwork/MulticastClientApi.h"
#include "multinetwork/MulticastServerApi.h"

namespace dravo_vbn {

class CMulticastQRVCProtocol;
class CQRVCProtocol;

class CMulticastSession : public CSession,
                          public CProtocolCallback,
                          public CMulticastClientApi,
                          public CMulticastServerApi {
public:
    static const int kReceiveSize = 4352;
    static const int kQRVCActiveId = 0;

    // Takes ownership of channel; call on the reactor's thread (or before it runs).
    CMulticastSession(CReactor* reactor, CChannel* channel, int topicId);
    ~CMulticastSession() override;

    // A lost channel is told to the session callback, if any, but the session stays: its owner holds
    // it through CMulticastClientApi and deletes it. Disconnected, it watches no socket and receives
    // nothing more.
    int HandleEvent(int eventId, DWORD value, void* pointer) override;

    // Packages from the session's own QRVC layer go to the receiver while the session is enabled.
    int HandlePackage(CPackage* package, CProtocol* from) override;

    void RegisterCallback(CMDMultiSessionCallback* callback) override { m_pReceiver = callback; }

    int SendPackage(CQRVCPackage* package) override;
    void Disable() override { m_bEnabled = false; }
    void Enable() override { m_bEnabled = true; }
    int GetTopicID() override { return m_nTopicId; }

protected:
    bool IsOwnProtocol(const CProtocol* from) const;
    CQRVCProtocol* GetQRVCProtocol() const;
    CMDMultiSessionCallback* GetReceiver() const { return m_pReceiver; }

private:
    std::unique_ptr<CMulticastQRVCProtocol> m_pQRVCProtocol;
    CMDMultiSessionCallback* m_pReceiver;
    int m_nTopicId;
    bool m_bEnabled;
};

}  // namespace dravo_vbn
