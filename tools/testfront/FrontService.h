// The reactor side of the test front: listens, keeps the connections and the market, makes the updates and
// runs the operations of CTestFront on the reactor's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "channelprotocol/SessionCallback.h"
#include "event/EventHandler.h"
#include "event/PipeEventHandler.h"
#include "event/Reactor.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "testfront/MarketBook.h"
#include "testfront/TestFront.h"
#include "testfront/TestFrontLogin.h"

namespace kesto_testfront {

class CFrontSession;
class CFrontStatistics;

class CFrontService : public dravo_vbn::CEventHandler,
                      public dravo_vbn::CSessionCallback,
                      public dravo_vbn::CIdleCheck {
public:
    // Registers with the reactor, which must not run yet.
    CFrontService(dravo_vbn::CReactor* reactor, const TTestFrontOptions& options,
                  CFrontStatistics* statistics);
    ~CFrontService() override;

    // Before the reactor runs; returns the port listened on, or -1 when the TLS certificate or key cannot
    // be loaded.
    int Listen(int port);
    // Once the reactor has ended: deletes the connections and closes the listener.
    void CloseAll();

    // Any thread: runs work on the reactor's thread (at once when it does not run) and waits for it.
    void Run(const std::function<void()>& work);
    // Any thread, without waiting.
    void PushUpdates(int64_t count);

    // The reactor's thread, through Run.
    void SetUpdateRate(int updatesPerSecond, int64_t limit);
    void PushRecord(const CQRVMavoDepthMarketDataField& record);
    // Calls action for every connection open now and returns how many there were.
    int ForEachSession(const std::function<void(CFrontSession*)>& action);
    void SetLoginError(int errorId, const std::string& errorMsg);
    bool GetLastLogin(TTestFrontLogin* login) const;

    // For the connections.
    const TTestFrontOptions& GetOptions() const { return m_Options; }
    const std::string& GetTradingDay() const { return m_TradingDay; }
    const CMarketBook& GetBook() const { return m_Book; }
    CFrontStatistics* GetStatistics() const { return m_pStatistics; }
    int GetLoginErrorId() const { return m_nLoginErrorId; }
    const std::string& GetLoginErrorMsg() const { return m_LoginErrorMsg; }
    void RecordLogin(const TTestFrontLogin& login);

    // Accepts the waiting connections.
    int HandleInput() override;
    // The listener's socket; updates are made here, before the connections publish in the same cycle.
    void GetIds(int* readId, int* writeId) override;
    void OnTimer(int timerId) override;
    int HandleEvent(int eventId, DWORD value, void* pointer) override;

    void OnSessionConnected(dravo_vbn::CSession* /*session*/) override {}
    void OnSessionDisconnected(dravo_vbn::CSession* session, int reason) override;
    void OnSessionWarning(dravo_vbn::CSession* /*session*/, int /*eventId*/, int /*value*/) override {}

    // Updates are due and every connection has room for them.
    bool HasWork() override;

private:
    int64_t Released() const { return m_nRateReleased + m_nPushed.load(); }
    bool SessionsHaveRoom();
    void MakeUpdates();

    TTestFrontOptions m_Options;
    std::string m_TradingDay;
    CFrontStatistics* m_pStatistics;
    CMarketBook m_Book;
    dravo_vbn::CPipeEventHandler m_WakeUp;
    std::unique_ptr<dravo_vbn::CServiceName> m_pServiceName;
    // A factory of the front's own, so that its certificate is not the process's client certificate.
    std::unique_ptr<dravo_vbn::CSslNetworkFactory> m_pTlsFactory;
    std::unique_ptr<dravo_vbn::CServerBase> m_pServer;
    std::set<CFrontSession*> m_Sessions;  // owned; each deletes itself when its connection ends

    // Updates: released by the rate and by PushUpdates, made as the connections take them.
    int64_t m_nMade;
    std::atomic<int64_t> m_nPushed;
    int64_t m_nRateReleased;
    int m_nRate;
    int64_t m_nRateLimit;
    int64_t m_nRateReleasedAtStart;
    uint64_t m_nRateElapsedMs;
    uint32_t m_nRateLastMs;

    int m_nLoginErrorId;
    std::string m_LoginErrorMsg;
    bool m_bHasLogin;
    TTestFrontLogin m_LastLogin;
};

}  // namespace kesto_testfront
