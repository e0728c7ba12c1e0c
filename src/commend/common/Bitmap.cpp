// The sequence-number window of the reliable reader.
#include "commend/commend_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "log/CommendLog.h"
#include "mig/mig_rtpsBitmap.h"
#include "reda/reda_fastBuffer.h"
#include "reda/sequenceNumber.hpp"

namespace {

constexpr int kSubmodule = COMMEND_SUBMODULE_MASK_UTILITY;
constexpr int32_t kRtpsBits = MIG_RTPS_BITMAP_BITS_MAX;
constexpr int32_t kRtpsWords = MIG_RTPS_BITMAP_WORD_COUNT;
constexpr int32_t kFirstBitCountMax = 0x7FFFFFE0;

using pavo::reda::snPlus;
using pavo::reda::snToInt64;

int32_t wordsFor(int32_t bits) {
    return bits <= 0 ? 0 : static_cast<int32_t>((static_cast<int64_t>(bits) + 31) / 32);
}

uint32_t maskOf(int32_t index) {
    return 0x80000000u >> (index % 32);
}

// The bits of the word that holds bit count - 1, kept from the top.
uint32_t lastWordMask(int32_t bitCount) {
    const int32_t used = bitCount % 32;
    return used == 0 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> used);
}

// sn - lead when sn lies inside the window, else -1.
int32_t indexOf(const COMMENDBitmap &bitmap, const REDASequenceNumber &sn) {
    const int64_t d = snToInt64(sn) - snToInt64(bitmap.lead);
    if (d < 0 || d >= bitmap.bitCount) {
        return -1;
    }
    return static_cast<int32_t>(d);
}

// Bit i was set: its word is in use.
void markUsed(COMMENDBitmap &bitmap, int32_t i) {
    if (i / 32 >= bitmap.usedWords) {
        bitmap.usedWords = i / 32 + 1;
    }
}

// The bits set in a word. The build targets plain x86-64, where a popcount
// builtin is a library call; this stays in line.
int32_t onesIn(uint32_t word) {
    word = word - ((word >> 1) & 0x55555555u);
    word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
    word = (word + (word >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int32_t>((word * 0x01010101u) >> 24);
}

void copyWords(uint32_t *to, const uint32_t *from, int32_t count) {
    if (count > 0) {
        std::memcpy(to, from, static_cast<size_t>(count) * sizeof(uint32_t));
    }
}

} // namespace

extern "C" {

int COMMENDBitmap_init(struct COMMENDBitmap *bitmap, int32_t wordCapacity,
                       struct REDAFastBufferPool *pool) {
    void *buffer = nullptr;
    if (pool != nullptr && wordCapacity >= 0 &&
        static_cast<int64_t>(REDAFastBufferPool_getBufferSize(pool)) >=
            static_cast<int64_t>(wordCapacity) * 4) {
        buffer = REDAFastBufferPool_getBufferWithSize(pool, -1);
    }
    if (buffer == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "bitmap");
        return 0;
    }
    bitmap->lead = REDASequenceNumber{0, 0};
    bitmap->bitCount = 0;
    bitmap->words = static_cast<uint32_t *>(buffer);
    bitmap->wordCapacity = wordCapacity;
    bitmap->usedWords = 0;
    bitmap->setBits = 0;
    std::fill(std::begin(bitmap->spare), std::end(bitmap->spare), 0);
    bitmap->nextWordIndex = -1;
    bitmap->nextLead = REDASequenceNumber{0, 0};
    return 1;
}

void COMMENDBitmap_finalize(struct COMMENDBitmap *bitmap, struct REDAFastBufferPool *pool) {
    if (bitmap != nullptr && pool != nullptr && bitmap->words != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, bitmap->words);
        bitmap->words = nullptr;
    }
}

void COMMENDBitmap_reset(struct COMMENDBitmap *bitmap, const struct REDASequenceNumber *lead,
                         int32_t bitCount) {
    if (bitmap->wordCapacity > 0) {
        std::memset(bitmap->words, 0, static_cast<size_t>(bitmap->wordCapacity) * 4);
    }
    const int64_t capacityBits = static_cast<int64_t>(bitmap->wordCapacity) * 32;
    bitmap->lead = *lead;
    bitmap->bitCount = static_cast<int32_t>(
        std::clamp<int64_t>(bitCount, 0, std::min<int64_t>(capacityBits, INT32_MAX)));
    bitmap->usedWords = 0;
    bitmap->setBits = 0;
    std::fill(std::begin(bitmap->spare), std::end(bitmap->spare), 0);
    bitmap->nextWordIndex = -1;
    bitmap->nextLead = REDASequenceNumber{0, 0};
}

const struct REDASequenceNumber *COMMENDBitmap_getLead(const struct COMMENDBitmap *bitmap) {
    return &bitmap->lead;
}

int32_t COMMENDBitmap_getBitCount(const struct COMMENDBitmap *bitmap) {
    return bitmap->bitCount;
}

