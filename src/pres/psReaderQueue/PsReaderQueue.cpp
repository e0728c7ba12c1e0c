// The unkeyed reader queue: its property, creation, deletion, policy setters,
// statistics and the read-condition status bits.
#include "pres/pres_psReaderQueue.h"

#include <cstring>

#include "cdr/cdr_stream.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pres/pres_signature.h"
#include "pres/pres_typePlugin.h"
#include "psReaderQueue/PsReaderQueueI.h"
#include "readerQueue/ReaderQueueWireI.h"
#include "reda/reda_fastBuffer.h"

using pavo::pres::psq::isFinite;
using pavo::pres::psq::kNoOwnerStrength;
using pavo::pres::psq::kSubmodule;

extern "C" {
// At 0 or below it has no effect; a positive N makes the Nth checked step fail. With 3, two steps
// pass and leave 2 and then 1, the third brings it to 0 and fails, and later steps run normally.
int PRESPsReaderQueue_g_failCountdown = -1;
}

namespace {

// Bound for counts added or multiplied in 64 bits before they are narrowed to 32.
constexpr int64_t kInt32Max = 0x7FFFFFFF;
constexpr const char *kUnknownName = "unknown";

// The test seam: true for the step that brings the countdown to 0.
bool injected() {
    // The first test keeps an inactive counter from moving: without it, -1 would run down with
    // each step. Callers ask this before the real allocation, so an injected failure allocates
    // nothing that would need freeing.
    return PRESPsReaderQueue_g_failCountdown > 0 && --PRESPsReaderQueue_g_failCountdown == 0;
}

// Returns a heap copy that the caller frees with MOXOsapiHeap_freeString, or null after logging. A
// null name becomes "unknown", so a successful copy is a real string in all cases.
char *duplicateName(const char *name) {
    const char *text = name != nullptr ? name : kUnknownName;
    const size_t length = std::strlen(text);
    char *copy = nullptr;
    if (injected() || !MOXOsapiHeap_allocateString(&copy, static_cast<int>(length)) ||
        copy == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                          static_cast<int>(length));
        return nullptr;
    }
    // One byte more than strlen, to take the terminator along.
    std::memcpy(copy, text, length + 1);
    return copy;
}

// One creation step after another; each logs what it could not create.
struct Builder {
    // Borrowed, not owned: a step that fails leaves its partial work in the queue, and
    // PRESPsReaderQueue_new deletes the queue.
    PRESPsReaderQueue *q;
    const PRESTypePlugin *typePlugin;

    PRESPsReaderQueueProperty &p() const { return q->property; }

