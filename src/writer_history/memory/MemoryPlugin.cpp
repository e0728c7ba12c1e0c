// The in-memory writer history: the plugin record, the creation and
// destruction of a history, and its trivial slots.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "osapi/osapi_heap.h"
#include "writer_history/sequenceNumber.hpp"

using namespace pavo::writer_history;

namespace {

// A pool of records; increment as given (0 no growth after the first).
REDAFastBufferPool *historyPool(int size, int alignment, int initial, int maximal, int increment,
                                const char *name, bool zeroed = true) {
    // Brings loose settings into a form the pool takes. A negative initial count becomes 0 and a
    // negative maximum becomes -1, meaning no limit. With initial 32 and maximal 10 the pool
    // starts at 10, so it does not begin above its own limit.
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = initial < 0 ? 0 : initial;
    p.growth.maximal = maximal < 0 ? -1 : maximal;
    if (p.growth.maximal >= 0 && p.growth.initial > p.growth.maximal) {
        p.growth.initial = p.growth.maximal;
    }
    p.growth.increment = increment;
    // Callers that pass zeroed as false take over the duty to clear a buffer themselves before
    // they read any field of it.
    p.zeroBufferContent = zeroed ? 1 : 0;
    // Size and alignment are raised to at least 1. The four null arguments leave out buffer
    // initialize and finalize functions, so a pool whose buffers need them has to be made
    // directly, as for instanceUpdateDataSeqPool.
    return REDAFastBufferPool_newWithParams(size < 1 ? 1 : size, alignment < 1 ? 1 : alignment,
                                            nullptr, nullptr, nullptr, nullptr, &p, name, 0);
}

// Takes the pointer by reference and nulls it, so a second call on the same field does nothing.
// Pools that creation did not reach are null and are skipped.
void deletePool(REDAFastBufferPool *&p) {
    if (p != nullptr) {
        REDAFastBufferPool_delete(p);
        p = nullptr;
    }
}

// Multiplies limits while keeping "no limit" intact: times(3, 100) is 300, but times(3, -1) is -1
// and not -3.
int times(int a, int b) {
    return a < 0 || b < 0 ? -1 : a * b;
}

// Has no work to do: the whole teardown happens in destroyHistory.
int preDestroyHistory(WhPlugin *, PAVO_WriterHistory_Handle, REDAWorker *) {
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// The attributes are not read; the record is complete once PAVO_WriterHistory_MemoryPlugin_create
// has filled it.
int initializePlugin(WhPlugin *, const PAVO_WriterHistory_AttributeSeq *, REDAWorker *) {
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Frees the record made by PAVO_WriterHistory_MemoryPlugin_create, so self is dangling on return.
// It does not look for histories: each of those needs its own destroyHistory call.
int destroyPlugin(WhPlugin *self) {
    MOXOsapiHeap_freeStructure(self);
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Copies the whole record out, so later changes in the history do not show in the caller's copy.
int getStatistics(WhPlugin *, PAVO_WriterHistory_Statistics *statistics,
                  PAVO_WriterHistory_Handle history) {
    *statistics = *historyOf(history)->statistics;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Overwrites the whole record, not single counters. A caller that wants to change one field has to
// read the record with getStatistics first and write it back.
int setStatistics(WhPlugin *, const PAVO_WriterHistory_Statistics *statistics,
                  PAVO_WriterHistory_Handle history) {
    *historyOf(history)->statistics = *statistics;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Hands out a pointer into the session itself, not a copy. It stays good only as long as the
// session manager, which destroyHistory deletes.
int getWriterInfo(WhPlugin *, MIGRtpsWriterInfo **writerInfo, PAVO_WriterHistory_Handle handle,
                  int32_t sessionId) {
    WhHistory *h = historyOf(handle);
    // The last argument is false here and true in getNextSn, where -1 is a legal id; here the id
    // goes straight into the sessions array, so -1 must not pass.
    if (!WriterHistoryMemory_checkSessionId(h, sessionId, false)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    *writerInfo = &h->sessionManager->sessions[sessionId].plugin.writerInfo;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Reads the next number for each id given. Id -1 stands for the history-wide counter: for ids {-1,
// 0}, sn[0] is h->nextSn and sn[1] is what the counter of session 0 holds. Nothing is advanced, so
// repeated calls give the same numbers until a sample is added.
int getNextSn(WhPlugin *, REDASequenceNumber *sn, PAVO_WriterHistory_Handle handle, int count,
              const int32_t *sessionIds) {
    WhHistory *h = historyOf(handle);
    // All ids are checked before the first result is written, so a bad id in the middle leaves the
    // caller's sn array untouched. A count of 0 succeeds and writes nothing.
    for (int i = 0; i < count; ++i) {
        if (!WriterHistoryMemory_checkSessionId(h, sessionIds[i], true)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    for (int i = 0; i < count; ++i) {
        sn[i] =
            sessionIds[i] == -1 ? h->nextSn : *h->sessionManager->sessions[sessionIds[i]].snCounter;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Gets the buffer through the allocator functions that createSessionManager copied from the
// callbacks. The plain getBuffer is preferred and is given just the encapsulation id, with 0 when
// params is null; the variant with params is used when getBuffer is not set.
int getSerializationBuffer(WhPlugin *, REDABuffer *buffer, PAVO_WriterHistory_Handle handle,
                           int32_t size, const PAVO_WriterHistory_BufferParameters *params) {
    WhHistory *h = historyOf(handle);
    const WriterHistorySessionManager *m = h->sessionManager;
    buffer->length = size < 0 ? 0 : static_cast<uint32_t>(size);
    // Cleared first so that the test below can tell when an allocator reports success without
    // having supplied memory.
    buffer->pointer = nullptr;
    int ok = 0;
    if (m->property.getBuffer != nullptr) {
        ok = m->property.getBuffer(m->allocator, buffer,
                                   params != nullptr ? params->encapsulationId : 0);
    } else if (m->property.getBufferWithParams != nullptr) {
        ok = m->property.getBufferWithParams(m->allocator, buffer, params);
    }
    // With neither function set, ok is still 0 and the call fails here, so on success the caller
    // has a pointer that is not null.
    if (!ok || buffer->pointer == nullptr) {
        WhMemoryException(&MOX_LOG_GET_FAILURE_s, "get serialization buffer");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Here the variant with params is tried first, the reverse of the order in getSerializationBuffer.
// The result is OK even when no return function is set, and the size argument is not used.
int returnSerializationBuffer(WhPlugin *, REDABuffer *buffer, PAVO_WriterHistory_Handle handle,
                              int32_t, const PAVO_WriterHistory_BufferParameters *params) {
    const WriterHistorySessionManager *m = historyOf(handle)->sessionManager;
    // With its encapsulation when the allocator takes it.
    if (m->property.returnBufferWithParams != nullptr) {
        m->property.returnBufferWithParams(m->allocator, buffer, params);
    } else if (m->property.returnBuffer != nullptr) {
        m->property.returnBuffer(m->allocator, buffer);
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Logs, then destroys the half-built history, so h is freed when this returns. Null stands in for
// plugin and worker, since creation has neither at hand; destroyHistory passes both on without
// reading them itself.
int failStep(WhHistory *h, const MOXLogMessage *message, const char *what) {
    WhMemoryException(message, what);
    WriterHistoryMemoryPlugin_destroyHistory(nullptr, h, nullptr);
    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
}

} // namespace

// Logs the refused id with the number of sessions. It returns false so that a check can end with a
// plain return of this call. A history without a session manager yet is reported as having 0
// sessions.
bool WriterHistoryMemory_refuseSessionId(const WhHistory *history, int32_t id) {
    const int count =
        history->sessionManager != nullptr ? history->sessionManager->sessionCount : 0;
    WhMemoryExceptionTemplate(&MOX_LOG_PRECONDITION_TEMPLATE, "Session ID %d (sessions: %d)\n", id,
                              count);
    return false;
}

// Gives back the key buffers of one instance and then the array that holds them. Each pointer in
// the array lies 4 bytes into its block, and those 4 bytes tell where the block came from. An
// instance without keys returns at once, so a second call does nothing.
void WriterHistoryMemory_returnKeyData(WhHistory *history, WhInstance *instance) {
    REDABuffer *keys = instance->base.keyData;
    if (keys == nullptr) {
        return;
    }
    const uint32_t n = history->_property.encapsulationCount;
    for (uint32_t e = 0; e < n; ++e) {
        if (keys[e].pointer == nullptr) {
            continue;
        }
        // Steps back over the 4-byte head to the start of the block, which is the address that the
        // pool or the heap gave out. createKeyBuffers adds the same 4 bytes to each pool buffer,
        // so both places must change together.
        char *block = keys[e].pointer - 4;
        uint32_t count = 0;
        std::memcpy(&count, block, 4);
        // A head that is not zero marks a block of this encapsulation's pool; zero marks one from
        // the heap. The pool can also be missing, because createKeyBuffers makes none for an
        // encapsulation whose key size is 0 or less.
        if (count != 0 && history->keyedDataPoolArray != nullptr &&
            history->keyedDataPoolArray[e] != nullptr) {
            REDAFastBufferPool_returnBuffer(history->keyedDataPoolArray[e], block);
        } else {
            MOXOsapiHeap_freeBufferAligned(block);
        }
        keys[e] = REDABuffer{0, nullptr};
    }
    // The array may be the single element inside the instance itself, which must not go to a pool.
    // keyDataArrayPool exists only with more than one encapsulation.
    if (keys != &instance->base.keyDataInline) {
        REDAFastBufferPool_returnBuffer(history->keyDataArrayPool, keys);
    }
    instance->base.keyData = nullptr;
}

// Returns all that an instance owns and then the instance. It does not unlink the instance from
// keyedList or other lists: that is left to the caller. destroyHistory can skip the unlinking
// because it deletes the table right after.
void WriterHistoryMemory_releaseInstance(WhHistory *history, WhInstance *instance) {
    // The ids may sit in the instance itself, in cachedSessionIdInline; just an array taken from
    // sessionIdArrayPool goes back there.
    if (instance->cachedSessionIds != nullptr &&
        instance->cachedSessionIds != &instance->cachedSessionIdInline) {
        REDAFastBufferPool_returnBuffer(history->sessionIdArrayPool, instance->cachedSessionIds);
    }
    instance->cachedSessionIds = nullptr;
    WriterHistoryMemory_returnKeyData(history, instance);
    if (instance->instanceUpdateData != nullptr && history->instanceUpdateDataPool != nullptr) {
        REDAFastBufferPool_returnBuffer(history->instanceUpdateDataPool,
                                        instance->instanceUpdateData);
        instance->instanceUpdateData = nullptr;
    }
    // Without this the history would keep pointing at a buffer that the pool may hand out again.
    if (history->singleInstanceEntry == instance) {
        history->singleInstanceEntry = nullptr;
    }
    // Comes last, since the steps above still read the fields of the instance.
    REDAFastBufferPool_returnBuffer(history->keyedEntryPool, instance);
}

namespace {

// The creation of one history record: its property checked, then each of
// its lists, pools and managers; a failure destroys what was made.
class HistoryCreation {
  public:
    // p_ refers to the history's own property copy, not to the caller's. A change to h_->_property
    // is therefore seen through p_ at once, and p_ dangles as soon as a failed step has freed the
    // history.
    HistoryCreation(WhHistory *h, const PRESWriterHistoryDriverPluginCallbacks *callbacks,
                    const MIGRtpsGuid *writerGuid, const MIGRtpsGuid *virtualGuid, MOXClock *clock,
                    MOXClock *secondClock)
        : h_(h), p_(h->_property), callbacks_(callbacks), writerGuid_(writerGuid),
          virtualGuid_(virtualGuid), clock_(clock), secondClock_(secondClock) {}

    // Runs the steps in the order of their needs: callbacks and the counter before the session
    // manager, which takes both, and the session manager before the steps that use its sessions.
    // When a step returns false the history is already freed, so nothing may touch h_ or p_ after
    // that.
    bool run() {
        if (!checkProperty() || !createStatistics()) {
            return false;
        }
        takeCallbacks();
        chooseDropStrategy();
        if (!createInstanceLists() || !createVirtualWriterInfoList() || !createEntryPools()) {
            return false;
        }
        // The session manager and the remote reader manager get the address of nextSn, so the
        // counter holds its start value before they are built. finish() then moves it up by one.
        startBeforeInitialSn();
        if (!createSessionManager() || !createSessionIdArrays() || !createInstancePools() ||
            !createKeyBuffers() || !createInstanceStateResponsePools() || !createAckManagers()) {
            return false;
        }
        finish();
        return true;
    }

  private:
    bool checkProperty();
    bool createStatistics();
    void takeCallbacks();
    void chooseDropStrategy();
    bool createInstanceLists();
    bool createVirtualWriterInfoList();
    bool createEntryPools();
    void startBeforeInitialSn();
    bool createSessionManager();
    bool createSessionIdArrays();
    bool createInstancePools();
    bool createKeyBuffers();
    bool createInstanceStateResponsePools();
    bool createAckManagers();
    void finish();

    // For steps that have not logged yet: it logs, destroys the history and gives the false that
    // the step returns.
    bool fail(const MOXLogMessage *message, const char *what) {
        (void)failStep(h_, message, what);
        return false;
    }
    // For steps that have already logged a more exact message: it destroys the history without a
    // second log entry.
    bool abandon() {
        WriterHistoryMemoryPlugin_destroyHistory(nullptr, h_, nullptr);
        return false;
    }

    WhHistory *h_;
    const PAVO_WriterHistory_Property &p_;
    const PRESWriterHistoryDriverPluginCallbacks *callbacks_;
    const MIGRtpsGuid *writerGuid_;
    const MIGRtpsGuid *virtualGuid_;
    MOXClock *clock_;
    MOXClock *secondClock_;
};

// Settings that would make the history index past its own arrays.
bool HistoryCreation::checkProperty() {
    // Later steps rely on these limits. The non-cacheable ids are copied into arrays of
    // sessionCount elements, so there may be no more of them than sessions, and
    // instanceKeyDataSize is read for each encapsulation without a null test.
    if (p_.sessionCount < 1 ||
        p_.encapsulationCount > PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX ||
        p_.nonCacheableSessionCount > static_cast<uint32_t>(p_.sessionCount) ||
        (p_.nonCacheableSessionCount > 0 && p_.nonCacheableSessionIds == nullptr) ||
        (p_.encapsulationCount > 0 && p_.instanceKeyDataSize == nullptr)) {
        return fail(&MOX_LOG_PRECONDITION_FAILURE_s, "history property");
    }
    // Each id later indexes nonCacheableSessionIdsMap, which has one element per session. With 4
    // sessions, ids 0 to 3 pass and 4 or -1 fail. Duplicates are let through.
    for (uint32_t i = 0; i < p_.nonCacheableSessionCount; ++i) {
        if (p_.nonCacheableSessionIds[i] < 0 || p_.nonCacheableSessionIds[i] >= p_.sessionCount) {
            return fail(&MOX_LOG_PRECONDITION_FAILURE_s, "non-cacheable session id");
        }
    }
    // The first number within what readers take: past it the numbers would
    // leave the signed range.
    if (!snIsUnknown(p_.initialSn) && !snUsable(p_.initialSn)) {
        return fail(&MOX_LOG_PRECONDITION_FAILURE_s,
                    "initial sequence number outside 0 to 0x7FFFFFFF00000000");
    }
    return true;
}

// The statistics record, zeroed.
bool HistoryCreation::createStatistics() {
    // The statistics come from the heap and not from a pool, so destroyHistory frees them on their
    // own.
    if (!MOXOsapiHeap_allocateStructure(&h_->statistics, struct PAVO_WriterHistory_Statistics)) {
        WhMemoryException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PAVO_WriterHistory_Statistics)));
        return abandon();
    }
    std::memset(h_->statistics, 0, sizeof(*h_->statistics));
    return true;
}

// Keep-last fit, callbacks, clocks, GUIDs.
void HistoryCreation::takeCallbacks() {
    // True when keep-last (kind 0) can fill each instance to its depth without reaching
    // maxSamples. With 10 instances and depth 5, maxSamples 50 fits and 49 does not. Unlimited
    // instances under a finite maxSamples do not fit. The product is taken in 64 bits, as two
    // large int limits could overflow 32.
    h_->keepLastAlwaysFits =
        p_.historyKind == 0 &&
        (p_.maxSamples == -1 ||
         (p_.maxInstances != -1 &&
          static_cast<int64_t>(p_.maxSamples) >=
              static_cast<int64_t>(p_.maxInstances) * static_cast<int64_t>(p_.historyDepth)));
    // The callbacks are copied, so the caller's struct may go away after creation. With null the
    // copy stays zeroed, which is why destroyHistory tests a callback before it calls it.
    if (callbacks_ != nullptr) {
        h_->callbacks = *callbacks_;
    }
    h_->lateJoinerFilter = WriterHistorySessionSample_isSessionSampleRelevantForLateJoiner;
    h_->clock = clock_;
    h_->secondClock = secondClock_;
    // Mind the crossing: h_->writerGuid gets the virtual GUID, while the GUID passed as writerGuid
    // goes to announcedWriterGuid. A null argument leaves the matching field zeroed.
    if (virtualGuid_ != nullptr) {
        h_->writerGuid = *virtualGuid_;
    }
    if (writerGuid_ != nullptr) {
        h_->announcedWriterGuid = *writerGuid_;
    }
}

// The drop and removal strategy.
void HistoryCreation::chooseDropStrategy() {
    // The two functions are chosen as a pair, once, so that later calls need not test
    // singleInstance. Changing one without the other would mix the two ways of keeping entries.
    if (p_.singleInstance) {
        h_->dropSamplesFnc = WriterHistoryMemoryPlugin_dropSingleInstanceSamples;
        h_->removeEntryFnc = WriterHistoryMemoryPlugin_removeSingleInstanceEntry;
    } else {
        h_->dropSamplesFnc = WriterHistoryMemoryPlugin_dropSamples;
        h_->removeEntryFnc = WriterHistoryMemoryPlugin_removeEntry;
    }
}

// The node allocator of the instance skiplists.
bool HistoryCreation::createInstanceLists() {
    // This allocator serves both keyedList and keyedListBySn, so destroyHistory deletes it after
    // both lists are gone. A negative initial count is taken as 0.
    if (!REDASkiplist_newDefaultAllocator(
            &h_->skiplistDescription, optimumLevel(p_.maxInstances, 16777216),
            static_cast<unsigned>(p_.initialInstances < 0 ? 0 : p_.initialInstances))) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "skiplistDescription");
    }
    // The description is embedded in the history, so there is no pointer to test for null. This
    // flag tells destroyHistory whether there is an allocator to delete.
    h_->skiplistDescriptionCreated = 1;
    // The twelve list heads are zero, hence empty.
    // The instance table.
    const REDAHashDefinition hash{WriterHistoryMemoryKeyedEntry_hash,
                                  p_.instanceHashBuckets < 1 ? 1 : p_.instanceHashBuckets};
    h_->keyedList = REDAHashedSkiplist_new(&h_->skiplistDescription,
                                           WriterHistoryMemoryKeyedEntry_compare, &hash);
    if (h_->keyedList == nullptr) {
        return fail(&MOX_LOG_INIT_FAILURE_s, "keyedList");
    }
    // An optional second list, ordered by WriterHistoryMemoryKeyedEntry_compareBySn. Its flag is
    // set after the init has succeeded, so a failed init is not followed by a finalize.
    if (p_.keyedListBySnEnabled) {
        if (!REDASkiplist_init(&h_->keyedListBySn, &h_->skiplistDescription,
                               WriterHistoryMemoryKeyedEntry_compareBySn, nullptr, 0, 0)) {
            return fail(&MOX_LOG_INIT_FAILURE_s, "keyedListBySn");
        }
        h_->keyedListBySnInitialized = 1;
    }
    return true;
}

// Virtual writer information.
bool HistoryCreation::createVirtualWriterInfoList() {
    // This list has a node allocator of its own, and two flags. If the list init fails, the first
    // flag is already set and the second is not: destroyHistory then deletes the allocator without
    // walking the list.
    if (p_.virtualWriterInfoListEnabled) {
        if (!REDASkiplist_newDefaultAllocator(&h_->virtualWriterInfoListDescription,
                                              optimumLevel(65536), 2)) {
            return fail(&MOX_LOG_CREATION_FAILURE_s, "virtualWriterInfoListDescription");
        }
        h_->virtualWriterInfoListDescriptionCreated = 1;
        if (!REDASkiplist_init(&h_->virtualWriterInfoList, &h_->virtualWriterInfoListDescription,
                               WriterHistoryMemoryVirtualWriterInfo_compare, nullptr, 0, 0)) {
            return fail(&MOX_LOG_CREATION_FAILURE_s, "virtualWriterInfoList");
        }
        h_->virtualWriterInfoListExists = 1;
    }
    return true;
}

// Entries and their virtual samples.
// Entries, virtual sample infos and session sample infos are cleared by
// whoever takes one: the pools do not clear them a first time.
bool HistoryCreation::createEntryPools() {
    // Here and below, a pool that cannot be made ends the creation; destroyHistory then finds the
    // pools made so far by their pointers and skips the null ones.
    h_->entryPool = historyPool(sizeof(WhEntry), alignof(WhEntry), p_.initialSamples, p_.maxSamples,
                                p_.samplesIncrement, "entryPool", false);
    if (h_->entryPool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "entryPool");
    }
    // An entry of one sample carries its virtual sample: without batches the
    // pool is seldom used and starts empty (a fixed-size pool keeps its size).
    const int initialVirtualSamples =
        p_.batchingEnabled || p_.samplesIncrement == 0 ? p_.initialSamples : 0;
    // With initialSamples 32 and an increment of 10, this pool starts at 0 without batching and at
    // 32 with it. With an increment of 0 it starts at 32 either way, because an empty pool that
    // cannot grow could serve no one.
    h_->virtualSampleInfoPool = historyPool(
        sizeof(WriterHistoryMemoryVirtualSampleInfo), alignof(WriterHistoryMemoryVirtualSampleInfo),
        initialVirtualSamples, p_.maxSamples, p_.samplesIncrement, "virtualSampleInfoPool", false);
    if (h_->virtualSampleInfoPool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "virtualSampleInfoPool");
    }
    h_->virtualWriterNodePool =
        historyPool(sizeof(WriterHistoryMemoryVirtualWriterInfo),
                    alignof(WriterHistoryMemoryVirtualWriterInfo), p_.initialVirtualWriters,
                    p_.maxVirtualWriters, p_.virtualWritersIncrement, "virtualWriterNodePool");
    if (h_->virtualWriterNodePool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "virtualWriterNodePool");
    }
    // The number of identities is not bounded by maxSamples, so the maximum is -1. For the same
    // reason an increment of 0, which would freeze the pool at its first size, is replaced by -1.
    h_->virtualSampleIdentityPool = historyPool(
        sizeof(WriterHistoryMemoryVirtualSampleIdentity),
        alignof(WriterHistoryMemoryVirtualSampleIdentity), p_.initialSamples, -1,
        p_.samplesIncrement == 0 ? -1 : p_.samplesIncrement, "virtualSampleIdentityPool");
    if (h_->virtualSampleIdentityPool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "virtualSampleIdentityPool");
    }
    return true;
}

// The first sequence number, less one.
void HistoryCreation::startBeforeInitialSn() {
    // Holds the number before the first one while the parts are built. An initialSn of 5 gives 4
    // here and 5 after finish(). An unknown initialSn leaves the zero from the cleared record, so
    // the first number is then 1.
    if (!snEqual(p_.initialSn, kSnUnknown)) {
        h_->nextSn = snMinusOne(p_.initialSn);
    }
}

// The session manager.
bool HistoryCreation::createSessionManager() {
    // Value-initialized, so a field that is not set below is zero or null. The struct is local:
    // the session manager gets its address just for the call.
    WriterHistorySessionManagerProperty sp{};
    sp.sessionCount = p_.sessionCount;
    sp.sampleSize = {static_cast<int32_t>(sizeof(WhSample)),
                     static_cast<int32_t>(alignof(WhSample))};
    PAVO_WriterHistory_BufferProperty largest{0, 1};
    // One buffer size has to serve each encapsulation, so size and alignment are maximized
    // separately. Entries of 100 bytes aligned to 4 and 60 bytes aligned to 8 give 100 aligned to
    // 8. Without a size array the start values 0 and 1 stay.
    for (uint32_t e = 0; e < p_.encapsulationCount && p_.sampleSerializedDataSize != nullptr; ++e) {
        largest.size = std::max(largest.size, p_.sampleSerializedDataSize[e].size);
        largest.alignment = std::max(largest.alignment, p_.sampleSerializedDataSize[e].alignment);
    }
    if (p_.batchingEnabled) {
        // The session manager's buffers hold whole batches.
        largest.size = std::max(largest.size, p_.batchDataSize.size);
        largest.alignment = std::max(largest.alignment, p_.batchDataSize.alignment);
    }
    sp.serializedDataBufferSize = largest;
    // Room for one serialized-data record per encapsulation, and for one even when there are no
    // encapsulations.
    sp.sampleSerializedDataSize = {
        static_cast<int32_t>(sizeof(MIGGeneratorSerializedData) *
                             std::max<uint32_t>(1, p_.encapsulationCount)),
        static_cast<int32_t>(alignof(MIGGeneratorSerializedData))};
    sp.sampleMetaDataSize = p_.sampleMetaDataSize;
    sp.sampleInlineQosSize = p_.sampleInlineQosSize;
    sp.initialSamples = p_.initialSamples;
    sp.maxSamples = p_.maxSamples;
    sp.batchSampleSpacingDivisor = p_.batchSampleSpacingDivisor;
    sp.batchingEnabled = p_.batchingEnabled;
    sp.maxSamplesPerBatch = p_.maxSamplesPerBatch;
    sp.maxBatches = p_.maxBatches;
    sp.minSampleKeepDuration = p_.minSampleKeepDuration;
    sp.maxSampleKeepDuration = p_.maxSampleKeepDuration;
    sp.dynamicSampleKeepDuration = p_.dynamicSampleKeepDuration;
    sp.historyDepth = p_.historyDepth;
    // These come from the history's copy made in takeCallbacks, so that step must have run.
    // Functions that were not supplied stay null, which the two serialization buffer slots test
    // for.
    sp.newAllocator = h_->callbacks.newAllocator;
    sp.deleteAllocator = h_->callbacks.deleteAllocator;
    sp.getBuffer = h_->callbacks.getBuffer;
    sp.getBufferWithParams = h_->callbacks.getBufferWithParams;
    sp.returnBuffer = h_->callbacks.returnBuffer;
    sp.returnBufferWithParams = h_->callbacks.returnBufferWithParams;
    // The address of the copy inside the history, not of the caller's struct: it stays good for as
    // long as the history does.
    sp.allocatorParameter = &h_->callbacks;
    sp.encapsulationCount = p_.encapsulationCount;
    sp.encapsulations = p_.encapsulations;
    sp.instanceKeyDataSize = p_.instanceKeyDataSize;
    sp.cookieSize = p_.cookieSize;
    sp.writerGuid = h_->announcedWriterGuid;
    sp.filterStatusCapacity = p_.filterStatusCapacity;
    sp.keepFilterStatus = p_.keepFilterStatus;
    // Set just for a single session without batching. It goes to the session manager next to the
    // address of nextSn. As that address lies inside the history, the record must not move, and
    // the manager has to be deleted before the record is freed.
    const bool shared = !p_.batchingEnabled && p_.sessionCount < 2;
    h_->sessionManager =
        WriterHistorySessionManager_new(&sp, &h_->nextSn, shared ? 1 : 0, &h_->lateJoinerFilter);
    if (h_->sessionManager == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "sessionManager");
    }
    return true;
}

// Session id arrays.
bool HistoryCreation::createSessionIdArrays() {
    // One int32_t per session: 4 sessions make arrays of 16 bytes.
    const int idBytes = static_cast<int>(sizeof(int32_t)) * p_.sessionCount;
    // The 3 added to the limit are the arrays that the history takes for itself below; the others
    // are for the instances. With maxInstances 10 the limit is 13, so ten instances can still have
    // one each.
    h_->sessionIdArrayPool = historyPool(idBytes, alignof(int32_t), p_.initialInstances,
                                         p_.maxInstances < 0 ? -1 : p_.maxInstances + 3,
                                         p_.instancesIncrement, "sessionIdArrayPool");
    if (h_->sessionIdArrayPool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "sessionIdArrayPool");
    }
    // Takes one array from the pool and zeroes it. It logs on failure but does not destroy the
    // history, so its callers use abandon() and not fail().
    auto idArray = [&](int32_t *&out, const char *name) {
        out = static_cast<int32_t *>(
            REDAFastBufferPool_getBufferWithSize(h_->sessionIdArrayPool, -1));
        if (out == nullptr) {
            WhMemoryException(&MOX_LOG_GET_FAILURE_s, name);
            return false;
        }
        std::memset(out, 0, static_cast<size_t>(idBytes));
        return true;
    };
    if (!idArray(h_->sessionIds, "sessionIds")) {
        return abandon();
    }
    // The identity list 0, 1, 2 and so on, so that "all sessions" can be passed wherever an array
    // of ids is wanted.
    for (int i = 0; i < p_.sessionCount; ++i) {
        h_->sessionIds[i] = i;
    }
    // Topic queries take the last session: id 3 of 4. Needs the session manager, so it cannot move
    // ahead of createSessionManager. When the feature is off, the id stays at the -1 set in
    // createHistory.
    if (p_.topicQueriesEnabled) {
        h_->topicQuerySessionId = p_.sessionCount - 1;
        WriterHistorySessionManager_makeSessionVolatile(h_->sessionManager,
                                                        h_->topicQuerySessionId);
    }
    if (!idArray(h_->nonCacheableSessionIds, "nonCacheableSessionIds")) {
        return abandon();
    }
    // Copied while p_ still points at the caller's array. The property pointer is switched to this
    // copy at the end; switching it earlier would make the loop copy the zeroed array onto itself
    // and lose the ids.
    for (uint32_t i = 0; i < p_.nonCacheableSessionCount; ++i) {
        h_->nonCacheableSessionIds[i] = p_.nonCacheableSessionIds[i];
    }
    h_->nonCacheableSessionCount = p_.nonCacheableSessionCount;
    if (!idArray(h_->nonCacheableSessionIdsMap, "nonCacheableSessionIdsMap")) {
        return abandon();
    }
    // Turns the list into a flag per session, so a lookup needs no search. Ids {1, 3} of 4
    // sessions give {0, 1, 0, 1}. A duplicate id sets the same flag again, though it still counts
    // in nonCacheableSessionCount.
    for (uint32_t i = 0; i < p_.nonCacheableSessionCount; ++i) {
        h_->nonCacheableSessionIdsMap[p_.nonCacheableSessionIds[i]] = 1;
    }
    // The caller's arrays are not kept.
    h_->_property.nonCacheableSessionIds = h_->nonCacheableSessionIds;
    return true;
}

// Session sample infos and instances.
bool HistoryCreation::createInstancePools() {
    // An entry links its first session itself: the pool starts with room
    // for the others.
    h_->sessionSampleInfoPool = historyPool(
        sizeof(WriterHistoryMemorySessionSampleInfo), alignof(WriterHistoryMemorySessionSampleInfo),
        times(p_.sessionCount > 0 ? p_.sessionCount - 1 : 0, p_.initialSamples), -1,
        p_.samplesIncrement == 0 ? -1 : times(p_.sessionCount, p_.samplesIncrement),
        "sessionSampleInfoPool", false);
    if (h_->sessionSampleInfoPool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "sessionSampleInfoPool");
    }
    // A single-instance history gets a pool of exactly one record that does not grow, whatever the
    // instance limits in the property say.
    h_->keyedEntryPool =
        p_.singleInstance
            ? historyPool(sizeof(WhInstance), alignof(WhInstance), 1, 1, 0, "keyedEntryPool")
            : historyPool(sizeof(WhInstance), alignof(WhInstance), p_.initialInstances,
                          p_.maxInstances, p_.instancesIncrement, "keyedEntryPool");
    if (h_->keyedEntryPool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "keyedEntryPool");
    }
    return true;
}

// Key buffers.
bool HistoryCreation::createKeyBuffers() {
    // Makes one key pool per encapsulation, each buffer with a 4-byte head in front of the key.
    // With no encapsulations keyedDataPoolArray stays null, which returnKeyData and destroyHistory
    // both test.
    if (p_.encapsulationCount > 0) {
        if (!MOXOsapiHeap_allocateArray(&h_->keyedDataPoolArray,
                                        static_cast<int>(p_.encapsulationCount),
                                        REDAFastBufferPool *)) {
            return fail(&MOX_LOG_CREATION_FAILURE_s, "keyedDataPoolArray");
        }
        // Zeroed before the loop, so that when a later pool fails, destroyHistory sees null for
        // the pools not yet made. Encapsulations that the loop skips keep their null too.
        std::memset(static_cast<void *>(h_->keyedDataPoolArray), 0,
                    sizeof(REDAFastBufferPool *) * p_.encapsulationCount);
        for (uint32_t e = 0; e < p_.encapsulationCount; ++e) {
            int size = p_.instanceKeyDataSize[e].size;
            if (size <= 0) {
                continue;
            }
            // Caps large keys at instanceKeyDataMaxSize, rounded up to a multiple of 4: a maximum
            // of 10 gives 12, and 16 with the head. keyDataSizeCapped records that a key may be
            // larger than its pool buffer. A negative maximum means no cap.
            if (p_.instanceKeyDataMaxSize >= 0 && p_.instanceKeyDataMaxSize < size) {
                size = (p_.instanceKeyDataMaxSize + 3) / 4 * 4;
                h_->keyDataSizeCapped = 1;
            }
            // The recorded size includes the 4-byte head, so the room for the key itself is 4
            // less. The alignment below is at least 4 because of that head.
            h_->keyDataPoolBufferSize[e] = size + 4;
            h_->keyedDataPoolArray[e] =
                historyPool(size + 4, std::max(4, p_.instanceKeyDataSize[e].alignment),
                            p_.initialInstances, p_.singleInstance ? 1 : p_.maxInstances,
                            p_.instancesIncrement, "keyDataPool", false);
            if (h_->keyedDataPoolArray[e] == nullptr) {
                return fail(&MOX_LOG_CREATION_FAILURE_s, "keyDataPool");
            }
        }
        // With one encapsulation the instance uses its own keyDataInline, so no pool of arrays is
        // needed.
        if (p_.encapsulationCount > 1) {
            h_->keyDataArrayPool = historyPool(
                static_cast<int>(sizeof(REDABuffer) * p_.encapsulationCount), alignof(REDABuffer),
                p_.initialInstances, p_.singleInstance ? 1 : p_.maxInstances, p_.instancesIncrement,
                "keyDataArrayPool");
            if (h_->keyDataArrayPool == nullptr) {
                return fail(&MOX_LOG_CREATION_FAILURE_s, "keyDataArrayPool");
            }
        }
    }
    return true;
}

// Instance state responses.
bool HistoryCreation::createInstanceStateResponsePools() {
    if (p_.instanceStateResponsesEnabled) {
        // Checks a new pool and on failure logs its format with the initial count and the size. It
        // ends in abandon(), so after a false the caller must return without touching the history.
        auto created = [&](REDAFastBufferPool *pool, const char *format, int initial, int size) {
            if (pool == nullptr) {
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, format, initial,
                                          static_cast<unsigned>(size));
                return abandon();
            }
            return true;
        };
        // One update record per session, laid out as a single array per instance. The count is
        // read from the session manager, which therefore has to exist by now.
        const int updateBytes = static_cast<int>(sizeof(WriterHistoryMemoryInstanceUpdateData)) *
                                h_->sessionManager->sessionCount;
        h_->instanceUpdateDataPool =
            historyPool(updateBytes, alignof(WriterHistoryMemoryInstanceUpdateData),
                        p_.initialInstances, p_.singleInstance ? 1 : p_.maxInstances,
                        p_.instancesIncrement, "instanceUpdateDataPool");
        if (!created(h_->instanceUpdateDataPool,
                     "Instance update data pool. (initial number of buffers %d with size %u "
                     "bytes)\n",
                     p_.initialInstances, updateBytes)) {
            return false;
        }
        const int responseBytes =
            static_cast<int>(sizeof(PAVO_WriterHistory_InstanceStateDataResponse));
        h_->instanceStateResponseSamplePool = historyPool(
            responseBytes, alignof(PAVO_WriterHistory_InstanceStateDataResponse), p_.initialSamples,
            p_.maxSamples, p_.samplesIncrement, "instanceStateResponseSamplePool");
        if (!created(h_->instanceStateResponseSamplePool,
                     "Instance update response sample pool. (initial number of buffers %d with "
                     "size %u bytes)\n",
                     p_.initialSamples, responseBytes)) {
            return false;
        }
        // Not zeroed on every get: a sequence keeps its element array for reuse.
        const int seqBytes = static_cast<int>(sizeof(PAVO_WriterHistory_InstanceUpdateDataSeq));
        // Built by hand and not by historyPool, because this pool needs the initialize and
        // finalize functions that historyPool does not pass on.
        REDAFastBufferPoolProperty sp = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        sp.growth.initial = p_.initialSamples < 0 ? 0 : p_.initialSamples;
        // Allows three sequences per sample: maxSamples 100 gives 300, and -1 stays -1. The
        // initial count is lowered to this limit in the same way as in historyPool.
        sp.growth.maximal = times(3, p_.maxSamples);
        if (sp.growth.maximal >= 0 && sp.growth.initial > sp.growth.maximal) {
            sp.growth.initial = sp.growth.maximal;
        }
        sp.growth.increment = p_.samplesIncrement;
        sp.zeroBufferContent = 0;
        h_->instanceUpdateDataSeqPool = REDAFastBufferPool_newWithParams(
            seqBytes, alignof(PAVO_WriterHistory_InstanceUpdateDataSeq),
            WriterHistoryMemoryPlugin_initializeInstanceUpdateDataSeqBuffer, nullptr,
            WriterHistoryMemoryPlugin_finalizeInstanceUpdateDataSeqBuffer, nullptr, &sp,
            "instanceUpdateDataSeqPool", 0);
        if (!created(h_->instanceUpdateDataSeqPool,
                     "Instance update data sequence pool. (initial number of buffers %d with "
                     "size %u bytes)\n",
                     sp.growth.initial, seqBytes)) {
            return false;
        }
    }
    return true;
}

// Acknowledgement managers.
bool HistoryCreation::createAckManagers() {
    // Both features share the virtual writer list and the remote reader manager; with both off,
    // all three pointers stay null.
    if (p_.appAckEnabled || p_.durableSubscriptionsEnabled) {
        // With batching, list kind 2 is replaced by 1; other kinds pass unchanged. Both GUIDs and
        // the callbacks are passed as addresses inside the history.
        h_->virtualWriterList = WriterHistoryVirtualWriterList_new(
            1, p_.batchingEnabled && p_.virtualWriterListKind == 2 ? 1 : p_.virtualWriterListKind,
            &h_->announcedWriterGuid, &h_->writerGuid, nullptr, p_.maxSamples, p_.initialSamples,
            p_.initialVirtualWriters, p_.maxVirtualWriters, nullptr, p_.appAckEnabled,
            p_.durableSubscriptionsEnabled, &h_->callbacks);
        if (h_->virtualWriterList == nullptr) {
            return fail(&MOX_LOG_CREATION_FAILURE_s, "virtual writer list");
        }
        // The limits are local and given for the call. The manager is built on the virtual writer
        // list, so the list has to be made first and deleted after it.
        const WriterHistoryRemoteReaderManagerLimits limits{
            p_.maxRemoteReaders, p_.appAckRemoteReaderCount, p_.maxVirtualWriters, p_.maxSamples};
        h_->remoteReaderManager = WriterHistoryRemoteReaderManager_new(
            &limits, h_->virtualWriterList, nullptr, &h_->writerGuid, nullptr, &h_->nextSn);
        if (h_->remoteReaderManager == nullptr) {
            return fail(&MOX_LOG_CREATION_FAILURE_s, "remote reader manager");
        }
        // The durable subscription manager also takes the list, which the enclosing condition has
        // already made sure of.
        if (p_.durableSubscriptionsEnabled) {
            const WriterHistoryDurableSubscriptionManagerProperty dp{
                p_.initialVirtualWriters, p_.initialSamples, 0, h_->writerGuid};
            h_->durableSubscriptionManager = WriterHistoryDurableSubscriptionManager_new(
                &dp, h_->virtualWriterList, nullptr, nullptr);
            if (h_->durableSubscriptionManager == nullptr) {
                return fail(&MOX_LOG_CREATION_FAILURE_s, "durable subscription manager");
            }
        }
    }
    return true;
}

// The end-of-set template and the first sequence number.
void HistoryCreation::finish() {
    // This entry is part of the history itself and not from entryPool, so it must not be returned
    // there. destroyHistory recognizes it by its kind and leaves it out.
    std::memset(static_cast<void *>(&h_->endCoherentChangeEntry), 0, sizeof(WhEntry));
    h_->endCoherentChangeEntry.kind = PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET;
    h_->endCoherentChangeEntry.sampleCount = 1;
    // Each node points back to its entry, which is how whOwnerOf gets from a list node to the
    // entry. The memset above cleared these, so they have to be set after it.
    h_->endCoherentChangeEntry.historyNode.owner = &h_->endCoherentChangeEntry;
    h_->endCoherentChangeEntry.instanceNode.owner = &h_->endCoherentChangeEntry;
    h_->endCoherentChangeEntry.notAliveNode.owner = &h_->endCoherentChangeEntry;
    // Undoes the step back made in startBeforeInitialSn; from here on nextSn is the number that
    // the next sample gets.
    h_->nextSn = snPlusOne(h_->nextSn);
    h_->coherentSetInfo.sn = kSnUnknown;
    h_->coherentSetOpen = 0;
    // The writer depth matters only where it is stricter than the history itself. With keep-last
    // depth 10, a durability depth of 3 is in force and one of 10 is not. With kind 1 any positive
    // depth is in force.
    h_->writerDepthInForce = p_.durabilityWriterDepth > 0 &&
                             (p_.historyKind == 1 || p_.durabilityWriterDepth < p_.historyDepth);
    h_->lastReplacingSn = kSnZero;
}

} // namespace

int WriterHistoryMemoryPlugin_createHistory(
    WhPlugin *, PAVO_WriterHistory_Handle *historyOut, const PAVO_WriterHistory_Property *property,
    const PRESWriterHistoryDriverPluginCallbacks *callbacks, const MIGRtpsGuid *writerGuid,
    const MIGRtpsGuid *virtualGuid, const PAVO_WriterHistory_AttributeSeq *, MOXClock *clock,
    MOXClock *secondClock, void *, REDAWorker *) {
    *historyOut = nullptr;
    // The record, with the property copy.
    WhHistory *h = nullptr;
    // Until run() has succeeded, the caller's handle stays null, so a failed creation leaves no
    // half-built history in its hands.
    if (!MOXOsapiHeap_allocateStructure(&h, struct WriterHistoryMemory)) {
        WhMemoryException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(WhHistory)));
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // destroyHistory depends on this: zeroed pointers, flags and list heads are how it knows which
    // parts were not made yet, so it can be called after any failed step.
    std::memset(static_cast<void *>(h), 0, sizeof(*h));
    // Zero is a valid session id, so "no topic query session" needs its own value.
    h->topicQuerySessionId = -1;
    // A shallow copy: arrays that the property points to still belong to the caller and must stay
    // good during creation. Of these, the non-cacheable ids are replaced by a copy of the
    // history's own.
    h->_property = *property;
    h->_property.driverWord = 0;
    h->_property.driverPointer = nullptr;
    HistoryCreation creation(h, callbacks, writerGuid, virtualGuid, clock, secondClock);
    // On failure the history has already been destroyed and freed by the failing step; freeing h
    // here would free it twice.
    if (!creation.run()) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    *historyOut = h;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Tears down a complete history as well as one whose creation stopped halfway. Contents go back to
// their pools first, then the pools and managers go, then the record. A failed step is logged and
// turns the result into an error, but the teardown goes on, and the handle is dead in either case.
int WriterHistoryMemoryPlugin_destroyHistory(WhPlugin *self, PAVO_WriterHistory_Handle handle,
                                             REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    if (h == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    int result = PAVO_WRITER_HISTORY_RETCODE_OK;
    // The next node is read before the entry is returned, since the node lies in the entry and may
    // not be read afterwards.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;) {
        REDAInlineListNode *next = n->next;
        WhEntry *entry = whOwnerOf<WhEntry>(n);
        if (entry->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET &&
            WriterHistoryMemoryPlugin_returnEntry(self, h, entry, worker) != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "return entry");
            result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        n = next;
    }
    // Batches still open were never in their sessions: they go here.
    for (int i = 0; h->sessionManager != nullptr && i < h->sessionManager->sessionCount; ++i) {
        // finalizeSample runs before the sample goes back, while its contents are still there. The
        // loop condition tests the session manager first, because creation may have failed before
        // it was made.
        if (WhSample *batch = h->sessionManager->sessions[i].batchSample) {
            if (h->callbacks.finalizeSample != nullptr) {
                h->callbacks.finalizeSample(&h->callbacks, batch, worker);
            }
            WriterHistorySessionManager_returnSample(h->sessionManager, batch);
        }
    }
    // This list refers to instances, so it is finalized while they still exist.
    if (h->keyedListBySnInitialized) {
        REDASkiplist_finalize(&h->keyedListBySn);
        h->keyedListBySnInitialized = 0;
    }
    if (h->keyedList != nullptr) {
        // Walks each bucket at its lowest level, which links all of its nodes. The nodes stay in
        // place until the table is deleted after the loop, so going on from a node whose instance
        // was just released is sound.
        for (int b = 0; b < h->keyedList->bucketCount; ++b) {
            REDASkiplist *bucket = h->keyedList->buckets[b];
            for (REDASkiplistNode *n = skiplistFirst(bucket); n != nullptr; n = n->forward[0]) {
                auto *instance = static_cast<WhInstance *>(n->userData);
                // The callback comes before releaseInstance, since it works on the instance's
                // base, whose key data is about to be returned. An error is noted, and the
                // instance is released all the same.
                if (h->callbacks.finalizeInstance != nullptr &&
                    h->callbacks.finalizeInstance(&h->callbacks, &instance->base, worker) != 0) {
                    WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "finalize instance");
                    result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
                WriterHistoryMemory_releaseInstance(h, instance);
            }
        }
        REDAHashedSkiplist_delete(h->keyedList);
        h->keyedList = nullptr;
    }
    if (h->virtualWriterInfoListExists) {
        for (REDASkiplistNode *n = skiplistFirst(&h->virtualWriterInfoList); n != nullptr;
             n = n->forward[0]) {
            auto *info = static_cast<WriterHistoryMemoryVirtualWriterInfo *>(n->userData);
            // Takes identities from the front until the list is empty. They must be returned
            // before their writer record, which holds the list head.
            while (REDAInlineListNode *i = REDAInlineList_getFirst(&info->identityList)) {
                REDAInlineList_removeNodeEA(&info->identityList, i);
                REDAFastBufferPool_returnBuffer(
                    h->virtualSampleIdentityPool,
                    whOwnerOf<WriterHistoryMemoryVirtualSampleIdentity>(i));
            }
            REDAFastBufferPool_returnBuffer(h->virtualWriterNodePool, info);
        }
        REDASkiplist_finalize(&h->virtualWriterInfoList);
        h->virtualWriterInfoListExists = 0;
    }
    if (h->virtualWriterInfoListDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&h->virtualWriterInfoListDescription);
    }
    // The end-of-set entry was left out of the loop above, so its session sample infos are given
    // back here, before their pool is deleted.
    WriterHistoryMemoryEntry_finalizeSessionSampleInfos(h, &h->endCoherentChangeEntry);
    if (h->keyedDataPoolArray != nullptr) {
        // The count comes from the property copy, so it must not change during the life of the
        // history, or pools would be missed.
        for (uint32_t e = 0; e < h->_property.encapsulationCount; ++e) {
            deletePool(h->keyedDataPoolArray[e]);
        }
        MOXOsapiHeap_freeArray(h->keyedDataPoolArray);
        h->keyedDataPoolArray = nullptr;
    }
    deletePool(h->keyDataArrayPool);
    // Deleted after the entries and the open batches, because the samples of those batches are
    // returned through it.
    WriterHistorySessionManager_delete(h->sessionManager);
    h->sessionManager = nullptr;
    // The three arrays taken in createSessionIdArrays go back before their pool is deleted. Null
    // ones are skipped, as creation may have stopped between two of them.
    for (int32_t **ids :
         {&h->sessionIds, &h->nonCacheableSessionIds, &h->nonCacheableSessionIdsMap}) {
        if (*ids != nullptr) {
            REDAFastBufferPool_returnBuffer(h->sessionIdArrayPool, *ids);
            *ids = nullptr;
        }
    }
    deletePool(h->sessionIdArrayPool);
    deletePool(h->sessionSampleInfoPool);
    deletePool(h->keyedEntryPool);
    deletePool(h->entryPool);
    deletePool(h->virtualSampleInfoPool);
    deletePool(h->instanceUpdateDataPool);
    deletePool(h->instanceStateResponseSamplePool);
    deletePool(h->instanceUpdateDataSeqPool);
    deletePool(h->virtualWriterNodePool);
    deletePool(h->virtualSampleIdentityPool);
    if (h->statistics != nullptr) {
        MOXOsapiHeap_freeStructure(h->statistics);
    }
    // The reverse of the order of creation: the two managers were built on the virtual writer
    // list, so the list goes last.
    WriterHistoryDurableSubscriptionManager_delete(h->durableSubscriptionManager);
    WriterHistoryRemoteReaderManager_delete(h->remoteReaderManager);
    WriterHistoryVirtualWriterList_delete(h->virtualWriterList);
    // Safe to drop only now that both instance lists have been deleted.
    if (h->skiplistDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&h->skiplistDescription);
    }
    // Clears the flags and pointers that the steps above rely on, so no cleanup can be added after
    // this point.
    std::memset(static_cast<void *>(h), 0, sizeof(*h));
    MOXOsapiHeap_freeStructure(h);
    return result;
}

