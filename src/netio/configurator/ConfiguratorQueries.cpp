// The configurator's queries about installed transports.
#include <cstring>

#include "common/NetioCommon.h"
#include "configurator/ConfiguratorSubmodule.h"
#include "configurator/ConfiguratorTables.h"
#include "log/NetioLog.h"
#include "netio/netio_configurator.h"
#include "netio/netio_configuratorUtil.h"
#include "pavo/atomic.hpp"
#include "transport/transport_shmem.h"
#include "transport/transport_udpWan.h"
#include "transport/transport_udpv4.h"

namespace {

using pavo::netio::InstalledPlugin;
using pavo::netio::TableCursor;

// Calls visit(plugin record) for each installed plugin in key order until it
// answers false; false when the walk could not be made or a record is
// broken. A locked walk holds the table for its whole length.
template <class Visit>
bool walkPlugins(MOXNetioConfigurator *self, bool lock, REDAWorker *worker, Visit visit) {
    TableCursor plugins(self->installedPluginsCursorPerWorker,
                        MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, lock, worker);
    if (!plugins) {
        return false;
    }
    REDACursor_gotoTopFnc(plugins.get());
    while (REDACursor_gotoNextFnc(plugins.get())) {
        InstalledPlugin installed;
        if (!pavo::netio::currentPlugin(plugins.get(), installed)) {
            return false;
        }
        if (!visit(installed)) {
            break;
        }
    }
    return true;
}

int32_t messageSizeMax(const PAVO_Transport_Plugin *plugin) {
    return plugin->property != nullptr ? plugin->property->message_size_max : 0;
}

bool use510(const MOXNetioConfigurator *self) {
    return pavo::loadRelaxed(self->property.use510CompatibleLocatorKinds) != 0;
}

} // namespace

