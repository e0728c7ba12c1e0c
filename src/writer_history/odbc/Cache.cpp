// The database writer history's bounded caches of instance and sample
// records: the container with its eviction rule, the adding of new and
// loaded records, and the release of the records a cache drops.
#include <cstring>

#include "common_plugin/Common.h"
#include "log/WriterHistoryLog.h"
#include "odbc/Odbc.h"
#include "odbc/OdbcRow.h"
#include "writer_history/sampleKind.hpp"
#include "writer_history/sequenceNumber.hpp"
#include "writer_history/writer_history_virtualWriter.h"

namespace pavo::writer_history {
namespace {

constexpr int kCacheSkiplistLevel = 20;
constexpr int kCacheSkiplistNodes = 10;
constexpr int32_t kKindCoherentSetEnd = 4;

// ODBC calls go through the function table of the driver held by the connection, so code that uses
// this helper needs a history whose connection is set.
const DLDRIVEROdbc &odbc(const WriterHistoryOdbc *h) {
    return h->connection->odbcDriver;
}

// Evicts the first record canRemove allows, lowest key first.
bool evictOne(WriterHistoryOdbcCache *cache, REDAWorker *worker) {
    // The walk stops at the first removal, so the node is never read after
    // WriterHistoryOdbcCache_removeNode has deleted it. An empty list, or one where canRemove
    // refuses every record, falls through to false. With keys 3, 5 and 8 and only 3 refused, 5 is
    // evicted.
    for (REDASkiplistNode *node = cache->list.head->forward[0]; node != nullptr;
         node = node->forward[0]) {
        if (cache->canRemove(node->userData)) {
            if (!WriterHistoryOdbcCache_removeNode(cache, node->userData, worker)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove node from cache");
                return false;
            }
            return true;
        }
    }
    return false;
}

// Fills a sample from the caller's description under the history's next sequence number. nextSn is
// only read here, not advanced, so two calls without an advance in between give the same number.
// Optional pointers that are null either reset the field to an empty GUID or, for the key hash and
// the timestamps, leave the sample's present value alone.
void fillNewSample(WriterHistoryOdbc *h, WriterHistoryOdbcSample *s,
                   const WriterHistoryOdbcNewSample &n) {
    MIGGeneratorSample &g = s->parent.generatorSample;
    s->parent.kind = n.kind;
    g.sn = h->nextSn;
    // This is the default for a sample that this writer originates. It is overwritten below when
    // the sample carries the identity of an original writer.
    g.virtualSn = h->nextSn;
    s->parent.priority = n.priority;
    s->statusInfoFlags = n.statusInfoFlags;
    g.directedReaderGuid = n.directedReaderGuid != nullptr ? *n.directedReaderGuid : MIGRtpsGuid{};
    if (n.instanceKeyHash != nullptr) {
        g.keyHash = *n.instanceKeyHash;
    }
    if (n.writerTimestamp != nullptr) {
        s->parent.writerTimestamp = *n.writerTimestamp;
    }
    if (n.sourceTimestamp != nullptr) {
        g.sourceTimestamp = *n.sourceTimestamp;
    }
    // The sample that ends a coherent set is not stamped as a member, so its two set numbers keep
    // the unknown value that WriterHistoryOdbcPlugin_sampleCacheAdd stored before this call.
    if (n.kind != kKindCoherentSetEnd && h->inCoherentChanges) {
        // The pair (-1, 0xFFFFFFFF) marks a set whose first number is not yet known. The sample
        // then counts as the first of its set: with nextSn 12 and an unknown start, setFirstSn
        // becomes 12, while with a known start of 10 it becomes 10.
        const bool unknown =
            h->coherentSetFirstSn.high == -1 && h->coherentSetFirstSn.low == 0xFFFFFFFFu;
        s->setFirstSn = unknown ? g.sn : h->coherentSetFirstSn;
        s->groupSetFirstSn = h->groupSetFirstSn;
    }
    if (n.originalWriterInfo != nullptr) {
        s->virtualGuid = n.originalWriterInfo->virtualWriterGuid;
        g.virtualSn = n.originalWriterInfo->virtualSn;
    } else {
        s->virtualGuid = h->writerGuid;
    }
    // This copy has to come after both branches above, since they decide whether virtualGuid names
    // the original writer or this one. The two fields then agree.
    std::memcpy(g.virtualWriterGuid, &s->virtualGuid, sizeof g.virtualWriterGuid);
    s->relatedReaderGuid = n.relatedReaderGuid != nullptr ? *n.relatedReaderGuid : MIGRtpsGuid{};
    s->sourceGuid = n.sourceGuid != nullptr ? *n.sourceGuid : MIGRtpsGuid{};
    s->relatedSourceGuid = n.relatedSourceGuid != nullptr ? *n.relatedSourceGuid : MIGRtpsGuid{};
}

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;

extern "C" {

// Builds an empty cache on storage the caller owns. The struct is cleared first, so a failed call
// leaves ready at 0, and then WriterHistoryOdbcCache_delete does nothing and
// WriterHistoryOdbcCache_findNode finds nothing. Calling it on a live cache would lose the list
// already there.
int WriterHistoryOdbcCache_new(struct WriterHistoryOdbcCache *cache,
                               REDASkiplistCompareFunction compare,
                               WriterHistoryOdbcCache_CanRemoveFnc canRemove,
                               WriterHistoryOdbcCache_OnRemoveFnc onRemove,
                               struct WriterHistoryOdbc *history, int32_t maxCount) {
    *cache = WriterHistoryOdbcCache{};
    if (!REDASkiplist_newDefaultAllocator(&cache->description, kCacheSkiplistLevel,
                                          kCacheSkiplistNodes)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "create cache skiplist");
        return 0;
    }
    if (!REDASkiplist_init(&cache->list, &cache->description, compare, nullptr, 0, 0)) {
        // The allocator was created just above and ready is still 0, so a later delete would not
        // free it. It has to be released here.
        REDASkiplist_deleteDefaultAllocator(&cache->description);
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "create cache skiplist");
        return 0;
    }
    cache->canRemove = canRemove;
    cache->onRemove = onRemove;
    cache->history = history;
    // Any negative limit is stored as -1, the one value WriterHistoryOdbcCache_addNode takes as
    // unlimited. A limit of 0 is kept, and then each add fails, because an empty cache has nothing
    // to evict.
    cache->maxCount = maxCount < 0 ? -1 : maxCount;
    cache->cursorAtStart = 1;
    cache->ready = 1;
    return 1;
}

// Tears down the list and then the allocator that serves it. onRemove is not called for records
// still in the list, so records that need finalizing have to go through
// WriterHistoryOdbcCache_removeNode before this. A second call is a no-op because ready is
// cleared.
void WriterHistoryOdbcCache_delete(struct WriterHistoryOdbcCache *cache) {
    if (!cache->ready) {
        return;
    }
    REDASkiplist_finalize(&cache->list);
    REDASkiplist_deleteDefaultAllocator(&cache->description);
    cache->ready = 0;
    cache->count = 0;
}

// Adds a record the caller has already filled in, as its key decides its place in the list. A full
// cache first evicts one record, which runs onRemove on it, so pointers to other records that
// canRemove allows may no longer be valid after this call. On failure the record stays with the
// caller.
int WriterHistoryOdbcCache_addNode(struct WriterHistoryOdbcCache *cache, void *record,
                                   struct REDAWorker *worker) {
    // With a limit of 3, the fourth add evicts one record first, so the count goes from 3 to 2 and
    // back to 3. If nothing may be evicted, the add fails and the cache does not grow past its
    // limit.
    if (cache->maxCount != -1 && cache->count >= cache->maxCount && !evictOne(cache, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "cache full");
        return 0;
    }
    int existed = 0;
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(&cache->list, &existed, record, 0, 0);
    if (node == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "REDASkiplist_assertNodeEA");
        return 0;
    }
    // A record with an equal key is already there and stays. The new one was not inserted, so the
    // count is left alone and the caller still has to free its record.
    if (existed) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "node already in cache");
        return 0;
    }
    ++cache->count;
    return 1;
}

