#include "testfront/FrontService.h"

#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "network/Channel.h"
#include "platform/Clock.h"
#include "tcpnetwork/TcpServer.h"
#include "testfront/FrontSession.h"
#include "testfront/FrontStatistics.h"
#include "testfront/RecordText.h"

namespace kesto_testfront {

namespace {

const int kRunEvent = 0x7f0001;
const int kQueuedRunEvent = 0x7f0002;
const int kRateTimerId = 1;
const int kRateTimerMs = 10;
// Updates made in one turn of the reactor, so that reading and sending go on during a long burst.
const int kUpdatesPerTurn = 4096;
// Connections accepted in one turn, and the time after which a turn accepts no more: a wave of clients
// connecting at once to a front short of CPU (each session takes its memory fresh, slow on a loaded
// machine) would otherwise hold every other session's replies and heartbeats for longer than its clients
// wait, and they would all drop it and come back at once.
const int kAcceptsPerTurn = 16;
const uint32_t kAcceptMsPerTurn = 5;

// A TLS listener blocks: only a connection already waiting may be accepted on the reactor's thread.
bool ConnectionWaiting(int listener) {
    pollfd waiting = {listener, POLLIN, 0};
    return poll(&waiting, 1, 0) == 1;
}

}  // namespace

CFrontService::CFrontService(dravo_vbn::CReactor* reactor, const TTestFrontOptions& options,
                             CFrontStatistics* statistics)
    : CEventHandler(reactor),
      m_Options(options),
      m_TradingDay(options.tradingDay.empty() ? LocalTimeText("%Y%m%d") : options.tradingDay),
      m_pStatistics(statistics),
      m_Book(options.instruments, m_TradingDay),
      m_WakeUp(reactor, true),
      m_nMade(0),
      m_nPushed(0),
      m_nRateReleased(0),
      m_nRate(0),
      m_nRateLimit(0),
      m_nRateReleasedAtStart(0),
      m_nRateElapsedMs(0),
      m_nRateLastMs(0),
      m_nLoginErrorId(0),
      m_bHasLogin(false) {
    if (m_Options.recordsPerPackage < 1) {
        m_Options.recordsPerPackage = 1;
    }
    reactor->RegisterIO(this);
    reactor->RegisterIdleCheck(this);
}

CFrontService::~CFrontService() {
    CloseAll();
}

int CFrontService::Listen(int port) {
    // A certificate without its key, or a key without its certificate, serves neither TLS nor plain TCP.
    if (m_Options.certificateFile.empty() != m_Options.keyFile.empty()) {
        return -1;
    }
    const bool tls = !m_Options.certificateFile.empty();
    const std::string location = std::string(tls ? "ssl" : "tcp") + "://127.0.0.1:" + std::to_string(port);
    // Port 0 is a choice left to the system here, not a missing port.
    m_pServiceName.reset(new dravo_vbn::CServiceName(location.c_str(), true));
    if (tls) {
        m_pTlsFactory.reset(new dravo_vbn::CSslNetworkFactory());
        // The certificate serves as the CA file too, which a server that asks no client certificate never
        // reads for verification but which the loading needs.
        const char* certificate = m_Options.certificateFile.c_str();
        if (m_pTlsFactory->RegisterCertificate(false, certificate, m_Options.keyFile.c_str(), certificate,
                                               "") != 0) {
            return -1;
        }
        m_pServer.reset(m_pTlsFactory->CreateServer(m_pServiceName.get()));
    } else {
        m_pServer.reset(new dravo_vbn::CTcpServer(m_pServiceName.get()));
    }
    // The framework's server keeps the short backlog its peers are used to. A test front takes the
    // connections of many sanitized clients at once on a busy machine, which that backlog would turn into
    // dropped handshakes and connects timed out; Linux takes a second listen as a new backlog.
    if (m_pServer != nullptr && m_pServer->GetId() >= 0) {
        listen(m_pServer->GetId(), SOMAXCONN);
    }
    // The automatic updates are timed from now on.
    SetUpdateRate(m_Options.updatesPerSecond, m_Options.updateLimit);
    return m_pServiceName->m_Port;
}

void CFrontService::CloseAll() {
    std::set<CFrontSession*> sessions;
    sessions.swap(m_Sessions);
    for (CFrontSession* session : sessions) {
        delete session;
    }
    if (!sessions.empty()) {
        m_pStatistics->Add(&TTestFrontCounters::connectionsClosed, static_cast<int64_t>(sessions.size()));
    }
    m_pServer.reset();
}

namespace {
// A command handed to the reactor thread, with what its caller waits on.
struct TQueuedWork {
    const std::function<void()>* work;
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
};
}  // namespace

void CFrontService::Run(const std::function<void()>& work) {
    dravo_vbn::CReactor* reactor = GetReactor();
    if (reactor->IsCurrentThread() || !reactor->IsRunning()) {
        SendEvent(kRunEvent, 0, const_cast<std::function<void()>*>(&work));
        return;
    }
    // Queued first, then the wake-up: a wake-up that came before the command would find nothing and
    // let the reactor sit out a whole wait.
    TQueuedWork queued;
    queued.work = &work;
    if (!PostEvent(kQueuedRunEvent, 0, &queued)) {
        SendEvent(kRunEvent, 0, const_cast<std::function<void()>*>(&work));
        return;
    }
    m_WakeUp.Notify();
    std::unique_lock<std::mutex> hold(queued.lock);
    queued.doneSignal.wait(hold, [&queued] { return queued.done; });
}

int CFrontService::HandleEvent(int eventId, DWORD /*value*/, void* pointer) {
    if (eventId == kRunEvent) {
        (*static_cast<const std::function<void()>*>(pointer))();
    } else if (eventId == kQueuedRunEvent) {
        TQueuedWork* queued = static_cast<TQueuedWork*>(pointer);
        (*queued->work)();
        std::lock_guard<std::mutex> hold(queued->lock);
        queued->done = true;
        queued->doneSignal.notify_one();
    }
    return 0;
}

void CFrontService::PushUpdates(int64_t count) {
    if (count > 0) {
        m_nPushed += count;
        m_WakeUp.Notify();
    }
}

void CFrontService::SetUpdateRate(int updatesPerSecond, int64_t limit) {
    m_nRateReleasedAtStart = m_nRateReleased;
    m_nRate = updatesPerSecond > 0 ? updatesPerSecond : 0;
    m_nRateLimit = limit > 0 ? limit : 0;
    m_nRateElapsedMs = 0;
    m_nRateLastMs = dravo_vbn::MonotonicMs();
    if (m_nRate > 0) {
        SetTimer(kRateTimerId, kRateTimerMs);
    } else {
        KillTimer(kRateTimerId);
    }
}

void CFrontService::OnTimer(int timerId) {
    if (timerId != kRateTimerId) {
        return;
    }
    const uint32_t now = dravo_vbn::MonotonicMs();
    m_nRateElapsedMs += now - m_nRateLastMs;
    m_nRateLastMs = now;
    int64_t due = static_cast<int64_t>(m_nRateElapsedMs * static_cast<uint64_t>(m_nRate) / 1000u);
    if (m_nRateLimit > 0 && due >= m_nRateLimit) {
        due = m_nRateLimit;
        KillTimer(kRateTimerId);
    }
    m_nRateReleased = m_nRateReleasedAtStart + due;
}

void CFrontService::PushRecord(const CQRVMavoDepthMarketDataField& record) {
    const CQRVMavoDepthMarketDataField& stored = m_Book.Set(record);
    for (CFrontSession* session : m_Sessions) {
        session->OfferDepth(stored);
        session->FlushMarketData();
    }
    m_pStatistics->Add(&TTestFrontCounters::updatesMade, 1);
}

int CFrontService::ForEachSession(const std::function<void(CFrontSession*)>& action) {
    // An action may end a connection; its loss is handled later, but the copy keeps that from mattering.
    const std::vector<CFrontSession*> sessions(m_Sessions.begin(), m_Sessions.end());
    for (CFrontSession* session : sessions) {
        action(session);
    }
    return static_cast<int>(sessions.size());
}

void CFrontService::SetLoginError(int errorId, const std::string& errorMsg) {
    m_nLoginErrorId = errorId;
    m_LoginErrorMsg = errorMsg;
}

void CFrontService::RecordLogin(const TTestFrontLogin& login) {
    m_LastLogin = login;
    m_bHasLogin = true;
}

bool CFrontService::GetLastLogin(TTestFrontLogin* login) const {
    if (m_bHasLogin) {
        *login = m_LastLogin;
    }
    return m_bHasLogin;
}

int CFrontService::HandleInput() {
    const uint32_t startMs = dravo_vbn::MonotonicMs();
    for (int i = 0;
         i < kAcceptsPerTurn && (i == 0 || dravo_vbn::MonotonicMs() - startMs < kAcceptMsPerTurn) &&
         m_pServer != nullptr && ConnectionWaiting(m_pServer->GetId());
         i++) {
        dravo_vbn::CChannel* channel = m_pServer->Accept();
        if (channel == nullptr) {
            break;
        }
        CFrontSession* session = new CFrontSession(GetReactor(), channel, this);
        session->SetSessionCallback(this);
        GetReactor()->RegisterIO(session);
        m_Sessions.insert(session);
        m_pStatistics->Add(&TTestFrontCounters::connectionsAccepted, 1);
    }
    return 0;
}

void CFrontService::GetIds(int* readId, int* writeId) {
    MakeUpdates();
    *readId = m_pServer != nullptr ? m_pServer->GetId() : 0;
    *writeId = 0;
}

void CFrontService::OnSessionDisconnected(dravo_vbn::CSession* session, int /*reason*/) {
    if (m_Sessions.erase(static_cast<CFrontSession*>(session)) > 0) {
        m_pStatistics->Add(&TTestFrontCounters::connectionsClosed, 1);
    }
}

bool CFrontService::SessionsHaveRoom() {
    for (CFrontSession* session : m_Sessions) {
        if (!session->HasRoom()) {
            return false;
        }
    }
    return true;
}

bool CFrontService::HasWork() {
    return m_nMade < Released() && SessionsHaveRoom();
}

void CFrontService::MakeUpdates() {
    for (CFrontSession* session : m_Sessions) {
        session->SendPendingSnapshots();
    }
    const int64_t released = Released();
    if (m_Book.IsEmpty()) {
        m_nMade = released;
    }
    int made = 0;
    while (m_nMade < released && made < kUpdatesPerTurn && SessionsHaveRoom()) {
        const CQRVMavoDepthMarketDataField& record = m_Book.Advance();
        for (CFrontSession* session : m_Sessions) {
            session->OfferDepth(record);
        }
        m_nMade++;
        made++;
    }
    for (CFrontSession* session : m_Sessions) {
        session->FlushMarketData();
    }
    if (made > 0) {
        m_pStatistics->Add(&TTestFrontCounters::updatesMade, made);
    }
}

}  // namespace kesto_testfront
