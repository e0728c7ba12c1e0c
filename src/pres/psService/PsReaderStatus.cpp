// The communication statuses of a local reader: the getters (which consume
// the change counts) and setters of the stored records, the status-change
// mask, the last received sequence number of a remote writer, and the
// delivery of pending statuses to the reader's, its subscriber's or the
// service's listener.
#include <cstring>

#include "PsReaderI.h"
#include "commend/commend_service.h"
#include "commend/commend_srReaderService.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "pavo/atomic.hpp"
#include "pres/pres_participantListener.h"

namespace pavo::pres::psReader {

namespace {

void setReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// A stored status out, its change counts consumed on request. refuseDestroyed
// fails ("already destroyed") for a reader being destroyed.
template <typename T>
int getStatus(PRESPsReader *reader, T *out, T PRESPsServiceReaderStatus::*member, uint32_t bit,
              int clearChange, bool refuseDestroyed, REDAWorker *worker) {
    ReaderArea area(reader, worker, false);
    PRESPsServiceReaderRW *rw = area.area();
    if (rw == nullptr) {
        return 0;
    }
    if (refuseDestroyed && beingDestroyed(rw)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, kReaderTable);
        return 0;
    }
    T &record = rw->status.*member;
    *out = record;
    if (clearChange != 0) {
        ChangeCounts<T>::clear(record);
        (void)PRESStatusCondition_reset_trigger(&rw->endpoint->head.entity.statusCondition, bit,
                                                worker);
    }
    return 1;
}

template <typename T>
int setStatus(PRESPsReader *reader, int32_t *failReason, const T *in,
              T PRESPsServiceReaderStatus::*member, REDAWorker *worker) {
    setReason(failReason, PRES_RETURN_ERROR);
    ReaderArea area(reader, worker, false);
    PRESPsServiceReaderRW *rw = area.area();
    if (rw == nullptr) {
        return 0;
    }
    rw->status.*member = *in;
    setReason(failReason, PRES_RETURN_OK);
    return 1;
}

// A trigger of statuses on a condition whose area this worker holds (the
// reader's and its subscriber's are the record's, held by a reception)
// changes nothing when none of them is enabled, or when no wait set is
// attached to be told and the condition already is what the trigger leaves:
// reset for a pulse, set with every one of the statuses active for a set.
// Every sample pulses both (a listener took it) or sets both (none did, and
// the application has yet to read), and this spares the calls.
[[gnu::always_inline]] inline bool triggerChangesNothing(const PRESStatusCondition &condition,
                                                         uint32_t statuses, bool pulse,
                                                         const REDAWorker *worker) {
    const PRESCondition &c = condition.parent;
    // Only this thread ever stores this worker as the owner: the test is exact.
    if (c.exclusiveArea == nullptr || pavo::loadRelaxed(c.exclusiveArea->owner) != worker) {
        return false;
    }
    if ((statuses & condition.enabledStatuses) == 0) {
        return true;
    }
    if (REDAInlineList_getFirst(&c.waitSetNodes) != nullptr) {
        return false;
    }
    if (pulse) {
        return pavo::loadRelaxed(c.triggerValue) == 0;
    }
    return pavo::loadRelaxed(c.triggerValue) == 1 &&
           (condition.activeStatuses & statuses) == statuses;
}

bool noServiceLevel(const PRESPsServiceReaderRW *rw) {
    const uint32_t kind = pavo::pres::entityKind(rw->endpoint->head.entity.guid.objectId);
    return kind == 0x3C || kind == 0x3D;
}

// The operation of a reader listener record for a status bit; data
// available has its own form.
PRESPsReaderListenerOnStatusFnc statusOperation(const PRESPsReaderListener *l, uint32_t bit) {
    switch (bit) {
    case PRES_STATUS_REQUESTED_DEADLINE_MISSED:
        return l->onRequestedDeadlineMissed;
    case PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS:
        return l->onRequestedIncompatibleQos;
    case PRES_STATUS_SAMPLE_REJECTED:
        return l->onSampleRejected;
    case PRES_STATUS_LIVELINESS_CHANGED:
        return l->onLivelinessChanged;
    case PRES_STATUS_SAMPLE_LOST:
        return l->onSampleLost;
    case PRES_STATUS_SUBSCRIPTION_MATCHED:
        return l->onSubscriptionMatched;
    default:
        return nullptr;
    }
}

// Calls one level's operation for bit (a null slot is a listener that does
// nothing for it).
void callLevel(const PRESPsReaderListener *l, void *listenerArgument, PRESLocalEndpoint *reader,
               uint32_t bit, const void *copy, REDAWorker *worker) {
    if (bit == PRES_STATUS_DATA_AVAILABLE) {
        if (l->onDataAvailable != nullptr) {
            l->onDataAvailable(listenerArgument, reader, worker);
        }
        return;
    }
    if (PRESPsReaderListenerOnStatusFnc op = statusOperation(l, bit); op != nullptr) {
        op(listenerArgument, reader, copy, worker);
    }
}

// The subscriber and service levels of the choice.
bool callGroupOrService(PRESPsService *me, PRESPsServiceReaderRW *rw, uint32_t bit,
                        const void *copy, REDAWorker *worker) {
    if ((rw->groupListenerMask & bit) != 0) {
        if (rw->groupListener == nullptr) {
            return false;
        }
        callLevel(static_cast<const PRESPsReaderListener *>(rw->groupListener), rw->groupListener,
                  rw->endpoint, bit, copy, worker);
        return true;
    }
    if (noServiceLevel(rw)) {
        return false;
    }
    const ServiceListener service = serviceListenerOf(me);
    if (service.listener == nullptr || (service.mask & bit) == 0) {
        return false;
    }
    auto *reader = const_cast<PRESPsReaderListener *>(&service.listener->reader);
    callLevel(reader, reader, rw->endpoint, bit, copy, worker);
    return true;
}

} // namespace

