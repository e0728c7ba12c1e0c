// The waits of a writer whose history is full: the worker's semaphore kept
// in the "pres semaphore" table, the unblock request left with the history
// driver, the wait itself and its wake-up, and the auto-throttle's spin.
#include <cstring>

#include "PsReaderWriterI.h"
#include "log/log_common.h"
#include "osapi/osapi_semaphore.h"
#include "pres/pres_writerHistoryDriver.h"

namespace pavo::pres::psService {

namespace {

// Gives a worker whose writer finds no room a way to sleep until the history driver frees some.
// Obtaining the semaphore files it in a table record and hands out a weak reference to that record
// as the unblock request; blocking registers this request with the driver, gives up the writer's
// area and sleeps; the driver's callback follows the reference back to the record and gives the
// semaphore. Returning the semaphore removes the record, so a callback that comes later finds
// nothing. The obtain must therefore come before the block, and the return after the last wait.
// The spin is separate: it slows a writer down by burning time and takes no semaphore.
const char *semaphoreTable() {
    return tableName(PRES_PS_SERVICE_TABLE_SEMAPHORE);
}

// The fraction in nanoseconds as the expiry message gives them.
void nanosecondsOf(const MOXNtpTime &t, int64_t *sec, uint32_t *ns) {
    *sec = t.sec;
    // Scales the 32-bit binary fraction to nanoseconds, cutting off the rest; the product fits 64
    // bits. A fraction of 0x80000000 gives 500000000 here, and the step below makes it 500000001.
    uint32_t n = static_cast<uint32_t>((static_cast<uint64_t>(t.frac) * 1000000000u) >> 32);
    if (t.frac != 0 && t.frac != 0x89705F41u) {
        ++n;
    }
    // The increment can reach a whole second: 2 s with fraction 0xFFFFFFFF gives 999999999, then
    // 1000000000, and is reported as 3 s and 0 ns.
    if (n >= 1000000000u) {
        n = 0;
        ++*sec;
    }
    *ns = n;
}

// Both the add and the removal of an unblock request pass this pointer. PRESService_unblockWriter
// gets it back as its listener and casts it to PRESPsServiceEventListener to find the service in
// its data field.
PRESWriterHistoryDriverUnblockListener *unblockListener(PRESPsService *me) {
    // The listener's first word is PRESService_unblockWriter.
    return reinterpret_cast<PRESWriterHistoryDriverUnblockListener *>(&me->unblockWriterListener);
}

// Microseconds of a non-negative time difference, rounded.
uint64_t microsecondsOf(const MOXNtpTime &d) {
    // A clock that stepped back counts as one microsecond, so no negative value is turned into a
    // huge unsigned one.
    if (d.sec < 0) {
        return 1;
    }
    const uint64_t f = d.frac;
    // The subtracted parts leave f times 0.95367431640625, which is 1000000 / 2^20; dividing by
    // 4096 completes f * 1000000 / 2^32. Adding 2048 first rounds to the nearest. For f =
    // 0x80000000 the sum is 2048000000 and the result 500000.
    uint64_t us = (f - f / 32 - f / 128 - f / 256 - f / 512 - f / 1024 - f / 4096 - f / 8192 -
                   f / 16384 + 2048) /
                  4096;
    uint64_t sec = static_cast<uint64_t>(d.sec);
    // Rounding can lift a fraction just below one second to 1000000, which is carried into the
    // seconds.
    if (us >= 1000000u) {
        us -= 1000000u;
        ++sec;
    }
    return sec * 1000000u + us;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// Returns the worker's semaphore, or null after logging the step that failed. The record stays in
// the table until PRESPsReaderWriter_returnSemaphore is called with the cursor given out here.
struct MOXOsapiSemaphore *
PRESPsReaderWriter_obtainSemaphore(struct PRESPsService *service, struct REDACursor **cursor,
                                   void *unblockRequest, struct REDACursor **cursorStack,
                                   int *cursorCount, struct REDAWorker *worker) {
    REDACursor *c = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(service->cursors.semaphore[0], &c, nullptr,
                                                     worker)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s, semaphoreTable());
        return nullptr;
    }
    // Pushed before the next step that can fail, so on a null return the cursor is still on the
    // caller's stack; nothing here finishes it.
    cursorStack[(*cursorCount)++] = c;
    *cursor = c;
    if (!REDACursor_lockTable(c, nullptr)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, semaphoreTable());
        return nullptr;
    }
    // The object belongs to the worker, not to this call, so repeated waits of one worker use the
    // same semaphore and a give left over from one wait would end the next.
    auto *semaphore = static_cast<MOXOsapiSemaphore *>(
        REDAWorker_assertObject(worker, service->semaphorePerWorker));
    if (semaphore == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "worker-specific object");
        (void)REDACursor_unlockTable(c);
        return nullptr;
    }
    // The key is the semaphore's address, so the record is one per semaphore. Whether it existed
    // before is not looked at: its area is filled again either way.
    int exists = 0;
    REDAWeakReference self{};
    void *key = semaphore;
    auto *rw = static_cast<MOXOsapiSemaphore **>(REDACursor_assertAndModifyReadWriteArea(
        c, nullptr, &exists, &self, &key, nullptr, service->semaphoreTableEA));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, semaphoreTable());
        (void)REDACursor_unlockTable(c);
        return nullptr;
    }
    *rw = semaphore;
    (void)REDACursor_finishReadWriteArea(c);
    // The request is a plain copy of the weak reference, so the caller's buffer must hold at least
    // sizeof(REDAWeakReference) bytes.
    std::memcpy(unblockRequest, &self, sizeof(self));
    (void)REDACursor_unlockTable(c);
    return semaphore;
}

