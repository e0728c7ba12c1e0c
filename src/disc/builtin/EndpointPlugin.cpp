// The type plugins of the publication and subscription data: their
// process-wide records, attaching endpoints with their limits and pools,
// samples from the pools, the key and key hash, and the heap samples of
// the support functions.
#include <algorithm>
#include <iterator>

#include "EndpointForms.hpp"
#include "disc/disc_builtinFilter.h"
#include "mig/mig_interpreter.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_utility.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantType.h"
#include "pres/pres_participantUtility.h"
#include "xcdr/xcdr_typeObjectFactory.h"

namespace {

using namespace pavo::disc;
using namespace pavo::disc::endpoint;

using Pub = DISCBuiltinTopicPublicationData;
using Sub = DISCBuiltinTopicSubscriptionData;

PRESTypePlugin *gPublicationSlot = nullptr;
PRESTypePlugin *gSubscriptionSlot = nullptr;

void heapFailed(size_t size) {
    DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%lu bytes.",
                        static_cast<unsigned long>(size));
}

// ---- limits ----

struct Limit {
    const char *key;
    const char *name;
    int32_t *value;
};

bool readLimits(const Limit *limits, size_t count, const PRESTypePluginAttributeList *list) {
    for (size_t i = 0; i < count; ++i) {
        const char *text = PRESTypePluginAttributeListHelper_getPropertyValue(list, limits[i].key);
        if (text == nullptr) {
            continue;
        }
        if (MOXOsapiUtility_strtol(text, limits[i].value) == 0) {
            if (std::strcmp(limits[i].key, DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_CLASS_ID) == 0) {
                DISCLog_exception(&MOX_LOG_GET_FAILURE_s, limits[i].name);
            } else {
                DISCLog_exception(&MOX_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_ss, limits[i].name,
                                  text);
            }
            return false;
        }
    }
    return true;
}

template <class P> void sharedLimits(P *pool, Limit (&out)[16], const char *deserializedName) {
    const Limit limits[16] = {
        {DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_CLASS_ID, "lbSerializationClassId",
         &pool->lbSerializationClassId},
        {DISC_PROPERTY_TOPIC_DATA_MAX_LENGTH, "topicDataMaximumLength",
         &pool->topicDataMaximumLength},
        {DISC_PROPERTY_GROUP_DATA_MAX_LENGTH, "groupDataMaximumLength",
         &pool->groupDataMaximumLength},
        {DISC_PROPERTY_USER_DATA_MAX_LENGTH, "userDataMaximumLength", &pool->userDataMaximumLength},
        {DISC_PROPERTY_PARTITION_MAX_LENGTH, "partitionMaximumLength",
         &pool->partitionMaximumLength},
        {DISC_PROPERTY_MAX_PARTITIONS, "maximumPartitions", &pool->maximumPartitions},
        {DISC_PROPERTY_TYPE_CODE_MAX_LENGTH, "typeCodeMaximumLength", &pool->typeCodeMaximumLength},
        {DISC_PROPERTY_TYPE_OBJECT_MAX_SERIALIZED_LENGTH, "typeObjectMaximumSerializedLength",
         &pool->typeObjectMaximumSerializedLength},
        {DISC_PROPERTY_TYPE_OBJECT_SERIALIZED_DYNAMIC_THRESHOLD,
         "serializedTypeObjectDynamicAllocationThreshold",
         &pool->serializedTypeObjectDynamicAllocationThreshold},
        {DISC_PROPERTY_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, deserializedName,
         &pool->typeObjectMaximumDeserializedLength},
        {DISC_PROPERTY_TYPE_OBJECT_DESERIALIZED_DYNAMIC_THRESHOLD,
         "deserializedTypeObjectDynamicAllocationThreshold",
         &pool->deserializedTypeObjectDynamicAllocationThreshold},
        {DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_THRESHOLD, "typeObjectLbSerializationThreshold",
         &pool->typeObjectLbSerializationThreshold},
        {DISC_PROPERTY_PROPERTY_LIST_MAX_LENGTH, "propertyListMaximumLength",
         &pool->propertyListMaximumLength},
        {DISC_PROPERTY_PROPERTY_STRING_MAX_LENGTH, "propertyStringMaximumLength",
         &pool->propertyStringMaximumLength},
        {DISC_PROPERTY_DATA_TAG_LIST_MAX_LENGTH, "dataTagListMaximumLength",
         &pool->dataTagListMaximumLength},
        {DISC_PROPERTY_DATA_TAG_STRING_MAX_LENGTH, "dataTagStringMaximumLength",
         &pool->dataTagStringMaximumLength},
    };
    std::copy(std::begin(limits), std::end(limits), std::begin(out));
}

