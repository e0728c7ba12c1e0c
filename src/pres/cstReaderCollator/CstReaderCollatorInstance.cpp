// Instances of the keyed reader queue: registration, the instance lists in
// touch order, the choice of an instance to replace, the remote writers of
// an instance and the instance statistics.
#include <cstring>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "osapi/osapi_time.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "reda/reda_fastBuffer.h"

using pavo::pres::collator::kSubmodule;

namespace {

// Where the instance counts live in the cache-status record: count, then
// peak, for alive, no-writers, disposed and detached instances.
enum StatisticsSlot { kAlive = 0, kNoWriters = 2, kDisposed = 4, kDetached = 6 };

// The cast holds because the list node sits at the very start of the keyed entry. A field placed
// in front of it would break the walks that go through this helper.
PRESCstReaderCollatorKeyedEntry *keyedOf(REDAInlineListNode *node) {
    return reinterpret_cast<PRESCstReaderCollatorKeyedEntry *>(node);
}

// Gives -1 for a value that is none of the three states, 0 included, and callers must test for
// that before they index the counters. Detached is not a state of its own, so kDetached is passed
// to the count helpers directly.
int slotOf(int32_t instanceState) {
    switch (instanceState) {
    case PRES_INSTANCE_STATE_ALIVE:
        return kAlive;
    case PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED:
        return kDisposed;
    case PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS:
        return kNoWriters;
    default:
        return -1;
    }
}

// Without a keyed list the total is 0, which passes the limit test in raiseCount for a limit of 0
// or more.
int64_t keyedEntryCount(const PRESCstReaderCollator *c) {
    return c->keyedList != nullptr ? c->keyedList->nodeCount : 0;
}

// The count is at counts[slot] and its peak right behind it, so kNoWriters works on counts[2] and
// counts[3]. The slot must be one of the enum values, since a -1 from slotOf would index in front
// of the array.
void raiseCount(PRESCstReaderCollator *c, int slot) {
    int64_t *counts = c->base.cacheStatus->counters13To21;
    const int64_t count = ++counts[slot];
    const int64_t limit =
        slot == kDetached ? c->property.totalInstances.maximum : c->property.instances.maximum;
    // For detached instances the limit is compared with the total of keyed entries, not with the
    // detached count, because totalInstances bounds registered and detached instances together.
    const int64_t measured = slot == kDetached ? keyedEntryCount(c) : count;
    // The peak follows the count only while the measured number is within the limit; a negative
    // limit means unlimited. With a maximum of 10, an eleventh instance counted while another is
    // being replaced raises the count to 11 but leaves the peak at 10.
    if (count > counts[slot + 1] && (limit < 0 || limit >= measured)) {
        counts[slot + 1] = count;
    }
}

// Stops at zero instead of going negative, and leaves the peak as it was.
void lowerCount(PRESCstReaderCollator *c, int slot) {
    int64_t *counts = c->base.cacheStatus->counters13To21;
    if (counts[slot] > 0) {
        --counts[slot];
    }
}

// The node knows which list holds it, so callers need not know whether the instance is in the
// alive, disposed, no-writers or detached list. A node in no list is left alone.
void unlinkFromList(PRESCstReaderCollatorKeyedEntry *keyed) {
    if (keyed->node.list != nullptr) {
        REDAInlineList_removeNodeEA(keyed->node.list, &keyed->node);
    }
}

// Moves every writer's node of the instance to the end of that writer's
// instance list (it was touched last).
void touchWriterLists(PRESCstReaderCollatorKeyedEntry *keyed) {
    // The walk follows the instance's own list of writers, while the nodes moved belong to the
    // writers' lists, so moving them does not disturb n->next.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&keyed->remoteWriters); n != nullptr;
         n = n->next) {
        auto *record = reinterpret_cast<PRESCstReaderCollatorRemoteWriterEntry *>(n);
        PRESCstReaderCollatorRemoteWriterInstance *touch = record->touchNode;
        // A record whose touch node is absent or unlinked has no position to update in a writer's
        // list.
        if (touch == nullptr || touch->node.list == nullptr) {
            continue;
        }
        REDAInlineList *list = touch->node.list;
        if (REDAInlineList_getLast(list) != &touch->node) {
            REDAInlineList_removeNodeEA(list, &touch->node);
            REDAInlineList_addNodeToBackEA(list, &touch->node);
        }
    }
}

// Inserts node into list right after n.
void insertAfter(REDAInlineList *list, REDAInlineListNode *node, REDAInlineListNode *n) {
    // Adding before the successor needs a successor, so the last node of the list is handled as an
    // append.
    if (n->next == nullptr) {
        REDAInlineList_addNodeToBackEA(list, node);
    } else {
        REDAInlineList_addNodeBeforeEA(list, node, n->next);
    }
}

