// How committed entries and samples leave the keyed reader queue other than
// by take: the two removal primitives, expiry (prune and update), pruning
// one instance, and dropping samples for history depth and room.
#include <cstring>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "osapi/osapi_time.h"
#include "pres/pres_signature.h"
#include "reda/reda_fastBuffer.h"
#include "reda/sequenceNumber.hpp"

namespace {

using Entry = PRESCstReaderCollatorEntry;
using Sample = PRESCstReaderCollatorSample;
using Registered = PRESCstReaderCollatorRegisteredKeyedEntry;

// Taken samples have left this list, so the size counts just the samples that can still be read or
// removed.
int32_t sampleCountOf(const Entry *e) {
    return REDAInlineList_getSize(&e->samples);
}

// The collator's own count and its copy in the cache status must stay equal, so both change
// together here.
void lowerSampleCount(PRESCstReaderCollator *c) {
    --c->sampleCount;
    c->base.cacheStatus->sampleCount = c->sampleCount;
}

// The bound is inclusive: an entry whose expiry time equals now has already expired, as the
// comparison then gives 0.
bool expired(const Entry *e, const MOXNtpTime &now) {
    return MOXNtpTime_compare(e->expiryTime, now) <= 0;
}

// The entry's lifespan after its reception (INFINITE for an infinite one).
MOXNtpTime lifespanExpiry(const Entry *e) {
    return MOXNtpTime_sumI(e->receptionTimestamp, e->lifespan);
}

// Out of the instance's entry list and the application queue, the first
// unread pointers moved past it.
void unlink(PRESCstReaderCollator *c, Entry *e) {
    Registered *r = e->instance;
    // The list is compared as well as the instance pointer because an entry can name its instance
    // before it is linked there, as addInvalidDataSample does; removing a node that is not in the
    // list would corrupt it.
    if (r != nullptr && e->node.list == &r->entries) {
        // This has to run before the node is removed, while its next link still leads to the
        // following entry. The cast relies on the node being the first member of the entry, and a
        // null next simply leaves no first unread entry.
        if (r->firstUnreadEntry == e) {
            r->firstUnreadEntry = reinterpret_cast<Entry *>(e->node.next);
        }
        REDAInlineList_removeNodeEA(&r->entries, &e->node);
        // With its last entry gone, the instance also leaves the list its own node is in. A null
        // list means it is in none, so there is nothing to undo.
        if (REDAInlineList_getSize(&r->entries) == 0 && r->node.list != nullptr) {
            REDAInlineList_removeNodeEA(r->node.list, &r->node);
        }
        // Cleared so that the instance does not keep a pointer to an entry about to be returned,
        // and so that a later removeInvalidDataSample does nothing.
        if (r->invalidDataSample == e) {
            r->invalidDataSample = nullptr;
        }
    }
    // Must come before the entry's queue links are reset below, since the successor is read from
    // them.
    if (c->firstUnreadEntry == e) {
        c->firstUnreadEntry = e->nextInTopicOrder;
    }
    // An entry without a predecessor is in the queue only if it is the head. Without this test, an
    // entry that was never queued, with both links null, would set head and tail to null and lose
    // the whole queue.
    if (e->previousInTopicOrder != nullptr || c->topicOrderFirst == e) {
        if (e->previousInTopicOrder != nullptr) {
            e->previousInTopicOrder->nextInTopicOrder = e->nextInTopicOrder;
        } else {
            c->topicOrderFirst = e->nextInTopicOrder;
        }
        if (e->nextInTopicOrder != nullptr) {
            e->nextInTopicOrder->previousInTopicOrder = e->previousInTopicOrder;
        } else {
            c->topicOrderLast = e->previousInTopicOrder;
        }
    }
    // Once these are reset the entry no longer leads to its successor, so a loop over the queue
    // has to fetch the next entry before removing the current one.
    e->previousInTopicOrder = nullptr;
    e->nextInTopicOrder = nullptr;
    PRESCstReaderCollator_leaveGroupSampleList(c, e);
    // Keeps removeCollatorEntry from unlinking the entry again if it is called a second time,
    // which can happen when loans kept the entry alive the first time.
    e->unlinked = 1;
}

// Re-times an entry the mode selects; false when it does not match.
bool retime(Entry *e, int32_t mode, const void *key, const MOXNtpTime *delay) {
    switch (mode) {
    // Mode 0 selects by writer: the key is a writer GUID and the delay is that writer's new
    // lifespan, where a null delay means infinite.
    case 0: {
        if (key == nullptr) {
            return false;
        }
        MIGRtpsGuid guid{};
        // Copied bytewise because the key arrives as an untyped pointer whose alignment is not
        // known.
        std::memcpy(&guid, key, sizeof(guid));
        if (pavo::pres::collator::compareGuid(e->writerGuid, guid) != 0) {
            return false;
        }
        e->lifespan = delay != nullptr ? *delay : MOXNtpTime MOX_NTP_TIME_INFINITE;
        // An entry without valid data takes the new lifespan but keeps its expiry time. It still
        // counts as a match, so the caller tests it for expiry once more.
        if (e->validData) {
            e->expiryTime = lifespanExpiry(e);
        }
        return true;
    }
    // Mode 1 selects by key hash and ignores the delay: entries with data go back to their own
    // lifespan, the others no longer expire.
    case 1:
        if (key == nullptr || std::memcmp(e->keyHash.value, key, sizeof(e->keyHash.value)) != 0) {
            return false;
        }
        e->expiryTime = e->validData ? lifespanExpiry(e) : MOXNtpTime MOX_NTP_TIME_INFINITE;
        return true;
    // For these two modes the mode value is itself the instance state to match. The key is
    // optional here: null selects the entries of every instance in that state.
    case PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED:
    case PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS: {
        const Registered *r = e->instance;
        if (r == nullptr || r->instanceState != mode ||
            (key != nullptr && std::memcmp(e->keyHash.value, key, sizeof(e->keyHash.value)) != 0)) {
            return false;
        }
        // The delay runs from the instance's state change, not from the entry's reception; a null
        // delay is taken as infinite.
        const MOXNtpTime afterChange = MOXNtpTime_sumI(
            delay != nullptr ? *delay : MOXNtpTime MOX_NTP_TIME_INFINITE, r->stateChangeTime);
        MOXNtpTime expiry = afterChange;
        if (e->validData) {
            const MOXNtpTime own = lifespanExpiry(e);
            // The earlier limit wins. An entry received at 100 s with a 30 s lifespan would end at
            // 130 s; if its instance changed state at 110 s with a 5 s delay, it expires at 115 s,
            // while a 60 s delay would give 170 s and leave 130 s in force.
            if (MOXNtpTime_compare(own, afterChange) < 0) {
                expiry = own;
            }
        }
        e->expiryTime = expiry;
        return true;
    }
    default:
        return false;
    }
}

void copyReadConditionStates(const PRESCstReaderCollator *c, uint32_t *out) {
    if (out != nullptr) {
        *out = c->readConditionStates;
    }
}

using pavo::reda::kSnUnknown;

// Out of the query-condition counts and filter queues.
void leaveQueryConditions(PRESCstReaderCollator *c, Entry *e, Sample *s, uint32_t *changes) {
    // An empty mask alone is not enough to skip the work: a sample may still have filter
    // memberships, and these must be undone before its memory is returned.
    if (c->queryConditionFilterMask == 0 && REDAInlineList_getSize(&s->filterMemberships) == 0) {
        return;
    }
    PRESCstReaderCollator_removeSampleFromQueryConditionCounts(c, e, s, changes);
    PRESCstReaderCollator_removeSampleFromQueryFilterQueues(c, s);
}

// The query conditions an invalid-data sample passes: all, except that a
// per-instance condition with a current result for the instance takes it
// unless not-alive samples always pass.
bool joinQueryConditions(PRESCstReaderCollator *c, Entry *e, uint32_t *changes) {
    // The entry must already point to its instance, and just its first sample is used, as an
    // invalid-data entry carries no other.
    Sample *s = &e->firstSample;
    Registered *r = e->instance;
    const PRESCstReaderCollatorKeyedEntry *k = r->instance;
    // The instance's stored filter bits mean something only if they were computed under the
    // present filter generation; with stale bits every condition is taken as passed.
    const bool cacheCurrent = k->instanceFilterGeneration == c->filterGenerationCounters[0];
    for (int32_t slot = 0; slot < c->property.maxQueryConditionFilters; ++slot) {
        if (c->queryConditionFilters == nullptr ||
            ((c->queryConditionFilterMask >> slot) & 1u) == 0) {
            continue;
        }
        const uint32_t bit = 1u << slot;
        // For example, with current bits 01 and not-alive samples not always passing, a
        // per-instance condition in slot 0 passes and one in slot 1 fails, while a condition that
        // is not per-instance passes in either slot.
        const bool passes = c->alwaysPassNotAlive || !c->queryConditionFilters[slot].perInstance ||
                            !cacheCurrent || (k->instanceFilterBits & bit) != 0;
        if (!passes) {
            s->queryConditionBits &= ~bit;
            continue;
        }
        s->queryConditionBits |= bit;
        // On failure this slot's bit is cleared again so that the bits match the queues the sample
        // is really in. Slots handled before it keep their bit, queue place and count, and the
        // entry's generation is not stamped.
        if (!PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(c, slot, s)) {
            s->queryConditionBits &= ~bit;
            return false;
        }
        // Counted only after the sample is in the queue, so that a failed insertion leaves no
        // count behind.
        PRESCstReaderCollator_addSampleToQueryConditionCount(c, r, slot, changes);
    }
    e->queryFilterGeneration = c->filterGenerationCounters[1];
    return true;
}

// The new entry becomes the tail, and also the head if the queue was empty. Clearing the unlinked
// flag is what lets removeCollatorEntry unlink it later.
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

// The sample signature of an invalid-data entry: a copy of the given one, or
// a record holding none; false when no record could be had.
bool copySignature(PRESCstReaderCollator *c, Entry *e, const PRESSampleSignature *from) {
    // Without a pool signatures are not kept, and that counts as success; the entry's signature
    // field is left as it was.
    if (c->sampleSignaturePool == nullptr) {
        return true;
    }
    auto *signature = static_cast<PRESSampleSignature *>(
        REDAFastBufferPool_getBufferWithSize(c->sampleSignaturePool, -1));
    if (signature == nullptr) {
        PRESLog_exception(pavo::pres::collator::kSubmodule, &MOX_LOG_GET_FAILURE_s,
                          "sample signature");
        return false;
    }
    if (from != nullptr) {
        *signature = *from;
    } else {
        std::memset(signature, 0, sizeof(*signature));
    }
    e->sampleSignature = signature;
    return true;
}

} // namespace

