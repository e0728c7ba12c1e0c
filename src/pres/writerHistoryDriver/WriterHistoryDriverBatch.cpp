// Batching: the per-session batch state, the pools of batch sample groups
// and their key buffers, appending samples to the open batch, flush, the
// plugin's batch callbacks, coherent changes and turbo mode.
#include <cstring>

#include "osapi/osapi_heap.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"

using namespace pavo::pres::whd;

namespace {

// Makes a pool that starts with one buffer and may grow to maximal. typeName labels the pool and
// is also the text logged when creation fails; the caller then gets null and has to abandon its
// own setup.
REDAFastBufferPool *newBatchPool(int32_t size, int32_t alignment, int32_t maximal,
                                 const char *typeName) {
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = 1;
    p.growth.maximal = maximal;
    REDAFastBufferPool *pool = REDAFastBufferPool_newWithParams(size, alignment, nullptr, nullptr,
                                                                nullptr, nullptr, &p, typeName, 0);
    if (pool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, typeName);
    }
    return pool;
}

// Allocates count elements of T. A count below 1 or above 0x7FFFFFFF is refused before the heap is
// touched. *out is null after a failure, so the delete functions can tell what exists. Some
// callers leave slots unset and later test them for null, which relies on the array arriving
// zeroed.
template <typename T> bool newArray(T **out, int64_t count, const char *what) {
    if (count < 1 || count > 0x7FFFFFFF ||
        !MOXOsapiHeap_reallocateMemoryInternal(
            reinterpret_cast<void **>(out),
            MOXOsapiHeap_arraySizeI(static_cast<size_t>(count), sizeof(T)), -1, 0, 0,
            "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY, what)) {
        *out = nullptr;
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                          static_cast<int>(count), static_cast<int>(sizeof(T)));
        return false;
    }
    return true;
}

// Gives one session a body stream and one snapshot slot per encapsulation, but a single
// sample-info stream, because the entries of the other encapsulations are copied from the first
// one's. On failure the part already made stays in s for deleteSessionBatchStatus to release.
bool createSessionBatchStatus(PRESWriterHistoryDriver *d, PRESWriterHistoryDriverBatchStatus &s) {
    const int32_t n = d->encapsulationCount;
    REDAInlineList_initialize(&s.groups);
    if (!newArray(&s.streams, n, "MOXCdrStream *") ||
        !newArray(&s.snapshotBatchInfo, n, "REDABuffer") ||
        !newArray(&s.snapshotSerializedData, n, "REDABuffer") ||
        !newArray(&s.snapshotPositions, n, "char *")) {
        return false;
    }
    for (int32_t e = 0; e < n; ++e) {
        s.streams[e] = MOXCdrStream_new();
        if (s.streams[e] == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "batch stream");
            return false;
        }
        s.streams[e]->zeroOnAlign = d->property.paddingNotCleared == 0 ? 1 : 0;
    }
    MOXCdrStream_init(&s.sampleInfoStream);
    s.sampleInfoStream.zeroOnAlign = d->property.paddingNotCleared == 0 ? 1 : 0;
    return true;
}

void deleteSessionBatchStatus(PRESWriterHistoryDriver *d, PRESWriterHistoryDriverBatchStatus &s) {
    if (s.streams != nullptr) {
        for (int32_t e = 0; e < d->encapsulationCount; ++e) {
            MOXCdrStream_delete(s.streams[e]);
        }
        MOXOsapiHeap_freeArray(s.streams);
    }
    MOXOsapiHeap_freeArray(s.snapshotBatchInfo);
    MOXOsapiHeap_freeArray(s.snapshotSerializedData);
    MOXOsapiHeap_freeArray(s.snapshotPositions);
    // Resetting the whole status drops the freed pointers, so nothing later finds a stale stream
    // or snapshot array.
    s = PRESWriterHistoryDriverBatchStatus{};
}

} // namespace

