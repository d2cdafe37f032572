// The multicast market-data mode on a running API: registrations from the application's thread and from
// callbacks reach the session only on the reactor thread, and Release ends it all.
#include "nopraapi/mavouserapi/multicast/MulticastModeFixture.h"

namespace multicast_test {
namespace {

class MulticastReactorTest : public CMulticastModeTestBase {
protected:
    void TearDown() override {
        CMulticastModeTestBase::TearDown();
        if (m_spi != nullptr) {
            EXPECT_EQ(0, m_spi->ForeignCalls());
        }
    }
};

// A sender built on the framework reaches the running API at every place, over IPv6 groups too.
INSTANTIATE_TEST_SUITE_P(Places, MulticastReactorTest, testing::ValuesIn(dravo_vbn::test::kMultiPlaces),
                         dravo_vbn::test::MultiPlaceName);

TEST_P(MulticastReactorTest, RegistrationAfterInitIsMadeOnTheReactorThread) {
    m_api->Init(0);
    m_api->EnableMultiChannel(true);
    Register(m_location);
    EXPECT_EQ(1u, m_reactor->Sessions().size());
    CDepthSender sender(m_location);
    ASSERT_TRUE(sender.IsOpen());
    sender.SendFull(0x00010007, 1, {m_cu});
    EXPECT_TRUE(m_log.WaitFor("End 7 1"));

    // The old session is gone by the time the call returns.
    const std::string second = Location(1);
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
TEST_P(MulticastReactorTest, ReplacingFromACallbackOfTheSessionIsSafe) {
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
