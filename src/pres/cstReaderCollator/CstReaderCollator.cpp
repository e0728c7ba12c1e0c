// The keyed reader queue: its property, construction, deletion, orderings,
// setters, getters and statistics.
#include "pres/pres_cstReaderCollator.h"

#include <cstring>

#include "cdr/cdr_stream.h"
#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "pavo/bytes.hpp"
#include "pres/pres_signature.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_fastBuffer.h"

using pavo::pres::collator::compareGuid;
using pavo::pres::collator::kSubmodule;

extern "C" {
// Countdown to one forced failure. Set to 3, it makes the third call of injectedFailure report a
// failure, then rests at 0 so that later steps run normally. The initial -1 leaves it off.
int PRESCstReaderCollator_g_failCountdown = -1;
}

namespace {

constexpr int32_t kInt32Max = 0x7FFFFFFF;

// The activity of one step: 1 unless the test seam makes it fail.
bool injectedFailure() {
    // The test for a positive value comes before the decrement, so a counter at 0 or below does
    // not move. True means that the calling step must behave as if its allocation had failed.
    if (PRESCstReaderCollator_g_failCountdown > 0 && --PRESCstReaderCollator_g_failCountdown == 0) {
        return true;
    }
    return false;
}

// A product or sum of pool counts, computed wide: negative operands are
// unlimited, and so is a result above the largest int32.
int32_t limitFromWide(int64_t value) {
    // 100000 * 50000 is 5000000000, which does not fit in int32 and becomes -1. Callers test the
    // operands for negative values before multiplying, because -1 * -1 would otherwise arrive here
    // as a limit of 1.
    return (value < 0 || value > kInt32Max) ? -1 : static_cast<int32_t>(value);
}

// An initial count, computed wide and saturated (the pool creation then
// fails rather than wraps).
int32_t initialFromWide(int64_t value) {
    // A negative initial count reserves nothing up front, unlike in limitFromWide, where a
    // negative value means unlimited.
    if (value < 0) {
        return 0;
    }
    return value > kInt32Max ? kInt32Max : static_cast<int32_t>(value);
}

// One more instance when any instance-replacement setting is on: -1 stays
// unlimited and 0x7FFFFFFF becomes unlimited.
int32_t plusOne(int32_t count, bool replacement) {
    // With replacement on, 8 becomes 9. A negative count has to leave here first, since adding one
    // to -1 would turn unlimited into a limit of 0.
    if (!replacement || count < 0) {
        return count;
    }
    return count == kInt32Max ? -1 : count + 1;
}

// Puts the growth settings in order, creates the pool and logs a failure under the pool's name.
// Callers get null in that case and have nothing more to log. The one param is handed to both the
// initializer and the finalizer.
REDAFastBufferPool *newPool(const char *name, int32_t bufferSize, int32_t alignment,
                            int32_t initial, int32_t maximum, int32_t increment,
                            REDAFastBufferPoolBufferInitializeFunction init = nullptr,
                            REDAFastBufferPoolBufferFinalizeFunction fini = nullptr,
                            void *param = nullptr) {
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth.initial = initial < 0 ? 0 : initial;
    property.growth.maximal = maximum < 0 ? REDA_FAST_BUFFER_POOL_UNLIMITED : maximum;
    // A limit below the initial count is raised to it: initial 32 with maximum 10 gives a pool
    // limited to 32.
    if (property.growth.maximal >= 0 && property.growth.maximal < property.growth.initial) {
        property.growth.maximal = property.growth.initial;
    }
    // A pool that may grow cannot have an increment of 0.
    property.growth.increment = increment == 0 ? 1 : increment;
    REDAFastBufferPool *pool =
        injectedFailure() ? nullptr
                          : REDAFastBufferPool_newWithParams(bufferSize, alignment, init, param,
                                                             fini, param, &property, name, 0);
    if (pool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, name);
    }
    return pool;
}

int zeroEntry(void *buffer, void * /*param*/) {
    std::memset(buffer, 0, sizeof(PRESCstReaderCollatorEntry));
    return 1;
}

template <typename T>
REDAFastBufferPool *newPoolOf(const char *name, int32_t initial, int32_t maximum,
                              int32_t increment) {
    return newPool(name, static_cast<int32_t>(sizeof(T)), static_cast<int32_t>(alignof(T)), initial,
                   maximum, increment);
}

int8_t levelsFor(int32_t expected, int32_t limit) {
    return static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevelWithLimit(expected, limit));
}

bool newDescription(REDASkiplistDescription *description, int8_t levels, int64_t initial) {
    // After a failure the description is zeroed, which leaves createParam null. That is how
    // deleteDescription knows that there is no allocator to delete.
    if (injectedFailure() ||
        !REDASkiplist_newDefaultAllocator(description, levels,
                                          static_cast<unsigned>(initialFromWide(initial)))) {
        std::memset(description, 0, sizeof(*description));
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "skiplistDescription");
        return false;
    }
    return true;
}

// Works on a description that was never created and on one already deleted, because createParam is
// null in both cases. Lists built on the description must be gone before this runs.
void deleteDescription(REDASkiplistDescription *description) {
    if (description->createParam != nullptr) {
        REDASkiplist_deleteDefaultAllocator(description);
    }
    std::memset(description, 0, sizeof(*description));
}

// Takes the pointer by reference and clears it, so the collator keeps no pointer to a deleted
// pool.
void deletePool(REDAFastBufferPool *&pool) {
    REDAFastBufferPool_delete(pool);
    pool = nullptr;
}

void deleteStream(MOXCdrStream *&stream) {
    if (stream != nullptr) {
        MOXCdrStream_delete(stream);
        stream = nullptr;
    }
}

// The buffer starts with a PRESSampleInfo, and the part the hooks manage follows directly after
// it, so the hook gets the address just past the first part. infoPools installs this function only
// when hooks exist, so param is not null here. The hook's own result becomes the result for the
// pool.
int loanedSampleInfoInitialize(void *buffer, void *param) {
    const auto *hooks = static_cast<const PRESSampleInfoHooks *>(param);
    std::memset(buffer, 0, sizeof(PRESLoanedSampleInfo));
    if (hooks->initialize == nullptr) {
        return 1;
    }
    return hooks->initialize(static_cast<char *>(buffer) + sizeof(PRESSampleInfo),
                             hooks->initializeParam);
}

// Counterpart of loanedSampleInfoInitialize, which must use the same offset for the part that
// belongs to the hooks.
void loanedSampleInfoFinalize(void *buffer, void *param) {
    const auto *hooks = static_cast<const PRESSampleInfoHooks *>(param);
    if (hooks->finalize != nullptr) {
        hooks->finalize(static_cast<char *>(buffer) + sizeof(PRESSampleInfo), hooks->finalizeParam);
    }
}

// Polynomial hash, wrapping at 64 bits: bytes 1 and 2 give 1 * 65599 + 2 = 65601. The whole value
// array is hashed whatever the length field says, so keys that compare as equal must also agree in
// the bytes past their length to land in the same bucket.
uint64_t hash65599(const MIGRtpsKeyHash &key) {
    uint64_t h = 0;
    for (unsigned char b : key.value) {
        h = h * 65599u + b;
    }
    return h;
}

int hashSecondary(const void *keyedEntry, int bucketCount) {
    // Guards the modulo below against division by zero.
    if (bucketCount <= 0) {
        return 0;
    }
    const auto *entry = static_cast<const PRESCstReaderCollatorKeyedEntry *>(keyedEntry);
    return static_cast<int>(hash65599(entry->secondaryKeyHash) %
                            static_cast<uint64_t>(bucketCount));
}

// A time counts as infinite from 0xFFFFFFFF seconds upwards. The fraction is ignored, and negative
// seconds count as finite.
bool isFinite(const MOXNtpTime &t) {
    return t.sec < 0xFFFFFFFFll;
}

// Built once the record exists; each step logs its own failure.
struct Builder {
    // The steps store their results directly in this record, so when one of them fails,
    // PRESCstReaderCollator_delete finds and releases what the earlier ones made.
    PRESCstReaderCollator *c;
    const PRESTypePlugin *typePlugin;
    // True when at least one of the three instance-replacement settings is on. It makes plusOne
    // add a spare instance to the counts of lists and pools.
    bool replacement;

    const PRESCstReaderCollatorProperty &p() const { return c->property; }

