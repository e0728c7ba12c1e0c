// Construction and deletion of a UDP transport instance, shared by the UDPv4
// and UDPv6 front ends, and the small plugin operations that go with it.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "osapi/osapi_socket.h"
#include "osapi/osapi_thread.h"
#include "transport/transport_address.h"
#include "transport/transport_udpWan.h"
#include "udp/UdpData.h"

using namespace pavo::transport::udp;

namespace {

PAVO_Transport_UDP *asUdp(PAVO_Transport_Plugin *p) {
    return reinterpret_cast<PAVO_Transport_UDP *>(p);
}

constexpr int32_t kUdpMax = 65535;

bool factoryIsValid(const PAVO_Transport_UDP_SocketFactory *f) {
    return f->create_send_socket != nullptr && f->create_receive_socket != nullptr &&
           f->destroy_socket != nullptr;
}

void fillPlugin(PAVO_Transport_UDP *t) {
    PAVO_Transport_Plugin &p = t->parent;
    p.send = PAVO_Transport_UDP_send;
    p.receive_rEA = PAVO_Transport_UDP_receive_rEA;
    p.return_loaned_buffer_rEA = nullptr;
    p.unblock_receive_rrEA = PAVO_Transport_UDP_unblock_receive_rrEA;
    p.create_recvresource_rrEA = PAVO_Transport_UDP_create_recvresource_rrEA;
    p.destroy_recvresource_rrEA = PAVO_Transport_UDP_destroy_recvresource_rrEA;
    p.share_recvresource_rrEA = PAVO_Transport_UDP_share_recvresource_rrEA;
    p.unshare_recvresource_rrEA = PAVO_Transport_UDP_unshare_recvresource_rrEA;
    p.create_sendresource_srEA = PAVO_Transport_UDP_create_sendresource_srEA;
    p.destroy_sendresource_srEA = PAVO_Transport_UDP_destroy_sendresource_srEA;
    p.share_sendresource_srEA = PAVO_Transport_UDP_share_sendresource_srEA;
    p.unshare_sendresource_srEA = PAVO_Transport_UDP_unshare_sendresource_srEA;
    p.get_class_name_cEA = PAVO_Transport_UDP_get_class_name_cEA;
    p.string_to_address_cEA = PAVO_Transport_UDP_string_to_address_cEA;
    p.get_receive_interfaces_cEA = PAVO_Transport_UDP_get_receive_interfaces_cEA;
    p.get_transport_receive_context = PAVO_Transport_UDP_get_transport_receive_context_cEA;
    p.get_transport_send_context = PAVO_Transport_UDP_get_transport_send_context_cEA;
    // the four WAN-only slots stay empty for the UDPv4 and UDPv6 classes
    const bool wan = isWan(t);
    p.are_addresses_equivalent = wan ? PAVO_Transport_UDPv4_WAN_are_addresses_equivalent : nullptr;
    p.get_equivalent_initial_peer_address =
        wan ? PAVO_Transport_UDPv4_WAN_Address_get_equivalent_initial_peer_address : nullptr;
    p.is_valid_entry_port = wan ? PAVO_Transport_UDP_is_valid_entry_port : nullptr;
    p.update_destination = wan ? PAVO_Transport_UDP_update_destination : nullptr;
    p.register_listener_cEA = PAVO_Transport_UDP_register_listener_cEA;
    p.delete_cEA = PAVO_Transport_UDP_delete_cEA;
}

// The WAN class's auxiliary socket, and the unisocket on the default comm
// port when one is configured.
bool initializeWanSockets(PAVO_Transport_UDP *t) {
    int32_t port = 0;
    t->aux_unicast_socket =
        t->socket_factory->create_send_socket(t->socket_factory, &port, t, nullptr, nullptr);
    if (t->aux_unicast_socket == -1) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                    "aux. unicast socket");
        return false;
    }
    if (t->property.comm_ports == nullptr || t->property.comm_ports_count <= 0) {
        return true;
    }
    uint16_t hostPort = 0;
    if (!PAVO_Transport_UDP_WAN_CommPortsMappingTable_getMapping(
            &t->wan_state->comm_ports_mapping_table, &hostPort, nullptr, nullptr, 0)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_INVALID_s, "missing default mapping");
        return false;
    }
    if (!PAVO_Transport_UDP_assertUnisocket(t, hostPort)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s, "unisocket");
        return false;
    }
    return true;
}

