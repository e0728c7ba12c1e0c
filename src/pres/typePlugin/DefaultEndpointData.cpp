// The default participant and endpoint data of type plugins: sample and key
// pools, the key-hash stream and the writer's serialization-buffer pools.
#include <algorithm>
#include <cstring>

#include "log/PresLog.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_utility.h"
#include "pres/pres_participant.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/fastBuffer.hpp"
#include "reda/reda_thresholdBuffer.h"
#include "typePlugin/TypePluginDefaultI.h"
#include "typePlugin/TypePluginSubmodule.h"
#include "xcdr/xcdr_program.h"

namespace {

constexpr uint64_t kMaxBufferSize = PRES_TYPEPLUGIN_MAX_BUFFER_SIZE;
constexpr const char *kPoolBufferMaxSize = PRES_TYPEPLUGIN_WRITER_POOL_BUFFER_MAX_SIZE_PROPERTY;
// Key-hash buffers hold any primitive at its alignment.
constexpr int kKeyHashBufferAlignment = 8;

using pavo::osapi::OwnedStructure;

// ---- sample assignability ----

// Bit 4 of the compliance mask accepts unknown enumerators; bit 5 unknown
// discriminators, defaulted with bit 6 and accepted as they are without it.
unsigned char enumFromMask(uint32_t mask) {
    return (mask & 0x10u) != 0 ? 1 : 0;
}

unsigned char discriminatorFromMask(uint32_t mask) {
    if ((mask & 0x20u) == 0) {
        return 0;
    }
    return (mask & 0x40u) != 0 ? 1 : 2;
}

// ---- pool callbacks ----

int sampleInitializeI(void *buffer, void *param) {
    auto *pool = static_cast<PRESTypePluginPool *>(param);
    *static_cast<void **>(buffer) = pool->createSampleFn();
    return 1;
}

void sampleFinalizeI(void *buffer, void *param) {
    auto *pool = static_cast<PRESTypePluginPool *>(param);
    void *sample = *static_cast<void **>(buffer);
    if (sample != nullptr) {
        pool->destroySampleFn(sample);
    }
}

int keyInitializeI(void *buffer, void *param) {
    auto *pool = static_cast<PRESTypePluginPool *>(param);
    *static_cast<void **>(buffer) = pool->createKeyFn();
    return 1;
}

void keyFinalizeI(void *buffer, void *param) {
    auto *pool = static_cast<PRESTypePluginPool *>(param);
    pool->destroyKeyFn(*static_cast<void **>(buffer));
}

REDAFastBufferPool *newPointerPool(int32_t initial, int32_t maximal,
                                   REDAFastBufferPoolBufferInitializeFunction initialize,
                                   void *initializeParam,
                                   REDAFastBufferPoolBufferFinalizeFunction finalize,
                                   void *finalizeParam) {
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth.initial = initial;
    property.growth.maximal = maximal;
    property.growth.increment = REDA_FAST_BUFFER_POOL_UNLIMITED;
    return REDAFastBufferPool_newWithParams(
        static_cast<int>(sizeof(void *)), static_cast<int>(alignof(void *)), initialize,
        initializeParam, finalize, finalizeParam, &property, "void *", 0);
}

// ---- writer pools ----

uint32_t roundUp4(uint64_t size) {
    return static_cast<uint32_t>(std::min<uint64_t>((size + 3) & ~uint64_t{3}, kMaxBufferSize));
}

PRESParticipant *participantOf(const PRESTypePluginDefaultEndpointData *data) {
    return data->participantData != nullptr ? data->participantData->participant : nullptr;
}

// The pool of a request: 0xFFFF takes the largest threshold (the first of
// equals); -1 when the id is no writer encapsulation.
inline int poolIndex(const PRESTypePluginPool *pool, uint16_t id, bool anyMeansLargest) {
    // A writer pool whose creation failed early has no arrays to pick from.
    // The writer pool sets the count (at least 1) and then allocates its
    // arrays in turn, the size-by-sample flags last and only once the
    // others are there: with the flags, every array and the count are set.
    if (pool->writerBufferSizeBySample == nullptr) {
        return -1;
    }
    if (anyMeansLargest && id == PRES_TYPEPLUGIN_ANY_ENCAPSULATION_ID) {
        int best = 0;
        for (int j = 1; j < pool->encapsulationCount; ++j) {
            if (static_cast<uint32_t>(pool->writerBufferThresholds[j]) >
                static_cast<uint32_t>(pool->writerBufferThresholds[best])) {
                best = j;
            }
        }
        return best;
    }
    for (int j = 0; j < pool->encapsulationCount; ++j) {
        if (pool->encapsulationIds[j] == id) {
            return j;
        }
    }
    return -1;
}

bool isOdbcHistory(const PRESTypePluginDefaultEndpointData *data,
                   const PRESTypePluginEndpointInfo *info) {
    if (data->participantData == nullptr) {
        return false;
    }
    const char *name = PRESTypePluginAttributeListHelper_getPropertyValue(
        &info->attributes, PRES_TYPEPLUGIN_HISTORY_PLUGIN_NAME_PROPERTY);
    if (name != nullptr) {
        return std::strcmp(name, PRES_TYPEPLUGIN_ODBC_HISTORY_PLUGIN_NAME) == 0;
    }
    return data->participantData->odbcWriterHistory != 0;
}

template <class T> bool allocateWriterArray(T **array, int32_t count) {
    if (!MOXOsapiHeap_allocateArray(array, count, T)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, count,
                          static_cast<int>(sizeof(T)));
        return false;
    }
    return true;
}

} // namespace

