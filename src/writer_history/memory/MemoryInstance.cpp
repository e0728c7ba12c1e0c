// The in-memory writer history's instances: lookup by key hash, creation
// with replacement, registration, loans and the moves between the state
// lists.
#include <cstring>

#include "clock/clock_clock.h"
#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "osapi/osapi_heap.h"
#include "writer_history/sequenceNumber.hpp"

using namespace pavo::writer_history;

namespace {

// The cast from the public base to the full record holds only while base sits at the start of
// WhInstance. A null pointer stays null through it, which returnInstanceLoan relies on when it
// tests the result.
WhInstance *instanceOf(PAVO_WriterHistory_Instance *instance) {
    return reinterpret_cast<WhInstance *>(instance);
}

// Clamps the length so that the loops and memcmp calls using it stay inside the value array. A
// negative length becomes a very large unsigned number in the cast, so it too ends up as the
// maximum rather than as zero.
uint32_t keyLength(const MIGRtpsKeyHash *k) {
    const auto n = static_cast<uint32_t>(k->length);
    return n > MIG_RTPS_KEY_HASH_MAX_LENGTH ? MIG_RTPS_KEY_HASH_MAX_LENGTH : n;
}

// The table's equality (WriterHistoryMemoryKeyedEntry_compare) for two
// lengths already checked to be within 0..16, with a full-length key hash
// compared as two words.
bool sameKey(const MIGRtpsKeyHash &a, const MIGRtpsKeyHash &b) {
    // Keys of different lengths are never equal, even when one is a prefix of the other. Testing
    // this first lets the rest use a single length for both sides.
    if (a.length != b.length) {
        return false;
    }
    const auto la = static_cast<uint32_t>(a.length);
    if (la == MIG_RTPS_KEY_HASH_MAX_LENGTH) {
        // The bytes go through memcpy because the value array need not be aligned for 64-bit
        // reads. Each XOR is zero only for identical words, so the OR of the two is zero only when
        // all 16 bytes match.
        uint64_t wa[2], wb[2];
        std::memcpy(wa, a.value, sizeof wa);
        std::memcpy(wb, b.value, sizeof wb);
        return ((wa[0] ^ wb[0]) | (wa[1] ^ wb[1])) == 0;
    }
    return std::memcmp(a.value, b.value, la) == 0;
}

// Gate for lookup and creation. A key hash that passes has a length the unclamped comparison in
// sameKey can use directly, so an instance made by addInstance keeps that property for as long as
// it is cached. A length of 0 is accepted. A null pointer is logged as length -1.
bool keyHashUsable(const MIGRtpsKeyHash *k) {
    if (k != nullptr && k->length >= 0 && k->length <= MIG_RTPS_KEY_HASH_MAX_LENGTH) {
        return true;
    }
    WhMemoryExceptionTemplate(&MOX_LOG_PRECONDITION_TEMPLATE, "Key hash of length %d\n",
                              k == nullptr ? -1 : k->length);
    return false;
}

// Writes two lower-case hex digits per byte into the caller's array and returns that same array,
// so the result lives only as long as the caller's buffer. Bytes 0x0A 0xFF give "0aff". The array
// has room for the maximum length plus the terminator, and keyLength keeps the loop within it.
const char *keyText(const MIGRtpsKeyHash *k, char (&text)[2 * MIG_RTPS_KEY_HASH_MAX_LENGTH + 1]) {
    static const char digits[] = "0123456789abcdef";
    const uint32_t n = keyLength(k);
    for (uint32_t i = 0; i < n; ++i) {
        text[2 * i] = digits[k->value[i] >> 4];
        text[2 * i + 1] = digits[k->value[i] & 0xF];
    }
    text[2 * n] = '\0';
    return text;
}

// Falls back to time zero when there is no clock or it has no getTime, so callers get a defined
// value in either case.
MOXNtpTime now(MOXClock *clock) {
    MOXNtpTime t{0, 0};
    if (clock != nullptr && clock->getTime != nullptr) {
        clock->getTime(clock, &t);
    }
    return t;
}

// Pointers into the history's statistics, so a caller updates the counters in place. Both are set
// or both are null, which is why testing count alone is enough.
struct ListStatistics {
    int64_t *count;
    int64_t *peak;
};

// Picks the counters by the list's address, not its contents, so it works only with the history's
// own list objects. A list other than the three state lists yields null pointers and is not
// counted.
ListStatistics statisticsOf(WhHistory *h, const REDAInlineList *list) {
    PAVO_WriterHistory_Statistics *s = h->statistics;
    if (list == &h->aliveInstanceList) {
        return {&s->aliveInstanceCount, &s->peakAliveInstanceCount};
    }
    if (list == &h->disposedInstanceList) {
        return {&s->disposedInstanceCount, &s->peakDisposedInstanceCount};
    }
    if (list == &h->unregisteredInstanceList) {
        return {&s->unregisteredInstanceCount, &s->peakUnregisteredInstanceCount};
    }
    return {nullptr, nullptr};
}

// The node's list pointer tells whether it is linked. This makes the call harmless for a node that
// was never added, such as emptyNode when the empty-instance lists are disabled.
void unlink(REDAInlineListNode *node) {
    if (node->list != nullptr) {
        REDAInlineList_removeNodeEA(node->list, node);
    }
}

// The first instance of list whose samples are all acknowledged.
WhInstance *firstReplaceable(REDAInlineList *list) {
    // Walks from the front. Instances are normally appended at the back when they change state or
    // are written, so the first match is the one that has gone longest without being moved. The
    // cost grows with the number of leading instances that still have unacknowledged samples.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr; n = n->next) {
        WhInstance *i = whOwnerOf<WhInstance>(n);
        if (i->nonReclaimableSampleCount == 0) {
            return i;
        }
    }
    return nullptr;
}