// Inserts node into list after the last node at or before `from` (searching
// backwards) that `before` accepts; at the front when none does.
template <typename Accept>
void insertAfterLast(REDAInlineList *list, REDAInlineListNode *node, REDAInlineListNode *from,
                     Accept before) {
    // Stepping back through prev can arrive at the list's sentinel, which is not part of any entry
    // and must never reach the predicate. With touch times 10, 20 and 30 and a new 20, the search
    // refuses 30, accepts the old 20 and puts the new node between them.
    for (REDAInlineListNode *n = from; n != nullptr && n != &list->sentinel; n = n->prev) {
        if (before(n)) {
            insertAfter(list, node, n);
            return;
        }
    }
    REDAInlineList_addNodeToFrontEA(list, node);
}

// Inserts node into a list ordered so that `before` accepts a run of nodes at
// its front and none after it: at the end of that run (at the front when it
// is empty). Searched from both ends at once, so a node that goes near the
// front (an instance seen again with its old touch time) costs no walk of
// the whole list; the place is the one a search from the back finds.
template <typename Accept>
void insertAtRunEnd(REDAInlineList *list, REDAInlineListNode *node, Accept before) {
    // The two searches advance in step, so the cost follows the nearer end, about half the list at
    // worst. With times 10, 20, 30 and 40 and a new 10, the back refuses 40 and then 30, while the
    // front accepts 10 and then refuses 20, so the node goes in before 20.
    REDAInlineListNode *back = REDAInlineList_getLast(list);
    REDAInlineListNode *front = REDAInlineList_getFirst(list);
    while (back != nullptr && back != &list->sentinel) {
        if (before(back)) {
            insertAfter(list, node, back);
            return;
        }
        // The first node refused from the front marks the end of the run, so the place directly
        // before it is the one wanted. This holds only if the list really is ordered for the
        // predicate.
        if (front != nullptr && front != &list->sentinel && !before(front)) {
            REDAInlineList_addNodeBeforeEA(list, node, front);
            return;
        }
        back = back->prev;
        front = front != nullptr ? front->next : nullptr;
    }
    // Only an empty list gets here: in any other, either the front node is refused at once or the
    // search from the back ends at an accepted node.
    REDAInlineList_addNodeToFrontEA(list, node);
}

// Every sample of the instance with a known virtual number is in the
// acknowledged set of its entry's virtual writer.
bool allAcknowledged(const PRESCstReaderCollator *c,
                     const PRESCstReaderCollatorRegisteredKeyedEntry *r) {
    // An instance without entries passes, since nothing in it waits for an acknowledgement. One
    // sample that is not acknowledged is enough to stop the walk.
    for (REDAInlineListNode *en = REDAInlineList_getFirst(&r->entries); en != nullptr;
         en = en->next) {
        const auto *entry = reinterpret_cast<const PRESCstReaderCollatorEntry *>(en);
        for (REDAInlineListNode *sn = REDAInlineList_getFirst(&entry->samples); sn != nullptr;
             sn = sn->next) {
            const auto *sample = reinterpret_cast<const PRESCstReaderCollatorSample *>(sn);
            REDASequenceNumber number = sample->virtualSequenceNumber;
            if (number.high == -1) {
                continue; // never numbered (a sample without data of the queue's own)
            }
            PRESReaderQueueVirtualWriter *vw = entry->virtualWriter;
            // An entry may carry no virtual writer of its own; it is then looked up by the GUID in
            // the sample, so samples of one entry can resolve to different writers.
            if (vw == nullptr && c->virtualWriterList != nullptr) {
                vw = PRESReaderQueueVirtualWriterList_findVirtualWriter(c->virtualWriterList,
                                                                        &sample->virtualWriterGuid);
            }
            // Without its virtual writer nothing shows it acknowledged.
            if (vw == nullptr || !REDASequenceNumberIntervalList_containsSequenceNumber(
                                     &vw->appAckIntervals, &number)) {
                return false;
            }
        }
    }
    return true;
}