namespace pavo::pres::whd {

// Builds the batch state in d and returns false at the first failure, leaving earlier allocations
// in place for deleteBatchBookkeeping. The list and the coherent-set numbers are set before the
// batching test, because the delete function walks the list and coherent changes also work without
// batching.
bool createBatchBookkeeping(PRESWriterHistoryDriver *d) {
    REDAInlineList_initialize(&d->closedGroups);
    d->openingBatchSession = -1;
    d->coherentSetSn = kSnUnknown;
    d->groupCoherentSetSn = kSnUnknown;
    if (!d->property.batch.enable) {
        return true;
    }
    const int32_t sessions = d->sessionCount;
    const int32_t encapsulations = d->encapsulationCount;
    d->samplesPerBatch = d->whProperty.maxSamplesPerBatch;
    // The per-sample arrays are shared by the sessions. With 100 samples per batch and 3 sessions
    // they get 300 entries. The product is taken in 64 bits, and newArray refuses what does not
    // fit an int32_t, so the narrowing to maximal below keeps the value.
    const int64_t entries = int64_t{d->samplesPerBatch} * sessions;
    if (!newArray(&d->batchOriginalWriterInfos, entries, "PAVO_WriterHistory_OriginalWriterInfo") ||
        !newArray(&d->batchSamples, sessions, "PAVO_WriterHistory_Sample *") ||
        !newArray(&d->sampleSessionIds, sessions, "int32_t") ||
        !newArray(&d->batchStatus, sessions, "PRESWriterHistoryDriverBatchStatus")) {
        return false;
    }
    for (int32_t s = 0; s < sessions; ++s) {
        if (!createSessionBatchStatus(d, d->batchStatus[s])) {
            return false;
        }
    }
    // Seconds above 0xFFFFFFFE leave batchTimestamps null, and recordInfoAndTimestamp then gives
    // samples no timestamp of their own.
    if (d->property.batch.sourceTimestampResolution.sec <= 0xFFFFFFFE &&
        !newArray(&d->batchTimestamps, entries, "MOXNtpTime")) {
        return false;
    }
    const int32_t maximal = static_cast<int32_t>(entries);
    d->batchSampleGroupPool = newBatchPool(sizeof(PRESWriterHistoryDriverBatchSampleGroup), 8,
                                           maximal, "batchSampleGroupPool");
    if (d->batchSampleGroupPool == nullptr) {
        return false;
    }
    if (d->instanceKeyDataSize[0].size != 0) {
        if (!newArray(&d->batchSerializedKeyPool, encapsulations, "REDAFastBufferPool *")) {
            return false;
        }
        const int32_t threshold = d->property.cdrPoolThreshold;
        for (int32_t e = 0; e < encapsulations; ++e) {
            int32_t size = d->instanceKeyDataSize[e].size;
            if (size == 0) {
                continue;
            }
            if (threshold > 0 && threshold < size) {
                // Rounds the threshold up to a multiple of 4: 30 becomes 33 / 4 * 4 = 32. The flag
                // tells getBatchSampleGroup that a key may exceed a pool buffer and may need a
                // heap block instead.
                size = (threshold + 3) / 4 * 4;
                d->serializedKeyTruncated = 1;
            }
            // The extra 4 bytes hold the marker word in front of the key, which returnKeyBuffer
            // reads to learn where the block came from.
            d->batchSerializedKeyPool[e] =
                newBatchPool(size + 4, 8, maximal, "batchSerializedKeyPool");
            if (d->batchSerializedKeyPool[e] == nullptr) {
                return false;
            }
        }
        if (encapsulations > 1) {
            d->batchSerializedKeyArrayPool =
                newBatchPool(static_cast<int32_t>(sizeof(REDABuffer)) * encapsulations, 8, maximal,
                             "batchSerializedKeyArrayPool");
            if (d->batchSerializedKeyArrayPool == nullptr) {
                return false;
            }
        }
    }
    // With one session a group uses its inline session id and inline sample info, so these two
    // pools exist only for several sessions.
    if (sessions > 1) {
        d->_batchSessionIdPool = newBatchPool(static_cast<int32_t>(sizeof(int32_t)) * sessions, 4,
                                              maximal, "_batchSessionIdPool");
        if (d->_batchSessionIdPool == nullptr) {
            return false;
        }
        d->_batchGroupSampleInfoPool = newBatchPool(
            static_cast<int32_t>(sizeof(PRESWriterHistoryDriverBatchGroupSampleInfo)) * sessions, 8,
            maximal, "_batchGroupSampleInfoPool");
        if (d->_batchGroupSampleInfoPool == nullptr) {
            return false;
        }
    }
    return true;
}

// Also handles a state that createBatchBookkeeping left half built. The groups go back first,
// since returning one uses the key, array, session-id and sample-info pools; deleting a pool
// earlier would leave its buffers nowhere to go.
void deleteBatchBookkeeping(PRESWriterHistoryDriver *d) {
    if (d->openGroup != nullptr) {
        PRESWriterHistoryDriver_returnBatchSampleGroup(d, d->openGroup);
        d->openGroup = nullptr;
    }
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&d->closedGroups)) {
        REDAInlineList_removeNodeEA(&d->closedGroups, n);
        // The cast from node to group holds only while the list node is the first member of the
        // group.
        PRESWriterHistoryDriver_returnBatchSampleGroup(
            d, reinterpret_cast<PRESWriterHistoryDriverBatchSampleGroup *>(n));
    }
    d->closedGroupCount = 0;
    if (d->batchSerializedKeyPool != nullptr) {
        for (int32_t e = 0; e < d->encapsulationCount; ++e) {
            if (d->batchSerializedKeyPool[e] != nullptr) {
                REDAFastBufferPool_delete(d->batchSerializedKeyPool[e]);
            }
        }
        MOXOsapiHeap_freeArray(d->batchSerializedKeyPool);
        d->batchSerializedKeyPool = nullptr;
    }
    REDAFastBufferPool **pools[] = {&d->batchSerializedKeyArrayPool, &d->_batchSessionIdPool,
                                    &d->_batchGroupSampleInfoPool, &d->batchSampleGroupPool};
    for (REDAFastBufferPool **p : pools) {
        if (*p != nullptr) {
            REDAFastBufferPool_delete(*p);
            *p = nullptr;
        }
    }
    if (d->batchStatus != nullptr) {
        for (int32_t s = 0; s < d->sessionCount; ++s) {
            deleteSessionBatchStatus(d, d->batchStatus[s]);
        }
        MOXOsapiHeap_freeArray(d->batchStatus);
        d->batchStatus = nullptr;
    }
    MOXOsapiHeap_freeArray(d->batchSamples);
    MOXOsapiHeap_freeArray(d->sampleSessionIds);
    d->sampleSessionIds = nullptr;
    MOXOsapiHeap_freeArray(d->batchOriginalWriterInfos);
    MOXOsapiHeap_freeArray(d->batchTimestamps);
    d->batchSamples = nullptr;
    d->batchOriginalWriterInfos = nullptr;
    d->batchTimestamps = nullptr;
}

} // namespace pavo::pres::whd

