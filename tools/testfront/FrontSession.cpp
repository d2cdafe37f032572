/*
 * Answers a client's QRVC requests and turns market records into packages for it. HandleResponse
 * picks a handler by transaction id; each handler builds its answer in one reused reply package
 * and queues it on the dialog flow, or on the notification flow for a login. Subscribing only
 * marks an instrument for a snapshot: SendPendingSnapshots later sends the full record, and from
 * then on OfferDepth sends deltas against the last record sent. Both fill one market-data package,
 * which reaches the notification flow only through FlushMarketData. The last methods make the
 * connection misbehave on purpose: garbage, a cut package, a skipped number, silence.
 */
#include "testfront/FrontSession.h"

#include <algorithm>
#include <cstring>

#include "channelprotocol/ChannelProtocol.h"
#include "compressprotocol/CompressPackage.h"
#include "event/EventIds.h"
#include "network/Channel.h"
#include "qrvfield/QrvMessages.h"
#include "testfront/DepthRecord.h"
#include "testfront/FrontService.h"
#include "testfront/FrontStatistics.h"
#include "testfront/RecordText.h"
#include "xmpprotocol/XMPPackage.h"
#include "xmpprotocol/XMPProtocol.h"

namespace kesto_testfront {

using dravo_vbn::CFieldDescribe;
using dravo_vbn::CHAIN_CONTINUE;
using dravo_vbn::CHAIN_LAST;
using dravo_vbn::CQRVCPackage;
using dravo_vbn::QRVC_HEADER_LENGTH;

namespace {

// Room for the fields of one package: as much as a client's request package, within what a publisher
// copies out of a flow (4032 bytes with the header).
const int kPackageRoom = 4000;
// The compression and XMP headers in front of a package framed by hand.
const int kLinkHeaderRoom =
    static_cast<int>(sizeof(dravo_vbn::TCompressHeader)) + dravo_vbn::XMP_HEADER_LENGTH;
// Market-data packages a connection may have queued and not yet sent before updates wait for it.
const int kBacklogWindow = 128;
// A request naming more instruments than this ends its connection.
const size_t kMaxInstrumentsPerRequest = 100000;
// An XMP header whose extension length (255) no stack accepts.
const int kGarbageLength = 16;
const unsigned char kGarbageByte = 0xFF;

const int kFrontId = 1;

// Converts a record to its stream form directly inside the package. The describe must belong to T,
// since the record is read as raw bytes by the describe's layout and the compiler cannot check the
// match.
template <class T>
bool AppendField(CQRVCPackage* package, const CFieldDescribe& describe, const T& record) {
    char* data =
        package->AllocField(describe.GetFieldID(), static_cast<uint16_t>(describe.GetStreamLength()));
    // No room is left for the field. AddDepthField passes this on so that AppendDepth can flush
    // and try again in an emptied package.
    if (data == nullptr) {
        return false;
    }
    describe.StructToStream(reinterpret_cast<const char*>(&record), data, package->IsPlainCopy());
    return true;
}

bool AppendInfo(CQRVCPackage* package, int errorId, const char* errorMsg) {
    CQRVMavoRspInfoField info;
    info.ErrorID = errorId;
    SetText(info.ErrorMsg, errorMsg);
    return AppendField(package, CQRVMavoRspInfoFieldDescribe, info);
}

// The copy a test may look at: secrets do not leave the front.
void EmptySecrets(CQRVMavoReqUserLoginField* login) {
    // The describe marks which members are secret, so a member newly marked there is cleared here
    // without a change to this code.
    const CFieldDescribe& describe = CQRVMavoReqUserLoginFieldDescribe;
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        const dravo_vbn::TMemberDescribe& member = describe.GetMember(i);
        if (member.IsSecret) {
            memset(reinterpret_cast<char*>(login) + member.StructOffset, 0, member.Size);
        }
    }
}

}  // namespace

