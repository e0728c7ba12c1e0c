// The sequence-number window: window tests, shift, zero counts and the cut
// into RTPS sets.
#include <gtest/gtest.h>

#include <bit>
#include <iterator>
#include <random>
#include <vector>

#include "commend/commend_bitmap.h"
#include "mig/mig_rtpsBitmap.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"

namespace {

// Drives the COMMENDBitmap functions on a window that the fixture builds from a buffer pool and
// gives back, with sequence numbers written as plain 64-bit integers. A reset places the window at
// a lead with a bit count; sets, clears, merges and shifts then change it, and the results are
// read back bit by bit, as counts, or as RTPS sets. Expected values are either worked out by hand
// or kept in a plain vector of bools that goes through the same operations. Some tests also look
// at the raw words, because a stray bit outside the window does not show through the bit getter.
constexpr int32_t kWords = 32; // 1024 bits

REDASequenceNumber sn(int32_t high, uint32_t low) {
    return REDASequenceNumber{high, low};
}

// Splits a 64-bit number into the signed high and unsigned low word: 2^32 + 100 becomes {1, 100}.
// Negative numbers keep their sign in the high word, which the model test needs when it asks for
// numbers below a lead of 1.
REDASequenceNumber sn(int64_t n) {
    return sn(static_cast<int32_t>(n >> 32), static_cast<uint32_t>(n));
}

class Bitmap : public ::testing::Test {
  protected:
    void SetUp() override {
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        // Each buffer has 128 bytes, exactly the 32 words of the window, so a request for one word
        // more must be refused.
        pool_ = REDAFastBufferPool_newWithParams(kWords * 4, 4, nullptr, nullptr, nullptr, nullptr,
                                                 &property, nullptr, 0);
        ASSERT_NE(pool_, nullptr);
        ASSERT_EQ(COMMENDBitmap_init(&bitmap_, kWords, pool_), 1);
    }
    void TearDown() override {
        // The bitmap is finalized with the pool it was initialized from, so this has to come
        // before the pool is deleted.
        COMMENDBitmap_finalize(&bitmap_, pool_);
        REDAFastBufferPool_delete(pool_);
    }
    void reset(int64_t lead, int32_t bits) {
        const REDASequenceNumber l = sn(lead);
        COMMENDBitmap_reset(&bitmap_, &l, bits);
    }
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    void set(int64_t n) {
        const REDASequenceNumber s = sn(n);
        ASSERT_EQ(COMMENDBitmap_setBit(&bitmap_, &s, 1), 1) << n;
    }
    // Folds the return code and the value into one result: 0 or 1 for a number inside the window,
    // -1 when the getter refuses the number. A test can thus tell a clear bit from one that is not
    // covered.
    int bit(int64_t n) {
        const REDASequenceNumber s = sn(n);
        int value = -1;
        return COMMENDBitmap_getBit(&bitmap_, &value, &s) == 1 ? value : -1;
    }

    REDAFastBufferPool *pool_ = nullptr;
    COMMENDBitmap bitmap_{};
};

TEST_F(Bitmap, InitRefusesAPoolWhoseBuffersCannotHoldTheWords) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    COMMENDBitmap other{};
    EXPECT_EQ(COMMENDBitmap_init(&other, kWords + 1, pool_), 0);
    EXPECT_EQ(COMMENDBitmap_init(&other, 1, nullptr), 0);
    // Both refusals, the one for too many words and the one for a null pool, have to log the
    // message.
    EXPECT_EQ(log.count("!init bitmap"), 2) << log.all();
}

