/*
 * Tests CStorage with two indexes over the same records, ordered by topic and by instrument.
 * Indexes are added before any record, and each lookup passes a key record of which the index's
 * comparison reads just one field.
 */
#include "datastruct/Storage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

namespace dravo_vbn {
namespace {

struct TQuote {
    int topic;
    int instrument;
    double price;
};

int ByTopic(void* a, void* b) {
    // Comparing instead of subtracting keeps the sign right where a difference would overflow an
    // int.
    int x = static_cast<TQuote*>(a)->topic, y = static_cast<TQuote*>(b)->topic;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int ByInstrument(void* a, void* b) {
    int x = static_cast<TQuote*>(a)->instrument, y = static_cast<TQuote*>(b)->instrument;
    return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(Storage, RecordsAreFoundThroughEveryIndexAndNeverMove) {
    CStorage<TQuote> storage;
    CIndex* byTopic = storage.AddIndex(std::make_unique<CIndex>(ByTopic));
    CIndex* byInstrument = storage.AddIndex(std::make_unique<CIndex>(ByInstrument));
    TQuote* first = storage.Add(TQuote{1, 100, 1.5});
    for (int i = 0; i < 5000; i++) {  // enough to grow the record store by many blocks
        storage.Add(TQuote{2 + i, 200 + i, 0.0});
    }
    EXPECT_EQ(first->price, 1.5);
    // Topic 1 matches the first record; instrument 4199 is the one added at i = 3999, whose topic
    // is 2 + 3999 = 4001.
    TQuote key{1, 4199, 0};
    EXPECT_EQ(byTopic->SearchFirst(&key)->object, first);
    TQuote* found = static_cast<TQuote*>(byInstrument->SearchFirst(&key)->object);
    EXPECT_EQ(found->topic, 4001);

    storage.Clear();
    EXPECT_EQ(byTopic->SearchFirst(&key), nullptr);
    EXPECT_EQ(byInstrument->SearchFirst(&key), nullptr);
    TQuote* again = storage.Add(TQuote{1, 4199, 2.0});
    EXPECT_EQ(byTopic->SearchFirst(&key)->object, again);
    EXPECT_EQ(byInstrument->SearchFirst(&key)->object, again);
}

TEST(StorageDeathTest, EleventhIndexIsADesignError) {
    CStorage<TQuote> storage;
    for (int i = 0; i < CStorage<TQuote>::MAX_INDEXES; i++) {
        storage.AddIndex(std::make_unique<CIndex>(ByTopic));
    }
    // The death test matches its pattern against stderr only, so the child first points stdout
    // there with dup2.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            storage.AddIndex(std::make_unique<CIndex>(ByTopic));
        },
        ::testing::ExitedWithCode(1), "DesignError:too many indexes");
}

}  // namespace
}  // namespace dravo_vbn
