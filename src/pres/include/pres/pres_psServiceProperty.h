/* pres/pres_psServiceProperty.h: the properties a local writer and a local
 * reader are created from, with their defaults and checks, and the compare
 * of the reader's resource limits.
 *
 * Durations: INFINITE is {0xFFFFFFFF, 0xFFFFFFFF} and the unset value
 * {-1, 0xFFFFFFFF}. Counts: -1 is unlimited and -2 derived from the related
 * limit. Words named by position only are carried unchanged to the
 * communication services, the writer history and the discovery data. */
#ifndef pres_psServiceProperty_h
#define pres_psServiceProperty_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_identity.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_property.h"
#include "pres/pres_qos.h"
#include "pres/pres_sequence.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESPsService;
struct PRESFlowController;
struct PRESTypePlugin;

#define PRES_PS_SERVICE_COMM_SETTINGS_TEXT_SIZE 129
#define PRES_PS_SERVICE_READER_MULTICAST_LOCATOR_SLOTS 4
/* The bytes of an endpoint's topic or type name buffer, with the NUL. */
#define PRES_PS_ANNOUNCED_NAME_SIZE 256

/* kindMask bits. */
#define PRES_PS_SERVICE_KIND_MASK_MATCHING 0x0001u
#define PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT 0x0002u
#define PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_2 0x0004u
#define PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_3 0x0008u
#define PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_4 0x0010u
#define PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_5 0x0020u

#define PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT 1
#define PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE 2

/* What PRESParticipant_getTypeObject is handed beside the type object. */
struct PRESPsServiceTypeObjectInfo {
    const void *typeObject;
    unsigned char typeObjectKey[16];
};

struct PRESPsServiceGroupPresentation {
    struct PRESPresentationQosPolicy presentation;
    int32_t groupPresentationWord;
};

struct PRESPsServiceChangeDetectedPair {
    int64_t value;
    int64_t extra;
};

/* Security attributes written back from the record: {bitmask, plugin
 * bitmask} pairs and the announced bitmask. */
struct PRESPsServiceSecurityAttributesPair {
    uint32_t bitmask;
    uint32_t pluginBitmask;
};

/* Word indexes of PRESPsWriterResourceLimits.words. */
#define PRES_PS_WRITER_RESOURCE_LIMITS_WORD_COUNT 20
#define PRES_PS_WRITER_RESOURCE_LIMITS_MAX_REMOTE_READER_FILTERS 4
#define PRES_PS_WRITER_RESOURCE_LIMITS_MAX_BATCHES 6

struct PRESPsWriterResourceLimits {
    int32_t words[PRES_PS_WRITER_RESOURCE_LIMITS_WORD_COUNT];
};

/* The last block of the writer property. For a participant-announcement
 * writer protocolLowMark is the announcement kind and protocolPeriod the
 * participant announcement period. */
struct PRESPsWriterProtocolProperty {
    int32_t protocolLowMark;
    int32_t protocolHighMark;
    struct MOXNtpTime protocolPeriod;
    struct MOXNtpTime protocolShortPeriod;
    struct MOXNtpTime protocolSecondPeriod;
    struct MOXNtpTime protocolDuration0;
    int32_t protocolWord1;
    int32_t protocolCount;
    struct MOXNtpTime protocolMinDelay;
    struct MOXNtpTime protocolMaxDelay;
    struct MOXNtpTime protocolDelay3;
    int32_t heartbeatsPerMaxSamples;
    int32_t protocolWord2;
    int32_t protocolWord3;
    int32_t protocolWord4;
    struct MOXNtpTime protocolMinDelay2;
    struct MOXNtpTime protocolMaxDelay2;
    int32_t protocolPositiveWord;
    struct MOXNtpTime minSampleKeepDuration;
    struct MOXNtpTime maxSampleKeepDuration;
    struct MOXNtpTime protocolDuration3;
    int32_t protocolWords[8];
    int32_t minSendWindow;
    int32_t maxSendWindow;
    struct MOXNtpTime protocolDuration4;
    int32_t protocolFactors[2];
    int32_t multicastRepairThreshold;
    int32_t sendMulticastPeriodicHeartbeats;
    int32_t protocolImmutableWord;
    int32_t disableRepairPiggybackHeartbeat;
};

