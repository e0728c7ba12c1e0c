// The pub/sub service's liveliness bookkeeping: the minima of the local
// writers' assert periods and leases and of the readers' requested leases,
// the scans that recompute them, the writer liveliness event (manual
// writers whose lease ran out lose their liveliness), the reader liveliness
// event (matched remote writers become ALIVE or NOT_ALIVE) and the purge of
// the not-alive remote writers a keyed reader keeps.
#include <cstddef>
#include <cstring>
#include <vector>

#include "PsReaderI.h"
#include "PsReaderWriterI.h"
#include "PsServiceReaderCallbacksI.h"
#include "PsServiceRemoteEndpointI.h"
#include "PsServiceTimeI.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_semaphore.h"
#include "pavo/atomic.hpp"
#include "pres/entityKind.hpp"
#include "pres/participantLiveliness.hpp"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_psReadCondition.h"
#include "pres/pres_psServiceLiveliness.h"
#include "reda/sequenceNumber.hpp"

namespace pavo::pres::psService {

namespace {

// Slots in the service's cursor arrays, one array per table. Code that shares a slot, such as the
// two writer scans here, must not have its cursor open at the same time on one worker.
constexpr int kWriterScanCursor = 1;
constexpr int kReaderScanCursor = 4;
constexpr int kMatchScanCursor = 1;
constexpr int kRemoteWriterScanCursor = 2;

// These values are compared directly with the kind in a liveliness policy, so they must stay equal
// to the policy's numbering.
constexpr int32_t kAutomatic = 0;
constexpr int32_t kManualByParticipant = 1;
constexpr int32_t kManualByTopic = 2;

constexpr uint32_t kLivelinessLostBit = 0x100u;
constexpr int32_t kLivelinessLostMetric = 1;

using Guard = pavo::osapi::SemaphoreGuard<>;

bool before(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_compare(a, b) < 0;
}
bool same(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_compare(a, b) == 0;
}
// Returns a reference to one of its arguments, and the first one on a tie. Callers copy the result
// at once, since it must not outlive a temporary argument.
const MOXNtpTime &earlier(const MOXNtpTime &a, const MOXNtpTime &b) {
    return before(b, a) ? b : a;
}
MOXNtpTime infinite() {
    return MOX_NTP_TIME_INFINITE;
}
// A null pointer stands for having no period or lease. Reading it as infinite lets a created,
// changed or removed endpoint go through the same comparisons.
MOXNtpTime orInfinite(const MOXNtpTime *t) {
    return t != nullptr ? *t : infinite();
}
MOXNtpTime half(const MOXNtpTime &t) {
    MOXNtpTime r;
    MOXNtpTime_half(r, t);
    return r;
}
// Epochs are read and advanced atomically because not every access holds livelinessMutex. The
// relaxed order gives no guarantee about other fields, so values that belong to an epoch must be
// read under the mutex.
uint32_t loadEpoch(const uint32_t &epoch) {
    return __atomic_load_n(&epoch, __ATOMIC_RELAXED);
}
// Returns the new value, which is then stamped on the event being posted. Epochs are compared for
// equality only, so wrapping past the largest value breaks no ordering.
uint32_t advanceEpoch(uint32_t &epoch) {
    return __atomic_add_fetch(&epoch, 1u, __ATOMIC_RELAXED);
}

// Both bits must be set: 0x80000040 counts as protected, while 0x40 or 0x80000000 alone does not.
bool livelinessProtected(uint32_t securityWord) {
    return (securityWord & 0x80000000u) != 0 && (securityWord & 0x40u) != 0;
}
bool livelinessProtected(const PRESLocalEndpoint *endpoint) {
    uint32_t word = 0;
    // Copying the leading bytes reads them as a word without assuming the alignment or the type of
    // the attributes field.
    std::memcpy(&word, endpoint->securityAttributes, sizeof(word));
    return livelinessProtected(word);
}

// Accepts null so that the scans can pass a record's endpoint pointer without checking it first.
bool enabledEndpoint(const PRESLocalEndpoint *endpoint) {
    return endpoint != nullptr && endpoint->head.entity.state == 1;
}

void logUnexpectedKind(int32_t kind) {
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_PROCESSING_TEMPLATE,
                              "PRESLivelinessQosPolicyKind. Unexpected value: %d", kind);
}

// The event storage structures travel as raw bytes, so they must stay trivially copyable and keep
// the layout that the receiving handler expects.
struct FindMinStorage {
    int32_t endpointType;
    int32_t kind;
    int32_t protectedFlag;
};
// The epoch is the one current when the event was posted. A handler that finds a newer one in the
// service does not reschedule itself, which leaves one running event after a recomputation.
struct WriterLivelinessStorage {
    uint32_t epoch;
    int32_t kind;
};
struct ReaderLivelinessStorage {
    uint32_t epoch;
};

constexpr EventListenerIndex kWriterLivelinessListener = static_cast<EventListenerIndex>(2);
constexpr EventListenerIndex kReaderLivelinessListener = static_cast<EventListenerIndex>(3);
constexpr EventListenerIndex kFindMinListener = static_cast<EventListenerIndex>(16);

bool postFindMin(PRESPsService *me, int32_t endpointType, int32_t kind, int protectedFlag,
                 const char *activity) {
    const FindMinStorage storage{endpointType, kind, protectedFlag};
    // The zero time makes the scan due at once, but on the event path. The caller thus does not
    // have to enter the service's exclusive area itself.
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    return postServiceEvent(me, kFindMinListener, zero, &storage, sizeof(storage), 0, activity);
}

bool postReaderLiveliness(PRESPsService *me, const MOXNtpTime &now, const MOXNtpTime &period,
                          uint32_t epoch, const char *activity) {
    // The first check comes one full period after now, pushed back if that is sooner than the
    // minimum delay.
    const ReaderLivelinessStorage storage{epoch};
    return postServiceEvent(me, kReaderLivelinessListener,
                            notSoonerThanMinimum(plus(now, period), now), &storage, sizeof(storage),
                            0, activity);
}

// The liveliness policy of a record, copied out of its read-write area.
bool copyPolicy(const ServiceCursor &cursor, size_t offset, PRESLivelinessQosPolicy &policy) {
    // Works on a copy so that a scan can pass over records of another kind without opening them
    // for modification. The offset lets one helper serve both the writer and the reader table.
    return REDACursor_copyReadWriteArea(cursor.get(), nullptr, &policy,
                                        static_cast<int>(sizeof(policy)), static_cast<int>(offset),
                                        0) != 0;
}

// One writer lost its liveliness: the status counts, the listener chain, the
// status condition and the monitoring hook.
void deliverLivelinessLost(PRESPsService *me, PRESPsServiceWriterRW *rw, REDAWorker *worker) {
    PRESLivelinessLostStatus &status = rw->status.livelinessLost;
    // Both counts stop at INT32_MAX, because overflowing a signed integer is undefined behaviour.
    if (status.totalCount < INT32_MAX) {
        ++status.totalCount;
    }
    if (status.totalCountChange < INT32_MAX) {
        ++status.totalCountChange;
    }
    // The listener gets the change in the copy, while the record is already back at zero when the
    // callback runs.
    const PRESLivelinessLostStatus copy = status;
    status.totalCountChange = 0;
    void *listener = chooseWriterListener(me, rw, kLivelinessLostBit);
    const auto call = listener != nullptr
                          ? static_cast<const PRESPsWriterListener *>(listener)->onLivelinessLost
                          : nullptr;
    // Uses the listener chosen for the bit, which may be null or lack this operation. In either
    // case the loss counts as not handled, and the condition is told so by the 0 passed below.
    if (call != nullptr) {
        call(listener, rw->endpoint, &copy, worker);
    }
    (void)PRESStatusCondition_trigger(&rw->endpoint->head.entity.statusCondition,
                                      kLivelinessLostBit, call != nullptr ? 1 : 0, worker);
    psReader::pushMetric(&copy, rw->endpoint, PRES_PS_WRITER_METRIC_ENTITY, kLivelinessLostMetric);
    // With no callback nobody consumed the change, so it is put back and the next loss adds to it.
    // Two unhandled losses leave totalCountChange at 2, while with a callback each call sees 1.
    if (call == nullptr) {
        status.totalCountChange = copy.totalCountChange;
    }
}

// The writers' scan of find-min, inside the service's exclusive area.
int findMinOfWriters(PRESPsService *me, int32_t kind, int protectedFlag, REDAWorker *worker) {
    if (kind != kAutomatic && kind != kManualByParticipant && kind != kManualByTopic) {
        logUnexpectedKind(kind);
        return 0;
    }
    // The participant's last assertion matters for MANUAL_BY_PARTICIPANT alone. The other kinds
    // leave this value unused.
    MOXNtpTime lastUpdate = infinite();
    if (kind == kManualByParticipant &&
        !PRESParticipant_getLastLivelinessUpdate(participantOf(me), &lastUpdate)) {
        return 0;
    }
    const MOXNtpTime now = serviceNow(me);
    const char *table = tableName(PRES_PS_SERVICE_TABLE_WRITER);
    ServiceCursor cursor(me->cursors.writer[kWriterScanCursor], table, worker);
    if (!cursor) {
        return 0;
    }
    // Two results are gathered: minimum is the smallest assert period or lease, and earliest is
    // the next time at which a writer needs checking. AUTOMATIC uses only the first and
    // MANUAL_BY_TOPIC only the second.
    MOXNtpTime minimum = infinite();
    MOXNtpTime earliest = infinite();
    bool expired = false;
    REDACursor_gotoTopFnc(cursor.get());
    while (cursor.gotoNext()) {
        PRESLivelinessQosPolicy policy{};
        // A record that cannot be read ends the scan with a failure, since a minimum taken over
        // part of the table could be too large.
        if (!copyPolicy(cursor, offsetof(PRESPsServiceWriterRW, liveliness), policy)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, table);
            return 0;
        }
        // A writer with an infinite lease cannot expire, so it needs no check and does not affect
        // the minimum.
        if (policy.kind != kind || MOXNtpTime_isInfinite(policy.leaseDuration)) {
            continue;
        }
        // The record is opened for modification because the manual kinds may restart its
        // leaseBaseTime.
        auto *rw = cursor.modify<PRESPsServiceWriterRW>(true);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
            return 0;
        }
        // A writer that is not enabled has no influence on the minimum or the schedule. Its record
        // must be closed before the cursor moves on.
        if (!enabledEndpoint(rw->endpoint)) {
            cursor.finishModify();
            continue;
        }
        const MOXNtpTime lease = rw->liveliness.leaseDuration;
        MOXNtpTime candidate = infinite();
        if (kind == kAutomatic) {
            // Protected and unprotected writers have separate minima, so only writers whose
            // protection equals the flag are compared. No candidate time is set, as AUTOMATIC
            // posts no writer event.
            if (livelinessProtected(rw->endpoint) == (protectedFlag != 0) &&
                before(rw->livelinessAssertionPeriod, minimum)) {
                minimum = rw->livelinessAssertionPeriod;
            }
        } else if (kind == kManualByParticipant) {
            // Every writer counts for the smallest lease, also after one
            // was found expired.
            minimum = earlier(minimum, lease);
            if (!expired && !before(lastUpdate, rw->enable.leaseBaseTime)) {
                // The lease runs from the participant's last assertion, and the next check falls
                // at half the lease or at its end. With an assertion at 10 s and a lease of 4 s,
                // the check is due at 12 s if now is 11 s, at 14 s if now is 13 s, and the lease
                // has run out if now is 15 s.
                const MOXNtpTime halfway = plus(lastUpdate, half(lease));
                const MOXNtpTime end = plus(lastUpdate, lease);
                // The comparison is strict, so a lease ending exactly now still yields its end as
                // the candidate. The event that then fires treats that moment as expired.
                if (before(end, now)) {
                    expired = true;
                } else {
                    candidate = before(now, halfway) ? halfway : end;
                }
            } else if (!expired) {
                // There was no assertion since the base time, so the lease is restarted from now
                // instead of being counted as expired.
                rw->enable.leaseBaseTime = now;
                candidate = plus(now, half(lease));
            }
        } else if (!before(rw->writePath.lastAssertTime, rw->enable.leaseBaseTime)) {
            // This kind looks at the writer's own last assertion and has no half-lease check, so
            // the next check falls at the end of the full lease.
            const MOXNtpTime end = plus(rw->writePath.lastAssertTime, lease);
            if (before(end, now)) {
                expired = true;
            } else {
                candidate = end;
            }
        } else {
            rw->enable.leaseBaseTime = now;
            candidate = plus(now, lease);
        }
        cursor.finishModify();
        earliest = earlier(earliest, candidate);
        // One expired writer already makes the event due now, so the rest need no visit.
        // MANUAL_BY_PARTICIPANT walks on because its minimum must cover the whole table.
        if (expired && kind == kManualByTopic) {
            break;
        }
    }
    // An expiry is not reported from here. It only makes the event due now, and the event's own
    // scan changes the status and calls the listener.
    if (expired) {
        earliest = now;
    }
    // The cursor is finished before the mutex is taken and before the participant is called or an
    // event is posted.
    cursor.finish();
    if (kind == kAutomatic) {
        {
            Guard guard(me->livelinessMutex);
            (protectedFlag != 0 ? me->minSecureAutomaticAssertPeriod
                                : me->minAutomaticAssertPeriod) = minimum;
        }
        // The participant receives the new minimum as its assertion rate for this protection. It
        // is infinite when no enabled writer with a finite lease qualified.
        PRESParticipant_setLivelinessUpdateRate(participantOf(me), &minimum, protectedFlag, worker);
        return 1;
    }
    uint32_t epoch = 0;
    if (kind == kManualByParticipant) {
        Guard guard(me->livelinessMutex);
        // The minimum and its epoch change under one lock. MANUAL_BY_TOPIC stores no minimum and
        // therefore needs just the atomic step.
        me->minManualByParticipantLeaseDuration = minimum;
        epoch = advanceEpoch(me->manualByParticipantLivelinessEpoch);
    } else {
        epoch = advanceEpoch(me->manualByTopicLivelinessEpoch);
    }
    // Nothing is left to watch, so no event is posted. The epoch has still advanced, so an event
    // posted earlier stops at its next firing.
    if (MOXNtpTime_isInfinite(earliest)) {
        return 1;
    }
    const WriterLivelinessStorage storage{epoch, kind};
    return postServiceEvent(me, kWriterLivelinessListener, notSoonerThanMinimum(earliest, now),
                            &storage, sizeof(storage), 0, "FIND MIN DW LEASE DURATION")
               ? 1
               : 0;
}