// Data on readers of the subscriber (unless the reader skips it), then
// data available of the reader: the first level whose mask has the bit
// decides, a null listener there calling nothing.
void deliverDataAvailable(PRESPsService *me, PRESPsServiceReaderRW *rw, REDAWorker *worker) {
    PRESLocalEndpoint *e = rw->endpoint;
    auto *subscriber = static_cast<PRESPsReaderGroup *>(e->head.group);
    // The pair is read under its mutex only when the service level could be
    // chosen: a mask without either bit decides nothing here, whichever
    // listener goes with it.
    constexpr uint32_t kServiceBits = PRES_STATUS_DATA_ON_READERS | PRES_STATUS_DATA_AVAILABLE;
    const ServiceListener service = (pavo::loadAcquire(me->serviceListenerMask) & kServiceBits) != 0
                                        ? serviceListenerOf(me)
                                        : ServiceListener{};
    const auto *reader = static_cast<const PRESPsReaderListener *>(rw->listener);
    const auto *group = static_cast<const PRESPsReaderListener *>(rw->groupListener);
    const PRESPsReaderListener *serviceReader =
        service.listener != nullptr ? &service.listener->reader : nullptr;
    enum class Outcome { Nobody, DataOnReaders, DataAvailable };
    const auto onReaders = [&](const PRESPsReaderListener *l, void *argument) {
        if (l == nullptr) {
            return Outcome::Nobody;
        }
        if (l->onDataOnReaders != nullptr) {
            l->onDataOnReaders(argument, subscriber, worker);
        }
        return Outcome::DataOnReaders;
    };
    const auto available = [&](const PRESPsReaderListener *l, void *argument) {
        if (l == nullptr) {
            return Outcome::Nobody;
        }
        if (l->onDataAvailable != nullptr) {
            l->onDataAvailable(argument, e, worker);
        }
        return Outcome::DataAvailable;
    };
    const auto decide = [&]() {
        if (rw->immutableWord5 == 0 && subscriber != nullptr) {
            if ((rw->groupListenerMask & PRES_STATUS_DATA_ON_READERS) != 0) {
                return onReaders(group, rw->groupListener);
            }
            if ((service.mask & PRES_STATUS_DATA_ON_READERS) != 0 &&
                pavo::pres::entityKind(subscriber->head.entity.guid.objectId) != 0x3E) {
                return onReaders(serviceReader, const_cast<PRESPsReaderListener *>(serviceReader));
            }
        }
        if ((rw->listenerMask & PRES_STATUS_DATA_AVAILABLE) != 0) {
            return available(reader, rw->listener);
        }
        if ((rw->groupListenerMask & PRES_STATUS_DATA_AVAILABLE) != 0) {
            return available(group, rw->groupListener);
        }
        if ((service.mask & PRES_STATUS_DATA_AVAILABLE) != 0 && !noServiceLevel(rw)) {
            return available(serviceReader, const_cast<PRESPsReaderListener *>(serviceReader));
        }
        return Outcome::Nobody;
    };
    Outcome outcome = Outcome::Nobody;
    {
        const ListenerCall call(rw);
        outcome = decide();
    }
    const bool called = outcome != Outcome::Nobody;
    // The flags say what no listener has taken yet.
    rw->dataAvailable = outcome == Outcome::DataAvailable ? 0 : 1;
    if (!triggerChangesNothing(e->head.entity.statusCondition, PRES_STATUS_DATA_AVAILABLE, called,
                               worker)) {
        (void)PRESStatusCondition_trigger(&e->head.entity.statusCondition,
                                          PRES_STATUS_DATA_AVAILABLE, called ? 1 : 0, worker);
    }
    if (subscriber != nullptr) {
        subscriber->dataOnReadersPending = called ? 0 : 1;
        if (!triggerChangesNothing(subscriber->head.entity.statusCondition,
                                   PRES_STATUS_DATA_ON_READERS, called, worker)) {
            (void)PRESStatusCondition_trigger(&subscriber->head.entity.statusCondition,
                                              PRES_STATUS_DATA_ON_READERS, called ? 1 : 0, worker);
        }
    }
}

