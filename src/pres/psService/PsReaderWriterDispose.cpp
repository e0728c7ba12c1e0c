// A local writer's dispose and unregister of an instance: the history add
// of the sample of that kind, the waits while the history or the send
// window is full, and the hand-over of every session sample the add made,
// each returned to the history right after it was handed over. An
// unregister of a writer that disposes unregistered instances disposes the
// instance first, inside its own hold of the writer's area.
#include "PsReaderWriterI.h"
#include "log/log_common.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_typePlugin.h"
#include "pres/pres_writerHistoryDriver.h"
#include "writer_history/writer_history_sessionManager.h"

namespace pavo::pres::psService {

namespace {

// Adds a dispose or unregister to a local writer's history and passes the resulting samples on for
// sending. The entry points settle defaults, reach the writer's record and bundle the arguments in
// a Request; a Lifecycle then runs it: add with retries, hand-over, release. The writer's
// sampleArray and sessionIds carry the samples from the add to the hand-over, and produced_ tells
// how many slots are in use. Lifecycle's destructor returns whatever an early exit leaves behind,
// so it must end before the cursor under it is finished. A loaned sample goes back to its pool
// only after the whole operation has succeeded.
enum class Kind { Dispose, Unregister };

// Entity kinds (the low six bits of the object id) whose topic has no key:
// a dispose or an unregister is then only a warning.
bool unkeyedWriter(const PRESLocalEndpoint *writer) {
    // The mask drops the two top bits of the low byte, so 0x03 and 0xC3 both count as kind 3.
    switch (writer->head.entity.guid.objectId & 0x3Fu) {
    case 3:
    case 4:
    case 12:
    case 13:
    case 60:
        return true;
    default:
        return false;
    }
}

bool isZeroTime(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}

void warn(const char *text) {
    PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, text);
}
void warnFailure(const char *text) {
    PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, text);
}

// The loan checks of a dispose or unregister: the first one settles the
// writer's loan state; a writer of loaned samples takes only its loans.
bool checkLoan(PRESPsServiceWriterRW *rw, const void *sample, int *failReason) {
    PRESPsServiceWriterWritePath &w = rw->writePath;
    // State 0 means not settled yet. The first dispose or unregister to get here fixes it at 2,
    // after which samples pass unchecked; only state 1 asks for loans.
    if (w.loanState == 0) {
        w.loanState = 2;
    }
    // A null sample passes too: the instance may be named by its handle alone, and there is no
    // loan to validate or return.
    if (w.loanState != 1 || sample == nullptr) {
        return true;
    }
    const PRESTypePlugin *plugin = rw->typePlugin;
    // Both functions are required up front, though only the validation is used here: returnLoan
    // needs the other after the add, when refusing would come too late.
    if (plugin == nullptr || plugin->validateWriterLoanedSample == nullptr ||
        plugin->returnWriterLoanedSample == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "writer loaned sample pool not supported");
        *failReason = PRES_RETURN_UNSUPPORTED;
        return false;
    }
    // A result of 0 means the plugin doesn't accept the sample as one of its loans. Nothing has
    // been added yet, so the caller still holds the sample.
    if (plugin->validateWriterLoanedSample(rw->typePluginEndpointData, const_cast<void *>(sample),
                                           0) == 0) {
        PRESLog_exception(
            kSubmodule, &MOX_LOG_ANY_s,
            "invalid sample state. Use a loaned sample from the DataWriter's get_loan API");
        *failReason = PRES_RETURN_BAD_PARAMETER;
        return false;
    }
    return true;
}

// Called only after success; on a failure the loan stays with the caller. A no-op for a null
// sample and for writers that don't use loans.
void returnLoan(PRESPsServiceWriterRW *rw, const void *sample) {
    if (sample != nullptr && rw->writePath.loanState == 1 && rw->typePlugin != nullptr &&
        rw->typePlugin->returnWriterLoanedSample != nullptr) {
        rw->typePlugin->returnWriterLoanedSample(rw->typePluginEndpointData,
                                                 const_cast<void *>(sample));
    }
}

