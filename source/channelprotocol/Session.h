// One live connection: owns its channel and the channel protocol at the bottom of its stack.
#pragma once

#include <memory>

#include "event/EventHandler.h"
#include "platform/Types.h"

namespace dravo_vbn {

class CChannel;
class CChannelProtocol;
class CSessionCallback;

class CSession : public CEventHandler {
public:
    // Takes ownership of channel (null stops the process); call on the reactor's thread.
    CSession(CReactor* reactor, CChannel* channel, int receiveSize);
    ~CSession() override;

    int HandleInput() override;
    int HandleOutput() override;
    int HandleEvent(int eventId, DWORD value, void* pointer) override;
    void GetIds(int* readId, int* writeId) override;

    // Closes the channel at once; the session deletes itself when the posted
    // EVENT_SESSION_DISCONNECT is handled. Reason 0 flushes first; a failed flush is returned.
    virtual int Disconnect(int reason);
    virtual void OnChannelLost(int reason);
    // For an owner that keeps one session object for connection after connection: takes ownership of
    // channel, a new connection's, in place of the old one (deleted), and brings every layer's state of the
    // connection back to how a new session starts, with a new session id. The owner's settings stay.
    // Only while no event of the session's is queued (a reactor that has not run, its events dropped).
    virtual void Restart(CChannel* channel);

    DWORD GetSessionID() const { return m_nSessionID; }
    CChannel* GetChannel() const { return m_pChannel.get(); }
    // The bottom layer, on which the session's own layers are stacked.
    CChannelProtocol* GetChannelProtocol() const { return m_pChannelProtocol.get(); }
    void EnableTcpSendNoDelay();
    void SetSessionCallback(CSessionCallback* callback) { m_pCallback = callback; }

protected:
    CSessionCallback* GetSessionCallback() const { return m_pCallback; }

private:
    DWORD m_nSessionID;
    std::unique_ptr<CChannel> m_pChannel;
    std::unique_ptr<CChannelProtocol> m_pChannelProtocol;
    CSessionCallback* m_pCallback;
};

}  // namespace dravo_vbn
