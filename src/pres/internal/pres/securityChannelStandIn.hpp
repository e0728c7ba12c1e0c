// pres/securityChannelStandIn.hpp: the hooks behind the security channel's
// sample loans and writes until the built-in channels bring the channel. The default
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
    void *(*getSample)(void *channel, int32_t classId);
    int (*returnSample)(void *channel, void *sample, int32_t classId);
    // NULL: no pool.
    REDAFastBufferPool *(*getDataHolderPool)(void *channel);
    // NULL: every write succeeds.
    int (*write)(void *channel, int32_t classId, PRESSecurityChannelWriteParams *params,
                 void *sample);
    // Samples the default lent and has not had back, per class (0 to 15).
    int32_t out[16];
};

SecurityChannelStandInHooks &securityChannelStandInHooks();

} // namespace pres

#endif
