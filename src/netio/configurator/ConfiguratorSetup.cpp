// Putting the built-in transports into a configurator, taking them out again,
// and the entry ports of the installed transports.
#include <cstring>

#include "common/NetioCommon.h"
#include "configurator/ConfiguratorSubmodule.h"
#include "log/NetioLog.h"
#include "netio/netio_configuratorUtil.h"
#include "osapi/osapi_context.h"
#include "reda/reda_worker.h"
#include "transport/transport_udpWan.h"
#include "transport/transport_udpv4.h"

namespace {

// Unicast locators asked of the configurator for an entry-port list.
constexpr int kEntryportLocatorCapacity = 50;

// Returns by value a list made of one default name, used when a caller passes no alias list. At
// most MOX_NETIO_ALIAS_LIST_LENGTH_MAX characters of the text are copied, and strncpy fills the
// rest of that length with zeros when the text is shorter.
MOXNetioAliasList listOf(const char *text) {
    MOXNetioAliasList list{};
    std::strncpy(list.value, text, MOX_NETIO_ALIAS_LIST_LENGTH_MAX);
    return list;
}

// Gives a pointer into the worker's own activity context, not a copy, so it must not outlive that
// context. A missing worker or a worker without a context yields null, which is handed on to the
// category check as it is.
const uint32_t *categoryOf(const REDAWorker *worker) {
    return worker != nullptr && worker->activityContext != nullptr
               ? &worker->activityContext->category
               : nullptr;
}

// Set-up failures also pass when the worker's activity asks for them.
void logSetupFailure(const REDAWorker *worker, const MOXLogMessage *message, const char *what) {
    // Either gate is enough: the module's masks, or the category of the worker's activity. A
    // worker can thus get these messages while the masks have exceptions switched off.
    if (MOXLog_isEnabled(MOXNetioLog_g_instrumentationMask, MOXNetioLog_g_submoduleMask,
                         MOX_LOG_BIT_EXCEPTION, kSubmodule) ||
        MOXLog_isCategoryEnabled(categoryOf(worker), MOX_LOG_BIT_EXCEPTION)) {
        // The method name is written out so that the message names the public function instead of
        // this helper. __LINE__ is the same for every failure reported here, so only the message
        // template and the text in what tell them apart.
        MOXLogMessageParamString_printWithParams(
            MOX_LOG_PRINT_FORMAT_MASK_ALL, MOX_LOG_BIT_EXCEPTION, MODULE_NETIO, __FILE__, __LINE__,
            "MOXNetioConfiguratorUtil_setupTransportPlugin", message, "%s", what);
    }
}

// Compares every byte with PAVO_TRANSPORT_ADDRESS_INVALID, the value that stands for "no address
// chosen" in this code.
bool isZero(const PAVO_Transport_Address_t &address) {
    return std::memcmp(&address, &PAVO_TRANSPORT_ADDRESS_INVALID, sizeof address) == 0;
}

// Installs a plugin just created, or deletes it again.
PAVO_Transport_Plugin *install(PAVO_Transport_Plugin *plugin, REDAWeakReference *handleOut,
                               MOXNetioConfigurator *configurator, const MOXNetioAliasList &aliases,
                               const PAVO_Transport_Address_t &network, const char *failure,
                               REDAWorker *worker) {
    // The caller must pass a plugin that is not null, since the failure path calls through it. The
    // range is passed as null, so both routes of a built-in transport are added without an address
    // filter.
    if (!MOXNetioConfiguratorUtil_setupTransportPlugin(handleOut, configurator, &aliases, &network,
                                                       nullptr, plugin, worker)) {
        // The set-up call does not call delete_cEA when it fails, and the caller gets only null
        // back, so this is the last place that still holds the pointer. Without the deletion the
        // plugin would leak.
        plugin->delete_cEA(plugin, worker);
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, failure);
        return nullptr;
    }
    return plugin;
}

using UdpConstructor = PAVO_Transport_Plugin *(*)(const PAVO_Transport_UDP_Property *,
                                                  PAVO_Transport_UDP_SocketFactory *,
                                                  PAVO_Transport_UDP_InterfaceListener *,
                                                  MOXClock *);

