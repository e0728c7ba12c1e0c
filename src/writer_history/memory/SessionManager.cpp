// The writer history's sessions: their samples, counters, keep-duration
// state, lookup and iteration.
#include <cstddef>
#include <cstring>

#include "common_plugin/Common.h"
#include "log/WriterHistoryLog.h"
#include "memory/keepDuration.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_time.h"
#include "reda/fastBuffer.hpp"
#include "writer_history/sampleKind.hpp"
#include "writer_history/sequenceNumber.hpp"
#include "writer_history/writer_history_sessionManager.h"

using namespace pavo::writer_history;

namespace {

using Manager = WriterHistorySessionManager;
using Session = WriterHistorySession;
using Sample = PAVO_WriterHistory_Sample;

constexpr int kSessionSubmodule = 0x2000;

// The ## before __VA_ARGS__ drops the comma when a message has no arguments.
#define SessionLog(level, message, ...)                                                            \
    MOXLog_logMessage(PAVO_WriterHistory_Log_g_instrumentationMask,                                \
                      PAVO_WriterHistory_Log_g_submoduleMask, level, kSessionSubmodule,            \
                      MODULE_WRITER_HISTORY, message, ##__VA_ARGS__)
#define SessionLogTemplate(level, message, format, ...)                                            \
    MOXLog_logMessageParamString(PAVO_WriterHistory_Log_g_instrumentationMask,                     \
                                 PAVO_WriterHistory_Log_g_submoduleMask, level, kSessionSubmodule, \
                                 MODULE_WRITER_HISTORY, message, format, ##__VA_ARGS__)

void logCreate(const char *what) {
    SessionLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_CREATION_FAILURE_s, what);
}

void logGet(const char *what) {
    SessionLogTemplate(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", what);
}

// Passing null through lets callers wrap a lookup or a list end directly and test only the sample.
Sample *sampleOf(const REDASkiplistNode *node) {
    return node == nullptr ? nullptr : static_cast<Sample *>(node->userData);
}

// The session lists' node levels: one node in four rises a level (the
// pairs of ones that end a random word, at most maximumLevel of them, capped
// at log4 of the list's size), drawn from the manager's own xorshift state.
// A list grows at its end with every write, and a node above level 0 is
// linked at each of its levels: a quarter of the nodes pay that, not half,
// while a search by number takes about as many steps as with one in two.
// A list of fewer than four samples (the usual keep-last-1 history) always
// takes level 0 and draws nothing.
int8_t sessionListLevel(void *param, int8_t maximumLevel, int count) {
    if (maximumLevel <= 0 || count < 4) {
        return 0;
    }
    // For a count of 100 the highest set bit is bit 6, so the cap is 3, as 64 <= 100 < 256. The
    // early return above keeps zero away from the bit count, which is undefined for it.
    const int cap = (31 - __builtin_clz(static_cast<unsigned int>(count))) / 2;
    auto *state = static_cast<uint32_t *>(param);
    uint32_t x = *state;
    // Xorshift never leaves a state of zero, so the state must start nonzero; the manager's
    // constructor sets its lowest bit for that.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    // The pairs are shifted out of a copy, so the stored state keeps the whole word for the next
    // draw.
    uint32_t r = x;
    int level = 0;
    // A word ending in binary 10111111 has three pairs of ones and asks for level 3; in a list of
    // 20 samples the cap is 2, and the node gets level 2.
    while ((r & 3u) == 3u && level < cap && level < maximumLevel) {
        ++level;
        r >>= 2;
    }
    return static_cast<int8_t>(level);
}

// The session list's order: the first 64-bit word of the sample.
int compareSampleSn(const void *nodeUserData, const void *key) {
    // The casts hold because the generator sample leads the sample and its number leads the
    // generator sample. Lookups can therefore pass a bare sequence number as the key.
    return REDASequenceNumber_compare(static_cast<const REDASequenceNumber *>(nodeUserData),
                                      static_cast<const REDASequenceNumber *>(key));
}

// The session list is ordered by this number, and removal searches by it, so it must not change
// while the sample is listed.
const Sn &snOf(const Sample *s) {
    return s->generatorSample.sn;
}
const Sn &virtualSnOf(const Sample *s) {
    return s->generatorSample.virtualSn;
}

// Both conditions are needed. nonReclaimableSampleCount counts the listed samples for which this
// is false, end-of-coherent-set markers apart, so code that sets the second of the two flags must
// also lower that count.
bool reclaimable(const Sample *s) {
    return s->acknowledged != 0 && s->keepDurationElapsed != 0;
}

// addSample and removeSample both use this test for batchCount, so a listed sample's kind must not
// change between batch and non-batch.
bool isBatchKind(int kind) {
    return kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH ||
           kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH_END_COHERENT_SET;
}

// Creates a pool from sizes that may come unset: size and alignment are raised to at least 1, and
// a negative initial count becomes 0. The same param goes to the initializer and the finalizer.
REDAFastBufferPool *pool(int size, int alignment, int initial, int maximal, const char *name,
                         REDAFastBufferPoolBufferInitializeFunction init = nullptr,
                         REDAFastBufferPoolBufferFinalizeFunction fini = nullptr,
                         void *param = nullptr, bool zeroed = false) {
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = initial < 0 ? 0 : initial;
    p.growth.maximal = maximal;
    // A pool may not start above its limit: 32 initial buffers with a maximum of 9 become 9. A
    // negative maximum sets no cap.
    if (maximal >= 0 && p.growth.initial > maximal) {
        p.growth.initial = maximal;
    }
    p.growth.increment = -1;
    p.zeroBufferContent = zeroed ? 1 : 0;
    return REDAFastBufferPool_newWithParams(size < 1 ? 1 : size, alignment < 1 ? 1 : alignment,
                                            init, param, fini, param, &p, name, 0);
}

// Where a sample's own serialized-data array keeps its reference count, which
// the samples of the other sessions share with it: in the array's buffer,
// after the array, so that the two are got and given back as one.
size_t refCountOffset(const Manager *self) {
    // Rounds the array size up to the count's alignment: 10 bytes put the count at offset 12, 16
    // bytes at offset 16. A negative size counts as 0.
    const int32_t size = self->property.sampleSerializedDataSize.size;
    const size_t bytes = size < 0 ? 0 : static_cast<size_t>(size);
    return (bytes + alignof(int32_t) - 1) / alignof(int32_t) * alignof(int32_t);
}

// Valid only for arrays from sampleSerializedDataPool, whose buffers are made with room for the
// count behind the array.
int32_t *refCountOf(const Manager *self, MIGGeneratorSerializedData *data) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<unsigned char *>(data) +
                                       refCountOffset(self));
}

// Takes the pointer by reference to clear it, and skips null, so that a manager whose construction
// stopped halfway can be deleted too.
void deletePool(REDAFastBufferPool *&p) {
    if (p != nullptr) {
        REDAFastBufferPool_delete(p);
        p = nullptr;
    }
}

// Starts a walk at remembered when it is still listed, else at the first node.
REDASkiplistNode *resumeAt(const Session *s, const Sample *remembered) {
    if (remembered != nullptr) {
        // The number is read through the remembered pointer, so that pointer must not outlive its
        // sample in the list; removeSample clears both remembered samples for this reason. The
        // identity test rejects another sample found under the same number.
        REDASkiplistNode *n = skiplistFind(&s->sampleList, &snOf(remembered));
        if (n != nullptr && n->userData == remembered) {
            return n;
        }
    }
    return skiplistFirst(&s->sampleList);
}

// The later of two limits: written at 10 s with a keep duration of 2 s, a sample is kept until 12
// s if its deadline is 11 s, and until 13 s if the deadline is 13 s.
MOXNtpTime keepUntil(const Session *s, const Sample *p) {
    return timeMax(timeSum(p->writerTimestamp, s->keepDuration), p->keepDeadline);
}

// Gives back the loan the iterator holds on the sample it stands on.
void releaseUnder(Session *session) {
    // The loan is found through iterationNode, so this has to run before that node is moved or
    // cleared. Without a held loan it changes nothing.
    Sample *s = session->iterationHoldsLoan ? sampleOf(session->iterationNode) : nullptr;
    if (s != nullptr && s->loanCount > 0) {
        --s->loanCount;
    }
    session->iterationHoldsLoan = 0;
}

// Where a selecting walk starts: nextSample's first step; the later ones
// stand on the node select left (a removal steps the session's node back,
// never away).
REDASkiplistNode *firstSelectedNode(Session *s) {
    releaseUnder(s);
    REDASkiplistNode *node = s->iterationStartNode;
    // A start node set by beginSampleIteration is itself the first sample to look at, and it is
    // used once.
    if (node != nullptr) {
        s->iterationStartNode = nullptr;
    } else if (s->iterationNode != nullptr) {
        // For a walk from the beginning the session's node is the list head, so its successor is
        // the first sample.
        node = s->iterationNode->forward[0];
    }
    return node;
}

// Shares one int with the return codes, so it must differ from those selectOne can give.
constexpr int kGoOn = -1;

// select's verdict on node's sample, lent while select looks at it as
// nextSample lends it; a sample passed over gives its loan back at once
// (unless a removal did): kGoOn, or the walk's result with *outSample set
// for a take.
int selectOne(Session *s, REDASkiplistNode *node, Sample **outSample,
              WriterHistorySampleSelectFnc select, void *param) {
    // Set before select runs: if select removes the sample, removeSample sees the iterator
    // standing on it, gives the loan back and steps back to the predecessor.
    s->iterationNode = node;
    Sample *sample = sampleOf(node);
    ++sample->loanCount;
    s->iterationHoldsLoan = 1;
    const int verdict = select(param, sample);
    if (verdict == 0) {
        // A removal inside select has already cleared this flag. Lowering the count again would
        // take back a loan that is no longer there.
        if (s->iterationHoldsLoan != 0) {
            --sample->loanCount;
            s->iterationHoldsLoan = 0;
        }
        return kGoOn;
    }
    // Verdict 1 takes the sample, 2 ends the walk without one, and other nonzero values are
    // failures. In these cases the loan stays until the iteration moves on or ends.
    if (verdict == 1) {
        *outSample = sample;
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    return verdict == 2 ? PAVO_WRITER_HISTORY_RETCODE_OK : PAVO_WRITER_HISTORY_RETCODE_ERROR;
}

SpacingInputs spacingInputs(const Manager *self) {
    return SpacingInputs{self->property.batchingEnabled, self->property.batchSampleSpacingDivisor,
                         self->property.historyDepth, self->property.maxSamplesPerBatch};
}

} // namespace

extern "C" {

// Runs when the pool creates a buffer, with the manager as param. It clears the whole sample once;
// later uses go through clearForReuse, which leaves the filter status alone. Returns nonzero on
// success.
int WriterHistorySessionSample_initialize(void *buffer, void *param) {
    auto *sample = static_cast<Sample *>(buffer);
    const auto *self = static_cast<const Manager *>(param);
    std::memset(sample, 0, sizeof(*sample));
    if (self != nullptr && self->keepFilterStatus) {
        return COMMENDFilterStatus_init(&sample->filterStatus, self->property.filterStatusCapacity);
    }
    return 1;
}

void WriterHistorySessionSample_finalize(void *buffer, void *) {
    // Without filter statuses in the manager, this gets the zeroed status that the initializer
    // left.
    COMMENDFilterStatus_finalize(&static_cast<Sample *>(buffer)->filterStatus);
}

// Builds the manager step by step and returns null after undoing everything if a step fails. The
// address of sharedSnCounter is kept, so the counter must outlive the manager. It is kept even
// when the sessions use their own counters, as the lookups report virtual numbers from it.
Manager *WriterHistorySessionManager_new(
    const WriterHistorySessionManagerProperty *property, REDASequenceNumber *sharedSnCounter,
    int useSharedSnCounter, const WriterHistorySessionManager_LateJoinerFilter *lateJoinerFilter) {
    Manager *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct WriterHistorySessionManager)) {
        SessionLog(MOX_LOG_BIT_EXCEPTION, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                   static_cast<int>(sizeof(Manager)));
        return nullptr;
    }
    // Deletion tests pointers and flags to see what exists, so the structure must be zero before
    // the first step that can fail.
    std::memset(self, 0, sizeof(*self));
    self->property = *property;
    // The argument points to a function pointer. Without one, findSample lets each sample through.
    self->lateJoinerFilter = lateJoinerFilter != nullptr ? *lateJoinerFilter : nullptr;
    self->sessionCount = property->sessionCount;
    self->sharedSnCounter = sharedSnCounter;
    // A negative maxBatches means that batches are not limited.
    self->batchLimitEnabled = property->batchingEnabled && property->maxBatches >= 0 ? 1 : 0;
    self->maxBatches = property->maxBatches;
    const WriterHistorySessionManagerProperty &p = self->property;
    const int sessions = p.sessionCount < 1 ? 1 : p.sessionCount;
    const uint32_t encapsulations = p.encapsulationCount;
    auto fail = [&](const char *what) {
        logCreate(what);
        WriterHistorySessionManager_delete(self);
        return nullptr;
    };

