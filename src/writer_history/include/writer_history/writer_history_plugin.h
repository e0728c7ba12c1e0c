/* writer_history/writer_history_plugin.h: the writer history plugin
 * interface. A plugin is a class id and 70 operation slots; the writer history
 * driver calls a history only through them, from one thread at a time under
 * the writer's exclusive area. Every slot takes the plugin record first and
 * answers a return code below (0 success). The driver hands each history a
 * callback record (PRESWriterHistoryDriverPluginCallbacks) through which the
 * plugin reaches the driver; the plugin passes the record's address back as
 * the first argument of every callback.
 *
 * Also here: the records that cross the interface, the attribute sequence
 * that configures a plugin, and the order of history samples. */
#ifndef writer_history_plugin_h
#define writer_history_plugin_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct MOXClock;
struct MIGRtpsAppAck;
struct MIGRtpsWriterInfo;
struct REDASequenceNumberIntervalList;

/* Class ids. */
#define PAVO_WRITER_HISTORY_CLASS_ID_MEMORY 1
#define PAVO_WRITER_HISTORY_CLASS_ID_ODBC 2

/* Return codes of the slots. 101 and above are the in-memory plugin's own
 * and never cross the interface. */
#define PAVO_WRITER_HISTORY_RETCODE_OK 0
#define PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET 1
#define PAVO_WRITER_HISTORY_RETCODE_ERROR 2
#define PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES 3
#define PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_SAMPLES 4
#define PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES 5
#define PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND 6
#define PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE 7
#define PAVO_WRITER_HISTORY_RETCODE_TIMESTAMP_OLDER 8
#define PAVO_WRITER_HISTORY_RETCODE_LIFESPAN_EXPIRED 9
#define PAVO_WRITER_HISTORY_RETCODE_EMPTY_COHERENT_SET 10
#define PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED 11
#define PAVO_WRITER_HISTORY_RETCODE_SAMPLE_DOES_NOT_FIT_IN_BATCH 12
#define PAVO_WRITER_HISTORY_RETCODE_SAMPLES_PER_INSTANCE_IN_BATCH 13
#define PAVO_WRITER_HISTORY_RETCODE_NO_MATCHING_SESSION 14
#define PAVO_WRITER_HISTORY_RETCODE_SEND_WINDOW_EXCEEDED 15

/* The writer-history sample; it begins with the message generator's sample
 * (whose first member is the session sequence number) and is defined with
 * the session manager. */
struct PAVO_WriterHistory_Sample;
struct PAVO_WriterHistory_Property;
struct PAVO_WriterHistory_Instance;
struct PAVO_WriterHistory_CoherentSetInfo;
struct PAVO_WriterHistory_TopicQueryInfo;
struct PAVO_WriterHistory_DurableSubscriptionInfo;
struct PAVO_WriterHistory_DurableSubscriptionSeq;
struct PAVO_WriterHistory_InstanceStateRequest;
struct PAVO_WriterHistory_InstanceStateDataResponse;
struct PAVO_WriterHistory_BufferParameters;
struct PAVO_WriterHistory_CryptoTokens;

/* Copied whole by getStatistics and setStatistics. */
struct PAVO_WriterHistory_Statistics {
    uint32_t sampleCount;
    uint32_t peakSampleCount;
    int64_t aliveInstanceCount;
    int64_t peakAliveInstanceCount;
    int64_t disposedInstanceCount;
    int64_t peakDisposedInstanceCount;
    int64_t unregisteredInstanceCount;
    int64_t peakUnregisteredInstanceCount;
    int64_t replacedUnackedSampleCount;
};

/* A virtual writer and a virtual sequence number. Arrays of it are heap
 * arrays ("struct PAVO_WriterHistory_OriginalWriterInfo") freed by the
 * caller. */
struct PAVO_WriterHistory_OriginalWriterInfo {
    struct MIGRtpsGuid virtualWriterGuid;
    struct REDASequenceNumber virtualSn;
};

#define PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX 4

/* One per batch sample, owned by the plugin. */
struct PAVO_WriterHistory_BatchStatus {
    struct REDASequenceNumber lastVirtualSn;
    uint16_t encapsulationId[PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX];
    uint16_t encapsulationOptions;
    int32_t compressed;
};

/* A durable subscription setting: its name and quorum. */
struct PAVO_WriterHistory_DurableSubscription {
    const char *name;
    int32_t quorum;
};

/* The durable subscriptions of a writer; a NULL sequence holds none. */
struct PAVO_WriterHistory_DurableSubscriptionSeq {
    uint32_t maximum;
    uint32_t length;
    const struct PAVO_WriterHistory_DurableSubscription *elements;
};

/* Per session of a batch sample group: the group's sample-info bytes and
 * its first sample-info entry in that session's serialized batch (the
 * cursor the history hands back to finalizeSampleInBatch). */
struct PRESWriterHistoryDriverBatchGroupSampleInfo {
    int32_t metaDataBytes;
    char *firstSampleInfo;
};

/* A run of consecutive samples of one batch that share their key hash,
 * kind, sessions and parameters, as the driver hands it to
 * addBatchSampleGroup. The driver owns the record; it is defined here,
 * below both, because the history reads it. The history lowers sampleCount
 * and moves timestamps and originalWriterInfos on when it drops samples
 * from the group's front. */
