// The removal requests the participant passes to its pub/sub service.
#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantService.h"

namespace {

using namespace pavo::pres::participant;

} // namespace

namespace pavo::pres::participant {

// Asks the pub/sub service to drop the remote endpoints that match a GUID, through one slot of the
// service's operation table, and logs the outcome. The entity kind in the failure line comes from
// the low six bits of the object id alone, so 0xC2 and 0x02 both read as "DW", and an id outside
// the two lists reads as "DP".
const char *entityKindText(uint32_t objectId) {
    switch (objectId & 0x3F) {
    case 0x02:
    case 0x03:
    case 0x0C:
        return "DW";
    case 0x04:
    case 0x07:
    case 0x0D:
    case 0x3C:
    case 0x3D:
        return "DR";
    default:
        return "DP";
    }
}

} // namespace pavo::pres::participant

extern "C" {

int PRESParticipant_removeRemoteEndpointsFromService(struct PRESParticipant *participant,
                                                     const struct MIGRtpsGuid *pattern,
                                                     int32_t removeBuiltinDiscoveryEndpoints,
                                                     int32_t matchingRemovalFlag,
                                                     struct REDAWorker *worker) {
    PRESService *service = participant->service;
    // A missing service and an empty slot both leave remove null, so the single test below covers
    // them together with a null pattern and a refused call.
    auto remove = service != nullptr &&
                          service->operations[PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS]
                      ? reinterpret_cast<PRESServiceRemoveMatchingRemoteEndpointsFnc>(
                            service->operations[PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS])
                      : nullptr;
    if (remove == nullptr || pattern == nullptr ||
        !remove(service, pattern, removeBuiltinDiscoveryEndpoints, matchingRemovalFlag, worker)) {
        // A null pattern is logged as the all-zero GUID, whose object id 0 reads as "DP"; the log
        // arguments could not be read through the null pointer.
        const MIGRtpsGuid guid = pattern != nullptr ? *pattern : MIGRtpsGuid{};
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                  "Remote %s (guid: 0x%08X,0x%08X,0x%08X:0x%08X) from service.\n",
                                  entityKindText(guid.objectId), guid.hostId, guid.appId,
                                  guid.instanceId, guid.objectId);
        return 0;
    }
    // Reached only with a pattern that is not null, so it is read directly here.
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_DELETE_TEMPLATE,
                     "All matching remote endpoints (guid: 0x%08X,0x%08X,0x%08X:0x%08X) from "
                     "service.\n",
                     pattern->hostId, pattern->appId, pattern->instanceId, pattern->objectId);
    return 1;
}

} // extern "C"
