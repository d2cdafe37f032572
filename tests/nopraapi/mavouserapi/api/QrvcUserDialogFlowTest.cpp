// A request flow refuses packages beyond its maximum of unsent ones, and gives room back as the
// publisher reads.
#include "nopraapi/mavouserapi/QrvcUserDialogFlow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(QrvcUserDialogFlowTest, HoldsAtMostItsMaximum) {
    CQrvcUserDialogFlow flow(true, 10000, 16384, 10);
    const std::string package(40, 'p');
    for (int i = 0; i < 10000; i++) {
        // Append returns the new package's id, counted from 0, so filling the flow yields 0 to
        // 9999.
        ASSERT_EQ(flow.Append(package.data(), static_cast<int>(package.size())), i);
    }
    EXPECT_EQ(flow.Append(package.data(), static_cast<int>(package.size())), -1);
    EXPECT_EQ(flow.GetCount(), 10000);

    char buffer[64];
    // Reading package 0 frees exactly one place: the next append gets id 10000, as the refused one
    // used up no id, and the one after is refused again.
    EXPECT_EQ(flow.Get(0, buffer, sizeof buffer), 40);
    EXPECT_EQ(flow.Append(package.data(), static_cast<int>(package.size())), 10000);
    EXPECT_EQ(flow.Append(package.data(), static_cast<int>(package.size())), -1);
}

TEST(QrvcUserDialogFlowTest, AppendsAWholeChainOrNothing) {
    CQrvcUserDialogFlow flow(true, 3, 16384, 1);
    const std::vector<std::string> two = {"a", "b"};
    EXPECT_TRUE(flow.HasRoomFor(3));
    // The 0 is success, not the first id: the later chain also returns 0, though its packages
    // follow two others.
    EXPECT_EQ(flow.AppendAll(two), 0);
    EXPECT_FALSE(flow.HasRoomFor(2));
    // One place is left for two packages; the count staying at 2 shows that "a" did not go in
    // alone.
    EXPECT_EQ(flow.AppendAll(two), -1);
    EXPECT_EQ(flow.GetCount(), 2);
    char got = 0;
    EXPECT_EQ(flow.Get(0, &got, 1), 1);
    EXPECT_EQ(flow.AppendAll(two), 0);
    // The count includes packages already read, so it may pass the maximum of 3: one read, three
    // unsent.
    EXPECT_EQ(flow.GetCount(), 4);
    EXPECT_EQ(flow.Get(1, &got, 1), 1);
    EXPECT_EQ(got, 'b');
}

TEST(QrvcUserDialogFlowTest, ReadPackagesAreDroppedInOrder) {
    CQrvcUserDialogFlow flow(true, 3, 16384, 1);
    for (char c : std::string("abc")) {
        flow.Append(&c, 1);
    }
    char got = 0;
    EXPECT_EQ(flow.Get(0, &got, 1), 1);
    EXPECT_EQ(got, 'a');
    // Reading package 0 dropped it, so it cannot be read twice.
    EXPECT_EQ(flow.GetFirstIdInMemory(), 1);
    // A read that fails drops nothing.
    EXPECT_EQ(flow.Get(0, &got, 1), -1);
    EXPECT_EQ(flow.GetFirstIdInMemory(), 1);
    EXPECT_EQ(flow.Get(1, &got, 1), 1);
    EXPECT_EQ(got, 'b');
}

}  // namespace