struct PRESWriterHistoryDriverBatchSampleGroup {
    struct REDAInlineListNode node; /* in the driver's list of closed groups */
    int32_t instanceStateKind;      /* 0 write, 1 unregister, 2 dispose, 3 both, 4 other */
    int32_t sampleCount;
    struct MIGRtpsKeyHash keyHash;
    struct REDABuffer serializedKeyInline;
    struct REDABuffer *serializedKeys; /* per encapsulation, for a new instance */
    MOXNtpTime *timestamps;            /* per sample, or NULL: the time of the add */
    struct PAVO_WriterHistory_OriginalWriterInfo *originalWriterInfos; /* per sample, or NULL */
    int32_t sessionCount;
    int32_t sessionIdInline;
    int32_t *sessionIds;
    struct PRESWriterHistoryDriverBatchGroupSampleInfo sampleInfoInline;
    struct PRESWriterHistoryDriverBatchGroupSampleInfo *sampleInfos; /* [sessionCount] */
    /* the sample kind (PAVO_WRITER_HISTORY_SAMPLE_KIND_*: 0 write, 1
     * unregister, 2 dispose, 3 unregister-dispose, 4 end of coherent set) */
    int32_t kind;
    uint8_t sampleInfoFlags;
    uint32_t statusInfo;
    int32_t keyHashNeeded;
    int32_t hasOriginalWriterInfo;
    int32_t hasRelatedOriginalWriterInfo;
    int32_t hasSourceGuid;
    int32_t hasRelatedSourceGuid;
    int32_t hasRelatedReaderGuid;
    int32_t hasRelatedEpoch;
};

/* What a durable history stores with protected data: the writer's crypto
 * tokens, encoded with the key material key (tokenCount 0: none stored),
 * and the encoded key-revision state (length -1: none stored). */
struct PAVO_WriterHistory_CryptoTokens {
    int32_t tokenCount;
    struct REDABuffer tokens;
    struct REDABuffer keyRevisionState;
};

/* The parameters of the durable variant of retransformSerializedData: the
 * stored key revision and the stored tokens, as the history was given them. */
struct PRESWriterHistoryDriverRetransformParams {
    uint32_t keyRevision;
    void *cryptoTokens;
};

/* ---- attributes ---- */

/* owned 1: name and value are the sequence's own copies, freed with it; 0:
 * both are the caller's strings, which must outlive the sequence. */
struct PAVO_WriterHistory_Attribute {
    char *name;
    char *value;
    int owned;
};

/* Names are unique ignoring ASCII letter case. A zero-filled sequence is
 * empty. */
struct PAVO_WriterHistory_AttributeSeq {
    uint32_t maximum;
    uint32_t length;
    struct PAVO_WriterHistory_Attribute *elements;
};

#define PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER                                              \
    { 0, 0, NULL }

/* The first element whose name equals name ignoring case, or NULL. */
PAVO_EXPORT struct PAVO_WriterHistory_Attribute *
PAVO_WriterHistory_AttributeSeq_get_attribute(const struct PAVO_WriterHistory_AttributeSeq *self,
                                              const char *name);
PAVO_EXPORT const char *PAVO_WriterHistory_AttributeSeq_get_attribute_value(
    const struct PAVO_WriterHistory_AttributeSeq *self, const char *name);
/* Adds or changes the element of name. copy 0 stores the pointers (an owned
 * element still copies the value); copy 1 makes the element own copies of
 * its name and value. 1, or 0 on failure. A value whose name contains
 * "password" is wiped before its memory is freed. */
PAVO_EXPORT int
PAVO_WriterHistory_AttributeSeq_assert_attribute(struct PAVO_WriterHistory_AttributeSeq *self,
                                                 int copy, const char *name, const char *value);
/* More elements is greater; else the first difference of the names, then of
 * the values, in element order (byte-wise). */
PAVO_EXPORT int
PAVO_WriterHistory_AttributeSeq_compare(const struct PAVO_WriterHistory_AttributeSeq *a,
                                        const struct PAVO_WriterHistory_AttributeSeq *b);
/* Frees the owned strings and the array; the sequence is then empty. */
PAVO_EXPORT void
PAVO_WriterHistory_AttributeSeq_finalize(struct PAVO_WriterHistory_AttributeSeq *self);

/* Both records begin with a REDASequenceNumber: -1, 0 or 1. */
PAVO_EXPORT int WriterHistorySample_compare(const void *a, const void *b);

/* ---- the driver's callback record ---- */

struct PRESWriterHistoryDriverPluginCallbacks;

typedef void *(*PRESWriterHistoryDriverPluginCallbacks_NewAllocatorFnc)(void *allocatorParameter,
                                                                        int32_t bufferSize,
                                                                        int32_t alignment,
                                                                        int32_t initialCount);
typedef void (*PRESWriterHistoryDriverPluginCallbacks_DeleteAllocatorFnc)(void *allocator);
typedef int (*PRESWriterHistoryDriverPluginCallbacks_GetBufferFnc)(void *allocator,
                                                                   struct REDABuffer *buffer,
                                                                   uint16_t encapsulationId);
typedef int (*PRESWriterHistoryDriverPluginCallbacks_GetBufferWithParamsFnc)(
    void *allocator, struct REDABuffer *buffer,
    const struct PAVO_WriterHistory_BufferParameters *params);
typedef void (*PRESWriterHistoryDriverPluginCallbacks_ReturnBufferFnc)(void *allocator,
                                                                       struct REDABuffer *buffer);
typedef void (*PRESWriterHistoryDriverPluginCallbacks_ReturnBufferWithParamsFnc)(
    void *allocator, struct REDABuffer *buffer,
    const struct PAVO_WriterHistory_BufferParameters *params);
