// Test helper: an application's callback object that counts connections, losses and accepted logins, for
// the test's thread to wait on.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "KestoQrvcMdApi.h"
#include "support/Await.h"

namespace dravo_vbn {
namespace test {

class CConnectionWatch : public CKestoQrvcMdSpi {
public:
    // The default bound catches a hang of a sanitized build on a loaded two-core machine.
    explicit CConnectionWatch(int waitMs = 20000) : m_nWaitMs(waitMs) {}
    virtual ~CConnectionWatch() {}

    void OnFrontConnected() override { ++m_nConnected; }
    void OnFrontDisconnected(int reason) override {
        m_nLastReason = reason;
        ++m_nDisconnected;
    }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField*, CKestoQrvcRspInfoField* info, int, bool) override {
        if (info == nullptr || info->ErrorID == 0) {
            ++m_nLoggedIn;
        }
    }

    // True once the count has reached count, waiting at most the watch's time.
    bool WaitConnected(int count = 1) const { return WaitFor(m_nConnected, count); }
    bool WaitDisconnected(int count = 1) const { return WaitFor(m_nDisconnected, count); }
    bool WaitLoggedIn(int count = 1) const { return WaitFor(m_nLoggedIn, count); }

    // What the watch saw, for a failure's message: a login lost with a connection that dropped tells a
    // starved process from a reply that never came.
    std::string Tally() const {
        return "connected " + std::to_string(m_nConnected.load()) + ", disconnected " +
               std::to_string(m_nDisconnected.load()) + " (last reason " + Hex(m_nLastReason.load()) +
               "), logged in " + std::to_string(m_nLoggedIn.load());
    }

    std::atomic<int> m_nConnected{0};
    std::atomic<int> m_nDisconnected{0};
    std::atomic<int> m_nLoggedIn{0};
    std::atomic<int> m_nLastReason{0};

private:
    static std::string Hex(int value) {
        char text[16];
        snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
        return text;
    }

    bool WaitFor(const std::atomic<int>& counter, int count) const {
        return Await(m_nWaitMs, 5, [&] { return counter.load() >= count; });
    }

    const int m_nWaitMs;
};

}  // namespace test
}  // namespace dravo_vbn