// The first instance of one state list that may be replaced by its removal
// kind (1 empty, 2 fully processed, 3 any); loaned instances never are.
PRESCstReaderCollatorKeyedEntry *candidateIn(const PRESCstReaderCollator *c,
                                             const REDAInlineList *list, int32_t kind) {
    // Touched instances are moved to the back of their list, so a walk from the front meets those
    // left untouched longest first, and the first match is returned.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr; n = n->next) {
        PRESCstReaderCollatorKeyedEntry *keyed = keyedOf(n);
        const PRESCstReaderCollatorRegisteredKeyedEntry *r = keyed->registeredEntry;
        // An instance without a registered entry has no counts to judge, and one with loans still
        // has samples in the hands of the application.
        if (r == nullptr || r->loanedCount != 0) {
            continue;
        }
        switch (kind) {
        case 1:
            if (r->sampleCounts[0] == 0) {
                return keyed;
            }
            break;
        case 2:
            // With application acknowledgement read is not enough: the
            // application must also have acknowledged every sample.
            if (r->notReadEntries == 0 &&
                (c->property.reliability.acknowledgmentKind == 0 || allAcknowledged(c, r))) {
                return keyed;
            }
            break;
        case 3:
            return keyed;
        default:
            // Any other kind, 0 included, makes the whole list ineligible, so the walk ends at
            // once.
            return nullptr;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

// Counts one more detached instance. The move to the detached list in
// removeRegisteredInstanceEntry does not raise this count itself, while addRegisteredInstanceEntry
// lowers it when it takes an instance off that list.
void PRESCstReaderCollator_raiseDetachedInstanceCount(PRESCstReaderCollator *c) {
    raiseCount(c, kDetached);
}

// Searches the one list given, with the caller's removal kind in place of the configured one. The
// instance is only chosen, not unlinked, and null means that none qualifies.
PRESCstReaderCollatorKeyedEntry *PRESCstReaderCollator_findInstanceToReplaceInInstanceStateList(
    PRESCstReaderCollator *c, REDAInlineList *list, int32_t removalKind) {
    return candidateIn(c, list, removalKind);
}

void PRESCstReaderCollator_decrementInstanceStatistics(PRESCstReaderCollator *c, int32_t state) {
    // State 0 is that of an entry which has not been given a state yet, so it was never counted
    // and there is nothing to take back.
    if (state == 0) {
        return;
    }
    const int slot = slotOf(state);
    if (slot < 0) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "unknown instance state");
        return;
    }
    lowerCount(c, slot);
}

// Moves one instance from its old count to its new one: alive to disposed lowers counts[0], raises
// counts[4] and may raise the peak in counts[5]. The old count is lowered before the new state is
// checked, so changeInstanceState refuses an unknown state before it calls this.
void PRESCstReaderCollator_updateInstanceStatistics(PRESCstReaderCollator *c, int32_t oldState,
                                                    int32_t newState) {
    PRESCstReaderCollator_decrementInstanceStatistics(c, oldState);
    const int slot = slotOf(newState);
    if (slot < 0) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "unknown instance state");
        return;
    }
    raiseCount(c, slot);
}

PRESCstReaderCollatorKeyedEntry *
PRESCstReaderCollator_findInstanceToReplace(PRESCstReaderCollator *c) {
    // The settings are stored in the opposite order to this search, so index 2 belongs to the
    // no-writers list, 1 to the disposed list and 0 to the alive list. The two arrays must stay in
    // step.
    const REDAInlineList *lists[3] = {&c->noWritersList, &c->disposedList, &c->aliveList};
    const int32_t kinds[3] = {c->property.instanceReplacement[2],
                              c->property.instanceReplacement[1],
                              c->property.instanceReplacement[0]};
    PRESCstReaderCollatorKeyedEntry *chosen = nullptr;
    for (int i = 0; i < 3; ++i) {
        // A removal kind of 0 keeps instances in that state from being replaced at all.
        if (kinds[i] == 0) {
            continue;
        }
        PRESCstReaderCollatorKeyedEntry *candidate = candidateIn(c, lists[i], kinds[i]);
        // The earliest touch time wins across the three lists. The comparison is strict, so on a
        // tie the earlier list keeps its candidate: a no-writers instance touched at 50 beats an
        // alive one at 50 but loses to one at 40.
        if (candidate != nullptr &&
            (chosen == nullptr ||
             MOXNtpTime_compare(candidate->touchTime, chosen->touchTime) < 0)) {
            chosen = candidate;
        }
    }
    return chosen;
}