// Shared path of the three UDP transports, which differ only in constructor, default property and
// default alias. They have no network address parameter and are installed with
// PAVO_TRANSPORT_ADDRESS_INVALID.
PAVO_Transport_Plugin *setupUdp(UdpConstructor create, const PAVO_Transport_UDP_Property &defaults,
                                const char *defaultAlias, REDAWeakReference *handleOut,
                                MOXNetioConfigurator *configurator, MOXClock *clock,
                                PAVO_Transport_UDP_SocketFactory *socketFactory,
                                const MOXNetioAliasList *aliasList,
                                const PAVO_Transport_UDP_Property *property, REDAWorker *worker) {
    // A given property replaces the defaults as a whole; the two are not merged. A caller who
    // wants to change one field has to start from a copy of the defaults.
    const PAVO_Transport_UDP_Property chosen = property != nullptr ? *property : defaults;
    PAVO_Transport_Plugin *plugin = create(&chosen, socketFactory, nullptr, clock);
    if (plugin == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "plugin");
        return nullptr;
    }
    // Only a null pointer selects the default alias. A list that is given but empty is kept empty,
    // and that is a different thing: by the rule stated for qualifies, a plugin with an empty list
    // matches whatever lists are asked for.
    const MOXNetioAliasList aliases = aliasList != nullptr ? *aliasList : listOf(defaultAlias);
    return install(plugin, handleOut, configurator, aliases, PAVO_TRANSPORT_ADDRESS_INVALID,
                   "setup", worker);
}

} // namespace

extern "C" {

// Works in three steps: install the plugin, add its destination route, add its entry port route.
// The later steps need the handle that the first one fills in. If a route fails, the clean-up
// function is run on that handle, and 0 is returned; the plugin object itself stays the caller's
// to delete.
int MOXNetioConfiguratorUtil_setupTransportPlugin(struct REDAWeakReference *pluginHandleOut,
                                                  struct MOXNetioConfigurator *configurator,
                                                  const struct MOXNetioAliasList *aliasList,
                                                  const PAVO_Transport_Address_t *networkAddress,
                                                  const struct MOXNetioAddressFilter *range,
                                                  PAVO_Transport_Plugin *plugin,
                                                  struct REDAWorker *worker) {
    const MOXNetioAliasList empty{};
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    // The property is checked before anything is installed because its classid is read for the
    // destination route below. A null alias list or network address is swapped for an empty value,
    // so the install call gets a real pointer for both.
    if (plugin == nullptr || plugin->property == nullptr ||
        !MOXNetioConfigurator_installTransportPlugin(
            configurator, &handle, plugin, aliasList != nullptr ? aliasList : &empty,
            networkAddress != nullptr ? networkAddress : &PAVO_TRANSPORT_ADDRESS_INVALID, worker)) {
        logSetupFailure(worker, &MOX_LOG_FAILURE_TEMPLATE, "Install transport plugin");
        return 0;
    }
    bool routed = MOXNetioConfigurator_addDestinationRoute(configurator, plugin->property->classid,
                                                           range, &handle, nullptr, worker) != 0;
    // The entry port route is tried only once the destination route is in, and each failure logs
    // its own text. Both end in the same roll-back.
    if (!routed) {
        logSetupFailure(worker, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "Destination route");
    } else if (!MOXNetioConfigurator_addEntryportRoute(configurator, range, &handle, worker)) {
        logSetupFailure(worker, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "Entry port route");
        routed = false;
    }
    if (!routed) {
        (void)MOXNetioConfiguratorUtil_cleanupTransportPlugin(configurator, &handle, worker);
        return 0;
    }
    // The handle is written only on full success, so after a failure the caller's variable keeps
    // its old value.
    if (pluginHandleOut != nullptr) {
        *pluginHandleOut = handle;
    }
    return 1;
}

// Creates the plugin first and settles the network address second, because generating an address
// needs the class id from the plugin's property.
PAVO_Transport_Plugin *MOXNetioConfiguratorUtil_setupIntraPlugin(
    struct REDAWeakReference *pluginHandleOut, PAVO_Transport_Address_t *networkAddress,
    struct MOXNetioConfigurator *configurator, uint32_t p, uint32_t q, uint32_t r,
    struct MOXClock *clock, const struct MOXNetioAliasList *aliasList,
    const PAVO_Transport_Intra_Property_t *property, struct REDAWorker *worker) {
    // A given property is taken whole, zero fields included; the defaults below are filled in only
    // when the pointer is null.
    PAVO_Transport_Intra_Property_t chosen{};
    if (property != nullptr) {
        chosen = *property;
    } else {
        chosen.parent.classid = PAVO_TRANSPORT_CLASSID_INTRA;
        chosen.parent.address_bit_count = 0;
        chosen.parent.properties_bitmap = PAVO_TRANSPORT_PROPERTY_BIT_BUFFER_ALWAYS_LOANED;
        chosen.parent.gather_send_buffer_count_max =
            PAVO_TRANSPORT_INTRA_GATHER_SEND_BUFFER_COUNT_MAX_DEFAULT;
        chosen.parent.message_size_max = PAVO_TRANSPORT_INTRA_MESSAGE_SIZE_MAX_DEFAULT;
        chosen.parent.max_interface_count = -1;
        chosen.received_message_count_max = PAVO_TRANSPORT_INTRA_RECEIVED_MESSAGE_COUNT_MAX_DEFAULT;
        chosen.receive_buffer_size = PAVO_TRANSPORT_INTRA_RECEIVE_BUFFER_SIZE_DEFAULT;
    }
    PAVO_Transport_Plugin *plugin = PAVO_Transport_Intra_newI(&chosen, clock);
    if (plugin == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "!plugin");
        return nullptr;
    }
    PAVO_Transport_Address_t local{};
    // The reference lets the generated address land directly in the caller's variable, or in a
    // local one when none was given. As it is written before the install step, the caller may see
    // a new address even if null is returned.
    PAVO_Transport_Address_t &network = networkAddress != nullptr ? *networkAddress : local;
    // An address the caller has already set is used unchanged; p, q and r matter only when one has
    // to be generated.
    if (isZero(network) && !MOXNetioConfiguratorUtil_generateDefaultNetworkAddress96(
                               &network, plugin->property->classid, p, q, r, 0)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "generate default network address");
        // The plugin is not installed yet, so deleting it is all the undoing needed.
        plugin->delete_cEA(plugin, worker);
        return nullptr;
    }
    const MOXNetioAliasList aliases = aliasList != nullptr ? *aliasList : listOf("intra");
    return install(plugin, pluginHandleOut, configurator, aliases, network, "setup", worker);
}

