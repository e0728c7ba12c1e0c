// pres/securityChannelStandIn.hpp: the hooks behind the security channel's
// sample loans until the built-in channels bring the channel. The default
// lends zeroed samples from the tracked heap and counts those out; tests set
// hooks to refuse or record loans.
#ifndef pres_securityChannelStandIn_hpp
#define pres_securityChannelStandIn_hpp
#include "pres/pres_securityChannel.h"

namespace pres {

// Room of a lent sample: a token count and what the security plugins write.
constexpr int kSecurityChannelSampleSize = 256;

struct SecurityChannelStandInHooks {
    // NULL takes the default.
    void *(*getSample)(PRESSecurityChannel *channel, int32_t classId);
    int (*returnSample)(PRESSecurityChannel *channel, void *sample, int32_t classId);
    // Samples the default lent and has not had back, per class (0 to 15).
    int32_t out[16];
};

SecurityChannelStandInHooks &securityChannelStandInHooks();

} // namespace pres

#endif
