// The configurator: its tables, installed transports and routes.
#include <cstring>

#include "common/NetioCommon.h"
#include "configurator/ConfiguratorSubmodule.h"
#include "configurator/ConfiguratorTables.h"
#include "log/NetioLog.h"
#include "netio/netio_configurator.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_log.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_string.h"
#include "transport/transport_address.h"

namespace {

using pavo::netio::InstalledPlugin;
using pavo::netio::TableCursor;

// Copied into a new configurator whose creator passes no property, so a null property is valid
// input to the constructors.
constexpr MOXNetioConfiguratorProperty kDefaultProperty = MOX_NETIO_CONFIGURATOR_PROPERTY_DEFAULT;

using InstalledRO = MOXNetioConfiguratorPluginTableRecordRO;
using RouteRO = MOXNetioConfiguratorRoutingTableRecordRO;

// Selects one of the two routing tables. Both share a record type and the same code paths, so the
// helpers below turn this value into a table name, a cursor set or a key counter.
enum class Routes { Destination, Entryport };

const char *tableName(Routes which) {
    return which == Routes::Destination ? MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME
                                        : MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME;
}

REDACursorPerWorker *cursorsOf(const MOXNetioConfigurator *self, Routes which) {
    return which == Routes::Destination ? self->destinationRoutingCursorPerWorker
                                        : self->entryportRoutingCursorPerWorker;
}

// Returns a reference, not a copy, because addRoute both reads the counter and stores the next
// value back through it. Each routing table counts its own keys.
uint32_t &nextKeyOf(MOXNetioConfigurator *self, Routes which) {
    return which == Routes::Destination ? self->nextDestinationRouteKey
                                        : self->nextEntryportRouteKey;
}

// Compares the text of the name, not the pointer, so a caller may pass its own copy of the string.
// On a null or unknown name it logs, returns false and leaves which unchanged.
bool routesByName(const char *name, Routes &which) {
    if (name != nullptr &&
        std::strcmp(name, MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME) == 0) {
        which = Routes::Destination;
        return true;
    }
    if (name != nullptr &&
        std::strcmp(name, MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME) == 0) {
        which = Routes::Entryport;
        return true;
    }
    MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                          "routingTableIn must be either "
                          "MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME or "
                          "MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME");
    return false;
}

// The plugin table is locked for installing, uninstalling, shutting down and the default route
// walks, while matching asks for an unlocked cursor.
TableCursor installedCursor(const MOXNetioConfigurator *self, bool lock, REDAWorker *worker) {
    return TableCursor(self->installedPluginsCursorPerWorker,
                       MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, lock, worker);
}

// Two handles name the same plugin when their manager and index are equal.
bool sameHandle(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index;
}

// Returns null after logging when the current record cannot be read. Callers treat that as a
// failure of the whole operation and do not skip the record.
const RouteRO *currentRoute(REDACursor *cursor, const char *name) {
    const auto *route = static_cast<const RouteRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    if (route == nullptr) {
        MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Read-only area in \"%s\" table.", name);
    }
    return route;
}

// The table key is the plugin pointer itself, so value points at the bytes of a pointer, which are
// copied out before the plugin can be printed.
void printPluginKey(const void *value, const char *name, int indent) {
    PAVO_Transport_Plugin *plugin = nullptr;
    std::memcpy(&plugin, value, sizeof plugin);
    PAVO_Transport_Plugin_print(plugin, name, indent);
}

// ---- finalization, on the thread that cleans the database up ----

void tableStopped(MOXNetioConfigurator *self, const char *what, REDAWorker *worker) {
    MOXNetioLog_local(kSubmodule, &MOX_LOG_STOP_s, what);
    // fetchSub yields the count before the subtraction. With three tables the calls see 3, 2 and
    // 1, so only the third goes on; testing for 0 here would never succeed.
    if (pavo::fetchSub(self->activeTableCount, 1) != 1) {
        return;
    }
    // The release store pairs with the acquire load in delete and abandon: a thread that reads
    // STOPPED also sees what was written before it. It comes before the callback, so the state
    // already reads STOPPED when the listener runs.
    pavo::storeRelease(self->state, MOX_NETIO_CONFIGURATOR_STATE_STOPPED);
    MOXNetioLog_local(kSubmodule, &MOX_LOG_STOP_s, "configurator");
    const MOXNetioConfiguratorStoppedListener *listener = self->stoppedListener;
    if (listener != nullptr && listener->onStopped != nullptr) {
        listener->onStopped(self, listener->param, worker);
    }
}

// data is the configurator that createTable handed to the database as the table's finalizer
// parameter.
void installedTableFinalized(void *data, void *, void *, REDAWorker *worker) {
    tableStopped(static_cast<MOXNetioConfigurator *>(data),
                 MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, worker);
}

// Serves both routing tables, so the log entry cannot tell which of the two has stopped.
void routingTableFinalized(void *data, void *, void *, REDAWorker *worker) {
    tableStopped(static_cast<MOXNetioConfigurator *>(data), "Routing Table", worker);
}

// Only logs the aliases of the plugin that goes away. The plugin object is not deleted here, so
// its lifetime stays with whoever installed it.
void installedRecordFinalized(void *, const void *, const void *readOnlyArea, void *,
                              REDAWorker *) {
    const auto *record = static_cast<const InstalledRO *>(readOnlyArea);
    if (record != nullptr) {
        MOXNetioLog_local(kSubmodule, &MOX_LOG_STOP_s, record->aliasList.value);
    }
}

// ---- creation ----

struct TableShape {
    const char *name;
    REDAOrderedDataType key;
    REDAOrderedDataType readOnly;
    REDAFastBufferPoolGrowthProperty growth;
    REDATableFinalizeFunction tableFinalized;
    REDARecordFinalizeFunction recordFinalized;
};