PRESCstReaderCollatorRegisteredKeyedEntry *PRESCstReaderCollator_addRegisteredInstanceEntry(
    PRESCstReaderCollator *c, PRESCstReaderCollatorKeyedEntry *keyed, const MOXNtpTime *now) {
    const int32_t maxInstances = c->property.instances.maximum;
    // At the limit an instance to replace is only noted in pendingReplacement; it is not removed
    // here, so the registered count can go above the maximum for a time. With a maximum of 100 and
    // 100 registered, the new entry becomes number 101. A replacement already noted is not
    // searched for again.
    if (maxInstances >= 0 && c->registeredInstanceCount >= maxInstances &&
        c->pendingReplacement == nullptr) {
        c->pendingReplacement = PRESCstReaderCollator_findInstanceToReplace(c);
        if (c->pendingReplacement == nullptr) {
            PRESLog_warn(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd,
                         "ResourceLimitsQosPolicy.max_instances", maxInstances);
            PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                         "Consider increasing the max_instances resource limit or setting the "
                         "DataReaderResourceLimitsQosPolicy.instance_replacement QoS.");
            return nullptr;
        }
    }
    auto *r = static_cast<PRESCstReaderCollatorRegisteredKeyedEntry *>(
        REDAFastBufferPool_getBufferWithSize(c->registeredEntryPool, -1));
    if (r == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
        return nullptr;
    }
    // This comes after the buffer was obtained, so an exhausted entry pool leaves the instance on
    // the detached list and still counted there. An instance that was never detached skips it.
    if (keyed->node.list == &c->detachedList) {
        REDAInlineList_removeNodeEA(&c->detachedList, &keyed->node);
        lowerCount(c, kDetached);
    }
    // Clearing also sets the view and instance states to 0, which changeInstanceState takes as
    // having no earlier state: no condition counts are moved and no old count is lowered.
    std::memset(r, 0, sizeof(*r));
    r->instance = keyed;
    REDAInlineList_initialize(&r->entries);
    r->deadlineBase = *now;
    // Lets the next touch through; touchInstanceWithList ignores an instance whose flag is clear.
    r->touchPending = 1;
    // Writer records kept while the instance was detached: their active
    // writers are alive in it again (their next sample finds the record and
    // counts nothing more).
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&keyed->remoteWriters); n != nullptr;
         n = n->next) {
        const PRESCstReaderCollatorRemoteWriterQueue *writer =
            reinterpret_cast<PRESCstReaderCollatorRemoteWriterEntry *>(n)->remoteWriterQueue;
        if (writer != nullptr && pavo::pres::collator::isActiveWriter(writer)) {
            ++r->aliveWriterCount;
        }
    }
    const int32_t filters = c->property.maxQueryConditionFilters;
    // Without filters the pointer stays null from the clearing above, and removal tests for that
    // before it returns a buffer. With filters, one buffer holds an element for each of them.
    if (filters > 0) {
        r->filteredSampleCounters =
            static_cast<PRESCstReaderCollatorFilteredSampleCountersPerInstance *>(
                REDAFastBufferPool_getBufferWithSize(c->filteredCounterPool, -1));
        if (r->filteredSampleCounters == nullptr) {
            REDAFastBufferPool_returnBuffer(c->registeredEntryPool, r);
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "filteredSampleCounters");
            return nullptr;
        }
        std::memset(r->filteredSampleCounters, 0,
                    sizeof(PRESCstReaderCollatorFilteredSampleCountersPerInstance) *
                        static_cast<size_t>(filters));
    }
    // The entry joins the chain and the count after the last step that can fail, so a walk of the
    // registered entries never meets one that is half set up.
    ++c->registeredInstanceCount;
    r->previous = c->lastRegisteredEntry;
    if (c->lastRegisteredEntry != nullptr) {
        c->lastRegisteredEntry->next = r;
    } else {
        c->firstRegisteredEntry = r;
    }
    c->lastRegisteredEntry = r;
    keyed->registeredEntry = r;
    return r;
}

