// Interface changes and multicast of the UDP transports. Tests that change
// interfaces run in a child process inside a network namespace of its own,
// so that no other test sees the veth pair they make.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "UdpFixture.h"
#include "support/hex.h"
#include "support/logCapture.h"
#include "support/network.h"
#include "udp/UdpData.h"
#include "udp/UdpRetire.h"

using namespace udptest;

namespace {

using Plugin = std::unique_ptr<PAVO_Transport_Plugin, TransportDeleter>;
using pavo::test::runInChildNamespace;

// Whether /proc/net/igmp lists the group (an IPv4 address text) on the device.
bool igmpHasGroup(const std::string &device, const char *group) {
    in_addr a{};
    inet_pton(AF_INET, group, &a);
    char hex[9];
    std::snprintf(hex, sizeof(hex), "%08X", a.s_addr); // the kernel prints the raw word
    std::istringstream in(readFile("/proc/net/igmp"));
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '\t' && line.find(':') != std::string::npos) {
            std::istringstream fields(line);
            std::string index;
            fields >> index >> current;
        } else if (current == device && line.find(hex) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool igmp6HasGroup(const std::string &device, const char *group) {
    in6_addr a{};
    inet_pton(AF_INET6, group, &a);
    const std::string hex = pavo::test::hex(a.s6_addr, sizeof a.s6_addr);
    std::istringstream in(readFile("/proc/net/igmp6"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string index, dev, address;
        fields >> index >> dev >> address;
        if (dev == device && address == hex) {
            return true;
        }
    }
    return false;
}

struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    PAVO_Transport_Interface_t last{};
    static void onChange(void *data, PAVO_Transport_Plugin *, const void *record, int32_t) {
        auto *r = static_cast<Recorder *>(data);
        std::lock_guard<std::mutex> lock(r->m);
        ++r->calls;
        r->last = *static_cast<const PAVO_Transport_Interface_t *>(record);
        r->cv.notify_all();
    }
    // waits for a call that reports address with status
    bool waitFor(const PAVO_Transport_Address_t &address, int32_t status) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] {
            return calls > 0 && std::memcmp(&last.address, &address, 16) == 0 &&
                   last.status == status;
        });
    }
};

