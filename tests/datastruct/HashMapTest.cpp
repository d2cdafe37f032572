/*
 * Checks CHashMap with pointer values: lookup, erasing, duplicate keys, iteration order and the
 * reuse of nodes. The bucket is the key modulo the bucket count given to the constructor, and a
 * new node goes to the front of its bucket. That one rule decides both which duplicate is found
 * and the order in which a walk meets the entries.
 */
#include "datastruct/HashMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace dravo_vbn {
namespace {

typedef CHashMap<uint32_t, int*> CIntMap;

std::vector<std::pair<uint32_t, int*>> Walk(const CIntMap& map) {
    std::vector<std::pair<uint32_t, int*>> entries;
    for (const CIntMap::TNode& node : map) {
        entries.emplace_back(node.key, node.value);
    }
    return entries;
}

TEST(HashMap, KeysSharingABucket) {
    int one = 1, fiftyFour = 54;
    CIntMap map(53);
    map.Insert(1, &one);
    map.Insert(54, &fiftyFour);
    EXPECT_EQ(map.Find(1), &one);
    EXPECT_EQ(map.Find(54), &fiftyFour);
    // 107 % 53 is 1 as well, so the search meets both nodes of the bucket and must reject them by
    // key.
    EXPECT_EQ(map.Find(107), nullptr);
    map.Erase(54);
    EXPECT_EQ(map.Find(54), nullptr);
    EXPECT_EQ(map.Find(1), &one);
    // Erasing a key that is no longer there changes nothing, so the count stays at 1.
    map.Erase(54);
    EXPECT_EQ(map.GetCount(), 1);
}

TEST(HashMap, DuplicateKeyFindsTheNewestFirst) {
    int older = 1, newer = 2;
    CIntMap map(53);
    map.Insert(7, &older);
    map.Insert(7, &newer);
    EXPECT_EQ(map.Find(7), &newer);
    // Only the newest entry goes, which brings the older one back into view.
    map.Erase(7);
    EXPECT_EQ(map.Find(7), &older);
}

TEST(HashMap, IteratesBucketsInOrderNewestFirstWithinABucket) {
    // Only the addresses are used, so the elements need no values.
    int v[5];
    CIntMap map(53);
    map.Insert(54, &v[0]);          // bucket 1
    map.Insert(0xFFFFFFFF, &v[1]);  // 4294967295 % 53 = 41
    map.Insert(1, &v[2]);           // bucket 1, in front of 54
    map.Insert(53, &v[3]);          // bucket 0
    map.Insert(52, &v[4]);          // bucket 52, the last
    std::vector<std::pair<uint32_t, int*>> expected = {
        {53, &v[3]}, {1, &v[2]}, {54, &v[0]}, {0xFFFFFFFF, &v[1]}, {52, &v[4]}};
    EXPECT_EQ(Walk(map), expected);
    EXPECT_EQ(map.GetCount(), 5);
    EXPECT_TRUE(Walk(CIntMap(53)).empty());
}

TEST(HashMap, ErasedNodesAreReusedAndClearEmptiesAll) {
    int a = 0, b = 0;
    CIntMap map(53);
    map.Insert(3, &a);
    // The address is kept only for comparison; after Erase the node no longer holds an entry.
    const CIntMap::TNode* node = &*map.begin();
    map.Erase(3);
    map.Insert(4, &b);
    EXPECT_EQ(&*map.begin(), node);  // the free node came back
    map.Clear();
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_EQ(map.Find(4), nullptr);
    EXPECT_TRUE(Walk(map).empty());
    // A cleared map must remain usable, with nodes still to be had for new entries.
    map.Insert(4, &b);
    EXPECT_EQ(map.Find(4), &b);
}

TEST(HashMap, SixteenBitKeys) {
    int v = 0;
    CHashMap<uint16_t, int*> map(53);
    map.Insert(0xFFFF, &v);
    EXPECT_EQ(map.Find(0xFFFF), &v);
}

}  // namespace
}  // namespace dravo_vbn
