// Application and durable acknowledgement of a database writer history: the
// managers of the remote readers, the durable subscriptions and the virtual
// writers say which virtual sequence numbers are acknowledged; the history
// writes that into the is_appack and is_durack flags of its sample table.
#include <cstring>

#include "common_plugin/Common.h"
#include "mig/mig_rtpsAppAck.h"
#include "odbc/OdbcOps.h"
#include "writer_history/writer_history_durableSubscription.h"
#include "writer_history/writer_history_remoteReader.h"
#include "writer_history/writer_history_virtualWriter.h"

namespace pavo::writer_history {
namespace {

using namespace odbcops;

// Reason code for a manager that reached its limit. This creation failure does not fail the
// history: visitCachedSamples then takes the sample as acknowledged, and assertRemoteReader leaves
// the reader untracked.
constexpr int kNoRoom = PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;

// False means a volatile history: a sample that has both flags may be removed, and its row leaves
// sampleCount. When true, acknowledgement lowers nonReclaimableCount but no sample is dropped
// here.
bool keepsSamples(const WriterHistoryOdbc *h) {
    return h->property.keepAcknowledgedSamples != 0;
}

// With a zero period each acknowledgement is carried through to the sample flags on the spot. With
// any other value, even {0, 1}, the entry points below record only the state of the managers and
// leave the flags for a later call of the change functions.
bool ackAtOnce(const WriterHistoryOdbc *h) {
    return h->ackPeriod.sec == 0 && h->ackPeriod.frac == 0;
}

// Zero carries a meaning of its own for the callers: nobody is awaited, so visitCachedSamples
// flags the cached samples outright and walkQueue takes everything a queued virtual writer stored.
// A missing manager counts the same way.
int appAckReaders(const WriterHistoryOdbc *h) {
    return h->remoteReaderManager != nullptr
               ? WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(h->remoteReaderManager)
               : 0;
}

// Zero as well when the feature is off or its manager is missing, so callers need no separate test
// before they treat samples as durably acknowledged.
int durableSubscriptions(const WriterHistoryOdbc *h) {
    return h->property.durableSubscriptionsEnabled && h->durableSubscriptionManager != nullptr
               ? WriterHistoryDurableSubscriptionManager_getDurSubCount(
                     h->durableSubscriptionManager)
               : 0;
}

// Marks the history failed and yields the code to return, so that a caller can write "return
// fail(h)". The helpers that return a bool or 0 and 1 do not mark the history themselves; whoever
// calls them has to do it.
int fail(WriterHistoryOdbc *h) {
    WriterHistoryOdbc_setFailed(h);
    return kError;
}

// The statements of one acknowledgement kind: those that set the flag on
// rows that had the other one already (reclaimable now), and the plain ones.
struct FlagStatements {
    // Its row count is what FlagUpdate adds up: a row counts when it receives its second flag,
    // whichever kind comes last. The pointers refer to the statements held by the history and own
    // nothing.
    WriterHistoryOdbcStatement *ifAck;
    WriterHistoryOdbcStatement *plain;
    const char *ifAckAction;
    const char *plainAction;
};

FlagStatements appStatements(WriterHistoryOdbc *h) {
    return {&h->statements.changeAppAckStateIfAckStmt, &h->statements.changeAppAckStateStmt,
            "change appack state if ack", "change appack state if ack"};
}

FlagStatements durStatements(WriterHistoryOdbc *h) {
    return {&h->statements.changeDurAckStateIfAckStmt, &h->statements.changeDurAckStateStmt,
            "change durack state if ack", "change durack state"};
}

// A virtual writer off one of the two change queues.
void unmark(WriterHistoryOdbc *h, WriterHistoryVirtualWriter *vw, bool application) {
    // The node has to be taken off the list that matches the kind, since a virtual writer can wait
    // on both queues at once. The node is then cleared so that its list pointer reads null, which
    // is the test for "not queued" here, and a second call does no harm to the queue.
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    REDAInlineListNode *node = application ? &vw->appAckChangedNode : &vw->durAckChangedNode;
    if (node->list != nullptr) {
        REDAInlineList_removeNodeEA(
            application ? &list->appAckChangedList : &list->durAckChangedList, node);
    }
    *node = REDAInlineListNode{};
    if (application) {
        vw->appAckChanged = 0;
    } else {
        vw->durAckChanged = 0;
    }
}

// Steps back from the embedded list node to the virtual writer around it. The two nodes sit at
// different offsets, so the kind must be that of the queue the node came from; the wrong one would
// give a pointer into the middle of a structure.
WriterHistoryVirtualWriter *ownerOf(REDAInlineListNode *node, bool application) {
    return application ? reinterpret_cast<WriterHistoryVirtualWriter *>(
                             reinterpret_cast<char *>(node) -
                             offsetof(WriterHistoryVirtualWriter, appAckChangedNode))
                       : reinterpret_cast<WriterHistoryVirtualWriter *>(
                             reinterpret_cast<char *>(node) -
                             offsetof(WriterHistoryVirtualWriter, durAckChangedNode));
}

// The flag update: the rows of the acknowledged intervals of the virtual
// writers on one queue, with T the rows that became reclaimable.
class FlagUpdate {
  public:
    FlagUpdate(WriterHistoryOdbc *h, const FlagStatements &st, const char *fn)
        : h_(h), st_(st), fn_(fn) {}

    // Flags the rows of one virtual writer from first to last, both ends included. The statement
    // parameters travel through the shared row storage of the history, so they have to be filled
    // again before each range and nothing else may use that storage in between.
    bool interval(const MIGRtpsGuid &virtualGuid, const REDASequenceNumber &first,
                  const REDASequenceNumber &last) {
        // An empty range, such as first 1 and last 0, is a success without a statement.
        if (snLess(last, first)) {
            return true;
        }
        WriterHistoryOdbcRowStorage &r = h_->row;
        // The key goes into the row storage in network byte order, so it has to be converted here
        // and not copied as it is.
        MIGRtpsGuid_htoncopy(&r.sample.virtualGuid, &virtualGuid);
        r.paramVirtualGuidLength = WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE;
        r.paramVirtualSn = WriterHistoryOdbcRow_snToBigint(&first);
        r.paramLastVirtualSn = WriterHistoryOdbcRow_snToBigint(&last);
        int64_t c = 0;
        // This statement has to run before the plain one. It picks out the rows that already have
        // the other flag, and its count tells how many became reclaimable.
        if (!counted(*st_.ifAck, st_.ifAckAction, &c)) {
            return false;
        }
        reclaimed_ += c;
        // Both ends count: 5 to 9 is a width of 5. If the first statement reported 5 rows, each
        // number in the range is dealt with and the plain statement is skipped. If it reported 3,
        // up to two rows still lack the other flag, or are not stored, and the plain statement
        // runs for them.
        const int64_t width = r.paramLastVirtualSn - r.paramVirtualSn + 1;
        return c >= width || execManual(h_, *st_.plain, fn_, st_.plainAction);
    }