    // One allocator description serves the lists of all sessions, so it has to exist before them
    // and go after them.
    if (!REDASkiplist_newDefaultAllocator(
            &self->skiplistDescription, REDA_SKIPLIST_MAX_LEVEL,
            static_cast<unsigned>(p.initialSamples < 0 ? 0 : p.initialSamples))) {
        return fail("skiplistDescription");
    }
    self->skiplistDescriptionCreated = 1;
    // The lowest bit is forced on because the level generator's state must not be zero.
    self->levelState = static_cast<uint32_t>(MOXOsapiUtility_rand()) | 1u;
    // Set before the session lists are initialized with this description.
    self->skiplistDescription.levelGenerator = sessionListLevel;
    self->skiplistDescription.generatorParam = &self->levelState;

    // Pool sizes cover all sessions together: with 2 sessions, 32 initial samples and at most 100,
    // the pools start at 64 and may grow to 2 * 100 + 2 = 202. A negative maxSamples gives -1, no
    // cap.
    const int initial = sessions * (p.initialSamples < 0 ? 0 : p.initialSamples);
    // One sample more per session than the history's entries: the open batch
    // of a batching writer, or the end-of-coherent-set marker, which takes a
    // session sample of its own in a full history.
    const int maximal = p.maxSamples < 0 ? -1 : sessions * p.maxSamples + sessions;
    // Each array with room for its reference count (no pool of counts).
    const int arrayAlignment = p.sampleSerializedDataSize.alignment < 4
                                   ? static_cast<int>(alignof(int32_t))
                                   : p.sampleSerializedDataSize.alignment;
    // The alignment is at least that of the count, or the count behind the array could be
    // misaligned.
    self->sampleSerializedDataPool = pool(static_cast<int>(refCountOffset(self) + sizeof(int32_t)),
                                          arrayAlignment, initial, maximal, "sampleSerializedData");
    if (self->sampleSerializedDataPool == nullptr) {
        return fail("sampleSerializedDataPool");
    }
    // Optional: without this callback the allocator stays null and is passed as such to the buffer
    // functions.
    if (p.newAllocator != nullptr) {
        const int alignment =
            p.serializedDataBufferSize.alignment < 4 ? 4 : p.serializedDataBufferSize.alignment;
        self->allocator = p.newAllocator(p.allocatorParameter, p.serializedDataBufferSize.size,
                                         alignment, initial);
        if (self->allocator == nullptr) {
            return fail("newAllocator");
        }
    }
    self->sampleInlineQosPool = pool(p.sampleInlineQosSize.size, p.sampleInlineQosSize.alignment,
                                     initial, maximal, "sampleInlineQos");
    if (self->sampleInlineQosPool == nullptr) {
        return fail("sampleInlineQosPool");
    }
    // The pools below stay null without batching. returnSample looks at the sample's own pointers,
    // so a single sample never reaches them.
    if (p.batchingEnabled) {
        // Slots per batch: the configured maximum, or as many pointers as fit in the metadata size
        // when there is no maximum. 2048 bytes of metadata with 8-byte pointers give 256; the
        // result is at least 1.
        const int pointers =
            p.maxSamplesPerBatch > 0
                ? p.maxSamplesPerBatch
                : (p.sampleMetaDataSize.size / static_cast<int>(sizeof(void *)) < 1
                       ? 1
                       : p.sampleMetaDataSize.size / static_cast<int>(sizeof(void *)));
        self->virtualSamplePtrArrayPool =
            pool(pointers * static_cast<int>(sizeof(void *)), alignof(void *), initial, maximal,
                 "virtualSamplePtrArray", nullptr, nullptr, nullptr, true);
        if (self->virtualSamplePtrArrayPool == nullptr) {
            return fail("virtualSamplePtrArrayPool");
        }
        self->batchEncapsulationKindPool =
            pool(static_cast<int>(sizeof(uint16_t) * (encapsulations < 1 ? 1 : encapsulations)),
                 alignof(uint16_t), initial, maximal, "batchEncapsulationKind");
        if (self->batchEncapsulationKindPool == nullptr) {
            return fail("batchEncapsulationKindPool");
        }
        // One info buffer per encapsulation and sample, so the limit is multiplied: 202 samples
        // with 2 encapsulations may use 404.
        self->sampleInfoPool = pool(
            p.sampleMetaDataSize.size, p.sampleMetaDataSize.alignment, initial,
            maximal < 0 ? -1 : maximal * static_cast<int>(encapsulations < 1 ? 1 : encapsulations),
            "sampleInfo");
        if (self->sampleInfoPool == nullptr) {
            return fail("sampleInfoPool");
        }
        // With a single encapsulation the info list is the one inside the sample. openBatch makes
        // the same distinction, and the two tests must agree.
        if (encapsulations > 1) {
            self->sampleInfoArrayPool =
                pool(static_cast<int>(sizeof(REDABuffer) * encapsulations), alignof(REDABuffer),
                     initial, maximal, "sampleInfoArray", nullptr, nullptr, nullptr, true);
            if (self->sampleInfoArrayPool == nullptr) {
                return fail("sampleInfoArrayPool");
            }
        }
        self->batchStatusPool =
            pool(sizeof(PAVO_WriterHistory_BatchStatus), alignof(PAVO_WriterHistory_BatchStatus),
                 initial, maximal, "batchStatus", nullptr, nullptr, nullptr, true);
        if (self->batchStatusPool == nullptr) {
            return fail("batchStatusPool");
        }
        // As many slots as the virtual sample array; openBatch derives the sample's entryCapacity
        // from this buffer size.
        self->entryArrayPool =
            pool(pointers * static_cast<int>(sizeof(void *)), alignof(void *), initial, maximal,
                 "entryArray", nullptr, nullptr, nullptr, true);
        if (self->entryArrayPool == nullptr) {
            return fail("entryArrayPool");
        }
    }
    // Must be settled before the sample pool is made, because the pool's initializer reads it
    // through the manager. A capacity of -1 turns the statuses off.
    self->keepFilterStatus = p.keepFilterStatus && p.filterStatusCapacity != -1 ? 1 : 0;
    // The configured size may be larger than the sample, never smaller. Bytes beyond
    // sizeof(Sample) are cleared by neither the initializer nor clearForReuse.
    const int sampleSize = p.sampleSize.size < static_cast<int>(sizeof(Sample))
                               ? static_cast<int>(sizeof(Sample))
                               : p.sampleSize.size;
    self->samplePool =
        pool(sampleSize, alignof(Sample), initial, maximal, "samplePool",
             WriterHistorySessionSample_initialize, WriterHistorySessionSample_finalize, self);
    if (self->samplePool == nullptr) {
        return fail("samplePool");
    }
    // Not multiplied by the sessions, with one more cookie for an open batch. When cookieSize is
    // not positive there is no pool, and takeCookie uses the heap.
    if (p.cookieSize > 0) {
        self->cookiePool =
            pool(p.cookieSize, 4, p.initialSamples,
                 p.maxSamples < 0 ? -1 : p.maxSamples + (p.batchingEnabled ? 1 : 0), "cookie");
        if (self->cookiePool == nullptr) {
            return fail("cookiePool");
        }
    }
    if (!MOXOsapiHeap_allocateArray(&self->sessions, sessions, struct WriterHistorySession)) {
        return fail("sessions");
    }
    // Zeroed so that a failure while the lists are set up leaves sampleListInitialized at 0 for
    // the sessions not reached, and deletion skips their lists.
    std::memset(self->sessions, 0, sizeof(Session) * static_cast<size_t>(sessions));
    // At least 1, even if the property asked for no sessions.
    self->sessionCount = sessions;

