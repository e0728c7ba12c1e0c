/* pres/pres_cstReaderCollator.h: the keyed reader queue (collator), the
 * receive-side history of one keyed reader or of one topic query it serves.
 * It keeps one queue per matched remote writer, one keyed entry per instance
 * and the application-visible queue. The collator takes no lock: the caller
 * holds the reader's exclusive area around every call, and every pool is
 * created without a mutex. Results are 1 for success and 0 for failure. */
#ifndef pres_cstReaderCollator_h
#define pres_cstReaderCollator_h
#include "mig/mig_receivedSample.h"
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsAppAck.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_participant.h"
#include "pres/pres_psReaderLocalData.h"
#include "pres/pres_qos.h"
#include "pres/pres_readerQueue.h"
#include "pres/pres_readerQueueIndex.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "pres/pres_sampleInfo.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_skiplist.h"
#include "reda/reda_thresholdBuffer.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXCdrStream;
struct MOXClock;
struct REDADatabase;
struct REDAFastBufferPool;
struct REDAWorker;
struct PRESTypePlugin;
struct PRESSampleSignature;
struct PRESCoherentSetInfo;
struct PRESSequenceProperty;
struct PAVO_WriterHistory_InstanceStateDataResponse;
struct PAVO_WriterHistory_InstanceUpdateDataSeq;
struct PRESReaderQueueVirtualWriterList;
struct PRESReaderQueueVirtualReader;
struct PRESReaderQueueVirtualWriter;
struct PRESCstReaderCollator;
struct PRESCstReaderCollatorEntry;
struct PRESCstReaderCollatorKeyedEntry;
struct PRESCstReaderCollatorRegisteredKeyedEntry;
struct PRESCstReaderCollatorRemoteWriterQueue;
struct PRESCstReaderCollatorRemoteWriterInstance;
struct PRESCstReaderCollatorInstanceVirtualWriterEntry;
struct PRESCstReaderCollatorFilteredSampleCountersPerInstance;

/* Reader-side states. */
#define PRES_SAMPLE_STATE_READ 1
#define PRES_SAMPLE_STATE_NOT_READ 2
#define PRES_VIEW_STATE_NEW 1
#define PRES_VIEW_STATE_NOT_NEW 2
#define PRES_INSTANCE_STATE_ALIVE 1
#define PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED 2
#define PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS 4

/* The smallest strength: no owner, or a writer whose strength is not known. */
#define PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH ((int32_t)0x80000000)

/* ---- records shared with the unkeyed queue ---- */

/* The words a queue writes through its query-condition state pointer: the
 * changed slots, then one state per slot (word 1 + i for slot i). */
#define PRES_READER_QUEUE_QUERY_CONDITION_STATE_WORDS 33

/* What the last receive or commit call produced; the service reads it after
 * each call. kind is 1 for a keyed queue, 0 for an unkeyed one; ownerReader
 * is the reader record's read-write area (PRESPsServiceReaderRW) the queue
 * was created for. wakeupNode links the record into the service's list of
 * records whose conditions wait for their wake-up. */
struct PRESReaderQueueComittalInfo {
    struct REDAInlineListNode node;
    int32_t kind;
    void *queue;
    int32_t dataAvailable;
    int32_t lostSampleCount;
    int32_t lastLostReason;
    int32_t rejectedSampleCount;
    int32_t lastRejectedReason;
    struct MIGRtpsKeyHash rejectedInstanceKeyHash;
    uint32_t readConditionStates;
    uint32_t queryConditionStates[PRES_READER_QUEUE_QUERY_CONDITION_STATE_WORDS];
    void *ownerReader;
    struct REDAInlineListNode wakeupNode;
};

PAVO_EXPORT void PRESReaderQueueComittalInfo_initialize(struct PRESReaderQueueComittalInfo *info,
                                                        int32_t kind, void *queue,
                                                        void *ownerReader);

/* Hooks of the outer library over the area after each lent sample info. */
typedef int (*PRESSampleInfoHookInitializeFnc)(void *extension, void *param);
typedef void (*PRESSampleInfoHookFinalizeFnc)(void *extension, void *param);
struct PRESSampleInfoHooks {
    PRESSampleInfoHookInitializeFnc initialize;
    void *initializeParam;
    PRESSampleInfoHookFinalizeFnc finalize;
    void *finalizeParam;
};

/* The content filter of a reader: its signatures, its compile hook and the
 * filter class's operations (see the query-condition filters below). A
 * sample is evaluated only while enabled is set; serializedCapable says
 * that the class can evaluate the serialized form. */
typedef int (*PRESContentFilterCompileFnc)(void *filterData);
struct PRESFilterSampleInfo;
typedef int (*PRESContentFilterEvaluateFnc)(int32_t classWord, void *filterData, void *compiledData,
                                            const void *sample,
                                            const struct PRESFilterSampleInfo *info);
typedef int (*PRESContentFilterEvaluateOnSerializedFnc)(int32_t classWord, void *filterData,
                                                        void *compiledData,
                                                        struct MOXCdrStream *stream,
                                                        const struct PRESFilterSampleInfo *info);
struct PRESReaderContentFilterPolicy {
    struct PRESReaderQueueContentFilterSignature signature;
    PRESContentFilterCompileFnc compile;
    void *filterData;
    int32_t classWord;
    void *compiledData;
    int32_t enabled;
    int32_t serializedCapable;
    PRESContentFilterEvaluateFnc evaluate;
    PRESContentFilterEvaluateOnSerializedFnc evaluateOnSerialized;
};

/* ---- the property ---- */

struct PRESCstReaderCollatorPresentation {
    int32_t accessScope; /* 0 instance, 1 topic, 2 group, 3 highest offered */
    int32_t coherentAccess;
    int32_t orderedAccess;
    int32_t dropIncompleteCoherentSet;
};

struct PRESReaderDataLifecycleQosPolicy {
    struct MOXNtpTime autopurgeNoWriterSamplesDelay;
    struct MOXNtpTime autopurgeDisposedSamplesDelay;
    struct MOXNtpTime autopurgeDisposedInstancesDelay;
    struct MOXNtpTime autopurgeNoWriterInstancesDelay;
};

struct PRESCstReaderCollatorAvailability {
    uint64_t word;
    struct MOXNtpTime maxDataAvailabilityWaitingTime;
    struct MOXNtpTime maxEndpointAvailabilityWaitingTime;
    unsigned char requiredMatchedEndpointGroups[2][16];
};

struct PRESCstReaderCollatorVirtualWriterSettings {
    int32_t responseExpiryEnabled;
    struct MOXNtpTime responseExpiry;
    int32_t appAckThreshold; /* -1: no acknowledgement bookkeeping */
};

struct PRESCstReaderCollatorProperty {
    int32_t poolBufferMaxSize;
    int32_t payloadBufferThreshold;
    int32_t maxBuiltinSerializedLength;
    struct REDAThresholdBufferPoolProperty payloadBufferPoolProperty; /* set by the constructor */
    /* Participant, crypto handle, scratch buffer and decode operation; the
     * participant is NULL unless the reader's payloads are protected. */
    struct PRESReaderQueueSecurityDecode decodeContext;
    struct MIGRtpsGuid readerGuid;
    uint32_t readerGroupObjectId;
    struct MIGRtpsGuid topicQueryGuid; /* zero for an ordinary reader */
    int32_t topicQuerySnapshot;
    struct PRESReaderQueueAllocation remoteWriters;
    struct PRESReaderQueueAllocation snapshotInfos;
    int32_t filterOnSerializedOnly;
    unsigned char virtualReaderIdentity[16];
    struct PRESReaderQueueAllocation samples;
    int32_t maxSamplesPerRemoteWriter;
    int32_t maxSamplesPerInstance;
    int32_t instanceHashBuckets;
    struct PRESReaderQueueAllocation instances;
    struct PRESReaderQueueAllocation totalInstances;
    struct PRESReaderQueueAllocation remoteWritersPerInstance;
    struct PRESReaderQueueAllocation virtualWritersPerInstance;
    struct PRESReaderQueueAllocation infos;
    struct PRESReaderQueueAllocation outstandingLoans;
    int32_t maxSamplesPerRead;
    int32_t maxQueryConditionFilters; /* at most 32 */
    struct PRESReliabilityQosPolicy reliability;
    struct PRESCstReaderCollatorPresentation presentation;
    struct MOXNtpTime deadlinePeriod;
    int32_t ownershipKind; /* 1 exclusive */
    int32_t virtualOwnership;
    int32_t forceReadByTopicOrder;
    struct PRESDestinationOrderQosPolicy destinationOrder;
    struct MOXNtpTime minimumSeparation;
    struct PRESHistoryQosPolicy history;
    struct PRESReaderDataLifecycleQosPolicy readerDataLifecycle;
    struct PRESDurabilityQosPolicy durability;
    int32_t readerServiceKind;
    void *typePluginQos;
    int32_t keySerializationMode;
    int32_t restore;
    int32_t virtualWriterMode; /* 0 none, 1 filter redundant samples, 2 availability */
    struct PRESCstReaderCollatorAvailability availability;
    int32_t filterOldSamples;
    int32_t persistenceRequestDepth;
    int32_t checkpointFrequency;
    int32_t durableStateBlock[3];
    int32_t delegateReliability;
    struct PRESCstReaderCollatorVirtualWriterSettings virtualWriterSettings;
    struct PRESReaderQueueAllocation virtualWriterPools[2];
    int32_t alwaysPassNotAliveSamples;
    uint32_t cdrSupportMask; /* 0x1 XCDR, 0x2 XCDR2 */
    int32_t instanceReplacement[3];
    int32_t keepMinimumInstanceState;
    int32_t forceMd5KeyHash;
    int32_t computeSampleHash;
    int32_t keepSampleSignatures;
    char *topicName; /* owned by a copy */
    char *typeName;  /* owned by a copy */
    int32_t acceptWriterRemovedBatchSamples;
    int32_t logWriterRemovedBatchSamples;
    int32_t generateNotAliveNoWritersSample;
    struct MOXNtpTime autopurgeRemoteNotAliveWriterDelay;
    int32_t purgeEventScheduled;
    int32_t propagateDisposeOfUnregisteredInstances;
    int32_t propagateUnregisterOfDisposedInstances;
    /* The internal clock the queue reads when no caller gives the time
     * (writer inactivity, purges); NULL reads the system time. Not owned. */
    struct MOXClock *clock;
};

/* The default record; the service fills a copy from the reader's QoS. */
PAVO_EXPORT extern const struct PRESCstReaderCollatorProperty
    PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;

/* Deep copy (the two names, "unknown" when absent); on failure destination is
 * unchanged. */
PAVO_EXPORT int
PRESCstReaderCollatorProperty_copy(struct PRESCstReaderCollatorProperty *destination,
                                   const struct PRESCstReaderCollatorProperty *source);
/* Frees the two names of a copy; NULL is ignored. */
PAVO_EXPORT void
PRESCstReaderCollatorProperty_finalize(struct PRESCstReaderCollatorProperty *property);

/* ---- the record family ---- */

struct PRESCstReaderCollatorIndexNode {
    void *collator;
    struct PRESCstReaderCollatorEntry *entry;
    void *ownerReader;
    int32_t *sampleState; /* state of the entry's current sample */
};

