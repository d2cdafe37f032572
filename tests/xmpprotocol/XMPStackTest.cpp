// The XMP package and protocol over a scripted channel: validation bounds, link control, the
// tag-7 bound, and the bytes XMP writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/StackTestSupport.h"
#include "event/EventIds.h"
#include "event/SelectReactor.h"
#include "xmpprotocol/XMPPackage.h"
#include "xmpprotocol/XMPProtocol.h"
#include "xmpprotocol/XMPSession.h"

using namespace dravo_vbn;
using stack_test::Bytes;
using stack_test::CFakeChannel;
using stack_test::CRecordingLayer;

namespace {

const std::string kKeepalive = Bytes({0x00, 0x02, 0x00, 0x00, 0x05, 0x00});

std::string Header(int type, int extLength, int contentLength) {
    return Bytes({type, extLength, contentLength >> 8, contentLength & 0xFF});
}

TEST(XMPPackageTest, ValidationBounds) {
    const struct {
        const char* name;
        std::string bytes;
        int expected;
        int headerLength;
    } cases[] = {
        {"short header", Bytes({1, 0, 0}), -1, 0},
        {"content 4096", Header(1, 0, 4096) + std::string(4096, 'c'), 4100, 4},
        {"content 4097", Header(1, 0, 4097) + std::string(4097, 'c'), -2, 0},
        {"content 4097 judged before it arrives", Header(1, 0, 4097), -2, 0},
        {"ext 0", Header(1, 0, 1) + "x", 5, 4},
        {"ext 1", Header(1, 1, 0) + "x", -3, 0},
        {"ext 2", Header(1, 2, 1) + Bytes({9, 0}) + "x", 7, 6},
        {"ext 127", Header(1, 127, 0) + std::string(127, '\0'), 131, 131},
        {"ext 128", Header(1, 128, 0) + std::string(128, '\0'), -3, 0},
        {"incomplete", Header(1, 2, 3) + Bytes({9, 0}) + "ab", -1, 0},
        {"cut to one package", Header(1, 0, 2) + "ab" + Header(1, 0, 1) + "z", 6, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CXMPPackage package;
        stack_test::FillPackage(&package, c.bytes);
        EXPECT_EQ(package.ValidPackage(), c.expected);
        if (c.expected > 0) {
            EXPECT_EQ(package.Length(), c.expected);
            EXPECT_EQ(package.GetHeaderLength(), c.headerLength);
        }
    }
}

class CProbeXMPSession : public CXMPSession {
public:
    CProbeXMPSession(CReactor* reactor, CChannel* channel) : CXMPSession(reactor, channel) {}
    int Disconnect(int reason) override {
        reasons.push_back(reason);
        return CXMPSession::Disconnect(reason);
    }
    std::vector<int> reasons;
};

// The reactor is not running, so its clock stands still and events are handled at once.
struct XMPStackTest : ::testing::Test {
    XMPStackTest()
        : channel(new CFakeChannel()), session(new CProbeXMPSession(&reactor, channel)), upper(&reactor) {
        upper.AttachLower(session->GetXMPProtocol(), 1);
    }
    ~XMPStackTest() override { delete session; }

    void Receive(const std::string& bytes) {
        channel->AddRead(bytes);
        session->HandleInput();
    }
    // What the session has written so far.
    std::string Sent() {
        session->GetChannelProtocol()->Flush();
        std::string sent = channel->written;
        channel->written.clear();
        return sent;
    }
    void Tick() { session->GetXMPProtocol()->OnTimer(CXMPProtocol::kHeartbeatTimerId); }

    CSelectReactor reactor;
    CFakeChannel* channel;
    CProbeXMPSession* session;
    CRecordingLayer upper;
};

}  // namespace

TEST_F(XMPStackTest, ContentGoesUpWithoutHeaderOrExtension) {
    Receive(Header(1, 3, 2) + Bytes({9, 1, 0x55}) + "hi" + Header(1, 0, 0));
    EXPECT_EQ(upper.received, (std::vector<std::string>{"hi", ""}));
    EXPECT_TRUE(session->reasons.empty());
}

TEST_F(XMPStackTest, LinkControlAndUnclaimedTypesReachNoUpperLayer) {
    Receive(kKeepalive + Header(2, 0, 1) + "x" + Header(0, 0, 1) + "y" + Header(1, 0, 1) + "z");
    EXPECT_EQ(upper.received, std::vector<std::string>{"z"});
    EXPECT_TRUE(session->reasons.empty());
}

TEST_F(XMPStackTest, BadPackagesEndTheSession) {
    const std::string cases[] = {Header(1, 0, 4097), Header(1, 1, 0), Header(1, 128, 0)};
    for (const std::string& bad : cases) {
        CFakeChannel* badChannel = new CFakeChannel();
        CProbeXMPSession badSession(&reactor, badChannel);
        CRecordingLayer badUpper(&reactor);
        badUpper.AttachLower(badSession.GetXMPProtocol(), 1);
        badChannel->AddRead(Header(1, 0, 1) + "a" + bad + Header(1, 0, 1) + "b");
        EXPECT_LT(badSession.HandleInput(), 0);
        EXPECT_EQ(badUpper.received, std::vector<std::string>{"a"});
        EXPECT_EQ(badSession.reasons, std::vector<int>{EVENT_XMP_PACKAGE_ERROR});
        EXPECT_FALSE(badChannel->IsConnected());
    }
}

TEST_F(XMPStackTest, PeerAskingForSilenceAtMostZeroSecondsGetsKeepalivesEveryTick) {
    Tick();
    EXPECT_EQ(Sent(), "");  // default interval of 60 s has not passed
    Receive(Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0, 0, 0, 0}));
    Tick();
    EXPECT_EQ(Sent(), kKeepalive);
    Tick();
    EXPECT_EQ(Sent(), kKeepalive);
    EXPECT_TRUE(upper.received.empty());
}