bool initializeInterfaces(PAVO_Transport_UDP *t) {
    if (isWan(t) && !initializeWanSockets(t)) {
        return false;
    }
    if (t->property.ignore_nonup_interfaces != 1) {
        PAVO_TransportLog_warn(kUdpSubmodule, &PAVO_TRANSPORT_LOG_UDP_PROPERTY_DEPRECATED_s,
                               "ignore_nonup_interfaces");
    }
    const int32_t flags =
        PAVO_TRANSPORT_IP_INTERFACE_FLAG_UP |
        (t->property.ignore_nonrunning_interfaces ? PAVO_TRANSPORT_IP_INTERFACE_FLAG_RUNNING : 0);
    if (!t->property.disable_interface_tracking) {
        MOXOsapiInterfaceTrackerProperty settings{};
        settings.addressKind = t->family;
        settings.detectionMode = t->property.force_interface_poll_detection ? 1 : 0;
        settings.requiredFlags = flags;
        settings.pollPeriod = static_cast<uint32_t>(t->property.interface_poll_period);
        MOXOsapiThread_createTransportThreadName(
            settings.threadName, t->property.parent.thread_name_prefix,
            t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6 ? "UDP6" : "UDP4", "ITr");
        MOXOsapiInterfaceTrackerListener listener{t, PAVO_Transport_UDP_OnInterfaceChangeCallback};
        t->interface_tracker = MOXOsapiInterfaceTracker_new(&listener, &settings);
        if (t->interface_tracker == nullptr) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                        "interface tracker");
            return false;
        }
    } else {
        PAVO_TransportLog_warn(kUdpSubmodule, &MOX_LOG_ANY_s, "no interface tracking enabled");
    }
    int32_t count = 0;
    const int querySocket = t->aux_unicast_socket != -1 ? t->aux_unicast_socket : t->unisocket;
    if (!PAVO_Transport_IP_query_interfaces(&t->parent, t->interface_tracker, &t->interfaces,
                                            &count, &t->interface_capacity, flags, 1,
                                            querySocket)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "query interfaces failed");
        return false;
    }
    PAVO_Transport_IP_InterfaceFilter filter{PAVO_Transport_UDP_onIPInterface};
    if (!PAVO_Transport_IP_selectValidInterfaces(&t->parent, t->interfaces, &t->loopback_address,
                                                 &count, t->ignore_loopback, &filter)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "select interfaces failed");
        return false;
    }
    t->interface_count = count;
    if (isWan(t) && !PAVO_Transport_UDP_populateWanAddresses(t)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "populate WAN addresses");
        return false;
    }
    // the token tells this instance's wake-ups from every other datagram
    t->unblock_token.interface_address = count > 0 ? ipv4Word(&t->interfaces[0].address) : 0;
    t->unblock_token.process_id = static_cast<uint32_t>(getpid());
    t->unblock_token.instance_id = reinterpret_cast<uintptr_t>(t);
    return true;
}

} // namespace

extern "C" {

int PAVO_Transport_UDP_onIPInterface(PAVO_Transport_IP_InterfaceFilter *,
                                     PAVO_Transport_Plugin *plugin,
                                     PAVO_Transport_IP_Interface_t *interface_record,
                                     int *multicast_out) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    return t->interface_listener->onInterface(t->interface_listener, t, multicast_out,
                                              interface_record, interface_record->name);
}