    // Returns false so that a failing step can log and leave in one statement.
    bool fail(const char *what) const {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, what);
        return false;
    }

    // Translates the collator's property into that of the underlying reader queue. The type
    // plugin's endpoint data and the payload pool property are read here, so both must be in the
    // record before this step.
    bool base(REDAFastBufferPool *bufferPool) {
        const PRESCstReaderCollatorProperty &k = p();
        PRESReaderQueueProperty rq{};
        rq.maxPooledSerializedSize = k.poolBufferMaxSize;
        rq.maxSerializedSampleSize = 0;
        if (typePlugin->getSerializedSampleMaxSize != nullptr) {
            // The encapsulation passed to the plugin depends on bit 0x2 of the support mask: masks
            // 0x2 and 0x3 ask with 6, mask 0x1 asks with 0.
            const uint16_t encapsulation = (k.cdrSupportMask & 0x2u) != 0 ? 6 : 0;
            const uint32_t max = typePlugin->getSerializedSampleMaxSize(c->typePluginEndpointData,
                                                                        1, encapsulation, 0);
            // The plugin answers with an unsigned size. Anything above 0x7FFFFFFF is clamped,
            // because it would turn negative in the int32 field.
            rq.maxSerializedSampleSize =
                max > static_cast<uint32_t>(kInt32Max) ? kInt32Max : static_cast<int32_t>(max);
        }
        rq.maxUncompressedSize = k.maxBuiltinSerializedLength;
        rq.serializedBufferPoolProperty = k.payloadBufferPoolProperty;
        rq.securityDecode = k.decodeContext;
        rq.readerEntityId = k.readerGuid.objectId;
        rq.topicQueryGuid = k.topicQueryGuid;
        rq.createSnapshotTopicQueryInfoList = k.topicQuerySnapshot;
        rq.remoteWriterAllocation = k.remoteWriters;
        rq.virtualWriterAllocation = k.snapshotInfos;
        if (injectedFailure() ||
            !PRESReaderQueue_initialize(&c->base, &rq, typePlugin, bufferPool)) {
            // Leaves cacheStatus null, and PRESCstReaderCollator_delete then skips
            // PRESReaderQueue_finalize for a base that was never set up.
            std::memset(&c->base, 0, sizeof(c->base));
            return fail("PRESReaderQueue");
        }
        return true;
    }

    // Creates the skiplist descriptions first, because the hashed instance lists take their nodes
    // from one of them. Deletion goes the other way round, lists before descriptions.
    bool lists() {
        const PRESCstReaderCollatorProperty &k = p();
        const int32_t totalInitial = plusOne(k.totalInstances.initial, replacement);
        // The node count is computed in 64 bits, since doubling a large sample count would
        // overflow int32. With 2 remote writers and 32 samples it is 2 + 2 * 32 = 66.
        if (!newDescription(&c->entrySkiplistDescription,
                            levelsFor(k.maxSamplesPerRemoteWriter, 1 << 24),
                            int64_t{k.remoteWriters.initial} + 2 * int64_t{k.samples.initial}) ||
            !newDescription(&c->virtualWriterSkiplistDescription,
                            levelsFor(k.virtualWritersPerInstance.maximum, 65536),
                            int64_t{k.virtualWritersPerInstance.initial} * totalInitial) ||
            !newDescription(&c->keyedListDescription,
                            levelsFor(plusOne(k.totalInstances.maximum, replacement), 1 << 24),
                            int64_t{totalInitial} + 1)) {
            return false;
        }
        // Hash and comparison both work on keyHash. They have to change together, or a lookup
        // would search a bucket that does not hold the instance.
        const REDAHashDefinition hash{PRESCstReaderCollatorKeyedEntry_hash, k.instanceHashBuckets};
        c->keyedList = injectedFailure()
                           ? nullptr
                           : REDAHashedSkiplist_new(&c->keyedListDescription,
                                                    PRESCstReaderCollatorKeyedEntry_compare, &hash);
        if (c->keyedList == nullptr) {
            return fail("keyedList");
        }
        // The second index exists only when both low mask bits are set: mask 0x3 creates it, 0x1
        // or 0x2 alone does not. It shares keyedListDescription with the first list, so that
        // description must outlive both.
        if ((k.cdrSupportMask & 0x3u) == 0x3u) {
            // Hashed by its own key, so that a lookup by the secondary key
            // hash finds the bucket.
            const REDAHashDefinition secondaryHash{hashSecondary, k.instanceHashBuckets};
            c->secondaryKeyedList =
                injectedFailure()
                    ? nullptr
                    : REDAHashedSkiplist_new(&c->keyedListDescription,
                                             PRESCstReaderCollatorKeyedEntry_compareSecondary,
                                             &secondaryHash);
            if (c->secondaryKeyedList == nullptr) {
                return fail("keyedSecondaryList");
            }
        }
        return true;
    }

    // Creates the pools for entries, optional signatures and samples, and also rewrites the sample
    // settings in the property, which later steps read in their changed form.
    bool samplePools() {
        PRESCstReaderCollatorProperty &k = c->property;
        if (k.samples.increment == 0) {
            k.samples.increment = 1;
        }
        // The configured limit moves to maxSamples and the property is set to unlimited. With a
        // maximum of 100 the pools themselves may grow past 100, so the limit has to be enforced
        // by comparing with maxSamples. From here on, samples.maximum no longer tells the
        // configured value.
        c->maxSamples = k.samples.maximum;
        k.samples.maximum = -1;
        // Besides the samples, this reserves entries for the instances, once for each loan and
        // once more. With 32 samples, 1 loan and 8 instances that is 32 + (1 + 1) * 8 = 48.
        const int32_t entryInitial =
            initialFromWide(int64_t{k.samples.initial} + (int64_t{k.outstandingLoans.initial} + 1) *
                                                             int64_t{k.instances.initial});
        // Entries come out of the pool zeroed (see recycleEntry).
        c->entryPool =
            newPool("entryPool", static_cast<int32_t>(sizeof(PRESCstReaderCollatorEntry)),
                    static_cast<int32_t>(alignof(PRESCstReaderCollatorEntry)), entryInitial, -1,
                    k.samples.increment, zeroEntry);
        if (c->entryPool == nullptr) {
            return false;
        }
        // When signatures are kept, their pool starts with as many buffers as the entry pool.
        // Otherwise it stays null.
        if (k.keepSampleSignatures) {
            c->sampleSignaturePool = newPoolOf<PRESSampleSignature>(
                "sampleSignaturePool", entryInitial, -1, k.samples.increment);
            if (c->sampleSignaturePool == nullptr) {
                return false;
            }
        }
        c->samplePool = newPoolOf<PRESCstReaderCollatorSample>("samplePool", k.samples.initial, -1,
                                                               k.samples.increment);
        return c->samplePool != nullptr;
    }

    bool indexManager() {
        // Reads the sample increment after samplePools has replaced 0 by 1, so this step must come
        // later.
        const PRESReaderQueueIndexManagerProperty property{
            p().samples.initial, -1, p().samples.increment, -1, 10, 32};
        c->indexManager = injectedFailure() ? nullptr : PRESReaderQueueIndexManager_new(&property);
        if (c->indexManager == nullptr) {
            return fail("index manager");
        }
        c->indexCount = 0;
        c->indexConditionCount = 0;
        return true;
    }

    // Creates the pool of remote writer queues, then the description and the list that keeps the
    // queues sorted by writer GUID.
    bool remoteWriters() {
        PRESCstReaderCollatorProperty &k = c->property;
        // Corrected in the property itself and not just for this pool, so that virtualWriters
        // passes on the same increment later.
        if (k.remoteWriters.increment == 0) {
            k.remoteWriters.increment = 1;
        }
        c->remoteWriterPool = newPoolOf<PRESCstReaderCollatorRemoteWriterQueue>(
            "remoteWriterPool", k.remoteWriters.initial, -1, k.remoteWriters.increment);
        if (c->remoteWriterPool == nullptr) {
            return false;
        }
        // The pool below its limit check is unlimited, so the configured maximum is handed to the
        // base queue as a number to compare with.
        c->base.maxRemoteWriters = k.remoteWriters.maximum;
        if (injectedFailure() ||
            !REDASkiplist_newDefaultAllocator(
                &c->remoteWriterSkiplistDescription, levelsFor(k.remoteWriters.maximum, 8192),
                static_cast<unsigned>(k.remoteWriters.initial < 0 ? 0 : k.remoteWriters.initial))) {
            // As in newDescription, the zeroing tells deleteDescription that there is nothing to
            // release.
            std::memset(&c->remoteWriterSkiplistDescription, 0,
                        sizeof(c->remoteWriterSkiplistDescription));
            return fail("remote writer skiplist description");
        }
        c->remoteWriterList =
            injectedFailure()
                ? nullptr
                : REDASkiplist_new(&c->remoteWriterSkiplistDescription,
                                   PRESPsReaderQueueRemoteWriterQueue_compare, nullptr, 0, 0);
        if (c->remoteWriterList == nullptr) {
            return fail("remote writer skiplist");
        }
        return true;
    }

    // Creates the pool of registered instances and, when query condition filters are configured,
    // the filter table, the counters and the membership nodes.
    bool registeredAndFilters() {
        const PRESCstReaderCollatorProperty &k = p();
        const int32_t initial = plusOne(k.instances.initial, replacement);
        const int32_t maximum = plusOne(k.instances.maximum, replacement);
        c->registeredEntryPool = newPoolOf<PRESCstReaderCollatorRegisteredKeyedEntry>(
            "keyedEntryPool", initial, maximum, k.instances.increment);
        if (c->registeredEntryPool == nullptr) {
            return false;
        }
        // PRESCstReaderCollator_new refuses more than 32 filters, which keeps the buffer size
        // computed below small. Without filters the step succeeds here and the remaining pools
        // stay null.
        const int32_t filters = k.maxQueryConditionFilters;
        if (filters <= 0) {
            return true;
        }
        if (injectedFailure() ||
            !MOXOsapiHeap_allocateArray(&c->queryConditionFilters, filters,
                                        PRESCstReaderCollatorQueryConditionContentFilterEntry)) {
            // Cleared so that deletion does not try to free a table that was not allocated.
            c->queryConditionFilters = nullptr;
            return fail("_queryConditionFilterInfo");
        }
        // One buffer holds a whole row of counters, one for each filter, so 4 filters take four
        // times the size of the structure. A registered instance points to its row through
        // filteredSampleCounters.
        c->filteredCounterPool = newPool(
            "filteredSampleCountPerInstancePool",
            static_cast<int32_t>(sizeof(PRESCstReaderCollatorFilteredSampleCountersPerInstance)) *
                filters,
            static_cast<int32_t>(alignof(PRESCstReaderCollatorFilteredSampleCountersPerInstance)),
            initial, maximum, k.instances.increment);
        if (c->filteredCounterPool == nullptr) {
            return false;
        }
        // With ordered access and a nonzero access scope this pool is not created, so its pointer
        // stays null in that mode.
        if (!(k.presentation.orderedAccess && k.presentation.accessScope != 0)) {
            // The limit leaves room for one node for each pair of instance and filter: 100
            // instances with 4 filters give 400. An unlimited instance count stays unlimited and
            // is not multiplied.
            c->instanceFilterMemberNodePool =
                newPoolOf<PRESCstReaderCollatorInstanceFilterMemberNode>(
                    "instanceFilterMemberNodePool", initial,
                    maximum < 0 ? -1 : limitFromWide(int64_t{maximum} * filters),
                    k.instances.increment);
            if (c->instanceFilterMemberNodePool == nullptr) {
                return false;
            }
        }
        c->sampleFilterMemberNodePool = newPoolOf<PRESCstReaderCollatorSampleFilterMemberNode>(
            "sampleFilterMemberNodePool", k.samples.initial, -1, k.samples.increment);
        return c->sampleFilterMemberNodePool != nullptr;
    }

    // Creates the pool of instances and, for key kind 2 with a known maximum key size, the pool of
    // buffers for serialized keys.
    bool keyedEntries() {
        const PRESCstReaderCollatorProperty &k = p();
        const int32_t initial = plusOne(k.totalInstances.initial, replacement);
        const int32_t maximum = plusOne(k.totalInstances.maximum, replacement);
        c->keyedEntryPool = newPoolOf<PRESCstReaderCollatorKeyedEntry>(
            "keyedEntryPool", initial, maximum, k.totalInstances.increment);
        if (c->keyedEntryPool == nullptr) {
            return false;
        }
        c->keyKind = typePlugin->getKeyKind != nullptr
                         ? typePlugin->getKeyKind(c->typePluginEndpointData)
                         : 0;
        c->maxSerializedKeySize = 0;
        // Other key kinds, or a plugin that cannot tell the key size, end the step successfully
        // with a maximum size of 0 and without a key pool.
        if (c->keyKind != 2 || typePlugin->getSerializedKeyMaxSize == nullptr) {
            return true;
        }
        // Here bit 0x1 decides, not bit 0x2 as in base: mask 0x3 asks for the key size with
        // encapsulation 1, although base asks for the sample size with 6.
        const uint16_t encapsulation = (k.cdrSupportMask & 0x1u) != 0 ? 1 : 7;
        const uint32_t maxKey =
            typePlugin->getSerializedKeyMaxSize(c->typePluginEndpointData, 0, encapsulation, 0);
        // The clamp leaves 4 bytes below the int32 maximum, so that adding the 4-byte prefix to
        // the buffer size cannot overflow.
        c->maxSerializedKeySize = maxKey > static_cast<uint32_t>(kInt32Max - 4)
                                      ? kInt32Max - 4
                                      : static_cast<int32_t>(maxKey);
        if (c->maxSerializedKeySize <= 0) {
            return true;
        }
        int32_t bufferSize = c->maxSerializedKeySize;
        // Pool buffers may be smaller than the largest key. With a key maximum of 5000 and a pool
        // limit of 1024, the buffers take 1024 key bytes, keySizeCapped is set, and
        // maxSerializedKeySize still says 5000.
        if (k.poolBufferMaxSize >= 0 && k.poolBufferMaxSize < bufferSize) {
            bufferSize = k.poolBufferMaxSize;
            c->keySizeCapped = 1;
        }
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        // The growth settings get the same corrections as in newPool. This pool is created
        // directly, so its failure message can name the setting that governs the buffer size.
        property.growth.initial = initial < 0 ? 0 : initial;
        property.growth.maximal =
            (maximum >= 0 && maximum < property.growth.initial) ? property.growth.initial : maximum;
        property.growth.increment =
            k.totalInstances.increment == 0 ? 1 : k.totalInstances.increment;
        // The 4 extra bytes precede the key. They hold the word by which returnKeyedEntry tells a
        // pool buffer from a heap buffer, so serializedKey points 4 bytes past the start of the
        // buffer.
        c->serializedKeyPool =
            injectedFailure()
                ? nullptr
                : REDAFastBufferPool_newWithParams(bufferSize + 4, 4, nullptr, nullptr, nullptr,
                                                   nullptr, &property, "serializedKeyPool", 0);
        if (c->serializedKeyPool == nullptr) {
            PRESLog_exception(
                kSubmodule, &MOX_LOG_CREATION_FAILURE_ss,
                "serializedKeyPool. Consider setting the property",
                "dds.data_reader.history.memory_manager.fast_pool.pool_buffer_max_size");
            return false;
        }
        return true;
    }

    // Creates the pools behind the links between instances and writers, then those for sample
    // infos and the pointer arrays of loans, and finally the two CDR streams.
    bool infoPools(const PRESSampleInfoHooks *hooks) {
        const PRESCstReaderCollatorProperty &k = p();
        const int32_t rwInitial = initialFromWide(int64_t{k.remoteWritersPerInstance.initial} *
                                                  int64_t{k.instances.initial});
        c->remoteWriterPerInstancePool = newPoolOf<PRESCstReaderCollatorRemoteWriterEntry>(
            "remoteWriterPerInstancePool", rwInitial, -1, k.remoteWritersPerInstance.increment);
        if (c->remoteWriterPerInstancePool == nullptr) {
            return false;
        }
        c->instancePerRemoteWriterPool = newPoolOf<PRESCstReaderCollatorRemoteWriterInstance>(
            "instance per remote writer pool", rwInitial, -1, k.remoteWritersPerInstance.increment);
        if (c->instancePerRemoteWriterPool == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                      "instance per remote writer pool");
            return false;
        }
        const int32_t vwMax = k.virtualWritersPerInstance.maximum;
        const int32_t totalMax = k.totalInstances.maximum;
        c->virtualWriterPerInstancePool =
            newPoolOf<PRESCstReaderCollatorInstanceVirtualWriterEntry>(
                "virtualWriterPerInstancePool",
                initialFromWide(int64_t{k.virtualWritersPerInstance.initial} *
                                int64_t{k.totalInstances.initial}),
                (vwMax < 0 || totalMax < 0) ? -1 : limitFromWide(int64_t{vwMax} * totalMax),
                k.virtualWritersPerInstance.increment);
        if (c->virtualWriterPerInstancePool == nullptr) {
            return false;
        }

        // Follows the same pattern as the entry count: 32 infos, 1 loan and 8 instances give 32 +
        // 2 * 8 = 48.
        const int32_t infoInitial =
            initialFromWide(int64_t{k.infos.initial} + (int64_t{k.outstandingLoans.initial} + 1) *
                                                           int64_t{k.instances.initial});
        const bool anyUnlimited =
            k.infos.maximum < 0 || k.instances.maximum < 0 || k.outstandingLoans.maximum < 0;
        // With at most 100 infos, 10 instances and 2 loans, the limit is 100 + 10 * (2 + 1) = 130.
        // One unlimited operand makes the whole limit unlimited.
        const int32_t infoMax = anyUnlimited
                                    ? -1
                                    : limitFromWide(int64_t{k.infos.maximum} +
                                                    int64_t{k.instances.maximum} *
                                                        (int64_t{k.outstandingLoans.maximum} + 1));
        c->maxInfos = infoMax;
        // This is the instances' share of the limit, 10 * (2 + 1) = 30 in the same example. It
        // depends on two of the three settings, so it can be finite while maxInfos is -1.
        c->maxPerInstanceInfos = (k.instances.maximum < 0 || k.outstandingLoans.maximum < 0)
                                     ? -1
                                     : limitFromWide(int64_t{k.instances.maximum} *
                                                     (int64_t{k.outstandingLoans.maximum} + 1));
        // The two budgets divide the pool limit: 100 and 30 add up to the 130 infos of the
        // example, so one kind of loan cannot use up the other's share. If any of the three
        // settings is unlimited, both budgets are -1, even when maxPerInstanceInfos is finite.
        c->validLoanBudget = anyUnlimited ? -1 : k.infos.maximum;
        c->invalidLoanBudget = anyUnlimited ? -1 : c->maxPerInstanceInfos;
        // The hooks are kept by pointer, here and as the pool's param. The finalizer reads them
        // through that pointer, so they must live until infoPool has been deleted.
        c->sampleInfoHooks = hooks;
        c->infoPool =
            newPool("infoPool", static_cast<int32_t>(sizeof(PRESLoanedSampleInfo)),
                    static_cast<int32_t>(alignof(PRESLoanedSampleInfo)), infoInitial, infoMax,
                    k.infos.increment, hooks != nullptr ? loanedSampleInfoInitialize : nullptr,
                    hooks != nullptr ? loanedSampleInfoFinalize : nullptr,
                    const_cast<PRESSampleInfoHooks *>(hooks));
        if (c->infoPool == nullptr) {
            return false;
        }
        // Has the same initial count and limit as infoPool. Without coherent access the pointer
        // stays null.
        if (k.presentation.coherentAccess) {
            c->coherentSetInfoPool = newPoolOf<PRESCoherentSetInfo>(
                "coherentSetInfoPool", infoInitial, infoMax, k.infos.increment);
            if (c->coherentSetInfoPool == nullptr) {
                return false;
            }
        }
        // A read maximum of 0 or less still gets room for one pointer, so the buffers never have
        // size 0. With 256 samples and 8-byte pointers an array takes 2048 bytes.
        const int32_t perRead = k.maxSamplesPerRead < 1 ? 1 : k.maxSamplesPerRead;
        const int64_t arrayBytes = int64_t{perRead} * static_cast<int64_t>(sizeof(void *));
        // Tested on the 64-bit product, before the cast to int32 could cut it off.
        if (arrayBytes > kInt32Max) {
            return fail("ptrArrayPool");
        }
        // The pool starts with two arrays for each initial loan and is limited to three for each
        // allowed loan: a maximum of 10 loans gives 30 arrays.
        c->ptrArrayPool = newPool(
            "ptrArrayPool", static_cast<int32_t>(arrayBytes), static_cast<int32_t>(alignof(void *)),
            initialFromWide(2 * int64_t{k.outstandingLoans.initial}),
            k.outstandingLoans.maximum < 0 ? -1
                                           : limitFromWide(3 * int64_t{k.outstandingLoans.maximum}),
            k.outstandingLoans.increment);
        if (c->ptrArrayPool == nullptr) {
            return false;
        }
        c->stream = injectedFailure() ? nullptr : MOXCdrStream_new();
        if (c->stream == nullptr) {
            return fail("stream");
        }
        c->batchSampleInfoStream = injectedFailure() ? nullptr : MOXCdrStream_new();
        if (c->batchSampleInfoStream == nullptr) {
            return fail("batchSampleInfoStream");
        }
        return true;
    }

    // Stores the database, creates the shared sample and sets the filter and sequence number state
    // to its starting values.
    bool sharedState(REDADatabase *database, PRESReaderContentFilterPolicy *policy) {
        c->database = database;
        // A plugin without createSample is accepted. sharedSample then stays null, and deletion
        // skips it.
        if (typePlugin->createSample != nullptr) {
            c->sharedSample =
                injectedFailure() ? nullptr : typePlugin->createSample(c->typePluginEndpointData);
            if (c->sharedSample == nullptr) {
                return fail("sharedSample");
            }
        }
        PRESCstReaderCollator_setContentFilterPolicy(c, policy);
        // Must follow the setter, which increments filterGeneration. Set to 1 before that call,
        // the generation would come out as 2 and differ from the two counters.
        c->filterGeneration = 1;
        c->filterGenerationCounters[0] = 1;
        c->filterGenerationCounters[1] = 1;
        std::memset(c->restoredQueueState, 0, sizeof(c->restoredQueueState));
        c->nextGeneratedSequenceNumber = REDASequenceNumber{0, 1};
        return true;
    }

    // Provides the virtual writer list, either the shared one or a new one, and creates this
    // collator's virtual reader on it.
    bool virtualWriters(PRESReaderQueueVirtualWriterList *shared, void *connection) {
        const PRESCstReaderCollatorProperty &k = p();
        // If none of the three conditions holds, the step succeeds without a list or a virtual
        // reader, so code that uses them has to expect null.
        const bool needed = k.virtualWriterMode != 0 || k.reliability.acknowledgmentKind != 0 ||
                            k.presentation.accessScope >= 2;
        if (!needed) {
            return true;
        }
        PRESReaderQueueVirtualWriterListProperty lp{};
        lp.physicalWriterAllocation = k.remoteWriters;
        lp.virtualWriterAllocation = k.virtualWriterPools[0];
        // samplePools has already set the maximum of these settings to unlimited, so the list does
        // not receive the configured sample limit.
        lp.virtualSampleAllocation = k.samples;
        lp.sequenceNumberIntervalAllocation = k.virtualWriterPools[1];
        lp.maxPhysicalSamplesPerVirtualSample = k.durableStateBlock[2];
        lp.availability.maxDataAvailabilityWaitingTime =
            k.availability.maxDataAvailabilityWaitingTime;
        lp.availability.maxEndpointAvailabilityWaitingTime =
            k.availability.maxEndpointAvailabilityWaitingTime;
        lp.acknowledgmentKind = k.reliability.acknowledgmentKind;
        lp.maxAppAckResponseLength = 0;
        lp.accessScope = k.presentation.accessScope;
        lp.coherentAccess = k.presentation.coherentAccess;
        lp.orderedAccess = k.presentation.orderedAccess;
        lp.dropIncompleteCoherentSet = k.presentation.dropIncompleteCoherentSet;
        lp.virtualReaderAllocation = k.snapshotInfos;
        lp.remoteWriterAllocation = k.remoteWriters;
        lp.reliabilityKind = k.reliability.kind;
        lp.virtualWriterMode = k.virtualWriterMode;
        // A shared list is taken as it is, and the property filled in above goes unused. The
        // ownership flag records whether the list belongs to this collator.
        if (shared != nullptr) {
            c->virtualWriterList = shared;
            c->ownsVirtualWriterList = 0;
        } else {
            // The new list gets pointers to the copies inside the collator, not to the caller's
            // arguments, so the listener must be copied before this step. In other modes, or
            // without a listener, it gets null for both.
            const bool withListener = k.virtualWriterMode == 2 && c->listenerGiven;
            c->virtualWriterList = injectedFailure()
                                       ? nullptr
                                       : PRESReaderQueueVirtualWriterList_new(
                                             &lp, withListener ? &c->listener : nullptr,
                                             withListener ? &c->listenerData : nullptr);
            if (c->virtualWriterList == nullptr) {
                return fail("virtualWriterList");
            }
            c->ownsVirtualWriterList = 1;
        }
        PRESReaderQueueVirtualReaderProperty rp{};
        rp.restore = k.restore;
        rp.checkpointFrequency = k.checkpointFrequency;
        rp.destinationOrder = k.destinationOrder;
        MIGRtpsGuid identity{};
        static_assert(sizeof(identity) == sizeof(k.virtualReaderIdentity));
        // The property holds the identity in a form of its own, so it is copied byte by byte. The
        // assertion above keeps the two sizes equal.
        std::memcpy(&identity, k.virtualReaderIdentity, sizeof(identity));
        c->virtualReader = injectedFailure()
                               ? nullptr
                               : PRESReaderQueueVirtualWriterList_newVirtualReader(
                                     c->virtualWriterList, &identity, &rp, connection);
        if (c->virtualReader == nullptr) {
            return fail("virtualReader");
        }
        // With destination order kind 1, access scope 1 and a virtual reader that persists its
        // state, ordering continues from the stored timestamp. A failed restore is logged but does
        // not fail construction, and restoredQueueState then keeps the zeros from sharedState.
        if (k.destinationOrder.kind == 1 && k.presentation.accessScope == 1 &&
            PRESReaderQueueVirtualReader_supportStatePersistence(c->virtualReader)) {
            // The latest stored source timestamp of any instance.
            PRESReaderQueueVirtualReaderInstanceEntry latest{};
            int32_t found = 0;
            if (!PRESReaderQueueVirtualReader_restoreInstanceEntry(c->virtualReader, &latest,
                                                                   &found)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "restore queue state");
            } else if (found) {
                static_assert(sizeof(c->restoredQueueState) >= sizeof(latest.lastSourceTimestamp));
                std::memcpy(c->restoredQueueState, &latest.lastSourceTimestamp,
                            sizeof(latest.lastSourceTimestamp));
            }
        }
        return true;
    }
};