bool waitUntil(const std::function<bool()> &condition) {
    for (int i = 0; i < 100; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(UdpMulticast, JoinOnLoopbackAndDeliverThroughAMulticastSendResource) {
    PAVO_Transport_UDP_Property p = untrackedV4();
    p.port_offset = 0;
    Plugin t(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    if (!t->multicast_enabled) {
        GTEST_SKIP() << "no multicast interface (run through scripts/test)";
    }
    const PAVO_Transport_Address_t group = v4("239.255.0.31");
    PAVO_Transport_RecvResource_t recv = nullptr;
    int32_t port = 0;
    ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &recv, &port, &group, 0), 1);
    setReceiveTimeout(static_cast<PAVO_Transport_UDP_RecvResource_t *>(recv)->socket, 1500);
    EXPECT_TRUE(igmpHasGroup("lo", "239.255.0.31"));
    // a second group on the same resource
    const PAVO_Transport_Address_t second = v4("239.255.0.32");
    EXPECT_EQ(t->share_recvresource_rrEA(t.get(), &recv, port, &second, 0), 1);
    EXPECT_TRUE(igmpHasGroup("lo", "239.255.0.32"));

    PAVO_Transport_SendResource_t send = nullptr;
    ASSERT_EQ(t->create_sendresource_srEA(t.get(), &send, &group, port, 0), 1);
    char data[64];
    std::memset(data, 'm', sizeof(data));
    REDABuffer b{64, data};
    EXPECT_EQ(t->send(t.get(), &send, &group, port, 0, &b, 1, nullptr), 1);
    unsigned char storage[128];
    REDABuffer in{128, reinterpret_cast<char *>(storage)};
    PAVO_Transport_Message_t m{};
    ASSERT_EQ(t->receive_rEA(t.get(), &m, &in, &recv, nullptr), 1);
    EXPECT_EQ(m.buffer.length, 64);
    // the multicast token wakes the receiver too
    EXPECT_EQ(t->unblock_receive_rrEA(t.get(), &recv, nullptr), 1);
    EXPECT_EQ(t->receive_rEA(t.get(), &m, &in, &recv, nullptr), -1);
    t->destroy_sendresource_srEA(t.get(), &send);
    t->destroy_recvresource_rrEA(t.get(), &recv);
    EXPECT_FALSE(igmpHasGroup("lo", "239.255.0.31"));
}

// A released multicast resource lets go of its socket before its thread
// destroys it: a new resource on the same group and port keeps the group, and
// receives it, after the old one is destroyed.
TEST(UdpMulticast, ANewResourceKeepsTheGroupAReleasedOneOnThePortLeaves) {
    PAVO_Transport_UDP_Property p = untrackedV4();
    p.port_offset = 0;
    Plugin t(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    if (!t->multicast_enabled) {
        GTEST_SKIP() << "no multicast interface (run through scripts/test)";
    }
    const PAVO_Transport_Address_t group = v4("239.255.0.33");
    PAVO_Transport_RecvResource_t old = nullptr;
    int32_t port = 0;
    ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &old, &port, &group, 0), 1);
    ASSERT_EQ(t->unblock_receive_rrEA(t.get(), &old, nullptr), 1);
    PAVO_Transport_RecvResource_t next = nullptr;
    int32_t samePort = port;
    ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &next, &samePort, &group, 0), 1);
    t->destroy_recvresource_rrEA(t.get(), &old);
    EXPECT_TRUE(igmpHasGroup("lo", "239.255.0.33"));

    setReceiveTimeout(static_cast<PAVO_Transport_UDP_RecvResource_t *>(next)->socket, 1500);
    PAVO_Transport_SendResource_t send = nullptr;
    ASSERT_EQ(t->create_sendresource_srEA(t.get(), &send, &group, port, 0), 1);
    char data[48];
    std::memset(data, 'g', sizeof(data));
    REDABuffer b{48, data};
    EXPECT_EQ(t->send(t.get(), &send, &group, port, 0, &b, 1, nullptr), 1);
    unsigned char storage[128];
    REDABuffer in{128, reinterpret_cast<char *>(storage)};
    PAVO_Transport_Message_t m{};
    ASSERT_EQ(t->receive_rEA(t.get(), &m, &in, &next, nullptr), 1);
    EXPECT_EQ(m.buffer.length, 48);
    t->destroy_sendresource_srEA(t.get(), &send);
    t->destroy_recvresource_rrEA(t.get(), &next);
    EXPECT_FALSE(igmpHasGroup("lo", "239.255.0.33"));
}

TEST(UdpMulticast, SecondGroupRefusedWithoutReuse) {
    PAVO_Transport_UDP_Property p = untrackedV4();
    p.reuse_multicast_receive_resource = 0;
    Plugin t(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    if (!t->multicast_enabled) {
        GTEST_SKIP() << "no multicast interface (run through scripts/test)";
    }
    const PAVO_Transport_Address_t group = v4("239.255.0.41"), second = v4("239.255.0.42");
    PAVO_Transport_RecvResource_t recv = nullptr;
    int32_t port = 0;
    ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &recv, &port, &group, 0), 1);
    EXPECT_EQ(t->share_recvresource_rrEA(t.get(), &recv, port, &second, 0), 0);
    t->destroy_recvresource_rrEA(t.get(), &recv);
}

