// The sample keep duration of a database writer history: while the mode is
// on, a sample waits at least that long after its write; once it passed, a
// sample that waited for it moves on (to elapsed when the protocol
// acknowledgement is also required, else to keep-if-possible, or out of a
// volatile history).
#include "odbc/OdbcOps.h"
#include "writer_history/writer_history_durableSubscription.h"
#include "writer_history/writer_history_virtualWriter.h"

namespace pavo::writer_history {
namespace {

using namespace odbcops;

// Has two uses: as the current time it lets every keep duration end, and as a result it says that
// no keep duration is due to end.
constexpr MOXNtpTime kInfinite{0xFFFFFFFFll, 0xFFFFFFFFu};
// The numeric order of the states matters: remove takes any state below keep-if-possible as not
// yet acknowledged by the protocol.
constexpr uint8_t kKeep = WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP;
constexpr uint8_t kElapsed = WRITER_HISTORY_ODBC_SAMPLE_STATE_ELAPSED;
constexpr uint8_t kNotElapsed = WRITER_HISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED;
constexpr uint8_t kKeepIfPossible = WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE;

bool keepsSamples(const WriterHistoryOdbc *h) {
    return h->property.keepAcknowledgedSamples != 0;
}

// Decides in rows which statements run and which of their row counts mean reclaimable samples.
bool appAckOrDurSubs(const WriterHistoryOdbc *h) {
    return h->property.appAckEnabled != 0 || h->property.durableSubscriptionsEnabled != 0;
}

// The database-state update, in the order of its steps.
class KeepDurationUpdate {
  public:
    // The time is copied, so the whole update works with one moment even if the caller passed
    // h->now.
    KeepDurationUpdate(WriterHistoryOdbc *h, const MOXNtpTime &now, REDAWorker *worker)
        : h_(h), now_(now), worker_(worker) {}

    int run(int *unblock, REDASequenceNumber *firstNonElapsedSn, MOXNtpTime *nextEnd) {
        *unblock = 0;
        // With the mode off nothing is examined, so a caller that wants a last update must run it
        // before clearing the mode.
        if (h_->keepDurationMode == 0) {
            return kOk;
        }
        ImmediateCommits immediate(h_);
        // Read once per run. If the count stays 0, passed treats every sample as acknowledged by
        // durable subscriptions.
        if (h_->property.durableSubscriptionsEnabled && h_->durableSubscriptionManager != nullptr) {
            durSubs_ = WriterHistoryDurableSubscriptionManager_getDurSubCount(
                h_->durableSubscriptionManager);
        }
        // The latest write time whose keep duration is over. At time 100 with a duration of 30 the
        // limit is 70: a sample written at 70 has waited long enough, one written at 71 has not.
        // The same limit goes to the statements through h->row.
        MOXNtpTime_subtract(limit_, now_, h_->keepDuration);
        h_->row.keepDurationLimitSec = limit_.sec;
        h_->row.keepDurationLimitFrac = static_cast<int64_t>(limit_.frac);
        // Cached samples come first. Those removed there lose their rows and are counted on the
        // spot, so the row counts of the statements that follow do not include them again.
        if (!cachedSamples() || !rows()) {
            return kError;
        }
        *unblock = unblock_;
        // This step gets the unblock value found so far. It belongs to the same unit of work as
        // the statements, so its failure rolls them back as well.
        if (!WriterHistoryOdbc_changeDurAckStateNow(h_, unblock, worker_)) {
            rollback(h_);
            return kError;
        }
        if (!commitIfEach(h_, kFn)) {
            rollback(h_);
            return kError;
        }
        int removed = 0;
        // Comes after the sample changes, since those can leave an instance without samples.
        if (keyed(h_) && !WriterHistoryOdbcPlugin_deleteUnusedInstances(&removed, h_, 0, worker_)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "delete unused instances");
            return kError;
        }
        // The extra query runs only for a caller that asks for the sequence number; nextEnd alone
        // is not filled in.
        if (firstNonElapsedSn != nullptr && !firstNonElapsed(firstNonElapsedSn, nextEnd)) {
            return kError;
        }
        return kOk;
    }

  private:
    bool cachedSamples() {
        // The walk has to start at the first cached sample, wherever an earlier iteration stopped.
        if (!WriterHistoryOdbcCache_resetIteration(&h_->sampleCache)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "reset sample cache iteration");
            return false;
        }
        void *record = nullptr;
        while (WriterHistoryOdbcCache_getNextNode(&record, &h_->sampleCache)) {
            auto *s = static_cast<WriterHistoryOdbcSample *>(record);
            // Stopping at the first sample that is too young relies on the cache handing out
            // samples in order of their write time.
            if (!atOrBefore(s->parent.writerTimestamp, limit_)) {
                break;
            }
            if (!passed(s)) {
                return false;
            }
        }
        return true;
    }

