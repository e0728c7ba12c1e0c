// The deadline checks of the local endpoints: updateDeadline arms one event
// per endpoint with a finite deadline (its epoch retires the one before),
// and the event counts the instances that missed their deadline into the
// offered (writer) or requested (reader) deadline-missed status.
#include <cstring>

#include "PsReaderI.h"
#include "PsReaderWriterI.h"
#include "PsServiceRemoteEndpointI.h"
#include "PsServiceTimeI.h"
#include "pavo/atomic.hpp"
#include "pres/entityKind.hpp"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_psServiceLiveliness.h"
#include "pres/pres_writerHistoryDriver.h"
#include "pres/psServiceStandIns.hpp"
#include "pres/writerHistoryDeadline.hpp"

namespace pavo::pres::psService {

namespace {

constexpr int kDeadlineWriterCursor = 3;
constexpr int kDeadlineReaderCursor = 3;

constexpr int32_t kWriterKind = 2;
constexpr int32_t kReaderKind = 1;

constexpr uint32_t kOfferedDeadlineMissedBit = 0x200u;
constexpr int32_t kWriterDeadlineMetric = 2;
constexpr int32_t kReaderDeadlineMetric = 3;

constexpr EventListenerIndex kWriterDeadlineListener = static_cast<EventListenerIndex>(0);
constexpr EventListenerIndex kReaderDeadlineListener = static_cast<EventListenerIndex>(1);

struct DeadlineStorage {
    REDAWeakReference endpoint;
    int32_t epoch;
};

PRESInstanceHandle nilHandle() {
    PRESInstanceHandle h{};
    h.length = 16;
    return h;
}

int32_t saturatingAdd(int32_t a, int32_t b) {
    int32_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? (b > 0 ? INT32_MAX : INT32_MIN) : sum;
}

template <typename Status>
void countMissed(Status &status, int32_t missed, const PRESInstanceHandle &last) {
    status.totalCount = saturatingAdd(status.totalCount, missed);
    status.totalCountChange = saturatingAdd(status.totalCountChange, missed);
    status.lastInstanceHandle = last;
}

void deliverWriterMissed(PRESPsService *me, PRESPsServiceWriterRW *rw, int32_t missed,
                         const PRESInstanceHandle &last, REDAWorker *worker) {
    PRESOfferedDeadlineMissedStatus &status = rw->status.offeredDeadlineMissed;
    countMissed(status, missed, last);
    const PRESOfferedDeadlineMissedStatus copy = status;
    status.totalCountChange = 0;
    void *listener = chooseWriterListener(me, rw, kOfferedDeadlineMissedBit);
    const auto call =
        listener != nullptr
            ? static_cast<const PRESPsWriterListener *>(listener)->onOfferedDeadlineMissed
            : nullptr;
    if (call != nullptr) {
        call(listener, rw->endpoint, &copy, worker);
    }
    (void)PRESStatusCondition_trigger(&rw->endpoint->head.entity.statusCondition,
                                      kOfferedDeadlineMissedBit, call != nullptr ? 1 : 0, worker);
    psReader::pushMetric(&copy, rw->endpoint, PRES_PS_WRITER_METRIC_ENTITY, kWriterDeadlineMetric);
    if (call == nullptr) {
        status.totalCountChange = copy.totalCountChange;
    }
}

void deliverReaderMissed(PRESPsService *me, PRESPsServiceReaderRW *rw, int32_t missed,
                         const PRESInstanceHandle &last, REDAWorker *worker) {
    PRESPsServiceDeadlineMissedStatus &status = rw->status.requestedDeadlineMissed;
    countMissed(status, missed, last);
    (void)psReader::deliverReaderStatus(me, rw, status, PRES_STATUS_REQUESTED_DEADLINE_MISSED,
                                        kReaderDeadlineMetric, worker);
}

// The writer's check: the missed instances and the earliest next deadline
// of its instances (INFINITE when none is known).
bool checkWriterHistory(PRESPsServiceWriterRW *rw, const MOXNtpTime &now, int32_t &missed,
                        PRESInstanceHandle &last, MOXNtpTime &next, REDAWorker *worker) {
    missed = 0;
    last = nilHandle();
    next = MOX_NTP_TIME_INFINITE;
    if (rw->historyDriver == nullptr) {
        return true;
    }
    if (!PRESWriterHistoryDriver_checkDeadline(rw->historyDriver, &missed, &last, &now, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "check deadline");
        return false;
    }
    next = pavo::pres::whd::lastDeadlineNextCheck(rw->historyDriver);
    return true;
}

// The reader's check: the missed instances and the earliest next deadline
// (INFINITE when none is known). An unkeyed reader without linked writers
// leaves its queue alone when linkedOnly.
void checkReader(PRESPsServiceReaderRW *rw, const MOXNtpTime &now, bool linkedOnly, int32_t &missed,
                 PRESInstanceHandle &last, MOXNtpTime &next) {
    missed = 0;
    last = nilHandle();
    next = MOX_NTP_TIME_INFINITE;
    if (rw->queue == nullptr) {
        return;
    }
    const uint32_t objectId = rw->endpoint->head.entity.guid.objectId;
    if (pavo::pres::isUnkeyed(objectId)) {
        if (linkedOnly && rw->status.subscriptionMatched.currentCount <= 0) {
            return;
        }
        if (PRESPsReaderQueue_checkDeadline(psReader::unkeyedQueue(rw), &next, &now)) {
            missed = 1;
        }
        return;
    }
    PRESCstReaderCollator *collator = psReader::keyedQueue(rw);
    for (PRESCstReaderCollatorRegisteredKeyedEntry *e =
             PRESCstReaderCollatorRegisteredKeyedEntry_getNext(nullptr, collator);
         e != nullptr; e = PRESCstReaderCollatorRegisteredKeyedEntry_getNext(e, collator)) {
        MOXNtpTime instanceNext = MOX_NTP_TIME_INFINITE;
        if (PRESCstReaderCollator_checkInstanceDeadline(collator, &instanceNext, &now, e)) {
            missed = saturatingAdd(missed, 1);
            PRESCstReaderCollator_getInstanceHandle(collator, &last, e);
        }
        if (MOXNtpTime_compare(instanceNext, next) < 0) {
            next = instanceNext;
        }
    }
}

bool postDeadline(PRESPsService *me, EventListenerIndex listener, const REDAWeakReference &self,
                  int32_t epoch, const MOXNtpTime &at, const MOXNtpTime &now,
                  const char *activity) {
    DeadlineStorage storage{};
    storage.endpoint = self;
    storage.epoch = epoch;
    return postServiceEvent(me, listener, notSoonerThanMinimum(at, now), &storage, sizeof(storage),
                            0, activity);
}

int updateWriterDeadline(PRESPsService *me, PRESPsServiceWriterRW *rw, REDAWorker *worker) {
    if (MOXNtpTime_isInfinite(rw->deadlinePeriod)) {
        ++rw->deadlineEpoch;
        return 1;
    }
    const MOXNtpTime now = serviceNow(me);
    if (rw->historyDriver != nullptr) {
        PRESWriterHistoryDriver_setDeadlinePeriod(rw->historyDriver, &rw->deadlinePeriod, worker);
    }
    int32_t missed = 0;
    PRESInstanceHandle last;
    MOXNtpTime next;
    if (!checkWriterHistory(rw, now, missed, last, next, worker)) {
        return 0;
    }
    ++rw->deadlineEpoch;
    const MOXNtpTime at = MOXNtpTime_isInfinite(next) ? plus(now, rw->deadlinePeriod) : next;
    if (!MOXNtpTime_isInfinite(at) &&
        !postDeadline(me, kWriterDeadlineListener, rw->endpoint->head.selfReference,
                      rw->deadlineEpoch, at, now, "UPDATE DW DEADLINE")) {
        return 0;
    }
    if (missed > 0) {
        deliverWriterMissed(me, rw, missed, last, worker);
    }
    return 1;
}

int updateReaderDeadline(PRESPsService *me, PRESPsServiceReaderRW *rw, REDAWorker *worker) {
    if (MOXNtpTime_isInfinite(rw->deadlinePeriod)) {
        ++rw->deadlineEpoch;
        return 1;
    }
    const MOXNtpTime now = serviceNow(me);
    if (rw->queue != nullptr) {
        if (pavo::pres::isUnkeyed(rw->endpoint->head.entity.guid.objectId)) {
            PRESPsReaderQueue_setDeadlinePeriod(psReader::unkeyedQueue(rw), &rw->deadlinePeriod);
        } else {
            (void)PRESCstReaderCollator_setDeadlinePeriod(psReader::keyedQueue(rw),
                                                          &rw->deadlinePeriod);
        }
    }
    int32_t missed = 0;
    PRESInstanceHandle last;
    MOXNtpTime next;
    checkReader(rw, now, false, missed, last, next);
    ++rw->deadlineEpoch;
    const MOXNtpTime at = MOXNtpTime_isInfinite(next) ? plus(now, rw->deadlinePeriod) : next;
    if (!MOXNtpTime_isInfinite(at) &&
        !postDeadline(me, kReaderDeadlineListener, rw->endpoint->head.selfReference,
                      rw->deadlineEpoch, at, now, "UPDATE DR DEADLINE")) {
        return 0;
    }
    if (missed > 0) {
        deliverReaderMissed(me, rw, missed, last, worker);
    }
    return 1;
}

// The guards both events share: the endpoint's record opened for
// modification, enabled and of the current epoch; NULL ends the event.
template <typename RW>
RW *openEndpoint(PRESPsService *me, ServiceCursor &cursor, const DeadlineStorage &event,
                 const char *table) {
    if (!cursor.gotoReference(&event.endpoint)) {
        PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
        return nullptr;
    }
    auto *rw = cursor.modify<RW>(true);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
        return nullptr;
    }
    if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
        return nullptr;
    }
    if (event.epoch != rw->deadlineEpoch || MOXNtpTime_isInfinite(rw->deadlinePeriod)) {
        PRESLog_local(kSubmodule, &MOX_LOG_ANY_s, "event epoch");
        return nullptr;
    }
    (void)me;
    return rw;
}