    // The writer's own samples the subscriptions acknowledged by protocol:
    // (previous, next].
    bool protocolRange(const REDASequenceNumber &previous, const REDASequenceNumber &next) {
        // Selects by the writer's own sequence numbers, not by virtual writer and virtual number
        // as interval does. Both statements run each time, as no width is compared here.
        WriterHistoryOdbcRowStorage &r = h_->row;
        r.paramSn = WriterHistoryOdbcRow_snToBigint(&previous);
        r.paramSecondSn = WriterHistoryOdbcRow_snToBigint(&next);
        int64_t c = 0;
        if (!counted(h_->statements.changeDurAckStateIfAckForProtocolStmt,
                     "change durack state if ack", &c)) {
            return false;
        }
        reclaimed_ += c;
        return execManual(h_, h_->statements.changeDurAckStateForProtocolStmt, fn_,
                          "change durack state");
    }

    // The rows that went or became reclaimable leave the counts.
    bool close(int *unblock) {
        // Tests whether the reclaimed rows are the last ones in the table, and if so updates the
        // history's own row before the counts change. With sampleCount 10, samplesNotInTable 3 and
        // 7 reclaimed rows, 10 - 7 equals 3 and the row is written; with 6 reclaimed rows it is
        // not.
        if (!keepsSamples(h_) && reclaimed_ > 0 &&
            h_->sampleCount - reclaimed_ == h_->samplesNotInTable &&
            !updateWriterHistoryRow(h_, fn_)) {
            return false;
        }
        if (reclaimed_ > 0) {
            if (!keepsSamples(h_)) {
                // Only a volatile history gives the samples up; one that keeps them still holds
                // the rows, so its sampleCount stays.
                setSampleCount(h_, h_->sampleCount - static_cast<int32_t>(reclaimed_));
                // The remembered first available number may belong to a sample that has just left,
                // so it is overwritten with a value whose high part is -1, which no sample has.
                h_->firstAvailableSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
            }
            // Falls for both kinds of history, because it counts what still waits for an
            // acknowledgement and not what is stored.
            h_->nonReclaimableCount -= static_cast<int32_t>(reclaimed_);
            if (unblock != nullptr) {
                *unblock = 1;
            }
        }
        return true;
    }

  private:
    // Runs a statement and fetches the number of rows it touched. The count belongs to the last
    // execution on that handle, so it is read at once. ODBC may report -1 when the number is not
    // available; that is taken as 0 so that it cannot lower the sum.
    bool counted(WriterHistoryOdbcStatement &st, const char *action, int64_t *rows) {
        SQLLEN n = 0;
        if (!execManual(h_, st, fn_, action) ||
            !WriterHistoryOdbc_checkStatement(h_, odbc(h_).rowCount(st.handle, &n), st.handle, 0,
                                              fn_, "rowCount")) {
            return false;
        }
        *rows = n < 0 ? 0 : static_cast<int64_t>(n);
        return true;
    }

    WriterHistoryOdbc *h_;
    FlagStatements st_;
    const char *fn_;
    // Sum over all ranges of one pass. close takes it off the counts but does not reset it, so an
    // object serves one pass and close is called once, after the last range.
    int64_t reclaimed_ = 0;
};

// The cached samples take the managers' answers; a volatile history drops
// those that are acknowledged now (their rows with them).
bool visitCachedSamples(WriterHistoryOdbc *h, bool application, int *unblock, REDAWorker *worker) {
    // The cache holds its own iteration position, so it has to be rewound first, and nothing
    // called from the loop may start another walk over it.
    if (!WriterHistoryOdbcCache_resetIteration(&h->sampleCache)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "reset sample cache iteration");
        return false;
    }
    // Both counts are read once, before the walk, so every cached sample is judged against the
    // same set of readers and subscriptions.
    const int readers = appAckReaders(h);
    const int subscriptions = durableSubscriptions(h);
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    void *record = nullptr;
    while (WriterHistoryOdbcCache_getNextNode(&record, &h->sampleCache)) {
        auto *s = static_cast<WriterHistoryOdbcSample *>(record);
        const MIGGeneratorSample &g = s->parent.generatorSample;
        // Has to be read before the flags below change. Compared with the state afterwards, it
        // shows whether this visit is the one that made the sample reclaimable.
        const bool wasNonReclaimable = WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0);
        // A flag that is set is never taken back here, so only samples without it are put to the
        // manager. The durable pass leaves this flag alone.
        if (application && !s->isAppAck) {
            if (readers == 0 || list == nullptr) {
                s->isAppAck = 1;
            } else {
                int reason = 0;
                // Looks up the virtual writer of the sample or creates it, with the sample's own
                // numbers as its first and last. A cached sample can therefore be judged even when
                // its virtual writer is not in the list yet.
                WriterHistoryVirtualWriter *vw = WriterHistoryVirtualWriterList_assertVirtualWriter(
                    list, &reason, nullptr, &s->virtualGuid, 0, g.virtualSn, g.virtualSn, g.sn,
                    g.sn, worker);
                if (vw == nullptr && reason != kNoRoom) {
                    WriterHistoryLog_fatal(&MOX_LOG_CREATION_FAILURE_s, "virtual writer");
                    return false;
                }
                if (vw == nullptr) {
                    WriterHistoryLog_exception(&MOX_LOG_CREATION_FAILURE_s, "virtual writer");
                    // With no room in the list nobody tracks acknowledgements for this virtual
                    // writer, so the sample would wait without end. It is taken as acknowledged
                    // instead, and the event is logged as an exception and not as fatal.
                    s->isAppAck = 1;
                } else {
                    s->isAppAck = WriterHistoryVirtualWriterList_isSampleAppAck(
                                      list, vw, &s->virtualGuid, &g.virtualSn, worker)
                                      ? 1
                                      : 0;
                }
            }
        }
        // Done in both passes, which is why changeAppAckState can afterwards call
        // changeDurAckState without a second visit of the cache.
        if (!s->isDurAck) {
            s->isDurAck = subscriptions == 0 || list == nullptr ||
                                  WriterHistoryVirtualWriterList_isSampleDurAck(
                                      list, nullptr, &s->virtualGuid, &g.virtualSn, &g.sn, worker)
                              ? 1
                              : 0;
        }
        int removed = 0;
        // Removal needs both flags and a sample state of at least KEEP_IF_POSSIBLE. A sample in a
        // lower state keeps its place in the cache, flags included, and can be removed at a later
        // time.
        if (!keepsSamples(h) && s->isAppAck && s->isDurAck &&
            s->sampleState >= WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE) {
            if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, nullptr, h, s, 1, 1, worker)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check sample removal");
                return false;
            }
            if (removed && unblock != nullptr) {
                *unblock = 1;
            }
        }
        // Counted here once, when it became acknowledged, unless its row is
        // still stored (the statements count the row).
        if (wasNonReclaimable && (removed || !s->inDatabase) &&
            (removed || !WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0))) {
            // The condition tests removed first so that the sample is not touched again once it is
            // gone. If a cached sample without a row turns reclaimable, the count goes from 12 to
            // 11 here. If its row is stored and it is not removed, the count stays 12 until
            // FlagUpdate finds the row.
            --h->nonReclaimableCount;
            h->firstAvailableSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        }
    }
    return true;
}