TEST(UdpMulticast, Ipv6JoinVisibleInIgmp6) {
    PAVO_Transport_UDP_Property p = untrackedV6();
    Plugin t(PAVO_Transport_UDPv6_newI(&p, nullptr, nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    if (!t->multicast_enabled) {
        GTEST_SKIP() << "no IPv6 multicast interface";
    }
    const PAVO_Transport_Address_t group = v6("ff15::7431");
    PAVO_Transport_RecvResource_t recv = nullptr;
    int32_t port = 0;
    ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &recv, &port, &group, 0), 1);
    EXPECT_TRUE(igmp6HasGroup("lo", "ff15::7431"));
    t->destroy_recvresource_rrEA(t.get(), &recv);
}

TEST(UdpInterfaceChange, UnchangedInterfacesNotifyNobody) {
    PAVO_Transport_UDP_Property p = untrackedV4();
    Plugin t(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    Recorder recorder;
    PAVO_Transport_Listener listener{Recorder::onChange, &recorder};
    t->register_listener_cEA(t.get(), &listener);
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_UDP_OnInterfaceChangeCallback(t.get(), nullptr, nullptr), 1);
    EXPECT_TRUE(log.contains("detected event on interface"));
    EXPECT_EQ(recorder.calls, 0);
}

TEST(UdpInterfaceChange, FakeInterfaceShowsInReceiveInterfaces) {
    PAVO_Transport_UDP_Property p = untrackedV4();
    Plugin t(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    Recorder recorder;
    PAVO_Transport_Listener listener{Recorder::onChange, &recorder};
    t->register_listener_cEA(t.get(), &listener);
    const PAVO_Transport_Address_t fake = v4("10.1.2.3");
    EXPECT_EQ(PAVO_Transport_UDP_assert_fake_ip_address(t.get(), &fake), 0);
    EXPECT_EQ(recorder.calls, 1);
    PAVO_Transport_Interface_t records[64];
    int32_t more = -1, count = 0;
    ASSERT_EQ(t->get_receive_interfaces_cEA(t.get(), &more, &count, records, 64), 1);
    EXPECT_EQ(more, 0);
    ASSERT_GE(count, 1);
    EXPECT_EQ(std::memcmp(&records[count - 1].address, &fake, 16), 0);
    // a full array reports that more exist
    if (count >= 2) {
        ASSERT_EQ(t->get_receive_interfaces_cEA(t.get(), &more, &count, records, 1), 1);
        EXPECT_EQ(count, 1);
    }
    EXPECT_EQ(PAVO_Transport_UDP_remove_fake_ip_address(t.get()), 0);
    ASSERT_EQ(t->get_receive_interfaces_cEA(t.get(), &more, &count, records, 64), 1);
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_NE(std::memcmp(&records[i].address, &fake, 16), 0);
    }
}

