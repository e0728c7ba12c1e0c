// MOXNtpTime arithmetic and conversions, UTC text, random numbers, integer
// helpers and CRC-32.
#include <gtest/gtest.h>

#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_time.h"
#include "support/logCapture.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The largest whole second a finite result may hold; together with a fraction of all ones it is
// the infinite time.
constexpr int64_t kMaxSec = 0xFFFFFFFFll;

// The fraction counts units of 2^-32 s and is added to the seconds even when these are negative:
// {-1, 0x80000000} means -0.5 s.
struct NtpCase {
    MOXNtpTime a, b, expected;
};

TEST(NtpTime, AddCarriesAndSaturates) {
    // In the first row the two halves add up to 2^32, so the fraction wraps to 0 and carries: 1 +
    // 2 + 1 = 4. A carry may land exactly on the largest second and stay finite, but a sum beyond
    // it becomes infinite. The lower bound is the negated maximum, with a fraction of 0.
    const NtpCase cases[] = {
        {{1, 0x80000000u}, {2, 0x80000000u}, {4, 0}},
        {{1, 0xFFFFFFFFu}, {0, 1}, {2, 0}},
        {{0xFFFFFFFEll, 0x80000000u}, {0, 0x80000000u}, {kMaxSec, 0}},
        {{0xFFFFFFFEll, 0xFFFFFFFFu}, {5, 0xFFFFFFFFu}, {kMaxSec, 0xFFFFFFFFu}},
        {{3, 0}, MOX_NTP_TIME_INFINITE, {kMaxSec, 0xFFFFFFFFu}},
        {{kMaxSec, 0}, {-100, 0}, {kMaxSec, 0xFFFFFFFFu}}, // infinite operand
        {{-0xFFFFFFFFll, 0}, {-5, 0}, {-0xFFFFFFFFll, 0}},
        {{INT64_MIN, 0}, {-1, 0}, {-0xFFFFFFFFll, 0}}, // no 64-bit overflow
        {{-1, 0xFFFFFFFFu}, {0, 1}, {0, 0}},
    };
    for (const NtpCase &c : cases) {
        // Starts with values that no case expects, so a result that was not written is noticed.
        MOXNtpTime r = {7, 7};
        MOXNtpTime_add(r, c.a, c.b);
        EXPECT_EQ(r.sec, c.expected.sec) << c.a.sec << "+" << c.b.sec;
        EXPECT_EQ(r.frac, c.expected.frac) << c.a.sec << "+" << c.b.sec;
    }
}

TEST(NtpTime, SubtractBorrowsAndSaturates) {
    // In the first row 0 - 1 borrows a second: the fraction becomes 0xFFFFFFFF and the seconds 5 -
    // 2 - 1 = 2. Unlike the sum, a difference that is too large limits only the seconds and keeps
    // its fraction, as the row with fraction 5 shows.
    const NtpCase cases[] = {
        {{5, 0}, {2, 1}, {2, 0xFFFFFFFFu}},
        {{-0xFFFFFFFFll, 0}, {0, 1}, {-0xFFFFFFFFll, 0}},
        {{0, 0}, {kMaxSec, 0}, {-0xFFFFFFFFll, 0}},
        {{kMaxSec, 5}, {-kMaxSec, 0}, {kMaxSec, 5}},
        {{INT64_MAX, 0}, {-1, 0}, {kMaxSec, 0}},
        {{1, 0x40000000u}, {1, 0x40000000u}, {0, 0}},
    };
    for (const NtpCase &c : cases) {
        MOXNtpTime r;
        MOXNtpTime_subtract(r, c.a, c.b);
        EXPECT_EQ(r.sec, c.expected.sec) << c.a.sec << "-" << c.b.sec;
        EXPECT_EQ(r.frac, c.expected.frac) << c.a.sec << "-" << c.b.sec;
    }
}

