/* pres/pres_readerQueueIndex.h: the index manager of a reader queue. This
 * form keeps the samples it is given in insertion order and evaluates index
 * conditions by their three state masks only: index names and key templates
 * are recorded, not interpreted. No lock; calls run under the reader's
 * exclusive area. */
#ifndef pres_readerQueueIndex_h
#define pres_readerQueueIndex_h
#include "osapi/osapi_export.h"
#include "pres/pres_sampleInfo.h"
#include "reda/reda_inlineList.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;
struct REDADatabase;

struct PRESReaderQueueIndexManagerProperty {
    int32_t sampleInitial;
    int32_t sampleMaximum;
    int32_t sampleIncrement;
    int32_t expectedSamples; /* -1 unknown */
    int32_t expectedIndexes;
    int32_t expectedConditionsPerIndex;
};

/* A sample kept by the manager, with the state part of its information. */
struct PRESReaderQueueIndexSample {
    struct REDAInlineListNode node;
    void *sample; /* the info's loanedSample names it in later calls */
    int32_t sampleState;
    int32_t viewState;
    int32_t instanceState;
};

/* An index: its name and key template, recorded. */
struct PRESReaderQueueIndex {
    struct REDAInlineListNode node;
    char indexName[255];
    const void *keyTemplate;
};

struct PRESReaderQueueIndexCondition {
    struct REDAInlineListNode node;             /* in the activated or inactivated list */
    struct PRESReaderQueueIndexCondition *next; /* all conditions, newest first */
    char indexName[255];
    const void *keyTemplate;
    int32_t sampleStateMask;
    int32_t viewStateMask;
    int32_t instanceStateMask;
    int32_t matchCount;
};

struct PRESReaderQueueIndexManager {
    struct PRESReaderQueueIndexManagerProperty property;
    struct REDAFastBufferPool *samplePool;
    struct REDAFastBufferPool *conditionPool;
    struct REDAFastBufferPool *indexPool;
    struct REDAInlineList indexes;
    struct REDAInlineList samples; /* insertion order */
    struct PRESReaderQueueIndexCondition *conditions;
    struct REDAInlineList activatedConditions;
    struct REDAInlineList inactivatedConditions;
    int32_t inactivatedHandedOut;
};

PAVO_EXPORT struct PRESReaderQueueIndexManager *
PRESReaderQueueIndexManager_new(const struct PRESReaderQueueIndexManagerProperty *property);
/* NULL is ignored. */
PAVO_EXPORT void PRESReaderQueueIndexManager_delete(struct PRESReaderQueueIndexManager *manager);

/* 0 for an empty name or one already there, or no memory. */
PAVO_EXPORT int PRESReaderQueueIndexManager_createIndex(struct PRESReaderQueueIndexManager *manager,
                                                        struct REDADatabase *database,
                                                        const char *indexName,
                                                        const void *keyTemplate);
/* 0 when there is no index of that name. */
PAVO_EXPORT int PRESReaderQueueIndexManager_deleteIndex(struct PRESReaderQueueIndexManager *manager,
                                                        struct REDADatabase *database,
                                                        const char *indexName);

/* The sample's states are read from info now; later calls name the sample
 * by info->loanedSample, which must be the sample given here. */
PAVO_EXPORT int PRESReaderQueueIndexManager_addSample(struct PRESReaderQueueIndexManager *manager,
                                                      void *sample,
                                                      const struct PRESLoanedSampleInfo *info);
PAVO_EXPORT int
PRESReaderQueueIndexManager_updateSample(struct PRESReaderQueueIndexManager *manager,
                                         const struct PRESLoanedSampleInfo *info);
PAVO_EXPORT int
PRESReaderQueueIndexManager_removeSample(struct PRESReaderQueueIndexManager *manager,
                                         const struct PRESLoanedSampleInfo *info);

PAVO_EXPORT struct PRESReaderQueueIndexCondition *PRESReaderQueueIndexManager_createIndexCondition(
    struct PRESReaderQueueIndexManager *manager, struct REDADatabase *database,
    const char *indexName, const void *keyTemplate, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask);
PAVO_EXPORT int
PRESReaderQueueIndexManager_containsIndexCondition(struct PRESReaderQueueIndexManager *manager,
                                                   const struct PRESReaderQueueIndexCondition *c);
PAVO_EXPORT int
PRESReaderQueueIndexManager_deleteIndexCondition(struct PRESReaderQueueIndexManager *manager,
                                                 struct PRESReaderQueueIndexCondition *condition);
/* Hands out the conditions that became true and those that became false;
 * the false list is emptied by the next hand-out. */
PAVO_EXPORT void
PRESReaderQueueIndexManager_getIndexConditionLists(struct PRESReaderQueueIndexManager *manager,
                                                   struct REDAInlineList **becameTrue,
                                                   struct REDAInlineList **becameFalse);
/* A walk over a sample array filled by getSamplesWithCondition. */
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

/* Empties a became-false list and clears its handed-out flag. */
PAVO_EXPORT void PRESReaderQueue_resetInactivatedList(struct REDAInlineList *list,
                                                      int32_t *handedOut);

/* At most maxCount matching samples, in insertion order. */
PAVO_EXPORT int PRESReaderQueueIndexManager_getSamplesWithCondition(
    struct PRESReaderQueueIndexManager *manager, void **sampleArray, int32_t *count,
    int32_t maxCount, const struct PRESReaderQueueIndexCondition *condition);

PAVO_END_C_DECLS
#endif
