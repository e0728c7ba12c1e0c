// The fail reasons of a remote participant's assertion for which the
// participant layer keeps it out without an error: the plugins count such a
// participant as ignored.
#ifndef disc_participantReasons_hpp
#define disc_participantReasons_hpp
#include "pres/pres_common.h"

namespace pavo::disc {

inline bool isIgnoredParticipantReason(int reason) {
    switch (reason) {
    case PRES_RETURN_OUT_OF_RESOURCES:
    case PRES_RETURN_NOT_FOUND:
    case PRES_RETURN_IGNORED:
    case PRES_RETURN_REMOVED_LOCATOR:
    case PRES_RETURN_NOT_MATCHING_PARTITION:
    case PRES_RETURN_NOT_MATCHING_VENDOR_BUILTIN_ENDPOINTS:
        return true;
    default:
        return false;
    }
}

} // namespace pavo::disc

#endif