TEST(NtpTime, CompareAndInfinity) {
    // The seconds decide first, so a with its larger fraction is still below b; the fraction only
    // breaks ties.
    MOXNtpTime a = {-1, 5}, b = {0, 0}, c = {0, 0xFFFFFFFFu};
    EXPECT_EQ(MOXNtpTime_compare(a, b), -1);
    EXPECT_EQ(MOXNtpTime_compare(c, b), 1);
    EXPECT_EQ(MOXNtpTime_compare(b, b), 0);
    MOXNtpTime inf = MOX_NTP_TIME_INFINITE, invalid = MOX_NTP_TIME_INVALID;
    // One fraction unit below the largest second, and so still finite.
    MOXNtpTime almost = {0xFFFFFFFEll, 0xFFFFFFFFu};
    EXPECT_TRUE(MOXNtpTime_isInfinite(inf));
    EXPECT_FALSE(MOXNtpTime_isInfinite(almost));
    EXPECT_FALSE(MOXNtpTime_isInfinite(invalid));
    EXPECT_EQ(inf.sec, 4294967295ll);
}

TEST(NtpTime, NanosecondConversions) {
    MOXNtpTime t;
    MOXNtpTime_packFromNanosec(t, 3, 500000000u);
    EXPECT_EQ(t.sec, 3);
    // Packing rounds down: half a second gives one unit less than the exact 0x80000000.
    EXPECT_EQ(t.frac, 0x7FFFFFFFu);

    struct {
        int64_t sec;
        uint32_t frac;
        int64_t expectSec;
        uint32_t expectNs;
    } cases[] = {
        {0, 0, 0, 0},
        {0, 0x80000000u, 0, 500000001u},
        {0, 0x89705F41u, 0, 536870912u}, // exact: no + 1
        {4, 0xFFFFFFFFu, 5, 0},          // the ceiling reaches a full second
        {kMaxSec, 0xFFFFFFFFu, kMaxSec, 1000000000u},
    };
    for (const auto &c : cases) {
        MOXNtpTime in = {c.sec, c.frac};
        int64_t s = -1;
        uint32_t ns = 1;
        MOXNtpTime_unpackToNanosec(s, ns, in);
        EXPECT_EQ(s, c.expectSec) << std::hex << c.frac;
        EXPECT_EQ(ns, c.expectNs) << std::hex << c.frac;
    }
    // Every packed value unpacks to itself or one more (the ceiling).
    for (uint32_t ns = 0; ns < 1000000000u; ns += 999983u) {
        MOXNtpTime_packFromNanosec(t, 0, ns);
        int64_t s;
        uint32_t back;
        MOXNtpTime_unpackToNanosec(s, back, t);
        EXPECT_EQ(s, 0);
        // The difference is unsigned: a value that came back smaller would wrap to a huge number
        // and fail as well.
        EXPECT_LE(back - ns, 1u) << ns;
    }
}

