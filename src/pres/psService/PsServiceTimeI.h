// The time arithmetic of the pub/sub service's periodic events (private to
// the module).
#ifndef pres_psService_PsServiceTimeI_h
#define pres_psService_PsServiceTimeI_h

#include "osapi/osapi_time.h"
#include "pres/pres_psServiceLiveliness.h"

namespace pavo::pres::psService {

inline MOXNtpTime plus(const MOXNtpTime &a, const MOXNtpTime &b) {
    MOXNtpTime r;
    MOXNtpTime_add(r, a, b);
    return r;
}

// A zero period must not keep the event thread busy: no event is due sooner
// than the minimum interval after base. An infinite time stays infinite.
inline MOXNtpTime notSoonerThanMinimum(const MOXNtpTime &at, const MOXNtpTime &base) {
    if (MOXNtpTime_isInfinite(at)) {
        return at;
    }
    MOXNtpTime minimum;
    MOXNtpTime_packFromMillisec(minimum, PRES_PS_SERVICE_LIVELINESS_MIN_INTERVAL_MILLISEC);
    const MOXNtpTime first = plus(base, minimum);
    return MOXNtpTime_compare(at, first) < 0 ? first : at;
}

} // namespace pavo::pres::psService

#endif
