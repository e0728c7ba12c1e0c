// Asynchronous publication of the best-effort writer: the agents that send a
// group's jobs as their token bucket allows, and the report of which samples
// are completely published.
#include <cstring>

#include "bew/BeWriterServiceImpl.h"
#include "event/event_jobDispatcher.h"
#include "mig/dataAdd.hpp"
#include "mig/heldMessage.hpp"
#include "reda/reda_skiplist.h"

using namespace pavo::commend::bew;

namespace {

// Sends the queued samples of best-effort writers to a group as tokens are granted, and tells the
// writer's listener how far publication has come. The agent function walks the scheduled jobs with
// one Agent per call, which opens the records, borrows samples, fills messages and gives the
// samples back. Agent::end has to close each run, since loans, the held message and cursors depend
// on it. When a job ends, asynchPubComplete works out the number to report; a completion is
// reported at once, another ending through an event posted to onAsynchPubCompleteEvent.
constexpr int kLoansMax = 64;
constexpr MIGRtpsGuid kUnknownReader{0, 0, 0, 0};
constexpr const char *kAgent = "COMMENDBeWriterService_agentFunction";

using ScheduledJob = MOXEventJobDispatcherScheduledJob;
using JobInfo = COMMENDBeWriterServiceJobInfo;
using pavo::mig::AddFailure;

// What one call of an agent holds: its cursors, the writer and group, the
// message under construction and the samples on loan.
class Agent {
  public:
    // Stores its arguments and opens nothing; start has to follow.
    Agent(Service *s, const REDAWeakReference &group, REDAWorker *worker)
        : s_(s), groupRef_(group), worker_(worker) {}

    // May fail with some cursors already open, so the caller runs end after a failure too.
    bool start() {
        writers_ = Cursor(s_->writerCursor[0], kWriters, false, worker_);
        groups_ = Cursor(s_->groupCursor[0], kGroups, false, worker_);
        readers_ = Cursor(s_->remoteReaderCursor[0], kReaders, false, worker_);
        // Without it the run's messages go as the generator cuts them.
        held_ =
            s_->agentMessage != nullptr
                ? static_cast<MIGHeldMessage *>(REDAWorker_assertObject(worker_, s_->agentMessage))
                : nullptr;
        return writers_ && groups_ && readers_;
    }

