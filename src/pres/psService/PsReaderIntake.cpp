// Samples that reach a local reader outside the receive path: remote writer
// queues kept by hand and the samples pushed into them, locally produced
// samples of the built-in readers, the purge of the no-writers instances of
// an anonymous reader, whether an instance is registered, and the
// application's acknowledgements.
#include <cstring>

#include "PsReaderI.h"
#include "PsServiceGroupsI.h"
#include "clock/clock_clock.h"
#include "commend/commend_facade.h"
#include "event/event_activeDatabase.h"
#include "log/log_common.h"
#include "pavo/bytes.hpp"
#include "pres/pres_participant.h"
#include "pres/pres_participantService.h"

namespace pavo::pres::psReader {

namespace {

// The event listener index of the no-writers purge.
constexpr int kPurgeNoWritersListener = 35;

// The no-writers purge event's storage.
struct PurgeEventStorage {
    REDAWeakReference reader;
    MOXNtpTime period;
};

// The period of the no-writers purge: the clean-up period of the
// participant's active database, 30 s when it has none (a passive
// participant keeps a plain database). A period that is not positive
// keeps the default: the event would otherwise come back at once, forever.
MOXNtpTime purgePeriod(const PRESPsService *me) {
    const MOXNtpTime byDefault{30, 0};
    MOXEventActiveDatabaseProperty property{};
    property.period = byDefault;
    const PRESParticipant *participant = me->parent.participant;
    if (participant != nullptr && participant->database != nullptr &&
        participant->property.passiveFacade == 0) {
        MOXEventActiveDatabase_getProperty(
            static_cast<MOXEventActiveDatabase *>(participant->database), &property);
    }
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    return MOXNtpTime_compare(property.period, zero) > 0 ? property.period : byDefault;
}

void setReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

MOXNtpTime clockNow(PRESPsService *me) {
    MOXNtpTime now = MOX_NTP_TIME_ZERO;
    MOXClock *clock = me->facade != nullptr ? me->facade->clock : nullptr;
    if (clock != nullptr) {
        (void)clock->getTime(clock, &now);
    }
    return now;
}

bool unkeyedReader(const ReaderArea &area) {
    return !hasKeyedMainQueue(area.objectId());
}

// The cursor on the match table that the deletion of queues kept by hand
// walks.
constexpr int kDeleteMatchCursor = 2;

// The queues kept by hand are the same ones a match of that writer
// receives into. Before one goes back to the main queue, every match of the
// reader that holds it (every match with a queue when queue is NULL) is left
// without one, as its own removal leaves it: its later DATA then finds no
// queue instead of a returned one, and its removal has nothing to give
// back. false on a cursor failure (logged): nothing may be returned then.
bool takeFromMatches(const ReaderArea &area, const void *queue, REDAWorker *worker) {
    const char *const table = PRES_PS_SERVICE_TABLE_NAME_RRW;
    ServiceCursor matches(serviceOf(area.endpoint())->cursors.readerMatch[kDeleteMatchCursor],
                          table, worker);
    if (!matches) {
        return false;
    }
    const uint32_t readerOid = area.objectId();
    const bool keyed = !unkeyedReader(area);
    REDACursor_gotoTopFnc(matches.get());
    while (REDACursor_gotoNextFnc(matches.get())) {
        const auto *key =
            static_cast<const PRESPsServiceMatchingKey *>(REDACursor_getKeyFnc(matches.get()));
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, table);
            return false;
        }
        if (key->localObjectId != readerOid) {
            continue;
        }
        auto *m = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(matches.get(), nullptr));
        if (m == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
            return false;
        }
        void *&own = keyed ? m->collatorRemoteWriterQueue : m->readerQueueRemoteWriterQueue;
        if (own != nullptr && (queue == nullptr || own == queue)) {
            // The own queue's node, also where the list belongs to a copy of
            // the record; the topic queries' nodes stay.
            REDAInlineListNode *n = REDAInlineList_getFirst(&m->remoteWriterQueueList);
            while (n != nullptr) {
                REDAInlineListNode *following = REDAInlineListNode_getNext(n);
                auto *node = reinterpret_cast<PRESPsServiceRemoteWriterQueueNode *>(n);
                if (node == &m->ownQueueNode || node->queue == own) {
                    REDAInlineList_removeNodeEA(&m->remoteWriterQueueList, n);
                }
                n = following;
            }
            m->ownQueueNode = PRESPsServiceRemoteWriterQueueNode{};
            own = nullptr;
        }
        (void)REDACursor_finishReadWriteArea(matches.get());
    }
    return true;
}

