// A batching writer: its write, which puts each sample into the history's
// batch in progress, the flushes that hand each session's batch to the
// communication services, and the timed flush of the publisher's
// batch-flush thread.
#include <cstddef>
#include <cstring>

#include "PsReaderWriterI.h"
#include "commend/commend_filterStatus.h"
#include "commend/commend_service.h"
#include "event/event_generator.h"
#include "log/log_common.h"
#include "osapi/osapi_context.h"
#include "pres/pres_eventThread.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_writerHistoryDriver.h"
#include "pres/psServiceStandIns.hpp"
#include "writer_history/writer_history_sessionManager.h"

namespace pavo::pres::psService {

namespace {

// Each event carries the writer's 16-byte weak reference followed by the service pointer: 16 + 8 =
// 24 bytes. A field added in front of the reference would break the thread's matching, so new
// fields belong after it.
static_assert(offsetof(PRESBatchFlushEventStorage, writer) == 0 &&
                  sizeof(REDAWeakReference) == 16 && sizeof(PRESBatchFlushEventStorage) == 24,
              "the batch-flush thread matches its events on the leading weak reference");
// postFlushEvent copies the storage into a block of this size, and a larger storage would write
// past its end.
static_assert(sizeof(PRESBatchFlushEventStorage) <= MOX_EVENT_STORAGE_SIZE);

// The history's codes of a batch serialization and flush beyond the add's.
enum : int {
    // Codes 9 and 10 both lead to BatchWrite::retry; whether a flush comes first there depends on
    // flushNeeded_, not on which of the two codes came back.
    kCodeFlushFirst = 9,
    kCodeDoesNotFit = 10,
    // Flush::flush turns this into PRES_RETURN_ENCODE_FAILURE, the one flush failure that
    // afterSerialized passes on as a failed write.
    kCodeEncodeFailure = 17,
};

// Serves as the snooze of posted events and as the remaining time of a flush that may not block.
constexpr MOXNtpTime kZero = MOX_NTP_TIME_ZERO;
// A timed flush set to this time is parked: it stays posted but does not come due until a write
// gives it a real time.
constexpr MOXNtpTime kInfinite = MOX_NTP_TIME_INFINITE;
// Tested against the instrumentation mask in waitForRoom before the trailing reader is looked up
// and logged.
constexpr uint32_t kTrailingReaderLogBit = 0x10u;
constexpr const char *kFlushError = "error flushing batch";
constexpr const char *kSerializeError = "error serializing batch sample";
constexpr const char *kDoesNotFitError =
    "error serializing batch sample. There is not enough buffer space to allocate one sample "
    "into the batch. Please consider increasing the max_data_bytes of the BatchQoSPolicy. This "
    "error may also occur because the transport message_size_max is too small.";

bool isZeroTime(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}

// Checked once the record is held, since a writer can still be found in the table while it is not,
// or no longer, enabled.
bool isEnabled(const PRESPsServiceWriterRW *rw) {
    return rw->endpoint != nullptr && rw->endpoint->head.entity.state == 1;
}

// An infinite delay means the writer works without a timer: its batches go out when the history
// calls them complete or someone flushes.
bool hasTimedFlush(const PRESPsServiceWriterRW *rw) {
    return !MOXNtpTime_isInfinite(rw->enable.effectiveBatch.maxFlushDelay);
}

// Posts the writer's timed flush for at on the publisher's batch-flush
// thread; it takes the place of the writer's pending one.
bool postFlushEvent(PRESPsService *me, const PRESPsServiceWriterRW *rw, const MOXNtpTime &at,
                    const char *activityText) {
    // Without a thread the post fails, and the callers differ in what follows: run() refuses the
    // write, retry() logs and keeps the sample, afterFlush() fails the flush.
    PRESEventThread *thread = rw->enable.batchFlushEventThread;
    if (thread == nullptr) {
        return false;
    }
    // Zeroed because the storage fills 24 bytes at the front and the whole block is handed over.
    unsigned char block[MOX_EVENT_STORAGE_SIZE] = {};
    // The event names the writer by weak reference, not by pointer, so that onFlushBatch can find
    // out that the writer has been deleted since the post.
    const PRESBatchFlushEventStorage storage{rw->endpoint->head.selfReference, me};
    std::memcpy(block, &storage, sizeof(storage));
    MOXEventActivityContextStorage activity{};
    activity.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    activity.entry.record.format = activityText;
    // The object id travels by value inside the pointer-sized parameter; it is not an address to
    // follow.
    activity.entry.params[0] =
        reinterpret_cast<void *>(static_cast<uintptr_t>(rw->endpoint->head.entity.guid.objectId));
    activity.entry.record.params = activity.entry.params;
    return PRESEventThread_postEventBlock(thread, &at, &kZero, block, &activity) != 0;
}

// One flush of a writer whose area the caller holds, from the history's
// close of the batch to the return of every session sample.
class Flush {
  public:
    // Without a start time hasStart_ stays false, and flush() starts the blocking time at its
    // first clock reading.
    Flush(int *failReason, PRESPsService *me, PRESPsServiceWriterRW *rw, REDACursor *cursor,
          bool mayBlock, bool repostFlushEvent, const MOXNtpTime *startTime, REDAWorker *worker)
        : reason_(failReason), me_(me), rw_(rw), cursor_(cursor), mayBlock_(mayBlock),
          repost_(repostFlushEvent), worker_(worker), block_(me) {
        if (startTime != nullptr) {
            start_ = *startTime;
            hasStart_ = true;
        }
    }
    Flush(const Flush &) = delete;
    Flush &operator=(const Flush &) = delete;

