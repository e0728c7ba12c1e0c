// The group operations that work on an open cursor: enabling a group (and
// with it its endpoints when the group enables what it holds), destroying a
// group, destroying every endpoint of a group, and whether a subscriber
// already reads a topic.
#include <cstring>
#include <vector>

#include "PsServiceGroupsI.h"
#include "log/log_common.h"
#include "pres/pres_eventThread.h"
#include "pres/pres_odbc.h"
#include "pres/pres_psReadCondition.h"
#include "pres/pres_psTopicQuery.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "reda/reda_worker.h"

namespace pavo::pres::psService {

namespace {

// The keys of the group's endpoint records, in key order.
bool endpointKeysOfGroup(REDACursor *cursor, uint32_t groupOid,
                         std::vector<PRESPsServiceLocalEndpointKey> *keys) {
    // Endpoint keys sort by group first, so {groupOid, 0} is the lowest key the group can have.
    // The seek lands on the group's first endpoint or, when it has none, on a record of a later
    // group.
    const PRESPsServiceLocalEndpointKey start{groupOid, 0};
    // No record at or after the start key means an empty group, which is a success with no keys.
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &start)) {
        return true;
    }
    do {
        const auto *key =
            static_cast<const PRESPsServiceLocalEndpointKey *>(REDACursor_getKeyFnc(cursor));
        // The first key of another group ends the walk as a success. A record without a key makes
        // the whole collection fail, and the caller then destroys nothing.
        if (key == nullptr || key->groupOid != groupOid) {
            return key != nullptr;
        }
        // The key is copied by value because the caller looks each record up again after others
        // have been removed.
        keys->push_back(*key);
    } while (REDACursor_gotoNextFnc(cursor));
    return true;
}

// Enables the group whose record the cursor stands on; RW selects the writer or reader group area.
// The state changes under the open area, and the endpoints follow from copies once the area is
// finished.
template <typename RW>
int enableTyped(PRESPsService *me, const GroupTable &t, REDACursor *cursor, REDAWorker *worker) {
    auto *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr || rw->group == nullptr) {
        // A record without a group object still has its area open here, so it is finished before
        // the failure is reported.
        if (rw != nullptr) {
            (void)REDACursor_finishReadWriteArea(cursor);
        }
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, t.name());
        return 0;
    }
    PRESGroupHead *head = groupHead(rw->group);
    // Enabling twice is a success that does nothing: the endpoints are not walked again.
    if (head->entity.state == kGroupEnabled) {
        (void)REDACursor_finishReadWriteArea(cursor);
        return 1;
    }
    // Set before the endpoints are enabled and not taken back when one of them fails. A return of
    // 0 from the endpoint step therefore leaves the group itself enabled.
    head->entity.state = kGroupEnabled;
    int32_t autoEnable = 0;
    if constexpr (std::is_same_v<RW, PRESPsServiceWriterGroupRW>) {
        autoEnable = rw->publisherAutoEnable;
    } else {
        autoEnable = rw->subscriberAutoEnable;
    }
    // Without auto-enable only the group changes state, and its endpoints stay as they are.
    if (autoEnable == 0) {
        (void)REDACursor_finishReadWriteArea(cursor);
        return 1;
    }
    // The area goes before the endpoints are enabled: each enable opens it
    // again through the group cursor.
    const RW copy = *rw;
    // Read while the area is open; it selects the endpoint records by the group part of their
    // keys.
    const uint32_t groupOid = head->entity.guid.objectId;
    (void)REDACursor_finishReadWriteArea(cursor);
    // The area keeps the presentation in a field of another type, so its bytes are copied into a
    // properly typed local. That field must hold at least sizeof(presentation) bytes.
    PRESPsServiceGroupPresentation presentation{};
    std::memcpy(&presentation, copy.presentation, sizeof(presentation));
    // Stays NULL for a subscriber; only the writer enable is given publishing settings.
    const PRESPsPublisherSettings *settings = nullptr;
    if constexpr (std::is_same_v<RW, PRESPsServiceWriterGroupRW>) {
        settings = &copy.publisherSettings;
    }
    if (!PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
            me, t.kind(), groupOid, &copy.groupData, &copy.partition, &presentation, settings,
            cursor, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "enableAllLocalEndpointsInGroupWithCursor");
        return 0;
    }
    return 1;
}

