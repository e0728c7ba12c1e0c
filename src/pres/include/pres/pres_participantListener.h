/* pres/pres_participantListener.h: what the outer layer and the discovery
 * plugins attach to a participant (its listener, the local participant
 * config listener, the pub/sub service), enabling the participant, and the
 * inconsistent-topic status of its local topics with the topic listener.
 * Every operation takes the calling worker last. */
#ifndef pres_participantListener_h
#define pres_participantListener_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_participant.h"
#include "pres/pres_topic.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESService;
struct PRESTopic;
struct REDAWeakReference;
struct REDAWorker;

/* Bit 0 of a topic's or the participant's listener mask. */
#define PRES_INCONSISTENT_TOPIC_STATUS 0x00000001u
/* Bit 21 of the participant's listener mask. */
#define PRES_INVALID_LOCAL_IDENTITY_ADVANCE_NOTICE_STATUS 0x00200000u
/* The metric id the monitoring hook is given for an inconsistent topic. */
#define PRES_INCONSISTENT_TOPIC_METRIC_ID 0x0C689B9D

/* Service slots reached through the participant. */
#define PRES_SERVICE_SLOT_REMOVE_PENDING_FOR_REMOVAL_REMOTE_ENDPOINTS 12
#define PRES_SERVICE_SLOT_SET_LOCAL_ENDPOINT_CONFIG_LISTENER 16
#define PRES_SERVICE_SLOT_GET_LOCAL_ENDPOINT_CONFIG_LISTENER 17
#define PRES_SERVICE_SLOT_SET_REMOTE_ENDPOINT_CONFIG_LISTENER 18
#define PRES_SERVICE_SLOT_GET_REMOTE_ENDPOINT_CONFIG_LISTENER 19
#define PRES_SERVICE_SLOT_ENABLE_ALL_ENTITIES 29

/* Slot 12: the second argument is 0. */
typedef int (*PRESServiceRemovePendingForRemovalRemoteEndpointsFnc)(
    struct PRESService *service, int32_t zero, const struct MIGRtpsGuid *participantGuid,
    struct REDAWorker *worker);
typedef int (*PRESServiceSetEndpointConfigListenerFnc)(struct PRESService *service, void *listener,
                                                       struct REDAWorker *worker);
typedef void *(*PRESServiceGetEndpointConfigListenerFnc)(struct PRESService *service,
                                                         struct REDAWorker *worker);
/* Slot 29. */
typedef int (*PRESServiceEnableAllEntitiesFnc)(struct PRESService *service, int *failReason,
                                               struct REDAWorker *worker);

struct PRESInconsistentTopicStatus {
    int32_t totalCount;
    int32_t totalCountChange;
};

/* A topic's listener; called on the participant's event thread. */
struct PRESTopicListener;
typedef void (*PRESTopicListenerOnInconsistentTopicFnc)(
    const struct PRESTopicListener *listener, struct PRESTopic *topic,
    const struct PRESInconsistentTopicStatus *status, struct REDAWorker *worker);
struct PRESTopicListener {
    PRESTopicListenerOnInconsistentTopicFnc onInconsistentTopic;
    void *listenerData;
};

/* The participant's listener: its topic listener takes the statuses of the
 * topics that have none. */
typedef void (*PRESParticipantListenerOnInvalidLocalIdentityFnc)(
    struct PRESParticipant *participant, const struct MOXNtpTime *expiration,
    struct REDAWorker *worker);
struct PRESParticipantListener {
    void *listenerData;
    struct PRESTopicListener topicListener;
    PRESParticipantListenerOnInvalidLocalIdentityFnc onInvalidLocalIdentityStatusAdvanceNotice;
};

/* The outer layer's hook, called for every counted inconsistent topic with
 * the status, the topic, PRES_INCONSISTENT_TOPIC_METRIC_ID and 3. */
typedef void (*PRESMonitoringPushEventMetricFnc)(const void *status, struct PRESTopic *topic,
                                                 int32_t metricId, int32_t kind);
PAVO_EXPORT extern PRESMonitoringPushEventMetricFnc PRESMonitoring_g_pushEventMetricToDdsFunction;

/* ---- listeners and the service ---- */

/* Stored without a lock; once enabled, a listener set with bit 0 posts the
 * inconsistent-topic notification, and one with the advance notice the
 * local identity check. 0 when a post fails. */
PAVO_EXPORT int PRESParticipant_setListener(struct PRESParticipant *participant,
                                            const struct PRESParticipantListener *listener,
                                            uint32_t mask, struct REDAWorker *worker);
