/* reda/reda_intervalList.h: an ordered set of disjoint closed intervals of
 * sequence numbers, each with optional user data and an expiration time.
 * Touching intervals whose user data match are fused. The list has no lock:
 * its owner serializes every operation (and keeps the list unchanged while it
 * iterates, since the iteration state lives in the list). */
#ifndef reda_intervalList_h
#define reda_intervalList_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_skiplist.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define REDA_SEQUENCE_NUMBER_INTERVAL_LIST_INITIALIZED 0x7344
/* The buffer size every creator gives the interval pool. */
#define REDA_SEQUENCE_NUMBER_INTERVAL_SIZE 88

struct REDAFastBufferPool;

struct REDASequenceNumberInterval {
    struct REDAInlineListNode expirationNode; /* first: the node is the interval */
    struct REDASkiplistNode *skiplistNode;
    struct REDASequenceNumber firstSn;
    struct REDASequenceNumber lastSn;
    int32_t userDataLength;
    char *userData; /* a userDataPool buffer, or NULL */
    int32_t userDataValid;
    MOXNtpTime expirationTime; /* infinite when none was given */
};

struct REDASequenceNumberIntervalList {
    struct REDASkiplist skiplist;
    int32_t initialized;
    struct REDAInlineList expirationList; /* intervals not invalidated, front first */
    struct REDAFastBufferPool *intervalPool;
    struct REDAFastBufferPool *userDataPool; /* NULL: no user data accepted */
    struct REDASkiplistNode *iterator;
    int32_t ordered;
};

PAVO_EXPORT int REDASequenceNumberIntervalList_initialize(
    struct REDASequenceNumberIntervalList *list, struct REDASkiplistDescription *description,
    struct REDAFastBufferPool *intervalPool, struct REDAFastBufferPool *userDataPool, int ordered);
PAVO_EXPORT struct REDASequenceNumberIntervalList *
REDASequenceNumberIntervalList_new(struct REDASkiplistDescription *description,
                                   struct REDAFastBufferPool *intervalPool,
                                   struct REDAFastBufferPool *userDataPool, int ordered);
/* Does nothing for a list that is not initialized (also a zeroed one). */
PAVO_EXPORT void
REDASequenceNumberIntervalList_finalize(struct REDASequenceNumberIntervalList *list);
PAVO_EXPORT void REDASequenceNumberIntervalList_delete(struct REDASequenceNumberIntervalList *list);
PAVO_EXPORT void REDASequenceNumberIntervalList_clear(struct REDASequenceNumberIntervalList *list);

PAVO_EXPORT int REDASequenceNumberIntervalList_compare(const void *listInterval, const void *probe);

/* The interval that now holds sn, or NULL. userData and time may be NULL. */
PAVO_EXPORT struct REDASequenceNumberInterval *
REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
    struct REDASequenceNumberIntervalList *list, int *alreadyPresent,
    const struct REDASequenceNumber *sn, const struct REDABuffer *userData,
    const MOXNtpTime *expirationTime);
PAVO_EXPORT struct REDASequenceNumberInterval *
REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(
    struct REDASequenceNumberIntervalList *list, int *alreadyPresent,
    const struct REDASequenceNumber *sn, const struct REDABuffer *userData,
    const MOXNtpTime *expirationTime);
/* Covers [startSn, endSn]; numbers already present keep their interval. */
PAVO_EXPORT int REDASequenceNumberIntervalList_assertInterval(
    struct REDASequenceNumberIntervalList *list, int *changed,
    const struct REDASequenceNumber *startSn, const struct REDASequenceNumber *endSn,
    const struct REDABuffer *userData, const MOXNtpTime *expirationTime);
PAVO_EXPORT int
REDASequenceNumberIntervalList_containsSequenceNumber(struct REDASequenceNumberIntervalList *list,
                                                      const struct REDASequenceNumber *sn);
PAVO_EXPORT int
REDASequenceNumberIntervalList_deleteSequenceNumber(struct REDASequenceNumberIntervalList *list,
                                                    const struct REDASequenceNumber *sn);
PAVO_EXPORT struct REDASequenceNumberInterval *
REDASequenceNumberIntervalList_updateIntervalUserData(struct REDASequenceNumberIntervalList *list,
                                                      struct REDASequenceNumberInterval *interval,
                                                      const struct REDABuffer *userData,
                                                      const MOXNtpTime *expirationTime);
