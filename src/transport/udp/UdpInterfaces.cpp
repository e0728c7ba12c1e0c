// Interface changes of the UDP transports: the tracker's callback that moves
// multicast sockets and memberships to the new interface table, the receive
// interfaces reported to peers and the fake interface.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

#include "osapi/osapi_socket.h"
#include "transport/transport_udpWan.h"
#include "udp/UdpData.h"
#include "udp/UdpRetire.h"

using namespace pavo::transport::udp;

namespace {

using RecvResource = PAVO_Transport_UDP_RecvResource_t;
using SendResource = PAVO_Transport_UDP_SendResource_t;
using Interface = PAVO_Transport_IP_Interface_t;

PAVO_Transport_UDP *asUdp(PAVO_Transport_Plugin *p) {
    return reinterpret_cast<PAVO_Transport_UDP *>(p);
}

void addressText(const PAVO_Transport_UDP *t, const PAVO_Transport_Address_t *a, char *out) {
    if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        PAVO_Transport_SocketUtil_V6Address_to_string(a->network_ordered_value, out);
    } else {
        PAVO_Transport_SocketUtil_V4Address_to_string(a->network_ordered_value + 12, out);
    }
}

bool hasMulticast(const Interface &i) {
    return (i.flags & PAVO_TRANSPORT_IP_INTERFACE_FLAG_MULTICAST) != 0;
}

// The same entry: an interface deleted and made again under another index is
// a new one, whose groups are joined again and whose multicast sockets are made
// again, even when it took the old address back before the change was seen.
bool equalWithFlags(const PAVO_Transport_UDP *t, const Interface &a, const Interface &b) {
    return PAVO_Transport_IP_interfacesAreEqual(&a, &b, t->family) && a.flags == b.flags &&
           a.index == b.index;
}

// Unchanged: the same entry at the same address. An IPv6 entry keeps its
// sockets and groups while its interface keeps its index, but the table still
// takes a new address in.
bool unchanged(const PAVO_Transport_UDP *t, const Interface &a, const Interface &b) {
    return equalWithFlags(t, a, b) && std::memcmp(&a.address, &b.address, sizeof(a.address)) == 0;
}

int32_t requiredFlags(const PAVO_Transport_UDP *t) {
    return PAVO_TRANSPORT_IP_INTERFACE_FLAG_UP |
           (t->property.ignore_nonrunning_interfaces ? PAVO_TRANSPORT_IP_INTERFACE_FLAG_RUNNING
                                                     : 0);
}

const char *kindText(int32_t kind) {
    switch (kind) {
    case 0:
        return "DELETED";
    case 1:
        return "NEW";
    case 2:
        return "CHANGED";
    default:
        return "<UNKNOWN>";
    }
}

bool isCurrentAddress(const PAVO_Transport_UDP *t, const PAVO_Transport_Address_t *a) {
    for (int32_t i = 0; i < t->interface_count; ++i) {
        if (std::memcmp(&t->interfaces[i].address, a, sizeof(*a)) == 0) {
            return true;
        }
    }
    return false;
}

// Takes an interface out of use: groups left, its sockets retired.
void takeDown(PAVO_Transport_UDP *t, const Interface &iface, int32_t slot) {
    PAVO_Transport_UDP_updateMulticastSendSockets(t, &iface, slot, 0);
    PAVO_Transport_UDP_updateMulticastReceiveSockets(t, &iface, 0);
    if (t->multicast_sockets != nullptr && t->multicast_sockets[slot] != kNoSocket) {
        const int gone = t->multicast_sockets[slot];
        pavo::storeRelaxed(t->multicast_sockets[slot], kNoSocket);
        retireSocket(t, gone);
        --t->multicast_socket_count;
    }
}

void notifyFake(PAVO_Transport_UDP *t) {
    if (t->network_listener.on_interface_change != nullptr) {
        PAVO_Transport_Interface_t record{};
        record.transport_classid = t->fake_interface.transport_classid;
        record.address = t->fake_interface.address;
        record.status = t->fake_interface.status;
        t->network_listener.on_interface_change(t->network_listener.listener_data, &t->parent,
                                                &record, 0);
    }
}

