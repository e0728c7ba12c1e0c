// The sequence-number window of the reliable reader.
#include "commend/commend_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/UtilitySubmodule.h"
#include "log/CommendLog.h"
#include "mig/mig_rtpsBitmap.h"
#include "reda/reda_fastBuffer.h"
#include "reda/sequenceNumber.hpp"

namespace {

constexpr int32_t kRtpsBits = MIG_RTPS_BITMAP_BITS_MAX;
constexpr int32_t kRtpsWords = MIG_RTPS_BITMAP_WORD_COUNT;
constexpr int32_t kFirstBitCountMax = 0x7FFFFFE0;
// A ring position fits an int32_t, and origin + i stays below 2^32.
constexpr int32_t kWordCapacityMax = INT32_MAX / 32;

using pavo::reda::snPlus;
using pavo::reda::snToInt64;

int32_t wordsFor(int32_t bits) {
    return bits <= 0 ? 0 : static_cast<int32_t>((static_cast<int64_t>(bits) + 31) / 32);
}

uint32_t maskAt(uint32_t position) {
    return 0x80000000u >> (position % 32);
}

// The bits of the word that holds bit count - 1, kept from the top.
uint32_t lastWordMask(int32_t bitCount) {
    const int32_t used = bitCount % 32;
    return used == 0 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> used);
}

uint32_t ringBits(const COMMENDBitmap &bitmap) {
    return static_cast<uint32_t>(bitmap.wordCapacity) * 32;
}

// The ring position of bit i (0 <= i < bitCount).
uint32_t positionOf(const COMMENDBitmap &bitmap, int32_t i) {
    const uint32_t p = static_cast<uint32_t>(bitmap.origin) + static_cast<uint32_t>(i);
    return p >= ringBits(bitmap) ? p - ringBits(bitmap) : p;
}

// sn - lead when sn lies inside the window, else -1.
int32_t indexOf(const COMMENDBitmap &bitmap, const REDASequenceNumber &sn) {
    const int64_t d = snToInt64(sn) - snToInt64(bitmap.lead);
    if (d < 0 || d >= bitmap.bitCount) {
        return -1;
    }
    return static_cast<int32_t>(d);
}

// Bits 32 j .. 32 j + 31 of the window, bit 32 j on top: word j of the
// window read as an RTPS set (0 <= j < wordCapacity).
[[gnu::always_inline]] inline uint32_t wordAt(const COMMENDBitmap &bitmap, int32_t j) {
    const auto capacity = static_cast<uint32_t>(bitmap.wordCapacity);
    uint32_t at = static_cast<uint32_t>(bitmap.origin) / 32 + static_cast<uint32_t>(j);
    at = at >= capacity ? at - capacity : at;
    const uint32_t offset = static_cast<uint32_t>(bitmap.origin) % 32;
    if (offset == 0) {
        return bitmap.words[at];
    }
    const uint32_t next = at + 1 == capacity ? 0 : at + 1;
    return (bitmap.words[at] << offset) | (bitmap.words[next] >> (32 - offset));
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

// Walks the ring words that hold bits from .. from + count - 1 of the window
// (from < bitCount), in order, with f(word, mask, top): mask selects those
// bits of the word, and bit 0x80000000 of it is the window's bit top (top
// may be below from, and below 0). f returns false to stop the walk.
template <typename F>
void forRange(const COMMENDBitmap &bitmap, int32_t from, int32_t count, F &&f) {
    uint32_t p = positionOf(bitmap, from);
    int32_t i = from;
    for (int32_t left = count; left > 0;) {
        const uint32_t offset = p % 32;
        const auto take = static_cast<int32_t>(std::min(32 - offset, static_cast<uint32_t>(left)));
        const uint32_t end = offset + static_cast<uint32_t>(take);
        const uint32_t mask = (0xFFFFFFFFu >> offset) & ~(end >= 32 ? 0u : 0xFFFFFFFFu >> end);
        if (!f(bitmap.words[p / 32], mask, i - static_cast<int32_t>(offset))) {
            return;
        }
        p += static_cast<uint32_t>(take);
        p = p >= ringBits(bitmap) ? 0 : p; // a step ends at a word's end at the latest
        i += take;
        left -= take;
    }
}

// Clears bits 0 .. count - 1 of the window and returns how many of them
// were set.
int32_t clearLeading(COMMENDBitmap &bitmap, int32_t count) {
    int32_t gone = 0;
    forRange(bitmap, 0, count, [&](uint32_t &word, uint32_t mask, int32_t) {
        gone += onesIn(word & mask);
        word &= ~mask;
        return true;
    });
    return gone;
}

// Words from..from + count - 1 of the window, as an RTPS set's words
// (from + count <= wordCapacity).
void copyWords(uint32_t *to, const COMMENDBitmap &bitmap, int32_t from, int32_t count) {
    if (count <= 0) {
        return;
    }
    const auto capacity = static_cast<uint32_t>(bitmap.wordCapacity);
    uint32_t at = static_cast<uint32_t>(bitmap.origin) / 32 + static_cast<uint32_t>(from);
    at = at >= capacity ? at - capacity : at;
    const uint32_t offset = static_cast<uint32_t>(bitmap.origin) % 32;
    const uint32_t *w = bitmap.words;
    if (offset == 0) {
        const int32_t first = std::min(count, static_cast<int32_t>(capacity - at));
        std::memcpy(to, w + at, static_cast<size_t>(first) * 4);
        std::memcpy(to + first, w, static_cast<size_t>(count - first) * 4);
        return;
    }
    for (int32_t j = 0; j < count;) {
        // The words up to the ring's last one, each with the next; then the
        // last one with the first.
        const int32_t run = std::min(count - j, static_cast<int32_t>(capacity - at) - 1);
        for (int32_t k = 0; k < run; ++k) {
            to[j + k] = (w[at + k] << offset) | (w[at + k + 1] >> (32 - offset));
        }
        j += run;
        at += static_cast<uint32_t>(run);
        if (j < count) {
            to[j++] = (w[at] << offset) | (w[0] >> (32 - offset));
            at = 0;
        }
    }
}

// The first of bits 32 .. searched - 1 that equals the flip's complement
// (flip 0: a set bit), or -1. Out of line, so that a search that ends in the
// first word stays short.
[[gnu::noinline]] int32_t findAfterFirstWord(const COMMENDBitmap &bitmap, int32_t searched,
                                             uint32_t flip) {
    int32_t found = -1;
    forRange(bitmap, 32, searched - 32, [&](uint32_t word, uint32_t mask, int32_t top) {
        const uint32_t wanted = (word ^ flip) & mask;
        if (wanted == 0) {
            return true;
        }
        found = top + std::countl_zero(wanted);
        return false;
    });
    return found;
}

// Clears the leaving bits of a move by distance (0 < distance < bitCount)
// and returns how many were set. Out of line: a move by less than a word
// clears them in place.
[[gnu::noinline]] int32_t clearLeaving(COMMENDBitmap &bitmap, int32_t distance, int32_t used) {
    return clearLeading(bitmap, std::min(distance, used * 32));
}

} // namespace