extern "C" {

// Works in two stages. The first takes the sample out of conditions, index, list and polled count,
// and runs once because it is guarded by the taken flag. The second returns the memory and lowers
// the remaining counts, and is put off while the sample is on loan. So a loaned sample leaves
// sampleCounts[2] at once, but sampleCounts[0] and [1] only when it is given back.
void PRESCstReaderCollator_removeSampleFromCollatorEntry(
    PRESCstReaderCollator *c, int32_t *removedCount, int64_t *notReadCounter, Entry *e, Sample *s,
    uint32_t *queryConditionStates, const char * /*caller*/, REDAWorker *worker) {
    Registered *r = e->instance;
    if (!s->taken) {
        PRESCstReaderCollator_removeSampleFromReadConditionCount(c, e, s);
        leaveQueryConditions(c, e, s, queryConditionStates);
        PRESCstReaderCollator_removeSampleFromIndexManager(c, s);
        // Only samples that were not yet read raise the caller's counter, so the expired and
        // depth-dropped statistics leave out samples the application had already read.
        if (s->sampleState == PRES_SAMPLE_STATE_READ) {
            if (e->readSampleCount > 0) {
                --e->readSampleCount;
            }
        } else if (notReadCounter != nullptr) {
            ++*notReadCounter;
        }
        // The sample leaves its list here, so a caller walking that list must save the next node
        // before the call.
        if (s->node.list != nullptr) {
            REDAInlineList_removeNodeEA(s->node.list, &s->node);
        }
        --c->polledCount;
        if (e->countedInSampleCount && r != nullptr) {
            --r->sampleCounts[2];
        }
    }
    s->taken = 1;
    // A loaned sample is not added to removedCount either, so callers that remove up to a limit go
    // on looking for others.
    if (s->loanCount > 0) {
        return; // the loan's finish gives it back
    }
    if (removedCount != nullptr) {
        ++*removedCount;
    }
    // The sample must not be touched after this; the counts below need only the entry and the
    // instance.
    PRESCstReaderCollator_returnCollatorSample(c, e, s, worker);
    if (r != nullptr) {
        --r->sampleCounts[0];
    }
    // Entries without this flag never entered these counts, so lowering them would drive the
    // totals below the real number.
    if (e->countedInSampleCount) {
        if (r != nullptr) {
            --r->sampleCounts[1];
        }
        lowerSampleCount(c);
        --c->totalSampleCount;
    }
}

// An entry on loan is unlinked and emptied but not returned, because the borrower still uses it.
// An entry without loans has its counts lowered in one step by the number of samples left in it,
// and then goes back to its pool.
void PRESCstReaderCollator_removeCollatorEntry(PRESCstReaderCollator *c, int32_t *removedCount,
                                               int64_t *notReadCounter, Entry *e,
                                               uint32_t *queryConditionStates, int purge,
                                               const char *caller, REDAWorker *worker) {
    if (!e->unlinked) {
        unlink(c, e);
    }
    Registered *r = e->instance;
    if (e->loanCount > 0) {
        REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
        while (n != nullptr) {
            // Saved first because the call below takes the node out of the list.
            REDAInlineListNode *next = n->next;
            PRESCstReaderCollator_removeSampleFromCollatorEntry(
                c, removedCount, notReadCounter, e, reinterpret_cast<Sample *>(n),
                queryConditionStates, caller, worker);
            n = next;
        }
        // The purge is skipped on this path as well, and the sample-level call has already lowered
        // the counts, so falling through would subtract them twice.
        return;
    }
    const int32_t n = sampleCountOf(e);
    if (n > 0) {
        PRESCstReaderCollator_removeEntryFromReadConditionCount(c, e);
        // The conditions are left sample by sample since filter memberships belong to samples; the
        // list itself is not changed here, so a plain walk is enough.
        for (REDAInlineListNode *sn = REDAInlineList_getFirst(&e->samples); sn != nullptr;
             sn = sn->next) {
            leaveQueryConditions(c, e, reinterpret_cast<Sample *>(sn), queryConditionStates);
        }
        PRESCstReaderCollator_removeEntryFromIndexManager(c, e);
        c->polledCount -= n;
        // With 5 samples in the entry of which 2 were read, 3 are added.
        if (notReadCounter != nullptr) {
            *notReadCounter += n - e->readSampleCount;
        }
        if (removedCount != nullptr) {
            *removedCount += n;
        }
        if (r != nullptr) {
            r->sampleCounts[0] -= n;
        }
        if (e->countedInSampleCount) {
            if (r != nullptr) {
                r->sampleCounts[2] -= n;
                r->sampleCounts[1] -= n;
            }
            c->totalSampleCount -= n;
        }
    }
    // Runs after the entry is unlinked and its counts are lowered, so that the instance is judged
    // without it. The instance may not outlive this call, so callers that still need it pass 0.
    if (purge && r != nullptr) {
        PRESCstReaderCollator_autoPurgeInstance(c, r, 3, worker);
    }
    PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
}

int PRESCstReaderCollator_pruneAndUpdate(PRESCstReaderCollator *c, const MOXNtpTime *now,
                                         int32_t maxCount, int update, const void *key,
                                         int32_t mode, const MOXNtpTime *delay, int force,
                                         uint32_t *readConditionStates,
                                         uint32_t *queryConditionStates, REDAWorker *worker) {
    int32_t removed = 0;
    // Without force and with timed purging off, no entry is looked at and the result is 0, though
    // the read condition states are still copied out.
    if (force || c->timedPurge) {
        int64_t &expiredCount = PRES_CST_READER_COLLATOR_EXPIRED_COUNT(c->base.cacheStatus);
        Entry *e = c->topicOrderFirst;
        while (e != nullptr) {
            // Fetched before the removal, which resets the entry's queue links.
            Entry *next = e->nextInTopicOrder;
            bool remove = expired(e, *now);
            // An entry that has already expired is not re-timed, so a longer lifespan cannot bring
            // it back. A re-timed one is tested again at once, so a shortened lifespan takes
            // effect in this same pass.
            if (!remove && update && retime(e, mode, key, delay)) {
                remove = expired(e, *now);
            }
            if (remove) {
                PRESCstReaderCollator_removeCollatorEntry(c, &removed, &expiredCount, e,
                                                          queryConditionStates, 1, "pruneAndUpdate",
                                                          worker);
                // The limit counts samples while removal works on whole entries, so it can be
                // passed: with a limit of 2, an entry of 3 samples gives 3 and ends the loop.
                if (maxCount > 0 && removed >= maxCount) {
                    break;
                }
            }
            e = next;
        }
    }
    copyReadConditionStates(c, readConditionStates);
    // With a limit, 1 means it was reached: 2 removed under a limit of 3 gives 0. Without one, 1
    // means that at least one sample was removed.
    return maxCount > 0 ? (removed >= maxCount && removed > 0 ? 1 : 0) : (removed > 0 ? 1 : 0);
}

// Returns 1 only when the requested count was reached. A count of 0 or less removes all expired
// entries of the instance and returns 0 whatever was removed. Purging is off because the caller
// still holds the instance.
int PRESCstReaderCollator_pruneByInstance(PRESCstReaderCollator *c, Registered *r,
                                          const MOXNtpTime *now, int32_t count,
                                          uint32_t *queryConditionStates, REDAWorker *worker) {
    int64_t &expiredCount = PRES_CST_READER_COLLATOR_EXPIRED_COUNT(c->base.cacheStatus);
    int32_t removed = 0;
    REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries);
    while (n != nullptr) {
        REDAInlineListNode *next = n->next;
        auto *e = reinterpret_cast<Entry *>(n);
        if (expired(e, *now)) {
            PRESCstReaderCollator_removeCollatorEntry(
                c, &removed, &expiredCount, e, queryConditionStates, 0, "pruneByInstance", worker);
            if (count > 0 && removed >= count) {
                return 1;
            }
        }
        n = next;
    }
    return 0;
}

