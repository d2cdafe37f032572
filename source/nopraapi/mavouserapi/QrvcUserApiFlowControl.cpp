/*
 * Puts finished requests into the dialog or query flow, subject to the limits the front sends.
 * SetApiReqLimit stores those limits per topic, and the send methods ask them before
 * AppendRequestPackage completes m_RequestPackage and appends it, so the package must be filled
 * before a send.
 */
#include "nopraapi/mavouserapi/QrvcUserApiImplBase.h"
#include "nopraapi/mavouserapi/QrvcUserDialogFlow.h"
#include "nopraapi/mavouserapi/QrvcUserSubscriber.h"

void CQrvcUserApiImplBase::SetApiReqLimit(CQRVMavoApiReqLimitField* limit) {
    GetSubscriber(kDialogTopic)
        ->GetFlowControl()
        .SetLimits(limit->TradeMaxPerSec, limit->TradeUnFinishPerSec, limit->TradeUnlimitSec,
                   limit->TradeUnlimitNum);
    GetSubscriber(kQueryTopic)
        ->GetFlowControl()
        .SetLimits(limit->QueryMaxPerSec, limit->QueryUnFinishPerSec, limit->QueryUnlimitSec,
                   limit->QueryUnlimitNum);
}

int CQrvcUserApiImplBase::AppendRequestPackage(CQrvcUserDialogFlow* flow) {
    m_RequestPackage.MakePackage();
    return flow->Append(m_RequestPackage.Address(), m_RequestPackage.Length()) < 0 ? -1 : 0;
}

// A refusal by flow control is returned with its own code and nothing is appended; -1 means no
// flow or a failed append.
int CQrvcUserApiImplBase::SendToFlow(CQrvcUserDialogFlow* flow, WORD topic) {
    if (flow == nullptr) {
        return -1;
    }
    const int check = GetSubscriber(topic)->GetFlowControl().Check();
    if (check != CRequestFlowControl::FLOW_CONTROL_PASS) {
        return check;
    }
    return AppendRequestPackage(flow);
}

int CQrvcUserApiImplBase::SendToDiaglogFlow() {
    return SendToFlow(m_pDialogFlow.get(), kDialogTopic);
}

int CQrvcUserApiImplBase::SendToQueryFlow() {
    return SendToFlow(m_pQueryFlow.get(), kQueryTopic);
}

// Named requests still travel in the dialog flow, hence the test for that flow before the budget
// is asked.
int CQrvcUserApiImplBase::SendToNamedFlow(const char* name) {
    if (m_pDialogFlow == nullptr) {
        return -1;
    }
    // The named budget stands instead of the dialog series' limits: these requests are not counted there.
    const int check = m_NamedFlowLimits.Check(name);
    if (check != CNamedFlowLimits::NAMED_FLOW_PASS) {
        return check;
    }
    return AppendRequestPackage(m_pDialogFlow.get());
}