    // Returns false so that a step can log and end with one return statement.
    bool fail(const char *what) const {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, what);
        return false;
    }

    // Turns the queue's allocation settings into a pool's growth property. A negative initial
    // count means none and a negative maximum means no limit; on failure the pool's name is logged
    // and null is returned.
    REDAFastBufferPool *pool(const char *name, size_t size, size_t alignment, int32_t initial,
                             int32_t maximum, int32_t increment,
                             REDAFastBufferPoolBufferInitializeFunction init = nullptr,
                             REDAFastBufferPoolBufferFinalizeFunction fini = nullptr) const {
        REDAFastBufferPoolProperty growth = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        growth.growth.initial = initial < 0 ? 0 : initial;
        growth.growth.maximal = maximum < 0 ? REDA_FAST_BUFFER_POOL_UNLIMITED : maximum;
        // A limit below the initial count is raised to it: initial 32 with maximum 10 gives a pool
        // of exactly 32. Without a limit there is nothing to compare.
        if (growth.growth.maximal >= 0 && growth.growth.maximal < growth.growth.initial) {
            growth.growth.maximal = growth.growth.initial;
        }
        // Only 0 is replaced, since a pool that grows by nothing could not grow; a negative
        // increment such as the default -1 is passed on.
        growth.growth.increment = increment == 0 ? 1 : increment;
        // Both buffer functions receive the queue as their parameter, so the queue must stay
        // allocated as long as the pool.
        REDAFastBufferPool *made =
            injected() ? nullptr
                       : REDAFastBufferPool_newWithParams(static_cast<int32_t>(size),
                                                          static_cast<int32_t>(alignment), init, q,
                                                          fini, q, &growth, name, 0);
        if (made == nullptr) {
            fail(name);
        }
        return made;
    }

    // Derives size and alignment from the type, for buffers that need no initialize or finalize
    // function.
    template <typename T>
    REDAFastBufferPool *poolOf(const char *name, int32_t initial, int32_t maximum,
                               int32_t increment) const {
        return pool(name, sizeof(T), alignof(T), initial, maximum, increment);
    }

    // Gives the queue its own property, with its own copies of the two names.
    bool property(const PRESPsReaderQueueProperty *source) {
        q->property = *source;
        // Needed before the copy: PRESPsReaderQueueProperty_copy frees the names it replaces, and
        // after the plain assignment these would be the caller's strings. If the copy fails, the
        // nulls also keep the queue's deletion from freeing them.
        q->property.topicName = nullptr;
        q->property.typeName = nullptr;
        if (!PRESPsReaderQueueProperty_copy(&q->property, source)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "property");
            return false;
        }
        return true;
    }

    bool base(REDAFastBufferPool *decodeBufferPool) {
        PRESReaderQueueProperty rq = p().base;
        // Zero or more is used as given, -1 stands for the largest serialized sample, and any
        // other negative value gives 0. So 4096 stays 4096, -1 with a sample size of 1000 gives
        // 1000, and -2 gives 0.
        const int32_t threshold = rq.maxPooledSerializedSize >= 0    ? rq.maxPooledSerializedSize
                                  : rq.maxPooledSerializedSize == -1 ? rq.maxSerializedSampleSize
                                                                     : 0;
        rq.serializedBufferPoolProperty = REDAThresholdBufferPoolProperty{
            threshold, 1, -1, REDAFastBufferPoolProperty{{0, 2, -1}, 0, 0, 0, 0}};
        // Written back so that the queue's stored property agrees with what the base is
        // initialized from.
        p().base.serializedBufferPoolProperty = rq.serializedBufferPoolProperty;
        if (injected() ||
            !PRESReaderQueue_initialize(&q->base, &rq, typePlugin, decodeBufferPool)) {
            // A failed initialize may leave the base half filled. Zeroing it gives the finalize
            // call in PRESPsReaderQueue_delete the same state as a base that was not started.
            std::memset(&q->base, 0, sizeof(q->base));
            return fail("PRESReaderQueue");
        }
        return true;
    }

    bool skiplistDescription() {
        // One node for each initial remote writer and each initial sample, added in 64 bits so
        // that two large counts cannot overflow. The defaults give 2 + 32 = 34.
        const int64_t initial =
            int64_t{p().base.remoteWriterAllocation.initial} + int64_t{p().initialSamples};
        // A negative sum becomes 0 and one beyond int32 becomes the int32 maximum.
        const auto nodes =
            static_cast<unsigned>(initial < 0 ? 0 : (initial > kInt32Max ? kInt32Max : initial));
        if (injected() || !REDASkiplist_newDefaultAllocator(&q->skiplistDescription, 31, nodes)) {
            // Leaves createParam null, which is how the deletion knows that there is no allocator
            // to delete.
            std::memset(&q->skiplistDescription, 0, sizeof(q->skiplistDescription));
            return fail("skiplistDescription");
        }
        return true;
    }

    bool entryPools() {
        PRESPsReaderQueueProperty &k = p();
        // Stored in the property, not in a local, because readers of this increment in later steps
        // need the corrected value too.
        if (k.sampleAllocationIncrement == 0) {
            k.sampleAllocationIncrement = 1;
        }
        // The sample limit moves from the property to maxEntries, and the property then says -1.
        // The pools below have no limit of their own, so code that needs the configured limit has
        // to read maxEntries.
        q->maxEntries = k.maxSamples;
        k.maxSamples = -1;
        q->entryPool = poolOf<PRESPsReaderQueueEntry>("entryPool", k.initialSamples, -1,
                                                      k.sampleAllocationIncrement);
        if (q->entryPool == nullptr) {
            return false;
        }
        // Without this flag the signature pool stays null, so its users must test the flag or the
        // pointer.
        if (k.deserializeSampleSignature) {
            q->sampleSignaturePool = poolOf<PRESSampleSignature>(
                "sampleSignaturePool", k.initialSamples, -1, k.sampleAllocationIncrement);
            if (q->sampleSignaturePool == nullptr) {
                return false;
            }
        }
        q->samplePool = poolOf<PRESPsReaderQueueSample>("samplePool", k.initialSamples, -1,
                                                        k.sampleAllocationIncrement);
        if (q->samplePool == nullptr) {
            return false;
        }
        // Grows in step with the entry and sample pools: same initial count, same increment, no
        // limit.
        const PRESReaderQueueIndexManagerProperty ip{
            k.initialSamples, -1, k.sampleAllocationIncrement, -1, 10, 32};
        q->indexManager = injected() ? nullptr : PRESReaderQueueIndexManager_new(&ip);
        return q->indexManager != nullptr || fail("index manager");
    }

    // Treats the remote writer limit as entryPools treats the sample limit: it moves to
    // base.maxRemoteWriters and the pool is unlimited. It has to run before virtualWriters, which
    // reads the limit from its new place.
    bool remoteWriterPool() {
        PRESReaderQueueAllocation &a = p().base.remoteWriterAllocation;
        if (a.increment == 0) {
            a.increment = 1;
        }
        q->base.maxRemoteWriters = a.maximum;
        a.maximum = -1;
        q->remoteWriterPool = poolOf<PRESPsReaderQueueRemoteWriterQueue>(
            "remoteWriterPool", a.initial, -1, a.increment);
        return q->remoteWriterPool != nullptr;
    }

    // Makes the pools that serve reads: sample infos, coherent set infos if wanted, and the
    // pointer arrays.
    bool readPools(const PRESSampleInfoHooks *hooks) {
        const PRESPsReaderQueueProperty &k = p();
        // With hooks, each info buffer is set up by PRESPsReaderQueue_entryInfoInitialize, which
        // takes the hooks from the queue. PRESPsReaderQueue_new must therefore have stored them
        // before this step.
        q->infoPool =
            hooks != nullptr
                ? pool("infoPool", sizeof(PRESLoanedSampleInfo), alignof(PRESLoanedSampleInfo),
                       k.initialInfos, k.maxInfos, k.infoAllocationIncrement,
                       PRESPsReaderQueue_entryInfoInitialize, PRESPsReaderQueue_entryInfoFinalize)
                : poolOf<PRESLoanedSampleInfo>("infoPool", k.initialInfos, k.maxInfos,
                                               k.infoAllocationIncrement);
        if (q->infoPool == nullptr) {
            return false;
        }
        if (k.presentation.coherentAccess) {
            q->coherentSetInfoPool = poolOf<PRESCoherentSetInfo>(
                "coherentSetInfoPool", k.initialInfos, k.maxInfos, k.infoAllocationIncrement);
            if (q->coherentSetInfoPool == nullptr) {
                return false;
            }
        }
        // Counts computed wide: a maximum beyond int32 is unlimited.
        const int64_t perRead = int64_t{k.maxSamplesPerRead < 0 ? 0 : k.maxSamplesPerRead} + 1;
        // Two arrays for each initial outstanding read: the default of 1 gives 2.
        const int64_t initial = 2 * int64_t{k.initialOutstandingReads};
        // Three arrays for each allowed read, so 10 gives 30. A limit of 800,000,000 would give
        // 2,400,000,000, which does not fit an int32 and is passed to the pool as -1.
        const int64_t maximum = k.maxOutstandingReads < 0 ? -1 : 3 * int64_t{k.maxOutstandingReads};
        q->ptrArrayPool =
            pool("ptrArrayPool", static_cast<size_t>(perRead) * sizeof(void *), alignof(void *),
                 static_cast<int32_t>(initial > kInt32Max ? kInt32Max : initial),
                 (maximum < 0 || maximum > kInt32Max) ? -1 : static_cast<int32_t>(maximum),
                 k.readAllocationIncrement);
        return q->ptrArrayPool != nullptr;
    }

    // Prepares for query condition filters. A count of zero or less is a success that leaves both
    // the slot array and the node pool null.
    bool filters() {
        const PRESPsReaderQueueProperty &k = p();
        if (k.maxQueryConditionFilters <= 0) {
            return true;
        }
        // One slot per filter; the slots' contents belong to the query side.
        const size_t bytes = static_cast<size_t>(k.maxQueryConditionFilters) *
                             sizeof(PRESPsReaderQueueQueryConditionContentFilterEntry);
        if (injected() ||
            !MOXOsapiHeap_allocateBufferAligned(
                reinterpret_cast<char **>(&q->_queryConditionFilterInfo), static_cast<int>(bytes),
                alignof(PRESPsReaderQueueQueryConditionContentFilterEntry))) {
            // Reset so that the deletion does not free a pointer that the failed call may have
            // left behind.
            q->_queryConditionFilterInfo = nullptr;
            return fail("_queryConditionFilterInfo");
        }
        // The slots start zeroed, so a slot that is not in use can be told by its zero content.
        std::memset(q->_queryConditionFilterInfo, 0, bytes);
        q->sampleFilterMemberNodePool =
            pool("sampleFilterMemberNodePool", sizeof(PRESPsReaderQueueSampleFilterMemberNode),
                 alignof(PRESPsReaderQueueSampleFilterMemberNode), k.initialSamples, -1,
                 k.sampleAllocationIncrement);
        return q->sampleFilterMemberNodePool != nullptr;
    }

    bool streams(void *endpointData) {
        q->stream = injected() ? nullptr : MOXCdrStream_new();
        if (q->stream == nullptr) {
            return fail("stream");
        }
        q->batchSampleInfoStream = injected() ? nullptr : MOXCdrStream_new();
        if (q->batchSampleInfoStream == nullptr) {
            return fail("batchSampleInfoStream");
        }
        // Set before the shared sample is created, because destroying that sample takes the same
        // endpoint data from the queue.
        q->typePluginEndpointData = endpointData;
        // A type plugin without createSample is allowed; sharedSample then stays null and the
        // deletion skips it.
        if (typePlugin->createSample != nullptr) {
            q->sharedSample = injected() ? nullptr : typePlugin->createSample(endpointData);
            if (q->sharedSample == nullptr) {
                return fail("sharedSample");
            }
        }
        q->ownerStrength = kNoOwnerStrength;
        // Caches the test on the deadline. PRESPsReaderQueue_setDeadlinePeriod has to update it
        // together with the property.
        q->hasFiniteDeadline = isFinite(p().deadlinePeriod) ? 1 : 0;
        return true;
    }

    // Attaches the queue to a virtual writer list, the caller's or a new one, and creates the
    // queue's virtual reader in it. It runs last because it uses the remote writer limit and the
    // corrected increments of earlier steps.
    bool virtualWriters(PRESReaderQueueVirtualWriterList *shared, void *connection) {
        const PRESPsReaderQueueProperty &k = p();
        const int32_t mode = k.virtualWriterMode;
        // Any one of the three is enough: a nonzero mode, application acknowledgment, or an access
        // scope of 2 or more. Otherwise both pointers stay null and the step succeeds.
        const bool wanted =
            mode != 0 || k.reliability.acknowledgmentKind != 0 || k.presentation.accessScope >= 2;
        if (!wanted) {
            return true;
        }
        // A list passed in is only used, never owned, and none of the settings below are applied
        // to it.
        if (shared != nullptr) {
            q->virtualWriterList = shared;
            q->ownsVirtualWriterList = 0;
        } else {
            PRESReaderQueueVirtualWriterListProperty lp{};
            lp.physicalWriterAllocation = k.base.remoteWriterAllocation;
            // The copied allocation says -1 since remoteWriterPool ran, so the real limit is put
            // back here.
            lp.physicalWriterAllocation.maximum = q->base.maxRemoteWriters;
            lp.virtualWriterAllocation = k.base.virtualWriterAllocation;
            lp.virtualSampleAllocation =
                PRESReaderQueueAllocation{k.initialSamples, -1, k.sampleAllocationIncrement};
            lp.sequenceNumberIntervalAllocation = lp.virtualSampleAllocation;
            // One physical sample for each possible remote writer; without a positive limit, as
            // with the default -1, it falls back to 16.
            lp.maxPhysicalSamplesPerVirtualSample =
                q->base.maxRemoteWriters > 0 ? q->base.maxRemoteWriters : 16;
            lp.availability = k.availability;
            lp.acknowledgmentKind = k.reliability.acknowledgmentKind;
            lp.maxAppAckResponseLength = k.maxAppAckResponseLength;
            lp.accessScope = k.presentation.accessScope;
            lp.coherentAccess = k.presentation.coherentAccess;
            lp.orderedAccess = k.presentation.orderedAccess;
            lp.dropIncompleteCoherentSet = k.presentation.dropIncompleteCoherentSet;
            lp.virtualReaderAllocation = k.virtualReaderAllocation;
            lp.remoteWriterAllocation = k.serviceRemoteWriterAllocation;
            lp.reliabilityKind = k.reliability.kind;
            lp.virtualWriterMode = mode;
            // Only mode 2 with a listener passes one on. The pointers refer to the queue's own
            // copies, which therefore must be filled in before this step and live as long as the
            // list uses them.
            const bool withListener = mode == 2 && q->hasListener;
            q->virtualWriterList = injected() ? nullptr
                                              : PRESReaderQueueVirtualWriterList_new(
                                                    &lp, withListener ? &q->listener : nullptr,
                                                    withListener ? &q->listenerData : nullptr);
            if (q->virtualWriterList == nullptr) {
                return fail("virtualWriterList");
            }
            // Set only after the list exists, so a failed creation does not leave the queue
            // claiming a list.
            q->ownsVirtualWriterList = 1;
        }
        PRESReaderQueueVirtualReaderProperty rp{};
        rp.restore = k.restoreState;
        rp.checkpointFrequency = k.checkpointFrequency;
        rp.destinationOrder = k.destinationOrder;
        q->virtualReader = injected()
                               ? nullptr
                               : PRESReaderQueueVirtualWriterList_newVirtualReader(
                                     q->virtualWriterList, &k.virtualReaderGuid, &rp, connection);
        if (q->virtualReader == nullptr) {
            return fail("virtualReader");
        }
        // Needs the virtual reader just made. It reports nothing back: a persistence error is
        // logged and the queue is still created.
        restoreInstanceState();
        return true;
    }

    // The newest source timestamp of the single instance, kept across runs.
    void restoreInstanceState() {
        // Restoring makes sense only if samples are ordered by kind 1 and the virtual reader can
        // persist its state; in other cases lastSourceTimestamp keeps its zero.
        if (p().destinationOrder.kind != 1 ||
            !PRESReaderQueueVirtualReader_supportStatePersistence(q->virtualReader)) {
            return;
        }
        // The queue is unkeyed, so its single instance is stored under a 16-byte key hash that is
        // all zeros.
        PRESReaderQueueVirtualReaderInstanceEntry entry{};
        entry.keyHashLength = 16;
        int32_t found = 0;
        // After a failed read the function stops here. Going on would persist a zero timestamp
        // over a stored one that merely could not be read.
        if (!PRESReaderQueueVirtualReader_restoreInstanceEntry(q->virtualReader, &entry, &found)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "restore instance state");
            return;
        }
        if (found) {
            q->lastSourceTimestamp = entry.lastSourceTimestamp;
            return;
        }
        // No entry yet: one with a zero timestamp is stored, so that the instance has a record
        // from now on.
        entry.lastSourceTimestamp = MOXNtpTime MOX_NTP_TIME_ZERO;
        if (!PRESReaderQueueVirtualReader_persistInstanceEntry(q->virtualReader, &entry, 0)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "persist instance state");
        }
    }
};