struct PRESPsSrWriterProperty {
    int32_t commSettingsWord;
    char commSettingsText[PRES_PS_SERVICE_COMM_SETTINGS_TEXT_SIZE];
    struct PRESEndpointSecurity endpointSecurity;
    struct PRESLocatorDerivableQosPolicy unicastLocators;
    struct PRESTypePlugin *typePlugin;
    struct PRESPsServiceTypeObjectInfo typeObject;
    struct PRESReliabilityQosPolicy reliability;
    int32_t unusedWord;
    int32_t maxQueuedSamples; /* written by the copy back */
    int32_t announcedWord;
    int32_t changeDetectedWord; /* the ownership strength, announced with an
                                 * exclusive ownership; may change */
    /* the persistence the writer announces: seconds, then the fraction in
     * the low 32 bits of the second member; may change */
    struct PRESPsServiceChangeDetectedPair changeDetectedPair;
    struct PRESLivelinessQosPolicy liveliness;
    struct PRESDurabilityQosPolicy durability;
    struct PRESDurabilityServiceQosPolicy durabilityService;
    int32_t ownershipKind;
    struct PRESPsServiceGroupPresentation groupPresentation;
    struct PRESDestinationOrderQosPolicy destinationOrder;
    struct MOXNtpTime deadlinePeriod;
    struct MOXNtpTime latencyBudget;
    struct MOXNtpTime lifespan;
    struct PRESSequenceOctet userData;
    struct PRESLocatorFilterQosProperty locatorFilterProperty;
    struct PRESPropertyQosPolicy property;
    struct PRESDataTagQosPolicy dataTags;
    struct PRESDataRepresentationQosPolicy dataRepresentation;
    struct MIGRtpsGuid virtualGuid;
    struct MIGRtpsGuid groupVirtualGuid;
    int32_t groupGuidMode;
    uint16_t protocolVersion; /* major * 256 + minor */
    uint16_t vendorId;
    struct PRESProductVersion productVersion;
    int32_t immutableWord2;
    struct PRESEntityNameQosPolicy publicationName;
    struct PRESTopicQueryPublicationProperty topicQueryPublication;
    struct PRESPsServiceSecurityAttributesPair securityAttributes;
    uint32_t announcedSecurityAttributes;
    struct PRESPsServiceSecurityAttributesPair pluginSecurityAttributes;
    uint16_t kindMask;
    struct PRESHistoryQosPolicy history;
    struct PRESResourceLimitsQosPolicy resourceLimits;
    struct PRESPsWriterResourceLimits writerResourceLimits;
    int32_t writerResourceLimitsTail[2];
    int32_t autodisposeUnregisteredInstances;
    struct MOXNtpTime autopurgeInstanceOnUnregisterDelay;
    struct MOXNtpTime autopurgeInstanceOnDisposeDelay;
    int32_t immutableWord3;
    int32_t ownMatch;
    int32_t immutableWord5;
    struct PRESTypeSupportQosPolicy typeSupport;
    int32_t typeSupportWord;
    struct PRESFlowController *flowController;
    struct PRESBatchQosPolicy batch;
    /* setting is 1 by default; length is the channel count (0 without a
     * locator filter). */
    struct PRESSequenceLocatorFilterPolicy locatorFilterPolicy;
    int32_t immutableWords6[3];
    int32_t transportEncapsulationMax;
    int32_t transportEncapsulationCount;
    struct PRESTransportEncapsulationProperty *transportEncapsulations;
    struct PRESAvailabilityQosPolicy availability;
    int32_t passThroughPair[2];
    int32_t passThroughWord;
    struct PRESTopicQueryDispatchQosPolicy topicQueryDispatch;
    /* Read back with the property: buffers of PRES_PS_ANNOUNCED_NAME_SIZE
     * bytes the caller offers for the topic and type names (null: not
     * asked for), and the object id of the endpoint's group. */
    char *topicNameBuffer;
    char *typeNameBuffer;
    uint32_t groupObjectId;
    struct PRESPsWriterProtocolProperty protocol;
};

/* Words 15 to 21 of the reader's resource limits. */
struct PRESPsReaderFragmentationResourceLimits {
    int32_t words[7];
};

/* Fifty 32-bit words; the pairs are initial/maximum counts. */
struct PRESPsReaderResourceLimits {
    int32_t words1To14[14];
    struct PRESPsReaderFragmentationResourceLimits fragmentation;
    int32_t words22To39[18];
    struct PRESDataReaderResourceLimitsInstanceReplacementSettings instanceReplacement;
    struct MOXNtpTime duration1;
    struct MOXNtpTime duration2;
};