extern "C" {

int MOXNetioConfigurator_getInstalledTransportPluginCount(struct MOXNetioConfigurator *self,
                                                          int *count, struct REDAWorker *worker) {
    int n = 0;
    if (!walkPlugins(self, true, worker, [&](const InstalledPlugin &) {
            ++n;
            return true;
        })) {
        return 0;
    }
    *count = n;
    return 1;
}

int MOXNetioConfigurator_getInstalledTransportPlugins(struct MOXNetioConfigurator *self,
                                                      PAVO_Transport_Plugin **plugins,
                                                      const int *capacity,
                                                      struct REDAWorker *worker) {
    int n = 0;
    bool fits = true;
    if (!walkPlugins(self, true, worker, [&](const InstalledPlugin &p) {
            if (n >= *capacity) {
                fits = false;
                return false;
            }
            plugins[n++] = p.plugin;
            return true;
        })) {
        return 0;
    }
    return fits ? 1 : 0;
}

PAVO_Transport_Plugin *
MOXNetioConfigurator_getTransportPluginByClass(struct MOXNetioConfigurator *self, int32_t classId,
                                               struct REDAWorker *worker) {
    PAVO_Transport_Plugin *found = nullptr;
    (void)walkPlugins(self, true, worker, [&](const InstalledPlugin &p) {
        if (pavo::netio::classIdOf(p.plugin) == classId) {
            found = p.plugin;
            return false;
        }
        return true;
    });
    return found;
}

const char *MOXNetioConfigurator_getTransportClassName(struct MOXNetioConfigurator *self,
                                                       int32_t classId, struct REDAWorker *worker) {
    PAVO_Transport_Plugin *plugin =
        MOXNetioConfigurator_getTransportPluginByClass(self, classId, worker);
    return plugin != nullptr && plugin->get_class_name_cEA != nullptr
               ? plugin->get_class_name_cEA(plugin)
               : nullptr;
}

PAVO_Transport_Plugin *MOXNetioConfigurator_getTransportPluginFromAlias(
    struct MOXNetioConfigurator *self, PAVO_Transport_Address_t *networkAddressOut,
    const struct MOXNetioAliasList *aliasList, struct REDAWorker *worker) {
    PAVO_Transport_Plugin *found = nullptr;
    (void)walkPlugins(self, false, worker, [&](const InstalledPlugin &p) {
        if (!pavo::netio::qualifies(p.record->aliasList, aliasList, nullptr)) {
            return true;
        }
        found = p.plugin;
        if (networkAddressOut != nullptr) {
            *networkAddressOut = p.record->networkAddress;
        }
        return false;
    });
    return found;
}

int32_t MOXNetioConfigurator_getTransportClassFromAlias(struct MOXNetioConfigurator *self,
                                                        const struct MOXNetioAliasList *aliasList,
                                                        struct REDAWorker *worker) {
    PAVO_Transport_Plugin *plugin =
        MOXNetioConfigurator_getTransportPluginFromAlias(self, nullptr, aliasList, worker);
    return plugin != nullptr ? pavo::netio::classIdOf(plugin) : PAVO_TRANSPORT_CLASSID_INVALID;
}

int MOXNetioConfigurator_getTransportClassIdListFromAliasList(
    struct MOXNetioConfigurator *self, struct MOXNetioTransportClassIdList *list,
    const struct MOXNetioAliasList *aliasList, struct REDAWorker *worker) {
    *list = MOXNetioTransportClassIdList{};
    if (pavo::netio::isEmpty(aliasList)) {
        list->length = 1;
        list->value[0] = PAVO_TRANSPORT_CLASSID_ANY;
        return 1;
    }
    MOXNetioAliasList rest = *aliasList;
    MOXNetioAliasList element{};
    while (list->length < MOX_NETIO_TRANSPORT_CLASS_ID_LIST_LENGTH_MAX &&
           MOXNetioAliasList_split(&rest, &element, &rest)) {
        // An empty element ("a,,b") names no transport; looked up, it would
        // name whichever plugin comes first.
        if (pavo::netio::isEmpty(element)) {
            continue;
        }
        const int32_t classId =
            MOXNetioConfigurator_getTransportClassFromAlias(self, &element, worker);
        if (classId != PAVO_TRANSPORT_CLASSID_INVALID) {
            list->value[list->length++] = classId;
        }
    }
    return list->length > 0 ? 1 : 0;
}

int MOXNetioConfigurator_getTransportClassIdListFromString(
    struct MOXNetioConfigurator *self, struct MOXNetioTransportClassIdList *list, const char *text,
    struct REDAWorker *worker) {
    MOXNetioAliasList aliasList{};
    if (text != nullptr) {
        std::strncpy(aliasList.value, text, MOX_NETIO_ALIAS_LIST_LENGTH_MAX);
    }
    if (!MOXNetioConfigurator_getTransportClassIdListFromAliasList(self, list, &aliasList,
                                                                   worker)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                              "cannot get TransportClassIdList from AliasList");
        return 0;
    }
    return 1;
}

int MOXNetioConfigurator_queryTransportPlugin(struct MOXNetioConfigurator *self,
                                              struct MOXNetioAliasList *aliasListOut,
                                              PAVO_Transport_Address_t *networkAddressOut,
                                              struct REDAWeakReference *pluginHandleOut,
                                              PAVO_Transport_Plugin *plugin,
                                              struct REDAWorker *worker) {
    TableCursor plugins(self->installedPluginsCursorPerWorker,
                        MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, false, worker);
    if (!plugins) {
        return 0;
    }
    int failReason = REDA_RETURN_OK;
    InstalledPlugin installed;
    if (!REDACursor_gotoKeyEqual(plugins.get(), &failReason, &plugin)) {
        MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Key in \"%s\" table.\n",
                                      MOX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
        return 0;
    }
    if (!pavo::netio::currentPlugin(plugins.get(), installed)) {
        return 0;
    }
    if (pluginHandleOut != nullptr &&
        !REDACursor_lookupWeakReference(plugins.get(), &failReason, pluginHandleOut)) {
        MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "plugin WR");
        return 0;
    }
    if (aliasListOut != nullptr) {
        *aliasListOut = installed.record->aliasList;
    }
    if (networkAddressOut != nullptr) {
        *networkAddressOut = installed.record->networkAddress;
    }
    return 1;
}