template <class P> void deriveLimits(P *pool) {
    if (pool->lbSerializationClassId == 0 || pool->lbSerializationClassId == -1) {
        pool->lbSerializationClassId = 1;
    }
    pool->propertyListMaximumSerializedLength =
        static_cast<int32_t>(DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(
            0, static_cast<uint32_t>(std::max(0, pool->propertyListMaximumLength)),
            static_cast<uint32_t>(std::max(0, pool->propertyStringMaximumLength))));
    pool->dataTagListMaximumSerializedLength =
        static_cast<int32_t>(DISCBuiltin_getDataTagQosPolicyMaxSizeSerialized(
            0, static_cast<uint32_t>(std::max(0, pool->dataTagListMaximumLength)),
            static_cast<uint32_t>(std::max(0, pool->dataTagStringMaximumLength))));
}

bool setupLimits(DISCBuiltinTopicPublicationDataPool *pool,
                 const PRESTypePluginAttributeList *list) {
    Limit limits[18];
    Limit(&shared)[16] = *reinterpret_cast<Limit(*)[16]>(limits);
    sharedLimits(pool, shared, "typeObjectMaximumDeresializedLength");
    limits[16] = {DISC_PROPERTY_LOCATOR_FILTER_SEQ_MAX_LENGTH, "locatorFilterSeqMaximumLength",
                  &pool->locatorFilterSeqMaximumLength};
    limits[17] = {DISC_PROPERTY_LOCATOR_FILTER_EXP_MAX_LENGTH, "locatorFilterExpMaximumLength",
                  &pool->locatorFilterExpMaximumLength};
    if (!readLimits(limits, 18, list)) {
        return false;
    }
    deriveLimits(pool);
    return true;
}

bool setupLimits(DISCBuiltinTopicSubscriptionDataPool *pool,
                 const PRESTypePluginAttributeList *list) {
    Limit limits[17];
    Limit(&shared)[16] = *reinterpret_cast<Limit(*)[16]>(limits);
    sharedLimits(pool, shared, "typeObjectMaximumDeserializedLength");
    limits[16] = {DISC_PROPERTY_CFT_PROPERTY_MAX_LENGTH, "contentFilterPropertyMaxSerializedLength",
                  &pool->contentFilterPropertyMaxSerializedLength};
    if (!readLimits(limits, 17, list)) {
        return false;
    }
    deriveLimits(pool);
    return true;
}

// ---- pools ----

// A pool of size-byte buffers when size is positive; false when it should
// exist and cannot be made.
bool makePool(REDAFastBufferPool *&pool, int32_t size, int alignment,
              const REDAFastBufferPoolGrowthProperty &growth, const char *name) {
    if (size <= 0) {
        return true;
    }
    pool = newBufferPool(size, alignment, growth, "octet", name);
    return pool != nullptr;
}

bool makePropertyPool(REDAFastBufferPool *&pool, int32_t count, int32_t strings,
                      const REDAFastBufferPoolGrowthProperty &growth, const char *name) {
    if (count <= 0) {
        return true;
    }
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth = growth;
    pool = PRESParticipant_createSequencePropertyBufferPool(count, std::max(0, strings), &property);
    if (pool == nullptr) {
        DISCLog_exception(&MOX_LOG_CREATION_FAILURE_s, name);
    }
    return pool != nullptr;
}

template <class P> bool makeTypeObjectFactory(P *pool, const REDAFastBufferPoolGrowthProperty &g) {
    if (pool->typeObjectMaximumDeserializedLength == 0 &&
        pool->typeObjectLbSerializationThreshold == -1) {
        return true;
    }
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth = g;
    pool->typeObjectFactory = MOXCdrTypeObjectFactory_new(
        pool->typeObjectMaximumSerializedLength, pool->typeObjectMaximumDeserializedLength,
        pool->serializedTypeObjectDynamicAllocationThreshold,
        pool->deserializedTypeObjectDynamicAllocationThreshold, &property);
    if (pool->typeObjectFactory == nullptr) {
        DISCLog_exception(&MOX_LOG_CREATION_FAILURE_s, "type object factory");
        return false;
    }
    return true;
}

