// Acknowledgement, reclaim and keep duration: the plugin's callbacks that
// reach the listener, protocol and application acknowledgement, the
// completion of asynchronous publication, counts, sequence-number bounds,
// pruning, keep duration and the deadline, lifespan and autopurge setters.
#include <cstring>

#include "pres/writerHistoryDeadline.hpp"
#include "writerHistoryDriver/WriterHistoryDriverI.h"
#include "writer_history/deadlineCount.hpp"

using namespace pavo::pres::whd;

namespace {

// After a successful reclaiming call: writers waiting for room are served
// when the plugin says samples became reclaimable, and always under
// application acknowledgement or durable subscriptions, whose counts the
// plugin does not report as a change.
void applyUnblockRule(PRESWriterHistoryDriver *d, int changed, REDAWorker *worker) {
    if (changed || d->property.acknowledgmentKind != 0 || d->hasDurableSubscriptions == 1) {
        PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    }
}

void logPluginWarning(int rc, const char *text, REDAWorker *worker) {
    PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s", text);
}

uint32_t nanosecondsOf(uint32_t fraction) {
    // Rounded up, as the time was given.
    return static_cast<uint32_t>((static_cast<uint64_t>(fraction) * 1000000000u + 0xFFFFFFFFu) >>
                                 32);
}

int changeFirstNonReclaimable(PRESWriterHistoryDriver *d, int32_t sessionId,
                              const MIGRtpsGuid *readerGuid, const REDASequenceNumber &sn,
                              const MOXNtpTime *now, REDAWorker *worker) {
    int changed = 0;
    const int rc = d->plugin->changeFirstNonReclaimableSn(d->plugin, &changed, d->_whHnd, sessionId,
                                                          readerGuid, &sn, now, worker);
    if (rc != 0) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s",
                         "First non-reclaimable sequence number\n");
        return 0;
    }
    applyUnblockRule(d, changed, worker);
    return 1;
}

int makeReclaimable(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Sample *sample,
                    int32_t sessionId, const MOXNtpTime *now, REDAWorker *worker) {
    int changed = 0;
    const int rc = d->plugin->makeSampleReclaimable(d->plugin, &changed, d->_whHnd, sample,
                                                    sessionId, now, worker);
    if (rc != 0) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s",
                         "Make sample reclaimable\n");
        return 0;
    }
    applyUnblockRule(d, changed, worker);
    return 1;
}

bool validSession(const PRESWriterHistoryDriver *d, int32_t sessionId) {
    return sessionId >= 0 && sessionId < d->sessionCount;
}

// A reliable writer's sample is reclaimable once both the protocol and the
// asynchronous publication are past it.
int completeReliable(PRESWriterHistoryDriver *d, const REDASequenceNumber &completed,
                     int32_t sessionId, const MOXNtpTime *now, REDAWorker *worker) {
    const REDASequenceNumber point = snPlus(snMin(completed, d->lastAckedSn[sessionId]), 1);
    d->lastAsynchPublishedSn[sessionId] = completed;
    return changeFirstNonReclaimable(d, sessionId, nullptr, point, now, worker);
}

using CountFnc = PAVO_WriterHistory_GetNonReclaimableSamplesCountFnc;

[[gnu::cold]] void logCountFailure(int rc, const char *what, REDAWorker *worker) {
    PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", what);
}

// One session: the largest and the sum are that session's own count, read
// with the others in one plugin call. At most four entries.
inline bool countOneSession(PRESWriterHistoryDriver *d, CountFnc count, const char *what,
                            int32_t *counts, int entryCount, const int32_t *ids,
                            REDAWorker *worker) {
    int32_t mapped[4];
    for (int i = 0; i < entryCount; ++i) {
        const bool pseudo = ids[i] == PRES_WRITER_HISTORY_DRIVER_SESSION_MAX ||
                            ids[i] == PRES_WRITER_HISTORY_DRIVER_SESSION_SUM;
        mapped[i] = pseudo ? 0 : ids[i];
    }
    const int rc = count(d->plugin, counts, d->_whHnd, entryCount, mapped);
    if (rc != 0) {
        logCountFailure(rc, what, worker);
        return false;
    }
    return true;
}

