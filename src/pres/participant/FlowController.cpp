// The participant's "flowController" table: named flow controllers, each
// owning a token bucket of the facade's job dispatcher that paces the
// asynchronous writers using it.
#include <cstddef>
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "commend/commend_facade.h"
#include "commend/commend_writerServiceKeys.h"
#include "event/event_jobDispatcher.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_flowController.h"
#include "pres/pres_participantUtility.h"
#include "reda/reda_log.h"

namespace {

using namespace pavo::pres::participant;

const char *const kTable = "flowController";

TableCursor flowControllerCursor(PRESParticipant *participant, REDAWorker *worker) {
    return TableCursor(participant->cursors.flowController, kTable, worker);
}

MOXEventJobDispatcher *dispatcherOf(const PRESParticipant *participant) {
    return participant->facade != nullptr
               ? static_cast<COMMENDFacade *>(participant->facade)->jobDispatcher
               : nullptr;
}

MOXEventJobDispatcherTokenBucket *newTokenBucket(PRESParticipant *participant,
                                                 const PRESFlowControllerProperty &property) {
    MOXEventJobDispatcher *dispatcher = dispatcherOf(participant);
    if (dispatcher == nullptr) {
        return nullptr;
    }
    MOXEventJobDispatcherPriorityCompareFunction agentOrder = nullptr;
    MOXEventJobDispatcherPriorityCompareFunction jobOrder = nullptr;
    MOXEventJobDispatcherPriorityCopyFunction copy = nullptr;
    switch (property.schedulingPolicy) {
    case PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF:
        agentOrder = COMMENDWriterServiceJobDispatcherDeadlineCompareFnc;
        jobOrder = COMMENDWriterServiceJobDispatcherDeadlineCompareFnc;
        copy = COMMENDWriterServiceJobDispatcherDeadlineCopyFnc;
        break;
    case PRES_FLOW_CONTROLLER_SCHED_POLICY_HPF:
        agentOrder = COMMENDWriterServiceJobDispatcherPriorityAndDeadlineCompareFnc;
        jobOrder = COMMENDWriterServiceJobDispatcherPriorityCompareFnc;
        copy = COMMENDWriterServiceJobDispatcherPriorityCopyFnc;
        break;
    default:
        break;
    }
    return MOXEventJobDispatcher_assertTokenBucket(dispatcher, nullptr, agentOrder, jobOrder, copy,
                                                   nullptr, &property.tokenBucket);
}

// The record's read-write area, open, for a handle; NULL when the handle's
// reference no longer resolves.
PRESFlowController *openRecord(TableCursor &cursor, const PRESFlowController *flowController) {
    if (!cursor) {
        return nullptr;
    }
    if (!cursor.gotoReference(&flowController->selfWR)) {
        cursor.logGotoReferenceFailure();
        return nullptr;
    }
    return cursor.modify<PRESFlowController>();
}

} // namespace

extern "C" {

struct PRESFlowController *PRESParticipant_createFlowController(
    struct PRESParticipant *participant, int *failReason, const char *name, int32_t isBuiltin,
    const struct PRESFlowControllerProperty *property, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr || name == nullptr || property == nullptr) {
        return nullptr;
    }
    TableCursor cursor = flowControllerCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return nullptr;
    }
    const int32_t maximum =
        participant->property.tables[PRES_PARTICIPANT_TABLE_SETTING_FLOW_CONTROLLER].maximumCount;
    if (maximum >= 0 && REDACursor_getTableRecordCountFnc(cursor.get()) >= maximum) {
        PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, kTable, maximum);
        return nullptr;
    }
    REDAWeakReference nameWR;
    int stringFailReason = PRES_RETURN_ERROR;
    if (!PRESParticipant_addStringWeakReference(participant, &stringFailReason, &nameWR, name,
                                                worker)) {
        if (stringFailReason != PRES_RETURN_OK) {
            setFailReason(failReason, stringFailReason);
        }
        return nullptr;
    }
    int reason = REDA_RETURN_OK;
    int exists = 0;
    REDAWeakReference self;
    auto *rw = static_cast<PRESFlowController *>(
        REDACursor_assertAndModifyReadWriteArea(cursor.get(), &reason, &exists, &self, &nameWR,
                                                nullptr, participant->topicSemaphoreExclusiveArea));
    if (rw == nullptr || exists) {
        if (exists || reason == REDA_RETURN_RECORD_MISMATCH) {
            PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_NAME_NOT_UNIQUE_s, name);
            setFailReason(failReason, PRES_RETURN_ALREADY_EXISTS);
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, name);
            setFailReason(failReason, PRES_RETURN_OUT_OF_RESOURCES);
        }
        (void)PRESParticipant_removeStringWeakReference(participant, &nameWR, worker);
        return nullptr;
    }
    std::memset(rw, 0, sizeof(*rw));
    rw->participant = participant;
    rw->selfWR = self;
    rw->isBuiltin = isBuiltin;
    rw->property = *property;
    int64_t total = 0;
    int64_t offset = 0;
    int32_t alignment = 0;
    if (participant->property.flowControllerUserObjectSize > 0 &&
        participantUserObjectLayout(
            sizeof(PRESFlowController), participant->property.flowControllerUserObjectSize,
            participant->property.flowControllerUserObjectAlignment, &total, &offset, &alignment)) {
        rw->userObject = reinterpret_cast<char *>(rw) + offset;
    }
    rw->tokenBucket = newTokenBucket(participant, *property);
    if (rw->tokenBucket == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "tokenBucket");
        if (!REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                      "Flow Controller Record from \"%s\" table.", kTable);
        }
        (void)PRESParticipant_removeStringWeakReference(participant, &nameWR, worker);
        return nullptr;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return rw;
}