    bool passed(WriterHistoryOdbcSample *s) {
        const MIGGeneratorSample &g = s->parent.generatorSample;
        // Once set, the flag is not asked for again, which saves the search through the virtual
        // writers. Without durable subscriptions it is set at once.
        if (!s->isDurAck) {
            s->isDurAck = durSubs_ > 0 ? (WriterHistoryVirtualWriterList_isSampleDurAck(
                                              h_->virtualWriterList, nullptr, &s->virtualGuid,
                                              &g.virtualSn, &g.sn, worker_)
                                              ? 1
                                              : 0)
                                       : 1;
        }
        // A sample may go only if the history does not keep acknowledged samples and both the
        // application and the durable subscriptions are done with it.
        const bool removable = !keepsSamples(h_) && s->isAppAck && s->isDurAck;
        const uint8_t state = s->sampleState;
        // An elapsed sample has finished its keep duration and now waits for the protocol
        // acknowledgement, so it stays even if it is otherwise removable.
        if (state == kElapsed) {
            return true;
        }
        // Tested before removable, because a required protocol acknowledgement holds even a
        // removable sample. No count changes: the sample is still unacknowledged.
        if (state == kKeep && h_->keepDurationAckRequired) {
            s->sampleState = kElapsed;
            return true;
        }
        if (removable) {
            return remove(s);
        }
        if (state == kKeep || state == kNotElapsed) {
            // Asked before the state changes and again after it, as the answer can depend on the
            // state. Yes before and no after lowers the non-reclaimable counts by one; yes both
            // times lowers only the unacknowledged count.
            const bool nonReclaimable = WriterHistoryOdbcPlugin_isNonReclaimableSample(h_, s, 0);
            s->sampleState = kKeepIfPossible;
            // A sample with a row is left out here, because rows counts it through the statement
            // that changes its row.
            if (!s->inDatabase) {
                uncount(s->odbcInstance,
                        nonReclaimable && !WriterHistoryOdbcPlugin_isNonReclaimableSample(h_, s, 0),
                        true);
            }
        }
        return true;
    }

    // A sample without its row leaves the counts here; a stored one is
    // counted by the statements' row counts.
    void uncount(WriterHistoryOdbcInstance *i, bool nonReclaimable, bool unacked) {
        if (nonReclaimable) {
            --h_->nonReclaimableCount;
            // The instance can be null, as when it was removed together with its last sample.
            if (i != nullptr) {
                --i->nonReclaimableSampleCount;
            }
        }
        if (unacked) {
            --h_->protocolUnackedCount;
        }
        h_->firstAvailableSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    }

