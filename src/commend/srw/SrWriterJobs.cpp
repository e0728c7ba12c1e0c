// The job groups of an asynchronous reliable writer and the compare
// functions that find an equal job in them.
#include <bit>
#include <cstring>

#include "commend/filterStatus.hpp"
#include "event/event_jobDispatcher.h"
#include "mig/dataAdd.hpp"
#include "mig/heldMessage.hpp"
#include "mig/mig_rtpsMessage.h"
#include "mig/submessageCount.hpp"
#include "pavo/wrapping.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_skiplist.h"
#include "reda/reda_worker.h"
#include "reda/sequenceNumber.hpp"
#include "srw/SrWriterServiceImpl.h"

using pavo::commend::SrCursor;
using namespace pavo::commend::srw;

namespace {

using SampleJob = COMMENDSrWriterServiceSampleJobStorage;
using FragmentJob = COMMENDSrWriterServiceFragmentJobStorage;

// Builds the fixed-size attribute that names a group by its kind and writer. AgentRun::job() later
// copies the same struct back out of job.groupAttribute to learn which kind of job it has and
// which writer to open, so a change to the storage struct affects both ends. The struct must not
// outgrow MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE, because it is copied into the buffer whole.
MOXEventJobDispatcherGroup *assertGroup(COMMENDSrWriterService *s, int32_t kind,
                                        const REDAWeakReference &writer, int32_t maxJobs,
                                        MOXEventJobDispatcherCompareFunction compare) {
    unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
    COMMENDSrWriterServiceJobGroupStorage storage;
    // Zeroed as raw bytes, padding included, and so is the buffer it is copied into. The attribute
    // therefore carries no leftover stack bytes, and the part behind the struct is zero as well.
    std::memset(&storage, 0, sizeof storage);
    storage.kind = kind;
    storage.writer = writer;
    std::memcpy(attribute, &storage, sizeof storage);
    const MOXEventJobDispatcherGroupProperty property{maxJobs,
                                                      MOX_EVENT_JOB_DISPATCHER_PRUNE_TIMEOUT, 0};
    return MOXEventJobDispatcher_assertGroup(s->parent.facade->jobDispatcher, compare, nullptr,
                                             attribute, &property);
}

} // namespace

namespace pavo::commend::srw {

// Fills the three group pointers of the writer in table order and stops at the first failure.
// Groups asserted before the failure stay set in w, and the failing one is left null.
// removeJobGroups() skips null pointers, so it can undo a half-finished call as long as the
// pointers not reached were null beforehand.
bool assertJobGroups(COMMENDSrWriterService *s, COMMENDSrWriterServiceWriterRW &w,
                     const REDAWeakReference &writer, int32_t maxJobs) {
    // One row per group: its kind, the member of w that receives the pointer, the function that
    // finds an equal job, and the text for the log. New samples and repaired samples share a
    // compare function because both are identified by sequence number. Fragment repairs need their
    // own, since several ranges of one sample can be pending.
    const struct {
        int32_t kind;
        MOXEventJobDispatcherGroup *COMMENDSrWriterServiceWriterRW::*group;
        MOXEventJobDispatcherCompareFunction compare;
        const char *failure;
    } groups[] = {
        {COMMEND_SRW_JOB_GROUP_SAMPLE, &COMMENDSrWriterServiceWriterRW::sampleJobGroup,
         COMMENDSrWriterServiceSampleJobStorage_compare, "assert job group"},
        {COMMEND_SRW_JOB_GROUP_REPAIR_SAMPLE, &COMMENDSrWriterServiceWriterRW::repairSampleJobGroup,
         COMMENDSrWriterServiceSampleJobStorage_compare, "assert repair sample group"},
        {COMMEND_SRW_JOB_GROUP_REPAIR_FRAGMENT,
         &COMMENDSrWriterServiceWriterRW::repairFragmentJobGroup,
         COMMENDSrWriterServiceFragmentJobStorage_compare, "assert repair fragment group"}};
    if (s->parent.facade->jobDispatcher == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, groups[0].failure);
        return false;
    }
    for (const auto &g : groups) {
        // The result is stored before it is tested, so a failed group leaves null in the writer
        // and not an older pointer.
        w.*g.group = assertGroup(s, g.kind, writer, maxJobs, g.compare);
        if (w.*g.group == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, g.failure);
            return false;
        }
    }
    return true;
}

// Goes on after a failed removal so that the remaining groups are still tried, and returns false
// if one of them failed. A pointer is cleared whether or not its removal succeeded, so a second
// call finds nothing left to remove.
bool removeJobGroups(COMMENDSrWriterService *s, COMMENDSrWriterServiceWriterRW &w,
                     REDAWorker *worker) {
    bool ok = true;
    for (MOXEventJobDispatcherGroup **group :
         {&w.sampleJobGroup, &w.repairSampleJobGroup, &w.repairFragmentJobGroup}) {
        if (*group == nullptr) {
            continue;
        }
        if (!MOXEventJobDispatcher_removeGroup(s->parent.facade->jobDispatcher, *group, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "remove job group");
            ok = false;
        }
        *group = nullptr;
    }
    return ok;
}

} // namespace pavo::commend::srw

extern "C" {

// The order of the numbers' bytes in memory, as memcmp gives it; the
// dispatcher compares every defined job of the group with each new one, so
// this stays a pair of loads.
int COMMENDSrWriterServiceSampleJobStorage_compare(const void *left, const void *right) {
    // The comparison below loads a sequence number as one 64-bit word. It is valid only while the
    // struct has exactly that size; a larger one would be compared in part.
    static_assert(sizeof(REDASequenceNumber) == sizeof(uint64_t));
    uint64_t a = 0;
    uint64_t b = 0;
    std::memcpy(&a, &static_cast<const SampleJob *>(left)->sn, sizeof a);
    std::memcpy(&b, &static_cast<const SampleJob *>(right)->sn, sizeof b);
    if (a == b) {
        return 0;
    }
    // On a little-endian machine the byte at the lowest address ends up least significant in the
    // loaded word, the reverse of what memcmp looks at first. Swapping restores that order. The
    // outcome is not numeric: with equal high words, low word 1 (bytes 01 00 00 00) sorts after
    // low word 256 (bytes 00 01 00 00). Use it to find equal jobs, not to order samples by age.
    if constexpr (std::endian::native == std::endian::little) {
        a = __builtin_bswap64(a);
        b = __builtin_bswap64(b);
    }
    return a < b ? -1 : 1;
}

// Unlike the sample compare, this one compares the sequence numbers by value, the high word first.
// The fragment range is looked at only when both jobs concern the same sample.
int COMMENDSrWriterServiceFragmentJobStorage_compare(const void *left, const void *right) {
    const auto *a = static_cast<const FragmentJob *>(left);
    const auto *b = static_cast<const FragmentJob *>(right);
    if (a->sn.high != b->sn.high) {
        return a->sn.high > b->sn.high ? 1 : -1;
    }
    if (a->sn.low != b->sn.low) {
        return a->sn.low > b->sn.low ? 1 : -1;
    }
    // Both ends of a range are inclusive, and two ranges that share a fragment count as the same
    // job. Ranges 0 to 3 and 3 to 5 give 0, while 0 to 3 and 4 to 6 give 1. The 1 means
    // "different" and says nothing about which range comes first.
    return a->lastFragment < b->firstFragment || a->firstFragment > b->lastFragment ? 1 : 0;
}

} // extern "C"

// ---------------------------------------------------------------------------
// The agent of a locator's jobs and the send-data event.

namespace {

using WriterRO = COMMENDSrWriterServiceWriterRO;
using WriterRW = COMMENDSrWriterServiceWriterRW;
using ReaderKey = COMMENDSrWriterServiceRemoteReaderKey;
using ReaderRO = COMMENDSrWriterServiceRemoteReaderRO;
using ReaderRW = COMMENDSrWriterServiceRemoteReaderRW;
using LocatorKey = COMMENDWriterServiceLocatorKey;
using LocatorRW = COMMENDWriterServiceLocatorRW;
using GroupRW = COMMENDSrWriterServiceGroupRW;
using Scheduled = COMMENDSrWriterServiceScheduledJobStorage;
using ScheduledJob = MOXEventJobDispatcherScheduledJob;

// Size of AgentRun::loans_. send() stores a new loan without a bounds check, so a call must start
// with fewer than this many. The end of send() and refused() keep that rule by finishing the
// message and giving the loans back once the array is full.
constexpr int kLoansMax = 32;
constexpr MIGRtpsGuid kNoReader{0, 0, 0, 0};
// A sample with neither of these flags has no payload to encode, so send() and scheduleOn() skip
// the serialization step for it.
constexpr uint8_t kPayloadFlags = MIG_RTPS_DATA_FLAG_D | MIG_RTPS_DATA_FLAG_K;
constexpr int kBitmapBits = MIG_RTPS_BITMAP_BITS_MAX;

using pavo::reda::snCompare;
using pavo::reda::snIsZero;
using pavo::reda::snLess;
using pavo::reda::snMax;
using pavo::reda::snPlus;
bool isValid(const REDAWeakReference &r) {
    return r.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}
bool same(const REDAWeakReference &a, const REDAWeakReference &b) {
    return REDAWeakReference_compare(&a, &b) == 0;
}
void logFailure(const char *what) {
    COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
}
// Gives a bitmap with no bit set but with its full width already in place, starting at base. It is
// what a reader's or a group's NACK set is reset to once its requests have been taken over by a
// repair.
MIGRtpsBitmap emptySet(const REDASequenceNumber &base) {
    MIGRtpsBitmap out;
    std::memset(&out, 0, sizeof out);
    out.base = base;
    out.numBits = kBitmapBits;
    return out;
}

// One agent run for one locator.
class AgentRun {
  public:
    AgentRun(COMMENDSrWriterService *s, const REDAWeakReference &locator, REDAWorker *worker)
        : s_(s), locatorWR_(locator), worker_(worker), generator_(s->parent.facade->generator) {}
    // Covers the early returns of run(), which leave before reaching its own call of end(). After
    // a normal run this second call does nothing, because end() remembers that it has run.
    ~AgentRun() { end(); }

    int run(int granted, REDASkiplist *jobs);