TEST_F(Bitmap, SetAndGetOnlyInsideTheWindow) {
    // The window covers 100 to 163, so 99 and 164 are the nearest numbers outside it on either
    // side.
    reset(100, 64);
    const REDASequenceNumber below = sn(99);
    const REDASequenceNumber past = sn(164);
    EXPECT_EQ(COMMENDBitmap_setBit(&bitmap_, &below, 1), 0);
    EXPECT_EQ(COMMENDBitmap_setBit(&bitmap_, &past, 1), 0);
    set(100);
    set(163);
    EXPECT_EQ(bit(100), 1);
    EXPECT_EQ(bit(101), 0);
    EXPECT_EQ(bit(163), 1);
    EXPECT_EQ(bit(164), -1);
    // Bits count from the top of a word: 100 is offset 0, the highest bit of word 0, and 163 is
    // offset 63, the lowest bit of word 1.
    EXPECT_EQ(bitmap_.words[0], 0x80000000u);
    EXPECT_EQ(bitmap_.words[1], 0x00000001u);
    EXPECT_EQ(bitmap_.words[2], 0u);
    // A distance beyond 32 bits is outside, not wrapped into the window.
    const REDASequenceNumber far = sn(100 + (int64_t{1} << 32));
    // The low 32 bits of this number equal those of the lead, so a distance cut to 32 bits would
    // come out as 0 and hit the bit of 100.
    EXPECT_EQ(COMMENDBitmap_setBit(&bitmap_, &far, 1), 0);
    const REDASequenceNumber s = sn(163);
    EXPECT_EQ(COMMENDBitmap_setBit(&bitmap_, &s, 0), 1);
    EXPECT_EQ(bit(163), 0);
}

TEST_F(Bitmap, ResetCutsABitCountBeyondTheBuffer) {
    // 1124 bits are asked for and 1024 remain; below, a negative count becomes an empty window.
    reset(1, kWords * 32 + 100);
    EXPECT_EQ(COMMENDBitmap_getBitCount(&bitmap_), kWords * 32);
    reset(1, -5);
    EXPECT_EQ(COMMENDBitmap_getBitCount(&bitmap_), 0);
}

TEST_F(Bitmap, FirstBit) {
    REDASequenceNumber out{};
    reset(10, 40);
    // When no bit has the wanted value the call returns 0 and still fills the output with the
    // number just past the window, here 10 + 40 = 50.
    EXPECT_EQ(COMMENDBitmap_getFirstBit(&bitmap_, &out, 1), 0);
    EXPECT_EQ(REDASequenceNumber_toInt64(&out), 50);
    EXPECT_EQ(COMMENDBitmap_getFirstBit(&bitmap_, &out, 0), 1);
    EXPECT_EQ(REDASequenceNumber_toInt64(&out), 10);
    // Sets offsets 0 to 34, all of word 0 and three bits of word 1, so the search for a clear bit
    // has to pass a full word before it finds 45.
    for (int64_t n = 10; n < 45; ++n) {
        set(n);
    }
    EXPECT_EQ(COMMENDBitmap_getFirstBit(&bitmap_, &out, 0), 1);
    EXPECT_EQ(REDASequenceNumber_toInt64(&out), 45);
    for (int64_t n = 45; n < 50; ++n) {
        set(n);
    }
    // All 40 bits are set now. The rest of word 1 is zero but lies past the window, so it must not
    // be reported as a clear bit.
    EXPECT_EQ(COMMENDBitmap_getFirstBit(&bitmap_, &out, 0), 0);
    EXPECT_EQ(REDASequenceNumber_toInt64(&out), 50);
    // In an empty window the lead itself is the number just past the end.
    reset(10, 0);
    EXPECT_EQ(COMMENDBitmap_getFirstBit(&bitmap_, &out, 0), 0);
    EXPECT_EQ(REDASequenceNumber_toInt64(&out), 10);
}