// Takes samples from the front of one entry, at most count of them, and stops when the instance is
// down to keep samples. droppedCount is added to, not set, so that callers can sum over several
// entries.
void PRESCstReaderCollator_dropCollatorSamples(PRESCstReaderCollator *c, int32_t *droppedCount,
                                               uint32_t *readConditionStates,
                                               uint32_t *queryConditionStates, int32_t count,
                                               Entry *e, int32_t keep, int purge,
                                               REDAWorker *worker) {
    // Entries without data are not counted in the depth, so dropping them would free no room.
    if (!e->validData) {
        return;
    }
    int64_t &depthCount = PRES_CST_READER_COLLATOR_DEPTH_DROPPED_COUNT(c->base.cacheStatus);
    Registered *r = e->instance;
    int32_t dropped = 0;
    REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
    // The instance's count is read anew for each sample. If an instance has 3 samples, all in this
    // entry, then keep 1 and count 5 drop 2 and leave the entry with 1. An entry without an
    // instance loses nothing.
    while (n != nullptr && dropped < count && r != nullptr && r->sampleCounts[2] > keep) {
        REDAInlineListNode *next = n->next;
        PRESCstReaderCollator_removeSampleFromCollatorEntry(
            c, &dropped, &depthCount, e, reinterpret_cast<Sample *>(n), queryConditionStates,
            "dropCollatorSamples drop sample", worker);
        n = next;
    }
    // An emptied entry has no further use. The counters are null because its samples were counted
    // one by one above.
    if (REDAInlineList_getSize(&e->samples) == 0) {
        PRESCstReaderCollator_removeCollatorEntry(c, nullptr, nullptr, e, queryConditionStates,
                                                  purge, "dropCollatorSamples", worker);
    }
    if (droppedCount != nullptr) {
        *droppedCount += dropped;
    }
    copyReadConditionStates(c, readConditionStates);
}