struct PRESPsReaderProtocolProperty {
    struct MOXNtpTime readerMinDelay;
    struct MOXNtpTime readerMaxDelay;
    int32_t readerWindow;
    struct MOXNtpTime readerDuration1;
    int32_t readerWord1;
    struct MOXNtpTime readerDuration2;
    int32_t receiveWindowSize;
    struct MOXNtpTime roundTripTime;
    struct MOXNtpTime readerDuration4;
    struct MOXNtpTime readerDuration5;
    int32_t readerWord3;
};

struct PRESPsSrReaderProperty {
    int32_t commSettingsWord;
    char commSettingsText[PRES_PS_SERVICE_COMM_SETTINGS_TEXT_SIZE];
    struct PRESEndpointSecurity endpointSecurity;
    struct PRESLocatorDerivableQosPolicy unicastLocators;
    struct PRESLocatorQosPolicy multicastLocators;
    int32_t immutableWord1;
    struct PRESTypePlugin *typePlugin;
    struct PRESPsServiceTypeObjectInfo typeObject;
    struct PRESDurabilityQosPolicy durability;
    struct PRESReliabilityQosPolicy reliability;
    int32_t readerWord; /* written by the copy back: the sample limit */
    struct MOXNtpTime minimumSeparation;
    struct PRESLivelinessQosPolicy liveliness;
    int32_t ownershipKind;
    struct PRESPsServiceGroupPresentation groupPresentation;
    struct PRESDestinationOrderQosPolicy destinationOrder;
    struct MOXNtpTime deadlinePeriod;
    struct MOXNtpTime latencyBudget;
    struct PRESSequenceOctet userData;
    struct PRESContentFilterProperty contentFilter;
    struct PRESPropertyQosPolicy property;
    struct PRESDataTagQosPolicy dataTags;
    struct PRESDataRepresentationQosPolicy dataRepresentation;
    struct MIGRtpsGuid virtualGuid;
    int32_t immutableWord3;
    uint16_t protocolVersion;
    uint16_t vendorId;
    struct PRESProductVersion productVersion;
    int32_t immutableWord4;
    int32_t availabilityFlag;
    struct PRESEntityNameQosPolicy subscriptionName;
    struct PRESTypeConsistencyEnforcementQosPolicy typeConsistency;
    struct PRESPsServiceSecurityAttributesPair securityAttributes;
    uint32_t announcedSecurityAttributes;
    struct PRESPsServiceSecurityAttributesPair pluginSecurityAttributes;
    int64_t propertyChangeEpoch;
    uint16_t kindMask;
    struct PRESHistoryQosPolicy history;
    struct PRESResourceLimitsQosPolicy resourceLimits;
    struct PRESPsReaderResourceLimits readerResourceLimits;
    /* The no-writers and disposed-instance autopurge delays, then two more. */
    struct MOXNtpTime readerDataLifecycle[4];
    int32_t immutableWord5;
    int32_t ownMatch;
    struct PRESTypeSupportQosPolicy typeSupport;
    int32_t typeSupportWord;
    int32_t immutableWords7[3];
    struct PRESAvailabilityQosPolicy availability;
    struct MOXNtpTime readerDuration0;
    /* Read back with the property: buffers of PRES_PS_ANNOUNCED_NAME_SIZE
     * bytes the caller offers for the topic and type names (null: not
     * asked for), and the object id of the endpoint's group. */
    char *topicNameBuffer;
    char *typeNameBuffer;
    uint32_t groupObjectId;
    struct PRESPsReaderProtocolProperty protocol;
};

/* The property of a participant-announcement reader (kindMask bit 1):
 * announcementWord must be nonzero. */
struct PRESPsSrAnnouncementReaderProperty {
    struct PRESPsSrReaderProperty parent;
    int32_t announcementWord;
};

/* What an enabled reader announces: its property (with the announcement word
 * of a participant-announcement reader), the names of its topic and type,
 * its subscriber's object id, group data and partition, and its topic's
 * data. The names and the partition text are the record's own; the data
 * and the property's lists point into the service's records and are valid
 * during the call that hands the record out. */