// Makes one table and its cursors. It can fail with the table already made, in which case table
// holds a usable reference and the caller has to remove that table as well.
bool createTable(MOXNetioConfigurator *self, const TableShape &shape, REDAWeakReference &table,
                 REDACursorPerWorker *&cursors, REDAWorker *worker) {
    // self is passed twice, once for the table finalizer and once for the record finalizer. The
    // object must therefore outlive the table, which is why it is freed only in state STOPPED.
    if (!REDADatabase_createTable(self->database, &table, shape.name, &shape.key, &shape.readOnly,
                                  nullptr, nullptr, self->concurrency.configuratorEA,
                                  shape.tableFinalized, self, shape.recordFinalized, self,
                                  &shape.growth, nullptr, worker)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, shape.name);
        return false;
    }
    // Counted before the cursors are created, so that a failure below still leaves the table in
    // the count. Its finalizer subtracts one for it, and a table left uncounted would make the
    // count reach its end too early.
    pavo::fetchAdd(self->activeTableCount, 1);
    // The state is ENABLED from the first table on, not just after the third. From then on delete
    // refuses to free the object until the tables have been finalized.
    pavo::storeRelease(self->state, MOX_NETIO_CONFIGURATOR_STATE_ENABLED);
    cursors = REDADatabase_createCursorPerWorker(self->database, &table);
    if (cursors == nullptr) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    return true;
}

// A creation that failed after making tables removes them and lets the
// database finalize them at once, so that the object is stopped and can be
// freed; a table the clean-up cannot finalize yet keeps the object alive.
void abandon(MOXNetioConfigurator *self, const REDAWeakReference *tables, int count,
             REDAWorker *worker) {
    // With no table made, nothing in the database refers to self, so it can go straight to delete.
    if (count > 0) {
        // Leaving ENABLED first means that a call to MOXNetioConfigurator_shutdown would find
        // nothing to do and would not remove the same tables again.
        pavo::storeRelease(self->state, MOX_NETIO_CONFIGURATOR_STATE_SHUTTING_DOWN);
        for (int i = 0; i < count; ++i) {
            // A table that cannot be removed is logged and the loop goes on, so the others still
            // get their chance. The state check after the clean-up then catches the one that
            // remains.
            if (!REDADatabase_removeTable(self->database, &tables[i], worker)) {
                MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s,
                                      "configurator table");
            }
        }
        (void)REDADatabase_cleanup(self->database, nullptr, worker);
        // The clean-up runs the table finalizers, and the last of them sets STOPPED. With two
        // tables made, both must have been finalized; if only one was, the count is still 1 and
        // self must not be freed, because a later finalizer will use it.
        if (pavo::loadAcquire(self->state) != MOX_NETIO_CONFIGURATOR_STATE_STOPPED) {
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "finalize the tables of a configurator that failed");
            return;
        }
    }
    MOXNetioConfigurator_delete(self, worker);
}

} // namespace

namespace pavo::netio {

// The level comes from the caller, so a failed cursor step can be logged as more or less serious
// depending on who asked for the cursor.
void CursorReport::failed(int level, const MOXLogMessage *message, const char *table) const {
    MOXNetioLog_logAt(level, kSubmodule, message, table);
}

// Reads the plugin and its record at the cursor's present position without moving it. When it
// returns false, out may be partly filled and must not be used.
bool currentPlugin(REDACursor *cursor, InstalledPlugin &out) {
    const void *key = REDACursor_getKeyFnc(cursor);
    if (key == nullptr) {
        MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Key in \"%s\" table.\n",
                                      MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
        return false;
    }
    // The key area holds a pointer to the plugin, so copying it yields the installed plugin object
    // itself.
    std::memcpy(&out.plugin, key, sizeof out.plugin);
    // This points at the area the cursor returned and is not a copy. Code that needs the aliases
    // or address for longer has to copy them, as MOXNetioConfigurator_getTransportPlugin does.
    out.record = static_cast<const InstalledRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    if (out.record == nullptr) {
        MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Read-only area in \"%s\" table.",
                                      MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
        return false;
    }
    return true;
}

// Moves the cursor to the plugin's record. A handle that no longer resolves gives false without a
// log entry here, since callers log it in their own words; an unreadable record is logged by
// currentPlugin.
bool gotoPlugin(REDACursor *cursor, const REDAWeakReference &handle, InstalledPlugin &out) {
    int failReason = REDA_RETURN_OK;
    return REDACursor_gotoWeakReference(cursor, &failReason, &handle) && currentPlugin(cursor, out);
}

// Decides whether a plugin fits up to two requested alias lists. Each list that is given must
// share an element with the plugin's list, and an empty or absent one sets no condition.
bool qualifies(const MOXNetioAliasList &pluginList, const MOXNetioAliasList *a,
               const MOXNetioAliasList *b) {
    // A plugin without aliases fits every request.
    if (isEmpty(pluginList)) {
        return true;
    }
    // With plugin aliases x and y, a holding y and b empty, the result is true. If b held only z,
    // the result would be false even though a matched.
    for (const MOXNetioAliasList *given : {a, b}) {
        if (!isEmpty(given) && !shareElement(pluginList, *given)) {
            return false;
        }
    }
    return true;
}

// A plugin without a property reports 0 bits, so the callers need no null check of their own.
int32_t addressBitCount(const PAVO_Transport_Plugin *plugin) {
    return plugin->property != nullptr ? plugin->property->address_bit_count : 0;
}

// A plugin without a property counts as having the invalid class, so two such plugins compare as
// the same class when one is installed.
int32_t classIdOf(const PAVO_Transport_Plugin *plugin) {
    return plugin->property != nullptr ? plugin->property->classid : PAVO_TRANSPORT_CLASSID_INVALID;
}

} // namespace pavo::netio

