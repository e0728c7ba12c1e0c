// The configurator's locators: from receive interfaces, from the locator
// strings users write, and the fully qualified receive interfaces.
#include <cstring>

#include "common/NetioCommon.h"
#include "configurator/ConfiguratorSubmodule.h"
#include "configurator/ConfiguratorTables.h"
#include "log/NetioLog.h"
#include "netio/netio_configurator.h"
#include "netio/netio_configuratorUtil.h"
#include "osapi/osapi_log.h"
#include "transport/transport_address.h"

namespace {

using pavo::netio::InstalledPlugin;
using pavo::netio::TableCursor;

// Interfaces asked of a plugin at a time.
constexpr int kInterfaceCapacity = 64;
// Characters of a network address before the separator.
constexpr size_t kNetworkAddressTextMax = 72;
constexpr MOXNetioConfiguratorPopulateParams kNoParams = {0, 0, 0, 0};
constexpr MOXNetioAliasList kEmptyList = {};

const MOXNetioAliasList &orEmpty(const MOXNetioAliasList *list) {
    return list != nullptr ? *list : kEmptyList;
}

void formatError(const char *what, const char *text) {
    MOXNetioLog_exception(kSubmodule, &MOX_LOG_BAD_STRING_FORMAT_ss, what,
                          text != nullptr ? text : "");
}

// The caller's locator array: appends after the counted entries, without
// duplicates, until capacity.
class LocatorArray {
  public:
    LocatorArray(MOXNetioLocator *array, int *count, int capacity, int *excess)
        : array_(array), count_(count), capacity_(capacity), excess_(excess) {
        *excess_ = 0;
    }
    bool contains(const MOXNetioLocator &l) const {
        return MOXNetioLocator_isContainedInArray(&l, *count_, array_) != 0;
    }
    // False, with the excess flag set and the warning logged, when full.
    bool room(const char *listText) {
        if (*count_ < capacity_) {
            return true;
        }
        MOXNetioLog_warn(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_EXCESS_LOCATORS_sd, listText,
                         capacity_);
        *excess_ = 1;
        return false;
    }
    // The entry is the array's from here on: no host name of it is freed.
    MOXNetioLocator &next() {
        MOXNetioLocator &slot = array_[*count_];
        MOXNetioLocator_initialize(&slot);
        return slot;
    }
    void commit() { ++*count_; }

  private:
    MOXNetioLocator *array_;
    int *count_;
    int capacity_;
    int *excess_;
};

bool handleOf(REDACursor *cursor, REDAWeakReference &handle) {
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_getWeakReference(cursor, &failReason, &handle)) {
        MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "plugin WR");
        return false;
    }
    return true;
}

PAVO_Transport_Address_t qualified(const PAVO_Transport_Address_t &network,
                                   const PAVO_Transport_Address_t &transport,
                                   const PAVO_Transport_Plugin *plugin) {
    PAVO_Transport_Address_t out;
    MOXNetioConfiguratorUtil_assembleFullyQualifiedAddress(&out, &network, &transport,
                                                           pavo::netio::addressBitCount(plugin));
    return out;
}

// The plugin's receive interfaces, at most kInterfaceCapacity; false when the
// plugin has none to give or fails.
bool receiveInterfaces(PAVO_Transport_Plugin *plugin,
                       PAVO_Transport_Interface_t (&interfaces)[kInterfaceCapacity], int &count,
                       bool &more) {
    int32_t moreFound = 0;
    int32_t reported = 0;
    if (plugin->get_receive_interfaces_cEA == nullptr ||
        !plugin->get_receive_interfaces_cEA(plugin, &moreFound, &reported, interfaces,
                                            kInterfaceCapacity)) {
        return false;
    }
    count = reported < 0 ? 0 : (reported > kInterfaceCapacity ? kInterfaceCapacity : reported);
    more = moreFound != 0 || reported > kInterfaceCapacity;
    return true;
}

enum class Walk { Go, Done, Failed };