  private:
    // What run() does after a job. kDone moves on to the next one. kDropped also moves on, after
    // setting the job's cost to zero so that it is not met again. kStop is a failure that ends the
    // run and leaves the job's cost as it was. kWait ends the run because the tokens are used up,
    // with the job still partly unpaid.
    enum class Step { kDone, kDropped, kStop, kWait };
    // Opens the four cursors of the run. Two of them walk the remote reader table: readers_ stays
    // on the reader of the current job, whose record reader_ points into, while readers3_ is free
    // to move to other readers for statistics, pending acknowledgements and virtual heartbeats.
    // Using one cursor for both would move the job's reader away in the middle of a send.
    bool start() {
        writers_ =
            SrCursor(s_->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule, worker_);
        locators_ =
            SrCursor(s_->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, false, kSubmodule, worker_);
        readers_ = SrCursor(s_->remoteReaderCursor, COMMEND_SRW_REMOTE_READER_TABLE_NAME, false,
                            kSubmodule, worker_);
        readers3_ = SrCursor(s_->remoteReaderCursor3, COMMEND_SRW_REMOTE_READER_TABLE_NAME, false,
                             kSubmodule, worker_);
        // Without it the run's messages go as they are cut.
        held_ = s_->agentMessagePerWorker != nullptr
                    ? static_cast<MIGHeldMessage *>(
                          REDAWorker_assertObject(worker_, s_->agentMessagePerWorker))
                    : nullptr;
        // The held message is left out of the test on purpose: a null held_ is a supported mode in
        // which messages are sent one by one, not a failure.
        return writers_ && locators_ && readers_ && readers3_;
    }
    Step open(const COMMENDSrWriterServiceJobGroupStorage &group);
    Step job(ScheduledJob &job, bool last, int &tokens);
    Step send(ScheduledJob &job, int kind, Scheduled &scheduled, uint32_t affordable, bool wholeJob,
              bool piggyback, bool virtualHeartbeat);
    bool heartbeats(bool piggyback, bool virtualHeartbeat);
    bool flushHeartbeat();
    using AddFailure = pavo::mig::AddFailure;
    AddFailure addData(MIGGeneratorSample *sample, int kind, int32_t index);
    AddFailure addFragments(MIGGeneratorSample *sample, int kind, Scheduled &scheduled,
                            uint32_t total, uint32_t count, uint32_t index0);
    Step notFound(int kind, const REDASequenceNumber &sn);
    Step refused(int kind, const REDASequenceNumber &sn);
    // Begins a message to the run's one locator. It needs w_ and locatorKey_, so open() calls it
    // after both are set. A message begun here must be closed by finish(), which picks its
    // counterpart by the same test of held_; that pointer does not change after start(), so the
    // pair always matches.
    bool begin() {
        awaitSend(*w_);
        // A message of a run that joins the worker's hold begins as cheaply
        // as the last joined one left the worker's context.
        MIGGeneratorSecurityProperty *security = &w_->localWriter.securityProperty;
        const int begun =
            held_ != nullptr
                ? pavo::mig::HeldMessage_beginMessage(generator_, &locatorKey_->locatorWR, 1,
                                                      w_->transportPriority, security, worker_)
                : MIGGenerator_beginMessage(generator_, -1, nullptr, &locatorKey_->locatorWR, 1,
                                            w_->transportPriority, security, worker_);
        if (begun == 0) {
            logFailure("beginMessage");
            return false;
        }
        open_ = true;
        return true;
    }
    // Ends the current message. Its submessages join the run's held
    // message, which goes when the next part would not fit it or, with
    // last, at once: a run of small samples fills datagrams up to the
    // locator's message size. A part that cannot join (protection, hooks,
    // a reader's destination left in effect) goes alone, after what was
    // held.
    bool finish(bool last) {
        bool ok = true;
        if (open_) {
            // Cleared before the attempt, so a message that fails to finish is not finished a
            // second time when end() runs.
            open_ = false;
            bool joinedFirst = false;
            ok = held_ != nullptr
                     ? pavo::mig::HeldMessage_finish(held_, generator_, &joinedFirst, worker_) != 0
                     : MIGGenerator_finishMessage(generator_, worker_) != 0;
            if (!ok) {
                logFailure("finishMessage");
            }
        }
        // Runs even when finishing the current message failed: submessages joined from earlier
        // jobs are complete by themselves and still go out. The failure is reported all the same.
        if (last && !sendHeld()) {
            ok = false;
        }
        return ok;
    }
    // What the run joined so far goes now.
    bool sendHeld() {
        if (!pavo::mig::HeldMessage_isEmpty(held_) &&
            !pavo::mig::HeldMessage_send(held_, generator_, worker_)) {
            logFailure("send held message");
            return false;
        }
        return true;
    }
    // Gives back the samples lent by onDataRequest. Call it after finish(), because until then the
    // message may still refer to the samples' buffers. The count returns to zero even if a
    // callback fails, so a loan is not handed back twice.
    bool returnLoans() {
        bool ok = true;
        // w_ is null when no writer was opened, and then there are no loans either, because send()
        // is reached only after a successful open().
        COMMENDWriterSampleListener *l = w_ != nullptr ? w_->sampleListener : nullptr;
        for (int i = 0; i < loanCount_; ++i) {
            Loan &loan = loans_[i];
            // Only a buffer that send() asked for is returned. One that was already attached to
            // the sample belongs to somebody else and stays where it is.
            if (l != nullptr && loan.serialized && loan.sample->serializedData != nullptr) {
                if (l->onReturnSerializationBuffer != nullptr &&
                    !l->onReturnSerializationBuffer(l, ro_->localWriter.presentationWriterInfo,
                                                    loan.sample, loan.id, worker_)) {
                    logFailure("return serialization buffer");
                    ok = false;
                }
                // A null pointer is what send() takes as "not serialized yet". Without this reset,
                // the next user of the sample would take a buffer that was already given back. It
                // comes before onDataLoanFinish, after which the sample must not be touched.
                loan.sample->serializedData[loan.index].buffer = REDABuffer{0, nullptr};
            }
            if (l != nullptr && l->onDataLoanFinish != nullptr) {
                l->onDataLoanFinish(l, loan.sample, ro_->localWriter.presentationWriterInfo,
                                    worker_);
            }
        }
        loanCount_ = 0;
        return ok;
    }
    // Closes the run in an order that matters. An owed HEARTBEAT needs the message still open, the
    // loans can go back only after the message is finished, and the cursors come last, because
    // ro_, w_ and l_ point into the records they hold and the earlier steps use them. The cursors
    // are finished in the reverse order of their opening.
    void end() {
        if (ended_) {
            return;
        }
        ended_ = true;
        if (open_) {
            (void)flushHeartbeat();
        }
        (void)finish(true);
        (void)returnLoans();
        readers3_.finish();
        readers_.finish();
        locators_.finish();
        writers_.finish();
    }
    // Adds what was sent to the writer's, the locator's and the matched readers' statistics. The
    // reader is named only when the message was addressed to it alone; otherwise null is passed.
    void countSent(int kind, int64_t bytes, uint32_t statsKind, bool sample) {
        const int pair = kind == COMMEND_SRW_JOB_GROUP_SAMPLE ? kStatPushed : kStatPulled;
        if (sample) {
            countSample(w_->statisticsStorage.pairs, pair, bytes);
        } else {
            // Fragments add their bytes to the last two of the pair's four words and leave the
            // first two alone: for pair 1 those are words 6 and 7. addFragments() calls
            // countSample() with zero bytes once the last fragment is out, so a fragmented sample
            // is counted once and not per message.
            w_->statisticsStorage.pairs[4 * pair + 2] += bytes;
            w_->statisticsStorage.pairs[4 * pair + 3] += bytes;
        }
        if (l_->statsLocator != nullptr) {
            countForDestination(
                static_cast<COMMENDSrWriterServiceStatsLocatorRW *>(l_->statsLocator)->statistics,
                statsKind, bytes);
        }
        (void)COMMENDSrWriterServiceMatchedStats_updateRemoteReader(
            l_, addressed_ ? &jobReader_ : nullptr, statsKind, bytes, readers3_.get());
    }

    // A sample on loan, with what is needed to give it back: whether send() had it serialized, the
    // encapsulation id that the return callback wants, and the index of the buffer to clear.
    struct Loan {
        MIGGeneratorSample *sample;
        bool serialized;
        int16_t id;
        int32_t index;
    };

    COMMENDSrWriterService *s_;
    REDAWeakReference locatorWR_;
    REDAWorker *worker_;
    MIGGenerator *generator_;
    SrCursor writers_, locators_, readers_, readers3_;
    // Set at the very end of open(), when the writer, the locator and the first message are all
    // there. Later jobs rely on it to skip the whole of open().
    bool ready_ = false;
    // True while a message is begun and not yet finished. end() writes an owed HEARTBEAT only in
    // that case.
    bool open_ = false;
    bool ended_ = false;
    // This and the writer and locator pointers after it lead into records held by writers_ and
    // locators_. They are set once by open() and must not be used after end() has finished those
    // cursors.
    const uint32_t *oid_ = nullptr;
    const WriterRO *ro_ = nullptr;
    WriterRW *w_ = nullptr;
    const LocatorKey *locatorKey_ = nullptr;
    LocatorRW *l_ = nullptr;
    int32_t encapsulationIndex_ = 0;
    int heartbeatKind_ = 1;
    Loan loans_[kLoansMax] = {};
    MIGHeldMessage *held_ = nullptr;
    int loanCount_ = 0;
    // The current job's destination.
    MIGRtpsGuid destination_ = kNoReader;
    // Stays null unless the job is addressed to a single reader; then it points into that reader's
    // record.
    const MIGGeneratorReceiverHandles *handles_ = nullptr;
    bool addressed_ = false;
    // The job's reader alone, which reads no session submessages.
    bool plain_ = false;
    REDAWeakReference jobReader_ = REDA_WEAK_REFERENCE_INVALID;
    // Null for a job without a reader. job() closes the record and clears this pointer before it
    // returns normally, so code that runs between jobs, such as end(), must not count on it.
    ReaderRW *reader_ = nullptr;
    const ReaderKey *readerKey_ = nullptr;
    const ReaderRO *readerRO_ = nullptr;
    // No other job of the run follows the current one.
    bool lastJob_ = true;
    // A piggyback HEARTBEAT owed for the samples added so far: it goes once
    // after the run's last sample to that destination, so that a message of
    // several samples carries one HEARTBEAT and draws one ACKNACK.
    bool heartbeatPending_ = false;
    // The highest number a repair job of the run sent: the locator a repair
    // goes to may have been told of less (a reader whose samples go to its
    // multicast locators is repaired on a unicast one), and the HEARTBEAT
    // after a repair covers the repaired sample.
    REDASequenceNumber pendingRepairSn_{0, 0};
    REDASequenceNumber pendingRepairVirtualSn_{0, 0};
    bool pendingPlain_ = false;
    // Copied when the HEARTBEAT is postponed, because job() overwrites destination_, handles_ and
    // plain_ for the next job before the HEARTBEAT is written.
    MIGRtpsGuid pendingDestination_ = kNoReader;
    const MIGGeneratorReceiverHandles *pendingHandles_ = nullptr;
};

// Writes the postponed HEARTBEAT under the destination it was recorded for, then restores the
// current job's. If job 1 repaired reader A and job 2 is for reader B, send() calls this at the
// start of job 2: A gets its HEARTBEAT, and the sample that follows must go to B again.
bool AgentRun::flushHeartbeat() {
    if (!heartbeatPending_) {
        return true;
    }
    // Cleared first, so a failing attempt is not repeated by the flush in end().
    heartbeatPending_ = false;
    const MIGRtpsGuid destination = destination_;
    const MIGGeneratorReceiverHandles *handles = handles_;
    const bool plain = plain_;
    destination_ = pendingDestination_;
    handles_ = pendingHandles_;
    plain_ = pendingPlain_;
    const bool ok = heartbeats(true, false);
    destination_ = destination;
    handles_ = handles;
    plain_ = plain;
    return ok;
}

// Opens the writer, the locator and the first message for the first job that gets this far; later
// calls return at once. The writer comes from that job's group alone, so the code counts on the
// jobs of one agent belonging to one writer. A writer that is gone drops the job and leaves ready_
// false, and the next job tries again.
AgentRun::Step AgentRun::open(const COMMENDSrWriterServiceJobGroupStorage &group) {
    if (ready_) {
        return Step::kDone;
    }
    if (!writers_.gotoReference(group.writer, true)) {
        return Step::kDropped;
    }
    oid_ = writers_.key<uint32_t>();
    ro_ = oid_ != nullptr ? writers_.readOnly<WriterRO>() : nullptr;
    w_ = ro_ != nullptr ? writers_.modify<WriterRW>() : nullptr;
    if (w_ == nullptr) {
        return Step::kStop;
    }
    if (w_->sampleListener == nullptr || w_->activityListener == nullptr) {
        // Forgets the writer again, so the clean-up in end() does not work with a writer that has
        // lost its listeners.
        w_ = nullptr;
        return Step::kDropped;
    }
    if (!REDACursor_gotoWeakReference(locators_.get(), nullptr, &locatorWR_)) {
        COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                        COMMEND_SRW_LOCATOR_TABLE_NAME);
        return Step::kStop;
    }
    locatorKey_ = locators_.key<LocatorKey>();
    l_ = locatorKey_ != nullptr ? locators_.modify<LocatorRW>() : nullptr;
    if (l_ == nullptr) {
        return Step::kStop;
    }
    encapsulationIndex_ = l_->designatedEncapsulationIndex;
    heartbeatKind_ = heartbeatKindOf(*w_);
    if (!begin()) {
        return Step::kStop;
    }
    ready_ = true;
    return Step::kDone;
}

