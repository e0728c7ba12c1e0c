/* pres/pres_psReadCondition.h: the read, query and index conditions of a
 * local reader of the pub/sub service, and the trigger bookkeeping that keeps
 * them in step with the reader's queues.
 *
 * A condition is true while the reader's queues hold samples in one of the
 * states of its 24-bit state bitmap (bit = 12 stream + 4 instance + 2 view +
 * sample; PRESReadCondition_convertMasksToBitsI). A query condition also
 * needs the samples to pass its filter; query conditions with the same class,
 * expression and parameters share one of the reader's 32 filter slots. Index
 * conditions live in the reader's queue, one index and key each.
 *
 * The handle given out is the embedded PRESCondition; every change of a
 * reader's conditions runs inside the reader record's exclusive area, which
 * is also the area each read and query condition is bound to. Every
 * operation takes the calling worker last. */
#ifndef pres_psReadCondition_h
#define pres_psReadCondition_h
#include "osapi/osapi_export.h"
#include "pres/pres_condition.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_readerQueueIndex.h"
#include "reda/reda_inlineList.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESPsReader;
struct PRESPsService;
struct PRESPsServiceReaderRW;
struct PRESLoanedSampleInfo;
struct PRESInstanceHandle;
struct REDACursor;
struct REDAWorker;

/* A reader has at most this many filter slots: one bit each in the 32-bit
 * slot masks. */
#define PRES_QUERY_CONDITION_SLOT_MAX 32

/* One list of conditions against the states present in the queues: current
 * (the caller's, written before an update), interest (the OR of the state
 * bits of the conditions it serves) and applied (current & interest as of
 * the last update). */
struct PRESConditionTriggerState {
    uint32_t current;
    uint32_t interest;
    uint32_t applied;
};

/* What the queues report of the filter slots: the slots whose state changed,
 * then each slot's state (the same words a queue writes through its query
 * condition state pointer: word 0 the mask, word 1 + i slot i). */
struct PRESQueryConditionStateSet {
    uint32_t changedMask;
    uint32_t states[PRES_QUERY_CONDITION_SLOT_MAX];
};

/* One filter slot of a reader: the class's operations, the compiled filter
 * and the own copies of class name, expression and parameters (one aligned
 * heap buffer of pointers and strings). Free while referenceCount is 0. */
struct PRESQueryConditionContentFilter {
    int32_t filterKind;
    void *compiledFilter;
    PRESContentFilterCompileFunction compile;
    PRESContentFilterFinalizeFunction finalize;
    PRESContentFilterEvaluateFunction evaluate;
    PRESContentFilterEvaluateFunction evaluateOnSerialized;
    PRESContentFilterQueryFunction query;
    void *filterData;
    int32_t queryResult;
    char *className;
    char *expression;
    char **parameters;
    int32_t parameterCount;
    int32_t slotIndex;
    int32_t referenceCount;
    int32_t classFlag;
};

/* A read condition (filter NULL) or a query condition, in a buffer of the
 * service's condition pool; a user object, when the service has one for the
 * kind, follows it in the same buffer. tagged is 1 from a delayed update
 * until the condition's wake-up. */
struct PRESPsReadCondition {
    struct REDAInlineListNode node; /* in the reader's read- or query-condition list */
    struct PRESCondition condition;
    struct PRESPsReader *reader;
    struct PRESPsReadCondition *self;
    uint32_t sampleStateMask;
    uint32_t viewStateMask;
    uint32_t instanceStateMask;
    uint32_t streamKindMask;
    struct PRESQueryConditionContentFilter *filter;
    int32_t tagged;
    uint32_t stateBits;
};

/* The states present in the reader's queues: the read-condition state
 * bits, and the filter slots' states (changedMask gets the slots that have
 * one, states 32 words; both may be NULL). A reader without a queue gives 0
 * and leaves the outputs alone. */
PAVO_EXPORT int32_t PRESReadCondition_getReadConditionState(struct PRESPsServiceReaderRW *reader);
PAVO_EXPORT void PRESReadCondition_getQueryConditionState(struct PRESPsServiceReaderRW *reader,
                                                          uint32_t *changedMask, int32_t *states);

/* ---- creating, changing and deleting ----
 * A mask of 0 is refused. parameters is an aligned heap buffer (pointers,
 * then the strings they point at) that the call takes over on every path.
 * NULL on failure. */
PAVO_EXPORT struct PRESCondition *
PRESPsReader_createReadCondition(struct PRESPsReader *reader, uint32_t sampleStateMask,
                                 uint32_t viewStateMask, uint32_t instanceStateMask,
                                 uint32_t streamKindMask, struct REDAWorker *worker);
