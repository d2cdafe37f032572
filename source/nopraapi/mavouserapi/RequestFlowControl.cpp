/*
 * Decides whether a request may go out now, by the number sent in the current second and the
 * number still unanswered. Everything passes until SetLimits arms the series, and then until its
 * start phase is over. After that each request that Check passes is queued by its time in
 * m_Unfinished, and Retire removes the oldest when a reply ends. One lock guards all of this,
 * since sending and receiving may run on different threads.
 */
#include "nopraapi/mavouserapi/RequestFlowControl.h"

#include "platform/Print.h"

namespace {

// The limits a series starts with, before the server sends its own.
struct TInitialLimits {
    int maxPerSecond;
    int maxUnfinished;
    int startPhaseSeconds;
    int queryTimeout;
};

// For the first two limits, 0 means none.
const TInitialLimits DIALOG_LIMITS = {500, 200, 60, 0};
const TInitialLimits QUERY_LIMITS = {1, 1, 60, 30};
const TInitialLimits NO_LIMITS = {0, 0, 0, 0};

}  // namespace

CRequestFlowControl::CRequestFlowControl(WORD topic, TSecondClock clock)
    : m_Kind(topic == DIALOG_TOPIC  ? KIND_DIALOG
             : topic == QUERY_TOPIC ? KIND_QUERY
                                    : KIND_NONE),
      m_Clock(clock),
      m_nCount(0),
      m_nCurrentSecond(0),
      m_bArmed(false),
      m_bStartPhase(true),
      m_nUnlimitedNumber(0) {
    const TInitialLimits& limits = m_Kind == KIND_DIALOG  ? DIALOG_LIMITS
                                   : m_Kind == KIND_QUERY ? QUERY_LIMITS
                                                          : NO_LIMITS;
    m_nQueryTimeout = limits.queryTimeout;
    m_nMaxPerSecond = limits.maxPerSecond;
    m_nMaxUnfinished = limits.maxUnfinished;
    m_nStartPhaseSeconds = limits.startPhaseSeconds;
}

// Called with m_Lock held. It disarms the series but leaves the limits as they are.
void CRequestFlowControl::ResetLocked(bool startPhase) {
    m_nCount = 0;
    m_nCurrentSecond = 0;
    m_bArmed = false;
    m_bStartPhase = startPhase;
    m_Unfinished.clear();
}

void CRequestFlowControl::Reset(bool startPhase) {
    dravo_vbn::CLockGuard guard(m_Lock);
    ResetLocked(startPhase);
}

void CRequestFlowControl::SetLimits(int maxPerSecond, int maxUnfinished, int startPhaseSeconds,
                                    int unlimitedNumber) {
    // Arming belongs in the same hold of the lock as the reset: a check in between would see a
    // disarmed series and let a request through uncounted.
    dravo_vbn::CLockGuard guard(m_Lock);
    m_nMaxPerSecond = maxPerSecond;
    m_nMaxUnfinished = maxUnfinished;
    m_nStartPhaseSeconds = startPhaseSeconds;
    m_nUnlimitedNumber = unlimitedNumber;
    ResetLocked(true);
    // Until the start phase ends, this member holds the time of arming, not the second being
    // counted.
    m_nCurrentSecond = m_Clock();
    m_bArmed = true;
}

void CRequestFlowControl::Retire() {
    dravo_vbn::CLockGuard guard(m_Lock);
    if (m_Kind != KIND_NONE && !m_Unfinished.empty()) {
        m_Unfinished.pop_front();
    }
}

int CRequestFlowControl::Check() {
    dravo_vbn::CLockGuard guard(m_Lock);
    if (m_Kind == KIND_NONE || !m_bArmed) {
        return FLOW_CONTROL_PASS;
    }
    int64_t now = m_Clock();
    if (m_bStartPhase) {
        // Armed at second 100 with a phase of 60, a check at 160 still passes within the phase.
        // One at 161 ends it and passes uncounted too; the next is the first to be counted.
        if (now - m_nCurrentSecond > m_nStartPhaseSeconds) {
            m_nCount = 0;
            m_Unfinished.clear();
            m_bStartPhase = false;
        }
        return FLOW_CONTROL_PASS;
    }
    if (m_nMaxUnfinished != 0 && static_cast<int64_t>(m_Unfinished.size()) >= m_nMaxUnfinished) {
        if (m_Kind == KIND_DIALOG) {
            dravo_vbn::Print("normal phase trade unfinished reject \n");
            return FLOW_CONTROL_UNFINISHED;
        }
        int64_t age = now - m_Unfinished.front();
        // With a time-out of 30, a query sent at second 100 still blocks at 130 and gives way at
        // 131. A negative age, from a clock set back, counts as unfinished.
        if (age < 0 || age <= m_nQueryTimeout) {
            dravo_vbn::Print("normal phase qry unfinished reject \n");
            return FLOW_CONTROL_UNFINISHED;
        }
        // An unanswered query older than the time-out no longer holds its place.
        m_Unfinished.pop_front();
    }
    if (now == m_nCurrentSecond) {
        // With a limit of 500, the 501st request in one second is refused; the first in another
        // second restarts the count at 1.
        if (m_nMaxPerSecond != 0 && m_nCount >= m_nMaxPerSecond) {
            dravo_vbn::Print("normal phase per-sec reject \n");
            return FLOW_CONTROL_PER_SECOND;
        }
        m_nCount++;
    } else {
        m_nCount = 1;
        m_nCurrentSecond = now;
    }
    // Refused requests never get here, so each entry stands for a request that was let through.
    m_Unfinished.push_back(now);
    return FLOW_CONTROL_PASS;
}
