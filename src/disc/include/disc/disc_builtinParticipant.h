/* disc/disc_builtinParticipant.h: the participant discovery sample, its
 * defaults, key and key hash, and the parameters every participant form
 * writes and reads (GUID, locators, partition, vendor built-in endpoints).
 *
 * A received sample starts from the defaults, with the GUID, protocol
 * version and vendor of the message header (the stream's userContext holds
 * the DISCMessageSource of the message, or is NULL); parameters read later
 * override them. Vendor parameters (0x8000 and up) are read only from this
 * system's vendor ids. Nothing here locks: pools and endpoint data belong
 * to one endpoint and are used under its exclusive area. */
#ifndef disc_builtinParticipant_h
#define disc_builtinParticipant_h
#include "cdr/cdr_stream.h"
#include "disc/disc_builtinTopic.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "pres/pres_participant.h"
#include "pres/pres_typePlugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;
struct REDAFastBufferPoolGrowthProperty;

#define DISC_PID_LEASE_DURATION 0x0002
#define DISC_PID_METATRAFFIC_MULTICAST_IPADDRESS 0x000B
#define DISC_PID_METATRAFFIC_UNICAST_IPADDRESS 0x000C
#define DISC_PID_DOMAIN_ID 0x000F
#define DISC_PID_PROTOCOL_VERSION 0x0015
#define DISC_PID_VENDOR_ID 0x0016
#define DISC_PID_DEFAULT_UNICAST_LOCATOR 0x0031
#define DISC_PID_METATRAFFIC_UNICAST_LOCATOR 0x0032
#define DISC_PID_METATRAFFIC_MULTICAST_LOCATOR 0x0033
#define DISC_PID_DEFAULT_MULTICAST_LOCATOR 0x0048
#define DISC_PID_BUILTIN_ENDPOINT_SET 0x0058
#define DISC_PID_BUILTIN_ENDPOINT_QOS 0x0077
#define DISC_PID_DOMAIN_ID_VENDOR 0x800F
#define DISC_PID_REACHABILITY_LEASE_DURATION 0x8016
#define DISC_PID_VENDOR_BUILTIN_ENDPOINT_SET 0x8017

/* The object id of every participant GUID. */
#define DISC_PARTICIPANT_OBJECT_ID 0x000001C1u
/* The encapsulations of the participant forms. */
#define DISC_ENCAPSULATION_PL_CDR_BE 0x0002
#define DISC_ENCAPSULATION_PL_CDR_LE 0x0003

/* The sender of a received message, from its RTPS header. */
struct DISCMessageSource {
    uint16_t protocolVersion; /* major in the high byte */
    uint16_t vendorId;
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
};

struct DISCBuiltinTopicParticipantData {
    struct MIGRtpsGuid guid;      /* the key; object id DISC_PARTICIPANT_OBJECT_ID */
    unsigned char *signatureData; /* of a received announcement, or NULL */
    uint64_t signatureLength;
    struct PRESParticipantParameter *parameter; /* owned by the sample */
    int32_t bootstrapOnly;
};

/* The buffer pools and limits of one endpoint; a pool exists only when its
 * limit asks for it. */
struct DISCBuiltinTopicParticipantDataPool {
    struct REDAFastBufferPool *samplePool;
    struct REDAFastBufferPool *parameterPool;
    struct REDAFastBufferPool *userDataPool;
    struct REDAFastBufferPool *propertyListPool;
    struct REDAFastBufferPool *participantNamePool;
    struct REDAFastBufferPool *domainTagPool;
    struct REDAFastBufferPool *transportInfoPool;
    struct REDAFastBufferPool *identityTokenPool;
    struct REDAFastBufferPool *permissionsTokenPool;
    struct REDAFastBufferPool *partitionPool;
    int32_t propertyListMaxLength;
    int32_t propertyStringMaxLength;
    int32_t userDataMaxLength;
    int32_t propertyListMaxSerializedSize;
    int32_t transportInfoListMaxLength;
    uint32_t identityTokenLength;
    uint32_t permissionsTokenLength;
    int32_t maxPartitions;
    int32_t partitionMaxLength;
    /* The locator lists that already warned of an overflow in the sample
     * being read (one bit per list); cleared when a read starts. */
    uint32_t locatorOverflowWarned;
};