    // The return value tells the outcome. The reason starts as PRES_RETURN_ERROR and a successful
    // flush does not set it to OK, so a caller that reports a reason must set that itself. Once
    // the writer has been checked, both outcomes go through finish(), which returns the samples
    // and releases the wait.
    int run() {
        *reason_ = PRES_RETURN_ERROR;
        // Returns without finish(), which reads the writer's record and so cannot run on a null
        // one.
        if (rw_ == nullptr || !isEnabled(rw_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                      "%s is already destroyed\n", writerTable());
            return 0;
        }
        bool ok = flush();
        // A batch whose lifespan ran out counts as flushed, but there is nothing to hand over, and
        // the timed flush and the liveliness are left as they are.
        if (ok && !lifespanExpired_) {
            ok = afterFlush() && handOver();
        }
        return finish(ok);
    }

  private:
    bool fail(int reason) {
        *reason_ = reason;
        return false;
    }
    bool flush();
    bool waitForRoom(int code);
    bool afterFlush();
    bool handOver();
    bool handOverSlot(int slot, const MOXNtpTime &remaining, int32_t *inlineQosLength);
    int finish(bool ok);

    int *reason_;
    PRESPsService *me_;
    PRESPsServiceWriterRW *rw_;
    REDACursor *cursor_;
    bool mayBlock_;
    bool repost_;
    REDAWorker *worker_;
    // Used by each waitForRoom() of this flush and released once, in finish().
    WriterBlock block_;
    // start_ is where the blocking time begins and stays fixed over all rounds; now_ is read again
    // in each round; blocked_ adds up the time spent waiting in turbo mode.
    MOXNtpTime start_{}, now_{}, blocked_{0, 0};
    bool hasStart_ = false;
    bool turbo_ = false;
    // Handed to the history with each attempt. It is 1 from the start for a writer that cannot
    // wait, or after a wait for the send window; see flush() and waitForRoom().
    int skipSendWindow_ = 0;
    // Number of leading slots of the write path's arrays that the history filled. handOver() and
    // finish() walk exactly these, so it has to be 0 when no samples are held.
    int produced_ = 0;
    bool lifespanExpired_ = false;
};

// Asks the history to close the batch until it succeeds, fails for good or the waiting ends. Each
// round reads the clock, counts the samples, tries the flush and then acts on the code. On success
// the samples lie in the write path's arrays, one session's batch per slot.
bool Flush::flush() {
    PRESPsServiceWriterWritePath &w = rw_->writePath;
    PRESWriterHistoryDriver *driver = rw_->historyDriver;
    const bool reliable = rw_->reliability.kind == kReliableWriter;
    turbo_ = PRESWriterHistoryDriver_isTurboModeEnabled(driver) != 0;
    // With a zero blocking time and a send window that is not strict, waiting for the window is no
    // option, so the first attempt already skips it. With a blocking time of, say, 100 ms the
    // first attempt is made with 0, and a full window leads to a wait first.
    skipSendWindow_ =
        w.strictSendWindow == 0 && isZeroTime(rw_->reliability.maxBlockingTime) ? 1 : 0;
    for (bool first = true;; first = false) {
        // Read again in each round because a wait may lie in between; start_ keeps its first value
        // so that the blocking time does not begin anew.
        now_ = serviceNow(me_);
        if (!hasStart_) {
            start_ = now_;
            hasStart_ = true;
        }
        // The two counts are taken before and after the attempt so that the queue status check
        // sees what this round changed. For a writer that is not reliable they stay 0 and no check
        // is made.
        int32_t before[2] = {0, 0};
        if (reliable) {
            int32_t ids[2] = {-1, -2};
            PRESWriterHistoryDriver_getNonReclaimableCount(driver, before, 2, ids, worker_);
        }
        // The throttle spins once per flush, ahead of the first attempt; a later round has already
        // spent time in waitForRoom().
        if (first && w.autoThrottle.enable != 0 && me_->busyWaitCalibration != 0) {
            PRESPsWriter_spin(rw_, before[1], me_->busyWaitCalibration, &now_);
        }
        int code = 0;
        produced_ = 0;
        // Fills sampleArray, sessionIds, firstSnArray and thirdSnArray in parallel: index i in all
        // four describes the same session's batch.
        const int flushed = PRESWriterHistoryDriver_flush(
            driver, &code, &produced_, w.sampleArray, w.sessionIds, w.firstSnArray, w.thirdSnArray,
            nullptr, &now_, skipSendWindow_, worker_);
        if (reliable) {
            int32_t after[2] = {0, 0};
            int32_t ids[2] = {-1, -2};
            PRESWriterHistoryDriver_getNonReclaimableCount(driver, after, 2, ids, worker_);
            // The order matters: the new state is stored before the check and copied to the
            // previous one after it, so during the check the record holds both this round's state
            // and the last round's.
            rw_->enable.batchHistoryFull = !flushed && code == kCodeFull ? 1 : 0;
            (void)PRESPsService_checkReliableQueueStatus(me_, rw_, before[0], after[0], before[1],
                                                         after[1]);
            rw_->enable.batchHistoryFullPrevious = rw_->enable.batchHistoryFull;
        }
        if (flushed) {
            return true;
        }
        switch (code) {
        case kCodeSequenceOrder:
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_OUT_OF_ORDER_TEMPLATE, "%s",
                             "Sequence number\n");
            return fail(PRES_RETURN_SEQUENCE_OUT_OF_ORDER);
        case kCodeEncodeFailure:
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENCODE_TEMPLATE, "%s",
                                      "Serialized data\n");
            return fail(PRES_RETURN_ENCODE_FAILURE);
        case kCodeTimestampOrder:
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_OUT_OF_ORDER_TEMPLATE, "%s",
                             "Timestamp\n");
            return fail(PRES_RETURN_TIMESTAMP_OUT_OF_ORDER);
        case kCodeLifespanExpired:
            // Nothing left to send.
            produced_ = 0;
            // Returning true with this flag set makes run() report success while it skips
            // afterFlush() and handOver(); with produced_ at 0, finish() has no slots to return
            // either.
            lifespanExpired_ = true;
            return true;
        case kCodeOutstandingLoans:
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILURE_TEMPLATE, "%s",
                             "Unexpected outstanding loans\n");
            [[fallthrough]];
        // These are the refusals that time can cure, as readers acknowledge or samples are
        // reclaimed. Outstanding loans join them after their warning.
        case kCodeFull:
        case kCodeBatchInstanceFull:
        case kCodeSendWindowFull:
            // waitForRoom() has already stored the reason when it returns false.
            if (!waitForRoom(code)) {
                return false;
            }
            continue;
        case kCodeInstanceLimit:
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "%s",
                             "Collator\n");
            return fail(PRES_RETURN_OUT_OF_RESOURCES);
        case kCodeNoInstance:
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                             "Instance is already unregistered\n");
            return fail(PRES_RETURN_NO_INSTANCE);
        default:
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                      "Collator\n");
            // The reason stays PRES_RETURN_ERROR, as run() set it.
            return false;
        }
    }
}

