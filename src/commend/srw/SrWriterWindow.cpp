// The two events that adapt a reliable writer to its readers: the send
// window, resized from the writer's NACKs or from its pushed and repaired
// samples, and the keep duration of readers that acknowledge no sample.
#include <cstring>

#include "reda/reda_cursor.h"
#include "reda/reda_sequenceNumber.h"
#include "srw/SrWriterServiceImpl.h"

using pavo::commend::SrCursor;
using namespace pavo::commend::srw;

namespace {

using WriterRO = COMMENDSrWriterServiceWriterRO;
using WriterRW = COMMENDSrWriterServiceWriterRW;

constexpr int kNackCounter = 20; // nacksReceivedCount in the writer's pairs
// The listener's answer for "no sample is still being kept"; the acknowledgement-delay event turns
// it into lastSn + 1 before storing it.
constexpr REDASequenceNumber kAllElapsed{0x7FFFFFFF, 0xFFFFFFFFu};

COMMENDSrWriterService *serviceOf(const MOXEventListener *listener) {
    return reinterpret_cast<const COMMENDSrWriterServiceEventListener *>(listener)->service;
}

// The writer the event names, under its record area; NULL when it is gone,
// cannot be changed or is being destroyed.
WriterRW *eventWriter(SrCursor &writers, const void *storage, const WriterRO *&ro) {
    if (!writers) {
        return nullptr;
    }
    REDAWeakReference writer;
    // Copied out instead of cast, so the event storage needs no particular alignment.
    std::memcpy(&writer, storage, sizeof writer);
    int reason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(writers.get(), &reason, &writer)) {
        // A writer removed while its event was still queued is an ordinary end and stays silent;
        // other reasons are logged. Either way the caller gets NULL and ends the event.
        if (reason != REDA_RETURN_RECORD_REMOVED && reason != REDA_RETURN_STALE_WEAK_REFERENCE) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                            COMMEND_SRW_WRITER_TABLE_NAME);
        }
        return nullptr;
    }
    // ro may be set even when NULL is returned below, so callers must test the returned pointer
    // and not ro.
    ro = writers.readOnly<WriterRO>();
    auto *w = ro != nullptr ? writers.modify<WriterRW>() : nullptr;
    if (w == nullptr || w->sampleListener == nullptr || w->activityListener == nullptr) {
        return nullptr;
    }
    return w;
}

// size x factor / 100 in 64 bits, clamped to [minimum, maximum].
int32_t scaled(int32_t size, int32_t factor, int32_t minimum, int32_t maximum) {
    int64_t v = static_cast<int64_t>(size) * factor / 100;
    if (v > maximum) {
        v = maximum;
    }
    // Tested last, so the minimum wins if the two limits ever cross.
    if (v < minimum) {
        v = minimum;
    }
    return static_cast<int32_t>(v);
}
// Growth is by at least one: size 1 with factor 150 gives 150 / 100 = 1, which would never leave
// 1, so it becomes 2. The value is cut to INT32_MAX before it is narrowed, and the call with
// factor 100 only applies the window limits.
int32_t grown(const WriterRW &w) {
    int64_t v = static_cast<int64_t>(w.sendWindowSize) * w.sendWindowIncreaseFactor / 100;
    if (v <= w.sendWindowSize) {
        v = static_cast<int64_t>(w.sendWindowSize) + 1;
    }
    return scaled(static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v), 100, w.minSendWindowSize,
                  w.maxSendWindowSize);
}
// Needs no forced step as in grown: the division rounds down, so 3 with factor 70 gives 2, unless
// the minimum is higher.
int32_t shrunk(const WriterRW &w) {
    return scaled(w.sendWindowSize, w.sendWindowDecreaseFactor, w.minSendWindowSize,
                  w.maxSendWindowSize);
}

// The listener gets a pointer to samplesPerPiggybackHeartbeat and so can change it to suit the new
// window. Call this only after sendWindowSize has its new value.
void report(WriterRW &w, const WriterRO &ro, REDAWorker *worker) {
    w.statistics->sendWindowSize = w.sendWindowSize;
    COMMENDWriterSampleListener *l = w.sampleListener;
    if (l->onSendWindowChange != nullptr) {
        l->onSendWindowChange(l, ro.localWriter.presentationWriterInfo,
                              &w.samplesPerPiggybackHeartbeat, w.sendWindowSize, worker);
    }
}

