/* commend/commend_fragmentedSampleTable.h: reassembly of fragmented samples.
 * A reader service keeps one table per matched remote writer; the tables of
 * one local reader draw their entries, fragment sets and buffers from one
 * resource pool. Neither has a lock: a table is only touched while its
 * service holds the remote writer's record, the pool only through its
 * tables and the local reader's record. Fragments are numbered from 1 in the
 * arguments, as on the wire. */
#ifndef commend_fragmentedSampleTable_h
#define commend_fragmentedSampleTable_h
#include "commend/commend_localEndpoint.h"
#include "mig/mig_rtpsBitmap.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;

/* Fragments covered by one fragment-set node. */
#define COMMEND_FRAGMENTED_SAMPLE_BITMAP_NODE_BITS 256

/* failReason of COMMENDFragmentedSampleTable_assertSample. */
#define COMMEND_FST_FAIL_REASON_PARAMS_ALLOCATION 0
#define COMMEND_FST_FAIL_REASON_OUT_OF_RESOURCES 1
#define COMMEND_FST_FAIL_REASON_INCONSISTENT 2
#define COMMEND_FST_FAIL_REASON_TOO_MANY_FRAGMENTS 3

#define COMMEND_FRAGMENTED_SAMPLE_KEPT_BUFFERS 2

struct COMMENDFragmentedSampleTableResourcePool {
    struct COMMENDFragmentedSampleTableResourcePoolProperty property; /* name: the copy below */
    char *name;                                                       /* owned */
    struct REDAFastBufferPool *sampleInfoNodePool;
    struct REDAFastBufferPool *bitmapNodePool;
    struct REDAFastBufferPool *sampleDataPool;
    struct REDAFastBufferPool *sampleParamsPool; /* NULL when maxParamsSize is -1 */
    int32_t tableCount;
    int32_t sampleDataPoolIsShared;
    /* Reassembly buffers given back and kept for the next samples when the
     * pool allocates each one (dynamicSampleAlloc, not shared): NULL slots
     * are empty; still counted as out by sampleDataPool. */
    char *keptData[COMMEND_FRAGMENTED_SAMPLE_KEPT_BUFFERS];
    int32_t keptCapacity[COMMEND_FRAGMENTED_SAMPLE_KEPT_BUFFERS];
};

/* 256 fragments of one entry: node k covers the zero-based fragment indices
 * 256 k .. 256 k + 255; a set bit is a received fragment. */
struct BitmapNode {
    struct BitmapNode *next;
    struct BitmapNode *prev;
    struct MIGRtpsBitmap bitmap;
};

struct COMMENDFragmentedSampleInfo {
    struct REDAInlineListNode snNode;       /* in the table's sequence-number list */
    struct REDAInlineListNode creationNode; /* in the table's creation list */
    struct REDASequenceNumber sn;
    int32_t fragmentSize;
    int32_t fragmentCount;
    struct BitmapNode *firstBitmapNode;
    int32_t sampleSize;
    char *sampleData; /* sampleSize bytes of sampleDataCapacity */
    int32_t paramsLength;
    char *params; /* NULL without inline QoS */
    int32_t timestampSet;
    struct MOXNtpTime sourceTimestamp; /* of fragment number 1 */
    int32_t sampleDataCapacity;
    /* The byte order of the submessage params came in: 1 little-endian, 0
     * big-endian, -1 not known (or no params). */
    int32_t paramsLittleEndian;
};

struct COMMENDFragmentedSampleTable {
    struct REDAInlineList snList;       /* highest sequence number first */
    struct REDAInlineList creationList; /* newest first */
    struct COMMENDFragmentedSampleTableResourcePool *pool;
    int32_t sampleCount;
};

/* sharedDataPool (may be NULL) becomes the pool of reassembly buffers and is
 * not deleted with this pool. NULL on failure, with nothing left allocated. */
PAVO_EXPORT struct COMMENDFragmentedSampleTableResourcePool *
COMMENDFragmentedSampleTableResourcePool_new(
    const struct COMMENDFragmentedSampleTableResourcePoolProperty *property,
    struct REDAFastBufferPool *sharedDataPool);
/* Refused (logged, nothing freed) while a table is bound to the pool. */
PAVO_EXPORT void COMMENDFragmentedSampleTableResourcePool_delete(
    struct COMMENDFragmentedSampleTableResourcePool *pool);

PAVO_EXPORT struct COMMENDFragmentedSampleTable *
COMMENDFragmentedSampleTable_new(struct COMMENDFragmentedSampleTableResourcePool *pool);
/* Removes every entry, returning all its buffers. NULL is ignored. */
PAVO_EXPORT void COMMENDFragmentedSampleTable_delete(struct COMMENDFragmentedSampleTable *table);

/* 1 when the size fields of a DATA_FRAG are acceptable; each failing check
 * logs its own warning. */
PAVO_EXPORT int COMMENDFragmentedSampleTable_checkSizes(
    struct COMMENDFragmentedSampleTable *table, uint32_t sampleSize, uint32_t endpointMaxSampleSize,
    uint16_t fragmentSize, uint16_t fragmentsInSubmessage, uint32_t fragmentStartingNum);
