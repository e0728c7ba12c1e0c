// The WAN UDPv4 branches of the UDP data path: destinations of send
// resources and their public-address mappings, the WAN address operations of
// the plugin record, the local addresses rebuilt from the interface table,
// and the construction and release of the WAN state.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "osapi/osapi_thread.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"
#include "transport/transport_address.h"
#include "transport/transport_udpWan.h"
#include "udp/UdpData.h"

using namespace pavo::transport::udp;

namespace {

using SendResource = PAVO_Transport_UDP_SendResource_t;
using Address = PAVO_Transport_Address_t;
using PublicInfo = PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo;

constexpr uint8_t kU = PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_UUID;
constexpr uint8_t kP = PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_PUBLIC;
constexpr uint8_t kB = PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_BIDIR;
// Kind 0 (a remote peer) needs no name of its own here.
constexpr int kKindRemote = 1;
constexpr int kKindLocal = 2;
constexpr int kKindLocalPeer = 3;

PAVO_Transport_UDP *asUdp(PAVO_Transport_Plugin *p) {
    return reinterpret_cast<PAVO_Transport_UDP *>(p);
}

uint8_t flagsOf(const Address *a) {
    return a->network_ordered_value[0];
}

PAVO_Transport_UDP_WAN_UUID uuidOf(const Address *a) {
    PAVO_Transport_UDP_WAN_UUID u;
    std::memcpy(u.value, a->network_ordered_value + 1, PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);
    return u;
}

bool uuidIsZero(const PAVO_Transport_UDP_WAN_UUID &u) {
    return std::memcmp(u.value, PAVO_Transport_UDP_WAN_UUID_ZERO.value,
                       PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH) == 0;
}

bool isLocalKind(int kind) {
    return kind == kKindLocal || kind == kKindLocalPeer;
}

// RTPS port plus the offset as a UDP port; false when that is past 65535.
// A locator's port is a 32-bit field: cut to 16 bits it would reach, map or
// match whatever is on the port it wraps to.
bool offsetPort(const PAVO_Transport_UDP *t, int32_t rtpsPort, uint16_t *out) {
    const int64_t port = static_cast<int64_t>(static_cast<uint32_t>(rtpsPort)) +
                         static_cast<int64_t>(t->property.port_offset);
    if (port < 0 || port > 0xFFFF) {
        return false;
    }
    *out = static_cast<uint16_t>(port);
    return true;
}

// The port a destination is reached at: its own, else RTPS port plus the
// offset; 0 (no port: nothing is sent to it, pinged or matched) when the
// address names none and the RTPS port with the offset names no UDP port.
uint16_t publicPortFor(const PAVO_Transport_UDP *t, const Address *a, int32_t rtpsPort) {
    uint16_t port = PAVO_Transport_UDPv4_WAN_Address_get_public_port(a);
    if (port == 0 && !offsetPort(t, rtpsPort, &port)) {
        return 0;
    }
    return port;
}

bool hasPublicAddress(const PAVO_Transport_UDP *t) {
    static const Address zero{};
    return std::memcmp(&t->public_address, &zero, sizeof(zero)) != 0;
}

// The kind-2 mapping of a destination of this host: its local mapping's host
// address and port.
bool assertLocalMapping(PAVO_Transport_UDP *t, const Address *destination, int32_t port) {
    PAVO_Transport_UDP_WAN_State *s = t->wan_state;
    const PAVO_Transport_UDP_WAN_UUID uuid = uuidOf(destination);
    const PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo *local =
        PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_getMapping(
            &s->local_address_mapping_table, static_cast<uint32_t>(port), &uuid);
    if (local == nullptr) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_GET_FAILURE_s, "local address mapping");
        return false;
    }
    uint16_t hostPort = local->host_port;
    if (hostPort == 0 && port != 0 && !offsetPort(t, port, &hostPort)) {
        PAVO_TransportLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, kUdpSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
            "RTPS port %u with port offset %d names no UDP port", static_cast<unsigned>(port),
            static_cast<int>(t->property.port_offset));
        return false;
    }
    if (PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_assertMapping(
            &s->public_address_mapping_table, static_cast<uint32_t>(port), &uuid,
            PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_LOCAL, local->host_address, hostPort,
            flagsOf(destination)) == nullptr) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                    "public address mapping");
    }
    return true;
}

} // namespace

