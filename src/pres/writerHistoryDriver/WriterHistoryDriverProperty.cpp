// The writer history plugin's attributes and creation property, built while
// a driver is created: attributes from the properties and the durable
// storage settings, the plugin property from the driver's, the buffer sizes
// per encapsulation and the batch limits.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pres/pres_odbc.h"
#include "pres/pres_participant.h"
#include "pres/pres_property.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"

using namespace pavo::pres::whd;

namespace {

// Sets one attribute, replacing a value taken over earlier from the properties. With warn set,
// such a value is reported as ignored first; without it the replacement is silent.
bool assertAttribute(PAVO_WriterHistory_AttributeSeq *attributes, const char *name,
                     const char *value, bool warn) {
    // The lookup has to come before the assertion, or it would find the value just written and
    // warn each time.
    if (warn && PAVO_WriterHistory_AttributeSeq_get_attribute(attributes, name) != nullptr) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_IGNORE_TEMPLATE,
                         "%s property will be ignored because storage_settings.enable is TRUE.",
                         name);
    }
    if (!PAVO_WriterHistory_AttributeSeq_assert_attribute(attributes, 1, name, value)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s attribute.",
                                  name);
        return false;
    }
    return true;
}

// Rounds up to a multiple of 4: 13 becomes 16, while 16 and 0 stay as they are. Adding in 64 bits
// avoids overflow for 32-bit sizes, but the result fits the return type only for values up to
// INT32_MAX - 3.
int32_t roundUp4(int64_t v) {
    return static_cast<int32_t>((v + 3) & ~int64_t{3});
}

// A precondition of the plugin property that the writer's settings break.
bool precondition(const char *what) {
    PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                  "PRESWriterHistoryDriver_propertyToWriterHistoryProperty");
    MOXLog_onAssertBreakpoint(nullptr, const_cast<char *>(what));
    // The constant false lets callers log and fail in one statement.
    return false;
}

// Negative values are refused too, which catches a computed size that has dropped below zero as
// well as one that is too large.
bool fitsInt32(int64_t v) {
    return v >= 0 && v <= INT32_MAX;
}

// Collects the indexes of the sessions whose filter is not cacheable, counting them first so the
// array gets its exact size. Cacheable flags 1, 0, 1, 0 give the list 1, 3.
bool registerSkippedSessions(PRESWriterHistoryDriver *d) {
    const PRESWriterHistoryDriverSessionFilters *f = d->property.sessionFilters;
    uint32_t count = 0;
    // The null test in the condition lets a driver without session filters fall through with a
    // count of 0.
    for (int32_t i = 0; f != nullptr && i < f->count; ++i) {
        count += f->entries[i].cacheable == 0 ? 1u : 0u;
    }
    // Returning here avoids a zero-length allocation. It also means that f is known to be non-null
    // in the loop below.
    if (count == 0) {
        return true;
    }
    if (!MOXOsapiHeap_allocateArray(&d->registerSkippedSessions, count, int32_t)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                          static_cast<int>(count), static_cast<int>(sizeof(int32_t)));
        return false;
    }
    for (int32_t i = 0; i < f->count; ++i) {
        if (f->entries[i].cacheable == 0) {
            // The driver's counter doubles as the write position, so it must be 0 on entry for the
            // entries to stay within the allocated array.
            d->registerSkippedSessions[d->registerSkippedSessionCount++] = i;
        }
    }
    return true;
}