// The number itself is not handed back; callers learn only whether the computation worked. It
// comes after the cache visit, which may have removed samples and discarded the remembered number.
bool recomputeFirstAvailable(WriterHistoryOdbc *h, const char *failure) {
    REDASequenceNumber first{};
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, failure);
        return false;
    }
    return true;
}

// The virtual writers on one queue, each over its acknowledged intervals,
// or, with nobody left to wait for, over all it stored.
bool walkQueue(WriterHistoryOdbc *h, bool application, FlagUpdate &update, REDAWorker *worker) {
    // A history without a list has no queue, and that counts as success. On a failed statement the
    // walk stops before unmark, so the virtual writer at fault and those behind it stay queued,
    // while the ones already handled are off the queue.
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    if (list == nullptr) {
        return true;
    }
    const int waitingFor = application ? appAckReaders(h) : durableSubscriptions(h);
    REDAInlineList *queue = application ? &list->appAckChangedList : &list->durAckChangedList;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(queue); node != nullptr;) {
        // Taken before the body runs, because unmark clears the node and its link to the next one.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        WriterHistoryVirtualWriter *vw = ownerOf(node, application);
        const bool own = guidEqual(vw->virtualGuid, h->writerGuid);
        // Not recomputed by its manager yet: it waits for the next pass.
        if (waitingFor > 0 && (application ? vw->appAckChanged : vw->durAckChanged)) {
            node = next;
            continue;
        }
        // While every reader so far acknowledges at application level, the writer's own virtual
        // writer leaves the queue without a statement. assertRemoteReader clears allReadersAppAck
        // as soon as a reader with ackKind 0 appears; from then on its intervals are written like
        // those of the others.
        if (own && h->allReadersAppAck) {
            unmark(h, vw, application);
            node = next;
            continue;
        }
        if (waitingFor > 0) {
            REDASequenceNumberIntervalList *intervals =
                application ? &vw->appAckedIntervals : &vw->durAckedIntervals;
            // The position of this iteration lives in the interval list, as the next call receives
            // nothing but the list. The body must therefore not iterate over the same list.
            for (REDASequenceNumberInterval *i =
                     REDASequenceNumberIntervalList_getFirstInterval(intervals);
                 i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(intervals)) {
                if (!update.interval(vw->virtualGuid, i->firstSn, i->lastSn)) {
                    return false;
                }
            }
        } else {
            // The stored range has to be brought up to date first, since its first and last
            // numbers are used as the acknowledged interval right below.
            WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(list, vw, worker);
            const WriterHistoryVirtualWriterInfoEntry &e = vw->writerInfoEntry;
            if (!update.interval(vw->virtualGuid, e.firstVirtualSn, e.lastVirtualSn)) {
                return false;
            }
            // Moves the durable position to the end of what is stored and keeps the old one for
            // the range below. With durAckedSn at 40 and a last number of 55, previous becomes 40
            // and durAckedSn 55, so protocolRange covers 41 to 55.
            if (!application) {
                vw->previousDurAckedSn = vw->durAckedSn;
                vw->durAckedSn = e.lastVirtualSn;
            }
        }
        // Applies only to the writer's own virtual writer and only if the position moved forward.
        // Afterwards previous is set equal to it, so the same range is not written again in the
        // next pass.
        if (!application && own && snLess(vw->previousDurAckedSn, vw->durAckedSn)) {
            if (!update.protocolRange(vw->previousDurAckedSn, vw->durAckedSn)) {
                return false;
            }
            vw->previousDurAckedSn = vw->durAckedSn;
        }
        unmark(h, vw, application);
        node = next;
    }
    return true;
}

// One virtual writer's entry of an application acknowledgement message.
class AppAck {
  public:
    AppAck(WriterHistoryOdbc *h, MIGRtpsAppAckPerVirtualWriter *entry, const MIGRtpsGuid *reader,
           int32_t sessionId, REDAWorker *callbackWorker, REDAWorker *worker)
        : h_(h), entry_(entry), readerGuid_(reader), sessionId_(sessionId),
          callbackWorker_(callbackWorker), worker_(worker), guid_(entry->virtualWriterGuid) {}