namespace pavo::transport::wan {

bool createSendResource(PAVO_Transport_UDP *t, SendResource *r, int32_t priority) {
    const Address *destination = &r->destination_address;
    const int32_t port = r->destination_port;
    MutexGuard guard(t->mutex);
    if (!guard.ok()) {
        return false;
    }
    PAVO_Transport_UDP_WAN_State *s = t->wan_state;
    if (s == nullptr) {
        return false;
    }
    // Data leaves by the socket that receives pings, so the NAT binding that
    // pings open also carries the peer's replies.
    if (t->unisocket == -1) {
        REDAInlineListNode *first = REDAInlineList_getFirst(&t->recv_resources);
        auto *rr = reinterpret_cast<PAVO_Transport_UDP_RecvResource_t *>(first);
        if (rr != nullptr && rr->socket >= 0 && !pavo::loadAcquire(rr->shut_down)) {
            t->unisocket = rr->socket;
            t->unisocket_port = rr->port;
            rr->socket = kUnisocketMarker;
        }
        if (t->unisocket == -1) {
            PAVO_UdpLog_template(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                 "Auto-assignment of send port failed (no suitable existing recv "
                                 "port was found). Falling back to ephemeral send port.");
        }
    }
    if (!PAVO_Transport_UDP_assertSendSockets(t)) {
        return false;
    }
    r->socket = kUnisocketMarker;
    r->port = t->unisocket_port;
    if (priority != 0) {
        const uint32_t mapped =
            t->property.transport_priority_mask != 0
                ? PAVO_Transport_UDP_map_transport_priority(&t->property, priority)
                : 0;
        r->datagram_priority = static_cast<int32_t>(mapped);
        PAVO_Transport_UDP_set_priority_range(t, static_cast<int32_t>(mapped));
    }
    r->priority = priority;
    const int kind = PAVO_Transport_UDP_getDestinationKind(t, destination, port, 0);
    r->destination_kind = kind;
    const uint8_t flags = flagsOf(destination);
    if ((flags & (kU | kP)) == 0) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_UNEXPECTED_VALUE_su,
                                    "WAN address flags", static_cast<unsigned>(flags));
        return false;
    }
    if ((flags & kB) != 0 && (flags & kP) == 0) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                                    "bidirectional locators must have public address info");
        return false;
    }
    if (!PAVO_Transport_UDP_updateDestinationInfo(t, destination, port,
                                                  kind == kKindLocalPeer ? 1 : 2, 0, 0)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "update destination");
        return false;
    }
    bool usable;
    if ((flags & kU) != 0) {
        const PAVO_Transport_UDP_WAN_UUID uuid = uuidOf(destination);
        PublicInfo *mapping = PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_assertMapping(
            &s->public_address_mapping_table, static_cast<uint32_t>(port), &uuid,
            PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_SEND_RESOURCE, 0, 0, flags);
        if (mapping == nullptr) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                        "wan send resource state");
            return false;
        }
        r->public_mapping = mapping;
        if (isLocalKind(kind) && !assertLocalMapping(t, destination, port)) {
            PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_removeMapping(
                &s->public_address_mapping_table, static_cast<uint32_t>(port), &uuid,
                PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_SEND_RESOURCE);
            r->public_mapping = nullptr;
            return false;
        }
        usable = (mapping->public_address != 0 && mapping->public_port != 0) ||
                 ((flags & kP) == 0 && !isLocalKind(kind));
    } else if ((flags & kP) != 0) {
        usable = PAVO_Transport_UDPv4_WAN_Address_get_public_address(destination) != 0 &&
                 publicPortFor(t, destination, port) != 0;
    } else {
        usable = !isLocalKind(kind);
    }
    if (!usable) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_GET_FAILURE_s,
                                    "public address mapping");
        guard.release();
        releaseSendResource(t, r);
        return false;
    }
    REDAInlineList_addNodeToBackEA(&t->wan_unicast_send_resources, &r->node);
    return true;
}

