// The whole receive path of the user API, from the bytes a front sends to the callbacks: plain market data
// takes a shorter way up than everything else, and the same bytes, read whole or a few at a time, give
// the same callbacks with the same records, the same counts, the same end and the same reports and
// response-log lines both ways.
#include <cstdio>

#include "event/EventIds.h"
#include "nopraapi/mavouserapi/dispatch/DispatchFixture.h"
#include "qrvprotocol/EncodedBytes.h"
#include "qrvprotocol/MemoryChannel.h"
#include "qrvprotocol/ReportCapture.h"
#include "qrvprotocol/SessionFixture.h"
#include "xmpprotocol/XMPProtocol.h"

namespace dispatch_test {
namespace {

using dravo_vbn::test::EncodedLinkBytes;
using dravo_vbn::test::KorlanBytes;
using dravo_vbn::test::LinkBytes;
using dravo_vbn::test::QrvcBytes;
using dravo_vbn::test::TWireHeader;

// Besides being the topic the API subscribes to, this is the sequence series of numbered market
// data and the request id that Qrvc gives to packages on series 0.
const WORD kTopic = 9;
// Order packages are sent on this series, and ReceiveStream reads the received count of its
// subscriber as queryCount.
const WORD kQuerySeries = 4;

// The request id follows from the series: 0 and kTopic give 9, other series give 3, so the
// packages of Order carry request id 3.
std::string Qrvc(uint16_t series, uint32_t tid, uint32_t sequenceNo, const std::string& content,
                 char type = 0) {
    TWireHeader h;
    h.series = series;
    h.tid = tid;
    h.sequenceNo = sequenceNo;
    h.requestId = series == 0 || series == kTopic ? kTopic : 3;
    h.type = type;
    return QrvcBytes(h, content);
}

std::string Depth(int seed) {
    return FieldOf(CQRVMavoDepthMarketDataFieldDescribe,
                   FilledRecord(CQRVMavoDepthMarketDataFieldDescribe, seed));
}

// Full records and deltas of the same instruments (a filled record's instrument follows from its seed).
std::string Full(uint16_t series, uint32_t sequenceNo, int seed, int records = 1) {
    // The records take consecutive seeds, so Full(0, 0, 2, 7) holds the records of seeds 2 to 8 in
    // one package.
    std::string content;
    for (int i = 0; i < records; i++) {
        content += Depth(seed + i);
    }
    return Qrvc(series, TID_RtnDepthMarketData, sequenceNo, content);
}

std::string Delta(uint16_t series, uint32_t sequenceNo, int seed) {
    return Qrvc(series, TID_RtnDepthMarketDataDelta, sequenceNo, Depth(seed));
}

// The sequence number also goes into the order id, so a lost or repeated order shows in the
// callback's record. The information field stands behind the record here.
std::string Order(uint32_t sequenceNo) {
    CQRVMavoOrderField order;
    snprintf(order.OrderSysID, sizeof order.OrderSysID, "order-%u", sequenceNo);
    return Qrvc(kQuerySeries, TID_RspQryOrder, sequenceNo,
                FieldOf(CQRVMavoOrderFieldDescribe, order) + InfoField(0, ""));
}

// Writes a callback as one string, so that comparing strings compares its arguments and the bytes
// of its record at once.
std::string Text(const TCall& call) {
    std::string text = call.name + " " + std::to_string(call.topic) + " " + std::to_string(call.sequenceNo) +
                       " " + std::to_string(call.requestID) + (call.isLast ? " last" : "") +
                       (call.hasInfo ? " info " + std::to_string(call.errorID) + call.errorMsg : "");
    if (call.hasRecord) {
        text += " record ";
        // The bytes are taken as unsigned because a negative char would widen to an int such as
        // ffffff80, of which the three-byte buffer would keep only "ff".
        for (unsigned char c : call.record) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", c);
            text += hex;
        }
    }
    return text;
}

// What one stream did to a user API object.
struct TReceived {
    // The callbacks in the order they came, as Text writes them.
    std::vector<std::string> calls;
    int topicCount = 0;
    int queryCount = 0;
    bool connected = false;
    // Filled only when the stream made the channel disconnect; for a stream that leaves it
    // connected the list stays empty.
    std::vector<int> lost;
    std::vector<std::string> reports;
    std::vector<std::string> responseLog;

