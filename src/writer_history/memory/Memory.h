// The in-memory writer history's records and its internal operations
// (private to the module). Every operation the history's parts call of each
// other is declared here once, with the part of the history it belongs to.
#ifndef writer_history_memory_Memory_h
#define writer_history_memory_Memory_h
#include <cstdint>

#include "mig/mig_rtps.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_skiplist.h"
#include "writer_history/writer_history_durableSubscription.h"
#include "writer_history/writer_history_instanceState.h"
#include "writer_history/writer_history_memory.h"
#include "writer_history/writer_history_plugin.h"
#include "writer_history/writer_history_remoteReader.h"
#include "writer_history/writer_history_sessionManager.h"
#include "writer_history/writer_history_virtualWriter.h"

struct REDAWorker;
struct MOXClock;

// Codes of the in-memory history's own (never cross the interface).
constexpr int kWhNothingToDrop = 104;       // an unregistered instance exists, none is droppable
constexpr int kWhNoDroppableInstance = 105; // no unregistered instance at all

// A list node whose owner word points back to its record.
struct WriterHistoryMemoryNode {
    REDAInlineListNode node;
    void *owner;
};

template <typename T> T *whOwnerOf(REDAInlineListNode *node) {
    return node == nullptr
               ? nullptr
               : static_cast<T *>(reinterpret_cast<WriterHistoryMemoryNode *>(node)->owner);
}

struct WriterHistoryMemoryKeyedEntry;
struct WriterHistoryMemoryVirtualWriterInfo;

struct WriterHistoryMemoryEntry;

struct WriterHistoryMemoryVirtualSampleIdentity {
    WriterHistoryMemoryNode node;       // in its information's identity list
    WriterHistoryMemoryNode sampleNode; // in its virtual sample's identity list
    REDASequenceNumber sessionSn;
    REDASequenceNumber sn;
    WriterHistoryMemoryVirtualWriterInfo *owner;
};

struct WriterHistoryMemoryVirtualSampleInfo {
    WriterHistoryMemoryNode node;
    MOXNtpTime receptionTimestamp;
    REDASequenceNumber sn;
    WriterHistoryMemoryEntry *entry;
    int32_t isAppAcked;
    int32_t isDurAcked;
    // Its records in the virtual writer list (NULL when not registered): in
    // the writer's own virtual writer, and, for a sample carrying another
    // writer's identity, in that writer's.
    WriterHistoryVirtualSample *ownSample;
    WriterHistoryVirtualSample *virtualSample;
    int32_t batchPosition; // its position in its batch entry, as added
    MIGRtpsGuid virtualGuid;
    REDASequenceNumber virtualSn;
    int32_t hasRelatedWriter;
    MIGRtpsGuid relatedGuid;
    REDASequenceNumber relatedSn;
    int32_t hasOriginalWriter;
    // The first session's own and virtual identities; every identity of every
    // session is in identityList.
    WriterHistoryMemoryVirtualSampleIdentity *identities[2];
    REDAInlineList identityList;
};

struct WriterHistoryMemorySessionSampleInfo {
    WriterHistoryMemoryNode node; // in the entry's sessionSampleInfoList
    PAVO_WriterHistory_Sample *sessionSample;
    int32_t slot; // of the entry in the session sample's entry array
    // For a batch, where the entry starts in the session's serialized batch
    // (the group's sample-info bytes and their position), as a REDABuffer.
    int32_t batchPosition;
    void *batchPositionPointer;
};

struct WriterHistoryMemoryEntry {
    WriterHistoryMemoryNode historyNode;
    WriterHistoryMemoryNode instanceNode;
    WriterHistoryMemoryNode notAliveNode;
    REDASequenceNumber sn;
    int32_t sampleCount;
    int32_t kind;
    int32_t removed;
    int32_t appUnackedCount;
    int32_t durUnackedCount;
    int32_t protocolUnackedSessionCount;
    MOXNtpTime receptionTimestamp;
    WriterHistoryMemoryKeyedEntry *instance;
    REDAInlineList virtualSampleInfoList;
    REDAInlineList sessionSampleInfoList;
    int32_t samplesAheadCount;
    int32_t countedNonReclaimable; // samples of it in the history's non-reclaimable count
    // The virtual sample of an entry of one sample, which every write takes:
    // it lives and is cleared with the entry, and never goes to the pool of
    // virtual samples (the samples of a batch's group come from that pool).
    WriterHistoryMemoryVirtualSampleInfo ownVirtualSample;
    // Likewise the link to the first session sample that takes the entry;
    // those of further sessions come from the pool of session sample infos.
    WriterHistoryMemorySessionSampleInfo ownSessionSampleInfo;
};

// The reported range of one writer GUID in one session.
struct WriterHistoryMemoryVirtualWriterRange {
    MIGRtpsGuid guid;
    REDASequenceNumber firstSn;
    REDASequenceNumber lastSn;
    REDASequenceNumber firstSessionSn;
    REDASequenceNumber lastSessionSn;
};

struct WriterHistoryMemoryVirtualWriterInfo {
    MIGRtpsGuid guid; // with sessionId, the key
    int32_t sessionId;
    REDAInlineList identityList;
    WriterHistoryMemoryNode sessionNode; // in the session's list of virtual writer information
    WriterHistoryMemoryVirtualWriterRange range;
};

// An instance's last update in one session: the session sequence number
// ({0, 0}: never updated there) and the source time of that session sample.
struct WriterHistoryMemoryInstanceUpdateData {
    REDASequenceNumber sn;
    MOXNtpTime time;
};

