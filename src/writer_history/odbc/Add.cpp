// Adding a sample to a database writer history: the write, dispose,
// unregister and end-of-coherent-set samples of the writer history driver.
#include <cstdio>
#include <cstring>

#include "common_plugin/Common.h"
#include "odbc/OdbcOps.h"
#include "writer_history/sampleKind.hpp"
#include "writer_history/writer_history_durableSubscription.h"
#include "writer_history/writer_history_remoteReader.h"
#include "writer_history/writer_history_virtualWriter.h"

namespace pavo::writer_history {
namespace {

using namespace odbcops;

constexpr const char *kFn = "WriterHistoryOdbcPlugin_addSample";
// The kind picks the path through run(): 0 to 3 pass through instanceSteps() and instanceState(),
// while 4 belongs to no instance and goes through endOfCoherentSet() instead. Kind 3 runs
// dispose() and then unregister() in one add.
constexpr int kWrite = 0;
constexpr int kUnregister = 1;
constexpr int kDispose = 2;
constexpr int kDisposeUnregister = 3;
constexpr int kCoherentSetEnd = 4;
// Results for an add that was turned down rather than broken. They reach the caller as they are,
// and fail() does not mark the history as failed for them, so later adds can still succeed.
constexpr int kNoRoom = 3;
constexpr int kNoRoomOnLoan = 4;
constexpr int kOutOfOrder = 8;
constexpr int kExpired = 9;
constexpr int kEmptyCoherentSet = 10;
constexpr int kDebugLevel = 0x20;

// A null GUID and an all-zero one mean the same here: no other source was named. createSample()
// then hands on a null source, and unregister() treats the request as the writer's own.
bool guidIsZero(const MIGRtpsGuid *g) {
    return g == nullptr ||
           (g->hostId == 0 && g->appId == 0 && g->instanceId == 0 && g->objectId == 0);
}

// Taking the array by reference fixes its size at 29, so sizeof gives the buffer length and not
// that of a pointer. When the conversion fails the text becomes an empty string, which keeps the
// log call that prints it from reading uninitialised characters.
void utcText(char (&text)[29], const MOXNtpTime &t) {
    if (!MOXOsapiUtility_getUtcTime(text, sizeof text, &t, 1, 1, 1)) {
        text[0] = '\0';
    }
}

// Holds borrowed pointers for the length of one call and owns nothing. The entry point guarantees
// that added and keyHash are non-null; the other pointers may be null and are tested, or passed
// on, where they are used.
struct AddArguments {
    int *added;
    PAVO_WriterHistory_Sample **samples;
    // Both outputs are optional and receive the same number. finish() computes it once if at least
    // one of them was given, and skips the computation when both are null.
    REDASequenceNumber *firstAvailableSn;
    REDASequenceNumber *firstAvailableSnCopy;
    int kind;
    const MIGRtpsKeyHash *keyHash;
    const MOXNtpTime *sourceTimestamp;
    const void *userData;
    // The write's source GUID (the driver passes it in the slot's GUID
    // argument). A directed write's reader comes through the driver's own
    // parameters, which its initializeSample reads.
    const MIGRtpsGuid *sourceGuid;
    const PAVO_WriterHistory_OriginalWriterInfo *original;
    const PAVO_WriterHistory_OriginalWriterInfo *related;
    // Null means that run() reads the clock itself.
    const MOXNtpTime *now;
    int mayCreateInstance;
    const PAVO_WriterHistory_TopicQueryInfo *topicQueryInfo;
    const void *params;
    REDAWorker *worker;
};

// One add, in the order of its steps; every failure after the sample was
// created leaves through fail().
class SampleAdd {
  public:
    // The arguments are kept by reference, so they must outlive this object. One object serves one
    // add: its flags start cleared and are not reset between runs.
    SampleAdd(WriterHistoryOdbc *h, const AddArguments &a) : h_(h), a_(a) {}

    // Runs the steps in a fixed order: checks that change no state of the sample tables, then
    // creation of the cached sample, then instance and limit accounting, then the rows, then the
    // counters and lists that depend on a stored sample. Before createSample() succeeds there is
    // nothing to undo, so the early steps return directly; the later ones must go through fail().
    int run() {
        const OneCommit oneCommit(h_);
        *a_.added = 0;
        // The outputs are cleared first, so that every early return leaves the caller with no
        // added sample and a null pointer instead of old values.
        if (a_.samples != nullptr) {
            a_.samples[0] = nullptr;
        }
        if (WriterHistoryOdbc_refusesOperations(h_)) {
            return kError;
        }
        // The repair comes before anything reads the numbers, counters or instances, because the
        // steps below base their decisions on that state. If it fails, the add ends before a
        // sample exists.
        if (h_->inconsistent && !WriterHistoryOdbc_restoreStateConsistency(h_, a_.worker)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                           "Repair inconsistent state\n");
            return kError;
        }
        // Both checks come before the clock, the timestamps and the next number are touched. A
        // refused number therefore costs nothing and does not mark the history as failed.
        if (ownNumberAlreadyUsed() || numberPastTheTop()) {
            return kError;
        }
        // This one reading serves the whole add: the lifespan check, the writer timestamp, the
        // next deadline and the end of the keep duration are all taken from it, so they agree with
        // each other.
        if (a_.now != nullptr) {
            h_->now = *a_.now;
        } else {
            readClock(h_, &h_->now);
        }
        int rc = timeOrder();
        if (rc != kOk) {
            return rc;
        }
        // A true result means the add ends here, and rc then holds either the expired result or an
        // error from storing the consumed number.
        if (expired(&rc)) {
            return rc;
        }
        // Must precede createSample() and finish(): it may move the next number forward to the one
        // the caller supplied, and finish() counts on from that value.
        identity();
        if ((rc = createSample()) != kOk) {
            return rc;
        }
        if (!payloadFits()) {
            return fail(kError);
        }
        if ((rc = acknowledgementBytes()) != kOk) {
            return fail(rc);
        }
        // An end-of-set sample has no instance, so instance_ stays null for the rest of the add.
        // The later steps test for that before they touch instance counters.
        if (a_.kind == kCoherentSetEnd) {
            if ((rc = endOfCoherentSet()) != kOk) {
                return fail(rc);
            }
        } else if ((rc = instanceSteps()) != kOk) {
            return fail(rc);
        }
        // The instance comes before the total because the keep-last removal in instanceSteps() can
        // free the place that this sample then takes in the history-wide limit.
        if ((rc = countSample()) != kOk) {
            return fail(rc);
        }
        // Has to run before storeRows(), which reads the rewrite flag set here to decide whether
        // the instance row is updated along with the sample row.
        if (a_.kind != kCoherentSetEnd && (rc = instanceState()) != kOk) {
            return fail(rc);
        }
        if ((rc = storeRows()) != kOk) {
            return fail(rc);
        }
        return finish();
    }