// Replies and market data get a package each, because a request may be answered while a
// market-data package is still partly filled; sharing one would overwrite the open records.
CFrontSession::CFrontSession(dravo_vbn::CReactor* reactor, dravo_vbn::CChannel* channel,
                             CFrontService* service)
    : CQRVCSession(reactor, channel),
      m_pService(service),
      m_nOpenRecords(0),
      m_OpenTid(0),
      m_bLoggedIn(false),
      m_bSilent(false) {
    m_Reply.ConstructAllocate(kPackageRoom, QRVC_HEADER_LENGTH);
    m_MarketData.ConstructAllocate(kPackageRoom, QRVC_HEADER_LENGTH);
    SetRspHandler(this);
    SetTcpSendNoDelayFlag(dravo_vbn::NO_DELAY_GROUP);
    // Both flows are published from position 0, so whatever is queued first on this connection is
    // also the first to be sent.
    Publish(&m_NotificationFlow, kNotificationSeries, 0);
    Publish(&m_DialogFlow, kDialogSeries, 0);
    // Zero or a negative option leaves the timeout of the base class as it is.
    if (service->GetOptions().heartbeatTimeout > 0) {
        SetHeartbeatTimeout(service->GetOptions().heartbeatTimeout);
    }
}

// Returns 0 for every package, also for one that is refused: errors travel to the client as
// replies, and an unknown transaction id is answered and counted without ending the connection.
int CFrontSession::HandleResponse(CQRVCPackage* package, dravo_vbn::CQRVCSession* /*session*/) {
    m_pService->GetStatistics()->Add(&TTestFrontCounters::packagesReceived, 1);
    const DWORD tid = package->GetQRVCHeader()->GetTransactionId();
    switch (tid) {
        case TID_ReqUserLogin:
            HandleLogin(package);
            break;
        case TID_ReqUserLogout:
            HandleLogout(package);
            break;
        case TID_ReqSubMarketData:
            HandleInstruments(package, true);
            break;
        case TID_ReqUnSubMarketData:
            HandleInstruments(package, false);
            break;
        case TID_ReqGetMarketTopic:
            HandleMarketTopic(package);
            break;
        default:
            m_pService->GetStatistics()->Add(&TTestFrontCounters::otherRequests, 1);
            AnswerError(package->GetQRVCHeader()->GetRequestID(), kErrorUnsupportedRequest,
                        "request not supported");
            break;
    }
    return 0;
}

// Once GoSilent was called, this goes past CQRVCSession to CSession for the read id and then
// clears the write id, so the reactor is given nothing to write on.
void CFrontSession::GetIds(int* readId, int* writeId) {
    if (!m_bSilent) {
        CQRVCSession::GetIds(readId, writeId);
        return;
    }
    CSession::GetIds(readId, writeId);
    *writeId = 0;
}

// The one condition for sending market data. HasRoom, OfferDepth and SendPendingSnapshots all ask
// it, so a refused login, a logout or silence stops the data in each of them.
bool CFrontSession::IsActive() {
    return m_bLoggedIn && !m_bSilent && GetChannel()->IsAvailable();
}

// There is a single reply package, so each PrepareReply must be followed by its fields and
// AppendReply before the next one starts; a second call discards what was not queued.
void CFrontSession::PrepareReply(DWORD tid, char chain, DWORD requestId) {
    m_Reply.PreparePackage(tid, chain);
    m_Reply.GetQRVCHeader()->SetRequestID(requestId);
}

void CFrontSession::AppendReply(CFrontFlow* flow) {
    // The open market-data package goes first, since it holds records made before this reply and
    // shares the notification flow with it. Without the flush they would arrive after the reply.
    if (flow == &m_NotificationFlow) {
        FlushMarketData();
    }
    m_Reply.MakePackage();
    flow->Append(m_Reply.Address(), m_Reply.Length());
}

void CFrontSession::AnswerError(DWORD requestId, int errorId, const char* errorMsg) {
    PrepareReply(TID_RspError, CHAIN_LAST, requestId);
    AppendInfo(&m_Reply, errorId, errorMsg);
    AppendReply(&m_DialogFlow);
}

