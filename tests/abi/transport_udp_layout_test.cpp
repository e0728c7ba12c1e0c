// Layouts of the UDP records that the outer layers read: the property, the
// interface-table entry, the statistics copied out whole and the factory.
#include <gtest/gtest.h>

#include <cstddef>

#include "transport/transport_udp.h"

TEST(TransportUdpLayout, InterfaceEntry) {
    static_assert(offsetof(PAVO_Transport_IP_Interface_t, address) == 4);
    static_assert(offsetof(PAVO_Transport_IP_Interface_t, status) == 20);
    static_assert(offsetof(PAVO_Transport_IP_Interface_t, rank) == 24);
    static_assert(offsetof(PAVO_Transport_IP_Interface_t, flags) == 28);
    static_assert(offsetof(PAVO_Transport_IP_Interface_t, name) == 32);
    static_assert(offsetof(PAVO_Transport_IP_Interface_t, index) == 48);
    static_assert(sizeof(PAVO_Transport_IP_Interface_t) == 52);
    static_assert(sizeof(PAVO_Transport_UDP_CommPortsMapping_t) == 8);
    static_assert(offsetof(PAVO_Transport_UDP_CommPortsMapping_t, public_port) == 6);
    SUCCEED();
}

TEST(TransportUdpLayout, Property) {
    static_assert(offsetof(PAVO_Transport_UDP_Property, parent) == 0);
    static_assert(offsetof(PAVO_Transport_UDP_Property, send_socket_buffer_size) == 128);
    static_assert(offsetof(PAVO_Transport_UDP_Property, transport_priority_mask) == 180);
    static_assert(offsetof(PAVO_Transport_UDP_Property, join_multicast_group_timeout) == 216);
    static_assert(offsetof(PAVO_Transport_UDP_Property, public_address) == 224);
    static_assert(offsetof(PAVO_Transport_UDP_Property, comm_ports) == 232);
    static_assert(offsetof(PAVO_Transport_UDP_Property, comm_ports_count) == 240);
    static_assert(offsetof(PAVO_Transport_UDP_Property, wan_listener_ptr) == 248);
    static_assert(offsetof(PAVO_Transport_UDP_Property, own_guid_prefix) == 272);
    static_assert(sizeof(PAVO_Transport_UDP_Property) == 288);
    SUCCEED();
}

TEST(TransportUdpLayout, StatisticsAndFactory) {
    static_assert(sizeof(PAVO_Transport_UDP_TrafficCounters) == 32);
    static_assert(offsetof(PAVO_Transport_UDP_Statistics, metatraffic) == 32);
    static_assert(offsetof(PAVO_Transport_UDP_Statistics, reserved) == 128);
    static_assert(offsetof(PAVO_Transport_UDP_Statistics, other_metatraffic) == 224);
    static_assert(offsetof(PAVO_Transport_UDP_Statistics, binding_ping_thread_loops) == 256);
    static_assert(offsetof(PAVO_Transport_UDP_Statistics, type_of_service) == 296);
    static_assert(offsetof(PAVO_Transport_UDP_Statistics, participant_message_kind1) == 1320);
    static_assert(sizeof(PAVO_Transport_UDP_Statistics) == 1352);
    static_assert(sizeof(PAVO_Transport_UDP_SocketFactory) == 24);
    static_assert(offsetof(PAVO_Transport_UDP_SocketFactory, destroy_socket) == 16);
    static_assert(sizeof(PAVO_Transport_UDP_UnblockToken) == 16);
    static_assert(offsetof(PAVO_Transport_UDP, family) == sizeof(PAVO_Transport_Plugin));
    static_assert(offsetof(PAVO_Transport_UDP, property) == 208);
    SUCCEED();
}
