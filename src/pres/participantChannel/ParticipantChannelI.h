// What the participant channel's sources share: the log submodule and the
// typed service slots of a group or an endpoint.
#ifndef ParticipantChannelI_h
#define ParticipantChannelI_h
#include "log/PresLog.h"
#include "pres/pres_participantChannel.h"
#include "pres/pres_psService.h"
#include "pres/pres_service.h"
#include "pres/serviceOperation.hpp"

namespace pres::participantChannel {

constexpr int kSubmodule = PRES_SUBMODULE_MASK_PARTICIPANT;
// The state of an enabled local endpoint.
constexpr int32_t kEndpointEnabled = 1;

using EnableGroupFnc = decltype(&PRESPsService_enableGroup);
using EnableEndpointFnc = decltype(&PRESPsService_enableLocalEndpoint);
using SetEndpointListenerFnc = decltype(&PRESPsService_setLocalEndpointListener);
using RegisterInstanceFnc = decltype(&PRESPsService_registerInstance);

inline PRESService *serviceOfGroup(void *group) {
    return group != nullptr ? static_cast<PRESGroupHead *>(group)->service : nullptr;
}
inline PRESService *serviceOfEndpoint(void *endpoint) {
    return endpoint != nullptr ? static_cast<PRESLocalEndpointHead *>(endpoint)->service : nullptr;
}

} // namespace pres::participantChannel

#endif