TEST(NtpTime, MicrosecondAndMillisecondConversions) {
    MOXNtpTime t;
    MOXNtpTime_packFromUsec(t, 0, 1);
    // A microsecond is 4294.967 units, cut to 4294.
    EXPECT_EQ(t.frac, 4294u);
    struct {
        int64_t sec;
        uint32_t frac;
        int64_t expectSec;
        uint32_t expectUs;
    } cases[] = {
        {0, 0x80000000u, 0, 500000u},
        {7, 0xFFFFFFFFu, 8, 0},
        {kMaxSec, 0xFFFFFFFFu, kMaxSec, 1000000u},
        {0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        MOXNtpTime in = {c.sec, c.frac};
        int64_t s;
        uint32_t us;
        MOXNtpTime_unpackToUsec(s, us, in);
        EXPECT_EQ(s, c.expectSec) << std::hex << c.frac;
        EXPECT_EQ(us, c.expectUs) << std::hex << c.frac;
    }
    for (uint32_t us = 0; us < 1000000u; us += 997u) {
        MOXNtpTime_packFromUsec(t, 0, us);
        int64_t s;
        uint32_t back;
        MOXNtpTime_unpackToUsec(s, back, t);
        ASSERT_EQ(s, 0);
        // Unlike nanoseconds, microseconds must survive the round trip exactly.
        ASSERT_EQ(back, us);
    }
    MOXNtpTime_packFromMillisec(t, 1999u);
    EXPECT_EQ(t.sec, 1);
    // 999 ms * 4294912 units = 4290617088. The factor is a little below the exact 4294967.296
    // units per millisecond.
    EXPECT_EQ(t.frac, 4290617088u);
    // The largest input splits into 4294967 s and 295 ms, and the product stays within 32 bits.
    MOXNtpTime_packFromMillisec(t, 0xFFFFFFFFu);
    EXPECT_EQ(t.sec, 4294967);
    EXPECT_EQ(t.frac, 295u * 4294912u);
}

TEST(NtpTime, DoubleConversions) {
    MOXNtpTime t = {2, 0x40000000u};
    EXPECT_DOUBLE_EQ(MOXNtpTime_toDouble(t), 2.25);
    MOXNtpTime_packFromDouble(&t, 10.75);
    EXPECT_EQ(t.sec, 10);
    // Three quarters of 2^32; both fractions in this test are exact in binary.
    EXPECT_EQ(t.frac, 0xC0000000u);
    MOXNtpTime_packFromDouble(&t, 1e300); // saturates rather than overflowing
    EXPECT_EQ(t.sec, INT64_MAX);
    MOXNtpTime_packFromDouble(&t, NAN);
    EXPECT_EQ(t.sec, 0);
}

TEST(UtcTime, Text) {
    struct {
        MOXNtpTime t;
        int date, usec, separators;
        const char *expected;
    } cases[] = {
        {{0, 0}, 1, 1, 1, "1970-01-01 00:00:00.000000"},
        {{10, 0x80000000u}, 1, 1, 1, "1970-01-01 00:00:10.500000"},
        {{10, 0x80000000u}, 1, 0, 1, "1970-01-01 00:00:11"},
        {{86399, 0}, 0, 0, 1, "23:59:59"},
        {{86399, 0}, 1, 0, 0, "19700101235959"},
        {{3661, 0xFFFFFFFFu}, 0, 1, 0, "010102.000000"},
        {{1714564800, 0x40000000u}, 1, 1, 1, "2024-05-01 12:00:00.250000"},
    };
    for (const auto &c : cases) {
        char buffer[64];
        ASSERT_EQ(
            MOXOsapiUtility_getUtcTime(buffer, sizeof(buffer), &c.t, c.date, c.usec, c.separators),
            1)
            << c.expected;
        EXPECT_STREQ(buffer, c.expected);
    }
    char small[40];
    MOXNtpTime zero = {0, 0};
    // The function asks for 29 bytes although this text needs only 27 with its terminator, so 28
    // is refused.
    EXPECT_EQ(MOXOsapiUtility_getUtcTime(small, 28, &zero, 1, 1, 1), 0);
    EXPECT_EQ(MOXOsapiUtility_getUtcTime(small, 29, nullptr, 1, 1, 1), 0);
    EXPECT_EQ(MOXOsapiUtility_getUtcTime(nullptr, 29, &zero, 1, 1, 1), 0);
    // 29 bytes hold the 26-character text.
    EXPECT_EQ(MOXOsapiUtility_getUtcTime(small, 29, &zero, 1, 1, 1), 1);
    EXPECT_STREQ(small, "1970-01-01 00:00:00.000000");

    // The old content shows that a failed call leaves an empty string and not stale text.
    strcpy(small, "x");
    EXPECT_EQ(MOXOsapiUtility_getUtcTimeForLogging(small, 10, &zero), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(MOXOsapiUtility_getUtcTimeForLogging(small, sizeof(small), &zero), 1);
    EXPECT_STREQ(small, "1970-01-01 00:00:00.000000");
}

TEST(Clocks, WallAndRawMonotonic) {
    MOXNtpTime now = {0, 0};
    ASSERT_EQ(MOXOsapiUtility_getTime(&now), 1);
    EXPECT_GT(now.sec, 1700000000); // after 2023
    int64_t a = MOXOsapiUtility_gethrtime();
    int64_t b = MOXOsapiUtility_gethrtime();
    EXPECT_GT(a, 0);
    // Two readings may be equal if the clock has not advanced, but it must not run backwards.
    EXPECT_GE(b, a);
    time_t t = 0;
    struct tm parts;
    // The result is the caller's own struct and not shared static storage.
    EXPECT_EQ(MOXOsapiUtility_localtime(&t, &parts), &parts);
}

TEST(Integers, Log2AndPow2) {
    struct {
        uint32_t value;
        int up, down;
    } cases[] = {
        {1, 0, 0},
        {2, 1, 1},
        {5, 3, 2},
        {8, 3, 3},
        {0x80000000u, 31, 31},
        {0x80000001u, 32, 31},
        {0xFFFFFFFFu, 32, 31},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MOXOsapiUtility_log2(c.value, 0), c.up) << c.value;
        EXPECT_EQ(MOXOsapiUtility_log2(c.value, 1), c.down) << c.value;
    }
    {
        pavo::test::LogCapture log;
        // Zero has no logarithm; the call returns 0 and logs exactly one line.
        EXPECT_EQ(MOXOsapiUtility_log2(0, 0), 0);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(
            log.lines()[0].find("!precondition: log2 algorithm for an input of 0 is undefined"),
            std::string::npos);
    }

    // Negative exponents give 1, and 32, whose power does not fit in 32 bits, gives 0.
    EXPECT_EQ(MOXOsapiUtility_pow2(-3), 1u);
    EXPECT_EQ(MOXOsapiUtility_pow2(0), 1u);
    EXPECT_EQ(MOXOsapiUtility_pow2(10), 1024u);
    EXPECT_EQ(MOXOsapiUtility_pow2(31), 0x80000000u);
    EXPECT_EQ(MOXOsapiUtility_pow2(32), 0u);
    // 0x0B40 is 1011 0100 0000 in binary, and its lowest set bit is bit 6, 0x40.
    EXPECT_EQ(MOXOsapiUtility_getLeastSignificantEnabledBit(0x0B40u), 0x40u);
    EXPECT_EQ(MOXOsapiUtility_getLeastSignificantEnabledBit(0), 0u);
}

TEST(Integers, SaturatingArithmetic) {
    // The sum is exactly 2^32, one too many, and is held at the maximum; the next line reaches the
    // same value without overflow.
    EXPECT_EQ(MOXOsapiUtility_uInt32PlusN(0xFFFFFFF0u, 0x10u), 0xFFFFFFFFu);
    EXPECT_EQ(MOXOsapiUtility_uInt32PlusN(0xFFFFFFF0u, 0xFu), 0xFFFFFFFFu);
    EXPECT_EQ(MOXOsapiUtility_uInt32PlusN(1, 2), 3u);
    EXPECT_EQ(MOXOsapiUtility_uInt32MinusN(3, 5), 0u);
    EXPECT_EQ(MOXOsapiUtility_uInt32MinusN(5, 3), 2u);
    struct {
        int32_t a, b, plus, minus;
    } cases32[] = {
        {INT32_MAX, 1, INT32_MAX, INT32_MAX - 1}, {INT32_MIN, -1, INT32_MIN, INT32_MIN + 1},
        {INT32_MIN, 1, INT32_MIN + 1, INT32_MIN}, {INT32_MAX, -1, INT32_MAX - 1, INT32_MAX},
        {0, INT32_MIN, INT32_MIN, INT32_MAX},     {-5, 3, -2, -8},
    };
    for (const auto &c : cases32) {
        EXPECT_EQ(MOXOsapiUtility_int32PlusN(c.a, c.b), c.plus) << c.a << "," << c.b;
        EXPECT_EQ(MOXOsapiUtility_int32MinusN(c.a, c.b), c.minus) << c.a << "," << c.b;
    }
    struct {
        int64_t a, b, plus, minus;
    } cases64[] = {
        {INT64_MAX, 1, INT64_MAX, INT64_MAX - 1},
        {INT64_MIN, -1, INT64_MIN, INT64_MIN + 1},
        {0, INT64_MIN, INT64_MIN, INT64_MAX},
        {-5, 3, -2, -8},
    };
    for (const auto &c : cases64) {
        EXPECT_EQ(MOXOsapiUtility_int64PlusN(c.a, c.b), c.plus) << c.a << "," << c.b;
        EXPECT_EQ(MOXOsapiUtility_int64MinusN(c.a, c.b), c.minus) << c.a << "," << c.b;
    }
    EXPECT_EQ(MOXOsapiUtility_uint64PlusN(UINT64_MAX - 1, 2), UINT64_MAX);
    EXPECT_EQ(MOXOsapiUtility_uint64PlusN(40, 2), 42u);
}

TEST(Integers, LinearNormalization) {
    struct {
        int value, inMin, inMax, outMin, outMax, expected;
    } cases[] = {
        {15, 0, 10, 1, 9, 5}, // outside: the midpoint
        {5, 0, 10, 1, 9, 5},
        {3, 0, 9, 10, 1, 7}, // falling output range
        {0, 0, 10, -1, 10, -1},
        {10, 0, 10, -1, 10, 10},
        {4, 4, 4, 0, 9, 4}, // empty input range: midpoint, truncated
        {-3, -10, 10, -9, 0, -6},
        {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX}, // no overflow
        {0, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(
            MOXOsapiUtility_linearNormalization(c.value, c.inMin, c.inMax, c.outMin, c.outMax),
            c.expected)
            << c.value << " [" << c.inMin << "," << c.inMax << "] -> [" << c.outMin << ","
            << c.outMax << "]";
    }
}

TEST(Floats, Classification) {
    EXPECT_TRUE(MOXOsapiUtility_isnanf(NAN));
    EXPECT_FALSE(MOXOsapiUtility_isnanf(1.0f));
    EXPECT_TRUE(MOXOsapiUtility_isnan(std::nan("")));
    EXPECT_TRUE(MOXOsapiUtility_isinff(INFINITY));
    EXPECT_TRUE(MOXOsapiUtility_isinff(-INFINITY));
    // The largest finite float must not be taken for infinity.
    EXPECT_FALSE(MOXOsapiUtility_isinff(3.4028235e38f));
    EXPECT_TRUE(MOXOsapiUtility_isinf(-HUGE_VAL));
    EXPECT_FALSE(MOXOsapiUtility_isinf(1e308));
}

TEST(Random, RangesAndSeeds) {
    MOXOsapiUtility_srandWithSeed(1234);
    EXPECT_EQ(MOXOsapiUtility_g_isRandInitialized, 1);
    EXPECT_EQ(MOXOsapiUtility_g_seedState, 1234);
    int first = MOXOsapiUtility_rand();
    MOXOsapiUtility_srandWithSeed(1234);
    // The same seed has to start the same sequence again.
    EXPECT_EQ(MOXOsapiUtility_rand(), first);
    for (int i = 0; i < 1000; ++i) {
        int r = MOXOsapiUtility_rand();
        // The generator must not return 0.
        ASSERT_GE(r, 1);
        int x = MOXOsapiUtility_randRange(-3, 3);
        ASSERT_GE(x, -3);
        ASSERT_LE(x, 3);
        // The full range has 2^32 values, more than an int can count. Any result is valid, so
        // there is nothing to compare; the call only exercises that width.
        int wide = MOXOsapiUtility_randRange(INT32_MIN, INT32_MAX);
        (void)wide;
    }
    EXPECT_EQ(MOXOsapiUtility_randRange(5, 5), 5);
    unsigned char a[4] = {}, b[4] = {};
    EXPECT_EQ(MOXOsapiUtility_randSecure(a), 0);
    EXPECT_EQ(MOXOsapiUtility_randSecure(b), 0);
    EXPECT_NE(memcmp(a, b, 4), 0); // 2^-32 chance of a false failure
}

// Expected values computed with Python: zlib.crc32(data) for each input.
TEST(Crc32, MatchesZlib) {
    std::string all(256, '\0');
    // Each byte value occurs once, so more than plain text is covered.
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    struct {
        std::string data;
        uint32_t crc;
    } cases[] = {
        {"", 0x0u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {all, 0x29058C73u},
        {std::string(7, '\0'), 0x9D6CDF7Eu},
        {std::string(33, '\xff'), 0x682DB523u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MOXOsapiUtility_crc32(c.data.data(), static_cast<uint32_t>(c.data.size()), 0),
                  c.crc)
            << c.data.size();
        // Any split continues to the same result (slicing and byte-wise paths).
        for (size_t cut = 0; cut <= c.data.size(); cut += 5) {
            // The checksum of the first part is the start value for the rest. A cut at 0 leaves
            // the first part empty, so its checksum must be the start value 0 itself.
            uint32_t part = MOXOsapiUtility_crc32(c.data.data(), static_cast<uint32_t>(cut), 0);
            EXPECT_EQ(MOXOsapiUtility_crc32(c.data.data() + cut,
                                            static_cast<uint32_t>(c.data.size() - cut), part),
                      c.crc)
                << c.data.size() << " cut at " << cut;
        }
    }
    // Unaligned start.
    EXPECT_EQ(MOXOsapiUtility_crc32(all.data() + 1, 9, 0),
              MOXOsapiUtility_crc32(std::string(all, 1, 9).data(), 9, 0));
    EXPECT_EQ(Crc32Lookup[0][1], 0x77073096u);
}

} // namespace