struct DISCBuiltinTopicParticipantDataPluginEndpointData {
    void *defaultEndpointData; /* struct PRESTypePluginDefaultEndpointData */
    struct DISCBuiltinTopicParticipantDataPool *pool;
    struct PRESRtpsContext *rtpsContext;
};

/* ---- sample and defaults ---- */

/* The defaults a received sample starts from. */
PAVO_EXPORT const struct PRESParticipantParameter *
DISCBuiltinTopicParticipantData_getDefaultParameter(void);
PAVO_EXPORT void DISCBuiltinTopicParticipantData_setDefaultParameterValues(
    struct DISCBuiltinTopicParticipantData *sample, const struct DISCMessageSource *source);
/* 1 when the identity token has a class id, a property or a binary
 * property. */
PAVO_EXPORT int
DISCBuiltinTopicParticipantData_isSecure(const struct DISCBuiltinTopicParticipantData *sample);
PAVO_EXPORT void DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeData(
    struct DISCBuiltinTopicParticipantData *sample);
/* With allocate set, a heap parameter record holding the defaults. */
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(
    struct DISCBuiltinTopicParticipantData *sample, int allocate);
PAVO_EXPORT void DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(
    struct DISCBuiltinTopicParticipantData *sample, int deallocate);

/* ---- samples and buffers ---- */

/* A heap sample with no parameter record (the factory of the default
 * endpoint data); NULL (logged) when out of memory. */
PAVO_EXPORT void *DISCBuiltinTopicParticipantCommonDataPluginSupport_createData(void);
PAVO_EXPORT void DISCBuiltinTopicParticipantCommonDataPluginSupport_destroyData(void *sample);
/* The full form's names for the four operations above and the two below. */
PAVO_EXPORT int DISCBuiltinTopicParticipantDataPluginSupport_initializeDataEx(
    struct DISCBuiltinTopicParticipantData *sample, int allocate);
PAVO_EXPORT void DISCBuiltinTopicParticipantDataPluginSupport_finalizeDataEx(
    struct DISCBuiltinTopicParticipantData *sample, int deallocate);
PAVO_EXPORT void *DISCBuiltinTopicParticipantDataPluginSupport_createData(void);
PAVO_EXPORT void DISCBuiltinTopicParticipantDataPluginSupport_destroyData(void *sample);
/* Forward to the endpoint's default endpoint data. */
PAVO_EXPORT void *DISCBuiltinTopicParticipantCommonDataPlugin_createSample(void *endpointData);
PAVO_EXPORT void DISCBuiltinTopicParticipantCommonDataPlugin_destroySample(void *endpointData,
                                                                           void *sample);
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_getBuffer(void *endpointData,
                                                                      struct REDABuffer *buffer,
                                                                      uint16_t encapsulationId,
                                                                      const void *sample);
PAVO_EXPORT void DISCBuiltinTopicParticipantCommonDataPlugin_returnBuffer(void *endpointData,
                                                                          struct REDABuffer *buffer,
                                                                          uint16_t encapsulationId);
/* A sample with a zeroed GUID and a parameter record from the endpoint's
 * parameter pool; NULL (logged, the sample given back) when either runs
 * out. */
PAVO_EXPORT void *DISCBuiltinTopicParticipantCommonDataPlugin_getSample(void *endpointData,
                                                                        void **handle);
/* Gives back every pool buffer the parameter record holds, the record,
 * then the sample. */
PAVO_EXPORT void DISCBuiltinTopicParticipantCommonDataPlugin_returnSample(void *endpointData,
                                                                          void *sample,
                                                                          void *handle);

/* ---- attaching participants and endpoints ---- */

/* The default participant data, from the participant's properties
 * (participantInfo is a PRESParticipantTypePluginInfo, or NULL). */
PAVO_EXPORT void *DISCBuiltinTopicParticipantCommonDataPlugin_onParticipantAttached(
    void *registrationData, const void *participantInfo, int topLevelRegistration,
    void *containerContext, struct MOXCdrTypeCode *typeCode);
PAVO_EXPORT void
DISCBuiltinTopicParticipantCommonDataPlugin_onParticipantDetached(void *participantData);
/* Endpoint data with the default endpoint data, the pool record (its limits
 * from the endpoint's attributes; pools unless the endpoint's maximum
 * sample count is 0), a writer's buffer pool and the RTPS context; NULL
 * (logged, everything undone) on failure. The bootstrap form creates the
 * common and bootstrap pools, the configuration form the common and
 * configuration pools, the full form all three groups. */
