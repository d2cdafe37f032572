/*
 * Prepares the bytes the sender replays. RecordHandshake runs the API against a test front through
 * a relay that keeps the front's bytes, and then fetches the front's records of the instruments.
 * From these MakeAlternation derives a second state per instrument, and MakeBlock moves back and
 * forth between the two; MakeLatencyStream repeats the first record with a running Volume. Both
 * encode through CStreamWriter, which notes where each package's sequence number lies, so that the
 * sender can renumber a block without encoding it again.
 */
#include "BenchStreams.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "BenchReceiver.h"
#include "BenchSupport.h"
#include "platform/ByteOrder.h"
#include "qrvfield/QrvMessages.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/QRVCSession.h"
#include "testfront/DepthRecord.h"
#include "testfront/TestFront.h"
#include "xmpprotocol/XMPPackage.h"

namespace kesto_bench {

namespace {

// Rounds of every instrument in one block of the bulk stream: even, so each instrument ends the block
// where it began (its deltas can be sent again), and rounds * instruments a multiple of seven.
const int kBlockRounds = 14;

// A relay between one client and the front that keeps every byte the front sent.
class CRecordingRelay {
public:
    // The thread starts in the constructor's body, when the listener and port are set and the
    // members declared after m_Thread exist.
    explicit CRecordingRelay(int frontPort) : m_nFrontPort(frontPort), m_nPort(0), m_bStop(false) {
        m_Listener = ListenLoopback(&m_nPort);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CRecordingRelay() {
        Finish();
        close(m_Listener);
    }
    std::string GetLocation() const { return "tcp://127.0.0.1:" + std::to_string(m_nPort); }
    // Ends the relay; every byte from the front it passed on.
    const std::string& Finish() {
        // The destructor calls this again, hence the joinable test. The reference returned is to a
        // member, so a caller must copy the bytes before the relay ends.
        m_bStop = true;
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
        return m_FrontBytes;
    }

private:
    void Run() {
        const int client = AcceptOne(m_Listener, m_bStop);
        const int front = client >= 0 ? ConnectLoopback(m_nFrontPort) : -1;
        std::vector<char> buffer(1 << 16);
        bool open = client >= 0 && front >= 0;
        while (open && !m_bStop) {
            pollfd ends[2] = {{client, POLLIN, 0}, {front, POLLIN, 0}};
            if (poll(ends, 2, 10) <= 0) {
                continue;
            }
            for (int i = 0; i < 2 && open; i++) {
                if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const ssize_t n = recv(ends[i].fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                // End 1 is the front. Its bytes are kept before they are passed on, so whatever
                // the client has received is in the recording.
                if (i == 1) {
                    m_FrontBytes.append(buffer.data(), static_cast<size_t>(n));
                }
                open = SendAll(i == 0 ? front : client, buffer.data(), static_cast<size_t>(n));
            }
        }
        if (client >= 0) {
            close(client);
        }
        if (front >= 0) {
            close(front);
        }
    }

    int m_nFrontPort;
    int m_Listener;
    int m_nPort;
    std::atomic<bool> m_bStop;
    std::thread m_Thread;
    // Touched by the relay's thread only, until Finish.
    std::string m_FrontBytes;
};

class CStreamWriter {
public:
    static constexpr int kPackageRoom = 4000;

    explicit CStreamWriter(int topic) : m_nTopic(topic) {
        m_Package.ConstructAllocate(kPackageRoom,
                                    dravo_vbn::QRVC_HEADER_LENGTH + static_cast<int>(kQRVCOffset));
    }

    // Builds the package from the inside out: fields and QRVC header, then a compression header,
    // then the XMP frame, whose finished bytes go to the end of the stream.
    void Append(DWORD tid, const CQRVMavoDepthMarketDataField* records, int count, DWORD sequenceNo,
                TStream* stream) {
        const dravo_vbn::CFieldDescribe& describe = CQRVMavoDepthMarketDataFieldDescribe;
        m_Package.PreparePackage(tid, dravo_vbn::CHAIN_LAST);
        dravo_vbn::TQRVCHeader* header = m_Package.GetQRVCHeader();
        // The low 16 bits of the topic: 70000 would go out as 4464.
        header->SetRequestID(static_cast<DWORD>(m_nTopic) & 0xFFFFu);
        // Series 0 is the one whose numbers LastNotificationSequence collects.
        header->SetSequenceSeries(0);
        header->SetSequenceNo(sequenceNo);
        for (int i = 0; i < count; i++) {
            char* data = m_Package.AllocField(describe.GetFieldID(),
                                              static_cast<uint16_t>(describe.GetStreamLength()));
            describe.StructToStream(reinterpret_cast<const char*>(&records[i]), data,
                                    m_Package.IsPlainCopy());
        }
        m_Package.MakePackage();
        dravo_vbn::CCompressPackage compressed;
        compressed.Wrap(&m_Package);
        // Marked as not compressed, so the sequence number stands unpacked at a fixed offset where
        // SendBulk can overwrite it.
        compressed.PushHeader(static_cast<uint8_t>(dravo_vbn::CQRVCSession::kQRVCActiveId),
                              dravo_vbn::COMPRESS_METHOD_NONE);
        dravo_vbn::CXMPPackage framed;
        framed.Wrap(&compressed);
        framed.PushHeader(static_cast<uint8_t>(dravo_vbn::CQRVCSession::kCompressActiveId));
        framed.MakePackage();
        stream->sequenceOffsets.push_back(stream->bytes.size() + kSequenceNoOffset);
        stream->bytes.append(framed.Address(), static_cast<size_t>(framed.Length()));
        stream->records += count;
    }

private:
    int m_nTopic;
    dravo_vbn::CQRVCPackage m_Package;
};

}  // namespace

// Walks the recording frame by frame and returns the highest number found in series 0, or 0 when
// there is none, so that the stream following it then starts at 1.
DWORD LastNotificationSequence(const std::string& bytes) {
    DWORD last = 0;
    size_t at = 0;
    while (at + dravo_vbn::XMP_HEADER_LENGTH <= bytes.size()) {
        const char* frame = bytes.data() + at;
        const size_t extension = static_cast<uint8_t>(frame[1]);
        const size_t content = dravo_vbn::LoadU16BE(frame + 2);
        const char* body = frame + dravo_vbn::XMP_HEADER_LENGTH + extension;
        // The length tests stand before the read of body[1], which could otherwise lie past the
        // recording's end. Frames that fail a test are passed over by their length.
        if (frame[0] == dravo_vbn::CQRVCSession::kCompressActiveId && extension == 0 &&
            content >= sizeof(dravo_vbn::TCompressHeader) + dravo_vbn::QRVC_HEADER_LENGTH &&
            at + kQRVCOffset + dravo_vbn::QRVC_HEADER_LENGTH <= bytes.size() &&
            body[1] == dravo_vbn::COMPRESS_METHOD_NONE) {
            dravo_vbn::TQRVCHeader header;
            memcpy(&header, body + sizeof(dravo_vbn::TCompressHeader), sizeof header);
            if (header.GetSequenceSeries() == 0) {
                last = std::max(last, header.GetSequenceNo());
            }
        }
        at += dravo_vbn::XMP_HEADER_LENGTH + extension + content;
    }
    return last;
}

// Works on copies in the order of handshake.states, so from[i] and to[i] are one instrument. A
// record with LastPrice 10, Volume 100 and UpdateMillisec 500 becomes 11, 103 and 0; the modulo
// keeps the milliseconds below 1000.
TAlternation MakeAlternation(const THandshake& handshake) {
    TAlternation alternation;
    alternation.from = handshake.states;
    for (CQRVMavoDepthMarketDataField record : handshake.states) {
        record.LastPrice += 1;
        record.Volume += 3;
        record.Turnover += 1000;
        record.BidPrice1 += 1;
        record.AskPrice1 += 1;
        record.BidVolume1 += 2;
        record.UpdateMillisec = (record.UpdateMillisec + 500) % 1000;
        kesto_testfront::MakeCanonicalDepth(&record);
        alternation.to.push_back(record);
    }
    return alternation;
}

TStream MakeBlock(const THandshake& handshake, const TAlternation& alternation, bool full, int perPackage) {
    CStreamWriter writer(handshake.topic);
    TStream block;
    std::vector<CQRVMavoDepthMarketDataField> package;
    const DWORD tid = full ? TID_RtnDepthMarketData : TID_RtnDepthMarketDataDelta;
    for (int round = 0; round < kBlockRounds; round++) {
        const bool forth = round % 2 == 0;
        for (size_t i = 0; i < alternation.from.size(); i++) {
            const CQRVMavoDepthMarketDataField& target = forth ? alternation.to[i] : alternation.from[i];
            CQRVMavoDepthMarketDataField record = target;
            if (!full) {
                // The base of a delta is the state the previous round left: from[i] in an even
                // round, to[i] in an odd one.
                kesto_testfront::MakeDepthDelta(forth ? alternation.from[i] : alternation.to[i], target,
                                                &record);
            }
            package.push_back(record);
            // A package may span two rounds. The record count has to be a multiple of perPackage,
            // since records left over at the end are not written: 14 rounds of 100 instruments
            // make 1400 records, or 200 packages of 7.
            if (static_cast<int>(package.size()) == perPackage) {
                // Number 0 is a placeholder; SendBulk writes the real one before each send.
                writer.Append(tid, package.data(), perPackage, 0, &block);
                package.clear();
            }
        }
    }
    return block;
}

TStream MakeLatencyStream(const THandshake& handshake, DWORD firstSequenceNo) {
    CStreamWriter writer(handshake.topic);
    TStream stream;
    CQRVMavoDepthMarketDataField record = handshake.states[0];
    for (int i = 0; i < kLatencyRecords; i++) {
        // The receiver files its times under this number, so it has to equal the record's place in
        // the stream, which is also the index of the sender's write times.
        record.Volume = i;
        writer.Append(TID_RtnDepthMarketData, &record, 1, firstSequenceNo + static_cast<DWORD>(i), &stream);
    }
    return stream;
}

bool RecordHandshake(const std::string& flowPath, THandshake* handshake) {
    kesto_testfront::TTestFrontOptions options;
    options.instruments.clear();
    for (int i = 0; i < kInstruments; i++) {
        char id[16];
        snprintf(id, sizeof id, "bm%04d", i);
        options.instruments.push_back(id);
    }
    kesto_testfront::CTestFront front(options);
    const int port = front.Start(0);
    handshake->instruments = options.instruments;
    handshake->topic = front.GetMarketDataTopic();
    {
        CRecordingRelay relay(port);
        {
            CBenchClient client(flowPath, handshake->instruments);
            client.Start(relay.GetLocation());
            // True means that login, subscriptions and at least as many records as instruments
            // have come through the relay, so the recording holds what a later client's WaitReady
            // needs.
            if (!client.Spi().WaitReady()) {
                return Fail("the API did not log in and subscribe through the relay");
            }
        }
        handshake->bytes = relay.Finish();
    }
    for (const std::string& id : handshake->instruments) {
        CQRVMavoDepthMarketDataField record;
        if (!front.GetInstrumentRecord(id, &record)) {
            return Fail("an instrument is missing from the front");
        }
        handshake->states.push_back(record);
    }
    return true;
}
}  // namespace kesto_bench