// Step for one plugin of MOXNetioConfigurator_populateLocators.
Walk addPluginLocator(MOXNetioConfigurator *self, LocatorArray &out, const InstalledPlugin &p,
                      const REDAWeakReference &handle, const PAVO_Transport_Address_t *network,
                      const char *transportString, uint32_t port, const MOXNetioAliasList &listA,
                      const MOXNetioConfiguratorPopulateParams &params, REDAWorker *worker) {
    PAVO_Transport_Plugin *plugin = p.plugin;
    MOXNetioLocator made;
    MOXNetioLocator_initialize(&made);
    bool fromHostName = false;
    if (transportString != nullptr) {
        PAVO_Transport_Address_t transport = PAVO_TRANSPORT_ADDRESS_INVALID;
        const int parsed = plugin->string_to_address_cEA != nullptr
                               ? plugin->string_to_address_cEA(plugin, &transport, transportString)
                               : 0;
        switch (parsed) {
        case 1:
            break;
        case 2:
            MOXNetioLog_local(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_RESOLVE_HOSTNAME_PLUGIN_ss,
                              transportString, p.record->aliasList.value);
            transport = PAVO_TRANSPORT_ADDRESS_INVALID;
            fromHostName = true;
            break;
        case 3:
            fromHostName = true;
            break;
        default:
            MOXNetioLog_warn(kSubmodule, &MOX_LOG_BAD_STRING_FORMAT_ss, p.record->aliasList.value,
                             transportString);
            return Walk::Go;
        }
        made.address =
            qualified(network != nullptr ? *network : p.record->networkAddress, transport, plugin);
    } else {
        made.address = network != nullptr ? *network : PAVO_TRANSPORT_ADDRESS_INVALID;
    }
    made.kind = pavo::netio::classIdOf(plugin);
    made.port = port;
    const bool multicast = pavo::netio::isMulticastForClass(made.kind, made.address);
    if (params.checkEntryportRoutes &&
        !MOXNetioConfigurator_isAddressAllowedByRoutingTable(
            self, MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, &handle, &made.address,
            worker)) {
        return Walk::Go;
    }
    if (params.checkDestinationRoutes &&
        !MOXNetioConfigurator_isAddressAllowedByRoutingTable(
            self, MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, &handle, &made.address,
            worker)) {
        return Walk::Go;
    }
    if ((params.multicastOnly && !multicast) || (multicast && plugin->multicast_enabled == 0)) {
        return Walk::Go;
    }
    if (out.contains(made)) {
        return Walk::Go;
    }
    if (!out.room(listA.value)) {
        return Walk::Done;
    }
    MOXNetioLocator &slot = out.next();
    slot.kind = made.kind;
    slot.address = made.address;
    slot.port = made.port;
    if (params.keepHostName && fromHostName) {
        slot.hostName = pavo::netio::copyHostName(transportString);
        if (slot.hostName == nullptr) {
            MOXNetioLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                                  static_cast<int>(std::strlen(transportString)));
            return Walk::Failed;
        }
    }
    out.commit();
    return Walk::Go;
}

} // namespace

