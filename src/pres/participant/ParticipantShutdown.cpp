// Taking a participant down: pre-shutdown, pre-shutdown wake-up, shutdown,
// delete, and the bulk operations used before shutdown.
#include <cstring>
#include <strings.h>

#include "ContentFilterI.h"
#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "commend/commend_activeFacade.h"
#include "commend/commend_passiveFacade.h"
#include "event/event_activeDatabase.h"
#include "log/PresLog.h"
#include "osapi/osapi_file.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_eventThread.h"
#include "pres/pres_flowController.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantType.h"
#include "pres/pres_topic.h"
#include "reda/guards.hpp"
#include "reda/reda_database.h"
#include "reda/reda_log.h"
#include "xcdr/xcdr_typeObjectFactory.h"

namespace {

using namespace pavo::pres::participant;

// A started per-worker cursor, finished by its owner.
struct StartedCursor {
    REDACursor *cursor = nullptr;
};

// Wipes and returns a pool buffer; false when there was a buffer but no pool.
template <typename T> bool returnBuffer(REDAFastBufferPool *pool, T *&buffer, size_t size) {
    // A null buffer counts as success, so members that were never filled need no check at the call
    // site. The false case leaves the buffer pointer as it was, because without its pool there is
    // nowhere to return it.
    if (buffer == nullptr) {
        return true;
    }
    if (pool == nullptr) {
        return false;
    }
    // The wipe covers size bytes, so callers pass the buffer's capacity, not the length in use.
    // explicit_bzero is used because a plain memset just before giving memory away may be
    // optimised out. It has to run before the return, after which the buffer belongs to the pool
    // again.
    explicit_bzero(buffer, size);
    REDAFastBufferPool_returnBuffer(pool, buffer);
    // The pointer is taken by reference, so this clears the caller's member. A second call then
    // ends at the null test above instead of returning the same buffer twice.
    buffer = nullptr;
    return true;
}

// Destroys every local topic without the keep marker, ignoring its finds;
// false when one failed or the table could not be walked.
bool destroyTopics(PRESParticipant *participant, int *failReason, REDAWorker *worker) {
    // Without a per-worker cursor for the local topic table there is nothing to walk, and that
    // counts as success.
    if (participant->cursors.localTopic[0] == nullptr) {
        return true;
    }
    TableCursor cursor(participant->cursors.localTopic[0], PRES_PARTICIPANT_TABLE_NAME_LOCAL_TOPIC,
                       worker);
    if (!cursor.startedAndLocked()) {
        return false;
    }
    // A failed topic clears this flag but does not stop the walk. With three topics of which the
    // second fails, the first and third are still destroyed and the result is false.
    bool ok = true;
    REDACursor_gotoTopFnc(cursor.get());
    // A removed record keeps its links: the walk goes on from it.
    while (REDACursor_gotoNextFnc(cursor.get())) {
        auto *rw =
            static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                              PRES_PARTICIPANT_TABLE_NAME_LOCAL_TOPIC);
            continue;
        }
        // Topics with a nonzero marker are left in the table. They are still counted by
        // PRESParticipant_shutdown, which refuses to go on while the local topic table has
        // records.
        if (rw->property.keepOnDestroyAll == 0) {
            // Preset so that a failure which writes no reason of its own is still reported as a
            // general error.
            int reason = PRES_RETURN_ERROR;
            if (!PRESParticipant_destroyOneTopicWithCursor(participant, &reason, cursor.get(), rw,
                                                           1, worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "topic");
                setFailReason(failReason, reason);
                ok = false;
            }
        }
        // Ends the modify begun for this record, and it is reached whether the topic was kept,
        // destroyed or failed. The null case above skips it because no area was obtained there.
        cursor.finishModify();
    }
    return ok;
}

} // namespace