struct PRESCstReaderCollatorSample {
    struct REDAInlineListNode node;
    int32_t flags; /* upper half of the status info; 0x20 accepted writer-removed batch sample */
    int32_t topicQuerySampleCount; /* -1 not given */
    struct PRESCstReaderCollatorEntry *entry;
    struct REDASequenceNumber sequenceNumber;
    struct REDASequenceNumber virtualSequenceNumber;
    struct MIGRtpsGuid virtualWriterGuid;
    void *userSample;
    void *userSampleBuffer;
    int32_t validData;
    int32_t keyOnly;
    int32_t failed;
    struct MOXNtpTime sourceTimestamp;
    int32_t sourceTimestampSet;
    struct MIGRtpsGuid relatedOriginalWriterGuid;
    struct REDASequenceNumber relatedOriginalSequenceNumber;
    int32_t sampleState;
    int32_t filterResult;
    uint32_t queryConditionBits;
    int32_t serializedLength;
    int32_t batchPosition;
    struct MIGRtpsGuid relatedReaderGuid;
    struct MIGRtpsGuid relatedSourceGuid;
    struct MIGRtpsGuid sourceGuid;
    unsigned char sampleHash[16];
    int32_t relatedEpoch[2];
    int32_t loanCount;
    int32_t taken; /* out of the queue's bookkeeping, still lent */
    int32_t persisted;
    /* A relayed sample also used up a number of the relay's own virtual
     * writer (kept per instance when relatedPerInstance is 1); the durable
     * reader state records it with the sample's own. Zero GUID: none. */
    struct MIGRtpsGuid relatedVirtualGuid;
    struct REDASequenceNumber relatedVirtualSequenceNumber;
    int32_t relatedPerInstance;
    /* The transport-lent payload buffer the data points into (it goes back
     * to the decode pool with the data object), or NULL. */
    char *lentPayload;
    /* Its PRESCstReaderCollatorSampleFilterMemberNode records (their
     * sampleNode), one per query-condition slot whose queue holds it. */
    struct REDAInlineList filterMemberships;
};

struct PRESCstReaderCollatorEntry {
    struct REDAInlineListNode node;
    struct PRESCstReaderCollatorIndexNode indexNode;
    struct REDASequenceNumber sequenceNumber;
    int32_t orderingIndex; /* numbers the entries made from one DATA */
    struct REDASequenceNumber originalSequenceNumber;
    struct MIGRtpsKeyHash keyHash;
    int32_t keyHashKind;
    struct MIGRtpsKeyHash otherKeyHash;
    int32_t otherKeyHashKind;
    struct PRESCstReaderCollatorSample firstSample;
    struct REDAInlineList samples;
    int32_t ownershipStrength;
    int32_t validData;
    int32_t keyOnly;
    int32_t directedToThisReader;
    struct REDASequenceNumber coherentSetSequenceNumber;
    struct REDASequenceNumber groupCoherentSetSequenceNumber;
    int32_t coherentSetState; /* 0 undecided, 1 incomplete, 2 complete */
    struct REDASequenceNumber endOfGroupCoherentSetSequenceNumber;
    int32_t endOfCoherentSetSampleCount;
    struct MIGRtpsGuid writerGuid;
    struct MIGRtpsGuid writerVirtualGuid;
    struct MIGRtpsGuid originalWriterGuid;
    int32_t hasRemoteWriterQueue;
    int32_t lifecycleBits; /* 1 unregistered, 2 disposed */
    struct MIGRtpsGuid relatedOriginalWriterGuid;
    struct REDASequenceNumber relatedOriginalSequenceNumber;
    int32_t countedInSampleCount;
    struct REDASequenceNumber receptionSequenceNumber;
    /* The reception time on the queue's internal clock (the base of the
     * lifespan) and the reception timestamp on the application's clock. */
    struct MOXNtpTime receptionTimestamp;
    struct MOXNtpTime firstReceptionTimestamp;
    struct MOXNtpTime lifespan;
    struct MOXNtpTime expiryTime;
    int32_t filterSignatureResult;
    struct PRESCstReaderCollatorRegisteredKeyedEntry *instance;
    struct PRESCstReaderCollatorRegisteredKeyedEntry *filterInstance;
    struct PRESCstReaderCollatorEntry *nextInTopicOrder;
    int32_t autoAcknowledge;
    uint32_t inlineQosPresent;
    int32_t receivedOwnershipStrength;
    struct MOXNtpTime receivedLatencyBudget;
    struct MOXNtpTime receivedDeadline;
    struct PRESReaderQueueVirtualWriter *virtualWriter;
    struct PRESCstReaderCollatorInstanceVirtualWriterEntry *instanceVirtualWriterEntry;
    struct PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue;
    struct PRESCstReaderCollator *collator;
    struct MIGRtpsGuid relatedReaderGuid;
    struct MIGRtpsGuid relatedSourceGuid;
    struct MIGRtpsGuid sourceGuid;
    int32_t otherTopicQuery;
    struct PRESSampleSignature *sampleSignature;
    struct PRESPsReaderQueueGroupSample groupSample;
    int32_t encapsulationId; /* -1 until known */
    int32_t readSampleCount; /* samples of the entry in READ state */
    struct PRESCstReaderCollatorEntry *previousInTopicOrder;
    int32_t loanCount; /* samples of the entry currently lent */
    int32_t unlinked;  /* out of its instance and the application queue */
    /* The instance's generation counts when the entry was made visible. */
    int32_t disposedGenerationCount;
    int32_t noWritersGenerationCount;
    /* The collator's entry filter generation when its samples were last
     * evaluated for the query conditions. */
    int32_t queryFilterGeneration;
    /* The sample state the group sample list sees: NOT_READ while a sample
     * of the entry is unread. */
    int32_t groupSampleState;
};

struct PRESCstReaderCollatorKeyedEntry {
    struct REDAInlineListNode node;
    struct MIGRtpsKeyHash keyHash;
    struct MIGRtpsKeyHash secondaryKeyHash;
    char *serializedKey;
    uint32_t serializedKeyLength;
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry;
    uint32_t info[2];
    struct REDASkiplist virtualWriters;
    struct MOXNtpTime lastSourceTimestamp;
    struct MOXNtpTime lastUpdateTime;
    struct MOXNtpTime touchTime;
    struct MIGRtpsGuid lastWriterGuid;
    struct MIGRtpsGuid ownerGuid;
    struct MIGRtpsGuid ownerVirtualGuid;
    int32_t ownerStrength;
    struct REDAInlineList remoteWriters;
    /* Results of the per-instance query conditions (bit = slot), valid while
     * instanceFilterGeneration is the collator's query-filter generation. */
    uint32_t instanceFilterBits;
    int32_t instanceFilterGeneration;
    /* The reader's content filter result for the instance (1 passed,
     * 2 filtered out), valid while contentFilterGeneration is the
     * collator's filter generation. */
    int32_t contentFilterResult;
    int32_t contentFilterGeneration;
};

struct PRESCstReaderCollatorRegisteredKeyedEntry {
    struct REDAInlineListNode node;
    struct PRESCstReaderCollatorKeyedEntry *instance;
    int32_t sampleCounts[3];
    unsigned char anonymousSource[16];
    int32_t viewState;
    int32_t instanceState;
    int32_t disposedGenerationCount;
    int32_t noWritersGenerationCount;
    struct PRESCstReaderCollatorEntry *invalidDataSample;
    struct MOXNtpTime lastDataTime;
    struct MOXNtpTime deadlineBase;
    struct MOXNtpTime stateChangeTime;
    int32_t touchPending;
    int32_t readEntries;
    int32_t notReadEntries;
    int32_t loanedCount;
    struct PRESCstReaderCollatorFilteredSampleCountersPerInstance *filteredSampleCounters;
    struct PRESCstReaderCollatorRegisteredKeyedEntry *next;
    struct PRESCstReaderCollatorRegisteredKeyedEntry *previous;
    struct REDAInlineList entries;
    int32_t aliveWriterCount;
    struct PRESCstReaderCollatorEntry *firstUnreadEntry;
    /* Scratch of the committability test of a coherent set: the samples the
     * set would add, the test's chain of instances, and whether the test
     * created the instance. */
    int32_t setCommitCount;
    struct PRESCstReaderCollatorRegisteredKeyedEntry *setCommitNext;
    int32_t setCommitChained;
    int32_t setCommitCreated;
    /* Scratch of one read or take: its samples of this instance, and the
     * generation counts of the most recent of them. */
    int32_t readScratchCount;
    int32_t readScratchDisposed;
    int32_t readScratchNoWriters;
};

struct PRESCstReaderCollatorRemoteWriterEntry {
    struct REDAInlineListNode node; /* in the instance's remoteWriters */
    struct PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue;
    int32_t notOwnerCandidate;
    int32_t lastState; /* 1 write, 2 dispose, 4 unregister */
    struct MOXNtpTime lastUpdateTime;
    uint32_t snapshotEpoch;
    struct PRESCstReaderCollatorRemoteWriterInstance *touchNode;
};

struct PRESCstReaderCollatorRemoteWriterInstance {
    struct REDAInlineListNode node; /* in the writer queue's instance list */
    struct PRESCstReaderCollatorKeyedEntry *instance;
    struct PRESCstReaderCollatorRemoteWriterEntry *remoteWriterEntry;
};

struct PRESCstReaderCollatorInstanceVirtualWriterEntry {
    struct PRESReaderQueueVirtualWriter *virtualWriter;
    struct MIGRtpsGuid virtualWriterGuid; /* the virtual writer's, copied */
    struct REDASequenceNumber lastVirtualSequenceNumber;
    /* The highest number the application finished (kept with durable
     * reader state). */
    struct REDASequenceNumber highestReadVirtualSequenceNumber;
};

struct PRESCstReaderCollatorRemoteWriterQueue {
    struct REDAInlineListNode appAckNode;
    /* Vendor id and product version, as the common part reads them. */
    struct PRESReaderRemoteWriterQueue base;
    struct REDASkiplist entries;
    struct MIGRtpsGuid writerGuid;
    int32_t writerInt;
    struct MIGRtpsGuid virtualGuid;
    struct MOXNtpTime lifespan;
    int32_t ownershipStrength;
    struct MOXNtpTime inactiveSince; /* zero while active */
    int32_t countedSampleCount;
    int32_t heldSampleCount;
    struct REDASequenceNumber nextCommittalSequenceNumber;
    struct REDASequenceNumber incompleteSetBound;
    struct REDASequenceNumber endedSetMark;
    struct PRESCstReaderCollatorRemoteWriterQueue *retryNext;
    struct PRESCstReaderCollatorRemoteWriterQueue *retryPrevious;
    struct PRESReaderQueueVirtualWriter *virtualWriter;
    struct MIGRtpsAppAck appAck; /* list form over appAckEntries */
    struct REDAInlineList appAckEntries;
    /* The writer takes no application acknowledgement. */
    int32_t noAppAck;
    /* Samples acknowledged since its last acknowledgement message was due. */
    uint32_t pendingAppAckCount;
    struct PRESDurabilityQosPolicy durability;
    struct PRESCstReaderCollatorPresentation presentation;
    int32_t serviceKind;
    char *roleName;
    char roleNameBuffer[65];
    int32_t largestBatch;
    int32_t exempt;
    int32_t virtualQueueSampleCount;
    int32_t unordered;
    struct REDAInlineList virtualWriterMemberships;
    int32_t singleMembership;
    struct PRESCstReaderCollator *collator;
    struct REDASkiplistNode *node;
    int32_t autopurgeVirtualGuid;
    struct REDASequenceNumber highestSequenceNumber;
    struct REDAInlineList instances;
    struct PRESCstReaderCollatorRemoteWriterInstance *touchCursor;
    struct REDASequenceNumber inOrderMark;
    int32_t inRetryList;
    int32_t retryCommittal;
    uint32_t dataRepresentationMask; /* 0x1 XCDR, 0x2 XCDR2 */
    /* The instance-state responses that were complete snapshots. */
    uint32_t completeSnapshotCount;
    int32_t toleranceWarningLogged;
    /* The number the last local data sample without its own number got. */
    struct REDASequenceNumber lastLocalSequenceNumber;
    /* Its samples come through the reliable protocol, which asks the writer
     * again for a sample the queue refuses: one its instance has no room
     * for is refused rather than held. */
    int32_t resendsRefused;
    /* A sample of the writer was refused for its instance's room: the
     * repairs asked for are bounded by the instances' room from then on.
     * The last number refused for its instance's room and that instance's
     * key hash, and the highest number refused: while the queue has not
     * committed past that one, only the next number to commit is taken. */
    int32_t instanceRoomRefused;
    struct REDASequenceNumber instanceRoomRefusedSn;
    struct MIGRtpsKeyHash instanceRoomRefusedKey;
    struct REDASequenceNumber instanceRoomRefusedLast;
    /* 1 once no match feeds the queue any more (kept detached writer state):
     * only such a queue may be purged; one inactive for lost liveliness is
     * still held by its match. */
    int32_t detached;
};

struct PRESFilterSampleInfo;
/* A query condition's filter: nonzero when the sample passes. The serialized
 * form's stream stands after the encapsulation header. */