ServiceListener serviceListenerOf(PRESPsService *me) {
    ServiceListener out;
    pavo::osapi::SemaphoreGuard<> guard(me->serviceListenerMutex);
    out.listener = static_cast<const PRESPsServiceListener *>(me->serviceListener);
    out.mask = me->serviceListenerMask;
    return out;
}

bool callReaderListener(PRESPsService *me, PRESPsServiceReaderRW *rw, uint32_t bit,
                        const void *copy, REDAWorker *worker) {
    const ListenerCall call(rw);
    const auto *reader = static_cast<const PRESPsReaderListener *>(rw->listener);
    const bool inMask = (rw->listenerMask & bit) != 0;
    if (bit == PRES_STATUS_SUBSCRIPTION_MATCHED) {
        const bool passThrough = (static_cast<uint32_t>(rw->readerListenerWord) & bit) != 0;
        if (reader != nullptr) {
            if (inMask || passThrough) {
                callLevel(reader, rw->listener, rw->endpoint, bit, copy, worker);
                return inMask;
            }
        } else if (inMask && passThrough) {
            return false;
        }
        return callGroupOrService(me, rw, bit, copy, worker);
    }
    if (inMask) {
        if (reader == nullptr) {
            return false;
        }
        callLevel(reader, rw->listener, rw->endpoint, bit, copy, worker);
        return true;
    }
    return callGroupOrService(me, rw, bit, copy, worker);
}

void pushMetric(const void *status, void *endpoint, uint32_t entityCode, int32_t metricKind) {
    // Another thread may set or clear the hook: one read, and the value
    // read is called.
    const PRESMonitoringPushEventMetricFnc hook =
        __atomic_load_n(&PRESMonitoring_g_pushEventMetricToDdsFunction, __ATOMIC_ACQUIRE);
    if (hook != nullptr) {
        hook(status, static_cast<PRESTopic *>(endpoint), static_cast<int32_t>(entityCode),
             metricKind);
    }
}

} // namespace pavo::pres::psReader

using pavo::pres::psReader::ReaderArea;

