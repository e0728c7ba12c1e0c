/* pres/pres_psService.h: the pub/sub service of one participant: its
 * creation property and resource settings, the service record with its
 * tables, pools and per-worker cursors, the unique object key generator, the
 * writer history plugin list, and the key and area records its tables are
 * created with. The service is driven through the PRESService operation
 * table at its head (pres/pres_service.h). */
#ifndef pres_psService_h
#define pres_psService_h
#include "commend/commend_filterStatus.h"
#include "commend/commend_listener.h"
#include "event/event_generator.h"
#include "mig/mig_generator.h"
#include "mig/mig_interpreter.h"
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsAppAck.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_eventThread.h"
#include "pres/pres_property.h"
#include "pres/pres_psReadCondition.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_service.h"
#include "pres/pres_writerHistoryDriver.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_managedSkiplist.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_skiplist.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESContentFilteredTopicPolicy;
struct PRESContentFilterProperty;
struct PRESReaderContentFilterPolicy;
struct PRESOdbcDatabaseConnectionGroup;
struct PRESParticipant;
struct PRESInstanceHandle;
struct PRESTypePlugin;
struct REDACursor;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAObjectPerWorker;
struct REDAWorker;
struct REDAWorkerFactory;
struct COMMENDFacade;
struct COMMENDReaderService;
struct COMMENDWriterService;
struct COMMENDSrReaderServiceReaderProperty;
struct PAVO_WriterHistory_Plugin;
struct PRESWriterHistoryDriver;
struct MOXOsapiSemaphore;
struct PRESCstReaderCollatorRemoteWriterQueue;
struct PRESPsReaderQueueRemoteWriterQueue;

/* ---- table names ---- */
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_WRITER;
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_READER;
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER;
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER;
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_WRR;
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_RRW;
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_WRR_PENDING;
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_RRW_PENDING;
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP;
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE;
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR;
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_FILTERED_TYPE_WRITER;
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_REMOTE_TOPIC_QUERY;
/* Names no table: the locator filter match pool's messages. */
PAVO_EXPORT extern const char *const PRES_PS_SERVICE_TABLE_NAME_MATCH_LOCATOR_FILTER;

/* ---- resource settings ---- */

/* One table's or pool's allocation: the first three are a growth. */
struct PRESPsServiceAllocation {
    int32_t initialCount;
    int32_t maximumCount;    /* -1: unlimited */
    int32_t incrementCount;  /* -1: the pool's default growth */
    int32_t hashBucketCount; /* hashed tables only */
};

struct PRESPsServiceGrowth {
    int32_t initialCount;
    int32_t maximumCount;
    int32_t incrementCount;
};

/* A caller area appended to a record. */
struct PRESPsServiceExtension {
    int32_t size;
    int32_t alignment;
};

struct PRESPsServiceResourceProperty {
    struct PRESPsServiceAllocation writerAllocation;
    struct PRESPsServiceAllocation readerAllocation;
    struct PRESPsServiceAllocation remoteWriterAllocation;
    struct PRESPsServiceAllocation remoteReaderAllocation;
    struct PRESPsServiceAllocation readerMatchAllocation;
    struct PRESPsServiceAllocation writerMatchAllocation;
    struct PRESPsServiceAllocation writerGroupAllocation;
    struct PRESPsServiceAllocation readerGroupAllocation;
    struct PRESPsServiceAllocation remoteTopicQueryAllocation;
    struct PRESPsServiceGrowth readConditionAllocation;
    struct PRESPsServiceGrowth queryConditionAllocation;
    int32_t writerServiceParameter;
    int32_t subscriberGroupDataMaxLength;
    int32_t publisherGroupDataMaxLength;
    int32_t readerUserDataMaxLength;
    int32_t writerUserDataMaxLength;
    int32_t topicDataMaxLength;
    int32_t contentFilterPropertyMaxLength;
    struct PRESPsServiceExtension writerGroupExtension;
    struct PRESPsServiceExtension writerExtension;
    struct PRESPsServiceExtension readerGroupExtension;
    struct PRESPsServiceExtension readerExtension;
    struct PRESPsServiceExtension readConditionExtension;
    struct PRESPsServiceExtension queryConditionExtension;
    struct PRESPsServiceExtension indexConditionExtension;
    struct MOXNtpTime readerLeaseCheckPeriodMax;
    int32_t writerPropertyMaxCount;
    int32_t writerPropertyMaxLength;
    int32_t readerPropertyMaxCount;
    int32_t readerPropertyMaxLength;
    int32_t writerDataTagMaxCount;
    int32_t writerDataTagMaxLength;
    int32_t readerDataTagMaxCount;
    int32_t readerDataTagMaxLength;
    int32_t locatorFilterMaxCount;
    int32_t locatorFilterExpressionMaxLength;
    int32_t endpointGroupMaxCount;
    int32_t endpointGroupRoleNameMaxLength;
};

#define PRES_PS_SERVICE_ALLOCATION_DEFAULT(initial)                                                \
    { (initial), -1, -1, 1 }
#define PRES_PS_SERVICE_RESOURCE_PROPERTY_DEFAULT                                                  \
    {                                                                                              \
        PRES_PS_SERVICE_ALLOCATION_DEFAULT(8), PRES_PS_SERVICE_ALLOCATION_DEFAULT(8),              \
            PRES_PS_SERVICE_ALLOCATION_DEFAULT(8), PRES_PS_SERVICE_ALLOCATION_DEFAULT(8),          \
            PRES_PS_SERVICE_ALLOCATION_DEFAULT(4), PRES_PS_SERVICE_ALLOCATION_DEFAULT(4),          \
            PRES_PS_SERVICE_ALLOCATION_DEFAULT(8), PRES_PS_SERVICE_ALLOCATION_DEFAULT(8),          \
            PRES_PS_SERVICE_ALLOCATION_DEFAULT(1), {4, -1, -1}, {4, -1, -1}, 16, 256, 256, 256,    \
            256, 256, 256, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {60, 0}, 32,    \
            1024, 32, 1024, 0, 0, 0, 0, 32, 255, 32, 65535                                         \
    }

/* {callback, data} pairs the service calls back through. */
struct PRESPsServiceCallbackListener {
    void (*callback)(void *data, void *userObject);
    void *data;
};

/* Called with its data and the caller's user object when the record of
 * that entity is finalized. */
struct PRESPsServiceEntityFinalizeListener {
    struct PRESPsServiceCallbackListener onReaderFinalize;
    struct PRESPsServiceCallbackListener onWriterFinalize;
    struct PRESPsServiceCallbackListener onSubscriberFinalize;
    struct PRESPsServiceCallbackListener onPublisherFinalize;
    struct PRESPsServiceCallbackListener onConditionFinalize;
    struct PRESPsServiceCallbackListener onTopicQueryFinalize;
};

/* The creation property. */
struct PRESPsServiceProperty {
    struct PRESParticipant *participant;
    uint64_t reserved; /* not read */
    struct PRESPsServiceResourceProperty resources;
    struct REDAWorkerFactory *workerFactory;
    struct REDADatabase *database;
    void *pluginDatabase;
    void *unused; /* not read */
    struct REDAExclusiveArea *exclusiveArea;
    struct REDAExclusiveArea *remoteEndpointRecordEA;
    struct REDAExclusiveArea *semaphoreTableEA;
    void *statusListener;
    void *topicQueryListener;
    const struct PRESPsServiceEntityFinalizeListener *entityFinalizeListener;
    void *sampleInfoListener;
    void *serviceListener;
    uint32_t serviceListenerMask;
    void *builtinChannelForwarder;
};

/* Every pointer NULL, the resource defaults. */
PAVO_EXPORT void PRESPsServiceProperty_getDefault(struct PRESPsServiceProperty *property);

/* ---- unique object keys ---- */

#define PRES_UNIQUE_OBJECT_KEY_SLOT_COUNT 27
#define PRES_UNIQUE_OBJECT_KEY_INITIAL_DEFAULT 0x800000
#define PRES_PROPERTY_INITIAL_AUTO_OBJECT_ID "dds.participant.initial_auto_object_id"

struct PRESUniqueObjectKeyGenerator {
    int32_t initialObjectId;
    uint32_t nextObjectId[PRES_UNIQUE_OBJECT_KEY_SLOT_COUNT];
    int32_t hasWrapped[PRES_UNIQUE_OBJECT_KEY_SLOT_COUNT];
};

/* 1, or 0 when the property exists but is no integer; NULL properties give
 * the default initial value. */
PAVO_EXPORT int
PRESUniqueObjectKeyGenerator_initialize(struct PRESUniqueObjectKeyGenerator *generator,
                                        const struct PRESSequenceProperty *properties);
PAVO_EXPORT int PRESUniqueObjectKeyGenerator_indexIsGroup(int slot);
/* The slot of an entity kind byte, or -1 for a kind without one. */
PAVO_EXPORT int PRESUniqueObjectKeyGenerator_slotOfKind(uint32_t entityKind);

/* ---- writer history plugins ---- */

#define PRES_WRITER_HISTORY_MEMORY_PLUGIN_NAME "dds.data_writer.history.memory_plugin.builtin"
#define PRES_WRITER_HISTORY_ODBC_PLUGIN_NAME "dds.data_writer.history.odbc_plugin.builtin"
#define PRES_PROPERTY_WRITER_HISTORY_PLUGIN_NAME "dds.data_writer.history.plugin_name"

struct PRESPsWriterHistoryPluginNode {
    struct REDAInlineListNode node;
    char *name;
    struct PAVO_WriterHistory_Plugin *plugin;
};

struct PRESPsWriterHistoryPluginList {
    struct REDAFastBufferPool *nodePool;
    struct REDAInlineList plugins;
};

/* What every plugin's initialize receives. */
struct PRESPsServicePluginContext {
    struct REDAWorkerFactory *workerFactory;
    void *pluginDatabase;
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
};

PAVO_EXPORT int
PRESPsWriterHistoryPluginList_initialize(struct PRESPsWriterHistoryPluginList *list);
PAVO_EXPORT int PRESPsWriterHistoryPluginList_registerPlugin(
    struct PRESPsWriterHistoryPluginList *list, int *failReason, const char *name,
    struct PAVO_WriterHistory_Plugin *plugin, const struct PRESSequenceProperty *properties,
    const void *context);
PAVO_EXPORT int PRESPsWriterHistoryPluginList_registerBuiltinPlugins(
    struct PRESPsWriterHistoryPluginList *list, int *failReason,
    const struct PRESSequenceProperty *properties, const void *context);
PAVO_EXPORT struct PAVO_WriterHistory_Plugin *
PRESPsWriterHistoryPluginList_getPlugin(const struct PRESPsWriterHistoryPluginList *list,
                                        const char *name);
PAVO_EXPORT int PRESPsWriterHistoryPluginList_finalize(struct PRESPsWriterHistoryPluginList *list);

/* ---- the table records ----
 * The keys are complete; the areas hold the members that creation, clean-up
 * and the group walks read, and grow with the operations that fill them. */

/* "pres psWriter", "pres psReader". */
struct PRESPsServiceLocalEndpointKey {
    uint32_t groupOid;
    uint32_t objectId;
};
/* "pres psRemoteWriter", "pres psRemoteReader": the GUID. */
struct PRESPsServiceRemoteEndpointKey {
    struct MIGRtpsGuid guid;
};
/* The matching tables and their pending twins. */
struct PRESPsServiceMatchingKey {
    struct MIGRtpsGuid remoteGuid;
    uint32_t localObjectId;
};
/* The group tables. */
struct PRESPsServiceGroupKey {
    uint32_t groupOid;
};
/* "pres filtered writer remote reader": group oid, writer oid, filter
 * index and two flags. */
struct PRESPsServiceFilteredKey {
    uint32_t words[5];
};
struct PRESPsServiceFilteredTypeWriterKey {
    uint32_t words[2];
    struct REDAWeakReference filterType;
};

/* The local writer or reader object inside its record's read-write area. */
struct PRESLocalEndpoint {
    struct PRESLocalEndpointHead head; /* state, guid, ..., userArea, group, topic, service */
    int32_t createWords[3];
    unsigned char securityAttributes[32];
    /* The property's plugin security word, then what the cryptography
     * plugin filled when it registered the endpoint; the handle it gave
     * (NULL for an endpoint it does not protect). */
    uint64_t securityWord;
    void *cryptoHandle;
};

/* Fixed at creation: the participant's versions, the endpoint kind bits
 * and the data tags (in a buffer of the service's data-tag pool, or the
 * property's own with a shallow copy). */
struct PRESPsServiceWriterRO {
    uint16_t protocolVersion; /* major * 256 + minor */
    uint16_t vendorId;
    struct PRESProductVersion productVersion;
    uint16_t kindMask;
    struct PRESDataTagQosPolicy dataTags;
    /* The key of the endpoint's local topic record in the participant (its
     * topic and type name references). */
    struct REDAWeakReference topicKey[2];
};
struct PRESPsServiceReaderRO {
    uint16_t protocolVersion;
    uint16_t vendorId;
    struct PRESProductVersion productVersion;
    uint16_t kindMask;
    struct PRESDataTagQosPolicy dataTags;
    /* The key of the endpoint's local topic record in the participant (its
     * topic and type name references). */
    struct REDAWeakReference topicKey[2];
};

/* participant: the protocol version, vendor id and product version to keep
 * (the participant's own description); property NULL takes the defaults.
 * shallow shares the property's data-tag buffers instead of copying into
 * the RO's. 1, or 0 (logged) when the data tags do not fit. */
PAVO_EXPORT int PRESPsServiceWriterRO_copyFromProperty(
    struct PRESPsServiceWriterRO *ro, const struct PRESPsSrWriterProperty *property,
    const struct PRESParticipantParameter *participant, int shallow);
PAVO_EXPORT int PRESPsServiceReaderRO_copyFromProperty(
    struct PRESPsServiceReaderRO *ro, const struct PRESPsSrReaderProperty *property,
    const struct PRESParticipantParameter *participant, int shallow);
PAVO_EXPORT int PRESPsServiceWriterRO_copyToProperty(const struct PRESPsServiceWriterRO *ro,
                                                     struct PRESPsSrWriterProperty *property,
                                                     int shallow);
PAVO_EXPORT int PRESPsServiceReaderRO_copyToProperty(const struct PRESPsServiceReaderRO *ro,
                                                     struct PRESPsSrReaderProperty *property,
                                                     int shallow);
/* The versions, the kind bits, then the data tags; each difference is
 * logged (the RO area is immutable). -1, 0 or 1. */
PAVO_EXPORT int PRESPsServiceWriterRO_compare(const void *left, const void *right);
PAVO_EXPORT int PRESPsServiceReaderRO_compare(const void *left, const void *right);
PAVO_EXPORT void PRESPsServiceWriterRO_print(const struct PRESPsServiceWriterRO *ro,
                                             const char *name, int indent);
