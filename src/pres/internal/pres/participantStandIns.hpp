// pres/participantStandIns.hpp: the hook record behind the remote
// participants' operations that the participant calls by name, until their
// subsystem brings them. A null hook takes the default behaviour; tests set
// hooks to script results and to record calls.
#ifndef pres_participantStandIns_hpp
#define pres_participantStandIns_hpp
#include "pres/pres_remoteParticipant.h"

namespace pres {

struct ParticipantStandInHooks {
    void (*instanceStateRequestServiceDelete)(PRESInstanceStateRequestService *service,
                                              REDAWorker *worker);
};

// The live hooks; tests put back what they found.
ParticipantStandInHooks &participantStandInHooks();

} // namespace pres

#endif
