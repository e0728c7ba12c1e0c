// The triggers of a reader's read, query and index conditions following the
// states present in its queues. An update compares what was last applied
// with current & interest and walks the list only for the bits that moved:
// conditions whose states appeared are set (or, in the delayed form used
// while a reception's listeners run, only tagged), conditions none of whose
// states is left are reset at once. The wake-up after the listeners sets the
// tagged conditions, or only notifies their wait sets when their states went
// again meanwhile.
#include "PsReadConditionI.h"
#include "pavo/atomic.hpp"
#include "reda/reda_worker.h"

namespace pavo::pres::readCondition {

namespace {

// The index-condition nodes of a queue's list.
PRESReaderQueueIndexCondition *indexConditionOf(REDAInlineListNode *node) {
    // The cast relies on the list node being at the very start of the index condition's record.
    return reinterpret_cast<PRESReaderQueueIndexCondition *>(node);
}

// Unlike eachCondition, the next node is read after f has run, so f must leave its node linked.
// The result tells whether the list has a node, not whether f changed anything; a NULL list or
// worker gives 0.
template <typename F> int eachIndexCondition(REDAInlineList *list, REDAWorker *worker, F f) {
    if (list == nullptr || worker == nullptr) {
        return 0;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr; n = n->next) {
        f(*indexConditionOf(n));
    }
    return REDAInlineList_getFirst(list) != nullptr ? 1 : 0;
}

// NULL for a NULL reader or a slot outside 0 to PRES_QUERY_CONDITION_SLOT_MAX - 1, which the
// query-condition updates below turn into a result of 0 before they touch the reader.
PRESConditionTriggerState *slotState(PRESPsServiceReaderRW *rw, int32_t slot) {
    return rw != nullptr && slot >= 0 && slot < PRES_QUERY_CONDITION_SLOT_MAX
               ? &rw->queryConditionStates[slot]
               : nullptr;
}

} // namespace

// Conditions with bits 0x001 and 0x002 on the same slot give 0x003. An empty list gives 0, and an
// update with interest 0 sees no state as present.
uint32_t interestOf(REDAInlineList *list, int32_t slot) {
    uint32_t bits = 0;
    eachCondition(list, [&](const PRESPsReadCondition &c) {
        if (slot < 0 || (c.filter != nullptr && c.filter->slotIndex == slot)) {
            bits |= c.stateBits;
        }
    });
    return bits;
}

} // namespace pavo::pres::readCondition

using namespace pavo::pres::readCondition;