// Counts with the pseudo ids -2 (largest) and -3 (sum); false when the
// plugin failed.
bool countWithPseudoIds(PRESWriterHistoryDriver *d, CountFnc count, const char *what,
                        bool stopOnFailure, int32_t *counts, int entryCount, int32_t *ids,
                        REDAWorker *worker) {
    int maxIndex = -1, sumIndex = -1;
    bool real = false;
    for (int i = 0; i < entryCount; ++i) {
        if (ids[i] == PRES_WRITER_HISTORY_DRIVER_SESSION_MAX) {
            maxIndex = i;
            ids[i] = 0;
        } else if (ids[i] == PRES_WRITER_HISTORY_DRIVER_SESSION_SUM) {
            sumIndex = i;
            ids[i] = 0;
        } else {
            real = true;
        }
    }
    auto restore = [&]() {
        if (maxIndex >= 0) {
            ids[maxIndex] = PRES_WRITER_HISTORY_DRIVER_SESSION_MAX;
        }
        if (sumIndex >= 0) {
            ids[sumIndex] = PRES_WRITER_HISTORY_DRIVER_SESSION_SUM;
        }
    };
    auto fail = [&](int rc) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", what);
    };
    bool ok = true;
    if (d->sessionCount == 1 || (real && entryCount > 0)) {
        const int rc = count(d->plugin, counts, d->_whHnd, entryCount, ids);
        if (rc != 0) {
            fail(rc);
            ok = false;
            if (stopOnFailure) {
                restore();
                return false;
            }
        }
    }
    if (d->sessionCount > 1 && (maxIndex >= 0 || sumIndex >= 0)) {
        const int rc =
            count(d->plugin, d->sessionSampleCounts, d->_whHnd, d->sessionCount, d->sessionIds);
        if (rc != 0) {
            fail(rc);
            ok = false;
            if (stopOnFailure) {
                restore();
                return false;
            }
        }
        int32_t largest = -1, sum = 0;
        for (int32_t s = 0; s < d->sessionCount; ++s) {
            largest = d->sessionSampleCounts[s] > largest ? d->sessionSampleCounts[s] : largest;
            sum += d->sessionSampleCounts[s];
        }
        if (maxIndex >= 0) {
            counts[maxIndex] = largest;
        }
        if (sumIndex >= 0) {
            counts[sumIndex] = sum;
        }
    }
    restore();
    return ok;
}

void logDurationFailure(const char *format, const MOXNtpTime &t) {
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, format,
                     static_cast<long long>(t.sec), nanosecondsOf(t.frac));
}

} // namespace