PAVO_Transport_Plugin *MOXNetioConfiguratorUtil_setupShmemPlugin(
    struct REDAWeakReference *pluginHandleOut, const PAVO_Transport_Address_t *networkAddress,
    struct MOXNetioConfigurator *configurator, struct MOXClock *clock,
    const struct MOXNetioAliasList *aliasList, const PAVO_Transport_Shmem_Property_t *property,
    struct REDAWorker *worker) {
    // Unlike the intra and UDP set-ups, no default property is chosen here: a null property goes
    // straight to the constructor.
    PAVO_Transport_Plugin *plugin = PAVO_Transport_Shmem_newI(property, clock);
    if (plugin == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "plugin");
        return nullptr;
    }
    const MOXNetioAliasList aliases = aliasList != nullptr ? *aliasList : listOf("shmem");
    return install(plugin, pluginHandleOut, configurator, aliases,
                   networkAddress != nullptr ? *networkAddress : PAVO_TRANSPORT_ADDRESS_INVALID,
                   "setup transport plugin", worker);
}

PAVO_Transport_Plugin *MOXNetioConfiguratorUtil_setupUDPv4Plugin(
    struct REDAWeakReference *pluginHandleOut, struct MOXNetioConfigurator *configurator,
    struct MOXClock *clock, PAVO_Transport_UDP_SocketFactory *socketFactory,
    const struct MOXNetioAliasList *aliasList, const PAVO_Transport_UDP_Property *property,
    struct REDAWorker *worker) {
    return setupUdp(PAVO_Transport_UDPv4_newI, PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT, "udpv4",
                    pluginHandleOut, configurator, clock, socketFactory, aliasList, property,
                    worker);
}

PAVO_Transport_Plugin *MOXNetioConfiguratorUtil_setupUDPv4WanPlugin(
    struct REDAWeakReference *pluginHandleOut, struct MOXNetioConfigurator *configurator,
    struct MOXClock *clock, PAVO_Transport_UDP_SocketFactory *socketFactory,
    const struct MOXNetioAliasList *aliasList, const PAVO_Transport_UDP_Property *property,
    struct REDAWorker *worker) {
    return setupUdp(PAVO_Transport_UDPv4_WAN_newI, PAVO_TRANSPORT_UDPV4_WAN_PROPERTY_DEFAULT,
                    "udpv4_wan", pluginHandleOut, configurator, clock, socketFactory, aliasList,
                    property, worker);
}

PAVO_Transport_Plugin *MOXNetioConfiguratorUtil_setupUDPv6Plugin(
    struct REDAWeakReference *pluginHandleOut, struct MOXNetioConfigurator *configurator,
    struct MOXClock *clock, PAVO_Transport_UDP_SocketFactory *socketFactory,
    const struct MOXNetioAliasList *aliasList, const PAVO_Transport_UDP_Property *property,
    struct REDAWorker *worker) {
    return setupUdp(PAVO_Transport_UDPv6_newI, PAVO_TRANSPORT_UDPV6_PROPERTY_DEFAULT, "udpv6",
                    pluginHandleOut, configurator, clock, socketFactory, aliasList, property,
                    worker);
}