PAVO_EXPORT void PRESPsServiceReaderRO_print(const struct PRESPsServiceReaderRO *ro,
                                             const char *name, int indent);

#define PRES_PS_SERVICE_RW_TRANSPORT_ENCAPSULATION_MAX 8

/* The status a writer reports when it accepts a service request (service
 * id 1: a topic query); copies travel in buffers of the writer's
 * serviceRequestAcceptedPool. */
struct PRESServiceRequestAcceptedStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t currentCount;
    int32_t currentCountChange;
    struct PRESInstanceHandle lastRequestHandle;
    int32_t serviceId;
};

/* A topic query a writer accepted and still serves, in the writer's
 * activeTopicQueryList. */
struct PRESPsWriterActiveTopicQuery {
    struct REDAInlineListNode node;
    struct MIGRtpsGuid topicQueryGuid;
    int32_t kind; /* 0 a snapshot of the history, 1 continuous */
    struct PRESInstanceHandle readerHandle;
    struct PRESWriterHistoryQueryIterator iterator;
    /* The query's compiled filter; the iterator's filter evaluates it. */
    struct PRESContentFilteredTopicPolicy filterPolicy;
};

/* The communication statuses the write and read paths keep and report; a
 * created endpoint has every count 0 and every handle
 * PRES_INSTANCE_HANDLE_NIL. The incompatible-QoS status counts per policy
 * id, in the order of PRES_PS_SERVICE_INCOMPATIBLE_QOS_POLICY_IDS. */
#define PRES_PS_SERVICE_INCOMPATIBLE_QOS_POLICY_COUNT 9
#define PRES_PS_SERVICE_INCOMPATIBLE_QOS_POLICY_IDS                                                \
    { 11, 6, 3, 8, 2, 4, 5, 12, 32 }
struct PRESPsServicePolicyCount {
    int32_t policyId;
    int32_t count;
};
struct PRESPsServiceIncompatibleQosStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t lastPolicyId;
    struct PRESPsServicePolicyCount policies[PRES_PS_SERVICE_INCOMPATIBLE_QOS_POLICY_COUNT];
};
struct PRESPsServiceDeadlineMissedStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    struct PRESInstanceHandle lastInstanceHandle;
};
struct PRESLivelinessChangedStatus {
    int32_t aliveCount;
    int32_t notAliveCount;
    int32_t aliveCountChange;
    int32_t notAliveCountChange;
    /* Remote endpoints that became alive (new ones included) and that lost
     * their liveliness since the change counts were last read (events only
     * add to them). */
    int32_t aliveTransitionChange;
    int32_t notAliveTransitionChange;
    struct PRESInstanceHandle lastPublicationHandle;
};
struct PRESSubscriptionMatchStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t currentCount;
    int32_t currentCountPeak;
    int32_t currentCountChange;
    struct PRESInstanceHandle lastPublicationHandle;
};
struct PRESPsServiceSampleLostStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t lastReason;
};
struct PRESPsServiceSampleRejectedStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t lastReason;
    struct PRESInstanceHandle lastInstanceHandle;
};
/* Per event kind 0 to 3 of the writer's reliable cache. */
struct PRESPsServiceReliableCacheEntry {
    int32_t kind;
    int32_t totalCount;
    int32_t countChange;
};
/* A writer's stored statuses. A "change" field counts what happened since
 * the status was last read with reset; the liveliness transition fields
 * count activations and deactivations since then and never go down. */
struct PRESOfferedDeadlineMissedStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    struct PRESInstanceHandle lastInstanceHandle;
};
struct PRESLivelinessLostStatus {
    int32_t totalCount;
    int32_t totalCountChange;
};
typedef struct PRESPsServiceIncompatibleQosStatus PRESOfferedIncompatibleQosStatus;
struct PRESPublicationMatchStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t currentCount;
    int32_t currentCountPeak;
    int32_t currentCountChange;
    struct PRESInstanceHandle lastSubscriptionHandle;
};
/* Kinds 0 empty, 1 full, 2 low watermark, 3 high watermark. The replaced
 * count lives in the history's statistics while there is a history. */
struct PRESPublicationReliableQueueStatus {
    int32_t lastReportedKind; /* -1 before the first event */
    struct PRESPsServiceReliableCacheEntry entries[4];
    int32_t unacknowledgedSampleCount;
    int32_t unacknowledgedSampleCountPeak;
    int64_t replacedUnacknowledgedSampleCount;
};
struct PRESPsServiceWriterStatus {
    struct PRESOfferedDeadlineMissedStatus offeredDeadlineMissed;
    struct PRESLivelinessLostStatus livelinessLost;
    PRESOfferedIncompatibleQosStatus offeredIncompatibleQos;
    struct PRESLivelinessChangedStatus livelinessChanged;
    struct PRESPublicationMatchStatus publicationMatched;
    struct PRESPublicationReliableQueueStatus reliableCache;
    struct PRESServiceRequestAcceptedStatus serviceRequestAccepted;
};
struct PRESPsServiceReaderStatus {
    struct PRESPsServiceDeadlineMissedStatus requestedDeadlineMissed;
    struct PRESPsServiceSampleRejectedStatus sampleRejected;
    struct PRESLivelinessChangedStatus livelinessChanged;
    struct PRESPsServiceIncompatibleQosStatus requestedIncompatibleQos;
    struct PRESSubscriptionMatchStatus subscriptionMatched;
    struct PRESPsServiceSampleLostStatus sampleLost;
};

/* The change counts of a writer's and a reader's statuses that have not
 * been reported yet (kept by the status code of the write and read paths);
 * setting a listener posts the ones its mask asks for. */
struct PRESPsServiceWriterStatusChanges {
    int32_t offeredDeadlineMissed;
    int32_t livelinessLost;
    int32_t offeredIncompatibleQos;
    int64_t livelinessChanged;
    int32_t publicationMatchedTotal;
    int32_t publicationMatchedCurrent;
    int32_t reliableWriterCache[4];
    int32_t serviceRequestAccepted[2];
};
struct PRESPsServiceReaderStatusChanges {
    int32_t sampleLost;
    int32_t sampleRejected;
    int32_t livelinessChangedAlive;
    int32_t livelinessChangedNotAlive;
    int32_t requestedDeadlineMissed;
    int32_t requestedIncompatibleQos;
    int32_t subscriptionMatchedTotal;
    int32_t subscriptionMatchedCurrent;
};

/* The read-write area of a local writer record. Fields named like those of
 * PRESPsSrWriterProperty hold a copy of them; the buffers of userData,
 * property, availability's endpoint groups and publicationName are the
 * record's (from the service's pools). publicationName stays last: compare
 * is bytewise before it. */
/* ---- the write path's records ---- */

/* A session's communication writers: the best-effort one, then the reliable
 * one (unset for a best-effort writer). */
struct PRESPsServiceCommendWriters {
    struct REDAWeakReference bestEffort;
    struct REDAWeakReference reliable;
};
/* The auto-throttle's settings and state, in the order of its properties. */
struct PRESPsWriterAutoThrottle {
    int32_t enable;
    uint32_t writeCounter;
    int32_t spinUpdateSampleCount;
    int32_t spinLowThreshold;  /* percent */
    int32_t spinHighThreshold; /* percent */
    int64_t spinIncrement;     /* microseconds */
    int64_t spinDecrement;     /* microseconds */
    uint64_t spinTime;         /* microseconds */
    uint64_t lastElapsedTime;  /* microseconds */
    struct MOXNtpTime lastWriteTime;
    int32_t slowThroughputDetectionEnable;
    int64_t slowThroughputDetectionDelta; /* microseconds */
    int64_t maxSpinTime;                  /* microseconds */
    int64_t spinFactorDecrement;          /* percent */
};
/* What a write reads and keeps in the writer's area. The session arrays
 * have sessionCount entries each (preallocated at enable); an add fills the
 * produced slots of sampleArray, sessionIds, firstSnArray and thirdSnArray
 * (the first available virtual numbers); secondSnArray, by session index,
 * holds the highest number handed to that session's communication writer.
 * commendServiceMask bit 1: the writer lives in the anonymous writer
 * service. loanState: 0 undecided, 1 loaned samples, 2 plain samples. */
struct PRESPsServiceWriterWritePath {
    uint16_t commendServiceMask;
    uint8_t loanState;
    int32_t sessionCount;
    struct PRESPsServiceCommendWriters *commendWriters;
    struct REDAWeakReference anonymousWriterRef;
    struct PAVO_WriterHistory_Sample **sampleArray;
    int32_t *sessionIds;
    struct REDASequenceNumber *firstSnArray;
    struct REDASequenceNumber *secondSnArray;
    struct REDASequenceNumber *thirdSnArray;
    struct REDASequenceNumber lastVirtualSn;
    struct MOXNtpTime lastAssertTime;
    struct MOXNtpTime jobDeadlineOffset;
    int32_t registerUnknownInstance;
    int32_t strictSendWindow;
    /* The writer-side filters. */
    int32_t keyOnlyFilterOptimization;
    int32_t filterOptimization;
    int32_t filterCount;
    int32_t hasPlainCdrEncapsulation;
    struct REDAInlineList *filteredReaderList;
    /* Topic queries: the last session that gets the filter status, and the
     * continuous queries being served (a write posts the publication while
     * there are any). */
    int32_t lastRegularSessionIndex;
    int32_t activeTopicQueryCount;
    /* Blocking, pacing and the auto-throttle. */
    int32_t keepDurationMode;
    int32_t keepDurationBusyWait;
    int32_t nonReclaimableCount;
    struct MOXNtpTime pacingDelay;
    int32_t pacingThreshold; /* -1: no pacing */
    int32_t effectiveMaxSamples;
    struct PRESPsWriterAutoThrottle autoThrottle;
    /* The history's count word (when its history keeps one) at which the
     * writer's sample listener last left the reliable queue status in line
     * with the counts, and the counts then; moves is all ones when not
     * known. */
    struct {
        uint64_t moves;
        int32_t total;
        int32_t largest;
    } settledCounts;
    /* What a loan of the writer's type allocates. */
    struct REDAFastBufferPoolGrowthProperty loanedSampleAllocation;
    /* The exclusive area of the writer's record (its publisher's), set by
     * the enable and kept for the record's life: a write enters it and
     * reaches the record by reference without starting a cursor. */
    struct REDAExclusiveArea *recordArea;
};

/* The one-session storage of the per-session arrays: an enabled writer of a
 * single session points its arrays here, a writer of more sessions at heap
 * arrays it owns (sessionArraysOwned). */
struct PRESPsServiceWriterSessionInline {
    struct PRESPsServiceCommendWriters commendWriters;
    struct REDASequenceNumber firstSn;
    struct REDASequenceNumber secondSn;
    struct REDASequenceNumber thirdSn;
    struct REDASequenceNumber fourthSn;
    struct PAVO_WriterHistory_Sample *sample;
    int32_t sessionId;
};

struct MOXEventJobDispatcherThread;

/* What enabling a writer derives and attaches, kept until the writer is
 * destroyed. progress has one bit per enable step that finished (a failed
 * enable resumes at the first clear one). */
struct PRESPsServiceWriterEnableState {
    uint32_t progress;
    /* the batch settings in effect (the configured ones, or turbo mode's) */
    struct PRESBatchQosPolicy effectiveBatch;
    int32_t serializedSampleMaxSize;
    int32_t encapsulationCount;
    int32_t plainCdrEncapsulationIndex;
    int32_t typePluginAttached;
    int32_t minTransportMessageSize;
    int32_t historyPluginClassId;
    int32_t effectiveMaxRemoteReaderFilters;
    int32_t acknowledgementTracking;
    int32_t delegateReliability;
    int32_t repairPiggybackHeartbeatDisabled;
    /* the send window limits in effect: A (max) and B (min) */
    int32_t effectiveMaxSendWindow;
    int32_t effectiveMinSendWindow;
    struct MOXNtpTime leaseBaseTime;
    /* the per-session arrays beyond writePath's */
    struct REDASequenceNumber *sessionFourthSnArray;
    int32_t sessionArraysOwned;
    struct PRESPsServiceWriterSessionInline sessionInline;
    /* the pools the enable makes, NULL when not needed */
    struct REDAFastBufferPool *waitForNodePool;
    struct REDAFastBufferPool *cookiePool;
    /* the wait nodes of the threads waiting on this writer */
    struct REDAInlineList waitForList;
    /* the publisher's threads this writer holds: the job-dispatcher thread
     * of asynchronous publishing, and a reference on the batch-flush and
     * topic-query event threads (NULL when not held) */
    struct MOXEventJobDispatcherThread *dispatcherThread;
    struct PRESEventThread *batchFlushEventThread;
    struct PRESEventThread *topicQueryEventThread;
    /* the writer's records in the communication services: how many sessions
     * exist in the reliable and the best-effort service, and the anonymous
     * record */
    int32_t reliableSessionsCreated;
    int32_t bestEffortSessionsCreated;
    int32_t anonymousWriterCreated;
    /* the reliable queue status: the watermarks scaled to the send window,
     * the last crossing (1 low, 2 high), the heartbeat mode in the reliable
     * service (1 fast) and the batch flush's history-full flags */
    int32_t effectiveHighWatermark;
    int32_t effectiveLowWatermark;
    int32_t watermarkState;
    int32_t fastHeartbeatMode;
    int32_t batchHistoryFull;
    int32_t batchHistoryFullPrevious;
    /* 1 from a post of the writer-queue event until its handler has the
     * record: a change in between leaves the posted event to report it */
    int32_t queueEventPending;
    /* the participant trusted-state value this writer announced */
    int32_t announcedTrustedState;
};