    // Takes one entry from the reader's state to the sample flags: merge it, pass it on to the
    // durable subscription, recompute the virtual writer, call back, update the flags, commit,
    // purge. With a nonzero period the recomputation and the flag update are left out, but the
    // merged state is still committed.
    int run(int *unblock) {
        *unblock = 0;
        if (WriterHistoryOdbc_refusesOperations(h_)) {
            return kError;
        }
        WriterHistoryRemoteReaderManager *rrm = h_->remoteReaderManager;
        reader_ = rrm != nullptr
                      ? WriterHistoryRemoteReaderManager_findRemoteReader(rrm, readerGuid_, 1)
                      : nullptr;
        // An unknown reader is no error. assertRemoteReader does not track readers beyond the
        // limit, and their messages can still arrive; they end here with a warning.
        if (reader_ == nullptr) {
            WriterHistoryLog_warn(&MOX_LOG_GET_FAILURE_s, "remote reader");
            return kOk;
        }
        WriterHistoryVirtualWriterList *list = h_->virtualWriterList;
        WriterHistoryVirtualWriter *vw =
            WriterHistoryVirtualWriterList_findVirtualWriter(list, &guid_);
        // Read before the merge, which may set the mark. Only then can the code below tell a mark
        // of its own from one that an earlier acknowledgement left and that still has to be
        // processed.
        const bool wasMarked = vw != nullptr && vw->appAckChanged;
        if (!WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(
                rrm, &newly_, reader_, readerGuid_, entry_, worker_)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "update remote reader app ack state");
            return fail(h_);
        }
        if (newly_ == nullptr || REDASequenceNumberIntervalList_getIntervalCount(newly_) == 0) {
            // Nothing new: the mark of the merge would only hold the virtual
            // writer back.
            if (vw != nullptr && !wasMarked) {
                unmark(h_, vw, true);
            }
            return kOk;
        }
        int rc = durableSubscription();
        // Follows durableSubscription, which decides through advanced_ whether the writer's own
        // virtual writer has to be recomputed as well.
        if (rc == kOk && ackAtOnce(h_)) {
            rc = recompute();
        }
        // The callbacks come before the flag update because a volatile history drops acknowledged
        // samples there, and notify could no longer find them.
        if (rc == kOk) {
            rc = notify();
        }
        // Each of the three steps has already marked the history failed, so the code is passed on
        // as it is.
        if (rc != kOk) {
            return rc;
        }
        constexpr const char *fn = "WriterHistoryOdbcPlugin_assertAppAck";
        // Called without a commit of its own, so that the flags and the merged reader state go
        // into the one commit that follows.
        if (ackAtOnce(h_) && !WriterHistoryOdbcPlugin_changeAppAckState(h_, 0, unblock, worker_)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "change app ack state");
            return fail(h_);
        }
        if (!commitOperation(h_, fn)) {
            return fail(h_);
        }
        // Comes last, when the flags of this entry are set and committed and the disposed
        // instances are judged by the new state.
        if (autopurgeDisposedAtOnce(h_) &&
            !WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(h_, nullptr, worker_)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "purge reclaimable disposed instances");
            return fail(h_);
        }
        return kOk;
    }

  private:
    int updateFailed(const char *what) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s", what);
        return fail(h_);
    }

    // Carries the new intervals over to the durable subscription of the reader, if it has one.
    // This happens with any period, since only the flags may wait and not the subscription's
    // record of what was acknowledged.
    int durableSubscription() {
        WriterHistoryDurableSubscriptionManager *dsm = h_->durableSubscriptionManager;
        if (!h_->property.durableSubscriptionsEnabled || dsm == nullptr ||
            !reader_->hasDurableSubscription) {
            return kOk;
        }
        if (!WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                dsm, nullptr, reader_, &guid_, nullptr, newly_, worker_)) {
            return updateFailed("Durable subscription application-acknowledgement state\n");
        }
        // A failed refresh is logged and the work goes on with the reader information already in
        // memory.
        if (!WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(h_->remoteReaderManager,
                                                                      reader_, nullptr)) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s,
                                       "refresh remote reader info from database");
        }
        REDASequenceNumberInterval interval{};
        // The first number the reader has not acknowledged serves as its protocol position. If
        // that moves the reader forward, the interval gained is recorded under the writer's own
        // GUID too, in addition to the virtual writer named in the message.
        const REDASequenceNumber target = reader_->firstNonAppAckedSn;
        WriterHistoryRemoteReader_updateProtocolAckState(reader_, &advanced_, &interval, &target);
        if (advanced_ && !WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                             dsm, nullptr, reader_, &h_->writerGuid, &interval, nullptr, worker_)) {
            return updateFailed("Durable subscription application-acknowledgement state\n");
        }
        return kOk;
    }

    int recompute() {
        // An inconsistent history is repaired before anything is derived from it; otherwise the
        // acknowledgement state would be computed from wrong data.
        if (h_->inconsistent && !WriterHistoryOdbc_restoreStateConsistency(h_, worker_)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILURE_TEMPLATE, "%s",
                                           "Repair inconsistent state\n");
            return fail(h_);
        }
        // Needed before the flag update: walkQueue passes over a virtual writer that is still
        // marked as changed while readers are awaited, so without this step the new intervals
        // would not reach the table.
        if (!WriterHistoryRemoteReaderManager_updateAppAckState(h_->remoteReaderManager, &guid_,
                                                                worker_)) {
            return updateFailed("Application-acknowledgement state\n");
        }
        WriterHistoryDurableSubscriptionManager *dsm = h_->durableSubscriptionManager;
        if (reader_->hasDurableSubscription && dsm != nullptr) {
            // The writer's own virtual writer is recomputed only when durableSubscription recorded
            // an interval for it.
            if (!WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, &guid_, worker_) ||
                (advanced_ && !WriterHistoryDurableSubscriptionManager_updateDurAckState(
                                  dsm, &h_->writerGuid, worker_))) {
                return updateFailed("Durable acknowledgement state\n");
            }
        }
        return kOk;
    }

    // The driver hears of every sample of the virtual writer this reader
    // newly acknowledged.
    int notify() {
        // A null callback worker turns the callbacks off. appAckAllSamplesForReader uses this, as
        // its acknowledgements are made on behalf of the reader and did not arrive in a message.
        if (h_->callbacks.onApplicationAcknowledgement == nullptr || callbackWorker_ == nullptr) {
            return kOk;
        }
        if (WriterHistoryVirtualWriterList_findVirtualWriter(h_->virtualWriterList, &guid_) ==
            nullptr) {
            WriterHistoryLog_exception(&MOX_LOG_GET_FAILURE_s, "virtual writer");
            return kOk;
        }
        const REDASequenceNumberInterval *firstNew =
            REDASequenceNumberIntervalList_getFirstInterval(newly_);
        if (firstNew == nullptr) {
            return kOk;
        }
        const REDASequenceNumber newStart = firstNew->firstSn;
        bool firstReached = true;
        // Walks the intervals of the message and not the new ones, because the user data for the
        // callback hangs on the former. Those that end before the first new number are skipped.
        for (REDASequenceNumberInterval *i =
                 MIGRtpsAppAckPerVirtualWriter_getFirstInterval(entry_, worker_);
             i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(entry_, worker_)) {
            if (snLess(i->lastSn, newStart)) {
                continue;
            }
            // The first interval reached may begin with numbers acknowledged earlier. With a
            // message of [1,10] and [20,30] and new numbers from 8 on, the walk starts at 8 and
            // not at 1; the second interval starts at its own 20.
            const REDASequenceNumber from = firstReached ? newStart : i->firstSn;
            firstReached = false;
            if (!notifyInterval(*i, from)) {
                return fail(h_);
            }
        }
        return kOk;
    }

    // Visits the stored samples from "from" up to the end of the interval. Numbers without a
    // stored sample get no callback, since the sample itself is an argument of it.
    bool notifyInterval(const REDASequenceNumberInterval &i, const REDASequenceNumber &from) {
        if (WriterHistoryOdbcPlugin_beginVirtualSampleIteration(h_, &guid_, &from, worker_) !=
            kOk) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "begin virtual sample iteration");
            return false;
        }
        for (;;) {
            WriterHistoryOdbcSample *s = nullptr;
            if (WriterHistoryOdbcPlugin_nextSampleI(h_, &s, worker_) != kOk) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get next virtual sample");
                return false;
            }
            if (s == nullptr) {
                break;
            }
            const REDASequenceNumber vsn = s->parent.generatorSample.virtualSn;
            // The iteration is not bounded by the interval, so the end has to be checked here. It
            // relies on the samples arriving in rising virtual order.
            if (snLess(i.lastSn, vsn)) {
                break;
            }
            // An interval can mix old and new numbers even after its start was moved, so each
            // sample is checked against the new ones. A callback that returns nonzero is logged
            // and does not stop the rest.
            if (REDASequenceNumberIntervalList_containsSequenceNumber(newly_, &vsn) &&
                h_->callbacks.onApplicationAcknowledgement(
                    &h_->callbacks, &guid_, &vsn, nullptr, i.userData, i.userDataLength,
                    readerGuid_, sessionId_, &s->parent, callbackWorker_) != 0) {
                WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "calling on_app_ack");
            }
        }
        return WriterHistoryOdbcPlugin_endSampleIterationI(h_, worker_) == kOk;
    }

    WriterHistoryOdbc *h_;
    MIGRtpsAppAckPerVirtualWriter *entry_;
    const MIGRtpsGuid *readerGuid_;
    int32_t sessionId_;
    // Null when no callbacks are wanted; worker_ serves for everything else.
    REDAWorker *callbackWorker_;
    REDAWorker *worker_;
    const MIGRtpsGuid guid_;
    WriterHistoryRemoteReader *reader_ = nullptr;
    // Set by the merge in run: the numbers of this entry that the reader had not acknowledged
    // before. The steps after the early return may count on it being neither null nor empty.
    REDASequenceNumberIntervalList *newly_ = nullptr;
    // Nonzero once durableSubscription moved the reader's protocol position; recompute reads it.
    int advanced_ = 0;
};