extern "C" {

int COMMENDBitmap_init(struct COMMENDBitmap *bitmap, int32_t wordCapacity,
                       struct REDAFastBufferPool *pool) {
    void *buffer = nullptr;
    if (pool != nullptr && wordCapacity >= 0 && wordCapacity <= kWordCapacityMax &&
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
    bitmap->origin = 0;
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
    bitmap->origin = 0;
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
    const uint32_t p = positionOf(*bitmap, i);
    *value = (bitmap->words[p / 32] & maskAt(p)) != 0 ? 1 : 0;
    return 1;
}

int COMMENDBitmap_setBit(struct COMMENDBitmap *bitmap, const struct REDASequenceNumber *sn,
                         int value) {
    const int32_t i = indexOf(*bitmap, *sn);
    if (i < 0) {
        return 0;
    }
    const uint32_t p = positionOf(*bitmap, i);
    uint32_t &word = bitmap->words[p / 32];
    const bool was = (word & maskAt(p)) != 0;
    if (value != 0 && !was) {
        word |= maskAt(p);
        markUsed(*bitmap, i);
        ++bitmap->setBits;
    } else if (value == 0 && was) {
        word &= ~maskAt(p);
        --bitmap->setBits;
    }
    return 1;
}

int COMMENDBitmap_getFirstBit(const struct COMMENDBitmap *bitmap, struct REDASequenceNumber *sn,
                              int value) {
    const int32_t count = bitmap->bitCount;
    if (count > 0 && count <= kFirstBitCountMax) {
        const uint32_t flip = value != 0 ? 0u : 0xFFFFFFFFu;
        // Most searches end in the first word: a clear bit at or just after
        // the lead, a set one near it.
        const uint32_t head =
            (wordAt(*bitmap, 0) ^ flip) & (count < 32 ? lastWordMask(count) : 0xFFFFFFFFu);
        if (head != 0) {
            *sn = snPlus(bitmap->lead, static_cast<uint32_t>(std::countl_zero(head)));
            return 1;
        }
        // No bit is set past the used words: a search for a set bit ends there.
        const int32_t searched =
            value != 0 ? std::min(std::clamp(bitmap->usedWords, 0, wordsFor(count)) * 32, count)
                       : count;
        const int32_t found = searched > 32 ? findAfterFirstWord(*bitmap, searched, flip) : -1;
        if (found >= 0) {
            *sn = snPlus(bitmap->lead, static_cast<uint32_t>(found));
            return 1;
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
        if ((set->bits[s / 32] & (0x80000000u >> (s % 32))) == 0) {
            continue;
        }
        const uint32_t p = positionOf(*bitmap, i);
        if ((bitmap->words[p / 32] & maskAt(p)) == 0) {
            bitmap->words[p / 32] |= maskAt(p);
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
    // The leaving bits are cleared, and only those in used words can be set;
    // the kept ones stay where they are and the origin moves past the
    // leaving ones, which the window's end takes in again as entering bits,
    // clear.
    // Every operation keeps usedWords within the window's words.
    const auto distance = static_cast<int32_t>(d);
    const int32_t used = bitmap->usedWords;
    const auto from = static_cast<uint32_t>(bitmap->origin);
    const uint32_t offset = from % 32;
    if (used > 0 && static_cast<uint32_t>(distance) <= 32 - offset) {
        // A reader reading in order moves by a bit or a few: they leave from
        // one word.
        uint32_t &word = bitmap->words[from / 32];
        const auto mask = static_cast<uint32_t>((0xFFFFFFFFull >> offset) &
                                                ~(0xFFFFFFFFull >> (offset + distance)));
        bitmap->setBits -= onesIn(word & mask);
        word &= ~mask;
    } else if (used > 0) {
        bitmap->setBits -= clearLeaving(*bitmap, distance, used);
    }
    // An empty window is all zero words, so it starts again at the ring's
    // first word: a reader reading in order keeps its window aligned, and its
    // words are read and copied whole.
    const uint32_t origin = from + static_cast<uint32_t>(distance);
    bitmap->origin = bitmap->setBits == 0
                         ? 0
                         : static_cast<int32_t>(
                               origin >= ringBits(*bitmap) ? origin - ringBits(*bitmap) : origin);
    // The used count keeps to the words that hold a bit, so that the zero
    // counts above the explicit mark stay short.
    int32_t kept = bitmap->setBits == 0 ? 0 : std::max(used - distance / 32, 0);
    while (kept > 0 && wordAt(*bitmap, kept - 1) == 0) {
        --kept;
    }
    bitmap->usedWords = kept;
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
    const uint32_t below = lastWordMask(last + 1);
    int32_t ones = 0;
    if (lastWord + 1 <= used - lastWord) {
        for (int32_t i = 0; i < lastWord; ++i) {
            ones += onesIn(wordAt(*bitmap, i));
        }
        ones += onesIn(wordAt(*bitmap, lastWord) & below);
    } else {
        int32_t above = onesIn(wordAt(*bitmap, lastWord) & ~below);
        for (int32_t i = lastWord + 1; i < used; ++i) {
            above += onesIn(wordAt(*bitmap, i));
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
            set->bits[w] = wordAt(*bitmap, w);
        } else if (w * 32 < b) {
            set->bits[w] = wordAt(*bitmap, w) & lastWordMask(b);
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
        copyWords(set->bits, *bitmap, 0, wordsFor(count));
        return 1;
    }
    set->numBits = kRtpsBits;
    copyWords(set->bits, *bitmap, 0, kRtpsWords);
    bitmap->nextWordIndex = kRtpsWords;
    bitmap->nextLead = snPlus(bitmap->lead, kRtpsBits);
    return 1;
}

int COMMENDBitmap_skipRtpsBitmaps(struct COMMENDBitmap *bitmap, int value, int32_t *skipped) {
    *skipped = 0;
    const int32_t from = bitmap->nextWordIndex;
    if (from < 0) {
        return 0;
    }
    const int32_t count = bitmap->bitCount;
    // No bit is set past the used words.
    const int32_t searched =
        value != 0 ? std::min(std::clamp(bitmap->usedWords, 0, wordsFor(count)) * 32, count)
                   : count;
    const int32_t words = wordsFor(searched);
    const uint32_t flip = value != 0 ? 0u : 0xFFFFFFFFu;
    // Whole logical words: only the set that holds the bit matters, and with
    // scattered loss it is most often the next one.
    for (int32_t j = from; j < words; ++j) {
        uint32_t word = wordAt(*bitmap, j) ^ flip;
        if (j == words - 1) {
            word &= lastWordMask(searched);
        }
        if (word != 0) {
            const int32_t sets = (j - from) / kRtpsWords;
            bitmap->nextWordIndex = from + sets * kRtpsWords;
            bitmap->nextLead = snPlus(bitmap->nextLead, static_cast<int64_t>(sets) * kRtpsBits);
            *skipped = sets;
            return 1;
        }
    }
    bitmap->nextWordIndex = -1;
    return 0;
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
        copyWords(set->bits, *bitmap, from, kRtpsWords);
        bitmap->nextWordIndex = from + kRtpsWords;
        bitmap->nextLead = snPlus(bitmap->nextLead, kRtpsBits);
    } else {
        const auto r = static_cast<int32_t>(std::max<int64_t>(rest, 0));
        set->numBits = r;
        copyWords(set->bits, *bitmap, from, wordsFor(r));
        bitmap->nextWordIndex = -1;
    }
    return 1;
}

} // extern "C"