// The related identity a caller names with a non-zero GUID.
bool relatedOf(const PRESWriteParams *params, PRESOriginalWriterInfo *related) {
    // An all-zero GUID means no related identity. The output is then left alone, and the callers
    // pass null on instead of it.
    const MIGRtpsGuid &g = params->relatedIdentity.guid;
    if (g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0) {
        return false;
    }
    *related = {g, params->relatedIdentity.sn};
    return true;
}

// The directed reader in host order; none is all zero.
MIGRtpsGuid hostOrderOf(const MIGRtpsGuid *network) {
    return network != nullptr ? hostOrderGuid(*network) : MIGRtpsGuid{};
}

// The arguments one dispose or unregister hands the history.
struct Request {
    Kind kind;
    // Must not be null: Lifecycle writes through it without a test, so the entry points put a
    // local variable here when the caller gave none.
    int *reason;
    // May be null; receives the writer GUID and sequence number only if the add succeeds.
    PRESSampleIdentity *identityOut;
    // May be null; for a writer numbered in its group it is only the input to takeGroupNumber.
    const PRESOriginalWriterInfo *groupWriterInfo;
    const PRESOriginalWriterInfo *relatedIdentity;
    const PRESInstanceHandle *handle;
    const void *sample;
    // The blocking time is counted from here over all the waits of the request, not anew for each.
    MOXNtpTime start;
    // Null means the time of the add attempt is used. Whether it was given also decides which
    // reason a timestamp-order failure reports.
    const MOXNtpTime *sourceTimestamp;
    int32_t priority;
    int32_t flags;
    const PRESWriteParams *params;
    MIGRtpsGuid directedReaderGuid; // host order; zero: not directed
    int32_t autodispose;            // unregister only
    bool pace;                      // the post-add pacing at the exit
};

// A request whose instance, timestamp, priority and flags are the caller's
// parameters.
Request requestOf(Kind kind, int *reason, PRESSampleIdentity *identityOut,
                  const PRESOriginalWriterInfo *group, const PRESOriginalWriterInfo *related,
                  const void *sample, const MOXNtpTime &start, const PRESWriteParams *params,
                  const MIGRtpsGuid &directed, int32_t autodispose, bool pace) {
    // The values are matched to the fields by position, here and in
    // PRESPsWriter_disposeWithCursor, so a field added to or moved in Request needs both places
    // changed.
    return Request{kind,
                   reason,
                   identityOut,
                   group,
                   related,
                   params->handle,
                   sample,
                   start,
                   params->sourceTimestamp,
                   params->priority,
                   params->flags,
                   params,
                   directed,
                   autodispose,
                   pace};
}

// The add, the waits and the hand-over of one dispose or unregister, with
// the caller's cursor on the writer's record.
class Lifecycle {
  public:
    // Keeps a reference to the request, not a copy, so the request must outlive this object. The
    // writer's area must already be held through the cursor.
    Lifecycle(PRESPsService *service, const PRESPsServiceWriterRO *ro, PRESPsServiceWriterRW *rw,
              REDACursor *writerCursor, const Request &request, REDAWorker *worker)
        : me_(service), ro_(ro), rw_(rw), cursor_(writerCursor), r_(request), worker_(worker),
          block_(service) {}
    // A copy would return the same samples a second time, and its group_ could point into the
    // other object's groupInfo_.
    Lifecycle(const Lifecycle &) = delete;
    Lifecycle &operator=(const Lifecycle &) = delete;
    // Covers the early returns of run; after a finished run it does nothing, since release has
    // cleared rw_.
    ~Lifecycle() { release(); }

    int run();

  private:
    bool add();
    int reasonFor(int code) const;
    bool handOver();
    void release();

    PRESPsService *me_;
    const PRESPsServiceWriterRO *ro_;
    PRESPsServiceWriterRW *rw_;
    REDACursor *cursor_;
    const Request &r_;
    REDAWorker *worker_;
    WriterBlock block_;
    // now_ is the clock reading of the latest add attempt, used again for the hand-over, the
    // liveliness and the return of the samples.
    MOXNtpTime now_{}, sourceTimestamp_{};
    // The original writer handed to the history: the caller's, or the
    // publisher's under its group numbering.
    const PRESOriginalWriterInfo *group_ = nullptr;
    PRESOriginalWriterInfo groupInfo_; // set before use
    // The number of slots of the writer's sampleArray that release still has to look at.
    int produced_ = 0;
    // Lets release pace only after a full success, and is cleared again if releasing the wait's
    // resources fails.
    bool succeeded_ = false;
};

