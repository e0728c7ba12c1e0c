// The reader sample listener the reader services call for what concerns
// received samples: each operation finds the match (remote writer session
// and local reader) by the reference the service gave, revives a match whose
// writer was not alive, hands the call to every remote writer queue the
// match feeds and, after each, notifies what the queue committed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <type_traits>

#include "PsServiceReaderCallbacksI.h"
#include "commend/listenerReference.hpp"
#include "mig/receivedSample.hpp"
#include "pavo/atomic.hpp"
#include "reda/cursor.hpp"
#include "reda/objectPerWorker.hpp"

namespace pavo::pres::readerCallbacks {

namespace {

// The sample-lost reason of the writer's samples the protocol gave up on
// (they never arrived, or the writer no longer had them).
constexpr int32_t kLostByWriter = 1;

// The names the cursors report failures with; every reception passes them,
// so they are the names' constants rather than a look-up.
const char *matchTable() {
    return PRES_PS_SERVICE_TABLE_NAME_RRW;
}
const char *readerTable() {
    return PRES_PS_SERVICE_TABLE_NAME_READER;
}
const char *remoteWriterTable() {
    return PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER;
}

// The outputs of one queue call: the committal record's own fields, or
// copies of them.
struct Outputs {
    int32_t committed = 0;
    int32_t lost = 0;
    int32_t lostReason = 0;
    int32_t rejected = 0;
    int32_t rejectedReason = 0;
    MIGRtpsKeyHash keyHash{{}, MIG_RTPS_KEY_HASH_MAX_LENGTH};
    uint32_t readState = 0;
    uint32_t queryStates[PRES_READER_QUEUE_QUERY_CONDITION_STATE_WORDS] = {};

    void into(PRESReaderQueueComittalInfo &info) const {
        info.dataAvailable = committed;
        info.lostSampleCount = lost;
        info.lastLostReason = lostReason;
        info.rejectedSampleCount = rejected;
        info.lastRejectedReason = rejectedReason;
        info.rejectedInstanceKeyHash = keyHash;
        info.readConditionStates = readState;
        std::copy(std::begin(queryStates), std::end(queryStates), info.queryConditionStates);
    }
};

// Where a queue call writes: the record's fields or a copy's.
struct OutputRefs {
    int32_t *committed;
    int32_t *lost;
    int32_t *lostReason;
    int32_t *rejected;
    int32_t *rejectedReason;
    MIGRtpsKeyHash *keyHash;
    uint32_t *readState;
    uint32_t *queryStates;
};
OutputRefs refsOf(PRESReaderQueueComittalInfo &i) {
    return {&i.dataAvailable,       &i.lostSampleCount,    &i.lastLostReason,
            &i.rejectedSampleCount, &i.lastRejectedReason, &i.rejectedInstanceKeyHash,
            &i.readConditionStates, i.queryConditionStates};
}
OutputRefs refsOf(Outputs &o) {
    return {&o.committed,      &o.lost,    &o.lostReason, &o.rejected,
            &o.rejectedReason, &o.keyHash, &o.readState,  o.queryStates};
}

// A remote writer queue of the match and the queue that owns it.
struct WriterQueue {
    bool keyed = true;
    PRESCstReaderCollatorRemoteWriterQueue *keyedWriter = nullptr;
    PRESPsReaderQueueRemoteWriterQueue *unkeyedWriter = nullptr;
    PRESCstReaderCollator *collator = nullptr;
    PRESPsReaderQueue *queue = nullptr;
    PRESReaderQueueComittalInfo *info = nullptr;
    REDAInlineList *list = nullptr;
};

WriterQueue writerQueueOf(REDAInlineListNode *node, bool keyed) {
    WriterQueue q;
    q.keyed = keyed;
    void *writer = reinterpret_cast<PRESPsServiceRemoteWriterQueueNode *>(node)->queue;
    if (writer == nullptr) {
        return q;
    }
    if (keyed) {
        // The keyed queue's records are public: every reception reads these
        // three in place rather than through their accessors.
        q.keyedWriter = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(writer);
        q.collator = q.keyedWriter->collator;
        if (q.collator != nullptr) {
            q.info = &q.collator->committalInfo;
            q.list = &q.collator->committalInfoList;
        }
    } else {
        q.unkeyedWriter = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(writer);
        q.queue = PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(q.unkeyedWriter);
        if (q.queue != nullptr) {
            q.info = PRESPsReaderQueue_getCommittalInfo(q.queue);
            q.list = PRESPsReaderQueue_getCommittalInfoList(q.queue);
        }
    }
    return q;
}

bool statisticsOn() {
    return PRESLog_isEnabled(0x200, 8) && pavo::loadAcquire(PRES_STAT_PER_WORKER) != nullptr;
}

// One call of a reader sample listener operation with its match: the
// records found once, one method per step.
class Reception {
  public:
    Reception(COMMENDReaderSampleListener *listener, const void *listenerArgument,
              const MOXNtpTime *now, REDAWorker *worker, bool newData)
        : me_(serviceOf(listener)), worker_(worker),
          given_(now != nullptr ? *now : MOXNtpTime{0, 0}),
          match_(me_, listenerArgument, MOX_LOG_BIT_WARN, newData, worker, newData) {
        // The reception time is the internal clock's; the service has no
        // other clock, so the queues get the given time twice.
        converted_ = given_;
    }