// Looks a record up by key without moving the iteration cursor. A cache that is not ready is
// treated as empty, and the output is null whenever the result is 0.
int WriterHistoryOdbcCache_findNode(void **record, struct WriterHistoryOdbcCache *cache,
                                    const void *key) {
    REDASkiplistNode *node = cache->ready ? skiplistFind(&cache->list, key) : nullptr;
    *record = node != nullptr ? node->userData : nullptr;
    return node != nullptr ? 1 : 0;
}

// Takes the record out of the list, then hands it to onRemove, which releases it. The record must
// not be used after success. When onRemove fails the result is 0, but the record has already left
// the list and the count, so a 0 does not mean it is still cached.
int WriterHistoryOdbcCache_removeNode(struct WriterHistoryOdbcCache *cache, void *record,
                                      struct REDAWorker *worker) {
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&cache->list, record);
    if (node == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "REDASkiplist_removeNodeEA");
        return 0;
    }
    // Without this step the cursor would point at a deleted node. With records 3, 5 and 8 and the
    // cursor on 5, removing 5 moves the cursor to 3, so the next step yields 8. Removing 3 while
    // the cursor is on it restarts from the head, which yields 5.
    if (cache->cursor == node) {
        // The walker removed the record it holds: it goes on from the one
        // before.
        cache->cursor = node->backward == cache->list.head ? nullptr : node->backward;
        cache->cursorAtStart = cache->cursor == nullptr ? 1 : 0;
    }
    // The node is freed and the count lowered before the callback runs, so a callback that uses
    // the caches sees a list without this record.
    REDASkiplist_deleteNode(&cache->list, node);
    --cache->count;
    if (!cache->onRemove(record, cache->history, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "on remove callback function");
        return 0;
    }
    return 1;
}

// Puts the single cursor of the cache back before the first record. As there is one cursor per
// cache, walks cannot be nested: a reset inside another walk over the same cache would restart
// that one too.
int WriterHistoryOdbcCache_resetIteration(struct WriterHistoryOdbcCache *cache) {
    if (!cache->ready) {
        return 0;
    }
    cache->cursor = nullptr;
    cache->cursorAtStart = 1;
    return 1;
}