// Releases what the group object holds outside its record. The caller first makes sure that no
// endpoint is left and, for a publisher, has tried to stop both event threads.
void releaseGroupResources(PRESPsService *me, bool publisher, void *group, REDAWorker *worker) {
    PRESGroupHead *head = groupHead(group);
    (void)PRESStatusCondition_finalize(&head->entity.statusCondition, worker);
    if (publisher) {
        auto *w = static_cast<PRESPsWriterGroup *>(group);
        (void)PRESEventThread_finalize(&w->batchFlushThread);
        (void)PRESEventThread_finalize(&w->topicQueryPublicationThread);
        return;
    }
    auto *r = static_cast<PRESPsReaderGroup *>(group);
    // Each subscriber resource is cleared after its release, so a destroy repeated after a failed
    // record removal skips what is already gone.
    if (r->virtualWriterList != nullptr) {
        PRESReaderQueueVirtualWriterList_delete(
            static_cast<PRESReaderQueueVirtualWriterList *>(r->virtualWriterList));
        r->virtualWriterList = nullptr;
    }
    if (r->odbcConnectionGroup != nullptr) {
        PRESOdbcDatabaseConnectionGroup_delete(r->odbcConnectionGroup);
        r->odbcConnectionGroup = nullptr;
    }
    if (r->groupSampleIterators != nullptr) {
        REDAWorkerFactory_destroyObjectPerWorker(me->workerFactory, r->groupSampleIterators,
                                                 worker);
        r->groupSampleIterators = nullptr;
    }
}

// A reader whose listener is running on this thread (the group emptied from
// that listener): its destroy is refused, so its conditions and topic
// queries stay too.
bool inOwnListener(REDACursor *readerCursor) {
    const auto *rw = static_cast<const PRESPsServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(readerCursor, nullptr));
    if (rw == nullptr) {
        return false; // the destroy reports it
    }
    // A depth above 0 means a listener call on this reader has not returned. It is read under the
    // open area, which is finished before the caller's next step uses the same cursor.
    const bool running = rw->listenerCallDepth > 0;
    (void)REDACursor_finishReadWriteArea(readerCursor);
    return running;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// The cursor must already stand on the group's record. Any kind other than publisher (2) or
// subscriber (1) is a failed precondition, and a group that is already enabled returns 1.
int PRESPsService_enableGroupWithCursor(struct PRESPsService *service, int32_t groupKind,
                                        struct REDACursor *cursor, struct REDAWorker *worker) {
    if (service == nullptr || cursor == nullptr ||
        (groupKind != kPublisherGroup && groupKind != kSubscriberGroup)) {
        preconditionFailed();
        return 0;
    }
    const GroupTable t = groupTable(service, groupKind == kPublisherGroup);
    return t.publisher ? enableTyped<PRESPsServiceWriterGroupRW>(service, t, cursor, worker)
                       : enableTyped<PRESPsServiceReaderGroupRW>(service, t, cursor, worker);
}