int findMinOfReaders(PRESPsService *me, REDAWorker *worker) {
    const char *table = tableName(PRES_PS_SERVICE_TABLE_READER);
    ServiceCursor cursor(me->cursors.reader[kReaderScanCursor], table, worker);
    if (!cursor) {
        return 0;
    }
    MOXNtpTime minimum = infinite();
    REDACursor_gotoTopFnc(cursor.get());
    while (cursor.gotoNext()) {
        PRESLivelinessQosPolicy policy{};
        if (!copyPolicy(cursor, offsetof(PRESPsServiceReaderRW, liveliness), policy)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, table);
            return 0;
        }
        // Unlike the writers' scan, this one takes in readers of whatever liveliness kind, enabled
        // or not. Infinite leases need no filter, since they cannot lower the minimum.
        minimum = earlier(minimum, policy.leaseDuration);
    }
    cursor.finish();
    MOXNtpTime period;
    uint32_t epoch = 0;
    {
        // The lease minimum, the epoch and the period change together, so that another thread
        // taking the mutex sees values that belong to each other. With a minimum of 10 s and a
        // ceiling of 3 s, the period is 3 s.
        Guard guard(me->livelinessMutex);
        me->minReaderLeaseDuration = minimum;
        epoch = advanceEpoch(me->readerLivelinessEpoch);
        period = before(minimum, me->livelinessDetectionCeiling) ? minimum
                                                                 : me->livelinessDetectionCeiling;
        me->readerLivelinessCheckPeriod = period;
    }
    // With neither a finite lease nor a finite ceiling there is nothing to time. The advanced
    // epoch retires an event that is still pending.
    if (MOXNtpTime_isInfinite(period)) {
        return 1;
    }
    return postReaderLiveliness(me, serviceNow(me), period, epoch, "FIND MIN DR LEASE DURATION")
               ? 1
               : 0;
}