// The pools both forms create, up to the partition pool, then from the
// type code to the data tags; between lies the form's own (after).
template <class P>
bool makeHeadPools(P *pool, int32_t parameterSize, const char *parameterName,
                   const REDAFastBufferPoolGrowthProperty &g) {
    return makePool(pool->parameterPool, parameterSize, 8, g, parameterName) &&
           makePool(pool->topicNamePool, DISC_ENDPOINT_NAME_BUFFER_SIZE, 1, g, "topic name pool") &&
           makePool(pool->typeNamePool, DISC_ENDPOINT_NAME_BUFFER_SIZE, 1, g, "type name pool") &&
           makePool(pool->userDataPool, pool->userDataMaximumLength, 1, g, "user data pool") &&
           makePool(pool->topicDataPool, pool->topicDataMaximumLength, 1, g, "topic data pool") &&
           makePool(pool->groupDataPool, pool->groupDataMaximumLength, 1, g, "group data pool") &&
           makePool(pool->partitionPool, pool->partitionMaximumLength, 1, g, "partition pool");
}
template <class P> bool makeTailPools(P *pool, const REDAFastBufferPoolGrowthProperty &g) {
    return makePool(pool->typeCodePool, pool->typeCodeMaximumLength, 4, g, "type code pool") &&
           makeTypeObjectFactory(pool, g) &&
           makePropertyPool(pool->propertyPool, pool->propertyListMaximumLength,
                            pool->propertyStringMaximumLength, g, "property pool") &&
           makePropertyPool(pool->dataTagPool, pool->dataTagListMaximumLength,
                            pool->dataTagStringMaximumLength, g, "data tag pool");
}

bool makePools(DISCBuiltinTopicPublicationDataPool *pool,
               const REDAFastBufferPoolGrowthProperty &g) {
    const int32_t filterBytes =
        pool->locatorFilterSeqMaximumLength * (pool->locatorFilterExpMaximumLength + 929) + 256;
    return makeHeadPools(pool, sizeof(PRESPsPublicationParameter), "publication parameter pool",
                         g) &&
           makeTailPools(pool, g) &&
           (pool->locatorFilterSeqMaximumLength <= 0 ||
            makePool(pool->locatorFilterPool, filterBytes, 8, g, "locatorFilter pool")) &&
           makePool(pool->entityNamePool, DISC_ENDPOINT_NAME_BUFFER_SIZE, 1, g,
                    "publication name pool");
}

bool makePools(DISCBuiltinTopicSubscriptionDataPool *pool,
               const REDAFastBufferPoolGrowthProperty &g) {
    return makeHeadPools(pool, sizeof(PRESPsSubscriptionParameter), "subscription parameter pool",
                         g) &&
           makePool(pool->contentFilterPropertyPool, pool->contentFilterPropertyMaxSerializedLength,
                    1, g, "content filter property pool") &&
           makeTailPools(pool, g) &&
           makePool(pool->entityNamePool, DISC_ENDPOINT_NAME_BUFFER_SIZE, 1, g,
                    "subscription name pool");
}

void deletePool(REDAFastBufferPool *&pool) {
    if (pool != nullptr) {
        REDAFastBufferPool_delete(pool);
        pool = nullptr;
    }
}

template <class P> void deleteSharedPools(P *pool) {
    deletePool(pool->parameterPool);
    deletePool(pool->topicNamePool);
    deletePool(pool->typeNamePool);
    deletePool(pool->userDataPool);
    deletePool(pool->topicDataPool);
    deletePool(pool->groupDataPool);
    deletePool(pool->partitionPool);
}
template <class P> void deleteTailPools(P *pool) {
    deletePool(pool->typeCodePool);
    if (pool->typeObjectFactory != nullptr) {
        MOXCdrTypeObjectFactory_delete(pool->typeObjectFactory);
        pool->typeObjectFactory = nullptr;
    }
    deletePool(pool->dataTagPool);
    deletePool(pool->propertyPool);
}

void deletePools(DISCBuiltinTopicPublicationDataPool *pool) {
    deleteSharedPools(pool);
    deleteTailPools(pool);
    deletePool(pool->locatorFilterPool);
    deletePool(pool->entityNamePool);
}
void deletePools(DISCBuiltinTopicSubscriptionDataPool *pool) {
    deleteSharedPools(pool);
    deletePool(pool->contentFilterPropertyPool);
    deleteTailPools(pool);
    deletePool(pool->entityNamePool);
}

// ---- attach and detach ----

template <class S> void detach(void *endpointData) {
    auto *data = static_cast<typename Form<S>::EndpointData *>(endpointData);
    if (data == nullptr) {
        return;
    }
    if (data->pool != nullptr) {
        deletePools(data->pool);
        MOXOsapiHeap_freeStructure(data->pool);
    }
    PRESTypePluginDefaultEndpointData_delete(
        static_cast<PRESTypePluginDefaultEndpointData *>(data->defaultEndpointData));
    if (data->rtpsContext != nullptr) {
        MOXOsapiHeap_freeStructure(data->rtpsContext);
    }
    MOXOsapiHeap_freeStructure(data);
}