extern "C" {

// Tells the config listener that the participant is about to go, at most once per participant. It
// returns 0 for a null participant or when the exclusive area cannot be taken; a failure to give
// the area back is only logged, because the notification has been dealt with by then.
int PRESParticipant_preShutdown(struct PRESParticipant *participant, struct REDAWorker *worker) {
    if (participant == nullptr) {
        return 0;
    }
    pavo::reda::ExclusiveAreaGuard guard(worker, participant->exclusiveArea);
    if (!guard) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    // The flag is tested and set inside the exclusive area, so two workers calling at the same
    // time cannot both run the listener. The listener therefore runs with the area held.
    if (pavo::loadAcquire(participant->preShutdownNotified) == 0) {
        PRESLocalParticipantConfigListener *listener =
            PRESParticipant_getLocalParticipantConfigListener(participant);
        if (listener != nullptr && listener->onBeforeLocalParticipantDeleted != nullptr) {
            (void)listener->onBeforeLocalParticipantDeleted(listener, &participant->guid, worker);
        }
        // Set even when there was no listener or no callback, so one installed after this point
        // gets no late notification from a repeated call.
        pavo::storeRelease(participant->preShutdownNotified, 1);
    }
    if (!guard.release()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return 1;
}

// Wakes the active facade first, then stops, waits for and frees the identity event thread under
// the exclusive area. The participant moves to the woken state only if each of these steps
// succeeds. A repeated call skips the thread once its pointer is null but wakes the facade again.
int PRESParticipant_preShutdownWakeup(struct PRESParticipant *participant, int *failReason,
                                      struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr) {
        return 0;
    }
    // The facade's threads may need the area: they are stopped outside it.
    if (participant->property.passiveFacade == 0 && participant->facade != nullptr &&
        !COMMENDActiveFacade_preShutdownWakeup(
            static_cast<COMMENDActiveFacade *>(participant->facade), worker)) {
        return 0;
    }
    pavo::reda::ExclusiveAreaGuard guard(worker, participant->exclusiveArea);
    if (!guard) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "Table EA.");
        return 0;
    }
    int result = 1;
    PRESEventThread *thread = participant->identityEventThread;
    if (thread != nullptr) {
        // The wait is bounded, so a thread that does not end in time makes the call fail instead
        // of blocking it forever with the area held.
        const MOXNtpTime timeout{10, 0};
        if (!PRESEventThread_shutdown(thread, worker) ||
            !PRESEventThread_waitForShutdown(thread, &timeout)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DISABLE_TEMPLATE,
                                      "identity event thread");
            // The thread is neither finalized nor freed here, as it may still be running and using
            // its structure. The pointer stays set, so a later call can try again.
            result = 0;
        } else if (!PRESEventThread_finalize(thread)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESTROY_TEMPLATE,
                                      "identity event thread");
            result = 0;
        } else {
            // Memory is released only after shutdown, wait and finalize have succeeded in that
            // order. Clearing the member is what makes a later call skip the thread.
            MOXOsapiHeap_freeStructure(thread);
            participant->identityEventThread = nullptr;
        }
    }
    if (result) {
        // This takes the participant out of the enabled state, after which PRESParticipant_cleanup
        // returns without calling the service.
        pavo::storeRelease(participant->state, PRES_PARTICIPANT_STATE_WOKEN);
    }
    if (!guard.release()) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Table EA.");
        return 0;
    }
    return result;
}