    PRESPsServiceMatchingRW *match() const { return match_.rw(); }
    bool invalidMatch() const { return invalid(match_.rw()->state); }

    // The reader of the match, enabled. The match's area is its reader's,
    // held since the match was opened, and a reader's record is removed only
    // under it: the reader is reached through the match's reference without
    // a cursor of its own. Anything else (a reference that no longer
    // resolves, a reader not enabled) takes the cursor, which logs.
    bool openReader() {
        held_.emplace(match_.ro()->localEndpoint, match_.area(), worker_);
        auto *rw = static_cast<PRESPsServiceReaderRW *>(held_->area());
        if (rw == nullptr || rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
            held_.reset();
            reader_.emplace(me_, match_.ro()->localEndpoint, worker_);
            rw = reader_->rw();
            if (rw == nullptr) {
                return false;
            }
        }
        readerRw_ = rw;
        keyed_ = !pavo::pres::isUnkeyed(rw->endpoint->head.entity.guid.objectId);
        return true;
    }

    // A match whose writer was not alive comes alive; false (logged) when
    // the action failed. report: the liveliness status changes now.
    bool revive(int32_t sessionCount, bool report) {
        if (match_.rw()->state != PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE) {
            return true;
        }
        sessionCount_ = sessionCount;
        if (!reviveMatches(me_, reader(), &sessionCount_, match_.rw()->remoteWriterGuid,
                           &match_.ro()->remoteEndpoint, worker_)) {
            return false;
        }
        becameAlive_ = true;
        if (report) {
            reportBecameActive(me_, reader(), match_.rw()->remoteWriterGuid, worker_);
        }
        return true;
    }

    // Each remote writer queue of the match gets call(queue, outputs), then
    // the notification runs for its committal list; the AND of the calls'
    // results (1 for none). groupCopies: under group scope on an ordinary
    // session the outputs go through copies.
    template <typename Call> int eachQueue(PRESWorkerStat *stat, bool groupCopies, Call call) {
        const bool unordered = match_.ro()->matchKind != 0;
        const bool copies =
            groupCopies && !unordered && reader()->groupPresentation.presentation.accessScope >= 2;
        // Two forms, so that the common one sets up no copy record (it is
        // cleared on every call where it is declared).
        return copies ? eachQueueIn<true>(stat, unordered, call)
                      : eachQueueIn<false>(stat, unordered, call);
    }

