/* pres/pres_writerHistoryDriver.h: the writer history driver, the front of
 * one local writer's history. The driver owns the history that a writer
 * history plugin (PAVO_WriterHistory_Plugin) keeps, builds the plugin's
 * creation property and attributes from the writer's settings, turns writes,
 * disposes, unregisters and registrations into history samples, and relays
 * acknowledgement and reclaim between the plugin and the pub/sub service.
 *
 * The driver takes no lock: every operation, every plugin call and every
 * callback and listener call runs on the calling thread under the writer's
 * exclusive area, which the caller holds. Operations that reach the plugin
 * take the calling worker last. Results are 1 for success and 0 for failure
 * unless said otherwise; a driver fail reason (PRES_WRITER_HISTORY_DRIVER_
 * FAIL_REASON_*) tells the caller why an add, a registration or a key lookup
 * failed. */
#ifndef pres_writerHistoryDriver_h
#define pres_writerHistoryDriver_h
#include "cdr/cdr_stream.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_identity.h"
#include "pres/pres_qos.h"
#include "pres/pres_sampleInfo.h"
#include "reda/reda_buffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include "writer_history/writer_history_plugin.h"
#include "writer_history/writer_history_sessionManager.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct MOXClock;
struct MIGRtpsAppAck;
struct PRESTypePlugin;
struct PRESSequenceProperty;
struct PRESParticipant;
struct COMMENDFacade;
struct MOXOsapiCompressionPlugin;
struct PRESWriterHistoryDriver;
struct MOXCdrStream;
struct MOXOsapiHash;
struct MIGGeneratorSerializedData;
struct REDASequenceNumberIntervalList;
struct PRESWriterHistoryDriverMessageOverhead;
struct COMMENDFilterStatus;
struct MIGRtpsWriterInfo;
struct REDAWeakReference;

/* ---- fail reasons ---- */

#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR 1
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_OUT_OF_RESOURCES_SAMPLES 2
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_OUT_OF_RESOURCES 3
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_OUT_OF_RESOURCES_INSTANCES 4
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_NO_INSTANCE 5
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_KEY_HASH 6
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_TIMESTAMP_ORDER 7
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_LIFESPAN_EXPIRED 8
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_FLUSH_FIRST 9
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_DOES_NOT_FIT_IN_BATCH 10
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_KEY_DESERIALIZATION 11
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_INSTANCE_NOT_FOUND 12
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_BATCH_SAMPLES_PER_INSTANCE 13
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_SEND_WINDOW_FULL 15
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ORIGINAL_WRITER_SN_ORDER 16
#define PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_PRECONDITION_NOT_MET 18

/* Session-id pseudo ids the count operations answer themselves. */
#define PRES_WRITER_HISTORY_DRIVER_SESSION_ALL -1
#define PRES_WRITER_HISTORY_DRIVER_SESSION_MAX -2
#define PRES_WRITER_HISTORY_DRIVER_SESSION_SUM -3

/* Instance handle kinds: 0 nil, 1 XCDR, 2 XCDR with MD5 key hashes, 3 XCDR2,
 * 4 XCDR2 with MD5 key hashes. */
#define PRES_INSTANCE_HANDLE_KIND_NIL 0
#define PRES_INSTANCE_HANDLE_KIND_XCDR 1
#define PRES_INSTANCE_HANDLE_KIND_XCDR_MD5 2
#define PRES_INSTANCE_HANDLE_KIND_XCDR2 3
#define PRES_INSTANCE_HANDLE_KIND_XCDR2_MD5 4

/* The writer property that holds the durable history's key material, and
 * the one that makes filters run on serialized data. */
#define PRES_WRITER_HISTORY_DRIVER_KEY_MATERIAL_KEY_PROPERTY                                       \
    "dds.data_writer.history.key_material_key"
#define PRES_WRITER_HISTORY_DRIVER_FILTER_ON_SERIALIZED_ONLY_PROPERTY                              \
    "dds.data_writer.test.filter_on_serialized_only"
/* Longest key material a durable history takes. */
#define PRES_WRITER_HISTORY_DRIVER_KEY_MATERIAL_KEY_MAX_LENGTH 2147483646

/* ---- the creation property ---- */

/* -1 means unlimited. */
struct PRESWriterHistoryDriverAllocation {
    int32_t initial;
    int32_t maximal;
    int32_t increment;
};

struct PRESWriterHistoryDriverBatchProperty {
    int32_t enable;
    int32_t threadSafeWrite;
    int32_t maxDataBytes;     /* -1: unlimited */
    int32_t maxMetaDataBytes; /* -1: unlimited */
    int32_t maxSamples;       /* -1: unlimited */
    int32_t initialBatches;
    int32_t maxBatches;
    /* finite: a sample later than the batch's timestamp by more than this
     * carries its own; infinite: the batch's timestamp stands for all */
    MOXNtpTime sourceTimestampResolution;
};

/* One writer-side filter per session. cacheable: the filter's result may be
 * kept per instance. */
struct PRESWriterHistoryDriverSessionFilter {
    void *filter;
    int32_t passAll;
    int32_t cacheable;
    int32_t evaluableWithoutData;
};

/* A content filter class's operations: nonzero when the sample passes.
 * The serialized form's stream stands after the encapsulation header. */
typedef int (*PRESWriterHistoryDriverFilterEvaluateFnc)(int32_t classWord, void *filterData,
                                                        void *compiledData, const void *sample,
                                                        const struct PRESFilterSampleInfo *info);
typedef int (*PRESWriterHistoryDriverFilterEvaluateOnSerializedFnc)(
    int32_t classWord, void *filterData, void *compiledData, struct MOXCdrStream *stream,
    const struct PRESFilterSampleInfo *info);

/* entries[i].filter is session i's compiled filter; the class and its data
 * are shared by the sessions. */
struct PRESWriterHistoryDriverSessionFilters {
    int32_t count;
    struct PRESWriterHistoryDriverSessionFilter *entries;
    int32_t classWord;
    PRESWriterHistoryDriverFilterEvaluateFnc evaluate;
    PRESWriterHistoryDriverFilterEvaluateOnSerializedFnc evaluateOnSerialized;
    int32_t canEvaluateSerialized;
    void *filterData;
};

/* A remote reader's (or a topic query's) content filter as the driver
 * applies it again on repairs and topic-query walks. */
struct PRESWriterHistoryDriverFilterPolicy {
    int32_t classWord;
    void *compiledData;
    PRESWriterHistoryDriverFilterEvaluateFnc evaluate;
    PRESWriterHistoryDriverFilterEvaluateOnSerializedFnc evaluateOnSerialized;
    void *filterData;
    int32_t canEvaluateSerialized;
    /* Nonzero: the filter reads no sample information; it is handed the
     * empty one (zero GUIDs, unknown sequence numbers, priority 0). */
    int32_t sampleInfoUnused;
    /* NULL, or the content filter class's own evaluation on serialized data
     * that evaluateOnSerialized only hands on to: a walk reading stored
     * payloads in place calls it with classWord, classObject and
     * compiledData (the stream as its sample, the information as its
     * filter information) and skips the hand-on. */
    int (*classEvaluateOnSerialized)(int32_t context, void *filterObject, void *handle,
                                     const void *sample, const void *filterInformation);
    void *classObject;
    /* NULL, or the class's query operation, which a walk reading stored
     * payloads in place with classEvaluateOnSerialized hands runs of them
     * (struct PRESContentFilterPayloadRun of pres_contentFilter.h). */
    int (*classQuery)(int32_t context, void *filterObject, void *handle, const void *query);
};

struct PRESWriterHistoryDriverTopicQuerySnapshots {
    int32_t enable;
    int32_t initial;
    int32_t maximal;
};

struct PRESWriterHistoryDriverKeyOnlyFilteredReaders {
    int32_t enable;
    struct PRESWriterHistoryDriverAllocation allocation;
};

struct PRESWriterHistoryDriverTurboModeProperty {
    int32_t enable;
    int32_t frequencyMin; /* samples per second */
    int32_t frequencyMax;
    int32_t maxDataBytes;
    int32_t samplesPerReevaluation;
};

/* What a message adds around a batch. firstOverhead 0: a message without
 * the larger header. */
struct PRESWriterHistoryDriverMessageOverhead {
    int32_t firstOverhead;
    int32_t submessageProtectionOverhead;
    int32_t messageProtectionOverhead;
    int32_t payloadProtectionOverhead;
    int32_t submessagesProtected;
    int32_t messagesProtected;
    int32_t payloadsProtected;
    /* the smallest largest message of the writer's transports; 0: unknown */
    int32_t smallestMaxMessageSize;
};

/* Filled by the creator from the writer's QoS and properties; the driver
 * keeps a deep copy. The words marked "plugin" are handed to the history
 * plugin's property field of the same name unchanged. */
