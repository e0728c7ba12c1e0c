// A reliable writer's queue bookkeeping: the reliable writer cache status
// (empty, full and the watermark crossings with the unacknowledged count),
// the event that reports it and switches the reliable writer service
// between its normal and its fast heartbeat, waking the threads that wait
// for acknowledgements or a remote reader's data, resending the last sample
// to given destinations, and the deferred removal of remote endpoints.
#include <cstring>

#include "PsReaderWriterI.h"
#include "PsServiceRemoteEndpointI.h"
#include "PsWriterEnableI.h"
#include "commend/commend_filterStatus.h"
#include "osapi/activityScope.hpp"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psWriter.h"
#include "pres/psServiceStandIns.hpp"

extern "C" {
int PRESPsService_removePendingForRemovalRemoteEndpoints(struct PRESService *service, int32_t flag,
                                                         const struct MIGRtpsGuid *guid,
                                                         struct REDAWorker *worker);
}

namespace pavo::pres::psService {

namespace {

constexpr int kQueueStatusListener = 5;
constexpr int32_t kLowCrossed = 1, kHighCrossed = 2;
constexpr uint32_t kReliableCacheBit = 0x8000u;
constexpr uint16_t kAnonymousService = 0x2;
// The queue event's cursor on the writer table (the event thread's own).
constexpr int kEventCursor = 6;

// The storage of the writer-queue event: the writer's weak reference (the
// replacement key), 8 octets of zero, the watermark state.
struct QueueEventStorage {
    REDAWeakReference writer;
    unsigned char zero[8];
    int32_t watermarkState;
};
static_assert(offsetof(QueueEventStorage, watermarkState) == 24);
static_assert(sizeof(QueueEventStorage) <= MOX_EVENT_STORAGE_SIZE);

// One posted event stands for every change until its handler runs: the
// handler reads the writer's record as it is then, so a change while the
// event is pending needs no post of its own (a post would only replace the
// pending event's storage with the same watermark state).
bool postQueueEvent(PRESPsService *me, PRESPsServiceWriterRW *rw, const char *activity) {
    if (rw->enable.queueEventPending != 0) {
        return true;
    }
    QueueEventStorage s{};
    s.writer = rw->localEndpoint.head.selfReference;
    s.watermarkState = rw->enable.watermarkState;
    if (!postServiceEvent(me, static_cast<EventListenerIndex>(kQueueStatusListener),
                          MOX_NTP_TIME_ZERO, &s, sizeof(s),
                          static_cast<int>(sizeof(REDAWeakReference)), activity, false)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    rw->enable.queueEventPending = 1;
    return true;
}

bool unknownIdentity(const PRESSampleIdentity &id) {
    return id.sn.high == -1 && id.sn.low == 0xFFFFFFFFu;
}

// Switches the reliable writer service's heartbeat of the writer's first
// session to fast or normal; the switch is recorded even when the service
// refuses it.
void switchHeartbeat(PRESPsService *me, PRESPsServiceWriterRW *rw, bool fast, REDAWorker *worker) {
    COMMENDSrWriterServiceReliableWriterProperty p;
    COMMENDSrWriterServiceReliableWriterProperty_setDefault(&p);
    fillReliableProtocol(*rw, p);
    p.fastHeartbeatMode = fast ? 1 : 0;
    p.parent.unicastLocatorCount = -1; // the entry ports stay
    COMMENDWriterService *srw = me->reliableWriterService;
    if (srw == nullptr || srw->setWriterProperty == nullptr ||
        rw->writePath.commendWriters == nullptr ||
        !srw->setWriterProperty(srw, &rw->writePath.commendWriters[0].reliable, &p, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "srw->setWriterProperty");
    }
    rw->enable.fastHeartbeatMode = fast ? 1 : 0;
    rw->enable.watermarkState = fast ? kHighCrossed : kLowCrossed;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

namespace pavo::pres::psService {

bool postWriterQueueEvent(PRESPsService *me, PRESPsServiceWriterRW *rw, const char *activity) {
    return postQueueEvent(me, rw, activity);
}

} // namespace pavo::pres::psService

extern "C" {

int PRESPsService_checkReliableQueueStatus(struct PRESPsService *service,
                                           struct PRESPsServiceWriterRW *rw, int32_t a, int32_t b,
                                           int32_t c, int32_t e) {
    return checkReliableQueueStatus(service, rw, a, b, c, e) ? 1 : 0;
}

int PRESPsService_onWriterCallReliableQueueStatusEvent(const struct MOXEventListener *listener,
                                                       struct MOXNtpTime *, struct MOXNtpTime *,
                                                       const struct MOXNtpTime *,
                                                       const struct MOXNtpTime *,
                                                       const struct MOXNtpTime *, void *storage,
                                                       struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr || !me->enabled) {
        return 0;
    }
    QueueEventStorage s{};
    std::memcpy(&s, storage, sizeof(s));
    const char *table = tableName(PRES_PS_SERVICE_TABLE_WRITER);
    ServiceCursor cursor(me->cursors.writer[kEventCursor], table, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(&s.writer)) {
        PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
        return 0;
    }
    auto *rw =
        static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
        return 0;
    }
    // From here a change posts again. The record's watermark state is the
    // one of the latest change (the storage has the state of the post).
    rw->enable.queueEventPending = 0;
    if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
        (void)REDACursor_finishReadWriteArea(cursor.get());
        return 0;
    }
    const int32_t state = rw->enable.watermarkState;
    if (state == kHighCrossed && rw->enable.fastHeartbeatMode == 0) {
        switchHeartbeat(me, rw, true, worker);
    } else if (state == kLowCrossed && rw->enable.fastHeartbeatMode == 1) {
        switchHeartbeat(me, rw, false, worker);
    }
    const PRESPublicationReliableQueueStatus &q = rw->status.reliableCache;
    bool changed = false;
    for (const PRESPsServiceReliableCacheEntry &entry : q.entries) {
        changed = changed || entry.countChange != 0;
    }
    if (changed) {
        // The chain copies the status, resets the change counters and puts
        // them back when no listener takes it.
        (void)PRESPsService_onNotifyPsWriterEndPoint(me, rw, kReliableCacheBit, worker);
    }
    (void)REDACursor_finishReadWriteArea(cursor.get());
    return 0;
}

int PRESPsService_unblockWriterWaitingForAcknowledgements(struct PRESPsServiceWriterRW *rw,
                                                          struct PRESPsService *service,
                                                          int32_t total, int32_t largest,
                                                          struct REDAWorker *worker) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&rw->enable.waitForList);
    while (node != nullptr) {
        auto *w = reinterpret_cast<PRESPsWriterWaitForNode *>(node);
        REDAInlineListNode *next = node->next;
        if (w->kind != PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS &&
            w->kind != PRES_PS_WRITER_WAIT_FOR_ASYNCH_PUB) {
            node = next;
            continue;
        }
        bool wake = false;
        if (!unknownIdentity(w->sampleIdentity)) {
            int reason = 0;
            int acknowledged = 0;
            const PRESOriginalWriterInfo info{w->sampleIdentity.guid, w->sampleIdentity.sn};
            if (!PRESWriterHistoryDriver_isSampleAppAck(rw->historyDriver, &reason, &acknowledged,
                                                        &info, worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "isSampleAppAck");
                return PRES_RETURN_ERROR;
            }
            wake = acknowledged != 0;
        } else if (w->ackMode == PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_FULLY_ACK ||
                   w->kind == PRES_PS_WRITER_WAIT_FOR_ASYNCH_PUB) {
            wake = total == 0;
        } else if (w->ackMode == PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_UNKNOWN) {
            wake = largest == 0;
        } else {
            int32_t count = 0;
            int32_t ids[1] = {-3};
            PRESWriterHistoryDriver_getAppAckNonReclaimableCount(rw->historyDriver, &count, 1, ids,
                                                                 worker);
            wake = count == 0;
        }
        // An acknowledgement wait also waits for the readers that owe the
        // acknowledgement of what they were sent (samples written before
        // they matched included).
        if (w->kind == PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS && w->readersOwe != 0) {
            wake = false;
        }
        if (wake && w->pendingCount > 0 && w->unblock != nullptr) {
            (void)w->unblock(w, service, worker);
        }
        node = next;
    }
    return PRES_RETURN_OK;
}