// Nobody is left to wait for that acknowledgement: every virtual writer's
// stored samples take it at the next flag update.
void markEveryVirtualWriter(WriterHistoryOdbc *h, bool application) {
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    if (list == nullptr) {
        return;
    }
    // The lowest level of the skiplist links all nodes, so following forward[0] reaches each
    // virtual writer once.
    for (REDASkiplistNode *n = skiplistFirst(&list->virtualWriterSkiplist); n != nullptr;
         n = n->forward[0]) {
        auto *vw = static_cast<WriterHistoryVirtualWriter *>(n->userData);
        if (application) {
            WriterHistoryVirtualWriterList_markAppAckChanged(list, vw);
        } else {
            WriterHistoryVirtualWriterList_markDurAckChanged(list, vw);
        }
    }
}

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

extern "C" {

// Brings the flags up to date with the managers and returns 1 on success, 0 on failure. The cached
// samples come first, then the rows of the queued virtual writers, then the durable part. The
// history is not marked failed here; the callers do that.
int WriterHistoryOdbcPlugin_changeAppAckState(struct WriterHistoryOdbc *h, int commitNow,
                                              int *unblock, struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_changeAppAckState";
    int scratch = 0;
    int *out = unblock != nullptr ? unblock : &scratch;
    *out = 0;
    if (!visitCachedSamples(h, true, out, worker) ||
        !recomputeFirstAvailable(h, "get first available sn")) {
        return 0;
    }
    FlagUpdate update(h, appStatements(h), fn);
    // Without application acknowledgement no queue is walked, but the cache visit above and the
    // durable part below still take place.
    if (h->property.appAckEnabled && !walkQueue(h, true, update, worker)) {
        return 0;
    }
    if (!update.close(out)) {
        return 0;
    }
    int freed = 0;
    // Comes after the application statements so that a row is counted once. If a row gets both
    // flags in this call, the application statement does not count it, as the durable flag is
    // still missing; the durable one then finds the other flag set and counts it.
    if (!WriterHistoryOdbcPlugin_changeDurAckState(h, &freed, 0, 0, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "change dur ack state");
        return 0;
    }
    *out |= freed;
    // Without commitNow the transaction stays open for the caller, as in AppAck::run.
    return !commitNow || commitOperation(h, fn) ? 1 : 0;
}

// With full set, the cached samples are visited and the result is committed here; without it, both
// are up to the caller. force lets the call go ahead when no subscription is left, which is needed
// once after the last one was removed.
int WriterHistoryOdbcPlugin_changeDurAckState(struct WriterHistoryOdbc *h, int *unblock, int full,
                                              int force, struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_changeDurAckState";
    int scratch = 0;
    int *out = unblock != nullptr ? unblock : &scratch;
    *out = 0;
    if (!h->property.durableSubscriptionsEnabled || h->durableSubscriptionManager == nullptr ||
        (durableSubscriptions(h) == 0 && !force)) {
        return 1;
    }
    if (full) {
        if (!visitCachedSamples(h, false, out, worker)) {
            return 0;
        }
        REDASequenceNumber first{};
        if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                           "First available sequence number\n");
            return 0;
        }
    }
    FlagUpdate update(h, durStatements(h), fn);
    if (!walkQueue(h, false, update, worker) || !update.close(out)) {
        return 0;
    }
    return !full || commitOperation(h, fn) ? 1 : 0;
}