struct PRESWriterHistoryDriverProperty {
    struct PRESWriterHistoryDriverAllocation sampleCount;
    int32_t maxSamplesPerInstance;
    int32_t instanceHashBuckets;
    struct PRESWriterHistoryDriverAllocation instanceCount;
    struct PRESWriterHistoryDriverAllocation blockingThreadCount;
    int32_t disposeAlsoUnregisters;
    int32_t asynchronousPublication;
    int32_t reliabilityKind; /* 1 best effort, 2 reliable */
    int32_t acknowledgmentKind;
    MOXNtpTime deadlinePeriod;
    int32_t historyKind; /* 0 keep last, 1 keep all */
    int32_t historyDepth;
    int32_t keepAcknowledgedSamples; /* plugin */
    struct PRESPersistentStorageSettings storageSettings;
    int32_t durabilityWriterDepth;
    int32_t destinationOrderKind;  /* 1 by source timestamp */
    int32_t destinationOrderScope; /* 1 one timestamp for the writer, else per instance */
    MOXNtpTime sourceTimestampTolerance;
    int32_t serviceKind;
    MOXNtpTime lifespan;
    void *serializationParameter;
    int32_t paddingNotCleared;
    int32_t cookieSize;              /* plugin */
    int32_t serializedSampleMaxSize; /* -1: ask the type plugin */
    int32_t disableInlineKeyHash;
    int32_t disableInlineKeyHashInDispose;
    int32_t disableSerializeKeyInDispose;
    int32_t autoregisterInstances;
    int32_t pluginSessionCount; /* plugin: sessionCount */
    struct PRESWriterHistoryDriverTopicQuerySnapshots topicQuerySnapshots;
    const struct PRESWriterHistoryDriverSessionFilters *sessionFilters; /* or NULL */
    int32_t cdrPoolThreshold;                                           /* -1: no limit */
    struct PRESWriterHistoryDriverBatchProperty batch;
    /* plugin: the keep-duration bounds and mode */
    MOXNtpTime minSampleKeepDuration;
    MOXNtpTime maxSampleKeepDuration;
    int32_t dynamicSampleKeepDuration;
    int32_t batchSampleSpacingDivisor; /* plugin */
    int32_t sendWindowSize;            /* -1: none */
    /* plugin: replacement, instance lists, durable subscriptions */
    int32_t replaceUnackedSamplesWhenFull;
    int32_t instanceReplacementKind;
    int32_t emptyInstanceListsEnabled;
    int32_t durableSubscriptionsEnabled;
    int32_t virtualWriterInfoListEnabled;
    struct PRESWriterHistoryDriverAllocation virtualWriterCount; /* initial, maximal */
    int32_t accessScope; /* 0 instance, 1 topic, 2 group, 3 highest offered */
    int32_t acceptOutOfOrderOriginalSn;
    /* plugin: the remote reader manager */
    int32_t appAckRemoteReaderCount;
    int32_t maxRemoteReaders;
    int32_t maxRemoteReaderFilters; /* plugin: filterStatusCapacity; -1 none */
    int32_t keepFilterStatus;
    struct PRESWriterHistoryDriverKeyOnlyFilteredReaders keyOnlyFilteredReaders;
    /* plugin */
    MOXNtpTime autopurgeUnregisteredInstanceDelay;
    MOXNtpTime autopurgeDisposedInstanceDelay;
    int32_t notifyEveryAppAck;
    int32_t appAckMovesEnabled;
    int32_t filterOnSerializedOnlyDefault;
    char *keyMaterialKey; /* a secret: never logged, wiped before it is freed */
    int32_t forceMd5KeyHash;
    int32_t historyEndianness; /* 1 or -1 little-endian; -1: the caller's order on writes */
    int32_t computeSampleSignature;
    int32_t sessionNonce;
    int32_t compressionSettings;
    int32_t compressionLevel;
    int32_t compressionThreshold;
    const struct MOXOsapiCompressionPlugin *compressionPlugin; /* or NULL */
    int32_t forceCompression;
    char *topicName;
    char *typeName;
    /* plugin */
    int32_t useSecondClock;
    int32_t instanceStateResponsesEnabled;
    struct REDASequenceNumber initialSn; /* {-1, 0xFFFFFFFF}: start at 1 */
    int32_t minTransportMessageSize;
    int32_t flags; /* bit 3: record the pad count in the encapsulation options */
    /* from "dds.data_writer.enable_turbo_mode" and the turbo_mode settings */
    struct PRESWriterHistoryDriverTurboModeProperty turboMode;
    /* the participant's directed-write serialization: 1 big-endian, 2 the
     * list's order, else by the directed reader's product version */
    int32_t directedWriteSerializationKind;
    /* message overhead of the participant's transports and protections,
     * copied by the driver at creation; NULL: the message size does not
     * bound a batch */
    const struct PRESWriterHistoryDriverMessageOverhead *messageOverhead;
};

/* The creator's defaults for the words the driver depends on. */
PAVO_EXPORT void
PRESWriterHistoryDriverProperty_initialize(struct PRESWriterHistoryDriverProperty *p);
/* Copies every word, then duplicates the three strings (a null topic or type
 * name becomes "unknown"). 1, or 0 (logged) with dst finalized. */
PAVO_EXPORT int
PRESWriterHistoryDriverProperty_copy(struct PRESWriterHistoryDriverProperty *dst,
                                     const struct PRESWriterHistoryDriverProperty *src);
/* Frees and clears the strings; the key material is wiped first. NULL is
 * ignored. */
PAVO_EXPORT void
PRESWriterHistoryDriverProperty_finalize(struct PRESWriterHistoryDriverProperty *p);

/* ---- records that cross the driver ---- */

/* The creator's record; its address is the context of every listener call. */
struct PRESWriterHistoryDriverListenerParam {
    void *words[5];
};

struct PRESWriterHistoryDriverListener;
/* Each operation gets the listener record first and the driver's copy of
 * the listener parameter as its context. A null operation is skipped. */
typedef int (*PRESWriterHistoryDriverListener_OnSampleRemovedFnc)(
    struct PRESWriterHistoryDriverListener *listener, const struct REDABuffer *cookie,
    struct PRESWriterHistoryDriverListenerParam *param);
typedef int (*PRESWriterHistoryDriverListener_OnInstanceReplacedFnc)(
    struct PRESWriterHistoryDriverListener *listener, const struct MIGRtpsKeyHash *keyHash,
    struct PRESWriterHistoryDriverListenerParam *param);
typedef int (*PRESWriterHistoryDriverListener_OnApplicationAcknowledgementFnc)(
    struct PRESWriterHistoryDriverListener *listener, const struct MIGRtpsGuid *virtualWriterGuid,
    const struct REDASequenceNumber *virtualSn, const struct REDABuffer *cookie,
    const char *responseData, int32_t responseDataLength, const struct MIGRtpsGuid *readerGuid,
    int32_t sessionId, struct PAVO_WriterHistory_Sample *sample,
    struct PRESWriterHistoryDriverListenerParam *param, struct REDAWorker *worker);
typedef void *(*PRESWriterHistoryDriverListener_OnDataRequestFnc)(
    struct PRESWriterHistoryDriverListener *listener, const struct REDABuffer *cookie,
    struct PRESWriterHistoryDriverListenerParam *param);
typedef void (*PRESWriterHistoryDriverListener_OnDataReturnFnc)(
    struct PRESWriterHistoryDriverListener *listener, void *sample, const struct REDABuffer *cookie,
    struct PRESWriterHistoryDriverListenerParam *param);
typedef void (*PRESWriterHistoryDriverListener_OnEmptyVirtualWriterFnc)(
    struct PRESWriterHistoryDriverListener *listener,
    const struct PAVO_WriterHistory_OriginalWriterInfo *virtualWriter,
    struct PRESWriterHistoryDriverListenerParam *param, struct REDAWorker *worker);

/* The service leaves the first three and the last null while the writer's
 * listener does not ask for their status. */
struct PRESWriterHistoryDriverListener {
    PRESWriterHistoryDriverListener_OnSampleRemovedFnc onSampleRemoved;
    PRESWriterHistoryDriverListener_OnInstanceReplacedFnc onInstanceReplaced;
    PRESWriterHistoryDriverListener_OnApplicationAcknowledgementFnc onApplicationAcknowledgement;
    PRESWriterHistoryDriverListener_OnDataRequestFnc onDataRequest;
    PRESWriterHistoryDriverListener_OnDataReturnFnc onDataReturn;
    PRESWriterHistoryDriverListener_OnEmptyVirtualWriterFnc onEmptyVirtualWriter;
};

/* The writer's security: payloadProtectionHandle non-null means the payload
 * is protected; securityParticipant's key-revision depth says whether keys
 * are revised; securityChannel lends the tokens samples. All zero without
 * security. */
struct PRESSecurityChannel;
struct PRESWriterHistoryDriverSecurity {
    struct PRESParticipant *securityParticipant;
    void *payloadProtectionHandle;
    struct PRESSecurityChannel *securityChannel;
    void *words[3];
};

/* Slots of the participant's security plugins table the driver calls (each
 * takes the participant first and the worker last; nonzero is success):
 * sign (signature {capacity 512 in, length out}, data {length, bytes});
 * encode serialized data (out buffer {capacity in, length out}, in buffer, 1,
 * protection handle); re-encode stored data (data, protection handle,
 * scratch buffer); re-encode durable data (data, protection handle, scratch
 * buffer, crypto tokens, key revision); encode the local interceptor state
 * (out buffer {length 0: the length needed}, crypto tokens, key {length with
 * its terminator, text}); create the local writer's crypto tokens (sample,
 * protection handle, protection handle, identity, identity). The encoded
 * size of a payload is PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE. */