// Walks the group's endpoint records with a cursor of its own and enables each one that is not
// gone. A failure does not stop the walk: with three writers of which the second fails, the third
// is still enabled and the result is 0.
int PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
    struct PRESPsService *service, int32_t groupKind, uint32_t groupObjectId,
    const struct PRESSequenceOctet *groupData, const struct REDAWeakReference *partition,
    const struct PRESPsServiceGroupPresentation *presentation,
    const struct PRESPsPublisherSettings *publishingSettings, struct REDACursor *groupCursor,
    struct REDAWorker *worker) {
    // Unlike the other operations here, an unknown kind counts as nothing to enable and returns 1.
    if (groupKind != kPublisherGroup && groupKind != kSubscriberGroup) {
        return 1;
    }
    const GroupTable t = groupTable(service, groupKind == kPublisherGroup);
    ServiceCursor cursor(t.endpointCursors[3], t.endpointName(), worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    const PRESPsServiceLocalEndpointKey start{groupObjectId, 0};
    // There is no endpoint record at or after the group's lowest key, so there is nothing to
    // enable.
    if (!REDACursor_gotoKeyLargerOrEqual(cursor.get(), nullptr, &start)) {
        return 1;
    }
    bool ok = true;
    do {
        const auto *key =
            static_cast<const PRESPsServiceLocalEndpointKey *>(REDACursor_getKeyFnc(cursor.get()));
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, t.endpointName());
            ok = false;
            // In a do-while, continue goes to the loop condition, so the cursor still moves to the
            // next record.
            continue;
        }
        // Keys are in group order, so the first foreign key means the group's endpoints are
        // finished.
        if (key->groupOid != groupObjectId) {
            break;
        }
        // A destroyed endpoint whose record has not gone yet is left alone.
        void *rw = REDACursor_modifyReadWriteArea(cursor.get(), nullptr);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, t.endpointName());
            ok = false;
            continue;
        }
        // Read while the area is open. The area is then finished before the enable, which is
        // handed the same cursor.
        const bool gone = isGone(endpointOf(rw));
        (void)REDACursor_finishReadWriteArea(cursor.get());
        if (gone) {
            continue;
        }
        const int enabled =
            t.publisher
                ? PRESPsService_enableLocalWriterWithCursor(service, groupData, partition,
                                                            presentation, publishingSettings,
                                                            groupCursor, cursor.get(), worker)
                : PRESPsService_enableLocalReaderWithCursor(service, groupData, partition,
                                                            presentation, groupCursor, cursor.get(),
                                                            worker);
        if (!enabled) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                                      "Local endpoint");
            ok = false;
        }
    } while (REDACursor_gotoNextFnc(cursor.get()));
    return ok ? 1 : 0;
}

// Destroys an empty group: the checks come first, then the publisher's threads, the resources, the
// listener and partition, and last the record. The area in groupRW must be open on the cursor's
// record. Stopping a thread may reopen that area at another address, and the caller's own pointer
// is not updated.
int PRESPsService_destroyGroupWithCursor(struct PRESPsService *service, int *failReason,
                                         int32_t groupKind, struct REDACursor *cursor,
                                         void *groupRW, struct REDAWorker *worker) {
    // Preset so that every early return reports an error unless a more precise reason replaces it.
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || cursor == nullptr || groupRW == nullptr ||
        (groupKind != kPublisherGroup && groupKind != kSubscriberGroup)) {
        preconditionFailed();
        return 0;
    }
    const bool publisher = groupKind == kPublisherGroup;
    const GroupTable t = groupTable(service, publisher);
    void *group = groupOf(groupRW, publisher);
    // The state is kept in the group object, so a group destroyed earlier is recognised even after
    // its record was removed.
    if (group == nullptr || groupHead(group)->entity.state == kGroupDestroyed) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, t.name());
        return 0;
    }
    // The checks come before anything is released: a refused destruction
    // leaves the group as it was, a publisher with its threads running.
    if (endpointCountOf(groupRW, publisher) > 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "no local endpoint in group");
        // Tells the caller to empty the group first. With two writers left the count is 2, and the
        // call returns 0 with this reason and nothing released.
        setFailReason(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
        return 0;
    }
    if (publisher) {
        // Each stop gives the record's area up while it waits; without the
        // area back the destroy ends here, and a later one finishes it.
        const MOXNtpTime timeout{10, 0};
        // The timeout applies to each thread separately, so a publisher running both can wait for
        // twice that time.
        auto *w = static_cast<PRESPsWriterGroup *>(group);
        const struct {
            PRESEventThread *thread;
            const char *name;
        } threads[] = {{&w->batchFlushThread, "batch event thread"},
                       {&w->topicQueryPublicationThread, "topic-query-dispatch event thread"}};
        // This t hides the GroupTable t, so t.name is the thread's label here and not the table's
        // name.
        for (const auto &t : threads) {
            if (!PRESPsService_releaseWriterGroupEventThread(cursor, &groupRW, t.thread,
                                                             &timeout)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, t.name);
            }
            // The call rewrites groupRW. NULL means the area could not be reopened, so nothing
            // below may touch the record; any other stop failure is logged and the destroy goes
            // on.
            if (groupRW == nullptr) {
                return 0;
            }
        }
    }
    PRESGroupHead *head = groupHead(group);
    // Taken before the record is removed; it decides below whether the user count goes down.
    const uint32_t objectId = head->entity.guid.objectId;
    releaseGroupResources(service, publisher, group, worker);
    // The listener is detached while the area is still open, before the record goes.
    setGroupListener(groupRW, publisher, nullptr, kGroupListenerMaskNone);
    REDAWeakReference &partition = partitionOf(groupRW, publisher);
    // The reference is unset after its release, so a repeated destroy does not remove the same
    // partition twice.
    if (pavo::reda::isSet(partition)) {
        (void)PRESQosTable_removePartition(service->parent.participant, &partition, worker);
        pavo::pres::participant::unset(&partition);
    }
    // On failure the state is not yet destroyed and the count is unchanged, so a later destroy is
    // not refused as a repeat.
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, t.name());
        return 0;
    }
    // Only user groups are counted, and only a removed record lowers the count; a built-in group
    // leaves it alone.
    if (pavo::pres::isUser(objectId)) {
        --userGroupCount(service, publisher);
    }
    // Written after the record has gone, so the group object must outlive its record. It is not
    // freed here.
    head->entity.state = kGroupDestroyed;
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