    bool remove(WriterHistoryOdbcSample *s) {
        // Everything needed later is read now, since the sample record may be gone after the
        // removal.
        const bool nonReclaimable = WriterHistoryOdbcPlugin_isNonReclaimableSample(h_, s, 0) != 0;
        const bool unacked = s->sampleState < kKeepIfPossible;
        WriterHistoryOdbcInstance *i = s->odbcInstance;
        int removed = 0;
        int instanceRemoved = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h_, s, 1, 1,
                                                       worker_)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", "Sample\n");
            return false;
        }
        // Blocked writers have a reason to go on only if the sample really went.
        if (removed) {
            unblock_ = 1;
        }
        // Its row went with the removal: the statements will not count it.
        if (nonReclaimable || unacked) {
            // If the instance went too, its record must not be touched, so only the counts of the
            // history are lowered.
            uncount(instanceRemoved ? nullptr : i, nonReclaimable, unacked);
        }
        return true;
    }

    bool counted(WriterHistoryOdbcStatement &st, const char *action, int64_t *rows) {
        SQLLEN n = 0;
        // Runs without a commit of its own. A failure here rolls back the earlier statements of
        // the same update as well, so the states in the database change together or not at all. A
        // driver may report a negative row count when it has none, which is taken as 0 below.
        if (!execManual(h_, st, kFn, action) ||
            !WriterHistoryOdbc_checkStatement(h_, odbc(h_).rowCount(st.handle, &n), st.handle, 0,
                                              kFn, "rowCount")) {
            rollback(h_);
            return false;
        }
        *rows = n < 0 ? 0 : static_cast<int64_t>(n);
        return true;
    }

    // Does for stored samples what passed does for cached ones, and derives the changes to the
    // counts from the number of rows each statement touched. Statements that did not run leave
    // their number at 0.
    bool rows() {
        WriterHistoryOdbcStatements &st = h_->statements;
        const bool ack = appAckOrDurSubs(h_);
        int64_t w = 0;
        int64_t x = 0;
        int64_t y = 0;
        int64_t z = 0;
        // Samples going from keep to elapsed are still unacknowledged and non-reclaimable, so
        // their number is not needed.
        if (h_->keepDurationAckRequired) {
            if (!execManual(h_, st.changeKeepToElapsedForKeepDurationStmt, kFn,
                            "change sample states from keep to elapsed")) {
                rollback(h_);
                return false;
            }
        } else {
            // The acknowledged samples have to be moved first. The general statement after it then
            // takes what is left in the keep state, so x holds only samples not counted in w.
            if (ack && !counted(st.changeKeepToKeepIfPossibleForKeepDurationIfAckStmt,
                                "change sample states from keep to if_possible", &w)) {
                return false;
            }
            if (!counted(st.changeKeepToPossibleForKeepDurationStmt,
                         "change sample states from keep to if_possible (or delete samples for "
                         "volatile durability)",
                         &x)) {
                return false;
            }
        }
        // The same split for the not-elapsed samples: y are the acknowledged ones, z the
        // remainder.
        if (ack && !counted(st.changeNotElapsedToKeepIfPossibleForKeepDurationIfAckStmt,
                            "change sample states from elapsed to if_possible", &y)) {
            return false;
        }
        if (!counted(st.changeNotElapsedToPossibleForKeepDurationStmt,
                     "change sample states from keep to elapsed", &z)) {
            return false;
        }
        // With acknowledgements in use, w=2, x=3, y=1, z=0 gives 3 reclaimable samples, while all
        // 6 leave the unacknowledged count. Without them w and y are 0, so x=4 and z=1 give 5 for
        // both.
        const int64_t reclaimed = ack ? w + y : x + z;
        const int64_t leftUnacked = w + x + y + z;
        // True when the reclaimed samples were the last ones in the table: with 10 samples, 2 of
        // them not in the table, reclaiming 8 leaves 2. The history's own row is then updated
        // within the same transaction.
        if (!keepsSamples(h_) && reclaimed > 0 &&
            h_->sampleCount - reclaimed == h_->samplesNotInTable &&
            !updateWriterHistoryRow(h_, kFn)) {
            rollback(h_);
            return false;
        }
        if (reclaimed > 0) {
            unblock_ = 1;
            // A history that keeps acknowledged samples still holds them, so its sample count
            // stays; they merely stop being non-reclaimable.
            if (!keepsSamples(h_)) {
                setSampleCount(h_, h_->sampleCount - static_cast<int32_t>(reclaimed));
                h_->firstAvailableSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
            }
            h_->nonReclaimableCount -= static_cast<int32_t>(reclaimed);
        }
        // The counts in memory are lowered only after all statements of this method succeeded, so
        // a rollback above leaves them as they were.
        h_->protocolUnackedCount -= static_cast<int32_t>(leftUnacked);
        return true;
    }

    bool firstNonElapsed(REDASequenceNumber *sn, MOXNtpTime *end) {
        WriterHistoryOdbcStatement &st = h_->statements.findOldestNonExpiredSampleStmt;
        if (!execQuery(h_, st, kFn, "select oldest keep-duration non-elapsed sample")) {
            return false;
        }
        const int rc = odbc(h_).fetch(st.handle);
        if (!WriterHistoryOdbc_checkStatement(h_, rc, st.handle, 1, kFn,
                                              "fetch oldest keep-duration non-elapsed sample")) {
            odbc(h_).freeStmt(st.handle, SQL_CLOSE);
            return false;
        }
        // Stands if the query finds no row. Nothing is waiting then, and the first non-elapsed
        // number is the one the next sample will get.
        MOXNtpTime ends = kInfinite;
        if (rc == SQL_NO_DATA) {
            *sn = h_->nextSn;
        } else {
            WriterHistoryOdbcRow_bigintToSn(sn, h_->row.fetchedSn);
            MOXNtpTime written{h_->row.fetchedWriterTimestampSec,
                               static_cast<uint32_t>(h_->row.fetchedWriterTimestampFrac)};
            // The moment this sample's wait is over: written at 50 with a duration of 30, it ends
            // at 80.
            MOXNtpTime_add(ends, written, h_->keepDuration);
        }
        if (end != nullptr) {
            *end = ends;
        }
        // The single row has been read, and the cursor must be closed before the statement can run
        // again. A failure to close fails the whole call.
        return closeCursor(h_, st, kFn);
    }

    static constexpr const char *kFn = "WriterHistoryOdbcPlugin_updateSampleKeepDuration";
    WriterHistoryOdbc *h_;
    const MOXNtpTime now_;
    REDAWorker *worker_;
    MOXNtpTime limit_{};
    int32_t durSubs_ = 0;
    // Collected by both passes and handed to the caller only once both have succeeded.
    int unblock_ = 0;
};

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