struct WriterHistoryMemoryKeyedEntry {
    PAVO_WriterHistory_Instance base; // keyHash, instanceSn, key data, state
    int32_t *cachedSessionIds;        // &cachedSessionIdInline with one session
    int32_t cachedSessionIdInline;
    int32_t cachedSessionIdCount;
    int32_t sampleCount;
    MOXNtpTime disposeTime;
    MOXNtpTime disposeSourceTimestamp;
    MOXNtpTime lastWriteTime;
    MOXNtpTime unregisterTime;
    MOXNtpTime unregisterSourceTimestamp;
    MOXNtpTime lastUpdateTime;
    MOXNtpTime registrationTime;
    WriterHistoryMemoryNode stateNode;
    WriterHistoryMemoryNode emptyNode;
    WriterHistoryMemoryNode purgeNode;
    int32_t loanCount;
    int32_t removed;
    int32_t nonReclaimableSampleCount;
    REDAInlineList entryList;
    REDAInlineList pendingNotAliveEntries;
    WriterHistoryMemoryVirtualSampleInfo *lowestDurableVirtualSample;
    int32_t durableSampleCount;
    // One per session of the session manager, with instance-state responses.
    WriterHistoryMemoryInstanceUpdateData *instanceUpdateData;
};

struct WriterHistoryMemory;
// Frees room for count samples: 0 with done 1, or 2, 3 or 103.
using WriterHistoryMemoryDropSamplesFnc = int (*)(PAVO_WriterHistory_Plugin *self, int *done,
                                                  void *batchSampleGroup,
                                                  WriterHistoryMemory *history, int count,
                                                  WriterHistoryMemoryKeyedEntry *instance,
                                                  const MOXNtpTime *now, REDAWorker *worker);
// Unlinks and releases one entry; released 1 when it went back to its pool.
using WriterHistoryMemoryRemoveEntryFnc = int (*)(PAVO_WriterHistory_Plugin *self, int *released,
                                                  WriterHistoryMemory *history,
                                                  WriterHistoryMemoryEntry *entry,
                                                  int allowInstanceRemoval, int notifyDriver,
                                                  REDAWorker *worker);

struct WriterHistoryMemoryCoherentSetInfo {
    MIGRtpsGuid guid;
    REDASequenceNumber sn; // unknown when no set is open
};

struct WriterHistoryMemory {
    PAVO_WriterHistory_Property _property;
    REDASkiplistDescription skiplistDescription;
    int32_t skiplistDescriptionCreated;
    REDAInlineList entryList;
    REDASkiplist keyedListBySn;
    int32_t keyedListBySnInitialized;
    REDAHashedSkiplist *keyedList;
    // The instance the last lookup by key hash found, or null: a write that
    // names the same key again skips the hash and the bucket search. Cleared
    // whenever that instance leaves keyedList.
    WriterHistoryMemoryKeyedEntry *lastFoundInstance;
    PAVO_WriterHistory_Statistics *statistics;
    int32_t entryCount;
    int32_t instanceCount;
    int32_t nonReclaimableSampleCount;
    REDASequenceNumber nextSn;
    REDASequenceNumber savedNextSn;
    WriterHistoryMemoryCoherentSetInfo coherentSetInfo;
    int32_t coherentSetOpen;
    int32_t coherentSetSampleCount;
    int32_t keepLastAlwaysFits;
    MOXNtpTime lastSourceTimestamp;
    MOXClock *clock;
    MOXClock *secondClock;
    MIGRtpsGuid writerGuid;
    MIGRtpsGuid announcedWriterGuid;
    WriterHistoryMemoryEntry endCoherentChangeEntry;
    // The marker's one virtual sample, remade with each marker.
    WriterHistoryMemoryVirtualSampleInfo endCoherentChangeVirtualSample;
    PRESWriterHistoryDriverPluginCallbacks callbacks;
    WriterHistorySessionManager_LateJoinerFilter lateJoinerFilter;
    WriterHistoryMemoryKeyedEntry *singleInstanceEntry;
    WriterHistorySessionManager *sessionManager;
    int32_t *sessionIds;
    int32_t topicQuerySessionId;
    int32_t *nonCacheableSessionIds;
    uint32_t nonCacheableSessionCount;
    int32_t *nonCacheableSessionIdsMap;
    REDAInlineList disposedInstanceList;
    REDAInlineList aliveInstanceList;
    REDAInlineList unregisteredInstanceList;
    REDAInlineList disposedUpdateOrderList;
    REDAInlineList unregisteredUpdateOrderList;
    REDAInlineList emptyDisposedInstanceList;
    REDAInlineList emptyAliveInstanceList;
    REDAInlineList emptyUnregisteredInstanceList;
    REDAFastBufferPool *sessionSampleInfoPool;
    REDAFastBufferPool *sessionIdArrayPool;
    REDAFastBufferPool *keyedEntryPool;
    REDAFastBufferPool *keyDataArrayPool;
    REDAFastBufferPool **keyedDataPoolArray;
    REDAFastBufferPool *entryPool;
    REDAFastBufferPool *virtualSampleInfoPool;
    REDAFastBufferPool *instanceUpdateDataPool;
    REDAFastBufferPool *instanceStateResponseSamplePool;
    REDAFastBufferPool *instanceUpdateDataSeqPool;
    REDAFastBufferPool *virtualWriterNodePool;
    REDAFastBufferPool *virtualSampleIdentityPool;
    WriterHistoryMemoryDropSamplesFnc dropSamplesFnc;
    WriterHistoryMemoryRemoveEntryFnc removeEntryFnc;
    REDASkiplistDescription virtualWriterInfoListDescription;
    int32_t virtualWriterInfoListDescriptionCreated;
    REDASkiplist virtualWriterInfoList;
    int32_t virtualWriterInfoListExists;
    WriterHistoryVirtualWriterList *virtualWriterList;
    WriterHistoryRemoteReaderManager *remoteReaderManager;
    WriterHistoryDurableSubscriptionManager *durableSubscriptionManager;
    int32_t keyDataSizeCapped;
    int32_t writerDepthInForce;
    REDASequenceNumber lastReplacingSn;
    // The instance iteration: the instance it stands at (lent to it), the
    // start instance of the next step (lent too), and whether it is open.
    // Instances are held, never table nodes: one may leave the table under
    // the iteration, which then goes on at the next key.
    WriterHistoryMemoryKeyedEntry *iterationInstance;
    WriterHistoryMemoryKeyedEntry *pendingInstance;
    int32_t instanceIterationOpen;
    int32_t deadlineMissedCount;  // of the last checkDeadline
    MOXNtpTime deadlineNextCheck; // the earliest expiry it found
    int32_t instanceIterationBySn;
    int32_t sampleIterationCount;
    int32_t removedLentInstanceCount;              // out of the table, records kept for their loans
    WriterHistoryMemoryKeyedEntry *addingInstance; // the instance an add is writing, kept meanwhile
    int32_t keyDataPoolBufferSize[PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX];
};