template <class S> struct Ops;
template <> struct Ops<Pub> {
    static void *create() { return DISCBuiltinTopicPublicationDataPluginSupport_createData(); }
    static void destroy(void *s) { DISCBuiltinTopicPublicationDataPluginSupport_destroyData(s); }
    static uint32_t maxSize(void *e, int i, uint16_t id, uint32_t a) {
        return DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSize(e, i, id, a);
    }
};
template <> struct Ops<Sub> {
    static void *create() { return DISCBuiltinTopicSubscriptionDataPluginSupport_createData(); }
    static void destroy(void *s) { DISCBuiltinTopicSubscriptionDataPluginSupport_destroyData(s); }
    static uint32_t maxSize(void *e, int i, uint16_t id, uint32_t a) {
        return DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSize(e, i, id, a);
    }
};

template <class S>
bool attachSteps(typename Form<S>::EndpointData *data,
                 PRESTypePluginDefaultParticipantData *participantData,
                 const PRESTypePluginEndpointInfo *info) {
    using Pool = typename Form<S>::Pool;
    auto *defaults = PRESTypePluginDefaultEndpointData_new(participantData, info, Ops<S>::create,
                                                           Ops<S>::destroy, nullptr, nullptr);
    if (defaults == nullptr) {
        logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                "PRESTypePluginDefaultEndpointData.");
        return false;
    }
    data->defaultEndpointData = defaults;
    if (!MOXOsapiHeap_allocateStructure(&data->pool, Pool)) {
        heapFailed(sizeof(Pool));
        return false;
    }
    std::memset(data->pool, 0, sizeof(*data->pool));
    if (!setupLimits(data->pool, &info->attributes)) {
        return false;
    }
    if (info->maxSamples != 0) {
        const REDAFastBufferPoolGrowthProperty growth = {info->initialSamples, info->maxSamples,
                                                         -1};
        if (!makePools(data->pool, growth)) {
            return false;
        }
    }
    if (info->kind == PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER &&
        PRESTypePluginDefaultEndpointData_createWriterPool(defaults, info, Ops<S>::maxSize, data,
                                                           nullptr, nullptr) == 0) {
        logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Writer pool.");
        return false;
    }
    data->rtpsContext = pavo::disc::newRtpsContext(participantData, &info->attributes);
    if (data->rtpsContext == nullptr) {
        DISCLog_exception(&MOX_LOG_CREATION_FAILURE_s, "struct PRESRtpsContext");
        return false;
    }
    return true;
}

template <class S> void *attach(void *participantData, const PRESTypePluginEndpointInfo *info) {
    using EndpointData = typename Form<S>::EndpointData;
    if (info == nullptr) {
        return nullptr;
    }
    EndpointData *data = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&data, EndpointData)) {
        heapFailed(sizeof(EndpointData));
        return nullptr;
    }
    std::memset(data, 0, sizeof(*data));
    if (!attachSteps<S>(data, static_cast<PRESTypePluginDefaultParticipantData *>(participantData),
                        info)) {
        detach<S>(data);
        return nullptr;
    }
    return data;
}

// ---- samples ----

template <class S> void setDefaults(S *sample, const DISCMessageSource *source);
template <> void setDefaults(Pub *s, const DISCMessageSource *source) {
    DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues(s, source);
}
template <> void setDefaults(Sub *s, const DISCMessageSource *source) {
    DISCBuiltinTopicSubscriptionDataPluginSupport_setDefaultParameterValues(s, source);
}

template <class S> void *createData(const char *failure) {
    S *sample = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&sample, S)) {
        heapFailed(sizeof(S));
        logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, failure);
        return nullptr;
    }
    std::memset(sample, 0, sizeof(*sample));
    return sample;
}

template <class S> void finalizeDataEx(S *sample, int deallocate) {
    if (deallocate == 0 || sample->parameter == nullptr) {
        return;
    }
    if (sample->parameter->topic != nullptr) {
        MOXOsapiHeap_freeString(sample->parameter->topic);
    }
    if (sample->parameter->typeName != nullptr) {
        MOXOsapiHeap_freeString(sample->parameter->typeName);
    }
    MOXOsapiHeap_freeStructure(sample->parameter);
    sample->parameter = nullptr;
}