// Makes room for needed samples, first from the instance the new data belongs to, then from the
// whole queue in order. Returns 1 only if exactly needed samples were dropped.
int PRESCstReaderCollator_applyHistoryDepth(PRESCstReaderCollator *c, int32_t *droppedCount,
                                            uint32_t *readConditionStates,
                                            const MIGRtpsKeyHash *keyHash,
                                            uint32_t *queryConditionStates, int32_t needed,
                                            int batch, REDAWorker *worker) {
    int32_t dropped = 0;
    // A missing or zero-length key hash names no instance, so the search starts directly with the
    // queue.
    if (keyHash != nullptr && keyHash->length != 0) {
        PRESInstanceHandle handle{};
        std::memcpy(handle.keyHash, keyHash->value, sizeof(handle.keyHash));
        handle.length = keyHash->length;
        handle.kind = 3; // the primary list
        PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(c, &handle);
        Registered *r = k != nullptr ? k->registeredEntry : nullptr;
        if (r != nullptr && r->sampleCounts[2] > 0) {
            // Only the instance's first entry is tried here, with nothing held back: one sample
            // normally, up to needed for a batch. Purging is off so that the instance stays for
            // the data about to arrive.
            if (REDAInlineListNode *oldest = REDAInlineList_getFirst(&r->entries)) {
                PRESCstReaderCollator_dropCollatorSamples(
                    c, &dropped, nullptr, queryConditionStates, batch ? needed : 1,
                    reinterpret_cast<Entry *>(oldest), 0, 0, worker);
            }
        }
    }
    // The first pass leaves each instance one sample, the second takes those too, but only while
    // more are needed. With single-sample entries A1 A2 B1 A3 and 3 needed, the first pass drops
    // A1 and A2 and spares B1 and A3, then the second drops B1.
    for (int32_t keep = 1; keep >= 0 && dropped < needed; --keep) {
        Entry *e = c->topicOrderFirst;
        while (e != nullptr && dropped < needed) {
            // Read first because the call may unlink the entry and return it.
            Entry *next = e->nextInTopicOrder;
            PRESCstReaderCollator_dropCollatorSamples(c, &dropped, nullptr, queryConditionStates,
                                                      needed - dropped, e, keep, 1, worker);
            e = next;
        }
    }
    // Set rather than added to, unlike in dropCollatorSamples.
    if (droppedCount != nullptr) {
        *droppedCount = dropped;
    }
    copyReadConditionStates(c, readConditionStates);
    return dropped == needed ? 1 : 0;
}

