/* pres/pres_participantEndpoint.h: what the participant does for the groups
 * and endpoints of its pub/sub service: group creation through the service,
 * the table of ignored entities, the locators of local and remote endpoints,
 * and the participant's own liveliness.
 *
 * Locator lists hold at most 16 locators (a participant's multicast lists
 * 4). A count outside 0 to the list's capacity fails the operation before
 * any locator is read, except -1 where it has a meaning: an endpoint's
 * multicast list that takes no multicast locator, and a current list that
 * takes nothing.
 *
 * Every operation but the liveliness assertions takes the calling worker
 * last. */
#ifndef pres_participantEndpoint_h
#define pres_participantEndpoint_h
#include "mig/mig_rtps.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_qos.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAExclusiveArea;
struct REDAWorker;

/* ---- groups ---- */

/* Slot 0 of the service, given the caller's word and group arguments as
 * they are (see PRESServiceCreateGroupFnc). autoEnable (may be NULL)
 * receives the participant's autoenableCreatedEntities, only for a group
 * made. */
PAVO_EXPORT void *PRESParticipant_createGroup(struct PRESParticipant *participant, int *failReason,
                                              int *autoEnable, void *word, int kind,
                                              const void *property, void *listener,
                                              int32_t listenerMask,
                                              struct REDAExclusiveArea *groupArea,
                                              struct REDAWorker *worker);
/* Slot 1 of the group's own service. */
PAVO_EXPORT int PRESParticipant_destroyGroup(struct PRESParticipant *participant, int *failReason,
                                             void *group, struct REDAWorker *worker);

/* ---- ignored entities ---- */

/* Records the GUID; one already there stays. 0 beyond the participant's
 * maximum number of ignored entities. */
PAVO_EXPORT int PRESParticipant_assertEntityToIgnoreTable(struct PRESParticipant *participant,
                                                          const struct MIGRtpsGuid *guid,
                                                          struct REDAWorker *worker);
/* Ignores the GUID and removes the remote endpoint from the service; one
 * the service does not know is still ignored. */
PAVO_EXPORT int PRESParticipant_ignoreRemoteEndpoint(struct PRESParticipant *participant,
                                                     const struct MIGRtpsGuid *guid,
                                                     struct REDAWorker *worker);
/* The "ignoredEntity" table's record finalizer (data: the participant). */
PAVO_EXPORT void PRESParticipant_finalizeIgnoredEntityRecord(void *participant, const void *key,
                                                             const void *readOnlyArea,
                                                             void *readWriteArea,
                                                             struct REDAWorker *worker);

/* ---- endpoint locators ---- */

#define PRES_ENDPOINT_LOCATOR_UNICAST 0
#define PRES_ENDPOINT_LOCATOR_MULTICAST 1

/* A local endpoint's locators (mode unicast or multicast): its own list
 * (may be NULL) when it has one, else the participant's (property may be
 * NULL: the participant's own is read) by the endpoint's kind. */
PAVO_EXPORT int PRESParticipant_fillLocalEndpointLocator(
    struct PRESParticipant *participant, int32_t *count, struct MOXNetioLocator *locators,
    const struct PRESLocatorQosPolicy *own,
    const struct PRESDataRepresentationQosPolicy *encapsulations, uint32_t objectId, int32_t mode,
    const struct PRESParticipantProperty *property, struct REDAWorker *worker);
/* A remote endpoint's unicast locators: its announced list, else derived
 * from its participant (remoteParameter may be NULL: the record is read). */
PAVO_EXPORT int PRESParticipant_fillRemoteEndpointUnicastLocatorQos(
    struct PRESParticipant *participant, struct PRESLocatorDerivableQosPolicy *result,
    const struct PRESLocatorQosPolicy *current, const struct PRESLocatorQosPolicy *announced,
    const struct PRESDataRepresentationQosPolicy *encapsulations, const struct MIGRtpsGuid *guid,
    const struct PRESParticipantParameter *remoteParameter,
    const struct PRESParticipantProperty *property, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_fillRemoteEndpointMulticastLocatorQos(
    struct PRESParticipant *participant, struct PRESLocatorDerivableQosPolicy *result,
    const struct PRESLocatorQosPolicy *announced,
    const struct PRESDataRepresentationQosPolicy *encapsulations, const struct MIGRtpsGuid *guid,
    struct REDAWorker *worker);
/* result: one entry per announced locator, combined with an equivalent
 * current UDPv4 WAN one. changed (may be NULL) is set when result differs
 * from current, never cleared. */
PAVO_EXPORT int PRESParticipant_combineDestinations(struct PRESParticipant *participant,
                                                    int *changed,
                                                    struct PRESLocatorQosPolicy *result,
                                                    const struct PRESLocatorQosPolicy *current,
                                                    const struct PRESLocatorQosPolicy *announced,
                                                    struct REDAWorker *worker);
/* The remote participant's announced data, locators and partition
 * (parameter's partition buffer is the caller's). 0 when it is not known. */
PAVO_EXPORT int PRESParticipant_getRemoteParticipantProperty(
    struct PRESParticipant *participant, struct PRESParticipantParameter *parameter,
    const struct MIGRtpsGuid *guidPrefix, struct REDAWorker *worker);

/* ---- the participant's liveliness ---- */

/* Called on every write of a local writer, from any thread; 1. */
PAVO_EXPORT int PRESParticipant_assertLiveliness(struct PRESParticipant *participant);
PAVO_EXPORT int PRESParticipant_updateLiveliness(struct PRESParticipant *participant,
                                                 const struct MOXNtpTime *time);
PAVO_EXPORT int PRESParticipant_getLastLivelinessUpdate(struct PRESParticipant *participant,
                                                        struct MOXNtpTime *time);
/* Clears the assertion, takes now as the last refresh (into time when
 * given) and tells the liveliness channel under the exclusive area. */
PAVO_EXPORT int PRESParticipant_refreshInternal(struct PRESParticipant *participant,
                                                struct MOXNtpTime *time, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_refresh(struct PRESParticipant *participant,
                                        struct REDAWorker *worker);
/* Refreshes when an assertion came since the last refresh; else time is
 * the last refresh and nothing else happens. */
PAVO_EXPORT int PRESParticipant_checkLiveliness(struct PRESParticipant *participant,
                                                struct MOXNtpTime *time, struct REDAWorker *worker);
/* selector 0 or not 0 picks one of the two automatic periods; the channel
 * hears of a change only. */
PAVO_EXPORT void PRESParticipant_setLivelinessUpdateRate(struct PRESParticipant *participant,
                                                         const struct MOXNtpTime *period,
                                                         int32_t selector,
                                                         struct REDAWorker *worker);
/* The own prefix: the last refresh and now; another: the remote
 * participant's pair of times of that kind. 0 for an unknown prefix. */
PAVO_EXPORT int PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
    struct PRESParticipant *participant, struct MOXNtpTime *lastLiveliness,
    struct MOXNtpTime *companion, const struct MIGRtpsGuid *guidPrefix, int32_t kind,
    struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