void logCheck(const char *what, const MIGRtpsGuid &g) {
    PRESLog_logAt(MOX_LOG_BIT_PERIODIC, kSubmodule, &PRES_LOG_PS_SERVICE_CHECK_DEADLINE_EVENT_sxxxx,
                  what, g.hostId, g.appId, g.instanceId, g.objectId);
}

int rescheduleDeadline(MOXNtpTime *newTime, MOXNtpTime *newSnooze, const MOXNtpTime &next,
                       const MOXNtpTime &now, const MOXNtpTime &period, const MOXNtpTime *snooze) {
    const MOXNtpTime at = MOXNtpTime_isInfinite(next) ? plus(now, period) : next;
    *newTime = notSoonerThanMinimum(at, now);
    *newSnooze = snooze != nullptr ? *snooze : MOXNtpTime MOX_NTP_TIME_ZERO;
    return 1;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_updateDeadline(struct PRESPsService *service, void *endpointRW, int32_t kind,
                                 struct REDAWorker *worker) {
    if (service == nullptr || endpointRW == nullptr) {
        return kind == kWriterKind || kind == kReaderKind ? 0 : 1;
    }
    if (kind == kWriterKind) {
        return updateWriterDeadline(service, static_cast<PRESPsServiceWriterRW *>(endpointRW),
                                    worker);
    }
    if (kind == kReaderKind) {
        return updateReaderDeadline(service, static_cast<PRESPsServiceReaderRW *>(endpointRW),
                                    worker);
    }
    return 1;
}

int PRESPsService_onWriterDeadlineEvent(const struct MOXEventListener *listener,
                                        struct MOXNtpTime *newTime, struct MOXNtpTime *newSnooze,
                                        const struct MOXNtpTime *now, const struct MOXNtpTime *,
                                        const struct MOXNtpTime *snooze, void *storage,
                                        struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr || !pavo::loadAcquire(me->enabled) || now == nullptr) {
        return 0;
    }
    DeadlineStorage event{};
    std::memcpy(&event, storage, sizeof(event));
    const char *table = tableName(PRES_PS_SERVICE_TABLE_WRITER);
    ServiceCursor cursor(me->cursors.writer[kDeadlineWriterCursor], table, worker);
    if (!cursor) {
        return 0;
    }
    auto *rw = openEndpoint<PRESPsServiceWriterRW>(me, cursor, event, table);
    if (rw == nullptr) {
        return 0;
    }
    logCheck("writer", rw->endpoint->head.entity.guid);
    const MOXNtpTime period = rw->deadlinePeriod;
    bool check = true;
    const PRESBatchQosPolicy &batch = rw->enable.effectiveBatch;
    if (batch.enable != 0 && batch.threadSafeWrite != 0) {
        int reason = PRES_RETURN_OK;
        if (!PRESPsWriter_flushBatchWithCursor(&reason, me, rw, cursor.get(), 0, 1, now, worker)) {
            if (reason != PRES_RETURN_TIMEOUT) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "flush batch");
            }
            // This period goes unchecked; the next one is checked again.
            check = false;
        }
    }
    int32_t missed = 0;
    PRESInstanceHandle last;
    MOXNtpTime next = MOX_NTP_TIME_INFINITE;
    if (check && !checkWriterHistory(rw, *now, missed, last, next, worker)) {
        check = false;
    }
    if (check && missed > 0) {
        deliverWriterMissed(me, rw, missed, last, worker);
    }
    cursor.finishModify();
    // The history's earliest deadline: an instance written since the last
    // check is checked a period after that write.
    return rescheduleDeadline(newTime, newSnooze, next, *now, period, snooze);
}

