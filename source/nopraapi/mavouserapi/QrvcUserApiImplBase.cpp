#include "nopraapi/mavouserapi/QrvcUserApiImplBase.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "channelprotocol/ChannelProtocol.h"
#include "datastruct/DayNumber.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "event/ExitStop.h"
#include "event/PipeEventHandler.h"
#include "event/Reactor.h"
#include "nopraapi/mavouserapi/FlowPath.h"
#include "nopraapi/mavouserapi/QrvcDSApiHolder.h"
#include "nopraapi/mavouserapi/QrvcUserDialogFlow.h"
#include "nopraapi/mavouserapi/QrvcUserSubscriber.h"
#include "nopraapi/mavouserapi/UserFlow.h"
#include "platform/Print.h"
#include "platform/ThreadOps.h"
#include "qrvprotocol/QRVCSession.h"
#include "sslnetwork/SslNetworkFactory.h"

using namespace dravo_vbn;

namespace {

const int kDefaultHeartbeatTimeout = 10;
const int kSendCacheNodes = 10;

// Dialog and query flows: queue mode, packages held at most, node size, nodes made at once.
const int kRequestFlowMaxHeld = 10000;
const int kRequestFlowNodeSize = 16384;
const int kDialogFlowNodes = 10;
const int kQueryFlowNodes = 100;

}  // namespace

CQrvcUserApiImplBase::CQrvcUserApiImplBase(const char* flowPath, const char* apiName, CReactor* reactor,
                                           bool submitLocalInfoBeforeLogin)
    : CNsSessionFactory(reactor, 1, apiName),
      m_pSpi(nullptr),
      m_bCallbackWithheld(false),
      m_nSessionID(0),
      m_bInitCalled(false),
      m_nHeartbeatTimeout(kDefaultHeartbeatTimeout),
      m_bTopicsSubscribed(false),
      m_bSubmitLocalInfoBeforeLogin(submitLocalInfoBeforeLogin),
      m_pDSApiHolder(GetDSApiHolder()),
      m_DSUserInfo(),
      m_MultiChannel(reactor, this) {
    // The directories come first, so that the resume file can be written there.
    if (!CreateFlowPath(flowPath)) {
        char reason[256];
        dravo_vbn::Print("create flow path [%s] failed ! %s\n", flowPath != nullptr ? flowPath : "(null)",
                         strerror_r(errno, reason, sizeof reason));
        EMERGENCY_EXIT("Create flow path failed !");
    }
    m_FlowPath = flowPath;
    m_ApiName = apiName != nullptr ? apiName : "";
    m_ResumeInfo.Load(flowPath, m_ApiName.c_str(), "resume.con");
    m_RequestPackage.ConstructAllocate(kRequestPackageSize, kRequestPackageReserve);
    m_Subscribers[kDialogTopic].reset(new CQrvcUserSubscriber(this, nullptr, kDialogTopic, false));
    m_Subscribers[kQueryTopic].reset(new CQrvcUserSubscriber(this, nullptr, kQueryTopic, false));
    m_NamedFlowLimits.Add("YQFLOW", 1);
    SetRandomConnect(true);
    SetSendCacheNodes(kSendCacheNodes);
}

CQrvcUserApiImplBase::~CQrvcUserApiImplBase() {
    m_Subscribers.clear();
    m_pDialogFlow.reset();
    m_pQueryFlow.reset();
    m_pPrivateFlow.reset();
    m_pUserFlow.reset();
    m_pPublicFlow.reset();
    m_pForQuoteFlow.reset();
    m_MarketDataFlows.clear();
}

void CQrvcUserApiImplBase::Release() {
    // Release joins the API's own thread: from there it would wait for itself for ever.
    if (m_pReactor->IsCurrentThread()) {
        DESIGN_ERROR("Release must not be called from a callback of the API");
    }
    // A loop that exit gave up on may still have its thread in a callback: nothing of it is touched, and
    // the process ends under it.
    if (!CExitStop::Instance().Leave(m_pReactor)) {
        return;
    }
    EnableConnecting(false);
    m_pReactor->Stop(0);
    m_pReactor->Join();
    Stop();
    CReactor* reactor = m_pReactor;
    std::unique_ptr<CPipeEventHandler> pipe(std::move(m_pPipe));
    delete this;
    pipe.reset();
    delete reactor;
}

void CQrvcUserApiImplBase::Init(int /*reserved*/) {
    // The running session's flows keep the first pipe as their observer: a second Init must touch nothing.
    if (m_bInitCalled.exchange(true)) {
        return;
    }
    std::unique_ptr<CPipeEventHandler> pipe(new CPipeEventHandler(m_pReactor, false));
    if (pipe->InitPipe()) {
        m_pPipe = std::move(pipe);
    } else {
        dravo_vbn::Print("Warning: Init pipe for threadID [%ld] failed. Which one will be slowly !\n",
                         static_cast<long>(CurrentThreadId()));
    }
    m_pReactor->SetName("api");
    // Registered now, the exit's stop of the callbacks comes before the application's statics made so far
    // are destroyed.
    CExitStop::Instance().Join(m_pReactor, m_FlowPath);
    if (!m_pReactor->Create()) {
        // Nothing would ever connect or call back: the application must hear why. Without a thread there is
        // nothing to connect on either.
        const int error = errno;
        char reason[256];
        PrintAndReport(LOG_ERROR, "vbn_frame",
                       "Error: ", "Init could not start the API's thread [%s]: %s; the API will not connect",
                       m_pReactor->GetName(), strerror_r(error, reason, sizeof reason));
        return;
    }
    Start();
}

