// The writer history driver: its creation property, creation and deletion,
// enable and pre-delete, the listener, statistics, getters, instance handles
// and the default buffer allocator.
#include <cstring>

#include "clock/clock_clock.h"
#include "osapi/osapi_compression.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pres/pres_participant.h"
#include "pres/pres_property.h"
#include "reda/fastBuffer.hpp"
#include "writerHistoryDriver/WriterHistoryDriverI.h"

using namespace pavo::pres::whd;

namespace {

// Stands in for a missing topic or type name, so a copied property has a printable string for
// both.
const char *const kUnknown = "unknown";

// A heap copy of text; NULL (logged with the string's length) on failure.
bool duplicate(char **out, const char *text) {
    const size_t length = std::strlen(text);
    if (!MOXOsapiHeap_allocateString(out, length)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                          static_cast<int>(length + 1));
        return false;
    }
    std::memcpy(*out, text, length + 1);
    return true;
}

// Takes the pointer by reference so that the owner's copy becomes NULL and a second call does
// nothing.
void wipeAndFree(char *&text) {
    if (text != nullptr) {
        // Writes through a volatile pointer may not be dropped by the compiler, whereas plain
        // writes to memory about to be freed could be.
        volatile char *p = text;
        // The length is taken once, before the first byte is zeroed. Evaluating strlen in the loop
        // condition would find an empty string after the first step and leave the rest of the key
        // in place.
        for (size_t i = 0, n = std::strlen(text); i < n; ++i) {
            p[i] = 0;
        }
        MOXOsapiHeap_freeString(text);
        text = nullptr;
    }
}

void failCreate(const char *what) {
    PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, what);
}

// Shared by the driver's pools and the default allocator. The four NULL arguments mean that
// buffers get no initializer or finalizer, so whoever takes one must set the fields it relies on.
REDAFastBufferPool *newPool(int32_t size, int32_t alignment, int32_t initial, int32_t maximal,
                            int32_t increment, const char *typeName) {
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // Only the initial count is clamped: -1 becomes 0, while maximal and increment pass through
    // with their -1 values.
    p.growth.initial = initial < 0 ? 0 : initial;
    p.growth.maximal = maximal;
    p.growth.increment = increment;
    return REDAFastBufferPool_newWithParams(size, alignment, nullptr, nullptr, nullptr, nullptr, &p,
                                            typeName, 0);
}

// On failure the element count and size are logged and false is returned. Callers inside build
// simply return false and leave arrays that were already allocated to
// PRESWriterHistoryDriver_delete.
template <typename T> bool allocateArray(T **out, int32_t count, const char *typeName) {
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            reinterpret_cast<void **>(out),
            MOXOsapiHeap_arraySizeI(static_cast<size_t>(count), sizeof(T)), -1, 0, 0,
            "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY, typeName)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, count,
                          static_cast<int>(sizeof(T)));
        return false;
    }
    return true;
}

MOXCdrStream *newStream(const PRESWriterHistoryDriver *d, const char *name) {
    MOXCdrStream *s = MOXCdrStream_new();
    if (s == nullptr) {
        failCreate(name);
        return nullptr;
    }
    // The property states the opposite of the stream's flag: paddingNotCleared 0 gives zeroOnAlign
    // 1, and any other value gives 0. The property must therefore be copied into the driver before
    // a stream is made.
    s->zeroOnAlign = d->property.paddingNotCleared == 0 ? 1 : 0;
    return s;
}

// The type plugin's buffer operations take the endpoint data and more
// arguments than the plugin's callbacks pass: the allocator handed to the
// plugin is the driver's callback record, and these forward the calls.
void *typePluginAllocator(void *callbacks, int32_t, int32_t, int32_t) {
    // Nothing is allocated: the "allocator" is the callback record inside the driver, from which
    // driverOfAllocator finds the driver again. That is why chooseAllocator sets no
    // deleteAllocator for the type plugin cases.
    return callbacks;
}
PRESWriterHistoryDriver *driverOfAllocator(void *allocator) {
    return driverOf(static_cast<const PRESWriterHistoryDriverPluginCallbacks *>(allocator));
}
int typePluginGetBuffer(void *allocator, REDABuffer *buffer, uint16_t encapsulationId) {
    PRESWriterHistoryDriver *d = driverOfAllocator(allocator);
    return d->typePlugin->getBuffer(d->typePluginEndpointData, buffer, encapsulationId, nullptr);
}
void typePluginReturnBuffer(void *allocator, REDABuffer *buffer) {
    // This callback is not told the buffer's encapsulation, so the id of the driver's CDR
    // encapsulation is used for the return.
    PRESWriterHistoryDriver *d = driverOfAllocator(allocator);
    d->typePlugin->returnBuffer(d->typePluginEndpointData, buffer,
                                d->encapsulations[d->_cdrEncapsulationIndex].id);
}
// The same return for a history that names the buffer's encapsulation: a
// type plugin may keep one pool per encapsulation, and the buffer goes back
// to the pool it came from.
void typePluginReturnBufferOfEncapsulation(void *allocator, REDABuffer *buffer,
                                           const PAVO_WriterHistory_BufferParameters *params) {
    PRESWriterHistoryDriver *d = driverOfAllocator(allocator);
    d->typePlugin->returnBuffer(d->typePluginEndpointData, buffer,
                                params != nullptr
                                    ? params->encapsulationId
                                    : d->encapsulations[d->_cdrEncapsulationIndex].id);
}
int typePluginGetBufferWithParams(void *allocator, REDABuffer *buffer,
                                  const PAVO_WriterHistory_BufferParameters *params) {
    // Without parameters the encapsulation id falls back to 0, here and in the matching return, so
    // both sides of a buffer's life name the same id. The cast drops const because the plugin's
    // operation takes a plain void pointer.
    PRESWriterHistoryDriver *d = driverOfAllocator(allocator);
    return d->typePlugin->getBufferWithParams(
        d->typePluginEndpointData, buffer, params != nullptr ? params->encapsulationId : 0, nullptr,
        const_cast<void *>(static_cast<const void *>(params)));
}
void typePluginReturnBufferWithParams(void *allocator, REDABuffer *buffer,
                                      const PAVO_WriterHistory_BufferParameters *params) {
    PRESWriterHistoryDriver *d = driverOfAllocator(allocator);
    d->typePlugin->returnBufferWithParams(d->typePluginEndpointData, buffer,
                                          params != nullptr ? params->encapsulationId : 0,
                                          const_cast<void *>(static_cast<const void *>(params)));
}

// Decides who supplies serialization buffers, from which of the type plugin's four operations are
// set. None set selects the default pool allocator, and a complete getBuffer pair wins over the
// pair with parameters. A half pair such as getBuffer alone fails the creation, because buffers
// could be taken and never returned.
bool chooseAllocator(PRESWriterHistoryDriver *d) {
    const PRESTypePlugin *tp = d->typePlugin;
    PRESWriterHistoryDriverPluginCallbacks &c = d->pluginCallbacks;
    const bool get = tp->getBuffer != nullptr, ret = tp->returnBuffer != nullptr;
    const bool getP = tp->getBufferWithParams != nullptr;
    const bool retP = tp->returnBufferWithParams != nullptr;
    if (!get && !ret && !getP && !retP) {
        c.newAllocator = PRESWriterHistoryDriverDefaultAllocator_newAllocator;
        c.deleteAllocator = PRESWriterHistoryDriverDefaultAllocator_deleteAllocator;
        c.getBuffer = PRESWriterHistoryDriverDefaultAllocator_getBuffer;
        c.returnBuffer = PRESWriterHistoryDriverDefaultAllocator_returnBuffer;
        return true;
    }
    if (get && ret) {
        c.newAllocator = typePluginAllocator;
        c.getBuffer = typePluginGetBuffer;
        c.returnBuffer = typePluginReturnBuffer;
        c.returnBufferWithParams = typePluginReturnBufferOfEncapsulation;
        return true;
    }
    // Reached with getBuffer NULL. A returnBuffer that is set on its own does not matter here,
    // since the pair with parameters is complete and is the one used.
    if (!get && getP && retP) {
        c.newAllocator = typePluginAllocator;
        c.getBufferWithParams = typePluginGetBufferWithParams;
        c.returnBufferWithParams = typePluginReturnBufferWithParams;
        return true;
    }
    PRESLog_exception(
        kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
        "typePlugin: getBuffer/returnBuffer can be either both NULL or both not NULL");
    return false;
}

