// The user API against a test front on loopback: connection and its callbacks, the request flows it
// publishes, the topics it counts into their files, heartbeat warnings, disconnection reasons and
// reconnection.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "nopraapi/mavouserapi/api/TestFront.h"
#include "nopraapi/mavouserapi/api/UserApiProbe.h"

namespace {

using dravo_vbn::test::QrvcBytes;
using mavo_test::AwaitFileContent;
using mavo_test::CEventLog;
using mavo_test::CProbeUserApi;
using mavo_test::CRecordingSpi;
using mavo_test::CScratchDir;
using mavo_test::CTestFront;
using mavo_test::Header;
using mavo_test::ReadFile;
using mavo_test::TFrame;
using mavo_test::TQrvc;

// Any notification: the probe's dispatcher only records what reaches it.
const uint32_t kTidRtnTrade = TID_RtnTrade;

class FrontSessionTest : public testing::Test {
protected:
    void SetUp() override { mavo_test::InitOnce(); }

    // Made before Init: the probe and its callback object.
    CProbeUserApi* Make(const char* apiName) {
        m_api = new CProbeUserApi(m_dir.FlowPath(), apiName, &m_log);
        m_api->RegisterSpi(&m_spi);
        std::string location = m_front.Location();
        m_api->RegisterFront(&location[0]);
        return m_api;
    }
    void TearDown() override {
        if (m_api != nullptr) {
            m_api->Release();
        }
    }

    // The request flows' packages as the peer sees them, by series.
    std::set<std::pair<uint16_t, uint32_t>> ReadPublished(size_t count) {
        std::set<std::pair<uint16_t, uint32_t>> seen;
        TQrvc package;
        while (seen.size() < count && m_front.ReadQrvc(&package)) {
            seen.insert({package.series, package.sequenceNo});
        }
        return seen;
    }

    std::string Dispatched(int tid, int topic, int sequenceNo) {
        return "Dispatch " + mavo_test::Hex(tid) + " topic " + std::to_string(topic) + " seq " +
               std::to_string(sequenceNo);
    }

