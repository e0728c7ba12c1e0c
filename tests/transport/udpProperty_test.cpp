// The UDP property: defaults, verification, copy and the local-address test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "LogCapture.h"
#include "transport/transport_udp.h"

namespace {

using Mutator = std::function<void(PAVO_Transport_UDP_Property &)>;

struct VerifyCase {
    const char *name;
    const PAVO_Transport_UDP_Property *base;
    Mutator mutate;
    bool valid;
    const char *message; // expected in the log when invalid
};

const PAVO_Transport_UDP_Property *const kV4 = &PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
const PAVO_Transport_UDP_Property *const kWan = &PAVO_TRANSPORT_UDPV4_WAN_PROPERTY_DEFAULT;
const PAVO_Transport_UDP_Property *const kV6 = &PAVO_TRANSPORT_UDPV6_PROPERTY_DEFAULT;

const VerifyCase kCases[] = {
    {"v4Default", kV4, [](auto &) {}, true, nullptr},
    {"wanDefault", kWan, [](auto &) {}, true, nullptr},
    {"v6Default", kV6, [](auto &) {}, true, nullptr},
    {"classid510", kV6, [](auto &p) { p.parent.classid = 5; }, true, nullptr},
    {"badClassid", kV6, [](auto &p) { p.parent.classid = 7; }, false, "classid is incorrect"},
    {"bitCountV4", kV4, [](auto &p) { p.parent.address_bit_count = 128; }, false,
     "address_bit_count is incorrect. The accepted value is 32"},
    {"bitCountV6", kV6, [](auto &p) { p.parent.address_bit_count = 32; }, false,
     "address_bit_count is incorrect. The accepted value is 128"},
    {"gather129", kV4, [](auto &p) { p.parent.gather_send_buffer_count_max = 129; }, false,
     "gather_send_buffer_count_max too large"},
    {"gather128", kV4, [](auto &p) { p.parent.gather_send_buffer_count_max = 128; }, true, nullptr},
    {"sendBufSmall", kV4, [](auto &p) { p.send_socket_buffer_size = 65506; }, false,
     "send_socket_buffer_size too small"},
    {"sendBufDefault", kV4, [](auto &p) { p.send_socket_buffer_size = -1; }, true, nullptr},
    {"recvBufSmall", kV4, [](auto &p) { p.recv_socket_buffer_size = 100; }, false,
     "recv_socket_buffer_size too small"},
    {"unicastNegative", kV4, [](auto &p) { p.unicast_enabled = -1; }, false,
     "unicast_enabled should be a boolean"},
    {"wanMulticast", kWan, [](auto &p) { p.multicast_enabled = 1; }, false,
     "multicast is not supported by UDPv4_WAN transport"},
    {"multicastTwo", kV4, [](auto &p) { p.multicast_enabled = 2; }, false,
     "multicast_enabled should be a boolean"},
    {"ttl255", kV4, [](auto &p) { p.multicast_ttl = 255; }, true, nullptr},
    // The system refuses 256, which would leave the TTL at 1 without a word.
    {"ttl256", kV4, [](auto &p) { p.multicast_ttl = 256; }, false,
     "multicast_ttl should be a boolean"},
    {"ttl256v6", kV6, [](auto &p) { p.multicast_ttl = 256; }, false,
     "multicast_ttl should be a boolean"},
    {"ttlNegative", kV6, [](auto &p) { p.multicast_ttl = -1; }, false,
     "multicast_ttl should be a boolean"},
    {"loopDisabled", kV4, [](auto &p) { p.multicast_loopback_disabled = 3; }, false,
     "multicast_loopback_disabled should be a boolean"},
    {"ignoreLoopback2", kV4, [](auto &p) { p.ignore_loopback_interface = 2; }, false,
     "ignore_loopback_interface allowed values are -1, 0 or 1 "},
    {"ignoreLoopback1", kV4, [](auto &p) { p.ignore_loopback_interface = 1; }, true, nullptr},
    {"nonup", kV4, [](auto &p) { p.ignore_nonup_interfaces = -1; }, false,
     "ignore_nonup_interfaces should be a boolean"},
    {"nonrunning", kV4, [](auto &p) { p.ignore_nonrunning_interfaces = 2; }, false,
     "ignore_nonrunning_interfaces should be a boolean"},
    {"zeroCopy", kV4, [](auto &p) { p.no_zero_copy = 2; }, false,
     "no_zero_copy should be a boolean"},
    {"sendBlocking2", kV4, [](auto &p) { p.send_blocking = 2; }, true, nullptr},
    {"sendBlocking3", kV4, [](auto &p) { p.send_blocking = 3; }, false, "send_blocking invalid"},
    {"sendBlockingNegative", kV4, [](auto &p) { p.send_blocking = -1; }, false,
     "send_blocking invalid"},
    {"v4mappedOnV4", kWan, [](auto &p) { p.enable_v4mapped = 1; }, false,
     "enable_v4mapped property applies only to UDPv6"},
    {"v4mappedOnV6", kV6, [](auto &p) { p.enable_v4mapped = 1; }, true, nullptr},
    {"priorityRange", kV4, [](auto &p) { p.transport_priority_mapping_low = 256; }, false,
     "invalid transport_priority_mapping_low > transport_priority_mapping_high"},
    {"sendPing", kV4, [](auto &p) { p.send_ping = 2; }, false, "send_ping should be a boolean"},
    {"forcePoll", kV4, [](auto &p) { p.force_interface_poll_detection = -2; }, false,
     "force_interface_poll_detection should be a boolean"},
    {"pollPeriodZero", kV4, [](auto &p) { p.interface_poll_period = 0; }, false,
     "interface_poll_period (milliseconds) should be a positive value"},
    {"pollPeriodNegative", kV4, [](auto &p) { p.interface_poll_period = -5; }, true, nullptr},
    {"reuse", kV4, [](auto &p) { p.reuse_multicast_receive_resource = 2; }, false,
     "reuse_multicast_receive_resource should be a boolean"},
    {"overhead65536", kV4, [](auto &p) { p.protocol_overhead_max = 65536; }, false,
     "protocol_overhead_max too large or negative"},
    {"overheadNegative", kV4, [](auto &p) { p.protocol_overhead_max = -1; }, false,
     "protocol_overhead_max too large or negative"},
    {"overhead65535", kV4, [](auto &p) { p.protocol_overhead_max = 65535; }, true, nullptr},
    {"tracking", kV4, [](auto &p) { p.disable_interface_tracking = 2; }, false,
     "disable_interface_tracking should be a boolean"},
    {"commonGather", kV4, [](auto &p) { p.parent.gather_send_buffer_count_max = 2; }, false,
     "gather_send_buffer_count_max"},
};

class UdpPropertyVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(UdpPropertyVerify, Case) {
    const VerifyCase &c = GetParam();
    PAVO_Transport_UDP_Property p = *c.base;
    c.mutate(p);
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_UDP_Property_verify(&p), c.valid ? 1 : 0) << log.all("|");
    if (c.valid) {
        EXPECT_TRUE(log.lines().empty()) << log.all("|");
    } else {
        EXPECT_TRUE(log.contains(c.message)) << log.all("|");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UdpPropertyVerify, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UdpProperty, WanWithNeitherUnicastNorMulticastLogsOnlyThatCheck) {
    PAVO_Transport_UDP_Property p = *kWan;
    p.unicast_enabled = 0;
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_UDP_Property_verify(&p), 0);
    EXPECT_EQ(log.lines().size(), 1u) << log.all("|");
    EXPECT_TRUE(log.contains("Neither unicast or multicast enabled for plugin"));
}