// One record per local WAN address, then the fake interface, by rank.
int32_t wanReceiveInterfaces(PAVO_Transport_UDP *t, int32_t *found_more,
                             PAVO_Transport_Interface_t *array, int32_t array_size) {
    int32_t n = 0;
    if (t->wan_state != nullptr) {
        REDASkiplist *list = &t->wan_state->local_address_mapping_table.list.list;
        for (REDASkiplistNode *node = list->head != nullptr ? list->head->forward[0] : nullptr;
             node != nullptr; node = node->forward[0]) {
            if (n >= array_size) {
                *found_more = 1;
                break;
            }
            const auto *m = static_cast<const PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo *>(
                node->userData);
            array[n] = PAVO_Transport_Interface_t{};
            array[n].transport_classid = PAVO_TRANSPORT_CLASSID_UDPv4_WAN;
            array[n].address = m->address;
            array[n].status = 1;
            array[n].rank = m->interface_word;
            ++n;
        }
    }
    if (!*found_more && t->fake_interface_asserted && n < array_size) {
        array[n] = PAVO_Transport_Interface_t{};
        array[n].transport_classid = PAVO_TRANSPORT_CLASSID_UDPv4_WAN;
        array[n].address = t->fake_interface.address;
        ++n;
    }
    std::qsort(array, static_cast<size_t>(n), sizeof(*array), PAVO_Transport_UDP_rankCmpFunc);
    return n;
}

} // namespace

extern "C" {

void PAVO_Transport_UDP_updateMulticastReceiveSockets(PAVO_Transport_UDP *t, const Interface *iface,
                                                      int change) {
    char ifaceText[80];
    addressText(t, &iface->address, ifaceText);
    PAVO_TransportLog_local(kUdpSubmodule, &PAVO_TRANSPORT_LOG_UDP_INTERFACE_FLAG_ssX, iface->name,
                            ifaceText, iface->flags);
    const bool v6 = t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6;
    const int dropOption = v6 ? IPV6_LEAVE_GROUP : IP_DROP_MEMBERSHIP;
    const int addOption = v6 ? IPV6_JOIN_GROUP : IP_ADD_MEMBERSHIP;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&t->multicast_recv_resources);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        auto *r = reinterpret_cast<RecvResource *>(n);
        if (r->socket < 0 || pavo::loadAcquire(r->shut_down)) {
            continue;
        }
        char group[80];
        addressText(t, &r->multicast_address, group);
        if (change == 0 || change == 2) {
            PAVO_TransportLog_local(
                kUdpSubmodule,
                &PAVO_TRANSPORT_LOG_UDP_ATTEMPTING_TO_ACTION_ADDRESS_PORT_SOCKET_ssdd,
                "drop multicast group", group, r->port, r->socket);
            if (PAVO_Transport_UDP_setMulticastGroupOption(t, r->socket, dropOption, iface,
                                                           &r->multicast_address)) {
                PAVO_TransportLog_local(
                    kUdpSubmodule,
                    &PAVO_TRANSPORT_LOG_UDP_SUCCEEDED_TO_ACTION_ADDRESS_PORT_SOCKET_ssdd,
                    "drop multicast group", group, r->port, r->socket);
            } else {
                PAVO_TransportLog_local(kUdpSubmodule,
                                        &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX,
                                        "DROP_MEMBERSHIP", static_cast<unsigned>(errno));
                PAVO_TransportLog_local(
                    kUdpSubmodule,
                    &PAVO_TRANSPORT_LOG_UDP_FAILED_TO_ACTION_ADDRESS_PORT_SOCKET_ssdd,
                    "drop multicast group", group, r->port, r->socket);
            }
        }
        if (change == 1 || change == 2) {
            PAVO_TransportLog_local(
                kUdpSubmodule,
                &PAVO_TRANSPORT_LOG_UDP_ATTEMPTING_TO_ACTION_ADDRESS_PORT_SOCKET_ssdd,
                "join multicast group", group, r->port, r->socket);
            errno = 0;
            const int ok = PAVO_Transport_UDP_setMulticastGroupOption(t, r->socket, addOption,
                                                                      iface, &r->multicast_address);
            const int e = errno;
            if (!ok) {
                PAVO_TransportLog_local(kUdpSubmodule,
                                        &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX,
                                        "ADD_MEMBERSHIP", static_cast<unsigned>(e));
                PAVO_TransportLog_local(kUdpSubmodule, &MOX_LOG_ANY_s,
                                        "Multicast address may have already been added to "
                                        "interface.");
            }
            if (!ok && e != 0) {
                PAVO_TransportLog_local(
                    kUdpSubmodule,
                    &PAVO_TRANSPORT_LOG_UDP_FAILED_TO_ACTION_ADDRESS_PORT_SOCKET_ssdd,
                    "join multicast group", group, r->port, r->socket);
                continue;
            }
            const PAVO_Transport_RecvResource_t handle = r;
            sendUnblockMessage(t, &handle, 0, nullptr, true);
            PAVO_TransportLog_local(
                kUdpSubmodule, &PAVO_TRANSPORT_LOG_UDP_SUCCEEDED_TO_ACTION_ADDRESS_PORT_SOCKET_ssdd,
                "join multicast group", group, r->port, r->socket);
        }
    }
}

