/* disc/disc_builtinTopic.h: the built-in topic names, the attribute property
 * lists that size the discovery data type plugins of one endpoint, and the
 * RTPS context every discovery data endpoint keeps.
 *
 * The property lists are the caller's records: the create operations fill
 * their buffers and DISCBuiltin_deleteProperties releases them, also after a
 * failed create. Nothing here locks. */
#ifndef disc_builtinTopic_h
#define disc_builtinTopic_h
#include "mig/mig_interpreter.h"
#include "osapi/osapi_export.h"
#include "pres/pres_property.h"
#include "pres/pres_typePlugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define DISC_PARTICIPANT_TOPIC_NAME "DISCParticipant"
#define DISC_PARTICIPANT_PROXY_TOPIC_NAME "DISCParticipantProxy"
#define DISC_PARTICIPANT_STATE_TOPIC_NAME "DISCParticipantState"
#define DISC_PUBLICATION_TOPIC_NAME "DISCPublication"
#define DISC_SUBSCRIPTION_TOPIC_NAME "DISCSubscription"
#define DISC_PUBLICATION_SECURE_TOPIC_NAME "DISCPublicationsSecure"
#define DISC_SUBSCRIPTION_SECURE_TOPIC_NAME "DISCSubscriptionSecure"
#define DISC_PARTICIPANT_BOOTSTRAP_TOPIC_NAME "DISCParticipantBootstrap"
#define DISC_PARTICIPANT_CONFIG_TOPIC_NAME "DISCParticipantConfig"
#define DISC_PARTICIPANT_CONFIG_SECURE_TOPIC_NAME "DISCParticipantConfigSecure"

/* Attribute names of the discovery data endpoints. */
#define DISC_PROPERTY_USER_DATA_MAX_LENGTH "DiscBuiltinUserDataMaxLength"
#define DISC_PROPERTY_TOPIC_DATA_MAX_LENGTH "DiscBuiltinTopicDataMaxLength"
#define DISC_PROPERTY_GROUP_DATA_MAX_LENGTH "DiscBuiltinTopicGroupDataMaxLength"
#define DISC_PROPERTY_PARTITION_MAX_LENGTH "DiscBuiltinPartitionMaxLength"
#define DISC_PROPERTY_MAX_PARTITIONS "DiscBuiltinMaxPartitions"
#define DISC_PROPERTY_TYPE_CODE_MAX_LENGTH "DiscBuiltinTypeCodeMaxLength"
#define DISC_PROPERTY_PROPERTY_LIST_MAX_LENGTH "DiscBuiltinPropertyListMaxLength"
#define DISC_PROPERTY_PROPERTY_STRING_MAX_LENGTH "DiscBuiltinPropertyStringMaxLength"
#define DISC_PROPERTY_TRANSPORT_INFO_LIST_MAX_LENGTH "DiscTransportInfoListMaxLength"
#define DISC_PROPERTY_IDENTITY_TOKEN_LENGTH "DiscIdentityTokenLength"
#define DISC_PROPERTY_PERMISSIONS_TOKEN_LENGTH "DiscPermissionsTokenLength"
#define DISC_PROPERTY_CFT_PROPERTY_MAX_LENGTH "DiscBuiltinCFTPropertyMaxLength"
#define DISC_PROPERTY_LOCATOR_FILTER_SEQ_MAX_LENGTH "DiscBuiltinLocatorFilterSeqMaxLength"
#define DISC_PROPERTY_LOCATOR_FILTER_EXP_MAX_LENGTH "DiscBuiltinLocatorFilterExpMaxLength"
#define DISC_PROPERTY_TYPE_OBJECT_MAX_SERIALIZED_LENGTH "DiscBTOMSL"
#define DISC_PROPERTY_TYPE_OBJECT_SERIALIZED_DYNAMIC_THRESHOLD "DiscBSTODAT"
#define DISC_PROPERTY_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH "DiscBTOMDL"
#define DISC_PROPERTY_TYPE_OBJECT_DESERIALIZED_DYNAMIC_THRESHOLD "DiscBDTODAT"
#define DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_THRESHOLD "DiscBTOLST"
#define DISC_PROPERTY_DISCOVERY_OPTIMIZATION "DiscBERDO"
#define DISC_PROPERTY_DATA_TAG_LIST_MAX_LENGTH "DiscBuiltinDataTagListMaxLength"
#define DISC_PROPERTY_DATA_TAG_STRING_MAX_LENGTH "DiscBuiltinDataTagStringMaxLength"
#define DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_CLASS_ID "DiscLBID"