// Starts a cursor on each existing table, checks that no topics or flow controllers remain, shuts
// the active facade down, then removes the tables. Failures leave the do block by break, so the
// cursors started so far are finished in one place below. The participant's memory stays allocated
// until PRESParticipant_delete.
int PRESParticipant_shutdown(struct PRESParticipant *participant, int *failReason,
                             struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr) {
        return 0;
    }
    PRESParticipantCursors &c = participant->cursors;
    // The tables in the order their cursors start, with their removal order.
    struct Entry {
        REDACursorPerWorker *cursorPerWorker;
        const char *name;
        // Lower values are removed first. The string table, for example, is started first but has
        // order 8, so it goes after the topic, type and flow controller tables with orders 3 to 7.
        int removeOrder;
        // Null until the table's cursor is started, and it stays null for a table that has no
        // per-worker cursor. The removal loop skips such entries.
        REDACursor *cursor;
    };
    Entry entries[] = {
        {c.string, PRES_PARTICIPANT_TABLE_NAME_STRING, 8, nullptr},
        {c.typeObject, PRES_PARTICIPANT_TABLE_NAME_TYPE_OBJECT, 4, nullptr},
        {c.localType, PRES_PARTICIPANT_TABLE_NAME_LOCAL_TYPE, 5, nullptr},
        {c.localTopic[0], PRES_PARTICIPANT_TABLE_NAME_LOCAL_TOPIC, 6, nullptr},
        {c.topicType[0], PRES_PARTICIPANT_TABLE_NAME_TOPIC_TYPE, 3, nullptr},
        {c.flowController, PRES_PARTICIPANT_TABLE_NAME_FLOW_CONTROLLER, 7, nullptr},
        {c.remoteParticipant[0], "remoteParticipant", 0, nullptr},
        {c.remoteParticipantPendingAuthentication, "remoteParticipantPendingAuthentication", 1,
         nullptr},
        {c.remoteParticipantSecurity[0], "remoteParticipantSecurity", 2, nullptr},
        {c.ignoredEntity, PRES_PARTICIPANT_TABLE_NAME_IGNORED_ENTITY, 9, nullptr},
        {c.ignoredLocator, PRES_PARTICIPANT_TABLE_IGNORED_LOCATOR, 10, nullptr},
        {c.contentFilteredTopic, PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTEREDTOPIC, 11, nullptr},
        {c.contentFilterType, PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTERTYPE, 12, nullptr},
        {c.contentFilteredGroup, PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTEREDGROUP, 13, nullptr},
        {c.topicSemaphore, PRES_PARTICIPANT_TABLE_NAME_TOPIC_SEMAPHORE, 14, nullptr},
        {c.locatorRemoteParticipant, PRES_LOCATOR_REMOTE_PARTICIPANT_TABLE_NAME, 15, nullptr},
        {participant->partitionCursors[0], "pres partition", 16, nullptr},
    };
    // The removal loop below has its own upper bound of 16, matching these seventeen entries with
    // orders 0 to 16. A table added with order 17 would never be removed unless that bound is
    // raised too.
    constexpr int kEntryCount = sizeof(entries) / sizeof(entries[0]);
    // Holds indexes into entries in the order the cursors were started. One slot per entry is
    // enough because start is called once for each.
    int started[kEntryCount];
    int startedCount = 0;
    int result = 0;
    const auto start = [&](Entry &entry) {
        // A table without a per-worker cursor is not an error: its entry keeps a null cursor and
        // takes no slot in started.
        if (entry.cursorPerWorker == nullptr) {
            return true;
        }
        TableCursor cursor(entry.cursorPerWorker, entry.name, worker);
        if (!cursor) {
            entry.cursor = nullptr;
            return false;
        }
        // Finished with the others once the tables are removed.
        entry.cursor = cursor.release();
        // The index comes from the distance to the start of the array, so start must be given an
        // element of entries itself, not a copy. For the flow controller entry, the sixth, it
        // gives 5.
        started[startedCount++] = static_cast<int>(&entry - entries);
        return true;
    };
    do {
        // 3 before 2: unregistering uses the string table's cursor itself.
        if (!PRESParticipant_unregisterAllTypes(participant, nullptr, worker)) {
            // This failure is only logged and shutdown goes on. Topics that are still present are
            // caught by the record count below.
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "unregisterAllTypes");
        }
        if (!start(entries[0])) {
            break;
        }
        // Once ok turns false the loop condition ends the loop, so the continue below serves both
        // a failed start and a table that does not exist.
        bool ok = true;
        for (int i = 1; i < kEntryCount && ok; ++i) {
            ok = start(entries[i]);
            if (!ok || entries[i].cursor == nullptr) {
                continue;
            }
            // The entry is recognised by its per-worker cursor. Two null members cannot be
            // mistaken for each other here, since entries without a cursor were skipped just
            // above.
            const bool topics = entries[i].cursorPerWorker == c.localTopic[0];
            const bool flowControllers = entries[i].cursorPerWorker == c.flowController;
            if (topics || flowControllers) {
                // The count is taken before the facade is shut down or a table removed. With two
                // local topics left, the warning carries 2, the reason becomes entity not empty,
                // and the tables stay in place for the caller to empty and try again.
                const int count = REDACursor_getTableRecordCountFnc(entries[i].cursor);
                if (count > 0) {
                    if (topics) {
                        PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_TOPICS_LEFT_d, count);
                    } else {
                        PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_FLOW_CONTROLLERS_LEFT_d,
                                     count);
                    }
                    setFailReason(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
                    ok = false;
                }
            }
        }
        if (!ok) {
            break;
        }
        // Applies only to an active facade, which is also the case in which the database is
        // treated as an active one with a timer. Shutdown of the facade and the timer wake-up must
        // both succeed before the first table is removed; a missing timer or wake-up function
        // counts as failure.
        if (participant->property.passiveFacade == 0 && participant->facade != nullptr) {
            if (!COMMENDActiveFacade_shutdown(
                    static_cast<COMMENDActiveFacade *>(participant->facade), worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "facade");
                break;
            }
            MOXEventTimer *timer =
                static_cast<MOXEventActiveDatabase *>(participant->database)->timer;
            if (timer == nullptr || timer->wakeup == nullptr || !timer->wakeup(timer)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "wake up db");
                break;
            }
        }
        // Each pass looks for the entry with the current order, so the array can stay in start
        // order. After a failure the outer condition stops the remaining orders, while tables
        // already removed stay removed.
        for (int order = 0; order <= 16 && ok; ++order) {
            for (Entry &entry : entries) {
                if (entry.removeOrder != order || entry.cursor == nullptr) {
                    continue;
                }
                // The lock must succeed before the removal is attempted; a failure of either gets
                // the same log message.
                if (!REDACursor_lockTable(entry.cursor, nullptr) ||
                    !REDACursor_removeTable(entry.cursor, nullptr, nullptr)) {
                    if (entry.cursorPerWorker == c.remoteParticipantPendingAuthentication) {
                        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                                  "%s table", entry.name);
                    } else {
                        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s,
                                          entry.name);
                    }
                    ok = false;
                }
            }
        }
        if (!ok) {
            break;
        }
        // Published only after the last table is gone, so a failed shutdown leaves the earlier
        // state value in place.
        pavo::storeRelease(participant->state, PRES_PARTICIPANT_STATE_SHUT_DOWN);
        result = 1;
    } while (false);
    // Cursors are finished in reverse order of their start, on success and failure alike. If three
    // were started, slots 2, 1 and 0 are finished in turn.
    for (int i = startedCount - 1; i >= 0; --i) {
        REDACursor_finish(entries[started[i]].cursor);
    }
    // The finalizers of the removed records use the participant: they run
    // now, while it still exists.
    if (result) {
        REDADatabase *database = participantTableDatabase(participant);
        // A failed cleanup is logged but does not change the result, since the tables have been
        // removed by then.
        if (database != nullptr && !REDADatabase_cleanup(database, nullptr, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "database cleanup");
        }
    }
    // The participant record is still allocated here, so the callback can be given a pointer to
    // its guid.
    PRESLocalParticipantConfigListener *listener =
        PRESParticipant_getLocalParticipantConfigListener(participant);
    if (listener != nullptr && listener->onAfterLocalParticipantDeleted != nullptr) {
        (void)listener->onAfterLocalParticipantDeleted(listener, &participant->guid, worker);
    }
    return result;
}

