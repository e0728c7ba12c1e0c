/* Helpers of the QoS records shared by the common sources (private). */
#ifndef QosCommon_h
#define QosCommon_h
#include <algorithm>

#include "pres/pres_qos.h"

namespace pavo::pres {

// The ids a data representation list holds: its length read inside 0..4.
inline int representationCount(int32_t length) {
    return std::clamp(length, 0, PRES_DATA_REPRESENTATION_MAX_COUNT);
}

} // namespace pavo::pres

#endif
