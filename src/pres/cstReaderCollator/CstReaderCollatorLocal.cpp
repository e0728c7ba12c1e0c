// Samples the local side produces itself (the discovery data the built-in
// topic readers present): an entry built directly and made visible at once,
// without a remote writer queue, ordering by sequence number or coherent
// sets.
#include <cstring>
#include <initializer_list>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "osapi/osapi_time.h"
#include "pres/generationCount.hpp"
#include "reda/reda_fastBuffer.h"

using pavo::pres::collator::kSubmodule;

namespace {

using Entry = PRESCstReaderCollatorEntry;
using Sample = PRESCstReaderCollatorSample;
using Keyed = PRESCstReaderCollatorKeyedEntry;
using Registered = PRESCstReaderCollatorRegisteredKeyedEntry;

// History kinds are tested one-sidedly: makeRoomInInstance acts only on kKeepLast, while getEntry
// frees samples for anything but kKeepAll.
constexpr int32_t kReliable = 2;
constexpr int32_t kKeepLast = 0;
constexpr int32_t kKeepAll = 1;
constexpr int32_t kUnlimitedTotal = 0x7FFFFFFF;

// Bundles the caller's optional result pointers. Each one may be null, so each write is guarded.
// The methods are const because they change only what the pointers refer to, which lets LocalAdd
// hold the struct by const reference; the struct must therefore outlive the LocalAdd that uses it.
struct Outputs {
    int32_t *dataAvailable;
    int32_t *lost;
    int32_t *lostReason;
    int32_t *rejected;
    int32_t *rejectedReason;
    MIGRtpsKeyHash *rejectedInstance;

    // Runs before any step, so lose and reject need to set only their own fields: after a loss the
    // rejection outputs still read 0, and the other way round. A result of 1 with all of them at 0
    // tells the caller the sample was dropped quietly.
    void clear() const {
        for (int32_t *out : {dataAvailable, lost, lostReason, rejected, rejectedReason}) {
            if (out != nullptr) {
                *out = 0;
            }
        }
        if (rejectedInstance != nullptr) {
            std::memset(rejectedInstance, 0, sizeof(*rejectedInstance));
        }
    }
    void lose(int32_t reason) const {
        if (lost != nullptr) {
            *lost = 1;
        }
        if (lostReason != nullptr) {
            *lostReason = reason;
        }
    }
    void reject(const MIGRtpsKeyHash &keyHash) const {
        if (rejected != nullptr) {
            *rejected = 1;
        }
        if (rejectedReason != nullptr) {
            *rejectedReason = 2; // the sample limit
        }
        if (rejectedInstance != nullptr) {
            *rejectedInstance = keyHash;
        }
    }
};

// The sample limit refused the entry: a reliable reader's sample is offered
// again, a best-effort one is lost.
void refuse(const PRESCstReaderCollator *c, const Outputs &out, const MIGRtpsKeyHash &keyHash) {
    // Both outcomes let the call return 1 from getEntry, so the caller has to read the outputs,
    // not the result, to learn that the sample was not taken.
    if (c->property.reliability.kind == kReliable) {
        out.reject(keyHash);
    } else {
        out.lose(16);
    }
}

// Every drop gives the entry back and takes it out of the total count.
void dropEntry(PRESCstReaderCollator *c, Entry *e, REDAWorker *worker) {
    // The flag is read before the entry is handed back, because its fields may not be used
    // afterwards. addStateChange clears the flag when it takes its entry out of the total itself,
    // which keeps a later drop from subtracting it twice.
    if (e->countedInSampleCount) {
        --c->totalSampleCount;
    }
    PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
}

// A zero time stands for "no data yet" in lastDataTime: addData skips the time-based filter on it,
// and addStateChange writes it to restart the filter.
bool isZero(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}

// Links the entry at the tail of the doubly linked topic order. In an empty queue the entry
// becomes both first and last; otherwise the old last entry must be linked forward before
// topicOrderLast moves on.
void appendToQueue(PRESCstReaderCollator *c, Entry *e) {
    e->previousInTopicOrder = c->topicOrderLast;
    e->nextInTopicOrder = nullptr;
    if (c->topicOrderLast != nullptr) {
        c->topicOrderLast->nextInTopicOrder = e;
    } else {
        c->topicOrderFirst = e;
    }
    c->topicOrderLast = e;
    e->unlinked = 0;
}

// Two values mean no limit here, -1 and the largest 32-bit integer. Ruling them out first also
// keeps atTotalLimit from comparing against a bound that was not meant as one.
bool limitedTotal(const PRESCstReaderCollator *c) {
    const int32_t maxTotal = c->property.totalInstances.maximum;
    return maxTotal != -1 && maxTotal != kUnlimitedTotal;
}

// True once the keyed list holds one node more than the configured maximum: with a maximum of 10,
// 10 nodes give false and 11 give true. The sum is made in 64 bits, so adding one cannot overflow.
bool atTotalLimit(const PRESCstReaderCollator *c) {
    return limitedTotal(c) &&
           int64_t{c->keyedList->nodeCount} >= int64_t{c->property.totalInstances.maximum} + 1;
}

// After an instance was removed: at the total-instance limit the oldest
// detached keyed entry goes too.
void trimDetached(PRESCstReaderCollator *c) {
    if (!atTotalLimit(c)) {
        return;
    }
    // Reaching the limit with nothing detached is unexpected, so it is logged and left as it is;
    // no attached instance is removed in its place.
    REDAInlineListNode *oldest = REDAInlineList_getFirst(&c->detachedList);
    if (oldest == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "unexpected empty deleted instances list");
        return;
    }
    auto *k = reinterpret_cast<Keyed *>(oldest);
    // Both hashes are copied to the stack because the call removes the very entry they are stored
    // in; pointers into it could go stale while the removal is still using them.
    const MIGRtpsKeyHash key = k->keyHash;
    const MIGRtpsKeyHash secondary = k->secondaryKeyHash;
    if (!PRESCstReaderCollator_removeInstanceEntry(c, &key, &secondary, 1)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "InstanceEntry");
    }
}