// Adds one whole sample to the open message. Batching decides the form first, so a batching writer
// uses DATA_BATCH even with sessions on; the session form needs sessions and a destination that is
// not plain. The counters move only after the add succeeded.
AgentRun::AddFailure AgentRun::addData(MIGGeneratorSample *sample, int kind, int32_t index) {
    using pavo::mig::DataSubmessage;
    int32_t size = 0;
    const char *name = "DATA";
    DataSubmessage submessage = DataSubmessage::kData;
    if (w_->batching) {
        name = "DATA_BATCH";
        submessage = DataSubmessage::kDataBatch;
    } else if (w_->sessions && !plain_) {
        name = "DATA_SESSION";
        submessage = DataSubmessage::kDataSession;
    }
    AddFailure failure = AddFailure::kNone;
    if (!pavo::mig::addSample(generator_, submessage, &size, &destination_, *oid_, handles_, sample,
                              index, &failure, worker_)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, name);
        // A failed add that gave no cause becomes kNotSent. Passing kNone on would make send()
        // treat the sample as sent.
        return failure == AddFailure::kNone ? AddFailure::kNotSent : failure;
    }
    const bool pushed = kind == COMMEND_SRW_JOB_GROUP_SAMPLE;
    if (pushed) {
        w_->pushCount = pavo::wrappingNext(w_->pushCount);
    } else {
        w_->repairCount = pavo::wrappingNext(w_->repairCount);
    }
    countSent(kind, size, pushed ? COMMEND_SRW_STATS_PUSHED : COMMEND_SRW_STATS_PULLED, true);
    // While no slowest reader is recorded, the first reader of this locator is entered. If its
    // lookup fails the field stays as it is, and the next sample tries again.
    if (w_->statistics->slowestReaderGuid.objectId == 0 && l_->remoteReaderCount > 0 &&
        REDACursor_gotoWeakReference(readers3_.get(), nullptr, &l_->remoteReaderWR[0])) {
        const auto *key = static_cast<const ReaderKey *>(REDACursor_getKeyFnc(readers3_.get()));
        if (key != nullptr) {
            w_->statistics->slowestReaderGuid = key->readerGuid;
        }
    }
    return AddFailure::kNone;
}

// Adds up to count fragments, starting at the fragment that scheduled.nextFragment names. index0
// is the same position counted from 0 within the total fragments of this job, while nextFragment
// counts from 1 within the sample. With total 10, nextFragment 4, index0 3 and count 4, fragments
// 4 to 7 go out and nextFragment ends at 8.
AgentRun::AddFailure AgentRun::addFragments(MIGGeneratorSample *sample, int kind,
                                            Scheduled &scheduled, uint32_t total, uint32_t count,
                                            uint32_t index0) {
    // The generator sends the messages it fills with fragments at once:
    // what the run joined of the jobs before them goes first.
    if (!sendHeld()) {
        return AddFailure::kNotSent;
    }
    const bool pushed = kind == COMMEND_SRW_JOB_GROUP_SAMPLE;
    uint32_t index = index0;
    uint32_t sent = 0;
    while (index < total && sent < count) {
        int32_t added = 0;
        int32_t bytes = 0;
        AddFailure failure = AddFailure::kNone;
        const int ok = pavo::mig::addSampleFragments(
            generator_, &bytes, &destination_, *oid_, handles_, sample,
            static_cast<int>(count - sent), static_cast<int>(scheduled.nextFragment), &added,
            ro_->localWriter.fragmentOption, static_cast<int>(scheduled.encapsulationIndex),
            w_->sessions != 0 && !plain_ ? 1 : 0, &failure, worker_);
        // A call that succeeds without adding a fragment counts as a failure too, since the loop
        // would otherwise go round forever.
        if (!ok || added <= 0) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "DataFrag");
            // A refusal makes send() drop the job for good, so it is reported only when the call
            // itself failed with that cause. Anything else is kNotSent, which stops the run and
            // keeps the job.
            return !ok && failure == AddFailure::kRefused ? AddFailure::kRefused
                                                          : AddFailure::kNotSent;
        }
        index += static_cast<uint32_t>(added);
        sent += static_cast<uint32_t>(added);
        // Moved forward after each successful add and not once at the end. job() copies the value
        // back into the job even when a later add fails, so fragments that are out are not sent
        // again by the next run.
        scheduled.nextFragment += static_cast<uint32_t>(added);
        auto &st = w_->statisticsStorage;
        if (pushed) {
            st.fragmentsPushedCount += added;
            st.fragmentsPushedBytes += bytes;
        } else {
            st.fragmentsPulledCount += added;
            st.fragmentsPulledBytes += bytes;
        }
        countSent(kind, bytes,
                  pushed ? (COMMEND_SRW_STATS_FRAGMENT_PUSHED | COMMEND_SRW_STATS_PUSHED_BYTES)
                         : (COMMEND_SRW_STATS_FRAGMENT_PULLED | COMMEND_SRW_STATS_PULLED_BYTES),
                  false);
    }
    // The push or repair counter moves when the last fragment of the job is out. A sample spread
    // over three runs therefore counts once, in the third.
    if (index >= total) {
        if (pushed) {
            w_->pushCount = pavo::wrappingNext(w_->pushCount);
        } else {
            w_->repairCount = pavo::wrappingNext(w_->repairCount);
        }
        countSample(w_->statisticsStorage.pairs, pushed ? kStatPushed : kStatPulled, 0);
    }
    return AddFailure::kNone;
}

// Adds a normal HEARTBEAT, a virtual one, both or neither to the open message for the current
// destination. With both arguments false it does nothing and returns true, which send() relies on.
bool AgentRun::heartbeats(bool piggyback, bool virtualHeartbeat) {
    const MOXNtpTime t = now(s_);
    if (piggyback) {
        l_->lastHeartbeatTime = t;
        w_->heartbeatCount = pavo::mig::nextCount(w_->heartbeatCount);
        // The announced range must reach the repaired sample even if this locator was told of
        // less. With 10 announced here and 12 just repaired, the HEARTBEAT says 12. The locator's
        // own record keeps its 10, and the repair numbers are cleared below so that they do not
        // leak into a later HEARTBEAT.
        const REDASequenceNumber highest = snMax(l_->highestSnAnnounced, pendingRepairSn_);
        const REDASequenceNumber highestVirtual =
            snMax(l_->highestVirtualSnAnnounced, pendingRepairVirtualSn_);
        pendingRepairSn_ = REDASequenceNumber{0, 0};
        pendingRepairVirtualSn_ = REDASequenceNumber{0, 0};
        if (!MIGGenerator_addHeartbeat(generator_, 0, &destination_, *oid_, handles_, &w_->firstSn,
                                       &highest, &w_->firstVirtualSn, &highestVirtual,
                                       static_cast<uint32_t>(w_->heartbeatCount),
                                       plain_ ? 1 : heartbeatKind_, worker_)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
            return false;
        }
        countHeartbeatSent(*w_, nullptr);
        if (l_->statsLocator != nullptr) {
            countForDestination(
                static_cast<COMMENDSrWriterServiceStatsLocatorRW *>(l_->statsLocator)->statistics,
                COMMEND_SRW_STATS_HEARTBEAT, 32);
        }
        (void)COMMENDSrWriterServiceMatchedStats_updateRemoteReader(
            l_, nullptr, COMMEND_SRW_STATS_HEARTBEAT, 32, readers3_.get());
    }
    if (virtualHeartbeat) {
        l_->lastVirtualHeartbeatTime = piggyback ? l_->lastHeartbeatTime : t;
        COMMENDWriterSampleListener *l = w_->sampleListener;
        MIGRtpsWriterInfoList *list = nullptr;
        // The virtual HEARTBEAT cannot be built without the listener's list, so a missing callback
        // is a failure like a failing one, and send() stops the run.
        if (l->onWriterInfoListRequest == nullptr ||
            !l->onWriterInfoListRequest(l, ro_->localWriter.presentationWriterInfo, &list,
                                        worker_)) {
            logFailure("onWriterInfoListRequest");
            return false;
        }
        w_->virtualHeartbeatCount = pavo::mig::nextCount(w_->virtualHeartbeatCount);
        // The stored count is limited to the size of the reader array before the array is walked.
        const int listed = l_->remoteReaderCount < COMMEND_WRITER_SERVICE_LOCATOR_READER_MAX
                               ? l_->remoteReaderCount
                               : COMMEND_WRITER_SERVICE_LOCATOR_READER_MAX;
        // Stamps the time on the listed readers before the submessage is added. A reader that
        // cannot be reached ends the function here, and no virtual HEARTBEAT is written. The walk
        // uses readers3_, so the current job's reader stays in place under readers_.
        for (int i = 0; i < listed; ++i) {
            if (!REDACursor_gotoWeakReference(readers3_.get(), nullptr, &l_->remoteReaderWR[i])) {
                COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                COMMEND_SRW_REMOTE_READER_TABLE_NAME);
                return false;
            }
            auto *r =
                static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(readers3_.get(), nullptr));
            if (r == nullptr) {
                COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                     COMMEND_SRW_REMOTE_READER_TABLE_NAME);
                return false;
            }
            r->lastVirtualHeartbeatTime = t;
            REDACursor_finishReadWriteArea(readers3_.get());
        }
        if (!MIGGenerator_addHeartbeatVirtual(generator_, 0, &destination_, *oid_, handles_, list,
                                              static_cast<uint32_t>(w_->virtualHeartbeatCount),
                                              worker_)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s,
                                 "HEARTBEAT_VIRTUAL");
            return false;
        }
    }
    return true;
}

// A new sample the history no longer has is simply done; a repair tells the
// reader with a GAP that the number is gone.
AgentRun::Step AgentRun::notFound(int kind, const REDASequenceNumber &sn) {
    // kDone makes job() charge the job in full and set its cost to zero, so a missing new sample
    // does not come back.
    if (kind == COMMEND_SRW_JOB_GROUP_SAMPLE || reader_ == nullptr) {
        return Step::kDone;
    }
    int started = 1;
    REDASequenceNumber gapStart = sn;
    MIGRtpsBitmap list;
    std::memset(&list, 0, sizeof list);
    // A GAP covers the numbers from its start up to, but not including, the base of its list, plus
    // the bits set in the list. For sample 7 the start is 7, the base is 8 and no bit is set, so
    // exactly one number is declared gone. The run's message is already open here, so the GAP goes
    // into it.
    list.base = snPlus(sn, 1);
    if (!COMMENDSrWriterService_sendGapToRR(s_, nullptr, &started, &gapStart, &list, 1,
                                            &locatorKey_->locatorWR, readerKey_, w_, &destination_,
                                            reader_, addressed_ ? 0 : 1, worker_)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                            "GAP");
        return Step::kStop;
    }
    return Step::kDone;
}

// The generator refused the sample itself (it cannot encode it, or it fits
// no message): the same add would fail in every run and hold up every job
// behind it on this locator. The job is dropped, even when only part of
// its fragments went, as a sample the history no longer has would be, so
// a reader that asks for it again gets a GAP. The loan stays with the
// message until it is finished.
AgentRun::Step AgentRun::refused(int kind, const REDASequenceNumber &sn) {
    if (notFound(kind, sn) != Step::kDone) {
        return Step::kStop;
    }
    // The refused sample still occupies a slot in loans_. If that was the last free one, the
    // message is cut here, because the next send() needs a slot. Without a held message the owed
    // HEARTBEAT goes into the message being cut; with one it can wait for a later message.
    if (loanCount_ >= kLoansMax &&
        ((held_ == nullptr && !flushHeartbeat()) || !finish(false) || !returnLoans() || !begin())) {
        return Step::kStop;
    }
    return Step::kDropped;
}

