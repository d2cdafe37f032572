// The front's counters: written on its reactor thread, read and waited for from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "testfront/TestFront.h"

namespace kesto_testfront {

class CFrontStatistics {
public:
    void Add(int64_t TTestFrontCounters::*counter, int64_t amount);
    TTestFrontCounters Snapshot() const;
    bool WaitFor(const std::function<bool(const TTestFrontCounters&)>& ready, int timeoutMs) const;

private:
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    TTestFrontCounters m_Counters;
};

}  // namespace kesto_testfront