// The writer event's scan of one manual kind: the earliest next expiry.
bool scanManualWriters(PRESPsService *me, int32_t kind, const MOXNtpTime &lastUpdate,
                       const MOXNtpTime &now, MOXNtpTime &earliest, REDAWorker *worker) {
    const char *table = tableName(PRES_PS_SERVICE_TABLE_WRITER);
    ServiceCursor cursor(me->cursors.writer[kWriterScanCursor], table, worker);
    if (!cursor) {
        return false;
    }
    // The result starts as infinite, which tells the caller that no writer needs another check. It
    // is meaningful only when the function returns true.
    earliest = infinite();
    REDACursor_gotoTopFnc(cursor.get());
    while (cursor.gotoNext()) {
        PRESLivelinessQosPolicy policy{};
        // A failed copy skips just this writer, so the others still get their expiry reported in
        // this firing.
        if (!copyPolicy(cursor, offsetof(PRESPsServiceWriterRW, liveliness), policy)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, table);
            continue;
        }
        if (policy.kind != kind || MOXNtpTime_isInfinite(policy.leaseDuration)) {
            continue;
        }
        // Failing to open a record ends the scan, and the handler then returns without
        // rescheduling itself.
        auto *rw = cursor.modify<PRESPsServiceWriterRW>(true);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
            return false;
        }
        if (!enabledEndpoint(rw->endpoint)) {
            cursor.finishModify();
            continue;
        }
        const MOXNtpTime lease = rw->liveliness.leaseDuration;
        // MANUAL_BY_PARTICIPANT writers are checked at half their lease.
        const MOXNtpTime step = kind == kManualByParticipant ? half(lease) : lease;
        // Writers of MANUAL_BY_PARTICIPANT share the participant's last assertion, while a
        // MANUAL_BY_TOPIC writer is judged by its own.
        const MOXNtpTime &asserted =
            kind == kManualByParticipant ? lastUpdate : rw->writePath.lastAssertTime;
        MOXNtpTime candidate;
        if (!before(asserted, rw->enable.leaseBaseTime)) {
            const MOXNtpTime end = plus(asserted, lease);
            // The end itself counts as expired here. With an assertion at 10 s, a lease of 4 s and
            // a firing at 14 s, the loss is reported and the next check is due at 16 s for
            // MANUAL_BY_PARTICIPANT or 18 s for MANUAL_BY_TOPIC.
            if (!before(now, end)) {
                // Moving the base past the last assertion marks this loss as reported, so the next
                // scan takes the other branch. An assertion at or after the new base makes the
                // writer eligible for a loss again.
                rw->enable.leaseBaseTime = now;
                candidate = plus(now, step);
                deliverLivelinessLost(me, rw, worker);
            } else if (kind == kManualByParticipant) {
                const MOXNtpTime halfway = plus(asserted, step);
                candidate = before(now, halfway) ? halfway : end;
            } else {
                candidate = end;
            }
        } else {
            // Not asserted since the last loss: it is not reported again.
            rw->enable.leaseBaseTime = now;
            // The base moves forward at each such check, so a later assertion is recognised by
            // being no older than the latest base.
            candidate = plus(now, step);
        }
        // The record stays open through the delivery above, because the status counts live in it.
        // The listener therefore runs while the writer's area is held.
        cursor.finishModify();
        earliest = earlier(earliest, candidate);
    }
    return true;
}

