// Destroying a local writer or reader: every check that can refuse runs
// first, then the endpoint's matches are dissolved, its communication
// endpoints, history or queue and the threads it held are given back, the
// record leaves its table and the counters of its topic, flow controller,
// group and service go down. Discovery is told last, so that the
// endpoint's announcement is disposed on the remote side.
#include <algorithm>
#include <cstring>

#include "PsServiceGroupsI.h"
#include "PsServiceLinkI.h"
#include "PsServiceReaderI.h"
#include "PsServiceWriterTopicIndex.h"
#include "PsWriterEnableI.h"
#include "event/event_jobDispatcher.h"
#include "osapi/osapi_semaphore.h"
#include "participant/ParticipantSecurityI.h"
#include "pres/entityKind.hpp"
#include "pres/pres_condition.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_eventThread.h"
#include "pres/pres_flowController.h"
#include "pres/pres_instanceStateRequest.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_topic.h"
#include "pres/pres_writerHistoryDriver.h"

namespace pavo::pres::psService {

namespace {

// Set as the mask on both endpoint kinds at the same moment as a null listener pointer, so the
// record never pairs a cleared listener with its old mask.
constexpr uint32_t kListenerMaskNone = 0x1EEFFFu;
// Without this bit the other attribute bits are ignored: a mask of 0x44 counts as no protection,
// while 0x80000044 yields both discovery and liveliness protection.
constexpr uint32_t kAttributesValid = 0x80000000u;
constexpr uint32_t kDiscoveryProtected = 0x4u;
constexpr uint32_t kLivelinessProtected = 0x40u;
// Object ids whose destruction also changes the participant itself: complete() clears their bit in
// the participant's mask and has the trusted state updated.
constexpr uint32_t kVendorBuiltinEndpoints[] = {0x183u, 0x184u, 0x283u, 0x284u, 0x383u, 0x384u};

bool vendorBuiltinEndpoint(uint32_t objectId) {
    for (const uint32_t oid : kVendorBuiltinEndpoints) {
        if (oid == objectId) {
            return true;
        }
    }
    return false;
}

// The participant-level readers of the service's own channels: no
// matches of their own, no twin and no announcement.
bool channelReaderKind(uint32_t objectId) {
    // Only the low six bits decide, so 0x13C and 0x1FC both give 0x3C and match, while 0x107 gives
    // 0x07 and does not. The result ends up in Completion::linksRemote.
    const uint32_t kind = objectId & 0x3Fu;
    return kind == 0x3Cu || kind == 0x3Du;
}

// Kept as 0 or 1 integers because they are handed on unchanged to the liveliness updates and to
// the discovery listener, which take integers.
struct ProtectionFlags {
    int discovery = 0;
    int liveliness = 0;
};

// Reads the first four bytes of the endpoint's raw attribute storage through memcpy, so neither
// the alignment nor the declared type of that storage matters. Both destroy classes call it after
// releaseEndpointSecurity(), which works on a copy and leaves these bytes as they were.
ProtectionFlags protectionOf(const PRESLocalEndpoint &e) {
    uint32_t mask = 0;
    std::memcpy(&mask, e.securityAttributes, sizeof(mask));
    if ((mask & kAttributesValid) == 0) {
        return {};
    }
    return {(mask & kDiscoveryProtected) != 0 ? 1 : 0, (mask & kLivelinessProtected) != 0 ? 1 : 0};
}

// Does nothing for a reference that is unset or carries the invalid index, so an endpoint without
// a partition can be passed in as it is.
void dropPartition(PRESPsService *me, REDAWeakReference *partition, REDAWorker *worker) {
    if (!pavo::reda::isSet(*partition) || partition->index == REDA_WEAK_REFERENCE_INDEX_INVALID) {
        return;
    }
    if (!PRESQosTable_removePartition(me->parent.participant, partition, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "removePartition");
    }
    // Cleared even when the removal above failed: the failure is logged, and the record keeps no
    // reference that could be released a second time.
    pavo::pres::participant::unset(partition);
}

// Stays at zero when the service has no participant or the participant has no clock. The result of
// getTime is ignored, so callers get a value in every case and need no error path.
MOXNtpTime externalTime(const PRESPsService *me) {
    MOXNtpTime now = MOX_NTP_TIME_ZERO;
    const PRESParticipant *participant = me->parent.participant;
    if (participant != nullptr && participant->clock != nullptr) {
        (void)participant->clock->getTime(participant->clock, &now);
    }
    return now;
}

// What every destroy does once the kind's own steps succeeded.
struct Completion {
    uint32_t objectId = 0;
    MIGRtpsGuid guid{};
    REDAWeakReference topic{};
    PRESFlowController *flowController = nullptr;
    bool enabled = false;
    // True unless a reader's kind is one of the channel kinds. When false, complete() stops before
    // the matching services and the discovery listener.
    bool linksRemote = true;
    // Both this and assertedAsRemote must hold before complete() removes the endpoint's own guid
    // from the remote endpoints: it must have had communication endpoints and have been asserted
    // as a remote one.
    bool servedByMatchingServices = false;
    bool assertedAsRemote = false;
    int discoveryProtected = 0;
};

// Returns 1 on success and 0 only when the trusted state cannot be updated. The results of the
// count changes, the remote endpoint removal and the discovery call are ignored on purpose, as the
// endpoint has already left its table by then.
int complete(PRESPsService *me, const Completion &c, int32_t skipParticipantUpdate,
             REDAWorker *worker) {
    PRESParticipant *participant = me->parent.participant;
    // Taken only for the listed built-in ids, only when the caller did not ask to skip it, and
    // only when a participant config listener is installed.
    if (participant != nullptr && vendorBuiltinEndpoint(c.objectId) && skipParticipantUpdate == 0 &&
        PRESParticipant_getLocalParticipantConfigListener(participant) != nullptr) {
        // The bit is cleared before the listener runs, so the property the listener is given is
        // passed on after the mask change and not before it.
        PRESParticipant_setBitInVendorBuiltinEndpointMaskFromObjectId(participant, nullptr,
                                                                      c.objectId, 0);
        PRESLocalParticipantConfigListener *listener =
            PRESParticipant_getLocalParticipantConfigListener(participant);
        if (listener->onAfterLocalParticipantPropertyChanged != nullptr) {
            (void)listener->onAfterLocalParticipantPropertyChanged(
                listener, nullptr, &participant->guid, &participant->property, worker);
        }
        if (!PRESParticipant_updateTrustedState(participant, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                      "Participant trusted state.");
            return 0;
        }
    }
    // Runs for endpoints that were never enabled too, because it stands before the enabled test
    // below. The same holds for the flow controller's writer count.
    if (participant != nullptr && pavo::reda::isSet(c.topic)) {
        (void)PRESParticipant_changeLocalEndpointCountInLocalTopic(participant, &c.topic, -1,
                                                                   worker);
    }
    if (c.flowController != nullptr) {
        (void)PRESFlowController_changeLocalWriterCount(c.flowController, -1, worker);
    }
    // An endpoint that was not enabled, or a channel reader, is finished here and counts as
    // success; discovery is not told about it.
    if (!c.enabled || !c.linksRemote) {
        return 1;
    }
    if (c.servedByMatchingServices && c.assertedAsRemote) {
        (void)PRESPsService_removeRemoteEndpoint(&me->parent, nullptr, &c.guid, worker);
    }
    auto *listener =
        static_cast<PRESLocalEndpointConfigListener *>(me->localEndpointConfigListener);
    // The listener receives the guid from the completion data, since the endpoint's record is no
    // longer open, and the discovery protection flag that was read from the attributes during
    // teardown.
    if (listener != nullptr && listener->onAfterLocalEndpointDeleted != nullptr) {
        (void)listener->onAfterLocalEndpointDeleted(listener, &c.guid, c.discoveryProtected,
                                                    worker);
    }
    return 1;
}

// The crypto handle and the security attributes of a local endpoint.
bool releaseEndpointSecurity(PRESPsService *me, PRESLocalEndpoint &e, bool writer,
                             REDAWorker *worker) {
    // Without a participant there is neither a crypto handle nor attributes to give back, so this
    // is a success. The crypto handle goes first, and a failure there returns before the
    // attributes are touched.
    PRESParticipant *participant = me->parent.participant;
    if (participant == nullptr) {
        return true;
    }
    if (!pavo::pres::participant::releaseLocalEndpointCryptoHandle(
            participant, &e.cryptoHandle, e.head.entity.guid, writer, false, worker)) {
        return false;
    }
    PRESParticipantSecurityPlugins plugins{};
    PRESParticipant_getSecurity(participant, &plugins);
    // No operations table means no security plugins are in use, so there are no attributes to
    // return.
    if (plugins.operations == nullptr) {
        return true;
    }
    PRESEndpointSecAttributes attributes{};
    // Guards the copy below: if the attribute type outgrew the endpoint's storage, memcpy would
    // read past its end. The build stops instead.
    static_assert(sizeof(attributes) <= sizeof(e.securityAttributes));
    // The plugins are handed this local copy, so the bytes in the endpoint stay unchanged. The
    // callers rely on that, because they run protectionOf() on the endpoint afterwards.
    std::memcpy(&attributes, e.securityAttributes, sizeof(attributes));
    if (!PRESParticipant_returnEndpointSecAttributes(participant, &attributes, writer ? 2 : 1,
                                                     worker)) {
        const MIGRtpsGuid &g = e.head.entity.guid;
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
            "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) security attributes.\n",
            writer ? "DW" : "DR", g.hostId, g.appId, g.instanceId, g.objectId);
        return false;
    }
    return true;
}

// Destroys one writer through a single call of run(). The object carries the values that must
// outlive the writer's record, such as periods, thread pointers and completion data, from
// tearDown() to the steps that run once the record's area is finished.
class WriterDestroy {
  public:
    WriterDestroy(PRESPsService *me, int *failReason, void *groupRW, REDACursor *cursor,
                  int32_t skip, REDAWorker *worker)
        : me_(me), failReason_(failReason),
          groupRW_(static_cast<PRESPsServiceWriterGroupRW *>(groupRW)), cursor_(cursor),
          skip_(skip), worker_(worker) {}

