// Built-in topic names, the attribute property lists of the discovery data
// endpoints and their RTPS context.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "disc/disc_builtinTopic.h"
#include "log/DiscLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_utility.h"

namespace {

constexpr const char *kBuiltinTopicNames[] = {
    DISC_PARTICIPANT_TOPIC_NAME,         DISC_PARTICIPANT_PROXY_TOPIC_NAME,
    DISC_PARTICIPANT_STATE_TOPIC_NAME,   DISC_PUBLICATION_TOPIC_NAME,
    DISC_SUBSCRIPTION_TOPIC_NAME,        DISC_PUBLICATION_SECURE_TOPIC_NAME,
    DISC_SUBSCRIPTION_SECURE_TOPIC_NAME, DISC_PARTICIPANT_BOOTSTRAP_TOPIC_NAME,
    DISC_PARTICIPANT_CONFIG_TOPIC_NAME,  DISC_PARTICIPANT_CONFIG_SECURE_TOPIC_NAME,
};

// Room of each list: entries and string bytes.
constexpr uint32_t kParticipantEntries = 9;
constexpr uint32_t kParticipantStringBytes = 532;
constexpr uint32_t kSubscriptionEntries = 18;
constexpr uint32_t kSubscriptionStringBytes = 996;
constexpr uint32_t kPublicationEntries = 19;
constexpr uint32_t kPublicationStringBytes = 1070;

using Entry = std::pair<const char *, int32_t>;

bool allocateList(PRESPropertyQosPolicy *list, uint32_t entries, uint32_t stringBytes) {
    std::memset(list, 0, sizeof(*list));
    if (!MOXOsapiHeap_allocateString(&list->stringBuffer, stringBytes)) {
        DISCLog_exception(&MOX_LOG_CREATION_FAILURE_s, "string buffer");
        return false;
    }
    list->stringMaximum = stringBytes;
    if (!MOXOsapiHeap_allocateArray(&list->properties.properties, entries, PRESProperty)) {
        DISCLog_exception(&MOX_LOG_CREATION_FAILURE_s, "property buffer");
        return false;
    }
    list->properties.maximum = entries;
    return true;
}

int addAll(PRESPropertyQosPolicy *list, std::initializer_list<Entry> entries) {
    for (const Entry &entry : entries) {
        if (PRESPropertyQosPolicy_addIntegerProperty(list, entry.first, entry.second) == 0) {
            DISCLog_exception(&MOX_LOG_ADD_FAILURE_s, entry.first);
            return 0;
        }
    }
    return 1;
}

} // namespace

