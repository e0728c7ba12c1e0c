// The participant's "ignoredEntity" table: the GUIDs of remote entities the
// participant is told to ignore, which its ignore checks consult.
#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantService.h"

namespace {

using namespace pavo::pres::participant;

const char *const kTable = "ignoredEntity";

} // namespace

extern "C" {

int PRESParticipant_assertEntityToIgnoreTable(struct PRESParticipant *participant,
                                              const struct MIGRtpsGuid *guid,
                                              struct REDAWorker *worker) {
    if (participant == nullptr || guid == nullptr) {
        return 0;
    }
    IgnoreChangeScope change(participant);
    TableCursor cursor(participant->cursors.ignoredEntity, kTable, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    const int32_t maximum =
        participant->property.tables[PRES_PARTICIPANT_TABLE_SETTING_IGNORED_ENTITY].maximumCount;
    const PRESIgnoredEntityKey key{0, *guid};
    if (maximum != -1 && !cursor.gotoKey(&key) &&
        REDACursor_getTableRecordCountFnc(cursor.get()) >= maximum) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kTable);
        return 0;
    }
    if (!REDACursor_assertAndModifyReadWriteArea(cursor.get(), nullptr, nullptr, nullptr, &key,
                                                 nullptr, participant->exclusiveArea)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kTable);
        return 0;
    }
    return 1;
}

int PRESParticipant_ignoreRemoteEndpoint(struct PRESParticipant *participant,
                                         const struct MIGRtpsGuid *guid,
                                         struct REDAWorker *worker) {
    if (!PRESParticipant_assertEntityToIgnoreTable(participant, guid, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "assert entity to ignore table");
        return 0;
    }
    int failReason = PRES_RETURN_ERROR;
    if (!PRESParticipant_removeRemoteEndpoint(participant, &failReason, guid, worker) &&
        failReason != PRES_RETURN_NOT_FOUND) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "remove remote endpoint");
        return 0;
    }
    return 1;
}

void PRESParticipant_finalizeIgnoredEntityRecord(void *participant, const void *, const void *,
                                                 void *readWriteArea, struct REDAWorker *) {
    auto *me = static_cast<PRESParticipant *>(participant);
    auto *rw = static_cast<PRESIgnoredEntityRW *>(readWriteArea);
    if (rw == nullptr) {
        return;
    }
    unset(&rw->weakReference);
    if (me != nullptr && rw->node.list == &me->ignoredParticipants) {
        REDAInlineList_removeNodeEA(&me->ignoredParticipants, &rw->node);
    }
}

} // extern "C"