extern "C" {

// The word just before the key tells the block's origin: 0 for a heap block, another value for the
// encapsulation's pool. The buffer is then cleared, so returning it again does nothing.
void PRESWriterHistoryDriver_returnKeyBuffer(PRESWriterHistoryDriver *d, REDABuffer *keyBuffer,
                                             int32_t encapsulationIndex) {
    if (keyBuffer->pointer == nullptr) {
        return;
    }
    char *block = keyBuffer->pointer - 4;
    uint32_t marker = 0;
    std::memcpy(&marker, block, 4);
    if (marker == 0) {
        MOXOsapiHeap_freeBufferAligned(block);
    } else if (d->batchSerializedKeyPool != nullptr &&
               d->batchSerializedKeyPool[encapsulationIndex] != nullptr) {
        REDAFastBufferPool_returnBuffer(d->batchSerializedKeyPool[encapsulationIndex], block);
    }
    *keyBuffer = REDABuffer{0, nullptr};
}

// Accepts a partly built group, which is how getBatchSampleGroup cleans up after a failure.
// Comparing a pointer with the inline member's address tells pooled arrays from inline ones. Key
// buffers go before the array that lists them, and the group itself goes last.
void PRESWriterHistoryDriver_returnBatchSampleGroup(PRESWriterHistoryDriver *d,
                                                    PRESWriterHistoryDriverBatchSampleGroup *g) {
    if (g == nullptr) {
        return;
    }
    if (g->serializedKeys != nullptr) {
        for (int32_t e = 0; e < d->encapsulationCount; ++e) {
            PRESWriterHistoryDriver_returnKeyBuffer(d, &g->serializedKeys[e], e);
        }
        if (g->serializedKeys != &g->serializedKeyInline) {
            REDAFastBufferPool_returnBuffer(d->batchSerializedKeyArrayPool, g->serializedKeys);
        }
    }
    if (g->sessionIds != nullptr && g->sessionIds != &g->sessionIdInline) {
        REDAFastBufferPool_returnBuffer(d->_batchSessionIdPool, g->sessionIds);
    }
    if (g->sampleInfos != nullptr && g->sampleInfos != &g->sampleInfoInline) {
        REDAFastBufferPool_returnBuffer(d->_batchGroupSampleInfoPool, g->sampleInfos);
    }
    REDAFastBufferPool_returnBuffer(d->batchSampleGroupPool, g);
}

} // extern "C"

