/* pres/pres_psReaderQueue.h: the reader queue of a reader whose topic has no
 * key. Every received sample is one entry, kept per matched remote writer in
 * sequence-number order until it is committed to the application queue. The
 * queue takes no lock: the caller holds the reader's exclusive area around
 * every call, and every pool is created without a mutex. Results are 1 for
 * success and 0 for failure unless said otherwise; an optional fail reason
 * is set on entry and changed only to a more specific failure. */
#ifndef pres_psReaderQueue_h
#define pres_psReaderQueue_h
#include "mig/mig_receivedSample.h"
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsAppAck.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_identity.h"
#include "pres/pres_participant.h"
#include "pres/pres_psReaderLocalData.h"
#include "pres/pres_qos.h"
#include "pres/pres_readerQueue.h"
#include "pres/pres_readerQueueIndex.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "pres/pres_sampleInfo.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_skiplist.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXCdrStream;
struct MOXClock;
struct REDAFastBufferPool;
struct REDAWorker;
struct PRESTypePlugin;
struct PRESSampleSignature;
struct PRESPsReaderQueue;
struct PRESPsReaderQueueEntry;
struct PRESPsReaderQueueRemoteWriterQueue;

/* Fail reasons of the queue's operations. */
#define PRES_PS_READER_QUEUE_FAIL_ERROR 1
#define PRES_PS_READER_QUEUE_FAIL_OUT_OF_ENTRIES 1 /* getQueueEntry: maxEntries reached */
#define PRES_PS_READER_QUEUE_FAIL_NO_RESOURCE 2
#define PRES_PS_READER_QUEUE_FAIL_OUT_OF_RESOURCES 3

/* Lost reason of a sample whose data could not be kept. */
#define PRES_PS_READER_QUEUE_LOST_SAMPLE_DATA 13

/* Entry flags set from the inline QoS. */
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_DURABILITY 0x1
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_PRESENTATION 0x2
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_DEADLINE 0x4
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_LATENCY_BUDGET 0x8
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_OWNERSHIP 0x10
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_OWNERSHIP_STRENGTH 0x20
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_LIVELINESS 0x40
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_PARTITION 0x80
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_RELIABILITY 0x100
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_TRANSPORT_PRIORITY 0x200
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_LIFESPAN 0x400
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_DESTINATION_ORDER 0x800
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_COHERENT_SET 0x1000
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_FILTER_SIGNATURE 0x2000
#define PRES_PS_READER_QUEUE_ENTRY_FLAG_GROUP_COHERENT_SET 0x4000

/* A sample the writer removed from a batch but the reader accepted. */
#define PRES_PS_READER_QUEUE_SAMPLE_FLAG_WRITER_REMOVED 0x20

/* Handle kinds of a user sample. */
#define PRES_PS_READER_QUEUE_SAMPLE_HANDLE_LENT_PAYLOAD 2
#define PRES_PS_READER_QUEUE_SAMPLE_HANDLE_LOCAL 3

/* ---- the property ---- */

struct PRESPsReaderQueueTypeSupport {
    void *pluginData;
    int32_t paddingKind;
};

struct PRESPsReaderQueueProperty {
    struct PRESReaderQueueProperty base;
    /* The reader's GUID (its object id is base.readerEntityId). */
    struct MIGRtpsGuid readerGuid;
    /* Filter on the serialized form even when the type plugin does not ask. */
    int32_t filterOnSerializedOnly;
    struct MIGRtpsGuid virtualReaderGuid;
    int32_t initialSamples;
    int32_t maxSamples; /* -1 unlimited */
    int32_t sampleAllocationIncrement;
    int32_t maxSamplesPerRemoteWriter;
    int32_t initialInfos;
    int32_t maxInfos;
    int32_t infoAllocationIncrement;
    int32_t initialOutstandingReads;
    int32_t maxOutstandingReads;
    int32_t readAllocationIncrement;
    int32_t maxSamplesPerRead;
    int32_t maxQueryConditionFilters;
    struct PRESReliabilityQosPolicy reliability;
    struct PRESCstReaderCollatorPresentation presentation;
    struct MOXNtpTime deadlinePeriod;
    int32_t ownershipKind; /* 1 exclusive */
    int32_t virtualOwnership;
    struct PRESDestinationOrderQosPolicy destinationOrder;
    struct MOXNtpTime minimumSeparation;
    int32_t historyKind; /* 0 keep last, 1 keep all */
    int32_t historyDepth;
    struct PRESReaderDataLifecycleQosPolicy readerDataLifecycle;
    struct PRESDurabilityQosPolicy durability;
    int32_t immutableWord3;
    struct PRESPsReaderQueueTypeSupport typeSupport;
    int32_t restoreState;
    int32_t virtualWriterMode;
    struct PRESAvailabilityQosPolicy availability;
    int32_t filterOldSamples;
    int32_t checkpointFrequency;
    int32_t maxAppAckResponseLength;
    int32_t delegateReliability;
    int32_t keepAppAckResponses;
    struct MOXNtpTime appAckResponseKeepDuration;
    int32_t samplesPerAppAck;
    struct PRESReaderQueueAllocation virtualReaderAllocation;
    struct PRESReaderQueueAllocation serviceRemoteWriterAllocation;
    int32_t computeSampleHash;
    int32_t deserializeSampleSignature;
    char *topicName;
    char *typeName;
    uint32_t cdrSupportMask;
    int32_t acceptWriterRemovedBatchSamples;
    int32_t logWriterRemovedBatchSamples;
    int32_t generateNotAliveNoWritersSample;
};

/* ---- samples and entries ---- */

struct PRESPsReaderQueueAckTarget {
    struct PRESReaderQueueVirtualWriter *virtualWriter;
    struct REDASequenceNumber sn;
};

#define PRES_PS_READER_QUEUE_MAX_ACK_TARGETS 5

