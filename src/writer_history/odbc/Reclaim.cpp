// The first non-reclaimable sequence number of a database writer history:
// the counts the driver reads, and the moves that make samples reclaimable
// when the acknowledgements advance.
#include <vector>

#include "odbc/OdbcOps.h"

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

namespace {

// A finite sum from addTime stops at 0xFFFFFFFE seconds, one below this value, so an added time
// can't turn into the infinite one by growing.
constexpr MOXNtpTime kInfinite{0xFFFFFFFFll, 0xFFFFFFFFu};

// Decides the fate of a reclaimed sample: a nonzero property keeps its row and changes the state,
// zero deletes the row and drops the cached record once no loan holds it.
bool durable(const WriterHistoryOdbc *h) {
    return h->property.keepAcknowledgedSamples != 0;
}

// With either feature on, a protocol acknowledgement alone doesn't make a sample reclaimable. The
// range statements then run in two steps, and the reclaimed and unacknowledged totals can differ.
bool appAckOrDurSubs(const WriterHistoryOdbc *h) {
    return h->property.appAckEnabled != 0 || h->property.durableSubscriptionsEnabled != 0;
}

// Adds two times with carry and saturation. An infinite operand gives an infinite sum, so an
// infinite keep duration yields an end that doesn't come.
MOXNtpTime addTime(const MOXNtpTime &a, const MOXNtpTime &b) {
    if (infinite(a) || infinite(b)) {
        return kInfinite;
    }
    // The 64-bit sum keeps the carry in its upper half: 0xC0000000 + 0x80000000 = 0x140000000 adds
    // one second and leaves a fraction of 0x40000000.
    const uint64_t frac = static_cast<uint64_t>(a.frac) + b.frac;
    int64_t sec = a.sec + b.sec + static_cast<int64_t>(frac >> 32);
    // Clamps to the largest finite time. Without it, 0xFFFFFFF0 + 0x20 seconds would pass the
    // seconds value that kInfinite uses.
    if (sec > 0xFFFFFFFEll) {
        return MOXNtpTime{0xFFFFFFFEll, 0xFFFFFFFFu};
    }
    return MOXNtpTime{sec, static_cast<uint32_t>(frac)};
}

// Takes one sample out of the history's counts and its instance's count. Call it while the
// instance still exists, and once per sample, as nothing here stops a count from going below zero.
// A null instance is allowed.
void uncount(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i, bool protocolToo) {
    --h->nonReclaimableCount;
    if (protocolToo) {
        --h->protocolUnackedCount;
    }
    if (i != nullptr) {
        --i->nonReclaimableSampleCount;
    }
}

// Executes a state statement of the reclaim range and reads its row count.
bool runCounted(WriterHistoryOdbc *h, WriterHistoryOdbcStatement &st, const char *fn,
                const char *action, int64_t *rows) {
    SQLLEN n = 0;
    // The row count is read right after the execution, while the statement handle still describes
    // it. On failure *rows keeps its earlier value, so callers must leave on false before adding
    // it up. A negative count becomes 0.
    if (!execManual(h, st, fn, action) ||
        !WriterHistoryOdbc_checkStatement(h, odbc(h).rowCount(st.handle, &n), st.handle, 0, fn,
                                          "rowCount")) {
        return false;
    }
    *rows = n < 0 ? 0 : static_cast<int64_t>(n);
    return true;
}

// The cached samples below the new first non-reclaimable number mirror the
// statements; those a volatile history may drop leave now (their rows with
// them), so they are counted here, as the statements no longer see them.
bool walkCachedSamples(WriterHistoryOdbc *h, int *unblock, const REDASequenceNumber &n,
                       REDAWorker *worker) {
    if (!WriterHistoryOdbcCache_resetIteration(&h->sampleCache)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "reset sample cache iteration");
        return false;
    }
    // Removal takes nodes out of the cache that is being iterated, so the samples to drop are
    // collected first and removed after the walk has ended.
    std::vector<WriterHistoryOdbcSample *> drop;
    void *record = nullptr;
    while (WriterHistoryOdbcCache_getNextNode(&record, &h->sampleCache)) {
        auto *s = static_cast<WriterHistoryOdbcSample *>(record);
        // The early exit relies on the cache handing out samples in ascending sequence number. The
        // bound is exclusive: with n = 10, samples 8 and 9 are handled and 10 ends the walk.
        if (!snLess(s->parent.generatorSample.sn, n)) {
            break;
        }
        if (s->sampleState >= WRITER_HISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED) {
            continue; // acknowledged at the protocol level already, or discarded
        }
        // When no durable subscription can acknowledge the sample, the durable acknowledgement is
        // granted here. Otherwise the test further down would hold the sample back for an
        // acknowledgement that has no source.
        if (!s->isDurAck && (h->property.durableSubscriptionsEnabled == 0 ||
                             h->durableSubscriptionManager == nullptr)) {
            s->isDurAck = 1;
        }
        // The sample is acknowledged but its keep duration may still be running, so it moves to
        // the not-elapsed state and stays counted. The keep-to-not-elapsed statement does the same
        // for the rows.
        if (s->sampleState == WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP && h->keepDurationMode != 0) {
            s->sampleState = WRITER_HISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED;
            continue;
        }
        // A durable history keeps the sample, and a volatile one must keep it while an application
        // or durable acknowledgement is missing. The counts stay untouched here, since the caller
        // subtracts the row counts of its statements and would otherwise subtract twice.
        if (durable(h) || !s->isAppAck || !s->isDurAck) {
            s->sampleState = WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE;
            continue; // the row is counted by the statements
        }
        drop.push_back(s);
    }
    for (WriterHistoryOdbcSample *s : drop) {
        WriterHistoryOdbcInstance *i = s->odbcInstance;
        // The instance may leave with its last sample.
        uncount(h, i, true);
        int removed = 0;
        // Both flags are 1, so this call may advance the first available number and remove the
        // instance. Neither s nor i may be used after it.
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, nullptr, h, s, 1, 1, worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check sample removal");
            return false;
        }
        *unblock = 1;
        // The lowest stored number may have changed, so the cached one is replaced by a marker.
        // Later removals in this loop then don't match it and skip the advance; the caller
        // computes the number anew if its range isn't empty.
        h->firstAvailableSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    }
    return true;
}