    template <bool Copies, typename Call>
    [[gnu::always_inline]] int eachQueueIn(PRESWorkerStat *stat, bool unordered, Call &call) {
        [[maybe_unused]] std::conditional_t<Copies, Outputs, char> local{};
        int result = 1;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&match_.rw()->remoteWriterQueueList);
             n != nullptr; n = n->next) {
            WriterQueue q = writerQueueOf(n, keyed_);
            if (q.info == nullptr) {
                continue;
            }
            if constexpr (Copies) {
                local.queryStates[0] = 0;
                local.readState = 0;
                result &= call(q, refsOf(local)) ? 1 : 0;
                local.into(*q.info);
            } else {
                result &= call(q, refsOf(*q.info)) ? 1 : 0;
            }
            // Other queues' records the call listed go first; the queue's
            // own is listed when it is not yet.
            if (q.info->node.list == nullptr) {
                REDAInlineList_addNodeToBackEA(q.list, &q.info->node);
            }
            if (!PRESPsService_readerNotifyOfReaderQueueChanges(
                    me_, q.list, stat, &given_, &converted_, unordered ? 1 : 0, worker_)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "notify reader queue changes");
                break;
            }
        }
        return result;
    }

    // After the walk: a match that just came alive waits for its historical
    // data, any other has it checked.
    bool historicalData() {
        if (becameAlive_) {
            return awaitHistoricalData(me_, reader(), sessionCount_, match_.rw()->remoteWriterGuid,
                                       &match_.ro()->remoteEndpoint, worker_);
        }
        checkHistoricalData(reader(), match_.rw());
        return true;
    }

    void *decodeHandle() const {
        return match_.rw()->requiresRemoteKeyMaterial != 0 ? match_.rw()->remoteCryptoHandle
                                                           : nullptr;
    }

    PRESPsService *service() const { return me_; }
    PRESPsServiceReaderRW *reader() const { return readerRw_; }
    const PRESPsServiceMatchingKey *key() const { return match_.key(); }
    const PRESPsServiceMatchingRO *ro() const { return match_.ro(); }
    bool keyed() const { return keyed_; }
    bool becameAlive() const { return becameAlive_; }
    const MOXNtpTime *given() const { return &given_; }
    const MOXNtpTime *converted() const { return &converted_; }
    REDAWorker *worker() const { return worker_; }

  private:
    PRESPsService *me_;
    REDAWorker *worker_;
    MOXNtpTime given_;
    MOXNtpTime converted_{};
    MatchRecord match_;
    // Left before the match, whose area they are in.
    std::optional<pavo::reda::HeldRecord> held_;
    std::optional<ReaderRecord> reader_;
    PRESPsServiceReaderRW *readerRw_ = nullptr;
    bool keyed_ = true;
    bool becameAlive_ = false;
    int32_t sessionCount_ = -1;
};

// The common frame of every operation but onNewData: the match, valid, its
// reader, revived.
bool enter(Reception &r) {
    return r.match() != nullptr && !r.invalidMatch() && r.openReader() && r.revive(-1, true);
}

// onNewData's remote writer step: the record is there, the session index is
// one it has, the match is valid; then the numbers and the reception time
// are stored and the sample's ownership strength taken. false when the
// sample is refused. The remote writers' records share the service's remote
// endpoint area and are removed only under it: the record is reached by the
// match's reference inside that area, without a cursor; one the reference no
// longer names (or one in another area) takes the cursor, which logs.
bool acceptFromWriter(Reception &r, const MIGGeneratorSample &sample, int32_t *strength,
                      int32_t *sessionCount) {
    pavo::reda::EnteredRecord entered(r.ro()->remoteEndpoint, r.service()->remoteEndpointRecordEA,
                                      r.worker());
    if (entered.entryFailed()) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, remoteWriterTable());
        return false;
    }
    auto *w = static_cast<PRESPsServiceRemoteWriterRW *>(entered.area());
    std::optional<ServiceCursor> writers;
    if (w == nullptr) {
        writers.emplace(r.service()->cursors.remoteWriter[kRemoteWriterCursor], remoteWriterTable(),
                        r.worker());
        if (!*writers) {
            return false;
        }
        if (!writers->gotoReference(&r.ro()->remoteEndpoint)) {
            PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                          remoteWriterTable());
            return false;
        }
        w = static_cast<PRESPsServiceRemoteWriterRW *>(
            REDACursor_modifyReadWriteArea(writers->get(), nullptr));
        if (w == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s,
                              remoteWriterTable());
            return false;
        }
    }
    if (w->asserted == 0) {
        return false; // the writer's removal began
    }
    const uint32_t session =
        (r.key()->remoteGuid.objectId - r.match()->remoteWriterGuid.objectId) >> 8;
    // The session arrays hold sessionCount entries (the count never grows).
    if (w->sessionCount <= 0 || session >= static_cast<uint32_t>(w->sessionCount) ||
        w->sessionSns == nullptr || w->sessionSnsSnapshot == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "Internal failure: invalid remote writer's session id");
        return false;
    }
    if (r.invalidMatch()) {
        PRESLog_warn(kSubmodule, &MOX_LOG_INVALID_s, remoteWriterTable());
        return false;
    }
    if (!snLess(sample.sn, w->sessionSns[session])) {
        w->sessionSns[session] = sample.sn;
    }
    w->lastLivelinessAssertion = *r.given();
    *strength = snLess(w->sessionSnsSnapshot[session], sample.sn) ? w->ownershipStrength
                                                                  : w->previousOwnershipStrength;
    *sessionCount = w->sessionCount;
    return true;
}

