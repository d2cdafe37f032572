// The bottom layer over a scripted channel: bounded reads and flushes, write interest, and
// how read and write failures end the session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/Session.h"
#include "channelprotocol/StackTestSupport.h"
#include "event/EventIds.h"
#include "event/SelectReactor.h"

using namespace dravo_vbn;
using stack_test::CFakeChannel;
using stack_test::CRecordingLayer;

namespace {

// Notes each reason before running the real Disconnect, so that a disconnect started from inside
// another one appears in the order in which the calls began.
class CProbeSession : public CSession {
public:
    CProbeSession(CReactor* reactor, CChannel* channel, int receiveSize)
        : CSession(reactor, channel, receiveSize) {}
    int Disconnect(int reason) override {
        reasons.push_back(reason);
        return CSession::Disconnect(reason);
    }
    std::vector<int> reasons;
};

// The reactor is not running: events sent by the stack are handled at once on this thread,
// and the posted disconnect event stays queued until the session is deleted here.
struct ChannelProtocolTest : ::testing::Test {
    // The members are built in the order of their declaration, not of this list: the reactor must
    // come first because the session and the upper layer take it, and the channel before the
    // session that is given it.
    explicit ChannelProtocolTest(bool datagram = false)
        : channel(new CFakeChannel(datagram)),
          session(new CProbeSession(&reactor, channel, 64)),
          protocol(session->GetChannelProtocol()),
          upper(&reactor) {
        upper.AttachLower(protocol, 0);
    }
    // The body runs before the members are destroyed, so the reactor and the upper layer still
    // exist while the session goes.
    ~ChannelProtocolTest() override { delete session; }

    int PushBytes(const std::string& bytes) {
        // The package dies when this returns, so whatever a later flush writes must have been kept
        // by the protocol itself.
        CPackage package;
        stack_test::FillPackage(&package, bytes);
        return protocol->Push(&package, &upper);
    }
    std::pair<int, int> Ids() {
        // An id of 0 stands for no interest in that direction.
        int readId = 0;
        int writeId = 0;
        session->GetIds(&readId, &writeId);
        return {readId, writeId};
    }

    CSelectReactor reactor;
    CFakeChannel* channel;  // owned by the session
    CProbeSession* session;
    CChannelProtocol* protocol;
    CRecordingLayer upper;
};

}  // namespace

// The fixture's receive buffer holds 64 bytes; one notice may take eight of them.
const int kNoticeBudget = CChannelProtocol::kReadBudgetBuffers * 64;