// No credentials are compared: the result is the error set in the service, where 0 accepts the
// login. Only a request without a login record is refused by the session itself, and such a
// request is not recorded.
void CFrontSession::HandleLogin(CQRVCPackage* package) {
    const DWORD requestId = package->GetQRVCHeader()->GetRequestID();
    TTestFrontLogin received;
    const bool hasLogin = package->GetSingleField(&CQRVMavoReqUserLoginFieldDescribe, &received.login) > 0;
    if (hasLogin) {
        // Must come before RecordLogin, which hands the login to the service.
        EmptySecrets(&received.login);
        CQRVMavoDisseminationField dissemination;
        for (dravo_vbn::CFieldIterator it = package->GetFieldIterator(&CQRVMavoDisseminationFieldDescribe);
             !it.IsEnd(); it.Next()) {
            it.Retrieve(&dissemination);
            received.disseminations.push_back(dissemination);
        }
        CQRVMavoKoltSymbolField kolt;
        received.hasKoltSymbol = package->GetSingleField(&CQRVMavoKoltSymbolFieldDescribe, &kolt) > 0;
        received.koltSymbol = received.hasKoltSymbol ? TextOf(kolt.KoltSymbol) : std::string();
        received.requestId = requestId;
        m_pService->RecordLogin(received);
    }

    const int errorId = hasLogin ? m_pService->GetLoginErrorId() : kErrorMalformedRequest;
    const std::string errorMsg = hasLogin ? m_pService->GetLoginErrorMsg() : "record missing from request";
    const std::string now = LocalTimeText("%H:%M:%S");
    CQRVMavoRspUserLoginField reply;
    SetText(reply.TradingDay, m_pService->GetTradingDay());
    SetText(reply.BrokerID, TextOf(received.login.BrokerID));
    SetText(reply.UserID, TextOf(received.login.UserID));
    SetText(reply.LoginTime, now);
    SetText(reply.ExchangeTime, now);
    SetText(reply.TradingSystemName, m_pService->GetOptions().tradingSystemName);
    reply.DataCenterID = m_pService->GetOptions().dataCenterId;
    SetText(reply.ActionDay, m_pService->GetTradingDay());
    reply.SessionID = static_cast<int32_t>(GetSessionID());
    reply.FrontID = kFrontId;
    // The client ignores a login reply without both records, a refusal included.
    PrepareReply(TID_RspUserLogin, CHAIN_LAST, requestId);
    AppendField(&m_Reply, CQRVMavoRspUserLoginFieldDescribe, reply);
    AppendInfo(&m_Reply, errorId, errorMsg.c_str());
    AppendReply(&m_NotificationFlow);

    // Set anew by each login, so a refused second login also ends an accepted first one. The
    // subscriptions stay in the map, but IsActive holds their data back until a login succeeds.
    m_bLoggedIn = errorId == 0;
    if (m_bLoggedIn) {
        m_pService->GetStatistics()->Add(&TTestFrontCounters::loginsAccepted, 1);
    } else {
        m_pService->GetStatistics()->Add(&TTestFrontCounters::loginsRejected, 1);
    }
}

void CFrontSession::HandleLogout(CQRVCPackage* package) {
    CQRVMavoReqUserLogoutField request;
    const bool hasRecord = package->GetSingleField(&CQRVMavoReqUserLogoutFieldDescribe, &request) > 0;
    CQRVMavoRspUserLogoutField reply;
    SetText(reply.BrokerID, TextOf(request.BrokerID));
    SetText(reply.UserID, TextOf(request.UserID));
    PrepareReply(TID_RspUserLogout, CHAIN_LAST, package->GetQRVCHeader()->GetRequestID());
    AppendField(&m_Reply, CQRVMavoRspUserLogoutFieldDescribe, reply);
    if (hasRecord) {
        AppendInfo(&m_Reply, 0, "");
    } else {
        AppendInfo(&m_Reply, kErrorMalformedRequest, "record missing from request");
    }
    AppendReply(&m_DialogFlow);
    // Only a well-formed logout changes the state; a malformed one gets its error reply and the
    // client stays logged in with its subscriptions.
    if (hasRecord) {
        m_bLoggedIn = false;
        m_Subscriptions.clear();
        m_PendingSnapshots.clear();
        m_pService->GetStatistics()->Add(&TTestFrontCounters::logouts, 1);
    }
}