// Returns what an instance holds to the pools and then the instance itself, last, because the
// pointers to its parts are read from it. The hashed lists are not touched, so the caller must
// clear them afterwards.
void returnKeyedEntry(PRESCstReaderCollator *c, PRESCstReaderCollatorKeyedEntry *keyed) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&keyed->remoteWriters);
    while (node != nullptr) {
        // The successor is read first, because the node is unlinked and its buffer returned before
        // the loop moves on.
        REDAInlineListNode *next = node->next;
        REDAInlineList_removeNodeEA(&keyed->remoteWriters, node);
        // The cast relies on the list node being at the very start of the writer entry, so no
        // member may be placed before it.
        auto *writerEntry = reinterpret_cast<PRESCstReaderCollatorRemoteWriterEntry *>(node);
        // The touch node can sit in a list of its own. It is taken out of that list before its
        // buffer goes back, or the list would keep a link into a returned buffer.
        if (writerEntry->touchNode != nullptr) {
            PRESCstReaderCollatorRemoteWriterInstance *touch = writerEntry->touchNode;
            if (touch->node.list != nullptr) {
                REDAInlineList_removeNodeEA(touch->node.list, &touch->node);
            }
            REDAFastBufferPool_returnBuffer(c->instancePerRemoteWriterPool, touch);
        }
        REDAFastBufferPool_returnBuffer(c->remoteWriterPerInstancePool, writerEntry);
        node = next;
    }
    if (c->keyKind == 2 && keyed->serializedKey != nullptr) {
        // Steps back over the prefix to the real start of the buffer. A nonzero word there means
        // the buffer came from serializedKeyPool, zero means the aligned heap, and each has to go
        // back to where it came from.
        char *origin = keyed->serializedKey - 4;
        uint32_t word = 0;
        std::memcpy(&word, origin, sizeof(word));
        if (word != 0) {
            REDAFastBufferPool_returnBuffer(c->serializedKeyPool, origin);
        } else {
            MOXOsapiHeap_freeBufferAligned(origin);
        }
        keyed->serializedKey = nullptr;
    }
    // The counter row is returned before the registered entry, because the pointer to the row is
    // stored in that entry.
    if (PRESCstReaderCollatorRegisteredKeyedEntry *registered = keyed->registeredEntry) {
        if (registered->filteredSampleCounters != nullptr) {
            REDAFastBufferPool_returnBuffer(c->filteredCounterPool,
                                            registered->filteredSampleCounters);
        }
        REDAFastBufferPool_returnBuffer(c->registeredEntryPool, registered);
        keyed->registeredEntry = nullptr;
    }
    // The signature shows that the list has been initialized. An instance without it has no list
    // to walk or finalize.
    if (keyed->virtualWriters.signature == REDA_SKIPLIST_SIGNATURE) {
        for (REDASkiplistNode *n = keyed->virtualWriters.head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            // Only the element is returned here. The node stays in the list until the clear below,
            // so the loop can still read its forward link.
            REDAFastBufferPool_returnBuffer(c->virtualWriterPerInstancePool, n->userData);
        }
        REDASkiplist_clearEA(&keyed->virtualWriters);
        REDASkiplist_finalize(&keyed->virtualWriters);
    }
    REDAFastBufferPool_returnBuffer(c->keyedEntryPool, keyed);
}