TEST_F(Bitmap, ShiftMovesBitsWithTheirNumbers) {
    struct Case {
        int64_t by;
        std::vector<int64_t> kept; // numbers still set after the shift
    };
    // The moves cover no move, one word plus one bit, a move that leaves just the last number, one
    // by the whole window and one far beyond it. With 33, number 100 drops out and 133 becomes the
    // new lead.
    const Case cases[] = {
        {0, {100, 133, 140, 163}},
        {33, {133, 140, 163}},
        {40, {140, 163}},
        {63, {163}},
        {64, {}},
        {1000, {}},
    };
    for (const Case &c : cases) {
        reset(100, 64);
        for (int64_t n : {100, 133, 140, 163}) {
            set(n);
        }
        const REDASequenceNumber newLead = sn(100 + c.by);
        EXPECT_EQ(COMMENDBitmap_shift(&bitmap_, &newLead), 1);
        EXPECT_EQ(REDASequenceNumber_toInt64(COMMENDBitmap_getLead(&bitmap_)), 100 + c.by);
        // A shift keeps the size, so the upper end moves along with the lead: after a shift by 33
        // the window covers 133 to 196.
        EXPECT_EQ(COMMENDBitmap_getBitCount(&bitmap_), 64);
        std::vector<int64_t> seen;
        for (int64_t n = 100 + c.by; n < 164 + c.by; ++n) {
            if (bit(n) == 1) {
                seen.push_back(n);
            }
        }
        EXPECT_EQ(seen, c.kept) << "shift by " << c.by;
        // The window needs two words, but all 32 are counted: a bit that left the window and
        // stayed in the buffer could come back as a false number after later shifts.
        int32_t ringOnes = 0;
        for (int32_t w = 0; w < kWords; ++w) {
            ringOnes += std::popcount(bitmap_.words[w]);
        }
        EXPECT_EQ(ringOnes, static_cast<int32_t>(c.kept.size())) << "the leaving bits are cleared";
    }
    // The lead only moves up; a shift to a lower number is refused.
    const REDASequenceNumber lower = sn(10);
    EXPECT_EQ(COMMENDBitmap_shift(&bitmap_, &lower), 0);
}

// A wide window whose set bits sit in its lower words: the words that move
// and the ones they leave behind, each shift checked against the numbers
// that should survive it.
TEST_F(Bitmap, ShiftOfAWideWindowWithItsBitsNearTheLead) {
    // The numbers sit on both sides of word borders: 131 and 132 are offsets 31 and 32, 163 and
    // 164 are offsets 63 and 64, and 195 is the last bit of word 2. The empty layout checks that a
    // shift makes up no bits.
    const std::vector<std::vector<int64_t>> layouts = {
        {100}, {100, 101}, {101, 131, 132}, {100, 101, 170}, {163, 164, 195}, {}};
    for (const std::vector<int64_t> &layout : layouts) {
        for (int64_t by : {1, 2, 31, 32, 33, 63, 64, 65, 70, 95, 96, 200, 255}) {
            // The window fills the whole buffer, so the words given up at the lead are needed
            // again at once for the new numbers at the upper end.
            reset(100, kWords * 32);
            for (int64_t n : layout) {
                set(n);
            }
            const REDASequenceNumber newLead = sn(100 + by);
            ASSERT_EQ(COMMENDBitmap_shift(&bitmap_, &newLead), 1);
            std::vector<int64_t> expected;
            for (int64_t n : layout) {
                if (n >= 100 + by) {
                    expected.push_back(n);
                }
            }
            std::vector<int64_t> seen;
            // Reads the whole new window, not just the layout's numbers. After a shift by 1 it
            // ends at 1124, so a leftover of number 100 that turned up there would be seen.
            for (int64_t n = 100 + by; n < 100 + by + kWords * 32; ++n) {
                if (bit(n) == 1) {
                    seen.push_back(n);
                }
            }
            EXPECT_EQ(seen, expected) << "shift by " << by << " of " << layout.size() << " bits";
        }
    }
}