using WhPlugin = PAVO_WriterHistory_Plugin;
using WhHistory = WriterHistoryMemory;
using WhEntry = WriterHistoryMemoryEntry;
using WhInstance = WriterHistoryMemoryKeyedEntry;
using WhSample = PAVO_WriterHistory_Sample;

// Whether a virtual sample is its entry's own, which goes nowhere when it
// leaves the entry: every other one goes back to the pool of virtual samples.
inline bool WriterHistoryMemory_isOwnVirtualSample(const WhEntry *e,
                                                   const WriterHistoryMemoryVirtualSampleInfo *vs) {
    return vs == &e->ownVirtualSample;
}

// ---- history records, creation and destruction ----
int WriterHistoryMemoryPlugin_createHistory(
    WhPlugin *self, PAVO_WriterHistory_Handle *history, const PAVO_WriterHistory_Property *property,
    const PRESWriterHistoryDriverPluginCallbacks *callbacks, const MIGRtpsGuid *writerGuid,
    const MIGRtpsGuid *virtualGuid, const PAVO_WriterHistory_AttributeSeq *attributes,
    MOXClock *clock, MOXClock *secondClock, void *reserved, REDAWorker *worker);
int WriterHistoryMemoryPlugin_destroyHistory(WhPlugin *self, PAVO_WriterHistory_Handle history,
                                             REDAWorker *worker);
// Gives an instance's key buffers back: a count word of 1 to its pool, 0 to the heap.
void WriterHistoryMemory_returnKeyData(WhHistory *history, WhInstance *instance);
// Frees an instance record with everything it holds (not its lists).
void WriterHistoryMemory_releaseInstance(WhHistory *history, WhInstance *instance);
// Logs a session id checkSessionId refused: false.
bool WriterHistoryMemory_refuseSessionId(const WhHistory *history, int32_t id);
// 1 when id is a session id of the history (or -1 where allowMinusOne); logs otherwise.
// A non-reclaimable count of the history or of one of its sessions moved.
inline void WriterHistoryMemory_noteNonReclaimableMove(WhHistory *history) {
    if (history->sessionManager != nullptr) {
        ++history->sessionManager->nonReclaimableMoves;
    }
}

inline bool WriterHistoryMemory_checkSessionId(const WhHistory *history, int32_t id,
                                               bool allowMinusOne) {
    const int count =
        history->sessionManager != nullptr ? history->sessionManager->sessionCount : 0;
    return (id >= 0 && id < count) || (allowMinusOne && id == -1) ||
           WriterHistoryMemory_refuseSessionId(history, id);
}

// ---- adding samples ----
int WriterHistoryMemoryPlugin_addSample(
    WhPlugin *self, int *sampleCount, WhSample **samples, int32_t *sessionIds,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *firstAvailableVirtualSn,
    PAVO_WriterHistory_Handle history, int kind, const MIGRtpsKeyHash *keyHash,
    const MOXNtpTime *sourceTimestamp, const void *userData, const MIGRtpsGuid *sourceGuid,
    const PAVO_WriterHistory_OriginalWriterInfo *originalWriterInfo,
    const PAVO_WriterHistory_OriginalWriterInfo *relatedWriterInfo, const MOXNtpTime *receptionTime,
    int createInstance, const PAVO_WriterHistory_TopicQueryInfo *topicQueryInfo, const void *params,
    REDAWorker *worker);
int WriterHistoryMemoryPlugin_beginCoherentChanges(WhPlugin *self,
                                                   PAVO_WriterHistory_Handle history,
                                                   const PAVO_WriterHistory_CoherentSetInfo *set);
// The number a sample would take is within what readers take (0 to
// 0x7FFFFFFF00000000); logged when it is not.
bool WriterHistoryMemory_numberUsable(const REDASequenceNumber &sn);
// Links a new entry into the history and its instance: 0, 101 (the
// instance holds its maximum of samples) or 2.
int WriterHistoryMemory_storeEntry(WhPlugin *self, WhHistory *history, WhEntry *entry,
                                   WhInstance *instance, REDAWorker *worker);
// The end-of-coherent-set marker of a batching writer, in the group's open
// batches: addSample's codes for the marker.
// The identity a sample about to be added shows the driver's filters.
PRESWriterHistoryDriverSampleIdentity
WriterHistoryMemory_sampleIdentity(const WhHistory *h, const MIGRtpsGuid *sourceGuid,
                                   const PAVO_WriterHistory_OriginalWriterInfo *original,
                                   const PAVO_WriterHistory_OriginalWriterInfo *related);
int WriterHistoryMemoryPlugin_addBatchEndMarker(
    WhPlugin *self, WhHistory *history, const PRESWriterHistoryDriverBatchSampleGroup *group,
    const MOXNtpTime *reception, REDAWorker *worker);
int WriterHistoryMemoryPlugin_addHistoricalSample(WhPlugin *self, WhSample **sample,
                                                  PAVO_WriterHistory_Handle history,
                                                  const WhSample *source,
                                                  const PAVO_WriterHistory_TopicQueryInfo *info,
                                                  REDAWorker *worker);

