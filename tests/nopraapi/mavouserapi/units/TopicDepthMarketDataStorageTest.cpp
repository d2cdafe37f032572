/*
 * Checks a store that keeps one depth record per topic and instrument. Full records enter through
 * Store, which turns prices very close to zero into 0; deltas enter through ApplyDelta, which adds
 * their bytes to the stored record and returns it. Most delta tests build the delta with
 * DepthDifference, so applying it to the first record must give back the second. Find is compared
 * with FindInIndex over many keys, and the additions and copies for AVX2 with the portable ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nopraapi/mavouserapi/TopicDepthMarketDataStorage.h"
#include "support/CatalogueEnvironment.h"
#include "support/DepthBytes.h"
#include "support/RandomDepth.h"

namespace {

using test_support::CopyDepth;
using test_support::DepthDifference;
using test_support::SameBytes;
using test_support::TDepth;

// strcpy checks no bounds, so instrumentID must fit its field together with the NUL; the longest
// passed here has 40 characters. The bid and ask lie 1 either side of lastPrice, so they stay
// clear of zero when lastPrice is tiny.
TDepth MakeRecord(const char* instrumentID, double lastPrice, int volume) {
    TDepth record;
    strcpy(record.InstrumentID, instrumentID);
    strcpy(record.TradingDay, "20240105");
    strcpy(record.UpdateTime, "09:30:01");
    strcpy(record.ExchangeID, "SHFE");
    record.ArbiType = '1';
    record.LastPrice = lastPrice;
    record.BidPrice1 = lastPrice - 1;
    record.AskPrice1 = lastPrice + 1;
    record.Volume = volume;
    record.BidVolume1 = 7;
    record.UpdateMillisec = 500;
    return record;
}

// Prices strictly between -1e-9 and 1e-9 are stored as 0 and all others are kept. The values sit
// on both sides of each end: 5e-10 becomes 0, 1e-9 stays, the next double below 1e-9 becomes 0,
// and the next one beyond -1e-9 stays.
TEST(TopicDepthMarketDataStorage, FullRecordIsStoredNormalised) {
    CTopicDepthMarketDataStorage store;
    TDepth record = MakeRecord("cu2403", 5e-10, 12);
    record.BidPrice5 = -5e-10;
    record.AskPrice5 = 1e-9;  // the band is open: its ends stay
    record.BidPrice4 = -1e-9;
    record.AvgPrice = -0.0;
    record.HisHighestPrice = -std::nan("7");  // kept bit for bit
    record.HisLowestPrice = -INFINITY;
    record.BandingUpperPrice = std::numeric_limits<double>::denorm_min();
    record.BandingLowerPrice = std::nextafter(1e-9, 0.0);
    record.ReferencePrice = -std::nextafter(1e-9, 1.0);
    memset(record.InstrumentName, 'N', sizeof record.InstrumentName);  // no NUL within its width
    // Taken before the call, so that a change Store made to its argument would show.
    const TDepth original = CopyDepth(record);
    store.Store(record, 9);
    EXPECT_TRUE(SameBytes(original, record)) << "the record given is not changed";

    const CTopicDepthMarketDataField* stored = store.Find(9, "cu2403");
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(9, stored->TopicID);
    EXPECT_EQ(0.0, stored->Depth.LastPrice);
    EXPECT_EQ(0.0, stored->Depth.BidPrice5);
    EXPECT_EQ(1e-9, stored->Depth.AskPrice5);
    EXPECT_EQ(-1e-9, stored->Depth.BidPrice4);
    // -0.0 equals 0.0 in a comparison, so only the sign bit shows that the zero was made positive.
    EXPECT_FALSE(std::signbit(stored->Depth.AvgPrice));
    // A NaN is unequal even to itself, so the bytes are compared.
    EXPECT_EQ(0, memcmp(&original.HisHighestPrice, &stored->Depth.HisHighestPrice, sizeof(double)));
    EXPECT_EQ(-INFINITY, stored->Depth.HisLowestPrice);
    EXPECT_EQ(0.0, stored->Depth.BandingUpperPrice);
    EXPECT_EQ(0.0, stored->Depth.BandingLowerPrice);
    EXPECT_EQ(-std::nextafter(1e-9, 1.0), stored->Depth.ReferencePrice);
    EXPECT_EQ(5e-10 - 1, stored->Depth.BidPrice1);
    EXPECT_EQ(12, stored->Depth.Volume);
    EXPECT_EQ('1', stored->Depth.ArbiType);
    EXPECT_STREQ("SHFE", stored->Depth.ExchangeID);
    // The field was filled with N to its last byte, yet reads back as 40 characters, so storing
    // ended the text with a NUL.
    EXPECT_EQ(std::string(40, 'N'), stored->Depth.InstrumentName);

    // A second full record replaces the first in place.
    store.Store(MakeRecord("cu2403", 70120.0, 13), 9);
    // The pointer from the first Find stays good and now shows the new values, so a holder of it
    // sees the record change under it.
    EXPECT_EQ(stored, store.Find(9, "cu2403"));
    EXPECT_EQ(70120.0, stored->Depth.LastPrice);
    EXPECT_EQ(13, stored->Depth.Volume);
    EXPECT_EQ("", std::string(stored->Depth.InstrumentName));
}

TEST(TopicDepthMarketDataStorage, KeyIsTopicThenInstrument) {
    CTopicDepthMarketDataStorage store;
    store.Store(MakeRecord("cu2403", 1.0, 1), 9);
    store.Store(MakeRecord("cu2403", 2.0, 2), 10);
    store.Store(MakeRecord("al2403", 3.0, 3), 9);
    const CTopicDepthMarketDataField* a = store.Find(9, "cu2403");
    const CTopicDepthMarketDataField* b = store.Find(10, "cu2403");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(1.0, a->Depth.LastPrice);
    EXPECT_EQ(2.0, b->Depth.LastPrice);
    EXPECT_EQ(3.0, store.Find(9, "al2403")->Depth.LastPrice);
    EXPECT_EQ(nullptr, store.Find(11, "cu2403"));
    // A key that is only the beginning of a stored one is no match.
    EXPECT_EQ(nullptr, store.Find(9, "cu240"));
    // A lookup compares the first 40 characters only.
    std::string longID = std::string(40, 'x');
    store.Store(MakeRecord(longID.c_str(), 4.0, 4), 9);
    EXPECT_EQ(4.0, store.Find(9, (longID + "tail").c_str())->Depth.LastPrice);
}

TEST(TopicDepthMarketDataStorage, DeltaRebuildsTheNextRecord) {
    CTopicDepthMarketDataStorage store;
    const TDepth first = MakeRecord("cu2403", 70110.0, 100);
    TDepth second = MakeRecord("cu2403", 70120.0, 104);
    strcpy(second.UpdateTime, "09:30:02");
    second.BidVolume1 = 3;
    store.Store(first, 9);
    // The delta holds second minus first byte by byte, except the instrument, which stays readable
    // so that the stored record can be found.
    const TDepth* rebuilt = store.ApplyDelta(DepthDifference(second, first), 9);
    ASSERT_NE(nullptr, rebuilt);
    // The result points into the store and is no copy; the next delta for this key overwrites what
    // it points to.
    EXPECT_EQ(rebuilt, &store.Find(9, "cu2403")->Depth);
    EXPECT_TRUE(SameBytes(second, *rebuilt));
    EXPECT_EQ(9, store.Find(9, "cu2403")->TopicID);

    // An all-zero delta (but for the instrument) repeats the stored record.
    const TDepth before = CopyDepth(*rebuilt);
    EXPECT_TRUE(SameBytes(before, *store.ApplyDelta(DepthDifference(before, before), 9)));
}

TEST(TopicDepthMarketDataStorage, DeltaBytesAddWithoutCarry) {
    CTopicDepthMarketDataStorage store;
    TDepth base = MakeRecord("cu2403", 0.0, 0);
    // Written as bytes, not as an int, so the test does not depend on the byte order: 0xFF + 0x01
    // gives 0x00, and the 0x10 beside it must not become 0x11.
    unsigned char volume[4] = {0xFF, 0x10, 0, 0};
    memcpy(&base.Volume, volume, 4);
    store.Store(base, 9);
    TDepth delta = DepthDifference(base, base);
    unsigned char one[4] = {0x01, 0, 0, 0};
    memcpy(&delta.Volume, one, 4);
    const TDepth* rebuilt = store.ApplyDelta(delta, 9);
    unsigned char result[4];
    memcpy(result, &rebuilt->Volume, 4);
    EXPECT_EQ(0x00, result[0]);
    EXPECT_EQ(0x10, result[1]) << "no carry into the next byte";
}

TEST(TopicDepthMarketDataStorage, UnknownInstrumentStartsFromZero) {
    CTopicDepthMarketDataStorage store;
    const TDepth record = MakeRecord("ag2406", 5600.0, 8);
    // The difference from an empty record is the record itself, so adding it to zeros must give it
    // back.
    const TDepth* rebuilt = store.ApplyDelta(DepthDifference(record, TDepth()), 9);
    EXPECT_TRUE(SameBytes(record, *rebuilt));

    // Emptying (a lost session) forgets it: the same delta again starts from zero.
    store.Store(MakeRecord("ag2406", 1.0, 1), 9);
    // The record stored just before differs from the expected one, so if it survived the clearing,
    // the sum below would come out wrong.
    store.Clear();
    EXPECT_EQ(nullptr, store.Find(9, "ag2406"));
    EXPECT_TRUE(SameBytes(record, *store.ApplyDelta(DepthDifference(record, TDepth()), 9)));
}

TEST(TopicDepthMarketDataStorage, DeltaLeavesEveryTextTerminated) {
    CTopicDepthMarketDataStorage store;
    store.Store(MakeRecord("cu2403", 1.0, 1), 9);
    TDepth delta = DepthDifference(MakeRecord("cu2403", 1.0, 1), MakeRecord("cu2403", 1.0, 1));
    // A hostile delta fills every byte of two texts with non-zero sums.
    memset(delta.InstrumentName, 'A', sizeof delta.InstrumentName);
    // Adding 1 to each byte turns SHFE into TIGF and the zero bytes after it into 1; the last byte
    // would be 1 too if it were not set back to NUL.
    memset(delta.ExchangeID, 1, sizeof delta.ExchangeID);
    const TDepth* rebuilt = store.ApplyDelta(delta, 9);
    EXPECT_EQ(std::string(40, 'A'), std::string(rebuilt->InstrumentName));
    EXPECT_EQ('\0', rebuilt->ExchangeID[sizeof rebuilt->ExchangeID - 1]);
    EXPECT_EQ(std::string("TIGF\x01\x01\x01\x01\x01\x01"), std::string(rebuilt->ExchangeID));
    // The delta carries the same identifier, and a plain sum would have changed these bytes, so
    // the key is left out of the addition.
    EXPECT_STREQ("cu2403", rebuilt->InstrumentID);
}

TEST(TopicDepthMarketDataStorage, AddBytesCoversPaddingAndOverlap) {
    TDepth to;
    TDepth delta;
    unsigned char* t = reinterpret_cast<unsigned char*>(&to);
    unsigned char* d = reinterpret_cast<unsigned char*>(&delta);
    for (size_t i = 0; i < sizeof(TDepth); i++) {
        // The two patterns make some sums pass 255 and others not: at i = 10 it is 70 + 74 = 144,
        // at i = 20 it is 140 + 204 = 344, which leaves 88.
        t[i] = static_cast<unsigned char>(i * 7);
        d[i] = static_cast<unsigned char>(i * 13 + 200);
    }
    TDepth expected;
    unsigned char* e = reinterpret_cast<unsigned char*>(&expected);
    for (size_t i = 0; i < sizeof(TDepth); i++) {
        e[i] = static_cast<unsigned char>(t[i] + d[i]);
    }
    CTopicDepthMarketDataStorage::AddBytes(&to, &delta);
    EXPECT_TRUE(SameBytes(expected, to));

    // The same record as both sides doubles every byte.
    for (size_t i = 0; i < sizeof(TDepth); i++) {
        // Must be computed before the call below, which overwrites the bytes t points to.
        e[i] = static_cast<unsigned char>(t[i] * 2);
    }
    CTopicDepthMarketDataStorage::AddBytes(&to, &to);
    EXPECT_TRUE(SameBytes(expected, to));
}

// The additions for any processor and for processors with AVX2 give every byte the sum the byte-wise
// reference gives, padding and last word included, for records of random bytes.
TEST(TopicDepthMarketDataStorage, AdditionsForEveryProcessorAgreeWithTheBytewiseSum) {
    // A fixed seed gives the same records in every run, so a failing record number can be
    // reproduced.
    std::mt19937 random(21);
    typedef void (*TAdd)(TDepth*, const TDepth*);
    std::vector<TAdd> adds = {CTopicDepthMarketDataStorage::AddSeparatePortable};
    // Asked at run time, because calling the AVX2 version on a processor without it would end the
    // process on an illegal instruction.
    if (__builtin_cpu_supports("avx2")) {
        adds.push_back(CTopicDepthMarketDataStorage::AddSeparateAvx2);
    }
    for (int n = 0; n < 2000; n++) {
        TDepth stored;
        TDepth delta;
        TDepth expected;
        unsigned char* t = reinterpret_cast<unsigned char*>(&stored);
        unsigned char* d = reinterpret_cast<unsigned char*>(&delta);
        unsigned char* e = reinterpret_cast<unsigned char*>(&expected);
        for (size_t i = 0; i < sizeof(TDepth); i++) {
            t[i] = static_cast<unsigned char>(random());
            // Every third record has a delta of 0xFF throughout, so each stored byte but 0
            // overflows; for example 0x01 + 0xFF leaves 0x00. A carry leaking into a neighbour
            // would show at once.
            d[i] = static_cast<unsigned char>(n % 3 == 0 ? 0xFF : random());
            e[i] = static_cast<unsigned char>(t[i] + d[i]);
        }
        for (TAdd add : adds) {
            TDepth sum;
            // The additions write into their first argument, so each one gets its own copy of the
            // stored record.
            memcpy(static_cast<void*>(&sum), &stored, sizeof sum);
            add(&sum, &delta);
            ASSERT_TRUE(SameBytes(expected, sum)) << "record " << n;
        }
    }
}

// The hash finds exactly what the index finds: stored keys, near misses (a character more or less, another
// topic) and identifiers around the 40 characters a key holds, stored by full records and by deltas alike.
TEST(TopicDepthMarketDataStorage, HashFindsWhatTheIndexFinds) {
    CTopicDepthMarketDataStorage store;
    std::mt19937 random(15);
    const size_t lengths[] = {1, 6, 29, 30, 31, 32, 39, 40};
    // Few letters, so that identifiers share long prefixes.
    auto text = [&](size_t length) {
        std::string id;
        for (size_t i = 0; i < length; i++) {
            id += static_cast<char>('a' + random() % 3);
        }
        return id;
    };
    std::vector<std::pair<int, std::string>> stored;
    for (int n = 0; n < 3000; n++) {
        const int topic = static_cast<int>(random() % 4);
        const std::string id = text(lengths[random() % (sizeof lengths / sizeof lengths[0])]);
        if (n % 2 == 0) {
            // Identifiers may repeat, and a delta is then added onto the existing record. The
            // contents do not matter here, only which keys exist.
            store.Store(MakeRecord(id.c_str(), n, n), static_cast<WORD>(topic));
        } else {
            store.ApplyDelta(MakeRecord(id.c_str(), n, n), static_cast<WORD>(topic));
        }
        stored.emplace_back(topic, id);
    }
    int found = 0;
    for (const auto& key : stored) {
        const std::string id = key.second;
        // The next topic may or may not be stored, so both hits and misses occur; 70000 is more
        // than 16 bits hold and must not be cut down to a stored topic.
        for (int topic : {key.first, key.first + 1, 70000}) {
            for (const std::string& probe :
                 {id, id.substr(0, id.size() - 1), id + "a", id + std::string(45 - id.size(), 'b')}) {
                const CTopicDepthMarketDataField* byHash = store.Find(topic, probe.c_str());
                // Compares the pointers, so both look-ups must give the very same record, or both
                // none.
                EXPECT_EQ(store.FindInIndex(topic, probe.c_str()), byHash) << topic << " " << probe;
                found += byHash != nullptr;
            }
        }
        ASSERT_NE(nullptr, store.Find(key.first, id.c_str()));
    }
    // Each of the 3000 keys is found at least once by its own identifier. The count goes beyond
    // that because the longer probes of a 40-character identifier match it too, as only 40
    // characters are compared.
    EXPECT_GT(found, 3000);

    // Both look-ups are asked afterwards, since an entry left in either one would still be found.
    store.Clear();
    EXPECT_EQ(nullptr, store.Find(stored[0].first, stored[0].second.c_str()));
    EXPECT_EQ(nullptr, store.FindInIndex(stored[0].first, stored[0].second.c_str()));
}

// The normalised copy for processors with AVX2 writes the bytes the portable one writes and leaves the
// bytes it leaves, for records of every awkward value.
TEST(TopicDepthMarketDataStorage, StreamCopiesForEveryProcessorAgree) {
    if (!__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    EXPECT_TRUE(test_support::SameWrites(CTopicDepthMarketDataStorage::CopyStreamPortable,
                                         CTopicDepthMarketDataStorage::CopyStreamAvx2, 5, 3000));
}

}  // namespace