// Fills the part of the record that does not depend on the type plugin. It must run after the
// property copy, because the session filters decide one entry, and before createHistory receives
// the record.
void fillCallbacks(PRESWriterHistoryDriver *d) {
    PRESWriterHistoryDriverPluginCallbacks &c = d->pluginCallbacks;
    c.listenerData = d;
    c.initializeSample = PRESWriterHistoryDriver_initializeSample;
    c.initializeInstance = PRESWriterHistoryDriver_initializeInstance;
    c.finalizeInstance = PRESWriterHistoryDriver_finalizeInstance;
    c.closeBatch = PRESWriterHistoryDriver_closeBatch;
    c.finalizeSampleInBatch = PRESWriterHistoryDriver_finalizeSampleInBatch;
    c.getSampleSerializedSize = PRESWriterHistoryDriver_getSampleSerializedSize;
    c.retransformSerializedData = PRESWriterHistoryDriver_retransformSerializedData;
    c.retransformSerializedDataFromDurableWriterHistory =
        PRESWriterHistoryDriver_retransformSerializedDataFromDurableWriterHistory;
    c.onRemoveSample = onRemoveSample;
    c.onReplaceInstance = onReplaceInstance;
    c.onApplicationAcknowledgement = onApplicationAcknowledgement;
    c.onEmptyVirtualWriterInfo = onEmptyVirtualWriterInfo;
    // Without filters the history gets no evaluateSample callback at all. The choice is made once,
    // at creation.
    const PRESWriterHistoryDriverSessionFilters *f = d->property.sessionFilters;
    c.evaluateSample =
        f != nullptr && f->count > 0 ? PRESWriterHistoryDriver_evaluateSample : nullptr;
}

// Builds the sorted list of virtual writers, the pool its entries come from, and the first entry,
// which stands for this writer's own virtual GUID. readSequenceNumbers later writes into that
// entry, so this has to succeed before the history's numbers are read.
bool createVirtualWriterInfos(PRESWriterHistoryDriver *d,
                              const PRESSequenceProperty *writerProperties) {
    const PRESWriterHistoryDriverAllocation &count = d->property.virtualWriterCount;
    const int level = REDASkiplist_getOptimumMaximumLevelWithLimit(count.maximal, 0x10000);
    // The node allocator is asked for at least one node: an initial count of 0 becomes 1.
    if (!REDASkiplist_newDefaultAllocator(&d->_virtualWriterInfoSkiplistDescription, level,
                                          count.initial < 1 ? 1 : count.initial)) {
        failCreate("_virtualWriterInfoSkiplistDescription");
        return false;
    }
    // This flag and the one for the list record how far creation came. Deletion finalizes the list
    // and its allocator separately, each only if its own flag is set.
    d->virtualWriterInfoDescriptionCreated = 1;
    if (!REDASkiplist_init(&d->_virtualWriterInfoList, &d->_virtualWriterInfoSkiplistDescription,
                           PRESWriterHistoryDriverVirtualWriterInfo_compareFnc, nullptr, 0, 0)) {
        failCreate("_virtualWriterInfoList");
        return false;
    }
    d->virtualWriterInfoListCreated = 1;
    int value = 0;
    if (!PRESSequenceProperty_getBoolean(
            writerProperties, &value, nullptr,
            PRES_WRITER_HISTORY_DRIVER_FILTER_ON_SERIALIZED_ONLY_PROPERTY,
            d->property.filterOnSerializedOnlyDefault)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Property '%s' does not have a boolean value\n",
                                  PRES_WRITER_HISTORY_DRIVER_FILTER_ON_SERIALIZED_ONLY_PROPERTY);
        return false;
    }
    d->filterOnSerializedOnly = value;
    d->_virtualWriterInfoPool =
        newPool(sizeof(PRESWriterHistoryDriverVirtualWriterInfo), 8, count.initial, count.maximal,
                -1, "PRESWriterHistoryDriverVirtualWriterInfo");
    if (d->_virtualWriterInfoPool == nullptr) {
        failCreate("_virtualWriterInfoPool");
        return false;
    }
    auto *local = static_cast<PRESWriterHistoryDriverVirtualWriterInfo *>(
        REDAFastBufferPool_getBufferWithSize(d->_virtualWriterInfoPool, -1));
    if (local == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "virtualWriterInfo");
        return false;
    }
    // The GUID must be in place before the insert, since the list's compare function orders
    // entries by it.
    local->guid = d->virtualGuid;
    // Starts at sequence number 1. readSequenceNumbers replaces it with the history's own next
    // number, which is higher for a restored history.
    local->nextSn = REDASequenceNumber{0, 1};
    if (REDASkiplist_assertNodeEA(&d->_virtualWriterInfoList, nullptr, local, 0, 0) == nullptr) {
        // The entry never reached the list, and deletion returns only listed entries, so it has to
        // go back to the pool here.
        REDAFastBufferPool_returnBuffer(d->_virtualWriterInfoPool, local);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                  "virtualWriterInfo");
        return false;
    }
    d->localVirtualWriterInfo = local;
    return true;
}

// Opens one stream per session and encapsulation for compressed batches. It returns nothing
// because a failure does not stop the creation: a stream that could not be opened is left NULL,
// and the rest are still tried.
void createCompressionStreams(PRESWriterHistoryDriver *d) {
    const MOXOsapiCompressionPlugin *cp = d->compressionPlugin;
    if (cp == nullptr || !d->property.batch.enable) {
        return;
    }
    // A stream keeps its property: each has its own for the driver's life.
    if (!allocateArray(&d->compressionStreamProperties,
                       static_cast<int32_t>(d->sessionCount * d->encapsulationCount),
                       "MOXOsapiCompressionStreamProperty") ||
        !allocateArray(&d->compressionStreams, d->sessionCount, "void **")) {
        return;
    }
    for (int32_t s = 0; s < d->sessionCount; ++s) {
        if (!allocateArray(&d->compressionStreams[s], d->encapsulationCount, "void *")) {
            continue;
        }
        for (int32_t e = 0; e < d->encapsulationCount; ++e) {
            // The properties lie in one flat array, a row per session. With 2 encapsulations,
            // session 1 and encapsulation 1 use element 1 * 2 + 1 = 3.
            MOXOsapiCompressionStreamProperty &p =
                d->compressionStreamProperties[s * d->encapsulationCount + e];
            p = MOXOsapiCompressionStreamProperty{};
            p.level = d->property.compressionLevel;
            if (cp->initializeStream == nullptr ||
                cp->initializeStream(cp, &d->compressionStreams[s][e], 1, &p, 0) != 0) {
                // The plugin may have written something before failing. NULL keeps
                // deleteCompressionStreams from finalizing a stream that was not opened.
                d->compressionStreams[s][e] = nullptr;
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "initialize compression stream");
            }
        }
    }
}