// Fills the key and sample buffer sizes for each encapsulation and notes the largest sample size,
// which batchLimits needs later.
bool bufferSizes(PRESWriterHistoryDriver *d) {
    const PRESWriterHistoryDriverProperty &p = d->property;
    const PRESTypePlugin *tp = d->typePlugin;
    // Kind 2 needs key buffers in any case, kind 1 only while keys are serialized on dispose. For
    // the rest the key size stays 0.
    const bool keySizes = d->keyKind == 2 || (d->keyKind == 1 && !p.disableSerializeKeyInDispose);
    // With batching on, the sizes are those of the plain samples, even for a protected payload.
    const bool encode = payloadProtected(d) && !p.batch.enable;
    auto fromTypePlugin = [&](uint32_t size) -> int32_t {
        int64_t s = size;
        // A size of 0 stays 0, so no room for protection is added where the type plugin reports
        // nothing.
        if (encode && s != 0) {
            s = PRESParticipant_getEncodedSerializedSampleSize(d->security.securityParticipant,
                                                               size);
        }
        // The cap is applied before rounding so the result still fits 32 bits: a size of
        // 4294967295 ends up as 2147483644, itself a multiple of 4.
        return roundUp4(s > INT32_MAX - 3 ? INT32_MAX - 3 : s);
    };
    // Reset because the loop only ever raises it.
    d->largestSampleSize = 0;
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        const uint16_t id = d->encapsulations[e].id;
        PAVO_WriterHistory_BufferProperty &key = d->instanceKeyDataSize[e];
        PAVO_WriterHistory_BufferProperty &sample = d->sampleUserDataSize[e];
        key = {0, 4};
        sample = {0, 4};
        if (keySizes) {
            // The type plugin's size functions are checked where they are needed, so one that is
            // missing but unused does no harm.
            if (tp->getSerializedKeyMaxSize == nullptr) {
                return precondition("getSerializedKeyMaxSize");
            }
            // A key is serialized with its encapsulation header
            // (PRESWriterHistoryDriver_serializeKey): its room holds it too,
            // or a key of one fixed size could never be kept.
            key.size =
                fromTypePlugin(tp->getSerializedKeyMaxSize(d->typePluginEndpointData, 1, id, 0));
        }
        // -1 leaves the size to the type plugin, asked separately for each encapsulation. A
        // configured size goes to the first encapsulation alone, and the others keep 0.
        if (p.serializedSampleMaxSize == -1) {
            if (tp->getSerializedSampleMaxSize == nullptr) {
                return precondition("getSerializedSampleMaxSize");
            }
            // A sample is serialized with its header too: a history that
            // keeps payloads in a column of this size (the database one)
            // must take a sample of the type's largest size.
            sample.size =
                fromTypePlugin(tp->getSerializedSampleMaxSize(d->typePluginEndpointData, 1, id, 0));
        } else if (e == 0) {
            // Taken as configured, without the rounding or the added room for protection that
            // fromTypePlugin applies.
            sample.size = p.serializedSampleMaxSize;
        }
        if (sample.size > d->largestSampleSize) {
            d->largestSampleSize = sample.size;
        }
    }
    return true;
}

// Filled by batchLimits when all limits are valid; after a failure the zeros remain.
struct BatchLimits {
    int32_t samplesPerBatch = 0;
    int32_t maxDataSize = 0;
    int32_t maxMetaDataSize = 0;
};