  private:
    // The number this add takes stays within what readers take: past it the
    // next number would leave the signed range (and go negative).
    bool numberPastTheTop() const {
        // Only a number that the caller supplied under this writer's own GUID becomes the sample's
        // number. With any other original writer the sample still takes the next number of this
        // history, so that is the one to test.
        const bool own =
            a_.original != nullptr && guidEqual(a_.original->virtualWriterGuid, h_->writerGuid);
        const REDASequenceNumber &sn = own ? a_.original->virtualSn : h_->nextSn;
        if (snUsable(sn)) {
            return false;
        }
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                           "Sample with sequence number (%d, %u): past the "
                                           "highest usable number (0x7FFFFFFF00000000)\n",
                                           sn.high, sn.low);
        return true;
    }

    // The writer's own numbers never repeat or go back: such an insert
    // would hit the sample table's primary key.
    bool ownNumberAlreadyUsed() const {
        // Numbers of another virtual writer are not judged here, since they do not become this
        // writer's sample numbers.
        if (a_.original == nullptr || !guidEqual(a_.original->virtualWriterGuid, h_->writerGuid)) {
            return false;
        }
        const REDASequenceNumber &sn = a_.original->virtualSn;
        // The number must be at least the next one and also above the last one stored. With 7
        // stored last and 8 next, both 8 and 12 pass, since gaps are allowed, while 7 and 5 are
        // refused.
        if (!snLess(sn, h_->nextSn) && snLess(h_->lastAvailableSn, sn)) {
            return false;
        }
        WriterHistoryLog_exceptionTemplate(
            &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
            "Sample with original sequence number (%d, %u) of the writer's own identity: it was "
            "already handed out.\n",
            sn.high, sn.low);
        return true;
    }

    // With scope 0 on a keyed history, a source timestamp is compared with the last one of its own
    // instance. Otherwise a single reference covers the whole history, and a late write to one key
    // is measured against writes to the others.
    bool instanceScope() const { return keyed(h_) && h_->property.destinationOrderScope == 0; }