    // kGone drops the one job, because its writer no longer exists or has no listener. kStop ends
    // the run and leaves the job's cost as it is, so the job remains to be sent.
    enum class Open { kReady, kGone, kStop };
    // The job's writer and the agent's group, with a message begun to it.
    Open open(const COMMENDBeWriterServiceJobGroupParameter &job) {
        // Once a message is begun the job's writer reference is not looked at again, so the jobs
        // of one run must belong to the same writer.
        if (ready_) {
            return Open::kReady;
        }
        int reason = REDA_RETURN_OK;
        if (!writers_.gotoReference(job.writer, true, &reason)) {
            return Open::kGone;
        }
        oid_ = writers_.key<uint32_t>();
        ro_ = writers_.readOnly<WriterRO>();
        rw_ = oid_ != nullptr && ro_ != nullptr ? writers_.modify<WriterRW>(true) : nullptr;
        if (rw_ == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kWriters);
            return Open::kStop;
        }
        // Samples come from this listener, so without it the job has no data to send.
        if (rw_->sampleListener == nullptr) {
            return Open::kGone;
        }
        // A missing group is no fault of the job, so this stops the run instead of dropping the
        // job.
        if (!groups_.gotoReference(groupRef_, true)) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kGroups);
            return Open::kStop;
        }
        key_ = groups_.key<GroupKey>();
        group_ = key_ != nullptr ? groups_.modify<GroupRW>(true) : nullptr;
        if (group_ == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kGroups);
            return Open::kStop;
        }
        if (!begin()) {
            return Open::kStop;
        }
        // Set last, so that end does not try to finish a message that was never begun.
        ready_ = true;
        return Open::kReady;
    }

    // kLent means the sample sits in loans_ and goes back with the others. kGone means the history
    // no longer has it. kStop means the request itself failed.
    enum class Request { kLent, kGone, kStop };
    // The job's sample from the writer history, kept on loan.
    Request request(const REDASequenceNumber &sn, MIGGeneratorSample *&sample) {
        COMMENDWriterSampleListener *l = rw_->sampleListener;
        sample = nullptr;
        int found = 0;
        // The numbers all start as the one wanted, so the request covers a single sample.
        REDASequenceNumber first = sn;
        REDASequenceNumber candidate = sn;
        REDASequenceNumber firstVirtual = sn;
        REDASequenceNumber last = sn;
        REDASequenceNumber requested = sn;
        if (l == nullptr || l->onDataRequest == nullptr ||
            !l->onDataRequest(l, &sample, &found, &first, &candidate, &firstVirtual, &last, 0,
                              ro_->presentationWriterInfo, &requested, nullptr,
                              COMMEND_BEW_FILTER_INDEX_NONE, nullptr, nullptr, nullptr, worker_)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "request data");
            return Request::kStop;
        }
        // The history may answer with another sample than the one asked for. If 7 is wanted and 9
        // comes, 9 goes straight back, as it is not yet in loans_, and job 7 counts as gone.
        if (found != 0 && sample != nullptr && snCompare(sample->sn, sn) != 0) {
            giveBack(sample);
            found = 0;
        }
        if (found == 0 || sample == nullptr) {
            COMMENDLog_template(MOX_LOG_BIT_PERIODIC, kSubmodule, &kTrace,
                                "%s: writer oid 0x%x no longer has sn (%#010X,%08X)\n", kAgent,
                                *oid_, static_cast<unsigned>(sn.high), sn.low);
            return Request::kGone;
        }
        // There is room, because afterLoan empties the array when it reaches kLoansMax: at most 63
        // loans are out at this point.
        loans_[loanCount_++] = sample;
        return Request::kLent;
    }

    // The GAP a group needs before the sample, then the sample's number as
    // the group's last.
    bool beforeSample(const MIGGeneratorSample &sample) {
        // With 4 as the group's last number, sample 5 follows directly and needs no GAP, while
        // sample 8 does, for 5 to 7.
        if (ro_->lazyGap != 0 && snCompare(snPlusOne(group_->lastSn), sample.sn) < 0) {
            // What was built or held so far leaves before the GAP, so that the earlier samples
            // keep their place in front of it.
            if (!finish() || !sendHeld()) {
                return false;
            }
            // A GAP that fails is logged and the sample still goes.
            if (!COMMENDBeWriterService_sendLazyGap(s_, oid_, ro_, rw_, key_, group_,
                                                    readers_.get(), &sample, worker_)) {
                COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send GAP");
            }
            if (!begin()) {
                return false;
            }
        }
        // Recorded before the sample is added, and also when no GAP is wanted.
        group_->lastSn = sample.sn;
        return true;
    }

    // count fragments from info.nextFragment on; wholeJob: one fragment
    // per addition in the readers' counts. kRefused: the generator will not
    // take the sample in any message, so the job cannot go.
    AddFailure addFragments(MIGGeneratorSample &sample, JobInfo &info, int count, bool wholeJob) {
        if (!beforeFragments()) {
            return AddFailure::kNotSent;
        }
        MIGGenerator *g = s_->parent.facade->generator;
        // One past the last fragment wanted. The generator may take fewer than asked: from
        // fragment 1 with a count of 10 the end is 11, and if 6 are taken the next round asks for
        // 4 from fragment 7.
        const int end = info.nextFragment + count;
        while (info.nextFragment < end) {
            int32_t added = 0;
            int32_t bytes = 0;
            AddFailure failure = AddFailure::kNone;
            const int ok = pavo::mig::addSampleFragments(
                g, &bytes, &kUnknownReader, *oid_, nullptr, &sample, end - info.nextFragment,
                info.nextFragment, &added, ro_->fragmentOption, group_->encapsulationIndex,
                rw_->localWriter.sessions != 0 && !plain() ? 1 : 0, &failure, worker_);
            // Success with nothing added is treated as a failure too, since the loop would
            // otherwise not advance.
            if (!ok || added <= 0) {
                COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "DataFrag");
                return !ok && failure == AddFailure::kRefused ? AddFailure::kRefused
                                                              : AddFailure::kNotSent;
            }
            info.nextFragment = static_cast<uint16_t>(info.nextFragment + added);
            Count c;
            c.pushedBytes = bytes;
            // If 10 fragments go in two additions of 6 and 4, a whole job adds 2 to the fragment
            // counts and a partial one adds 10. The bytes are counted in full in both cases.
            c.fragments = wholeJob ? 1 : added;
            c.fragmentBytes = bytes;
            countWriter(*rw_, c);
            countGroup(*group_, c);
            (void)COMMENDBeWriterServiceMatchedStats_updateRemoteReaderFromGroup(
                s_, group_, COMMEND_BEW_STATS_FRAGMENT_PUSHED | COMMEND_BEW_STATS_PUSHED_BYTES,
                bytes, static_cast<uint32_t>(c.fragments), readers_.get(), worker_);
        }
        return AddFailure::kNone;
    }

    // Adds an unfragmented sample and counts it for the writer, the group and its readers.
    // Batching takes precedence over sessions, and a plain group gets DATA even when the writer
    // has sessions.
    AddFailure addWhole(MIGGeneratorSample &sample) {
        using pavo::mig::DataSubmessage;
        MIGGenerator *g = s_->parent.facade->generator;
        const int32_t e = group_->encapsulationIndex;
        int32_t bytes = 0;
        const char *kind = "DATA";
        DataSubmessage submessage = DataSubmessage::kData;
        if (rw_->localWriter.batching != 0) {
            kind = "DATA_BATCH";
            submessage = DataSubmessage::kDataBatch;
        } else if (rw_->localWriter.sessions != 0 && !plain()) {
            kind = "DATA_SESSION";
            submessage = DataSubmessage::kDataSession;
        }
        AddFailure failure = AddFailure::kNone;
        if (!pavo::mig::addSample(g, submessage, &bytes, &kUnknownReader, *oid_, nullptr, &sample,
                                  e, &failure, worker_)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, kind);
            // A failed add that names no reason becomes kNotSent, so the caller cannot take it for
            // success.
            return failure == AddFailure::kNone ? AddFailure::kNotSent : failure;
        }
        Count c;
        c.pushed = 1;
        c.pushedBytes = bytes;
        countWriter(*rw_, c);
        countGroup(*group_, c);
        (void)COMMENDBeWriterServiceMatchedStats_updateRemoteReaderFromGroup(
            s_, group_, COMMEND_BEW_STATS_PUSHED, bytes, 1, readers_.get(), worker_);
        return AddFailure::kNone;
    }

    // Called once the job's last fragments are in, so a sample sent in many pieces counts as one
    // pushed sample. Its bytes were already counted by addFragments, hence the zero here.
    void countFragmentedSample() {
        Count c;
        c.pushed = 1;
        countWriter(*rw_, c);
        countGroup(*group_, c);
        (void)COMMENDBeWriterServiceMatchedStats_updateRemoteReaderFromGroup(
            s_, group_, COMMEND_BEW_STATS_PUSHED_COUNT, 0, 0, readers_.get(), worker_);
    }

    // With a held message each whole sample's message joins it at once (its
    // bytes copied, its loan given back), so that the generator's gather
    // buffers do not cut the run's datagrams; else every 64 loans the
    // message goes and the samples go back.
    bool afterLoan(bool whole) {
        if (held_ != nullptr && whole) {
            if (!finish()) {
                return false;
            }
            returnLoans();
            return begin();
        }
        if (loanCount_ < kLoansMax) {
            return true;
        }
        // The message has to be finished before the loans go back, because the generator may still
        // refer to the samples' own buffers.
        if (!finish()) {
            return false;
        }
        returnLoans();
        return begin();
    }

    // Before a sample the generator may cut into several messages (its
    // fragments): what is held goes first, so that they leave after it.
    bool beforeFragments() { return sendHeld(); }

    // The end of a call: the message goes (stop false) or is dropped; what
    // the run joined before goes in either case.
    void end(bool stopped) {
        // The run is over whatever the outcome, so the results of the last finish and send are not
        // used.
        if (ready_ && !stopped) {
            (void)finish();
        }
        (void)sendHeld();
        // Giving samples back reads the writer's listener through rw_ and ro_, so it has to come
        // before the cursors are finished. Those close in the reverse order of start.
        returnLoans();
        readers_.finish();
        groups_.finish();
        writers_.finish();
    }

    const WriterRO &ro() const { return *ro_; }
    uint32_t oid() const { return *oid_; }
    // Gives 0 when the sample has no serialized data or the group's encapsulation index is out of
    // range. fragmentsOf then yields 0 fragments, and none is added.
    int64_t payloadLength(const MIGGeneratorSample &sample) const {
        const int32_t e = group_->encapsulationIndex;
        if (sample.serializedData == nullptr || e < 0 || e >= ro_->encapsulationCount) {
            return 0;
        }
        return sample.serializedData[e].buffer.length;
    }

  private:
    bool begin() {
        // The last argument tells beginMessage whether a held message is in use for this run.
        return beginMessage(s_, *rw_, &key_->destinationWR, 1, worker_, held_ != nullptr);
    }
    // Ends the message: it joins what is held (a message that cannot join
    // goes after what was held), or goes at once without a hold.
    bool finish() {
        // Without a held message the datagram leaves here; with one, the message is joined to it
        // and leaves in sendHeld.
        if (held_ == nullptr) {
            return finishMessage(s_, "finishMessage", worker_);
        }
        bool joinedFirst = false;
        if (pavo::mig::HeldMessage_finish(held_, s_->parent.facade->generator, &joinedFirst,
                                          worker_) == 0) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "finishMessage");
            return false;
        }
        return true;
    }
    bool sendHeld() {
        // Having nothing to send counts as success.
        if (pavo::mig::HeldMessage_isEmpty(held_) ||
            pavo::mig::HeldMessage_send(held_, s_->parent.facade->generator, worker_) != 0) {
            return true;
        }
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send held message");
        return false;
    }
    bool plain() const { return plainGroup(*rw_, *key_, *group_); }
    void giveBack(MIGGeneratorSample *sample) {
        COMMENDWriterSampleListener *l = rw_->sampleListener;
        // Returning a loan is an optional callback, and the listener is read afresh from the
        // record.
        if (l != nullptr && l->onDataLoanFinish != nullptr) {
            l->onDataLoanFinish(l, sample, ro_->presentationWriterInfo, worker_);
        }
    }
    void returnLoans() {
        for (int i = 0; i < loanCount_; ++i) {
            giveBack(loans_[i]);
        }
        // Resetting the count makes a second call do nothing, so no sample is given back twice.
        loanCount_ = 0;
    }

    Service *s_;
    REDAWeakReference groupRef_;
    REDAWorker *worker_;
    Cursor writers_;
    Cursor groups_;
    Cursor readers_;
    bool ready_ = false;
    // This pointer and the four after it lead into the records the cursors stand on. They are set
    // by open and must not be used once end has finished the cursors.
    const uint32_t *oid_ = nullptr;
    const WriterRO *ro_ = nullptr;
    WriterRW *rw_ = nullptr;
    const GroupKey *key_ = nullptr;
    GroupRW *group_ = nullptr;
    MIGHeldMessage *held_ = nullptr; // the worker's, for this call
    MIGGeneratorSample *loans_[kLoansMax] = {};
    int loanCount_ = 0;
};