int MOXNetioConfigurator_getMinMaxMessageSize(struct MOXNetioConfigurator *self,
                                              const struct MOXNetioAliasList *aliasList,
                                              int32_t *size, struct REDAWorker *worker) {
    bool any = false;
    int32_t smallest = 0;
    if (!walkPlugins(self, true, worker, [&](const InstalledPlugin &p) {
            if (pavo::netio::qualifies(p.record->aliasList, aliasList, nullptr)) {
                const int32_t s = messageSizeMax(p.plugin);
                smallest = any && smallest < s ? smallest : s;
                any = true;
            }
            return true;
        })) {
        return 0;
    }
    *size = any ? smallest : 0;
    return 1;
}

int MOXNetioConfigurator_getMaxMaxMessageSize(struct MOXNetioConfigurator *self, int32_t *size,
                                              struct REDAWorker *worker) {
    bool any = false;
    int32_t largest = 0;
    if (!walkPlugins(self, true, worker, [&](const InstalledPlugin &p) {
            const int32_t s = messageSizeMax(p.plugin);
            largest = any && largest > s ? largest : s;
            any = true;
            return true;
        })) {
        return 0;
    }
    *size = any ? largest : 0;
    return 1;
}

int MOXNetioConfigurator_getTransportInfo(struct MOXNetioConfigurator *self,
                                          struct MOXNetioTransportInfo *info, int *count,
                                          int capacity, struct REDAWorker *worker) {
    *count = 0;
    if (!walkPlugins(self, true, worker, [&](const InstalledPlugin &p) {
            if (*count >= capacity) {
                MOXNetioLog_warn(kSubmodule, &MOX_NETIO_LOG_CONFIGURATOR_EXCESS_TRANSPORTS_dd,
                                 capacity);
                return false;
            }
            info[*count].classId = pavo::netio::classIdOf(p.plugin);
            info[*count].messageSizeMax = messageSizeMax(p.plugin);
            ++*count;
            return true;
        })) {
        return 0;
    }
    return 1;
}

int MOXNetioConfigurator_hasMulticastInterface(struct MOXNetioConfigurator *self,
                                               struct REDAWorker *worker) {
    bool found = false;
    (void)walkPlugins(self, false, worker, [&](const InstalledPlugin &p) {
        found = pavo::loadRelaxed(p.plugin->multicast_enabled) != 0;
        return !found;
    });
    return found ? 1 : 0;
}

int MOXNetioConfigurator_areLocatorsEquivalent(struct MOXNetioConfigurator *self,
                                               const struct MOXNetioLocator *a,
                                               const struct MOXNetioLocator *b,
                                               struct REDAWorker *worker) {
    if (a->kind != b->kind || a->port != b->port) {
        return 0;
    }
    if (std::memcmp(&a->address, &b->address, sizeof a->address) == 0) {
        return 1;
    }
    PAVO_Transport_Plugin *plugin =
        MOXNetioConfigurator_getTransportPluginByClass(self, a->kind, worker);
    if (plugin == nullptr || plugin->are_addresses_equivalent == nullptr) {
        return 0;
    }
    return plugin->are_addresses_equivalent(plugin, &a->address, &b->address) != 0 ? 1 : 0;
}

int MOXNetioConfigurator_getEquivalentInitialPeerAddress(struct MOXNetioConfigurator *self,
                                                         int *supported, int *changed,
                                                         PAVO_Transport_Address_t *addressOut,
                                                         const PAVO_Transport_Address_t *addressIn,
                                                         int32_t classId,
                                                         struct REDAWorker *worker) {
    if (supported != nullptr) {
        *supported = 0;
    }
    if (changed != nullptr) {
        *changed = 0;
    }
    const PAVO_Transport_Address_t in = *addressIn; // the output may be the input
    PAVO_Transport_Plugin *plugin =
        MOXNetioConfigurator_getTransportPluginByClass(self, classId, worker);
    if (plugin == nullptr || plugin->get_equivalent_initial_peer_address == nullptr) {
        *addressOut = in;
        return 1;
    }
    if (supported != nullptr) {
        *supported = 1;
    }
    plugin->get_equivalent_initial_peer_address(addressOut, &in);
    if (changed != nullptr) {
        *changed = std::memcmp(addressOut, &in, sizeof in) != 0 ? 1 : 0;
    }
    return 1;
}

