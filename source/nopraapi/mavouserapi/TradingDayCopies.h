// The texts GetTradingDay hands out: one unchanging copy per day seen, kept as long as the API object, so
// a text already handed out neither changes nor goes away, whichever thread asked for it.
#pragma once

#include <deque>
#include <mutex>
#include <string>

class CTradingDayCopies {
public:
    // The copy of day, made the first time that day is asked for. Any thread.
    const char* Get(const char* day);

private:
    std::mutex m_Lock;
    // Only ever appended to: a deque keeps its elements where they are as it grows.
    std::deque<std::string> m_Copies;
};