// Gives back the entries in the polled list and resets the list. Needs the entry pool and, for
// entries in a group sample list, the virtual writer list, so PRESPsReaderQueue_delete calls it
// before taking either away.
void returnPolledEntries(PRESPsReaderQueue *q) {
    PRESPsReaderQueueEntry *e = q->polledFirst;
    while (e != nullptr) {
        // Read before the entry is returned, because its memory belongs to the pool afterwards.
        PRESPsReaderQueueEntry *next = e->polledNext;
        // A non-null list pointer in the node means that the entry is still linked. It must be
        // unlinked first, or the group list would keep a pointer to a returned entry.
        if (q->virtualWriterList != nullptr && e->groupSample.sampleNode.list != nullptr) {
            PRESPsReaderQueueGroupSampleList_removeSample(&q->virtualWriterList->groupSampleList,
                                                          &e->groupSample);
        }
        PRESPsReaderQueue_returnQueueEntry(q, e);
        e = next;
    }
    q->polledFirst = nullptr;
    q->polledLast = nullptr;
    q->polledCount = 0;
    // Could point at one of the entries just returned, so it is cleared along with the list ends.
    q->firstUnreadEntry = nullptr;
}

// Takes the pointer by reference so that the queue's field is nulled together with the deletion.
void deletePool(REDAFastBufferPool *&pool) {
    REDAFastBufferPool_delete(pool);
    pool = nullptr;
}

} // namespace

