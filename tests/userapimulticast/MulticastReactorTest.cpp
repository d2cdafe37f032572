// The multicast market-data mode on a running API: registrations from the application's thread and from
// callbacks reach the session only on the reactor thread, and Release ends it all.
#include <memory>

#include "userapimulticast/MulticastModeFixture.h"

namespace multicast_test {
namespace {

using mavo_test::CScratchDir;
using mavo_test::MakeDepth;

class MulticastReactorTest : public testing::Test {
protected:
    void SetUp() override {
        mavo_test::InitOnce();
        m_reactor = new CWatchingReactor();
        m_api = new CMulticastApi(m_dir.FlowPath(), m_reactor);
        m_spi.reset(new CMulticastSpi(&m_log, m_reactor));
        m_api->RegisterSpi(m_spi.get());
        m_location = MakeLocation(0);
    }
    void TearDown() override {
        m_api->Release();
        EXPECT_EQ(0, m_spi->ForeignCalls());
    }

    void Register(const std::string& location) {
        std::string address = location;
        m_api->RegisterMultiChannel(&address[0]);
    }

    CScratchDir m_dir;
    CEventLog m_log;
    CWatchingReactor* m_reactor = nullptr;  // deleted by Release
    CMulticastApi* m_api = nullptr;
    std::unique_ptr<CMulticastSpi> m_spi;
    std::string m_location;
    const TDepth m_cu = MakeDepth("cu2403", 71230, 300, "09:30:01");
    const TDepth m_al = MakeDepth("al2405", 19000, 90, "09:30:02");
};

TEST_F(MulticastReactorTest, RegistrationAfterInitIsMadeOnTheReactorThread) {
    m_api->Init(0);
    m_api->EnableMultiChannel(true);
    Register(m_location);
    EXPECT_EQ(1u, m_reactor->Sessions().size());
    CDepthSender sender(m_location);
    ASSERT_TRUE(sender.IsOpen());
    sender.SendFull(0x00010007, 1, {m_cu});
    EXPECT_TRUE(m_log.WaitFor("End 7 1"));

    // The old session is gone by the time the call returns.
    const std::string second = MakeLocation(1);
    Register(second);
    EXPECT_EQ(1u, m_reactor->Sessions().size());
    CDepthSender secondSender(second);
    ASSERT_TRUE(secondSender.IsOpen());
    secondSender.SendFull(9, 2, {m_al});
    EXPECT_TRUE(m_log.WaitFor("End 9 2"));
    EXPECT_EQ(0, m_reactor->ForeignCalls());
}

// Replacing the handler and the session from a callback of that very session: both stay until the
// package in hand is done, then go; the new session takes over the same location.
TEST_F(MulticastReactorTest, ReplacingFromACallbackOfTheSessionIsSafe) {
    m_api->EnableMultiChannel(true);
    Register(m_location);
    int depthCalls = 0;
    m_spi->onDepth = [&](const CQRVMavoDepthMarketDataField&) {
        if (++depthCalls == 1) {
            m_api->EnableMultiChannel(true);
            Register(m_location);
        }
    };
    m_api->Init(0);
    CDepthSender sender(m_location);
    ASSERT_TRUE(sender.IsOpen());
    sender.SendFull(7, 1, {m_cu, m_al});
    ASSERT_TRUE(m_log.WaitFor("End 7 1"));
    sender.SendFull(7, 2, {m_cu});
    ASSERT_TRUE(m_log.WaitFor("End 7 2"));
    EXPECT_EQ((std::vector<std::string>{"Start 7 1", "Depth cu2403", "Depth al2405", "End 7 1", "Start 7 2",
                                        "Depth cu2403", "End 7 2"}),
              m_log.Entries());
    EXPECT_EQ(1u, m_reactor->Sessions().size());
    EXPECT_EQ(0, m_reactor->ForeignCalls());
}

}  // namespace
}  // namespace multicast_test