namespace {

// Adds one route of the plugin, on the caller's cursors or the worker's own.
int addRoute(MOXNetioConfigurator *self, Routes which, int32_t serviceClass,
             const MOXNetioAddressFilter *range, const REDAWeakReference *handle, bool classGiven,
             REDACursor *routingCursor, REDACursor *installedPluginsCursor, REDAWorker *worker) {
    // The plugin table is reached before the routing table, the same order as in walkWithRoutes
    // and removeRoutes. Keep it when adding steps, since taking locks in differing orders can make
    // two workers wait for each other.
    TableCursor plugins =
        TableCursor::lentOr(installedPluginsCursor, self->installedPluginsCursorPerWorker,
                            MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, false, worker);
    if (!plugins) {
        return 0;
    }
    PAVO_Transport_Address_t networkAddress{};
    // This also checks the handle: a null or stale one gives a null plugin and ends the call,
    // which is why the handle can be dereferenced further down.
    PAVO_Transport_Plugin *plugin = MOXNetioConfigurator_getTransportPlugin(
        self, nullptr, &networkAddress, handle, plugins.get(), worker);
    if (plugin == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                              "could not retrieve an installed plugin instance");
        return 0;
    }
    RouteRO route;
    std::memset(&route, 0, sizeof route); // compared bytewise, padding included
    // Without a range, the route covers the plugin's own network address, with the filter derived
    // from that address and the plugin's address bit count. This is the default route that
    // removeRoutes recognises later by deriving the same filter again.
    if (range != nullptr) {
        route.serviceAddressRange = *range;
    } else if (!MOXNetioAddressFilter_from(&route.serviceAddressRange, &networkAddress,
                                           pavo::netio::addressBitCount(plugin))) {
        return 0;
    }
    // The class passed in counts only when classGiven is set. With classGiven false, a
    // serviceClass of 0 is ignored and the plugin's own class is stored.
    route.serviceTransportClass = classGiven ? serviceClass : pavo::netio::classIdOf(plugin);
    route.pluginWR = *handle;
    // Locked, because a record is added and the key counter advanced under it. A caller that lends
    // its routing cursor must already hold the table in the same way, as walkWithRoutes does.
    TableCursor routes =
        TableCursor::lentOr(routingCursor, cursorsOf(self, which), tableName(which), true, worker);
    if (!routes) {
        return 0;
    }
    uint32_t &next = nextKeyOf(self, which);
    // Reading the counter here and storing it later are two separate steps, so the atomic access
    // alone would not stop two workers from taking the same key. The lock on the routing table
    // does that.
    const uint32_t key = pavo::loadRelaxed(next);
    int failReason = REDA_RETURN_OK;
    int existed = 0;
    if (!REDACursor_assertRecord(routes.get(), &failReason, &existed, nullptr, &key, &route)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, tableName(which));
        return 0;
    }
    // The counter moves on only after success. If it stands at 7, a stored route gets key 7 and
    // the next one 8; after a failure 7 is used again. As every route gets a new key, adding the
    // same route twice gives two records.
    pavo::storeRelaxed(next, key + 1);
    return 1;
}

// Removes the plugin's routes from one table: all of them with removeAll, otherwise those whose
// range equals the given one or, without a range, the plugin's default one. Finding no such route
// still counts as success.
int removeRoutes(MOXNetioConfigurator *self, Routes which, const MOXNetioAddressFilter *range,
                 const REDAWeakReference *handle, REDACursor *routingCursor,
                 REDACursor *installedPluginsCursor, bool removeAll, REDAWorker *worker) {
    TableCursor plugins =
        TableCursor::lentOr(installedPluginsCursor, self->installedPluginsCursorPerWorker,
                            MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, false, worker);
    if (!plugins) {
        return 0;
    }
    PAVO_Transport_Address_t networkAddress{};
    // The plugin must still be installed, even with removeAll, because an unresolved handle ends
    // the call here. Routes therefore have to be removed before their plugin is uninstalled.
    PAVO_Transport_Plugin *plugin = MOXNetioConfigurator_getTransportPlugin(
        self, nullptr, &networkAddress, handle, plugins.get(), worker);
    if (plugin == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                              "could not retrieve an installed plugin instance");
        return 0;
    }
    // Stays zeroed with removeAll, where the comparison in the loop is skipped and the range is
    // not read.
    MOXNetioAddressFilter wanted{};
    if (!removeAll) {
        if (range != nullptr) {
            wanted = *range;
        } else if (!MOXNetioAddressFilter_from(&wanted, &networkAddress,
                                               pavo::netio::addressBitCount(plugin))) {
            return 0;
        }
    }
    TableCursor routes =
        TableCursor::lentOr(routingCursor, cursorsOf(self, which), tableName(which), true, worker);
    if (!routes) {
        return 0;
    }
    REDACursor_gotoTopFnc(routes.get());
    while (REDACursor_gotoNextFnc(routes.get())) {
        const RouteRO *route = currentRoute(routes.get(), tableName(which));
        if (route == nullptr) {
            return 0;
        }
        // Routes of other plugins are passed over, even when their range is the same.
        if (!sameHandle(route->pluginWR, *handle)) {
            continue;
        }
        // Address and mask must both be equal byte for byte. A route that merely overlaps the
        // wanted range, such as one with the same address but a longer mask, is kept. The
        // transport class is not compared, so routes that differ only in class go together.
        if (!removeAll && (std::memcmp(&route->serviceAddressRange.address, &wanted.address,
                                       sizeof wanted.address) != 0 ||
                           std::memcmp(&route->serviceAddressRange.mask, &wanted.mask,
                                       sizeof wanted.mask) != 0)) {
            continue;
        }
        int failReason = REDA_RETURN_OK;
        // The loop goes on after a removal, because one plugin can have several equal routes. If a
        // removal fails, the call returns 0 and the routes removed before it are not put back.
        if (!REDACursor_removeRecord(routes.get(), &failReason, nullptr)) {
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, tableName(which));
            return 0;
        }
    }
    return 1;
}