// Waits for room after a full history (or send window): never without
// mayBlock or with a zero max blocking time.
bool Flush::waitForRoom(int code) {
    const bool zero = isZeroTime(rw_->reliability.maxBlockingTime);
    if (zero || !mayBlock_) {
        // The warning is for a caller that was willing to wait but has no time to do so; one that
        // asked not to block expects this result and gets no warning.
        if (zero && mayBlock_) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                             "Max blocking time (%lld sec and %u nsec) expired\n", 0LL, 0u);
        }
        if ((PRESLog_g_instrumentationMask & kTrailingReaderLogBit) != 0) {
            PRESPsReaderWriter_logTrailingReader(me_, rw_, worker_);
        }
        // The same reason serves for "may not wait" and "no time to wait". afterSerialized() and
        // the timed flush rely on it to tell a full history, which is tried again later, from a
        // real failure.
        return fail(PRES_RETURN_TIMEOUT);
    }
    const MOXNtpTime waitStart = now_;
    int reason = PRES_RETURN_ERROR;
    // The wait gets the fixed start_ along with the current time, so that rounds of waiting share
    // one blocking time.
    if (!block_.wait(rw_, cursor_, start_, now_, &reason, worker_)) {
        return fail(reason);
    }
    // Waits of 2 ms and 3 ms in one flush add up to 5 ms, which afterFlush() reports to the
    // history. A negative difference, from a clock that went back, is left out.
    if (turbo_) {
        MOXNtpTime spent{};
        MOXNtpTime_subtract(spent, serviceNow(me_), waitStart);
        if (spent.sec >= 0) {
            MOXNtpTime_add(blocked_, blocked_, spent);
        }
    }
    // Set anew after each wait. A wait for the send window lets the next attempt skip a window
    // that is not strict, while a wait for a full history puts the value back to 0.
    skipSendWindow_ = code == kCodeSendWindowFull && rw_->writePath.strictSendWindow == 0 ? 1 : 0;
    return true;
}

// Runs between the history's flush and the hand-over. If it fails nothing is sent, and finish()
// returns the samples to the history.
bool Flush::afterFlush() {
    rw_->writePath.lastAssertTime = now_;
    // The new post at infinity replaces the pending one, so the timer set for the batch just
    // closed does not cut the next batch short. The timed flush itself passes no repost, since it
    // sets its own next time.
    if (repost_ && hasTimedFlush(rw_) && !postFlushEvent(me_, rw_, kInfinite, "FLUSH BATCH")) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s", "Event\n");
        return false;
    }
    (void)PRESParticipant_updateLiveliness(me_->parent.participant, &now_);
    // No samples came out of the flush, so there is no blocking time to report for them.
    if (produced_ == 0) {
        return true;
    }
    if (!PRESWriterHistoryDriver_updateTurboModeCurrentBlockingTime(rw_->historyDriver,
                                                                    &blocked_)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "Turbo Mode current blocking time\n");
        return false;
    }
    return true;
}