// Returns all instances to their pools and deletes both hashed lists. The pools must still exist,
// so this has to run before they are deleted.
void deleteInstanceKeyedLists(PRESCstReaderCollator *c) {
    if (c->keyedList != nullptr) {
        for (int b = 0; b < c->keyedList->bucketCount; ++b) {
            REDASkiplist *bucket = c->keyedList->buckets[b];
            // The step to the next node comes after the instance has been returned. That works
            // because a node is separate from the element it carries.
            for (REDASkiplistNode *n = bucket->head->forward[0]; n != nullptr; n = n->forward[0]) {
                returnKeyedEntry(c, static_cast<PRESCstReaderCollatorKeyedEntry *>(n->userData));
            }
        }
        REDAHashedSkiplist_clearEA(c->keyedList);
        REDAHashedSkiplist_delete(c->keyedList);
        c->keyedList = nullptr;
        // The remembered instance has just gone back to the pool, so the pointer to it must not
        // survive.
        c->lastFoundInstance = nullptr;
    }
    // Here only the nodes are released. The instances went back through keyedList, and returning
    // them again would hand the same buffers to the pool twice.
    if (c->secondaryKeyedList != nullptr) {
        REDAHashedSkiplist_clearEA(c->secondaryKeyedList);
        REDAHashedSkiplist_delete(c->secondaryKeyedList);
        c->secondaryKeyedList = nullptr;
    }
}