// Turns a final failure code of the history into the caller's return code and logs it. Codes that
// lead to a wait are dealt with in add and don't get here.
int Lifecycle::reasonFor(int code) const {
    const bool dispose = r_.kind == Kind::Dispose;
    switch (code) {
    case kCodeInstanceLimit:
        warn("collator out of resources");
        return PRES_RETURN_OUT_OF_RESOURCES;
    case kCodeNoInstance:
        warnFailure(dispose ? "collator dispose no instance"
                            : "collator unregisterInstance no instance");
        return PRES_RETURN_NO_INSTANCE;
    case kCodeTimestampOrder:
        warnFailure("timestamp order");
        // With a timestamp from the caller the argument is to blame; otherwise the clock reading
        // of this attempt was behind what the history holds.
        return r_.sourceTimestamp != nullptr ? PRES_RETURN_BAD_PARAMETER
                                             : PRES_RETURN_TIMESTAMP_OUT_OF_ORDER;
    case kCodeSequenceOrder:
        warnFailure("sequence number order");
        // For a dispose the check is on group_, so a number taken from the publisher's group
        // counts like one the caller passed. An unregister reports the order failure in both
        // cases.
        return dispose && group_ != nullptr ? PRES_RETURN_BAD_PARAMETER
                                            : PRES_RETURN_SEQUENCE_OUT_OF_ORDER;
    case kCodeNotAllowed:
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_PRECONDITION_TEMPLATE, "%s",
                                  dispose ? "disposing instance" : "unregistering instance");
        return PRES_RETURN_PRECONDITION_NOT_MET;
    default:
        if (dispose) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "dispose");
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "collator unregisterInstance");
        }
        return PRES_RETURN_ERROR;
    }
}

