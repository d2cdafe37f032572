/*
 * Reads the system's monotonic and real-time clocks, reduces them to seconds and milliseconds, and
 * sleeps for a given number of milliseconds.
 */
#include "platform/Clock.h"

#include <time.h>

namespace dravo_vbn {

static void MonotonicNow(struct timespec* ts) {
    clock_gettime(CLOCK_MONOTONIC, ts);
}

uint32_t MonotonicMs() {
    struct timespec ts;
    MonotonicNow(&ts);
    // Multiplied in 64 bits and cut to 32 only at the end, so the wrap is a clean modulo:
    // 5,000,000 s gives 705,032,704.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec / 1000000));
}

uint32_t MonotonicSec() {
    struct timespec ts;
    MonotonicNow(&ts);
    return static_cast<uint32_t>(ts.tv_sec);
}

void MonotonicClock(uint32_t* seconds, uint32_t* milliseconds) {
    struct timespec ts;
    MonotonicNow(&ts);
    *seconds = static_cast<uint32_t>(ts.tv_sec);
    *milliseconds = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                          static_cast<uint64_t>(ts.tv_nsec / 1000000));
}

void WallClock(time_t* seconds, int* milliseconds) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    *seconds = ts.tv_sec;
    *milliseconds = static_cast<int>(ts.tv_nsec / 1000000);
}

void LocalTime(time_t seconds, struct tm* out) {
    localtime_r(&seconds, out);
}

void SleepMs(int milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // A signal ends nanosleep early and leaves the remaining time in ts, so the loop sleeps only
    // the rest. For 1500 ms, ts starts as 1 s and 500,000,000 ns.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace dravo_vbn