#define PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_SIGN 30
#define PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_SERIALIZED_DATA 31
#define PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_REENCODE_SERIALIZED_DATA 32
#define PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_REENCODE_DURABLE_SERIALIZED_DATA 33
#define PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_LOCAL_INTERCEPTOR_STATE 34
#define PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_CREATE_LOCAL_WRITER_CRYPTO_TOKENS 35
/* decode protected serialized data (out buffer {capacity in, length out},
 * in buffer, protection handle); decode stored tokens or key-revision state
 * into a tokens sample (sample, stored buffer, key {length with its
 * terminator, text}); set a writer's crypto tokens (protection handle,
 * tokens sample). */
#define PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_DECODE_SERIALIZED_DATA 36
#define PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_DECODE_LOCAL_STATE 37
#define PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_SET_CRYPTO_TOKENS 38

/* The wake-up of a writing thread that waits for room. */
struct PRESWriterHistoryDriverUnblockListener;
typedef void (*PRESWriterHistoryDriverUnblockListener_OnUnblockFnc)(
    struct PRESWriterHistoryDriverUnblockListener *listener, const void *parameters,
    struct REDAWorker *worker);
struct PRESWriterHistoryDriverUnblockListener {
    PRESWriterHistoryDriverUnblockListener_OnUnblockFnc onUnblock;
};

#define PRES_WRITER_HISTORY_DRIVER_UNBLOCK_PARAMETERS_SIZE 32

/* A pooled node of the unblock list. */
struct PRESWriterHistoryDriverUnblockRequest {
    struct REDAInlineListNode node;
    struct PRESWriterHistoryDriverUnblockListener *listener;
    unsigned char parameters[PRES_WRITER_HISTORY_DRIVER_UNBLOCK_PARAMETERS_SIZE];
};

/* An original writer the driver has seen and the next virtual sequence
 * number it expects from it; ordered by GUID, word by word unsigned. */
struct PRESWriterHistoryDriverVirtualWriterInfo {
    struct MIGRtpsGuid guid;
    struct REDASequenceNumber nextSn;
};

PAVO_EXPORT int PRESWriterHistoryDriverVirtualWriterInfo_compareFnc(const void *left,
                                                                    const void *right);

/* The related identities of a write, copied from the caller's record; it
 * travels with the sample through the plugin. A sample is a topic-query
 * answer on behalf of another writer (proxied) when topicQueryGuid is not
 * zero. */
struct PRESWriterHistoryDriverWriteParams {
    struct MIGRtpsGuid relatedReaderGuid;
    struct MIGRtpsGuid sourceGuid;
    struct MIGRtpsGuid relatedSourceGuid;
    struct MIGRtpsGuid topicQueryGuid;
    struct REDASequenceNumber relatedEpoch;
    int32_t priority;
    int32_t topicQuerySampleCount; /* -1 until known */
    /* set by the driver for the sample's initialization */
    int32_t byteOrder; /* 1 or -1 little-endian */
    const struct REDABuffer *serializedData;
    int32_t writeFlags; /* 0x10: more samples of a topic-query snapshot follow */
    int32_t pluginWord;
    /* the directed reader's product version (major first); zero: unknown */
    unsigned char directedReaderVersion[4];
    void *payloadProtectionHandle; /* NULL: the writer's own */
    /* set by the driver for the sample's initialization */
    const void *userData;
    int32_t hasRelatedOriginalWriterInfo;
    struct PRESOriginalWriterInfo relatedOriginalWriterInfo;
    uint16_t extraStatusBits;
    struct REDASequenceNumber coherentSetSn;      /* {-1, 0xFFFFFFFF}: none */
    struct REDASequenceNumber groupCoherentSetSn; /* {-1, 0xFFFFFFFF}: none */
    /* the one reader a write, dispose or unregister is meant for, in host
     * order; all zero: every matched reader */
    struct MIGRtpsGuid directedReaderGuid;
};

/* PRESWriterHistoryDriverBatchGroupSampleInfo and
 * PRESWriterHistoryDriverBatchSampleGroup, the runs of samples handed to the
 * plugin's addBatchSampleGroup, are defined in writer_history_plugin.h,
 * below both the driver and the history. */

/* ---- creation and life cycle ---- */

/* NULL on failure (logged); nothing is left allocated. firstAvailableSn,
 * lastAvailableSn and firstUnackedSn receive one number per session. The
 * listener, its parameter and the security record are copied; the property
 * is deep-copied. attributePrefix is the name of the plugin in use: writer
 * and participant properties under it become plugin attributes. */
PAVO_EXPORT struct PRESWriterHistoryDriver *PRESWriterHistoryDriver_new(
    struct REDASequenceNumber *firstAvailableSn, struct REDASequenceNumber *lastAvailableSn,
    struct REDASequenceNumber *firstUnackedSn,
    const struct PRESWriterHistoryDriverProperty *property, const struct MIGRtpsGuid *writerGuid,
    const struct MIGRtpsGuid *virtualGuid, void *groupInfo,
    const struct PAVO_WriterHistory_DurableSubscriptionSeq *durableSubscriptions,
    const struct PRESSequenceProperty *participantProperties,
    const struct PRESSequenceProperty *writerProperties, struct PRESTypePlugin *typePlugin,
    void *typePluginEndpointData, const char *attributePrefix, PAVO_WriterHistory_Plugin *plugin,
    int32_t sessionCount, const int32_t *sessionIds, struct MOXClock *clock,
    struct MOXClock *timestampClock, int32_t encapsulationCount,
    const struct MOXEncapsulationInfo *encapsulations,
    const struct PRESWriterHistoryDriverListener *listener,
    const struct PRESWriterHistoryDriverListenerParam *listenerParam, void *createHistoryWord,
    const struct PRESWriterHistoryDriverSecurity *security, struct COMMENDFacade *facade,
    struct REDAWorker *worker);
/* Destroys the history and frees everything, also of a half-built driver.
 * NULL is ignored. */
PAVO_EXPORT void PRESWriterHistoryDriver_delete(struct PRESWriterHistoryDriver *driver,
                                                struct REDAWorker *worker);
/* Tells the plugin the history is about to go; NULL parts return 1. */
PAVO_EXPORT int PRESWriterHistoryDriver_preDelete(struct PRESWriterHistoryDriver *driver,
                                                  struct REDAWorker *worker);
/* Registers the single instance of a type without key (key hash of sixteen
 * zero bytes). */
PAVO_EXPORT int PRESWriterHistoryDriver_enable(struct PRESWriterHistoryDriver *driver,
                                               const MOXNtpTime *timestamp,
                                               struct REDAWorker *worker);
/* Replaces the six operations; the listener parameter stays. */
PAVO_EXPORT void
PRESWriterHistoryDriver_setListener(struct PRESWriterHistoryDriver *driver,
                                    const struct PRESWriterHistoryDriverListener *listener);
PAVO_EXPORT int
PRESWriterHistoryDriver_getStatistics(struct PRESWriterHistoryDriver *driver,
                                      struct PAVO_WriterHistory_Statistics *statistics);
PAVO_EXPORT int
PRESWriterHistoryDriver_setStatistics(struct PRESWriterHistoryDriver *driver,
                                      const struct PAVO_WriterHistory_Statistics *statistics);

PAVO_EXPORT int PRESWriterHistoryDriver_getKeyKind(const struct PRESWriterHistoryDriver *driver);
PAVO_EXPORT int
PRESWriterHistoryDriver_getAccessScope(const struct PRESWriterHistoryDriver *driver);
PAVO_EXPORT int
PRESWriterHistoryDriver_getServiceKind(const struct PRESWriterHistoryDriver *driver);
PAVO_EXPORT void *
PRESWriterHistoryDriver_getGroupInfo(const struct PRESWriterHistoryDriver *driver);
PAVO_EXPORT int
PRESWriterHistoryDriver_getSessionCount(const struct PRESWriterHistoryDriver *driver);
PAVO_EXPORT const int32_t *
PRESWriterHistoryDriver_getSessions(const struct PRESWriterHistoryDriver *driver);
PAVO_EXPORT int
PRESWriterHistoryDriver_getPluginClassId(const struct PRESWriterHistoryDriver *driver);
/* The key hash with the writer's handle kind. */
PAVO_EXPORT void
PRESWriterHistoryDriver_getInstanceHandle(const struct PRESWriterHistoryDriver *driver,
                                          struct PRESInstanceHandle *handle,
                                          const struct MIGRtpsKeyHash *keyHash);

/* The default buffer allocator: a pool per buffer size. getBuffer succeeds
 * with a null pointer (length unchanged) on an exhausted pool and fails only
 * for a null pool. */
PAVO_EXPORT void *PRESWriterHistoryDriverDefaultAllocator_newAllocator(void *callbacks,
                                                                       int32_t bufferSize,
                                                                       int32_t alignment,
                                                                       int32_t initialCount);
PAVO_EXPORT void PRESWriterHistoryDriverDefaultAllocator_deleteAllocator(void *pool);
PAVO_EXPORT int PRESWriterHistoryDriverDefaultAllocator_getBuffer(void *pool,
                                                                  struct REDABuffer *buffer,
                                                                  uint16_t encapsulationId);
PAVO_EXPORT void PRESWriterHistoryDriverDefaultAllocator_returnBuffer(void *pool,
                                                                      struct REDABuffer *buffer);

/* Sets the attribute name to value's signed decimal text; an attribute that
 * exists already is warned about and replaced. */
PAVO_EXPORT int PRESWriterHistoryDriver_assertIntToWriterHistoryAttributesSeq(
    struct PAVO_WriterHistory_AttributeSeq *attributes, const char *name, int32_t value,
    struct REDAWorker *worker);

