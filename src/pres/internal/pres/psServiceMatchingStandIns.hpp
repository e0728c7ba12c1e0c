// pres/psServiceMatchingStandIns.hpp: the hook record behind the operations
// the pub/sub service's remote-endpoint and event code calls in the links
// and matching code, the remote participants' permission check, the locator
// ping channel and the endpoint crypto token processing. The locator ping
// hooks are the channel's own operations; any other null hook succeeds (1)
// and does nothing else. Tests set hooks to script results and to record
// calls and their storage.
#ifndef pres_psServiceMatchingStandIns_hpp
#define pres_psServiceMatchingStandIns_hpp
#include <cstdint>

#include "osapi/osapi_time.h"
#include "pres/pres_psService.h"

namespace pavo::pres {

struct PsServiceMatchingHooks {
    // The access-control check of a remote endpoint: NULL permits.
    int (*checkRemoteEndpoint)(PRESParticipant *participant, const MIGRtpsGuid *guid,
                               const void *endpointData, REDAWorker *worker);
    // The locator ping channel's destinations of a remote endpoint: the
    // endpoint's record and its previous one (NULL when new) hold the
    // locators the service keeps for it.
    int (*assertRemoteEndpointDestinations)(void *channel, const MIGRtpsGuid *guid,
                                            const void *endpointData, const void *previous,
                                            REDAWorker *worker);
    int (*removeDestinations)(void *channel, const PRESLocatorQosPolicy *locators,
                              REDAWorker *worker);
    // Whether the participant's security channel is ready: NULL asks the
    // participant's own flag.
    int (*isSecurityChannelReady)(PRESParticipant *participant);
};

// The live hooks; tests put back what they found.
PsServiceMatchingHooks &psServiceMatchingHooks();

} // namespace pavo::pres

#endif