/* The endpoint property list kinds. */
#define DISC_ENDPOINT_PROPERTIES_SUBSCRIPTION 1
#define DISC_ENDPOINT_PROPERTIES_PUBLICATION 2

/* The vendor id and protocol version this system sends. */
#define DISC_RTPS_VENDOR_ID 0x0101
#define DISC_RTPS_PROTOCOL_VERSION 0x0205

struct PRESRtpsContext {
    /* nonzero: leave out what a receiver takes from the RTPS header */
    int32_t enableRtpsDiscoveryOptimization;
    uint32_t hostId; /* the local participant's GUID prefix */
    uint32_t appId;
    uint32_t instanceId;
    uint16_t vendorId;        /* DISC_RTPS_VENDOR_ID */
    uint16_t protocolVersion; /* major in the high byte */
};

/* 1 when name is exactly one of the ten built-in topic names. */
PAVO_EXPORT int DISCBuiltin_isBuiltinTopicName(const char *name);

/* The nine integer properties of the participant data plugins. */
PAVO_EXPORT int DISCBuiltin_createParticipantProperties(
    struct PRESPropertyQosPolicy *properties, int32_t userDataMaxLength,
    int32_t propertyListMaxLength, int32_t propertyStringMaxLength,
    int32_t transportInfoListMaxLength, int32_t identityTokenLength, int32_t permissionsTokenLength,
    int32_t maxPartitions, int32_t partitionMaxLength, int32_t discoveryOptimization);
/* The properties of the publication (kind 2) or subscription (kind 1) data
 * plugins; another kind fails before anything is allocated. */
PAVO_EXPORT int DISCBuiltin_createEndpointProperties(
    struct PRESPropertyQosPolicy *properties, int32_t compressionClassId, int32_t userDataMaxLength,
    int32_t groupDataMaxLength, int32_t topicDataMaxLength, int32_t partitionMaxLength,
    int32_t contentFilterPropertyMaxLength, int32_t typeCodeMaxLength,
    int32_t typeObjectMaxSerializedLength, int32_t typeObjectSerializedDynamicThreshold,
    int32_t typeObjectMaxDeserializedLength, int32_t typeObjectDeserializedDynamicThreshold,
    int32_t typeObjectCompressionThreshold, int32_t propertyListMaxLength,
    int32_t propertyStringMaxLength, int32_t dataTagListMaxLength, int32_t dataTagStringMaxLength,
    int32_t maxPartitions, int32_t locatorFilterMaxCount, int32_t locatorFilterExpressionMaxLength,
    int32_t kind, int32_t discoveryOptimization);
/* Frees the buffers and zeroes the capacities and lengths. */
PAVO_EXPORT void DISCBuiltin_deleteProperties(struct PRESPropertyQosPolicy *properties);

/* Fills context from the prefix and the "DiscBERDO" attribute (absent: 0);
 * 0 (logged) for a malformed attribute. */
PAVO_EXPORT int DISCBuiltin_initializeRtpsContext(struct PRESRtpsContext *context,
                                                  const struct MIGRtpsGuidPrefix *prefix,
                                                  const struct PRESTypePluginAttributeList *list);
/* A heap context (free it with MOXOsapiHeap_freeStructure), or NULL. */
PAVO_EXPORT struct PRESRtpsContext *
DISCBuiltin_createRtpsContext(const struct MIGRtpsGuidPrefix *prefix,
                              const struct PRESTypePluginAttributeList *list);

PAVO_END_C_DECLS
#endif