/* ---- adding samples ---- */

/* Plugin result code to driver fail reason; logs the code's message. */
PAVO_EXPORT int PRESWriterHistoryDriver_getAndLogPluginFailReason(int pluginCode,
                                                                  struct REDAWorker *worker);

/* Adds a write. samples and count receive the session samples the plugin
 * made (cleared first); sessionIds one id per sample. byteOrder is used when
 * the property's historyEndianness is -1. originalWriterInfoOut (optional)
 * receives the resolved original writer and sequence number. handle: nil
 * computes the key hash from userData. pluginArgument and topicQueryInfo
 * are the two further plugin arguments: pluginArgument is not taken by the
 * in-memory history (pass NULL), topicQueryInfo goes to the plugin
 * (topic-query answers). addTime NULL: the plugin reads its clock. */
PAVO_EXPORT int PRESWriterHistoryDriver_addWrite(
    struct PRESWriterHistoryDriver *driver, int *failReason,
    struct PRESOriginalWriterInfo *originalWriterInfoOut,
    struct REDASequenceNumber *firstAvailableSn, struct REDASequenceNumber *firstAvailableVirtualSn,
    struct PAVO_WriterHistory_Sample **samples, int *count, int32_t *sessionIds, int32_t byteOrder,
    const struct REDABuffer *serializedData,
    const struct PRESOriginalWriterInfo *originalWriterInfo,
    const struct PRESOriginalWriterInfo *relatedOriginalWriterInfo, const void *userData,
    const struct PRESInstanceHandle *handle, const MOXNtpTime *sourceTimestamp,
    const MOXNtpTime *addTime, const void *pluginArgument,
    const struct PAVO_WriterHistory_TopicQueryInfo *topicQueryInfo, int skipSendWindowCheck,
    int32_t pluginWord, int32_t writeFlags,
    const struct PRESWriterHistoryDriverWriteParams *writeParams, struct REDAWorker *worker);
/* A dispose: kind dispose, or dispose and unregister with the property's
 * disposeAlsoUnregisters; always in the history's byte order. */
PAVO_EXPORT int PRESWriterHistoryDriver_addDispose(
    struct PRESWriterHistoryDriver *driver, int *failReason,
    struct PRESOriginalWriterInfo *originalWriterInfoOut,
    struct REDASequenceNumber *firstAvailableSn, struct REDASequenceNumber *firstAvailableVirtualSn,
    struct PAVO_WriterHistory_Sample **samples, int *count, int32_t *sessionIds,
    const struct REDABuffer *serializedData,
    const struct PRESOriginalWriterInfo *originalWriterInfo,
    const struct PRESOriginalWriterInfo *relatedOriginalWriterInfo, const void *userData,
    const struct PRESInstanceHandle *handle, const MOXNtpTime *sourceTimestamp,
    const MOXNtpTime *addTime, int skipSendWindowCheck, int32_t pluginWord, int32_t writeFlags,
    const struct PRESWriterHistoryDriverWriteParams *writeParams, struct REDAWorker *worker);
/* An unregister; sourceTimestamp is required. createInstance tells the
 * plugin whether it may add an unknown instance. */
