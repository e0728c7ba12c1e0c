// pres/participantChannelStandIns.hpp: the participant's calls into the
// built-in channels when it asserts a remote participant. Each call is
// counted (with the prefix of the last one); a hook, when set, answers in
// place of the channel, and a participant without the channel has nothing
// to assert there. Tests set hooks and read the counts.
#ifndef pres_participantChannelStandIns_hpp
#define pres_participantChannelStandIns_hpp
#include <cstdint>

#include "reda/reda_worker.h"

struct PRESParticipantParameter;

namespace pavo::pres {

struct ParticipantChannelAssertHooks {
    int (*interParticipant)(void *channel, const uint32_t *prefix, REDAWorker *worker);
    int (*locatorPing)(void *channel, const uint32_t *prefix, REDAWorker *worker);
    int interParticipantAssertions;
    int locatorPingAssertions;
    uint32_t lastInterParticipantPrefix[3];
    uint32_t lastLocatorPingPrefix[3];
};
ParticipantChannelAssertHooks &participantChannelAssertHooks();

// PRESInterParticipant_assertRemoteParticipant on the participant's
// liveliness channel.
int assertRemoteParticipantInLiveliness(void *channel, int *failReason, const uint32_t *prefix,
                                        const PRESParticipantParameter *parameter,
                                        REDAWorker *worker);
// PRESLocatorPingChannel_assertRemoteParticipant on its locator ping channel.
int assertRemoteParticipantInLocatorPing(void *channel, const uint32_t *prefix,
                                         const PRESParticipantParameter *parameter,
                                         const PRESParticipantParameter *previous,
                                         REDAWorker *worker);

} // namespace pavo::pres

#endif
