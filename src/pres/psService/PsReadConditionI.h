// What the read, query and index condition sources share (private to the
// module): the record behind a condition handle, the walks over a reader's
// condition lists and the reader's queue operations the conditions use.
#ifndef pres_psService_PsReadConditionI_h
#define pres_psService_PsReadConditionI_h
#include <bit>
#include <cstddef>
#include <cstdint>

#include "PsReaderI.h"
#include "pavo/atomic.hpp"
#include "pres/pres_psReadCondition.h"

namespace pavo::pres::readCondition {

using psService::kReaderTable;
using psService::kSubmodule;

// The record of a read or query condition handle; NULL for a handle that is
// no read or query condition (an index condition, or a foreign one).
inline PRESPsReadCondition *recordOf(PRESCondition *condition) {
    if (condition == nullptr || PRESCondition_is_index_condition(condition)) {
        return nullptr;
    }
    auto *record = reinterpret_cast<PRESPsReadCondition *>(
        reinterpret_cast<char *>(condition) - offsetof(PRESPsReadCondition, condition));
    return record->self == record ? record : nullptr;
}
inline const PRESPsReadCondition *recordOf(const PRESCondition *condition) {
    return recordOf(const_cast<PRESCondition *>(condition));
}
inline PRESPsReadCondition *recordOfNode(REDAInlineListNode *node) {
    return reinterpret_cast<PRESPsReadCondition *>(node); // the node is the record's first member
}

// The filters of the reader's query conditions, in list order, installed
// in a queue just made for the reader (its own or a topic query's); a
// condition without a filter is skipped, a slot installed once.
void installQueryConditionFilters(PRESPsServiceReaderRW *rw, void *queue, bool keyed);

// Every condition of a list, front first; the next node is taken before f
// runs, so f may unlink its condition.
template <typename F> void eachCondition(REDAInlineList *list, F f) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;) {
        REDAInlineListNode *next = n->next;
        f(*recordOfNode(n));
        n = next;
    }
}

// A condition serves a query index when it has no filter or is on that slot.
inline bool serves(const PRESPsReadCondition &c, int32_t queryIndex) {
    return c.filter == nullptr || c.filter->slotIndex == queryIndex;
}

// ---- trigger updates ----
// Inline here so that a reception's notification and a take's refresh make
// their updates without a call per list.

// A reader's conditions are bound to its record's area, which the updates
// hold. A condition no wait set is attached to then only takes its value
// (a pulse leaves it); any other goes through the condition's own call,
// which tells its wait sets.
inline void setTrigger(PRESCondition *condition, int value, REDAWorker *worker) {
    // Only this thread ever stores this worker as the owner: the test is exact.
    const REDAExclusiveArea *area = condition->exclusiveArea;
    if (area != nullptr && pavo::loadRelaxed(area->owner) == worker &&
        REDAInlineList_getFirst(&condition->waitSetNodes) == nullptr) {
        if (value == PRES_CONDITION_TRIGGER_SET) {
            pavo::storeRelease(condition->triggerValue, 1);
        } else if (value == PRES_CONDITION_TRIGGER_RESET) {
            pavo::storeRelease(condition->triggerValue, 0);
        }
        return;
    }
    (void)PRESCondition_set_trigger_value(condition, nullptr, value, worker);
}

// The walks over a list.
[[gnu::always_inline]] inline int setMatching(REDAInlineList *list, uint32_t appeared,
                                              int32_t queryIndex, REDAWorker *worker) {
    int touched = 0;
    eachCondition(list, [&](PRESPsReadCondition &c) {
        if (serves(c, queryIndex) && (c.stateBits & appeared) != 0) {
            setTrigger(&c.condition, PRES_CONDITION_TRIGGER_SET, worker);
            touched = 1;
        }
    });
    return touched;
}

[[gnu::always_inline]] inline int unsetMatching(REDAInlineList *list, uint32_t disappeared,
                                                uint32_t current, int32_t queryIndex,
                                                REDAWorker *worker) {
    int touched = 0;
    eachCondition(list, [&](PRESPsReadCondition &c) {
        // A condition that still has one of its states present keeps its
        // trigger.
        if (serves(c, queryIndex) && (c.stateBits & disappeared) != 0 &&
            (c.stateBits & current) == 0) {
            setTrigger(&c.condition, PRES_CONDITION_TRIGGER_RESET, worker);
            touched = 1;
        }
    });
    return touched;
}

[[gnu::always_inline]] inline int tagMatching(REDAInlineList *list, uint32_t appeared,
                                              int32_t queryIndex) {
    int touched = 0;
    eachCondition(list, [&](PRESPsReadCondition &c) {
        if (serves(c, queryIndex) && (c.stateBits & appeared) != 0) {
            c.tagged = 1;
            touched = 1;
        }
    });
    return touched;
}