void warnNoFullyAcked(const WhHistory *h) {
    WhMemoryWarnTemplate(&MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                         "No fully acknowledged instance to drop. Exceeded max number of instances "
                         "(writer_qos.resource_limits.max_instances). Number of instances (%d), "
                         "maximum (%d)\n",
                         h->instanceCount, h->_property.maxInstances);
}

void warnNoReplaceable(const WhHistory *h) {
    WhMemoryWarnTemplate(
        &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
        "No replaceable instance to drop. Exceeded max number of instances "
        "(writer_qos.resource_limits.max_instances) or samples per instance "
        "(writer_qos.resource_limits.max_samples_per_instance). Number of instances (%d), max "
        "number of instances (%d), max number of samples per instance (%d)\n",
        h->instanceCount, h->_property.maxInstances, h->_property.maxSamplesPerInstance);
}

// Step 1 of addInstance: room for one more instance. 0 when there is.
int makeRoom(WhPlugin *self, WhHistory *h, REDAWorker *worker) {
    // An unregistered instance with everything acknowledged is the cheapest to lose, so that is
    // tried before the replacement policy is consulted. Success needs both the OK code and the
    // dropped flag, since OK alone does not prove that a record was freed.
    int dropped = 0;
    const int drop = WriterHistoryMemoryPlugin_dropFullyAckedUnregisteredInstance(
        self, &dropped, h, nullptr, nullptr, 0, 0, worker);
    if (drop == PAVO_WRITER_HISTORY_RETCODE_OK && dropped) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    const int kind = h->_property.instanceReplacementKind;
    // Without a replacement policy the result of the drop attempt decides the answer. The two
    // out-of-resources codes are kept apart because registerInstance passes each of them on to its
    // own caller, while other failures become a plain error.
    if (kind == PAVO_WRITER_HISTORY_REPLACE_NONE) {
        if (drop == kWhNothingToDrop) {
            warnNoFullyAcked(h);
            return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES;
        }
        if (drop == kWhNoDroppableInstance) {
            warnNoReplaceable(h);
            return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
        }
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "No space for instance");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    REDAInlineList *alive = &h->aliveInstanceList;
    REDAInlineList *disposed = &h->disposedInstanceList;
    // Separates "no instance of the permitted kind exists" from "some exist but none is
    // acknowledged", which is found further down and returns a different code. With the alive-only
    // policy, an empty alive list fails here even if disposed instances are present.
    const bool noAlive = REDAInlineList_getSize(alive) == 0;
    const bool noDisposed = REDAInlineList_getSize(disposed) == 0;
    if ((kind == PAVO_WRITER_HISTORY_REPLACE_ALIVE && noAlive) ||
        (kind == PAVO_WRITER_HISTORY_REPLACE_DISPOSED && noDisposed) || (noAlive && noDisposed)) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                                  "Instances for replacement\n");
        warnNoReplaceable(h);
        return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
    }
    WhInstance *candidate = nullptr;
    switch (kind) {
    case PAVO_WRITER_HISTORY_REPLACE_ALIVE:
        candidate = firstReplaceable(alive);
        break;
    case PAVO_WRITER_HISTORY_REPLACE_DISPOSED:
        candidate = firstReplaceable(disposed);
        break;
    case PAVO_WRITER_HISTORY_REPLACE_ALIVE_THEN_DISPOSED:
        // The second list is searched only when the first has no fully acknowledged instance. A
        // non-empty first list whose instances all have pending samples therefore still falls
        // through to the second.
        candidate = firstReplaceable(alive);
        if (candidate == nullptr) {
            candidate = firstReplaceable(disposed);
        }
        break;
    case PAVO_WRITER_HISTORY_REPLACE_DISPOSED_THEN_ALIVE:
        candidate = firstReplaceable(disposed);
        if (candidate == nullptr) {
            candidate = firstReplaceable(alive);
        }
        break;
    // Remaining policies take the older of the two candidates, comparing the alive one's last
    // write with the disposed one's dispose time. An alive instance written at 5 loses to a
    // dispose at 3 but is chosen over a dispose at 8; on equal times the disposed one goes. If
    // only one list offers a candidate, that one is used.
    default: {
        WhInstance *a = firstReplaceable(alive);
        WhInstance *d = firstReplaceable(disposed);
        if (a != nullptr && d != nullptr) {
            candidate = MOXNtpTime_compareI(a->lastWriteTime, d->disposeTime) < 0 ? a : d;
        } else {
            candidate = a != nullptr ? a : d;
        }
        break;
    }
    }
    if (candidate == nullptr) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                                  "Fully acknowledged instances for replacement\n");
        warnNoFullyAcked(h);
        return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES;
    }
    // The callback runs before the purge, while the candidate's key hash is still in place to be
    // passed. A nonzero result abandons the replacement with the candidate untouched.
    if (h->callbacks.onReplaceInstance != nullptr &&
        h->callbacks.onReplaceInstance(&h->callbacks, &candidate->base.keyHash, worker) != 0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "on_replace_instance");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // The key text is made before the purge so that the failure message does not have to read the
    // candidate's record afterwards.
    char text[2 * MIG_RTPS_KEY_HASH_MAX_LENGTH + 1];
    keyText(&candidate->base.keyHash, text);
    if (WriterHistoryMemory_purgeInstanceEntry(self, h, candidate, worker) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "Instance with key hash %s\n",
                                  text);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Takes an instance's key buffers (step 5 of addInstance). 0 or 2.
