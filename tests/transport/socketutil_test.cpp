// Socket utilities, interface selection and the UDPv4/UDPv6 socket factories.
// Sockets bind to loopback or the wildcard only; the test runner's network
// namespace has just the loopback interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "LogCapture.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_socket.h"
#include "transport/transport_address.h"
#include "transport/transport_socketutil.h"

namespace {

// Puts the four octets in bytes 12 to 15 of the 16-byte address, in network order, and leaves the
// first twelve at zero. For example v4(10, 0, 0, 1) ends in 0A 00 00 01. The bytes are stored one
// at a time, so the result does not depend on the host's byte order and can be compared with
// memcmp.
PAVO_Transport_Address_t v4(unsigned a, unsigned b, unsigned c, unsigned d) {
    PAVO_Transport_Address_t out{};
    out.network_ordered_value[12] = static_cast<unsigned char>(a);
    out.network_ordered_value[13] = static_cast<unsigned char>(b);
    out.network_ordered_value[14] = static_cast<unsigned char>(c);
    out.network_ordered_value[15] = static_cast<unsigned char>(d);
    return out;
}

// Builds one interface record as the selection code expects to find it. The value initialisation
// matters twice: rank starts at 0, and the name keeps its terminating zero because the copy stops
// one byte before the end of the array. The class id is 1 even when the address is an IPv6 one.
PAVO_Transport_IP_Interface_t iface(const char *name, PAVO_Transport_Address_t address,
                                    uint32_t flags, int32_t index = 1) {
    PAVO_Transport_IP_Interface_t out{};
    out.transport_classid = 1;
    out.address = address;
    out.flags = flags;
    out.status = 1;
    out.index = index;
    std::strncpy(out.name, name, sizeof(out.name) - 1);
    return out;
}

constexpr uint32_t kUpRunning = 0x21;
// Differs from kUpRunning only in the bit 0x10, which the selection tests use to tell a multicast
// interface from one without multicast.
constexpr uint32_t kUpRunningMulticast = 0x31;

// A UDP instance with a property of one class and an interface table.
struct Udp {
    // The structure is cleared first and filled afterwards, so the fields not set here read as
    // zero or null. The parent's property pointer aims at the copy inside the same object, which
    // lets a test change udp->property later and have the functions that take a plugin see the
    // change. Class ids 2 and 5 give family 2, the others family 1.
    explicit Udp(const PAVO_Transport_UDP_Property &property)
        : udp(std::make_unique<PAVO_Transport_UDP>()) {
        std::memset(udp.get(), 0, sizeof(*udp));
        udp->property = property;
        udp->parent.property = &udp->property.parent;
        udp->family = property.parent.classid == 2 || property.parent.classid == 5 ? 2 : 1;
    }
    // Gives the embedded parent, the form most of the interface functions take. The pointer is
    // good only while this object lives.
    PAVO_Transport_Plugin *plugin() { return &udp->parent; }
    std::unique_ptr<PAVO_Transport_UDP> udp;
};

// ---- texts and addresses ----

TEST(SocketUtil, MalformedIpv4Texts) {
    struct Row {
        const char *text;
        int malformed;
    };
    // A slash makes the text malformed with or without a port. After a colon there must be a
    // number, and "1.5e3" counts as one, while "port" and an empty text do not. Without a colon a
    // plain name passes, since it may still be resolved.
    const Row rows[] = {{"10.0.0.1", 0},  {"10.0.0.0/8", 1}, {"host:7400", 0}, {"host:1.5e3", 0},
                        {"host:port", 1}, {"host:", 1},      {"a/b:7400", 1},  {"localhost", 0}};
    for (const Row &r : rows) {
        EXPECT_EQ(PAVO_Transport_SocketUtil_V4StringAddress_isMalformed(r.text), r.malformed)
            << r.text;
    }
}

// The last argument picks the parser: 1 for IPv4, 2 for IPv6, and another value such as 3 is
// refused with 0 and a message. The same output address is reused throughout, so each check has to
// follow its own conversion.
TEST(SocketUtil, StringAddressesToTransportAddresses) {
    PAVO_Transport_Address_t a;
    EXPECT_EQ(PAVO_Transport_SocketUtil_StringAddress_to_transportAddress(&a, "192.168.1.2", 1), 1);
    const PAVO_Transport_Address_t expected = v4(192, 168, 1, 2);
    EXPECT_EQ(std::memcmp(&a, &expected, 16), 0);
    LogCapture log;
    // A malformed text gives 0, which differs from the 2 returned for a well-formed name that
    // cannot be resolved.
    EXPECT_EQ(PAVO_Transport_SocketUtil_V4StringAddress_to_transportAddress(&a, "10.0.0.0/8"), 0);
    EXPECT_TRUE(log.contains("malformed address: 10.0.0.0/8")) << log.all("|");
    EXPECT_EQ(PAVO_Transport_SocketUtil_StringAddress_to_transportAddress(&a, "::1", 2), 1);
    EXPECT_EQ(a.network_ordered_value[15], 1);
    EXPECT_EQ(PAVO_Transport_SocketUtil_StringAddress_to_transportAddress(&a, "::1", 3), 0);
    EXPECT_TRUE(log.contains("family parameter not valid"));
}

// Stands in for the system's name lookup so that the test needs no name server. It follows the
// hook's contract: 0 with four bytes in network order on success, and -1 with the address
// untouched for other names.
int resolveTo10(unsigned char *address, const char *host) {
    if (std::strcmp(host, "peer.example") != 0) {
        return -1;
    }
    const unsigned char ip[4] = {10, 9, 8, 7};
    std::memcpy(address, ip, 4);
    return 0;
}

TEST(SocketUtil, HostNamesGoThroughTheResolver) {
    // The hook is set through a global function, so it outlives this test unless it is taken out
    // again at the end.
    MOXOsapiSocket_setGetHostByName(resolveTo10);
    PAVO_Transport_Address_t a;
    EXPECT_EQ(PAVO_Transport_SocketUtil_V4StringAddress_to_transportAddress(&a, "peer.example"), 3);
    const PAVO_Transport_Address_t expected = v4(10, 9, 8, 7);
    EXPECT_EQ(std::memcmp(&a, &expected, 16), 0);
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_SocketUtil_V4StringAddress_to_transportAddress(&a, "nobody:7400"), 2);
    EXPECT_TRUE(log.contains("MOXOsapiSocket_getHostByName"));
    EXPECT_EQ(std::memcmp(&a, &PAVO_TRANSPORT_ADDRESS_INVALID, 16), 0);
    // Removes the test's resolver; without this line later tests in the same process would still
    // look names up through it.
    MOXOsapiSocket_setGetHostByName(nullptr);
}

