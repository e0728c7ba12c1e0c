// pres/participantKeyRevisionStandIn.hpp: the hook behind the participant's
// key-revision state until the participant's security keeps it. Without a
// hook every revision is 0, no writer is reliable and protected, and there
// are no local tokens.
#ifndef pres_participantKeyRevisionStandIn_hpp
#define pres_participantKeyRevisionStandIn_hpp
#include "pres/pres_participantKeyRevision.h"

namespace pres {

struct ParticipantKeyRevisionStandInHooks {
    int (*getState)(PRESParticipant *participant, PRESParticipantKeyRevisionState *state);
};

ParticipantKeyRevisionStandInHooks &participantKeyRevisionStandInHooks();

} // namespace pres

#endif