int takeKeyData(WhHistory *h, WhInstance *instance, const void *userData,
                const REDABuffer *serializedKeys, REDAWorker *worker) {
    const PAVO_WriterHistory_Property &p = h->_property;
    char text[2 * MIG_RTPS_KEY_HASH_MAX_LENGTH + 1];
    // Shared failure exit. Buffers already taken stay attached to the instance; addInstance then
    // calls undoInstance, which hands the whole record to releaseInstance, so nothing is given
    // back here.
    auto notInitialized = [&]() {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE,
                                  "Instance with key hash %s\n",
                                  keyText(&instance->base.keyHash, text));
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    };
    // A single encapsulation uses the buffer descriptor inside the record and needs no pool.
    // Several take an array from keyDataArrayPool, and with none there is no key data to set up,
    // which counts as success.
    if (p.encapsulationCount == 1) {
        instance->base.keyData = &instance->base.keyDataInline;
    } else if (p.encapsulationCount > 1) {
        instance->base.keyData = static_cast<REDABuffer *>(
            REDAFastBufferPool_getBufferWithSize(h->keyDataArrayPool, -1));
        if (instance->base.keyData == nullptr) {
            return notInitialized();
        }
        // Zeroing gives each entry a null pointer. Encapsulations without a pool are skipped below
        // and keep it, and the key copy later uses that null to pass over them.
        std::memset(instance->base.keyData, 0, sizeof(REDABuffer) * p.encapsulationCount);
    } else {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    for (uint32_t e = 0; e < p.encapsulationCount; ++e) {
        REDAFastBufferPool *pool = h->keyedDataPoolArray[e];
        if (pool == nullptr) {
            continue;
        }
        const int poolSize = h->keyDataPoolBufferSize[e];
        // Unless key sizes are capped, the pool's buffer size is taken as sufficient and the heap
        // path below is never entered. A longer serialized key is then rejected at the copy.
        int need = poolSize;
        if (h->keyDataSizeCapped) {
            uint32_t length = 0;
            // The length comes from the serialized key when there is one, otherwise from the
            // callback. If neither is available it stays 0, and only the header's worth of space
            // is asked for.
            if (serializedKeys != nullptr) {
                if (serializedKeys[e].length < 0) {
                    return notInitialized();
                }
                length = static_cast<uint32_t>(serializedKeys[e].length);
            } else if (h->callbacks.getSampleSerializedSize != nullptr) {
                h->callbacks.getSampleSerializedSize(&h->callbacks, &length, userData);
            }
            // Keeps the rounded size within an int: the largest accepted length, 0x7FFFFFF0, gives
            // a need of 0x7FFFFFF4.
            if (length > 0x7FFFFFF0u) {
                return notInitialized();
            }
            // Adds 4 bytes for the leading count word and rounds up to a multiple of 4. A key of
            // 10 bytes needs (10 + 7) / 4 * 4 = 16, and one of 8 bytes needs 12.
            need = static_cast<int>((length + 4 + 3) / 4 * 4);
        }
        char *block = nullptr;
        uint32_t count = 1;
        int size = poolSize;
        // Keys that outgrow the pool's buffers get a heap block of their own, aligned to at least
        // 4 so that the count word in front is aligned as well. A need exactly equal to the pool
        // size still uses the pool.
        if (need > poolSize) {
            const int alignment =
                p.instanceKeyDataSize[e].alignment < 4 ? 4 : p.instanceKeyDataSize[e].alignment;
            if (!MOXOsapiHeap_allocateBufferAligned(&block, need, alignment)) {
                return notInitialized();
            }
            count = 0;
            size = need;
        } else {
            block = static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
            if (block == nullptr) {
                return notInitialized();
            }
        }
        // The first 4 bytes record where the block came from: 1 for the pool, 0 for the heap. The
        // published pointer starts after them and the length excludes them, so a 20-byte block
        // offers 16 bytes for the key. Code that gives the block back has to step back 4 bytes
        // from the pointer.
        std::memcpy(block, &count, 4);
        instance->base.keyData[e] = REDABuffer{size - 4, block + 4};
    }
    if (serializedKeys != nullptr) {
        for (uint32_t e = 0; e < p.encapsulationCount; ++e) {
            // At this point the target's length still means its capacity, so it must be compared
            // with the key's length before it is overwritten below. After the copy it means the
            // length of the stored key.
            REDABuffer &to = instance->base.keyData[e];
            const REDABuffer &from = serializedKeys[e];
            if (to.pointer == nullptr) {
                continue;
            }
            if (from.length < 0 || from.length > to.length ||
                (from.length > 0 && from.pointer == nullptr)) {
                return notInitialized(); // a key larger than its buffer
            }
            if (from.length > 0) {
                std::memcpy(to.pointer, from.pointer, static_cast<size_t>(from.length));
            }
            // Set even for an empty key, so that the length no longer shows the capacity; the
            // pointer stays valid with length 0.
            to.length = from.length;
        }
    } else if (h->callbacks.initializeInstance != nullptr &&
               h->callbacks.initializeInstance(&h->callbacks, &instance->base, 1, userData,
                                               worker) != 0) {
        return notInitialized();
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Gives back a record that never entered the table.
void undoInstance(WhHistory *h, WhInstance *instance, bool initialized, REDAWorker *worker) {
    // The flag is false when takeKeyData failed, because the instance's initialization did not
    // complete and there is nothing for finalizeInstance to undo. When it does run, it comes
    // before the release, since it still needs the record.
    if (initialized && h->callbacks.finalizeInstance != nullptr) {
        h->callbacks.finalizeInstance(&h->callbacks, &instance->base, worker);
    }
    // Only emptyNode can be linked here. The callers give up before addInstanceToInstanceList has
    // put the state or purge node into a list. It has to come out before the record goes back, or
    // the list would keep a pointer into a released record.
    unlink(&instance->emptyNode.node);
    WriterHistoryMemory_releaseInstance(h, instance);
}

// True when source-timestamp checks use one last timestamp for the whole history instead of one
// per instance. The state-list code then leaves out both its sorting by timestamp and the
// update-order lists.
bool orderedByWriter(const WhHistory *h) {
    return h->_property.destinationOrderKind == 1 && h->_property.destinationOrderScope != 0;
}

} // namespace

// Node data is read directly as a key hash although the table stores WhInstance records, so the
// key hash must stay the first thing in the record. Length decides before content: a 4-byte key
// sorts ahead of any 16-byte key. Changing this order means changing sameKey's notion of equality
// with it.
int WriterHistoryMemoryKeyedEntry_compare(const void *nodeUserData, const void *key) {
    const auto *a = static_cast<const MIGRtpsKeyHash *>(nodeUserData);
    const auto *b = static_cast<const MIGRtpsKeyHash *>(key);
    const uint32_t la = keyLength(a), lb = keyLength(b);
    if (la != lb) {
        return la < lb ? -1 : 1;
    }
    const int c = std::memcmp(a->value, b->value, la);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int WriterHistoryMemoryKeyedEntry_compareBySn(const void *nodeUserData, const void *key) {
    return REDASequenceNumber_compare(
        &static_cast<const WhInstance *>(nodeUserData)->base.instanceSn,
        &static_cast<const WhInstance *>(key)->base.instanceSn);
}

// Polynomial hash over the key's bytes with wrapping 64-bit arithmetic. Bytes 1 and 2 give 1 *
// 65599 + 2 = 65601, which is bucket 1 of 10. An empty key, or a bucket count below 1, gives
// bucket 0. Keys that compare equal hash equally because both functions clamp the length the same
// way.
int WriterHistoryMemoryKeyedEntry_hash(const void *key, int bucketCount) {
    const auto *k = static_cast<const MIGRtpsKeyHash *>(key);
    uint64_t h = 0;
    for (uint32_t i = 0; i < keyLength(k); ++i) {
        h = h * 65599u + k->value[i];
    }
    return bucketCount < 1 ? 0 : static_cast<int>(h % static_cast<uint64_t>(bucketCount));
}

int WriterHistoryMemory_findInstanceEntry(WhHistory *h, WhInstance **instance,
                                          const MIGRtpsKeyHash *keyHash) {
    *instance = nullptr;
    // Checked before any lookup path, including the single-instance one where the key is not
    // otherwise used. The output is already null by then.
    if (!keyHashUsable(keyHash)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // In single-instance mode the key is not compared: whatever valid key is given, the one entry
    // is the answer, or not found until addInstance has created it.
    if (h->_property.singleInstance) {
        *instance = h->singleInstanceEntry;
    } else if (h->lastFoundInstance != nullptr &&
               // both lengths checked: the argument's above, the instance's
               // when it was made
               sameKey(h->lastFoundInstance->base.keyHash, *keyHash)) {
        *instance = h->lastFoundInstance;
    } else {
        REDAHashedSkiplist *table = h->keyedList;
        // Repeats the table's own bucket choice, so the lookup must use the same hash function and
        // bucket count as insertion. Without a hash function everything is in bucket 0.
        const int bucket =
            table->hashFunction != nullptr ? table->hashFunction(keyHash, table->bucketCount) : 0;
        REDASkiplistNode *n = skiplistFind(table->buckets[bucket], keyHash);
        *instance = n == nullptr ? nullptr : static_cast<WhInstance *>(n->userData);
        // Only hits are remembered, making repeated operations on one instance skip the table.
        // Whoever removes an instance has to call forgetFound, or this pointer would outlive the
        // record.
        if (*instance != nullptr) {
            h->lastFoundInstance = *instance;
        }
    }
    return *instance != nullptr ? PAVO_WRITER_HISTORY_RETCODE_OK
                                : PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND;
}

int WriterHistoryMemoryPlugin_addInstance(WhPlugin *self, WhInstance **out, WhHistory *h,
                                          const MIGRtpsKeyHash *keyHash, const void *userData,
                                          const REDABuffer *serializedKeys,
                                          const MOXNtpTime *receptionTime, REDAWorker *worker) {
    *out = nullptr;
    // Besides rejecting bad input, this establishes the length range that sameKey assumes when it
    // later compares against this instance as the last found one.
    if (!keyHashUsable(keyHash)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    const PAVO_WriterHistory_Property &p = h->_property;
    // A negative maximum means no limit. The test is "at or above", since one more instance is
    // about to be added.
    if (p.maxInstances >= 0 && h->instanceCount >= p.maxInstances) {
        const int room = makeRoom(self, h, worker);
        if (room != PAVO_WRITER_HISTORY_RETCODE_OK) {
            return room;
        }
    }
    auto *instance =
        static_cast<WhInstance *>(REDAFastBufferPool_getBufferWithSize(h->keyedEntryPool, -1));
    if (instance == nullptr) {
        if (p.maxInstances >= 0 && h->removedLentInstanceCount > 0) {
            // Removed instances whose records wait for their last loan still
            // hold the pool's records: the limit of instances, not a failure.
            WhMemoryLogTemplate(MOX_LOG_BIT_WARN, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "%s",
                                "Removed instances still lent hold the instance records\n");
            return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
        }
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", "Entry\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Pool records can carry the contents of an earlier instance. Clearing gives zero counts, null
    // list pointers and empty key data, on which unlink and the undo path depend; the owner
    // pointers must therefore be set after it.
    std::memset(static_cast<void *>(instance), 0, sizeof(*instance));
    instance->stateNode.owner = instance;
    instance->emptyNode.owner = instance;
    instance->purgeNode.owner = instance;
    // One session needs a single slot, which lies inside the record itself, so the record must not
    // be copied or moved while the pointer is in use. More sessions take an array from the pool.
    if (h->sessionManager->sessionCount == 1) {
        instance->cachedSessionIds = &instance->cachedSessionIdInline;
    } else {
        instance->cachedSessionIds =
            static_cast<int32_t *>(REDAFastBufferPool_getBufferWithSize(h->sessionIdArrayPool, -1));
        if (instance->cachedSessionIds == nullptr) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                      "List of session IDs\n");
            // Only the record has been taken so far, with no list linked and no key data, so it
            // goes straight back to its pool without undoInstance.
            REDAFastBufferPool_returnBuffer(h->keyedEntryPool, instance);
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    // The base holds its own pointer to the same array. The count is duplicated as well, so code
    // that adds a session must update both copies, as registerInstance does.
    instance->base.cachedSessionIds = instance->cachedSessionIds;
    instance->base.keyHash = *keyHash;
    instance->base.registered = 1;
    const MOXNtpTime reception = receptionTime != nullptr ? *receptionTime : now(h->clock);
    instance->lastWriteTime = reception;
    if (p.emptyInstanceListsEnabled) {
        REDAInlineList_addNodeToBackEA(&h->emptyAliveInstanceList, &instance->emptyNode.node);
    }
    // With neither user data nor serialized keys the instance is created with its key hash only,
    // and its key buffers stay empty.
    if (userData != nullptr || serializedKeys != nullptr) {
        if (takeKeyData(h, instance, userData, serializedKeys, worker) != 0) {
            undoInstance(h, instance, false, worker);
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    instance->registrationTime = reception;
    int existed = 0;
    // Insertion doubles as the duplicate check: if the key is already in the table, the existing
    // node is left alone, the new record is undone and the caller gets PRECONDITION_NOT_MET.
    // Callers are expected to look the key up first.
    REDASkiplistNode *node = REDAHashedSkiplist_assertNodeEA(h->keyedList, &existed, instance, 0);
    if (node == nullptr || existed) {
        if (node == nullptr) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s", "Node\n");
        } else {
            WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE);
        }
        undoInstance(h, instance, true, worker);
        return existed ? PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET
                       : PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (h->keyedListBySnInitialized &&
        REDASkiplist_addNonExistingNodeAtEndEA(&h->keyedListBySn, instance, 0, 0) == nullptr) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s", "Node\n");
        // The instance is already in the table here, so it must be taken out and dropped as the
        // last found one before its record is released. The instance count needs no correction
        // because it is raised only after both insertions succeed.
        REDAHashedSkiplist_deleteNode(h->keyedList,
                                      REDAHashedSkiplist_removeNodeEA(h->keyedList, instance));
        forgetFound(h, instance);
        undoInstance(h, instance, true, worker);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    ++h->instanceCount;
    if (p.singleInstance) {
        h->singleInstanceEntry = instance;
    }
    *out = instance;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemory_addInstanceToInstanceList(WhHistory *h, REDAInlineList *target,
                                                  WhInstance *instance, const int32_t *sessionIds,
                                                  int sessionCount, WhSample **sessionSamples,
                                                  int sampleCount, int sorted, REDAWorker *) {
    // Returns 1 on success and 0 on failure, the reverse of the retcode methods around it, so
    // callers test it with a negation.
    const PAVO_WriterHistory_Property &p = h->_property;
    // The update-order lists.
    if (p.useSecondClock && p.instanceStateResponsesEnabled && !orderedByWriter(h) &&
        !p.singleInstance) {
        // Removed unconditionally, then appended only for a disposed or unregistered target. An
        // instance that becomes alive again thus leaves these lists, and one that is disposed
        // again moves to the back.
        unlink(&instance->purgeNode.node);
        if (target == &h->disposedInstanceList) {
            REDAInlineList_addNodeToBackEA(&h->disposedUpdateOrderList, &instance->purgeNode.node);
        } else if (target == &h->unregisteredInstanceList) {
            REDAInlineList_addNodeToBackEA(&h->unregisteredUpdateOrderList,
                                           &instance->purgeNode.node);
        }
    }
    // Out of the current list, counted out; into the target.
    REDAInlineList *current = instance->stateNode.node.list;
    const bool disposedList = target == &h->disposedInstanceList;
    const bool unregisteredList = target == &h->unregisteredInstanceList;
    // Sorted insertion is wanted only for disposed and unregistered instances, which carry the
    // source timestamps it compares. The alive list is always kept in order of arrival.
    const bool byTimestamp = sorted && p.useSecondClock && (disposedList || unregisteredList) &&
                             !orderedByWriter(h) && !p.singleInstance;
    // An instance already last in the list it goes to (every write of a
    // single live instance) stays: taking it out and putting it back would
    // change neither the order nor the counts.
    const bool stays = current == target && !byTimestamp &&
                       REDAInlineList_getLast(target) == &instance->stateNode.node;
    if (!stays) {
        if (current != nullptr) {
            // Counted out even when the current and target lists are the same. The increment
            // further down then restores the count, so a move within one list leaves it unchanged.
            const ListStatistics out = statisticsOf(h, current);
            REDAInlineList_removeNodeEA(current, &instance->stateNode.node);
            if (out.count != nullptr) {
                --*out.count;
            }
        }
        REDAInlineListNode *before = nullptr;
        if (byTimestamp) {
            auto stamp = [&](const WhInstance *i) {
                return disposedList ? i->disposeSourceTimestamp : i->unregisterSourceTimestamp;
            };
            const MOXNtpTime mine = stamp(instance);
            // Looks for the first entry with a strictly later timestamp. With stamps 3, 5, 5, 9 in
            // the list, a new 5 goes before the 9, so equal stamps keep their order of arrival.
            // The instance was unlinked above and does not meet itself.
            for (REDAInlineListNode *n = REDAInlineList_getFirst(target); n != nullptr;
                 n = n->next) {
                if (MOXNtpTime_compareI(stamp(whOwnerOf<WhInstance>(n)), mine) > 0) {
                    before = n;
                    break;
                }
            }
        }
        // Without a later entry, or without sorting, the instance goes to the back, which also
        // covers an empty list.
        if (before != nullptr) {
            REDAInlineList_addNodeBeforeEA(target, &instance->stateNode.node, before);
        } else {
            REDAInlineList_addNodeToBackEA(target, &instance->stateNode.node);
        }
    }
    // Statistics (a peak reset by the statistics' owner is raised again).
    const ListStatistics in = statisticsOf(h, target);
    if (in.count != nullptr) {
        if (!stays) {
            ++*in.count;
        }
        if (*in.count > *in.peak) {
            *in.peak = *in.count;
        }
    }
    // The sessions' update records.
    if (p.instanceStateResponsesEnabled &&
        !WriterHistoryMemory_updateInstanceUpdateData(h, instance, sessionIds, sessionCount,
                                                      sessionSamples, sampleCount)) {
        return 0;
    }
    return 1;
}

int WriterHistoryMemoryPlugin_registerInstance(WhPlugin *self, PAVO_WriterHistory_Handle handle,
                                               const MIGRtpsKeyHash *keyHash, const void *userData,
                                               const MOXNtpTime *sourceTimestamp,
                                               const MOXNtpTime *receptionTime,
                                               REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    const PAVO_WriterHistory_Property &p = h->_property;
    // A missing source timestamp is replaced by the history's last one, so in history-wide
    // ordering such a registration is never treated as out of order.
    MOXNtpTime timestamp = sourceTimestamp != nullptr ? *sourceTimestamp : h->lastSourceTimestamp;
    const MOXNtpTime reception = receptionTime != nullptr ? *receptionTime : now(h->clock);
    WhInstance *instance = nullptr;
    const int found = WriterHistoryMemory_findInstanceEntry(h, &instance, keyHash);
    // Not finding the instance is the normal start of a first registration and goes on with a null
    // instance. Any other result, such as an unusable key hash, ends the call.
    if (found != PAVO_WRITER_HISTORY_RETCODE_OK &&
        found != PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "find instance entry");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Decides which last timestamp applies. A new instance in per-instance mode has none yet, so
    // the check below is skipped for it; that condition also keeps the instance pointer from being
    // read while null.
    const bool perInstance = p.destinationOrderScope == 0 && !p.singleInstance;
    if (!p.batchingEnabled && p.destinationOrderKind == 1 &&
        (instance != nullptr || !perInstance)) {
        const MOXNtpTime last =
            perInstance ? instance->base.lastSourceTimestamp : h->lastSourceTimestamp;
        // A timestamp slightly in the past is raised to the last one instead of being refused.
        // With a last of 10 and a tolerance of 2, a stamp of 9 is stored as 10, while 7 is a gap
        // of 3 and returns TIMESTAMP_OLDER. This happens before anything is created, so a refusal
        // leaves no trace.
        if (MOXNtpTime_compareI(timestamp, last) < 0) {
            const MOXNtpTime gap = MOXNtpTime_differenceI(last, timestamp);
            if (MOXNtpTime_compareI(gap, p.sourceTimestampTolerance) > 0) {
                WhMemoryWarnTemplate(&MOX_LOG_OUT_OF_ORDER_TEMPLATE, "%s", "out of order\n");
                return PAVO_WRITER_HISTORY_RETCODE_TIMESTAMP_OLDER;
            }
            timestamp = last;
        }
    }
    bool created = false;
    if (instance == nullptr) {
        const int added = WriterHistoryMemoryPlugin_addInstance(
            self, &instance, h, keyHash, userData, nullptr, &reception, worker);
        // The two out-of-resources codes reach the caller unchanged. Every other failure,
        // including a precondition failure, is reported as a plain error.
        if (added == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "out of resources");
            return added;
        }
        if (added == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "writer history full");
            return added;
        }
        if (added != PAVO_WRITER_HISTORY_RETCODE_OK) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "add instance");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        created = true;
        // Only a newly created instance is evaluated, to collect the sessions whose evaluation
        // passes for it. An instance that already existed keeps the session list it has.
        if (h->callbacks.evaluateSample != nullptr) {
            const int live = WriterHistoryMemory_getLiveDataSessionCount(h);
            int result = PAVO_WRITER_HISTORY_RETCODE_OK;
            const PRESWriterHistoryDriverSampleIdentity identity =
                WriterHistoryMemory_sampleIdentity(h, nullptr, nullptr, nullptr);
            for (int s = 0; s < live && result == PAVO_WRITER_HISTORY_RETCODE_OK; ++s) {
                if (h->nonCacheableSessionIdsMap[s]) {
                    continue;
                }
                int pass = 0, cacheable = 0;
                const int rc = h->callbacks.evaluateSample(&h->callbacks, userData, &identity, s,
                                                           &pass, &cacheable);
                // Result 0 means evaluated, and 1 leaves the session out without being an error.
                // Anything else stops the loop and cancels the registration.
                if (rc != 0 && rc != 1) {
                    WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "evaluate_sample");
                    result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
                } else if (rc == 0 && pass) {
                    // The array has one slot per session, so the bound is tested before each
                    // append. Storing the id comes with updating both counts, the record's and the
                    // base's.
                    if (instance->cachedSessionIdCount >= h->sessionManager->sessionCount) {
                        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "out of resources");
                        result = PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
                    } else {
                        instance->cachedSessionIds[instance->cachedSessionIdCount++] = s;
                        instance->base.cachedSessionIdCount = instance->cachedSessionIdCount;
                    }
                }
            }
            if (result != PAVO_WRITER_HISTORY_RETCODE_OK) {
                // The new instance goes again: it was never registered.
                REDAHashedSkiplist_deleteNode(
                    h->keyedList, REDAHashedSkiplist_removeNodeEA(h->keyedList, instance));
                // Reverses addInstance step by step: out of the table, out of the last-found
                // cache, out of the list by sequence number, then the count. The release comes
                // last because the removals still use the instance as their key.
                forgetFound(h, instance);
                if (h->keyedListBySnInitialized) {
                    REDASkiplist_deleteNode(&h->keyedListBySn,
                                            REDASkiplist_removeNodeEA(&h->keyedListBySn, instance));
                }
                --h->instanceCount;
                undoInstance(h, instance, true, worker);
                return result;
            }
        }
    }
    // Registering does not revive a disposed instance: it stays in, or returns to, the disposed
    // list. An instance that was unregistered but not disposed moves to the alive list here.
    REDAInlineList *target =
        instance->base.disposed ? &h->disposedInstanceList : &h->aliveInstanceList;
    if (!WriterHistoryMemory_addInstanceToInstanceList(h, target, instance, nullptr, 0, nullptr, 0,
                                                       1, worker)) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "Instance to %s instance list\n",
                                  instance->base.disposed ? "disposed" : "alive");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    (void)created;
    instance->base.registered = 1;
    // The stored timestamp is the possibly raised one, so the value that later registrations are
    // checked against does not go back through the tolerance. It goes to the instance or the
    // history following the same per-instance choice as the check.
    if (p.destinationOrderKind == 1 && perInstance) {
        instance->base.lastSourceTimestamp = timestamp;
    } else {
        h->lastSourceTimestamp = timestamp;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_findInstance(WhPlugin *, PAVO_WriterHistory_Instance **out,
                                           PAVO_WriterHistory_Handle handle,
                                           const MIGRtpsKeyHash *keyHash, int noLoan) {
    WhHistory *h = historyOf(handle);
    WhInstance *instance = nullptr;
    *out = nullptr;
    const int found = WriterHistoryMemory_findInstanceEntry(h, &instance, keyHash);
    if (found == PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND) {
        return found;
    }
    if (found != PAVO_WRITER_HISTORY_RETCODE_OK) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "find instance entry");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Each find without noLoan adds a loan that must be matched by one returnInstanceLoan. While
    // loans remain, a removed instance keeps its record, so the returned pointer stays usable.
    // With noLoan the caller has no such hold.
    if (!noLoan) {
        ++instance->loanCount;
    }
    *out = &instance->base;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_returnInstanceLoan(WhPlugin *self, int *dropped,
                                                 PAVO_WriterHistory_Handle handle,
                                                 PAVO_WriterHistory_Instance *lent,
                                                 REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    if (dropped != nullptr) {
        *dropped = 0;
    }
    WhInstance *instance = instanceOf(lent);
    if (instance == nullptr || instance->loanCount <= 0) {
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "instance not lent");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Only the return of the last loan goes further. With two loans out, the first return just
    // lowers the count to 1 and reports success with nothing dropped.
    if (--instance->loanCount > 0) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    if (instance->removed) {
        // It left the table while lent: the last loan frees it.
        --h->removedLentInstanceCount;
        // finalizeInstance gets the base before the record is released. The instance already left
        // the table when it was removed, so there is no lookup structure to update here.
        if (h->callbacks.finalizeInstance != nullptr) {
            h->callbacks.finalizeInstance(&h->callbacks, &instance->base, worker);
        }
        WriterHistoryMemory_releaseInstance(h, instance);
        if (dropped != nullptr) {
            *dropped = 1;
        }
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // The one instance of a single-instance history is kept when its last loan comes back.
    if (h->_property.singleInstance) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    int wasDropped = 0;
    // The loan may have been all that kept a fully acknowledged, unregistered instance in place,
    // so the drop is tried again for this instance now that it is gone.
    const int rc = WriterHistoryMemoryPlugin_dropFullyAckedUnregisteredInstance(
        self, &wasDropped, h, instance, nullptr, 0, 0, worker);
    if (rc == PAVO_WRITER_HISTORY_RETCODE_OK) {
        if (dropped != nullptr) {
            *dropped = wasDropped;
        }
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // Finding nothing to drop is the usual outcome for an instance still in use. The loan has been
    // returned, so the call succeeds and the dropped flag keeps its initial 0.
    if (rc == kWhNothingToDrop || rc == kWhNoDroppableInstance) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "drop fully ack unregistered instance");
    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
}