// Walks the installed plugins with the three tables locked, in table order.
template <class Visit>
int walkWithRoutes(MOXNetioConfigurator *self, REDAWorker *worker, Visit visit) {
    // The plugin table comes first, then destination, then entryport. Each early return drops the
    // cursors already held as their objects go out of scope.
    TableCursor plugins = installedCursor(self, true, worker);
    if (!plugins) {
        return 0;
    }
    TableCursor destination(self->destinationRoutingCursorPerWorker,
                            MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, true, worker);
    if (!destination) {
        return 0;
    }
    TableCursor entryport(self->entryportRoutingCursorPerWorker,
                          MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, true, worker);
    if (!entryport) {
        return 0;
    }
    REDACursor_gotoTopFnc(plugins.get());
    while (REDACursor_gotoNextFnc(plugins.get())) {
        // The handle is fetched afresh for each record, since routes refer to a plugin by handle
        // and not by its pointer.
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        int failReason = REDA_RETURN_OK;
        if (!REDACursor_getWeakReference(plugins.get(), &failReason, &handle)) {
            MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "plugin WR");
            return 0;
        }
        // visit returns nothing, so one plugin's failure does not stop the walk or change its
        // result. The visitors may reposition the plugin cursor, but only by going to this same
        // handle, which leaves it on the record the walk continues from.
        visit(handle, plugins.get(), destination.get(), entryport.get());
    }
    return 1;
}

} // namespace

extern "C" {

const char *const MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME =
    "NetioConfigurator_InstalledPlugins";
const char *const MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME =
    "NetioConfigurator_DestinationRouting";
const char *const MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME =
    "NetioConfigurator_EntryportRouting";

// The order follows the raw bytes of the record and has no meaning beyond telling records apart.
// memcmp promises only a sign, so the result is brought down to -1, 0 or 1.
int MOXNetioConfiguratorPluginTableRecordRO_compare(const void *a, const void *b) {
    const int c = std::memcmp(a, b, sizeof(InstalledRO));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void MOXNetioConfiguratorPluginTableRecordRO_print(const void *area, const char *name, int indent) {
    const auto *record = static_cast<const InstalledRO *>(area);
    REDAString_printIndent(indent);
    if (name != nullptr) {
        MOXNetioLog_print("%s: \n", name);
    } else {
        MOXNetioLog_print("\n");
    }
    MOXNetioAliasList_print(&record->aliasList, "aliasList", indent + 1);
    PAVO_Transport_Address_print(&record->networkAddress, "networkAddress", indent + 1);
}

// Compares the whole struct, so every byte counts, including any gaps between fields. Records must
// be zeroed before they are filled, as addRoute does, or two equal routes could compare as
// different.
int MOXNetioConfiguratorRoutingTableRecordRO_compare(const void *a, const void *b) {
    const int c = std::memcmp(a, b, sizeof(RouteRO));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void MOXNetioConfiguratorRoutingTableRecordRO_print(const void *area, const char *name,
                                                    int indent) {
    const auto *route = static_cast<const RouteRO *>(area);
    REDAString_printIndent(indent);
    if (name != nullptr) {
        MOXNetioLog_print("%s: \n", name);
    } else {
        MOXNetioLog_print("\n");
    }
    REDAString_printIndent(indent + 1);
    MOXNetioLog_print("serviceTransportClass: %d\n", route->serviceTransportClass);
    MOXNetioAddressFilter_print(&route->serviceAddressRange, "serviceAddressRange", indent + 1);
    REDAWeakReference_print(&route->pluginWR, "pluginWR", indent + 1);
}

// Builds the object and its three tables, or returns null with nothing left for the caller to
// release. The property and concurrency are copied, but the database and the listener are kept as
// pointers: the listener must stay valid until the last table has been finalized, and the database
// until delete.
struct MOXNetioConfigurator *MOXNetioConfigurator_newWithConcurrency(
    const struct MOXNetioConfiguratorProperty *property, struct REDADatabase *database,
    const struct MOXNetioConfiguratorConcurrency *concurrency,
    const struct MOXNetioConfiguratorStoppedListener *stoppedListener, struct REDAWorker *worker) {
    if (database == nullptr || concurrency == nullptr || concurrency->configuratorEA == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    MOXNetioConfigurator *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct MOXNetioConfigurator)) {
        MOXNetioLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(MOXNetioConfigurator)));
        return nullptr;
    }
    self->property = property != nullptr ? *property : kDefaultProperty;
    // The last position is always overwritten with a terminator, so a separator that fills the
    // whole array in the caller's property is still a proper string.
    self->property
        .aliasAddressSeparator[MOX_NETIO_CONFIGURATOR_ALIAS_ADDRESS_SEPARATOR_LENGTH_MAX] = '\0';
    self->database = database;
    self->concurrency = *concurrency;
    self->stoppedListener = stoppedListener;

    REDAOrderedDataType pluginKey{};
    // The key is as wide as a pointer and holds the plugin's address, while its order comes from
    // the plugin comparison function.
    REDAOrderedDataType_define(&pluginKey, sizeof(PAVO_Transport_Plugin *),
                               alignof(PAVO_Transport_Plugin *), PAVO_Transport_Plugin_compare,
                               printPluginKey);
    REDAOrderedDataType installedArea{};
    REDAOrderedDataType_define(&installedArea, sizeof(InstalledRO), alignof(InstalledRO),
                               MOXNetioConfiguratorPluginTableRecordRO_compare,
                               MOXNetioConfiguratorPluginTableRecordRO_print);
    REDAOrderedDataType routeKey{};
    // Route keys are plain counter values from addRoute, and both routing tables share this key
    // type and the record type below.
    REDAOrderedDataType_define(&routeKey, sizeof(uint32_t), alignof(uint32_t),
                               REDAOrderedDataType_compareUInt, REDAOrderedDataType_printInt);
    REDAOrderedDataType routeArea{};
    REDAOrderedDataType_define(&routeArea, sizeof(RouteRO), alignof(RouteRO),
                               MOXNetioConfiguratorRoutingTableRecordRO_compare,
                               MOXNetioConfiguratorRoutingTableRecordRO_print);
    // The entries must stay in the same order as the cursors array below, because the loop pairs
    // them by index.
    const TableShape shapes[] = {
        {MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, pluginKey, installedArea,
         self->property.installedPluginsTableGrowth, installedTableFinalized,
         installedRecordFinalized},
        {MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, routeKey, routeArea,
         self->property.destinationRoutingTableGrowth, routingTableFinalized, nullptr},
        {MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, routeKey, routeArea,
         self->property.entryportRoutingTableGrowth, routingTableFinalized, nullptr},
    };
    REDACursorPerWorker **cursors[] = {&self->installedPluginsCursorPerWorker,
                                       &self->destinationRoutingCursorPerWorker,
                                       &self->entryportRoutingCursorPerWorker};
    // Starting from invalid references lets the failure path tell a table that was made from one
    // that was not.
    REDAWeakReference tables[3] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID,
                                   REDA_WEAK_REFERENCE_INVALID};
    for (int i = 0; i < 3; ++i) {
        if (!createTable(self, shapes[i], tables[i], *cursors[i], worker)) {
            // createTable can fail before or after its table exists. If the second table (i = 1)
            // was made but its cursors failed, abandon gets a count of 2; if the table itself
            // failed, it gets 1 and removes just the first.
            const bool made = tables[i].index != REDA_WEAK_REFERENCE_INDEX_INVALID;
            abandon(self, tables, made ? i + 1 : i, worker);
            return nullptr;
        }
    }
    return self;
}