void removeInstance(PRESCstReaderCollator *c, Keyed *k, bool complete, REDAWorker *worker) {
    int32_t failReason = 0;
    if (!PRESCstReaderCollator_removeInstance(c, k, complete ? 1 : 0, &failReason, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "instance");
    }
    // Runs even when the removal above failed, since the total limit is checked afresh from the
    // node count.
    trimDetached(c);
}

// The end of every call that asserted an instance: the pending replacement
// goes once the new sample is visible; an instance this call registered
// goes again when nothing became available. The pending replacement is
// cleared in every case.
void finishInstances(PRESCstReaderCollator *c, Keyed *registeredNow, bool available,
                     REDAWorker *worker) {
    // Unless the reader keeps minimum instance state, removal is complete. For an instance
    // registered by this call, reaching the total limit also forces complete removal, whatever
    // that property says.
    const bool complete = c->property.keepMinimumInstanceState == 0;
    if (!available && registeredNow != nullptr) {
        if (registeredNow->registeredEntry != nullptr) {
            registeredNow->registeredEntry->touchPending = 0;
        }
        removeInstance(c, registeredNow, complete || atTotalLimit(c), worker);
    } else if (available && c->pendingReplacement != nullptr) {
        Keyed *replaced = c->pendingReplacement;
        // The field is cleared before the removal starts, so the collator no longer points at the
        // instance while it is being taken apart.
        c->pendingReplacement = nullptr;
        removeInstance(c, replaced, complete, worker);
    }
    // Covers the calls where nothing became available: the instance chosen for replacement then
    // stays, and only the mark is dropped, so that a later call cannot remove it by mistake.
    c->pendingReplacement = nullptr;
}

// Destination order by source timestamp: 1 when the sample may be kept.
int newerThanLast(PRESCstReaderCollator *c, const Registered *r, const Sample *s,
                  const MOXNtpTime *receptionTimestamp) {
    const PRESDestinationOrderQosPolicy &order = c->property.destinationOrder;
    // Scope 0 compares within the instance, any other scope across the topic, which is why the
    // instance is passed only to the first call. Both use the same source timestamp tolerance.
    return order.scope == 0
               ? PRESCstReaderCollator_isNewerInstance(c, nullptr, r, s, receptionTimestamp,
                                                       &order.sourceTimestampTolerance)
               : PRESCstReaderCollator_isNewerTopic(c, nullptr, s, receptionTimestamp,
                                                    &order.sourceTimestampTolerance);
}