// The socket address holds its port and address in network order, while the converted port is in
// host order, so 7410 comes back as 7410 on both kinds of machine.
TEST(SocketUtil, SocketAddressConversionsAndTexts) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(7410);
    inet_pton(AF_INET, "10.1.2.3", &sa.sin_addr);
    PAVO_Transport_Address_t a;
    ASSERT_EQ(PAVO_Transport_SocketUtil_Address_to_transportAddress(
                  reinterpret_cast<sockaddr *>(&sa), &a, 1),
              1);
    const PAVO_Transport_Address_t expected = v4(10, 1, 2, 3);
    EXPECT_EQ(std::memcmp(&a, &expected, 16), 0);
    int32_t port = 0;
    ASSERT_EQ(PAVO_Transport_SocketUtil_Address_to_transportPort(
                  &port, reinterpret_cast<sockaddr *>(&sa), 1),
              1);
    EXPECT_EQ(port, 7410);
    char text[PAVO_TRANSPORT_SOCKETUTIL_SOCKADDR_STRING_SIZE];
    ASSERT_EQ(PAVO_Transport_SocketUtil_sockaddrV4_to_string(&sa, text), 1);
    EXPECT_STREQ(text, "[0000:0000:0000:0000:0000:0000:0A01:0203,7410]");
}

// ---- IPv6 expansion and patterns ----

TEST(IpInterfaces, Ipv6Expansion) {
    struct Row {
        const char *text;
        int wildcards;
        const char *expanded; // nullptr: fails
    };
    // The double colon is filled with as many zero groups as are lacking from eight:
    // "2001:db8::8:800:200c:417a" has six, so two are added. With wildcards on, a star fills its
    // group to the right, so "1*" becomes "1***". With wildcards off, the star is an ordinary
    // character and the group is padded on the left, giving "001*". A text without colons stays a
    // single group.
    const Row rows[] = {
        {"fe80::*", 1, "fe80:0000:0000:0000:0000:0000:0000:****"},
        {"1*::1", 1, "1***:0000:0000:0000:0000:0000:0000:0001"},
        {"*1::", 1, nullptr}, // a text ending in "::"
        {"::1", 0, "0000:0000:0000:0000:0000:0000:0000:0001"},
        {"2001:db8::8:800:200c:417a", 0, "2001:0db8:0000:0000:0008:0800:200c:417a"},
        {"2001:db8:0:0:8:800:200c:417a", 0, "2001:0db8:0000:0000:0008:0800:200c:417a"},
        {"*:*:*:*:*:*:*:1", 1, "****:****:****:****:****:****:****:0001"},
        {"1*", 0, "001*"},
        {"1111:2222:3333:4444:5555:6666:7777:8888:9", 0, nullptr}, // longer than 39
        {"11111111111111111111::1", 0, nullptr},                   // left side too long
    };
    LogCapture log;
    for (const Row &r : rows) {
        // Starts as a terminated text so that the failure message can print it even when the
        // function writes nothing, and so that an unwritten buffer cannot pass for a correct
        // expansion.
        char out[64] = "x";
        const int ok = PAVO_Transport_IP_expandIPv6Address(out, sizeof(out), r.text, r.wildcards);
        if (r.expanded == nullptr) {
            EXPECT_EQ(ok, 0) << r.text << " -> " << out;
        } else {
            EXPECT_EQ(ok, 1) << r.text;
            EXPECT_STREQ(out, r.expanded) << r.text;
        }
    }
    // A full expansion takes 39 characters and a terminating zero, so ten bytes cannot hold it.
    // The call must fail rather than cut the text short.
    char small[10];
    EXPECT_EQ(PAVO_Transport_IP_expandIPv6Address(small, sizeof(small), "::1", 0), 0);
}

TEST(IpInterfaces, AddressPatternsAndRanks) {
    char p0[] = "10.*";
    char p1[] = "192.168.1.*,172.16.*";
    char p2[] = "eth0";
    char *list[] = {p0, p1, p2};
    // The odd starting value shows that the function writes the rank itself, including the 0 it
    // stores when nothing matches.
    uint16_t rank = 99;
    EXPECT_EQ(PAVO_Transport_IP_isAddressContainedInList(&rank, "172.16.0.1", list, 3, 1), 1);
    EXPECT_EQ(rank, 2);
    EXPECT_EQ(PAVO_Transport_IP_isAddressContainedInList(&rank, "eth0", list, 3, 1), 1);
    EXPECT_EQ(rank, 3);
    EXPECT_EQ(PAVO_Transport_IP_isAddressContainedInList(&rank, "11.0.0.1", list, 3, 1), 0);
    EXPECT_EQ(rank, 0);

    char q0[] = "fe80::*";
    char q1[] = "2001:DB8::1";
    char *v6list[] = {q0, q1};
    // IPv6 texts are matched without regard to case and in expanded form. "fe80::*" stands for
    // seven fixed groups and a free last one, so the address ending in 1234 matches; below,
    // "2001:DB8::1" matches the same address written with its zeros spelled out.
    EXPECT_EQ(PAVO_Transport_IP_isAddressContainedInList(
                  &rank, "FE80:0000:0000:0000:0000:0000:0000:1234", v6list, 2, 2),
              1);
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(
        PAVO_Transport_IP_isAddressContainedInList(&rank, "2001:db8:0:0:0:0:0:1", v6list, 2, 2), 1);
    EXPECT_EQ(rank, 2);
    EXPECT_EQ(PAVO_Transport_IP_isAddressContainedInList(&rank, "fe81::1", v6list, 2, 2), 0);
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_IP_isAddressContainedInList(&rank, "::1", v6list, 2, 7), 0);
    EXPECT_TRUE(log.contains("family not supported"));
}

