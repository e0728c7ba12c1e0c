/* netio/netio_configurator.h: the registry of the transport plugins that
 * participants may use and of the routes that say which installed plugin
 * serves which addresses (destination routes for sending, entry-port routes
 * for receiving); the locators made from receive interfaces and from the
 * locator strings users write; and the queries about installed transports.
 *
 * The caller creates the configurator before the participants that use it and
 * deletes it after them. Its state is three tables of the caller's database,
 * all under the concurrency record's configuratorEA, which also guards every
 * destination list made with it. Installing, uninstalling and changing routes
 * lock the tables they change; route matching, address admission and the
 * unlocked queries read through the calling worker's own cursors, so sender
 * and receiver threads can walk routes while the tables change. Every
 * operation takes the calling worker last (the class-id helpers take none)
 * and answers 1 for success and 0 for failure unless it says otherwise. An
 * installed plugin is named by its plugin handle: the weak reference of its
 * record in the installed-plugins table. */
#ifndef netio_configurator_h
#define netio_configurator_h
#include "netio/netio_address.h"
#include "netio/netio_aliasList.h"
#include "netio/netio_locator.h"
#include "netio/netio_locatorInfo.h"
#include "osapi/osapi_export.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_weakReference.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;
struct REDACursor;
struct REDACursorPerWorker;
struct MOXNetioConfigurator;

/* The names of the three tables. */
PAVO_EXPORT extern const char *const MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME;
PAVO_EXPORT extern const char *const MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME;
PAVO_EXPORT extern const char *const MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME;

#define MOX_NETIO_CONFIGURATOR_ALIAS_ADDRESS_SEPARATOR_LENGTH_MAX 3

struct MOXNetioConfiguratorProperty {
    struct REDAFastBufferPoolGrowthProperty installedPluginsTableGrowth;
    struct REDAFastBufferPoolGrowthProperty destinationRoutingTableGrowth;
    struct REDAFastBufferPoolGrowthProperty entryportRoutingTableGrowth;
    /* Between a network address and a transport address in an address string. */
    char networkAddressSeparator;
    /* Between the aliases and the address in a locator string. */
    char aliasAddressSeparator[MOX_NETIO_CONFIGURATOR_ALIAS_ADDRESS_SEPARATOR_LENGTH_MAX + 1];
    /* Shared memory is class id 2 and UDPv6 5, instead of 0x01000000 and 2. */
    int32_t use510CompatibleLocatorKinds;
};

#define MOX_NETIO_CONFIGURATOR_PROPERTY_DEFAULT                                                    \
    { {2, -1, -1}, {4, -1, -1}, {4, -1, -1}, '#', "://", 0 }

/* The three areas the network layer uses, in level order: the configurator's
 * tables and its destination lists, the network sender's tables, the network
 * receiver's tables (with the active facade's receive-thread table). The
 * configurator never creates or frees them. */
struct MOXNetioConfiguratorConcurrency {
    struct REDAExclusiveArea *configuratorEA;
    struct REDAExclusiveArea *senderEA;
    struct REDAExclusiveArea *receiverEA;
};

/* Called on the thread that finalizes the last table (normally the database's
 * clean-up thread) once the configurator is stopped. */
struct MOXNetioConfiguratorStoppedListener {
    void (*onStopped)(struct MOXNetioConfigurator *configurator, void *param,
                      struct REDAWorker *worker);
    void *param;
};

/* Configurator states. */
#define MOX_NETIO_CONFIGURATOR_STATE_CREATED 0
#define MOX_NETIO_CONFIGURATOR_STATE_ENABLED 1
#define MOX_NETIO_CONFIGURATOR_STATE_SHUTTING_DOWN 4
#define MOX_NETIO_CONFIGURATOR_STATE_STOPPED 8

/* state and activeTableCount change on the database's clean-up thread as
 * well: read them as atomics. */
struct MOXNetioConfigurator {
    struct MOXNetioConfiguratorProperty property;
    struct REDADatabase *database;
    struct MOXNetioConfiguratorConcurrency concurrency;
    uint32_t nextDestinationRouteKey;
    uint32_t nextEntryportRouteKey;
    struct REDACursorPerWorker *installedPluginsCursorPerWorker;
    struct REDACursorPerWorker *destinationRoutingCursorPerWorker;
    struct REDACursorPerWorker *entryportRoutingCursorPerWorker;
    int32_t state;
    int32_t activeTableCount;
    const struct MOXNetioConfiguratorStoppedListener *stoppedListener; /* not owned */
    int32_t equivalentAddressesSupported;                              /* never cleared */
};