// Queues an entry without data that tells the reader of the instance's state. The entry is filled
// first, then indexed, linked to the instance and queued, so that each early failure has only the
// finished steps to undo. The added flag becomes 1 only when every step succeeded.
void PRESCstReaderCollator_addInvalidDataSample(
    PRESCstReaderCollator *c, int *added, Registered *r, const MOXNtpTime *sourceTimestamp,
    const MOXNtpTime *receptionTimestamp, const MOXNtpTime *receptionTime,
    const MIGRtpsGuid *writerGuid, const MIGRtpsGuid *virtualGuid, const Entry *source,
    uint32_t *queryConditionStates, const PRESSampleSignature *sampleSignature,
    REDAWorker *worker) {
    *added = 0;
    if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS &&
        !c->property.generateNotAliveNoWritersSample) {
        return;
    }
    int32_t failKind = 0;
    Entry *e = PRESCstReaderCollator_getCollatorEntry(c, &failKind, 1, 0, 0, 0, 0);
    if (e == nullptr) {
        PRESLog_exception(pavo::pres::collator::kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
        return;
    }
    Sample *s = &e->firstSample;
    PRESCstReaderCollatorKeyedEntry *k = r->instance;
    e->keyHash = k->keyHash;
    e->keyHashKind = k->keyHash.length == 0 ? 0 : c->handleKind;
    bool ok = true;
    if (source != nullptr) {
        e->sequenceNumber = source->sequenceNumber;
        e->originalSequenceNumber = source->originalSequenceNumber;
        // The numbers of the source's last sample, the one whose identity
        // the entry carries; a batch entry's samples are in its list only.
        const Sample *last = pavo::pres::collator::lastSampleOf(source);
        // The entry's own first sample serves as fallback when the source's list is empty.
        const Sample *from = last != nullptr ? last : &source->firstSample;
        s->sequenceNumber = from->sequenceNumber;
        s->virtualSequenceNumber = from->virtualSequenceNumber;
        e->writerGuid = source->writerGuid;
        e->writerVirtualGuid = source->writerVirtualGuid;
        e->originalWriterGuid = source->originalWriterGuid;
        e->relatedOriginalWriterGuid = source->relatedOriginalWriterGuid;
        e->relatedOriginalSequenceNumber = source->relatedOriginalSequenceNumber;
        e->relatedReaderGuid = source->relatedReaderGuid;
        e->relatedSourceGuid = source->relatedSourceGuid;
        e->sourceGuid = source->sourceGuid;
        ok = copySignature(c, e, source->sampleSignature);
    } else {
        // With no source entry there are no numbers to inherit, so all four are marked unknown,
        // and the identity comes from the GUID arguments. The virtual GUID is used only if a
        // writer GUID was given too.
        e->sequenceNumber = kSnUnknown;
        e->originalSequenceNumber = kSnUnknown;
        s->sequenceNumber = kSnUnknown;
        s->virtualSequenceNumber = kSnUnknown;
        if (writerGuid != nullptr) {
            e->writerGuid = *writerGuid;
            if (virtualGuid != nullptr) {
                e->writerVirtualGuid = *virtualGuid;
                e->originalWriterGuid = *virtualGuid;
            }
        }
        ok = copySignature(c, e, sampleSignature);
    }
    // Nothing refers to the entry yet, so returning it is the whole cleanup.
    if (!ok) {
        PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
        return;
    }
    s->virtualWriterGuid = e->originalWriterGuid;
    // lifespanExpiry counts from this field, which takes the receptionTime argument; the
    // receptionTimestamp argument goes to the first-reception field.
    e->receptionTimestamp = *receptionTime;
    e->firstReceptionTimestamp = *receptionTimestamp;
    if (sourceTimestamp != nullptr) {
        s->sourceTimestamp = *sourceTimestamp;
        s->sourceTimestampSet = 1;
        const PRESDestinationOrderQosPolicy &order = c->property.destinationOrder;
        // A no-writers sample may carry a source time older than what was already delivered. It is
        // still added, but its timestamp is marked unset, so that the last source times recorded
        // further down do not move back. Scope 0 compares within the instance, any other scope
        // within the topic.
        if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS && order.kind == 1) {
            const int newer =
                order.scope == 0
                    ? PRESCstReaderCollator_isNewerInstance(c, nullptr, r, s, receptionTimestamp,
                                                            &order.sourceTimestampTolerance)
                    : PRESCstReaderCollator_isNewerTopic(c, nullptr, s, receptionTimestamp,
                                                         &order.sourceTimestampTolerance);
            if (!newer) {
                s->sourceTimestampSet = 0;
            }
        }
    }
    // The index manager reads the instance's states through the entry.
    e->instance = r;
    e->receptionSequenceNumber = c->nextReceptionSequenceNumber;
    if (!PRESCstReaderCollator_addSampleToIndexManager(c, s)) {
        PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
        return;
    }
    int32_t failReason = 0;
    if (PRESCstReaderCollator_addEntryToInstance(c, &failReason, r, e, 0) == nullptr) {
        PRESLog_exception(pavo::pres::collator::kSubmodule, &MOX_LOG_ADD_FAILURE_s, "keyed entry");
        // The index still refers to the sample at this point, so it must be taken out before the
        // entry is returned.
        PRESCstReaderCollator_removeSampleFromIndexManager(c, s);
        PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
        return;
    }
    // Only sampleCounts[0] is raised. Slots 1 and 2 stay as they are, so the history depth checks,
    // which read slot 2, do not see this sample.
    ++r->sampleCounts[0];
    e->disposedGenerationCount = r->disposedGenerationCount;
    e->noWritersGenerationCount = r->noWritersGenerationCount;
    // The instance remembers one such entry, and removeInvalidDataSample finds it through this
    // pointer.
    r->invalidDataSample = e;
    appendToQueue(c, e);
    PRESCstReaderCollator_joinGroupSampleList(c, e);
    ++c->polledCount;
    e->receptionSequenceNumber = c->nextReceptionSequenceNumber;
    if (s->sourceTimestampSet) {
        c->topicLastSourceTimestamp = s->sourceTimestamp;
        c->topicLastWriterGuid = e->originalWriterGuid;
        k->lastSourceTimestamp = s->sourceTimestamp;
        k->lastWriterGuid = e->originalWriterGuid;
        PRESCstReaderCollator_persistInstanceSourceTimestamp(c, k);
    }
    // The entry was appended at the tail, so it is the first unread one only if there was none
    // before it.
    if (c->firstUnreadEntry == nullptr) {
        c->firstUnreadEntry = e;
    }
    if (r->firstUnreadEntry == nullptr) {
        r->firstUnreadEntry = e;
    }
    PRESCstReaderCollator_addEntryToReadConditionCount(c, e);
    const bool joined = joinQueryConditions(c, e, queryConditionStates);
    REDASequenceNumber &next = c->nextReceptionSequenceNumber;
    // The number is a high and low pair: when low wraps round to 0, the carry goes to high. It
    // advances even if a query condition's queue refused the sample, because the entry is already
    // queued under the current number.
    if (++next.low == 0) {
        ++next.high;
    }
    if (!joined) {
        return; // visible, but a query condition's queue could not take it
    }
    *added = 1;
}

void PRESCstReaderCollator_removeInvalidDataSample(PRESCstReaderCollator *c, Registered *r,
                                                   uint32_t *queryConditionStates,
                                                   REDAWorker *worker) {
    // The removal clears this pointer while unlinking, so a repeated call does nothing. No
    // counters are passed, as this is neither an expiry nor a depth drop, and the instance is not
    // purged.
    if (r->invalidDataSample != nullptr) {
        PRESCstReaderCollator_removeCollatorEntry(c, nullptr, nullptr, r->invalidDataSample,
                                                  queryConditionStates, 0,
                                                  "removeInvalidDataSample", worker);
    }
}

} // extern "C"
