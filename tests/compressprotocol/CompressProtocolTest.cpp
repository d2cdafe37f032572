// The compression layer in a stack on XMP over a scripted channel: what reaches the layer above,
// how an undecodable body ends the session, and what goes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/StackTestSupport.h"
#include "compressprotocol/CompressProtocol.h"
#include "event/EventIds.h"
#include "event/SelectReactor.h"
#include "xmpprotocol/XMPProtocol.h"
#include "xmpprotocol/XMPSession.h"

using namespace dravo_vbn;
using stack_test::Bytes;
using stack_test::CFakeChannel;
using stack_test::CRecordingLayer;

namespace {

// kCompressId is the XMP package type under which the compression layer is attached. kUpperId is
// the type byte in the compression header, which picks the layer above it.
const int kCompressId = 2;
const int kUpperId = 1;

// One XMP package of type 2 carrying a compression header and body.
std::string Wire(int type, int method, const std::string& body) {
    // The length counts the two-byte compression header and the body, but not the four bytes in
    // front, and goes high byte first. Wire(1, 0, "plain") therefore starts 02 00 00 07 01 00.
    const int length = static_cast<int>(body.size()) + 2;
    return Bytes({kCompressId, 0, length >> 8, length & 0xFF, type, method}) + body;
}

std::string Repeat(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; i++) {
        s += piece;
    }
    return s;
}

// Notes each reason before the base class acts on it, so a test can tell both why and how often
// the session was told to disconnect.
class CProbeXMPSession : public CXMPSession {
public:
    CProbeXMPSession(CReactor* reactor, CChannel* channel) : CXMPSession(reactor, channel) {}
    int Disconnect(int reason) override {
        reasons.push_back(reason);
        return CXMPSession::Disconnect(reason);
    }
    // As the QRVC session does, which is where this layer is used.
    int HandleEvent(int eventId, DWORD value, void* pointer) override {
        // Turns the error event into a disconnect with the event id as its reason, which is the
        // value the undecodable-body test expects.
        if (eventId == EVENT_QRVC_PACKAGE_ERROR) {
            return Disconnect(eventId);
        }
        return CXMPSession::HandleEvent(eventId, value, pointer);
    }
    std::vector<int> reasons;
};

// The reactor is not running: events are handled at once on this thread.
struct CompressProtocolTest : ::testing::Test {
    CompressProtocolTest()
        : channel(new CFakeChannel()),
          session(new CProbeXMPSession(&reactor, channel)),
          compress(&reactor),
          upper(&reactor) {
        // The stack is joined from the bottom up: XMP, compression, recording layer. The session
        // is set as well because an undecodable body has to end it.
        compress.AttachLower(session->GetXMPProtocol(), kCompressId);
        compress.SetSession(session);
        upper.AttachLower(&compress, kUpperId);
    }
    // Only the session is deleted, as the channel was handed to it. This body runs before the
    // members are destroyed, so the reactor and both upper layers still exist at that point.
    ~CompressProtocolTest() override { delete session; }

    // Everything happens inside this call, so the results can be checked right after it. One
    // string may hold several packages; the fake channel keeps what a read did not take for the
    // next one.
    int Receive(const std::string& bytes) {
        channel->AddRead(bytes);
        return session->HandleInput();
    }
    std::string SendFromAbove(const std::string& body) {
        CPackage package;
        // The reserve leaves room in front of the body for the headers of both lower layers.
        stack_test::FillPackage(&package, body, upper.GetHeaderReserve());
        EXPECT_EQ(upper.Send(&package, nullptr), 0);
        session->GetChannelProtocol()->Flush();
        std::string sent = channel->written;
        // Cleared so that the next call returns only its own bytes.
        channel->written.clear();
        return sent;
    }

    CSelectReactor reactor;
    CFakeChannel* channel;
    CProbeXMPSession* session;
    CCompressProtocol compress;
    CRecordingLayer upper;
};

}  // namespace

TEST_F(CompressProtocolTest, BodiesReachTheUpperLayerDecoded) {
    // Methods 0 and 5 pass the body on as it is. Under method 3, E0 E0 is a literal E0 and E5 is
    // five zeros. Under method 6, FF 00 is a run of no zeros, so an empty package is still
    // delivered, and FF FF FF 03 is a literal FF and three zeros.
    Receive(Wire(kUpperId, 0, "plain") + Wire(kUpperId, 5, "unknown method") +
            Wire(kUpperId, 3, Bytes({0xE0, 0xE0})) + Wire(kUpperId, 3, Bytes({0x41, 0xE5})) +
            Wire(kUpperId, 6, Bytes({0xFF, 0x00})) + Wire(kUpperId, 6, Bytes({0xFF, 0xFF, 0xFF, 0x03})));
    EXPECT_EQ(upper.received,
              (std::vector<std::string>{"plain", "unknown method", Bytes({0xE0}),
                                        Bytes({0x41, 0, 0, 0, 0, 0}), "", Bytes({0xFF, 0, 0, 0})}));
    EXPECT_TRUE(session->reasons.empty());
}

