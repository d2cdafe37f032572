#include <cstring>
#include <string>
#include <vector>

#include "datastruct/FieldHeader.h"
#include "nopraapi/mavouserapi/QrvcUserApiImplBase.h"
#include "nopraapi/mavouserapi/QrvcUserDialogFlow.h"
#include "nopraapi/mavouserapi/QrvcUserSubscriber.h"
#include "nopraapi/mavouserapi/UserFlow.h"

using namespace dravo_vbn;

namespace {

// Topics with a counter flow of their own, named after them.
const WORD kPrivateTopic = 2;
const WORD kPublicTopic = 3;
const WORD kUserTopic = 5;
const WORD kForQuoteTopic = 6;

void CopyText(char* to, size_t width, const char* from) {
    memset(to, 0, width);
    if (from != nullptr) {
        memcpy(to, from, strnlen(from, width - 1));
    }
}

// Whether the call names at least one instrument and each one whole: an id the record would cut names
// another instrument, so the request is refused instead of sent.
bool NamesInstrumentsWhole(char* instrumentIDs[], int count) {
    if (instrumentIDs == nullptr || count <= 0) {
        return false;
    }
    const size_t width = sizeof CQRVMavoSpecificInstrumentField::InstrumentID;
    for (int i = 0; i < count; i++) {
        if (instrumentIDs[i] == nullptr || strnlen(instrumentIDs[i], width) >= width) {
            return false;
        }
    }
    return true;
}

}  // namespace

void CQrvcUserApiImplBase::SubscribeCounterTopic(std::unique_ptr<CUserFlow>* flow, WORD topic,
                                                 const char* name, int resumeType) {
    CLockGuard guard(m_SubscriberLock);
    if (*flow == nullptr) {
        flow->reset(new CUserFlow(resumeType != RESUME_RESTART && resumeType != RESUME_QUICK));
        (*flow)->Open(name, m_FlowPath.c_str(), true);
    }
    AddSubscriber(topic, flow->get(), resumeType, false);
}

void CQrvcUserApiImplBase::SubscribePrivateTopic(int resumeType) {
    SubscribeCounterTopic(&m_pPrivateFlow, kPrivateTopic, "Private", resumeType);
}

void CQrvcUserApiImplBase::SubscribePublicTopic(int resumeType) {
    SubscribeCounterTopic(&m_pPublicFlow, kPublicTopic, "Public", resumeType);
}

void CQrvcUserApiImplBase::SubscribeUserTopic(int resumeType) {
    SubscribeCounterTopic(&m_pUserFlow, kUserTopic, "User", resumeType);
}

void CQrvcUserApiImplBase::SubscribeForQuote(int resumeType) {
    SubscribeCounterTopic(&m_pForQuoteFlow, kForQuoteTopic, "ForQuote", resumeType);
}

void CQrvcUserApiImplBase::SubscribeMarketDataTopic(int topicID, int resumeType) {
    CLockGuard guard(m_SubscriberLock);
    AddSubscriber(static_cast<WORD>(topicID), AddMarketDataFlow(static_cast<DWORD>(topicID)), resumeType,
                  true);
}

void CQrvcUserApiImplBase::AppendDisseminationFields() {
    CLockGuard guard(m_SubscriberLock);
    for (const auto& entry : m_Subscribers) {
        CQrvcUserSubscriber* subscriber = entry.second.get();
        CQRVMavoDisseminationField dissemination;
        dissemination.SequenceSeries = subscriber->GetTopicID();
        switch (subscriber->GetResumeType()) {
            case RESUME_RESTART:
                dissemination.SequenceNo = 0;
                break;
            case RESUME_QUICK:
                dissemination.SequenceNo = -1;
                break;
            default:
                dissemination.SequenceNo = subscriber->GetReceivedCount();
                break;
        }
        AppendRequestField(CQRVMavoDisseminationFieldDescribe, &dissemination);
    }
}

void CQrvcUserApiImplBase::AddRequestPackage(std::vector<std::string>* chain) {
    m_RequestPackage.MakePackage();
    chain->emplace_back(m_RequestPackage.Address(), m_RequestPackage.Length());
}