// Undoes the set-up in reverse: entry port routes, destination routes, then the plugin the routes
// refer to. It stops at the first failure, so on 0 the remaining steps have not been tried and the
// plugin is still installed or partly routed.
int MOXNetioConfiguratorUtil_cleanupTransportPlugin(struct MOXNetioConfigurator *configurator,
                                                    const struct REDAWeakReference *pluginHandle,
                                                    struct REDAWorker *worker) {
    if (!MOXNetioConfigurator_removeEntryportRoutes(configurator, pluginHandle, worker)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "remove entryport route");
        return 0;
    }
    if (!MOXNetioConfigurator_removeDestinationRoutes(configurator, pluginHandle, worker)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "remove destination route");
        return 0;
    }
    if (!MOXNetioConfigurator_uninstallTransportPlugin(configurator, pluginHandle, worker)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "uninstall transport plugin");
        return 0;
    }
    return 1;
}

// Looks up one matching plugin at a time and removes it until the lookup finds none. No match at
// all therefore counts as success, while a failure returns 0 with the earlier plugins already
// gone.
int MOXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(
    struct MOXNetioConfigurator *configurator, const struct MOXNetioAliasList *aliasList,
    struct REDAWorker *worker) {
    PAVO_Transport_Plugin *previous = nullptr;
    while (PAVO_Transport_Plugin *plugin = MOXNetioConfigurator_getTransportPluginFromAlias(
               configurator, nullptr, aliasList, worker)) {
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        // The alias lookup yields a plugin pointer, but the clean-up works on a handle, hence this
        // second query.
        if (!MOXNetioConfigurator_queryTransportPlugin(configurator, nullptr, nullptr, &handle,
                                                       plugin, worker)) {
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "transport plugin");
            return 0;
        }
        // A plugin still there after its clean-up would be found for ever.
        if (plugin == previous ||
            !MOXNetioConfiguratorUtil_cleanupTransportPlugin(configurator, &handle, worker)) {
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "transport plugin");
            return 0;
        }
        // Kept only for comparison and never followed, so it does not matter whether the object
        // still exists.
        previous = plugin;
    }
    return 1;
}

int MOXNetioConfiguratorUtil_populateEntryports(struct MOXNetioConfigurator *configurator,
                                                struct MOXNetioLocatorInfo *entryports, int *count,
                                                int capacity,
                                                const struct MOXNetioAliasList *aliasList,
                                                uint32_t port, int32_t transportPriority,
                                                struct REDAWorker *worker) {
    MOXNetioLocator locators[kEntryportLocatorCapacity];
    int found = 0;
    int excess = 0;
    const MOXNetioAliasList empty{};
    const MOXNetioAliasList &list = aliasList != nullptr ? *aliasList : empty;
    *count = 0;
    // The count was set to 0 beforehand, so a failure here leaves the caller with an empty result.
    if (!MOXNetioConfigurator_populateUnicastLocators(configurator, &excess, &found, locators,
                                                      kEntryportLocatorCapacity, &list, port,
                                                      &empty, worker)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "unicast locators");
        return 0;
    }
    // Running into the fixed limit of 50 only warns and does not change the result, unlike a
    // caller's array that is too small.
    if (excess) {
        MOXNetioLog_warn(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_EXCESS_LOCATORS_sd, list.value,
                         kEntryportLocatorCapacity);
    }
    int result = 1;
    int kept = found;
    // With 12 locators found and a capacity of 8, the first 8 are stored, count becomes 8 and the
    // result is 0. A 0 can therefore come with usable entries. A negative capacity is treated as
    // 0, so nothing is written.
    if (found > capacity) {
        MOXNetioLog_paramString(MOX_LOG_BIT_WARN, kSubmodule, "%s",
                                "*** SKIPPING some locators; not enough room  ***");
        kept = capacity < 0 ? 0 : capacity;
        result = 0;
    }
    for (int i = 0; i < kept; ++i) {
        // Resets the whole entry first, so members not set below hold no leftovers from the
        // caller's array. Every entry gets the same priority and its own copy of the alias list.
        entryports[i] = MOXNetioLocatorInfo{};
        entryports[i].locator = locators[i];
        entryports[i].transport_priority = transportPriority;
        entryports[i].aliasList = list;
    }
    *count = kept;
    return result;
}

} // extern "C"