TEST(UdpInterfaceChange, PublicAddressIsTheOnlyReceiveInterface) {
    PAVO_Transport_UDP_Property p = untrackedV4();
    char text[] = "192.0.2.77";
    p.public_address = text;
    Plugin t(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    PAVO_Transport_Interface_t records[4];
    int32_t more = -1, count = 0;
    ASSERT_EQ(t->get_receive_interfaces_cEA(t.get(), &more, &count, records, 4), 1);
    ASSERT_EQ(count, 1);
    const PAVO_Transport_Address_t expected = v4("192.0.2.77");
    EXPECT_EQ(std::memcmp(&records[0].address, &expected, 16), 0);
}

// An address added to a veth end is reported by the tracker, the multicast
// receive resource joins its group there and its thread is woken; removing the
// address reports it gone and leaves the group.
TEST(UdpInterfaceChange, AddressOnVethMovesMemberships) {
    runInChildNamespace([] {
        ASSERT_EQ(std::system("ip link add pva0 type veth peer name pvb0 && "
                              "ip link set pva0 up && ip link set pvb0 up"),
                  0);
        PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.ignore_nonrunning_interfaces = 0;
        Plugin t(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
        ASSERT_NE(t, nullptr);
        Recorder recorder;
        PAVO_Transport_Listener listener{Recorder::onChange, &recorder};
        t->register_listener_cEA(t.get(), &listener);
        const PAVO_Transport_Address_t group = v4("239.255.0.51");
        PAVO_Transport_RecvResource_t recv = nullptr;
        int32_t port = 0;
        ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &recv, &port, &group, 0), 1);
        EXPECT_FALSE(igmpHasGroup("pva0", "239.255.0.51"));

        ASSERT_EQ(std::system("ip addr add 10.77.0.1/24 dev pva0"), 0);
        const PAVO_Transport_Address_t added = v4("10.77.0.1");
        EXPECT_TRUE(recorder.waitFor(added, 1));
        EXPECT_TRUE(waitUntil([] { return igmpHasGroup("pva0", "239.255.0.51"); }));
        EXPECT_TRUE(PAVO_Transport_UDP_is_local_address(t.get(), &added));
        // the join woke the receiver with the token
        setReceiveTimeout(static_cast<PAVO_Transport_UDP_RecvResource_t *>(recv)->socket, 2000);
        unsigned char storage[64];
        REDABuffer in{64, reinterpret_cast<char *>(storage)};
        PAVO_Transport_Message_t m{};
        EXPECT_EQ(t->receive_rEA(t.get(), &m, &in, &recv, nullptr), -1);

        ASSERT_EQ(std::system("ip addr del 10.77.0.1/24 dev pva0"), 0);
        EXPECT_TRUE(recorder.waitFor(added, 0));
        EXPECT_TRUE(waitUntil([] { return !igmpHasGroup("pva0", "239.255.0.51"); }));
        EXPECT_FALSE(PAVO_Transport_UDP_is_local_address(t.get(), &added));
        t->destroy_recvresource_rrEA(t.get(), &recv);
        t.reset();
        std::system("ip link del pva0");
    });
}

// An interface whose flags change is taken down and its multicast use decided
// again: switching multicast off on the veth end leaves the group there.
TEST(UdpInterfaceChange, FlagChangeReevaluatesMulticast) {
    runInChildNamespace([] {
        ASSERT_EQ(std::system("ip link add pva1 type veth peer name pvb1 && "
                              "ip link set pva1 up && ip link set pvb1 up && "
                              "ip addr add 10.78.0.1/24 dev pva1"),
                  0);
        PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        p.ignore_nonrunning_interfaces = 0;
        Plugin t(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
        ASSERT_NE(t, nullptr);
        const PAVO_Transport_Address_t group = v4("239.255.0.61");
        PAVO_Transport_RecvResource_t recv = nullptr;
        int32_t port = 0;
        ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &recv, &port, &group, 0), 1);
        EXPECT_TRUE(igmpHasGroup("pva1", "239.255.0.61"));
        ASSERT_EQ(std::system("ip link set pva1 multicast off"), 0);
        EXPECT_EQ(PAVO_Transport_UDP_OnInterfaceChangeCallback(t.get(), nullptr, nullptr), 1);
        EXPECT_FALSE(igmpHasGroup("pva1", "239.255.0.61"));
        ASSERT_EQ(std::system("ip link set pva1 multicast on"), 0);
        EXPECT_EQ(PAVO_Transport_UDP_OnInterfaceChangeCallback(t.get(), nullptr, nullptr), 1);
        EXPECT_TRUE(igmpHasGroup("pva1", "239.255.0.61"));
        t->destroy_recvresource_rrEA(t.get(), &recv);
        t.reset();
        std::system("ip link del pva1");
    });
}