struct MOXNetioConfigurator *
MOXNetioConfigurator_new(const struct MOXNetioConfiguratorProperty *property,
                         struct REDADatabase *database, struct REDAExclusiveArea *ea,
                         const struct MOXNetioConfiguratorStoppedListener *stoppedListener,
                         struct REDAWorker *worker) {
    // Puts the one exclusive area in all three places. A null one is turned away by the check in
    // newWithConcurrency.
    const MOXNetioConfiguratorConcurrency concurrency = {ea, ea, ea};
    return MOXNetioConfigurator_newWithConcurrency(property, database, &concurrency,
                                                   stoppedListener, worker);
}

// Starts the shutdown but does not wait for it. The tables are marked for removal here; STOPPED
// comes later, from tableStopped, when the database has finalized the last one, and only then may
// the object be deleted.
int MOXNetioConfigurator_shutdown(struct MOXNetioConfigurator *self, struct REDAWorker *worker) {
    int32_t enabled = MOX_NETIO_CONFIGURATOR_STATE_ENABLED;
    // The exchange lets just one caller through from ENABLED. A second call, or one made after the
    // tables have stopped, returns 1 without touching the tables.
    if (!pavo::compareExchange(self->state, enabled, MOX_NETIO_CONFIGURATOR_STATE_SHUTTING_DOWN)) {
        return 1;
    }
    struct Table {
        REDACursorPerWorker *cursors;
        const char *name;
    };
    const Table tables[] = {
        {self->installedPluginsCursorPerWorker, MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME},
        {self->destinationRoutingCursorPerWorker,
         MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME},
        {self->entryportRoutingCursorPerWorker,
         MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME},
    };
    // Started cursors are finished in reverse order when the array goes.
    TableCursor started[3];
    // Each cursor is held until all three tables have been handled. A table whose cursor cannot
    // start or whose removal fails does not stop the loop, and the call still returns 1; that
    // table stays in the active count, so STOPPED is not reached without it.
    for (int i = 0; i < 3; ++i) {
        started[i] = TableCursor(tables[i].cursors, tables[i].name, true, worker);
        int failReason = REDA_RETURN_OK;
        if (started[i] && !REDACursor_removeTable(started[i].get(), &failReason, nullptr)) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s,
                                  tables[i].name);
        }
    }
    // Finished explicitly from last to first, the reverse of the order in which the tables were
    // taken.
    for (int i = 2; i >= 0; --i) {
        started[i].finish();
    }
    return 1;
}

// Frees the object, with null allowed. It does not remove tables: call shutdown first and wait for
// the stopped listener or for the database clean-up.
void MOXNetioConfigurator_delete(struct MOXNetioConfigurator *self, struct REDAWorker *worker) {
    if (self == nullptr) {
        return;
    }
    // Between shutdown and the last table finalizer the state is SHUTTING_DOWN. Freeing self then
    // would leave the finalizers with a dangling pointer, so the call logs and returns with the
    // object intact.
    const int32_t state = pavo::loadAcquire(self->state);
    if (state != MOX_NETIO_CONFIGURATOR_STATE_CREATED &&
        state != MOX_NETIO_CONFIGURATOR_STATE_STOPPED) {
        MOXNetioLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return;
    }
    // Cursors go in the reverse order of their creation, and before self, which holds the pointers
    // to them. The database itself is not owned and stays.
    REDADatabase_destroyCursorPerWorker(self->database, self->entryportRoutingCursorPerWorker,
                                        worker);
    REDADatabase_destroyCursorPerWorker(self->database, self->destinationRoutingCursorPerWorker,
                                        worker);
    REDADatabase_destroyCursorPerWorker(self->database, self->installedPluginsCursorPerWorker,
                                        worker);
    MOXOsapiHeap_freeStructure(self);
}

int MOXNetioConfigurator_getProperty(struct MOXNetioConfigurator *self,
                                     struct MOXNetioConfiguratorProperty *property) {
    *property = self->property;
    return 1;
}

// Only the locator kind setting can change after creation. The other fields passed in are ignored;
// the table growth values, for instance, were already used when the tables were made.
int MOXNetioConfigurator_setProperty(struct MOXNetioConfigurator *self,
                                     const struct MOXNetioConfiguratorProperty *property) {
    pavo::storeRelaxed(self->property.use510CompatibleLocatorKinds,
                       property->use510CompatibleLocatorKinds);
    return 1;
}

