/* writer_history/writer_history_memory.h: the in-memory writer history
 * (plugin class 1). For one local writer it keeps the samples and instances
 * that the driver adds, one entry per sample (or batch) shared by the
 * session samples of every session that takes it. Its creation property is
 * PAVO_WriterHistory_Property; PAVO_WriterHistory_MemoryPlugin_create makes
 * the plugin record. A history takes no lock and starts no thread: its
 * writer's exclusive area serializes every slot. */
#ifndef writer_history_memory_h
#define writer_history_memory_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include "writer_history/writer_history_plugin.h"
#include "writer_history/writer_history_sessionManager.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* The property prefix under which the in-memory plugin is registered. */
#define PAVO_WRITER_HISTORY_MEMORY_PLUGIN_PROPERTY_PREFIX                                          \
    "dds.data_writer.history.memory_plugin.builtin"

/* Which instances may be replaced when maxInstances is reached. */
#define PAVO_WRITER_HISTORY_REPLACE_NONE 0
#define PAVO_WRITER_HISTORY_REPLACE_ALIVE 1
#define PAVO_WRITER_HISTORY_REPLACE_DISPOSED 2
#define PAVO_WRITER_HISTORY_REPLACE_ALIVE_THEN_DISPOSED 3
#define PAVO_WRITER_HISTORY_REPLACE_DISPOSED_THEN_ALIVE 4
#define PAVO_WRITER_HISTORY_REPLACE_ALIVE_OR_DISPOSED 5

/* The creation property; createHistory copies it whole. Counts of -1 are
 * unlimited; arrays are per encapsulation and are the caller's. */
struct PAVO_WriterHistory_Property {
    int32_t singleInstance;
    int32_t initialSamples;
    int32_t maxSamples;
    int32_t samplesIncrement;
    int32_t initialInstances;
    int32_t maxInstances;
    int32_t instancesIncrement;
    int32_t maxSamplesPerInstance;
    int32_t instanceHashBuckets;
    int32_t acknowledgeOnLoanReturn;
    int32_t replaceUnackedSamplesWhenFull;
    MOXNtpTime deadline;
    int32_t historyKind; /* 0 keep last, 1 keep all */
    int32_t historyDepth;
    int32_t keepAcknowledgedSamples;
    int32_t durabilityWriterDepth; /* 0: no limit */
    MOXNtpTime lifespan;
    MOXNtpTime minSampleKeepDuration;
    MOXNtpTime maxSampleKeepDuration;
    int32_t sessionCount;
    uint32_t nonCacheableSessionCount;
    const int32_t *nonCacheableSessionIds; /* ascending */
    int32_t topicQueriesEnabled;
    int32_t batchingEnabled;
    /* The session manager's settings. */
    int32_t maxSamplesPerBatch;
    int32_t initialBatches;
    int32_t maxBatches; /* -1 no limit */
    int32_t batchSampleSpacingDivisor;
    struct PAVO_WriterHistory_BufferProperty sampleMetaDataSize;
    /* One batch's serialized data buffer (header included); size 0: the
     * largest sample size. Used only when batching. */
    struct PAVO_WriterHistory_BufferProperty batchDataSize;
    struct PAVO_WriterHistory_BufferProperty sampleInlineQosSize;
    int32_t dynamicSampleKeepDuration;
    int32_t cookieSize;
    int32_t filterStatusCapacity;
    int32_t keepFilterStatus;
    const struct MOXEncapsulationInfo *encapsulations;
    /* */
    int32_t destinationOrderKind;  /* 1 by source timestamp */
    int32_t destinationOrderScope; /* 0 per instance, else per writer */
    MOXNtpTime sourceTimestampTolerance;
    uint32_t encapsulationCount;
    const struct PAVO_WriterHistory_BufferProperty *sampleSerializedDataSize;
    const struct PAVO_WriterHistory_BufferProperty *instanceKeyDataSize;
    int32_t instanceKeyDataMaxSize; /* -1 no cap */
    int32_t instanceReplacementKind;
    int32_t emptyInstanceListsEnabled;
    int32_t appAckEnabled;
    int32_t durableSubscriptionsEnabled;
    int32_t virtualWriterInfoListEnabled;
    struct REDASequenceNumber initialSn; /* {-1, 0xFFFFFFFF}: start at 1 */
    int32_t appAckRemoteReaderCount;
    int32_t maxRemoteReaders;
    int32_t initialVirtualWriters;
    int32_t maxVirtualWriters;
    int32_t virtualWritersIncrement;
    int32_t virtualWriterListKind; /* 0, 1 or 2 */
    MOXNtpTime autopurgeUnregisteredInstanceDelay;
    MOXNtpTime autopurgeDisposedInstanceDelay;
    int32_t useSecondClock;
    int32_t keyedListBySnEnabled;
    int32_t instanceStateResponsesEnabled;
    /* The driver's own; cleared in the history's copy. */
    int32_t driverWord;
    void *driverPointer;
    /* The writer's crypto-token octets (the caller's), kept by the database
     * history in its WH row; length 0 when none. */
    int32_t cryptoTokensLength;
    const char *cryptoTokens;
};