// ---- turbo mode ----

namespace {

// a - b with the seconds held within +-0xFFFFFFFF, a fraction borrow
// lowering them by one.
MOXNtpTime ntpMinus(const MOXNtpTime &a, const MOXNtpTime &b) {
    int64_t sec = a.sec - b.sec;
    // The unsigned subtraction wraps and the borrow corrects the seconds. For 5 s minus 3.5 s the
    // fraction becomes 0x80000000 and the seconds drop from 2 to 1, giving 1.5 s.
    uint32_t frac = a.frac - b.frac;
    if (a.frac < b.frac) {
        --sec;
    }
    if (sec > 0xFFFFFFFFLL) {
        sec = 0xFFFFFFFFLL;
    } else if (sec < -0xFFFFFFFFLL) {
        sec = -0xFFFFFFFFLL;
    }
    return MOXNtpTime{sec, frac};
}

MOXNtpTime ntpPlusSaturating(const MOXNtpTime &a, const MOXNtpTime &b) {
    const MOXNtpTime top{0xFFFFFFFFLL, 0xFFFFFFFFu};
    int64_t sec = a.sec + b.sec;
    // The sum is 64 bits wide to keep the carry. 1.5 s plus 2.75 s gives 0x140000000: the seconds
    // go from 3 to 4 and the low word 0x40000000 is the quarter second.
    const uint64_t frac = uint64_t{a.frac} + b.frac;
    if (frac > 0xFFFFFFFFu) {
        ++sec;
    }
    if (sec >= 0xFFFFFFFFLL) {
        return top;
    }
    return MOXNtpTime{sec, static_cast<uint32_t>(frac)};
}

} // namespace

