// Sequence-number order, carries and printing.
#include <gtest/gtest.h>

#include "reda/reda_sequenceNumber.h"
#include "reda/reda_string.h"
#include "reda/sequenceNumber.hpp"
#include "redaTestLog.h"

namespace {

TEST(SequenceNumber, OrderAndCarries) {
    REDASequenceNumber a = {0, 0xFFFFFFFFu};
    REDASequenceNumber_plusplus(&a);
    EXPECT_EQ(1, a.high);
    EXPECT_EQ(0u, a.low);
    REDASequenceNumber_minusminus(&a);
    EXPECT_EQ(0, a.high);
    EXPECT_EQ(0xFFFFFFFFu, a.low);

    const REDASequenceNumber minusOne = {-1, 0xFFFFFFFFu};
    const REDASequenceNumber zero = {0, 0};
    const REDASequenceNumber lowHigh = {0, 0x80000000u};
    const REDASequenceNumber lowLow = {0, 0x7FFFFFFFu};
    EXPECT_EQ(-1, REDASequenceNumber_compare(&minusOne, &zero));
    EXPECT_EQ(1, REDASequenceNumber_compare(&lowHigh, &lowLow));
    EXPECT_EQ(0, REDASequenceNumber_compare(&zero, &zero));
    EXPECT_EQ(-1, REDASequenceNumber_toInt64(&minusOne));

    const REDASequenceNumber one = {1, 0};
    EXPECT_EQ(4294967296.0, REDASequenceNumber_toDouble(&one));
    EXPECT_EQ(1, REDASequenceNumber_isNext(&a, &one));
    EXPECT_EQ(0, REDASequenceNumber_isNext(&one, &a));

    REDASequenceNumber max = REDA_SEQUENCE_NUMBER_MAX;
    REDASequenceNumber_plusplus(&max);
    EXPECT_EQ((int32_t)0x80000000, max.high);
    EXPECT_EQ(0u, max.low);
}

TEST(SequenceNumber, Print) {
    redatest::LogCapture log;
    const REDASequenceNumber sn = {1, 0xAB};
    REDASequenceNumber_print(&sn, MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL, 3);
    EXPECT_EQ("(0X00000001,000000AB)", log.all());
    log.clear();
    REDASequenceNumber_print(&sn, "sn", 1);
    EXPECT_EQ("   sn: (0X00000001,000000AB)\n", log.all());
    log.clear();
    REDASequenceNumber_print(&sn, NULL, 0);
    EXPECT_EQ("(0X00000001,000000AB)\n", log.all());
}

// The tier's arithmetic: adding crosses the word boundary both ways and
// wraps as the 64-bit value does; the sentinels are told apart from numbers.
TEST(SequenceNumber, TierArithmeticWorksOnTheWholeValue) {
    using namespace pavo::reda;
    const struct {
        Sn sn;
        int64_t n;
        Sn sum;
    } sums[] = {
        {{0, 0xFFFFFFFFu}, 1, {1, 0}},   {{1, 0}, -1, {0, 0xFFFFFFFFu}},
        {{2, 5}, 0x100000000LL, {3, 5}}, {kSnZero, -1, kSnUnknown},
        {kSnMax, 1, {INT32_MIN, 0}},
    };
    for (const auto &c : sums) {
        EXPECT_TRUE(snEqual(snPlus(c.sn, c.n), c.sum))
            << c.sn.high << ":" << c.sn.low << "+" << c.n;
    }
    EXPECT_TRUE(snEqual(snMax({1, 0}, {0, 0xFFFFFFFFu}), Sn{1, 0}));
    EXPECT_TRUE(snEqual(snMax({0, 2}, {0, 3}), Sn{0, 3}));
    EXPECT_TRUE(snIsZero(kSnZero));
    EXPECT_FALSE(snIsZero({1, 0}));
    EXPECT_TRUE(snIsUnknown(kSnUnknown));
    EXPECT_FALSE(snIsUnknown({-1, 0}));
    EXPECT_TRUE(snLess(kSnUnknown, kSnZero));
}

} // namespace