// Keep last: the instance's oldest samples make room for one more.
void makeRoomInInstance(PRESCstReaderCollator *c, Registered *r, uint32_t *changes,
                        REDAWorker *worker) {
    const int32_t depth = c->property.history.depth;
    if (c->property.history.kind != kKeepLast || depth <= 0) {
        return;
    }
    REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries);
    // Works on sampleCounts[2], which addData raises and addStateChange leaves alone, so dispose
    // and unregister samples do not use up depth. With depth 3 and a count of 3, one sample is
    // asked to go (3 - 3 + 1), leaving 2 and room for the new one. A count below the depth ends
    // the loop at once.
    while (n != nullptr && r->sampleCounts[2] >= depth) {
        // The successor is read first because the drop can give this entry back, after which its
        // link must not be followed.
        REDAInlineListNode *next = n->next;
        PRESCstReaderCollator_dropCollatorSamples(
            c, nullptr, nullptr, changes, r->sampleCounts[2] - depth + 1,
            reinterpret_cast<Entry *>(n), depth - 1, 0, worker);
        n = next;
    }
}

// Must run after any generation count has been raised, since the entry keeps a snapshot: a sample
// that revives an instance carries the new generation.
void takeGenerations(Entry *e, const Registered *r) {
    e->disposedGenerationCount = r->disposedGenerationCount;
    e->noWritersGenerationCount = r->noWritersGenerationCount;
}

// One sample a local writer adds to the reader: its entry, filled and
// transformed, its instance, the instance's state for its kind, then
// visible.
class LocalAdd {
  public:
    LocalAdd(PRESCstReaderCollator *c, const Outputs &out, int32_t *dataAvailable, int32_t kind,
             const MIGRtpsKeyHash *keyHash, const MOXNtpTime *receptionTimestamp,
             const MOXNtpTime *now, uint32_t *changes, REDAWorker *worker)
        : c_(c), out_(out), dataAvailable_(dataAvailable), kind_(kind),
          data_(kind == PRES_CST_READER_COLLATOR_LOCAL_DATA),
          receptionTimestamp_(receptionTimestamp), now_(now), changes_(changes), worker_(worker) {
        if (keyHash != nullptr) {
            key_ = *keyHash;
        } else {
            key_.length = 0;
        }
    }

    // Returns 1 when the sample was handled, including when it was refused, lost or filtered out,
    // and 0 on a failure. Only dataAvailable tells that the sample became visible.
    int run(PRESCstReaderCollatorTransformFnc transform, void *source, void *sourceParameter,
            const MIGRtpsGuid *writerGuid, const MOXNtpTime *sourceTimestamp);

  private:
    // A step's result that goes on to the next step.
    static constexpr int kNext = -1;

    int getEntry();
    int fill(PRESCstReaderCollatorTransformFnc transform, void *source, void *sourceParameter,
             const MIGRtpsGuid *writerGuid, const MOXNtpTime *sourceTimestamp);
    int findInstance();
    int addData();
    int addStateChange();
    void publish();
    void retime();

    // For giving up once findInstance has succeeded. The entry goes back first, then an instance
    // registered by this call is removed again, so a dropped sample leaves no empty instance
    // behind. Earlier steps call dropEntry alone, having no instance to undo.
    int drop(int result) {
        dropEntry(c_, e_, worker_);
        finishInstances(c_, registeredNow_, false, worker_);
        return result;
    }

    PRESCstReaderCollator *c_;
    const Outputs &out_;
    int32_t *dataAvailable_;
    int32_t kind_;
    bool data_;
    const MOXNtpTime *receptionTimestamp_;
    const MOXNtpTime *now_;
    uint32_t *changes_;
    REDAWorker *worker_;

    MIGRtpsKeyHash key_{};
    Entry *e_ = nullptr;
    Sample *s_ = nullptr;
    Keyed *k_ = nullptr;
    // Set only when this call registered the instance. It stays null for an instance that was
    // already registered, which protects that one from removal when the sample is dropped.
    Keyed *registeredNow_ = nullptr;
    Registered *r_ = nullptr;
    bool stateChanged_ = false;
    int32_t pruneMode_ = PRES_INSTANCE_STATE_ALIVE;
    const MOXNtpTime *pruneDelay_ = nullptr;
};

int LocalAdd::run(PRESCstReaderCollatorTransformFnc transform, void *source, void *sourceParameter,
                  const MIGRtpsGuid *writerGuid, const MOXNtpTime *sourceTimestamp) {
    int result = kNext;
    // The chain stops at the first step that returns something other than kNext. The order
    // matters: fill needs the entry, findInstance looks the instance up from the filled entry, and
    // the state steps need the instance.
    if ((result = getEntry()) != kNext ||
        (result = fill(transform, source, sourceParameter, writerGuid, sourceTimestamp)) != kNext ||
        (result = findInstance()) != kNext ||
        (result = data_ ? addData() : addStateChange()) != kNext) {
        return result;
    }
    publish();
    retime();
    return 1;
}