    CScratchDir m_dir;
    CEventLog m_log;
    CRecordingSpi m_spi{&m_log};
    CTestFront m_front;
    CProbeUserApi* m_api = nullptr;
};

TEST_F(FrontSessionTest, ConnectsPublishesCountsAndReconnects) {
    CProbeUserApi* api = Make("MduserApi");
    api->SubscribePrivate();
    api->SubscribeMarketDataTopicOf(7);
    api->Init(0);
    ASSERT_TRUE(m_front.Accept());

    // First on the link: the heartbeat timeout of 10 s, asking the front to send every (10 - 1) / 3 s.
    TFrame frame;
    ASSERT_TRUE(m_front.ReadFrame(&frame));
    EXPECT_EQ(frame.type, 0);
    EXPECT_EQ(frame.extension, std::string("\x07\x04\x00\x00\x00\x03", 6));
    EXPECT_EQ(frame.content, "");
    ASSERT_TRUE(m_log.WaitFor("FrontConnected"));

    // The dialog flow goes out as series 1, the query flow as series 4, each numbered from 1.
    ASSERT_EQ(api->AppendToFlow(true, QrvcBytes(Header(0, 0x5003, 0), "")), 0);
    ASSERT_EQ(api->AppendToFlow(false, QrvcBytes(Header(0, 0x5041, 0), "")), 0);
    ASSERT_EQ(api->AppendToFlow(true, QrvcBytes(Header(0, 0x5003, 0), "")), 1);
    const std::set<std::pair<uint16_t, uint32_t>> published = {{1, 1}, {4, 1}, {1, 2}};
    EXPECT_EQ(ReadPublished(3), published);

    // The Private topic counts in sequence and keeps its count in its file.
    ASSERT_TRUE(m_front.SendQrvc(Header(2, kTidRtnTrade, 1)));
    ASSERT_TRUE(m_front.SendQrvc(Header(2, kTidRtnTrade, 2)));
    ASSERT_TRUE(m_log.WaitFor(Dispatched(kTidRtnTrade, 2, 2)));
    EXPECT_EQ(AwaitFileContent(m_dir.FlowPath() + "Private.con", "    0,         2\n"), "    0,         2\n");

    // A delta for the market-data topic 7 sets that topic's count to its sequence number.
    ASSERT_TRUE(m_front.SendQrvc(Header(0, TID_RtnDepthMarketDataDelta, 5, 7)));
    ASSERT_TRUE(m_log.WaitFor(Dispatched(TID_RtnDepthMarketDataDelta, 7, 5)));
    EXPECT_EQ(AwaitFileContent(m_dir.FlowPath() + "00000007.con", "    0,         5\n"),
              "    0,         5\n");

    // A delta naming the Private topic in its request id is dispatched but counted nowhere, so the next
    // Private package is still in sequence.
    ASSERT_TRUE(m_front.SendQrvc(Header(0, TID_RtnDepthMarketDataDelta, 9, 2)));
    ASSERT_TRUE(m_front.SendQrvc(Header(2, kTidRtnTrade, 3)));
    ASSERT_TRUE(m_log.WaitFor(Dispatched(kTidRtnTrade, 2, 3)));
    EXPECT_EQ(m_log.Count(Dispatched(TID_RtnDepthMarketDataDelta, 2, 9)), 1u);
    EXPECT_EQ(AwaitFileContent(m_dir.FlowPath() + "Private.con", "    0,         3\n"), "    0,         3\n");

    // Full market data goes to the topic in its request id without being counted.
    ASSERT_TRUE(m_front.SendQrvc(Header(0, TID_RtnDepthMarketData, 1, 7)));
    ASSERT_TRUE(m_log.WaitFor(Dispatched(TID_RtnDepthMarketData, 7, 1)));
    EXPECT_EQ(AwaitFileContent(m_dir.FlowPath() + "00000007.con", "    0,         5\n"),
              "    0,         5\n");

    // A closed peer is a read error; no flow is left for requests.
    m_front.Close();
    ASSERT_TRUE(m_log.WaitFor("FrontDisconnected 0x1001"));
    EXPECT_FALSE(api->HasRequestFlows());
    EXPECT_EQ(api->AppendToFlow(true, QrvcBytes(Header(0, 0x5003, 0), "")), -1);

    // The next pass connects again with fresh flows; the topic counts carry over.
    ASSERT_TRUE(m_front.Accept());
    ASSERT_TRUE(m_front.ReadFrame(&frame));
    ASSERT_TRUE(m_log.WaitForCount("FrontConnected", 2));
    ASSERT_EQ(api->AppendToFlow(true, QrvcBytes(Header(0, 0x5003, 0), "")), 0);
    const std::set<std::pair<uint16_t, uint32_t>> again = {{1, 1}};
    EXPECT_EQ(ReadPublished(1), again);
    ASSERT_TRUE(m_front.SendQrvc(Header(2, kTidRtnTrade, 4)));
    ASSERT_TRUE(m_log.WaitFor(Dispatched(kTidRtnTrade, 2, 4)));

    // Release ends the session without telling the application.
    api->Release();
    m_api = nullptr;
    EXPECT_EQ(m_log.Count("FrontDisconnected 0x1001"), 1u);
}

TEST_F(FrontSessionTest, SilentFrontWarnsThenTimesOut) {
    CProbeUserApi* api = Make("MduserApi");
    // The link layer raises a timeout of 1 to 4 s and warns after half the given time.
    api->SetHeartbeatTimeout(1);
    api->Init(0);
    ASSERT_TRUE(m_front.Accept());
    TFrame frame;
    ASSERT_TRUE(m_front.ReadFrame(&frame));
    EXPECT_EQ(frame.extension, std::string("\x07\x04\x00\x00\x00\x01", 6));
    ASSERT_TRUE(m_log.WaitFor("FrontConnected"));
    ASSERT_TRUE(m_log.WaitFor("HeartBeatWarning ", true));
    ASSERT_TRUE(m_log.WaitFor("FrontDisconnected 0x2001", false, 8000));
    ASSERT_TRUE(m_front.Accept());
    EXPECT_TRUE(m_log.WaitForCount("FrontConnected", 2));
}

TEST_F(FrontSessionTest, QueryKindsReportThroughTheQueryCallbacks) {
    CProbeUserApi* api = Make("QryApi");
    // 0 keeps the link layer's own timeout: nothing is asked of the front.
    api->SetHeartbeatTimeout(0);
    api->Init(0);
    ASSERT_TRUE(m_front.Accept());
    ASSERT_TRUE(m_log.WaitFor("QryFrontConnected"));
    ASSERT_EQ(api->AppendToFlow(true, QrvcBytes(Header(0, 0x5003, 0), "")), 0);
    TFrame frame;
    ASSERT_TRUE(m_front.ReadFrame(&frame));
    EXPECT_EQ(frame.type, 2) << "the first frame is the published package";

    // An XMP extension length of 1 is malformed.
    ASSERT_TRUE(m_front.Send(std::string("\x02\x01\x00\x00", 4)));
    ASSERT_TRUE(m_log.WaitFor("QryFrontDisconnected 0x2003"));
    EXPECT_EQ(m_log.Count("FrontConnected"), 0u);
}

TEST(FrontSessionDeathTest, ReleaseInsideACallbackIsADesignError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mavo_test::InitOnce();
    // Calls Release from the API's own thread.
    class CReleasingSpi : public CMavoQrvcUserSpi {
    public:
        CMavoQrvcUserApi* api = nullptr;
        void OnFrontConnected() override { api->Release(); }
    };
    EXPECT_EXIT(
        {
            mavo_test::StdoutToStderr();
            CScratchDir dir;
            CEventLog log;
            CTestFront front;
            CReleasingSpi spi;
            CProbeUserApi* api = new CProbeUserApi(dir.FlowPath(), "MduserApi", &log);
            spi.api = api;
            api->RegisterSpi(&spi);
            std::string location = front.Location();
            api->RegisterFront(&location[0]);
            api->Init(0);
            front.Accept();
            sleep(10);
        },
        testing::ExitedWithCode(1), "DesignError:Release must not be called from a callback");
}

TEST(FrontSessionLifeTest, MadeByTheFactoryAndReleasedWithoutInit) {
    mavo_test::InitOnce();
    CScratchDir dir;
    const std::string flowPath = dir.Path() + "/md/flow/";
    CMavoQrvcUserApi* api = CMavoQrvcUserApi::CreateQrvcUserApi(flowPath.c_str(), "MduserApi", false);
    EXPECT_TRUE(mavo_test::IsDirectory(dir.Path() + "/md/flow"));
    EXPECT_STREQ(api->GetTradingDay(), "");
    EXPECT_EQ(api->Join(), 1) << "no thread was started";
    // The certificate settings are the TLS factory's, and so is its refusal of files that do not exist.
    EXPECT_LT(api->RegisterCertificateFile("/nonexistent/cert.pem", "/nonexistent/key.pem",
                                           "/nonexistent/ca.pem", ""),
              0);
    api->Release();
}

}  // namespace