namespace pavo::pres::typePlugin {

void resetKeyHashStream(MOXCdrStream *stream, char *buffer, uint32_t length) {
    std::memset(stream, 0, sizeof(*stream));
    MOXCdrStream_init(stream);
    stream->buffer = buffer;
    stream->alignBase = buffer;
    stream->currentPosition = buffer;
    stream->bufferLength = length;
    // Keys hash in big-endian order, as CDR_BE, whatever the platform's.
    stream->endian = MOX_CDR_BIG_ENDIAN;
    stream->needByteSwap = stream->nativeEndian != MOX_CDR_BIG_ENDIAN ? 1 : 0;
    stream->encapsulationKind = 0;
    stream->zeroOnAlign = 1;
}

} // namespace pavo::pres::typePlugin

extern "C" {

// ---- participant data ----

int PRESTypePluginSampleAssignabilityProperty_initialize(
    struct PRESTypePluginSampleAssignabilityProperty *property,
    const struct PRESTypePluginAttributeList *properties,
    const struct PRESTypePluginSampleAssignabilityProperty *defaultProperty) {
    PRESTypePluginSampleAssignabilityProperty value{};
    if (defaultProperty != nullptr) {
        value = *defaultProperty;
    } else {
        const uint32_t mask = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
        value.acceptUnknownEnumValue = enumFromMask(mask);
        value.acceptUnknownUnionDiscriminator = discriminatorFromMask(mask);
    }
    int32_t flag = 0;
    const int enumRead = PRESTypePluginAttributeListHelper_getPropertyValueAsBool(
        &flag, properties, PRES_TYPEPLUGIN_ACCEPT_UNKNOWN_ENUM_VALUE_PROPERTY);
    if (enumRead == 1) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                          "unexpected property value for "
                          "dds.sample_assignability.accept_unknown_enum_value property");
        return 0;
    }
    if (enumRead == 0) {
        value.acceptUnknownEnumValue = static_cast<unsigned char>(flag);
    }
    const int discRead = PRESTypePluginAttributeListHelper_getPropertyValueAsBool(
        &flag, properties, PRES_TYPEPLUGIN_ACCEPT_UNKNOWN_UNION_DISCRIMINATOR_PROPERTY);
    if (discRead == 0) {
        value.acceptUnknownUnionDiscriminator = static_cast<unsigned char>(flag);
    } else if (discRead == 1) {
        int32_t policy = -1;
        if (PRESTypePluginAttributeListHelper_getPropertyValueAsInt(
                &policy, properties, PRES_TYPEPLUGIN_ACCEPT_UNKNOWN_UNION_DISCRIMINATOR_PROPERTY) !=
                0 ||
            policy < 0 || policy > 2) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                              "unexpected property value for "
                              "dds.sample_assignability.accept_unknown_union_discriminator "
                              "property");
            return 0;
        }
        value.acceptUnknownUnionDiscriminator = static_cast<unsigned char>(policy);
    }
    if (enumRead != 0 || discRead == -1) {
        int32_t mask = 0;
        const int maskRead = PRESTypePluginAttributeListHelper_getPropertyValueAsInt(
            &mask, properties, PRES_TYPEPLUGIN_XTYPES_COMPLIANCE_MASK_PROPERTY);
        if (maskRead == 1) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s property",
                                      PRES_TYPEPLUGIN_XTYPES_COMPLIANCE_MASK_PROPERTY);
            return 0;
        }
        if (maskRead == 0) {
            if (enumRead != 0) {
                value.acceptUnknownEnumValue = enumFromMask(static_cast<uint32_t>(mask));
            }
            if (discRead == -1) {
                value.acceptUnknownUnionDiscriminator =
                    discriminatorFromMask(static_cast<uint32_t>(mask));
            }
        }
    }
    *property = value;
    return 1;
}

struct PRESTypePluginDefaultParticipantData *
PRESTypePluginDefaultParticipantData_new(const struct PRESTypePluginAttributeList *properties) {
    OwnedStructure<PRESTypePluginDefaultParticipantData> data;
    if (!MOXOsapiHeap_allocateStructure(data.out(), struct PRESTypePluginDefaultParticipantData)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PRESTypePluginDefaultParticipantData)));
        return nullptr;
    }
    std::memset(data.get(), 0, sizeof(*data));
    data->reservedA = -2;
    data->reservedB = 0;
    data->reservedC = -2;
    const char *history = PRESTypePluginAttributeListHelper_getPropertyValue(
        properties, PRES_TYPEPLUGIN_HISTORY_PLUGIN_NAME_PROPERTY);
    data->odbcWriterHistory =
        history != nullptr && std::strcmp(history, PRES_TYPEPLUGIN_ODBC_HISTORY_PLUGIN_NAME) == 0;
    data->odbcSampleCacheInitSize = 32;
    const char *cacheSize = PRESTypePluginAttributeListHelper_getPropertyValue(
        properties, PRES_TYPEPLUGIN_ODBC_SAMPLE_CACHE_INIT_SIZE_PROPERTY);
    if (cacheSize != nullptr) {
        int32_t size = 0;
        if (!MOXOsapiUtility_strtol(cacheSize, &size)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_ss,
                              "ODBC cache size", cacheSize);
            return nullptr;
        }
        data->odbcSampleCacheInitSize = std::max(size, 0);
    }
    if (!PRESTypePluginSampleAssignabilityProperty_initialize(&data->sampleAssignability,
                                                              properties, nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "sample assignability property");
        return nullptr;
    }
    return data.release();
}