// Steps the cursor and returns the record it lands on, or 0 at the end. The cache must be ready,
// since the list head is read without a check. At the end the cursor stays on the last record, so
// a later call returns a record added behind it in the meantime.
int WriterHistoryOdbcCache_getNextNode(void **record, struct WriterHistoryOdbcCache *cache) {
    REDASkiplistNode *next = cache->cursorAtStart
                                 ? cache->list.head->forward[0]
                                 : (cache->cursor != nullptr ? cache->cursor->forward[0] : nullptr);
    if (next == nullptr) {
        *record = nullptr;
        return 0;
    }
    cache->cursor = next;
    cache->cursorAtStart = 0;
    *record = next->userData;
    return 1;
}

// Looks only in memory: 0 says nothing about whether the database holds the sample. The search key
// is a bare sequence number, so the compare function given to the sample cache has to accept one.
int WriterHistoryOdbcPlugin_isSampleInCache(struct WriterHistoryOdbc *history,
                                            const struct REDASequenceNumber *sn) {
    void *record = nullptr;
    return WriterHistoryOdbcCache_findNode(&record, &history->sampleCache, sn);
}

// Makes a sample either from newSample, when isNew is set, or from the database row that the
// caller has already loaded into h->row. With addToCache at 0 the sample is returned outside the
// cache and its release is up to the caller. On each failure path the sample is freed and
// sampleOut stays null.
int WriterHistoryOdbcPlugin_sampleCacheAdd(struct WriterHistoryOdbcSample **sampleOut,
                                           struct WriterHistoryOdbc *h, int isNew,
                                           const struct WriterHistoryOdbcNewSample *newSample,
                                           const void *userData, int addToCache,
                                           struct REDAWorker *worker) {
    *sampleOut = nullptr;
    WriterHistoryOdbcSample *s = nullptr;
    // A null newSample is read as a description with default values, so the code below can use n
    // without a test.
    const WriterHistoryOdbcNewSample none{};
    const WriterHistoryOdbcNewSample &n = newSample != nullptr ? *newSample : none;
    if (isNew) {
        // Key-only samples ask for a payload even when payloadSize is 0. Other kinds do so only
        // when there are bytes to hold.
        const bool withPayload = n.payloadSize != 0 || keyOnlyKind(n.kind);
        if (!WriterHistoryOdbcPlugin_allocateSample(&s, h, withPayload ? 1 : 0, n.payloadSize,
                                                    n.kind, 0, worker)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    } else if (!WriterHistoryOdbcPlugin_allocateSample(&s, h, 0, 0, 0, 1, worker)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Both set numbers start as unknown before either source fills the sample, so a sample outside
    // any coherent set does not carry numbers left over from earlier use of its storage.
    s->setFirstSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    s->groupSetFirstSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    s->parent.coherentSetSampleCount = 0;
    if (isNew) {
        fillNewSample(h, s, n);
    } else {
        if (!WriterHistoryOdbcPlugin_copyFromODBCSample(&h->row, s)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy sample");
            WriterHistoryOdbcPlugin_freeSample(h, s);
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        // Marks a sample that came from a row. For a new sample this function leaves the flag as
        // allocation set it.
        s->inDatabase = 1;
    }
    s->inCache = addToCache ? 1 : 0;
    // This runs after the row copy, so a loaded sample also leaves here with the flag at 0,
    // whatever it held before.
    s->parent.acknowledged = 0;
    // The userData array of the sample needs at least encapsulationCount entries. The ids are set
    // before the callback below, so it finds them in place.
    for (uint32_t i = 0; i < h->shape.encapsulationCount; ++i) {
        s->userData[i].encapsulationId = h->shape.encapsulationId[i];
    }
    // A key-only sample goes to the driver once its instance is attached.
    if (!keyOnlyKind(s->parent.kind)) {
        if (h->callbacks.initializeSample != nullptr) {
            const int rc = h->callbacks.initializeSample(&h->callbacks, &s->parent, userData, isNew,
                                                         0, nullptr, worker);
            if (rc != 0) {
                WriterHistoryOdbcPlugin_freeSample(h, s);
                // The callback's own code is passed on unchanged, so callers can see values other
                // than the OK and ERROR codes of this function.
                return rc;
            }
        }
        WriterHistoryOdbcSample_adoptInlineQos(s, h->shape.sampleInlineQosDataSize);
        WriterHistoryOdbcSample_storeChangeableFields(s, h->shape.sampleInlineQosDataSize);
    }
    // This comes last so that other code cannot find a half-built sample in the cache. It can fail
    // because the cache is full of records that must stay, or because the sequence number is
    // already cached.
    if (addToCache && !WriterHistoryOdbcCache_addNode(&h->sampleCache, s, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "add node to cache");
        WriterHistoryOdbcPlugin_freeSample(h, s);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    *sampleOut = s;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Makes an instance, either new with keyHash or from the row loaded into h->row, and puts it in
// the instance cache. The row is copied out before the cache add, and that order matters: an add
// that evicts another instance may write that one into the same row storage. Callers should not
// rely on h->row.instance after this call.
int WriterHistoryOdbcPlugin_instanceCacheAdd(struct WriterHistoryOdbcInstance **instanceOut,
                                             struct WriterHistoryOdbc *h, int isNew,
                                             const struct MIGRtpsKeyHash *keyHash,
                                             const void *userData, int countSamples,
                                             struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_instanceCacheAdd";
    *instanceOut = nullptr;
    WriterHistoryOdbcRowStorage &r = h->row;
    if (!isNew && countSamples) {
        // For a loaded instance the query key comes from the row itself, since keyHash is used
        // only for new instances and WriterHistoryOdbcPlugin_instancePresent passes null for it.
        std::memcpy(r.paramKeyHash, &r.instance.keyHash, sizeof r.paramKeyHash);
        WriterHistoryOdbcStatement &st = h->statements.countInstanceSamplesStmt;
        if (!WriterHistoryOdbc_checkStatement(
                h, WriterHistoryOdbcStatement_execute(&h->statementContext, &st), st.handle, 0, fn,
                "execute count instance samples statement")) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        const int fetched = WriterHistoryOdbc_checkStatement(h, odbc(h).fetch(st.handle), st.handle,
                                                             0, fn, "fetch instance samples count");
        // The cursor is closed even after a failed fetch, and both results are tested afterwards.
        // A statement left with an open cursor could not be executed again.
        const int closed = WriterHistoryOdbc_checkStatement(
            h, odbc(h).freeStmt(st.handle, SQL_CLOSE), st.handle, 0, fn, "close cursor");
        if (!fetched || !closed) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    WriterHistoryOdbcInstance *i = nullptr;
    if (!WriterHistoryOdbcPlugin_allocateInstance(&i, h)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "allocate instance");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // The fields are reset one by one before any data is copied in, so the row copy and the
    // callback below work on known values.
    REDAInlineList_initialize(&i->sampleInfoList);
    // An empty node has a null list pointer, and WriterHistoryOdbcPlugin_instanceCacheOnRemove
    // uses just that to tell whether the instance is linked. Old contents here would make it
    // unlink from a list the instance is not in.
    i->instanceNode = REDAInlineListNode{};
    i->disposedNode = REDAInlineListNode{};
    i->instanceNodeOwner = i;
    i->disposedNodeOwner = i;
    i->emptyNode = REDAInlineListNode{};
    i->emptyNodeOwner = i;
    i->lowestDepthInfo = nullptr;
    i->depthInfoCount = 0;
    i->lastSourceTimestamp = MOXNtpTime{};
    i->disposeTime = MOXNtpTime{};
    i->aliveTime = MOXNtpTime{};
    i->instanceSn = REDASequenceNumber{};
    REDAInlineList_initialize(&i->filteredReaderList);
    REDAInlineList_initialize(&i->filteredOutAppAckReaderList);
    i->cachedSessionIds = nullptr;
    i->cachedSessionIdCount = 0;
    i->filterEpoch = 0;
    i->registrationWord = 0;
    std::memset(i->purgeWords, 0, sizeof i->purgeWords);
    if (isNew) {
        if (keyHash != nullptr) {
            i->keyHash = *keyHash;
        }
    } else {
        // The copy follows the resets above, so values held in the row are not wiped by them.
        if (!WriterHistoryOdbcPlugin_copyFromODBCInstance(&r, i)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy instance");
            WriterHistoryOdbcPlugin_freeInstance(h, i);
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        i->inDatabase = 1;
    }
    // The callback runs before the instance enters the cache, so on failure it can simply be
    // freed, with no list entry to undo.
    if (h->callbacks.initializeInstance != nullptr) {
        const int rc = h->callbacks.initializeInstance(
            &h->callbacks, reinterpret_cast<PAVO_WriterHistory_Instance *>(i), isNew, userData,
            worker);
        if (rc != 0) {
            WriterHistoryOdbcPlugin_freeInstance(h, i);
            return rc;
        }
    }
    if (!WriterHistoryOdbcCache_addNode(&h->instanceCache, i, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "add node to cache");
        WriterHistoryOdbcPlugin_freeInstance(h, i);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    *instanceOut = i;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Finds an instance by key hash, first in the cache and then in the database, and a database hit
// is loaded into the cache. instanceOut may be null for a pure presence test, but the load, and
// any eviction it causes, still happens. No matching row gives INSTANCE_NOT_FOUND, which is kept
// apart from ERROR.
int WriterHistoryOdbcPlugin_instancePresent(struct WriterHistoryOdbcInstance **instanceOut,
                                            struct WriterHistoryOdbc *h,
                                            const struct MIGRtpsKeyHash *keyHash,
                                            struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_instancePresent";
    if (instanceOut != nullptr) {
        *instanceOut = nullptr;
    }
    void *cached = nullptr;
    if (WriterHistoryOdbcCache_findNode(&cached, &h->instanceCache, keyHash)) {
        if (instanceOut != nullptr) {
            *instanceOut = static_cast<WriterHistoryOdbcInstance *>(cached);
        }
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WriterHistoryOdbcRowStorage &r = h->row;
    MIGRtpsKeyHash network{};
    // The cache is searched with the hash as given, but the query parameter takes it in network
    // byte order. Passing keyHash straight to the statement could miss the row on a host with
    // another byte order.
    MIGRtpsKeyHash_htoncopy(&network, keyHash);
    std::memcpy(r.paramKeyHash, &network, sizeof r.paramKeyHash);
    WriterHistoryOdbcStatement &st = h->statements.findInstanceStmt;
    if (!WriterHistoryOdbc_checkStatement(
            h, WriterHistoryOdbcStatement_execute(&h->statementContext, &st), st.handle, 0, fn,
            "execute select instance statement")) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    const int rc = odbc(h).fetch(st.handle);
    // No data counts as success here because a missing row is a normal answer. The raw rc is kept
    // so that it can be told from a fetched row once the cursor is closed.
    const int fetched = WriterHistoryOdbc_checkStatement(h, rc, st.handle, 1, fn, "fetch instance");
    const int closed = WriterHistoryOdbc_checkStatement(h, odbc(h).freeStmt(st.handle, SQL_CLOSE),
                                                        st.handle, 0, fn, "close cursor");
    if (!fetched || !closed) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (rc == SQL_NO_DATA) {
        return PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND;
    }
    // The 64-bit columns have to be moved into r.instance before the cache add, which builds the
    // new instance from this row.
    if (!WriterHistoryOdbcPlugin_copyBigintsToInstance(&r, &r.instance)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy instance bigints");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    WriterHistoryOdbcInstance *instance = nullptr;
    if (WriterHistoryOdbcPlugin_instanceCacheAdd(&instance, h, 0, nullptr, nullptr, 1, worker) !=
        PAVO_WRITER_HISTORY_RETCODE_OK) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "add instance to cache");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (instanceOut != nullptr) {
        *instanceOut = instance;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Release step for a sample leaving the sample cache: finalize it, free it, then lower the count
// of its instance. It is reached through WriterHistoryOdbcCache_removeNode, which has already
// unlinked the record.
int WriterHistoryOdbcPlugin_sampleCacheOnRemove(void *record, struct WriterHistoryOdbc *h,
                                                struct REDAWorker *worker) {
    auto *s = static_cast<WriterHistoryOdbcSample *>(record);
    if (h->callbacks.finalizeSample != nullptr &&
        h->callbacks.finalizeSample(&h->callbacks, &s->parent, worker) != 0) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "finalize sample");
        return 0;
    }
    // The owner is read before the sample is freed, as the count below is still needed after the
    // sample's memory is gone.
    WriterHistoryOdbcInstance *instance = s->odbcInstance;
    if (!WriterHistoryOdbcPlugin_freeSample(h, s)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "free sample");
        return 0;
    }
    // A sample may have no instance, and the test against 0 keeps the count from dropping below
    // zero.
    if (instance != nullptr && instance->cachedSampleCount > 0) {
        --instance->cachedSampleCount;
    }
    return 1;
}

// Release step for an instance leaving the instance cache. It drops the instance's cached samples,
// writes the row back where required, unlinks the instance from each list and returns its memory
// at the end. Any failure stops it at once, with the earlier steps already done.
int WriterHistoryOdbcPlugin_instanceCacheOnRemove(void *record, struct WriterHistoryOdbc *h,
                                                  struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_instanceCacheOnRemove";
    auto *instance = static_cast<WriterHistoryOdbcInstance *>(record);
    // The instance's cached samples go first.
    if (instance->cachedSampleCount > 0) {
        // This moves the shared cursor of the sample cache, so a caller in the middle of its own
        // walk over that cache loses its place when an instance with cached samples is removed.
        if (!WriterHistoryOdbcCache_resetIteration(&h->sampleCache)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "reset sample cache iteration");
            return 0;
        }
        void *previous = nullptr;
        void *current = nullptr;
        while (instance->cachedSampleCount > 0 &&
               WriterHistoryOdbcCache_getNextNode(&current, &h->sampleCache)) {
            // Removal lags one step behind the walk: a matching sample is removed only after the
            // cursor has moved past it. With samples 3, 4 and 5, where 3 and 5 match, 3 is removed
            // on reaching 4, and 5, having no successor, is removed after the loop.
            if (previous != nullptr &&
                !WriterHistoryOdbcCache_removeNode(&h->sampleCache, previous, worker)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove instance from cache");
                return 0;
            }
            previous = static_cast<WriterHistoryOdbcSample *>(current)->odbcInstance == instance
                           ? current
                           : nullptr;
        }
        if (previous != nullptr &&
            !WriterHistoryOdbcCache_removeNode(&h->sampleCache, previous, worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove instance from cache");
            return 0;
        }
        // Each removal lowers the count through WriterHistoryOdbcPlugin_sampleCacheOnRemove. A
        // count still above 0 means a sample pointing at this instance was not found in the cache,
        // so the instance must not be freed.
        if (instance->cachedSampleCount > 0) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove samples from cache");
            return 0;
        }
    }
    if (h->property.deadline.sec > 0xFFFFFFFE && h->property.keepAcknowledgedSamples &&
        instance->sampleCount > 0) {
        // The update takes its values from the shared row storage, so whatever a caller had loaded
        // into the instance part of h->row is overwritten here.
        if (!WriterHistoryOdbcPlugin_copyToODBCInstance(&h->row, instance)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy instance");
            return 0;
        }
        WriterHistoryOdbcStatement &st = h->statements.updateInstanceAutoStmt;
        if (!WriterHistoryOdbc_checkStatement(
                h, WriterHistoryOdbcStatement_execute(&h->statementContext, &st), st.handle, 0, fn,
                "update instance")) {
            return 0;
        }
    }
    // Clears the links of each sample info without freeing the info itself. The null list pointer
    // later tells WriterHistoryOdbc_removeSampleInfoByPtr to skip the unlinking from this
    // instance's list. The successor is read first because clearing the node wipes it.
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->sampleInfoList);
         node != nullptr;) {
        REDAInlineListNode *next = node->next;
        *node = REDAInlineListNode{};
        node = next;
    }
    REDAInlineList_initialize(&instance->sampleInfoList);
    if (h->callbacks.finalizeInstance != nullptr &&
        h->callbacks.finalizeInstance(&h->callbacks,
                                      reinterpret_cast<PAVO_WriterHistory_Instance *>(instance),
                                      worker) != 0) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "finalize instance");
        return 0;
    }
    // The instance may sit in any mix of the three lists, so each node is tested on its own. One
    // left linked would keep a pointer into memory that is returned below.
    if (instance->instanceNode.list != nullptr) {
        REDAInlineList_removeNodeEA(instance->instanceNode.list, &instance->instanceNode);
        instance->instanceNode = REDAInlineListNode{};
    }
    if (instance->disposedNode.list != nullptr) {
        REDAInlineList_removeNodeEA(instance->disposedNode.list, &instance->disposedNode);
        instance->disposedNode = REDAInlineListNode{};
    }
    if (instance->emptyNode.list != nullptr) {
        REDAInlineList_removeNodeEA(instance->emptyNode.list, &instance->emptyNode);
        instance->emptyNode = REDAInlineListNode{};
    }
    WriterHistoryOdbc_returnInstance(h, instance);
    return 1;
}

// Passes a statement result to the common ODBC error handler with the history's connection. A
// nonzero noDataIsSuccess lets SQL_NO_DATA pass as success, and the caller must then test rc
// itself before reading the row.
int WriterHistoryOdbc_checkStatement(struct WriterHistoryOdbc *h, int rc, void *handle,
                                     int noDataIsSuccess, const char *function,
                                     const char *action) {
    return WriterHistoryOdbcPlugin_handleODBCError(rc, WRITER_HISTORY_ODBC_HANDLE_STATEMENT, handle,
                                                   h->connection, noDataIsSuccess, 1, function,
                                                   action);
}

} // extern "C"

// ---- the in-memory sample-info list ----

namespace pavo::writer_history {
namespace {

WriterHistoryOdbcSampleInfo *infoOf(REDASkiplistNode *node) {
    return node != nullptr ? static_cast<WriterHistoryOdbcSampleInfo *>(node->userData) : nullptr;
}

} // namespace
} // namespace pavo::writer_history

extern "C" {

// Returns the first info at or above sn, with found set only for an exact match. With infos 3, 5
// and 8, sn 4 gives the node of 5 with found 0, sn 5 gives it with found 1, and sn 9 gives null.
// found may be null, and a list that is not ready gives null.
struct REDASkiplistNode *WriterHistoryOdbc_findSampleInfoNode(struct WriterHistoryOdbc *h,
                                                              const struct REDASequenceNumber *sn,
                                                              int *found) {
    if (found != nullptr) {
        *found = 0;
    }
    if (!h->sampleInfoListReady) {
        return nullptr;
    }
    // The list holds whole infos, so the key is a temporary info in which only sn is set.
    WriterHistoryOdbcSampleInfo key{};
    key.sn = *sn;
    REDASkiplistNode *node = skiplistLowerBound(&h->sampleInfoList, &key);
    if (node != nullptr && found != nullptr) {
        *found = REDASequenceNumber_compare(&infoOf(node)->sn, sn) == 0 ? 1 : 0;
    }
    return node;
}

struct REDASkiplistNode *WriterHistoryOdbc_getFirstSampleInfoNode(struct WriterHistoryOdbc *h) {
    return h->sampleInfoListReady ? skiplistFirst(&h->sampleInfoList) : nullptr;
}

// Finds the successor by number and not by node link: after 5 it searches for 6, which in a list
// of 3, 5 and 8 gives 8. Only info->sn is read, so info need not be in the list itself. Null means
// there is no later info.
struct WriterHistoryOdbcSampleInfo *
WriterHistoryOdbc_getNextSampleInfo(struct WriterHistoryOdbc *h,
                                    const struct WriterHistoryOdbcSampleInfo *info) {
    const REDASequenceNumber next = snPlusOne(info->sn);
    return infoOf(WriterHistoryOdbc_findSampleInfoNode(h, &next, nullptr));
}

// Detaches an info from all that refers to it and then releases it. info must be in sampleInfoList
// and must not be used afterwards, unless it is the history's own embedded one. The result is 1
// even if a virtual sample could not be removed, which is only logged.
int WriterHistoryOdbc_removeSampleInfoByPtr(struct WriterHistoryOdbc *h,
                                            struct WriterHistoryOdbcSampleInfo *info,
                                            struct REDAWorker *worker) {
    // The depth bookkeeping runs first, while the info still has its instance, its links and its
    // place in the list.
    if (h->writerDepthInForce) {
        WriterHistoryOdbc_updateInstanceLowestDurabilityDepthVirtualSampleInfoOnRemovingSample(
            h, info);
    }
    if (info->instance != nullptr && info->node.list != nullptr) {
        REDAInlineList_removeNodeEA(info->node.list, &info->node);
    }
    info->node = REDAInlineListNode{};
    // The history's pointer has to move on before the info is released. The successor is searched
    // by number, so it does not matter that this info is still in the list.
    if (h->firstNonReclaimableSampleInfo == info) {
        h->firstNonReclaimableSampleInfo = WriterHistoryOdbc_getNextSampleInfo(h, info);
    }
    // An info can refer to two virtual samples, and either may be null. Both pointers are cleared
    // below whether or not the removal worked.
    WriterHistoryVirtualSample *virtualSamples[] = {info->virtualSample, info->secondVirtualSample};
    for (WriterHistoryVirtualSample *v : virtualSamples) {
        if (v != nullptr && h->virtualWriterList != nullptr &&
            !WriterHistoryVirtualWriterList_removeVirtualSample(h->virtualWriterList, nullptr,
                                                                nullptr, v, worker)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                           "Virtual sample\n");
        }
    }
    info->virtualSample = nullptr;
    info->secondVirtualSample = nullptr;
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&h->sampleInfoList, info);
    REDASkiplist_deleteNode(&h->sampleInfoList, node);
    // ownSampleInfo is a member of the history and did not come from the pool, so it is reset for
    // reuse. Returning it as a pool buffer would corrupt the pool.
    if (info == &h->ownSampleInfo) {
        info->sn = REDASequenceNumber{};
        info->kind = 0;
        info->instance = nullptr;
    } else if (h->sampleInfoPool != nullptr) {
        REDAFastBufferPool_returnBuffer(h->sampleInfoPool, info);
    }
    return 1;
}

// Gives the lowest available sequence number, from the value kept in the history or, when that is
// the unknown mark (-1, 0xFFFFFFFF), from the database. The query result is stored, so later calls
// need no statement until the mark is set again.
int WriterHistoryOdbcPlugin_computeFirstAvailableSn(struct REDASequenceNumber *sn,
                                                    struct WriterHistoryOdbc *h) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_computeFirstAvailableSn";
    if (!(h->firstAvailableSn.high == -1 && h->firstAvailableSn.low == 0xFFFFFFFFu)) {
        *sn = h->firstAvailableSn;
        return 1;
    }
    if (h->attributes.inMemoryState == 0 && h->virtualWriterList != nullptr) {
        WriterHistoryVirtualWriterList_invalidateWriterInfo(h->virtualWriterList);
    }
    WriterHistoryOdbcRowStorage &r = h->row;
    // The search starts from 1, the lowest sequence number a sample can have.
    r.targetSn = 1;
    WriterHistoryOdbcStatement &st = h->statements.selectNextRelevantStmt;
    if (!WriterHistoryOdbc_checkStatement(
            h, WriterHistoryOdbcStatement_execute(&h->statementContext, &st), st.handle, 0, fn,
            "select sample")) {
        return 0;
    }
    const int rc = odbc(h).fetch(st.handle);
    if (!WriterHistoryOdbc_checkStatement(h, rc, st.handle, 1, fn, "fetch sample")) {
        odbc(h).freeStmt(st.handle, SQL_CLOSE);
        return 0;
    }
    // With no row, the first available number is the one the next sample will get. If nextSn is 12
    // and nothing is stored, the answer is 12, but with a fetched sample 7 it is 7.
    REDASequenceNumber first = h->nextSn;
    if (rc != SQL_NO_DATA) {
        // The number is read from r.sample only after this copy, which fills it from the bound
        // 64-bit columns.
        if (!WriterHistoryOdbcPlugin_copyBigintsToSample(&r, &r.sample)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy sample bigints");
            odbc(h).freeStmt(st.handle, SQL_CLOSE);
            return 0;
        }
        first = r.sample.parent.generatorSample.sn;
    }
    if (!WriterHistoryOdbc_checkStatement(h, odbc(h).freeStmt(st.handle, SQL_CLOSE), st.handle, 0,
                                          fn, "close cursor")) {
        return 0;
    }
    // The value is stored only once the cursor has closed without error, so a failed call leaves
    // the mark in place and the next one queries again.
    h->firstAvailableSn = first;
    *sn = first;
    return 1;
}

// Drops the infos of samples below the first available number. With first at 6 and infos 3, 5 and
// 8, it removes 3 and 5 and stops at 8, as the list is in ascending order.
int WriterHistoryOdbc_removeInvalidSampleInfo(struct WriterHistoryOdbc *h,
                                              struct REDAWorker *worker) {
    REDASequenceNumber first{};
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                       "First available sequence number\n");
        return 0;
    }
    for (WriterHistoryOdbcSampleInfo *info = infoOf(WriterHistoryOdbc_getFirstSampleInfoNode(h));
         info != nullptr && snLess(info->sn, first);
         info = infoOf(WriterHistoryOdbc_getFirstSampleInfoNode(h))) {
        WriterHistoryOdbc_removeSampleInfoByPtr(h, info, worker);
    }
    return 1;
}