struct PRESPsReaderQueueSample {
    struct REDAInlineListNode node;
    uint32_t flags;
    int32_t expectedTopicQuerySampleCount; /* -1 unknown */
    struct PRESPsReaderQueueEntry *entry;
    struct REDASequenceNumber sequenceNumber;
    struct REDASequenceNumber originalWriterSn;
    struct MIGRtpsGuid originalWriterGuid;
    struct MIGRtpsGuid relatedOriginalWriterGuid;
    struct REDASequenceNumber relatedOriginalWriterSn;
    void *userSample;
    void *userSampleHandle;
    int32_t ownsUserSample;
    int32_t skip;
    struct MOXNtpTime sourceTimestamp;
    int32_t hasSourceTimestamp;
    int32_t loanCount;
    int32_t pruned;
    int32_t ackTargetCount;
    struct PRESPsReaderQueueAckTarget ackTargets[PRES_PS_READER_QUEUE_MAX_ACK_TARGETS];
    int32_t sampleState;  /* 1 read, 2 not read */
    int32_t filterResult; /* 0 not evaluated, 1 passes, 2 fails */
    uint32_t queryConditionMask;
    struct REDAInlineList filterMemberNodes;
    uint32_t serializedSize; /* without padding */
    int32_t dataPosition;
    struct MIGRtpsGuid relatedReaderGuid;
    struct MIGRtpsGuid relatedSourceGuid;
    struct MIGRtpsGuid sourceGuid;
    unsigned char sampleHash[16];
    unsigned char cleared[2];
    int32_t value8020[2];
    /* The transport-lent payload the user sample points into, kept until
     * the user sample is returned; NULL otherwise. */
    char *lentPayload;
    int32_t userSampleHandleKind;
};

struct PRESPsReaderQueueEntry {
    struct REDAInlineListNode node;
    struct PRESPsReaderQueueGroupSample groupSample;
    struct REDASequenceNumber sequenceNumber;
    int32_t subIndex;
    struct REDASequenceNumber originalWriterSn;
    struct PRESPsReaderQueueSample firstSample;
    struct REDAInlineList sampleList;
    int32_t ownershipStrength;
    int32_t filterSignatureResult;
    int32_t directedToThisReader;
    struct PRESReaderQueueCoherentSetInfo coherentSetInfo;
    struct PRESReaderQueueEndCoherentSetInfo endCoherentSetInfo;
    uint64_t receptionSequenceNumber;
    struct MOXNtpTime receptionTime;
    struct MOXNtpTime filterTime;
    struct MOXNtpTime lifespan;
    struct MOXNtpTime lifespanExpiry;
    struct MIGRtpsGuid writerGuid;
    struct MIGRtpsGuid writerVirtualGuid;
    struct MIGRtpsGuid virtualGuid;
    int32_t hasVirtualGuid;
    int32_t readSampleCount;
    int32_t disposedGeneration;
    int32_t noWritersGeneration;
    struct MIGRtpsGuid relatedWriterGuid;
    struct REDASequenceNumber relatedSn;
    int32_t loanCount;
    struct PRESPsReaderQueueEntry *polledNext;
    struct PRESPsReaderQueueEntry *polledPrevious;
    uint32_t flags;
    int32_t autoAcknowledge;
    struct PRESReaderQueueVirtualWriter *virtualWriter;
    int32_t removed;
    struct PRESPsReaderQueueRemoteWriterQueue *remoteWriterQueue;
    struct PRESPsReaderQueue *queue;
    struct MIGRtpsGuid relatedReaderGuid;
    struct MIGRtpsGuid relatedSourceGuid;
    struct MIGRtpsGuid sourceGuid;
    int32_t otherTopicQuery;
    struct PRESSampleSignature *sampleSignature;
    int32_t queryFilterEpoch;
    uint16_t encapsulationId; /* 0xFFFF until known */
};

/* ---- query-condition filter slots ---- */

/* One sample's membership of one slot's filter queue. */
struct PRESPsReaderQueueSampleFilterMemberNode {
    struct REDAInlineListNode filterNode; /* in the slot's filterQueue */
    struct PRESPsReaderQueueSample *sample;
    struct REDAInlineListNode sampleNode; /* in the sample's filterMemberNodes */
    int32_t slot;
};

/* A query condition's filter and the committed samples with data that pass
 * it, in commit order. readCount + notReadCount is the filter queue's size,
 * plus one while the not-alive sample is present. */
struct PRESPsReaderQueueQueryConditionContentFilterEntry {
    struct PRESReaderContentFilterPolicy filter; /* evaluated like the reader's */
    struct REDAInlineList filterQueue;
    int32_t filterQueueCount;
    uint64_t clearedWord;
    int32_t given;
    int32_t readCount;
    int32_t notReadCount;
};

#define PRES_PS_READER_QUEUE_MAX_QUERY_CONDITION_SLOTS 32
/* The changed-query-condition words: word 0 the slots changed, then one
 * word per slot with its state bits. */
#define PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS                                                 \
    (1 + PRES_PS_READER_QUEUE_MAX_QUERY_CONDITION_SLOTS)

/* ---- remote writer queues ---- */

#define PRES_PS_READER_QUEUE_INLINE_NAME_LENGTH 64

struct PRESPsReaderQueueRemoteWriterQueue {
    /* What the common part reads (vendor and product version) first. */
    struct PRESReaderRemoteWriterQueue base;
    struct REDAInlineListNode ackedNode;
    struct REDASkiplist entrySkiplist;
    struct MIGRtpsGuid writerGuid;
    struct MIGRtpsGuid virtualGuid;
    struct MOXNtpTime lifespan;
    int32_t ownershipStrength;
    int32_t isActive;
    int32_t sampleCount;
    int32_t pendingSampleCount;
    struct REDASequenceNumber nextCommittalSn;
    struct REDASequenceNumber firstAvailableSn;
    struct REDASequenceNumber lastClosedCoherentSetSn;
    struct PRESPsReaderQueueRemoteWriterQueue *next;
    struct PRESPsReaderQueueRemoteWriterQueue *previous;
    struct PRESReaderQueueVirtualWriter *virtualWriter;
    struct PRESReaderQueueVirtualWriter *groupVirtualWriter;
    struct MIGRtpsAppAck appAck;
    struct REDAInlineList appAckIntervals;
    int32_t hasAppAck;
    struct PRESDurabilityQosPolicy writerDurability;
    struct PRESCstReaderCollatorPresentation writerPresentation;
    int32_t writerKind;
    char *name; /* points at nameBuffer or a heap copy; NULL without name */
    char nameBuffer[PRES_PS_READER_QUEUE_INLINE_NAME_LENGTH + 1];
    int32_t maxSamplesPerDataSeen;
    int32_t excludedFromLimit;
    int32_t virtualQueuedCount;
    int32_t commitImmediately;
    struct REDAInlineList physicalWriters;
    int32_t ownsPhysicalWriters;
    struct PRESPsReaderQueue *readerQueue;
    struct REDAInlineListNode queueNode;
    struct REDASequenceNumber lastLocalSn;
    struct REDAInlineListNode serviceNode;
    int32_t autopurgeVirtualGuid;
    int32_t sourceTimestampWarned;
    struct REDASequenceNumber highestReceivedSn;
    int32_t missedDeadline;
    /* Samples acknowledged since this writer's last APP_ACK was due. */
    uint32_t ackedSampleCount;
};

/* ---- the queue ---- */

