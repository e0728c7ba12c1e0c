/* pres/pres_readerQueueIndex.h: the index manager of a reader queue. An
 * index keeps the queue's samples in the order of its compare function over
 * their index-sample information (ties broken by reception, then sample
 * sequence number), and its index conditions: each true while at least one
 * sample with the condition's key and states within its masks is held. The
 * manager reports conditions whose match count left or reached zero through
 * its activated and inactivated lists. No lock; every call runs under the
 * reader's exclusive area. */
#ifndef pres_readerQueueIndex_h
#define pres_readerQueueIndex_h
#include "osapi/osapi_export.h"
#include "pres/pres_condition.h"
#include "pres/pres_sampleInfo.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_skiplist.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;
struct REDAExclusiveArea;

/* Index names keep at most this many characters; longer ones are cut. */
#define PRES_READER_QUEUE_INDEX_NAME_MAX 254

struct PRESReaderQueueIndexManagerProperty {
    int32_t sampleInitial;
    int32_t sampleMaximum;
    int32_t sampleIncrement;
    int32_t expectedSamples; /* -1 unknown */
    int32_t expectedIndexes;
    int32_t expectedConditionsPerIndex;
};

/* An index's order over two index-sample informations: <0, 0 or >0. Only
 * the members PRESReaderQueueIndex_copySampleInfo copies are read. */
typedef int (*PRESReaderQueueIndexCompareFunction)(const struct PRESSampleInfo *left,
                                                   const struct PRESSampleInfo *right);

/* A sample held by an index. */
struct PRESReaderQueueIndexSample {
    void *sample;               /* the queue's sample */
    struct PRESSampleInfo info; /* its index-sample information, states as last told */
    struct REDASequenceNumber receptionSequenceNumber;
    struct REDASequenceNumber sampleSequenceNumber;
};

struct PRESReaderQueueIndex;

/* An index condition. Its condition object is what wait sets attach; its
 * user object is the user-data area that follows the record when the index
 * has a user-data size (NULL otherwise). */
struct PRESReaderQueueIndexCondition {
    struct REDAInlineListNode node; /* in the activated or inactivated list, or none */
    int32_t wakeUpTag;              /* the local reader's deferred trigger; 0 on activation */
    struct PRESCondition condition;
    void *reader;
    struct REDASkiplistNode *listNode; /* in the index's condition list */
    struct PRESReaderQueueIndex *index;
    int32_t id;
    struct PRESReaderQueueIndexSample key; /* no sample, sequence numbers zero */
    int32_t sampleStateMask;               /* -1 any */
    int32_t viewStateMask;
    int32_t instanceStateMask;
    int32_t matchCount; /* samples of the index that match */
};

struct PRESReaderQueueIndex {
    char name[PRES_READER_QUEUE_INDEX_NAME_MAX + 1];
    struct REDASkiplist samples;    /* PRESReaderQueueIndexSample, in index order */
    struct REDASkiplist conditions; /* PRESReaderQueueIndexCondition, by key then id */
    struct REDAFastBufferPool *samplePool;
    struct REDAFastBufferPool *conditionPool;
    PRESReaderQueueIndexCompareFunction compare;
    int32_t nextConditionId;
    struct REDAInlineList *activatedConditions;
    struct REDAInlineList *inactivatedConditions;
    int32_t *inactivatedHandedOut;
    struct REDAExclusiveArea *conditionClass;
    int32_t userDataSize;
    int32_t userDataAlignment;
    int32_t userDataOffset; /* from the condition record's start; 0 without user data */
};

struct PRESReaderQueueIndexManager {
    struct PRESReaderQueueIndexManagerProperty property;
    struct REDASkiplistDescription indexListDescription;
    struct REDASkiplist indexes; /* PRESReaderQueueIndex, by name */
    struct REDASkiplistDescription sampleListDescription;
    struct REDASkiplistDescription conditionListDescription;
    struct REDAFastBufferPool *indexPool;
    /* conditions whose matchCount is above 0, the most recently activated first */
    struct REDAInlineList activatedConditions;
    /* conditions whose matchCount fell to 0 since the list was last emptied */
    struct REDAInlineList inactivatedConditions;
    int32_t inactivatedHandedOut;
};

PAVO_EXPORT struct PRESReaderQueueIndexManager *
PRESReaderQueueIndexManager_new(const struct PRESReaderQueueIndexManagerProperty *property);
/* Finalizes every index. NULL is ignored. */
PAVO_EXPORT void PRESReaderQueueIndexManager_delete(struct PRESReaderQueueIndexManager *manager);

/* 1; 0 on failure, for a negative user-data size or alignment (or a size
 * with an alignment below 1), or when an index of that name exists. */
PAVO_EXPORT int PRESReaderQueueIndexManager_createIndex(struct PRESReaderQueueIndexManager *manager,
                                                        const char *indexName,
                                                        PRESReaderQueueIndexCompareFunction compare,
                                                        struct REDAExclusiveArea *conditionClass,
                                                        int32_t userDataSize,
                                                        int32_t userDataAlignment);
