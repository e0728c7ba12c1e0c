/* pres/pres_interParticipantData.h: the liveliness message that participants
 * exchange to assert their liveliness (a GUID prefix, a kind and opaque
 * octets) and its type plugin, registered under the type name
 * "PRESInterParticipantParameter".
 *
 * On the wire the three prefix words and the kind are big-endian whatever
 * the encapsulation; only the data length follows the encapsulation's byte
 * order. Received octets live in buffers of a pool sized by the endpoint's
 * "PRESInterParticipantDataMaxLength" property (absent: 0, and any received
 * data is refused). Nothing here locks: an endpoint data is used under its
 * endpoint's exclusive area. */
#ifndef pres_interParticipantData_h
#define pres_interParticipantData_h
#include "osapi/osapi_export.h"
#include "pres/pres_sequence.h"
#include "pres/pres_typePlugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXCdrStream;
struct MIGRtpsKeyHash;
struct REDABuffer;
struct REDAFastBufferPool;
struct PRESTypePluginDefaultEndpointData;
struct PRESTypePluginDefaultParticipantData;

#define PRES_INTER_PARTICIPANT_TYPE_NAME "PRESInterParticipantParameter"
#define PRES_INTER_PARTICIPANT_PLUGIN_TYPE_NAME "PRESInterParticipant"
#define PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY "PRESInterParticipantDataMaxLength"

/* Kinds that receivers act on; any other value is carried and ignored. */
#define PRES_INTER_PARTICIPANT_KIND_AUTOMATIC 1
#define PRES_INTER_PARTICIPANT_KIND_MANUAL 2

/* The instance key: the participant's GUID prefix and the kind. */
struct PRESInterParticipantKey {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    uint32_t kind;
};

struct PRESInterParticipantData {
    struct PRESInterParticipantKey key;
    /* Empty as written by the channel; on a reader its maximum is the
     * endpoint's data maximum length. */
    struct PRESSequenceOctet data;
};

struct PRESInterParticipantDataPool {
    struct PRESTypePluginDefaultParticipantData *participantData;
    int32_t maxLength;
    struct REDAFastBufferPool *bufferPool; /* maxLength-byte buffers; NULL at 0 */
};

/* What onEndpointAttached returns; it owns both records. */
struct PRESInterParticipantDataTypePluginEndpointData {
    struct PRESTypePluginDefaultEndpointData *defaultEndpointData;
    struct PRESInterParticipantDataPool *dataPool;
};

/* ---- the key ---- */

/* The four words, big-endian, no alignment; 1 or 0 (no room). */
PAVO_EXPORT int PRESInterParticipantKey_serialize(struct MOXCdrStream *stream,
                                                  const struct PRESInterParticipantKey *key);
PAVO_EXPORT int PRESInterParticipantKey_deserialize(struct MOXCdrStream *stream,
                                                    struct PRESInterParticipantKey *key);
/* 16 bytes from currentAlignment rounded up to 4, relative to it. */
PAVO_EXPORT uint32_t PRESInterParticipantKey_getMaxSizeSerialized(uint32_t currentAlignment);
PAVO_EXPORT void PRESInterParticipantKey_print(const struct PRESInterParticipantKey *key,
                                               const char *title, int indent);
PAVO_EXPORT void PRESInterParticipantKey_copy(struct PRESInterParticipantKey *destination,
                                              const struct PRESInterParticipantKey *source);

/* ---- the plugin record ---- */

/* NULL (logged) when memory is exhausted. */
PAVO_EXPORT struct PRESTypePlugin *PRESInterParticipantDataTypePlugin_new(void);
PAVO_EXPORT void PRESInterParticipantDataPlugin_delete(struct PRESTypePlugin *plugin);

/* ---- the plugin's operations (the record's slots) ---- */

PAVO_EXPORT void *PRESInterParticipantDataTypePlugin_onParticipantAttached(
    void *registrationData, const void *participantInfo, int topLevelRegistration,
    void *containerContext, struct MOXCdrTypeCode *typeCode);
PAVO_EXPORT void PRESInterParticipantDataTypePlugin_onParticipantDetached(void *participantData);
/* NULL (logged) on a failure, with nothing left behind; a non-numeric data
 * maximum length fails. */
PAVO_EXPORT void *PRESInterParticipantDataTypePlugin_onEndpointAttached(
    void *participantData, const struct PRESTypePluginEndpointInfo *endpointInfo,
    int topLevelRegistration, void *containerContext);