extern "C" {

const struct PRESPsReaderQueueProperty PRES_PS_READER_QUEUE_PROPERTY_DEFAULT = [] {
    // Value-initialized, so each field not set below is zero or null. That includes both names: a
    // queue created from the plain default is called "unknown" for topic and type.
    PRESPsReaderQueueProperty p{};
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    p.base.maxPooledSerializedSize = -1;
    p.base.maxUncompressedSize = PRES_READER_QUEUE_MAX_UNCOMPRESSED_SIZE_DEFAULT;
    p.base.remoteWriterAllocation = {2, -1, -1};
    p.base.virtualWriterAllocation = {2, -1, -1};
    p.initialSamples = 32;
    // In these limits -1 means unlimited. The default increments are -1 too, which the pool steps
    // leave alone because they correct only 0.
    p.maxSamples = -1;
    p.sampleAllocationIncrement = -1;
    p.maxSamplesPerRemoteWriter = -1;
    p.initialInfos = 32;
    p.maxInfos = -1;
    p.infoAllocationIncrement = -1;
    p.initialOutstandingReads = 1;
    p.maxOutstandingReads = -1;
    p.readAllocationIncrement = -1;
    p.maxSamplesPerRead = 256;
    p.reliability.kind = 1;
    // With this access scope below 2, mode 0 and no application acknowledgment, a default queue
    // gets no virtual writer list.
    p.presentation = {1, 0, 1, 1};
    p.deadlinePeriod = infinite;
    p.destinationOrder.sourceTimestampTolerance = MOXNtpTime{30, 0};
    p.historyDepth = 1;
    p.readerDataLifecycle = {infinite, infinite, infinite, MOXNtpTime{0, 0}};
    p.durability.directCommunication = 1;
    p.durability.storageSettings.journalKind = 4;
    p.durability.storageSettings.vacuum = 1;
    p.durability.storageSettings.restore = 1;
    p.durability.storageSettings.writerInstanceCacheAllocation = {-2, -2, -1};
    p.durability.storageSettings.writerSampleCacheAllocation = {32, 32, -2};
    p.durability.storageSettings.inMemoryState = 1;
    p.durability.storageSettings.storageReserved = 1;
    p.checkpointFrequency = 1;
    p.samplesPerAppAck = 1;
    p.virtualReaderAllocation = {1, -1, -1};
    p.serviceRemoteWriterAllocation = {2, -1, -1};
    p.cdrSupportMask = 0x1;
    p.generateNotAliveNoWritersSample = 1;
    return p;
}();

// Deep copy for the two names, plain copy for the rest. The destination's names must be null or
// heap strings, since they are freed. On failure the result is 0 and the destination is unchanged.
int PRESPsReaderQueueProperty_copy(PRESPsReaderQueueProperty *destination,
                                   const PRESPsReaderQueueProperty *source) {
    // Both names are duplicated before the destination is touched; this is what keeps it intact on
    // failure and also makes copying a property onto itself work.
    char *topic = duplicateName(source->topicName);
    if (topic == nullptr) {
        return 0;
    }
    char *type = duplicateName(source->typeName);
    if (type == nullptr) {
        MOXOsapiHeap_freeString(topic);
        return 0;
    }
    // Remembered because the structure assignment overwrites them with the source's pointers,
    // which in turn are replaced by the duplicates. The old strings are freed last.
    char *oldTopic = destination->topicName;
    char *oldType = destination->typeName;
    *destination = *source;
    destination->topicName = topic;
    destination->typeName = type;
    if (oldTopic != nullptr) {
        MOXOsapiHeap_freeString(oldTopic);
    }
    if (oldType != nullptr) {
        MOXOsapiHeap_freeString(oldType);
    }
    return 1;
}

// Allocates a zeroed queue and runs the Builder's steps in a fixed order. If one fails, the
// partial queue goes to PRESPsReaderQueue_delete and null is returned. Listener, listener data and
// info hooks are copied; clock, content filter and reader are kept as pointers and must outlive
// their use by the queue.
PRESPsReaderQueue *PRESPsReaderQueue_new(
    const PRESPsReaderQueueProperty *property, REDAFastBufferPool *decodeBufferPool,
    const PRESReaderQueueListener *listener, const PRESReaderQueueListenerData *listenerData,
    const PRESTypePlugin *typePlugin, void *typePluginEndpointData, MOXClock *clock,
    const PRESReaderContentFilterPolicy *contentFilter, const PRESSampleInfoHooks *loanedInfoHooks,
    void *durableStateConnection, PRESReaderQueueVirtualWriterList *sharedVirtualWriterList,
    void *reader, REDAWorker *worker) {
    PRESPsReaderQueue *q = nullptr;
    if (injected() || !MOXOsapiHeap_allocateStructure(&q, struct PRESPsReaderQueue) ||
        q == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PRESPsReaderQueue)));
        return nullptr;
    }
    // The deletion relies on this: it tells by null pointers and zero flags which parts were
    // built, so no failure path may come before it.
    std::memset(q, 0, sizeof(*q));
    PRESReaderQueueComittalInfo_initialize(&q->committalInfo, 0, q, reader);
    REDAInlineList_initialize(&q->committalInfoList);
    REDAInlineList_initialize(&q->ackedRemoteWriterList);
    REDAInlineList_initialize(&q->writerQueueNodes);
    q->reader = reader;
    Builder b{q, typePlugin};
    if (!b.property(property)) {
        PRESPsReaderQueue_delete(q, worker);
        return nullptr;
    }
    // The fields in the next block are set only if the base was initialized, and before the
    // remaining steps, which read the listener and the hooks from the queue.
    bool ok = b.base(decodeBufferPool);
    if (ok) {
        q->hasListener = listener != nullptr ? 1 : 0;
        if (listener != nullptr) {
            q->listener = *listener;
            // Listener data is optional and is looked at only when there is a listener.
            if (listenerData != nullptr) {
                q->listenerData = *listenerData;
            }
        }
        const PRESReaderDataLifecycleQosPolicy &rdl = q->property.readerDataLifecycle;
        // Expirations need checking as soon as one of the two purge delays is finite; with the
        // infinite defaults the flag is 0.
        q->checkExpirations = (isFinite(rdl.autopurgeNoWriterSamplesDelay) ||
                               isFinite(rdl.autopurgeDisposedSamplesDelay))
                                  ? 1
                                  : 0;
        if (loanedInfoHooks != nullptr) {
            q->loanedInfoHooks = *loanedInfoHooks;
            q->hasLoanedInfoHooks = 1;
        }
        q->clock = clock;
        q->contentFilter = contentFilter;
        q->viewState = PRES_VIEW_STATE_NEW;
        q->instanceState = PRES_INSTANCE_STATE_ALIVE;
        q->queryFilterEpoch = 1;
        q->notAliveExpiryTime = MOXNtpTime MOX_NTP_TIME_INFINITE;
        q->receptionSequenceNumber = 1;
        q->notAliveSampleState = PRES_SAMPLE_STATE_NOT_READ;
    }
    // Each step runs only if the previous ones succeeded, and the order carries dependencies:
    // entryPools and remoteWriterPool correct the increments and move the limits that readPools,
    // filters and virtualWriters rely on.
    ok = ok && b.skiplistDescription() && b.entryPools() && b.remoteWriterPool() &&
         b.readPools(loanedInfoHooks) && b.filters() && b.streams(typePluginEndpointData) &&
         b.virtualWriters(sharedVirtualWriterList, durableStateConnection);
    if (!ok) {
        PRESPsReaderQueue_delete(q, worker);
        return nullptr;
    }
    q->computeSampleHash = q->property.computeSampleHash;
    return q;
}