void PRESTypePluginDefaultParticipantData_delete(
    struct PRESTypePluginDefaultParticipantData *data) {
    if (data == nullptr) {
        return;
    }
    REDAFastBufferPool_delete(static_cast<REDAFastBufferPool *>(data->bufferPool));
    MOXOsapiHeap_freeStructure(data);
}

// ---- built-in type configuration ----

int PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(
    struct PRESTypePluginDefaultParticipantBuiltinTypeConfigData *config,
    const struct PRESTypePluginAttributeList *properties, int typeIndex) {
    if (typeIndex < 0 || typeIndex >= PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT) {
        return 0;
    }
    config->builtinTypeCode = nullptr;
    const PRESTypePluginBuiltinTypeInfo &row = PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO[typeIndex];
    // A decimal number; text after it is ignored.
    const auto read = [properties](const char *key, int32_t *value) {
        const char *text = PRESTypePluginAttributeListHelper_getPropertyValue(properties, key);
        if (text == nullptr) {
            return false;
        }
        if (!MOXOsapiUtility_strtolWithBase(text, nullptr, value, 10)) {
            *value = 0; // refused below as inconsistent
        }
        return true;
    };
    // One size pair: max and alloc; the key pair names its max key on max < alloc.
    const auto pair = [&](const char *maxKey, const char *allocKey, int32_t defaultMax,
                          bool keyPair, int32_t *max, int32_t *alloc) {
        *max = defaultMax;
        read(maxKey, max);
        if (!read(allocKey, alloc)) {
            if (*max <= 0) {
                PRESLog_exception(kSubmodule, &PRES_LOG_INCONSISTENT_VALUE_s, maxKey);
                return false;
            }
            *alloc = *max;
            return true;
        }
        if (*max <= 0) {
            PRESLog_exception(kSubmodule, &PRES_LOG_INCONSISTENT_VALUE_s, maxKey);
            return false;
        }
        if (*alloc <= 0) {
            PRESLog_exception(kSubmodule, &PRES_LOG_INCONSISTENT_VALUE_s, allocKey);
            return false;
        }
        if (*max < *alloc) {
            if (keyPair) {
                PRESLog_exception(kSubmodule, &PRES_LOG_INCONSISTENT_VALUE_s, maxKey);
            } else {
                PRESLog_exception(kSubmodule, &PRES_LOG_INCONSISTENT_VALUE_ss, allocKey, maxKey);
            }
            return false;
        }
        return true;
    };
    int32_t max = 0;
    int32_t alloc = 0;
    if (!pair(row.maxSizeProperty, row.allocSizeProperty, row.defaultMaxSize, false, &max,
              &alloc)) {
        return 0;
    }
    int32_t maxKey = -1;
    int32_t allocKey = -1;
    if (typeIndex == PRES_TYPEPLUGIN_BUILTIN_TYPE_KEYED_STRING ||
        typeIndex == PRES_TYPEPLUGIN_BUILTIN_TYPE_KEYED_OCTETS) {
        if (!pair(row.maxKeySizeProperty, row.allocKeySizeProperty, row.defaultMaxKeySize, true,
                  &maxKey, &allocKey)) {
            return 0;
        }
    }
    config->maxSize[typeIndex] = max;
    config->allocSize[typeIndex] = alloc;
    config->maxKeySize[typeIndex] = maxKey;
    config->allocKeySize[typeIndex] = allocKey;
    return 1;
}

int PRESTypePluginDefaultEndpointBuiltinTypeConfigData_initialize(
    struct PRESTypePluginDefaultEndpointBuiltinTypeConfigData *config,
    const struct PRESTypePluginDefaultParticipantBuiltinTypeConfigData *participantConfig,
    const struct PRESTypePluginEndpointInfo *endpointInfo, int typeIndex) {
    if (typeIndex < 0 || typeIndex >= PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT) {
        return 0;
    }
    const PRESTypePluginBuiltinTypeInfo &row = PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO[typeIndex];
    const PRESTypePluginAttributeList *attributes = &endpointInfo->attributes;
    const auto pair = [&](const char *maxKey, const char *allocKey, int32_t participantMax,
                          int32_t participantAlloc, int32_t *alloc) {
        if (PRESTypePluginAttributeListHelper_getPropertyValue(attributes, maxKey) != nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_INVALID_PROPERTY_s, maxKey);
            return false;
        }
        *alloc = participantAlloc;
        const char *text = PRESTypePluginAttributeListHelper_getPropertyValue(attributes, allocKey);
        if (text != nullptr && !MOXOsapiUtility_strtolWithBase(text, nullptr, alloc, 10)) {
            *alloc = 0;
        }
        if (*alloc <= 0) {
            PRESLog_exception(kSubmodule, &PRES_LOG_INCONSISTENT_VALUE_s, allocKey);
            return false;
        }
        if (participantMax < *alloc) {
            PRESLog_exception(kSubmodule, &PRES_LOG_INCONSISTENT_VALUE_ss, allocKey, maxKey);
            return false;
        }
        return true;
    };
    int32_t alloc = 0;
    if (!pair(row.maxSizeProperty, row.allocSizeProperty, participantConfig->maxSize[typeIndex],
              participantConfig->allocSize[typeIndex], &alloc)) {
        return 0;
    }
    int32_t allocKey = -1;
    if (typeIndex == PRES_TYPEPLUGIN_BUILTIN_TYPE_KEYED_STRING ||
        typeIndex == PRES_TYPEPLUGIN_BUILTIN_TYPE_KEYED_OCTETS) {
        if (!pair(row.maxKeySizeProperty, row.allocKeySizeProperty,
                  participantConfig->maxKeySize[typeIndex],
                  participantConfig->allocKeySize[typeIndex], &allocKey)) {
            return 0;
        }
    }
    config->allocSize = alloc;
    config->allocKeySize = allocKey;
    config->maxSize = participantConfig->maxSize[typeIndex];
    config->maxKeySize = participantConfig->maxKeySize[typeIndex];
    return 1;
}

