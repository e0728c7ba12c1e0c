/* disc/disc_builtinEndpoint.h: the publication and subscription discovery
 * samples (one writer, one reader), their defaults, key and key hash, their
 * parameter lists, buffer pools, copy, compare, print and size bounds, and
 * their process-wide type plugin records.
 *
 * A received sample starts from the defaults, with the protocol version,
 * vendor and participant GUID of the message header (the stream's
 * userContext holds the DISCMessageSource of the message, or is NULL).
 * Vendor parameters are read only from this system's vendor ids, except
 * where noted. An unknown must-understand parameter sets the record's
 * mustUnderstandViolation and the sample is kept. Nothing here locks: pools
 * and endpoint data belong to one endpoint and are used under its
 * exclusive area. */
#ifndef disc_builtinEndpoint_h
#define disc_builtinEndpoint_h
#include "cdr/cdr_stream.h"
#include "disc/disc_builtin.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinTopic.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_typePlugin.h"
#include <stdint.h>
/* Declares the samples that announce one writer or one reader, and the plugin operations that
   read, write, copy and size them. Attaching a participant yields participant data, which is
   passed on when an endpoint is attached; that in turn yields the endpoint data most sample
   operations take. The endpoint data leads to a pool structure that holds both the buffer pools
   and the limits, and the size bounds take that same structure. Both forms get their shared pool
   members and operations from macros, so a change to a macro reaches publications and
   subscriptions together. */
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;
/* Named only, because this header stores no more than a pointer to it. Code that calls the factory
   needs the header that defines it, as the TypeObject encoding does with
   xcdr/xcdr_typeObjectPlugin.h. */
struct MOXCdrTypeObjectFactory;

/* These ids add to the list in disc/disc_builtin.h, and no value occurs in both. A new id must
   keep that so, because the id alone tells a reader how to interpret the value that follows. */
#define DISC_PID_PERSISTENCE 0x0003
#define DISC_PID_TIME_BASED_FILTER 0x0004
#define DISC_PID_EXPECTS_ACK 0x0010
#define DISC_PID_SEND_QUEUE_SIZE 0x0013
#define DISC_PID_RECV_QUEUE_SIZE 0x0018
#define DISC_PID_TYPE_MAX_SIZE_SERIALIZED 0x0060
/* The compressed form has an id of its own, DISC_PID_TYPE_OBJECT_LB (0x8021). Its value starts
   with a plugin id and two sizes, so it cannot be read as a plain type object, nor the other way
   round. */
#define DISC_PID_TYPE_OBJECT 0x0072
#define DISC_PID_TYPE_INFORMATION 0x0075
#define DISC_PID_ENDPOINT_SECURITY_ALGORITHMS 0x1013
/* In RTPS an id with bit 0x8000 is vendor specific: the same number from another vendor can mean
   something else, so the sender's vendor id must be known before the value is interpreted. Bit
   0x4000 marks a parameter the receiver must understand. None of the ids here sets it, whereas
   DISC_PID_DOMAIN_TAG (0x4014) does. */
#define DISC_PID_TYPE_CODE 0x8004
/* This id and the next are distinct from the plain locator ids 0x002F and 0x0030, so one parameter
   list can hold both kinds without confusing them. */
#define DISC_PID_UNICAST_LOCATOR_EX 0x8007
#define DISC_PID_MULTICAST_LOCATOR_EX 0x8008
#define DISC_PID_PROPERTY_CHANGE_EPOCH 0x8015
#define DISC_PID_MOX_SECURITY_ATTRIBUTES 0x8018

/* The object id of a built-in publication (subscription) announcer. */
#define DISC_PUBLICATION_WRITER_OBJECT_ID 0x000003C2u
/* Differs from the publication id only in the entity key, 4 instead of 3. The last octet, 0xC2, is
   the RTPS entity kind of a built-in writer with a key. */
#define DISC_SUBSCRIPTION_WRITER_OBJECT_ID 0x000004C2u
/* Topic and type name buffers. */
#define DISC_ENDPOINT_NAME_BUFFER_SIZE 256

/* The parameter is held by pointer and belongs to the sample, so plain struct assignment would
   leave two samples owning one parameter. Use the copy operation of the publication plugin to
   duplicate a sample. */
struct DISCBuiltinTopicPublicationData {
    /* In RTPS the endpoints of a participant carry its GUID prefix, so this GUID and the writer's
       are expected to differ only in the object id. */
    struct MIGRtpsGuid participantGuid;           /* object id DISC_PARTICIPANT_OBJECT_ID */
    /* Samples with an equal GUID are about the same instance, whatever their parameters hold.
       Changing this member therefore makes the sample speak of another writer, not of the same one
       with new settings. */
    struct MIGRtpsGuid guid;                      /* the writer; the key */
    struct PRESPsPublicationParameter *parameter; /* owned by the sample */
};