// Sends one job or part of it: settles a HEARTBEAT owed to another destination, borrows the
// sample, serializes it if needed, updates what the locator has been told, adds the sample or its
// fragments, and decides whether the message has to be cut. kStop means the run cannot go on; a
// sample that is gone counts as handled.
AgentRun::Step AgentRun::send(ScheduledJob &job, int kind, Scheduled &scheduled,
                              uint32_t affordable, bool wholeJob, bool piggyback,
                              bool virtualHeartbeat) {
    // Compares the destination and the handles, because a HEARTBEAT is written for one pair of
    // both. As long as consecutive jobs go to the same place, it stays pending and one HEARTBEAT
    // serves them together.
    if (heartbeatPending_ &&
        (std::memcmp(&pendingDestination_, &destination_, sizeof destination_) != 0 ||
         pendingHandles_ != handles_) &&
        !flushHeartbeat()) {
        return Step::kStop;
    }
    COMMENDSrWriterServiceFragmentJobStorage fragmentJob{};
    COMMENDSrWriterServiceSampleJobStorage sampleJob{};
    REDASequenceNumber sn{};
    if (kind == COMMEND_SRW_JOB_GROUP_REPAIR_FRAGMENT) {
        std::memcpy(&fragmentJob, job.jobInfo, sizeof fragmentJob);
        sn = fragmentJob.sn;
    } else {
        std::memcpy(&sampleJob, job.jobInfo, sizeof sampleJob);
        sn = sampleJob.sn;
    }
    COMMENDWriterSampleListener *l = w_->sampleListener;
    const void *cookie = ro_->localWriter.presentationWriterInfo;
    MIGGeneratorSample *sample = nullptr;
    int found = 0;
    // The candidate, the requested number and the last number are all sn, which limits the search
    // to this one sample. The history is asked at sending time, so a sample removed since the job
    // was scheduled is noticed here.
    REDASequenceNumber candidate = sn;
    REDASequenceNumber requested = sn;
    REDASequenceNumber last = sn;
    COMMENDFilterStatus status{};
    const REDASequenceNumber *lateJoinerFilter =
        reader_ != nullptr && !snIsZero(reader_->lateJoinerFilterSn) ? &reader_->lateJoinerFilterSn
                                                                     : nullptr;
    const MIGRtpsGuid *virtualGuid =
        readerRO_ != nullptr && readerRO_->spareWord ? &readerRO_->virtualGuid : nullptr;
    if (l->onDataRequest == nullptr ||
        !l->onDataRequest(l, &sample, &found, &w_->firstSn, &candidate, &w_->firstVirtualSn, &last,
                          0, cookie, &requested, lateJoinerFilter, INT32_MAX, &status, nullptr,
                          virtualGuid, worker_)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "request data");
        return Step::kStop;
    }
    const int32_t index = static_cast<int32_t>(scheduled.encapsulationIndex);
    // The index comes from the job's stored data and is checked against both ends of the writer's
    // table; outside it the id is 0.
    const int16_t id = ro_->localWriter.encapsulations != nullptr && index >= 0 &&
                               index < ro_->localWriter.encapsulationCount
                           ? ro_->localWriter.encapsulations[index].id
                           : 0;
    if (found && sample != nullptr) {
        // Recorded before serialization, so that from here on the loan is given back with the
        // others in returnLoans(). The failure path below takes this entry out again and returns
        // the sample itself.
        Loan &loan = loans_[loanCount_++];
        loan = Loan{sample, false, id, index};
        // A job can take several runs, and nextFragment has the same meaning in all of them only
        // if the sample is cut at the same size each time. The size carried by the job therefore
        // replaces the one in the sample.
        if (scheduled.fragmentSize != 0) {
            sample->fragmentSize = scheduled.fragmentSize;
        }
        // Serializes only a sample that has a payload and no buffer yet for this encapsulation.
        if ((sample->flags & kPayloadFlags) != 0 && sample->serializedData != nullptr &&
            sample->serializedData[index].buffer.pointer == nullptr) {
            if (l->onSerializeSample == nullptr ||
                !l->onSerializeSample(l, cookie, sample, id, worker_)) {
                COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "serialize sample");
                --loanCount_;
                if (l->onDataLoanFinish != nullptr) {
                    l->onDataLoanFinish(l, sample, cookie, worker_);
                }
                // A sample that cannot be serialized is treated like one that the history has
                // lost: a new sample is simply done, and a repair is answered with a GAP.
                found = 0;
            } else {
                loan.serialized = true;
            }
        }
    }
    if (!found || sample == nullptr) {
        return notFound(kind, sn);
    }
    // Bookkeeping for new samples only. A repair concerns a number at or behind what was
    // announced, or is covered by the pending repair numbers, so it does not move the locator's
    // range.
    if (kind == COMMEND_SRW_JOB_GROUP_SAMPLE) {
        if (!COMMENDSrWriterService_sendLazyGapIfNeeded(
                s_, oid_, w_, locatorKey_, l_, readers3_.get(), &sn, 1, nullptr, worker_)) {
            logFailure("send GAP");
            return Step::kStop;
        }
        // Kept before the range is raised, because the pending-acknowledgement step below needs to
        // know what the locator had announced before this sample.
        const REDASequenceNumber old = l_->highestSnAnnounced;
        // The highest numbers only grow. If 9 is sent after 12 was announced, 12 stays.
        if (snLess(old, sn)) {
            l_->highestSnAnnounced = sn;
            l_->highestVirtualSnAnnounced =
                w_->batching ? snPlus(sample->virtualSn, sample->batchSampleCount)
                             : sample->virtualSn;
        }
        if (snLess(l_->highestSnSent, sn)) {
            l_->highestSnSent = sn;
        }
        if (!locatorKey_->isMulticast &&
            !COMMENDWriterService_addRRToUnicastPendingAckList(ro_, w_, l_, &old, readers3_.get(),
                                                               nullptr, nullptr, piggyback ? 0 : 1,
                                                               virtualHeartbeat ? 0 : 1, worker_)) {
            logFailure("add RR to pending ack list");
            return Step::kStop;
        }
    }
    // In the job's stored data a nextFragment of 0 means the sample goes whole. Fragment numbers
    // start at 1, so the two cases cannot be confused.
    if (scheduled.nextFragment == 0) {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRW_SCHEDULE_JOB_sxdu, "agent sends", *oid_,
                         sn.high, sn.low);
        const AddFailure failure = addData(sample, kind, index);
        if (failure == AddFailure::kRefused) {
            return refused(kind, sn);
        }
        if (failure != AddFailure::kNone) {
            return Step::kStop;
        }
    } else {
        const int64_t bytes =
            sample->serializedData != nullptr ? sample->serializedData[index].buffer.length : 0;
        uint32_t total = 0;
        uint32_t index0 = 0;
        if (kind == COMMEND_SRW_JOB_GROUP_REPAIR_FRAGMENT) {
            // firstFragment and lastFragment count from 0 and are both included, while
            // nextFragment counts from 1. For fragments 4 to 9 the total is 6. At the start
            // nextFragment is 5, which gives index 5 - 4 - 1 = 0; after three fragments it is 8,
            // which gives index 3.
            total = fragmentJob.lastFragment - fragmentJob.firstFragment + 1;
            index0 = scheduled.nextFragment - fragmentJob.firstFragment - 1;
        } else {
            // Rounds up so that a short last fragment counts: 2500 bytes in fragments of 1000 give
            // (2500 + 999) / 1000 = 3. The divisor cannot be zero, because job() has already
            // dropped jobs that have a fragment number but no fragment size.
            total = static_cast<uint32_t>((bytes + scheduled.fragmentSize - 1) /
                                          scheduled.fragmentSize);
            index0 = scheduled.nextFragment - 1;
        }
        // A job that is paid in full sends what is left of it, otherwise as many fragments as the
        // tokens buy. Limiting index0 to total keeps the unsigned subtraction from wrapping: with
        // total 3 and index0 5 the count is 0 and not a huge number.
        const uint32_t count = wholeJob ? total - (index0 < total ? index0 : total) : affordable;
        const AddFailure failure = addFragments(sample, kind, scheduled, total, count, index0);
        if (failure == AddFailure::kRefused) {
            return refused(kind, sn);
        }
        if (failure != AddFailure::kNone) {
            return Step::kStop;
        }
    }
    if (piggyback) {
        heartbeatPending_ = true;
        // A new sample needs no entry here, because highestSnAnnounced was raised to cover it
        // above. A repaired number may lie beyond what this locator announced, so it is remembered
        // separately.
        if (kind != COMMEND_SRW_JOB_GROUP_SAMPLE) {
            pendingRepairSn_ = snMax(pendingRepairSn_, sn);
            pendingRepairVirtualSn_ =
                snMax(pendingRepairVirtualSn_,
                      w_->batching ? snPlus(sample->virtualSn, sample->batchSampleCount)
                                   : sample->virtualSn);
        }
        pendingPlain_ = plain_;
        pendingDestination_ = destination_;
        pendingHandles_ = handles_;
    }
    // With a held message each job's message joins it at once (its bytes
    // copied, its loan given back), so that neither the 32 loans nor the
    // generator's gather buffers cut the run's datagrams; the pending
    // HEARTBEAT waits for the run's last job.
    const bool cutSends = held_ == nullptr && loanCount_ >= kLoansMax;
    // The owed HEARTBEAT cannot wait if this is the last job, if a virtual HEARTBEAT is about to
    // follow, or if the message is about to be cut without a held message to carry on in. It is
    // written before the virtual one.
    const bool flushNow = lastJob_ || virtualHeartbeat || cutSends;
    if ((flushNow && !flushHeartbeat()) || !heartbeats(false, virtualHeartbeat)) {
        return Step::kStop;
    }
    if (held_ != nullptr && !lastJob_) {
        if (!finish(false) || !returnLoans() || !begin()) {
            return Step::kStop;
        }
    } else if (loanCount_ >= kLoansMax) {
        // The order is fixed: finish the message that uses the buffers, return the loans, then
        // begin a new message for the next job. On failure the run stops, and end() cleans up what
        // is still open.
        if (!finish(false) || !returnLoans() || !begin()) {
            return Step::kStop;
        }
    }
    return Step::kDone;
}

