// Stand-in for the removal of the remote endpoints of a participant marked
// pending for removal (operation slot 12), which reports its name to the
// hooks. Nothing marks endpoints pending for removal yet, so there is
// nothing to remove and it succeeds: every new remote participant asks for
// it first.
#include "PsServiceI.h"
#include "pres/psServiceStandIns.hpp"

extern "C" {

int PRESPsService_removePendingForRemovalRemoteEndpoints(struct PRESService *, int32_t,
                                                         const struct MIGRtpsGuid *,
                                                         struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_removePendingForRemovalRemoteEndpoints");
    return 1;
}

} // extern "C"