// ---- endpoint data ----

struct PRESTypePluginDefaultEndpointData *PRESTypePluginDefaultEndpointData_newInternal(
    struct PRESTypePluginDefaultParticipantData *participantData,
    const struct PRESTypePluginEndpointInfo *endpointInfo,
    PRESTypePluginDefaultCreateFunction createSampleFn,
    PRESTypePluginDefaultDestroyFunction destroySampleFn,
    PRESTypePluginDefaultCreateFunction createKeyFn,
    PRESTypePluginDefaultDestroyFunction destroyKeyFn,
    PRESTypePluginDefaultCreateWithParamFunction createSampleWithParamFn, void *createSampleParam,
    PRESTypePluginDefaultDestroyWithParamFunction destroySampleWithParamFn,
    void *destroySampleParam, PRESTypePluginDefaultCreateWithParamFunction createKeyWithParamFn,
    void *createKeyParam, PRESTypePluginDefaultDestroyWithParamFunction destroyKeyWithParamFn,
    void *destroyKeyParam) {
    if (endpointInfo == nullptr) {
        return nullptr;
    }
    pavo::osapi::HeapOwner<PRESTypePluginDefaultEndpointData,
                           PRESTypePluginDefaultEndpointData_delete>
        data;
    if (!MOXOsapiHeap_allocateStructure(data.out(), struct PRESTypePluginDefaultEndpointData)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PRESTypePluginDefaultEndpointData)));
        return nullptr;
    }
    std::memset(data.get(), 0, sizeof(*data));
    pavo::pres::typePlugin::resetKeyHashStream(&data->keyHashStream, nullptr, 0);
    data->interpreterContext = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    data->interpreterContext.endpointData = data.get();
    data->interpreterContext.endpointPluginQos = endpointInfo->interpreterData;

    PRESTypePluginPool *pool = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&pool, struct PRESTypePluginPool)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PRESTypePluginPool)));
        return nullptr;
    }
    std::memset(pool, 0, sizeof(*pool));
    data->pool = pool;
    pool->createSampleFn = createSampleFn;
    pool->destroySampleFn = destroySampleFn;
    pool->createKeyFn = createKeyFn;
    pool->destroyKeyFn = destroyKeyFn;
    pool->createSampleWithParamFn = createSampleWithParamFn;
    pool->createSampleParam = createSampleParam;
    pool->destroySampleWithParamFn = destroySampleWithParamFn;
    pool->destroySampleParam = destroySampleParam;
    pool->createKeyWithParamFn = createKeyWithParamFn;
    pool->createKeyParam = createKeyParam;
    pool->destroyKeyWithParamFn = destroyKeyWithParamFn;
    pool->destroyKeyParam = destroyKeyParam;
    // Made with the record, so that the first loans of several threads
    // find it in place.
    pool->loanMutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (pool->loanMutex == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "mutex");
        return nullptr;
    }

    if (endpointInfo->kind == PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER &&
        endpointInfo->maxSamples != 0) {
        const int32_t maximal = PRESTypePluginEndpointInfo_getMaxSamples(endpointInfo);
        bool wanted = true;
        if (createSampleFn != nullptr && destroySampleFn != nullptr) {
            pool->samplePool = newPointerPool(endpointInfo->initialSamples, maximal,
                                              sampleInitializeI, pool, sampleFinalizeI, pool);
        } else if (createSampleWithParamFn != nullptr && destroySampleWithParamFn != nullptr) {
            pool->samplePool =
                newPointerPool(endpointInfo->initialSamples, maximal, createSampleWithParamFn,
                               createSampleParam, destroySampleWithParamFn, destroySampleParam);
        } else {
            wanted = false;
        }
        if (wanted && pool->samplePool == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "sample pool");
            return nullptr;
        }
    }
    pool->endpointInfo = *endpointInfo;
    pool->encapsulationCount = 0;
    data->participantData = participantData;
    if (!PRESTypePluginSampleAssignabilityProperty_initialize(
            &data->sampleAssignability, &endpointInfo->attributes,
            participantData != nullptr ? &participantData->sampleAssignability : nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "sample assignability property");
        return nullptr;
    }
    data->forceMd5KeyHash = endpointInfo->forceMd5KeyHash;
    data->payloadTransformPresent = endpointInfo->compressionPlugin != nullptr ? 1 : 0;
    data->typePlugin = static_cast<PRESTypePlugin *>(endpointInfo->typePlugin);
    return data.release();
}

