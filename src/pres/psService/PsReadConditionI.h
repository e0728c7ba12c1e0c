// What the read, query and index condition sources share (private to the
// module): the record behind a condition handle, the walks over a reader's
// condition lists and the reader's queue operations the conditions use.
#ifndef pres_psService_PsReadConditionI_h
#define pres_psService_PsReadConditionI_h
#include <bit>
#include <cstddef>
#include <cstdint>

#include "PsReaderI.h"
#include "pres/pres_psReadCondition.h"

namespace pavo::pres::readCondition {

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
