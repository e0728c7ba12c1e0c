/* mig/mig_rtpsBitmap.h: the RTPS sequence-number set and fragment-number set
 * in memory: a base and up to 256 bits, one per consecutive number from the
 * base on. Bit i lives in word i / 32 under 0x80000000 >> (i % 32); bits past
 * numBits may hold anything and are masked wherever they matter. All
 * operations work on caller-owned records and keep no state. */
#ifndef mig_rtpsBitmap_h
#define mig_rtpsBitmap_h
#include "osapi/osapi_export.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define MIG_RTPS_BITMAP_BITS_MAX 256
#define MIG_RTPS_BITMAP_WORD_COUNT 8

/* For a fragment-number set base.high is 0 and base.low the base fragment. */
struct MIGRtpsBitmap {
    struct REDASequenceNumber base;
    int32_t numBits; /* 0..256 */
    uint32_t bits[MIG_RTPS_BITMAP_WORD_COUNT];
};

/* Sets (value non-zero) or clears the number's bit; 0 when out of range. */
PAVO_EXPORT int MIGRtpsBitmap_setBit(struct MIGRtpsBitmap *bitmap,
                                     const struct REDASequenceNumber *number, int value);
/* *bit gets 1 or 0; 0 when out of range. */
PAVO_EXPORT int MIGRtpsBitmap_getBit(const struct MIGRtpsBitmap *bitmap, int *bit,
                                     const struct REDASequenceNumber *number);
/* The lowest number whose bit equals value (1 set, 0 clear); with none,
 * *number = base + numBits and 0. */
PAVO_EXPORT int MIGRtpsBitmap_getFirstBit(const struct MIGRtpsBitmap *bitmap,
                                          struct REDASequenceNumber *number, int value);
/* The highest such number; with none, *number = base - 1 and 0. */
PAVO_EXPORT int MIGRtpsBitmap_getLastBit(const struct MIGRtpsBitmap *bitmap,
                                         struct REDASequenceNumber *number, int value);
PAVO_EXPORT int MIGRtpsBitmap_getSetBitCount(const struct MIGRtpsBitmap *bitmap, int value);
/* Below the base 0; inside, the clear bits from the base up to and including
 * the number's; beyond, -1. */
PAVO_EXPORT int32_t MIGRtpsBitmap_getZeroCount(const struct MIGRtpsBitmap *bitmap,
                                               const struct REDASequenceNumber *number);
/* Sets or clears the bits of [first, last] inside the set; 0 when last < first. */
PAVO_EXPORT int MIGRtpsBitmap_fill(struct MIGRtpsBitmap *bitmap,
                                   const struct REDASequenceNumber *first,
                                   const struct REDASequenceNumber *last, int value);
/* Destination gets the source's base, numBits = count (at most 256) and the
 * source's meaningful bits (0 beyond them); later words are left alone. */
PAVO_EXPORT void MIGRtpsBitmap_copy(struct MIGRtpsBitmap *destination,
                                    const struct MIGRtpsBitmap *source, int32_t count);
/* Sets in the destination every bit set in the source over the numbers both
 * cover; never clears. */
PAVO_EXPORT void MIGRtpsBitmap_merge(struct MIGRtpsBitmap *destination,
                                     const struct MIGRtpsBitmap *source);
/* Moves the base up keeping numBits and each bit's number; bits entering at
 * the end are 0. 0 (nothing changed) when newBase is below the base. */
PAVO_EXPORT int MIGRtpsBitmap_shift(struct MIGRtpsBitmap *bitmap,
                                    const struct REDASequenceNumber *newBase);
/* The set ends at number (empty below the base; unchanged beyond). */
PAVO_EXPORT void MIGRtpsBitmap_truncate(struct MIGRtpsBitmap *bitmap,
                                        const struct REDASequenceNumber *number);
/* From number on, keeps the bits up to the zeroCount-th clear one. */
PAVO_EXPORT void MIGRtpsBitmap_truncateToZeroCount(struct MIGRtpsBitmap *bitmap,
                                                   const struct REDASequenceNumber *number,
                                                   int32_t zeroCount);
/* Complements the meaningful words whole. */
PAVO_EXPORT void MIGRtpsBitmap_invert(struct MIGRtpsBitmap *bitmap);
/* Shortens the set by its trailing set bits, in whole octets. */
PAVO_EXPORT void MIGRtpsBitmap_compressTrailingOnes(struct MIGRtpsBitmap *bitmap);
PAVO_EXPORT int MIGRtpsBitmap_equals(const struct MIGRtpsBitmap *a, const struct MIGRtpsBitmap *b);

/* Reads a SequenceNumberSet at *cursor from the available octets (swap when
 * its order differs from the host's); moves *cursor past it only on success.
 * Refused: numBits above 256 (numBits becomes 0), a bitmap longer than the
 * octets, and a negative base. A base of 0 is read as sent. */
PAVO_EXPORT int MIGRtpsBitmap_deserialize(struct MIGRtpsBitmap *bitmap, const char **cursor,
                                          int32_t available, int swap);
/* The same for a FragmentNumberSet (a 32-bit base, refused when 0). */
PAVO_EXPORT int MIGRtpsFragmentBitmap_deserialize(struct MIGRtpsBitmap *bitmap, const char **cursor,
                                                  int32_t available, int swap);

PAVO_END_C_DECLS
#endif
