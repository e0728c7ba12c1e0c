// pres/sampleInfoTime.hpp: a sample information's time (seconds and
// nanoseconds) as a MOXNtpTime. A sample without a source timestamp (its
// writer sent none, or an INFO_TS that invalidates) is handed out with
// {-1, 0xFFFFFFFF}: those nanoseconds are no time of day, and scaled into a
// fraction they wrap into an arbitrary one.
#ifndef pres_sampleInfoTime_hpp
#define pres_sampleInfoTime_hpp
#include <cstdint>

#include "osapi/osapi_time.h"
#include "pres/pres_sampleInfo.h"

namespace pavo::pres {

inline constexpr PRESSampleInfoTime kSampleInfoNoTime{-1, 0xFFFFFFFFu};

// False, leaving *out, for the time a sample without one is given.
inline bool sampleInfoNtpTime(const PRESSampleInfoTime &t, MOXNtpTime *out) {
    if (t.sec == kSampleInfoNoTime.sec && t.nanosec == kSampleInfoNoTime.nanosec) {
        return false;
    }
    MOXNtpTime_packFromNanosec(*out, t.sec, t.nanosec);
    return true;
}

} // namespace pavo::pres
#endif
