// Layouts of the transport plugin record and the records that cross it.
#include <gtest/gtest.h>

#include <cstddef>

#include "transport/transport_meta.h"
#include "transport/transport_plugin.h"
#include "transport/transport_wan.h"

TEST(TransportLayout, PluginSlots) {
    static_assert(offsetof(PAVO_Transport_Plugin, property) == 0);
    static_assert(offsetof(PAVO_Transport_Plugin, send) == 8);
    static_assert(offsetof(PAVO_Transport_Plugin, receive_rEA) == 16);
    static_assert(offsetof(PAVO_Transport_Plugin, create_recvresource_rrEA) == 40);
    static_assert(offsetof(PAVO_Transport_Plugin, get_class_name_cEA) == 104);
    static_assert(offsetof(PAVO_Transport_Plugin, get_transport_receive_context) == 128);
    static_assert(offsetof(PAVO_Transport_Plugin, are_addresses_equivalent) == 144);
    static_assert(offsetof(PAVO_Transport_Plugin, register_listener_cEA) == 176);
    static_assert(offsetof(PAVO_Transport_Plugin, delete_cEA) == 184);
    static_assert(offsetof(PAVO_Transport_Plugin, multicast_enabled) == 192);
    static_assert(sizeof(PAVO_Transport_Plugin) == 200);
    SUCCEED();
}

TEST(TransportLayout, CommonProperty) {
    static_assert(offsetof(PAVO_Transport_Property_t, classid) == 0);
    static_assert(offsetof(PAVO_Transport_Property_t, message_size_max) == 16);
    static_assert(offsetof(PAVO_Transport_Property_t, allow_interfaces_list) == 24);
    static_assert(offsetof(PAVO_Transport_Property_t, allow_interfaces_list_length) == 32);
    static_assert(offsetof(PAVO_Transport_Property_t, deny_multicast_interfaces_list_length) == 80);
    static_assert(offsetof(PAVO_Transport_Property_t, participant_guid_prefix) == 84);
    static_assert(offsetof(PAVO_Transport_Property_t, domain_participant_ptr) == 96);
    static_assert(offsetof(PAVO_Transport_Property_t, thread_name_prefix) == 112);
    static_assert(offsetof(PAVO_Transport_Property_t, max_interface_count) == 120);
    static_assert(sizeof(PAVO_Transport_Property_t) == 128);
    SUCCEED();
}

TEST(TransportLayout, CrossingRecords) {
    static_assert(sizeof(PAVO_Transport_Address_t) == 16);
    static_assert(offsetof(PAVO_Transport_Message_t, loaned_buffer_param) == 16);
    static_assert(offsetof(PAVO_Transport_Message_t, transport_source_param) == 24);
    static_assert(sizeof(PAVO_Transport_Interface_t) == 28);
    static_assert(offsetof(PAVO_Transport_Interface_t, address) == 4);
    static_assert(offsetof(PAVO_Transport_Context_t, source_port) == 32);
    static_assert(offsetof(PAVO_Transport_Context_t, transport_classid) == 44);
    static_assert(sizeof(PAVO_Transport_Listener) == 16);
    static_assert(offsetof(PAVO_Transport_WorkerStat, timeTransportSendEntered) == 16);
    static_assert(sizeof(PAVO_Transport_WorkerStat) == 112);
    static_assert(sizeof(PAVO_Transport_UDPv4_WAN_Address) == 16);
    static_assert(offsetof(PAVO_Transport_UDPv4_WAN_Address, port) == 10);
    static_assert(offsetof(PAVO_Transport_UDPv4_WAN_Address, ipv4_address) == 12);
    SUCCEED();
}

TEST(TransportLayout, MetaAndTrace) {
    static_assert(sizeof(PAVO_Transport_Meta_impl) == 224);
    static_assert(offsetof(PAVO_Transport_Meta_impl, base) == 208);
    static_assert(offsetof(PAVO_Transport_Trace, property) == 200);
    static_assert(offsetof(PAVO_Transport_Trace, count_send) == 328);
    static_assert(sizeof(PAVO_Transport_Trace) == 400);
    SUCCEED();
}
