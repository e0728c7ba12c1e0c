// Stand-in for the participant's key-revision state, forwarding to its hook.
#include "pres/participantKeyRevisionStandIn.hpp"
#include "pavo/atomic.hpp"
#include "pres/pres_participant.h"

namespace pres {

ParticipantKeyRevisionStandInHooks &participantKeyRevisionStandInHooks() {
    static ParticipantKeyRevisionStandInHooks hooks{};
    return hooks;
}

} // namespace pres

extern "C" int PRESParticipant_getKeyRevisionState(PRESParticipant *participant,
                                                   PRESParticipantKeyRevisionState *state) {
    *state = PRESParticipantKeyRevisionState{};
    if (participant == nullptr) {
        return 0;
    }
    state->reliableProtectedWriter = pavo::loadRelaxed(participant->reliablePayloadProtectedWriter);
    if (auto hook = pres::participantKeyRevisionStandInHooks().getState; hook != nullptr) {
        return hook(participant, state);
    }
    return 1;
}