// Moves the first available number past a sample that has gone. Without in-memory state it simply
// adds one. Otherwise it uses the sample infos to jump over gaps, and removes the info of the
// sample that has gone.
int WriterHistoryOdbc_advanceFirstAvailableSn(struct WriterHistoryOdbc *h,
                                              struct REDAWorker *worker) {
    if (h->attributes.inMemoryState == 0) {
        h->firstAvailableSn = snPlusOne(h->firstAvailableSn);
        return 1;
    }
    // This also makes sure that firstAvailableSn is known, and leaves no info below it. The
    // comparisons that follow rely on both.
    if (!WriterHistoryOdbc_removeInvalidSampleInfo(h, worker)) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                       "Invalid sample info\n");
        return 0;
    }
    WriterHistoryOdbcSampleInfo *info = infoOf(WriterHistoryOdbc_getFirstSampleInfoNode(h));
    if (info == nullptr) {
        h->firstAvailableSn = h->nextSn;
        return 1;
    }
    // No info exists for the current first number, so there is none to remove. With first at 5 and
    // the lowest info at 8, the value goes to 8.
    if (snLess(h->firstAvailableSn, info->sn)) {
        h->firstAvailableSn = info->sn;
        return 1;
    }
    // The info of the sample that has gone.
    WriterHistoryOdbcSampleInfo *next = WriterHistoryOdbc_getNextSampleInfo(h, info);
    // The next number is taken before the info is released, because the search reads info->sn.
    // With infos 5 and 8 and first at 5, it is 8, and with 5 alone it is nextSn.
    const REDASequenceNumber nextSn = next != nullptr ? next->sn : h->nextSn;
    WriterHistoryOdbc_removeSampleInfoByPtr(h, info, worker);
    h->firstAvailableSn = nextSn;
    return 1;
}