namespace pavo::pres::whd {

int onRemoveSample(const PRESWriterHistoryDriverPluginCallbacks *self, void *sampleWord,
                   REDAWorker *worker) {
    PRESWriterHistoryDriver *d = driverOf(self);
    auto *sample = static_cast<PAVO_WriterHistory_Sample *>(sampleWord);
    const REDABuffer *cookie = sample != nullptr ? &sample->cookie : nullptr;
    (void)worker;
    if (cookie != nullptr && cookie->length != 0 &&
        d->typePlugin->returnWriterLoanedSampleFromCookie != nullptr) {
        d->typePlugin->returnWriterLoanedSampleFromCookie(d->typePluginEndpointData,
                                                          const_cast<REDABuffer *>(cookie));
    }
    if (d->listener.onSampleRemoved == nullptr) {
        return 0;
    }
    static const REDABuffer empty{0, nullptr};
    if (!d->listener.onSampleRemoved(&d->listener, cookie != nullptr ? cookie : &empty,
                                     &d->listenerParam)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "Remove sample callback\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return 0;
}

int onReplaceInstance(const PRESWriterHistoryDriverPluginCallbacks *self,
                      const MIGRtpsKeyHash *keyHash, REDAWorker *) {
    PRESWriterHistoryDriver *d = driverOf(self);
    if (d->listener.onInstanceReplaced != nullptr &&
        !d->listener.onInstanceReplaced(&d->listener, keyHash, &d->listenerParam)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "Replace instance callback\n");
    }
    return 0;
}

int onApplicationAcknowledgement(const PRESWriterHistoryDriverPluginCallbacks *self,
                                 const MIGRtpsGuid *virtualWriterGuid,
                                 const REDASequenceNumber *virtualSn, const REDABuffer *cookie,
                                 const char *responseData, int32_t responseDataLength,
                                 const MIGRtpsGuid *readerGuid, int32_t sessionId,
                                 PAVO_WriterHistory_Sample *sample, REDAWorker *worker) {
    PRESWriterHistoryDriver *d = driverOf(self);
    static const REDABuffer empty{0, nullptr};
    const bool withResponse = responseData != nullptr && responseDataLength != 0;
    if ((!withResponse && d->property.notifyEveryAppAck == 0) ||
        d->listener.onApplicationAcknowledgement == nullptr) {
        return 0;
    }
    if (!d->listener.onApplicationAcknowledgement(&d->listener, virtualWriterGuid, virtualSn,
                                                  cookie != nullptr ? cookie : &empty, responseData,
                                                  responseDataLength, readerGuid, sessionId, sample,
                                                  &d->listenerParam, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "Application-acknowledgement callback");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return 0;
}

int onEmptyVirtualWriterInfo(const PRESWriterHistoryDriverPluginCallbacks *self,
                             const PAVO_WriterHistory_OriginalWriterInfo *virtualWriter,
                             REDAWorker *worker) {
    PRESWriterHistoryDriver *d = driverOf(self);
    if (d->listener.onEmptyVirtualWriter != nullptr) {
        d->listener.onEmptyVirtualWriter(&d->listener, virtualWriter, &d->listenerParam, worker);
    }
    return 0;
}

void readTotalAndLargest(PRESWriterHistoryDriver *d, int32_t *counts, REDAWorker *worker) {
    if (readTotalAndLargestInPlace(d, counts)) {
        return;
    }
    int32_t ids[2] = {-1, PRES_WRITER_HISTORY_DRIVER_SESSION_MAX};
    (void)PRESWriterHistoryDriver_getNonReclaimableCount(d, counts, 2, ids, worker);
}

} // namespace pavo::pres::whd

MOXNtpTime pavo::pres::whd::lastDeadlineNextCheck(const PRESWriterHistoryDriver *d) {
    return pavo::writer_history::lastDeadlineNextCheck(d->plugin, d->_whHnd);
}

extern "C" {

int PRESWriterHistoryDriver_changeFirstUnackedSn(PRESWriterHistoryDriver *d,
                                                 REDASequenceNumber *virtualSn,
                                                 const REDASequenceNumber *sn, int32_t sessionId,
                                                 const MIGRtpsGuid *readerGuid, int appAck,
                                                 const MOXNtpTime *now, REDAWorker *worker) {
    if (virtualSn != nullptr) {
        *virtualSn = kSnUnknown;
    }
    if (sn->high == 0 && sn->low == 0) {
        return 1;
    }
    if (appAck && d->property.appAckMovesEnabled == 0) {
        return 1;
    }
    if (!validSession(d, sessionId)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "sessionId");
        return 0;
    }
    REDASequenceNumber point = *sn;
    // Protocol moves only go forward.
    if (!appAck || readerGuid == nullptr) {
        const REDASequenceNumber &last = d->firstUnackedSn[sessionId];
        if (REDASequenceNumber_compare(sn, &last) < 0) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_OUT_OF_ORDER_TEMPLATE,
                             "[Topic: %s, Type: %s] Unexpected firstUnackSn (%d,%u) for session "
                             "%d. Last firstUnackSn was (%d,%u)\n",
                             d->property.topicName, d->property.typeName, sn->high, sn->low,
                             sessionId, last.high, last.low);
            return 1;
        }
        d->firstUnackedSn[sessionId] = *sn;
    }
    if (!appAck && d->property.asynchronousPublication) {
        d->lastAckedSn[sessionId] = snPlus(*sn, -1);
        point = snPlus(snMin(d->lastAckedSn[sessionId], d->lastAsynchPublishedSn[sessionId]), 1);
    }
    return changeFirstNonReclaimable(d, sessionId, readerGuid, point, now, worker);
}

int PRESWriterHistoryDriver_completeBeAsynchPubBySample(PRESWriterHistoryDriver *d,
                                                        PAVO_WriterHistory_Sample *sample,
                                                        int32_t sessionId, const MOXNtpTime *now,
                                                        REDAWorker *worker) {
    if (!validSession(d, sessionId) || sample == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "sample");
        return 0;
    }
    if (d->property.reliabilityKind == 2) {
        return completeReliable(d, sample->generatorSample.sn, sessionId, now, worker);
    }
    return makeReclaimable(d, sample, sessionId, now, worker);
}