// What a queue call reported about rejected and lost samples, delivered in
// that order after data available.
struct Outcome {
    int32_t dataAvailable = 0;
    int32_t rejected = 0;
    int32_t rejectedReason = 0;
    MIGRtpsKeyHash rejectedInstance{};
    int32_t lost = 0;
    int32_t lostReason = 0;
};

void deliverOutcome(PRESPsService *me, PRESPsServiceReaderRW *rw, const Outcome &o,
                    REDAWorker *worker) {
    if (o.dataAvailable != 0) {
        deliverDataAvailable(me, rw, worker);
    }
    PRESPsServiceReaderStatus &s = rw->status;
    if (o.rejected > 0) {
        addStatusCount(s.sampleRejected.totalCount, o.rejected);
        addStatusCount(s.sampleRejected.totalCountChange, o.rejected);
        s.sampleRejected.lastReason = o.rejectedReason;
        PRESInstanceHandle &h = s.sampleRejected.lastInstanceHandle;
        std::memcpy(h.keyHash, o.rejectedInstance.value, sizeof(h.keyHash));
        h.length = o.rejectedInstance.length;
        h.kind = 1;
        (void)deliverReaderStatus(me, rw, s.sampleRejected, PRES_STATUS_SAMPLE_REJECTED,
                                  kSampleRejectedMetric, worker);
    }
    if (o.lost > 0) {
        addStatusCount(s.sampleLost.totalCount, o.lost);
        addStatusCount(s.sampleLost.totalCountChange, o.lost);
        s.sampleLost.lastReason = o.lostReason;
        (void)deliverReaderStatus(me, rw, s.sampleLost, PRES_STATUS_SAMPLE_LOST, kSampleLostMetric,
                                  worker);
    }
}

REDABuffer responseOf(const PRESSequenceOctet *response) {
    REDABuffer b{0, nullptr};
    if (response != nullptr && response->length > 0) {
        b.length = static_cast<int32_t>(response->length);
        b.pointer = reinterpret_cast<char *>(response->buffer);
    }
    return b;
}

// A failed acknowledgement names the queue kind.
bool acknowledged(int ok, bool unkeyed, const char *keyedText, const char *unkeyedText) {
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, unkeyed ? unkeyedText : keyedText);
    }
    return ok != 0;
}
constexpr const char *kAckKeyed = "acknowledge keyed virtual sample";
constexpr const char *kAckUnkeyed = "acknowledge unkeyed virtual sample";

// The common part of the acknowledgements: 1 without doing anything when
// the reader does not acknowledge explicitly.
template <typename F>
int acknowledge(PRESPsReader *reader, int32_t *failReason, const char *notEnabled,
                REDAWorker *worker, F &&call) {
    setReason(failReason, PRES_RETURN_ERROR);
    ReaderArea area(reader, worker);
    if (!area.enabled()) {
        return 0;
    }
    PRESPsServiceReaderRW *rw = area.area();
    if (rw->reliability.acknowledgmentKind < 2) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, notEnabled);
        return 1;
    }
    if (rw->queue == nullptr) {
        return 0;
    }
    return call(rw, unkeyedReader(area)) ? 1 : 0;
}

} // namespace

} // namespace pavo::pres::psReader

using pavo::pres::psReader::ReaderArea;