// Plugin entry over WriterHistoryOdbcPlugin_computeFirstAvailableSn. The result goes through a
// local, so neither output is written on failure, and secondCopy may be null.
int WriterHistoryOdbcPlugin_getFirstAvailableSn(PAVO_WriterHistory_Plugin *,
                                                struct REDASequenceNumber *sn,
                                                struct REDASequenceNumber *secondCopy,
                                                PAVO_WriterHistory_Handle handle, int,
                                                const int32_t *) {
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    REDASequenceNumber first{};
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "compute first available sn");
        // A failure here marks the whole history as failed, not just this call.
        WriterHistoryOdbc_setFailed(h);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    *sn = first;
    if (secondCopy != nullptr) {
        *secondCopy = first;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Answers from the value kept in the history, without a database query.
int WriterHistoryOdbcPlugin_getLastAvailableSn(PAVO_WriterHistory_Plugin *,
                                               struct REDASequenceNumber *sn,
                                               PAVO_WriterHistory_Handle handle, int,
                                               const int32_t *) {
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    *sn = h->lastAvailableSn;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Gives the last virtual number known for a virtual writer. A history without a virtual writer
// list, or a GUID not in it, yields zero with an OK result, so callers have to read zero as
// nothing known.
int WriterHistoryOdbcPlugin_getLastAvailableVirtualSn(PAVO_WriterHistory_Plugin *,
                                                      struct REDASequenceNumber *virtualSn,
                                                      PAVO_WriterHistory_Handle handle,
                                                      const struct MIGRtpsGuid *virtualGuid) {
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    *virtualSn = REDASequenceNumber{};
    if (h->virtualWriterList == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WriterHistoryVirtualWriter *writer =
        WriterHistoryVirtualWriterList_findVirtualWriter(h->virtualWriterList, virtualGuid);
    if (writer != nullptr &&
        !WriterHistoryVirtualWriterList_getLastVirtualSn(h->virtualWriterList, writer, virtualSn)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get last virtual sn");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Hands the request on to the virtual writer list. A history that has no such list answers
// PRECONDITION_NOT_MET and leaves count and array untouched.
int WriterHistoryOdbcPlugin_getOriginalWriterInfoArray(
    PAVO_WriterHistory_Plugin *, uint32_t *count,
    struct PAVO_WriterHistory_OriginalWriterInfo **array, PAVO_WriterHistory_Handle handle,
    struct REDAWorker *) {
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    if (h->virtualWriterList == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    if (!WriterHistoryVirtualWriterList_getOriginalWriterInfoArray(h->virtualWriterList, count,
                                                                   array)) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                       "original writer info array");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // extern "C"