// The first sample info still inside its keep duration becomes the first
// non-elapsed number (the next number, and no end, when there is none or
// the mode is off).
void moveFirstNonElapsed(WriterHistoryOdbc *h, const MOXNtpTime &now,
                         REDASequenceNumber *firstNonElapsedOut, MOXNtpTime *nextEndOut) {
    // A sample written at or before this time has outlived its keep duration. With now = 100 s and
    // a duration of 30 s the threshold is 70 s: a sample from 70 s has elapsed, one from 71 s has
    // not.
    MOXNtpTime threshold{};
    MOXNtpTime_subtract(threshold, now, h->keepDuration);
    REDASequenceNumber first = h->nextSn;
    MOXNtpTime end = kInfinite;
    if (h->keepDurationMode != 0) {
        // The search starts from the previous first non-elapsed number, not from the oldest info,
        // and stops at the first info newer than the threshold. It therefore counts on timestamps
        // that don't fall as sequence numbers rise.
        for (WriterHistoryOdbcSampleInfo *info = infoOfNode(
                 WriterHistoryOdbc_findSampleInfoNode(h, &h->firstNonElapsedSn, nullptr));
             info != nullptr; info = WriterHistoryOdbc_getNextSampleInfo(h, info)) {
            if (!atOrBefore(info->writerTimestamp, threshold)) {
                first = info->sn;
                end = info->writerTimestamp;
                break;
            }
        }
    }
    // Stored with the mode off as well. The value is then nextSn, so no existing sample lies at or
    // above the border.
    h->firstNonElapsedSn = first;
    if (firstNonElapsedOut != nullptr) {
        *firstNonElapsedOut = first;
    }
    if (nextEndOut != nullptr) {
        // Here end is still the write time, and the keep duration is added to it: a sample from 71
        // s with a duration of 30 s gives 101 s.
        MOXNtpTime_add(*nextEndOut, end, h->keepDuration);
    }
}

} // namespace