// An interface deleted and made again with the same address between two looks
// at the interface list has another index: the transport joins its groups on
// the new interface and sends its multicast there, not through the old index.
TEST(UdpInterfaceChange, InterfaceRecreatedWithTheSameAddressIsJoinedAgain) {
    runInChildNamespace([] {
        const char *makePair = "ip link add pva2 type veth peer name pvb2 && "
                               "ip link set pvb2 up && ip link set pva2 multicast on up && "
                               "ip addr add 10.79.0.1/24 dev pva2";
        ASSERT_EQ(std::system(makePair), 0);
        PAVO_Transport_UDP_Property p = untrackedV4();
        p.port_offset = 0;
        Plugin t(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
        ASSERT_NE(t, nullptr);
        const PAVO_Transport_Address_t group = v4("239.255.0.62");
        PAVO_Transport_RecvResource_t recv = nullptr;
        int32_t port = 0;
        ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &recv, &port, &group, 0), 1);
        setReceiveTimeout(static_cast<PAVO_Transport_UDP_RecvResource_t *>(recv)->socket, 1500);
        PAVO_Transport_SendResource_t send = nullptr;
        ASSERT_EQ(t->create_sendresource_srEA(t.get(), &send, &group, port, 0), 1);
        const auto roundTrip = [&] {
            char data[48];
            std::memset(data, 'r', sizeof(data));
            REDABuffer b{sizeof(data), data};
            if (t->send(t.get(), &send, &group, port, 0, &b, 1, nullptr) != 1) {
                return false;
            }
            unsigned char storage[128];
            for (int i = 0; i < 4; ++i) { // a join's wake-up may come first
                REDABuffer in{sizeof(storage), reinterpret_cast<char *>(storage)};
                PAVO_Transport_Message_t m{};
                const int got = t->receive_rEA(t.get(), &m, &in, &recv, nullptr);
                if (got == 1) {
                    return m.buffer.length == 48;
                }
                if (got != -1) {
                    return false;
                }
            }
            return false;
        };
        const int before = if_nametoindex("pva2");
        EXPECT_TRUE(igmpHasGroup("pva2", "239.255.0.62"));
        EXPECT_TRUE(roundTrip());

        ASSERT_EQ(std::system("ip link del pva2"), 0);
        ASSERT_EQ(std::system(makePair), 0);
        ASSERT_NE(if_nametoindex("pva2"), static_cast<unsigned>(before));
        EXPECT_EQ(PAVO_Transport_UDP_OnInterfaceChangeCallback(t.get(), nullptr, nullptr), 1);
        EXPECT_TRUE(igmpHasGroup("pva2", "239.255.0.62"));
        EXPECT_TRUE(roundTrip());
        t->destroy_sendresource_srEA(t.get(), &send);
        t->destroy_recvresource_rrEA(t.get(), &recv);
        t.reset();
        std::system("ip link del pva2");
    });
}

// An IPv6 address replaced by another on the same interface, seen in one look
// at the interface list: the interface keeps its index, and the table takes
// the new address in place of the old.
TEST(UdpInterfaceChange, Ipv6AddressReplacedOnTheSameInterface) {
    runInChildNamespace([] {
        ASSERT_EQ(std::system("ip link add pva4 type veth peer name pvb4 && "
                              "ip link set pva4 up && ip link set pvb4 up && "
                              "ip -6 addr add fd00:79::1/64 dev pva4 nodad"),
                  0);
        PAVO_Transport_UDP_Property p = untrackedV6();
        Plugin t(PAVO_Transport_UDPv6_newI(&p, nullptr, nullptr, nullptr));
        ASSERT_NE(t, nullptr);
        const PAVO_Transport_Address_t before = v6("fd00:79::1");
        const PAVO_Transport_Address_t after = v6("fd00:79::2");
        EXPECT_TRUE(PAVO_Transport_UDP_is_local_address(t.get(), &before));
        ASSERT_EQ(std::system("ip -6 addr del fd00:79::1/64 dev pva4 && "
                              "ip -6 addr add fd00:79::2/64 dev pva4 nodad"),
                  0);
        EXPECT_EQ(PAVO_Transport_UDP_OnInterfaceChangeCallback(t.get(), nullptr, nullptr), 1);
        EXPECT_TRUE(PAVO_Transport_UDP_is_local_address(t.get(), &after));
        EXPECT_FALSE(PAVO_Transport_UDP_is_local_address(t.get(), &before));
        t.reset();
        std::system("ip link del pva4");
    });
}