// Reschedules an event at next (no sooner than the minimum after now).
int reschedule(MOXNtpTime *newTime, MOXNtpTime *newSnooze, const MOXNtpTime &next,
               const MOXNtpTime &now, const MOXNtpTime *snooze) {
    *newTime = MOXNtpTime_isInfinite(next) ? next : notSoonerThanMinimum(next, now);
    *newSnooze = snooze != nullptr ? *snooze : MOXNtpTime MOX_NTP_TIME_ZERO;
    // The event handlers pass this 1 on to say that newTime and newSnooze are filled in. Elsewhere
    // they return 0, which leaves those outputs untouched.
    return 1;
}

// ---- the reader liveliness event ----

const char *matchTable() {
    return tableName(PRES_PS_SERVICE_TABLE_RRW);
}
// The readers whose conditions a firing tagged, each once, in match order.
struct TaggedReader {
    // A weak reference is kept instead of a pointer because the reader's area is closed before the
    // wake-up, and the reader may be gone by then.
    REDAWeakReference reader;
    bool conditions;
    bool indexConditions;
};
void noteTagged(std::vector<TaggedReader> &tagged, const REDAWeakReference &reader, bool conditions,
                bool indexConditions) {
    // Flags for the same reader are merged, so three writers lost by one reader cause a single
    // wake-up. The search is linear and the references are compared byte by byte.
    for (TaggedReader &t : tagged) {
        if (std::memcmp(&t.reader, &reader, sizeof(reader)) == 0) {
            t.conditions = t.conditions || conditions;
            t.indexConditions = t.indexConditions || indexConditions;
            return;
        }
    }
    tagged.push_back({reader, conditions, indexConditions});
}

// The participant liveliness times of the remote writer's participant, kept
// for the next matches of the same prefix and protection.
struct ParticipantTimes {
    bool valid = false;
    MIGRtpsGuid prefix{};
    bool protectedLiveliness = false;
    MOXNtpTime manual{};
    MOXNtpTime automatic{};

    pavo::pres::participant::LivelinessTimes get(PRESPsService *me, const MIGRtpsGuid &writer,
                                                 bool protection, REDAWorker *worker) {
        using pavo::pres::participant::LivelinessTimes;
        // The first 12 bytes of a GUID identify the participant, so writers of one participant
        // share the entry. Protection is part of the test because the two kinds of liveliness have
        // separate times.
        if (valid && std::memcmp(&prefix, &writer, 12) == 0 && protectedLiveliness == protection) {
            return LivelinessTimes::found;
        }
        // The query below writes into manual and automatic directly. Clearing the flag first keeps
        // a failed query from leaving values that would be taken for the old prefix.
        valid = false;
        const LivelinessTimes found = pavo::pres::participant::livelinessTimesOf(
            participantOf(me), &manual, &automatic, &writer, protection ? 1 : 0, worker);
        if (found == LivelinessTimes::found) {
            // The full GUID is stored although only its prefix is compared, so the object id in it
            // means nothing.
            prefix = writer;
            protectedLiveliness = protection;
            valid = true;
        }
        return found;
    }
};

// The times must come from a successful get for this writer. An unexpected kind gives zero elapsed
// time, so such a writer is judged alive.
MOXNtpTime elapsedSinceLiveliness(int32_t kind, const MOXNtpTime &now,
                                  const ParticipantTimes &times, const MOXNtpTime &lastAssertion) {
    MOXNtpTime elapsed = MOX_NTP_TIME_ZERO;
    switch (kind) {
    case kAutomatic:
        MOXNtpTime_subtract(elapsed, now, times.automatic);
        break;
    case kManualByParticipant:
        // The later of the two assertions counts. With the participant's at 10 s, the writer's at
        // 12 s and now at 15 s, 3 s have elapsed.
        MOXNtpTime_subtract(elapsed, now,
                            before(times.manual, lastAssertion) ? lastAssertion : times.manual);
        break;
    case kManualByTopic:
        MOXNtpTime_subtract(elapsed, now, lastAssertion);
        break;
    default:
        break;
    }
    return elapsed;
}

bool historicalDataCondition(const PRESPsServiceMatchingRO &ro, const PRESPsServiceMatchingRW &m) {
    // True while the match still waits for old samples, that is, while their end is unknown or not
    // yet passed. With an end of 10, a next expected number of 8 or 10 gives true and 11 gives
    // false.
    return ro.matchKind == 0 && m.awaitsHistoricalData != 0 &&
           (pavo::reda::snIsUnknown(m.historicalDataEndSn) ||
            !pavo::reda::snLess(m.historicalDataEndSn, m.nextExpectedSn));
}

// One firing's walk over the matches of local readers with remote writers. The match cursor drives
// the walk, and the other two are positioned through the weak references in each match. Conditions
// are only tagged during the walk and are woken after it. An object serves a single firing, since
// its time, cached participant times and tags belong to that firing.
class ReaderLivelinessCheck {
  public:
    ReaderLivelinessCheck(PRESPsService *me, const MOXNtpTime &now, REDAWorker *worker)
        : me_(me), now_(now), worker_(worker),
          matches_(me->cursors.readerMatch[kMatchScanCursor], matchTable(), worker),
          writers_(me->cursors.remoteWriter[kRemoteWriterScanCursor], remoteWriterTable(), worker),
          readers_(me->cursors.reader[kReaderScanCursor], readerTable(), worker) {}

    // The walk needs the three tables together, so run may be called only when this holds.
    bool ready() const { return matches_ && writers_ && readers_; }

    void run() {
        REDACursor_gotoTopFnc(matches_.get());
        while (matches_.gotoNext()) {
            checkMatch();
        }
        // Waking comes last because it moves the reader cursor and because a reader may be tagged
        // by several of its matches.
        wakeTagged();
    }