/* The read-only area of an installed plugin: its alias list (its class name
 * first) and the network address it was installed with. */
struct MOXNetioConfiguratorPluginTableRecordRO {
    struct MOXNetioAliasList aliasList;
    PAVO_Transport_Address_t networkAddress;
};

/* The read-only area of a route. */
struct MOXNetioConfiguratorRoutingTableRecordRO {
    int32_t serviceTransportClass;
    struct MOXNetioAddressFilter serviceAddressRange;
    struct REDAWeakReference pluginWR;
};

/* Bytewise orders and the print forms of the two areas. */
PAVO_EXPORT int MOXNetioConfiguratorPluginTableRecordRO_compare(const void *a, const void *b);
PAVO_EXPORT void MOXNetioConfiguratorPluginTableRecordRO_print(const void *area, const char *name,
                                                               int indent);
PAVO_EXPORT int MOXNetioConfiguratorRoutingTableRecordRO_compare(const void *a, const void *b);
PAVO_EXPORT void MOXNetioConfiguratorRoutingTableRecordRO_print(const void *area, const char *name,
                                                                int indent);

/* ---- life cycle ---- */

/* A NULL property means MOX_NETIO_CONFIGURATOR_PROPERTY_DEFAULT. The
 * concurrency record is copied; the listener is kept, not copied. NULL on
 * failure, with nothing left in the database. */
PAVO_EXPORT struct MOXNetioConfigurator *MOXNetioConfigurator_newWithConcurrency(
    const struct MOXNetioConfiguratorProperty *property, struct REDADatabase *database,
    const struct MOXNetioConfiguratorConcurrency *concurrency,
    const struct MOXNetioConfiguratorStoppedListener *stoppedListener, struct REDAWorker *worker);
/* The same with one area for all three members of the concurrency. */
PAVO_EXPORT struct MOXNetioConfigurator *
MOXNetioConfigurator_new(const struct MOXNetioConfiguratorProperty *property,
                         struct REDADatabase *database, struct REDAExclusiveArea *ea,
                         const struct MOXNetioConfiguratorStoppedListener *stoppedListener,
                         struct REDAWorker *worker);
/* In the enabled state only: removes the three tables; the database finalizes
 * them once no cursor uses them, and the configurator is stopped after the
 * last. Always 1. */
PAVO_EXPORT int MOXNetioConfigurator_shutdown(struct MOXNetioConfigurator *self,
                                              struct REDAWorker *worker);
/* Frees a configurator that never got a table or is stopped; in any other
 * state logs a precondition failure and frees nothing. NULL is ignored. */
PAVO_EXPORT void MOXNetioConfigurator_delete(struct MOXNetioConfigurator *self,
                                             struct REDAWorker *worker);

PAVO_EXPORT int MOXNetioConfigurator_getProperty(struct MOXNetioConfigurator *self,
                                                 struct MOXNetioConfiguratorProperty *property);
/* Takes over use510CompatibleLocatorKinds only. */
PAVO_EXPORT int
MOXNetioConfigurator_setProperty(struct MOXNetioConfigurator *self,
                                 const struct MOXNetioConfiguratorProperty *property);
PAVO_EXPORT struct MOXNetioConfiguratorConcurrency *
MOXNetioConfigurator_getConcurrency(struct MOXNetioConfigurator *self);
/* Set once a plugin with are_addresses_equivalent was installed. */
PAVO_EXPORT int
MOXNetioConfigurator_areEquivalentAddressesSupported(struct MOXNetioConfigurator *self);

/* ---- installed plugins ---- */

/* Installs the plugin with its class name followed by aliasList (may be
 * empty; an overflowing list is cut and logged) and networkAddress (may be
 * all zero); a second plugin of one class with the same network address is
 * logged and installed too. The plugin stays the caller's. */
PAVO_EXPORT int MOXNetioConfigurator_installTransportPlugin(
    struct MOXNetioConfigurator *self, struct REDAWeakReference *pluginHandleOut,
    PAVO_Transport_Plugin *plugin, const struct MOXNetioAliasList *aliasList,
    const PAVO_Transport_Address_t *networkAddress, struct REDAWorker *worker);
