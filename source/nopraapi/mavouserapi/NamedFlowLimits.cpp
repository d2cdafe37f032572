/*
 * Limits sends per name with a counter that restarts whenever the clock shows another second.
 */
#include "nopraapi/mavouserapi/NamedFlowLimits.h"

CNamedFlowLimits::CNamedFlowLimits(TSecondClock clock) : m_Clock(clock) {}

void CNamedFlowLimits::Add(const std::string& name, int maxPerSecond) {
    m_Limits[name] = TNamedFlowLimit{maxPerSecond, 0, 0};
}

int CNamedFlowLimits::Check(const std::string& name) {
    auto found = m_Limits.find(name);
    if (found == m_Limits.end()) {
        return NAMED_FLOW_PASS;
    }
    TNamedFlowLimit& limit = found->second;
    int64_t now = m_Clock();
    if (now == limit.second) {
        // With a maximum of 2, the third check within one second returns NAMED_FLOW_PER_SECOND and
        // leaves count at 2.
        if (limit.count >= limit.maximum) {
            return NAMED_FLOW_PER_SECOND;
        }
        limit.count++;
    } else {
        limit.second = now;
        limit.count = 1;
    }
    return NAMED_FLOW_PASS;
}