extern "C" {

int WriterHistoryOdbcPlugin_updateSampleKeepDuration(struct WriterHistoryOdbc *h, int *unblock,
                                                     struct REDASequenceNumber *firstNonElapsedSn,
                                                     MOXNtpTime *nextKeepDurationEnd,
                                                     const MOXNtpTime *now,
                                                     struct REDAWorker *worker) {
    int scratch = 0;
    // Without a time from the caller, the history's stored time is used and the clock is not read.
    KeepDurationUpdate update(h, now != nullptr ? *now : h->now, worker);
    return update.run(unblock != nullptr ? unblock : &scratch, firstNonElapsedSn,
                      nextKeepDurationEnd);
}

// Counterpart for histories with in-memory state: the work is left to the adjustment of the first
// non-reclaimable number, and any result of it other than kOk becomes kError.
int WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(
    struct WriterHistoryOdbc *h, int *unblock, struct REDASequenceNumber *firstNonElapsedSn,
    MOXNtpTime *nextKeepDurationEnd, const MOXNtpTime *now, struct REDAWorker *worker) {
    int scratch = 0;
    ImmediateCommits immediate(h);
    if (WriterHistoryOdbcPlugin_adjustFirstNonReclaimableSnWithInMemoryState(
            h, unblock != nullptr ? unblock : &scratch, firstNonElapsedSn, nextKeepDurationEnd,
            nullptr, now, worker) != kOk) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                       "First non-reclaimable sequence number\n");
        return kError;
    }
    return kOk;
}

int WriterHistoryOdbcPlugin_updateSampleKeepDurationHelper(struct WriterHistoryOdbc *h,
                                                           int *unblock, const MOXNtpTime *now,
                                                           struct REDAWorker *worker) {
    // Both variants take the same arguments, but only one fits the history's way of keeping state.
    // The null pointers say that neither the first non-elapsed number nor the next end is wanted.
    return inMemoryState(h) ? WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(
                                  h, unblock, nullptr, nullptr, now, worker)
                            : WriterHistoryOdbcPlugin_updateSampleKeepDuration(
                                  h, unblock, nullptr, nullptr, now, worker);
}

int WriterHistoryOdbcPlugin_setSampleKeepDurationModeI(struct WriterHistoryOdbc *h, int ackRequired,
                                                       int mode, struct REDAWorker *worker) {
    if (!entryChecks(h, worker)) {
        return kError;
    }
    int unblock = 0;
    int rc = kOk;
    if (mode != 0) {
        // Set before the update, which would return at once while the mode is still 0.
        h->keepDurationMode = mode;
        h->keepDurationEverEnabled = 1;
        h->keepDurationAckRequired = ackRequired;
        // The clock is read first, so that the limit is based on the present and not on the time
        // of the last operation.
        readClock(h, &h->now);
        rc = WriterHistoryOdbcPlugin_updateSampleKeepDurationHelper(h, &unblock, &h->now, worker);
    } else if (h->keepDurationMode != 0) {
        // Every keep duration still running ends now.
        rc =
            WriterHistoryOdbcPlugin_updateSampleKeepDurationHelper(h, &unblock, &kInfinite, worker);
        if (rc == kOk) {
            // What the ended keep durations made reclaimable stays so once
            // the first non-reclaimable number alone decides.
            if (inMemoryState(h)) {
                const WriterHistoryOdbcSampleInfo *info = h->firstNonReclaimableSampleInfo;
                const REDASequenceNumber first = info != nullptr ? info->sn : h->nextSn;
                // The number may only move forward. With 12 stored and the first non-reclaimable
                // sample at 15 it becomes 15; with that sample at 10 it stays 12. If there is no
                // such sample, nextSn takes its place.
                if (snLess(h->firstNonReclaimableSn, first)) {
                    h->firstNonReclaimableSn = first;
                }
            }
            // Cleared only after the final update succeeded, since the database variant does
            // nothing with the mode off. After a failure the mode stays on and the history is
            // marked as failed.
            h->keepDurationMode = 0;
            h->keepDurationAckRequired = ackRequired;
            readClock(h, &h->now);
            return kOk;
        }
    } else {
        // The mode was off already. The database variant then returns without any work, while the
        // in-memory variant still runs its adjustment.
        h->keepDurationMode = 0;
        h->keepDurationAckRequired = ackRequired;
        readClock(h, &h->now);
        rc = WriterHistoryOdbcPlugin_updateSampleKeepDurationHelper(h, &unblock, &h->now, worker);
    }
    if (rc != kOk) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "prune sample keep duration");
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    return kOk;
}