// The entry, room made under keep last.
int LocalAdd::getEntry() {
    int32_t failKind = 0;
    e_ = PRESCstReaderCollator_getCollatorEntry(c_, &failKind, 1, data_, 0, data_, 1);
    if (e_ == nullptr && failKind == 1) {
        int32_t dropped = 0;
        // A failKind of 1 is the one failure worth a second try. Unless history is keep all, older
        // samples may be given up for the new one. If that frees nothing, retrying would be
        // pointless and the sample is refused.
        if (c_->property.history.kind != kKeepAll) {
            PRESCstReaderCollator_applyHistoryDepth(c_, &dropped, nullptr, &key_, changes_, 1, 0,
                                                    worker_);
        }
        if (dropped == 0) {
            refuse(c_, out_, key_);
            return 1;
        }
        e_ = PRESCstReaderCollator_getCollatorEntry(c_, &failKind, 1, data_, 0, data_, 1);
        if (e_ == nullptr && failKind == 1) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
            out_.reject(key_);
            return 1;
        }
    }
    if (e_ == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
        return 0;
    }
    // Counted only once an entry is in hand, so the refusals above leave the total untouched. From
    // here on, each way out that gives the entry back goes through dropEntry.
    ++c_->totalSampleCount;
    return kNext;
}

// The entry's lifecycle, key, times and writer, and the data transformed
// into its sample.
int LocalAdd::fill(PRESCstReaderCollatorTransformFnc transform, void *source, void *sourceParameter,
                   const MIGRtpsGuid *writerGuid, const MOXNtpTime *sourceTimestamp) {
    s_ = &e_->firstSample;
    // Data gets 0, a dispose 2 and an unregister 1. The last case is simply what remains, which
    // relies on PRESCstReaderCollator_addSample having turned unknown kinds away.
    e_->lifecycleBits = data_ ? 0 : kind_ == PRES_CST_READER_COLLATOR_LOCAL_DISPOSE ? 2 : 1;
    e_->keyHash = key_;
    e_->keyHashKind = key_.length != 0 ? c_->handleKind : 0;
    if (sourceTimestamp != nullptr) {
        s_->sourceTimestamp = *sourceTimestamp;
        s_->sourceTimestampSet = 1;
    }
    if (writerGuid != nullptr) {
        e_->writerGuid = *writerGuid;
        e_->writerVirtualGuid = *writerGuid;
    }
    e_->hasRemoteWriterQueue = 0; // no writer identity: a nil publication handle
    // The two times come from different arguments, and both are dereferenced unchecked, so now and
    // receptionTimestamp must not be null.
    e_->receptionTimestamp = *now_;
    e_->firstReceptionTimestamp = *receptionTimestamp_;
    // Only data is transformed; a dispose or unregister may come without a transform function. For
    // data a missing function counts as a failed transform, and the call returns 0 before any
    // instance has been touched.
    if (data_ &&
        (transform == nullptr || !transform(s_->userSample, source, sourceParameter, worker_))) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "transform");
        dropEntry(c_, e_, worker_);
        return 0;
    }
    return kNext;
}

int LocalAdd::findInstance() {
    int created = 0;
    int registered = 0;
    k_ = PRESCstReaderCollator_assertInstance(c_, &created, &registered, e_, nullptr, now_, nullptr,
                                              1, worker_);
    if (k_ == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "instance");
        dropEntry(c_, e_, worker_);
        out_.lose(2);
        // No instance was obtained, so finishInstances is not run; the replacement mark is cleared
        // here to keep it from leaking into the next call.
        c_->pendingReplacement = nullptr;
        return 1;
    }
    registeredNow_ = registered ? k_ : nullptr;
    r_ = k_->registeredEntry;
    return kNext;
}