PAVO_EXPORT const struct PRESParticipantListener *
PRESParticipant_getListener(const struct PRESParticipant *participant);
PAVO_EXPORT uint32_t PRESParticipant_getListenerMask(const struct PRESParticipant *participant);
PAVO_EXPORT int PRESParticipant_setLocalParticipantConfigListener(
    struct PRESParticipant *participant, struct PRESLocalParticipantConfigListener *listener,
    struct REDAWorker *worker);
PAVO_EXPORT struct PRESLocalParticipantConfigListener *
PRESParticipant_getLocalParticipantConfigListener(const struct PRESParticipant *participant);
PAVO_EXPORT int PRESParticipant_setLocalEndpointConfigListener(struct PRESParticipant *participant,
                                                               void *listener,
                                                               struct REDAWorker *worker);
PAVO_EXPORT void *
PRESParticipant_getLocalEndpointConfigListener(struct PRESParticipant *participant,
                                               struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_setRemoteEndpointConfigListener(struct PRESParticipant *participant,
                                                                void *listener,
                                                                struct REDAWorker *worker);
PAVO_EXPORT void *
PRESParticipant_getRemoteEndpointConfigListener(struct PRESParticipant *participant,
                                                struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_setService(struct PRESParticipant *participant,
                                           struct PRESService *service, struct REDAWorker *worker);
/* The service's removal of the endpoints of participantGuid that wait for
 * removal; 1 or 0. */
PAVO_EXPORT int PRESParticipant_removePendingForRemovalRemoteEndpointsFromService(
    struct PRESParticipant *participant, const struct MIGRtpsGuid *participantGuid,
    struct REDAWorker *worker);

/* ---- enabling ---- */

/* State 0 to 1: the locators, the secure built-in endpoints, the identity
 * event thread, the purge listener. *autoenable (may be NULL) is 0 at entry
 * and the property's autoenable on success; a second call returns 1. */
PAVO_EXPORT int PRESParticipant_enable(struct PRESParticipant *participant, int32_t *autoenable,
                                       const struct PRESLocatorQosPolicy *defaultUnicast,
                                       const struct PRESLocatorQosPolicy *metatrafficUnicast,
                                       const struct PRESLocatorQosPolicy *metatrafficMulticast,
                                       const struct PRESTransportInfoSeq *transportInfo,
                                       struct REDAWorker *worker);
/* Tells the config listener and updates the trusted state. Returns 0 when
 * the listener could not start discovery (its enable result 0), the
 * partition list could not be copied or the trusted state not updated. */
PAVO_EXPORT int PRESParticipant_postEnable(struct PRESParticipant *participant,
                                           struct REDAWorker *worker);
/* Every local topic, then the service's entities; a failure does not stop
 * the others. */
PAVO_EXPORT int PRESParticipant_enableAllEntities(struct PRESParticipant *participant,
                                                  int *failReason, struct REDAWorker *worker);

/* ---- inconsistent topics ---- */

PAVO_EXPORT int
PRESParticipant_incrementInconsistentTopicCount(struct PRESParticipant *participant,
                                                const struct REDAWeakReference *topic,
                                                struct REDAWorker *worker);
/* readWriteArea: the topic's open read-write area. */
PAVO_EXPORT int PRESParticipant_invokeInconsistentTopicListener(
    struct PRESParticipant *participant, void *readWriteArea, const struct REDAWeakReference *topic,
    struct REDAWorker *worker);
/* Calls the listener for the topic now, on the calling thread. */
PAVO_EXPORT void
PRESParticipant_onInvokeInconsistentTopicListener(struct PRESParticipant *participant,
                                                  void *readWriteArea, struct REDAWorker *worker);
PAVO_EXPORT int PRESTopic_getInconsistentTopicStatus(struct PRESTopic *topic,
                                                     struct PRESInconsistentTopicStatus *status,
                                                     int clear, struct REDAWorker *worker);
PAVO_EXPORT int
PRESTopic_setInconsistentTopicStatus(struct PRESTopic *topic, int *failReason,
                                     const struct PRESInconsistentTopicStatus *status,
                                     struct REDAWorker *worker);
PAVO_EXPORT uint32_t PRESTopic_getStatusChanges(struct PRESTopic *topic, struct REDAWorker *worker);
PAVO_EXPORT int PRESTopic_setListener(struct PRESTopic *topic, int *failReason,
                                      const struct PRESTopicListener *listener, uint32_t mask,
                                      struct REDAWorker *worker);
PAVO_EXPORT const struct PRESTopicListener *PRESTopic_getListener(struct PRESTopic *topic,
                                                                  struct REDAWorker *worker);
PAVO_EXPORT int PRESTopic_callListener(struct PRESTopic *topic, int *failReason, uint32_t mask,
                                       struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