// One row for the allow and deny check: four lists, the interface name to pass in, and the three
// results expected from the call.
struct AllowCase {
    const char *name;
    std::vector<std::string> allow, deny, allowMulticast, denyMulticast;
    // May be null or empty, in which case only the address can match a pattern.
    const char *interfaceName;
    int allowed, multicast;
    // Position of the match in the allow list counted from 1, or 0 when that list is empty or the
    // interface is refused.
    uint16_t rank;
};

class IsAddressAllowed : public ::testing::TestWithParam<AllowCase> {};

TEST_P(IsAddressAllowed, Case) {
    const AllowCase &c = GetParam();
    std::vector<std::vector<char>> storage;
    // The property wants arrays of writable C strings, so each text is copied into storage with a
    // terminating zero and its address is added to the output list. The pointers refer to memory
    // owned by storage, which therefore has to stay alive until the checked call has returned.
    auto makeList = [&storage](const std::vector<std::string> &texts, std::vector<char *> &out) {
        for (const std::string &t : texts) {
            storage.emplace_back(t.begin(), t.end());
            storage.back().push_back('\0');
        }
        // Takes only the texts appended by this call, the last texts.size() entries, because
        // storage is shared by the four lists.
        for (size_t i = storage.size() - texts.size(); i < storage.size(); ++i) {
            out.push_back(storage[i].data());
        }
    };
    std::vector<char *> allow, deny, allowMc, denyMc;
    // Room for sixteen texts is set aside before the first pointer is taken, so that adding the
    // later lists does not move the earlier entries.
    storage.reserve(16);
    makeList(c.allow, allow);
    makeList(c.deny, deny);
    makeList(c.allowMulticast, allowMc);
    makeList(c.denyMulticast, denyMc);
    // A copy of the defaults, so the lists set below do not leak into other cases. An empty vector
    // may give a null pointer here; the length of 0 beside it is what tells that the list is
    // empty.
    PAVO_Transport_Property_t p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT.parent;
    p.allow_interfaces_list = allow.data();
    p.allow_interfaces_list_length = static_cast<int32_t>(allow.size());
    p.deny_interfaces_list = deny.data();
    p.deny_interfaces_list_length = static_cast<int32_t>(deny.size());
    p.allow_multicast_interfaces_list = allowMc.data();
    p.allow_multicast_interfaces_list_length = static_cast<int32_t>(allowMc.size());
    p.deny_multicast_interfaces_list = denyMc.data();
    p.deny_multicast_interfaces_list_length = static_cast<int32_t>(denyMc.size());
    PAVO_Transport_IP_Interface_t record = iface("eth0", v4(192, 168, 1, 7), kUpRunningMulticast);
    // Neither this value nor the -1 for multicast is an expected result, so a case passes only if
    // the function writes both, also when it refuses the interface.
    record.rank = 77;
    int multicast = -1;
    EXPECT_EQ(PAVO_Transport_IP_isAddressAllowed(&multicast, &record, c.interfaceName, &p, 1),
              c.allowed);
    EXPECT_EQ(multicast, c.multicast);
    EXPECT_EQ(record.rank, c.rank);
}

const AllowCase kAllowCases[] = {
    {"noLists", {}, {}, {}, {}, "eth0", 1, 1, 0},
    {"allowByAddress", {"10.*", "192.168.*"}, {}, {}, {}, nullptr, 1, 1, 2},
    {"allowByName", {"10.*", "eth*"}, {}, {}, {}, "eth0", 1, 1, 2},
    {"notAllowed", {"10.*"}, {}, {}, {}, "eth0", 0, 0, 0},
    {"emptyNameIgnored", {"eth0"}, {}, {}, {}, "", 0, 0, 0},
    {"deniedByName", {}, {"eth0"}, {}, {}, "eth0", 0, 0, 0},
    {"deniedByAddress", {}, {"192.168.1.7"}, {}, {}, nullptr, 0, 0, 0},
    {"notInAllowMulticast", {"eth0"}, {}, {"10.*"}, {}, "eth0", 1, 0, 1},
    {"inAllowMulticast", {}, {}, {"eth0"}, {}, "eth0", 1, 1, 0},
    {"deniedMulticast", {}, {}, {}, {"192.168.*"}, "eth0", 1, 0, 0},
};

// The row's name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, IsAddressAllowed, ::testing::ValuesIn(kAllowCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- selection ----

class Select : public ::testing::Test {
  protected:
    Select() : t_(PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT) {}
    // Runs the selection in place on the caller's table and returns the number of records kept,
    // which stand at its front. The count is passed by value and then by address to the function,
    // so the caller's number is not changed. A nonzero ignore leaves the loopback interfaces out.
    int32_t select(PAVO_Transport_IP_Interface_t *table, int32_t count, int32_t ignore,
                   PAVO_Transport_IP_InterfaceFilter *filter = nullptr) {
        // Filled with a pattern that is neither a loopback nor the invalid address, so a test can
        // tell that the function wrote the result even when no loopback was kept.
        std::memset(&loopback_, 0xAA, sizeof(loopback_));
        EXPECT_EQ(PAVO_Transport_IP_selectValidInterfaces(t_.plugin(), table, &loopback_, &count,
                                                          ignore, filter),
                  1);
        return count;
    }
    Udp t_;
    PAVO_Transport_Address_t loopback_;
};