extern "C" {

// With applied 0x001, current 0x002 and interest 0x003, changed is 0x003, appeared 0x002 and
// disappeared 0x001. A condition on 0x001 is reset; one on 0x003 is set and not reset, because
// 0x002 is still present. The result is 1 even when nothing moved, and 0 only for a NULL list,
// state or worker.
int PRESPsReaderCondition_updateTriggersI(struct REDAInlineList *conditions,
                                          struct PRESConditionTriggerState *state,
                                          int32_t queryIndex, struct REDAWorker *worker) {
    return updateTriggers(conditions, state, queryIndex, false, worker);
}

// The applied state is stored here too, although the appeared conditions are only tagged. A later
// update with the same states therefore finds no change and sets nothing, so the triggers depend
// on a wakeupTagged call to follow.
int PRESPsReaderCondition_updateTriggersDelayedI(struct REDAInlineList *conditions,
                                                 struct PRESConditionTriggerState *state,
                                                 int32_t queryIndex, struct REDAWorker *worker) {
    return updateTriggers(conditions, state, queryIndex, true, worker);
}

// The result is 1 as soon as one condition shares a bit with appeared, even if its trigger was
// already set.
int PRESPsReaderCondition_setMatchingTriggerI(struct REDAInlineList *conditions, uint32_t appeared,
                                              int32_t queryIndex, struct REDAWorker *worker) {
    return setMatching(conditions, appeared, queryIndex, worker);
}

// The current states are needed beside the ones that went: a condition on 0x003 that loses 0x001
// while 0x002 is present must stay triggered.
int PRESPsReaderCondition_unsetMatchingTriggerI(struct REDAInlineList *conditions,
                                                uint32_t disappeared, uint32_t current,
                                                int32_t queryIndex, struct REDAWorker *worker) {
    return unsetMatching(conditions, disappeared, current, queryIndex, worker);
}

// No worker is taken because tagging only writes a flag in the condition; no trigger or wait set
// is touched until the wake-up.
int PRESPsReaderCondition_tagForWakeupI(struct REDAInlineList *conditions, uint32_t appeared,
                                        int32_t queryIndex) {
    return tagMatching(conditions, appeared, queryIndex);
}

// A condition with a filter looks up its state by slot index, one without reads states[0]. So
// states must be the whole slot array for query conditions, while the address of a single state is
// enough for a list without filters.
int PRESPsReaderCondition_wakeupTaggedI(struct REDAInlineList *conditions,
                                        const struct PRESConditionTriggerState *states,
                                        struct REDAWorker *worker) {
    if (conditions == nullptr || states == nullptr || worker == nullptr) {
        return 0;
    }
    return wakeupTagged(conditions, states, worker);
}

int PRESPsReaderCondition_setMatchingIndexConditionTriggerI(struct REDAInlineList *conditions,
                                                            struct REDAWorker *worker) {
    return eachIndexCondition(conditions, worker, [&](PRESReaderQueueIndexCondition &c) {
        // Clearing the tag first keeps a wake-up that comes later from setting the same trigger a
        // second time.
        c.wakeUpTag = 0;
        setTrigger(&c.condition, PRES_CONDITION_TRIGGER_SET, worker);
    });
}

int PRESPsReaderCondition_unsetMatchingIndexConditionTriggerI(struct REDAInlineList *conditions,
                                                              struct REDAWorker *worker) {
    return eachIndexCondition(conditions, worker, [&](PRESReaderQueueIndexCondition &c) {
        setTrigger(&c.condition, PRES_CONDITION_TRIGGER_RESET, worker);
    });
}

int PRESPsReaderCondition_tagForWakeupIndexConditionI(struct REDAInlineList *conditions,
                                                      struct REDAWorker *worker) {
    return eachIndexCondition(conditions, worker,
                              [](PRESReaderQueueIndexCondition &c) { c.wakeUpTag = 1; });
}

// There is no state bitmap to compare for an index condition, so a tagged one is set and never
// pulsed. The walk's own result is dropped since it only says that the list is not empty; woken
// says that a tag was found.
int PRESPsReaderCondition_wakeupTaggedIndexConditionI(struct REDAInlineList *conditions,
                                                      struct REDAWorker *worker) {
    int woken = 0;
    (void)eachIndexCondition(conditions, worker, [&](PRESReaderQueueIndexCondition &c) {
        if (c.wakeUpTag != 0) {
            setTrigger(&c.condition, PRES_CONDITION_TRIGGER_SET, worker);
            c.wakeUpTag = 0;
            woken = 1;
        }
    });
    return woken;
}

// Slot -1 goes with the read-condition list: conditions without a filter are served whatever the
// slot.
int PRESReadCondition_updateTriggers(struct PRESPsServiceReaderRW *reader,
                                     struct REDAWorker *worker) {
    return reader != nullptr ? updateTriggers(&reader->readConditionList,
                                              &reader->readConditionState, -1, false, worker)
                             : 0;
}

int PRESQueryCondition_updateTriggers(struct PRESPsServiceReaderRW *reader, int32_t slot,
                                      struct REDAWorker *worker) {
    PRESConditionTriggerState *s = slotState(reader, slot);
    return s != nullptr ? updateTriggers(&reader->queryConditionList, s, slot, false, worker) : 0;
}

int PRESReadCondition_updateTriggersDelayed(struct PRESPsServiceReaderRW *reader,
                                            struct REDAWorker *worker) {
    return reader != nullptr ? updateTriggers(&reader->readConditionList,
                                              &reader->readConditionState, -1, true, worker)
                             : 0;
}

int PRESQueryCondition_updateTriggersDelayed(struct PRESPsServiceReaderRW *reader, int32_t slot,
                                             struct REDAWorker *worker) {
    PRESConditionTriggerState *s = slotState(reader, slot);
    return s != nullptr ? updateTriggers(&reader->queryConditionList, s, slot, true, worker) : 0;
}

// Handles the tags of all slots in one walk, but leaves those of the read-condition list to
// PRESReadCondition_wakeupTagged.
int PRESQueryCondition_wakeupTagged(struct PRESPsServiceReaderRW *reader,
                                    struct REDAWorker *worker) {
    return reader != nullptr
               ? PRESPsReaderCondition_wakeupTaggedI(&reader->queryConditionList,
                                                     reader->queryConditionStates, worker)
               : 0;
}

int PRESReadCondition_wakeupTagged(struct PRESPsServiceReaderRW *reader,
                                   struct REDAWorker *worker) {
    if (reader == nullptr) {
        return 0;
    }
    if (worker == nullptr) {
        return 0;
    }
    // Both walks are run before their results are combined. Joining the calls with || would skip
    // the query conditions whenever a read condition was woken, and leave them tagged.
    const int read = wakeupTagged(&reader->readConditionList, &reader->readConditionState, worker);
    const int query =
        wakeupTagged(&reader->queryConditionList, reader->queryConditionStates, worker);
    return read != 0 || query != 0 ? 1 : 0;
}

} // extern "C"
