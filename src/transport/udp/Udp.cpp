// The UDP property: its three default records, copy, release and verification,
// and the test of whether an address belongs to this host.
#include <cstring>

#include "log/TransportLog.h"
#include "pavo/atomic.hpp"
#include "transport/transport_udp.h"
#include "udp/UdpSubmodule.h"

namespace {

constexpr PAVO_Transport_UDP_Property makeDefault(int32_t classid, int32_t addressBitCount,
                                                  int32_t messageSizeMax, int32_t multicastEnabled,
                                                  int32_t useChecksum, int32_t protocolOverhead,
                                                  int32_t portOffset, int32_t bindingPingPeriod) {
    PAVO_Transport_UDP_Property p{};
    p.parent.classid = classid;
    p.parent.address_bit_count = addressBitCount;
    p.parent.properties_bitmap = 0;
    p.parent.gather_send_buffer_count_max = 16;
    p.parent.message_size_max = messageSizeMax;
    p.parent.max_interface_count = -1;
    p.send_socket_buffer_size = 131072;
    p.recv_socket_buffer_size = 131072;
    p.unicast_enabled = 1;
    p.multicast_enabled = multicastEnabled;
    p.multicast_ttl = 1;
    p.multicast_loopback_disabled = 0;
    p.ignore_loopback_interface = -1;
    p.ignore_nonup_interfaces = 1;
    p.ignore_nonrunning_interfaces = 1;
    p.no_zero_copy = 0;
    p.send_blocking = 1;
    p.enable_v4mapped = 0;
    p.use_checksum = useChecksum;
    p.transport_priority_mask = 0;
    p.transport_priority_mapping_low = 0;
    p.transport_priority_mapping_high = 255;
    p.send_ping = 1;
    p.force_interface_poll_detection = 0;
    p.interface_poll_period = 500;
    p.reuse_multicast_receive_resource = 1;
    p.protocol_overhead_max = protocolOverhead;
    p.disable_interface_tracking = 0;
    p.join_multicast_group_timeout = 5000;
    p.port_offset = portOffset;
    p.binding_ping_period = bindingPingPeriod;
    return p;
}

// "0 or 1" compares as unsigned, so negative values fail too.
constexpr bool isBoolean(int32_t value) {
    return static_cast<uint32_t>(value) <= 1u;
}

bool isWan(int32_t classid) {
    return classid == PAVO_TRANSPORT_CLASSID_UDPv4_WAN;
}
bool isIpv4(int32_t classid) {
    return classid == PAVO_TRANSPORT_CLASSID_UDPv4 || classid == PAVO_TRANSPORT_CLASSID_UDPv4_WAN;
}
bool isIpv6(int32_t classid) {
    return classid == PAVO_TRANSPORT_CLASSID_UDPv6 || classid == PAVO_TRANSPORT_CLASSID_UDPv6_510;
}

// The checks that each test one field against one template.
struct BooleanCheck {
    int32_t PAVO_Transport_UDP_Property::*field;
    const MOXLogMessage *message;
};

// An address's 16 bytes, read as two words: every send asks it.
static_assert(PAVO_TRANSPORT_ADDRESS_LENGTH == 2 * sizeof(uint64_t));
bool isAllZero(const unsigned char *bytes) {
    uint64_t words[2];
    std::memcpy(words, bytes, sizeof words);
    return (words[0] | words[1]) == 0;
}

using Counters = PAVO_Transport_UDP_TrafficCounters;
using Statistics = PAVO_Transport_UDP_Statistics;

void copyGroup(const Counters &from, Counters &to) {
    to.bytes_sent = pavo::loadRelaxed(from.bytes_sent);
    to.bytes_received = pavo::loadRelaxed(from.bytes_received);
    to.messages_sent = pavo::loadRelaxed(from.messages_sent);
    to.messages_received = pavo::loadRelaxed(from.messages_received);
}

// The counters keep growing while they are copied: each is read on its own.
void copyStatistics(const Statistics &from, Statistics &to) {
    static_assert(sizeof(Statistics) == 8 * sizeof(Counters) + 9 * sizeof(uint64_t) +
                                            PAVO_TRANSPORT_UDP_TOS_COUNT * sizeof(uint32_t),
                  "a counter added to the record is copied here too");
    copyGroup(from.user_traffic, to.user_traffic);
    copyGroup(from.metatraffic, to.metatraffic);
    copyGroup(from.participant_announcements, to.participant_announcements);
    copyGroup(from.participant_secondary, to.participant_secondary);
    std::memcpy(to.reserved, from.reserved, sizeof(to.reserved)); // never written
    copyGroup(from.participant_message_kind2, to.participant_message_kind2);
    copyGroup(from.endpoint_discovery, to.endpoint_discovery);
    copyGroup(from.other_metatraffic, to.other_metatraffic);
    to.binding_ping_thread_loops = pavo::loadRelaxed(from.binding_ping_thread_loops);
    to.binding_pings_sent = pavo::loadRelaxed(from.binding_pings_sent);
    to.binding_ping_bytes_sent = pavo::loadRelaxed(from.binding_ping_bytes_sent);
    to.binding_pings_received = pavo::loadRelaxed(from.binding_pings_received);
    to.binding_ping_bytes_received = pavo::loadRelaxed(from.binding_ping_bytes_received);
    for (int i = 0; i < PAVO_TRANSPORT_UDP_TOS_COUNT; ++i) {
        to.type_of_service[i] = pavo::loadRelaxed(from.type_of_service[i]);
    }
    copyGroup(from.participant_message_kind1, to.participant_message_kind1);
}

} // namespace