// Works out the destination of one job, decides how much of it the tokens pay for, and lets send()
// do the sending. The job's data is copied out, changed and copied back at the end, which is how
// progress survives from one run to the next.
AgentRun::Step AgentRun::job(ScheduledJob &job, bool last, int &tokens) {
    COMMENDSrWriterServiceJobGroupStorage group;
    std::memcpy(&group, job.groupAttribute, sizeof group);
    const Step opened = open(group);
    if (opened != Step::kDone) {
        return opened;
    }
    Scheduled scheduled;
    std::memcpy(&scheduled, job.data, sizeof scheduled);
    const int kind = group.kind;
    // Guards the divisions by fragmentSize further down and in send(). Such a job could make no
    // progress in a later run either, so it is dropped.
    if (scheduled.nextFragment != 0 && scheduled.fragmentSize == 0) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                             "invalid fragment size. Removing this job.");
        return Step::kDropped;
    }
    COMMENDSrWriterServiceFragmentJobStorage fragmentJob{};
    if (kind == COMMEND_SRW_JOB_GROUP_REPAIR_FRAGMENT) {
        std::memcpy(&fragmentJob, job.jobInfo, sizeof fragmentJob);
        // Places a fragment repair at the start of its range. With firstFragment 4 and a stored
        // nextFragment of 1 it becomes 5; a stored 7 is progress from an earlier run and stays.
        if (scheduled.nextFragment <= fragmentJob.firstFragment) {
            scheduled.nextFragment = fragmentJob.firstFragment + 1;
        }
    }
    const bool fits = job.remainingCost <= tokens;
    bool piggyback = false;
    bool virtualHeartbeat = false;
    if (kind == COMMEND_SRW_JOB_GROUP_SAMPLE) {
        COMMENDSrWriterServiceSampleJobStorage sampleJob;
        std::memcpy(&sampleJob, job.jobInfo, sizeof sampleJob);
        // The HEARTBEATs asked for by the job go with the run that completes it. A part of a
        // fragmented sample carries none.
        if (fits) {
            piggyback = sampleJob.piggyback != 0;
            virtualHeartbeat = sampleJob.virtualHeartbeat != 0 && l_->expectsVirtualHBCount > 0;
        }
    } else {
        // Every finished repair owes the reader a HEARTBEAT, whatever jobs
        // follow it in the run: the repair may have served only part of a
        // NACK (the byte budget of one round), and only a HEARTBEAT makes
        // the reader ask for the rest. New samples queued behind the repair
        // need not carry one, and a writer whose history is full then has
        // nothing to send until its periodic HEARTBEAT. The pending
        // HEARTBEAT goes once, after the run's last job to that reader.
        piggyback = !w_->disableRepairPiggybackHeartbeat && fits;
    }
    // From here on the fields of the current job are set anew. They would otherwise keep the
    // previous job's reader, and a sample for the whole locator would be addressed to one reader.
    lastJob_ = last;
    destination_ = kNoReader;
    handles_ = nullptr;
    addressed_ = false;
    plain_ = false;
    reader_ = nullptr;
    readerKey_ = nullptr;
    readerRO_ = nullptr;
    jobReader_ = scheduled.reader;
    // A repair must have a reader. A new sample may do without one and then goes to the locator as
    // a whole. If the reader is gone or no longer matched, the job has no purpose and is dropped.
    if (kind != COMMEND_SRW_JOB_GROUP_SAMPLE || isValid(scheduled.reader)) {
        if (!readers_.gotoReference(scheduled.reader, true)) {
            return Step::kDropped;
        }
        readerKey_ = readers_.key<ReaderKey>();
        readerRO_ = readerKey_ != nullptr ? readers_.readOnly<ReaderRO>() : nullptr;
        reader_ = readerRO_ != nullptr ? readers_.modify<ReaderRW>() : nullptr;
        if (reader_ == nullptr) {
            return Step::kStop;
        }
        if ((reader_->stateFlags & COMMEND_SRW_REMOTE_READER_MATCHED) == 0) {
            return Step::kDropped;
        }
        bool multicast = false;
        for (uint32_t i = 0; i < reader_->multicastLocatorCount &&
                             i < COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX;
             ++i) {
            multicast = multicast || same(reader_->multicastLocatorWRs[i], locatorWR_);
        }
        // On one of the reader's multicast locators the message is left open to whoever listens
        // there. On another locator it is addressed to this reader, with the reader's own handles
        // and its own choice of forms.
        if (!multicast) {
            destination_ = readerKey_->readerGuid;
            handles_ = &reader_->interceptorHandle;
            addressed_ = true;
            plain_ = plainFormsFor(*w_, reader_);
        }
    }
    if (!addressed_) {
        // Without a single addressed reader, the choice between plain and session forms depends on
        // the locator and not on one reader.
        plain_ = plainLocator(*w_, locatorKey_->isMulticast != 0, *l_);
    }
    Step step = Step::kDone;
    // The remaining cost fits the tokens, so the job is completed now. With 1000 tokens and a cost
    // of 600, 400 tokens are left and the cost drops to 0. After kStop neither value changes, so
    // the job stays due in full.
    if (fits) {
        step = send(job, kind, scheduled, 0, true, piggyback, virtualHeartbeat);
        if (step != Step::kStop) {
            tokens -= job.remainingCost;
            job.remainingCost = 0;
        }
    } else if (scheduled.nextFragment == 0) {
        // A sample that goes whole cannot be sent in part, so the tokens are saved up by lowering
        // its cost. With a cost of 1500 and 1000 tokens, 500 remain; a later run granted 600 then
        // finds that the job fits and sends it.
        job.remainingCost -= tokens;
        tokens = 0;
        step = Step::kWait;
    } else {
        // Tokens that do not make up a whole fragment are carried over in the job. With 300
        // carried over, 900 granted and fragments of 500, the sum of 1200 buys two fragments, and
        // 200 are carried on. The sum is formed in 64 bits so it cannot overflow, and is limited
        // when it goes back into its 32-bit field.
        const uint64_t accumulated =
            static_cast<uint64_t>(scheduled.accumulatedTokens) + static_cast<uint64_t>(tokens);
        const uint32_t affordable = static_cast<uint32_t>(accumulated / scheduled.fragmentSize);
        scheduled.accumulatedTokens =
            static_cast<uint32_t>(accumulated > UINT32_MAX ? UINT32_MAX : accumulated);
        if (affordable > 0) {
            const uint32_t before = scheduled.nextFragment;
            step = send(job, kind, scheduled, affordable, false, false, false);
            // The price is taken from the fragments that really went, read from the advance of
            // nextFragment, because send() may have sent fewer than were affordable.
            const uint32_t sent = scheduled.nextFragment - before;
            const uint64_t paid = static_cast<uint64_t>(sent) * scheduled.fragmentSize;
            scheduled.accumulatedTokens =
                paid < scheduled.accumulatedTokens
                    ? static_cast<uint32_t>(scheduled.accumulatedTokens - paid)
                    : 0;
        }
        if (step != Step::kStop) {
            job.remainingCost -= tokens;
            tokens = 0;
            // The tokens are spent and the job is not fully paid, so the run has to end here. A
            // kDropped result passes unchanged, so that run() removes the job.
            if (step == Step::kDone) {
                step = Step::kWait;
            }
        }
    }
    // Written back on failure as well, because fragments that went out before the failure must not
    // be repeated.
    std::memcpy(job.data, &scheduled, sizeof scheduled);
    if (reader_ != nullptr) {
        REDACursor_finishReadWriteArea(readers_.get());
        reader_ = nullptr;
    }
    return step;
}

// Works through the locator's jobs in list order until the jobs or the tokens run out, and returns
// the tokens left over. The checks at the top leave before a message is begun, so an agent without
// tokens or jobs sends nothing.
int AgentRun::run(int granted, REDASkiplist *jobs) {
    int tokens = granted;
    if (!start()) {
        return tokens;
    }
    if (granted <= 0 || jobs == nullptr || jobs->head == nullptr ||
        jobs->head->forward[0] == nullptr) {
        return tokens; // no message was begun
    }
    // The next job with cost left, found once per job: a job only changes
    // its own cost.
    const auto nextLive = [](REDASkiplistNode *n) {
        for (; n != nullptr; n = n->forward[0]) {
            const auto *j = static_cast<const ScheduledJob *>(n->userData);
            if (j != nullptr && j->remainingCost > 0) {
                break;
            }
        }
        return n;
    };
    for (REDASkiplistNode *node = nextLive(jobs->head->forward[0]); node != nullptr && tokens > 0;
         node = nextLive(node->forward[0])) {
        auto *job = static_cast<ScheduledJob *>(node->userData);
        // Looked up before the job runs, since send() needs to know whether the owed HEARTBEAT can
        // wait for another job. It is a forecast: the tokens may run out before the last job, or
        // that job may be dropped. end() then still writes the HEARTBEAT.
        const bool last = nextLive(node->forward[0]) == nullptr;
        const Step step = this->job(*job, last, tokens);
        if (step == Step::kDropped) {
            job->remainingCost = 0;
            continue;
        }
        if (step == Step::kStop || step == Step::kWait) {
            break;
        }
    }
    end();
    return tokens < 0 ? 0 : tokens;
}

// ---- the send-data event ----

class SendData {
  public:
    // Holds the state of one send-data event, which answers the NACKs of one reader. The storage
    // and the time are copied, so the object does not depend on the caller's memory after
    // construction.
    SendData(COMMENDSrWriterService *s, const COMMENDSrWriterServiceSendDataStorage &storage,
             const MOXNtpTime &now, REDAWorker *worker)
        : s_(s), storage_(storage), now_(now), worker_(worker),
          generator_(s->parent.facade->generator) {}
    void run();

  private:
    bool groups(bool &groupRepair, bool &piggyback, MIGRtpsBitmap &set, bool &ended);
    bool highestAnnounced(bool groupRepair);
    // The walk of an asynchronous repair set: what it scheduled so far and
    // where its final GAP starts looking.
    struct AsyncWalk {
        MIGRtpsBitmap &set;
        bool groupRepair;
        const REDAWeakReference *locators;
        uint32_t locatorCount;
        COMMENDWriterSampleListener *listener;
        const void *cookie;
        MOXEventJobDispatcher *dispatcher;
        // Bytes of the repairs scheduled so far, each counted once at the largest size it has on
        // one of the locators. The walk ends when this reaches the writer's maxBytesPerRepair.
        int64_t scheduledBytes = 0;
        // While this is 0 the byte budget is not applied. A sample larger than the whole budget
        // would otherwise never be repaired.
        int jobsDefined = 0;
        // The first number the walk has not dealt with yet; the final GAP starts looking there.
        REDASequenceNumber examined{};
        // Set when the next sample would pass the byte budget. It ends the walk with that sample
        // still unanswered.
        bool lastServed = false;
    };
    // What the history gave for a requested sequence number.
    struct AsyncRequest {
        // Goes in as the requested number and comes back as the point that the history reached in
        // its search.
        REDASequenceNumber candidate{};
        REDASequenceNumber last{};
        MIGGeneratorSample *sample = nullptr;
        int found = 0;
        COMMENDFilterStatus status{};
    };
    // Scheduled means the job is on the locator's agent. Stop leaves out the remaining locators
    // without being an error, and Fail ends the whole walk.
    enum class Placed { Scheduled, Stop, Fail };

    void async(bool groupRepair, bool piggyback, MIGRtpsBitmap &set);
    bool requestRepair(const AsyncWalk &walk, const REDASequenceNumber &s, AsyncRequest &r);
    bool served(const AsyncRequest &r) const;
    bool skipUnserved(AsyncWalk &walk, const REDASequenceNumber &s, const AsyncRequest &r);
    bool scheduleRepair(AsyncWalk &walk, const REDASequenceNumber &s, const REDASequenceNumber &got,
                        const AsyncRequest &r);
    Placed scheduleOn(AsyncWalk &walk, const REDAWeakReference &locatorWR,
                      MOXEventJobDispatcherDefinedJob *job, MIGGeneratorSample &sample,
                      bool &serializeFailed, int64_t &repairSize);
    bool extendFinalGap(const AsyncWalk &walk);
    void piggybackHeartbeat(bool groupRepair);
    void heartbeatAlone(bool groupRepair);
    // Adds the numbers from from up to, but not including, to: a single number s is passed as s
    // and s + 1. The GAP under construction lives in members, so calls for neighbouring numbers
    // build one GAP together until flushGap() sends it.
    bool addToGap(const REDASequenceNumber &from, const REDASequenceNumber &to) {
        int32_t size = 0;
        if (!COMMENDSrWriterService_updateGapState(s_, &size, &gapMessage_, &gapStart_, &gapBitmap_,
                                                   &from, &to, gapCount_, gapDestinations_, key_,
                                                   w_, &guid_, r_, groupRepair_ ? 1 : 0, worker_)) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "gap state for sample (%d, %u)",
                                from.high, from.low);
            return false;
        }
        return true;
    }
    bool flushGap() {
        // High word -1 with low word 0xFFFFFFFF marks that no GAP is pending, so flushing is then
        // a success without a message.
        if (gapStart_.high == -1 && gapStart_.low == 0xFFFFFFFFu) {
            return true;
        }
        if (!COMMENDSrWriterService_sendGapToRR(s_, nullptr, &gapMessage_, &gapStart_, &gapBitmap_,
                                                gapCount_, gapDestinations_, key_, w_, &guid_, r_,
                                                groupRepair_ ? 1 : 0, worker_)) {
            logFailure("send GAP");
            return false;
        }
        // Reset only after the GAP was sent, so the next addToGap() starts a new one and a second
        // flush finds nothing to do.
        gapStart_ = COMMEND_SRW_GAP_START_NONE;
        std::memset(&gapBitmap_, 0, sizeof gapBitmap_);
        return true;
    }

    COMMENDSrWriterService *s_;
    COMMENDSrWriterServiceSendDataStorage storage_;
    MOXNtpTime now_;
    REDAWorker *worker_;
    MIGGenerator *generator_;
    SrCursor readers_, writers_, groups_, locators_;
    const ReaderKey *key_ = nullptr;
    const ReaderRO *readerRO_ = nullptr;
    ReaderRW *r_ = nullptr;
    const WriterRO *ro_ = nullptr;
    WriterRW *w_ = nullptr;
    // An array kept per worker and reused from event to event, so its content is valid only for
    // the entries counted by destinationCount_ in this event.
    REDAWeakReference *destinations_ = nullptr;
    REDAWeakReference groupDestinations_[COMMEND_SRW_REMOTE_READER_GROUP_MAX];
    uint32_t groupDestinationCount_ = 0;
    int heartbeatKind_ = 1;
    bool groupRepair_ = false;
    REDASequenceNumber highest_{};
    REDASequenceNumber highestVirtual_{};
    uint32_t destinationCount_ = 0;
    // The GAP being built and its message.
    MIGRtpsGuid guid_ = kNoReader;
    int gapCount_ = 0;
    const REDAWeakReference *gapDestinations_ = nullptr;
    // Nonzero while a message with GAPs is open. async() checks it at the end, because such a
    // message has to be finished there.
    int gapMessage_ = 0;
    REDASequenceNumber gapStart_ = COMMEND_SRW_GAP_START_NONE;
    MIGRtpsBitmap gapBitmap_{};
    // Set once a repair is on an agent. async() then adds no HEARTBEAT of its own, since the
    // agent's run takes care of that behind the repaired sample.
    bool jobScheduled_ = false;
};

