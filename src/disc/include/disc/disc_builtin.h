/* disc/disc_builtin.h: the parameter ids of the discovery parameter lists and
 * the encodings of the fixed-size discovery policies.
 *
 * Every encoding writes or reads one parameter value. The parameter writer of
 * pres/pres_parameterList.h places the value so that its first byte is the
 * stream's buffer start and alignment base, and a reader gets the stream
 * narrowed to the value. Serialize operations have the element-writer shape
 * (endpoint data, value, stream, three pass-through flags, context) and
 * return 1, or 0 at the first member that does not fit (what was written
 * stays). Deserialize operations return 1, or 0 when the value is shorter
 * than its members (members read before stay). MaxSizeSerialized operations
 * give the most bytes a value adds at the given offset from the value start,
 * padding included and the parameter header excluded. Nothing here locks or
 * keeps state. */
#ifndef disc_builtin_h
#define disc_builtin_h
#include "cdr/cdr_stream.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_participant.h"
#include "pres/pres_qos.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* ---- parameter ids of the discovery parameter lists ---- */
#define DISC_PID_USER_DATA 0x002C
#define DISC_PID_TOPIC_NAME 0x0005
#define DISC_PID_TYPE_NAME 0x0007
#define DISC_PID_GROUP_DATA 0x002D
#define DISC_PID_TOPIC_DATA 0x002E
#define DISC_PID_DURABILITY 0x001D
#define DISC_PID_DURABILITY_SERVICE 0x001E
#define DISC_PID_DEADLINE 0x0023
#define DISC_PID_LATENCY_BUDGET 0x0027
#define DISC_PID_LIVELINESS 0x001B
#define DISC_PID_RELIABILITY 0x001A
#define DISC_PID_LIFESPAN 0x002B
#define DISC_PID_DESTINATION_ORDER 0x0025
#define DISC_PID_OWNERSHIP 0x001F
#define DISC_PID_OWNERSHIP_STRENGTH 0x0006
#define DISC_PID_PRESENTATION 0x0021
#define DISC_PID_PARTITION 0x0029
#define DISC_PID_UNICAST_LOCATOR 0x002F
#define DISC_PID_MULTICAST_LOCATOR 0x0030
#define DISC_PID_CONTENT_FILTER_PROPERTY 0x0035
#define DISC_PID_EXPECTS_INLINE_QOS 0x0043
#define DISC_PID_OBJECT_ID 0x0053
#define DISC_PID_ENDPOINT_GUID 0x005A
#define DISC_PID_PARTICIPANT_GUID 0x0050
#define DISC_PID_PROPERTY_LIST 0x0059
#define DISC_PID_ENTITY_NAME 0x0062
#define DISC_PID_DATA_REPRESENTATION 0x0073
#define DISC_PID_TYPE_CONSISTENCY 0x0074
#define DISC_PID_IDENTITY_TOKEN 0x1001
#define DISC_PID_PERMISSIONS_TOKEN 0x1002
#define DISC_PID_DATA_TAGS 0x1003
#define DISC_PID_ENDPOINT_SECURITY_INFO 0x1004
#define DISC_PID_PARTICIPANT_SECURITY_INFO 0x1005
#define DISC_PID_PARTICIPANT_SECURITY_DIGITAL_SIGNATURE_ALGORITHMS 0x1010
#define DISC_PID_PARTICIPANT_SECURITY_KEY_ESTABLISHMENT_ALGORITHMS 0x1011
#define DISC_PID_PARTICIPANT_SECURITY_SYMMETRIC_CIPHER_ALGORITHMS 0x1012
#define DISC_PID_DOMAIN_TAG 0x4014
#define DISC_PID_PRODUCT_VERSION 0x8000
#define DISC_PID_ENTITY_VIRTUAL_GUID 0x8002
#define DISC_PID_SERVICE_KIND 0x8003
#define DISC_PID_DISABLE_POSITIVE_ACKS 0x8005
#define DISC_PID_LOCATOR_FILTER_LIST 0x8006
#define DISC_PID_EXPECTS_VIRTUAL_HEARTBEAT 0x8009
#define DISC_PID_ROLE_NAME 0x800A
#define DISC_PID_ACK_KIND 0x800B
#define DISC_PID_PRESENTATION_EX 0x800C
#define DISC_PID_GROUP_VIRTUAL_GUID 0x800D
#define DISC_PID_TRANSPORT_INFO_LIST 0x8010
#define DISC_PID_DIRECT_COMMUNICATION 0x8011
#define DISC_PID_TOPIC_QUERY_PUBLICATION 0x8014
#define DISC_PID_TYPE_OBJECT_LB 0x8021
#define DISC_PID_INSTANCE_STATE_CONSISTENCY_KIND 0x8025
#define DISC_PID_PARTICIPANT_SECURITY_VENDOR_INFO 0x8026

