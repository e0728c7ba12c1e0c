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
#include "pres/pres_topic.h"
#include "pres/serviceOperation.hpp"

namespace pavo::pres::participantChannel {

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

// The enables of a channel's topic, group and endpoint (an absent or
// enabled topic is done); the first two log their failure.
inline bool enableTopic(PRESTopic *topic, const char *format, const char *name,
                        REDAWorker *worker) {
    if (topic == nullptr || PRESTopic_isEnabled(topic) ||
        PRESTopic_enable(topic, nullptr, worker)) {
        return true;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, format,
                              name != nullptr ? name : "");
    return false;
}

inline bool enableGroup(void *group, const char *what, REDAWorker *worker) {
    PRESService *service = serviceOfGroup(group);
    const auto enable = serviceOperation<EnableGroupFnc>(service, PRES_SERVICE_SLOT_ENABLE_GROUP);
    if (enable != nullptr && enable(service, nullptr, group, worker)) {
        return true;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s", what);
    return false;
}

inline bool enableEndpoint(void *endpoint, REDAWorker *worker) {
    PRESService *service = serviceOfEndpoint(endpoint);
    const auto enable =
        serviceOperation<EnableEndpointFnc>(service, PRES_SERVICE_SLOT_ENABLE_LOCAL_ENDPOINT);
    return enable != nullptr && enable(service, nullptr, endpoint, worker);
}

} // namespace pavo::pres::participantChannel

#endif
