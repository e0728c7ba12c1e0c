/* The configurator's table access (private to the module): per-worker cursors
 * held for a scope, and the current installed-plugin record. */
#ifndef ConfiguratorTables_h
#define ConfiguratorTables_h
#include <utility>

#include "netio/netio_configurator.h"
#include "reda/cursor.hpp"
#include "reda/reda_cursor.h"

namespace pavo::netio {

/* Failures of the configurator's table cursors, logged with the table's name. */
struct CursorReport {
    void failed(int level, const MOXLogMessage *message, const char *table) const;
};

/* A started (and, when asked, locked) cursor: the worker's own cursor of a
 * table, finished when the scope ends, or a cursor the caller lent, which is
 * left as it is. */
class TableCursor : public pavo::reda::CursorScope<CursorReport> {
    using Scope = pavo::reda::CursorScope<CursorReport>;

  public:
    TableCursor() = default;
    TableCursor(REDACursorPerWorker *perWorker, const char *tableName, bool lock,
                REDAWorker *worker)
        : Scope(perWorker, worker, tableName, {}, {.lock = lock}) {}
    static TableCursor lent(REDACursor *cursor) { return TableCursor(Scope::lent(cursor)); }
    /* The caller's cursor when it gave one, else the worker's own. */
    static TableCursor lentOr(REDACursor *cursor, REDACursorPerWorker *perWorker,
                              const char *tableName, bool lock, REDAWorker *worker) {
        return cursor != nullptr ? lent(cursor) : TableCursor(perWorker, tableName, lock, worker);
    }

  private:
    explicit TableCursor(Scope &&scope) : Scope(std::move(scope)) {}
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