bool Flush::handOver() {
    // Computed once from the last round's clock, so all sessions' batches get the same remaining
    // time: with 100 ms allowed and 30 ms spent, each write gets 70 ms. A flush that may not block
    // gives the services zero.
    const MOXNtpTime remaining =
        mayBlock_ ? remainingTime(rw_->reliability.maxBlockingTime, start_, now_) : kZero;
    int32_t inlineQosLength = 0;
    // Stops at the first slot that fails. That slot, unless already returned, and those after it
    // remain set, and finish() returns them.
    for (int slot = 0; slot < produced_; ++slot) {
        if (rw_->writePath.sampleArray[slot] != nullptr &&
            !handOverSlot(slot, remaining, &inlineQosLength)) {
            return false;
        }
    }
    return true;
}

// Gives one session's batch to the best-effort service, then to the reliable one, then records its
// sequence numbers and returns the sample. Each failure leaves the slot set, which tells finish()
// that the sample still has to go back to the history.
bool Flush::handOverSlot(int slot, const MOXNtpTime &remaining, int32_t *inlineQosLength) {
    PRESPsServiceWriterWritePath &w = rw_->writePath;
    PAVO_WriterHistory_Sample *sample = w.sampleArray[slot];
    MIGGeneratorSample *g = &sample->generatorSample;
    const int32_t session = w.sessionIds[slot];
    // The deadline matters to a flow controller: the flush time plus the writer's offset, so a
    // flush at 10.0 s with an offset of 0.5 s is due at 10.5 s.
    if (rw_->flowController != nullptr) {
        MOXNtpTime deadline{};
        MOXNtpTime_add(deadline, now_, w.jobDeadlineOffset);
        g->jobDeadline = packedDeadline(deadline);
    }
    // The best-effort service may clear the length; the reliable one gets
    // the last one a batch of this flush had.
    if (g->inlineQosLength != 0) {
        *inlineQosLength = g->inlineQosLength;
    }
    // A batch goes to every reader: no filter says otherwise.
    COMMENDFilterStatus everyone{};
    // The session id, not the slot, picks the pair of writers: slot 0 may hold the batch of
    // session 2.
    const PRESPsServiceCommendWriters &writers = w.commendWriters[session];
    COMMENDWriterService *be = me_->bestEffortWriterService;
    // Starts at zero and is passed to the service to be filled in; a value still zero after the
    // write skips the completion step below.
    REDASequenceNumber beSn{0, 0};
    // A service that does not exist counts as a failed write, here and for the reliable one.
    if (be == nullptr || !be->write(be, reinterpret_cast<int32_t *>(&beSn), &writers.bestEffort,
                                    &w.firstSnArray[slot], &w.thirdSnArray[slot], g, &now_,
                                    &remaining, reinterpret_cast<void **>(&everyone), worker_)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                                  "Best effort write\n");
        return false;
    }
    if (!snIsZero(beSn) && rw_->flowController != nullptr &&
        !PRESPsService_beAsynchPubCompletedBySample(me_, rw_, sample, session, worker_)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                  "Sample in best effort writer with no reader\n");
        return false;
    }
    // A best-effort writer is done at this point; a reliable one sends the batch through both
    // services.
    if (rw_->reliability.kind == kReliableWriter) {
        // The length is kept by handOver() across slots. If slot 0 had 24 and slot 1 has 0, slot 1
        // goes to the reliable service with 24.
        if (*inlineQosLength != 0) {
            g->inlineQosLength = *inlineQosLength;
        }
        COMMENDWriterService *sr = me_->reliableWriterService;
        REDASequenceNumber srSn{0, 0};
        if (sr == nullptr ||
            !sr->write(sr, reinterpret_cast<int32_t *>(&srSn), &writers.reliable,
                       &w.firstSnArray[slot], &w.thirdSnArray[slot], g, &now_, &remaining,
                       reinterpret_cast<void **>(&everyone), worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                                      "Reliable write\n");
            return false;
        }
        // A number filled in by the reliable service moves the session's first unacknowledged
        // sequence number, which the service object has to learn before the sample is returned.
        if (!snIsZero(srSn) && !PRESPsService_firstUnackedSnChanged(me_, nullptr, rw_, &srSn,
                                                                    session, 0, 0, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                      "First un-ACKed sequence number in reliable writer\n");
            return false;
        }
    }
    // The number kept per session does not go back: with 7 stored, a batch at 6 changes nothing
    // and one at 9 stores 9.
    if (session >= 0 && session < w.sessionCount && !snLess(g->sn, w.secondSnArray[session])) {
        w.secondSnArray[session] = g->sn;
    }
    // The same rule for the virtual number, kept once for the writer over all its sessions.
    if (!snLess(g->virtualSn, w.lastVirtualSn)) {
        w.lastVirtualSn = g->virtualSn;
    }
    // From here on the sample belongs to the history again, and g points into it, so nothing may
    // read either afterwards. Clearing the slot keeps finish() from returning the sample a second
    // time.
    PRESWriterHistoryDriver_finish(rw_->historyDriver, sample, &now_, worker_);
    w.sampleArray[slot] = nullptr;
    return true;
}