int PRESWriterHistoryDriver_completeBeAsynchPub(PRESWriterHistoryDriver *d,
                                                const REDASequenceNumber *sn, int32_t sessionId,
                                                const MOXNtpTime *now, REDAWorker *worker) {
    if (!validSession(d, sessionId)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "sessionId");
        return 0;
    }
    if (d->property.reliabilityKind == 2) {
        return completeReliable(d, *sn, sessionId, now, worker);
    }
    // The plugin makes a sample reclaimable by record: it is looked up by
    // its number first and given back after.
    PAVO_WriterHistory_Sample *sample = nullptr;
    const int rc = d->plugin->findSample(d->plugin, &sample, nullptr, nullptr, nullptr, nullptr,
                                         d->_whHnd, sessionId, sn, nullptr, nullptr, now, worker);
    if (rc != 0 || sample == nullptr) {
        if (rc != 0) {
            PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        }
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s",
                         "Make sample reclaimable\n");
        return 0;
    }
    const int ok = makeReclaimable(d, sample, sessionId, now, worker);
    PRESWriterHistoryDriver_finish(d, sample, now, worker);
    return ok;
}

int PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(PRESWriterHistoryDriver *d,
                                                        const REDASequenceNumber *sn,
                                                        int32_t sessionId, const MOXNtpTime *now,
                                                        REDAWorker *worker) {
    if (!validSession(d, sessionId)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "sessionId");
        return 0;
    }
    if (d->property.reliabilityKind == 2) {
        return completeReliable(d, *sn, sessionId, now, worker);
    }
    return changeFirstNonReclaimable(d, sessionId, nullptr, snPlus(*sn, 1), now, worker);
}

int PRESWriterHistoryDriver_assertAppAck(PRESWriterHistoryDriver *d, int *failReason,
                                         MIGRtpsAppAck *appAck, const MIGRtpsGuid *readerGuid,
                                         int32_t sessionId, REDAWorker *worker) {
    int changed = 0;
    const int rc = d->plugin->assertAppAck != nullptr
                       ? d->plugin->assertAppAck(d->plugin, &changed, d->_whHnd, appAck, readerGuid,
                                                 sessionId, worker)
                       : PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED;
    if (rc != 0) {
        const int reason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        if (failReason != nullptr) {
            *failReason = reason;
        }
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                         "Application-acknowledgement sample\n");
        return 0;
    }
    if (changed) {
        PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    }
    return 1;
}