extern "C" {

// Returns 1 when the counts are usable and 0 after marking the history failed.
int WriterHistoryOdbc_restoreStateConsistency(struct WriterHistoryOdbc *h, struct REDAWorker *) {
    // A count of -1 means unknown. If either one is unknown, the query on the right of the ||
    // reads both again; if both are known, it is skipped and just the flag is cleared.
    if ((h->nonReclaimableCount != -1 && h->protocolUnackedCount != -1) ||
        WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, &h->nonReclaimableCount,
                                                               &h->protocolUnackedCount) == kOk) {
        h->inconsistent = 0;
        return 1;
    }
    WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                   "Number of non-reclaimable samples");
    WriterHistoryOdbc_setFailed(h);
    return 0;
}

// Expired samples are removed before the counts are copied, so a call that looks like a plain read
// can change the history. The output array must hold sessionCount entries.
int WriterHistoryOdbcPlugin_getNonReclaimableSamplesCount(PAVO_WriterHistory_Plugin *,
                                                          int32_t *counts,
                                                          PAVO_WriterHistory_Handle history,
                                                          int sessionCount,
                                                          const int32_t *sessionIds) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!entryChecks(h, nullptr)) {
        return kError;
    }
    int removed = 0;
    int instanceRemoved = 0;
    // This call reports success with a nonzero value, while the keep duration helper below reports
    // it with kOk. The two tests can't be written alike.
    const int pruned = WriterHistoryOdbc_pruneLifespanI(&removed, &instanceRemoved, h, nullptr);
    if (!pruned) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "prune lifespan");
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    // The clock is read just before the update, because the helper compares the write times with
    // h->now to find the samples that have elapsed.
    if (h->keepDurationMode != 0) {
        readClock(h, &h->now);
        const int updated =
            WriterHistoryOdbcPlugin_updateSampleKeepDurationHelper(h, &removed, &h->now, nullptr);
        if (updated != kOk) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "prune sample keep duration");
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
    }
    for (int k = 0; k < sessionCount; ++k) {
        // The id -1 selects the samples that aren't reclaimable yet, other ids those without a
        // protocol acknowledgement. With counts of 5 and 3, the ids {-1, 0} give {5, 3}.
        counts[k] = sessionIds[k] == -1 ? h->nonReclaimableCount : h->protocolUnackedCount;
    }
    return kOk;
}