// Rounds up: 10000 bytes in fragments of 4096 give (10000 + 4095) / 4096 = 3. An empty payload or
// a size of zero or less gives 0, which also avoids the division.
int fragmentsOf(int64_t length, int32_t size) {
    return length <= 0 || size <= 0 ? 0 : static_cast<int>((length + size - 1) / size);
}

void traceFragments(const Agent &a, const REDASequenceNumber &sn, int first, int last) {
    if (COMMENDLog_isEnabled(MOX_LOG_BIT_PERIODIC, kSubmodule)) {
        COMMENDLog_template(MOX_LOG_BIT_PERIODIC, kSubmodule, &kTrace,
                            "%s: writer oid 0x%x sends sn (%#010X,%08X), fragments %u-%u\n", kAgent,
                            a.oid(), static_cast<unsigned>(sn.high), sn.low,
                            static_cast<unsigned>(first), static_cast<unsigned>(last));
    }
}

// The sequence number of a defined job.
REDASequenceNumber snOf(const void *info) {
    // The info is untyped, so its first bytes are copied out instead of being read through a cast
    // pointer that might be misaligned.
    REDASequenceNumber sn{};
    std::memcpy(&sn, info, sizeof sn);
    return sn;
}

} // namespace

extern "C" {

// Spends grantedCost on the scheduled jobs in list order and returns the tokens left over. A job
// is marked as finished by a remaining cost of 0; one that is only partly paid keeps its lower
// cost and its progress in job->data for the next run.
int COMMENDBeWriterService_agentFunction(const void *, const void *, const void *agentAttribute,
                                         int grantedCost, struct REDASkiplist *scheduledJobs,
                                         struct REDAWorker *worker) {
    COMMENDBeWriterServiceAgentParameter parameter;
    std::memcpy(&parameter, agentAttribute, sizeof parameter);
    Agent a(parameter.service, parameter.group, worker);
    int tokens = grantedCost;
    // Nothing was sent, so the full grant is returned and the jobs stay as they were.
    if (!a.start()) {
        a.end(true);
        return tokens;
    }
    bool stopped = false;
    // The lowest level of the skip list links its nodes in order. The walk ends when the tokens
    // are used up or something stops the run.
    for (REDASkiplistNode *node = scheduledJobs->head->forward[0];
         node != nullptr && tokens > 0 && !stopped; node = node->forward[0]) {
        auto *job = static_cast<ScheduledJob *>(node->userData);
        if (job->remainingCost <= 0) {
            continue;
        }
        COMMENDBeWriterServiceJobGroupParameter owner;
        std::memcpy(&owner, job->groupAttribute, sizeof owner);
        const Agent::Open opened = a.open(owner);
        // The job ends without costing tokens.
        if (opened == Agent::Open::kGone) {
            job->remainingCost = 0;
            continue;
        }
        if (opened == Agent::Open::kStop) {
            stopped = true;
            break;
        }
        // A local copy: changes to it last only if the write-back at the end of the loop is
        // reached, which the paths that break out before it skip.
        JobInfo info;
        std::memcpy(&info, job->data, sizeof info);
        const REDASequenceNumber sn = snOf(job->jobInfo);
        // The size is a divisor further down. The message built so far still goes, because stopped
        // stays false, but the rest of the grant is given up.
        if (info.fragmented != 0 && info.fragmentSize <= 0) {
            job->remainingCost = 0;
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                                 "invalid fragment size. Removing this job.");
            tokens = 0;
            break;
        }
        bool lent = false;
        // The generator refused the sample itself: the same add would fail
        // in every run and hold up every job behind it on this group.
        bool refused = false;
        // The tokens do not cover the job. An unfragmented sample is not sent yet, but the tokens
        // are still paid in: at cost 1000 with 400 tokens, 600 remain and a later run sends it. A
        // fragmented one may send some pieces now.
        if (tokens < job->remainingCost) {
            if (info.fragmented != 0 &&
                static_cast<int64_t>(info.creditedBytes) + tokens >= info.fragmentSize) {
                MIGGeneratorSample *sample = nullptr;
                const Agent::Request r = a.request(sn, sample);
                if (r == Agent::Request::kStop) {
                    stopped = true;
                    break;
                }
                if (r == Agent::Request::kGone) {
                    job->remainingCost = 0;
                    continue;
                }
                lent = true;
                sample->fragmentSize = static_cast<uint32_t>(info.fragmentSize);
                if (!a.beforeSample(*sample)) {
                    stopped = true;
                    break;
                }
                const int total = fragmentsOf(a.payloadLength(*sample), info.fragmentSize);
                // Full fragments that the bytes cover: 0 credited and 3000 tokens at size 1024
                // give 2. The sum is taken in 64 bits so that it cannot overflow an int.
                int k = static_cast<int>((static_cast<int64_t>(info.creditedBytes) + tokens) /
                                         info.fragmentSize);
                // The last fragment goes once the tokens cover the job.
                if (k > total - info.nextFragment) {
                    // Keeps one fragment back. With 5 in total, the next being 4 and k at 3, k
                    // becomes 1: fragment 4 goes and 5 waits.
                    k = total - info.nextFragment;
                }
                // k is zero or less when just the last fragment is left or the payload is empty.
                // Nothing is sent then, yet the tokens are still paid in below.
                if (k > 0) {
                    traceFragments(a, sn, info.nextFragment, info.nextFragment + k - 1);
                    const AddFailure failure = a.addFragments(*sample, info, k, false);
                    refused = failure == AddFailure::kRefused;
                    if (failure != AddFailure::kNone && !refused) {
                        stopped = true;
                        break;
                    }
                }
            }
            if (!refused) {
                // The whole grant goes into this job, which also ends the loop.
                job->remainingCost -= tokens;
                tokens = 0;
            }
        } else {
            // The tokens cover what is left of the job, so the sample, or every fragment not yet
            // sent, goes now.
            MIGGeneratorSample *sample = nullptr;
            const Agent::Request r = a.request(sn, sample);
            if (r == Agent::Request::kStop) {
                stopped = true;
                break;
            }
            if (r == Agent::Request::kGone) {
                job->remainingCost = 0;
                continue;
            }
            lent = true;
            if (info.fragmented != 0) {
                sample->fragmentSize = static_cast<uint32_t>(info.fragmentSize);
            }
            if (!a.beforeSample(*sample)) {
                stopped = true;
                break;
            }
            if (info.fragmented == 0) {
                if (COMMENDLog_isEnabled(MOX_LOG_BIT_PERIODIC, kSubmodule)) {
                    COMMENDLog_template(MOX_LOG_BIT_PERIODIC, kSubmodule, &kTrace,
                                        "%s: writer oid 0x%x sends sn (%#010X,%08X)\n", kAgent,
                                        a.oid(), static_cast<unsigned>(sn.high), sn.low);
                }
                const AddFailure failure = a.addWhole(*sample);
                refused = failure == AddFailure::kRefused;
                if (failure != AddFailure::kNone && !refused) {
                    stopped = true;
                    break;
                }
            } else {
                const int total = fragmentsOf(a.payloadLength(*sample), info.fragmentSize);
                if (COMMENDLog_isEnabled(MOX_LOG_BIT_PERIODIC, kSubmodule)) {
                    COMMENDLog_template(
                        MOX_LOG_BIT_PERIODIC, kSubmodule, &kTrace,
                        "%s: writer oid 0x%x sends sn (%#010X,%08X), fragments %d-%d\n", kAgent,
                        a.oid(), static_cast<unsigned>(sn.high), sn.low, info.nextFragment, total);
                }
                // Fragments are numbered from 1 and the last is included: with 5 in total and 4
                // next, 5 + 1 - 4 = 2 are added. If none are left the step counts as done.
                const AddFailure failure =
                    total >= info.nextFragment
                        ? a.addFragments(*sample, info, total + 1 - info.nextFragment, true)
                        : AddFailure::kNone;
                refused = failure == AddFailure::kRefused;
                if (failure != AddFailure::kNone && !refused) {
                    stopped = true;
                    break;
                }
                if (!refused) {
                    a.countFragmentedSample();
                }
            }
            // Must come before the cost is cleared: 500 tokens and a cost of 300 leave 200 for the
            // next job.
            if (!refused) {
                tokens -= job->remainingCost;
            }
            job->remainingCost = 0;
        }
        if (refused) {
            // The job ends, even when part of its fragments went earlier;
            // the tokens it did not use stay for the next job. Its loan
            // goes back with the others.
            job->remainingCost = 0;
        }
        // Stores nextFragment, from which the job's next run goes on.
        std::memcpy(job->data, &info, sizeof info);
        // Passes whole as false for fragments and for a refused sample, so these loans stay out
        // until the array is full, a later whole sample returns them or the run ends.
        if (lent && !a.afterLoan(info.fragmented == 0 && !refused)) {
            stopped = true;
            break;
        }
    }
    a.end(stopped);
    return tokens;
}

