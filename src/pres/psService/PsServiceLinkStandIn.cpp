// Stand-ins for the links and matching: the removal of the remote endpoints
// of a participant marked pending for removal (operation slot 12), which
// fails, and the link of a newly enabled reader with the known remote
// writers, which links nothing. Each reports its name to the hooks.
#include "PsServiceI.h"
#include "pres/psServiceStandIns.hpp"

extern "C" {

int PRESPsService_removePendingForRemovalRemoteEndpoints(struct PRESService *, int32_t,
                                                         const struct MIGRtpsGuid *,
                                                         struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_removePendingForRemovalRemoteEndpoints");
    return 0;
}

int PRESPsService_linkLocalReaderToRemoteWriters(struct PRESPsService *,
                                                 const struct REDAWeakReference *,
                                                 struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_linkLocalReaderToRemoteWriters");
    return 1;
}

} // extern "C"