typedef int (*PRESWriterHistoryDriverPluginCallbacks_InitializeSampleFnc)(
    const struct PRESWriterHistoryDriverPluginCallbacks *self,
    struct PAVO_WriterHistory_Sample *sample, const void *serializationInputs, int flag,
    int sessionCount, void *driverSample, struct REDAWorker *worker);
typedef int (*PRESWriterHistoryDriverPluginCallbacks_FinalizeSampleFnc)(
    const struct PRESWriterHistoryDriverPluginCallbacks *self,
    struct PAVO_WriterHistory_Sample *sample, struct REDAWorker *worker);
typedef int (*PRESWriterHistoryDriverPluginCallbacks_InitializeInstanceFnc)(
    const struct PRESWriterHistoryDriverPluginCallbacks *self,
    struct PAVO_WriterHistory_Instance *instance, int flag, const void *userData,
    struct REDAWorker *worker);
typedef int (*PRESWriterHistoryDriverPluginCallbacks_FinalizeInstanceFnc)(
    const struct PRESWriterHistoryDriverPluginCallbacks *self,
    struct PAVO_WriterHistory_Instance *instance, struct REDAWorker *worker);
typedef int (*PRESWriterHistoryDriverPluginCallbacks_CloseBatchFnc)(
    const struct PRESWriterHistoryDriverPluginCallbacks *self,
    struct PAVO_WriterHistory_Sample *batchSample);
typedef int (*PRESWriterHistoryDriverPluginCallbacks_FinalizeSampleInBatchFnc)(
    const struct PRESWriterHistoryDriverPluginCallbacks *self,
    struct PAVO_WriterHistory_Sample *sample, struct REDABuffer *serializedBatch,
    int32_t sampleCount, int32_t firstPosition);
/* The identity record handed to evaluateSample as filterInfo: the related
 * original writer and its sequence number, the related source and reader,
 * the sample's original writer and the sequence number it gets, its source
 * and priority. Unknown GUIDs are zero, unknown numbers {-1, 0xFFFFFFFF}. */
struct PRESWriterHistoryDriverSampleIdentity {
    struct MIGRtpsGuid relatedWriterGuid;
    struct REDASequenceNumber relatedSequenceNumber;
    struct MIGRtpsGuid relatedSourceGuid;
    struct MIGRtpsGuid relatedReaderGuid;
    struct MIGRtpsGuid writerGuid;
    struct REDASequenceNumber sequenceNumber;
    struct MIGRtpsGuid sourceGuid;
    int32_t priority;
};
typedef int (*PRESWriterHistoryDriverPluginCallbacks_EvaluateSampleFnc)(
    const struct PRESWriterHistoryDriverPluginCallbacks *self, const void *userData,
    const void *filterInfo, int32_t sessionId, int *pass, int *cacheable);
typedef int (*PRESWriterHistoryDriverPluginCallbacks_OnRemoveSampleFnc)(
    const struct PRESWriterHistoryDriverPluginCallbacks *self, void *driverSample,
    struct REDAWorker *worker);
typedef int (*PRESWriterHistoryDriverPluginCallbacks_OnReplaceInstanceFnc)(
    const struct PRESWriterHistoryDriverPluginCallbacks *self, const struct MIGRtpsKeyHash *keyHash,
    struct REDAWorker *worker);
typedef int (*PRESWriterHistoryDriverPluginCallbacks_OnApplicationAcknowledgementFnc)(
    const struct PRESWriterHistoryDriverPluginCallbacks *self,
    const struct MIGRtpsGuid *virtualWriterGuid, const struct REDASequenceNumber *virtualSn,
    const struct REDABuffer *sampleCookie, const char *responseData, int32_t responseDataLength,
    const struct MIGRtpsGuid *readerGuid, int32_t sessionId,
    struct PAVO_WriterHistory_Sample *sample, struct REDAWorker *worker);
typedef int (*PRESWriterHistoryDriverPluginCallbacks_GetSampleSerializedSizeFnc)(
    const struct PRESWriterHistoryDriverPluginCallbacks *self, uint32_t *size,
    const void *userData);
typedef int (*PRESWriterHistoryDriverPluginCallbacks_RetransformSerializedDataFnc)(
    const struct PRESWriterHistoryDriverPluginCallbacks *self, struct REDABuffer *data,
    const void *params);
/* virtualWriter: its GUID followed by its last virtual sequence number. */
typedef int (*PRESWriterHistoryDriverPluginCallbacks_OnEmptyVirtualWriterInfoFnc)(
    const struct PRESWriterHistoryDriverPluginCallbacks *self,
    const struct PAVO_WriterHistory_OriginalWriterInfo *virtualWriter, struct REDAWorker *worker);

/* 21 words: the driver, then 20 operations; a null operation is not
 * called. */
