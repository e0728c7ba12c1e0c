// pres/participantChannelStandIns.hpp: the hooks behind the liveliness
// channel's calls that the participant makes, until the channel brings
// them. A null hook does nothing; tests set hooks to record the calls.
#ifndef pres_participantChannelStandIns_hpp
#define pres_participantChannelStandIns_hpp
#include <cstdint>

#include "osapi/osapi_time.h"
#include "reda/reda_worker.h"

namespace pres {

struct LivelinessChannelHooks {
    void (*manualLivelinessAsserted)(void *channel, REDAWorker *worker);
    void (*automaticLivelinessRateChanged)(void *channel, const MOXNtpTime *period, int32_t secure,
                                           REDAWorker *worker);
};

// The live hooks; tests put back what they found.
LivelinessChannelHooks &livelinessChannelHooks();

// The built-in channels' removal of a remote participant: a null hook
// succeeds; every call is counted.
struct ParticipantChannelRemovalHooks {
    int (*interParticipant)(void *channel, const uint32_t *prefix, REDAWorker *worker);
    int (*locatorPing)(void *channel, const uint32_t *prefix, REDAWorker *worker);
    int interParticipantRemovals;
    int locatorPingRemovals;
};
ParticipantChannelRemovalHooks &participantChannelRemovalHooks();

// The built-in channels' assertion of a remote participant: a null hook
// succeeds; every call is counted with the prefix of the last one.
struct ParticipantChannelAssertHooks {
    int (*interParticipant)(void *channel, const uint32_t *prefix, REDAWorker *worker);
    int (*locatorPing)(void *channel, const uint32_t *prefix, REDAWorker *worker);
    int interParticipantAssertions;
    int locatorPingAssertions;
    uint32_t lastInterParticipantPrefix[3];
    uint32_t lastLocatorPingPrefix[3];
};
ParticipantChannelAssertHooks &participantChannelAssertHooks();

} // namespace pres

#endif
