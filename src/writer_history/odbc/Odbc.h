// The database writer history's plugin object, its history record as far
// as creation fills it, and the event records of its event thread (private
// to the module).
#ifndef writer_history_odbc_Odbc_h
#define writer_history_odbc_Odbc_h
#include <cstdint>
#include <pthread.h>

#include "clock/clock_clock.h"
#include "commend/commend_localEndpoint.h"
#include "event/event_activeGenerator.h"
#include "event/event_timer.h"
#include "mig/mig_rtps.h"
#include "odbc/OdbcRow.h"
#include "osapi/osapi_semaphore.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_skiplist.h"
#include "writer_history/writer_history_memory.h"
#include "writer_history/writer_history_odbc.h"
#include "writer_history/writer_history_plugin.h"

struct REDAExclusiveArea;
struct WriterHistoryVirtualWriterList;
struct WriterHistoryRemoteReaderManager;
struct WriterHistoryDurableSubscriptionManager;
struct MIGRtpsAppAckPerVirtualWriter;
struct MIGRtpsAppAck;

// Event states, read and written atomically.
#define WRITER_HISTORY_ODBC_EVENT_STOPPED 0
#define WRITER_HISTORY_ODBC_EVENT_REMOVING 1
#define WRITER_HISTORY_ODBC_EVENT_ACTIVE 2

// What an event of the plugin's thread carries: the generator holds only
// its address. It is reference counted between the poster and the posted
// event, so that whichever lets go last frees it; the handler touches the
// target only while the state is active.
struct WriterHistoryOdbcEvent {
    struct REDAInlineListNode node; // in the plugin's list of event records
    struct WriterHistoryOdbcPlugin *plugin;
    int32_t state;      // atomic
    int32_t references; // atomic
    int32_t parked;     // atomic: 1 while the handler waits to enter ea
    int32_t kind;       // WriterHistoryOdbcEventKind
    void *target;       // the connection or the history
    struct REDAExclusiveArea *ea;
};

enum WriterHistoryOdbcEventKind : int32_t {
    kWriterHistoryOdbcCommitEvent = 0,
    kWriterHistoryOdbcAckEvent = 1,
    kWriterHistoryOdbcRefreshEvent = 2,
};

struct WriterHistoryOdbcPlugin {
    struct PAVO_WriterHistory_Plugin base;
    struct REDAFastBufferPool *historyPool;
    struct REDAFastBufferPool *connectionPool;
    struct REDASkiplistDescription connectionListDescription;
    struct REDASkiplist connectionList;
    struct MOXOsapiSemaphore *pluginMutex;
    struct MOXNtpTime mutexTimeout;
    struct MOXOsapiSemaphore *eventSemaphore;
    struct MOXEventTimer *eventTimer;
    struct MOXEventActiveGenerator *eventGenerator;
    struct MOXEventActiveObjectListener eventThreadListener;
    struct WriterHistoryOdbcPluginEventThreadSettings eventThreadSettings;
    struct MOXEventListener commitListener;
    struct MOXEventListener ackListener;
    struct MOXEventListener refreshListener;
    int32_t connectionListReady;
    // 1 once the event thread has ended: posted events never fire again.
    int32_t eventThreadStopped; // atomic
    // Every event record not yet freed; what is left when the thread has
    // ended goes with the plugin.
    pthread_mutex_t eventRecordMutex;
    struct REDAInlineList eventRecords;
    int32_t eventRecordMutexReady;
};

struct WriterHistoryOdbc;

// A bounded cache of instance or sample records, ordered by compare. A
// record is evicted (onRemove) only when canRemove says so.
typedef int (*WriterHistoryOdbcCache_CanRemoveFnc)(const void *record);
typedef int (*WriterHistoryOdbcCache_OnRemoveFnc)(void *record, struct WriterHistoryOdbc *history,
                                                  struct REDAWorker *worker);
struct WriterHistoryOdbcCache {
    struct REDASkiplistDescription description;
    struct REDASkiplist list;
    struct REDASkiplistNode *cursor; // the node getNextNode returned last
    int32_t cursorAtStart;
    WriterHistoryOdbcCache_CanRemoveFnc canRemove;
    WriterHistoryOdbcCache_OnRemoveFnc onRemove;
    struct WriterHistoryOdbc *history;
    int32_t count;
    int32_t maxCount; // -1 unlimited
    int32_t ready;
};

// The key hashes of a history's disposed instances (parameter form), exact
// while total equals cached.
struct WriterHistoryOdbcDisposedInstanceCache {
    struct MIGRtpsKeyHash *entries;
    int32_t capacity;
    int32_t cached;
    int32_t total; // -1: not tracked
};

struct WriterHistoryOdbcDisposeInstanceIterator {
    struct WriterHistoryOdbc *history;
    int32_t position; // -1: over the rows of findDisposedInstancesStmt
};

// What a new sample record is made from (sampleCacheAdd with isNew set);
// every pointer may be null.
struct WriterHistoryOdbcNewSample {
    int32_t kind;
    int32_t payloadSize;
    int32_t priority;
    int32_t statusInfoFlags;
    const struct MIGRtpsGuid *directedReaderGuid;
    const struct MIGRtpsKeyHash *instanceKeyHash;
    const MOXNtpTime *writerTimestamp;
    const MOXNtpTime *sourceTimestamp;
    const struct PAVO_WriterHistory_OriginalWriterInfo *originalWriterInfo;
    const struct MIGRtpsGuid *relatedReaderGuid;
    const struct MIGRtpsGuid *sourceGuid;
    const struct MIGRtpsGuid *relatedSourceGuid;
};

// Where an iteration statement, which reads read_batch rows per
// execution, stands: the rows the current execution gave and the key of the
// last row returned, from which the next execution goes on.
struct WriterHistoryOdbcPage {
    int32_t rows;
    int64_t lastSn;
    unsigned char lastKeyHash[WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE];
};

// A remote reader's batch cursor over the sample table (samples from the
// requested number on, read_batch at a time).
struct WriterHistoryOdbcReaderCursor {
    struct REDAInlineListNode node; // first: the history's list of cursors
    struct MIGRtpsGuid readerGuid;
    int32_t open;
    struct REDASequenceNumber lastRequestedSn;
    struct WriterHistoryOdbcStatement statement;
};

// What the last deadline check found; the driver reads keyHash (first)
// through the instance the check hands back.
struct WriterHistoryOdbcDeadlineReport {
    struct MIGRtpsKeyHash keyHash;
    int32_t expiredCount;
    MOXNtpTime nextCheck;
};

// The attributes a history reads at creation.
struct WriterHistoryOdbcAttributes {
    int32_t instanceCacheMaxSize;
    int32_t instanceCacheInitSize;
    int32_t sampleCacheMaxSize;
    int32_t sampleCacheInitSize;
    int32_t databaseSampleBufferMaxSize;
    int32_t cleanupOnDestroy;
    int32_t restore;
    int32_t durableSubscriptionMaxIntervals;
    int32_t readBatch;
    int32_t disposedCacheMaxSize;
    int32_t inMemoryState;
    int32_t shared;
};