// Several IPv6 addresses on one interface share its index: every change that
// maps them to one entry keeps one multicast send socket there and closes the
// others, so the descriptors and the socket count stay as they were.
TEST(UdpInterfaceChange, Ipv6AddressesOfOneInterfaceLeaveNoSocketBehind) {
    runInChildNamespace([] {
        ASSERT_EQ(std::system("ip link add pva5 type veth peer name pvb5 && "
                              "ip link set pva5 up && ip link set pvb5 up && "
                              "ip -6 addr add fd00:81::1/64 dev pva5 nodad && "
                              "ip -6 addr add fd00:82::1/64 dev pva5 nodad"),
                  0);
        PAVO_Transport_UDP_Property p = untrackedV6();
        Plugin t(PAVO_Transport_UDPv6_newI(&p, nullptr, nullptr, nullptr));
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(t->multicast_enabled);
        const PAVO_Transport_Address_t group = v6("ff15::7499");
        PAVO_Transport_SendResource_t send = nullptr;
        ASSERT_EQ(t->create_sendresource_srEA(t.get(), &send, &group, 7400, 0), 1);
        const int fds = openFdCount();
        const int32_t sockets = udp(t.get())->multicast_socket_count;
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(std::system(i % 2 == 0 ? "ip -6 addr add fd00:83::1/64 dev pva5 nodad"
                                             : "ip -6 addr del fd00:83::1/64 dev pva5"),
                      0);
            ASSERT_EQ(PAVO_Transport_UDP_OnInterfaceChangeCallback(t.get(), nullptr, nullptr), 1);
        }
        EXPECT_EQ(openFdCount(), fds);
        EXPECT_EQ(udp(t.get())->multicast_socket_count, sockets);
        t->destroy_sendresource_srEA(t.get(), &send);
        t.reset();
        std::system("ip link del pva5");
    });
}

// Admits every interface, with multicast only while multicast is set, so that
// each interface change takes the multicast interfaces down or brings them up.
struct TogglingListener {
    PAVO_Transport_UDP_InterfaceListener base{&TogglingListener::onInterface};
    bool multicast = true;
    static int onInterface(PAVO_Transport_UDP_InterfaceListener *l, PAVO_Transport_UDP *,
                           int *multicast_out, PAVO_Transport_IP_Interface_t *, const char *) {
        *multicast_out = reinterpret_cast<TogglingListener *>(l)->multicast ? 1 : 0;
        return 1;
    }
};

// A transport whose interfaces come and go as multicast, with a multicast send
// resource on the transport's sockets and one with sockets of its own.
struct TogglingTransport {
    TogglingListener listener;
    Plugin t;
    PAVO_Transport_SendResource_t shared = nullptr, own = nullptr;
    PAVO_Transport_Address_t group = v4("239.255.0.71");
    TogglingTransport() {
        PAVO_Transport_UDP_Property p = untrackedV4();
        p.transport_priority_mask = 0xFF;
        t.reset(PAVO_Transport_UDPv4_newI(&p, nullptr, &listener.base, nullptr));
    }
    bool ready() {
        return t != nullptr && t->multicast_enabled &&
               t->create_sendresource_srEA(t.get(), &shared, &group, 7400, 0) == 1 &&
               t->create_sendresource_srEA(t.get(), &own, &group, 7400, 7) == 1;
    }
    // Flips multicast on the interfaces and reports the change.
    bool change() {
        listener.multicast = !listener.multicast;
        return PAVO_Transport_UDP_OnInterfaceChangeCallback(t.get(), nullptr, nullptr) == 1;
    }
    int send(PAVO_Transport_SendResource_t r) {
        char data[32] = {};
        REDABuffer b{sizeof(data), data};
        return t->send(t.get(), &r, &group, 7400, 0, &b, 1, nullptr);
    }
    ~TogglingTransport() {
        for (PAVO_Transport_SendResource_t *r : {&shared, &own}) {
            if (*r != nullptr) {
                t->destroy_sendresource_srEA(t.get(), r);
            }
        }
    }
};