/* Removes the record, not the routes that name it; 1 also for a handle that no
 * longer designates a plugin. */
PAVO_EXPORT int
MOXNetioConfigurator_uninstallTransportPlugin(struct MOXNetioConfigurator *self,
                                              const struct REDAWeakReference *pluginHandle,
                                              struct REDAWorker *worker);
/* The plugin the handle designates, its alias list and network address copied
 * out when asked, on the caller's started installed-plugins cursor; NULL
 * (logged) when it designates nothing. */
PAVO_EXPORT PAVO_Transport_Plugin *MOXNetioConfigurator_getTransportPlugin(
    struct MOXNetioConfigurator *self, struct MOXNetioAliasList *aliasListOut,
    PAVO_Transport_Address_t *networkAddressOut, const struct REDAWeakReference *pluginHandle,
    struct REDACursor *installedPluginsCursor, struct REDAWorker *worker);

/* ---- routes ----
 * The X forms take the caller's cursors: a routing cursor started and locked,
 * an installed-plugins cursor started; with NULL the operation starts its own
 * (locking only a routing table) and finishes it before returning. A NULL
 * range means the plugin's default range: every address whose network part
 * equals the plugin's network address. */

/* serviceClassGiven NULL: the route serves the plugin's own class id. The
 * same route added twice makes two records. */
PAVO_EXPORT int MOXNetioConfigurator_addDestinationRoute(
    struct MOXNetioConfigurator *self, int32_t serviceTransportClass,
    const struct MOXNetioAddressFilter *range, const struct REDAWeakReference *pluginHandle,
    const void *serviceClassGiven, struct REDAWorker *worker);
PAVO_EXPORT int MOXNetioConfigurator_addDestinationRouteX(
    struct MOXNetioConfigurator *self, int32_t serviceTransportClass,
    const struct MOXNetioAddressFilter *range, const struct REDAWeakReference *pluginHandle,
    const void *serviceClassGiven, struct REDACursor *routingCursor,
    struct REDACursor *installedPluginsCursor, struct REDAWorker *worker);
/* Entry-port routes always serve the plugin's own class id. */
PAVO_EXPORT int MOXNetioConfigurator_addEntryportRoute(struct MOXNetioConfigurator *self,
                                                       const struct MOXNetioAddressFilter *range,
                                                       const struct REDAWeakReference *pluginHandle,
                                                       struct REDAWorker *worker);
PAVO_EXPORT int MOXNetioConfigurator_addEntryportRouteX(
    struct MOXNetioConfigurator *self, const struct MOXNetioAddressFilter *range,
    const struct REDAWeakReference *pluginHandle, struct REDACursor *routingCursor,
    struct REDACursor *installedPluginsCursor, struct REDAWorker *worker);
/* Every destination (entry-port) route of the plugin, whatever its range. */
PAVO_EXPORT int
MOXNetioConfigurator_removeDestinationRoutes(struct MOXNetioConfigurator *self,
                                             const struct REDAWeakReference *pluginHandle,
                                             struct REDAWorker *worker);
PAVO_EXPORT int
MOXNetioConfigurator_removeEntryportRoutes(struct MOXNetioConfigurator *self,
                                           const struct REDAWeakReference *pluginHandle,
                                           struct REDAWorker *worker);
/* The plugin's routes: all with removeAll, else those whose range equals the
 * given one byte for byte. */
PAVO_EXPORT int MOXNetioConfigurator_removeDestinationRoutesX(
    struct MOXNetioConfigurator *self, const struct MOXNetioAddressFilter *range,
    const struct REDAWeakReference *pluginHandle, struct REDACursor *routingCursor,
    struct REDACursor *installedPluginsCursor, int removeAll, struct REDAWorker *worker);
PAVO_EXPORT int MOXNetioConfigurator_removeEntryportRoutesX(
    struct MOXNetioConfigurator *self, const struct MOXNetioAddressFilter *range,
    const struct REDAWeakReference *pluginHandle, struct REDACursor *routingCursor,
    struct REDACursor *installedPluginsCursor, int removeAll, struct REDAWorker *worker);
/* Gives each plugin without a destination (entry-port) route its default one;
 * the three tables stay locked for the whole walk. */