// With a multicast interface at hand the loopback is not needed: it is removed, eth0 moves to the
// front, and the loopback address is reported as invalid.
TEST_F(Select, LoopbackBesideAnEthernetInterfaceIsDropped) {
    PAVO_Transport_IP_Interface_t table[] = {iface("lo", v4(127, 0, 0, 1), kUpRunning),
                                             iface("eth0", v4(10, 0, 0, 1), kUpRunningMulticast)};
    ASSERT_EQ(select(table, 2, 0), 1);
    EXPECT_STREQ(table[0].name, "eth0");
    EXPECT_EQ(std::memcmp(&loopback_, &PAVO_TRANSPORT_ADDRESS_INVALID, 16), 0);
    EXPECT_EQ(t_.udp->parent.multicast_enabled, 1);
}

TEST_F(Select, OnlyTheFirstOfTwoLoopbacksIsKeptAndMarked) {
    PAVO_Transport_IP_Interface_t table[] = {iface("lo", v4(127, 0, 0, 1), kUpRunning),
                                             iface("lo:1", v4(127, 0, 0, 2), kUpRunning)};
    ASSERT_EQ(select(table, 2, 0), 1);
    EXPECT_STREQ(table[0].name, "lo");
    // The kept loopback gains the bit 0x04, turning 0x21 into 0x25, and its address is also handed
    // out through the separate result.
    EXPECT_EQ(table[0].flags, kUpRunning | 0x04u);
    EXPECT_EQ(std::memcmp(&loopback_, &table[0].address, 16), 0);
    EXPECT_EQ(t_.udp->parent.multicast_enabled, 0);
}

// Leaving no interface is not a failure: the call still returns 1 with a count of 0, and the log
// carries a warning and the reason for each skipped interface. The loopback's multicast flag does
// not save it here.
TEST_F(Select, IgnoringLoopbackWithOnlyLoopbacksLeavesNothing) {
    PAVO_Transport_IP_Interface_t table[] = {iface("lo", v4(127, 0, 0, 1), kUpRunningMulticast)};
    LogCapture log;
    EXPECT_EQ(select(table, 1, 1), 0);
    EXPECT_TRUE(log.contains("WARNING: No interfaces for transport udpv4 match allowed patterns"))
        << log.all("|");
    EXPECT_TRUE(log.contains("skipped interface lo, address: 127.0.0.1"));
}

TEST_F(Select, LoopbackPruningRules) {
    // A multicast loopback stays beside a non-multicast interface.
    PAVO_Transport_IP_Interface_t a[] = {iface("eth0", v4(10, 0, 0, 1), kUpRunning),
                                         iface("lo", v4(127, 0, 0, 1), kUpRunningMulticast)};
    // Unlike the case with a multicast eth0, dropping the loopback here would leave no multicast
    // interface at all.
    EXPECT_EQ(select(a, 2, 0), 2);
    // A loopback without multicast goes when a multicast loopback exists.
    PAVO_Transport_IP_Interface_t b[] = {iface("lo", v4(127, 0, 0, 1), kUpRunning),
                                         iface("lo2", v4(127, 0, 0, 2), kUpRunningMulticast)};
    ASSERT_EQ(select(b, 2, 0), 1);
    EXPECT_STREQ(b[0].name, "lo2");
}

// Lower ranks are better. The table is ordered by rank before it is cut to the maximum count, so
// eth1 with rank 1 wins over eth0 with rank 2 although it stands second.
TEST_F(Select, MaxInterfaceCountKeepsTheBestRanks) {
    t_.udp->property.parent.max_interface_count = 1;
    PAVO_Transport_IP_Interface_t table[] = {iface("eth0", v4(10, 0, 0, 1), kUpRunning),
                                             iface("eth1", v4(10, 0, 0, 2), kUpRunningMulticast)};
    table[0].rank = 2;
    table[1].rank = 1;
    ASSERT_EQ(select(table, 2, 0), 1);
    EXPECT_STREQ(table[0].name, "eth1");
    EXPECT_EQ(t_.udp->parent.multicast_enabled, 1);
    PAVO_Transport_IP_Interface_t again[] = {iface("eth0", v4(10, 0, 0, 1), kUpRunning),
                                             iface("eth1", v4(10, 0, 0, 2), kUpRunningMulticast)};
    again[0].rank = 1;
    again[1].rank = 2;
    ASSERT_EQ(select(again, 2, 0), 1);
    EXPECT_STREQ(again[0].name, "eth0");
    // Multicast is worked out after the cut: eth1 had the flag but was removed, and the remaining
    // eth0 has none.
    EXPECT_EQ(t_.udp->parent.multicast_enabled, 0); // over the cut table
}

// The base has to stay the first member, because the callback receives a pointer to it and casts
// that back to the whole structure to reach the counter.
struct CountingFilter {
    PAVO_Transport_IP_InterfaceFilter base;
    int calls;
};

// The return value decides whether the record stays, and the separate output whether it may be
// used for multicast. So eth1 is dropped, eth0 stays without multicast, and eth2 stays as it is.
int refuseEth1NoMulticastEth0(PAVO_Transport_IP_InterfaceFilter *filter, PAVO_Transport_Plugin *,
                              PAVO_Transport_IP_Interface_t *record, int *multicast) {
    reinterpret_cast<CountingFilter *>(filter)->calls++;
    *multicast = std::strcmp(record->name, "eth0") != 0;
    return std::strcmp(record->name, "eth1") != 0;
}