struct PRESPsServiceWriterFilterPlan;
struct PRESPsServiceWriterRW {
    struct PRESLocalEndpoint *endpoint;
    struct PRESWriterHistoryDriver *historyDriver;
    struct REDAWeakReference typeObject;
    struct PRESFlowController *flowController;
    int32_t flowControllerWord; /* -1 without a flow controller */
    /* Fixed at creation. */
    int32_t commSettingsWord;
    char commSettingsText[PRES_PS_SERVICE_COMM_SETTINGS_TEXT_SIZE];
    struct PRESTypeSupportQosPolicy typeSupport;
    int32_t typeSupportWord;
    struct PRESReliabilityQosPolicy reliability;
    struct PRESLivelinessQosPolicy liveliness;
    struct PRESDestinationOrderQosPolicy destinationOrder;
    struct PRESDurabilityQosPolicy durability;
    struct PRESDurabilityServiceQosPolicy durabilityService;
    int32_t ownershipKind;
    struct PRESHistoryQosPolicy history;
    struct PRESResourceLimitsQosPolicy resourceLimits;
    struct PRESPsWriterResourceLimits writerResourceLimits;
    int32_t writerResourceLimitsTail[2];
    struct PRESBatchQosPolicy batch;
    struct PRESTopicQueryDispatchQosPolicy topicQueryDispatch;
    struct PRESDataRepresentationQosPolicy dataRepresentation;
    int32_t immutableWord2;
    int32_t immutableWord3;
    int32_t immutableWord5;
    int32_t ownMatch;
    int32_t immutableWords6[3];
    int32_t groupGuidMode;
    /* Taken at creation only: a change neither checks nor takes them. */
    int32_t passThroughPair[2];
    int32_t passThroughWord;
    int32_t transportEncapsulationMax;
    int32_t transportEncapsulationCount;
    struct PRESTransportEncapsulationProperty
        transportEncapsulations[PRES_PS_SERVICE_RW_TRANSPORT_ENCAPSULATION_MAX];
    /* Derived. */
    struct MIGRtpsGuid virtualGuid;
    struct MOXNtpTime livelinessAssertionPeriod;
    int32_t maxQueuedSamples;
    struct PRESLocatorDerivableQosPolicy unicastLocators;
    /* Taken at creation into the record's own storage (the filters and the
     * policy entries are in buffers of the service's writer locator-filter
     * pools). */
    struct PRESLocatorFilterQosProperty locatorFilterProperty;
    struct PRESSequenceLocatorFilterPolicy locatorFilterPolicy;
    /* May change; a change keeps the previous change-detected values. */
    int32_t changeDetectedWord;
    int32_t previousChangeDetectedWord;
    struct PRESPsServiceChangeDetectedPair changeDetectedPair;
    int64_t previousChangeDetectedPair;
    struct PRESAvailabilityQosPolicy availability;
    struct MOXNtpTime deadlinePeriod;
    struct MOXNtpTime latencyBudget;
    struct MOXNtpTime lifespan;
    int32_t autodisposeUnregisteredInstances;
    struct MOXNtpTime autopurgeInstanceOnUnregisterDelay;
    struct MOXNtpTime autopurgeInstanceOnDisposeDelay;
    struct PRESSequenceOctet userData;
    struct PRESPropertyQosPolicy property;
    struct PRESPsServiceGroupPresentation groupPresentation;
    const struct PRESPartitionQosPolicy *groupPartition;
    /* A participant-announcement writer (kindMask bit 1): kindMask bits 2
     * and 4, the announcement period and delay, the short period twice,
     * and the announcement kind. */
    int32_t announcementFlags[2];
    struct MOXNtpTime announcementPeriods[2];
    struct MOXNtpTime announcementDelays[2];
    int32_t announcementKind;
    /* An anonymous writer: the property pushes it was given, and the count
     * at the last one its service took the destinations of. */
    int32_t anonymousPropertyChanges;
    int32_t anonymousAssertedChanges;
    /* A reliable writer. */
    struct PRESPsWriterProtocolProperty protocol;
    /* Set when the writer is enabled from "dds.type_consistency.ignore_member_names"
     * and "dds.type_consistency.ignore_sequence_bounds": 0 absent, 1 false,
     * 2 true. */
    int32_t ignoreMemberNamesOverride;
    int32_t ignoreSequenceBoundsOverride;
    /* Topic queries, only with topicQueryDispatch enabled (else all NULL):
     * the status copies handed to the accepted-request event, the queries
     * being served, and the GUIDs of every query accepted and not
     * cancelled (a skiplist of GUIDs from matchedTopicQueryGuidPool). */
    struct REDAFastBufferPool *serviceRequestAcceptedPool;
    struct REDAFastBufferPool *activeTopicQueryPool;
    struct REDAInlineList activeTopicQueryList;
    struct REDAFastBufferPool *matchedTopicQueryGuidPool;
    struct REDASkiplistDescription matchedTopicQueryListDescription;
    struct REDASkiplist matchedTopicQueryList;
    /* The listeners: the writer's own and its publisher's (kept current by
     * the publisher's listener operation). */
    void *listener;
    uint32_t listenerMask;
    void *groupListener;
    uint32_t groupListenerMask;
    /* The current send window (-1 unlimited), kept by the reliable writer. */
    int32_t sendWindow;
    struct PRESPsServiceWriterStatusChanges statusChanges;
    /* What the history driver calls back (given with its setListener). */
    struct PRESWriterHistoryDriverListener historyDriverListener;
    /* The type support the writer was created with, and the endpoint data
     * its operations take (set when the writer is enabled). */
    const struct PRESTypePlugin *typePlugin;
    void *typePluginEndpointData;
    /* The filter-index allocator of the remote readers the writer filters
     * for. */
    struct COMMENDFilterStatus filterStatus;
    /* The earliest and the latest time of the next scheduled resend, and
     * the resends to every destination still to do. */
    struct MOXNtpTime resendWindow[2];
    int32_t resendCount;
    int32_t deadlineUpdate; /* the deadline event must take a new period */
    int32_t deadlineEpoch;  /* of the live deadline event (updateDeadline moves it) */
    /* Created inside an open group coherent-change section of its
     * publisher. */
    int32_t inGroupCoherentSection;
    int32_t matchCounter;     /* advanced (wrapping) for every compatible remote reader */
    int32_t matchLimitWarned; /* the full user match table was warned of */
    /* The publisher's partition record this writer holds a reference of
     * (unset for none). */
    struct REDAWeakReference partitionReference;
    /* ---- the write path (set when the writer is enabled) ---- */
    struct PRESPsServiceWriterWritePath writePath;
    /* ---- the filter indices of the remote readers the writer filters for
     * (filterStatus allocates them; writePath.filterCount counts those held):
     * the number of indices filterStatus covers, and for an unlimited writer
     * the number added each time it is full ---- */
    int32_t filterIndexCapacity;
    int32_t filterIndexGrowth;
    /* The epoch of the writer's filter set (1 at creation): raised when
     * the link asserts a compatible match of the writer with a remote
     * reader and when the write's filter step finds the set changed. The
     * instances' key-only filter results hold while their epoch is this. */
    int32_t filterEpoch;
    /* The filter step's plan: the readers it evaluates, rebuilt when the
     * service's filter generation or filterEpoch moved (owned; NULL until
     * the first filtered write). */
    struct PRESPsServiceWriterFilterPlan *filterPlan;
    /* ---- what the enable sets up (all zero before it) ---- */
    struct PRESPsServiceWriterEnableState enable;
    struct PRESPsServiceWriterStatus status;
    struct PRESLocalEndpoint localEndpoint;
    struct PRESEntityNameQosPolicy publicationName;
};

/* Fills the area from the property (NULL: the defaults). set 0 creates;
 * set 1 changes, refusing (PRES_RETURN_IMMUTABLE_POLICY) a property that
 * differs in a field fixed at creation. presentation and partition are the
 * publisher's. 1, or 0 with *failReason set (logged); the area may then be
 * partly filled. */
PAVO_EXPORT int PRESPsServiceWriterRW_copyFromProperty(
    int *failReason, struct PRESPsServiceWriterRW *rw, struct PRESPsService *service,
    const struct PRESPsSrWriterProperty *property,
    const struct PRESPsServiceGroupPresentation *presentation,
    const struct PRESPartitionQosPolicy *partition, int set, struct REDAWorker *worker);
/* Writes the area back into a property: with full the property borrows
 * the record's buffers, else its own buffers get copies. ro gives the kind
 * bits. The announced security mask carries bit 30 only when the
 * participant property
 * "dds.participant.discovery_config.disable_mox_endpoint_security_attributes_propagation"
 * is true. 1, or 0 (logged). */
PAVO_EXPORT int PRESPsServiceWriterRW_copyToProperty(const struct PRESPsServiceWriterRW *rw,
                                                     const struct PRESPsServiceWriterRO *ro,
                                                     struct PRESPsService *service,
                                                     struct PRESPsSrWriterProperty *property,
                                                     int full, struct REDAWorker *worker);
struct MOXCdrTypeObjectAssignabilityProperty;
/* The options a type match with a remote reader uses: the names and bounds
 * from the writer's overrides where set, else from the reader's policy;
 * type widening from the reader's policy; the XCDR2-only flag when the
 * writer offers XCDR2 alone (also the result); the foreign-vendor flag for
 * a vendor other than 0x0101 and 0x010A (else left as given). */
PAVO_EXPORT int PRESPsServiceWriterRW_getTypeObjectAssignabilityProperty(
    const struct PRESPsServiceWriterRW *rw, struct MOXCdrTypeObjectAssignabilityProperty *options,
    uint16_t remoteVendorId, const struct PRESTypeConsistencyEnforcementQosPolicy *remote);
/* Bytewise before the publication name, then the names. -1, 0 or 1. */
PAVO_EXPORT int PRESPsServiceWriterRW_compare(const void *left, const void *right);
PAVO_EXPORT void PRESPsServiceWriterRW_print(const struct PRESPsServiceWriterRW *rw,
                                             const char *name);

/* The topic-query lists and the accepted-request pool of a writer whose
 * topicQueryDispatch is enabled (otherwise they set nothing and return 1):
 * the active queries and the matched GUIDs grow as the service's remote
 * topic-query allocation, the accepted-request records from 2 without a
 * limit. service is the writer's own. 1, or 0
 * (logged) with nothing left created. The finalizers may run on an area
 * whose lists were never created; the matched list's GUIDs go back to their
 * pool first. */
PAVO_EXPORT int
PRESPsServiceWriterRW_initializeWriterActiveTopicQueryList(struct PRESPsServiceWriterRW *rw,
                                                           struct PRESPsService *service);
PAVO_EXPORT void
PRESPsServiceWriterRW_finalizeWriterActiveTopicQueryList(struct PRESPsServiceWriterRW *rw);
PAVO_EXPORT int
PRESPsServiceWriterRW_initializeWriterMatchedTopicQueryList(struct PRESPsServiceWriterRW *rw,
                                                            struct PRESPsService *service);
PAVO_EXPORT void
PRESPsServiceWriterRW_finalizeWriterMatchedTopicQueryList(struct PRESPsServiceWriterRW *rw);
PAVO_EXPORT int
PRESPsServiceWriterRW_initializeServiceRequestAcceptedBufferPool(struct PRESPsServiceWriterRW *rw);
PAVO_EXPORT void
PRESPsServiceWriterRW_finalizeServiceRequestAcceptedBufferPool(struct PRESPsServiceWriterRW *rw);
/* A record of the accepted-request pool, or NULL when there is none left
 * (or no pool). */
PAVO_EXPORT struct PRESServiceRequestAcceptedStatus *
PRESPsServiceWriterRW_getServiceRequestAcceptedBuffer(struct PRESPsServiceWriterRW *rw);

/* The number of remote reader filters the writer keeps: with a database
 * history (class 2: the history driver's, or pluginClassId while the writer
 * has no driver yet) -1 when maxRemoteReaderFilters is nonzero, else 0;
 * otherwise maxRemoteReaderFilters, negative values giving -1. */
PAVO_EXPORT int
PRESPsServiceWriterRW_getEffectiveMaxRemoteReaderFilters(const struct PRESPsServiceWriterRW *rw,
                                                         int32_t pluginClassId);
/* 1 when the security attributes are valid, read access is protected and
 * the writer is not volatile: its publisher's partitions may not change. */
PAVO_EXPORT int PRESPsServiceWriterRW_denyMutablePartitions(const struct PRESPsServiceWriterRW *rw);
/* 1 for a reliable writer whose valid attributes protect the payload. */
PAVO_EXPORT int
PRESPsServiceWriterRW_isReliableAndPayloadProtected(const struct PRESPsServiceWriterRW *rw);

/* The read-write area of a local reader record, like the writer's;
 * subscriptionName stays last. */