int CQrvcUserApiImplBase::Join() {
    return m_pReactor->Join() ? 1 : 0;
}

const char* CQrvcUserApiImplBase::GetTradingDay() {
    // A login reply may rewrite the record on the API's thread at any moment: the record is read whole
    // under its lock, and the text handed out is a copy of the object's own that never changes.
    char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
    int dataCenterID = 0;
    m_ResumeInfo.Get(tradingDay, &dataCenterID);
    return m_TradingDayCopies.Get(tradingDay);
}

void CQrvcUserApiImplBase::RegisterFront(char* address) {
    RegisterConnecter(address, 0);
}

void CQrvcUserApiImplBase::RegisterQryFront(char* address) {
    RegisterConnecter(address, 0);
}

void CQrvcUserApiImplBase::RegisterNameServer(char* address, char* userInfo) {
    CNsSessionFactory::RegisterNameServer(address, userInfo, 0);
}

void CQrvcUserApiImplBase::RegisterSpi(CMavoQrvcUserSpi* spi) {
    m_pSpi.store(spi, std::memory_order_release);
}

int CQrvcUserApiImplBase::RegisterCertificateFile(const char* certFile, const char* keyFile,
                                                  const char* caFile, const char* password) {
    return GetSslNetworkFactory()->RegisterCertificate(true, certFile, keyFile, caFile, password);
}

void CQrvcUserApiImplBase::SetHeartbeatTimeout(int seconds) {
    m_nHeartbeatTimeout = seconds;
}

CSession* CQrvcUserApiImplBase::CreateSession(CChannel* channel, DWORD /*tag*/) {
    CQRVCSession* session = new CQRVCSession(GetReactor(), channel);
    {
        // Requests on the application's threads read the flow pointers under the same lock.
        CLockGuard guard(m_ApiLock);
        m_pDialogFlow.reset(
            new CQrvcUserDialogFlow(true, kRequestFlowMaxHeld, kRequestFlowNodeSize, kDialogFlowNodes));
        m_pQueryFlow.reset(
            new CQrvcUserDialogFlow(true, kRequestFlowMaxHeld, kRequestFlowNodeSize, kQueryFlowNodes));
        if (m_pPipe != nullptr) {
            m_pDialogFlow->AttachObserver(m_pPipe.get());
            m_pQueryFlow->AttachObserver(m_pPipe.get());
        }
    }
    session->Publish(m_pDialogFlow.get(), kDialogTopic, 0);
    session->Publish(m_pQueryFlow.get(), kQueryTopic, 0);
    {
        CLockGuard guard(m_SubscriberLock);
        for (const auto& subscriber : m_Subscribers) {
            session->RegisterSubscriber(subscriber.second.get());
        }
    }
    session->SetRspHandler(this);
    if (m_nHeartbeatTimeout != 0) {
        session->SetHeartbeatTimeout(m_nHeartbeatTimeout);
    }
    return session;
}

void CQrvcUserApiImplBase::OnSessionConnected(CSession* session) {
    // Every session of the factory is made by CreateSession.
    static_cast<CQRVCSession*>(session)->SetTcpSendNoDelayFlag(NO_DELAY_GROUP);
    for (WORD topic : {kDialogTopic, kQueryTopic}) {
        CQrvcUserSubscriber* subscriber = GetSubscriber(topic);
        subscriber->GetFlowControl().Reset(true);
        subscriber->SetReceivedCount(0);
    }
    m_nSessionID = session->GetSessionID();
    RememberLocalAddress(session);
    CNsSessionFactory::OnSessionConnected(session);
    CMavoQrvcUserSpi* spi = GetSpi();
    if (spi == nullptr) {
        return;
    }
    if (IsQueryKind()) {
        spi->OnQryFrontConnected();
    } else {
        spi->OnFrontConnected();
    }
}

void CQrvcUserApiImplBase::OnSessionDisconnected(CSession* session, int reason) {
    {
        // Requests from now on until the next connection find no flow. All of it is done before the
        // callback, which runs without the lock: an application may take its own lock there while another
        // of its threads holds that lock and makes a request.
        CLockGuard guard(m_ApiLock);
        CNsSessionFactory::OnSessionDisconnected(session, reason);
        m_nSessionID = 0;
        RememberLocalAddress(nullptr);
        m_pDialogFlow.reset();
        m_pQueryFlow.reset();
    }
    m_MarketDataStore.Clear();
    // A reply is answered on the session that asked: the next session starts with nothing held.
    m_CertificateReply.Clear();
    CMavoQrvcUserSpi* spi = GetSpi();
    if (spi != nullptr) {
        if (IsQueryKind()) {
            spi->OnQryFrontDisconnected(reason);
        } else {
            spi->OnFrontDisconnected(reason);
        }
    }
}