/* Creates the entry of sn unless it exists with the same sizes; params
 * (may be NULL) is the inline QoS kept by the first call that has any. On
 * failure *failReason (may be NULL) gets a COMMEND_FST_FAIL_REASON_ and the
 * table is as it was. */
PAVO_EXPORT int COMMENDFragmentedSampleTable_assertSample(
    struct COMMENDFragmentedSampleTable *table, const struct REDASequenceNumber *sn,
    int32_t sampleSize, int32_t fragmentSize, const struct REDABuffer *params, int32_t *failReason);
/* Records the fragments fragmentStartingNum .. + fragmentsInSubmessage - 1
 * from data; sourceTimestamp (may be NULL) is kept with fragment 1. */
PAVO_EXPORT int COMMENDFragmentedSampleTable_addFragments(
    struct COMMENDFragmentedSampleTable *table, const struct REDASequenceNumber *sn,
    uint32_t fragmentStartingNum, uint32_t fragmentsInSubmessage, const struct REDABuffer *data,
    const struct MOXNtpTime *sourceTimestamp);
/* 1 only when the entry exists and is complete; the buffers stay the entry's
 * until it is removed. */
PAVO_EXPORT int COMMENDFragmentedSampleTable_getData(struct COMMENDFragmentedSampleTable *table,
                                                     const struct REDASequenceNumber *sn,
                                                     struct REDABuffer *data, int32_t *hasParams,
                                                     struct REDABuffer *params,
                                                     int32_t *timestampSet,
                                                     struct MOXNtpTime *sourceTimestamp);
PAVO_EXPORT int COMMENDFragmentedSampleTable_getParams(struct COMMENDFragmentedSampleTable *table,
                                                       struct REDABuffer *params,
                                                       const struct REDASequenceNumber *sn);
/* The missing fragments of the first 256-fragment window that has any: the
 * base is the zero-based index of the first missing fragment, a set bit a
 * missing one. 1 when the entry exists and misses a fragment. */
PAVO_EXPORT int COMMENDFragmentedSampleTable_getBitmap(struct COMMENDFragmentedSampleTable *table,
                                                       const struct REDASequenceNumber *sn,
                                                       struct MIGRtpsBitmap *missing);
/* The lowest entry that misses a fragment; always 1, *found says whether. */
PAVO_EXPORT int
COMMENDFragmentedSampleTable_getFirstIncompleteSample(struct COMMENDFragmentedSampleTable *table,
                                                      int32_t *found, struct REDASequenceNumber *sn,
                                                      struct MIGRtpsBitmap *missing);
/* Calls visit(context, number, missing fragments) for each entry from
 * *first to *last that misses a fragment, lowest first, in one walk; always 1. */
typedef void (*COMMENDFragmentedSampleTableIncompleteVisit)(void *context,
                                                            const struct REDASequenceNumber *sn,
                                                            const struct MIGRtpsBitmap *missing);
PAVO_EXPORT int COMMENDFragmentedSampleTable_visitIncompleteSamples(
    struct COMMENDFragmentedSampleTable *table, const struct REDASequenceNumber *first,
    const struct REDASequenceNumber *last, COMMENDFragmentedSampleTableIncompleteVisit visit,
    void *context);
/* returnData 0 leaves the reassembly buffer to whoever took it with getData.
 * Always 1. */
PAVO_EXPORT int
COMMENDFragmentedSampleTable_removeSampleBySn(struct COMMENDFragmentedSampleTable *table,
                                              const struct REDASequenceNumber *sn, int returnData);
/* Removes every entry below sn with its data. Always 1. */
PAVO_EXPORT int
COMMENDFragmentedSampleTable_removeSamplesBelow(struct COMMENDFragmentedSampleTable *table,
                                                const struct REDASequenceNumber *sn);
PAVO_EXPORT void
COMMENDFragmentedSampleTable_removeSample(struct COMMENDFragmentedSampleTable *table,
                                          struct COMMENDFragmentedSampleInfo *entry,
                                          int returnData);
/* The entry created first, or NULL. */
PAVO_EXPORT struct COMMENDFragmentedSampleInfo *
COMMENDFragmentedSampleTable_getOldestSampleInfo(struct COMMENDFragmentedSampleTable *table);
/* 0 when the table is empty. */
PAVO_EXPORT int
COMMENDFragmentedSampleTable_lookupOldestSn(struct COMMENDFragmentedSampleTable *table,
                                            struct REDASequenceNumber *sn);
PAVO_EXPORT int
COMMENDFragmentedSampleTable_lookupLowestSn(struct COMMENDFragmentedSampleTable *table,
                                            struct REDASequenceNumber *sn);
/* 0 when the table is empty. */
PAVO_EXPORT int
COMMENDFragmentedSampleTable_lookupHighestSn(struct COMMENDFragmentedSampleTable *table,
                                             struct REDASequenceNumber *sn);

PAVO_END_C_DECLS
#endif
