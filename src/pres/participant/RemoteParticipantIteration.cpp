// The walk over the remote participants for the outer layer: between begin
// and end the remote participant table stays locked for the worker.
#include <cstddef>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantService.h"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kTable = "remoteParticipant";
constexpr const char *kSecurityTable = "remoteParticipantSecurity";
// The remote participant's security state once authorization completed.
constexpr int32_t kAuthorizationCompleted = 8;

// The remote identity handle of an authorized remote participant, NULL for
// one not authorized (yet); false when its security record is out of reach.
bool authorizedIdentity(PRESParticipant *participant, const REDAWeakReference &securityRecord,
                        void **handle, REDAWorker *worker) {
    *handle = nullptr;
    if (!isSet(securityRecord)) {
        return true;
    }
    TableCursor cursor(participant->cursors.remoteParticipantSecurity[0], kSecurityTable, worker);
    if (!cursor) {
        return false;
    }
    if (!cursor.gotoReference(&securityRecord)) {
        cursor.logGotoReferenceFailure();
        return false;
    }
    const auto *rw = cursor.modify<PRESRemoteParticipantSecurityRW>();
    if (rw == nullptr) {
        return false;
    }
    if (rw->status == kAuthorizationCompleted) {
        *handle = rw->identityHandle;
    }
    return true;
}

} // namespace

extern "C" {

int PRESParticipant_lockTable(struct PRESParticipant *participant, struct REDAWorker *worker) {
    if (participant->cursors.remoteParticipant[0] == nullptr) {
        return 0;
    }
    return enterOrLeaveTableArea(participant->cursors.remoteParticipant[0], kTable, true, worker)
               ? 1
               : 0;
}

int PRESParticipant_unlockTable(struct PRESParticipant *participant, struct REDAWorker *worker) {
    if (participant->cursors.remoteParticipant[0] == nullptr) {
        return 0;
    }
    return enterOrLeaveTableArea(participant->cursors.remoteParticipant[0], kTable, false, worker)
               ? 1
               : 0;
}

struct REDACursor *PRESParticipant_getRemoteParticipantIterator(struct PRESParticipant *participant,
                                                                struct REDAWorker *worker,
                                                                int *recordCount) {
    // The second cursor: the walker may call what uses the first.
    TableCursor cursor(participant->cursors.remoteParticipant[1], kTable, worker);
    if (!cursor) {
        return nullptr;
    }
    REDACursor_gotoTopFnc(cursor.get());
    if (recordCount != nullptr) {
        *recordCount = REDACursor_getTableRecordCountFnc(cursor.get());
    }
    return cursor.release();
}

void PRESParticipant_returnRemoteParticipantIterator(struct PRESParticipant *,
                                                     struct REDACursor *iterator) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
}

int PRESParticipant_beginGetRemoteParticipants(struct PRESParticipant *participant,
                                               struct REDACursor **iterator, int *recordCount,
                                               struct REDAWorker *worker) {
    if (!PRESParticipant_lockTable(participant, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "PRESParticipant_lockTable");
        return 0;
    }
    *iterator = PRESParticipant_getRemoteParticipantIterator(participant, worker, recordCount);
    if (*iterator == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                          "PRESParticipant_getRemoteParticipantIterator");
        (void)PRESParticipant_unlockTable(participant, worker);
        return 0;
    }
    return 1;
}

int PRESParticipant_endGetRemoteParticipants(struct PRESParticipant *participant,
                                             struct REDACursor *iterator,
                                             struct REDAWorker *worker) {
    PRESParticipant_returnRemoteParticipantIterator(participant, iterator);
    if (!PRESParticipant_unlockTable(participant, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "PRESParticipant_unLockTable");
        return 0;
    }
    return 1;
}

int PRESParticipant_getNextRemoteParticipant(struct PRESParticipant *participant,
                                             struct MIGRtpsGuid *prefix, void **handle,
                                             int *failReason, int32_t *enabled,
                                             struct REDACursor *iterator,
                                             struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (enabled != nullptr) {
        *enabled = 0;
    }
    if (iterator == nullptr) {
        return 0;
    }
    if (!REDACursor_gotoNextFnc(iterator)) {
        setFailReason(failReason, PRES_RETURN_OK);
        REDACursor_gotoTopFnc(iterator);
        return 0;
    }
    const auto *rw = static_cast<const PRESRemoteParticipantRW *>(
        REDACursor_modifyReadWriteArea(iterator, nullptr));
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "Remote %s record in \"%s\" table.\n", "participant", kTable);
        return 0;
    }
    const auto *key = static_cast<const PRESRemoteParticipantKey *>(REDACursor_getKeyFnc(iterator));
    if (key == nullptr) {
        (void)REDACursor_finishReadWriteArea(iterator);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Remote %s key from \"%s\" table.\n", "participant", kTable);
        return 0;
    }
    // Complete: its configuration arrived and it was not unregistered.
    const int32_t complete = rw->configReceived != 0 && rw->unregistered == 0 ? 1 : 0;
    const REDAWeakReference securityRecord = rw->securityRecord;
    char *name = rw->participantName.name;
    (void)REDACursor_finishReadWriteArea(iterator);
    if (enabled == nullptr && !complete) {
        return 1;
    }
    if (enabled != nullptr) {
        *enabled = complete;
    }
    if (prefix != nullptr) {
        *prefix = {key->hostId, key->appId, key->instanceId, MIG_RTPS_OBJECT_ID_PARTICIPANT};
    }
    if (handle != nullptr) {
        if (participantIsAuthenticationEnabled(participant)) {
            if (!authorizedIdentity(participant, securityRecord, handle, worker)) {
                return 0;
            }
        } else {
            *handle = name;
        }
    }
    return 1;
}

} // extern "C"
