// Read and query conditions of the unkeyed reader queue: the read-condition
// state, the query-condition filter slots (each with the ordered list of the
// committed samples that pass its filter and their READ / NOT_READ counts),
// the state words, and the counts following the queue's changes.
#include <bit>
#include <cstring>

#include "psReaderQueue/PsReaderQueueI.h"
#include "reda/reda_fastBuffer.h"

namespace {

using namespace pavo::pres::psq;
using Queue = PRESPsReaderQueue;
using Entry = PRESPsReaderQueueEntry;
using Sample = PRESPsReaderQueueSample;
using Slot = PRESPsReaderQueueQueryConditionContentFilterEntry;
using Member = PRESPsReaderQueueSampleFilterMemberNode;

// Tracks which committed samples pass each query-condition filter. An active slot counts its READ
// and NOT_READ members and queues them in the order they joined; a member node links sample and
// slot, and the sample's mask names its slots. Commit evaluates a new entry for the active slots,
// reads and removals shift the counts through move, and installing a filter can evaluate what is
// already committed. Changes go into a word array: word 0 is the mask of changed slots, word 1 + n
// the state bits of slot n. Callers clear word 0 beforehand, since changes are or-ed into it.
int32_t slotCount(const Queue *q) {
    if (q->_queryConditionFilterInfo == nullptr) {
        return 0;
    }
    const int32_t n = q->property.maxQueryConditionFilters;
    return n < PRES_PS_READER_QUEUE_MAX_QUERY_CONDITION_SLOTS
               ? n
               : PRES_PS_READER_QUEUE_MAX_QUERY_CONDITION_SLOTS;
}

Slot *slotOf(const Queue *q, int32_t n) {
    return n >= 0 && n < slotCount(q) ? static_cast<Slot *>(q->_queryConditionFilterInfo) + n
                                      : nullptr;
}

bool active(const Queue *q, int32_t n) {
    return (q->activeQueryConditionMask & (1u << n)) != 0;
}

// The slot's state bits at the queue's view and instance state.
uint32_t slotBits(const Queue *q, const Slot &slot) {
    return PRESReadCondition_convertStatusToBits(slot.readCount, slot.notReadCount, q->viewState,
                                                 q->instanceState, q->base.topicQueryMode);
}

// n must be a valid slot, because the result of slotOf is used unchecked.
void markChanged(const Queue *q, int32_t n, uint32_t *changed) {
    if (changed != nullptr) {
        changed[0] |= 1u << n;
        changed[1 + n] = slotBits(q, *slotOf(q, n));
    }
}

// count moves by delta; the slot changes when it reaches or leaves 0.
void move(const Queue *q, int32_t n, int32_t &count, int32_t delta, uint32_t *changed) {
    // Going from 1 to 0 or from 0 to 1 marks the slot; going from 2 to 1 leaves it unmarked.
    const bool was = count != 0;
    count += delta;
    if (was != (count != 0)) {
        markChanged(q, n, changed);
    }
}

int32_t &countOf(Slot &slot, int32_t sampleState) {
    return sampleState == PRES_SAMPLE_STATE_READ ? slot.readCount : slot.notReadCount;
}

// sampleNode lies inside the member, so its offset is taken off. Nodes of a slot's filterQueue are
// cast directly instead, which requires filterNode to stay the first field of Member.
Member *memberOfSampleNode(REDAInlineListNode *node) {
    return reinterpret_cast<Member *>(reinterpret_cast<char *>(node) -
                                      offsetof(Member, sampleNode));
}

// Every active slot of mask, lowest first.
template <typename F> void eachActive(const Queue *q, uint32_t mask, F f) {
    // Each round clears the lowest set bit: for 0b1010, slots 1 and 3 are visited. The loop runs
    // on a copy, so f may change the sample's mask.
    for (uint32_t bits = mask & q->activeQueryConditionMask; bits != 0; bits &= bits - 1) {
        const auto n = static_cast<int32_t>(std::countr_zero(bits));
        if (Slot *slot = slotOf(q, n)) {
            f(n, *slot);
        }
    }
}

} // namespace