bool releaseSendResource(PAVO_Transport_UDP *t, SendResource *r) {
    MutexGuard guard(t->mutex);
    if (!guard.ok()) {
        return false;
    }
    PAVO_Transport_UDP_WAN_State *s = t->wan_state;
    if (s == nullptr) {
        r->public_mapping = nullptr;
        return true;
    }
    const Address *a = &r->destination_address;
    const uint8_t flags = flagsOf(a);
    const PAVO_Transport_UDP_WAN_UUID uuid = uuidOf(a);
    const uint32_t port = static_cast<uint32_t>(r->destination_port);
    if ((flags & kB) != 0 && (flags & kP) != 0 &&
        !PAVO_Transport_UDPv4_WAN_PingeableDestinationList_removeDestination(
            &s->pingeable_destination_list, port, &uuid,
            PAVO_Transport_UDPv4_WAN_Address_get_public_address(a),
            publicPortFor(t, a, r->destination_port))) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                    "pingeable destination");
        return false;
    }
    if (r->public_mapping != nullptr &&
        !PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_removeMapping(
            &s->public_address_mapping_table, port, &uuid,
            PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_SEND_RESOURCE)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_REMOVE_FAILURE_s,
                                    "wan send resource state");
        return false;
    }
    r->public_mapping = nullptr;
    return true;
}

int shareSendResource(PAVO_Transport_UDP *t, SendResource *r, const Address *destination,
                      int32_t port, int take_mutex) {
    if (r->destination_port != port || !PAVO_Transport_UDPv4_WAN_are_addresses_equivalent(
                                           &t->parent, &r->destination_address, destination)) {
        return 0;
    }
    const int pingKind = r->destination_kind == kKindLocalPeer ? 1 : 2;
    const int known = (flagsOf(&r->destination_address) & kB) != 0 ? 1 : 0;
    if (!PAVO_Transport_UDP_updateDestinationInfo(t, destination, port, pingKind, known,
                                                  take_mutex)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "update destination");
        return 0;
    }
    PAVO_Transport_UDP_combine_addresses(&t->parent, &r->destination_address,
                                         &r->destination_address, destination);
    return 1;
}

bool mapDestination(PAVO_Transport_UDP *t, const SendResource *r, const Address *destination,
                    int32_t rtpsPort, sockaddr_storage *out) {
    // The event thread rewrites the mapping in place, and an interface change
    // the resource's kind and the interface table, under the mutex.
    MutexGuard guard(t->mutex);
    if (!guard.ok()) {
        return false;
    }
    const auto *mapping = static_cast<const PublicInfo *>(r->public_mapping);
    const uint8_t flags = flagsOf(destination);
    uint32_t address = 0;
    uint16_t port = 0;
    if (mapping != nullptr) {
        address = mapping->public_address;
        port = mapping->public_port;
        if (address == 0) {
            PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo_log(mapping, "not resolved address ",
                                                                  MOX_LOG_BIT_LOCAL);
            return false;
        }
        if (port == 0) {
            PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo_log(mapping, "not resolved port",
                                                                  MOX_LOG_BIT_LOCAL);
            return false;
        }
    } else {
        if ((flags & kP) == 0) {
            PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo_log(nullptr, "not resolved port",
                                                                  MOX_LOG_BIT_LOCAL);
            return false;
        }
        address = PAVO_Transport_UDPv4_WAN_Address_get_public_address(destination);
        port = publicPortFor(t, destination, rtpsPort);
        if (port == 0) {
            return false;
        }
    }
    Address target{};
    PAVO_Transport_Address_from_ipv4_host_byte(&target, address);
    bool local;
    switch (r->destination_kind) {
    case kKindRemote:
        local = false;
        break;
    case kKindLocal:
    case kKindLocalPeer:
        local = true;
        break;
    default:
        local = PAVO_Transport_UDP_isLocalIPAddress(t, &target) != 0;
        break;
    }
    if (local) {
        if (t->ignore_loopback) {
            return false;
        }
        static const Address zero{};
        if (std::memcmp(&t->loopback_address, &zero, sizeof(zero)) != 0) {
            target = t->loopback_address;
        } else {
            loopbackAddress(t, &target);
        }
    }
    fillSockaddr(t, out, &target, port);
    return true;
}