int newData(Reception &r, void *window, const REDASequenceNumber *commitBound, int *keepReservation,
            MIGGeneratorSample *sample, int32_t missingCount, int32_t strength,
            PRESWorkerStat *stat) {
    PRESParticipant *participant = r.service()->parent.participant;
    void *decode = r.decodeHandle();
    return r.eachQueue(stat, true, [&](WriterQueue &q, const OutputRefs &o) {
        MIGReceivedSample received = pavo::mig::receivedSampleOf(*sample);
        const auto *before = static_cast<const REDASequenceNumber *>(window);
        if (q.keyed) {
            int32_t inlineQosBits = 0;
            return PRESCstReaderCollator_newData(
                       q.collator, o.committed, keepReservation, o.lost, o.lostReason, o.rejected,
                       o.rejectedReason, o.keyHash, &inlineQosBits, q.keyedWriter, before,
                       commitBound, &received, nullptr, decode, strength, missingCount,
                       r.converted(), r.given(), o.readState, o.queryStates, participant,
                       r.worker()) != 0;
        }
        uint32_t entryFlags = 0;
        return PRESPsReaderQueue_newData(
                   q.queue, o.committed, keepReservation, o.lost, o.lostReason, o.rejected,
                   o.rejectedReason, &entryFlags, q.unkeyedWriter, before, commitBound, &received,
                   nullptr, decode, strength, missingCount, const_cast<MOXNtpTime *>(r.converted()),
                   const_cast<MOXNtpTime *>(r.given()), o.readState, o.queryStates, participant,
                   r.worker()) != 0;
    });
}

// Data of no remote writer queue into the reader's queue (a reader that
// takes anonymous data), notified inline: its own record and retries. The
// queue's result.
int anonymousData(PRESPsService *me, PRESPsServiceReaderRW *rw, bool keyed,
                  const MIGGeneratorSample &sample, const MOXNtpTime &given, REDAWorker *worker) {
    const MOXNtpTime converted = given;
    MIGReceivedSample received = pavo::mig::receivedSampleOf(sample);
    PRESParticipant *participant = me->parent.participant;
    PRESReaderQueueComittalInfo *info = nullptr;
    REDAInlineList *list = nullptr;
    int result = 0;
    if (!keyed) {
        auto *q = static_cast<PRESPsReaderQueue *>(rw->queue);
        info = PRESPsReaderQueue_getCommittalInfo(q);
        list = PRESPsReaderQueue_getCommittalInfoList(q);
        result = PRESPsReaderQueue_newAnonData(
            q, &info->dataAvailable, &info->lostSampleCount, &info->lastLostReason,
            &info->rejectedSampleCount, &info->lastRejectedReason, &received,
            const_cast<MOXNtpTime *>(&converted), const_cast<MOXNtpTime *>(&given),
            &info->readConditionStates, participant, worker);
        // The queue's read-condition state, whatever the call reported.
        info->readConditionStates = PRESPsReaderQueue_getReadConditionState(q);
    } else {
        auto *c = static_cast<PRESCstReaderCollator *>(rw->queue);
        info = PRESCstReaderCollator_getCommittalInfo(c);
        list = PRESCstReaderCollator_getCommittalInfoList(c);
        result = PRESCstReaderCollator_newAnonData(
            c, &info->dataAvailable, &info->lostSampleCount, &info->lastLostReason,
            &info->rejectedSampleCount, &info->lastRejectedReason, &info->rejectedInstanceKeyHash,
            &received, &converted, &given, &info->readConditionStates, info->queryConditionStates,
            participant, worker);
    }
    if (info->node.list == nullptr) {
        REDAInlineList_addNodeToBackEA(list, &info->node);
    }
    (void)PRESPsService_readerNotifyOfReaderQueueChanges(me, list, nullptr, &given, &converted, 1,
                                                         worker);
    return result;
}