// For callers that have changed the durable state and want it in the flags now. With a nonzero
// period it does nothing and reports success. It only ever raises unblock, so the caller has to
// set it to 0 beforehand.
int WriterHistoryOdbc_changeDurAckStateNow(struct WriterHistoryOdbc *h, int *unblock,
                                           struct REDAWorker *worker) {
    if (!ackAtOnce(h)) {
        return 1;
    }
    int freed = 0;
    if (!WriterHistoryOdbcPlugin_changeDurAckState(h, &freed, 0, 0, worker)) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                       "Durable ACK state\n");
        return 0;
    }
    if (freed && unblock != nullptr) {
        *unblock = 1;
    }
    return 1;
}

int WriterHistoryOdbcPlugin_assertAppAckI(struct WriterHistoryOdbc *h, int *unblock,
                                          MIGRtpsAppAckPerVirtualWriter *entry,
                                          const struct MIGRtpsGuid *readerGuid, int32_t sessionId,
                                          struct REDAWorker *callbackWorker,
                                          struct REDAWorker *worker) {
    int scratch = 0;
    // The object holds the state of a single entry, so a new one is made for each call.
    AppAck ack(h, entry, readerGuid, sessionId, callbackWorker, worker);
    return ack.run(unblock != nullptr ? unblock : &scratch);
}

int WriterHistoryOdbcPlugin_assertAppAck(PAVO_WriterHistory_Plugin *, int *changed,
                                         PAVO_WriterHistory_Handle history,
                                         struct MIGRtpsAppAck *appAck,
                                         const struct MIGRtpsGuid *readerGuid, int32_t sessionId,
                                         struct REDAWorker *worker) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (changed != nullptr) {
        *changed = 0;
    }
    if (appAck == nullptr || readerGuid == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_PRECONDITION_FAILURE_s, "application acknowledgement");
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    // Each entry is merged and committed by itself. If the third of five fails, the first two
    // remain applied, changed may already be 1, and the last two are not looked at.
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(appAck);
         e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(appAck)) {
        int one = 0;
        const int rc = WriterHistoryOdbcPlugin_assertAppAckI(h, &one, e, readerGuid, sessionId,
                                                             worker, worker);
        if (one && changed != nullptr) {
            *changed = 1;
        }
        if (rc != kOk) {
            return rc;
        }
    }
    return kOk;
}

// Acts as if the reader had sent a message that covers everything each virtual writer has so far.
// Returns 1 on success and 0 on failure, unlike assertAppAckI, which returns a history code.
int WriterHistoryOdbcPlugin_appAckAllSamplesForReader(struct WriterHistoryOdbc *h, int *unblock,
                                                      const struct MIGRtpsGuid *readerGuid,
                                                      int32_t sessionId,
                                                      struct REDAWorker *worker) {
    if (unblock != nullptr) {
        *unblock = 0;
    }
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    if (list == nullptr) {
        return 1;
    }
    readClock(h, &h->now);
    // Virtual writers stay while a remote reader manager exists: the walk
    // goes on from a node while acknowledging.
    for (REDASkiplistNode *n = skiplistFirst(&list->virtualWriterSkiplist); n != nullptr;
         n = n->forward[0]) {
        auto *vw = static_cast<WriterHistoryVirtualWriter *>(n->userData);
        REDASequenceNumber last{};
        if (!WriterHistoryVirtualWriterList_getLastVirtualSn(list, vw, &last)) {
            WriterHistoryLog_exception(&MOX_LOG_GET_FAILURE_s, "last virtual SN");
            return 0;
        }
        // A last number of 0 means that the virtual writer has no sample yet, as numbers begin at
        // 1.
        if (last.high == 0 && last.low == 0) {
            continue;
        }
        // One interval from 1 to the last number. If the last number is 55 and the reader has
        // acknowledged up to 40, the merge reports only 41 to 55 as new, so repeating this for a
        // reader is cheap.
        REDASequenceNumberInterval interval{};
        interval.firstSn = REDASequenceNumber{0, 1};
        interval.lastSn = last;
        interval.userDataValid = 1;
        MIGRtpsAppAckPerVirtualWriter entry;
        MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &vw->virtualGuid, nullptr, &interval, 0);
        int one = 0;
        if (WriterHistoryOdbcPlugin_assertAppAckI(h, &one, &entry, readerGuid, sessionId, nullptr,
                                                  worker) != kOk) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "assert AppAck");
            return 0;
        }
        if (one && unblock != nullptr) {
            *unblock = 1;
        }
    }
    return 1;
}

