// Sequence-number order, carries and printing.
#include <gtest/gtest.h>

#include "reda/reda_sequenceNumber.h"
#include "reda/reda_string.h"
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

} // namespace