// Sets, clears, merges and shifts in any order, bits far ahead of the lead
// included: the window keeps the numbers, zero counts and RTPS sets of a
// plain model, whatever words the operations left in use and wherever the
// ring's origin has wrapped to; no bit is set outside the window.
TEST_F(Bitmap, AnyOrderOfOperationsMatchesAPlainModel) {
    // Spread over the whole window with long moves, and near the lead with
    // moves of less than a word (the window of a reader reading in order);
    // a window as large as the ring, and a small one whose origin wraps
    // round the ring again and again.
    struct Mode {
        // Size of the window in bits.
        int32_t bits;
        // Sets and clears pick an offset from 0 to spread - 1.
        int32_t spread;
        // Ordinary moves stay below this value; a move past the whole window is drawn apart from
        // it.
        int64_t maxMove;
    };
    const int32_t ring = kWords * 32;
    for (const Mode mode : {Mode{ring - 5, ring - 5, 300}, Mode{ring - 5, 40, 33},
                            Mode{ring, ring, 700}, Mode{40, 40, 39}, Mode{300, 300, 290}}) {
        // Fixed seeds, with the generator's output used directly through a remainder, make a
        // failing step come up again on the next run.
        for (uint32_t seed : {1u, 7u, 42u}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << ", window " << mode.bits
                                              << ", spread " << mode.spread);
            std::mt19937 random(seed);
            const int32_t bits = mode.bits;
            int64_t lead = 1;
            std::vector<bool> model(bits, false); // model[i]: lead + i
            reset(lead, bits);
            // Compares every query with the model after each step. It captures lead and model by
            // reference, so it sees the moves made by the steps; a failed ASSERT leaves only this
            // lambda.
            auto check = [&](int step) {
                for (int32_t i = 0; i < bits; ++i) {
                    ASSERT_EQ(bit(lead + i), model[i] ? 1 : 0) << "step " << step << " at " << i;
                }
                // Runs from 20 below the lead to 19 past the end, so it also asks for a count of
                // nothing and for one cut at the window's end.
                const int64_t upTo = lead + static_cast<int64_t>(random() % (bits + 40)) - 20;
                int32_t zeros = 0;
                for (int64_t n = lead; n <= upTo && n < lead + bits; ++n) {
                    zeros += model[n - lead] ? 0 : 1;
                }
                const REDASequenceNumber u = sn(upTo);
                ASSERT_EQ(COMMENDBitmap_getZeroCount(&bitmap_, &u), zeros) << "step " << step;
                // The whole window's count and one at the last set bit read the
                // kept count of set bits, not the words.
                int32_t ones = 0;
                // Offset of the last set bit, -1 if there is none.
                int32_t top = -1;
                int32_t firstClear = -1;
                for (int32_t i = 0; i < bits; ++i) {
                    ones += model[i] ? 1 : 0;
                    top = model[i] ? i : top;
                    firstClear = firstClear < 0 && !model[i] ? i : firstClear;
                }
                ASSERT_EQ(bitmap_.setBits, ones) << "step " << step;
                int32_t ringOnes = 0;
                for (int32_t w = 0; w < kWords; ++w) {
                    ringOnes += std::popcount(bitmap_.words[w]);
                }
                ASSERT_EQ(ringOnes, ones) << "a bit outside the window, step " << step;
                const REDASequenceNumber end = sn(lead + bits + 7);
                ASSERT_EQ(COMMENDBitmap_getZeroCount(&bitmap_, &end), bits - ones)
                    << "step " << step;
                const REDASequenceNumber atTop = sn(lead + top);
                // Up to and including the last set bit there are top + 1 numbers, and all the set
                // ones are among them. With no bit set, top is -1, the question is about lead - 1
                // and the answer is 0.
                ASSERT_EQ(COMMENDBitmap_getZeroCount(&bitmap_, &atTop), top + 1 - ones)
                    << "step " << step;
                REDASequenceNumber first{};
                ASSERT_EQ(COMMENDBitmap_getFirstBit(&bitmap_, &first, 0), firstClear >= 0 ? 1 : 0);
                ASSERT_EQ(REDASequenceNumber_toInt64(&first),
                          lead + (firstClear >= 0 ? firstClear : bits))
                    << "step " << step;
                // The cut into RTPS sets reads every bit in order from the lead.
                MIGRtpsBitmap out{};
                // Number at which the next set has to begin; each set must follow on the one
                // before without a gap or an overlap.
                int64_t next = lead;
                for (int more = COMMENDBitmap_getFirstRtpsBitmap(&bitmap_, &out); more;
                     more = COMMENDBitmap_getNextRtpsBitmap(&bitmap_, &out)) {
                    ASSERT_EQ(REDASequenceNumber_toInt64(&out.base), next) << "step " << step;
                    for (int32_t i = 0; i < out.numBits; ++i) {
                        ASSERT_EQ((out.bits[i / 32] & (0x80000000u >> (i % 32))) != 0,
                                  model[next - lead + i])
                            << "step " << step << " set bit " << i;
                    }
                    next += out.numBits;
                }
                ASSERT_EQ(next, lead + bits) << "step " << step;
                // Passing over the later sets that hold no bit of a value
                // gives, in order, those that hold one.
                for (const int value : {0, 1}) {
                    // Leads of the sets after the first that hold at least one bit of the value.
                    // The last set may be short: a window of 1019 bits ends with one of 251. A
                    // window of up to 256 bits has no later sets, so the list stays empty.
                    std::vector<int64_t> holding;
                    for (int64_t base = lead + 256; base < lead + bits; base += 256) {
                        for (int64_t n = base; n < std::min(base + 256, lead + bits); ++n) {
                            if (model[n - lead] == (value != 0)) {
                                holding.push_back(base);
                                break;
                            }
                        }
                    }
                    std::vector<int64_t> walked;
                    // Starts the walk. The first set is taken as it is; skipping applies only to
                    // those after it.
                    ASSERT_EQ(COMMENDBitmap_getFirstRtpsBitmap(&bitmap_, &out), 1);
                    int64_t after = lead + 256;
                    // The skip has to run before the step to the next set, which then lands on the
                    // set the skip stopped at. When the skip returns 0 no later set holds the
                    // value, and the walk ends without taking another.
                    for (int32_t skipped = 0;
                         COMMENDBitmap_skipRtpsBitmaps(&bitmap_, value, &skipped) != 0 &&
                         COMMENDBitmap_getNextRtpsBitmap(&bitmap_, &out) != 0;) {
                        const int64_t base = REDASequenceNumber_toInt64(&out.base);
                        // The count of passed sets accounts for the distance: with two skipped
                        // after the first set, the base is lead + 256 + 512.
                        ASSERT_EQ(base, after + int64_t{skipped} * 256) << "step " << step;
                        ASSERT_EQ(out.numBits, std::min<int64_t>(256, lead + bits - base));
                        walked.push_back(base);
                        after = base + 256;
                    }
                    ASSERT_EQ(walked, holding) << "step " << step << " value " << value;
                }
                // Copies 256 bits whatever the window's size; for a window of 40 bits, offsets 40
                // to 255 have to come out clear.
                COMMENDBitmap_copyToRtps(&bitmap_, &out, 256);
                for (int32_t i = 0; i < 256; ++i) {
                    ASSERT_EQ((out.bits[i / 32] & (0x80000000u >> (i % 32))) != 0,
                              i < bits && model[i])
                        << "step " << step << " copied bit " << i;
                }
            };
            for (int step = 0; step < 400; ++step) {
                switch (random() % 4) {
                case 0: { // set, often far ahead, now and then twice
                    const int32_t i = static_cast<int32_t>(random() % mode.spread);
                    set(lead + i);
                    if (random() % 4 == 0) {
                        set(lead + i);
                    }
                    model[i] = true;
                    break;
                }
                case 1: { // clear, often a bit that is set
                    const int32_t i = static_cast<int32_t>(random() % mode.spread);
                    if (random() % 2 == 0) {
                        set(lead + i); // a set bit cleared is no longer counted
                    }
                    const REDASequenceNumber c = sn(lead + i);
                    // Clearing succeeds whether or not the bit was set, and the count of set bits
                    // checked afterwards must be right in both cases.
                    ASSERT_EQ(COMMENDBitmap_setBit(&bitmap_, &c, 0), 1);
                    model[i] = false;
                    break;
                }
                case 2: { // a GAP's set
                    MIGRtpsBitmap gap{};
                    // The set begins between 50 below the lead and 49 past the end, so it may
                    // overlap either edge of the window or miss it.
                    const int64_t base = lead + static_cast<int64_t>(random() % (bits + 100)) - 50;
                    gap.base = sn(base);
                    gap.numBits = 1 + static_cast<int32_t>(random() % 256);
                    for (int32_t i = 0; i < gap.numBits; ++i) {
                        if (random() % 2 == 0) {
                            gap.bits[i / 32] |= 0x80000000u >> (i % 32);
                            // Offset of the number in the window; with a base 50 below the lead,
                            // bit 50 of the set is the first to count. The model drops those
                            // outside, and a clear bit in the set leaves the model alone, since a
                            // merge only adds bits.
                            const int64_t at = base + i - lead;
                            if (at >= 0 && at < bits) {
                                model[at] = true;
                            }
                        }
                    }
                    COMMENDBitmap_merge(&bitmap_, &gap);
                    break;
                }
                default: { // a move, now and then past the window
                    // About one move in eight goes 3 past the window and empties it. The others
                    // may be 0, a shift to the present lead, which has to succeed too.
                    const int64_t by = random() % 8 == 0 ? bits + 3 : random() % mode.maxMove;
                    const REDASequenceNumber to = sn(lead + by);
                    ASSERT_EQ(COMMENDBitmap_shift(&bitmap_, &to), 1);
                    std::vector<bool> moved(bits, false);
                    // Moves the model down so that index 0 stands for the new lead; if the move is
                    // as large as the window or larger, nothing is copied and all bits end up
                    // clear.
                    for (int64_t i = by; i < bits; ++i) {
                        moved[i - by] = model[i];
                    }
                    model = moved;
                    lead += by;
                    break;
                }
                }
                check(step);
            }
        }
    }
}