TEST_F(XMPStackTest, TagSevenIsReadOnlyFromInsideItsExtension) {
    // DataLength claims 4 bytes, but the header gives the extension room for none of them: the
    // four zero bytes after it are the next package, not an interval.
    Receive(Bytes({0x00, 0x02, 0x00, 0x00, 0x07, 0x04}) + Header(0, 0, 0));
    // Tag 7 with another data length is ignored too.
    Receive(Bytes({0x00, 0x04, 0x00, 0x00, 0x07, 0x02, 0, 0}));
    Tick();
    EXPECT_EQ(Sent(), "");
    EXPECT_TRUE(session->reasons.empty());
}

TEST_F(XMPStackTest, SetHeartbeatTimeoutAsksThePeerForAnInterval) {
    const std::string askForOne = Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0, 0, 0, 1});
    session->SetHeartbeatTimeout(1);  // raised to 4 s, so the peer is asked for (4 - 1) / 3
    EXPECT_EQ(Sent(), askForOne);
    session->SetHeartbeatTimeout(1);  // the stored timeout is 4, not 1: asked again
    EXPECT_EQ(Sent(), askForOne);
    session->SetHeartbeatTimeout(4);
    EXPECT_EQ(Sent(), "");
    session->SetHeartbeatTimeout(120);
    EXPECT_EQ(Sent(), Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0, 0, 0, 39}));
}

TEST_F(XMPStackTest, PackagesFromAboveGetAHeaderWithTheUpperId) {
    CPackage package;
    stack_test::FillPackage(&package, "abc", upper.GetHeaderReserve());
    EXPECT_EQ(upper.GetHeaderReserve(), CXMPProtocol::kHeaderReserve);
    EXPECT_EQ(upper.Send(&package, nullptr), 0);
    EXPECT_EQ(Sent(), Header(1, 0, 3) + "abc");

    std::string tooLong(4097, 'x');
    stack_test::FillPackage(&package, tooLong, upper.GetHeaderReserve());
    // More content than a peer accepts is not sent, and the sender learns it.
    EXPECT_LT(session->GetXMPProtocol()->Push(&package, &upper), 0);
    EXPECT_LT(upper.Send(&package, nullptr), 0);
    EXPECT_EQ(Sent(), "");
}

// A keepalive that cannot go out ends the session: on a datagram channel through the keepalive's own send
// error; on a stream written at once through the write error, which comes first, as before.
TEST(XMPKeepaliveTest, AKeepaliveThatCannotBeSentEndsTheSession) {
    const struct {
        const char* name;
        bool datagram;
        int firstReason;
    } cases[] = {
        {"datagram", true, EVENT_HEARTBEAT_SEND_ERROR},
        {"stream written at once", false, EVENT_CHANNEL_WRITE_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSelectReactor reactor;
        CFakeChannel* channel = new CFakeChannel(c.datagram);
        CProbeXMPSession session(&reactor, channel);
        if (!c.datagram) {
            session.EnableTcpSendNoDelay();
        }
        // The peer asks for a keepalive at every tick.
        channel->AddRead(Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0, 0, 0, 0}));
        session.HandleInput();
        channel->AddWriteLimit(-1);
        session.GetXMPProtocol()->OnTimer(CXMPProtocol::kHeartbeatTimerId);
        ASSERT_FALSE(session.reasons.empty());
        EXPECT_EQ(session.reasons.front(), c.firstReason);
        EXPECT_FALSE(channel->IsConnected());
    }
}