bool construct(PAVO_Transport_UDP *t) {
    PAVO_Transport_UDP_EventThreadProperty property{};
    property.priority = MOX_OSAPI_THREAD_PRIORITY_DEFAULT;
    property.stack_size = -1;
    property.options = 0x12;
    property.cpu = -1;
    property.worker_factory = REDAWorkerGlobals_getWorkerFactory();
    property.clock = nullptr;
    MOXOsapiThread_createTransportThreadName(property.thread_name,
                                             t->property.parent.thread_name_prefix, "UDP4", "Evt");
    property.guid_prefix =
        reinterpret_cast<const int32_t *>(t->property.parent.participant_guid_prefix);
    t->event_thread = PAVO_Transport_UDP_EventThread_new(&property);
    if (t->event_thread == nullptr) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s, "event thread");
        return false;
    }
    t->wan_state = PAVO_Transport_UDP_WAN_State_new(&t->property);
    if (t->wan_state == nullptr) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s, "wan state");
        return false;
    }
    if (!PAVO_Transport_UDP_WAN_State_bindTransport(t->wan_state, t)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "wan state transport binding");
        return false;
    }
    return true;
}

bool destroyState(PAVO_Transport_UDP *t) {
    PAVO_Transport_UDP_WAN_State *s = nullptr;
    {
        MutexGuard guard(t->mutex);
        if (!guard.ok()) {
            return false;
        }
        s = t->wan_state;
        t->wan_state = nullptr;
        if (s != nullptr) {
            PAVO_Transport_UDP_WAN_State_disable_listeners(s);
        }
    }
    if (s == nullptr) {
        return true;
    }
    if (!PAVO_Transport_UDP_WAN_State_unbindTransport(s)) {
        return false;
    }
    PAVO_Transport_UDP_WAN_State_delete(s);
    return true;
}

} // namespace pavo::transport::wan

extern "C" {

PAVO_Transport_Plugin *
PAVO_Transport_UDPv4_WAN_newI(const struct PAVO_Transport_UDP_Property *property,
                              struct PAVO_Transport_UDP_SocketFactory *socket_factory,
                              struct PAVO_Transport_UDP_InterfaceListener *listener,
                              struct MOXClock *clock) {
    if (property == nullptr) {
        property = &PAVO_TRANSPORT_UDPV4_WAN_PROPERTY_DEFAULT;
    } else if (property->parent.classid != PAVO_TRANSPORT_CLASSID_UDPv4_WAN) {
        PAVO_TransportLog_exception(PAVO_TRANSPORT_SUBMODULE_MASK_UDPV4, &MOX_LOG_ANY_FAILURE_s,
                                    "class id not supported");
        return nullptr;
    }
    if (socket_factory == nullptr) {
        socket_factory = &PAVO_Transport_UDPv4_g_socketFactory;
    }
    return PAVO_Transport_UDP_newI(property, socket_factory, listener, clock);
}

int PAVO_Transport_UDPv4_WAN_are_addresses_equivalent(PAVO_Transport_Plugin *, const Address *a,
                                                      const Address *b) {
    if ((flagsOf(a) & kU) != 0 && (flagsOf(b) & kU) != 0) {
        const PAVO_Transport_UDP_WAN_UUID ua = uuidOf(a), ub = uuidOf(b);
        if (!uuidIsZero(ua) && !uuidIsZero(ub)) {
            return std::memcmp(ua.value, ub.value, PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH) == 0 ? 1 : 0;
        }
    }
    return std::memcmp(a, b, sizeof(Address)) == 0 ? 1 : 0;
}

void PAVO_Transport_UDPv4_WAN_Address_get_equivalent_initial_peer_address(Address *out,
                                                                          const Address *in) {
    if ((flagsOf(in) & kP) == 0) {
        *out = *in;
        return;
    }
    Address result{};
    result.network_ordered_value[0] = static_cast<unsigned char>(flagsOf(in) & (kP | kB));
    std::memcpy(result.network_ordered_value + 10, in->network_ordered_value + 10, 6);
    *out = result;
}

void PAVO_Transport_UDP_combine_addresses(PAVO_Transport_Plugin *, Address *out, const Address *a,
                                          const Address *b) {
    const uint8_t flags = static_cast<uint8_t>(flagsOf(a) | flagsOf(b));
    unsigned char publicPart[6];
    const Address *source = (flagsOf(b) & kP) != 0 ? b : (flagsOf(a) & kP) != 0 ? a : nullptr;
    if (source != nullptr) {
        std::memcpy(publicPart, source->network_ordered_value + 10, 6);
        std::memcpy(out->network_ordered_value + 10, publicPart, 6);
    }
    out->network_ordered_value[0] = flags;
}

int PAVO_Transport_UDP_updateDestinationInfo(PAVO_Transport_UDP *t, const Address *address,
                                             int32_t rtps_port, int32_t ping_kind, int update_only,
                                             int take_mutex) {
    const uint8_t flags = flagsOf(address);
    if ((flags & kP) == 0 || (flags & (kU | kB)) == 0) {
        return 1;
    }
    const uint32_t publicAddress = PAVO_Transport_UDPv4_WAN_Address_get_public_address(address);
    const uint16_t publicPort = publicPortFor(t, address, rtps_port);
    const PAVO_Transport_UDP_WAN_UUID uuid = uuidOf(address);
    auto guard = MutexGuard::unlessHeld(t->mutex, !take_mutex);
    if (!guard.ok()) {
        return 0;
    }
    PAVO_Transport_UDP_WAN_State *s = t->wan_state;
    if (s == nullptr) {
        return 0;
    }
    // a destination at no port is not pinged
    if ((flags & kB) != 0 && publicPort != 0 &&
        !PAVO_Transport_UDP_WAN_State_assertPingableDestination(s, static_cast<uint32_t>(rtps_port),
                                                                &uuid, publicAddress, publicPort,
                                                                ping_kind, update_only, 1)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                    "pingeable destination");
        return 0;
    }
    // Pinging gives the mutex for a moment: the state may have gone.
    s = t->wan_state;
    if ((flags & kU) != 0 &&
        (s == nullptr || PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_assertMapping(
                             &s->public_address_mapping_table, static_cast<uint32_t>(rtps_port),
                             &uuid, PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_ANNOUNCED, publicAddress,
                             publicPort, flags) == nullptr)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                    "public address mapping");
        return 0;
    }
    return 1;
}