PAVO_Transport_Plugin *PAVO_Transport_UDP_newI(const PAVO_Transport_UDP_Property *property,
                                               PAVO_Transport_UDP_SocketFactory *socket_factory,
                                               PAVO_Transport_UDP_InterfaceListener *listener,
                                               struct MOXClock *clock) {
    PAVO_Transport_UDP *t = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&t, struct PAVO_Transport_UDP)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned>(sizeof(PAVO_Transport_UDP)));
        return nullptr;
    }
    std::memset(t, 0, sizeof(*t));
    t->unisocket = -1;
    t->aux_unicast_socket = -1;
    REDAInlineList_initialize(&t->recv_resources);
    REDAInlineList_initialize(&t->multicast_recv_resources);
    REDAInlineList_initialize(&t->wan_unicast_send_resources);
    REDAInlineList_initialize(&t->multicast_send_resources);
    // The mutex is held from its creation to the end of construction.
    MutexGuard construction;
    auto fail = [&]() -> PAVO_Transport_Plugin * {
        construction.release();
        PAVO_Transport_UDP_delete_cEA(&t->parent, nullptr);
        return nullptr;
    };
    const int32_t classid = property->parent.classid;
    if ((classid & ~0x01000000) == PAVO_TRANSPORT_CLASSID_UDPv4) {
        t->family = PAVO_TRANSPORT_IP_FAMILY_IPV4;
    } else if (classid == PAVO_TRANSPORT_CLASSID_UDPv6 ||
               classid == PAVO_TRANSPORT_CLASSID_UDPv6_510) {
        t->family = PAVO_TRANSPORT_IP_FAMILY_IPV6;
    } else {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "family parameter not valid");
        return fail();
    }
    const int copied = PAVO_Transport_UDP_Property_copy(&t->property, property);
    t->parent.property = &t->property.parent; // a partial copy is released by delete
    if (!copied) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_s, "property copy failed");
        return fail();
    }
    t->lowest_priority = -1;
    t->highest_priority = -1;
    t->fake_interface.transport_classid = t->property.parent.classid;
    std::memcpy(t->fake_interface.name, "fake0", 6);
    t->ignore_loopback = t->property.ignore_loopback_interface == 1 ? 1 : 0;
    t->parent.property = &t->property.parent;
    if (!PAVO_Transport_UDP_Property_verify(&t->property)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_s, "Invalid transport properties.");
        return fail();
    }
    const int32_t limit = kUdpMax - t->property.protocol_overhead_max;
    if (t->property.parent.message_size_max > limit) {
        PAVO_UdpLog_template(MOX_LOG_BIT_WARN, &MOX_LOG_FAILURE_TEMPLATE,
                             "Specified message_size_max will be truncated down from %d to %d. %d "
                             "bytes from the maximum UDP datagram length of %d are needed for the "
                             "UDP and IP protocol headers.",
                             t->property.parent.message_size_max, limit,
                             t->property.protocol_overhead_max, kUdpMax);
        t->property.parent.message_size_max = limit;
    }
    t->interface_listener = listener != nullptr ? listener
                            : t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6
                                ? &PAVO_Transport_UDPv6_g_interfaceListener
                                : &PAVO_Transport_UDPv4_g_interfaceListener;
    if (socket_factory == nullptr) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_s, "null socket factory");
        return fail();
    }
    t->socket_factory = socket_factory;
    if (!factoryIsValid(socket_factory)) {
        PAVO_TransportLog_fatal(kUdpSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                                "!PAVO_Transport_UDP_SocketFactory_is_valid(me->_socketFactory)");
        t->socket_factory = nullptr;
        return fail();
    }
    fillPlugin(t);
    t->clock = clock;
    t->mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (t->mutex == nullptr) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                    "synchronization mutex");
        return fail();
    }
    construction = MutexGuard(t->mutex);
    if (!construction.ok()) {
        MOXOsapiSemaphore_delete(t->mutex);
        t->mutex = nullptr;
        return fail();
    }
    t->network_listener = PAVO_Transport_Listener{};
    if (isWan(t) && !pavo::transport::wan::construct(t)) {
        return fail();
    }
    if (t->property.public_address != nullptr && t->property.public_address[0] != '\0') {
        if (!PAVO_Transport_UDP_stringToAddressWithParams(&t->parent, &t->public_address,
                                                          t->property.public_address, 1, 0)) {
            PAVO_TransportLog_exception(kUdpSubmodule,
                                        &PAVO_TRANSPORT_LOG_UDP_ERROR_RESOLVING_PUBLIC_ADDRESS_s,
                                        t->property.public_address);
            return fail();
        }
    } else {
        t->public_address = PAVO_TRANSPORT_ADDRESS_INVALID;
    }
    if (!initializeInterfaces(t)) {
        return fail();
    }
    construction.release();
    return &t->parent;
}