// Reports the number and the end of keep duration of the oldest non-reclaimable sample. Just
// element 0 of both arrays is written, whatever number of sessions the caller passes.
int WriterHistoryOdbcPlugin_getFirstNonReclaimableSn(PAVO_WriterHistory_Plugin *,
                                                     struct REDASequenceNumber *sns,
                                                     MOXNtpTime *times,
                                                     PAVO_WriterHistory_Handle history, int,
                                                     const int32_t *) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_getFirstNonReclaimableSn";
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!entryChecks(h, nullptr)) {
        return kError;
    }
    // These defaults are the answer for a history without a non-reclaimable sample: the number the
    // next sample will get, and no end.
    sns[0] = h->nextSn;
    times[0] = kInfinite;
    if (inMemoryState(h)) {
        // Invalid infos are removed before firstNonReclaimableSampleInfo is read, so that the
        // answer doesn't come from one of them.
        if (!WriterHistoryOdbc_removeInvalidSampleInfo(h, nullptr)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                           "Invalid sample info\n");
            return kError;
        }
        if (const WriterHistoryOdbcSampleInfo *info = h->firstNonReclaimableSampleInfo) {
            sns[0] = info->sn;
            times[0] = addTime(info->writerTimestamp, h->keepDuration);
        }
        return kOk;
    }
    WriterHistoryOdbcStatement &st = h->statements.findOldestNonReclaimableSampleStmt;
    if (!execQuery(h, st, fn, "select oldest nonreclaimable sample")) {
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    const int rc = odbc(h).fetch(st.handle);
    // The argument 1 lets an empty result pass as success; the test for SQL_NO_DATA below tells it
    // apart from a fetched row.
    if (!WriterHistoryOdbc_checkStatement(h, rc, st.handle, 1, fn,
                                          "fetch oldest nonreclaimable sample")) {
        // An open cursor would make the next execution of this statement fail, so it is closed on
        // the error path too.
        odbc(h).freeStmt(st.handle, SQL_CLOSE);
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    // Without a row, the defaults set at the top stay in place and just the cursor has to be
    // closed.
    if (rc != SQL_NO_DATA) {
        WriterHistoryOdbcRow_bigintToSn(&sns[0], h->row.fetchedSn);
        // The writer timestamp of a cached sample; one only in the table
        // ends its keep duration at the earliest now.
        if (const WriterHistoryOdbcSample *s = cachedSample(h, sns[0])) {
            times[0] = addTime(s->parent.writerTimestamp, h->keepDuration);
        } else if (!infinite(h->keepDuration)) {
            times[0] = addTime(h->now, h->keepDuration);
        }
    }
    if (!closeCursor(h, st, fn)) {
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    return kOk;
}

// Moves the border when the state lives in the database: cached samples first, then the rows
// between the old and the new number, then the counts. It sets *unblock but doesn't clear it, so
// the caller must start it at 0. After kError the caller has to roll back, as some statements may
// already have run.
int WriterHistoryOdbcPlugin_changeFirstNonReclaimableSnI(struct WriterHistoryOdbc *h, int *unblock,
                                                         const struct REDASequenceNumber *sn,
                                                         struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_changeFirstNonReclaimableSnI";
    const REDASequenceNumber n = *sn;
    if (!walkCachedSamples(h, unblock, n, worker)) {
        return kError;
    }
    // The cached samples have been walked even if this ends the call. A border of 10 moved to 10
    // or to 8 returns here, so the border can't go down.
    if (!snLess(h->firstNonReclaimableSn, n)) {
        return kOk; // an empty range: nothing changes
    }
    // The walk may have left the marker in firstAvailableSn, so the number is computed here before
    // the statements change the rows.
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&h->firstAvailableSn, h)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get first available sn");
        return kError;
    }
    // The range statements below share these two parameters: the new border and the old one. Both
    // have to be set before the first execution, while firstNonReclaimableSn still holds the old
    // value.
    h->row.paramSn = WriterHistoryOdbcRow_snToBigint(&n);
    h->row.paramSecondSn = WriterHistoryOdbcRow_snToBigint(&h->firstNonReclaimableSn);
    const bool ack = appAckOrDurSubs(h);
    int64_t reclaimed = 0;
    int64_t unacked = 0;
    int64_t rows = 0;
    WriterHistoryOdbcStatements &s = h->statements;
    if (h->keepDurationMode != 0) {
        // The rows just change from keep to not elapsed. Their keep duration still holds them, so
        // neither total grows.
        if (!execManual(h, s.changeKeepToNotElapsedForReclaimSnStmt, fn,
                        "change sample states from keep to not elapsed")) {
            return kError;
        }
    } else if (h->keepDurationEverEnabled) {
        // Samples written while the mode was on still wait in state 1.
        if (ack) {
            // The fully acknowledged rows are taken first and go into both totals. What the next
            // statement finds is still waiting for another acknowledgement when ack is set, so
            // mixing up the order would lose that distinction.
            if (!runCounted(h, s.changeKeepToKeepIfPossibleIfAckStmt, fn,
                            "change sample states from elapsed to if_possible", &rows)) {
                return kError;
            }
            reclaimed += rows;
            unacked += rows;
        }
        if (!runCounted(h, s.changeKeepToPossibleForReclaimSnStmt, fn,
                        "change sample states from keep to if_possible (or delete samples for "
                        "volatile durability)",
                        &rows)) {
            return kError;
        }
        unacked += rows;
        // Without further acknowledgements to wait for, a protocol acknowledgement is enough, and
        // the same rows count as reclaimed.
        if (!ack) {
            reclaimed += rows;
        }
    }
    if (ack) {
        // The same split for elapsed samples. If this statement changes 3 rows and the next one 2,
        // reclaimed grows by 3 and unacked by 5; without ack, 5 rows from the next one add 5 to
        // both.
        if (!runCounted(h, s.changeElapsedToKeepIfPossibleIfAckStmt, fn,
                        "change sample states from elapsed to if_possible", &rows)) {
            return kError;
        }
        reclaimed += rows;
        unacked += rows;
    }
    if (!runCounted(h, s.changeElapsedToPossibleForReclaimSnStmt, fn,
                    "change sample states from elapsed to if_possible", &rows)) {
        return kError;
    }
    unacked += rows;
    if (!ack) {
        reclaimed += rows;
    }
    // Tests whether the deletion emptied the table, in which case the writer history row is
    // rewritten. sampleCount isn't lowered yet, hence the subtraction: 8 samples, 5 reclaimed and
    // 3 without a row leave no rows.
    if (!durable(h) && h->sampleCount - reclaimed == h->samplesNotInTable && reclaimed > 0 &&
        !updateWriterHistoryRow(h, fn)) {
        return kError;
    }
    if (reclaimed > 0) {
        *unblock = 1;
        // A durable history still has its rows, so its sample count and first available number
        // stay; a volatile one has just lost them.
        if (!durable(h)) {
            setSampleCount(h, h->sampleCount - static_cast<int32_t>(reclaimed));
            h->firstAvailableSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
            // The rows deleted here were of samples outside the cache (the
            // walk took the cached ones): their instances count again, once
            // the autocommit connection sees the deletion.
            if ((commitsEach(h) && h->connection->transactionOpen != 0 && !commit(h, fn)) ||
                !WriterHistoryOdbc_recountCachedInstances(h, fn)) {
                return kError;
            }
        }
        h->nonReclaimableCount -= static_cast<int32_t>(reclaimed);
    }
    // Lowered even if nothing was reclaimed, since rows can have their protocol acknowledgement
    // and still wait for another one.
    h->protocolUnackedCount -= static_cast<int32_t>(unacked);
    // With an acknowledgement period of zero the durable acknowledgements are processed as part of
    // this move. The result is merged with |=, so that a 1 set earlier survives.
    if (h->ackPeriod.sec == 0 && h->ackPeriod.frac == 0) {
        int freed = 0;
        if (!WriterHistoryOdbcPlugin_changeDurAckState(h, &freed, 0, 0, worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "change dur ack state");
            return kError;
        }
        *unblock |= freed;
    }
    // Assigned last: the statements needed the old border as the other end of their range, and an
    // early return leaves it where it was.
    h->firstNonReclaimableSn = n;
    return kOk;
}

