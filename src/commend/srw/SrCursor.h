/* The reliable services' table access (private to the module): the worker's
 * cursor of a table, started (and locked when asked) for a scope and
 * finished when the scope ends. Failures are logged with the table's name
 * at the service's submodule. */
#ifndef SrCursor_h
#define SrCursor_h
#include <utility>

#include "log/CommendLog.h"
#include "reda/reda_cursor.h"

namespace pavo::commend {

class SrCursor {
  public:
    SrCursor() = default;
    // lock: also take the table lock. quiet: a failed start logs nothing.
    SrCursor(REDACursorPerWorker *perWorker, const char *table, bool lock, int submodule,
             REDAWorker *worker, bool quiet = false)
        : table_(table), submodule_(submodule) {
        if (perWorker == nullptr) {
            return;
        }
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &c, nullptr, worker) ||
            c == nullptr) {
            if (!quiet) {
                COMMENDLog_exception(submodule, &REDA_LOG_CURSOR_START_FAILURE_s, table);
            }
            return;
        }
        if (lock && !REDACursor_lockTable(c, nullptr)) {
            COMMENDLog_exception(submodule, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, table);
            REDACursor_finish(c);
            return;
        }
        cursor_ = c;
    }
    ~SrCursor() { finish(); }
    SrCursor(SrCursor &&other) noexcept
        : cursor_(std::exchange(other.cursor_, nullptr)), table_(other.table_),
          submodule_(other.submodule_) {}
    SrCursor &operator=(SrCursor &&other) noexcept {
        if (this != &other) {
            finish();
            cursor_ = std::exchange(other.cursor_, nullptr);
            table_ = other.table_;
            submodule_ = other.submodule_;
        }
        return *this;
    }
    SrCursor(const SrCursor &) = delete;
    SrCursor &operator=(const SrCursor &) = delete;

    explicit operator bool() const { return cursor_ != nullptr; }
    REDACursor *get() const { return cursor_; }
    const char *table() const { return table_; }
    void finish() {
        if (cursor_ != nullptr) {
            REDACursor_finish(cursor_);
            cursor_ = nullptr;
        }
    }
    // Positions on the record; logs "!goto WR %s" unless quiet.
    bool gotoReference(const REDAWeakReference &reference, bool quiet = false) {
        if (!REDACursor_gotoWeakReference(cursor_, nullptr, &reference)) {
            if (!quiet) {
                COMMENDLog_exception(submodule_, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table_);
            }
            return false;
        }
        return true;
    }
    // The current record's read-write area under its record area, or NULL
    // ("cannot modify %s").
    template <typename T> T *modify(bool quiet = false) {
        void *area = REDACursor_modifyReadWriteArea(cursor_, nullptr);
        if (area == nullptr && !quiet) {
            COMMENDLog_exception(submodule_, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table_);
        }
        return static_cast<T *>(area);
    }
    template <typename T> const T *readOnly() const {
        const void *area = REDACursor_getReadOnlyAreaFnc(cursor_);
        if (area == nullptr) {
            COMMENDLog_exception(submodule_, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, table_);
        }
        return static_cast<const T *>(area);
    }
    template <typename T> const T *key() const {
        const void *k = REDACursor_getKeyFnc(cursor_);
        if (k == nullptr) {
            COMMENDLog_exception(submodule_, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, table_);
        }
        return static_cast<const T *>(k);
    }
    bool remove() {
        if (!REDACursor_removeRecord(cursor_, nullptr, nullptr)) {
            COMMENDLog_exception(submodule_, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table_);
            return false;
        }
        return true;
    }

  private:
    REDACursor *cursor_ = nullptr;
    const char *table_ = "";
    int submodule_ = 0;
};

} // namespace pavo::commend

#endif