struct PRESPsReaderQueue {
    struct PRESReaderQueue base;
    struct PRESReaderQueueComittalInfo committalInfo;
    struct REDASkiplistDescription skiplistDescription;
    struct PRESPsReaderQueueEntry *polledFirst;
    struct PRESPsReaderQueueEntry *polledLast;
    int32_t polledCount;
    int32_t loanCount;
    struct PRESPsReaderQueueEntry *firstUnreadEntry;
    struct REDAFastBufferPool *entryPool;
    struct REDAFastBufferPool *sampleSignaturePool;
    struct REDAFastBufferPool *samplePool;
    int32_t entryCount;
    int32_t maxEntries;
    int32_t totalSampleCount;
    struct REDAFastBufferPool *remoteWriterPool;
    struct PRESPsReaderQueueRemoteWriterQueue *firstWriterQueue;
    struct PRESPsReaderQueueRemoteWriterQueue *lastWriterQueue;
    struct REDAInlineList ackedRemoteWriterList;
    struct REDAFastBufferPool *coherentSetInfoPool;
    struct REDAFastBufferPool *infoPool;
    struct REDAFastBufferPool *ptrArrayPool;
    struct MOXCdrStream *stream;
    struct MOXCdrStream *batchSampleInfoStream;
    void *typePluginEndpointData;
    void *sharedSample;
    struct PRESPsReaderQueueProperty property;
    int32_t activeWriterCount;
    int32_t checkExpirations;
    int32_t viewState;     /* 1 new, 2 not new */
    int32_t instanceState; /* 1 alive, 2 not alive disposed, 4 not alive no writers */
    int32_t readEntryCount;
    int32_t notReadEntryCount;
    uint32_t activeQueryConditionMask;
    int32_t queryFilterEpoch;
    void *_queryConditionFilterInfo;
    struct REDAFastBufferPool *sampleFilterMemberNodePool;
    int32_t disposedGenerationCount;
    int32_t noWritersGenerationCount;
    uint64_t receptionSequenceNumber;
    int32_t notAliveSamplePresent;
    struct PRESPsReaderQueueGroupSample notAliveGroupSample;
    int32_t notAliveSampleState;
    struct MIGRtpsGuid notAliveWriterGuid;
    struct MIGRtpsGuid notAliveWriterVirtualGuid;
    int32_t notAliveHasWriter;
    uint64_t notAliveReceptionSequenceNumber;
    struct MOXNtpTime lastFilterTime;
    struct MOXNtpTime lastSampleTime;
    struct MOXNtpTime notAliveTime;
    struct MOXNtpTime notAliveReceptionTime;
    /* When the not-alive sample is purged: infinite until an autopurge
     * delay sets it. */
    struct MOXNtpTime notAliveExpiryTime;
    struct MOXNtpTime lastSourceTimestamp;
    struct MIGRtpsGuid ownerGuid;
    struct MIGRtpsGuid ownerVirtualGuid;
    struct MIGRtpsGuid lastSourceGuid;
    int32_t ownerStrength;
    int32_t hasFiniteDeadline;
    int32_t isEnabled;
    const struct PRESReaderContentFilterPolicy *contentFilter;
    struct MOXClock *clock;
    struct PRESSampleInfoHooks loanedInfoHooks;
    int32_t hasLoanedInfoHooks;
    struct PRESReaderQueueVirtualWriterList *virtualWriterList;
    int32_t ownsVirtualWriterList;
    struct PRESReaderQueueVirtualReader *virtualReader;
    int32_t maxSamplesPerDataSeen;
    int32_t hasListener;
    struct PRESReaderQueueListener listener;
    struct PRESReaderQueueListenerData listenerData;
    void *reader;
    struct REDAInlineList committalInfoList;
    struct PRESReaderQueueIndexManager *indexManager;
    int32_t indexCount;
    /* index conditions whose view or instance mask is not all ones */
    int32_t stateFilteredIndexConditionCount;
    struct REDAInlineList writerQueueNodes;
    int32_t writerQueueNodeCount;
    int32_t computeSampleHash;
    struct PRESParticipant *participant;
    /* A reserved count came once from the reader service. */
    int32_t reservedCountGiven;
};

/* ---- record and creation ---- */

/* Test seam: when positive, the creation step that brings it to 0 fails. */
PAVO_EXPORT extern int PRESPsReaderQueue_g_failCountdown;

/* The record the service fills a copy of from the reader's QoS. */
PAVO_EXPORT extern const struct PRESPsReaderQueueProperty PRES_PS_READER_QUEUE_PROPERTY_DEFAULT;

PAVO_EXPORT int PRESPsReaderQueueEntry_compare(const void *left, const void *right);
PAVO_EXPORT int PRESPsReaderQueueProperty_copy(struct PRESPsReaderQueueProperty *destination,
                                               const struct PRESPsReaderQueueProperty *source);

PAVO_EXPORT struct PRESPsReaderQueue *PRESPsReaderQueue_new(
    const struct PRESPsReaderQueueProperty *property, struct REDAFastBufferPool *decodeBufferPool,
    const struct PRESReaderQueueListener *listener,
    const struct PRESReaderQueueListenerData *listenerData, const struct PRESTypePlugin *typePlugin,
    void *typePluginEndpointData, struct MOXClock *clock,
    const struct PRESReaderContentFilterPolicy *contentFilter,
    const struct PRESSampleInfoHooks *loanedInfoHooks, void *durableStateConnection,
    struct PRESReaderQueueVirtualWriterList *sharedVirtualWriterList, void *reader,
    struct REDAWorker *worker);
PAVO_EXPORT void PRESPsReaderQueue_preDelete(struct PRESPsReaderQueue *queue);
PAVO_EXPORT void PRESPsReaderQueue_delete(struct PRESPsReaderQueue *queue,
                                          struct REDAWorker *worker);
PAVO_EXPORT void PRESPsReaderQueue_enable(struct PRESPsReaderQueue *queue,
                                          const struct MOXNtpTime *time);
PAVO_EXPORT void
PRESPsReaderQueue_setContentFilterPolicy(struct PRESPsReaderQueue *queue,
                                         const struct PRESReaderContentFilterPolicy *filter);
PAVO_EXPORT void PRESPsReaderQueue_setDeadlinePeriod(struct PRESPsReaderQueue *queue,
                                                     const struct MOXNtpTime *period);
PAVO_EXPORT void PRESPsReaderQueue_setMinimumSeparation(struct PRESPsReaderQueue *queue,
                                                        const struct MOXNtpTime *duration);
/* The pruning for a changed no-writers delay runs once the commit side
 * exists; the policy is stored and the status bits computed here. */