TEST(UdpProperty, EveryFailingCheckLogsItsOwnMessage) {
    PAVO_Transport_UDP_Property p = *kV4;
    p.send_ping = 5;
    p.interface_poll_period = 0;
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_UDP_Property_verify(&p), 0);
    EXPECT_TRUE(log.contains("send_ping should be a boolean"));
    EXPECT_TRUE(log.contains("interface_poll_period (milliseconds)"));
}

TEST(UdpProperty, DefaultsOfTheThreeClasses) {
    struct Row {
        const PAVO_Transport_UDP_Property *p;
        int32_t classid, bits, size, multicast, checksum, overhead, offset, ping;
    };
    const Row rows[] = {{kV4, 1, 32, 65507, 1, 1, 28, 0, 0},
                        {kWan, 0x01000001, 128, 65507, 0, 1, 28, 125, 1000},
                        {kV6, 2, 128, 65487, 1, 0, 48, 0, 0}};
    for (const Row &r : rows) {
        EXPECT_EQ(r.p->parent.classid, r.classid);
        EXPECT_EQ(r.p->parent.address_bit_count, r.bits);
        EXPECT_EQ(r.p->parent.message_size_max, r.size);
        EXPECT_EQ(r.p->parent.gather_send_buffer_count_max, 16);
        EXPECT_EQ(r.p->parent.max_interface_count, -1);
        EXPECT_EQ(r.p->multicast_enabled, r.multicast);
        EXPECT_EQ(r.p->use_checksum, r.checksum);
        EXPECT_EQ(r.p->protocol_overhead_max, r.overhead);
        EXPECT_EQ(r.p->port_offset, r.offset);
        EXPECT_EQ(r.p->binding_ping_period, r.ping);
        EXPECT_EQ(r.p->send_socket_buffer_size, 131072);
        EXPECT_EQ(r.p->recv_socket_buffer_size, 131072);
        EXPECT_EQ(r.p->ignore_loopback_interface, -1);
        EXPECT_EQ(r.p->transport_priority_mapping_high, 255);
        EXPECT_EQ(r.p->interface_poll_period, 500);
        EXPECT_EQ(r.p->join_multicast_group_timeout, 5000);
        // The largest payload leaves exactly the protocol overhead of a datagram.
        EXPECT_EQ(r.p->parent.message_size_max + r.p->protocol_overhead_max, 65535);
    }
}

