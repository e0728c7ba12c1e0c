// Stand-ins for the remote participants subsystem: the operations the
// participant calls by name, each forwarding to its hook.
#include "osapi/osapi_heap.h"
#include "pres/participantStandIns.hpp"
#include "pres/pres_participant.h"

// Stands for the remote participants subsystem's purge listener record.
struct PRESRemoteParticipantPurgeListener {
    struct PRESParticipant *participant;
};

namespace pres {

ParticipantStandInHooks &participantStandInHooks() {
    static ParticipantStandInHooks hooks{};
    return hooks;
}

} // namespace pres

extern "C" {

// Stand-in for the remote participants subsystem.
struct PRESRemoteParticipantPurgeListener *
PRESRemoteParticipantPurgeListener_new(struct PRESParticipant *participant) {
    if (auto hook = pres::participantStandInHooks().purgeListenerNew; hook != nullptr) {
        return hook(participant);
    }
    PRESRemoteParticipantPurgeListener *listener = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&listener, struct PRESRemoteParticipantPurgeListener)) {
        return nullptr;
    }
    listener->participant = participant;
    return listener;
}

// Stand-in for the remote participants subsystem: the "DP PURGE" event is
// posted once its handler exists.
int PRESRemoteParticipantPurgeListener_start(struct PRESRemoteParticipantPurgeListener *listener) {
    if (auto hook = pres::participantStandInHooks().purgeListenerStart; hook != nullptr) {
        return hook(listener);
    }
    return listener != nullptr ? 1 : 0;
}

// Stand-in for the remote participants subsystem.
void PRESRemoteParticipantPurgeListener_delete(
    struct PRESRemoteParticipantPurgeListener *listener) {
    if (auto hook = pres::participantStandInHooks().purgeListenerDelete; hook != nullptr) {
        hook(listener);
        return;
    }
    if (listener != nullptr) {
        MOXOsapiHeap_freeStructure(listener);
    }
}

// Stand-in for the remote participants subsystem.
void PRESParticipant_finalizeRemovedRemoteParticipantIdentityHandleList(
    struct PRESParticipant *participant, struct REDAWorker *worker) {
    if (auto hook = pres::participantStandInHooks().finalizeRemovedIdentityList; hook != nullptr) {
        hook(participant, worker);
    }
}

// Stand-in for the remote participants subsystem.
int PRESParticipant_removeIgnoredSubjectNames(struct PRESParticipant *participant,
                                              struct REDAWorker *worker) {
    if (auto hook = pres::participantStandInHooks().removeIgnoredSubjectNames; hook != nullptr) {
        return hook(participant, worker);
    }
    return 1;
}

// Stand-in for the remote participants subsystem.
int PRESParticipant_removeUnmatchedRemoteParticipants(struct PRESParticipant *participant,
                                                      const void *change,
                                                      struct REDAWorker *worker) {
    if (auto hook = pres::participantStandInHooks().removeUnmatchedRemoteParticipants;
        hook != nullptr) {
        return hook(participant, change, worker);
    }
    return 1;
}

// Stand-in for the pub/sub service's instance state request service.
void PRESInstanceStateRequestService_delete(struct PRESInstanceStateRequestService *service,
                                            struct REDAWorker *worker) {
    if (auto hook = pres::participantStandInHooks().instanceStateRequestServiceDelete;
        hook != nullptr) {
        hook(service, worker);
    }
}

} // extern "C"
