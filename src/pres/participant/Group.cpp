// Publishers and subscribers, made and destroyed by the pub/sub service on
// behalf of the participant's users.
#include "ParticipantCursor.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_service.h"

namespace {

using namespace pavo::pres::participant;

template <typename Fnc> Fnc serviceSlot(const PRESService *service, int slot) {
    if (service == nullptr || service->operations[slot] == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Fnc>(service->operations[slot]);
}

} // namespace

extern "C" {

void *PRESParticipant_createGroup(struct PRESParticipant *participant, int *failReason,
                                  int *autoEnable, void *word, int kind, const void *property,
                                  void *listener, int32_t listenerMask,
                                  struct REDAExclusiveArea *groupArea, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr) {
        return nullptr;
    }
    PRESService *service = participant->service;
    const auto create =
        serviceSlot<PRESServiceCreateGroupFnc>(service, PRES_SERVICE_SLOT_CREATE_GROUP);
    if (create == nullptr) {
        return nullptr;
    }
    void *group = create(service, failReason, word, kind, property, listener, listenerMask,
                         groupArea, worker);
    if (group == nullptr) {
        return nullptr;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    if (autoEnable != nullptr) {
        *autoEnable = participant->property.autoenableCreatedEntities;
    }
    return group;
}

int PRESParticipant_destroyGroup(struct PRESParticipant *, int *failReason, void *group,
                                 struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (group == nullptr) {
        return 0;
    }
    // The group's own service, which may not be the participant's.
    PRESService *service = static_cast<PRESGroupHead *>(group)->service;
    const auto destroy =
        serviceSlot<PRESServiceDestroyGroupFnc>(service, PRES_SERVICE_SLOT_DESTROY_GROUP);
    if (destroy == nullptr) {
        return 0;
    }
    return destroy(service, failReason, group, worker);
}

} // extern "C"