extern "C" {

int PRESPsReader_getSampleRejectedStatus(struct PRESPsReader *reader,
                                         struct PRESPsServiceSampleRejectedStatus *status,
                                         int clearChange, struct REDAWorker *worker) {
    return pavo::pres::psReader::getStatus(reader, status,
                                           &PRESPsServiceReaderStatus::sampleRejected,
                                           PRES_STATUS_SAMPLE_REJECTED, clearChange, false, worker);
}

int PRESPsReader_getRequestedDeadlineMissedStatus(struct PRESPsReader *reader,
                                                  struct PRESPsServiceDeadlineMissedStatus *status,
                                                  int clearChange, struct REDAWorker *worker) {
    return pavo::pres::psReader::getStatus(
        reader, status, &PRESPsServiceReaderStatus::requestedDeadlineMissed,
        PRES_STATUS_REQUESTED_DEADLINE_MISSED, clearChange, true, worker);
}

int PRESPsReader_getLivelinessChangedStatus(struct PRESPsReader *reader,
                                            struct PRESLivelinessChangedStatus *status,
                                            int clearChange, struct REDAWorker *worker) {
    return pavo::pres::psReader::getStatus(
        reader, status, &PRESPsServiceReaderStatus::livelinessChanged,
        PRES_STATUS_LIVELINESS_CHANGED, clearChange, true, worker);
}

int PRESPsReader_getRequestedIncompatibleQosStatus(
    struct PRESPsReader *reader, struct PRESPsServiceIncompatibleQosStatus *status, int clearChange,
    struct REDAWorker *worker) {
    return pavo::pres::psReader::getStatus(
        reader, status, &PRESPsServiceReaderStatus::requestedIncompatibleQos,
        PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS, clearChange, true, worker);
}

int PRESPsReader_getSampleLostStatus(struct PRESPsReader *reader,
                                     struct PRESPsServiceSampleLostStatus *status, int clearChange,
                                     struct REDAWorker *worker) {
    return pavo::pres::psReader::getStatus(reader, status, &PRESPsServiceReaderStatus::sampleLost,
                                           PRES_STATUS_SAMPLE_LOST, clearChange, true, worker);
}

int PRESPsReader_getSubscriptionMatchStatus(struct PRESPsReader *reader,
                                            struct PRESSubscriptionMatchStatus *status,
                                            int clearChange, struct REDAWorker *worker) {
    return pavo::pres::psReader::getStatus(
        reader, status, &PRESPsServiceReaderStatus::subscriptionMatched,
        PRES_STATUS_SUBSCRIPTION_MATCHED, clearChange, true, worker);
}

int PRESPsReader_setSampleRejectedStatus(struct PRESPsReader *reader, int32_t *failReason,
                                         const struct PRESPsServiceSampleRejectedStatus *status,
                                         struct REDAWorker *worker) {
    return pavo::pres::psReader::setStatus(reader, failReason, status,
                                           &PRESPsServiceReaderStatus::sampleRejected, worker);
}

int PRESPsReader_setRequestedDeadlineMissedStatus(
    struct PRESPsReader *reader, int32_t *failReason,
    const struct PRESPsServiceDeadlineMissedStatus *status, struct REDAWorker *worker) {
    return pavo::pres::psReader::setStatus(
        reader, failReason, status, &PRESPsServiceReaderStatus::requestedDeadlineMissed, worker);
}

int PRESPsReader_setLivelinessChangedStatus(struct PRESPsReader *reader, int32_t *failReason,
                                            const struct PRESLivelinessChangedStatus *status,
                                            struct REDAWorker *worker) {
    return pavo::pres::psReader::setStatus(reader, failReason, status,
                                           &PRESPsServiceReaderStatus::livelinessChanged, worker);
}

int PRESPsReader_setRequestedIncompatibleQosStatus(
    struct PRESPsReader *reader, int32_t *failReason,
    const struct PRESPsServiceIncompatibleQosStatus *status, struct REDAWorker *worker) {
    return pavo::pres::psReader::setStatus(
        reader, failReason, status, &PRESPsServiceReaderStatus::requestedIncompatibleQos, worker);
}

int PRESPsReader_setSampleLostStatus(struct PRESPsReader *reader, int32_t *failReason,
                                     const struct PRESPsServiceSampleLostStatus *status,
                                     struct REDAWorker *worker) {
    return pavo::pres::psReader::setStatus(reader, failReason, status,
                                           &PRESPsServiceReaderStatus::sampleLost, worker);
}

int PRESPsReader_setSubscriptionMatchStatus(struct PRESPsReader *reader, int32_t *failReason,
                                            const struct PRESSubscriptionMatchStatus *status,
                                            struct REDAWorker *worker) {
    return pavo::pres::psReader::setStatus(reader, failReason, status,
                                           &PRESPsServiceReaderStatus::subscriptionMatched, worker);
}

int PRESPsReader_getDataReaderCacheStatus(struct PRESPsReader *reader,
                                          struct PRESPsDataReaderCacheStatus *status,
                                          struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    std::memset(status, 0, sizeof(*status));
    ReaderArea area(reader, worker, false);
    const PRESPsServiceReaderRW *rw = area.area();
    if (rw == nullptr) {
        return 0;
    }
    if (beingDestroyed(rw)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, kReaderTable);
        return 0;
    }
    if (rw->queue == nullptr) {
        return 1;
    }
    const bool keyed = hasKeyedMainQueue(area.objectId());
    const auto statisticsOf = [keyed](void *queue, PRESPsDataReaderCacheStatus *out) {
        if (keyed) {
            PRESCstReaderCollator_getStatistics(static_cast<PRESCstReaderCollator *>(queue), out);
        } else {
            PRESPsReaderQueue_getStatistics(static_cast<PRESPsReaderQueue *>(queue), out);
        }
    };
    statisticsOf(rw->queue, status);
    // The topic queries' queues add their sample counts, peak and remote
    // writer peak; the rest is the main queue's.
    for (const PRESTopicQuery *tq = nextQueuedTopicQuery(rw, nullptr); tq != nullptr;
         tq = nextQueuedTopicQuery(rw, tq)) {
        PRESPsDataReaderCacheStatus more{};
        statisticsOf(PRESTopicQuery_getQueue(tq), &more);
        status->sampleCount += more.sampleCount;
        status->sampleCountPeak += more.sampleCountPeak;
        status->remoteWriterCountPeak += more.remoteWriterCountPeak;
    }
    return 1;
}