// Data passes the destination order and the time-based filter, makes room
// under keep last and joins the instance, which is alive again.
int LocalAdd::addData() {
    const bool byTimestamp = c_->property.destinationOrder.kind == 1;
    // Under ordering by source timestamp, data without one cannot be placed and is dropped.
    // addStateChange is more lenient and lets a state change without a timestamp through.
    if (byTimestamp &&
        (!s_->sourceTimestampSet || !newerThanLast(c_, r_, s_, receptionTimestamp_))) {
        return drop(1);
    }
    if (!isZero(r_->lastDataTime)) {
        // With a separation of 5 seconds and the last accepted data at 100, a sample at 103 is
        // dropped and counted, while one at exactly 105 passes. Dropped samples do not move
        // lastDataTime, so a steady fast stream still gets through once per interval.
        const MOXNtpTime next = MOXNtpTime_sumI(r_->lastDataTime, c_->property.minimumSeparation);
        if (MOXNtpTime_compare(*now_, next) < 0) {
            ++c_->base.cacheStatus->timeBasedFilterDroppedSampleCount;
            return drop(1);
        }
    }
    // Placed after both filters, so a sample that they turn away does not push older ones out of
    // the instance.
    makeRoomInInstance(c_, r_, changes_, worker_);
    int32_t failReason = 0;
    if (PRESCstReaderCollator_addEntryToInstance(c_, &failReason, r_, e_, 1) == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "keyed entry");
        out_.lose(15);
        return drop(0);
    }
    // The counts rise only after the entry has joined the instance, so the failure path above has
    // nothing to take back.
    ++r_->sampleCounts[0];
    ++r_->sampleCounts[1];
    ++r_->sampleCounts[2];
    r_->touchPending = 1;
    if (r_->instanceState != PRES_INSTANCE_STATE_ALIVE) {
        // The sample that told of the dispose or unregister is removed while the instance still
        // has its old state; that state then decides which generation count goes up, so
        // changeInstanceState has to come last.
        PRESCstReaderCollator_removeInvalidDataSample(c_, r_, changes_, worker_);
        if (r_->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
            pavo::pres::nextGeneration(r_->noWritersGenerationCount);
        } else if (r_->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
            pavo::pres::nextGeneration(r_->disposedGenerationCount);
        }
        PRESCstReaderCollator_changeInstanceState(c_, r_, PRES_VIEW_STATE_NEW,
                                                  PRES_INSTANCE_STATE_ALIVE, changes_, now_,
                                                  "addSample !ALIVE->NEW,ALIVE");
        PRESCstReaderCollator_updateInstanceInIndexManager(c_, r_);
        stateChanged_ = true;
    } else {
        PRESCstReaderCollator_touchInstance(c_, k_, now_);
    }
    takeGenerations(e_, r_);
    r_->lastDataTime = *now_;
    k_->lastUpdateTime = *now_;
    return kNext;
}

// A dispose or unregister of an alive instance changes its state; the
// sample that tells it counts against no limit.
int LocalAdd::addStateChange() {
    const bool byTimestamp = c_->property.destinationOrder.kind == 1;
    // A repeated dispose, or an unregister after a dispose, is dropped quietly with result 1: only
    // the first change away from alive yields a sample.
    if (r_->instanceState != PRES_INSTANCE_STATE_ALIVE) {
        return drop(1);
    }
    if (byTimestamp && s_->sourceTimestampSet && !newerThanLast(c_, r_, s_, receptionTimestamp_)) {
        return drop(1);
    }
    int32_t failReason = 0;
    PRESCstReaderCollator_addEntryToInstance(c_, &failReason, r_, e_, 0);
    // Only the first count goes up, where addData raises all three; the keep last depth is
    // measured on the third.
    ++r_->sampleCounts[0];
    takeGenerations(e_, r_);
    r_->stateChangeTime = *now_;
    const bool dispose = kind_ == PRES_CST_READER_COLLATOR_LOCAL_DISPOSE;
    pruneMode_ =
        dispose ? PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED : PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
    // Points into the collator's own property, so it stays valid until retime hands it to the
    // pruning.
    pruneDelay_ = dispose ? &c_->property.readerDataLifecycle.autopurgeDisposedSamplesDelay
                          : &c_->property.readerDataLifecycle.autopurgeNoWriterSamplesDelay;
    r_->touchPending = dispose ? 1 : 0;
    // The view state is kept as it was, whereas data that revives an instance sets it to new.
    PRESCstReaderCollator_changeInstanceState(c_, r_, r_->viewState, pruneMode_, changes_, now_,
                                              dispose ? "addSample ->DISPOSED"
                                                      : "addSample ->NO_WRITERS");
    PRESCstReaderCollator_updateInstanceInIndexManager(c_, r_);
    stateChanged_ = true;
    // Remembered so that addData can remove this sample when the instance comes alive again.
    r_->invalidDataSample = e_;
    // The entry was obtained like any other, so its share of the sample counts is taken back here.
    // The copy in the cache status has to follow sampleCount.
    e_->countedInSampleCount = 0;
    --c_->sampleCount;
    c_->base.cacheStatus->sampleCount = c_->sampleCount;
    --c_->totalSampleCount;
    // Restarts the time-based filter: the first data after a dispose or unregister is accepted
    // however soon it comes.
    r_->lastDataTime = MOXNtpTime{0, 0};
    return kNext;
}