int PAVO_Transport_UDP_updateInterfaces(PAVO_Transport_UDP *t, int *changed_out) {
    *changed_out = 0;
    int32_t newCount = 0;
    const int querySocket = t->aux_unicast_socket != -1 ? t->aux_unicast_socket : t->unisocket;
    if (!PAVO_Transport_IP_query_interfaces(
            &t->parent, t->interface_tracker, &t->scratch_interfaces, &newCount,
            &t->scratch_interface_capacity, requiredFlags(t), 0, querySocket)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "query interfaces failed");
        return 0;
    }
    PAVO_Transport_IP_InterfaceFilter filter{PAVO_Transport_UDP_onIPInterface};
    if (!PAVO_Transport_IP_selectValidInterfaces(&t->parent, t->scratch_interfaces,
                                                 &t->loopback_address, &newCount,
                                                 t->ignore_loopback, &filter)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "select interfaces failed");
        return 0;
    }
    Interface *fresh = t->scratch_interfaces;
    const int32_t oldCount = t->interface_count;
    // b. nothing changed
    bool same = newCount == oldCount;
    for (int32_t i = 0; same && i < oldCount; ++i) {
        bool found = false;
        for (int32_t j = 0; j < newCount && !found; ++j) {
            found = unchanged(t, t->interfaces[i], fresh[j]);
        }
        same = found;
    }
    if (same) {
        return 1;
    }
    *changed_out = 1;
    // c. where each current interface goes; vanished or changed ones go down
    int32_t *map = nullptr;
    int32_t mapCapacity = 0;
    if (oldCount > 0 && !PAVO_Transport_UDP_allocateIntArray(t, &map, oldCount, &mapCapacity)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "allocateIntArray failed");
        return 0;
    }
    for (int32_t i = 0; i < oldCount; ++i) {
        map[i] = -1;
        for (int32_t j = 0; j < newCount; ++j) {
            if (equalWithFlags(t, t->interfaces[i], fresh[j])) {
                map[i] = j;
                break;
            }
        }
        if (map[i] == -1 && hasMulticast(t->interfaces[i])) {
            takeDown(t, t->interfaces[i], i);
        }
    }
    bool failed = false;
    // d. own arrays of the multicast send resources
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&t->multicast_send_resources);
         n != nullptr && !failed; n = REDAInlineListNode_getNext(n)) {
        auto *r = reinterpret_cast<SendResource *>(n);
        if (r->multicast_sockets == nullptr) {
            continue;
        }
        int32_t capacity = 0;
        if (!PAVO_Transport_UDP_remapMultisocketArray(t, &r->multicast_sockets, map, oldCount,
                                                      r->multicast_socket_capacity, newCount,
                                                      &capacity)) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                        "remapMultisocketArray failed");
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                        "interface mapping failed for send resources ");
            failed = true;
            break;
        }
        pavo::storeRelease(r->multicast_socket_capacity, capacity);
    }
    // e. the transport's multicast send sockets
    if (!failed && t->multicast_sockets != nullptr) {
        int32_t capacity = 0;
        if (!PAVO_Transport_UDP_remapMultisocketArray(t, &t->multicast_sockets, map, oldCount,
                                                      t->multicast_socket_capacity, newCount,
                                                      &capacity)) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                        "interface mapping failed for me->_multisocket");
            failed = true;
        } else {
            pavo::storeRelease(t->multicast_socket_capacity, capacity);
            t->multicast_socket_count = 0;
            for (int32_t i = 0; i < capacity; ++i) {
                t->multicast_socket_count += t->multicast_sockets[i] != kNoSocket ? 1 : 0;
            }
        }
    } else if (!failed && newCount > 0 && t->property.multicast_enabled && t->unisocket != -1) {
        int32_t capacity = 0;
        int32_t *sockets = nullptr;
        if (!PAVO_Transport_UDP_allocateIntArray(t, &sockets, newCount, &capacity)) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                        "allocateIntArray failed");
            failed = true;
        } else {
            for (int32_t i = 0; i < capacity; ++i) {
                sockets[i] = kNoSocket;
            }
            t->multicast_socket_count = 0;
            publishMulticastSockets(t, sockets, capacity);
        }
    }
    // f. new interfaces come up (an address whose flags changed counts as new)
    for (int32_t j = 0; j < newCount && !failed; ++j) {
        bool known = false;
        for (int32_t i = 0; i < oldCount && !known; ++i) {
            known = map[i] == j;
        }
        if (known || !hasMulticast(fresh[j])) {
            continue;
        }
        PAVO_Transport_UDP_updateMulticastSendSockets(t, &fresh[j], j, 2);
        PAVO_Transport_UDP_updateMulticastReceiveSockets(t, &fresh[j], 1);
        if (t->multicast_sockets != nullptr && t->multicast_sockets[j] == kNoSocket) {
            const int s = createMulticastSocket(t, &fresh[j]);
            if (s == -1) {
                char text[80];
                addressText(t, &fresh[j].address, text);
                PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                            "multicast socket");
                PAVO_TransportLog_paramString(MOX_LOG_BIT_EXCEPTION, kUdpSubmodule,
                                              "interface address: %s\n", text);
            } else {
                pavo::storeRelease(t->multicast_sockets[j], s);
                ++t->multicast_socket_count;
            }
        }
    }
    if (!failed) {
        // g. swap the tables
        Interface *old = t->interfaces;
        const int32_t oldCapacity = t->interface_capacity;
        t->interfaces = fresh;
        t->interface_capacity = t->scratch_interface_capacity;
        t->interface_count = newCount;
        t->scratch_interfaces = old;
        t->scratch_interface_capacity = oldCapacity;
    }
    PAVO_Transport_UDP_freeIntArray(t, map, mapCapacity);
    // Sockets and arrays this change retired, or earlier ones sends still held.
    releaseRetired(t);
    // h. WAN local addresses and the send resources that depend on them
    if (!failed && isWan(t) && t->wan_state != nullptr) {
        if (!PAVO_Transport_UDP_populateWanAddresses(t)) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                        "populate WAN addresses");
            failed = true;
        } else {
            PAVO_Transport_UDP_refreshUnicastSendResources(t);
        }
    }
    if (failed) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "interface update failed");
        return 0;
    }
    return 1;
}