PAVO_EXPORT int PRESWriterHistoryDriver_unregisterInstance(
    struct PRESWriterHistoryDriver *driver, int *failReason,
    struct PRESOriginalWriterInfo *originalWriterInfoOut,
    struct REDASequenceNumber *firstAvailableSn, struct REDASequenceNumber *firstAvailableVirtualSn,
    struct PAVO_WriterHistory_Sample **samples, int *count, int32_t *sessionIds,
    const struct REDABuffer *serializedData, const void *userData,
    const struct PRESInstanceHandle *handle,
    const struct PRESOriginalWriterInfo *originalWriterInfo,
    const struct PRESOriginalWriterInfo *relatedOriginalWriterInfo,
    const MOXNtpTime *sourceTimestamp, const MOXNtpTime *addTime, int skipSendWindowCheck,
    int32_t createInstance, int32_t pluginWord, int32_t writeFlags,
    const struct PRESWriterHistoryDriverWriteParams *writeParams, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_registerInstance(
    struct PRESWriterHistoryDriver *driver, int *failReason, struct PRESInstanceHandle *handleOut,
    const void *userData, const struct PRESInstanceHandle *handle,
    const MOXNtpTime *sourceTimestamp, const MOXNtpTime *addTime, struct REDAWorker *worker);
/* guidKey: four host-order words, written in network order as the key
 * hash; the handle has kind 1. */
PAVO_EXPORT int PRESWriterHistoryDriver_registerInstanceX(
    struct PRESWriterHistoryDriver *driver, int *failReason, struct PRESInstanceHandle *handleOut,
    const uint32_t *guidKey, const MOXNtpTime *sourceTimestamp, const MOXNtpTime *addTime,
    struct REDAWorker *worker);
/* The handle is nil when the instance is unknown or not registered. */
PAVO_EXPORT void PRESWriterHistoryDriver_lookupInstance(struct PRESWriterHistoryDriver *driver,
                                                        const void *userData,
                                                        struct PRESInstanceHandle *handle,
                                                        struct REDAWorker *worker);
PAVO_EXPORT void PRESWriterHistoryDriver_lookupInstanceX(struct PRESWriterHistoryDriver *driver,
                                                         const uint32_t *guidKey,
                                                         struct PRESInstanceHandle *handle,
                                                         struct REDAWorker *worker);
/* The plugin's instance, lent unless noLoan is set. */
PAVO_EXPORT int PRESWriterHistoryDriver_getInstance(struct PRESWriterHistoryDriver *driver,
                                                    const void *userData,
                                                    const struct PRESInstanceHandle *handle,
                                                    struct PAVO_WriterHistory_Instance **instance,
                                                    int noLoan, struct REDAWorker *worker);
PAVO_EXPORT void
PRESWriterHistoryDriver_returnInstanceLoan(struct PRESWriterHistoryDriver *driver,
                                           struct PAVO_WriterHistory_Instance *instance,
                                           struct REDAWorker *worker);
/* Deserializes the instance's stored key into keyHolder. */
PAVO_EXPORT int PRESWriterHistoryDriver_getKey(struct PRESWriterHistoryDriver *driver,
                                               int *failReason, void *keyHolder,
                                               const struct PRESInstanceHandle *handle,
                                               struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_getKeyX(struct PRESWriterHistoryDriver *driver,
                                                int *failReason, uint32_t *guidKey,
                                                const struct PRESInstanceHandle *handle,
                                                struct REDAWorker *worker);
/* Fails with fail reason 15 when a session holds sendWindowSize or more
 * samples that are not reclaimable. */
PAVO_EXPORT int PRESWriterHistoryDriver_checkSendWindow(struct PRESWriterHistoryDriver *driver,
                                                        int *failReason, struct REDAWorker *worker);
/* Stores the session's window; the writer's window is the smallest that is
 * not -1 (-1 when all are). Returns it (also through size). */
PAVO_EXPORT int32_t PRESWriterHistoryDriver_setSendWindowSize(
    struct PRESWriterHistoryDriver *driver, int32_t *size, int32_t newSize, int32_t sessionIndex);
/* Resolves the original writer (a zero or own GUID is the writer itself)
 * and, unless skipCheck, checks and completes its sequence number. NULL on
 * failure. */
PAVO_EXPORT struct PRESWriterHistoryDriverVirtualWriterInfo *
PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(struct PRESWriterHistoryDriver *driver,
                                                          int *failReason,
                                                          struct PRESOriginalWriterInfo *info,
                                                          int skipCheck, struct REDAWorker *worker);
/* 0 when the request pool is exhausted (logged). */
PAVO_EXPORT int
PRESWriterHistoryDriver_addUnblockRequest(struct PRESWriterHistoryDriver *driver,
                                          struct PRESWriterHistoryDriverUnblockListener *listener,
                                          const void *parameters);
/* Removes every request with that listener and equal parameters. */
PAVO_EXPORT void PRESWriterHistoryDriver_removeUnblockRequest(
    struct PRESWriterHistoryDriver *driver, struct PRESWriterHistoryDriverUnblockListener *listener,
    const void *parameters);
/* Wakes every waiting thread once, newest first, and empties the list. */
PAVO_EXPORT void
PRESWriterHistoryDriver_serviceUnblockRequests(struct PRESWriterHistoryDriver *driver,
                                               struct REDAWorker *worker);
/* Gives a sample loan back. */
PAVO_EXPORT void PRESWriterHistoryDriver_finish(struct PRESWriterHistoryDriver *driver,
                                                struct PAVO_WriterHistory_Sample *sample,
                                                const MOXNtpTime *now, struct REDAWorker *worker);

/* ---- acknowledgement, reclaim and keep duration ---- */

/* virtualSn (optional) receives unknown: the plugin does not report it. */
PAVO_EXPORT int PRESWriterHistoryDriver_changeFirstUnackedSn(
    struct PRESWriterHistoryDriver *driver, struct REDASequenceNumber *virtualSn,
    const struct REDASequenceNumber *sn, int32_t sessionId, const struct MIGRtpsGuid *readerGuid,
    int appAck, const MOXNtpTime *now, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_completeBeAsynchPubBySample(
    struct PRESWriterHistoryDriver *driver, struct PAVO_WriterHistory_Sample *sample,
    int32_t sessionId, const MOXNtpTime *now, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_completeBeAsynchPub(struct PRESWriterHistoryDriver *driver,
                                                            const struct REDASequenceNumber *sn,
                                                            int32_t sessionId,
                                                            const MOXNtpTime *now,
                                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(
    struct PRESWriterHistoryDriver *driver, const struct REDASequenceNumber *sn, int32_t sessionId,
    const MOXNtpTime *now, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_assertAppAck(struct PRESWriterHistoryDriver *driver,
                                                     int *failReason, struct MIGRtpsAppAck *appAck,
                                                     const struct MIGRtpsGuid *readerGuid,
                                                     int32_t sessionId, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_isSampleAppAck(struct PRESWriterHistoryDriver *driver,
                                                       int *failReason, int *acknowledged,
                                                       const struct PRESOriginalWriterInfo *info,
                                                       struct REDAWorker *worker);
PAVO_EXPORT int
PRESWriterHistoryDriver_getSessionSampleCount(struct PRESWriterHistoryDriver *driver,
                                              int *failReason, int32_t *count, int32_t sessionId,
                                              struct REDAWorker *worker);
/* One count per id; -1 the whole history (plugin), -2 the largest and -3
 * the sum over all sessions. sessionIds holds the same ids on return. 0
 * when the plugin failed (logged; the counts it gave stay). */
PAVO_EXPORT int
PRESWriterHistoryDriver_getNonReclaimableCount(struct PRESWriterHistoryDriver *driver,
                                               int32_t *counts, int entryCount, int32_t *sessionIds,
                                               struct REDAWorker *worker);
PAVO_EXPORT void PRESWriterHistoryDriver_getAppAckNonReclaimableCount(
    struct PRESWriterHistoryDriver *driver, int32_t *counts, int entryCount, int32_t *sessionIds,
    struct REDAWorker *worker);
/* Per id, the lower of the last acknowledged and the last asynchronously
 * published sequence numbers. */
PAVO_EXPORT void
PRESWriterHistoryDriver_getHighestReclaimableSn(const struct PRESWriterHistoryDriver *driver,
                                                struct REDASequenceNumber *sns, int entryCount,
                                                const int32_t *sessionIds);
PAVO_EXPORT int PRESWriterHistoryDriver_getFirstAvailableSn(struct PRESWriterHistoryDriver *driver,
                                                            struct REDASequenceNumber *sns,
                                                            struct REDASequenceNumber *virtualSns,
                                                            int entryCount,
                                                            const int32_t *sessionIds,
                                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_getFirstNonReclaimableSn(
    struct PRESWriterHistoryDriver *driver, struct REDASequenceNumber *sns, MOXNtpTime *timestamps,
    int entryCount, const int32_t *sessionIds, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_getFirstNonReclaimableTimestamp(
    const struct PRESWriterHistoryDriver *driver, MOXNtpTime *timestamp);
/* Whether samples were removed; firstAvailableSn and firstAvailableVirtualSn
 * (both or neither) receive session sessionId's first available numbers. */
PAVO_EXPORT int PRESWriterHistoryDriver_pruneExpiredEntries(
    struct PRESWriterHistoryDriver *driver, struct REDASequenceNumber *firstAvailableSn,
    struct REDASequenceNumber *firstAvailableVirtualSn, int32_t sessionId, const MOXNtpTime *now,
    int32_t flags, struct REDAWorker *worker);
/* sns: per id, the first sequence number still kept; timestamp: when the
 * first kept sample's keep duration ends. */
PAVO_EXPORT int PRESWriterHistoryDriver_checkSampleKeepDuration(
    struct PRESWriterHistoryDriver *driver, struct REDASequenceNumber *sns, MOXNtpTime *timestamp,
    const MOXNtpTime *now, int entryCount, const int32_t *sessionIds, struct REDAWorker *worker);
PAVO_EXPORT int
PRESWriterHistoryDriver_setSampleKeepDuration(struct PRESWriterHistoryDriver *driver,
                                              const MOXNtpTime *minimum, const MOXNtpTime *maximum,
                                              struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_scaleSampleKeepDuration(
    struct PRESWriterHistoryDriver *driver, const MOXNtpTime *duration, struct REDAWorker *worker);
PAVO_EXPORT int
PRESWriterHistoryDriver_setSampleKeepDurationMode(struct PRESWriterHistoryDriver *driver,
                                                  int sessionCount, const int32_t *sessionIds,
                                                  int mode, int flag, struct REDAWorker *worker);
/* count: 1 when an instance missed its deadline (handle: the last one), else
 * 0. */
PAVO_EXPORT int PRESWriterHistoryDriver_checkDeadline(struct PRESWriterHistoryDriver *driver,
                                                      int32_t *count,
                                                      struct PRESInstanceHandle *handle,
                                                      const MOXNtpTime *now,
                                                      struct REDAWorker *worker);
PAVO_EXPORT void PRESWriterHistoryDriver_setDeadlinePeriod(struct PRESWriterHistoryDriver *driver,
                                                           const MOXNtpTime *period,
                                                           struct REDAWorker *worker);
PAVO_EXPORT void PRESWriterHistoryDriver_setLifespan(struct PRESWriterHistoryDriver *driver,
                                                     const MOXNtpTime *lifespan,
                                                     const MOXNtpTime *now,
                                                     struct REDAWorker *worker);
PAVO_EXPORT void PRESWriterHistoryDriver_setAutopurgeInstanceOnUnregisterDelay(
    struct PRESWriterHistoryDriver *driver, const MOXNtpTime *delay, struct REDAWorker *worker);
PAVO_EXPORT void PRESWriterHistoryDriver_setAutopurgeInstanceOnDisposeDelay(
    struct PRESWriterHistoryDriver *driver, const MOXNtpTime *delay, struct REDAWorker *worker);

/* ---- samples and their inline QoS ---- */

/* The plugin callbacks (they take the callback record first). A sample
 * (isNew 1) gets its flags, status info, payload and inline QoS from the
 * sample's own words and from driverSample, the write parameters the driver
 * handed to the plugin's addSample (NULL: none, the history's byte order).
 * Results: 0, 2, or 1 for a kind above 6. */
PAVO_EXPORT int PRESWriterHistoryDriver_initializeSample(
    const struct PRESWriterHistoryDriverPluginCallbacks *self,
    struct PAVO_WriterHistory_Sample *sample, const void *serializationInputs, int isNew,
    int sessionCount, void *driverSample, struct REDAWorker *worker);
PAVO_EXPORT int
PRESWriterHistoryDriver_finalizeSample(const struct PRESWriterHistoryDriverPluginCallbacks *self,
                                       struct PAVO_WriterHistory_Sample *sample,
                                       struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_initializeInstance(
    const struct PRESWriterHistoryDriverPluginCallbacks *self,
    struct PAVO_WriterHistory_Instance *instance, int isNew, const void *keyData,
    struct REDAWorker *worker);
PAVO_EXPORT int
PRESWriterHistoryDriver_finalizeInstance(const struct PRESWriterHistoryDriverPluginCallbacks *self,
                                         struct PAVO_WriterHistory_Instance *instance,
                                         struct REDAWorker *worker);
/* Serializes a key sample (encapsulation header included) and pads it. */
PAVO_EXPORT int PRESWriterHistoryDriver_serializeKey(struct PRESWriterHistoryDriver *driver,
                                                     struct MOXCdrStream *stream,
                                                     const void *keyData,
                                                     int32_t encapsulationIndex,
                                                     struct REDAWorker *worker);
/* MD5 of a payload without its 4-byte header; nothing is digested for a
 * NULL buffer or one of 4 bytes or less. */
PAVO_EXPORT void PRESWriterHistoryDriver_getSampleHash(struct PRESWriterHistoryDriver *driver,
                                                       struct MOXOsapiHash *digest,
                                                       const struct REDABuffer *buffer);

/* ---- serialization, compression and protection ---- */

/* Buffer parameters are {encapsulation id, sample kind, 1 for a buffer the
 * driver uses itself} (PAVO_WriterHistory_BufferParameters). The sample's
 * user data is the one the driver is initializing the sample with (the
 * sample record has no word for it); see
 * PRESWriterHistoryDriver_setSerializationUserData. */
PAVO_EXPORT void
PRESWriterHistoryDriver_setSerializationUserData(struct PRESWriterHistoryDriver *driver,
                                                 const void *userData);
/* Writes sample's payload for one encapsulation into entry (a
 * MIGGeneratorSerializedData): header, body, padding, then compression and
 * protection unless noTransform. digest (optional) receives the MD5 of the
 * uncompressed body; protectionHandle NULL is the writer's. 1 or 0. */
PAVO_EXPORT int PRESWriterHistoryDriver_serializeSample(
    struct PRESWriterHistoryDriver *driver, struct MIGGeneratorSerializedData *entry,
    struct MOXOsapiHash *digest, struct PAVO_WriterHistory_Sample *sample, uint16_t encapsulationId,
    int noTransform, void *protectionHandle, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_isCompressionNeeded(struct PRESWriterHistoryDriver *driver,
                                                            uint32_t serializedSize,
                                                            int32_t sampleKind);
/* The 8-byte header of a compressed payload at buffer's start. */
PAVO_EXPORT int PRESWriterHistoryDriver_setCompressionHeader(
    struct PRESWriterHistoryDriver *driver, struct REDABuffer *buffer, uint16_t encapsulationId,
    uint32_t uncompressedLength, uint32_t originalPadCount, uint32_t padCount);
/* Protects input into output (whose length is its capacity on entry): 0,
 * 2 failure, 3 the output is too small. keyRevisionList (optional) gets
 * sequenceNumber with the participant's key revision. */
PAVO_EXPORT int
PRESWriterHistoryDriverSecurity_encode(const struct PRESWriterHistoryDriverSecurity *security,
                                       struct REDABuffer *output, const struct REDABuffer *input,
                                       struct REDASequenceNumberIntervalList *keyRevisionList,
                                       const struct REDASequenceNumber *sequenceNumber,
                                       void *protectionHandle, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_getSampleSerializedSize(
    const struct PRESWriterHistoryDriverPluginCallbacks *self, uint32_t *size,
    const void *userData);
/* struct PRESWriterHistoryDriverRetransformParams, the parameters of the
 * durable variant of retransformSerializedData, is in
 * writer_history/writer_history_plugin.h (a history fills it). */
PAVO_EXPORT int PRESWriterHistoryDriver_retransformSerializedDataWithParams(
    const struct PRESWriterHistoryDriverPluginCallbacks *self, struct REDABuffer *payload,
    int fromDurableHistory, uint32_t keyRevision, void *cryptoTokens, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_retransformSerializedData(
    const struct PRESWriterHistoryDriverPluginCallbacks *self, struct REDABuffer *payload,
    const void *params);
PAVO_EXPORT int PRESWriterHistoryDriver_retransformSerializedDataFromDurableWriterHistory(
    const struct PRESWriterHistoryDriverPluginCallbacks *self, struct REDABuffer *payload,
    const void *params);
/* The writer's local key-revision interceptor state, encoded with the key
 * material key into output (grown as needed; its bytes are the caller's). */
PAVO_EXPORT int PRESWriterHistoryDriver_encodeLocalTokens(struct PRESWriterHistoryDriver *driver,
                                                          struct REDABuffer *output,
                                                          void *cryptoTokens,
                                                          const char *keyMaterialKey,
                                                          struct REDAWorker *worker);
/* At creation, for a durable history that stores protected payloads: the
 * writer's tokens from the security channel (tokens) and their encoded
 * form; returnCryptoTokens wipes and frees the form and gives the tokens
 * back. */
PAVO_EXPORT int PRESWriterHistoryDriver_getCryptoTokens(struct PRESWriterHistoryDriver *driver,
                                                        void **tokens, struct REDABuffer *encoded,
                                                        const char *keyMaterialKey,
                                                        struct REDAWorker *worker);
PAVO_EXPORT void PRESWriterHistoryDriver_returnCryptoTokens(struct PRESWriterHistoryDriver *driver,
                                                            struct REDABuffer *encoded,
                                                            void *tokens,
                                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_getSerializationBufferWithParams(
    struct PRESWriterHistoryDriver *driver, struct REDABuffer *buffer, int32_t size,
    const struct PAVO_WriterHistory_BufferParameters *params, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_returnSerializationBufferWithParams(
    struct PRESWriterHistoryDriver *driver, struct REDABuffer *buffer,
    const struct PAVO_WriterHistory_BufferParameters *params, struct REDAWorker *worker);
PAVO_EXPORT int
PRESWriterHistoryDriver_getCdrSerializationBuffer(struct PRESWriterHistoryDriver *driver,
                                                  struct REDABuffer *buffer, int32_t size,
                                                  struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_returnCdrSerializationBuffer(
    struct PRESWriterHistoryDriver *driver, struct REDABuffer *buffer, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_getCompressionBatchSerializationBuffer(
    struct PRESWriterHistoryDriver *driver, struct REDABuffer *buffer, int32_t size,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_returnCompressionBatchSerializationBuffer(
    struct PRESWriterHistoryDriver *driver, struct REDABuffer *buffer);
/* A batch key buffer: the word before it tells a heap block (0) from a
 * buffer of the encapsulation's key pool. */
PAVO_EXPORT void PRESWriterHistoryDriver_returnKeyBuffer(struct PRESWriterHistoryDriver *driver,
                                                         struct REDABuffer *keyBuffer,
                                                         int32_t encapsulationIndex);
/* Puts buffer into entry (the entry's old buffer comes back in buffer) and
 * points the stream at it, positioned at the entry's length. */
PAVO_EXPORT int PRESWriterHistoryDriver_swapSerializedBufferAndSetSerializationStream(
    struct PRESWriterHistoryDriver *driver, struct MIGGeneratorSerializedData *entry,
    struct REDABuffer *buffer, int32_t capacity);

/* ---- batching, flush and turbo mode ---- */

/* The plugin's batch callbacks: closeBatch writes the sample-info length
 * and the last-sample offset (0, or 2 for an offset beyond 32 bits);
 * finalizeSampleInBatch marks count + first entries from the cursor as
 * removed (0, or 1 for a malformed entry). */
PAVO_EXPORT int
PRESWriterHistoryDriver_closeBatch(const struct PRESWriterHistoryDriverPluginCallbacks *self,
                                   struct PAVO_WriterHistory_Sample *batchSample);
PAVO_EXPORT int PRESWriterHistoryDriver_finalizeSampleInBatch(
    const struct PRESWriterHistoryDriverPluginCallbacks *self,
    struct PAVO_WriterHistory_Sample *batchSample, struct REDABuffer *cursor, int32_t count,
    int32_t first);
/* Appends one sample (kinds 0 to 3, or 4 for the end of a coherent set)
 * to the open batch, opening one when none is: 1 when it was appended or
 * dropped without error, else 0. flushNeeded (optional) is set when the
 * batch must be flushed: before this sample is tried again (result 0) or
 * because the batch is full (result 1). originalWriterInfoOut receives the
 * writer and number recorded for the sample. */
PAVO_EXPORT int PRESWriterHistoryDriver_serializeSampleInBatch(
    struct PRESWriterHistoryDriver *driver, int *failReason,
    struct PRESOriginalWriterInfo *originalWriterInfoOut, int *flushNeeded, int32_t kind,
    int32_t byteOrder, const struct MIGRtpsGuid *directedReaderGuid,
    const struct PRESOriginalWriterInfo *originalWriterInfo,
    const struct PRESOriginalWriterInfo *relatedOriginalWriterInfo, const void *userData,
    const struct PRESInstanceHandle *handle, const MOXNtpTime *sourceTimestamp, int32_t priority,
    uint16_t extraStatusBits, const struct PRESWriterHistoryDriverWriteParams *writeParams,
    struct REDAWorker *worker);
/* Closes, compresses, protects and hands over the open batch, one per
 * session: 1 (also without one), or 0. A flush repeated after a failure
 * does not transform the batch twice. The outputs are the plugin's
 * flushBatch ones, one entry per session (samples and sessionIds required,
 * the two sequence-number arrays optional); flushed (optional) receives the
 * number of samples the batch took, each counted once. */
PAVO_EXPORT int PRESWriterHistoryDriver_flush(
    struct PRESWriterHistoryDriver *driver, int *failReason, int *sampleCount,
    struct PAVO_WriterHistory_Sample **samples, int32_t *sessionIds,
    struct REDASequenceNumber *firstAvailableSn, struct REDASequenceNumber *firstAvailableVirtualSn,
    int *flushed, const MOXNtpTime *addTime, int skipSendWindowCheck, struct REDAWorker *worker);
/* The first session's open batch sample (NULL when none) and the
 * flush-requested flag. */
PAVO_EXPORT struct PAVO_WriterHistory_Sample *
PRESWriterHistoryDriver_getBatchInProgress(struct PRESWriterHistoryDriver *driver,
                                           int *flushRequested);
PAVO_EXPORT int PRESWriterHistoryDriver_getFlushBatch(const struct PRESWriterHistoryDriver *driver);
/* A group for the samples that follow, with its key buffers serialized
 * from keyData (a type whose key goes apart from its hash); NULL on
 * failure, with nothing kept. */
PAVO_EXPORT struct PRESWriterHistoryDriverBatchSampleGroup *
PRESWriterHistoryDriver_getBatchSampleGroup(struct PRESWriterHistoryDriver *driver,
                                            const struct MIGRtpsKeyHash *keyHash,
                                            const void *keyData, int hasOriginalWriterInfo,
                                            int hasRelatedOriginalWriterInfo, int hasSourceGuid,
                                            int hasRelatedSourceGuid, int hasRelatedReaderGuid,
                                            int hasRelatedEpoch, int32_t kind,
                                            uint16_t extraStatusBits, struct REDAWorker *worker);
/* Coherent changes of batching and non-batching writers: 1 or 0. */
PAVO_EXPORT int PRESWriterHistoryDriver_beginCoherentChanges(
    struct PRESWriterHistoryDriver *driver,
    const struct PAVO_WriterHistory_CoherentSetInfo *coherentSetInfo, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_endCoherentChanges(
    struct PRESWriterHistoryDriver *driver, int *failReason,
    struct PAVO_WriterHistory_Sample **samples, int *count, int32_t *sessionIds,
    struct REDASequenceNumber *firstAvailableSn, struct REDASequenceNumber *firstAvailableVirtualSn,
    const struct PRESOriginalWriterInfo *originalWriterInfo, struct REDAWorker *worker);
PAVO_EXPORT void PRESWriterHistoryDriver_returnBatchSampleGroup(
    struct PRESWriterHistoryDriver *driver, struct PRESWriterHistoryDriverBatchSampleGroup *group);
PAVO_EXPORT int
PRESWriterHistoryDriver_isTurboModeEnabled(const struct PRESWriterHistoryDriver *driver);
PAVO_EXPORT void PRESWriterHistoryDriver_setTurboModeProperties(
    struct PRESWriterHistoryDriver *driver,
    const struct PRESWriterHistoryDriverTurboModeProperty *property);
PAVO_EXPORT void PRESWriterHistoryDriver_reevaluateTurboMode(struct PRESWriterHistoryDriver *driver,
                                                             const MOXNtpTime *now);
PAVO_EXPORT int
PRESWriterHistoryDriver_updateTurboModeCurrentBlockingTime(struct PRESWriterHistoryDriver *driver,
                                                           const MOXNtpTime *duration);

/* ---- writer-side filtering ---- */

/* A stream over a stored sample's serialized form for a filter. ownership:
 * 0 the buffer is the sample's, 1 the driver lent it for the evaluation. */
struct PRESWriterHistoryDriverFilterStream {
    struct MOXCdrStream stream;
    int32_t ownership;
};

/* 1 when filters run on the serialized form (the type plugin's magic word
 * or "dds.data_writer.test.filter_on_serialized_only"). */
PAVO_EXPORT int
PRESWriterHistoryDriver_filterOnSerializeData(const struct PRESWriterHistoryDriver *driver);
/* The plugin's evaluateSample callback: 0 evaluated (pass and cacheable
 * set), 1 nothing to evaluate for the session, 2 error. filterInfo is the
 * plugin's identity record (PRESWriterHistoryDriverSampleIdentity, in
 * writer_history_plugin.h) or NULL; during an add the driver completes the
 * fields the plugin cannot know (priority, related source and reader). */
PAVO_EXPORT int
PRESWriterHistoryDriver_evaluateSample(const struct PRESWriterHistoryDriverPluginCallbacks *self,
                                       const void *userData, const void *filterInfo,
                                       int32_t sessionIndex, int *pass, int *cacheable);
/* A remote reader's filter on a stored sample: 1 with passes set (a sample
 * without data passes), 0 on failure. */
PAVO_EXPORT int PRESWriterHistoryDriver_evaluateFilter(
    struct PRESWriterHistoryDriver *driver, int *passes, struct PAVO_WriterHistory_Sample *sample,
    const struct PRESWriterHistoryDriverFilterPolicy *policy, struct REDAWorker *worker);
/* Every successful get is followed by one return. */
PAVO_EXPORT int PRESWriterHistoryDriver_getSerializedSampleStreamForFilter(
    struct PRESWriterHistoryDriver *driver, struct PRESWriterHistoryDriverFilterStream *stream,
    struct PAVO_WriterHistory_Sample *sample, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_returnSerializedSampleStreamForFilter(
    struct PRESWriterHistoryDriver *driver, struct PRESWriterHistoryDriverFilterStream *stream,
    struct PAVO_WriterHistory_Sample *sample, struct REDAWorker *worker);
/* The identities a filter sees, read from the sample's inline QoS. */
PAVO_EXPORT void PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample(
    struct PRESWriterHistoryDriver *driver, const struct PAVO_WriterHistory_Sample *sample,
    struct PRESFilterSampleInfo *info);
PAVO_EXPORT void
PRESWriterHistoryDriver_updateFilterStatus(struct PRESWriterHistoryDriver *driver,
                                           struct PAVO_WriterHistory_Sample *sample,
                                           const struct COMMENDFilterStatus *status);
/* Marks filterIndex invalid in every write sample of the sessions. */
PAVO_EXPORT void PRESWriterHistoryDriver_invalidateIndex(struct PRESWriterHistoryDriver *driver,
                                                         int32_t filterIndex, int sessionCount,
                                                         const int32_t *sessionIds,
                                                         struct REDAWorker *worker);
/* Lists of remote readers (REDAInlineListWRNode records from the driver's
 * key-only filtered reader pool): 1, or 0 when the pool is empty or
 * missing. */
PAVO_EXPORT int PRESWriterHistoryDriver_addReaderToInstanceList(
    struct PRESWriterHistoryDriver *driver, struct REDAInlineList *list,
    const struct REDAWeakReference *reader, struct REDAWorker *worker);
PAVO_EXPORT void
PRESWriterHistoryDriver_removeReaderFromInstanceList(struct PRESWriterHistoryDriver *driver,
                                                     struct REDAInlineList *list,
                                                     struct REDAInlineListWRNode *node);
PAVO_EXPORT void
PRESWriterHistoryDriver_resetFilteredReaderList(struct PRESWriterHistoryDriver *driver,
                                                struct REDAInlineList *list);
/* The same on the two lists of an instance: its filtered readers and its
 * filtered-out readers that acknowledge by application. Resetting empties
 * the filtered-out list first. */
PAVO_EXPORT int PRESWriterHistoryDriver_addFilteredReaderToInstance(
    struct PRESWriterHistoryDriver *driver, struct PAVO_WriterHistory_Instance *instance,
    const struct REDAWeakReference *reader, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_addFilteredOutAppAckReaderToInstance(
    struct PRESWriterHistoryDriver *driver, struct PAVO_WriterHistory_Instance *instance,
    const struct REDAWeakReference *reader, struct REDAWorker *worker);
PAVO_EXPORT void PRESWriterHistoryDriver_removeFilteredReaderFromInstance(
    struct PRESWriterHistoryDriver *driver, struct PAVO_WriterHistory_Instance *instance,
    struct REDAInlineListWRNode *node);
PAVO_EXPORT void PRESWriterHistoryDriver_removeFilteredOutAppAckReaderFromInstance(
    struct PRESWriterHistoryDriver *driver, struct PAVO_WriterHistory_Instance *instance,
    struct REDAInlineListWRNode *node);
PAVO_EXPORT void
PRESWriterHistoryDriver_resetFilteredReaderLists(struct PRESWriterHistoryDriver *driver,
                                                 struct PAVO_WriterHistory_Instance *instance);

/* ---- repairs, historical samples and topic queries ---- */

/* One per (source, topic query) while a snapshot is being sent. */
struct PRESWriterHistoryDriverSnapshotTopicQueryInfo {
    uint32_t sourceGuid[4];
    uint32_t topicQueryGuid[4];
    int32_t sampleCount;
};
PAVO_EXPORT int PRESWriterHistoryDriverSnapshotTopicQueryInfo_compare(const void *left,
                                                                      const void *right);

/* A stored sample for a repair or a resend: found 0 (result 1) when the
 * history has no such sample for that reader. The history fills the four
 * numbers out (each may be NULL), the session's first and next available
 * sequence numbers and virtual sequence numbers, also when it has no such
 * sample, so that the caller can tell what is missing. With a filter index
 * other than 0x7fffffff the reader's filter runs again (or its stored
 * result is reused) and the result goes into filterStatus. A sample whose
 * key revision fell out of the participant's history is protected again
 * first. The sample is lent: PRESWriterHistoryDriver_finish returns it. */
PAVO_EXPORT int PRESWriterHistoryDriver_requestData(
    struct PRESWriterHistoryDriver *driver, struct PAVO_WriterHistory_Sample **sample, int *found,
    struct REDASequenceNumber *firstAvailableSn, struct REDASequenceNumber *nextAvailableSn,
    struct REDASequenceNumber *firstAvailableVirtualSn,
    struct REDASequenceNumber *nextAvailableVirtualSn, const struct REDASequenceNumber *sn,
    const struct REDASequenceNumber *lateJoinerVirtualSn, const MOXNtpTime *now,
    int32_t filterIndex, struct COMMENDFilterStatus *filterStatus,
    const struct PRESWriterHistoryDriverFilterPolicy *policy, int32_t sessionId,
    const struct MIGRtpsGuid *readerGuid, struct REDAWorker *worker);
/* Adds existing to the topic-query session; the last sample of a snapshot
 * carries the snapshot's count. directedReaderGuid, the querying reader,
 * has each word in network order. 1 also when no session takes it (sample
 * NULL). */
PAVO_EXPORT int PRESWriterHistoryDriver_addHistorical(
    struct PRESWriterHistoryDriver *driver, int *failReason,
    struct PAVO_WriterHistory_Sample **sample, const struct PAVO_WriterHistory_Sample *existing,
    int32_t byteOrder, const struct MIGRtpsGuid *topicQueryGuid,
    const struct MIGRtpsGuid *directedReaderGuid, int lastSample, int skipSendWindowCheck,
    struct PRESParticipant *participant, struct REDAWorker *worker);
/* sourceGuid NULL: the writer's own samples. */
PAVO_EXPORT struct PRESWriterHistoryDriverSnapshotTopicQueryInfo *
PRESWriterHistoryDriver_assertSnapshotTopicQueryInfo(struct PRESWriterHistoryDriver *driver,
                                                     const struct MIGRtpsGuid *topicQueryGuid,
                                                     const struct MIGRtpsGuid *sourceGuid,
                                                     struct REDAWorker *worker);
/* Counts a proxied sample; writeFlags 0x10: more samples follow. Fail
 * reason 18 for a zero source GUID. */
PAVO_EXPORT int PRESWriterHistoryDriver_updateSnapshotTopicQueryInfo(
    struct PRESWriterHistoryDriver *driver, int *failReason,
    struct PRESWriterHistoryDriverWriteParams *params, const struct MIGRtpsGuid *topicQueryGuid,
    const struct MIGRtpsGuid *sourceGuid, int32_t writeFlags, struct REDAWorker *worker);
PAVO_EXPORT void PRESWriterHistoryDriver_removeSnapshotTopicQueryInfo(
    struct PRESWriterHistoryDriver *driver,
    struct PRESWriterHistoryDriverSnapshotTopicQueryInfo *info);
PAVO_EXPORT void
PRESWriterHistoryDriver_removeSnapshotTopicQueryInfoByGuid(struct PRESWriterHistoryDriver *driver,
                                                           const struct MIGRtpsGuid *topicQueryGuid,
                                                           const struct MIGRtpsGuid *sourceGuid);

/* A topic query's walk over one session (the caller's record). */
struct PRESWriterHistoryQueryIterator {
    struct PRESWriterHistoryDriver *driver;
    struct PRESWriterHistoryDriverFilterPolicy filter;
    int32_t aliveOnly;
    struct REDASequenceNumber position; /* the last sample handed out */
    struct REDASequenceNumber upperBound;
    int32_t bounded;
    struct PAVO_WriterHistory_Sample *peekedSample;
    int32_t sessionId;
    int32_t upperBoundSnMovable;
    int32_t walksInOneCall; /* the history hands out the next passing sample in one call */
    /* What the walk asks of every sample, looked up by begin. */
    int32_t walkInPlace;      /* the filter may read stored payloads in place */
    int32_t walkDepthLimited; /* the history keeps a durability depth to ask about */
    int32_t walkCdrIndex;     /* the stored payload's entry of the CDR encapsulation */
    const struct PRESFilterSampleInfo *walkFixedInfo; /* when the expression reads none */
    /* The class's query operation when it is handed runs of payloads read
     * in place (NULL once it declines one). */
    int (*walkRunQuery)(int32_t, void *, void *, const void *);
    /* Payloads the class evaluated for each of the last two samples it
     * passed in runs, and the first run's length they suggest when the two
     * agree (0: none). */
    int32_t walkLastDistance;
    int32_t walkRunGuess;
};
PAVO_EXPORT int PRESWriterHistoryDriver_createQueryIterator(
    struct PRESWriterHistoryDriver *driver, struct PRESWriterHistoryQueryIterator *iterator,
    const struct PRESWriterHistoryDriverFilterPolicy *filter, int aliveOnly, int bounded,
    int32_t sessionId, struct REDAWorker *worker);
/* Starts after position; 0 also when there is nothing to walk. */
PAVO_EXPORT int PRESWriterHistoryQueryIterator_begin(struct PRESWriterHistoryQueryIterator *it,
                                                     struct REDAWorker *worker);
/* sample NULL (result 1) at the end. */
PAVO_EXPORT int PRESWriterHistoryQueryIterator_next(struct PRESWriterHistoryQueryIterator *it,
                                                    struct PAVO_WriterHistory_Sample **sample,
                                                    struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryQueryIterator_hasNext(struct PRESWriterHistoryQueryIterator *it,
                                                       int *hasNext, struct REDAWorker *worker);
/* next and hasNext in one call: the next sample (NULL at the end) and
 * whether another follows it. 0 with sample NULL when the next sample could
 * not be had; 0 with sample set when the look beyond it failed (logged),
 * the iterator then standing on sample. */
PAVO_EXPORT int
PRESWriterHistoryQueryIterator_nextAndHasNext(struct PRESWriterHistoryQueryIterator *it,
                                              struct PAVO_WriterHistory_Sample **sample,
                                              int *hasNext, struct REDAWorker *worker);
PAVO_EXPORT void PRESWriterHistoryQueryIterator_previous(struct PRESWriterHistoryQueryIterator *it);
PAVO_EXPORT int PRESWriterHistoryQueryIterator_finish(struct PRESWriterHistoryQueryIterator *it,
                                                      struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryQueryIterator_isUpperBoundSnMovable(
    const struct PRESWriterHistoryQueryIterator *it);
PAVO_EXPORT int PRESWriterHistoryDriver_isSampleWithinDurabilityWriterDepth(
    struct PRESWriterHistoryDriver *driver, const struct PAVO_WriterHistory_Sample *sample);
/* Whether a reader of the small edition with this product version (major
 * first) reads the writer's padding bits: 1, or 0 (logged). */
PAVO_EXPORT int
PRESWriterHistoryDriver_checkLumoVersionCompatibility(struct PRESWriterHistoryDriver *driver,
                                                      const unsigned char *version,
                                                      struct REDAWorker *worker);

/* ---- key-revision tokens and retransformation ---- */

/* struct PAVO_WriterHistory_CryptoTokens (what a durable history stores
 * with protected data) is in writer_history/writer_history_plugin.h. */

/* Protects again every instance key and sample of revision dropped, with
 * the participant's active revision. 1 also without payload protection. */
PAVO_EXPORT int
PRESWriterHistoryDriver_retransformInstancesAndSamples(struct PRESWriterHistoryDriver *driver,
                                                       uint32_t dropped, struct REDAWorker *worker);
/* Hands the participant's key-revision tokens, encoded, to a history that
 * stores them; 1 when the history does not. */
PAVO_EXPORT int
PRESWriterHistoryDriver_storeKeyRevisionCryptoTokens(struct PRESWriterHistoryDriver *driver,
                                                     struct REDAWorker *worker);
/* Installs crypto tokens restored from a durable history. */
PAVO_EXPORT int PRESWriterHistoryDriver_setCryptoTokens(struct PRESWriterHistoryDriver *driver,
                                                        const struct REDABuffer *stored,
                                                        const char *keyMaterialKey,
                                                        struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_requireOriginalWriterInterceptorHandleForEncoding(
    const struct PRESWriterHistoryDriver *driver);

/* ---- remote readers, durable subscriptions, writer info, instances ---- */

PAVO_EXPORT int
PRESWriterHistoryDriver_assertRemoteReader(struct PRESWriterHistoryDriver *driver, int32_t ignored,
                                           const struct MIGRtpsGuid *readerGuid,
                                           const char *durableSubscriptionName, int32_t sessionId,
                                           int appAck, int newReader, struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_removeRemoteReader(struct PRESWriterHistoryDriver *driver,
                                                           int32_t ignored,
                                                           const struct MIGRtpsGuid *readerGuid,
                                                           int value, int serviceUnblock,
                                                           struct REDAWorker *worker);
/* From then on every reclaim services the waiting writers; worker NULL:
 * none is serviced now. */
PAVO_EXPORT int PRESWriterHistoryDriver_setDurableSubscriptions(
    struct PRESWriterHistoryDriver *driver,
    const struct PAVO_WriterHistory_DurableSubscriptionSeq *subscriptions,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_getDurableSubscriptionInfo(
    struct PRESWriterHistoryDriver *driver, struct PAVO_WriterHistory_DurableSubscriptionInfo *info,
    const char *subscription);
PAVO_EXPORT int PRESWriterHistoryDriver_setDurableSubscriptionInfo(
    struct PRESWriterHistoryDriver *driver,
    const struct PAVO_WriterHistory_DurableSubscriptionInfo *info);
/* A group-scope writer with a batch open gets its batch's record. */
PAVO_EXPORT int PRESWriterHistoryDriver_getWriterInfo(struct PRESWriterHistoryDriver *driver,
                                                      struct MIGRtpsWriterInfo **info,
                                                      int32_t sessionId);
PAVO_EXPORT int PRESWriterHistoryDriver_getOriginalWriterInfoArray(
    struct PRESWriterHistoryDriver *driver, uint32_t *count,
    struct PAVO_WriterHistory_OriginalWriterInfo **array, struct REDAWorker *worker);
/* The history's answer to a reader's instance-state request: the instances
 * of the session that changed after requestedSn, with the reader's and the
 * writer's GUIDs and the reader's group object id. failReason is
 * PRES_RETURN_OK on success, else PRES_RETURN_PRECONDITION_NOT_MET, or the
 * driver's fail reason for the plugin's code when the plugin failed (no
 * response then). The response borrows from the history: delete it before
 * any further call into the driver. */
PAVO_EXPORT int PRESWriterHistoryDriver_createInstanceStateResponseSample(
    struct PRESWriterHistoryDriver *driver, int *failReason,
    struct PAVO_WriterHistory_InstanceStateDataResponse **response,
    const struct REDASequenceNumber *requestedSn, const struct PRESOctetGuid *readerGuid,
    uint32_t readerGroupOid, const struct MIGRtpsGuid *writerGuid, int32_t sessionId,
    struct REDAWorker *worker);
/* NULL is ignored. 1, or 0 when the plugin fails (logged). */
PAVO_EXPORT int PRESWriterHistoryDriver_deleteInstanceStateResponseSample(
    struct PRESWriterHistoryDriver *driver,
    struct PAVO_WriterHistory_InstanceStateDataResponse *response, struct REDAWorker *worker);
/* The registered instances of the history, one after the other. */
PAVO_EXPORT int
PRESWriterHistoryDriver_beginInstanceIteration(struct PRESWriterHistoryDriver *driver,
                                               struct REDAWorker *worker);
PAVO_EXPORT struct PAVO_WriterHistory_Instance *
PRESWriterHistoryDriver_getInstanceIteration(struct PRESWriterHistoryDriver *driver,
                                             struct REDAWorker *worker);
PAVO_EXPORT int PRESWriterHistoryDriver_endInstanceIteration(struct PRESWriterHistoryDriver *driver,
                                                             struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