/* An instance as the driver sees it: its key hash, the number the driver's
 * instance counter gave it, its serialized key per encapsulation (keyData
 * points at keyDataInline with one encapsulation), its state, and the two
 * lists of remote readers the writer keeps for it when it filters on keys
 * only (REDAInlineListWRNode nodes of the driver; zero-filled: empty). */
struct PAVO_WriterHistory_Instance {
    struct MIGRtpsKeyHash keyHash;
    struct REDASequenceNumber instanceSn;
    MOXNtpTime lastSourceTimestamp;
    struct REDABuffer *keyData;
    struct REDABuffer keyDataInline;
    int32_t registered;
    int32_t disposed;
    struct REDAInlineList filteredReaderList;
    struct REDAInlineList filteredOutAppAckReaderList;
    /* The sessions whose filter verdict for this instance the history
     * keeps (writer-side filtering); a batching writer reads them. */
    const int32_t *cachedSessionIds;
    int32_t cachedSessionIdCount;
    /* The writer's filter epoch when the two lists were made (0: none
     * made); the driver clears it with the lists. */
    int32_t filterEpoch;
};

/* The plugin record of class 1, zero-filled, with its slots. 0, or 2 when
 * the allocation fails (logged). */
PAVO_EXPORT int PAVO_WriterHistory_MemoryPlugin_create(struct PAVO_WriterHistory_Plugin **plugin);

/* Nonzero when the plugin's nextSample is the in-memory history's own, so
 * that PAVO_WriterHistory_MemoryPlugin_nextSelectedSample may stand for a
 * series of its calls (a plugin that replaces the slot keeps its own). */
PAVO_EXPORT int
PAVO_WriterHistory_MemoryPlugin_walksInOneCall(const struct PAVO_WriterHistory_Plugin *plugin);
/* The nextSample slot repeated until select takes a sample or ends the walk
 * (WriterHistorySessionManager_nextSelectedSample) in one call: 0, or 2 for
 * a session the history does not have or a failing select. */
PAVO_EXPORT int PAVO_WriterHistory_MemoryPlugin_nextSelectedSample(
    struct PAVO_WriterHistory_Plugin *plugin, struct PAVO_WriterHistory_Sample **sample,
    PAVO_WriterHistory_Handle history, int32_t sessionId, WriterHistorySampleSelectFnc select,
    void *param);
/* nextSelectedSample with runs (WriterHistorySessionManager_nextSelectedSampleInRuns). */
PAVO_EXPORT int PAVO_WriterHistory_MemoryPlugin_nextSelectedSampleInRuns(
    struct PAVO_WriterHistory_Plugin *plugin, struct PAVO_WriterHistory_Sample **sample,
    PAVO_WriterHistory_Handle history, int32_t sessionId, WriterHistorySampleRunSelectFnc runSelect,
    WriterHistorySampleSelectFnc select, void *param);

/* The non-reclaimable sample counts of the whole history and of its
 * session 0 into counts[0] and counts[1], read in place: 1 when the plugin's
 * getNonReclaimableSamplesCount is the in-memory history's own and the
 * history has a session 0, else 0 with counts untouched (the caller asks
 * the plugin's slot). */
PAVO_EXPORT int PAVO_WriterHistory_MemoryPlugin_getNonReclaimableTotalAndFirst(
    const struct PAVO_WriterHistory_Plugin *plugin, PAVO_WriterHistory_Handle history,
    int32_t *counts);

/* Where the history keeps the two counts above: *total and *first point at
 * them (1), or stay NULL (0) under the same conditions as above. They stay
 * where they are until the history is destroyed, and change only under the
 * writer's own exclusion, so a caller that holds it can read them there. */
PAVO_EXPORT int PAVO_WriterHistory_MemoryPlugin_getNonReclaimableCountPlaces(
    const struct PAVO_WriterHistory_Plugin *plugin, PAVO_WriterHistory_Handle history,
    const int32_t **total, const int32_t **first);

/* Where the history keeps a word that moves whenever either count above (or
 * any session's) moves, never back to a value it had, under the same
 * conditions and for as long as the places above; NULL otherwise. The same
 * value at two reads under the writer's exclusion: no count moved between. */
PAVO_EXPORT const uint64_t *PAVO_WriterHistory_MemoryPlugin_getNonReclaimableMovesPlace(
    const struct PAVO_WriterHistory_Plugin *plugin, PAVO_WriterHistory_Handle history);

struct WriterHistoryRemoteReaderManager;
/* The history's remote reader manager (NULL unless application
 * acknowledgement or durable subscriptions are on), for the outer layer. */
PAVO_EXPORT struct WriterHistoryRemoteReaderManager *
WriterHistoryMemoryPlugin_getRemoteReaderManager(struct PAVO_WriterHistory_Plugin *plugin,
                                                 PAVO_WriterHistory_Handle history);

PAVO_END_C_DECLS
#endif