// A session that the reader's own queue refused (at its remote writer
// limit) stays linked with no queue, so its DATA reach none. A reader that
// takes anonymous data takes them so, as it did before the match (its
// instances stay fresh and their data current). For any other reader they
// are lost to the application: counted so in the reader's queue and
// notified, while the call still consumes them (as a best-effort loss is
// consumed), so the protocol is not asked for them again. Topic-query
// sessions of a reader without topic queries have no queue by design and
// count nothing. The result: 0 when the anonymous intake failed, else 1.
// The lost reason of a remote writer the reader could keep no record of.
constexpr int32_t kLostNoWriterRecord = 3;

int withoutQueue(Reception &r, const MIGGeneratorSample &sample, PRESWorkerStat *stat) {
    const PRESPsServiceMatchingRW *m = r.match();
    PRESPsServiceReaderRW *rw = r.reader();
    if (r.ro()->matchKind != 0 || m->remoteWriterQueueList.size != 0 || rw->queue == nullptr) {
        return 1;
    }
    if (pavo::reda::isSet(rw->anonymousServiceReader)) {
        return anonymousData(r.service(), rw, r.keyed(), sample, *r.given(), r.worker()) != 0 ? 1
                                                                                              : 0;
    }
    const bool batch = sample.sampleInfo.length > 0 && sample.sampleInfo.pointer != nullptr;
    const int32_t count =
        batch ? static_cast<int32_t>(std::clamp<uint32_t>(sample.batchSampleCount, 1, INT32_MAX))
              : 1;
    PRESReaderQueueComittalInfo *info = nullptr;
    REDAInlineList *list = nullptr;
    if (r.keyed()) {
        auto *c = static_cast<PRESCstReaderCollator *>(rw->queue);
        info = PRESCstReaderCollator_getCommittalInfo(c);
        list = PRESCstReaderCollator_getCommittalInfoList(c);
        info->readConditionStates = PRESCstReaderCollator_getReadConditionState(c);
    } else {
        auto *q = static_cast<PRESPsReaderQueue *>(rw->queue);
        info = PRESPsReaderQueue_getCommittalInfo(q);
        list = PRESPsReaderQueue_getCommittalInfoList(q);
        info->readConditionStates = PRESPsReaderQueue_getReadConditionState(q);
    }
    info->dataAvailable = 0;
    info->lostSampleCount = count;
    info->lastLostReason = kLostNoWriterRecord;
    info->rejectedSampleCount = 0;
    info->queryConditionStates[0] = 0; // no query condition changed
    if (info->node.list == nullptr) {
        REDAInlineList_addNodeToBackEA(list, &info->node);
    }
    if (!PRESPsService_readerNotifyOfReaderQueueChanges(r.service(), list, stat, r.given(),
                                                        r.converted(), 0, r.worker())) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "notify reader queue changes");
    }
    return 1;
}

} // namespace

MatchRecord::MatchRecord(PRESPsService *me, const void *argument, int gotoLevel, bool detailed,
                         REDAWorker *worker, bool inHeldArea) {
    if (me == nullptr) {
        cursor_.emplace(nullptr, matchTable(), worker); // reported as a start that failed
        return;
    }
    REDAWeakReference reference{};
    if (!pavo::commend::listenerReference(argument, &reference)) {
        return;
    }
    if (inHeldArea) {
        // The area is compared with the worker's own before anything is read
        // through it: a held area is alive, and there the entry only counts.
        REDAExclusiveArea *area = pavo::commend::listenerArea(argument);
        if (area != nullptr && pavo::loadRelaxed(area->owner) == worker) {
            entered_.open(reference, area, worker);
            if (entered_.area() != nullptr) {
                heldArea_ = area;
                key_ = static_cast<const PRESPsServiceMatchingKey *>(entered_.key());
                ro_ = static_cast<const PRESPsServiceMatchingRO *>(entered_.readOnly());
                rw_ = static_cast<PRESPsServiceMatchingRW *>(entered_.area());
                return;
            }
        }
    }
    openWithCursor(me, reference, gotoLevel, detailed, worker);
}

