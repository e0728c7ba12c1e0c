// Stand-ins for the liveliness channel's calls that the participant makes:
// each forwards to its hook, and does nothing without one.
#include "pres/participantChannelStandIns.hpp"
#include "pres/pres_interParticipant.h"

namespace pres {

LivelinessChannelHooks &livelinessChannelHooks() {
    static LivelinessChannelHooks hooks{};
    return hooks;
}

} // namespace pres

extern "C" {

// Stand-in for the liveliness channel.
void PRESInterParticipant_changeManualLivelinessAsserted(void *channel, struct REDAWorker *worker) {
    if (auto hook = pres::livelinessChannelHooks().manualLivelinessAsserted; hook != nullptr) {
        hook(channel, worker);
    }
}

// Stand-in for the liveliness channel.
void PRESInterParticipant_changeAutomaticLivelinessRate(void *channel,
                                                        const struct MOXNtpTime *period,
                                                        int32_t secure, struct REDAWorker *worker) {
    if (auto hook = pres::livelinessChannelHooks().automaticLivelinessRateChanged;
        hook != nullptr) {
        hook(channel, period, secure, worker);
    }
}

} // extern "C"
