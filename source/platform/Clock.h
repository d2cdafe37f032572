// Clocks: monotonic milliseconds for every interval, wall time only for printing and storing.
#pragma once

#include <cstdint>
#include <ctime>

namespace dravo_vbn {

// Milliseconds since an arbitrary start, wrapping at 2^32; only differences are meaningful.
uint32_t MonotonicMs();

// Seconds part of the monotonic clock, for per-second accounting.
uint32_t MonotonicSec();

// Both readings from one sample: whole seconds, and milliseconds wrapping at 2^32.
void MonotonicClock(uint32_t* seconds, uint32_t* milliseconds);

// Wall-clock time split into seconds since the epoch and milliseconds.
void WallClock(time_t* seconds, int* milliseconds);

// Local broken-down time of a wall-clock second, thread-safe.
void LocalTime(time_t seconds, struct tm* out);

void SleepMs(int milliseconds);

}  // namespace dravo_vbn