// ---- instances ----
int WriterHistoryMemoryKeyedEntry_compare(const void *nodeUserData, const void *key);
int WriterHistoryMemoryKeyedEntry_compareBySn(const void *nodeUserData, const void *key);
int WriterHistoryMemoryKeyedEntry_hash(const void *key, int bucketCount);
// Called wherever an instance leaves keyedList.
inline void forgetFound(WhHistory *history, const WhInstance *instance) {
    if (history->lastFoundInstance == instance) {
        history->lastFoundInstance = nullptr;
    }
}
// 0 and the instance, 6 when there is none, 2 for a key hash over 16 bytes.
int WriterHistoryMemory_findInstanceEntry(WhHistory *history, WhInstance **instance,
                                          const MIGRtpsKeyHash *keyHash);
int WriterHistoryMemoryPlugin_addInstance(WhPlugin *self, WhInstance **instance, WhHistory *history,
                                          const MIGRtpsKeyHash *keyHash, const void *userData,
                                          const REDABuffer *serializedKeys,
                                          const MOXNtpTime *receptionTime, REDAWorker *worker);
int WriterHistoryMemoryPlugin_registerInstance(WhPlugin *self, PAVO_WriterHistory_Handle history,
                                               const MIGRtpsKeyHash *keyHash, const void *userData,
                                               const MOXNtpTime *sourceTimestamp,
                                               const MOXNtpTime *receptionTime, REDAWorker *worker);
int WriterHistoryMemoryPlugin_findInstance(WhPlugin *self, PAVO_WriterHistory_Instance **instance,
                                           PAVO_WriterHistory_Handle history,
                                           const MIGRtpsKeyHash *keyHash, int noLoan);
int WriterHistoryMemoryPlugin_returnInstanceLoan(WhPlugin *self, int *dropped,
                                                 PAVO_WriterHistory_Handle history,
                                                 PAVO_WriterHistory_Instance *instance,
                                                 REDAWorker *worker);
// 1 ok, 0 failed. sampleCount session samples give the sessions' update records.
int WriterHistoryMemory_addInstanceToInstanceList(WhHistory *history, REDAInlineList *target,
                                                  WhInstance *instance, const int32_t *sessionIds,
                                                  int sessionCount, WhSample **sessionSamples,
                                                  int sampleCount, int sorted, REDAWorker *worker);

// ---- instance-state responses and retransformation ----
// Records the sessions' last update of an instance entering a state list:
// from the session samples when given, else clears the listed sessions'.
// 1 ok, 0 when no update record was left.
int WriterHistoryMemory_updateInstanceUpdateData(WhHistory *history, WhInstance *instance,
                                                 const int32_t *sessionIds, int sessionCount,
                                                 WhSample **sessionSamples, int sampleCount);
// A time as an RTPS time: INFINITE as {0xFFFFFFFF, 0xFFFFFFFE}, INVALID as
// {0xFFFFFFFF, 0xFFFFFFFF}.
PAVO_WriterHistory_RTPSTime_t WriterHistoryMemory_toRtpsTime(const MOXNtpTime &time);
// The buffers of instanceUpdateDataSeqPool: an empty sequence; the
// finalizer frees the element array lent to it.
int WriterHistoryMemoryPlugin_initializeInstanceUpdateDataSeqBuffer(void *buffer, void *param);
void WriterHistoryMemoryPlugin_finalizeInstanceUpdateDataSeqBuffer(void *buffer, void *param);
// The instances of list updated in session after lowerBound, in list
// order; *out stays NULL when there is none. 1 ok, 0 failed.
int WriterHistoryMemoryPlugin_getInstancesUpdatedFromSn(
    PAVO_WriterHistory_InstanceUpdateDataSeq **out, WhHistory *history, REDAInlineList *list,
    const REDASequenceNumber *lowerBound, int32_t session, REDAWorker *worker);
int WriterHistoryMemoryPlugin_createInstanceStateResponseSample(
    WhPlugin *self, PAVO_WriterHistory_Handle history,
    PAVO_WriterHistory_InstanceStateDataResponse **response, const REDASequenceNumber *requestedSn,
    int32_t sessionIndex, REDAWorker *worker);
int WriterHistoryMemoryPlugin_deleteInstanceStateResponseSample(
    WhPlugin *self, PAVO_WriterHistory_Handle history,
    PAVO_WriterHistory_InstanceStateDataResponse *response);
int WriterHistoryMemoryPlugin_retransformSample(WhPlugin *self, PAVO_WriterHistory_Sample *sample,
                                                PAVO_WriterHistory_Handle history,
                                                REDAWorker *worker);
int WriterHistoryMemoryPlugin_retransformInstance(WhPlugin *self,
                                                  PAVO_WriterHistory_Instance *instance,
                                                  PAVO_WriterHistory_Handle history,
                                                  REDAWorker *worker);

// ---- session samples ----
int WriterHistoryMemory_getLiveDataSessionCount(const WhHistory *history);
int WriterHistoryMemoryPlugin_getSessionSampleCount(WhPlugin *self, int32_t *count,
                                                    PAVO_WriterHistory_Handle history,
                                                    int32_t sessionId);
inline WriterHistoryMemorySessionSampleInfo *
WriterHistoryMemoryEntry_getFirstSessionSampleInfo(const WhEntry *entry) {
    return whOwnerOf<WriterHistoryMemorySessionSampleInfo>(
        REDAInlineList_getFirst(&entry->sessionSampleInfoList));
}
int WriterHistoryMemoryEntry_getSessionSampleInfoCount(const WhSample *sessionSample);
int WriterHistorySessionSample_isSessionSampleRelevantForLateJoiner(const WhSample *sample,
                                                                    const REDASequenceNumber *sn);
