/* writer_history/writer_history_sessionManager.h: the sessions of a writer
 * history. A writer sends the same data in one or more sessions, each with
 * its own sequence numbers and GUID; the session manager keeps, per session,
 * the session samples (PAVO_WriterHistory_Sample) ordered by sequence number,
 * the counts of samples that may not be reclaimed yet, the keep-duration
 * state, the iterator and the lookup for repairs and late joiners. It decides
 * nothing about instances or readers: the history calls it for each step.
 *
 * The manager has no lock and no thread; its caller (the history, under the
 * writer's exclusive area) serializes every call. Session indexes are not
 * checked here: the caller passes only 0 .. sessionCount - 1 (or a negative
 * index where an operation gives it a meaning). */
#ifndef writer_history_sessionManager_h
#define writer_history_sessionManager_h
#include "commend/commend_filterStatus.h"
#include "commend/commend_localEndpoint.h"
#include "mig/mig_generator.h"
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsAppAck.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_skiplist.h"
#include "writer_history/writer_history_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Sample kinds: 0 write, 1 unregister, 2 dispose, 3 unregister-dispose, 4 end
 * of a coherent set, 5 batch, 6 batch that ends a coherent set. */
#define PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE 0
#define PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER 1
#define PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE 2
#define PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE 3
#define PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET 4
#define PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH 5
#define PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH_END_COHERENT_SET 6

/* The parameters of the buffer operations: they begin with the encapsulation
 * id. allocated (returns only): the buffer came from the allocator, not from
 * the application's sample. */
struct PAVO_WriterHistory_BufferParameters {
    uint16_t encapsulationId;
    int32_t kind;
    int32_t allocated;
};

/* {size, alignment}. */
struct PAVO_WriterHistory_BufferProperty {
    int32_t size;
    int32_t alignment;
};

/* The writer's encapsulations are commend's MOXEncapsulationInfo. */

/* The session sample: one per session that holds a written sample (or a
 * batch). It begins with the message generator's sample, whose first member
 * is the session sequence number and whose virtual sequence number is the
 * writer-level one; the serialized data entries (one per encapsulation) use
 * the generator's word as the user-buffer flag. The rest is the history's
 * bookkeeping. */
struct PAVO_WriterHistory_Sample {
    struct MIGGeneratorSample generatorSample;
    int32_t kind;
    struct COMMENDFilterStatus filterStatus; /* survives every get and return of the record */
    struct PAVO_WriterHistory_BatchStatus *batchStatus;
    uint16_t *batchEncapsulationIds;
    int32_t sessionIndex;
    int32_t updateSessionIndex; /* the same index, read for instance update data */
    int32_t loanCount;
    int32_t acknowledged;
    int32_t appAckCount;
    int32_t keepDurationElapsed;
    int32_t notInSession;
    MOXNtpTime keepDeadline;
    MOXNtpTime writerTimestamp;
    void *virtualSampleInline;
    void **virtualSamples; /* &virtualSampleInline unless batching */
    int32_t *refCount;     /* shared with the sessions that share the serialized data */
    struct REDABuffer cookie;
    int32_t cookieFromHeap;
    int32_t priority;
    /* The entries the sample carries: one for a plain sample, several for a
     * batch. entries is &entryInline unless batching. */
    void *entryInline;
    void **entries;
    int32_t entryCapacity;
    int32_t entryLength;       /* slots used */
    int32_t entryNonNullCount; /* slots still holding an entry */
    int32_t coherentSetSampleCount;
    int32_t sessionRemoved; /* the session already took it out of its list */
    void *instance;
};

/* The creation property, copied whole into the manager. */
struct WriterHistorySessionManagerProperty {
    int32_t sessionCount;
    struct PAVO_WriterHistory_BufferProperty sampleSize;
    struct PAVO_WriterHistory_BufferProperty serializedDataBufferSize;
    struct PAVO_WriterHistory_BufferProperty sampleSerializedDataSize;
    struct PAVO_WriterHistory_BufferProperty sampleMetaDataSize;
    struct PAVO_WriterHistory_BufferProperty sampleInlineQosSize;
    int32_t initialSamples;
    int32_t maxSamples; /* -1 unlimited */
    int32_t batchSampleSpacingDivisor;
    int32_t batchingEnabled;
    int32_t maxSamplesPerBatch;
    int32_t maxBatches; /* -1 no limit */
    MOXNtpTime minSampleKeepDuration;
    MOXNtpTime maxSampleKeepDuration;
    int32_t dynamicSampleKeepDuration;
    int32_t historyDepth;
    PRESWriterHistoryDriverPluginCallbacks_NewAllocatorFnc newAllocator;
    PRESWriterHistoryDriverPluginCallbacks_DeleteAllocatorFnc deleteAllocator;
    PRESWriterHistoryDriverPluginCallbacks_GetBufferFnc getBuffer;
    PRESWriterHistoryDriverPluginCallbacks_GetBufferWithParamsFnc getBufferWithParams;
    PRESWriterHistoryDriverPluginCallbacks_ReturnBufferFnc returnBuffer;
    PRESWriterHistoryDriverPluginCallbacks_ReturnBufferWithParamsFnc returnBufferWithParams;
    void *allocatorParameter;
    uint32_t encapsulationCount;
    const struct MOXEncapsulationInfo *encapsulations;
    const struct PAVO_WriterHistory_BufferProperty *instanceKeyDataSize;
    int32_t cookieSize;
    struct MIGRtpsGuid writerGuid;
    int32_t filterStatusCapacity;
    int32_t keepFilterStatus;
};

