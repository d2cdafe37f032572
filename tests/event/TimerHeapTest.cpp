#include "event/TimerHeap.h"

#include <gtest/gtest.h>

#include <vector>

#include "event/EventHandler.h"

using namespace dravo_vbn;

namespace {

struct FiringHandler : CEventHandler {
    explicit FiringHandler(std::vector<int>* log, int tag = 0)
        : CEventHandler(nullptr), m_log(log), m_tag(tag) {}
    void OnTimer(int timerId) override { m_log->push_back(m_tag * 100 + timerId); }
    std::vector<int>* m_log;
    int m_tag;
};

}  // namespace

TEST(TimerHeap, EqualExpiriesFireInOneExpireAndNextCountsFromService) {
    std::vector<int> log;
    FiringHandler a(&log, 1), b(&log, 2);
    CTimerHeap heap(1000);
    heap.RegisterTimer(&a, 1, 1000, 1000);
    heap.RegisterTimer(&b, 1, 1000, 1000);
    heap.Expire(1999);
    EXPECT_TRUE(log.empty());
    heap.Expire(2003);  // served 3 ms late
    EXPECT_EQ(log.size(), 2u);
    heap.Expire(3002);
    EXPECT_EQ(log.size(), 2u);  // next expiry is 1000 ms after service, not after the due time
    heap.Expire(3003);
    EXPECT_EQ(log.size(), 4u);
}

TEST(TimerHeap, FirstExpiryCountsFromRegistrationNotFromTheLastExpire) {
    std::vector<int> log;
    FiringHandler a(&log);
    CTimerHeap heap(0);
    heap.Expire(10);
    heap.RegisterTimer(&a, 1, 1000, 3010);  // set at the end of a handler that ran 3 s after that pass
    EXPECT_FALSE(heap.CheckExpire(0));
    heap.Expire(3011);
    heap.Expire(4009);
    EXPECT_TRUE(log.empty());
    heap.Expire(4010);
    EXPECT_EQ(log.size(), 1u);
    heap.Expire(5009);  // served on time: the next expiry counts from the service
    EXPECT_EQ(log.size(), 1u);
    heap.Expire(5010);
    EXPECT_EQ(log.size(), 2u);
}

TEST(TimerHeap, RemoveByIdOrAll) {
    std::vector<int> log;
    FiringHandler a(&log, 1);
    CTimerHeap heap(0);
    heap.RegisterTimer(&a, 1, 10, 0);
    heap.RegisterTimer(&a, 2, 10, 0);
    heap.RegisterTimer(&a, 3, 10, 0);
    heap.RemoveTimer(&a, 2);
    heap.Expire(10);
    EXPECT_EQ(log, (std::vector<int>{101, 103}));
    heap.RemoveTimer(&a, 0);
    heap.Expire(100);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(heap.GetNodeCount(), 0u);  // removed nodes dropped as they surfaced
}

TEST(TimerHeap, CheckExpireAnswersFromLastExpire) {
    std::vector<int> log;
    FiringHandler a(&log);
    CTimerHeap heap(0);
    EXPECT_FALSE(heap.CheckExpire(0));
    heap.RegisterTimer(&a, 1, 0, 0);
    EXPECT_TRUE(heap.CheckExpire(0));  // due at the current time of the last Expire
    heap.RemoveTimer(&a, 1);
    heap.RegisterTimer(&a, 2, 50, 0);
    heap.Expire(10);
    EXPECT_FALSE(heap.CheckExpire(1000));  // the argument is not the clock it answers from
}

TEST(TimerHeap, RebaseAfterOneDayKeepsTimersAndWrappingClockWorks) {
    std::vector<int> log;
    FiringHandler a(&log);
    const uint32_t base = 0xFFFFFF00u;  // the clock wraps during the test
    CTimerHeap heap(base);
    heap.Expire(base + 86400000u - 5);
    heap.RegisterTimer(&a, 1, 100, base + 86400000u - 5);
    heap.Expire(base + 86400000u + 10);  // past one day: rebase
    EXPECT_EQ(heap.GetCurrentTime(), 0u);
    EXPECT_EQ(heap.GetBase(), base + 86400000u + 10);
    EXPECT_TRUE(log.empty());
    heap.Expire(base + 86400000u + 94);
    EXPECT_EQ(log.size(), 0u);
    heap.Expire(base + 86400000u + 95);
    EXPECT_EQ(log.size(), 1u);
}