// Works out how many samples a batch may hold and how large its data and metadata may grow. It
// reads largestSampleSize and batchSampleMetaDataSize from the driver, so bufferSizes must have
// run and the metadata size must be set beforehand.
bool batchLimits(PRESWriterHistoryDriver *d, BatchLimits &out) {
    const PRESWriterHistoryDriverBatchProperty &b = d->property.batch;
    const PRESTypePlugin *tp = d->typePlugin;
    int64_t samples = 0;
    if (b.maxSamples != -1) {
        samples = b.maxSamples;
    } else {
        // With neither a sample count nor a byte limit there is nothing to derive the count from.
        if (b.maxDataBytes == -1) {
            return precondition("batch.max_samples or batch.max_data_bytes");
        }
        if (tp->getSerializedSampleMinSize == nullptr) {
            return precondition("getSerializedSampleMinSize");
        }
        // Starts at -1 for "none seen yet". The smallest size over all encapsulations is wanted,
        // because small samples give the highest count per batch.
        int64_t minimum = -1;
        for (int32_t e = 0; e < d->encapsulationCount; ++e) {
            const int64_t m = roundUp4(tp->getSerializedSampleMinSize(d->typePluginEndpointData, 0,
                                                                      d->encapsulations[e].id, 0));
            minimum = minimum < 0 || m < minimum ? m : minimum;
        }
        // Covers a type plugin that reports 0 and a driver without encapsulations, where the value
        // is still -1. Either would spoil the division that follows.
        if (minimum <= 0) {
            return precondition("minimum serialized sample size");
        }
        // Division rounded up: 1000 bytes with a minimum of 12 give 1011 / 12, so 84 samples.
        samples = (b.maxDataBytes + minimum - 1) / minimum;
    }
    // Products of counts are taken in 64 bits: one beyond 32 is refused.
    const int64_t meta = d->batchSampleMetaDataSize;
    // Without a byte limit, 4 bytes are taken off each sample and added back once for the batch: a
    // largest size of 104 and 10 samples give 1004. A largest size of 0 would give -36, which the
    // range check below refuses.
    const int64_t dataSize = b.maxDataBytes != -1
                                 ? int64_t{b.maxDataBytes} + 4
                                 : (int64_t{d->largestSampleSize} - 4) * samples + 4;
    // A configured limit is raised if needed so that one sample's metadata fits: with 152 bytes
    // per sample, a limit of 100 becomes 156. Unlimited metadata for 10 samples comes to 1524.
    const int64_t metaSize = b.maxMetaDataBytes == -1
                                 ? meta * samples + 4
                                 : (b.maxMetaDataBytes > meta + 4 ? b.maxMetaDataBytes : meta + 4);
    // The product with the session count is not stored, but it has to fit as well.
    if (!fitsInt32(samples) || !fitsInt32(samples * d->sessionCount) || !fitsInt32(dataSize) ||
        !fitsInt32(metaSize)) {
        return precondition("batch limits within 32 bits");
    }
    // The narrowing casts lose nothing, because the values were checked just above.
    out.samplesPerBatch = static_cast<int32_t>(samples);
    out.maxDataSize = static_cast<int32_t>(dataSize);
    out.maxMetaDataSize = static_cast<int32_t>(metaSize);
    return true;
}

int32_t virtualWriterListKind(const PRESWriterHistoryDriverProperty &p) {
    switch (p.accessScope) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        // Scope 2 is the one case that depends on the service kind; unknown scopes are treated as
        // kind 2.
        return p.serviceKind == 1 ? 1 : 2;
    default:
        return 2;
    }
}

} // namespace

namespace pavo::pres::whd {

// Adds up the metadata bytes of one batched sample. A keyed writer with inline key hash and a
// source timestamp resolution below 0xFFFFFFFF seconds needs 152 + 20 + 8 = 180; an unkeyed one
// without such a resolution needs 152.
int32_t batchSampleMetaDataSize(const PRESWriterHistoryDriver *d) {
    int32_t size = 152;
    if (d->keyKind != 0 && d->property.disableInlineKeyHash == 0) {
        size += 20;
    }
    if (d->property.batch.sourceTimestampResolution.sec <= 0xFFFFFFFE) {
        size += 8;
    }
    return size;
}

// Takes over the participant's and writer's properties first and then lets the storage settings
// replace them. That order is what allows assertAttribute to notice and report overridden values.
// On failure the attributes set so far remain in the sequence.
int persistentStorageToWriterHistoryAttributesSeq(PAVO_WriterHistory_AttributeSeq *attributes,
                                                  const PRESWriterHistoryDriverProperty *property,
                                                  const PRESSequenceProperty *participantProperties,
                                                  const PRESSequenceProperty *writerProperties,
                                                  const char *prefix, REDAWorker *worker) {
    (void)PRESSequenceProperty_to_writerHistoryAttributeSeq(
        attributes, participantProperties, writerProperties, prefix != nullptr ? prefix : "");
    const PRESPersistentStorageSettings &s = property->storageSettings;
    // With storage settings off, the attributes from the properties are the whole result.
    if (!s.enable) {
        return 1;
    }
    char *dsn = PRESPersistentStorageSettings_toDSN(&s);
    if (dsn == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                  "%s attribute value.", "dsn");
        return 0;
    }
    const bool dsnSet = assertAttribute(attributes, "dsn", dsn, false);
    // The string belongs to this function and is freed before the result is tested, so the failure
    // path does not leak it.
    MOXOsapiHeap_freeString(dsn);
    if (!dsnSet || !assertAttribute(attributes, "driver", "moxsqlite", true) ||
        !assertAttribute(attributes, "in_memory_state", s.inMemoryState ? "1" : "0", true) ||
        !assertAttribute(attributes, "restore", s.restore ? "1" : "0", true)) {
        return 0;
    }
    const struct {
        const char *name;
        int32_t value;
    } sizes[] = {
        {"instance_cache_init_size", s.writerInstanceCacheAllocation.initial},
        {"instance_cache_max_size", s.writerInstanceCacheAllocation.maximal},
        {"sample_cache_init_size", s.writerSampleCacheAllocation.initial},
        {"sample_cache_max_size", s.writerSampleCacheAllocation.maximal},
    };
    for (const auto &e : sizes) {
        if (!PRESWriterHistoryDriver_assertIntToWriterHistoryAttributesSeq(attributes, e.name,
                                                                           e.value, worker)) {
            return 0;
        }
    }
    return 1;
}

