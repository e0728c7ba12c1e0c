// Stand-in for the remote participants subsystem's copy of a remote
// participant's record into its announced parameter: the scalar members,
// the four locator lists and the partition list.
#include "ParticipantCursor.h"
#include "ParticipantTables.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_qosTable.h"
#include "reda/reda_log.h"

namespace {

using namespace pres::participant;

constexpr int kSubmodule = kParticipantSubmodule;
const char *const kTable = "remoteParticipant";

} // namespace

extern "C" {

// Stand-in for the remote participants subsystem.
int PRESParticipant_getRemoteParticipantProperty(struct PRESParticipant *participant,
                                                 struct PRESParticipantParameter *parameter,
                                                 const struct MIGRtpsGuid *guidPrefix,
                                                 struct REDAWorker *worker) {
    if (participant == nullptr || parameter == nullptr || guidPrefix == nullptr) {
        return 0;
    }
    TableCursor cursor(participant->cursors.remoteParticipant[0], kTable, worker);
    if (!cursor) {
        return 0;
    }
    const PRESRemoteParticipantKey key{guidPrefix->hostId, guidPrefix->appId,
                                       guidPrefix->instanceId};
    if (!cursor.gotoKey(&key)) {
        PRESLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, kTable);
        return 0;
    }
    const auto *rw = cursor.modify<PRESRemoteParticipantRW>();
    if (rw == nullptr) {
        return 0;
    }
    PRESParticipantParameter &p = *parameter;
    p.protocolVersion = rw->protocolVersion;
    p.vendorId = rw->vendorId;
    p.productVersion = rw->productVersion;
    p.builtinEndpointMask = rw->builtinEndpointMask;
    p.builtinEndpointQosMask = rw->builtinEndpointQosMask;
    p.domainId = rw->domainId;
    p.vendorBuiltinEndpointMask = rw->vendorBuiltinEndpointMask;
    p.serviceQosPolicy.kind = rw->serviceKind;
    p.metatrafficUnicastLocator = rw->metatrafficUnicastLocator;
    p.metatrafficMulticastLocator = rw->metatrafficMulticastLocator;
    p.defaultUnicastLocator = rw->defaultUnicastLocator;
    p.defaultMulticastLocator = rw->defaultMulticastLocator;
    if (!copyPartitionToPolicy(participant, &p.partitionQosPolicy, &rw->partitionReference,
                               worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "participant record to remote participant property.");
        return 0;
    }
    return 1;
}

} // extern "C"