TEST_F(Select, FilterDropsAndTakesMulticastAway) {
    CountingFilter filter{{refuseEth1NoMulticastEth0}, 0};
    PAVO_Transport_IP_Interface_t table[] = {iface("eth0", v4(10, 0, 0, 1), kUpRunningMulticast),
                                             iface("eth1", v4(10, 0, 0, 2), kUpRunningMulticast),
                                             iface("eth2", v4(10, 0, 0, 3), kUpRunningMulticast)};
    ASSERT_EQ(select(table, 3, 0, &filter.base), 2);
    // The filter is asked once for each of the three records, the refused one included. The
    // refusal of multicast shows in the flags, where eth0 goes from 0x31 to 0x21, and eth2 closes
    // the gap left by eth1.
    EXPECT_EQ(filter.calls, 3);
    EXPECT_STREQ(table[0].name, "eth0");
    EXPECT_EQ(table[0].flags, kUpRunning);
    EXPECT_STREQ(table[1].name, "eth2");
}

// In family 1 two interfaces are equal when their addresses are, whatever their names and indexes.
// In family 2 the index must agree as well, so 3 and 4 differ until b.index is changed. An unknown
// family never gives equality here.
TEST(IpInterfaces, EqualityFamilyAndClassNames) {
    PAVO_Transport_IP_Interface_t a = iface("a", v4(10, 0, 0, 1), 0, 3);
    PAVO_Transport_IP_Interface_t b = iface("b", v4(10, 0, 0, 1), 0, 4);
    EXPECT_EQ(PAVO_Transport_IP_interfacesAreEqual(&a, &b, 1), 1);
    EXPECT_EQ(PAVO_Transport_IP_interfacesAreEqual(&a, &b, 2), 0);
    b.index = 3;
    EXPECT_EQ(PAVO_Transport_IP_interfacesAreEqual(&a, &b, 2), 1);
    EXPECT_EQ(PAVO_Transport_IP_interfacesAreEqual(&a, &b, 9), 0);
    a.rank = 1;
    b.rank = 5;
    EXPECT_LT(PAVO_Transport_IP_rankCmpFunc(&a, &b), 0);

    struct Row {
        int32_t classid;
        int family;
        const char *name;
    };
    const Row rows[] = {{1, 1, "udpv4"},      {2, 2, "udpv6"},
                        {5, 2, "udpv6"},      {8, 1, "tcpv4_lan"},
                        {9, 1, "tcpv4_wan"},  {10, 1, "tlsv4_lan"},
                        {11, 1, "tlsv4_wan"}, {0x01000001, 1, "udpv4_wan"}};
    Udp t(PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT);
    for (const Row &r : rows) {
        // Only the class id changes, while the family stored in the instance stays 1. The row for
        // class 2 still expects family 2, so the answer has to come from the property and not from
        // the stored field.
        t.udp->property.parent.classid = r.classid;
        EXPECT_EQ(PAVO_Transport_IP_get_family(t.plugin()), r.family);
        EXPECT_STREQ(PAVO_Transport_IP_get_class_name(t.plugin()), r.name);
    }
    // A class id that is not known gives family 0 and a null name, so callers have to check the
    // name before they print it.
    t.udp->property.parent.classid = 3;
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_IP_get_family(t.plugin()), 0);
    EXPECT_EQ(PAVO_Transport_IP_get_class_name(t.plugin()), nullptr);
    EXPECT_EQ(PAVO_Transport_IP_get_family(nullptr), 0);
}

TEST(IpInterfaces, QueryListsTheLoopbackInterface) {
    Udp t(PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT);
    PAVO_Transport_IP_Interface_t *table = nullptr;
    int32_t capacity = 0;
    int32_t count = -1;
    // A null table with capacity 0 asks the function to allocate the array and report its size.
    // The array then belongs to the caller, who releases it with MOXOsapiHeap_freeArray.
    ASSERT_EQ(PAVO_Transport_IP_query_interfaces(t.plugin(), nullptr, &table, &count, &capacity,
                                                 0x01, 1, 0),
              1);
    ASSERT_GE(count, 1);
    EXPECT_GE(capacity, count);
    bool loopback = false;
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(table[i].transport_classid, 1);
        EXPECT_NE(table[i].flags & 0x01u, 0u);
        if (table[i].address.network_ordered_value[12] == 127) {
            loopback = true;
            EXPECT_GT(table[i].index, 0);
            // The status is 1 only when both bits of 0x21 are set; an interface with 0x01 alone is
            // listed too, since that is the only flag asked for, but with status 0.
            EXPECT_EQ(table[i].status, (table[i].flags & 0x21u) == 0x21u ? 1 : 0);
        }
    }
    EXPECT_TRUE(loopback);
    MOXOsapiHeap_freeArray(table);

    LogCapture log;
    // A capacity of 4 with no buffer contradicts itself. The call fails and sets the count to 0,
    // so a caller that loops over the count does not touch the null table.
    capacity = 4;
    table = nullptr;
    EXPECT_EQ(PAVO_Transport_IP_query_interfaces(t.plugin(), nullptr, &table, &count, &capacity,
                                                 0x01, 1, 0),
              0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(log.contains("Invalid input. NULL buffers but size non zero"));
    EXPECT_EQ(PAVO_Transport_IP_query_interfaces(t.plugin(), nullptr, &table, nullptr, &capacity,
                                                 0x01, 1, 0),
              0);
    EXPECT_TRUE(log.contains("Invalid input parameters"));
}