    // With a dynamic duration the sessions start between the two bounds, until
    // setDynamicSampleKeepDuration replaces the value.
    const MOXNtpTime keep =
        p.dynamicSampleKeepDuration
            ? keepDurationMidpoint(p.minSampleKeepDuration, p.maxSampleKeepDuration)
            : p.minSampleKeepDuration;
    for (int i = 0; i < sessions; ++i) {
        Session *s = &self->sessions[i];
        // snCounter points either to the shared counter or into the session itself, so the
        // sessions array must not be moved. addSample advances only nextSn; a shared counter has
        // to be advanced by its owner.
        if (useSharedSnCounter && sharedSnCounter != nullptr) {
            s->snCounter = sharedSnCounter;
        } else {
            s->nextSn = kSnOne;
            s->snCounter = &s->nextSn;
        }
        s->ackRequired = 1;
        // Infinite stands for no sample yet; setWriterTimestamp tests for it to recognize the
        // first one.
        s->keepDeadlineBase = kTimeInfinite;
        s->keepDuration = keep;
    }
    // Session 0 speaks for the others here, since they were all given the same duration.
    self->keepDurationSpacing =
        keepDurationSpacing(self->sessions[0].keepDuration, spacingInputs(self), true);
    for (int i = 0; i < sessions; ++i) {
        Session *s = &self->sessions[i];
        if (!REDASkiplist_init(&s->sampleList, &self->skiplistDescription, compareSampleSn, nullptr,
                               0, 0)) {
            SessionLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_INIT_FAILURE_s, "sampleList");
            WriterHistorySessionManager_delete(self);
            return nullptr;
        }
        // Set only after the list was initialized: deletion walks and finalizes the lists that
        // carry this mark.
        s->sampleListInitialized = 1;
        s->guid = p.writerGuid;
        // Sessions differ in the bits above the lowest byte, which stays as it is: object id 0x102
        // becomes 0x302 for session 2.
        s->guid.objectId += 256u * static_cast<uint32_t>(i);
    }
    // The manager keeps its own copies of the encapsulation arrays, so the caller's may go away
    // after this call.
    if (encapsulations > 0) {
        if (!MOXOsapiHeap_allocateArray(&self->encapsulations, static_cast<int>(encapsulations),
                                        struct MOXEncapsulationInfo)) {
            SessionLog(MOX_LOG_BIT_EXCEPTION, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                       static_cast<int>(encapsulations),
                       static_cast<int>(sizeof(MOXEncapsulationInfo)));
            WriterHistorySessionManager_delete(self);
            return nullptr;
        }
        if (p.encapsulations != nullptr) {
            std::memcpy(self->encapsulations, p.encapsulations,
                        sizeof(MOXEncapsulationInfo) * encapsulations);
        }
        // Stays 0 until the array exists, so that code looping over the encapsulations has an
        // array to read.
        self->encapsulationCount = encapsulations;
        if (p.instanceKeyDataSize != nullptr) {
            if (!MOXOsapiHeap_allocateArray(&self->instanceKeyDataSize,
                                            static_cast<int>(encapsulations),
                                            struct PAVO_WriterHistory_BufferProperty)) {
                SessionLog(MOX_LOG_BIT_EXCEPTION, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                           static_cast<int>(encapsulations),
                           static_cast<int>(sizeof(PAVO_WriterHistory_BufferProperty)));
                WriterHistorySessionManager_delete(self);
                return nullptr;
            }
            std::memcpy(self->instanceKeyDataSize, p.instanceKeyDataSize,
                        sizeof(PAVO_WriterHistory_BufferProperty) * encapsulations);
        }
    }
    // The copy must not point at the caller's arrays.
    self->property.encapsulations = self->encapsulations;
    // Null when no key sizes were given, which getBuffers tests for.
    self->property.instanceKeyDataSize = self->instanceKeyDataSize;
    return self;
}

// Accepts null and half-built managers. Samples go first, because returning them needs the
// sessions, the pools and the allocator; the skiplist description goes after the lists that use
// it.
void WriterHistorySessionManager_delete(Manager *self) {
    if (self == nullptr) {
        return;
    }
    if (self->sessions != nullptr) {
        for (int i = 0; i < self->sessionCount; ++i) {
            Session *s = &self->sessions[i];
            // The node is part of the session, so a list still linking to it would point into
            // freed memory.
            if (s->historyNode.list != nullptr) {
                REDAInlineList_removeNodeEA(s->historyNode.list, &s->historyNode);
            }
            if (s->sampleListInitialized) {
                for (REDASkiplistNode *n = skiplistFirst(&s->sampleList); n != nullptr;) {
                    // Read before the node is deleted below.
                    REDASkiplistNode *next = n->forward[0];
                    Sample *sample = sampleOf(n);
                    // The search needs the sample's number, so the node leaves the list before the
                    // sample goes back to its pool.
                    REDASkiplist_removeNodeEA(&s->sampleList, &snOf(sample));
                    REDASkiplist_deleteNode(&s->sampleList, n);
                    WriterHistorySessionManager_returnSample(self, sample);
                    n = next;
                }
                REDASkiplist_finalize(&s->sampleList);
                s->sampleListInitialized = 0;
            }
            // The open batch is not in the list, as addSample clears this pointer when it lists a
            // sample, so nothing is returned twice.
            if (s->batchSample != nullptr) {
                WriterHistorySessionManager_returnSample(self, s->batchSample);
            }
        }
        MOXOsapiHeap_freeArray(self->sessions);
        // No sample may be returned after this, since returnSample looks up its session.
        self->sessions = nullptr;
    }
    deletePool(self->batchStatusPool);
    // Runs the sample finalizer, which releases the filter statuses.
    deletePool(self->samplePool);
    deletePool(self->cookiePool);
    deletePool(self->sampleSerializedDataPool);
    deletePool(self->refCountPool);
    if (self->encapsulations != nullptr) {
        MOXOsapiHeap_freeArray(self->encapsulations);
    }
    if (self->instanceKeyDataSize != nullptr) {
        MOXOsapiHeap_freeArray(self->instanceKeyDataSize);
    }
    // Reached after the samples have handed their buffers back to the allocator.
    if (self->allocator != nullptr && self->property.deleteAllocator != nullptr) {
        self->property.deleteAllocator(self->allocator);
    }
    deletePool(self->sampleInfoPool);
    deletePool(self->sampleInfoArrayPool);
    deletePool(self->sampleInlineQosPool);
    deletePool(self->virtualSamplePtrArrayPool);
    deletePool(self->batchEncapsulationKindPool);
    deletePool(self->entryArrayPool);
    if (self->skiplistDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&self->skiplistDescription);
    }
    MOXOsapiHeap_freeStructure(self);
}

} // extern "C"