// The common end of a flush, good or bad. Slots still set belong to a hand-over that stopped early
// or did not start.
int Flush::finish(bool ok) {
    PRESPsServiceWriterWritePath &w = rw_->writePath;
    for (int slot = 0; slot < produced_; ++slot) {
        if (w.sampleArray[slot] != nullptr) {
            PRESWriterHistoryDriver_finish(rw_->historyDriver, w.sampleArray[slot], &now_, worker_);
            w.sampleArray[slot] = nullptr;
        }
    }
    produced_ = 0;
    // Pacing follows a successful flush only. If the area cannot be taken again afterwards the
    // flush reports failure, although the batch has gone out, because the caller counts on still
    // holding the record.
    int result = ok ? 1 : 0;
    // The pacing gives the area up; the caller gets it back held.
    if (ok && paceAfterAdd(me_, rw_, cursor_) &&
        REDACursor_modifyReadWriteArea(cursor_, nullptr) == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "Record in table %s\n", writerTable());
        result = 0;
    }
    // Done on both outcomes, whether or not the flush had to wait; a failed release fails the
    // flush too.
    if (!block_.release()) {
        result = 0;
    }
    return result;
}

// One batched write, dispose or unregister, from entry to the release of
// the writer's record.
class BatchWrite {
  public:
    // A null failReason is replaced by a member, so the methods can store a reason without a
    // check. The directed reader's identity is copied in host order, and hasDirected_ tells a
    // given one from the zeroed default.
    BatchWrite(PRESLocalEndpoint *writer, int *failReason, int32_t kind, int32_t writeSessionHint,
               const MIGRtpsGuid *directedReaderGuid, const PRESOriginalWriterInfo *groupWriterInfo,
               const void *sample, PRESWriterHistoryDriver *directDriver, PRESWriteParams *params,
               REDAWorker *worker)
        : writer_(writer), reason_(failReason != nullptr ? failReason : &scratch_), kind_(kind),
          hint_(writeSessionHint), group_(groupWriterInfo), sample_(sample), direct_(directDriver),
          params_(params), worker_(worker),
          driverParams_(driverWriteParams(*params, params->priority, params->flags)) {
        if (directedReaderGuid != nullptr) {
            directed_ = hostOrderGuid(*directedReaderGuid);
            hasDirected_ = true;
        }
    }
    // Not copyable: reason_, group_ and relatedInfo_ may point into the object itself, and the
    // destructor finishes the cursor.
    BatchWrite(const BatchWrite &) = delete;
    BatchWrite &operator=(const BatchWrite &) = delete;
    // Covers each way out of run(), including an enter() that failed after it had started the
    // cursor. On the path without the writer's area the cursor is null.
    ~BatchWrite() {
        if (cursor_ != nullptr) {
            REDACursor_finish(cursor_);
        }
    }

    int run();

  private:
    bool lockFreePossible() const;
    bool enter();
    bool flush(bool mayBlock);
    bool serialize(int *code);
    int afterSerialized();
    int refused(int code);
    int retry();
    void numberInGroup();
    // The clock is read once, by the first step that needs the time: most
    // samples join a batch in progress and need none.
    const MOXNtpTime &now() {
        // One reading serves the whole write: the timed flush and the start of a flush's blocking
        // time then agree.
        if (!hasNow_) {
            now_ = serviceNow(me_);
            hasNow_ = true;
        }
        return now_;
    }
    // The first sample of a batch sets the time. With a delay of 100 ms and samples at 0, 40 and
    // 80 ms, the batch is due at 100 ms, since the later samples do not arm it again.
    bool armTimedFlush() {
        MOXNtpTime at{};
        MOXNtpTime_add(at, now(), rw_->enable.effectiveBatch.maxFlushDelay);
        return postFlushEvent(me_, rw_, at, "WRITE BATCH");
    }
    int failWith(int reason) {
        *reason_ = reason;
        return 0;
    }
    int succeed() {
        *reason_ = PRES_RETURN_OK;
        return 1;
    }

    PRESLocalEndpoint *writer_;
    int scratch_ = 0;
    int *reason_;
    int32_t kind_;
    int32_t hint_;
    const PRESOriginalWriterInfo *group_;
    // Storage for the number taken in numberInGroup(); group_ may point here afterwards, so it
    // must live as long as the write.
    PRESOriginalWriterInfo groupInfo_{};
    const void *sample_;
    PRESWriterHistoryDriver *direct_;
    PRESWriteParams *params_;
    REDAWorker *worker_;
    MIGRtpsGuid directed_{};
    bool hasDirected_ = false;
    PRESOriginalWriterInfo related_{};
    // Stays null unless the parameters name a related sample; otherwise it points at related_.
    const PRESOriginalWriterInfo *relatedInfo_ = nullptr;
    PRESWriterHistoryDriverWriteParams driverParams_;