void MatchRecord::openWithCursor(PRESPsService *me, const REDAWeakReference &reference,
                                 int gotoLevel, bool detailed, REDAWorker *worker) {
    cursor_.emplace(me->cursors.readerMatch[kMatchCursor], matchTable(), worker);
    ServiceCursor &cursor = *cursor_;
    if (!cursor) {
        return;
    }
    if (!cursor.gotoReference(&reference)) {
        PRESLog_logAt(gotoLevel, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, matchTable());
        return;
    }
    key_ = static_cast<const PRESPsServiceMatchingKey *>(REDACursor_getKeyFnc(cursor.get()));
    ro_ = static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(cursor.get()));
    if (key_ == nullptr || ro_ == nullptr) {
        if (!detailed) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matchTable());
        } else if (key_ == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, matchTable());
        } else {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              matchTable());
        }
        return;
    }
    rw_ = static_cast<PRESPsServiceMatchingRW *>(
        REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw_ == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, matchTable());
    }
}

ReaderRecord::ReaderRecord(PRESPsService *me, const REDAWeakReference &reader, REDAWorker *worker)
    : cursor_(me->cursors.reader[kReaderCursor], readerTable(), worker) {
    if (!cursor_) {
        return;
    }
    if (!cursor_.gotoReference(&reader)) {
        cursor_.logGotoReferenceFailure();
        return;
    }
    auto *rw = static_cast<PRESPsServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(cursor_.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, readerTable());
        return;
    }
    if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, readerTable());
        return;
    }
    rw_ = rw;
}

} // namespace pavo::pres::readerCallbacks

using namespace pavo::pres::readerCallbacks;

extern "C" {

// Every reception: the module's own steps it calls are inlined into it.
[[gnu::flatten]] int PRESPsService_readerSampleListenerOnNewData(
    struct COMMENDReaderSampleListener *listener, void *window,
    const struct REDASequenceNumber *commitBound, int *keepReservation,
    struct MIGGeneratorSample *sample, int32_t missingCount, const MOXNtpTime *now,
    const void *remoteWriter, struct REDAWorker *worker) {
    PRESPsService *me = serviceOf(listener);
    if (me == nullptr || sample == nullptr) {
        return 0;
    }
    PRESWorkerStat *stat = nullptr;
    if (statisticsOn()) {
        stat = pavo::reda::objectOf<PRESWorkerStat>(PRES_STAT_PER_WORKER, worker);
        if (stat == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "workerStat");
            return 0;
        }
    }
    Reception r(listener, remoteWriter, now, worker, true);
    if (r.match() == nullptr) {
        return 0;
    }
    int32_t strength = 0;
    int32_t sessionCount = 0;
    if (!acceptFromWriter(r, *sample, &strength, &sessionCount) || !r.openReader() ||
        !r.revive(sessionCount, true)) {
        return 0;
    }
    int result =
        newData(r, window, commitBound, keepReservation, sample, missingCount, strength, stat);
    result &= withoutQueue(r, *sample, stat);
    (void)r.historicalData();
    if (stat != nullptr && me->facade != nullptr && me->facade->clock != nullptr) {
        (void)me->facade->clock->getTime(me->facade->clock, &stat->receiveEndTime);
    }
    return result;
}