/* Whether a sample matters to a reader that joins late, given its virtual
 * sequence number. */
typedef int (*WriterHistorySessionManager_LateJoinerFilter)(
    const struct PAVO_WriterHistory_Sample *sample, const struct REDASequenceNumber *virtualSn);

/* The words of a session that the history owns; the manager only clears
 * them. */
struct WriterHistorySessionPluginBlock {
    struct REDAInlineList virtualWriterInfoList;
    struct MIGRtpsWriterInfo writerInfo;
};

struct WriterHistorySession {
    struct REDASequenceNumber nextSn;
    struct REDASequenceNumber *snCounter; /* &nextSn, or the manager's sharedSnCounter */
    struct REDASkiplist sampleList;
    int32_t sampleListInitialized;
    struct REDASkiplistNode *iterationNode;
    struct REDASkiplistNode *iterationStartNode;
    int32_t iterationHoldsLoan; /* the sample under iterationNode is lent to the iterator */
    struct PAVO_WriterHistory_Sample *batchSample;
    int32_t nonReclaimableSampleCount;
    int32_t appAckNonReclaimableSampleCount;
    struct PAVO_WriterHistory_Sample *firstNotElapsedSample;
    struct PAVO_WriterHistory_Sample *firstNonReclaimableSample;
    int32_t hasAckDisabledReader;
    int32_t ackRequired;
    struct REDASequenceNumber lastAutoAckedSn;
    MOXNtpTime keepDeadlineBase;
    MOXNtpTime keepDuration;
    struct REDAInlineListNode historyNode;
    struct MIGRtpsGuid guid;
    struct WriterHistorySessionPluginBlock plugin;
    int32_t isVolatile;
    struct REDASequenceNumber lastInstanceRemovalSn;
    int32_t batchCount; /* batch samples (kinds 5 and 6) in the list */
    int32_t sampleCount;
};

struct WriterHistorySessionManager {
    struct WriterHistorySessionManagerProperty property;
    void *allocator;
    WriterHistorySessionManager_LateJoinerFilter lateJoinerFilter;
    struct REDASkiplistDescription skiplistDescription;
    int32_t skiplistDescriptionCreated;
    struct REDAFastBufferPool *samplePool;
    struct REDAFastBufferPool *sampleSerializedDataPool;
    struct REDAFastBufferPool *refCountPool;
    struct REDAFastBufferPool *sampleInfoPool;
    struct REDAFastBufferPool *sampleInfoArrayPool;
    struct REDAFastBufferPool *sampleInlineQosPool;
    struct REDAFastBufferPool *virtualSamplePtrArrayPool;
    struct REDAFastBufferPool *batchStatusPool;
    struct REDAFastBufferPool *batchEncapsulationKindPool;
    struct REDAFastBufferPool *cookiePool;
    struct REDAFastBufferPool *entryArrayPool; /* the batch samples' entry arrays */
    int32_t sessionCount;
    struct WriterHistorySession *sessions;
    struct REDASequenceNumber *sharedSnCounter;
    MOXNtpTime keepDurationSpacing;
    uint32_t encapsulationCount;
    struct MOXEncapsulationInfo *encapsulations;
    struct PAVO_WriterHistory_BufferProperty *instanceKeyDataSize; /* per encapsulation */
    int32_t keepFilterStatus;
    /* Read by the history's batch limit; -1 no limit. */
    int32_t batchLimitEnabled;
    int32_t maxBatches;
    /* The state of the session lists' level generator. */
    uint32_t levelState;
    /* Moves by one whenever the history's non-reclaimable count or a
     * session's moves (from 0; 64 bits, so it never comes back to a value it
     * had), so that a caller holding the writer's exclusion can tell that
     * none moved since it last looked by comparing this word alone. */
    uint64_t nonReclaimableMoves;
};