typedef int (*PRESCstReaderCollatorFilterEvaluateFnc)(int32_t contextValue, void *userData,
                                                      void *compiledData, const void *sample,
                                                      const struct PRESFilterSampleInfo *info);
typedef int (*PRESCstReaderCollatorFilterEvaluateOnSerializedFnc)(
    int32_t contextValue, void *userData, void *compiledData, struct MOXCdrStream *stream,
    const struct PRESFilterSampleInfo *info);

/* One query-condition slot. The evaluate operations are those of the
 * filter's class; the filter queue lists the passing samples in commit order
 * (topic-ordered layout: ordered access with a scope above instance) or one
 * instance node per instance with passing samples, each listing them.
 * stateBitmap has the read-condition layout, one counter per bit. */
struct PRESCstReaderCollatorQueryConditionContentFilterEntry {
    int32_t contextValue;
    void *compiledData;
    PRESCstReaderCollatorFilterEvaluateFnc evaluate;
    PRESCstReaderCollatorFilterEvaluateOnSerializedFnc evaluateOnSerialized;
    void *userData;
    int32_t deserializedEvaluation;
    struct REDAInlineList filterQueue;
    int32_t memberCount; /* sample nodes, in either layout */
    int32_t perInstance; /* one result for all samples of an instance */
    uint32_t stateBitmap;
    int32_t counters[24];
};

struct PRESCstReaderCollatorInstanceFilterMemberNode;

/* Per registered instance and slot: its READ and NOT_READ samples that pass
 * the slot's filter, and its node in the slot's queue (instance-ordered
 * layout). A registered instance holds one per slot, consecutive in one pool
 * buffer. */
struct PRESCstReaderCollatorFilteredSampleCountersPerInstance {
    int32_t readCount;
    int32_t unreadCount;
    struct PRESCstReaderCollatorInstanceFilterMemberNode *instanceNode;
};

struct PRESCstReaderCollatorInstanceFilterMemberNode {
    struct REDAInlineListNode node; /* in the slot's filter queue */
    struct PRESCstReaderCollatorRegisteredKeyedEntry *instance;
    struct REDAInlineList samples; /* its sample nodes, in commit order */
    struct PRESCstReaderCollatorFilteredSampleCountersPerInstance *counters;
};

struct PRESCstReaderCollatorSampleFilterMemberNode {
    /* In the slot's filter queue, or in its instance node's list. */
    struct REDAInlineListNode node;
    struct REDAInlineListNode sampleNode; /* in the sample's filterMemberships */
    struct PRESCstReaderCollatorQueryConditionContentFilterEntry *filter;
    struct PRESCstReaderCollatorSample *sample;
    struct PRESCstReaderCollatorInstanceFilterMemberNode *instanceNode; /* or NULL */
};

/* The queue status: polled count, total sample count, sample count and the
 * purge-event-scheduled flag. */
struct PRESCstReaderCollatorQueueStatus {
    int32_t polledCount;
    int32_t totalSampleCount;
    int32_t sampleCount;
    int32_t purgeEventScheduled;
};

struct PRESCstReaderCollatorRemoteWriterQueueStatus {
    int32_t countedSampleCount;
    int32_t heldSampleCount;
};

struct PRESCstReaderCollator {
    struct PRESReaderQueue base;
    struct PRESReaderQueueComittalInfo committalInfo;
    struct PRESCstReaderCollatorProperty property;
    int32_t deadlineFinite;
    int32_t anonymousSampleSeen;
    int32_t timedPurge;
    void *typePluginEndpointData;
    struct REDASkiplistDescription entrySkiplistDescription;
    struct REDASkiplistDescription virtualWriterSkiplistDescription;
    struct REDASkiplistDescription keyedListDescription;
    struct REDAFastBufferPool *entryPool;
    struct REDAFastBufferPool *sampleSignaturePool;
    struct REDAFastBufferPool *samplePool;
    int32_t maxSamples; /* -1 unlimited */
    int32_t sampleCount;
    int32_t totalSampleCount;
    struct MOXCdrStream *stream;
    struct MOXCdrStream *batchSampleInfoStream;
    struct REDAFastBufferPool *remoteWriterPool;
    struct PRESCstReaderCollatorRemoteWriterQueue *retryFirst;
    struct PRESCstReaderCollatorRemoteWriterQueue *retryLast;
    struct REDAInlineList ackedRemoteWriterList;
    struct PRESCstReaderCollatorEntry *topicOrderFirst;
    struct PRESCstReaderCollatorEntry *topicOrderLast;
    int32_t polledCount;
    int32_t loanedCount;
    struct PRESCstReaderCollatorEntry *firstUnreadEntry;
    struct REDAHashedSkiplist *keyedList;
    struct REDAHashedSkiplist *secondaryKeyedList;
    struct REDAFastBufferPool *keyedEntryPool;
    int32_t maxSerializedKeySize;
    struct REDAFastBufferPool *serializedKeyPool;
    int32_t keySizeCapped;
    struct REDAFastBufferPool *registeredEntryPool;
    struct REDAFastBufferPool *remoteWriterPerInstancePool;
    struct REDAFastBufferPool *instancePerRemoteWriterPool;
    struct REDAFastBufferPool *virtualWriterPerInstancePool;
    int32_t registeredInstanceCount;
    struct REDAFastBufferPool *coherentSetInfoPool;
    struct REDAFastBufferPool *infoPool;
    int32_t maxInfos;
    int32_t maxPerInstanceInfos;
    struct REDAFastBufferPool *ptrArrayPool;
    struct REDASequenceNumber nextGeneratedSequenceNumber;
    struct PRESReaderContentFilterPolicy *contentFilterPolicy;
    int32_t contentFilterValue;
    int32_t filterGeneration;
    void *sharedSample;
    struct REDADatabase *database;
    struct PRESCstReaderCollatorRegisteredKeyedEntry *firstRegisteredEntry;
    struct PRESCstReaderCollatorRegisteredKeyedEntry *lastRegisteredEntry;
    struct REDAInlineList detachedList;
    struct REDAInlineList aliveList;
    struct REDAInlineList disposedList;
    struct REDAInlineList noWritersList;
    struct REDAInlineList instanceList;
    uint32_t readConditionStates;
    uint32_t queryConditionStates[33];
    uint32_t queryConditionFilterMask;
    struct PRESCstReaderCollatorQueryConditionContentFilterEntry *queryConditionFilters;
    int32_t filterGenerationCounters[2];
    struct REDAFastBufferPool *filteredCounterPool;
    struct REDAFastBufferPool *sampleFilterMemberNodePool;
    struct REDAFastBufferPool *instanceFilterMemberNodePool;
    unsigned char restoredQueueState[16];
    const struct PRESSampleInfoHooks *sampleInfoHooks;
    struct PRESReaderQueueVirtualWriterList *virtualWriterList;
    struct PRESReaderQueueVirtualReader *virtualReader;
    int32_t ownsVirtualWriterList; /* 0 for the subscriber's shared list */
    /* Virtual writers whose commit stopped for lack of resources. */
    struct REDAInlineList virtualWriterRetryList;
    /* Virtual writers an acknowledgement changed (scratch of one call). */
    struct REDAInlineList ackChangedList;
    int32_t largestBatch;
    int32_t listenerGiven;
    struct PRESReaderQueueListener listener;
    struct PRESReaderQueueListenerData listenerData;
    void *ownerReader;
    struct REDAInlineList committalInfoList;
    int32_t retryCommitForRejectedSamples;
    struct PRESReaderQueueIndexManager *indexManager;
    int32_t indexCount;
    int32_t indexConditionCount;
    struct REDASkiplistDescription remoteWriterSkiplistDescription;
    struct REDASkiplist *remoteWriterList;
    int32_t alwaysPassNotAlive;
    int32_t computeSampleHash;
    int32_t reservedCountGiven;
    /* Destination order over the whole queue. */
    struct MOXNtpTime topicLastSourceTimestamp;
    struct MIGRtpsGuid topicLastWriterGuid;
    /* Instance bookkeeping of the instance operations. */
    struct PRESCstReaderCollatorKeyedEntry *pendingReplacement;
    struct PRESCstReaderCollatorRegisteredKeyedEntry **walkCursor;
    int32_t keyKind;
    int32_t handleKind; /* the kind of every handle the queue hands out */
    /* Bit b of readConditionStates is set while counter b is above 0. */
    int32_t readConditionCounters[24];
    /* The reception sequence number the next visible entry gets. */
    struct REDASequenceNumber nextReceptionSequenceNumber;
    int32_t perInstanceQueryConditionCount;
    /* Samples with and without data that may still be lent; -1 unlimited. */
    int32_t validLoanBudget;
    int32_t invalidLoanBudget;
    /* Counts instances taken out of the keyed list: a record found before
     * is still the instance's while it is unchanged. */
    uint64_t instanceRemovalCount;
    /* The instance the last lookup by primary key hash found; NULL once any
     * instance leaves the keyed list. */
    struct PRESCstReaderCollatorKeyedEntry *lastFoundInstance;
};

/* ---- construction and deletion ---- */

/* listener, contentFilterPolicy, sampleInfoHooks, durableStateConnection and
 * sharedVirtualWriterList may be NULL. NULL on failure, nothing left. */
PAVO_EXPORT struct PRESCstReaderCollator *PRESCstReaderCollator_new(
    const struct PRESCstReaderCollatorProperty *property, struct REDAFastBufferPool *bufferPool,
    const struct PRESReaderQueueListener *listener,
    const struct PRESReaderQueueListenerData *listenerData, const struct PRESTypePlugin *typePlugin,
    void *typePluginEndpointData, struct REDADatabase *database,
    struct PRESReaderContentFilterPolicy *contentFilterPolicy,
    const struct PRESSampleInfoHooks *sampleInfoHooks, void *durableStateConnection,
    struct PRESReaderQueueVirtualWriterList *sharedVirtualWriterList, void *ownerReader,
    struct REDAWorker *worker);
PAVO_EXPORT void PRESCstReaderCollator_preDelete(struct PRESCstReaderCollator *collator);
/* NULL is ignored. */
PAVO_EXPORT void PRESCstReaderCollator_delete(struct PRESCstReaderCollator *collator,
                                              struct REDAWorker *worker);

/* ---- orderings ---- */

PAVO_EXPORT int PRESPsReaderQueueRemoteWriterQueue_compare(const void *left, const void *right);
PAVO_EXPORT int PRESCstReaderCollatorEntry_compare(const void *left, const void *right);
PAVO_EXPORT int PRESCstReaderCollatorKeyedEntry_compare(const void *left, const void *right);
PAVO_EXPORT int PRESCstReaderCollatorKeyedEntry_compareSecondary(const void *left,
                                                                 const void *right);
/* h = h * 65599 + b over the primary key hash's 16 bytes, modulo bucketCount. */
PAVO_EXPORT int PRESCstReaderCollatorKeyedEntry_hash(const void *keyedEntry, int bucketCount);
PAVO_EXPORT int PRESCstReaderCollatorInstanceVirtualWriterEntry_compare(const void *left,
                                                                        const void *right);

/* ---- setters ---- */

PAVO_EXPORT void
PRESCstReaderCollator_setContentFilterPolicy(struct PRESCstReaderCollator *collator,
                                             struct PRESReaderContentFilterPolicy *policy);
/* Returns the new deadline-finite flag. */
PAVO_EXPORT int PRESCstReaderCollator_setDeadlinePeriod(struct PRESCstReaderCollator *collator,
                                                        const struct MOXNtpTime *period);
PAVO_EXPORT void PRESCstReaderCollator_setMinimumSeparation(struct PRESCstReaderCollator *collator,
                                                            const struct MOXNtpTime *separation);

/* Stores the four delays; a changed disposed- or no-writers-samples delay
 * re-times (and may expire) the samples of such instances at once.
 * *readConditionStates receives the queue's read-condition state bits. */
PAVO_EXPORT void PRESCstReaderCollator_setReaderDataLifecyclePolicy(
    struct PRESCstReaderCollator *collator, const struct PRESReaderDataLifecycleQosPolicy *policy,
    const struct MOXNtpTime *now, uint32_t *readConditionStates, uint32_t *queryConditionStates,
    struct REDAWorker *worker);