int PRESParticipant_destroyFlowController(struct PRESParticipant *participant, int *failReason,
                                          struct PRESFlowController *flowController,
                                          struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr || flowController == nullptr) {
        return 0;
    }
    TableCursor cursor = flowControllerCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    PRESFlowController *rw = openRecord(cursor, flowController);
    if (rw == nullptr) {
        return 0;
    }
    return PRESParticipant_destroyOneFlowControllerWithCursor(participant, failReason, cursor.get(),
                                                              rw, worker);
}

int PRESParticipant_destroyOneFlowControllerWithCursor(struct PRESParticipant *participant,
                                                       int *failReason, struct REDACursor *cursor,
                                                       struct PRESFlowController *flowController,
                                                       struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr || cursor == nullptr || flowController == nullptr) {
        return 0;
    }
    if (flowController->localWriterCount >= 1) {
        PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_FLOW_CONTROLLER_WRITERS_d,
                     flowController->localWriterCount);
        setFailReason(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
        return 0;
    }
    const auto *key = static_cast<const REDAWeakReference *>(REDACursor_getKeyFnc(cursor));
    if (key == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, kTable);
        return 0;
    }
    if (flowController->tokenBucket != nullptr) {
        if (!MOXEventJobDispatcher_removeTokenBucket(dispatcherOf(participant),
                                                     flowController->tokenBucket)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "tokenBucket");
            return 0;
        }
        flowController->tokenBucket = nullptr;
    }
    (void)PRESParticipant_removeStringWeakReference(participant, key, worker);
    const PRESParticipantEntityFinalizePair &listener =
        participant->entityFinalizationListener.flowController;
    if (listener.callback != nullptr) {
        listener.callback(listener.data, flowController->userObject, worker);
    }
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, kTable);
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

struct PRESFlowController *PRESParticipant_lookupFlowController(struct PRESParticipant *participant,
                                                                int *failReason, const char *name,
                                                                struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr || name == nullptr) {
        return nullptr;
    }
    REDAWeakReference nameWR;
    if (!PRESParticipant_lookupStringWeakReference(participant, &nameWR, name, worker)) {
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return nullptr;
    }
    TableCursor cursor = flowControllerCursor(participant, worker);
    if (!cursor) {
        return nullptr;
    }
    if (!cursor.gotoKey(&nameWR)) {
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return nullptr;
    }
    auto *rw = cursor.modify<PRESFlowController>();
    if (rw == nullptr) {
        return nullptr;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return rw;
}

int PRESFlowController_getProperty(struct PRESFlowController *flowController,
                                   struct PRESFlowControllerProperty *property,
                                   struct REDAWorker *worker) {
    if (flowController == nullptr || property == nullptr) {
        return 0;
    }
    TableCursor cursor = flowControllerCursor(flowController->participant, worker);
    const PRESFlowController *rw = openRecord(cursor, flowController);
    if (rw == nullptr) {
        return 0;
    }
    *property = rw->property;
    return 1;
}

int PRESFlowController_setProperty(struct PRESFlowController *flowController,
                                   const struct PRESFlowControllerProperty *property,
                                   struct REDAWorker *worker) {
    if (flowController == nullptr || property == nullptr) {
        return 0;
    }
    TableCursor cursor = flowControllerCursor(flowController->participant, worker);
    PRESFlowController *rw = openRecord(cursor, flowController);
    if (rw == nullptr) {
        return 0;
    }
    if (property->schedulingPolicy != rw->property.schedulingPolicy) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "tokenBucket property schedPolicy immutable");
        return 0;
    }
    if (!MOXEventJobDispatcher_setTokenBucketProperty(dispatcherOf(rw->participant),
                                                      rw->tokenBucket, &property->tokenBucket)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "tokenBucket property");
        return 0;
    }
    rw->property = *property;
    return 1;
}

