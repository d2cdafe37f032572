#include "platform/ExitDeadline.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace dravo_vbn {

using TClock = std::chrono::steady_clock;

// Longer than what the exit does between a clean-up in the application's exit handler and the library's
// first handler (its lines and its saves have bounds of their own of a few seconds at most), far shorter
// than the time between a clean-up the application calls as it runs and a later exit.
static const int kCleanUpJustBeforeMs = 3000;

// Nanoseconds on the steady clock, from 1; 0 while there is none.
static std::atomic<int64_t> g_nExitStart(0);
static std::atomic<int64_t> g_nCleanUpStart(0);
static std::atomic<int64_t> g_nCleanUpEnd(0);

static int64_t Ticks(TClock::time_point at) {
    return std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

static int64_t Now() {
    return Ticks(TClock::now());
}

void CExitDeadline::Begin() {
    const int64_t now = Now();
    const int64_t cleanUpEnd = g_nCleanUpEnd.load();
    int64_t start = now;
    if (cleanUpEnd != 0 && now - cleanUpEnd < int64_t(kCleanUpJustBeforeMs) * 1000000) {
        start = g_nCleanUpStart.load();
    }
    int64_t none = 0;
    g_nExitStart.compare_exchange_strong(none, start);
}

bool CExitDeadline::Begun() {
    return g_nExitStart.load() != 0;
}

int CExitDeadline::LeftMs(int boundMs) {
    const int64_t start = g_nExitStart.load();
    if (start == 0) {
        return boundMs;
    }
    const int64_t leftMs = (start + int64_t(boundMs) * 1000000 - Now()) / 1000000;
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(leftMs, 0), boundMs));
}

// The start first: Begin, which reads the end first, finds the start that goes with it. The TLS library
// cleans up once.
void CExitDeadline::CleanUpGaveUp(TClock::time_point start) {
    g_nCleanUpStart.store(Ticks(start));
    g_nCleanUpEnd.store(Now());
}

void CExitDeadline::ForgetInChild() {
    g_nExitStart.store(0);
    g_nCleanUpStart.store(0);
    g_nCleanUpEnd.store(0);
}

}  // namespace dravo_vbn