PAVO_EXPORT void *DISCBuiltinTopicParticipantBootstrapDataPlugin_onEndpointAttached(
    void *participantData, const struct PRESTypePluginEndpointInfo *endpointInfo,
    int topLevelRegistration, void *containerContext);
PAVO_EXPORT void *DISCBuiltinTopicParticipantConfigDataPlugin_onEndpointAttached(
    void *participantData, const struct PRESTypePluginEndpointInfo *endpointInfo,
    int topLevelRegistration, void *containerContext);
PAVO_EXPORT void *DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached(
    void *participantData, const struct PRESTypePluginEndpointInfo *endpointInfo,
    int topLevelRegistration, void *containerContext);
/* Frees every pool, the default endpoint data, the RTPS context and the
 * endpoint data; NULL is accepted. */
PAVO_EXPORT void DISCBuiltinTopicParticipantCommonDataPlugin_onEndpointDetached(void *endpointData);

/* ---- key and key hash ---- */

PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_getKeyKind(void *endpointData);
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_instanceToKeyHash(
    void *endpointData, struct MIGRtpsKeyHash *keyHash, const void *sample,
    uint16_t encapsulationId);
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_serializedSampleToKeyHash(
    void *endpointData, struct MOXCdrStream *stream, struct MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos);
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_serializeKey(
    void *endpointData, const void *sample, struct MOXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeKey, void *endpointPluginQos);
/* *sample is a DISCBuiltinTopicParticipantData with a parameter record. */
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_deserializeKey(
    void *endpointData, void **sample, int *dropSample, struct MOXCdrStream *stream,
    int deserializeEncapsulation, int deserializeKey, void *endpointPluginQos);
PAVO_EXPORT uint32_t DISCBuiltinTopicParticipantCommonDataPlugin_getSerializedKeyMaxSize(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);

/* ---- the encapsulation header ---- */

/* PL_CDR_BE or PL_CDR_LE by the stream's order, then two zero octets. */
PAVO_EXPORT int
DISCBuiltinTopicParticipantCommonDataPlugin_serializeEncapsulation(struct MOXCdrStream *stream);
/* With readEncapsulation, reads the header and sets the stream's order;
 * 0 for a short header (logged) or another encapsulation. */
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_deserialize(struct MOXCdrStream *stream,
                                                                        int readEncapsulation);

/* ---- the common parameters ---- */

/* endpointData may be NULL (no RTPS context: the GUID is written). */
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_serializeGuid(
    void *endpointData, const struct DISCBuiltinTopicParticipantData *sample,
    struct MOXCdrStream *stream);
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_serializeParameters(
    void *endpointData, const struct DISCBuiltinTopicParticipantData *sample,
    struct MOXCdrStream *stream, int includeDefaultUnicast);
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_serializeAllParameters(
    void *endpointData, const struct DISCBuiltinTopicParticipantData *sample,
    struct MOXCdrStream *stream, int includeDefaultUnicast);
/* Splits the reader's id: clears the must-understand (bit 30) and vendor
 * (bit 31) bits, puts the vendor bit back at bit 15 for ids of 14 bits;
 * the endpoint's pool record (NULL without endpoint data). */
PAVO_EXPORT struct DISCBuiltinTopicParticipantDataPool *
DISCBuiltinTopicParticipantCommonDataPlugin_beginDeserializeParamValue(void *endpointData,
                                                                       uint32_t *parameterId,
                                                                       int *mustUnderstand,
                                                                       int *vendorSpecific);
/* 1 when id is a common parameter (read, or consumed and dropped); a
 * malformed value clears *ok. */
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_deserializeCommonParameterValue(
    int *ok, struct DISCBuiltinTopicParticipantData *sample,
    struct DISCBuiltinTopicParticipantDataPool *pool, struct MOXCdrStream *stream,
    uint32_t parameterId, int acceptDefaultUnicast);
/* 1 for 0x0101 and 0x010A. */
PAVO_EXPORT int DISCBuiltinTopicParticipantData_isOwnVendor(uint16_t vendorId);

/* ---- copy, compare, print, sizes ---- */

PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_copy(
    struct DISCBuiltinTopicParticipantData *destination,
    const struct DISCBuiltinTopicParticipantData *source, int withDefaultUnicast);
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPluginSupport_compare(
    const struct DISCBuiltinTopicParticipantData *a,
    const struct DISCBuiltinTopicParticipantData *b, int withUnicast);