extern "C" {

int PRESPsReader_addRemoteWriterQueue(struct PRESPsReader *reader,
                                      const struct MIGRtpsGuid *writerGuid,
                                      const struct PRESPsReaderRemoteWriterDescription *d,
                                      struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    ReaderArea area(reader, worker);
    if (!area.enabled()) {
        return 0;
    }
    PRESPsServiceReaderRW *rw = area.area();
    PRESPsReaderRemoteWriterDescription defaults{};
    defaults.lifespan = MOX_NTP_TIME_INFINITE;
    const PRESPsReaderRemoteWriterDescription &desc = d != nullptr ? *d : defaults;
    int32_t reason = 0;
    void *queue = nullptr;
    if (rw->queue != nullptr && unkeyedReader(area)) {
        queue = PRESPsReaderQueue_getRemoteWriterQueue(
            unkeyedQueue(rw), &reason, nullptr, writerGuid, &desc.virtualGuid, nullptr,
            &desc.lifespan, &desc.durability, desc.serviceKind, nullptr, nullptr, nullptr,
            desc.vendorId, &desc.productVersion, 0, worker);
    } else if (rw->queue != nullptr) {
        queue = PRESCstReaderCollator_getRemoteWriterQueue(
            keyedQueue(rw), &reason, nullptr, writerGuid, 0, &desc.virtualGuid, nullptr,
            &desc.lifespan, &desc.durability, &desc.serviceKind, nullptr, nullptr, nullptr, nullptr,
            desc.vendorId, &desc.productVersion, 0, worker);
    }
    if (queue == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remote writer queue");
        return 0;
    }
    return 1;
}

int PRESPsReader_remoteWriterQueueExists(struct PRESPsReader *reader,
                                         const struct MIGRtpsGuid *writerGuid,
                                         struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    ReaderArea area(reader, worker);
    if (!area.enabled() || area.area()->queue == nullptr) {
        return 0;
    }
    PRESPsServiceReaderRW *rw = area.area();
    if (unkeyedReader(area)) {
        return PRESPsReaderQueue_findRemoteWriterQueue(unkeyedQueue(rw), writerGuid) != nullptr;
    }
    return PRESCstReaderCollator_findRemoteWriterQueue(keyedQueue(rw), writerGuid, 3) != nullptr;
}

int32_t PRESPsReader_deleteRemoteWriterQueue(struct PRESPsReader *reader,
                                             const struct MIGRtpsGuid *writerGuid,
                                             struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    ReaderArea area(reader, worker);
    if (!area.enabled()) {
        return PRES_RETURN_ERROR;
    }
    PRESPsServiceReaderRW *rw = area.area();
    const MOXNtpTime now = clockNow(serviceOf(area.endpoint()));
    QueryConditionChanges changes;
    uint32_t state = 0;
    bool found = false;
    if (rw->queue != nullptr && unkeyedReader(area)) {
        if (auto *w = PRESPsReaderQueue_findRemoteWriterQueue(unkeyedQueue(rw), writerGuid);
            w != nullptr) {
            found = true;
            if (!takeFromMatches(area, w, worker)) {
                return PRES_RETURN_ERROR;
            }
            (void)PRESPsReaderQueue_returnRemoteWriterQueue(
                unkeyedQueue(rw), w, &state, changes.words, nullptr, nullptr, worker);
        }
    } else if (rw->queue != nullptr) {
        if (auto *w = PRESCstReaderCollator_findRemoteWriterQueue(keyedQueue(rw), writerGuid, 3);
            w != nullptr) {
            found = true;
            if (!takeFromMatches(area, w, worker)) {
                return PRES_RETURN_ERROR;
            }
            (void)PRESCstReaderCollator_returnRemoteWriterQueue(
                keyedQueue(rw), w, &state, changes.words, &now, &now, 0, worker);
        }
    }
    if (!found) {
        PRESLog_local(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remote writer queue");
        return PRES_RETURN_PRECONDITION_NOT_MET;
    }
    return PRES_RETURN_OK;
}

int PRESPsReader_deleteAllRemoteWriterQueues(struct PRESPsReader *reader,
                                             struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    ReaderArea area(reader, worker);
    if (!area.enabled()) {
        return 0;
    }
    PRESPsServiceReaderRW *rw = area.area();
    if (rw->queue == nullptr) {
        return 1;
    }
    if (!takeFromMatches(area, nullptr, worker)) {
        return 0;
    }
    const int ok = unkeyedReader(area)
                       ? PRESPsReaderQueue_returnAllRemoteWriterQueues(unkeyedQueue(rw), worker)
                       : PRESCstReaderCollator_returnAllRemoteWriterQueues(keyedQueue(rw), worker);
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "remote writer queues");
    }
    return 1;
}

