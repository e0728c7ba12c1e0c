// A started per-worker cursor of one participant table, finished on every
// return, with the cursor steps that log the data layer's message and the
// table's name when they fail (private to the participant's sources).
#ifndef ParticipantCursor_h
#define ParticipantCursor_h
#include <cstdint>

#include "log/PresLog.h"
#include "pavo/bytes.hpp"
#include "pres/pres_participant.h"
#include "pres/pres_sampleInfo.h"
#include "reda/reda_cursor.h"
#include "reda/reda_log.h"
#include "reda/reda_worker.h"

namespace pres::participant {

constexpr int kParticipantSubmodule = PRES_SUBMODULE_MASK_PARTICIPANT;

inline void setFailReason(int *failReason, int value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

inline bool isSet(const REDAWeakReference &reference) {
    return reference.manager != nullptr && reference.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}

inline void unset(REDAWeakReference *reference) {
    reference->manager = nullptr;
    reference->index = REDA_WEAK_REFERENCE_INDEX_INVALID;
    reference->epoch = 0;
}

// Two references name the same record when manager and slot agree.
inline bool sameRecord(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index;
}

class TableCursor {
  public:
    // A missing table or a failed start is logged ("!start %s") unless quiet.
    TableCursor(REDACursorPerWorker *perWorker, const char *table, REDAWorker *worker,
                bool quiet = false)
        : table_(table) {
        if (perWorker == nullptr ||
            !REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor_, nullptr, worker)) {
            cursor_ = nullptr;
            if (!quiet) {
                PRESLog_exception(kParticipantSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s, table);
            }
        }
    }
    ~TableCursor() { finish(); }
    TableCursor(const TableCursor &) = delete;
    TableCursor &operator=(const TableCursor &) = delete;

    explicit operator bool() const { return cursor_ != nullptr; }
    REDACursor *get() const { return cursor_; }
    const char *table() const { return table_; }

    // Leaves the cursor started for the caller, who finishes it.
    REDACursor *release() {
        REDACursor *cursor = cursor_;
        cursor_ = nullptr;
        return cursor;
    }
    void finish() {
        if (cursor_ != nullptr) {
            REDACursor_finish(cursor_);
            cursor_ = nullptr;
        }
    }

    bool lock() const {
        if (!REDACursor_lockTable(cursor_, nullptr)) {
            PRESLog_exception(kParticipantSubmodule, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, table_);
            return false;
        }
        return true;
    }
    // Started and locked, each failure logged.
    bool startedAndLocked() const { return cursor_ != nullptr && lock(); }

    // No message: the callers say what a reference that no longer resolves
    // means.
    bool gotoReference(const REDAWeakReference *reference) const {
        return reference != nullptr && isSet(*reference) &&
               REDACursor_gotoWeakReference(cursor_, nullptr, reference) != 0;
    }
    // For references built from outside data.
    bool gotoCheckedReference(const REDAWeakReference *reference) const {
        return reference != nullptr &&
               REDACursor_gotoWeakReferenceChecked(cursor_, nullptr, reference) != 0;
    }
    bool gotoKey(const void *key) const {
        return REDACursor_gotoKeyEqual(cursor_, nullptr, key) != 0;
    }
    void logGotoReferenceFailure(bool warning = false) const {
        if (warning) {
            PRESLog_warn(kParticipantSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table_);
        } else {
            PRESLog_exception(kParticipantSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table_);
        }
    }

    template <typename T> T *modify() const {
        void *area = REDACursor_modifyReadWriteArea(cursor_, nullptr);
        if (area == nullptr) {
            PRESLog_exception(kParticipantSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table_);
        }
        return static_cast<T *>(area);
    }
    void finishModify() const { (void)REDACursor_finishReadWriteArea(cursor_); }

    template <typename T> T *key() const {
        void *key = REDACursor_getKeyFnc(cursor_);
        if (key == nullptr) {
            PRESLog_exception(kParticipantSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, table_);
        }
        return static_cast<T *>(key);
    }
    template <typename T> T *readOnly() const {
        void *area = REDACursor_getReadOnlyAreaFnc(cursor_);
        if (area == nullptr) {
            PRESLog_exception(kParticipantSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              table_);
        }
        return static_cast<T *>(area);
    }
    // The current record's weak reference, given one when it has none (the
    // table must be locked then).
    bool weakReference(REDAWeakReference *out) const {
        if (!REDACursor_lookupWeakReference(cursor_, nullptr, out) &&
            !REDACursor_getWeakReference(cursor_, nullptr, out)) {
            PRESLog_exception(kParticipantSubmodule, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, table_);
            return false;
        }
        return true;
    }
    // removed (may be NULL) says whether an earlier removal took it already.
    bool remove(int *alreadyRemoved = nullptr) const {
        if (!REDACursor_removeRecord(cursor_, nullptr, alreadyRemoved)) {
            PRESLog_exception(kParticipantSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                              table_);
            return false;
        }
        return true;
    }

  private:
    REDACursor *cursor_ = nullptr;
    const char *table_;
};

// Enters or leaves a table's exclusive area through the worker, for callers
// that hold the table across calls.
inline bool enterOrLeaveTableArea(REDACursorPerWorker *perWorker, const char *table, bool enter,
                                  REDAWorker *worker) {
    TableCursor cursor(perWorker, table, worker);
    if (!cursor) {
        return false;
    }
    REDAExclusiveArea *area = REDACursor_getTableEAFnc(cursor.get());
    if (enter ? !REDAWorker_enterExclusiveArea(worker, nullptr, area)
              : !REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        if (enter) {
            PRESLog_exception(kParticipantSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        } else {
            PRESLog_exception(kParticipantSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        }
        return false;
    }
    return true;
}

// Saturating 32-bit counts of shared participant records.
inline int32_t saturatingAdd(int32_t a, int32_t b) {
    int32_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? INT32_MAX : INT32_MIN;
    }
    return sum;
}

// Instance handles of participant entities: four 32-bit words, each
// big-endian, length 16, kind 1.
inline void makeInstanceHandle(PRESInstanceHandle *handle, const uint32_t (&words)[4]) {
    for (int i = 0; i < 4; ++i) {
        pavo::store<uint32_t>(handle->keyHash + 4 * i, words[i], pavo::ByteOrder::Big);
    }
    handle->length = 16;
    handle->kind = 1;
}
inline void makeInstanceHandle(PRESInstanceHandle *handle, const MIGRtpsGuid &guid) {
    makeInstanceHandle(handle, {guid.hostId, guid.appId, guid.instanceId, guid.objectId});
}
inline void instanceHandleWords(const PRESInstanceHandle &handle, uint32_t (&words)[4]) {
    for (int i = 0; i < 4; ++i) {
        words[i] = pavo::load<uint32_t>(handle.keyHash + 4 * i, pavo::ByteOrder::Big);
    }
}
inline bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.objectId == b.objectId;
}

} // namespace pres::participant

#endif
