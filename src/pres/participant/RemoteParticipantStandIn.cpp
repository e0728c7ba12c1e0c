// Stand-ins for the remote participants subsystem: the operations the
// participant calls by name, each forwarding to its hook.
#include "pres/participantStandIns.hpp"
#include "pres/pres_participant.h"

namespace pres {

ParticipantStandInHooks &participantStandInHooks() {
    static ParticipantStandInHooks hooks{};
    return hooks;
}

} // namespace pres

extern "C" {

// Stand-in for the pub/sub service's instance state request service.
void PRESInstanceStateRequestService_delete(struct PRESInstanceStateRequestService *service,
                                            struct REDAWorker *worker) {
    if (auto hook = pres::participantStandInHooks().instanceStateRequestServiceDelete;
        hook != nullptr) {
        hook(service, worker);
    }
}

} // extern "C"