TEST(UdpProperty, CopyDeepCopiesTheCommonPartAndSharesTheWanFields) {
    char allow0[] = "192.168.*";
    char *allow[] = {allow0};
    char prefix[] = "pfx";
    char publicAddress[] = "10.1.2.3";
    PAVO_Transport_UDP_CommPortsMapping_t ports[1] = {{0, 7400, 7401}};
    PAVO_Transport_UDP_Property source = *kWan;
    source.parent.allow_interfaces_list = allow;
    source.parent.allow_interfaces_list_length = 1;
    source.parent.thread_name_prefix = prefix;
    source.public_address = publicAddress;
    source.comm_ports = ports;
    source.comm_ports_count = 1;
    source.own_guid_prefix[2] = 0xABCD;

    PAVO_Transport_UDP_Property copy;
    std::memset(&copy, 0xEE, sizeof(copy));
    ASSERT_EQ(PAVO_Transport_UDP_Property_copy(&copy, &source), 1);
    ASSERT_NE(copy.parent.allow_interfaces_list, nullptr);
    EXPECT_NE(copy.parent.allow_interfaces_list, source.parent.allow_interfaces_list);
    EXPECT_NE(copy.parent.allow_interfaces_list[0], allow0);
    EXPECT_STREQ(copy.parent.allow_interfaces_list[0], "192.168.*");
    EXPECT_NE(copy.parent.thread_name_prefix, prefix);
    EXPECT_EQ(copy.public_address, publicAddress);
    EXPECT_EQ(copy.comm_ports, ports);
    EXPECT_EQ(copy.comm_ports_count, 1);
    EXPECT_EQ(copy.port_offset, 125);
    EXPECT_EQ(copy.own_guid_prefix[2], 0xABCDu);
    PAVO_Transport_UDP_Property_finalize(&copy);
    EXPECT_EQ(copy.parent.allow_interfaces_list, nullptr);
    EXPECT_EQ(copy.parent.allow_interfaces_list_length, 0);
    EXPECT_EQ(copy.public_address, publicAddress); // not owned by the copy

    EXPECT_EQ(PAVO_Transport_UDP_Property_copy(&copy, &copy), 0);
    EXPECT_EQ(PAVO_Transport_UDP_Property_copy(nullptr, &source), 0);
}