extern "C" {

int MOXNetioConfigurator_populateLocators(struct MOXNetioConfigurator *self, int *excess,
                                          int *count, struct MOXNetioLocator *array, int capacity,
                                          const PAVO_Transport_Address_t *networkAddress,
                                          const char *transportAddressString, uint32_t port,
                                          const struct MOXNetioAliasList *aliasListA,
                                          const struct MOXNetioAliasList *aliasListB,
                                          const struct MOXNetioConfiguratorPopulateParams *params,
                                          struct REDAWorker *worker) {
    int excessLocal = 0;
    LocatorArray out(array, count, capacity, excess != nullptr ? excess : &excessLocal);
    TableCursor plugins(self->installedPluginsCursorPerWorker,
                        MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, true, worker);
    if (!plugins) {
        return 0;
    }
    const MOXNetioConfiguratorPopulateParams &p = params != nullptr ? *params : kNoParams;
    REDACursor_gotoTopFnc(plugins.get());
    while (REDACursor_gotoNextFnc(plugins.get())) {
        InstalledPlugin installed;
        if (!pavo::netio::currentPlugin(plugins.get(), installed)) {
            return 0;
        }
        if (!pavo::netio::qualifies(installed.record->aliasList, aliasListB, aliasListA)) {
            continue;
        }
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        if (!handleOf(plugins.get(), handle)) {
            return 0;
        }
        switch (addPluginLocator(self, out, installed, handle, networkAddress,
                                 transportAddressString, port, orEmpty(aliasListA), p, worker)) {
        case Walk::Go:
            break;
        case Walk::Done:
            return 1;
        case Walk::Failed:
            return 0;
        }
    }
    return 1;
}

int MOXNetioConfigurator_populateUnicastLocators(
    struct MOXNetioConfigurator *self, int *excess, int *count, struct MOXNetioLocator *array,
    int capacity, const struct MOXNetioAliasList *aliasListA, uint32_t port,
    const struct MOXNetioAliasList *aliasListB, struct REDAWorker *worker) {
    int excessLocal = 0;
    int *excessOut = excess != nullptr ? excess : &excessLocal;
    LocatorArray out(array, count, capacity, excessOut);
    TableCursor plugins(self->installedPluginsCursorPerWorker,
                        MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, true, worker);
    if (!plugins) {
        return 0;
    }
    const char *listText = orEmpty(aliasListA).value;
    REDACursor_gotoTopFnc(plugins.get());
    while (REDACursor_gotoNextFnc(plugins.get())) {
        InstalledPlugin installed;
        if (!pavo::netio::currentPlugin(plugins.get(), installed)) {
            return 0;
        }
        if (!pavo::netio::qualifies(installed.record->aliasList, aliasListA, aliasListB)) {
            continue;
        }
        PAVO_Transport_Plugin *plugin = installed.plugin;
        PAVO_Transport_Interface_t interfaces[kInterfaceCapacity];
        int interfaceCount = 0;
        bool more = false;
        if (!receiveInterfaces(plugin, interfaces, interfaceCount, more)) {
            continue;
        }
        if (more) {
            MOXNetioLog_warn(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_EXCESS_INTERFACES_sd, listText,
                             kInterfaceCapacity);
            *excessOut = 1;
        }
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        if (!handleOf(plugins.get(), handle)) {
            return 0;
        }
        for (int i = 0; i < interfaceCount; ++i) {
            MOXNetioLocator made;
            MOXNetioLocator_initialize(&made);
            made.kind = pavo::netio::classIdOf(plugin);
            made.address =
                qualified(installed.record->networkAddress, interfaces[i].address, plugin);
            made.port = port;
            if (plugin->is_valid_entry_port != nullptr &&
                !plugin->is_valid_entry_port(plugin, &made.address, static_cast<int32_t>(port))) {
                continue;
            }
            if (!MOXNetioConfigurator_isAddressAllowedByRoutingTable(
                    self, MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, &handle,
                    &made.address, worker) ||
                out.contains(made)) {
                continue;
            }
            if (!out.room(listText)) {
                return 1;
            }
            MOXNetioLocator &slot = out.next();
            slot.kind = made.kind;
            slot.address = made.address;
            slot.port = made.port;
            out.commit();
        }
    }
    return 1;
}

int MOXNetioConfigurator_populateLocatorsFromAddressString(
    struct MOXNetioConfigurator *self, int *excess, int *count, struct MOXNetioLocator *array,
    int capacity, const char *addressString, uint32_t port,
    const struct MOXNetioAliasList *aliasListA, const struct MOXNetioAliasList *aliasListB,
    const struct MOXNetioConfiguratorPopulateParams *params, struct REDAWorker *worker) {
    if (addressString == nullptr || addressString[0] == '\0') {
        formatError("<address>", addressString);
        return 0;
    }
    int excessLocal = 0;
    int *excessOut = excess != nullptr ? excess : &excessLocal;
    PAVO_Transport_Address_t network{};
    const PAVO_Transport_Address_t *networkGiven = nullptr;
    const char *transport = addressString;
    const char *separator = std::strchr(addressString, self->property.networkAddressSeparator);
    if (self->property.networkAddressSeparator != '\0' && separator != nullptr) {
        const size_t length = static_cast<size_t>(separator - addressString);
        if (length > 0) {
            if (length > kNetworkAddressTextMax) {
                MOXNetioLog_exception(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                                      static_cast<int>(kNetworkAddressTextMax),
                                      static_cast<int>(length));
                return 0;
            }
            char text[kNetworkAddressTextMax + 1];
            std::memcpy(text, addressString, length);
            text[length] = '\0';
            if (!PAVO_Transport_Address_from_string(&network, text)) {
                formatError("<network_address>", addressString);
                return 0;
            }
            networkGiven = &network;
        }
        transport = separator + 1;
    } else if (PAVO_Transport_Address_from_string(&network, addressString)) {
        // A whole 16-byte address in text is the locator's address itself.
        if (!MOXNetioConfigurator_populateLocators(self, excessOut, count, array, capacity,
                                                   &network, nullptr, port, aliasListA, aliasListB,
                                                   params, worker)) {
            formatError("<network_address>", addressString);
            return 0;
        }
        transport = nullptr;
    }
    if (transport != nullptr) {
        if (transport[0] == '\0') {
            formatError("<transport_address>", addressString);
            return 0;
        }
        if (!MOXNetioConfigurator_populateLocators(self, excessOut, count, array, capacity,
                                                   networkGiven, transport, port, aliasListA,
                                                   aliasListB, params, worker)) {
            formatError("<transport_address>", addressString);
            return 0;
        }
    }
    if (*excessOut) {
        MOXNetioLog_warn(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_EXCESS_LOCATORS_sd, addressString,
                         capacity);
    }
    return 1;
}

int MOXNetioConfigurator_splitLocatorString(const char **alias, const char **address,
                                            char aliasBuffer[MOX_NETIO_ALIAS_LIST_LENGTH_MAX + 1],
                                            const char *locatorString, const char *separator) {
    const char *found = separator != nullptr && separator[0] != '\0'
                            ? std::strstr(locatorString, separator)
                            : nullptr;
    if (found == nullptr) {
        *alias = nullptr;
        *address = locatorString;
        return 1;
    }
    const size_t length = static_cast<size_t>(found - locatorString);
    if (length > MOX_NETIO_ALIAS_LIST_LENGTH_MAX) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                              MOX_NETIO_ALIAS_LIST_LENGTH_MAX, static_cast<int>(length));
        return 0;
    }
    if (length == 0) {
        formatError("<alias>", locatorString);
        return 0;
    }
    std::memcpy(aliasBuffer, locatorString, length);
    aliasBuffer[length] = '\0';
    *alias = aliasBuffer;
    *address = found + std::strlen(separator);
    return 1;
}

