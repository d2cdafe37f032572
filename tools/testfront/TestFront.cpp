/*
 * Gives callers on other threads one object that owns the reactor, the service and the counters,
 * and passes their requests on. Most operations hand the service's Run a closure that captures
 * arguments and results by reference, so they depend on Run finishing the closure before it
 * returns. The counters go around that path, since they have a lock of their own. An object serves
 * one Start and one Stop and cannot be restarted.
 */
#include "testfront/TestFront.h"

#include "event/SelectReactor.h"
#include "init/LibraryInit.h"
#include "testfront/FrontService.h"
#include "testfront/FrontSession.h"
#include "testfront/FrontStatistics.h"

namespace kesto_testfront {

CTestFront::CTestFront(const TTestFrontOptions& options)
    : m_Options(options),
      m_pStatistics(new CFrontStatistics()),
      m_nPort(0),
      m_bStarted(false),
      m_bStopped(false) {
    // The framework's process-wide setup (field catalogue, sockets), once per process.
    dravo_vbn::InitLibrary();
    m_pReactor.reset(new dravo_vbn::CSelectReactor());
    m_pReactor->SetName("testfront");
    // The service holds plain pointers to the reactor and the counters. Members are destroyed in
    // reverse order of declaration, so the service goes first and both outlive it; keep that order
    // in the class.
    m_pService.reset(new CFrontService(m_pReactor.get(), m_Options, m_pStatistics.get()));
}

CTestFront::~CTestFront() {
    Stop();
}

int CTestFront::Start(int port) {
    if (m_bStarted || m_bStopped) {
        return -1;
    }
    // Set before listening, so a failed attempt also uses up the object: a second Start returns -1
    // without trying.
    m_bStarted = true;
    m_nPort = m_pService->Listen(port);
    if (m_nPort < 0) {
        return -1;
    }
    // The thread starts only once the listener exists, so a refused Start leaves no thread
    // running.
    m_pReactor->Create();
    return m_nPort;
}

void CTestFront::Stop() {
    if (m_bStopped) {
        return;
    }
    // Set first, so that the destructor's call after an explicit Stop does nothing.
    m_bStopped = true;
    m_pReactor->Stop(0);
    // Joined before CloseAll, which then runs on the calling thread with no reactor thread left to
    // touch the same sessions.
    m_pReactor->Join();
    m_pService->CloseAll();
}

std::string CTestFront::GetLocation() const {
    // Meaningful only after a successful Start: the port is 0 before it and -1 after a failed one.
    return std::string(m_Options.certificateFile.empty() ? "tcp" : "ssl") +
           "://127.0.0.1:" + std::to_string(m_nPort);
}

void CTestFront::SetUpdateRate(int updatesPerSecond, int64_t limit) {
    m_pService->Run([&] { m_pService->SetUpdateRate(updatesPerSecond, limit); });
}

void CTestFront::PushUpdates(int64_t count) {
    // Called directly, not through Run, so the caller is not held up.
    m_pService->PushUpdates(count);
}

void CTestFront::PushRecord(const CQRVMavoDepthMarketDataField& record) {
    m_pService->Run([&] { m_pService->PushRecord(record); });
}

bool CTestFront::GetInstrumentRecord(const std::string& instrumentId,
                                     CQRVMavoDepthMarketDataField* record) const {
    bool found = false;
    m_pService->Run([&] {
        // The pointer leads into the book, where a later change could move or alter the record, so
        // the copy is made inside the closure. An unknown instrument leaves *record untouched.
        const CQRVMavoDepthMarketDataField* stored = m_pService->GetBook().Find(instrumentId);
        if (stored != nullptr) {
            *record = *stored;
            found = true;
        }
    });
    return found;
}

void CTestFront::SetLoginError(int errorId, const std::string& errorMsg) {
    m_pService->Run([&] { m_pService->SetLoginError(errorId, errorMsg); });
}

bool CTestFront::GetLastLogin(TTestFrontLogin* login) const {
    bool found = false;
    m_pService->Run([&] { found = m_pService->GetLastLogin(login); });
    return found;
}

int CTestFront::SendGarbage() {
    int count = 0;
    // The count travels out through the captured local; the other misbehaviour calls below follow
    // the same pattern.
    m_pService->Run([&] { count = m_pService->ForEachSession([](CFrontSession* s) { s->SendGarbage(); }); });
    return count;
}

int CTestFront::SendTruncatedPackage() {
    int count = 0;
    m_pService->Run(
        [&] { count = m_pService->ForEachSession([](CFrontSession* s) { s->SendTruncatedPackage(); }); });
    return count;
}

int CTestFront::InjectSequenceGap() {
    int count = 0;
    m_pService->Run(
        [&] { count = m_pService->ForEachSession([](CFrontSession* s) { s->InjectSequenceGap(); }); });
    return count;
}

int CTestFront::GoSilent() {
    int count = 0;
    m_pService->Run([&] { count = m_pService->ForEachSession([](CFrontSession* s) { s->GoSilent(); }); });
    return count;
}

int CTestFront::DisconnectAll() {
    int count = 0;
    m_pService->Run([&] { count = m_pService->ForEachSession([](CFrontSession* s) { s->Disconnect(0); }); });
    return count;
}

TTestFrontCounters CTestFront::GetCounters() const {
    return m_pStatistics->Snapshot();
}

bool CTestFront::WaitForCounters(const std::function<bool(const TTestFrontCounters&)>& ready,
                                 int timeoutMs) const {
    // Waits on the caller's thread, leaving the reactor thread free to make the very changes being
    // waited for.
    return m_pStatistics->WaitFor(ready, timeoutMs);
}

}  // namespace kesto_testfront
