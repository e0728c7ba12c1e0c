/* pres/pres_participantService.h: what the participant hands to its pub/sub
 * service, its entity lookups and ignore checks, the walk over the remote
 * participants for the outer layer, the channels other layers register in
 * it, and its small accessors.
 *
 * A forwarder with a fail reason sets it to PRES_RETURN_ERROR before the
 * service runs; the service sets it, except where a comment says the
 * participant reports PRES_RETURN_OK itself. A forwarder needs the service
 * installed. Every operation takes the calling worker last. */
#ifndef pres_participantService_h
#define pres_participantService_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_service.h"
#include "pres/pres_topic.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESParticipant;
struct PRESTypePlugin;
struct REDACursor;
struct REDAWorker;

/* ---- forwarders ---- */

/* Through the group's service, with the topic's type plugin;
 * PRES_RETURN_OK for an endpoint. */
PAVO_EXPORT void *PRESParticipant_createLocalEndpoint(
    struct PRESParticipant *participant, int *failReason, int *autoEnable, void *group,
    struct PRESTopic *topic, int32_t objectId, const void *property, const void *listener,
    int32_t readerListenerWord, int32_t listenerMask, struct REDAWorker *worker);
/* Through the endpoint's service; PRES_RETURN_OK on success. */
PAVO_EXPORT int PRESParticipant_destroyLocalEndpoint(struct PRESParticipant *participant,
                                                     int *failReason, void *group, void *endpoint,
                                                     struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_assertRemoteEndpoint(struct PRESParticipant *participant,
                                                     int *failReason,
                                                     const struct MIGRtpsGuid *remoteGuid,
                                                     const void *endpointData,
                                                     struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_isRemoteEndpointMatched(struct PRESParticipant *participant,
                                                        int32_t localObjectId,
                                                        const struct MIGRtpsGuid *remoteGuid,
                                                        int32_t requireCompatible,
                                                        struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_removeRemoteEndpoint(struct PRESParticipant *participant,
                                                     int *failReason,
                                                     const struct MIGRtpsGuid *remoteGuid,
                                                     struct REDAWorker *worker);
/* count (may be NULL) is set to 0, then raised by what the service removed. */
PAVO_EXPORT int PRESParticipant_removeRemoteEndpointsByTopic(
    struct PRESParticipant *participant, int *failReason, int32_t *count,
    const struct REDAWeakReference *topicType, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_unregisterRemoteEndpoint(struct PRESParticipant *participant,
                                                         int *failReason,
                                                         const struct MIGRtpsGuid *remoteGuid,
                                                         struct REDAWorker *worker);
/* The endpoints of the remote participant of prefix's GUID prefix. */
PAVO_EXPORT int
PRESParticipant_unregisterRemoteEndpointsOfRemoteParticipant(struct PRESParticipant *participant,
                                                             const struct MIGRtpsGuid *prefix,
                                                             struct REDAWorker *worker);
/* Tells the service that the topic's topic data changed. */
PAVO_EXPORT int PRESTopic_notifyServiceOfTopicDataChange(struct PRESTopic *topic,
                                                         const struct PRESSequenceOctet *topicData,
                                                         struct REDAWorker *worker);
/* Topics (kind 0x0A, 0x8A with or without bit 0x40, and 0x3F) are found in
 * the participant's own table; every other GUID by the service. */
PAVO_EXPORT void *PRESParticipant_lookupEntity(struct PRESParticipant *participant, int *failReason,
                                               const struct MIGRtpsGuid *guid,
                                               struct REDAWorker *worker);
/* Runs inside the participant's exclusive area. */
PAVO_EXPORT int PRESParticipant_dispatchBuiltinChannelSample(struct PRESParticipant *participant,
                                                             int *failReason, const char *topicName,
                                                             int32_t serviceKind, void *unused,
                                                             void *sample, void *sampleInfo,
                                                             struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipant_finalizeFilteredRemoteReader(struct PRESParticipant *participant,
                                             const struct REDAWeakReference *filterType,
                                             struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipant_finalizeFilteredTypeWriter(struct PRESParticipant *participant,
                                           const struct REDAWeakReference *filterClassName,
                                           struct REDAWorker *worker);
/* The service's removal of the remote endpoints of pattern's GUID prefix
 * (its object id is where the walk starts), logged either way. */
PAVO_EXPORT int PRESParticipant_removeRemoteEndpointsFromService(
    struct PRESParticipant *participant, const struct MIGRtpsGuid *pattern,
    int32_t removeBuiltinDiscoveryEndpoints, int32_t matchingRemovalFlag,
    struct REDAWorker *worker);
/* Every remote endpoint with that object id. */
PAVO_EXPORT int PRESParticipant_removeRemoteEndpointsWithOid(struct PRESParticipant *participant,
                                                             uint32_t objectId,
                                                             struct REDAWorker *worker);
/* Every remote endpoint of prefix's GUID prefix. */
PAVO_EXPORT int PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(
    struct PRESParticipant *participant, const struct MIGRtpsGuid *prefix,
    int32_t matchingRemovalFlag, struct REDAWorker *worker);

/* ---- accessors and channels ---- */

PAVO_EXPORT struct PRESService *
PRESParticipant_getService(const struct PRESParticipant *participant);
PAVO_EXPORT void *PRESParticipant_getFacade(const struct PRESParticipant *participant);
PAVO_EXPORT void *PRESParticipant_getUserObject(const struct PRESParticipant *participant);
/* Any presentation-layer entity (struct PRESEntity at its head). */
PAVO_EXPORT void *PRESEntity_getUserObject(const void *entity);
/* Each channel registers itself when it is enabled; 1. */
PAVO_EXPORT int PRESParticipant_setInterParticipantChannel(struct PRESParticipant *participant,
                                                           void *channel);
PAVO_EXPORT int PRESParticipant_setLocatorPingChannel(struct PRESParticipant *participant,
                                                      void *channel);
PAVO_EXPORT int PRESParticipant_setSecurityChannel(struct PRESParticipant *participant,
                                                   void *channel);
/* Stored inside the exclusive area; 0 when it cannot be entered. */
PAVO_EXPORT int PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(
    struct PRESParticipant *participant, void *forwarder, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_isEnabled(const struct PRESParticipant *participant);
/* Always 0. */
PAVO_EXPORT uint32_t PRESParticipant_getStatusChanges(const struct PRESParticipant *participant);
/* The GUID's words big-endian, length 16, kind 1. */
PAVO_EXPORT void PRESParticipant_getInstanceHandle(const struct PRESParticipant *participant,
                                                   struct PRESInstanceHandle *handle);
/* 1 for an entity of this participant other than the participant itself. */
PAVO_EXPORT int PRESParticipant_containsEntity(const struct PRESParticipant *participant,
                                               const struct MIGRtpsGuid *guid);
PAVO_EXPORT int PRESParticipant_hasTopic(struct PRESParticipant *participant,
                                         struct REDAWorker *worker);

/* ---- lookups ---- */

PAVO_EXPORT const struct PRESTypePlugin *
PRESParticipant_getTypePluginFromTopic(struct PRESParticipant *participant,
                                       const struct PRESTopic *topic, struct REDAWorker *worker);
/* The first topic of that name; localTopic (may be NULL) receives its
 * record's weak reference. */
PAVO_EXPORT struct PRESTopic *
PRESParticipant_lookupTopicOrLocalTopicWR(struct PRESParticipant *participant,
                                          struct REDAWeakReference *localTopic,
                                          const char *topicName, struct REDAWorker *worker);
/* Copies the topic data into destination's buffer; without a buffer only
 * checks that the topic exists. */
PAVO_EXPORT int PRESParticipant_copyTopicDataFromLocalTopic(
    struct PRESParticipant *participant, struct PRESSequenceOctet *destination,
    const struct REDAWeakReference *localTopic, struct REDAWorker *worker);
/* 1 when the endpoint or its participant is ignored. */
PAVO_EXPORT int PRESParticipant_isEndpointIgnored(struct PRESParticipant *participant,
                                                  const struct MIGRtpsGuid *guid,
                                                  struct REDAWorker *worker);

/* ---- the remote participants, for the outer layer ----
 * begin locks the table for the worker until end, on the same worker. */

PAVO_EXPORT int PRESParticipant_lockTable(struct PRESParticipant *participant,
                                          struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_unlockTable(struct PRESParticipant *participant,
                                            struct REDAWorker *worker);
PAVO_EXPORT struct REDACursor *
PRESParticipant_getRemoteParticipantIterator(struct PRESParticipant *participant,
                                             struct REDAWorker *worker, int *recordCount);
PAVO_EXPORT void
PRESParticipant_returnRemoteParticipantIterator(struct PRESParticipant *participant,
                                                struct REDACursor *iterator);
PAVO_EXPORT int PRESParticipant_beginGetRemoteParticipants(struct PRESParticipant *participant,
                                                           struct REDACursor **iterator,
                                                           int *recordCount,
                                                           struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_endGetRemoteParticipants(struct PRESParticipant *participant,
                                                         struct REDACursor *iterator,
                                                         struct REDAWorker *worker);
/* 1 with the next remote participant's GUID prefix; 0 at the end with
 * PRES_RETURN_OK (the iterator starts over), or on failure. A remote
 * participant whose record is not complete (no configuration data yet, or
 * unregistered) is passed over without output unless enabled is given.
 * handle (may be NULL): with authentication, the remote identity handle once
 * authorization completed, else NULL; without, the participant's name. */
PAVO_EXPORT int PRESParticipant_getNextRemoteParticipant(struct PRESParticipant *participant,
                                                         struct MIGRtpsGuid *prefix, void **handle,
                                                         int *failReason, int32_t *enabled,
                                                         struct REDACursor *iterator,
                                                         struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