struct PRESPsServiceReaderRW {
    struct PRESLocalEndpoint *endpoint;
    void *queue; /* keyed kinds: a PRESCstReaderCollator; unkeyed: a PRESPsReaderQueue */
    /* The read, query and index conditions (pres/pres_psReadCondition.h):
     * PRESPsReadCondition records newest first, the trigger states, the
     * filter slots (slot i in use while bit i of queryFilterSlotMask is set). */
    struct REDAInlineList readConditionList;
    int32_t readConditionCount;
    struct PRESConditionTriggerState readConditionState;
    struct REDAInlineList queryConditionList;
    int32_t queryConditionCount;
    struct PRESConditionTriggerState queryConditionStates[PRES_QUERY_CONDITION_SLOT_MAX];
    struct PRESQueryConditionContentFilter queryFilterSlots[PRES_QUERY_CONDITION_SLOT_MAX];
    int32_t queryFilterCount;
    uint32_t queryFilterSlotMask;
    int32_t indexConditionCount;
    int32_t topicQueryCount; /* the reader's topic queries */
    /* The reader's topic queries (PRESTopicQuery, pres/pres_psTopicQuery.h)
     * in creation order, enabled or not, topicQueryCount of them; and the
     * topic-query queues (PRESReaderQueueTopicQueryQueueInfo), one per
     * enabled topic query plus those deleted while on loan. */
    struct REDAInlineList topicQueryList;
    struct REDAInlineList topicQueryQueueList;
    int32_t topicQueryQueueCount;
    /* The matched writers whose historical data a waiting thread still
     * needs; the semaphore is given when the count reaches 0. */
    int32_t historicalDataPendingCount;
    struct MOXOsapiSemaphore *historicalDataSemaphore;
    struct REDAWeakReference typeObject;
    /* Fixed at creation. */
    int32_t commSettingsWord;
    char commSettingsText[PRES_PS_SERVICE_COMM_SETTINGS_TEXT_SIZE];
    struct PRESTypeSupportQosPolicy typeSupport;
    int32_t typeSupportWord;
    struct PRESReliabilityQosPolicy reliability;
    struct PRESLivelinessQosPolicy liveliness;
    struct PRESDurabilityQosPolicy durability;
    struct PRESDestinationOrderQosPolicy destinationOrder;
    int32_t ownershipKind;
    struct PRESHistoryQosPolicy history;
    struct PRESResourceLimitsQosPolicy resourceLimits;
    struct PRESPsReaderResourceLimits readerResourceLimits;
    struct PRESTypeConsistencyEnforcementQosPolicy typeConsistency;
    struct PRESDataRepresentationQosPolicy dataRepresentation;
    int32_t immutableWord1;
    int32_t immutableWord3;
    int32_t immutableWord4;
    int32_t immutableWord5; /* nonzero: new data skips the subscriber's data on readers */
    int32_t ownMatch;
    int32_t immutableWords7[3];
    struct MIGRtpsGuid virtualGuid;
    int32_t announcementWord; /* a participant-announcement reader */
    /* May change. */
    struct PRESLocatorDerivableQosPolicy unicastLocators;
    struct PRESLocatorQosPolicy multicastLocators;
    struct PRESAvailabilityQosPolicy availability;
    struct MOXNtpTime minimumSeparation;
    struct MOXNtpTime deadlinePeriod;
    struct MOXNtpTime latencyBudget;
    struct MOXNtpTime readerDataLifecycle[4];
    struct PRESSequenceOctet userData;
    struct PRESPropertyQosPolicy property;
    struct PRESPsReaderProtocolProperty protocol;
    struct PRESPsServiceGroupPresentation groupPresentation;
    const struct PRESPartitionQosPolicy *groupPartition;
    /* Instance-state responses received and not yet applied
     * (PRESIstResponseNode, pres_instanceStateRequest.h), oldest first. */
    struct REDAInlineList istResponseList;
    int64_t propertyChangeEpoch;
    /* The listeners, like the writer's, and the word stored beside the mask. */
    void *listener;
    uint32_t listenerMask;
    int32_t readerListenerWord;
    void *groupListener;
    uint32_t groupListenerMask;
    /* Listener calls for this reader in progress (under its record's area):
     * while one runs the reader cannot be destroyed. */
    int32_t listenerCallDepth;
    struct PRESPsServiceReaderStatusChanges statusChanges;
    int32_t dataAvailable; /* samples added since the last read or take */
    /* A reader of a content-filtered topic: its policy (from the reader
     * content-filter-policy pool), else NULL. */
    struct PRESContentFilteredTopicPolicy *contentFilterPolicy;
    /* Its filter's class, expression and parameters as announced, in a
     * buffer of the reader filter-property pool (none before the first
     * filter change). */
    struct PRESContentFilterProperty contentFilter;
    const struct PRESTypePlugin *typePlugin; /* the reader was created with */
    /* ---- set when the reader is enabled; queue is then the reader's
     * queue ---- */
    int32_t takeSnapshot;
    int32_t delegateReliability;
    int32_t ackReceivedSamplesOnMatch;
    void *typePluginEndpointData;
    int32_t typePluginAttached;
    int32_t serializedSampleMaxSize;
    int32_t unprotectedChannelsMaxSampleLength;
    uint32_t dataRepresentationMask; /* bit 0 XCDR, bit 1 XCDR2 */
    /* The queue's form of contentFilterPolicy (from the heap), or NULL. */
    struct PRESReaderContentFilterPolicy *queueFilterPolicy;
    /* The pool of flat-data samples, or NULL. */
    struct REDAFastBufferPool *sampleDataBufferPool;
    /* The reader's records in the communication services (unset where it
     * has none). */
    struct REDAWeakReference anonymousServiceReader;
    struct REDAWeakReference bestEffortServiceReader;
    struct REDAWeakReference reliableServiceReader;
    /* The options of a type match with a remote writer: ignore member
     * names, its companion flag, ignore sequence bounds, ignore string
     * bounds, prevent type widening, and two words 0. */
    int32_t typeObjectAssignabilityProperty[7];
    /* The steps that finished of those an enable runs once the reader is
     * marked enabled (pres/enableProgress.hpp); a retry runs the others. */
    uint32_t enableProgress;
    /* The subscriber's, shared by its readers. */
    struct PRESOdbcDatabaseConnectionGroup *odbcConnectionGroup;
    int32_t deadlineUpdate;
    int32_t deadlineEpoch;
    int32_t matchLimitWarned;                    /* the full user match table was warned of */
    struct REDAWeakReference partitionReference; /* like the writer's */
    struct PRESPsServiceReaderStatus status;
    struct PRESLocalEndpoint localEndpoint;
    struct PRESEntityNameQosPolicy subscriptionName;
};

/* The reader's twin of PRESPsServiceWriterRW_copyFromProperty; a property
 * with kindMask bit 1 must be a PRESPsSrAnnouncementReaderProperty. */
PAVO_EXPORT int
PRESPsServiceReaderRW_copyFromProperty(int *failReason, struct PRESPsServiceReaderRW *rw,
                                       const struct PRESPsSrReaderProperty *property,
                                       const struct PRESPsServiceGroupPresentation *presentation,
                                       const struct PRESPartitionQosPolicy *partition, int set);