template <class S> int initializeDataEx(S *sample, int allocate) {
    using Param = typename Form<S>::Param;
    std::memset(sample, 0, sizeof(*sample));
    if (allocate == 0) {
        return 1;
    }
    if (!MOXOsapiHeap_allocateStructure(&sample->parameter, Param)) {
        heapFailed(sizeof(Param));
        return 0;
    }
    std::memset(sample->parameter, 0, sizeof(Param));
    if (!MOXOsapiHeap_allocateString(&sample->parameter->topic,
                                     DISC_ENDPOINT_NAME_BUFFER_SIZE - 1) ||
        !MOXOsapiHeap_allocateString(&sample->parameter->typeName,
                                     DISC_ENDPOINT_NAME_BUFFER_SIZE - 1)) {
        finalizeDataEx(sample, 1);
        return 0;
    }
    setDefaults(sample, nullptr);
    return 1;
}

template <class S> void initialValues(S *sample);
template <> void initialValues(Pub *s) {
    setDefaults(s, nullptr);
    s->parameter->reliabilityQosPolicy.kind = 1;
    s->parameter->protocolVersion = DISC_RTPS_PROTOCOL_VERSION;
    s->parameter->topic[0] = '\0';
}
template <> void initialValues(Sub *s) {
    setDefaults(s, nullptr);
    PRESPsSubscriptionParameter &p = *s->parameter;
    p.protocolVersion = DISC_RTPS_PROTOCOL_VERSION;
    p.topic[0] = '\0';
    p.expectsVirtualHB = 0;
    p.typeConsistency = PRESTypeConsistencyEnforcementQosPolicy{1, 1, 1, 0, 0, 0, 0};
}

template <class S> void returnBuffers(typename Form<S>::Pool *pool, S *sample);

template <class S> void *getSample(void *endpointData, void **handle) {
    using Param = typename Form<S>::Param;
    PRESTypePluginDefaultEndpointData *defaults = defaultDataOf<S>(endpointData);
    auto *s = defaults != nullptr
                  ? static_cast<S *>(PRESTypePluginDefaultEndpointData_getSample(defaults, handle))
                  : nullptr;
    if (s == nullptr) {
        DISCLog_warn(&MOX_LOG_CREATION_FAILURE_s, "sample");
        return nullptr;
    }
    s->guid = MIGRtpsGuid{0, 0, 0, 0};
    s->participantGuid = MIGRtpsGuid{0, 0, 0, 0};
    s->parameter = nullptr;
    auto *pool = poolOf<S>(endpointData);
    const char *missing = "parameter";
    if (pool != nullptr && pool->parameterPool != nullptr) {
        s->parameter =
            static_cast<Param *>(REDAFastBufferPool_getBufferWithSize(pool->parameterPool, -1));
    }
    if (s->parameter != nullptr) {
        std::memset(s->parameter, 0, sizeof(Param));
        missing = "topic name";
        s->parameter->topic =
            static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool->topicNamePool, -1));
        if (s->parameter->topic != nullptr) {
            missing = "type name";
            s->parameter->typeName =
                static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool->typeNamePool, -1));
        }
    }
    if (s->parameter == nullptr || s->parameter->typeName == nullptr) {
        DISCLog_exception(&MOX_LOG_CREATION_FAILURE_s, missing);
        if (pool != nullptr) {
            returnBuffers(pool, s);
        }
        PRESTypePluginDefaultEndpointData_returnSample(defaults, s,
                                                       handle != nullptr ? *handle : nullptr);
        return nullptr;
    }
    s->parameter->typeName[0] = '\0';
    initialValues(s);
    return s;
}

template <class S> void returnNames(typename Form<S>::Pool *pool, typename Form<S>::Param &p) {
    giveBack(pool->topicNamePool, p.topic);
    p.topic = nullptr;
    giveBack(pool->typeNamePool, p.typeName);
    p.typeName = nullptr;
}

template <> void returnBuffers(DISCBuiltinTopicPublicationDataPool *pool, Pub *s) {
    if (s->parameter == nullptr) {
        return;
    }
    PRESPsPublicationParameter &p = *s->parameter;
    returnNames<Pub>(pool, p);
    giveBack(pool->locatorFilterPool, p.locatorFilterQosProperty.filters);
    p.locatorFilterQosProperty = PRESLocatorFilterQosProperty{};
    releaseBuffers<Pub>(pool, p);
    giveBack(pool->parameterPool, s->parameter);
    s->parameter = nullptr;
}
template <> void returnBuffers(DISCBuiltinTopicSubscriptionDataPool *pool, Sub *s) {
    if (s->parameter == nullptr) {
        return;
    }
    PRESPsSubscriptionParameter &p = *s->parameter;
    returnNames<Sub>(pool, p);
    giveBack(pool->contentFilterPropertyPool, p.contentFilterProperty.buffer);
    p.contentFilterProperty = PRESContentFilterProperty{};
    releaseBuffers<Sub>(pool, p);
    giveBack(pool->parameterPool, s->parameter);
    s->parameter = nullptr;
}