TEST_F(Bitmap, ZeroCount) {
    reset(1000, 100);
    for (int64_t n : {1000, 1001, 1050, 1099}) {
        set(n);
    }
    struct Case {
        int64_t upTo;
        int32_t zeros;
    };
    // The count includes the number asked for: up to 1031 there are 32 numbers, two of them set,
    // which gives 30. 1031 and 1032 lie on either side of a word border. Past the end the answer
    // stays at 100 - 4 = 96, even at a distance that does not fit in 32 bits.
    const Case cases[] = {
        {999, 0},   {1000, 0},  {1001, 0},  {1002, 1},  {1031, 30},
        {1032, 31}, {1050, 48}, {1099, 96}, {1100, 96}, {1000 + (int64_t{1} << 40), 96},
    };
    for (const Case &c : cases) {
        const REDASequenceNumber s = sn(c.upTo);
        EXPECT_EQ(COMMENDBitmap_getZeroCount(&bitmap_, &s), c.zeros) << c.upTo;
    }
}

TEST_F(Bitmap, MergeSetsOnlyTheNumbersBothCover) {
    reset(100, 40);
    MIGRtpsBitmap gap{};
    gap.base = sn(110);
    // The set covers 110 to 173 and the window 100 to 139. They overlap from 110 to 139, and the
    // offset of 10 means the words of the two do not line up.
    gap.numBits = 64;
    for (int i = 0; i < 64; ++i) {
        gap.bits[i / 32] |= 0x80000000u >> (i % 32);
    }
    COMMENDBitmap_merge(&bitmap_, &gap);
    for (int64_t n = 100; n < 140; ++n) {
        EXPECT_EQ(bit(n), n >= 110 ? 1 : 0) << n;
    }
    // Offsets 32 to 39 take the top 8 bits of word 1; the lower 24 lie past the window, although
    // the set had ones for them.
    EXPECT_EQ(bitmap_.words[1] & 0x00FFFFFFu, 0u) << "nothing past bitCount";
    reset(200, 40);
    // Now the set ends at 163, below the lead of 200, and must leave the window empty.
    gap.base = sn(100);
    COMMENDBitmap_merge(&bitmap_, &gap);
    REDASequenceNumber first{};
    EXPECT_EQ(COMMENDBitmap_getFirstBit(&bitmap_, &first, 1), 0);
}