// Stops and finalizes one event thread of a publisher. The group's area must be open on entry. On
// return *groupRW is the area, possibly reopened at another address, or NULL when it could not be
// reopened.
int PRESPsService_releaseWriterGroupEventThread(struct REDACursor *groupCursor, void **groupRW,
                                                struct PRESEventThread *thread,
                                                const struct MOXNtpTime *timeout) {
    // A thread without a generator has nothing to stop. This test comes before the argument
    // checks, so such a call succeeds whatever the cursor and area are.
    if (thread == nullptr || thread->generator == nullptr) {
        return 1;
    }
    if (groupCursor == nullptr || groupRW == nullptr || *groupRW == nullptr) {
        preconditionFailed();
        return 0;
    }
    // When the shutdown request fails, the area is still open and the state untouched, so the
    // caller can go on using *groupRW.
    if (!PRESEventThread_shutdown(thread, nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "shutdown event thread");
        return 0;
    }
    // The thread's pending handlers see a destroyed publisher while it
    // stops, and may take the record's area meanwhile.
    PRESGroupHead *head = groupHead(groupOf(*groupRW, true));
    // Saved for the time of the wait: an enabled publisher goes from 1 to 3 and back to 1.
    const int32_t state = head->entity.state;
    head->entity.state = kGroupDestroyed;
    (void)REDACursor_finishReadWriteArea(groupCursor);
    // The area is finished before this wait because a handler may need it in order to end. Waiting
    // with it open could hold up the very thread being waited for.
    const int stopped = PRESEventThread_waitForShutdown(thread, timeout);
    *groupRW = REDACursor_modifyReadWriteArea(groupCursor, nullptr);
    // The state lives in the group object: restored even without the area,
    // so that a later destroy is not refused as a destroyed group's.
    head->entity.state = state;
    if (*groupRW == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "group");
        return 0;
    }
    // Checked only after the area and state are restored, so a timeout returns 0 with a usable
    // *groupRW. The thread is finalized here only once it has stopped.
    if (!stopped) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "wait for shutdown");
        return 0;
    }
    if (!PRESEventThread_finalize(thread)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "event thread");
        return 0;
    }
    return 1;
}