  private:
    // One match; a failure skips the match (logged) and the walk goes on.
    void checkMatch() {
        const auto *key = matches_.key<PRESPsServiceMatchingKey>();
        const auto *ro = matches_.readOnly<PRESPsServiceMatchingRO>();
        if (key == nullptr || ro == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matchTable());
            return;
        }
        // The leading three words are copied to decide cheaply whether the match matters, without
        // opening it for modification. The assertion ties words[2] to linkedServices, so fields at
        // the start of the area must not be moved.
        int32_t words[3] = {};
        static_assert(offsetof(PRESPsServiceMatchingRW, linkedServices) == 8);
        if (!REDACursor_copyReadWriteArea(matches_.get(), nullptr, words, sizeof(words), 0, 0)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, matchTable());
            return;
        }
        const int32_t state = words[0];
        // Incomplete or invalid matches are left alone, as are those with no linked service.
        if (words[1] == 0 || readerCallbacks::invalid(state) || words[2] == 0) {
            return;
        }
        // The writer may have been removed while its match still exists. That is logged as a
        // remote condition and the match is skipped.
        if (!writers_.gotoReference(&ro->remoteEndpoint)) {
            PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                          remoteWriterTable());
            return;
        }
        const auto *writerKey = writers_.key<PRESPsServiceRemoteEndpointKey>();
        const auto *writerRO = writers_.readOnly<PRESPsServiceRemoteWriterRO>();
        if (writerKey == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, remoteWriterTable());
            return;
        }
        if (writerRO == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              remoteWriterTable());
            return;
        }
        // This mirrors the start of the remote writer's read-write area so that one copy fetches
        // the fields. The assertion catches a change that would shift the last of them.
        struct {
            MOXNtpTime lastLivelinessAssertion;
            int32_t sessionCount;
            int32_t asserted;
        } writer{};
        static_assert(offsetof(PRESPsServiceRemoteWriterRW, asserted) ==
                      offsetof(decltype(writer), asserted));
        if (!REDACursor_copyReadWriteArea(writers_.get(), nullptr, &writer, sizeof(writer), 0, 0)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, remoteWriterTable());
            return;
        }
        const MOXNtpTime lease = writerRO->liveliness.leaseDuration;
        // A writer that was not asserted yet has no time to be judged by. An infinite lease cannot
        // run out, but a match that is NOT_ALIVE still goes on, so that it can return to ALIVE.
        if (writer.asserted == 0 || (MOXNtpTime_isInfinite(lease) &&
                                     state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE)) {
            return;
        }
        const bool protection =
            livelinessProtected(static_cast<uint32_t>(writerRO->securityAttributes[0]));
        // A lookup that finds no times leaves the match in its present state rather than treating
        // the writer as lost.
        switch (times_.get(me_, writerKey->guid, protection, worker_)) {
        case pavo::pres::participant::LivelinessTimes::found:
            break;
        case pavo::pres::participant::LivelinessTimes::unknown:
            // The writer's participant is gone (its removal takes its
            // endpoints first; one asserted while it was being removed stays
            // behind it): there is nothing to judge the writer by.
            PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_GET_FAILURE_s,
                          "remote writer's participant");
            return;
        case pavo::pres::participant::LivelinessTimes::failed:
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "getLocalOrRemoteParticipantLivelinessTs");
            return;
        }
        const MOXNtpTime elapsed = elapsedSinceLiveliness(writerRO->liveliness.kind, now_, times_,
                                                          writer.lastLivelinessAssertion);
        // Elapsed time equal to the lease still counts as alive. With a lease of 10 s, 10 s
        // elapsed is alive and 11 s is not.
        const bool alive = !before(lease, elapsed);
        const int32_t newState = alive ? PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE
                                       : PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE;
        // Matches whose state stays the same are not opened for modification, which is the usual
        // outcome of a firing.
        if (newState != state) {
            changeState(*key, *ro, newState);
        }
    }

    void changeState(const PRESPsServiceMatchingKey &key, const PRESPsServiceMatchingRO &ro,
                     int32_t newState) {
        auto *m = matches_.modify<PRESPsServiceMatchingRW>(true);
        if (m == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matchTable());
            return;
        }
        // The decision was made from copies taken before the area was opened, so the state and
        // compatibility are tested again on the real record.
        if (m->isCompatible == 0 || readerCallbacks::invalid(m->state) || m->state == newState) {
            matches_.finishModify();
            return;
        }
        m->state = newState;
        // Read before the queue work, which receives the match area and could change it.
        const bool reportable = m->isLinked != 0;
        if (!readers_.gotoReference(&ro.localEndpoint)) {
            PRESLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, readerTable());
            matches_.finishModify();
            return;
        }
        auto *reader = readers_.modify<PRESPsServiceReaderRW>(true);
        if (reader == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, readerTable());
            matches_.finishModify();
            return;
        }
        if (enabledEndpoint(reader->endpoint)) {
            const bool alive = newState == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
            // The queues are updated first, and the status is reported only if that succeeded. A
            // listener called from the report thus finds the samples already in their new state.
            if (alive ? becameAlive(key, ro, *m, *reader) : becameNotAlive(key, ro, *m, *reader)) {
                const int32_t reason = alive ? PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE
                                             : PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE;
                if (reportable) {
                    report(*reader, key.remoteGuid, reason);
                }
            }
        }
        // The areas are closed in the reverse order of opening, after the report, which still
        // needs the reader's status.
        readers_.finishModify();
        matches_.finishModify();
    }

    bool becameAlive(const PRESPsServiceMatchingKey &key, const PRESPsServiceMatchingRO &ro,
                     PRESPsServiceMatchingRW &m, PRESPsServiceReaderRW &reader) {
        PRESPsServiceHelper_activateMatchingRemoteWriterQueues(
            me_, pavo::pres::entityKind(key.localObjectId), &m, &reader, worker_);
        // Tested after the queues were activated, on the match as that call left it. An alive
        // writer that still owes historical data is added to the count, and becameNotAlive takes
        // it out again.
        if (historicalDataCondition(ro, m)) {
            ++reader.historicalDataPendingCount;
        }
        return true;
    }

    bool becameNotAlive(const PRESPsServiceMatchingKey &key, const PRESPsServiceMatchingRO &ro,
                        PRESPsServiceMatchingRW &m, PRESPsServiceReaderRW &reader) {
        // The count drops only if this writer was one of those awaited. Going from 2 to 1 wakes
        // nobody, while going from 1 to 0 gives the semaphore, so that a waiter does not stay
        // blocked on a writer that is no longer alive.
        if (historicalDataCondition(ro, m) && reader.historicalDataPendingCount-- == 1 &&
            reader.historicalDataSemaphore != nullptr &&
            MOXOsapiSemaphore_give(reader.historicalDataSemaphore) !=
                MOX_OSAPI_SEMAPHORE_STATUS_OK) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
            return false;
        }
        const bool unkeyed = pavo::pres::isUnkeyed(key.localObjectId);
        // The two flags lead to different notices: changed leads to data-available for the reader,
        // and tagged leads to a wake-up of its conditions after the walk.
        bool changed = false;
        bool tagged = false;
        // A writer whose queue was refused at max_remote_writers holds no
        // instance: those its samples made without the queue go too.
        if (!unkeyed && ro.matchKind == 0 && m.collatorRemoteWriterQueue == nullptr &&
            reader.queue != nullptr) {
            PRESReaderQueueComittalInfo info{};
            auto &changes =
                *reinterpret_cast<PRESQueryConditionStateSet *>(info.queryConditionStates);
            // The state array is viewed as a set with a mask of changes, which must be empty
            // before the collator adds to it.
            changes.changedMask = 0;
            auto *c = static_cast<PRESCstReaderCollator *>(reader.queue);
            PRESReaderQueueComittalInfo_initialize(&info, 1, c, &reader);
            changed = PRESCstReaderCollator_inactivateQueuelessWriter(
                          c, &key.remoteGuid, &info.readConditionStates, info.queryConditionStates,
                          &now_, &now_, worker_) != 0;
            tagged = readerCallbacks::updateConditions(&reader, info, worker_);
        }
        // A match can hold several queues, and each is inactivated on its own. The cast below
        // relies on the list node being at the start of the queue node.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&m.remoteWriterQueueList);
             n != nullptr; n = n->next) {
            void *queue = reinterpret_cast<PRESPsServiceRemoteWriterQueueNode *>(n)->queue;
            if (queue == nullptr) {
                continue;
            }
            PRESReaderQueueComittalInfo info{};
            auto &changes =
                *reinterpret_cast<PRESQueryConditionStateSet *>(info.queryConditionStates);
            changes.changedMask = 0;
            int inactivated = 0;
            // Keyed and unkeyed readers use different queue types behind the same untyped pointer,
            // so the object id decides the cast. The keyed call also takes the firing's time,
            // while the unkeyed one passes null there.
            if (unkeyed) {
                auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(queue);
                PRESPsReaderQueue *q = PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(w);
                PRESReaderQueueComittalInfo_initialize(&info, 0, q, &reader);
                inactivated = PRESPsReaderQueue_inactivateRemoteWriterQueue(
                    q, w, &info.readConditionStates, &changes.changedMask, nullptr, nullptr,
                    worker_);
            } else {
                auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(queue);
                PRESCstReaderCollator *c = PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(w);
                PRESReaderQueueComittalInfo_initialize(&info, 1, c, &reader);
                inactivated = PRESCstReaderCollator_inactivateRemoteWriterQueue(
                    c, w, &info.readConditionStates, info.queryConditionStates, &now_, &now_,
                    worker_);
            }
            changed = changed || inactivated != 0;
            // The refresh applies only where the reader has a semaphore for historical data and
            // the end of that data is known.
            if (ro.matchKind == 0 && reader.historicalDataSemaphore != nullptr &&
                !pavo::reda::snIsUnknown(m.historicalDataEndSn)) {
                (void)readerCallbacks::refreshNextCommittalSn(&m, key.localObjectId);
            }
            // The call stands on the left of the operator so that it runs for each queue. With the
            // operands swapped, the first tagged queue would stop the later ones from updating
            // their conditions.
            tagged = readerCallbacks::updateConditions(&reader, info, worker_) || tagged;
        }
        if (tagged) {
            noteTagged(tagged_, reader.endpoint->head.selfReference, true,
                       reader.indexConditionCount > 0);
        }
        // One notice covers whatever the queues changed, and it is sent after the last of them is
        // done.
        if (changed) {
            psReader::deliverDataAvailable(me_, &reader, worker_);
        }
        return true;
    }

    void report(PRESPsServiceReaderRW &reader, const MIGRtpsGuid &writer, int32_t reason) {
        PRESPsService_changeReaderLivelinessStatus(me_, &reader, &writer, reason, worker_);
        // The name lookup can return null for a value out of range, so an empty text takes its
        // place in the log.
        const char *name = PRESPsServiceLivelinessChangeReason_toString(reason);
        PRESLog_local(kSubmodule, &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_sssxxxx, "local reader",
                      name != nullptr ? name : "", "remote writer", writer.hostId, writer.appId,
                      writer.instanceId, writer.objectId);
    }

    void wakeTagged() {
        for (const TaggedReader &t : tagged_) {
            // A reader removed since it was tagged has no conditions left to wake, so it is passed
            // over without a log entry.
            if (!readers_.gotoReference(&t.reader)) {
                continue;
            }
            auto *reader = readers_.modify<PRESPsServiceReaderRW>(true);
            if (reader == nullptr) {
                continue;
            }
            if (t.conditions) {
                (void)PRESReadCondition_wakeupTagged(reader, worker_);
            }
            if (t.indexConditions) {
                (void)PRESIndexCondition_wakeupTagged(reader, worker_);
            }
            readers_.finishModify();
        }
    }

    PRESPsService *me_;
    // Taken once, so that every match in the walk is judged against the same moment.
    MOXNtpTime now_;
    REDAWorker *worker_;
    ServiceCursor matches_;
    ServiceCursor writers_;
    ServiceCursor readers_;
    // Kept across matches, so neighbouring matches with writers of one participant need a single
    // query.
    ParticipantTimes times_;
    std::vector<TaggedReader> tagged_;
};

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_updateWriterMinAssertPeriodOrLeaseDuration(
    struct PRESPsService *service, const MOXNtpTime *previousAssertPeriod,
    const MOXNtpTime *newAssertPeriod, const MOXNtpTime *previousLeaseDuration,
    const MOXNtpTime *newLeaseDuration, int32_t kind, int protectedFlag, struct REDAWorker *) {
    // AUTOMATIC writers are judged by their assert period and manual ones by their lease. A null
    // time means that the writer had none before or has none now.
    if (service == nullptr) {
        return 0;
    }
    switch (kind) {
    case kAutomatic: {
        const MOXNtpTime previous = orInfinite(previousAssertPeriod);
        const MOXNtpTime next = orInfinite(newAssertPeriod);
        if (same(previous, next)) {
            return 1;
        }
        MOXNtpTime minimum;
        {
            // The mutex is held just long enough to copy the minimum for this protection. The
            // event posted later computes its result from the table and does not depend on this
            // copy.
            Guard guard(service->livelinessMutex);
            minimum = protectedFlag != 0 ? service->minSecureAutomaticAssertPeriod
                                         : service->minAutomaticAssertPeriod;
        }
        // The writer holding the minimum changed, or a new one is smaller.
        const bool rescan =
            before(next, minimum) || (same(previous, minimum) && !MOXNtpTime_isInfinite(previous));
        // With a minimum of 5 s, a new period of 3 s needs a scan, and so does a change from 5 s
        // to 8 s, as that writer may have held the minimum. A change from 7 s to 9 s does not.
        if (!rescan) {
            return 1;
        }
        break;
    }
    case kManualByParticipant:
    case kManualByTopic:
        // For the manual kinds each change of lease needs a scan, because the next expiry must be
        // found again even if the smallest lease stays the same.
        if (same(orInfinite(previousLeaseDuration), orInfinite(newLeaseDuration))) {
            return 1;
        }
        break;
    default:
        logUnexpectedKind(kind);
        return 0;
    }
    return postFindMin(service, PRES_PS_SERVICE_LIVELINESS_SCAN_WRITERS, kind, protectedFlag,
                       "SET DW LEASE DURATION")
               ? 1
               : 0;
}