// Tries the add until it succeeds, fails for good or may wait no longer. On success produced_ and
// the writer's arrays describe the samples made; on failure the reason is set.
bool Lifecycle::add() {
    PRESPsServiceWriterWritePath &w = rw_->writePath;
    const bool reliable = rw_->reliability.kind == kReliableWriter;
    const bool dispose = r_.kind == Kind::Dispose;
    // A writer with a zero blocking time can't wait for the send window, so unless the window is
    // strict its first attempt already asks the history to skip it.
    int skipSendWindow = w.strictSendWindow == 0 && isZeroTime(rw_->reliability.maxBlockingTime);
    // Built once, as is the group number below, so each retry after a wait offers the history the
    // same parameters and the same number.
    PRESWriterHistoryDriverWriteParams driverParams =
        driverWriteParams(*r_.params, r_.priority, r_.flags);
    driverParams.directedReaderGuid = r_.directedReaderGuid;
    // Numbered in the group also when nothing is added (an unkeyed writer).
    group_ = numbersInGroup(rw_) ? takeGroupNumber(rw_->endpoint, r_.groupWriterInfo, groupInfo_)
                                 : r_.groupWriterInfo;
    for (bool first = true;; first = false) {
        // Read anew in each round, because a wait may have taken a long time.
        now_ = serviceNow(me_);
        if (first) {
            sourceTimestamp_ = r_.sourceTimestamp != nullptr ? *r_.sourceTimestamp : now_;
        } else if (r_.sourceTimestamp == nullptr) {
            // A timestamp the caller gave stays fixed over the retries. One taken from the clock
            // must follow it: during the wait other writes may have been added with later times,
            // and the old one could fail the timestamp order.
            sourceTimestamp_ = now_;
        }
        // Ends as a success with nothing produced: run then skips the liveliness and the
        // hand-over, but the pacing at the exit still applies.
        if (unkeyedWriter(rw_->endpoint)) {
            if (dispose) {
                PRESLog_warn(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "dispose");
            } else {
                warn("unregisterInstance unnecessary");
            }
            produced_ = 0;
            return true;
        }
        // The counts before the add are compared with those after it, so the queue status sees the
        // change this attempt caused. Only a reliable writer needs this.
        int32_t before[2] = {0, 0};
        int32_t ids[2] = {-1, -2};
        if (reliable) {
            PRESWriterHistoryDriver_getNonReclaimableCount(rw_->historyDriver, before, 2, ids,
                                                           worker_);
        }
        int code = 0;
        PRESOriginalWriterInfo identity{};
        produced_ = 0;
        // The two calls take the same values in a different order: the dispose has the group and
        // related infos before the sample and handle, the unregister after them. Only the
        // unregister gets the autodispose flag.
        const int added =
            dispose ? PRESWriterHistoryDriver_addDispose(
                          rw_->historyDriver, &code, &identity, w.firstSnArray, w.thirdSnArray,
                          w.sampleArray, &produced_, w.sessionIds, nullptr, group_,
                          r_.relatedIdentity, r_.sample, r_.handle, &sourceTimestamp_, &now_,
                          skipSendWindow, -1, r_.flags, &driverParams, worker_)
                    : PRESWriterHistoryDriver_unregisterInstance(
                          rw_->historyDriver, &code, &identity, w.firstSnArray, w.thirdSnArray,
                          w.sampleArray, &produced_, w.sessionIds, nullptr, r_.sample, r_.handle,
                          group_, r_.relatedIdentity, &sourceTimestamp_, &now_, skipSendWindow,
                          r_.autodispose, -1, r_.flags, &driverParams, worker_);
        // Done before the result is looked at, so a failed attempt updates the queue status too.
        if (reliable) {
            int32_t after[2] = {0, 0};
            int32_t again[2] = {-1, -2};
            PRESWriterHistoryDriver_getNonReclaimableCount(rw_->historyDriver, after, 2, again,
                                                           worker_);
            (void)PRESPsService_checkReliableQueueStatus(me_, rw_, before[0], after[0], before[1],
                                                         after[1]);
        }
        if (added) {
            if (r_.identityOut != nullptr) {
                *r_.identityOut = {identity.writerGuid, identity.sequenceNumber};
            }
            return true;
        }
        switch (code) {
        // Outstanding loans get a warning of their own and are then waited out like a full
        // history.
        case kCodeOutstandingLoans:
            warn(dispose ? "outstanding loans" : "unexpected outstanding loans");
            [[fallthrough]];
        case kCodeFull:
        case kCodeBatchInstanceFull:
        case kCodeSendWindowFull: {
            // Set by onFull and used for the next attempt only: it replaces skipSendWindow, so a
            // later wait that doesn't tolerate the full window turns the skip off again.
            bool tolerated = false;
            // Gets the start of the request, not of this round, so repeated waits share one
            // blocking time. On false, the reason is left as onFull was given it to set.
            if (!block_.onFull(rw_, cursor_, code, r_.start, now_, r_.reason, &tolerated,
                               worker_)) {
                return false;
            }
            skipSendWindow = tolerated;
            continue;
        }
        default:
            *r_.reason = reasonFor(code);
            return false;
        }
    }
}

