// mig/wireTime.hpp: an RTPS Time_t as received, for every reader of one.
#ifndef mig_wireTime_hpp
#define mig_wireTime_hpp
#include <cstdint>

#include "osapi/osapi_time.h"

namespace pavo::mig {

// TIME_INFINITE and TIME_INVALID map to the library's INFINITE and INVALID;
// every other seconds word is unsigned.
inline MOXNtpTime timeFromWire(uint32_t seconds, uint32_t fraction) {
    if (seconds == 0xFFFFFFFFu && fraction == 0xFFFFFFFEu) {
        return MOXNtpTime MOX_NTP_TIME_INFINITE;
    }
    if (seconds == 0xFFFFFFFFu && fraction == 0xFFFFFFFFu) {
        return MOXNtpTime MOX_NTP_TIME_INVALID;
    }
    return MOXNtpTime{static_cast<int64_t>(seconds), fraction};
}

} // namespace pavo::mig

#endif