/* Has the same shape as the publication sample, but its parameter is of another type. Many
   operations take samples as void *, so the compiler does not catch one form handed to the other's
   functions. */
struct DISCBuiltinTopicSubscriptionData {
    struct MIGRtpsGuid participantGuid;
    struct MIGRtpsGuid guid; /* the reader; the key */
    /* Only the pointer lies in the sample. The parameter and its variable parts, such as names,
       user data and partitions, have separate pools in the endpoint's pool structure, so releasing
       the sample's own memory alone does not give them back. */
    struct PRESPsSubscriptionParameter *parameter;
};

/* The pools and limits both endpoint forms have. A pool exists only when
 * its limit asks for it; no pool at all when the endpoint holds no
 * samples. */
#define DISC_BUILTIN_ENDPOINT_POOL_MEMBERS                                                         \
    struct REDAFastBufferPool *parameterPool;                                                      \
    struct REDAFastBufferPool *topicNamePool;                                                      \
    struct REDAFastBufferPool *typeNamePool;                                                       \
    struct REDAFastBufferPool *userDataPool;                                                       \
    struct REDAFastBufferPool *topicDataPool;                                                      \
    struct REDAFastBufferPool *groupDataPool;                                                      \
    struct REDAFastBufferPool *partitionPool;                                                      \
    struct REDAFastBufferPool *typeCodePool;                                                       \
    struct MOXCdrTypeObjectFactory *typeObjectFactory;                                             \
    struct REDAFastBufferPool *propertyPool;                                                       \
    struct REDAFastBufferPool *dataTagPool;                                                        \
    struct REDAFastBufferPool *entityNamePool;                                                     \
    int32_t lbSerializationClassId;                                                                \
    int32_t topicDataMaximumLength;                                                                \
    int32_t groupDataMaximumLength;                                                                \
    int32_t userDataMaximumLength;                                                                 \
    int32_t partitionMaximumLength;                                                                \
    int32_t maximumPartitions;                                                                     \
    int32_t typeCodeMaximumLength;                                                                 \
    int32_t typeObjectMaximumSerializedLength;                                                     \
    int32_t serializedTypeObjectDynamicAllocationThreshold;                                        \
    int32_t typeObjectMaximumDeserializedLength;                                                   \
    int32_t deserializedTypeObjectDynamicAllocationThreshold;                                      \
    int32_t typeObjectLbSerializationThreshold;                                                    \
    int32_t propertyListMaximumLength;                                                             \
    int32_t propertyStringMaximumLength;                                                           \
    int32_t dataTagListMaximumLength;                                                              \
    int32_t dataTagStringMaximumLength;                                                            \
    int32_t propertyListMaximumSerializedLength;                                                   \
    int32_t dataTagListMaximumSerializedLength;                                                    \
    /* the locator lists that warned of an overflow in the sample being                            \
     * read (bit 0 unicast, bit 1 multicast) */                                                    \
    uint32_t locatorOverflowWarned

struct DISCBuiltinTopicPublicationDataPool {
    /* The macro ends without a semicolon, so the one here closes its last member. As the macro
       comes first in both pool structures, the shared members have the same order and offsets in
       each; members of a single form go after it. */
    DISC_BUILTIN_ENDPOINT_POOL_MEMBERS;
    /* The subscription pool has no counterpart to this member and the two limits below, so code
       written for both forms must not refer to them. */
    struct REDAFastBufferPool *locatorFilterPool;
    int32_t locatorFilterSeqMaximumLength;
    int32_t locatorFilterExpMaximumLength;
};

/* A separate type even though it begins like the publication pool. Past the shared members the two
   layouts differ, so a pointer to one must not be used as a pointer to the other. */
struct DISCBuiltinTopicSubscriptionDataPool {
    DISC_BUILTIN_ENDPOINT_POOL_MEMBERS;
    /* Exists in this form only. Unlike the two locator filter limits of a publication, a single
       limit goes with it, and that one counts serialized bytes. */
    struct REDAFastBufferPool *contentFilterPropertyPool;
    int32_t contentFilterPropertyMaxSerializedLength;
};

/* The state of one endpoint, which the plugin operations receive as a void * and have to convert
   back. It is used under that endpoint's exclusive area, so it must not be shared between
   endpoints. */