// Hands over each slot in turn. If it stops early, the current and later samples stay in
// sampleArray, and release returns them to the history.
bool Lifecycle::handOver() {
    PRESPsServiceWriterWritePath &w = rw_->writePath;
    const bool reliable = rw_->reliability.kind == kReliableWriter;
    const MOXNtpTime zero{0, 0};
    for (int slot = 0; slot < produced_; ++slot) {
        PAVO_WriterHistory_Sample *sample = w.sampleArray[slot];
        // The add may leave slots empty, so produced_ counts slots and not samples.
        if (sample == nullptr) {
            continue;
        }
        const int32_t session = w.sessionIds[slot];
        // Zero means that no reliable number was given out; writeCommend fills it in, and the test
        // further down depends on it.
        REDASequenceNumber reliableSn{0, 0};
        if (!PRESPsWriter_writeCommend(me_, &reliableSn, ro_, rw_, slot, 0, &zero, &now_,
                                       worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "failed to write sample in Commend");
            return false;
        }
        // The session id indexes the per-session array, so one outside the range is skipped. The
        // stored number only moves forward: with 7 stored, a sample numbered 5 leaves it at 7.
        if (session >= 0 && session < w.sessionCount &&
            snLess(w.secondSnArray[session], sample->generatorSample.sn)) {
            w.secondSnArray[session] = sample->generatorSample.sn;
        }
        if (snLess(w.lastVirtualSn, sample->generatorSample.virtualSn)) {
            w.lastVirtualSn = sample->generatorSample.virtualSn;
        }
        // Comes after the last read of the sample, since the history may reuse it from here on.
        PRESWriterHistoryDriver_finish(rw_->historyDriver, sample, &now_, worker_);
        // Marks the slot as returned; otherwise release would finish the same sample again if a
        // later step failed.
        w.sampleArray[slot] = nullptr;
        // Only a reliable writer outside the anonymous service has acknowledgements to track, and
        // only for a sample that got a reliable number.
        if ((w.commendServiceMask & kAnonymousWriterService) == 0 && reliable &&
            !snIsZero(reliableSn)) {
            if (!PRESPsService_firstUnackedSnChanged(me_, nullptr, rw_, &reliableSn, session, 0, 0,
                                                     worker_)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "srw update first uancked sn");
                return false;
            }
        }
    }
    // All slots are done, so release has nothing left to return.
    produced_ = 0;
    // The samples are already out at this point, so a failure to post the event is logged and
    // doesn't fail the operation.
    if (rw_->topicQueryDispatch.enable != 0 && w.activeTopicQueryCount != 0 &&
        !PRESPsWriter_postDelayedTopicQueryPublicationEvent(me_, rw_, worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "post event for continuous TopicQuery");
    }
    return true;
}

// Returns left-over samples, paces and ends the wait's resources, in that order. Runs from run
// after a success and otherwise from the destructor; the cleared rw_ makes a second call do
// nothing.
void Lifecycle::release() {
    if (rw_ == nullptr) {
        return;
    }
    PRESPsServiceWriterWritePath &w = rw_->writePath;
    // Finds samples only when the hand-over stopped early; slots already returned are null.
    for (int slot = 0; slot < produced_; ++slot) {
        if (w.sampleArray[slot] != nullptr) {
            PRESWriterHistoryDriver_finish(rw_->historyDriver, w.sampleArray[slot], &now_, worker_);
            w.sampleArray[slot] = nullptr;
        }
    }
    produced_ = 0;
    // Only after the samples are back, because pacing can give up the writer's area.
    if (succeeded_ && r_.pace) {
        paceAfterAdd(me_, rw_, cursor_);
    }
    // A failure here turns the result into 0, even though the samples were already handed over.
    if (!block_.release()) {
        succeeded_ = false;
    }
    rw_ = nullptr;
}

int Lifecycle::run() {
    *r_.reason = PRES_RETURN_ERROR;
    // A writer already destroyed must not be touched, so rw_ is cleared and the destructor finds
    // nothing to release.
    if (rw_->endpoint == nullptr || rw_->endpoint->head.entity.state != 1) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s,
                          tableName(PRES_PS_SERVICE_TABLE_WRITER));
        rw_ = nullptr;
        return 0;
    }
    if (!add()) {
        return 0;
    }
    // Nothing produced, as for an unkeyed writer, means nothing was asserted: neither the assert
    // time nor the liveliness moves.
    if (produced_ > 0) {
        rw_->writePath.lastAssertTime = now_;
        // Writers with bit 0x80 set in their object id don't refresh the participant's liveliness.
        if ((rw_->endpoint->head.entity.guid.objectId & 0x80u) == 0) {
            (void)PRESParticipant_updateLiveliness(me_->parent.participant, &now_);
        }
        if (!handOver()) {
            return 0;
        }
    }
    // Set before release, which reads it to decide on the pacing and may clear it again; the
    // return value is therefore taken only afterwards.
    succeeded_ = true;
    release();
    return succeeded_ ? 1 : 0;
}