int PRESPsReader_addSampleToRemoteWriterQueue(struct PRESPsReader *reader,
                                              struct MIGReceivedSample *sample,
                                              const struct MIGRtpsGuid *writerGuid,
                                              struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    ReaderArea area(reader, worker, true, 1);
    if (!area.enabled()) {
        return 0;
    }
    PRESPsServiceReaderRW *rw = area.area();
    PRESPsService *me = serviceOf(area.endpoint());
    const MOXNtpTime reception = clockNow(me);
    const MOXNtpTime source = sample->sourceTimestampPresent != 0 && sample->sourceTimestamp
                                  ? *sample->sourceTimestamp
                                  : reception;
    (void)source;
    PRESParticipant *participant = me->parent.participant;
    Outcome o;
    QueryConditionChanges changes;
    uint32_t state = 0;
    int result = 0;
    if (rw->queue != nullptr && unkeyedReader(area)) {
        auto *w = PRESPsReaderQueue_findRemoteWriterQueue(unkeyedQueue(rw), writerGuid);
        if (w == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "psRemoteWriterQueue");
            return 0;
        }
        int32_t exceeded = 0;
        result = PRESPsReaderQueue_newData(
            unkeyedQueue(rw), &o.dataAvailable, &exceeded, &o.lost, &o.lostReason, &o.rejected,
            &o.rejectedReason, nullptr, w, nullptr, nullptr, sample, nullptr, nullptr,
            w->ownershipStrength, -1, nullptr, nullptr, &state, changes.words, participant, worker);
    } else if (rw->queue != nullptr) {
        auto *w = PRESCstReaderCollator_findRemoteWriterQueue(keyedQueue(rw), writerGuid, 3);
        if (w == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "cstRemoteWriterQueue");
            return 0;
        }
        // Everything up to this sample is relevant: it commits at once.
        const REDASequenceNumber before = sample->sn;
        REDASequenceNumber after = sample->sn;
        after.low += 1;
        if (after.low == 0) {
            after.high += 1;
        }
        int32_t exceeded = 0;
        int32_t inlineQosBits = 0;
        result = PRESCstReaderCollator_newData(
            keyedQueue(rw), &o.dataAvailable, &exceeded, &o.lost, &o.lostReason, &o.rejected,
            &o.rejectedReason, &o.rejectedInstance, &inlineQosBits, w, &before, &after, sample,
            nullptr, nullptr, w->ownershipStrength, -1, &reception, &reception, &state,
            changes.words, participant, worker);
    } else {
        return 0;
    }
    refreshConditions(rw, state, changes, worker);
    deliverOutcome(me, rw, o, worker);
    return result != 0 ? 1 : 0;
}

int PRESPsReader_addSample(struct PRESPsReader *reader, PRESCstReaderCollatorTransformFnc copy,
                           void *data, const struct MIGRtpsGuid *writerIdentity,
                           const struct PRESInstanceHandle *instance,
                           const struct MIGRtpsGuid *relatedIdentity, int32_t kind,
                           const struct MOXNtpTime *sourceTimestamp,
                           const struct MOXNtpTime *receptionTimestamp, struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    PRESLocalEndpoint *e = endpointOf(reader);
    PRESPsService *me = serviceOf(e);
    const MIGRtpsGuid entity = guidOfHandle(*instance);
    if (PRESParticipant_isEndpointIgnored(me->parent.participant, &entity, worker)) {
        return 1;
    }
    ReaderArea area(reader, worker, true, 2);
    if (!area.enabled()) {
        return 0;
    }
    PRESPsServiceReaderRW *rw = area.area();
    if (rw->queue == nullptr) {
        return 0;
    }
    auto *parameter = const_cast<MIGRtpsGuid *>(relatedIdentity);
    Outcome o;
    QueryConditionChanges changes;
    uint32_t state = 0;
    int ok = 0;
    if (unkeyedReader(area)) {
        // The unkeyed queue's single instance can only be written or
        // unregistered.
        if (kind != 0 && kind != 2) {
            pavo::pres::psService::preconditionFailed();
            return 0;
        }
        ok = PRESPsReaderQueue_addSample(unkeyedQueue(rw), &o.dataAvailable, &o.lost, &o.lostReason,
                                         &o.rejected, &o.rejectedReason, copy, data, parameter,
                                         writerIdentity, sourceTimestamp, kind == 2 ? 1 : 0,
                                         receptionTimestamp, receptionTimestamp, &state,
                                         changes.words, worker);
    } else {
        MIGRtpsKeyHash keyHash{};
        std::memcpy(keyHash.value, instance->keyHash, sizeof(keyHash.value));
        keyHash.length = instance->length;
        ok = PRESCstReaderCollator_addSample(
            keyedQueue(rw), &o.dataAvailable, &o.lost, &o.lostReason, &o.rejected,
            &o.rejectedReason, &o.rejectedInstance, copy, data, parameter, writerIdentity, &keyHash,
            sourceTimestamp, kind, receptionTimestamp, receptionTimestamp, &state, changes.words,
            worker);
    }
    if (!ok) {
        return 0;
    }
    refreshConditions(rw, state, changes, worker);
    deliverOutcome(me, rw, o, worker);
    return 1;
}