struct PRESWriterHistoryDriverPluginCallbacks {
    void *listenerData;
    PRESWriterHistoryDriverPluginCallbacks_NewAllocatorFnc newAllocator;
    PRESWriterHistoryDriverPluginCallbacks_DeleteAllocatorFnc deleteAllocator;
    PRESWriterHistoryDriverPluginCallbacks_GetBufferFnc getBuffer;
    PRESWriterHistoryDriverPluginCallbacks_GetBufferWithParamsFnc getBufferWithParams;
    PRESWriterHistoryDriverPluginCallbacks_ReturnBufferFnc returnBuffer;
    PRESWriterHistoryDriverPluginCallbacks_ReturnBufferWithParamsFnc returnBufferWithParams;
    PRESWriterHistoryDriverPluginCallbacks_InitializeSampleFnc initializeSample;
    PRESWriterHistoryDriverPluginCallbacks_FinalizeSampleFnc finalizeSample;
    PRESWriterHistoryDriverPluginCallbacks_InitializeInstanceFnc initializeInstance;
    PRESWriterHistoryDriverPluginCallbacks_FinalizeInstanceFnc finalizeInstance;
    PRESWriterHistoryDriverPluginCallbacks_CloseBatchFnc closeBatch;
    PRESWriterHistoryDriverPluginCallbacks_FinalizeSampleInBatchFnc finalizeSampleInBatch;
    PRESWriterHistoryDriverPluginCallbacks_EvaluateSampleFnc evaluateSample;
    PRESWriterHistoryDriverPluginCallbacks_OnRemoveSampleFnc onRemoveSample;
    PRESWriterHistoryDriverPluginCallbacks_OnReplaceInstanceFnc onReplaceInstance;
    PRESWriterHistoryDriverPluginCallbacks_OnApplicationAcknowledgementFnc
        onApplicationAcknowledgement;
    PRESWriterHistoryDriverPluginCallbacks_GetSampleSerializedSizeFnc getSampleSerializedSize;
    PRESWriterHistoryDriverPluginCallbacks_RetransformSerializedDataFnc retransformSerializedData;
    PRESWriterHistoryDriverPluginCallbacks_RetransformSerializedDataFnc
        retransformSerializedDataFromDurableWriterHistory;
    PRESWriterHistoryDriverPluginCallbacks_OnEmptyVirtualWriterInfoFnc onEmptyVirtualWriterInfo;
};

/* ---- the plugin record ---- */

struct PAVO_WriterHistory_Plugin;
typedef struct PAVO_WriterHistory_Plugin PAVO_WriterHistory_Plugin;
/* The opaque history handle of createHistory. */
typedef void *PAVO_WriterHistory_Handle;

#define PAVO_WH_SLOT(name, ...) typedef int (*PAVO_WriterHistory_##name##Fnc)(__VA_ARGS__)

PAVO_WH_SLOT(CreateHistory, PAVO_WriterHistory_Plugin *self, PAVO_WriterHistory_Handle *history,
             const struct PAVO_WriterHistory_Property *property,
             const struct PRESWriterHistoryDriverPluginCallbacks *callbacks,
             const struct MIGRtpsGuid *writerGuid, const struct MIGRtpsGuid *virtualGuid,
             const struct PAVO_WriterHistory_AttributeSeq *attributes, struct MOXClock *clock,
             struct MOXClock *timestampClock, void *reserved, struct REDAWorker *worker);
PAVO_WH_SLOT(DestroyHistory, PAVO_WriterHistory_Plugin *self, PAVO_WriterHistory_Handle history,
             struct REDAWorker *worker);
PAVO_WH_SLOT(PreDestroyHistory, PAVO_WriterHistory_Plugin *self, PAVO_WriterHistory_Handle history,
             struct REDAWorker *worker);
PAVO_WH_SLOT(AddSample, PAVO_WriterHistory_Plugin *self, int *sampleCount,
             struct PAVO_WriterHistory_Sample **samples, int32_t *sessionIds,
             struct REDASequenceNumber *firstAvailableSn,
             struct REDASequenceNumber *firstAvailableVirtualSn, PAVO_WriterHistory_Handle history,
             int kind, const struct MIGRtpsKeyHash *keyHash, const MOXNtpTime *sourceTimestamp,
             const void *userData, const struct MIGRtpsGuid *sourceGuid,
             const struct PAVO_WriterHistory_OriginalWriterInfo *originalWriterInfo,
             const struct PAVO_WriterHistory_OriginalWriterInfo *relatedWriterInfo,
             const MOXNtpTime *receptionTime, int createInstance,
             const struct PAVO_WriterHistory_TopicQueryInfo *topicQueryInfo, const void *params,
             struct REDAWorker *worker);
/* batchTime: the time of every sample when the group has no timestamps
 * (NULL: now). now NULL: the history's clock. */
PAVO_WH_SLOT(AddBatchSampleGroup, PAVO_WriterHistory_Plugin *self,
             struct PRESWriterHistoryDriverBatchSampleGroup *group,
             PAVO_WriterHistory_Handle history, const MOXNtpTime *batchTime, const MOXNtpTime *now,
             struct REDAWorker *worker);
PAVO_WH_SLOT(AddHistoricalSample, PAVO_WriterHistory_Plugin *self,
             struct PAVO_WriterHistory_Sample **sample, PAVO_WriterHistory_Handle history,
             const struct PAVO_WriterHistory_Sample *source,
             const struct PAVO_WriterHistory_TopicQueryInfo *topicQueryInfo,
             struct REDAWorker *worker);
/* now NULL: the history's clock, read when the return needs the time. */
PAVO_WH_SLOT(ReturnSampleLoan, PAVO_WriterHistory_Plugin *self, int *changed,
             PAVO_WriterHistory_Handle history, struct PAVO_WriterHistory_Sample *sample,
             const MOXNtpTime *now, struct REDAWorker *worker);
/* The session sample of sn, lent. The four numbers out (each may be NULL)
 * tell the caller what the session holds around it; for a reader that
 * acknowledged the sample already (readerGuid given) the answer is 7. */
PAVO_WH_SLOT(FindSample, PAVO_WriterHistory_Plugin *self, struct PAVO_WriterHistory_Sample **sample,
             struct REDASequenceNumber *firstAvailableSn, struct REDASequenceNumber *nextSn,
             struct REDASequenceNumber *firstAvailableVirtualSn,
             struct REDASequenceNumber *nextVirtualSn, PAVO_WriterHistory_Handle history,
             int32_t sessionId, const struct REDASequenceNumber *sn,
             const struct REDASequenceNumber *lateJoinerVirtualSn,
             const struct MIGRtpsGuid *readerGuid, const MOXNtpTime *now,
             struct REDAWorker *worker);