void deleteCompressionStreams(PRESWriterHistoryDriver *d) {
    // The properties are allocated before the stream table, so they can exist without it when the
    // table's allocation failed.
    if (d->compressionStreams == nullptr) {
        MOXOsapiHeap_freeArray(d->compressionStreamProperties);
        d->compressionStreamProperties = nullptr;
        return;
    }
    for (int32_t s = 0; s < d->sessionCount; ++s) {
        void **streams = d->compressionStreams[s];
        if (streams == nullptr) {
            continue;
        }
        for (int32_t e = 0; e < d->encapsulationCount; ++e) {
            // Streams are finalized before the properties are freed below, because an open stream
            // still refers to its property.
            if (streams[e] != nullptr && d->compressionPlugin->finalizeStream != nullptr) {
                d->compressionPlugin->finalizeStream(d->compressionPlugin, streams[e]);
            }
        }
        MOXOsapiHeap_freeArray(streams);
    }
    MOXOsapiHeap_freeArray(d->compressionStreams);
    d->compressionStreams = nullptr;
    MOXOsapiHeap_freeArray(d->compressionStreamProperties);
    d->compressionStreamProperties = nullptr;
}

// The sequence-number ranges of a (possibly restored) history.
bool readSequenceNumbers(PRESWriterHistoryDriver *d, REDASequenceNumber *firstAvailable,
                         REDASequenceNumber *lastAvailable, REDASequenceNumber *firstUnacked,
                         const int32_t *sessionIds) {
    // Each query runs only if the ones before it succeeded, and the two scratch arrays are freed
    // at a single exit. They receive outputs the driver does not need: the timestamps and the
    // virtual sequence numbers.
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    const int n = d->sessionCount;
    REDASequenceNumber *virtualSns = nullptr;
    MOXNtpTime *times = nullptr;
    bool ok = allocateArray(&virtualSns, n, "REDASequenceNumber") &&
              allocateArray(&times, n, "MOXNtpTime");
    if (ok &&
        pl->getFirstNonReclaimableSn(pl, d->firstUnackedSn, times, d->_whHnd, n, sessionIds) != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "get_first_non_reclaimable_sn");
        ok = false;
    }
    if (ok &&
        pl->getFirstAvailableSn(pl, firstAvailable, virtualSns, d->_whHnd, n, sessionIds) != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "get_first_available_sn");
        ok = false;
    }
    if (ok && pl->getLastAvailableSn(pl, lastAvailable, d->_whHnd, n, sessionIds) != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "get_last_available_sn");
        ok = false;
    }
    if (ok) {
        for (int s = 0; s < n; ++s) {
            firstUnacked[s] = d->firstUnackedSn[s];
            // Everything before the first unacknowledged number counts as acknowledged and
            // published: if the history reports 5, both values become 4. The caller's output
            // receives the 5 itself.
            d->lastAckedSn[s] = snPlus(d->firstUnackedSn[s], -1);
            d->lastAsynchPublishedSn[s] = d->lastAckedSn[s];
        }
        // The next number is asked for once, with the single id -1 in place of the caller's
        // session list, and goes into the entry made by createVirtualWriterInfos.
        const int32_t all = -1;
        if (pl->getNextSn(pl, &d->localVirtualWriterInfo->nextSn, d->_whHnd, 1, &all) != 0) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "get_next_sn");
            ok = false;
        }
    }
    MOXOsapiHeap_freeArray(virtualSns);
    MOXOsapiHeap_freeArray(times);
    return ok;
}

// Creates the pool for blocked writers' requests, the stream for finalizing batch sample
// information and one parameter stream per session. On failure, whatever was made stays in the
// record for deletion.
bool createRemainingStreams(PRESWriterHistoryDriver *d) {
    d->unblockRequestPool =
        newPool(sizeof(PRESWriterHistoryDriverUnblockRequest), 8,
                d->property.blockingThreadCount.initial, d->property.blockingThreadCount.maximal,
                d->property.blockingThreadCount.increment, "PRESWriterHistoryDriverUnblockRequest");
    if (d->unblockRequestPool == nullptr) {
        failCreate("unblockRequestPool");
        return false;
    }
    d->finalizeBatchSampleInfoStream = newStream(d, "finalizeBatchSampleInfoStream");
    if (d->finalizeBatchSampleInfoStream == nullptr) {
        return false;
    }
    if (!allocateArray(&d->parameterStream, d->sessionCount, "MOXCdrStream *")) {
        failCreate("parameterStream");
        return false;
    }
    for (int32_t s = 0; s < d->sessionCount; ++s) {
        d->parameterStream[s] = newStream(d, "parameterStream");
        if (d->parameterStream[s] == nullptr) {
            return false;
        }
    }
    return true;
}

// Channel filters on a CDR encapsulation serialize into pooled buffers; the
// pool exists whatever the type plugin's kind, as every filtered write may
// ask for one.
bool createSerializedSamplePool(PRESWriterHistoryDriver *d) {
    const PRESWriterHistoryDriverSessionFilters *f = d->property.sessionFilters;
    // Each of these conditions makes the pool pointless, and then its pointer stays unset and
    // creation goes on. A threshold of 0 turns the pool off, while the default of -1 keeps it on.
    if (f == nullptr || f->count == 0 || !d->hasCdrEncapsulation ||
        d->property.cdrPoolThreshold == 0) {
        return true;
    }
    // Buffers have the sample size and alignment of the CDR encapsulation, so this depends on the
    // index chosen in copyEncapsulations. One buffer is made up front and the rest on demand.
    const PAVO_WriterHistory_BufferProperty &b = d->sampleUserDataSize[d->_cdrEncapsulationIndex];
    d->serializedSamplePool = newPool(b.size, b.alignment, 1, -1, -1, "serializedSample");
    if (d->serializedSamplePool == nullptr) {
        failCreate("serializedSamplePool");
        return false;
    }
    return true;
}

bool createKeyOnlyFilteredReaderPool(PRESWriterHistoryDriver *d) {
    // The pool is made only when the feature is enabled and the key kind is 2; otherwise this
    // succeeds without one. build sets keyKind from the type plugin before calling this.
    const PRESWriterHistoryDriverKeyOnlyFilteredReaders &k = d->property.keyOnlyFilteredReaders;
    if (!k.enable || d->keyKind != 2) {
        return true;
    }
    d->keyOnlyFilteredReaderPool =
        newPool(sizeof(REDAInlineListWRNode), 8, k.allocation.initial, k.allocation.maximal,
                k.allocation.increment, "REDAInlineListWRNode");
    if (d->keyOnlyFilteredReaderPool == nullptr) {
        failCreate("Key Only Filtered Readers BufferPool");
        return false;
    }
    return true;
}

bool takePreallocatedBatchBuffer(PRESWriterHistoryDriver *d) {
    // Applies only to batching with a compression plugin, on a history that can lend buffers with
    // parameters. Returning true without a buffer is normal, and deletion tests the buffer's
    // pointer to know whether one was taken.
    if (!d->property.batch.enable || d->compressionPlugin == nullptr ||
        d->plugin->getSerializationBufferWithParams == nullptr) {
        return true;
    }
    PAVO_WriterHistory_BufferParameters params{static_cast<uint16_t>(d->encapsulations[0].id), 0,
                                               0};
    REDABuffer buffer{0, nullptr};
    // The status and the pointer are both checked, since a call that reports success may still
    // leave the pointer NULL.
    if (d->plugin->getSerializationBufferWithParams(d->plugin, &buffer, d->_whHnd,
                                                    d->batchMaxDataSize, &params) != 0 ||
        buffer.pointer == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Preallocated serialized batch sample buffer");
        return false;
    }
    d->preallocatedBatchBuffer = buffer;
    return true;
}

