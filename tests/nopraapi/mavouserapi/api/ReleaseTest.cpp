// Release returns soon whatever the front is doing: in the middle of a long read, only the package being
// handled is finished and nothing more is delivered; a TLS handshake with a front that dribbles its bytes
// is given up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "event/Reactor.h"
#include "nopraapi/mavouserapi/api/TestFront.h"
#include "nopraapi/mavouserapi/api/UserApiProbe.h"

namespace {

using dravo_vbn::test::LinkBytes;
using dravo_vbn::test::QrvcBytes;
using mavo_test::AwaitFlag;
using mavo_test::CEventLog;
using mavo_test::CProbeUserApi;
using mavo_test::CScratchDir;
using mavo_test::CTestFront;
using mavo_test::Header;

// Far above what Release needs now, far below what it took when it dispatched a whole read first or sat
// out a handshake's time-outs.
const std::chrono::seconds kReleaseBound(3);

// Counts the packages that reach the dispatcher; the first waits for the test's word, every later one
// takes a while, as a slow application callback would.
class CSlowDispatchApi : public CProbeUserApi {
public:
    CSlowDispatchApi(const std::string& flowPath, CEventLog* log, std::atomic<int>* dispatched,
                     std::atomic<bool>* entered, std::atomic<bool>* proceed)
        : CProbeUserApi(flowPath, "MduserApi", log),
          m_pDispatched(dispatched),
          m_pEntered(entered),
          m_pProceed(proceed) {}

    int DispatchPackage(dravo_vbn::CQRVCPackage* /*package*/, WORD /*topicID*/) override {
        if ((*m_pDispatched)++ == 0) {
            *m_pEntered = true;
            AwaitFlag(*m_pProceed);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }

private:
    std::atomic<int>* m_pDispatched;
    std::atomic<bool>* m_pEntered;
    std::atomic<bool>* m_pProceed;
};

class ReleaseTest : public testing::Test {
protected:
    void SetUp() override { mavo_test::InitOnce(); }

    // Release on another thread; true when it returned within the bound. With proceed, waits until the
    // stop was asked and then sets it, so that a callback held by the test ends.
    bool ReleaseWithinBound(CProbeUserApi* api, std::atomic<bool>* proceed) {
        dravo_vbn::CReactor* reactor = api->GetReactor();
        std::atomic<bool> released{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread releaser([&] {
            api->Release();
            released = true;
        });
        if (proceed != nullptr) {
            // The reactor outlives this wait: its thread is held in the callback until proceed.
            for (int waited = 0; waited < mavo_test::kWaitMs && !reactor->IsStopping(); waited++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            *proceed = true;
        }
        releaser.join();
        return std::chrono::steady_clock::now() - start < kReleaseBound;
    }

    CScratchDir m_dir;
    CEventLog m_log;
};

TEST_F(ReleaseTest, StopsAtTheNextPackageOfALongRead) {
    CTestFront front;
    std::atomic<int> dispatched{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> proceed{false};
    CSlowDispatchApi* api = new CSlowDispatchApi(m_dir.FlowPath(), &m_log, &dispatched, &entered, &proceed);
    std::string location = front.Location();
    api->RegisterFront(&location[0]);
    api->Init(0);
    ASSERT_TRUE(front.Accept());
    // Two thousand notifications on a series no subscriber counts, in one write: at 5 ms each, a loop that
    // handled them all before looking at the stop would hold Release for ten seconds.
    std::string burst;
    for (uint32_t i = 1; i <= 2000; i++) {
        burst += LinkBytes(QrvcBytes(Header(9, TID_RtnTrade, i), ""));
    }
    ASSERT_TRUE(front.Send(burst));
    ASSERT_TRUE(AwaitFlag(entered));

    EXPECT_TRUE(ReleaseWithinBound(api, &proceed));
    EXPECT_EQ(dispatched.load(), 1) << "a package was delivered after the stop was asked";
}

// A front that accepts the connection and then sends the start of a TLS record one byte at a time, so
// that every wait of the handshake sees a byte and none times out.
TEST_F(ReleaseTest, GivesUpATlsHandshakeWithADribblingFront) {
    dravo_vbn::test::CLoopbackPort listener(true);
    CProbeUserApi* api = new CProbeUserApi(m_dir.FlowPath(), "MduserApi", &m_log);
    std::string location = "ssl://127.0.0.1:" + std::to_string(listener.Port());
    api->RegisterFront(&location[0]);
    api->Init(0);
    const int peer = listener.Accept(mavo_test::kWaitMs);
    ASSERT_GE(peer, 0);
    std::atomic<bool> stopDribbling{false};
    std::thread dribbler([&] {
        // A handshake record header announcing 16 KB, then its body, which never completes in time.
        const std::string record = std::string("\x16\x03\x03\x40\x00", 5) + std::string(16384, '\x02');
        for (size_t i = 0; i < record.size() && !stopDribbling.load(); i++) {
            if (!dravo_vbn::test::WriteAll(peer, record.substr(i, 1))) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // Well into the handshake.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(ReleaseWithinBound(api, nullptr));
    stopDribbling = true;
    dribbler.join();
    close(peer);
}

}  // namespace