PAVO_EXPORT int PRESPsReaderQueue_setReaderDataLifecyclePolicy(
    struct PRESPsReaderQueue *queue, const struct PRESReaderDataLifecycleQosPolicy *policy,
    void *cursorContext, uint32_t *statusBits, uint32_t *conditionMask, struct REDAWorker *worker);
PAVO_EXPORT void PRESPsReaderQueue_getStatistics(const struct PRESPsReaderQueue *queue,
                                                 struct PRESPsDataReaderCacheStatus *status);
PAVO_EXPORT void PRESPsReaderQueue_setStatistics(struct PRESPsReaderQueue *queue,
                                                 const struct PRESPsDataReaderCacheStatus *status);
PAVO_EXPORT struct PRESReaderQueueVirtualWriterList *
PRESPsReaderQueue_getVirtualWriterList(struct PRESPsReaderQueue *queue);
PAVO_EXPORT struct PRESReaderQueueVirtualReader *
PRESPsReaderQueue_getVirtualReader(struct PRESPsReaderQueue *queue);
PAVO_EXPORT struct REDAInlineList *
PRESPsReaderQueue_getAckedRemoteWriterList(struct PRESPsReaderQueue *queue);
PAVO_EXPORT int32_t PRESPsReaderQueue_readerQueueToQueueFailReason(int32_t reason);
PAVO_EXPORT int PRESPsReaderQueue_entryInfoInitialize(void *info, void *queue);
PAVO_EXPORT void PRESPsReaderQueue_entryInfoFinalize(void *info, void *queue);

/* The 24-bit read-condition status mask of the counts and states. */
PAVO_EXPORT uint32_t PRESReadCondition_convertStatusToBits(int32_t readCount, int32_t notReadCount,
                                                           int32_t viewState, int32_t instanceState,
                                                           int32_t topicQueryMode);

/* ---- remote writer queues, ownership and deadlines ---- */