void PRESCstReaderCollator_removeRegisteredInstanceEntry(
    PRESCstReaderCollator *c, PRESCstReaderCollatorRegisteredKeyedEntry *r) {
    PRESCstReaderCollatorKeyedEntry *keyed = r->instance;
    // A walk in progress must not be left on an entry that goes back to the pool, so its cursor
    // moves on to the next instance of the same list. This has to happen before the keyed node is
    // unlinked, as its next pointer is lost then.
    if (c->walkCursor != nullptr && *c->walkCursor == r) {
        REDAInlineListNode *next = keyed->node.next;
        *c->walkCursor = next != nullptr ? keyedOf(next)->registeredEntry : nullptr;
    }
    // An entry removed before it was given a state was not counted, so there is no count to lower.
    const int slot = slotOf(r->instanceState);
    if (slot >= 0) {
        lowerCount(c, slot);
    }
    if (r->previous != nullptr) {
        r->previous->next = r->next;
    } else {
        c->firstRegisteredEntry = r->next;
    }
    if (r->next != nullptr) {
        r->next->previous = r->previous;
    } else {
        c->lastRegisteredEntry = r->previous;
    }
    // Kept, the records let a writer that answers for the instance later
    // bring it back.
    if (!PRESCstReaderCollator_keepDetachedWriterState(c)) {
        PRESCstReaderCollator_removeRemoteWritersPerInstance(c, keyed);
    }
    // This is the membership in instanceList that addEntryToInstance set up with the first entry;
    // an instance that never had an entry is not linked there.
    if (r->node.list != nullptr) {
        REDAInlineList_removeNodeEA(r->node.list, &r->node);
    }
    // The keyed entry outlives its registered one: it moves from its state list to the detached
    // list, keeping its key and touch time, and can be registered again later.
    unlinkFromList(keyed);
    REDAInlineList_addNodeToBackEA(&c->detachedList, &keyed->node);
    --c->registeredInstanceCount;
    keyed->registeredEntry = nullptr;
    // The counters are returned before the entry, because the only pointer used to reach them is
    // stored in it.
    if (r->filteredSampleCounters != nullptr) {
        REDAFastBufferPool_returnBuffer(c->filteredCounterPool, r->filteredSampleCounters);
    }
    REDAFastBufferPool_returnBuffer(c->registeredEntryPool, r);
}

PRESCstReaderCollatorEntry *
PRESCstReaderCollator_addEntryToInstance(PRESCstReaderCollator *c, int32_t *failReason,
                                         PRESCstReaderCollatorRegisteredKeyedEntry *r,
                                         PRESCstReaderCollatorEntry *entry, int checkLimit) {
    const int32_t limit = c->property.maxSamplesPerInstance;
    // A negative limit means unlimited, and a negative count is treated as full. With a limit of
    // 5, an instance that holds 5 samples is refused before anything is linked, so the caller
    // still has the entry as it was. The sample counts are not changed here.
    if (checkLimit && limit >= 0 && (r->sampleCounts[1] >= limit || r->sampleCounts[1] < 0)) {
        PRESLog_warn(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd,
                     "ResourceLimitsQosPolicy.max_samples_per_instance", limit);
        if (failReason != nullptr) {
            *failReason = 1;
        }
        return nullptr;
    }
    REDAInlineList_addNodeToBackEA(&r->entries, &entry->node);
    entry->instance = r;
    // The first entry brings the instance into instanceList. The test of node.list keeps an
    // instance that is still linked from being linked a second time.
    if (REDAInlineList_getSize(&r->entries) == 1 && r->node.list == nullptr) {
        REDAInlineList_addNodeToBackEA(&c->instanceList, &r->node);
    }
    return entry;
}

// ---- remote writers of an instance ----

PRESCstReaderCollatorRemoteWriterEntry *PRESCstReaderCollator_findRemoteWriterPerInstanceByGuid(
    const PRESCstReaderCollatorKeyedEntry *keyed, const MIGRtpsGuid *writerGuid) {
    // A linear search that compares GUIDs, unlike assertRemoteWriterInstance, which compares queue
    // pointers. Records without a writer queue are passed over, and null means that this writer
    // has no record here.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&keyed->remoteWriters); n != nullptr;
         n = n->next) {
        auto *record = reinterpret_cast<PRESCstReaderCollatorRemoteWriterEntry *>(n);
        if (record->remoteWriterQueue != nullptr &&
            pavo::pres::collator::compareGuid(record->remoteWriterQueue->writerGuid, *writerGuid) ==
                0) {
            return record;
        }
    }
    return nullptr;
}