PAVO_EXPORT struct PRESCondition *PRESPsReader_createQueryCondition(
    struct PRESPsReader *reader, uint32_t sampleStateMask, uint32_t viewStateMask,
    uint32_t instanceStateMask, uint32_t streamKindMask, const char *expression, char **parameters,
    int32_t parameterCount, const char *className, struct REDAWorker *worker);
/* className NULL makes a read condition. */
PAVO_EXPORT struct PRESCondition *PRESPsReader_createReadOrQueryConditionI(
    struct PRESPsReader *reader, uint32_t sampleStateMask, uint32_t viewStateMask,
    uint32_t instanceStateMask, uint32_t streamKindMask, const char *expression, char **parameters,
    int32_t parameterCount, const char *className, struct REDAWorker *worker);
/* Takes parameters over on every path. 1, or 0 with *failReason:
 * PRES_RETURN_PRECONDITION_NOT_MET without a filter, OUT_OF_RESOURCES when
 * a shared slot cannot be left, the class's error code when the new
 * parameters do not compile (the condition has no filter afterwards). */
PAVO_EXPORT int PRESPsQueryCondition_setQueryParameters(struct PRESCondition *condition,
                                                        int *failReason, char **parameters,
                                                        int32_t parameterCount,
                                                        struct REDAWorker *worker);
/* NULL without a filter. */
PAVO_EXPORT const char *PRESPsQueryCondition_getQueryExpression(struct PRESCondition *condition);
PAVO_EXPORT char **PRESPsQueryCondition_getQueryParameters(struct PRESCondition *condition,
                                                           int32_t *parameterCount,
                                                           int *failReason);
PAVO_EXPORT uint32_t PRESPsReadCondition_getSampleStateMask(const struct PRESCondition *condition);
PAVO_EXPORT uint32_t PRESPsReadCondition_getViewStateMask(const struct PRESCondition *condition);
PAVO_EXPORT uint32_t
PRESPsReadCondition_getInstanceStateMask(const struct PRESCondition *condition);
PAVO_EXPORT uint32_t PRESPsReadCondition_getStreamKindMask(const struct PRESCondition *condition);
PAVO_EXPORT struct PRESPsReader *
PRESPsReadCondition_getDataReader(const struct PRESCondition *condition);
PAVO_EXPORT void *PRESReadCondition_getUserObject(const struct PRESCondition *condition);
PAVO_EXPORT struct PRESCondition *PRESReadCondition_asConditionI(struct PRESCondition *condition);

/* Deletes a read or a query condition: PRES_RETURN_OK, or the failure's
 * reason (PRES_RETURN_PRECONDITION_NOT_MET for another reader's). */
PAVO_EXPORT int PRESPsReader_deleteReadCondition(struct PRESPsReader *reader,
                                                 struct PRESCondition *condition,
                                                 struct REDAWorker *worker);
/* The body, with the reader's record held (readerRW its area). 1, or 0 with
 * *failReason; a failure after the detach leaves the condition deleted. */
PAVO_EXPORT int PRESPsReader_deleteReadOrQueryCondition(struct PRESPsReader *reader,
                                                        int *failReason,
                                                        struct PRESCondition *condition,
                                                        struct PRESPsServiceReaderRW *readerRW,
                                                        struct REDAWorker *worker);
/* Every read condition, then every query condition: 1 when all went. */
PAVO_EXPORT int PRESPsReader_destroyAllConditions(struct PRESPsReader *reader, int *failReason,
                                                  struct REDAWorker *worker);
/* The same on the record the caller's reader cursor is at. */
PAVO_EXPORT int PRESPsReader_destroyAllConditionsWithCursor(int *failReason,
                                                            struct REDACursor *readerCursor,
                                                            struct REDAWorker *worker);
/* Calls the service's onConditionFinalize with the condition's user object,
 * when both exist. */
PAVO_EXPORT void PRESPsService_readConditionFinalize(struct PRESPsService *service,
                                                     struct PRESCondition *condition,
                                                     struct REDAWorker *worker);

/* ---- iteration: newest first; each call holds the reader only while it runs ---- */

/* The reader's area with its record held by a cursor pushed on cursors
 * (*cursorCount grows by one); the caller finishes the cursors. NULL for a
 * reader that cannot be reached or is being destroyed. */
PAVO_EXPORT struct PRESPsServiceReaderRW *PRESPsReader_getRwReader(struct PRESPsReader *reader,
                                                                   struct REDACursor **cursors,
                                                                   int *cursorCount,
                                                                   struct REDAWorker *worker);
PAVO_EXPORT struct PRESCondition *PRESPsReader_getFirstReadCondition(struct PRESPsReader *reader,
                                                                     struct REDAWorker *worker);
PAVO_EXPORT struct PRESCondition *PRESPsReader_getNextReadCondition(struct PRESPsReader *reader,
                                                                    struct PRESCondition *condition,
                                                                    struct REDAWorker *worker);
