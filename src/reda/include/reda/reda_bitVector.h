/* reda/reda_bitVector.h: a resizable array of bits stored as bytes (bit k is
 * bit k mod 8 of byte k / 8), with whole-vector operations. Bits beyond the
 * bit count in the last byte exist in storage and take part in the byte-wise
 * operations. No lock: the owner serializes access. */
#ifndef reda_bitVector_h
#define reda_bitVector_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define REDA_SUBMODULE_MASK_BIT_VECTOR 0x8000

struct REDABitVector {
    uint8_t *data;     /* byteCount bytes; NULL before initialize and after finalize */
    int32_t bitCount;  /* 1 to 0x7FFFFFFF */
    int32_t byteCount; /* ceil(bitCount / 8) */
};

/* A zeroed vector of bitCount bits, or NULL. */
PAVO_EXPORT struct REDABitVector *REDABitVector_new(unsigned int bitCount);
PAVO_EXPORT void REDABitVector_delete(struct REDABitVector *vector);
/* On caller memory; 1, or 0 for a count outside 1..0x7FFFFFFF or no memory. */
PAVO_EXPORT int REDABitVector_initialize(struct REDABitVector *vector, int bitCount);
PAVO_EXPORT void REDABitVector_finalize(struct REDABitVector *vector);
PAVO_EXPORT int REDABitVector_size(const struct REDABitVector *vector);
/* Keeps the bytes up to the smaller length; new bytes are zero. 1 or 0 (the
 * vector is then unchanged). */
PAVO_EXPORT int REDABitVector_resize(struct REDABitVector *vector, unsigned int bitCount);
PAVO_EXPORT int REDABitVector_copy(struct REDABitVector *destination,
                                   const struct REDABitVector *source);
/* 0 when equal; a's bit count minus b's when they differ; else memcmp order. */
PAVO_EXPORT int REDABitVector_compare(const struct REDABitVector *a, const struct REDABitVector *b);
PAVO_EXPORT int REDABitVector_equals(const struct REDABitVector *a, const struct REDABitVector *b);
/* a |= b and a &= b over a's bytes; return a, or NULL (logged, a unchanged)
 * when b has fewer bytes than a. */
PAVO_EXPORT struct REDABitVector *REDABitVector_or(struct REDABitVector *a,
                                                   const struct REDABitVector *b);
PAVO_EXPORT struct REDABitVector *REDABitVector_and(struct REDABitVector *a,
                                                    const struct REDABitVector *b);
PAVO_EXPORT void REDABitVector_one(struct REDABitVector *vector);
PAVO_EXPORT void REDABitVector_zero(struct REDABitVector *vector);

PAVO_END_C_DECLS
#endif