// Finalizes the virtual reader's ODBC part ahead of the rest. PRESPsReaderQueue_delete calls it as
// well, so a caller may but need not; a null queue or a queue without virtual reader is ignored.
void PRESPsReaderQueue_preDelete(PRESPsReaderQueue *q) {
    if (q != nullptr && q->virtualReader != nullptr) {
        PRESReaderQueueVirtualReader_finalizeOdbc(q->virtualReader);
    }
}

// Takes apart a complete queue or one whose creation stopped halfway, and accepts null. The order
// matters: users of a pool or list go first, then the pools, then the base, and the structure
// itself last.
void PRESPsReaderQueue_delete(PRESPsReaderQueue *q, REDAWorker *worker) {
    if (q == nullptr) {
        return;
    }
    PRESPsReaderQueue_preDelete(q);
    // Without the pool there can be no remote writer queues to return. A failure is logged and the
    // teardown goes on, as the queue is given up in any case.
    if (q->remoteWriterPool != nullptr &&
        !PRESPsReaderQueue_returnAllRemoteWriterQueues(q, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE, "%s",
                                  "remote writer queues");
    }
    // This sample is embedded in the queue, so it must leave the group list before the queue's
    // memory is freed.
    if (q->virtualWriterList != nullptr && q->notAliveGroupSample.sampleNode.list != nullptr) {
        PRESPsReaderQueueGroupSampleList_removeSample(&q->virtualWriterList->groupSampleList,
                                                      &q->notAliveGroupSample);
    }
    if (q->entryPool != nullptr) {
        returnPolledEntries(q);
    }
    // The virtual reader is deleted through the list that made it, hence before the queue lets go
    // of the list.
    if (q->virtualReader != nullptr) {
        PRESReaderQueueVirtualWriterList_deleteVirtualReader(q->virtualWriterList,
                                                             q->virtualReader);
        q->virtualReader = nullptr;
    }
    if (q->ownsVirtualWriterList && q->property.presentation.accessScope < 2) {
        PRESReaderQueueVirtualWriterList_delete(q->virtualWriterList);
    }
    q->virtualWriterList = nullptr;
    PRESReaderQueueIndexManager_delete(q->indexManager);
    if (q->stream != nullptr) {
        MOXCdrStream_delete(q->stream);
    }
    if (q->batchSampleInfoStream != nullptr) {
        MOXCdrStream_delete(q->batchSampleInfoStream);
    }
    if (q->_queryConditionFilterInfo != nullptr) {
        MOXOsapiHeap_freeBufferAligned(static_cast<char *>(q->_queryConditionFilterInfo));
    }
    deletePool(q->sampleFilterMemberNodePool);
    deletePool(q->ptrArrayPool);
    // The info pool's finalize function reads the hooks from the queue, so the queue must still be
    // intact here.
    deletePool(q->infoPool);
    deletePool(q->coherentSetInfoPool);
    deletePool(q->remoteWriterPool);
    deletePool(q->entryPool);
    deletePool(q->sampleSignaturePool);
    // Uses the type plugin stored in the base, so it has to come before the base is finalized.
    if (q->sharedSample != nullptr && q->base.typePlugin != nullptr &&
        q->base.typePlugin->destroySample != nullptr) {
        q->base.typePlugin->destroySample(q->typePluginEndpointData, q->sharedSample);
    }
    deletePool(q->samplePool);
    if (q->property.topicName != nullptr) {
        MOXOsapiHeap_freeString(q->property.topicName);
    }
    if (q->property.typeName != nullptr) {
        MOXOsapiHeap_freeString(q->property.typeName);
    }
    // createParam is non-null only if the allocator was made; a failed creation zeroes the
    // description.
    if (q->skiplistDescription.createParam != nullptr) {
        REDASkiplist_deleteDefaultAllocator(&q->skiplistDescription);
    }
    PRESReaderQueue_finalize(&q->base);
    MOXOsapiHeap_freeStructure(q);
}