PRESCstReaderCollatorRemoteWriterEntry *
PRESCstReaderCollator_assertRemoteWriterInstance(PRESCstReaderCollator *c,
                                                 PRESCstReaderCollatorRegisteredKeyedEntry *r,
                                                 PRESCstReaderCollatorRemoteWriterQueue *writer) {
    PRESCstReaderCollatorKeyedEntry *keyed = r->instance;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&keyed->remoteWriters); n != nullptr;
         n = n->next) {
        auto *record = reinterpret_cast<PRESCstReaderCollatorRemoteWriterEntry *>(n);
        if (record->remoteWriterQueue == writer) {
            // A record found again is reused with this mark cleared, which gives it the same value
            // a new record gets from its clearing. Neither the limit nor the alive count is
            // touched on this path.
            record->notOwnerCandidate = 0;
            return record;
        }
    }
    const int32_t limit = c->property.remoteWritersPerInstance.maximum;
    // An exempt writer gets its record even at the limit, but the record still takes up a place in
    // the list size. With a limit of 2, one exempt and one ordinary writer leave no room for a
    // second ordinary one.
    if (!writer->exempt && limit >= 0 && REDAInlineList_getSize(&keyed->remoteWriters) >= limit) {
        PRESLog_warn(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd,
                     "DataReaderResourceLimitsQosPolicy.max_remote_writers_per_instance", limit);
        return nullptr;
    }
    auto *record = static_cast<PRESCstReaderCollatorRemoteWriterEntry *>(
        REDAFastBufferPool_getBufferWithSize(c->remoteWriterPerInstancePool, -1));
    if (record == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "remote writer per instance");
        return nullptr;
    }
    // The writer finds its records only through its instance list: a record
    // without its node would outlive the writer, pointing at a returned
    // queue and keeping the instance alive. Both are taken, or neither.
    auto *touch = static_cast<PRESCstReaderCollatorRemoteWriterInstance *>(
        REDAFastBufferPool_getBufferWithSize(c->instancePerRemoteWriterPool, -1));
    if (touch == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "remote writer instance buffer");
        REDAFastBufferPool_returnBuffer(c->remoteWriterPerInstancePool, record);
        return nullptr;
    }
    std::memset(record, 0, sizeof(*record));
    record->remoteWriterQueue = writer;
    REDAInlineList_addNodeToBackEA(&keyed->remoteWriters, &record->node);
    // An inactive writer is counted when it becomes active again, and is
    // not uncounted when it leaves.
    if (writer->inactiveSince.sec == 0 && writer->inactiveSince.frac == 0) {
        ++r->aliveWriterCount;
    }
    // The instance's record and the writer's node point at each other, so either side can be
    // reached from the other: touches go from record to node, and removal returns both together.
    std::memset(touch, 0, sizeof(*touch));
    touch->instance = keyed;
    touch->remoteWriterEntry = record;
    record->touchNode = touch;
    // In touch order, after the instances touched at the same time: the
    // instances of a burst, all touched at one time, each join at the back
    // without a walk of the list, and an instance known from before (with an
    // older touch time) near the front without one either.
    insertAtRunEnd(&writer->instances, &touch->node, [keyed](REDAInlineListNode *n) {
        const auto *other = reinterpret_cast<PRESCstReaderCollatorRemoteWriterInstance *>(n);
        return MOXNtpTime_compare(other->instance->touchTime, keyed->touchTime) <= 0;
    });
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&keyed->remoteWriters); n != nullptr;
         n = n->next) {
        const auto *other = reinterpret_cast<PRESCstReaderCollatorRemoteWriterEntry *>(n);
        // A differing lifespan only brings a warning and the new record stays. The loop ends at
        // the first mismatch, so one call warns once at most.
        if (other->remoteWriterQueue != nullptr &&
            MOXNtpTime_compare(other->remoteWriterQueue->lifespan, writer->lifespan) != 0) {
            PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                         "inconsistent lifespan between writers of the same instance");
            break;
        }
    }
    return record;
}

void PRESCstReaderCollator_removeRemoteWritersPerInstance(PRESCstReaderCollator *c,
                                                          PRESCstReaderCollatorKeyedEntry *keyed) {
    REDAInlineListNode *n = REDAInlineList_getFirst(&keyed->remoteWriters);
    while (n != nullptr) {
        // The successor is read first, since the record holding the node goes back to its pool
        // within this pass.
        REDAInlineListNode *next = n->next;
        auto *record = reinterpret_cast<PRESCstReaderCollatorRemoteWriterEntry *>(n);
        REDAInlineList_removeNodeEA(&keyed->remoteWriters, n);
        if (PRESCstReaderCollatorRemoteWriterInstance *touch = record->touchNode) {
            // The node must leave the writer's instance list before its buffer is returned, or the
            // writer would later walk into memory that belongs to the pool.
            if (touch->node.list != nullptr) {
                REDAInlineList_removeNodeEA(touch->node.list, &touch->node);
            }
            REDAFastBufferPool_returnBuffer(c->instancePerRemoteWriterPool, touch);
        }
        REDAFastBufferPool_returnBuffer(c->remoteWriterPerInstancePool, record);
        n = next;
    }
}

// ---- touch order and state changes ----