extern "C" {

const PAVO_Transport_UDP_Property PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT =
    makeDefault(PAVO_TRANSPORT_CLASSID_UDPv4, 32, 65507, 1, 1, 28, 0, 0);
const PAVO_Transport_UDP_Property PAVO_TRANSPORT_UDPV4_WAN_PROPERTY_DEFAULT =
    makeDefault(PAVO_TRANSPORT_CLASSID_UDPv4_WAN, 128, 65507, 0, 1, 28, 125, 1000);
const PAVO_Transport_UDP_Property PAVO_TRANSPORT_UDPV6_PROPERTY_DEFAULT =
    makeDefault(PAVO_TRANSPORT_CLASSID_UDPv6, 128, 65487, 1, 0, 48, 0, 0);

int PAVO_Transport_UDP_Property_copy(PAVO_Transport_UDP_Property *destination,
                                     const PAVO_Transport_UDP_Property *source) {
    if (destination == nullptr || source == nullptr || destination == source) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                                    "destination == NULL || source == NULL || same record");
        return 0;
    }
    std::memcpy(destination, source, sizeof(*destination));
    return PAVO_Transport_Property_copy(&destination->parent, &source->parent);
}

void PAVO_Transport_UDP_Property_finalize(PAVO_Transport_UDP_Property *property) {
    if (property != nullptr) {
        PAVO_Transport_Property_finalize(&property->parent);
    }
}

int PAVO_Transport_UDP_Property_verify(const PAVO_Transport_UDP_Property *property) {
    if (property == nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                                    "property == NULL");
        return 0;
    }
    int ok = 1;
    auto fail = [&ok](const MOXLogMessage *message) {
        PAVO_TransportLog_exception(kSubmodule, message);
        ok = 0;
    };
    auto failText = [&ok](const char *text) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_s, text);
        ok = 0;
    };
    const PAVO_Transport_UDP_Property &p = *property;
    const int32_t classid = p.parent.classid;

    if (!PAVO_Transport_Property_verify(&p.parent)) {
        ok = 0;
    }
    if (!isIpv4(classid) && !isIpv6(classid)) {
        failText("classid is incorrect");
    }
    const int32_t bitCount = classid == PAVO_TRANSPORT_CLASSID_UDPv4 ? 32 : 128;
    if (p.parent.address_bit_count != bitCount) {
        PAVO_TransportLog_exception(kSubmodule, &PAVO_TRANSPORT_LOG_INVALID_ADDRESS_BIT_COUNT_d,
                                    bitCount);
        ok = 0;
    }
    if (p.parent.gather_send_buffer_count_max > 128) {
        failText("gather_send_buffer_count_max too large");
    }
    if (p.send_socket_buffer_size != -1 && p.send_socket_buffer_size < p.parent.message_size_max) {
        fail(&PAVO_TRANSPORT_LOG_UDP_SEND_BUF_SIZE_INCONSISTENT);
    }
    if (p.recv_socket_buffer_size != -1 && p.recv_socket_buffer_size < p.parent.message_size_max) {
        fail(&PAVO_TRANSPORT_LOG_UDP_RECV_BUF_SIZE_INCONSISTENT);
    }
    if (!isBoolean(p.unicast_enabled)) {
        fail(&PAVO_TRANSPORT_LOG_UDP_UNICAST_ENABLED_INCONSISTENT);
    }
    if (isWan(classid) && p.multicast_enabled != 0) {
        failText("multicast is not supported by UDPv4_WAN transport");
    }
    if (p.unicast_enabled == 0 && p.multicast_enabled == 0) {
        failText("Neither unicast or multicast enabled for plugin");
    }
    if (!isBoolean(p.multicast_enabled)) {
        fail(&PAVO_TRANSPORT_LOG_UDP_MULTICAST_ENABLED_INCONSISTENT);
    }
    // The system refuses a TTL (or hop limit) above 255 and the socket would
    // silently keep 1.
    if (p.multicast_ttl < 0 || p.multicast_ttl > 255) {
        fail(&PAVO_TRANSPORT_LOG_UDP_MULTICAST_TTL_INCONSISTENT);
    }
    if (!isBoolean(p.multicast_loopback_disabled)) {
        fail(&PAVO_TRANSPORT_LOG_UDP_MULTICAST_LOOPBACK_DISSABLED_INCONSISTENT);
    }
    if (p.ignore_loopback_interface < -1 || p.ignore_loopback_interface > 1) {
        fail(&PAVO_TRANSPORT_LOG_UDP_IGNORE_LOOPBACK_INTERFACE_INCONSISTENT);
    }
    static constexpr BooleanCheck kBooleans1[] = {
        {&PAVO_Transport_UDP_Property::ignore_nonup_interfaces,
         &PAVO_TRANSPORT_LOG_UDP_IGNORE_NONUP_INTERFACE_INCONSISTENT},
        {&PAVO_Transport_UDP_Property::ignore_nonrunning_interfaces,
         &PAVO_TRANSPORT_LOG_UDP_IGNORE_NONRUNNING_INTERFACES_INCONSISTENT},
        {&PAVO_Transport_UDP_Property::no_zero_copy,
         &PAVO_TRANSPORT_LOG_UDP_NO_ZERO_COPY_INCONSISTENT},
    };
    for (const BooleanCheck &check : kBooleans1) {
        if (!isBoolean(p.*check.field)) {
            fail(check.message);
        }
    }
    if (static_cast<uint32_t>(p.send_blocking) > 2u) {
        fail(&PAVO_TRANSPORT_LOG_UDP_SEND_BLOCKING_INTERFACES_INCONSISTENT);
    }
    if (isIpv4(classid) && p.enable_v4mapped != 0) {
        fail(&PAVO_TRANSPORT_LOG_UDP_ENABLE_V4MAPPED_INCONSISTENT);
    }
    if (p.transport_priority_mapping_low > p.transport_priority_mapping_high) {
        fail(&PAVO_TRANSPORT_LOG_TRANSPORT_PRIORITY_MAPPING_INCONSISTENT);
    }
    static constexpr BooleanCheck kBooleans2[] = {
        {&PAVO_Transport_UDP_Property::send_ping, &PAVO_TRANSPORT_LOG_UDP_SEND_PING_INCONSISTENT},
        {&PAVO_Transport_UDP_Property::force_interface_poll_detection,
         &PAVO_TRANSPORT_LOG_UDP_FORCE_INTERFACE_POLL_DETECTION_INCONSISTENT},
    };
    for (const BooleanCheck &check : kBooleans2) {
        if (!isBoolean(p.*check.field)) {
            fail(check.message);
        }
    }
    if (p.interface_poll_period == 0) {
        fail(&PAVO_TRANSPORT_LOG_UDP_INTERFACE_POLL_PERIOD_INCONSISTENT);
    }
    if (!isBoolean(p.reuse_multicast_receive_resource)) {
        fail(&PAVO_TRANSPORT_LOG_UDP_REUSE_MULTICAST_RECEIVE_RESOURCE_INCONSISTENT);
    }
    if (p.protocol_overhead_max < 0 || p.protocol_overhead_max > 65535) {
        fail(&PAVO_TRANSPORT_LOG_UDP_PROTOCOL_OVERHEAD_MAX_INCONSISTENT);
    }
    if (!isBoolean(p.disable_interface_tracking)) {
        fail(&PAVO_TRANSPORT_LOG_UDP_DISABLE_INTERFACE_TRACKING_INCONSISTENT);
    }
    return ok;
}