// Only the first call counts: it records the time as lastSampleTime. Repeating it does not move
// that time.
void PRESPsReaderQueue_enable(PRESPsReaderQueue *q, const MOXNtpTime *time) {
    if (q->isEnabled) {
        return;
    }
    q->lastSampleTime = *time;
    q->isEnabled = 1;
}

// Stores the pointer, not a copy: the policy must stay valid until it is replaced or the queue is
// deleted.
void PRESPsReaderQueue_setContentFilterPolicy(PRESPsReaderQueue *q,
                                              const PRESReaderContentFilterPolicy *filter) {
    q->contentFilter = filter;
}

// Property and cached flag change together; setting only the property would leave
// hasFiniteDeadline describing the old period.
void PRESPsReaderQueue_setDeadlinePeriod(PRESPsReaderQueue *q, const MOXNtpTime *period) {
    q->property.deadlinePeriod = *period;
    q->hasFiniteDeadline = isFinite(*period) ? 1 : 0;
}

void PRESPsReaderQueue_setMinimumSeparation(PRESPsReaderQueue *q, const MOXNtpTime *duration) {
    q->property.minimumSeparation = *duration;
}

// Takes over the policy and reports the queue's current status bits. Both outputs are optional,
// the condition mask is reported as 0, and the result is 1 in all cases.
int PRESPsReaderQueue_setReaderDataLifecyclePolicy(PRESPsReaderQueue *q,
                                                   const PRESReaderDataLifecycleQosPolicy *policy,
                                                   void * /*cursorContext*/, uint32_t *statusBits,
                                                   uint32_t *conditionMask,
                                                   REDAWorker * /*worker*/) {
    q->property.readerDataLifecycle = *policy;
    if (isFinite(policy->autopurgeNoWriterSamplesDelay) ||
        isFinite(policy->autopurgeDisposedSamplesDelay)) {
        q->checkExpirations = 1;
    }
    if (statusBits != nullptr) {
        *statusBits = PRESPsReaderQueue_getStatusBits(q);
    }
    if (conditionMask != nullptr) {
        *conditionMask = 0;
    }
    return 1;
}