namespace pavo::pres::psq {

// For samples that still count as NOT_READ; the caller sets the state to READ afterwards, or the
// sample would be moved twice.
void queryConditionsRead(Queue *q, Sample *s, uint32_t *changed) {
    eachActive(q, s->queryConditionMask, [&](int32_t n, Slot &slot) {
        move(q, n, slot.notReadCount, -1, changed);
        move(q, n, slot.readCount, 1, changed);
    });
}

// The sample's state and mask must still be those it was counted under, so callers come here
// before they change the state.
void queryConditionsLeave(Queue *q, Sample *s, uint32_t *changed) {
    eachActive(q, s->queryConditionMask, [&](int32_t n, Slot &slot) {
        move(q, n, countOf(slot, s->sampleState), -1, changed);
    });
    PRESPsReaderQueue_removeSampleFromQueryFilterQueuesFnc(q, s);
    s->queryConditionMask = 0; // counted out once
    PRESPsReaderQueue_removeSampleFromIndexManager(q, s);
}

// The not-alive sample has no data to filter, so it counts in every active slot; its removal
// passes a delta of -1.
void queryConditionsNotAlive(Queue *q, int32_t delta, uint32_t *changed) {
    eachActive(q, ~0u, [&](int32_t n, Slot &slot) {
        move(q, n, countOf(slot, q->notAliveSampleState), delta, changed);
    });
}

void queryConditionsNotAliveRead(Queue *q, uint32_t *changed) {
    eachActive(q, ~0u, [&](int32_t n, Slot &slot) {
        move(q, n, slot.notReadCount, -1, changed);
        move(q, n, slot.readCount, 1, changed);
    });
}

void queryConditionsCommit(Queue *q, Entry *e, uint32_t *changedSlots) {
    if (q->activeQueryConditionMask == 0) {
        return;
    }
    // The commit paths report the changed slots alone (one word); the
    // slots' words are the query-condition state's.
    uint32_t words[PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS] = {};
    eachActive(q, ~0u, [&](int32_t n, Slot &) {
        (void)PRESPsReaderQueue_evaluateEntryForQueryCondition(q, e, n, nullptr, words);
    });
    // Stamped after all slots. While the stamps differ, evaluateEntryForQueryCondition runs the
    // filter afresh; stamped sooner, the later slots would trust mask bits not yet worked out.
    e->queryFilterEpoch = q->queryFilterEpoch;
    if (changedSlots != nullptr) {
        *changedSlots |= words[0];
    }
}

Slot *activeQueryConditionSlot(const Queue *q, int32_t n) {
    Slot *slot = slotOf(q, n);
    return slot != nullptr && active(q, n) ? slot : nullptr;
}

// Marks the slots without writing their words; queryConditionsRefresh has to follow to fill them
// in.
void queryConditionsStateChanged(const Queue *q, uint32_t *changed) {
    if (changed != nullptr) {
        changed[0] |= q->activeQueryConditionMask;
    }
}

void queryConditionsRefresh(const Queue *q, uint32_t *changed) {
    if (changed == nullptr) {
        return;
    }
    // Rebuilds the word of each marked slot from the final counts and view state, because a word
    // written midway by markChanged may predate a change of the view state.
    eachActive(q, changed[0], [&](int32_t n, Slot &slot) { changed[1 + n] = slotBits(q, slot); });
}

} // namespace pavo::pres::psq