PAVO_EXPORT struct REDASequenceNumberInterval *
REDASequenceNumberIntervalList_invalidateIntervalUserData(
    struct REDASequenceNumberIntervalList *list, struct REDASkiplistNode *node);
PAVO_EXPORT void REDASequenceNumberIntervalList_invalidateExpiredUserData(
    struct REDASequenceNumberIntervalList *list, const MOXNtpTime *now);
PAVO_EXPORT struct REDASequenceNumberInterval *
REDASequenceNumberIntervalList_getFirstExpiredInterval(struct REDASequenceNumberIntervalList *list,
                                                       const MOXNtpTime *now);

PAVO_EXPORT struct REDASequenceNumberInterval *
REDASequenceNumberIntervalList_getFirstInterval(struct REDASequenceNumberIntervalList *list);
PAVO_EXPORT struct REDASequenceNumberInterval *
REDASequenceNumberIntervalList_getNextInterval(struct REDASequenceNumberIntervalList *list);
PAVO_EXPORT struct REDASequenceNumberInterval *
REDASequenceNumberIntervalList_getLastInterval(struct REDASequenceNumberIntervalList *list);
PAVO_EXPORT int
REDASequenceNumberIntervalList_getIntervalCount(const struct REDASequenceNumberIntervalList *list);

/* Internal. */
struct REDASequenceNumberInterval *REDASequenceNumberIntervalList_createInterval(
    struct REDASequenceNumberIntervalList *list, const struct REDASequenceNumber *firstSn,
    const struct REDASequenceNumber *lastSn, const struct REDABuffer *userData,
    const MOXNtpTime *expirationTime);
int REDASequenceNumberIntervalList_deleteInterval(struct REDASequenceNumberIntervalList *list,
                                                  struct REDASequenceNumberInterval *interval);
void REDASequenceNumberIntervalList_updateIntervalExpirationTime(
    struct REDASequenceNumberIntervalList *list, struct REDASequenceNumberInterval *interval,
    const MOXNtpTime *expirationTime);

/* Set operations. The result lists of intersect and substract are cleared
 * first; the source lists are only read. 1 or 0. */
PAVO_EXPORT int REDASequenceNumberIntervalList_merge(struct REDASequenceNumberIntervalList *list,
                                                     int *changed,
                                                     struct REDASequenceNumberIntervalList *source);
PAVO_EXPORT int REDASequenceNumberIntervalList_mergeWithUserData(
    struct REDASequenceNumberIntervalList *list, int *changed,
    struct REDASequenceNumberIntervalList *source, const struct REDABuffer *userData,
    const MOXNtpTime *expirationTime);
PAVO_EXPORT int
REDASequenceNumberIntervalList_intersect(struct REDASequenceNumberIntervalList *result,
                                         struct REDASequenceNumberIntervalList *a,
                                         struct REDASequenceNumberIntervalList *b);
PAVO_EXPORT int
REDASequenceNumberIntervalList_substract(struct REDASequenceNumberIntervalList *result,
                                         struct REDASequenceNumberIntervalList *a,
                                         struct REDASequenceNumberIntervalList *b);

/* The stored form: 16-byte records (first.high, first.low, last.high,
 * last.low) in host byte order. buffer->pointer must be set; its length is
 * set to the bytes written, at most maximumLength. */
PAVO_EXPORT int REDASequenceNumberIntervalList_toBuffer(struct REDASequenceNumberIntervalList *list,
                                                        struct REDABuffer *buffer,
                                                        int maximumLength, int coalesce,
                                                        int truncationAllowed);
/* Adds the stored intervals to what the list holds. */
PAVO_EXPORT int
REDASequenceNumberIntervalList_fromBuffer(struct REDASequenceNumberIntervalList *list,
                                          const struct REDABuffer *buffer);
/* "{[first,last]...}" on standard output. */
PAVO_EXPORT void REDASequenceNumberIntervalList_print(struct REDASequenceNumberIntervalList *list);
/* The highest n with 1..n all in the list (0 when 1 is not). */
PAVO_EXPORT void REDASequenceNumberIntervalList_findHighestContiguousNumber(
    struct REDASequenceNumberIntervalList *list, struct REDASequenceNumber *highest);
/* Uses the list's iteration state. */
PAVO_EXPORT uint64_t
REDASequenceNumberIntervalList_getSampleCount(struct REDASequenceNumberIntervalList *list);

PAVO_END_C_DECLS
#endif
