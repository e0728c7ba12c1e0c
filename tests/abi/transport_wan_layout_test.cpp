// Layouts of the WAN records: the 16-byte address carried in locators, the
// event storage that the event thread compares byte by byte (it must fit the
// generator's 64 bytes), and the field order of the WAN state.
#include <gtest/gtest.h>

#include <cstddef>

#include "transport/transport_udpWan.h"

TEST(TransportWanLayout, AddressAndPingEvent) {
    static_assert(sizeof(PAVO_Transport_UDPv4_WAN_Address) == 16);
    static_assert(offsetof(PAVO_Transport_UDPv4_WAN_Address, uuid) == 1);
    static_assert(offsetof(PAVO_Transport_UDPv4_WAN_Address, port) == 10);
    static_assert(offsetof(PAVO_Transport_UDPv4_WAN_Address, ipv4_address) == 12);
    static_assert(offsetof(PAVO_Transport_UDP_WAN_BindingPingEvent, rtps_port) == 8);
    static_assert(offsetof(PAVO_Transport_UDP_WAN_BindingPingEvent, uuid) == 12);
    static_assert(offsetof(PAVO_Transport_UDP_WAN_BindingPingEvent, flags) == 21);
    static_assert(offsetof(PAVO_Transport_UDP_WAN_BindingPingEvent, source_address) == 24);
    static_assert(offsetof(PAVO_Transport_UDP_WAN_BindingPingEvent, source_port) == 28);
    static_assert(sizeof(PAVO_Transport_UDP_WAN_BindingPingEvent) <= MOX_EVENT_STORAGE_SIZE);
    SUCCEED();
}

TEST(TransportWanLayout, StateFieldOrder) {
    using S = PAVO_Transport_UDP_WAN_State;
    static_assert(offsetof(S, transport) == 0);
    static_assert(offsetof(S, mutex) < offsetof(S, comm_ports_mapping_table));
    static_assert(offsetof(S, comm_ports_mapping_table) < offsetof(S, local_address_mapping_table));
    static_assert(offsetof(S, local_address_mapping_table) <
                  offsetof(S, public_address_mapping_table));
    static_assert(offsetof(S, public_address_mapping_table) <
                  offsetof(S, pingeable_destination_list));
    static_assert(offsetof(S, pingeable_destination_list) < offsetof(S, encoded_ping_pool));
    static_assert(offsetof(S, decode_capacity) < offsetof(S, decoded_length));
    static_assert(offsetof(S, thread_state) < offsetof(S, thread));
    static_assert(offsetof(S, wakeup_semaphore) < offsetof(S, listener));
    static_assert(offsetof(S, delay_semaphore) < offsetof(S, in_delay));
    static_assert(offsetof(S, in_delay) < offsetof(S, no_ping_on_new_receive_resource));
    SUCCEED();
}