// Returns a pointer into the configurator and not a copy, so it must not be used after delete.
struct MOXNetioConfiguratorConcurrency *
MOXNetioConfigurator_getConcurrency(struct MOXNetioConfigurator *self) {
    return &self->concurrency;
}

// Becomes 1 once a plugin that can compare addresses for equivalence has been installed.
// Uninstalling that plugin does not set it back.
int MOXNetioConfigurator_areEquivalentAddressesSupported(struct MOXNetioConfigurator *self) {
    return pavo::loadRelaxed(self->equivalentAddressesSupported);
}

// Adds the plugin to the table with its aliases and network address, but creates no routes. Those
// come from the add route calls or from MOXNetioConfigurator_addDefaultRoutes.
int MOXNetioConfigurator_installTransportPlugin(struct MOXNetioConfigurator *self,
                                                struct REDAWeakReference *pluginHandleOut,
                                                PAVO_Transport_Plugin *plugin,
                                                const struct MOXNetioAliasList *aliasList,
                                                const PAVO_Transport_Address_t *networkAddress,
                                                struct REDAWorker *worker) {
    if (plugin == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "plugin == NULL");
        return 0;
    }
    // A missing address is stored as the invalid address and also takes part in the duplicate
    // check, so two plugins of one class that are both installed without an address cause the
    // warning.
    const PAVO_Transport_Address_t network =
        networkAddress != nullptr ? *networkAddress : PAVO_TRANSPORT_ADDRESS_INVALID;
    TableCursor plugins = installedCursor(self, true, worker);
    if (!plugins) {
        return 0;
    }
    // Looks for an installed plugin with the same class and network address. A match only causes a
    // warning that names the other plugin's aliases, and the installation goes on.
    REDACursor_gotoTopFnc(plugins.get());
    while (REDACursor_gotoNextFnc(plugins.get())) {
        InstalledPlugin installed;
        if (!pavo::netio::currentPlugin(plugins.get(), installed)) {
            return 0;
        }
        if (pavo::netio::classIdOf(installed.plugin) == pavo::netio::classIdOf(plugin) &&
            std::memcmp(&installed.record->networkAddress, &network, sizeof network) == 0) {
            char text[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE] = {};
            (void)PAVO_Transport_Address_to_string(&network, text, sizeof text);
            MOXNetioLog_warn(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_DUPLICATE_NETWORK_ADDRESS_ss,
                             text, installed.record->aliasList.value);
        }
    }
    InstalledRO record{};
    // The class name callback is optional. Without it, the alias list starts out empty and holds
    // just what the caller gave.
    const char *className =
        plugin->get_class_name_cEA != nullptr ? plugin->get_class_name_cEA(plugin) : nullptr;
    if (className != nullptr) {
        // The class name goes in first and the caller's aliases after it, so a plugin can be
        // selected by its class name too. With class name c and alias a, the record answers to
        // both.
        std::strncpy(record.aliasList.value, className, MOX_NETIO_ALIAS_LIST_LENGTH_MAX);
    }
    if (!pavo::netio::isEmpty(aliasList)) {
        (void)MOXNetioAliasList_append(&record.aliasList, aliasList->value);
    }
    record.networkAddress = network;
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    int failReason = REDA_RETURN_OK;
    int existed = 0;
    // The key is the address of the local variable plugin, that is, the pointer's own bytes, which
    // matches the key type defined at creation.
    if (!REDACursor_assertRecord(plugins.get(), &failReason, &existed, &handle, &plugin, &record)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                              MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
        return 0;
    }
    // Set only after the record is in the table, so a failed installation does not change the
    // flag.
    if (plugin->are_addresses_equivalent != nullptr) {
        pavo::storeRelaxed(self->equivalentAddressesSupported, 1);
    }
    if (pluginHandleOut != nullptr) {
        *pluginHandleOut = handle;
    }
    return 1;
}

// Takes the record out of the table without deleting the plugin object. The routes that refer to
// it are not touched, so remove them first, while the handle still resolves.
int MOXNetioConfigurator_uninstallTransportPlugin(struct MOXNetioConfigurator *self,
                                                  const struct REDAWeakReference *pluginHandle,
                                                  struct REDAWorker *worker) {
    TableCursor plugins = installedCursor(self, true, worker);
    if (!plugins) {
        return 0;
    }
    int failReason = REDA_RETURN_OK;
    // A handle that no longer resolves means the plugin is already gone, which counts as success.
    // Uninstalling twice is therefore harmless to the caller.
    if (!REDACursor_gotoWeakReference(plugins.get(), &failReason, pluginHandle)) {
        return 1;
    }
    if (!REDACursor_removeRecord(plugins.get(), &failReason, nullptr)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s,
                              MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
        return 0;
    }
    return 1;
}

// Looks up a plugin by handle. Both outputs are optional and receive copies, written only on
// success. With a lent cursor, that cursor is left on the plugin's record.
PAVO_Transport_Plugin *MOXNetioConfigurator_getTransportPlugin(
    struct MOXNetioConfigurator *self, struct MOXNetioAliasList *aliasListOut,
    PAVO_Transport_Address_t *networkAddressOut, const struct REDAWeakReference *pluginHandle,
    struct REDACursor *installedPluginsCursor, struct REDAWorker *worker) {
    TableCursor plugins =
        TableCursor::lentOr(installedPluginsCursor, self->installedPluginsCursorPerWorker,
                            MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, false, worker);
    if (!plugins) {
        return nullptr;
    }
    InstalledPlugin installed;
    // A null handle is treated like one that does not resolve: it is logged and gives null.
    if (pluginHandle == nullptr ||
        !pavo::netio::gotoPlugin(plugins.get(), *pluginHandle, installed)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                              "invalid pluginHandleIn");
        return nullptr;
    }
    if (aliasListOut != nullptr) {
        *aliasListOut = installed.record->aliasList;
    }
    if (networkAddressOut != nullptr) {
        *networkAddressOut = installed.record->networkAddress;
    }
    return installed.plugin;
}