namespace {

// Clears a pooled sample in three spans, around the extra data and the
// filter status.
void clearForReuse(Sample *sample) {
    // compareSampleSn relies on this layout as well, reading a sample's address as the address of
    // its number.
    static_assert(offsetof(Sample, generatorSample) == 0, "the generator sample leads");
    auto *const bytes = reinterpret_cast<unsigned char *>(sample);
    constexpr size_t kExtra = offsetof(MIGGeneratorSample, extraData);
    constexpr size_t kAfterExtra = kExtra + MIG_GENERATOR_SAMPLE_EXTRA_DATA_SIZE;
    constexpr size_t kStatus = offsetof(Sample, filterStatus);
    constexpr size_t kAfterStatus = kStatus + sizeof(COMMENDFilterStatus);
    // Were the order reversed, the length of the middle span would wrap to a huge unsigned value.
    static_assert(kAfterExtra <= kStatus, "the filter status follows the generator sample");
    std::memset(bytes, 0, kExtra);
    std::memset(bytes + kAfterExtra, 0, kStatus - kAfterExtra);
    std::memset(bytes + kAfterStatus, 0, sizeof(Sample) - kAfterStatus);
}

// One new sample of a session: its batch or single-sample arrays, its
// serialized data (shared, or of its own with a cookie and the allocator's
// buffers), and its stamps.
class NewSample {
  public:
    // The reason is held by reference and already says error when this runs, so most failure paths
    // need not touch it.
    NewSample(Manager *self, int &reason, int session, int kind, const void *userData)
        : self_(self), reason_(reason), session_(session), kind_(kind), userData_(userData),
          batching_(self->property.batchingEnabled != 0),
          encapsulations_(self->encapsulationCount) {}

    Sample *run(const REDASequenceNumber *virtualSn, const MIGRtpsKeyHash *keyHash,
                const REDABuffer *instanceKeys, const MIGRtpsGuid *virtualWriterGuid,
                const MOXNtpTime *sourceTimestamp, const MOXNtpTime *writerTimestamp,
                const MIGRtpsGuid *directedReaderGuid, const COMMENDFilterStatus *filterStatus,
                int allocateBuffers, MIGGeneratorSerializedData *sharedSerializedData,
                int32_t *sharedRefCount, const REDABuffer *cookie);

  private:
    // When one of these steps fails, the sample has already gone back or was never got. The caller
    // only has to return null and must not use sample_ again.
    bool take(const REDASequenceNumber *virtualSn);
    bool openBatch();
    MIGGeneratorSerializedData *newSerializedData(const char *what);
    bool takeCookie(const REDABuffer *cookie);
    bool getBuffers(MIGGeneratorSerializedData *data, const REDABuffer *instanceKeys);
    bool getBuffer(MIGGeneratorSerializedData &data, const MOXEncapsulationInfo &info,
                   uint32_t requested);

    // The sample goes back; reason_ stays an error.
    bool failed(const char *what) {
        // Null when the failure was already logged in more detail.
        if (what != nullptr) {
            logGet(what);
        }
        // Works on a half-filled sample, since returnSample checks each part before giving it
        // back. It also withdraws an open batch from its session.
        WriterHistorySessionManager_returnSample(self_, sample_);
        return false;
    }

    Manager *self_;
    // Becomes OK only at the end of run; getBuffers sets its own code when the allocator has run
    // dry.
    int &reason_;
    int session_;
    int kind_;
    // The application's data, used to ask for no key size and to recognize a buffer that is that
    // very data.
    const void *userData_;
    bool batching_;
    uint32_t encapsulations_;
    Session *s_ = nullptr;
    Sample *sample_ = nullptr;
};

// Builds the sample but does not list it. The number is only read from the counter, so two samples
// made without an addSample between them get the same one.
Sample *NewSample::run(const REDASequenceNumber *virtualSn, const MIGRtpsKeyHash *keyHash,
                       const REDABuffer *instanceKeys, const MIGRtpsGuid *virtualWriterGuid,
                       const MOXNtpTime *sourceTimestamp, const MOXNtpTime *writerTimestamp,
                       const MIGRtpsGuid *directedReaderGuid,
                       const COMMENDFilterStatus *filterStatus, int allocateBuffers,
                       MIGGeneratorSerializedData *sharedSerializedData, int32_t *sharedRefCount,
                       const REDABuffer *cookie) {
    if (!take(virtualSn)) {
        return nullptr;
    }
    if (batching_) {
        if (!openBatch()) {
            return nullptr;
        }
    } else {
        // A session with its own counter numbers by it. With a shared counter the caller's virtual
        // number is used: with the counter at 8 and a virtual number of 7, the sample gets 7.
        // Without a virtual number it gets the 8.
        sample_->generatorSample.sn =
            s_->snCounter == &s_->nextSn || virtualSn == nullptr ? *s_->snCounter : *virtualSn;
        if (keyHash != nullptr) {
            sample_->generatorSample.keyHash = *keyHash;
        }
        // A single sample needs one slot of each array and uses those inside itself. returnSample
        // tells them from pooled arrays by their address.
        sample_->virtualSamples = &sample_->virtualSampleInline;
        sample_->entries = &sample_->entryInline;
        sample_->entryCapacity = 1;
    }
    if (virtualWriterGuid != nullptr) {
        std::memcpy(sample_->generatorSample.virtualWriterGuid, virtualWriterGuid, 16);
    }
    sample_->generatorSample.inlineQosPool = self_->sampleInlineQosPool;

    const bool keyOnly = keyOnlyKind(kind_);
    // An array without a reference count belongs to its one sample: it is
    // never shared, or it would go back to its pool once per sharer.
    if (sharedSerializedData != nullptr && sharedRefCount != nullptr) {
        // The second session's sample takes the count from 1 to 2. The buffers go back when the
        // last sharer returns its sample.
        sample_->generatorSample.serializedData = sharedSerializedData;
        sample_->refCount = sharedRefCount;
        ++*sharedRefCount;
    } else {
        // Buffers of its own: asked for, a batch's, or a key-only sample's.
        const bool own = allocateBuffers || batching_ || keyOnly;
        MIGGeneratorSerializedData *data =
            newSerializedData(own ? "Sample serialized data\n" : "Serialized data\n");
        if (data == nullptr) {
            return nullptr;
        }
        if (own) {
            if (!takeCookie(cookie) || !getBuffers(data, instanceKeys)) {
                return nullptr;
            }
            sample_->refCount = refCountOf(self_, data);
            *sample_->refCount = 1;
        }
    }
    // Copies into the status that this pooled sample keeps between uses.
    if (self_->keepFilterStatus && filterStatus != nullptr) {
        COMMENDFilterStatus_copy(&sample_->filterStatus, filterStatus);
    }
    if (sourceTimestamp != nullptr) {
        sample_->generatorSample.sourceTimestamp = *sourceTimestamp;
    }
    // This also moves the session's keep deadline base, so it runs once no further step can fail;
    // otherwise a sample that never existed would shift its successor's deadline.
    WriterHistorySessionManager_setWriterTimestamp(self_, sample_, writerTimestamp);
    if (directedReaderGuid != nullptr) {
        sample_->generatorSample.directedReaderGuid = *directedReaderGuid;
    }
    reason_ = PAVO_WRITER_HISTORY_RETCODE_OK;
    return sample_;
}

// The sample from the pool, cleared but for the words the record keeps
// across every get and return: its filter status, and the writer's extra
// data, zero in a pooled sample (set only for the span of one hand-over to
// the services, and cleared again before the write returns).
bool NewSample::take(const REDASequenceNumber *virtualSn) {
    s_ = &self_->sessions[session_];
    sample_ = static_cast<Sample *>(pavo::reda::poolGet(self_->samplePool));
    if (sample_ == nullptr) {
        logGet("Buffer to create a sample\n");
        return false;
    }
    clearForReuse(sample_);
    // Stays set until addSample lists the sample, and removeSample sets it again.
    sample_->notInSession = 1;
    // returnSample finds the session through this index, so it must be right before any later step
    // can fail.
    sample_->sessionIndex = session_;
    sample_->updateSessionIndex = session_;
    if (virtualSn != nullptr) {
        sample_->generatorSample.virtualSn = *virtualSn;
    }
    sample_->kind = kind_;
    return true;
}

// A batch sample: the session's open batch, with its sample infos, arrays
// of virtual samples and entries, status and encapsulation ids.
bool NewSample::openBatch() {
    // Takes the arrays a batch needs from their pools. The sample becomes the session's open batch
    // at once; if a step fails, returnSample clears that again.
    MIGGeneratorSample &g = sample_->generatorSample;
    s_->batchSample = sample_;
    // A batch gets an all-zero hash of full length; the caller's key hash is used only for single
    // samples.
    std::memset(g.keyHash.value, 0, MIG_RTPS_KEY_HASH_MAX_LENGTH);
    g.keyHash.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    if (encapsulations_ < 2) {
        g.sampleInfoList = &g.sampleInfo;
    } else {
        g.sampleInfoList = static_cast<REDABuffer *>(
            REDAFastBufferPool_getBufferWithSize(self_->sampleInfoArrayPool, -1));
        if (g.sampleInfoList == nullptr) {
            return failed("Batch sample info\n");
        }
    }
    // At least one info, even with no encapsulations. returnSample uses the same minimum, and the
    // two must agree.
    for (uint32_t e = 0; e < (encapsulations_ < 1 ? 1 : encapsulations_); ++e) {
        REDABuffer &info = g.sampleInfoList[e];
        info.pointer =
            static_cast<char *>(REDAFastBufferPool_getBufferWithSize(self_->sampleInfoPool, -1));
        // Infos not yet got have null pointers, as the array comes zeroed from its pool or from
        // clearForReuse, so returnSample can tell which ones to give back.
        if (info.pointer == nullptr) {
            return failed("Batch sample info\n");
        }
        // The length starts as the full capacity of the buffer.
        info.length =
            static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(self_->sampleInfoPool));
    }
    // A batch takes the counter's value even when a virtual number was passed, unlike a single
    // sample.
    g.sn = *s_->snCounter;
    sample_->virtualSamples = static_cast<void **>(
        REDAFastBufferPool_getBufferWithSize(self_->virtualSamplePtrArrayPool, -1));
    if (sample_->virtualSamples == nullptr) {
        return failed("Virtual samples\n");
    }
    sample_->entries =
        static_cast<void **>(REDAFastBufferPool_getBufferWithSize(self_->entryArrayPool, -1));
    if (sample_->entries == nullptr) {
        return failed("Virtual samples\n");
    }
    // Counted in pointers: a buffer of 2048 bytes holds 256 entries of 8 bytes.
    sample_->entryCapacity =
        REDAFastBufferPool_getBufferSize(self_->entryArrayPool) / static_cast<int>(sizeof(void *));
    sample_->batchStatus = static_cast<PAVO_WriterHistory_BatchStatus *>(
        REDAFastBufferPool_getBufferWithSize(self_->batchStatusPool, -1));
    if (sample_->batchStatus == nullptr) {
        return failed("Batch status\n");
    }
    sample_->batchEncapsulationIds = static_cast<uint16_t *>(
        REDAFastBufferPool_getBufferWithSize(self_->batchEncapsulationKindPool, -1));
    if (sample_->batchEncapsulationIds == nullptr) {
        return failed("Batch encapsulation kind\n");
    }
    return true;
}