PAVO_EXPORT int32_t PRESPsReader_getReadConditionCount(struct PRESPsReader *reader,
                                                       struct REDAWorker *worker);
PAVO_EXPORT struct PRESCondition *PRESPsReader_getFirstQueryCondition(struct PRESPsReader *reader,
                                                                      struct REDAWorker *worker);
PAVO_EXPORT struct PRESCondition *
PRESPsReader_getNextQueryCondition(struct PRESPsReader *reader, struct PRESCondition *condition,
                                   struct REDAWorker *worker);
PAVO_EXPORT int32_t PRESPsReader_getQueryConditionCount(struct PRESPsReader *reader,
                                                        struct REDAWorker *worker);

/* ---- read and take with a condition ----
 * The condition must be the reader's (an index condition is accepted by the
 * two plain forms). Results as PRESPsReader_read. */
PAVO_EXPORT int PRESPsReader_readWCondition(struct PRESPsReader *reader, int32_t *failReason,
                                            void ***dataArray, int32_t *dataCount,
                                            struct PRESLoanedSampleInfo ***infoArray,
                                            int32_t *infoCount, int32_t maxSamples,
                                            struct PRESCondition *condition,
                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_takeWCondition(struct PRESPsReader *reader, int32_t *failReason,
                                            void ***dataArray, int32_t *dataCount,
                                            struct PRESLoanedSampleInfo ***infoArray,
                                            int32_t *infoCount, int32_t maxSamples,
                                            struct PRESCondition *condition,
                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_readInstanceWCondition(
    struct PRESPsReader *reader, int32_t *failReason, int32_t *instanceFailReason,
    void ***dataArray, int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
    int32_t *infoCount, int32_t maxSamples, const struct PRESInstanceHandle *instanceHandle,
    struct PRESCondition *condition, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_takeInstanceWCondition(
    struct PRESPsReader *reader, int32_t *failReason, int32_t *instanceFailReason,
    void ***dataArray, int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
    int32_t *infoCount, int32_t maxSamples, const struct PRESInstanceHandle *instanceHandle,
    struct PRESCondition *condition, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_readNextInstanceWCondition(
    struct PRESPsReader *reader, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const struct PRESInstanceHandle *previousHandle, struct PRESCondition *condition,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_takeNextInstanceWCondition(
    struct PRESPsReader *reader, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const struct PRESInstanceHandle *previousHandle, struct PRESCondition *condition,
    struct REDAWorker *worker);

/* ---- the test filter class ----
 * A query condition of the class PRES_PS_READER_TEST_FILTER_NAME compiles
 * to the handle below and passes every sample. */
#define PRES_PS_READER_TEST_FILTER_NAME "PRESSpecialTestFilter"
PAVO_EXPORT extern int PRESPsReader_QueryConditionDummyHandle;
PAVO_EXPORT void *PRESPsReader_QueryConditionDummyCompile(
    int32_t context, void *filterObject, const char *expression, const char *const *parameters,
    int32_t parameterCount, struct MOXCdrTypeCode *typeCode,
    PRESTypePluginOuterOperation typeOperation, void *previousHandle, int *error);
PAVO_EXPORT int PRESPsReader_QueryConditionDummyEvaluate(int32_t context, void *filterObject,
                                                         void *handle, const void *sample,
                                                         const void *filterInformation);
PAVO_EXPORT void PRESPsReader_QueryConditionDummyFinalize(int32_t context, void *filterObject,
                                                          void *handle);
PAVO_EXPORT int PRESPsReader_QueryConditionDummyQuery(int32_t context, void *filterObject,
                                                      void *handle, const void *query);

/* ---- trigger updates ----
 * The caller holds the reader's record and has written the current states:
 * readConditionState.current, or the slot's entry of queryConditionStates.
 * The immediate forms set and reset the triggers; the delayed forms reset at
 * once but only tag the conditions to set, which the wake-up then sets (or
 * only notifies, with PRES_CONDITION_TRIGGER_PULSE, when their states went
 * again). 0 when the reader record or the worker is missing. */
PAVO_EXPORT int PRESReadCondition_updateTriggers(struct PRESPsServiceReaderRW *reader,
                                                 struct REDAWorker *worker);
PAVO_EXPORT int PRESQueryCondition_updateTriggers(struct PRESPsServiceReaderRW *reader,
                                                  int32_t slot, struct REDAWorker *worker);
PAVO_EXPORT int PRESReadCondition_updateTriggersDelayed(struct PRESPsServiceReaderRW *reader,
                                                        struct REDAWorker *worker);
PAVO_EXPORT int PRESQueryCondition_updateTriggersDelayed(struct PRESPsServiceReaderRW *reader,
                                                         int32_t slot, struct REDAWorker *worker);
/* The tagged read and query conditions (query: only the query list); 1
 * when a list had a tagged condition. */
PAVO_EXPORT int PRESReadCondition_wakeupTagged(struct PRESPsServiceReaderRW *reader,
                                               struct REDAWorker *worker);
PAVO_EXPORT int PRESQueryCondition_wakeupTagged(struct PRESPsServiceReaderRW *reader,
                                                struct REDAWorker *worker);

/* The list operations under them. A condition matches queryIndex when it
 * has no filter or its filter's slot is queryIndex (-1: every read
 * condition). 1, or 0 when the list, the state or the worker is missing. */
PAVO_EXPORT int PRESPsReaderCondition_updateTriggersI(struct REDAInlineList *conditions,
                                                      struct PRESConditionTriggerState *state,
                                                      int32_t queryIndex,
                                                      struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsReaderCondition_updateTriggersDelayedI(struct REDAInlineList *conditions,
                                             struct PRESConditionTriggerState *state,
                                             int32_t queryIndex, struct REDAWorker *worker);
/* 1 when a condition was set, reset or tagged. */
PAVO_EXPORT int PRESPsReaderCondition_setMatchingTriggerI(struct REDAInlineList *conditions,
                                                          uint32_t appeared, int32_t queryIndex,
                                                          struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderCondition_unsetMatchingTriggerI(struct REDAInlineList *conditions,
                                                            uint32_t disappeared, uint32_t current,
                                                            int32_t queryIndex,
                                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderCondition_tagForWakeupI(struct REDAInlineList *conditions,
                                                    uint32_t appeared, int32_t queryIndex);
/* states: the list's states, indexed by slot (entry 0 for conditions
 * without a filter). 1 when a condition was woken. */
PAVO_EXPORT int PRESPsReaderCondition_wakeupTaggedI(struct REDAInlineList *conditions,
                                                    const struct PRESConditionTriggerState *states,
                                                    struct REDAWorker *worker);
/* The queue's index-condition lists (PRESReaderQueueIndexCondition nodes):
 * set (untagging), reset and tag give 1 when the list has a node; the
 * wake-up sets the tagged nodes and gives 1 when it set one. 0 for a
 * missing list or worker. */
PAVO_EXPORT int
PRESPsReaderCondition_setMatchingIndexConditionTriggerI(struct REDAInlineList *conditions,
                                                        struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsReaderCondition_unsetMatchingIndexConditionTriggerI(struct REDAInlineList *conditions,
                                                          struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderCondition_tagForWakeupIndexConditionI(struct REDAInlineList *conditions,
                                                                  struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderCondition_wakeupTaggedIndexConditionI(struct REDAInlineList *conditions,
                                                                  struct REDAWorker *worker);

/* ---- indexes and index conditions ----
 * The reader's main queue keeps both. Failures give 0, NULL or
 * PRES_RETURN_ERROR. */
PAVO_EXPORT int PRESPsReader_createIndex(struct PRESPsReader *reader, const char *indexName,
                                         PRESReaderQueueIndexCompareFunction description,
                                         struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_deleteIndex(struct PRESPsReader *reader, const char *indexName,
                                         struct REDAWorker *worker);
PAVO_EXPORT struct PRESCondition *
PRESPsReader_createIndexCondition(struct PRESPsReader *reader, const char *indexName,
                                  const struct PRESSampleInfo *key, int32_t sampleStateMask,
                                  int32_t viewStateMask, int32_t instanceStateMask,
                                  struct REDAWorker *worker);
/* PRES_RETURN_OK, also for a condition the queue does not hold (then only
 * detached from its wait sets). */
PAVO_EXPORT int PRESPsReader_deleteIndexCondition(struct PRESPsReader *reader,
                                                  struct PRESCondition *condition,
                                                  struct REDAWorker *worker);
PAVO_EXPORT uint32_t PRESPsIndexCondition_getSampleStateMask(const struct PRESCondition *condition);
PAVO_EXPORT uint32_t PRESPsIndexCondition_getViewStateMask(const struct PRESCondition *condition);
PAVO_EXPORT uint32_t
PRESPsIndexCondition_getInstanceStateMask(const struct PRESCondition *condition);
/* The updates of the index conditions from the queue's lists, the reader's
 * record held: immediate; delayed (1 when conditions were tagged); the
 * wake-up of the tagged ones (1 when one was set). */
PAVO_EXPORT void PRESPsReader_updateIndexConditionChangesFnc(struct PRESPsServiceReaderRW *reader,
                                                             struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsReader_updateIndexConditionChangesDelayedFnc(struct PRESPsServiceReaderRW *reader,
                                                   struct REDAWorker *worker);
PAVO_EXPORT int PRESIndexCondition_wakeupTagged(struct PRESPsServiceReaderRW *reader,
                                                struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