// The serialization inputs of the first session: serialized data to copy,
// the driver's sample record and the byte order, handed to initializeSample.
struct WriterHistoryMemorySerializationInputs {
    const void *userData;
    const REDABuffer *serializedData; // per encapsulation, or NULL
    const MIGRtpsGuid *virtualWriterGuid;
    const MOXNtpTime *sourceTimestamp;
    const MOXNtpTime *writerTimestamp;
    const MIGRtpsGuid *directedReaderGuid;
    const REDABuffer *cookie;
    void *driverSample;
    int allocateBuffers;
    // The original writer's number for the session samples (NULL: the
    // entry's own).
    const REDASequenceNumber *virtualSn;
};
int WriterHistoryMemoryPlugin_addEntryToSessions(
    WhPlugin *self, int *sampleCount, WhSample **sessionSamples, WhHistory *history,
    int sessionCount, const int32_t *sessionIds, WhEntry *entry,
    const WriterHistoryMemorySerializationInputs *inputs, REDAWorker *worker);
int WriterHistoryMemoryPlugin_addEntryToSession(
    WhPlugin *self, WhSample **sessionSample, WhHistory *history, int32_t sessionId, WhEntry *entry,
    const WriterHistoryMemorySerializationInputs *inputs, MIGGeneratorSerializedData *shared,
    int32_t *sharedRefCount, const WriterHistoryMemoryCoherentSetInfo *coherentSet,
    REDAWorker *worker);
// The entry joins the open batch of each listed session; serializedBatches
// (per session, or NULL) is where its samples start in that batch.
int WriterHistoryMemoryPlugin_addBatchSampleGroupEntryToSessions(
    WhPlugin *self, WhHistory *history, int sessionCount, const int32_t *sessionIds, WhEntry *entry,
    const PRESWriterHistoryDriverBatchGroupSampleInfo *serializedBatches, REDAWorker *worker);
int WriterHistoryMemoryPlugin_removeEntryFromSessions(WhPlugin *self, WhHistory *history,
                                                      WhEntry *entry, REDAWorker *worker);
// The entry leaves one session sample (its link to that sample only). 0, or
// 2 when the sample could not be finalised or given back.
int WriterHistoryMemoryPlugin_removeEntryFromSessionSample(WhHistory *history, WhEntry *entry,
                                                           WhSample *sessionSample,
                                                           REDAWorker *worker);
WriterHistoryMemorySessionSampleInfo *
WriterHistoryMemoryEntry_addSessionSampleInfo(WhHistory *history, WhEntry *entry,
                                              WhSample *sessionSample, REDAWorker *worker);
void WriterHistoryMemoryEntry_finalizeSessionSampleInfos(WhHistory *history, WhEntry *entry);

// ---- virtual writer information ----
int WriterHistoryMemoryVirtualWriterInfo_compare(const void *nodeUserData, const void *key);
// For each virtual sample of the entry, each session and each identity. 0 or 2.
int WriterHistoryMemory_addVirtualWriterInfo(WhHistory *history, WhEntry *entry,
                                             REDAWorker *worker);
// Takes one virtual sample's identities out of their information. 0 or 2.
int WriterHistoryMemory_removeVirtualWriterInfo(WhHistory *history,
                                                WriterHistoryMemoryVirtualSampleInfo *sample,
                                                REDAWorker *worker);
int WriterHistoryMemoryPlugin_getOriginalWriterInfoArray(
    WhPlugin *self, uint32_t *count, PAVO_WriterHistory_OriginalWriterInfo **array,
    PAVO_WriterHistory_Handle history, REDAWorker *worker);

// ---- removal and replacement of samples ----
int WriterHistoryMemoryPlugin_removeEntry(WhPlugin *self, int *released, WhHistory *history,
                                          WhEntry *entry, int allowInstanceRemoval,
                                          int notifyDriver, REDAWorker *worker);
int WriterHistoryMemoryPlugin_removeSingleInstanceEntry(WhPlugin *self, int *released,
                                                        WhHistory *history, WhEntry *entry,
                                                        int allowInstanceRemoval, int notifyDriver,
                                                        REDAWorker *worker);
int WriterHistoryMemoryPlugin_dropSamples(WhPlugin *self, int *done, void *batchSampleGroup,
                                          WhHistory *history, int count, WhInstance *instance,
                                          const MOXNtpTime *now, REDAWorker *worker);
int WriterHistoryMemoryPlugin_dropSingleInstanceSamples(WhPlugin *self, int *done,
                                                        void *batchSampleGroup, WhHistory *history,
                                                        int count, WhInstance *instance,
                                                        const MOXNtpTime *now, REDAWorker *worker);
// Releases an entry already unlinked from the history. 0.
int WriterHistoryMemoryPlugin_returnEntry(WhPlugin *self, WhHistory *history, WhEntry *entry,
                                          REDAWorker *worker);
// Slot 7: gives back a session sample lent by the add path, findSample or nextSample.
int WriterHistoryMemoryPlugin_returnSampleLoan(WhPlugin *self, int *roomMade,
                                               PAVO_WriterHistory_Handle history, WhSample *sample,
                                               const MOXNtpTime *now, REDAWorker *worker);
// Removes an instance with all its lists: 0, 1 not in the table, 103 still
// lent (the record waits for the last loan), or finalizeInstance's failure.
int WriterHistoryMemoryPlugin_removeInstanceEntry(WhHistory *history, WhInstance *instance,
                                                  REDAWorker *worker);

// ---- protocol acknowledgement and reclaim ----
// withAppAck false: the durable subscriptions' state only (an end marker,
// which no application acknowledges).
int WriterHistoryMemoryPlugin_initializeAckState(WhHistory *history, WhEntry *entry,
                                                 WriterHistoryMemoryVirtualSampleInfo *sample,
                                                 REDAWorker *worker, bool withAppAck = true);