int PRESPsService_unblockWriterWaitingForMatchedSubscriptionData(struct PRESPsServiceWriterRW *rw,
                                                                 struct PRESPsService *service,
                                                                 const uint32_t *remoteReaderKey,
                                                                 struct REDAWorker *worker) {
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&rw->enable.waitForList);
         node != nullptr;) {
        auto *w = reinterpret_cast<PRESPsWriterWaitForNode *>(node);
        REDAInlineListNode *next = node->next;
        if (w->kind == PRES_PS_WRITER_WAIT_FOR_MATCHED_SUBSCRIPTION_DATA &&
            std::memcmp(w->remoteReaderKey, remoteReaderKey, sizeof(w->remoteReaderKey)) == 0 &&
            w->unblock != nullptr && !w->unblock(w, service, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "unblock writer waiting for matched subscription data");
            return 0;
        }
        node = next;
    }
    return 1;
}

int PRESPsService_unblockWritersWaitingForMatchedSubscriptionData(struct PRESPsService *service,
                                                                  struct REDACursor *matchCursor,
                                                                  struct REDACursor *writerCursor,
                                                                  const uint32_t *remoteReaderKey,
                                                                  struct REDAWorker *worker) {
    PRESPsServiceMatchingKey start{};
    std::memcpy(&start.remoteGuid, remoteReaderKey, sizeof(start.remoteGuid));
    start.localObjectId = 0;
    if (!REDACursor_gotoKeyLargerOrEqual(matchCursor, nullptr, &start)) {
        return 1;
    }
    const char *matchTable = tableName(PRES_PS_SERVICE_TABLE_WRR);
    const char *writerTable = tableName(PRES_PS_SERVICE_TABLE_WRITER);
    do {
        const auto *key =
            static_cast<const PRESPsServiceMatchingKey *>(REDACursor_getKeyFnc(matchCursor));
        if (key == nullptr ||
            std::memcmp(&key->remoteGuid, remoteReaderKey, sizeof(key->remoteGuid)) != 0) {
            return 1;
        }
        const auto *ro = static_cast<const PRESPsServiceMatchingRO *>(
            REDACursor_getReadOnlyAreaFnc(matchCursor));
        auto *match = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(matchCursor, nullptr));
        if (ro == nullptr || match == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matchTable);
            return 0;
        }
        const bool destroyed = match->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED;
        const REDAWeakReference writer = ro->localEndpoint;
        (void)REDACursor_finishReadWriteArea(matchCursor);
        if (destroyed) {
            continue;
        }
        if (!REDACursor_gotoWeakReference(writerCursor, nullptr, &writer)) {
            PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writerTable);
            continue;
        }
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(writerCursor, nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, writerTable);
            return 0;
        }
        int ok = 1;
        if (rw->endpoint != nullptr && rw->endpoint->head.entity.state == 1) {
            ok = PRESPsService_unblockWriterWaitingForMatchedSubscriptionData(
                rw, service, remoteReaderKey, worker);
        }
        (void)REDACursor_finishReadWriteArea(writerCursor);
        if (!ok) {
            return 0;
        }
    } while (REDACursor_gotoNextFnc(matchCursor));
    return 1;
}