void PRESPsReaderQueue_getStatistics(const PRESPsReaderQueue *q,
                                     PRESPsDataReaderCacheStatus *status) {
    *status = *q->base.cacheStatus;
}

void PRESPsReaderQueue_setStatistics(PRESPsReaderQueue *q,
                                     const PRESPsDataReaderCacheStatus *status) {
    *q->base.cacheStatus = *status;
}

// Null if the queue's settings did not call for virtual writers; the same goes for the virtual
// reader below.
PRESReaderQueueVirtualWriterList *PRESPsReaderQueue_getVirtualWriterList(PRESPsReaderQueue *q) {
    return q->virtualWriterList;
}

PRESReaderQueueVirtualReader *PRESPsReaderQueue_getVirtualReader(PRESPsReaderQueue *q) {
    return q->virtualReader;
}

REDAInlineList *PRESPsReaderQueue_getAckedRemoteWriterList(PRESPsReaderQueue *q) {
    return &q->ackedRemoteWriterList;
}

// Only 3 keeps its meaning; each other reason, 0 included, becomes 1.
int32_t PRESPsReaderQueue_readerQueueToQueueFailReason(int32_t reason) {
    return reason == 3 ? 3 : 1;
}

// Pool callback for one info buffer: zeroes it, then lets the optional hook set up its part.
// Without a hook it succeeds; otherwise the hook's result is returned.
int PRESPsReaderQueue_entryInfoInitialize(void *info, void *queue) {
    std::memset(info, 0, sizeof(PRESLoanedSampleInfo));
    const auto *q = static_cast<const PRESPsReaderQueue *>(queue);
    if (q->loanedInfoHooks.initialize == nullptr) {
        return 1;
    }
    // The hook sees only the area behind the PRESSampleInfo at the start of the buffer. The
    // finalize callback must use the same offset.
    return q->loanedInfoHooks.initialize(static_cast<char *>(info) + sizeof(PRESSampleInfo),
                                         q->loanedInfoHooks.initializeParam);
}

