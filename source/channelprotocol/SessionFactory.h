// Connects to a list of addresses, makes a session for every channel it gets and reconnects after a
// pass that found nothing or a lost session.
#pragma once

#include <atomic>
#include <memory>

#include "channelprotocol/ConnecterManager.h"
#include "channelprotocol/SessionCallback.h"
#include "datastruct/HashMap.h"
#include "event/EventHandler.h"

namespace dravo_vbn {

class CChannel;
class CSession;

class CSessionFactory : public CEventHandler, public CSessionCallback {
public:
    static const int kPassTimerId = 1;

    // Connects on the static connect reactor when its switch is on now, else on reactor.
    CSessionFactory(CReactor* reactor, int maxSessions);
    // Ends and deletes the sessions without calling back.
    ~CSessionFactory() override;

    void OnTimer(int timerId) override;
    int HandleEvent(int eventId, DWORD value, void* pointer) override;

    // Begins the first pass: at once on the reactor's thread, in its next cycle from any other.
    virtual int Start();
    // Null when no session is made for the channel (the channel then stays with its address).
    virtual CSession* CreateSession(CChannel* channel, DWORD tag) = 0;
    virtual void OnChannelCreated(CChannel* channel, DWORD tag);

    void OnSessionConnected(CSession* session) override;
    void OnSessionDisconnected(CSession* session, int reason) override;
    void OnSessionWarning(CSession* /*session*/, int /*eventId*/, int /*value*/) override {}

    // Meant to be called before Start.
    void RegisterConnecter(const char* location, DWORD tag);
    void ClearConnecters();
    void SetRandomConnect(bool random) { m_bRandomConnect = random; }

    // No further passes; every session disconnects with reason 0. On the reactor's thread, or once it ended.
    void Stop();
    // Any thread. Enabling starts a pass when none is under way, as Start does.
    void EnableConnecting(bool enable);
    CSession* GetSession(DWORD sessionId) const { return m_Sessions.Find(sessionId); }
    bool IsConnectEnabled() const { return m_bConnectEnabled; }
    // Where connects run: further address lists of a derived factory connect there too.
    CReactor* GetConnectReactor() const { return m_pConnectReactor; }

protected:
    // Milliseconds from the end of a pass, or the loss of a session, to the next pass.
    int m_nReconnectInterval;

protected:
    // The pass timer's body runs only on the reactor's thread: from another thread it is set to fire at once.
    void RequestPass();
    // A pass over the address list is under way (between its start and its end or its connection).
    bool IsPassUnderWay() const { return m_pConnecterManager->IsConnecting(); }

private:
    void DisconnectAll();

    std::unique_ptr<CConnecterManager> m_pConnecterManager;
    int m_nMaxSessions;
    // Both set on the application's threads and read on the reactor's.
    std::atomic<bool> m_bRandomConnect;
    std::atomic<bool> m_bConnectEnabled;
    CReactor* m_pConnectReactor;
    CHashMap<DWORD, CSession*> m_Sessions;  // owned
};

}  // namespace dravo_vbn