// An unchanged NACK count since the previous run grows the window, a changed one shrinks it. With
// 7 stored, a count of 7 grows it, while 9 shrinks it and 9 is stored.
void resizeOnNacks(WriterRW &w, const WriterRO &ro, REDAWorker *worker) {
    const auto nacks = static_cast<uint64_t>(w.statisticsStorage.pairs[kNackCounter]);
    bool changed = false;
    if (nacks == w.nackCountAtLastResize) {
        if (w.sendWindowSize < w.maxSendWindowSize) {
            w.sendWindowSize = grown(w);
            COMMENDLog_local(kSubmodule, &MOX_LOG_ANY_s, "send window size increased");
            // Write::decide adds one to this count, so the next write reaches the threshold and
            // owes a piggyback HEARTBEAT at once, provided piggybacking is on and the listener
            // does not raise the threshold in report.
            w.samplesSincePiggybackHeartbeat = w.samplesPerPiggybackHeartbeat;
            changed = true;
        }
    } else if (w.sendWindowSize > w.minSendWindowSize) {
        w.sendWindowSize = shrunk(w);
        COMMENDLog_local(kSubmodule, &MOX_LOG_ANY_s, "send window size decreased");
        changed = true;
    }
    // Stored even when the window was already at its limit, so that the next run judges only the
    // NACKs that came after this one.
    w.nackCountAtLastResize = nacks;
    if (changed) {
        report(w, ro, worker);
    }
}

// The ratio is a whole-number division: 100 pushed and 30 repaired samples give 3, which is low
// for a threshold of 4. Testing repairCount first avoids dividing by zero and treats a period
// without repairs as good.
void resizeOnRatio(WriterRW &w, const WriterRO &ro, const MOXNtpTime &now, REDAWorker *worker) {
    bool changed = false;
    if (w.repairCount == 0 || w.pushCount / w.repairCount >= w.dynamicSendWindowRatioThreshold) {
        w.lowRatioStrikes = 0;
        if (w.sendWindowSize < w.maxSendWindowSize) {
            w.sendWindowSize = grown(w);
            changed = true;
        }
    } else if (w.lowRatioStrikes + 1 <= 2) {
        // The first two low ratios are only counted; the third in a row shrinks the window. One
        // good ratio sets the count back to zero.
        ++w.lowRatioStrikes;
    } else {
        w.lowRatioStrikes = 0;
        if (w.sendWindowSize > w.minSendWindowSize) {
            w.sendWindowSize = shrunk(w);
            w.samplesSincePiggybackHeartbeat = w.samplesPerPiggybackHeartbeat;
            changed = true;
        }
        const MOXNtpTime twice =
            MOXNtpTime_sumI(w.sendWindowUpdatePeriod, w.sendWindowUpdatePeriod);
        // Resizing pauses for two periods, even if the window was already at its minimum. The
        // event still runs meanwhile and clears the counts; since its test is strictly greater, a
        // run at exactly this time is skipped too.
        w.nextSendWindowResizeTime = MOXNtpTime_sumI(now, twice);
    }
    if (changed) {
        report(w, ro, worker);
    }
}

} // namespace

