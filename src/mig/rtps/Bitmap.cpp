// Sequence-number and fragment-number sets: bit operations and the readers
// of their wire forms.
#include <algorithm>
#include <bit>

#include "log/MigLog.h"
#include "mig/mig_rtpsBitmap.h"
#include "pavo/bytes.hpp"
#include "reda/sequenceNumber.hpp"
#include "rtps/RtpsSubmodule.h"

namespace {

using pavo::reda::snFromInt64;
using pavo::reda::snPlus;
using pavo::reda::snToInt64;

// The meaningful bit count of a record, whatever its numBits holds.
int32_t bitCount(const MIGRtpsBitmap &b) {
    // Callers index bits[] with this count, so a negative or oversized numBits is clamped before
    // it can lead past the array.
    return std::clamp<int32_t>(b.numBits, 0, MIG_RTPS_BITMAP_BITS_MAX);
}

int32_t wordCount(int32_t bits) {
    // Rounds up: 0 bits need 0 words, 32 need 1 and 33 need 2.
    return (bits + 31) / 32;
}

bool bitAt(const MIGRtpsBitmap &b, int32_t i) {
    // Bits run from the most significant end of each word: bit 0 is 0x80000000 of word 0, and bit
    // 33 is 0x40000000 of word 1.
    return (b.bits[i / 32] & (0x80000000u >> (i % 32))) != 0;
}

void setBitAt(MIGRtpsBitmap &b, int32_t i, bool value) {
    const uint32_t mask = 0x80000000u >> (i % 32);
    b.bits[i / 32] = value ? (b.bits[i / 32] | mask) : (b.bits[i / 32] & ~mask);
}

// The leading n bits of a word (n in 0..32).
uint32_t leadingMask(int32_t n) {
    // The two outer cases keep the shift below 32, beyond which it is undefined. They also let
    // callers pass 32 * w differences unchecked: n of 4 gives 0xF0000000, 40 gives all ones and
    // -24 gives 0.
    return n >= 32 ? 0xFFFFFFFFu : (n <= 0 ? 0u : ~(0xFFFFFFFFu >> n));
}

// The bits set in a word. The build targets plain x86-64, where the popcount
// builtin is a library call; this stays in line.
int32_t onesIn(uint32_t word) {
    // Counts are built up side by side in pairs of bits, then in nibbles, then in octets.
    word = word - ((word >> 1) & 0x55555555u);
    word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
    word = (word + (word >> 4)) & 0x0F0F0F0Fu;
    // The multiplication adds the four octet counts into the top octet; the sum is at most 32, so
    // it fits. For 0xF0000001 the octets hold 4, 0, 0 and 1, giving 5.
    return static_cast<int32_t>((word * 0x01010101u) >> 24);
}

// Word w restricted to the meaningful bits of a set of `bits` bits.
uint32_t meaningfulWord(const MIGRtpsBitmap &b, int32_t bits, int32_t w) {
    // For a set of 40 bits, word 0 comes back whole and word 1 keeps its leading 8 bits. Bits
    // after the end may hold leftovers, so whole-word work has to go through such a mask.
    return b.bits[w] & leadingMask(bits - 32 * w);
}

// The index of number in the set, or -1 when it is outside.
int32_t indexOf(const MIGRtpsBitmap &b, const REDASequenceNumber &number) {
    const int64_t n = snToInt64(number);
    const int64_t base = snToInt64(b.base);
    if (n < base) {
        return -1;
    }
    // Since n is not below base, the unsigned difference is exact even where the signed one would
    // overflow.
    const uint64_t index = static_cast<uint64_t>(n) - static_cast<uint64_t>(base);
    return index < static_cast<uint64_t>(bitCount(b)) ? static_cast<int32_t>(index) : -1;
}

// Reads the numBits word and the bit words; the shared tail of both readers.
int readBits(MIGRtpsBitmap *bitmap, pavo::ByteReader &r, uint32_t numBits) {
    // A count above the maximum is refused before any word is stored, which keeps the loop below
    // inside bits[].
    if (numBits > MIG_RTPS_BITMAP_BITS_MAX) {
        bitmap->numBits = 0;
        return 0;
    }
    const uint32_t words = (numBits + 31) / 32;
    // All the words are checked for at once, so bits[] stays untouched when the input is short.
    // For 33 bits, 2 words or 8 octets are needed.
    if (!r.has(4ull * words)) {
        MIGLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                    static_cast<int>(r.remaining()), static_cast<int>(4 * words));
        return 0;
    }
    bitmap->numBits = static_cast<int32_t>(numBits);
    for (uint32_t i = 0; i < words; ++i) {
        bitmap->bits[i] = r.readU32();
    }
    return 1;
}

} // namespace