int PRESPsService_onReaderDeadlineEvent(const struct MOXEventListener *listener,
                                        struct MOXNtpTime *newTime, struct MOXNtpTime *newSnooze,
                                        const struct MOXNtpTime *now, const struct MOXNtpTime *,
                                        const struct MOXNtpTime *snooze, void *storage,
                                        struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr || !pavo::loadAcquire(me->enabled) || now == nullptr) {
        return 0;
    }
    DeadlineStorage event{};
    std::memcpy(&event, storage, sizeof(event));
    const char *table = tableName(PRES_PS_SERVICE_TABLE_READER);
    ServiceCursor cursor(me->cursors.reader[kDeadlineReaderCursor], table, worker);
    if (!cursor) {
        return 0;
    }
    auto *rw = openEndpoint<PRESPsServiceReaderRW>(me, cursor, event, table);
    if (rw == nullptr) {
        return 0;
    }
    logCheck("reader", rw->endpoint->head.entity.guid);
    const MOXNtpTime period = rw->deadlinePeriod;
    int32_t missed = 0;
    PRESInstanceHandle last;
    MOXNtpTime next;
    checkReader(rw, *now, true, missed, last, next);
    if (missed > 0) {
        deliverReaderMissed(me, rw, missed, last, worker);
    }
    cursor.finishModify();
    return rescheduleDeadline(newTime, newSnooze, next, *now, period, snooze);
}

} // extern "C"