PAVO_WH_SLOT(GetFirstAvailableSn, PAVO_WriterHistory_Plugin *self, struct REDASequenceNumber *sn,
             struct REDASequenceNumber *virtualSn, PAVO_WriterHistory_Handle history,
             int sessionCount, const int32_t *sessionIds);
PAVO_WH_SLOT(GetLastAvailableSn, PAVO_WriterHistory_Plugin *self, struct REDASequenceNumber *sn,
             PAVO_WriterHistory_Handle history, int sessionCount, const int32_t *sessionIds);
PAVO_WH_SLOT(GetLastVirtualSnReplacingSample, PAVO_WriterHistory_Plugin *self,
             struct REDASequenceNumber *virtualSn, PAVO_WriterHistory_Handle history);
PAVO_WH_SLOT(GetFirstNonReclaimableSn, PAVO_WriterHistory_Plugin *self,
             struct REDASequenceNumber *sn, MOXNtpTime *timestamp,
             PAVO_WriterHistory_Handle history, int sessionCount, const int32_t *sessionIds);
PAVO_WH_SLOT(CheckSampleKeepDuration, PAVO_WriterHistory_Plugin *self, int *changed,
             PAVO_WriterHistory_Handle history, int32_t sessionId, const MOXNtpTime *now,
             struct REDAWorker *worker);
PAVO_WH_SLOT(ChangeFirstNonReclaimableSn, PAVO_WriterHistory_Plugin *self, int *changed,
             PAVO_WriterHistory_Handle history, int32_t sessionId,
             const struct MIGRtpsGuid *readerGuid, const struct REDASequenceNumber *sn,
             const MOXNtpTime *now, struct REDAWorker *worker);
PAVO_WH_SLOT(MakeSampleReclaimable, PAVO_WriterHistory_Plugin *self, int *changed,
             PAVO_WriterHistory_Handle history, struct PAVO_WriterHistory_Sample *sample,
             int32_t sessionId, const MOXNtpTime *now, struct REDAWorker *worker);
PAVO_WH_SLOT(GetNonReclaimableSamplesCount, PAVO_WriterHistory_Plugin *self, int32_t *counts,
             PAVO_WriterHistory_Handle history, int sessionCount, const int32_t *sessionIds);
PAVO_WH_SLOT(SetLifespan, PAVO_WriterHistory_Plugin *self, PAVO_WriterHistory_Handle history,
             const MOXNtpTime *lifespan, const MOXNtpTime *now, struct REDAWorker *worker);
PAVO_WH_SLOT(PruneExpiredSamples, PAVO_WriterHistory_Plugin *self, int *changed,
             PAVO_WriterHistory_Handle history, const MOXNtpTime *now, struct REDAWorker *worker);
PAVO_WH_SLOT(BeginCoherentChanges, PAVO_WriterHistory_Plugin *self,
             PAVO_WriterHistory_Handle history,
             const struct PAVO_WriterHistory_CoherentSetInfo *coherentSet);
PAVO_WH_SLOT(BeginSampleIteration, PAVO_WriterHistory_Plugin *self,
             PAVO_WriterHistory_Handle history, int32_t sessionId,
             const struct REDASequenceNumber *startSn);
PAVO_WH_SLOT(NextSample, PAVO_WriterHistory_Plugin *self, struct PAVO_WriterHistory_Sample **sample,
             PAVO_WriterHistory_Handle history, int32_t sessionId);
PAVO_WH_SLOT(EndSampleIteration, PAVO_WriterHistory_Plugin *self, PAVO_WriterHistory_Handle history,
             int32_t sessionId);
PAVO_WH_SLOT(RegisterInstance, PAVO_WriterHistory_Plugin *self, PAVO_WriterHistory_Handle history,
             const struct MIGRtpsKeyHash *keyHash, const void *userData,
             const MOXNtpTime *sourceTimestamp, const MOXNtpTime *receptionTime,
             struct REDAWorker *worker);
PAVO_WH_SLOT(FindInstance, PAVO_WriterHistory_Plugin *self,
             struct PAVO_WriterHistory_Instance **instance, PAVO_WriterHistory_Handle history,
             const struct MIGRtpsKeyHash *keyHash, int noLoan);
PAVO_WH_SLOT(ReturnInstanceLoan, PAVO_WriterHistory_Plugin *self, int *changed,
             PAVO_WriterHistory_Handle history, struct PAVO_WriterHistory_Instance *instance,
             struct REDAWorker *worker);
PAVO_WH_SLOT(SetDuration, PAVO_WriterHistory_Plugin *self, PAVO_WriterHistory_Handle history,
             const MOXNtpTime *duration);
PAVO_WH_SLOT(SetSampleKeepDuration, PAVO_WriterHistory_Plugin *self,
             PAVO_WriterHistory_Handle history, const MOXNtpTime *minimum,
             const MOXNtpTime *maximum);
PAVO_WH_SLOT(CheckDeadline, PAVO_WriterHistory_Plugin *self,
             struct PAVO_WriterHistory_Instance **instance, PAVO_WriterHistory_Handle history,
             const MOXNtpTime *now, struct REDAWorker *worker);
PAVO_WH_SLOT(BeginInstanceIteration, PAVO_WriterHistory_Plugin *self,
             PAVO_WriterHistory_Handle history, const void *start);
