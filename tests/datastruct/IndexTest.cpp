/*
 * Checks CIndex, a balanced binary tree of object pointers ordered by a comparison function. Check
 * walks a tree recursively, verifies its links, heights and balance, and records the objects in
 * order, so that the random test can compare them with a stably sorted list. Smaller tests pin
 * down the rotations, equal keys, clearing, and the stop on a comparison result out of range.
 */
#include "datastruct/Index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <utility>
#include <vector>

namespace dravo_vbn {
namespace {

// The index stores pointers to these items, so an item must stay at its address while it is in the
// index.
struct TItem {
    int key;
    int seq;  // insertion order
};

int CompareKeys(void* a, void* b) {
    int ka = static_cast<TItem*>(a)->key;
    int kb = static_cast<TItem*>(b)->key;
    // The result must be -1, 0 or 1, because the index stops the program on other values;
    // returning ka - kb would not do. seq is left out, so items with the same key compare as
    // equal.
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Walks the tree in order and checks every node's links, height and balance; returns the
// subtree's height.
int Check(const CIndexNode* node, const CIndexNode* parent, std::vector<const TItem*>* inOrder) {
    if (node == nullptr) {
        // An empty subtree counts as 0, which makes a leaf 1 high.
        return 0;
    }
    EXPECT_EQ(node->parent, parent);
    int hl = Check(node->left, node, inOrder);
    // Recording between the two recursive calls yields the objects in sorted order.
    inOrder->push_back(static_cast<const TItem*>(node->object));
    int hr = Check(node->right, node, inOrder);
    // The two checks together bound the difference in both directions: heights 3 and 1 fail here,
    // 1 and 3 fail on the next line.
    EXPECT_LE(hl - hr, 1);
    EXPECT_LE(hr - hl, 1);
    EXPECT_EQ(node->height, 1 + std::max(hl, hr));
    return node->height;
}

TEST(Index, RandomInsertsMatchAStableSortedModel) {
    // The fixed seed repeats the same sequence on every run, so a failing round can be reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 20; round++) {
        CIndex index(CompareKeys);
        // A deque leaves its elements in place when it grows at the end; a vector would move them
        // and break the pointers held by index and model.
        std::deque<TItem> items;
        std::vector<const TItem*> model;
        int count = 1 + static_cast<int>(random() % 400);
        int keyRange = 1 + static_cast<int>(random() % 60);  // small ranges give many equal keys
        for (int i = 0; i < count; i++) {
            items.push_back(TItem{static_cast<int>(random() % keyRange), i});
            CIndexNode* node = index.Insert(&items.back());
            EXPECT_EQ(node->object, &items.back());
            model.push_back(&items.back());
        }
        // A stable sort keeps equal keys in insertion order, which is the order the index must
        // give them.
        std::stable_sort(model.begin(), model.end(),
                         [](const TItem* a, const TItem* b) { return a->key < b->key; });
        std::vector<const TItem*> inOrder;
        int height = Check(index.GetRoot(), nullptr, &inOrder);
        ASSERT_EQ(inOrder, model) << "round " << round;
        // An AVL tree of n nodes is lower than 1.45 log2(n + 2).
        EXPECT_LT(height, 1.45 * std::log2(count + 2.0));

        // Keys run from 0 to keyRange - 1, so the first and last probes fall below and above them
        // all and must find nothing.
        for (int key = -1; key <= keyRange; key++) {
            TItem probe{key, -1};
            CIndexNode* found = index.SearchFirst(&probe);
            auto first =
                std::find_if(model.begin(), model.end(), [key](const TItem* t) { return t->key == key; });
            if (first == model.end()) {
                EXPECT_EQ(found, nullptr);
            } else {
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(found->object, *first);  // the earliest inserted of the equal ones
            }
        }
    }
}

TEST(Index, RotationsOnThreeNodes) {
    struct Case {
        int keys[3];
    };
    // The first two orders need a single rotation to the left or right. The last two bend in the
    // middle and need a double one. All four must end with 2 at the top.
    const Case cases[] = {{{1, 2, 3}}, {{3, 2, 1}}, {{3, 1, 2}}, {{1, 3, 2}}};
    for (const Case& c : cases) {
        TItem items[3] = {{c.keys[0], 0}, {c.keys[1], 1}, {c.keys[2], 2}};
        CIndex index(CompareKeys);
        for (TItem& item : items) {
            index.Insert(&item);
        }
        CIndexNode* root = index.GetRoot();
        EXPECT_EQ(static_cast<TItem*>(root->object)->key, 2);
        EXPECT_EQ(root->height, 2);
        // The rotation puts another node at the top, whose parent link must then be cleared.
        EXPECT_EQ(root->parent, nullptr);
        EXPECT_EQ(static_cast<TItem*>(root->left->object)->key, 1);
        EXPECT_EQ(static_cast<TItem*>(root->right->object)->key, 3);
    }
}

TEST(Index, EqualObjectsAreAllKeptAndTheFirstIsFound) {
    TItem items[3] = {{5, 0}, {5, 1}, {5, 2}};
    CIndex index(CompareKeys);
    for (TItem& item : items) {
        index.Insert(&item);
    }
    std::vector<const TItem*> inOrder;
    Check(index.GetRoot(), nullptr, &inOrder);
    ASSERT_EQ(inOrder.size(), 3u);
    EXPECT_EQ(inOrder[0], &items[0]);
    EXPECT_EQ(inOrder[2], &items[2]);
    // Only the key of the probe matters to the comparison; it need not be an object from the
    // index.
    TItem probe{5, -1};
    EXPECT_EQ(index.SearchFirst(&probe)->object, &items[0]);
}

TEST(Index, EmptyAndCleared) {
    CIndex index(CompareKeys);
    TItem probe{1, -1};
    EXPECT_EQ(index.SearchFirst(&probe), nullptr);
    TItem item{1, 0};
    index.Insert(&item);
    EXPECT_NE(index.SearchFirst(&probe), nullptr);
    index.Clear();
    EXPECT_EQ(index.SearchFirst(&probe), nullptr);
    EXPECT_EQ(index.GetRoot(), nullptr);
    // After Clear the next insert starts a new tree, with its node as the root.
    CIndexNode* node = index.Insert(&item);
    EXPECT_EQ(index.GetRoot(), node);
    EXPECT_EQ(node->height, 1);
}

int CompareBroken(void*, void*) {
    return 2;
}

TEST(IndexDeathTest, CompareResultOutsideMinusOneToOneStops) {
    CIndex index(CompareBroken);
    TItem item{1, 0};
    // An insert into an empty tree has nothing to compare with, so the broken function is first
    // called by the search below, inside the child process.
    index.Insert(&item);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            index.SearchFirst(&item);
        },
        ::testing::ExitedWithCode(1), "DesignError:false");
}

}  // namespace
}  // namespace dravo_vbn