void PRESPsService_readerSampleListenerOnLostData(struct COMMENDReaderSampleListener *listener,
                                                  const void *lostBound, int32_t missingCount,
                                                  const MOXNtpTime *now, uint32_t extraLostCount,
                                                  const void *remoteWriter,
                                                  struct REDAWorker *worker) {
    Reception r(listener, remoteWriter, now, worker, false);
    if (!enter(r)) {
        return;
    }
    const auto *sn = static_cast<const REDASequenceNumber *>(lostBound);
    (void)r.eachQueue(nullptr, false, [&](WriterQueue &q, const OutputRefs &o) {
        *o.committed =
            q.keyed ? PRESCstReaderCollator_lostData(q.collator, o.lost, o.lostReason, o.rejected,
                                                     o.rejectedReason, o.keyHash, q.keyedWriter, sn,
                                                     missingCount, r.converted(), r.given(),
                                                     o.readState, o.queryStates, r.worker())
                    : PRESPsReaderQueue_lostData(q.queue, o.lost, o.lostReason, o.rejected,
                                                 o.rejectedReason, q.unkeyedWriter, sn,
                                                 missingCount, r.converted(), r.given(),
                                                 o.readState, o.queryStates, r.worker());
        // The protocol's own count (0xFFFFFFFF: more than that) on top,
        // the sum held at the largest count; alone, it comes with its own
        // reason.
        *o.lost =
            static_cast<int32_t>(std::min<int64_t>(int64_t{*o.lost} + extraLostCount, INT32_MAX));
        if (extraLostCount != 0 && *o.lostReason == 0) {
            *o.lostReason = kLostByWriter;
        }
        return true;
    });
    (void)r.historicalData();
}

void PRESPsService_readerSampleListenerOnCommitData(struct COMMENDReaderSampleListener *listener,
                                                    const void *window, int32_t missingCount,
                                                    const MOXNtpTime *now, const void *remoteWriter,
                                                    struct REDAWorker *worker) {
    Reception r(listener, remoteWriter, now, worker, false);
    if (!enter(r)) {
        return;
    }
    const auto *sn = static_cast<const REDASequenceNumber *>(window);
    (void)r.eachQueue(nullptr, false, [&](WriterQueue &q, const OutputRefs &o) {
        *o.committed =
            q.keyed ? PRESCstReaderCollator_commitData(q.collator, o.lost, o.lostReason, o.rejected,
                                                       o.rejectedReason, o.keyHash, q.keyedWriter,
                                                       sn, missingCount, r.converted(), r.given(),
                                                       o.readState, o.queryStates, r.worker())
                    : PRESPsReaderQueue_commitData(q.queue, o.lost, o.lostReason, o.rejected,
                                                   o.rejectedReason, q.unkeyedWriter, sn,
                                                   missingCount, r.converted(), r.given(),
                                                   o.readState, o.queryStates, r.worker());
        return true;
    });
    (void)r.historicalData();
}

void PRESPsService_readerSampleListenerOnHbVirtual(struct COMMENDReaderSampleListener *listener,
                                                   const struct MIGRtpsWriterInfoList *list,
                                                   const MOXNtpTime *now, const void *remoteWriter,
                                                   struct REDAWorker *worker) {
    Reception r(listener, remoteWriter, now, worker, false);
    if (!enter(r)) {
        return;
    }
    auto *writers = const_cast<MIGRtpsWriterInfoList *>(list);
    (void)r.eachQueue(nullptr, false, [&](WriterQueue &q, const OutputRefs &o) {
        if (q.keyed) {
            int physicalWriterAdded = 0;
            *o.committed = PRESCstReaderCollator_newWriterInfo(
                q.collator, o.lost, o.lostReason, o.rejected, o.rejectedReason, o.keyHash,
                &physicalWriterAdded, q.keyedWriter, writers, r.converted(), r.given(), o.readState,
                o.queryStates, r.worker());
        } else {
            int32_t physicalWriterAdded = 0;
            *o.committed = PRESPsReaderQueue_newWriterInfo(
                q.queue, o.lost, o.lostReason, o.rejected, o.rejectedReason, &physicalWriterAdded,
                q.unkeyedWriter, r.converted(), r.given(), o.readState, o.queryStates, writers,
                r.worker());
        }
        return true;
    });
}

