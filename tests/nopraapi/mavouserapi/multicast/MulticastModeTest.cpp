// The multicast market-data mode while the API's reactor does not run: the test's thread reads for the
// API's multicast session as the reactor would, so every step is in a known order.
#include "nopraapi/mavouserapi/multicast/MulticastModeFixture.h"

namespace multicast_test {
namespace {

using dravo_vbn::test::WaitReadable;
using mavo_test::CScratchDir;
using mavo_test::SameBytes;

typedef std::vector<std::string> TEntries;

class MulticastModeTest : public CMulticastModeTestBase {
protected:
    // The API's one multicast session; null when it has none or more than one.
    CMulticastSessionExtend* Session() {
        std::vector<CMulticastSessionExtend*> sessions = m_reactor->Sessions();
        return sessions.size() == 1 ? sessions[0] : nullptr;
    }
    // Reads as the reactor would until the log holds count entries or nothing more arrives.
    void Pump(size_t count) {
        CMulticastSessionExtend* session = Session();
        ASSERT_NE(nullptr, session);
        while (m_log.Entries().size() < count && WaitReadable(session->GetChannel()->GetId())) {
            session->HandleInput();
        }
    }
    // One read of whatever has arrived, after waiting for it.
    void PumpOnce() {
        CMulticastSessionExtend* session = Session();
        ASSERT_NE(nullptr, session);
        ASSERT_TRUE(WaitReadable(session->GetChannel()->GetId()));
        session->HandleInput();
    }
};

INSTANTIATE_TEST_SUITE_P(Places, MulticastModeTest, testing::ValuesIn(dravo_vbn::test::kMultiPlaces),
                         dravo_vbn::test::MultiPlaceName);

TEST_P(MulticastModeTest, FullRecordsAreStoredAndDeliveredUnderTheTopicOfTheRequestId) {
    m_api->EnableMultiChannel(true);
    Register(m_location);
    CDepthSender sender(m_location);
    ASSERT_TRUE(sender.IsOpen());
    // The high half of the request id is not part of the topic.
    sender.SendFull(0x00030007, 41, {m_cu, m_al});
    Pump(4);
    EXPECT_EQ((TEntries{"Start 7 41", "Depth cu2403", "Depth al2405", "End 7 41"}), m_log.Entries());
    std::vector<TDepth> records = m_spi->Records();
    ASSERT_EQ(2u, records.size());
    EXPECT_TRUE(SameBytes(m_cu, records[0]));
    EXPECT_TRUE(SameBytes(m_al, records[1]));
    const CTopicDepthMarketDataField* stored = m_api->Stored(7, "cu2403");
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(71230, stored->Depth.LastPrice);
    EXPECT_EQ(nullptr, m_api->Stored(3, "cu2403"));
    EXPECT_NE(nullptr, m_api->Stored(7, "al2405"));
}

// Deltas (which a lost datagram would apply to the wrong state), other notifications and heartbeats are
// read and dropped; what follows them is delivered.
TEST_P(MulticastModeTest, OnlyFullDepthPackagesAreDispatched) {
    m_api->EnableMultiChannel(true);
    Register(m_location);
    CDepthSender sender(m_location);
    ASSERT_TRUE(sender.IsOpen());
    sender.SendFull(7, 1, {m_cu});
    Pump(3);

    TDepth moved = m_cu;
    moved.LastPrice = 71300;
    sender.Send(TID_RtnDepthMarketDataDelta, 7, 2, {mavo_test::PackedDelta(moved, m_cu)});
    sender.Send(TID_RtnTrade, 7, 3, {});
    sender.SendHeartbeat();
    sender.SendFull(7, 4, {m_al});
    Pump(6);
    EXPECT_EQ((TEntries{"Start 7 1", "Depth cu2403", "End 7 1", "Start 7 4", "Depth al2405", "End 7 4"}),
              m_log.Entries());
    const CTopicDepthMarketDataField* stored = m_api->Stored(7, "cu2403");
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(71230, stored->Depth.LastPrice);
}

TEST_P(MulticastModeTest, MalformedDatagramsAreDroppedAndReceptionGoesOn) {
    m_api->EnableMultiChannel(true);
    Register(m_location);
    CDepthSender sender(m_location);
    ASSERT_TRUE(sender.IsOpen());
    using dravo_vbn::test::QrvcBytes;
    using dravo_vbn::test::TWireHeader;
    TWireHeader depth;
    depth.tid = TID_RtnDepthMarketData;
    depth.requestId = 7;
    const std::string bad[] = {
        std::string(1, '\x0a'),
        QrvcBytes(depth, "").substr(0, 31),
        // Content said to be longer than the datagram.
        QrvcBytes(depth, "", 5),
        QrvcBytes(depth, mavo_test::DepthField(mavo_test::PackDepth(m_cu)), 2000),
        std::string("\x03\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10),
    };
    for (const std::string& datagram : bad) {
        sender.SendBytes(datagram);
    }
    // A whole package whose one field runs past its content: the walk ends there, the brackets stay.
    depth.sequenceNo = 5;
    const std::string field = mavo_test::DepthField(mavo_test::PackDepth(m_cu));
    sender.SendBytes(QrvcBytes(depth, field.substr(0, 100)));
    sender.SendFull(7, 6, {m_al});
    Pump(5);
    EXPECT_EQ((TEntries{"Start 7 5", "End 7 5", "Start 7 6", "Depth al2405", "End 7 6"}), m_log.Entries());
    EXPECT_EQ(nullptr, m_api->Stored(7, "cu2403"));
    sender.SendFull(7, 7, {m_cu});
    Pump(8);
    EXPECT_EQ(8u, m_log.Entries().size());
}

TEST_P(MulticastModeTest, EverySilentCycleWarnsAndAnyArrivalSparesTheNext) {
    m_api->EnableMultiChannel(true);
    Register(m_location);
    CDepthSender sender(m_location);
    ASSERT_TRUE(sender.IsOpen());
    CMulticastSessionExtend* session = Session();
    ASSERT_NE(nullptr, session);
    const int check = CMulticastSessionExtend::kCheckTimerId;
    session->OnTimer(check);
    EXPECT_EQ(TEntries{"HeartBeatWarning 60000"}, m_log.Entries());
    sender.SendHeartbeat();
    PumpOnce();
    session->OnTimer(check);
    EXPECT_EQ(1u, m_log.Count("HeartBeatWarning 60000"));
    session->OnTimer(check);
    EXPECT_EQ(2u, m_log.Count("HeartBeatWarning 60000"));
    // Without a callback object a silent cycle reports nothing.
    m_api->RegisterSpi(nullptr);
    session->OnTimer(check);
    EXPECT_EQ(2u, m_log.Entries().size());
}

// Only the switch turned on by the last EnableMultiChannel lets RegisterMultiChannel make a session; with
// it off, the location is not even read.
TEST(MulticastSwitchTest, RegisterMakesASessionOnlyWithTheSwitchOn) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    mavo_test::InitOnce();
    struct TCase {
        std::vector<bool> enables;
        size_t sessions;
    };
    const TCase cases[] = {
        {{}, 0},
        {{false}, 0},
        {{true, false}, 0},
        {{false, true}, 1},
    };
    for (const TCase& c : cases) {
        CScratchDir dir;
        CWatchingReactor* reactor = new CWatchingReactor();
        CMulticastApi* api = new CMulticastApi(dir.FlowPath(), reactor);
        for (bool enable : c.enables) {
            api->EnableMultiChannel(enable);
        }
        std::string address =
            c.sessions == 0 ? "not a location" : MakeLocation(dravo_vbn::test::kMultiPlaces[0], 1);
        api->RegisterMultiChannel(&address[0]);
        EXPECT_EQ(c.sessions, reactor->Sessions().size()) << c.enables.size();
        api->Release();
    }
}

// A new location replaces the session, a new EnableMultiChannel the handler of the session there is; each
// replaced one is gone (never called again, not leaked). The switch rules later registrations only.
TEST_P(MulticastModeTest, ReplacedSessionsAndHandlersAreDeleted) {
    m_api->EnableMultiChannel(true);
    Register(m_location);
    const std::string second = Location(1);
    Register(second);
    ASSERT_NE(nullptr, Session());
    CDepthSender oldSender(m_location);
    CDepthSender sender(second);
    ASSERT_TRUE(oldSender.IsOpen());
    ASSERT_TRUE(sender.IsOpen());
    oldSender.SendFull(7, 1, {m_cu});
    sender.SendFull(8, 2, {m_al});
    Pump(3);
    EXPECT_EQ((TEntries{"Start 8 2", "Depth al2405", "End 8 2"}), m_log.Entries());

    m_api->EnableMultiChannel(true);
    sender.SendFull(8, 3, {m_al});
    Pump(6);
    m_api->EnableMultiChannel(false);
    sender.SendFull(8, 4, {m_al});
    Pump(9);
    EXPECT_EQ(9u, m_log.Entries().size());
    EXPECT_EQ("End 8 4", m_log.Entries().back());
    Register(m_location);
    EXPECT_EQ(1u, m_reactor->Sessions().size());
}

}  // namespace
}  // namespace multicast_test