void CFrontSession::HandleInstruments(CQRVCPackage* package, bool subscribe) {
    // Each direction collects in its own list, so the packages of a subscription and of an
    // unsubscription may arrive interleaved without mixing their instruments.
    std::vector<std::string>& pending = subscribe ? m_PendingSubscribe : m_PendingUnsubscribe;
    CQRVMavoSpecificInstrumentField instrument;
    for (dravo_vbn::CFieldIterator it = package->GetFieldIterator(&CQRVMavoSpecificInstrumentFieldDescribe);
         !it.IsEnd(); it.Next()) {
        // Checked before each instrument and across all packages of the request, so 100000 names
        // are accepted and the next one disconnects. This bounds the memory a request that never
        // sends its last package can hold.
        if (pending.size() >= kMaxInstrumentsPerRequest) {
            Disconnect(dravo_vbn::EVENT_QRVC_PACKAGE_ERROR);
            return;
        }
        it.Retrieve(&instrument);
        pending.push_back(TextOf(instrument.InstrumentID));
    }
    // The client names the instruments in packages that continue the request and ends it with a last one.
    if (package->GetQRVCHeader()->Chain == CHAIN_LAST) {
        FinishInstruments(subscribe, package->GetQRVCHeader()->GetRequestID());
    }
}

void CFrontSession::FinishInstruments(bool subscribe, DWORD requestId) {
    std::vector<std::string> instruments;
    // The swap takes the names and leaves the member list empty in one step, so the next request
    // cannot inherit names from this one.
    instruments.swap(subscribe ? m_PendingSubscribe : m_PendingUnsubscribe);
    CFrontStatistics* statistics = m_pService->GetStatistics();
    statistics->Add(
        subscribe ? &TTestFrontCounters::subscribeRequests : &TTestFrontCounters::unsubscribeRequests, 1);
    statistics->Add(
        subscribe ? &TTestFrontCounters::instrumentsSubscribed : &TTestFrontCounters::instrumentsUnsubscribed,
        static_cast<int64_t>(instruments.size()));
    const DWORD tid = subscribe ? TID_RspSubMarketData : TID_RspUnSubMarketData;
    // A request naming nothing still needs a package that ends it, and the loop below would send
    // none. The reply has a result but no instrument record.
    if (instruments.empty()) {
        PrepareReply(tid, CHAIN_LAST, requestId);
        AppendInfo(&m_Reply, 0, "");
        AppendReply(&m_DialogFlow);
        return;
    }
    // One reply per instrument, so that each carries its own result; the last one ends the request.
    for (size_t i = 0; i < instruments.size(); i++) {
        const std::string& id = instruments[i];
        int errorId = 0;
        const char* errorMsg = "";
        if (!m_bLoggedIn) {
            errorId = kErrorNotLoggedIn;
            errorMsg = "not logged in";
        } else if (subscribe && m_pService->GetBook().Find(id) == nullptr) {
            errorId = kErrorUnknownInstrument;
            errorMsg = "instrument not found";
        }
        CQRVMavoSpecificInstrumentField record;
        SetText(record.InstrumentID, id);
        // With three instruments, replies 0 and 1 carry CHAIN_CONTINUE and reply 2 carries
        // CHAIN_LAST. The chain depends on the position alone, so a failed last instrument still
        // ends the request.
        PrepareReply(tid, i + 1 == instruments.size() ? CHAIN_LAST : CHAIN_CONTINUE, requestId);
        AppendField(&m_Reply, CQRVMavoSpecificInstrumentFieldDescribe, record);
        AppendInfo(&m_Reply, errorId, errorMsg);
        AppendReply(&m_DialogFlow);
        if (errorId != 0) {
            continue;
        }
        // A subscription starts again from a full record, also for an instrument already subscribed.
        m_Subscriptions.erase(id);
        // Taking out an earlier entry keeps the list free of duplicates: an instrument named twice
        // gets two replies but one snapshot. For an unsubscription it cancels a snapshot that has
        // not been sent yet.
        m_PendingSnapshots.erase(std::remove(m_PendingSnapshots.begin(), m_PendingSnapshots.end(), id),
                                 m_PendingSnapshots.end());
        if (subscribe) {
            m_PendingSnapshots.push_back(id);
        }
    }
}