TEST(IpInterfaces, QueryBorrowsTheTrackersList) {
    // The listener has no callbacks and lives on the stack, so it stays valid until the tracker is
    // deleted at the end of the test.
    MOXOsapiInterfaceTrackerListener listener{nullptr, nullptr};
    MOXOsapiInterfaceTrackerProperty settings{};
    settings.addressKind = 1;
    settings.detectionMode = 1;
    settings.requiredFlags = 0x01;
    settings.pollPeriod = 60000;
    std::strncpy(settings.threadName, "udpTestITr", sizeof(settings.threadName) - 1);
    MOXOsapiInterfaceTracker *tracker = MOXOsapiInterfaceTracker_new(&listener, &settings);
    ASSERT_NE(tracker, nullptr);
    Udp t(PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT);
    PAVO_Transport_IP_Interface_t *table = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    ASSERT_EQ(PAVO_Transport_IP_query_interfaces(t.plugin(), tracker, &table, &count, &capacity,
                                                 0x01, 1, 0),
              1);
    EXPECT_GE(count, 1);
    // The loan was returned: a second query borrows again.
    ASSERT_EQ(PAVO_Transport_IP_query_interfaces(t.plugin(), tracker, &table, &count, &capacity,
                                                 0x01, 1, 0),
              1);
    MOXOsapiHeap_freeArray(table);
    MOXOsapiInterfaceTracker_delete(tracker);
}

// ---- socket factories ----

int intOption(int fd, int level, int name) {
    // Some systems hand back certain options as a single byte and set the length to 1. Then only
    // one byte of this variable is written and the rest keeps the bits of -1, which the mask on
    // return removes: on a little-endian machine a TTL of 7 reads as 0xFFFFFF07 and comes out as
    // 7.
    int value = -1;
    socklen_t length = sizeof(value);
    EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0);
    return length == 1 ? static_cast<unsigned char>(value & 0xFF) : value;
}

bool nonBlocking(int fd) {
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

class Factory : public ::testing::Test {
  protected:
    Factory()
        : v4_(PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT), v6_(PAVO_TRANSPORT_UDPV6_PROPERTY_DEFAULT) {
        // The flags 0x35 are those of a running multicast interface, 0x31, with the loopback bit
        // 0x04 added, so multicast joins have an interface to use in a namespace with loopback
        // only. The instance merely points at the table, which the fixture owns.
        table4_[0] = iface("lo", v4(127, 0, 0, 1), 0x35, 1);
        v4_.udp->interfaces = table4_;
        v4_.udp->interface_count = 1;
        PAVO_Transport_Address_t loop6{};
        loop6.network_ordered_value[15] = 1;
        table6_[0] = iface("lo", loop6, 0x35, 1);
        v6_.udp->interfaces = table6_;
        v6_.udp->interface_count = 1;
    }
    // The factories are global objects shared by the tests, and each of their functions takes the
    // factory itself as its first argument. Settings therefore go into the instances, which are
    // built anew for each test.
    PAVO_Transport_UDP_SocketFactory &f4_ = PAVO_Transport_UDPv4_g_socketFactory;
    PAVO_Transport_UDP_SocketFactory &f6_ = PAVO_Transport_UDPv6_g_socketFactory;
    Udp v4_;
    Udp v6_;
    PAVO_Transport_IP_Interface_t table4_[1];
    PAVO_Transport_IP_Interface_t table6_[1];
};

TEST_F(Factory, Ipv4UnicastSendSocketOptions) {
    v4_.udp->property.use_checksum = 0;
    v4_.udp->property.send_blocking = 0;
    int32_t port = 0;
    // With neither an interface address nor an index the factory makes a unicast socket. A port of
    // 0 lets the system choose, and the chosen number is written back.
    const int fd = f4_.create_send_socket(&f4_, &port, v4_.udp.get(), nullptr, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_GT(port, 0);
    EXPECT_EQ(PAVO_Transport_SocketUtil_socket_to_port(fd), port);
    EXPECT_TRUE(nonBlocking(fd));
    // The option works the other way round from the property: switching use_checksum off sets
    // SO_NO_CHECK to 1.
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_NO_CHECK), 1);
    // Linux doubles the requested buffer size and reports the doubled value, so 131072 reads back
    // as 262144.
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_SNDBUF), 2 * 131072); // within the default maximum
    EXPECT_EQ(f4_.destroy_socket(&f4_, fd), 1);
    // Destroying the invalid descriptor counts as success, so clean-up code need not check for it.
    EXPECT_EQ(f4_.destroy_socket(&f4_, -1), 1);
}

TEST_F(Factory, Ipv4MulticastSendSocketOptions) {
    v4_.udp->property.send_blocking = 2;
    v4_.udp->property.multicast_ttl = 7;
    v4_.udp->property.multicast_loopback_disabled = 1;
    const PAVO_Transport_Address_t ifAddress = v4(127, 0, 0, 1);
    const int32_t index = 1;
    // Passing the interface address and index makes this a multicast send socket, which with
    // send_blocking at 2 is non-blocking. The port pointer may be null when the caller does not
    // need the number.
    const int fd = f4_.create_send_socket(&f4_, nullptr, v4_.udp.get(), &ifAddress, &index);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(nonBlocking(fd));
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_NO_CHECK), 0);
    EXPECT_EQ(intOption(fd, IPPROTO_IP, IP_MULTICAST_TTL), 7);
    EXPECT_EQ(intOption(fd, IPPROTO_IP, IP_MULTICAST_LOOP), 0);
    in_addr chosen{};
    socklen_t length = sizeof(chosen);
    ASSERT_EQ(getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &chosen, &length), 0);
    EXPECT_EQ(ntohl(chosen.s_addr), 0x7F000001u);
    close(fd);
    // 2 keeps unicast send sockets blocking.
    const int unicast = f4_.create_send_socket(&f4_, nullptr, v4_.udp.get(), nullptr, nullptr);
    ASSERT_GE(unicast, 0);
    EXPECT_FALSE(nonBlocking(unicast));
    close(unicast);
}