extern "C" {

// Returns 0 and changes nothing when the number is outside the set; the set never grows to take it
// in.
int MIGRtpsBitmap_setBit(MIGRtpsBitmap *bitmap, const REDASequenceNumber *number, int value) {
    const int32_t i = indexOf(*bitmap, *number);
    if (i < 0) {
        return 0;
    }
    setBitAt(*bitmap, i, value != 0);
    return 1;
}

int MIGRtpsBitmap_getBit(const MIGRtpsBitmap *bitmap, int *bit, const REDASequenceNumber *number) {
    const int32_t i = indexOf(*bitmap, *number);
    if (i < 0) {
        return 0;
    }
    *bit = bitAt(*bitmap, i) ? 1 : 0;
    return 1;
}

// Looks for the first bit equal to value. With base 10, 8 bits and word 0 at 0xC0000000, the first
// 0 is at index 2, so number becomes 12. If there is no such bit it returns 0, and number is the
// one just past the set, here 18.
int MIGRtpsBitmap_getFirstBit(const MIGRtpsBitmap *bitmap, REDASequenceNumber *number, int value) {
    const int32_t bits = bitCount(*bitmap);
    for (int32_t w = 0; w < wordCount(bits); ++w) {
        // A search for 0 becomes a search for 1 in the inverted word. The mask must come after the
        // inversion, or the unused bits past the end would be found as zeros.
        uint32_t word = value != 0 ? bitmap->bits[w] : ~bitmap->bits[w];
        word &= leadingMask(bits - 32 * w);
        if (word != 0) {
            *number = snPlus(bitmap->base, static_cast<uint64_t>(32 * w + std::countl_zero(word)));
            return 1;
        }
    }
    *number = snPlus(bitmap->base, static_cast<uint64_t>(bits));
    return 0;
}

// The mirror of getFirstBit, from the last word down. With base 10, 8 bits and word 0 at
// 0xC0000000, the last 1 is at 31 - 30 = 1, so number becomes 11.
int MIGRtpsBitmap_getLastBit(const MIGRtpsBitmap *bitmap, REDASequenceNumber *number, int value) {
    const int32_t bits = bitCount(*bitmap);
    for (int32_t w = wordCount(bits) - 1; w >= 0; --w) {
        uint32_t word = value != 0 ? bitmap->bits[w] : ~bitmap->bits[w];
        word &= leadingMask(bits - 32 * w);
        if (word != 0) {
            *number =
                snPlus(bitmap->base, static_cast<uint64_t>(32 * w + 31 - std::countr_zero(word)));
            return 1;
        }
    }
    *number = snPlus(bitmap->base, ~0ull); // base - 1
    return 0;
}

int MIGRtpsBitmap_getSetBitCount(const MIGRtpsBitmap *bitmap, int value) {
    const int32_t bits = bitCount(*bitmap);
    int count = 0;
    for (int32_t w = 0; w < wordCount(bits); ++w) {
        count += onesIn(meaningfulWord(*bitmap, bits, w));
    }
    // Zeros are what is left of the meaningful bits, so bits past the end count as neither.
    return value != 0 ? count : bits - count;
}

// Counts the zeros from the base up to and including number. A number before the base gives 0 and
// one past the end gives -1. With base 1 and word 0 at 0xA0000000, number 4 has index 3 and two
// ones up to there, so the result is 4 - 2 = 2.
int32_t MIGRtpsBitmap_getZeroCount(const MIGRtpsBitmap *bitmap, const REDASequenceNumber *number) {
    if (REDASequenceNumber_compare(number, &bitmap->base) < 0) {
        return 0;
    }
    const int32_t i = indexOf(*bitmap, *number);
    if (i < 0) {
        return -1;
    }
    // The whole words below i's, then i's own up to and including i.
    int32_t ones = 0;
    for (int32_t w = 0; w < i / 32; ++w) {
        // These words need no mask: index i lies inside the set, so every word before its own is
        // full.
        ones += onesIn(bitmap->bits[w]);
    }
    ones += onesIn(bitmap->bits[i / 32] & leadingMask(i % 32 + 1));
    return i + 1 - ones;
}

// Sets or clears the part of first..last that falls in the set. Only a reversed range returns 0; a
// range that misses the set returns 1 and changes nothing. With base 10 and 8 bits, 5..12 touches
// indexes 0 to 2.
int MIGRtpsBitmap_fill(MIGRtpsBitmap *bitmap, const REDASequenceNumber *first,
                       const REDASequenceNumber *last, int value) {
    if (REDASequenceNumber_compare(last, first) < 0) {
        return 0;
    }
    const int32_t bits = bitCount(*bitmap);
    if (bits == 0) {
        return 1;
    }
    const int64_t base = snToInt64(bitmap->base);
    const int64_t end = static_cast<int64_t>(static_cast<uint64_t>(base) + (bits - 1));
    const int64_t from = std::max(snToInt64(*first), base);
    const int64_t to = std::min(snToInt64(*last), end);
    for (int64_t n = from; n <= to; ++n) {
        setBitAt(*bitmap,
                 static_cast<int32_t>(static_cast<uint64_t>(n) - static_cast<uint64_t>(base)),
                 value != 0);
    }
    return 1;
}

// Gives destination the source's base and exactly count bits, clamped to the maximum. Where count
// goes beyond the source, the extra bits are 0: 8 ones copied with count 40 give 0xFF000000 and a
// zero word.
void MIGRtpsBitmap_copy(MIGRtpsBitmap *destination, const MIGRtpsBitmap *source, int32_t count) {
    const int32_t sourceBits = bitCount(*source);
    const int32_t bits = std::clamp<int32_t>(count, 0, MIG_RTPS_BITMAP_BITS_MAX);
    const MIGRtpsBitmap from = *source; // source and destination may be one record
    destination->base = from.base;
    destination->numBits = bits;
    for (int32_t w = 0; w < wordCount(bits); ++w) {
        destination->bits[w] = meaningfulWord(from, sourceBits, w);
    }
}

void MIGRtpsBitmap_merge(MIGRtpsBitmap *destination, const MIGRtpsBitmap *source) {
    const int32_t dstBits = bitCount(*destination);
    const int32_t srcBits = bitCount(*source);
    if (dstBits == 0 || srcBits == 0) {
        return;
    }
    const int64_t dstBase = snToInt64(destination->base);
    const int64_t srcBase = snToInt64(source->base);
    const int64_t from = std::max(dstBase, srcBase);
    const int64_t to = std::min(static_cast<int64_t>(static_cast<uint64_t>(dstBase) + dstBits - 1),
                                static_cast<int64_t>(static_cast<uint64_t>(srcBase) + srcBits - 1));
    for (int64_t n = from; n <= to; ++n) {
        const auto s =
            static_cast<int32_t>(static_cast<uint64_t>(n) - static_cast<uint64_t>(srcBase));
        if (bitAt(*source, s)) {
            setBitAt(
                *destination,
                static_cast<int32_t>(static_cast<uint64_t>(n) - static_cast<uint64_t>(dstBase)),
                true);
        }
    }
}

// Moves the base forward only; an earlier base returns 0. The bit count stays, and places with no
// old bit behind them become 0. Moving 8 bits by 3 puts old bit 3 at index 0 and old bit 7 at
// index 4, and clears 5 to 7.
int MIGRtpsBitmap_shift(MIGRtpsBitmap *bitmap, const REDASequenceNumber *newBase) {
    const int compared = REDASequenceNumber_compare(newBase, &bitmap->base);
    if (compared < 0) {
        return 0;
    }
    if (compared == 0) {
        return 1;
    }
    const int32_t bits = bitCount(*bitmap);
    const uint64_t distance =
        static_cast<uint64_t>(snToInt64(*newBase)) - static_cast<uint64_t>(snToInt64(bitmap->base));
    const MIGRtpsBitmap old = *bitmap;
    for (int32_t i = 0; i < bits; ++i) {
        const bool kept = distance < static_cast<uint64_t>(bits - i);
        // The test of kept must come first: the distance may be larger than an int32_t, and it is
        // narrowed only once it is known to be below the bit count.
        setBitAt(*bitmap, i, kept && bitAt(old, i + static_cast<int32_t>(distance)));
    }
    bitmap->base = *newBase;
    return 1;
}

// Makes number the last one in the set. A number before the base empties the set, and one past the
// end leaves it as it is.
void MIGRtpsBitmap_truncate(MIGRtpsBitmap *bitmap, const REDASequenceNumber *number) {
    if (REDASequenceNumber_compare(number, &bitmap->base) < 0) {
        bitmap->numBits = 0;
        return;
    }
    const int32_t i = indexOf(*bitmap, *number);
    if (i >= 0) {
        bitmap->numBits = i + 1;
    }
}

// Cuts the set right after the zeroCount-th zero counted from number, or from the base if number
// lies before it. With base 1, 8 bits and word 0 at 0xA0000000, number 2 and zeroCount 2 find
// zeros at indexes 1 and 3, so 4 bits remain. If there are too few zeros, nothing is cut.
void MIGRtpsBitmap_truncateToZeroCount(MIGRtpsBitmap *bitmap, const REDASequenceNumber *number,
                                       int32_t zeroCount) {
    const int32_t bits = bitCount(*bitmap);
    int32_t start = 0;
    if (REDASequenceNumber_compare(number, &bitmap->base) >= 0) {
        start = indexOf(*bitmap, *number);
        if (start < 0) {
            return;
        }
    }
    if (start >= bits || zeroCount < 0) {
        return;
    }
    if (zeroCount == 0) {
        // With no zeros allowed the set ends just before number, even if number's own bit is 1.
        bitmap->numBits = start;
        return;
    }
    // The bits from start on cannot hold more zeros than there are bits, so there is nothing to
    // cut and no need to scan.
    if (zeroCount >= bits - start) {
        return;
    }
    int32_t seen = 0;
    for (int32_t i = start; i < bits; ++i) {
        if (!bitAt(*bitmap, i) && ++seen == zeroCount) {
            bitmap->numBits = i + 1;
            return;
        }
    }
}

void MIGRtpsBitmap_invert(MIGRtpsBitmap *bitmap) {
    for (int32_t w = 0; w < wordCount(bitCount(*bitmap)); ++w) {
        // The unused bits of the last word are flipped as well; this does no harm because the
        // readers of whole words mask them.
        bitmap->bits[w] = ~bitmap->bits[w];
    }
}

// Shortens the set by dropping ones from its end, first by whole words and then by octets. With 64
// bits in 0xFF00FFFF and 0xFFFFFFFF, word 1 goes, then the last two octets of word 0, and 16 bits
// remain. A set of ones only ends up empty. The words themselves are not changed.
void MIGRtpsBitmap_compressTrailingOnes(MIGRtpsBitmap *bitmap) {
    int32_t bits = bitCount(*bitmap);
    if (bits == 0) {
        return;
    }
    int32_t w = (bits - 1) / 32;
    if (bits % 32 != 0) {
        const uint32_t mask = leadingMask(bits % 32);
        // A zero among the bits of a partly used last word leaves the size as it is.
        if ((bitmap->bits[w] & mask) != mask) {
            return;
        }
        bits = 32 * w;
        --w;
    }
    while (w >= 0 && bitmap->bits[w] == 0xFFFFFFFFu) {
        bits = 32 * w;
        --w;
    }
    if (w >= 0) {
        const uint32_t word = bitmap->bits[w];
        // The longest run is tested first, since a word that ends in 24 ones would also match the
        // tests for 16 and 8.
        if ((word & 0x00FFFFFFu) == 0x00FFFFFFu) {
            bits = 32 * w + 8;
        } else if ((word & 0x0000FFFFu) == 0x0000FFFFu) {
            bits = 32 * w + 16;
        } else if ((word & 0x000000FFu) == 0x000000FFu) {
            bits = 32 * w + 24;
        } else {
            bits = 32 * (w + 1);
        }
    }
    bitmap->numBits = bits;
}

int MIGRtpsBitmap_equals(const MIGRtpsBitmap *a, const MIGRtpsBitmap *b) {
    // The raw bit counts are compared, while the bits are compared under a mask, so leftovers past
    // the end do not make equal sets differ.
    if (REDASequenceNumber_compare(&a->base, &b->base) != 0 || a->numBits != b->numBits) {
        return 0;
    }
    const int32_t bits = bitCount(*a);
    for (int32_t w = 0; w < wordCount(bits); ++w) {
        if (meaningfulWord(*a, bits, w) != meaningfulWord(*b, bits, w)) {
            return 0;
        }
    }
    return 1;
}

// The wire form is an 8-octet base, a 4-octet bit count and then the bit words. The cursor moves
// only on success: a set of 40 bits takes 12 + 8 = 20 octets.
int MIGRtpsBitmap_deserialize(MIGRtpsBitmap *bitmap, const char **cursor, int32_t available,
                              int swap) {
    if (available < 12) {
        MIGLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, available, 12);
        return 0;
    }
    pavo::ByteReader r(*cursor, static_cast<std::size_t>(available),
                       pavo::hostOrderSwapped(swap != 0));
    // Braces fix the order of evaluation from left to right, so high is read before low; as plain
    // function arguments the two reads could be swapped.
    const REDASequenceNumber base{r.readI32(), r.readU32()};
    const uint32_t numBits = r.readU32();
    // Base 0 is what a reader sends before it has seen anything (the empty
    // set at 0); a negative base is no sequence number at all.
    if (base.high < 0) {
        bitmap->numBits = 0;
        return 0;
    }
    bitmap->base = base;
    if (!readBits(bitmap, r, numBits)) {
        return 0;
    }
    *cursor += r.offset();
    return 1;
}

// Like the sequence-number form, but the base is a single 32-bit word, so the header is 8 octets.
// The high half of the base is cleared first and is therefore 0 even when the read fails.
int MIGRtpsFragmentBitmap_deserialize(MIGRtpsBitmap *bitmap, const char **cursor, int32_t available,
                                      int swap) {
    bitmap->base.high = 0;
    if (available < 8) {
        MIGLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, available, 8);
        return 0;
    }
    pavo::ByteReader r(*cursor, static_cast<std::size_t>(available),
                       pavo::hostOrderSwapped(swap != 0));
    const uint32_t base = r.readU32();
    const uint32_t numBits = r.readU32();
    // Fragments are numbered from 1.
    if (base == 0) {
        bitmap->numBits = 0;
        return 0;
    }
    bitmap->base.low = base;
    if (!readBits(bitmap, r, numBits)) {
        return 0;
    }
    *cursor += r.offset();
    return 1;
}

} // extern "C"