int WriterHistoryOdbcPlugin_setSampleKeepDurationMode(PAVO_WriterHistory_Plugin *,
                                                      PAVO_WriterHistory_Handle history, int,
                                                      const int32_t *, int ackRequired, int mode,
                                                      struct REDAWorker *worker) {
    // Out of keep-duration mode only acknowledgements release samples.
    return WriterHistoryOdbcPlugin_setSampleKeepDurationModeI(
        static_cast<WriterHistoryOdbc *>(history), mode == 0 ? 1 : ackRequired, mode, worker);
}

int WriterHistoryOdbcPlugin_setSampleKeepDuration(PAVO_WriterHistory_Plugin *,
                                                  PAVO_WriterHistory_Handle history,
                                                  const MOXNtpTime *minimum,
                                                  const MOXNtpTime *maximum) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    // Both bounds are stored, and the duration in force is moved only if it lies outside them.
    // With bounds 10 and 60, a duration of 5 becomes 10, 90 becomes 60 and 30 stays. Neither
    // pointer may be null.
    h->property.minSampleKeepDuration = *minimum;
    h->property.maxSampleKeepDuration = *maximum;
    if (MOXNtpTime_compare(*minimum, h->keepDuration) > 0) {
        h->keepDuration = *minimum;
    } else if (MOXNtpTime_compare(*maximum, h->keepDuration) < 0) {
        h->keepDuration = *maximum;
    }
    return kOk;
}

int WriterHistoryOdbcPlugin_scaleSampleKeepDuration(PAVO_WriterHistory_Plugin *,
                                                    PAVO_WriterHistory_Handle history,
                                                    const MOXNtpTime *duration) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    // No sample is examined here. The new duration counts from the next update on, which derives
    // its limit from it, also for samples already written.
    h->keepDuration = *duration;
    return kOk;
}

int WriterHistoryOdbcPlugin_checkSampleKeepDurationI(struct WriterHistoryOdbc *h, int *unblock,
                                                     struct REDASequenceNumber *firstNonElapsedSn,
                                                     MOXNtpTime *nextKeepDurationEnd,
                                                     const MOXNtpTime *now,
                                                     struct REDAWorker *worker) {
    int scratch = 0;
    int *out = unblock != nullptr ? unblock : &scratch;
    *out = 0;
    if (!entryChecks(h, worker)) {
        return kError;
    }
    // With the mode off this is a success with unblock 0; the two other outputs are not written.
    if (h->keepDurationMode == 0) {
        return kOk;
    }
    // The time is stored in the history first, and the update then works with that stored value.
    setNow(h, now);
    const int rc = inMemoryState(h)
                       ? WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(
                             h, out, firstNonElapsedSn, nextKeepDurationEnd, &h->now, worker)
                       : WriterHistoryOdbcPlugin_updateSampleKeepDuration(
                             h, out, firstNonElapsedSn, nextKeepDurationEnd, &h->now, worker);
    if (rc != kOk) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "prune sample keep duration");
        // The update functions only return the error; marking the history as failed is left to
        // this caller.
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    return kOk;
}

int WriterHistoryOdbcPlugin_checkSampleKeepDuration(PAVO_WriterHistory_Plugin *, int *unblock,
                                                    PAVO_WriterHistory_Handle history, int32_t,
                                                    const MOXNtpTime *now,
                                                    struct REDAWorker *worker) {
    // Passing null for the first non-elapsed number spares the database variant the query for the
    // oldest waiting sample.
    return WriterHistoryOdbcPlugin_checkSampleKeepDurationI(
        static_cast<WriterHistoryOdbc *>(history), unblock, nullptr, nullptr, now, worker);
}

} // extern "C"