int PRESPsService_writerResend(struct PRESPsService *service, struct PRESPsServiceWriterRW *rw,
                               const struct PRESPsServiceWriterRO *ro,
                               struct MOXNetioLocatorInlineList *list,
                               struct MOXNetioLocatorInlineNode *firstNode,
                               struct MOXNetioLocatorInlineNode * /*lastNode*/, int32_t count,
                               const struct MOXNtpTime *now, struct REDAWorker *worker) {
    // A test observing the resends answers in place of the send.
    if (const auto observe = pavo::pres::psServiceStandInHooks().writerResend) {
        return observe(service, rw, list, count, worker);
    }
    REDAInlineList *destinations = list != nullptr ? &list->parent : nullptr;
    REDAInlineListNode *first = firstNode != nullptr ? &firstNode->parent : nullptr;
    if (!service->enabled || rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1 ||
        rw->historyDriver == nullptr) {
        return 0;
    }
    PRESPsServiceWriterWritePath &w = rw->writePath;
    PAVO_WriterHistory_Sample *sample = nullptr;
    int found = 0;
    COMMENDFilterStatus status{};
    REDASequenceNumber firstSn{}, nextSn{}, firstVirtualSn{}, nextVirtualSn{};
    const REDASequenceNumber lastSn =
        w.secondSnArray != nullptr ? w.secondSnArray[0] : REDASequenceNumber{0, 0};
    if (!PRESWriterHistoryDriver_requestData(
            rw->historyDriver, &sample, &found, &firstSn, &nextSn, &firstVirtualSn, &nextVirtualSn,
            &lastSn, nullptr, now, 0x7FFFFFFF, &status, nullptr,
            w.sessionIds != nullptr ? w.sessionIds[0] : 0, nullptr, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", "last sample");
        COMMENDFilterStatus_finalize(&status);
        return 0;
    }
    COMMENDFilterStatus_finalize(&status);
    if (found == 0 || sample == nullptr) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                         "last sample");
        return 1;
    }
    MIGGeneratorSample *g = &sample->generatorSample;
    // The run of destinations becomes the sample's explicit list; it goes
    // back to its place (before the node that followed it) after the send,
    // as the other requests' runs in the shared list must stay whole.
    REDAInlineListNode *node = first;
    REDAInlineListNode *movedFirst = nullptr;
    for (int32_t i = 0; i < count && node != nullptr && destinations != nullptr; ++i) {
        REDAInlineListNode *next = node->next;
        REDAInlineList_removeNodeEA(destinations, node);
        REDAInlineList_addNodeToBackEA(&g->destinationList, node);
        movedFirst = movedFirst != nullptr ? movedFirst : node;
        node = next;
    }
    REDAInlineListNode *const following = node;
    int ok = 1;
    const int32_t inlineQosLength = g->inlineQosLength;
    if ((ro->kindMask & kAnonymousService) != 0) {
        COMMENDWriterService *anon = service->anonymousWriterService;
        if (anon == nullptr || !anon->write(anon, nullptr, &w.anonymousWriterRef, &firstSn,
                                            &firstVirtualSn, g, now, nullptr, nullptr, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                                      "anonw->write");
            ok = 0;
        }
    } else {
        COMMENDWriterService *be = service->bestEffortWriterService;
        if (be == nullptr || !be->write(be, nullptr, &w.commendWriters[0].bestEffort, &firstSn,
                                        &firstVirtualSn, g, now, nullptr, nullptr, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                                      "bew->write");
            ok = 0;
        } else if (rw->reliability.kind == kReliable) {
            if (inlineQosLength != 0) {
                g->inlineQosLength = inlineQosLength;
            }
            COMMENDWriterService *sr = service->reliableWriterService;
            if (sr == nullptr || !sr->write(sr, nullptr, &w.commendWriters[0].reliable, &firstSn,
                                            &firstVirtualSn, g, now, nullptr, nullptr, worker)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                                          "srw->write");
                ok = 0;
            }
        }
    }
    for (REDAInlineListNode *n = movedFirst; n != nullptr;) {
        REDAInlineListNode *next = n->next;
        REDAInlineList_removeNodeEA(&g->destinationList, n);
        if (following != nullptr) {
            REDAInlineList_addNodeBeforeEA(destinations, n, following);
        } else {
            REDAInlineList_addNodeToBackEA(destinations, n);
        }
        n = next;
    }
    PRESWriterHistoryDriver_finish(rw->historyDriver, sample, now, worker);
    return ok;
}