// Destroys every endpoint of the group but not the group itself. The keys are collected first and
// each record is then looked up again, because removing records during the walk would pull them
// from under the cursor.
int PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(struct PRESPsService *service,
                                                            int *failReason, int32_t groupKind,
                                                            void *groupRW,
                                                            struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || groupRW == nullptr ||
        (groupKind != kPublisherGroup && groupKind != kSubscriberGroup)) {
        preconditionFailed();
        return 0;
    }
    const bool publisher = groupKind == kPublisherGroup;
    const GroupTable t = groupTable(service, publisher);
    void *group = groupOf(groupRW, publisher);
    // A record without a group object has no endpoints to destroy, which is a success here,
    // whereas destroying the group itself reports it as an error.
    if (group == nullptr) {
        setFailReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    ServiceCursor cursor(t.endpointCursors[3], t.endpointName(), worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    std::vector<PRESPsServiceLocalEndpointKey> keys;
    if (!endpointKeysOfGroup(cursor.get(), groupHead(group)->entity.guid.objectId, &keys)) {
        return 0;
    }
    // A failing endpoint is reported and the others are still destroyed.
    bool ok = true;
    int firstFailure = PRES_RETURN_OK;
    for (const PRESPsServiceLocalEndpointKey &key : keys) {
        // A record that has gone since the keys were collected is skipped and not counted as a
        // failure.
        if (!cursor.gotoKey(&key)) {
            continue;
        }
        // Reset for each endpoint, so a step that fails without giving a reason reports an error
        // and not the previous endpoint's reason.
        int reason = PRES_RETURN_ERROR;
        const char *failed = nullptr;
        int32_t topicQueryReason = PRES_RETURN_ERROR;
        // The steps form one chain: each runs only when those before it succeeded, and the first
        // failure leaves the endpoint's own destroy undone. Conditions and topic queries go before
        // the reader that holds them; a writer goes straight to the last step.
        if (!publisher && inOwnListener(cursor.get())) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                              "local reader (from its own listener)");
            reason = PRES_RETURN_PRECONDITION_NOT_MET;
            failed = "local reader";
        } else if (!publisher &&
                   !PRESPsReader_destroyAllConditionsWithCursor(&reason, cursor.get(), worker)) {
            failed = "read conditions";
        } else if (!publisher && !PRESPsService_destroyAllTopicQueriesWithCursor(
                                     service, &topicQueryReason, cursor.get(), worker)) {
            // The topic query step reports through its own variable, so its reason is carried over
            // to the common one.
            reason = topicQueryReason;
            failed = "topic queries";
        } else if (!PRESPsService_destroyLocalEndpointWithCursor(
                       service, &reason, groupKind, groupRW, cursor.get(), 1, worker)) {
            failed = publisher ? "local writer" : "local reader";
        }
        if (failed != nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, failed);
            // Only the first failure's reason is kept. If the second of three readers fails with
            // PRECONDITION_NOT_MET and the third with another reason, the caller gets
            // PRECONDITION_NOT_MET.
            if (ok) {
                firstFailure = reason;
            }
            ok = false;
        }
    }
    setFailReason(failReason, ok ? PRES_RETURN_OK : firstFailure);
    return ok ? 1 : 0;
}

// Returns 1 at the first live reader of the group on this topic. It moves the caller's cursor:
// after a match it stands on that reader, otherwise wherever the search ended. A 0 also covers
// NULL arguments and records that could not be read.
int PRESPsService_readerForTopicInGroupExists(struct REDACursor *readerCursor,
                                              const struct REDAWeakReference *topic,
                                              uint32_t groupOid) {
    if (readerCursor == nullptr || topic == nullptr) {
        return 0;
    }
    const PRESPsServiceLocalEndpointKey start{groupOid, 0};
    if (!REDACursor_gotoKeyLargerOrEqual(readerCursor, nullptr, &start)) {
        return 0;
    }
    const char *table = tableName(PRES_PS_SERVICE_TABLE_READER);
    do {
        const auto *key =
            static_cast<const PRESPsServiceLocalEndpointKey *>(REDACursor_getKeyFnc(readerCursor));
        if (key == nullptr) {
            // A record without key says nothing of the subscriber's readers.
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, table);
            continue;
        }
        // The search has passed the group's last key, so no later record can belong to this
        // subscriber.
        if (key->groupOid != groupOid) {
            return 0;
        }
        void *rw = REDACursor_modifyReadWriteArea(readerCursor, nullptr);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
            // The unreadable record is skipped and the search continues with the next one.
            continue;
        }
        // A reader being destroyed no longer holds its topic.
        const PRESLocalEndpoint *endpoint = endpointOf(rw);
        // isGone comes first because it also covers a NULL endpoint, which the topic comparison
        // would dereference. The result is taken while the area is open, and the area is finished
        // before either outcome is acted on.
        const bool same = !isGone(endpoint) && pavo::reda::sameSlot(endpoint->head.topic, *topic);
        (void)REDACursor_finishReadWriteArea(readerCursor);
        if (same) {
            return 1;
        }
    } while (REDACursor_gotoNextFnc(readerCursor));
    return 0;
}

} // extern "C"