TEST_F(CompressProtocolTest, ShortOrUnclaimedPackagesAreDropped) {
    // A stated length of 1 cannot hold the two-byte compression header. Type 7 has no layer
    // attached. The "after" package shows that the stream stays in step and the session lives on.
    const std::string oneByte = Bytes({kCompressId, 0, 0, 1, kUpperId});
    Receive(oneByte + Wire(7, 0, "nobody") + Wire(7, 3, Bytes({0xE3})) + Wire(kUpperId, 0, "after"));
    EXPECT_EQ(upper.received, std::vector<std::string>{"after"});
    EXPECT_TRUE(session->reasons.empty());
}

TEST_F(CompressProtocolTest, UndecodableBodyEndsTheSessionAndReachesNobody) {
    // The last two bodies are small but expand far: 1000 bytes of EF stand for 15000 zeros, and 40
    // pairs of FF FE for 10160.
    const struct {
        const char* name;
        int method;
        std::string body;
    } cases[] = {
        {"E0 escape cut off", 3, Bytes({0x41, 0xE0})},
        {"FF escape cut off", 6, Bytes({0x41, 0xFF})},
        {"E0 output beyond the work area", 3, std::string(1000, '\xEF')},
        {"FF output beyond the work area", 6, Repeat(Bytes({0xFF, 0xFE}), 40)},
    };
    // Each case ends its session, so each gets a fresh stack. The session is declared before the
    // layers on it and so is destroyed after them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeChannel* badChannel = new CFakeChannel();
        CProbeXMPSession badSession(&reactor, badChannel);
        CCompressProtocol badCompress(&reactor);
        CRecordingLayer badUpper(&reactor);
        badCompress.AttachLower(badSession.GetXMPProtocol(), kCompressId);
        badCompress.SetSession(&badSession);
        badUpper.AttachLower(&badCompress, kUpperId);
        // All three packages come in one read, so "behind" is already on hand when the bad body
        // fails and still must not be delivered.
        badChannel->AddRead(Wire(kUpperId, 0, "before") + Wire(kUpperId, c.method, c.body) +
                            Wire(kUpperId, 0, "behind"));
        EXPECT_LT(badSession.HandleInput(), 0);
        EXPECT_EQ(badUpper.received, std::vector<std::string>{"before"});
        EXPECT_EQ(badSession.reasons, std::vector<int>{EVENT_QRVC_PACKAGE_ERROR});
        EXPECT_FALSE(badChannel->IsConnected());
    }
}

TEST_F(CompressProtocolTest, PackagesGoOutWithMethodNoneByDefault) {
    EXPECT_EQ(upper.GetHeaderReserve(), CXMPProtocol::kHeaderReserve + CCompressProtocol::kHeaderReserve);
    // A hundred zeros would shrink to seven bytes under method 3, so a plain body here shows that
    // nothing is encoded until a method is added.
    EXPECT_EQ(SendFromAbove(std::string(100, '\0')), Wire(kUpperId, 0, std::string(100, '\0')));
}

TEST_F(CompressProtocolTest, ConfiguredMethodIsUsedOnlyWhenShorter) {
    compress.AddCompressMethod(COMPRESS_METHOD_ZERO_E0, kUpperId);
    const std::string zeros = std::string(20, '\0') + "z";
    // Twenty zeros split into runs of 15 and 5. "abc" would stay at three bytes and E1 E2 would
    // grow to four, so both go out plain.
    EXPECT_EQ(SendFromAbove(zeros), Wire(kUpperId, 3, Bytes({0xEF, 0xE5, 'z'})));
    EXPECT_EQ(SendFromAbove("abc"), Wire(kUpperId, 0, "abc"));
    EXPECT_EQ(SendFromAbove(Bytes({0xE1, 0xE2})), Wire(kUpperId, 0, Bytes({0xE1, 0xE2})));
}

TEST_F(CompressProtocolTest, EncodedPackagesComeBackUnchanged) {
    for (uint8_t method : {COMPRESS_METHOD_ZERO_E0, COMPRESS_METHOD_ZERO_FF}) {
        CCompressProtocol sender(&reactor);
        CRecordingLayer source(&reactor);
        CFakeChannel* out = new CFakeChannel();
        CXMPSession sending(&reactor, out);
        sender.AttachLower(sending.GetXMPProtocol(), kCompressId);
        source.AttachLower(&sender, kUpperId);
        sender.AddCompressMethod(method, kUpperId);

        std::string body(4000, '\0');
        // Every 37th byte steps through the values E0 to FF, so both codecs meet their escape
        // bytes, with 36 zeros between them to compress.
        for (size_t i = 0; i < body.size(); i += 37) {
            body[i] = static_cast<char>(0xE0 + i % 32);
        }
        CPackage package;
        stack_test::FillPackage(&package, body, source.GetHeaderReserve());
        source.Send(&package, nullptr);
        sending.GetChannelProtocol()->Flush();
        // Index 5 is the method byte, after four XMP bytes and the type. Without this check, a
        // body sent plain would also come back unchanged.
        ASSERT_EQ(static_cast<uint8_t>(out->written[5]), method);
        ASSERT_LT(out->written.size(), body.size());

        upper.received.clear();
        Receive(out->written);
        EXPECT_EQ(upper.received, std::vector<std::string>{body});
    }
}