int WriterHistoryOdbcPlugin_removeRemoteReader(PAVO_WriterHistory_Plugin *, int *changed,
                                               PAVO_WriterHistory_Handle history,
                                               const struct MIGRtpsGuid *readerGuid, int,
                                               int32_t sessionId, struct REDAWorker *worker) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    int scratch = 0;
    int *out = changed != nullptr ? changed : &scratch;
    *out = 0;
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    WriterHistoryRemoteReaderManager *rrm = h->remoteReaderManager;
    WriterHistoryRemoteReader *reader =
        rrm != nullptr && readerGuid != nullptr
            ? WriterHistoryRemoteReaderManager_findRemoteReader(rrm, readerGuid, 0)
            : nullptr;
    // An unknown reader, or a missing GUID, leaves nothing to undo and is a success.
    if (reader == nullptr) {
        return kOk;
    }
    if (!entryChecks(h, worker)) {
        return kError;
    }
    if (reader->refCount > 1) {
        // Another match still holds the reader.
        WriterHistoryRemoteReaderManager_removeRemoteReader(rrm, nullptr, reader, 0);
        return kOk;
    }
    WriterHistoryDurableSubscriptionManager *dsm = h->durableSubscriptionManager;
    // A durable subscription that is still registered outlives its reader and goes on waiting for
    // the samples. In that case nothing may be acknowledged on behalf of the reader that leaves.
    const bool subscriptionStays = reader->hasDurableSubscription && dsm != nullptr &&
                                   WriterHistoryDurableSubscriptionManager_findDurSub(
                                       dsm, reader->durableSubscriptionName) != nullptr;
    // Copied now, because the reader must not be read after its removal below, where the kind is
    // still needed.
    const bool isAppAck = reader->isAppAck != 0;
    int all = 0;
    // Has to happen while the reader is still registered, since run looks it up by its GUID and
    // ignores an unknown one.
    if (!subscriptionStays && isAppAck &&
        !WriterHistoryOdbcPlugin_appAckAllSamplesForReader(h, &all, readerGuid, sessionId,
                                                           worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "app ack all samples for reader");
        return fail(h);
    }
    WriterHistoryRemoteReaderManager_removeRemoteReader(rrm, nullptr, reader, 0);
    if (WriterHistoryOdbcReaderCursor *c = WriterHistoryOdbc_findReaderCursor(h, readerGuid)) {
        WriterHistoryOdbc_deleteReaderCursor(h, c);
    }
    // Other readers still acknowledge, so what the virtual writers count as acknowledged is worked
    // out again without the one that left. Otherwise samples that waited for it alone would go on
    // waiting.
    if (isAppAck && appAckReaders(h) > 0 &&
        !WriterHistoryRemoteReaderManager_updateAppAckState(rrm, nullptr, worker)) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                       "Application-acknowledgement state\n");
        return fail(h);
    }
    // It was the last one. Nothing is left to recompute from, so all virtual writers are queued,
    // and walkQueue, which finds no reader to wait for, flags all they stored.
    if (isAppAck && appAckReaders(h) == 0) {
        markEveryVirtualWriter(h, true);
    }
    int freed = 0;
    // Runs with any period, so what the reader held back is released at once, and commits by
    // itself.
    if (!WriterHistoryOdbcPlugin_changeAppAckState(h, 1, &freed, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "change app ack state");
        return fail(h);
    }
    *out = all || freed ? 1 : 0;
    return kOk;
}

int WriterHistoryOdbcPlugin_assertRemoteReader(PAVO_WriterHistory_Plugin *plugin, int *changed,
                                               PAVO_WriterHistory_Handle history,
                                               const struct MIGRtpsGuid *readerGuid,
                                               const char *durableSubscriptionName, int ackKind,
                                               int32_t sessionId, int active,
                                               struct REDAWorker *worker) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (changed != nullptr) {
        *changed = 0;
    }
    // A reader that does not acknowledge at application level ends the special case for the
    // writer's own samples in walkQueue. Without a durable subscription there is nothing more to
    // track for it.
    if (ackKind == 0) {
        h->allReadersAppAck = 0;
        if (durableSubscriptionName == nullptr) {
            return kOk;
        }
    }
    WriterHistoryRemoteReaderManager *rrm = h->remoteReaderManager;
    if (rrm == nullptr || readerGuid == nullptr) {
        return kOk;
    }
    if (!entryChecks(h, worker)) {
        return kError;
    }
    // An inactive reader is one that goes away, so the call becomes a removal, which also sets
    // changed.
    if (!active) {
        const int rc = WriterHistoryOdbcPlugin_removeRemoteReader(
            plugin, changed, history, readerGuid, ackKind, sessionId, worker);
        if (rc != kOk) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove virtual reader");
            return fail(h);
        }
        return kOk;
    }
    int reason = 0;
    int existed = 0;
    WriterHistoryRemoteReader *reader = WriterHistoryRemoteReaderManager_assertRemoteReader(
        rrm, &reason, &existed, readerGuid, durableSubscriptionName, ackKind != 0 ? 1 : 0);
    if (reader == nullptr) {
        if (reason == kNoRoom) {
            // Beyond the limit the reader is not tracked.
            WriterHistoryLog_exception(&MOX_LOG_ASSERT_FAILURE_s, "virtual reader");
            return kOk;
        }
        WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s, "virtual reader");
        return fail(h);
    }
    // A known reader already has its cursor and its acknowledgement state; only a new one goes
    // through the steps below.
    if (existed) {
        return kOk;
    }
    if (!WriterHistoryOdbc_createReaderCursor(h, readerGuid)) {
        WriterHistoryLog_fatal(&MOX_LOG_CREATION_FAILURE_s, "find sample");
        return fail(h);
    }
    // A new application-acknowledging reader of a volatile history without
    // durable subscriptions is never sent what was written before it came,
    // so it could never acknowledge it: those samples would stay
    // non-reclaimable for as long as the reader lives. It acknowledges them
    // on its behalf now, as the in-memory history does.
    if (ackKind != 0 && !keepsSamples(h) && !h->property.durableSubscriptionsEnabled) {
        int all = 0;
        if (!WriterHistoryOdbcPlugin_appAckAllSamplesForReader(h, &all, readerGuid, sessionId,
                                                               worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "app ack all samples for reader");
            return fail(h);
        }
        if (changed != nullptr) {
            *changed = all;
        }
    }
    return kOk;
}

int WriterHistoryOdbcPlugin_isSampleAppAck(
    PAVO_WriterHistory_Plugin *, int *isAppAck, PAVO_WriterHistory_Handle history,
    const struct PAVO_WriterHistory_OriginalWriterInfo *identity, struct REDAWorker *worker) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    // The question makes sense only with application acknowledgement turned on, so the call is
    // refused as a precondition failure and isAppAck is left untouched.
    if (!h->property.appAckEnabled || h->virtualWriterList == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_PRECONDITION_FAILURE);
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    *isAppAck = WriterHistoryVirtualWriterList_isSampleAppAck(
        h->virtualWriterList, nullptr, &identity->virtualWriterGuid, &identity->virtualSn, worker);
    return kOk;
}