// The writer's encapsulations (CDR alone when it gives none), and the
// arrays sized by them.
bool copyEncapsulations(PRESWriterHistoryDriver *d, int32_t encapsulationCount,
                        const MOXEncapsulationInfo *encapsulations) {
    // A count of 0 or less still gives one slot, so index 0 is valid in the three arrays below.
    d->encapsulationCount = encapsulationCount > 0 ? encapsulationCount : 1;
    if (!allocateArray(&d->encapsulations, d->encapsulationCount, "MOXEncapsulationInfo") ||
        !allocateArray(&d->sampleUserDataSize, d->encapsulationCount,
                       "PAVO_WriterHistory_BufferProperty") ||
        !allocateArray(&d->instanceKeyDataSize, d->encapsulationCount,
                       "PAVO_WriterHistory_BufferProperty")) {
        return false;
    }
    if (encapsulationCount > 0) {
        for (int32_t i = 0; i < encapsulationCount; ++i) {
            d->encapsulations[i] = encapsulations[i];
            const uint16_t id = encapsulations[i].id;
            // The last match wins: for ids 1 and 7 the index becomes 1. If no id matches, this
            // function does not set hasCdrEncapsulation, and createSerializedSamplePool then makes
            // no pool.
            if (id == 0 || id == 1 || id == 6 || id == 7) {
                d->hasCdrEncapsulation = 1;
                d->_cdrEncapsulationIndex = i;
            }
        }
    } else {
        d->encapsulations[0] = MOXEncapsulationInfo{1, 0, 0, 0};
        d->hasCdrEncapsulation = 1;
        d->_cdrEncapsulationIndex = 0;
    }
    return true;
}

// The per-session arrays, and the send windows.
bool createSessionArrays(PRESWriterHistoryDriver *d,
                         const PRESWriterHistoryDriverProperty *property) {
    const int32_t n = d->sessionCount;
    if (!allocateArray(&d->sessionIds, n, "int32_t") ||
        !allocateArray(&d->sessionSampleCounts, n, "int32_t") ||
        !allocateArray(&d->lastAckedSn, n, "REDASequenceNumber") ||
        !allocateArray(&d->lastAsynchPublishedSn, n, "REDASequenceNumber") ||
        !allocateArray(&d->sessionSendWindowSizes, n, "int32_t") ||
        !allocateArray(&d->firstUnackedSn, n, "REDASequenceNumber")) {
        return false;
    }
    for (int32_t s = 0; s < n; ++s) {
        d->sessionIds[s] = s;
        // Sessions get the window only with reliability kind 2. With the default kind 1 and a
        // window of 32, each session's entry is 0 while the driver's sendWindowSize is still 32.
        d->sessionSendWindowSizes[s] =
            property->reliabilityKind == 2 ? property->sendWindowSize : 0;
    }
    d->sendWindowSize = property->sendWindowSize;
    d->firstNonReclaimableTimestamp = MOX_NTP_TIME_INFINITE;
    return true;
}

// A protected payload's key material and local crypto tokens.
bool takeLocalCryptoTokens(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Plugin *plugin,
                           REDAWorker *worker) {
    // Both plugin operations are required, as tokens that can be taken but not returned could not
    // be handed back after creation.
    if (plugin->getCryptoTokens == nullptr || plugin->returnCryptoTokens == nullptr ||
        !payloadProtected(d)) {
        return true;
    }
    // A missing key is passed with length 0, because strlen may not be given NULL;
    // checkKeyMaterial then reports the missing property.
    if (!checkKeyMaterial(d->property, d->property.keyMaterialKey != nullptr
                                           ? std::strlen(d->property.keyMaterialKey)
                                           : 0)) {
        return false;
    }
    // The tokens land in the driver record, so PRESWriterHistoryDriver_new can return them whether
    // the later steps succeed or fail.
    if (!PRESWriterHistoryDriver_getCryptoTokens(d, &d->localCryptoTokensSample,
                                                 &d->localCryptoTokens, d->property.keyMaterialKey,
                                                 worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Crypto tokens.\n");
        return false;
    }
    return true;
}

// The tokens a durable history stored with its protected data: present
// exactly when the payload is protected, and then taken.
bool takeStoredCryptoTokens(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Plugin *plugin,
                            REDAWorker *worker) {
    if (plugin->getCryptoTokens == nullptr || plugin->returnCryptoTokens == nullptr) {
        return true;
    }
    // Starts from an empty value with a token count of 0, so a plugin that fills in nothing reads
    // as having stored no tokens.
    d->storedCryptoTokens = PAVO_WriterHistory_CryptoTokens{0, {0, nullptr}, {-1, nullptr}};
    if (plugin->getCryptoTokens(plugin, &d->storedCryptoTokens, d->_whHnd) != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Crypto tokens.\n");
        return false;
    }
    // Set before the checks below, so that each of their failures still leads
    // PRESWriterHistoryDriver_new to return the tokens to the plugin.
    d->storedCryptoTokensHeld = 1;
    // Stored tokens and the current protection setting must agree. Tokens without protection, or
    // protection without tokens, fail the creation, because the stored data and the writer's
    // settings would not match.
    const bool present = d->storedCryptoTokens.tokenCount > 0;
    if (present && !payloadProtected(d)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "Security is disabled, yet non-empty crypto tokens were received "
                          "from secure Durable Writer History.");
        return false;
    }
    if (!present && payloadProtected(d)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "Security is enabled, yet empty crypto tokens were received from "
                          "non-secure Durable Writer History.");
        return false;
    }
    if (present && !PRESWriterHistoryDriver_setCryptoTokens(d, &d->storedCryptoTokens.tokens,
                                                            d->property.keyMaterialKey, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s",
                                  "Crypto tokens.\n");
        return false;
    }
    return true;
}

// A protected payload's instances and samples under the restored key
// revision tokens, and the revision tokens stored.
bool restoreKeyRevisions(PRESWriterHistoryDriver *d, REDAWorker *worker) {
    if (!payloadProtected(d)) {
        return true;
    }
    // Without held tokens there is no stored revision state to restore, and only the storing step
    // below runs.
    if (d->storedCryptoTokensHeld &&
        !restoreWithKeyRevisionTokens(d, d->storedCryptoTokens.keyRevisionState, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                  "Instances and samples with restored key revision "
                                  "CryptoTokens.");
        return false;
    }
    // Runs after the restore, which needs the revision state as the history had it stored.
    if (!PRESWriterHistoryDriver_storeKeyRevisionCryptoTokens(d, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "Store key revision crypto tokens.");
        return false;
    }
    return true;
}