    PRESPsService *me_ = nullptr;
    // While this is true no cursor is held and rw_ is null, so code that reads the writer's record
    // has to call enter() first, which clears it.
    bool lockFree_ = false;
    // The caller's driver on the path without the area, the one from the writer's record after
    // enter().
    PRESWriterHistoryDriver *driver_ = nullptr;
    REDACursor *cursor_ = nullptr;
    const PRESPsServiceWriterRO *ro_ = nullptr;
    PRESPsServiceWriterRW *rw_ = nullptr;
    MOXNtpTime now_{};
    bool hasNow_ = false;
    // Written by the history, both when asked for the batch in progress and on each serialization.
    // afterSerialized() and retry() act on the latest answer.
    int flushNeeded_ = 0;
};

// Without the writer's area: a writer of one application thread whose
// batch in progress takes this sample as it is, and which needs no
// instance lookup for it.
bool BatchWrite::lockFreePossible() const {
    // An unregister needs the writer's record, since run() reads there whether it is to dispose of
    // the instance as well.
    if (direct_ == nullptr || kind_ == PRES_PS_WRITER_BATCH_KIND_UNREGISTER) {
        return false;
    }
    int flushNeeded = 0;
    // With no batch in progress this sample would start one and have to arm the timed flush, and a
    // batch due for flushing must go first; both need the record.
    if (PRESWriterHistoryDriver_getBatchInProgress(direct_, &flushNeeded) == nullptr ||
        flushNeeded != 0) {
        return false;
    }
    return PRESWriterHistoryDriver_getKeyKind(direct_) == 0 ||
           (params_->handle != nullptr && params_->handle->kind != 0);
}

// Also called in the middle of a write, by retry(), to change over from the path without the area.
// A cursor left by a failed attempt is finished by the destructor.
bool BatchWrite::enter() {
    if (!enterWriterRecord(writer_, &cursor_, &ro_, &rw_, worker_)) {
        rw_ = nullptr;
        return false;
    }
    lockFree_ = false;
    driver_ = rw_->historyDriver;
    return true;
}

bool BatchWrite::flush(bool mayBlock) {
    // No record is held on this path, so the flush enters and leaves it by itself. Otherwise the
    // held cursor is passed on, and the area is still held after a successful flush.
    if (lockFree_) {
        return PRESPsWriter_flushBatchInternal(writer_, reason_, mayBlock ? 1 : 0, worker_) != 0;
    }
    // Without a time of its own the flush starts the blocking time.
    return PRESPsWriter_flushBatchWithCursor(reason_, me_, rw_, cursor_, mayBlock ? 1 : 0, 1,
                                             hasNow_ ? &now_ : nullptr, worker_) != 0;
}

bool BatchWrite::serialize(int *code) {
    PRESOriginalWriterInfo identity{};
    // Cleared for each attempt so that an answer from an earlier question does not cause a flush.
    flushNeeded_ = 0;
    const int ok = PRESWriterHistoryDriver_serializeSampleInBatch(
        driver_, code, &identity, &flushNeeded_, kind_, hint_, hasDirected_ ? &directed_ : nullptr,
        group_, relatedInfo_, sample_, params_->handle, params_->sourceTimestamp, params_->priority,
        static_cast<uint16_t>(params_->flags), &driverParams_, worker_);
    // The caller learns the sample's writer and sequence number from its parameters; a refused
    // sample leaves them untouched.
    if (ok) {
        params_->identity = {identity.writerGuid, identity.sequenceNumber};
    }
    return ok != 0;
}

// The sample is in the batch: a batch the history calls complete is
// flushed at once, without waiting; a full history leaves it for later.
int BatchWrite::afterSerialized() {
    if (!flushNeeded_) {
        return succeed();
    }
    // A timeout means the history had no room yet. The sample is already in the batch, so the
    // write succeeds and a later flush sends it.
    if (flush(false) || *reason_ == PRES_RETURN_TIMEOUT) {
        return succeed();
    }
    // After other flush failures the write may return 1 while *reason_ still holds the flush's
    // reason, so the return value decides whether the sample was taken.
    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, kFlushError);
    // Only a batch that could not be encoded fails the sample it holds.
    return *reason_ == PRES_RETURN_ENCODE_FAILURE ? 0 : 1;
}

int BatchWrite::refused(int code) {
    switch (code) {
    case kCodeTimestampOrder:
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "timestamp order");
        // The reason depends on whose time it was: one the caller supplied is a bad parameter, one
        // taken from the clock is reported as out of order.
        return failWith(params_->sourceTimestamp != nullptr ? PRES_RETURN_BAD_PARAMETER
                                                            : PRES_RETURN_TIMESTAMP_OUT_OF_ORDER);
    case kCodeFlushFirst:
    case kCodeDoesNotFit:
        return retry();
    case kCodeSequenceOrder:
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, kSerializeError);
        return failWith(PRES_RETURN_BAD_PARAMETER);
    case kCodeInstanceLimit:
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, kSerializeError);
        return failWith(PRES_RETURN_OUT_OF_RESOURCES);
    case kCodeFull:
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, kSerializeError);
        return failWith(PRES_RETURN_FULL);
    default:
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, kSerializeError);
        return failWith(PRES_RETURN_ERROR);
    }
}

