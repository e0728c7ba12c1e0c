// Construction and deletion of the UDP transports.
#include <cstring>
#include <memory>

#include "LogCapture.h"
#include "UdpFixture.h"

using namespace udptest;

namespace {

using Plugin = std::unique_ptr<PAVO_Transport_Plugin, TransportDeleter>;

TEST(UdpTransport, NullPropertyGivesTheClassDefaults) {
    Plugin v4(PAVO_Transport_UDPv4_newI(nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(v4, nullptr);
    EXPECT_EQ(v4->property->classid, PAVO_TRANSPORT_CLASSID_UDPv4);
    EXPECT_EQ(udp(v4.get())->family, PAVO_TRANSPORT_IP_FAMILY_IPV4);
    EXPECT_EQ(v4->return_loaned_buffer_rEA, nullptr);
    EXPECT_EQ(v4->update_destination, nullptr);
    EXPECT_NE(udp(v4.get())->interface_tracker, nullptr);
    Plugin v6(PAVO_Transport_UDPv6_newI(nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(v6->property->classid, PAVO_TRANSPORT_CLASSID_UDPv6);
}

TEST(UdpTransport, ClassIdsOfTheFrontEnds) {
    PAVO_Transport_UDP_Property p = untrackedV6();
    p.parent.classid = PAVO_TRANSPORT_CLASSID_UDPv6_510;
    Plugin v6(PAVO_Transport_UDPv6_newI(&p, nullptr, nullptr, nullptr));
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(udp(v6.get())->family, PAVO_TRANSPORT_IP_FAMILY_IPV6);
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.contains("class id not supported"));
}

TEST(UdpTransport, MessageSizeIsClampedToWhatADatagramCarries) {
    struct Case {
        bool v6;
        int32_t requested, expected;
        bool warned;
    } cases[] = {
        {false, 65535, 65507, true}, {false, 65507, 65507, false}, {true, 65535, 65487, true}};
    for (const Case &c : cases) {
        PAVO_Transport_UDP_Property p = c.v6 ? untrackedV6() : untrackedV4();
        p.parent.message_size_max = c.requested;
        LogCapture log;
        Plugin t(c.v6 ? PAVO_Transport_UDPv6_newI(&p, nullptr, nullptr, nullptr)
                      : PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->property->message_size_max, c.expected);
        EXPECT_EQ(log.contains("will be truncated down"), c.warned) << c.requested;
    }
}

TEST(UdpTransport, InvalidPropertiesLogEveryCheckThenFail) {
    PAVO_Transport_UDP_Property p = untrackedV4();
    p.unicast_enabled = 7;
    p.send_ping = 9;
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.contains("unicast_enabled should be a boolean"));
    EXPECT_TRUE(log.contains("send_ping should be a boolean"));
    EXPECT_TRUE(log.contains("Invalid transport properties."));
}

TEST(UdpTransport, UnresolvablePublicAddressFails) {
    PAVO_Transport_UDP_Property p = untrackedV4();
    char text[] = "no.such.host.invalid";
    p.public_address = text;
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.contains("error resolving public IP address 'no.such.host.invalid'"));
}

TEST(UdpTransport, WithoutTrackingNoTrackerAndOneWarning) {
    PAVO_Transport_UDP_Property p = untrackedV4();
    LogCapture log;
    Plugin t(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(udp(t.get())->interface_tracker, nullptr);
    int warnings = 0;
    for (const std::string &line : log.lines()) {
        warnings += line.find("no interface tracking enabled") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1);
}

TEST(UdpTransport, AFactoryWithoutAllOperationsIsRefused) {
    PAVO_Transport_UDP_SocketFactory broken = PAVO_Transport_UDPv4_g_socketFactory;
    broken.destroy_socket = nullptr;
    PAVO_Transport_UDP_Property p = untrackedV4();
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_UDP_newI(&p, &broken, nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.contains("PAVO_Transport_UDP_SocketFactory_is_valid"));
}

// Every descriptor a transport opened (tracker, sockets of every kind) is
// closed once the resources and the transport are deleted.
TEST(UdpTransport, NoDescriptorLeaksAfterDelete) {
    const int before = openFdCount();
    for (int round = 0; round < 3; ++round) {
        Plugin t(PAVO_Transport_UDPv4_newI(nullptr, nullptr, nullptr, nullptr));
        ASSERT_NE(t, nullptr);
        PAVO_Transport_RecvResource_t unicast = nullptr, multicast = nullptr;
        int32_t port = 0, mport = 0;
        ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &unicast, &port, nullptr, 0), 1);
        const PAVO_Transport_Address_t group = v4("239.255.0.21");
        const bool mc = t->multicast_enabled != 0;
        if (mc) {
            ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &multicast, &mport, &group, 0), 1);
        }
        const PAVO_Transport_Address_t loop = v4("127.0.0.1");
        PAVO_Transport_SendResource_t s1 = nullptr, s2 = nullptr, s3 = nullptr;
        ASSERT_EQ(t->create_sendresource_srEA(t.get(), &s1, &loop, port, 0), 1);
        ASSERT_EQ(t->create_sendresource_srEA(t.get(), &s2, &loop, port, 3), 1);
        if (mc) {
            ASSERT_EQ(t->create_sendresource_srEA(t.get(), &s3, &group, mport, 3), 1);
            t->destroy_sendresource_srEA(t.get(), &s3);
        }
        t->unblock_receive_rrEA(t.get(), &unicast, nullptr);
        t->destroy_sendresource_srEA(t.get(), &s1);
        t->destroy_sendresource_srEA(t.get(), &s2);
        t->destroy_recvresource_rrEA(t.get(), &unicast);
        if (mc) {
            t->destroy_recvresource_rrEA(t.get(), &multicast);
        }
    }
    EXPECT_EQ(openFdCount(), before);
}

TEST(UdpTransport, DeleteOfNullIsHarmless) {
    PAVO_Transport_UDP_delete_cEA(nullptr, nullptr);
}

} // namespace
