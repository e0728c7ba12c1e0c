// Lookups by key in a skiplist, against a sorted model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "reda/reda_skiplist.h"
#include "reda/skiplistSearch.hpp"

namespace {

int compareKeys(const void *a, const void *b) {
    const int32_t x = *static_cast<const int32_t *>(a);
    const int32_t y = *static_cast<const int32_t *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(SkiplistSearch, FindsEqualKeysAndLowerBoundsLikeASortedModel) {
    REDASkiplistDescription description{};
    ASSERT_EQ(REDASkiplist_newDefaultAllocator(&description, 8, 16), 1);
    REDASkiplist list{};
    ASSERT_EQ(REDASkiplist_init(&list, &description, compareKeys, nullptr, 0, 0), 1);
    EXPECT_EQ(pavo::reda::skiplistFirst(&list), nullptr);
    const int32_t probe0 = 0;
    EXPECT_EQ(pavo::reda::skiplistLowerBound(&list, &probe0), nullptr);

    std::mt19937 random(7);
    std::vector<int32_t> keys(200);
    for (int32_t &k : keys) {
        k = static_cast<int32_t>(random() % 1000) * 2; // even keys; odd probes miss
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<int32_t> shuffled = keys;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::vector<int32_t> storage = shuffled; // stable addresses for the nodes
    for (int32_t &k : storage) {
        int existed = 0;
        ASSERT_NE(REDASkiplist_assertNodeEA(&list, &existed, &k, 0, 0), nullptr);
    }
    for (int32_t probe = -1; probe <= 2001; ++probe) {
        const auto it = std::lower_bound(keys.begin(), keys.end(), probe);
        REDASkiplistNode *bound = pavo::reda::skiplistLowerBound(&list, &probe);
        if (it == keys.end()) {
            EXPECT_EQ(bound, nullptr) << probe;
        } else {
            ASSERT_NE(bound, nullptr) << probe;
            EXPECT_EQ(*static_cast<int32_t *>(bound->userData), *it) << probe;
        }
        const bool present = it != keys.end() && *it == probe;
        EXPECT_EQ(pavo::reda::skiplistFind(&list, &probe) != nullptr, present) << probe;
        int32_t *record = pavo::reda::skiplistFindRecord<int32_t>(&list, &probe);
        EXPECT_EQ(record != nullptr && *record == probe, present) << probe;
    }
    EXPECT_EQ(*static_cast<int32_t *>(pavo::reda::skiplistFirst(&list)->userData), keys.front());
    REDASkiplist_finalize(&list);
    REDASkiplist_deleteDefaultAllocator(&description);
}

// Ranges [first, last] of a list ordered by first; a search by one number
// with a compare that puts a range equal to the numbers it holds.
TEST(SkiplistSearch, AComparePassedInSearchesByAKeyOfAnotherShape) {
    struct Range {
        int32_t first;
        int32_t last;
    };
    const auto byFirst = [](const void *a, const void *b) {
        return compareKeys(&static_cast<const Range *>(a)->first,
                           &static_cast<const Range *>(b)->first);
    };
    REDASkiplistDescription description{};
    ASSERT_EQ(REDASkiplist_newDefaultAllocator(&description, 8, 8), 1);
    REDASkiplist list{};
    ASSERT_EQ(REDASkiplist_init(&list, &description, byFirst, nullptr, 0, 0), 1);
    Range ranges[] = {{30, 39}, {10, 14}, {20, 20}};
    for (Range &r : ranges) {
        int existed = 0;
        ASSERT_NE(REDASkiplist_assertNodeEA(&list, &existed, &r, 0, 0), nullptr);
    }
    const auto holding = [](const void *range, const void *number) {
        const auto *r = static_cast<const Range *>(range);
        const int32_t n = *static_cast<const int32_t *>(number);
        return r->last < n ? -1 : (r->first > n ? 1 : 0);
    };
    struct Case {
        int32_t number;
        int32_t found;      // first of the range holding it, 0: none
        int32_t lowerBound; // first of the first range not before it, 0: none
        int32_t before;     // first of the last range before it, 0: the head
    };
    const Case cases[] = {{5, 0, 10, 0},    {10, 10, 10, 0},  {14, 10, 10, 0}, {15, 0, 20, 10},
                          {20, 20, 20, 10}, {35, 30, 30, 20}, {40, 0, 0, 30}};
    const auto firstOf = [](const REDASkiplistNode *node) {
        return node != nullptr ? static_cast<const Range *>(node->userData)->first : 0;
    };
    for (const Case &c : cases) {
        EXPECT_EQ(firstOf(pavo::reda::skiplistFind(&list, &c.number, holding)), c.found)
            << c.number;
        EXPECT_EQ(firstOf(pavo::reda::skiplistLowerBound(&list, &c.number, holding)), c.lowerBound)
            << c.number;
        const REDASkiplistNode *before = pavo::reda::skiplistLastBefore(&list, &c.number, holding);
        EXPECT_EQ(before == list.head ? 0 : firstOf(before), c.before) << c.number;
    }
    const int32_t thirty = 30;
    REDASkiplistNode *last = pavo::reda::skiplistFind(&list, &thirty, holding);
    EXPECT_EQ(firstOf(pavo::reda::skiplistPrevious(&list, last)), 20);
    EXPECT_EQ(pavo::reda::skiplistPrevious(&list, pavo::reda::skiplistFirst(&list)), nullptr);
    REDASkiplist_finalize(&list);
    REDASkiplist_deleteDefaultAllocator(&description);
}

} // namespace
