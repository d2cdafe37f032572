/*
 * Multicast sessions are tested here over real sockets: a plain socket sends datagrams to a group,
 * the session reads them through its channel, and a recording receiver keeps what it is handed.
 * The fixture's tests mostly drive the session by hand through HandleInput, OnTimer and
 * HandleEvent, so results don't depend on when a timer fires. One test starts the reactor instead
 * and waits on the receiver. The others build sending sessions and check the bytes that go out, or
 * what the sender learns when a send fails. The factory and send cache have to be set up before a
 * session is made.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/SessionCallback.h"
#include "event/EventIds.h"
#include "event/SelectReactor.h"
#include "multinetwork/MultiNetworkFactory.h"
#include "multinetwork/MulticastClientApi.h"
#include "multinetwork/MulticastSessionExtend.h"
#include "multinetwork/MulticastTestSupport.h"
#include "network/NetworkFactory.h"
#include "qrvprotocol/ReportCapture.h"
#include "qrvprotocol/WireBytes.h"
#include "support/CapturedStdout.h"
#include "udpnetwork/UdpClient.h"

namespace dravo_vbn {
namespace {

using namespace test;

const uint32_t kDepthTid = 0x5071;

// Keeps only the disconnect reasons, in order of arrival, so a test can check both the value and
// that the loss was told once.
class CLossRecorder : public CSessionCallback {
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int reason) override { reasons.push_back(reason); }
    void OnSessionWarning(CSession*, int, int) override {}
    std::vector<int> reasons;
};

// Builds one whole datagram: a header followed by a single field with id 0x3001. Equal arguments
// give equal bytes, so tests call it again to form the expected value.
std::string DepthPackage(uint32_t requestId, const std::string& data) {
    TWireHeader header;
    header.tid = kDepthTid;
    header.requestId = requestId;
    return QrvcBytes(header, FieldBytes(0x3001, data));
}

// The receiving side as the user API makes it, fed by a plain socket that sends from the paired port.
// Unless a test runs the reactor, the session is driven from the test thread.
class MulticastSessionTest : public testing::Test {
protected:
    static void SetUpTestSuite() { InitMulticastSessions(); }

    void SetUp() override {
        // googletest runs TearDown even when SetUp skips or fails early, which is why the members
        // start as null and -1 and are checked there.
        SKIP_WITHOUT_PRIVATE_NETWORK();
        m_Port = FreePortPair();
        ASSERT_GT(m_Port, 0);
        m_Group = TestGroup(0);
        m_Location = "multi://127.0.0.1@" + m_Group + ":" + std::to_string(m_Port);
        testing::internal::CaptureStdout();
        // The 7 is the topic, which comes back through GetTopicID and with each package the
        // receiver is handed. Standard output is captured around the call to keep creation
        // messages out of the test log.
        m_Api = CreateMulticastClientApi(&m_Reactor, m_Location.c_str(), 7, 60000);
        dravo_vbn::test::CapturedStdout();
        ASSERT_NE(nullptr, m_Api);
        // The same object seen as a session, which gives the tests HandleInput, OnTimer and
        // HandleEvent. It is deleted once, through m_Api.
        m_Session = dynamic_cast<CMulticastSessionExtend*>(m_Api);
        ASSERT_NE(nullptr, m_Session);
        m_Api->RegisterCallback(&m_Receiver);
        m_Sender = BindRaw("0.0.0.0", m_Port + 1);
        ASSERT_GE(m_Sender, 0);
    }

    // The reactor thread has to be joined before the session is deleted, as it may still be
    // calling into it.
    void TearDown() override {
        if (m_Reactor.IsRunning()) {
            m_Reactor.Stop(0);
            m_Reactor.Join();
        }
        delete m_Api;
        if (m_Sender >= 0) {
            close(m_Sender);
        }
    }

    // Sends to the group on the session's port; the source port is m_Port + 1, where the socket
    // was bound.
    void Send(const std::string& datagram) { SendRaw(m_Sender, m_Group, m_Port, datagram); }

    // Reads until the receiver holds the given counts (what was sent before arrived first) or the wait
    // ends.
    void Pump(size_t packageCount, size_t heartbeatCount) {
        // A read may yield nothing for the receiver, such as a dropped datagram, so the loop goes
        // on until the counts are met. They are totals since SetUp, not since the last call. The
        // lists are read without the receiver's lock, so Pump must not be used while the reactor
        // runs.
        for (int round = 0; round < 100; ++round) {
            if (m_Receiver.packages.size() >= packageCount &&
                m_Receiver.heartbeats.size() >= heartbeatCount) {
                return;
            }
            if (!WaitReadable(m_Session->GetChannel()->GetId())) {
                return;
            }
            m_Session->HandleInput();
        }
    }

    int m_Port = 0;
    std::string m_Group;
    std::string m_Location;
    CSelectReactor m_Reactor;
    CRecordingReceiver m_Receiver;
    CMulticastClientApi* m_Api = nullptr;
    // An alias of m_Api, not a second object to delete.
    CMulticastSessionExtend* m_Session = nullptr;
    int m_Sender = -1;
};

TEST_F(MulticastSessionTest, PackagesReachTheReceiverWithTheSessionsTopic) {
    const std::string first = DepthPackage(0x00070007, "abcd");
    // 3000 bytes of data still fit the receive buffer and must arrive whole, while the 5000 in the
    // malformed cases do not fit.
    const std::string second = DepthPackage(3, std::string(3000, 'z'));
    Send(first);
    Send(second);
    Pump(2, 0);
    ASSERT_EQ(2u, m_Receiver.packages.size());
    EXPECT_EQ(first, m_Receiver.packages[0]);
    EXPECT_EQ(second, m_Receiver.packages[1]);
    // The source handed over is the API pointer itself, so one receiver can tell several clients
    // apart.
    EXPECT_EQ(m_Api, m_Receiver.sources[0]);
    EXPECT_EQ(7, m_Receiver.topics[0]);
    EXPECT_EQ(7, m_Session->GetTopicID());
    EXPECT_TRUE(m_Receiver.heartbeats.empty());
}

TEST_F(MulticastSessionTest, HeartbeatsGoOnlyToOnHeartbeatAndDisableGatesTheRest) {
    m_Session->Disable();
    Send(DepthPackage(1, "gated"));
    Send(HeartbeatBytes());
    // The heartbeat was sent second, so once it is recorded the gated package has been read as
    // well, and the empty list below means dropped rather than late.
    Pump(0, 1);
    EXPECT_EQ(std::vector<std::string>{HeartbeatBytes()}, m_Receiver.heartbeats);
    EXPECT_TRUE(m_Receiver.packages.empty());

    m_Session->Enable();
    Send(HeartbeatBytes());
    Send(DepthPackage(2, "open"));
    // This waits for the second heartbeat in total. The gated package is not delivered after
    // Enable: only the one sent later shows up.
    Pump(1, 2);
    EXPECT_EQ(2u, m_Receiver.heartbeats.size());
    EXPECT_EQ(std::vector<std::string>{DepthPackage(2, "open")}, m_Receiver.packages);
}

TEST_F(MulticastSessionTest, EveryCycleWithoutTrafficIsReported) {
    const int check = CMulticastSessionExtend::kCheckTimerId;
    m_Session->OnTimer(check);
    m_Session->OnTimer(check);
    EXPECT_EQ(2, m_Receiver.Timeouts());
    // Anything arriving, a heartbeat too and also while disabled, spares the next tick only.
    m_Session->Disable();
    Send(HeartbeatBytes());
    Pump(0, 1);
    // The heartbeat spares this tick, so the count stays at 2; the next tick finds no new traffic
    // and raises it to 3.
    m_Session->OnTimer(check);
    EXPECT_EQ(2, m_Receiver.Timeouts());
    m_Session->OnTimer(check);
    EXPECT_EQ(3, m_Receiver.Timeouts());
    // The receiving side never sends heartbeats.
    m_Session->OnTimer(CMulticastSessionExtend::kSendTimerId);
    EXPECT_EQ(3, m_Receiver.Timeouts());
}

TEST_F(MulticastSessionTest, MalformedDatagramsAreDroppedAndTheSessionGoesOn) {
    TWireHeader longHeader;
    longHeader.headerLength = 40;
    // Used for the last entry below, whose length argument is the receive buffer minus the header.
    // The part that fits would pass for a complete package, so the session has to notice that the
    // datagram was cut.
    TWireHeader depthHeader;
    depthHeader.tid = kDepthTid;
    // Claims a header of 200 bytes, but the datagram is cut to at most 40, so the header itself is
    // incomplete.
    TWireHeader newer;
    newer.version = 11;
    newer.headerLength = 200;
    // Lengths around the limits matter here: 31 bytes is one short of the 32-byte bare header. The
    // empty string goes out as a datagram without payload, which UDP allows, and a read of zero
    // bytes must not be taken for the end of the connection.
    const std::string bad[] = {
        std::string(1, '\x0a'),
        DepthPackage(1, "x").substr(0, 31),
        QrvcBytes(TWireHeader(), "", 5),
        QrvcBytes(TWireHeader(), "12345678", 0),
        QrvcBytes(TWireHeader(), "12", 65535),
        QrvcBytes(longHeader, ""),
        QrvcBytes(newer, "").substr(0, 40),
        std::string("\x03\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10),
        "",
        // Larger than the receive buffer, also where the front that fits looks like a whole package.
        DepthPackage(1, std::string(5000, 'y')),
        QrvcBytes(depthHeader, FieldBytes(0x3001, std::string(5000, 'c')),
                  CMulticastSession::kReceiveSize - QRVC_HEADER_LENGTH),
    };
    CReportCapture reports;
    for (const std::string& datagram : bad) {
        Send(datagram);
    }
    const std::string good = DepthPackage(9, "good");
    // Sent last, so its arrival shows that the bad datagrams before it were read, and being the
    // only package recorded shows that none of them got through.
    Send(good);
    Pump(1, 0);
    EXPECT_EQ(std::vector<std::string>{good}, m_Receiver.packages);
    EXPECT_TRUE(m_Session->GetChannel()->IsConnected());
    EXPECT_GT(reports.Count("MultiSession, malformed datagram dropped"), 0);

    // A second good package shows that reading continues normally after the first.
    Send(good);
    Pump(2, 0);
    EXPECT_EQ(2u, m_Receiver.packages.size());
}

TEST_F(MulticastSessionTest, LostChannelLeavesTheSessionToItsOwner) {
    CLossRecorder losses;
    m_Session->SetSessionCallback(&losses);
    m_Session->Disconnect(EVENT_CHANNEL_READ_ERROR);
    // The reactor is not running: hand the queued loss to the session as its loop would.
    m_Session->HandleEvent(EVENT_SESSION_DISCONNECT, EVENT_CHANNEL_READ_ERROR, m_Session);
    EXPECT_EQ(std::vector<int>{EVENT_CHANNEL_READ_ERROR}, losses.reasons);
    // Starting at -1 proves that GetIds wrote the zeros expected after the loss.
    int readId = -1;
    int writeId = -1;
    m_Session->GetIds(&readId, &writeId);
    EXPECT_EQ(0, readId);
    EXPECT_EQ(0, writeId);
    // Still there, the silence check goes on telling that nothing arrives.
    m_Session->OnTimer(CMulticastSessionExtend::kCheckTimerId);
    EXPECT_EQ(1, m_Receiver.Timeouts());
}

// A sending side on the client end of the same pair, on the same running reactor.
TEST_F(MulticastSessionTest, SendingSessionReachesTheReceiverThroughTheReactor) {
    CServiceName name(m_Location.c_str(), false);
    testing::internal::CaptureStdout();
    CChannel* channel = GetNetworkFactory()->Connect(&name);
    dravo_vbn::test::CapturedStdout();
    ASSERT_NE(nullptr, channel);
    // A short cycle so that a heartbeat follows soon; only its arrival is awaited.
    std::unique_ptr<CMulticastSessionExtend> sender(
        new CMulticastSessionExtend(&m_Reactor, channel, true, 0, 20));
    // Registration and the three sends happen before the reactor starts, so only the test thread
    // touches the sender until then.
    m_Reactor.RegisterIO(sender.get());

    CQRVCPackage package;
    package.ConstructAllocate(4000, 100);
    for (uint32_t i = 1; i <= 3; i++) {
        package.PreparePackage(kDepthTid, CHAIN_LAST);
        package.GetQRVCHeader()->SetRequestID(i);
        char* data = package.AllocField(0x3001, 4);
        // Stored big-endian, so the package with i = 2 carries the bytes 0, 0, 0, 2 that are
        // compared below.
        StoreU32BE(data, i);
        EXPECT_EQ(0, sender->SendPackage(&package));
    }
    m_Reactor.Create();
    // A failed wait must not leave the test here: the reactor still has to be stopped and joined
    // before the sender is destroyed, hence EXPECT and not ASSERT.
    EXPECT_TRUE(m_Receiver.WaitFor(3, 1));
    m_Reactor.Stop(0);
    m_Reactor.Join();
    ASSERT_EQ(3u, m_Receiver.packages.size());
    // The explicit length 4 is needed because a string built from the literal alone would end at
    // its first zero byte.
    EXPECT_EQ(DepthPackage(2, std::string("\0\0\0\2", 4)), m_Receiver.packages[1]);
    EXPECT_EQ(HeartbeatBytes(), m_Receiver.heartbeats[0]);
}

// A send the socket refuses is the sender's to know, not counted as sent: a datagram larger than one can
// be, on the pair's own channel, and one to an address this network has no route to.
TEST_F(MulticastSessionTest, FailedSendIsReportedToTheSender) {
    // The first size gives 32 + 4 + 65496 = 65532 bytes with header and field head, above the
    // 65507 that a UDP datagram over IPv4 can carry.
    const struct {
        const char* name;
        std::string location;
        int fieldSize;
    } cases[] = {
        {"larger than a datagram", m_Location, 65496},
        {"no route", "udp://192.0.2.1:" + std::to_string(m_Port), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CServiceName name(c.location.c_str(), false);
        testing::internal::CaptureStdout();
        CUdpClient udp;
        CChannel* channel =
            c.location == m_Location ? GetNetworkFactory()->Connect(&name) : udp.Connect(&name);
        dravo_vbn::test::CapturedStdout();
        ASSERT_NE(nullptr, channel);
        CMulticastSessionExtend sender(&m_Reactor, channel, true, 0, 0);
        CQRVCPackage package;
        package.ConstructAllocate(QRVC_HEADER_LENGTH + 4 + c.fieldSize + 1, 100);
        package.PreparePackage(kDepthTid, CHAIN_LAST);
        ASSERT_NE(nullptr, package.AllocField(0x3001, c.fieldSize));
        // Created after the session and package are ready, so the single report counted belongs to
        // this send.
        CReportCapture reports;
        EXPECT_EQ(-1, sender.SendPackage(&package));
        EXPECT_EQ(1, reports.Count("GET_LAST_SOCK_ERROR()="));
    }
}

TEST(MulticastHeartbeatTest, HeartbeatIsABareHeaderInOneDatagram) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    InitMulticastSessions();
    const int port = FreePortPair();
    ASSERT_GT(port, 0);
    const std::string location = "multi://127.0.0.1@" + TestGroup(1) + ":" + std::to_string(port);
    testing::internal::CaptureStdout();
    CServiceName name(location.c_str(), false);
    std::unique_ptr<CServerBase> server(GetNetworkFactory()->CreateServer(&name));
    // The receiving end is opened before anything is sent, since multicast is not kept for members
    // that join later.
    std::unique_ptr<CChannel> listener(server->Accept());
    CChannel* channel = GetNetworkFactory()->Connect(&name);
    dravo_vbn::test::CapturedStdout();
    ASSERT_NE(nullptr, channel);

    CSelectReactor reactor;
    CReportCapture reports;
    CMulticastSessionExtend sender(&reactor, channel, true, 0, 60000);
    EXPECT_EQ(1, reports.Count("MultiSession [server], enable heartbeat [true]. sessionid [0x"));
    EXPECT_EQ(1, reports.Count("], nCycleTime [60000]ms"));
    sender.OnTimer(CMulticastSessionExtend::kSendTimerId);
    sender.OnTimer(CMulticastSessionExtend::kCheckTimerId);
    sender.OnTimer(CMulticastSessionExtend::kSendTimerId);
    // Written out byte by byte instead of calling HeartbeatBytes, so a mistake in that helper
    // can't hide a change in the format. The lengths 12 and 20 keep the zero bytes and add up to
    // the bare 32-byte header.
    const std::string expected =
        std::string("\x0a\x00\x20\x4c\x00\x00\x00\x00\x10\x00\x00\x01", 12) + std::string(20, '\0');
    EXPECT_EQ(expected, Read(*listener));
    EXPECT_EQ(expected, Read(*listener));

    // Without a cycle no heartbeat is sent and no silence is reported.
    CRecordingReceiver receiver;
    CChannel* quietChannel = GetNetworkFactory()->Connect(&name);
    ASSERT_NE(nullptr, quietChannel);
    // A cycle of 0 turns the heartbeat off, as the report shows, so a check tick without any
    // traffic leaves the receiver's timeout count at 0.
    CMulticastSessionExtend quiet(&reactor, quietChannel, false, 0, 0);
    quiet.RegisterCallback(&receiver);
    EXPECT_EQ(1, reports.Count("MultiSession [client], enable heartbeat [false]."));
    quiet.OnTimer(CMulticastSessionExtend::kCheckTimerId);
    EXPECT_EQ(0, receiver.Timeouts());
}

}  // namespace
}  // namespace dravo_vbn