PAVO_EXPORT void DISCBuiltinTopicParticipantCommonDataPluginSupport_print(
    const struct DISCBuiltinTopicParticipantData *sample, const char *name, int indent);
/* The offset after the common parameters written from offset. */
PAVO_EXPORT uint32_t DISCBuiltinTopicParticipantCommonDataPlugin_getSerializedSampleSize(
    void *endpointData, uint32_t currentAlignment,
    const struct DISCBuiltinTopicParticipantData *sample, int withDefaultUnicast);
/* The most bytes the common parameters add from offset. */
PAVO_EXPORT uint32_t DISCBuiltinTopicParticipantCommonDataPlugin_getParametersMaxSizeSerialized(
    uint32_t currentAlignment, int32_t maxPartitions, int32_t partitionMaxLength,
    int withDefaultUnicast);

/* ---- pools ---- */

PAVO_EXPORT int DISCBuiltinTopicParticipantDataPool_setupPoolProperty(
    struct DISCBuiltinTopicParticipantDataPool *pool,
    const struct PRESTypePluginAttributeList *list);
/* The parameter pool and, with a partition limit, the partition pool. */
PAVO_EXPORT int DISCBuiltinTopicParticipantDataPool_initializeCommonPools(
    struct DISCBuiltinTopicParticipantDataPool *pool,
    const struct REDAFastBufferPoolGrowthProperty *growth);
PAVO_EXPORT void DISCBuiltinTopicParticipantDataPool_finalizeCommonPools(
    struct DISCBuiltinTopicParticipantDataPool *pool);

/* ---- the bootstrap form ---- */

/* 1 when the endpoint's local participant has RTPS initial peers; 0 without
 * endpoint data or participant. */
PAVO_EXPORT int DISCBuiltinTopicParticipantData_hasRtpsInitialPeer(void *endpointData);
/* Domain id and tag, product version, lease, transport info, service,
 * security information, tokens and algorithms, each only when it differs
 * from what the reader assumes. */
PAVO_EXPORT int DISCBuiltinTopicParticipantBootstrapDataPlugin_serializeParameters(
    void *endpointData, const struct DISCBuiltinTopicParticipantData *sample,
    struct MOXCdrStream *stream);
/* The bootstrap reader, ids as the split leaves them (0x4014 is 0x0014). */
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_deserializeBootstrapParameterValue(
    int *ok, struct DISCBuiltinTopicParticipantData *sample,
    struct DISCBuiltinTopicParticipantDataPool *pool, struct MOXCdrStream *stream,
    int vendorSpecific, uint32_t parameterId, int32_t parameterLength);
/* The form's parameter callback: common, then bootstrap, then the skip and
 * must-understand rules. */
PAVO_EXPORT int DISCBuiltinTopicParticipantBootstrapDataPlugin_deserializeParameterValue(
    void *endpointData, int *ok, struct DISCBuiltinTopicParticipantData *sample,
    struct MOXCdrStream *stream, uint32_t parameterId, int32_t parameterLength);
PAVO_EXPORT int DISCBuiltinTopicParticipantBootstrapDataPlugin_serialize(
    void *endpointData, const void *sample, struct MOXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointPluginQos);
/* *sample is a DISCBuiltinTopicParticipantData with a parameter record. */
PAVO_EXPORT int DISCBuiltinTopicParticipantBootstrapDataPlugin_deserialize(
    void *endpointData, void **sample, int *dropSample, struct MOXCdrStream *stream,
    int deserializeEncapsulation, int deserializeSample, void *endpointPluginQos);
PAVO_EXPORT int DISCBuiltinTopicParticipantDataPool_initializeBootstrapPoolsOnly(
    struct DISCBuiltinTopicParticipantDataPool *pool,
    const struct REDAFastBufferPoolGrowthProperty *growth);
PAVO_EXPORT void DISCBuiltinTopicParticipantDataPool_finalizeBootstrapPoolsOnly(
    struct DISCBuiltinTopicParticipantDataPool *pool);

/* The most bytes the bootstrap rows add from offset, the vendor protection
 * info included. */
PAVO_EXPORT uint32_t DISCBuiltinTopicParticipantBootstrapDataPlugin_getParametersMaxSizeSerialized(
    uint32_t currentAlignment, int32_t transportInfoListMaxLength, uint32_t identityTokenLength,
    uint32_t permissionsTokenLength);
