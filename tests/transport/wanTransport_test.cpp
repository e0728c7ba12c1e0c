// The WAN UDPv4 transport's data path: construction, the WAN address
// operations of the plugin record, send-resource refusals, destinations that
// learn their public address later, the entry-port check, the receive
// interfaces, and two participants on either side of a NAT between network
// namespaces.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "WanFixture.h"
#include "support/network.h"

namespace {

using namespace wantest;

// The flags are combined in the tests: kU for a locator known by UUID, kP | kB for an initial
// peer, all three for an address learned from a ping. kU | kB without kP is refused.
constexpr uint8_t kU = PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_UUID;
constexpr uint8_t kP = PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_PUBLIC;
constexpr uint8_t kB = PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_BIDIR;

// Two transports that talk to each other need different prefixes; the NAT test passes 0xA and 0xB.
// The binding-ping period stays at its default here, so tests that need quiet or fast pings set it
// themselves.
PAVO_Transport_UDP_Property wanProperty(uint32_t prefixWord = 1) {
    PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_WAN_PROPERTY_DEFAULT;
    p.disable_interface_tracking = 1;
    p.parent.participant_guid_prefix[0] = prefixWord;
    p.parent.participant_guid_prefix[1] = 0x22;
    p.parent.participant_guid_prefix[2] = 0x33;
    return p;
}

// The WAN property with the one default comm-ports entry {0, 0, 0}: every
// RTPS port served by the unisocket. The table is static: the transport
// keeps the pointer.
PAVO_Transport_UDP_Property defaultCommPortsProperty() {
    static const PAVO_Transport_UDP_CommPortsMapping_t comm[1] = {{0, 0, 0}};
    PAVO_Transport_UDP_Property p = wanProperty();
    p.comm_ports = const_cast<PAVO_Transport_UDP_CommPortsMapping_t *>(comm);
    p.comm_ports_count = 1;
    return p;
}

// flags, a UUID byte repeated, port, dotted address
PAVO_Transport_Address_t wan(uint8_t flags, unsigned char uuidByte, uint16_t port,
                             const char *address) {
    // Starting from zero matters because same() compares the whole struct.
    PAVO_Transport_Address_t a{};
    a.network_ordered_value[0] = flags;
    // Fills the nine UUID bytes after the flag byte with one value; 0x00 gives the zero UUID,
    // which stands for none.
    std::memset(a.network_ordered_value + 1, uuidByte, PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);
    PAVO_Transport_UDPv4_WAN_Address_set_public_port(&a, port);
    PAVO_Transport_UDPv4_WAN_Address_set_public_address(&a, hostWord(address));
    return a;
}

// Bytewise, so flags, UUID, port and address must all agree. It is stricter than the transport's
// own equivalence, which can match two addresses by UUID alone.
bool same(const PAVO_Transport_Address_t &a, const PAVO_Transport_Address_t &b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

} // namespace

TEST(WanTransport, ConstructionFillsTheWanSlotsAndChecksTheClass) {
    ThreadLogCapture log;
    // A null property is accepted and gives a transport of the WAN class.
    Transport p(PAVO_Transport_UDPv4_WAN_newI(nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PAVO_TRANSPORT_CLASSID_UDPv4_WAN, p->property->classid);
    EXPECT_NE(nullptr, p->are_addresses_equivalent);
    EXPECT_NE(nullptr, p->get_equivalent_initial_peer_address);
    EXPECT_NE(nullptr, p->is_valid_entry_port);
    EXPECT_NE(nullptr, p->update_destination);
    EXPECT_NE(nullptr, udp(p)->event_thread);
    EXPECT_NE(nullptr, udp(p)->wan_state);
    EXPECT_NE(-1, udp(p)->aux_unicast_socket);
    EXPECT_STREQ("udpv4_wan", p->get_class_name_cEA(p.get()));

    // The plain UDPv4 property carries another class id, and the WAN constructor returns null for
    // it.
    PAVO_Transport_UDP_Property v4 = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    EXPECT_EQ(nullptr, PAVO_Transport_UDPv4_WAN_newI(&v4, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.contains("class id not supported"));

    PAVO_Transport_UDP_Property bad = wanProperty();
    // Names under .invalid are reserved and do not resolve, so the constructor has to fail
    // whatever network the test runs on.
    bad.public_address = const_cast<char *>("no-such-host.invalid");
    EXPECT_EQ(nullptr, PAVO_Transport_UDPv4_WAN_newI(&bad, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.contains("error resolving public IP address 'no-such-host.invalid'"));

    // An entry for 7410 alone leaves the other RTPS ports without a mapping, so a table needs an
    // entry for port 0, the default.
    const PAVO_Transport_UDP_CommPortsMapping_t noDefault[1] = {{7410, 0, 0}};
    PAVO_Transport_UDP_Property missing = wanProperty();
    missing.comm_ports = const_cast<PAVO_Transport_UDP_CommPortsMapping_t *>(noDefault);
    missing.comm_ports_count = 1;
    EXPECT_EQ(nullptr, PAVO_Transport_UDPv4_WAN_newI(&missing, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.contains("missing default mapping"));
}

TEST(WanTransport, AddressOperations) {
    const PAVO_Transport_Address_t u1 = wan(kU, 0x11, 7400, "10.0.0.1");
    // Same UUID as u1 at another address and port: the same participant seen from elsewhere.
    const PAVO_Transport_Address_t u1elsewhere = wan(kU | kP, 0x11, 9000, "203.0.113.9");
    const PAVO_Transport_Address_t u2 = wan(kU, 0x22, 7400, "10.0.0.1");
    const PAVO_Transport_Address_t zeroUuid = wan(kU, 0x00, 7400, "10.0.0.1");
    const PAVO_Transport_Address_t zeroUuidOther = wan(kU, 0x00, 7401, "10.0.0.1");
    const PAVO_Transport_Address_t peer = wan(kP | kB, 0x00, 7400, "203.0.113.5");
    // A nonzero UUID decides alone, so u1 equals u1elsewhere in spite of the other address, and
    // differs from u2 in spite of the same one. With the zero UUID the rest has to agree, and
    // ports 7400 and 7401 keep two addresses apart.
    struct Case {
        const PAVO_Transport_Address_t *a, *b;
        int equivalent;
    } cases[] = {{&u1, &u1elsewhere, 1},         {&u1, &u2, 0},     {&zeroUuid, &zeroUuid, 1},
                 {&zeroUuid, &zeroUuidOther, 0}, {&peer, &peer, 1}, {&u1, &peer, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.equivalent,
                  PAVO_Transport_UDPv4_WAN_are_addresses_equivalent(nullptr, c.a, c.b));
    }

    PAVO_Transport_Address_t out{};
    // An address with a public part is reduced to it: the public flag, port and address stay and
    // the UUID is cleared. That is the form a user would have given as an initial peer. Without a
    // public part, as for u1 below, the address comes back unchanged.
    PAVO_Transport_UDPv4_WAN_Address_get_equivalent_initial_peer_address(&out, &u1elsewhere);
    EXPECT_TRUE(same(out, wan(kP, 0x00, 9000, "203.0.113.9")));
    PAVO_Transport_UDPv4_WAN_Address_get_equivalent_initial_peer_address(&out, &u1);
    EXPECT_TRUE(same(out, u1));

    // the public part comes from the address that has one, b first
    PAVO_Transport_Address_t merged = u1;
    PAVO_Transport_UDP_combine_addresses(nullptr, &merged, &merged, &u1elsewhere);
    EXPECT_TRUE(same(merged, wan(kU | kP, 0x11, 9000, "203.0.113.9")));
    merged = u2;
    PAVO_Transport_UDP_combine_addresses(nullptr, &merged, &peer, &u1);
    EXPECT_TRUE(same(merged, wan(kU | kP | kB, 0x22, 7400, "203.0.113.5")));
}

TEST(WanTransport, SendResourceRefusals) {
    ThreadLogCapture log;
    PAVO_Transport_UDP_Property prop = wanProperty();
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    struct Case {
        PAVO_Transport_Address_t address;
        const char *log;
    } cases[] = {{wan(0, 0x11, 7400, "203.0.113.5"), "WAN address flags"},
                 {wan(kU | kB, 0x11, 7400, "203.0.113.5"),
                  "bidirectional locators must have public address info"}};
    for (const Case &c : cases) {
        // Starts as a non-null pointer, so the check for null below proves that the failed call
        // cleared it.
        PAVO_Transport_SendResource_t r = &r;
        EXPECT_EQ(0, p->create_sendresource_srEA(p.get(), &r, &c.address, 7410, 0));
        EXPECT_EQ(nullptr, r);
        EXPECT_TRUE(log.contains(c.log)) << c.log;
    }
    PAVO_Transport_Address_t group{};
    group.network_ordered_value[12] = 239;
    group.network_ordered_value[15] = 1;
    PAVO_Transport_SendResource_t r = nullptr;
    EXPECT_EQ(0, p->create_sendresource_srEA(p.get(), &r, &group, 7410, 0));
}

TEST(WanTransport, DestinationLearnsItsPublicAddressThroughUpdateDestination) {
    PAVO_Transport_UDP_Property prop = defaultCommPortsProperty();
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    PAVO_Transport_UDP *t = udp(p);
    // Keeps the new receive resource from causing pings of its own, so that silence at the peer
    // means what the test takes it for.
    PAVO_Transport_UDP_WAN_disableSendingBindingPingOnRRCreationTestOnly(t);
    RecvHandle recv = createRecv(p, 7410);
    Peer peer;
    // known by UUID only: usable, but nothing goes out until it resolves
    const PAVO_Transport_Address_t byUuid = wan(kU, 0x5C, 0, "0.0.0.0");
    PAVO_Transport_SendResource_t r = nullptr;
    ASSERT_EQ(1, p->create_sendresource_srEA(p.get(), &r, &byUuid, 7410, 0));
    char data[32] = "RTPS";
    const REDABuffer buffer = {sizeof(data), data};
    unsigned char got[64];
    // Sending to a destination that has no public address yet is a success with nothing on the
    // wire. The caller need not treat it as an error, and later sends work once the address is
    // known.
    EXPECT_EQ(1, p->send(p.get(), &r, &byUuid, 7410, 0, &buffer, 1, nullptr));
    EXPECT_EQ(-1, peer.receive(got, sizeof(got), 100));

    const PAVO_Transport_Address_t announced = wan(kU | kP, 0x5C, peer.port, "127.0.0.1");
    // Sharing succeeds because the UUID and the RTPS port match those of r; the added public part
    // does not make it another destination.
    EXPECT_EQ(1, p->share_sendresource_srEA(p.get(), &r, &announced, 7410, 0));
    // This call hands the announced public address to the transport's mapping, and the existing
    // send resource then resolves to the peer's port.
    EXPECT_EQ(1, p->update_destination(p.get(), &announced, 7410));
    EXPECT_EQ(peer.port, mappedPort(t, r));
    // Still sent with the address that has only a UUID: the destination is resolved through the
    // mapping, not through the address passed in.
    EXPECT_EQ(1, p->send(p.get(), &r, &byUuid, 7410, 0, &buffer, 1, nullptr));
    EXPECT_EQ(32, peer.receive(got, sizeof(got), 2000));
    // another UUID or RTPS port is another destination
    EXPECT_EQ(0, p->share_sendresource_srEA(p.get(), &r, &announced, 7411, 0));
    const PAVO_Transport_Address_t other = wan(kU | kP, 0x5D, peer.port, "127.0.0.1");
    EXPECT_EQ(0, p->share_sendresource_srEA(p.get(), &r, &other, 7410, 0));
    p->destroy_sendresource_srEA(p.get(), &r);
    MOXOsapiSemaphore_take(t->mutex, nullptr);
    // One destroy empties the table although the resource was created once and shared once, so the
    // mapping goes with the send resource.
    EXPECT_EQ(0, PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_getSize(
                     &t->wan_state->public_address_mapping_table));
    MOXOsapiSemaphore_give(t->mutex);
    p->destroy_recvresource_rrEA(p.get(), &recv.resource);
}

TEST(WanTransport, UpdateDestinationLeavesPingsToTheThread) {
    PAVO_Transport_UDP_Property prop = defaultCommPortsProperty();
    // No periodic pass falls into the test, so the ping seen below was asked for by
    // update_destination.
    prop.binding_ping_period = 600000;
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    PAVO_Transport_UDP *t = udp(p);
    PAVO_Transport_UDP_WAN_disableSendingBindingPingOnRRCreationTestOnly(t);
    // With the hook in place, whoever sends a ping stops at it. This shows which thread sends: if
    // it were the caller, update_destination could not return before the semaphore is given.
    MOXOsapiSemaphore *delay = PAVO_Transport_UDP_WAN_createBindingPingDelaySemaphoreTestOnly(t);
    RecvHandle recv = createRecv(p, 7410);
    Peer peer;
    const PAVO_Transport_Address_t byUuid = wan(kU, 0x5C, 0, "0.0.0.0");
    PAVO_Transport_SendResource_t r = nullptr;
    ASSERT_EQ(1, p->create_sendresource_srEA(p.get(), &r, &byUuid, 7410, 0));
    // a ping sent inside the walk would wait on the hook with the mutex held
    const PAVO_Transport_Address_t reachable = wan(kU | kP | kB, 0x5C, peer.port, "127.0.0.1");
    std::atomic<bool> returned{false};
    // Runs on its own thread so that a call stuck on the hook becomes a failed check after two
    // seconds instead of a hung test.
    std::thread update([&] {
        EXPECT_EQ(1, p->update_destination(p.get(), &reachable, 7410));
        returned = true;
    });
    // Kept here and checked after the join. The hook has to be given first in either case, because
    // a stuck call could not be joined.
    const bool inTime = waitFor([&] { return returned.load(); }, 2000ms);
    // The call has returned, yet a ping waits at the hook: the transport's thread holds it.
    ASSERT_TRUE(waitFor([&] { return PAVO_Transport_UDP_WAN_inBindingPingDelayTestOnly(t); }));
    MOXOsapiSemaphore_give(delay);
    update.join();
    EXPECT_TRUE(inTime);
    unsigned char got[64];
    EXPECT_EQ(40, peer.receive(got, sizeof(got), 2000));
    // Waits for the pass to finish before the send resource is taken away.
    ASSERT_TRUE(waitFor([&] { return counter(t->statistics.binding_ping_thread_loops) >= 1; }));
    p->destroy_sendresource_srEA(p.get(), &r);
    MOXOsapiSemaphore_take(t->mutex, nullptr);
    // The destination leaves the ping list with its send resource, otherwise the thread would keep
    // pinging an address nobody uses.
    EXPECT_EQ(0, t->wan_state->pingeable_destination_list.list.list.count);
    MOXOsapiSemaphore_give(t->mutex);
    p->destroy_recvresource_rrEA(p.get(), &recv.resource);
}

TEST(WanTransport, InitialPeerIsPingedUntilItsSendResourceGoes) {
    PAVO_Transport_UDP_Property prop = defaultCommPortsProperty();
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    PAVO_Transport_UDP *t = udp(p);
    PAVO_Transport_UDP_WAN_disableSendingBindingPingOnRRCreationTestOnly(t);
    RecvHandle recv = createRecv(p, 7410);
    Peer peer;
    PAVO_Transport_Address_t initial{};
    const std::string text = "127.0.0.1:" + std::to_string(peer.port);
    ASSERT_EQ(1, p->string_to_address_cEA(p.get(), &initial, text.c_str()));
    // An initial peer given as text has a public part and counts as reachable through the shared
    // socket, but has no UUID yet.
    EXPECT_EQ(kP | kB, initial.network_ordered_value[0]);
    PAVO_Transport_SendResource_t r = nullptr;
    // Pings on the creation of receive resources are off, so the ping below is caused by this new
    // destination.
    ASSERT_EQ(1, p->create_sendresource_srEA(p.get(), &r, &initial, 7410, 0));
    unsigned char got[64];
    // a new pingable destination is pinged at once, from the shared socket
    ASSERT_EQ(40, peer.receive(got, sizeof(got), 2000));
    EXPECT_EQ(0x82, got[20]);
    EXPECT_EQ(0x05, got[21]);
    char data[32] = "RTPS";
    const REDABuffer buffer = {sizeof(data), data};
    EXPECT_EQ(1, p->send(p.get(), &r, &initial, 7410, 0, &buffer, 1, nullptr));
    int n;
    // Passes over the 16-byte path-opening ping and the 40-byte binding pings, whose number
    // depends on timing. Any other size ends the loop, and so does the -1 of a timeout, which then
    // fails the check for 32.
    while ((n = peer.receive(got, sizeof(got), 2000)) == 16 || n == 40) {
        // the path-opening ping and later binding pings
    }
    EXPECT_EQ(32, n);
    p->destroy_sendresource_srEA(p.get(), &r);
    MOXOsapiSemaphore_take(t->mutex, nullptr);
    EXPECT_EQ(0, t->wan_state->pingeable_destination_list.list.list.count);
    MOXOsapiSemaphore_give(t->mutex);
    p->destroy_recvresource_rrEA(p.get(), &recv.resource);
}

TEST(WanTransport, EntryPortsAndReceiveInterfaces) {
    // The last field is the public port: 17400 for RTPS ports without an entry of their own, 17412
    // for 7412.
    const PAVO_Transport_UDP_CommPortsMapping_t comm[2] = {{0, 0, 17400}, {7412, 0, 17412}};
    PAVO_Transport_UDP_Property prop = wanProperty();
    prop.comm_ports = const_cast<PAVO_Transport_UDP_CommPortsMapping_t *>(comm);
    prop.comm_ports_count = 2;
    prop.public_address = const_cast<char *>("203.0.113.5");
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    PAVO_Transport_UDP *t = udp(p);
    // A port is valid only for the RTPS port mapped to it: 17400 serves 7410 through the default
    // entry, but not 7412, which has its own. Port 0 does not match either while the mapping names
    // a port.
    struct Case {
        PAVO_Transport_Address_t address;
        int32_t rtpsPort;
        int valid;
    } cases[] = {{wan(kU | kP, 1, 17400, "203.0.113.5"), 7410, 1},
                 {wan(kU | kP, 1, 17412, "203.0.113.5"), 7412, 1},
                 {wan(kU | kP, 1, 17400, "203.0.113.5"), 7412, 0},
                 {wan(kU | kP, 1, 0, "203.0.113.5"), 7410, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.valid, p->is_valid_entry_port(p.get(), &c.address, c.rtpsPort));
    }
    // without comm ports the port is the RTPS port plus the offset
    PAVO_Transport_UDP_Property plain = wanProperty();
    Transport q(PAVO_Transport_UDPv4_WAN_newI(&plain, nullptr, nullptr, nullptr));
    ASSERT_NE(q, nullptr);
    // The offset is 125, so 7410 maps to 7535, and an address without a port (0) is accepted too.
    // For 0x10000 + 7410 = 72946 the sum is 73071, past 65535. Cut to 16 bits it would be 7535
    // again, which is why the last row must fail.
    const Case plainCases[] = {{wan(kU, 1, 0, "10.0.0.1"), 7410, 1},
                               {wan(kU, 1, 7535, "10.0.0.1"), 7410, 1},
                               {wan(kU, 1, 7000, "10.0.0.1"), 7410, 0},
                               // RTPS port plus offset past 65535: no UDP port, matched by none
                               {wan(kU, 1, 0, "10.0.0.1"), 0x10000 + 7410, 0},
                               {wan(kU, 1, 7535, "10.0.0.1"), 0x10000 + 7410, 0}};
    for (const Case &c : plainCases) {
        EXPECT_EQ(c.valid, q->is_valid_entry_port(q.get(), &c.address, c.rtpsPort));
    }

    PAVO_Transport_Interface_t records[8];
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int32_t more = -1, count = 0;
    ASSERT_EQ(1, p->get_receive_interfaces_cEA(p.get(), &more, &count, records, 8));
    EXPECT_EQ(0, more);
    // One address for each interface and comm-ports entry, hence two for each interface. The mutex
    // is not needed to read the count, as interface tracking is off.
    ASSERT_EQ(2 * t->interface_count, count);
    bool sawDefault = false;
    for (int32_t i = 0; i < count; ++i) {
        const PAVO_Transport_Address_t &a = records[i].address;
        EXPECT_EQ(PAVO_TRANSPORT_CLASSID_UDPv4_WAN, records[i].transport_classid);
        EXPECT_EQ(hostWord("203.0.113.5"), PAVO_Transport_UDPv4_WAN_Address_get_public_address(&a));
        const uint16_t port = PAVO_Transport_UDPv4_WAN_Address_get_public_port(&a);
        EXPECT_TRUE(port == 17400 || port == 17412);
        // only the default mapping's address is served by the shared socket
        EXPECT_EQ(port == 17400 ? (kU | kP | kB) : (kU | kP), a.network_ordered_value[0]);
        sawDefault = sawDefault || port == 17400;
    }
    EXPECT_TRUE(sawDefault);
    // A buffer too small is not an error: the call fills the one record it has room for and
    // reports through more that others are left.
    ASSERT_EQ(1, p->get_receive_interfaces_cEA(p.get(), &more, &count, records, 1));
    EXPECT_EQ(1, more);
    EXPECT_EQ(1, count);
}

// A locator's port is a 32-bit field: for a destination that names no port
// of its own, an RTPS port whose UDP port (with the offset) is past 65535
// names none at all, and nothing goes out to it, neither data nor pings,
// where cut to 16 bits it reached the peer on the port it wraps to. The
// destination forms: plain public, initial peer (pinged), announced by UUID,
// and one of this transport's own addresses (reached through its local
// mapping). The port itself still reaches the peer.
TEST(WanPorts, PortPastSixteenBitsIsNotSentTo) {
    enum Form { Public, InitialPeer, Announced, Own };
    for (const Form form : {Public, InitialPeer, Announced, Own}) {
        // Both nonzero values have their low 16 bits clear, so a port cut to 16 bits would land on
        // the peer. 0xFFFF0000 also makes the signed RTPS port negative. The value 0 is the
        // control that shows the same destination works.
        for (const uint32_t high : {0x10000u, 0xFFFF0000u, 0u}) {
            SCOPED_TRACE(testing::Message() << "form " << form << " high " << std::hex << high);
            PAVO_Transport_UDP_Property prop = defaultCommPortsProperty();
            Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
            ASSERT_NE(p, nullptr);
            PAVO_Transport_UDP_WAN_disableSendingBindingPingOnRRCreationTestOnly(udp(p));
            RecvHandle recv = createRecv(p, 7410);
            Peer peer;
            PAVO_Transport_Address_t destination{};
            switch (form) {
            case Public:
                destination = wan(kP, 0x00, 0, "127.0.0.1");
                break;
            case InitialPeer:
                destination = wan(kP | kB, 0x00, 0, "127.0.0.1");
                break;
            case Announced:
                destination = wan(kU | kP, 0x5C, 0, "127.0.0.1");
                break;
            case Own: {
                PAVO_Transport_Interface_t records[8];
                int32_t more = 0, count = 0;
                ASSERT_EQ(1, p->get_receive_interfaces_cEA(p.get(), &more, &count, records, 8));
                ASSERT_GT(count, 0);
                // This transport's first own address, announced by UUID alone and without a port.
                // Both checks matter: with a port of its own, the address would not take its UDP
                // port from the RTPS port.
                destination = records[0].address;
                ASSERT_EQ(kU, destination.network_ordered_value[0]);
                ASSERT_EQ(0, PAVO_Transport_UDPv4_WAN_Address_get_public_port(&destination));
                break;
            }
            }
            // Chosen so that adding the offset gives the peer's port plus high. With a peer on
            // 40000 and an offset of 125, high 0x10000 gives 105411; with the offset that is
            // 105536, whose low 16 bits are 40000. The sum is unsigned because 0xFFFF0000 does not
            // fit a signed value.
            const int32_t rtpsPort = static_cast<int32_t>(high + static_cast<uint32_t>(peer.port) -
                                                          static_cast<uint32_t>(prop.port_offset));
            PAVO_Transport_SendResource_t r = nullptr;
            const int created = p->create_sendresource_srEA(p.get(), &r, &destination, rtpsPort, 0);
            char data[32] = "RTPS";
            const REDABuffer buffer = {sizeof(data), data};
            unsigned char got[64];
            if (high != 0) {
                // The transport may refuse the destination or accept it and send nothing. Both
                // satisfy the rule, so the send is tried only when a resource exists.
                if (created) {
                    EXPECT_EQ(1,
                              p->send(p.get(), &r, &destination, rtpsPort, 0, &buffer, 1, nullptr));
                }
                // Covers pings as well as data, since a datagram of any size would be returned
                // here.
                EXPECT_EQ(-1, peer.receive(got, sizeof(got), 300));
            } else {
                ASSERT_EQ(1, created);
                EXPECT_EQ(1, p->send(p.get(), &r, &destination, rtpsPort, 0, &buffer, 1, nullptr));
                int n;
                while ((n = peer.receive(got, sizeof(got), 2000)) == 16 || n == 40) {
                    // pings
                }
                EXPECT_EQ(32, n);
            }
            if (created) {
                p->destroy_sendresource_srEA(p.get(), &r);
            }
            p->destroy_recvresource_rrEA(p.get(), &recv.resource);
        }
    }
}

namespace {

// The kernel marks a link running some time after "ip link set up" returns;
// the transport ignores interfaces that do not run yet.
bool linkRuns(const char *name) {
    // The socket is just a handle for the ioctl; nothing is bound or sent.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    ifreq request{};
    // Copies at most IFNAMSIZ - 1 characters into a zeroed request, so the name stays terminated
    // even when it is cut.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    // A link that does not exist makes the ioctl fail and counts as not running, so callers can
    // poll before it appears.
    const bool runs = ioctl(s, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING);
    close(s);
    return runs;
}

// In a child of its own network namespace: a new interface address becomes a
// local WAN address and wakes the binding-ping thread. 0, or the failed step.
int interfaceChangeInChild() {
    PAVO_Transport_UDP_Property prop = wanProperty();
    // With no periodic pass in reach, a counted pass at the end has to come from the interface
    // change.
    prop.binding_ping_period = 600000;
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    if (p == nullptr) {
        return 11;
    }
    PAVO_Transport_UDP *t = udp(p);
    // The transport exists already, so the address is new to it. Both ends of the veth pair are
    // set up, because one end has no carrier while the other is down.
    if (std::system(
            "(ip link add pwv0 type veth peer name pwv1 && ip addr add 10.9.0.1/24 dev pwv0 && "
            "ip link set pwv1 up && ip link set pwv0 up) >/dev/null 2>&1") != 0) {
        return 12;
    }
    // The change the tracker would report: the link now runs.
    if (!waitFor([] { return linkRuns("pwv0"); }, 30000ms)) {
        return 16;
    }
    // Interface tracking is disabled in the property, so the test calls the callback itself. It
    // must come after the link runs, or the new interface would be ignored.
    PAVO_Transport_UDP_OnInterfaceChangeCallback(t, nullptr, nullptr);
    PAVO_Transport_Interface_t records[8];
    int32_t more = 0, count = 0;
    if (p->get_receive_interfaces_cEA(p.get(), &more, &count, records, 8) != 1) {
        return 13;
    }
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
        const PAVO_Transport_Address_t &a = records[i].address;
        found = found ||
                (a.network_ordered_value[0] == kU &&
                 PAVO_Transport_UDPv4_WAN_Address_get_public_address(&a) == hostWord("10.9.0.1"));
    }
    if (!found) {
        return 14;
    }
    if (!waitFor([&] { return counter(t->statistics.binding_ping_thread_loops) >= 1; }, 30000ms)) {
        return 15;
    }
    return 0;
}

} // namespace

// A released resource lets go of its port's mapping with its socket, before
// its thread destroys it: a new resource on the port binds and maps it, and
// the old one's destroy leaves that mapping in place.
TEST(WanTransport, ANewResourceOnAReleasedPortKeepsItsMapping) {
    PAVO_Transport_UDP_Property prop = wanProperty();
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    PAVO_Transport_UDP *t = udp(p);
    const int32_t rtpsPort = 7652;
    // No comm-ports table is set, so the UDP port follows from the RTPS port and both resources
    // want the same one.
    RecvHandle old = createRecv(p, rtpsPort);
    ASSERT_NE(old.resource, nullptr);
    // Releases the first resource without destroying it. From here on its socket no longer holds
    // the port.
    ASSERT_EQ(1, p->unblock_receive_rrEA(p.get(), &old.resource, nullptr));
    RecvHandle next = createRecv(p, rtpsPort);
    ASSERT_NE(next.resource, nullptr);
    EXPECT_EQ(next.port, old.port);
    // Destroyed after the second resource has taken over the port, the order in which a careless
    // cleanup by port number would remove the new mapping.
    p->destroy_recvresource_rrEA(p.get(), &old.resource);
    // Looks the RTPS port up under the mutex and writes the mapped host port to the argument. The
    // unused outputs are passed as null.
    auto mapped = [&](uint16_t &hostPort) {
        MOXOsapiSemaphore_take(t->mutex, nullptr);
        const int found = PAVO_Transport_UDP_WAN_CommPortsMappingTable_getMapping(
            &t->wan_state->comm_ports_mapping_table, &hostPort, nullptr, nullptr, rtpsPort);
        MOXOsapiSemaphore_give(t->mutex);
        return found != 0;
    };
    uint16_t hostPort = 0;
    EXPECT_TRUE(mapped(hostPort));
    EXPECT_EQ(hostPort, next.port);
    p->destroy_recvresource_rrEA(p.get(), &next.resource);
    // The mapping does go with the resource that owns it, so the earlier success was not a stale
    // entry.
    EXPECT_FALSE(mapped(hostPort));
}

TEST(WanTransport, InterfaceChangeRebuildsLocalAddressesAndWakesThePings) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a network namespace of its own";
    }
    // The child has a network namespace of its own, so the links it adds do not appear on the
    // machine. A failed check shows the step as 11 to 16.
    pavo::test::runInChildNamespace([] { EXPECT_EQ(0, interfaceChangeInChild()); });
}

// ---- across a NAT ----

namespace {

// Three network namespaces: A behind a NAT namespace that masquerades it to
// ports 20000-20999 on 203.0.113.1, and B on the public side at 203.0.113.2.
class NatNamespaces {
  public:
    ~NatNamespaces() {
        for (int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
        // Nothing is deleted when setUp stopped before it began to create. The commands are joined
        // by semicolons, so one namespace that is absent does not keep the others from being
        // removed.
        if (created_) {
            run("ip netns del " + a_ + "; ip netns del " + n_ + "; ip netns del " + b_);
        }
    }
    // false with the reason when the machine cannot host the test
    bool setUp(std::string *why) {
        if (geteuid() != 0) {
            *why = "needs root to create network namespaces";
            return false;
        }
        // The script adds links in the current namespace before moving them, so it runs only where
        // loopback is the sole interface.
        if (!pavo::test::onlyLoopback()) {
            *why = "not inside an isolated network namespace (run it through scripts/test)";
            return false;
        }
        if (run("command -v ip && command -v nft") != 0) {
            *why = "ip and nft are needed (scripts/install-deps installs them)";
            return false;
        }
        // The process id keeps the names of test processes running side by side apart.
        const std::string s = std::to_string(getpid());
        a_ = "pwa_a_" + s;
        n_ = "pwa_n_" + s;
        b_ = "pwa_b_" + s;
        const std::string va = "pwa" + s, vna = "pwna" + s, vb = "pwb" + s, vnb = "pwnb" + s;
        // Set before the script runs, so that a script failing halfway still gets its namespaces
        // deleted by the destructor.
        created_ = true;
        const std::string script =
            "set -e; ip netns add " + a_ + "; ip netns add " + n_ + "; ip netns add " + b_ +
            "; ip link add " + va + " type veth peer name " + vna + "; ip link set " + va +
            " netns " + a_ + "; ip link set " + vna + " netns " + n_ + "; ip link add " + vb +
            " type veth peer name " + vnb + "; ip link set " + vb + " netns " + b_ +
            "; ip link set " + vnb + " netns " + n_ + "; ip -n " + a_ + " link set lo up; ip -n " +
            a_ + " addr add 10.1.0.2/24 dev " + va + "; ip -n " + a_ + " link set " + va +
            " up; ip -n " + a_ + " route add default via 10.1.0.1; ip -n " + n_ +
            " link set lo up; ip -n " + n_ + " addr add 10.1.0.1/24 dev " + vna + "; ip -n " + n_ +
            " link set " + vna + " up; ip -n " + n_ + " addr add 203.0.113.1/24 dev " + vnb +
            "; ip -n " + n_ + " link set " + vnb + " up; ip netns exec " + n_ +
            " sysctl -qw net.ipv4.ip_forward=1; ip -n " + b_ + " link set lo up; ip -n " + b_ +
            " addr add 203.0.113.2/24 dev " + vb + "; ip -n " + b_ + " link set " + vb +
            " up; ip netns exec " + n_ + " nft add table ip pavo_nat; ip netns exec " + n_ +
            " nft 'add chain ip pavo_nat post { type nat hook postrouting priority 100 ; }'"
            "; ip netns exec " +
            n_ + " nft add rule ip pavo_nat post oifname " + vnb +
            " meta l4proto udp masquerade to :20000-20999";
        if (run(script) != 0) {
            *why = "could not build the namespaces and the NAT (nested network namespaces or "
                   "nftables unavailable here)";
            return false;
        }
        fds_[0] = open(("/run/netns/" + a_).c_str(), O_RDONLY | O_CLOEXEC);
        fds_[1] = open(("/run/netns/" + b_).c_str(), O_RDONLY | O_CLOEXEC);
        // The calling thread's own namespace, the one InNamespace returns to. It must be opened
        // here, while the thread has not moved yet.
        fds_[2] = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (fds_[0] < 0 || fds_[1] < 0 || fds_[2] < 0) {
            *why = "could not open the namespaces";
            return false;
        }
        return true;
    }
    int a() const { return fds_[0]; }
    int b() const { return fds_[1]; }
    int home() const { return fds_[2]; }

  private:
    // The parentheses run the script in a subshell, so set -e and its exit end just that.
    static int run(const std::string &script) { return pavo::test::sh("(" + script + ")"); }
    std::string a_, n_, b_;
    bool created_ = false;
    // -1 marks a descriptor that was not opened, which the destructor leaves alone.
    int fds_[3] = {-1, -1, -1};
};

// The calling thread works in another network namespace for the scope;
// sockets and threads made there stay there.
class InNamespace {
  public:
    // setns moves the calling thread only; other threads stay where they are. Callers check ok()
    // before they create sockets, because after a failed move these would land in the home
    // namespace.
    InNamespace(int target, int home) : home_(home) { ok_ = setns(target, CLONE_NEWNET) == 0; }
    ~InNamespace() { setns(home_, CLONE_NEWNET); }
    bool ok() const { return ok_; }
    // A copy would switch the thread home when it is destroyed, while the original scope still
    // runs.
    InNamespace(const InNamespace &) = delete;
    InNamespace &operator=(const InNamespace &) = delete;

  private:
    int home_;
    bool ok_;
};

} // namespace

TEST(WanNat, PeersAcrossANatExchangeDataAndLearnTheTranslatedPort) {
    NatNamespaces nat;
    std::string why;
    if (!nat.setUp(&why)) {
        GTEST_SKIP() << why;
    }
    // Declared before the transports so that it outlives b, whose thread writes to it.
    Notified learned;
    PAVO_Transport_UDP_WAN_Listener listener = {&learned, Notified::notify};
    const PAVO_Transport_UDP_CommPortsMapping_t comm[1] = {{0, 7400, 7400}};
    // Declared outside the two namespace scopes: each transport is created inside its namespace,
    // and its sockets and threads stay there after the test thread has gone home.
    Transport a, b;
    RecvHandle ra, rb;
    {
        InNamespace in(nat.a(), nat.home());
        ASSERT_TRUE(in.ok());
        PAVO_Transport_UDP_Property prop = wanProperty(0xA);
        prop.comm_ports = const_cast<PAVO_Transport_UDP_CommPortsMapping_t *>(comm);
        prop.comm_ports_count = 1;
        // A short period repeats A's pings, which open the NAT binding and keep it alive for B's
        // reply.
        prop.binding_ping_period = 200;
        a.reset(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
        ASSERT_NE(a, nullptr);
        ra = createRecv(a, 7410);
    }
    {
        InNamespace in(nat.b(), nat.home());
        ASSERT_TRUE(in.ok());
        PAVO_Transport_UDP_Property prop = wanProperty(0xB);
        prop.comm_ports = const_cast<PAVO_Transport_UDP_CommPortsMapping_t *>(comm);
        prop.comm_ports_count = 1;
        // Only B listens, as B is the side that has to learn an address it was not told.
        prop.wan_listener_ptr = &listener;
        b.reset(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
        ASSERT_NE(b, nullptr);
        rb = createRecv(b, 7410);
    }
    {
        Receiver rxA(a, ra.resource), rxB(b, rb.resource);
        // A knows B as an initial peer on the public side
        PAVO_Transport_Address_t peerB{};
        // A can start the exchange because B's address is public. No UUID is known for B at this
        // point.
        ASSERT_EQ(1, a->string_to_address_cEA(a.get(), &peerB, "203.0.113.2:7400"));
        PAVO_Transport_SendResource_t toB = nullptr;
        ASSERT_EQ(1, a->create_sendresource_srEA(a.get(), &toB, &peerB, 7410, 0));
        // B knows A only by the locator A announces, its private address
        PAVO_Transport_Interface_t records[8];
        int32_t more = 0, count = 0;
        ASSERT_EQ(1, a->get_receive_interfaces_cEA(a.get(), &more, &count, records, 8));
        ASSERT_GE(count, 1);
        // Taken straight from A to stand for discovery, which would carry it to B. It has no
        // public part, so B cannot reach A with it before a ping has arrived.
        const PAVO_Transport_Address_t locatorA = records[0].address;
        EXPECT_EQ(kU, locatorA.network_ordered_value[0]);
        PAVO_Transport_SendResource_t toA = nullptr;
        ASSERT_EQ(1, b->create_sendresource_srEA(b.get(), &toA, &locatorA, 7410, 0));

        // A's pings cross the NAT: B learns the address and port it made
        ASSERT_TRUE(waitFor([&] { return learned.count() >= 1; }, 10000ms));
        {
            // B's transport may add another notification while the test reads the last one.
            std::lock_guard<std::mutex> g(learned.m);
            const PAVO_Transport_Address_t &seen = learned.addresses.back();
            EXPECT_EQ(hostWord("203.0.113.1"),
                      PAVO_Transport_UDPv4_WAN_Address_get_public_address(&seen));
            const uint16_t port = PAVO_Transport_UDPv4_WAN_Address_get_public_port(&seen);
            EXPECT_GE(port, 20000);
            EXPECT_LE(port, 20999);
            EXPECT_EQ(kU | kP | kB, seen.network_ordered_value[0]);
        }

        char data[64] = "RTPS";
        const REDABuffer buffer = {sizeof(data), data};
        ASSERT_EQ(1, a->send(a.get(), &toB, &peerB, 7410, 0, &buffer, 1, nullptr));
        EXPECT_TRUE(waitFor([&] { return rxB.messages() >= 1; }));
        // the reply rides the binding the pings keep open
        ASSERT_EQ(1, b->send(b.get(), &toA, &locatorA, 7410, 0, &buffer, 1, nullptr));
        // B still sends to locatorA, A's private locator. That the data arrives shows that the
        // learned mapping replaced the address and that the NAT let the reply back in.
        EXPECT_TRUE(waitFor([&] { return rxA.messages() >= 1; }));

        a->destroy_sendresource_srEA(a.get(), &toB);
        b->destroy_sendresource_srEA(b.get(), &toA);
    }
    // Done after the receivers' scope has closed, so no thread is still receiving on these
    // resources.
    a->destroy_recvresource_rrEA(a.get(), &ra.resource);
    b->destroy_recvresource_rrEA(b.get(), &rb.resource);
}
