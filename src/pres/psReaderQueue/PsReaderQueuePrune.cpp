// How samples leave the unkeyed reader queue besides take: expiry of
// lifespans and autopurge delays, the oldest samples dropped to make room;
// and the physical writers of a remote writer queue.
#include "psReaderQueue/PsReaderQueueI.h"
#include "reda/reda_fastBuffer.h"

namespace {

using namespace pavo::pres::psq;
using Queue = PRESPsReaderQueue;
using Entry = PRESPsReaderQueueEntry;
using Sample = PRESPsReaderQueueSample;
using Writer = PRESPsReaderQueueRemoteWriterQueue;

// Removes committed samples from the reader queue outside take. pruneAndUpdate walks the entries
// and drops whole ones whose expiry is reached, recomputing that expiry first on request, while
// dropQueueEntries frees samples one by one from the front until enough went back to the pool.
// Both keep the counts of queue and entry in step, leave lent samples for finish to give back, and
// report the status bits after the removals. Two further functions walk the physical writers of a
// remote writer queue, either through its own list or through the virtual writers.
constexpr int32_t kSetLifespan = 0;
constexpr int32_t kRecomputeLifespan = 1;

int32_t sampleCount(const Entry *e) {
    return REDAInlineList_getSize(&e->sampleList);
}

// The instant of expiry itself counts as reached; an infinite time is not reached at any now.
bool reached(const MOXNtpTime &now, const MOXNtpTime &at) {
    return isFinite(at) && MOXNtpTime_compare(now, at) >= 0;
}

MOXNtpTime sum(const MOXNtpTime &a, const MOXNtpTime &b) {
    MOXNtpTime r{};
    MOXNtpTime_add(r, a, b);
    return r;
}

MOXNtpTime earlier(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_compare(a, b) <= 0 ? a : b;
}

// The entry's expiry recomputed for kind; false when kind does not apply.
bool recompute(const Queue *q, Entry *e, int32_t kind, const void *value) {
    if (kind == kSetLifespan) {
        if (value == nullptr) {
            return false;
        }
        e->lifespan = *static_cast<const MOXNtpTime *>(value);
        // Expiry runs from filterTime, not from now, so a shortened lifespan can expire a waiting
        // entry at once: filterTime 100 with lifespan 20 gives 120, already reached at 130.
        e->lifespanExpiry = sum(e->filterTime, e->lifespan);
        return true;
    }
    if (kind == kRecomputeLifespan) {
        e->lifespanExpiry = sum(e->filterTime, e->lifespan);
        return true;
    }
    // A not-alive kind takes effect when it equals the queue's present instance state. The
    // lifespan itself is left untouched and just the expiry is capped, so kind 1 can undo the cap
    // later. With filterTime 100, lifespan 30, notAliveTime 110 and delay 10, the expiry is the
    // earlier of 130 and 120.
    if ((kind == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED ||
         kind == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) &&
        kind == q->instanceState && value != nullptr) {
        // The first delay of the reader data lifecycle.
        const auto *policy = static_cast<const PRESReaderDataLifecycleQosPolicy *>(value);
        e->lifespanExpiry = earlier(sum(e->filterTime, e->lifespan),
                                    sum(q->notAliveTime, policy->autopurgeNoWriterSamplesDelay));
        return true;
    }
    return false;
}

// The not-alive sample goes once its expiry passed; with update, kind 4
// sets the expiry from the autopurge delay, kind 1 makes it infinite.
void notAliveExpiry(Queue *q, const MOXNtpTime &now, int32_t update, int32_t kind,
                    const void *value) {
    if (!q->notAliveSamplePresent) {
        return;
    }
    // The expiry set by an earlier call is tested first; one set further down is tested at the
    // next call.
    if (reached(now, q->notAliveExpiryTime)) {
        removeNotAliveSample(q, nullptr);
        return;
    }
    if (!update) {
        return;
    }
    if (kind == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
    } else if (kind == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS && value != nullptr) {
        const auto *policy = static_cast<const PRESReaderDataLifecycleQosPolicy *>(value);
        q->notAliveExpiryTime = sum(now, policy->autopurgeNoWriterSamplesDelay);
    } else if (kind == kRecomputeLifespan) {
        q->notAliveExpiryTime = MOXNtpTime MOX_NTP_TIME_INFINITE;
    }
}

void countReplaced(Queue *q) {
    if (q->base.cacheStatus != nullptr) {
        ++q->base.cacheStatus->counter11;
    }
}

// Takes one sample of a committed entry out of the application queue, its
// entry's read counts following; true when it was given back (not lent).
bool dropPolledSample(Queue *q, Entry *e, Sample *s) {
    // Taken before the sample is unlinked below; the comparison with n - 1 needs the old size.
    const int32_t n = sampleCount(e);
    // Goes first because it picks the read or not-read count of each filter slot by the sample's
    // state and mask.
    queryConditionsLeave(q, s, nullptr);
    if (s->sampleState == PRES_SAMPLE_STATE_READ) {
        if (--e->readSampleCount == 0) {
            --q->readEntryCount;
        }
    } else {
        countReplaced(q);
        // The others are all read, so the entry loses its last unread sample: with n 3 and
        // readSampleCount 2, it leaves notReadEntryCount.
        if (e->readSampleCount == n - 1) {
            --q->notReadEntryCount;
        }
    }
    s->pruned = 1;
    --q->polledCount;
    REDAInlineList_removeNodeEA(&e->sampleList, &s->node);
    // Still lent: the sample is out of the list but stays in totalSampleCount until finish sees
    // pruned and releases it.
    if (s->loanCount != 0) {
        return false;
    }
    --q->totalSampleCount;
    PRESPsReaderQueue_countEntrySample(q, -1);
    PRESPsReaderQueue_returnQueueSample(q, s);
    return true;
}

// Takes an emptied entry out of the application queue; lent, finish gives
// it back.
void dropEmptiedEntry(Queue *q, Entry *e) {
    PRESPsReaderQueue_unlinkPolledEntry(q, e);
    if (e->groupSample.sampleNode.list != nullptr && q->virtualWriterList != nullptr) {
        PRESPsReaderQueueGroupSampleList_removeSample(&q->virtualWriterList->groupSampleList,
                                                      &e->groupSample);
    }
    if (e->loanCount == 0) {
        PRESPsReaderQueue_returnQueueEntry(q, e);
    }
}

} // namespace