int PAVO_Transport_UDP_OnInterfaceChangeCallback(
    void *transport, struct MOXOsapiInterfaceTracker *,
    const struct MOXOsapiInterfaceTrackerEvent *event) {
    auto *t = static_cast<PAVO_Transport_UDP *>(transport);
    PAVO_Transport_Interface_t record{};
    record.transport_classid = -1;
    int32_t kind = -1;
    const char *name = nullptr;
    if (event != nullptr && event->interfaceDescription != nullptr) {
        const MOXOsapiSocket_InterfaceDescription *d = event->interfaceDescription;
        record.transport_classid = t->property.parent.classid;
        kind = event->kind;
        name = d->name;
        PAVO_Transport_SocketUtil_Address_to_transportAddress(d->address, &record.address,
                                                              t->family);
    } else if (event != nullptr) {
        kind = event->kind;
    }
    char text[80];
    addressText(t, &record.address, text);
    if (name == nullptr || name[0] == '\0') {
        PAVO_TransportLog_local(kUdpSubmodule, &PAVO_TRANSPORT_LOG_INTERFACE_CHANGED_ss, text,
                                kindText(kind));
    } else {
        PAVO_TransportLog_local(kUdpSubmodule, &PAVO_TRANSPORT_LOG_INTERFACE_CHANGED_sss, text,
                                name, kindText(kind));
    }
    MutexGuard guard(t->mutex);
    if (!guard.ok()) {
        return 0;
    }
    const int32_t multicastBefore = t->parent.multicast_enabled;
    int changed = 0;
    const int ok = PAVO_Transport_UDP_updateInterfaces(t, &changed);
    if (ok && !changed) {
        return 1;
    }
    const PAVO_Transport_Listener listener = t->network_listener;
    record.status = isCurrentAddress(t, &record.address) ? 1 : 0;
    const int32_t multicastChanged = t->parent.multicast_enabled != multicastBefore ? 1 : 0;
    guard.release();
    if (listener.on_interface_change != nullptr) {
        listener.on_interface_change(listener.listener_data, &t->parent, &record, multicastChanged);
    }
    return 1;
}

