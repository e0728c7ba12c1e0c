/* pres/pres_psEndpointParameter.h: the description of one writer
 * (PRESPsPublicationParameter) and one reader (PRESPsSubscriptionParameter)
 * as discovery carries it and as the pub/sub service receives it for every
 * asserted remote endpoint.
 *
 * Members are values, except the buffers and names noted: those belong to
 * whoever filled the record (a discovery sample's pools, or the caller) and
 * are never freed through the record. */
#ifndef pres_psEndpointParameter_h
#define pres_psEndpointParameter_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_identity.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participant.h"
#include "pres/pres_property.h"
#include "pres/pres_qos.h"
#include "pres/pres_sequence.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXCdrTypeCode;
struct MOXCdrTypeObject;

/* A writer's or reader's locator list. isDerived is 1 while the endpoint
 * uses its participant's locators (nothing announced for the endpoint). */
struct PRESPsEndpointUnicastLocator {
    int32_t isDerived;
    struct PRESLocatorQosPolicy policy;
};

/* The type identifier of a received TypeObject. */
#define PRES_PS_TYPE_ID_LENGTH 16

struct PRESPsPublicationParameter {
    struct PRESPsEndpointUnicastLocator unicastLocator;
    char *topic;    /* 256-byte buffer */
    char *typeName; /* 256-byte buffer */
    uint32_t groupOid;
    struct MOXCdrTypeCode *typeCode;     /* serialized form, or NULL */
    struct MOXCdrTypeObject *typeObject; /* or NULL */
    unsigned char typeId[PRES_PS_TYPE_ID_LENGTH];
    struct PRESReliabilityQosPolicy reliabilityQosPolicy;
    int32_t expectsAck;
    int32_t sendQueueSize;
    int32_t maxSampleSerializedSize; /* 0: unknown */
    int32_t strength;
    struct MOXNtpTime persistence;
    struct PRESLivelinessQosPolicy livelinessQosPolicy;
    struct PRESDurabilityQosPolicy durabilityQosPolicy;
    struct PRESDurabilityServiceQosPolicy durabilityServiceQosPolicy;
    struct PRESOwnershipQosPolicy ownershipQosPolicy;
    struct PRESPresentationQosPolicy presentationQosPolicy;
    struct PRESDestinationOrderQosPolicy destinationOrderQosPolicy;
    struct MOXNtpTime deadlineQosPolicy;      /* deadline period */
    struct MOXNtpTime latencyBudgetQosPolicy; /* duration */
    struct MOXNtpTime lifespanQosPolicy;      /* duration */
    struct PRESSequenceOctet userDataQosPolicy;
    struct PRESSequenceOctet groupDataQosPolicy;
    struct PRESSequenceOctet topicDataQosPolicy;
    struct PRESPartitionQosPolicy partitionQosPolicy; /* names joined by commas */
    struct PRESLocatorFilterQosProperty locatorFilterQosProperty;
    struct PRESPropertyQosPolicy propertyQosPolicy;
    struct PRESDataTagQosPolicy dataTagQosPolicy;
    struct PRESDataRepresentationQosPolicy dataRepresentationQosPolicy;
    struct MIGRtpsGuid virtualGuid;      /* all zero: unset */
    struct MIGRtpsGuid groupVirtualGuid; /* all zero: unset */
    struct PRESServiceQosPolicy serviceQosPolicy;
    uint16_t protocolVersion; /* major in the high byte */
    uint16_t vendorId;        /* first vendor octet in the high byte */
    struct PRESProductVersion productVersion;
    int32_t mustUnderstandViolation; /* an unknown must-understand parameter was received */
    int32_t disablePositiveAcks;
    struct PRESEntityNameQosPolicy publicationName;
    struct PRESTopicQueryPublicationProperty topicQueryPublicationProperty;
    struct PRESEndpointSecurity securityProtectionInfo; /* bitmask and pluginBitmask */
    uint32_t moxSecurityAttributes;                     /* 0x80000000: not set */
    struct PRESEndpointSecurityAlgorithmInfo securityAlgorithmInfo;
};

struct PRESPsSubscriptionParameter {
    struct PRESPsEndpointUnicastLocator unicastLocator;
    struct PRESMulticastLocatorQosPolicy multicastLocator;
    char *topic;    /* 256-byte buffer */
    char *typeName; /* 256-byte buffer */
    uint32_t groupOid;
    int32_t expectsInlineQos;
    struct MOXCdrTypeCode *typeCode;
    struct MOXCdrTypeObject *typeObject;
    unsigned char typeId[PRES_PS_TYPE_ID_LENGTH];
    struct PRESDurabilityQosPolicy durabilityQosPolicy;
    struct PRESReliabilityQosPolicy reliabilityQosPolicy;
    int32_t recvQueueSize;
    struct MOXNtpTime minimumSeparation;
    struct PRESLivelinessQosPolicy livelinessQosPolicy;
    struct PRESOwnershipQosPolicy ownershipQosPolicy;
    struct PRESPresentationQosPolicy presentationQosPolicy;
    struct PRESDestinationOrderQosPolicy destinationOrderQosPolicy;
    struct MOXNtpTime deadlineQosPolicy;
    struct MOXNtpTime latencyBudgetQosPolicy;
    struct PRESSequenceOctet userDataQosPolicy;
    struct PRESSequenceOctet groupDataQosPolicy;
    struct PRESSequenceOctet topicDataQosPolicy;
    struct PRESPartitionQosPolicy partitionQosPolicy;
    struct PRESContentFilterProperty contentFilterProperty;
    struct PRESPropertyQosPolicy propertyQosPolicy;
    struct PRESDataTagQosPolicy dataTagQosPolicy;
    struct PRESDataRepresentationQosPolicy dataRepresentationQosPolicy;
    struct MIGRtpsGuid virtualGuid;
    struct PRESServiceQosPolicy serviceQosPolicy;
    uint16_t protocolVersion;
    uint16_t vendorId;
    struct PRESProductVersion productVersion;
    int32_t mustUnderstandViolation;
    int32_t disablePositiveAcks;
    int32_t expectsVirtualHB;
    struct PRESEntityNameQosPolicy subscriptionName;
    struct PRESTypeConsistencyEnforcementQosPolicy typeConsistency;
    struct PRESEndpointSecurity securityProtectionInfo;
    uint32_t moxSecurityAttributes;
    struct PRESEndpointSecurityAlgorithmInfo securityAlgorithmInfo;
    int64_t _propertyChangeEpoch;
};

PAVO_END_C_DECLS
#endif