PAVO_EXPORT struct PRESPsReaderQueueRemoteWriterQueue *PRESPsReaderQueue_getRemoteWriterQueue(
    struct PRESPsReaderQueue *queue, int32_t *failReason,
    struct REDASequenceNumber *virtualWriterInfo, const struct MIGRtpsGuid *writerGuid,
    const struct MIGRtpsGuid *virtualGuid, const struct MIGRtpsGuid *groupVirtualGuid,
    const struct MOXNtpTime *lifespan, const struct PRESDurabilityQosPolicy *writerDurability,
    int32_t writerKind, const struct PRESEntityNameQosPolicy *writerName,
    const struct PRESCstReaderCollatorPresentation *writerPresentation,
    const struct PRESSequenceProperty *writerProperties, uint16_t vendorId,
    const struct PRESProductVersion *productVersion, int32_t excludedFromLimit,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_returnRemoteWriterQueue(
    struct PRESPsReaderQueue *queue, struct PRESPsReaderQueueRemoteWriterQueue *writerQueue,
    uint32_t *statusBits, uint32_t *conditionMask, void *cursorContext1, void *cursorContext2,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_returnAllRemoteWriterQueues(struct PRESPsReaderQueue *queue,
                                                              struct REDAWorker *worker);
PAVO_EXPORT struct PRESPsReaderQueueRemoteWriterQueue *
PRESPsReaderQueue_findRemoteWriterQueue(struct PRESPsReaderQueue *queue,
                                        const struct MIGRtpsGuid *writerGuid);
PAVO_EXPORT void
PRESPsReaderQueue_activateRemoteWriterQueue(struct PRESPsReaderQueue *queue,
                                            struct PRESPsReaderQueueRemoteWriterQueue *writerQueue);
PAVO_EXPORT int PRESPsReaderQueue_inactivateRemoteWriterQueue(
    struct PRESPsReaderQueue *queue, struct PRESPsReaderQueueRemoteWriterQueue *writerQueue,
    uint32_t *statusBits, uint32_t *conditionMask, void *cursorContext1, void *cursorContext2,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_checkDeadline(struct PRESPsReaderQueue *queue,
                                                struct MOXNtpTime *nextDeadline,
                                                const struct MOXNtpTime *now);
PAVO_EXPORT void PRESPsReaderQueue_setRemoteWriterLifespan(
    struct PRESPsReaderQueue *queue, struct PRESPsReaderQueueRemoteWriterQueue *writerQueue,
    void *cursorContext1, const struct MOXNtpTime *lifespan, void *cursorContext2,
    uint32_t *statusBits, uint32_t *conditionMask, struct REDAWorker *worker);
PAVO_EXPORT void
PRESPsReaderQueue_setNotAliveState(struct PRESPsReaderQueue *queue, int32_t *generated,
                                   struct PRESPsReaderQueueRemoteWriterQueue *lastWriterQueue,
                                   uint32_t *statusBits, uint32_t *conditionMask,
                                   const struct MOXNtpTime *receptionTime,
                                   const struct MOXNtpTime *time, struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsReaderQueue_shouldBeOwner(const struct PRESPsReaderQueue *queue,
                                const struct PRESPsReaderQueueRemoteWriterQueue *writerQueue);
PAVO_EXPORT void PRESPsReaderQueue_recalculateOwnership(struct PRESPsReaderQueue *queue,
                                                        int32_t deadlineMissed);
PAVO_EXPORT struct REDAInlineListNode *
PRESPsReaderQueueRemoteWriterQueue_getNode(struct PRESPsReaderQueueRemoteWriterQueue *writerQueue);
PAVO_EXPORT struct PRESPsReaderQueue *PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(
    const struct PRESPsReaderQueueRemoteWriterQueue *writerQueue);
PAVO_EXPORT const struct REDASequenceNumber *PRESPsReaderQueueRemoteWriterQueue_getNextCommittalSn(
    const struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, struct REDASequenceNumber *sn);

/* ---- entries, samples and batches ---- */

PAVO_EXPORT struct PRESPsReaderQueueEntry *
PRESPsReaderQueue_getQueueEntry(struct PRESPsReaderQueue *queue, int32_t *failReason,
                                int32_t withSample, int32_t allocateUserSample,
                                int32_t userSamplePerEntry, int32_t checkLimit);
/* Gives the entry's samples and user samples back and the entry to its
 * pool; the entry is in no list. */
PAVO_EXPORT void PRESPsReaderQueue_returnQueueEntry(struct PRESPsReaderQueue *queue,
                                                    struct PRESPsReaderQueueEntry *entry);
/* Returns the entries of the list (linked by their node) from the first
 * given (NULL: the list's first) to its end: each leaves the list and, when
 * a writer queue is given, that writer queue's pending entries, and goes
 * back to its pool. */
PAVO_EXPORT void PRESPsReaderQueue_returnCurrentEntries(
    struct PRESPsReaderQueue *queue, struct REDAInlineList *entries,
    struct PRESPsReaderQueueEntry *first, struct PRESPsReaderQueueRemoteWriterQueue *writerQueue,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_storeSampleToEntry(
    struct PRESPsReaderQueue *queue, int32_t *failReason, int32_t *sampleCount,
    struct REDAInlineList *entries, int32_t *lostCount, int32_t *lostReason,
    struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, struct MIGReceivedSample *received,
    const struct PRESPsReaderLocalData *localData, int32_t ownershipStrength, int32_t isBatch,
    int32_t countingMode, int32_t createEntries, int32_t storeData,
    struct PRESParticipant *participant, struct REDAWorker *worker);

/* ---- inline QoS and sample data ---- */

PAVO_EXPORT int PRESPsReaderQueue_storeInlineQos(
    struct PRESPsReaderQueue *queue, struct PRESPsReaderQueueEntry *entry,
    struct MIGReceivedSample *received, const struct PRESPsReaderLocalData *localData,
    struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, struct PRESParticipant *participant,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_storeSampleData(struct PRESPsReaderQueue *queue,
                                                  int32_t *failReason, int32_t *lost,
                                                  struct PRESPsReaderQueueEntry *entry,
                                                  struct PRESPsReaderQueueSample *sample,
                                                  struct MIGReceivedSample *received,
                                                  const struct PRESPsReaderLocalData *localData,
                                                  int32_t serializedLength);
/* 0 evaluation error, 1 passes, 2 filtered out. */
PAVO_EXPORT int PRESPsReaderQueue_evaluateSample(struct PRESPsReaderQueue *queue,
                                                 const struct PRESReaderContentFilterPolicy *filter,
                                                 struct PRESPsReaderQueueSample *sample,
                                                 struct REDABuffer *serializationBuffer,
                                                 struct MOXCdrStream *stream);

/* ---- receiving and committing ---- */

/* Lost and rejected reasons written by receive and commit. */
/* Received, but held behind numbers the writer no longer has. */
#define PRES_PS_READER_QUEUE_LOST_BY_WRITER 1
#define PRES_PS_READER_QUEUE_LOST_INCOMPLETE_COHERENT_SET 4
#define PRES_PS_READER_QUEUE_LOST_PER_WRITER_LIMIT 6
#define PRES_PS_READER_QUEUE_LOST_VIRTUAL_WRITER_LIMIT 7
#define PRES_PS_READER_QUEUE_LOST_VIRTUAL_SAMPLE_LIMIT 8
#define PRES_PS_READER_QUEUE_LOST_INDEX 11
#define PRES_PS_READER_QUEUE_LOST_DECODE 14
#define PRES_PS_READER_QUEUE_LOST_MAX_SAMPLES 16
#define PRES_PS_READER_QUEUE_REJECTED_MAX_SAMPLES 2
#define PRES_PS_READER_QUEUE_REJECTED_PER_WRITER_LIMIT 4
#define PRES_PS_READER_QUEUE_REJECTED_DECODE 6

/* Commits one entry to the application queue: 1 when it became visible, 0
 * when a filter dropped it (the entry is then released). writerQueue may be
 * NULL. */
PAVO_EXPORT int PRESPsReaderQueue_addQueueEntryToPolled(
    struct PRESPsReaderQueue *queue, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, struct PRESPsReaderQueueEntry *entry,
    const struct MOXNtpTime *receptionTime, const struct MOXNtpTime *now,
    struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, uint32_t *stateBits,
    uint32_t *changedQueryConditions, struct REDAWorker *worker);

/* The reliable reader service settled everything before sn: the pending
 * entries up to it and the consecutive run from it are committed.
 * serviceHeldCount is -1 when unknown. 1 when data became available. */
PAVO_EXPORT int PRESPsReaderQueue_commitData(
    struct PRESPsReaderQueue *queue, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason,
    struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, const struct REDASequenceNumber *sn,
    int32_t serviceHeldCount, const struct MOXNtpTime *receptionTime, const struct MOXNtpTime *now,
    uint32_t *stateBits, uint32_t *changedQueryConditions, struct REDAWorker *worker);
/* The samples before sn are lost. */
PAVO_EXPORT int PRESPsReaderQueue_lostData(
    struct PRESPsReaderQueue *queue, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason,
    struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, const struct REDASequenceNumber *sn,
    int32_t serviceHeldCount, const struct MOXNtpTime *receptionTime, const struct MOXNtpTime *now,
    uint32_t *stateBits, uint32_t *changedQueryConditions, struct REDAWorker *worker);
/* The walk over the pending entries below sn (dropped when lost, else
 * committed), after which nextCommittalSn is at least sn. */
PAVO_EXPORT int PRESPsReaderQueue_updateRemoteWriterQueueFirstRelevant(
    struct PRESPsReaderQueue *queue, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason,
    struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, const struct REDASequenceNumber *sn,
    int32_t lost, const struct MOXNtpTime *receptionTime, const struct MOXNtpTime *now,
    uint32_t *stateBits, uint32_t *changedQueryConditions, struct REDAWorker *worker);
/* The commit walk: the pending entries below sn and the consecutive run
 * from sn on. */
PAVO_EXPORT int PRESPsReaderQueue_commitRemoteWriterQueue(
    struct PRESPsReaderQueue *queue, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason,
    struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, const struct REDASequenceNumber *sn,
    const struct MOXNtpTime *receptionTime, const struct MOXNtpTime *now, uint32_t *stateBits,
    uint32_t *changedQueryConditions, struct REDAWorker *worker);
/* Decides the completeness of the coherent set whose first pending entry
 * is at node (its state 0). */
PAVO_EXPORT void PRESPsReaderQueueRemoteWriterQueue_processCoherentSetSamples(
    struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, struct REDASkiplistNode *node);
PAVO_EXPORT struct REDAInlineList *
PRESPsReaderQueue_getCommittalInfoList(struct PRESPsReaderQueue *queue);
PAVO_EXPORT struct PRESReaderQueueComittalInfo *
PRESPsReaderQueue_getCommittalInfo(struct PRESPsReaderQueue *queue);
/* Records lastVirtualSn as committed for virtualWriter (with application
 * acknowledgement the numbers the entry skipped are acknowledged) and lastSn
 * for the writer queue's own virtual writer writerVirtualWriter when that
 * is another one. entry and writerVirtualWriter may be NULL. */
PAVO_EXPORT void
PRESPsReaderQueue_updateLastCommitedSn(struct PRESPsReaderQueue *queue,
                                       struct PRESPsReaderQueueEntry *entry,
                                       struct PRESReaderQueueVirtualWriter *virtualWriter,
                                       const struct REDASequenceNumber *lastVirtualSn,
                                       struct PRESReaderQueueVirtualWriter *writerVirtualWriter,
                                       const struct REDASequenceNumber *lastSn);

/* ---- the virtual-writer commit order (availability waits) ---- */

/* Parks a committed entry as a virtual sample of its virtual writer and
 * commits what its virtual writers release. 1 when data became available. */
PAVO_EXPORT int PRESPsReaderQueue_addQueueEntryToVirtualWriterQueue(
    struct PRESPsReaderQueue *queue, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason,
    struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, struct PRESPsReaderQueueEntry *entry,
    const struct MOXNtpTime *receptionTime, const struct MOXNtpTime *now, uint32_t *stateBits,
    uint32_t *changedQueryConditions, struct REDAWorker *worker);
/* Commits every virtual sample the virtual writer releases; queue may be
 * NULL (an availability wait expired). */
PAVO_EXPORT int PRESPsReaderQueue_commitVirtualWriter(
    struct PRESPsReaderQueue *queue, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason,
    struct PRESReaderQueueVirtualWriter *virtualWriter, const struct MOXNtpTime *receptionTime,
    const struct MOXNtpTime *now, uint32_t *stateBits, uint32_t *changedQueryConditions,
    struct REDAWorker *worker);
/* Commits the entries of one virtual sample of unkeyed queues, last first,
 * each into its own queue; the committal info of another queue goes into
 * committalInfoList. queue may be NULL. */
PAVO_EXPORT int PRESPsReaderQueue_commitVirtualSample(
    struct PRESPsReaderQueue *queue, struct PRESReaderQueueVirtualSample *virtualSample,
    struct REDAInlineList *committalInfoList, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, const struct MOXNtpTime *receptionTime,
    const struct MOXNtpTime *now, uint32_t *stateBits, uint32_t *changedQueryConditions,
    int32_t accessScope, struct REDAWorker *worker);
/* A remote writer's virtual writer information arrived. newPhysicalWriter
 * (optional) is set to 1 when a physical writer record was created. */
PAVO_EXPORT int PRESPsReaderQueue_newWriterInfo(
    struct PRESPsReaderQueue *queue, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, int32_t *newPhysicalWriter,
    struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, const struct MOXNtpTime *receptionTime,
    const struct MOXNtpTime *now, uint32_t *stateBits, uint32_t *changedQueryConditions,
    struct MIGRtpsWriterInfoList *writerInfoList, struct REDAWorker *worker);

/* ---- application acknowledgement ---- */

/* virtualWriter NULL: looked up by virtualGuid. */
PAVO_EXPORT int PRESPsReaderQueue_acknowledgeVirtualSample(
    struct PRESPsReaderQueue *queue, int32_t *changed,
    struct PRESReaderQueueVirtualWriter *virtualWriter, const struct MIGRtpsGuid *virtualGuid,
    const struct REDASequenceNumber *virtualSn, const struct REDABuffer *responseData,
    int32_t persist, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_acknowledgeVirtualSamples(
    struct PRESPsReaderQueue *queue, struct PRESReaderQueueVirtualWriter *virtualWriter,
    const struct MIGRtpsGuid *virtualGuid, const struct REDASequenceNumber *firstSn,
    const struct REDASequenceNumber *lastSn, const struct REDABuffer *responseData);
PAVO_EXPORT int PRESPsReaderQueue_acknowledgeAllReadSamples(struct PRESPsReaderQueue *queue,
                                                            const struct REDABuffer *responseData,
                                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_confirmAcknowledgement(
    struct PRESPsReaderQueue *queue, const struct MIGRtpsGuid *physicalWriterGuid,
    struct MIGRtpsAppAck *appAckConf, const struct MOXNtpTime *now);
/* Counts count acknowledged samples for the remote writer queues of the
 * virtual writer's physical writers and makes those at the threshold due. */
PAVO_EXPORT void PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter(
    struct PRESPsReaderQueue *queue, struct PRESReaderQueueVirtualWriter *virtualWriter,
    uint32_t count);
/* Copies the writer queue's APP_ACK message after marking its virtual
 * writers as waiting for confirmation; always 1. */
PAVO_EXPORT int PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(
    struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, struct MIGRtpsAppAck *out);

/* A DATA (or DATA_BATCH) of a matched remote writer. firstRelevantSn and
 * lastAvailableSn are what the reliable reader service knows of the
 * writer; reservedCount is -1 when unknown. */
PAVO_EXPORT int PRESPsReaderQueue_newData(
    struct PRESPsReaderQueue *queue, int32_t *committed, int32_t *limitsExceeded,
    int32_t *lostCount, int32_t *lostReason, int32_t *rejectedCount, int32_t *rejectedReason,
    uint32_t *entryFlags, struct PRESPsReaderQueueRemoteWriterQueue *writerQueue,
    const struct REDASequenceNumber *firstRelevantSn,
    const struct REDASequenceNumber *lastAvailableSn, struct MIGReceivedSample *received,
    const struct PRESPsReaderLocalData *localData, void *remoteCryptoHandle,
    int32_t ownershipStrength, int32_t reservedCount, void *cursorContext1, void *cursorContext2,
    uint32_t *statusBits, uint32_t *conditionMask, struct PRESParticipant *participant,
    struct REDAWorker *worker);
/* A DATA of an anonymous writer, committed at once. */
PAVO_EXPORT int
PRESPsReaderQueue_newAnonData(struct PRESPsReaderQueue *queue, int32_t *committed,
                              int32_t *lostCount, int32_t *lostReason, int32_t *rejectedCount,
                              int32_t *rejectedReason, struct MIGReceivedSample *received,
                              void *cursorContext1, void *cursorContext2, uint32_t *statusBits,
                              struct PRESParticipant *participant, struct REDAWorker *worker);
/* Fills a user sample; 1 on success. */
typedef int (*PRESPsReaderQueueTransformFnc)(void *userSample, void *transformData,
                                             void *transformArgument, struct REDAWorker *worker);
/* A sample the local reader code hands in. */
PAVO_EXPORT int PRESPsReaderQueue_addSample(
    struct PRESPsReaderQueue *queue, int32_t *committed, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, PRESPsReaderQueueTransformFnc transform,
    void *transformData, void *transformArgument, const struct MIGRtpsGuid *writerGuid,
    const struct MOXNtpTime *sourceTimestamp, int32_t notAlive,
    const struct MOXNtpTime *receptionTime, const struct MOXNtpTime *filterTime,
    uint32_t *statusBits, uint32_t *conditionMask, struct REDAWorker *worker);
/* How many more DATA messages the reader service may deliver for the writer. */
PAVO_EXPORT int32_t
PRESPsReaderQueue_getFreeCount(const struct PRESPsReaderQueue *queue,
                               const struct PRESPsReaderQueueRemoteWriterQueue *writerQueue);
PAVO_EXPORT int PRESPsReaderQueue_totalSampleCountsExceeded(
    const struct PRESPsReaderQueue *queue,
    const struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, int32_t reservedCount);
/* Destination order by source timestamp: 1 when the sample may follow the
 * last one committed. */
PAVO_EXPORT int PRESPsReaderQueue_isNewerSample(
    struct PRESPsReaderQueue *queue, struct PRESPsReaderQueueRemoteWriterQueue *writerQueue,
    const struct PRESPsReaderQueueSample *sample, const struct MOXNtpTime *receptionTime,
    const struct MOXNtpTime *tolerance);

/* ---- read, take and finish ---- */

/* Samples lent by read and take: the user sample in the data array, the
 * information in the info array (loanedSample is the queue's sample), until
 * finish gives them back. The arrays may come partly filled: what is there
 * stays and the call appends after it. 1, or 0 when an array cannot be had.
 * A query-condition index of -1 names none; the queue has one instance, so
 * an instance handle other than NIL selects nothing. */
PAVO_EXPORT int PRESPsReaderQueue_readOrTake(
    struct PRESPsReaderQueue *queue, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const struct PRESInstanceHandle *instanceHandle, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask, int32_t queryConditionIndex,
    const struct PRESReaderQueueIndexCondition *indexCondition, uint32_t *stateBits,
    uint32_t *changedQueryConditions, int take, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_read(
    struct PRESPsReaderQueue *queue, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t queryConditionIndex, const struct PRESReaderQueueIndexCondition *indexCondition,
    uint32_t *stateBits, uint32_t *changedQueryConditions, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_take(
    struct PRESPsReaderQueue *queue, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t queryConditionIndex, const struct PRESReaderQueueIndexCondition *indexCondition,
    uint32_t *stateBits, uint32_t *changedQueryConditions, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_readInstance(
    struct PRESPsReaderQueue *queue, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t queryConditionIndex, const struct PRESInstanceHandle *instanceHandle,
    uint32_t *stateBits, uint32_t *changedQueryConditions, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_takeInstance(
    struct PRESPsReaderQueue *queue, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t queryConditionIndex, const struct PRESInstanceHandle *instanceHandle,
    uint32_t *stateBits, uint32_t *changedQueryConditions, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_readNextInstance(
    struct PRESPsReaderQueue *queue, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t queryConditionIndex, const struct PRESInstanceHandle *instanceHandle,
    uint32_t *stateBits, uint32_t *changedQueryConditions, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_takeNextInstance(
    struct PRESPsReaderQueue *queue, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t queryConditionIndex, const struct PRESInstanceHandle *instanceHandle,
    uint32_t *stateBits, uint32_t *changedQueryConditions, struct REDAWorker *worker);
/* The next NOT_READ sample copied into userSample and sampleInfo (its
 * coherent-set information stays with the loan); *copied 1 when one was. */
PAVO_EXPORT int PRESPsReaderQueue_readOrTakeNextSample(struct PRESPsReaderQueue *queue,
                                                       int32_t *copied, void *userSample,
                                                       struct PRESSampleInfo *sampleInfo,
                                                       uint32_t *stateBits,
                                                       uint32_t *changedQueryConditions, int take,
                                                       struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsReaderQueue_readNextSample(struct PRESPsReaderQueue *queue, int32_t *copied, void *userSample,
                                 struct PRESSampleInfo *sampleInfo, uint32_t *stateBits,
                                 uint32_t *changedQueryConditions, struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsReaderQueue_takeNextSample(struct PRESPsReaderQueue *queue, int32_t *copied, void *userSample,
                                 struct PRESSampleInfo *sampleInfo, uint32_t *stateBits,
                                 uint32_t *changedQueryConditions, struct REDAWorker *worker);
/* Gives back the loans of the count infos of infoArray (those of other
 * queues are skipped); their slots become empty. The state bits. */
PAVO_EXPORT uint32_t PRESPsReaderQueue_finish(struct PRESPsReaderQueue *queue,
                                              struct PRESLoanedSampleInfo **infoArray,
                                              int32_t count, uint32_t *stateBits,
                                              uint32_t *changedQueryConditions,
                                              struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderQueue_getSampleArrays(struct PRESPsReaderQueue *queue,
                                                  struct PRESLoanedSampleInfo ***infoArray,
                                                  void ***dataArray);
/* Gives a buffer a filter evaluation serialized a sample into back to the
 * serialized-sample pool; NULL, and the buffers of flat-data types (the
 * sample's own), are left alone. */
PAVO_EXPORT void
PRESPsReaderQueue_returnSerializationBufferForFilterEvaluation(struct PRESPsReaderQueue *queue,
                                                               char *buffer);
PAVO_EXPORT void PRESPsReaderQueue_returnSampleArrays(struct PRESPsReaderQueue *queue,
                                                      struct PRESLoanedSampleInfo ***infoArray,
                                                      void ***dataArray);
PAVO_EXPORT int PRESPsReaderQueue_hasOutstandingLoans(const struct PRESPsReaderQueue *queue);
PAVO_EXPORT int32_t PRESPsReaderQueue_getPolledCount(const struct PRESPsReaderQueue *queue);

struct PRESPsReaderQueueStatus {
    int32_t polledSampleCount;
    int32_t totalSampleCount;
    int32_t entryCount;
};
PAVO_EXPORT void PRESPsReaderQueue_getQueueStatus(const struct PRESPsReaderQueue *queue,
                                                  struct PRESPsReaderQueueStatus *status);
struct PRESPsReaderQueueRemoteWriterQueueStatus {
    int32_t sampleCount;
    int32_t pendingSampleCount;
};
PAVO_EXPORT void PRESPsReaderQueueRemoteWriterQueue_getQueueStatus(
    const struct PRESPsReaderQueueRemoteWriterQueue *writerQueue,
    struct PRESPsReaderQueueRemoteWriterQueueStatus *status);

/* ---- expiry and dropping ---- */

/* With force or expirations to check: removes the committed entries whose
 * lifespan passed at now, oldest first, and stops once minimum (0: no
 * minimum) samples are gone. With update, the expiry of the entries of
 * writerGuid (NULL: all) is recomputed first: kind 0 sets the lifespan to
 * *(const struct MOXNtpTime *)value, kind 1 recomputes it, kinds 2 and 4 (the
 * instance state they name) add the not-alive autopurge delay of
 * *(const struct PRESReaderDataLifecycleQosPolicy *)value. 1 when samples
 * were removed, at least minimum. */
PAVO_EXPORT int PRESPsReaderQueue_pruneAndUpdate(
    struct PRESPsReaderQueue *queue, const struct MOXNtpTime *now, int32_t minimum, int32_t update,
    const struct MIGRtpsGuid *writerGuid, int32_t kind, const void *value, int32_t force,
    uint32_t *stateBits, uint32_t *changedQueryConditions, struct REDAWorker *worker);
/* Gives back up to count samples from the front of the application queue
 * (lent ones leave it and go back at finish, and do not count); 1 when
 * exactly count were given back. */
PAVO_EXPORT int PRESPsReaderQueue_dropQueueEntries(struct PRESPsReaderQueue *queue,
                                                   int32_t *droppedCount, int32_t count,
                                                   uint32_t *stateBits,
                                                   uint32_t *changedQueryConditions,
                                                   struct REDAWorker *worker);
/* The physical writer records of a remote writer queue. */
PAVO_EXPORT struct PRESReaderQueuePhysicalWriter *PRESPsReaderQueue_getFirstVirtualPhysicalWriter(
    struct PRESPsReaderQueue *queue, struct PRESPsReaderQueueRemoteWriterQueue *writerQueue);
PAVO_EXPORT struct PRESReaderQueuePhysicalWriter *PRESPsReaderQueue_getNextVirtualPhysicalWriter(
    struct PRESPsReaderQueue *queue, struct PRESPsReaderQueueRemoteWriterQueue *writerQueue,
    struct PRESReaderQueuePhysicalWriter *current);

/* ---- indexes (pres/pres_readerQueueIndex.h) ---- */

/* The index-sample information of a committed sample. */
PAVO_EXPORT void
PRESPsReaderQueue_loanedSampleInfoFromSample(const struct PRESPsReaderQueue *queue,
                                             struct PRESSampleInfo *info,
                                             const struct PRESPsReaderQueueSample *sample);
/* Samples committed from now on join the index. 1, or 0 (a name used
 * twice, bad user-data size or alignment, no memory). */
PAVO_EXPORT int PRESPsReaderQueue_createIndex(struct PRESPsReaderQueue *queue,
                                              const char *indexName,
                                              PRESReaderQueueIndexCompareFunction compare,
                                              struct REDAExclusiveArea *conditionClass,
                                              int32_t userDataSize, int32_t userDataAlignment);
PAVO_EXPORT int PRESPsReaderQueue_deleteIndex(struct PRESPsReaderQueue *queue,
                                              const char *indexName);
PAVO_EXPORT struct PRESReaderQueueIndexCondition *
PRESPsReaderQueue_createIndexCondition(struct PRESPsReaderQueue *queue, void *reader,
                                       const char *indexName, const struct PRESSampleInfo *key,
                                       int32_t sampleStateMask, int32_t viewStateMask,
                                       int32_t instanceStateMask);
PAVO_EXPORT int
PRESPsReaderQueue_containsIndexCondition(struct PRESPsReaderQueue *queue, void *reader,
                                         const struct PRESReaderQueueIndexCondition *condition);
PAVO_EXPORT int
PRESPsReaderQueue_deleteIndexCondition(struct PRESPsReaderQueue *queue, void *reader,
                                       struct PRESReaderQueueIndexCondition *condition);
PAVO_EXPORT void PRESPsReaderQueue_getIndexConditionLists(struct PRESPsReaderQueue *queue,
                                                          struct REDAInlineList **activated,
                                                          struct REDAInlineList **inactivated);
PAVO_EXPORT void
PRESPsReaderQueue_removeEntryFromIndexManager(struct PRESPsReaderQueue *queue,
                                              struct PRESPsReaderQueueEntry *entry);
PAVO_EXPORT void
PRESPsReaderQueue_removeSampleFromIndexManager(struct PRESPsReaderQueue *queue,
                                               struct PRESPsReaderQueueSample *sample);
/* Re-files every committed sample with the instance's view and instance
 * state, when an index condition filters on them. */
PAVO_EXPORT void
PRESPsReaderQueue_updateInstanceStateInIndexManager(struct PRESPsReaderQueue *queue);

/* ---- read and query conditions ---- */

PAVO_EXPORT uint32_t PRESPsReaderQueue_getReadConditionState(const struct PRESPsReaderQueue *queue);
/* words: PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS; word 0 the active
 * slots, word 1 + n the state bits of active slot n, else 0. */
PAVO_EXPORT void PRESPsReaderQueue_getQueryConditionState(const struct PRESPsReaderQueue *queue,
                                                          uint32_t *words);
/* Installs and activates the filter of slot; with changed words (NULL:
 * none) the slot's inventory is built from the committed samples. 0 for a
 * slot the queue does not have. */
PAVO_EXPORT int PRESPsReaderQueue_addQueryConditionFilter(
    struct PRESPsReaderQueue *queue, int32_t slot, int32_t classWord, void *compiledData,
    PRESContentFilterEvaluateFnc evaluate,
    PRESContentFilterEvaluateOnSerializedFnc evaluateOnSerialized, void *filterData, int32_t given,
    int32_t serializedCapable, uint32_t *changedQueryConditions);
PAVO_EXPORT void PRESPsReaderQueue_removeQueryConditionFilter(struct PRESPsReaderQueue *queue,
                                                              int32_t slot);
PAVO_EXPORT void
PRESPsReaderQueue_initializeQueryConditionInventory(struct PRESPsReaderQueue *queue, int32_t slot,
                                                    uint32_t *changedQueryConditions);
PAVO_EXPORT int PRESPsReaderQueue_evaluateEntryForQueryCondition(
    struct PRESPsReaderQueue *queue, struct PRESPsReaderQueueEntry *entry, int32_t slot,
    struct REDABuffer *serializationBuffer, uint32_t *changedQueryConditions);
PAVO_EXPORT int PRESPsReaderQueue_addSampleToQueryFilterQueueFnc(
    struct PRESPsReaderQueue *queue, struct PRESPsReaderQueueSample *sample, int32_t slot);
PAVO_EXPORT void
PRESPsReaderQueue_removeSampleFromQueryFilterQueuesFnc(struct PRESPsReaderQueue *queue,
                                                       struct PRESPsReaderQueueSample *sample);
PAVO_EXPORT void
PRESPsReaderQueue_removeFilterFromQueryFilterQueuesFnc(struct PRESPsReaderQueue *queue,
                                                       int32_t slot);

PAVO_END_C_DECLS
#endif