void CQrvcUserApiImplBase::OnSessionWarning(CSession* /*session*/, int eventId, int value) {
    CMavoQrvcUserSpi* spi = GetSpi();
    if (eventId == EVENT_HEARTBEAT_WARNING && spi != nullptr) {
        spi->OnHeartBeatWarning(value);
    }
}

int CQrvcUserApiImplBase::HandleResponse(CQRVCPackage* package, CQRVCSession* /*session*/) {
    const TQRVCHeader* header = package->GetQRVCHeader();
    switch (header->GetTransactionId()) {
        case TID_RspUserLogin:
        case TID_RspQueryUserLogin:
            HandleLoginResponse(package);
            break;
        case TID_RtnDepthMarketData:
            DispatchPackage(package, MarketDataTopic(package));
            break;
        case TID_RtnDepthMarketDataDelta: {
            // Only a market-data subscriber counts deltas: a delta naming another topic must not move that
            // topic's sequence.
            const WORD topic = MarketDataTopic(package);
            CQrvcUserSubscriber* subscriber = m_MarketDataSubscribers.Find(topic);
            if (subscriber != nullptr) {
                subscriber->HandleMessage(package);
            } else {
                DispatchPackage(package, topic);
            }
            break;
        }
        default:
            DispatchPackage(package, header->GetSequenceSeries());
            break;
    }
    return 0;
}

// A reply without both records is dropped; a successful one moves the resume record and the topics to
// the trading day it names.
void CQrvcUserApiImplBase::HandleLoginResponse(CQRVCPackage* package) {
    CQRVMavoRspUserLoginField login;
    CQRVMavoRspInfoField info;
    if (package->GetSingleField(&CQRVMavoRspUserLoginFieldDescribe, &login) <= 0 ||
        package->GetSingleField(&CQRVMavoRspInfoFieldDescribe, &info) <= 0) {
        return;
    }
    if (info.ErrorID == 0) {
        m_ResumeInfo.Update(login.TradingDay, login.DataCenterID);
        char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
        int dataCenterID = 0;
        m_ResumeInfo.Get(tradingDay, &dataCenterID);
        const WORD phase = static_cast<WORD>(DateToDayNumber(tradingDay));
        CLockGuard guard(m_SubscriberLock);
        for (const auto& subscriber : m_Subscribers) {
            if (subscriber.first != kDialogTopic && subscriber.first != kQueryTopic) {
                subscriber.second->SetCommPhaseNo(phase);
            }
        }
    }
    DispatchPackage(package, package->GetQRVCHeader()->GetSequenceSeries());
}

void CQrvcUserApiImplBase::HandleDissemination(CQRVCPackage* package) {
    CQRVMavoDisseminationField dissemination;
    for (CFieldIterator it = package->GetFieldIterator(&CQRVMavoDisseminationFieldDescribe); !it.IsEnd();
         it.Next()) {
        it.Retrieve(&dissemination);
        CQrvcUserSubscriber* subscriber = GetSubscriber(static_cast<WORD>(dissemination.SequenceSeries));
        if (subscriber != nullptr) {
            subscriber->SetReceivedCount(dissemination.SequenceNo);
        }
    }
}

void CQrvcUserApiImplBase::AddSubscriber(WORD topic, CUserFlow* counterFlow, int resumeType,
                                         bool marketData) {
    CLockGuard guard(m_SubscriberLock);
    m_bTopicsSubscribed = true;
    std::unique_ptr<CQrvcUserSubscriber>& subscriber = m_Subscribers[topic];
    if (subscriber == nullptr) {
        subscriber.reset(new CQrvcUserSubscriber(this, counterFlow, topic, marketData));
        if (marketData) {
            m_MarketDataSubscribers.Insert(topic, subscriber.get());
        }
    }
    subscriber->SetResumeType(resumeType);
}

CUserFlow* CQrvcUserApiImplBase::AddMarketDataFlow(DWORD topic) {
    CLockGuard guard(m_SubscriberLock);
    std::unique_ptr<CUserFlow>& flow = m_MarketDataFlows[topic];
    if (flow == nullptr) {
        char name[9];
        snprintf(name, sizeof name, "%08x", static_cast<unsigned>(topic));
        flow.reset(new CUserFlow(true));
        flow->Open(name, m_FlowPath.c_str(), true);
    }
    return flow.get();
}

CQrvcUserSubscriber* CQrvcUserApiImplBase::GetSubscriber(WORD topic) const {
    CLockGuard guard(m_SubscriberLock);
    auto found = m_Subscribers.find(topic);
    return found != m_Subscribers.end() ? found->second.get() : nullptr;
}

void CQrvcUserApiImplBase::EnableMultiChannel(bool enable) {
    m_MultiChannel.Enable(enable);
}

void CQrvcUserApiImplBase::RegisterMultiChannel(char* address) {
    m_MultiChannel.Register(address);
}