int32_t
PRESPsService_readerSampleListenerOnGetFreeCount(struct COMMENDReaderSampleListener *listener,
                                                 const void *remoteWriter,
                                                 struct REDAWorker *worker) {
    Reception r(listener, remoteWriter, nullptr, worker, false);
    if (r.match() == nullptr || r.invalidMatch() || !r.openReader() || !r.revive(-1, false)) {
        return 0;
    }
    int32_t smallest = 0x7FFFFFFF;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&r.match()->remoteWriterQueueList);
         n != nullptr; n = n->next) {
        WriterQueue q = writerQueueOf(n, r.keyed());
        if (q.info == nullptr) {
            continue;
        }
        const int32_t free =
            q.keyed ? PRESCstReaderCollator_getFreeCount(q.collator, q.keyedWriter, worker)
                    : PRESPsReaderQueue_getFreeCount(q.queue, q.unkeyedWriter);
        smallest = std::min(smallest, free);
    }
    if (r.becameAlive()) {
        reportBecameActive(r.service(), r.reader(), r.match()->remoteWriterGuid, worker);
        (void)r.historicalData();
    }
    return smallest;
}

int PRESPsService_readerSampleListenerOnGetAppAck(struct COMMENDReaderSampleListener *listener,
                                                  const void *remoteWriter,
                                                  struct MIGRtpsAppAck *appAck,
                                                  struct REDAWorker *worker) {
    Reception r(listener, remoteWriter, nullptr, worker, false);
    if (r.match() == nullptr) {
        return 0;
    }
    if (r.invalidMatch() || r.match()->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE) {
        MIGRtpsAppAck_setFromList(appAck, nullptr);
        return 1;
    }
    if (!r.openReader()) {
        return 0;
    }
    if (r.keyed()) {
        if (r.match()->collatorRemoteWriterQueue != nullptr) {
            PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(
                static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
                    r.match()->collatorRemoteWriterQueue),
                appAck);
        }
        return 1;
    }
    if (r.match()->readerQueueRemoteWriterQueue != nullptr &&
        !PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(
            static_cast<PRESPsReaderQueueRemoteWriterQueue *>(
                r.match()->readerQueueRemoteWriterQueue),
            appAck)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "get acknowledgement state (no key)");
        return 0;
    }
    return 1;
}

int PRESPsService_readerSampleListenerOnAppAckConf(struct COMMENDReaderSampleListener *listener,
                                                   const void *remoteWriter,
                                                   const struct MIGRtpsAppAck *confirmation,
                                                   const MOXNtpTime *now,
                                                   struct REDAWorker *worker) {
    Reception r(listener, remoteWriter, now, worker, false);
    if (r.match() == nullptr) {
        return 0;
    }
    if (r.invalidMatch()) {
        return 1;
    }
    if (!r.openReader()) {
        return 0;
    }
    PRESPsServiceReaderRW *rw = r.reader();
    if (rw->queue == nullptr) {
        return 1;
    }
    auto *conf = const_cast<MIGRtpsAppAck *>(confirmation);
    const MIGRtpsGuid *session = &r.key()->remoteGuid;
    if (r.keyed()) {
        if (!PRESCstReaderCollator_confirmAcknowledgement(
                static_cast<PRESCstReaderCollator *>(rw->queue), session, conf)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "confirm acknowledgement (key)");
            return 0;
        }
        return 1;
    }
    if (!PRESPsReaderQueue_confirmAcknowledgement(static_cast<PRESPsReaderQueue *>(rw->queue),
                                                  session, conf, r.given())) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "confirm acknowledgement (no key)");
        return 0;
    }
    return 1;
}

int PRESPsService_readerSampleListenerOnNewDataAnon(struct COMMENDReaderSampleListener *listener,
                                                    void *, const struct REDASequenceNumber *,
                                                    int *, struct MIGGeneratorSample *sample,
                                                    int32_t, const MOXNtpTime *now,
                                                    const void *reader, struct REDAWorker *worker) {
    PRESPsService *me = serviceOf(listener);
    REDAWeakReference reference{};
    if (me == nullptr || sample == nullptr ||
        !pavo::commend::listenerReference(reader, &reference)) {
        return 0;
    }
    ReaderRecord record(me, reference, worker);
    PRESPsServiceReaderRW *rw = record.rw();
    if (rw == nullptr || rw->queue == nullptr) {
        return 0;
    }
    const MOXNtpTime given = now != nullptr ? *now : MOXNtpTime{0, 0};
    return anonymousData(me, rw, !pavo::pres::isUnkeyed(record.objectId()), *sample, given, worker);
}

} // extern "C"