int PAVO_Transport_UDP_update_destination(PAVO_Transport_Plugin *plugin, const Address *address,
                                          int32_t rtps_port) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    MutexGuard guard(t->mutex);
    if (!guard.ok()) {
        return 0;
    }
    if (t->wan_state == nullptr) {
        return 1;
    }
    // Pinging would give the mutex in the middle of the walk, when another
    // thread may destroy the resource at hand: the thread pings instead.
    t->wan_state->defer_pings = 1;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&t->wan_unicast_send_resources);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        PAVO_Transport_SendResource_t handle = n;
        PAVO_Transport_UDP_shareSendResourceEx(plugin, &handle, address, rtps_port, 0, 1, 0);
    }
    t->wan_state->defer_pings = 0;
    return 1;
}

int PAVO_Transport_UDP_is_valid_entry_port(PAVO_Transport_Plugin *plugin, const Address *address,
                                           int32_t rtps_port) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    MutexGuard guard(t->mutex);
    if (!guard.ok() || t->wan_state == nullptr) {
        return 0;
    }
    uint16_t hostPort = 0, publicPort = 0;
    if (!PAVO_Transport_UDP_WAN_CommPortsMappingTable_getMapping(
            &t->wan_state->comm_ports_mapping_table, &hostPort, &publicPort, nullptr,
            static_cast<uint32_t>(rtps_port))) {
        hostPort = 0; // RTPS port 0 stays 0
        if (rtps_port != 0 && !offsetPort(t, rtps_port, &hostPort)) {
            return 0; // announced on no UDP port
        }
        publicPort = hostPort;
    }
    const uint16_t expected = (flagsOf(address) & kP) != 0 ? publicPort : hostPort;
    uint16_t actual = PAVO_Transport_UDPv4_WAN_Address_get_public_port(address);
    if (actual == 0 && !offsetPort(t, rtps_port, &actual)) {
        return 0; // reached at no UDP port
    }
    return actual == expected ? 1 : 0;
}