int PRESPsReader_isInstanceRegistered(struct PRESPsReader *reader,
                                      const struct PRESInstanceHandle *handle,
                                      struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    ReaderArea area(reader, worker, false);
    if (area.area() == nullptr) {
        return 0;
    }
    if (!area.enabled()) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "instance, endpoint not enabled");
        return 0;
    }
    if (unkeyedReader(area) || area.area()->queue == nullptr) {
        return 0;
    }
    return PRESCstReaderCollator_isInstanceRegistered(keyedQueue(area.area()), handle) ? 1 : 0;
}

int PRESPsReader_postOnPurgeAnonReaderNoWritersInstancesEvent(struct PRESPsReader *reader,
                                                              struct REDAWorker *) {
    using namespace pavo::pres::psReader;
    PRESLocalEndpoint *e = endpointOf(reader);
    PRESPsService *me = serviceOf(e);
    PurgeEventStorage storage{e->head.selfReference, purgePeriod(me)};
    const MOXNtpTime now = clockNow(me);
    MOXNtpTime first = MOX_NTP_TIME_ZERO;
    MOXNtpTime_add(first, now, storage.period);
    unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(bytes, &storage, sizeof(storage));
    MOXEventActivityContextStorage activity{};
    activity.entityWord = static_cast<int32_t>(e->head.entity.guid.objectId);
    activity.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    activity.entry.record.format = "PURGE NO WRITERS INSTANCES FROM DATAREADER";
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    MOXEventGenerator *generator = me->facade != nullptr ? me->facade->eventGenerator : nullptr;
    const auto *listener =
        reinterpret_cast<const MOXEventListener *>(&me->eventListeners[kPurgeNoWritersListener]);
    if (generator == nullptr ||
        !generator->postEvent(generator, &first, &zero, listener, bytes, 0, &activity)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                  "purge remote participant instance event");
        return 0;
    }
    return 1;
}

int PRESPsReader_onPurgeAnonReaderNoWritersInstances(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *, void *storage, struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    auto *me = static_cast<PRESPsService *>(
        reinterpret_cast<const PRESPsServiceEventListener *>(listener)->data);
    PurgeEventStorage event{};
    std::memcpy(&event, storage, sizeof(event));
    ServiceCursor cursor(me->cursors.reader[0], kReaderTable, worker);
    if (!cursor || !cursor.gotoReference(&event.reader)) {
        return 0;
    }
    auto *rw =
        static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "Reader record in \"%s\" table", kReaderTable);
        return 0;
    }
    if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
        return 0;
    }
    if (rw->queue != nullptr && hasKeyedMainQueue(rw->endpoint->head.entity.guid.objectId)) {
        PRESCstReaderCollator_purgeStaleNoWritersInstances(keyedQueue(rw), now,
                                                           &rw->readerDataLifecycle[0], worker);
    }
    MOXNtpTime_add(*newTime, *now, event.period);
    *newSnooze = MOXNtpTime MOX_NTP_TIME_ZERO;
    return 1;
}