PAVO_EXPORT int MOXNetioConfigurator_addDefaultRoutes(struct MOXNetioConfigurator *self,
                                                      struct REDAWorker *worker);
/* Removes each plugin's default-range routes from both tables. */
PAVO_EXPORT int MOXNetioConfigurator_removeDefaultRoutes(struct MOXNetioConfigurator *self,
                                                         struct REDAWorker *worker);
/* 1 when a route of the cursor's (started) routing table has the handle. */
PAVO_EXPORT int MOXNetioConfigurator_isThereARoute(const struct REDAWeakReference *pluginHandle,
                                                   struct REDACursor *routingCursor);
/* 1 when a route of the named routing table has the handle and a range that
 * holds the address; the service class is not looked at. No table lock. */
PAVO_EXPORT int MOXNetioConfigurator_isAddressAllowedByRoutingTable(
    struct MOXNetioConfigurator *self, const char *routingTableName,
    const struct REDAWeakReference *pluginHandle, const PAVO_Transport_Address_t *address,
    struct REDAWorker *worker);

/* Starts a walk of the named routing table without a table lock: the routing
 * and installed-plugins cursors are started, pushed on the caller's cursor
 * stack (*cursorCount grows) and finished by the caller, in reverse order. */
PAVO_EXPORT int MOXNetioConfigurator_startMatch(struct MOXNetioConfigurator *self,
                                                struct REDACursor **routingCursorOut,
                                                struct REDACursor **installedPluginsCursorOut,
                                                struct REDACursor **cursorStack, int *cursorCount,
                                                const char *routingTableName,
                                                struct REDAWorker *worker);
/* The handle of the next route, in the order routes were added, that serves
 * the locator: same class id, a range holding the address, and a plugin whose
 * alias list is empty or shares an element with the locator's (an empty
 * locator list matches every plugin). 0 when none is left. */
PAVO_EXPORT int MOXNetioConfigurator_gotoNextMatch(struct REDAWeakReference *pluginHandleOut,
                                                   const struct MOXNetioLocatorInfo *locatorInfo,
                                                   struct REDACursor *routingCursor,
                                                   struct REDACursor *installedPluginsCursor);

/* ---- locators from interfaces and strings ----
 * A locator array is the caller's: the operations append after the *count
 * entries already there, never add a locator equal (default order) to one
 * present, and set *excess when something was left out for lack of room
 * (they still answer 1 then). A plugin qualifies when its alias list is empty
 * or shares an element with each given list that is not empty. */

struct MOXNetioConfiguratorPopulateParams {
    int32_t checkEntryportRoutes;   /* keep addresses an entry-port route admits */
    int32_t checkDestinationRoutes; /* keep addresses a destination route admits */
    int32_t multicastOnly;          /* keep multicast addresses only */
    int32_t keepHostName;           /* locators made from a host name keep a copy */
};

/* One locator per qualifying plugin: the plugin's parse of the transport
 * address string on the network address (the plugin's own when NULL), or,
 * without a string, the network address itself. */
PAVO_EXPORT int MOXNetioConfigurator_populateLocators(
    struct MOXNetioConfigurator *self, int *excess, int *count, struct MOXNetioLocator *array,
    int capacity, const PAVO_Transport_Address_t *networkAddress,
    const char *transportAddressString, uint32_t port, const struct MOXNetioAliasList *aliasListA,
    const struct MOXNetioAliasList *aliasListB,
    const struct MOXNetioConfiguratorPopulateParams *params, struct REDAWorker *worker);
/* The locators of every receive interface of every qualifying plugin that an
 * entry-port route of the plugin admits. */
PAVO_EXPORT int MOXNetioConfigurator_populateUnicastLocators(
    struct MOXNetioConfigurator *self, int *excess, int *count, struct MOXNetioLocator *array,
    int capacity, const struct MOXNetioAliasList *aliasListA, uint32_t port,
    const struct MOXNetioAliasList *aliasListB, struct REDAWorker *worker);
/* "network#transport", "#transport", a whole address, or a transport string. */
PAVO_EXPORT int MOXNetioConfigurator_populateLocatorsFromAddressString(
    struct MOXNetioConfigurator *self, int *excess, int *count, struct MOXNetioLocator *array,
    int capacity, const char *addressString, uint32_t port,
    const struct MOXNetioAliasList *aliasListA, const struct MOXNetioAliasList *aliasListB,
    const struct MOXNetioConfiguratorPopulateParams *params, struct REDAWorker *worker);