int PAVO_Transport_UDP_populateWanAddresses(PAVO_Transport_UDP *t) {
    PAVO_Transport_UDP_WAN_State *s = t->wan_state;
    if (s == nullptr) {
        return 0;
    }
    const bool withPublic = hasPublicAddress(t);
    const uint32_t publicAddress =
        withPublic ? PAVO_Transport_UDPv4_WAN_Address_get_public_address(&t->public_address) : 0;
    if (!PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_removeAllMappings(
            &s->local_address_mapping_table)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "remove all existing local address mappings");
        return 0;
    }
    const uint32_t *prefix = t->property.parent.participant_guid_prefix;
    const int32_t entries = t->property.comm_ports != nullptr ? t->property.comm_ports_count : 0;
    for (int32_t i = 0; i < t->interface_count; ++i) {
        const uint32_t host = ipv4Word(&t->interfaces[i].address);
        const uint16_t rank = t->interfaces[i].rank;
        for (int32_t e = 0; e < (entries > 0 ? entries : 1); ++e) {
            uint32_t rtpsPort = 0;
            uint16_t hostPort = 0, publicPort = 0;
            if (entries > 0) {
                rtpsPort = static_cast<uint32_t>(t->property.comm_ports[e].rtps_port);
                hostPort = t->property.comm_ports[e].host_port;
                publicPort = t->property.comm_ports[e].public_port;
            }
            uint8_t flags = kU;
            if (withPublic) {
                flags = static_cast<uint8_t>(flags | kP | (rtpsPort == 0 ? kB : 0));
            }
            Address address{};
            if (!PAVO_Transport_UDPv4_WAN_Address_populate(&address, flags, prefix, host, hostPort,
                                                           publicAddress, publicPort)) {
                PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_INIT_FAILURE_s,
                                            "WAN_V4Address");
                return 0;
            }
            const PAVO_Transport_UDP_WAN_UUID uuid = uuidOf(&address);
            if (!PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_addMapping(
                    &s->local_address_mapping_table, rtpsPort, &uuid, &address, host, hostPort,
                    rank)) {
                PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ADD_FAILURE_s,
                                            "local address mapping");
                return 0;
            }
        }
    }
    return 1;
}

void PAVO_Transport_UDP_refreshUnicastSendResources(PAVO_Transport_UDP *t) {
    PAVO_Transport_UDP_WAN_State *s = t->wan_state;
    if (s == nullptr) {
        return;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&t->wan_unicast_send_resources);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        auto *r = reinterpret_cast<SendResource *>(n);
        const Address *a = &r->destination_address;
        const int32_t port = r->destination_port;
        const int oldKind = r->destination_kind;
        const int kind = PAVO_Transport_UDP_getDestinationKind(t, a, port, 0);
        r->destination_kind = kind;
        const PAVO_Transport_UDP_WAN_UUID uuid = uuidOf(a);
        if ((flagsOf(a) & kB) != 0 && (flagsOf(a) & kP) != 0 && kind != oldKind &&
            publicPortFor(t, a, port) != 0 &&
            PAVO_Transport_UDPv4_WAN_PingeableDestinationList_assertDestination(
                &s->pingeable_destination_list, nullptr, static_cast<uint32_t>(port), &uuid,
                PAVO_Transport_UDPv4_WAN_Address_get_public_address(a), publicPortFor(t, a, port),
                kind == kKindLocalPeer ? 1 : 2, 1) == nullptr) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                        "pingeable destination");
        }
        if (r->public_mapping == nullptr) {
            continue;
        }
        if (isLocalKind(kind)) {
            assertLocalMapping(t, a, port);
        } else if (isLocalKind(oldKind) &&
                   !PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_removeMapping(
                       &s->public_address_mapping_table, static_cast<uint32_t>(port), &uuid,
                       PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_LOCAL)) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                        "public address mapping");
        }
    }
    if (!PAVO_Transport_UDP_WAN_State_wakeupBindingPingThread(s, nullptr)) {
        PAVO_TransportLog_exception(kUdpSubmodule,
                                    &PAVO_TRANSPORT_LOG_UDP_PING_THREAD_WAKEUP_FAILURE);
    }
}

int PAVO_Transport_UDPv4_WAN_Address_to_string(const Address *address, char *buffer,
                                               int32_t length) {
    return PAVO_Transport_UDPv4_WAN_Address_toStringI(address, buffer, length);
}

void PAVO_Transport_UDPv4_WAN_Address_print(const Address *address, const char *name, int indent) {
    REDAString_printIndent(indent);
    char prefix[80] = "";
    if (name != nullptr) {
        std::snprintf(prefix, sizeof(prefix), "%s: ", name);
    }
    PAVO_Transport_UDPv4_WAN_Address_printI(address, prefix);
}

} // extern "C"
