// The participant's calls into the built-in channels when it asserts a
// remote participant, counted for the tests, answered by a hook when one is
// set.
#include <cstring>

#include "pres/participantChannelStandIns.hpp"
#include "pres/pres_common.h"
#include "pres/pres_interParticipant.h"
#include "pres/pres_locatorPing.h"

namespace pavo::pres {

ParticipantChannelAssertHooks &participantChannelAssertHooks() {
    static ParticipantChannelAssertHooks hooks{};
    return hooks;
}

int assertRemoteParticipantInLiveliness(void *channel, int *failReason, const uint32_t *prefix,
                                        const PRESParticipantParameter *parameter,
                                        REDAWorker *worker) {
    auto &hooks = participantChannelAssertHooks();
    ++hooks.interParticipantAssertions;
    std::memcpy(hooks.lastInterParticipantPrefix, prefix, sizeof(hooks.lastInterParticipantPrefix));
    int ok = 1;
    if (hooks.interParticipant != nullptr) {
        ok = hooks.interParticipant(channel, prefix, worker);
    } else if (channel != nullptr) {
        return PRESInterParticipant_assertRemoteParticipant(
            static_cast<PRESInterParticipant *>(channel), failReason, prefix, parameter, worker);
    }
    if (failReason != nullptr) {
        *failReason = ok ? PRES_RETURN_OK : PRES_RETURN_ERROR;
    }
    return ok;
}

int assertRemoteParticipantInLocatorPing(void *channel, const uint32_t *prefix,
                                         const PRESParticipantParameter *parameter,
                                         const PRESParticipantParameter *previous,
                                         REDAWorker *worker) {
    auto &hooks = participantChannelAssertHooks();
    ++hooks.locatorPingAssertions;
    std::memcpy(hooks.lastLocatorPingPrefix, prefix, sizeof(hooks.lastLocatorPingPrefix));
    if (hooks.locatorPing != nullptr) {
        return hooks.locatorPing(channel, prefix, worker);
    }
    if (channel == nullptr) {
        return 1;
    }
    return PRESLocatorPingChannel_assertRemoteParticipant(
        static_cast<PRESLocatorPingChannel *>(channel), prefix, parameter, previous, worker);
}

} // namespace pavo::pres