struct DISCBuiltinTopicPublicationDataPluginEndpointData {
    /* Untyped here, so code must convert it to the structure named beside it before it can reach a
       member. */
    void *defaultEndpointData; /* struct PRESTypePluginDefaultEndpointData */
    /* Holds the limits as well as the pools, so it can be passed directly as the limits argument
       of the size bounds declared at the end of this header. */
    struct DISCBuiltinTopicPublicationDataPool *pool;
    struct PRESRtpsContext *rtpsContext;
};

/* Matches the publication's endpoint data member for member except for the type of the pool.
   Passing it to a publication operation would compile, but the members after the shared ones would
   be misread. */
struct DISCBuiltinTopicSubscriptionDataPluginEndpointData {
    void *defaultEndpointData;
    /* Gives access to the content filter pool and its limit, which the publication's endpoint data
       cannot reach. */
    struct DISCBuiltinTopicSubscriptionDataPool *pool;
    struct PRESRtpsContext *rtpsContext;
};

/* The operations of both forms, Publication and Subscription in the names. */
#define DISC_DECLARE_ENDPOINT_DATA_PLUGIN(Form, Sample, Pool)                                      \
    PAVO_EXPORT struct PRESTypePlugin **DISCBuiltinTopic##Form##DataPlugin_assert(int takeLock);   \
    PAVO_EXPORT void DISCBuiltinTopic##Form##DataPlugin_delete(struct PRESTypePlugin *plugin);     \
    PAVO_EXPORT void *DISCBuiltinTopic##Form##DataPluginSupport_createData(void);                  \
    PAVO_EXPORT void DISCBuiltinTopic##Form##DataPluginSupport_destroyData(void *sample);          \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPluginSupport_initializeData_ex(Sample *sample,    \
                                                                                int allocate);     \
    PAVO_EXPORT void DISCBuiltinTopic##Form##DataPluginSupport_finalizeData_ex(Sample *sample,     \
                                                                               int deallocate);    \
    PAVO_EXPORT void DISCBuiltinTopic##Form##DataPluginSupport_setDefaultParameterValues(          \
        Sample *sample, const struct DISCMessageSource *source);                                   \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPluginSupport_compare(                             \
        const Sample *left, const Sample *right, int report);                                      \
    PAVO_EXPORT void DISCBuiltinTopic##Form##DataPluginSupport_print(                              \
        const Sample *sample, const char *name, int indent);                                       \
    PAVO_EXPORT void *DISCBuiltinTopic##Form##DataPlugin_onParticipantAttached(                    \
        void *registrationData, const void *participantInfo, int topLevelRegistration,             \
        void *containerContext, struct MOXCdrTypeCode *typeCode);                                  \
    PAVO_EXPORT void DISCBuiltinTopic##Form##DataPlugin_onParticipantDetached(                     \
        void *participantData);                                                                    \
    PAVO_EXPORT void *DISCBuiltinTopic##Form##DataPlugin_onEndpointAttached(                       \
        void *participantData, const struct PRESTypePluginEndpointInfo *endpointInfo,              \
        int topLevelRegistration, void *containerContext);                                         \
    PAVO_EXPORT void DISCBuiltinTopic##Form##DataPlugin_onEndpointDetached(void *endpointData);    \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPlugin_copy(                                       \
        void *endpointData, Sample *destination, const Sample *source);                            \
    PAVO_EXPORT void *DISCBuiltinTopic##Form##DataPlugin_createSample(void *endpointData);         \
    PAVO_EXPORT void DISCBuiltinTopic##Form##DataPlugin_destroySample(void *endpointData,          \
                                                                      void *sample);               \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPlugin_instanceToKeyhash(                          \
        void *endpointData, struct MIGRtpsKeyHash *keyHash, const void *sample,                    \
        uint16_t encapsulationId);                                                                 \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPlugin_serializedSampleToKeyHash(                  \
        void *endpointData, struct MOXCdrStream *stream, struct MIGRtpsKeyHash *keyHash,           \
        int deserializeEncapsulation, void *endpointPluginQos);                                    \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPlugin_serializeParameters(                        \
        void *endpointData, const Sample *sample, struct MOXCdrStream *stream);                    \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPlugin_serialize(                                  \
        void *endpointData, const void *sample, struct MOXCdrStream *stream,                       \
        int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,                 \
        void *endpointPluginQos);                                                                  \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPlugin_deserializeParameterValue(                  \
        void *endpointData, int *ok, Sample *sample, struct MOXCdrStream *stream,                  \
        uint32_t parameterId, int32_t parameterLength);                                            \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPlugin_deserialize(                                \
        void *endpointData, void **sample, int *dropSample, struct MOXCdrStream *stream,           \
        int deserializeEncapsulation, int deserializeSample, void *endpointPluginQos);             \
    PAVO_EXPORT void *DISCBuiltinTopic##Form##DataPlugin_getSample(void *endpointData,             \
                                                                   void **handle);                 \
    PAVO_EXPORT void DISCBuiltinTopic##Form##DataPlugin_returnSample(void *endpointData,           \
                                                                     void *sample, void *handle);  \
    PAVO_EXPORT uint32_t DISCBuiltinTopic##Form##DataPlugin_getSerializedSampleMaxSize(            \
        void *endpointData, int includeEncapsulation, uint16_t encapsulationId,                    \
        uint32_t currentAlignment);                                                                \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPlugin_getKeyKind(void *endpointData);             \
    PAVO_EXPORT uint32_t DISCBuiltinTopic##Form##DataPlugin_getSerializedKeyMaxSize(               \
        void *endpointData, int includeEncapsulation, uint16_t encapsulationId,                    \
        uint32_t currentAlignment);                                                                \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPlugin_serializeKeyParameter(                      \
        void *endpointData, const Sample *sample, struct MOXCdrStream *stream);                    \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPlugin_serializeKey(                               \
        void *endpointData, const void *sample, struct MOXCdrStream *stream,                       \
        int serializeEncapsulation, uint16_t encapsulationId, int serializeKey,                    \
        void *endpointPluginQos);                                                                  \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPlugin_deserializeKeyParameterValue(               \
        int *ok, Sample *sample, struct MOXCdrStream *stream, uint32_t parameterId);               \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPlugin_deserializeKey(                             \
        void *endpointData, void **sample, int *dropSample, struct MOXCdrStream *stream,           \
        int deserializeEncapsulation, int deserializeKey, void *endpointPluginQos);                \
    PAVO_EXPORT int DISCBuiltinTopic##Form##DataPlugin_getBuffer(                                  \
        void *endpointData, struct REDABuffer *buffer, uint16_t encapsulationId,                   \
        const void *sample);                                                                       \
    PAVO_EXPORT void DISCBuiltinTopic##Form##DataPlugin_returnBuffer(                              \
        void *endpointData, struct REDABuffer *buffer, uint16_t encapsulationId)

