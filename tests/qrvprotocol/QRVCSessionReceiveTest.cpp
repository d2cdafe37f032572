#include <gtest/gtest.h>

#include "event/EventIds.h"
#include "qrvprotocol/EncodedBytes.h"
#include "qrvprotocol/ReportCapture.h"
#include "qrvprotocol/SessionFixture.h"
#include "xmpprotocol/XMPProtocol.h"

namespace dravo_vbn {
namespace {

using test::EncodedLinkBytes;
using test::LinkBytes;
using test::QrvcBytes;
using test::TWireHeader;

std::string Package(uint16_t series, uint32_t sequenceNo, uint32_t tid = 0x5071, char type = 0) {
    TWireHeader h;
    h.type = type;
    h.series = series;
    h.sequenceNo = sequenceNo;
    h.tid = tid;
    return QrvcBytes(h, test::FieldBytes(0x3001, "seq" + std::to_string(sequenceNo)));
}

// A session whose subscriber, having received `received` packages, takes series 3 and whose handler takes
// everything else.
struct CSubscribedSession {
    explicit CSubscribedSession(int received = 0) : subscriber(3, received) {
        f.session->RegisterSubscriber(&subscriber);
        f.session->SetRspHandler(&handler);
    }
    test::CSessionFixture f;
    test::CRecordingSubscriber subscriber;
    test::CRecordingHandler handler;
};

// Subscribed series arrive in order at their subscriber; duplicates are consumed and skipped; every
// other package reaches the response handler with its header.
TEST(QRVCSessionReceive, SubscribedSeriesInOrderOthersToTheHandler) {
    test::CReportCapture reports;
    CSubscribedSession s;
    const std::string response = Package(0, 0, 0x5002, QRVC_TYPE_RESPONSE);
    const std::string other = Package(7, 9, 0x5003, QRVC_TYPE_REQUEST);
    s.f.Receive(LinkBytes(Package(3, 1)) + LinkBytes(response) + LinkBytes(Package(3, 2)) +
                LinkBytes(Package(3, 2)) + LinkBytes(Package(3, 1)) + LinkBytes(other) +
                LinkBytes(Package(3, 3)));
    EXPECT_EQ(s.subscriber.sequenceNos, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(s.subscriber.packages[2], Package(3, 3));
    EXPECT_EQ(s.handler.packages, (std::vector<std::string>{response, other}));
    EXPECT_TRUE(s.f.channel->IsConnected());
    EXPECT_EQ(reports.Count("duplicate package skipped. SequenceSeries[3]"), 2);
}

// A gap ends the session at once with the QRVC package error; nothing after it is delivered.
TEST(QRVCSessionReceive, GapEndsTheSession) {
    CSubscribedSession s(5);
    s.f.Receive(LinkBytes(Package(3, 6)) + LinkBytes(Package(3, 8)) + LinkBytes(Package(3, 7)) +
                LinkBytes(Package(0, 0)));
    EXPECT_EQ(s.subscriber.sequenceNos, (std::vector<uint32_t>{6}));
    EXPECT_TRUE(s.handler.packages.empty());
    EXPECT_FALSE(s.f.channel->IsConnected());
    EXPECT_EQ(s.f.RunUntilLost(), (std::vector<int>{EVENT_QRVC_PACKAGE_ERROR}));
}

// A package whose QRVC header is bad ends the session; nothing of it reaches the handler.
TEST(QRVCSessionReceive, BadHeaderEndsTheSession) {
    TWireHeader v10;
    TWireHeader hl36;
    hl36.headerLength = 36;
    TWireHeader hl31;
    hl31.headerLength = 31;
    const struct {
        const char* name;
        std::string qrvc;
    } cases[] = {
        {"20 bytes", QrvcBytes(v10, "").substr(0, 20)},
        {"version 10 with header length 36", QrvcBytes(hl36, "abcd")},
        {"header length 31", QrvcBytes(hl31, "abcd")},
        {"content length disagrees", QrvcBytes(v10, "abcd", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CSessionFixture f;
        test::CRecordingHandler handler;
        f.session->SetRspHandler(&handler);
        f.Receive(LinkBytes(c.qrvc) + LinkBytes(Package(0, 0)));
        EXPECT_TRUE(handler.packages.empty());
        EXPECT_EQ(f.RunUntilLost(), (std::vector<int>{EVENT_QRVC_PACKAGE_ERROR}));
    }
}

TEST(QRVCSessionReceive, EveryTypeReachesTheHandlerAndWithoutOneIsReportedLost) {
    test::CReportCapture reports;
    const char types[] = {QRVC_TYPE_REQUEST, QRVC_TYPE_RESPONSE, QRVC_TYPE_EARLY, 0};
    test::CSessionFixture f;
    test::CRecordingHandler handler;
    std::string stream;
    for (char type : types) {
        stream += LinkBytes(Package(0, 0, 0x5000 + type, type));
    }
    f.session->SetRspHandler(&handler);
    f.Receive(stream);
    EXPECT_EQ(handler.packages.size(), 4u);

    test::CSessionFixture lost;
    lost.Receive(stream);
    for (char type : types) {
        char text[64];
        snprintf(text, sizeof text, "CQRVCSession, no handler, data lost. Tid [0x%08x]", 0x5000 + type);
        EXPECT_EQ(reports.Count(text), 1) << text;
    }
    EXPECT_TRUE(lost.channel->IsConnected());
}

// Plain packages take a shorter way up than encoded ones: both reach subscriber and handler alike, and a
// plain body for an upper layer the session does not have reaches nobody.
TEST(QRVCSessionReceive, PlainAndEncodedPackagesArriveAlike) {
    const std::string first = Package(3, 1);
    const std::string second = Package(3, 2);
    const std::string response = Package(0, 0, 0x5002, QRVC_TYPE_RESPONSE);
    std::string otherUpper = LinkBytes(Package(0, 0, 0x5004));
    otherUpper[4] = 5;
    const struct {
        const char* name;
        std::string stream;
    } cases[] = {
        {"plain", LinkBytes(first) + otherUpper + LinkBytes(response) + LinkBytes(second)},
        {"encoded", EncodedLinkBytes(first) + EncodedLinkBytes(response) + EncodedLinkBytes(second)},
        {"mixed", EncodedLinkBytes(first) + LinkBytes(response) + otherUpper + EncodedLinkBytes(second)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSubscribedSession s;
        s.f.Receive(c.stream);
        EXPECT_EQ(s.subscriber.packages, (std::vector<std::string>{first, second}));
        EXPECT_EQ(s.handler.packages, std::vector<std::string>{response});
        EXPECT_TRUE(s.f.channel->IsConnected());
    }
}

// What one stream did to a session: what reached the subscriber and the handler, and how it ended.
struct TReceived {
    std::vector<std::string> subscribed;
    std::vector<std::string> handled;
    bool connected = false;
    std::vector<int> lost;
    int gapReports = 0;

    bool operator==(const TReceived& o) const {
        return subscribed == o.subscribed && handled == o.handled && connected == o.connected &&
               lost == o.lost && gapReports == o.gapReports;
    }
};

TReceived ReceiveStream(const std::string& stream, bool onePass, size_t readChunk) {
    test::CReportCapture reports;
    CSubscribedSession s;
    if (!onePass) {
        s.f.session->GetXMPProtocol()->SetPlainUpper(nullptr, 0);
    }
    s.f.channel->SetReadChunk(readChunk);
    s.f.Receive(stream);
    TReceived received;
    received.subscribed = s.subscriber.packages;
    received.handled = s.handler.packages;
    received.connected = s.f.channel->IsConnected();
    if (!received.connected) {
        received.lost = s.f.RunUntilLost();
    }
    received.gapReports = reports.Count("sequence gap. SequenceSeries[3]");
    return received;
}

// The link layer frames plain packages in one pass and hands every other one to the layered way: the
// same bytes, read whole or a few bytes at a time, give the same deliveries, the same end and the same
// reports both ways.
TEST(QRVCSessionReceive, OnePassAndLayeredFramingAgree) {
    const std::string keepalive("\x00\x02\x00\x00\x05\x00", 6);
    const std::string timeout("\x00\x06\x00\x00\x07\x04\x00\x00\x00\x09", 10);
    std::string withExtension = LinkBytes(Package(0, 0, 0x5006));
    withExtension.insert(4, std::string("\x05\x00", 2));
    withExtension[1] = 2;
    const std::string badExtension("\x02\x01\x00\x00", 4);
    std::string tooLong = LinkBytes(Package(0, 0, 0x5007));
    tooLong[2] = 0x10;
    tooLong[3] = 0x01;
    std::string otherUpper = LinkBytes(Package(0, 0, 0x5004));
    otherUpper[4] = 5;
    const std::string response = LinkBytes(Package(0, 0, 0x5002, QRVC_TYPE_RESPONSE));
    const struct {
        const char* name;
        std::string stream;
    } cases[] = {
        {"plain with link control between",
         keepalive + LinkBytes(Package(3, 1)) + timeout + response + keepalive + LinkBytes(Package(3, 2))},
        {"extension on a plain type", LinkBytes(Package(3, 1)) + withExtension + LinkBytes(Package(3, 2))},
        {"encoded among plain", LinkBytes(Package(3, 1)) + EncodedLinkBytes(Package(3, 2)) + response},
        {"other upper among plain", otherUpper + LinkBytes(Package(3, 1)) + otherUpper},
        {"malformed link header after plain", LinkBytes(Package(3, 1)) + badExtension + response},
        {"content too long after plain", LinkBytes(Package(3, 1)) + tooLong + response},
        {"gap after plain", LinkBytes(Package(3, 1)) + LinkBytes(Package(3, 3)) + response},
        {"bad QRVC header after plain", LinkBytes(Package(3, 1)) + LinkBytes(Package(3, 2).substr(0, 20))},
        {"incomplete at the end", LinkBytes(Package(3, 1)) + response.substr(0, response.size() - 3)},
        {"old revision and early type among plain",
         LinkBytes(Package(3, 1)) +
             LinkBytes(test::KorlanBytes(CHAIN_LAST, 0, 0x5002, 0, 42, test::FieldBytes(0x3001, "abcd"))) +
             LinkBytes(Package(0, 0, 0x5008, QRVC_TYPE_EARLY)) + LinkBytes(Package(3, 2)) + response},
    };
    for (const auto& c : cases) {
        for (size_t chunk : {size_t(1) << 20, size_t(5), size_t(1)}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(chunk));
            const TReceived layered = ReceiveStream(c.stream, false, chunk);
            const TReceived onePass = ReceiveStream(c.stream, true, chunk);
            EXPECT_TRUE(layered == onePass);
            EXPECT_FALSE(layered.subscribed.empty() && layered.handled.empty()) << "the case delivers";
        }
    }
}

// A korlan package reaches the handler as version 10 and marks the session old: series published from
// then on go out in the korlan form.
TEST(QRVCSessionReceive, KorlanPackageMarksTheSessionOld) {
    test::CReportCapture reports;
    test::CSessionFixture f;
    test::CRecordingHandler handler;
    f.session->SetRspHandler(&handler);
    const std::string fields = test::FieldBytes(0x3001, "abcd");
    f.Receive(LinkBytes(test::KorlanBytes(CHAIN_LAST, 0, 0x5002, 0, 42, fields)));
    ASSERT_EQ(handler.packages.size(), 1u);
    const std::string& up = handler.packages[0];
    EXPECT_EQ(up[0], 10);
    EXPECT_EQ(up[1], QRVC_TYPE_EARLY);
    EXPECT_EQ(test::GetU32(up, 16), 42u);
    EXPECT_EQ(up.substr(32), fields);
    EXPECT_EQ(reports.Count("client using old korlan api"), 1);

    std::unique_ptr<CQueueCachedFlow> flow = test::RequestFlow(2, 0x5001);
    f.session->Publish(flow.get(), 1, 0);
    int readId = 0, writeId = 0;
    f.session->GetIds(&readId, &writeId);
    f.session->HandleOutput();
    const std::vector<std::string> sent = f.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].size(), 20u + 8u);
    EXPECT_EQ(sent[1][0], 1);                  // revision byte
    EXPECT_EQ(test::GetU16(sent[1], 2), 1);    // series
    EXPECT_EQ(test::GetU32(sent[1], 8), 2u);   // sequence number
    EXPECT_EQ(test::GetU16(sent[1], 12), 1);   // field count
    EXPECT_EQ(test::GetU32(sent[1], 16), 2u);  // request id
}

// A session kept for a new connection starts like a new one: the unconsumed bytes of the old channel are
// gone, the old revision is noticed afresh, and one ended by a bad package receives again.
TEST(QRVCSessionReceive, RestartedOnANewChannelItStartsAfresh) {
    test::CReportCapture reports;
    test::CSessionFixture f;
    test::CRecordingHandler handler;
    f.session->SetRspHandler(&handler);
    const std::string korlan =
        LinkBytes(test::KorlanBytes(CHAIN_LAST, 0, 0x5002, 0, 42, test::FieldBytes(0x3001, "abcd")));
    const std::string whole = LinkBytes(Package(0, 1));
    f.Receive(korlan + whole.substr(0, whole.size() / 2));
    EXPECT_TRUE(f.channel->IsConnected());
    f.channel = new test::CMemoryChannel();
    f.session->Restart(f.channel);
    f.Receive(whole + korlan);
    ASSERT_EQ(handler.packages.size(), 3u);
    EXPECT_EQ(handler.packages[1], Package(0, 1));
    EXPECT_EQ(reports.Count("client using old korlan api"), 2);

    TWireHeader bad;
    bad.headerLength = 31;
    f.Receive(LinkBytes(QrvcBytes(bad, "abcd")));
    EXPECT_FALSE(f.channel->IsConnected());
    f.reactor.DiscardEvents();
    f.channel = new test::CMemoryChannel();
    f.session->Restart(f.channel);
    f.Receive(whole);
    ASSERT_EQ(handler.packages.size(), 4u);
    EXPECT_EQ(handler.packages[3], Package(0, 1));
    EXPECT_TRUE(f.channel->IsConnected());
}

TEST(QRVCSessionReceive, HeartbeatWarningGoesToTheCallback) {
    test::CSessionFixture f;
    f.session->SendEvent(EVENT_HEARTBEAT_WARNING, 5, nullptr);
    ASSERT_EQ(f.callback.warnings.size(), 1u);
    EXPECT_EQ(f.callback.warnings[0], std::make_pair(EVENT_HEARTBEAT_WARNING, 5));
    EXPECT_TRUE(f.channel->IsConnected());
}

}  // namespace
}  // namespace dravo_vbn