int PRESPsService_onRemovePendingForRemovalRemoteEndpoints(const struct MOXEventListener *listener,
                                                           struct MOXNtpTime *, struct MOXNtpTime *,
                                                           const struct MOXNtpTime *,
                                                           const struct MOXNtpTime *,
                                                           const struct MOXNtpTime *, void *storage,
                                                           struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    MIGRtpsGuid guid{};
    std::memcpy(&guid, storage, sizeof(guid));
    MOXOsapiContext *context = worker != nullptr ? worker->activityContext : nullptr;
    static const MOXOsapiActivityContextRecord kActivity{
        MOX_OSAPI_ACTIVITY_KIND_ACTIVITY, "remote pending for removal endpoints", nullptr};
    pavo::osapi::ContextScope activity(context, &kActivity);
    const uint32_t saved = context != nullptr ? context->category : 0;
    if (context != nullptr) {
        context->category |= 0x4u;
    }
    if (me != nullptr &&
        !PRESPsService_removePendingForRemovalRemoteEndpoints(&me->parent, 0, &guid, worker)) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
            "Remote pending for removal endpoints of %s (guid: 0x%08X,0x%08X,0x%08X:0x%08X) from "
            "service.\n",
            classWord(guid.objectId), guid.hostId, guid.appId, guid.instanceId, guid.objectId);
    }
    if (context != nullptr) {
        context->category = saved;
    }
    return 0;
}

} // extern "C"
