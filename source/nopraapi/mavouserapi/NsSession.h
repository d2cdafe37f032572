// Session of one connection to a name server: the channel protocol with the name-server layer on it,
// ended when no reply comes in time.
#pragma once

#include <memory>

#include "channelprotocol/ProtocolCallback.h"
#include "channelprotocol/Session.h"

class CNsProtocol;
class CNsSessionCallback;

class CNsSession : public dravo_vbn::CSession, public dravo_vbn::CProtocolCallback {
public:
    static const int kReplyTimerId = 1;

    // Takes ownership of channel; a reply must arrive within replyTimeoutMs.
    CNsSession(dravo_vbn::CReactor* reactor, dravo_vbn::CChannel* channel, int replyTimeoutMs);
    ~CNsSession() override;

    // Silence past the reply time ends the session as a receive timeout would.
    void OnTimer(int timerId) override;
    int HandleEvent(int eventId, DWORD value, void* pointer) override;
    void OnChannelLost(int reason) override;
    int HandlePackage(dravo_vbn::CPackage* package, dravo_vbn::CProtocol* from) override;

    void SetNsCallback(CNsSessionCallback* callback) { m_pNsCallback = callback; }
    CNsProtocol* GetNsProtocol() const { return m_pNsProtocol.get(); }

private:
    std::unique_ptr<CNsProtocol> m_pNsProtocol;
    CNsSessionCallback* m_pNsCallback;
};