// The sample did not fit: the batch is flushed (waiting for room) when the
// history asks for it and the sample tried once more.
int BatchWrite::retry() {
    // The caller sees the flush's own reason here. A timeout is an ordinary outcome and is not
    // logged.
    if (flushNeeded_ && !flush(true)) {
        if (*reason_ != PRES_RETURN_TIMEOUT) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, kFlushError);
        }
        return 0;
    }
    // The flush on the path without the area has released the record again. It is needed from here
    // on, as the sample may start a new batch and hasTimedFlush() reads rw_.
    if (lockFree_ && !enter()) {
        return failWith(PRES_RETURN_ERROR);
    }
    int code = 0;
    // There is no third attempt: a second refusal is final, whatever its code. If the sample still
    // does not fit after a flush, the batch buffer is too small for it, hence the longer message.
    if (!serialize(&code)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          code == kCodeDoesNotFit ? kDoesNotFitError : kSerializeError);
        return failWith(PRES_RETURN_ERROR);
    }
    // The sample is in the batch by now, so a timer that cannot be set is logged without failing
    // the write. In run() the timer comes before the serialization and its failure does refuse the
    // sample.
    if (hasTimedFlush(rw_) && !armTimedFlush()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
    }
    return succeed();
}

// Picks the path, makes sure there is a batch to join, numbers the sample and serializes it. The
// steps that can fail early come before numberInGroup(), so a write refused there does not use up
// a group number.
int BatchWrite::run() {
    *reason_ = PRES_RETURN_ERROR;
    if (writer_ == nullptr || writer_->head.service == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
        return 0;
    }
    me_ = reinterpret_cast<PRESPsService *>(writer_->head.service);
    // A zero identity stands for "no related sample".
    if (!guidIsZero(params_->relatedIdentity.guid)) {
        related_ = {params_->relatedIdentity.guid, params_->relatedIdentity.sn};
        relatedInfo_ = &related_;
    }
    lockFree_ = lockFreePossible();
    if (lockFree_) {
        driver_ = direct_;
    } else {
        if (!enter()) {
            return 0;
        }
        // Asked under the area: another thread may have flushed meanwhile.
        const bool inProgress =
            PRESWriterHistoryDriver_getBatchInProgress(driver_, &flushNeeded_) != nullptr;
        // True for the sample that opens a batch, be it that there was none or that the old one
        // was just flushed; this sample arms the timer.
        bool startsBatch = !inProgress;
        if (flushNeeded_) {
            // May block, because the sample has no place to go until the old batch is out.
            if (!flush(true)) {
                if (*reason_ != PRES_RETURN_TIMEOUT) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, kFlushError);
                }
                return 0;
            }
            *reason_ = PRES_RETURN_ERROR;
            startsBatch = true;
        }
        // Decided before serialization, so that the history gets a single combined operation for
        // the instance.
        if (kind_ == PRES_PS_WRITER_BATCH_KIND_UNREGISTER &&
            rw_->autodisposeUnregisteredInstances != 0) {
            kind_ = PRES_PS_WRITER_BATCH_KIND_DISPOSE_UNREGISTER;
        }
        // Has to follow the flush above, which moves the pending timer to infinity and would
        // otherwise park the one set here.
        if (startsBatch && hasTimedFlush(rw_) && !armTimedFlush()) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
            return 0;
        }
    }
    numberInGroup();
    int code = 0;
    if (serialize(&code)) {
        return afterSerialized();
    }
    return refused(code);
}