int PAVO_Transport_UDP_get_receive_interfaces_cEA(PAVO_Transport_Plugin *plugin,
                                                  int32_t *found_more, int32_t *count_out,
                                                  PAVO_Transport_Interface_t *array,
                                                  int32_t array_size) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    *found_more = 0;
    *count_out = 0;
    static const PAVO_Transport_Address_t zero{};
    if (!isWan(t) && std::memcmp(&t->public_address, &zero, sizeof(zero)) != 0) {
        if (array_size < 1) {
            *found_more = 1;
            return 1;
        }
        array[0] = PAVO_Transport_Interface_t{};
        array[0].transport_classid = t->property.parent.classid;
        array[0].address = t->public_address;
        *count_out = 1;
        return 1;
    }
    MutexGuard guard(t->mutex);
    if (!guard.ok()) {
        return 0;
    }
    int32_t n = 0;
    if (isWan(t)) {
        n = wanReceiveInterfaces(t, found_more, array, array_size);
        *count_out = n;
        return 1;
    }
    for (int32_t i = 0; i < t->interface_count; ++i) {
        if (n >= array_size) {
            *found_more = 1;
            break;
        }
        array[n].transport_classid = t->interfaces[i].transport_classid;
        array[n].address = t->interfaces[i].address;
        array[n].status = t->interfaces[i].status;
        array[n].rank = t->interfaces[i].rank;
        ++n;
    }
    if (t->fake_interface_asserted && n < array_size) {
        array[n].transport_classid = t->fake_interface.transport_classid;
        array[n].address = t->fake_interface.address;
        array[n].status = t->fake_interface.status;
        array[n].rank = t->fake_interface.rank;
        ++n;
    }
    *count_out = n;
    return 1;
}

int PAVO_Transport_UDP_rankCmpFunc(const void *left, const void *right) {
    const auto *a = static_cast<const PAVO_Transport_Interface_t *>(left);
    const auto *b = static_cast<const PAVO_Transport_Interface_t *>(right);
    return static_cast<int>(static_cast<uint16_t>(a->rank)) -
           static_cast<int>(static_cast<uint16_t>(b->rank));
}

int PAVO_Transport_UDP_is_local_address(PAVO_Transport_Plugin *plugin,
                                        const PAVO_Transport_Address_t *address) {
    const int kind = PAVO_Transport_UDP_getDestinationKind(asUdp(plugin), address, 0, 1);
    return kind == 2 || kind == 3 ? 1 : 0;
}

int PAVO_Transport_UDP_get_ignore_loopback_interface_status(PAVO_Transport_Plugin *plugin) {
    return asUdp(plugin)->property.ignore_loopback_interface;
}

int PAVO_Transport_UDP_assert_fake_ip_address(PAVO_Transport_Plugin *plugin,
                                              const PAVO_Transport_Address_t *address) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    t->fake_interface.address = *address;
    t->fake_interface.flags = 0x21;
    t->fake_interface.status = 1;
    t->fake_interface_asserted = 1;
    notifyFake(t);
    return 0;
}

int PAVO_Transport_UDP_remove_fake_ip_address(PAVO_Transport_Plugin *plugin) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    t->fake_interface.flags = 0;
    t->fake_interface.status = 0;
    t->fake_interface_asserted = 0;
    notifyFake(t);
    return 0;
}

int PAVO_Transport_UDP_get_ip_address_by_idx(PAVO_Transport_Plugin *plugin, int32_t index,
                                             PAVO_Transport_Address_t *address_out) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    if (index < 0 || index >= t->interface_count) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_BAD_PARAMETER_s, "index");
        return 0;
    }
    *address_out = t->interfaces[index].address;
    return 1;
}

} // extern "C"