// The writer's record reached through a per-worker cursor of the caller.
class WriterRecord {
  public:
    // Leaves the object false if the writer is null, has no service or can't be entered; the
    // accessors are of use only after that test.
    WriterRecord(PRESLocalEndpoint *writer, REDAWorker *worker) {
        if (writer != nullptr && writer->head.service != nullptr) {
            ok_ = enterWriterRecord(writer, &cursor_, &ro_, &rw_, worker);
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s,
                              tableName(PRES_PS_SERVICE_TABLE_WRITER));
        }
    }
    // Goes by the cursor and not by ok_, so a cursor started by an entry that failed later is
    // finished too. In the callers the record is declared before the Lifecycle and so outlives it.
    ~WriterRecord() {
        if (cursor_ != nullptr) {
            REDACursor_finish(cursor_);
        }
    }
    WriterRecord(const WriterRecord &) = delete;
    WriterRecord &operator=(const WriterRecord &) = delete;
    explicit operator bool() const { return ok_; }
    REDACursor *cursor() const { return cursor_; }
    const PRESPsServiceWriterRO *ro() const { return ro_; }
    PRESPsServiceWriterRW *rw() const { return rw_; }

  private:
    REDACursor *cursor_ = nullptr;
    const PRESPsServiceWriterRO *ro_ = nullptr;
    PRESPsServiceWriterRW *rw_ = nullptr;
    bool ok_ = false;
};

