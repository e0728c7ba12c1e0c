// What the participant channel's sources share: the log submodule and the
// typed service slots of a group or an endpoint.
#ifndef ParticipantChannelI_h
#define ParticipantChannelI_h
#include <cstdio>

#include "log/PresLog.h"
#include "pres/pres_participantChannel.h"
#include "pres/pres_participantService.h"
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

// The names a remote endpoint record points at, copied for the call.
struct RemoteEndpointNames {
    char topic[256];
    char type[256];
    RemoteEndpointNames(const char *topicName, const char *typeName) {
        std::snprintf(topic, sizeof(topic), "%s", topicName != nullptr ? topicName : "");
        std::snprintf(type, sizeof(type), "%s", typeName != nullptr ? typeName : "");
    }
};

// A channel endpoint in its group and topic (no listener mask of its own).
inline void *createChannelEndpoint(PRESParticipantChannel *head, void *group, PRESTopic *topic,
                                   uint32_t objectId, const void *property, const void *listener,
                                   uint32_t statusMask, REDAWorker *worker) {
    int reason = PRES_RETURN_ERROR;
    return PRESParticipant_createLocalEndpoint(head->participant, &reason, nullptr, group, topic,
                                               static_cast<int32_t>(objectId), property, listener,
                                               0, static_cast<int32_t>(statusMask), worker);
}

} // namespace pres::participantChannel

#endif
