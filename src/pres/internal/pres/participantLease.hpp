// pres/participantLease.hpp: a remote participant's lease as every user of
// it reads it. A lease of zero or below, as a peer may announce it, never
// runs out, like an INFINITE one: the lease check, the locator ping and the
// liveliness of the participant channels' remote writers all take it so, so
// that the peer is not lost by one of them while another keeps it.
#ifndef pres_participantLease_hpp
#define pres_participantLease_hpp
#include "osapi/osapi_time.h"

namespace pavo::pres::participant {

// Whether the lease can run out: finite and above zero.
inline bool leaseExpires(const MOXNtpTime &lease) {
    return !MOXNtpTime_isInfinite(lease) && (lease.sec > 0 || (lease.sec == 0 && lease.frac > 0));
}

// The lease as a remote writer's liveliness lease: INFINITE for one that
// never runs out, else the lease itself.
inline MOXNtpTime effectiveLease(const MOXNtpTime &lease) {
    if (leaseExpires(lease)) {
        return lease;
    }
    return MOX_NTP_TIME_INFINITE;
}

} // namespace pavo::pres::participant

#endif