// The in-memory move: the sample infos below the new number leave the
// counts; a volatile history drops them.
int WriterHistoryOdbcPlugin_adjustFirstNonReclaimableSnWithInMemoryState(
    struct WriterHistoryOdbc *h, int *unblock, struct REDASequenceNumber *firstNonElapsedOut,
    MOXNtpTime *nextKeepDurationEndOut, const struct REDASequenceNumber *sn, const MOXNtpTime *now,
    struct REDAWorker *worker) {
    constexpr const char *fn =
        "WriterHistoryOdbcPlugin_adjustFirstNonReclaimableSnWithInMemoryState";
    *unblock = 0;
    // Invalid infos go first, because the loop below starts from firstNonReclaimableSampleInfo and
    // follows the infos from there.
    if (!WriterHistoryOdbc_removeInvalidSampleInfo(h, worker)) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                       "Invalid sample info\n");
        return kError;
    }
    // The border only rises. A null or lower number leaves it alone, but the loop below still
    // runs, as keep durations may have ended in the meantime.
    if (sn != nullptr && snLess(h->firstNonReclaimableSn, *sn)) {
        h->firstNonReclaimableSn = *sn;
    }
    // Both borders, the acknowledged and the elapsed one, are up to date before the loop asks
    // whether an info is still non-reclaimable.
    moveFirstNonElapsed(h, now != nullptr ? *now : h->now, firstNonElapsedOut,
                        nextKeepDurationEndOut);
    WriterHistoryOdbcSampleInfo *info = h->firstNonReclaimableSampleInfo;
    // Stops at the first info that is still non-reclaimable; later ones aren't examined, so
    // samples leave in sequence order.
    while (info != nullptr && !WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h, &info->sn)) {
        // The successor, the instance and the number are saved now, because the info may be
        // removed below while the loop, the counts and the messages still need them.
        WriterHistoryOdbcSampleInfo *next = WriterHistoryOdbc_getNextSampleInfo(h, info);
        WriterHistoryOdbcInstance *i = info->instance;
        const REDASequenceNumber infoSn = info->sn;
        const bool drop = !durable(h);
        if (WriterHistoryOdbcSample *s = cachedSample(h, infoSn)) {
            uncount(h, i, true);
            if (drop) {
                int removed = 0;
                // Both flags are 0: the first available number and the instance are handled
                // further down, after the sample info has been removed.
                if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, nullptr, h, s, 0, 0,
                                                               worker)) {
                    WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                                   "Sample\n");
                    return kError;
                }
                // The history's pointer moves on before the info is removed, so it doesn't point
                // at a record that is gone.
                h->firstNonReclaimableSampleInfo = next;
                const bool wasFirst = snEqual(infoSn, h->firstAvailableSn);
                if (!WriterHistoryOdbc_removeSampleInfoByPtr(h, info, worker)) {
                    return kError;
                }
                if (wasFirst && !WriterHistoryOdbc_advanceFirstAvailableSn(h, worker)) {
                    WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                                   "First available sequence number (%d, %u).",
                                                   infoSn.high, infoSn.low);
                    return kError;
                }
                // Equal counts mean that no sample of the instance has a row; for example, 2
                // samples that are both just on loan. checkRemoveInstance then decides whether the
                // instance may leave.
                if (keyed(h) && i != nullptr && i->sampleCount == i->deletedCachedSampleCount &&
                    !WriterHistoryOdbcPlugin_checkRemoveInstance(nullptr, h, i, 0, worker)) {
                    WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check for instance removal");
                    return kError;
                }
                *unblock = 1;
            } else if (s->odbcLoanCount == 0) {
                *unblock = 1;
            }
        } else if (drop) {
            // The sample isn't cached any more, so its row is deleted directly by sequence number.
            h->row.targetSn = WriterHistoryOdbcRow_snToBigint(&infoSn);
            if (!execManual(h, h->statements.deleteSampleStmt, fn, "delete sample")) {
                return kError;
            }
            // The subtraction tests for the last row: 4 samples with 3 of them outside the table
            // leave none after this deletion. The writer history row is updated ahead of the
            // commit, so both changes land together.
            if ((h->sampleCount - 1 == h->samplesNotInTable && !updateWriterHistoryRow(h, fn)) ||
                !commitIfEach(h, fn)) {
                rollback(h);
                return kError;
            }
            // The counts in memory follow once the statements have succeeded; a failure above
            // leaves them unchanged for the rollback.
            if (i != nullptr) {
                --i->sampleCount;
                if (emptyLists(h) && i->sampleCount == 0) {
                    WriterHistoryOdbc_moveToEmptyList(h, i);
                }
            }
            h->firstNonReclaimableSampleInfo = next;
            const bool wasFirst = snEqual(infoSn, h->firstAvailableSn);
            if (!WriterHistoryOdbc_removeSampleInfoByPtr(h, info, worker)) {
                return kError;
            }
            if (wasFirst && !WriterHistoryOdbc_advanceFirstAvailableSn(h, worker)) {
                WriterHistoryLog_exceptionTemplate(
                    &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                    "First available sequence number (%d, %u). Extra traffic could be generated.",
                    infoSn.high, infoSn.low);
            }
            setSampleCount(h, h->sampleCount - 1);
            uncount(h, i, true);
            *unblock = 1;
            if (keyed(h) && i != nullptr && i->sampleCount == i->deletedCachedSampleCount &&
                !WriterHistoryOdbcPlugin_checkRemoveInstance(nullptr, h, i, 0, worker)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check for instance removal");
                return kError;
            }
        } else {
            // A durable history keeps the row, and there is no cached record to change, so just
            // the counts move.
            uncount(h, i, true);
            *unblock = 1;
        }
        info = next;
    }
    // Null when the walk went past the last info, which means that nothing non-reclaimable is
    // left.
    h->firstNonReclaimableSampleInfo = info;
    return kOk;
}