    // The cursor must already stand on the writer's record. The area is opened twice: once to
    // check the writer and fetch its history driver, and again for the teardown. The pre-delete of
    // the history runs between the two, with the area finished.
    int run() {
        const char *table = tableName(PRES_PS_SERVICE_TABLE_WRITER);
        const auto *key =
            static_cast<const PRESPsServiceLocalEndpointKey *>(REDACursor_getKeyFnc(cursor_));
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, table);
            return 0;
        }
        objectId_ = key->objectId;
        // The key is copied by value because tearDown() needs it whole to remove the filtered
        // records, after the area has been finished and opened again.
        writerKey_ = *key;
        rw_ =
            static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor_, nullptr));
        if (rw_ == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            return 0;
        }
        // A writer destroyed before has no driver left to pre-delete.
        if (isGone(rw_->endpoint)) {
            (void)REDACursor_finishReadWriteArea(cursor_);
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                              "local writer (already destroyed)");
            return 0;
        }
        PRESWriterHistoryDriver *driver = rw_->historyDriver;
        (void)REDACursor_finishReadWriteArea(cursor_);
        // A refusal here ends the destroy while the matches, session writers and record are still
        // in place. A writer without a driver passes straight on.
        if (driver != nullptr && !PRESWriterHistoryDriver_preDelete(driver, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESTROY_TEMPLATE, "%s",
                                      "predeleting writer history.");
            return 0;
        }
        // The pointer from the first opening must not be used after its finish, so the area is
        // fetched anew. tearDown() works only on this second pointer.
        rw_ =
            static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor_, nullptr));
        if (rw_ == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            return 0;
        }
        // The area is finished whatever the outcome. tearDown() may remove the record, but it
        // keeps using rw_ until this finish, so nothing after it may touch rw_.
        const bool ok = tearDown();
        (void)REDACursor_finishReadWriteArea(cursor_);
        if (!ok) {
            return 0;
        }
        // Reached only after a successful teardown, which has moved the two thread pointers out of
        // the record and into members.
        releaseThreads();
        if (c_.enabled) {
            // The writer's saved periods are passed as the old values and infinity as the new
            // ones, so it no longer holds the service's minimum down. The record is already gone,
            // hence a failure is logged and the destroy goes on.
            const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
            if (!PRESPsService_updateWriterMinAssertPeriodOrLeaseDuration(
                    me_, &assertPeriod_, &infinite, &leaseDuration_, &infinite, livelinessKind_,
                    livelinessProtected_, worker_)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "updateWriterMinAssertPeriodOrLeaseDuration");
            }
        }
        return complete(me_, c_, skip_, worker_);
    }

  private:
    // Steps that can fail stand before the removal of the record; after it the function no longer
    // returns false. On a failure run() returns 0 and skips the threads, the period update and
    // complete(), so topic, flow controller and group counts are not lowered.
    bool tearDown() {
        PRESLocalEndpoint &e = *rw_->endpoint;
        PRESPsServiceWriterEnableState &s = rw_->enable;
        c_.objectId = objectId_;
        c_.guid = e.head.entity.guid;
        c_.topic = e.head.topic;
        // State 1 is the enabled state. It has to be read here, as the state is overwritten with 3
        // further down while run() and complete() still need the answer.
        c_.enabled = e.head.entity.state == 1;
        c_.assertedAsRemote = (s.progress & kStepSelfAsserted) != 0;
        // Must be worked out before destroySessionWriters(), which sets both session counts to
        // zero; read later, it could turn false for a writer that did have communication writers.
        c_.servedByMatchingServices = s.reliableSessionsCreated > 0 ||
                                      s.bestEffortSessionsCreated > 0 ||
                                      (s.progress & kStepCommunicationWriters) != 0;
        (void)PRESStatusCondition_finalize(&e.head.entity.statusCondition, worker_);
        if (!releaseEndpointSecurity(me_, e, true, worker_)) {
            return false;
        }
        const ProtectionFlags protection = protectionOf(e);
        c_.discoveryProtected = protection.discovery;
        livelinessProtected_ = protection.liveliness;
        // Evaluated while the writer is still intact and used only at the end, where it decides
        // whether the publisher's protected writer count goes down. It also requires that the
        // enable sequence got as far as the partition count step.
        const bool deniesMutablePartitions = (s.progress & kStepPartitionCount) != 0 &&
                                             PRESPsServiceWriterRW_denyMutablePartitions(rw_) != 0;
        // The order matters: removing a remote reader works on the writer's sessions, so the
        // matches have to go while the session writers still exist. The short circuit keeps the
        // session writers if a match could not be dissolved. A writer that was not enabled skips
        // both.
        if (c_.enabled && (!dissolveMatches() || !destroySessionWriters())) {
            return false;
        }
        // The writer's filtered records and its filter classes' records.
        if (c_.enabled) {
            // A failure is logged but does not stop the destroy, unlike a failure on the matches
            // or the session writers above.
            if (!PRESPsService_removeAllFilteredwrrRecords(me_, &writerKey_, worker_)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                                  "filtered wrr records");
            }
            PRESPsService_removeFilteredTypeWriterRecord(me_, &writerKey_, worker_);
        }
        rw_->listener = nullptr;
        rw_->listenerMask = kListenerMaskNone;
        rw_->resendCount = 0;
        rw_->resendWindow[0] = MOX_NTP_TIME_ZERO;
        rw_->resendWindow[1] = MOX_NTP_TIME_INFINITE;
        // An infinite period together with the update flag withdraws the writer's deadline.
        rw_->deadlinePeriod = MOX_NTP_TIME_INFINITE;
        rw_->deadlineUpdate = 1;
        // Saved now because run() needs the three values after the area has been finished.
        assertPeriod_ = rw_->livelinessAssertionPeriod;
        leaseDuration_ = rw_->liveliness.leaseDuration;
        livelinessKind_ = rw_->liveliness.kind;
        // Has to precede the removal of the record, since it finds the writer through the cursor
        // that still stands on it.
        unindexWriterByTopic(me_, cursor_);
        // Removal takes the record out of the table, but the area stays open until run() finishes
        // it. That is why the lines below may still read and write rw_ and e.
        if (!REDACursor_removeRecord(cursor_, nullptr, nullptr)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                              tableName(PRES_PS_SERVICE_TABLE_WRITER));
            return false;
        }
        dropPartition(me_, &rw_->partitionReference, worker_);
        // Only user writers are counted, and the test for a positive count keeps it from going
        // below zero. Index 0 belongs to writers; ReaderDestroy lowers index 1.
        if (pavo::pres::isUser(objectId_) && me_->userEntityCounts[0] > 0) {
            --me_->userEntityCounts[0];
        }
        e.head.entity.state = 3;
        rw_->listener = nullptr;
        // A write waiting for room in the history wakes now and finds its
        // writer gone; its request would otherwise go with the driver and
        // leave it asleep for the rest of its blocking time.
        if (rw_->historyDriver != nullptr) {
            PRESWriterHistoryDriver_serviceUnblockRequests(rw_->historyDriver, worker_);
        }
        // So does a thread waiting on the writer itself (for acknowledgements,
        // for the asynchronous sends or for a reader's data): its node goes
        // with the record, and nothing else would give its semaphore. A
        // publisher-wide wait stops counting this writer.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw_->enable.waitForList);
             n != nullptr; n = n->next) {
            // The cast relies on the list node lying at the start of PRESPsWriterWaitForNode. The
            // loop reads n->next after the callback has returned, so an unblock function must
            // leave the link of its node intact.
            auto *node = reinterpret_cast<PRESPsWriterWaitForNode *>(n);
            // Only nodes with one of these two unblock functions are called; a node with another
            // function is passed over.
            if (node->unblock == PRESPsWriter_waitForUnblock ||
                node->unblock == PRESPsWriterGroup_waitForUnblock) {
                (void)node->unblock(node, me_, worker_);
            }
        }
        // The threads are let go once the record's area is finished: their
        // pending handlers may need it.
        batchFlushThread_ = s.batchFlushEventThread;
        topicQueryThread_ = s.topicQueryEventThread;
        s.batchFlushEventThread = nullptr;
        s.topicQueryEventThread = nullptr;
        // Ownership of the count moves to the completion data: the record forgets the flow
        // controller, and complete() lowers its writer count by one.
        c_.flowController = rw_->flowController;
        rw_->flowController = nullptr;
        // The job-dispatcher thread may be waiting for the publisher's area,
        // which this destroy holds: removing it here would wait for a thread
        // that cannot stop. It is detached (it stops once it gets the area)
        // and the record's finalizer removes it.
        MOXEventJobDispatcherThread *dispatcherThread = s.dispatcherThread;
        // The pointer is null only while releaseWriterAttachments() runs, so that call does not
        // see the thread. It is put back right afterwards, because the record's finalizer needs
        // it.
        s.dispatcherThread = nullptr;
        detachDispatcherThread(dispatcherThread);
        releaseWriterAttachments(me_, rw_, worker_);
        s.dispatcherThread = dispatcherThread;
        // Cleared only after releaseWriterAttachments() has had the record with both plugin
        // pointers still in place.
        rw_->typePlugin = nullptr;
        rw_->typePluginEndpointData = nullptr;
        // The caller may pass no group area, in which case no group counts change. Otherwise the
        // endpoint count goes down once per destroyed writer, and the protected count only if this
        // writer denied mutable partitions.
        if (groupRW_ != nullptr) {
            if (deniesMutablePartitions && groupRW_->protectedNonVolatileWriterCount > 0) {
                --groupRW_->protectedNonVolatileWriterCount;
            }
            --groupRW_->endpointCount;
        }
        return true;
    }

    // Walks the whole writer match table and picks out this writer's records by local object id. A
    // record that cannot be read or removed is noted and the walk goes on, so as many matches as
    // possible are dissolved; only an abort from dissolve() ends it early. Either way false stops
    // the teardown.
    bool dissolveMatches() {
        const char *table = tableName(PRES_PS_SERVICE_TABLE_WRR);
        ServiceCursor matches(me_->cursors.writerMatch[2], table, worker_);
        if (!matches.startedAndLocked()) {
            return false;
        }
        bool ok = true;
        REDACursor_gotoTopFnc(matches.get());
        while (matches.gotoNext()) {
            const auto *key = matches.key<PRESPsServiceMatchingKey>();
            if (key == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, table);
                ok = false;
                continue;
            }
            if (key->localObjectId != objectId_) {
                continue;
            }
            // Copied because dissolve() still needs the remote guid after the record, and its key
            // with it, has been removed.
            const PRESPsServiceMatchingKey k = *key;
            auto *m = matches.modify<PRESPsServiceMatchingRW>(true);
            if (m == nullptr) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
                ok = false;
                continue;
            }
            const int step = dissolve(matches, k, *m);
            if (step < 0) {
                return false;
            }
            // One failure is enough to make the result false for good; later successes do not
            // restore it.
            ok = ok && step > 0;
        }
        return ok;
    }

    // 1 removed, 0 a failure the walk goes past, -1 an abort.
    int dissolve(const ServiceCursor &matches, const PRESPsServiceMatchingKey &k,
                 PRESPsServiceMatchingRW &m) {
        // Read before the match is dismantled, as it decides two things: whether the sessions hold
        // this reader at all, and whether a status notification is sent at the end.
        const bool compatible = m.isCompatible != 0;
        const int32_t sessions = rw_->writePath.sessionCount;
        if (compatible) {
            const PRESLocatorFilterMatchStatusSeq &channels = m.channelFilterStatus;
            for (int32_t i = 0; i < sessions; ++i) {
                // A session is skipped only if a status exists for it and is zero. With three
                // sessions and statuses {1, 0} of length 2, sessions 0 and 2 are handled and
                // session 1 is skipped; index 2 lies past the end and counts as passing.
                const bool passes = channels.statuses == nullptr ||
                                    static_cast<uint32_t>(i) >= channels.length ||
                                    channels.statuses[i] != 0;
                if (passes && !PRESPsService_removeRemoteReaderFromLocalSessionWriter(
                                  me_, &m, &k, i, rw_, worker_)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s,
                                      "remote reader from local session writer");
                    // The modification is closed before aborting. The match record stays in the
                    // table, and so do the sessions not yet reached.
                    matches.finishModify();
                    return -1;
                }
            }
        }
        int result = 1;
        // At least one session is reported, so a session count of 0 is passed as 1. A failure
        // lowers the result to 0 but does not keep the record from being removed.
        if (!PRESPsService_removeMatchSecurity(me_, &c_.guid, &k.remoteGuid, &m,
                                               sessions > 0 ? sessions : 1, 0, worker_)) {
            logMatchSecurityRemovalFailure(c_.guid, k.remoteGuid);
            result = 0;
        }
        releaseMatchBuffers(me_, m);
        // The node knows the list it is on; a null list means the match was never put on one and
        // there is nothing to unlink.
        if (m.filteredReaderNode.list != nullptr) {
            REDAInlineList_removeNodeEA(m.filteredReaderNode.list, &m.filteredReaderNode);
        }
        // The index goes back to the writer and is reset in the same step, so the match cannot
        // free it twice.
        if (m.filterIndex != PRES_PS_SERVICE_FILTER_INDEX_NONE) {
            PRESPsService_freeFilterIndex(rw_, static_cast<uint32_t>(m.filterIndex));
            m.filterIndex = PRES_PS_SERVICE_FILTER_INDEX_NONE;
        }
        // Marked as destroyed and cut from its services while the area is still open for
        // modification, ahead of the removal.
        m.state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED;
        m.linkedServices = 0;
        if (!matches.remove()) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                              tableName(PRES_PS_SERVICE_TABLE_WRR));
            matches.finishModify();
            return 0;
        }
        matches.finishModify();
        // Runs after the match's area is finished, so the listener is not called with it open.
        // Only user writers are counted, and only a compatible match is reported; an incompatible
        // one lowers the count silently.
        if (pavo::pres::isUser(objectId_)) {
            if (me_->userWriterMatchCount > 0) {
                --me_->userWriterMatchCount;
            }
            if (compatible) {
                notifyStatusListenerUnmatched(me_, c_.guid, k.remoteGuid, worker_);
            }
        }
        return result;
    }

    // Session by session, the reliable record before the best-effort one.
    // A session writer an earlier, failed destroy took down (its reference
    // cleared) is not destroyed again.
    bool destroySessionWriters() {
        PRESPsServiceWriterEnableState &s = rw_->enable;
        // The flag drops only after the writer was really destroyed, so a repeated destroy does
        // not ask for it again.
        if (s.anonymousWriterCreated != 0 && me_->anonymousWriterService != nullptr) {
            if (!me_->anonymousWriterService->destroyWriter(me_->anonymousWriterService, objectId_,
                                                            worker_)) {
                return destroyFailed("Anonymous commend writer");
            }
            s.anonymousWriterCreated = 0;
        }
        // The two counts can differ when enabling stopped halfway. With 3 reliable and 1
        // best-effort sessions the loop runs three times: session 0 handles both, sessions 1 and 2
        // only the reliable writer.
        const int32_t sessions = std::max(s.reliableSessionsCreated, s.bestEffortSessionsCreated);
        for (int32_t i = 0; i < sessions; ++i) {
            // Both services know a session's writer by the same object id, derived from the
            // writer's id and the session number.
            const uint32_t oid = PRESPsService_getSessionOid(objectId_, i);
            PRESPsServiceCommendWriters &writers = rw_->writePath.commendWriters[i];
            if (i < s.reliableSessionsCreated && me_->reliableWriterService != nullptr &&
                writers.reliable.index != REDA_WEAK_REFERENCE_INDEX_INVALID) {
                if (!me_->reliableWriterService->destroyWriter(me_->reliableWriterService, oid,
                                                               worker_)) {
                    return destroyFailed("SR commend writer");
                }
                writers.reliable = REDA_WEAK_REFERENCE_INVALID;
            }
            if (i < s.bestEffortSessionsCreated && me_->bestEffortWriterService != nullptr &&
                writers.bestEffort.index != REDA_WEAK_REFERENCE_INDEX_INVALID) {
                if (!me_->bestEffortWriterService->destroyWriter(me_->bestEffortWriterService, oid,
                                                                 worker_)) {
                    return destroyFailed("BE commend writer");
                }
                writers.bestEffort = REDA_WEAK_REFERENCE_INVALID;
            }
        }
        // Reset only when the loop got through. After a failure midway the counts stay, and the
        // cleared references tell the next attempt which session writers are already gone.
        s.reliableSessionsCreated = 0;
        s.bestEffortSessionsCreated = 0;
        return true;
    }

    // A missing facade or dispatcher ends in the same log entry as a failed detach. Nothing is
    // returned, because the record has already been removed and the destroy can no longer be
    // refused.
    void detachDispatcherThread(MOXEventJobDispatcherThread *thread) {
        if (thread == nullptr) {
            return;
        }
        MOXEventJobDispatcher *dispatcher =
            me_->facade != nullptr ? me_->facade->jobDispatcher : nullptr;
        if (dispatcher == nullptr || !MOXEventJobDispatcher_detachThread(dispatcher, thread)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "invalidateThread");
        }
    }

    // Always returns false, so a caller can log and leave in one statement.
    bool destroyFailed(const char *what) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESTROY_TEMPLATE, "%s", what);
        return false;
    }

    // The last writer of a publisher that used a thread stops it.
    void releaseThreads() {
        // A null pointer means this writer held no such thread. A failure with the first thread
        // moves on to the second instead of ending the loop.
        for (PRESEventThread *thread : {batchFlushThread_, topicQueryThread_}) {
            if (thread != nullptr && PRESEventThread_decreaseReference(thread)) {
                const MOXNtpTime wait{10, 0};
                if (!PRESEventThread_shutdown(thread, worker_)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "shutdown event thread");
                    continue;
                }
                // The wait is bounded. A thread that has not confirmed its stop within it is not
                // finalized, since it could still be using what finalizing would take away.
                if (!PRESEventThread_waitForShutdown(thread, &wait)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "wait for shutdown");
                    continue;
                }
                (void)PRESEventThread_finalize(thread);
            }
        }
    }

    PRESPsService *me_;
    [[maybe_unused]] int *failReason_;
    PRESPsServiceWriterGroupRW *groupRW_;
    REDACursor *cursor_;
    int32_t skip_;
    REDAWorker *worker_;
    uint32_t objectId_ = 0;
    PRESPsServiceLocalEndpointKey writerKey_{};
    PRESPsServiceWriterRW *rw_ = nullptr;
    Completion c_;
    // The fields from here on carry values out of the record for the steps run() takes after the
    // area is finished. They hold their defaults until tearDown() has copied them.
    MOXNtpTime assertPeriod_{};
    MOXNtpTime leaseDuration_{};
    int32_t livelinessKind_ = 0;
    int livelinessProtected_ = 0;
    PRESEventThread *batchFlushThread_ = nullptr;
    PRESEventThread *topicQueryThread_ = nullptr;
};