// Under GROUP access the publisher numbers the sample, as an unbatched
// write does; once per sample, whatever retries follow.
void BatchWrite::numberInGroup() {
    // Without the area rw_ is null, so the history answers in place of the writer's record.
    const bool inGroup = lockFree_ ? PRESWriterHistoryDriver_getAccessScope(driver_) == 2 &&
                                         PRESWriterHistoryDriver_getServiceKind(driver_) != 1
                                   : numbersInGroup(rw_);
    if (inGroup) {
        // The result replaces group_, and a second serialization in retry() uses the same number
        // again.
        group_ = takeGroupNumber(writer_, group_, groupInfo_);
    }
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsWriter_writeBatchInternal(struct PRESLocalEndpoint *writer, int *failReason,
                                    int32_t sampleKind, int32_t writeSessionHint,
                                    const struct MIGRtpsGuid *directedReaderGuid,
                                    const struct PRESOriginalWriterInfo *groupWriterInfo,
                                    const void *sample,
                                    struct PRESWriterHistoryDriver *historyDriver,
                                    struct PRESWriteParams *params, struct REDAWorker *worker) {
    // Used when the caller passes no parameters; the sample's identity is then written here and
    // does not reach the caller.
    PRESWriteParams defaults;
    if (params == nullptr) {
        PRESWriteParams_initialize(&defaults);
        params = &defaults;
    }
    BatchWrite write(writer, failReason, sampleKind, writeSessionHint, directedReaderGuid,
                     groupWriterInfo, sample, historyDriver, params, worker);
    return write.run();
}

// The caller must hold the writer's area through writerCursor. A null startTime lets the blocking
// time begin with the flush itself.
int PRESPsWriter_flushBatchWithCursor(int *failReason, struct PRESPsService *service,
                                      struct PRESPsServiceWriterRW *writerRW,
                                      struct REDACursor *writerCursor, int mayBlock,
                                      int repostFlushEvent, const struct MOXNtpTime *startTime,
                                      struct REDAWorker *worker) {
    // A hook that is set takes over the whole call, and its result is returned unchanged.
    if (const auto hook = pavo::pres::psServiceStandInHooks().flushBatchWithCursor;
        hook != nullptr) {
        return hook(failReason, service, writerRW, writerCursor, mayBlock, repostFlushEvent,
                    startTime, worker);
    }
    int scratch = 0;
    Flush flush(failReason != nullptr ? failReason : &scratch, service, writerRW, writerCursor,
                mayBlock != 0, repostFlushEvent != 0, startTime, worker);
    return flush.run();
}

// The flush for callers that do not hold the writer's record: it enters the record, flushes with a
// repost of the timer and finishes the cursor on either outcome.
int PRESPsWriter_flushBatchInternal(struct PRESLocalEndpoint *writer, int *failReason, int mayBlock,
                                    struct REDAWorker *worker) {
    int scratch = 0;
    int *reason = failReason != nullptr ? failReason : &scratch;
    *reason = PRES_RETURN_ERROR;
    if (writer == nullptr || writer->head.service == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
        return 0;
    }
    auto *me = reinterpret_cast<PRESPsService *>(writer->head.service);
    // Read before the record is entered, so time spent getting hold of it counts against the
    // blocking time.
    const MOXNtpTime now = serviceNow(me);
    REDACursor *cursor = nullptr;
    const PRESPsServiceWriterRO *ro = nullptr;
    PRESPsServiceWriterRW *rw = nullptr;
    int result = 0;
    if (enterWriterRecord(writer, &cursor, &ro, &rw, worker)) {
        if (PRESPsWriter_flushBatchWithCursor(reason, me, rw, cursor, mayBlock, 1, &now, worker)) {
            (void)REDACursor_finishReadWriteArea(cursor);
            *reason = PRES_RETURN_OK;
            result = 1;
        } else if (*reason != PRES_RETURN_TIMEOUT) {
            // A timeout is left to the caller, who finds it in the reason.
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, kFlushError);
        }
    }
    // Tested apart from the result, as entering the record can fail with the cursor already
    // started.
    if (cursor != nullptr) {
        REDACursor_finish(cursor);
    }
    return result;
}

// Flushes one writer's batch when its timer comes due. A return of 0 leaves newTime and newSnooze
// untouched; a return of 1 has set both, to park the event or to try again.
int PRESPsWriter_onFlushBatch(const struct MOXEventListener *, struct MOXNtpTime *newTime,
                              struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now,
                              const struct MOXNtpTime *time, const struct MOXNtpTime *,
                              void *storage, struct REDAWorker *worker) {
    // Copied out as postFlushEvent copied it in, so nothing depends on how the event's bytes are
    // aligned.
    PRESBatchFlushEventStorage event{};
    std::memcpy(&event, storage, sizeof(event));
    PRESPsService *me = event.service;
    if (me == nullptr) {
        return 0;
    }
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(me->cursors.writer[5], &cursor, nullptr,
                                                     worker)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s, writerTable());
        return 0;
    }
    // Finishes the cursor on each return below, including the early ones.
    struct Finish {
        REDACursor *cursor;
        ~Finish() { REDACursor_finish(cursor); }
    } finish{cursor};
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &event.writer)) {
        // The writer is gone.
        PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writerTable());
        return 0;
    }
    auto *rw =
        static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, writerTable());
        return 0;
    }
    // The record is still there but the writer is not enabled, so there is no batch to flush.
    if (!isEnabled(rw)) {
        return 0;
    }
    const MOXNtpTime current = now != nullptr ? *now : serviceNow(me);
    int reason = PRES_RETURN_ERROR;
    // Called without blocking, as a wait would hold up the thread's other events, and without a
    // repost, since the next time goes back through newTime. After a success that time is infinite
    // until a write opens the next batch.
    if (PRESPsWriter_flushBatchWithCursor(&reason, me, rw, cursor, 0, 0, nullptr, worker)) {
        (void)REDACursor_finishReadWriteArea(cursor);
        *newTime = kInfinite;
    } else if (reason == PRES_RETURN_TIMEOUT) {
        // The history was full: once more a flush delay after this one was
        // due, and never sooner than the shortest retry from now, so that a
        // zero delay does not keep the thread busy.
        const MOXNtpTime scheduled = time != nullptr ? *time : current;
        // Counting from the due time avoids drift: due at 10.000 s with a delay of 100 ms but
        // handled at 10.020 s, the next try is at 10.100 s, unless the shortest retry from 10.020
        // s ends later.
        MOXNtpTime_add(*newTime, scheduled, rw->enable.effectiveBatch.maxFlushDelay);
        MOXNtpTime shortest{};
        MOXNtpTime_packFromMillisec(shortest, PRES_PS_SERVICE_DEFERRED_WRITE_MIN_RETRY_MILLISEC);
        MOXNtpTime earliest{};
        MOXNtpTime_add(earliest, current, shortest);
        if (MOXNtpTime_compare(*newTime, earliest) < 0) {
            *newTime = earliest;
        }
    } else {
        *newTime = kInfinite;
        // The event is parked after a real failure as well; the next write that starts a batch
        // arms it again.
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, kFlushError);
    }
    *newSnooze = kZero;
    return 1;
}

} // extern "C"
