// What the subscriber's and the publisher's own operations share (private to
// the pub/sub service's sources): the group record opened for one call, and
// the group's exclusive area entered or left through the worker.
#ifndef pres_psService_PsGroupAccessI_h
#define pres_psService_PsGroupAccessI_h
#include "PsServiceGroupsI.h"

namespace pavo::pres::psService {

// A publisher's or subscriber's record with its read-write area open for
// the scope (RW is its area type); failures are logged and leave rw() NULL.
template <typename RW> class GroupRecord {
  public:
    GroupRecord(PRESGroupHead *head, PRESPsServiceTable table, int cursorIndex, REDAWorker *worker)
        : table_(tableName(table)), cursor_(cursorOf(head, table, cursorIndex), table_, worker) {
        if (!cursor_) {
            return;
        }
        if (!cursor_.gotoReference(&head->selfReference)) {
            cursor_.logGotoReferenceFailure();
            return;
        }
        rw_ = cursor_.template modify<RW>(true);
        if (rw_ == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table_);
        }
    }
    GroupRecord(const GroupRecord &) = delete;
    GroupRecord &operator=(const GroupRecord &) = delete;

    RW *rw() const { return rw_; }
    PRESGroupHead *head() const { return groupHead(rw_->group); }
    int32_t state() const { return head()->entity.state; }
    // The operations that act on the group need it enabled.
    bool enabled() const {
        if (rw_ == nullptr) {
            return false;
        }
        if (state() != kGroupEnabled) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, table_);
            return false;
        }
        return true;
    }
    bool gone() const { return rw_ == nullptr || state() == 2 || state() == kGroupDestroyed; }
    REDAExclusiveArea *area() const { return REDACursor_getRecordEAFnc(cursor_.get()); }

  private:
    static REDACursorPerWorker *cursorOf(const PRESGroupHead *head, PRESPsServiceTable table,
                                         int index) {
        if (head == nullptr) {
            return nullptr;
        }
        auto *me = reinterpret_cast<PRESPsService *>(head->service);
        return table == PRES_PS_SERVICE_TABLE_WRITER_GROUP ? me->cursors.writerGroup[index]
                                                           : me->cursors.readerGroup[index];
    }

    const char *table_;
    ServiceCursor cursor_;
    RW *rw_ = nullptr;
};

// Enters or leaves a group's area; a group whose area cannot be had (NULL)
// cannot be entered and needs no leaving.
inline bool enterOrLeaveGroupArea(REDAExclusiveArea *area, bool enter, REDAWorker *worker) {
    if (area == nullptr) {
        return !enter;
    }
    if (enter ? !REDAWorker_enterExclusiveArea(worker, nullptr, area)
              : !REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        if (enter) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        }
        return false;
    }
    return true;
}

// The next endpoint of the group in table order through the caller's cursor
// on the endpoint table: accept(rw area) gives the endpoint to return or
// NULL to go on. NULL, with the cursor rewound, at the end of the group's
// records (PRES_RETURN_OK); NULL when an area cannot be had (logged).
template <typename RW, typename Accept>
PRESLocalEndpoint *nextEndpointOfGroup(uint32_t groupOid, int *failReason, REDACursor *cursor,
                                       const char *table, Accept &&accept) {
    auto scope = ServiceCursor::lent(cursor, table);
    const PRESPsServiceLocalEndpointKey start{groupOid, 0};
    bool more = REDACursor_getKeyFnc(cursor) != nullptr ? scope.gotoNext()
                                                        : scope.gotoLargerOrEqual(&start);
    for (; more; more = scope.gotoNext()) {
        const auto *key = scope.template key<PRESPsServiceLocalEndpointKey>(true);
        if (key == nullptr || key->groupOid != groupOid) {
            break;
        }
        auto *rw = scope.template modify<RW>(true);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
            return nullptr;
        }
        PRESLocalEndpoint *candidate = accept(rw);
        scope.finishModify();
        if (candidate != nullptr) {
            setFailReason(failReason, PRES_RETURN_OK);
            return candidate;
        }
    }
    setFailReason(failReason, PRES_RETURN_OK);
    REDACursor_gotoTopFnc(cursor);
    return nullptr;
}

// A started cursor on a group's endpoint table before its first record,
// handed to the caller, or NULL.
inline REDACursor *startEndpointIterator(REDACursorPerWorker *perWorker, const char *table,
                                         REDAWorker *worker) {
    ServiceCursor endpoints(perWorker, table, worker);
    if (!endpoints) {
        return nullptr;
    }
    REDACursor_gotoTopFnc(endpoints.get());
    return endpoints.release();
}

} // namespace pavo::pres::psService

#endif