void CFrontSession::HandleMarketTopic(CQRVCPackage* package) {
    m_pService->GetStatistics()->Add(&TTestFrontCounters::marketTopicRequests, 1);
    CQRVMavoReqMarketTopicField request;
    const bool hasRecord = package->GetSingleField(&CQRVMavoReqMarketTopicFieldDescribe, &request) > 0;
    CQRVMavoRspMarketTopicField reply;
    SetText(reply.ExchangeID, TextOf(request.ExchangeID));
    reply.TopicID = m_pService->GetOptions().marketDataTopic;
    PrepareReply(TID_RspGetMarketTopic, CHAIN_LAST, package->GetQRVCHeader()->GetRequestID());
    AppendField(&m_Reply, CQRVMavoRspMarketTopicFieldDescribe, reply);
    if (hasRecord) {
        AppendInfo(&m_Reply, 0, "");
    } else {
        AppendInfo(&m_Reply, kErrorMalformedRequest, "record missing from request");
    }
    AppendReply(&m_DialogFlow);
}

// A connection that would receive nothing reports room, so a client that is silent, logged out or
// without subscriptions cannot hold up the updates for the others. An active subscriber has room
// at 127 queued packages and none at 128.
bool CFrontSession::HasRoom() {
    return !IsActive() || m_Subscriptions.empty() || m_NotificationFlow.GetBacklog() < kBacklogWindow;
}

void CFrontSession::OfferDepth(const CQRVMavoDepthMarketDataField& record) {
    if (!IsActive()) {
        return;
    }
    // An instrument still waiting for its snapshot is not in the map, so its updates are passed
    // over here; the snapshot later takes the book's record as it is then.
    auto found = m_Subscriptions.find(TextOf(record.InstrumentID));
    if (found != m_Subscriptions.end()) {
        AppendDepth(record, &found->second);
    }
}

void CFrontSession::SendPendingSnapshots() {
    // While dialog replies are still queued the list is kept whole, and a later call tries again.
    // The two flows are separate, so queue order alone would not keep a snapshot behind its
    // subscription reply.
    if (m_PendingSnapshots.empty() || !IsActive() || m_DialogFlow.GetBacklog() > 0) {
        return;
    }
    for (const std::string& id : m_PendingSnapshots) {
        const CQRVMavoDepthMarketDataField* record = m_pService->GetBook().Find(id);
        if (record != nullptr) {
            TSubscription& subscription = m_Subscriptions[id];
            // Forces AppendDepth to send the full record, as there is no earlier one to build a
            // delta on.
            subscription.sent = false;
            AppendDepth(*record, &subscription);
        }
    }
    m_PendingSnapshots.clear();
}

void CFrontSession::AppendDepth(const CQRVMavoDepthMarketDataField& record, TSubscription* subscription) {
    const bool full = !subscription->sent;
    const DWORD tid = full ? TID_RtnDepthMarketData : TID_RtnDepthMarketDataDelta;
    // A package holds records of one transaction id only, so a change between full and delta
    // closes it. The limit is tested before adding: with recordsPerPackage 2, the third record
    // queues the first two and opens a new package.
    if (m_nOpenRecords > 0 &&
        (m_OpenTid != tid || m_nOpenRecords >= m_pService->GetOptions().recordsPerPackage)) {
        FlushMarketData();
    }
    CQRVMavoDepthMarketDataField wire = record;
    if (!full) {
        MakeDepthDelta(subscription->last, record, &wire);
    }
    // The open package may run out of bytes before it reaches the record limit. The flush empties
    // it, and the second call starts a fresh one with the same record.
    if (!AddDepthField(tid, wire)) {
        FlushMarketData();
        AddDepthField(tid, wire);
    }
    // The base is the complete record, not the delta in wire, because the next MakeDepthDelta
    // compares whole records.
    subscription->last = record;
    subscription->sent = true;
    m_pService->GetStatistics()->Add(
        full ? &TTestFrontCounters::fullRecordsSent : &TTestFrontCounters::deltaRecordsSent, 1);
}

bool CFrontSession::AddDepthField(DWORD tid, const CQRVMavoDepthMarketDataField& wire) {
    // The package is prepared only with its first record, so its transaction id is fixed by that
    // record and an idle connection has no empty package open.
    if (m_nOpenRecords == 0) {
        m_MarketData.PreparePackage(tid, CHAIN_LAST);
        // The client finds the market-data topic of a package in the low 16 bits of its request id.
        m_MarketData.GetQRVCHeader()->SetRequestID(
            static_cast<DWORD>(m_pService->GetOptions().marketDataTopic) & 0xFFFFu);
        m_OpenTid = tid;
    }
    if (!AppendField(&m_MarketData, CQRVMavoDepthMarketDataFieldDescribe, wire)) {
        return false;
    }
    m_nOpenRecords++;
    return true;
}