int PRESWriterHistoryDriver_isSampleAppAck(PRESWriterHistoryDriver *d, int *failReason,
                                           int *acknowledged, const PRESOriginalWriterInfo *info,
                                           REDAWorker *worker) {
    const PAVO_WriterHistory_OriginalWriterInfo copy{info->writerGuid, info->sequenceNumber};
    const int rc =
        d->plugin->isSampleAppAck != nullptr
            ? d->plugin->isSampleAppAck(d->plugin, acknowledged, d->_whHnd, &copy, worker)
            : PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED;
    if (rc != 0) {
        const int reason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        if (failReason != nullptr) {
            *failReason = reason;
        }
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                         "Checking if the sample with sequence number (%d, %u) has been "
                         "application acknowledged.",
                         info->sequenceNumber.high, info->sequenceNumber.low);
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_getSessionSampleCount(PRESWriterHistoryDriver *d, int *failReason,
                                                  int32_t *count, int32_t sessionId,
                                                  REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    }
    const int rc = d->plugin->getSessionSampleCount(d->plugin, count, d->_whHnd, sessionId);
    if (rc != 0) {
        const int reason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        if (failReason != nullptr) {
            *failReason = reason;
        }
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                         "Session %d sample count\n", sessionId);
        return 0;
    }
    if (failReason != nullptr) {
        *failReason = 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_getNonReclaimableCount(PRESWriterHistoryDriver *d, int32_t *counts,
                                                   int entryCount, int32_t *sessionIds,
                                                   REDAWorker *worker) {
    if (d->sessionCount == 1 && entryCount > 0 && entryCount <= 4) {
        return countOneSession(d, d->plugin->getNonReclaimableSamplesCount,
                               "Number of non-reclaimable samples\n", counts, entryCount,
                               sessionIds, worker)
                   ? 1
                   : 0;
    }
    return countWithPseudoIds(d, d->plugin->getNonReclaimableSamplesCount,
                              "Number of non-reclaimable samples\n", false, counts, entryCount,
                              sessionIds, worker)
               ? 1
               : 0;
}

void PRESWriterHistoryDriver_getAppAckNonReclaimableCount(PRESWriterHistoryDriver *d,
                                                          int32_t *counts, int entryCount,
                                                          int32_t *sessionIds, REDAWorker *worker) {
    countWithPseudoIds(d, d->plugin->getAppAckNonReclaimableSamplesCount,
                       "Number of application-acknowledged non-reclaimable samples\n", true, counts,
                       entryCount, sessionIds, worker);
}

void PRESWriterHistoryDriver_getHighestReclaimableSn(const PRESWriterHistoryDriver *d,
                                                     REDASequenceNumber *sns, int entryCount,
                                                     const int32_t *sessionIds) {
    for (int i = 0; i < entryCount; ++i) {
        const int32_t s = sessionIds[i];
        if (validSession(d, s)) {
            sns[i] = snMin(d->lastAckedSn[s], d->lastAsynchPublishedSn[s]);
        }
    }
}

int PRESWriterHistoryDriver_getFirstAvailableSn(PRESWriterHistoryDriver *d, REDASequenceNumber *sns,
                                                REDASequenceNumber *virtualSns, int entryCount,
                                                const int32_t *sessionIds, REDAWorker *worker) {
    const int rc = d->plugin->getFirstAvailableSn(d->plugin, sns, virtualSns, d->_whHnd, entryCount,
                                                  sessionIds);
    if (rc != 0) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                         "First available sequence number\n");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_getFirstNonReclaimableSn(PRESWriterHistoryDriver *d,
                                                     REDASequenceNumber *sns,
                                                     MOXNtpTime *timestamps, int entryCount,
                                                     const int32_t *sessionIds,
                                                     REDAWorker *worker) {
    const int rc = d->plugin->getFirstNonReclaimableSn(d->plugin, sns, timestamps, d->_whHnd,
                                                       entryCount, sessionIds);
    if (rc != 0) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                         "First non-reclaimable sequence number\n");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_getFirstNonReclaimableTimestamp(const PRESWriterHistoryDriver *d,
                                                            MOXNtpTime *timestamp) {
    *timestamp = d->firstNonReclaimableTimestamp;
    return 1;
}

int PRESWriterHistoryDriver_pruneExpiredEntries(PRESWriterHistoryDriver *d,
                                                REDASequenceNumber *firstAvailableSn,
                                                REDASequenceNumber *firstAvailableVirtualSn,
                                                int32_t sessionId, const MOXNtpTime *now, int32_t,
                                                REDAWorker *worker) {
    int removed = 0;
    const int rc = d->plugin->pruneExpiredSamples(d->plugin, &removed, d->_whHnd, now, worker);
    if (rc != 0) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE, "%s",
                         "Expired samples\n");
        return 0;
    }
    if (removed) {
        PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    }
    if (firstAvailableSn != nullptr && firstAvailableVirtualSn != nullptr &&
        d->plugin->getFirstAvailableSn(d->plugin, firstAvailableSn, firstAvailableVirtualSn,
                                       d->_whHnd, 1, &sessionId) != 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "first available sequence number");
    }
    return removed;
}

int PRESWriterHistoryDriver_checkSampleKeepDuration(PRESWriterHistoryDriver *d,
                                                    REDASequenceNumber *sns, MOXNtpTime *timestamp,
                                                    const MOXNtpTime *now, int entryCount,
                                                    const int32_t *sessionIds, REDAWorker *worker) {
    int changed = 0;
    for (int i = 0; i < entryCount; ++i) {
        int one = 0;
        const int rc = d->plugin->checkSampleKeepDuration(d->plugin, &one, d->_whHnd, sessionIds[i],
                                                          now, worker);
        if (rc != 0) {
            logPluginWarning(rc, "First non-expired sequence number\n", worker);
            return 0;
        }
        changed |= one;
    }
    // What is kept now, and since when.
    MOXNtpTime earliest = MOX_NTP_TIME_INFINITE;
    for (int i = 0; i < entryCount; ++i) {
        MOXNtpTime t = MOX_NTP_TIME_INFINITE;
        REDASequenceNumber first = kSnUnknown;
        const int rc = d->plugin->getFirstNonReclaimableSn(d->plugin, &first, &t, d->_whHnd, 1,
                                                           &sessionIds[i]);
        if (rc != 0) {
            logPluginWarning(rc, "First non-expired sequence number\n", worker);
            return 0;
        }
        if (sns != nullptr) {
            sns[i] = first;
        }
        if (!snIsUnknown(first) && MOXNtpTime_compareI(t, earliest) < 0) {
            earliest = t;
        }
    }
    d->firstNonReclaimableTimestamp = earliest;
    if (timestamp != nullptr) {
        *timestamp = earliest;
    }
    applyUnblockRule(d, changed, worker);
    return 1;
}