struct PRESTypePluginDefaultEndpointData *
PRESTypePluginDefaultEndpointData_new(struct PRESTypePluginDefaultParticipantData *participantData,
                                      const struct PRESTypePluginEndpointInfo *endpointInfo,
                                      PRESTypePluginDefaultCreateFunction createSampleFn,
                                      PRESTypePluginDefaultDestroyFunction destroySampleFn,
                                      PRESTypePluginDefaultCreateFunction createKeyFn,
                                      PRESTypePluginDefaultDestroyFunction destroyKeyFn) {
    return PRESTypePluginDefaultEndpointData_newInternal(
        participantData, endpointInfo, createSampleFn, destroySampleFn, createKeyFn, destroyKeyFn,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

struct PRESTypePluginDefaultEndpointData *PRESTypePluginDefaultEndpointData_newWithNotification(
    struct PRESTypePluginDefaultParticipantData *participantData,
    const struct PRESTypePluginEndpointInfo *endpointInfo,
    PRESTypePluginDefaultCreateWithParamFunction createSampleFn, void *createSampleParam,
    PRESTypePluginDefaultDestroyWithParamFunction destroySampleFn, void *destroySampleParam,
    PRESTypePluginDefaultCreateWithParamFunction createKeyFn, void *createKeyParam,
    PRESTypePluginDefaultDestroyWithParamFunction destroyKeyFn, void *destroyKeyParam) {
    return PRESTypePluginDefaultEndpointData_newInternal(
        participantData, endpointInfo, nullptr, nullptr, nullptr, nullptr, createSampleFn,
        createSampleParam, destroySampleFn, destroySampleParam, createKeyFn, createKeyParam,
        destroyKeyFn, destroyKeyParam);
}

void PRESTypePluginDefaultEndpointData_delete(struct PRESTypePluginDefaultEndpointData *data) {
    if (data == nullptr) {
        return;
    }
    if (data->keyHashStream.buffer != nullptr) {
        MOXOsapiHeap_freeBufferAligned(data->keyHashStream.buffer);
    }
    pavo::pres::typePlugin::resetKeyHashStream(&data->keyHashStream, nullptr, 0);
    if (data->temporarySample != nullptr) {
        PRESTypePluginDefaultEndpointData_deleteSample(data, data->temporarySample);
        data->temporarySample = nullptr;
    }
    PRESTypePluginPool *pool = data->pool;
    if (pool != nullptr) {
        REDAFastBufferPool_delete(pool->samplePool);
        REDAFastBufferPool_delete(pool->keyPool);
        if (pool->writerBufferPools != nullptr) {
            for (int32_t j = 0; j < std::max(pool->encapsulationCount, 1); ++j) {
                REDAThresholdBufferPool_delete(pool->writerBufferPools[j]);
            }
            MOXOsapiHeap_freeArray(pool->writerBufferPools);
        }
        if (pool->writerBufferThresholds != nullptr) {
            MOXOsapiHeap_freeArray(pool->writerBufferThresholds);
        }
        if (pool->writerBufferSizeBySample != nullptr) {
            MOXOsapiHeap_freeArray(pool->writerBufferSizeBySample);
        }
        pavo::pres::typePlugin::deleteLoanPool(pool);
        MOXOsapiSemaphore_delete(pool->loanMutex);
        MOXOsapiHeap_freeStructure(pool);
    }
    MOXOsapiHeap_freeStructure(data);
}

int PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(
    struct PRESTypePluginDefaultEndpointData *data,
    const struct PRESTypePluginEndpointInfo *endpointInfo, uint32_t keyMaxSizeV1,
    uint32_t keyMaxSizeV2) {
    const struct {
        const char *name;
        uint32_t value;
    } sizes[] = {{"serializedKeyMaxSizeV1", keyMaxSizeV1},
                 {"serializedKeyMaxSizeV2", keyMaxSizeV2}};
    for (const auto &s : sizes) {
        if (static_cast<int32_t>(s.value) < 0) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CONVERT_TYPE_TEMPLATE,
                                      "%s value (%u) exceeds max. representable %s.\n", s.name,
                                      s.value, "INT32");
            return 0;
        }
    }
    data->serializedKeyMaxSizeV1 = static_cast<int32_t>(keyMaxSizeV1);
    data->serializedKeyMaxSizeV2 = static_cast<int32_t>(keyMaxSizeV2);
    if (keyMaxSizeV1 == 0 && keyMaxSizeV2 == 0) {
        return 1;
    }
    uint32_t size = std::max(keyMaxSizeV1, keyMaxSizeV2);
    if (endpointInfo != nullptr) {
        const int32_t threshold = PRESTypePlugin_getCdrPoolThresholdFromProperty(
            &endpointInfo->attributes, endpointInfo->kind);
        if (threshold == 0) {
            size = 1;
        } else if (threshold != -1) {
            size = static_cast<uint32_t>(threshold);
        }
    }
    if (data->keyHashStream.buffer != nullptr) {
        MOXOsapiHeap_freeBufferAligned(data->keyHashStream.buffer);
        pavo::pres::typePlugin::resetKeyHashStream(&data->keyHashStream, nullptr, 0);
    }
    char *buffer = nullptr;
    if (!MOXOsapiHeap_allocateBufferAligned(&buffer, size, kKeyHashBufferAlignment)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                  "md5Stream buffer with size %zu bytes.\n", size_t{size});
        return 0;
    }
    pavo::pres::typePlugin::resetKeyHashStream(&data->keyHashStream, buffer, size);
    if (data->temporarySample == nullptr) {
        data->temporarySample = PRESTypePluginDefaultEndpointData_createSample(data);
        if (data->temporarySample == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "sample");
            return 0;
        }
    }
    return 1;
}

