// pres/participantChannelStandIns.hpp: the hooks behind the locator ping
// channel's removal of a remote participant, until the channel brings it.
#ifndef pres_participantChannelStandIns_hpp
#define pres_participantChannelStandIns_hpp
#include <cstdint>

#include "reda/reda_worker.h"

namespace pres {

// The locator ping channel's removal of a remote participant: a null hook
// succeeds; every call is counted.
struct ParticipantChannelRemovalHooks {
    int (*locatorPing)(void *channel, const uint32_t *prefix, REDAWorker *worker);
    int locatorPingRemovals;
};
ParticipantChannelRemovalHooks &participantChannelRemovalHooks();

} // namespace pres

#endif