// A smaller lease can be applied directly, whereas a larger one may need the other readers to be
// looked at. The first case restarts the check here and the second posts a scan.
int PRESPsService_updateReaderMinLeaseDuration(struct PRESPsService *service,
                                               const MOXNtpTime *previousLease,
                                               const MOXNtpTime *lease, int32_t kind,
                                               int32_t protectedFlag, struct REDAWorker *) {
    if (service == nullptr) {
        return 0;
    }
    const MOXNtpTime previous = orInfinite(previousLease);
    const MOXNtpTime next = orInfinite(lease);
    bool due = false;
    bool rescan = false;
    MOXNtpTime period;
    uint32_t epoch = 0;
    {
        Guard guard(service->livelinessMutex);
        const MOXNtpTime &ceiling = service->livelinessDetectionCeiling;
        // With a minimum of 10 s, a ceiling of 6 s and a new lease of 4 s, the minimum and the
        // period both become 4 s. The epoch advances so that the event running at the old period
        // stops.
        if (before(next, service->minReaderLeaseDuration)) {
            service->minReaderLeaseDuration = next;
            advanceEpoch(service->readerLivelinessEpoch);
            service->readerLivelinessCheckPeriod = before(next, ceiling) ? next : ceiling;
            due = true;
        } else {
            // If the reader held the minimum and now has a longer lease or none, another reader
            // may hold the next smallest. Going from 4 s to 9 s with a minimum of 4 s asks for a
            // scan.
            rescan = same(previous, service->minReaderLeaseDuration) &&
                     !MOXNtpTime_isInfinite(previous) && !same(previous, next);
        }
        // Covers a ceiling that lies below the period in use, in which case the checks must come
        // more often although no lease became shorter.
        if (before(ceiling, service->readerLivelinessCheckPeriod)) {
            service->readerLivelinessCheckPeriod = ceiling;
            due = true;
        }
        // Both are copied under the mutex, so the event posted after its release carries an epoch
        // and a period that belong together.
        period = service->readerLivelinessCheckPeriod;
        epoch = loadEpoch(service->readerLivelinessEpoch);
    }
    if (due && !MOXNtpTime_isInfinite(period) &&
        !postReaderLiveliness(service, serviceNow(service), period, epoch,
                              "SET DR LEASE DURATION")) {
        return 0;
    }
    // The scan is posted after the direct check, and a failure of either is reported to the caller
    // although the values changed above stay changed.
    if (rescan && !postFindMin(service, PRES_PS_SERVICE_LIVELINESS_SCAN_READERS, kind,
                               protectedFlag, "SET DR LEASE DURATION")) {
        return 0;
    }
    return 1;
}

