/* commend/commend_bitmap.h: a window of sequence numbers of any length, one
 * bit each, over 32-bit words taken from a fast buffer pool. The words are a
 * ring of 32 * wordCapacity bits: bit i stands for lead + i and lives at ring
 * position p = (origin + i) mod (32 * wordCapacity), in word p / 32 under
 * 0x80000000 >> (p % 32). A shift moves origin and clears the bits leaving,
 * so its cost follows the distance moved, not the bits the window holds.
 * Read from origin, the words are in the order of an RTPS sequence-number
 * set; the window is cut into such sets by reading 32 bits at a time from
 * it. Bits from bitCount to the end of the ring stay 0. No lock: the owner's
 * record lock covers it. */
#ifndef commend_bitmap_h
#define commend_bitmap_h
#include "osapi/osapi_export.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;
struct MIGRtpsBitmap;

struct COMMENDBitmap {
    struct REDASequenceNumber lead; /* the number of bit 0 */
    int32_t bitCount;
    uint32_t *words;       /* from the pool given to init */
    int32_t wordCapacity;  /* words in the buffer; reset clears that many */
    int32_t usedWords;     /* no bit i is set with i / 32 at or past it; 0 after init and reset */
    int32_t setBits;       /* the bits set, kept by every operation; 0 after init and reset */
    int32_t origin;        /* the ring position of bit 0; 0 after init and reset */
    int32_t nextWordIndex; /* -1 when no iteration over RTPS sets is running */
    struct REDASequenceNumber nextLead;
};

/* Takes a buffer of the pool; 0 (logged) when the pool gives none, the
 * buffer cannot hold wordCapacity words or a ring of that many words would
 * pass 2^31 - 1 bits. The words are cleared by reset. */
PAVO_EXPORT int COMMENDBitmap_init(struct COMMENDBitmap *bitmap, int32_t wordCapacity,
                                   struct REDAFastBufferPool *pool);
/* Gives the buffer back when both are there. */
PAVO_EXPORT void COMMENDBitmap_finalize(struct COMMENDBitmap *bitmap,
                                        struct REDAFastBufferPool *pool);
/* Clears the window and gives it lead and bitCount (at most wordCapacity
 * words' worth; more is cut to that). Ends an iteration. */
PAVO_EXPORT void COMMENDBitmap_reset(struct COMMENDBitmap *bitmap,
                                     const struct REDASequenceNumber *lead, int32_t bitCount);
PAVO_EXPORT const struct REDASequenceNumber *
COMMENDBitmap_getLead(const struct COMMENDBitmap *bitmap);
PAVO_EXPORT int32_t COMMENDBitmap_getBitCount(const struct COMMENDBitmap *bitmap);
/* 1 with *value 0 or 1 when sn is inside the window, else 0. */
PAVO_EXPORT int COMMENDBitmap_getBit(const struct COMMENDBitmap *bitmap, int *value,
                                     const struct REDASequenceNumber *sn);
/* Sets (value non-zero) or clears sn's bit; 0 and nothing changes outside. */
PAVO_EXPORT int COMMENDBitmap_setBit(struct COMMENDBitmap *bitmap,
                                     const struct REDASequenceNumber *sn, int value);
/* 1 with the lowest number whose bit equals value; 0 with lead + bitCount
 * when there is none (or bitCount is not in 1..0x7FFFFFE0). */
PAVO_EXPORT int COMMENDBitmap_getFirstBit(const struct COMMENDBitmap *bitmap,
                                          struct REDASequenceNumber *sn, int value);
/* ORs the set's bits over the numbers both cover; never clears a bit. */
PAVO_EXPORT void COMMENDBitmap_merge(struct COMMENDBitmap *bitmap, const struct MIGRtpsBitmap *set);
/* Moves the window up to newLead keeping bitCount; each kept bit keeps its
 * number, entering bits are 0. 0 (nothing changed) when newLead is below lead. */
PAVO_EXPORT int COMMENDBitmap_shift(struct COMMENDBitmap *bitmap,
                                    const struct REDASequenceNumber *newLead);
/* The clear bits from lead up to and including sn (the whole window when sn
 * lies beyond it; 0 below it). */
PAVO_EXPORT int32_t COMMENDBitmap_getZeroCount(const struct COMMENDBitmap *bitmap,
                                               const struct REDASequenceNumber *sn);
/* The set gets base lead and the first min(n, 256) bits; bits beyond bitCount
 * read 0. */
PAVO_EXPORT void COMMENDBitmap_copyToRtps(const struct COMMENDBitmap *bitmap,
                                          struct MIGRtpsBitmap *set, int32_t n);
/* Cut the window into RTPS sets of at most 256 bits: 1 when a set was
 * filled, 0 at the end. */
PAVO_EXPORT int COMMENDBitmap_getFirstRtpsBitmap(struct COMMENDBitmap *bitmap,
                                                 struct MIGRtpsBitmap *set);
PAVO_EXPORT int COMMENDBitmap_getNextRtpsBitmap(struct COMMENDBitmap *bitmap,
                                                struct MIGRtpsBitmap *set);
/* Within a cut, passes over the sets that hold no bit equal to value, so
 * that the next getNextRtpsBitmap fills the first set that holds one; sets
 * *skipped to how many were passed. 0 (and the cut ends) when no later set
 * holds such a bit. */
PAVO_EXPORT int COMMENDBitmap_skipRtpsBitmaps(struct COMMENDBitmap *bitmap, int value,
                                              int32_t *skipped);

PAVO_END_C_DECLS
#endif