TEST_F(ChannelProtocolTest, ANoticeReadsUntilTheChannelWouldBlock) {
    // Ten reads of one byte each are more than eight reads but far below 8 * 64 = 512 bytes, which
    // shows that the budget counts bytes and not reads.
    for (char c = 'a'; c < 'a' + 10; c++) {
        channel->AddRead(std::string(1, c));
    }
    EXPECT_EQ(session->HandleInput(), 0);
    EXPECT_EQ(upper.received, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
    // The read that found nothing ended the notice.
    EXPECT_EQ(channel->readSizes.size(), 11u);
    EXPECT_TRUE(session->reasons.empty());
}

TEST_F(ChannelProtocolTest, ANoticeEndsAtItsByteBudgetWhileTheChannelStillDelivers) {
    // Eleven full buffers: the first notice takes eight and the second the remaining three.
    const int reads = kNoticeBudget / 64 + 3;
    for (int i = 0; i < reads; i++) {
        channel->AddRead(std::string(64, static_cast<char>('a' + i)));
    }
    EXPECT_EQ(session->HandleInput(), 0);
    EXPECT_EQ(upper.received.size(), static_cast<size_t>(kNoticeBudget / 64));
    EXPECT_EQ(session->HandleInput(), 0);
    EXPECT_EQ(upper.received.size(), static_cast<size_t>(reads));
    EXPECT_EQ(upper.received.back(), std::string(64, static_cast<char>('a' + reads - 1)));
    EXPECT_TRUE(session->reasons.empty());
}

TEST_F(ChannelProtocolTest, BufferedInputIsReadPastTheBudgetOfANotice) {
    channel->scriptedReadsAreBuffered = true;
    // Ten full buffers are two more than the budget, yet a single notice has to deliver them all.
    const int reads = kNoticeBudget / 64 + 2;
    for (int i = 0; i < reads; i++) {
        channel->AddRead(std::string(64, static_cast<char>('a' + i)));
    }
    // No second notice comes for bytes the channel already holds: all of them go up now.
    EXPECT_EQ(session->HandleInput(), 0);
    EXPECT_EQ(upper.received.size(), static_cast<size_t>(reads));
    EXPECT_TRUE(session->reasons.empty());
}

TEST_F(ChannelProtocolTest, ReadOfNothingEndsQuietly) {
    // A result of 0 means that nothing is there now. It ends the notice before "late" is read, and
    // it is not taken as a closed connection.
    channel->AddReadResult(0);
    channel->AddRead("late");
    EXPECT_EQ(session->HandleInput(), 0);
    EXPECT_TRUE(upper.received.empty());
    EXPECT_TRUE(session->reasons.empty());
    EXPECT_TRUE(channel->IsConnected());
}

TEST_F(ChannelProtocolTest, ReadFailureDisconnectsWithReadError) {
    channel->AddRead("x");
    channel->AddReadResult(-1);
    // The failure comes after a good read in the same notice, and its result still reaches the
    // caller.
    EXPECT_EQ(session->HandleInput(), -1);
    EXPECT_EQ(session->reasons, std::vector<int>{EVENT_CHANNEL_READ_ERROR});
    EXPECT_FALSE(channel->IsConnected());
    // A disconnected session asks for neither reading nor writing.
    EXPECT_EQ(Ids(), std::make_pair(0, 0));
}

TEST_F(ChannelProtocolTest, UnconsumedBytesAreKeptInFrontOfTheNextRead) {
    upper.result = 0;
    // An upper layer that takes nothing: the buffer holds the bytes and appends the next read.
    CRecordingLayer keeper(&reactor);
    // The fixture's upper layer has to leave id 0 first, so that the keeper is the one that
    // receives there.
    upper.DetachLower(protocol);
    keeper.AttachLower(protocol, 0);
    keeper.result = 1;  // positive: handled, but nothing consumed; ends this notice
    channel->AddRead("abc");
    channel->AddRead("de");
    EXPECT_EQ(session->HandleInput(), 1);
    EXPECT_EQ(session->HandleInput(), 1);
    EXPECT_EQ(keeper.received, (std::vector<std::string>{"abc", "abcde"}));
    // The second read is offered just the room behind the three kept bytes: 64 - 3 = 61.
    EXPECT_EQ(channel->readSizes, (std::vector<int>{64, 61}));
}

TEST_F(ChannelProtocolTest, RefusedPackageEndsTheSessionInsteadOfBlockingIt) {
    upper.result = -1;
    channel->AddRead("refused");
    channel->AddRead("behind");
    EXPECT_EQ(session->HandleInput(), -1);
    // The refusal ends the notice at once, so "behind" is not handed up, and the read error is the
    // reason given although the channel itself did not fail.
    EXPECT_EQ(upper.received, std::vector<std::string>{"refused"});
    EXPECT_EQ(session->reasons, std::vector<int>{EVENT_CHANNEL_READ_ERROR});
    EXPECT_FALSE(channel->IsConnected());
}

TEST_F(ChannelProtocolTest, WriteInterestOnlyWhileDataWaits) {
    EXPECT_EQ(Ids(), std::make_pair(CFakeChannel::kFakeSocket, 0));
    EXPECT_EQ(PushBytes("data"), 0);
    // Push just queues the bytes; the write waits for HandleOutput, and the waiting data is what
    // raises the write interest.
    EXPECT_TRUE(channel->written.empty());
    EXPECT_EQ(Ids(), std::make_pair(CFakeChannel::kFakeSocket, CFakeChannel::kFakeSocket));
    EXPECT_EQ(session->HandleOutput(), 0);
    EXPECT_EQ(channel->written, "data");
    EXPECT_EQ(Ids(), std::make_pair(CFakeChannel::kFakeSocket, 0));
}

TEST_F(ChannelProtocolTest, FlushWritesBoundedChunksInOrder) {
    std::string all;
    // Together 100000 bytes. One flush makes at most 8 writes of at most 8192 bytes, 65536 in all,
    // so a second flush is needed.
    for (int i = 0; i < 25; i++) {
        std::string piece(4000, static_cast<char>('A' + i));
        all += piece;
        ASSERT_EQ(PushBytes(piece), 0);
    }
    int calls = 0;
    // The limit on calls makes a flush that writes nothing fail the test instead of hanging it.
    while (channel->written.size() < all.size() && calls < 10) {
        const size_t before = channel->offered.size();
        EXPECT_EQ(protocol->Flush(), 0);
        EXPECT_LE(channel->offered.size() - before, 8u);
        calls++;
    }
    EXPECT_EQ(channel->written, all);
    EXPECT_GT(calls, 1);
    for (int length : channel->offered) {
        EXPECT_LE(length, 8192);
    }
}

TEST_F(ChannelProtocolTest, WriteThatWouldBlockKeepsTheRest) {
    PushBytes(std::string(1000, 'x'));
    channel->AddWriteLimit(300);
    EXPECT_EQ(protocol->Flush(), 0);
    EXPECT_EQ(channel->written.size(), 300u);
    // After a short write the flush stops without offering the remaining 700 bytes again.
    EXPECT_EQ(channel->offered.size(), 1u);
    // A write that takes nothing is no failure: the flush returns 0 and the bytes keep their place
    // for the next one.
    channel->AddWriteLimit(0);
    EXPECT_EQ(protocol->Flush(), 0);
    EXPECT_EQ(channel->written.size(), 300u);
    EXPECT_EQ(protocol->Flush(), 0);
    EXPECT_EQ(channel->written, std::string(1000, 'x'));
    EXPECT_TRUE(session->reasons.empty());
}

TEST_F(ChannelProtocolTest, WriteFailureDisconnectsWithWriteError) {
    PushBytes("doomed");
    channel->AddWriteLimit(-1);
    EXPECT_EQ(protocol->Flush(), -1);
    // The one reason listed also shows that the failed write disconnects once.
    EXPECT_EQ(session->reasons, std::vector<int>{EVENT_CHANNEL_WRITE_ERROR});
    EXPECT_FALSE(channel->IsConnected());
}

TEST_F(ChannelProtocolTest, OrderlyDisconnectReturnsAFailedFinalFlush) {
    PushBytes("last words");
    channel->AddWriteLimit(-1);
    EXPECT_LT(session->Disconnect(0), 0);
    // Disconnect(0) flushes first. The flush fails and calls Disconnect again from inside with the
    // write error, hence two reasons in this order but a single disconnect of the channel.
    EXPECT_EQ(session->reasons, (std::vector<int>{0, EVENT_CHANNEL_WRITE_ERROR}));
    EXPECT_EQ(channel->disconnects, 1);
}

TEST_F(ChannelProtocolTest, OrderlyDisconnectFlushesFirst) {
    PushBytes("bye");
    // Nobody calls HandleOutput here, so the queued bytes can reach the channel just through the
    // flush inside Disconnect.
    EXPECT_EQ(session->Disconnect(0), 0);
    EXPECT_EQ(channel->written, "bye");
    EXPECT_FALSE(channel->IsConnected());
}

TEST_F(ChannelProtocolTest, NoDelayWritesEveryPackageAtOnce) {
    session->EnableTcpSendNoDelay();
    EXPECT_EQ(PushBytes("now"), 0);
    EXPECT_EQ(channel->written, "now");
    channel->AddWriteLimit(-1);
    // With no delay the write happens inside Push, so its failure comes back to the sender at once
    // instead of from a later flush.
    EXPECT_EQ(PushBytes("fails"), -1);
    EXPECT_EQ(session->reasons, std::vector<int>{EVENT_CHANNEL_WRITE_ERROR});
}

namespace {

// Runs the same fixture over a channel that reports datagrams.
struct DatagramChannelProtocolTest : ChannelProtocolTest {
    DatagramChannelProtocolTest() : ChannelProtocolTest(true) {}
};

}  // namespace

TEST_F(DatagramChannelProtocolTest, DatagramsAreReadAndWrittenWhole) {
    CRecordingLayer keeper(&reactor);
    upper.DetachLower(protocol);
    keeper.AttachLower(protocol, 0);
    keeper.result = 1;  // leaves each datagram in the buffer; the next read replaces it
    channel->AddRead("one");
    channel->AddRead("two");
    session->HandleInput();
    session->HandleInput();
    // A byte stream would have given "onetwo" the second time, as unconsumed bytes stay in front
    // there; datagrams must not run together.
    EXPECT_EQ(keeper.received, (std::vector<std::string>{"one", "two"}));

    EXPECT_EQ(PushBytes("dgram"), 0);
    // The datagram is out without a flush.
    EXPECT_EQ(channel->written, "dgram");
    // The channel takes 2 of the 5 bytes. The rest cannot follow as part of the same datagram, so
    // a short write counts as a failure here, unlike on a stream.
    channel->AddWriteLimit(2);
    EXPECT_EQ(PushBytes("short"), -1);
}