    // Decides whether a source timestamp is accepted, and leaves in the history's last source
    // timestamp the value that the sample will carry. createSample() and the instance steps read
    // it from there, so this has to run before them.
    int timeOrder() {
        if (a_.sourceTimestamp == nullptr) {
            return kOk;
        }
        const MOXNtpTime ts = *a_.sourceTimestamp;
        bool held = false;
        // An end-of-set sample, or an order kind other than 1, skips the comparison; its timestamp
        // is simply taken over as the last one.
        if (a_.kind != kCoherentSetEnd && h_->property.destinationOrderKind == 1) {
            MOXNtpTime reference = h_->lastSourceTimestamp;
            if (instanceScope()) {
                const int rc =
                    WriterHistoryOdbcPlugin_instancePresent(&found_, h_, a_.keyHash, a_.worker);
                // The instance found here is kept in found_ so that findOrCreateInstance() need
                // not look it up a second time.
                if (rc == kOk) {
                    reference = found_->lastSourceTimestamp;
                } else if (rc == kNotFound) {
                    // A new instance has no earlier timestamp. Comparing the timestamp with itself
                    // lets the sample pass and still sets the flag that stores it as the
                    // instance's first reference.
                    reference = ts;
                } else {
                    WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                                       "Instance\n");
                    // A failed lookup is marked here by hand, because no sample exists yet and
                    // fail() would have nothing to work on.
                    WriterHistoryOdbc_setFailed(h_);
                    return kError;
                }
                // Set for the not-found result as well, so that found_ being null later reads as
                // "looked and absent" and not as "not looked yet".
                looked_ = true;
            }
            if (MOXNtpTime_compare(ts, reference) >= 0) {
                // Only noted here and written to the instance in storeRows(), after the sample
                // row. An add that is refused in between leaves the instance's reference time as
                // it was.
                instanceTimestampUpdate_ = instanceScope();
            } else {
                // Going back is tolerated up to a limit. With a last timestamp of 100 s and a
                // tolerance of 5 s the limit is 95 s: a sample at 97 s is accepted, one at 95 s
                // still passes, and one at 94 s is refused as out of order.
                MOXNtpTime limit{};
                MOXNtpTime_subtract(limit, reference, h_->property.sourceTimestampTolerance);
                if (MOXNtpTime_compare(ts, limit) < 0) {
                    char current[29];
                    char last[29];
                    utcText(current, ts);
                    utcText(last, limit);
                    WriterHistoryLog_warnTemplate(
                        &MOX_LOG_OUT_OF_ORDER_TEMPLATE,
                        "Current timestamp (%s) and last timestamp (%s)\n", current, last);
                    return kOutOfOrder;
                }
                // An accepted late sample does not pull the reference back. It is stamped with the
                // reference instead of its own time: in the case of 97 s against 100 s, the sample
                // carries 100 s.
                held = true;
                // With instance scope the reference was the instance's time, so that value
                // replaces the history-wide one. Without it found_ is null and the history already
                // holds the reference.
                if (found_ != nullptr) {
                    h_->lastSourceTimestamp = found_->lastSourceTimestamp;
                }
            }
        }
        if (!held) {
            h_->lastSourceTimestamp = ts;
        }
        return kOk;
    }

    // A write whose lifespan ended already consumes its number only.
    bool expired(int *rc) {
        const MOXNtpTime &lifespan = h_->property.lifespan;
        // Only writes expire. The key-only kinds and the end-of-set marker go on whatever the
        // lifespan is, and an infinite lifespan needs no arithmetic.
        if (a_.kind != kWrite || infinite(lifespan)) {
            return false;
        }
        MOXNtpTime_subtract(h_->lifespanLimit, h_->now, lifespan);
        if (MOXNtpTime_compare(h_->now, h_->lifespanLimit) > 0) {
            return false;
        }
        // Equality means that the first available number is the one about to be skipped. It has to
        // move along, or it would go on naming a number that has no sample: with both at 8, both
        // become 9.
        if (snEqual(h_->firstAvailableSn, h_->nextSn)) {
            h_->firstAvailableSn = snPlusOne(h_->firstAvailableSn);
        }
        h_->nextSn = snPlusOne(h_->nextSn);
        // When no counted sample has a row in the sample table, the consumed number is recorded
        // through the history's own row, as in storeRows(). Otherwise this path writes nothing to
        // the database.
        if (h_->sampleCount == h_->samplesNotInTable &&
            (!updateWriterHistoryRow(h_, kFn) || !commitOperation(h_, kFn))) {
            rollback(h_);
            WriterHistoryOdbc_setFailed(h_);
            *rc = kError;
            return true;
        }
        int64_t nowSec = 0;
        uint32_t nowNsec = 0;
        int64_t limitSec = 0;
        uint32_t limitNsec = 0;
        MOXNtpTime_unpackToNanosecI(&nowSec, &nowNsec, h_->now);
        MOXNtpTime_unpackToNanosecI(&limitSec, &limitNsec, h_->lifespanLimit);
        WriterHistoryLog_warnTemplate(
            &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
            "Sample. Current time (%lld sec and %u nsec), sample deadline (%lld sec and %u nsec)\n",
            static_cast<long long>(nowSec), nowNsec, static_cast<long long>(limitSec), limitNsec);
        *rc = kExpired;
        return true;
    }

    // Settles whose number the sample carries. An own original number replaces the next number:
    // with 8 next and 12 supplied, this sample becomes 12 and finish() leaves 13 as the next. The
    // gap is not filled later, as ownNumberAlreadyUsed() refuses numbers below the next one.
    void identity() {
        const bool own =
            a_.original == nullptr || guidEqual(a_.original->virtualWriterGuid, h_->writerGuid);
        if (a_.original != nullptr && own) {
            h_->nextSn = a_.original->virtualSn;
        }
        // A sample under the writer's own identity is new to its readers, so the flag that all of
        // them have acknowledged is cleared, and with it the manager's flag to skip the own
        // virtual writer. A sample on behalf of another writer leaves both alone.
        if (own) {
            h_->allReadersAppAck = 0;
            if (h_->remoteReaderManager != nullptr) {
                h_->remoteReaderManager->skipOwnVirtualWriter = 0;
            }
        }
    }

    // Places the sample in the cache and sets s_, which the remaining steps and fail() rely on. If
    // the cache cannot deliver one, the history is marked as failed here, since there is no sample
    // for fail() to take back.
    int createSample() {
        WriterHistoryOdbcNewSample n{};
        n.kind = a_.kind;
        // Only a write reserves payload space up front; the other kinds ask for zero.
        n.payloadSize = a_.kind == kWrite ? h_->shape.sampleUserDataSize[0] : 0;
        n.sourceGuid = guidIsZero(a_.sourceGuid) ? nullptr : a_.sourceGuid;
        n.instanceKeyHash = a_.kind != kCoherentSetEnd ? a_.keyHash : nullptr;
        n.writerTimestamp = &h_->now;
        // This is the value as timeOrder() left it and not the caller's argument, so a late sample
        // within the tolerance gets the later reference time.
        n.sourceTimestamp = &h_->lastSourceTimestamp;
        n.originalWriterInfo = a_.original;
        const int rc =
            WriterHistoryOdbcPlugin_sampleCacheAdd(&s_, h_, 1, &n, a_.params, 1, a_.worker);
        if (rc != kOk || s_ == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "add sample to cache");
            WriterHistoryOdbc_setFailed(h_);
            return kError;
        }
        // Samples inside an open set carry the first number of their group. The end marker is
        // excluded here.
        if (h_->inCoherentChanges && a_.kind != kCoherentSetEnd) {
            s_->groupSetFirstSn = h_->groupSetFirstSn;
        }
        const REDASequenceNumber &sn = s_->parent.generatorSample.sn;
        WriterHistoryLog_template(kDebugLevel, &MOX_LOG_ADDED_TEMPLATE,
                                  "A sample with sequence number (%d, %u) to the cache.", sn.high,
                                  sn.low);
        // The sample counts as lent from its creation, since it is handed to the caller at the
        // end. fail() sets the count back to zero before it removes the sample from the cache.
        ++s_->odbcLoanCount;
        return kOk;
    }

    // A payload larger than its column is refused before anything changed:
    // that write fails and the history goes on.
    // The payload fits its column. A key-only sample is measured once the
    // driver has put the key into it: until then its length is the whole
    // buffer's, which may be larger than a narrowed column.
    bool payloadFits() {
        // Called twice for key-only kinds: the first call from run() lets them through unmeasured,
        // and the second comes from instanceSteps() after the driver's fill. Other kinds are
        // measured on the first call.
        const WriterHistoryOdbcShape &shape = h_->shape;
        if (keyOnlyKind(a_.kind) && !keyOnlyFilled_) {
            return true;
        }
        // Each encapsulation has a column width of its own, so each buffer is compared with its
        // own limit. A length equal to the width still fits, and encapsulations without a buffer
        // are skipped.
        for (uint32_t i = 0; i < shape.encapsulationCount; ++i) {
            if (s_->userData[i].buffer.pointer != nullptr &&
                s_->userData[i].buffer.length > shape.sampleUserDataSize[i]) {
                WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s,
                                           "sample cannot be stored in database. Increase "
                                           "database_sample_buffer_max_size value");
                // Tells fail() that this error concerns one sample only, so the history is not
                // marked as failed even though the result is kError.
                refused_ = true;
                return false;
            }
        }
        return true;
    }

    // The virtual writer of the sample's identity, asserted once.
    int virtualWriter(WriterHistoryVirtualWriter **writer) {
        if (writer_ != nullptr || writerAsserted_) {
            *writer = writer_;
            return kOk;
        }
        writerAsserted_ = true;
        int reason = 0;
        int existed = 0;
        const REDASequenceNumber &vsn = s_->parent.generatorSample.virtualSn;
        writer_ = WriterHistoryVirtualWriterList_assertVirtualWriter(
            h_->virtualWriterList, &reason, &existed, &s_->virtualGuid, 0, vsn, vsn,
            s_->parent.generatorSample.sn, s_->parent.generatorSample.sn, a_.worker);
        *writer = writer_;
        if (writer_ != nullptr) {
            return kOk;
        }
        // Reason 5 is the resource limit, which the add survives: the callers then fall back to
        // treating the sample as acknowledged. For any other reason the open work is rolled back
        // and the add fails.
        if (reason == 5) {
            WriterHistoryLog_exceptionTemplate(
                &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "%s",
                "Creating virtual writer (writer_qos.writer_resource_limits.max_virtual_writers). "
                "Extra traffic could be generated\n");
            return kOk;
        }
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                       "Virtual writer\n");
        rollback(h_);
        return kError;
    }

    // Sets the two acknowledgement bytes and the sample state before anything is stored. Each byte
    // starts at 1, acknowledged, and becomes 0 only when there is someone to wait for and the
    // virtual writer list reports that the sample is still open.
    int acknowledgementBytes() {
        const MIGGeneratorSample &g = s_->parent.generatorSample;
        s_->isDurAck = 1;
        // The count of durable subscriptions is checked first so that no virtual writer is
        // asserted when nobody could acknowledge the sample.
        if (h_->property.durableSubscriptionsEnabled && h_->durableSubscriptionManager != nullptr &&
            WriterHistoryDurableSubscriptionManager_getDurSubCount(
                h_->durableSubscriptionManager) != 0) {
            WriterHistoryVirtualWriter *w = nullptr;
            if (virtualWriter(&w) != kOk) {
                return kError;
            }
            s_->isDurAck = w == nullptr ? 1
                                        : (WriterHistoryVirtualWriterList_isSampleDurAck(
                                               h_->virtualWriterList, w, &s_->virtualGuid,
                                               &g.virtualSn, &g.sn, a_.worker)
                                               ? 1
                                               : 0);
        }
        s_->isAppAck = 1;
        if (h_->property.appAckEnabled && h_->virtualWriterList != nullptr) {
            WriterHistoryVirtualWriter *w = nullptr;
            if (virtualWriter(&w) != kOk) {
                return kError;
            }
            if (w != nullptr && h_->remoteReaderManager != nullptr &&
                WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(
                    h_->remoteReaderManager) > 0) {
                // Reached only with at least one reader that acknowledges at application level.
                // Without such a reader the byte stays 1, so the sample does not wait for an
                // acknowledgement that cannot come.
                s_->isAppAck =
                    WriterHistoryVirtualWriterList_isSampleAppAck(
                        h_->virtualWriterList, w, &s_->virtualGuid, &g.virtualSn, a_.worker)
                        ? 1
                        : 0;
            }
        }
        const PAVO_WriterHistory_Property &p = h_->property;
        // Picks the starting state. Without acknowledgement on loan return, it follows the
        // keep-duration mode. With it, a history that keeps acknowledged samples marks them to be
        // kept if possible, and one that does not marks them as discarded, which later makes
        // storeRows() write no sample row.
        if (!p.acknowledgeOnLoanReturn) {
            s_->sampleState =
                h_->keepDurationMode == 0
                    ? WRITER_HISTORY_ODBC_SAMPLE_STATE_ELAPSED
                    : (h_->keepDurationAckRequired ? WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP
                                                   : WRITER_HISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED);
        } else if (p.keepAcknowledgedSamples) {
            s_->sampleState = WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE;
        } else {
            s_->sampleState = WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED;
            // A discarded sample waits for nobody, so both bytes are forced back to 1 whatever the
            // checks above found.
            s_->isAppAck = 1;
            s_->isDurAck = 1;
        }
        return kOk;
    }

    // Closes the open set and makes this sample its end marker. The history holds one such marker
    // at a time, so the marker of the set before is taken out of the counters and removed first.
    int endOfCoherentSet() {
        h_->inCoherentChanges = 0;
        // The first number is filled in by the first sample added to a set. If it is still
        // unknown, the set had no samples: the add is turned down, and fail() drops the marker
        // that was already created in the cache.
        if (isUnknown(h_->coherentSetFirstSn)) {
            h_->coherentSetFirstSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
            h_->groupSetFirstSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
            WriterHistoryLog_warnTemplate(&MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                                          "Sequence number. Coherent set is empty\n");
            return kEmptyCoherentSet;
        }
        // The pair of -1 and 0xFFFFFFFF is the value for an unknown number. Setting it here lets
        // the next set record its own first sample.
        h_->coherentSetFirstSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        h_->groupSetFirstSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        WriterHistoryOdbcSample *previous = h_->coherentSetEndMarker;
        if (previous != nullptr) {
            // The old marker leaves the two counters while it can still be examined. Each counter
            // has its own test, because a sample may count in one and not in the other.
            if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h_, previous, 0)) {
                --h_->nonReclaimableCount;
            }
            if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h_, previous, 1)) {
                --h_->protocolUnackedCount;
            }
            // Cleared before the removal, so that the history does not point at a sample that may
            // be gone, also when the removal fails.
            h_->coherentSetEndMarker = nullptr;
            int removed = 0;
            int instanceRemoved = 0;
            if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h_, previous,
                                                           1, 1, a_.worker)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check sample removal");
                return kError;
            }
        }
        h_->coherentSetEndMarker = s_;
        s_->parent.coherentSetSampleCount = h_->coherentSampleCount;
        return kOk;
    }

    // Sets instance_ to the instance of the key, creating it if the caller allows that. A history
    // without keys has at most one instance, which lives in the row buffers and is reused once it
    // has been counted.
    int findOrCreateInstance() {
        if (!keyed(h_)) {
            if (h_->instanceCount != 0) {
                instance_ = &h_->row.instance;
                return kOk;
            }
        } else {
            int rc = kOk;
            if (!looked_) {
                rc = WriterHistoryOdbcPlugin_instancePresent(&found_, h_, a_.keyHash, a_.worker);
            } else if (found_ == nullptr) {
                rc = kNotFound;
            }
            if (rc == kOk) {
                instance_ = found_;
                return kOk;
            }
            if (rc != kNotFound) {
                WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                                   "Instance\n");
                return kError;
            }
        }
        char text[40];
        // A missing instance is a normal result here and not a failure: the history stays usable,
        // and the caller learns that the key is unknown.
        if (!a_.mayCreateInstance) {
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                               "Instance with keyhash %s\n",
                                               keyHashText(*a_.keyHash, text));
            notFound_ = true;
            return kNotFound;
        }
        const int rc = WriterHistoryOdbcPlugin_addInstance(
            &instance_, h_, a_.keyHash, a_.userData, &h_->lastSourceTimestamp, &h_->now, a_.worker);
        // Only a real error is logged as fatal. Any other result, such as a lack of room, is
        // passed up unchanged.
        if (rc == kError) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                           "New instance with key hash %s\n",
                                           keyHashText(*a_.keyHash, text));
        }
        return rc;
    }

    // Ties the sample to its instance, lets the driver fill key-only samples, and then enforces
    // the limits per instance. The counts go up before the limits are checked, so the comparisons
    // below include the new sample.
    int instanceSteps() {
        int rc = findOrCreateInstance();
        if (rc != kOk) {
            return rc;
        }
        // Set before the driver callback below, which reads the instance through the sample.
        s_->odbcInstance = instance_;
        s_->parent.instance = instance_;
        ++instance_->sampleCount;
        ++instance_->cachedSampleCount;
        // From here on fail() must take the instance's sample count back; a failure before this
        // point leaves the instance alone.
        instanceCounted_ = true;
        char text[40];
        WriterHistoryLog_template(kDebugLevel, &MOX_LOG_REGISTER_TEMPLATE,
                                  "Instance with key hash %s\n",
                                  keyHashText(instance_->keyHash, text));
        // An instance with a sample must not stay on the list of empty ones. fail() puts it back
        // if its count returns to zero.
        if (emptyLists(h_)) {
            WriterHistoryOdbc_leaveEmptyList(instance_);
        }
        if (keyOnlyKind(a_.kind)) {
            if (h_->callbacks.initializeSample != nullptr) {
                // The driver reads the instance from the sample and the add in
                // progress from itself.
                rc = h_->callbacks.initializeSample(&h_->callbacks, &s_->parent, a_.params, 1, 0,
                                                    nullptr, a_.worker);
                // The driver's own result is handed up as it is, and fail() decides from it
                // whether the history is marked as failed.
                if (rc != 0) {
                    return rc;
                }
            }
            // Set even when there is no callback, so that the check below really measures the
            // buffers.
            keyOnlyFilled_ = true;
            if (!payloadFits()) {
                return kError;
            }
            // Done after the fill, so that the inline QoS and the changeable fields taken over are
            // those the driver has written.
            WriterHistoryOdbcSample_adoptInlineQos(s_, h_->shape.sampleInlineQosDataSize);
            WriterHistoryOdbcSample_storeChangeableFields(s_, h_->shape.sampleInlineQosDataSize);
        }
        const PAVO_WriterHistory_Property &p = h_->property;
        // History kind 0 keeps the last samples. With a depth of 1, the second write brings the
        // count to 2, which is above 1, so the oldest sample goes; the first write brings it to 1
        // and removes nothing.
        if (p.historyKind == 0 && instance_->sampleCount > p.historyDepth) {
            // The offer stands only for this one call. It is withdrawn right after, so that other
            // removals delete their rows in the normal way.
            h_->rowReplacement.offered = mayReplaceRow() ? 1 : 0;
            h_->rowReplacement.taken = 0;
            const int removed =
                WriterHistoryOdbcPlugin_removeOldestInstanceSample(h_, instance_, a_.worker);
            h_->rowReplacement.offered = 0;
            // The taken row is noted before the result of the removal is checked, so this object
            // knows about a row still in the table whichever way the call ended.
            if (h_->rowReplacement.taken != 0) {
                replacing_ = true;
                replacedSn_ = h_->rowReplacement.sn;
                h_->rowReplacement.taken = 0;
            }
            if (!removed) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove oldest instance sample");
                return kError;
            }
        }
        // A limit of -1 means no limit. The replaced row is deleted first because making room may
        // read or change the sample table, where that row would otherwise still stand for a sample
        // already removed.
        if (p.maxSamplesPerInstance != -1 && instance_->sampleCount > p.maxSamplesPerInstance) {
            if (!deleteReplacedRow()) {
                return kError;
            }
            // The two helpers report success in opposite ways: the keyed one returns nonzero, the
            // other returns zero. Swapping the comparisons would turn a full instance into one
            // with room.
            const bool room =
                keyed(h_)
                    ? WriterHistoryOdbcPlugin_createInstanceResources(h_, instance_, a_.worker) != 0
                    : WriterHistoryOdbcPlugin_createResources(h_, 0, 1, 0, 0, a_.worker) == 0;
            if (!room) {
                return noRoom(instance_->deletedCachedSampleCount > 0);
            }
        }
        // Counted only after the limits have passed, so a sample refused above becomes neither the
        // first of its set nor part of its size.
        if (h_->inCoherentChanges) {
            if (isUnknown(h_->coherentSetFirstSn)) {
                h_->coherentSetFirstSn = s_->parent.generatorSample.sn;
            }
            ++h_->coherentSampleCount;
        }
        return kOk;
    }

    // Chooses between two refusals. If samples that are no longer in the table are still held in
    // memory, a loan is what blocks the room and the caller gets 4; otherwise the limit itself was
    // reached and the result is 3.
    int noRoom(bool onLoan) {
        if (onLoan) {
            WriterHistoryLog_warnTemplate(
                &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "%s",
                "Instances are not in the database but still exist and there is a loan on them "
                "or one of their samples. (writer_qos.resource_limits.max_instances)\n");
            return kNoRoomOnLoan;
        }
        WriterHistoryLog_warnTemplate(
            &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "%s",
            "Exceeded the number of samples. (writer_qos.resource_limits.max_samples)\n");
        return kNoRoom;
    }

    // Raises the total first and then compares, so with a maximum of 10 the eleventh sample gives
    // 11 and asks for room. The flag is set before the check so that fail() lowers the total again
    // if there is none.
    int countSample() {
        setSampleCount(h_, h_->sampleCount + 1);
        sampleCounted_ = true;
        const int32_t max = h_->property.maxSamples;
        if (max != -1 && h_->sampleCount > max) {
            // As with the limit per instance, the row left for replacement has to go before room
            // is made in the table.
            if (!deleteReplacedRow()) {
                return kError;
            }
            if (WriterHistoryOdbcPlugin_createResources(h_, 0, 1, 0, 0, a_.worker) != 0) {
                return noRoom(h_->samplesNotInTable > 0);
            }
        }
        return kOk;
    }

    // The keep-last removal may leave the oldest sample's row (cached or
    // not) for this add to write its own row over, one statement in place
    // of a delete and an insert, when nothing between the two reads the
    // sample table or writes elsewhere: a write of a registered instance,
    // stored, in in-memory state. A step that could touch the table first
    // deletes the row as the removal would have.
    bool mayReplaceRow() const {
        return inMemoryState(h_) && a_.kind == kWrite && instance_->registered &&
               s_->sampleState != WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED;
    }

    // Carries out the delete that the keep-last removal left undone, and does nothing if no row is
    // waiting. The flag is cleared first, so the row is handled once even when the delete fails
    // and is rolled back.
    bool deleteReplacedRow() {
        if (!replacing_) {
            return true;
        }
        replacing_ = false;
        // The number goes into the shared row buffer that the delete statement reads, so it has to
        // be set right before the statement runs.
        h_->row.targetSn = WriterHistoryOdbcRow_snToBigint(&replacedSn_);
        if (!execManual(h_, h_->statements.deleteSampleStmt,
                        "WriterHistoryOdbcPlugin_removeOldestInstanceSample", "delete sample")) {
            rollback(h_);
            return false;
        }
        return true;
    }

    // The new row over the replaced one; inserted when that row was not
    // there after all.
    bool storeSampleRow() {
        if (replacing_) {
            replacing_ = false;
            h_->row.targetSn = WriterHistoryOdbcRow_snToBigint(&replacedSn_);
            WriterHistoryOdbcStatement &st = h_->statements.replaceSampleStmt;
            if (!execManual(h_, st, kFn, "replace sample")) {
                return false;
            }
            // An update that matches nothing succeeds without storing anything, so the row count
            // is what shows whether the sample was written. With one row the work is done; with
            // zero the code falls through to the insert.
            SQLLEN rows = 0;
            if (!WriterHistoryOdbc_checkStatement(h_, odbc(h_).rowCount(st.handle, &rows),
                                                  st.handle, 0, kFn, "count replaced rows")) {
                return false;
            }
            if (rows == 1) {
                return true;
            }
        }
        return execManual(h_, h_->statements.insertSampleStmt, kFn, "insert sample");
    }

    // Marks the instance as disposed and has its row rewritten. An instance that was already
    // disposed and registered needs no change, so repeating the dispose does not count it twice.
    int dispose() {
        WriterHistoryOdbcInstance *i = instance_;
        if (i->disposed && i->registered) {
            return kOk;
        }
        // Runs before the flags change, while the instance still shows its old state; the new
        // state's counter and its peak are raised afterwards.
        WriterHistoryOdbcPlugin_decrementInstanceStatistics(i, h_);
        raise(h_->statistics.disposedInstanceCount, h_->statistics.peakDisposedInstanceCount);
        i->disposeTime = h_->lastSourceTimestamp;
        // Disposing an unregistered instance registers it again, and the history's count of
        // registered instances must follow.
        if (!i->registered) {
            i->registered = 1;
            ++h_->registeredInstanceCount;
        }
        i->disposed = 1;
        rewriteInstance_ = true;
        targetList_ = &h_->disposedInstanceList;
        // Outside in-memory state the disposed keys are also tracked in a cache of their own,
        // which must match the flag. write() removes the key when the instance comes back to life.
        if (!inMemoryState(h_) && !disposedCacheAdd(h_, i->keyHash)) {
            char text[40];
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                           "Instance with key hash %s to cache\n",
                                           keyHashText(i->keyHash, text));
            return kError;
        }
        return kOk;
    }

    // Releases the writer's registration and moves the instance to the unregistered list. When it
    // follows dispose() in one add, its target list replaces the one chosen there.
    int unregister() {
        WriterHistoryOdbcInstance *i = instance_;
        // An unregister on behalf of another source leaves the instance
        // registered for this writer, as the in-memory history does.
        if (!i->registered || !guidIsZero(a_.sourceGuid)) {
            return kOk;
        }
        WriterHistoryOdbcPlugin_decrementInstanceStatistics(i, h_);
        raise(h_->statistics.unregisteredInstanceCount,
              h_->statistics.peakUnregisteredInstanceCount);
        i->registered = 0;
        --h_->registeredInstanceCount;
        rewriteInstance_ = true;
        targetList_ = &h_->unregisteredInstanceList;
        if (!WriterHistoryOdbcPlugin_checkRemoveInstance(nullptr, h_, i, 0, a_.worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check instance removal");
            return kError;
        }
        return kOk;
    }

    // Brings the instance to the alive state, sets its next deadline and decides whether its row
    // needs an update. Plain writes to a live instance avoid that update unless a setting depends
    // on the stored times.
    int write() {
        WriterHistoryOdbcInstance *i = instance_;
        const PAVO_WriterHistory_Property &p = h_->property;
        const int replacement = p.instanceReplacementKind;
        if (keyed(h_) && (!infinite(p.deadline) || !p.keepAcknowledgedSamples)) {
            rewriteInstance_ = true;
        }
        // Only an instance that was not alive before changes the statistics, so a series of writes
        // to a live instance counts it once.
        if (i->disposed || !i->registered) {
            i->aliveTime = h_->lastSourceTimestamp;
            WriterHistoryOdbcPlugin_decrementInstanceStatistics(i, h_);
            raise(h_->statistics.aliveInstanceCount, h_->statistics.peakAliveInstanceCount);
            if (!i->registered) {
                // The row must exist before the instance is registered again, since storeRows()
                // updates only rows that are in the database and does not insert missing ones.
                if (keyed(h_) && !i->inDatabase && !insertInstanceRow(i)) {
                    return kError;
                }
                i->registered = 1;
                ++h_->registeredInstanceCount;
            }
            if (i->disposed) {
                i->disposed = 0;
                if (!inMemoryState(h_) && !disposedCacheRemove(h_, i->keyHash)) {
                    char text[40];
                    WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                                   "Instance with key hash %s from cache\n",
                                                   keyHashText(i->keyHash, text));
                    return kError;
                }
                // A return from the disposed state needs the row for kinds 2 to 5. Further down,
                // kinds 1 and 3 to 5 need it on each keyed write. A kind 2 instance is thus not
                // marked by these two tests for a second write in a row, while a kind 3 instance
                // is marked each time.
                if (replacement >= 2 && replacement <= 5) {
                    rewriteInstance_ = true;
                }
            }
        }
        // Adding an infinite duration to the time would give no usable deadline, so the current
        // time is stored instead.
        if (infinite(p.deadline)) {
            i->nextDeadline = h_->now;
        } else {
            MOXNtpTime_add(i->nextDeadline, h_->now, p.deadline);
        }
        if (keyed(h_)) {
            i->aliveTime = h_->lastSourceTimestamp;
            if (replacement == 1 || (replacement >= 3 && replacement <= 5)) {
                rewriteInstance_ = true;
            }
        }
        targetList_ = &h_->instanceList;
        return kOk;
    }

    bool insertInstanceRow(WriterHistoryOdbcInstance *i) {
        if (!WriterHistoryOdbcPlugin_copyToODBCInstance(&h_->row, i)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy instance");
            return false;
        }
        if (!execAutocommit(h_, h_->statements.insertInstanceStmt, kFn, "insert instance")) {
            return false;
        }
        // Set only after the insert succeeded, because storeRows() relies on this flag before it
        // updates the row.
        i->inDatabase = 1;
        return true;
    }

    // Applies the sample's effect to the instance. For kind 3 the dispose comes first and the
    // unregister second, so the instance ends up both disposed and unregistered. A failure in the
    // first step skips the second and the move between lists.
    int instanceState() {
        int rc = kOk;
        if (a_.kind == kDispose || a_.kind == kDisposeUnregister) {
            rc = dispose();
        }
        if (rc == kOk && (a_.kind == kUnregister || a_.kind == kDisposeUnregister)) {
            rc = unregister();
        }
        if (rc == kOk && a_.kind == kWrite) {
            rc = write();
        }
        if (rc == kOk && inMemoryState(h_) && keyed(h_) && targetList_ != nullptr) {
            WriterHistoryOdbcInstance *i = instance_;
            // A node can hang in one list at a time, so it leaves its old list before it joins the
            // new one. Adding it at the back also makes the most recently changed instance the
            // last, even if the list stays the same.
            if (i->instanceNode.list != nullptr) {
                REDAInlineList_removeNodeEA(i->instanceNode.list, &i->instanceNode);
            }
            REDAInlineList_addNodeToBackEA(targetList_, &i->instanceNode);
        }
        return rc;
    }

    // Writes the sample row, then the instance row if it changed, then the history row if needed,
    // and commits them together. A failure in a statement or the commit rolls back, so the tables
    // do not keep half an add.
    int storeRows() {
        const bool discarded = s_->sampleState == WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED;
        if (!discarded) {
            if (!WriterHistoryOdbcPlugin_copyToODBCSample(&h_->row, s_)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy sample");
                return kError;
            }
            if (!storeSampleRow()) {
                rollback(h_);
                return kError;
            }
            s_->inDatabase = 1;
            // Remembers the changeable fields as they now stand in the row, as was done for
            // key-only samples after the driver's fill.
            WriterHistoryOdbcSample_storeChangeableFields(s_, h_->shape.sampleInlineQosDataSize);
        }
        if (instance_ != nullptr && keyed(h_)) {
            if (instanceTimestampUpdate_) {
                instance_->lastSourceTimestamp = *a_.sourceTimestamp;
                rewriteInstance_ = true;
            }
            // An instance without a row has nothing to update, so a pending rewrite is skipped for
            // it.
            if (rewriteInstance_ && instance_->inDatabase) {
                if (!WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdate(&h_->row, instance_)) {
                    WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy instance for update");
                    rollback(h_);
                    return kError;
                }
                if (!execManual(h_, h_->statements.updateInstanceManualStmt, kFn,
                                "update instance")) {
                    rollback(h_);
                    return kError;
                }
            }
        }
        // A discarded sample exists only in the cache. It still counts in the total, and this
        // second counter records how much of the total has no row. It must be raised before the
        // comparison of the two further down.
        if (discarded) {
            s_->inDatabase = 0;
            ++h_->samplesNotInTable;
            notInTableCounted_ = true;
            if (instance_ != nullptr) {
                ++instance_->deletedCachedSampleCount;
            }
        }
        // The old value is kept so that fail() can restore it if one of the statements below, or a
        // later step, fails.
        savedLastAvailableSn_ = h_->lastAvailableSn;
        lastAvailableChanged_ = true;
        h_->lastAvailableSn = s_->parent.generatorSample.sn;
        // Equal counts mean that no sample has a row, so the history's own row is updated. With 3
        // samples of which 3 are not in the table it is written; with 3 and 2 it is left alone.
        if (h_->sampleCount == h_->samplesNotInTable && !updateWriterHistoryRow(h_, kFn)) {
            rollback(h_);
            return kError;
        }
        if (!commitOperation(h_, kFn)) {
            rollback(h_);
            return kError;
        }
        return kOk;
    }

    // Builds the in-memory record for the sample and links it into the instance's list and the
    // list ordered for the whole history. finish() calls this only in in-memory state and after
    // the next number has advanced.
    int sampleInfo() {
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(
            a_.kind == kCoherentSetEnd
                ? nullptr
                : REDAFastBufferPool_getBufferWithSize(h_->sampleInfoPool, -1));
        // The end marker has one record inside the history instead of one from the pool. A nonzero
        // number shows that it still serves the marker before, and it must be unlinked before it
        // is cleared and reused.
        if (a_.kind == kCoherentSetEnd) {
            if (h_->ownSampleInfo.sn.low != 0 || h_->ownSampleInfo.sn.high != 0) {
                WriterHistoryOdbc_removeSampleInfoByPtr(h_, &h_->ownSampleInfo, a_.worker);
            }
            info = &h_->ownSampleInfo;
        } else if (info == nullptr) {
            // An empty pool is not an error yet: records that are no longer valid are returned to
            // it and one more attempt is made.
            if (!WriterHistoryOdbc_removeInvalidSampleInfo(h_, a_.worker)) {
                WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                               "Invalid sample info\n");
                return kError;
            }
            info = static_cast<WriterHistoryOdbcSampleInfo *>(
                REDAFastBufferPool_getBufferWithSize(h_->sampleInfoPool, -1));
            if (info == nullptr) {
                WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                               "Sample info\n");
                return kError;
            }
        }
        *info = WriterHistoryOdbcSampleInfo{};
        info->sn = s_->parent.generatorSample.sn;
        info->kind = a_.kind;
        info->writerTimestamp = h_->now;
        info->instance = instance_;
        // The end of the keep duration is fixed here from the time of this add, so with 100 s now
        // and a duration of 5 s it is 105 s.
        MOXNtpTime_add(info->keepDurationEnd, h_->now, h_->keepDuration);
        if (instance_ != nullptr) {
            REDAInlineList_addNodeToBackEA(&instance_->sampleInfoList, &info->node);
        }
        // Numbers are unique in this list, so an existing entry means the bookkeeping is broken
        // and is treated like a failed insert.
        int existed = 0;
        if (REDASkiplist_assertNodeEA(&h_->sampleInfoList, &existed, info, 0, 0) == nullptr ||
            existed) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                           "Node in sample info list\n");
            return kError;
        }
        info_ = info;
        if (h_->writerDepthInForce && instance_ != nullptr) {
            WriterHistoryOdbc_updateInstanceLowestDurabilityDepthVirtualSampleInfoOnAddingSample(
                h_, info);
        }
        const uint8_t state = s_->sampleState;
        // If the history was waiting at this number, the sample's state decides whether it stays
        // there or moves on. The next number has already been advanced: for sample 7 the value
        // stays 7 or becomes 8.
        if (snEqual(h_->firstNonReclaimableSn, info->sn)) {
            h_->firstNonReclaimableSn = state == 1 || state == 2 ? info->sn : h_->nextSn;
        }
        if (snEqual(h_->firstNonElapsedSn, info->sn)) {
            h_->firstNonElapsedSn = state == 1 || state == 3 ? info->sn : h_->nextSn;
        }
        if (h_->firstNonReclaimableSampleInfo == nullptr && state != 4 && state != 5) {
            h_->firstNonReclaimableSampleInfo = info;
        }
        return kOk;
    }

    // Registers the sample with the virtual writer list under this writer's GUID, and a second
    // time under the original writer's GUID and number if that is a different writer. Failures are
    // logged and do not undo the add, whose rows are already committed.
    void virtualSamples() {
        if (h_->virtualWriterList == nullptr) {
            return;
        }
        const REDASequenceNumber &sn = s_->parent.generatorSample.sn;
        WriterHistoryVirtualSample *own = nullptr;
        if (!WriterHistoryVirtualWriterList_addVirtualSample(h_->virtualWriterList, &own, &sn, &sn,
                                                             &h_->writerGuid, s_->isAppAck,
                                                             s_->isDurAck, s_, a_.worker)) {
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                               "Virtual sample\n");
        }
        WriterHistoryVirtualSample *second = nullptr;
        if (a_.original != nullptr && !guidEqual(a_.original->virtualWriterGuid, h_->writerGuid) &&
            !WriterHistoryVirtualWriterList_addVirtualSample(
                h_->virtualWriterList, &second, &sn, &a_.original->virtualSn,
                &a_.original->virtualWriterGuid, s_->isAppAck, s_->isDurAck, s_, a_.worker)) {
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                               "Virtual sample\n");
        }
        // The record exists only in in-memory state. Either pointer may be null: the second if
        // there is no foreign original writer, and both if their registration failed.
        if (info_ != nullptr) {
            info_->virtualSample = own;
            info_->secondVirtualSample = second;
        }
    }

    // Runs after the rows are stored: reports the first available number, advances the next one
    // and updates counters and lists. The caller's sample pointer and the added flag are set last,
    // so they announce only an add that went through.
    int finish() {
        REDASequenceNumber first{};
        REDASequenceNumber *target =
            a_.firstAvailableSn != nullptr ? a_.firstAvailableSn : a_.firstAvailableSnCopy;
        if (target != nullptr) {
            if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h_)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "compute first available sn");
                return fail(kError);
            }
            *target = first;
            if (a_.firstAvailableSn != nullptr && a_.firstAvailableSnCopy != nullptr) {
                *a_.firstAvailableSnCopy = first;
            }
        }
        // Advanced only now, so an add that failed earlier does not use up its number. It must
        // come before sampleInfo(), which uses the new value for positions that move past this
        // sample.
        h_->nextSn = snPlusOne(h_->nextSn);
        if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h_, s_, 0)) {
            ++h_->nonReclaimableCount;
            if (instance_ != nullptr) {
                ++instance_->nonReclaimableSampleCount;
            }
        }
        // Counted apart from the counter above, with a different last argument to the test, and
        // taken back in the same way when an end marker is replaced.
        if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h_, s_, 1)) {
            ++h_->protocolUnackedCount;
        }
        if (inMemoryState(h_) && sampleInfo() != kOk) {
            return fail(kError);
        }
        // The sample is lent: its instance stays while it is (the loan's
        // return balances this count).
        if (instance_ != nullptr) {
            ++instance_->lentSampleCount;
        }
        virtualSamples();
        WriterHistoryOdbcDatabaseConnection *c = h_->connection;
        // With a volume above 1, the commit is made once that many changes have gathered: for 3,
        // the first two adds only count, and the third commits and restarts at zero. A volume of 1
        // or less makes this step do nothing.
        if (c->checkpointVolume > 1 && ++c->changesSinceCommit >= c->checkpointVolume) {
            commit(h_, kFn);
            c->changesSinceCommit = 0;
        }
        if (a_.samples != nullptr) {
            a_.samples[0] = &s_->parent;
        }
        *a_.added = 1;
        return kOk;
    }

    // Takes back what the add did so far, guided by the flags that the steps set, and returns the
    // given result unchanged. It needs a sample, so it may be called only after createSample()
    // succeeded.
    int fail(int rc) {
        // A step that ends the add without an error leaves the table as
        // the removal would have; after an error the add rolled back.
        if (rc != kError && rc != 1) {
            (void)deleteReplacedRow();
        }
        replacing_ = false;
        // The history must not keep pointers to a sample that is about to leave the cache, so both
        // places that could refer to it are cleared first.
        if (h_->coherentSetEndMarker == s_) {
            h_->coherentSetEndMarker = nullptr;
        }
        if (h_->previousSample == s_) {
            h_->previousSample = nullptr;
        }
        const REDASequenceNumber sn = s_->parent.generatorSample.sn;
        // If the failed sample was the first available one, that number becomes unknown, since it
        // no longer names a sample.
        if (snEqual(sn, h_->firstAvailableSn)) {
            h_->firstAvailableSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        }
        if (lastAvailableChanged_) {
            h_->lastAvailableSn = savedLastAvailableSn_;
        }
        if (notInTableCounted_) {
            --h_->samplesNotInTable;
        }
        if (instanceCounted_) {
            // The cache's removal callback takes the cached count back.
            --instance_->sampleCount;
            if (notInTableCounted_) {
                --instance_->deletedCachedSampleCount;
            }
            if (emptyLists(h_) && instance_->sampleCount == 0) {
                WriterHistoryOdbc_moveToEmptyList(h_, instance_);
            }
        }
        // A lent sample is not free to go, so the loan taken in createSample() is given up before
        // the removal. The sample must not be used after this call.
        s_->odbcLoanCount = 0;
        if (!WriterHistoryOdbcCache_removeNode(&h_->sampleCache, s_, a_.worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove sample from cache");
        }
        // The total is lowered after the sample has left the cache, and only if countSample() had
        // raised it.
        if (sampleCounted_) {
            setSampleCount(h_, h_->sampleCount - 1);
        }
        // Only a real error disables the history. A lack of room, an unknown instance, an empty
        // set or an oversized payload ends this add alone.
        if ((rc == kError || rc == 1) && !refused_) {
            WriterHistoryOdbc_setFailed(h_);
        }
        return rc;
    }

    WriterHistoryOdbc *h_;
    const AddArguments &a_;
    // Set by createSample() and owned by the cache, as are the samples it replaces; this object
    // just points at it.
    WriterHistoryOdbcSample *s_ = nullptr;
    WriterHistoryOdbcInstance *instance_ = nullptr;
    WriterHistoryOdbcInstance *found_ = nullptr;
    WriterHistoryOdbcSampleInfo *info_ = nullptr;
    WriterHistoryVirtualWriter *writer_ = nullptr;
    REDAInlineList *targetList_ = nullptr;
    REDASequenceNumber savedLastAvailableSn_{};
    // Number of the row that the keep-last removal left in the table; meaningful only while
    // replacing_ is true.
    REDASequenceNumber replacedSn_{};
    // The add was refused before it changed anything: the history stays usable.
    bool refused_ = false;
    // The driver has filled the key-only sample (its payload is measured).
    bool keyOnlyFilled_ = false;
    bool writerAsserted_ = false;
    bool looked_ = false;
    bool notFound_ = false;
    bool instanceTimestampUpdate_ = false;
    bool rewriteInstance_ = false;
    bool instanceCounted_ = false;
    bool sampleCounted_ = false;
    bool notInTableCounted_ = false;
    bool lastAvailableChanged_ = false;
    bool replacing_ = false;
};

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;