// Empties the topic order list and gives its entries back to the pools. The successor is saved
// before an entry is detached, since the entry cannot be read after its return.
void returnTopicOrderEntries(PRESCstReaderCollator *c) {
    PRESCstReaderCollatorEntry *entry = c->topicOrderFirst;
    while (entry != nullptr) {
        PRESCstReaderCollatorEntry *next = entry->nextInTopicOrder;
        entry->nextInTopicOrder = nullptr;
        entry->autoAcknowledge = 0; // returning must acknowledge nothing
        // Out of the group sample list, which may be shared.
        PRESCstReaderCollator_leaveGroupSampleList(c, entry);
        PRESCstReaderCollator_returnCollatorEntry(c, entry, nullptr);
        entry = next;
    }
    c->topicOrderFirst = nullptr;
    c->topicOrderLast = nullptr;
}

} // namespace

extern "C" {

// The structure starts zeroed, and members not named below keep zero or null. So by default there
// are no query condition filters and no secondary instance list, and a copy gets "unknown" for
// both names. In counts and limits, -1 means unlimited.
const struct PRESCstReaderCollatorProperty PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT = [] {
    PRESCstReaderCollatorProperty p{};
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    p.poolBufferMaxSize = -1;
    p.payloadBufferThreshold = 0;
    p.maxBuiltinSerializedLength = PRES_READER_QUEUE_MAX_UNCOMPRESSED_SIZE_DEFAULT;
    p.remoteWriters = {2, -1, -1};
    p.snapshotInfos = {2, -1, -1};
    p.samples = {32, -1, -1};
    p.maxSamplesPerRemoteWriter = -1;
    p.maxSamplesPerInstance = -1;
    p.instanceHashBuckets = 1;
    p.instances = {8, -1, -1};
    p.totalInstances = {8, -1, -1};
    p.remoteWritersPerInstance = {1, -1, -1};
    p.virtualWritersPerInstance = {1, -1, -1};
    p.infos = {32, -1, -1};
    p.outstandingLoans = {1, -1, -1};
    p.maxSamplesPerRead = 256;
    p.reliability.kind = 1;
    p.presentation = {1, 0, 1, 1};
    p.deadlinePeriod = infinite;
    p.destinationOrder.sourceTimestampTolerance = MOXNtpTime{30, 0};
    p.history = {0, 1};
    p.readerDataLifecycle = {infinite, infinite, infinite, MOXNtpTime{0, 0}};
    p.durability.directCommunication = 1;
    p.durability.storageSettings.journalKind = 4;
    p.durability.storageSettings.vacuum = 1;
    p.durability.storageSettings.restore = 1;
    p.durability.storageSettings.writerInstanceCacheAllocation = {-2, -2, -1};
    p.durability.storageSettings.writerSampleCacheAllocation = {32, 32, -2};
    p.durability.storageSettings.inMemoryState = 1;
    p.durability.storageSettings.storageReserved = 1;
    p.keySerializationMode = 2;
    p.checkpointFrequency = 1;
    p.durableStateBlock[2] = 5;
    p.virtualWriterSettings.appAckThreshold = 1;
    p.virtualWriterPools[0] = {32, -1, -1};
    p.virtualWriterPools[1] = {32, -1, -1};
    // Either of these two switches is enough to turn on the extra instance in
    // PRESCstReaderCollator_new, so with the defaults an instance count of 8 becomes 9.
    p.instanceReplacement[1] = 1;
    p.instanceReplacement[2] = 1;
    p.keepMinimumInstanceState = 1;
    p.generateNotAliveNoWritersSample = 1;
    p.autopurgeRemoteNotAliveWriterDelay = MOXNtpTime{-1, 0};
    return p;
}();

// Zeroes the record first and then sets the members that need another value. The key hash of the
// rejected instance starts with full length and zero bytes. The queue and the owner are kept as
// plain pointers.
void PRESReaderQueueComittalInfo_initialize(PRESReaderQueueComittalInfo *info, int32_t kind,
                                            void *queue, void *ownerReader) {
    std::memset(info, 0, sizeof(*info));
    info->kind = kind;
    info->queue = queue;
    info->rejectedInstanceKeyHash.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    info->ownerReader = ownerReader;
}

// ---- the property ----

int PRESCstReaderCollatorProperty_copy(PRESCstReaderCollatorProperty *destination,
                                       const PRESCstReaderCollatorProperty *source) {
    // Missing names are replaced by "unknown", so a successful copy always has two strings of its
    // own to print and free.
    const char *names[2] = {source->topicName != nullptr ? source->topicName : "unknown",
                            source->typeName != nullptr ? source->typeName : "unknown"};
    // Both names are copied before the destination is touched, so on failure it is unchanged. If
    // the second allocation fails, the first copy is freed.
    char *copies[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        const size_t length = std::strlen(names[i]);
        if (injectedFailure() || !MOXOsapiHeap_allocateString(&copies[i], length)) {
            PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                              static_cast<int>(length));
            if (i == 1) {
                MOXOsapiHeap_freeString(copies[0]);
            }
            return 0;
        }
        std::memcpy(copies[i], names[i], length + 1);
    }
    *destination = *source;
    // The assignment above brought in the source's name pointers, which must be replaced or both
    // properties would free the same strings. Names the destination held before are not freed, so
    // it has to be new or finalized.
    destination->topicName = copies[0];
    destination->typeName = copies[1];
    return 1;
}

