/* disc/disc_participantState.h: the participant-state sample, what one
 * participant reports of another (accepted or ignored), keyed by the
 * participant reported on, and its process-wide type plugin. */
#ifndef disc_participantState_h
#define disc_participantState_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "pres/pres_typePlugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXCdrStream;
struct PRESTypePluginEndpointInfo;

#define DISC_PARTICIPANT_STATE_ACCEPTED 0
#define DISC_PARTICIPANT_STATE_IGNORED 1
/* What a freshly initialized sample holds. */
#define DISC_PARTICIPANT_STATE_UNKNOWN 2

struct DISCParticipantState {
    int32_t state;
    struct MIGRtpsGuid sourceParticipantGuid;
    struct MIGRtpsGuid subjectParticipantGuid; /* the key */
};

/* The process-wide slot holding the plugin, made on first use; with
 * takeGlobalLock the global lock is held during the call. NULL when the lock
 * cannot be taken or the plugin not allocated. */
PAVO_EXPORT struct PRESTypePlugin **DISCParticipantStateTypePlugin_assert(int takeGlobalLock);
/* Frees the plugin (NULL allowed); the owner clears the slot. */
PAVO_EXPORT void DISCParticipantStateTypePlugin_delete(struct PRESTypePlugin *plugin);

PAVO_EXPORT void *DISCParticipantStateTypePluginSupport_createData(void);
PAVO_EXPORT void DISCParticipantStateTypePluginSupport_destroyData(void *sample);
PAVO_EXPORT void *DISCParticipantStateTypePluginSupport_createKey(void);
PAVO_EXPORT void DISCParticipantStateTypePluginSupport_destroyKey(void *key);
/* State 2 and both GUIDs zero; 1. */
PAVO_EXPORT int
DISCParticipantStateTypePluginSupport_initializeData(struct DISCParticipantState *sample);
PAVO_EXPORT void
DISCParticipantStateTypePluginSupport_finalizeData(struct DISCParticipantState *sample);
PAVO_EXPORT void
DISCParticipantStateTypePluginSupport_print(const struct DISCParticipantState *sample,
                                            const char *description, int indent);

PAVO_EXPORT void *DISCParticipantStateTypePlugin_onParticipantAttached(void *registrationData,
                                                                       const void *participantInfo,
                                                                       int topLevelRegistration,
                                                                       void *containerContext,
                                                                       struct MOXCdrTypeCode *type);
PAVO_EXPORT void DISCParticipantStateTypePlugin_onParticipantDetached(void *participantData);
PAVO_EXPORT void *
DISCParticipantStateTypePlugin_onEndpointAttached(void *participantData,
                                                  const struct PRESTypePluginEndpointInfo *info,
                                                  int topLevelRegistration, void *containerContext);
PAVO_EXPORT void DISCParticipantStateTypePlugin_onEndpointDetached(void *endpointData);
PAVO_EXPORT int DISCParticipantStateTypePlugin_copy(void *endpointData, void *destination,
                                                    const void *source);
PAVO_EXPORT int DISCParticipantStateTypePlugin_instanceToKeyHash(void *endpointData,
                                                                 struct MIGRtpsKeyHash *keyHash,
                                                                 const void *sample,
                                                                 uint16_t encapsulationId);
PAVO_EXPORT int DISCParticipantStateTypePlugin_serializedSampleToKeyHash(
    void *endpointData, struct MOXCdrStream *stream, struct MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos);
PAVO_EXPORT int DISCParticipantStateTypePlugin_serialize(
    void *endpointData, const void *sample, struct MOXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeData, void *endpointPluginQos);
PAVO_EXPORT int DISCParticipantStateTypePlugin_deserialize(
    void *endpointData, void **sample, int *dropSample, struct MOXCdrStream *stream,
    int deserializeEncapsulation, int deserializeData, void *endpointPluginQos);
PAVO_EXPORT uint32_t DISCParticipantStateTypePlugin_getSerializedSampleMaxSize(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
PAVO_EXPORT int DISCParticipantStateTypePlugin_getKeyKind(void *endpointData);
PAVO_EXPORT uint32_t DISCParticipantStateTypePlugin_getSerializedKeyMaxSize(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
PAVO_EXPORT int DISCParticipantStateTypePlugin_instanceToKey(void *endpointData, void *key,
                                                             const void *sample);
PAVO_EXPORT int DISCParticipantStateTypePlugin_keyToInstance(void *endpointData, void *sample,
                                                             const void *key);
PAVO_EXPORT int DISCParticipantStateTypePlugin_serializeKey(
    void *endpointData, const void *sample, struct MOXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeKey, void *endpointPluginQos);
PAVO_EXPORT int DISCParticipantStateTypePlugin_deserializeKey(
    void *endpointData, void **sample, int *dropSample, struct MOXCdrStream *stream,
    int deserializeEncapsulation, int deserializeKey, void *endpointPluginQos);

PAVO_END_C_DECLS
#endif
