// A front server on loopback for tests, the example and the benchmarks: answers logins and
// instrument subscriptions, publishes depth market data in full and as deltas, and misbehaves on request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct CQRVMavoDepthMarketDataField;

namespace dravo_vbn {
class CSelectReactor;
}

namespace kesto_testfront {

class CFrontService;
class CFrontStatistics;
struct TTestFrontLogin;

// ErrorID values of the front's own refusals (a rejected login carries the configured one instead).
const int kErrorNotLoggedIn = 1;         // "not logged in"
const int kErrorUnknownInstrument = 2;   // "instrument not found"
const int kErrorUnsupportedRequest = 3;  // "request not supported"
const int kErrorMalformedRequest = 4;    // "record missing from request"

struct TTestFrontOptions {
    // Instruments that exist from the start; PushRecord adds others.
    std::vector<std::string> instruments{"kt2501", "kt2502", "kt2503", "kt2504"};
    // Carried in the request id of every market-data package and answered to ReqGetMarketTopic.
    int marketDataTopic = 100;
    // "YYYYMMDD"; empty: today's local date.
    std::string tradingDay;
    int dataCenterId = 1;
    // Carried in every login reply.
    std::string tradingSystemName = "kesto test front";
    // Automatic updates, spread evenly over each second; 0: only PushUpdates and PushRecord.
    int updatesPerSecond = 0;
    // The automatic updates stop after this many; 0: no end.
    int64_t updateLimit = 0;
    // Records of one kind (full or delta) sent together in one package, as far as they fit.
    int recordsPerPackage = 1;
    // Link-layer heartbeat timeout the front asks of each connection, in seconds; 0 keeps the default.
    int heartbeatTimeout = 0;
    // TLS ("ssl://"): the front's certificate (PEM, a chain with the front's own first) and its unencrypted
    // private key (PEM); both empty: plain TCP; only one of them: Start refuses. Clients are not asked for
    // certificates. Each handshake runs on the front's thread, which waits for it.
    std::string certificateFile;
    std::string keyFile;
};

// What the front has seen and done since it was made. Record counts are counted as the records are queued
// for their connection.
struct TTestFrontCounters {
    int64_t connectionsAccepted = 0;
    int64_t connectionsClosed = 0;
    int64_t packagesReceived = 0;
    int64_t loginsAccepted = 0;
    int64_t loginsRejected = 0;
    int64_t logouts = 0;
    // Requests count once their last package arrived; instruments count as named in them.
    int64_t subscribeRequests = 0;
    int64_t instrumentsSubscribed = 0;
    int64_t unsubscribeRequests = 0;
    int64_t instrumentsUnsubscribed = 0;
    int64_t marketTopicRequests = 0;
    // Requests answered with kErrorUnsupportedRequest.
    int64_t otherRequests = 0;
    // Changes of the market, generated or pushed.
    int64_t updatesMade = 0;
    int64_t fullRecordsSent = 0;
    int64_t deltaRecordsSent = 0;
    int64_t marketDataPackagesSent = 0;
};

// Runs its own reactor thread. Start and Stop belong to one controlling thread; every other operation may
// be called from any thread before Start, while running and after Stop (then there is no connection to act
// on), but not while Stop runs.
class CTestFront {
public:
    explicit CTestFront(const TTestFrontOptions& options = TTestFrontOptions());
    // Stops first.
    ~CTestFront();
    CTestFront(const CTestFront&) = delete;
    CTestFront& operator=(const CTestFront&) = delete;

    // Listens on 127.0.0.1 at port (0: one the system chooses) and starts the reactor thread. Returns the
    // port listened on; -1 when the front was started or stopped before, or when only one of the TLS
    // certificate and key is given or they cannot be loaded (then nothing listens). A port that cannot be
    // bound ends the process with the channel error of the TCP server.
    int Start(int port);
    // Closes every connection and the listener and ends the thread; only the first call does anything.
    void Stop();
    int GetPort() const { return m_nPort; }
    // "tcp://127.0.0.1:<port>" (with TLS "ssl://..."), the address a client registers.
    std::string GetLocation() const;
    int GetMarketDataTopic() const { return m_Options.marketDataTopic; }

    // Market data. Updates go round the instruments; each changes one instrument and reaches every
    // connection subscribed to it, as a delta against what that connection was last sent of it. Updates
    // wait while a subscribed connection still has a backlog to send.
    void SetUpdateRate(int updatesPerSecond, int64_t limit);
    // Does not wait for the updates to be made.
    void PushUpdates(int64_t count);
    // Makes record the instrument's state (adding the instrument when new) and sends it at once.
    void PushRecord(const CQRVMavoDepthMarketDataField& record);
    // The instrument's present state as its subscribers rebuild it; false when the instrument is unknown.
    bool GetInstrumentRecord(const std::string& instrumentId, CQRVMavoDepthMarketDataField* record) const;

    // Logins are accepted while errorId is 0; otherwise answered with it and errorMsg.
    void SetLoginError(int errorId, const std::string& errorMsg);
    // The last login request received; false when none came yet. See TestFrontLogin.h.
    bool GetLastLogin(TTestFrontLogin* login) const;

    // Misbehaviour towards every connection open now; each returns how many connections it reached.
    // Sixteen bytes 0xFF: an XMP header whose extension length no receiver accepts.
    int SendGarbage();
    // A full market-data package whose QRVC header claims twice the content its well-formed frame carries.
    int SendTruncatedPackage();
    // The next reply on the dialog series skips one sequence number.
    int InjectSequenceGap();
    // Nothing more is sent on the connection, keepalives included, while what arrives is still read and
    // answered into queues that are never sent; the connection stays so until it ends.
    int GoSilent();
    // Closes the connection, first sending what it has queued as far as the socket takes it.
    int DisconnectAll();

    TTestFrontCounters GetCounters() const;
    // Waits until ready holds for the counters, at most timeoutMs; returns whether it held.
    bool WaitForCounters(const std::function<bool(const TTestFrontCounters&)>& ready, int timeoutMs) const;

private:
    TTestFrontOptions m_Options;
    std::unique_ptr<CFrontStatistics> m_pStatistics;
    std::unique_ptr<dravo_vbn::CSelectReactor> m_pReactor;
    std::unique_ptr<CFrontService> m_pService;
    int m_nPort;
    bool m_bStarted;
    bool m_bStopped;
};

}  // namespace kesto_testfront