// Every change replaces the multicast send sockets; with no send under way the
// ones it retires are closed at once, so 1,000 changes leave the process with
// the descriptors it had.
TEST(UdpInterfaceChange, RetiredSendSocketsCloseOnceNoSendHoldsThem) {
    TogglingTransport x;
    if (!x.ready()) {
        GTEST_SKIP() << "no multicast interface (run through scripts/test)";
    }
    const int before = openFdCount();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(x.change()) << i;
        ASSERT_LE(openFdCount(), before) << "after change " << i;
    }
    EXPECT_EQ(openFdCount(), before);
    EXPECT_EQ(udp(x.t.get())->retired_socket_count, 0);
    EXPECT_EQ(x.send(x.shared), 1);
    EXPECT_EQ(x.send(x.own), 1);
}

// A send under way holds what it read: the sockets a change retires stay open
// through later changes until that send has left, and are closed then.
TEST(UdpInterfaceChange, RetiredSendSocketsWaitForTheSendsThatMayHoldThem) {
    TogglingTransport x;
    if (!x.ready()) {
        GTEST_SKIP() << "no multicast interface (run through scripts/test)";
    }
    PAVO_Transport_UDP *u = udp(x.t.get());
    auto open = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
    std::vector<int> retired;
    {
        pavo::transport::udp::SendEpochGuard send(u);
        ASSERT_TRUE(x.change()); // multicast off: both sockets retired, with the arrays
        for (int32_t i = 0; i < u->retired_socket_count; ++i) {
            if (u->retired_sockets[i].socket >= 0) {
                retired.push_back(u->retired_sockets[i].socket);
            }
        }
        ASSERT_EQ(retired.size(), 2u);
        ASSERT_TRUE(x.change()); // on again: new sockets, the old ones still held
        ASSERT_TRUE(x.change());
        for (int fd : retired) {
            EXPECT_TRUE(open(fd)) << fd;
        }
    }
    ASSERT_TRUE(x.change());
    for (int fd : retired) {
        EXPECT_FALSE(open(fd)) << fd;
    }
    EXPECT_EQ(u->retired_socket_count, 0);
}

// Sends on both resources all the while (the sanitizers watch the sockets and
// arrays they use); once they stop, a change closes whatever they held.
TEST(UdpInterfaceChange, SendsDuringChangesLeaveNoSocketBehind) {
    TogglingTransport x;
    if (!x.ready()) {
        GTEST_SKIP() << "no multicast interface (run through scripts/test)";
    }
    const int before = openFdCount();
    // A send racing a change may find a slot cleared and warn of a short send;
    // only that it sends on live sockets matters here. The masks are lowered
    // before the sender starts and put back after it ends.
    std::atomic<int> sends{0};
    int changes = 0;
    {
        pavo::test::LogMasks quiet(PAVO_Transport_Log_setBitmaps, 0);
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            while (!stop.load()) {
                x.send(x.shared);
                x.send(x.own);
                ++sends;
            }
        });
        while (changes < 1000 && x.change()) {
            ++changes;
        }
        stop = true;
        sender.join();
    }
    EXPECT_EQ(changes, 1000);
    EXPECT_GT(sends.load(), 0);
    ASSERT_TRUE(x.change());
    ASSERT_TRUE(x.change());
    EXPECT_EQ(openFdCount(), before);
    EXPECT_EQ(udp(x.t.get())->retired_socket_count, 0);
}

} // namespace