template <class S> void returnSample(void *endpointData, void *sample, void *handle) {
    PRESTypePluginDefaultEndpointData *defaults = defaultDataOf<S>(endpointData);
    auto *s = static_cast<S *>(sample);
    if (defaults == nullptr || s == nullptr) {
        return;
    }
    auto *pool = poolOf<S>(endpointData);
    if (pool != nullptr) {
        returnBuffers(pool, s);
    }
    s->parameter = nullptr;
    PRESTypePluginDefaultEndpointData_returnSample(defaults, sample, handle);
}

// ---- key ----

template <class S>
int serializeKey(const void *sample, MOXCdrStream *stream, int serializeEncapsulation,
                 int serializeKeyFlag) {
    if (serializeEncapsulation != 0 && writeEncapsulation(stream) == 0) {
        return 0;
    }
    if (serializeKeyFlag == 0) {
        return 1;
    }
    if (writeGuidParameter(stream, static_cast<const S *>(sample)->guid) == 0) {
        logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "Endpoint guid.");
        return 0;
    }
    return PRESTypePlugin_serializeParameterSequenceEnd(stream);
}

template <class S>
int readKeyParameter(void *, int *ok, void *sample, MOXCdrStream *stream, uint32_t parameterId,
                     int32_t, int32_t, int32_t, void *) {
    if (parameterId != DISC_PID_ENDPOINT_GUID ||
        MIGRtpsGuid_deserialize(&static_cast<S *>(sample)->guid, stream) == 0) {
        *ok = 0;
    }
    return 1;
}

template <class S>
int deserializeKey(void **sample, MOXCdrStream *stream, int deserializeEncapsulation,
                   int deserializeKeyFlag) {
    auto *s = static_cast<S *>(*sample);
    if (deserializeEncapsulation != 0 && readEncapsulation(stream) == 0) {
        return 0;
    }
    if (deserializeKeyFlag == 0) {
        return 1;
    }
    return PRESTypePlugin_deserializeParameterSequence(s, stream, nullptr, &readKeyParameter<S>, 0,
                                                       0, nullptr, nullptr);
}

// ---- the plugin records ----

template <class S> int copySample(void *endpointData, void *destination, const void *source);
template <> int copySample<Pub>(void *endpointData, void *destination, const void *source) {
    return DISCBuiltinTopicPublicationDataPlugin_copy(endpointData, static_cast<Pub *>(destination),
                                                      static_cast<const Pub *>(source));
}
template <> int copySample<Sub>(void *endpointData, void *destination, const void *source) {
    return DISCBuiltinTopicSubscriptionDataPlugin_copy(
        endpointData, static_cast<Sub *>(destination), static_cast<const Sub *>(source));
}

#define DISC_FILL_ENDPOINT_PLUGIN(Form, S)                                                         \
    [](PRESTypePlugin *p) {                                                                        \
        p->onParticipantAttached = DISCBuiltinTopic##Form##DataPlugin_onParticipantAttached;       \
        p->onParticipantDetached = DISCBuiltinTopic##Form##DataPlugin_onParticipantDetached;       \
        p->onEndpointAttached = DISCBuiltinTopic##Form##DataPlugin_onEndpointAttached;             \
        p->onEndpointDetached = DISCBuiltinTopic##Form##DataPlugin_onEndpointDetached;             \
        p->copySample = copySample<S>;                                                             \
        p->createSample = DISCBuiltinTopic##Form##DataPlugin_createSample;                         \
        p->destroySample = DISCBuiltinTopic##Form##DataPlugin_destroySample;                       \
        p->instanceToKeyHash = DISCBuiltinTopic##Form##DataPlugin_instanceToKeyhash;               \
        p->serializedSampleToKeyHash =                                                             \
            DISCBuiltinTopic##Form##DataPlugin_serializedSampleToKeyHash;                          \
        p->serialize = DISCBuiltinTopic##Form##DataPlugin_serialize;                               \
        p->deserialize = DISCBuiltinTopic##Form##DataPlugin_deserialize;                           \
        p->getSample = DISCBuiltinTopic##Form##DataPlugin_getSample;                               \
        p->returnSample = DISCBuiltinTopic##Form##DataPlugin_returnSample;                         \
        p->getSerializedSampleMaxSize =                                                            \
            DISCBuiltinTopic##Form##DataPlugin_getSerializedSampleMaxSize;                         \
        p->getKeyKind = DISCBuiltinTopic##Form##DataPlugin_getKeyKind;                             \
        p->getSerializedKeyMaxSize = DISCBuiltinTopic##Form##DataPlugin_getSerializedKeyMaxSize;   \
        p->serializeKey = DISCBuiltinTopic##Form##DataPlugin_serializeKey;                         \
        p->deserializeKey = DISCBuiltinTopic##Form##DataPlugin_deserializeKey;                     \
        p->getBuffer = DISCBuiltinTopic##Form##DataPlugin_getBuffer;                               \
        p->returnBuffer = DISCBuiltinTopic##Form##DataPlugin_returnBuffer;                         \
        p->endpointTypeName = "DISCBuiltinTopic" #Form;                                            \
    }