int PRESPsReader_purgeAnonReaderInstance(struct PRESPsReader *reader,
                                         const struct PRESInstanceHandle *handle,
                                         struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    PRESLocalEndpoint *e = endpointOf(reader);
    ServiceCursor cursor(serviceOf(e)->cursors.reader[0], kReaderTable, worker);
    if (!cursor || !cursor.gotoReference(&e->head.selfReference)) {
        if (cursor) {
            cursor.logGotoReferenceFailure();
        }
        return 0;
    }
    int refusal = REDA_RETURN_OK;
    auto *rw = static_cast<PRESPsServiceReaderRW *>(
        REDACursor_modifyReadWriteAreaSafe(cursor.get(), &refusal));
    if (rw == nullptr) {
        PRESLog_template(refusal == REDA_RETURN_RECORD_REMOVED ? MOX_LOG_BIT_LOCAL
                                                               : MOX_LOG_BIT_EXCEPTION,
                         kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                         "in \"%s\" table", kReaderTable);
        return 0;
    }
    if (rw->queue == nullptr || !hasKeyedMainQueue(e->head.entity.guid.objectId) ||
        !PRESCstReaderCollator_purgeInstance(keyedQueue(rw), handle, worker)) {
        PRESLog_warn(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "Instance");
        return 0;
    }
    return 1;
}

int PRESPsReader_acknowledgeSample(struct PRESPsReader *reader, int32_t *failReason,
                                   const struct MIGRtpsGuid *virtualWriter,
                                   const struct REDASequenceNumber *sn,
                                   const struct PRESSequenceOctet *response,
                                   struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    return acknowledge(
        reader, failReason, "explicit acknowledgment not enabled", worker,
        [&](PRESPsServiceReaderRW *rw, bool unkeyed) {
            const REDABuffer b = responseOf(response);
            int acked = 0;
            int32_t changed = 0;
            const int ok =
                unkeyed ? PRESPsReaderQueue_acknowledgeVirtualSample(
                              unkeyedQueue(rw), &changed, nullptr, virtualWriter, sn, &b, 1, worker)
                        : PRESCstReaderCollator_acknowledgeVirtualSample(
                              keyedQueue(rw), &acked, nullptr, virtualWriter, sn, &b, 1, worker);
            return acknowledged(ok, unkeyed, kAckKeyed, kAckUnkeyed);
        });
}

int PRESPsReader_acknowledgeUpThroughSample(struct PRESPsReader *reader, int32_t *failReason,
                                            const struct MIGRtpsGuid *virtualWriter,
                                            const struct REDASequenceNumber *lastSn,
                                            const struct PRESSequenceOctet *response,
                                            struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    return acknowledge(
        reader, failReason, "explicit acknowlegment not enabled", worker,
        [&](PRESPsServiceReaderRW *rw, bool unkeyed) {
            const REDABuffer b = responseOf(response);
            const REDASequenceNumber first{0, 1};
            const int ok = unkeyed
                               ? PRESPsReaderQueue_acknowledgeVirtualSamples(
                                     unkeyedQueue(rw), nullptr, virtualWriter, &first, lastSn, &b)
                               : PRESCstReaderCollator_acknowledgeVirtualSamples(
                                     keyedQueue(rw), nullptr, virtualWriter, &first, lastSn, &b);
            return acknowledged(ok, unkeyed, kAckKeyed, kAckUnkeyed);
        });
}

int PRESPsReader_acknowledgeAll(struct PRESPsReader *reader, int32_t *failReason,
                                const struct PRESSequenceOctet *response,
                                struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    return acknowledge(
        reader, failReason, "explicit acknowlegment not enabled", worker,
        [&](PRESPsServiceReaderRW *rw, bool unkeyed) {
            const REDABuffer b = responseOf(response);
            const int ok =
                unkeyed
                    ? PRESPsReaderQueue_acknowledgeAllReadSamples(unkeyedQueue(rw), &b, worker)
                    : PRESCstReaderCollator_acknowledgeAllReadSamples(keyedQueue(rw), &b, worker);
            return acknowledged(ok, unkeyed, "acknowledge all read samples (keyed)",
                                "acknowledge all read samples (unkeyed)");
        });
}

} // extern "C"