// An instance with just the fields the local-address test reads.
struct Instance {
    Instance(int32_t family) : udp(std::make_unique<PAVO_Transport_UDP>()) {
        std::memset(udp.get(), 0, sizeof(*udp));
        udp->family = family;
    }
    void setInterfaces(PAVO_Transport_IP_Interface_t *table, int32_t count) {
        udp->interfaces = table;
        udp->interface_count = count;
    }
    std::unique_ptr<PAVO_Transport_UDP> udp;
};

PAVO_Transport_Address_t v4(unsigned a, unsigned b, unsigned c, unsigned d) {
    PAVO_Transport_Address_t out{};
    out.network_ordered_value[12] = static_cast<unsigned char>(a);
    out.network_ordered_value[13] = static_cast<unsigned char>(b);
    out.network_ordered_value[14] = static_cast<unsigned char>(c);
    out.network_ordered_value[15] = static_cast<unsigned char>(d);
    return out;
}

TEST(UdpLocalAddress, Ipv4LoopbackInterfacesAndPublicAddress) {
    Instance t(1);
    PAVO_Transport_Address_t a = v4(127, 0, 0, 2);
    // Loopback counts as local even with no interface selected.
    EXPECT_EQ(PAVO_Transport_UDP_isLocalIPAddress(t.udp.get(), &a), 1);
    a = v4(10, 0, 0, 5);
    EXPECT_EQ(PAVO_Transport_UDP_isLocalIPAddress(t.udp.get(), &a), 0);
    PAVO_Transport_IP_Interface_t table[2]{};
    table[0].address = v4(192, 168, 1, 9);
    table[1].address = v4(10, 0, 0, 5);
    t.setInterfaces(table, 2);
    EXPECT_EQ(PAVO_Transport_UDP_isLocalIPAddress(t.udp.get(), &a), 1);
    t.udp->interface_count = 1; // entries past the count are not current
    EXPECT_EQ(PAVO_Transport_UDP_isLocalIPAddress(t.udp.get(), &a), 0);
    t.udp->public_address = v4(10, 0, 0, 5);
    EXPECT_EQ(PAVO_Transport_UDP_isLocalIPAddress(t.udp.get(), &a), 1);
    a = v4(0, 0, 0, 0);
    t.udp->public_address = PAVO_TRANSPORT_ADDRESS_INVALID;
    EXPECT_EQ(PAVO_Transport_UDP_isLocalIPAddress(t.udp.get(), &a), 0);
}

TEST(UdpLocalAddress, Ipv6LoopbackAndInterfaces) {
    Instance t(2);
    PAVO_Transport_Address_t loop{};
    loop.network_ordered_value[15] = 1;
    EXPECT_EQ(PAVO_Transport_UDP_isLocalIPAddress(t.udp.get(), &loop), 1);
    PAVO_Transport_Address_t a{};
    a.network_ordered_value[0] = 0xFE;
    a.network_ordered_value[1] = 0x80;
    a.network_ordered_value[15] = 7;
    EXPECT_EQ(PAVO_Transport_UDP_isLocalIPAddress(t.udp.get(), &a), 0);
    PAVO_Transport_IP_Interface_t table[1]{};
    table[0].address = a;
    t.setInterfaces(table, 1);
    EXPECT_EQ(PAVO_Transport_UDP_isLocalIPAddress(t.udp.get(), &a), 1);
    // An IPv4 loopback in its 16-byte form is not an IPv6 loopback.
    PAVO_Transport_Address_t v4loop = v4(127, 0, 0, 1);
    EXPECT_EQ(PAVO_Transport_UDP_isLocalIPAddress(t.udp.get(), &v4loop), 0);
    Instance other(3);
    EXPECT_EQ(PAVO_Transport_UDP_isLocalIPAddress(other.udp.get(), &loop), 0);
}

} // namespace