void WriterHistoryMemoryPlugin_increaseUnackSampleCounters(WhHistory *history, WhEntry *entry,
                                                           WhInstance *instance, int n);
// n >= 0 as given; -1 the part now reclaimable; -2 the part still held back.
void WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(WhHistory *history, WhEntry *entry,
                                                           int n);
// An entry that leaves with nothing in the count, not waiting and with no
// entry of its instance waiting behind it: its count-out (-2) changes nothing.
inline bool WriterHistoryMemory_leavesNoCount(const WhEntry *e) {
    return e->countedNonReclaimable == 0 && e->notAliveNode.node.list == nullptr &&
           (e->instance == nullptr ||
            REDAInlineList_getSize(&e->instance->pendingNotAliveEntries) == 0);
}
int WriterHistoryMemory_canNotAliveEntryBeReclaim(WhHistory *history, WhEntry *entry);
void WriterHistoryMemory_reclaimNotAliveEntriesIfPossible(WhHistory *history, WhEntry *entry,
                                                          int n);
int WriterHistoryMemoryPlugin_ackSample(WhPlugin *self, int *changed, WhHistory *history,
                                        WhEntry *entry,
                                        WriterHistoryMemoryVirtualSampleInfo *sample,
                                        const MOXNtpTime *now, REDAWorker *worker);
int WriterHistoryMemory_advanceLowestDurableVirtualSample(WhHistory *history, WhInstance *instance,
                                                          int n);
int WriterHistoryMemory_updateInstanceLowestDurableVirtualSampleOnRemovingEntry(WhHistory *history,
                                                                                WhEntry *entry,
                                                                                REDAWorker *worker);
int WriterHistoryMemorySessionSample_isSampleAboveLowestDurableVirtualSample(const WhSample *s);
int WriterHistoryMemoryPlugin_getNonReclaimableSamplesCount(WhPlugin *self, int32_t *counts,
                                                            PAVO_WriterHistory_Handle history,
                                                            int n, const int32_t *ids);
int WriterHistoryMemoryPlugin_getAppAckNonReclaimableSamplesCount(WhPlugin *self, int32_t *counts,
                                                                  PAVO_WriterHistory_Handle history,
                                                                  int n, const int32_t *ids);
int WriterHistoryMemoryPlugin_getFirstNonReclaimableSn(WhPlugin *self, REDASequenceNumber *sns,
                                                       MOXNtpTime *times,
                                                       PAVO_WriterHistory_Handle history, int n,
                                                       const int32_t *ids);
int WriterHistoryMemoryPlugin_changeFirstNonReclaimableSn(
    WhPlugin *self, int *changed, PAVO_WriterHistory_Handle history, int32_t sessionId,
    const MIGRtpsGuid *readerGuid, const REDASequenceNumber *sn, const MOXNtpTime *now,
    REDAWorker *worker);
int WriterHistoryMemoryPlugin_makeSampleReclaimable(WhPlugin *self, int *changed,
                                                    PAVO_WriterHistory_Handle history,
                                                    WhSample *sample, int32_t sessionId,
                                                    const MOXNtpTime *now, REDAWorker *worker);
int WriterHistoryMemoryPlugin_isSampleWithinDurabilityWriterDepth(WhPlugin *self, int *within,
                                                                  const WhSample *sample);

// ---- application acknowledgement, remote readers, durable subscriptions ----
// Takes a virtual sample's records out of the virtual writer list.
void WriterHistoryMemory_unregisterVirtualSample(WhHistory *history,
                                                 WriterHistoryMemoryVirtualSampleInfo *sample,
                                                 REDAWorker *worker);
void WriterHistoryMemory_markSampleAsAppAck(WhHistory *history,
                                            WriterHistoryMemoryVirtualSampleInfo *sample);
// An entry leaving its sessions takes its samples' application-acknowledgement
// counts out of them.
void WriterHistoryMemory_releaseAppAckCounts(WhHistory *history, WhEntry *entry);
// Applies what the managers recomputed (application: the remote readers;
// else the durable subscriptions) to the stored samples. 0 or 2.
int WriterHistoryMemoryPlugin_changeNonProtocolAckState(WhPlugin *self, WhHistory *history,
                                                        int application, int force, int *changed,
                                                        const MOXNtpTime *now, REDAWorker *worker);
// The highest virtual sn of vw still waiting for application acknowledgement
// among the samples of the session; {0, 0} when none.
void WriterHistoryMemoryPlugin_getLastProtocolAckVirtualSn(WhHistory *history,
                                                           REDASequenceNumber *sn,
                                                           WriterHistoryVirtualWriter *vw,
                                                           int32_t sessionId);
// One virtual writer's part of an APP_ACK; notifyWorker NULL: no callback. 0 or 2.
int WriterHistoryMemoryPlugin_assertAppAckVirtualWriter(
    WhPlugin *self, int *changed, WhHistory *history, MIGRtpsAppAckPerVirtualWriter *message,
    const MIGRtpsGuid *readerGuid, int32_t sessionId, const MOXNtpTime *now,
    REDAWorker *notifyWorker, REDAWorker *worker);
int WriterHistoryMemoryPlugin_assertAppAck(WhPlugin *self, int *changed,
                                           PAVO_WriterHistory_Handle history, MIGRtpsAppAck *appAck,
                                           const MIGRtpsGuid *readerGuid, int32_t sessionId,
                                           REDAWorker *worker);
// 1 success, 0 failure.
int WriterHistoryMemoryPlugin_appAckAllSamplesForReader(WhPlugin *self, int *changed,
                                                        WhHistory *history,
                                                        const MIGRtpsGuid *readerGuid,
                                                        int32_t sessionId, REDAWorker *worker);