int PRESPsReader_setDataReaderCacheStatus(struct PRESPsReader *reader,
                                          const struct PRESPsDataReaderCacheStatus *status,
                                          struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    ReaderArea area(reader, worker, false);
    const PRESPsServiceReaderRW *rw = area.area();
    if (rw == nullptr) {
        return 0;
    }
    if (beingDestroyed(rw)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, kReaderTable);
        return 0;
    }
    if (rw->queue != nullptr) {
        if (hasKeyedMainQueue(area.objectId())) {
            PRESCstReaderCollator_setStatistics(keyedQueue(rw), status);
        } else {
            PRESPsReaderQueue_setStatistics(unkeyedQueue(rw), status);
        }
    }
    return 1;
}

uint32_t PRESPsReader_getStatusChange(struct PRESPsReader *reader, struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    ReaderArea area(reader, worker, false);
    if (!area.enabled()) {
        return 0;
    }
    const PRESPsServiceReaderRW *rw = area.area();
    const PRESPsServiceReaderStatus &s = rw->status;
    uint32_t mask = 0;
    const auto add = [&mask](bool pending, uint32_t bit) { mask |= pending ? bit : 0u; };
    add(ChangeCounts<PRESPsServiceSampleRejectedStatus>::pending(s.sampleRejected),
        PRES_STATUS_SAMPLE_REJECTED);
    add(ChangeCounts<PRESPsServiceDeadlineMissedStatus>::pending(s.requestedDeadlineMissed),
        PRES_STATUS_REQUESTED_DEADLINE_MISSED);
    add(ChangeCounts<PRESLivelinessChangedStatus>::pending(s.livelinessChanged),
        PRES_STATUS_LIVELINESS_CHANGED);
    add(ChangeCounts<PRESPsServiceIncompatibleQosStatus>::pending(s.requestedIncompatibleQos),
        PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS);
    add(ChangeCounts<PRESPsServiceSampleLostStatus>::pending(s.sampleLost),
        PRES_STATUS_SAMPLE_LOST);
    add(ChangeCounts<PRESSubscriptionMatchStatus>::pending(s.subscriptionMatched),
        PRES_STATUS_SUBSCRIPTION_MATCHED);
    add(rw->dataAvailable != 0, PRES_STATUS_DATA_AVAILABLE);
    return mask;
}