TEST_F(Factory, Ipv4SendSocketOnARequestedPortAndTheTestPort) {
    int32_t port = 0;
    const int first = f4_.create_send_socket(&f4_, &port, v4_.udp.get(), nullptr, nullptr);
    ASSERT_GE(first, 0);
    LogCapture log;
    int32_t same = port;
    // The first socket still holds the port, so a request for the same number fails with -1
    // instead of falling back to another one.
    EXPECT_EQ(f4_.create_send_socket(&f4_, &same, v4_.udp.get(), nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("Invalid port")) << log.all("|");
    EXPECT_TRUE(log.contains("in use"));

    PAVO_Transport_UDPv4_Tester_setSendSocketPort(port);
    EXPECT_EQ(PAVO_Transport_UDPv4_Tester_getSendSocketPort(), port);
    EXPECT_EQ(f4_.create_send_socket(&f4_, nullptr, v4_.udp.get(), nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("Invalid test port"));
    // The test port is a global setting. Left in place, it would make later send sockets created
    // without a port try to bind to this number.
    PAVO_Transport_UDPv4_Tester_setSendSocketPort(0);
    close(first);
}

TEST_F(Factory, Ipv4ReceiveSocketsUnicastAndMulticast) {
    // The polled bit is what makes the receive socket non-blocking.
    v4_.udp->property.parent.properties_bitmap = PAVO_TRANSPORT_PROPERTY_BIT_POLLED;
    v4_.udp->property.recv_socket_buffer_size = 100000;
    int32_t port = 0;
    const int fd = f4_.create_receive_socket(&f4_, &port, v4_.udp.get(), nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_GT(port, 0);
    EXPECT_TRUE(nonBlocking(fd));
    // As with the send buffer, Linux reports twice the requested 100000.
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_RCVBUF), 200000);
    close(fd);

    // A size above the system's maximum is cut, and that is reported.
    v4_.udp->property.recv_socket_buffer_size = 1 << 30;
    LogCapture capped;
    int32_t big = 0;
    const int cappedFd = f4_.create_receive_socket(&f4_, &big, v4_.udp.get(), nullptr);
    ASSERT_GE(cappedFd, 0);
    EXPECT_TRUE(capped.contains("The specified recv_socket_buffer_size, '1073741824', was not set"))
        << capped.all("|");
    close(cappedFd);

    // Given a group address, the factory joins it on the multicast interfaces of the instance's
    // table, here the loopback alone. It also sets SO_REUSEADDR, which lets the second socket bind
    // to the same port.
    const PAVO_Transport_Address_t group = v4(239, 255, 0, 1);
    int32_t mport = 0;
    const int m1 = f4_.create_receive_socket(&f4_, &mport, v4_.udp.get(), &group);
    ASSERT_GE(m1, 0) << "joining on loopback";
    EXPECT_EQ(intOption(m1, SOL_SOCKET, SO_REUSEADDR), 1);
    // A second socket on the same multicast port shares it.
    int32_t again = mport;
    const int m2 = f4_.create_receive_socket(&f4_, &again, v4_.udp.get(), &group);
    ASSERT_GE(m2, 0);
    EXPECT_EQ(again, mport);
    close(m1);
    close(m2);

    // No multicast interface: warned, the socket still returned.
    v4_.udp->interface_count = 0;
    LogCapture log;
    int32_t none = 0;
    const int m3 = f4_.create_receive_socket(&f4_, &none, v4_.udp.get(), &group);
    EXPECT_GE(m3, 0);
    EXPECT_TRUE(log.contains("A multicast-enabled interface")) << log.all("|");
    close(m3);
}

// Port numbers have 16 bits, so 70000 cut to that width would become 4464. The factory refuses it
// and says why, rather than binding to a port nobody asked for.
TEST_F(Factory, Ipv4ReceiveSocketOnAPortAbove65535) {
    LogCapture log;
    int32_t port = 70000;
    EXPECT_EQ(f4_.create_receive_socket(&f4_, &port, v4_.udp.get(), nullptr), -1);
    EXPECT_TRUE(log.contains("Port 70000  with error")) << log.all("|");
    EXPECT_TRUE(log.contains("Port 70000 is higher than max allowed in UDPv4 (65535)"));
    EXPECT_TRUE(log.contains("Invalid port 70000"));
}

TEST_F(Factory, BindWithAddressReportsSuccessAndPortsInUse) {
    const int a = socket(AF_INET, SOCK_DGRAM, 0);
    const int b = socket(AF_INET, SOCK_DGRAM, 0);
    LogCapture log;
    // The address is given in host order, 0x7F000001 being 127.0.0.1. The result is the bound
    // port, and 0 means failure, which is unambiguous because a bound socket never has port 0.
    const int port = PAVO_Transport_UDPv4_Socket_bind_with_ip(a, 0, 0x7F000001);
    ASSERT_GT(port, 0);
    EXPECT_TRUE(log.contains("successfully bound"));
    EXPECT_EQ(PAVO_Transport_UDPv4_Socket_bind_with_ip(b, port, 0x7F000001), 0);
    EXPECT_TRUE(log.contains("in use"));
    close(a);
    close(b);
}

TEST_F(Factory, Ipv6SocketsV6OnlyAndMulticastOptions) {
    // A host without IPv6 cannot even create the socket; the test is then skipped instead of
    // failed.
    const int probe = socket(AF_INET6, SOCK_DGRAM, 0);
    if (probe < 0) {
        GTEST_SKIP() << "no IPv6 on this host";
    }
    close(probe);
    int32_t port = 1234;
    const int send = f6_.create_send_socket(&f6_, &port, v6_.udp.get(), nullptr, nullptr);
    ASSERT_GE(send, 0);
    EXPECT_EQ(port, 0); // IPv6 send sockets are not bound
    EXPECT_EQ(intOption(send, IPPROTO_IPV6, IPV6_V6ONLY), 1);
    close(send);

    v6_.udp->property.enable_v4mapped = 1;
    v6_.udp->property.multicast_ttl = 9;
    const int32_t index = 1;
    // For IPv6 the interface index alone selects a multicast socket; no interface address is
    // passed.
    const int msend = f6_.create_send_socket(&f6_, nullptr, v6_.udp.get(), nullptr, &index);
    ASSERT_GE(msend, 0);
    // Allowing IPv4-mapped addresses means that the socket must not be limited to IPv6, so this
    // option is the opposite of enable_v4mapped.
    EXPECT_EQ(intOption(msend, IPPROTO_IPV6, IPV6_V6ONLY), 0);
    EXPECT_EQ(intOption(msend, IPPROTO_IPV6, IPV6_MULTICAST_HOPS), 9);
    EXPECT_EQ(intOption(msend, IPPROTO_IPV6, IPV6_MULTICAST_IF), 1);
    EXPECT_EQ(intOption(msend, IPPROTO_IPV6, IPV6_MULTICAST_LOOP), 1);
    close(msend);

    v6_.udp->property.enable_v4mapped = 0;
    int32_t rport = 0;
    const int receive = f6_.create_receive_socket(&f6_, &rport, v6_.udp.get(), nullptr);
    // Creating an IPv6 socket can work where binding it does not, so the receive part has a skip
    // of its own after the send checks have run.
    if (receive < 0) {
        GTEST_SKIP() << "no IPv6 in this namespace";
    }
    EXPECT_GT(rport, 0);
    EXPECT_EQ(intOption(receive, IPPROTO_IPV6, IPV6_V6ONLY), 1);
    close(receive);
}

TEST_F(Factory, Ipv6MulticastReceiveSocketJoinsOnTheInterfaceIndex) {
    PAVO_Transport_Address_t group{};
    // The group is ff02::7b. Its scope is the local link, so the address alone does not say which
    // interface to join on and the index from the table is needed.
    group.network_ordered_value[0] = 0xFF;
    group.network_ordered_value[1] = 0x02;
    group.network_ordered_value[15] = 0x7B;
    int32_t port = 0;
    const int fd = f6_.create_receive_socket(&f6_, &port, v6_.udp.get(), &group);
    if (fd < 0) {
        GTEST_SKIP() << "no IPv6 multicast in this namespace";
    }
    EXPECT_GT(port, 0);
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_REUSEADDR), 1);
    // Joining again on the same socket is refused by the system.
    ipv6_mreq request{};
    std::memcpy(&request.ipv6mr_multiaddr, group.network_ordered_value, 16);
    request.ipv6mr_interface = 1;
    // The refusal is the proof that the factory had already joined this group on interface 1; a
    // first join would have succeeded.
    EXPECT_NE(setsockopt(fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof(request)), 0);
    close(fd);
}

