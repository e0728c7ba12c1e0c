// Hashed skiplists: bucket choice, the simple hashes, counts and walks across
// buckets.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"
#include "redaTestLog.h"

namespace {

// The int bucket count is converted to unsigned for the remainder, so the result lies between 0
// and bucketCount - 1 even for keys above the int range. A bucket count of zero must not be
// passed.
int hashByValue(const void *key, int bucketCount) {
    return static_cast<int>(*static_cast<const uint32_t *>(key) % bucketCount);
}

// The description supplies the allocator that the lists are built with, so a test has to delete
// its lists before TearDown takes the allocator away.
class HashedSkiplist : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(REDASkiplist_newDefaultAllocator(&description_, 5, 4)); }
    void TearDown() override { REDASkiplist_deleteDefaultAllocator(&description_); }
    REDASkiplistDescription description_;
};

TEST(Hash, SimpleHashesWrapAndTakeTheRemaindersMagnitude) {
    const int32_t minus7 = -7;
    const int32_t seven = 7;
    // C++ gives -7 % 4 = -3. A negative value cannot index a bucket, so the magnitude 3 is used,
    // and -7 and 7 share a bucket.
    EXPECT_EQ(REDAHash_hashSimpleInt(&minus7, 4), 3);
    EXPECT_EQ(REDAHash_hashSimpleInt(&seven, 4), 3);
    // 0x7FFFFFFF + 1 wraps to -2147483648, whose remainder by 5 is -3, giving bucket 3.
    const int32_t wrap[] = {0x7FFFFFFF, 1};
    EXPECT_EQ(REDAHash_hashSimpleDoubleInt(wrap, 5), 3);
    // Each hash sums its own leading part of the array: 1+2+3 = 6, then 10 % 7 = 3, then 15 % 7 =
    // 1.
    const int32_t five[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(REDAHash_hashSimpleTripleInt(five, 7), 6);
    EXPECT_EQ(REDAHash_hashSimpleQuadInt(five, 7), 3);
    EXPECT_EQ(REDAHash_hashSimpleFiveInt(five, 7), 1);
}

// Below four buckets the request collapses to one plain skiplist, and the hash function is dropped
// so that it is not called for nothing.
TEST_F(HashedSkiplist, ThreeBucketsMeanNoHashingAndFourMeanFour) {
    REDAHashDefinition three = {REDAHash_hashSimpleInt, 3};
    REDAHashedSkiplist *list =
        REDAHashedSkiplist_new(&description_, REDAOrderedDataType_compareUInt, &three);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->bucketCount, 1);
    EXPECT_EQ(list->hashFunction, nullptr);
    REDAHashedSkiplist_delete(list);
    REDAHashDefinition four = {REDAHash_hashSimpleInt, 4};
    list = REDAHashedSkiplist_new(&description_, REDAOrderedDataType_compareUInt, &four);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->bucketCount, 4);
    for (int b = 0; b < 4; ++b) {
        // The head node carries its bucket index as well, which lets a walk start from the head of
        // an empty bucket.
        EXPECT_EQ(list->buckets[b]->head->bucket, b);
    }
    REDAHashedSkiplist_delete(list);
}

TEST_F(HashedSkiplist, AssertRemoveCountAndWalkAcrossBuckets) {
    // Buckets 0 and 2 stay empty; 1 and 3 hold keys.
    uint32_t keys[] = {13, 1, 5, 3, 7, 11};
    // The keys are small and positive, so both hashes send 13, 1 and 5 to bucket 1 and 3, 7 and 11
    // to bucket 3. One set of expectations serves both rounds.
    for (REDAHashFunction hash : {static_cast<REDAHashFunction>(REDAHash_hashSimpleInt),
                                  static_cast<REDAHashFunction>(hashByValue)}) {
        REDAHashDefinition definition = {hash, 4};
        REDAHashedSkiplist *list =
            REDAHashedSkiplist_new(&description_, REDAOrderedDataType_compareUInt, &definition);
        ASSERT_NE(list, nullptr);
        // The loop variable must be a reference: the list keeps the address it is given, not a
        // copy, so the keys have to outlive the list.
        for (uint32_t &k : keys) {
            // -1 is neither answer, so reading 0 afterwards proves that the call wrote the flag.
            int existed = -1;
            REDASkiplistNode *node = REDAHashedSkiplist_assertNodeEA(list, &existed, &k, 0);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(existed, 0);
            EXPECT_EQ(node->bucket, static_cast<int>(k % 4));
        }
        // An equal key at another address finds the existing node. Its userData still points at
        // keys[2], and the count stays at 6.
        uint32_t again = 5;
        int existed = 0;
        EXPECT_EQ(REDAHashedSkiplist_assertNodeEA(list, &existed, &again, 0)->userData, &keys[2]);
        EXPECT_EQ(existed, 1);
        EXPECT_EQ(list->nodeCount, 6);

        std::vector<uint32_t> walked;
        REDASkiplistNode *position = list->buckets[0]->head->forward[0];
        if (position == nullptr) {
            // The step to the next bucket reads the bucket index from the node it is given, so an
            // empty first bucket is left by way of its head.
            position = list->buckets[0]->head;
            REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(list, &position);
        }
        while (position != nullptr) {
            walked.push_back(*static_cast<uint32_t *>(position->userData));
            REDASkiplistNode *next = position->forward[0];
            // At the end of a bucket the current node is passed on, not the null successor,
            // because its bucket index is still needed. After the last bucket the call sets
            // position to null and the loop ends.
            if (next == nullptr) {
                REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(list, &position);
            } else {
                position = next;
            }
        }
        // Order holds within a bucket only; the walk as a whole is not sorted, as 13 comes before
        // 3.
        EXPECT_EQ(walked, (std::vector<uint32_t>{1, 5, 13, 3, 7, 11}));

        // Removal only unlinks the node and hands it over, so it must still be deleted through the
        // list.
        REDASkiplistNode *removed = REDAHashedSkiplist_removeNodeEA(list, &again);
        ASSERT_NE(removed, nullptr);
        REDAHashedSkiplist_deleteNode(list, removed);
        EXPECT_EQ(list->nodeCount, 5);
        EXPECT_EQ(REDAHashedSkiplist_removeNodeEA(list, &again), nullptr);

        REDAHashedSkiplistInfo *info = REDAHashedSkiplistInfo_new(list);
        ASSERT_NE(info, nullptr);
        // The total is the sum over the buckets plus a fixed 32 for the list itself.
        int memory = 32;
        for (int b = 0; b < 4; ++b) {
            memory += info->bucketInfos[b]->memory;
        }
        EXPECT_EQ(info->memory, memory);
        redatest::LogCapture log;
        REDAHashedSkiplistInfo_print(info, 0);
        EXPECT_TRUE(log.contains("    (nodes@bucket :"));
        // With 5 removed, bucket 1 holds 1 and 13 and bucket 3 still holds three keys. Empty
        // buckets are left out of the print.
        EXPECT_TRUE(log.contains(" 2@1"));
        EXPECT_TRUE(log.contains(" 3@3"));
        EXPECT_FALSE(log.contains("@0"));
        REDAHashedSkiplistInfo_delete(info);

        // Clearing drops the nodes but keeps the buckets, so their counts can still be read before
        // the list is deleted.
        REDAHashedSkiplist_clearEA(list);
        EXPECT_EQ(list->nodeCount, 0);
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(list->buckets[b]->count, 0);
        }
        REDAHashedSkiplist_delete(list);
    }
}

} // namespace
