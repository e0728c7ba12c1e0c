// Samples the local side produces itself (the discovery data the built-in
// topic readers present): an entry built directly and made visible at once,
// without a remote writer queue, ordering by sequence number or coherent
// sets.
#include <cstring>
#include <initializer_list>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "osapi/osapi_time.h"
#include "reda/reda_fastBuffer.h"

using pres::collator::kSubmodule;

namespace {

using Entry = PRESCstReaderCollatorEntry;
using Sample = PRESCstReaderCollatorSample;
using Keyed = PRESCstReaderCollatorKeyedEntry;
using Registered = PRESCstReaderCollatorRegisteredKeyedEntry;

constexpr int32_t kReliable = 2;
constexpr int32_t kKeepLast = 0;
constexpr int32_t kKeepAll = 1;
constexpr int32_t kUnlimitedTotal = 0x7FFFFFFF;

struct Outputs {
    int32_t *dataAvailable;
    int32_t *lost;
    int32_t *lostReason;
    int32_t *rejected;
    int32_t *rejectedReason;
    MIGRtpsKeyHash *rejectedInstance;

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
    if (c->property.reliability.kind == kReliable) {
        out.reject(keyHash);
    } else {
        out.lose(16);
    }
}

// Every drop gives the entry back and takes it out of the total count.
void dropEntry(PRESCstReaderCollator *c, Entry *e, REDAWorker *worker) {
    if (e->countedInSampleCount) {
        --c->totalSampleCount;
    }
    PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
}

bool isZero(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}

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

bool limitedTotal(const PRESCstReaderCollator *c) {
    const int32_t maxTotal = c->property.totalInstances.maximum;
    return maxTotal != -1 && maxTotal != kUnlimitedTotal;
}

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
    REDAInlineListNode *oldest = REDAInlineList_getFirst(&c->detachedList);
    if (oldest == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "unexpected empty deleted instances list");
        return;
    }
    auto *k = reinterpret_cast<Keyed *>(oldest);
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
    trimDetached(c);
}

// The end of every call that asserted an instance: the pending replacement
// goes once the new sample is visible; an instance this call registered
// goes again when nothing became available. The pending replacement is
// cleared in every case.
void finishInstances(PRESCstReaderCollator *c, Keyed *registeredNow, bool available,
                     REDAWorker *worker) {
    const bool complete = c->property.keepMinimumInstanceState == 0;
    if (!available && registeredNow != nullptr) {
        if (registeredNow->registeredEntry != nullptr) {
            registeredNow->registeredEntry->touchPending = 0;
        }
        removeInstance(c, registeredNow, complete || atTotalLimit(c), worker);
    } else if (available && c->pendingReplacement != nullptr) {
        Keyed *replaced = c->pendingReplacement;
        c->pendingReplacement = nullptr;
        removeInstance(c, replaced, complete, worker);
    }
    c->pendingReplacement = nullptr;
}

// Destination order by source timestamp: 1 when the sample may be kept.
int newerThanLast(PRESCstReaderCollator *c, const Registered *r, const Sample *s,
                  const MOXNtpTime *receptionTimestamp) {
    const PRESDestinationOrderQosPolicy &order = c->property.destinationOrder;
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
    while (n != nullptr && r->sampleCounts[2] >= depth) {
        REDAInlineListNode *next = n->next;
        PRESCstReaderCollator_dropCollatorSamples(
            c, nullptr, nullptr, changes, r->sampleCounts[2] - depth + 1,
            reinterpret_cast<Entry *>(n), depth - 1, 0, worker);
        n = next;
    }
}