extern "C" {

// Returns 1 to run again at newTime, one update period later, or 0 to end the event, leaving the
// output times unset.
int COMMENDSrWriterService_onSendWindowEvent(const struct MOXEventListener *listener,
                                             struct MOXNtpTime *newTime,
                                             struct MOXNtpTime *newSnooze,
                                             const struct MOXNtpTime *now,
                                             const struct MOXNtpTime *, const struct MOXNtpTime *,
                                             void *storage, struct REDAWorker *worker) {
    COMMENDSrWriterService *s = serviceOf(listener);
    SrCursor writers(s->writerEventCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule,
                     worker);
    const WriterRO *ro = nullptr;
    WriterRW *w = eventWriter(writers, storage, ro);
    if (w == nullptr) {
        return 0;
    }
    // Without readers there is no feedback to adapt to: a writer not driven by NACKs opens its
    // window fully, while a NACK-driven one keeps its size.
    if (w->activeReaderCount + w->inactiveReaderCount == 0) {
        if (ro->resizeWindowBasedOnNacks != 1 && w->sendWindowSize != w->maxSendWindowSize) {
            w->sendWindowSize = w->maxSendWindowSize;
            report(*w, *ro, worker);
        }
    } else if (MOXNtpTime_compareI(*now, w->nextSendWindowResizeTime) > 0) {
        if (ro->resizeWindowBasedOnNacks == 1) {
            resizeOnNacks(*w, *ro, worker);
        } else if (ro->resizeWindowBasedOnNacks == 0) {
            resizeOnRatio(*w, *ro, *now, worker);
        }
    }
    // Cleared on every run, also when no resize was allowed, so that the ratio covers one period
    // only.
    w->repairCount = 0;
    w->pushCount = 0;
    *newTime = MOXNtpTime_isInfinite(*now) || MOXNtpTime_isInfinite(w->sendWindowUpdatePeriod)
                   ? MOXNtpTime{MOX_NTP_TIME_SEC_MAX, MOX_NTP_TIME_FRAC_MAX}
                   : MOXNtpTime_sumI(*now, w->sendWindowUpdatePeriod);
    *newSnooze = MOXNtpTime{0, 0};
    return 1;
}

// Shortens the keep duration when due, asks the listener which samples are still kept, then picks
// its next time. Each path that ends the event for a living writer must clear ackDelayEventPosted,
// because Write::run posts the event again only when it is 0.
int COMMENDSrWriterService_onAckDelayUpdateEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *, void *storage, struct REDAWorker *worker) {
    COMMENDSrWriterService *s = serviceOf(listener);
    SrCursor writers(s->writerEventCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule,
                     worker);
    const WriterRO *ro = nullptr;
    WriterRW *w = eventWriter(writers, storage, ro);
    if (w == nullptr) {
        return 0;
    }
    if (w->ackModeReaderCount == 0) {
        w->ackDelayEventPosted = 0;
        return 0;
    }
    bool keepChanged = false;
    if (w->adaptiveSampleKeepDuration &&
        MOXNtpTime_compareI(*now, w->nextKeepDurationChangeTime) > 0 &&
        MOXNtpTime_compareI(*now, w->nextKeepDurationDecreaseTime) > 0) {
        // Moved on even when the duration is already at its minimum, so decreases are tried at
        // most once per minimum keep duration.
        w->nextKeepDurationDecreaseTime = MOXNtpTime_sumI(*now, w->minSampleKeepDuration);
        if (MOXNtpTime_compareI(w->sampleKeepDuration, w->minSampleKeepDuration) > 0) {
            MOXNtpTime next = COMMENDSrWriterService_scaleDuration(w->sampleKeepDuration,
                                                                   w->keepDurationDecreaseFactor);
            if (MOXNtpTime_compareI(next, w->minSampleKeepDuration) < 0) {
                next = w->minSampleKeepDuration;
            }
            w->sampleKeepDuration = next;
            w->nextKeepDurationChangeTime = MOXNtpTime_sumI(*now, w->keepDurationChangeInterval);
            keepChanged = true;
        }
    }
    // Asked only while some written sample has not elapsed. The listener works on local copies, so
    // a failure leaves the writer's numbers and expiry as they were and the event is still
    // rescheduled below.
    if (REDASequenceNumber_compare(&w->firstNonElapsedSn, &w->lastSn) <= 0) {
        COMMENDWriterSampleListener *l = w->sampleListener;
        MOXNtpTime expiry{MOX_NTP_TIME_SEC_MAX, MOX_NTP_TIME_FRAC_MAX};
        REDASequenceNumber firstNonElapsed = w->firstNonElapsedSn;
        if (l->onFirstNonElapsedSnUpdate == nullptr ||
            !l->onFirstNonElapsedSnUpdate(
                l, ro->localWriter.presentationWriterInfo, &firstNonElapsed, &expiry,
                keepChanged ? &w->sampleKeepDuration : nullptr, now, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "onFirstNonElapsedSnUpdate");
        } else {
            // With lastSn 41 this stores 42. Storing the marker itself would place later samples
            // below the first non-elapsed number, and the check above would skip the listener for
            // them.
            if (REDASequenceNumber_compare(&firstNonElapsed, &kAllElapsed) == 0) {
                REDASequenceNumber next = w->lastSn;
                REDASequenceNumber_plusplus(&next);
                firstNonElapsed = next;
            }
            w->firstNonElapsedSn = firstNonElapsed;
            w->statistics->firstNonElapsedSn = firstNonElapsed;
            w->nextKeepDurationExpiry = expiry;
            // Elapsed time may stand in for acknowledgements only if all active readers are of the
            // kind that sends none. The number only moves forward, and no reader is then named as
            // the slowest.
            if (w->activeReaderCount == w->ackModeReaderCount &&
                REDASequenceNumber_compare(&w->firstUnackedSn, &w->firstNonElapsedSn) < 0) {
                w->firstUnackedSn = w->firstNonElapsedSn;
                w->statistics->firstUnackedSn = w->firstUnackedSn;
                std::memset(&w->statistics->slowestReaderGuid, 0, sizeof(MIGRtpsGuid));
            }
            if (REDASequenceNumber_compare(&w->firstNonElapsedSn, &w->lastSn) > 0) {
                w->ackDelayEventPosted = 0;
                return 0;
            }
        }
    }
    MOXNtpTime next{};
    if (!MOXNtpTime_isInfinite(w->nextKeepDurationExpiry)) {
        next = w->nextKeepDurationExpiry;
    } else {
        // Counted from the previous scheduled time rather than from now, so a late run does not
        // shift the rhythm.
        next = MOXNtpTime_sumI(w->ackDelayEventTime, w->minSampleKeepDuration);
    }
    // Never again at the same time: with nothing to wait for, the event ends
    // and the write posts it when it is needed again.
    if (MOXNtpTime_compareI(next, *now) <= 0) {
        if (MOXNtpTime_compareI(w->minSampleKeepDuration, MOXNtpTime{0, 0}) == 0) {
            w->ackDelayEventPosted = 0;
            return 0;
        }
        // With now at 10 s, an expiry of 9.5 s and a minimum of 0.2 s, the next run is at 10.2 s.
        next = MOXNtpTime_sumI(*now, w->minSampleKeepDuration);
    }
    w->ackDelayEventTime = next;
    *newTime = next;
    *newSnooze = MOXNtpTime{0, 0};
    return 1;
}

} // extern "C"
