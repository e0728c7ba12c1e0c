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
// removeEvent for a connection's commit event.
int WriterHistoryOdbcPlugin_removeCommitEvent(
    struct WriterHistoryOdbcPlugin *plugin, struct WriterHistoryOdbcDatabaseConnection *connection);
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
// Writes the pending acknowledgements of the history and commits: 1 or 0.
int WriterHistoryOdbcPlugin_changeAppAckState(struct WriterHistoryOdbc *history, int commit,
                                              int *unblock, struct REDAWorker *worker);

} // extern "C"

#endif