extern "C" {

uint32_t PRESPsReaderQueue_getReadConditionState(const Queue *q) {
    return PRESPsReaderQueue_getStatusBits(q);
}

// words must have room for the full set; the words of inactive slots come out as 0.
void PRESPsReaderQueue_getQueryConditionState(const Queue *q, uint32_t *words) {
    std::memset(words, 0, sizeof(uint32_t) * PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS);
    words[0] = q->activeQueryConditionMask;
    eachActive(q, ~0u, [&](int32_t n, Slot &slot) { words[1 + n] = slotBits(q, slot); });
}

int PRESPsReaderQueue_addQueryConditionFilter(Queue *q, int32_t n, int32_t classWord,
                                              void *compiledData,
                                              PRESContentFilterEvaluateFnc evaluate,
                                              PRESContentFilterEvaluateOnSerializedFnc onSerialized,
                                              void *filterData, int32_t given,
                                              int32_t serializedCapable, uint32_t *changed) {
    Slot *slot = slotOf(q, n);
    if (slot == nullptr) {
        return 0;
    }
    // An active slot is being replaced. Its old members must go before the queue is initialized
    // below, or their nodes would not return to the pool and samples would keep pointing at them.
    if (active(q, n)) {
        PRESPsReaderQueue_removeFilterFromQueryFilterQueuesFnc(q, n);
    }
    std::memset(&slot->filter, 0, sizeof(slot->filter));
    slot->filter.classWord = classWord;
    slot->filter.compiledData = compiledData;
    slot->filter.evaluate = evaluate;
    slot->filter.evaluateOnSerialized = onSerialized;
    slot->filter.filterData = filterData;
    slot->filter.enabled = 1;
    slot->filter.serializedCapable = serializedCapable;
    slot->given = given;
    slot->readCount = 0;
    slot->notReadCount = 0;
    REDAInlineList_initialize(&slot->filterQueue);
    slot->filterQueueCount = 0;
    slot->clearedWord = 0;
    // Set before the inventory, which counts the not-alive sample just for an active slot.
    q->activeQueryConditionMask |= 1u << n;
    // Without changed, the samples already committed are not evaluated here and the slot starts
    // empty.
    if (changed != nullptr) {
        PRESPsReaderQueue_initializeQueryConditionInventory(q, n, changed);
    }
    return 1;
}

void PRESPsReaderQueue_removeQueryConditionFilter(Queue *q, int32_t n) {
    Slot *slot = slotOf(q, n);
    if (slot == nullptr) {
        return;
    }
    // The members go first. The counts are reset separately below because unlinking does not touch
    // them, and once the mask bit is cleared eachActive passes the slot over.
    PRESPsReaderQueue_removeFilterFromQueryFilterQueuesFnc(q, n);
    slot->filter.compiledData = nullptr;
    slot->filter.evaluate = nullptr;
    slot->filter.evaluateOnSerialized = nullptr;
    slot->readCount = 0;
    slot->notReadCount = 0;
    q->activeQueryConditionMask &= ~(1u << n);
}

void PRESPsReaderQueue_initializeQueryConditionInventory(Queue *q, int32_t n, uint32_t *changed) {
    Slot *slot = slotOf(q, n);
    if (slot == nullptr) {
        return;
    }
    if (changed != nullptr) {
        changed[1 + n] = 0;
    }
    // A new epoch makes the stamp of each committed entry stale, which forces a fresh run of
    // filter n; the mask bits of other slots stay as they are. The slot must start with zero
    // counts and an empty queue, or members would be counted twice.
    ++q->queryFilterEpoch;
    for (Entry *e = q->polledFirst; e != nullptr; e = e->polledNext) {
        if (!PRESPsReaderQueue_evaluateEntryForQueryCondition(q, e, n, nullptr, changed)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "evaluate sample for query condition");
            return;
        }
        e->queryFilterEpoch = q->queryFilterEpoch;
    }
    if (q->notAliveSamplePresent && active(q, n)) {
        move(q, n, countOf(*slot, q->notAliveSampleState), 1, changed);
    }
}

