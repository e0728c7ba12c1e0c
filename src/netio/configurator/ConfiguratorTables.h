/* The configurator's table access (private to the module): per-worker cursors
 * held for a scope, and the current installed-plugin record. */
#ifndef ConfiguratorTables_h
#define ConfiguratorTables_h
#include <utility>

#include "netio/netio_configurator.h"
#include "reda/reda_cursor.h"

namespace pavo::netio {

/* A started (and, when asked, locked) cursor: the worker's own cursor of a
 * table, finished when the scope ends, or a cursor the caller lent, which is
 * left as it is. Failures are logged with the table's name. */
class TableCursor {
  public:
    TableCursor() = default;
    TableCursor(REDACursorPerWorker *perWorker, const char *tableName, bool lock,
                REDAWorker *worker);
    static TableCursor lent(REDACursor *cursor) {
        TableCursor c;
        c.cursor_ = cursor;
        return c;
    }
    /* The caller's cursor when it gave one, else the worker's own. */
    static TableCursor lentOr(REDACursor *cursor, REDACursorPerWorker *perWorker,
                              const char *tableName, bool lock, REDAWorker *worker) {
        return cursor != nullptr ? lent(cursor) : TableCursor(perWorker, tableName, lock, worker);
    }
    ~TableCursor() { finish(); }
    TableCursor(TableCursor &&other) noexcept
        : cursor_(std::exchange(other.cursor_, nullptr)),
          owned_(std::exchange(other.owned_, false)) {}
    TableCursor &operator=(TableCursor &&other) noexcept {
        if (this != &other) {
            finish();
            cursor_ = std::exchange(other.cursor_, nullptr);
            owned_ = std::exchange(other.owned_, false);
        }
        return *this;
    }
    TableCursor(const TableCursor &) = delete;
    TableCursor &operator=(const TableCursor &) = delete;

    explicit operator bool() const { return cursor_ != nullptr; }
    REDACursor *get() const { return cursor_; }
    /* Hands a cursor this scope started over to the caller, who finishes it. */
    REDACursor *release() {
        owned_ = false;
        return std::exchange(cursor_, nullptr);
    }
    void finish() {
        if (owned_ && cursor_ != nullptr) {
            REDACursor_finish(cursor_);
        }
        cursor_ = nullptr;
        owned_ = false;
    }

  private:
    REDACursor *cursor_ = nullptr;
    bool owned_ = false;
};

struct InstalledPlugin {
    PAVO_Transport_Plugin *plugin = nullptr;
    const MOXNetioConfiguratorPluginTableRecordRO *record = nullptr;
};

/* The record the installed-plugins cursor stands on; logs and gives false
 * when its key or read-only area is missing. */
bool currentPlugin(REDACursor *cursor, InstalledPlugin &out);
/* Moves the installed-plugins cursor to the handle's record. */
bool gotoPlugin(REDACursor *cursor, const REDAWeakReference &handle, InstalledPlugin &out);
/* The plugin qualifies against the lists: its own list is empty, or it shares
 * an element with each given list that is not empty. */
bool qualifies(const MOXNetioAliasList &pluginList, const MOXNetioAliasList *a,
               const MOXNetioAliasList *b);
/* The plugin's own part of an address is its property's address_bit_count. */
int32_t addressBitCount(const PAVO_Transport_Plugin *plugin);
int32_t classIdOf(const PAVO_Transport_Plugin *plugin);

} // namespace pavo::netio

#endif