PAVO_WH_SLOT(NextInstance, PAVO_WriterHistory_Plugin *self,
             struct PAVO_WriterHistory_Instance **instance, PAVO_WriterHistory_Handle history);
PAVO_WH_SLOT(EndInstanceIteration, PAVO_WriterHistory_Plugin *self,
             PAVO_WriterHistory_Handle history);
PAVO_WH_SLOT(FlushBatch, PAVO_WriterHistory_Plugin *self, int *sampleCount,
             struct PAVO_WriterHistory_Sample **samples, int32_t *sessionIds,
             struct REDASequenceNumber *firstAvailableSn,
             struct REDASequenceNumber *firstAvailableVirtualSn, PAVO_WriterHistory_Handle history,
             int sessionCount, const int32_t *flushSessionIds, struct REDAWorker *worker);
PAVO_WH_SLOT(Initialize, PAVO_WriterHistory_Plugin *self,
             const struct PAVO_WriterHistory_AttributeSeq *attributes, struct REDAWorker *worker);
PAVO_WH_SLOT(Destroy, PAVO_WriterHistory_Plugin *self);
PAVO_WH_SLOT(GetStatistics, PAVO_WriterHistory_Plugin *self,
             struct PAVO_WriterHistory_Statistics *statistics, PAVO_WriterHistory_Handle history);
PAVO_WH_SLOT(SetStatistics, PAVO_WriterHistory_Plugin *self,
             const struct PAVO_WriterHistory_Statistics *statistics,
             PAVO_WriterHistory_Handle history);
/* Opens a batch in each listed session that has none: samples[i] is the
 * batch sample of sessionIds[i]. initializeInputs goes to the driver's
 * initializeSample, directedReaderGuid to the new session samples. */
PAVO_WH_SLOT(GetBatchInProgress, PAVO_WriterHistory_Plugin *self,
             struct PAVO_WriterHistory_Sample **samples, PAVO_WriterHistory_Handle history,
             int sessionCount, const int32_t *sessionIds, const void *initializeInputs,
             int coherentSetOpen, int coherentBatch, const struct MIGRtpsGuid *directedReaderGuid,
             const MOXNtpTime *now, struct REDAWorker *worker);
PAVO_WH_SLOT(GetLastAvailableVirtualSn, PAVO_WriterHistory_Plugin *self,
             struct REDASequenceNumber *virtualSn, PAVO_WriterHistory_Handle history,
             const struct MIGRtpsGuid *virtualGuid);
/* ackedOnlyByReaders: some readers of the sessions still acknowledge, so a
 * sample whose keep duration elapsed also waits for their acknowledgement. */
PAVO_WH_SLOT(SetSampleKeepDurationMode, PAVO_WriterHistory_Plugin *self,
             PAVO_WriterHistory_Handle history, int sessionCount, const int32_t *sessionIds,
             int ackedOnlyByReaders, int mode, struct REDAWorker *worker);
PAVO_WH_SLOT(GetSerializationBuffer, PAVO_WriterHistory_Plugin *self, struct REDABuffer *buffer,
             PAVO_WriterHistory_Handle history, int32_t size,
             const struct PAVO_WriterHistory_BufferParameters *params);
PAVO_WH_SLOT(PurgeInstance, PAVO_WriterHistory_Plugin *self, PAVO_WriterHistory_Handle history,
             const struct MIGRtpsKeyHash *keyHash, struct REDAWorker *worker);
/* ackKind 0: the reader acknowledges by protocol only. assertFlag 0 removes
 * the reader (as removeRemoteReader). */
PAVO_WH_SLOT(AssertRemoteReader, PAVO_WriterHistory_Plugin *self, int *changed,
             PAVO_WriterHistory_Handle history, const struct MIGRtpsGuid *readerGuid,
             const char *durableSubscriptionName, int ackKind, int32_t sessionId, int assertFlag,
             struct REDAWorker *worker);
PAVO_WH_SLOT(RemoveRemoteReader, PAVO_WriterHistory_Plugin *self, int *changed,
             PAVO_WriterHistory_Handle history, const struct MIGRtpsGuid *readerGuid, int ackKind,
             int32_t sessionId, struct REDAWorker *worker);
/* Every virtual writer of the message; the driver's
 * onApplicationAcknowledgement is called (with worker) for the samples of
 * sessionId it newly acknowledges. */
PAVO_WH_SLOT(AssertAppAck, PAVO_WriterHistory_Plugin *self, int *changed,
             PAVO_WriterHistory_Handle history, struct MIGRtpsAppAck *appAck,
             const struct MIGRtpsGuid *readerGuid, int32_t sessionId, struct REDAWorker *worker);
PAVO_WH_SLOT(SetDurableSubscriptions, PAVO_WriterHistory_Plugin *self, int *changed,
             PAVO_WriterHistory_Handle history,
             const struct PAVO_WriterHistory_DurableSubscriptionSeq *subscriptions,
             struct REDAWorker *worker);
/* *info refers to the history's own record (NULL when there is none), valid
 * until the subscriptions change. */
PAVO_WH_SLOT(GetDurableSubscriptionInfo, PAVO_WriterHistory_Plugin *self,
             const struct PAVO_WriterHistory_DurableSubscriptionInfo **info,
             PAVO_WriterHistory_Handle history, const char *name, struct REDAWorker *worker);
PAVO_WH_SLOT(SetDurableSubscriptionInfo, PAVO_WriterHistory_Plugin *self,
             PAVO_WriterHistory_Handle history,
             const struct PAVO_WriterHistory_DurableSubscriptionInfo *info,
             struct REDAWorker *worker);