// Frees the two names and clears the pointers, so finalizing the same property again finds nothing
// to free twice.
void PRESCstReaderCollatorProperty_finalize(PRESCstReaderCollatorProperty *property) {
    if (property == nullptr) {
        return;
    }
    MOXOsapiHeap_freeString(property->topicName);
    MOXOsapiHeap_freeString(property->typeName);
    property->topicName = nullptr;
    property->typeName = nullptr;
}

// ---- construction and deletion ----

PRESCstReaderCollator *PRESCstReaderCollator_new(
    const PRESCstReaderCollatorProperty *property, REDAFastBufferPool *bufferPool,
    const PRESReaderQueueListener *listener, const PRESReaderQueueListenerData *listenerData,
    const PRESTypePlugin *typePlugin, void *typePluginEndpointData, REDADatabase *database,
    PRESReaderContentFilterPolicy *contentFilterPolicy, const PRESSampleInfoHooks *sampleInfoHooks,
    void *durableStateConnection, PRESReaderQueueVirtualWriterList *sharedVirtualWriterList,
    void *ownerReader, REDAWorker *worker) {
    // Tested before anything is allocated, so there is nothing to undo on this path.
    if (property->maxQueryConditionFilters > 32) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "maxQueryConditionFilters");
        return nullptr;
    }
    PRESCstReaderCollator *c = nullptr;
    if (injectedFailure() || !MOXOsapiHeap_allocateStructure(&c, struct PRESCstReaderCollator)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PRESCstReaderCollator)));
        return nullptr;
    }
    // From here on a failure ends in PRESCstReaderCollator_delete, which decides by null pointers
    // what there is to release. That needs a structure that starts out zeroed.
    c->alwaysPassNotAlive = property->alwaysPassNotAliveSamples;
    REDAInlineList_initialize(&c->committalInfoList);
    c->ownerReader = ownerReader;
    PRESReaderQueueComittalInfo_initialize(&c->committalInfo, 1, c, ownerReader);

    if (!PRESCstReaderCollatorProperty_copy(&c->property, property)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "PRESCstReaderCollatorProperty");
        PRESCstReaderCollator_delete(c, worker);
        return nullptr;
    }
    PRESCstReaderCollatorProperty &k = c->property;
    // A pool buffer size of 0 or more is itself the threshold, -1 selects payloadBufferThreshold,
    // and lower values give 0. So 1024 gives 1024, -1 with a payload threshold of 512 gives 512,
    // and -2 gives 0.
    const int32_t threshold = k.poolBufferMaxSize >= 0    ? k.poolBufferMaxSize
                              : k.poolBufferMaxSize == -1 ? k.payloadBufferThreshold
                                                          : 0;
    k.payloadBufferPoolProperty = REDAThresholdBufferPoolProperty{
        threshold, 1, -1, REDAFastBufferPoolProperty{{0, 2, -1}, 0, 0, 0, 0}};
    c->typePluginEndpointData = typePluginEndpointData;
    // Bit 0x2 of the mask selects 3 over 1, and a forced MD5 key hash adds one. Mask 0x1 without
    // it gives 1, mask 0x2 with it gives 4.
    c->handleKind = ((k.cdrSupportMask & 0x2u) != 0 ? 3 : 1) + (k.forceMd5KeyHash ? 1 : 0);

    Builder b{c, typePlugin,
              k.instanceReplacement[0] != 0 || k.instanceReplacement[1] != 0 ||
                  k.instanceReplacement[2] != 0};
    bool ok = b.base(bufferPool);
    if (ok) {
        c->listenerGiven = listener != nullptr;
        if (listener != nullptr) {
            // The listener and its data are copied by value, so the caller's structures are not
            // needed after this. Listener data is optional.
            c->listener = *listener;
            if (listenerData != nullptr) {
                c->listenerData = *listenerData;
            }
        }
        c->deadlineFinite = isFinite(k.deadlinePeriod);
        c->anonymousSampleSeen = 0;
        c->retryCommitForRejectedSamples = 0;
        // One finite delay is enough to make purging by time necessary.
        c->timedPurge = isFinite(k.readerDataLifecycle.autopurgeNoWriterSamplesDelay) ||
                        isFinite(k.readerDataLifecycle.autopurgeDisposedSamplesDelay);
        REDAInlineList_initialize(&c->ackedRemoteWriterList);
        REDAInlineList_initialize(&c->virtualWriterRetryList);
        REDAInlineList_initialize(&c->ackChangedList);
    }
    // The chain stops at the first failing step, and its order matters. samplePools rewrites
    // settings that later steps read, and sharedState zeroes the queue state that virtualWriters
    // may then fill from storage.
    ok = ok && b.lists() && b.samplePools() && b.indexManager() && b.remoteWriters() &&
         b.registeredAndFilters() && b.keyedEntries() && b.infoPools(sampleInfoHooks) &&
         b.sharedState(database, contentFilterPolicy) &&
         b.virtualWriters(sharedVirtualWriterList, durableStateConnection);
    if (!ok) {
        PRESCstReaderCollator_delete(c, worker);
        return nullptr;
    }
    // These lists are set up after the last step that can fail, so deletion of a partly built
    // collator must not depend on them.
    REDAInlineList_initialize(&c->detachedList);
    REDAInlineList_initialize(&c->aliveList);
    REDAInlineList_initialize(&c->disposedList);
    REDAInlineList_initialize(&c->noWritersList);
    REDAInlineList_initialize(&c->instanceList);
    c->computeSampleHash = k.computeSampleHash;
    return c;
}

// Closes the virtual reader's ODBC side while the rest of the collator still exists. Deletion
// calls this too, so it can run a second time for a collator that was prepared earlier.
void PRESCstReaderCollator_preDelete(PRESCstReaderCollator *c) {
    if (c->virtualReader != nullptr) {
        PRESReaderQueueVirtualReader_finalizeOdbc(c->virtualReader);
    }
}