namespace {

// Unicast between two namespaces joined by a veth pair: the transport in the
// first sends to a peer in the second and receives its answer; a copy of the
// transport's wake-up token sent by that remote peer is dropped, not obeyed.
TEST(UdpVeth, UnicastBetweenNamespacesAndNoRemoteWakeUp) {
    runInChildNamespace([] {
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(std::system("ip link add pva2 type veth peer name pvb2 && "
                              "ip addr add 10.79.0.1/24 dev pva2 && ip link set pva2 up"),
                  0);
        PAVO_Transport_UDP_Property p = untrackedV4();
        p.port_offset = 0;
        p.ignore_nonrunning_interfaces = 0;
        Plugin t(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
        ASSERT_NE(t, nullptr);
        PAVO_Transport_RecvResource_t recv = nullptr;
        int32_t port = 0;
        ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &recv, &port, nullptr, 0), 1);
        setReceiveTimeout(static_cast<PAVO_Transport_UDP_RecvResource_t *>(recv)->socket, 5000);
        const PAVO_Transport_UDP_UnblockToken token = udp(t.get())->unblock_token;

        const pid_t peer = fork();
        ASSERT_GE(peer, 0);
        if (peer == 0) {
            // the peer: its own namespace, the other veth end, a socket on 7777
            if (unshare(CLONE_NEWNET) != 0) {
                _exit(2);
            }
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) {
                _exit(3);
            }
            if (std::system("ip link set lo up && ip addr add 10.79.0.2/24 dev pvb2 && "
                            "ip link set pvb2 up") != 0) {
                _exit(4);
            }
            const int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(7777);
            inet_pton(AF_INET, "10.79.0.2", &a.sin_addr);
            if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
                _exit(5);
            }
            if (write(ready[1], &byte, 1) != 1) {
                _exit(6);
            }
            timeval tv{10, 0};
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            char in[256];
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            // the ping first, then the 40-byte message
            int n = 0;
            while ((n = static_cast<int>(recvfrom(s, in, sizeof(in), 0,
                                                  reinterpret_cast<sockaddr *>(&from), &length))) ==
                   16) {
            }
            if (n != 40) {
                _exit(7);
            }
            from.sin_port = htons(static_cast<uint16_t>(port));
            sendto(s, &token, sizeof(token), 0, reinterpret_cast<sockaddr *>(&from), sizeof(from));
            char answer[30] = "answer-from-the-other-side";
            sendto(s, answer, sizeof(answer), 0, reinterpret_cast<sockaddr *>(&from), sizeof(from));
            _exit(0);
        }
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        ASSERT_EQ(std::system(("ip link set pvb2 netns " + std::to_string(peer)).c_str()), 0);
        ASSERT_EQ(write(go[1], &byte, 1), 1);
        ASSERT_EQ(read(ready[0], &byte, 1), 1);

        const PAVO_Transport_Address_t remote = v4("10.79.0.2");
        PAVO_Transport_SendResource_t send = nullptr;
        ASSERT_EQ(t->create_sendresource_srEA(t.get(), &send, &remote, 7777, 0), 1);
        char payload[40];
        std::memset(payload, 'v', sizeof(payload));
        REDABuffer b{40, payload};
        unsigned char storage[256];
        REDABuffer in{256, reinterpret_cast<char *>(storage)};
        PAVO_Transport_Message_t m{};
        EXPECT_EQ(t->send(t.get(), &send, &remote, 7777, 0, &b, 1, nullptr), 1);
        ASSERT_EQ(t->receive_rEA(t.get(), &m, &in, &recv, nullptr), 1);
        EXPECT_EQ(m.buffer.length, 30);
        EXPECT_EQ(std::memcmp(m.buffer.pointer, "answer-from-the-other-side", 26), 0);
        int status = 0;
        ASSERT_EQ(waitpid(peer, &status, 0), peer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
        t->destroy_sendresource_srEA(t.get(), &send);
        t->destroy_recvresource_rrEA(t.get(), &recv);
        t.reset();
        std::system("ip link del pva2 2>/dev/null");
    });
}

} // namespace