// Visible: in the queue, its group's list and the unread marks, with the
// last source timestamps, the conditions and the index.
void LocalAdd::publish() {
    // No step from here on can refuse the sample. It goes to the tail, so it becomes the first
    // unread entry of the topic or instance only if there was none before.
    appendToQueue(c_, e_);
    PRESCstReaderCollator_joinGroupSampleList(c_, e_);
    ++c_->polledCount;
    e_->receptionSequenceNumber = c_->nextReceptionSequenceNumber;
    REDASequenceNumber &next = c_->nextReceptionSequenceNumber;
    // The entry has taken the current number; the counter then moves on, carrying into the high
    // part when the low part wraps to 0.
    if (++next.low == 0) {
        ++next.high;
    }
    // Recorded only here, so a sample dropped on the way leaves the last timestamps of the topic
    // and the instance unchanged.
    if (s_->sourceTimestampSet) {
        c_->topicLastSourceTimestamp = s_->sourceTimestamp;
        c_->topicLastWriterGuid = e_->originalWriterGuid;
        k_->lastSourceTimestamp = s_->sourceTimestamp;
        k_->lastWriterGuid = e_->originalWriterGuid;
        PRESCstReaderCollator_persistInstanceSourceTimestamp(c_, k_);
    }
    if (c_->firstUnreadEntry == nullptr) {
        c_->firstUnreadEntry = e_;
    }
    if (r_->firstUnreadEntry == nullptr) {
        r_->firstUnreadEntry = e_;
    }
    PRESCstReaderCollator_addEntryToReadConditionCount(c_, e_);
    // Query and index conditions see these samples as they see received
    // ones (the inventory of a new query condition counts them too).
    PRESCstReaderCollator_evaluateEntryForQueryConditions(c_, e_, changes_, "addSample");
    PRESCstReaderCollator_addSampleToIndexManager(c_, s_);
    if (dataAvailable_ != nullptr) {
        *dataAvailable_ = 1;
    }
    finishInstances(c_, registeredNow_, true, worker_);
}

// Re-timed by the new state (the instance may be purged here).
void LocalAdd::retime() {
    if (stateChanged_) {
        // Copied because the pruning may purge the instance, and the key must outlive it. For data
        // pruneMode_ is still alive and pruneDelay_ null; a dispose or unregister has set both.
        const MIGRtpsKeyHash instanceKey = k_->keyHash;
        PRESCstReaderCollator_pruneAndUpdate(c_, now_, 0, 1, instanceKey.value, pruneMode_,
                                             pruneDelay_, 0, nullptr, changes_, worker_);
    }
}

} // namespace

extern "C" {

int PRESCstReaderCollator_addSample(
    PRESCstReaderCollator *c, int32_t *dataAvailable, int32_t *lost, int32_t *lostReason,
    int32_t *rejected, int32_t *rejectedReason, MIGRtpsKeyHash *rejectedInstance,
    PRESCstReaderCollatorTransformFnc transform, void *source, void *sourceParameter,
    const MIGRtpsGuid *writerGuid, const MIGRtpsKeyHash *keyHash, const MOXNtpTime *sourceTimestamp,
    int32_t kind, const MOXNtpTime *receptionTimestamp, const MOXNtpTime *now,
    uint32_t *readConditionStates, uint32_t *changes, REDAWorker *worker) {
    const Outputs out{dataAvailable, lost, lostReason, rejected, rejectedReason, rejectedInstance};
    out.clear();
    int result = 0;
    if (kind != PRES_CST_READER_COLLATOR_LOCAL_DATA &&
        kind != PRES_CST_READER_COLLATOR_LOCAL_DISPOSE &&
        kind != PRES_CST_READER_COLLATOR_LOCAL_UNREGISTER) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "unknown sample kind");
    } else {
        LocalAdd add(c, out, dataAvailable, kind, keyHash, receptionTimestamp, now, changes,
                     worker);
        result = add.run(transform, source, sourceParameter, writerGuid, sourceTimestamp);
    }
    // Read after the sample was handled, so the caller gets the states it led to. They are
    // reported on each path, even for an unknown kind.
    if (readConditionStates != nullptr) {
        *readConditionStates = c->readConditionStates;
    }
    return result;
}

} // extern "C"