extern "C" {

// Entry point of the driver table: gathers the arguments, fills in defaults for optional ones and
// runs a single SampleAdd. The two unnamed parameters are not used.
int WriterHistoryOdbcPlugin_addSample(
    PAVO_WriterHistory_Plugin *, int *added, struct PAVO_WriterHistory_Sample **samples, int32_t *,
    struct REDASequenceNumber *firstAvailableSn, struct REDASequenceNumber *firstAvailableSnCopy,
    PAVO_WriterHistory_Handle history, int kind, const struct MIGRtpsKeyHash *keyHash,
    const MOXNtpTime *sourceTimestamp, const void *userData, const struct MIGRtpsGuid *sourceGuid,
    const struct PAVO_WriterHistory_OriginalWriterInfo *originalWriterInfo,
    const struct PAVO_WriterHistory_OriginalWriterInfo *relatedWriterInfo, const MOXNtpTime *now,
    int mayCreateInstance, const struct PAVO_WriterHistory_TopicQueryInfo *topicQueryInfo,
    const void *params, struct REDAWorker *worker) {
    // Stands in when the caller does not want the added flag, so that the steps can write it
    // without a test.
    int scratch = 0;
    // Used as the key hash when none is given, for instance on a history without keys, so that
    // lookups and log texts have something to point at. It must live until run() returns, because
    // the arguments hold its address.
    const MIGRtpsKeyHash none{};
    const AddArguments a{added != nullptr ? added : &scratch,
                         samples,
                         firstAvailableSn,
                         firstAvailableSnCopy,
                         kind,
                         keyHash != nullptr ? keyHash : &none,
                         sourceTimestamp,
                         userData,
                         sourceGuid,
                         originalWriterInfo,
                         relatedWriterInfo,
                         now,
                         mayCreateInstance,
                         topicQueryInfo,
                         params != nullptr ? params : userData,
                         worker};
    SampleAdd add(static_cast<WriterHistoryOdbc *>(history), a);
    return add.run();
}

} // extern "C"