// Accepts null, a complete collator and one whose construction stopped at any step. What holds
// buffers is released first, then the pools they came from, and the base queue last.
void PRESCstReaderCollator_delete(PRESCstReaderCollator *c, REDAWorker * /*worker*/) {
    if (c == nullptr) {
        return;
    }
    PRESCstReaderCollator_preDelete(c);
    // The writers leave their instances without changing their states.
    PRESCstReaderCollator_returnAllRemoteWriterQueues(c, nullptr);
    // The list goes before its description, because the description supplies the allocator for its
    // nodes.
    if (c->remoteWriterList != nullptr) {
        REDASkiplist_delete(c->remoteWriterList);
        c->remoteWriterList = nullptr;
    }
    deleteDescription(&c->remoteWriterSkiplistDescription);
    // Both calls return buffers to pools, so they have to stay above the deletion of those pools.
    deleteInstanceKeyedLists(c);
    returnTopicOrderEntries(c);
    PRESCstReaderCollator_deleteVirtualWriters(c);
    PRESReaderQueueIndexManager_delete(c->indexManager);
    c->indexManager = nullptr;
    deleteStream(c->stream);
    deleteStream(c->batchSampleInfoStream);
    deletePool(c->ptrArrayPool);
    deletePool(c->infoPool);
    deletePool(c->coherentSetInfoPool);
    deletePool(c->remoteWriterPerInstancePool);
    deletePool(c->instancePerRemoteWriterPool);
    deletePool(c->virtualWriterPerInstancePool);
    deletePool(c->registeredEntryPool);
    deletePool(c->keyedEntryPool);
    deletePool(c->serializedKeyPool);
    deletePool(c->remoteWriterPool);
    deletePool(c->entryPool);
    deletePool(c->sampleSignaturePool);
    // The sample has to be destroyed by the plugin that created it, and the plugin is reached
    // through the base queue. The base must therefore be finalized later than this.
    if (c->sharedSample != nullptr && c->base.typePlugin != nullptr &&
        c->base.typePlugin->destroySample != nullptr) {
        c->base.typePlugin->destroySample(c->typePluginEndpointData, c->sharedSample);
    }
    c->sharedSample = nullptr;
    deletePool(c->samplePool);
    if (c->queryConditionFilters != nullptr) {
        MOXOsapiHeap_freeArray(c->queryConditionFilters);
        c->queryConditionFilters = nullptr;
    }
    deletePool(c->filteredCounterPool);
    deletePool(c->sampleFilterMemberNodePool);
    deletePool(c->instanceFilterMemberNodePool);
    PRESCstReaderCollatorProperty_finalize(&c->property);
    // The lists that took nodes from these descriptions were deleted above. The instances' own
    // virtual writer lists were finalized along with them.
    deleteDescription(&c->entrySkiplistDescription);
    deleteDescription(&c->virtualWriterSkiplistDescription);
    deleteDescription(&c->keyedListDescription);
    // cacheStatus is null when the base queue was never initialized, and finalizing it is then
    // skipped.
    if (c->base.cacheStatus != nullptr) {
        PRESReaderQueue_finalize(&c->base);
    }
    std::memset(c, 0, sizeof(*c));
    MOXOsapiHeap_freeStructure(c);
}

// ---- orderings ----

int PRESPsReaderQueueRemoteWriterQueue_compare(const void *left, const void *right) {
    const auto *l = static_cast<const PRESCstReaderCollatorRemoteWriterQueue *>(left);
    const auto *r = static_cast<const PRESCstReaderCollatorRemoteWriterQueue *>(right);
    // A null sorts before a queue: null on the left gives 0 - 1 = -1, on the right 1 - 0 = 1, and
    // two nulls are equal.
    if (l == nullptr || r == nullptr) {
        return (l == nullptr ? 0 : 1) - (r == nullptr ? 0 : 1);
    }
    return compareGuid(l->writerGuid, r->writerGuid);
}

// Orders by the high part of the sequence number, then the low part, then orderingIndex, which
// separates entries with the same number. (0, 5) with index 1 comes after (0, 5) with index 0 and
// before (0, 6) with index 0.
int PRESCstReaderCollatorEntry_compare(const void *left, const void *right) {
    const auto *l = static_cast<const PRESCstReaderCollatorEntry *>(left);
    const auto *r = static_cast<const PRESCstReaderCollatorEntry *>(right);
    if (l->sequenceNumber.high != r->sequenceNumber.high) {
        return l->sequenceNumber.high < r->sequenceNumber.high ? -1 : 1;
    }
    if (l->sequenceNumber.low != r->sequenceNumber.low) {
        return l->sequenceNumber.low < r->sequenceNumber.low ? -1 : 1;
    }
    if (l->orderingIndex != r->orderingIndex) {
        return l->orderingIndex < r->orderingIndex ? -1 : 1;
    }
    return 0;
}

namespace {
// The shared ordering of key hashes. A shorter hash sorts first whatever its bytes, and the bytes
// decide only between equal lengths.
int compareKeyHash(const MIGRtpsKeyHash &l, const MIGRtpsKeyHash &r) {
    // Taken as unsigned, a negative length becomes a very large one. It sorts last, and the cap
    // below keeps it from being used as a read size.
    const auto ll = static_cast<uint32_t>(l.length);
    const auto rl = static_cast<uint32_t>(r.length);
    if (ll != rl) {
        return ll < rl ? -1 : 1;
    }
    const size_t n = ll > MIG_RTPS_KEY_HASH_MAX_LENGTH ? MIG_RTPS_KEY_HASH_MAX_LENGTH : ll;
    if (n == 16) {
        // The common full hash in two words, in the byte order memcmp has
        // (every lookup of an instance compares several).
        for (size_t at = 0; at < 16; at += 8) {
            // Big-endian loading makes the first byte the most significant, as in memcmp. The
            // bytes 01 00 must sort after 00 FF, but loaded in little-endian order they would sort
            // before.
            const auto x = pavo::load<uint64_t>(l.value + at, pavo::ByteOrder::Big);
            const auto y = pavo::load<uint64_t>(r.value + at, pavo::ByteOrder::Big);
            if (x != y) {
                return x < y ? -1 : 1;
            }
        }
        return 0;
    }
    return std::memcmp(l.value, r.value, n);
}
} // namespace

int PRESCstReaderCollatorKeyedEntry_compare(const void *left, const void *right) {
    return compareKeyHash(static_cast<const PRESCstReaderCollatorKeyedEntry *>(left)->keyHash,
                          static_cast<const PRESCstReaderCollatorKeyedEntry *>(right)->keyHash);
}

// Has to work on the same field as hashSecondary, which picks the bucket for this order.
int PRESCstReaderCollatorKeyedEntry_compareSecondary(const void *left, const void *right) {
    return compareKeyHash(
        static_cast<const PRESCstReaderCollatorKeyedEntry *>(left)->secondaryKeyHash,
        static_cast<const PRESCstReaderCollatorKeyedEntry *>(right)->secondaryKeyHash);
}

// Uses the same field as PRESCstReaderCollatorKeyedEntry_compare. The modulo is taken on an
// unsigned 64-bit value, so the bucket number is never negative.
int PRESCstReaderCollatorKeyedEntry_hash(const void *keyedEntry, int bucketCount) {
    if (bucketCount <= 0) {
        return 0;
    }
    const auto *entry = static_cast<const PRESCstReaderCollatorKeyedEntry *>(keyedEntry);
    return static_cast<int>(hash65599(entry->keyHash) % static_cast<uint64_t>(bucketCount));
}

int PRESCstReaderCollatorInstanceVirtualWriterEntry_compare(const void *left, const void *right) {
    return compareGuid(static_cast<const PRESCstReaderCollatorInstanceVirtualWriterEntry *>(left)
                           ->virtualWriterGuid,
                       static_cast<const PRESCstReaderCollatorInstanceVirtualWriterEntry *>(right)
                           ->virtualWriterGuid);
}

// ---- setters ----

void PRESCstReaderCollator_setContentFilterPolicy(PRESCstReaderCollator *c,
                                                  PRESReaderContentFilterPolicy *policy) {
    c->contentFilterPolicy = policy;
    // No policy, or one without a compile function, gives the value 0.
    c->contentFilterValue =
        (policy != nullptr && policy->compile != nullptr) ? policy->compile(policy->filterData) : 0;
    // Goes up on every call, even when the policy is the same as before or null, so a result
    // tagged with an earlier generation can be recognized as outdated.
    ++c->filterGeneration;
}

// Stores the period and returns whether it is finite, so the caller learns at once whether there
// is a deadline to watch.
int PRESCstReaderCollator_setDeadlinePeriod(PRESCstReaderCollator *c, const MOXNtpTime *period) {
    c->property.deadlinePeriod = *period;
    c->deadlineFinite = isFinite(*period);
    return c->deadlineFinite;
}

void PRESCstReaderCollator_setMinimumSeparation(PRESCstReaderCollator *c,
                                                const MOXNtpTime *separation) {
    c->property.minimumSeparation = *separation;
}