/* Declares the whole set under names such as DISCBuiltinTopicPublicationDataPlugin_serialize. The
   macro leaves its last declaration open for the semicolon here. Calls nest: participant attached,
   endpoint attached, sample operations, endpoint detached, participant detached, because each
   stage works on the pointer the one before it returned. */
DISC_DECLARE_ENDPOINT_DATA_PLUGIN(Publication, struct DISCBuiltinTopicPublicationData,
                                  struct DISCBuiltinTopicPublicationDataPool);
/* The same set for readers, so a changed signature in the macro needs both groups of definitions
   changed. Operations such as serialize and serializeKey take the sample as void *, while copy,
   compare and serializeParameters are typed, so only the latter let the compiler reject a
   publication sample. */
DISC_DECLARE_ENDPOINT_DATA_PLUGIN(Subscription, struct DISCBuiltinTopicSubscriptionData,
                                  struct DISCBuiltinTopicSubscriptionDataPool);

/* The parameters' size bound for explicit limits, from offset. */
PAVO_EXPORT uint32_t DISCBuiltinTopicPublicationDataPlugin_getParametersMaxSizeSerialized(
    uint32_t currentAlignment, const struct DISCBuiltinTopicPublicationDataPool *limits);
/* The bound depends on the starting offset because of padding, so a result for one offset must not
   be reused for another. A word aligned to 4 costs 6 bytes from offset 6, two of them padding, but
   only 4 from offset 8. */
PAVO_EXPORT uint32_t DISCBuiltinTopicSubscriptionDataPlugin_getParametersMaxSizeSerialized(
    uint32_t currentAlignment, const struct DISCBuiltinTopicSubscriptionDataPool *limits);
/* The whole sample's bound (encapsulation, parameters, sentinel). */
PAVO_EXPORT uint32_t DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSizeI(
    int includeEncapsulation, uint32_t currentAlignment,
    const struct DISCBuiltinTopicPublicationDataPool *limits);
/* In RTPS the encapsulation header and the sentinel take 4 bytes each, and these are what this
   bound covers beyond the parameters. The limits are passed in directly, so no endpoint data is
   needed, but they must be those the sample is really held to: smaller ones give a bound the
   sample can exceed. */
PAVO_EXPORT uint32_t DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSizeI(
    int includeEncapsulation, uint32_t currentAlignment,
    const struct DISCBuiltinTopicSubscriptionDataPool *limits);

/* New declarations belong above this line, inside the block opened at the top, so that C and C++
   files agree on the function names. */
PAVO_END_C_DECLS
#endif
