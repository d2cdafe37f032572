// The user API object apart from its request methods and dispatcher: life cycle, registrations, the
// session of each connection with its request flows, the topic subscribers and the routing of what no
// subscriber takes.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "event/Mutex.h"
#include "event/Reactor.h"
#include "nopraapi/mavouserapi/CertificateReplyJoiner.h"
#include "nopraapi/mavouserapi/MarketDataSubscribers.h"
#include "nopraapi/mavouserapi/MavoQrvcUserApi.h"
#include "nopraapi/mavouserapi/MultiChannelMode.h"
#include "nopraapi/mavouserapi/NamedFlowLimits.h"
#include "nopraapi/mavouserapi/NsSessionFactory.h"
#include "nopraapi/mavouserapi/RequestResponseLog.h"
#include "nopraapi/mavouserapi/ResumeInfo.h"
#include "nopraapi/mavouserapi/TopicDepthMarketDataStorage.h"
#include "nopraapi/mavouserapi/TradingDayCopies.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/QrvcRspCallback.h"

namespace dravo_vbn {
class CPipeEventHandler;
class CQRVCSession;
}  // namespace dravo_vbn

class CQrvcDSApiHolder;
class CQrvcUserDialogFlow;
class CQrvcUserSubscriber;
class CUserFlow;