/* The most bytes the bootstrap serialize writes for the endpoint's limits,
 * the GUID included; default unicast locators count when the local
 * participant has RTPS initial peers. */
PAVO_EXPORT uint32_t DISCBuiltinTopicParticipantBootstrapDataPlugin_getSerializedSampleMaxSize(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);

/* The offset after the bootstrap rows serialize writes from offset. */
PAVO_EXPORT uint32_t
DISCBuiltinTopicParticipantBootstrapDataPlugin_getBootstrapOnlySerializedSampleSize(
    void *endpointData, uint32_t currentAlignment,
    const struct DISCBuiltinTopicParticipantData *sample);
/* The bytes serialize writes from offset, the encapsulation excluded. */
PAVO_EXPORT uint32_t DISCBuiltinTopicParticipantBootstrapDataPlugin_getSerializedSampleSize(
    void *endpointData, uint32_t currentAlignment,
    const struct DISCBuiltinTopicParticipantData *sample);

/* ---- the configuration form ---- */

/* Name, role name, property list, default multicast locators, built-in
 * endpoint masks, reachability lease and user data (extended header when
 * it does not fit a 16-bit length). */
PAVO_EXPORT int DISCBuiltinTopicParticipantConfigDataPlugin_serializeParameters(
    void *endpointData, const struct DISCBuiltinTopicParticipantData *sample,
    struct MOXCdrStream *stream);
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_deserializeConfigParameterValue(
    int *ok, struct DISCBuiltinTopicParticipantData *sample,
    struct DISCBuiltinTopicParticipantDataPool *pool, struct MOXCdrStream *stream,
    uint32_t parameterId);
/* Common (default unicast always), then configuration; bootstrap ids are
 * unknown here. */
PAVO_EXPORT int DISCBuiltinTopicParticipantConfigDataPlugin_deserializeParameterValue(
    void *endpointData, int *ok, struct DISCBuiltinTopicParticipantData *sample,
    struct MOXCdrStream *stream, uint32_t parameterId);
PAVO_EXPORT int DISCBuiltinTopicParticipantConfigDataPlugin_serialize(
    void *endpointData, const void *sample, struct MOXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointPluginQos);
PAVO_EXPORT int DISCBuiltinTopicParticipantConfigDataPlugin_deserialize(
    void *endpointData, void **sample, int *dropSample, struct MOXCdrStream *stream,
    int deserializeEncapsulation, int deserializeSample, void *endpointPluginQos);
PAVO_EXPORT int DISCBuiltinTopicParticipantDataPool_initializeConfigPoolsOnly(
    struct DISCBuiltinTopicParticipantDataPool *pool,
    const struct REDAFastBufferPoolGrowthProperty *growth);
PAVO_EXPORT void DISCBuiltinTopicParticipantDataPool_finalizeConfigPoolsOnly(
    struct DISCBuiltinTopicParticipantDataPool *pool);

/* The most bytes the configuration rows add from offset (user data with
 * the extended header when it needs one). */
PAVO_EXPORT uint32_t DISCBuiltinTopicParticipantConfigDataPlugin_getParametersMaxSizeSerialized(
    uint32_t currentAlignment, int32_t userDataMaxLength, int32_t propertyListMaxLength,
    int32_t propertyStringMaxLength);
PAVO_EXPORT uint32_t DISCBuiltinTopicParticipantConfigDataPlugin_getSerializedSampleMaxSize(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);

/* The offset after the configuration rows serialize writes from offset. */
PAVO_EXPORT uint32_t DISCBuiltinTopicParticipantConfigDataPlugin_getConfigOnlySerializedSampleSize(
    void *endpointData, uint32_t currentAlignment,
    const struct DISCBuiltinTopicParticipantData *sample);
PAVO_EXPORT uint32_t DISCBuiltinTopicParticipantConfigDataPlugin_getSerializedSampleSize(
    void *endpointData, uint32_t currentAlignment,
    const struct DISCBuiltinTopicParticipantData *sample);

/* ---- the full form ---- */

/* Ports of the legacy port parameters, the legacy protocol version and
 * vendor id (which gates later vendor parameters); always 0, so that the
 * must-understand rule still applies to its ids. */
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_deserializeLegacyParameterValue(
    int *ok, struct DISCBuiltinTopicParticipantData *sample, struct MOXCdrStream *stream,
    uint32_t parameterId);
