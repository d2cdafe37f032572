// The seconds clock of request flow control, replaceable so that tests can drive it.
#pragma once

#include <cstdint>

// Whole seconds; only differences and equality of readings are meaningful.
typedef int64_t (*TSecondClock)();

// Seconds of the monotonic clock: a step of the wall clock neither blocks requests nor lifts limits.
int64_t FlowControlSecond();