int PRESTypePluginDefaultEndpointData_createMD5Stream(
    struct PRESTypePluginDefaultEndpointData *data, uint32_t keyMaxSizeV1, uint32_t keyMaxSizeV2) {
    return PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(data, nullptr, keyMaxSizeV1,
                                                                     keyMaxSizeV2);
}

uint32_t PRESTypePlugin_getAlignedBufferSize(uint64_t size) {
    const uint64_t aligned = (std::min(size, kMaxBufferSize) + 3) & ~uint64_t{3};
    return aligned >= kMaxBufferSize + 1 ? PRES_TYPEPLUGIN_MAX_ALIGNED_BUFFER_SIZE
                                         : static_cast<uint32_t>(aligned);
}

int PRESTypePluginDefaultEndpointData_createWriterPool(
    struct PRESTypePluginDefaultEndpointData *data,
    const struct PRESTypePluginEndpointInfo *endpointInfo,
    PRESTypePluginDefaultMaxSizeFunction maxSizeFn, void *maxSizeParam,
    PRESTypePluginDefaultSizeFunction sizeFn, void *sizeParam) {
    if (data == nullptr || endpointInfo == nullptr || maxSizeFn == nullptr ||
        data->pool->writerBufferPools != nullptr) {
        return 0;
    }
    PRESTypePluginPool *pool = data->pool;
    const bool odbc = isOdbcHistory(data, endpointInfo);

    // Encapsulations: at most four, CDR little-endian when none is listed.
    int32_t count = endpointInfo->encapsulationCount;
    if (count <= 0 || endpointInfo->encapsulations == nullptr) {
        count = 1;
        pool->encapsulationIds[0] = 1;
    } else {
        count = std::min(count, PRES_TYPEPLUGIN_MAX_ENCAPSULATIONS);
        const auto *entries = static_cast<const unsigned char *>(endpointInfo->encapsulations);
        for (int32_t j = 0; j < count; ++j) {
            std::memcpy(&pool->encapsulationIds[j], entries + 16 * j, sizeof(uint16_t));
        }
    }
    pool->encapsulationCount = count;
    // The size-by-sample flags last: poolIndex reads them as the sign that
    // every array is there.
    if (!allocateWriterArray(&pool->writerBufferPools, count) ||
        !allocateWriterArray(&pool->writerBufferThresholds, count) ||
        !allocateWriterArray(&pool->writerBufferSizeBySample, count)) {
        return 0;
    }
    for (int32_t j = 0; j < count; ++j) {
        pool->writerBufferPools[j] = nullptr;
    }
    pool->serializedSizeFn = sizeFn;
    pool->serializedSizeFnData = sizeParam != nullptr ? sizeParam
                                 : sizeFn != nullptr  ? static_cast<void *>(data)
                                                      : nullptr;

    int32_t limit = -1;
    const int limitRead = PRESTypePluginAttributeListHelper_getPropertyValueAsInt(
        &limit, &endpointInfo->attributes, kPoolBufferMaxSize);
    if (limitRead == 1) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARSE_PROPERTY_FAILURE_s, kPoolBufferMaxSize);
        return 0;
    }
    if (limitRead == -1) {
        limit = -1;
    }
    if (limit < -1) {
        PRESLog_exception(kSubmodule, &PRES_LOG_INCONSISTENT_VALUE_s, kPoolBufferMaxSize);
        return 0;
    }
    const bool batching = endpointInfo->batchingEnabled != 0;
    pool->batchingEnabled = endpointInfo->batchingEnabled;
    PRESParticipant *participant = participantOf(data);
    for (int32_t j = 0; j < count; ++j) {
        int32_t &threshold = pool->writerBufferThresholds[j];
        int32_t &bySample = pool->writerBufferSizeBySample[j];
        threshold = limit;
        bySample = 1;
        const uint32_t maxSize = PRESTypePlugin_getAlignedBufferSize(
            maxSizeFn(maxSizeParam, 1, pool->encapsulationIds[j], 0));
        const uint32_t size =
            endpointInfo->encodedPayload
                ? PRESParticipant_getEncodedSerializedSampleSize(participant, maxSize)
                : maxSize;
        if (batching) {
            threshold =
                PRESParticipant_calculateBatchBufferSize(participant, endpointInfo, maxSize);
            if (threshold <= 0) {
                PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                  "writer buffer pool (inconsistent batch dimension values)");
                return 0;
            }
            if (static_cast<uint32_t>(threshold) >= size) {
                bySample = 0;
            }
        } else if (threshold == -1 || static_cast<uint32_t>(threshold) >= size) {
            threshold = static_cast<int32_t>(size);
            bySample = 0;
        }
        if (bySample && sizeFn == nullptr) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                "Writer pool. There is no TypePlugin function to obtain the serialized size of a "
                "sample and the "
                "dds.data_writer.history.memory_manager.fast_pool.pool_buffer_max_size (%d) < "
                "serialized sample max size (%u)\n",
                threshold, maxSize);
            return 0;
        }
    }

    int32_t initial = batching ? endpointInfo->initialBatches : endpointInfo->initialSamples;
    int32_t maximal = batching ? endpointInfo->maxBatches : endpointInfo->maxSamples;
    int extraPool = -1;
    if (batching && (endpointInfo->encodedPayload || endpointInfo->compressionPlugin != nullptr)) {
        extraPool = poolIndex(pool, PRES_TYPEPLUGIN_ANY_ENCAPSULATION_ID, true);
    }
    if (maximal == 0) {
        maximal = -1;
    }
    if (odbc) {
        initial = data->participantData->odbcSampleCacheInitSize;
        const char *text = PRESTypePluginAttributeListHelper_getPropertyValue(
            &endpointInfo->attributes, PRES_TYPEPLUGIN_ODBC_SAMPLE_CACHE_INIT_SIZE_PROPERTY);
        if (text != nullptr && !MOXOsapiUtility_strtol(text, &initial)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PARSE_PROPERTY_FAILURE_s,
                              PRES_TYPEPLUGIN_ODBC_SAMPLE_CACHE_INIT_SIZE_PROPERTY);
            return 0;
        }
        initial = std::max(initial, 0) + 1;
        maximal = -1;
    } else {
        if (maximal < -1) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_INCONSISTENT_FAILURE_TEMPLATE,
                                      "writerBufferStaticMaxSize (%d) cannot be less than %s\n",
                                      maximal, "-1");
            return 0;
        }
        if (maximal != -1 && maximal < initial) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_INCONSISTENT_FAILURE_TEMPLATE,
                                      "writerBufferStaticInitialSize (%d) cannot be larger than "
                                      "writerBufferStaticMaxSize (%d)\n",
                                      initial, maximal);
            return 0;
        }
        if (maximal != -1) {
            maximal += (endpointInfo->encodedPayload ? 1 : 0) +
                       (endpointInfo->compressionPlugin != nullptr ? 1 : 0);
        }
    }
    for (int32_t j = 0; j < count; ++j) {
        REDAThresholdBufferPoolProperty property{};
        property.threshold = pool->writerBufferThresholds[j];
        property.dynamicPoolEnabled = pool->writerBufferSizeBySample[j];
        property.bufferAlignment = 4;
        property.poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        property.poolProperty.growth.initial = initial;
        property.poolProperty.growth.maximal =
            maximal != -1 && j == extraPool ? maximal + 1 : maximal;
        property.poolProperty.growth.increment = REDA_FAST_BUFFER_POOL_UNLIMITED;
        pool->writerBufferPools[j] = REDAThresholdBufferPool_new(&property);
        if (pool->writerBufferPools[j] == nullptr) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                "%d initial %s with size %d in writer buffer pool. Consider setting %s if your "
                "type has a large or unbounded max serialized size or reduce %s.",
                batching ? endpointInfo->initialBatches - 1 : initial,
                batching ? "batches" : "samples", pool->writerBufferThresholds[j],
                kPoolBufferMaxSize,
                batching ? "initial_batches"
                : odbc   ? PRES_TYPEPLUGIN_ODBC_SAMPLE_CACHE_INIT_SIZE_PROPERTY
                         : "initial_samples");
            return 0;
        }
    }
    return 1;
}