/* Common, bootstrap, configuration, then legacy; unknown ids are skipped
 * without a message. */
PAVO_EXPORT int DISCBuiltinTopicParticipantDataPlugin_deserializeParameterValue(
    void *endpointData, int *ok, struct DISCBuiltinTopicParticipantData *sample,
    struct MOXCdrStream *stream, uint32_t parameterId, int32_t parameterLength);
/* GUID, 0x800F, protocol version and vendor id (left out under the
 * optimization when they equal the context's), then the configuration,
 * bootstrap and common parameters. */
PAVO_EXPORT int DISCBuiltinTopicParticipantDataPlugin_serialize(
    void *endpointData, const void *sample, struct MOXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointPluginQos);
PAVO_EXPORT int DISCBuiltinTopicParticipantDataPlugin_deserialize(
    void *endpointData, void **sample, int *dropSample, struct MOXCdrStream *stream,
    int deserializeEncapsulation, int deserializeSample, void *endpointPluginQos);
/* The common, bootstrap and configuration groups. */
PAVO_EXPORT int DISCBuiltinTopicParticipantDataPool_initializeAllPools(
    struct DISCBuiltinTopicParticipantDataPool *pool,
    const struct REDAFastBufferPoolGrowthProperty *growth);
PAVO_EXPORT void DISCBuiltinTopicParticipantDataPool_finalizeAllPools(
    struct DISCBuiltinTopicParticipantDataPool *pool);

PAVO_EXPORT uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleSize(
    void *endpointData, uint32_t currentAlignment,
    const struct DISCBuiltinTopicParticipantData *sample);

/* ---- copy and compare of the forms ---- */

PAVO_EXPORT int DISCBuiltinTopicParticipantBootstrapDataPluginSupport_compareBootstrapOnly(
    const struct DISCBuiltinTopicParticipantData *a,
    const struct DISCBuiltinTopicParticipantData *b);
PAVO_EXPORT int DISCBuiltinTopicParticipantConfigDataPluginSupport_compareConfigOnly(
    const struct DISCBuiltinTopicParticipantData *a,
    const struct DISCBuiltinTopicParticipantData *b, int withUnicast);
/* Without the unicast flag the metatraffic and default unicast lists are
 * left out; the multicast lists always count. */
PAVO_EXPORT int DISCBuiltinTopicParticipantDataPluginSupport_compareEx(
    const struct DISCBuiltinTopicParticipantData *a,
    const struct DISCBuiltinTopicParticipantData *b, int withUnicast);
PAVO_EXPORT int DISCBuiltinTopicParticipantDataPluginSupport_compare(
    const struct DISCBuiltinTopicParticipantData *a,
    const struct DISCBuiltinTopicParticipantData *b);
PAVO_EXPORT int DISCBuiltinTopicParticipantDataPluginSupport_compare_without_locators(
    const struct DISCBuiltinTopicParticipantData *a,
    const struct DISCBuiltinTopicParticipantData *b);
/* The destination has its buffers; a failed copy leaves it partly
 * updated. The domain tag goes into the destination's property list. */
PAVO_EXPORT int DISCBuiltinTopicParticipantBootstrapDataPlugin_copyBootstrapOnly(
    struct DISCBuiltinTopicParticipantData *destination,
    const struct DISCBuiltinTopicParticipantData *source);
PAVO_EXPORT int DISCBuiltinTopicParticipantConfigDataPlugin_copyConfigOnly(
    struct DISCBuiltinTopicParticipantData *destination,
    const struct DISCBuiltinTopicParticipantData *source);
PAVO_EXPORT int
DISCBuiltinTopicParticipantDataPlugin_copy(void *pluginSlot,
                                           struct DISCBuiltinTopicParticipantData *destination,
                                           const struct DISCBuiltinTopicParticipantData *source);

/* ---- the forms' own copy and compare, and writing without an endpoint ---- */

/* The common parameters, default unicast locators only when the local
 * participant has RTPS initial peers (the last argument is ignored). */
PAVO_EXPORT int DISCBuiltinTopicParticipantCommonDataPlugin_serializeParametersForBootstrap(
    void *endpointData, const struct DISCBuiltinTopicParticipantData *sample,
    struct MOXCdrStream *stream, int includeDefaultUnicast);
/* The common fields (default unicast locators when the local participant
 * has RTPS initial peers), then the bootstrap fields. */