// The cursor must still stand on the record that the obtain asserted. Only the record goes; the
// semaphore stays with its worker. Returns 0 if the table or the area can't be had, else the
// result of the removal.
int PRESPsReaderWriter_returnSemaphore(struct REDACursor *cursor, struct REDAWorker *) {
    if (!REDACursor_lockTable(cursor, nullptr)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "\"%s\" table.",
                                  semaphoreTable());
        return 0;
    }
    auto *rw = static_cast<MOXOsapiSemaphore **>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                  "\"%s\" table.", semaphoreTable());
        (void)REDACursor_unlockTable(cursor);
        return 0;
    }
    *rw = nullptr; // a late unblock gives nothing
    (void)REDACursor_finishReadWriteArea(cursor);
    const int removed = REDACursor_removeRecord(cursor, nullptr, nullptr);
    (void)REDACursor_unlockTable(cursor);
    return removed;
}

// Enter with the writer's area held through writerCursor; it is given up for the wait and taken
// again after it. A return of 1 means only that trying again is worthwhile: a wake-up and a
// time-out of the semaphore look the same. The spent blocking time is reported by the check at the
// top, on the next call with the same startTime. After a wait the caller's writerRW may no longer
// be the current area pointer.
int PRESPsReaderWriter_blockWriter(struct PRESPsService *service, int *failReason,
                                   struct REDACursor *writerCursor,
                                   struct PRESPsServiceWriterRW *writerRW,
                                   struct MOXOsapiSemaphore *semaphore, void *unblockRequest,
                                   const struct MOXNtpTime *startTime, const struct MOXNtpTime *now,
                                   struct REDAWorker *worker) {
    int scratch = 0;
    // With no place for the reason given, a local one takes it, so the code below writes it
    // without a test.
    int *reason = failReason != nullptr ? failReason : &scratch;
    *reason = PRES_RETURN_ERROR;
    const MOXNtpTime current = now != nullptr ? *now : serviceNow(service);
    const MOXNtpTime &maxBlocking = writerRW->reliability.maxBlockingTime;
    MOXNtpTime remaining = maxBlocking;
    // An infinite time skips the expiry check and stays in remaining, which later makes the take
    // wait without limit.
    if (!MOXNtpTime_isInfinite(maxBlocking)) {
        MOXNtpTime elapsed{};
        MOXNtpTime_subtract(elapsed, current, *startTime);
        // The comparison includes equality, so a maximum of zero expires on the first call, before
        // any wait.
        if (MOXNtpTime_compare(elapsed, maxBlocking) >= 0) {
            int64_t sec = 0;
            uint32_t ns = 0;
            nanosecondsOf(maxBlocking, &sec, &ns);
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_OUT_OF_ORDER_TEMPLATE,
                             "Max blocking time (%lld sec and %u nsec) expired\n",
                             static_cast<long long>(sec), ns);
            *reason = PRES_RETURN_TIMEOUT;
            if ((PRESLog_g_instrumentationMask & 0x10u) != 0) {
                PRESPsReaderWriter_logTrailingReader(service, writerRW, worker);
            }
            return 0;
        }
        // Only the rest of the budget is waited for: with 100 ms allowed and 30 ms gone since
        // startTime, 70 ms remain.
        MOXNtpTime_subtract(remaining, maxBlocking, elapsed);
    }
    PRESWriterHistoryDriver *driver = writerRW->historyDriver;
    // Takes the writer's area back after it was given up. The writer may have been destroyed
    // meanwhile, so its endpoint and state are checked again before anything in the area is used.
    const auto reenter = [&]() -> PRESPsServiceWriterRW * {
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(writerCursor, nullptr));
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "ReadWrite area of table %s",
                                      tableName(PRES_PS_SERVICE_TABLE_WRITER));
            return nullptr;
        }
        if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                      "%s is already destroyed",
                                      tableName(PRES_PS_SERVICE_TABLE_WRITER));
            return nullptr;
        }
        return rw;
    };
    // With a keep duration, room can also come from time passing alone, with no event that would
    // give the semaphore. The time at which the first sample becomes reclaimable therefore bounds
    // the wait as well.
    if (writerRW->writePath.keepDurationMode != 0) {
        REDASequenceNumber sn{};
        MOXNtpTime reclaim = MOX_NTP_TIME_INFINITE;
        int32_t all = PRES_WRITER_HISTORY_DRIVER_SESSION_ALL; // the whole history
        if (!PRESWriterHistoryDriver_getFirstNonReclaimableSn(driver, &sn, &reclaim, 1, &all,
                                                              worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "First non-reclaimable sequence number\n");
            return 0;
        }
        // An infinite reclaim time gives no moment to wait for, so the semaphore and the blocking
        // time alone decide.
        if (!MOXNtpTime_isInfinite(reclaim)) {
            if (writerRW->writePath.keepDurationBusyWait != 0) {
                // Never past the max blocking time.
                MOXNtpTime until = reclaim;
                // The cap is an absolute time counted from startTime, not from now, so time used
                // by earlier waits is included.
                MOXNtpTime cap{};
                MOXNtpTime_add(cap, *startTime, maxBlocking);
                const bool capped = MOXNtpTime_compare(cap, until) < 0;
                if (capped) {
                    until = cap;
                }
                (void)REDACursor_finishReadWriteArea(writerCursor);
                // Spins with the area given up, so others can work on the writer meanwhile. No
                // unblock request is filed on this path and the semaphore is not touched.
                while (MOXNtpTime_compare(serviceNow(service), until) < 0) {
                }
                if (reenter() == nullptr) {
                    return 0;
                }
                *reason = PRES_RETURN_OK;
                // OK also when the cap ended the spin; a further call then finds the blocking time
                // used up.
                return 1;
            }
            // A reclaim time still ahead shortens the wait: due in 20 ms with 70 ms left, the take
            // gets 20 ms. One already reached leaves the wait as it was.
            if (MOXNtpTime_compare(reclaim, current) > 0) {
                MOXNtpTime toGo{};
                MOXNtpTime_subtract(toGo, reclaim, current);
                if (MOXNtpTime_compare(toGo, remaining) < 0) {
                    remaining = toGo;
                }
            }
        }
    }
    // Filed while the area is still held. Room freed between giving up the area and the take then
    // gives the semaphore first, and the take returns at once instead of missing the wake-up.
    if (!PRESWriterHistoryDriver_addUnblockRequest(driver, unblockListener(service),
                                                   unblockRequest)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                  "Unblock request");
        return 0;
    }
    (void)REDACursor_finishReadWriteArea(writerCursor);
    const int taken =
        MOXOsapiSemaphore_take(semaphore, MOXNtpTime_isInfinite(remaining) ? nullptr : &remaining);
    // Any other status is a failure of the semaphore itself. The area is taken back before
    // returning, since the caller entered with it held.
    if (taken != MOX_OSAPI_SEMAPHORE_STATUS_OK && taken != MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s",
                                  "Taking semaphore");
        (void)reenter();
        return 0;
    }
    // The area comes before the drain below: the gives are made under it, so once it is held the
    // zero-time take sees any that came.
    PRESPsServiceWriterRW *rw = reenter();
    if (taken == MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT) {
        // Room freed between the time-out and the area taken back gave the
        // semaphore (the history services its requests under this area):
        // that give was for this wait, and left there it would end the
        // worker's next wait at once, an acknowledgement wait included.
        const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
        (void)MOXOsapiSemaphore_take(semaphore, &zero);
    }
    // Tested only after the drain, so the worker's semaphore is emptied even if the writer has
    // gone.
    if (rw == nullptr) {
        return 0;
    }
    // After a time-out the request may still be filed; left there, it could give the semaphore
    // after this wait has ended. The driver is read from the area just taken back.
    PRESWriterHistoryDriver_removeUnblockRequest(rw->historyDriver, unblockListener(service),
                                                 unblockRequest);
    *reason = PRES_RETURN_OK;
    return 1;
}