/* ---- entries and samples ---- */

/* An initialised entry, or NULL with *failKind 1 (max_samples reached when
 * countSample is set) or 2 (no memory). With an embedded sample: its data
 * object from the type plugin when validData or keyOnly and getSampleObject,
 * else the queue's shared sample. A counted entry with an embedded sample
 * raises the sample count. */
PAVO_EXPORT struct PRESCstReaderCollatorEntry *
PRESCstReaderCollator_getCollatorEntry(struct PRESCstReaderCollator *collator, int32_t *failKind,
                                       int withEmbeddedSample, int validData, int keyOnly,
                                       int getSampleObject, int countSample);
/* Gives back every sample (lowering the sample count of a counted entry),
 * the signature and the entry. */
PAVO_EXPORT void PRESCstReaderCollator_returnCollatorEntry(struct PRESCstReaderCollator *collator,
                                                           struct PRESCstReaderCollatorEntry *entry,
                                                           struct REDAWorker *worker);
/* Gives back one sample's data object, and the sample unless it is the
 * entry's embedded one; the counts are the caller's. */
PAVO_EXPORT void PRESCstReaderCollator_returnCollatorSample(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorEntry *entry,
    struct PRESCstReaderCollatorSample *sample, struct REDAWorker *worker);

/* ---- getters and statistics ---- */

PAVO_EXPORT void PRESCstReaderCollator_getQueueStatus(const struct PRESCstReaderCollator *collator,
                                                      struct PRESCstReaderCollatorQueueStatus *out);
PAVO_EXPORT void PRESCstReaderCollatorRemoteWriterQueue_getQueueStatus(
    const struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    struct PRESCstReaderCollatorRemoteWriterQueueStatus *out);
PAVO_EXPORT int32_t PRESCstReaderCollator_getPolledCount(const struct PRESCstReaderCollator *c);
PAVO_EXPORT void PRESCstReaderCollator_getStatistics(const struct PRESCstReaderCollator *collator,
                                                     struct PRESPsDataReaderCacheStatus *out);
PAVO_EXPORT void PRESCstReaderCollator_setStatistics(struct PRESCstReaderCollator *collator,
                                                     const struct PRESPsDataReaderCacheStatus *in);
PAVO_EXPORT struct PRESReaderQueueVirtualWriterList *
PRESCstReaderCollator_getVirtualWriterList(const struct PRESCstReaderCollator *collator);
PAVO_EXPORT struct REDAInlineList *
PRESCstReaderCollator_getAckedRemoteWriterList(struct PRESCstReaderCollator *collator);
PAVO_EXPORT struct PRESReaderQueueComittalInfo *
PRESCstReaderCollator_getCommittalInfo(struct PRESCstReaderCollator *collator);
PAVO_EXPORT struct REDAInlineList *
PRESCstReaderCollator_getCommittalInfoList(struct PRESCstReaderCollator *collator);
PAVO_EXPORT int
PRESCstReaderCollator_getRetryCommitForRejectedSamples(const struct PRESCstReaderCollator *c);
PAVO_EXPORT void
PRESCstReaderCollator_resetRetryCommitForRejectedSamples(struct PRESCstReaderCollator *c);
PAVO_EXPORT int PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(
    const struct PRESCstReaderCollatorRemoteWriterQueue *queue);
PAVO_EXPORT void PRESCstReaderCollatorRemoteWriterQueue_resetRetryCommittal(
    struct PRESCstReaderCollatorRemoteWriterQueue *queue);
PAVO_EXPORT struct REDASequenceNumber *PRESCstReaderCollatorRemoteWriterQueue_getNextCommittalSn(
    const struct PRESCstReaderCollatorRemoteWriterQueue *queue, struct REDASequenceNumber *out);
PAVO_EXPORT struct REDASkiplistNode *PRESCstReaderCollatorRemoteWriterQueue_getNode(
    const struct PRESCstReaderCollatorRemoteWriterQueue *queue);
PAVO_EXPORT struct PRESCstReaderCollator *PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(
    const struct PRESCstReaderCollatorRemoteWriterQueue *queue);
/* The first registered entry for NULL. */
PAVO_EXPORT struct PRESCstReaderCollatorRegisteredKeyedEntry *
PRESCstReaderCollatorRegisteredKeyedEntry_getNext(
    const struct PRESCstReaderCollatorRegisteredKeyedEntry *entry,
    const struct PRESCstReaderCollator *collator);
/* The four GUID words as two halves, the high word of each first. */
PAVO_EXPORT void PRESCstReaderCollator_getReaderGuid(const struct PRESCstReaderCollator *collator,
                                                     uint64_t *prefixHigh, uint64_t *prefixLow);
PAVO_EXPORT uint32_t
PRESCstReaderCollator_getReaderGroupOid(const struct PRESCstReaderCollator *collator);
PAVO_EXPORT void PRESCstReaderCollator_getAutopurgeRemoteNotAliveWriterDelay(
    const struct PRESCstReaderCollator *collator, struct MOXNtpTime *delay);
PAVO_EXPORT int PRESCstReaderCollator_isPurgeRemoteNotAliveWriterEventScheduled(
    const struct PRESCstReaderCollator *collator);
PAVO_EXPORT void
PRESCstReaderCollator_setIsPurgeRemoteNotAliveWriterEventScheduled(struct PRESCstReaderCollator *c,
                                                                   int scheduled);

/* ---- exclusive ownership, destination order and deadline ---- */

PAVO_EXPORT int PRESCstReaderCollatorRemoteWriterQueue_shouldBeOwner(
    const struct PRESCstReaderCollatorRemoteWriterQueue *writer,
    const struct PRESCstReaderCollatorKeyedEntry *instance);
PAVO_EXPORT void PRESCstReaderCollatorKeyedEntry_recalculateInstanceOwnership(
    struct PRESCstReaderCollatorKeyedEntry *instance, int excludeCurrentOwner);
/* 1 keep, 0 drop; writer may be NULL. */
PAVO_EXPORT int PRESCstReaderCollator_isNewerSample(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorRemoteWriterQueue *writer,
    const struct PRESCstReaderCollatorSample *sample, const struct MOXNtpTime *receptionTimestamp,
    const struct MOXNtpTime *tolerance);
PAVO_EXPORT int PRESCstReaderCollator_isNewerInstance(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorRemoteWriterQueue *writer,
    const struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry,
    const struct PRESCstReaderCollatorSample *sample, const struct MOXNtpTime *receptionTimestamp,
    const struct MOXNtpTime *tolerance);
PAVO_EXPORT int PRESCstReaderCollator_isNewerTopic(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorRemoteWriterQueue *writer,
    const struct PRESCstReaderCollatorSample *sample, const struct MOXNtpTime *receptionTimestamp,
    const struct MOXNtpTime *tolerance);
/* 1 when the instance missed its deadline at now; *nextDeadline always gets
 * the instance's next expiry. */
PAVO_EXPORT int PRESCstReaderCollator_checkInstanceDeadline(
    struct PRESCstReaderCollator *collator, struct MOXNtpTime *nextDeadline,
    const struct MOXNtpTime *now,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry);

/* ---- key hashes, keys and instance lookup ---- */

/* A locally produced sample: its instance handle (kind 0 when not known) and
 * its data, or NULL. */
struct PRESCstReaderCollatorLocalSample {
    struct PRESInstanceHandle handle;
    const void *data;
};

/* What getInstanceInfo reports: found, and the instance's two info words. */
struct PRESCstReaderCollatorInstanceInfo {
    int32_t found;
    uint32_t words[2];
};

/* The instance of a handle: through the secondary keyed list when the queue
 * has one and the handle's kind is 0, 1 or 2, else the primary list. */
PAVO_EXPORT struct PRESCstReaderCollatorKeyedEntry *
PRESCstReaderCollator_findInstance(struct PRESCstReaderCollator *collator,
                                   const struct PRESInstanceHandle *handle);
/* Exactly one of received and local is given. flags are the DATA's
 * submessage flags, or the sample-info flags of a sample in a batch (inBatch
 * 1, serializedLength its payload length). The payload stream is positioned
 * at the sample's payload and left where it was. keyHash is not written
 * when the sample carries no key. */
PAVO_EXPORT int PRESCstReaderCollator_getKeyHash(
    struct PRESCstReaderCollator *collator, struct MIGRtpsKeyHash *keyHash,
    struct PRESCstReaderCollatorRemoteWriterQueue *writer, struct MIGReceivedSample *received,
    const struct PRESCstReaderCollatorLocalSample *local, int32_t flags, int inBatch,
    int32_t serializedLength, struct REDAWorker *worker);
PAVO_EXPORT int PRESCstReaderCollator_getSampleKeyHashes(
    struct PRESCstReaderCollator *collator, int32_t *failReason, int *primaryFound,
    int *secondaryFound, struct MIGRtpsKeyHash *primary, struct MIGRtpsKeyHash *secondary,
    const struct MIGRtpsKeyHash *previousPrimary, const struct MIGRtpsKeyHash *previousSecondary,
    struct PRESCstReaderCollatorRemoteWriterQueue *writer, int computeSecondary, int readerXcdr2,
    int inBatch, int keyOnly, int32_t serializedLength, struct REDAWorker *worker);
/* encapsulationId 0xFFFF: not forced. */
PAVO_EXPORT int PRESCstReaderCollator_serializedKeyOrSampleToKeyHash(
    struct PRESCstReaderCollator *collator, int32_t *failReason, struct MIGRtpsKeyHash *keyHash,
    int keyOnly, int withEncapsulationHeader, uint16_t encapsulationId, struct REDAWorker *worker);
/* The key hash of the last sample of a DATA or batch; 16 zero octets on
 * failure. */
PAVO_EXPORT int PRESCstReaderCollator_getLastInstanceKeyHash(
    struct PRESCstReaderCollator *collator, struct MIGRtpsKeyHash *keyHash,
    struct PRESCstReaderCollatorRemoteWriterQueue *writer, struct MIGReceivedSample *received,
    const struct PRESCstReaderCollatorLocalSample *local, struct REDAWorker *worker);
/* Keeps the instance's key in serialized form (key kind 2), or points it at
 * the key hash (key kind 1). */
PAVO_EXPORT int
PRESCstReaderCollator_getSerializedKey(struct PRESCstReaderCollator *collator,
                                       struct PRESCstReaderCollatorKeyedEntry *instance,
                                       const void *keySample, struct REDAWorker *worker);
/* Gives a key buffer back to the pool or the heap it came from. */
PAVO_EXPORT void PRESCstReaderCollator_returnKeyBuffer(struct PRESCstReaderCollator *collator,
                                                       char *key);
/* The handle of a registered instance, else PRES_INSTANCE_HANDLE_NIL. */
PAVO_EXPORT void PRESCstReaderCollator_lookupInstance(struct PRESCstReaderCollator *collator,
                                                      const void *keySample,
                                                      struct PRESInstanceHandle *handle);
PAVO_EXPORT void PRESCstReaderCollator_lookupInstanceX(struct PRESCstReaderCollator *collator,
                                                       const uint32_t *keyWords,
                                                       struct PRESInstanceHandle *handle);
/* *resultCode: 2 unknown or unregistered instance, 1 any other failure. */
PAVO_EXPORT int PRESCstReaderCollator_getKey(struct PRESCstReaderCollator *collator,
                                             int32_t *resultCode, void *keySample,
                                             const struct PRESInstanceHandle *handle,
                                             struct REDAWorker *worker);
PAVO_EXPORT int PRESCstReaderCollator_getKeyX(struct PRESCstReaderCollator *collator,
                                              int32_t *resultCode, uint32_t *keyWords,
                                              const struct PRESInstanceHandle *handle,
                                              struct REDAWorker *worker);
PAVO_EXPORT void PRESCstReaderCollator_getInstanceHandle(
    const struct PRESCstReaderCollator *collator, struct PRESInstanceHandle *handle,
    const struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry);
PAVO_EXPORT void
PRESCstReaderCollator_getNextInstanceHandle(struct PRESCstReaderCollator *collator,
                                            struct PRESInstanceHandle *handle,
                                            const struct PRESInstanceHandle *previous);