int PRESPsReader_setLastReceivedSn(struct PRESPsReader *reader, int32_t *failReason,
                                   const struct MIGRtpsGuid *remoteWriterGuid, int flag,
                                   const struct REDASequenceNumber *sn, struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    setReason(failReason, PRES_RETURN_ERROR);
    ReaderArea area(reader, worker, false);
    const PRESPsServiceReaderRW *rw = area.area();
    if (rw == nullptr) {
        setReason(failReason, PRES_RETURN_PRECONDITION_NOT_MET);
        return 0;
    }
    if (rw->reliability.kind != 2) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "reliable reader");
        setReason(failReason, PRES_RETURN_PRECONDITION_NOT_MET);
        return 0;
    }
    COMMENDReaderService *srr = serviceOf(area.endpoint())->reliableReaderService;
    int serviceReason = 0;
    if (srr == nullptr || srr->setReaderLastReceivedSn == nullptr ||
        !srr->setReaderLastReceivedSn(srr, &serviceReason, area.objectId(), remoteWriterGuid, flag,
                                      sn, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "set last received sequence number in reader");
        setReason(failReason,
                  serviceReason == 3 ? PRES_RETURN_PRECONDITION_NOT_MET : PRES_RETURN_ERROR);
        return 0;
    }
    setReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsReader_callListener(struct PRESPsReader *reader, int32_t *failReason, uint32_t statusMask,
                              struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    setReason(failReason, PRES_RETURN_ERROR);
    if (statusMask == 0) {
        return 1;
    }
    ReaderArea area(reader, worker);
    if (!area.enabled()) {
        return 0;
    }
    PRESPsServiceReaderRW *rw = area.area();
    PRESPsService *me = serviceOf(area.endpoint());
    PRESPsServiceReaderStatus &s = rw->status;
    const auto wanted = [statusMask](uint32_t bit) { return (statusMask & bit) != 0; };
    if (wanted(PRES_STATUS_REQUESTED_DEADLINE_MISSED)) {
        (void)deliverReaderStatus(me, rw, s.requestedDeadlineMissed,
                                  PRES_STATUS_REQUESTED_DEADLINE_MISSED, -1, worker);
    }
    if (wanted(PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS)) {
        (void)deliverReaderStatus(me, rw, s.requestedIncompatibleQos,
                                  PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS, -1, worker);
    }
    if (wanted(PRES_STATUS_SAMPLE_REJECTED)) {
        (void)deliverReaderStatus(me, rw, s.sampleRejected, PRES_STATUS_SAMPLE_REJECTED, -1,
                                  worker);
    }
    if (wanted(PRES_STATUS_LIVELINESS_CHANGED)) {
        (void)deliverReaderStatus(me, rw, s.livelinessChanged, PRES_STATUS_LIVELINESS_CHANGED, -1,
                                  worker);
    }
    if (wanted(PRES_STATUS_SAMPLE_LOST)) {
        (void)deliverReaderStatus(me, rw, s.sampleLost, PRES_STATUS_SAMPLE_LOST, -1, worker);
    }
    if (wanted(PRES_STATUS_SUBSCRIPTION_MATCHED)) {
        (void)deliverReaderStatus(me, rw, s.subscriptionMatched, PRES_STATUS_SUBSCRIPTION_MATCHED,
                                  -1, worker);
    }
    if (wanted(PRES_STATUS_DATA_AVAILABLE)) {
        deliverDataAvailable(me, rw, worker);
    }
    setReason(failReason, PRES_RETURN_OK);
    return 1;
}

} // extern "C"