/* lateJoinerFilter points to the predicate, which is copied (it may point to
 * NULL: every sample passes). NULL on failure (logged). */
PAVO_EXPORT struct WriterHistorySessionManager *WriterHistorySessionManager_new(
    const struct WriterHistorySessionManagerProperty *property,
    struct REDASequenceNumber *sharedSnCounter, int useSharedSnCounter,
    const WriterHistorySessionManager_LateJoinerFilter *lateJoinerFilter);
/* Returns every listed sample; NULL is ignored. */
PAVO_EXPORT void WriterHistorySessionManager_delete(struct WriterHistorySessionManager *self);

/* A new sample for session, not yet in it: the caller initializes it and
 * then adds it (addSample) or gives it back (returnSample). failReason: 0, 2,
 * or 5 when the allocator ran out of serialized-data buffers. */
PAVO_EXPORT struct PAVO_WriterHistory_Sample *WriterHistorySessionManager_getNewSample(
    struct WriterHistorySessionManager *self, int *failReason, int session,
    const struct REDASequenceNumber *virtualSn, int kind, const struct MIGRtpsKeyHash *keyHash,
    const struct REDABuffer *instanceKeys, const struct MIGRtpsGuid *virtualWriterGuid,
    const MOXNtpTime *sourceTimestamp, const MOXNtpTime *writerTimestamp,
    const struct MIGRtpsGuid *directedReaderGuid, const struct COMMENDFilterStatus *filterStatus,
    int allocateBuffers, struct MIGGeneratorSerializedData *sharedSerializedData,
    int32_t *sharedRefCount, const void *userData, const struct REDABuffer *cookie,
    struct REDAWorker *worker);
/* Stamps the sample with its writer timestamp (NULL: zero) and gives it its
 * keep deadline: that time in a session without a keep-duration mode, else
 * spaced from the session's previous sample. */
PAVO_EXPORT void
WriterHistorySessionManager_setWriterTimestamp(struct WriterHistorySessionManager *self,
                                               struct PAVO_WriterHistory_Sample *sample,
                                               const MOXNtpTime *writerTimestamp);
/* Releases a sample that is in no list: 1. */
PAVO_EXPORT int WriterHistorySessionManager_returnSample(struct WriterHistorySessionManager *self,
                                                         struct PAVO_WriterHistory_Sample *sample);
PAVO_EXPORT int WriterHistorySessionManager_addSample(struct WriterHistorySessionManager *self,
                                                      struct PAVO_WriterHistory_Sample *sample);
/* 0, changing nothing, for a sample not in its session's list. */
PAVO_EXPORT int WriterHistorySessionManager_removeSample(struct WriterHistorySessionManager *self,
                                                         struct PAVO_WriterHistory_Sample *sample);
PAVO_EXPORT void WriterHistorySessionManager_increaseAppAckNonReclaimableSampleCount(
    struct WriterHistorySessionManager *self, struct PAVO_WriterHistory_Sample *sample, int n);
PAVO_EXPORT void WriterHistorySessionManager_decreaseAppAckNonReclaimableSampleCount(
    struct WriterHistorySessionManager *self, struct PAVO_WriterHistory_Sample *sample);
PAVO_EXPORT int WriterHistorySessionManager_getFirstAvailableSn(
    struct WriterHistorySessionManager *self, struct REDASequenceNumber *outSn,
    struct REDASequenceNumber *outVirtualSn, int session);
PAVO_EXPORT int
WriterHistorySessionManager_getFirstNonReclaimableSn(struct WriterHistorySessionManager *self,
                                                     struct REDASequenceNumber *outSn,
                                                     MOXNtpTime *outTime, int session);
PAVO_EXPORT int
WriterHistorySessionManager_assertAckDelayElapsed(struct WriterHistorySessionManager *self,
                                                  struct REDASequenceNumber *outSn, int session,
                                                  const MOXNtpTime *now);
PAVO_EXPORT int
WriterHistorySessionManager_setSampleKeepDurationMode(struct WriterHistorySessionManager *self,
                                                      int session, int ackRequiredIfAckDisabled,
                                                      int hasAckDisabledReader);
/* A negative session: whether any session has one. */
PAVO_EXPORT int
WriterHistorySessionManager_hasAckDisabledReader(const struct WriterHistorySessionManager *self,
                                                 int session);
PAVO_EXPORT int WriterHistorySessionManager_setDynamicSampleKeepDuration(
    struct WriterHistorySessionManager *self, int session, const MOXNtpTime *keepDuration);
