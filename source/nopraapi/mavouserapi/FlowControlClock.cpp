/*
 * Reads the flow-control seconds from the platform layer's monotonic clock.
 */
#include "nopraapi/mavouserapi/FlowControlClock.h"

#include "platform/Clock.h"

int64_t FlowControlSecond() {
    return dravo_vbn::MonotonicSec();
}
