// The in-memory writer history's timed rules: the lifespan, the offered
// deadline and the sample keep duration of sessions whose readers do not
// acknowledge.
#include "clock/clock_clock.h"
#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "memory/keepDuration.hpp"
#include "writer_history/deadlineCount.hpp"
#include "writer_history/sequenceNumber.hpp"

using namespace pavo::writer_history;

namespace {

// A time given by the caller wins over the clock, so one pass can use the same time throughout.
// With neither a given time nor a usable clock the result is zero.
MOXNtpTime nowOf(const WhHistory *h, const MOXNtpTime *given) {
    MOXNtpTime t{0, 0};
    if (given != nullptr) {
        return *given;
    }
    if (h->clock != nullptr && h->clock->getTime != nullptr) {
        h->clock->getTime(h->clock, &t);
    }
    return t;
}

REDASkiplistNode *sessionNodeOf(const WriterHistorySession &s, const WhSample *sample) {
    if (sample != nullptr) {
        // The remembered sample is taken as a starting point only if the list still holds that
        // very sample under its number. Otherwise the scan begins at the front, which costs time
        // but skips nothing.
        REDASkiplistNode *n = skiplistFind(&s.sampleList, &sample->generatorSample.sn);
        if (n != nullptr && n->userData == sample) {
            return n;
        }
    }
    return skiplistFirst(&s.sampleList);
}

// The keep-duration scan of one session up to now. 0 or 2.
int scanSession(WhPlugin *self, int *changed, WhHistory *h, int32_t id, const MOXNtpTime &now,
                REDAWorker *worker) {
    WriterHistorySessionManager *m = h->sessionManager;
    WriterHistorySession &s = m->sessions[id];
    // Without a reader that does not acknowledge, the keep duration does not decide anything in
    // this session.
    if (!s.hasAckDisabledReader) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // Read from the clock and not taken from the scan's time, which is infinite when the mode is
    // being switched and would be no real acknowledgement time.
    const MOXNtpTime ackTime = nowOf(h, nullptr);
    for (REDASkiplistNode *n = sessionNodeOf(s, s.firstNotElapsedSample); n != nullptr;) {
        auto *sample = static_cast<WhSample *>(n->userData);
        // The later of the two limits counts: written at 10 s with a duration of 2 s and a keep
        // deadline of 15 s, the sample expires at 15 s.
        const MOXNtpTime expiration =
            timeMax(timeSum(sample->writerTimestamp, s.keepDuration), sample->keepDeadline);
        // A sample that expires exactly now has elapsed. The scan stops at the first one that has
        // not, without looking at those behind it, and the next scan resumes there.
        if (MOXNtpTime_compareI(expiration, now) > 0) {
            s.firstNotElapsedSample = sample;
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        }
        // Copied now because the sample may have been recycled by the time the next one is looked
        // up.
        const REDASequenceNumber current = sample->generatorSample.sn;
        // The flag makes the counting below happen once per sample, even if a later scan starts
        // from the front again.
        if (!sample->keepDurationElapsed) {
            sample->keepDurationElapsed = 1;
            // Where acknowledgement is required too, the elapsed time alone does not acknowledge
            // the sample; it then moves on only if that was done elsewhere.
            if (!s.ackRequired) {
                sample->acknowledged = 1;
                // The number only rises, so a scan that passes older samples again cannot lower
                // it.
                if (snLess(s.lastAutoAckedSn, current)) {
                    s.lastAutoAckedSn = current;
                }
            }
            if (sample->acknowledged) {
                // End markers of coherent sets are left out of the session's count of samples that
                // cannot be reclaimed.
                if (sample->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
                    --s.nonReclaimableSampleCount;
                    WriterHistoryMemory_noteNonReclaimableMove(h);
                }
                for (int i = 0; i < sample->entryLength; ++i) {
                    auto *e = static_cast<WhEntry *>(sample->entries[i]);
                    // Slots cleared by removals are null, and a count already at zero must not go
                    // below it.
                    if (e == nullptr || e->protocolUnackedSessionCount <= 0) {
                        continue;
                    }
                    // The last session to let go of an entry lowers the history's counters: held
                    // by two sessions, the count goes from 2 to 1 in one scan and from 1 to 0 in
                    // the other, where the counters change. Removed entries and end markers do not
                    // take part.
                    if (--e->protocolUnackedSessionCount == 0 &&
                        e->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET &&
                        !e->removed) {
                        WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(h, e, -1);
                    }
                }
            }
        }
        if (sample->acknowledged) {
            ++sample->loanCount; // held while its entries go
            for (int i = 0; i < sample->entryLength; ++i) {
                auto *e = static_cast<WhEntry *>(sample->entries[i]);
                // An entry goes on only when nobody waits for it: no session, no durable reader
                // count and no application acknowledgement may be outstanding.
                if (e == nullptr || e->removed || e->protocolUnackedSessionCount != 0 ||
                    e->durUnackedCount != 0 || e->appUnackedCount != 0) {
                    continue;
                }
                const bool notAlive = e->kind >= 1 && e->kind <= 3;
                // Entries of kinds 1 to 3 must also pass a test of their own before they can be
                // reclaimed.
                if (notAlive && !WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e)) {
                    continue;
                }
                int entryChanged = 0;
                // This may take entries out of the sample being walked. The loop survives that
                // because slots are emptied in place and the loan keeps the sample itself.
                if (WriterHistoryMemoryPlugin_ackSample(self, &entryChanged, h, e, nullptr,
                                                        &ackTime, worker) != 0) {
                    // The loan is given back on the failure path too, or the sample could never be
                    // recycled.
                    --sample->loanCount;
                    WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "ack virtual sample");
                    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
                *changed = *changed || entryChanged;
            }
            --sample->loanCount;
            // Completes what the removal of the last entry put off because of the loan: an empty
            // sample outside its session is finalized and returned here.
            if (sample->loanCount == 0 && sample->entryNonNullCount == 0 && sample->notInSession) {
                if (h->callbacks.finalizeSample != nullptr) {
                    h->callbacks.finalizeSample(&h->callbacks, sample, worker);
                }
                WriterHistorySessionManager_returnSample(m, sample);
            }
        }
        // The next sample, found again by number: the walk may have removed this one.
        const REDASequenceNumber after = snPlusOne(current);
        WhSample *next = nullptr;
        WriterHistorySessionManager_findSampleBySn(m, &next, &after, id, nullptr);
        // The search yields a sample while the loop walks list nodes, so its node is looked up;
        // finding no sample ends the walk.
        n = next == nullptr ? nullptr : skiplistFind(&s.sampleList, &next->generatorSample.sn);
    }
    // The walk ran to the end, so there is no sample to resume at and the next scan starts from
    // the front.
    s.firstNotElapsedSample = nullptr;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // namespace

int WriterHistoryMemoryPlugin_updateSampleKeepDurationElapsedSamples(WhPlugin *self, int *changed,
                                                                     WhHistory *h,
                                                                     const MOXNtpTime *nowIn,
                                                                     REDAWorker *worker) {
    *changed = 0;
    // Read once, so that the sessions are judged against the same time.
    const MOXNtpTime now = nowOf(h, nowIn);
    for (int32_t id = 0; id < h->sessionManager->sessionCount; ++id) {
        if (scanSession(self, changed, h, id, now, worker) != 0) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_checkSampleKeepDuration(WhPlugin *self, int *changed,
                                                      PAVO_WriterHistory_Handle handle,
                                                      int32_t sessionId, const MOXNtpTime *nowIn,
                                                      REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    // Lets callers pass null when they do not care whether anything changed.
    int dummy = 0;
    int *out = changed != nullptr ? changed : &dummy;
    *out = 0;
    // The id -1 stands for every session and so must be caught before the id check.
    if (sessionId == -1) {
        return WriterHistoryMemoryPlugin_updateSampleKeepDurationElapsedSamples(self, out, h, nowIn,
                                                                                worker);
    }
    if (!WriterHistoryMemory_checkSessionId(h, sessionId, false)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return scanSession(self, out, h, sessionId, nowOf(h, nowIn), worker);
}

int WriterHistoryMemoryPlugin_setLifespan(WhPlugin *self, PAVO_WriterHistory_Handle handle,
                                          const MOXNtpTime *lifespan, const MOXNtpTime *now,
                                          REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    const MOXNtpTime current = h->_property.lifespan;
    // Only a longer lifespan needs work first. Samples that have expired under the old one are
    // pruned while it is still in force, or they would become valid again: going from 10 s to 30
    // s, a sample 20 s old must go.
    if (!MOXNtpTime_isInfinite(current) &&
        (MOXNtpTime_isInfinite(*lifespan) || MOXNtpTime_compareI(*lifespan, current) > 0)) {
        int pruned = 0;
        if (WriterHistoryMemoryPlugin_pruneExpiredSamples(self, &pruned, h, now, worker) != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "prune expired samples");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    // Reached only if the pruning succeeded; after a failure the old lifespan still applies.
    h->_property.lifespan = *lifespan;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_setDeadline(WhPlugin *, PAVO_WriterHistory_Handle handle,
                                          const MOXNtpTime *deadline) {
    // Takes effect at the next deadline check; the time of that check is not worked out again
    // here.
    historyOf(handle)->_property.deadline = *deadline;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_checkDeadline(WhPlugin *, PAVO_WriterHistory_Instance **lastMissed,
                                            PAVO_WriterHistory_Handle handle,
                                            const MOXNtpTime *nowIn, REDAWorker *) {
    WhHistory *h = historyOf(handle);
    *lastMissed = nullptr;
    // The count and the next check time are built afresh in each call and kept in the history,
    // where the two functions below read them.
    h->deadlineMissedCount = 0;
    h->deadlineNextCheck = kTimeInfinite;
    const MOXNtpTime now = nowOf(h, nowIn);
    const MOXNtpTime deadline = h->_property.deadline;
    for (int b = 0; b < h->keyedList->bucketCount; ++b) {
        for (REDASkiplistNode *n = skiplistFirst(h->keyedList->buckets[b]); n != nullptr;
             n = n->forward[0]) {
            auto *i = static_cast<WhInstance *>(n->userData);
            if (!i->base.registered) {
                continue;
            }
            MOXNtpTime expiry = kTimeInfinite;
            // A disposed instance cannot miss a deadline, so its expiry stays infinite and does
            // not bring the next check forward.
            if (!i->base.disposed && !MOXNtpTime_isInfinite(deadline)) {
                // The period runs from the last update or the registration time, whichever is
                // later, so an instance never written is still measured from its registration.
                expiry = timeSum(timeMax(i->lastUpdateTime, i->registrationTime), deadline);
                if (MOXNtpTime_compareI(expiry, now) <= 0) {
                    // The registration time doubles as the start of the new period, so one check
                    // counts one miss per instance however many periods have passed. With a
                    // deadline of 5, an update at 10 and now at 22, expiry 15 is missed once and
                    // the next is 27.
                    i->registrationTime = now;
                    expiry = timeSum(now, deadline);
                    ++h->deadlineMissedCount;
                    *lastMissed = &i->base;
                }
            }
            // The earliest expiry over the registered instances becomes the next check; it stays
            // infinite if none can expire.
            if (MOXNtpTime_compareI(expiry, h->deadlineNextCheck) < 0) {
                h->deadlineNextCheck = expiry;
            }
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int32_t pavo::writer_history::memoryDeadlineMissedCount(PAVO_WriterHistory_Handle handle) {
    // The result of the latest deadline check, not a running total.
    return historyOf(handle)->deadlineMissedCount;
}

MOXNtpTime pavo::writer_history::memoryDeadlineNextCheck(PAVO_WriterHistory_Handle handle) {
    return historyOf(handle)->deadlineNextCheck;
}

int WriterHistoryMemoryPlugin_setSampleKeepDuration(WhPlugin *, PAVO_WriterHistory_Handle handle,
                                                    const MOXNtpTime *minimum,
                                                    const MOXNtpTime *maximum) {
    WhHistory *h = historyOf(handle);
    h->_property.minSampleKeepDuration = *minimum;
    h->_property.maxSampleKeepDuration = *maximum;
    // The session manager has its own copy of the limits, so both are set together to keep them
    // equal.
    WriterHistorySessionManager *m = h->sessionManager;
    m->property.minSampleKeepDuration = *minimum;
    m->property.maxSampleKeepDuration = *maximum;
    MOXNtpTime &k = m->sessions[0].keepDuration;
    // The current duration of session 0 is pulled into the new range: with limits 2 and 8, a value
    // of 1 becomes 2 and 10 becomes 8.
    if (MOXNtpTime_compareI(k, *minimum) < 0) {
        k = *minimum;
    } else if (MOXNtpTime_compareI(k, *maximum) > 0) {
        k = *maximum;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_scaleSampleKeepDuration(WhPlugin *, PAVO_WriterHistory_Handle handle,
                                                      const MOXNtpTime *duration) {
    WhHistory *h = historyOf(handle);
    // A duration outside the limits, which are themselves allowed, is ignored and still reported
    // as success. Only session 0 is scaled.
    if (MOXNtpTime_compareI(*duration, h->_property.minSampleKeepDuration) >= 0 &&
        MOXNtpTime_compareI(*duration, h->_property.maxSampleKeepDuration) <= 0) {
        WriterHistorySessionManager_setDynamicSampleKeepDuration(h->sessionManager, 0, duration);
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_setSampleKeepDurationMode(WhPlugin *self,
                                                        PAVO_WriterHistory_Handle handle, int count,
                                                        const int32_t *ids, int ackedOnlyByReaders,
                                                        int mode, REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    // Checked before the first change, so a bad id leaves the mode of every session as it was.
    for (int i = 0; i < count; ++i) {
        if (!WriterHistoryMemory_checkSessionId(h, ids[i], false)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    for (int i = 0; i < count; ++i) {
        WriterHistorySession &s = h->sessionManager->sessions[ids[i]];
        // The scan comes before the mode change because it does nothing once the session has no
        // reader that does not acknowledge.
        if (mode == 0 && s.hasAckDisabledReader) {
            int changed = 0;
            // With an infinite time no sample counts as not yet elapsed, so the scan goes through
            // the whole session. A failure leaves this session's mode unchanged, while sessions
            // earlier in the list have already switched.
            if (scanSession(self, &changed, h, ids[i], kTimeInfinite, worker) != 0) {
                WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "prune all samples");
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
        }
        // While some readers still acknowledge, a sample kept long enough is
        // reclaimable but waits for their acknowledgement too.
        WriterHistorySessionManager_setSampleKeepDurationMode(h->sessionManager, ids[i],
                                                              ackedOnlyByReaders, mode);
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_setAutopurgeUnregisteredDelay(WhPlugin *,
                                                            PAVO_WriterHistory_Handle handle,
                                                            const MOXNtpTime *delay) {
    // Only stored here; no instance is purged by this call.
    historyOf(handle)->_property.autopurgeUnregisteredInstanceDelay = *delay;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_setAutopurgeDisposedDelay(WhPlugin *,
                                                        PAVO_WriterHistory_Handle handle,
                                                        const MOXNtpTime *delay) {
    historyOf(handle)->_property.autopurgeDisposedInstanceDelay = *delay;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}
