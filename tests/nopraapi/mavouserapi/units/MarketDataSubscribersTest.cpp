// The lock-free topic table of market-data subscribers: lookups, the first subscriber of a topic staying,
// and lookups on another thread while topics are added.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "nopraapi/mavouserapi/MarketDataSubscribers.h"
#include "nopraapi/mavouserapi/QrvcUserSubscriber.h"

namespace {

// Only the topic matters to the table, so the first two arguments are null. The caller keeps
// ownership: Insert receives just the raw pointer.
std::unique_ptr<CQrvcUserSubscriber> MakeSubscriber(WORD topic) {
    return std::unique_ptr<CQrvcUserSubscriber>(new CQrvcUserSubscriber(nullptr, nullptr, topic, true));
}

}  // namespace

TEST(MarketDataSubscribersTest, FindsEachTopicsFirstSubscriber) {
    CMarketDataSubscribers table;
    EXPECT_EQ(table.Find(100), nullptr);
    std::vector<std::unique_ptr<CQrvcUserSubscriber>> subscribers;
    // Out of order on purpose, with both ends of the WORD range, 0 and 65535, so lookups cannot
    // depend on topics arriving sorted.
    for (WORD topic : {300, 100, 65535, 0, 200}) {
        subscribers.push_back(MakeSubscriber(topic));
        table.Insert(topic, subscribers.back().get());
    }
    // A second subscriber for topic 100 must not replace the first; the loop below still expects
    // the pointer inserted earlier.
    std::unique_ptr<CQrvcUserSubscriber> second = MakeSubscriber(100);
    table.Insert(100, second.get());
    for (const auto& subscriber : subscribers) {
        EXPECT_EQ(table.Find(subscriber->GetSequenceSeries()), subscriber.get());
    }
    // Absent topics right beside present ones, such as 99 and 101 around 100, catch a search that
    // settles for the nearest entry.
    for (WORD topic : {1, 99, 101, 299, 65534}) {
        EXPECT_EQ(table.Find(topic), nullptr) << topic;
    }
}

// Run under ThreadSanitizer, a lookup that races an insertion is reported.
TEST(MarketDataSubscribersTest, LookupsOnAnotherThreadSeeWholeTablesWhileTopicsAreAdded) {
    const int kTopics = 200;
    CMarketDataSubscribers table;
    // Filled before the reader starts and unchanged afterwards, so both threads can read it
    // without a lock; only the table is modified concurrently.
    std::vector<std::unique_ptr<CQrvcUserSubscriber>> subscribers;
    for (int i = 0; i < kTopics; i++) {
        subscribers.push_back(MakeSubscriber(static_cast<WORD>(i)));
    }
    std::atomic<int> inserted(0);
    std::atomic<bool> wrong(false);
    std::thread reader([&] {
        while (inserted.load() < kTopics) {
            // Taken once per pass: topics below this count were inserted before the counter
            // reached it, so each must be found.
            const int known = inserted.load();
            for (int i = 0; i < known; i++) {
                if (table.Find(static_cast<WORD>(i)) != subscribers[i].get()) {
                    wrong = true;
                }
            }
        }
    });
    for (int i = 0; i < kTopics; i++) {
        // Insert has to precede the increment; the other way round, the reader could look for a
        // topic not yet in the table and report a false error.
        table.Insert(static_cast<WORD>(i), subscribers[i].get());
        inserted++;
    }
    reader.join();
    EXPECT_FALSE(wrong);
}