int PRESPsService_findMinAssertPeriodOrLeaseDuration(struct PRESPsService *service,
                                                     int32_t endpointType, int32_t kind,
                                                     int protectedFlag, struct REDAWorker *worker) {
    if (service == nullptr) {
        return 0;
    }
    // An unknown endpoint type has nothing to compute, so it succeeds without entering the
    // exclusive area.
    if (endpointType != PRES_PS_SERVICE_LIVELINESS_SCAN_WRITERS &&
        endpointType != PRES_PS_SERVICE_LIVELINESS_SCAN_READERS) {
        return 1;
    }
    // The area is held for the whole scan, so the helpers must be called from here or with it
    // already entered.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->exclusiveArea)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    const int result = endpointType == PRES_PS_SERVICE_LIVELINESS_SCAN_WRITERS
                           ? findMinOfWriters(service, kind, protectedFlag, worker)
                           : findMinOfReaders(service, worker);
    // The minima are already stored by now, so a failure to leave is logged and the scan's result
    // still stands.
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->exclusiveArea)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return result;
}

int PRESPsService_onWriterLivelinessEvent(const struct MOXEventListener *listener,
                                          struct MOXNtpTime *newTime, struct MOXNtpTime *newSnooze,
                                          const struct MOXNtpTime *now, const struct MOXNtpTime *,
                                          const struct MOXNtpTime *snooze, void *storage,
                                          struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    // The return value tells whether to fire again, so 0 ends the event. A disabled service lets
    // its events run out this way.
    if (me == nullptr || !pavo::loadAcquire(me->enabled) || now == nullptr) {
        return 0;
    }
    WriterLivelinessStorage event{};
    // The bytes are those posted by the writers' find-min scan and are copied into a local
    // structure, which assumes nothing about the alignment of the storage.
    std::memcpy(&event, storage, sizeof(event));
    MOXNtpTime lastUpdate = infinite();
    if (event.kind == kManualByParticipant) {
        PRESLog_logAt(MOX_LOG_BIT_PERIODIC, kSubmodule,
                      &PRES_LOG_PS_SERVICE_CHECK_LIVELINESS_EVENT_s,
                      "MANUAL_BY_PARTICIPANT writers");
        // The participant's check runs before its last update is read, so that the value used
        // below is no older than the check.
        if (!PRESParticipant_checkLiveliness(participantOf(me), nullptr, worker)) {
            return 0;
        }
        MOXNtpTime minimum;
        {
            Guard guard(me->livelinessMutex);
            minimum = me->minManualByParticipantLeaseDuration;
        }
        if (!PRESParticipant_getLastLivelinessUpdate(participantOf(me), &lastUpdate) ||
            MOXNtpTime_isInfinite(minimum)) {
            return 0;
        }
        const MOXNtpTime halfway = plus(lastUpdate, half(minimum));
        const MOXNtpTime end = plus(lastUpdate, minimum);
        // A cheap test saves the table scan. With a smallest lease of 4 s and an assertion at 10
        // s, a firing at 11 s is moved to 12 s and one at 13 s to 14 s. From 14 s on, the writers
        // are scanned.
        if (before(*now, end)) {
            // The participant asserted within the smallest lease: no writer
            // can have lost its liveliness yet.
            if (event.epoch != loadEpoch(me->manualByParticipantLivelinessEpoch)) {
                return 0;
            }
            return reschedule(newTime, newSnooze, before(*now, halfway) ? halfway : end, *now,
                              snooze);
        }
    } else {
        PRESLog_logAt(MOX_LOG_BIT_PERIODIC, kSubmodule,
                      &PRES_LOG_PS_SERVICE_CHECK_LIVELINESS_EVENT_s, "MANUAL_BY_TOPIC writers");
    }
    MOXNtpTime earliest;
    // The scan runs even for an event whose epoch is out of date, so expired leases are still
    // reported. Only the rescheduling depends on the epoch.
    if (!scanManualWriters(me, event.kind, lastUpdate, *now, earliest, worker)) {
        return 0;
    }
    const uint32_t current = event.kind == kManualByParticipant
                                 ? loadEpoch(me->manualByParticipantLivelinessEpoch)
                                 : loadEpoch(me->manualByTopicLivelinessEpoch);
    // The epoch is read after the scan, so a find-min that ran meanwhile is noticed and the event
    // it posted is the one that goes on.
    if (event.epoch != current || MOXNtpTime_isInfinite(earliest)) {
        return 0;
    }
    return reschedule(newTime, newSnooze, earliest, *now, snooze);
}