int PAVO_Transport_UDP_isLocalIPAddress(const PAVO_Transport_UDP *transport,
                                        const PAVO_Transport_Address_t *address) {
    if (transport == nullptr || address == nullptr) {
        return 0;
    }
    const unsigned char *a = address->network_ordered_value;
    // Asked only past the loopback test.
    const auto hasPublic = [transport] {
        return !isAllZero(transport->public_address.network_ordered_value);
    };
    const PAVO_Transport_IP_Interface_t *interfaces = transport->interfaces;
    const int32_t count = interfaces != nullptr ? transport->interface_count : 0;
    if (transport->family == PAVO_TRANSPORT_IP_FAMILY_IPV4) {
        if (a[12] == 127) {
            return 1;
        }
        if (hasPublic() &&
            std::memcmp(a + 12, transport->public_address.network_ordered_value + 12, 4) == 0) {
            return 1;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (std::memcmp(a + 12, interfaces[i].address.network_ordered_value + 12, 4) == 0) {
                return 1;
            }
        }
        return 0;
    }
    if (transport->family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        static constexpr unsigned char kLoopback[PAVO_TRANSPORT_ADDRESS_LENGTH] = {
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (std::memcmp(a, kLoopback, sizeof(kLoopback)) == 0) {
            return 1;
        }
        if (hasPublic() && std::memcmp(a, transport->public_address.network_ordered_value,
                                       PAVO_TRANSPORT_ADDRESS_LENGTH) == 0) {
            return 1;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (std::memcmp(a, interfaces[i].address.network_ordered_value,
                            PAVO_TRANSPORT_ADDRESS_LENGTH) == 0) {
                return 1;
            }
        }
    }
    return 0;
}

void PAVO_Transport_UDP_get_statistics(const PAVO_Transport_UDP *transport,
                                       PAVO_Transport_UDP_Statistics *out) {
    if (transport == nullptr || out == nullptr) {
        return;
    }
    copyStatistics(transport->statistics, *out);
}

} // extern "C"