void PRESCstReaderCollator_setReaderDataLifecyclePolicy(
    PRESCstReaderCollator *c, const PRESReaderDataLifecycleQosPolicy *policy, const MOXNtpTime *now,
    uint32_t *readConditionStates, uint32_t *queryConditionStates, REDAWorker *worker) {
    // The flag is set here but not cleared. Changing both delays back to infinite leaves
    // timedPurge as it was.
    if (isFinite(policy->autopurgeNoWriterSamplesDelay) ||
        isFinite(policy->autopurgeDisposedSamplesDelay)) {
        c->timedPurge = 1;
    }
    // A copy and not a reference, because the old delays are compared again after the property has
    // been overwritten.
    const PRESReaderDataLifecycleQosPolicy old = c->property.readerDataLifecycle;
    const auto changed = [](const MOXNtpTime &before, const MOXNtpTime &after) {
        return before.sec != after.sec || before.frac != after.frac;
    };
    // The samples of disposed and no-writers instances are re-timed by the
    // changed delay at once.
    const MOXNtpTime zero{0, 0};
    // Without a current time, the pruning below works with time zero.
    const MOXNtpTime &at = now != nullptr ? *now : zero;
    // Runs while the property still holds the old policy, so the new delay is passed explicitly.
    // An unchanged delay causes no pruning.
    if (changed(old.autopurgeDisposedSamplesDelay, policy->autopurgeDisposedSamplesDelay)) {
        PRESCstReaderCollator_pruneAndUpdate(c, &at, 0, 1, nullptr,
                                             PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED,
                                             &policy->autopurgeDisposedSamplesDelay, 0,
                                             readConditionStates, queryConditionStates, worker);
    }
    if (changed(old.autopurgeNoWriterSamplesDelay, policy->autopurgeNoWriterSamplesDelay)) {
        PRESCstReaderCollator_pruneAndUpdate(c, &at, 0, 1, nullptr,
                                             PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS,
                                             &policy->autopurgeNoWriterSamplesDelay, 0,
                                             readConditionStates, queryConditionStates, worker);
    }
    // Stored before the instance lists are purged, because those calls are given no delay of their
    // own.
    c->property.readerDataLifecycle = *policy;
    const auto becameZero = [&changed](const MOXNtpTime &before, const MOXNtpTime &after) {
        // Only a change to zero counts. Going from infinite to 0 purges the list at once, while 5
        // seconds to 3 seconds, or 0 to 0, does not.
        return changed(before, after) && after.sec == 0 && after.frac == 0;
    };
    if (becameZero(old.autopurgeDisposedInstancesDelay, policy->autopurgeDisposedInstancesDelay)) {
        PRESCstReaderCollator_autoPurgeInstanceList(c, &c->disposedList, worker);
    }
    if (becameZero(old.autopurgeNoWriterInstancesDelay, policy->autopurgeNoWriterInstancesDelay)) {
        PRESCstReaderCollator_autoPurgeInstanceList(c, &c->noWritersList, worker);
    }
    // Reported at the end, so that it includes any change the pruning and purging made. A caller
    // that does not need it passes null.
    if (readConditionStates != nullptr) {
        *readConditionStates = c->readConditionStates;
    }
}

// ---- getters and statistics ----

void PRESCstReaderCollator_getQueueStatus(const PRESCstReaderCollator *c,
                                          PRESCstReaderCollatorQueueStatus *out) {
    *out = PRESCstReaderCollatorQueueStatus{c->polledCount, c->totalSampleCount, c->sampleCount,
                                            c->property.purgeEventScheduled};
}

void PRESCstReaderCollatorRemoteWriterQueue_getQueueStatus(
    const PRESCstReaderCollatorRemoteWriterQueue *queue,
    PRESCstReaderCollatorRemoteWriterQueueStatus *out) {
    *out = PRESCstReaderCollatorRemoteWriterQueueStatus{queue->countedSampleCount,
                                                        queue->heldSampleCount};
}

int32_t PRESCstReaderCollator_getPolledCount(const PRESCstReaderCollator *c) {
    return c->polledCount;
}

// Gives the caller a copy of the counters, which are stored in the base queue. The base must have
// been initialized, since cacheStatus is read without a test.
void PRESCstReaderCollator_getStatistics(const PRESCstReaderCollator *c,
                                         PRESPsDataReaderCacheStatus *out) {
    *out = *c->base.cacheStatus;
}

// Overwrites the whole set of counters at once, so a caller that wants to change one has to fetch
// the others first.
void PRESCstReaderCollator_setStatistics(PRESCstReaderCollator *c,
                                         const PRESPsDataReaderCacheStatus *in) {
    *c->base.cacheStatus = *in;
}

PRESReaderQueueVirtualWriterList *
PRESCstReaderCollator_getVirtualWriterList(const PRESCstReaderCollator *c) {
    return c->virtualWriterList;
}

// Returns the collator's own list, not a copy, so changes made through the pointer take effect
// here and the pointer is valid only as long as the collator.
REDAInlineList *PRESCstReaderCollator_getAckedRemoteWriterList(PRESCstReaderCollator *c) {
    return &c->ackedRemoteWriterList;
}

PRESReaderQueueComittalInfo *PRESCstReaderCollator_getCommittalInfo(PRESCstReaderCollator *c) {
    return &c->committalInfo;
}

REDAInlineList *PRESCstReaderCollator_getCommittalInfoList(PRESCstReaderCollator *c) {
    return &c->committalInfoList;
}

int PRESCstReaderCollator_getRetryCommitForRejectedSamples(const PRESCstReaderCollator *c) {
    return c->retryCommitForRejectedSamples;
}

void PRESCstReaderCollator_resetRetryCommitForRejectedSamples(PRESCstReaderCollator *c) {
    c->retryCommitForRejectedSamples = 0;
}

int PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(
    const PRESCstReaderCollatorRemoteWriterQueue *queue) {
    return queue->retryCommittal;
}

void PRESCstReaderCollatorRemoteWriterQueue_resetRetryCommittal(
    PRESCstReaderCollatorRemoteWriterQueue *queue) {
    queue->retryCommittal = 0;
}

// Copies the number out and returns the same pointer, so the call can be used directly as an
// argument.
REDASequenceNumber *PRESCstReaderCollatorRemoteWriterQueue_getNextCommittalSn(
    const PRESCstReaderCollatorRemoteWriterQueue *queue, REDASequenceNumber *out) {
    *out = queue->nextCommittalSequenceNumber;
    return out;
}

REDASkiplistNode *PRESCstReaderCollatorRemoteWriterQueue_getNode(
    const PRESCstReaderCollatorRemoteWriterQueue *queue) {
    return queue->node;
}

PRESCstReaderCollator *PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(
    const PRESCstReaderCollatorRemoteWriterQueue *queue) {
    return queue->collator;
}

// One call serves both the start and the steps of a walk: a null entry gives the first registered
// instance, any other gives its successor, and null ends the walk.
PRESCstReaderCollatorRegisteredKeyedEntry *PRESCstReaderCollatorRegisteredKeyedEntry_getNext(
    const PRESCstReaderCollatorRegisteredKeyedEntry *e, const PRESCstReaderCollator *c) {
    return e == nullptr ? c->firstRegisteredEntry : e->next;
}

void PRESCstReaderCollator_getReaderGuid(const PRESCstReaderCollator *c, uint64_t *prefixHigh,
                                         uint64_t *prefixLow) {
    // The four GUID parts are packed in pairs, the first of each pair in the upper half: hostId 1
    // and appId 2 give 0x0000000100000002. The upper part is widened before the shift, since a
    // 32-bit value cannot be shifted by 32.
    const MIGRtpsGuid &g = c->property.readerGuid;
    *prefixHigh = (uint64_t{g.hostId} << 32) | g.appId;
    *prefixLow = (uint64_t{g.instanceId} << 32) | g.objectId;
}

uint32_t PRESCstReaderCollator_getReaderGroupOid(const PRESCstReaderCollator *c) {
    return c->property.readerGroupObjectId;
}

void PRESCstReaderCollator_getAutopurgeRemoteNotAliveWriterDelay(const PRESCstReaderCollator *c,
                                                                 MOXNtpTime *delay) {
    *delay = c->property.autopurgeRemoteNotAliveWriterDelay;
}

// The flag is kept in the property and is also reported by PRESCstReaderCollator_getQueueStatus.
// It records what the setter below was last told, and setting it schedules nothing by itself.
int PRESCstReaderCollator_isPurgeRemoteNotAliveWriterEventScheduled(
    const PRESCstReaderCollator *c) {
    return c->property.purgeEventScheduled;
}

void PRESCstReaderCollator_setIsPurgeRemoteNotAliveWriterEventScheduled(PRESCstReaderCollator *c,
                                                                        int scheduled) {
    c->property.purgeEventScheduled = scheduled;
}

} // extern "C"
