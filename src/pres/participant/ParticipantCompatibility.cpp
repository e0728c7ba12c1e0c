// The compatibility information of the participant of a remote endpoint:
// whether its shared-memory locators are usable here, and its product
// version.
#include "ParticipantCursor.h"
#include "ParticipantTables.h"
#include "pres/pres_participantCompatibility.h"

namespace {

using namespace pavo::pres::participant;

// Answers from the participant's own GUID when the three prefix words match it, and otherwise from
// the record under that prefix in the remote participants' table. A prefix that is neither the
// participant's own nor in the table gives 0, as does a cursor that does not start.
constexpr const char *kTable = "remoteParticipant";

} // namespace

extern "C" {

int PRESParticipant_getLocalOrRemoteParticipantCompatibilityInfo(
    struct PRESParticipant *participant, struct PRESParticipantCompatibilityInfo *info,
    const uint32_t *guidPrefix, struct REDAWorker *worker) {
    if (participant == nullptr || info == nullptr || guidPrefix == nullptr) {
        return 0;
    }
    const MIGRtpsGuid *self = PRESParticipant_getGuidRef(participant);
    // The object id plays no part, so the prefix of any entity of this participant is answered
    // here, before a cursor on the table is started.
    if (self->hostId == guidPrefix[0] && self->appId == guidPrefix[1] &&
        self->instanceId == guidPrefix[2]) {
        info->shmemIncompatible = 0;
        return 1;
    }
    TableCursor cursor(participant->cursors.remoteParticipant[0], kTable, worker);
    if (!cursor) {
        return 0;
    }
    const PRESRemoteParticipantKey key{guidPrefix[0], guidPrefix[1], guidPrefix[2]};
    if (!cursor.gotoKey(&key)) {
        PRESLog_exception(kParticipantSubmodule, &MOX_LOG_GET_FAILURE_s, kTable);
        return 0;
    }
    const auto *rw = cursor.modify<PRESRemoteParticipantRW>();
    if (rw == nullptr) {
        return 0;
    }
    info->shmemIncompatible = rw->transportInfoMatch;
    info->productVersion = rw->productVersion;
    return 1;
}

} // extern "C"