    // Compares all seven members. A member added to the struct has to be added here too, or a
    // difference in it goes unnoticed.
    bool operator==(const TReceived& o) const {
        return calls == o.calls && topicCount == o.topicCount && queryCount == o.queryCount &&
               connected == o.connected && lost == o.lost && reports == o.reports &&
               responseLog == o.responseLog;
    }
};

// The report lines from the index on, with the session's id in place of its number.
std::vector<std::string> ReportsFrom(dravo_vbn::test::CReportCapture* reports, size_t from, DWORD sessionID) {
    // Two runs have sessions of their own whose ids may differ, so the id is replaced before the
    // lines are compared. Eight hex digits and the NUL fit the buffer.
    char id[16];
    snprintf(id, sizeof id, "%08x", sessionID);
    std::vector<std::string> lines = reports->Lines("");
    // The index is held to the number of lines, so that a start past the end gives an empty list
    // and not an invalid range.
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(from, lines.size())));
    for (std::string& line : lines) {
        // The loop ends because the replacement holds no run of eight hex digits: a pass removes
        // one occurrence and cannot make a new one.
        for (size_t at; (at = line.find(id)) != std::string::npos;) {
            line.replace(at, 8, "<session>");
        }
    }
    return lines;
}

// Runs one stream through an API object, session, report capture and directory of its own, so that
// two runs share no state and their results can be compared directly. onePass chooses the way up,
// and readChunk limits how much the channel gives per read.
TReceived ReceiveStream(const std::string& stream, bool onePass, size_t readChunk) {
    dravo_vbn::test::CReportCapture reports;
    mavo_test::CScratchDir dir;
    CAllSlotsSpi spi;
    CApiUnderTest* api = new CApiUnderTest(dir.FlowPath());
    api->RegisterSpi(&spi);
    api->SubscribeMarketDataTopic(kTopic, RESUME_RESUME);
    const std::string logPath = dir.FlowPath() + "response.log";
    EXPECT_EQ(api->OpenResponseLog(logPath.c_str()), 0);
    dravo_vbn::test::CMemoryChannel* channel = new dravo_vbn::test::CMemoryChannel();
    channel->SetReadChunk(readChunk);
    dravo_vbn::CQRVCSession* session = static_cast<dravo_vbn::CQRVCSession*>(api->CreateSession(channel, 0));
    dravo_vbn::test::CRecordingCallback callback;
    session->SetSessionCallback(&callback);
    // Without a plain upper the shorter way for market data is off, and the whole stream goes up
    // through the layers. This has to happen before the first byte is fed.
    if (!onePass) {
        session->GetXMPProtocol()->SetPlainUpper(nullptr, 0);
    }
    const DWORD sessionID = session->GetSessionID();
    // Counted after the session is set up, so that only the reports caused by the stream itself
    // are compared.
    const size_t reportsBefore = reports.Lines("").size();
    channel->Feed(stream);
    // Input is handled until the bytes are used up or the channel is disconnected. After a
    // disconnect, bytes can be left over that no call will read, so the input alone would not end
    // the loop.
    while (channel->InputLeft() && channel->IsConnected()) {
        session->HandleInput();
    }

    TReceived received;
    for (const TCall& call : spi.calls) {
        received.calls.push_back(Text(call));
    }
    // The counts and the channel's state are read before the session is deleted or handed to the
    // reactor, while the objects are still there to ask.
    received.topicCount = api->GetSubscriber(kTopic)->GetReceivedCount();
    received.queryCount = api->GetSubscriber(kQuerySeries)->GetReceivedCount();
    received.connected = channel->IsConnected();
    received.reports = ReportsFrom(&reports, reportsBefore, sessionID);
    // A session still connected has no loss to wait for and is deleted here. A disconnected one is
    // registered with the reactor, and the wait then collects the loss its callback is given.
    if (received.connected) {
        delete session;
    } else {
        api->GetReactor()->RegisterIO(session);
        api->GetReactor()->Create();
        received.lost = callback.WaitForLoss();
    }
    api->Release();
    // The log is read after the release, and the times are cut off because two runs can fall in
    // different seconds.
    const std::string log = mavo_test::ReadFile(logPath);
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        received.responseLog.push_back(WithoutTime(log.substr(start, end - start)));
    }
    return received;
}

