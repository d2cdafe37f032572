/*
 * Polls against a deadline fixed once at construction, so repeated pauses share one time budget
 * instead of each starting a new one.
 */
#include "platform/BoundedWait.h"

#include <algorithm>
#include <thread>

namespace dravo_vbn {

// Short at first, since most waits end within a moment; longer later, so a long wait costs little CPU.
static const auto kFirstPause = std::chrono::microseconds(100);
static const auto kLongestPause = std::chrono::milliseconds(2);

CBoundedWait::CBoundedWait(int waitMs)
    : m_bBounded(waitMs >= 0),
      m_GiveUp(TClock::now() + std::chrono::milliseconds(std::max(waitMs, 0))),
      m_Pause(kFirstPause) {}

bool CBoundedWait::Passed() const {
    return m_bBounded && TClock::now() >= m_GiveUp;
}

int CBoundedWait::LeftMs() const {
    if (!m_bBounded) {
        return -1;
    }
    // The cast drops fractions: with 0.4 ms left this gives 0 although Passed() is still false.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_GiveUp - TClock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

bool CBoundedWait::Pause() {
    TClock::duration pause = m_Pause;
    if (m_bBounded) {
        const TClock::time_point now = TClock::now();
        if (now >= m_GiveUp) {
            return false;
        }
        pause = std::min(pause, m_GiveUp - now);
    }
    std::this_thread::sleep_for(pause);
    // Doubles up to the cap: 100, 200, 400, 800, 1600, then 2000 microseconds. The stored pause
    // grows even when the sleep was cut short by the deadline.
    m_Pause = std::min<TClock::duration>(m_Pause * 2, kLongestPause);
    return true;
}

}  // namespace dravo_vbn