// Works out up to which number a writer's samples are published once a job has ended. Jobs can end
// out of order, so a number beyond the oldest job still pending is kept in pendingCompletedSn
// until the jobs before it are done.
void COMMENDBeWriterService_asynchPubComplete(struct MOXEventJobDispatcherGroup *group,
                                              const void *groupAttribute, const void *jobInfo,
                                              int event, struct REDAWorker *worker) {
    // Other events, and those without a job, do not change what is published.
    if (jobInfo == nullptr || (event & (MOX_EVENT_JOB_DISPATCHER_EVENT_JOB_COMPLETED |
                                        MOX_EVENT_JOB_DISPATCHER_EVENT_JOB_CANCELLED |
                                        MOX_EVENT_JOB_DISPATCHER_EVENT_JOB_PRUNED)) == 0) {
        return;
    }
    COMMENDBeWriterServiceJobGroupParameter owner;
    std::memcpy(&owner, groupAttribute, sizeof owner);
    Service *s = owner.service;
    WriterAt w;
    if (!openWriter(w, s->writerCursor[1], owner.writer, false, worker) ||
        w.rw->sampleListener == nullptr) {
        return;
    }
    WriterRW &rw = *w.rw;
    const REDASequenceNumber j = snOf(jobInfo);
    // The ending job is still listed while the dispatcher reports it: the
    // oldest pending job is the first other one.
    const MOXEventJobDispatcherDefinedJob *pending = nullptr;
    // Jobs are told apart by the address of their info, so jobInfo must be the pointer held by the
    // listed job and not a copy. The cast relies on the list node being the first member of a job.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&group->jobs); n != nullptr; n = n->next) {
        const auto *defined = reinterpret_cast<const MOXEventJobDispatcherDefinedJob *>(n);
        if (defined->info != jobInfo) {
            pending = defined;
            break;
        }
    }
    REDASequenceNumber report{};
    int includeEarlier = 0;
    if (pending == nullptr) {
        // Nothing else is pending, so the higher number counts: if 5 ends while 7 was kept back, 7
        // is reported.
        report = snCompare(j, rw.pendingCompletedSn) >= 0 ? j : rw.pendingCompletedSn;
        rw.pendingCompletedSn = kSnZero;
    } else {
        // Everything before the oldest pending job is done: if that job is 5, the bound is 4.
        const REDASequenceNumber bound = snMinusOne(snOf(pending->info));
        // With the bound at 4, the end of 8 cannot be reported yet. It is kept back if it is the
        // highest so far, and the listener hears nothing.
        if (snCompare(j, bound) > 0) {
            if (snCompare(j, rw.pendingCompletedSn) >= 0) {
                rw.pendingCompletedSn = j;
            }
            return;
        }
        report = bound;
        // If 3 ends and the bound is 4, the report names a sample other than the one that ended,
        // so the flag is set. If 4 itself ends, it stays 0.
        includeEarlier = snCompare(j, bound) != 0 ? 1 : 0;
        // A number kept back is now covered by the report. With 8 kept back and 10 the oldest
        // pending, the end of 5 reports 9 and clears the 8.
        if (!snIsZero(rw.pendingCompletedSn) && snCompare(rw.pendingCompletedSn, bound) <= 0) {
            rw.pendingCompletedSn = kSnZero;
            includeEarlier = 1;
        }
    }
    COMMENDWriterSampleListener *l = rw.sampleListener;
    if (event == MOX_EVENT_JOB_DISPATCHER_EVENT_JOB_COMPLETED) {
        if (l->onBeAsynchPubCompleted != nullptr) {
            (void)l->onBeAsynchPubCompleted(l, w.ro->presentationWriterInfo, &report,
                                            includeEarlier, worker);
        }
        // A direct report replaces one still waiting, so an event already posted finds zero and
        // reports nothing.
        rw.notifiedCompletedSn = kSnZero;
        return;
    }
    // The number travels in the writer's record, the event carrying just the writer reference. A
    // later ending overwrites it, so several events can come down to one report of the latest
    // number.
    rw.notifiedCompletedSn = report;
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, &owner.writer, sizeof owner.writer);
    MOXEventGenerator *g = s->parent.facade->eventGenerator;
    if (g == nullptr ||
        g->postEvent(g, &kZeroTime, &kZeroTime, &s->asynchPubCompleteListener.parent, storage,
                     sizeof owner.writer, nullptr) == 0) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
    }
}