int MOXNetioConfigurator_addDestinationRoute(struct MOXNetioConfigurator *self,
                                             int32_t serviceTransportClass,
                                             const struct MOXNetioAddressFilter *range,
                                             const struct REDAWeakReference *pluginHandle,
                                             const void *serviceClassGiven,
                                             struct REDAWorker *worker) {
    // serviceClassGiven is only tested for null and what it points to is not read. Any non-null
    // pointer makes serviceTransportClass count; null selects the plugin's own class.
    return addRoute(self, Routes::Destination, serviceTransportClass, range, pluginHandle,
                    serviceClassGiven != nullptr, nullptr, nullptr, worker);
}

// This form takes cursors the caller already has, for use inside a larger operation on the tables.
// Either cursor may be null, and the worker's own is then used for that table.
int MOXNetioConfigurator_addDestinationRouteX(
    struct MOXNetioConfigurator *self, int32_t serviceTransportClass,
    const struct MOXNetioAddressFilter *range, const struct REDAWeakReference *pluginHandle,
    const void *serviceClassGiven, struct REDACursor *routingCursor,
    struct REDACursor *installedPluginsCursor, struct REDAWorker *worker) {
    return addRoute(self, Routes::Destination, serviceTransportClass, range, pluginHandle,
                    serviceClassGiven != nullptr, routingCursor, installedPluginsCursor, worker);
}

int MOXNetioConfigurator_addEntryportRoute(struct MOXNetioConfigurator *self,
                                           const struct MOXNetioAddressFilter *range,
                                           const struct REDAWeakReference *pluginHandle,
                                           struct REDAWorker *worker) {
    // Entryport routes always take the plugin's own class, so the 0 passed here is a filler that
    // addRoute does not use.
    return addRoute(self, Routes::Entryport, 0, range, pluginHandle, false, nullptr, nullptr,
                    worker);
}

int MOXNetioConfigurator_addEntryportRouteX(struct MOXNetioConfigurator *self,
                                            const struct MOXNetioAddressFilter *range,
                                            const struct REDAWeakReference *pluginHandle,
                                            struct REDACursor *routingCursor,
                                            struct REDACursor *installedPluginsCursor,
                                            struct REDAWorker *worker) {
    return addRoute(self, Routes::Entryport, 0, range, pluginHandle, false, routingCursor,
                    installedPluginsCursor, worker);
}

int MOXNetioConfigurator_removeDestinationRoutes(struct MOXNetioConfigurator *self,
                                                 const struct REDAWeakReference *pluginHandle,
                                                 struct REDAWorker *worker) {
    // With removeAll set, the null range is not turned into the default range, and every route of
    // the plugin goes.
    return removeRoutes(self, Routes::Destination, nullptr, pluginHandle, nullptr, nullptr, true,
                        worker);
}

int MOXNetioConfigurator_removeEntryportRoutes(struct MOXNetioConfigurator *self,
                                               const struct REDAWeakReference *pluginHandle,
                                               struct REDAWorker *worker) {
    return removeRoutes(self, Routes::Entryport, nullptr, pluginHandle, nullptr, nullptr, true,
                        worker);
}

int MOXNetioConfigurator_removeDestinationRoutesX(struct MOXNetioConfigurator *self,
                                                  const struct MOXNetioAddressFilter *range,
                                                  const struct REDAWeakReference *pluginHandle,
                                                  struct REDACursor *routingCursor,
                                                  struct REDACursor *installedPluginsCursor,
                                                  int removeAll, struct REDAWorker *worker) {
    // With removeAll at 0 and a null range, only routes equal to the plugin's default range are
    // removed. Any nonzero removeAll makes the range irrelevant.
    return removeRoutes(self, Routes::Destination, range, pluginHandle, routingCursor,
                        installedPluginsCursor, removeAll != 0, worker);
}

int MOXNetioConfigurator_removeEntryportRoutesX(struct MOXNetioConfigurator *self,
                                                const struct MOXNetioAddressFilter *range,
                                                const struct REDAWeakReference *pluginHandle,
                                                struct REDACursor *routingCursor,
                                                struct REDACursor *installedPluginsCursor,
                                                int removeAll, struct REDAWorker *worker) {
    return removeRoutes(self, Routes::Entryport, range, pluginHandle, routingCursor,
                        installedPluginsCursor, removeAll != 0, worker);
}

// Gives each installed plugin a default route in each table where it has none. The result is 1
// when the walk finishes, even if single routes could not be added; those appear only in the log.
int MOXNetioConfigurator_addDefaultRoutes(struct MOXNetioConfigurator *self,
                                          struct REDAWorker *worker) {
    return walkWithRoutes(
        self, worker,
        [&](const REDAWeakReference &handle, REDACursor *plugins, REDACursor *destination,
            REDACursor *entryport) {
            // Any route of the plugin in this table, whatever its range, keeps the default one
            // from being added, and each table is judged by itself. A plugin with a destination
            // route but no entryport route gets only the latter. This also makes a repeated call
            // add nothing.
            if (!MOXNetioConfigurator_isThereARoute(&handle, destination) &&
                !addRoute(self, Routes::Destination, 0, nullptr, &handle, false, destination,
                          plugins, worker)) {
                MOXNetioLog_exception(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_ADD_ROUTE_s,
                                      MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME);
            }
            if (!MOXNetioConfigurator_isThereARoute(&handle, entryport) &&
                !addRoute(self, Routes::Entryport, 0, nullptr, &handle, false, entryport, plugins,
                          worker)) {
                MOXNetioLog_exception(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_ADD_ROUTE_s,
                                      MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME);
            }
        });
}