// Everything of creation after the driver record exists; false leaves the
// record to PRESWriterHistoryDriver_delete.
bool build(PRESWriterHistoryDriver *d, REDASequenceNumber *firstAvailableSn,
           REDASequenceNumber *lastAvailableSn, REDASequenceNumber *firstUnackedSn,
           const PRESWriterHistoryDriverProperty *property, const MIGRtpsGuid *writerGuid,
           const MIGRtpsGuid *virtualGuid,
           const PAVO_WriterHistory_DurableSubscriptionSeq *durableSubscriptions,
           const PRESSequenceProperty *writerProperties, PRESTypePlugin *typePlugin,
           void *typePluginEndpointData, PAVO_WriterHistory_Plugin *plugin,
           const int32_t *sessionIds, MOXClock *clock, MOXClock *timestampClock,
           int32_t encapsulationCount, const MOXEncapsulationInfo *encapsulations,
           const PAVO_WriterHistory_AttributeSeq *attributes, void *createHistoryWord,
           const PRESWriterHistoryDriverSecurity *security, REDAWorker *worker) {
    // Set first, because createVirtualWriterInfos copies the virtual GUID into the writer's own
    // list entry.
    d->virtualGuid = *virtualGuid;
    d->writerGuid = *writerGuid;
    if (!copyEncapsulations(d, encapsulationCount, encapsulations) ||
        !createSessionArrays(d, property)) {
        return false;
    }
    if (!PRESWriterHistoryDriverProperty_copy(&d->property, property)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "property");
        return false;
    }
    // The copy cleans up after its own failure, so deletion must finalize the property only from
    // here on.
    d->propertyCopied = 1;
    // The creator's overhead is read at every batched sample, long after
    // the creation: the driver keeps its own copy.
    if (property->messageOverhead != nullptr) {
        d->messageOverhead = *property->messageOverhead;
        // The copied property still holds the creator's pointer, so it is redirected to the
        // driver's own record.
        d->property.messageOverhead = &d->messageOverhead;
    }
    // The clocks, the type and history plugins, and the security settings.
    d->clock = clock;
    d->timestampClock = timestampClock;
    d->typePlugin = typePlugin;
    d->typePluginEndpointData = typePluginEndpointData;
    // A type plugin without getKeyKind gives kind 0, for which no key-only filtered reader pool is
    // made.
    d->keyKind =
        typePlugin->getKeyKind != nullptr ? typePlugin->getKeyKind(typePluginEndpointData) : 0;
    d->plugin = plugin;
    if (security != nullptr) {
        // Without security settings the driver's own are left as they were, and keyRevisionEnabled
        // answers false if the participant pointer is NULL.
        d->security = *security;
    }
    d->compressionPlugin = d->property.compressionPlugin;
    d->forceCompression = d->property.forceCompression;
    d->batchSampleMetaDataSize = batchSampleMetaDataSize(d);
    // Prepares d->whProperty, which createHistory takes below, so it has to follow the copied
    // property, the key kind and the batch metadata size.
    if (!propertyToWriterHistoryProperty(d, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "propertyToWriterHistoryProperty");
        return false;
    }
    if (!createBatchBookkeeping(d) ||
        (d->property.batch.enable &&
         !allocateArray(&d->batchScratch, d->sessionCount, "int32_t"))) {
        return false;
    }
    d->stream = newStream(d, "stream");
    // The second stream is tried only after the first, so testing it alone covers the failure of
    // either.
    d->batchSampleInfoStream =
        d->stream != nullptr ? newStream(d, "batchSampleInfoStream") : nullptr;
    if (d->batchSampleInfoStream == nullptr) {
        return false;
    }
    // Filter status is kept only if the property asks for it and the number of remote reader
    // filters is bounded; a maximum of -1 turns it off.
    d->keepSampleFilterStatus =
        d->property.keepFilterStatus != 0 && d->property.maxRemoteReaderFilters != -1 ? 1 : 0;
    fillCallbacks(d);
    if (!chooseAllocator(d) || !createVirtualWriterInfos(d, writerProperties)) {
        return false;
    }
    // The result is deliberately not awaited: a missing compression stream does not prevent the
    // driver from being created.
    createCompressionStreams(d);
    if (!takeLocalCryptoTokens(d, plugin, worker)) {
        return false;
    }
    // Added here rather than in fillCallbacks because it depends on the security settings. With no
    // key revisions to follow, the history gets no per-sample finalize call from the driver.
    if (payloadProtected(d) && keyRevisionEnabled(d)) {
        d->pluginCallbacks.finalizeSample = PRESWriterHistoryDriver_finalizeSample;
    }
    // The history stores the encoded local tokens it is lent for creation.
    d->whProperty.cryptoTokensLength = d->localCryptoTokens.length;
    d->whProperty.cryptoTokens = d->localCryptoTokens.pointer;
    // The history is created once the callbacks, the allocator choice and the local tokens are in
    // place, since it receives them all here.
    const int created = plugin->createHistory(
        plugin, &d->_whHnd, &d->whProperty, &d->pluginCallbacks, writerGuid, virtualGuid,
        attributes, clock, timestampClock, createHistoryWord, worker);
    // The tokens were only borrowed for the call. PRESWriterHistoryDriver_new returns them soon
    // after build, so keeping the pointer would leave it dangling.
    d->whProperty.cryptoTokensLength = 0;
    d->whProperty.cryptoTokens = nullptr;
    if (created != 0) {
        // Deletion destroys the history when the handle is not NULL, so whatever a failed creation
        // left there is discarded.
        d->_whHnd = nullptr;
        failCreate("_whHnd");
        return false;
    }
    // With a single session the driver can keep the memory plugin's places for its non-reclaimable
    // counts. With more sessions these members are not set here.
    if (d->sessionCount == 1) {
        (void)PAVO_WriterHistory_MemoryPlugin_getNonReclaimableCountPlaces(
            plugin, d->_whHnd, &d->countSource.total, &d->countSource.largest);
        d->countSource.moves =
            PAVO_WriterHistory_MemoryPlugin_getNonReclaimableMovesPlace(plugin, d->_whHnd);
        d->countSource.plugin = plugin;
        d->countSource.slot = plugin->getNonReclaimableSamplesCount;
    }
    // A protected payload is renewed on each request: the driver's own.
    if (!payloadProtected(d)) {
        // For an unprotected payload the lender and history are recorded. When the payload is
        // protected they stay unset, which marks that samples cannot be taken from the history
        // directly.
        d->countSource.lender = plugin;
        d->countSource.history = d->_whHnd;
    }
    // The order matters: the stored tokens and sequence numbers need the history just created, and
    // readSequenceNumbers also writes to the writer's own virtual writer entry.
    if (!takeStoredCryptoTokens(d, plugin, worker) ||
        !readSequenceNumbers(d, firstAvailableSn, lastAvailableSn, firstUnackedSn, sessionIds) ||
        !createRemainingStreams(d) || !createSerializedSamplePool(d) ||
        !createKeyOnlyFilteredReaderPool(d)) {
        return false;
    }
    // Durable subscriptions: their result does not fail creation.
    if (durableSubscriptions != nullptr) {
        (void)PRESWriterHistoryDriver_setDurableSubscriptions(d, durableSubscriptions, nullptr);
    }
    PRESWriterHistoryDriver_setTurboModeProperties(d, &d->property.turboMode);
    // The revision lists come before the restore step that works with key revisions. The batch
    // buffer is borrowed from the history, so it too needs the handle.
    if (!createKeyRevisionLists(d) || !restoreKeyRevisions(d, worker) ||
        !takePreallocatedBatchBuffer(d)) {
        return false;
    }
    if (!createSnapshotTopicQueryInfoList(d)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "Snapshot topic query info list");
        return false;
    }
    d->instanceCounter = snPlus(d->instanceCounter, 1);
    return true;
}

} // namespace

namespace pavo::pres::whd {

// Key material of a durable history that stores protected payloads.
bool checkKeyMaterial(const PRESWriterHistoryDriverProperty &p, size_t length) {
    // Checks the key before protected payloads are stored. NULL is reported as a missing property,
    // whatever the length, and a key of exactly the maximum length is still accepted. The length
    // is a separate argument, so the caller has to measure a non-NULL key.
    if (p.keyMaterialKey == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_CONFIG_FAILURE_TEMPLATE,
                                  "Missing \"%s\" property for durable history %s of type \"%s\" "
                                  "writing to \"%s\" topic that stores protected payload.\n",
                                  PRES_WRITER_HISTORY_DRIVER_KEY_MATERIAL_KEY_PROPERTY, "DW",
                                  p.typeName, p.topicName);
        return false;
    }
    if (length > PRES_WRITER_HISTORY_DRIVER_KEY_MATERIAL_KEY_MAX_LENGTH) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_CONFIG_FAILURE_TEMPLATE,
                                  "\"%s\" property is too long for durable history %s of type "
                                  "\"%s\" writing to \"%s\" topic that stores protected payload. "
                                  "Must be at most %d.\n",
                                  PRES_WRITER_HISTORY_DRIVER_KEY_MATERIAL_KEY_PROPERTY, "DW",
                                  p.typeName, p.topicName,
                                  PRES_WRITER_HISTORY_DRIVER_KEY_MATERIAL_KEY_MAX_LENGTH);
        return false;
    }
    return true;
}

