// The participant listener, the local participant config listener, the
// pub/sub service and the service's endpoint configuration listeners.
#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "reda/guards.hpp"
#include "reda/reda_worker.h"

namespace {

using namespace pavo::pres::participant;

// Installs and hands out the participant's listeners and its service, and passes endpoint listener
// and removal requests on to that service through its operation slots. The participant listener
// and its mask are stored without the exclusive area, while the config listener and the service
// are stored inside it. Until a service is set, the requests passed on find no function and answer
// 0 or null.
const char *workerName(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

// Stores value under the participant's area. leaveResult: what a failed
// leave after the store returns. The members stored so are read without the
// area on the event and receive threads, so the store is a release.
template <typename T>
int storeUnderArea(PRESParticipant *me, T *&member, T *value, int leaveResult, REDAWorker *worker) {
    // When the area cannot be entered, the member keeps its old value and the call gives 0.
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!area) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE, "worker %s !EA",
                                  workerName(worker));
        return 0;
    }
    pavo::storeRelease(member, value);
    // Released by hand, because the guard's destructor could not tell the caller of a failure. The
    // new value is already visible at this point, so leaveResult decides how a failed leave
    // counts.
    if (!area.release()) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE, "worker %s !EA",
                                  workerName(worker));
        return leaveResult;
    }
    return 1;
}

// Null when no service is set or the slot is empty. The cast checks nothing, so the caller must
// name the function type that belongs to the slot.
template <typename Fnc> Fnc serviceSlot(const PRESParticipant *me, int slot) {
    return me->service != nullptr ? reinterpret_cast<Fnc>(me->service->operations[slot]) : nullptr;
}

} // namespace

extern "C" {

// Stores the listener and the mask first, so a return of 0 means that an event could not be posted
// while both are already in place. A participant that is not enabled, or a null listener, ends
// with the store alone and posts nothing.
int PRESParticipant_setListener(struct PRESParticipant *me,
                                const struct PRESParticipantListener *listener, uint32_t mask,
                                struct REDAWorker *) {
    pavo::storeRelaxed(me->listener, listener);
    pavo::storeRelaxed(me->listenerMask, mask);
    if (pavo::loadAcquire(me->state) != PRES_PARTICIPANT_STATE_ENABLED || listener == nullptr) {
        return 1;
    }
    // This event does not depend on the mask; it needs identity validation to be supported and the
    // advance notification to be switched on.
    if (PRESParticipant_isValidateIdentityStatusSupported(me) &&
        PRESParticipant_isCertificateExpirationAdvanceNotificationEnabled(me) &&
        !participantPostEvent(me, me->notifyInvalidLocalIdentityStatusAdvanceNotice,
                              MOX_NTP_TIME_ZERO, MOX_NTP_TIME_ZERO, nullptr, 0, 0,
                              "SET LISTENER")) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                  "Notify invalid local credential event.\n");
        return 0;
    }
    // Posted only when the mask holds this status bit. A mask of 0 therefore skips it and the call
    // still gives 1.
    if ((mask & PRES_INCONSISTENT_TOPIC_STATUS) != 0 &&
        !participantPostEvent(me, me->notifyInconsistentTopicListener, MOX_NTP_TIME_ZERO,
                              MOX_NTP_TIME_ZERO, nullptr, 0, 0, "SET LISTENER")) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                  "Notify inconsistent topic event.\n");
        return 0;
    }
    return 1;
}

const struct PRESParticipantListener *
PRESParticipant_getListener(const struct PRESParticipant *me) {
    // The listener and the mask are two separate loads, so a caller that needs a matching pair
    // must not run beside PRESParticipant_setListener.
    return pavo::loadRelaxed(me->listener);
}

uint32_t PRESParticipant_getListenerMask(const struct PRESParticipant *me) {
    return pavo::loadRelaxed(me->listenerMask);
}

int PRESParticipant_setLocalParticipantConfigListener(
    struct PRESParticipant *me, struct PRESLocalParticipantConfigListener *listener,
    struct REDAWorker *worker) {
    // A failed leave counts as success here, since the listener is stored by then.
    return storeUnderArea(me, me->localParticipantConfigListener, listener, 1, worker);
}

struct PRESLocalParticipantConfigListener *
PRESParticipant_getLocalParticipantConfigListener(const struct PRESParticipant *me) {
    return pavo::loadAcquire(me->localParticipantConfigListener);
}

int PRESParticipant_setService(struct PRESParticipant *me, struct PRESService *service,
                               struct REDAWorker *worker) {
    // A failed leave gives 0 here, yet the service stays stored.
    return storeUnderArea(me, me->service, service, 0, worker);
}

int PRESParticipant_setLocalEndpointConfigListener(struct PRESParticipant *me, void *listener,
                                                   struct REDAWorker *worker) {
    const auto set = serviceSlot<PRESServiceSetEndpointConfigListenerFnc>(
        me, PRES_SERVICE_SLOT_SET_LOCAL_ENDPOINT_CONFIG_LISTENER);
    // 0 stands for a missing service, for an empty slot and for a 0 from the service itself.
    return set != nullptr ? set(me->service, listener, worker) : 0;
}

void *PRESParticipant_getLocalEndpointConfigListener(struct PRESParticipant *me,
                                                     struct REDAWorker *worker) {
    const auto get = serviceSlot<PRESServiceGetEndpointConfigListenerFnc>(
        me, PRES_SERVICE_SLOT_GET_LOCAL_ENDPOINT_CONFIG_LISTENER);
    // Null can mean that no listener is set, or that there is no service or slot to ask.
    return get != nullptr ? get(me->service, worker) : nullptr;
}

int PRESParticipant_setRemoteEndpointConfigListener(struct PRESParticipant *me, void *listener,
                                                    struct REDAWorker *worker) {
    const auto set = serviceSlot<PRESServiceSetEndpointConfigListenerFnc>(
        me, PRES_SERVICE_SLOT_SET_REMOTE_ENDPOINT_CONFIG_LISTENER);
    return set != nullptr ? set(me->service, listener, worker) : 0;
}

void *PRESParticipant_getRemoteEndpointConfigListener(struct PRESParticipant *me,
                                                      struct REDAWorker *worker) {
    const auto get = serviceSlot<PRESServiceGetEndpointConfigListenerFnc>(
        me, PRES_SERVICE_SLOT_GET_REMOTE_ENDPOINT_CONFIG_LISTENER);
    return get != nullptr ? get(me->service, worker) : nullptr;
}

int PRESParticipant_removePendingForRemovalRemoteEndpointsFromService(
    struct PRESParticipant *me, const struct MIGRtpsGuid *guid, struct REDAWorker *worker) {
    const auto remove = serviceSlot<PRESServiceRemovePendingForRemovalRemoteEndpointsFnc>(
        me, PRES_SERVICE_SLOT_REMOVE_PENDING_FOR_REMOVAL_REMOTE_ENDPOINTS);
    // guid must not be null, because both log lines read its fields.
    if (remove == nullptr || !remove(me->service, 0, guid, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                  "Remote pending for removal endpoints of %s (guid: "
                                  "0x%08X,0x%08X,0x%08X:0x%08X) from service.\n",
                                  entityKindText(guid->objectId), guid->hostId, guid->appId,
                                  guid->instanceId, guid->objectId);
        return 0;
    }
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_DELETE_TEMPLATE,
                     "All pending matching remote endpoints (guid: 0x%08X,0x%08X,0x%08X:0x%08X) "
                     "from service.\n",
                     guid->hostId, guid->appId, guid->instanceId, guid->objectId);
    return 1;
}

} // extern "C"