void CFrontSession::FlushMarketData() {
    // Makes repeated calls harmless: with no open records, no empty package is queued or counted.
    if (m_nOpenRecords == 0) {
        return;
    }
    m_MarketData.MakePackage();
    m_NotificationFlow.Append(m_MarketData.Address(), m_MarketData.Length());
    m_nOpenRecords = 0;
    m_pService->GetStatistics()->Add(&TTestFrontCounters::marketDataPackagesSent, 1);
}

// Headers go on from the inside out, compression before XMP, each naming the protocol it carries.
// The package must have been allocated with kLinkHeaderRoom in front of its QRVC header, as
// SendTruncatedPackage does.
void CFrontSession::PushFramed(CQRVCPackage* package) {
    dravo_vbn::CCompressPackage compressed;
    compressed.Wrap(package);
    compressed.PushHeader(static_cast<uint8_t>(kQRVCActiveId), dravo_vbn::COMPRESS_METHOD_NONE);
    dravo_vbn::CXMPPackage framed;
    framed.Wrap(&compressed);
    framed.PushHeader(static_cast<uint8_t>(kCompressActiveId));
    framed.MakePackage();
    GetChannelProtocol()->Push(&framed, nullptr);
}

// Pushed straight into the channel protocol without any header, so the client's lowest layer meets
// bytes that do not parse.
void CFrontSession::SendGarbage() {
    dravo_vbn::CPackage garbage;
    garbage.ConstructAllocate(kGarbageLength, 0);
    memset(garbage.AllocateMax(), kGarbageByte, kGarbageLength);
    GetChannelProtocol()->Push(&garbage, nullptr);
}

void CFrontSession::SendTruncatedPackage() {
    CQRVCPackage package;
    package.ConstructAllocate(kPackageRoom, QRVC_HEADER_LENGTH + kLinkHeaderRoom);
    package.PreparePackage(TID_RtnDepthMarketData, CHAIN_LAST);
    package.GetQRVCHeader()->SetRequestID(static_cast<DWORD>(m_pService->GetOptions().marketDataTopic) &
                                          0xFFFFu);
    // A default record is enough, since only its length matters: it supplies the content that is
    // then cut in half.
    AppendField(&package, CQRVMavoDepthMarketDataFieldDescribe, CQRVMavoDepthMarketDataField());
    package.MakePackage();
    // The header keeps the full ContentLength while half of the content goes.
    package.Truncate(package.Length() - (package.Length() - QRVC_HEADER_LENGTH) / 2);
    // With 400 bytes of content, 200 are cut and the QRVC header plus 200 remain. The link headers
    // are added after the cut, so they frame the shortened package.
    PushFramed(&package);
}

void CFrontSession::InjectSequenceGap() {
    // The reader is moved past one package, which is never sent: the next one carries a number too far on.
    const int skipped = m_DialogFlow.GetCount();
    // Two packages are needed: the first is the one left out, the second is what shows the client
    // the gap.
    for (int i = 0; i < 2; i++) {
        PrepareReply(TID_RspError, CHAIN_LAST, 0);
        AppendInfo(&m_Reply, 0, "sequence gap");
        AppendReply(&m_DialogFlow);
    }
    // With 5 packages already sent, the new ones take positions 5 and 6 and publishing resumes at
    // 6, so the client sees the sixth number missing.
    Publish(&m_DialogFlow, kDialogSeries, skipped + 1);
}

void CFrontSession::GoSilent() {
    m_bSilent = true;
    // Neither keepalives nor the periodic flush of what is cached may reach the socket any more.
    GetXMPProtocol()->KillTimer(dravo_vbn::CXMPProtocol::kHeartbeatTimerId);
    // Clearing the write id alone is not enough, because these timers run on their own. Reading
    // goes on, so requests are still handled and their replies stay queued.
    GetChannelProtocol()->KillTimer(dravo_vbn::CChannelProtocol::kFlushTimerId);
}

}  // namespace kesto_testfront