// The sample's own serialized-data array, one empty buffer per encapsulation.
MIGGeneratorSerializedData *NewSample::newSerializedData(const char *what) {
    auto *data = static_cast<MIGGeneratorSerializedData *>(
        pavo::reda::poolGet(self_->sampleSerializedDataPool));
    if (data == nullptr) {
        failed(what);
        return nullptr;
    }
    // A pooled array still has its previous contents, and returnSample decides by the buffer
    // pointers what to give back, so each element is reset first.
    for (uint32_t e = 0; e < encapsulations_; ++e) {
        data[e] = MIGGeneratorSerializedData{self_->encapsulations[e].id, {0, nullptr}, 0};
    }
    // Attached before any buffer is asked for, so that a later failure gives the array back with
    // the sample.
    sample_->generatorSample.serializedData = data;
    return data;
}

// The writer's cookie, from the pool or the heap.
bool NewSample::takeCookie(const REDABuffer *cookie) {
    // No cookie, or an empty one, is a success and leaves the sample's cookie null.
    if (cookie == nullptr || cookie->length <= 0) {
        return true;
    }
    if (self_->cookiePool != nullptr) {
        sample_->cookie.pointer =
            static_cast<char *>(REDAFastBufferPool_getBufferWithSize(self_->cookiePool, -1));
    } else {
        char *block = nullptr;
        // Heap blocks have the cookie's exact length. The mark tells returnSample to free the
        // block instead of handing it to a pool.
        if (MOXOsapiHeap_allocateBufferAligned(&block, cookie->length, 8)) {
            sample_->cookie.pointer = block;
            sample_->cookieFromHeap = 1;
        }
    }
    if (sample_->cookie.pointer == nullptr) {
        return failed("Sample cookie\n");
    }
    // Sets only the room and the length; the cookie's bytes are not copied here.
    sample_->cookie.length = cookie->length;
    return true;
}

// The allocator's buffer for each encapsulation that is neither got later
// nor the application's own; a key-only sample asks for its keys' size.
bool NewSample::getBuffers(MIGGeneratorSerializedData *data, const REDABuffer *instanceKeys) {
    const bool keyOnly = keyOnlyKind(kind_);
    for (uint32_t e = 0; e < encapsulations_; ++e) {
        const MOXEncapsulationInfo &info = self_->encapsulations[e];
        // These elements keep their null pointer from newSerializedData.
        if (info.getLazy != 0 || info.zeroCopy != 0) {
            continue; // got later, or the application's own
        }
        uint32_t requested = 0;
        // Only key-only samples without application data and outside a batch ask for a size: the
        // caller's key length if given, else the configured key size. A length of 24 asks for 24,
        // a negative one for 0. Other samples pass 0.
        if (userData_ == nullptr && !batching_ && keyOnly) {
            if (instanceKeys != nullptr) {
                requested =
                    instanceKeys[e].length < 0 ? 0 : static_cast<uint32_t>(instanceKeys[e].length);
            } else if (self_->property.instanceKeyDataSize != nullptr) {
                requested = static_cast<uint32_t>(self_->property.instanceKeyDataSize[e].size);
            }
        }
        if (!getBuffer(data[e], info, requested)) {
            return false;
        }
        // The allocator reported success but gave no memory. That counts as exhausted resources
        // rather than an error: it is logged at the local level and gets a reason of its own.
        if (data[e].buffer.pointer == nullptr) {
            SessionLogTemplate(MOX_LOG_BIT_LOCAL, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                               "No more buffers for serialized data allocation in session %d "
                               "and encapsulation %u\n",
                               session_, e);
            WriterHistorySessionManager_returnSample(self_, sample_);
            reason_ = PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
            return false;
        }
    }
    return true;
}

// Uses getBuffer if it is set, else getBufferWithParams. With neither, ok stays 0 and the sample
// fails without a log line.
bool NewSample::getBuffer(MIGGeneratorSerializedData &data, const MOXEncapsulationInfo &info,
                          uint32_t requested) {
    REDABuffer &buffer = data.buffer;
    // Tells the allocator the wanted size on entry; the allocator fills in the pointer.
    buffer.length = static_cast<int32_t>(requested);
    buffer.pointer = nullptr;
    int ok = 0;
    if (self_->property.getBuffer != nullptr) {
        ok = self_->property.getBuffer(self_->allocator, &buffer, info.id);
        if (!ok) {
            SessionLogTemplate(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%s",
                               "Buffer for serialized data from allocator (getBuffer)");
        }
    } else if (self_->property.getBufferWithParams != nullptr) {
        const PAVO_WriterHistory_BufferParameters params{static_cast<uint16_t>(info.id), kind_, 0};
        ok = self_->property.getBufferWithParams(self_->allocator, &buffer, &params);
        if (!ok) {
            SessionLogTemplate(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%s",
                               "Buffer for serialized data from allocator (getBufferWithParams)");
        }
        // 1 when the allocator handed back the application's own data instead of a new buffer.
        // returnSample passes the opposite flag when the buffer goes back.
        data.word = buffer.pointer != nullptr && buffer.pointer == userData_ ? 1 : 0;
    }
    if (!ok) {
        return failed(nullptr);
    }
    return true;
}

} // namespace