struct WriterHistoryOdbc {
    struct WriterHistoryOdbcPlugin *plugin;
    struct WriterHistoryOdbcDatabaseConnection *connection;
    struct PAVO_WriterHistory_Property property;
    struct PRESWriterHistoryDriverPluginCallbacks callbacks;
    struct MOXClock *clock;
    void *participant;
    struct MOXEncapsulationInfo *encapsulations;
    struct MIGRtpsGuid writerGuid;
    char writerId[MIG_RTPS_GUID_BASE32_LENGTH + 1];
    struct REDASequenceNumber nextSn;
    struct REDASequenceNumber firstAvailableSn;
    struct REDASequenceNumber lastAvailableSn;
    struct REDASequenceNumber firstAvailableSnForRoom;
    struct REDASequenceNumber firstNonReclaimableSn;
    struct REDASequenceNumber firstNonElapsedSn;
    struct WriterHistoryOdbcSampleInfo *firstNonReclaimableSampleInfo;
    int32_t nonReclaimableCount;
    int32_t protocolUnackedCount;
    int32_t appAckOff;
    int32_t appAckOn;
    struct WriterHistoryOdbcAttributes attributes;
    int32_t allSamplesInCache;
    struct MOXNtpTime keepDuration;
    struct MOXNtpTime keepDurationPerSample;
    int32_t failed;
    int32_t tablesRestored;
    struct PAVO_WriterHistory_Statistics statistics;
    // The in-memory sample-info list (in_memory_state 1).
    struct REDASkiplistDescription sampleInfoListDescription;
    struct REDASkiplist sampleInfoList;
    int32_t sampleInfoListReady;
    // Events of the history and their periods.
    struct MOXNtpTime ackPeriod;
    struct MOXNtpTime refreshPeriod;
    struct WriterHistoryOdbcEvent *ackEvent;
    struct WriterHistoryOdbcEvent *refreshEvent;
    int32_t refreshEventPosted;
    struct WriterHistoryVirtualWriterList *virtualWriterList;
    struct WriterHistoryRemoteReaderManager *remoteReaderManager;
    struct WriterHistoryDurableSubscriptionManager *durableSubscriptionManager;
    // The writer's shape (sizes per encapsulation) and the pools, caches
    // and row storage built from it.
    struct WriterHistoryOdbcShape shape;
    int32_t keyDataAlignment[WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS];
    int32_t userDataAlignment[WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS];
    int32_t inlineQosAlignment;
    struct REDAFastBufferPool *instancePool;
    struct REDAFastBufferPool *keyDataPools[WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS];
    struct REDAFastBufferPool *keyDataArrayPool;
    struct REDAFastBufferPool *samplePool;
    struct REDAFastBufferPool *serializedDataPool;
    struct REDAFastBufferPool *inlineQosPool;
    struct REDAFastBufferPool *sampleInfoPool;
    void *sampleAllocator;
    int32_t sampleAllocatorReady;
    struct WriterHistoryOdbcCache instanceCache;
    struct WriterHistoryOdbcCache sampleCache;
    // The records whose buffers the row storage binds.
    struct WriterHistoryOdbcInstance *rowInstance;
    struct WriterHistoryOdbcSample *rowSample;
    char *rowPayload[WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS];
    struct WriterHistoryOdbcRowStorage row;
    struct WriterHistoryOdbcStatements statements;
    struct WriterHistoryOdbcStatementContext statementContext;
    int64_t *keyDataIndicators;
    int64_t *userDataIndicators;
    // The sample-info record of the latest sample without instance.
    struct WriterHistoryOdbcSampleInfo ownSampleInfo;
    // History-wide instance lists (registration, disposal).
    struct REDAInlineList instanceList;
    struct REDAInlineList disposedInstanceList;
    struct WriterHistoryOdbcDisposedInstanceCache disposedInstanceCache;
    // The purge the disposed-instance iterator calls (purgeInstance unless
    // set).
    int (*purgeInstance)(struct WriterHistoryOdbc *history, const struct MIGRtpsKeyHash *keyHash,
                         struct REDAWorker *worker);
    int32_t writerDepthInForce;
    int32_t instanceIterating;
    int32_t instanceBySnIterating;
    int32_t sampleIterating;
    struct WriterHistoryOdbcStatement *sampleIterationStmt;
    struct REDASequenceNumber snAtCreation;
    // Coherent changes in progress (set by adding samples).
    int32_t inCoherentChanges;
    struct REDASequenceNumber coherentSetFirstSn;
    struct REDASequenceNumber groupSetFirstSn;
    int32_t sampleCount;
    int32_t instanceCount;
    // The crypto tokens of the WH row (heap buffers) and whether they are
    // lent out.
    char *cryptoTokens;
    int32_t cryptoTokensLength;
    char *keyRevisionCryptoTokens;
    int32_t keyRevisionCryptoTokensLength;
    int32_t cryptoTokensLoaned;
    // What adding and removing samples keep in step.
    int32_t inconsistent;
    MOXNtpTime lastSourceTimestamp;
    MOXNtpTime now;
    MOXNtpTime lifespanLimit;
    int32_t coherentSampleCount;
    struct WriterHistoryOdbcSample *coherentSetEndMarker;
    struct WriterHistoryOdbcSample *previousSample;
    int32_t samplesNotInTable;
    int32_t registeredInstanceCount;
    int32_t allReadersAppAck;
    int32_t invalidateVirtualWriterInfo;
    // The keep-duration mode and whether acknowledgement is also required.
    int32_t keepDurationMode;
    int32_t keepDurationAckRequired;
    // 1 inside an operation that commits its removals once, at its end:
    // addSample (with the new sample) and the acknowledgement move.
    int32_t commitsOnce;
    // An add's keep-last removal of a row the add is about to insert over:
    // while offered, the removal leaves the row (taken, its sn) and the
    // add's insert writes the new sample over it.
    struct {
        int32_t offered;
        int32_t taken;
        struct REDASequenceNumber sn;
    } rowReplacement;
    // State order (in-memory state, keyed): instanceList holds the alive
    // instances, disposedInstanceList the disposed ones, this list the
    // unregistered ones, each in the order of their last change.
    struct REDAInlineList unregisteredInstanceList;
    // Instances without samples, longest empty first (in-memory state with
    // the empty-instance lists).
    struct REDAInlineList emptyUnregisteredList;
    struct REDAInlineList emptyDisposedList;
    struct REDAInlineList emptyAliveList;
    // Sample iteration: the sample it lent last and its page; a virtual
    // iteration's writer (network order).
    struct WriterHistoryOdbcSample *currentIteratedSample;
    struct WriterHistoryOdbcPage samplePage;
    struct MIGRtpsGuid iterationVirtualGuid;
    // Instance iterations (one record lent at a time for both kinds).
    struct WriterHistoryOdbcInstance *currentIteratedInstance;
    int32_t unkeyedIterationDone;
    struct WriterHistoryOdbcPage instancePage;
    struct WriterHistoryOdbcPage instanceBySnPage;
    // The remote readers' batch cursors.
    struct REDAInlineList readerCursors;
    struct WriterHistoryOdbcDeadlineReport deadlineReport;
    // Set the first time the keep-duration mode is switched on.
    int32_t keepDurationEverEnabled;
};

