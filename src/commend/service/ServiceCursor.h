/* A started per-worker cursor that finishes when it goes (private to the
 * module). */
#ifndef ServiceCursor_h
#define ServiceCursor_h
#include <cstdint>
#include <cstring>

#include "log/CommendLog.h"
#include "reda/reda_cursor.h"
#include "reda/reda_weakReference.h"

namespace pavo::commend {

class ServiceCursor {
  public:
    // Starts the worker's cursor (and locks its table when lock is set),
    // logging "!start" or "!lock" with the table's name on failure.
    ServiceCursor(REDACursorPerWorker *perWorker, REDAWorker *worker, const char *table,
                  int submodule, bool lock)
        : table_(table), submodule_(submodule) {
        if (perWorker == nullptr ||
            !REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor_, nullptr, worker)) {
            COMMENDLog_exception(submodule, &REDA_LOG_CURSOR_START_FAILURE_s, table);
            cursor_ = nullptr;
            return;
        }
        if (lock && !REDACursor_lockTable(cursor_, nullptr)) {
            COMMENDLog_exception(submodule, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, table);
            finish();
        }
    }
    ~ServiceCursor() { finish(); }
    ServiceCursor(const ServiceCursor &) = delete;
    ServiceCursor &operator=(const ServiceCursor &) = delete;

    explicit operator bool() const { return cursor_ != nullptr; }
    REDACursor *get() const { return cursor_; }
    const char *table() const { return table_; }
    void finish() {
        if (cursor_ != nullptr) {
            REDACursor_finish(cursor_);
            cursor_ = nullptr;
        }
    }
    template <typename T> T *key() const { return static_cast<T *>(REDACursor_getKeyFnc(cursor_)); }
    template <typename T> const T *readOnly() const {
        return static_cast<const T *>(REDACursor_getReadOnlyAreaFnc(cursor_));
    }
    // The read-write area under the record's exclusive area; a record being
    // removed logs at local-status level, other failures as errors.
    template <typename T> T *modify() const {
        int reason = REDA_RETURN_OK;
        void *area = REDACursor_modifyReadWriteAreaSafe(cursor_, &reason);
        if (area == nullptr) {
            const int level =
                reason == REDA_RETURN_RECORD_REMOVED ? MOX_LOG_BIT_LOCAL : MOX_LOG_BIT_EXCEPTION;
            COMMENDLog_template(level, submodule_,
                                &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                "in \"%s\" table", table_);
        }
        return static_cast<T *>(area);
    }

  private:
    REDACursor *cursor_ = nullptr;
    const char *table_;
    int submodule_;
};

// The 64-byte interpreter listener parameter that carries a record's weak
// reference.
struct ListenerParameter {
    unsigned char bytes[64];
};

inline ListenerParameter parameterOf(const REDAWeakReference &reference) {
    ListenerParameter parameter{};
    std::memcpy(parameter.bytes, &reference, sizeof reference);
    return parameter;
}

inline REDAWeakReference referenceOf(const void *parameter) {
    REDAWeakReference reference{};
    std::memcpy(&reference, parameter, sizeof reference);
    return reference;
}

} // namespace pavo::commend

#endif