PAVO_WH_SLOT(GetWriterInfo, PAVO_WriterHistory_Plugin *self, struct MIGRtpsWriterInfo **writerInfo,
             PAVO_WriterHistory_Handle history, int32_t sessionId);
PAVO_WH_SLOT(IsSampleAppAck, PAVO_WriterHistory_Plugin *self, int *isAppAck,
             PAVO_WriterHistory_Handle history,
             const struct PAVO_WriterHistory_OriginalWriterInfo *originalWriterInfo,
             struct REDAWorker *worker);
PAVO_WH_SLOT(GetSessionSampleCount, PAVO_WriterHistory_Plugin *self, int32_t *count,
             PAVO_WriterHistory_Handle history, int32_t sessionId);
PAVO_WH_SLOT(GetCryptoTokens, PAVO_WriterHistory_Plugin *self,
             struct PAVO_WriterHistory_CryptoTokens *tokens, PAVO_WriterHistory_Handle history);
PAVO_WH_SLOT(IsSampleWithinDurabilityWriterDepth, PAVO_WriterHistory_Plugin *self, int *within,
             const struct PAVO_WriterHistory_Sample *sample);
PAVO_WH_SLOT(RetransformInstance, PAVO_WriterHistory_Plugin *self,
             struct PAVO_WriterHistory_Instance *instance, PAVO_WriterHistory_Handle history,
             struct REDAWorker *worker);
PAVO_WH_SLOT(RetransformSample, PAVO_WriterHistory_Plugin *self,
             struct PAVO_WriterHistory_Sample *sample, PAVO_WriterHistory_Handle history,
             struct REDAWorker *worker);
PAVO_WH_SLOT(FromDurableWriterHistory, PAVO_WriterHistory_Plugin *self, void *record,
             int storedState, void *keyRevisionTokens, PAVO_WriterHistory_Handle history,
             struct REDAWorker *worker);
PAVO_WH_SLOT(StoreKeyRevisionInterceptorState, PAVO_WriterHistory_Plugin *self,
             PAVO_WriterHistory_Handle history, const void *state, struct REDAWorker *worker);
/* The instances of one session changed after requestedSn, by state: 0 with
 * the response, 2 (requestedSn above the session's highest number, or a
 * failure) or 5 (no response record left). The response borrows its key
 * hashes from the history's instances: delete it (the next slot) before the
 * history removes any more instances, that is before any further call into
 * the history. */
PAVO_WH_SLOT(CreateInstanceStateResponseSample, PAVO_WriterHistory_Plugin *self,
             PAVO_WriterHistory_Handle history,
             struct PAVO_WriterHistory_InstanceStateDataResponse **response,
             const struct REDASequenceNumber *requestedSn, int32_t sessionIndex,
             struct REDAWorker *worker);
PAVO_WH_SLOT(DeleteInstanceStateResponseSample, PAVO_WriterHistory_Plugin *self,
             PAVO_WriterHistory_Handle history,
             struct PAVO_WriterHistory_InstanceStateDataResponse *response);
PAVO_WH_SLOT(GetOriginalWriterInfoArray, PAVO_WriterHistory_Plugin *self, uint32_t *count,
             struct PAVO_WriterHistory_OriginalWriterInfo **array,
             PAVO_WriterHistory_Handle history, struct REDAWorker *worker);

#undef PAVO_WH_SLOT

/* An int class id and the 70 slots in this order; a slot a plugin does not
 * offer is NULL. Allocated zero-filled by the plugin's create function and
 * freed by its destroy slot. */
