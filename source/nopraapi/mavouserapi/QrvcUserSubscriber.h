// Receiver of one numbered topic of the user API: counts what it receives (in a counter flow when it has
// one), passes each package to the dispatcher, and keeps where the topic resumes at the next login.
#pragma once

#include <atomic>

#include "nopraapi/mavouserapi/RequestFlowControl.h"
#include "qrvprotocol/QRVCSubscriber.h"

class CQrvcUserApiImplBase;
class CUserFlow;

// What a topic asks for at login: the SequenceNo its Dissemination field carries.
enum {
    RESUME_RESTART = 0,  // from the start of the topic
    RESUME_RESUME = 1,   // after what was received
    RESUME_QUICK = 2,    // only what is published from now on
};

class CQrvcUserSubscriber : public dravo_vbn::CQRVCSubscriber {
public:
    // counterFlow (not owned) may be null; a market-data subscriber takes each package's sequence number
    // as its count instead of counting.
    CQrvcUserSubscriber(CQrvcUserApiImplBase* owner, CUserFlow* counterFlow, WORD topic, bool marketData);

    // Another phase empties the count.
    void SetCommPhaseNo(WORD phase) override;
    WORD GetSequenceSeries() override { return m_nTopic; }
    // The counter flow's count when there is one.
    int GetReceivedCount() override;
    int HandleMessage(dravo_vbn::CQRVCPackage* package) override;
    virtual WORD GetTopicID() { return m_nTopic; }

    // The counter flow (rewriting its file) and the received count both become count.
    void SetReceivedCount(int count);
    int GetResumeType() const { return m_nResumeType; }
    void SetResumeType(int resumeType) { m_nResumeType = resumeType; }
    bool IsMarketData() const { return m_bMarketData; }
    // Limits the requests of the dialog and query topics; never limits any other.
    CRequestFlowControl& GetFlowControl() { return m_FlowControl; }

private:
    CUserFlow* m_pCounterFlow;
    WORD m_nTopic;
    // Updated on the reactor thread, read by logins on the application's threads.
    std::atomic<int> m_nReceivedCount;
    WORD m_nCommPhaseNo;
    CQrvcUserApiImplBase* m_pOwner;
    int m_nResumeType;
    CRequestFlowControl m_FlowControl;
    bool m_bMarketData;
};