int COMMENDBeWriterService_onAsynchPubCompleteEvent(const struct MOXEventListener *listener,
                                                    struct MOXNtpTime *, struct MOXNtpTime *,
                                                    const struct MOXNtpTime *,
                                                    const struct MOXNtpTime *,
                                                    const struct MOXNtpTime *, void *storage,
                                                    struct REDAWorker *worker) {
    Service *s = reinterpret_cast<const COMMENDBeWriterServiceEventListener *>(listener)->service;
    REDAWeakReference writer;
    std::memcpy(&writer, storage, sizeof writer);
    WriterAt w;
    // The writer may have gone between posting and now; there is nobody left to tell.
    if (!openWriter(w, s->writerCursor[0], writer, true, worker)) {
        return 0;
    }
    COMMENDWriterSampleListener *l = w.rw->sampleListener;
    // Zero means that the number was already reported, by an earlier event or directly.
    if (l != nullptr && !snIsZero(w.rw->notifiedCompletedSn)) {
        const REDASequenceNumber sn = w.rw->notifiedCompletedSn;
        // Cleared before the callback, so that another event for this writer does not report the
        // same number again.
        w.rw->notifiedCompletedSn = kSnZero;
        if (l->onBeAsynchPubCompleted != nullptr) {
            (void)l->onBeAsynchPubCompleted(l, w.ro->presentationWriterInfo, &sn, 1, worker);
        }
    }
    return 0;
}

} // extern "C"