// Entry point for an advancing acknowledgement: it picks the move for the kind of state, commits
// it, then purges disposed instances if they need no delay. *changed stays 0 unless the whole
// sequence succeeds.
int WriterHistoryOdbcPlugin_changeFirstNonReclaimableSn(PAVO_WriterHistory_Plugin *, int *changed,
                                                        PAVO_WriterHistory_Handle history, int32_t,
                                                        const struct MIGRtpsGuid *,
                                                        const struct REDASequenceNumber *sn,
                                                        const MOXNtpTime *now,
                                                        struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_changeFirstNonReclaimableSn";
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    int unblock = 0;
    if (changed != nullptr) {
        *changed = 0;
    }
    if (!entryChecks(h, worker)) {
        return kError;
    }
    setNow(h, now);
    int rc = kOk;
    if (inMemoryState(h)) {
        // The samples the move removes leave the table in one transaction.
        // (The database-state move reads the table through the autocommit
        // connection between its removals, so each of those commits.)
        const OneCommit oneCommit(h);
        // The null time makes the move use h->now, which setNow has just set.
        rc = WriterHistoryOdbcPlugin_adjustFirstNonReclaimableSnWithInMemoryState(
            h, &unblock, nullptr, nullptr, sn, nullptr, worker);
    } else {
        rc = WriterHistoryOdbcPlugin_changeFirstNonReclaimableSnI(h, &unblock, sn, worker);
    }
    // The move may have executed part of its statements, so they are rolled back and the history
    // is marked failed, as the counts in memory may no longer match the table.
    if (rc != kOk) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "adjust first non reclaimable sn");
        rollback(h);
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    // The in-memory move runs no query: it commits only what it removed.
    const bool commitNow = !inMemoryState(h) || h->connection->transactionOpen != 0;
    if (commitNow && !commitOperation(h, fn)) {
        rollback(h);
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    // A delay of zero means that disposed instances go as soon as they have no non-reclaimable
    // sample. The purge comes after the move because the move is what brings those counts down.
    if (keyed(h) && h->property.autopurgeDisposedInstanceDelay.sec == 0 &&
        h->property.autopurgeDisposedInstanceDelay.frac == 0 &&
        !WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(h, nullptr, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "purge reclaimable disposed instances");
        rollback(h);
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    if (changed != nullptr) {
        *changed = unblock;
    }
    return kOk;
}

} // extern "C"