/* The shapes shared by the encodings below. */
#define DISC_SERIALIZE_PARAMS(T)                                                                   \
    void *endpointData, const T *value, struct MOXCdrStream *stream, int serializeEncapsulation,   \
        uint16_t encapsulationId, int serializeSample, void *endpointPluginQos
#define DISC_DECLARE_SERIALIZE(Name, T)                                                            \
    PAVO_EXPORT int DISCBuiltin_serialize##Name(DISC_SERIALIZE_PARAMS(T))
#define DISC_DECLARE_DESERIALIZE(Name, T)                                                          \
    PAVO_EXPORT int DISCBuiltin_deserialize##Name(T *value, struct MOXCdrStream *stream)
#define DISC_DECLARE_PRINT(Name, T)                                                                \
    PAVO_EXPORT void DISCBuiltin_print##Name(const T *value, const char *name, int indent)
#define DISC_DECLARE_MAX_SIZE(Name)                                                                \
    PAVO_EXPORT uint32_t DISCBuiltin_get##Name##MaxSizeSerialized(uint32_t currentAlignment)
#define DISC_DECLARE_FIXED(Name, T)                                                                \
    DISC_DECLARE_SERIALIZE(Name, T);                                                               \
    DISC_DECLARE_DESERIALIZE(Name, T);                                                             \
    DISC_DECLARE_PRINT(Name, T);                                                                   \
    DISC_DECLARE_MAX_SIZE(Name)

/* kind, then the maximum blocking time. */
DISC_DECLARE_FIXED(ReliabilityQosPolicy, struct PRESReliabilityQosPolicy);
/* The reliability record's acknowledgment kind (0x800B) and instance state
 * consistency kind (0x8025), one u32 each. */
DISC_DECLARE_SERIALIZE(AckKind, struct PRESReliabilityQosPolicy);
DISC_DECLARE_DESERIALIZE(AckKind, struct PRESReliabilityQosPolicy);
DISC_DECLARE_SERIALIZE(IsrKind, struct PRESReliabilityQosPolicy);
DISC_DECLARE_DESERIALIZE(IsrKind, struct PRESReliabilityQosPolicy);
DISC_DECLARE_FIXED(LivelinessQosPolicy, struct PRESLivelinessQosPolicy);
DISC_DECLARE_FIXED(DurabilityQosPolicy, struct PRESDurabilityQosPolicy);
/* The durability record's direct-communication flag as one octet: 1 for any
 * nonzero flag; any nonzero octet reads 1. */
DISC_DECLARE_SERIALIZE(DirectCommunication, struct PRESDurabilityQosPolicy);
DISC_DECLARE_DESERIALIZE(DirectCommunication, struct PRESDurabilityQosPolicy);
DISC_DECLARE_MAX_SIZE(DirectCommunication);
DISC_DECLARE_FIXED(DurabilityServiceQosPolicy, struct PRESDurabilityServiceQosPolicy);
DISC_DECLARE_FIXED(HistoryQosPolicy, struct PRESHistoryQosPolicy);
/* max samples, max instances, max samples per instance. */
DISC_DECLARE_FIXED(ResourceLimitsQosPolicy, struct PRESResourceLimitsQosPolicy);
DISC_DECLARE_FIXED(OwnershipQosPolicy, struct PRESOwnershipQosPolicy);
/* Access scope 3 goes out as 0 here and as held in PresentationEx (0x800C). */
DISC_DECLARE_FIXED(PresentationQosPolicy, struct PRESPresentationQosPolicy);
DISC_DECLARE_SERIALIZE(PresentationExQosPolicy, struct PRESPresentationQosPolicy);
DISC_DECLARE_DESERIALIZE(PresentationExQosPolicy, struct PRESPresentationQosPolicy);
DISC_DECLARE_FIXED(DeadlineQosPolicy, MOXNtpTime);
DISC_DECLARE_FIXED(DestinationOrderQosPolicy, struct PRESDestinationOrderQosPolicy);
DISC_DECLARE_FIXED(LatencyBudgetQosPolicy, MOXNtpTime);
DISC_DECLARE_FIXED(LifespanQosPolicy, MOXNtpTime);