int PRESPsService_onReaderLivelinessEvent(const struct MOXEventListener *listener,
                                          struct MOXNtpTime *newTime, struct MOXNtpTime *newSnooze,
                                          const struct MOXNtpTime *now, const struct MOXNtpTime *,
                                          const struct MOXNtpTime *snooze, void *storage,
                                          struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr || !pavo::loadAcquire(me->enabled) || now == nullptr) {
        return 0;
    }
    PRESLog_logAt(MOX_LOG_BIT_PERIODIC, kSubmodule, &PRES_LOG_PS_SERVICE_CHECK_LIVELINESS_EVENT_s,
                  "readers");
    ReaderLivelinessStorage event{};
    std::memcpy(&event, storage, sizeof(event));
    {
        // The braces end the check's life, and with it that of its cursors, before the mutex is
        // taken below.
        ReaderLivelinessCheck check(me, *now, worker);
        // A cursor that cannot start ends this firing; the next still runs.
        if (check.ready()) {
            check.run();
        }
    }
    MOXNtpTime period;
    {
        Guard guard(me->livelinessMutex);
        // The epoch is compared under the same lock that guards the minimum, so the period read
        // next belongs to the epoch just confirmed.
        if (event.epoch != loadEpoch(me->readerLivelinessEpoch)) {
            return 0;
        }
        period = earlier(me->minReaderLeaseDuration, me->livelinessDetectionCeiling);
    }
    if (MOXNtpTime_isInfinite(period)) {
        return 0;
    }
    // The next firing counts from now, so a loss is noticed at the first check after the lease
    // ends. With a lease and period of 10 s, checks at 10 s and 20 s and an assertion at 1 s, the
    // writer is still alive at the first check and is found lost at the second.
    return reschedule(newTime, newSnooze, plus(*now, period), *now, snooze);
}

int PRESPsService_onPurgeNotAliveWritersEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr || !pavo::loadAcquire(me->enabled) || now == nullptr) {
        return 0;
    }
    // The reader's GUID, then its subscriber's object id.
    MIGRtpsGuid readerGuid{};
    // The storage has no structure type of its own: the object id follows the GUID directly, so
    // whoever posts this event must write them in that order without padding.
    uint32_t groupOid = 0;
    std::memcpy(&readerGuid, storage, sizeof(readerGuid));
    std::memcpy(&groupOid, static_cast<const char *>(storage) + sizeof(readerGuid),
                sizeof(groupOid));
    ServiceCursor cursor(me->cursors.reader[kReaderScanCursor], readerTable(), worker);
    if (!cursor) {
        return 0;
    }
    // The key needs only the two object ids, the subscriber's first. A reader deleted since the
    // event was posted is not found, and the event ends.
    const PRESPsServiceLocalEndpointKey key{groupOid, readerGuid.objectId};
    if (!cursor.gotoKey(&key)) {
        return 0;
    }
    auto *rw = cursor.modify<PRESPsServiceReaderRW>(true);
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                  "%s table", readerTable());
        return 0;
    }
    // Only keyed readers have the collator used below, so the object id and the queue must be
    // checked before the queue is taken as one.
    if (!enabledEndpoint(rw->endpoint) || pavo::pres::isUnkeyed(readerGuid.objectId) ||
        rw->queue == nullptr) {
        cursor.finishModify();
        return 0;
    }
    PRESCstReaderCollator *collator = pavo::pres::psReader::keyedQueue(rw);
    // Queues whose time has passed are returned now. A nonzero result means that others still have
    // to wait, which is the one case where the event fires again.
    const bool remain = PRESCstReaderCollator_returnExpiredInactiveRemoteWriterQueues(
                            collator, now, 0, worker) != 0;
    int result = 0;
    if (remain) {
        // The next firing comes one purge delay after now, not at the expiry of a particular
        // queue.
        MOXNtpTime delay = infinite();
        PRESCstReaderCollator_getAutopurgeRemoteNotAliveWriterDelay(collator, &delay);
        result = reschedule(newTime, newSnooze, plus(*now, delay), *now, snooze);
    }
    // The collator is given exactly the value that the handler returns, while the reader's area is
    // still held, so its flag agrees with whether the event stays scheduled.
    PRESCstReaderCollator_setIsPurgeRemoteNotAliveWriterEventScheduled(collator, result);
    cursor.finishModify();
    return result;
}

} // extern "C"