// Makes the set of subscriptions equal to the given one: first all named ones are asserted, then
// those not named are removed. A null or empty sequence therefore removes every subscription.
// Additions alone do not touch the sample flags.
int WriterHistoryOdbcPlugin_setDurableSubscriptions(
    PAVO_WriterHistory_Plugin *, int *changed, PAVO_WriterHistory_Handle history,
    const struct PAVO_WriterHistory_DurableSubscriptionSeq *subscriptions,
    struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_setDurableSubscriptions";
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    int scratch = 0;
    int *out = changed != nullptr ? changed : &scratch;
    *out = 0;
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    WriterHistoryDurableSubscriptionManager *dsm = h->durableSubscriptionManager;
    if (!h->property.durableSubscriptionsEnabled || dsm == nullptr) {
        return kOk;
    }
    if (!entryChecks(h, worker)) {
        return fail(h);
    }
    const uint32_t n = subscriptions != nullptr ? subscriptions->length : 0;
    for (uint32_t i = 0; i < n; ++i) {
        const PAVO_WriterHistory_DurableSubscription &s = subscriptions->elements[i];
        // A missing name fails the history here, so the comparison of names further down can rely
        // on each name being present.
        if (s.name == nullptr || WriterHistoryDurableSubscriptionManager_assertDurSub(
                                     dsm, nullptr, s.name, s.quorum, worker) == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s, "durable subscription");
            return fail(h);
        }
    }
    bool removed = false;
    for (WriterHistoryDurableSubscription *d =
             WriterHistoryDurableSubscriptionManager_getFirstDurSub(dsm);
         d != nullptr;) {
        // Fetched before the removal, after which the current subscription can no longer be used
        // to go on.
        WriterHistoryDurableSubscription *next =
            WriterHistoryDurableSubscriptionManager_getNextDurSub(dsm);
        bool kept = false;
        for (uint32_t i = 0; i < n && !kept; ++i) {
            kept = std::strcmp(subscriptions->elements[i].name, d->name) == 0;
        }
        if (!kept) {
            WriterHistoryDurableSubscriptionManager_removeDurSub(dsm, nullptr, d);
            removed = true;
        }
        d = next;
    }
    if (removed) {
        // With no subscription left, nothing can be recomputed, so every virtual writer is queued
        // and all it stored becomes durably acknowledged. If some remain, their state is worked
        // out again below without the removed ones.
        if (WriterHistoryDurableSubscriptionManager_getDurSubCount(dsm) == 0) {
            markEveryVirtualWriter(h, false);
        }
        if (WriterHistoryDurableSubscriptionManager_getDurSubCount(dsm) > 0 &&
            !WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, nullptr, worker)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                           "Durable acknowledgement state\n");
            return fail(h);
        }
        // force is set because the count may be 0 now, and the call would otherwise return at once
        // and leave the samples waiting for a subscription that is gone.
        if (!WriterHistoryOdbcPlugin_changeDurAckState(h, out, 1, 1, worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "change dur ack state");
            return fail(h);
        }
    }
    if (h->attributes.durableSubscriptionMaxIntervals > 0 &&
        !WriterHistoryDurableSubscriptionManager_syncDurSubWithDb(dsm)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "synchronize dur sub with DB");
        return kError;
    }
    if (!commitOperation(h, fn)) {
        return fail(h);
    }
    return kOk;
}

int WriterHistoryOdbcPlugin_getDurableSubscriptionInfo(
    PAVO_WriterHistory_Plugin *, const struct PAVO_WriterHistory_DurableSubscriptionInfo **info,
    PAVO_WriterHistory_Handle history, const char *name, struct REDAWorker *) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    *info = nullptr;
    WriterHistoryDurableSubscriptionManager *dsm = h->durableSubscriptionManager;
    // Without durable subscriptions the call succeeds with a null info, so callers have to test
    // the pointer and not only the return code.
    if (!h->property.durableSubscriptionsEnabled || dsm == nullptr) {
        return kOk;
    }
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    WriterHistoryDurableSubscription *d =
        name != nullptr ? WriterHistoryDurableSubscriptionManager_findDurSub(dsm, name) : nullptr;
    // A name that is not found is no error here either; setDurableSubscriptionInfo, in contrast,
    // answers kError for it.
    if (d == nullptr) {
        WriterHistoryLog_warn(&MOX_LOG_ANY_FAILURE_s, "found durable subscription");
        return kOk;
    }
    // The info record is the subscription itself; the manager keeps it.
    *info = reinterpret_cast<const PAVO_WriterHistory_DurableSubscriptionInfo *>(d);
    return kOk;
}

int WriterHistoryOdbcPlugin_setDurableSubscriptionInfo(
    PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle history,
    const struct PAVO_WriterHistory_DurableSubscriptionInfo *info, struct REDAWorker *worker) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    WriterHistoryDurableSubscriptionManager *dsm = h->durableSubscriptionManager;
    if (!h->property.durableSubscriptionsEnabled || dsm == nullptr) {
        return kOk;
    }
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    WriterHistoryDurableSubscription *d =
        info != nullptr
            ? WriterHistoryDurableSubscriptionManager_findDurSub(dsm, info->subscription.name)
            : nullptr;
    // The state can only be merged into a subscription that exists; none is created here. The call
    // fails, but the history is not marked failed.
    if (d == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "found durable subscription");
        return kError;
    }
    for (REDAInlineListNode *n =
             REDAInlineList_getFirst(&info->subscription.virtualWriterStateList);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        // The cast takes the list node for the whole state record, so the node has to stay the
        // first member of that structure.
        auto *state = reinterpret_cast<WriterHistoryDurableSubscriptionVirtualWriter *>(n);
        if (!WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                dsm, d, nullptr, &state->virtualGuid, nullptr, &state->ackedIntervals, worker)) {
            WriterHistoryLog_fatalTemplate(
                &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                "Durable subscription application-acknowledgement state\n");
            return fail(h);
        }
    }
    // With a nonzero period the copied intervals are kept in the manager and reach the sample
    // flags later.
    if (!ackAtOnce(h)) {
        return kOk;
    }
    // The copied state enters the virtual writers before it is written.
    if (!WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, nullptr, worker) ||
        !WriterHistoryOdbcPlugin_changeDurAckState(h, nullptr, 1, 0, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "change dur ack state");
        return fail(h);
    }
    return kOk;
}

} // extern "C"
