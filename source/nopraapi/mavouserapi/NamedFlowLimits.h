// Per-name budgets of sends per clock second for request families that share one limit whatever
// the dialog flow control says (the bank transfers share "YQFLOW").
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "nopraapi/mavouserapi/FlowControlClock.h"

class CNamedFlowLimits {
public:
    enum {
        NAMED_FLOW_PASS = 0,
        NAMED_FLOW_PER_SECOND = -3,
    };

    explicit CNamedFlowLimits(TSecondClock clock = FlowControlSecond);

    // Enters name with its maximum per second (replacing an earlier entry).
    void Add(const std::string& name, int maxPerSecond);
    // Counts a send under name and returns NAMED_FLOW_PASS, or NAMED_FLOW_PER_SECOND with nothing
    // counted when the second's maximum is reached. A name not entered is never limited. Callers
    // serialise (the user API's lock); the table has no lock of its own.
    int Check(const std::string& name);

private:
    struct TNamedFlowLimit {
        int maximum;
        int64_t second;  // the second in which count sends were made
        int count;
    };

    const TSecondClock m_Clock;
    std::map<std::string, TNamedFlowLimit> m_Limits;
};
