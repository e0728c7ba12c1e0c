// Sequence-number and fragment-number sets: range checks, searches, counts,
// shifts, truncation, compression and the readers of their wire forms.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>

#include "mig/mig_rtpsBitmap.h"
#include "migTestSupport.h"
#include "support/logCapture.h"

using migtest::Bytes;
using migtest::hex;

namespace {

REDASequenceNumber sn(int32_t high, uint32_t low) {
    return REDASequenceNumber{high, low};
}
REDASequenceNumber sn(uint32_t low) {
    return REDASequenceNumber{0, low};
}

// A set at base with the given bits, '1' set and '0' clear, in order.
MIGRtpsBitmap make(REDASequenceNumber base, const char *pattern, uint32_t garbage = 0) {
    MIGRtpsBitmap b{};
    b.base = base;
    for (auto &word : b.bits) {
        word = garbage;
    }
    int32_t n = 0;
    for (const char *p = pattern; *p != 0; ++p, ++n) {
        const uint32_t mask = 0x80000000u >> (n % 32);
        b.bits[n / 32] = *p == '1' ? (b.bits[n / 32] | mask) : (b.bits[n / 32] & ~mask);
    }
    b.numBits = n;
    return b;
}

MIGRtpsBitmap zeros(REDASequenceNumber base, int32_t numBits) {
    MIGRtpsBitmap b{};
    b.base = base;
    b.numBits = numBits;
    return b;
}

bool isSn(const REDASequenceNumber &a, const REDASequenceNumber &b) {
    return a.high == b.high && a.low == b.low;
}

TEST(RtpsBitmap, RangeOfSetAndGet) {
    MIGRtpsBitmap b = zeros(sn(100), 10);
    const REDASequenceNumber last = sn(109);
    const REDASequenceNumber past = sn(110);
    const REDASequenceNumber before = sn(99);
    EXPECT_EQ(MIGRtpsBitmap_setBit(&b, &last, 1), 1);
    EXPECT_EQ(MIGRtpsBitmap_setBit(&b, &past, 1), 0);
    EXPECT_EQ(MIGRtpsBitmap_setBit(&b, &before, 1), 0);
    int bit = -1;
    EXPECT_EQ(MIGRtpsBitmap_getBit(&b, &bit, &last), 1);
    EXPECT_EQ(bit, 1);
    EXPECT_EQ(MIGRtpsBitmap_getBit(&b, &bit, &past), 0);
    EXPECT_EQ(b.bits[0], 0x00400000u);
    // A base near the top of the high word does not overflow the range test.
    MIGRtpsBitmap top = zeros(sn(0x7FFFFFFF, 0xFFFFFFF0u), 256);
    const REDASequenceNumber max = sn(0x7FFFFFFF, 0xFFFFFFFFu);
    EXPECT_EQ(MIGRtpsBitmap_setBit(&top, &max, 1), 1);
    // A record whose numBits is out of range is read as at most 256 bits.
    MIGRtpsBitmap wild = zeros(sn(1), 100000);
    const REDASequenceNumber far = sn(1000);
    EXPECT_EQ(MIGRtpsBitmap_setBit(&wild, &far, 1), 0);
}

TEST(RtpsBitmap, FirstLastAndCounts) {
    const MIGRtpsBitmap empty = zeros(sn(1, 0), 40);
    REDASequenceNumber out{};
    EXPECT_EQ(MIGRtpsBitmap_getFirstBit(&empty, &out, 1), 0);
    EXPECT_TRUE(isSn(out, sn(1, 40)));
    EXPECT_EQ(MIGRtpsBitmap_getLastBit(&empty, &out, 1), 0);
    EXPECT_TRUE(isSn(out, sn(0, 0xFFFFFFFFu)));
    EXPECT_EQ(MIGRtpsBitmap_getFirstBit(&empty, &out, 0), 1);
    EXPECT_TRUE(isSn(out, sn(1, 0)));

    // Bits past numBits hold garbage and are ignored.
    const MIGRtpsBitmap b = make(sn(10), "0010010000", 0xFFFFFFFFu);
    EXPECT_EQ(MIGRtpsBitmap_getFirstBit(&b, &out, 1), 1);
    EXPECT_TRUE(isSn(out, sn(12)));
    EXPECT_EQ(MIGRtpsBitmap_getLastBit(&b, &out, 1), 1);
    EXPECT_TRUE(isSn(out, sn(15)));
    EXPECT_EQ(MIGRtpsBitmap_getLastBit(&b, &out, 0), 1);
    EXPECT_TRUE(isSn(out, sn(19)));
    EXPECT_EQ(MIGRtpsBitmap_getSetBitCount(&b, 1), 2);
    EXPECT_EQ(MIGRtpsBitmap_getSetBitCount(&b, 0), 8);
    const MIGRtpsBitmap none = zeros(sn(1), 0);
    EXPECT_EQ(MIGRtpsBitmap_getSetBitCount(&none, 0), 0);
    EXPECT_EQ(MIGRtpsBitmap_getFirstBit(&none, &out, 0), 0);

    struct Row {
        uint32_t number;
        int32_t zeros;
    };
    for (const Row row : {Row{9, 0}, Row{10, 1}, Row{12, 2}, Row{19, 8}, Row{20, -1}}) {
        const REDASequenceNumber n = sn(row.number);
        EXPECT_EQ(MIGRtpsBitmap_getZeroCount(&b, &n), row.zeros) << row.number;
    }
}

// The counts read whole words: against a bit-by-bit model over random sets
// of every length, with garbage past numBits and numbers on both sides of
// each word boundary.
TEST(RtpsBitmap, CountsMatchABitByBitModel) {
    std::mt19937 random(109);
    for (int round = 0; round < 400; ++round) {
        const int32_t numBits = round < 257 ? round : static_cast<int32_t>(random() % 257);
        MIGRtpsBitmap b{};
        b.base = sn(1000 + round);
        for (auto &word : b.bits) {
            word = static_cast<uint32_t>(random());
        }
        // Sparse, dense and mixed words.
        for (int32_t w = 0; w < 8; ++w) {
            b.bits[w] = round % 3 == 0   ? (b.bits[w] & static_cast<uint32_t>(random()))
                        : round % 3 == 1 ? (b.bits[w] | static_cast<uint32_t>(random()))
                                         : b.bits[w];
        }
        b.numBits = numBits;
        int32_t ones = 0;
        for (int32_t k = 0; k < numBits; ++k) {
            ones += (b.bits[k / 32] >> (31 - k % 32)) & 1u;
        }
        ASSERT_EQ(MIGRtpsBitmap_getSetBitCount(&b, 1), ones) << "round " << round;
        ASSERT_EQ(MIGRtpsBitmap_getSetBitCount(&b, 0), numBits - ones) << "round " << round;
        const REDASequenceNumber below = sn(999 + round);
        ASSERT_EQ(MIGRtpsBitmap_getZeroCount(&b, &below), 0);
        int32_t zeros = 0;
        for (int32_t k = 0; k <= numBits; ++k) {
            const REDASequenceNumber n = sn(1000 + round + static_cast<uint32_t>(k));
            if (k == numBits) {
                ASSERT_EQ(MIGRtpsBitmap_getZeroCount(&b, &n), -1) << "round " << round;
                break;
            }
            zeros += ((b.bits[k / 32] >> (31 - k % 32)) & 1u) == 0 ? 1 : 0;
            ASSERT_EQ(MIGRtpsBitmap_getZeroCount(&b, &n), zeros)
                << "round " << round << ", bit " << k;
        }
    }
}

TEST(RtpsBitmap, FillCopyMergeEquals) {
    MIGRtpsBitmap b = zeros(sn(100), 40);
    REDASequenceNumber first = sn(90);
    REDASequenceNumber last = sn(101);
    EXPECT_EQ(MIGRtpsBitmap_fill(&b, &first, &last, 1), 1);
    EXPECT_EQ(b.bits[0], 0xC0000000u);
    first = sn(135);
    last = sn(500);
    EXPECT_EQ(MIGRtpsBitmap_fill(&b, &first, &last, 1), 1);
    EXPECT_EQ(b.bits[1], 0x1F000000u); // numbers 135..139
    EXPECT_EQ(MIGRtpsBitmap_fill(&b, &last, &first, 0), 0);

    MIGRtpsBitmap copy{};
    copy.bits[2] = 0x12345678u;
    MIGRtpsBitmap_copy(&copy, &b, 64);
    EXPECT_EQ(copy.numBits, 64);
    EXPECT_EQ(copy.bits[1], 0x1F000000u); // beyond the source's 40 bits: 0
    EXPECT_EQ(copy.bits[2], 0x12345678u);
    EXPECT_EQ(MIGRtpsBitmap_equals(&copy, &b), 0);
    MIGRtpsBitmap_copy(&copy, &b, 40);
    EXPECT_EQ(MIGRtpsBitmap_equals(&copy, &b), 1);
    copy.bits[1] |= 0x00FFFFFFu; // past the meaningful bits
    EXPECT_EQ(MIGRtpsBitmap_equals(&copy, &b), 1);
    copy.bits[0] ^= 1u;
    EXPECT_EQ(MIGRtpsBitmap_equals(&copy, &b), 0);

    // A source starting below the destination's base sets bits from that base on.
    MIGRtpsBitmap dst = make(sn(10), "00000");
    const MIGRtpsBitmap src = make(sn(8), "1111000");
    MIGRtpsBitmap_merge(&dst, &src);
    const MIGRtpsBitmap merged = make(sn(10), "11000");
    EXPECT_TRUE(MIGRtpsBitmap_equals(&dst, &merged));
    const MIGRtpsBitmap apart = make(sn(100), "1111");
    MIGRtpsBitmap_merge(&dst, &apart);
    EXPECT_TRUE(MIGRtpsBitmap_equals(&dst, &merged));
}

TEST(RtpsBitmap, ShiftAndTruncate) {
    MIGRtpsBitmap b = zeros(sn(1), 64);
    b.bits[0] = 0xFFFFFFFFu;
    b.bits[1] = 0x40000000u | 0x1u; // bits 33 and 63
    REDASequenceNumber to = sn(34);
    ASSERT_EQ(MIGRtpsBitmap_shift(&b, &to), 1);
    EXPECT_EQ(b.numBits, 64);
    EXPECT_TRUE(isSn(b.base, sn(34)));
    EXPECT_EQ(b.bits[0], 0x80000002u); // old bit 33 at 0, old 63 at 30
    EXPECT_EQ(b.bits[1], 0u);
    to = sn(1);
    EXPECT_EQ(MIGRtpsBitmap_shift(&b, &to), 0);
    EXPECT_TRUE(isSn(b.base, sn(34)));
    to = sn(98);
    ASSERT_EQ(MIGRtpsBitmap_shift(&b, &to), 1);
    EXPECT_EQ(b.bits[0] | b.bits[1], 0u);
    EXPECT_EQ(b.numBits, 64);

    MIGRtpsBitmap t = make(sn(10), "1111111111");
    REDASequenceNumber at = sn(14);
    MIGRtpsBitmap_truncate(&t, &at);
    EXPECT_EQ(t.numBits, 5);
    at = sn(100);
    MIGRtpsBitmap_truncate(&t, &at);
    EXPECT_EQ(t.numBits, 5);
    at = sn(9);
    MIGRtpsBitmap_truncate(&t, &at);
    EXPECT_EQ(t.numBits, 0);

    struct Row {
        uint32_t from;
        int32_t zeroCount;
        int32_t numBits;
    };
    for (const Row row : {Row{10, 2, 4}, Row{10, 0, 0}, Row{12, 0, 2}, Row{10, 3, 5}, Row{10, 5, 5},
                          Row{5, 1, 2}, Row{20, 1, 5}}) {
        MIGRtpsBitmap z = make(sn(10), "10100");
        const REDASequenceNumber n = sn(row.from);
        MIGRtpsBitmap_truncateToZeroCount(&z, &n, row.zeroCount);
        EXPECT_EQ(z.numBits, row.numBits) << row.from << " " << row.zeroCount;
    }
}

TEST(RtpsBitmap, InvertAndCompress) {
    MIGRtpsBitmap i = make(sn(1), "1010");
    MIGRtpsBitmap_invert(&i);
    EXPECT_EQ(i.bits[0], 0x5FFFFFFFu);
    EXPECT_EQ(i.bits[1], 0u);

    struct Row {
        int32_t numBits;
        uint32_t word0;
        uint32_t word1;
        int32_t compressed;
    };
    const Row rows[] = {
        {33, 0xFFFFFFFFu, 0x80000000u, 0},  // every bit set
        {32, 0x12FFFFFFu, 0, 8},            // the last 24 set
        {32, 0x1234FFFFu, 0, 16},           // the last 16
        {32, 0x123456FFu, 0, 24},           // the last 8
        {32, 0x12345678u, 0, 32},           // no trailing octet of ones
        {40, 0x00000000u, 0xFF000000u, 32}, // the partial word goes
        {40, 0x00000000u, 0xFE000000u, 40}, // partial word not all set: unchanged
        {64, 0x0000FFFFu, 0xFFFFFFFFu, 16},
    };
    for (const Row &row : rows) {
        MIGRtpsBitmap b = zeros(sn(1), row.numBits);
        b.bits[0] = row.word0;
        b.bits[1] = row.word1;
        MIGRtpsBitmap_compressTrailingOnes(&b);
        EXPECT_EQ(b.numBits, row.compressed) << std::hex << row.word0 << " " << row.word1;
    }
}

TEST(RtpsBitmap, ReadsSequenceNumberSets) {
    struct Row {
        const char *name;
        Bytes bytes;
        int swap; // on a little-endian host: 1 for big-endian bytes
        int result;
        int32_t numBits; // -1: not looked at
        size_t consumed;
    };
    Bytes full = hex("00000000 00000001 00000100");
    full.resize(12 + 8 * 4, 0xFF);
    const Row rows[] = {
        {"empty set", hex("00000000 00000005 00000000"), 1, 1, 0, 12},
        {"little endian", hex("00000000 05000000 21000000 01020304 05060708"), 0, 1, 33, 20},
        {"256 bits", full, 1, 1, 256, 12 + 32},
        {"257 bits", hex("00000000 00000001 00000101"), 1, 0, 0, 0},
        {"negative bits", hex("00000000 00000001 ffffffff"), 1, 0, 0, 0},
        {"bitmap past the end", hex("00000000 00000001 00000021 00000000"), 1, 0, -1, 0},
        {"short header", hex("00000000 00000001 0000"), 1, 0, -1, 0},
        {"empty set at base zero", hex("00000000 00000000 00000000"), 1, 1, 0, 12},
        {"base zero with bits", hex("00000000 00000000 00000001 80000000"), 1, 1, 1, 16},
        {"negative base", hex("ffffffff 00000001 00000000"), 1, 0, 0, 0},
    };
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    for (const Row &row : rows) {
        MIGRtpsBitmap b = zeros(sn(7), 9);
        const char *cursor = reinterpret_cast<const char *>(row.bytes.data());
        const char *start = cursor;
        EXPECT_EQ(MIGRtpsBitmap_deserialize(&b, &cursor, static_cast<int32_t>(row.bytes.size()),
                                            row.swap),
                  row.result)
            << row.name;
        EXPECT_EQ(static_cast<size_t>(cursor - start), row.consumed) << row.name;
        if (row.numBits >= 0) {
            EXPECT_EQ(b.numBits, row.numBits) << row.name;
        }
    }
    EXPECT_EQ(log.count("available space 4 < 8"), 1) << log.all();
    EXPECT_EQ(log.count("available space 10 < 12"), 1) << log.all();

    const Bytes little = hex("00000000 05000000 21000000 01020304 05060708");
    MIGRtpsBitmap b{};
    const char *cursor = reinterpret_cast<const char *>(little.data());
    ASSERT_EQ(MIGRtpsBitmap_deserialize(&b, &cursor, 20, 0), 1);
    EXPECT_TRUE(isSn(b.base, sn(5)));
    EXPECT_EQ(b.bits[0], 0x04030201u);
    EXPECT_EQ(b.bits[1], 0x08070605u);
}

TEST(RtpsBitmap, ReadsFragmentNumberSets) {
    struct Row {
        Bytes bytes;
        int result;
        uint32_t base;
        int32_t numBits;
    };
    const Row rows[] = {
        {hex("00000003 00000002 c0000000"), 1, 3, 2}, {hex("00000003 00000000"), 1, 3, 0},
        {hex("00000000 00000001 80000000"), 0, 0, 0}, {hex("00000003 00000101"), 0, 3, 0},
        {hex("00000003 00000021 00000000"), 0, 3, 0}, {hex("00000003"), 0, 0, 0},
    };
    for (const Row &row : rows) {
        MIGRtpsBitmap b{};
        b.base.high = 9;
        const char *cursor = reinterpret_cast<const char *>(row.bytes.data());
        EXPECT_EQ(MIGRtpsFragmentBitmap_deserialize(&b, &cursor,
                                                    static_cast<int32_t>(row.bytes.size()), 1),
                  row.result);
        EXPECT_EQ(b.base.high, 0);
        if (row.result == 1) {
            EXPECT_EQ(b.base.low, row.base);
            EXPECT_EQ(b.numBits, row.numBits);
        }
    }
}

} // namespace