// ---- samples and keys ----

void *
PRESTypePluginDefaultEndpointData_createSample(struct PRESTypePluginDefaultEndpointData *data) {
    if (data == nullptr) {
        return nullptr;
    }
    const PRESTypePluginPool *pool = data->pool;
    if (pool->createSampleFn != nullptr) {
        return pool->createSampleFn();
    }
    if (pool->createSampleWithParamFn != nullptr) {
        void *sample = nullptr;
        if (!pool->createSampleWithParamFn(&sample, pool->createSampleParam)) {
            return nullptr;
        }
        return sample;
    }
    return nullptr;
}

void PRESTypePluginDefaultEndpointData_deleteSample(struct PRESTypePluginDefaultEndpointData *data,
                                                    void *sample) {
    const PRESTypePluginPool *pool = data->pool;
    if (pool->destroySampleFn != nullptr) {
        pool->destroySampleFn(sample);
    } else if (pool->destroySampleWithParamFn != nullptr) {
        pool->destroySampleWithParamFn(&sample, pool->destroySampleParam);
    }
}

void *PRESTypePluginDefaultEndpointData_createKey(struct PRESTypePluginDefaultEndpointData *data) {
    return data->pool->createKeyFn != nullptr ? data->pool->createKeyFn() : nullptr;
}

void PRESTypePluginDefaultEndpointData_deleteKey(struct PRESTypePluginDefaultEndpointData *data,
                                                 void *key) {
    if (data->pool->destroyKeyFn != nullptr) {
        data->pool->destroyKeyFn(key);
    }
}

void *PRESTypePluginDefaultEndpointData_getSample(struct PRESTypePluginDefaultEndpointData *data,
                                                  void **handle) {
    void *buffer =
        data->pool->samplePool != nullptr ? pavo::reda::poolGet(data->pool->samplePool) : nullptr;
    *handle = buffer;
    return buffer != nullptr ? *static_cast<void **>(buffer) : nullptr;
}

void PRESTypePluginDefaultEndpointData_returnSample(struct PRESTypePluginDefaultEndpointData *data,
                                                    void *sample, void *handle) {
    (void)sample;
    if (data->pool->samplePool != nullptr && handle != nullptr) {
        pavo::reda::poolReturn(data->pool->samplePool, handle);
    }
}