// Releases what the participant owns, then wipes and frees the record itself. Members are set to
// null as they go, because three of the buffer returns can end the call early with 0 and the
// participant must then stand a second call. On success the caller's pointer is no longer valid.
int PRESParticipant_delete(struct PRESParticipant *participant, int *failReason,
                           struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr) {
        return 0;
    }
    PRESParticipant *me = participant;
    ActivityScope activity(worker, me->guid, "DESTROY %s", "DP", me->property.parameter.domainId,
                           true);
    if (me->instanceStateRequestService != nullptr) {
        PRESInstanceStateRequestService_delete(me->instanceStateRequestService, worker);
        me->instanceStateRequestService = nullptr;
    }
    if (me->remoteParticipantPurgeListener != nullptr) {
        PRESRemoteParticipantPurgeListener_delete(me->remoteParticipantPurgeListener);
        me->remoteParticipantPurgeListener = nullptr;
    }
    if (me->facade != nullptr) {
        // The member has no type of its own, so passiveFacade decides which delete function
        // matches. The property must not change between creation and this point.
        if (me->property.passiveFacade == 0) {
            COMMENDActiveFacade_delete(static_cast<COMMENDActiveFacade *>(me->facade), worker);
        } else {
            COMMENDPassiveFacade_delete(static_cast<COMMENDPassiveFacade *>(me->facade), worker);
        }
        me->facade = nullptr;
    }
    // A buffer that cannot go back fails the deletion at once and leaves
    // the remaining members in place; what went back is cleared, so that a
    // later call does not return it twice.
    PRESParticipantParameter &parameter = me->property.parameter;
    const auto failedReturn = [] {
        PRESLog_exception(kSubmodule, &PRES_LOG_RETURN_BUFFER_FAILURE_s, "Participant");
        return 0;
    };
    // The user data buffer is measured in bytes, so its maximum is the size to wipe. Buffers have
    // to go back before the pools are deleted further down.
    if (!returnBuffer(me->userDataPool, parameter.userDataQosPolicy.buffer,
                      parameter.userDataQosPolicy.maximum)) {
        return failedReturn();
    }
    // Reset only after the return, which needed the maximum as its size. It keeps the policy from
    // describing a buffer that is gone.
    parameter.userDataQosPolicy.maximum = parameter.userDataQosPolicy.length = 0;
    if (parameter.propertyQosPolicy.properties.properties != nullptr &&
        !PRESParticipant_returnPropertyQosBuffer(me->propertyListPool,
                                                 &parameter.propertyQosPolicy)) {
        return failedReturn();
    }
    parameter.domainTag = nullptr;
    (void)returnBuffer(me->participantNamePool, parameter.participantName.name,
                       PRES_ENTITY_NAME_BUFFER_SIZE);
    (void)returnBuffer(me->participantNamePool, parameter.participantName.roleName,
                       PRES_ENTITY_NAME_BUFFER_SIZE);
    // Here maximum counts elements, so it is multiplied by the element size: a maximum of 4 wipes
    // four MOXNetioTransportInfo structures, whatever the current length.
    if (!returnBuffer(me->transportInfoPool, parameter.transportInfoSeq.buffer,
                      sizeof(MOXNetioTransportInfo) * parameter.transportInfoSeq.maximum)) {
        return failedReturn();
    }
    parameter.transportInfoSeq.maximum = parameter.transportInfoSeq.length = 0;
    participantRaiseTransportGeneration(me);
    // The addresses of the members are listed, not their values, so the loop can clear each pool
    // pointer in the participant after deleting the pool.
    REDAFastBufferPool **pools[] = {&me->userDataPool,
                                    &me->topicDataPool,
                                    &me->propertyListPool,
                                    &me->participantNamePool,
                                    &me->transportInfoPool,
                                    &me->sampleHashPool,
                                    &me->contentFilterPropertyPool};
    for (REDAFastBufferPool **pool : pools) {
        REDAFastBufferPool_delete(*pool);
        *pool = nullptr;
    }
    if (me->typeObjectFactory != nullptr) {
        MOXCdrTypeObjectFactory_delete(me->typeObjectFactory);
        me->typeObjectFactory = nullptr;
    }
    if (me->typeObjectSerializationBuffer != nullptr) {
        MOXOsapiHeap_freeBufferNotAligned(me->typeObjectSerializationBuffer);
        me->typeObjectSerializationBuffer = nullptr;
    }
    if (REDADatabase *db = participantTableDatabase(me); db != nullptr) {
        PRESParticipantCursors &c = me->cursors;
        // Shutdown uses just the first cursor of the members that are arrays, but each element has
        // its own per-worker object, so they are listed one by one. A cursor added to the
        // participant needs an entry here as well.
        REDACursorPerWorker **cursors[] = {
            &c.string,
            &c.localTopic[0],
            &c.localTopic[1],
            &c.typeObject,
            &c.localType,
            &c.topicType[0],
            &c.topicType[1],
            &c.flowController,
            &c.remoteParticipant[0],
            &c.remoteParticipant[1],
            &c.remoteParticipantPendingAuthentication,
            &c.remoteParticipantSecurity[0],
            &c.remoteParticipantSecurity[1],
            &c.remoteParticipantSecurity[2],
            &c.contentFilteredTopic,
            &c.contentFilterType,
            &c.contentFilteredGroup,
            &c.ignoredEntity,
            &c.ignoredLocator,
            &c.topicSemaphore,
            &c.locatorRemoteParticipant,
            &me->partitionCursors[0],
            &me->partitionCursors[1],
        };
        for (REDACursorPerWorker **cursor : cursors) {
            if (*cursor != nullptr) {
                REDADatabase_destroyCursorPerWorker(db, *cursor, worker);
                *cursor = nullptr;
            }
        }
    }
    if (me->semaphorePerWorker != nullptr) {
        REDAWorkerFactory_destroyObjectPerWorker(me->workerFactory, me->semaphorePerWorker, worker);
        me->semaphorePerWorker = nullptr;
    }
    MOXOsapiSemaphore_delete(me->livelinessMutex);
    me->livelinessMutex = nullptr;
    MOXOsapiSemaphore_delete(me->sessionEpochMutex);
    me->sessionEpochMutex = nullptr;
    if (me->signatureStateFile != nullptr) {
        // A failed close is logged and the deletion goes on; the member is cleared in both cases.
        if (MOXOsapiFile_close(me->signatureStateFile) != 0) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CLOSE_FILE_TEMPLATE,
                                      "Signature state file");
        }
        me->signatureStateFile = nullptr;
    }
    // The tokens go back to the plugins: permissions first.
    if (me->securityPlugins.operations != nullptr) {
        // The slot holds an untyped function, so the cast must match what the plugin stored there.
        // An empty slot is reported like a failed call, and neither stops the deletion.
        const auto returnToken = [&](int slot, PRESDataHolder *token, const char *what) {
            const auto fnc = reinterpret_cast<PRESParticipantSecurityReturnTokenFnc>(
                me->securityPlugins.operations[slot]);
            if (fnc == nullptr || !fnc(me, token, worker)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                          what);
            }
        };
        returnToken(PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_TOKEN,
                    &parameter.participantSecurityTokens.permissionsToken, "Permissions token.\n");
        returnToken(PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_TOKEN,
                    &parameter.participantSecurityTokens.identityToken, "Identity token.\n");
    }
    // Comes after the tokens were returned, and while the plugin words in the participant are
    // still intact, because the handles are read from them below.
    if (participantIsAuthenticationEnabled(me)) {
        if (me->removedIdentitiesInitialized) {
            PRESParticipant_finalizeRemovedRemoteParticipantIdentityHandleList(me, worker);
            REDAManagedSkiplist_finalize(&me->removedRemoteParticipantIdentities);
            me->removedIdentitiesInitialized = 0;
        }
        // The participant's own handles, held as a remote participant's are.
        PRESRemoteParticipantSecurityRW own{};
        // The local record starts zeroed, so only these two handles are presented for release:
        // word 0 as the crypto handle and word 1 as the identity handle.
        own.cryptoHandle = me->securityPlugins.pluginWords[0];
        own.identityHandle = me->securityPlugins.pluginWords[1];
        PRESParticipant_finalizeRemoteParticipantSecurityRW(me, &own, nullptr, worker);
    }
    participantFinalizeSubjectNameWhitelist(me);
    MOXOsapiSemaphore_delete(me->subjectNameWhitelist.mutex);
    me->subjectNameWhitelist.mutex = nullptr;
    // The loop variable is a reference, so the null is written into the participant's array and
    // not into a copy.
    for (void *&buffer : me->trustedStateBuffers) {
        if (buffer != nullptr) {
            MOXOsapiHeap_freeBufferNotAligned(buffer);
            buffer = nullptr;
        }
    }
    if (char *&ports = me->property.facadeProperty.receiverProperty.trackedPorts; ports) {
        MOXOsapiHeap_freeString(ports);
        ports = nullptr;
    }
    // The record holds the security record and the token copies.
    explicit_bzero(me, sizeof(*me));
    // The record is released with the aligned free function, unlike the serialization and trusted
    // state buffers above. Nothing may read the participant through me or parameter after this
    // line.
    MOXOsapiHeap_freeBufferAligned(me);
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