// Adjusts the spin time to how full the history is, then burns that time. The caller must hold the
// writer's area, since the throttle state there is read and changed.
void PRESPsWriter_spin(struct PRESPsServiceWriterRW *writerRW, int32_t nonReclaimableCount,
                       uint64_t spinsPerUs, const struct MOXNtpTime *now) {
    PRESPsWriterAutoThrottle &a = writerRW->writePath.autoThrottle;
    // The spin time is reviewed once in this many writes, the first included: with 4, at counter
    // 0, 4 and 8. A count of zero or less means at each write.
    const uint32_t every =
        a.spinUpdateSampleCount > 0 ? static_cast<uint32_t>(a.spinUpdateSampleCount) : 1u;
    const uint32_t r = a.writeCounter % every;
    ++a.writeCounter;
    uint64_t elapsed = 0;
    bool slow = false;
    if (a.slowThroughputDetectionEnable != 0) {
        MOXNtpTime d{};
        MOXNtpTime_subtract(d, *now, a.lastWriteTime);
        elapsed = microsecondsOf(d);
        // A gap longer than the spin, the last recorded gap and the allowed delta together marks
        // the writer as slow by itself. With 50, 100 and 200 microseconds, a gap of 351 is slow
        // and one of 350 is not.
        slow = elapsed > a.spinTime + a.lastElapsedTime +
                             static_cast<uint64_t>(a.slowThroughputDetectionDelta);
        a.lastWriteTime = *now;
    }
    bool spin = !slow;
    const int32_t base = writerRW->writePath.effectiveMaxSamples;
    // Without a positive sample limit the percentages have no base, and the spin time stays as it
    // is.
    if (r == 0 && base > 0) {
        const auto n = static_cast<uint64_t>(nonReclaimableCount < 0 ? 0 : nonReclaimableCount);
        // Both thresholds are percentages of the limit, cut to whole samples. With a limit of 200,
        // a high of 50 and a low of 25, more than 100 samples raise the spin time, fewer than 50
        // lower it, and 50 to 100 leave it alone.
        const uint64_t high =
            static_cast<uint64_t>(base) * static_cast<uint32_t>(a.spinHighThreshold) / 100u;
        const uint64_t low =
            static_cast<uint64_t>(base) * static_cast<uint32_t>(a.spinLowThreshold) / 100u;
        if (high < n) {
            const uint64_t raised = a.spinTime + static_cast<uint64_t>(a.spinIncrement);
            a.spinTime = raised < static_cast<uint64_t>(a.maxSpinTime)
                             ? raised
                             : static_cast<uint64_t>(a.maxSpinTime);
            PRESLog_local(kSubmodule, &PRES_LOG_PS_SERVICE_READER_WRITER_SPIN_INCREASED_d,
                          static_cast<int>(a.spinTime));
            // A history this full outranks the slow finding: the writer spins even if its gap was
            // long.
            spin = true;
        } else if (n < low) {
            // A factor of 100 or more would not shrink anything, so a fixed step is subtracted
            // instead, stopping at zero. Below that the factor is a percentage: 90 turns 200 into
            // 180.
            if (a.spinFactorDecrement > 99) {
                const auto dec = static_cast<uint64_t>(a.spinDecrement);
                a.spinTime = a.spinTime > dec ? a.spinTime - dec : 0;
            } else {
                a.spinTime = static_cast<uint64_t>(a.spinFactorDecrement) * a.spinTime / 100u;
            }
            PRESLog_local(kSubmodule, &PRES_LOG_PS_SERVICE_READER_WRITER_SPIN_DECREASED_d,
                          static_cast<int>(a.spinTime));
        }
    }
    if (!spin) {
        return;
    }
    // Recorded only for writes that spin, so a slow gap doesn't raise the limit for the next one.
    // It is 0 while detection is off.
    a.lastElapsedTime = elapsed;
    const uint64_t loops = spinsPerUs * a.spinTime;
    // Volatile keeps the otherwise useless loop from being optimised away.
    volatile uint64_t sink = 0;
    for (uint64_t i = 0; i < loops; ++i) {
        sink = (i + 7) / 3;
    }
    (void)sink;
}

// Called with the listener and request that blockWriter filed, on the worker that freed the room,
// which need not be the one waiting.
void PRESService_unblockWriter(struct PRESWriterHistoryDriverUnblockListener *listener,
                               const void *unblockRequest, struct REDAWorker *worker) {
    auto *me = static_cast<PRESPsService *>(
        reinterpret_cast<PRESPsServiceEventListener *>(listener)->data);
    REDAWeakReference record{};
    std::memcpy(&record, unblockRequest, sizeof(record));
    ServiceCursor cursor(me->cursors.semaphore[0], semaphoreTable(), worker);
    // The weak reference no longer resolves once returnSemaphore has removed the record, so a late
    // call ends here without touching a semaphore.
    if (!cursor || !cursor.gotoReference(&record)) {
        return; // the wait is over
    }
    auto *rw =
        static_cast<MOXOsapiSemaphore **>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        return;
    }
    // The give is made inside the record's area, the same area returnSemaphore takes to clear the
    // pointer. A null pointer means the semaphore was already handed back.
    if (*rw != nullptr && MOXOsapiSemaphore_give(*rw) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    (void)REDACursor_finishReadWriteArea(cursor.get());
}

} // extern "C"
