/*
 * Runs a client session on a reactor of its own while the test thread sends requests and waits for
 * results. Work on the session, the request package and the request flow goes through m_Call.
 * Arriving packages are copied into one list in order of arrival, under the mutex that also covers
 * the loss reason, and each change wakes the waiting calls. Sending does not wait for an answer,
 * so a test has to wait for one itself.
 */
#include "testfront/FrontTestClient.h"

#include <chrono>
#include <cstring>

#include "network/ServiceName.h"
#include "qrvfield/QrvMessages.h"
#include "tcpnetwork/TcpClient.h"

namespace kesto_testfront {
namespace test {

using dravo_vbn::CQRVCPackage;

namespace {

// As many instrument fields as the user API puts in one request package.
const size_t kInstrumentsPerPackage = 88;

}  // namespace

CFrontTestClient::CFrontTestClient()
    : m_Call(&m_Reactor),
      m_Requests(false, 0, 0x4000, 2),
      m_pSession(nullptr),
      m_nDialogCount(0),
      m_nLossReason(-1) {
    m_Request.ConstructAllocate(4000, dravo_vbn::QRVC_HEADER_LENGTH);
    m_Reactor.SetName("client");
    m_Reactor.Create();
}

CFrontTestClient::~CFrontTestClient() {
    // The reactor has to be stopped and joined first, as its callbacks use this object and the
    // session. After a lost connection m_pSession is null and the delete does nothing.
    m_Reactor.Stop(0);
    m_Reactor.Join();
    delete m_pSession;
}

bool CFrontTestClient::Connect(const std::string& location, int heartbeatTimeout) {
    dravo_vbn::CServiceName name(location.c_str(), false);
    dravo_vbn::CTcpClient connecter;
    dravo_vbn::CChannel* channel = connecter.Connect(&name);
    if (channel == nullptr) {
        return false;
    }
    // The lambda borrows channel and the parameters by reference, so it must have finished when
    // Run returns.
    m_Call.Run([&] {
        m_pSession = new dravo_vbn::CQRVCSession(&m_Reactor, channel);
        m_pSession->SetSessionCallback(this);
        m_pSession->SetRspHandler(this);
        m_pSession->SetTcpSendNoDelayFlag(dravo_vbn::NO_DELAY_GROUP);
        m_pSession->Publish(&m_Requests, kDialogSeries, 0);
        m_pSession->RegisterSubscriber(this);
        if (heartbeatTimeout > 0) {
            m_pSession->SetHeartbeatTimeout(heartbeatTimeout);
        }
        // Registered last, so that callbacks, subscriber and heartbeat timeout are in place before
        // the first input is handled.
        m_Reactor.RegisterIO(m_pSession);
    });
    return true;
}

void CFrontTestClient::Send(uint32_t tid, char chain, uint32_t requestId,
                            const std::function<void(CQRVCPackage*)>& fill) {
    // m_Request is reused for each request; filling it and appending it in one call keeps two
    // requests from mixing. fill runs in here too.
    m_Call.Run([&] {
        m_Request.PreparePackage(tid, chain);
        m_Request.GetQRVCHeader()->SetRequestID(requestId);
        fill(&m_Request);
        m_Request.MakePackage();
        m_Requests.Append(m_Request.Address(), m_Request.Length());
    });
}

void CFrontTestClient::Login(uint32_t requestId, const char* userId) {
    Send(TID_ReqUserLogin, dravo_vbn::CHAIN_LAST, requestId, [&](CQRVCPackage* package) {
        CQRVMavoDisseminationField dissemination;
        dissemination.SequenceSeries = kDialogSeries;
        dissemination.SequenceNo = 0;
        AppendRecord(package, CQRVMavoDisseminationFieldDescribe, dissemination);
        CQRVMavoKoltSymbolField kolt;
        strcpy(kolt.KoltSymbol, "kolt");
        AppendRecord(package, CQRVMavoKoltSymbolFieldDescribe, kolt);
        CQRVMavoReqUserLoginField login;
        strcpy(login.BrokerID, "9999");
        strncpy(login.UserID, userId, sizeof login.UserID - 1);
        strcpy(login.Password, "secret<!C>");
        strcpy(login.ProtocolInfo, "QRVC 10");
        AppendRecord(package, CQRVMavoReqUserLoginFieldDescribe, login);
    });
}

// An empty list still sends one package, without fields, because the loop tests at its end. With
// 89 instruments the first pass takes 0 to 87 and continues the chain, the second takes 88 and
// carries lastChain.
void CFrontTestClient::SendInstruments(uint32_t tid, const std::vector<std::string>& instruments,
                                       char lastChain) {
    size_t at = 0;
    do {
        const size_t end = std::min(instruments.size(), at + kInstrumentsPerPackage);
        const char chain = end == instruments.size() ? lastChain : dravo_vbn::CHAIN_CONTINUE;
        Send(tid, chain, 0, [&](CQRVCPackage* package) {
            for (size_t i = at; i < end; i++) {
                CQRVMavoSpecificInstrumentField instrument;
                strncpy(instrument.InstrumentID, instruments[i].c_str(), sizeof instrument.InstrumentID - 1);
                AppendRecord(package, CQRVMavoSpecificInstrumentFieldDescribe, instrument);
            }
        });
        at = end;
    } while (at < instruments.size());
}

void CFrontTestClient::Subscribe(const std::vector<std::string>& instruments) {
    // Even the last instrument package continues the chain, since the package below closes the
    // request: 89 instruments make three packages.
    SendInstruments(TID_ReqSubMarketData, instruments, dravo_vbn::CHAIN_CONTINUE);
    Send(TID_ReqSubMarketData, dravo_vbn::CHAIN_LAST, 0, [&](CQRVCPackage* package) {
        CQRVMavoDisseminationField dissemination;
        dissemination.SequenceSeries = kDialogSeries;
        // Read inside the fill function, hence through m_Call, because HandleMessage raises the
        // count while the session runs.
        dissemination.SequenceNo = m_nDialogCount;
        AppendRecord(package, CQRVMavoDisseminationFieldDescribe, dissemination);
    });
}

void CFrontTestClient::Unsubscribe(const std::vector<std::string>& instruments) {
    SendInstruments(TID_ReqUnSubMarketData, instruments, dravo_vbn::CHAIN_LAST);
}

void CFrontTestClient::Record(CQRVCPackage* package) {
    const dravo_vbn::TQRVCHeader* header = package->GetQRVCHeader();
    TReceived received;
    received.series = header->GetSequenceSeries();
    received.sequenceNo = header->GetSequenceNo();
    received.tid = header->GetTransactionId();
    received.requestId = header->GetRequestID();
    received.chain = header->Chain;
    // The bytes are copied before the lock is taken, which keeps the locked part down to the push.
    received.package.assign(package->Address(), static_cast<size_t>(package->Length()));
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Received.push_back(received);
    }
    m_Changed.notify_all();
}

int CFrontTestClient::HandleResponse(CQRVCPackage* package, dravo_vbn::CQRVCSession*) {
    Record(package);
    return 0;
}

int CFrontTestClient::HandleMessage(CQRVCPackage* package) {
    // Counts only what the subscriber is handed; HandleResponse leaves it alone. GetReceivedCount
    // and the next Subscribe report this number.
    m_nDialogCount++;
    Record(package);
    return 0;
}

void CFrontTestClient::OnSessionDisconnected(dravo_vbn::CSession*, int reason) {
    // The session deletes itself, so the destructor must not find the pointer again.
    m_pSession = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nLossReason = reason;
    }
    m_Changed.notify_all();
}

std::vector<TReceived> CFrontTestClient::WaitUntil(
    const std::function<bool(const std::vector<TReceived>&)>& ready, int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_Lock);
    // ready runs with m_Lock held and must not call Packages or a waiting method. After a timeout
    // the list is returned as it stands, so the caller checks it.
    m_Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return ready(m_Received); });
    return m_Received;
}

std::vector<TReceived> CFrontTestClient::Packages() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Received;
}

int CFrontTestClient::WaitForLoss(int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_Lock);
    // A loss that came before this call is seen at once, as the reason is kept.
    m_Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_nLossReason != -1; });
    return m_nLossReason;
}

}  // namespace test
}  // namespace kesto_testfront