int MOXNetioConfigurator_combineAddresses(struct MOXNetioConfigurator *self,
                                          struct MOXNetioLocator *out,
                                          const struct MOXNetioLocator *a,
                                          const struct MOXNetioLocator *b,
                                          struct REDAWorker *worker) {
    const PAVO_Transport_Address_t addressA = a->address;
    const PAVO_Transport_Address_t addressB = b->address; // out may be b
    if (!MOXNetioLocator_copy(out, a)) {
        char text[MOX_NETIO_LOCATOR_STRING_BUFFER_SIZE];
        if (MOXNetioLocator_toString(a, nullptr, text, sizeof text)) {
            MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                          "Locator %s", text);
        } else {
            MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PRINT_TEMPLATE,
                                          "Converting locator to string.");
        }
        return 0;
    }
    PAVO_Transport_Plugin *plugin =
        MOXNetioConfigurator_getTransportPluginByClass(self, a->kind, worker);
    PAVO_Transport_UDP_combine_addresses(plugin, &out->address, &addressA, &addressB);
    return 1;
}

int MOXNetioConfigurator_isLocalLocator(struct MOXNetioConfigurator *self,
                                        const struct MOXNetioLocator *locator,
                                        struct REDAWorker *worker) {
    const int32_t kind = locator->kind;
    if (kind != PAVO_TRANSPORT_CLASSID_UDPv4 && kind != PAVO_TRANSPORT_CLASSID_UDPv4_WAN &&
        kind != MOXNetioConfigurator_getUdpv6TransportClassId(self)) {
        return 0;
    }
    PAVO_Transport_Plugin *plugin =
        MOXNetioConfigurator_getTransportPluginByClass(self, kind, worker);
    return plugin != nullptr && PAVO_Transport_UDP_is_local_address(plugin, &locator->address) ? 1
                                                                                               : 0;
}

int32_t MOXNetioConfigurator_getShmemTransportClassId(const struct MOXNetioConfigurator *self) {
    return use510(self) ? PAVO_TRANSPORT_CLASSID_SHMEM_510 : PAVO_TRANSPORT_CLASSID_SHMEM;
}

int MOXNetioConfigurator_isShmemTransport(const struct MOXNetioConfigurator *self,
                                          int32_t classId) {
    return classId == MOXNetioConfigurator_getShmemTransportClassId(self) ? 1 : 0;
}

int32_t MOXNetioConfigurator_getUdpv6TransportClassId(const struct MOXNetioConfigurator *self) {
    return use510(self) ? PAVO_TRANSPORT_CLASSID_UDPv6_510 : PAVO_TRANSPORT_CLASSID_UDPv6;
}

int MOXNetioConfigurator_isUdpv6Transport(const struct MOXNetioConfigurator *self,
                                          int32_t classId) {
    return classId == MOXNetioConfigurator_getUdpv6TransportClassId(self) ? 1 : 0;
}

int MOXNetioConfigurator_isUdpv4Transport(const struct MOXNetioConfigurator *, int32_t classId) {
    return classId == PAVO_TRANSPORT_CLASSID_UDPv4 ? 1 : 0;
}

int MOXNetioConfigurator_isUdpv4WanTransport(const struct MOXNetioConfigurator *, int32_t classId) {
    return classId == PAVO_TRANSPORT_CLASSID_UDPv4_WAN ? 1 : 0;
}

int MOXNetioConfiguratorUtil_isShmemPluginValid(struct MOXNetioConfigurator *self,
                                                PAVO_Transport_Plugin **invalidPlugin,
                                                struct REDAWorker *worker) {
    bool valid = true;
    (void)walkPlugins(self, false, worker, [&](const InstalledPlugin &p) {
        if (pavo::netio::classIdOf(p.plugin) == PAVO_TRANSPORT_CLASSID_SHMEM &&
            !PAVO_Transport_Shmem_is_valid(p.plugin)) {
            valid = false;
            if (invalidPlugin != nullptr) {
                *invalidPlugin = p.plugin;
            }
            return false;
        }
        return true;
    });
    return valid ? 1 : 0;
}

} // extern "C"