extern "C" {

int PRESWriterHistoryDriver_isTurboModeEnabled(const PRESWriterHistoryDriver *d) {
    return d->turboEnabled;
}

// When enabled, the byte limit starts at 1 and the counter starts full, so the first appended
// sample triggers a re-evaluation. The slope is bytes per unit of rate: 10000 bytes over a range
// from 100 to 1100 gives 10. It is at least 1, also when the range is empty.
void PRESWriterHistoryDriver_setTurboModeProperties(
    PRESWriterHistoryDriver *d, const PRESWriterHistoryDriverTurboModeProperty *p) {
    d->turboEnabled = p->enable != 0 ? 1 : 0;
    d->turboMinFrequency = p->frequencyMin;
    d->turboMaxFrequency = p->frequencyMax;
    d->turboMaxDataBytes = p->maxDataBytes;
    d->turboSamplesPerReevaluation = p->samplesPerReevaluation;
    d->currentMaxBatchDataBytes = d->turboEnabled ? 1 : d->property.batch.maxDataBytes;
    d->turboSampleCounter = p->samplesPerReevaluation;
    if (p->frequencyMax > p->frequencyMin) {
        const int64_t slope =
            int64_t{p->maxDataBytes} / (int64_t{p->frequencyMax} - p->frequencyMin);
        d->turboSlope = slope < 1 ? 1 : static_cast<int32_t>(slope > INT32_MAX ? INT32_MAX : slope);
    } else {
        d->turboSlope = 1;
    }
    d->turboLastEvaluation = MOXNtpTime{0, 0};
    d->turboBlockingTime = MOXNtpTime{0, 0};
}

// Derives the write rate from the time since the last evaluation, less the time spent blocked, and
// sets the batch byte limit from it. At or below the minimum rate the limit is 1, at or above the
// maximum it is turboMaxDataBytes, and in between it follows the slope.
void PRESWriterHistoryDriver_reevaluateTurboMode(PRESWriterHistoryDriver *d,
                                                 const MOXNtpTime *now) {
    const MOXNtpTime elapsed =
        ntpMinus(ntpMinus(*now, d->turboLastEvaluation), d->turboBlockingTime);
    // The fraction in microseconds: f * 1000000 / 2^32 with shifts.
    const uint64_t f = elapsed.frac;
    // The shifts remove the part by which 1000000 / 2^20 falls short of 1, and 2048 rounds the
    // final shift by 12. For f = 0x80000000 the sum is 2048002048, which gives 500000
    // microseconds.
    uint64_t sum = f + 2048 - (f >> 5) - (f >> 7) - (f >> 8) - (f >> 9) - (f >> 10) - (f >> 12) -
                   (f >> 13) - (f >> 14);
    int64_t seconds = elapsed.sec;
    int64_t micros = static_cast<int64_t>(sum >> 12);
    // Above this bound rounding has reached 1000000 microseconds, so a full second is carried.
    if (sum > 0xF423FFFFu) {
        micros -= 1000000;
        ++seconds;
    }
    // The write rate since the last evaluation.
    int64_t rate = 0;
    bool skipToMaximum = false;
    // An elapsed second or more counts as rate 1 without a division. Below that, 100 samples in
    // 50000 microseconds give 2000 per second. Zero or negative elapsed time, possible once
    // blocking is subtracted, has no usable rate and goes straight to the maximum.
    if (seconds >= 1) {
        rate = 1;
    } else if (seconds == 0 && micros > 0) {
        rate = int64_t{d->turboSamplesPerReevaluation} * 1000000 / micros;
    } else {
        skipToMaximum = true;
    }
    const int64_t minimum = d->turboMinFrequency, maximum = d->turboMaxFrequency;
    if (skipToMaximum) {
        d->currentMaxBatchDataBytes = minimum < maximum ? d->turboMaxDataBytes : 1;
    } else if (rate <= minimum) {
        d->currentMaxBatchDataBytes = 1;
    } else if (rate >= maximum) {
        d->currentMaxBatchDataBytes = d->turboMaxDataBytes;
    } else {
        // With minimum 100, slope 10 and rate 600 the limit becomes 5000 bytes.
        const int64_t bytes = (rate - minimum) * d->turboSlope;
        d->currentMaxBatchDataBytes =
            bytes < 1 ? 1 : static_cast<int32_t>(bytes > INT32_MAX ? INT32_MAX : bytes);
    }
    d->turboLastEvaluation = *now;
    d->turboSampleCounter = 0;
    d->turboBlockingTime = MOXNtpTime{0, 0};
}

// Adds up the time a writer was blocked. The next re-evaluation subtracts the total, so waiting
// does not pass for a low write rate, and then starts again from zero.
int PRESWriterHistoryDriver_updateTurboModeCurrentBlockingTime(PRESWriterHistoryDriver *d,
                                                               const MOXNtpTime *duration) {
    if (d->turboEnabled) {
        d->turboBlockingTime = ntpPlusSaturating(d->turboBlockingTime, *duration);
    }
    return 1;
}

} // extern "C"