// Looks through the reader's groups for one that wants a repair sent to all its readers. The
// requests of such groups are merged into set, and their destinations are collected. ended reports
// that the reader was already served by a group repair, and run() then sends nothing. A false
// result means that a record could not be reached.
bool SendData::groups(bool &groupRepair, bool &piggyback, MIGRtpsBitmap &set, bool &ended) {
    groups_ = SrCursor(s_->groupCursor, COMMEND_SRW_GROUP_TABLE_NAME, false, kSubmodule, worker_);
    if (!groups_) {
        return false;
    }
    bool haveSet = false;
    // Limited to the size of the arrays. Each pass adds at most one destination, so
    // groupDestinations_ cannot overflow either.
    const uint32_t n = r_->groupCount < COMMEND_SRW_REMOTE_READER_GROUP_MAX
                           ? r_->groupCount
                           : COMMEND_SRW_REMOTE_READER_GROUP_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        if (!groups_.gotoReference(r_->groupWRs[i])) {
            return false;
        }
        const auto *gk = groups_.key<COMMENDWriterGroupKey>();
        auto *g = gk != nullptr ? groups_.modify<GroupRW>() : nullptr;
        if (g == nullptr) {
            return false;
        }
        if ((g->flags & COMMEND_SRW_GROUP_FLAG_RESEND_TO_GROUP) == 0) {
            // The reader's epoch is compared with the group's, which grows by one with each group
            // repair. If the reader has 4 and the group is at 5, a repair to the group has gone
            // out in between, and the reader's own is not needed.
            if (r_->groupRepairEpoch[i] < static_cast<uint32_t>(g->repairEpoch)) {
                ended = true; // served by a group repair since the reader's NACK
            }
        } else {
            piggyback = piggyback || (g->flags & COMMEND_SRW_GROUP_FLAG_NACK_PENDING) != 0;
            // The first set is copied because the target has no base or width of its own yet; the
            // following ones are merged into it.
            if (!haveSet) {
                MIGRtpsBitmap_copy(&set, &g->nackBitmap, g->nackBitmap.numBits);
                haveSet = true;
            } else {
                MIGRtpsBitmap_merge(&set, &g->nackBitmap);
            }
            groupDestinations_[groupDestinationCount_++] = gk->destinationWR;
            if (piggyback && ro_->localWriter.tokenBucket == nullptr) {
                g->requestTime = now_;
            }
            ++g->repairEpoch;
            groupRepair = true;
        }
        // The requests are now in the caller's hands, so the group starts collecting afresh. This
        // comes before the early return for ended, and without it the same requests would be
        // repaired again by a later event.
        g->nackBitmap = emptySet(w_->firstUnackedSn);
        g->firstRequesterWR = REDA_WEAK_REFERENCE_INVALID;
        g->requesterCount = 0;
        g->flags &= ~(COMMEND_SRW_GROUP_FLAG_RESEND_TO_GROUP | COMMEND_SRW_GROUP_FLAG_NACK_PENDING);
        REDACursor_finishReadWriteArea(groups_.get());
        if (ended) {
            return true;
        }
    }
    return true;
}

// Finds the highest number this reader may have been told of, which is the upper limit of the
// repair and the end of the range in the HEARTBEAT. With several locators the largest value
// counts: 10 and 14 give 14. As a side effect it collects the destinations for the asynchronous
// path.
bool SendData::highestAnnounced(bool groupRepair) {
    locators_ =
        SrCursor(s_->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, false, kSubmodule, worker_);
    if (!locators_) {
        return false;
    }
    const bool async = ro_->localWriter.tokenBucket != nullptr;
    // A synchronous writer that does not push needs neither the locators nor the destinations, so
    // its last number serves directly. An asynchronous one must go through the loop even without
    // pushing, because the loop fills destinations_; its numbers are replaced further down.
    if (!async && ro_->pushMode == 0) {
        highest_ = w_->lastSn;
        highestVirtual_ = w_->lastVirtualSn;
        return true;
    }
    const uint32_t n = groupRepair ? r_->multicastLocatorCount : r_->unicastLocatorCount;
    const REDAWeakReference *locators =
        groupRepair ? r_->multicastLocatorWRs : r_->unicastLocatorWRs;
    const REDAWeakReference *destinations =
        groupRepair ? r_->multicastDestinationWRs : r_->unicastDestinationWRs;
    const uint32_t max = groupRepair ? COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX
                                     : COMMEND_SRW_UNICAST_LOCATOR_MAX;
    highest_ = REDASequenceNumber{0, 0};
    highestVirtual_ = REDASequenceNumber{0, 0};
    for (uint32_t i = 0; i < n && i < max; ++i) {
        if (!isValid(locators[i])) {
            continue;
        }
        if (!locators_.gotoReference(locators[i])) {
            return false;
        }
        auto *l = locators_.modify<LocatorRW>();
        if (l == nullptr) {
            return false;
        }
        if (snLess(highest_, l->highestSnAnnounced)) {
            highest_ = l->highestSnAnnounced;
        }
        if (snLess(highestVirtual_, l->highestVirtualSnAnnounced)) {
            highestVirtual_ = l->highestVirtualSnAnnounced;
        }
        REDACursor_finishReadWriteArea(locators_.get());
        // locators and destinations are parallel arrays, so the same index gives the destination
        // that belongs to the locator just visited. Entries beyond the capacity of the worker's
        // array are left out.
        if (async && static_cast<int32_t>(destinationCount_) < s_->destinationArrayCapacity) {
            destinations_[destinationCount_++] = destinations[i];
        }
    }
    // A reader with multicast locators is sent its samples there, and its
    // unicast slots may have no locator record at all: what it was told
    // of is what its multicast locators announced, as the ACKNACK
    // processing takes it. Without this a unicast repair of such a reader
    // would find nothing announced, send nothing and clear the NACK.
    if (!groupRepair && r_->multicastLocatorCount > 0) {
        REDASequenceNumber sn{0, 0};
        REDASequenceNumber virtualSn{0, 0};
        if (!COMMENDSrWriterService_getHighestSnAnnounced(&sn, &virtualSn, 1, w_, locators_.get(),
                                                          r_)) {
            return false;
        }
        if (snLess(highest_, sn)) {
            highest_ = sn;
        }
        if (snLess(highestVirtual_, virtualSn)) {
            highestVirtual_ = virtualSn;
        }
    }
    if (ro_->pushMode == 0) {
        highest_ = w_->lastSn;
        highestVirtual_ = w_->lastVirtualSn;
    }
    return true;
}

// Walks the requested numbers upwards and turns each into a repair job or a piece of a GAP. In set
// a 0 bit is a request still open, because run() inverted it, and dealing with a number sets its
// bit. Each pass must either set the bit it found or end the loop, or the same number would be
// found again.
void SendData::async(bool groupRepair, bool piggyback, MIGRtpsBitmap &set) {
    const uint32_t n = groupRepair ? r_->multicastLocatorCount : r_->unicastLocatorCount;
    const uint32_t max = groupRepair ? COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX
                                     : COMMEND_SRW_UNICAST_LOCATOR_MAX;
    AsyncWalk walk{set,
                   groupRepair,
                   groupRepair ? r_->multicastLocatorWRs : r_->unicastLocatorWRs,
                   n < max ? n : max,
                   w_->sampleListener,
                   ro_->localWriter.presentationWriterInfo,
                   s_->parent.facade->jobDispatcher};
    walk.examined = set.base;
    gapCount_ = static_cast<int>(destinationCount_);
    gapDestinations_ = destinations_;
    gapMessage_ = 0;
    REDASequenceNumber s{};
    bool ok = true;
    while (ok && !walk.lastServed && MIGRtpsBitmap_getFirstBit(&set, &s, 0)) {
        // A number beyond what the reader was told of is left alone, with no repair and no GAP.
        if (snLess(highest_, s)) {
            break;
        }
        // With a budget of 1000 bytes, a first sample of 1500 is still scheduled, and the walk
        // stops before the second. Requests left over are not marked as handled and can be asked
        // for again.
        if (walk.jobsDefined > 0 && walk.scheduledBytes >= w_->maxBytesPerRepair) {
            break;
        }
        AsyncRequest r;
        if (!requestRepair(walk, s, r)) {
            logFailure("request data");
            ok = false;
            break;
        }
        if (!served(r)) {
            ok = skipUnserved(walk, s, r);
            continue;
        }
        const REDASequenceNumber got = r.sample->sn;
        ok = scheduleRepair(walk, s, got, r);
    }
    // Only a GAP that is already pending is extended and sent; if the walk left none, none is
    // started here.
    if (ok && !(gapStart_.high == -1 && gapStart_.low == 0xFFFFFFFFu) && extendFinalGap(walk)) {
        (void)flushGap();
    }
    if (gapMessage_ || jobScheduled_) {
        r_->lastRepairTime = now_;
    }
    if (gapMessage_) {
        // The HEARTBEAT is added here only if no repair was scheduled. Otherwise it would come
        // ahead of the samples, which the agents send later.
        if (piggyback && !jobScheduled_) {
            piggybackHeartbeat(groupRepair);
        }
        if (!MIGGenerator_finishMessage(generator_, worker_)) {
            logFailure("finishMessage");
        }
        gapMessage_ = 0;
    } else if (piggyback && !jobScheduled_) {
        // Nothing to repair nor to cover: the reader that asked for an
        // answer still gets the writer's range, in a message of its own.
        heartbeatAlone(groupRepair);
    }
}

void SendData::heartbeatAlone(bool groupRepair) {
    const REDAWeakReference *to = groupRepair ? destinations_ : r_->unicastDestinationWRs;
    uint32_t n = groupRepair ? destinationCount_ : r_->unicastLocatorCount;
    if (!groupRepair && n > COMMEND_SRW_UNICAST_LOCATOR_MAX) {
        n = COMMEND_SRW_UNICAST_LOCATOR_MAX;
    }
    // Without a destination there is no message to begin, and the reader's request goes without an
    // answer in this event.
    if (n == 0) {
        return;
    }
    awaitSend(*w_);
    if (!MIGGenerator_beginMessage(generator_, -1, nullptr, to, static_cast<int>(n),
                                   w_->transportPriority, &w_->localWriter.securityProperty,
                                   worker_)) {
        logFailure("beginMessage");
        return;
    }
    piggybackHeartbeat(groupRepair);
    if (!MIGGenerator_finishMessage(generator_, worker_)) {
        logFailure("finishMessage");
    }
}

