// Test helper: waiting for a condition that another thread makes true, by looking again and again rather
// than with a timed wait on a condition variable, which ThreadSanitizer does not follow.
#pragma once

#include <chrono>
#include <thread>

namespace dravo_vbn {
namespace test {

// True once done() holds, looking every intervalMs for at most timeoutMs; between() runs before each
// pause (keeping a fault in place, retrying a request).
template <class TDone, class TBetween>
bool Await(int timeoutMs, int intervalMs, TDone done, TBetween between) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
        between();
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    return done();
}

template <class TDone>
bool Await(int timeoutMs, int intervalMs, TDone done) {
    return Await(timeoutMs, intervalMs, done, [] {});
}

}  // namespace test
}  // namespace dravo_vbn