TEST(ReceivePath, OnePassAndLayeredAgreeUpToTheCallbacks) {
    // The records' descriptions are made here.
    mavo_test::InitOnce();
    // The length is given because the literal starts with a zero byte and would otherwise make an
    // empty string.
    const std::string keepalive("\x00\x02\x00\x00\x05\x00", 6);
    std::string withExtension = LinkBytes(Full(0, 0, 40));
    // Two bytes go in behind the first four, and byte 1 is set to 2 to agree with that length.
    withExtension.insert(4, std::string("\x05\x00", 2));
    withExtension[1] = 2;
    std::string otherUpper = LinkBytes(Full(0, 0, 41));
    otherUpper[4] = 5;
    const std::string badLinkHeader("\x02\x01\x00\x00", 4);
    // Version 11 with a header of 36 bytes, where the request packages of the sibling test have
    // version 10 and 32 bytes.
    TWireHeader newer;
    newer.version = 11;
    newer.headerLength = 36;
    newer.tid = TID_RtnDepthMarketData;
    newer.requestId = kTopic;
    // The header itself is ordinary; the case below passes 5 as the content length, which does not
    // match the one record behind it.
    TWireHeader badLength;
    badLength.tid = TID_RtnDepthMarketData;
    badLength.requestId = kTopic;
    std::string fieldPastTheEnd = Full(0, 0, 43);
    // Adds one to the last byte of the four-byte field header, so that the field claims one byte
    // more than the content has.
    fieldPastTheEnd[dravo_vbn::QRVC_HEADER_LENGTH + 3] =
        static_cast<char>(fieldPastTheEnd[dravo_vbn::QRVC_HEADER_LENGTH + 3] + 1);
    // Every stream below starts with these two messages, eight records of seeds 1 to 8, so that
    // even a stream that breaks off early has made callbacks and log lines.
    const std::string full = LinkBytes(Full(0, 0, 1)) + LinkBytes(Full(0, 0, 2, 7));
    // The deltas belong to seeds 1 and 3, whose full records have come before. Put behind an
    // unusual message, they show whether both ways treat the following traffic alike.
    const std::string deltas = LinkBytes(Delta(0, 5, 1)) + LinkBytes(Delta(0, 6, 3));
    // The gaps come from the sequence numbers: on the topic 3 follows 1, and on the query series
    // the first order has number 2. The duplicate is a second package numbered 2 on the topic.
    const struct {
        const char* name;
        std::string stream;
    } cases[] = {
        {"market data among other messages",
         full + keepalive + deltas + LinkBytes(Order(1)) + LinkBytes(Delta(0, 7, 2)) + LinkBytes(Order(2))},
        {"market data on the subscribed series, a duplicate skipped",
         full + LinkBytes(Delta(kTopic, 1, 1)) + LinkBytes(Full(kTopic, 2, 4)) +
             LinkBytes(Delta(kTopic, 2, 1)) + LinkBytes(Delta(kTopic, 3, 2))},
        {"gap on the subscribed series",
         full + LinkBytes(Delta(kTopic, 1, 1)) + LinkBytes(Delta(kTopic, 3, 1)) + deltas},
        {"gap on the query series", full + LinkBytes(Order(2)) + deltas},
        {"compressed among plain",
         full + EncodedLinkBytes(Delta(0, 5, 1)) + EncodedLinkBytes(Full(0, 0, 5)) + deltas},
        {"extension and other upper among plain", full + withExtension + otherUpper + deltas},
        {"old revision, newer revision and early type among plain",
         full +
             LinkBytes(KorlanBytes(dravo_vbn::CHAIN_LAST, 0, TID_RtnDepthMarketData, 0, kTopic, Depth(6))) +
             LinkBytes(QrvcBytes(newer, Depth(7))) +
             LinkBytes(Qrvc(0, TID_RtnDepthMarketData, 0, Depth(8), 'E')) + deltas},
        {"other messages on the market-data series",
         full + LinkBytes(Qrvc(0, TID_RspError, 0, InfoField(7, "refused"))) +
             LinkBytes(Qrvc(0, TID_RtnInstrumentStatus, 0, "")) + LinkBytes(Qrvc(0, 0x9999, 0, Depth(9))) +
             deltas},
        {"a damaged field among plain", full + LinkBytes(fieldPastTheEnd) + deltas},
        {"content length disagrees", full + LinkBytes(QrvcBytes(badLength, Depth(10), 5)) + deltas},
        {"malformed link header", full + badLinkHeader + deltas},
        {"incomplete at the end", full + deltas.substr(0, deltas.size() - 3)},
    };
    for (const auto& c : cases) {
        // The largest size lets a stream be read whole, while 7 and 1 cut headers and records
        // apart, so that messages have to be put together over several reads.
        for (size_t chunk : {size_t(1) << 20, size_t(7), size_t(1)}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(chunk));
            const TReceived layered = ReceiveStream(c.stream, false, chunk);
            const TReceived onePass = ReceiveStream(c.stream, true, chunk);
            EXPECT_TRUE(layered == onePass);
            // Two runs that both did nothing would also be equal, so the comparison counts only
            // together with these two checks.
            EXPECT_FALSE(layered.calls.empty()) << "the case delivers";
            EXPECT_FALSE(layered.responseLog.empty()) << "the case logs";
        }
    }
}

}  // namespace
}  // namespace dispatch_test
