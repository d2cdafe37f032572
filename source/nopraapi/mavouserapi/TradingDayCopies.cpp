#include "nopraapi/mavouserapi/TradingDayCopies.h"

const char* CTradingDayCopies::Get(const char* day) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // Few distinct days ever come up in one object's life: a search of them all keeps one copy each.
    for (const std::string& copy : m_Copies) {
        if (copy == day) {
            return copy.c_str();
        }
    }
    m_Copies.emplace_back(day);
    return m_Copies.back().c_str();
}
