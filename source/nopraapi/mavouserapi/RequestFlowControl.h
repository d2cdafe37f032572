// Client-side limits on the requests of one request series (dialog or query): requests per clock
// second and requests not yet answered, armed by the server's limits after a start phase.
#pragma once

#include <cstdint>
#include <deque>

#include "event/Mutex.h"
#include "nopraapi/mavouserapi/FlowControlClock.h"
#include "platform/Types.h"

class CRequestFlowControl {
public:
    enum {
        FLOW_CONTROL_PASS = 0,
        FLOW_CONTROL_UNFINISHED = -2,  // too many requests unanswered
        FLOW_CONTROL_PER_SECOND = -3,  // the second's maximum is reached
    };

    static const WORD DIALOG_TOPIC = 1;
    static const WORD QUERY_TOPIC = 4;

    // Topic 1 starts with the dialog limits, topic 4 with the query limits; any other topic never
    // limits. Starts not armed, in the start phase.
    explicit CRequestFlowControl(WORD topic, TSecondClock clock = FlowControlSecond);

    CRequestFlowControl(const CRequestFlowControl&) = delete;
    CRequestFlowControl& operator=(const CRequestFlowControl&) = delete;

    // Disarms: nothing counted, nothing unfinished; the limits stay.
    void Reset(bool startPhase);
    // Records a request that may be sent and returns FLOW_CONTROL_PASS, or refuses it (nothing
    // recorded) with FLOW_CONTROL_UNFINISHED or FLOW_CONTROL_PER_SECOND.
    int Check();
    // A last reply package of the series arrived: the oldest unfinished request is answered.
    void Retire();
    // Takes the server's limits (0: no limit) and arms, beginning the start phase now.
    void SetLimits(int maxPerSecond, int maxUnfinished, int startPhaseSeconds, int unlimitedNumber);

private:
    enum TKind { KIND_NONE, KIND_DIALOG, KIND_QUERY };

    void ResetLocked(bool startPhase);

    const TKind m_Kind;
    const TSecondClock m_Clock;
    int m_nQueryTimeout;               // seconds after which an unanswered query no longer counts
    std::deque<int64_t> m_Unfinished;  // seconds of the unanswered requests, oldest first
    int m_nCount;                      // requests in the current second
    int64_t m_nCurrentSecond;
    bool m_bArmed;
    bool m_bStartPhase;
    dravo_vbn::CMutex m_Lock;
    int m_nMaxPerSecond;
    int m_nMaxUnfinished;
    int m_nStartPhaseSeconds;
    int m_nUnlimitedNumber;  // sent by the server and kept; no rule uses it
};