extern "C" {

Sample *WriterHistorySessionManager_getNewSample(
    Manager *self, int *failReason, int session, const REDASequenceNumber *virtualSn, int kind,
    const MIGRtpsKeyHash *keyHash, const REDABuffer *instanceKeys,
    const MIGRtpsGuid *virtualWriterGuid, const MOXNtpTime *sourceTimestamp,
    const MOXNtpTime *writerTimestamp, const MIGRtpsGuid *directedReaderGuid,
    const COMMENDFilterStatus *filterStatus, int allocateBuffers,
    MIGGeneratorSerializedData *sharedSerializedData, int32_t *sharedRefCount, const void *userData,
    const REDABuffer *cookie, REDAWorker *) {
    // Takes the reason when the caller does not want one.
    int dummy = 0;
    int &reason = failReason != nullptr ? *failReason : dummy;
    // Set before anything else, so that the failure paths report an error unless they set
    // something more precise.
    reason = PAVO_WRITER_HISTORY_RETCODE_ERROR;
    NewSample sample(self, reason, session, kind, userData);
    return sample.run(virtualSn, keyHash, instanceKeys, virtualWriterGuid, sourceTimestamp,
                      writerTimestamp, directedReaderGuid, filterStatus, allocateBuffers,
                      sharedSerializedData, sharedRefCount, cookie);
}

// Stamps the sample and computes the earliest end of its keep time. A missing timestamp counts as
// zero. Calls must follow write order, as each deadline may build on the previous sample's.
void WriterHistorySessionManager_setWriterTimestamp(Manager *self, Sample *sample,
                                                    const MOXNtpTime *writerTimestamp) {
    Session *s = &self->sessions[sample->sessionIndex];
    const MOXNtpTime w = writerTimestamp != nullptr ? *writerTimestamp : MOXNtpTime{0, 0};
    sample->writerTimestamp = w;
    // Without such a reader the deadline is the write time itself, so in keepUntil the keep
    // duration decides.
    if (!s->hasAckDisabledReader) {
        sample->keepDeadline = w;
    } else if (timeIsInfinite(s->keepDeadlineBase)) {
        // The first sample starts the chain: its deadline is its write time plus the minimum keep
        // duration.
        s->keepDeadlineBase = timeSum(w, self->property.minSampleKeepDuration);
        sample->keepDeadline = s->keepDeadlineBase;
    } else {
        // Later samples end one spacing after the previous base, so a burst does not expire all at
        // once. With a minimum of 1 s and a spacing of 0.1 s, samples written at 10.00 and 10.02
        // get the deadlines 11.00 and 11.10.
        sample->keepDeadline = timeSum(s->keepDeadlineBase, self->keepDurationSpacing);
        // Must follow the line above, which needs the previous sample's base. In the same example
        // the base is now 11.02.
        s->keepDeadlineBase = timeSum(w, self->property.minSampleKeepDuration);
    }
}

// Gives back whatever the sample holds, then the sample itself. It does not touch the session's
// list, so a listed sample has to go through removeSample first.
int WriterHistorySessionManager_returnSample(Manager *self, Sample *sample) {
    MIGGeneratorSample &g = sample->generatorSample;
    if (g.serializedData != nullptr) {
        if (sample->refCount == nullptr) {
            REDAFastBufferPool_returnBuffer(self->sampleSerializedDataPool, g.serializedData);
        } else if (--*sample->refCount <= 0) {
            // Only the last sharer comes here: with three sessions the count falls from 3 to 2 to
            // 1, and the third return brings it to 0.
            for (uint32_t e = 0; e < self->encapsulationCount; ++e) {
                MIGGeneratorSerializedData &d = g.serializedData[e];
                // Nothing was got for this encapsulation, or its buffer is the application's own.
                if (d.buffer.pointer == nullptr || self->encapsulations[e].zeroCopy != 0) {
                    continue;
                }
                // With its encapsulation when the allocator takes it: each
                // encapsulation's buffer goes back to where it came from.
                if (self->property.returnBufferWithParams != nullptr) {
                    const PAVO_WriterHistory_BufferParameters params{
                        static_cast<uint16_t>(self->encapsulations[e].id), sample->kind,
                        d.word == 0 ? 1 : 0};
                    self->property.returnBufferWithParams(self->allocator, &d.buffer, &params);
                } else if (self->property.returnBuffer != nullptr) {
                    self->property.returnBuffer(self->allocator, &d.buffer);
                }
                d.buffer = REDABuffer{0, nullptr};
            }
            // The count lies in the same buffer as the array, so this must come after the last use
            // of the count; the sample's pointer to it is cleared below.
            pavo::reda::poolReturn(self->sampleSerializedDataPool, g.serializedData);
        }
        g.serializedData = nullptr;
        sample->refCount = nullptr;
    }
    if (sample->cookie.pointer != nullptr) {
        if (sample->cookieFromHeap) {
            MOXOsapiHeap_freeBufferAligned(sample->cookie.pointer);
        } else {
            REDAFastBufferPool_returnBuffer(self->cookiePool, sample->cookie.pointer);
        }
        sample->cookie = REDABuffer{0, nullptr};
        sample->cookieFromHeap = 0;
    }
    if (g.inlineQos.pointer != nullptr && self->sampleInlineQosPool != nullptr) {
        pavo::reda::poolReturn(self->sampleInlineQosPool, g.inlineQos.pointer);
        g.inlineQos = REDABuffer{0, nullptr};
    }
    if (g.sampleInfoList != nullptr) {
        const uint32_t n = self->encapsulationCount < 1 ? 1 : self->encapsulationCount;
        for (uint32_t e = 0; e < n; ++e) {
            if (g.sampleInfoList[e].pointer != nullptr) {
                REDAFastBufferPool_returnBuffer(self->sampleInfoPool, g.sampleInfoList[e].pointer);
                g.sampleInfoList[e] = REDABuffer{0, nullptr};
            }
        }
        // The list itself goes back after the infos it points to, and only if it is not the one
        // inside the sample.
        if (g.sampleInfoList != &g.sampleInfo) {
            REDAFastBufferPool_returnBuffer(self->sampleInfoArrayPool, g.sampleInfoList);
        }
        g.sampleInfoList = nullptr;
    }
    // The array inside a single sample is not pool memory and must not be returned.
    if (sample->virtualSamples != nullptr &&
        sample->virtualSamples != &sample->virtualSampleInline) {
        REDAFastBufferPool_returnBuffer(self->virtualSamplePtrArrayPool, sample->virtualSamples);
    }
    sample->virtualSamples = nullptr;
    if (sample->entries != nullptr && sample->entries != &sample->entryInline) {
        REDAFastBufferPool_returnBuffer(self->entryArrayPool, sample->entries);
    }
    sample->entries = nullptr;
    if (sample->batchEncapsulationIds != nullptr) {
        REDAFastBufferPool_returnBuffer(self->batchEncapsulationKindPool,
                                        sample->batchEncapsulationIds);
        sample->batchEncapsulationIds = nullptr;
    }
    if (sample->batchStatus != nullptr) {
        REDAFastBufferPool_returnBuffer(self->batchStatusPool, sample->batchStatus);
        sample->batchStatus = nullptr;
    }
    Session *s = &self->sessions[sample->sessionIndex];
    // Otherwise the session would go on filling a batch whose memory is back in the pool.
    if (s->batchSample == sample) {
        s->batchSample = nullptr;
    }
    // Last, since everything above still reads the sample.
    pavo::reda::poolReturn(self->samplePool, sample);
    return 1;
}

// Appends without a search, so the number must be above those already listed. On failure nothing
// has changed and the sample is still the caller's to return.
int WriterHistorySessionManager_addSample(Manager *self, Sample *sample) {
    Session *s = &self->sessions[sample->sessionIndex];
    if (REDASkiplist_addNonExistingNodeAtEndEA(&s->sampleList, sample, 0, 0) == nullptr) {
        SessionLogTemplate(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                           "Session sample\n");
        return 0;
    }
    // Moves the session's own number past this sample, so the next one made from it gets a new
    // number.
    REDASequenceNumber_plusplus(&s->nextSn);
    // The batch is now closed; the next batch sample opens a new one.
    s->batchSample = nullptr;
    sample->notInSession = 0;
    // Only an acknowledgment-disabled reader makes samples wait for their keep duration; otherwise
    // the wait counts as over from the start.
    sample->keepDurationElapsed = s->hasAckDisabledReader == 0 ? 1 : 0;
    sample->acknowledged = s->ackRequired == 0 ? 1 : 0;
    // Moves forward only, so it stays the highest number acknowledged without a reader's answer.
    if (s->ackRequired == 0 && snLess(s->lastAutoAckedSn, snOf(sample))) {
        s->lastAutoAckedSn = snOf(sample);
    }
    if (sample->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        // A new sample is never reclaimable: without an acknowledgment-disabled reader an
        // acknowledgment is required, and with one the keep duration is still to pass.
        ++s->nonReclaimableSampleCount;
        // Counts the changes of the sessions' counts, both up and down, and not the samples.
        ++self->nonReclaimableMoves;
    }
    if (isBatchKind(sample->kind)) {
        ++s->batchCount;
    }
    ++s->sampleCount;
    return 1;
}

// Takes the sample out of its session but not out of memory; returnSample does that. Returns 0,
// with nothing changed, if the sample is not listed.
int WriterHistorySessionManager_removeSample(Manager *self, Sample *sample) {
    Session *s = &self->sessions[sample->sessionIndex];
    // Samples mostly leave from the front: no search for the first one.
    REDASkiplistNode *node = skiplistFirst(&s->sampleList);
    const bool first = node != nullptr && node->userData == sample;
    if (!first) {
        node = skiplistFind(&s->sampleList, &snOf(sample));
    }
    // A different sample under the same number must not be removed in its place.
    if (node == nullptr || node->userData != sample) {
        return 0;
    }
    if (s->iterationNode == node || s->iterationStartNode == node) {
        // An iterator standing on (or about to start at) the sample gives it
        // up and moves back to its predecessor, so that its next step is the
        // sample's successor.
        releaseUnder(s);
        // Standing on 5 in 4, 5, 6, the iterator moves back to 4 and next yields 6. A pending
        // start at 5 is turned into the same position.
        s->iterationNode = node->backward;
        s->iterationStartNode = nullptr;
    }
    if (first) {
        // The iterator had to move first, because the node's links are needed to find its
        // predecessor.
        REDASkiplist_removeFirstNodeEA(&s->sampleList);
    } else {
        REDASkiplist_removeNodeEA(&s->sampleList, &snOf(sample));
    }
    REDASkiplist_deleteNode(&s->sampleList, node);
    // A sample that became reclaimable left the count at that moment, so only the others are taken
    // off now.
    if (!reclaimable(sample) && sample->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        --s->nonReclaimableSampleCount;
        ++self->nonReclaimableMoves;
    }
    if (!s->isVolatile) {
        // Takes off what the sample still has outstanding. Volatile sessions do not count these.
        s->appAckNonReclaimableSampleCount -= sample->appAckCount;
    }
    // resumeAt reads the remembered samples, so neither may go on pointing at a sample that has
    // left.
    if (s->firstNotElapsedSample == sample) {
        s->firstNotElapsedSample = nullptr;
    }
    if (s->firstNonReclaimableSample == sample) {
        s->firstNonReclaimableSample = nullptr;
    }
    if (isBatchKind(sample->kind)) {
        --s->batchCount;
    }
    --s->sampleCount;
    sample->notInSession = 1;
    return 1;
}

// Raises the sample's and the session's count together. After raising by 3 and lowering once, the
// sample holds 2, and its removal takes exactly those 2 off the session.
void WriterHistorySessionManager_increaseAppAckNonReclaimableSampleCount(Manager *self,
                                                                         Sample *sample, int n) {
    Session *s = &self->sessions[sample->sessionIndex];
    if (s->isVolatile) {
        return;
    }
    sample->appAckCount += n;
    s->appAckNonReclaimableSampleCount += n;
}

void WriterHistorySessionManager_decreaseAppAckNonReclaimableSampleCount(Manager *self,
                                                                         Sample *sample) {
    Session *s = &self->sessions[sample->sessionIndex];
    // The same test as for the increase, so that the two stay balanced.
    if (s->isVolatile) {
        return;
    }
    --sample->appAckCount;
    --s->appAckNonReclaimableSampleCount;
}

// For an empty session the answer is the number the next sample would get: with the counter at 8,
// the first available number is 8. The virtual number then comes from the shared counter, or is 1
// without one. Null outputs are skipped.
int WriterHistorySessionManager_getFirstAvailableSn(Manager *self, REDASequenceNumber *outSn,
                                                    REDASequenceNumber *outVirtualSn, int session) {
    const Session *s = &self->sessions[session];
    const Sample *first = sampleOf(skiplistFirst(&s->sampleList));
    if (first == nullptr) {
        if (outSn != nullptr) {
            *outSn = *s->snCounter;
        }
        if (outVirtualSn != nullptr) {
            *outVirtualSn = self->sharedSnCounter != nullptr ? *self->sharedSnCounter : kSnOne;
        }
    } else {
        if (outSn != nullptr) {
            *outSn = snOf(first);
        }
        if (outVirtualSn != nullptr) {
            *outVirtualSn = virtualSnOf(first);
        }
    }
    return 1;
}

// Finds the first sample that must still be kept and the time until which it is. The walk resumes
// at the last answer, so samples before that one must stay reclaimable.
int WriterHistorySessionManager_getFirstNonReclaimableSn(Manager *self, REDASequenceNumber *outSn,
                                                         MOXNtpTime *outTime, int session) {
    Session *s = &self->sessions[session];
    REDASkiplistNode *n = resumeAt(s, s->firstNonReclaimableSample);
    while (n != nullptr && reclaimable(sampleOf(n))) {
        n = n->forward[0];
    }
    // Everything listed may go: the answer is the next number and an infinite time.
    if (n == nullptr) {
        if (outSn != nullptr) {
            *outSn = *s->snCounter;
        }
        if (outTime != nullptr) {
            *outTime = kTimeInfinite;
        }
        return 1;
    }
    Sample *p = sampleOf(n);
    if (outSn != nullptr) {
        *outSn = snOf(p);
    }
    if (outTime != nullptr) {
        *outTime = keepUntil(s, p);
    }
    s->firstNonReclaimableSample = p;
    return 1;
}

// Marks samples whose keep time has passed, in list order, and reports the first one still
// waiting. It stops there, even if a later sample's time were already over.
int WriterHistorySessionManager_assertAckDelayElapsed(Manager *self, REDASequenceNumber *outSn,
                                                      int session, const MOXNtpTime *now) {
    Session *s = &self->sessions[session];
    for (REDASkiplistNode *n = resumeAt(s, s->firstNotElapsedSample); n != nullptr;
         n = n->forward[0]) {
        Sample *p = sampleOf(n);
        // A sample whose time ends exactly now counts as elapsed.
        if (MOXNtpTime_compareI(*now, keepUntil(s, p)) < 0) {
            if (outSn != nullptr) {
                *outSn = snOf(p);
            }
            s->firstNotElapsedSample = p;
            return 1;
        }
        // The flag makes this a one-time step: a later walk may cross the sample again and must
        // not lower the count twice.
        if (!p->keepDurationElapsed) {
            p->keepDurationElapsed = 1;
            // Where no acknowledgment is required, the passing of the keep time takes its place.
            if (s->ackRequired == 0) {
                p->acknowledged = 1;
                if (snLess(s->lastAutoAckedSn, snOf(p))) {
                    s->lastAutoAckedSn = snOf(p);
                }
            }
            // Leaves the count only when both flags are set; an unacknowledged sample stays in it
            // even though its time has passed.
            if (p->acknowledged && p->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
                --s->nonReclaimableSampleCount;
                ++self->nonReclaimableMoves;
            }
        }
    }
    // No sample is waiting any more, so the next walk starts from the front and the reported
    // number is the next one.
    s->firstNotElapsedSample = nullptr;
    if (outSn != nullptr) {
        *outSn = *s->snCounter;
    }
    return 1;
}

// Without an acknowledgment-disabled reader an acknowledgment is always required, whatever the
// argument says. Flags already set on listed samples are left alone. The result is always 0.
int WriterHistorySessionManager_setSampleKeepDurationMode(Manager *self, int session,
                                                          int ackRequiredIfAckDisabled,
                                                          int hasAckDisabledReader) {
    Session *s = &self->sessions[session];
    s->hasAckDisabledReader = hasAckDisabledReader;
    s->ackRequired = hasAckDisabledReader ? ackRequiredIfAckDisabled : 1;
    return 0;
}

int WriterHistorySessionManager_hasAckDisabledReader(const Manager *self, int session) {
    // A negative session asks about all of them: 1 if at least one has such a reader.
    if (session >= 0) {
        return self->sessions[session].hasAckDisabledReader != 0 ? 1 : 0;
    }
    for (int i = 0; i < self->sessionCount; ++i) {
        if (self->sessions[i].hasAckDisabledReader) {
            return 1;
        }
    }
    return 0;
}

int WriterHistorySessionManager_setDynamicSampleKeepDuration(Manager *self, int session,
                                                             const MOXNtpTime *keepDuration) {
    Session *s = &self->sessions[session];
    s->keepDuration = *keepDuration;
    // The duration belongs to the session but the spacing to the whole manager, so the latest call
    // decides the spacing for all sessions.
    self->keepDurationSpacing = keepDurationSpacing(s->keepDuration, spacingInputs(self), false);
    return 0;
}

// From here on the application-acknowledgment counts of the session no longer move, not even on
// removal; what was counted before stays.
int WriterHistorySessionManager_makeSessionVolatile(Manager *self, int session) {
    self->sessions[session].isVolatile = 1;
    return 1;
}

void WriterHistorySessionManager_getLastInstanceRemovalSn(Manager *self, REDASequenceNumber *outSn,
                                                          int session) {
    *outSn = self->sessions[session].lastInstanceRemovalSn;
}

void WriterHistorySessionManager_setLastInstanceRemovalSn(Manager *self, int session,
                                                          const REDASequenceNumber *sn) {
    self->sessions[session].lastInstanceRemovalSn = *sn;
}

void WriterHistorySessionManager_findSampleBySn(Manager *self, Sample **outSample,
                                                const REDASequenceNumber *sn, int session,
                                                int *outExact) {
    const Session *s = &self->sessions[session];
    // Finds the first sample at or above the number. Among 3, 5, 8 a search for 5 gives 5 as
    // exact, 6 gives 8 as not exact, and 9 gives null.
    Sample *found = sampleOf(skiplistLowerBound(&s->sampleList, sn));
    const bool exact = found != nullptr && snEqual(snOf(found), *sn);
    *outSample = found;
    if (outExact != nullptr) {
        *outExact = exact ? 1 : 0;
    }
}

// Looks up a sample by number and tells the caller where the session begins and which sample to
// ask for next. A number may fall in a gap, or hit a sample that the late joiner filter holds
// back.
int WriterHistorySessionManager_findSample(Manager *self, Sample **outSample,
                                           REDASequenceNumber *outFirstSn,
                                           REDASequenceNumber *outNextSn,
                                           REDASequenceNumber *outFirstVirtualSn,
                                           REDASequenceNumber *outNextVirtualSn, int session,
                                           const REDASequenceNumber *sn,
                                           const REDASequenceNumber *lateJoinerVirtualSn) {
    Session *s = &self->sessions[session];
    *outSample = nullptr;
    // If one of the four outputs is missing, this is a plain exact lookup: none of them is written
    // and the filter is not applied.
    if (outFirstSn == nullptr || outNextSn == nullptr || outFirstVirtualSn == nullptr ||
        outNextVirtualSn == nullptr) {
        REDASkiplistNode *n = skiplistFind(&s->sampleList, sn);
        if (n == nullptr) {
            return PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE;
        }
        *outSample = sampleOf(n);
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    const Sn shared = self->sharedSnCounter != nullptr ? *self->sharedSnCounter : kSnOne;
    const Sample *first = sampleOf(skiplistFirst(&s->sampleList));
    // An empty session with its counter at 8 reports 8 as first and 7 as next, a range with
    // nothing in it.
    if (first == nullptr) {
        *outFirstSn = *s->snCounter;
        *outNextSn = snMinusOne(*outFirstSn);
        *outFirstVirtualSn = shared;
        *outNextVirtualSn = snMinusOne(shared);
        return PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE;
    }
    *outFirstSn = snOf(first);
    *outFirstVirtualSn = virtualSnOf(first);
    REDASkiplistNode *pn = skiplistLowerBound(&s->sampleList, sn);
    // Each listed sample lies below the requested number, so the last number given out is
    // reported.
    if (pn == nullptr) {
        *outNextSn = snMinusOne(*s->snCounter);
        *outNextVirtualSn = snMinusOne(shared);
        return PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE;
    }
    Sample *p = sampleOf(pn);
    const bool exact = snEqual(snOf(p), *sn);
    // A virtual number of zero means the same as none: nothing is filtered.
    const bool noFilter = lateJoinerVirtualSn == nullptr ||
                          (lateJoinerVirtualSn->high == 0 && lateJoinerVirtualSn->low == 0);
    auto passes = [&](const Sample *x) {
        return noFilter || self->lateJoinerFilter == nullptr ||
               self->lateJoinerFilter(x, lateJoinerVirtualSn) != 0;
    };
    const bool pPasses = passes(p);
    // Returned only on an exact hit that the filter lets through. Asking for 6 among 3, 5, 8
    // returns nothing and names 8 as next, if 8 passes.
    Sample *returned = exact && pPasses ? p : nullptr;
    if (returned != nullptr && noFilter) {
        // The common case: the neighbour is next. If there is none, the sample's own number is
        // repeated and the virtual one moves past the batch: 20 with 4 samples gives 24.
        Sample *after = sampleOf(pn->forward[0]);
        if (after != nullptr) {
            *outNextSn = snOf(after);
            *outNextVirtualSn = virtualSnOf(after);
        } else {
            *outNextSn = snOf(p);
            *outNextVirtualSn = snPlus(virtualSnOf(p), p->generatorSample.batchSampleCount);
        }
    } else if (returned != nullptr || !pPasses) {
        // With a filter in play, the samples it rejects are skipped, so that the caller is not
        // sent to one it may not have.
        REDASkiplistNode *n = pn->forward[0];
        while (n != nullptr && !passes(sampleOf(n))) {
            n = n->forward[0];
        }
        if (n != nullptr) {
            *outNextSn = snOf(sampleOf(n));
            *outNextVirtualSn = virtualSnOf(sampleOf(n));
        } else {
            // No later sample passes, so the list's last one gives the numbers; its batch is
            // counted in only when a sample is returned.
            const Sample *last = sampleOf(s->sampleList.last);
            *outNextSn = snOf(last);
            *outNextVirtualSn = returned != nullptr ? snPlus(virtualSnOf(last),
                                                             last->generatorSample.batchSampleCount)
                                                    : virtualSnOf(last);
        }
    } else {
        *outNextSn = snOf(p);
        *outNextVirtualSn = virtualSnOf(p);
    }
    *outSample = returned;
    return returned != nullptr ? PAVO_WRITER_HISTORY_RETCODE_OK
                               : PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE;
}

// Sets the walk up without lending anything; the next functions do that. One session has one
// iteration at a time, so a walk still under way is given up.
int WriterHistorySessionManager_beginSampleIteration(Manager *self, int session,
                                                     const REDASequenceNumber *fromSn) {
    Session *s = &self->sessions[session];
    // Must come before the nodes are cleared, as the loan is found through them.
    releaseUnder(s);
    s->iterationNode = nullptr;
    s->iterationStartNode = nullptr;
    if (fromSn == nullptr) {
        // The list head stands before the first sample, so the first step lands on that sample.
        s->iterationNode = s->sampleList.head;
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // Kept apart from iterationNode because the first step must yield this node itself and not its
    // successor.
    s->iterationStartNode = skiplistLowerBound(&s->sampleList, fromSn);
    if (s->iterationStartNode == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE;
    }
    // Until the first step the walk stands before the list, so getPreviousNode finds no sample.
    s->iterationNode = s->sampleList.head;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Steps to the next sample and lends it until the walk moves on, ends or loses it to a removal.
// The end shows as a null sample with an OK result, and further calls stay there.
int WriterHistorySessionManager_nextSample(Manager *self, Sample **outSample, int session) {
    Session *s = &self->sessions[session];
    releaseUnder(s);
    if (s->iterationStartNode != nullptr) {
        s->iterationNode = s->iterationStartNode;
        s->iterationStartNode = nullptr;
    } else if (s->iterationNode != nullptr) {
        s->iterationNode = s->iterationNode->forward[0];
    }
    Sample *sample = sampleOf(s->iterationNode);
    if (sample != nullptr) {
        ++sample->loanCount;
        s->iterationHoldsLoan = 1;
    }
    *outSample = sample;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Like repeated nextSample calls with a test in between, but in one call. A null sample with an OK
// result means that the list ran out or that select ended the walk.
int WriterHistorySessionManager_nextSelectedSample(Manager *self, Sample **outSample, int session,
                                                   WriterHistorySampleSelectFnc select,
                                                   void *param) {
    Session *s = &self->sessions[session];
    *outSample = nullptr;
    REDASkiplistNode *node = firstSelectedNode(s);
    for (;;) {
        if (node == nullptr) {
            s->iterationNode = nullptr;
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        }
        const int rc = selectOne(s, node, outSample, select, param);
        if (rc != kGoOn) {
            return rc;
        }
        // Goes by the session's node and not by the local one, which select may have removed.
        // After a removal the session stands on the predecessor, whose successor is the next
        // sample to look at. Null means the walk was ended meanwhile.
        node = s->iterationNode != nullptr ? s->iterationNode->forward[0] : nullptr;
    }
}

// Lets runSelect pass over a stretch of samples by itself, without a loan or a call for each, and
// name the node where it stopped. Its verdicts match select's, except that 0 ends the walk and 3
// hands the stop node to select.
int WriterHistorySessionManager_nextSelectedSampleInRuns(Manager *self, Sample **outSample,
                                                         int session,
                                                         WriterHistorySampleRunSelectFnc runSelect,
                                                         WriterHistorySampleSelectFnc select,
                                                         void *param) {
    Session *s = &self->sessions[session];
    *outSample = nullptr;
    REDASkiplistNode *node = firstSelectedNode(s);
    for (;;) {
        if (node == nullptr) {
            s->iterationNode = nullptr;
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        }
        REDASkiplistNode *stop = nullptr;
        const int verdict = runSelect(param, node, &stop);
        // Nothing in the rest of the list is wanted, so the stop node is not looked at.
        if (verdict == 0) {
            s->iterationNode = nullptr;
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        }
        // Every other verdict is about a certain sample and needs its node.
        if (stop == nullptr) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        if (verdict == 3) {
            const int rc = selectOne(s, stop, outSample, select, param);
            if (rc != kGoOn) {
                return rc;
            }
            // As in nextSelectedSample: select may have removed the stop node, so the next run
            // starts from the session's position.
            node = s->iterationNode != nullptr ? s->iterationNode->forward[0] : nullptr;
            continue;
        }
        // Taken, the end or a failure: lent, as select's sample would be.
        s->iterationNode = stop;
        Sample *sample = sampleOf(stop);
        // Lent for verdict 2 and for failures as well, so the walk stands on this sample and the
        // next step or the end gives the loan back.
        ++sample->loanCount;
        s->iterationHoldsLoan = 1;
        if (verdict == 1) {
            *outSample = sample;
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        }
        return verdict == 2 ? PAVO_WRITER_HISTORY_RETCODE_OK : PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
}

// Has to follow each walk that is abandoned midway, or the last sample stays lent.
void WriterHistorySessionManager_endSampleIteration(Manager *self, int session) {
    Session *s = &self->sessions[session];
    releaseUnder(s);
    s->iterationNode = nullptr;
    s->iterationStartNode = nullptr;
}

// Looks back without moving the walk or lending the sample. Standing on 5 in 3, 5, 8 it gives 3,
// and on 3 it gives null.
Sample *WriterHistorySessionManager_getPreviousNode(const Session *session) {
    const REDASkiplistNode *position = session->iterationNode;
    // A walk that is over, or was never begun, stands behind the list, so the last sample comes
    // before it.
    if (position == nullptr) {
        return sampleOf(session->sampleList.last);
    }
    if (position == session->sampleList.head) {
        return nullptr;
    }
    const REDASkiplistNode *prev = position->backward;
    return prev == session->sampleList.head ? nullptr : sampleOf(prev);
}

} // extern "C"