void PRESCstReaderCollator_touchInstanceWithList(PRESCstReaderCollator * /*c*/,
                                                 PRESCstReaderCollatorKeyedEntry *keyed,
                                                 const MOXNtpTime *time, REDAInlineList *list) {
    PRESCstReaderCollatorRegisteredKeyedEntry *r = keyed->registeredEntry;
    // One pending flag allows one touch: it is cleared below, so further calls do nothing until it
    // is set again. A null list, as for an instance linked nowhere, is ignored as well and leaves
    // the flag set.
    if (r == nullptr || !r->touchPending || list == nullptr) {
        return;
    }
    r->touchPending = 0;
    MOXNtpTime touched = *time;
    REDAInlineListNode *last = REDAInlineList_getLast(list);
    // A time older than that of the last instance is raised to it: with the last one at 100, a
    // touch at 95 is stored as 100. The instance is not compared with itself when it is already
    // last.
    if (last != nullptr && last != &keyed->node &&
        MOXNtpTime_compare(keyedOf(last)->touchTime, touched) > 0) {
        touched = keyedOf(last)->touchTime; // keeps the list in touch order
    }
    keyed->touchTime = touched;
    // The instance touched last (a single one, or the same again) stays.
    if (last != &keyed->node) {
        // The node may come from another list than the one given, as in a state change, so it is
        // unlinked from wherever it is now.
        unlinkFromList(keyed);
        REDAInlineList_addNodeToBackEA(list, &keyed->node);
    }
    // Comes after the new touch time is stored, so that the writers' lists follow the same order
    // as the times insertAtRunEnd compares.
    touchWriterLists(keyed);
}

void PRESCstReaderCollator_touchInstance(PRESCstReaderCollator *c,
                                         PRESCstReaderCollatorKeyedEntry *keyed,
                                         const MOXNtpTime *time) {
    // Keeps the instance in the list it is in now; a change to another state's list goes through
    // changeInstanceState.
    PRESCstReaderCollator_touchInstanceWithList(c, keyed, time, keyed->node.list);
}

int PRESCstReaderCollator_changeInstanceState(PRESCstReaderCollator *c,
                                              PRESCstReaderCollatorRegisteredKeyedEntry *r,
                                              int32_t viewState, int32_t instanceState,
                                              uint32_t *queryConditionStates,
                                              const MOXNtpTime *time, const char *reason) {
    // Checked before any count is moved, so an unknown state is refused with the instance
    // unchanged. State 0 passes here and is dealt with below.
    if (instanceState != 0 && instanceState != r->instanceState && slotOf(instanceState) < 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INVALID_s, "instance state");
        return 0;
    }
    // Condition counts are moved only from a complete earlier state; a new entry has both states
    // at 0 and skips this step.
    if (r->viewState != 0 && r->instanceState != 0) {
        if (viewState == 0 || instanceState == 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_ss,
                              "(ReadConditionCount) Illegal state change requested ", reason);
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_ss,
                              "(QueryConditionCounts) Illegal state change requested ", reason);
        } else {
            // Both calls are given just the new states, so the old ones must still be in the
            // entry. That is why viewState and instanceState are overwritten only at the end.
            PRESCstReaderCollator_moveReadConditionCounts(c, r, viewState, instanceState);
            PRESCstReaderCollator_moveQueryConditionCounts(c, r, viewState, instanceState,
                                                           queryConditionStates);
        }
    }
    PRESCstReaderCollatorKeyedEntry *keyed = r->instance;
    if (instanceState != r->instanceState) {
        const int newSlot = slotOf(instanceState);
        if (newSlot < 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_INVALID_s, "instance state");
            return 0;
        }
        PRESCstReaderCollator_updateInstanceStatistics(c, r->instanceState, instanceState);
        if (instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
            // An instance that loses its writers keeps its old touch time, so a pending touch is
            // dropped and the place in the list is found by that time instead of at the back.
            r->touchPending = 0;
            unlinkFromList(keyed);
            REDAInlineList *list = &c->noWritersList;
            REDAInlineListNode *from = REDAInlineList_getLast(list);
            // A walk that moves instances newest first starts each search at
            // the one it moved last: everything after that one was touched
            // later, so the place is at it or before it.
            const bool walking = c->walkCursor != nullptr && *c->walkCursor != nullptr;
            // The shortcut is valid only if the cursor's instance is already in this list and was
            // not touched earlier than this one. With 5 and 25 in the list, moving 30, 20 and 10
            // starts the later searches at 30 and at 20, and the list ends as 5, 10, 20, 25, 30.
            if (walking && (*c->walkCursor)->instance->node.list == list &&
                MOXNtpTime_compare((*c->walkCursor)->instance->touchTime, keyed->touchTime) >= 0) {
                from = &(*c->walkCursor)->instance->node;
            }
            insertAfterLast(list, &keyed->node, from, [keyed](REDAInlineListNode *n) {
                return MOXNtpTime_compare(keyedOf(n)->touchTime, keyed->touchTime) <= 0;
            });
            // The next instance of the walk starts its search from this one. The cursor now refers
            // to this entry, and removeRegisteredInstanceEntry moves it on should the entry be
            // removed.
            if (c->walkCursor != nullptr) {
                *c->walkCursor = r;
            }
        } else {
            REDAInlineList *list =
                instanceState == PRES_INSTANCE_STATE_ALIVE ? &c->aliveList : &c->disposedList;
            // With a time and a pending touch, the move to the new list also sets the touch time
            // and reorders the writers' lists. Otherwise only the list changes, and the touch time
            // stays as it was.
            if (time != nullptr && r->touchPending) {
                PRESCstReaderCollator_touchInstanceWithList(c, keyed, time, list);
            } else {
                unlinkFromList(keyed);
                REDAInlineList_addNodeToBackEA(list, &keyed->node);
            }
        }
    }
    // The view state is stored even when the instance state is unchanged; in that case no list or
    // statistic was touched.
    r->viewState = viewState;
    r->instanceState = instanceState;
    return 1;
}

