/*
 * Checks that packages appended to a flow get consecutive ids from 0 and read back unchanged, also
 * after old ones were dropped, the tail was truncated or a new phase began. The tests make each
 * package's bytes from a number with Payload, store them with AppendPayload and compare them with
 * what Read returns, so a mixed-up or stale package shows as a wrong text. The queue tests add
 * dropping driven by reads, and the reader tests follow a flow through CFlowReader, which keeps
 * its own next id.
 */
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <string>
#include <thread>
#include <vector>

#include "event/PipeEventHandler.h"
#include "event/SelectReactor.h"
#include "flow/CachedFlow.h"
#include "flow/FlowReader.h"
#include "flow/QueueCachedFlow.h"
#include "support/CapturedStdout.h"

namespace dravo_vbn {
namespace {

// The padding depends on both position and id, so long packages differ throughout and not just in
// their number. For id 0 and length 12, the 10 characters of "package-0-" are followed by 'k' and
// 'l' (10 and 11 modulo 26).
std::string Payload(int id, size_t length = 12) {
    std::string text = "package-" + std::to_string(id) + "-";
    while (text.size() < length) {
        text += static_cast<char>('a' + (text.size() + id) % 26);
    }
    return text.substr(0, length);
}

int AppendPayload(CFlow& flow, int id, size_t length = 12) {
    std::string bytes = Payload(id, length);
    return flow.Append(bytes.data(), static_cast<int>(bytes.size()));
}

// The package's bytes, or "<missing>" when it cannot be read.
std::string Read(CFlow& flow, int id) {
    // Shared by all calls, and it must hold the largest package used here (600 KiB): Get ends the
    // process when the buffer is too small, as the death test below shows.
    static std::vector<char> buffer(1 << 20);
    int length = flow.Get(id, buffer.data(), static_cast<int>(buffer.size()));
    return length < 0 ? "<missing>" : std::string(buffer.data(), length);
}

TEST(CachedFlowTest, AppendNumbersAndReadsBack) {
    CCachedFlow flow(0, 0x4000, 2);
    EXPECT_EQ(0, flow.GetCount());
    for (int id = 0; id < 3; ++id) {
        EXPECT_EQ(id, AppendPayload(flow, id));
    }
    EXPECT_EQ(3, flow.GetCount());
    EXPECT_EQ(3, flow.GetCountPointer()->load());
    for (int id = 0; id < 3; ++id) {
        EXPECT_EQ(Payload(id), Read(flow, id));
    }
    void* address = nullptr;
    EXPECT_EQ(12, flow.GetAddress(1, &address));
    EXPECT_EQ(Payload(1), std::string(static_cast<char*>(address), 12));
    EXPECT_EQ("<missing>", Read(flow, 3));
    EXPECT_EQ("<missing>", Read(flow, -1));
    EXPECT_EQ(-1, flow.GetAddress(-5, &address));
    // An empty package is valid and takes id 3, while a negative length is refused and uses no id,
    // hence the count of 4.
    EXPECT_EQ(3, flow.Append("", 0));
    EXPECT_EQ(-1, flow.Append("x", -1));
    EXPECT_EQ(4, flow.GetCount());
}

TEST(CachedFlowDeathTest, ReadIntoTooSmallBufferStops) {
    CCachedFlow flow(0, 0x4000, 0);
    AppendPayload(flow, 0);
    char small[4];
    EXPECT_EXIT(flow.Get(0, small, sizeof small), testing::ExitedWithCode(1), "");
}

// The first constructor argument bounds the packages held: with 2, appending id 2 pushes out id 0.
// The other tests pass 0, which sets no bound.
TEST(CachedFlowTest, LimitDropsTheOldestPackage) {
    CCachedFlow flow(2, 0x4000, 0);
    for (int id = 0; id < 3; ++id) {
        AppendPayload(flow, id);
    }
    EXPECT_EQ("<missing>", Read(flow, 0));
    EXPECT_EQ(Payload(1), Read(flow, 1));
    EXPECT_EQ(Payload(2), Read(flow, 2));
    EXPECT_EQ(1, flow.GetFirstIdInMemory());
}

TEST(CachedFlowTest, NewPhaseStartsAnEmptySequence) {
    CCachedFlow flow(0, 0x4000, 0);
    AppendPayload(flow, 0);
    AppendPayload(flow, 1);
    // Setting the phase the flow already has must not empty it; only the change to 7 does, and ids
    // then start at 0 again.
    flow.SetCommPhaseNo(0);
    EXPECT_EQ(2, flow.GetCount());
    flow.SetCommPhaseNo(7);
    EXPECT_EQ(7, flow.GetCommPhaseNo());
    EXPECT_EQ(0, flow.GetCount());
    EXPECT_EQ("<missing>", Read(flow, 0));
    EXPECT_EQ(0, AppendPayload(flow, 5));
    EXPECT_EQ(Payload(5), Read(flow, 0));
}

// With nodes of 100 bytes each 60-byte package needs its own node, so the cut falls on a node
// boundary. Truncate takes the count to keep and refuses a value equal to the current count (5) or
// a negative one.
TEST(CachedFlowTest, TruncateKeepsTheFirstPackages) {
    CCachedFlow flow(0, 100, 0);
    for (int id = 0; id < 5; ++id) {
        AppendPayload(flow, id, 60);
    }
    EXPECT_FALSE(flow.Truncate(5));
    EXPECT_FALSE(flow.Truncate(-1));
    ASSERT_TRUE(flow.Truncate(2));
    EXPECT_EQ(2, flow.GetCount());
    EXPECT_EQ("<missing>", Read(flow, 2));
    EXPECT_EQ(2, AppendPayload(flow, 12, 60));
    EXPECT_EQ(3, AppendPayload(flow, 13, 60));
    const int expected[] = {0, 1, 12, 13};
    for (int id = 0; id < 4; ++id) {
        EXPECT_EQ(Payload(expected[id], 60), Read(flow, id));
        ASSERT_TRUE(flow.PopFront(false));
        // Popping one package for each one appended keeps four in memory while nodes empty and
        // fill. Ids 4 to 7 hold payloads 20 to 23, which is the 16 + id checked below.
        EXPECT_EQ(4 + id, AppendPayload(flow, 20 + id, 60));
    }
    for (int id = 4; id < 8; ++id) {
        EXPECT_EQ(Payload(16 + id, 60), Read(flow, id));
    }
    ASSERT_TRUE(flow.Truncate(0));
    EXPECT_EQ(0, flow.GetCount());
    EXPECT_EQ(0, AppendPayload(flow, 0));
}

TEST(CachedFlowTest, TruncateLeavesNoBytesBehindInTheCache) {
    const int megabyte = 1 << 20;
    CCachedFlow flow(0, megabyte, 0);
    for (int id = 0; id < 5; ++id) {
        AppendPayload(flow, id, 600 * 1024);
    }
    EXPECT_EQ(4, *flow.GetMemoryUsage());
    ASSERT_TRUE(flow.Truncate(2));
    AppendPayload(flow, 12, 600 * 1024);
    AppendPayload(flow, 13, 600 * 1024);
    EXPECT_EQ(4, *flow.GetMemoryUsage());
    EXPECT_EQ(Payload(13, 600 * 1024), Read(flow, 3));
    // Emptied nodes are given back as they are consumed; only the spare node of the truncation is left.
    while (flow.PopFront(true)) {
    }
    EXPECT_EQ(1, *flow.GetMemoryUsage());
}

// Ids 0 to 5 are already gone when the flow is cut to 3, so nothing remains in memory, yet
// numbering must go on from 3. The single package appended then allows exactly one PopFront.
TEST(CachedFlowTest, TruncateBelowTheDroppedPackages) {
    CCachedFlow flow(4, 0x4000, 0);
    for (int id = 0; id < 10; ++id) {
        AppendPayload(flow, id);
    }
    ASSERT_EQ(6, flow.GetFirstIdInMemory());
    ASSERT_TRUE(flow.Truncate(3));
    EXPECT_EQ(3, flow.GetCount());
    EXPECT_EQ("<missing>", Read(flow, 2));
    EXPECT_EQ(3, AppendPayload(flow, 33));
    EXPECT_EQ(Payload(33), Read(flow, 3));
    EXPECT_TRUE(flow.PopFront(false));
    EXPECT_FALSE(flow.PopFront(false));
}

// The 200 bytes cannot fit a node of 100, but the package still uses id 1, so later ids stay in
// step with the number of appends.
TEST(CachedFlowTest, PackageTooBigForANodeIsCountedButUnreadable) {
    CCachedFlow flow(0, 100, 0);
    AppendPayload(flow, 0, 60);
    EXPECT_EQ(1, AppendPayload(flow, 1, 200));
    AppendPayload(flow, 2, 60);
    AppendPayload(flow, 3, 60);
    EXPECT_EQ("<missing>", Read(flow, 1));
    // Dropping the lost package must not consume the bytes of the packages after it.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(flow.PopFront(false));
    }
    AppendPayload(flow, 4, 60);
    EXPECT_EQ(Payload(3, 60), Read(flow, 3));
    EXPECT_EQ(Payload(4, 60), Read(flow, 4));
}

TEST(CachedFlowTest, SecondIndexBlockAndReuseOfEmptiedBlocks) {
    const int perBlock = CCachedFlow::kEntriesPerBlock;
    CCachedFlow flow(0, 0x4000, 0);
    // Runs to perBlock inclusive, so the last entry is the first one of the second index block.
    for (int id = 0; id <= perBlock; ++id) {
        ASSERT_EQ(id, flow.Append(&id, sizeof id));
    }
    int value = -1;
    EXPECT_EQ(4, flow.Get(perBlock, &value, sizeof value));
    EXPECT_EQ(perBlock, value);
    for (int i = 0; i < perBlock; ++i) {
        ASSERT_TRUE(flow.PopFront(true));
    }
    EXPECT_EQ(-1, flow.Get(perBlock - 1, &value, sizeof value));
    // The emptied first block serves the third; none of its old entries may show through.
    for (int id = perBlock + 1; id <= 2 * perBlock + 1; ++id) {
        ASSERT_EQ(id, flow.Append(&id, sizeof id));
    }
    for (int id : {perBlock, 2 * perBlock - 1, 2 * perBlock, 2 * perBlock + 1}) {
        EXPECT_EQ(4, flow.Get(id, &value, sizeof value));
        EXPECT_EQ(id, value);
    }
    // This id was never appended, but its place in the reused block once held the entry of id 2,
    // which must not be found.
    EXPECT_EQ(-1, flow.Get(2 * perBlock + 2, &value, sizeof value));
}

TEST(CachedFlowTest, CountIsVisibleToAnotherThread) {
    CCachedFlow flow(0, 0x4000, 0);
    const std::atomic<int>* count = flow.GetCountPointer();
    const int total = 20000;
    // The reader may skip values but must never see the count go back. It spins until the total is
    // visible, so a count that never arrives would hang the join.
    std::thread reader([count] {
        int seen = 0;
        while (seen < total) {
            int now = count->load(std::memory_order_acquire);
            EXPECT_GE(now, seen);
            seen = now;
        }
    });
    for (int id = 0; id < total; ++id) {
        flow.Append(&id, sizeof id);
    }
    reader.join();
}

// Asks the kernel how many bytes wait at the read end without consuming them, so a check does not
// disturb the next one. The result stays -1 if the ioctl fails.
int BytesInPipe(CPipeEventHandler& pipe) {
    int readId = 0;
    int writeId = 0;
    pipe.GetIds(&readId, &writeId);
    int pending = -1;
    ioctl(readId, FIONREAD, &pending);
    return pending;
}

TEST(CachedFlowTest, AppendWakesEveryObserverUntilDetached) {
    CSelectReactor reactor;
    CPipeEventHandler first(&reactor, true);
    CPipeEventHandler second(&reactor, true);
    // Declared after the handlers it will point to, so it is destroyed before them.
    CCachedFlow flow(0, 0x4000, 0);
    flow.AttachObserver(&first);
    flow.AttachObserver(&second);
    AppendPayload(flow, 0);
    EXPECT_EQ(1, BytesInPipe(first));
    EXPECT_EQ(1, BytesInPipe(second));

    // Takes the wake-up byte out of the pipe; otherwise the byte of the first append would be
    // counted again after the next one.
    first.HandleInput();
    second.HandleInput();
    flow.DetachObserver(&first);
    AppendPayload(flow, 1);
    EXPECT_EQ(0, BytesInPipe(first));
    EXPECT_EQ(1, BytesInPipe(second));

    second.HandleInput();
    flow.ClearObservers();
    AppendPayload(flow, 2);
    EXPECT_EQ(0, BytesInPipe(second));
}

TEST(QueueCachedFlowTest, AppendDropsWhatWasRead) {
    CQueueCachedFlow flow(true, 0, 0x4000, 0);
    for (int id = 0; id < 8; ++id) {
        AppendPayload(flow, id);
    }
    EXPECT_EQ(Payload(5), Read(flow, 5));
    AppendPayload(flow, 8);
    // Dropping happens in Append, not in the read: having read 5, the flow lets go of 0 to 4 and
    // keeps 5 itself.
    EXPECT_EQ(5, flow.GetFirstIdInMemory());
    EXPECT_EQ("<missing>", Read(flow, 4));

    // GetAddress keeps the package whose bytes it handed out.
    void* address = nullptr;
    EXPECT_EQ(12, flow.GetAddress(7, &address));
    AppendPayload(flow, 9);
    // After Get(5) the dropping stopped at 5, but after GetAddress(7) it stops one lower, at 6, so
    // the bytes behind address are still held.
    EXPECT_EQ(6, flow.GetFirstIdInMemory());
    EXPECT_EQ(Payload(7), std::string(static_cast<char*>(address), 12));
}

TEST(QueueCachedFlowTest, AtMostTenDropsPerAppendAndResets) {
    CQueueCachedFlow flow(true, 0, 0x4000, 0);
    for (int id = 0; id < 15; ++id) {
        AppendPayload(flow, id);
    }
    Read(flow, 14);
    AppendPayload(flow, 15);
    // Reading 14 makes 14 packages droppable. The first append removes ten (0 to 9), the second
    // the remaining four (10 to 13).
    EXPECT_EQ(10, flow.GetFirstIdInMemory());
    AppendPayload(flow, 16);
    EXPECT_EQ(14, flow.GetFirstIdInMemory());

    // After truncation below the last read package, the packages kept are no longer "read".
    ASSERT_TRUE(flow.Truncate(15));
    AppendPayload(flow, 17);
    EXPECT_EQ(14, flow.GetFirstIdInMemory());
    // Clear must also forget the last read id: if 14 were still remembered, the fresh packages 0
    // to 2 would count as read and be dropped.
    flow.Clear();
    for (int id = 0; id < 3; ++id) {
        AppendPayload(flow, id);
    }
    EXPECT_EQ(0, flow.GetFirstIdInMemory());

    CQueueCachedFlow plain(false, 0, 0x4000, 0);
    for (int id = 0; id < 3; ++id) {
        AppendPayload(plain, id);
    }
    Read(plain, 2);
    AppendPayload(plain, 3);
    EXPECT_EQ(0, plain.GetFirstIdInMemory());
}

class CFlowReaderTest : public testing::Test {
protected:
    void SetUp() override { m_Package.ConstructAllocate(4032, 1000); }
    bool Next() {
        // GetNext leaves the package only as long as what it read, which Content relies on, so the
        // full room is restored before each read.
        m_Package.AllocateMax();
        return m_Reader.GetNext(&m_Package);
    }
    std::string Content() const { return std::string(m_Package.Address(), m_Package.Length()); }