[[gnu::always_inline]] inline int
wakeupTagged(REDAInlineList *list, const PRESConditionTriggerState *states, REDAWorker *worker) {
    int woken = 0;
    eachCondition(list, [&](PRESPsReadCondition &c) {
        if (c.tagged == 0) {
            return;
        }
        const uint32_t present =
            c.filter == nullptr ? states[0].current : states[c.filter->slotIndex].current;
        setTrigger(&c.condition,
                   (present & c.stateBits) != 0 ? PRES_CONDITION_TRIGGER_SET
                                                : PRES_CONDITION_TRIGGER_PULSE,
                   worker);
        c.tagged = 0;
        woken = 1;
    });
    return woken;
}

// The immediate update of a reader's own list and state by a worker: the
// state is read once, the walks then run over what it gave.
[[gnu::always_inline]] inline void applyTriggers(REDAInlineList &list, PRESConditionTriggerState &s,
                                                 int32_t queryIndex, REDAWorker *worker) {
    const uint32_t current = s.current;
    const uint32_t now = current & s.interest;
    const uint32_t changed = s.applied ^ now;
    if (changed == 0) {
        return;
    }
    if (const uint32_t appeared = current & changed; appeared != 0) {
        (void)setMatching(&list, appeared, queryIndex, worker);
    }
    if (const uint32_t disappeared = ~current & changed; disappeared != 0) {
        (void)unsetMatching(&list, disappeared, current, queryIndex, worker);
    }
    s.applied = now;
}

// Both forms of an update; delayed tags where immediate sets.
[[gnu::always_inline]] inline int updateTriggers(REDAInlineList *list, PRESConditionTriggerState *s,
                                                 int32_t queryIndex, bool delayed,
                                                 REDAWorker *worker) {
    if (list == nullptr || s == nullptr || worker == nullptr) {
        return 0;
    }
    const uint32_t now = s->current & s->interest;
    if (s->applied == now) {
        return 1;
    }
    const uint32_t changed = s->applied ^ now;
    if (const uint32_t appeared = s->current & changed; appeared != 0) {
        if (delayed) {
            (void)tagMatching(list, appeared, queryIndex);
        } else {
            (void)setMatching(list, appeared, queryIndex, worker);
        }
    }
    if (const uint32_t disappeared = ~s->current & changed; disappeared != 0) {
        (void)unsetMatching(list, disappeared, s->current, queryIndex, worker);
    }
    s->applied = s->interest & s->current;
    return 1;
}

// The OR of the state bits of the conditions of list on slot (read
// conditions: slot -1, every condition); conditions without a filter are
// left out of a slot's.
uint32_t interestOf(REDAInlineList *list, int32_t slot);

// The cursors of the reader table the condition operations take, apart from
// those of read and take (a listener may read while a condition changes).
constexpr int kConditionCursor = 3;
constexpr int kIndexConditionCursor = 4;

// The reader's record for a condition operation: the reader table's cursor
// started (and the table locked when asked), at the reader's record, its
// area modified until the scope ends. area() is NULL when a step failed or
// the reader is being destroyed (state 2 or 3), each logged with the reader
// table's name.
class ConditionReader {
  public:
    ConditionReader(PRESPsReader *reader, bool lock, int cursorIndex, REDAWorker *worker);
    // Over the record a caller's cursor is at.
    ConditionReader(REDACursor *lent, REDAWorker *worker);
    ConditionReader(const ConditionReader &) = delete;
    ConditionReader &operator=(const ConditionReader &) = delete;

    PRESPsServiceReaderRW *area() const { return rw_; }
    bool enabled() const;
    PRESPsService *service() const { return service_; }
    uint32_t objectId() const;
    // The area the reader's record is guarded by, which its read, query and
    // index conditions are bound to.
    REDAExclusiveArea *recordArea() const { return REDACursor_getRecordEAFnc(cursor_.get()); }

  private:
    void modify();

    pavo::reda::CursorScope<participant::CursorReport> cursor_;
    PRESPsServiceReaderRW *rw_ = nullptr;
    PRESPsService *service_ = nullptr;
};

// The lowest set bit's slot index, -1 for 0.
inline int32_t lowestSlot(uint32_t mask) {
    // The same as the exported table's PRESPsReaderBitToIndex[(mask & -mask) % 37],
    // without its division.
    return mask == 0 ? -1 : static_cast<int32_t>(std::countr_zero(mask));
}

} // namespace pavo::pres::readCondition

#endif