// An empty default plugin record (the form's fill sets its operations).
PRESTypePlugin *newPlugin() {
    PRESTypePlugin *plugin = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&plugin, PRESTypePlugin)) {
        heapFailed(sizeof(PRESTypePlugin));
        return nullptr;
    }
    std::memset(plugin, 0, sizeof(*plugin));
    plugin->typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    plugin->typePluginVersion[0] = PRES_TYPEPLUGIN_VERSION_MAJOR;
    return plugin;
}

} // namespace

extern "C" {

#define DISC_DEFINE_ENDPOINT_DATA_PLUGIN(Form, S, Slot)                                            \
    PRESTypePlugin **DISCBuiltinTopic##Form##DataPlugin_assert(int takeLock) {                     \
        return assertPluginSlot(Slot, newPlugin, DISC_FILL_ENDPOINT_PLUGIN(Form, S), takeLock);    \
    }                                                                                              \
    void DISCBuiltinTopic##Form##DataPlugin_delete(PRESTypePlugin *plugin) {                       \
        if (plugin != nullptr) {                                                                   \
            MOXOsapiHeap_freeStructure(plugin);                                                    \
        }                                                                                          \
    }                                                                                              \
    void *DISCBuiltinTopic##Form##DataPluginSupport_createData(void) {                             \
        return createData<S>(#Form " sample.");                                                    \
    }                                                                                              \
    void DISCBuiltinTopic##Form##DataPluginSupport_destroyData(void *sample) {                     \
        if (sample != nullptr) {                                                                   \
            MOXOsapiHeap_freeStructure(static_cast<S *>(sample));                                  \
        }                                                                                          \
    }                                                                                              \
    int DISCBuiltinTopic##Form##DataPluginSupport_initializeData_ex(S *sample, int allocate) {     \
        return initializeDataEx(sample, allocate);                                                 \
    }                                                                                              \
    void DISCBuiltinTopic##Form##DataPluginSupport_finalizeData_ex(S *sample, int deallocate) {    \
        finalizeDataEx(sample, deallocate);                                                        \
    }                                                                                              \
    void *DISCBuiltinTopic##Form##DataPlugin_onParticipantAttached(                                \
        void *registration, const void *participantInfo, int topLevel, void *container,            \
        MOXCdrTypeCode *typeCode) {                                                                \
        return DISCBuiltinTopicParticipantCommonDataPlugin_onParticipantAttached(                  \
            registration, participantInfo, topLevel, container, typeCode);                         \
    }                                                                                              \
    void DISCBuiltinTopic##Form##DataPlugin_onParticipantDetached(void *participantData) {         \
        DISCBuiltinTopicParticipantCommonDataPlugin_onParticipantDetached(participantData);        \
    }                                                                                              \
    void *DISCBuiltinTopic##Form##DataPlugin_onEndpointAttached(                                   \
        void *participantData, const PRESTypePluginEndpointInfo *info, int, void *) {              \
        return attach<S>(participantData, info);                                                   \
    }                                                                                              \
    void DISCBuiltinTopic##Form##DataPlugin_onEndpointDetached(void *endpointData) {               \
        detach<S>(endpointData);                                                                   \
    }                                                                                              \
    void *DISCBuiltinTopic##Form##DataPlugin_createSample(void *endpointData) {                    \
        PRESTypePluginDefaultEndpointData *d = defaultDataOf<S>(endpointData);                     \
        return d != nullptr ? PRESTypePluginDefaultEndpointData_createSample(d) : nullptr;         \
    }                                                                                              \
    void DISCBuiltinTopic##Form##DataPlugin_destroySample(void *endpointData, void *sample) {      \
        PRESTypePluginDefaultEndpointData *d = defaultDataOf<S>(endpointData);                     \
        if (d != nullptr && sample != nullptr) {                                                   \
            PRESTypePluginDefaultEndpointData_deleteSample(d, sample);                             \
        }                                                                                          \
    }                                                                                              \
    int DISCBuiltinTopic##Form##DataPlugin_instanceToKeyhash(void *, MIGRtpsKeyHash *keyHash,      \
                                                             const void *sample, uint16_t) {       \
        writeGuidKeyHash(static_cast<const S *>(sample)->guid, keyHash);                           \
        return 1;                                                                                  \
    }                                                                                              \
    int DISCBuiltinTopic##Form##DataPlugin_serializedSampleToKeyHash(                              \
        void *, MOXCdrStream *stream, MIGRtpsKeyHash *keyHash, int, void *) {                      \
        return serializedSampleToKeyHash(stream, keyHash);                                         \
    }                                                                                              \
    void *DISCBuiltinTopic##Form##DataPlugin_getSample(void *endpointData, void **handle) {        \
        return getSample<S>(endpointData, handle);                                                 \
    }                                                                                              \
    void DISCBuiltinTopic##Form##DataPlugin_returnSample(void *endpointData, void *sample,         \
                                                         void *handle) {                           \
        returnSample<S>(endpointData, sample, handle);                                             \
    }                                                                                              \
    int DISCBuiltinTopic##Form##DataPlugin_getKeyKind(void *) {                                    \
        return 1;                                                                                  \
    }                                                                                              \
    uint32_t DISCBuiltinTopic##Form##DataPlugin_getSerializedKeyMaxSize(                           \
        void *, int includeEncapsulation, uint16_t, uint32_t currentAlignment) {                   \
        return keyMaxSize(includeEncapsulation, currentAlignment);                                 \
    }                                                                                              \
    int DISCBuiltinTopic##Form##DataPlugin_serializeKeyParameter(void *, const S *sample,          \
                                                                 MOXCdrStream *stream) {           \
        return writeGuidParameter(stream, sample->guid);                                           \
    }                                                                                              \
    int DISCBuiltinTopic##Form##DataPlugin_serializeKey(                                           \
        void *, const void *sample, MOXCdrStream *stream, int serializeEncapsulation, uint16_t,    \
        int serializeKeyFlag, void *) {                                                            \
        return serializeKey<S>(sample, stream, serializeEncapsulation, serializeKeyFlag);          \
    }                                                                                              \
    int DISCBuiltinTopic##Form##DataPlugin_deserializeKeyParameterValue(                           \
        int *ok, S *sample, MOXCdrStream *stream, uint32_t parameterId) {                          \
        return readKeyParameter<S>(nullptr, ok, sample, stream, parameterId, 0, 0, 0, nullptr);    \
    }                                                                                              \
    int DISCBuiltinTopic##Form##DataPlugin_deserializeKey(                                         \
        void *, void **sample, int *, MOXCdrStream *stream, int deserializeEncapsulation,          \
        int deserializeKeyFlag, void *) {                                                          \
        return deserializeKey<S>(sample, stream, deserializeEncapsulation, deserializeKeyFlag);    \
    }                                                                                              \
    int DISCBuiltinTopic##Form##DataPlugin_getBuffer(                                              \
        void *endpointData, REDABuffer *buffer, uint16_t encapsulationId, const void *sample) {    \
        PRESTypePluginDefaultEndpointData *d = defaultDataOf<S>(endpointData);                     \
        return d != nullptr ? PRESTypePluginDefaultEndpointData_getBuffer(d, buffer,               \
                                                                          encapsulationId, sample) \
                            : 0;                                                                   \
    }                                                                                              \
    void DISCBuiltinTopic##Form##DataPlugin_returnBuffer(void *endpointData, REDABuffer *buffer,   \
                                                         uint16_t encapsulationId) {               \
        PRESTypePluginDefaultEndpointData *d = defaultDataOf<S>(endpointData);                     \
        if (d != nullptr) {                                                                        \
            PRESTypePluginDefaultEndpointData_returnBuffer(d, buffer, encapsulationId);            \
        }                                                                                          \
    }

DISC_DEFINE_ENDPOINT_DATA_PLUGIN(Publication, Pub, gPublicationSlot)
DISC_DEFINE_ENDPOINT_DATA_PLUGIN(Subscription, Sub, gSubscriptionSlot)

} // extern "C"