// Empties the participant ahead of shutdown: first the service's entities, then content-filtered
// topics, then topics. The participant must not be null. A failing step does not stop the next
// ones, so one call removes as much as it can and returns 0 if a step failed.
int PRESParticipant_destroyAllEntities(struct PRESParticipant *participant, int *failReason,
                                       struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    int result = 1;
    PRESService *service = participant->service;
    const auto destroyAll = service != nullptr
                                ? reinterpret_cast<PRESServiceDestroyAllEntitiesFnc>(
                                      service->operations[PRES_SERVICE_SLOT_DESTROY_ALL_ENTITIES])
                                : nullptr;
    if (destroyAll != nullptr) {
        int serviceFailReason = PRES_RETURN_ERROR;
        if (!destroyAll(service, &serviceFailReason, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "service entities");
            // Topics that fail later report through the same failReason, so after several failures
            // the caller sees a later reason rather than this one.
            setFailReason(failReason, serviceFailReason);
            result = 0;
        }
    }
    // The content-filtered topics go before the topics they relate to.
    if (!destroyContentFilteredTopics(participant, failReason, worker)) {
        result = 0;
    }
    if (!destroyTopics(participant, failReason, worker)) {
        result = 0;
    }
    if (result) {
        setFailReason(failReason, PRES_RETURN_OK);
    }
    return result;
}