PAVO_EXPORT int PRESPsServiceReaderRW_copyToProperty(const struct PRESPsServiceReaderRW *rw,
                                                     const struct PRESPsServiceReaderRO *ro,
                                                     struct PRESPsService *service,
                                                     struct PRESPsSrReaderProperty *property,
                                                     int full, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsServiceReaderRW_compare(const void *left, const void *right);
PAVO_EXPORT void PRESPsServiceReaderRW_print(const struct PRESPsServiceReaderRW *rw,
                                             const char *name);

/* A publisher: the object callers hold, inside its record's read-write
 * area. */
struct PRESPsWriterGroup {
    struct PRESGroupHead head; /* state, guid, ..., userArea, selfReference, exclusiveArea */
    struct PRESPsServiceGroupPresentation presentation; /* the property's, at creation */
    struct PRESEventThread batchFlushThread;
    struct PRESEventThread topicQueryPublicationThread;
    unsigned char incarnationDigest[16];
    struct REDASequenceNumber lastGroupCoherentSetSn;
    struct REDASequenceNumber groupCoherentSetSn;
    struct REDAInlineList writerInfoInlineList;
    struct MIGRtpsWriterInfoList writerInfoList;
};
/* A subscriber. groupSampleIterators only with an access scope above topic. */
struct PRESPsReaderGroup {
    struct PRESGroupHead head; /* head.exclusiveArea stays NULL */
    struct PRESPsServiceGroupPresentation presentation;
    struct REDAObjectPerWorker *groupSampleIterators;
    struct PRESOdbcDatabaseConnectionGroup *odbcConnectionGroup;
    void *virtualWriterList;
    int32_t dataOnReadersPending; /* data on readers not yet taken by a listener */
};

/* The read-write areas of the publisher and subscriber records. groupData
 * and the name are in buffers of the service's pools; partition names the
 * participant's partition record. The group object follows the fields the
 * property fills. */
struct PRESPsServiceWriterGroupRW {
    int32_t endpointCount;
    void *group;
    unsigned char presentation[16];
    int32_t publisherFixedWord; /* the built-in channels' publishers: 1 */
    struct PRESSequenceOctet groupData;
    struct PRESPsPublisherSettings publisherSettings;
    int32_t publisherAutoEnable;
    struct PRESEntityNameQosPolicy publisherName;
    struct REDAWeakReference partition;
    /* Non-volatile writers whose security attributes protect read access:
     * while there is one, the partition may not change. */
    int32_t protectedNonVolatileWriterCount;
    void *listener;
    uint32_t listenerMask;
    int32_t openCoherentSectionCount; /* open group coherent-change sections */
    int32_t suspendedPublicationCount;
    /* The publisher-wide waits in progress (PRESPsWriterGroupWaitForNode). */
    struct REDAInlineList waitForList;
    struct PRESPsWriterGroup groupObject;
};
struct PRESPsServiceReaderGroupRW {
    int32_t endpointCount;
    void *group;
    unsigned char presentation[16];
    int32_t subscriberFixedWord;
    struct PRESSequenceOctet groupData;
    int32_t subscriberAutoEnable;
    struct PRESEntityNameQosPolicy subscriberName;
    struct REDAWeakReference partition;
    void *listener;
    uint32_t listenerMask;
    struct PRESPsReaderGroup groupObject;
};

/* Fill (set 0) or change (set 1) a group area from its property; a change
 * of the presentation, the publisher settings, the fixed word or the name
 * is refused with PRES_RETURN_IMMUTABLE_POLICY, and so is a publisher's
 * partition change while protectedNonVolatileWriterCount is above 0. 1, or
 * 0 with *failReason (logged). */
PAVO_EXPORT int PRESPsServiceWriterGroupRW_copyFromProperty(
    int *failReason, struct PRESPsServiceWriterGroupRW *rw, struct PRESPsService *service,
    const struct PRESPsWriterGroupProperty *property, int set, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsServiceReaderGroupRW_copyFromProperty(
    int *failReason, struct PRESPsServiceReaderGroupRW *rw, struct PRESPsService *service,
    const struct PRESPsReaderGroupProperty *property, int set, struct REDAWorker *worker);
/* The group data, partition and name go back only where the property has
 * buffers for them. 1, or 0 (logged). */
PAVO_EXPORT int
PRESPsServiceWriterGroupRW_copyToProperty(const struct PRESPsServiceWriterGroupRW *rw,
                                          struct PRESPsWriterGroupProperty *property,
                                          struct PRESPsService *service, struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsServiceReaderGroupRW_copyToProperty(const struct PRESPsServiceReaderGroupRW *rw,
                                          struct PRESPsReaderGroupProperty *property,
                                          struct PRESPsService *service, struct REDAWorker *worker);

/* What discovery says of a remote writer, in the order of its compare. The
 * names live in buffers of the service's name pool (writer publication
 * names) and the data tags in its remote data-tag pool. */
struct PRESPsServiceRemoteWriterRO {
    struct REDAWeakReference remoteTopicType;
    struct PRESReliabilityQosPolicy reliability;
    int32_t sendQueueSize;
    int32_t maxSampleSerializedSize;
    struct PRESLivelinessQosPolicy liveliness;
    struct PRESDurabilityQosPolicy durability;
    struct PRESDurabilityServiceQosPolicy durabilityService;
    struct PRESOwnershipQosPolicy ownership;
    struct PRESPresentationQosPolicy presentation;
    struct PRESDestinationOrderQosPolicy destinationOrder;
    int32_t groupObjectId;
    struct PRESServiceQosPolicy service;
    struct MIGRtpsGuid virtualGuid;
    struct MIGRtpsGuid groupVirtualGuid;
    uint16_t protocolVersion;
    uint16_t vendorId;
    struct PRESProductVersion productVersion;
    struct PRESTopicQueryPublicationProperty topicQueryPublication;
    int32_t securityAttributes[2]; /* negative: not announced */
    struct PRESEndpointSecurityAlgorithmInfo securityAlgorithms;
    struct PRESEntityNameQosPolicy publicationName;
    struct PRESDataTagQosPolicy dataTags;
    struct PRESDataRepresentationQosPolicy dataRepresentation;
};
struct PRESPsServiceRemoteReaderRO {
    struct REDAWeakReference remoteTopicType;
    struct PRESReliabilityQosPolicy reliability;
    int32_t expectsInlineQos;
    int32_t recvQueueSize;
    struct PRESLivelinessQosPolicy liveliness;
    struct PRESDurabilityQosPolicy durability;
    struct PRESOwnershipQosPolicy ownership;
    struct PRESPresentationQosPolicy presentation;
    struct PRESDestinationOrderQosPolicy destinationOrder;
    int32_t groupObjectId;
    struct PRESServiceQosPolicy service;
    struct MIGRtpsGuid virtualGuid;
    uint16_t protocolVersion;
    uint16_t vendorId;
    struct PRESProductVersion productVersion;
    int32_t securityAttributes[2];
    struct PRESEndpointSecurityAlgorithmInfo securityAlgorithms;
    struct PRESTypeConsistencyEnforcementQosPolicy typeConsistency;
    struct PRESEntityNameQosPolicy subscriptionName;
    struct PRESDataTagQosPolicy dataTags;
    struct PRESDataRepresentationQosPolicy dataRepresentation;
};
/* Member by member in declared order; the security attribute words count
 * only when either side's is negative; the data representation (and the
 * reader's expectsInlineQos and security algorithms) take no part. -1, 0 or
 * 1. */
PAVO_EXPORT int PRESPsServiceRemoteWriterRO_compare(const void *left, const void *right);
PAVO_EXPORT int PRESPsServiceRemoteReaderRO_compare(const void *left, const void *right);
PAVO_EXPORT void PRESPsServiceRemoteWriterRO_print(const struct PRESPsServiceRemoteWriterRO *ro,
                                                   const char *name, int indent);
PAVO_EXPORT void PRESPsServiceRemoteReaderRO_print(const struct PRESPsServiceRemoteReaderRO *ro,
                                                   const char *name, int indent);
/* The name, role name and data-tag buffers back to the service's pools;
 * the pointers are cleared. */
PAVO_EXPORT void PRESPsServiceRemoteWriterRO_returnBuffers(struct PRESPsServiceRemoteWriterRO *ro,
                                                           struct PRESPsService *service);
PAVO_EXPORT void PRESPsServiceRemoteReaderRO_returnBuffers(struct PRESPsServiceRemoteReaderRO *ro,
                                                           struct PRESPsService *service);
/* What a remote writer may change after its first announcement, refreshed
 * on every assertion. The session arrays hold sessionCount sequence numbers:
 * they point at inlineSessionSns for one session, else at two heap arrays
 * sized when the record was created (sessionCount never grows after that).
 * partition is unset as {NULL, -1, 0}. */
struct PRESPsServiceRemoteWriterRW {
    /* The creation time, then the reception time of each accepted sample. */
    struct MOXNtpTime lastLivelinessAssertion;
    int32_t sessionCount;
    int32_t asserted; /* 0 once the writer's removal began */
    int32_t ownershipStrength;
    struct MOXNtpTime persistence;
    /* Per session: the highest number announced or received. */
    struct REDASequenceNumber *sessionSns;
    int32_t previousOwnershipStrength;
    /* Per session: sessionSns when the strength last changed (each
     * assertion); samples up to it keep the previous strength. */
    struct REDASequenceNumber *sessionSnsSnapshot;
    struct REDASequenceNumber inlineSessionSns[2];
    struct MOXNtpTime deadline;
    struct MOXNtpTime lifespan;
    int32_t lifespanChanged;
    struct PRESSequenceOctet userData;
    struct PRESSequenceOctet groupData;
    struct PRESSequenceOctet topicData;
    struct PRESPropertyQosPolicy property;
    struct MOXNtpTime latencyBudget;
    struct REDAWeakReference partition;
    struct PRESLocatorFilterQosProperty locatorFilter;
    int32_t unknownRequiredParameter;
    int32_t disablePositiveAcks;
    struct REDAWeakReference typeObject;
    struct PRESLocatorDerivableQosPolicy unicastLocators;
    int32_t groupUseCount;
    int32_t sessionCountChangeLogged; /* a re-announced other count was warned of */
};
/* What a remote reader may change after its first announcement. The
 * content filter's buffer is one of the service's filter property pool;
 * reasserted is 1 after an assertion that found the record. */
struct PRESPsServiceRemoteReaderRW {
    int32_t asserted;
    struct MOXNtpTime minimumSeparation;
    struct MOXNtpTime deadline;
    struct PRESSequenceOctet userData;
    struct PRESSequenceOctet groupData;
    struct PRESSequenceOctet topicData;
    struct PRESPropertyQosPolicy property;
    struct MOXNtpTime latencyBudget;
    struct PRESContentFilterProperty contentFilter;
    struct REDAWeakReference partition;
    int32_t disablePositiveAcks;
    int32_t expectsVirtualHeartbeat;
    struct REDAWeakReference typeObject;
    struct PRESLocatorDerivableQosPolicy multicastLocators;
    struct PRESLocatorDerivableQosPolicy unicastLocators;
    uint64_t announcedWord64;
    int32_t reasserted;
    int32_t groupUseCount;
    /* Set while a change of the reader's data is being applied to its
     * matches: a writer waiting for the up-to-date data waits meanwhile. */
    int32_t matchUpdatePending;
};
struct PRESPsServiceMatchingRO {
    struct REDAWeakReference localEndpoint;
    struct REDAWeakReference remoteEndpoint;
    /* A reader's match: 1 for a session past the writer's ordinary ones
     * (its commits bypass the group-scope handling). */
    int32_t matchKind;
};
/* One remote writer queue a reader's match feeds, in the match's list: a
 * PRESCstReaderCollatorRemoteWriterQueue or a PRESPsReaderQueueRemoteWriterQueue
 * by the reader's kind. */
struct PRESPsServiceRemoteWriterQueueNode {
    struct REDAInlineListNode node;
    void *queue;
};
struct PRESPsServiceSentKeyMaterialInfo;
/* The match state of each of a remote reader's locator filters (one entry
 * per writer channel; 1 where the channel can pass the reader's samples). */
struct PRESLocatorFilterMatchStatusSeq {
    uint32_t maximum;
    uint32_t length;
    int32_t *statuses;
};
/* The four arrays of interceptor handle nodes by which a match's crypto
 * handles join the message layer's lists, one node per session. */
struct PRESInterceptorHandleState {
    struct MIGInterceptorHandleNode *nodes[4];
};
/* The service bits of linkedServices. */
#define PRES_PS_SERVICE_LINKED_BEST_EFFORT 0x1
#define PRES_PS_SERVICE_LINKED_RELIABLE 0x2
#define PRES_PS_SERVICE_LINKED_ANONYMOUS 0x4
/* A filter index that is none. */
#define PRES_PS_SERVICE_FILTER_INDEX_NONE 0x7FFFFFFF
/* One match: of a local writer and a remote reader ("pres writer matching
 * remote reader"), or of a local reader and one session of a remote writer
 * ("pres reader matching remote writer"). Each side uses its own fields. */
struct PRESPsServiceMatchingRW {
    int32_t state; /* PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ */
    int32_t isCompatible;
    int32_t linkedServices; /* PRES_PS_SERVICE_LINKED_ bits */
    /* Writer side: set with the ALIVE state. Reader side: set on the one
     * session of the pair whose match was reported in the reader's
     * statuses. */
    int32_t isLinked;
    struct PRESLocatorFilterMatchStatusSeq channelFilterStatus;
    /* ---- writer side ---- */
    int32_t remoteAckKind;
    unsigned char remoteDurableSubscription[16];
    int32_t filterIndex; /* PRES_PS_SERVICE_FILTER_INDEX_NONE: none */
    /* The remote reader's filter compiled for the writer, in a buffer of the
     * reader content filter policy pool, or NULL. */
    struct PRESContentFilteredTopicPolicy *contentFilterPolicy;
    /* Kept for the writer history of a writer with per-reader filtering. */
    unsigned char filteredValue[16];
    int32_t filteredReliable;
    unsigned char filteredDurableSubscription[16];
    /* In the writer's filteredReaderList while it is a member. */
    struct REDAInlineListNode filteredReaderNode;
    /* ---- reader side ---- */
    /* The session's remote writer queues (of the reader's own queue first,
     * then one per topic-query queue), each a PRESPsServiceRemoteWriterQueueNode. */
    struct REDAInlineList remoteWriterQueueList;
    void *readerQueueRemoteWriterQueue; /* in the reader's unkeyed queue */
    void *collatorRemoteWriterQueue;    /* in the reader's collator */
    /* The own queue's node in remoteWriterQueueList (queue NULL while none). */
    struct PRESPsServiceRemoteWriterQueueNode ownQueueNode;
    struct REDASequenceNumber historicalDataEndSn; /* unknown until announced */
    int32_t excludedFromHistoricalWait;
    int32_t awaitsHistoricalData;
    struct REDASequenceNumber nextExpectedSn;
    struct MIGRtpsGuid remoteWriterGuid; /* the writer's own (session 0) */
    /* ---- security ---- */
    void *remoteCryptoHandle; /* NULL: no match security record */
    void *cryptoTokensSample;
    struct PRESInterceptorHandleState interceptorHandleState;
    struct PRESPsServiceSentKeyMaterialInfo *pendingSentKeyMaterialInfo;
    int32_t requiresRemoteKeyMaterial;
    int32_t receivedKeyMaterial;
    struct REDASequenceNumber lastSentSn; /* to the remote reader, see setRemoteReaderSentSn */
};
/* Bytewise over the whole area: -1, 0 or 1. */
PAVO_EXPORT int PRESPsServiceWriterGroupRW_compare(const void *left, const void *right);
PAVO_EXPORT int PRESPsServiceReaderGroupRW_compare(const void *left, const void *right);
PAVO_EXPORT int PRESPsServiceRemoteWriterRW_compare(const void *left, const void *right);
PAVO_EXPORT int PRESPsServiceRemoteReaderRW_compare(const void *left, const void *right);
PAVO_EXPORT int PRESPsServiceMatchingRW_compare(const void *left, const void *right);
PAVO_EXPORT int PRESPsServiceFilteredRW_compare(const void *left, const void *right);
PAVO_EXPORT int PRESPsServiceFilteredTypeWriterRO_compare(const void *left, const void *right);
/* The two weak references in order. */
PAVO_EXPORT int PRESPsServiceFilteredRO_compare(const void *left, const void *right);
/* Prints nothing. */
struct PRESPsServiceFilteredRO;
PAVO_EXPORT void PRESPsServiceFilteredRO_print(const struct PRESPsServiceFilteredRO *ro,
                                               const char *name, int indent);
/* localEndpoint, remoteEndpoint, then matchKind as signed. */
PAVO_EXPORT int PRESPsServiceMatchingRO_compare(const void *left, const void *right);
/* Indent and "name: " unless name is MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL,
 * then the area's bytes in hexadecimal. */
PAVO_EXPORT void PRESPsServiceMatchingRO_print(const struct PRESPsServiceMatchingRO *ro,
                                               const char *name, int indent);
/* The compact sentinel as name prints the state, compatibility, pending key
 * material and the two key material words on one line separated by " | ". */
PAVO_EXPORT void PRESPsServiceMatchingRW_print(const struct PRESPsServiceMatchingRW *rw,
                                               const char *name, int indent);
PAVO_EXPORT void
PRESPsServiceSentKeyMaterialInfo_print(const struct PRESPsServiceSentKeyMaterialInfo *info,
                                       const char *name, int indent);
PAVO_EXPORT void PRESPsServiceWriterGroupRW_print(const struct PRESPsServiceWriterGroupRW *rw,
                                                  const char *name);
PAVO_EXPORT void PRESPsServiceReaderGroupRW_print(const struct PRESPsServiceReaderGroupRW *rw,
                                                  const char *name);
PAVO_EXPORT void PRESPsServiceRemoteWriterRW_print(const struct PRESPsServiceRemoteWriterRW *rw,
                                                   const char *name);
PAVO_EXPORT void PRESPsServiceRemoteReaderRW_print(const struct PRESPsServiceRemoteReaderRW *rw,
                                                   const char *name);
struct PRESPsServiceFilteredRO {
    struct REDAWeakReference remoteReader;
    struct REDAWeakReference writerMatch;
};
/* A filtered reader's place in the writer's per-reader lists: the list
 * links, a weak-reference slot (NULL, -1, 0 when made) and whether the
 * reader acknowledges at application level (a reliable reader whose
 * writer did not turn application acknowledgements off). */
struct PRESPsServiceFilteredListNode {
    struct REDAInlineListNode node;
    struct REDAWeakReference reference;
    int32_t appAck;
};
/* The links of the application-acknowledgement list and the identity the
 * reader acknowledges with (its virtual GUID). */
struct PRESPsServiceFilteredAppAckNode {
    struct REDAInlineListNode node;
    struct MIGRtpsGuid readerVirtualGuid;
};
struct PRESPsServiceFilteredRW {
    unsigned char filterValue[16]; /* kept up to date by the link */
    struct PRESPsServiceFilteredListNode filteredListNode;
    struct PRESPsServiceFilteredAppAckNode appAckListNode;
    /* The record's own weak reference, for a reader whose filter reads key
     * fields only (the instance caches hold it); cleared otherwise. */
    struct REDAWeakReference recordWR;
};
/* The filter kinds of a filtered reader: its filter reads key fields only;
 * its filter class evaluates the writer's readers all at once. */
struct PRESPsServiceFilterKinds {
    int32_t keyOnly;
    int32_t typeLevel;
};
/* What a filter class's writer-attach is given: 12 bytes the service keeps
 * for its filter classes (zero: the service's property carries none), then
 * the writer's effective maximum of remote reader filters. */
struct PRESPsServiceFilteredTypeWriterAttach {
    unsigned char serviceData[12];
    int32_t maxRemoteReaderFilters;
};
/* The filter class's record, then the writer's filter data its
 * writer-attach returned when the record was made. */
struct PRESPsServiceFilteredTypeWriterRO {
    struct PRESContentFilter filter;
    void *writerFilterData;
};
/* One reader a filter class's writer evaluation passed: the weak reference
 * of the reader's match with the writer ("pres writer matching remote
 * reader"), then bytes of the class's own. */
struct PRESPsServiceFilteredReaderCookie {
    const struct REDAWeakReference *match;
    unsigned char classData[48];
};

/* The states of a match record (PRESPsServiceMatchingRW.state). */
#define PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE 1
#define PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE 2
#define PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID 0x40000000
#define PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED 0x40000004
/* "ALIVE", "NOT_ALIVE", "INVALID", "DESTROYED"; any other value "INVALID". */
PAVO_EXPORT const char *PRESPsServiceMatchingEntityState_toString(int32_t state);

/* The acknowledgement modes a writer waits for. */
#define PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_FULLY_ACK 0
#define PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_APP_ACK 1
#define PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_UNKNOWN 2
/* 0 for NULL or "FULLY_ACK", 1 for "APP_ACK" (case matters), else 2. */
PAVO_EXPORT int PRESPsServiceWaitForAckModeKind_fromString(const char *text);

/* The functions through which the service hands samples of built-in
 * channels to the layer above, in slot order. */
struct PRESPsServiceBuiltinChannelForwarder {
    /* (type name, message class id, creation record, worker): a sample or NULL. */
    void *(*CreateSample)(const char *typeName, int32_t classId, void *creation,
                          struct REDAWorker *worker);
    void (*DeleteSample)(const char *typeName, int32_t classId, void *channel, void *sample,
                         struct REDAWorker *worker);
    /* (type name, class id, 0, sample, metadata, channel): 1 or 0. */
    int (*TransformSampleFromPres)(const char *typeName, int32_t classId, int32_t reserved,
                                   void *sample, void *metadata, void *channel);
    void (*ReturnSampleLoan)(const char *typeName, int32_t classId, void *channel, void *sample,
                             struct REDAWorker *worker);
    int (*TransformSampleToPres)(const char *typeName, int32_t classId, int32_t reserved,
                                 void *presSample, const void *sample, void *channel);
    void (*ReturnPresSampleLoan)(const char *typeName, int32_t classId, void *channel,
                                 void *presSample, struct REDAWorker *worker);
};
/* 1 when all six functions are present; each missing one is logged. */
PAVO_EXPORT int PRESPsServiceBuiltinChannelForwarder_isValid(
    const struct PRESPsServiceBuiltinChannelForwarder *forwarder, struct REDAWorker *worker);

/* A key-material send that waits for its acknowledgement. */
struct PRESPsServiceSentKeyMaterialInfo {
    int32_t kind;
    unsigned char reserved[12];
    struct REDASequenceNumber sn;
    struct REDAWeakReference record;
};
PAVO_EXPORT int PRESPsServiceSentKeyMaterialInfo_compare(const void *left, const void *right);
PAVO_EXPORT int PRESPsServiceFilteredKey_compare(const void *left, const void *right);
PAVO_EXPORT int PRESPsServiceFilteredTypeWriterKey_compare(const void *left, const void *right);

/* ---- the service ---- */

struct PRESPsServiceEventListener {
    MOXEventListenerOnEventFunction onEvent;
    void *data; /* the service */
};

#define PRES_PS_SERVICE_EVENT_LISTENER_COUNT 38
/* The index of the service listener notification among the listeners. */
#define PRES_PS_SERVICE_EVENT_NOTIFY_SERVICE_LISTENER 17

struct PRESPsServiceCursors {
    struct REDACursorPerWorker *writer[9];
    struct REDACursorPerWorker *reader[8];
    struct REDACursorPerWorker *remoteReader[3];
    struct REDACursorPerWorker *remoteWriter[3];
    struct REDACursorPerWorker *writerMatch[3];
    struct REDACursorPerWorker *readerMatch[3];
    struct REDACursorPerWorker *readerGroup[4];
    struct REDACursorPerWorker *writerGroup[4];
    struct REDACursorPerWorker *filteredWriterRemoteReader[2];
    struct REDACursorPerWorker *semaphore[1];
    struct REDACursorPerWorker *filteredTypeWriter[1];
    struct REDACursorPerWorker *remoteTopicQuery[1];
    struct REDACursorPerWorker *writerMatchPending[1];
    struct REDACursorPerWorker *readerMatchPending[1];
};

/* The tables in creation order; a table not created is unset. */
enum PRESPsServiceTable {
    PRES_PS_SERVICE_TABLE_WRITER,
    PRES_PS_SERVICE_TABLE_READER,
    PRES_PS_SERVICE_TABLE_REMOTE_READER,
    PRES_PS_SERVICE_TABLE_REMOTE_WRITER,
    PRES_PS_SERVICE_TABLE_WRR,
    PRES_PS_SERVICE_TABLE_RRW,
    PRES_PS_SERVICE_TABLE_WRR_PENDING,
    PRES_PS_SERVICE_TABLE_RRW_PENDING,
    PRES_PS_SERVICE_TABLE_READER_GROUP,
    PRES_PS_SERVICE_TABLE_WRITER_GROUP,
    PRES_PS_SERVICE_TABLE_SEMAPHORE,
    PRES_PS_SERVICE_TABLE_FILTERED_WRR,
    PRES_PS_SERVICE_TABLE_FILTERED_TYPE_WRITER,
    PRES_PS_SERVICE_TABLE_REMOTE_TOPIC_QUERY,
    PRES_PS_SERVICE_TABLE_COUNT
};

/* The buffer pools in creation order; a pool not created is NULL. */
enum PRESPsServicePool {
    PRES_PS_SERVICE_POOL_WRITER_GROUP_GROUP_DATA,
    PRES_PS_SERVICE_POOL_READER_GROUP_GROUP_DATA,
    PRES_PS_SERVICE_POOL_WRITER_USER_DATA,
    PRES_PS_SERVICE_POOL_WRITER_GROUP_PUBLISHER_NAME,
    PRES_PS_SERVICE_POOL_WRITER_PUBLICATION_NAME,
    PRES_PS_SERVICE_POOL_WRITER_PROPERTY,
    PRES_PS_SERVICE_POOL_REMOTE_WRITER_PROPERTY,
    PRES_PS_SERVICE_POOL_WRITER_DATA_TAG,
    PRES_PS_SERVICE_POOL_REMOTE_WRITER_DATA_TAG,
    PRES_PS_SERVICE_POOL_READER_USER_DATA,
    PRES_PS_SERVICE_POOL_READER_GROUP_SUBSCRIBER_NAME,
    PRES_PS_SERVICE_POOL_READER_SUBSCRIPTION_NAME,
    PRES_PS_SERVICE_POOL_READER_PROPERTY,
    PRES_PS_SERVICE_POOL_REMOTE_READER_PROPERTY,
    PRES_PS_SERVICE_POOL_READER_DATA_TAG,
    PRES_PS_SERVICE_POOL_REMOTE_READER_DATA_TAG,
    PRES_PS_SERVICE_POOL_LOCATOR,
    PRES_PS_SERVICE_POOL_READER_CONTENT_FILTER_POLICY,
    PRES_PS_SERVICE_POOL_READER_FILTER_PROPERTY,
    PRES_PS_SERVICE_POOL_REMOTE_WRITER_GROUP_DATA,
    PRES_PS_SERVICE_POOL_REMOTE_WRITER_TOPIC_DATA,
    PRES_PS_SERVICE_POOL_REMOTE_WRITER_USER_DATA,
    PRES_PS_SERVICE_POOL_REMOTE_WRITER_PUBLICATION_NAME,
    PRES_PS_SERVICE_POOL_REMOTE_READER_GROUP_DATA,
    PRES_PS_SERVICE_POOL_REMOTE_READER_TOPIC_DATA,
    PRES_PS_SERVICE_POOL_REMOTE_READER_USER_DATA,
    PRES_PS_SERVICE_POOL_REMOTE_READER_SUBSCRIPTION_NAME,
    PRES_PS_SERVICE_POOL_READ_CONDITION,
    PRES_PS_SERVICE_POOL_QUERY_CONDITION,
    PRES_PS_SERVICE_POOL_WRITER_GROUP_WAIT_FOR,
    PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_POLICY,
    PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_PROPERTY,
    PRES_PS_SERVICE_POOL_LOCATOR_FILTER_MATCH_STATUS,
    PRES_PS_SERVICE_POOL_WRITER_ENDPOINT_GROUP,
    PRES_PS_SERVICE_POOL_READER_ENDPOINT_GROUP,
    PRES_PS_SERVICE_POOL_COUNT
};

struct PRESPsService {
    struct PRESService parent;
    struct REDADatabase *database;
    struct REDAExclusiveArea *exclusiveArea;
    struct REDAExclusiveArea *remoteEndpointRecordEA;
    struct REDAExclusiveArea *semaphoreTableEA;
    struct REDAWorkerFactory *workerFactory;
    void *pluginDatabase;
    struct COMMENDFacade *facade;
    int32_t enabled;
    struct PRESPsServiceResourceProperty resources; /* the copied settings */
    struct REDAFastBufferPool *pools[PRES_PS_SERVICE_POOL_COUNT];
    int32_t userEntityCounts[8];
    /* The read and query conditions of all readers, under exclusiveArea;
     * their limits are the pools' maximum counts (-1 unlimited). */
    int32_t readConditionCount;
    int32_t queryConditionCount;
    struct COMMENDWriterService *bestEffortWriterService;
    struct COMMENDReaderService *bestEffortReaderService;
    struct COMMENDWriterService *reliableWriterService;
    struct COMMENDReaderService *reliableReaderService;
    struct COMMENDWriterService *anonymousWriterService;
    struct COMMENDReaderService *anonymousReaderService;
    struct REDAWeakReference tables[PRES_PS_SERVICE_TABLE_COUNT];
    struct PRESPsServiceCursors cursors;
    struct REDAObjectPerWorker *semaphorePerWorker;
    struct PRESUniqueObjectKeyGenerator objectKeyGenerator;
    /* The liveliness minima (INFINITE when no endpoint counts): the
     * smallest assert period of the enabled AUTOMATIC writers whose
     * liveliness is not protected, and of those whose liveliness is; the
     * smallest lease of the enabled MANUAL_BY_PARTICIPANT writers; the
     * smallest requested lease of the readers; the ceiling of the reader
     * check period and the check period itself. Under livelinessMutex. */
    struct MOXNtpTime minAutomaticAssertPeriod;
    struct MOXNtpTime minSecureAutomaticAssertPeriod;
    struct MOXNtpTime minManualByParticipantLeaseDuration;
    struct MOXNtpTime minReaderLeaseDuration;
    struct MOXNtpTime livelinessDetectionCeiling;
    struct MOXNtpTime readerLivelinessCheckPeriod;
    /* The epochs of the liveliness events: an event whose epoch is not the
     * current one ends at its next firing. */
    uint32_t manualByParticipantLivelinessEpoch;
    uint32_t manualByTopicLivelinessEpoch;
    uint32_t readerLivelinessEpoch;
    struct MOXOsapiSemaphore *livelinessMutex;
    void *localEndpointConfigListener;
    void *remoteEndpointConfigListener;
    /* Written by setServiceListener, read by the event thread: the pair
     * changes together under serviceListenerMutex. */
    void *serviceListener;
    uint32_t serviceListenerMask;
    struct MOXOsapiSemaphore *serviceListenerMutex;
    void *builtinChannelForwarder;
    struct MIGMessageEncodeInterceptor encodeInterceptor;
    struct MIGMessageInterceptor decodeInterceptor;
    struct COMMENDReaderSampleListener readerSampleListener;
    struct COMMENDReaderSampleListener anonReaderSampleListener;
    struct COMMENDReaderActivityListener readerActivityListener;
    struct COMMENDWriterSampleListener writerSampleListener;
    struct COMMENDWriterActivityListener writerActivityListener;
    struct COMMENDWriterStatusListener writerStatusListener;
    struct PRESPsServiceEventListener eventListeners[PRES_PS_SERVICE_EVENT_LISTENER_COUNT];
    struct PRESPsServiceEventListener unblockWriterListener;
    void *topicQueryListener;
    const struct PRESPsServiceEntityFinalizeListener *entityFinalizeListener;
    void *sampleInfoListener;
    void *statusListener;
    struct PRESPsWriterHistoryPluginList writerHistoryPluginList;
    int32_t sentKeyMaterialListInitialized;
    struct REDAManagedSkiplist sentKeyMaterialList;
    uint64_t busyWaitCalibration;
    struct MOXNetioLocatorInlineList multicastResendLocatorList;
    struct MOXNetioLocatorInlineList unicastResendLocatorList;
    /* Guards both resend lists: a leaf above every writer record's area,
     * entered inside a writer's record and never held while entering
     * another area. */
    struct REDAExclusiveArea *resendLocatorListsEA;
    /* The limits of the user writer and reader matches (negative:
     * unlimited) and the counts held; built-in endpoints are not counted. */
    int32_t userWriterMatchLimit;
    int32_t userWriterMatchCount;
    int32_t userReaderMatchLimit;
    int32_t userReaderMatchCount;
    /* The local writers by topic name, for the walk of a new remote reader:
     * an entry per writer record whose topic name is set, changed with the
     * record under exclusiveArea. */
    int32_t writerTopicIndexInitialized;
    struct REDAManagedSkiplist writerTopicIndex;
    /* The writer match records by local writer, for the walks over one
     * writer's matches: an entry per record, changed with the record under
     * exclusiveArea. */
    int32_t writerMatchIndexInitialized;
    struct REDAManagedSkiplist writerMatchIndex;
    /* Raised (atomically) at every change of a writer's filtered readers,
     * of a match's content filter or of a remote reader's presence. */
    uint32_t filterGeneration;
};

/* ---- creation and accessors ---- */

PAVO_EXPORT struct PRESPsService *PRESPsService_new(const struct PRESPsServiceProperty *property,
                                                    struct REDAWorker *worker);
PAVO_EXPORT struct PRESPsService *PRESPsService_new_deprecated(
    struct PRESParticipant *participant, uint64_t reserved,
    const struct PRESPsServiceResourceProperty *resources, struct REDAWorkerFactory *workerFactory,
    struct REDADatabase *database, void *pluginDatabase, struct REDAExclusiveArea *exclusiveArea,
    struct REDAExclusiveArea *remoteEndpointRecordEA, struct REDAExclusiveArea *semaphoreTableEA,
    void *statusListener, const struct PRESPsServiceEntityFinalizeListener *entityFinalizeListener,
    void *sampleInfoListener, void *serviceListener, uint32_t serviceListenerMask,
    struct REDAWorker *worker);
PAVO_EXPORT void PRESPsService_getProperty(const struct PRESPsService *service,
                                           struct PRESPsServiceResourceProperty *resources);
PAVO_EXPORT void PRESPsService_setSpinPerMicrosecond(struct PRESPsService *service, uint64_t value);
/* The listener slots of the operation table (16 to 20, 26 and 27). The
 * service listener is stored with its mask as one pair; once the service is
 * enabled a listener and mask both non-zero are announced with the event
 * "SET SERVICE LISTENER" (0 when it cannot be posted). */
PAVO_EXPORT int PRESPsService_setServiceListener(struct PRESService *service, void *listener,
                                                 uint32_t mask);
PAVO_EXPORT void *PRESPsService_getServiceListener(struct PRESService *service);
/* The listener discovery installs with setLocalEndpointConfigListener
 * (it may be absent). It is told after a local endpoint was enabled, after
 * its announcement changed and after an enabled one was destroyed; what it
 * is handed is read during the call only. */
struct PRESLocalEndpointConfigListener;
struct PRESLocalEndpointConfigEvent {
    /* The announced property: a PRESPsAnonReaderProperty for a reader. */
    const void *property;
    uint32_t securityAttributesMask; /* bit 31 valid, bit 2 discovery protected */
};
typedef int (*PRESLocalEndpointConfigListener_OnEndpointFnc)(
    struct PRESLocalEndpointConfigListener *listener, const struct MIGRtpsGuid *guid,
    const struct PRESLocalEndpointConfigEvent *event, struct REDAWorker *worker);
typedef int (*PRESLocalEndpointConfigListener_OnDeletedFnc)(
    struct PRESLocalEndpointConfigListener *listener, const struct MIGRtpsGuid *guid,
    int discoveryProtected, struct REDAWorker *worker);
struct PRESLocalEndpointConfigListener {
    PRESLocalEndpointConfigListener_OnEndpointFnc onAfterLocalEndpointEnabled;
    PRESLocalEndpointConfigListener_OnEndpointFnc onAfterLocalEndpointPropertyChanged;
    PRESLocalEndpointConfigListener_OnDeletedFnc onAfterLocalEndpointDeleted;
};
PAVO_EXPORT int PRESPsService_setLocalEndpointConfigListener(struct PRESService *service,
                                                             void *listener,
                                                             struct REDAWorker *worker);
PAVO_EXPORT void *PRESPsService_getLocalEndpointConfigListener(struct PRESService *service,
                                                               struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_setRemoteEndpointConfigListener(struct PRESService *service,
                                                              void *listener,
                                                              struct REDAWorker *worker);
PAVO_EXPORT void *PRESPsService_getRemoteEndpointConfigListener(struct PRESService *service,
                                                                struct REDAWorker *worker);
PAVO_EXPORT void *PRESPsService_getBuiltinChannelForwarder(struct PRESService *service);
/* The listener and its mask as one consistent pair; either may be NULL. */
PAVO_EXPORT void PRESPsService_getServiceListenerAndMask(struct PRESPsService *service,
                                                         void **listener, uint32_t *mask);
PAVO_EXPORT void PRESPsService_setStatusListener(struct PRESPsService *service, void *listener,
                                                 struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_registerWriterHistoryPlugin(struct PRESPsService *service,
                                                          int *failReason, const char *name,
                                                          struct PAVO_WriterHistory_Plugin *plugin,
                                                          struct REDAWorker *worker);
PAVO_EXPORT struct PAVO_WriterHistory_Plugin *
PRESPsService_getWriterHistoryPlugin(struct PRESPsService *service, const char *name,
                                     struct REDAWorker *worker);
/* The object id of a writer's session: objectId + 256 * sessionIndex. */
PAVO_EXPORT uint32_t PRESPsService_getSessionOid(uint32_t objectId, int32_t sessionIndex);
PAVO_EXPORT struct COMMENDFacade *PRESPsService_getFacade(const struct PRESPsService *service);
/* The size of the multicast (flag set) or unicast resend locator list. */
PAVO_EXPORT int PRESPsService_getResendEventLocatorListCount(const struct PRESPsService *service,
                                                             int multicast);
/* The anonymous writer service's destination count of the writer, or -1. */
PAVO_EXPORT int PRESPsService_getAnonWriterDestinationCount(struct PRESPsService *service,
                                                            uint32_t writerObjectId,
                                                            struct REDAWorker *worker);
/* The number of locators added at the tail, or 0 with the list unchanged. */
PAVO_EXPORT int PRESPsService_addLocatorsToList(struct PRESPsService *service,
                                                struct MOXNetioLocatorInlineList *list,
                                                const struct MOXNetioLocator *locators, int count);
/* From node towards the head, up to count nodes back to the pool. */
PAVO_EXPORT void PRESPsService_removeLocatorsFromList(struct PRESPsService *service,
                                                      struct MOXNetioLocatorInlineList *list,
                                                      struct MOXNetioLocatorInlineNode *node,
                                                      int count);
/* A fresh object id of that entity kind (counter << 8 | kind) drawn from
 * generator, or 0. Writer kinds step by 2, or by hint + 1 for a positive
 * hint (the ids between are their sessions'); a writer block that would
 * pass the limit starts again at the initial value. After a wrap, ids in
 * use by a group or local endpoint of the service are skipped, and without
 * the service, the prefix or the worker no id counts as free. */
PAVO_EXPORT uint32_t PRESPsService_getUniqueObjectId(struct PRESPsService *service,
                                                     uint32_t entityKind, int32_t hint,
                                                     const struct MIGRtpsGuidPrefix *prefix,
                                                     struct PRESUniqueObjectKeyGenerator *generator,
                                                     struct REDAWorker *worker);
PAVO_EXPORT void *PRESPsService_createSemaphore(void *param, struct REDAWorker *worker);
PAVO_EXPORT void PRESPsService_destroySemaphore(void *semaphore, void *param,
                                                struct REDAWorker *worker);

/* ---- loss simulation ---- */

#define PRES_PROPERTY_READER_LOSS_PERCENTAGE "dds.data_reader.loss_percentage"
#define PRES_PROPERTY_READER_LOSS_PERCENTAGE_EXTENDED "dds.data_reader.loss_percentage_extended"
#define PRES_PROPERTY_STATELESS_READER_LOSS_PERCENTAGE                                             \
    "dds.participant.stateless_data_reader.loss_percentage"

/* Fills the drop test settings and mode of the reader property; a malformed
 * value is logged and leaves both 0 (no loss). */
PAVO_EXPORT void
PRESLocalEndpoint_getLossPercentage(const struct PRESSequenceProperty *readerProperties,
                                    const struct PRESSequenceProperty *participantProperties,
                                    struct COMMENDSrReaderServiceReaderProperty *readerProperty,
                                    uint32_t readerObjectId, struct REDAWorker *worker);

/* ---- publishers and subscribers ----
 * kind's low byte is the group's entity kind (publishers 0x08, 0x48, 0x88,
 * 0xC8; subscribers 0x09, 0x49, 0x89, 0xC9, 0x3E); any other is a
 * precondition failure. property is a PRESPsWriterGroupProperty or a
 * PRESPsReaderGroupProperty (NULL: the defaults); groupArea NULL takes the
 * service's exclusive area. word is not read. */
PAVO_EXPORT void *PRESPsService_createGroup(struct PRESService *service, int *failReason,
                                            void *word, int kind, const void *property,
                                            void *listener, int32_t listenerMask,
                                            struct REDAExclusiveArea *groupArea,
                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_enableGroup(struct PRESService *service, int *failReason, void *group,
                                          struct REDAWorker *worker);
/* PRES_RETURN_ENTITY_NOT_EMPTY while the group has endpoints. */
PAVO_EXPORT int PRESPsService_destroyGroup(struct PRESService *service, int *failReason,
                                           void *group, struct REDAWorker *worker);
/* 1 when any publisher or subscriber exists, and when it cannot tell. */
PAVO_EXPORT int PRESPsService_hasGroup(struct PRESService *service, struct REDAWorker *worker);
/* ---- local writers and readers ----
 * A writer (object id kinds 0x02, 0x03, 0x0C) or reader (0x04, 0x07, 0x0D,
 * 0x3C, 0x3D) of group and of the participant's local topic record topic;
 * an object id below 256 gives only the kind and a fresh id is drawn.
 * property is a PRESPsSrWriterProperty or a PRESPsSrReaderProperty (NULL:
 * the defaults). readerListenerWord is kept by readers only. *autoEnable
 * (optional) receives the group's auto-enable flag. The endpoint, or NULL
 * with *failReason PRES_RETURN_ERROR, PRES_RETURN_BAD_PARAMETER for a
 * reader multicast locator that is not a multicast address, or what the
 * property copy set; a failure leaves nothing behind. */
PAVO_EXPORT void *PRESPsService_createLocalEndpoint(
    struct PRESService *service, int *failReason, int *autoEnable, void *group,
    const struct REDAWeakReference *topic, const struct PRESTypePlugin *typePlugin,
    int32_t objectId, const void *property, const void *listener, int32_t readerListenerWord,
    int32_t listenerMask, struct REDAWorker *worker);

/* Applies property (a PRESPsSrWriterProperty or PRESPsSrReaderProperty, by
 * the endpoint's kind; a PRESPsAnonWriterProperty for a writer of the
 * anonymous writer service, whose peer reader is asserted again with its
 * destinations) to a local writer or reader. A change of the
 * read-only part, of the instance-state consistency kind, of the flow
 * controller before enabling, or of what an enabled endpoint keeps fixed is
 * refused (*failReason PRES_RETURN_IMMUTABLE_POLICY) before the record
 * changes. An enabled endpoint's history driver, queue, conditions and
 * communication services take the new values; it is then re-announced
 * ("SET PROPERTY", the local endpoint configuration listener when
 * notifyListener, its own-match assertion). failReason starts at
 * PRES_RETURN_ERROR and is not reset on success. 1, or 0 (logged); a
 * failure after the record took the values does not roll them back. */
PAVO_EXPORT int PRESPsService_setLocalEndpointProperty(struct PRESService *service, int *failReason,
                                                       void *endpoint, const void *property,
                                                       int notifyListener,
                                                       struct REDAWorker *worker);

/* A local reader's content filter changed: the policy and property are
 * stored, the queue filters with the policy, and an enabled reader is
 * re-announced ("NOTIFY CFT", the configuration listener, its own-match
 * assertion) with its property change epoch advanced. A property longer than
 * the reader's filter-property buffer changes nothing and gives 0. 1 also for
 * a reader being destroyed. */
PAVO_EXPORT int PRESPsService_notifyOfContentFilterPolicyChange(
    struct PRESService *service, void *endpoint, int32_t unused,
    const struct PRESContentFilteredTopicPolicy *policy,
    const struct PRESContentFilterProperty *property, struct REDAWorker *worker);
/* A content filter type was unregistered: every "pres filtered writer
 * remote reader" record whose match filters with a policy of that type
 * loses the policy and its filter index and is removed, and the writer
 * service forgets that reader's filter; records of a writer being
 * destroyed stay. Always 1 (a failure ends the walk, logged). */
PAVO_EXPORT int
PRESPsService_finalizeFilteredRemoteReader(struct PRESService *service,
                                           const struct REDAWeakReference *filterType,
                                           struct REDAWorker *worker);
/* A content filter class was unregistered: every "pres filtered type
 * writer" record of that class name is detached (the class's writer-detach
 * with the writer's filter data) and removed. 1, or 0 (logged). */
PAVO_EXPORT int
PRESPsService_finalizeFilteredTypeWriter(struct PRESService *service,
                                         const struct REDAWeakReference *filterClassName,
                                         struct REDAWorker *worker);
/* A local topic's topic data changed: its writers and readers are
 * re-announced. 1, or 0 (logged). */
PAVO_EXPORT int PRESPsService_notifyOfTopicDataChange(struct PRESService *service,
                                                      const struct REDAWeakReference *topic,
                                                      const struct PRESSequenceOctet *topicData,
                                                      struct REDAWorker *worker);

/* Fills property (a PRESPsSrWriterProperty or PRESPsSrReaderProperty, by
 * the endpoint's kind) from the endpoint's record: the read-only area, then
 * the read-write area with copies into the property's own buffers. 1, or 0
 * (logged) for an endpoint that is gone or a property whose buffers do not
 * hold the record's. */
PAVO_EXPORT int PRESPsService_getLocalEndpointProperty(struct PRESService *service, void *property,
                                                       void *endpoint, struct REDAWorker *worker);

/* An enabled group refuses changes of what is fixed at creation
 * (PRES_RETURN_IMMUTABLE_POLICY); a change of the group data or partition is
 * announced for every endpoint of the group. */
PAVO_EXPORT int PRESPsService_setGroupProperty(struct PRESService *service, int *failReason,
                                               void *group, const void *property,
                                               struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_getGroupProperty(struct PRESService *service, void *property,
                                               void *group, struct REDAWorker *worker);
/* Also stores the pair in every endpoint of the group; an enabled group
 * with a listener and a non-zero mask posts "SET GROUP LISTENER". */
PAVO_EXPORT int PRESPsService_setGroupListener(struct PRESService *service, int *failReason,
                                               void *group, void *listener, int32_t listenerMask,
                                               struct REDAWorker *worker);
PAVO_EXPORT void *PRESPsService_getGroupListener(struct PRESService *service, void *group,
                                                 struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_destroyAllLocalEndpointsInGroup(struct PRESService *service,
                                                              int *failReason, void *group,
                                                              struct REDAWorker *worker);
/* A subscriber answers the reader of a content-filtered topic of that name
 * first. */
PAVO_EXPORT void *PRESPsService_lookupEndpointFromGroup(struct PRESService *service, void *group,
                                                        const char *topicName,
                                                        struct REDAWorker *worker);
PAVO_EXPORT void *PRESPsService_lookupEndpointByGuidFromGroup(struct PRESService *service,
                                                              void *group,
                                                              const struct MIGRtpsGuid *guid,
                                                              struct REDAWorker *worker);
/* The walk of the publishers (groupType 2) or subscribers (1): a started
 * cursor without the table lock, given back with returnIterator. */
PAVO_EXPORT struct REDACursor *PRESPsService_getIterator(struct PRESPsService *service,
                                                         int *failReason, int groupType,
                                                         struct REDAWorker *worker);
/* The next group whose key's low byte is kind, or NULL (failReason OK at
 * the end). */
PAVO_EXPORT void *PRESPsService_getNextGroup(struct PRESPsService *service, int *failReason,
                                             struct REDACursor *iterator, int kind);
PAVO_EXPORT void PRESPsService_returnIterator(struct REDACursor *iterator);
/* Enter and leave the service's exclusive area (both group tables'). */
PAVO_EXPORT int PRESPsService_lockAllGroups(struct PRESPsService *service, int *deadlockRisk,
                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_unlockAllGroups(struct PRESPsService *service, int *deadlockRisk,
                                              struct REDAWorker *worker);
/* The user publisher (2) or subscriber (1) count; 0 for other types. */
PAVO_EXPORT int32_t PRESPsService_getUserGroupCount(const struct PRESPsService *service,
                                                    int groupType);

/* With a cursor on the group record (groupKind 2 publisher, 1 subscriber):
 * enabling sets the state and, with the group's auto-enable flag, enables
 * its created endpoints; destroying refuses a destroyed group and one with
 * endpoints, else removes the record. */
/* Enables every endpoint of the group (kind 1 subscriber, 2 publisher) in
 * key order; one that fails is logged and the walk goes on. 1 when every
 * endpoint is enabled (also for another kind), else 0. */
PAVO_EXPORT int PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
    struct PRESPsService *service, int32_t groupKind, uint32_t groupObjectId,
    const struct PRESSequenceOctet *groupData, const struct REDAWeakReference *partition,
    const struct PRESPsServiceGroupPresentation *presentation,
    const struct PRESPsPublisherSettings *publishingSettings, struct REDACursor *groupCursor,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_enableGroupWithCursor(struct PRESPsService *service,
                                                    int32_t groupKind, struct REDACursor *cursor,
                                                    struct REDAWorker *worker);
/* Stops one of a publisher's event threads (a thread never started: 1 at
 * once), giving the group record's area up through groupCursor while it
 * waits up to timeout; *groupRW receives the area modified again (NULL when
 * it could not be, with 0). 1, or 0 (logged). */
PAVO_EXPORT int PRESPsService_releaseWriterGroupEventThread(struct REDACursor *groupCursor,
                                                            void **groupRW,
                                                            struct PRESEventThread *thread,
                                                            const struct MOXNtpTime *timeout);
/* The service's message interceptors (encodeInterceptor, decodeInterceptor):
 * a submessage of a local writer or reader, or a whole message, protected by
 * the security plugins (their result unchanged); a protected submessage
 * (isMessage 0) or message (1) decoded into decoded, whose pointer is free
 * space and whose length is that space: 1 with its length set, or 0
 * (logged), after which the interpreter drops the rest of the datagram. */
PAVO_EXPORT int PRESPsService_forwardEncode(struct MIGMessageEncodeInterceptor *interceptor,
                                            struct REDABuffer *output,
                                            const struct REDABuffer *buffers, int bufferCount,
                                            uint32_t endpointObjectId, void *cryptoHandle,
                                            struct REDAInlineList *receivers, int preSharedKey,
                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_forwardDecode(struct MIGMessageInterceptor *interceptor,
                                            const struct REDABuffer *encoded,
                                            struct REDABuffer *decoded, int isMessage,
                                            const struct MIGRtpsGuidPrefix *remotePrefix,
                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_destroyGroupWithCursor(struct PRESPsService *service, int *failReason,
                                                     int32_t groupKind, struct REDACursor *cursor,
                                                     void *groupRW, struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(struct PRESPsService *service,
                                                        int *failReason, int32_t groupKind,
                                                        void *groupRW, struct REDAWorker *worker);
/* Every committal record of the list, front first, until it is empty: the
 * read, query and index conditions of its reader (tagged), data available,
 * sample rejected, sample lost, and a keyed queue's re-commit while it
 * commits; then the tagged conditions are woken. stat (may be NULL) gets the
 * notification's start and end times; receptionTime is the given time,
 * receptionTimestamp the converted one; unorderedSession skips the
 * group-scope copies of a re-commit. Always 1. */
PAVO_EXPORT int PRESPsService_readerNotifyOfReaderQueueChanges(
    struct PRESPsService *service, struct REDAInlineList *committalList,
    struct PRESWorkerStat *stat, const struct MOXNtpTime *receptionTime,
    const struct MOXNtpTime *receptionTimestamp, int unorderedSession, struct REDAWorker *worker);
/* Converts a received topic-query request ("DDSServiceRequest" kind 1) and
 * dispatches or cancels its topic query; *failReason is the dispatch's. */
PAVO_EXPORT int PRESPsService_dispatchReceivedTopicQuerySample(
    struct PRESPsService *service, int *failReason, const char *topicName, int32_t serviceKind,
    void *unused, void *sample, void *sampleInfo, struct REDAWorker *worker);
/* Whether the subscriber groupOid has a reader of the topic that is not
 * being destroyed, through a started cursor on "pres psReader": 1, else 0. */
PAVO_EXPORT int PRESPsService_readerForTopicInGroupExists(struct REDACursor *readerCursor,
                                                          const struct REDAWeakReference *topic,
                                                          uint32_t groupOid);
/* With the endpoint cursor on the endpoint's record. */
PAVO_EXPORT int PRESPsService_enableLocalWriterWithCursor(
    struct PRESPsService *service, const struct PRESSequenceOctet *groupData,
    const struct REDAWeakReference *partition,
    const struct PRESPsServiceGroupPresentation *presentation,
    const struct PRESPsPublisherSettings *publisherSettings, struct REDACursor *groupCursor,
    struct REDACursor *writerCursor, struct REDAWorker *worker);
/* Re-announces every enabled local writer and reader of the topic type
 * (its names given) with the new topic data, and asserts again those that
 * match with their own service. 1 when both walks ran to their end; 0 when
 * a cursor would not start or an endpoint's partition could not be copied
 * (the endpoints after it are not re-announced). */
PAVO_EXPORT int PRESPsService_notifyOfTopicDataChangeWithStrings(
    struct PRESPsService *service, const struct REDAWeakReference *topicType,
    const struct PRESSequenceOctet *topicData, const char *topicName, const char *typeName,
    struct REDAWorker *worker);
/* The queue of a local reader (the cursors' records held open by the
 * caller): a PRESCstReaderCollator for a keyed reader kind, else a
 * PRESPsReaderQueue; NULL on failure (logged), nothing left. topicQueryGuid
 * (NULL or all zeros for the reader's own queue) makes it a topic query's
 * queue, which ignores groupRW. *outRequestDepth (optional) receives the
 * durable state's request depth on success. */
PAVO_EXPORT void *
PRESPsService_createReaderQueue(struct PRESPsService *service, int32_t *outRequestDepth,
                                const struct MIGRtpsGuid *topicQueryGuid, int32_t topicQueryFlag,
                                struct PRESPsServiceReaderGroupRW *groupRW,
                                struct PRESPsServiceReaderRW *readerRW, const char *topicName,
                                const char *typeName, struct REDAWorker *worker);
/* The largest serialized size of a sample over every encapsulation of every
 * locator (compared unsigned); 0 for a count below 1. */
PAVO_EXPORT uint32_t PRESPsServiceHelper_getSerializedSampleMaxSizeAmongEntryports(
    const struct PRESTypePlugin *typePlugin, void *endpointData, int32_t count,
    const struct MOXNetioLocator *entryports);
/* Enables the reader under the cursors (1, also when it was enabled
 * before; 0 on failure, logged). A retry after a failure that came once
 * the reader was marked enabled resumes at the first step not done. */
PAVO_EXPORT int PRESPsService_enableLocalReaderWithCursor(
    struct PRESPsService *service, const struct PRESSequenceOctet *groupData,
    const struct REDAWeakReference *partition,
    const struct PRESPsServiceGroupPresentation *presentation, struct REDACursor *groupCursor,
    struct REDACursor *readerCursor, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_destroyLocalEndpointWithCursor(
    struct PRESPsService *service, int *failReason, int32_t kind, void *groupRW,
    struct REDACursor *endpointCursor, int32_t word, struct REDAWorker *worker);
/* For every endpoint of the group groupOid, in key order: with
 * partitionChanged, the new partition (enabled or not); every enabled one
 * is re-announced with the new group data and partition and asserted again
 * where it matches with its own service, and with partitionChanged its
 * matching is redone by an "ON PARTITION CHANGE" event. A failure on one
 * endpoint skips it. 1, or 0 when the endpoint cursor would not start. */
PAVO_EXPORT int PRESPsService_notifyOfWriterGroupDataOrPartitionChange(
    struct PRESPsService *service, uint32_t groupOid, const struct PRESSequenceOctet *groupData,
    const struct PRESPartitionQosPolicy *partition, int partitionChanged,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_notifyOfReaderGroupDataOrPartitionChange(
    struct PRESPsService *service, uint32_t groupOid, const struct PRESSequenceOctet *groupData,
    const struct PRESPartitionQosPolicy *partition, int partitionChanged,
    struct REDAWorker *worker);
struct PRESPsWriterFinalProperty;
/* One enabled writer of that walk, whose read-write area (writerRW, under
 * writerCursor) the caller opened, into property (reset by the caller). 0
 * when it finished the area itself (the writer was treated, whatever the
 * listener, the event or the assertion did); 1 when it failed before that
 * and left the area open for the caller to finish. */
PAVO_EXPORT int PRESPsService_notifyOfWriterGroupDataOrPartitionChangeI(
    struct PRESPsService *service, const struct PRESSequenceOctet *groupData,
    const struct PRESPartitionQosPolicy *partition, struct PRESPsWriterFinalProperty *property,
    const struct PRESPsServiceLocalEndpointKey *key, const struct PRESPsServiceWriterRO *writerRO,
    struct PRESPsServiceWriterRW *writerRW, struct REDACursor *writerCursor, int partitionChanged,
    struct REDAWorker *worker);

/* The reliable writer's settings scaled to its current send window W
 * against its effective maximum M (the smaller of maxQueuedSamples and the
 * maximum send window, -1 unlimited; both unlimited, or M 0 or below, give
 * 100000000): samples per heartbeat M / heartbeatsPerMaxSamples (scaled by
 * W / M), and the high and low watermarks (scaled by W / M unless W is M or
 * -1; scaled ones never end equal). Each output may be NULL (the
 * watermarks only as a pair). */
PAVO_EXPORT void PRESPsService_updateReliabilityParameter(const struct PRESPsServiceWriterRW *rw,
                                                          int32_t *highWatermark,
                                                          int32_t *lowWatermark,
                                                          int32_t *samplesPerHeartbeat);

/* ---- local writers and readers ---- */

/* Enabling needs an enabled group; both work under the service's area. */
PAVO_EXPORT int PRESPsService_enableLocalEndpoint(struct PRESService *service, int *failReason,
                                                  void *endpoint, struct REDAWorker *worker);
/* group is not read. */
PAVO_EXPORT int PRESPsService_destroyLocalEndpoint(struct PRESService *service, int *failReason,
                                                   void *group, void *endpoint,
                                                   struct REDAWorker *worker);
PAVO_EXPORT void *PRESPsService_getLocalEndpointListener(struct PRESService *service,
                                                         void *endpoint, struct REDAWorker *worker);
/* An enabled endpoint with pending status changes its mask asks for posts
 * "SET LISTENER" with those bits. readerListenerWord is stored for readers. */
PAVO_EXPORT int PRESPsService_setLocalEndpointListener(struct PRESService *service, int *failReason,
                                                       void *endpoint, void *listener,
                                                       int32_t readerListenerWord,
                                                       int32_t listenerMask,
                                                       struct REDAWorker *worker);
/* 1 when the writer's, its publisher's or the service's listener listens
 * to bit. */
PAVO_EXPORT int PRESPsService_dataWriterListenerIsSet(const struct PRESPsServiceWriterRW *rw,
                                                      struct PRESPsService *service, uint32_t bit);
/* The local writer, reader, publisher or subscriber of that GUID, or NULL. */
PAVO_EXPORT void *PRESPsService_lookupEntity(struct PRESService *service, int *failReason,
                                             const struct MIGRtpsGuid *guid,
                                             struct REDAWorker *worker);
/* The walks hold the table's lock (the service's area) until returned. An
 * endpoint being destroyed ends the walk. */
PAVO_EXPORT struct REDACursor *PRESPsService_getLocalWriterIterator(struct PRESService *service,
                                                                    int *failReason,
                                                                    struct REDAWorker *worker);
PAVO_EXPORT struct REDACursor *PRESPsService_getLocalReaderIterator(struct PRESService *service,
                                                                    int *failReason,
                                                                    struct REDAWorker *worker);
PAVO_EXPORT void *PRESLocalWriterIterator_getNextLocalWriter(struct REDACursor *iterator,
                                                             int *failReason, int *announcement,
                                                             int *reliable);
PAVO_EXPORT void *PRESLocalReaderIterator_getNextLocalReader(struct REDACursor *iterator,
                                                             int *failReason, int *announcement,
                                                             int *reliable);
PAVO_EXPORT void PRESLocalWriterIterator_return(struct REDACursor *iterator);
PAVO_EXPORT void PRESLocalReaderIterator_return(struct REDACursor *iterator);
PAVO_EXPORT void *PRESPsService_getLocalEndpointByOid(struct PRESPsService *service,
                                                      uint32_t objectId, struct REDAWorker *worker);
/* The matched endpoint count of the local writer or reader with that object
 * id, or -1 when there is none. */
PAVO_EXPORT int32_t PRESPsService_getMatchedEndpointCountByOid(struct PRESPsService *service,
                                                               uint32_t objectId,
                                                               struct REDAWorker *worker);
/* 1 when the local reader with that object id has the instance registered;
 * 0 for none, an unkeyed reader or an unregistered instance. */
PAVO_EXPORT int PRESPsService_isInstanceRegisteredToReader(struct PRESPsService *service,
                                                           const struct PRESInstanceHandle *handle,
                                                           uint32_t objectId,
                                                           struct REDAWorker *worker);
/* The endpoint's matches waiting for their security handshake, removed. */
PAVO_EXPORT int PRESPsService_removeLocalEndpointPendingMatches(struct PRESPsService *service,
                                                                uint32_t objectId,
                                                                struct REDAWorker *worker);
/* The writer history driver's callbacks: the first three and the last
 * only while a writer's listener asks for their status. */
PAVO_EXPORT int PRESPsService_writerHistoryDriverListenerOnSampleRemoved(
    struct PRESWriterHistoryDriverListener *listener, const struct REDABuffer *cookie,
    struct PRESWriterHistoryDriverListenerParam *param);
PAVO_EXPORT void *PRESPsService_writerHistoryDriverListenerOnDataRequest(
    struct PRESWriterHistoryDriverListener *listener, const struct REDABuffer *cookie,
    struct PRESWriterHistoryDriverListenerParam *param);
PAVO_EXPORT void PRESPsService_writerHistoryDriverListenerOnDataReturn(
    struct PRESWriterHistoryDriverListener *listener, void *data, const struct REDABuffer *cookie,
    struct PRESWriterHistoryDriverListenerParam *param);
PAVO_EXPORT int PRESPsService_writerHistoryDriverListenerOnApplicationAcknowledgement(
    struct PRESWriterHistoryDriverListener *listener, const struct MIGRtpsGuid *virtualWriterGuid,
    const struct REDASequenceNumber *virtualSn, const struct REDABuffer *cookie,
    const char *responseData, int32_t responseDataLength, const struct MIGRtpsGuid *readerGuid,
    int32_t sessionId, struct PAVO_WriterHistory_Sample *sample,
    struct PRESWriterHistoryDriverListenerParam *param, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_writerHistoryDriverListenerOnInstanceReplaced(
    struct PRESWriterHistoryDriverListener *listener, const struct MIGRtpsKeyHash *keyHash,
    struct PRESWriterHistoryDriverListenerParam *param);
PAVO_EXPORT void PRESPsService_writerHistoryDriverListenerOnEmptyVirtualWriter(
    struct PRESWriterHistoryDriverListener *listener,
    const struct PAVO_WriterHistory_OriginalWriterInfo *virtualWriter,
    struct PRESWriterHistoryDriverListenerParam *param, struct REDAWorker *worker);

/* ---- registration and deferred writes ---- */

/* An unkeyed writer answers the nil handle (with a warning) and 1. */
PAVO_EXPORT int PRESPsService_registerInstance(struct PRESService *service, void *writer,
                                               struct PRESInstanceHandle *handle,
                                               const void *keyOrSample,
                                               const struct MOXNtpTime *sourceTimestamp,
                                               struct REDAWorker *worker);
/* What a deferred write's event carries: the writer's record, the write's
 * instance handle and session hint, and the cookie's own bytes (the
 * caller's buffer may be gone when the event fires). */
#define PRES_DEFERRED_WRITE_COOKIE_MAX 16
struct PRESDeferredWriteStorage {
    struct REDAWeakReference writer;
    struct PRESInstanceHandle handle;
    int32_t writeSessionHint;
    uint32_t cookieLength;
    unsigned char cookie[PRES_DEFERRED_WRITE_COOKIE_MAX];
};
#ifdef __cplusplus
static_assert(sizeof(struct PRESDeferredWriteStorage) == 64, "one event storage");
#endif
/* The deferred-write callbacks of a writer's listener: its seventh and
 * eighth words. */
#define PRES_PS_WRITER_LISTENER_GET_DEFERRED_SAMPLE_WORD 6
#define PRES_PS_WRITER_LISTENER_RETURN_DEFERRED_SAMPLE_WORD 7
typedef void *(*PRESPsWriterListenerGetDeferredSampleFnc)(void *listener,
                                                          const unsigned char *instanceData,
                                                          struct REDAWorker *worker);
typedef void (*PRESPsWriterListenerReturnDeferredSampleFnc)(void *listener, void *sample,
                                                            const unsigned char *instanceData,
                                                            struct REDAWorker *worker);
/* The shortest delay before a deferred write is tried again. */
#define PRES_PS_SERVICE_DEFERRED_WRITE_MIN_RETRY_MILLISEC 1
/* Writes again; 1 (fire again, after the snooze or at least the minimum
 * retry delay) when the history was full (PRES_RETURN_OUT_OF_RESOURCES) or
 * the write timed out, else 0. */
PAVO_EXPORT int PRESPsService_onDeferredWriteEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
/* The finalizer of the two matching tables' records: releases the match's
 * cryptography state. */
PAVO_EXPORT void PRESPsServiceMatching_finalizeRecord(void *service, const void *key,
                                                      const void *readOnlyArea, void *readWriteArea,
                                                      struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_finalizeMatchSecurity(struct PRESPsService *service,
                                                    const struct MIGRtpsGuid *localGuid,
                                                    void *matchRW, struct REDAWorker *worker);

/* ---- the pooled buffers of a writer's locator filters ----
 * Each get takes one buffer of the pool for the sequence (1), or fails at
 * the pool's limit (0); each return gives it back and empties the
 * sequence. */

/* The filters follow the property's own record in the buffer, then the
 * space for their expressions (the rest of the buffer). */
PAVO_EXPORT int PRESPsService_getBufferForSequenceLocatorFilterProperty(
    struct PRESLocatorFilterQosProperty *property, struct REDAFastBufferPool *pool,
    int32_t maximum);
PAVO_EXPORT void PRESPsService_returnBufferFromSequenceLocatorFilterProperty(
    struct PRESLocatorFilterQosProperty *property, struct REDAFastBufferPool *pool);
PAVO_EXPORT int PRESPsService_getBufferForSequenceLocatorFilterPolicy(
    struct PRESSequenceLocatorFilterPolicy *policy, struct REDAFastBufferPool *pool,
    int32_t maximum);
PAVO_EXPORT void PRESPsService_returnBufferFromSequenceLocatorFilterPolicy(
    struct PRESSequenceLocatorFilterPolicy *policy, struct REDAFastBufferPool *pool);
PAVO_EXPORT int PRESPsService_getBufferForSequenceLocatorFilterMatchStatus(
    struct PRESLocatorFilterMatchStatusSeq *sequence, struct REDAFastBufferPool *pool,
    int32_t maximum);
PAVO_EXPORT void PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(
    struct PRESLocatorFilterMatchStatusSeq *sequence, struct REDAFastBufferPool *pool);

PAVO_END_C_DECLS
#endif