int PRESFlowController_triggerFlow(struct PRESFlowController *flowController,
                                   struct REDAWorker *worker) {
    if (flowController == nullptr) {
        return 0;
    }
    TableCursor cursor = flowControllerCursor(flowController->participant, worker);
    PRESFlowController *rw = openRecord(cursor, flowController);
    if (rw == nullptr) {
        return 0;
    }
    if (!MOXEventJobDispatcher_addTokens(dispatcherOf(rw->participant), rw->tokenBucket)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "tokenBucket addTokens");
        return 0;
    }
    return 1;
}

int PRESFlowController_changeLocalWriterCount(struct PRESFlowController *flowController,
                                              int32_t delta, struct REDAWorker *worker) {
    if (flowController == nullptr) {
        return 0;
    }
    TableCursor cursor = flowControllerCursor(flowController->participant, worker);
    PRESFlowController *rw = openRecord(cursor, flowController);
    if (rw == nullptr) {
        return 0;
    }
    rw->localWriterCount = saturatingAdd(rw->localWriterCount, delta);
    return 1;
}

const char *PRESFlowController_getName(struct PRESFlowController *flowController,
                                       struct REDAWorker *worker) {
    if (flowController == nullptr) {
        return nullptr;
    }
    PRESParticipant *participant = flowController->participant;
    REDAWeakReference name;
    {
        TableCursor cursor = flowControllerCursor(participant, worker);
        if (!cursor) {
            return nullptr;
        }
        if (!cursor.gotoReference(&flowController->selfWR)) {
            cursor.logGotoReferenceFailure();
            return nullptr;
        }
        const auto *key = cursor.key<REDAWeakReference>();
        if (key == nullptr) {
            return nullptr;
        }
        name = *key;
    }
    return PRESParticipant_getStringFromStringWeakReference(participant, &name, worker);
}

struct MOXEventJobDispatcherTokenBucket *
PRESFlowController_getTokenBucket(const struct PRESFlowController *flowController) {
    return flowController != nullptr ? flowController->tokenBucket : nullptr;
}

void *PRESFlowController_getUserObject(const struct PRESFlowController *flowController) {
    return flowController != nullptr ? flowController->userObject : nullptr;
}

int PRESParticipant_lockAllFlowControllers(struct PRESParticipant *participant, int *failReason,
                                           struct REDAWorker *worker) {
    if (participant == nullptr) {
        return 0;
    }
    return REDAWorker_enterExclusiveArea(worker, failReason, participant->exclusiveArea);
}

int PRESParticipant_unlockAllFlowControllers(struct PRESParticipant *participant, int *failReason,
                                             struct REDAWorker *worker) {
    if (participant == nullptr) {
        return 0;
    }
    return REDAWorker_leaveExclusiveArea(worker, failReason, participant->exclusiveArea);
}

int PRESParticipant_getFlowControllerCount(struct PRESParticipant *participant,
                                           struct REDAWorker *worker) {
    if (participant == nullptr) {
        return 0;
    }
    TableCursor cursor(participant->cursors.flowController, kTable, worker, true);
    return cursor ? REDACursor_getTableRecordCountFnc(cursor.get()) : 0;
}

struct REDACursor *PRESParticipant_getFlowControllerIterator(struct PRESParticipant *participant,
                                                             int *failReason,
                                                             struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr) {
        return nullptr;
    }
    TableCursor cursor = flowControllerCursor(participant, worker);
    if (!cursor) {
        return nullptr;
    }
    REDACursor_gotoTopFnc(cursor.get());
    setFailReason(failReason, PRES_RETURN_OK);
    return cursor.release();
}

struct PRESFlowController *PRESParticipant_getNextFlowController(struct PRESParticipant *,
                                                                 int *failReason,
                                                                 struct REDACursor *iterator) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (iterator == nullptr) {
        return nullptr;
    }
    if (!REDACursor_gotoNextFnc(iterator)) {
        setFailReason(failReason, PRES_RETURN_OK);
        return nullptr;
    }
    auto *rw = static_cast<PRESFlowController *>(REDACursor_modifyReadWriteArea(iterator, nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kTable);
        return nullptr;
    }
    (void)REDACursor_finishReadWriteArea(iterator);
    setFailReason(failReason, PRES_RETURN_OK);
    return rw;
}

void PRESParticipant_returnFlowControllerIterator(struct PRESParticipant *,
                                                  struct REDACursor *iterator) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
}

} // extern "C"
