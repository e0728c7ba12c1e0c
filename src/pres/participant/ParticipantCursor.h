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
#include "reda/cursor.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_log.h"
#include "reda/reda_worker.h"

namespace pavo::pres::participant {

constexpr int kParticipantSubmodule = PRES_SUBMODULE_MASK_PARTICIPANT;
// The remote participants' table, by its name in the database.
constexpr const char *kRemoteTable = "remoteParticipant";

inline void setFailReason(int *failReason, int value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

using pavo::reda::isSet;

inline void unset(REDAWeakReference *reference) {
    reference->manager = nullptr;
    reference->index = REDA_WEAK_REFERENCE_INDEX_INVALID;
    reference->epoch = 0;
}

// Two references name the same record when manager and slot agree.
inline bool sameRecord(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index;
}

// A cursor's failures logged under a submodule of pres.
template <int Submodule> struct SubmoduleCursorReport {
    void failed(int level, const MOXLogMessage *message, const char *table) const {
        PRESLog_logAt(level, Submodule, message, table);
    }
};
using CursorReport = SubmoduleCursorReport<kParticipantSubmodule>;

class TableCursor : public pavo::reda::CursorScope<CursorReport> {
    using Scope = pavo::reda::CursorScope<CursorReport>;

  public:
    // A missing table or a failed start is logged ("!start %s") unless quiet.
    TableCursor(REDACursorPerWorker *perWorker, const char *table, REDAWorker *worker,
                bool quiet = false)
        : Scope(perWorker, worker, table, {}, {.quiet = quiet}) {}
    // Started on the record reference names with its read-write area
    // modified, in one call (record.area NULL when the goto or the modify
    // failed; only a failed start is logged here).
    TableCursor(REDACursorPerWorker *perWorker, const char *table, REDAWorker *worker,
                const REDAWeakReference &reference, pavo::reda::ModifiedRecord &record)
        : Scope(perWorker, worker, table, reference, record) {}

    // Started and locked, each failure logged.
    bool startedAndLocked() const { return *this && lock(); }

    // No message: the callers say what a reference that no longer resolves
    // means.
    bool gotoReference(const REDAWeakReference *reference) const {
        return reference != nullptr && isSet(*reference) && Scope::gotoReference(*reference, true);
    }
    // For references built from outside data.
    bool gotoCheckedReference(const REDAWeakReference *reference) const {
        return reference != nullptr && Scope::gotoCheckedReference(*reference);
    }
    void logGotoReferenceFailure(bool warning = false) const {
        reportGotoReferenceFailure(warning ? MOX_LOG_BIT_WARN : MOX_LOG_BIT_EXCEPTION);
    }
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

} // namespace pavo::pres::participant

#endif