int WriterHistoryMemoryPlugin_assertRemoteReader(WhPlugin *self, int *changed,
                                                 PAVO_WriterHistory_Handle history,
                                                 const MIGRtpsGuid *readerGuid,
                                                 const char *durableSubscriptionName, int ackKind,
                                                 int32_t sessionId, int assertFlag,
                                                 REDAWorker *worker);
int WriterHistoryMemoryPlugin_removeRemoteReader(WhPlugin *self, int *changed,
                                                 PAVO_WriterHistory_Handle history,
                                                 const MIGRtpsGuid *readerGuid, int ackKind,
                                                 int32_t sessionId, REDAWorker *worker);
int WriterHistoryMemoryPlugin_isSampleAppAck(WhPlugin *self, int *isAppAck,
                                             PAVO_WriterHistory_Handle history,
                                             const PAVO_WriterHistory_OriginalWriterInfo *identity,
                                             REDAWorker *worker);
int WriterHistoryMemoryPlugin_setDurableSubscriptions(
    WhPlugin *self, int *changed, PAVO_WriterHistory_Handle history,
    const PAVO_WriterHistory_DurableSubscriptionSeq *subscriptions, REDAWorker *worker);
int WriterHistoryMemoryPlugin_getDurableSubscriptionInfo(
    WhPlugin *self, const PAVO_WriterHistory_DurableSubscriptionInfo **info,
    PAVO_WriterHistory_Handle history, const char *name, REDAWorker *worker);
int WriterHistoryMemoryPlugin_setDurableSubscriptionInfo(
    WhPlugin *self, PAVO_WriterHistory_Handle history,
    const PAVO_WriterHistory_DurableSubscriptionInfo *info, REDAWorker *worker);

// ---- lifespan, deadline and sample keep duration (in part) ----
// The leading samples of the entry whose lifespan expired at now.
int WriterHistoryMemoryPlugin_getLifespanExpiredSampleCount(WhHistory *history, WhEntry *entry,
                                                            const MOXNtpTime *now);
int WriterHistoryMemoryPlugin_pruneExpiredSamples(WhPlugin *self, int *pruned,
                                                  PAVO_WriterHistory_Handle history,
                                                  const MOXNtpTime *now, REDAWorker *worker);
// Ages out the samples of every session in keep-duration mode. 0 or 2.
int WriterHistoryMemoryPlugin_updateSampleKeepDurationElapsedSamples(WhPlugin *self, int *changed,
                                                                     WhHistory *history,
                                                                     const MOXNtpTime *now,
                                                                     REDAWorker *worker);
int WriterHistoryMemoryPlugin_checkSampleKeepDuration(WhPlugin *self, int *changed,
                                                      PAVO_WriterHistory_Handle history,
                                                      int32_t sessionId, const MOXNtpTime *now,
                                                      REDAWorker *worker);
int WriterHistoryMemoryPlugin_setLifespan(WhPlugin *self, PAVO_WriterHistory_Handle history,
                                          const MOXNtpTime *lifespan, const MOXNtpTime *now,
                                          REDAWorker *worker);
int WriterHistoryMemoryPlugin_setDeadline(WhPlugin *self, PAVO_WriterHistory_Handle history,
                                          const MOXNtpTime *deadline);
// The last instance that missed its deadline (not lent), or NULL; the count
// and the next expiry stay in the history.
int WriterHistoryMemoryPlugin_checkDeadline(WhPlugin *self,
                                            PAVO_WriterHistory_Instance **lastMissed,
                                            PAVO_WriterHistory_Handle history,
                                            const MOXNtpTime *now, REDAWorker *worker);
int WriterHistoryMemoryPlugin_setSampleKeepDuration(WhPlugin *self,
                                                    PAVO_WriterHistory_Handle history,
                                                    const MOXNtpTime *minimum,
                                                    const MOXNtpTime *maximum);
int WriterHistoryMemoryPlugin_scaleSampleKeepDuration(WhPlugin *self,
                                                      PAVO_WriterHistory_Handle history,
                                                      const MOXNtpTime *duration);
int WriterHistoryMemoryPlugin_setSampleKeepDurationMode(WhPlugin *self,
                                                        PAVO_WriterHistory_Handle history,
                                                        int count, const int32_t *ids,
                                                        int ackedOnlyByReaders, int mode,
                                                        REDAWorker *worker);
int WriterHistoryMemoryPlugin_setAutopurgeUnregisteredDelay(WhPlugin *self,
                                                            PAVO_WriterHistory_Handle history,
                                                            const MOXNtpTime *delay);
int WriterHistoryMemoryPlugin_setAutopurgeDisposedDelay(WhPlugin *self,
                                                        PAVO_WriterHistory_Handle history,
                                                        const MOXNtpTime *delay);

// ---- iteration and lookup ----
int WriterHistoryMemoryPlugin_beginInstanceIteration(WhPlugin *self,
                                                     PAVO_WriterHistory_Handle history,
                                                     const void *keyHash);
int WriterHistoryMemoryPlugin_beginInstanceIterationBySn(WhPlugin *self,
                                                         PAVO_WriterHistory_Handle history,
                                                         const void *sn);
int WriterHistoryMemoryPlugin_nextInstance(WhPlugin *self, PAVO_WriterHistory_Instance **instance,
                                           PAVO_WriterHistory_Handle history);
int WriterHistoryMemoryPlugin_endInstanceIteration(WhPlugin *self,
                                                   PAVO_WriterHistory_Handle history);
int WriterHistoryMemoryPlugin_beginSampleIteration(WhPlugin *self,
                                                   PAVO_WriterHistory_Handle history,
                                                   int32_t sessionId,
                                                   const REDASequenceNumber *startSn);
int WriterHistoryMemoryPlugin_nextSample(WhPlugin *self, WhSample **sample,
                                         PAVO_WriterHistory_Handle history, int32_t sessionId);
int WriterHistoryMemoryPlugin_endSampleIteration(WhPlugin *self, PAVO_WriterHistory_Handle history,
                                                 int32_t sessionId);