extern "C" {

int DISCBuiltin_isBuiltinTopicName(const char *name) {
    if (name == nullptr) {
        return 0;
    }
    for (const char *builtin : kBuiltinTopicNames) {
        if (std::strcmp(name, builtin) == 0) {
            return 1;
        }
    }
    return 0;
}

int DISCBuiltin_createParticipantProperties(
    PRESPropertyQosPolicy *properties, int32_t userDataMaxLength, int32_t propertyListMaxLength,
    int32_t propertyStringMaxLength, int32_t transportInfoListMaxLength,
    int32_t identityTokenLength, int32_t permissionsTokenLength, int32_t maxPartitions,
    int32_t partitionMaxLength, int32_t discoveryOptimization) {
    if (!allocateList(properties, kParticipantEntries, kParticipantStringBytes)) {
        return 0;
    }
    return addAll(properties,
                  {
                      {DISC_PROPERTY_USER_DATA_MAX_LENGTH, userDataMaxLength},
                      {DISC_PROPERTY_PROPERTY_LIST_MAX_LENGTH, propertyListMaxLength},
                      {DISC_PROPERTY_PROPERTY_STRING_MAX_LENGTH, propertyStringMaxLength},
                      {DISC_PROPERTY_TRANSPORT_INFO_LIST_MAX_LENGTH, transportInfoListMaxLength},
                      {DISC_PROPERTY_IDENTITY_TOKEN_LENGTH, identityTokenLength},
                      {DISC_PROPERTY_PERMISSIONS_TOKEN_LENGTH, permissionsTokenLength},
                      {DISC_PROPERTY_MAX_PARTITIONS, maxPartitions},
                      {DISC_PROPERTY_PARTITION_MAX_LENGTH, partitionMaxLength},
                      {DISC_PROPERTY_DISCOVERY_OPTIMIZATION, discoveryOptimization},
                  });
}

int DISCBuiltin_createEndpointProperties(
    PRESPropertyQosPolicy *properties, int32_t compressionClassId, int32_t userDataMaxLength,
    int32_t groupDataMaxLength, int32_t topicDataMaxLength, int32_t partitionMaxLength,
    int32_t contentFilterPropertyMaxLength, int32_t typeCodeMaxLength,
    int32_t typeObjectMaxSerializedLength, int32_t typeObjectSerializedDynamicThreshold,
    int32_t typeObjectMaxDeserializedLength, int32_t typeObjectDeserializedDynamicThreshold,
    int32_t typeObjectCompressionThreshold, int32_t propertyListMaxLength,
    int32_t propertyStringMaxLength, int32_t dataTagListMaxLength, int32_t dataTagStringMaxLength,
    int32_t maxPartitions, int32_t locatorFilterMaxCount, int32_t locatorFilterExpressionMaxLength,
    int32_t kind, int32_t discoveryOptimization) {
    const bool subscription = kind == DISC_ENDPOINT_PROPERTIES_SUBSCRIPTION;
    if (!subscription && kind != DISC_ENDPOINT_PROPERTIES_PUBLICATION) {
        DISCLog_exception(&MOX_LOG_ANY_FAILURE_s, "Unknown endpoint type");
        return 0;
    }
    if (!allocateList(properties, subscription ? kSubscriptionEntries : kPublicationEntries,
                      subscription ? kSubscriptionStringBytes : kPublicationStringBytes)) {
        return 0;
    }
    const int kindEntries =
        subscription
            ? addAll(properties,
                     {{DISC_PROPERTY_CFT_PROPERTY_MAX_LENGTH, contentFilterPropertyMaxLength}})
            : addAll(properties,
                     {{DISC_PROPERTY_LOCATOR_FILTER_SEQ_MAX_LENGTH, locatorFilterMaxCount},
                      {DISC_PROPERTY_LOCATOR_FILTER_EXP_MAX_LENGTH,
                       locatorFilterExpressionMaxLength}});
    if (kindEntries == 0) {
        return 0;
    }
    return addAll(
        properties,
        {
            {DISC_PROPERTY_USER_DATA_MAX_LENGTH, userDataMaxLength},
            {DISC_PROPERTY_TOPIC_DATA_MAX_LENGTH, topicDataMaxLength},
            {DISC_PROPERTY_GROUP_DATA_MAX_LENGTH, groupDataMaxLength},
            {DISC_PROPERTY_PARTITION_MAX_LENGTH, partitionMaxLength},
            {DISC_PROPERTY_TYPE_CODE_MAX_LENGTH, typeCodeMaxLength},
            {DISC_PROPERTY_PROPERTY_LIST_MAX_LENGTH, propertyListMaxLength},
            {DISC_PROPERTY_PROPERTY_STRING_MAX_LENGTH, propertyStringMaxLength},
            {DISC_PROPERTY_MAX_PARTITIONS, maxPartitions},
            {DISC_PROPERTY_TYPE_OBJECT_MAX_SERIALIZED_LENGTH, typeObjectMaxSerializedLength},
            {DISC_PROPERTY_TYPE_OBJECT_SERIALIZED_DYNAMIC_THRESHOLD,
             typeObjectSerializedDynamicThreshold},
            {DISC_PROPERTY_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, typeObjectMaxDeserializedLength},
            {DISC_PROPERTY_TYPE_OBJECT_DESERIALIZED_DYNAMIC_THRESHOLD,
             typeObjectDeserializedDynamicThreshold},
            {DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_THRESHOLD, typeObjectCompressionThreshold},
            {DISC_PROPERTY_DISCOVERY_OPTIMIZATION, discoveryOptimization},
            {DISC_PROPERTY_DATA_TAG_LIST_MAX_LENGTH, dataTagListMaxLength},
            {DISC_PROPERTY_DATA_TAG_STRING_MAX_LENGTH, dataTagStringMaxLength},
            {DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_CLASS_ID, compressionClassId},
        });
}

void DISCBuiltin_deleteProperties(PRESPropertyQosPolicy *properties) {
    if (properties == nullptr) {
        return;
    }
    if (properties->stringBuffer != nullptr) {
        MOXOsapiHeap_freeString(properties->stringBuffer);
    }
    if (properties->properties.properties != nullptr) {
        MOXOsapiHeap_freeArray(properties->properties.properties);
    }
    std::memset(properties, 0, sizeof(*properties));
}

int DISCBuiltin_initializeRtpsContext(PRESRtpsContext *context, const MIGRtpsGuidPrefix *prefix,
                                      const PRESTypePluginAttributeList *list) {
    std::memset(context, 0, sizeof(*context));
    context->vendorId = DISC_RTPS_VENDOR_ID;
    context->protocolVersion = DISC_RTPS_PROTOCOL_VERSION;
    context->hostId = prefix->hostId;
    context->appId = prefix->appId;
    context->instanceId = prefix->instanceId;
    const char *value = list != nullptr ? PRESTypePluginAttributeListHelper_getPropertyValue(
                                              list, DISC_PROPERTY_DISCOVERY_OPTIMIZATION)
                                        : nullptr;
    if (value == nullptr) {
        return 1;
    }
    if (MOXOsapiUtility_strtol(value, &context->enableRtpsDiscoveryOptimization) == 0) {
        DISCLog_exception(&MOX_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_ss,
                          "EnableRtpsDiscoveryOptimization", value);
        return 0;
    }
    return 1;
}

PRESRtpsContext *DISCBuiltin_createRtpsContext(const MIGRtpsGuidPrefix *prefix,
                                               const PRESTypePluginAttributeList *list) {
    PRESRtpsContext *context = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&context, PRESRtpsContext)) {
        DISCLog_exception(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PRESRtpsContext)));
        return nullptr;
    }
    if (DISCBuiltin_initializeRtpsContext(context, prefix, list) == 0) {
        DISCLog_exception(&MOX_LOG_INIT_FAILURE_s, "struct PRESRtpsContext");
        MOXOsapiHeap_freeStructure(context);
        return nullptr;
    }
    return context;
}

} // extern "C"