// Destroys one reader through a single call of run(). Unlike the writer, it opens the record's
// area once and performs the checks and the teardown under that one opening, so nothing is
// released between them.
class ReaderDestroy {
  public:
    ReaderDestroy(PRESPsService *me, int *failReason, void *groupRW, REDACursor *cursor,
                  int32_t skip, REDAWorker *worker)
        : me_(me), failReason_(failReason),
          groupRW_(static_cast<PRESPsServiceReaderGroupRW *>(groupRW)), cursor_(cursor),
          skip_(skip), worker_(worker) {}

    int run() {
        const char *table = tableName(PRES_PS_SERVICE_TABLE_READER);
        const auto *key =
            static_cast<const PRESPsServiceLocalEndpointKey *>(REDACursor_getKeyFnc(cursor_));
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, table);
            return 0;
        }
        objectId_ = key->objectId;
        rw_ =
            static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(cursor_, nullptr));
        if (rw_ == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            return 0;
        }
        // The short circuit means a refused reader never enters tearDown(). The area is finished
        // in both cases before the result is looked at.
        const bool ok = refusals() && tearDown();
        (void)REDACursor_finishReadWriteArea(cursor_);
        if (!ok) {
            return 0;
        }
        if (c_.enabled) {
            const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
            // The reader's saved lease duration is replaced by an infinite one, so it no longer
            // holds the service's minimum down. As with the writer, a failure is only logged
            // because the record is gone.
            if (!PRESPsService_updateReaderMinLeaseDuration(me_, &leaseDuration_, &infinite,
                                                            livelinessKind_, livelinessProtected_,
                                                            worker_)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "updateReaderMinLeaseDuration");
            }
        }
        return complete(me_, c_, skip_, worker_);
    }

  private:
    // Everything that can refuse the destroy, before anything is touched:
    // a refused reader stays fully usable.
    bool refusals() {
        // Leaves the fail reason at the general error set by the entry point, whereas the refusals
        // below set a more precise one.
        if (isGone(rw_->endpoint)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                              "local reader (already destroyed)");
            return false;
        }
        // Asked from one of the reader's own listeners: the caller of the
        // listener still uses the reader's queue and records.
        if (rw_->listenerCallDepth > 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                              "local reader (from its own listener)");
            setFailReason(failReason_, PRES_RETURN_PRECONDITION_NOT_MET);
            return false;
        }
        const struct {
            int32_t count;
            const char *text;
        } attached[] = {{rw_->readConditionCount, "read conditions attached"},
                        {rw_->queryConditionCount, "query conditions attached"},
                        {rw_->topicQueryCount, "topic query attached"}};
        // The first non-zero count decides the message. With counts 0, 2 and 1 the log names the
        // query conditions and says nothing of the topic query.
        for (const auto &a : attached) {
            if (a.count != 0) {
                PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, a.text);
                setFailReason(failReason_, PRES_RETURN_PRECONDITION_NOT_MET);
                return false;
            }
        }
        // Loans are looked for only on an enabled reader that has a queue; otherwise the check is
        // passed over.
        if (rw_->endpoint->head.entity.state == 1 && rw_->queue != nullptr) {
            // The queue pointer has no type of its own; the object id tells which of the two queue
            // types is behind it. tearDown() must choose by the same test, as a cast to the wrong
            // type would be undefined behaviour.
            const bool loans =
                keyedReaderKind(objectId_)
                    ? PRESCstReaderCollator_hasOutstandingLoans(
                          static_cast<const PRESCstReaderCollator *>(rw_->queue)) != 0
                    : PRESPsReaderQueue_hasOutstandingLoans(
                          static_cast<const PRESPsReaderQueue *>(rw_->queue)) != 0;
            if (loans) {
                PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "outstanding loans");
                // A separate reason and a warning instead of an exception, so the caller can tell
                // samples still on loan from conditions or queries still attached.
                setFailReason(failReason_, PRES_RETURN_ENTITY_NOT_EMPTY);
                return false;
            }
        }
        return true;
    }

    // The record is removed only after security, matches, content filter and queue have been dealt
    // with, and a failure in one of the first three returns while it is still in the table. The
    // queue is pre-deleted before the removal and released after it.
    bool tearDown() {
        PRESLocalEndpoint &e = *rw_->endpoint;
        c_.objectId = objectId_;
        c_.guid = e.head.entity.guid;
        c_.topic = e.head.topic;
        c_.enabled = e.head.entity.state == 1;
        c_.linksRemote = !channelReaderKind(objectId_);
        c_.assertedAsRemote = (rw_->enableProgress & kReaderSelfAssertedStep) != 0;
        // Both references are examined before releaseReaderAttachments() gives the communication
        // readers back; complete() needs to know that at least one existed.
        c_.servedByMatchingServices = pavo::reda::isSet(rw_->bestEffortServiceReader) ||
                                      pavo::reda::isSet(rw_->reliableServiceReader);
        PRESInstanceStateRequestService_dropResponses(rw_);
        if (!releaseEndpointSecurity(me_, e, false, worker_)) {
            return false;
        }
        const ProtectionFlags protection = protectionOf(e);
        c_.discoveryProtected = protection.discovery;
        livelinessProtected_ = protection.liveliness;
        (void)PRESStatusCondition_finalize(&e.head.entity.statusCondition, worker_);
        // A channel reader has no matches of its own and a reader that was not enabled is skipped
        // too, so neither walks the match table.
        if (c_.enabled && c_.linksRemote && !dissolveMatches()) {
            return false;
        }
        rw_->listener = nullptr;
        rw_->listenerMask = kListenerMaskNone;
        rw_->groupListenerMask = kListenerMaskNone;
        rw_->deadlinePeriod = MOX_NTP_TIME_INFINITE;
        rw_->deadlineUpdate = 1;
        // Kept for run(), which withdraws the lease after the area has been finished.
        leaseDuration_ = rw_->liveliness.leaseDuration;
        livelinessKind_ = rw_->liveliness.kind;
        PRESParticipant *participant = me_->parent.participant;
        // Only a reader with a filter policy has an association to undo. A failure stops here,
        // before the queue is pre-deleted and the record removed.
        if (participant != nullptr && rw_->contentFilterPolicy != nullptr &&
            !PRESContentFilteredTopic_disassociateReader(participant, &e, nullptr, worker_)) {
            PRESLog_exception(kSubmodule,
                              &PRES_LOG_PS_SERVICE_CONTENTFILTER_DISASSOCIATION_FAILURE);
            return false;
        }
        if (rw_->queue != nullptr) {
            if (keyedReaderKind(objectId_)) {
                PRESCstReaderCollator_preDelete(static_cast<PRESCstReaderCollator *>(rw_->queue));
            } else {
                PRESPsReaderQueue_preDelete(static_cast<PRESPsReaderQueue *>(rw_->queue));
            }
        }
        // As with the writer, rw_ and e remain usable after the removal until run() finishes the
        // area.
        if (!REDACursor_removeRecord(cursor_, nullptr, nullptr)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                              tableName(PRES_PS_SERVICE_TABLE_READER));
            return false;
        }
        dropPartition(me_, &rw_->partitionReference, worker_);
        if (pavo::pres::isUser(objectId_) && me_->userEntityCounts[1] > 0) {
            --me_->userEntityCounts[1];
        }
        rw_->listener = nullptr;
        // The enabled state was copied into c_ at the start, so overwriting it here does not
        // affect run() or complete().
        e.head.entity.state = 3;
        // The communication readers, the queue, the sample pool and the
        // type plugin's endpoint data.
        releaseReaderAttachments(me_, rw_, worker_);
        if (groupRW_ != nullptr) {
            --groupRW_->endpointCount;
        }
        // Given last, so a thread blocked on this semaphore wakes to a reader already marked with
        // state 3 and stripped of its attachments. A reader without a semaphore skips this.
        if (rw_->historicalDataSemaphore != nullptr &&
            MOXOsapiSemaphore_give(rw_->historicalDataSemaphore) ==
                MOX_OSAPI_SEMAPHORE_STATUS_ERROR) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
            return false;
        }
        return true;
    }

    // Finds this reader's matches by scanning the whole reader match table. An unreadable or
    // unremovable record makes the result false but lets the walk continue; a remote session
    // writer that cannot be removed ends it at once.
    bool dissolveMatches() {
        const char *table = tableName(PRES_PS_SERVICE_TABLE_RRW);
        ServiceCursor matches(me_->cursors.readerMatch[2], table, worker_);
        if (!matches.startedAndLocked()) {
            return false;
        }
        // The time is read once and the internal time is derived from it, so the writers removed
        // in this walk share one pair of timestamps.
        const MOXNtpTime now = externalTime(me_);
        const MOXNtpTime internal = internalClockTime(me_, now);
        bool ok = true;
        REDACursor_gotoTopFnc(matches.get());
        while (matches.gotoNext()) {
            const auto *key = matches.key<PRESPsServiceMatchingKey>();
            if (key == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, table);
                ok = false;
                continue;
            }
            if (key->localObjectId != objectId_) {
                continue;
            }
            // The cursor's key goes with the record, so the walk continues with its own copy.
            const PRESPsServiceMatchingKey k = *key;
            auto *m = matches.modify<PRESPsServiceMatchingRW>(true);
            if (m == nullptr) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
                ok = false;
                continue;
            }
            const bool compatible = m->isCompatible != 0;
            // Only a compatible match is attached to a remote session writer. An incompatible one
            // goes straight to the removal of its security state and record.
            if (compatible && !PRESPsService_removeRemoteSessionWriterFromLocalReader(
                                  me_, nullptr, nullptr, rw_, m, &k, &internal, &now, 0, worker_)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s,
                                  "remote session writer from local reader");
                matches.finishModify();
                return false;
            }
            // A reader's match is removed with a fixed count of 1, where the writer passes its
            // number of sessions.
            if (!PRESPsService_removeMatchSecurity(me_, &c_.guid, &k.remoteGuid, m, 1, 0,
                                                   worker_)) {
                logMatchSecurityRemovalFailure(c_.guid, k.remoteGuid);
                ok = false;
            }
            returnChannelStatus(me_, *m);
            // Taken out before the record is removed. The notification names this guid from the
            // match's area, while the security removal above uses the remote guid from the key.
            const MIGRtpsGuid writerGuid = m->remoteWriterGuid;
            // Being compatible is not enough for a notification here: the match must also be
            // linked with the value 1. The writer side asks only for compatibility.
            const bool standsForWriter = compatible && m->isLinked == 1;
            m->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED;
            m->linkedServices = 0;
            if (!matches.remove()) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
                matches.finishModify();
                ok = false;
                continue;
            }
            matches.finishModify();
            // The user match count goes down for each removed match of a user reader, whether or
            // not a notification follows, and never below zero.
            if (pavo::pres::isUser(objectId_)) {
                if (me_->userReaderMatchCount > 0) {
                    --me_->userReaderMatchCount;
                }
                if (standsForWriter) {
                    notifyStatusListenerUnmatched(me_, c_.guid, writerGuid, worker_);
                }
            }
        }
        return ok;
    }

    PRESPsService *me_;
    int *failReason_;
    PRESPsServiceReaderGroupRW *groupRW_;
    REDACursor *cursor_;
    int32_t skip_;
    REDAWorker *worker_;
    uint32_t objectId_ = 0;
    PRESPsServiceReaderRW *rw_ = nullptr;
    Completion c_;
    MOXNtpTime leaseDuration_{};
    int32_t livelinessKind_ = 0;
    int livelinessProtected_ = 0;
};

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// Returns 1 when the endpoint was destroyed and 0 otherwise. The cursor must stand on the
// endpoint's record in the table that belongs to kind, and groupRW must be the matching group area
// or null, because it arrives untyped and is cast according to kind.
int PRESPsService_destroyLocalEndpointWithCursor(struct PRESPsService *service, int *failReason,
                                                 int32_t kind, void *groupRW,
                                                 struct REDACursor *endpointCursor,
                                                 int32_t skipParticipantUpdate,
                                                 struct REDAWorker *worker) {
    // Preset so that an exit without a reason of its own still reports an error. The shown paths
    // do not reset it on success, so the return value tells whether the destroy worked.
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || endpointCursor == nullptr ||
        (kind != kPublisherGroup && kind != kSubscriberGroup)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // The object lives only for this one call, which fits its members: they are filled step by
    // step and are not meant for a second run.
    if (kind == kPublisherGroup) {
        return WriterDestroy(service, failReason, groupRW, endpointCursor, skipParticipantUpdate,
                             worker)
            .run();
    }
    return ReaderDestroy(service, failReason, groupRW, endpointCursor, skipParticipantUpdate,
                         worker)
        .run();
}

} // extern "C"