// Needs a protected payload, a security participant and a non-zero history depth. build uses the
// answer to decide whether the history calls back when a sample is finalized.
bool keyRevisionEnabled(const PRESWriterHistoryDriver *d) {
    return payloadProtected(d) && d->security.securityParticipant != nullptr &&
           d->security.securityParticipant->securitySettings.keyRevisionMaxHistoryDepth != 0;
}

const char *keyHashText(const MIGRtpsKeyHash *keyHash, char (&text)[40]) {
    static const char digits[] = "0123456789abcdef";
    // The length is clamped to 0..16, so at most 32 digits and the terminator, 33 characters, go
    // into the 40-character buffer. A negative length gives an empty string.
    const int n = keyHash->length < 0 ? 0 : (keyHash->length > 16 ? 16 : keyHash->length);
    for (int i = 0; i < n; ++i) {
        // The high half of each byte comes first: 0xA3 is written as "a3".
        text[2 * i] = digits[keyHash->value[i] >> 4];
        text[2 * i + 1] = digits[keyHash->value[i] & 0xF];
    }
    text[2 * n] = '\0';
    return text;
}

// The kind depends on the driver's CDR encapsulation and on whether MD5 key hashes are forced. Ids
// 6 to 11 select the XCDR2 kinds, so id 7 without forced MD5 gives the plain XCDR2 kind, and id 1
// gives the XCDR kind.
int32_t handleKind(const PRESWriterHistoryDriver *d) {
    const uint16_t id = d->encapsulations[d->_cdrEncapsulationIndex].id;
    const bool md5 = d->property.forceMd5KeyHash != 0;
    if (id >= 6 && id <= 11) {
        return md5 ? PRES_INSTANCE_HANDLE_KIND_XCDR2_MD5 : PRES_INSTANCE_HANDLE_KIND_XCDR2;
    }
    return md5 ? PRES_INSTANCE_HANDLE_KIND_XCDR_MD5 : PRES_INSTANCE_HANDLE_KIND_XCDR;
}

MIGRtpsKeyHash keyHashOfGuid(const uint32_t *guidKey) {
    MIGRtpsKeyHash k{};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            // The most significant byte of each word goes first, whatever the host's byte order:
            // the word 0x01020304 becomes the bytes 1, 2, 3, 4. Two hosts therefore derive the
            // same key hash from the same GUID.
            k.value[4 * w + b] = static_cast<unsigned char>(guidKey[w] >> (24 - 8 * b));
        }
    }
    k.length = 16;
    return k;
}

} // namespace pavo::pres::whd

extern "C" {

void PRESWriterHistoryDriverProperty_initialize(PRESWriterHistoryDriverProperty *p) {
    // Fields not listed below rely on this: they start as 0 or NULL, which leaves batching off,
    // and no session filters, compression plugin or key material.
    std::memset(p, 0, sizeof *p);
    p->sampleCount = {32, -1, -1};
    p->maxSamplesPerInstance = -1;
    p->instanceHashBuckets = 1;
    p->instanceCount = {8, -1, -1};
    // The values are the initial count, the maximum and the increment: the pool of unblock
    // requests starts with one buffer and is limited to four.
    p->blockingThreadCount = {1, 4, -1};
    p->reliabilityKind = 1;
    p->deadlinePeriod = MOX_NTP_TIME_INFINITE;
    p->historyDepth = 1;
    p->sourceTimestampTolerance = MOX_NTP_TIME_INFINITE;
    p->lifespan = MOX_NTP_TIME_INFINITE;
    p->cookieSize = 0;
    p->serializedSampleMaxSize = -1;
    p->pluginSessionCount = 1;
    p->topicQuerySnapshots = {0, 1, -1};
    p->cdrPoolThreshold = -1;
    p->batch.maxDataBytes = -1;
    p->batch.maxMetaDataBytes = -1;
    p->batch.maxSamples = -1;
    p->batch.initialBatches = 1;
    p->batch.maxBatches = -1;
    p->batch.sourceTimestampResolution = MOX_NTP_TIME_INFINITE;
    p->batchSampleSpacingDivisor = 1;
    p->sendWindowSize = -1;
    p->virtualWriterCount = {1, -1, -1};
    p->appAckRemoteReaderCount = 1;
    p->maxRemoteReaders = -1;
    p->maxRemoteReaderFilters = 32;
    p->keepFilterStatus = 1;
    // Disabled by default, so createKeyOnlyFilteredReaderPool makes nothing; the allocation values
    // take effect once the feature is enabled.
    p->keyOnlyFilteredReaders = {0, {2, -1, -1}};
    p->autopurgeUnregisteredInstanceDelay = MOX_NTP_TIME_INFINITE;
    p->autopurgeDisposedInstanceDelay = MOX_NTP_TIME_INFINITE;
    p->notifyEveryAppAck = 1;
    p->historyEndianness = -1;
    p->compressionLevel = 10;
    p->compressionThreshold = 8192;
    p->initialSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
}

int PRESWriterHistoryDriverProperty_copy(PRESWriterHistoryDriverProperty *dst,
                                         const PRESWriterHistoryDriverProperty *src) {
    *dst = *src;
    // The struct copy made these point to the source's strings. They are cleared first because
    // finalize, called when a duplicate fails, would otherwise free strings that belong to the
    // source. Other pointers in the record stay shared with the source, which must keep them
    // alive.
    dst->topicName = nullptr;
    dst->typeName = nullptr;
    dst->keyMaterialKey = nullptr;
    // Missing topic and type names become "unknown", while a missing key stays NULL so that
    // checkKeyMaterial can report it.
    if (!duplicate(&dst->topicName, src->topicName != nullptr ? src->topicName : kUnknown) ||
        !duplicate(&dst->typeName, src->typeName != nullptr ? src->typeName : kUnknown) ||
        (src->keyMaterialKey != nullptr && !duplicate(&dst->keyMaterialKey, src->keyMaterialKey))) {
        PRESWriterHistoryDriverProperty_finalize(dst);
        return 0;
    }
    return 1;
}

// Frees the three strings the copy owns. Each pointer becomes NULL, so finalizing twice is
// harmless; the key is overwritten before it is freed.
void PRESWriterHistoryDriverProperty_finalize(PRESWriterHistoryDriverProperty *p) {
    if (p == nullptr) {
        return;
    }
    if (p->topicName != nullptr) {
        MOXOsapiHeap_freeString(p->topicName);
        p->topicName = nullptr;
    }
    if (p->typeName != nullptr) {
        MOXOsapiHeap_freeString(p->typeName);
        p->typeName = nullptr;
    }
    wipeAndFree(p->keyMaterialKey);
}

// Orders entries by host, application, instance and object id, as unsigned words; the first
// difference decides. With equal host ids and application ids 2 and 5, the result is -1. Equal
// GUIDs give 0, so the list sees them as the same entry.
int PRESWriterHistoryDriverVirtualWriterInfo_compareFnc(const void *left, const void *right) {
    const auto *a = static_cast<const PRESWriterHistoryDriverVirtualWriterInfo *>(left);
    const auto *b = static_cast<const PRESWriterHistoryDriverVirtualWriterInfo *>(right);
    const uint32_t wa[4] = {a->guid.hostId, a->guid.appId, a->guid.instanceId, a->guid.objectId};
    const uint32_t wb[4] = {b->guid.hostId, b->guid.appId, b->guid.instanceId, b->guid.objectId};
    for (int i = 0; i < 4; ++i) {
        if (wa[i] != wb[i]) {
            return wa[i] < wb[i] ? -1 : 1;
        }
    }
    return 0;
}

// Checks the arguments, converts the storage settings to attributes, allocates the record and
// leaves the rest to build. The three sequence-number arguments are outputs with firstUnackedSn
// holding one element per session. Returns NULL on failure, with everything built so far released,
// and on success the caller ends the driver with PRESWriterHistoryDriver_delete.
PRESWriterHistoryDriver *PRESWriterHistoryDriver_new(
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *lastAvailableSn,
    REDASequenceNumber *firstUnackedSn, const PRESWriterHistoryDriverProperty *property,
    const MIGRtpsGuid *writerGuid, const MIGRtpsGuid *virtualGuid, void *groupInfo,
    const PAVO_WriterHistory_DurableSubscriptionSeq *durableSubscriptions,
    const PRESSequenceProperty *participantProperties, const PRESSequenceProperty *writerProperties,
    PRESTypePlugin *typePlugin, void *typePluginEndpointData, const char *attributePrefix,
    PAVO_WriterHistory_Plugin *plugin, int32_t sessionCount, const int32_t *sessionIds,
    MOXClock *clock, MOXClock *timestampClock, int32_t encapsulationCount,
    const MOXEncapsulationInfo *encapsulations, const PRESWriterHistoryDriverListener *listener,
    const PRESWriterHistoryDriverListenerParam *listenerParam, void *createHistoryWord,
    const PRESWriterHistoryDriverSecurity *security, COMMENDFacade *facade, REDAWorker *worker) {
    if (property == nullptr || writerGuid == nullptr || virtualGuid == nullptr ||
        typePlugin == nullptr || plugin == nullptr || sessionCount < 1 || sessionIds == nullptr ||
        firstAvailableSn == nullptr || lastAvailableSn == nullptr || firstUnackedSn == nullptr ||
        (encapsulationCount > 0 && encapsulations == nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                          "PRESWriterHistoryDriver_new");
        return nullptr;
    }
    // The storage settings as the history's attributes.
    PAVO_WriterHistory_AttributeSeq attributes = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
    // The attributes live only for this call, so each way out from here has to finalize them,
    // including the one where the conversion itself fails.
    if (!persistentStorageToWriterHistoryAttributesSeq(&attributes, property, participantProperties,
                                                       writerProperties, attributePrefix, worker)) {
        PAVO_WriterHistory_AttributeSeq_finalize(&attributes);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                  "durability.storageSettings into WH properties.");
        return nullptr;
    }
    PRESWriterHistoryDriver *d = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&d, PRESWriterHistoryDriver)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PRESWriterHistoryDriver)));
        PAVO_WriterHistory_AttributeSeq_finalize(&attributes);
        return nullptr;
    }
    d->facade = facade;
    d->groupInfo = groupInfo;
    d->sessionCount = sessionCount;
    if (listener != nullptr) {
        // The listener and its parameters are copied by value, so the caller's structures need not
        // outlive this call. What their pointers refer to is still shared.
        d->listener = *listener;
    }
    if (listenerParam != nullptr) {
        d->listenerParam = *listenerParam;
    }
    // Done before build, because deletion walks this list even when build fails at its first step.
    REDAInlineList_initialize(&d->unblockRequestList);
    const bool ok =
        build(d, firstAvailableSn, lastAvailableSn, firstUnackedSn, property, writerGuid,
              virtualGuid, durableSubscriptions, writerProperties, typePlugin,
              typePluginEndpointData, plugin, sessionIds, clock, timestampClock, encapsulationCount,
              encapsulations, &attributes, createHistoryWord, security, worker);
    // build has ended and with it the history's creation, the only step that takes the attributes.
    PAVO_WriterHistory_AttributeSeq_finalize(&attributes);
    // Must come before the deletion below: the return needs the live history handle, and deletion
    // destroys the history. It applies to success and failure alike.
    if (d->storedCryptoTokensHeld) {
        (void)plugin->returnCryptoTokens(plugin, &d->storedCryptoTokens, d->_whHnd);
        d->storedCryptoTokensHeld = 0;
    }
    // The local tokens serve creation only.
    if (d->localCryptoTokensSample != nullptr || d->localCryptoTokens.pointer != nullptr) {
        // Either the sample or the encoded tokens may be set on its own if an earlier step failed
        // midway, so one of them is enough to ask for the return.
        PRESWriterHistoryDriver_returnCryptoTokens(d, &d->localCryptoTokens,
                                                   d->localCryptoTokensSample, worker);
        d->localCryptoTokensSample = nullptr;
    }
    if (!ok) {
        // Deletion accepts a half-built record. It tests pointers and creation flags, which is why
        // build can return false at any point without cleaning up.
        PRESWriterHistoryDriver_delete(d, worker);
        return nullptr;
    }
    return d;
}