/* 1 when found and deleted (with its samples and conditions), else 0. */
PAVO_EXPORT int PRESReaderQueueIndexManager_deleteIndex(struct PRESReaderQueueIndexManager *manager,
                                                        const char *indexName);
PAVO_EXPORT void
PRESReaderQueueIndexManager_finalizeIndex(struct PRESReaderQueueIndexManager *manager,
                                          struct PRESReaderQueueIndex *index);

/* Adds the sample to every index with the given information; 0 when one
 * index failed, the sample then being in none. Later calls find the sample
 * by the same information's order fields (compare, reception and sample
 * sequence numbers), which must not change meanwhile. */
PAVO_EXPORT int PRESReaderQueueIndexManager_addSample(struct PRESReaderQueueIndexManager *manager,
                                                      void *sample,
                                                      const struct PRESSampleInfo *info);
/* The sample's states changed: 1; 0 when one index failed (the others are
 * still updated). */
PAVO_EXPORT int
PRESReaderQueueIndexManager_updateSample(struct PRESReaderQueueIndexManager *manager,
                                         const struct PRESSampleInfo *info);
/* 1; 0 when one index did not hold the sample (logged). */
PAVO_EXPORT int
PRESReaderQueueIndexManager_removeSample(struct PRESReaderQueueIndexManager *manager,
                                         const struct PRESSampleInfo *info);

/* The condition, or NULL. Activated at once when samples already match. */
PAVO_EXPORT struct PRESReaderQueueIndexCondition *PRESReaderQueueIndexManager_createIndexCondition(
    struct PRESReaderQueueIndexManager *manager, void *reader, const char *indexName,
    const struct PRESSampleInfo *key, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask);
PAVO_EXPORT int PRESReaderQueueIndexManager_containsIndexCondition(
    struct PRESReaderQueueIndexManager *manager, void *reader,
    const struct PRESReaderQueueIndexCondition *condition);
/* 1, also for a condition no longer in its index. */
PAVO_EXPORT int
PRESReaderQueueIndexManager_deleteIndexCondition(struct PRESReaderQueueIndexManager *manager,
                                                 void *reader,
                                                 struct PRESReaderQueueIndexCondition *condition);
/* Hands out the activated and the inactivated list; the inactivated list is
 * emptied by the next hand-out or the next inactivation. */
PAVO_EXPORT void
PRESReaderQueueIndexManager_getIndexConditionLists(struct PRESReaderQueueIndexManager *manager,
                                                   struct REDAInlineList **activated,
                                                   struct REDAInlineList **inactivated);
/* At most maxCount samples matching the condition, in index order; 1. */
PAVO_EXPORT int PRESReaderQueueIndexManager_getSamplesWithCondition(
    struct PRESReaderQueueIndexManager *manager, void **sampleArray, int32_t *count,
    int32_t maxCount, const struct PRESReaderQueueIndexCondition *condition);
/* The first maxCount samples of the named index in order: 1; 0 when no
 * index has that name (logged). */
PAVO_EXPORT int
PRESReaderQueueIndexManager_getSamplesFromIndex(struct PRESReaderQueueIndexManager *manager,
                                                const char *indexName, void **sampleArray,
                                                int32_t *count, int32_t maxCount);

/* Copies the index-sample information's members: the three states, the
 * publication, reception and sample sequence numbers, the writer's and the
 * original writer's virtual GUIDs and numbers, the related original writer,
 * the related source. */
PAVO_EXPORT void PRESReaderQueueIndex_copySampleInfo(struct PRESSampleInfo *to,
                                                     const struct PRESSampleInfo *from);

/* A walk over a sample array filled by getSamplesWithCondition or
 * getSamplesFromIndex. */
struct PRESReaderQueueIndexedSampleIterator {
    void **samples;
    int32_t count;
    int32_t position;
};
PAVO_EXPORT void
PRESReaderQueueIndexedSampleIterator_init(struct PRESReaderQueueIndexedSampleIterator *iterator,
                                          void **sampleArray, int32_t count);
/* The next sample, or NULL past the end. */
PAVO_EXPORT void *
PRESReaderQueueIndexedSampleIterator_next(struct PRESReaderQueueIndexedSampleIterator *iterator);

/* The conditions of an index whose key equals an information, in id order. */
struct PRESReaderQueueIndexConditionListIterator {
    const struct PRESReaderQueueIndex *index;
    const struct PRESSampleInfo *info;
    struct REDASkiplistNode *next;
};
PAVO_EXPORT void PRESReaderQueueIndexConditionListIterator_initialize(
    struct PRESReaderQueueIndexConditionListIterator *iterator,
    const struct PRESReaderQueueIndex *index, const struct PRESSampleInfo *info);
/* The next condition, or NULL past the last. */
PAVO_EXPORT struct PRESReaderQueueIndexCondition *PRESReaderQueueIndexConditionListIterator_next(
    struct PRESReaderQueueIndexConditionListIterator *iterator);

/* Empties an inactivated list and clears its handed-out flag. */
PAVO_EXPORT void PRESReaderQueue_resetInactivatedList(struct REDAInlineList *list,
                                                      int32_t *handedOut);

PAVO_END_C_DECLS
#endif
