// What an application may do inside a callback: make requests, take its own lock while another of its
// threads holds it and calls the API, and call Join, which has no thread to wait for there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "nopraapi/mavouserapi/api/TestFront.h"
#include "nopraapi/mavouserapi/api/UserApiProbe.h"

namespace {

using mavo_test::AwaitFlag;
using mavo_test::CEventLog;
using mavo_test::CProbeUserApi;
using mavo_test::CScratchDir;
using mavo_test::CTestFront;

int Subscribe(CMavoQrvcUserApi* api) {
    std::string instrument = "kt2501";
    char* ids[] = {&instrument[0]};
    return api->SubscribeMarketData(ids, 1);
}

class CallbackTest : public testing::Test {
protected:
    void SetUp() override { mavo_test::InitOnce(); }

    CProbeUserApi* Make(CMavoQrvcUserSpi* spi) {
        m_api = new CProbeUserApi(m_dir.FlowPath(), "MduserApi", &m_log);
        m_api->RegisterSpi(spi);
        std::string location = m_front.Location();
        m_api->RegisterFront(&location[0]);
        return m_api;
    }
    // The callback object lives until the fixture goes, after TearDown's Release: the API reconnects and
    // calls back until then.
    template <class TSpi>
    TSpi* MakeSpi() {
        std::shared_ptr<TSpi> spi = std::make_shared<TSpi>();
        m_spiOwner = spi;
        return spi.get();
    }
    void TearDown() override {
        if (m_api != nullptr) {
            m_api->Release();
        }
    }

    CScratchDir m_dir;
    CEventLog m_log;
    CTestFront m_front;
    std::shared_ptr<void> m_spiOwner;
    CProbeUserApi* m_api = nullptr;
};

// The application's lock, taken in the disconnect callback while another application thread holds it
// and makes a request: both go on. The connection is gone by the time the callback runs, so a request
// there finds no connection.
TEST_F(CallbackTest, DisconnectCallbackRunsWithoutTheApiLock) {
    class CLockingSpi : public CMavoQrvcUserSpi {
    public:
        CMavoQrvcUserApi* api = nullptr;
        std::mutex applicationLock;
        std::atomic<bool> connected{false};
        std::atomic<bool> entered{false};
        std::atomic<bool> gotLock{false};
        std::atomic<int> requestInside{-100};

        void OnFrontConnected() override { connected = true; }
        void OnFrontDisconnected(int) override {
            if (entered.load()) {
                return;
            }
            requestInside = Subscribe(api);
            entered = true;
            // Bounded, so that a wait that would never end fails the test instead of hanging it.
            for (int waited = 0; waited < mavo_test::kWaitMs && !gotLock.load(); waited++) {
                if (applicationLock.try_lock()) {
                    gotLock = true;
                    applicationLock.unlock();
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        }
    };
    CLockingSpi& spi = *MakeSpi<CLockingSpi>();
    spi.api = Make(&spi);
    m_api->Init(0);
    ASSERT_TRUE(m_front.Accept());
    ASSERT_TRUE(AwaitFlag(spi.connected));

    std::atomic<bool> locked{false};
    std::atomic<int> requestOutside{-100};
    std::thread application([&] {
        std::lock_guard<std::mutex> guard(spi.applicationLock);
        locked = true;
        if (AwaitFlag(spi.entered)) {
            requestOutside = Subscribe(m_api);
        }
    });
    ASSERT_TRUE(AwaitFlag(locked));
    m_front.Close();
    application.join();
    EXPECT_TRUE(AwaitFlag(spi.gotLock)) << "the callback waited on its own lock for good";
    EXPECT_EQ(spi.requestInside.load(), -1) << "a request in the disconnect callback has no connection";
    EXPECT_EQ(requestOutside.load(), -1);
}

// Join on the API's own thread cannot wait for itself: it says so and leaves the thread to Release,
// which still waits for it before anything is freed.
TEST_F(CallbackTest, JoinInsideACallbackReturnsOne) {
    class CJoiningSpi : public CMavoQrvcUserSpi {
    public:
        CMavoQrvcUserApi* api = nullptr;
        std::atomic<int> joined{-1};
        std::atomic<bool> done{false};
        void OnFrontConnected() override {
            joined = api->Join();
            done = true;
        }
    };
    CJoiningSpi& spi = *MakeSpi<CJoiningSpi>();
    spi.api = Make(&spi);
    m_api->Init(0);
    ASSERT_TRUE(m_front.Accept());
    ASSERT_TRUE(AwaitFlag(spi.done));
    EXPECT_EQ(spi.joined.load(), 1);
}

}  // namespace