/* NULL is ignored. */
PAVO_EXPORT void PRESInterParticipantDataTypePlugin_onEndpointDetached(void *endpointData);
/* 0 (logged) when the destination's maximum cannot hold the source's data. */
PAVO_EXPORT int PRESInterParticipantDataTypePlugin_copy(void *endpointData, void *destination,
                                                        const void *source);
PAVO_EXPORT void
PRESInterParticipantDataTypePlugin_initialize_ex(struct PRESInterParticipantData *sample);
PAVO_EXPORT void *PRESInterParticipantDataTypePluginEndpointData_createSample(void);
PAVO_EXPORT void PRESInterParticipantDataTypePluginEndpointData_deleteSample(void *sample);
PAVO_EXPORT void *PRESInterParticipantDataTypePluginEndpointData_createKey(void);
PAVO_EXPORT void PRESInterParticipantDataTypePluginEndpointData_deleteKey(void *key);
PAVO_EXPORT void *PRESInterParticipantDataTypePlugin_createSample(void *endpointData);
PAVO_EXPORT void PRESInterParticipantDataTypePlugin_deleteSample(void *endpointData, void *sample);
/* The four key words, big-endian, length 16; no digest. */
PAVO_EXPORT int PRESInterParticipantDataTypePlugin_instanceToKeyHash(void *endpointData,
                                                                     struct MIGRtpsKeyHash *keyHash,
                                                                     const void *sample,
                                                                     uint16_t encapsulationId);
PAVO_EXPORT int PRESInterParticipantDataTypePlugin_serializedSampleToKeyHash(
    void *endpointData, struct MOXCdrStream *stream, struct MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos);
/* The header carries the stream's encapsulation kind and options. */
PAVO_EXPORT int PRESInterParticipantDataTypePlugin_serialize(
    void *endpointData, const void *sample, struct MOXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointPluginQos);
/* Encapsulations 4, 5 and above 11 fail; data above the sequence's maximum
 * fails. A non-empty sample holds a pool buffer until it is returned. */
PAVO_EXPORT int PRESInterParticipantDataTypePlugin_deserialize(
    void *endpointData, void **sample, int *dropSample, struct MOXCdrStream *stream,
    int deserializeEncapsulation, int deserializeSample, void *endpointPluginQos);
PAVO_EXPORT void *PRESInterParticipantDataTypePlugin_getSample(void *endpointData, void **handle);
/* Gives the sample's data buffer back to the pool first. */
PAVO_EXPORT void PRESInterParticipantDataTypePlugin_returnSample(void *endpointData, void *sample,
                                                                 void *handle);
PAVO_EXPORT uint32_t PRESInterParticipantDataTypePlugin_getSerializedSampleMaxSize(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
/* 2: a user key. */
PAVO_EXPORT int PRESInterParticipantDataTypePlugin_getKeyKind(void *endpointData);
PAVO_EXPORT void *PRESInterParticipantDataTypePlugin_getKey(void *endpointData, void **handle);
PAVO_EXPORT void PRESInterParticipantDataTypePlugin_returnKey(void *endpointData, void *key,
                                                              void *handle);
PAVO_EXPORT uint32_t PRESInterParticipantDataTypePlugin_getSerializedKeyMaxSize(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
PAVO_EXPORT int PRESInterParticipantDataTypePlugin_instanceToKey(void *endpointData, void *key,
                                                                 const void *sample);
PAVO_EXPORT int PRESInterParticipantDataTypePlugin_keyToInstance(void *endpointData, void *sample,
                                                                 const void *key);
PAVO_EXPORT int PRESInterParticipantDataTypePlugin_serializeKey(
    void *endpointData, const void *sample, struct MOXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeKey, void *endpointPluginQos);
PAVO_EXPORT int PRESInterParticipantDataTypePlugin_deserializeKey(
    void *endpointData, void **sample, int *dropSample, struct MOXCdrStream *stream,
    int deserializeEncapsulation, int deserializeKey, void *endpointPluginQos);
/* Buffers of the little-endian CDR encapsulation (1) whatever is asked. */
PAVO_EXPORT int PRESInterParticipantDataTypePlugin_getBuffer(void *endpointData,
                                                             struct REDABuffer *buffer,
                                                             uint16_t encapsulationId,
                                                             const void *sample);
PAVO_EXPORT void PRESInterParticipantDataTypePlugin_returnBuffer(void *endpointData,
                                                                 struct REDABuffer *buffer,
                                                                 uint16_t encapsulationId);
/* "NULL\n" for a missing sample. */
PAVO_EXPORT void
PRESInterParticipantDataTypePluginSupport_print(const struct PRESInterParticipantData *sample,
                                                const char *title, int indent);

PAVO_END_C_DECLS
#endif