// Takes down a complete or half-built driver. The borrowed batch buffer goes back first, then the
// history is destroyed, then the driver's own streams, pools, lists and arrays go. NULL is
// ignored.
void PRESWriterHistoryDriver_delete(PRESWriterHistoryDriver *d, REDAWorker *worker) {
    if (d == nullptr) {
        return;
    }
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    // The buffer belongs to the history, so it must be returned while the handle is live. The
    // encapsulation id is read here, before that array is freed further down. A failed return is
    // logged and deletion goes on.
    if (d->preallocatedBatchBuffer.pointer != nullptr && d->_whHnd != nullptr) {
        PAVO_WriterHistory_BufferParameters params{static_cast<uint16_t>(d->encapsulations[0].id),
                                                   0, 1};
        if (pl->returnSerializationBufferWithParams == nullptr ||
            pl->returnSerializationBufferWithParams(pl, &d->preallocatedBatchBuffer, d->_whHnd, 0,
                                                    &params) != 0) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                      "Preallocated serialized batch sample buffer");
        }
        d->preallocatedBatchBuffer = REDABuffer{0, nullptr};
    }
    // Session samples the driver still holds go back before the history is
    // destroyed: the history frees only the buffers of samples it still
    // lists, so a loan returned after it is gone would leak.
    if (d->_whHnd != nullptr) {
        pl->destroyHistory(pl, d->_whHnd, worker);
        d->_whHnd = nullptr;
        // These were taken from the history that has just been destroyed, so they must not be
        // followed any more.
        d->countSource.total = nullptr;
        d->countSource.largest = nullptr;
        d->countSource.moves = nullptr;
        d->countSource.lender = nullptr;
        d->countSource.history = nullptr;
    }
    deleteKeyRevisionLists(d);
    MOXCdrStream_delete(d->stream);
    MOXCdrStream_delete(d->batchSampleInfoStream);
    MOXCdrStream_delete(d->finalizeBatchSampleInfoStream);
    // Requests still queued go back to their pool before the pool is deleted. The node's address
    // is handed back as the buffer's, so the node has to be at the start of a request.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&d->unblockRequestList)) {
        REDAInlineList_removeNodeEA(&d->unblockRequestList, n);
        REDAFastBufferPool_returnBuffer(d->unblockRequestPool, n);
    }
    if (d->parameterStream != nullptr) {
        for (int32_t s = 0; s < d->sessionCount; ++s) {
            MOXCdrStream_delete(d->parameterStream[s]);
        }
        MOXOsapiHeap_freeArray(d->parameterStream);
    }
    if (d->unblockRequestPool != nullptr) {
        REDAFastBufferPool_delete(d->unblockRequestPool);
    }
    if (d->filterSample != nullptr && d->typePlugin->destroySample != nullptr) {
        d->typePlugin->destroySample(d->typePluginEndpointData, d->filterSample);
    }
    deleteBatchBookkeeping(d);
    MOXOsapiHeap_freeArray(d->batchScratch);
    MOXOsapiHeap_freeArray(d->lastAckedSn);
    MOXOsapiHeap_freeArray(d->lastAsynchPublishedSn);
    MOXOsapiHeap_freeArray(d->firstUnackedSn);
    MOXOsapiHeap_freeArray(d->sessionIds);
    MOXOsapiHeap_freeArray(d->sessionSampleCounts);
    MOXOsapiHeap_freeArray(d->sessionSendWindowSizes);
    MOXOsapiHeap_freeArray(d->registerSkippedSessions);
    if (d->serializedSamplePool != nullptr) {
        REDAFastBufferPool_delete(d->serializedSamplePool);
    }
    MOXOsapiHeap_freeArray(d->encapsulations);
    MOXOsapiHeap_freeArray(d->sampleUserDataSize);
    MOXOsapiHeap_freeArray(d->instanceKeyDataSize);
    if (d->virtualWriterInfoListCreated) {
        // The lowest level of the skip list links each entry, so following forward[0] visits them
        // all. Their buffers return to the pool first, since finalizing the list removes the nodes
        // that lead to them.
        for (REDASkiplistNode *n = d->_virtualWriterInfoList.head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            REDAFastBufferPool_returnBuffer(d->_virtualWriterInfoPool, n->userData);
        }
        REDASkiplist_finalize(&d->_virtualWriterInfoList);
    }
    // The node allocator must outlive the list that uses it, and it can exist without the list if
    // the list's creation failed.
    if (d->virtualWriterInfoDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&d->_virtualWriterInfoSkiplistDescription);
    }
    if (d->_virtualWriterInfoPool != nullptr) {
        REDAFastBufferPool_delete(d->_virtualWriterInfoPool);
    }
    if (d->keyOnlyFilteredReaderPool != nullptr) {
        REDAFastBufferPool_delete(d->keyOnlyFilteredReaderPool);
    }
    // Uses the session and encapsulation counts and the compression plugin from the record, so it
    // has to run before the record is cleared.
    deleteCompressionStreams(d);
    deleteSnapshotTopicQueryInfoList(d);
    if (d->propertyCopied) {
        PRESWriterHistoryDriverProperty_finalize(&d->property);
    }
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    MOXOsapiHeap_freeStructure(d);
}

