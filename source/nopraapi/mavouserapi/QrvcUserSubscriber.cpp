#include "nopraapi/mavouserapi/QrvcUserSubscriber.h"

#include "nopraapi/mavouserapi/QrvcUserApiImplBase.h"
#include "nopraapi/mavouserapi/UserFlow.h"
#include "qrvprotocol/QRVCPackage.h"

using dravo_vbn::CQRVCPackage;

CQrvcUserSubscriber::CQrvcUserSubscriber(CQrvcUserApiImplBase* owner, CUserFlow* counterFlow, WORD topic,
                                         bool marketData)
    : m_pCounterFlow(counterFlow),
      m_nTopic(topic),
      m_nReceivedCount(0),
      m_nCommPhaseNo(0),
      m_pOwner(owner),
      m_nResumeType(RESUME_RESUME),
      m_FlowControl(topic),
      m_bMarketData(marketData) {}

void CQrvcUserSubscriber::SetCommPhaseNo(WORD phase) {
    if (m_pCounterFlow != nullptr) {
        m_pCounterFlow->SetCommPhaseNo(phase);
    }
    if (phase != m_nCommPhaseNo) {
        m_nReceivedCount = 0;
        m_nCommPhaseNo = phase;
    }
}

int CQrvcUserSubscriber::GetReceivedCount() {
    return m_pCounterFlow != nullptr ? m_pCounterFlow->GetCount() : m_nReceivedCount.load();
}

void CQrvcUserSubscriber::SetReceivedCount(int count) {
    if (m_pCounterFlow != nullptr) {
        m_pCounterFlow->Truncate(count);
    }
    m_nReceivedCount = count;
}

int CQrvcUserSubscriber::HandleMessage(CQRVCPackage* package) {
    // The last package of a reply answers the oldest unfinished request.
    if (package->GetQRVCHeader()->Chain == dravo_vbn::CHAIN_LAST) {
        m_FlowControl.Retire();
    }
    // A package the stop cut short is not counted: the topic resumes at it and its first records come
    // again, rather than the rest being lost.
    if (!m_pOwner->DispatchSubscribed(package, m_nTopic)) {
        return 0;
    }
    if (m_bMarketData) {
        SetReceivedCount(static_cast<int>(package->GetQRVCHeader()->GetSequenceNo()));
    } else {
        if (m_pCounterFlow != nullptr) {
            m_pCounterFlow->Append(package->Address(), package->Length());
        }
        m_nReceivedCount++;
    }
    return 0;
}