// The Lifecycle ends with this call, so its samples and wait resources are released before the
// caller goes on with the same area.
int disposeWithCursor(const Request &request, PRESPsService *service,
                      const PRESPsServiceWriterRO *ro, PRESPsServiceWriterRW *rw,
                      REDACursor *cursor, REDAWorker *worker) {
    Lifecycle dispose(service, ro, rw, cursor, request, worker);
    return dispose.run();
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// For a caller that already holds the writer's cursor and area. Handle, timestamps, priority and
// flags come as arguments of their own, not from params, and loans are neither checked nor
// returned here.
int PRESPsWriter_disposeWithCursor(
    int *failReason, struct PRESSampleIdentity *identityOut, struct PRESPsService *service,
    const struct PRESPsServiceWriterRO *writerRO, struct PRESPsServiceWriterRW *writerRW,
    struct REDACursor *writerCursor, const struct MIGRtpsGuid *directedReaderGuid,
    const struct PRESOriginalWriterInfo *groupWriterInfo,
    const struct PRESOriginalWriterInfo *relatedIdentity, const struct PRESInstanceHandle *handle,
    const void *sample, const struct MOXNtpTime *startTime,
    const struct MOXNtpTime *sourceTimestamp, int32_t priority, int32_t flags,
    const struct PRESWriteParams *params, struct REDAWorker *worker) {
    int scratch = 0;
    // Declared at function level because the request keeps a pointer to it until the dispose is
    // over.
    PRESWriteParams defaults;
    if (params == nullptr) {
        PRESWriteParams_initialize(&defaults);
        params = &defaults;
    }
    Request request{Kind::Dispose,
                    failReason != nullptr ? failReason : &scratch,
                    identityOut,
                    groupWriterInfo,
                    relatedIdentity,
                    handle,
                    sample,
                    startTime != nullptr ? *startTime : serviceNow(service),
                    sourceTimestamp,
                    priority,
                    flags,
                    params,
                    hostOrderOf(directedReaderGuid),
                    0,
                    true};
    return disposeWithCursor(request, service, writerRO, writerRW, writerCursor, worker);
}

// Reaches the writer's record itself and takes the handle, timestamp, priority, flags and related
// identity from params. The new sample's identity is written back into params; with null params it
// goes to the local defaults and is lost.
int PRESPsWriter_disposeInternal(struct PRESLocalEndpoint *writer, int *failReason,
                                 const struct MIGRtpsGuid *directedReaderGuid,
                                 const struct PRESOriginalWriterInfo *groupWriterInfo,
                                 const void *sample, struct PRESWriteParams *params,
                                 struct REDAWorker *worker) {
    int scratch = 0;
    int *reason = failReason != nullptr ? failReason : &scratch;
    *reason = PRES_RETURN_ERROR;
    PRESWriteParams defaults;
    if (params == nullptr) {
        PRESWriteParams_initialize(&defaults);
        params = &defaults;
    }
    // Taken before the record is entered, so time spent getting there counts against the blocking
    // time. A null writer gets a zero time and is refused by the record check below.
    const MOXNtpTime start =
        writer != nullptr ? serviceNow(reinterpret_cast<PRESPsService *>(writer->head.service))
                          : MOXNtpTime{0, 0};
    WriterRecord record(writer, worker);
    if (!record) {
        return 0;
    }
    // Before the add, so a sample that isn't a valid loan leaves the history unchanged.
    if (!checkLoan(record.rw(), sample, reason)) {
        return 0;
    }
    PRESOriginalWriterInfo related{};
    const bool hasRelated = relatedOf(params, &related);
    const Request request = requestOf(Kind::Dispose, reason, &params->identity, groupWriterInfo,
                                      hasRelated ? &related : nullptr, sample, start, params,
                                      hostOrderOf(directedReaderGuid), 0, true);
    auto *me = reinterpret_cast<PRESPsService *>(writer->head.service);
    PRESPsServiceWriterRW *rw = record.rw();
    if (!disposeWithCursor(request, me, record.ro(), rw, record.cursor(), worker)) {
        return 0;
    }
    // Only now is the add done with the sample; each failure above returns without giving up the
    // loan.
    returnLoan(rw, sample);
    return 1;
}

// If the instance is disposed first, two adds run in one call: a failed dispose stops before the
// unregister, while a failed unregister doesn't undo the dispose. Both share one start time and so
// one blocking time.
int PRESPsWriter_unregisterInstanceInternal(struct PRESLocalEndpoint *writer, int *failReason,
                                            const struct MIGRtpsGuid *directedReaderGuid,
                                            const void *sample,
                                            const struct PRESOriginalWriterInfo *groupWriterInfo,
                                            struct PRESWriteParams *params,
                                            struct REDAWorker *worker) {
    int scratch = 0;
    int *reason = failReason != nullptr ? failReason : &scratch;
    *reason = PRES_RETURN_ERROR;
    PRESWriteParams defaults;
    if (params == nullptr) {
        PRESWriteParams_initialize(&defaults);
        params = &defaults;
    }
    // The automatic dispose gets its own copy of the group writer info.
    PRESOriginalWriterInfo groupCopy{};
    if (groupWriterInfo != nullptr) {
        groupCopy = *groupWriterInfo;
    }
    const MOXNtpTime start =
        writer != nullptr ? serviceNow(reinterpret_cast<PRESPsService *>(writer->head.service))
                          : MOXNtpTime{0, 0};
    WriterRecord record(writer, worker);
    if (!record) {
        return 0;
    }
    PRESPsServiceWriterRW *rw = record.rw();
    if (!checkLoan(rw, sample, reason)) {
        return 0;
    }
    PRESOriginalWriterInfo related{};
    const bool hasRelated = relatedOf(params, &related);
    auto *me = reinterpret_cast<PRESPsService *>(writer->head.service);
    const MIGRtpsGuid directed = hostOrderOf(directedReaderGuid);
    int32_t autodispose = rw->autodisposeUnregisteredInstances;
    if (autodispose != 0) {
        // No pacing inside: it would give up the area the unregister's own
        // add needs next. The unregister paces once at its exit.
        const Request dispose = requestOf(
            Kind::Dispose, reason, nullptr, groupWriterInfo != nullptr ? &groupCopy : nullptr,
            hasRelated ? &related : nullptr, sample, start, params, directed, 0, false);
        if (!disposeWithCursor(dispose, me, record.ro(), rw, record.cursor(), worker)) {
            return 0;
        }
        // Any non-zero setting reaches the history as 1.
        autodispose = 1;
    }
    const Request unregister = requestOf(Kind::Unregister, reason, &params->identity,
                                         groupWriterInfo, hasRelated ? &related : nullptr, sample,
                                         start, params, directed, autodispose, true);
    {
        // The inner scope ends the Lifecycle, and with it any use of the sample, before the loan
        // is returned.
        Lifecycle add(me, record.ro(), rw, record.cursor(), unregister, worker);
        if (!add.run()) {
            return 0;
        }
    }
    // Returned once for both adds; after the dispose alone the unregister would still need the
    // sample.
    returnLoan(rw, sample);
    return 1;
}

} // extern "C"