PAVO_EXPORT int PRESCstReaderCollator_isInstanceRegistered(struct PRESCstReaderCollator *collator,
                                                           const struct PRESInstanceHandle *handle);
PAVO_EXPORT void
PRESCstReaderCollator_getInstanceInfo(struct PRESCstReaderCollator *collator,
                                      struct PRESCstReaderCollatorInstanceInfo *info,
                                      const struct PRESInstanceHandle *handle);

/* ---- instances ---- */

/* The instance with the earliest touch time among the first candidate of the
 * no-writers, disposed and alive lists (by their removal kinds: 1 empty,
 * 2 fully processed, 3 any); on equal times in that order. NULL for none. */
PAVO_EXPORT struct PRESCstReaderCollatorKeyedEntry *
PRESCstReaderCollator_findInstanceToReplace(struct PRESCstReaderCollator *collator);
/* The first instance of one state list that its removal kind lets go
 * (instances with loans never), or NULL. */
PAVO_EXPORT struct PRESCstReaderCollatorKeyedEntry *
PRESCstReaderCollator_findInstanceToReplaceInInstanceStateList(
    struct PRESCstReaderCollator *collator, struct REDAInlineList *list, int32_t removalKind);
/* The instance counts of the cache status: the old state's count goes down,
 * the new one's up (its peak by the max_instances rule); state 0 counts
 * nothing. */
PAVO_EXPORT void
PRESCstReaderCollator_updateInstanceStatistics(struct PRESCstReaderCollator *collator,
                                               int32_t oldState, int32_t newState);
PAVO_EXPORT void
PRESCstReaderCollator_decrementInstanceStatistics(struct PRESCstReaderCollator *collator,
                                                  int32_t state);
/* Registers the instance (leaving the detached list); at max_instances it
 * chooses the pending replacement first and fails when there is none. */
PAVO_EXPORT struct PRESCstReaderCollatorRegisteredKeyedEntry *
PRESCstReaderCollator_addRegisteredInstanceEntry(struct PRESCstReaderCollator *collator,
                                                 struct PRESCstReaderCollatorKeyedEntry *instance,
                                                 const struct MOXNtpTime *now);
/* Unregisters: the instance's writer records go, the keyed entry moves to the
 * end of the detached list. */
PAVO_EXPORT void PRESCstReaderCollator_removeRegisteredInstanceEntry(
    struct PRESCstReaderCollator *collator,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry);
/* Appends the entry to the instance and returns it (NULL with *failReason 1
 * at max_samples_per_instance when checkLimit is set). */
PAVO_EXPORT struct PRESCstReaderCollatorEntry *PRESCstReaderCollator_addEntryToInstance(
    struct PRESCstReaderCollator *collator, int32_t *failReason,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry,
    struct PRESCstReaderCollatorEntry *entry, int checkLimit);
PAVO_EXPORT struct PRESCstReaderCollatorRemoteWriterEntry *
PRESCstReaderCollator_findRemoteWriterPerInstanceByGuid(
    const struct PRESCstReaderCollatorKeyedEntry *instance, const struct MIGRtpsGuid *writerGuid);
/* The instance's record of the writer, made (and the instance put in the
 * writer's touch-ordered instance list) when there is none; NULL at
 * max_remote_writers_per_instance unless the writer is exempt, and when the
 * record or its list node cannot be had (nothing is made then). */
PAVO_EXPORT struct PRESCstReaderCollatorRemoteWriterEntry *
PRESCstReaderCollator_assertRemoteWriterInstance(
    struct PRESCstReaderCollator *collator,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry,
    struct PRESCstReaderCollatorRemoteWriterQueue *writer);
PAVO_EXPORT void PRESCstReaderCollator_removeRemoteWritersPerInstance(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorKeyedEntry *instance);
/* When the instance's touch is pending: its touch time becomes time (or the
 * list's last touch time when later) and it moves to the end of list, and to
 * the end of each of its writers' instance lists. */
PAVO_EXPORT void PRESCstReaderCollator_touchInstanceWithList(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorKeyedEntry *instance,
    const struct MOXNtpTime *time, struct REDAInlineList *list);
PAVO_EXPORT void
PRESCstReaderCollator_touchInstance(struct PRESCstReaderCollator *collator,
                                    struct PRESCstReaderCollatorKeyedEntry *instance,
                                    const struct MOXNtpTime *time);
/* Walks a remote writer's instance list from the most recently touched
 * instance back; with skipUnregistered it passes instances that are not
 * registered. Start it with current = the list's last node. */
struct PRESCstReaderCollatorTouchTimeInstanceIterator {
    struct PRESCstReaderCollator *collator;
    int32_t skipUnregistered;
    struct PRESCstReaderCollatorRegisteredKeyedEntry
        *nextRegisteredEntry; /* the walk cursor word */
    struct REDAInlineList *list;
    struct REDAInlineListNode *current;
};
/* The next keyed entry, or NULL at the list's start. */
PAVO_EXPORT struct PRESCstReaderCollatorKeyedEntry *
PRESCstReaderCollatorTouchTimeInstanceIterator_next(
    struct PRESCstReaderCollatorTouchTimeInstanceIterator *iterator);
/* Moves the instance to the list of its new state, its read- and
 * query-condition contributions to the new states, and keeps the instance
 * statistics; 0 for an unknown state. */
PAVO_EXPORT int PRESCstReaderCollator_changeInstanceState(
    struct PRESCstReaderCollator *collator,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry, int32_t viewState,
    int32_t instanceState, uint32_t *queryConditionStates, const struct MOXNtpTime *time,
    const char *reason);

/* The instance of an entry: found by its key hash (or, alone, by the
 * writer-form key hash, which then fills the primary one), else created and
 * registered; registered when registerInstance is set. NULL when the entry
 * has no usable key hash or a limit refuses a new instance. */
PAVO_EXPORT struct PRESCstReaderCollatorKeyedEntry *PRESCstReaderCollator_assertInstance(
    struct PRESCstReaderCollator *collator, int *outCreated, int *outRegistered,
    struct PRESCstReaderCollatorEntry *entry, struct PRESCstReaderCollatorKeyedEntry *instance,
    const struct MOXNtpTime *now, const unsigned char *anonymousSource, int registerInstance,
    struct REDAWorker *worker);
/* Removes the keyed entry of that key hash whole (its memory kept unless
 * returnToPool); 0 when there is none. */
PAVO_EXPORT int PRESCstReaderCollator_removeInstanceEntry(
    struct PRESCstReaderCollator *collator, const struct MIGRtpsKeyHash *keyHash,
    const struct MIGRtpsKeyHash *secondaryKeyHash, int returnToPool);
/* Removes the instance's entries first; 0 (with *failReason 2) while some
 * of its samples are lent. */
PAVO_EXPORT int PRESCstReaderCollator_removeInstance(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorKeyedEntry *instance,
    int removeCompletely, int32_t *failReason, struct REDAWorker *worker);
/* purgeKind bits: 1 disposed-instances delay, 2 no-writers-instances delay,
 * 4 any instance without writers. An instance holding samples stays. */
