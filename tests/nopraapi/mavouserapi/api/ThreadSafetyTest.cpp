// The user API driven from several application threads while its sessions connect and drop, and released
// while passes are still due: every shared state is posted to the reactor thread or guarded, so a race
// checker finds nothing and nothing is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nopraapi/mavouserapi/api/UserApiProbe.h"
#include "qrvprotocol/ReportCapture.h"
#include "support/LoopbackPeer.h"
#include "testfront/TestFront.h"

namespace {

using dravo_vbn::test::CLoopbackPort;
using mavo_test::CEventLog;
using mavo_test::CProbeUserApi;
using mavo_test::CRecordingSpi;
using mavo_test::CScratchDir;

class ThreadSafetyTest : public testing::Test {
protected:
    void SetUp() override { mavo_test::InitOnce(); }

    static void RegisterFront(CProbeUserApi* api, const std::string& location) {
        std::string address = location;
        api->RegisterFront(&address[0]);
    }
    static void RegisterNameServer(CProbeUserApi* api, const std::string& location) {
        std::string address = location;
        std::string user = "user01";
        api->RegisterNameServer(&address[0], &user[0]);
    }

    // True once count losses of the connection were reported, whatever their reason.
    bool WaitForDrops(size_t count) {
        for (int waited = 0; waited < mavo_test::kWaitMs; waited += 2) {
            size_t drops = 0;
            for (const std::string& entry : m_log.Entries()) {
                drops += entry.compare(0, 18, "FrontDisconnected ") == 0;
            }
            if (drops >= count) {
                return true;
            }
            usleep(2000);
        }
        return false;
    }

    CScratchDir m_dir;
    CEventLog m_log;
    CRecordingSpi m_spi{&m_log};
};

TEST_F(ThreadSafetyTest, ApplicationThreadsWorkWhileSessionsConnectAndDrop) {
    kesto_testfront::CTestFront front;
    ASSERT_GT(front.Start(0), 0);
    CProbeUserApi* api = new CProbeUserApi(m_dir.FlowPath(), "MduserApi", &m_log);
    api->RegisterSpi(&m_spi);
    RegisterFront(api, front.GetLocation());
    api->Init(0);
    ASSERT_TRUE(m_log.WaitFor("FrontConnected"));

    const int kThreads = 8;
    const int kRounds = 100;
    std::atomic<bool> go{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            std::string instrument = "kt250" + std::to_string(1 + t % 4);
            char* ids[] = {&instrument[0]};
            for (int round = 0; round < kRounds; round++) {
                // 0, or -1 while no session is up: nothing else, and never a chain cut short.
                const int subscribed = api->SubscribeMarketData(ids, 1);
                const int unsubscribed = api->UnSubscribeMarketData(ids, 1);
                unexpected +=
                    (subscribed != 0 && subscribed != -1) + (unsubscribed != 0 && unsubscribed != -1);
                if (round % 25 == 0) {
                    RegisterFront(api, front.GetLocation());
                    api->SetHeartbeatTimeout(10);
                }
            }
        });
    }
    go = true;
    // Meanwhile the front drops every session; each time the API connects again.
    size_t drops = 0;
    for (size_t round = 1; round <= 4 && m_log.WaitForCount("FrontConnected", round); round++) {
        // The front may not have taken the connection in yet.
        for (int waited = 0; waited < mavo_test::kWaitMs && front.DisconnectAll() == 0; waited += 2) {
            usleep(2000);
        }
        drops += WaitForDrops(round);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(drops, 4u);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_TRUE(m_log.WaitForCount("FrontConnected", 5));
    api->Release();
    front.Stop();
}

// Release from the application's thread at every stage of the passes: while the name server is being
// asked, while the fronts are, and while the reconnect that follows a failed pass is due.
TEST_F(ThreadSafetyTest, ReleaseWhileAReconnectAndANameServerPassArePending) {
    CLoopbackPort nameServer(false);
    CLoopbackPort front(false);
    const std::string nsFailed = "Connect to 127.0.0.1:" + std::to_string(nameServer.Port()) + " Error";
    const std::string frontFailed = "Connect to 127.0.0.1:" + std::to_string(front.Port()) + " Error";
    for (int round = 0; round < 9; round++) {
        dravo_vbn::test::CReportCapture reports;
        CProbeUserApi* api = new CProbeUserApi(m_dir.FlowPath(), "MduserApi", &m_log);
        RegisterNameServer(api, nameServer.Location());
        RegisterFront(api, front.Location());
        api->Init(0);
        // Registrations after Init join the lists the passes walk.
        RegisterNameServer(api, nameServer.Location());
        RegisterFront(api, front.Location());
        const int stage = round % 3;
        for (int waited = 0; waited < mavo_test::kWaitMs && stage > 0; waited += 2) {
            if ((stage == 1 && reports.Count(nsFailed) > 0) ||
                (stage == 2 && reports.Count(frontFailed) > 0)) {
                break;
            }
            usleep(2000);
        }
        if (stage == 1) {
            EXPECT_GT(reports.Count(nsFailed), 0) << round;
        } else if (stage == 2) {
            EXPECT_GT(reports.Count(frontFailed), 0) << round;
        }
        api->Release();
    }
    EXPECT_EQ(m_log.Count("FrontConnected"), 0u);
}

}  // namespace