extern "C" {

// One sample becomes reclaimable (an asynchronous best-effort publication
// completed, or its loan returned without acknowledgement).
int WriterHistoryOdbcPlugin_makeSampleReclaimable(PAVO_WriterHistory_Plugin *, int *changed,
                                                  PAVO_WriterHistory_Handle history,
                                                  struct PAVO_WriterHistory_Sample *sample, int32_t,
                                                  const MOXNtpTime *now,
                                                  struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_makeSampleReclaimable";
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (changed != nullptr) {
        *changed = 0;
    }
    // Checked ahead of entryChecks and without marking the history failed, since a null sample is
    // the caller's mistake and leaves the state intact.
    if (sample == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_PRECONDITION_FAILURE_s, "sample");
        return kError;
    }
    if (!entryChecks(h, worker)) {
        return kError;
    }
    setNow(h, now);
    auto *s = reinterpret_cast<WriterHistoryOdbcSample *>(sample);
    const REDASequenceNumber sn = s->parent.generatorSample.sn;
    // The parameter of the statement that sets the sample reclaimable; it is filled before the
    // branches, while the sample certainly exists.
    h->row.paramSn = WriterHistoryOdbcRow_snToBigint(&sn);
    // The loan count and the state are read now, because the removal below can free the sample.
    const int unblock = s->odbcLoanCount == 0 ? 1 : 0;
    // A sample in a later state has already left the counts. It skips both branches, so it isn't
    // subtracted a second time.
    const bool unacked = s->sampleState <= WRITER_HISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED;
    if (!durable(h)) {
        if (unacked) {
            // The row goes with the sample, so that the rows stay the
            // sample count minus the samples held in memory only.
            uncountNonReclaimable(h, s->odbcInstance, sn);
            --h->protocolUnackedCount;
            int removed = 0;
            if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, nullptr, h, s, 1, 1, worker)) {
                WriterHistoryOdbc_setFailed(h);
                return kError;
            }
            // Its sample info goes too: the in-memory walks take an info
            // without a cached sample for a row still stored.
            int found = 0;
            // The lookup runs just for the in-memory state, where sample infos are in use, and its
            // node counts only if found was set.
            REDASkiplistNode *node =
                inMemoryState(h) ? WriterHistoryOdbc_findSampleInfoNode(h, &sn, &found) : nullptr;
            if (found && node != nullptr &&
                !WriterHistoryOdbc_removeSampleInfoByPtr(
                    h, static_cast<WriterHistoryOdbcSampleInfo *>(node->userData), worker)) {
                WriterHistoryOdbc_setFailed(h);
                return kError;
            }
        }
    } else if (unacked) {
        // The cached state changes in either case. The row is updated only if the database holds
        // the state and the sample has a row; otherwise the memory copy is enough.
        s->sampleState = WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE;
        if (!inMemoryState(h) && s->inDatabase &&
            !execManual(h, h->statements.setReclaimableStmt, fn, "set sample to reclaimable")) {
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
        uncountNonReclaimable(h, s->odbcInstance, sn);
        --h->protocolUnackedCount;
    }
    // If the border stood on this sample, it moves to the next info, or to nextSn when there is
    // none. For a durable history with infos 7 and 9, releasing 7 moves the border to 9.
    if (inMemoryState(h) && h->firstNonReclaimableSampleInfo != nullptr &&
        snEqual(h->firstNonReclaimableSampleInfo->sn, sn)) {
        h->firstNonReclaimableSampleInfo =
            WriterHistoryOdbc_getNextSampleInfo(h, h->firstNonReclaimableSampleInfo);
        h->firstNonReclaimableSn = h->firstNonReclaimableSampleInfo != nullptr
                                       ? h->firstNonReclaimableSampleInfo->sn
                                       : h->nextSn;
    }
    if (changed != nullptr) {
        *changed = unblock;
    }
    return kOk;
}

} // extern "C"