extern "C" {

int WriterHistoryOdbcPlugin_initialize(PAVO_WriterHistory_Plugin *plugin,
                                       const struct PAVO_WriterHistory_AttributeSeq *attributes,
                                       struct REDAWorker *eventThreadSettings);
int WriterHistoryOdbcPlugin_destroy(PAVO_WriterHistory_Plugin *plugin);
int WriterHistoryOdbcPlugin_cleanup(struct WriterHistoryOdbcPlugin *plugin, int force);
int WriterHistoryOdbcPlugin_compareDatabaseConnection(const void *left, const void *right);
int WriterHistoryOdbcPlugin_createHistory(
    PAVO_WriterHistory_Plugin *plugin, PAVO_WriterHistory_Handle *historyOut,
    const struct PAVO_WriterHistory_Property *property,
    const struct PRESWriterHistoryDriverPluginCallbacks *callbacks,
    const struct MIGRtpsGuid *writerGuid, const struct MIGRtpsGuid *virtualGuid,
    const struct PAVO_WriterHistory_AttributeSeq *attributes, struct MOXClock *clock,
    struct MOXClock *timestampClock, void *writerQueueEA, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_getStatistics(PAVO_WriterHistory_Plugin *plugin,
                                          struct PAVO_WriterHistory_Statistics *statistics,
                                          PAVO_WriterHistory_Handle history);
int WriterHistoryOdbcPlugin_setStatistics(PAVO_WriterHistory_Plugin *plugin,
                                          const struct PAVO_WriterHistory_Statistics *statistics,
                                          PAVO_WriterHistory_Handle history);
int WriterHistoryOdbcPlugin_getWriterInfo(PAVO_WriterHistory_Plugin *plugin,
                                          struct MIGRtpsWriterInfo **writerInfo,
                                          PAVO_WriterHistory_Handle history, int32_t sessionId);

// The connection for a history under the plugin mutex (taken here): a
// listed one when shared and found (its reference count raised), else a
// new one. nullptr after the failure is logged.
struct WriterHistoryOdbcDatabaseConnection *WriterHistoryOdbcPlugin_obtainDatabaseConnection(
    struct WriterHistoryOdbcPlugin *plugin, struct REDAExclusiveArea *writerQueueEA,
    const struct PAVO_WriterHistory_AttributeSeq *attributes, int shared);
// Creates a connection; the plugin mutex is held.
struct WriterHistoryOdbcDatabaseConnection *WriterHistoryOdbcPlugin_createDatabaseConnection(
    struct WriterHistoryOdbcPlugin *plugin, struct REDAExclusiveArea *writerQueueEA,
    const char *dsn, const struct PAVO_WriterHistory_AttributeSeq *attributes, int shared);
// Drops one use of the connection and releases it with the last one: 1, or
// 0 (logged unless force).
int WriterHistoryOdbcPlugin_cleanupDatabaseConnection(
    struct WriterHistoryOdbcPlugin *plugin, struct WriterHistoryOdbcDatabaseConnection *connection,
    int force, int pluginMutexHeld);
// The first half of createHistory: the history with its attributes and
// connection, or nullptr with *result the plugin code (11 for a refused
// property, else 2) after the failure is logged and undone.
struct WriterHistoryOdbc *WriterHistoryOdbcPlugin_createHistoryFirstHalf(
    struct WriterHistoryOdbcPlugin *plugin, int *result,
    const struct PAVO_WriterHistory_Property *property,
    const struct PRESWriterHistoryDriverPluginCallbacks *callbacks,
    const struct MIGRtpsGuid *writerGuid, const struct PAVO_WriterHistory_AttributeSeq *attributes,
    struct MOXClock *clock, struct REDAExclusiveArea *writerQueueEA);
// Releases what the first half acquired and returns the history to the pool.
void WriterHistoryOdbc_undoCreation(struct WriterHistoryOdbc *history);
int WriterHistoryOdbc_initializeSampleInfoList(struct WriterHistoryOdbc *history);
int WriterHistoryOdbcSampleInfo_compare(const void *left, const void *right);

// ---- instance and sample caches ----
int WriterHistoryOdbcCache_new(struct WriterHistoryOdbcCache *cache,
                               REDASkiplistCompareFunction compare,
                               WriterHistoryOdbcCache_CanRemoveFnc canRemove,
                               WriterHistoryOdbcCache_OnRemoveFnc onRemove,
                               struct WriterHistoryOdbc *history, int32_t maxCount);
void WriterHistoryOdbcCache_delete(struct WriterHistoryOdbcCache *cache);
int WriterHistoryOdbcCache_addNode(struct WriterHistoryOdbcCache *cache, void *record,
                                   struct REDAWorker *worker);
int WriterHistoryOdbcCache_findNode(void **record, struct WriterHistoryOdbcCache *cache,
                                    const void *key);
int WriterHistoryOdbcCache_removeNode(struct WriterHistoryOdbcCache *cache, void *record,
                                      struct REDAWorker *worker);
int WriterHistoryOdbcCache_resetIteration(struct WriterHistoryOdbcCache *cache);
int WriterHistoryOdbcCache_getNextNode(void **record, struct WriterHistoryOdbcCache *cache);
int WriterHistoryOdbcPlugin_isSampleInCache(struct WriterHistoryOdbc *history,
                                            const struct REDASequenceNumber *sn);

// The writer's shape from its property (sizes and alignments per
// encapsulation).
void WriterHistoryOdbc_fillShape(struct WriterHistoryOdbc *history,
                                 const struct PAVO_WriterHistory_Property *property);
// The length indicators, pools, caches, sample allocator and row records of
// a history (shape, attributes and callbacks set): 1, or 0 after the
// failure is logged (what was made stays for releaseResources).
int WriterHistoryOdbc_createResources(struct WriterHistoryOdbc *history, struct REDAWorker *worker);
// Releases what createResources made and the sample-info list; every
// cached record is freed.
void WriterHistoryOdbc_releaseResources(struct WriterHistoryOdbc *history,
                                        struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_compareInstance(const void *left, const void *right);
int WriterHistoryOdbcPlugin_compareSample(const void *left, const void *right);
int WriterHistoryOdbcPlugin_instanceCanRemoveFromCache(const void *record);
int WriterHistoryOdbcPlugin_sampleCanRemoveFromCache(const void *record);
int WriterHistoryOdbcPlugin_allocateInstance(struct WriterHistoryOdbcInstance **instance,
                                             struct WriterHistoryOdbc *history);
int WriterHistoryOdbcPlugin_freeInstance(struct WriterHistoryOdbc *history,
                                         struct WriterHistoryOdbcInstance *instance);
// freeInstance without the driver's finalizeInstance (already called).
void WriterHistoryOdbc_returnInstance(struct WriterHistoryOdbc *history,
                                      struct WriterHistoryOdbcInstance *instance);
int WriterHistoryOdbcPlugin_allocateSample(struct WriterHistoryOdbcSample **sample,
                                           struct WriterHistoryOdbc *history, int withPayload,
                                           int32_t payloadSize, int32_t kind, int withInlineQos,
                                           struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_freeSample(struct WriterHistoryOdbc *history,
                                       struct WriterHistoryOdbcSample *sample);
// newSample is read when isNew is set; otherwise the record is loaded from
// the sample row storage. Plugin codes.
int WriterHistoryOdbcPlugin_sampleCacheAdd(struct WriterHistoryOdbcSample **sample,
                                           struct WriterHistoryOdbc *history, int isNew,
                                           const struct WriterHistoryOdbcNewSample *newSample,
                                           const void *userData, int addToCache,
                                           struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_instanceCacheAdd(struct WriterHistoryOdbcInstance **instance,
                                             struct WriterHistoryOdbc *history, int isNew,
                                             const struct MIGRtpsKeyHash *keyHash,
                                             const void *userData, int countSamples,
                                             struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_instancePresent(struct WriterHistoryOdbcInstance **instance,
                                            struct WriterHistoryOdbc *history,
                                            const struct MIGRtpsKeyHash *keyHash,
                                            struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_sampleCacheOnRemove(void *sample, struct WriterHistoryOdbc *history,
                                                struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_instanceCacheOnRemove(void *instance, struct WriterHistoryOdbc *history,
                                                  struct REDAWorker *worker);
// ---- the in-memory sample-info list and available sequence numbers ----
struct REDASkiplistNode *WriterHistoryOdbc_findSampleInfoNode(struct WriterHistoryOdbc *history,
                                                              const struct REDASequenceNumber *sn,
                                                              int *found);
struct REDASkiplistNode *
WriterHistoryOdbc_getFirstSampleInfoNode(struct WriterHistoryOdbc *history);
struct WriterHistoryOdbcSampleInfo *
WriterHistoryOdbc_getNextSampleInfo(struct WriterHistoryOdbc *history,
                                    const struct WriterHistoryOdbcSampleInfo *info);
int WriterHistoryOdbc_removeSampleInfoByPtr(struct WriterHistoryOdbc *history,
                                            struct WriterHistoryOdbcSampleInfo *info,
                                            struct REDAWorker *worker);
int WriterHistoryOdbc_removeInvalidSampleInfo(struct WriterHistoryOdbc *history,
                                              struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_computeFirstAvailableSn(struct REDASequenceNumber *sn,
                                                    struct WriterHistoryOdbc *history);
int WriterHistoryOdbc_advanceFirstAvailableSn(struct WriterHistoryOdbc *history,
                                              struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_getFirstAvailableSn(PAVO_WriterHistory_Plugin *plugin,
                                                struct REDASequenceNumber *sn,
                                                struct REDASequenceNumber *secondCopy,
                                                PAVO_WriterHistory_Handle history, int sessionCount,
                                                const int32_t *sessionIds);
int WriterHistoryOdbcPlugin_getLastAvailableSn(PAVO_WriterHistory_Plugin *plugin,
                                               struct REDASequenceNumber *sn,
                                               PAVO_WriterHistory_Handle history, int sessionCount,
                                               const int32_t *sessionIds);
int WriterHistoryOdbcPlugin_getLastAvailableVirtualSn(PAVO_WriterHistory_Plugin *plugin,
                                                      struct REDASequenceNumber *virtualSn,
                                                      PAVO_WriterHistory_Handle history,
                                                      const struct MIGRtpsGuid *virtualGuid);
int WriterHistoryOdbcPlugin_getOriginalWriterInfoArray(
    PAVO_WriterHistory_Plugin *plugin, uint32_t *count,
    struct PAVO_WriterHistory_OriginalWriterInfo **array, PAVO_WriterHistory_Handle history,
    struct REDAWorker *worker);

// ---- the disposed-instance cache, its iterator and autopurge ----
int WriterHistoryOdbcDisposedInstanceCache_initialize(
    struct WriterHistoryOdbcDisposedInstanceCache *cache, int32_t capacity);
void WriterHistoryOdbcDisposedInstanceCache_finalize(
    struct WriterHistoryOdbcDisposedInstanceCache *cache);
int WriterHistoryOdbcDisposedInstanceCache_isInitialized(
    const struct WriterHistoryOdbcDisposedInstanceCache *cache);
int WriterHistoryOdbcDisposedInstanceCache_isValid(
    const struct WriterHistoryOdbcDisposedInstanceCache *cache);
void WriterHistoryOdbcDisposedInstanceCache_invalidate(
    struct WriterHistoryOdbcDisposedInstanceCache *cache);
void WriterHistoryOdbcDisposedInstanceCache_clear(
    struct WriterHistoryOdbcDisposedInstanceCache *cache, int32_t total);
int WriterHistoryOdbcDisposedInstanceCache_addKeyHash(
    struct WriterHistoryOdbcDisposedInstanceCache *cache, const struct MIGRtpsKeyHash *keyHash);
int WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(
    struct WriterHistoryOdbcDisposedInstanceCache *cache, const struct MIGRtpsKeyHash *keyHash);
struct WriterHistoryOdbcDisposedInstanceCache *
WriterHistoryOdbcPlugin_getDisposedInstanceCache(struct WriterHistoryOdbc *history);
int WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(struct WriterHistoryOdbc *history);
int WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(
    struct WriterHistoryOdbc *history, struct WriterHistoryOdbcDisposeInstanceIterator *iterator);
int WriterHistoryOdbcDisposeInstanceIterator_advance(
    struct WriterHistoryOdbcDisposeInstanceIterator *iterator, struct MIGRtpsKeyHash *keyHash,
    int *hasNext);
void WriterHistoryOdbcDisposeInstanceIterator_getKeyHash(
    const struct WriterHistoryOdbcDisposeInstanceIterator *iterator,
    struct MIGRtpsKeyHash *keyHash);
int WriterHistoryOdbcDisposeInstanceIterator_purgeInstance(
    struct WriterHistoryOdbcDisposeInstanceIterator *iterator, struct REDAWorker *worker);
int WriterHistoryOdbcDisposeInstanceIterator_endIteration(
    struct WriterHistoryOdbcDisposeInstanceIterator *iterator);
int WriterHistoryOdbcPlugin_setAutopurgeInstanceOnDisposeDelay(PAVO_WriterHistory_Plugin *plugin,
                                                               PAVO_WriterHistory_Handle history,
                                                               const MOXNtpTime *delay);
int WriterHistoryOdbcPlugin_setAutopurgeInstanceOnUnregisterDelay(PAVO_WriterHistory_Plugin *plugin,
                                                                  PAVO_WriterHistory_Handle history,
                                                                  const MOXNtpTime *delay);
// Instance purge (plugin code) and the purge of reclaimable disposed
// instances (1 or 0; instancesKept may be null).
int WriterHistoryOdbcPlugin_purgeInstance(struct WriterHistoryOdbc *history,
                                          const struct MIGRtpsKeyHash *keyHash,
                                          struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_purgeInstanceOperation(PAVO_WriterHistory_Plugin *plugin,
                                                   PAVO_WriterHistory_Handle history,
                                                   const struct MIGRtpsKeyHash *keyHash,
                                                   struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(struct WriterHistoryOdbc *history,
                                                              int32_t *instancesKept,
                                                              struct REDAWorker *worker);

// ---- adding samples, registration and the small operations ----
int WriterHistoryOdbcPlugin_addSample(
    PAVO_WriterHistory_Plugin *plugin, int *added, struct PAVO_WriterHistory_Sample **samples,
    int32_t *sessionIds, struct REDASequenceNumber *firstAvailableSn,
    struct REDASequenceNumber *firstAvailableSnCopy, PAVO_WriterHistory_Handle history, int kind,
    const struct MIGRtpsKeyHash *keyHash, const MOXNtpTime *sourceTimestamp, const void *userData,
    const struct MIGRtpsGuid *sourceGuid,
    const struct PAVO_WriterHistory_OriginalWriterInfo *originalWriterInfo,
    const struct PAVO_WriterHistory_OriginalWriterInfo *relatedWriterInfo, const MOXNtpTime *now,
    int mayCreateInstance, const struct PAVO_WriterHistory_TopicQueryInfo *topicQueryInfo,
    const void *params, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_addInstance(struct WriterHistoryOdbcInstance **instance,
                                        struct WriterHistoryOdbc *history,
                                        const struct MIGRtpsKeyHash *keyHash, const void *userData,
                                        const MOXNtpTime *lastSourceTimestamp,
                                        const MOXNtpTime *now, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_registerInstance(PAVO_WriterHistory_Plugin *plugin,
                                             PAVO_WriterHistory_Handle history,
                                             const struct MIGRtpsKeyHash *keyHash,
                                             const void *userData,
                                             const MOXNtpTime *sourceTimestamp,
                                             const MOXNtpTime *now, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_beginCoherentChanges(
    PAVO_WriterHistory_Plugin *plugin, PAVO_WriterHistory_Handle history,
    const struct PAVO_WriterHistory_CoherentSetInfo *groupSetFirstSn);
int WriterHistoryOdbcPlugin_getNextSn(PAVO_WriterHistory_Plugin *plugin,
                                      struct REDASequenceNumber *sn,
                                      PAVO_WriterHistory_Handle history, int count,
                                      const int32_t *sessionIds);
int WriterHistoryOdbcPlugin_getSerializationBufferWithParams(
    PAVO_WriterHistory_Plugin *plugin, struct REDABuffer *buffer, PAVO_WriterHistory_Handle history,
    int32_t size, const struct PAVO_WriterHistory_BufferParameters *params);
int WriterHistoryOdbcPlugin_returnSerializationBufferWithParams(
    PAVO_WriterHistory_Plugin *plugin, struct REDABuffer *buffer, PAVO_WriterHistory_Handle history,
    int32_t size, const struct PAVO_WriterHistory_BufferParameters *params);
int WriterHistoryOdbcPlugin_flushBatch(PAVO_WriterHistory_Plugin *, int *,
                                       struct PAVO_WriterHistory_Sample **, int32_t *,
                                       struct REDASequenceNumber *, struct REDASequenceNumber *,
                                       PAVO_WriterHistory_Handle, int, const int32_t *,
                                       struct REDAWorker *);
int WriterHistoryOdbcPlugin_addBatchSampleGroup(PAVO_WriterHistory_Plugin *,
                                                struct PRESWriterHistoryDriverBatchSampleGroup *,
                                                PAVO_WriterHistory_Handle, const MOXNtpTime *,
                                                const MOXNtpTime *, struct REDAWorker *);
int WriterHistoryOdbcPlugin_getBatchInProgress(PAVO_WriterHistory_Plugin *,
                                               struct PAVO_WriterHistory_Sample **,
                                               PAVO_WriterHistory_Handle, int, const int32_t *,
                                               const void *, int, int, const struct MIGRtpsGuid *,
                                               const MOXNtpTime *, struct REDAWorker *);
struct WriterHistoryOdbcInstance *
WriterHistoryOdbc_updateInstanceLowestDurabilityDepthVirtualSampleInfoOnAddingSample(
    struct WriterHistoryOdbc *history, struct WriterHistoryOdbcSampleInfo *info);
struct WriterHistoryOdbcInstance *
WriterHistoryOdbc_updateInstanceLowestDurabilityDepthVirtualSampleInfoOnRemovingSample(
    struct WriterHistoryOdbc *history, struct WriterHistoryOdbcSampleInfo *info);

// ---- keep-last removal and room inside an instance (1 or 0) ----
int WriterHistoryOdbcPlugin_removeOldestInstanceSample(struct WriterHistoryOdbc *history,
                                                       struct WriterHistoryOdbcInstance *instance,
                                                       struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_createInstanceResources(struct WriterHistoryOdbc *history,
                                                    struct WriterHistoryOdbcInstance *instance,
                                                    struct REDAWorker *worker);

// ---- sample removal and instance purge (1 or 0) ----
int WriterHistoryOdbcPlugin_checkRemoveSample(int *sampleRemoved, int *instanceRemoved,
                                              struct WriterHistoryOdbc *history,
                                              struct WriterHistoryOdbcSample *sample,
                                              int mayAdvanceFirstAvailable, int mayRemoveInstance,
                                              struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_deleteDatabaseSample(struct WriterHistoryOdbc *history,
                                                 const struct WriterHistoryOdbcSample *sample,
                                                 struct WriterHistoryOdbcInstance *instance,
                                                 struct WriterHistoryOdbcSampleInfo *info,
                                                 struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_checkRemoveInstance(int *instanceRemoved,
                                                struct WriterHistoryOdbc *history,
                                                struct WriterHistoryOdbcInstance *instance,
                                                int notifyReplacement, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_deleteUnusedInstances(int *instanceRemoved,
                                                  struct WriterHistoryOdbc *history,
                                                  int mayPurgeAliveOrDisposed,
                                                  struct REDAWorker *worker);
// Moves an instance left without samples to the tail of its empty list.
void WriterHistoryOdbc_moveToEmptyList(struct WriterHistoryOdbc *history,
                                       struct WriterHistoryOdbcInstance *instance);
void WriterHistoryOdbc_leaveEmptyList(struct WriterHistoryOdbcInstance *instance);
/* Database state: every cached instance's sample count taken again from its
 * rows (and its removed cached samples), after a statement that deleted rows
 * of samples outside the cache. The table must show the deletion to the
 * autocommit connection. 1, or 0 after the failure is logged. */
int WriterHistoryOdbc_recountCachedInstances(struct WriterHistoryOdbc *history, const char *fn);

// ---- counts and reclaimability ----
int WriterHistoryOdbcPlugin_isNonReclaimableSample(const struct WriterHistoryOdbc *history,
                                                   const struct WriterHistoryOdbcSample *sample,
                                                   int selector);
int WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(const struct WriterHistoryOdbc *history,
                                                     const struct REDASequenceNumber *sn);
void WriterHistoryOdbcPlugin_decrementInstanceStatistics(
    const struct WriterHistoryOdbcInstance *instance, struct WriterHistoryOdbc *history);
// Recounts from the table: 0 or 2.
int WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(struct WriterHistoryOdbc *history,
                                                           int32_t *nonReclaimable,
                                                           int32_t *protocolUnacked);
int WriterHistoryOdbc_restoreStateConsistency(struct WriterHistoryOdbc *history,
                                              struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_getNonReclaimableSamplesCount(PAVO_WriterHistory_Plugin *plugin,
                                                          int32_t *counts,
                                                          PAVO_WriterHistory_Handle history,
                                                          int sessionCount,
                                                          const int32_t *sessionIds);
int WriterHistoryOdbcPlugin_getFirstNonReclaimableSn(PAVO_WriterHistory_Plugin *plugin,
                                                     struct REDASequenceNumber *sns,
                                                     MOXNtpTime *times,
                                                     PAVO_WriterHistory_Handle history,
                                                     int sessionCount, const int32_t *sessionIds);
int WriterHistoryOdbcPlugin_changeFirstNonReclaimableSn(
    PAVO_WriterHistory_Plugin *plugin, int *changed, PAVO_WriterHistory_Handle history,
    int32_t sessionId, const struct MIGRtpsGuid *readerGuid, const struct REDASequenceNumber *sn,
    const MOXNtpTime *now, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_makeSampleReclaimable(PAVO_WriterHistory_Plugin *plugin, int *changed,
                                                  PAVO_WriterHistory_Handle history,
                                                  struct PAVO_WriterHistory_Sample *sample,
                                                  int32_t sessionId, const MOXNtpTime *now,
                                                  struct REDAWorker *worker);
// The database-state and in-memory-state moves of the first
// non-reclaimable sequence number: 0 or 2, unblock set when room was freed.
int WriterHistoryOdbcPlugin_changeFirstNonReclaimableSnI(struct WriterHistoryOdbc *history,
                                                         int *unblock,
                                                         const struct REDASequenceNumber *sn,
                                                         struct REDAWorker *worker);
// The in-memory move also finds the first sample still inside its keep
// duration (both outputs may be null); now null: the history's time.
int WriterHistoryOdbcPlugin_adjustFirstNonReclaimableSnWithInMemoryState(
    struct WriterHistoryOdbc *history, int *unblock, struct REDASequenceNumber *firstNonElapsedSn,
    MOXNtpTime *nextKeepDurationEnd, const struct REDASequenceNumber *sn, const MOXNtpTime *now,
    struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_createResources(struct WriterHistoryOdbc *history, int needInstance,
                                            int needSample, int allowInstanceReplacement,
                                            int mayPurgeAliveOrDisposed, struct REDAWorker *worker);
// ---- lifespan, deadlines and keep duration ----
// The expired writes go (1 or 0): from the cached samples and the table,
// or from the sample-info list in the in-memory state.
int WriterHistoryOdbcPlugin_pruneLifespan(int *samplesPruned, int *instanceRemoved,
                                          struct WriterHistoryOdbc *history,
                                          struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(int *samplesPruned, int *instanceRemoved,
                                                           struct WriterHistoryOdbc *history,
                                                           struct REDAWorker *worker);
// Either of the two for the history's state (1 or 0).
int WriterHistoryOdbc_pruneLifespanI(int *samplesPruned, int *instanceRemoved,
                                     struct WriterHistoryOdbc *history, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_setLifespan(PAVO_WriterHistory_Plugin *plugin,
                                        PAVO_WriterHistory_Handle history,
                                        const MOXNtpTime *lifespan, const MOXNtpTime *now,
                                        struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_pruneExpiredSamples(PAVO_WriterHistory_Plugin *plugin,
                                                int *samplesPruned,
                                                PAVO_WriterHistory_Handle history,
                                                const MOXNtpTime *now, struct REDAWorker *worker);
// next + newPeriod - oldPeriod, saturating; out may be null.
void WriterHistoryOdbcPlugin_recomputeNextDeadline(MOXNtpTime *out, MOXNtpTime next,
                                                   MOXNtpTime oldPeriod, MOXNtpTime newPeriod);
int WriterHistoryOdbcPlugin_setDeadline(PAVO_WriterHistory_Plugin *plugin,
                                        PAVO_WriterHistory_Handle history,
                                        const MOXNtpTime *period);
int WriterHistoryOdbcPlugin_setDeadlineI(struct WriterHistoryOdbc *history,
                                         const MOXNtpTime *period, const MOXNtpTime *now);
// The missed deadline's key hash through *instance (null when none); the
// count and the next check time stay in the history's deadline report.
int WriterHistoryOdbcPlugin_checkDeadline(PAVO_WriterHistory_Plugin *plugin,
                                          struct PAVO_WriterHistory_Instance **instance,
                                          PAVO_WriterHistory_Handle history, const MOXNtpTime *now,
                                          struct REDAWorker *worker);
// The samples whose keep duration passed move on: 0 or 2. firstNonElapsedSn
// and nextKeepDurationEnd are given together or not at all.
int WriterHistoryOdbcPlugin_updateSampleKeepDuration(
    struct WriterHistoryOdbc *history, int *unblock, struct REDASequenceNumber *firstNonElapsedSn,
    MOXNtpTime *nextKeepDurationEnd, const MOXNtpTime *now, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(
    struct WriterHistoryOdbc *history, int *unblock, struct REDASequenceNumber *firstNonElapsedSn,
    MOXNtpTime *nextKeepDurationEnd, const MOXNtpTime *now, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_updateSampleKeepDurationHelper(struct WriterHistoryOdbc *history,
                                                           int *unblock, const MOXNtpTime *now,
                                                           struct REDAWorker *worker);
// The mode with the acknowledgement-also-required flag the slot has no
// room for.
int WriterHistoryOdbcPlugin_setSampleKeepDurationModeI(struct WriterHistoryOdbc *history,
                                                       int ackRequired, int mode,
                                                       struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_setSampleKeepDurationMode(PAVO_WriterHistory_Plugin *plugin,
                                                      PAVO_WriterHistory_Handle history,
                                                      int sessionCount, const int32_t *sessionIds,
                                                      int ackRequired, int mode,
                                                      struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_setSampleKeepDuration(PAVO_WriterHistory_Plugin *plugin,
                                                  PAVO_WriterHistory_Handle history,
                                                  const MOXNtpTime *minimum,
                                                  const MOXNtpTime *maximum);
int WriterHistoryOdbcPlugin_scaleSampleKeepDuration(PAVO_WriterHistory_Plugin *plugin,
                                                    PAVO_WriterHistory_Handle history,
                                                    const MOXNtpTime *duration);
int WriterHistoryOdbcPlugin_checkSampleKeepDuration(PAVO_WriterHistory_Plugin *plugin, int *unblock,
                                                    PAVO_WriterHistory_Handle history,
                                                    int32_t sessionId, const MOXNtpTime *now,
                                                    struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_checkSampleKeepDurationI(
    struct WriterHistoryOdbc *history, int *unblock, struct REDASequenceNumber *firstNonElapsedSn,
    MOXNtpTime *nextKeepDurationEnd, const MOXNtpTime *now, struct REDAWorker *worker);

// ---- finding, iterating and lending samples and instances ----
int WriterHistoryOdbcPlugin_findSample(
    PAVO_WriterHistory_Plugin *plugin, struct PAVO_WriterHistory_Sample **sample,
    struct REDASequenceNumber *firstAvailableSn, struct REDASequenceNumber *nextRelevantSn,
    struct REDASequenceNumber *firstAvailableSnCopy, struct REDASequenceNumber *nextRelevantSnCopy,
    PAVO_WriterHistory_Handle history, int32_t sessionId, const struct REDASequenceNumber *sn,
    const struct REDASequenceNumber *lateJoinerSn, const struct MIGRtpsGuid *remoteReaderGuid,
    const MOXNtpTime *now, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_returnSampleLoan(PAVO_WriterHistory_Plugin *plugin, int *removed,
                                             PAVO_WriterHistory_Handle history,
                                             struct PAVO_WriterHistory_Sample *sample,
                                             const MOXNtpTime *now, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_returnSampleLoanI(struct WriterHistoryOdbc *history, int *removed,
                                              struct WriterHistoryOdbcSample *sample,
                                              const MOXNtpTime *now, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_beginSampleIteration(PAVO_WriterHistory_Plugin *plugin,
                                                 PAVO_WriterHistory_Handle history,
                                                 int32_t sessionId,
                                                 const struct REDASequenceNumber *startSn);
// The samples of one original writer (host-order GUID) from a virtual
// sequence number on, in virtual sequence-number order.
int WriterHistoryOdbcPlugin_beginVirtualSampleIteration(
    struct WriterHistoryOdbc *history, const struct MIGRtpsGuid *virtualGuid,
    const struct REDASequenceNumber *startVirtualSn, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_nextSample(PAVO_WriterHistory_Plugin *plugin,
                                       struct PAVO_WriterHistory_Sample **sample,
                                       PAVO_WriterHistory_Handle history, int32_t sessionId);
int WriterHistoryOdbcPlugin_nextSampleI(struct WriterHistoryOdbc *history,
                                        struct WriterHistoryOdbcSample **sample,
                                        struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_endSampleIteration(PAVO_WriterHistory_Plugin *plugin,
                                               PAVO_WriterHistory_Handle history,
                                               int32_t sessionId);
int WriterHistoryOdbcPlugin_endSampleIterationI(struct WriterHistoryOdbc *history,
                                                struct REDAWorker *worker);
// The batch cursor of a remote reader, made when the reader is asserted.
struct WriterHistoryOdbcReaderCursor *
WriterHistoryOdbc_findReaderCursor(struct WriterHistoryOdbc *history,
                                   const struct MIGRtpsGuid *readerGuid);
int WriterHistoryOdbc_createReaderCursor(struct WriterHistoryOdbc *history,
                                         const struct MIGRtpsGuid *readerGuid);
void WriterHistoryOdbc_deleteReaderCursor(struct WriterHistoryOdbc *history,
                                          struct WriterHistoryOdbcReaderCursor *cursor);
void WriterHistoryOdbc_deleteReaderCursors(struct WriterHistoryOdbc *history);

int WriterHistoryOdbcPlugin_findInstance(PAVO_WriterHistory_Plugin *plugin,
                                         struct PAVO_WriterHistory_Instance **instance,
                                         PAVO_WriterHistory_Handle history,
                                         const struct MIGRtpsKeyHash *keyHash, int withoutLoan);
int WriterHistoryOdbcPlugin_returnInstanceLoan(PAVO_WriterHistory_Plugin *plugin, int *removed,
                                               PAVO_WriterHistory_Handle history,
                                               struct PAVO_WriterHistory_Instance *instance,
                                               struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_beginInstanceIteration(PAVO_WriterHistory_Plugin *plugin,
                                                   PAVO_WriterHistory_Handle history,
                                                   const void *startKeyHash);
int WriterHistoryOdbcPlugin_beginInstanceIterationBySn(PAVO_WriterHistory_Plugin *plugin,
                                                       PAVO_WriterHistory_Handle history,
                                                       const void *startSn);
int WriterHistoryOdbcPlugin_nextInstance(PAVO_WriterHistory_Plugin *plugin,
                                         struct PAVO_WriterHistory_Instance **instance,
                                         PAVO_WriterHistory_Handle history);
int WriterHistoryOdbcPlugin_nextInstanceBySn(PAVO_WriterHistory_Plugin *plugin,
                                             struct PAVO_WriterHistory_Instance **instance,
                                             PAVO_WriterHistory_Handle history);
int WriterHistoryOdbcPlugin_endInstanceIteration(PAVO_WriterHistory_Plugin *plugin,
                                                 PAVO_WriterHistory_Handle history);
int WriterHistoryOdbcPlugin_endInstanceIterationBySn(PAVO_WriterHistory_Plugin *plugin,
                                                     PAVO_WriterHistory_Handle history);

// ---- crypto tokens, retransformation and what is not offered ----
int WriterHistoryOdbcPlugin_getCryptoTokens(PAVO_WriterHistory_Plugin *plugin,
                                            struct PAVO_WriterHistory_CryptoTokens *tokens,
                                            PAVO_WriterHistory_Handle history);
// Gives one loan back and clears the caller's record; the last one frees
// the tokens (wiped).
int WriterHistoryOdbcPlugin_returnCryptoTokens(PAVO_WriterHistory_Plugin *plugin,
                                               struct PAVO_WriterHistory_CryptoTokens *tokens,
                                               PAVO_WriterHistory_Handle history);
// state: the driver's REDABuffer; the WH row takes it with the next commit.
int WriterHistoryOdbcPlugin_storeKeyRevisionInterceptorState(PAVO_WriterHistory_Plugin *plugin,
                                                             PAVO_WriterHistory_Handle history,
                                                             const void *state,
                                                             struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_retransformSampleWithParams(PAVO_WriterHistory_Plugin *plugin,
                                                        struct PAVO_WriterHistory_Sample *sample,
                                                        int fromDurable, int keyRevision,
                                                        void *cryptoTokens,
                                                        PAVO_WriterHistory_Handle history,
                                                        struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_retransformInstanceWithParams(
    PAVO_WriterHistory_Plugin *plugin, struct PAVO_WriterHistory_Instance *instance,
    int fromDurable, int keyRevision, void *cryptoTokens, PAVO_WriterHistory_Handle history,
    struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_retransformSample(PAVO_WriterHistory_Plugin *plugin,
                                              struct PAVO_WriterHistory_Sample *sample,
                                              PAVO_WriterHistory_Handle history,
                                              struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_retransformSampleFromDurableWriterHistory(
    PAVO_WriterHistory_Plugin *plugin, void *sample, int keyRevision, void *cryptoTokens,
    PAVO_WriterHistory_Handle history, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_retransformInstance(PAVO_WriterHistory_Plugin *plugin,
                                                struct PAVO_WriterHistory_Instance *instance,
                                                PAVO_WriterHistory_Handle history,
                                                struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_retransformInstanceFromDurableWriterHistory(
    PAVO_WriterHistory_Plugin *plugin, void *instance, int keyRevision, void *cryptoTokens,
    PAVO_WriterHistory_Handle history, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_addHistoricalSample(
    PAVO_WriterHistory_Plugin *plugin, struct PAVO_WriterHistory_Sample **sample,
    PAVO_WriterHistory_Handle history, const struct PAVO_WriterHistory_Sample *source,
    const struct PAVO_WriterHistory_TopicQueryInfo *info, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_getAppAckNonReclaimableSamplesCount(PAVO_WriterHistory_Plugin *plugin,
                                                                int32_t *counts,
                                                                PAVO_WriterHistory_Handle history,
                                                                int sessionCount,
                                                                const int32_t *sessionIds);
int WriterHistoryOdbcPlugin_getSessionSampleCount(PAVO_WriterHistory_Plugin *plugin, int32_t *count,
                                                  PAVO_WriterHistory_Handle history,
                                                  int32_t sessionId);
int WriterHistoryOdbcPlugin_createInstanceStateResponseSample(
    PAVO_WriterHistory_Plugin *plugin, PAVO_WriterHistory_Handle history,
    struct PAVO_WriterHistory_InstanceStateDataResponse **response,
    const struct REDASequenceNumber *requestedSn, int32_t sessionIndex, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_isSampleWithinDurabilityWriterDepth(
    PAVO_WriterHistory_Plugin *plugin, int *within, const struct PAVO_WriterHistory_Sample *sample);

// The ODBC check of the history's statements (statement handle kind).
int WriterHistoryOdbc_checkStatement(struct WriterHistoryOdbc *history, int rc, void *handle,
                                     int noDataIsSuccess, const char *function, const char *action);

// ---- the second half of creation, destruction and clean-up ----
// Completes a history the first half made: 1, or 0 after everything
// (connection included) is released.
int WriterHistoryOdbc_completeCreation(struct WriterHistoryOdbc *history,
                                       const struct PAVO_WriterHistory_AttributeSeq *attributes,
                                       struct REDAWorker *worker);
// Restores a history's stored samples and instances: 1 or 0.
int WriterHistoryOdbcRestore_restoreHistory(struct WriterHistoryOdbc *history,
                                            struct REDAWorker *worker);
// The steps of restore: 1, or 0 after the manual-commit connection is
// rolled back (deletions already committed stay).
int WriterHistoryOdbcRestore_restoreCryptoTokens(struct WriterHistoryOdbc *history);
int WriterHistoryOdbcRestore_restoreInstances(struct WriterHistoryOdbc *history);
int WriterHistoryOdbcRestore_restoreSamples(struct WriterHistoryOdbc *history,
                                            struct REDAWorker *worker);
int WriterHistoryOdbcRestore_pruneInstanceSamples(struct WriterHistoryOdbc *history, int32_t max,
                                                  int keepIfPossibleFirst);
int WriterHistoryOdbcRestore_pruneSamples(struct WriterHistoryOdbc *history, int32_t max,
                                          int keepIfPossibleFirst);
// Releases everything the history owns and returns it to the plugin: 1, or
// 0 (logged) unless force.
int WriterHistoryOdbcPlugin_handleCleanup(struct WriterHistoryOdbc *history, int force,
                                          struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_preDestroyHistory(PAVO_WriterHistory_Plugin *plugin,
                                              PAVO_WriterHistory_Handle history,
                                              struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_destroyHistory(PAVO_WriterHistory_Plugin *plugin,
                                           PAVO_WriterHistory_Handle history,
                                           struct REDAWorker *worker);

// Sets the history's failed flag. A connection that is not in autocommit
// mode is rolled back first (so that it keeps no write lock) and is marked
// failed: the roll-back discarded what every history of it had not
// committed.
void WriterHistoryOdbc_setFailed(struct WriterHistoryOdbc *history);
// 1 when the history (or its connection) refuses operations, after the
// not-allowed message.
int WriterHistoryOdbc_refusesOperations(const struct WriterHistoryOdbc *history);

// The event thread. addEvent posts the history's (or, for the commit
// listener, the connection's) event; removeEvent returns once the event is
// gone or its handler waits for the exclusive area the caller holds.
int WriterHistoryOdbcPlugin_addEvent(struct WriterHistoryOdbcPlugin *plugin,
                                     struct WriterHistoryOdbc *history,
                                     struct WriterHistoryOdbcDatabaseConnection *connection,
                                     const struct MOXEventListener *listener);
int WriterHistoryOdbcPlugin_removeEvent(struct WriterHistoryOdbc *history,
                                        const struct MOXEventListener *listener,
                                        struct REDAWorker *worker);
// Frees the event records the ended thread left (plugin clean-up).
void WriterHistoryOdbcPlugin_freeEventRecords(struct WriterHistoryOdbcPlugin *plugin);
// removeEvent for a connection's commit event; worker (may be null) tells
// which areas the caller holds.
int WriterHistoryOdbcPlugin_removeCommitEvent(
    struct WriterHistoryOdbcPlugin *plugin, struct WriterHistoryOdbcDatabaseConnection *connection,
    struct REDAWorker *worker);
int HistoryOdbcPlugin_onCommitTransactionEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
int HistoryOdbcPlugin_onAckEvent(const struct MOXEventListener *listener,
                                 struct MOXNtpTime *newTime, struct MOXNtpTime *newSnooze,
                                 const struct MOXNtpTime *now, const struct MOXNtpTime *time,
                                 const struct MOXNtpTime *snooze, void *storage,
                                 struct REDAWorker *worker);
int HistoryOdbcPlugin_onRefreshVirtualWriterInfoEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
void HistoryOdbcPlugin_onStoppedEventThread(void *generator, void *plugin,
                                            struct REDAWorker *worker);
// ---- application and durable acknowledgement ----
// Writes the pending application acknowledgements (then the durable ones)
// into the sample table, committing when asked and the connection commits
// each change: 1 or 0. unblock (may be null) says room was freed.
int WriterHistoryOdbcPlugin_changeAppAckState(struct WriterHistoryOdbc *history, int commit,
                                              int *unblock, struct REDAWorker *worker);
// The pending durable acknowledgements: full also visits the cached samples
// and commits, force runs without any durable subscription. 1 or 0.
int WriterHistoryOdbcPlugin_changeDurAckState(struct WriterHistoryOdbc *history, int *unblock,
                                              int full, int force, struct REDAWorker *worker);
// changeDurAckState at once when the acknowledgement period is zero: 1 or 0.
int WriterHistoryOdbc_changeDurAckStateNow(struct WriterHistoryOdbc *history, int *unblock,
                                           struct REDAWorker *worker);
// One virtual writer's entry of an application acknowledgement; the
// driver's callback runs with callbackWorker (none when null).
int WriterHistoryOdbcPlugin_assertAppAckI(struct WriterHistoryOdbc *history, int *unblock,
                                          struct MIGRtpsAppAckPerVirtualWriter *entry,
                                          const struct MIGRtpsGuid *readerGuid, int32_t sessionId,
                                          struct REDAWorker *callbackWorker,
                                          struct REDAWorker *worker);
// Acknowledges for the reader everything stored: 1 or 0.
int WriterHistoryOdbcPlugin_appAckAllSamplesForReader(struct WriterHistoryOdbc *history,
                                                      int *unblock,
                                                      const struct MIGRtpsGuid *readerGuid,
                                                      int32_t sessionId, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_assertAppAck(PAVO_WriterHistory_Plugin *plugin, int *changed,
                                         PAVO_WriterHistory_Handle history,
                                         struct MIGRtpsAppAck *appAck,
                                         const struct MIGRtpsGuid *readerGuid, int32_t sessionId,
                                         struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_removeRemoteReader(PAVO_WriterHistory_Plugin *plugin, int *changed,
                                               PAVO_WriterHistory_Handle history,
                                               const struct MIGRtpsGuid *readerGuid, int ackKind,
                                               int32_t sessionId, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_assertRemoteReader(PAVO_WriterHistory_Plugin *plugin, int *changed,
                                               PAVO_WriterHistory_Handle history,
                                               const struct MIGRtpsGuid *readerGuid,
                                               const char *durableSubscriptionName, int ackKind,
                                               int32_t sessionId, int active,
                                               struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_isSampleAppAck(
    PAVO_WriterHistory_Plugin *plugin, int *isAppAck, PAVO_WriterHistory_Handle history,
    const struct PAVO_WriterHistory_OriginalWriterInfo *identity, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_setDurableSubscriptions(
    PAVO_WriterHistory_Plugin *plugin, int *changed, PAVO_WriterHistory_Handle history,
    const struct PAVO_WriterHistory_DurableSubscriptionSeq *subscriptions,
    struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_getDurableSubscriptionInfo(
    PAVO_WriterHistory_Plugin *plugin,
    const struct PAVO_WriterHistory_DurableSubscriptionInfo **info,
    PAVO_WriterHistory_Handle history, const char *name, struct REDAWorker *worker);
int WriterHistoryOdbcPlugin_setDurableSubscriptionInfo(
    PAVO_WriterHistory_Plugin *plugin, PAVO_WriterHistory_Handle history,
    const struct PAVO_WriterHistory_DurableSubscriptionInfo *info, struct REDAWorker *worker);

} // extern "C"

#endif