int COMMENDBitmap_getBit(const struct COMMENDBitmap *bitmap, int *value,
                         const struct REDASequenceNumber *sn) {
    const int32_t i = indexOf(*bitmap, *sn);
    if (i < 0) {
        return 0;
    }
    *value = (bitmap->words[i / 32] & maskOf(i)) != 0 ? 1 : 0;
    return 1;
}

int COMMENDBitmap_setBit(struct COMMENDBitmap *bitmap, const struct REDASequenceNumber *sn,
                         int value) {
    const int32_t i = indexOf(*bitmap, *sn);
    if (i < 0) {
        return 0;
    }
    uint32_t &word = bitmap->words[i / 32];
    const bool was = (word & maskOf(i)) != 0;
    if (value != 0 && !was) {
        word |= maskOf(i);
        markUsed(*bitmap, i);
        ++bitmap->setBits;
    } else if (value == 0 && was) {
        word &= ~maskOf(i);
        --bitmap->setBits;
    }
    return 1;
}

int COMMENDBitmap_getFirstBit(const struct COMMENDBitmap *bitmap, struct REDASequenceNumber *sn,
                              int value) {
    const int32_t count = bitmap->bitCount;
    if (count > 0 && count <= kFirstBitCountMax) {
        const int32_t words = wordsFor(count);
        for (int32_t w = 0; w < words; ++w) {
            uint32_t word = value != 0 ? bitmap->words[w] : ~bitmap->words[w];
            if (w == words - 1) {
                word &= lastWordMask(count);
            }
            if (word != 0) {
                const int32_t i = w * 32 + std::countl_zero(word);
                *sn = snPlus(bitmap->lead, static_cast<uint32_t>(i));
                return 1;
            }
        }
    }
    *sn = snPlus(bitmap->lead, static_cast<uint32_t>(count));
    return 0;
}

void COMMENDBitmap_merge(struct COMMENDBitmap *bitmap, const struct MIGRtpsBitmap *set) {
    const int32_t setBits = std::min(set->numBits, kRtpsBits);
    if (setBits <= 0 || bitmap->bitCount <= 0) {
        return;
    }
    const int64_t setBase = snToInt64(set->base);
    const int64_t setLast = setBase + setBits - 1;
    const int64_t lead = snToInt64(bitmap->lead);
    const int64_t last = lead + bitmap->bitCount - 1;
    if (setLast < lead) {
        return;
    }
    const int64_t start = std::max(setBase, lead);
    const int64_t end = std::min(setLast, last);
    for (int64_t n = start; n <= end; ++n) {
        const auto s = static_cast<int32_t>(n - setBase);
        const auto i = static_cast<int32_t>(n - lead);
        if ((set->bits[s / 32] & maskOf(s)) != 0 && (bitmap->words[i / 32] & maskOf(i)) == 0) {
            bitmap->words[i / 32] |= maskOf(i);
            markUsed(*bitmap, i);
            ++bitmap->setBits;
        }
    }
}

int COMMENDBitmap_shift(struct COMMENDBitmap *bitmap, const struct REDASequenceNumber *newLead) {
    const int64_t d = snToInt64(*newLead) - snToInt64(bitmap->lead);
    if (d < 0) {
        return 0;
    }
    if (d == 0) {
        return 1;
    }
    const int32_t count = bitmap->bitCount;
    if (d >= count) {
        const REDASequenceNumber lead = *newLead;
        COMMENDBitmap_reset(bitmap, &lead, count);
        return 1;
    }
    const int32_t words = wordsFor(count);
    const auto wordShift = static_cast<int32_t>(d / 32);
    const auto bitShift = static_cast<int32_t>(d % 32);
    uint32_t *w = bitmap->words;
    // Only the words up to the last one with a bit set move; the rest are
    // 0 and stay so. A window read in order holds a bit or two near its
    // lead, so a move by one touches a word or two, not the whole window,
    // and the search for the last such word starts from the used count.
    int32_t used = std::clamp(bitmap->usedWords, 0, words);
    while (used > 0 && w[used - 1] == 0) {
        --used;
    }
    // Read in order, the window holds bits in its first word only and moves
    // by less than a word: that word alone moves, its leaving bits counted.
    if (used <= 1 && wordShift == 0) {
        const uint32_t leavingBits = used == 0 ? 0 : w[0] & ~(0xFFFFFFFFu >> bitShift);
        bitmap->setBits -= onesIn(leavingBits);
        if (used == 1) {
            w[0] <<= bitShift;
        }
        bitmap->usedWords = used;
        bitmap->lead = *newLead;
        return 1;
    }
    // The count of set bits follows from the fewer words: those leaving
    // (read before the move overwrites them) or those kept, counted as they
    // move.
    const int32_t moved = std::max(used - wordShift, 0);
    const int32_t leaving = std::min(wordShift + (bitShift != 0 ? 1 : 0), used);
    const bool countKept = moved < leaving;
    if (!countKept) {
        int32_t gone = 0;
        for (int32_t i = 0; i < leaving; ++i) {
            gone += onesIn(i < wordShift ? w[i] : w[i] & ~(0xFFFFFFFFu >> bitShift));
        }
        bitmap->setBits -= gone;
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < moved; ++i) {
        const int32_t from = i + wordShift;
        const uint32_t hi = w[from];
        const uint32_t lo = from + 1 < used ? w[from + 1] : 0;
        const uint32_t word = bitShift == 0 ? hi : (hi << bitShift) | (lo >> (32 - bitShift));
        w[i] = word;
        if (countKept) {
            kept += onesIn(word);
        }
    }
    for (int32_t i = moved; i < used; ++i) {
        w[i] = 0;
    }
    w[words - 1] &= lastWordMask(count); // clears nothing: no bit is set past bitCount
    bitmap->usedWords = moved;
    if (countKept) {
        bitmap->setBits = kept;
    }
    bitmap->lead = *newLead;
    return 1;
}

