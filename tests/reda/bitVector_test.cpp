// Bit vectors: counts, life cycle, resize, copy, compare and byte operations.
#include "reda/reda_bitVector.h"

#include "redaTestLog.h"

#include <gtest/gtest.h>

namespace {

// Counts round up to whole bytes: 8 bits fit in 1 byte, 9 need 2 and 17 need 3. Finalize leaves
// data null, which is what lets the second call pass without effect.
TEST(BitVector, ByteCountsFollowBitCounts) {
    const struct {
        int bits;
        int bytes;
    } cases[] = {{1, 1}, {8, 1}, {9, 2}, {17, 3}, {64, 8}};
    for (const auto &c : cases) {
        REDABitVector v;
        ASSERT_EQ(1, REDABitVector_initialize(&v, c.bits));
        EXPECT_EQ(c.bytes, v.byteCount) << c.bits;
        EXPECT_EQ(c.bits, REDABitVector_size(&v));
        REDABitVector_finalize(&v);
        EXPECT_EQ(nullptr, v.data);
        REDABitVector_finalize(&v); // a vector without bytes is left alone
    }
}

// The count is taken as unsigned, so -5 becomes 4294967291 and is refused as too large, although
// the message prints -5. 0x80000000 is one past the largest count, 2147483647.
TEST(BitVector, RefusesCountsOutOfRange) {
    redatest::LogCapture log;
    EXPECT_EQ(nullptr, REDABitVector_new(0));
    EXPECT_TRUE(
        log.contains("REDABitVector_initialize: size too small (allowed: 1, specified: 0)"));
    log.clear();
    // Holds indeterminate values here, so the null data checked below can only come from the
    // refused initialize.
    REDABitVector v;
    EXPECT_EQ(0, REDABitVector_initialize(&v, -5));
    EXPECT_TRUE(log.contains(
        "REDABitVector_initialize: size too large (allowed: 2147483647, specified: -5)"));
    EXPECT_EQ(nullptr, v.data);
    EXPECT_EQ(nullptr, REDABitVector_new(0x80000000u));
}

TEST(BitVector, CompareOrdersByCountThenBytes) {
    REDABitVector *a = REDABitVector_new(16), *b = REDABitVector_new(8), *c = REDABitVector_new(16);
    ASSERT_TRUE(a && b && c);
    // Different counts decide alone, and the result is their difference: 16 - 8 = 8, or -8 with
    // the operands swapped.
    EXPECT_EQ(8, REDABitVector_compare(a, b));
    EXPECT_EQ(-8, REDABitVector_compare(b, a));
    EXPECT_EQ(0, REDABitVector_compare(a, c));
    EXPECT_EQ(1, REDABitVector_equals(a, c));
    c->data[1] = 1;
    // The counts are equal, so the bytes decide: byte 1 is 0 in a and 1 in c, which puts a first.
    EXPECT_LT(REDABitVector_compare(a, c), 0);
    EXPECT_EQ(0, REDABitVector_equals(a, c));
    EXPECT_EQ(0, REDABitVector_compare(a, a));
    REDABitVector_delete(a);
    REDABitVector_delete(b);
    REDABitVector_delete(c);
}

TEST(BitVector, ResizeKeepsBytesAndClearsNewOnes) {
    REDABitVector *v = REDABitVector_new(8);
    ASSERT_NE(nullptr, v);
    v->data[0] = 0xA5;
    uint8_t *before = v->data;
    // Resizing to the current count keeps the same allocation. Growing may move it, so before is
    // not used after the next resize.
    EXPECT_EQ(1, REDABitVector_resize(v, 8));
    EXPECT_EQ(before, v->data);
    ASSERT_EQ(1, REDABitVector_resize(v, 24));
    EXPECT_EQ(24, v->bitCount);
    EXPECT_EQ(3, v->byteCount);
    EXPECT_EQ(0xA5, v->data[0]);
    EXPECT_EQ(0, v->data[1]);
    EXPECT_EQ(0, v->data[2]);
    REDABitVector_delete(v);
}

TEST(BitVector, CopyOneZeroOrAnd) {
    REDABitVector *a = REDABitVector_new(12), *b = REDABitVector_new(40);
    ASSERT_TRUE(a && b);
    REDABitVector_one(a);
    EXPECT_EQ(0xFF, a->data[0]);
    EXPECT_EQ(0xFF, a->data[1]); // the four bits beyond the count too
    ASSERT_EQ(1, REDABitVector_copy(b, a));
    EXPECT_EQ(12, b->bitCount);
    EXPECT_EQ(1, REDABitVector_equals(a, b));

    REDABitVector_zero(b);
    b->data[0] = 0x0F;
    // The result goes into the first operand, which is also returned: FF FF and 0F 00 give 0F 00.
    EXPECT_EQ(a, REDABitVector_and(a, b));
    EXPECT_EQ(0x0F, a->data[0]);
    EXPECT_EQ(0x00, a->data[1]);
    b->data[1] = 0x80;
    EXPECT_EQ(a, REDABitVector_or(a, b));
    EXPECT_EQ(0x80, a->data[1]);

    // An operand with fewer bytes than the result is refused, not over-read.
    REDABitVector *shortOne = REDABitVector_new(8);
    redatest::LogCapture log;
    // a has 2 bytes and shortOne has 1; the refusal leaves the last byte of a at 0x80.
    EXPECT_EQ(nullptr, REDABitVector_or(a, shortOne));
    EXPECT_EQ(0x80, a->data[1]);
    REDABitVector_delete(shortOne);
    REDABitVector_delete(a);
    REDABitVector_delete(b);
}

} // namespace
