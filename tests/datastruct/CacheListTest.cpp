#include "datastruct/CacheList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "event/EventMonitor.h"

namespace dravo_vbn {
namespace {

// Collects report lines while a test runs.
class CaptureSink : public CReportSink {
public:
    CaptureSink() {
        g_pReportSink = this;
        g_nReportLevel = LOG_DEBUG;
    }
    ~CaptureSink() override {
        g_pReportSink = nullptr;
        g_nReportLevel = 0;
    }
    void Write(const char*, int, const char* line, int) override { lines.push_back(line); }

    std::vector<std::string> lines;
};

std::string Bytes(char c, int n) {
    return std::string(n, c);
}

TEST(CacheList, PiecesStayContiguousAcrossNodes) {
    CCacheList list(100, 2);
    char* first = list.PushBack(Bytes('a', 60).data(), 60);
    char* second = list.PushBack(Bytes('b', 60).data(), 60);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first + 60);  // did not fit behind the first piece
    EXPECT_EQ(memcmp(second, Bytes('b', 60).data(), 60), 0);

    int length = 1000;
    EXPECT_EQ(list.GetData(&length), first);
    EXPECT_EQ(length, 60);
    EXPECT_EQ(list.PopFront(60, false), 60);
    length = 1000;
    EXPECT_EQ(list.GetData(&length), second);
    EXPECT_EQ(length, 60);
    // The first node went to the spare list and is reused for the next overflow.
    char* third = list.PushBack(Bytes('c', 50).data(), 50);
    EXPECT_EQ(third, first);
    EXPECT_EQ(list.PopFront(60, false), 60);
    EXPECT_FALSE(list.IsEmpty());
    EXPECT_EQ(list.PopFront(60, false), 50);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetData(&length), nullptr);
}

TEST(CacheList, GetDataIsBoundedByTheAskedLength) {
    CCacheList list(100, 0);
    list.PushBack("abcdef", 6);
    int length = 4;
    char* data = list.GetData(&length);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(memcmp(data, "abcd", 4), 0);
    EXPECT_EQ(list.PopFront(4, false), 4);
    length = 10;
    EXPECT_EQ(memcmp(list.GetData(&length), "ef", 2), 0);
    EXPECT_EQ(length, 2);
}

TEST(CacheList, OversizedPieceIsRefusedAndLaterPiecesStayVisible) {
    CaptureSink sink;
    CCacheList list(100, 1);
    EXPECT_NE(list.PushBack(Bytes('x', 100).data(), 100), nullptr);
    list.PopFront(100, false);
    EXPECT_EQ(list.PushBack(Bytes('y', 101).data(), 101), nullptr);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_NE(
        sink.lines[0].find("CacheList:PushBack, Data lost as it is too big, dataLen[101], bufferLen[100]!!!"),
        std::string::npos);
    EXPECT_EQ(sink.lines[0].rfind("vbn_frame 3 ", 0), 0u);
    // The next piece must still be found at the front (and so be flushed by a channel).
    char* kept = list.PushBack("zz", 2);
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(list.IsEmpty());
    int length = 10;
    EXPECT_EQ(list.GetData(&length), kept);
    EXPECT_EQ(list.PushBack("q", -1), nullptr);
}

TEST(CacheList, ClearKeepsOneNodeAndRestartsAtItsBuffer) {
    CCacheList list(100, 0);
    list.PushBack(Bytes('a', 70).data(), 70);
    list.PushBack(Bytes('b', 70).data(), 70);
    char* last = list.PushBack(Bytes('c', 50).data(), 50);
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.PushBack("x", 1), last);
    int length = 10;
    EXPECT_EQ(list.GetData(&length), last);
    EXPECT_EQ(length, 1);
}

TEST(CacheList, ReleaseMemoryFreesNodesBeyondTheSpareLimit) {
    // 1 MiB nodes make the megabyte figure visible: (count * (size + 40)) / 1 MiB.
    const int size = 1024 * 1024;
    CCacheList list(size, 1);
    EXPECT_EQ(*list.GetMemoryUsage(), 1);
    std::string big(size, 'm');
    list.PushBack(big.data(), size);  // first node
    list.PushBack(big.data(), size);  // the spare
    list.PushBack(big.data(), size);  // a new node: 2 counted
    EXPECT_EQ(*list.GetMemoryUsage(), 2);
    list.PopFront(size, true);  // spare list empty: the emptied node is kept as a spare
    EXPECT_EQ(*list.GetMemoryUsage(), 2);
    list.PopFront(size, true);  // spare list full: freed
    EXPECT_EQ(*list.GetMemoryUsage(), 1);
    EXPECT_EQ(list.PopFront(size, true), size);  // the last node stays
    EXPECT_TRUE(list.IsEmpty());
}

TEST(CacheList, MemoryFigureDoesNotOverflow) {
    EXPECT_EQ(CCacheList::MemoryMegabytes(1000, 32768), 31);
    // 70000 send-cache nodes hold more than INT_MAX bytes.
    EXPECT_EQ(CCacheList::MemoryMegabytes(70000, 32768), 2190);
    EXPECT_EQ(CCacheList::MemoryMegabytes(0, 32768), 0);
}

}  // namespace
}  // namespace dravo_vbn
