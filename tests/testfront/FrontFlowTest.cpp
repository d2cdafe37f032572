// A connection's queue: what the publisher has read is dropped, except the package whose bytes it holds,
// and the backlog the front holds updates back by counts only what is still to be read.
#include "testfront/FrontFlow.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Package(int id) {
    return "package " + std::to_string(id);
}

// Appends count packages from from on.
void AppendPackages(kesto_testfront::CFrontFlow* flow, int from, int count) {
    for (int id = from; id < from + count; id++) {
        const std::string package = Package(id);
        ASSERT_EQ(id, flow->Append(package.data(), static_cast<int>(package.size())));
    }
}

std::string Read(kesto_testfront::CFrontFlow* flow, int id) {
    char buffer[64];
    const int length = flow->Get(id, buffer, sizeof buffer);
    return length < 0 ? "missing" : std::string(buffer, static_cast<size_t>(length));
}

TEST(FrontFlowTest, ReadPackagesGoAndTheBacklogCountsTheRest) {
    kesto_testfront::CFrontFlow flow;
    AppendPackages(&flow, 0, 5);
    EXPECT_EQ(5, flow.GetBacklog());
    EXPECT_EQ(Package(0), Read(&flow, 0));
    EXPECT_EQ(Package(1), Read(&flow, 1));
    EXPECT_EQ(3, flow.GetBacklog());
    EXPECT_EQ("missing", Read(&flow, 0)) << "a read package is dropped";

    // Bytes handed out in place stay until a later package is read.
    void* address = nullptr;
    ASSERT_EQ(static_cast<int>(Package(2).size()), flow.GetAddress(2, &address));
    AppendPackages(&flow, 5, 100);
    EXPECT_EQ(Package(2), std::string(static_cast<char*>(address), Package(2).size()));
    EXPECT_EQ(Package(3), Read(&flow, 3));
    EXPECT_EQ("missing", Read(&flow, 2));
    EXPECT_EQ(101, flow.GetBacklog());

    char small[4];
    EXPECT_EQ(-1, flow.Get(4, small, sizeof small)) << "a buffer too small reads nothing";
    EXPECT_EQ("missing", Read(&flow, 105));
    EXPECT_EQ("missing", Read(&flow, -1));
}

TEST(FrontFlowTest, TruncateAndANewPhaseKeepTheNumbering) {
    kesto_testfront::CFrontFlow flow;
    AppendPackages(&flow, 0, 6);
    Read(&flow, 0);
    Read(&flow, 1);
    EXPECT_FALSE(flow.Truncate(6)) << "nothing to cut";
    EXPECT_FALSE(flow.Truncate(-1));
    ASSERT_TRUE(flow.Truncate(4));
    EXPECT_EQ(4, flow.GetCount());
    EXPECT_EQ(Package(3), Read(&flow, 3));
    EXPECT_EQ("missing", Read(&flow, 4));
    AppendPackages(&flow, 4, 1);

    // Below what was read and dropped: the next package takes the number cut to.
    ASSERT_TRUE(flow.Truncate(1));
    EXPECT_EQ(0, flow.GetBacklog());
    AppendPackages(&flow, 1, 2);
    EXPECT_EQ(Package(1), Read(&flow, 1));

    flow.SetCommPhaseNo(3);
    EXPECT_EQ(3, flow.GetCommPhaseNo());
    EXPECT_EQ(0, flow.GetCount());
    AppendPackages(&flow, 0, 1);
    EXPECT_EQ(Package(0), Read(&flow, 0));
}

}  // namespace