    CPackage m_Package;
    CFlowReader m_Reader;
};

TEST_F(CFlowReaderTest, ReadsWhatIsNewAndRestartsOnANewPhase) {
    CCachedFlow flow(0, 0x4000, 0);
    EXPECT_FALSE(Next());
    for (int id = 0; id < 3; ++id) {
        AppendPayload(flow, id);
    }
    // Starting at 3, equal to the count, skips what is already there and waits for the next
    // append.
    EXPECT_EQ(0, m_Reader.AttachFlow(&flow, 3));
    EXPECT_FALSE(Next());
    AppendPayload(flow, 3);
    ASSERT_TRUE(Next());
    EXPECT_EQ(Payload(3), Content());
    EXPECT_EQ(4, m_Reader.GetNextId());
    EXPECT_FALSE(Next());

    m_Reader.SetStartId(1);
    ASSERT_TRUE(Next());
    EXPECT_EQ(Payload(1), Content());

    // The reader's next id is 2 here, while the new phase holds only id 0. It has to notice the
    // phase change and start over, or it would wait for an id not yet appended.
    flow.SetCommPhaseNo(2);
    AppendPayload(flow, 40);
    ASSERT_TRUE(Next());
    EXPECT_EQ(Payload(40), Content());
    EXPECT_EQ(1, m_Reader.GetNextId());
}

// With a bound of 1, package 0 is gone before the reader asks for it. The reader does not move on
// to package 1: its next id stays 0, and the second failure prints nothing more.
TEST_F(CFlowReaderTest, DroppedPackageIsReportedOnceAndTheReaderWaits) {
    CCachedFlow flow(1, 0x4000, 0);
    AppendPayload(flow, 0);
    AppendPayload(flow, 1);
    m_Reader.AttachFlow(&flow, 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Next());
    EXPECT_FALSE(Next());
    std::string printed = dravo_vbn::test::CapturedStdout();
    EXPECT_EQ(
        "Error, CFlowReader::dravo_vbn::CFlowReader::GetNext, get nextID[0] failed. maybe node was popped\n",
        printed);
    EXPECT_EQ(0, m_Reader.GetNextId());
}

}  // namespace
}  // namespace dravo_vbn