// The sample of sn, lent, with the session's numbers around it; for a
// reader that acknowledged it already the sample goes back and the answer is 7.
int WriterHistoryMemoryPlugin_findSample(
    WhPlugin *self, WhSample **sample, REDASequenceNumber *firstSn, REDASequenceNumber *nextSn,
    REDASequenceNumber *firstVirtualSn, REDASequenceNumber *nextVirtualSn,
    PAVO_WriterHistory_Handle history, int32_t sessionId, const REDASequenceNumber *sn,
    const REDASequenceNumber *lateJoinerVirtualSn, const MIGRtpsGuid *readerGuid,
    const MOXNtpTime *now, REDAWorker *worker);
// The session sn of the writer's own virtual sn (sample, when given, is its
// virtual sample): unknown when no session sample of it is in the session,
// the session's next sn when the virtual sample is not held.
void WriterHistoryMemoryPlugin_virtualSnToSessionSn(WhHistory *history,
                                                    REDASequenceNumber *sessionSn,
                                                    const REDASequenceNumber *virtualSn,
                                                    WriterHistoryVirtualSample *sample,
                                                    int32_t sessionId);
int WriterHistoryMemoryPlugin_getFirstAvailableSn(WhPlugin *self, REDASequenceNumber *sns,
                                                  REDASequenceNumber *virtualSns,
                                                  PAVO_WriterHistory_Handle history, int count,
                                                  const int32_t *ids);
int WriterHistoryMemoryPlugin_getLastAvailableSn(WhPlugin *self, REDASequenceNumber *sns,
                                                 PAVO_WriterHistory_Handle history, int count,
                                                 const int32_t *ids);
int WriterHistoryMemoryPlugin_getLastVirtualSnReplacingSample(WhPlugin *self,
                                                              REDASequenceNumber *sn,
                                                              PAVO_WriterHistory_Handle history);

// ---- batches ----
int WriterHistoryMemoryPlugin_getBatchInProgress(
    WhPlugin *self, WhSample **samples, PAVO_WriterHistory_Handle history, int sessionCount,
    const int32_t *sessionIds, const void *initializeInputs, int coherentSetOpen, int coherentBatch,
    const MIGRtpsGuid *directedReaderGuid, const MOXNtpTime *now, REDAWorker *worker);
int WriterHistoryMemoryPlugin_addBatchSampleGroup(WhPlugin *self,
                                                  PRESWriterHistoryDriverBatchSampleGroup *group,
                                                  PAVO_WriterHistory_Handle history,
                                                  const MOXNtpTime *batchTime,
                                                  const MOXNtpTime *now, REDAWorker *worker);
int WriterHistoryMemoryPlugin_flushBatch(WhPlugin *self, int *count, WhSample **samples,
                                         int32_t *sessionIds, REDASequenceNumber *firstSn,
                                         REDASequenceNumber *firstVirtualSn,
                                         PAVO_WriterHistory_Handle history, int sessionCount,
                                         const int32_t *flushSessionIds, REDAWorker *worker);
// The entry of count samples of the group, numbered from nextSn: 0, 101
// (the history's sample limit) or 102. times: per sample when perSample,
// else one for all.
int WriterHistoryMemoryPlugin_getBatchSampleGroupEntry(
    WhHistory *history, WhEntry **entry, const PRESWriterHistoryDriverBatchSampleGroup *group,
    int count, const MOXNtpTime *times, bool perSample, REDAWorker *worker);
// The first count samples of a batch entry leave it, or only the one given.
// 0 or 2; the entry keeps at least what the caller leaves in it.
int WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(WhHistory *history, WhEntry *entry,
                                                         int count,
                                                         WriterHistoryMemoryVirtualSampleInfo *only,
                                                         REDAWorker *worker);
// The first count samples of a group being added are dropped. 0 or 2.
int WriterHistoryMemoryPlugin_removeSamplesFromGroup(WhHistory *history,
                                                     PRESWriterHistoryDriverBatchSampleGroup *group,
                                                     int count);
// Room for one more batch in the session: 0 with done, 2, 3 or 103.
int WriterHistoryMemoryPlugin_dropBatch(WhPlugin *self, int *done, WhHistory *history,
                                        const MOXNtpTime *now, int32_t sessionId,
                                        REDAWorker *worker);

// ---- instance purge and autopurge ----
// The drop of an empty or fully acknowledged unregistered instance: 0
// (dropped tells), 104 or 105 nothing droppable, 2 failure. instance: only
// that one; applyDelay: the unregister delay applies; dropAll: every one.
int WriterHistoryMemoryPlugin_dropFullyAckedUnregisteredInstance(
    WhPlugin *self, int *dropped, WhHistory *history, WhInstance *instance, const MOXNtpTime *now,
    int applyDelay, int dropAll, REDAWorker *worker);
// Acknowledges, removes the samples of and removes one instance: 0, 2, 3,
// or removeInstanceEntry's result.
int WriterHistoryMemory_purgeInstanceEntry(WhPlugin *self, WhHistory *history, WhInstance *instance,
                                           REDAWorker *worker);
int WriterHistoryMemoryPlugin_purgeInstance(WhPlugin *self, PAVO_WriterHistory_Handle history,
                                            const MIGRtpsKeyHash *keyHash, REDAWorker *worker);
namespace pavo::writer_history {
// The in-memory history behind a plugin's history handle.
inline WhHistory *historyOf(PAVO_WriterHistory_Handle handle) {
    return static_cast<WhHistory *>(handle);
}
} // namespace pavo::writer_history

int WriterHistoryMemoryPlugin_applyFiniteAutopurgeDelay(WhPlugin *self, int *purged,
                                                        WhHistory *history, const MOXNtpTime *now,
                                                        int purgeOnZeroDelay, REDAWorker *worker);

#endif