extern "C" {

int PRESPsReaderQueue_pruneAndUpdate(Queue *q, const MOXNtpTime *now, int32_t minimum,
                                     int32_t update, const MIGRtpsGuid *writerGuid, int32_t kind,
                                     const void *value, int32_t force, uint32_t *stateBits,
                                     uint32_t *changedQueryConditions, REDAWorker * /*worker*/) {
    if (changedQueryConditions != nullptr) {
        *changedQueryConditions = 0;
    }
    if (q == nullptr || now == nullptr) {
        return 0;
    }
    int64_t removed = 0;
    if (force || q->checkExpirations) {
        Entry *e = q->polledFirst;
        // A minimum of 0 means no limit. Entries go whole, so the total may pass the minimum: with
        // minimum 3 and two samples per entry, the walk ends after two entries with removed at 4.
        while (e != nullptr && !(minimum != 0 && removed >= minimum)) {
            // Read now, since removePolledEntry may give the entry back.
            Entry *next = e->polledNext;
            bool expired = reached(*now, e->lifespanExpiry);
            // An entry past its current expiry goes without recomputation. The others are
            // recomputed when they belong to writerGuid, or whatever their writer when it is null.
            if (!expired && update &&
                (writerGuid == nullptr || sameGuid(e->writerGuid, *writerGuid)) &&
                recompute(q, e, kind, value)) {
                expired = reached(*now, e->lifespanExpiry);
            }
            if (expired) {
                removed += sampleCount(e);
                removePolledEntry(q, e);
            }
            e = next;
        }
        // Runs even when the walk ended early; a not-alive sample removed here does not add to
        // removed.
        notAliveExpiry(q, *now, update, kind, value);
    }
    if (stateBits != nullptr) {
        *stateBits = PRESPsReaderQueue_getStatusBits(q);
    }
    return removed > 0 && removed >= minimum ? 1 : 0;
}

int PRESPsReaderQueue_dropQueueEntries(Queue *q, int32_t *droppedCount, int32_t count,
                                       uint32_t *stateBits, uint32_t *changedQueryConditions,
                                       REDAWorker * /*worker*/) {
    if (changedQueryConditions != nullptr) {
        *changedQueryConditions = 0;
    }
    int32_t released = 0;
    Entry *e = q->polledFirst;
    // Samples given back at once count towards released, lent ones do not. With count 2 and an
    // order of one lent and two unlent samples, all three leave the queue and released is 2.
    while (e != nullptr && released < count) {
        Entry *next = e->polledNext;
        REDAInlineListNode *node = REDAInlineList_getFirst(&e->sampleList);
        while (node != nullptr && released < count) {
            REDAInlineListNode *after = node->next;
            released += dropPolledSample(q, e, reinterpret_cast<Sample *>(node)) ? 1 : 0;
            node = after;
        }
        if (sampleCount(e) == 0) {
            dropEmptiedEntry(q, e);
        }
        e = next;
    }
    if (droppedCount != nullptr) {
        *droppedCount = released;
    }
    if (stateBits != nullptr) {
        *stateBits = PRESPsReaderQueue_getStatusBits(q);
    }
    return released == count ? 1 : 0;
}

PRESReaderQueuePhysicalWriter *PRESPsReaderQueue_getFirstVirtualPhysicalWriter(Queue *q,
                                                                               Writer *w) {
    if (w->ownsPhysicalWriters) {
        return reinterpret_cast<PRESReaderQueuePhysicalWriter *>(
            REDAInlineList_getFirst(&w->physicalWriters));
    }
    // Without a list of its own the remote writer queue is served by the virtual writers: the
    // first one that knows a physical writer with this GUID yields the result.
    if (q->virtualWriterList == nullptr) {
        return nullptr;
    }
    for (PRESReaderQueueVirtualWriter *vw =
             PRESReaderQueueVirtualWriterList_getFirstVirtualWriter(q->virtualWriterList);
         vw != nullptr;
         vw = PRESReaderQueueVirtualWriterList_getNextVirtualWriter(q->virtualWriterList)) {
        if (PRESReaderQueuePhysicalWriter *pw =
                PRESReaderQueueVirtualWriter_findPhysicalWriter(vw, &w->writerGuid)) {
            return pw;
        }
    }
    return nullptr;
}

PRESReaderQueuePhysicalWriter *
PRESPsReaderQueue_getNextVirtualPhysicalWriter(Queue *q, Writer *w,
                                               PRESReaderQueuePhysicalWriter *current) {
    if (w->ownsPhysicalWriters) {
        return current != nullptr
                   ? reinterpret_cast<PRESReaderQueuePhysicalWriter *>(current->queueNode.next)
                   : nullptr;
    }
    if (q->virtualWriterList == nullptr) {
        return nullptr;
    }
    // The position is kept by the list, not by current, so this goes on after the virtual writer
    // at which the previous call stopped. Another walk of the same list in between would move it.
    for (PRESReaderQueueVirtualWriter *vw =
             PRESReaderQueueVirtualWriterList_getNextVirtualWriter(q->virtualWriterList);
         vw != nullptr;
         vw = PRESReaderQueueVirtualWriterList_getNextVirtualWriter(q->virtualWriterList)) {
        if (PRESReaderQueuePhysicalWriter *pw =
                PRESReaderQueueVirtualWriter_findPhysicalWriter(vw, &w->writerGuid)) {
            return pw;
        }
    }
    return nullptr;
}

} // extern "C"