int PRESPsReaderQueue_evaluateEntryForQueryCondition(Queue *q, Entry *e, int32_t n,
                                                     REDABuffer *serializationBuffer,
                                                     uint32_t *changed) {
    Slot *slot = slotOf(q, n);
    if (slot == nullptr) {
        return 0;
    }
    const uint32_t bit = 1u << n;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&e->sampleList); node != nullptr;
         node = node->next) {
        auto *s = reinterpret_cast<Sample *>(node);
        if (!s->ownsUserSample || s->userSample == nullptr) {
            continue; // no data: never a member
        }
        // Equal stamps mean the mask bit is already decided and the filter need not run again.
        if (e->queryFilterEpoch != q->queryFilterEpoch) {
            // Cleared before the evaluation so that a failure, result 0, leaves the sample outside
            // the slot; result 1 makes it a member.
            s->queryConditionMask &= ~bit;
            const int result =
                PRESPsReaderQueue_evaluateSample(q, &slot->filter, s, serializationBuffer, nullptr);
            if (result == 0) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "%s\n",
                                          "The sample couldn't be evaluated for Query Condition");
                return 0;
            }
            if (result == 1) {
                s->queryConditionMask |= bit;
            }
        }
        if ((s->queryConditionMask & bit) == 0) {
            continue;
        }
        if (!PRESPsReaderQueue_addSampleToQueryFilterQueueFnc(q, s, n)) {
            // Not linked, hence not counted: with the bit left set, a later queryConditionsLeave
            // would subtract a count that was not added.
            s->queryConditionMask &= ~bit;
            return 0;
        }
        move(q, n, countOf(*slot, s->sampleState), 1, changed);
    }
    return 1;
}

int PRESPsReaderQueue_addSampleToQueryFilterQueueFnc(Queue *q, Sample *s, int32_t n) {
    Slot *slot = slotOf(q, n);
    auto *m = q->sampleFilterMemberNodePool != nullptr
                  ? static_cast<Member *>(
                        REDAFastBufferPool_getBufferWithSize(q->sampleFilterMemberNodePool, -1))
                  : nullptr;
    if (slot == nullptr || m == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "sampleFilterMemberNode");
        return 0;
    }
    std::memset(m, 0, sizeof(*m));
    m->sample = s;
    m->slot = n;
    // Each node sits in two lists: the slot's queue, for reading in order, and the sample's own
    // list, for leaving its slots without a search. Adding at the back keeps the members of one
    // entry together.
    REDAInlineList_addNodeToBackEA(&slot->filterQueue, &m->filterNode);
    ++slot->filterQueueCount;
    REDAInlineList_addNodeToBackEA(&s->filterMemberNodes, &m->sampleNode);
    return 1;
}

void PRESPsReaderQueue_removeSampleFromQueryFilterQueuesFnc(Queue *q, Sample *s) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&s->filterMemberNodes);
    while (node != nullptr) {
        // Saved first, since the node goes back to the pool below.
        REDAInlineListNode *next = node->next;
        Member *m = memberOfSampleNode(node);
        if (Slot *slot = slotOf(q, m->slot)) {
            REDAInlineList_removeNodeEA(&slot->filterQueue, &m->filterNode);
            --slot->filterQueueCount;
        }
        REDAInlineList_removeNodeEA(&s->filterMemberNodes, node);
        REDAFastBufferPool_returnBuffer(q->sampleFilterMemberNodePool, m);
        node = next;
    }
}

void PRESPsReaderQueue_removeFilterFromQueryFilterQueuesFnc(Queue *q, int32_t n) {
    Slot *slot = slotOf(q, n);
    if (slot == nullptr) {
        return;
    }
    REDAInlineListNode *node = REDAInlineList_getFirst(&slot->filterQueue);
    while (node != nullptr) {
        REDAInlineListNode *next = node->next;
        auto *m = reinterpret_cast<Member *>(node);
        // Mask bit and sample-side link both go, so the sample no longer refers to a node that
        // returns to the pool.
        m->sample->queryConditionMask &= ~(1u << n);
        REDAInlineList_removeNodeEA(&m->sample->filterMemberNodes, &m->sampleNode);
        REDAFastBufferPool_returnBuffer(q->sampleFilterMemberNodePool, m);
        node = next;
    }
    // The nodes were returned without being unlinked from this queue one by one, so the list is
    // reset as a whole. readCount and notReadCount are left alone; the callers reset them.
    REDAInlineList_initialize(&slot->filterQueue);
    slot->filterQueueCount = 0;
    slot->clearedWord = 0;
}

} // extern "C"