// Gives the history plugin a chance to prepare before the real deletion. Having no driver, no
// history or no such operation counts as success, and the driver itself stays intact in either
// case.
int PRESWriterHistoryDriver_preDelete(PRESWriterHistoryDriver *d, REDAWorker *worker) {
    if (d == nullptr || d->plugin == nullptr || d->_whHnd == nullptr ||
        d->plugin->preDestroyHistory == nullptr) {
        return 1;
    }
    if (d->plugin->preDestroyHistory(d->plugin, d->_whHnd, worker) != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESTROY_TEMPLATE, "%s",
                                  "writer history.");
        return 0;
    }
    return 1;
}

// Registers an instance with a 16-byte zero key hash in the history. A plugin failure is logged as
// a warning with the key hash in hexadecimal, and 0 is returned.
int PRESWriterHistoryDriver_enable(PRESWriterHistoryDriver *d, const MOXNtpTime *timestamp,
                                   REDAWorker *worker) {
    MIGRtpsKeyHash zero{};
    zero.length = 16;
    const int rc = d->plugin->registerInstance(d->plugin, d->_whHnd, &zero, nullptr, timestamp,
                                               nullptr, worker);
    if (rc != 0) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        char text[40];
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_REGISTER_TEMPLATE,
                         "Instance with keyhash %s\n", keyHashText(&zero, text));
        return 0;
    }
    return 1;
}

// Replaces the whole listener by value, so callbacks missing from the new one are lost, not kept
// from the old. The pointer must not be NULL.
void PRESWriterHistoryDriver_setListener(PRESWriterHistoryDriver *d,
                                         const PRESWriterHistoryDriverListener *listener) {
    d->listener = *listener;
}

// The operation is optional in the plugin: a plugin without it produces the same log entry and 0
// as one whose call fails. The setter below works the same way.
int PRESWriterHistoryDriver_getStatistics(PRESWriterHistoryDriver *d,
                                          PAVO_WriterHistory_Statistics *statistics) {
    if (d->plugin->getStatistics == nullptr ||
        d->plugin->getStatistics(d->plugin, statistics, d->_whHnd) != 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "get_statistics");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_setStatistics(PRESWriterHistoryDriver *d,
                                          const PAVO_WriterHistory_Statistics *statistics) {
    if (d->plugin->setStatistics == nullptr ||
        d->plugin->setStatistics(d->plugin, statistics, d->_whHnd) != 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "set_statistics");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_getKeyKind(const PRESWriterHistoryDriver *d) {
    return d->keyKind;
}
int PRESWriterHistoryDriver_getAccessScope(const PRESWriterHistoryDriver *d) {
    return d->property.accessScope;
}
int PRESWriterHistoryDriver_getServiceKind(const PRESWriterHistoryDriver *d) {
    return d->property.serviceKind;
}
void *PRESWriterHistoryDriver_getGroupInfo(const PRESWriterHistoryDriver *d) {
    return d->groupInfo;
}
int PRESWriterHistoryDriver_getSessionCount(const PRESWriterHistoryDriver *d) {
    return d->sessionCount;
}
// Lends the driver's own array, valid until the driver is deleted and as long as getSessionCount
// says. createSessionArrays fills it with 0, 1, 2 and so on.
const int32_t *PRESWriterHistoryDriver_getSessions(const PRESWriterHistoryDriver *d) {
    return d->sessionIds;
}
int PRESWriterHistoryDriver_getPluginClassId(const PRESWriterHistoryDriver *d) {
    return d->plugin->classId;
}

// Copies the full value field whatever the key hash's length, and carries that length along. The
// kind comes from handleKind, so equal key hashes from drivers with different encapsulations can
// still give handles of different kinds.
void PRESWriterHistoryDriver_getInstanceHandle(const PRESWriterHistoryDriver *d,
                                               PRESInstanceHandle *handle,
                                               const MIGRtpsKeyHash *keyHash) {
    std::memcpy(handle->keyHash, keyHash->value, sizeof handle->keyHash);
    handle->length = keyHash->length;
    handle->kind = handleKind(d);
}

// The allocator is the pool itself, which the three functions below receive back as their first
// argument. The pool may grow without a set maximum. A failure is logged and returned as NULL.
void *PRESWriterHistoryDriverDefaultAllocator_newAllocator(void *, int32_t bufferSize,
                                                           int32_t alignment,
                                                           int32_t initialCount) {
    REDAFastBufferPool *pool =
        newPool(bufferSize, alignment, initialCount, -1, -1, "serializationBuffer");
    if (pool == nullptr) {
        failCreate("serialization buffer pool");
    }
    return pool;
}

void PRESWriterHistoryDriverDefaultAllocator_deleteAllocator(void *pool) {
    if (pool != nullptr) {
        REDAFastBufferPool_delete(static_cast<REDAFastBufferPool *>(pool));
    }
}

// A NULL pool gives 0. Otherwise the result is 1 even if the pool hands out nothing; then the
// pointer is NULL and the length is left untouched, so a caller has to test the pointer as well.
int PRESWriterHistoryDriverDefaultAllocator_getBuffer(void *pool, REDABuffer *buffer, uint16_t) {
    if (pool == nullptr) {
        return 0;
    }
    // A buffer for every sample written: the pool's common case in line.
    auto *p = static_cast<REDAFastBufferPool *>(pool);
    buffer->pointer = static_cast<char *>(pavo::reda::poolGet(p));
    if (buffer->pointer != nullptr) {
        buffer->length = p->bufferSize;
    }
    return 1;
}

// A buffer whose pointer is NULL is skipped, which matches getBuffer's way of reporting that the
// pool had none. The descriptor is not cleared, so the caller must not use its pointer afterwards.
void PRESWriterHistoryDriverDefaultAllocator_returnBuffer(void *pool, REDABuffer *buffer) {
    if (pool != nullptr && buffer->pointer != nullptr) {
        pavo::reda::poolReturn(static_cast<REDAFastBufferPool *>(pool), buffer->pointer);
    }
}

} // extern "C"