void takeGenerations(Entry *e, const Registered *r) {
    e->disposedGenerationCount = r->disposedGenerationCount;
    e->noWritersGenerationCount = r->noWritersGenerationCount;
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
    const auto finish = [&](int result) {
        if (readConditionStates != nullptr) {
            *readConditionStates = c->readConditionStates;
        }
        return result;
    };
    if (kind != PRES_CST_READER_COLLATOR_LOCAL_DATA &&
        kind != PRES_CST_READER_COLLATOR_LOCAL_DISPOSE &&
        kind != PRES_CST_READER_COLLATOR_LOCAL_UNREGISTER) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "unknown sample kind");
        return finish(0);
    }
    MIGRtpsKeyHash key{};
    if (keyHash != nullptr) {
        key = *keyHash;
    } else {
        key.length = 0;
    }
    const bool data = kind == PRES_CST_READER_COLLATOR_LOCAL_DATA;

    // 1. The entry, room made under keep last.
    int32_t failKind = 0;
    Entry *e = PRESCstReaderCollator_getCollatorEntry(c, &failKind, 1, data, 0, data, 1);
    if (e == nullptr && failKind == 1) {
        int32_t dropped = 0;
        if (c->property.history.kind != kKeepAll) {
            PRESCstReaderCollator_applyHistoryDepth(c, &dropped, nullptr, &key, changes, 1, 0,
                                                    worker);
        }
        if (dropped == 0) {
            refuse(c, out, key);
            return finish(1);
        }
        e = PRESCstReaderCollator_getCollatorEntry(c, &failKind, 1, data, 0, data, 1);
        if (e == nullptr && failKind == 1) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
            out.reject(key);
            return finish(1);
        }
    }
    if (e == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
        return finish(0);
    }
    ++c->totalSampleCount;

    // 2. Fill it.
    Sample *s = &e->firstSample;
    e->lifecycleBits = data ? 0 : kind == PRES_CST_READER_COLLATOR_LOCAL_DISPOSE ? 2 : 1;
    e->keyHash = key;
    e->keyHashKind = key.length != 0 ? c->handleKind : 0;
    if (sourceTimestamp != nullptr) {
        s->sourceTimestamp = *sourceTimestamp;
        s->sourceTimestampSet = 1;
    }
    if (writerGuid != nullptr) {
        e->writerGuid = *writerGuid;
        e->writerVirtualGuid = *writerGuid;
    }
    e->hasRemoteWriterQueue = 0; // no writer identity: a nil publication handle
    e->receptionTimestamp = *now;
    e->firstReceptionTimestamp = *receptionTimestamp;

    if (data &&
        (transform == nullptr || !transform(s->userSample, source, sourceParameter, worker))) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "transform");
        dropEntry(c, e, worker);
        return finish(0);
    }
    int created = 0;
    int registered = 0;
    Keyed *k = PRESCstReaderCollator_assertInstance(c, &created, &registered, e, nullptr, now,
                                                    nullptr, 1, worker);
    if (k == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "instance");
        dropEntry(c, e, worker);
        out.lose(2);
        c->pendingReplacement = nullptr;
        return finish(1);
    }
    Keyed *registeredNow = registered ? k : nullptr;
    Registered *r = k->registeredEntry;
    const auto drop = [&](int result) {
        dropEntry(c, e, worker);
        finishInstances(c, registeredNow, false, worker);
        return finish(result);
    };
    const bool byTimestamp = c->property.destinationOrder.kind == 1;
    bool stateChanged = false;
    int32_t pruneMode = PRES_INSTANCE_STATE_ALIVE;
    const MOXNtpTime *pruneDelay = nullptr;

    if (data) {
        // 3. Data.
        if (byTimestamp &&
            (!s->sourceTimestampSet || !newerThanLast(c, r, s, receptionTimestamp))) {
            return drop(1);
        }
        if (!isZero(r->lastDataTime)) {
            const MOXNtpTime next = MOXNtpTime_sumI(r->lastDataTime, c->property.minimumSeparation);
            if (MOXNtpTime_compare(*now, next) < 0) {
                ++c->base.cacheStatus->timeBasedFilterDroppedSampleCount;
                return drop(1);
            }
        }
        makeRoomInInstance(c, r, changes, worker);
        int32_t failReason = 0;
        if (PRESCstReaderCollator_addEntryToInstance(c, &failReason, r, e, 1) == nullptr) {
            PRESLog_warn(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "keyed entry");
            out.lose(15);
            return drop(0);
        }
        ++r->sampleCounts[0];
        ++r->sampleCounts[1];
        ++r->sampleCounts[2];
        r->touchPending = 1;
        if (r->instanceState != PRES_INSTANCE_STATE_ALIVE) {
            PRESCstReaderCollator_removeInvalidDataSample(c, r, changes, worker);
            if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
                ++r->noWritersGenerationCount;
            } else if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
                ++r->disposedGenerationCount;
            }
            PRESCstReaderCollator_changeInstanceState(c, r, PRES_VIEW_STATE_NEW,
                                                      PRES_INSTANCE_STATE_ALIVE, changes, now,
                                                      "addSample !ALIVE->NEW,ALIVE");
            PRESCstReaderCollator_updateInstanceInIndexManager(c, r);
            stateChanged = true;
        } else {
            PRESCstReaderCollator_touchInstance(c, k, now);
        }
        takeGenerations(e, r);
        r->lastDataTime = *now;
        k->lastUpdateTime = *now;
    } else {
        // 4. Dispose or unregister.
        if (r->instanceState != PRES_INSTANCE_STATE_ALIVE) {
            return drop(1);
        }
        if (byTimestamp && s->sourceTimestampSet && !newerThanLast(c, r, s, receptionTimestamp)) {
            return drop(1);
        }
        int32_t failReason = 0;
        PRESCstReaderCollator_addEntryToInstance(c, &failReason, r, e, 0);
        ++r->sampleCounts[0];
        takeGenerations(e, r);
        r->stateChangeTime = *now;
        const bool dispose = kind == PRES_CST_READER_COLLATOR_LOCAL_DISPOSE;
        pruneMode = dispose ? PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED
                            : PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
        pruneDelay = dispose ? &c->property.readerDataLifecycle.autopurgeDisposedSamplesDelay
                             : &c->property.readerDataLifecycle.autopurgeNoWriterSamplesDelay;
        r->touchPending = dispose ? 1 : 0;
        PRESCstReaderCollator_changeInstanceState(c, r, r->viewState, pruneMode, changes, now,
                                                  dispose ? "addSample ->DISPOSED"
                                                          : "addSample ->NO_WRITERS");
        PRESCstReaderCollator_updateInstanceInIndexManager(c, r);
        stateChanged = true;
        // The sample that tells the state change counts against no limit.
        r->invalidDataSample = e;
        e->countedInSampleCount = 0;
        --c->sampleCount;
        c->base.cacheStatus->sampleCount = c->sampleCount;
        --c->totalSampleCount;
        r->lastDataTime = MOXNtpTime{0, 0};
    }

    // 5. Visible.
    appendToQueue(c, e);
    PRESCstReaderCollator_joinGroupSampleList(c, e);
    ++c->polledCount;
    e->receptionSequenceNumber = c->nextReceptionSequenceNumber;
    REDASequenceNumber &next = c->nextReceptionSequenceNumber;
    if (++next.low == 0) {
        ++next.high;
    }
    if (s->sourceTimestampSet) {
        c->topicLastSourceTimestamp = s->sourceTimestamp;
        c->topicLastWriterGuid = e->originalWriterGuid;
        k->lastSourceTimestamp = s->sourceTimestamp;
        k->lastWriterGuid = e->originalWriterGuid;
    }
    if (c->firstUnreadEntry == nullptr) {
        c->firstUnreadEntry = e;
    }
    if (r->firstUnreadEntry == nullptr) {
        r->firstUnreadEntry = e;
    }
    PRESCstReaderCollator_addEntryToReadConditionCount(c, e);
    // Query and index conditions see these samples as they see received
    // ones (the inventory of a new query condition counts them too).
    PRESCstReaderCollator_evaluateEntryForQueryConditions(c, e, changes, "addSample");
    PRESCstReaderCollator_addSampleToIndexManager(c, s);
    if (dataAvailable != nullptr) {
        *dataAvailable = 1;
    }
    finishInstances(c, registeredNow, true, worker);

    // 6. Re-timed by the new state (the instance may be purged here).
    if (stateChanged) {
        const MIGRtpsKeyHash instanceKey = k->keyHash;
        PRESCstReaderCollator_pruneAndUpdate(c, now, 0, 1, instanceKey.value, pruneMode, pruneDelay,
                                             0, nullptr, changes, worker);
    }
    return finish(1);
}

} // extern "C"
