/*
 * Keeps up to a set number of sessions alive by running passes over a list of addresses. A timer
 * starts a pass, the connecter manager tries one address at a time on the connect reactor, and
 * each result comes back as EVENT_CONNECT_DONE, which makes a session and asks for the next
 * address. The end of the list or a lost session brings EVENT_CONNECT_RETRY, which arms the timer
 * again.
 */
#include "channelprotocol/SessionFactory.h"

#include <vector>

#include "channelprotocol/Session.h"
#include "channelprotocol/StaticConnectReactor.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "event/SelectReactor.h"
#include "network/Channel.h"

namespace dravo_vbn {

namespace {

const int kDefaultReconnectIntervalMs = 5000;
const int kSessionBuckets = 53;

// A connect blocks its reactor's thread; on the static reactor it does not hold up the sessions
// served by own.
CReactor* ChooseConnectReactor(CReactor* own) {
    return IsStaticConnectReactorUsed() ? GetStaticConnectReactor() : own;
}

}  // namespace

CSessionFactory::CSessionFactory(CReactor* reactor, int maxSessions)
    : CEventHandler(reactor),
      m_nReconnectInterval(kDefaultReconnectIntervalMs),
      m_nMaxSessions(maxSessions),
      m_bRandomConnect(true),
      m_bConnectEnabled(true),
      m_pConnectReactor(ChooseConnectReactor(reactor)),
      m_Sessions(kSessionBuckets) {
    m_pConnecterManager.reset(new CConnecterManager(m_pConnectReactor, this));
}

CSessionFactory::~CSessionFactory() {
    m_bConnectEnabled = false;
    KillTimer(kPassTimerId);
    DisconnectAll();
    // Waits for a connect under way, so it comes before the sessions are deleted. ~CSession makes
    // no callback, so nothing there needs the manager again.
    m_pConnecterManager.reset();
    std::vector<CSession*> sessions;
    for (const auto& node : m_Sessions) {
        sessions.push_back(node.value);
    }
    m_Sessions.Clear();
    for (CSession* session : sessions) {
        delete session;
    }
}

void CSessionFactory::DisconnectAll() {
    // Disconnecting never changes the map at once (the loss is reported by a later event), but a copy
    // keeps that from mattering.
    std::vector<CSession*> sessions;
    for (const auto& node : m_Sessions) {
        sessions.push_back(node.value);
    }
    for (CSession* session : sessions) {
        session->Disconnect(0);
    }
}

int CSessionFactory::Start() {
    if (m_pConnectReactor == GetStaticConnectReactor()) {
        StartStaticConnectReactor();
    }
    RequestPass();
    return 0;
}

// Brings the pass onto the reactor's thread: run at once when already there, otherwise left to a
// timer.
void CSessionFactory::RequestPass() {
    if (GetReactor()->IsCurrentThread()) {
        OnTimer(kPassTimerId);
    } else {
        // The shortest interval: a periodic timer of 0 would fire again within the same expiry.
        SetTimer(kPassTimerId, 1);
    }
}

void CSessionFactory::OnTimer(int timerId) {
    if (timerId != kPassTimerId) {
        return;
    }
    // The timer is periodic; killing it makes each arming good for one pass.
    KillTimer(kPassTimerId);
    if (m_Sessions.GetCount() >= m_nMaxSessions || !m_bConnectEnabled) {
        return;
    }
    // A second pass would move the position while a connect is pending, and SetChannel would then
    // store that connect's channel in the wrong entry.
    if (m_pConnecterManager->IsConnecting()) {
        return;
    }
    if (m_bRandomConnect) {
        m_pConnecterManager->RotateRandomly();
    }
    m_pConnecterManager->ResetPosition();
    m_pConnecterManager->ConnectNext();
}

int CSessionFactory::HandleEvent(int eventId, DWORD value, void* pointer) {
    switch (eventId) {
        case EVENT_CONNECT_DONE: {
            CChannel* channel = static_cast<CChannel*>(pointer);
            if (channel != nullptr) {
                // Must come before ConnectNext, which moves the position that SetChannel uses to
                // find the entry. A null channel is a failed connect, and the pass just moves on.
                m_pConnecterManager->SetChannel(channel);
                OnChannelCreated(channel, value);
            }
            // With a limit of 1, the first session made ends the pass here, and the remaining
            // addresses wait until a later pass.
            if (m_Sessions.GetCount() < m_nMaxSessions && m_bConnectEnabled) {
                m_pConnecterManager->ConnectNext();
            } else {
                m_pConnecterManager->ResetPosition();
            }
            break;
        }
        case EVENT_CONNECT_RETRY:
            // Reached at the end of a pass and after each lost session, so an unreachable list is
            // tried again only after the interval, 5000 ms by default.
            SetTimer(kPassTimerId, m_nReconnectInterval);
            break;
        default:
            break;
    }
    return 0;
}

void CSessionFactory::OnChannelCreated(CChannel* channel, DWORD tag) {
    if (GetReactor()->IsStopping()) {
        // No session will own the channel: close it instead of leaking its socket.
        m_pConnecterManager->SetChannel(nullptr);
        delete channel;
        return;
    }
    CSession* session = CreateSession(channel, tag);
    if (session == nullptr) {
        return;
    }
    GetReactor()->RegisterIO(session);
    session->SetSessionCallback(this);
    OnSessionConnected(session);
}

void CSessionFactory::OnSessionConnected(CSession* session) {
    g_EventMonitor.Report(LOG_INFO, "Connect", "Session 0x%08x Connected, IP=%s", session->GetSessionID(),
                          session->GetChannel()->GetRemoteAddress());
    // Erased under the same id on disconnect, so the id must not change while the session is
    // listed; CSession::Restart draws a new one.
    m_Sessions.Insert(session->GetSessionID(), session);
}

void CSessionFactory::OnSessionDisconnected(CSession* session, int reason) {
    g_EventMonitor.Report(LOG_INFO, "Connect", "Session 0x%08x Disconnected, reason = [0x%08x], IP=%s",
                          session->GetSessionID(), static_cast<unsigned>(reason),
                          session->GetChannel()->GetRemoteAddress());
    // The session deletes itself right after this call, so its entry must go now; this also frees
    // a place for the retry that OnChannelLost posts.
    m_Sessions.Erase(session->GetSessionID());
    m_pConnecterManager->OnChannelLost(session->GetChannel());
}

// The tag comes back as the value of EVENT_CONNECT_DONE and is handed to CreateSession. Adding an
// address starts no pass, but one already running reaches it at the end of the list.
void CSessionFactory::RegisterConnecter(const char* location, DWORD tag) {
    m_pConnecterManager->AddConnecter(new CConnecter(location, tag));
}

void CSessionFactory::ClearConnecters() {
    m_pConnecterManager->Clear();
}

void CSessionFactory::Stop() {
    m_bConnectEnabled = false;
    // With connecting disabled, this only kills the timer and returns before any connect.
    OnTimer(kPassTimerId);
    DisconnectAll();
}

void CSessionFactory::EnableConnecting(bool enable) {
    m_bConnectEnabled = enable;
    if (enable) {
        RequestPass();
    } else {
        // Live sessions stay. A pass under way ends at its next EVENT_CONNECT_DONE, and a retry
        // that arms the timer again stops in OnTimer.
        KillTimer(kPassTimerId);
    }
}

}  // namespace dravo_vbn