PAVO_EXPORT int DISCBuiltinTopicParticipantBootstrapDataPlugin_copy(
    void *endpointData, struct DISCBuiltinTopicParticipantData *destination,
    const struct DISCBuiltinTopicParticipantData *source);
/* The common fields with default unicast locators, then the configuration
 * fields. */
PAVO_EXPORT int DISCBuiltinTopicParticipantConfigDataPlugin_copy(
    void *endpointData, struct DISCBuiltinTopicParticipantData *destination,
    const struct DISCBuiltinTopicParticipantData *source);
/* The common fields with the unicast lists, then the form's own. */
PAVO_EXPORT int DISCBuiltinTopicParticipantBootstrapDataPluginSupport_compare(
    const struct DISCBuiltinTopicParticipantData *a,
    const struct DISCBuiltinTopicParticipantData *b);
PAVO_EXPORT int DISCBuiltinTopicParticipantConfigDataPluginSupport_compare(
    const struct DISCBuiltinTopicParticipantData *a,
    const struct DISCBuiltinTopicParticipantData *b);
/* Serializes guid and parameter without an endpoint (no participant: no
 * default unicast locators in the bootstrap form), without the
 * encapsulation header, into buffer of *length bytes; *length gets the
 * bytes written. Without a buffer *length gets the exact size (0 fails,
 * logged). */
PAVO_EXPORT int DISCBuiltinTopicParticipantBootstrapDataPlugin_serializeToCdrBuffer(
    char *buffer, uint32_t *length, const struct MIGRtpsGuid *guid,
    const struct PRESParticipantParameter *parameter, int littleEndian,
    struct PRESRtpsContext *context);
/* As above for the full form; the property list is written without a size
 * bound. */
PAVO_EXPORT int DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(
    char *buffer, uint32_t *length, const struct MIGRtpsGuid *guid,
    const struct PRESParticipantParameter *parameter, int littleEndian,
    struct PRESRtpsContext *context);

/* The common print, then the form's fields at indent + 1. The ...Only
 * forms print the form's fields alone, at indent. */
PAVO_EXPORT void DISCBuiltinTopicParticipantBootstrapDataPluginSupport_print(
    const struct DISCBuiltinTopicParticipantData *sample, const char *name, int indent);
PAVO_EXPORT void DISCBuiltinTopicParticipantBootstrapDataPluginSupport_printBootstrapOnly(
    const struct DISCBuiltinTopicParticipantData *sample, const char *name, int indent);
PAVO_EXPORT void DISCBuiltinTopicParticipantConfigDataPluginSupport_print(
    const struct DISCBuiltinTopicParticipantData *sample, const char *name, int indent);
PAVO_EXPORT void DISCBuiltinTopicParticipantConfigDataPluginSupport_printConfigOnly(
    const struct DISCBuiltinTopicParticipantData *sample, const char *name, int indent);
PAVO_EXPORT void DISCBuiltinTopicParticipantDataPluginSupport_print(
    const struct DISCBuiltinTopicParticipantData *sample, const char *name, int indent);

/* ---- the process-wide plugin records ---- */

/* The record with the key slots filled (key hash, key kind, key size,
 * key writer and reader); the forms fill their own. NULL (logged) when out
 * of memory. */
PAVO_EXPORT struct PRESTypePlugin *DISCBuiltinTopicParticipantCommonDataPlugin_new(void);
PAVO_EXPORT void DISCBuiltinTopicParticipantCommonDataPlugin_delete(struct PRESTypePlugin *plugin);
/* The address of the form's process-wide slot, its record created on first
 * use; with takeLock the check and the creation run under the global lock.
 * The slot stays empty when the record cannot be made; NULL when the lock
 * cannot be taken. The owner that deletes the record empties the slot. */
PAVO_EXPORT struct PRESTypePlugin **
DISCBuiltinTopicParticipantBootstrapDataPlugin_assert(int takeLock);
PAVO_EXPORT struct PRESTypePlugin **
DISCBuiltinTopicParticipantConfigDataPlugin_assert(int takeLock);
PAVO_EXPORT struct PRESTypePlugin **DISCBuiltinTopicParticipantDataPlugin_assert(int takeLock);

/* The most bytes serialize writes for the endpoint's limits (none without
 * endpoint data), the GUID and the vendor protection info included. */
PAVO_EXPORT uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);

PAVO_END_C_DECLS
#endif
