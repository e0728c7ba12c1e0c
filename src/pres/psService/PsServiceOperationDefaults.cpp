// Refusing defaults of the service operations, event handlers and match
// record finalizers whose own sources come with the group, endpoint, remote
// endpoint, matching and event code: each fails (0 or NULL, fail reason
// PRES_RETURN_ERROR), handlers return 0 (not rescheduled).
#include "PsServiceI.h"
#include "pres/pres_contentFilter.h"
#include "pres/psServiceStandIns.hpp"

struct PRESSequenceOctet;
struct PRESTypePlugin;

extern "C" {

int PRESPsService_finalizeFilteredRemoteReader(struct PRESService *,
                                               const struct REDAWeakReference *,
                                               struct REDAWorker *) {
    return 0;
}

} // extern "C"
