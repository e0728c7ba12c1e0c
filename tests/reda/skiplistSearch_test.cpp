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

} // namespace