// Builds the plugin property from the driver's. Several fields point at arrays held by the driver,
// such as encapsulations and the buffer sizes, so these must outlive the use of the property.
int propertyToWriterHistoryProperty(PRESWriterHistoryDriver *d, REDAWorker *) {
    const PRESWriterHistoryDriverProperty &p = d->property;
    PAVO_WriterHistory_Property &w = d->whProperty;
    const bool keyed = d->keyKind != 0;
    // Fields not set below stay zero, among them the batch fields when batching is off.
    std::memset(&w, 0, sizeof w);
    w.singleInstance = keyed ? 0 : 1;
    w.initialSamples = p.sampleCount.initial;
    w.maxSamples = p.sampleCount.maximal;
    w.samplesIncrement = p.sampleCount.increment;
    if (keyed) {
        w.initialInstances = p.instanceCount.initial;
        w.maxInstances = p.instanceCount.maximal;
        w.instancesIncrement = p.instanceCount.increment;
        w.maxSamplesPerInstance = p.maxSamplesPerInstance;
    } else {
        // An unkeyed writer has exactly one instance, which may hold as many samples as the whole
        // history.
        w.initialInstances = w.maxInstances = w.instancesIncrement = 1;
        w.maxSamplesPerInstance = p.sampleCount.maximal;
    }
    w.instanceHashBuckets = p.instanceHashBuckets;
    w.acknowledgeOnLoanReturn = p.reliabilityKind == 1 && p.asynchronousPublication == 0 ? 1 : 0;
    w.replaceUnackedSamplesWhenFull = p.replaceUnackedSamplesWhenFull;
    w.deadline = p.deadlinePeriod;
    w.historyKind = p.historyKind;
    w.historyDepth = p.historyDepth;
    w.keepAcknowledgedSamples = p.keepAcknowledgedSamples;
    w.durabilityWriterDepth = p.durabilityWriterDepth;
    w.lifespan = p.lifespan;
    w.minSampleKeepDuration = p.minSampleKeepDuration;
    w.maxSampleKeepDuration = p.maxSampleKeepDuration;
    w.sessionCount = p.pluginSessionCount;
    // Has to run before the next two assignments, which copy the count and the array pointer it
    // sets.
    if (!registerSkippedSessions(d)) {
        return 0;
    }
    w.nonCacheableSessionCount = d->registerSkippedSessionCount;
    w.nonCacheableSessionIds = d->registerSkippedSessions;
    w.topicQueriesEnabled = p.topicQuerySnapshots.enable;
    w.batchSampleSpacingDivisor = p.batchSampleSpacingDivisor;
    w.sampleInlineQosSize = {p.computeSampleSignature ? 824 : 284, 4};
    w.dynamicSampleKeepDuration = p.dynamicSampleKeepDuration;
    w.cookieSize = p.cookieSize;
    w.filterStatusCapacity = p.maxRemoteReaderFilters;
    // Filter status is kept only for a bounded number of remote reader filters; a maximum of -1
    // turns it off even when requested.
    w.keepFilterStatus = p.keepFilterStatus != 0 && p.maxRemoteReaderFilters != -1 ? 1 : 0;
    w.encapsulations = d->encapsulations;
    w.destinationOrderKind = p.destinationOrderKind == 1 ? 1 : 0;
    w.destinationOrderScope = p.destinationOrderScope == 1 ? 1 : 0;
    w.sourceTimestampTolerance = p.sourceTimestampTolerance;
    // Buffer sizes, then the batch limits that depend on them.
    if (!bufferSizes(d)) {
        return 0;
    }
    w.encapsulationCount = static_cast<uint32_t>(d->encapsulationCount);
    w.sampleSerializedDataSize = d->sampleUserDataSize;
    w.instanceKeyDataSize = d->instanceKeyDataSize;
    w.instanceKeyDataMaxSize = p.cdrPoolThreshold;
    if (p.batch.enable) {
        BatchLimits b;
        if (!batchLimits(d, b)) {
            return 0;
        }
        // Batching is switched on after the limits have been accepted, and the driver keeps its
        // own copy of the two buffer sizes.
        w.batchingEnabled = 1;
        w.maxSamplesPerBatch = b.samplesPerBatch;
        w.initialBatches = p.batch.initialBatches;
        w.maxBatches = p.batch.maxBatches;
        w.sampleMetaDataSize = {b.maxMetaDataSize, 4};
        w.batchDataSize = {b.maxDataSize, 4};
        d->maxBatchMetaDataSize = b.maxMetaDataSize;
        d->batchMaxDataSize = b.maxDataSize;
    }
    w.instanceReplacementKind = p.instanceReplacementKind;
    w.emptyInstanceListsEnabled = p.emptyInstanceListsEnabled;
    w.appAckEnabled = p.acknowledgmentKind != 0 ? 1 : 0;
    w.durableSubscriptionsEnabled = p.durableSubscriptionsEnabled;
    w.virtualWriterInfoListEnabled = p.virtualWriterInfoListEnabled;
    w.initialSn = p.initialSn;
    w.appAckRemoteReaderCount = p.appAckRemoteReaderCount;
    w.maxRemoteReaders = p.maxRemoteReaders;
    w.initialVirtualWriters = p.virtualWriterCount.initial;
    w.maxVirtualWriters = p.virtualWriterCount.maximal;
    w.virtualWritersIncrement = -1;
    w.virtualWriterListKind = virtualWriterListKind(p);
    w.autopurgeUnregisteredInstanceDelay = p.autopurgeUnregisteredInstanceDelay;
    w.autopurgeDisposedInstanceDelay = p.autopurgeDisposedInstanceDelay;
    w.useSecondClock = p.useSecondClock;
    // Key renewal walks instances by sequence number, so this follows whether key revisions are
    // on.
    w.keyedListBySnEnabled = keyRevisionEnabled(d) ? 1 : 0;
    w.instanceStateResponsesEnabled = p.instanceStateResponsesEnabled;
    return 1;
}

} // namespace pavo::pres::whd

// Sets an integer as text, with the warning for an overridden property turned on.
extern "C" int PRESWriterHistoryDriver_assertIntToWriterHistoryAttributesSeq(
    PAVO_WriterHistory_AttributeSeq *attributes, const char *name, int32_t value, REDAWorker *) {
    // The longest 32-bit value, -2147483648, takes 11 characters and a terminating zero, so the
    // text is not truncated and a negative result is the one error to test for.
    char text[22];
    if (std::snprintf(text, sizeof text, "%d", value) < 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "%d value cannot be converted to string.");
        return 0;
    }
    return assertAttribute(attributes, name, text, true) ? 1 : 0;
}
