/*
 * Keeps the front's counters under one lock and wakes waiting threads after each change, so a
 * caller can block until the counts meet a condition.
 */
#include "testfront/FrontStatistics.h"

#include <chrono>

namespace kesto_testfront {

// Notifies after releasing the lock, so a woken waiter can take it at once.
void CFrontStatistics::Add(int64_t TTestFrontCounters::*counter, int64_t amount) {
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Counters.*counter += amount;
    }
    m_Changed.notify_all();
}

TTestFrontCounters CFrontStatistics::Snapshot() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Counters;
}

bool CFrontStatistics::WaitFor(const std::function<bool(const TTestFrontCounters&)>& ready,
                               int timeoutMs) const {
    std::unique_lock<std::mutex> guard(m_Lock);
    // The condition runs with the lock held, so it must not call Add or Snapshot. On timeout its
    // last result is returned.
    return m_Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return ready(m_Counters); });
}

}  // namespace kesto_testfront
