// Ordered data types: the word orders, compare by size, text and print forms
// and the binary search.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "reda/reda_buffer.h"
#include "reda/reda_orderedDataType.h"
#include "redaTestLog.h"

namespace {

TEST(OrderedDataType, WordOrdersAreUnsignedOrSignedFromTheFirstWord) {
    const uint32_t big = 0xFFFFFFFFu;
    const uint32_t one = 1;
    EXPECT_EQ(REDAOrderedDataType_compareUInt(&big, &one), 1);
    EXPECT_EQ(REDAOrderedDataType_compareInt(&big, &one), -1);
    const uint32_t a[2] = {1, 0};
    const uint32_t b[2] = {0, 0xFFFFFFFFu};
    EXPECT_EQ(REDAOrderedDataType_compareDoubleUInt(a, b), 1);
    EXPECT_EQ(REDAOrderedDataType_compareDoubleUInt(a, a), 0);
    uint32_t nine1[9] = {};
    uint32_t nine2[9] = {};
    nine2[8] = 1;
    EXPECT_EQ(REDAOrderedDataType_compareNineUInt(nine1, nine2), -1);
    int x = 0;
    int y = 0;
    const void *px = &x;
    const void *py = &y;
    EXPECT_EQ(REDAOrderedDataType_comparePointer(&px, &py), px < py ? -1 : 1);
    EXPECT_EQ(REDAOrderedDataType_comparePointerNullness(nullptr, &x), -1);
    EXPECT_EQ(REDAOrderedDataType_comparePointerNullness(&x, &y), 0);
    EXPECT_EQ(REDAOrderedDataType_comparePointerNullness(&x, nullptr), 1);
}

TEST(OrderedDataType, CompareFromSize) {
    EXPECT_EQ(REDAOrderedDataType_defineCompareFromSize(24), REDAOrderedDataType_compareSixUInt);
    EXPECT_EQ(REDAOrderedDataType_defineCompareFromSize(4), REDAOrderedDataType_compareUInt);
    redatest::LogCapture log;
    EXPECT_EQ(REDAOrderedDataType_defineCompareFromSize(28),
              REDAOrderedDataType_compareUnsupported);
    EXPECT_TRUE(log.contains("unsupported size"));
    REDAOrderedDataType type = {4, 4, REDAOrderedDataType_compareUInt, nullptr};
    REDAOrderedDataType_define(&type, -1, 8, nullptr, nullptr);
    EXPECT_EQ(type.size, 4);
    EXPECT_TRUE(log.contains("size < 0"));
}

TEST(OrderedDataType, TextNeedsElevenBytesAWord) {
    const uint32_t words[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    char text[128];
    std::memset(text, '#', sizeof text);
    REDABuffer tooSmall = {21, text};
    EXPECT_EQ(REDAOrderedDataType_toStringDoubleInt(words, &tooSmall), nullptr);
    EXPECT_EQ(text[0], '#');
    REDABuffer room = {22, text};
    EXPECT_EQ(REDAOrderedDataType_toStringDoubleInt(words, &room), text);
    EXPECT_STREQ(text, "0x00000001,0x00000002");
    EXPECT_EQ(room.length, 22);
    REDABuffer nine = {99, text};
    ASSERT_NE(REDAOrderedDataType_toStringNineInt(words, &nine), nullptr);
    EXPECT_EQ(std::strlen(text), 98u);
}

TEST(OrderedDataType, PrintFollowsTheLabelConvention) {
    const uint32_t value = 0xAB;
    redatest::LogCapture log;
    REDAOrderedDataType_printInt(&value, "key", 1);
    EXPECT_EQ(log.all(), "   key: 0x000000AB\n");
    log.clear();
    REDAOrderedDataType_printInt(&value, MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL, 3);
    EXPECT_EQ(log.all(), "0x000000AB");
    log.clear();
    REDAOrderedDataType_printInt(&value, nullptr, 0);
    EXPECT_EQ(log.all(), "0x000000AB\n");
    log.clear();
    const uint64_t big = 0x1122334455667788ull;
    REDAOrderedDataType_printLongLong(&big, nullptr, 0);
    EXPECT_EQ(log.all(), "0x1122334455667788\n");
}

TEST(OrderedDataType, BinarySearch) {
    const uint32_t sorted[] = {1, 3, 5};
    const uint32_t three = 3;
    const uint32_t four = 4;
    EXPECT_EQ(
        REDAOrderedDataType_binarySearch(&three, sorted, 3, 4, REDAOrderedDataType_compareUInt),
        &sorted[1]);
    EXPECT_EQ(
        REDAOrderedDataType_binarySearch(&four, sorted, 3, 4, REDAOrderedDataType_compareUInt),
        nullptr);
    EXPECT_EQ(
        REDAOrderedDataType_binarySearch(&three, sorted, 0, 4, REDAOrderedDataType_compareUInt),
        nullptr);
    EXPECT_EQ(
        REDAOrderedDataType_binarySearch(nullptr, sorted, 3, 4, REDAOrderedDataType_compareUInt),
        nullptr);
}

} // namespace