PRESCstReaderCollatorKeyedEntry *PRESCstReaderCollatorTouchTimeInstanceIterator_next(
    PRESCstReaderCollatorTouchTimeInstanceIterator *it) {
    // Goes from the back of a writer's list to the front, so the instances touched last come
    // first. The position moves on before the instance is returned, so the caller may unlink that
    // node without losing the place.
    while (it->current != nullptr && it->current != &it->list->sentinel) {
        auto *node = reinterpret_cast<PRESCstReaderCollatorRemoteWriterInstance *>(it->current);
        it->current = it->current->prev;
        // With skipUnregistered set, instances whose writer records were kept while they were
        // detached are passed over; otherwise they are returned with a null registeredEntry.
        if (it->skipUnregistered && node->instance->registeredEntry == nullptr) {
            continue;
        }
        return node->instance;
    }
    return nullptr;
}

namespace {

bool keepsInstanceSourceTimestamps(const PRESCstReaderCollator *c) {
    // Both conditions are needed, and both restoring and persisting ask here first, so they
    // quietly do nothing under any other ordering or without state persistence.
    return c->property.destinationOrder.kind == 1 &&
           PRESReaderQueueVirtualReader_supportStatePersistence(c->virtualReader);
}

// The instance's row key: its primary key hash, always 16 bytes (a length of
// 0 would select the latest row of every instance).
PRESReaderQueueVirtualReaderInstanceEntry instanceRow(const PRESCstReaderCollatorKeyedEntry *k) {
    PRESReaderQueueVirtualReaderInstanceEntry row{};
    // The copy is sized by the row's array, so the build fails if the two hash sizes ever differ.
    static_assert(sizeof(row.keyHash) == sizeof(k->keyHash.value));
    std::memcpy(row.keyHash, k->keyHash.value, sizeof(row.keyHash));
    row.keyHashLength = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    row.lastSourceTimestamp = k->lastSourceTimestamp;
    return row;
}

} // namespace

void PRESCstReaderCollator_restoreInstanceSourceTimestamp(PRESCstReaderCollator *c,
                                                          PRESCstReaderCollatorKeyedEntry *k) {
    if (!keepsInstanceSourceTimestamps(c)) {
        return;
    }
    PRESReaderQueueVirtualReaderInstanceEntry row = instanceRow(k);
    int32_t found = 0;
    // The row serves as both key and result: it goes in with the key hash and comes back with the
    // stored timestamp if one is found. On failure the instance keeps its values and nothing is
    // written.
    if (!PRESReaderQueueVirtualReader_restoreInstanceEntry(c->virtualReader, &row, &found)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "restore instance state");
        return;
    }
    if (found) {
        // The stored source timestamp becomes both the last source timestamp and the last update
        // time. When no row exists, one is written from the instance's current timestamp instead.
        k->lastSourceTimestamp = row.lastSourceTimestamp;
        k->lastUpdateTime = row.lastSourceTimestamp;
    } else if (!PRESReaderQueueVirtualReader_persistInstanceEntry(c->virtualReader, &row, 0)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "persist instance state");
    }
}

void PRESCstReaderCollator_persistInstanceSourceTimestamp(
    PRESCstReaderCollator *c, const PRESCstReaderCollatorKeyedEntry *k) {
    if (!keepsInstanceSourceTimestamps(c)) {
        return;
    }
    const PRESReaderQueueVirtualReaderInstanceEntry row = instanceRow(k);
    // A failure is only logged; the caller gets no result and the instance in memory keeps its
    // timestamp.
    if (!PRESReaderQueueVirtualReader_persistInstanceEntry(c->virtualReader, &row, 1)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "persist instance state");
    }
}

} // extern "C"