int PRESWriterHistoryDriver_setSampleKeepDuration(PRESWriterHistoryDriver *d,
                                                  const MOXNtpTime *minimum,
                                                  const MOXNtpTime *maximum, REDAWorker *) {
    if (d->plugin->setSampleKeepDuration(d->plugin, d->_whHnd, minimum, maximum) != 0) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                         "Sample keep duration in the range %lld sec %u nsec - %lld sec %u nsec\n",
                         static_cast<long long>(minimum->sec), nanosecondsOf(minimum->frac),
                         static_cast<long long>(maximum->sec), nanosecondsOf(maximum->frac));
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_scaleSampleKeepDuration(PRESWriterHistoryDriver *d,
                                                    const MOXNtpTime *duration, REDAWorker *) {
    if (d->plugin->scaleSampleKeepDuration(d->plugin, d->_whHnd, duration) != 0) {
        logDurationFailure("Sample keep duration to %lld sec and %u nsec\n", *duration);
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_setSampleKeepDurationMode(PRESWriterHistoryDriver *d, int sessionCount,
                                                      const int32_t *sessionIds, int someReaders,
                                                      int keepDurationMode, REDAWorker *worker) {
    // someReaders: only some readers are in keep-duration mode, the others
    // still acknowledge what they get.
    const int rc = d->plugin->setSampleKeepDurationMode(
        d->plugin, d->_whHnd, sessionCount, sessionIds, someReaders, keepDurationMode, worker);
    if (rc != 0) {
        logPluginWarning(rc, "Auto-acknowledge delay mode\n", worker);
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_checkDeadline(PRESWriterHistoryDriver *d, int32_t *count,
                                          PRESInstanceHandle *handle, const MOXNtpTime *now,
                                          REDAWorker *worker) {
    PAVO_WriterHistory_Instance *missed = nullptr;
    *count = 0;
    const int rc = d->plugin->checkDeadline(d->plugin, &missed, d->_whHnd, now, worker);
    if (rc != 0) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        char text[40];
        const MIGRtpsKeyHash none{};
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                         "Deadline for instance with key hash %s\n",
                         keyHashText(missed != nullptr ? &missed->keyHash : &none, text));
        return 0;
    }
    if (missed == nullptr) {
        return 1;
    }
    // Every instance past its deadline counts, not only the last one the
    // slot hands back.
    *count = pavo::writer_history::lastDeadlineMissedCount(d->plugin, d->_whHnd, true);
    std::memcpy(handle->keyHash, missed->keyHash.value, sizeof handle->keyHash);
    handle->length = missed->keyHash.length;
    handle->kind = d->keyKind == 0 ? PRES_INSTANCE_HANDLE_KIND_NIL : handleKind(d);
    return 1;
}

void PRESWriterHistoryDriver_setDeadlinePeriod(PRESWriterHistoryDriver *d, const MOXNtpTime *period,
                                               REDAWorker *) {
    d->property.deadlinePeriod = *period;
    if (d->plugin->setDeadline(d->plugin, d->_whHnd, period) != 0) {
        logDurationFailure("Deadline period to %lld sec and %u nsec\n", *period);
    }
}

void PRESWriterHistoryDriver_setLifespan(PRESWriterHistoryDriver *d, const MOXNtpTime *lifespan,
                                         const MOXNtpTime *now, REDAWorker *worker) {
    d->property.lifespan = *lifespan;
    if (d->plugin->setLifespan(d->plugin, d->_whHnd, lifespan, now, worker) != 0) {
        logDurationFailure("Lifespan to %lld sec and %u nsec\n", *lifespan);
    }
}

void PRESWriterHistoryDriver_setAutopurgeInstanceOnUnregisterDelay(PRESWriterHistoryDriver *d,
                                                                   const MOXNtpTime *delay,
                                                                   REDAWorker *) {
    if (d->plugin->setAutopurgeInstanceOnUnregisterDelay(d->plugin, d->_whHnd, delay) != 0) {
        logDurationFailure("Delay of autopurge instance on unregister to %lld sec and %u nsec\n",
                           *delay);
    }
}

void PRESWriterHistoryDriver_setAutopurgeInstanceOnDisposeDelay(PRESWriterHistoryDriver *d,
                                                                const MOXNtpTime *delay,
                                                                REDAWorker *) {
    if (d->plugin->setAutopurgeInstanceOnDisposeDelay(d->plugin, d->_whHnd, delay) != 0) {
        logDurationFailure("Delay of autopurge instance on dispose to %lld sec and %u nsec\n",
                           *delay);
    }
}

} // extern "C"