// Asks the history for number s and lets it search on to the end of the requested window: with
// base 100 and 32 bits the last number is 131. The late joiner filter belongs to one reader, so a
// repair for a whole group goes without it.
bool SendData::requestRepair(const AsyncWalk &walk, const REDASequenceNumber &s, AsyncRequest &r) {
    COMMENDWriterSampleListener *l = walk.listener;
    r.candidate = s;
    REDASequenceNumber requested = s;
    r.last = snPlus(walk.set.base, walk.set.numBits - 1);
    const REDASequenceNumber *lateJoinerFilter =
        !walk.groupRepair && !snIsZero(r_->lateJoinerFilterSn) ? &r_->lateJoinerFilterSn : nullptr;
    return l->onDataRequest != nullptr &&
           l->onDataRequest(l, &r.sample, &r.found, &w_->firstSn, &r.candidate, &w_->firstVirtualSn,
                            &r.last, 0, walk.cookie, &requested, lateJoinerFilter, r_->filterIndex,
                            &r.status, &now_, &readerRO_->virtualGuid, worker_);
}

// A sample is served unless the history lacks it, it is directed at another
// reader, or the reader's filter dropped it.
bool SendData::served(const AsyncRequest &r) const {
    if (!r.found || r.sample == nullptr) {
        return false;
    }
    // A sample directed at another reader is not sent to this one. A GUID of kNoReader means that
    // it is not directed at anybody.
    const MIGRtpsGuid &directed = r.sample->directedReaderGuid;
    if (std::memcmp(&directed, &kNoReader, sizeof(MIGRtpsGuid)) != 0 &&
        std::memcmp(&directed, &key_->readerGuid, sizeof(MIGRtpsGuid)) != 0) {
        return false;
    }
    if (r_->filterIndex != INT32_MAX && r_->filterIndex >= 0) {
        uint32_t dropped = 0;
        uint32_t invalid = 0;
        if (pavo::commend::filterWords(r.status, r_->filterIndex, dropped, invalid)) {
            // The filter results are packed 32 to a word, so index 37 is bit 5 of its word. The
            // dropped bit counts only when the invalid bit is clear; an invalid result lets the
            // sample through.
            const uint32_t bit = 1u << (r_->filterIndex % 32);
            return (dropped & bit) == 0 || (invalid & bit) != 0;
        }
    }
    return true;
}

// An unserved sequence number joins the GAP, with what the history skipped
// on its way to the next sample it holds.
bool SendData::skipUnserved(AsyncWalk &walk, const REDASequenceNumber &s, const AsyncRequest &r) {
    COMMENDWriterSampleListener *l = walk.listener;
    // The history may have lent a sample that is then held back by its direction or by the filter.
    // No job will use it, so the loan ends here.
    if (r.found && r.sample != nullptr && l->onDataLoanFinish != nullptr) {
        l->onDataLoanFinish(l, r.sample, walk.cookie, worker_);
    }
    (void)MIGRtpsBitmap_setBit(&walk.set, &s, 1);
    // Numbers before the writer's first are marked as handled but do not enter the GAP.
    if (!snLess(s, w_->firstSn) && !addToGap(s, snPlus(s, 1))) {
        return false;
    }
    walk.examined = snPlus(s, 1);
    // Done if a sample was found or if the history did not move past the next number; there is
    // then nothing in between to cover.
    if (r.found || !snLess(snPlus(s, 1), r.candidate)) {
        return true;
    }
    // The history moved the candidate on: what lies between is gone.
    REDASequenceNumber upTo = r.candidate;
    // Takes the candidate but goes no further than the number after the window. For s 5, candidate
    // 20 and last number 12 the limit is 13: numbers 6 to 12 enter the GAP, their bits are set,
    // and examined becomes 13.
    if (snLess(snPlus(r.last, 1), upTo)) {
        upTo = snPlus(r.last, 1);
    }
    REDASequenceNumber from = snPlus(s, 1);
    if (snLess(from, w_->firstSn)) {
        from = w_->firstSn;
    }
    if (snLess(from, upTo) && !addToGap(from, upTo)) {
        return false;
    }
    // Marks the skipped numbers too, so the walk does not ask the history for each of them again.
    for (REDASequenceNumber k = snPlus(s, 1); snLess(k, upTo); k = snPlus(k, 1)) {
        (void)MIGRtpsBitmap_setBit(&walk.set, &k, 1);
    }
    walk.examined = upTo;
    return true;
}

// The served sample becomes one repair job, scheduled on the agent of each
// of the reader's locators; the pending GAP goes first.
bool SendData::scheduleRepair(AsyncWalk &walk, const REDASequenceNumber &s,
                              const REDASequenceNumber &got, const AsyncRequest &r) {
    MIGGeneratorSample *sample = r.sample;
    // Sent before the repair is scheduled, so that the GAP holds only numbers ahead of this
    // sample.
    bool ok = flushGap();
    // Numbers that the history passed over behind the sample begin the next GAP. With the sample
    // at 7 and the candidate at 10 these are 8 and 9.
    if (ok && snLess(snPlus(got, 1), r.candidate) && !addToGap(snPlus(got, 1), r.candidate)) {
        ok = false;
    }
    int result = MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE;
    COMMENDSrWriterServiceSampleJobStorage storage;
    // Leaves the HEARTBEAT flags of the job at zero. The agent does not read them for repairs;
    // job() decides there by itself.
    std::memset(&storage, 0, sizeof storage);
    storage.sn = got;
    MOXEventJobDispatcherDefinedJob *job =
        ok ? MOXEventJobDispatcher_defineJob(walk.dispatcher, &result, w_->repairSampleJobGroup, 1,
                                             nullptr, jobArea(storage).bytes, worker_)
           : nullptr;
    if (ok && (job == nullptr || result == MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE)) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                        "define repair job. Increase outstanding_asynchronous_sample_allocation.");
        ok = false;
    }
    bool serializeFailed = false;
    int64_t repairSize = 0;
    for (uint32_t i = 0; ok && i < walk.locatorCount; ++i) {
        if (!isValid(walk.locators[i])) {
            continue;
        }
        const Placed placed =
            scheduleOn(walk, walk.locators[i], job, *sample, serializeFailed, repairSize);
        if (placed == Placed::Fail) {
            ok = false;
        } else if (placed == Placed::Stop) {
            break;
        }
    }
    // The loan ends here although the repair has not been sent. The job carries only the sequence
    // number, and the agent borrows the sample again when it gets to it.
    if (walk.listener->onDataLoanFinish != nullptr) {
        walk.listener->onDataLoanFinish(walk.listener, sample, walk.cookie, worker_);
    }
    // A job that was defined is finalized even if scheduling it failed, so that this function does
    // not leave it open in the dispatcher.
    if (job != nullptr) {
        ++walk.jobsDefined;
        if (!MOXEventJobDispatcher_finalizeJob(walk.dispatcher, job, worker_)) {
            logFailure("finalize job");
            ok = false;
        }
    }
    // The sample did not fit the budget. Its bit stays clear and examined is not moved past it,
    // since marking it would treat it as answered.
    if (walk.lastServed) {
        return ok;
    }
    walk.scheduledBytes += repairSize;
    (void)MIGRtpsBitmap_setBit(&walk.set, &got, 1);
    // The history may have answered with a later sample than the one asked for. Both bits are set
    // then, or the walk would ask for s again.
    if (snLess(s, got)) {
        (void)MIGRtpsBitmap_setBit(&walk.set, &s, 1);
    }
    walk.examined = snPlus(got, 1);
    // A sample that cannot be serialized is declared gone, so that the reader does not wait for
    // it.
    if (ok && serializeFailed && !addToGap(got, snPlus(got, 1))) {
        ok = false;
    }
    return ok;
}

// Schedules the job on one locator's agent, with the sample serialized for
// the locator's encapsulation while it is sized. Stops at a sample that
// cannot be serialized and at one that would pass the repair's byte budget.
SendData::Placed SendData::scheduleOn(AsyncWalk &walk, const REDAWeakReference &locatorWR,
                                      MOXEventJobDispatcherDefinedJob *job,
                                      MIGGeneratorSample &sample, bool &serializeFailed,
                                      int64_t &repairSize) {
    COMMENDWriterSampleListener *l = walk.listener;
    if (!locators_.gotoReference(locatorWR)) {
        return Placed::Fail;
    }
    auto *locator = locators_.modify<LocatorRW>();
    if (locator == nullptr) {
        return Placed::Fail;
    }
    COMMENDWriterServiceJobDispatcherPriorityKey priorityKey{};
    // The result may point at priorityKey, so that variable has to live until scheduleJob has been
    // called.
    const void *priority = jobPriority(s_, *w_, *locator, sample, priorityKey);
    const int32_t index = locator->designatedEncapsulationIndex;
    const int16_t id = ro_->localWriter.encapsulations != nullptr && index >= 0
                           ? ro_->localWriter.encapsulations[index].id
                           : 0;
    bool serializedHere = false;
    // Serialized here because the job's cost and the need for fragments depend on the encoded
    // length. The buffer is used for measuring only and is returned below; the agent serializes
    // again if it finds none.
    if ((sample.flags & kPayloadFlags) != 0 && sample.serializedData != nullptr &&
        sample.serializedData[index].buffer.pointer == nullptr) {
        if (l->onSerializeSample == nullptr ||
            !l->onSerializeSample(l, walk.cookie, &sample, id, worker_)) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "serialize sample");
            serializeFailed = true;
            REDACursor_finishReadWriteArea(locators_.get());
            return Placed::Stop;
        }
        serializedHere = true;
    }
    int mustFragment = 0;
    const bool canSend =
        COMMENDFacade_canSampleBeSent(s_->parent.facade, &mustFragment,
                                      reinterpret_cast<COMMENDWriterSample *>(&sample), index,
                                      &ro_->localWriter, &w_->localWriter,
                                      locator->destinationMessageSizeMax, 1, worker_) != 0;
    // Read before the buffer is returned, because the length is cleared together with the pointer.
    const int64_t bytes =
        sample.serializedData != nullptr ? sample.serializedData[index].buffer.length : 0;
    if (serializedHere) {
        if (l->onReturnSerializationBuffer != nullptr) {
            (void)l->onReturnSerializationBuffer(l, walk.cookie, &sample, id, worker_);
        }
        sample.serializedData[index].buffer = REDABuffer{0, nullptr};
    }
    if (!canSend) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s, "sample cannot be sent");
        REDACursor_finishReadWriteArea(locators_.get());
        return Placed::Fail;
    }
    Scheduled scheduled;
    std::memset(&scheduled, 0, sizeof scheduled);
    scheduled.reader = storage_.reader;
    // Fragment 1 marks the job as one sent in fragments and gives the agent its starting point.
    // Left at zero, the sample goes whole. The fragment size travels with the job, so later runs
    // cut the sample in the same way.
    if (mustFragment) {
        scheduled.nextFragment = 1;
        scheduled.fragmentSize = reinterpret_cast<COMMENDWriterSample *>(&sample)->fragmentDataSize;
    }
    scheduled.encapsulationIndex = static_cast<uint32_t>(index);
    // The cost is kept between 1 and INT32_MAX. A cost of 0 would look like a finished job to
    // AgentRun::run(), and a sample without payload would never be sent.
    const int tokens = bytes > 0 ? (bytes > INT32_MAX ? INT32_MAX : static_cast<int>(bytes)) : 1;
    // The same sample can have different lengths on locators with different encapsulations. The
    // largest counts against the budget: 1200 and 1500 give 1500 and not their sum.
    if (bytes > repairSize) {
        repairSize = bytes;
    }
    // Example: with a budget of 1000, 700 bytes scheduled and a sample of 400, the sum of 1100 is
    // too much, so the walk ends without this sample. The first job is exempt.
    if (walk.jobsDefined > 0 && walk.scheduledBytes + repairSize > w_->maxBytesPerRepair) {
        walk.lastServed = true;
        REDACursor_finishReadWriteArea(locators_.get());
        return Placed::Stop;
    }
    int scheduleResult = MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE;
    MOXEventJobDispatcher_scheduleJob(walk.dispatcher, &scheduleResult,
                                      static_cast<MOXEventJobDispatcherAgent *>(locator->jobAgent),
                                      job, priority, 0, &tokens, jobArea(scheduled).bytes);
    // Closed before the result is looked at, so the record is released on both paths.
    REDACursor_finishReadWriteArea(locators_.get());
    if (scheduleResult == MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                        "schedule job. Increase outstanding_asynchronous_sample_allocation.");
        return Placed::Fail;
    }
    jobScheduled_ = true;
    return Placed::Scheduled;
}