PAVO_EXPORT int
WriterHistorySessionManager_makeSessionVolatile(struct WriterHistorySessionManager *self,
                                                int session);
PAVO_EXPORT void
WriterHistorySessionManager_getLastInstanceRemovalSn(struct WriterHistorySessionManager *self,
                                                     struct REDASequenceNumber *outSn, int session);
PAVO_EXPORT void WriterHistorySessionManager_setLastInstanceRemovalSn(
    struct WriterHistorySessionManager *self, int session, const struct REDASequenceNumber *sn);
/* The sample of sn, else the first with a higher number, else NULL; outExact
 * (may be NULL) says which. */
PAVO_EXPORT void WriterHistorySessionManager_findSampleBySn(
    struct WriterHistorySessionManager *self, struct PAVO_WriterHistory_Sample **outSample,
    const struct REDASequenceNumber *sn, int session, int *outExact);
/* 0 with the sample, or 7; the four out numbers are filled only when all
 * four are given. */
PAVO_EXPORT int WriterHistorySessionManager_findSample(
    struct WriterHistorySessionManager *self, struct PAVO_WriterHistory_Sample **outSample,
    struct REDASequenceNumber *outFirstSn, struct REDASequenceNumber *outNextSn,
    struct REDASequenceNumber *outFirstVirtualSn, struct REDASequenceNumber *outNextVirtualSn,
    int session, const struct REDASequenceNumber *sn,
    const struct REDASequenceNumber *lateJoinerVirtualSn);
/* fromSn NULL: from the first sample. 0, or 7 when no sample is at or above
 * fromSn. */
PAVO_EXPORT int WriterHistorySessionManager_beginSampleIteration(
    struct WriterHistorySessionManager *self, int session, const struct REDASequenceNumber *fromSn);
/* The next sample (lent: loanCount + 1) or NULL at the end; 0. */
PAVO_EXPORT int WriterHistorySessionManager_nextSample(struct WriterHistorySessionManager *self,
                                                       struct PAVO_WriterHistory_Sample **outSample,
                                                       int session);
/* One step of a walk over a session's samples, given the sample nextSample
 * would hand out (lent): 0 passes it over, 1 takes it, 2 ends the walk
 * without it; any other value is a failure. */
typedef int (*WriterHistorySampleSelectFnc)(void *param, struct PAVO_WriterHistory_Sample *sample);
/* nextSample repeated until select takes a sample or ends the walk, in one
 * call: the taken sample (lent as nextSample lends it), or NULL at the end
 * of the session or when select ended the walk; the iteration stands where
 * that series of calls would leave it. 0, or 2 when select failed (the
 * sample it failed on stays lent until the next step or the end). */
PAVO_EXPORT int WriterHistorySessionManager_nextSelectedSample(
    struct WriterHistorySessionManager *self, struct PAVO_WriterHistory_Sample **outSample,
    int session, WriterHistorySampleSelectFnc select, void *param);
/* A walk over a session's samples from first on, none of them lent: the
 * session's sample list, each node's userData its sample, first the node
 * nextSample would hand out next. The select walks the list as far as it
 * needs and names in *stop the node it stopped on: 0 passes over every
 * sample to the list's end (stop unused), 1 takes *stop's sample, 2 ends
 * the walk at *stop without it, 3 passes over the samples before *stop and
 * hands *stop's sample to the walk's one-sample select, lent; any other
 * value is a failure on *stop. */
typedef int (*WriterHistorySampleRunSelectFnc)(void *param, struct REDASkiplistNode *first,
                                               struct REDASkiplistNode **stop);
/* nextSelectedSample with runSelect walking the list between the samples
 * it hands to select. The result, the taken sample's loan and where the
 * iteration stands are those of nextSelectedSample whose select gave the
 * same verdicts. */
PAVO_EXPORT int WriterHistorySessionManager_nextSelectedSampleInRuns(
    struct WriterHistorySessionManager *self, struct PAVO_WriterHistory_Sample **outSample,
    int session, WriterHistorySampleRunSelectFnc runSelect, WriterHistorySampleSelectFnc select,
    void *param);
PAVO_EXPORT void
WriterHistorySessionManager_endSampleIteration(struct WriterHistorySessionManager *self,
                                               int session);
PAVO_EXPORT struct PAVO_WriterHistory_Sample *
WriterHistorySessionManager_getPreviousNode(const struct WriterHistorySession *session);

/* The pool hooks of the session samples. */
PAVO_EXPORT int WriterHistorySessionSample_initialize(void *sample, void *manager);
PAVO_EXPORT void WriterHistorySessionSample_finalize(void *sample, void *manager);

PAVO_END_C_DECLS
#endif