/* Splits at the first occurrence of separator: *alias NULL and *address the
 * whole string when there is none; else the alias part (at most 128
 * characters, not empty) copied into aliasBuffer and *address just after the
 * separator. */
PAVO_EXPORT int
MOXNetioConfigurator_splitLocatorString(const char **alias, const char **address,
                                        char aliasBuffer[MOX_NETIO_ALIAS_LIST_LENGTH_MAX + 1],
                                        const char *locatorString, const char *separator);
/* "aliases://address", "aliases://" (every interface locator of the matching
 * plugins) or an address string for the default alias list (NULL: empty). */
PAVO_EXPORT int MOXNetioConfigurator_populateLocatorsFromLocatorString(
    struct MOXNetioConfigurator *self, int *excess, int *count, struct MOXNetioLocator *array,
    int capacity, const char *locatorString, uint32_t port,
    const struct MOXNetioAliasList *defaultAliasList,
    const struct MOXNetioConfiguratorPopulateParams *params, struct REDAWorker *worker);
/* The fully qualified receive interfaces of the qualifying plugins that an
 * entry-port route admits; 0 when the output fills up. *excess is only set. */
PAVO_EXPORT int MOXNetioConfigurator_queryInterfaces(struct MOXNetioConfigurator *self, int *excess,
                                                     PAVO_Transport_Interface_t *interfaces,
                                                     int *count,
                                                     const struct MOXNetioAliasList *aliasList,
                                                     int capacity, struct REDAWorker *worker);

/* ---- queries about installed transports ---- */

struct MOXNetioTransportInfo {
    int32_t classId;
    int32_t messageSizeMax;
};

#define MOX_NETIO_TRANSPORT_CLASS_ID_LIST_LENGTH_MAX 8
/* A list holding the single id 0 restricts nothing. */
struct MOXNetioTransportClassIdList {
    int64_t length;
    int32_t value[MOX_NETIO_TRANSPORT_CLASS_ID_LIST_LENGTH_MAX];
};

PAVO_EXPORT int
MOXNetioConfigurator_getInstalledTransportPluginCount(struct MOXNetioConfigurator *self, int *count,
                                                      struct REDAWorker *worker);
/* 0 when more plugins exist than *capacity (the array holds the first ones). */
PAVO_EXPORT int MOXNetioConfigurator_getInstalledTransportPlugins(struct MOXNetioConfigurator *self,
                                                                  PAVO_Transport_Plugin **plugins,
                                                                  const int *capacity,
                                                                  struct REDAWorker *worker);
/* The first plugin of the class id in key order, or NULL. */
PAVO_EXPORT PAVO_Transport_Plugin *
MOXNetioConfigurator_getTransportPluginByClass(struct MOXNetioConfigurator *self, int32_t classId,
                                               struct REDAWorker *worker);
PAVO_EXPORT const char *
MOXNetioConfigurator_getTransportClassName(struct MOXNetioConfigurator *self, int32_t classId,
                                           struct REDAWorker *worker);
/* The first plugin whose alias list is empty or shares an element with the
 * given one (any plugin for an empty list), with its network address; NULL. */
PAVO_EXPORT PAVO_Transport_Plugin *MOXNetioConfigurator_getTransportPluginFromAlias(
    struct MOXNetioConfigurator *self, PAVO_Transport_Address_t *networkAddressOut,
    const struct MOXNetioAliasList *aliasList, struct REDAWorker *worker);
/* That plugin's class id, or -1. */
PAVO_EXPORT int32_t MOXNetioConfigurator_getTransportClassFromAlias(
    struct MOXNetioConfigurator *self, const struct MOXNetioAliasList *aliasList,
    struct REDAWorker *worker);
/* The class ids of the list's elements (at most 8, unknown names skipped); the
 * single id 0 for an empty list. 0 when no element names a plugin. */
PAVO_EXPORT int MOXNetioConfigurator_getTransportClassIdListFromAliasList(
    struct MOXNetioConfigurator *self, struct MOXNetioTransportClassIdList *list,
    const struct MOXNetioAliasList *aliasList, struct REDAWorker *worker);
/* The same for the first 128 characters of a text. */
PAVO_EXPORT int
MOXNetioConfigurator_getTransportClassIdListFromString(struct MOXNetioConfigurator *self,
                                                       struct MOXNetioTransportClassIdList *list,
                                                       const char *text, struct REDAWorker *worker);