int32_t COMMENDBitmap_getZeroCount(const struct COMMENDBitmap *bitmap,
                                   const struct REDASequenceNumber *sn) {
    const int32_t count = bitmap->bitCount;
    const int64_t d = snToInt64(*sn) - snToInt64(bitmap->lead);
    if (count <= 0 || d < 0) {
        return 0;
    }
    const int32_t last = d < count ? static_cast<int32_t>(d) : count - 1;
    const int32_t lastWord = last / 32;
    const int32_t used = std::min(bitmap->usedWords, wordsFor(count));
    // The words past the used ones hold no bit, so from the last used word
    // on every set bit is counted already. Otherwise the set bits up to sn
    // are read from whichever side of sn's word holds fewer words: the lead's,
    // or the used words above it, taken from the count of all set bits.
    if (lastWord >= used) {
        return last + 1 - bitmap->setBits;
    }
    const uint32_t *w = bitmap->words;
    const uint32_t below = lastWordMask(last + 1);
    int32_t ones = 0;
    if (lastWord + 1 <= used - lastWord) {
        for (int32_t i = 0; i < lastWord; ++i) {
            ones += onesIn(w[i]);
        }
        ones += onesIn(w[lastWord] & below);
    } else {
        int32_t above = onesIn(w[lastWord] & ~below);
        for (int32_t i = lastWord + 1; i < used; ++i) {
            above += onesIn(w[i]);
        }
        ones = bitmap->setBits - above;
    }
    return last + 1 - ones;
}

void COMMENDBitmap_copyToRtps(const struct COMMENDBitmap *bitmap, struct MIGRtpsBitmap *set,
                              int32_t n) {
    const int32_t count = std::clamp(n, 0, kRtpsBits);
    const int32_t b = std::clamp(bitmap->bitCount, 0, kRtpsBits);
    set->base = bitmap->lead;
    set->numBits = count;
    for (int32_t w = 0; w < wordsFor(count); ++w) {
        if ((w + 1) * 32 <= b) {
            set->bits[w] = bitmap->words[w];
        } else if (w * 32 < b) {
            set->bits[w] = bitmap->words[w] & lastWordMask(b);
        } else {
            set->bits[w] = 0;
        }
    }
}

int COMMENDBitmap_getFirstRtpsBitmap(struct COMMENDBitmap *bitmap, struct MIGRtpsBitmap *set) {
    set->base = bitmap->lead;
    set->numBits = 0;
    bitmap->nextWordIndex = -1;
    const int32_t count = bitmap->bitCount;
    if (count <= 0) {
        return 1;
    }
    if (count <= kRtpsBits) {
        set->numBits = count;
        copyWords(set->bits, bitmap->words, wordsFor(count));
        return 1;
    }
    set->numBits = kRtpsBits;
    copyWords(set->bits, bitmap->words, kRtpsWords);
    bitmap->nextWordIndex = kRtpsWords;
    bitmap->nextLead = snPlus(bitmap->lead, kRtpsBits);
    return 1;
}

int COMMENDBitmap_getNextRtpsBitmap(struct COMMENDBitmap *bitmap, struct MIGRtpsBitmap *set) {
    if (bitmap->nextWordIndex < 0) {
        return 0;
    }
    const int32_t from = bitmap->nextWordIndex;
    set->base = bitmap->nextLead;
    const int64_t rest = static_cast<int64_t>(bitmap->bitCount) - static_cast<int64_t>(from) * 32;
    if (rest > kRtpsBits) {
        set->numBits = kRtpsBits;
        copyWords(set->bits, bitmap->words + from, kRtpsWords);
        bitmap->nextWordIndex = from + kRtpsWords;
        bitmap->nextLead = snPlus(bitmap->nextLead, kRtpsBits);
    } else {
        const auto r = static_cast<int32_t>(std::max<int64_t>(rest, 0));
        set->numBits = r;
        copyWords(set->bits, bitmap->words + from, wordsFor(r));
        bitmap->nextWordIndex = -1;
    }
    return 1;
}

} // extern "C"