/* count, the ids (16 bits each), padding to 4, the compression id mask. At
 * most 4 ids are read; the mask is read only when 4 bytes remain after the
 * padding and otherwise keeps its value. */
DISC_DECLARE_SERIALIZE(DataRepresentationQosPolicy, struct PRESDataRepresentationQosPolicy);
DISC_DECLARE_DESERIALIZE(DataRepresentationQosPolicy, struct PRESDataRepresentationQosPolicy);
DISC_DECLARE_PRINT(DataRepresentationQosPolicy, struct PRESDataRepresentationQosPolicy);
/* maximumCount is the most ids the caller sends. */
PAVO_EXPORT uint32_t DISCBuiltin_getDataRepresentationQosPolicyMaxSizeSerialized(
    uint32_t currentAlignment, uint32_t maximumCount);

/* Four octets, most significant first in either byte order, unaligned. */
DISC_DECLARE_FIXED(ObjectId, uint32_t);

/* Booleans of the family rule: octet 1 only for a flag equal to 1. */
DISC_DECLARE_SERIALIZE(DisableAcks, int32_t);
DISC_DECLARE_DESERIALIZE(DisableAcks, int32_t);
DISC_DECLARE_SERIALIZE(ExpecstInlineQos, int32_t);
DISC_DECLARE_SERIALIZE(ExpectsVirtualHB, int32_t);
DISC_DECLARE_DESERIALIZE(ExpectsVirtualHB, int32_t);

DISC_DECLARE_FIXED(ProductVersion, struct PRESProductVersion);
PAVO_EXPORT int DISCBuiltin_copyProductVersion(struct PRESProductVersion *destination,
                                               const struct PRESProductVersion *source);

DISC_DECLARE_SERIALIZE(EntityVirtualGuid, struct MIGRtpsGuid);
DISC_DECLARE_DESERIALIZE(EntityVirtualGuid, struct MIGRtpsGuid);
DISC_DECLARE_MAX_SIZE(EntityVirtualGuid);

/* A received kind of 9 or more is stored as 0 (logged) and accepted. */
DISC_DECLARE_FIXED(ServiceQosPolicy, struct PRESServiceQosPolicy);
PAVO_EXPORT int DISCBuiltin_copyServiceQosPolicy(struct PRESServiceQosPolicy *destination,
                                                 const struct PRESServiceQosPolicy *source);
PAVO_EXPORT int DISCBuiltin_compareServiceQosPolicy(const struct PRESServiceQosPolicy *left,
                                                    const struct PRESServiceQosPolicy *right);

/* The kind as 16 bits, then six octets. Reading first sets the defaults
 * {1, 1, 1, 0, 0, 0, 0} and reads the octets only when parameterLength is
 * above 4. */
DISC_DECLARE_SERIALIZE(TypeConsistencyEnforcementQosPolicy,
                       struct PRESTypeConsistencyEnforcementQosPolicy);
PAVO_EXPORT int DISCBuiltin_deserializeTypeConsistencyEnforcementQosPolicy(
    struct PRESTypeConsistencyEnforcementQosPolicy *value, struct MOXCdrStream *stream,
    int32_t parameterLength);
DISC_DECLARE_MAX_SIZE(TypeConsistencyEnforcementQosPolicy);
PAVO_EXPORT int DISCBuiltin_compareTypeConsistencyEnforcementQosPolicy(
    const struct PRESTypeConsistencyEnforcementQosPolicy *left,
    const struct PRESTypeConsistencyEnforcementQosPolicy *right);

/* The enable flag as one octet (1 for any nonzero flag), padding, the
 * maximum sample count. */
DISC_DECLARE_SERIALIZE(TopicQueryPublicationProperty, struct PRESTopicQueryPublicationProperty);
DISC_DECLARE_DESERIALIZE(TopicQueryPublicationProperty, struct PRESTopicQueryPublicationProperty);
DISC_DECLARE_MAX_SIZE(TopicQueryPublicationProperty);
PAVO_EXPORT int DISCBuiltin_compareTopicQueryPublicationProperty(
    const struct PRESTopicQueryPublicationProperty *left,
    const struct PRESTopicQueryPublicationProperty *right);

PAVO_END_C_DECLS
#endif