void PRESPsReaderQueue_entryInfoFinalize(void *info, void *queue) {
    const auto *q = static_cast<const PRESPsReaderQueue *>(queue);
    if (q->loanedInfoHooks.finalize != nullptr) {
        q->loanedInfoHooks.finalize(static_cast<char *>(info) + sizeof(PRESSampleInfo),
                                    q->loanedInfoHooks.finalizeParam);
    }
}

// Builds a 24-bit mask with one bit for each combination of states: sample state within a bit
// pair, view state within a nibble, instance state by nibble, query mode by 12-bit half. One read
// sample, new, alive, in mode 1: 0x555555, then 0x111111, then 0x1001, then 0x001.
uint32_t PRESReadCondition_convertStatusToBits(int32_t readCount, int32_t notReadCount,
                                               int32_t viewState, int32_t instanceState,
                                               int32_t topicQueryMode) {
    uint32_t bits = 0;
    // Even bits stand for read samples and odd bits for unread ones; both can be set at once. With
    // neither, bits stays 0 and the masks below cannot add any.
    if (readCount > 0) {
        bits |= 0x555555u;
    }
    if (notReadCount > 0) {
        bits |= 0xAAAAAAu;
    }
    // The lower two bits of each nibble are for a new view, the upper two for a view that is not
    // new.
    if (viewState == PRES_VIEW_STATE_NEW) {
        bits &= 0x333333u;
    } else if (viewState == PRES_VIEW_STATE_NOT_NEW) {
        bits &= 0xCCCCCCu;
    }
    // Each instance state keeps one nibble in either half: alive nibbles 0 and 3, disposed 1 and
    // 4, no writers 2 and 5.
    if (instanceState == PRES_INSTANCE_STATE_ALIVE) {
        bits &= 0xF00Fu;
    } else if (instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
        bits &= 0xF00F0u;
    } else if (instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
        bits &= 0xF00F00u;
    }
    // Mode 1 keeps the lower half and mode 2 the upper. Any other mode keeps both, so the example
    // above would give 0x1001.
    if (topicQueryMode == 1) {
        bits &= 0xFFFu;
    } else if (topicQueryMode == 2) {
        bits &= 0xFFF000u;
    }
    return bits;
}

// Computed afresh from the counters and states on each call, so there is no cached mask to keep up
// to date.
uint32_t PRESPsReaderQueue_getStatusBits(const PRESPsReaderQueue *q) {
    return PRESReadCondition_convertStatusToBits(q->readEntryCount, q->notReadEntryCount,
                                                 q->viewState, q->instanceState,
                                                 q->base.topicQueryMode);
}

// Adds delta, which may be negative, to the entry count and mirrors it in the cache status.
// entryCount is kept even if there is no status to update.
void PRESPsReaderQueue_countEntrySample(PRESPsReaderQueue *q, int32_t delta) {
    q->entryCount += delta;
    PRESPsDataReaderCacheStatus *status = q->base.cacheStatus;
    if (status == nullptr) {
        return;
    }
    status->sampleCount = q->entryCount;
    // The peak only rises: from a count of 3 and a peak of 5, a delta of -1 gives a count of 2 and
    // leaves the peak at 5.
    if (status->sampleCount > status->sampleCountPeak) {
        status->sampleCountPeak = status->sampleCount;
    }
}

int32_t PRESPsReaderQueue_getMaxSerializedSize(const PRESPsReaderQueue *q) {
    return pavo::pres::wire::maxSerializedLength(q->property.readerGuid.objectId,
                                                 q->property.base.maxUncompressedSize);
}

} // extern "C"