struct PAVO_WriterHistory_Plugin {
    int classId;
    PAVO_WriterHistory_CreateHistoryFnc createHistory;             /* 1 */
    PAVO_WriterHistory_DestroyHistoryFnc destroyHistory;           /* 2 */
    PAVO_WriterHistory_PreDestroyHistoryFnc preDestroyHistory;     /* 3 */
    PAVO_WriterHistory_AddSampleFnc addSample;                     /* 4 */
    PAVO_WriterHistory_AddBatchSampleGroupFnc addBatchSampleGroup; /* 5 */
    PAVO_WriterHistory_AddHistoricalSampleFnc addHistoricalSample; /* 6 */
    PAVO_WriterHistory_ReturnSampleLoanFnc returnSampleLoan;       /* 7 */
    PAVO_WriterHistory_FindSampleFnc findSample;                   /* 8 */
    PAVO_WriterHistory_GetFirstAvailableSnFnc getFirstAvailableSn; /* 9 */
    PAVO_WriterHistory_GetLastAvailableSnFnc getLastAvailableSn;   /* 10 */
    PAVO_WriterHistory_GetLastVirtualSnReplacingSampleFnc getLastVirtualSnReplacingSample;
    PAVO_WriterHistory_GetFirstNonReclaimableSnFnc getFirstNonReclaimableSn; /* 12 */
    PAVO_WriterHistory_CheckSampleKeepDurationFnc checkSampleKeepDuration;   /* 13 */
    PAVO_WriterHistory_ChangeFirstNonReclaimableSnFnc changeFirstNonReclaimableSn;
    PAVO_WriterHistory_MakeSampleReclaimableFnc makeSampleReclaimable; /* 15 */
    PAVO_WriterHistory_GetNonReclaimableSamplesCountFnc getNonReclaimableSamplesCount;
    PAVO_WriterHistory_GetNonReclaimableSamplesCountFnc getAppAckNonReclaimableSamplesCount;
    PAVO_WriterHistory_SetLifespanFnc setLifespan;                             /* 18 */
    PAVO_WriterHistory_PruneExpiredSamplesFnc pruneExpiredSamples;             /* 19 */
    PAVO_WriterHistory_BeginCoherentChangesFnc beginCoherentChanges;           /* 20 */
    PAVO_WriterHistory_BeginSampleIterationFnc beginSampleIteration;           /* 21 */
    PAVO_WriterHistory_NextSampleFnc nextSample;                               /* 22 */
    PAVO_WriterHistory_EndSampleIterationFnc endSampleIteration;               /* 23 */
    PAVO_WriterHistory_RegisterInstanceFnc registerInstance;                   /* 24 */
    PAVO_WriterHistory_FindInstanceFnc findInstance;                           /* 25 */
    PAVO_WriterHistory_ReturnInstanceLoanFnc returnInstanceLoan;               /* 26 */
    PAVO_WriterHistory_SetDurationFnc setDeadline;                             /* 27 */
    PAVO_WriterHistory_SetSampleKeepDurationFnc setSampleKeepDuration;         /* 28 */
    PAVO_WriterHistory_SetDurationFnc scaleSampleKeepDuration;                 /* 29 */
    PAVO_WriterHistory_CheckDeadlineFnc checkDeadline;                         /* 30 */
    PAVO_WriterHistory_BeginInstanceIterationFnc beginInstanceIteration;       /* 31 */
    PAVO_WriterHistory_BeginInstanceIterationFnc beginInstanceIterationBySn;   /* 32 */
    PAVO_WriterHistory_NextInstanceFnc nextInstance;                           /* 33 */
    PAVO_WriterHistory_NextInstanceFnc nextInstanceBySn;                       /* 34 */
    PAVO_WriterHistory_EndInstanceIterationFnc endInstanceIteration;           /* 35 */
    PAVO_WriterHistory_EndInstanceIterationFnc endInstanceIterationBySn;       /* 36 */
    PAVO_WriterHistory_FlushBatchFnc flushBatch;                               /* 37 */
    PAVO_WriterHistory_InitializeFnc initialize;                               /* 38 */
    PAVO_WriterHistory_DestroyFnc destroy;                                     /* 39 */
    PAVO_WriterHistory_GetStatisticsFnc getStatistics;                         /* 40 */
    PAVO_WriterHistory_SetStatisticsFnc setStatistics;                         /* 41 */
    PAVO_WriterHistory_GetBatchInProgressFnc getBatchInProgress;               /* 42 */
    PAVO_WriterHistory_GetLastAvailableSnFnc getNextSn;                        /* 43 */
    PAVO_WriterHistory_GetLastAvailableVirtualSnFnc getLastAvailableVirtualSn; /* 44 */
    PAVO_WriterHistory_SetSampleKeepDurationModeFnc setSampleKeepDurationMode; /* 45 */
    PAVO_WriterHistory_GetSerializationBufferFnc getSerializationBufferWithParams;
    PAVO_WriterHistory_GetSerializationBufferFnc returnSerializationBufferWithParams;
    PAVO_WriterHistory_PurgeInstanceFnc purgeInstance;                     /* 48 */
    PAVO_WriterHistory_AssertRemoteReaderFnc assertRemoteReader;           /* 49 */
    PAVO_WriterHistory_RemoveRemoteReaderFnc removeRemoteReader;           /* 50 */
    PAVO_WriterHistory_AssertAppAckFnc assertAppAck;                       /* 51 */
    PAVO_WriterHistory_SetDurableSubscriptionsFnc setDurableSubscriptions; /* 52 */
    PAVO_WriterHistory_GetDurableSubscriptionInfoFnc getDurableSubscriptionInfo;
    PAVO_WriterHistory_SetDurableSubscriptionInfoFnc setDurableSubscriptionInfo;
    PAVO_WriterHistory_GetWriterInfoFnc getWriterInfo;                       /* 55 */
    PAVO_WriterHistory_SetDurationFnc setAutopurgeInstanceOnUnregisterDelay; /* 56 */
    PAVO_WriterHistory_SetDurationFnc setAutopurgeInstanceOnDisposeDelay;    /* 57 */
    PAVO_WriterHistory_IsSampleAppAckFnc isSampleAppAck;                     /* 58 */
    PAVO_WriterHistory_GetSessionSampleCountFnc getSessionSampleCount;       /* 59 */
    PAVO_WriterHistory_GetCryptoTokensFnc getCryptoTokens;                   /* 60 */
    PAVO_WriterHistory_GetCryptoTokensFnc returnCryptoTokens;                /* 61 */
    PAVO_WriterHistory_IsSampleWithinDurabilityWriterDepthFnc isSampleWithinDurabilityWriterDepth;
    PAVO_WriterHistory_RetransformInstanceFnc retransformInstance; /* 63 */
    PAVO_WriterHistory_FromDurableWriterHistoryFnc retransformInstanceFromDurableWriterHistory;
    PAVO_WriterHistory_RetransformSampleFnc retransformSample; /* 65 */
    PAVO_WriterHistory_FromDurableWriterHistoryFnc retransformSampleFromDurableWriterHistory;
    PAVO_WriterHistory_StoreKeyRevisionInterceptorStateFnc storeKeyRevisionInterceptorState;
    PAVO_WriterHistory_CreateInstanceStateResponseSampleFnc createInstanceStateResponseSample;
    PAVO_WriterHistory_DeleteInstanceStateResponseSampleFnc deleteInstanceStateResponseSample;
    PAVO_WriterHistory_GetOriginalWriterInfoArrayFnc getOriginalWriterInfoArray; /* 70 */
};

#define PAVO_WRITER_HISTORY_PLUGIN_SLOT_COUNT 70

PAVO_END_C_DECLS
#endif
