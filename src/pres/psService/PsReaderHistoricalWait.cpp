// The application thread's wait for the historical samples of a reader's
// matched writers. The waiter registers its worker's semaphore in the
// reader's record and sleeps with no area held; the sample, activity, link
// and removal paths count the awaited sessions down and give the semaphore
// when none is left.
#include "PsReaderI.h"
#include "osapi/osapi_semaphore.h"
#include "reda/reda_log.h"
#include "reda/sequenceNumber.hpp"

namespace pavo::pres::psReader {

namespace {

// The wait's cursors on the reader and the match tables.
constexpr int kWaitReaderCursor = 5;
constexpr int kWaitMatchCursor = 2;
constexpr int32_t kVolatile = 0;

const char *const kMatchTable = PRES_PS_SERVICE_TABLE_NAME_RRW;

bool enabled(const PRESPsServiceReaderRW *rw) {
    return rw->endpoint != nullptr && rw->endpoint->head.entity.state == 1;
}

using pavo::reda::snIsUnknown;
using pavo::reda::snLess;

// Counts the reader's ordinary sessions whose historical data is still
// missing and marks every one of them awaited (the snapshot of a wait).
// false on a cursor failure (logged).
bool snapshotPendingWriters(PRESPsService *me, PRESPsServiceReaderRW *rw, REDAWorker *worker) {
    ServiceCursor matches(me->cursors.readerMatch[kWaitMatchCursor], kMatchTable, worker);
    if (!matches) {
        return false;
    }
    const uint32_t readerOid = rw->endpoint->head.entity.guid.objectId;
    REDACursor_gotoTopFnc(matches.get());
    while (REDACursor_gotoNextFnc(matches.get())) {
        const auto *key =
            static_cast<const PRESPsServiceMatchingKey *>(REDACursor_getKeyFnc(matches.get()));
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kMatchTable);
            return false;
        }
        if (key->localObjectId != readerOid) {
            continue;
        }
        const auto *ro = static_cast<const PRESPsServiceMatchingRO *>(
            REDACursor_getReadOnlyAreaFnc(matches.get()));
        if (ro == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              kMatchTable);
            return false;
        }
        if (ro->matchKind != 0) {
            continue; // a topic-query session
        }
        auto *m = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(matches.get(), nullptr));
        if (m == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, kMatchTable);
            return false;
        }
        if (m->excludedFromHistoricalWait == 0) {
            if (m->awaitsHistoricalData == 0 &&
                m->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE &&
                (snIsUnknown(m->historicalDataEndSn) ||
                 !snLess(m->historicalDataEndSn, m->nextExpectedSn))) {
                ++rw->historicalDataPendingCount;
            }
            m->awaitsHistoricalData = 1;
        }
        (void)REDACursor_finishReadWriteArea(matches.get());
    }
    return true;
}

void setReason(int *failReason, int value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

} // namespace

} // namespace pavo::pres::psReader

using namespace pavo::pres::psReader;

extern "C" {

int PRESPsReader_waitForHistoricalData(struct PRESPsReader *reader, int *failReason,
                                       const struct MOXNtpTime *maxWait,
                                       struct REDAWorker *worker) {
    setReason(failReason, PRES_RETURN_ERROR);
    if (reader == nullptr || maxWait == nullptr) {
        return 0;
    }
    PRESLocalEndpoint *e = endpointOf(reader);
    PRESPsService *me = serviceOf(e);
    ServiceCursor readers(me->cursors.reader[kWaitReaderCursor], kReaderTable, worker);
    if (!readers) {
        return 0;
    }
    if (!readers.gotoReference(&e->head.selfReference)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kReaderTable);
        return 0;
    }
    auto *rw = static_cast<PRESPsServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(readers.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, kReaderTable);
        return 0;
    }
    // One waiting thread per reader.
    if (!enabled(rw) || rw->historicalDataSemaphore != nullptr) {
        return 0;
    }
    if (rw->reliability.kind != kReliable || rw->durability.kind == kVolatile) {
        setReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    if (rw->takeSnapshot != 0 && !snapshotPendingWriters(me, rw, worker)) {
        return 0;
    }
    if (rw->historicalDataPendingCount <= 0) {
        setReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    auto *semaphore =
        static_cast<MOXOsapiSemaphore *>(REDAWorker_assertObject(worker, me->semaphorePerWorker));
    if (semaphore == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return 0;
    }
    rw->historicalDataSemaphore = semaphore;
    (void)REDACursor_finishReadWriteArea(readers.get());

    const int taken =
        MOXOsapiSemaphore_take(semaphore, MOXNtpTime_isInfinite(*maxWait) ? nullptr : maxWait);
    if (taken == MOX_OSAPI_SEMAPHORE_STATUS_ERROR) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
    }
    rw = static_cast<PRESPsServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(readers.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, kReaderTable);
        return 0;
    }
    // A give that came after the timeout is consumed here, under the area
    // the givers take, so the semaphore is clean for the worker's next wait.
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    (void)MOXOsapiSemaphore_take(semaphore, &zero);
    rw->historicalDataSemaphore = nullptr;
    if (taken == MOX_OSAPI_SEMAPHORE_STATUS_ERROR) {
        return 0;
    }
    if (!enabled(rw)) {
        setReason(failReason, PRES_RETURN_NOT_ENABLED);
        return 0;
    }
    if (taken == MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT) {
        setReason(failReason, PRES_RETURN_TIMEOUT);
        return 0;
    }
    setReason(failReason, PRES_RETURN_OK);
    return 1;
}

} // extern "C"