class CQrvcUserApiImplBase : public CMavoQrvcUserApi,
                             public CNsSessionFactory,
                             public dravo_vbn::CQrvcRspCallback {
public:
    // Declared first, so that they follow the interface's operations in the object's first virtual table.
    // Decodes a received package and makes its callbacks; topicID is the topic it belongs to.
    virtual int DispatchPackage(dravo_vbn::CQRVCPackage* package, WORD topicID) = 0;
    // Sends this machine's supervision information (collected once certified); false when it cannot be
    // collected or is too large for its field, true once sent or refused by the flow.
    virtual bool ReqDSSubmitLocalSystemInfo(int requestID);

    // Creates the flow-path directories (a path that cannot be made stops the process), reads the resume
    // record and makes the dialog and query subscribers; connects on reactor once started.
    CQrvcUserApiImplBase(const char* flowPath, const char* apiName, dravo_vbn::CReactor* reactor,
                         bool submitLocalInfoBeforeLogin);
    ~CQrvcUserApiImplBase() override;

#define QRV_USER_API(name, result, parameters) result name parameters override;
#define QRV_USER_API_LOGIN(message, flow) \
    int message(TQrvMessage<TID_##message>::TRecord* record, int requestID) override;
#define QRV_USER_API_METHOD(name, result, parameters)
#define QRV_USER_API_REQUEST(message, flow)
#include "qrvfield/QrvUserApi.def"
#undef QRV_USER_API
#undef QRV_USER_API_LOGIN
#undef QRV_USER_API_METHOD
#undef QRV_USER_API_REQUEST

    // A QRVC session with fresh dialog and query flows and every subscriber registered.
    dravo_vbn::CSession* CreateSession(dravo_vbn::CChannel* channel, DWORD tag) override;
    void OnSessionConnected(dravo_vbn::CSession* session) override;
    void OnSessionDisconnected(dravo_vbn::CSession* session, int reason) override;
    void OnSessionWarning(dravo_vbn::CSession* session, int eventId, int value) override;
    // Packages no subscriber took: login replies update the resume record, market data goes by the topic
    // in its request id, everything else by its sequence series.
    int HandleResponse(dravo_vbn::CQRVCPackage* package, dravo_vbn::CQRVCSession* session) override;

    // Each Dissemination field sets the count of its topic's subscriber.
    void HandleDissemination(dravo_vbn::CQRVCPackage* package);
    // A new subscriber for the topic, or a new resume type for the one it has (counterFlow and
    // marketData then unused). Takes effect with the next session.
    void AddSubscriber(WORD topic, CUserFlow* counterFlow, int resumeType, bool marketData);
    // The persisting counter flow of a market-data topic, made when the topic has none yet.
    CUserFlow* AddMarketDataFlow(DWORD topic);
    CQrvcUserSubscriber* GetSubscriber(WORD topic) const;

    // A full depth record received on topic replaces the stored state of its instrument.
    void StoreDepthMarketData(CQRVMavoDepthMarketDataField* record, WORD topic);
    // The full records of a package while no response log is open, for taker, a callback object that takes
    // them in the store's forms: each whole field read once into the store's copy, then handed to taker
    // as it came with that copy. A short or plain-copy field, or another callback object met meanwhile,
    // goes the way of StoreDepthMarketData and OnRtnDepthMarketData.
    void HandleStoredDepthMarketData(dravo_vbn::CQRVCPackage* package, WORD topic, CMavoQrvcUserSpi* taker);
    // Rebuilds each delta record of the package against the stored state and calls back every rebuilt
    // record between the package's start and end.
    void HandleDepthMarketDataDelta(dravo_vbn::CQRVCPackage* package, WORD topic);
    // The server's limits for the dialog and query series; each enters its start phase now.
    void SetApiReqLimit(CQRVMavoApiReqLimitField* limit);

    // Under the API lock, the request package made complete and queued: 0, -1 without a session or when
    // the flow is full, or the refusal of flow control (-2, -3), with nothing queued.
    int SendToDiaglogFlow();
    int SendToQueryFlow();
    // On the dialog flow within the per-second budget of name (-3 when spent) instead of the dialog
    // series' flow control.
    int SendToNamedFlow(const char* name);
    // One Dissemination field per subscriber, ascending by topic, with where its topic resumes.
    void AppendDisseminationFields();

    // The request flows by their names in the slot list; Named is the dialog flow under "YQFLOW".
    enum TRequestFlow { REQUEST_FLOW_Dialog, REQUEST_FLOW_Query, REQUEST_FLOW_Named };
    // The request package gets record as one more field, in the package's conversion mode; false, with
    // nothing appended, when it does not fit.
    bool AppendRequestField(const dravo_vbn::CFieldDescribe& describe, const void* record);
    // The data bytes a field of describe's type takes in the request package's conversion mode.
    uint16_t RequestFieldLength(const dravo_vbn::CFieldDescribe& describe) const;
    // Under the API lock: one chain-last package of tid for requestID holding record, sent by flow, and
    // its request-log line under name. The result of sending (0, -1, -2, -3); -1 for a null record.
    int SendRequest(DWORD tid, const dravo_vbn::CFieldDescribe& describe, const void* record, int requestID,
                    TRequestFlow flow, const char* name);
    // A request-log line (nothing while the log is closed); record is the caller's.
    void WriteRequestLog(const char* name, const void* record, const dravo_vbn::CFieldDescribe* describe,
                         int requestID, int result);
    // A response-log line; with a null describe, recordOrName is the text written before " NULL".
    void WriteResponseLog(const char* name, const CQRVMavoRspInfoField* info, const void* recordOrName,
                          const dravo_vbn::CFieldDescribe* describe, int requestID, bool isLast);

    // The certification reply: its parts are joined and the whole verified by the supervision holder before
    // the callback; a reply with the application's information only sets the submit-before-login flag.
    void HandleDSUserCertification(dravo_vbn::CQRVCPackage* package);
    // The local address of the connected session's channel (null: none is connected), for the MAC
    // address logins carry.
    void RememberLocalAddress(dravo_vbn::CSession* session);

    // Null while none is registered, and once a stop of the API's thread was asked: Release promises that
    // no callback follows it. Read afresh before every callback; a callback the stop withholds marks the
    // package being dispatched as cut short.
    CMavoQrvcUserSpi* GetSpi() {
        return GetReactor()->IsStopping() ? WithholdCallback() : m_pSpi.load(std::memory_order_acquire);
    }
    // Dispatches a package of a subscribed topic: false when the stop withheld any of its callbacks, so
    // that the subscriber leaves it uncounted and the topic resumes at it.
    bool DispatchSubscribed(dravo_vbn::CQRVCPackage* package, WORD topicID) {
        m_bCallbackWithheld = false;
        DispatchPackage(package, topicID);
        return !m_bCallbackWithheld;
    }
    // A market-data package names its topic in the low half of the request id.
    static WORD MarketDataTopic(const dravo_vbn::CQRVCPackage* package) {
        return static_cast<WORD>(package->GetQRVCHeader()->GetRequestID() & 0xffff);
    }

protected:
    // Runs deliverRecords between OnPackageStart and OnPackageEnd of package on topic; the callback object
    // is looked up again for the end, since the records' callbacks come in between.
    template <class TDeliverRecords>
    void InPackageBrackets(const dravo_vbn::CQRVCPackage* package, WORD topic,
                           TDeliverRecords deliverRecords) {
        const int sequenceNo = static_cast<int>(package->GetQRVCHeader()->GetSequenceNo());
        CMavoQrvcUserSpi* spi = GetSpi();
        if (spi != nullptr) {
            spi->OnPackageStart(topic, sequenceNo);
        }
        deliverRecords();
        spi = GetSpi();
        if (spi != nullptr) {
            spi->OnPackageEnd(topic, sequenceNo);
        }
    }

    static constexpr WORD kDialogTopic = 1;
    static constexpr WORD kQueryTopic = 4;

    std::atomic<CMavoQrvcUserSpi*> m_pSpi;
    // Set on the reactor thread while a package is dispatched, and by the callbacks of Release's own
    // disconnects once that thread has ended.
    bool m_bCallbackWithheld;
    // Every request is built here, one at a time under the API lock: this many bytes, after room for the
    // lower layers' headers.
    static constexpr int kRequestPackageSize = 4000;
    static constexpr int kRequestPackageReserve = 1000;
    dravo_vbn::CQRVCPackage m_RequestPackage;
    dravo_vbn::CMutex m_ApiLock;
    // Present only while a session is up.
    std::unique_ptr<CQrvcUserDialogFlow> m_pDialogFlow;
    std::unique_ptr<CQrvcUserDialogFlow> m_pQueryFlow;
    // Counter flows of the Private, User, Public and ForQuote topics, made by their first subscription.
    std::unique_ptr<CUserFlow> m_pPrivateFlow;
    std::unique_ptr<CUserFlow> m_pUserFlow;
    std::unique_ptr<CUserFlow> m_pPublicFlow;
    std::unique_ptr<CUserFlow> m_pForQuoteFlow;
    // Guards the subscriber map, the market-data flow map and the topic flows: subscriptions made on the
    // application's threads after Init meet the reactor thread's lookups. Taken after the API lock, and
    // never held while calling the application.
    mutable dravo_vbn::CMutex m_SubscriberLock;
    // Ascending by topic: the order of registration with a session and of the Dissemination fields.
    std::map<WORD, std::unique_ptr<CQrvcUserSubscriber>> m_Subscribers;
    // The market-data ones among them, for the reactor thread's lookup of every delta package without the
    // lock; inserted into under it.
    CMarketDataSubscribers m_MarketDataSubscribers;
    std::map<DWORD, std::unique_ptr<CUserFlow>> m_MarketDataFlows;
    // 0 while no session is connected.
    std::atomic<DWORD> m_nSessionID;
    // Only the first Init starts anything; later ones, from any thread, return at once.
    std::atomic<bool> m_bInitCalled;
    std::string m_FlowPath;
    // Seconds; 0 keeps the link layer's own timeout. Set on the application's threads, read by the reactor's.
    std::atomic<int> m_nHeartbeatTimeout;
    CResumeInfo m_ResumeInfo;
    CTradingDayCopies m_TradingDayCopies;
    // Set by every topic subscription; logins then resume the recorded trading day.
    bool m_bTopicsSubscribed;
    // Replaced by certification replies on the reactor thread, read by logins on the application's.
    std::atomic<bool> m_bSubmitLocalInfoBeforeLogin;
    std::string m_ApiName;
    std::unique_ptr<dravo_vbn::CPipeEventHandler> m_pPipe;
    // Touched only on the reactor thread.
    CTopicDepthMarketDataStorage m_MarketDataStore;
    // Reused by every full depth record on the reactor thread: the record decoded, which the application
    // gets.
    CQRVMavoDepthMarketDataField m_ReceivedDepth;
    // Reused by every delta on the reactor thread: the record decoded, and the copy the application gets.
    CQRVMavoDepthMarketDataField m_DecodedDelta;
    CQRVMavoDepthMarketDataField m_DeliveredDepth;
    // Used under the API lock.
    CNamedFlowLimits m_NamedFlowLimits;
    // Requests write theirs on the application's threads, replies on the reactor thread.
    CRequestResponseLog m_RequestLog;
    CRequestResponseLog m_ResponseLog;
    // Not owned: the process's supervision holder.
    CQrvcDSApiHolder* m_pDSApiHolder;
    // The AppID of the last certification request, sent with the local information.
    char m_DSUserInfo[64];
    // The certification reply joined so far; reactor thread only, dropped with the session.
    CCertificateReplyJoiner m_CertificateReply;
    // Empty while no session is connected; under the API lock.
    std::string m_LocalAddress;
    // Its session runs on the reactor thread beside the front's.
    CMultiChannelMode m_MultiChannel;

private:
    // Out of the way of the callbacks' path, which meets it only once a stop was asked.
    __attribute__((cold, noinline)) CMavoQrvcUserSpi* WithholdCallback() {
        m_bCallbackWithheld = true;
        return nullptr;
    }
    bool IsQueryKind() const {
        return m_ApiName == "QryApi" || m_ApiName == "RiskQryApi";
    }
    void HandleLoginResponse(dravo_vbn::CQRVCPackage* package);
    int SendToFlow(CQrvcUserDialogFlow* flow, WORD topic);
    int AppendRequestPackage(CQrvcUserDialogFlow* flow);
    // The topic's counter flow is made by its first subscription (persisting unless resumeType asks for
    // the start or for what is new); later ones change the resume type only.
    void SubscribeCounterTopic(std::unique_ptr<CUserFlow>* flow, WORD topic, const char* name,
                               int resumeType);
    // The request package made complete, as the next package of chain.
    void AddRequestPackage(std::vector<std::string>* chain);
    // The instruments in packages of as many as fit, chained; the last package gets lastChain.
    void AddInstrumentPackages(DWORD tid, char* instrumentIDs[], int count, char lastChain,
                               std::vector<std::string>* chain);
    // Under the API lock, before anything of the request is built, so that one that cannot be queued costs
    // nothing: whether the dialog flow has room for the packages of count instruments (at least 1) of tid
    // and extraPackages more, then the one flow-control check of the request. 0 when it may be built and
    // queued, -1 without a session or without room, or the refusal of flow control.
    int AdmitInstrumentRequest(DWORD tid, int count, int extraPackages);
    // Under the API lock: the local information first, when the flag asks for it (a failure is only
    // reported).
    void SubmitLocalInfoBeforeLogin(int requestID);
    // The login package of tid: the caller's record copied, the login information filled in, sent on the
    // dialog or query flow. -1 without a session or when the password cannot be converted.
    template <class TLogin>
    int SendLogin(DWORD tid, const dravo_vbn::CFieldDescribe& describe, const TLogin* record, int requestID,
                  bool queryFlow);
    // What the client knows of itself, into the leading members both login records share, and the
    // Dissemination and KoltSymbol fields appended to the request package; -1 when the password cannot
    // be converted.
    template <class TLogin>
    int FillLoginInfo(TLogin* login);
    // The connected channel's adapter as "%02X:...": its length, 0 when no adapter holds the address, -1
    // when no session is connected.
    int GetLocalMacAddress(char* out, int outSize);
};
