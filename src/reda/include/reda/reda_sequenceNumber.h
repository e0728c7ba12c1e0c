/* reda/reda_sequenceNumber.h: the 64-bit sequence number that numbers samples
 * and protocol positions. A plain two-word value copied by value; the inline
 * helpers below are the one order and carry rule every user shares. */
#ifndef reda_sequenceNumber_h
#define reda_sequenceNumber_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* The value is high * 2^32 + low, a signed 64-bit number. */
struct REDASequenceNumber {
    int32_t high;
    uint32_t low;
};

#define REDA_SEQUENCE_NUMBER_ZERO                                                                  \
    { 0, 0 }
#define REDA_SEQUENCE_NUMBER_MAX                                                                   \
    { 0x7FFFFFFF, 0xFFFFFFFFu }

/* -1, 0 or 1: high compares signed, then low unsigned. */
static inline int REDASequenceNumber_compare(const struct REDASequenceNumber *a,
                                             const struct REDASequenceNumber *b) {
    if (a->high != b->high) {
        return a->high < b->high ? -1 : 1;
    }
    if (a->low != b->low) {
        return a->low < b->low ? -1 : 1;
    }
    return 0;
}

static inline void REDASequenceNumber_plusplus(struct REDASequenceNumber *sn) {
    if (++sn->low == 0) {
        sn->high = (int32_t)((uint32_t)sn->high + 1u);
    }
}

static inline void REDASequenceNumber_minusminus(struct REDASequenceNumber *sn) {
    if (sn->low-- == 0) {
        sn->high = (int32_t)((uint32_t)sn->high - 1u);
    }
}

static inline int64_t REDASequenceNumber_toInt64(const struct REDASequenceNumber *sn) {
    return (int64_t)(((uint64_t)(uint32_t)sn->high << 32) | (uint64_t)sn->low);
}

static inline double REDASequenceNumber_toDouble(const struct REDASequenceNumber *sn) {
    return (double)sn->high * 4294967296.0 + (double)sn->low;
}

/* 1 when b == a + 1. */
static inline int REDASequenceNumber_isNext(const struct REDASequenceNumber *a,
                                            const struct REDASequenceNumber *b) {
    struct REDASequenceNumber n = *a;
    REDASequenceNumber_plusplus(&n);
    return n.high == b->high && n.low == b->low;
}

/* Prints "(%#010X,%08X)" through the free-format log print: with the compact
 * sentinel as descriptor on one line without indentation, otherwise indented,
 * with "desc: " when desc is not NULL, and a line end. */
PAVO_EXPORT void REDASequenceNumber_print(const struct REDASequenceNumber *sn, const char *desc,
                                          int indent);

PAVO_END_C_DECLS
#endif