int MOXNetioConfigurator_populateLocatorsFromLocatorString(
    struct MOXNetioConfigurator *self, int *excess, int *count, struct MOXNetioLocator *array,
    int capacity, const char *locatorString, uint32_t port,
    const struct MOXNetioAliasList *defaultAliasList,
    const struct MOXNetioConfiguratorPopulateParams *params, struct REDAWorker *worker) {
    if (locatorString == nullptr || locatorString[0] == '\0') {
        formatError("<locator>", locatorString);
        return 0;
    }
    int excessLocal = 0;
    int *excessOut = excess != nullptr ? excess : &excessLocal;
    *excessOut = 0;
    const char *alias = nullptr;
    const char *address = nullptr;
    char aliasBuffer[MOX_NETIO_ALIAS_LIST_LENGTH_MAX + 1];
    if (!MOXNetioConfigurator_splitLocatorString(&alias, &address, aliasBuffer, locatorString,
                                                 self->property.aliasAddressSeparator)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "split locator into alias and address");
        return 0;
    }
    MOXNetioAliasList list = orEmpty(defaultAliasList);
    if (alias != nullptr) {
        list = MOXNetioAliasList{};
        std::strncpy(list.value, alias, MOX_NETIO_ALIAS_LIST_LENGTH_MAX);
    }
    if (address[0] != '\0') {
        if (!MOXNetioConfigurator_populateLocatorsFromAddressString(self, excessOut, count, array,
                                                                    capacity, address, port, &list,
                                                                    &kEmptyList, params, worker)) {
            formatError("<address_string>", locatorString);
            return 0;
        }
    } else if (params == nullptr || !params->multicastOnly) {
        if (!MOXNetioConfigurator_populateUnicastLocators(self, excessOut, count, array, capacity,
                                                          &list, port, &kEmptyList, worker)) {
            formatError("<alias>", locatorString);
            return 0;
        }
    }
    if (*excessOut) {
        MOXNetioLog_warn(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_EXCESS_LOCATORS_sd, locatorString,
                         capacity);
    }
    return 1;
}

int MOXNetioConfigurator_queryInterfaces(struct MOXNetioConfigurator *self, int *excess,
                                         PAVO_Transport_Interface_t *interfacesOut, int *count,
                                         const struct MOXNetioAliasList *aliasList, int capacity,
                                         struct REDAWorker *worker) {
    TableCursor plugins(self->installedPluginsCursorPerWorker,
                        MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, true, worker);
    if (!plugins) {
        return 0;
    }
    *count = 0;
    const char *listText = orEmpty(aliasList).value;
    REDACursor_gotoTopFnc(plugins.get());
    while (REDACursor_gotoNextFnc(plugins.get())) {
        InstalledPlugin installed;
        if (!pavo::netio::currentPlugin(plugins.get(), installed)) {
            return 0;
        }
        if (!pavo::netio::qualifies(installed.record->aliasList, aliasList, nullptr)) {
            continue;
        }
        PAVO_Transport_Interface_t interfaces[kInterfaceCapacity];
        int interfaceCount = 0;
        bool more = false;
        if (!receiveInterfaces(installed.plugin, interfaces, interfaceCount, more)) {
            MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "interface");
            return 0;
        }
        if (more) {
            if (excess != nullptr) {
                *excess = 1;
            }
            MOXNetioLog_warn(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_EXCESS_INTERFACES_sd, listText,
                             kInterfaceCapacity);
        }
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        if (!handleOf(plugins.get(), handle)) {
            return 0;
        }
        for (int i = 0; i < interfaceCount; ++i) {
            PAVO_Transport_Interface_t item = interfaces[i];
            item.address =
                qualified(installed.record->networkAddress, item.address, installed.plugin);
            if (!MOXNetioConfigurator_isAddressAllowedByRoutingTable(
                    self, MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, &handle,
                    &item.address, worker)) {
                continue;
            }
            if (*count >= capacity) {
                MOXNetioLog_warn(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_EXCESS_INTERFACES_sd,
                                 listText, capacity);
                return 0;
            }
            interfacesOut[(*count)++] = item;
        }
    }
    return 1;
}

} // extern "C"