TEST(SocketUtil, CreateSendReceiveAndDestroy) {
    // The last two arguments are the send and receive buffer sizes, with -1 for the one not
    // requested. Port 0 lets the system pick, so the receiver's number has to be read back before
    // a message can be addressed to it.
    const int receiver = PAVO_Transport_SocketUtil_create(0x7F000001, 0, -1, 65536);
    ASSERT_GE(receiver, 0);
    const int sender = PAVO_Transport_SocketUtil_create(0x7F000001, 0, 65536, -1);
    ASSERT_GE(sender, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(PAVO_Transport_SocketUtil_socket_to_port(receiver)));
    to.sin_addr.s_addr = htonl(0x7F000001);
    char payload[] = "ping";
    REDABuffer out = {4, payload};
    ASSERT_EQ(PAVO_Transport_SocketUtil_send_message(sender, &out, &to), 1);
    char space[16];
    // The length goes in as the room available, 16, and comes back as the number of bytes
    // received, 4. The terminating zero of the payload is not sent, hence the comparison by
    // length.
    REDABuffer in = {sizeof(space), space};
    sockaddr_in from{};
    ASSERT_EQ(PAVO_Transport_SocketUtil_receive_message(receiver, &in, &from), 1);
    EXPECT_EQ(in.length, 4);
    EXPECT_EQ(std::memcmp(space, "ping", 4), 0);
    EXPECT_EQ(ntohs(from.sin_port), PAVO_Transport_SocketUtil_socket_to_port(sender));
    EXPECT_EQ(PAVO_Transport_SocketUtil_destroy(sender), 1);
    EXPECT_EQ(PAVO_Transport_SocketUtil_destroy(receiver), 1);
    EXPECT_EQ(PAVO_Transport_SocketUtil_destroy(-1), 1);
    EXPECT_EQ(PAVO_Transport_SocketUtil_socket_to_port(-1), 0);

    LogCapture log;
    EXPECT_EQ(PAVO_Transport_SocketUtil_create(0x7F000001, 70000, -1, -1), -1);
    EXPECT_TRUE(log.contains("error binding socket")) << log.all("|");
    const int a = socket(AF_INET, SOCK_DGRAM, 0);
    const int b = socket(AF_INET, SOCK_DGRAM, 0);
    const int port = PAVO_Transport_SocketUtil_bind(a, 0x7F000001, 0);
    ASSERT_GT(port, 0);
    // The port is still held by the first socket, so the bind returns 0, the value that marks
    // failure.
    EXPECT_EQ(PAVO_Transport_SocketUtil_bind(b, 0x7F000001, port), 0);
    EXPECT_TRUE(log.contains("port in use"));
    close(a);
    close(b);
}

} // namespace