TEST_F(Bitmap, CopyToRtpsClearsBitsPastTheWindow) {
    reset(7, 40);
    bitmap_.words[1] = 0xFFFFFFFFu; // stray bits past bitCount must not leak
    set(46);
    MIGRtpsBitmap out{};
    // Filled with a pattern first, so that a word the copy fails to write shows up.
    std::fill(std::begin(out.bits), std::end(out.bits), 0xA5A5A5A5u);
    COMMENDBitmap_copyToRtps(&bitmap_, &out, 256);
    EXPECT_EQ(REDASequenceNumber_toInt64(&out.base), 7);
    // The size is the one asked for, not the window's 40 bits.
    EXPECT_EQ(out.numBits, 256);
    // Of the word filled with ones only offsets 32 to 39, the numbers 39 to 46, belong to the
    // window.
    EXPECT_EQ(out.bits[1], 0xFF000000u);
    for (int w = 2; w < 8; ++w) {
        EXPECT_EQ(out.bits[w], 0u) << w;
    }
    COMMENDBitmap_copyToRtps(&bitmap_, &out, 10);
    EXPECT_EQ(out.numBits, 10);
}

TEST_F(Bitmap, WindowsCutIntoRtpsSets) {
    struct Case {
        int64_t lead;
        int32_t bits;
        std::vector<std::pair<int64_t, int32_t>> sets; // lead and size of each set
    };
    // The low word is 128 short of wrapping, so the lead of the second set, 256 further on, needs
    // a carry into the high word.
    const int64_t carry = (int64_t{5} << 32) + 0xFFFFFF80u;
    // An empty window still gives one set, with no bits. Otherwise each set takes up to 256 bits
    // and the last one the rest: 600 is cut into 256, 256 and 88.
    const Case cases[] = {
        {1, 0, {{1, 0}}},
        {1, 40, {{1, 40}}},
        {1, 256, {{1, 256}}},
        {1, 257, {{1, 256}, {257, 1}}},
        {1, 600, {{1, 256}, {257, 256}, {513, 88}}},
        {carry, 300, {{carry, 256}, {carry + 256, 44}}},
    };
    for (const Case &c : cases) {
        reset(c.lead, c.bits);
        for (int32_t i = 0; i < c.bits; i += 3) {
            set(c.lead + i);
        }
        std::vector<std::pair<int64_t, int32_t>> seen;
        MIGRtpsBitmap out{};
        for (int more = COMMENDBitmap_getFirstRtpsBitmap(&bitmap_, &out); more;
             more = COMMENDBitmap_getNextRtpsBitmap(&bitmap_, &out)) {
            seen.emplace_back(REDASequenceNumber_toInt64(&out.base), out.numBits);
            for (int32_t i = 0; i < out.numBits; ++i) {
                const int64_t n = REDASequenceNumber_toInt64(&out.base) + i;
                // Goes by the distance from the window's lead, not from the set's: the second set
                // begins at distance 256, so its first set bit is at index 2, and a pattern
                // restarted in each set would fail.
                const bool expected = (n - c.lead) % 3 == 0;
                ASSERT_EQ((out.bits[i / 32] & (0x80000000u >> (i % 32))) != 0, expected) << n;
            }
        }
        EXPECT_EQ(seen, c.sets) << c.bits << " bits";
        // Once the walk has run out, the position kept in the bitmap reads -1.
        EXPECT_EQ(bitmap_.nextWordIndex, -1);
    }
    EXPECT_EQ(carry + 256, (int64_t{6} << 32) + 0x80) << "the second lead's high word carries";
}

} // namespace
