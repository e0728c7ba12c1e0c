// Stand-ins for the built-in channels' assertion of a remote participant:
// they succeed and count the call unless a hook answers.
#include <cstring>

#include "pres/participantChannelStandIns.hpp"
#include "pres/pres_common.h"
#include "pres/pres_interParticipant.h"

namespace pres {

ParticipantChannelAssertHooks &participantChannelAssertHooks() {
    static ParticipantChannelAssertHooks hooks{};
    return hooks;
}

} // namespace pres

extern "C" {

int PRESInterParticipant_assertRemoteParticipant(void *channel, int *failReason,
                                                 const uint32_t *prefix,
                                                 const struct PRESParticipantParameter *,
                                                 struct REDAWorker *worker) {
    auto &hooks = pres::participantChannelAssertHooks();
    ++hooks.interParticipantAssertions;
    std::memcpy(hooks.lastInterParticipantPrefix, prefix, sizeof(hooks.lastInterParticipantPrefix));
    const int ok =
        hooks.interParticipant != nullptr ? hooks.interParticipant(channel, prefix, worker) : 1;
    if (failReason != nullptr) {
        *failReason = ok ? PRES_RETURN_OK : PRES_RETURN_ERROR;
    }
    return ok;
}

int PRESLocatorPingChannel_assertRemoteParticipant(void *channel, const uint32_t *prefix,
                                                   const struct PRESParticipantParameter *,
                                                   const struct PRESParticipantParameter *,
                                                   struct REDAWorker *worker) {
    auto &hooks = pres::participantChannelAssertHooks();
    ++hooks.locatorPingAssertions;
    std::memcpy(hooks.lastLocatorPingPrefix, prefix, sizeof(hooks.lastLocatorPingPrefix));
    return hooks.locatorPing != nullptr ? hooks.locatorPing(channel, prefix, worker) : 1;
}

} // extern "C"