// The final GAP reaches on to the next sample still relevant to the reader.
bool SendData::extendFinalGap(const AsyncWalk &walk) {
    if (ro_->extendFinalGapDisabled) {
        return true;
    }
    // Starts behind the last number the walk dealt with and not behind the pending GAP, so numbers
    // already handled are not examined twice.
    REDASequenceNumber from = walk.examined;
    if (!COMMENDSrWriterService_findNextRelevantForGap(
            s_, &from, &gapStart_, &gapBitmap_, &gapMessage_, gapCount_, gapDestinations_, w_, ro_,
            key_, r_, readerRO_, &guid_, &now_, walk.groupRepair ? 1 : 0,
            r_->unicastEncapsulationIndex[0], worker_)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                            "Next relevant sn\n");
        return false;
    }
    return true;
}

// A HEARTBEAT closes a message of GAPs alone.
void SendData::piggybackHeartbeat(bool groupRepair) {
    w_->heartbeatCount = pavo::mig::nextCount(w_->heartbeatCount);
    // For a group repair guid_ still has its initial value, because run() sets it only for a
    // repair to the single reader. The HEARTBEAT then names no reader and carries no handles. A
    // failure is only logged, and the GAPs already in the message still go.
    if (!MIGGenerator_addHeartbeat(
            generator_, 0, &guid_, key_->writerOid, groupRepair ? nullptr : &r_->interceptorHandle,
            &w_->firstSn, &highest_, &w_->firstVirtualSn, &highestVirtual_,
            static_cast<uint32_t>(w_->heartbeatCount),
            groupRepair ? heartbeatKind_ : heartbeatKindFor(*w_, r_), worker_)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
        return;
    }
    r_->lastHeartbeatTime = now_;
    countHeartbeatSent(*w_, r_);
    (void)COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
        s_, r_, COMMEND_SRW_STATS_HEARTBEAT, 32, groupRepair ? 1 : 0, worker_);
}

// Answers the NACKs of one reader: opens the reader and its writer, takes over the requested
// numbers, decides between a group and a single repair, prepares the bitmap, and hands it to the
// synchronous or the asynchronous path. It returns nothing; failures are logged or end the event
// quietly.
void SendData::run() {
    destinations_ = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker_, s_->destinationArrayPerWorker));
    if (destinations_ == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return;
    }
    for (REDAWeakReference &d : groupDestinations_) {
        d = REDA_WEAK_REFERENCE_INVALID;
    }
    readers_ = SrCursor(s_->remoteReaderCursor2, COMMEND_SRW_REMOTE_READER_TABLE_NAME, false,
                        kSubmodule, worker_);
    if (!readers_) {
        return;
    }
    int reason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(readers_.get(), &reason, &storage_.reader)) {
        // A reader that was removed after the event was posted is an ordinary case and gives no
        // warning.
        if (reason != REDA_RETURN_STALE_WEAK_REFERENCE && reason != REDA_RETURN_RECORD_REMOVED) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                            COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        }
        return;
    }
    key_ = readers_.key<ReaderKey>();
    readerRO_ = key_ != nullptr ? readers_.readOnly<ReaderRO>() : nullptr;
    r_ = readerRO_ != nullptr ? readers_.modify<ReaderRW>() : nullptr;
    if (r_ == nullptr) {
        return;
    }
    writers_ =
        SrCursor(s_->writerEventCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule, worker_);
    if (!writers_) {
        return;
    }
    if (!REDACursor_gotoKeyEqual(writers_.get(), nullptr, &key_->writerOid)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                             COMMEND_SRW_WRITER_TABLE_NAME);
        return;
    }
    ro_ = writers_.readOnly<WriterRO>();
    w_ = ro_ != nullptr ? writers_.modify<WriterRW>() : nullptr;
    if (w_ == nullptr) {
        return;
    }
    // The bitmap goes back to the pool whatever happens below.
    struct BitmapReturn {
        // Declared once r_ and ro_ are set, because its destructor needs both. It runs when run()
        // returns, while the cursors, being members of SendData, are still open and the records
        // can still be reached.
        SendData *self;
        ~BitmapReturn() {
            MIGRtpsBitmap *b = self->storage_.nackBitmap;
            if (b == nullptr) {
                return;
            }
            // Cleared only if the reader still refers to this very bitmap. A different one
            // registered in the meantime is left alone.
            if (self->r_->pendingNackBitmap == b) {
                self->r_->pendingNackBitmap = nullptr;
            }
            REDAFastBufferPool_returnBuffer(self->ro_->nackBitmapPool, b);
        }
    } bitmapReturn{this};
    if ((r_->stateFlags & COMMEND_SRW_REMOTE_READER_MATCHED) == 0 ||
        w_->sampleListener == nullptr || w_->activityListener == nullptr) {
        return;
    }
    heartbeatKind_ = heartbeatKindOf(*w_);
    MIGRtpsBitmap set;
    std::memset(&set, 0, sizeof set);
    bool groupRepair = false;
    bool piggyback = false;
    if (r_->groupCount > 0) {
        bool ended = false;
        // ended means a group repair has already served this reader; the event is then complete
        // without a message.
        if (!groups(groupRepair, piggyback, set, ended) || ended) {
            return;
        }
    }
    groupRepair_ = groupRepair;
    if (!groupRepair) {
        // A bitmap that came with the event is used as it is and asks for no HEARTBEAT. Otherwise
        // the requests gathered in the reader's record are taken, and the set and the pending flag
        // are reset so that the same NACK is not answered twice.
        if (storage_.nackBitmap != nullptr) {
            set = *storage_.nackBitmap;
            piggyback = false;
        } else {
            set = r_->nackBitmap;
            piggyback = (r_->stateFlags & COMMEND_SRW_REMOTE_READER_NACK_PENDING) != 0;
            r_->nackBitmap = emptySet(r_->lowestUnackedSn);
            r_->stateFlags &= ~COMMEND_SRW_REMOTE_READER_NACK_PENDING;
        }
        guid_ = key_->readerGuid;
    }
    REDASequenceNumber first{};
    (void)MIGRtpsBitmap_getFirstBit(&set, &first, 1);
    // Nothing that was asked for exists yet. With piggyback the event still goes on, because the
    // reader expects a HEARTBEAT as an answer even without a repair.
    if (snLess(w_->lastSn, first) && !piggyback) {
        return;
    }
    (void)MIGRtpsBitmap_shift(&set, &first);
    // Prepares the set for the walk. With 12 and 14 requested and 20 as the last number, the base
    // has moved to 12 and the bits read 1 0 1. Numbers after 20 are cut off, and inverting gives 0
    // 1 0, so an open request is now a 0 bit. The ones at the end stand for numbers nobody asked
    // for and are removed last. The order matters: before the inversion, trailing ones would be
    // requests.
    MIGRtpsBitmap_truncate(&set, &w_->lastSn);
    MIGRtpsBitmap_invert(&set);
    MIGRtpsBitmap_compressTrailingOnes(&set);
    if (!highestAnnounced(groupRepair)) {
        return;
    }
    // Without a token bucket no agent paces the writer, so the repair is sent from this event
    // directly.
    if (ro_->localWriter.tokenBucket == nullptr) {
        if (!COMMENDSrWriterService_sendSyncRepairData(
                s_, groupRepair ? 1 : 0, piggyback ? 1 : 0, &highest_, &highestVirtual_, &first,
                &set, ro_, w_, key_, readerRO_, r_, groupRepair ? groupDestinations_ : nullptr,
                &now_, worker_)) {
            logFailure("send repair");
        }
        return;
    }
    // highestAnnounced() has filled destinations_ with the destinations of the reader's multicast
    // locators. A group repair goes to the groups that asked for it, so the list is started again
    // from those.
    if (groupRepair) {
        destinationCount_ = 0;
        for (uint32_t i = 0; i < groupDestinationCount_; ++i) {
            destinations_[destinationCount_++] = groupDestinations_[i];
        }
    }
    async(groupRepair, piggyback, set);
}

} // namespace

namespace pavo::commend::srw {

// Returns the priority attribute for scheduling a sample on a locator: the writer's publication
// priority, or what the dispatcher makes of it together with the sample's own deadline and
// priority. The result may point into key, so the caller has to keep key alive until it has used
// the result.
const void *jobPriority(COMMENDSrWriterService *s, const COMMENDSrWriterServiceWriterRW &w,
                        const COMMENDWriterServiceLocatorRW &locator,
                        const MIGGeneratorSample &sample,
                        COMMENDWriterServiceJobDispatcherPriorityKey &key) {
    std::memset(&key, 0, sizeof key);
    key.priority = w.publicationPriority;
    const auto *agent = static_cast<const MOXEventJobDispatcherAgent *>(locator.jobAgent);
    // Without an agent or a token bucket there is nothing to ask the dispatcher about, and the
    // publication priority stands.
    if (agent == nullptr || agent->tokenBucket == nullptr) {
        return &key;
    }
    // The deadline is one 64-bit value with the upper word of the time in its high half and the
    // lower word in its low half: 0x0000000580000000 becomes 5 and 0x80000000. The shift is done
    // on the unsigned type so that the sign bit is not spread.
    const COMMENDWriterServiceJobInfo info{
        MOXNtpTime{static_cast<int64_t>(static_cast<uint64_t>(sample.jobDeadline) >> 32),
                   static_cast<uint32_t>(sample.jobDeadline)},
        sample.jobPriority};
    void *replaced = MOXEventJobDispatcher_getJobPriorityAttribute(s->parent.facade->jobDispatcher,
                                                                   agent->tokenBucket, &key, &info);
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRW_SAMPLE_PRIORITY_d, key.priority);
    return replaced != nullptr ? replaced : &key;
}

} // namespace pavo::commend::srw

extern "C" {

// Entry point for an agent. The attribute is copied out of the raw bytes because they need not be
// aligned for the struct. The result is the number of tokens that the run did not use.
int COMMENDSrWriterService_agentFunction(const void *, const void *, const void *agent,
                                         int grantedTokens, struct REDASkiplist *scheduledJobs,
                                         struct REDAWorker *worker) {
    AgentAttribute attribute;
    std::memcpy(&attribute, agent, sizeof attribute);
    AgentRun run(attribute.service, attribute.locator, worker);
    return run.run(grantedTokens, scheduledJobs);
}

int COMMENDSrWriterService_onSendDataEvent(const struct MOXEventListener *listener,
                                           struct MOXNtpTime *, struct MOXNtpTime *,
                                           const struct MOXNtpTime *now, const struct MOXNtpTime *,
                                           const struct MOXNtpTime *, void *storage,
                                           struct REDAWorker *worker) {
    // The cast works because the service's listener type begins with the plain listener that was
    // registered; the field order of that struct must stay that way.
    COMMENDSrWriterService *s =
        reinterpret_cast<const COMMENDSrWriterServiceEventListener *>(listener)->service;
    COMMENDSrWriterServiceSendDataStorage data;
    // Copied first, so the event works on its own storage, including the pointer to a bitmap that
    // run() gives back to the pool.
    std::memcpy(&data, storage, sizeof data);
    SendData event(s, data, *now, worker);
    event.run();
    return 0;
}

} // extern "C"