struct PRESPsAnonReaderProperty {
    struct PRESPsSrAnnouncementReaderProperty parent;
    char topicName[PRES_PS_ANNOUNCED_NAME_SIZE];
    char typeName[PRES_PS_ANNOUNCED_NAME_SIZE];
    uint32_t groupObjectId;
    struct PRESSequenceOctet topicData;
    struct PRESSequenceOctet groupData;
    char partitionText[PRES_PS_ANNOUNCED_NAME_SIZE];
    struct PRESSequenceString partition; /* over partitionText */
};
/* The reader property defaults, empty names, data and partition. */
PAVO_EXPORT void PRESPsAnonReaderProperty_initialize(struct PRESPsAnonReaderProperty *property);
struct PRESPsSubscriptionParameter;
/* The subscription a reader's announced property announces, as discovery
 * sends it (no type code): its strings and sequences point into the
 * property, whose life bounds it. */
PAVO_EXPORT void
PRESPsAnonReaderProperty_getSubscriptionParameter(const struct PRESPsAnonReaderProperty *property,
                                                  struct PRESPsSubscriptionParameter *parameter);

/* The settings of one of a publisher's threads. */
struct PRESPsPublisherThreadSettings {
    int32_t priority;
    int32_t stackSize;
};

/* The asynchronous publishing settings a publisher's writers use. */
struct PRESPsPublisherSettings {
    int32_t disableAsynchronousWrite;
    struct PRESPsPublisherThreadSettings asynchronousPublisherThread;
    int32_t disableAsynchronousBatch;
    struct PRESPsPublisherThreadSettings asynchronousBatchThread;
    int32_t settingsWord;
    int32_t disableTopicQueryPublication;
    struct PRESPsPublisherThreadSettings topicQueryPublicationThread;
};

/* The property of a publisher and of a subscriber. */
struct PRESPsWriterGroupProperty {
    struct PRESPsServiceGroupPresentation presentation;
    struct PRESPartitionQosPolicy partition;
    struct PRESSequenceOctet groupData;
    struct PRESPsPublisherSettings publisherSettings;
    int32_t publisherAutoEnable;
    int32_t publisherFixedWord;
    struct PRESEntityNameQosPolicy publisherName;
};
struct PRESPsReaderGroupProperty {
    struct PRESPsServiceGroupPresentation presentation;
    struct PRESPartitionQosPolicy partition;
    struct PRESSequenceOctet groupData;
    int32_t subscriberAutoEnable;
    int32_t subscriberFixedWord;
    struct PRESEntityNameQosPolicy subscriberName;
};

/* Set every field to its default, all others zero. */
PAVO_EXPORT void PRESPsSrWriterProperty_initialize(struct PRESPsSrWriterProperty *property);
PAVO_EXPORT void PRESPsSrReaderProperty_initialize(struct PRESPsSrReaderProperty *property);
/* The property a group made without one gets. */
PAVO_EXPORT void PRESPsWriterGroupProperty_getDefault(struct PRESPsWriterGroupProperty *property);
PAVO_EXPORT void PRESPsReaderGroupProperty_getDefault(struct PRESPsReaderGroupProperty *property);

/* 1 when the property is usable; else 0 with *failReason PRES_RETURN_ERROR
 * (malformed) or PRES_RETURN_INCONSISTENT_POLICY (contradicting policies).
 * A reader with kindMask bit 1 must be a PRESPsSrAnnouncementReaderProperty.
 * The service's pools decide whether user data, properties and names fit;
 * the service may be NULL, which has none. */
PAVO_EXPORT int
PRESPsServiceWriterProperty_checkProperty(struct PRESPsService *service, int *failReason,
                                          const struct PRESPsSrWriterProperty *property);
PAVO_EXPORT int
PRESPsServiceReaderProperty_checkProperty(struct PRESPsService *service, int *failReason,
                                          const struct PRESPsSrReaderProperty *property);

/* -1, 0 or 1, member by member in declared order. */
PAVO_EXPORT int PRESPsReaderResourceLimits_compare(const struct PRESPsReaderResourceLimits *left,
                                                   const struct PRESPsReaderResourceLimits *right);
PAVO_EXPORT int PRESPsReaderFragmentationResourceLimits_compare(
    const struct PRESPsReaderFragmentationResourceLimits *left,
    const struct PRESPsReaderFragmentationResourceLimits *right);

PAVO_END_C_DECLS
#endif