/* What is asked of an installed plugin; 0 when it is not installed. */
PAVO_EXPORT int MOXNetioConfigurator_queryTransportPlugin(
    struct MOXNetioConfigurator *self, struct MOXNetioAliasList *aliasListOut,
    PAVO_Transport_Address_t *networkAddressOut, struct REDAWeakReference *pluginHandleOut,
    PAVO_Transport_Plugin *plugin, struct REDAWorker *worker);
/* The smallest message_size_max of the plugins that qualify against the alias
 * list (every plugin for NULL or empty); 0 when none. */
PAVO_EXPORT int MOXNetioConfigurator_getMinMaxMessageSize(struct MOXNetioConfigurator *self,
                                                          const struct MOXNetioAliasList *aliasList,
                                                          int32_t *size, struct REDAWorker *worker);
PAVO_EXPORT int MOXNetioConfigurator_getMaxMaxMessageSize(struct MOXNetioConfigurator *self,
                                                          int32_t *size, struct REDAWorker *worker);
/* {class id, message_size_max} per plugin in key order, at most capacity
 * (the rest left out with a warning). */
PAVO_EXPORT int MOXNetioConfigurator_getTransportInfo(struct MOXNetioConfigurator *self,
                                                      struct MOXNetioTransportInfo *info,
                                                      int *count, int capacity,
                                                      struct REDAWorker *worker);
/* 1 when some plugin's multicast flag is set. */
PAVO_EXPORT int MOXNetioConfigurator_hasMulticastInterface(struct MOXNetioConfigurator *self,
                                                           struct REDAWorker *worker);
/* Equal kinds and ports, and equal addresses or addresses the plugin of the
 * kind reports equivalent. */
PAVO_EXPORT int MOXNetioConfigurator_areLocatorsEquivalent(struct MOXNetioConfigurator *self,
                                                           const struct MOXNetioLocator *a,
                                                           const struct MOXNetioLocator *b,
                                                           struct REDAWorker *worker);
/* The address under which an initial peer equivalent to addressIn is listed
 * (a copy of it when the class's plugin offers no such operation). Always 1. */
PAVO_EXPORT int MOXNetioConfigurator_getEquivalentInitialPeerAddress(
    struct MOXNetioConfigurator *self, int *supported, int *changed,
    PAVO_Transport_Address_t *addressOut, const PAVO_Transport_Address_t *addressIn,
    int32_t classId, struct REDAWorker *worker);
/* out becomes a copy of a with the WAN address information of a and b merged. */
PAVO_EXPORT int MOXNetioConfigurator_combineAddresses(struct MOXNetioConfigurator *self,
                                                      struct MOXNetioLocator *out,
                                                      const struct MOXNetioLocator *a,
                                                      const struct MOXNetioLocator *b,
                                                      struct REDAWorker *worker);
/* 1 for a UDPv4, UDPv4 WAN or UDPv6 locator whose address is one of this
 * host's as the installed plugin of its kind knows them. */
PAVO_EXPORT int MOXNetioConfigurator_isLocalLocator(struct MOXNetioConfigurator *self,
                                                    const struct MOXNetioLocator *locator,
                                                    struct REDAWorker *worker);

/* Class ids as the property's use510CompatibleLocatorKinds sets them. */
PAVO_EXPORT int32_t
MOXNetioConfigurator_getShmemTransportClassId(const struct MOXNetioConfigurator *self);
PAVO_EXPORT int MOXNetioConfigurator_isShmemTransport(const struct MOXNetioConfigurator *self,
                                                      int32_t classId);
PAVO_EXPORT int32_t
MOXNetioConfigurator_getUdpv6TransportClassId(const struct MOXNetioConfigurator *self);
PAVO_EXPORT int MOXNetioConfigurator_isUdpv6Transport(const struct MOXNetioConfigurator *self,
                                                      int32_t classId);
PAVO_EXPORT int MOXNetioConfigurator_isUdpv4Transport(const struct MOXNetioConfigurator *self,
                                                      int32_t classId);
PAVO_EXPORT int MOXNetioConfigurator_isUdpv4WanTransport(const struct MOXNetioConfigurator *self,
                                                         int32_t classId);

PAVO_END_C_DECLS
#endif
