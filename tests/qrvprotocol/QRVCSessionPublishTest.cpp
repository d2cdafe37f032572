/*
 * Publishes flows of requests through a session over an in-memory channel and checks which
 * packages are written, in what order and in how many writes. Entries wait in their flow after
 * Publish until GetIds or an orderly Disconnect sends them. Without a no-delay flag, HandleOutput
 * must then write out the send cache. The reactor stays idle until RunUntilLost, so each step
 * before it runs on the test thread.
 */
#include <gtest/gtest.h>

#include "event/EventIds.h"
#include "qrvprotocol/ReportCapture.h"
#include "qrvprotocol/SessionFixture.h"

namespace dravo_vbn {
namespace {

// One reactor cycle's worth of the session's work on the send side: ask for its ids (which publishes
// when the send cache is empty), then write the cache out.
void Cycle(test::CSessionFixture* f) {
    int readId = 0, writeId = 0;
    f->session->GetIds(&readId, &writeId);
    f->session->HandleOutput();
}

std::vector<uint32_t> SequenceNos(const std::vector<std::string>& packages, uint16_t series) {
    std::vector<uint32_t> numbers;
    for (const std::string& p : packages) {
        // These offsets belong to the 32-byte version-10 header: series at 6, sequence number at
        // 12. A korlan package keeps both elsewhere and can't be read this way.
        if (test::GetU16(p, 6) == series) {
            numbers.push_back(test::GetU32(p, 12));
        }
    }
    return numbers;
}

TEST(QRVCSessionPublish, HundredEntriesGoOutInPassesOfForty) {
    test::CSessionFixture f;
    std::unique_ptr<CQueueCachedFlow> flow = test::RequestFlow(100, 0x5001);
    f.session->Publish(flow.get(), 1, 0);
    std::vector<size_t> totals;
    for (int pass = 0; pass < 4; pass++) {
        Cycle(&f);
        totals.push_back(f.Sent().size());
    }
    // The totals are cumulative because the channel keeps what was written: two full passes of 40,
    // then the remaining 20, then a pass with nothing left to send.
    EXPECT_EQ(totals, (std::vector<size_t>{40, 80, 100, 100}));
    std::vector<uint32_t> expected;
    for (uint32_t i = 1; i <= 100; i++) {
        expected.push_back(i);
    }
    EXPECT_EQ(SequenceNos(f.Sent(), 1), expected);
}

TEST(QRVCSessionPublish, PublishingAgainOnlyMovesTheReader) {
    test::CSessionFixture f;
    std::unique_ptr<CQueueCachedFlow> flow = test::RequestFlow(5, 0x5001);
    std::unique_ptr<CQueueCachedFlow> other = test::RequestFlow(2, 0x5009);
    f.session->Publish(flow.get(), 1, 0);
    Cycle(&f);
    // Series 1 already has a flow, so this call only sets its position to 3. Entries 4 and 5 go
    // out a second time.
    f.session->Publish(other.get(), 1, 3);
    Cycle(&f);
    const std::vector<std::string> sent = f.Sent();
    EXPECT_EQ(SequenceNos(sent, 1), (std::vector<uint32_t>{1, 2, 3, 4, 5, 4, 5}));
    for (const std::string& p : sent) {
        // The TID sits at offset 8. Seeing only 0x5001 proves that nothing was taken from the
        // second flow, whose requests carry 0x5009.
        EXPECT_EQ(test::GetU32(p, 8), 0x5001u);
    }
}

TEST(QRVCSessionPublish, SecondSubscriberOfASeriesLeavesTheFirst) {
    test::CSessionFixture f;
    test::CRecordingSubscriber first(2, 0), second(2, 0);
    f.session->RegisterSubscriber(&first);
    f.session->RegisterSubscriber(&second);
    test::TWireHeader h;
    h.series = 2;
    // Number 1 is the next one expected by a subscriber that has received 0 packages, so it is
    // neither a duplicate nor a gap.
    h.sequenceNo = 1;
    f.Receive(test::LinkBytes(test::QrvcBytes(h, "")));
    EXPECT_EQ(first.sequenceNos.size(), 1u);
    EXPECT_TRUE(second.sequenceNos.empty());
}

TEST(QRVCSessionPublish, NoDelayFlags) {
    test::CReportCapture reports;
    test::CSessionFixture f;
    // With both flags given, the each-package mode wins, and only that one is reported.
    f.session->SetTcpSendNoDelayFlag(NO_DELAY_EACH | NO_DELAY_GROUP);
    EXPECT_EQ(
        reports.Count("QRVCSession::dravo_vbn::CQRVCSession::SetTcpSendNoDelayFlag, Flag [NO_DELAY_EACH]"),
        1);
    EXPECT_EQ(reports.Count("Flag [NO_DELAY_GROUP]"), 0);
    // Each package is written as soon as it is sent.
    std::unique_ptr<CQueueCachedFlow> flow = test::RequestFlow(3, 0x5001);
    f.session->Publish(flow.get(), 1, 0);
    int readId = 0, writeId = 0;
    f.session->GetIds(&readId, &writeId);
    // GetIds alone caused these three writes. HandleOutput was not called, and a write id of 0
    // shows that nothing waits in the cache.
    EXPECT_EQ(f.channel->Writes(), 3);
    EXPECT_EQ(writeId, 0);

    // Group flush: one write per pass.
    test::CSessionFixture g;
    g.session->SetTcpSendNoDelayFlag(NO_DELAY_GROUP);
    // The capture also covers the first session, which left this count at 0, so the one line comes
    // from this session.
    EXPECT_EQ(reports.Count("Flag [NO_DELAY_GROUP]"), 1);
    std::unique_ptr<CQueueCachedFlow> flow2 = test::RequestFlow(3, 0x5001);
    g.session->Publish(flow2.get(), 1, 0);
    g.session->GetIds(&readId, &writeId);
    EXPECT_EQ(g.channel->Writes(), 1);
    EXPECT_EQ(g.Sent().size(), 3u);
}

TEST(QRVCSessionPublish, OrderlyDisconnectPublishesPendingEntriesFirst) {
    // Reason 0 lets the three waiting entries out before closing, while a heartbeat timeout drops
    // them. Both reasons reach the callback unchanged.
    const struct {
        int reason;
        size_t sent;
    } cases[] = {{0, 3}, {EVENT_HEARTBEAT_TIMEOUT, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        test::CSessionFixture f;
        std::unique_ptr<CQueueCachedFlow> flow = test::RequestFlow(3, 0x5001);
        f.session->Publish(flow.get(), 1, 0);
        f.session->Disconnect(c.reason);
        EXPECT_EQ(f.Sent().size(), c.sent);
        EXPECT_EQ(f.RunUntilLost(), (std::vector<int>{c.reason}));
    }
}

// A write that fails in the middle of publishing (a reset peer) ends the session; the pass that is
// running stops, and its endpoints stay alive until the loss is handled on the reactor.
TEST(QRVCSessionPublish, WriteErrorDuringAPassEndsTheSessionSafely) {
    const int flags[] = {NO_DELAY_EACH, NO_DELAY_GROUP};
    for (int flag : flags) {
        SCOPED_TRACE(flag);
        test::CSessionFixture f;
        f.session->SetTcpSendNoDelayFlag(flag);
        // The very first write fails. Writes() counts that attempt too, so a count of 1 below
        // means that no other write was tried.
        f.channel->FailWritesAfter(0);
        std::unique_ptr<CQueueCachedFlow> dialog = test::RequestFlow(50, 0x5001);
        std::unique_ptr<CQueueCachedFlow> query = test::RequestFlow(50, 0x5009);
        f.session->Publish(dialog.get(), 1, 0);
        // A second series gives the pass another endpoint to move on to, which it must not do once
        // the write has failed.
        f.session->Publish(query.get(), 4, 0);
        int readId = 0, writeId = 0;
        f.session->GetIds(&readId, &writeId);
        EXPECT_EQ(f.channel->Writes(), 1);
        EXPECT_FALSE(f.channel->IsConnected());
        EXPECT_EQ(readId, 0);
        EXPECT_EQ(writeId, 0);
        // Asked again before the loss is handled, the session publishes nothing.
        f.session->GetIds(&readId, &writeId);
        // An orderly disconnect would normally publish the pending entries. Here the session has
        // already ended, so nothing is written and the reported reason stays the write error
        // instead of 0.
        f.session->Disconnect(0);
        EXPECT_EQ(f.channel->Writes(), 1);
        EXPECT_EQ(f.RunUntilLost(), (std::vector<int>{EVENT_CHANNEL_WRITE_ERROR}));
    }
}

}  // namespace
}  // namespace dravo_vbn