void PAVO_Transport_UDP_delete_cEA(PAVO_Transport_Plugin *plugin, struct REDAWorker *) {
    if (plugin == nullptr) {
        return;
    }
    PAVO_Transport_UDP *t = asUdp(plugin);
    // The WAN state's thread and the event thread reach into the instance:
    // when either does not end, the instance stays allocated.
    if (t->mutex != nullptr && !pavo::transport::wan::destroyState(t)) {
        return;
    }
    if (t->event_thread != nullptr) {
        if (!PAVO_Transport_UDP_EventThread_delete(t->event_thread)) {
            return;
        }
        t->event_thread = nullptr;
    }
    // The tracker goes first: its thread calls back under the mutex.
    if (t->interface_tracker != nullptr) {
        MOXOsapiInterfaceTracker_delete(t->interface_tracker);
        t->interface_tracker = nullptr;
    }
    if (t->interfaces != nullptr) {
        MOXOsapiHeap_freeArray(t->interfaces);
    }
    if (t->scratch_interfaces != nullptr) {
        MOXOsapiHeap_freeArray(t->scratch_interfaces);
    }
    if (t->socket_factory != nullptr) {
        PAVO_Transport_UDP_SocketFactory *f = t->socket_factory;
        if (t->unisocket == t->aux_unicast_socket) {
            t->aux_unicast_socket = -1;
        }
        if (t->unisocket != -1) {
            f->destroy_socket(f, t->unisocket);
        }
        if (t->multicast_sockets != nullptr) {
            PAVO_Transport_UDP_destroyMultiSocketArray(t, t->multicast_sockets, t->interface_count);
            MOXOsapiHeap_freeArray(t->multicast_sockets);
        }
        if (t->aux_unicast_socket != -1) {
            f->destroy_socket(f, t->aux_unicast_socket);
        }
    } else if (t->multicast_sockets != nullptr) {
        MOXOsapiHeap_freeArray(t->multicast_sockets);
    }
    closeRetiredSockets(t); // no send is left to hold any of them
    if (t->mutex != nullptr) {
        MOXOsapiSemaphore_delete(t->mutex);
    }
    if (t->interface_index_map != nullptr) {
        MOXOsapiHeap_freeArray(t->interface_index_map);
    }
    if (t->spare_int_array != nullptr) {
        MOXOsapiHeap_freeArray(t->spare_int_array);
    }
    if (t->retired_sockets != nullptr) {
        MOXOsapiHeap_freeArray(t->retired_sockets);
    }
    if (t->parent.property != nullptr) {
        PAVO_Transport_UDP_Property_finalize(&t->property);
    }
    std::memset(t, 0, sizeof(*t));
    MOXOsapiHeap_freeStructure(t);
}

const char *PAVO_Transport_UDP_get_class_name_cEA(PAVO_Transport_Plugin *plugin) {
    return PAVO_Transport_IP_get_class_name(plugin);
}

int PAVO_Transport_UDP_stringToAddressWithParams(PAVO_Transport_Plugin *plugin,
                                                 PAVO_Transport_Address_t *address_out,
                                                 const char *text, int option_a, int option_b) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    if (isWan(t)) {
        if (t->wan_state == nullptr) {
            return 0;
        }
        const int rc = PAVO_Transport_UDP_WAN_State_stringToV4Address(t->wan_state, address_out,
                                                                      text, option_a, option_b);
        return rc == 1 || rc == 3 ? 1 : 0;
    }
    if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6 && !MOXOsapiSocketModule_init()) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_OS_FAILURE_sXs,
                                    "MOXOsapiSocketModule_init", static_cast<unsigned>(errno),
                                    strerror(errno));
        return 0;
    }
    const int rc =
        PAVO_Transport_SocketUtil_StringAddress_to_transportAddress(address_out, text, t->family);
    return rc == 1 || rc == 3 ? 1 : 0;
}

int PAVO_Transport_UDP_string_to_address_cEA(PAVO_Transport_Plugin *plugin,
                                             PAVO_Transport_Address_t *address_out,
                                             const char *text) {
    return PAVO_Transport_UDP_stringToAddressWithParams(plugin, address_out, text, 0, 1);
}

void PAVO_Transport_UDP_Address_print(const PAVO_Transport_Address_t *address, const char *name,
                                      int indent) {
    PAVO_Transport_Address_print(address, name, indent);
}

int PAVO_Transport_UDPv4_Address_to_string(const PAVO_Transport_Address_t *address, char *buffer,
                                           int32_t length) {
    return PAVO_Transport_Address_to_string_with_protocol_family_format(
        address, buffer, length, PAVO_TRANSPORT_IP_FAMILY_IPV4);
}

int PAVO_Transport_UDPv6_Address_to_string(const PAVO_Transport_Address_t *address, char *buffer,
                                           int32_t length) {
    return PAVO_Transport_Address_to_string_with_protocol_family_format(
        address, buffer, length, PAVO_TRANSPORT_IP_FAMILY_IPV6);
}

int PAVO_Transport_UDP_register_listener_cEA(PAVO_Transport_Plugin *plugin,
                                             const PAVO_Transport_Listener *listener) {
    asUdp(plugin)->network_listener = *listener;
    return 1;
}

} // extern "C"