// Destroys the flow controllers that are not built in and leaves the built-in ones in the table.
// Like the topic walk, it goes on after a failure, and the reason of the last failed flow
// controller is the one reported.
int PRESParticipant_destroyCustomFlowControllers(struct PRESParticipant *participant,
                                                 int *failReason, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    TableCursor scope(participant->cursors.flowController,
                      PRES_PARTICIPANT_TABLE_NAME_FLOW_CONTROLLER, worker);
    if (!scope) {
        return 0;
    }
    REDACursor *cursor = scope.get();
    int result = 1;
    // Kept apart from result, which is also the loop condition: clearing result for one failed
    // flow controller would end the walk early.
    bool failed = false;
    if (!scope.lock()) {
        // Without the table lock the loop below is not entered, and the cursor is still finished
        // on the way out.
        result = 0;
    }
    REDACursor_gotoTopFnc(cursor);
    while (result != 0 && REDACursor_gotoNextFnc(cursor)) {
        auto *flowController =
            static_cast<PRESFlowController *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (flowController == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                              PRES_PARTICIPANT_TABLE_NAME_FLOW_CONTROLLER);
            continue;
        }
        if (flowController->isBuiltin == 0) {
            int reason = PRES_RETURN_ERROR;
            if (!PRESParticipant_destroyOneFlowControllerWithCursor(participant, &reason, cursor,
                                                                    flowController, worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "flow controller");
                setFailReason(failReason, reason);
                failed = true;
            }
        }
        (void)REDACursor_finishReadWriteArea(cursor);
    }
    // The cursor is finished before the outcome is examined, so the failure and success paths both
    // give it up here.
    scope.finish();
    if (failed) {
        return 0;
    }
    if (result) {
        setFailReason(failReason, PRES_RETURN_OK);
    }
    return result;
}

// Lets the service do its cleanup under the exclusive area, and only while the participant is
// enabled. Before enabling, or after the wake-up or shutdown has changed the state, it does
// nothing. There is no return value, so a failure to take or give the area shows only in the log.
void PRESParticipant_cleanup(struct PRESParticipant *participant, struct REDAWorker *worker) {
    if (pavo::loadAcquire(participant->state) != PRES_PARTICIPANT_STATE_ENABLED) {
        return;
    }
    pavo::reda::ExclusiveAreaGuard guard(worker, participant->exclusiveArea);
    if (!guard) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_WORKER_EA_FAILURE_s,
                          worker != nullptr ? worker->name : "");
        return;
    }
    PRESService *service = participant->service;
    // Both the service and its cleanup slot are optional; without either one, the area is simply
    // taken and given back.
    const auto cleanup = service != nullptr ? reinterpret_cast<PRESServiceCleanupFnc>(
                                                  service->operations[PRES_SERVICE_SLOT_CLEANUP])
                                            : nullptr;
    if (cleanup != nullptr) {
        cleanup(service, worker);
    }
    if (!guard.release()) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_WORKER_EA_FAILURE_s,
                          worker != nullptr ? worker->name : "");
    }
}

} // extern "C"