void *PRESTypePluginDefaultEndpointData_getKey(struct PRESTypePluginDefaultEndpointData *data,
                                               void **handle) {
    *handle = nullptr;
    PRESTypePluginPool *pool = data->pool;
    const PRESTypePluginEndpointInfo &info = pool->endpointInfo;
    if (pool->keyPool == nullptr) {
        if (info.kind != PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER || !info.keyHoldersEnabled ||
            info.maxKeys == 0) {
            return nullptr;
        }
        bool wanted = true;
        if (pool->createKeyFn != nullptr && pool->destroyKeyFn != nullptr) {
            pool->keyPool = newPointerPool(info.initialKeys, info.maxKeys, keyInitializeI, pool,
                                           keyFinalizeI, pool);
        } else if (pool->createKeyWithParamFn != nullptr &&
                   pool->destroyKeyWithParamFn != nullptr) {
            pool->keyPool = newPointerPool(info.initialKeys, info.maxKeys,
                                           pool->createKeyWithParamFn, pool->createKeyParam,
                                           pool->destroyKeyWithParamFn, pool->destroyKeyParam);
        } else {
            wanted = false;
        }
        if (pool->keyPool == nullptr) {
            if (wanted) {
                PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "key pool");
            }
            return nullptr;
        }
    }
    void *buffer = REDAFastBufferPool_getBufferWithSize(pool->keyPool, -1);
    *handle = buffer;
    return buffer != nullptr ? *static_cast<void **>(buffer) : nullptr;
}

void PRESTypePluginDefaultEndpointData_returnKey(struct PRESTypePluginDefaultEndpointData *data,
                                                 void *key, void *handle) {
    (void)key;
    if (data->pool->keyPool != nullptr && handle != nullptr) {
        REDAFastBufferPool_returnBuffer(data->pool->keyPool, handle);
    }
}

// ---- serialization buffers ----

int PRESTypePluginDefaultEndpointData_getBuffer(struct PRESTypePluginDefaultEndpointData *data,
                                                struct REDABuffer *buffer, uint16_t encapsulationId,
                                                const void *sample) {
    const PRESTypePluginPool *pool = data->pool;
    const int j = poolIndex(pool, encapsulationId, true);
    if (j < 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                          "buffer for serialized sample; unexpected encapsulationId");
        return 0;
    }
    const uint32_t threshold = static_cast<uint32_t>(pool->writerBufferThresholds[j]);
    const bool batching = pool->batchingEnabled != 0;
    uint64_t size = threshold;
    if (pool->writerBufferSizeBySample[j]) {
        if (sample != nullptr && pool->serializedSizeFn != nullptr) {
            // The pool's own id: 0xFFFF names no encoding to size for.
            size = pool->serializedSizeFn(pool->serializedSizeFnData, 1, pool->encapsulationIds[j],
                                          0, sample);
            if (pool->endpointInfo.encodedPayload) {
                size = PRESParticipant_getEncodedSerializedSampleSize(
                    participantOf(data), static_cast<uint32_t>(std::min(size, kMaxBufferSize)));
            }
        } else {
            size = buffer->length > 0 ? static_cast<uint64_t>(buffer->length) : threshold;
        }
        if (batching) {
            size = std::max<uint64_t>(size, threshold);
        }
        size = roundUp4(size);
    }
    size = std::min(size, kMaxBufferSize);
    REDAThresholdBufferPool *writerPool = pool->writerBufferPools[j];
    if (writerPool != nullptr) {
        char *pointer = size > 0 ? static_cast<char *>(REDAThresholdBufferPool_getBuffer(
                                       writerPool, static_cast<int>(size)))
                                 : nullptr;
        buffer->pointer = pointer;
        buffer->length = pointer != nullptr ? static_cast<int32_t>(size) : 0;
    }
    return 1;
}

void PRESTypePluginDefaultEndpointData_returnBuffer(struct PRESTypePluginDefaultEndpointData *data,
                                                    struct REDABuffer *buffer,
                                                    uint16_t encapsulationId) {
    const PRESTypePluginPool *pool = data->pool;
    const int j = poolIndex(pool, encapsulationId, true);
    if (j < 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INVALID_s, "encapsulationId");
        return;
    }
    if (pool->writerBufferPools[j] != nullptr && buffer->pointer != nullptr) {
        REDAThresholdBufferPool_returnBuffer(pool->writerBufferPools[j], buffer->pointer);
    }
    buffer->length = 0;
    buffer->pointer = nullptr;
}

int PRESTypePluginDefaultEndpointData_getPreallocatedBuffer(
    struct PRESTypePluginDefaultEndpointData *data, struct REDABuffer *buffer,
    uint16_t encapsulationId) {
    const PRESTypePluginPool *pool = data->pool;
    const int j = poolIndex(pool, encapsulationId, false);
    if (j < 0) {
        return 0;
    }
    const int32_t threshold = pool->writerBufferThresholds[j];
    char *pointer = nullptr;
    if (pool->writerBufferPools[j] != nullptr && threshold > 0) {
        pointer = static_cast<char *>(
            REDAThresholdBufferPool_getBuffer(pool->writerBufferPools[j], threshold));
    }
    buffer->pointer = pointer;
    buffer->length = pointer != nullptr ? threshold : 0;
    return 1;
}

void PRESTypePluginDefaultEndpointData_returnPreallocatedBuffer(
    struct PRESTypePluginDefaultEndpointData *data, struct REDABuffer *buffer,
    uint16_t encapsulationId) {
    PRESTypePluginDefaultEndpointData_returnBuffer(data, buffer, encapsulationId);
}

uint32_t PRESTypePluginDefaultEndpointData_getEncapsulationPoolThreshold(
    const struct PRESTypePluginDefaultEndpointData *data, uint16_t encapsulationId) {
    const int j = poolIndex(data->pool, encapsulationId, false);
    return j < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(data->pool->writerBufferThresholds[j]);
}

} // extern "C"