PAVO_EXPORT void PRESCstReaderCollator_autoPurgeInstance(
    struct PRESCstReaderCollator *collator,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry, int32_t purgeKind,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESCstReaderCollator_purgeInstance(struct PRESCstReaderCollator *collator,
                                                    const struct PRESInstanceHandle *handle,
                                                    struct REDAWorker *worker);
/* Purges (kind 4) every instance touched longer than delay before now. */
PAVO_EXPORT void PRESCstReaderCollator_purgeStaleNoWritersInstances(
    struct PRESCstReaderCollator *collator, const struct MOXNtpTime *now,
    const struct MOXNtpTime *delay, struct REDAWorker *worker);

/* ---- removal, expiry and history depth ---- */

/* The cache-status counters of samples removed on expiry and dropped by
 * history depth; both count only samples that were NOT_READ. */
#define PRES_CST_READER_COLLATOR_EXPIRED_COUNT(status) ((status)->counter4)
#define PRES_CST_READER_COLLATOR_DEPTH_DROPPED_COUNT(status) ((status)->counter8)

/* Takes the entry out of its instance and the application queue and gives
 * it back with its samples; while some of them are lent only the others go
 * and the entry stays for the loans' finish. removedCount and notReadCounter
 * (may be NULL) grow by the samples removed and by those of them that were
 * NOT_READ. With purge the instance is auto-purged when it qualifies. */
PAVO_EXPORT void PRESCstReaderCollator_removeCollatorEntry(
    struct PRESCstReaderCollator *collator, int32_t *removedCount, int64_t *notReadCounter,
    struct PRESCstReaderCollatorEntry *entry, uint32_t *queryConditionStates, int purge,
    const char *caller, struct REDAWorker *worker);
/* Takes one sample out of the queue's bookkeeping; it goes back to its pool
 * unless it is lent (then it is marked taken). */
PAVO_EXPORT void PRESCstReaderCollator_removeSampleFromCollatorEntry(
    struct PRESCstReaderCollator *collator, int32_t *removedCount, int64_t *notReadCounter,
    struct PRESCstReaderCollatorEntry *entry, struct PRESCstReaderCollatorSample *sample,
    uint32_t *queryConditionStates, const char *caller, struct REDAWorker *worker);
/* Removes the expired entries of the application queue, oldest first, and
 * with update re-times the entries the mode selects first: mode 0 the
 * writer's (key: its MIGRtpsGuid) with lifespan delay; mode 1 an instance's
 * (key: its 16-octet key hash) back to their lifespans; modes 2 and 4 those
 * of disposed / no-writers instances (key NULL for all of them) to delay
 * after the state change. Walks only with force or the timed-purge flag.
 * maxCount 0: no maximum. 1 when maxCount (or, without one, any) samples
 * were removed. *readConditionStates (may be NULL) gets the queue's bits. */
PAVO_EXPORT int PRESCstReaderCollator_pruneAndUpdate(
    struct PRESCstReaderCollator *collator, const struct MOXNtpTime *now, int32_t maxCount,
    int update, const void *key, int32_t mode, const struct MOXNtpTime *delay, int force,
    uint32_t *readConditionStates, uint32_t *queryConditionStates, struct REDAWorker *worker);
/* Removes expired entries of one instance, oldest first; 1 as soon as count
 * (> 0) samples are gone; count 0 removes every expired entry. */
PAVO_EXPORT int PRESCstReaderCollator_pruneByInstance(
    struct PRESCstReaderCollator *collator,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry, const struct MOXNtpTime *now,
    int32_t count, uint32_t *queryConditionStates, struct REDAWorker *worker);
/* Drops up to count samples of an entry with data, oldest first, while its
 * instance keeps more than keep; an emptied entry is removed. */
PAVO_EXPORT void PRESCstReaderCollator_dropCollatorSamples(
    struct PRESCstReaderCollator *collator, int32_t *droppedCount, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, int32_t count, struct PRESCstReaderCollatorEntry *entry,
    int32_t keep, int purge, struct REDAWorker *worker);
/* Makes room for needed samples: first from the incoming sample's instance
 * (keyHash length 0: unknown), then the oldest samples of instances that
 * keep one, then any. 1 when exactly needed samples were dropped. */
PAVO_EXPORT int PRESCstReaderCollator_applyHistoryDepth(
    struct PRESCstReaderCollator *collator, int32_t *droppedCount, uint32_t *readConditionStates,
    const struct MIGRtpsKeyHash *keyHash, uint32_t *queryConditionStates, int32_t needed, int batch,
    struct REDAWorker *worker);

/* A sample without data that tells the application of the instance's state
 * change (none for a no-writers instance unless the queue generates them);
 * its identity from sourceEntry when given, else from writerGuid and
 * virtualGuid (both may be NULL). *added is 1 when it became visible. */
PAVO_EXPORT void PRESCstReaderCollator_addInvalidDataSample(
    struct PRESCstReaderCollator *collator, int *added,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry,
    const struct MOXNtpTime *sourceTimestamp, const struct MOXNtpTime *receptionTimestamp,
    const struct MOXNtpTime *receptionTime, const struct MIGRtpsGuid *writerGuid,
    const struct MIGRtpsGuid *virtualGuid, const struct PRESCstReaderCollatorEntry *sourceEntry,
    uint32_t *queryConditionStates, const struct PRESSampleSignature *sampleSignature,
    struct REDAWorker *worker);
/* Removes the instance's invalid-data sample, if it has one. */
PAVO_EXPORT void PRESCstReaderCollator_removeInvalidDataSample(
    struct PRESCstReaderCollator *collator,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry,
    uint32_t *queryConditionStates, struct REDAWorker *worker);

/* ---- dispose and unregister actions ---- */

/* The writer leaves the instance; its last active writer leaving makes the
 * instance NOT_ALIVE_NO_WRITERS with an invalid-data sample. 1 when that
 * sample became visible; 0 also when the writer had no record here. The
 * instance may be purged. */
PAVO_EXPORT int PRESCstReaderCollator_removeRemoteWriterInstance(
    struct PRESCstReaderCollator *collator,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry,
    struct PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
    const struct MOXNtpTime *sourceTimestamp, const struct MOXNtpTime *receptionTimestamp,
    const struct MOXNtpTime *receptionTime, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, const struct PRESSampleSignature *sampleSignature,
    struct REDAWorker *worker);
/* Applies the entry's unregister (lifecycle bit 1) and dispose (bit 2) to
 * its instance without storing the entry; remoteWriterQueue NULL for a
 * local one. */
PAVO_EXPORT void PRESCstReaderCollator_handleDisposeUnregisterActions(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorEntry *entry,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *receptionTime,
    struct PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, struct REDAWorker *worker);

/* ---- read, query and index conditions ---- */

/* Bits 0-23: stream offset (0, or 12 for a topic-query queue) + instance
 * (ALIVE 0, DISPOSED 4, NO_WRITERS 8) + view (NEW 0, NOT_NEW 2) + sample
 * (READ 0, NOT_READ 1). */
PAVO_EXPORT uint32_t
PRESCstReaderCollator_getReadConditionState(const struct PRESCstReaderCollator *collator);
/* values[0]: the active slots; values[1 + i]: slot i's state (0 when not
 * active). Writes 33 words. */
PAVO_EXPORT void
PRESCstReaderCollator_getQueryConditionState(const struct PRESCstReaderCollator *collator,
                                             uint32_t *values);
/* Fills slot (below maxQueryConditionFilters; 0 otherwise) with a filter:
 * its state and counts start from zero; keyOnly makes its result one per
 * instance. With changes, the samples already in the queue are evaluated
 * (the inventory) and the slot's state reported there. */
PAVO_EXPORT int PRESCstReaderCollator_addQueryConditionFilter(
    struct PRESCstReaderCollator *collator, int32_t slot, int32_t contextValue, void *compiledData,
    PRESCstReaderCollatorFilterEvaluateFnc evaluate,
    PRESCstReaderCollatorFilterEvaluateOnSerializedFnc evaluateOnSerialized, void *userData,
    int keyOnly, int deserializedEvaluation, uint32_t *changes);
/* Empties the slot: no sample passes it afterwards. */
PAVO_EXPORT int PRESCstReaderCollator_removeQueryConditionFilter(struct PRESCstReaderCollator *c,
                                                                 int32_t slot);
/* Evaluates every visible entry for one slot, in commit order; 0 when an
 * evaluation failed (the inventory stops there). */
PAVO_EXPORT int
PRESCstReaderCollator_initializeQueryConditionInventory(struct PRESCstReaderCollator *collator,
                                                        int32_t slot, uint32_t *changes);
/* Indexes of the index manager (pres/pres_readerQueueIndex.h); the queue
 * counts them. */
PAVO_EXPORT int PRESCstReaderCollator_createIndex(struct PRESCstReaderCollator *collator,
                                                  const char *indexName,
                                                  PRESReaderQueueIndexCompareFunction compare,
                                                  struct REDAExclusiveArea *conditionClass,
                                                  int32_t userDataSize, int32_t userDataAlignment);
PAVO_EXPORT int PRESCstReaderCollator_deleteIndex(struct PRESCstReaderCollator *collator,
                                                  const char *indexName);
PAVO_EXPORT struct PRESReaderQueueIndexCondition *
PRESCstReaderCollator_createIndexCondition(struct PRESCstReaderCollator *collator, void *reader,
                                           const char *indexName, const struct PRESSampleInfo *key,
                                           int32_t sampleStateMask, int32_t viewStateMask,
                                           int32_t instanceStateMask);
PAVO_EXPORT int
PRESCstReaderCollator_containsIndexCondition(struct PRESCstReaderCollator *collator, void *reader,
                                             const struct PRESReaderQueueIndexCondition *condition);
PAVO_EXPORT int
PRESCstReaderCollator_deleteIndexCondition(struct PRESCstReaderCollator *collator, void *reader,
                                           struct PRESReaderQueueIndexCondition *condition);
PAVO_EXPORT void
PRESCstReaderCollator_getIndexConditionLists(struct PRESCstReaderCollator *collator,
                                             struct REDAInlineList **becameTrue,
                                             struct REDAInlineList **becameFalse);

/* ---- remote writer queues ---- */

/* Sample-state counters of the cache status this part keeps: samples the
 * reader's content filter dropped and samples exclusive ownership refused. */
#define PRES_CST_READER_COLLATOR_CONTENT_FILTER_DROPPED_COUNT(status) ((status)->counter9)
#define PRES_CST_READER_COLLATOR_OWNERSHIP_DROPPED_COUNT(status) ((status)->counter11)

/* Masks of findRemoteWriterQueue. */
#define PRES_CST_READER_COLLATOR_ACTIVE_WRITERS 1
#define PRES_CST_READER_COLLATOR_INACTIVE_WRITERS 2

/* 1 when the queue keeps an inactive writer's state for its return
 * (instance-state recovery on a reliable reader that is no topic query). */
PAVO_EXPORT int
PRESCstReaderCollator_keepDetachedWriterState(const struct PRESCstReaderCollator *c);
/* The queue of a matched writer, made (and counted against
 * max_remote_writers unless exempt; at the limit the longest-inactive queue
 * is purged first) or, when detached writer state is kept, the writer's
 * inactive queue made active again. NULL with *failReason 1 (error) or 3
 * (out of resources). failReason, virtualSequenceNumber, entityName,
 * properties and dataRepresentation may be NULL; a zero virtual GUID is the
 * writer GUID, a zero second virtual GUID the virtual GUID. The durability
 * policy is copied plainly (its strings stay the caller's). */
PAVO_EXPORT struct PRESCstReaderCollatorRemoteWriterQueue *
PRESCstReaderCollator_getRemoteWriterQueue(
    struct PRESCstReaderCollator *collator, int32_t *failReason,
    struct REDASequenceNumber *virtualSequenceNumber, const struct MIGRtpsGuid *writerGuid,
    int32_t writerInt, const struct MIGRtpsGuid *virtualGuid,
    const struct MIGRtpsGuid *secondVirtualGuid, const struct MOXNtpTime *lifespan,
    const struct PRESDurabilityQosPolicy *durability, const int32_t *serviceKind,
    const struct PRESEntityNameQosPolicy *entityName,
    const struct PRESPresentationQosPolicy *presentation,
    const struct PRESSequenceProperty *properties,
    const struct PRESDataRepresentationQosPolicy *dataRepresentation, uint16_t vendorId,
    const struct PRESProductVersion *productVersion, int32_t exempt, struct REDAWorker *worker);
/* stateMask: PRES_CST_READER_COLLATOR_ACTIVE_WRITERS and/or _INACTIVE_WRITERS. */
PAVO_EXPORT struct PRESCstReaderCollatorRemoteWriterQueue *
PRESCstReaderCollator_findRemoteWriterQueue(struct PRESCstReaderCollator *collator,
                                            const struct MIGRtpsGuid *writerGuid,
                                            int32_t stateMask);
/* The writer is alive again: counted in its instances once more (their
 * states change with its next sample). An active queue is left alone. */
PAVO_EXPORT void
PRESCstReaderCollator_activateRemoteWriterQueue(struct PRESCstReaderCollator *collator,
                                                struct PRESCstReaderCollatorRemoteWriterQueue *q);
/* The writer's liveliness is lost: instances it was the last alive writer
 * of move to NOT_ALIVE_NO_WRITERS. 1 when an invalid-data sample became
 * visible. An inactive queue is left alone. */
PAVO_EXPORT int PRESCstReaderCollator_inactivateRemoteWriterQueue(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    uint32_t *readConditionStates, uint32_t *queryConditionStates,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *receptionTime,
    struct REDAWorker *worker);
/* The liveliness of a writer that has no queue here (its queue was refused
 * at max_remote_writers) is lost: the instances its samples made through the
 * anonymous path, and that no writer queue holds, move to
 * NOT_ALIVE_NO_WRITERS. 1 when an invalid-data sample became visible. */
PAVO_EXPORT int PRESCstReaderCollator_inactivateQueuelessWriter(
    struct PRESCstReaderCollator *collator, const struct MIGRtpsGuid *writerGuid,
    uint32_t *readConditionStates, uint32_t *queryConditionStates,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *receptionTime,
    struct REDAWorker *worker);
/* The writer is gone: its held entries are given back (none reaches the
 * application) and it leaves its instances (with notify, the instances it
 * was the last alive writer of move to NOT_ALIVE_NO_WRITERS). The queue
 * record goes back to the pool. 1 when an invalid-data sample became
 * visible. */
PAVO_EXPORT int PRESCstReaderCollator_returnRemoteWriterQueue(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    uint32_t *readConditionStates, uint32_t *queryConditionStates,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *receptionTime, int notify,
    struct REDAWorker *worker);
/* Returns every queue without changing instance states. 1. */
PAVO_EXPORT int PRESCstReaderCollator_returnAllRemoteWriterQueues(struct PRESCstReaderCollator *c,
                                                                  struct REDAWorker *worker);
/* Returns the queues inactive for at least the autopurge delay of not-alive
 * writers (with force, at least the longest-inactive one). 1 while inactive
 * queues remain. */
PAVO_EXPORT int PRESCstReaderCollator_returnExpiredInactiveRemoteWriterQueues(
    struct PRESCstReaderCollator *collator, const struct MOXNtpTime *now, int force,
    struct REDAWorker *worker);
/* Re-times the writer's visible samples by the new lifespan (NULL:
 * infinite) and keeps it for the writer's next samples. */
PAVO_EXPORT void PRESCstReaderCollator_setRemoteWriterLifespan(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    const struct MIGRtpsGuid *writerGuid, const struct MOXNtpTime *lifespan,
    const struct MOXNtpTime *receptionTime, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, struct REDAWorker *worker);
/* Takes the entry out of the held entries (the held-sample counter falls by
 * sampleCount when it was there). */
PAVO_EXPORT void PRESCstReaderCollatorRemoteWriterQueue_removeEntry(
    struct PRESCstReaderCollatorRemoteWriterQueue *queue, struct PRESCstReaderCollatorEntry *entry,
    int32_t sampleCount);

/* ---- commit, ordering and coherent sets ---- */

/* Every commit operation clears its lost and rejected counts first, adds
 * per sample, keeps the last reason and the key hash of the last rejected
 * instance, and ends by copying the read-condition state bits into
 * *readConditionStates. The result is 1 when something became visible. */

/* Commits the queue's held entries in sequence-number order: all below
 * commitFrom, then the unbroken run from it. *stopped is 1 when an entry
 * stays held. */
PAVO_EXPORT int PRESCstReaderCollator_commitRemoteWriterQueue(
    struct PRESCstReaderCollator *collator, int *stopped, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, struct MIGRtpsKeyHash *rejectedKeyHash,
    struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    const struct REDASequenceNumber *commitFrom, const struct MOXNtpTime *receptionTimestamp,
    const struct MOXNtpTime *receptionTime, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, struct REDAWorker *worker);
/* The protocol will deliver nothing below firstRelevant any more: the held
 * entries below it are committed, or (lost set) dropped uncounted unless
 * they belong to coherent sets that are kept. */
PAVO_EXPORT int PRESCstReaderCollator_updateRemoteWriterQueueFirstRelevant(
    struct PRESCstReaderCollator *collator, int *stopped, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, struct MIGRtpsKeyHash *rejectedKeyHash,
    struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    const struct REDASequenceNumber *firstRelevant, const struct MOXNtpTime *receptionTimestamp,
    const struct MOXNtpTime *receptionTime, int lost, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, struct REDAWorker *worker);
/* Samples up to sequenceNumber (unknown {-1, 0xFFFFFFFF}: the in-order mark)
 * may be committed. reservedCount (-1 unchanged) is what the protocol holds
 * for the writer. The queue joins or leaves the retry list. */
PAVO_EXPORT int PRESCstReaderCollator_commitData(
    struct PRESCstReaderCollator *collator, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, struct MIGRtpsKeyHash *rejectedKeyHash,
    struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    const struct REDASequenceNumber *sequenceNumber, int32_t reservedCount,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *receptionTime,
    uint32_t *readConditionStates, uint32_t *queryConditionStates, struct REDAWorker *worker);
/* The numbers below firstRelevant are lost. */
PAVO_EXPORT int PRESCstReaderCollator_lostData(
    struct PRESCstReaderCollator *collator, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, struct MIGRtpsKeyHash *rejectedKeyHash,
    struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    const struct REDASequenceNumber *firstRelevant, int32_t reservedCount,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *receptionTime,
    uint32_t *readConditionStates, uint32_t *queryConditionStates, struct REDAWorker *worker);
/* Commits again every queue of the retry list. */
PAVO_EXPORT int PRESCstReaderCollator_retryCommittal(
    struct PRESCstReaderCollator *collator, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, struct MIGRtpsKeyHash *rejectedKeyHash,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *receptionTime,
    uint32_t *readConditionStates, uint32_t *queryConditionStates, struct REDAWorker *worker);
/* 1 when retryCommittal has anything to commit again: a queue on the retry
 * list or a stopped virtual writer. 0: it would commit, lose and reject
 * nothing and only report the queue's read-condition states. */
PAVO_EXPORT int PRESCstReaderCollator_hasRetryWork(const struct PRESCstReaderCollator *collator);
/* Decides whether the coherent set that starts at node's entry is complete
 * (2) or incomplete (1), writing it into its held entries; a set that may
 * still grow stays undecided (0). */
PAVO_EXPORT void PRESCstReaderCollatorRemoteWriterQueue_processCoherentSetSamples(
    struct PRESCstReaderCollatorRemoteWriterQueue *queue, struct REDASkiplistNode *node);
/* 1 when the set fits max_samples_per_instance in every instance it
 * touches (expired samples may make room); else 0 with *failReason 1
 * (never) or 2 (not now). */
PAVO_EXPORT int PRESCstReaderCollator_isSetCommittable(
    struct PRESCstReaderCollator *collator, int32_t *failReason,
    struct PRESCstReaderCollatorRemoteWriterQueue *queue, struct PRESCstReaderCollatorEntry *entry,
    struct REDASkiplistNode *node, const struct MOXNtpTime *receptionTime,
    uint32_t *readConditionStates, struct REDAWorker *worker);

/* ---- instance-state consistency ---- */

/* Brings the instances the queue knows into line with a writer's answer to
 * an instance-state request: the instances it lists take the states it
 * gives; for an answer that is not a complete snapshot, the instances it
 * does not name take again the state this writer last gave them. Instances
 * are never made here. *dataAvailable becomes 1 (and is otherwise left)
 * when a transition made a sample visible. The answer's writer GUID decides
 * which writer records change: the caller accepts an answer only from that
 * writer. 0 on failure (the transitions applied stay). */
PAVO_EXPORT int PRESCstReaderCollator_processInstanceStateResponse(
    struct PRESCstReaderCollator *collator, int *dataAvailable, uint32_t *readConditionStates,
    uint32_t *queryConditionStates,
    const struct PAVO_WriterHistory_InstanceStateDataResponse *response,
    const struct MOXNtpTime *now, struct REDAWorker *worker);
/* One list of an answer, each element naming an instance by its key hash,
 * applied with targetState (1 alive, 2 disposed, 4 no writers). */
PAVO_EXPORT int PRESCstReaderCollator_processInstancesInResponseSample(
    struct PRESCstReaderCollator *collator, int *dataAvailable, uint32_t *queryConditionStates,
    const struct PAVO_WriterHistory_InstanceUpdateDataSeq *list, int32_t targetState,
    const struct MIGRtpsGuid *writerGuid, const struct MOXNtpTime *now, struct REDAWorker *worker);
/* The first count instances of instanceList (one of the queue's instance
 * lists) that the answer does not name take again the writer's last state
 * when the writer has touched them since its last complete snapshot. */
PAVO_EXPORT int PRESCstReaderCollator_processOptimizedInstanceSnapshot(
    struct PRESCstReaderCollator *collator, int *dataAvailable, uint32_t *queryConditionStates,
    const struct PAVO_WriterHistory_InstanceStateDataResponse *response,
    const struct MIGRtpsGuid *writerGuid, struct REDAInlineList *instanceList, int32_t count,
    const struct MOXNtpTime *now, struct REDAWorker *worker);
/* 1 when an element of list names the instance (any element with a key
 * hash names an instance whose key hash is empty). */
PAVO_EXPORT int PRESCstReaderCollator_findInstanceInResponseSequence(
    const struct PAVO_WriterHistory_InstanceUpdateDataSeq *list,
    const struct PRESCstReaderCollatorKeyedEntry *instance);
/* Moves the instance to targetState as writerRecord's writer reported it at
 * updateTime, with an invalid-data sample; a detached instance is
 * registered again. 1 when applied or declined (the propagate switches, an
 * older update time), 0 on failure. */
PAVO_EXPORT int PRESCstReaderCollator_applyInstanceStateConsistencyTransition(
    struct PRESCstReaderCollator *collator, int *dataAvailable, uint32_t *queryConditionStates,
    struct PRESCstReaderCollatorKeyedEntry *instance, int32_t targetState,
    const struct MOXNtpTime *updateTime,
    struct PRESCstReaderCollatorRemoteWriterEntry *writerRecord, const struct MOXNtpTime *now,
    struct REDAWorker *worker);

/* ---- virtual writers and application acknowledgement ---- */

/* Commits the virtual writer's committable virtual samples in virtual
 * sequence order (collator NULL: a service timeout; the outcome of every
 * queue goes to its committal record). *stop is set when a commit stopped
 * for lack of resources. The counts are added to. Returns data available. */
PAVO_EXPORT int PRESCstReaderCollator_commitVirtualWriter(
    struct PRESCstReaderCollator *collator, struct PRESReaderQueueVirtualWriter *virtualWriter,
    int *stop, int32_t *lostCount, int32_t *lostReason, int32_t *rejectedCount,
    int32_t *rejectedReason, struct MIGRtpsKeyHash *rejectedKeyHash,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *receptionTime,
    uint32_t *readConditionStates, uint32_t *queryConditionStates, struct REDAWorker *worker);
PAVO_EXPORT int PRESCstReaderCollator_commitVirtualSample(
    struct PRESCstReaderCollator *collator, struct PRESReaderQueueVirtualSample *virtualSample,
    int *stop, int32_t *lostCount, int32_t *lostReason, int32_t *rejectedCount,
    int32_t *rejectedReason, struct MIGRtpsKeyHash *rejectedKeyHash,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *receptionTime,
    uint32_t *readConditionStates, uint32_t *queryConditionStates, struct REDAWorker *worker);
/* Records last as committed in the instance entry (or the virtual writer);
 * with application acknowledgement the numbers that never reach the
 * application are acknowledged. entry, instanceEntry, related and its
 * arguments may be NULL. 0 when an acknowledgement failed. */
PAVO_EXPORT int PRESCstReaderCollator_updateLastCommitedSn(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorEntry *entry,
    struct PRESReaderQueueVirtualWriter *virtualWriter,
    struct PRESCstReaderCollatorInstanceVirtualWriterEntry *instanceEntry,
    const struct REDASequenceNumber *lastSequenceNumber,
    struct PRESReaderQueueVirtualWriter *relatedVirtualWriter,
    struct PRESCstReaderCollatorInstanceVirtualWriterEntry *relatedInstanceEntry,
    const struct REDASequenceNumber *relatedSequenceNumber);
/* failKind 3 at max_remote_virtual_writers_per_instance, 5 out of memory. */
PAVO_EXPORT struct PRESCstReaderCollatorInstanceVirtualWriterEntry *
PRESCstReaderCollator_assertInstanceVirtualWriterEntry(
    struct PRESCstReaderCollator *collator, int32_t *failKind,
    struct PRESCstReaderCollatorKeyedEntry *instance,
    struct PRESReaderQueueVirtualWriter *virtualWriter);
/* virtualWriter NULL: found by virtualWriterGuid. *acked is 1 when the
 * number was newly acknowledged. */
PAVO_EXPORT int PRESCstReaderCollator_acknowledgeVirtualSample(
    struct PRESCstReaderCollator *collator, int *acked,
    struct PRESReaderQueueVirtualWriter *virtualWriter, const struct MIGRtpsGuid *virtualWriterGuid,
    const struct REDASequenceNumber *virtualSequenceNumber, const struct REDABuffer *responseData,
    int32_t persistNow, struct REDAWorker *worker);
PAVO_EXPORT int PRESCstReaderCollator_acknowledgeVirtualSamples(
    struct PRESCstReaderCollator *collator, struct PRESReaderQueueVirtualWriter *virtualWriter,
    const struct MIGRtpsGuid *virtualWriterGuid,
    const struct REDASequenceNumber *firstSequenceNumber,
    const struct REDASequenceNumber *lastSequenceNumber, const struct REDABuffer *responseData);
PAVO_EXPORT int
PRESCstReaderCollator_acknowledgeAllReadSamples(struct PRESCstReaderCollator *collator,
                                                const struct REDABuffer *responseData,
                                                struct REDAWorker *worker);
/* A writer's APP_ACK_CONF; it only looks records up. */
PAVO_EXPORT int PRESCstReaderCollator_confirmAcknowledgement(struct PRESCstReaderCollator *collator,
                                                             const struct MIGRtpsGuid *writerGuid,
                                                             struct MIGRtpsAppAck *confirmation);
/* count newly acknowledged samples of the virtual writer: the remote writer
 * queues whose count reaches their threshold join the acknowledged remote
 * writer list, and onSendAppAck is called once when any did. */
PAVO_EXPORT void PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(
    struct PRESCstReaderCollator *collator, struct PRESReaderQueueVirtualWriter *virtualWriter,
    uint32_t count);
/* A remote writer's writer information: the virtual writers it carries and
 * what it holds of them; commits what became committable. Returns data
 * available; *physicalWriterAdded is 1 when the queue became a physical writer
 * of a virtual writer. Only with availability or application
 * acknowledgement. */
PAVO_EXPORT int PRESCstReaderCollator_newWriterInfo(
    struct PRESCstReaderCollator *collator, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, struct MIGRtpsKeyHash *rejectedKeyHash,
    int *physicalWriterAdded, struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    struct MIGRtpsWriterInfoList *writerInfoList, const struct MOXNtpTime *receptionTimestamp,
    const struct MOXNtpTime *receptionTime, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, struct REDAWorker *worker);
/* The physical writer entries that stand for the queue. */
PAVO_EXPORT struct PRESReaderQueuePhysicalWriter *
PRESCstReaderCollator_getFirstVirtualPhysicalWriter(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorRemoteWriterQueue *queue);
PAVO_EXPORT struct PRESReaderQueuePhysicalWriter *
PRESCstReaderCollator_getNextVirtualPhysicalWriter(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    struct PRESReaderQueuePhysicalWriter *current);
/* Marks the queue's APP_ACK as waiting for confirmation and copies it. */
PAVO_EXPORT void PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(
    struct PRESCstReaderCollatorRemoteWriterQueue *queue, struct MIGRtpsAppAck *out);

/* ---- making an entry visible ---- */

/* Makes one entry visible or drops it with its effects applied (1), or
 * leaves it where it is (0: it cannot be committed now; *failReason 1 a
 * limit refused it, 2 an internal failure). *returnEntry asks the caller to
 * give the entry back; *lost and *rejected to count its samples.
 * queue is NULL for an anonymous sample, whose writer GUID anonymousSource
 * (16 octets, or NULL) names. */
PAVO_EXPORT int PRESCstReaderCollator_addCollatorEntryToPolled(
    struct PRESCstReaderCollator *collator, int32_t *failReason, int *returnEntry,
    int *dataAvailable, int *lost, int32_t *lostReason, int *rejected, int32_t *rejectedReason,
    struct MIGRtpsKeyHash *rejectedKeyHash, struct PRESCstReaderCollatorEntry *entry,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *receptionTime,
    struct PRESCstReaderCollatorRemoteWriterQueue *queue, const unsigned char *anonymousSource,
    uint32_t *readConditionStates, uint32_t *queryConditionStates, struct REDAWorker *worker);

/* ---- receiving samples ---- */

/* One DATA a matched remote writer delivered (received), or a sample the
 * outer library adds to the writer's queue (local; received, the first
 * relevant numbers and remoteCryptoHandle are then NULL and reservedCount
 * -1). firstRelevantBefore and After are what the reliable protocol reports
 * around this DATA; reservedCount (-1 not given) the samples it holds for
 * the writer. The outputs are cleared first; *inlineQosBits gets the
 * inline-QoS-present bits of the first entry stored. 1 when the DATA was
 * consumed (stored, committed or counted lost), 0 when it was not
 * (rejected, or a failure). samplesExceeded and inlineQosBits may be NULL. */
PAVO_EXPORT int PRESCstReaderCollator_newData(
    struct PRESCstReaderCollator *collator, int32_t *dataAvailable, int32_t *samplesExceeded,
    int32_t *lostCount, int32_t *lostReason, int32_t *rejectedCount, int32_t *rejectedReason,
    struct MIGRtpsKeyHash *rejectedKeyHash, int32_t *inlineQosBits,
    struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    const struct REDASequenceNumber *firstRelevantBefore,
    const struct REDASequenceNumber *firstRelevantAfter, struct MIGReceivedSample *received,
    const struct PRESPsReaderLocalData *local, void *remoteCryptoHandle, int32_t ownershipStrength,
    int32_t reservedCount, const struct MOXNtpTime *receptionTimestamp,
    const struct MOXNtpTime *receptionTime, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, struct PRESParticipant *participant, struct REDAWorker *worker);
/* A DATA of a writer without a remote writer queue; 0 at once when the
 * writer's queue already received that number. */
PAVO_EXPORT int PRESCstReaderCollator_newAnonData(
    struct PRESCstReaderCollator *collator, int32_t *dataAvailable, int32_t *lostCount,
    int32_t *lostReason, int32_t *rejectedCount, int32_t *rejectedReason,
    struct MIGRtpsKeyHash *rejectedKeyHash, struct MIGReceivedSample *received,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *receptionTime,
    uint32_t *readConditionStates, uint32_t *queryConditionStates,
    struct PRESParticipant *participant, struct REDAWorker *worker);
/* How many more DATA the writer may send now. */
PAVO_EXPORT int32_t PRESCstReaderCollator_getFreeCount(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    struct REDAWorker *worker);
/* 1 when reservedCount would exceed max_samples_per_remote_writer or
 * max_samples; 0 for -1. */
PAVO_EXPORT int PRESCstReaderCollator_totalSampleCountsExceeded(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    int32_t reservedCount);
/* Reads the DATA's inline QoS (or the local data's identity) into entry.
 * 0 refuses the DATA. */
PAVO_EXPORT int PRESCstReaderCollator_storeInlineQos(
    struct PRESCstReaderCollator *collator, int32_t *failKind,
    struct PRESCstReaderCollatorEntry *entry, struct MIGReceivedSample *received,
    const struct PRESPsReaderLocalData *local, struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    struct PRESParticipant *participant, struct REDAWorker *worker);
/* Turns the DATA into the entries of current (createEntries), stores the
 * payloads (storeData); a failure gives the current entries back. */
PAVO_EXPORT int PRESCstReaderCollator_storeSampleToEntry(
    struct PRESCstReaderCollator *collator, int32_t *failKind, int32_t *storedCount,
    struct REDAInlineList *current, int32_t *lostCount, int32_t *lostReason,
    struct PRESCstReaderCollatorRemoteWriterQueue *queue, struct MIGReceivedSample *received,
    const struct PRESPsReaderLocalData *local, int32_t ownershipStrength, int isBatch,
    int filterRedundant, int createEntries, int storeData, struct PRESParticipant *participant,
    struct REDAWorker *worker);
/* Stores one sample's payload from the payload stream's position;
 * *deserializationFailed marks a sample that could not be read (the call
 * still succeeds). */
PAVO_EXPORT int PRESCstReaderCollator_storeSampleData(
    struct PRESCstReaderCollator *collator, int32_t *failKind, int *deserializationFailed,
    struct PRESCstReaderCollatorKeyedEntry **cachedInstance, int inBatch,
    struct PRESCstReaderCollatorSample *sample, const struct MIGRtpsKeyHash *keyHash,
    struct MIGReceivedSample *received, const struct PRESPsReaderLocalData *local,
    int32_t serializedLength);
/* Gives back the entries of list from first (NULL: its first), each taken
 * out of skiplist when one is given. */
PAVO_EXPORT void PRESCstReaderCollator_returnCurrentEntries(
    struct PRESCstReaderCollator *collator, struct REDAInlineList *list,
    struct PRESCstReaderCollatorEntry *first, struct REDASkiplist *skiplist,
    struct REDAWorker *worker);

/* ---- read, take and loans ---- */

/* dataArray and infoArray point to pointer arrays (NULL: taken from the
 * pool); the counts are the slots already used on entry and the total on
 * return. maxSamples -1 unlimited; masks -1 accept all; queryConditionIndex
 * -1 none; indexCondition and instanceHandle may be NULL. *failReason (may
 * be NULL): PRES_RETURN_OK, PRES_RETURN_OUT_OF_RESOURCES (a loan budget or
 * the infos ran out; the call succeeds with what it has) or
 * PRES_RETURN_NOT_FOUND. *instanceFailReason (may be NULL):
 * PRES_RETURN_NO_INSTANCE for an unknown instance, PRES_RETURN_ERROR when a
 * read sequence number could not be recorded. */
PAVO_EXPORT int PRESCstReaderCollator_readOrTake(
    struct PRESCstReaderCollator *collator, int32_t *failReason, int32_t *instanceFailReason,
    void ***dataArray, int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
    int32_t *infoCount, int32_t maxSamples, const struct PRESInstanceHandle *instanceHandle,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t queryConditionIndex, const struct PRESReaderQueueIndexCondition *indexCondition,
    uint32_t *readConditionStates, uint32_t *queryConditionChanges, int take,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESCstReaderCollator_read(
    struct PRESCstReaderCollator *collator, int32_t *failReason, void ***dataArray,
    int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
    int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t queryConditionIndex, const struct PRESReaderQueueIndexCondition *indexCondition,
    uint32_t *readConditionStates, uint32_t *queryConditionChanges, struct REDAWorker *worker);
PAVO_EXPORT int PRESCstReaderCollator_take(
    struct PRESCstReaderCollator *collator, int32_t *failReason, void ***dataArray,
    int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
    int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t queryConditionIndex, const struct PRESReaderQueueIndexCondition *indexCondition,
    uint32_t *readConditionStates, uint32_t *queryConditionChanges, struct REDAWorker *worker);
PAVO_EXPORT int PRESCstReaderCollator_readInstance(
    struct PRESCstReaderCollator *collator, int32_t *failReason, int32_t *instanceFailReason,
    void ***dataArray, int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
    int32_t *infoCount, int32_t maxSamples, const struct PRESInstanceHandle *instanceHandle,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t queryConditionIndex, uint32_t *readConditionStates, uint32_t *queryConditionChanges,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESCstReaderCollator_takeInstance(
    struct PRESCstReaderCollator *collator, int32_t *failReason, int32_t *instanceFailReason,
    void ***dataArray, int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
    int32_t *infoCount, int32_t maxSamples, const struct PRESInstanceHandle *instanceHandle,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t queryConditionIndex, uint32_t *readConditionStates, uint32_t *queryConditionChanges,
    struct REDAWorker *worker);
/* The next NOT_READ sample copied into userSample and sampleInfo, its loan
 * returned at once; *found 0 when there was none. */
PAVO_EXPORT int PRESCstReaderCollator_readOrTakeNextSample(struct PRESCstReaderCollator *collator,
                                                           int *found, void *userSample,
                                                           struct PRESSampleInfo *sampleInfo,
                                                           uint32_t *readConditionStates,
                                                           uint32_t *queryConditionChanges,
                                                           int take, struct REDAWorker *worker);
PAVO_EXPORT int PRESCstReaderCollator_readNextSample(struct PRESCstReaderCollator *collator,
                                                     int *found, void *userSample,
                                                     struct PRESSampleInfo *sampleInfo,
                                                     uint32_t *readConditionStates,
                                                     uint32_t *queryConditionChanges,
                                                     struct REDAWorker *worker);
PAVO_EXPORT int PRESCstReaderCollator_takeNextSample(struct PRESCstReaderCollator *collator,
                                                     int *found, void *userSample,
                                                     struct PRESSampleInfo *sampleInfo,
                                                     uint32_t *readConditionStates,
                                                     uint32_t *queryConditionChanges,
                                                     struct REDAWorker *worker);
/* Returns the loan of the count infos of infoArray (those of other queues
 * are skipped) and the slots become empty. */
PAVO_EXPORT void PRESCstReaderCollator_finish(struct PRESCstReaderCollator *collator,
                                              struct PRESLoanedSampleInfo **infoArray,
                                              int32_t count, uint32_t *readConditionStates,
                                              uint32_t *queryConditionChanges,
                                              struct REDAWorker *worker);
PAVO_EXPORT int PRESCstReaderCollator_hasOutstandingLoans(const struct PRESCstReaderCollator *c);
PAVO_EXPORT int PRESCstReaderCollator_getSampleArrays(struct PRESCstReaderCollator *collator,
                                                      struct PRESLoanedSampleInfo ***infoArray,
                                                      void ***dataArray);
PAVO_EXPORT void PRESCstReaderCollator_returnSampleArrays(struct PRESCstReaderCollator *collator,
                                                          struct PRESLoanedSampleInfo ***infoArray,
                                                          void ***dataArray);
PAVO_EXPORT void PRESCstReaderCollator_returnSampleBuffer(struct PRESCstReaderCollator *collator,
                                                          char *buffer);
/* Nanoseconds of a fraction as handed to the application. */
PAVO_EXPORT void PRESCstReaderCollator_timeToSampleInfoTime(struct PRESSampleInfoTime *out,
                                                            const struct MOXNtpTime *time);

/* ---- locally produced samples ---- */

/* Fills a local data sample from its source. */
typedef int (*PRESCstReaderCollatorTransformFnc)(void *sampleData, void *source,
                                                 void *sourceParameter, struct REDAWorker *worker);

#define PRES_CST_READER_COLLATOR_LOCAL_DATA 0
#define PRES_CST_READER_COLLATOR_LOCAL_DISPOSE 1
#define PRES_CST_READER_COLLATOR_LOCAL_UNREGISTER 2

/* A sample the local side produces itself (kind: data, dispose or
 * unregister), made visible at once. The outputs are cleared first; a
 * sample refused by a limit or dropped by destination order or the
 * time-based filter still gives 1 (lost reasons 2, 15, 16; rejected reason 2
 * with the key hash). 0 for an unknown kind, a failed transform, no entry
 * memory, or max_samples_per_instance. sourceTimestamp may be NULL. */
PAVO_EXPORT int PRESCstReaderCollator_addSample(
    struct PRESCstReaderCollator *collator, int32_t *dataAvailable, int32_t *lost,
    int32_t *lostReason, int32_t *rejected, int32_t *rejectedReason,
    struct MIGRtpsKeyHash *rejectedInstance, PRESCstReaderCollatorTransformFnc transform,
    void *source, void *sourceParameter, const struct MIGRtpsGuid *writerGuid,
    const struct MIGRtpsKeyHash *keyHash, const struct MOXNtpTime *sourceTimestamp, int32_t kind,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *now,
    uint32_t *readConditionStates, uint32_t *queryConditionChanges, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