// Removes routes by comparing ranges, not by any mark left by addDefaultRoutes. A route that was
// added explicitly with the plugin's default range is therefore removed too, while routes with
// other ranges stay.
int MOXNetioConfigurator_removeDefaultRoutes(struct MOXNetioConfigurator *self,
                                             struct REDAWorker *worker) {
    return walkWithRoutes(
        self, worker,
        [&](const REDAWeakReference &handle, REDACursor *plugins, REDACursor *destination,
            REDACursor *entryport) {
            if (!removeRoutes(self, Routes::Destination, nullptr, &handle, destination, plugins,
                              false, worker)) {
                MOXNetioLog_exception(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_REMOVE_ROUTE_s,
                                      MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME);
            }
            if (!removeRoutes(self, Routes::Entryport, nullptr, &handle, entryport, plugins, false,
                              worker)) {
                MOXNetioLog_exception(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_REMOVE_ROUTE_s,
                                      MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME);
            }
        });
}

// Moves the caller's cursor: it ends on the route that was found, or past the last one. Callers
// that were walking the same table must not rely on their old position.
int MOXNetioConfigurator_isThereARoute(const struct REDAWeakReference *pluginHandle,
                                       struct REDACursor *routingCursor) {
    REDACursor_gotoTopFnc(routingCursor);
    while (REDACursor_gotoNextFnc(routingCursor)) {
        const auto *route =
            static_cast<const RouteRO *>(REDACursor_getReadOnlyAreaFnc(routingCursor));
        // A record that cannot be read is skipped here without a log entry, whereas currentRoute
        // would report it.
        if (route != nullptr && sameHandle(route->pluginWR, *pluginHandle)) {
            return 1;
        }
    }
    return 0;
}

// Answers 1 as soon as one of the plugin's routes covers the address. The result 0 is also given
// for an unknown table name or a failed cursor, so it does not prove that the address is excluded.
int MOXNetioConfigurator_isAddressAllowedByRoutingTable(
    struct MOXNetioConfigurator *self, const char *routingTableName,
    const struct REDAWeakReference *pluginHandle, const PAVO_Transport_Address_t *address,
    struct REDAWorker *worker) {
    Routes which = Routes::Destination;
    if (!routesByName(routingTableName, which)) {
        return 0;
    }
    TableCursor routes(cursorsOf(self, which), tableName(which), false, worker);
    if (!routes) {
        return 0;
    }
    REDACursor_gotoTopFnc(routes.get());
    while (REDACursor_gotoNextFnc(routes.get())) {
        const RouteRO *route = currentRoute(routes.get(), tableName(which));
        if (route == nullptr) {
            return 0;
        }
        if (sameHandle(route->pluginWR, *pluginHandle) &&
            pavo::netio::filterContains(route->serviceAddressRange, *address)) {
            return 1;
        }
    }
    return 0;
}

// Prepares the two cursors that MOXNetioConfigurator_gotoNextMatch works on. They are handed to
// the caller through cursorStack, which needs room for two more entries, and the caller finishes
// them.
int MOXNetioConfigurator_startMatch(struct MOXNetioConfigurator *self,
                                    struct REDACursor **routingCursorOut,
                                    struct REDACursor **installedPluginsCursorOut,
                                    struct REDACursor **cursorStack, int *cursorCount,
                                    const char *routingTableName, struct REDAWorker *worker) {
    Routes which = Routes::Destination;
    if (!routesByName(routingTableName, which)) {
        return 0;
    }
    TableCursor routes(cursorsOf(self, which), tableName(which), false, worker);
    if (!routes) {
        return 0;
    }
    *routingCursorOut = routes.get();
    // Pushed and counted at once, before the second cursor is tried. If that one fails, the call
    // returns 0 with the count already one higher, and the caller must still finish this cursor.
    cursorStack[(*cursorCount)++] = routes.release();
    TableCursor plugins = installedCursor(self, false, worker);
    if (!plugins) {
        return 0;
    }
    *installedPluginsCursorOut = plugins.get();
    cursorStack[(*cursorCount)++] = plugins.release();
    // Places the cursor before the first route, because gotoNextMatch moves forward before it
    // reads.
    REDACursor_gotoTopFnc(*routingCursorOut);
    return 1;
}

// Each call continues from where the routing cursor stands, so repeated calls give the matching
// routes one by one. The same plugin can come up again through another route. The handle is
// written only when 1 is returned.
int MOXNetioConfigurator_gotoNextMatch(struct REDAWeakReference *pluginHandleOut,
                                       const struct MOXNetioLocatorInfo *locatorInfo,
                                       struct REDACursor *routingCursor,
                                       struct REDACursor *installedPluginsCursor) {
    while (REDACursor_gotoNextFnc(routingCursor)) {
        const auto *route =
            static_cast<const RouteRO *>(REDACursor_getReadOnlyAreaFnc(routingCursor));
        // The cheap tests on the route come first, and the plugin table is consulted only for
        // routes whose class equals the locator's kind and whose range holds its address.
        if (route == nullptr || route->serviceTransportClass != locatorInfo->locator.kind ||
            !pavo::netio::filterContains(route->serviceAddressRange,
                                         locatorInfo->locator.address)) {
            continue;
        }
        InstalledPlugin installed;
        // A route whose plugin no longer resolves ends the search with 0, the same value as
        // reaching the end, and only the log tells them apart. Later routes are not tried in that
        // call.
        if (!pavo::netio::gotoPlugin(installedPluginsCursor, route->pluginWR, installed)) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                  "invalid routingRecordEntry");
            return 0;
        }
        // An empty list on either side matches anything. With plugin aliases a and b, a locator
        // asking for b matches, while one asking only for c sends the loop on to the next route.
        if (pavo::netio::isEmpty(installed.record->aliasList) ||
            pavo::netio::isEmpty(locatorInfo->aliasList) ||
            pavo::netio::shareElement(installed.record->aliasList, locatorInfo->aliasList)) {
            *pluginHandleOut = route->pluginWR;
            return 1;
        }
    }
    return 0;
}

} // extern "C"