// Makes the plugin record, a table of functions that a caller goes through to reach the memory
// history. The caller owns the record and gives it up through the destroy slot. On failure
// pluginOut is null.
extern "C" int PAVO_WriterHistory_MemoryPlugin_create(PAVO_WriterHistory_Plugin **pluginOut) {
    *pluginOut = nullptr;
    PAVO_WriterHistory_Plugin *p = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&p, struct PAVO_WriterHistory_Plugin)) {
        WhMemoryException(&MOX_LOG_MALLOC_FAILURE_d,
                          static_cast<unsigned>(sizeof(PAVO_WriterHistory_Plugin)));
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // A slot that is not assigned below is therefore null.
    std::memset(static_cast<void *>(p), 0, sizeof(*p));
    p->classId = PAVO_WRITER_HISTORY_CLASS_ID_MEMORY;
    p->createHistory = WriterHistoryMemoryPlugin_createHistory;
    // The same function that a failed creation runs, so a change to it has to keep working for
    // half-built histories.
    p->destroyHistory = WriterHistoryMemoryPlugin_destroyHistory;
    p->preDestroyHistory = preDestroyHistory;
    p->addSample = WriterHistoryMemoryPlugin_addSample;
    p->returnSampleLoan = WriterHistoryMemoryPlugin_returnSampleLoan;
    p->addHistoricalSample = WriterHistoryMemoryPlugin_addHistoricalSample;
    p->beginCoherentChanges = WriterHistoryMemoryPlugin_beginCoherentChanges;
    p->getFirstNonReclaimableSn = WriterHistoryMemoryPlugin_getFirstNonReclaimableSn;
    p->changeFirstNonReclaimableSn = WriterHistoryMemoryPlugin_changeFirstNonReclaimableSn;
    p->makeSampleReclaimable = WriterHistoryMemoryPlugin_makeSampleReclaimable;
    p->getNonReclaimableSamplesCount = WriterHistoryMemoryPlugin_getNonReclaimableSamplesCount;
    p->getAppAckNonReclaimableSamplesCount =
        WriterHistoryMemoryPlugin_getAppAckNonReclaimableSamplesCount;
    p->pruneExpiredSamples = WriterHistoryMemoryPlugin_pruneExpiredSamples;
    p->purgeInstance = WriterHistoryMemoryPlugin_purgeInstance;
    p->setLifespan = WriterHistoryMemoryPlugin_setLifespan;
    p->setDeadline = WriterHistoryMemoryPlugin_setDeadline;
    p->checkDeadline = WriterHistoryMemoryPlugin_checkDeadline;
    p->setSampleKeepDuration = WriterHistoryMemoryPlugin_setSampleKeepDuration;
    p->scaleSampleKeepDuration = WriterHistoryMemoryPlugin_scaleSampleKeepDuration;
    p->setSampleKeepDurationMode = WriterHistoryMemoryPlugin_setSampleKeepDurationMode;
    p->checkSampleKeepDuration = WriterHistoryMemoryPlugin_checkSampleKeepDuration;
    p->setAutopurgeInstanceOnUnregisterDelay =
        WriterHistoryMemoryPlugin_setAutopurgeUnregisteredDelay;
    p->setAutopurgeInstanceOnDisposeDelay = WriterHistoryMemoryPlugin_setAutopurgeDisposedDelay;
    p->beginInstanceIteration = WriterHistoryMemoryPlugin_beginInstanceIteration;
    p->beginInstanceIterationBySn = WriterHistoryMemoryPlugin_beginInstanceIterationBySn;
    p->nextInstance = WriterHistoryMemoryPlugin_nextInstance;
    // Both iteration orders share their next and end functions and differ in how they begin, so
    // the begin call has to settle the order for the rest of the iteration.
    p->nextInstanceBySn = WriterHistoryMemoryPlugin_nextInstance;
    p->endInstanceIteration = WriterHistoryMemoryPlugin_endInstanceIteration;
    p->endInstanceIterationBySn = WriterHistoryMemoryPlugin_endInstanceIteration;
    p->beginSampleIteration = WriterHistoryMemoryPlugin_beginSampleIteration;
    p->nextSample = WriterHistoryMemoryPlugin_nextSample;
    p->endSampleIteration = WriterHistoryMemoryPlugin_endSampleIteration;
    p->findSample = WriterHistoryMemoryPlugin_findSample;
    p->getFirstAvailableSn = WriterHistoryMemoryPlugin_getFirstAvailableSn;
    p->getLastAvailableSn = WriterHistoryMemoryPlugin_getLastAvailableSn;
    p->getLastVirtualSnReplacingSample = WriterHistoryMemoryPlugin_getLastVirtualSnReplacingSample;
    p->isSampleWithinDurabilityWriterDepth =
        WriterHistoryMemoryPlugin_isSampleWithinDurabilityWriterDepth;
    p->registerInstance = WriterHistoryMemoryPlugin_registerInstance;
    p->findInstance = WriterHistoryMemoryPlugin_findInstance;
    p->returnInstanceLoan = WriterHistoryMemoryPlugin_returnInstanceLoan;
    // The slots from here to getWriterInfo are the short functions local to this file; those with
    // the WriterHistoryMemoryPlugin_ prefix are declared for the whole module.
    p->initialize = initializePlugin;
    p->destroy = destroyPlugin;
    p->getStatistics = getStatistics;
    p->setStatistics = setStatistics;
    p->getNextSn = getNextSn;
    p->getSerializationBufferWithParams = getSerializationBuffer;
    p->returnSerializationBufferWithParams = returnSerializationBuffer;
    p->getWriterInfo = getWriterInfo;
    p->getSessionSampleCount = WriterHistoryMemoryPlugin_getSessionSampleCount;
    p->getOriginalWriterInfoArray = WriterHistoryMemoryPlugin_getOriginalWriterInfoArray;
    p->getBatchInProgress = WriterHistoryMemoryPlugin_getBatchInProgress;
    p->addBatchSampleGroup = WriterHistoryMemoryPlugin_addBatchSampleGroup;
    p->flushBatch = WriterHistoryMemoryPlugin_flushBatch;
    p->assertRemoteReader = WriterHistoryMemoryPlugin_assertRemoteReader;
    p->removeRemoteReader = WriterHistoryMemoryPlugin_removeRemoteReader;
    p->assertAppAck = WriterHistoryMemoryPlugin_assertAppAck;
    p->isSampleAppAck = WriterHistoryMemoryPlugin_isSampleAppAck;
    p->setDurableSubscriptions = WriterHistoryMemoryPlugin_setDurableSubscriptions;
    p->getDurableSubscriptionInfo = WriterHistoryMemoryPlugin_getDurableSubscriptionInfo;
    p->setDurableSubscriptionInfo = WriterHistoryMemoryPlugin_setDurableSubscriptionInfo;
    p->retransformInstance = WriterHistoryMemoryPlugin_retransformInstance;
    p->retransformSample = WriterHistoryMemoryPlugin_retransformSample;
    p->createInstanceStateResponseSample =
        WriterHistoryMemoryPlugin_createInstanceStateResponseSample;
    p->deleteInstanceStateResponseSample =
        WriterHistoryMemoryPlugin_deleteInstanceStateResponseSample;
    *pluginOut = p;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}
