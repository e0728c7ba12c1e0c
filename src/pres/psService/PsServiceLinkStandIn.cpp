// Stand-ins for the links and matching: the removal of the remote endpoints
// of a participant marked pending for removal (operation slot 12), which
// reports its name to the hooks and fails, and the link of a newly enabled
// writer with the known remote readers, which goes to the matching hook
// with the writer's link-event storage (a NULL hook succeeds).
#include "PsServiceI.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/psServiceMatchingStandIns.hpp"
#include "pres/psServiceStandIns.hpp"

extern "C" {

int PRESPsService_removePendingForRemovalRemoteEndpoints(struct PRESService *, int32_t,
                                                         const struct MIGRtpsGuid *,
                                                         struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_removePendingForRemovalRemoteEndpoints");
    return 0;
}

int PRESPsService_linkLocalWriterToRemoteReaders(struct PRESPsService *service,
                                                 const struct REDAWeakReference *writer,
                                                 struct REDAWorker *worker) {
    pres::psServiceStandInCalled("PRESPsService_linkLocalWriterToRemoteReaders");
    // The hook's storage as the link event's, without the object id.
    const PRESWriterEnableEventStorage storage{*writer, 0};
    const auto hook = pres::psServiceMatchingHooks().linkLocalWriterToRemoteReaders;
    return hook != nullptr ? hook(service, &storage, worker) : 1;
}

} // extern "C"