void CQrvcUserApiImplBase::AddInstrumentPackages(DWORD tid, char* instrumentIDs[], int count, char lastChain,
                                                 std::vector<std::string>* chain) {
    m_RequestPackage.PreparePackage(tid, CHAIN_CONTINUE);
    for (int i = 0; i < count; i++) {
        CQRVMavoSpecificInstrumentField instrument;
        CopyText(instrument.InstrumentID, sizeof instrument.InstrumentID, instrumentIDs[i]);
        if (!AppendRequestField(CQRVMavoSpecificInstrumentFieldDescribe, &instrument)) {
            AddRequestPackage(chain);
            m_RequestPackage.PreparePackage(tid, CHAIN_CONTINUE);
            AppendRequestField(CQRVMavoSpecificInstrumentFieldDescribe, &instrument);
        }
    }
    m_RequestPackage.GetQRVCHeader()->Chain = lastChain;
    AddRequestPackage(chain);
}

int CQrvcUserApiImplBase::AdmitInstrumentRequest(DWORD tid, int count, int extraPackages) {
    // Only requests, under the API lock, fill the flow: room found here stays until the chain is in.
    if (m_pDialogFlow == nullptr) {
        return -1;
    }
    // An empty package takes at least one instrument field, so the packages of the chain are reckoned by a
    // division here, and a field that did not fit one package fits the next: in either conversion mode a
    // field's data is at most its record's size, and the header may or may not take room from the
    // package's bytes.
    static_assert(kRequestPackageSize > QRVC_HEADER_LENGTH + TFieldHeader::WIRE_LENGTH +
                                            static_cast<int>(sizeof(CQRVMavoSpecificInstrumentField)),
                  "an instrument field fits an empty request package");
    // Every package of the chain starts as this one does.
    m_RequestPackage.PreparePackage(tid, CHAIN_CONTINUE);
    const int perPackage =
        m_RequestPackage.FieldsThatFit(RequestFieldLength(CQRVMavoSpecificInstrumentFieldDescribe));
    if (!m_pDialogFlow->HasRoomFor((count - 1) / perPackage + 1 + extraPackages)) {
        return -1;
    }
    const int check = GetSubscriber(kDialogTopic)->GetFlowControl().Check();
    return check != CRequestFlowControl::FLOW_CONTROL_PASS ? check : 0;
}

int CQrvcUserApiImplBase::SubscribeMarketData(char* instrumentIDs[], int count) {
    if (!NamesInstrumentsWhole(instrumentIDs, count)) {
        return -1;
    }
    CLockGuard guard(m_ApiLock);
    // The instruments' packages, then the one with the Dissemination fields.
    const int admitted = AdmitInstrumentRequest(TID_ReqSubMarketData, count, 1);
    if (admitted != 0) {
        return admitted;
    }
    std::vector<std::string> chain;
    AddInstrumentPackages(TID_ReqSubMarketData, instrumentIDs, count, CHAIN_CONTINUE, &chain);
    m_RequestPackage.PreparePackage(TID_ReqSubMarketData, CHAIN_LAST);
    AppendDisseminationFields();
    AddRequestPackage(&chain);
    return m_pDialogFlow->AppendAll(chain);
}

int CQrvcUserApiImplBase::UnSubscribeMarketData(char* instrumentIDs[], int count) {
    if (!NamesInstrumentsWhole(instrumentIDs, count)) {
        return -1;
    }
    CLockGuard guard(m_ApiLock);
    const int admitted = AdmitInstrumentRequest(TID_ReqUnSubMarketData, count, 0);
    if (admitted != 0) {
        return admitted;
    }
    std::vector<std::string> chain;
    AddInstrumentPackages(TID_ReqUnSubMarketData, instrumentIDs, count, CHAIN_LAST, &chain);
    return m_pDialogFlow->AppendAll(chain);
}

int CQrvcUserApiImplBase::GetMarketTopic(const char* exchangeID) {
    CLockGuard guard(m_ApiLock);
    m_RequestPackage.PreparePackage(TID_ReqGetMarketTopic, CHAIN_LAST);
    CQRVMavoReqMarketTopicField topic;
    CopyText(topic.ExchangeID, sizeof topic.ExchangeID, exchangeID);
    AppendRequestField(CQRVMavoReqMarketTopicFieldDescribe, &topic);
    SendToDiaglogFlow();
    return 0;
}
