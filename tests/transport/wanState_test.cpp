// The WAN state of the WAN UDPv4 transport: the binding-ping pass (six pings
// held one by one on the delay hook), local destinations that get nothing,
// the delayed wake-up after new receive resources, received pings that
// become learned mappings and reach the listener, their expiry, the bound on
// pending processing events, protected pings, and the address texts.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "WanFixture.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "transport/transport_udpWan.h"
#include "transport/transport_udpv4.h"
#include "udp/UdpData.h"

namespace {

using namespace std::chrono_literals;
using namespace wantest;

// Goes into the transport's own GUID prefix through wanProperty, and the first test derives from
// the same words the UUIDs it expects in outgoing pings. The simulated remote participant uses the
// prefix {0xAA, 0xBB, 0xCC} instead, so its pings do not look like the transport's own.
constexpr uint32_t kPrefix[3] = {0x01020304, 0x05060708, 0x090A0B0C};

PAVO_Transport_UDP_Property wanProperty() {
    PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_WAN_PROPERTY_DEFAULT;
    // The exact ping counts below depend on the interface list a test writes with setInterfaces,
    // so nothing else may rebuild that list while the test runs.
    p.disable_interface_tracking = 1;
    std::memcpy(p.parent.participant_guid_prefix, kPrefix, sizeof(kPrefix));
    p.binding_ping_period = 600000; // passes come only from wake-ups
    return p;
}

// Replaces the selected interfaces by the given IPv4 addresses.
void setInterfaces(PAVO_Transport_UDP *t, std::initializer_list<const char *> addresses) {
    // The mutex covers the reallocation, the fill and the new count together. A thread that takes
    // it sees either the old list or the complete new one.
    MOXOsapiSemaphore_take(t->mutex, nullptr);
    const int32_t n = static_cast<int32_t>(addresses.size());
    ASSERT_TRUE(MOXOsapiHeap_reallocateArray(&t->interfaces, n, PAVO_Transport_IP_Interface_t));
    t->interface_capacity = n;
    int32_t i = 0;
    for (const char *a : addresses) {
        PAVO_Transport_IP_Interface_t &e = t->interfaces[i++];
        // Fields not assigned below start from zero, whatever the reallocated memory held.
        e = PAVO_Transport_IP_Interface_t{};
        e.transport_classid = PAVO_TRANSPORT_CLASSID_UDPv4_WAN;
        inet_pton(AF_INET, a, e.address.network_ordered_value + 12);
        e.status = 1;
        // Both flags are needed, because the transport ignores interfaces that are not running.
        e.flags = PAVO_TRANSPORT_IP_INTERFACE_FLAG_UP | PAVO_TRANSPORT_IP_INTERFACE_FLAG_RUNNING;
    }
    t->interface_count = n;
    MOXOsapiSemaphore_give(t->mutex);
}

// Registers a Peer's loopback socket as something the binding-ping pass may visit. The kind
// decides the outcome: REMOTE destinations get pings, LOCAL ones get none. The call is made under
// the transport's mutex, and the zero UUID means the destination is known by address and port
// alone.
void assertDestination(PAVO_Transport_UDP *t, uint16_t port, int32_t kind) {
    MOXOsapiSemaphore_take(t->mutex, nullptr);
    EXPECT_EQ(1, PAVO_Transport_UDP_WAN_State_assertPingableDestination(
                     t->wan_state, 7400, &PAVO_Transport_UDP_WAN_UUID_ZERO, hostWord("127.0.0.1"),
                     port, kind, 0, 0));
    MOXOsapiSemaphore_give(t->mutex);
}

// Tests poll this count to learn that a pass has run. A silent socket proves something only after
// the count has moved, since before that the thread may not have started.
uint64_t passes(PAVO_Transport_UDP *t) {
    return counter(t->statistics.binding_ping_thread_loops);
}

// Serialized BINDING_PING of a remote participant.
std::vector<unsigned char> ping(uint32_t rtpsPort, const PAVO_Transport_UDP_WAN_UUID &uuid,
                                bool shared = true) {
    std::vector<unsigned char> b(PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE);
    // Must equal the prefix in remoteUuid; otherwise the ping's header and the UUID it carries
    // would name two different participants.
    const uint32_t remote[3] = {0xAA, 0xBB, 0xCC};
    PAVO_Transport_UDP_WAN_serializeBindingPing(b.data(), remote, rtpsPort, &uuid, shared ? 1 : 0);
    return b;
}

// Separate calls give the same UUID, because prefix and address are fixed. The learning tests rely
// on that: a ping has to carry the UUID of the send resource's destination before its source
// address is taken over.
PAVO_Transport_UDP_WAN_UUID remoteUuid() {
    PAVO_Transport_UDP_WAN_UUID u;
    const uint32_t remote[3] = {0xAA, 0xBB, 0xCC};
    PAVO_Transport_UDP_WAN_UUID_populate(&u, remote, hostWord("198.51.100.7"));
    return u;
}

// A WAN address U|P for the remote participant's RTPS port.
PAVO_Transport_Address_t remoteAddress(const PAVO_Transport_UDP_WAN_UUID &uuid, uint16_t port) {
    PAVO_Transport_Address_t a{};
    a.network_ordered_value[0] =
        PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_UUID | PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_PUBLIC;
    // The UUID follows the flag byte, in bytes 1 to 9.
    std::memcpy(a.network_ordered_value + 1, uuid.value, PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);
    // Callers announce 9999, so mappedPort shows which mapping is in force: 9999 for the announced
    // address, the peer's own port once a ping has been learned.
    PAVO_Transport_UDPv4_WAN_Address_set_public_port(&a, port);
    PAVO_Transport_UDPv4_WAN_Address_set_public_address(&a, hostWord("127.0.0.1"));
    return a;
}

// One default entry, so 7410, 7411 and any other RTPS port share the unisocket. It lives at
// namespace scope because the transport keeps the pointer it is given.
const PAVO_Transport_UDP_CommPortsMapping_t kDefaultComm[1] = {{0, 0, 0}};

// The entries are not copied here, so the table must outlive the transport. Tests with a local
// table declare it before the Transport, which makes it go out of scope after the transport does.
// The cast is there because the property field is not const.
PAVO_Transport_UDP_Property withComm(const PAVO_Transport_UDP_CommPortsMapping_t *entries,
                                     int32_t count) {
    PAVO_Transport_UDP_Property p = wanProperty();
    p.comm_ports = const_cast<PAVO_Transport_UDP_CommPortsMapping_t *>(entries);
    p.comm_ports_count = count;
    return p;
}

// A codec whose protected form is the RTPS header, an SRTPS_PREFIX
// submessage header with flag 0x80 and the 20 bytes after the header masked.
struct MaskCodec {
    // XOR with the same byte undoes itself, so encode and decode share the mask: 0x82 becomes 0xD8
    // on the wire, and 0xD8 becomes 0x82 again.
    static constexpr unsigned char kMask = 0x5A;
    // Four bytes are the whole overhead, the added submessage header: a 40-byte ping becomes 44
    // bytes.
    static int32_t size(void *, int32_t n) { return n + 4; }
    // Accepts a ping only as two pieces of 20 bytes, the RTPS header and the rest. The length of
    // the output buffer is its capacity on entry and the bytes written on return. Anything else
    // yields 0 and leaves the output untouched.
    static int encode(void *, REDABuffer *out, const REDABuffer *in, int32_t count) {
        if (count != 2 || in[0].length != 20 || in[1].length != 20 || out->length < 44) {
            return 0;
        }
        auto *o = reinterpret_cast<unsigned char *>(out->pointer);
        std::memcpy(o, in[0].pointer, 20);
        // Submessage id, flags, then the length in little-endian order: {20, 0} is 20, the number
        // of masked bytes that follow.
        const unsigned char prefix[4] = {0x33, 0x81, 20, 0};
        std::memcpy(o + 20, prefix, 4);
        for (int i = 0; i < 20; ++i) {
            o[24 + i] = static_cast<unsigned char>(in[1].pointer[i] ^ kMask);
        }
        out->length = 44;
        return 1;
    }
    // Mirror of encode: needs exactly 44 bytes, the prefix id at byte 20 and room for 40 bytes of
    // output. A plain ping fails on its length already.
    static int decode(void *, REDABuffer *out, const REDABuffer *in) {
        const auto *b = reinterpret_cast<const unsigned char *>(in->pointer);
        if (in->length != 44 || b[20] != 0x33 || out->length < 40) {
            return 0;
        }
        auto *o = reinterpret_cast<unsigned char *>(out->pointer);
        std::memcpy(o, b, 20);
        for (int i = 0; i < 20; ++i) {
            // Skips the four prefix bytes: byte 24 of the protected form is byte 20 of the plain
            // ping, its submessage id.
            o[20 + i] = static_cast<unsigned char>(b[24 + i] ^ kMask);
        }
        out->length = 40;
        return 1;
    }
};
// The initializer is positional, so the order size, encode, decode has to match the record's
// fields.
const PAVO_Transport_ProtectionOps kMaskOps = {MaskCodec::size, MaskCodec::encode,
                                               MaskCodec::decode};

std::vector<unsigned char> encodedPing(uint32_t rtpsPort, const PAVO_Transport_UDP_WAN_UUID &u) {
    std::vector<unsigned char> plain = ping(rtpsPort, u);
    std::vector<unsigned char> out(44);
    // The 40-byte ping is cut at byte 20, the end of the RTPS header, because encode takes just
    // these two pieces.
    REDABuffer in[2] = {{20, reinterpret_cast<char *>(plain.data())},
                        {20, reinterpret_cast<char *>(plain.data() + 20)}};
    REDABuffer o = {44, reinterpret_cast<char *>(out.data())};
    MaskCodec::encode(nullptr, &o, in, 2);
    return out;
}

} // namespace

// The delay hook turns a background pass into single steps. The thread stops before each ping, the
// test sees that nothing has arrived, gives the semaphore once and reads the one ping this lets
// out. So the order of the pings can be checked as well as their number.
TEST(WanState, SixPingsPerPassHeldOneByOneByTheDelayHook) {
    // 7412 has an entry of its own and gets its own socket, while 7410 and 7411 fall to the
    // default entry and the shared one. That gives two receive resources with three RTPS ports.
    const PAVO_Transport_UDP_CommPortsMapping_t comm[2] = {{0, 0, 0}, {7412, 0, 0}};
    PAVO_Transport_UDP_Property prop = withComm(comm, 2);
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    PAVO_Transport_UDP *t = udp(p);
    // Without this, creating the receive resources would schedule a wake-up of its own, and the
    // exact pass and ping counts at the end would no longer hold.
    PAVO_Transport_UDP_WAN_disableSendingBindingPingOnRRCreationTestOnly(t);
    EXPECT_EQ(1, PAVO_Transport_UDP_WAN_isSendingBindingPingOnRRCreationDisableTestOnly(t));
    MOXOsapiSemaphore *delay = PAVO_Transport_UDP_WAN_createBindingPingDelaySemaphoreTestOnly(t);
    ASSERT_NE(delay, nullptr);
    RecvHandle shared = createRecv(p, 7410);
    // Adds 7411 to the resource of 7410, so one socket has to be announced under two RTPS ports.
    ASSERT_EQ(1, p->share_recvresource_rrEA(p.get(), &shared.resource, 7411, nullptr, 0));
    RecvHandle own = createRecv(p, 7412);
    ASSERT_NE(own.port, 0);
    setInterfaces(t, {"127.0.0.1", "127.0.0.2"});
    Peer peer;
    assertDestination(t, peer.port, PAVO_TRANSPORT_UDP_WAN_DESTINATION_KIND_REMOTE);
    PAVO_Transport_UDP_WAN_UUID uuid[2];
    PAVO_Transport_UDP_WAN_UUID_populate(&uuid[0], kPrefix, hostWord("127.0.0.1"));
    PAVO_Transport_UDP_WAN_UUID_populate(&uuid[1], kPrefix, hostWord("127.0.0.2"));
    // Guards the table below: with equal UUIDs the check for the interface of each ping would pass
    // whatever the order.
    ASSERT_NE(0, std::memcmp(uuid[0].value, uuid[1].value, sizeof(uuid[0].value)));

    ASSERT_EQ(1, PAVO_Transport_UDP_WAN_State_wakeupBindingPingThread(t->wan_state, nullptr));
    // resource by resource, interface by interface, port by port
    struct Expected {
        uint32_t port;
        int iface;
        unsigned char flags;
        uint16_t from;
    };
    const uint16_t sharedPort = static_cast<uint16_t>(t->unisocket_port);
    // The shared socket serves two ports on two interfaces, which makes four pings, and the socket
    // of 7412 adds one for each interface: 4 + 2 = 6. Flag byte 0x05 goes with the shared socket,
    // 0x01 with a port's own socket.
    const Expected expected[6] = {
        {7410, 0, 0x05, sharedPort},         {7411, 0, 0x05, sharedPort},
        {7410, 1, 0x05, sharedPort},         {7411, 1, 0x05, sharedPort},
        {7412, 0, 0x01, uint16_t(own.port)}, {7412, 1, 0x01, uint16_t(own.port)}};
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.port);
        ASSERT_TRUE(waitFor([&] { return PAVO_Transport_UDP_WAN_inBindingPingDelayTestOnly(t); }));
        unsigned char b[64];
        EXPECT_EQ(-1, peer.receive(b, sizeof(b), 20)); // held until given
        MOXOsapiSemaphore_give(delay);
        uint16_t from = 0;
        // A ping is 40 bytes: the RTPS header in 0 to 19, the submessage header in 20 to 23, the
        // RTPS port in 24 to 27 and the 9-byte UUID from 28. The source port shows which socket
        // sent it.
        ASSERT_EQ(40, peer.receive(b, sizeof(b), 2000, &from));
        EXPECT_EQ(0x82, b[20]);
        EXPECT_EQ(e.flags, b[21]);
        uint32_t port;
        std::memcpy(&port, b + 24, 4);
        EXPECT_EQ(e.port, port);
        EXPECT_EQ(0, std::memcmp(b + 28, uuid[e.iface].value, 9));
        EXPECT_EQ(e.from, from);
    }
    // The pass is counted after its last ping, so the silence and totals checked next belong to a
    // finished pass.
    ASSERT_TRUE(waitFor([&] { return passes(t) == 1; }));
    unsigned char b[64];
    EXPECT_EQ(-1, peer.receive(b, sizeof(b), 100));
    EXPECT_EQ(0, PAVO_Transport_UDP_WAN_inBindingPingDelayTestOnly(t));
    EXPECT_EQ(6u, counter(t->statistics.binding_pings_sent));
    // Six pings of 40 bytes each.
    EXPECT_EQ(240u, counter(t->statistics.binding_ping_bytes_sent));
    p->destroy_recvresource_rrEA(p.get(), &own.resource);
    p->destroy_recvresource_rrEA(p.get(), &shared.resource);
}

// A resource destroyed while its ping is held closes its socket: the held
// ping is not sent on it, and the pass starts over with what is left.
TEST(WanState, PingHeldWhileItsResourceGoesIsNotSent) {
    const PAVO_Transport_UDP_CommPortsMapping_t comm[2] = {{0, 0, 0}, {7412, 0, 0}};
    PAVO_Transport_UDP_Property prop = withComm(comm, 2);
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    PAVO_Transport_UDP *t = udp(p);
    PAVO_Transport_UDP_WAN_disableSendingBindingPingOnRRCreationTestOnly(t);
    MOXOsapiSemaphore *delay = PAVO_Transport_UDP_WAN_createBindingPingDelaySemaphoreTestOnly(t);
    ASSERT_NE(delay, nullptr);
    RecvHandle shared = createRecv(p, 7410);
    RecvHandle own = createRecv(p, 7412);
    ASSERT_NE(own.port, 0);
    // One interface and two ports make a pass of two pings, 7410 first and 7412 second.
    setInterfaces(t, {"127.0.0.1"});
    Peer peer;
    assertDestination(t, peer.port, PAVO_TRANSPORT_UDP_WAN_DESTINATION_KIND_REMOTE);
    ASSERT_EQ(1, PAVO_Transport_UDP_WAN_State_wakeupBindingPingThread(t->wan_state, nullptr));
    unsigned char b[64];
    uint32_t port = 0;
    ASSERT_TRUE(waitFor([&] { return PAVO_Transport_UDP_WAN_inBindingPingDelayTestOnly(t); }));
    MOXOsapiSemaphore_give(delay);
    ASSERT_EQ(40, peer.receive(b, sizeof(b), 2000));
    std::memcpy(&port, b + 24, 4);
    EXPECT_EQ(7410u, port);
    // the ping of 7412 is held now
    ASSERT_TRUE(waitFor([&] { return PAVO_Transport_UDP_WAN_inBindingPingDelayTestOnly(t); }));
    // Runs while the thread still waits on the hook with the ping of 7412 in hand, so the destroy
    // has to complete without waiting for the pass.
    p->destroy_recvresource_rrEA(p.get(), &own.resource);
    // This give lets the held ping go, but its socket is gone and nothing is sent. The thread
    // starts over and stops at the hook again, now before the ping of 7410.
    MOXOsapiSemaphore_give(delay);
    ASSERT_TRUE(waitFor([&] { return PAVO_Transport_UDP_WAN_inBindingPingDelayTestOnly(t); }));
    MOXOsapiSemaphore_give(delay);
    ASSERT_EQ(40, peer.receive(b, sizeof(b), 2000));
    std::memcpy(&port, b + 24, 4);
    EXPECT_EQ(7410u, port);
    // The interrupted round does not count as a pass of its own.
    ASSERT_TRUE(waitFor([&] { return passes(t) == 1; }));
    EXPECT_EQ(-1, peer.receive(b, sizeof(b), 100));
    // Three gives but two sent pings, both for 7410: one before the destroy and one after the
    // restart.
    EXPECT_EQ(2u, counter(t->statistics.binding_pings_sent));
    p->destroy_recvresource_rrEA(p.get(), &shared.resource);
}

TEST(WanState, LocalDestinationIsNeverPinged) {
    PAVO_Transport_UDP_Property prop = withComm(kDefaultComm, 1);
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    PAVO_Transport_UDP *t = udp(p);
    PAVO_Transport_UDP_WAN_disableSendingBindingPingOnRRCreationTestOnly(t);
    RecvHandle a = createRecv(p, 7410);
    RecvHandle b = createRecv(p, 7411);
    // Two ports on two interfaces would mean four pings for a remote destination, so the zero
    // below comes from the LOCAL kind and not from a lack of something to announce.
    setInterfaces(t, {"127.0.0.1", "127.0.0.2"});
    Peer peer;
    assertDestination(t, peer.port, PAVO_TRANSPORT_UDP_WAN_DESTINATION_KIND_LOCAL);
    ASSERT_EQ(1, PAVO_Transport_UDP_WAN_State_wakeupBindingPingThread(t->wan_state, nullptr));
    // Proves that a pass ran over the destination before its silence is taken as the result.
    ASSERT_TRUE(waitFor([&] { return passes(t) == 1; }));
    unsigned char buffer[64];
    EXPECT_EQ(-1, peer.receive(buffer, sizeof(buffer), 100));
    EXPECT_EQ(0u, counter(t->statistics.binding_pings_sent));
    p->destroy_recvresource_rrEA(p.get(), &b.resource);
    p->destroy_recvresource_rrEA(p.get(), &a.resource);
}

TEST(WanState, ReceiveResourcesCreatedTogetherWakeTheThreadOnce) {
    // Here pinging on resource creation stays enabled, and the ports have separate entries, so
    // three resources each ask for a wake-up.
    const PAVO_Transport_UDP_CommPortsMapping_t comm[3] = {{0, 0, 0}, {7411, 0, 0}, {7412, 0, 0}};
    PAVO_Transport_UDP_Property prop = withComm(comm, 3);
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    PAVO_Transport_UDP *t = udp(p);
    RecvHandle r[3] = {createRecv(p, 7410), createRecv(p, 7411), createRecv(p, 7412)};
    EXPECT_EQ(0u, passes(t));
    // each creation moves the one pending wake-up half a second on
    ASSERT_TRUE(waitFor([&] { return passes(t) >= 1; }, 3000ms));
    // Longer than the half-second delay: a second wake-up left pending by one of the creations
    // would have run by now and raised the count to 2.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(1u, passes(t));
    for (RecvHandle &h : r) {
        p->destroy_recvresource_rrEA(p.get(), &h.resource);
    }
}

TEST(WanState, ReceivedPingIsLearnedReachesTheListenerAndExpires) {
    ThreadLogCapture log;
    // The transport calls the listener from another thread, so the record and the listener are
    // declared before the Transport and outlive it.
    Notified notified;
    PAVO_Transport_UDP_WAN_Listener listener = {&notified, Notified::notify};
    PAVO_Transport_UDP_Property prop = withComm(kDefaultComm, 1);
    prop.wan_listener_ptr = &listener;
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    PAVO_Transport_UDP *t = udp(p);
    PAVO_Transport_UDP_WAN_disableSendingBindingPingOnRRCreationTestOnly(t);
    RecvHandle recv = createRecv(p, 7410);
    Peer peer;
    {
        // The thread that drives the receive resource. Pings are handled inside the receive call,
        // so without it none would be learned. Its scope ends before the resource is destroyed.
        Receiver rx(p, recv.resource);
        const PAVO_Transport_UDP_WAN_UUID uuid = remoteUuid();
        const PAVO_Transport_Address_t announced = remoteAddress(uuid, 9999);
        PAVO_Transport_SendResource_t send = nullptr;
        ASSERT_EQ(1, p->create_sendresource_srEA(p.get(), &send, &announced, 7410, 0));
        EXPECT_EQ(9999, mappedPort(t, send));
        ASSERT_EQ(1u, notified.count()); // the announced address

        // no send resource for 7411: its ping teaches nothing
        peer.sendTo(ping(7411, uuid).data(), 40, static_cast<uint16_t>(t->unisocket_port));
        // Sent after the ping of 7411 from the same socket. Once this one has reached the
        // listener, the earlier one has had its turn too, and a count of 2, not 3, shows that it
        // taught nothing.
        peer.sendTo(ping(7410, uuid).data(), 40, static_cast<uint16_t>(t->unisocket_port));
        ASSERT_TRUE(waitFor([&] { return notified.count() == 2; }));
        {
            // The listener fills these vectors from another thread. Index 0 is the announced
            // address, index 1 the learned one.
            std::lock_guard<std::mutex> g(notified.m);
            const PAVO_Transport_Address_t &learned = notified.addresses[1];
            EXPECT_EQ(7410u, notified.ports[1]);
            // The UUID, public and bidirectional flags together: the address now has a public part
            // taken from the ping's source, and the peer can be reached through the shared socket.
            EXPECT_EQ(0x07, learned.network_ordered_value[0]);
            EXPECT_EQ(0, std::memcmp(learned.network_ordered_value + 1, uuid.value, 9));
            // The source port of the datagram, not the announced 9999.
            EXPECT_EQ(peer.port, PAVO_Transport_UDPv4_WAN_Address_get_public_port(&learned));
            EXPECT_EQ(hostWord("127.0.0.1"),
                      PAVO_Transport_UDPv4_WAN_Address_get_public_address(&learned));
        }
        EXPECT_EQ(peer.port, mappedPort(t, send));
        // the receive thread counts a ping after posting it to the event
        // thread, so the count may trail the listener
        EXPECT_TRUE(waitFor([&] { return counter(t->statistics.binding_pings_received) == 2; }));
        // Counts what the receive call handed to its caller.
        EXPECT_EQ(0, rx.messages()); // pings are consumed, never returned
        MOXOsapiSemaphore_take(t->mutex, nullptr);
        // Looked up under the mutex, as the event thread changes this table.
        EXPECT_EQ(nullptr, PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_getMapping(
                               &t->wan_state->public_address_mapping_table, 7411, &uuid));
        MOXOsapiSemaphore_give(t->mutex);

        // data goes to the learned port
        char data[64] = "RTPS";
        const REDABuffer buffer = {sizeof(data), data};
        ASSERT_EQ(1, p->send(p.get(), &send, &announced, 7410, 0, &buffer, 1, nullptr));
        unsigned char got[128];
        EXPECT_EQ(64, peer.receive(got, sizeof(got), 2000));

        // two sweeps without a ping drop it: back to the announced port
        for (uint64_t pass = 1; pass <= 2; ++pass) {
            MOXOsapiSemaphore_take(t->mutex, nullptr);
            // Moves the last sweep far into the past, so that the pass woken next finds one due
            // without the test having to wait.
            t->wan_state->last_sweep_sec = 0;
            MOXOsapiSemaphore_give(t->mutex);
            PAVO_Transport_UDP_WAN_State_wakeupBindingPingThread(t->wan_state, nullptr);
            ASSERT_TRUE(waitFor([&] { return passes(t) >= pass; }));
            // The first sweep still keeps the learned mapping, as a ping came since the one
            // before. The second finds no ping in between and drops it, so the port goes from the
            // peer's back to 9999.
            EXPECT_EQ(pass == 1 ? peer.port : 9999, mappedPort(t, send));
        }
        p->destroy_sendresource_srEA(p.get(), &send);
        EXPECT_EQ(0, rx.failures());
    }
    p->destroy_recvresource_rrEA(p.get(), &recv.resource);
}

TEST(WanState, PendingPingEventsAreBounded) {
    ThreadLogCapture log;
    PAVO_Transport_UDP_Property prop = wanProperty();
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    PAVO_Transport_UDP *t = udp(p);
    const std::vector<unsigned char> message = ping(7410, remoteUuid());
    const REDABuffer buffer = {
        40, reinterpret_cast<char *>(const_cast<unsigned char *>(message.data()))};
    int posted = 0;
    // the event thread stalls on the mutex while distinct pings pile up
    MOXOsapiSemaphore_take(t->mutex, nullptr);
    // Source ports 1000 to 2499 make 1500 different senders, so that no two pings can count as the
    // same one.
    for (int i = 0; i < 1500; ++i) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        from.sin_port = htons(static_cast<uint16_t>(1000 + i));
        posted += PAVO_Transport_UDP_WAN_deserializeV4BindingPingAndPostEvent(t->wan_state, &buffer,
                                                                              &from);
    }
    MOXOsapiSemaphore_give(t->mutex);
    EXPECT_GE(posted, 1000);
    // The one extra leaves room for an event the event thread may already have taken up before it
    // stalled on the mutex. The lower limit of 1000 shows that a normal burst still fits.
    EXPECT_LE(posted, PAVO_TRANSPORT_UDP_WAN_PENDING_EVENT_MAX + 1);
    EXPECT_TRUE(log.contains("post event"));
}

TEST(WanState, ShortOrMalformedPingIsRefusedBeforeItIsRead) {
    ThreadLogCapture log;
    PAVO_Transport_UDP_Property prop = wanProperty();
    Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
    ASSERT_NE(p, nullptr);
    PAVO_Transport_UDP *t = udp(p);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    std::vector<unsigned char> message = ping(7410, remoteUuid());
    // One byte short of a ping, although the memory behind it holds all 40: the refusal must come
    // from the stated length.
    REDABuffer shortBuffer = {39, reinterpret_cast<char *>(message.data())};
    EXPECT_EQ(0, PAVO_Transport_UDP_WAN_deserializeV4BindingPingAndPostEvent(t->wan_state,
                                                                             &shortBuffer, &from));
    // 20 bytes of RTPS header, 4 of submessage header and 16 of content make 40, so 12 contradicts
    // the datagram's length.
    message[22] = 12; // octets to next header must be 16
    REDABuffer bad = {40, reinterpret_cast<char *>(message.data())};
    EXPECT_EQ(
        0, PAVO_Transport_UDP_WAN_deserializeV4BindingPingAndPostEvent(t->wan_state, &bad, &from));
    EXPECT_TRUE(log.contains("deserialize binding ping"));
}

TEST(WanState, ProtectedPingsNeedTheCodecOnBothSides) {
    ThreadLogCapture log;
    // Only its address is used, as the participant pointer handed to the codec; MaskCodec ignores
    // that argument.
    int codecData = 0;
    Notified notified[2];
    PAVO_Transport_UDP_WAN_Listener listener[2] = {{&notified[0], Notified::notify},
                                                   {&notified[1], Notified::notify}};
    const PAVO_Transport_UDP_WAN_UUID uuid = remoteUuid();
    const PAVO_Transport_Address_t announced = remoteAddress(uuid, 9999);
    // Run 0 has no codec and run 1 has one. Each sends the kind it must refuse and then the kind
    // it must take, so the same transport shows both outcomes.
    for (int withCodec = 0; withCodec < 2; ++withCodec) {
        SCOPED_TRACE(withCodec);
        PAVO_Transport_UDP_Property prop = withComm(kDefaultComm, 1);
        prop.wan_listener_ptr = &listener[withCodec];
        if (withCodec) {
            prop.parent.protection_ops = &kMaskOps;
            prop.parent.domain_participant_ptr = &codecData;
        }
        Transport p(PAVO_Transport_UDPv4_WAN_newI(&prop, nullptr, nullptr, nullptr));
        ASSERT_NE(p, nullptr);
        PAVO_Transport_UDP *t = udp(p);
        PAVO_Transport_UDP_WAN_disableSendingBindingPingOnRRCreationTestOnly(t);
        // The pool of buffers for protected pings exists only when a codec is set.
        EXPECT_EQ(withCodec != 0, t->wan_state->encoded_ping_pool != nullptr);
        RecvHandle recv = createRecv(p, 7410);
        Peer peer;
        {
            Receiver rx(p, recv.resource);
            PAVO_Transport_SendResource_t send = nullptr;
            ASSERT_EQ(1, p->create_sendresource_srEA(p.get(), &send, &announced, 7410, 0));
            const uint16_t to = static_cast<uint16_t>(t->unisocket_port);
            // the kind this side refuses first, then the one it takes
            const std::vector<unsigned char> refused =
                withCodec ? ping(7410, uuid) : encodedPing(7410, uuid);
            peer.sendTo(refused.data(), refused.size(), to);
            // The log line is the sign that the refused ping has been handled. Checking the
            // listener sooner would pass even if the ping were taken later.
            ASSERT_TRUE(waitFor([&] {
                return log.contains(withCodec ? "got unexpected unencoded binding ping"
                                              : "got unexpected encoded binding ping");
            }));
            // The one notification is the announced address from the creation of the send
            // resource.
            EXPECT_EQ(1u, notified[withCodec].count());
            const std::vector<unsigned char> taken =
                withCodec ? encodedPing(7410, uuid) : ping(7410, uuid);
            peer.sendTo(taken.data(), taken.size(), to);
            ASSERT_TRUE(waitFor([&] { return notified[withCodec].count() == 2; }));
            EXPECT_EQ(peer.port, mappedPort(t, send));
            p->destroy_sendresource_srEA(p.get(), &send);
        }
        if (withCodec) {
            // outgoing pings are protected too
            setInterfaces(t, {"127.0.0.1"});
            assertDestination(t, peer.port, PAVO_TRANSPORT_UDP_WAN_DESTINATION_KIND_REMOTE);
            PAVO_Transport_UDP_WAN_State_wakeupBindingPingThread(t->wan_state, nullptr);
            unsigned char b[64];
            // The 40-byte ping plus the 4 bytes of the codec's prefix.
            ASSERT_EQ(44, peer.receive(b, sizeof(b), 2000));
            EXPECT_EQ(0x33, b[20]);
            REDABuffer in = {44, reinterpret_cast<char *>(b)};
            // Decodes into the state's own buffer, where the plain form must be back: 40 bytes
            // with the ping's id 0x82 at byte 20.
            ASSERT_EQ(1, PAVO_Transport_UDP_WAN_State_decodeBindingPing(t->wan_state, &in));
            EXPECT_EQ(40, t->wan_state->decoded_length);
            EXPECT_EQ(0x82, t->wan_state->decode_buffer[20]);
        }
        p->destroy_recvresource_rrEA(p.get(), &recv.resource);
    }
}

// One row of the table: the text, whether it is parsed as a public address (1) or an initial peer
// (0), and the expected result. The port and address are compared only when rc is nonzero, so
// failing rows leave them at 0 and null. A null log means that no message is checked.
struct TextCase {
    const char *name;
    const char *text;
    int isPublic;
    bool withComm;
    int rc;
    uint16_t port;
    const char *address;
    const char *log;
};

// Makes a failing case print its name instead of the raw bytes of the struct.
void PrintTo(const TextCase &c, std::ostream *os) {
    *os << c.name;
}

class WanAddressText : public ::testing::TestWithParam<TextCase> {};

TEST_P(WanAddressText, Parses) {
    const TextCase &c = GetParam();
    ThreadLogCapture log;
    // The middle and last ports differ on purpose: a public address must take 17400, not 7400.
    const PAVO_Transport_UDP_CommPortsMapping_t comm[1] = {{0, 7400, 17400}};
    PAVO_Transport_UDP_Property prop = wanProperty();
    if (c.withComm) {
        prop.comm_ports = const_cast<PAVO_Transport_UDP_CommPortsMapping_t *>(comm);
        prop.comm_ports_count = 1;
    }
    // The parser needs just the WAN state, so no transport is built. The test owns the state and
    // deletes it at the end.
    PAVO_Transport_UDP_WAN_State *s = PAVO_Transport_UDP_WAN_State_new(&prop);
    ASSERT_NE(s, nullptr);
    PAVO_Transport_Address_t a{};
    EXPECT_EQ(c.rc, PAVO_Transport_UDP_WAN_State_stringToV4Address(s, &a, c.text, c.isPublic, 0));
    if (c.rc != 0) {
        // The public and bidirectional flags without the UUID flag; bytes 1 to 9, where a UUID
        // would be, stay zero.
        EXPECT_EQ(0x06, a.network_ordered_value[0]);
        for (int i = 1; i < 10; ++i) {
            EXPECT_EQ(0, a.network_ordered_value[i]);
        }
        EXPECT_EQ(c.port, PAVO_Transport_UDPv4_WAN_Address_get_public_port(&a));
        EXPECT_EQ(hostWord(c.address), PAVO_Transport_UDPv4_WAN_Address_get_public_address(&a));
    }
    if (c.log != nullptr) {
        EXPECT_TRUE(log.contains(c.log)) << c.log;
    }
    PAVO_Transport_UDP_WAN_State_delete(s);
}

// 140 characters and the terminator need 141 bytes, past the 128 available. The table keeps the
// pointer from c_str(), so the string must be defined above the table and live as long as the
// tests.
const std::string kLong(140, 'a');

// Peer texts need a port and public texts must not have one. Port 0 is accepted for a peer, while
// 70000 is past 65535 and refused. The lambda uses the row name as the test name, so names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, WanAddressText,
    ::testing::Values(
        TextCase{"peer", "203.0.113.5:7400", 0, false, 1, 7400, "203.0.113.5", nullptr},
        TextCase{"peerPortZero", "203.0.113.5:0", 0, false, 1, 0, "203.0.113.5", nullptr},
        TextCase{"peerNoPort", "203.0.113.5", 0, false, 0, 0, nullptr,
                 "UDPv4_WAN initial peers addresses must contain ':'"},
        TextCase{"peerPortTooLarge", "203.0.113.5:70000", 0, false, 0, 0, nullptr,
                 "public port 70000 is invalid in address '203.0.113.5:70000'"},
        TextCase{"peerPortEmpty", "203.0.113.5:", 0, false, 0, 0, nullptr, "is invalid"},
        TextCase{"peerPortNotNumber", "203.0.113.5:74a0", 0, false, 0, 0, nullptr, "is invalid"},
        TextCase{"peerPortSigned", "203.0.113.5:-1", 0, false, 0, 0, nullptr, "is invalid"},
        TextCase{"peerSlash", "203.0.113.5/24:7400", 0, false, 0, 0, nullptr, "malformed address"},
        TextCase{"publicWithPort", "203.0.113.5:7400", 1, false, 0, 0, nullptr,
                 "UDPv4_WAN public addresses cannot contain ':'"},
        TextCase{"publicCommPort", "203.0.113.5", 1, true, 1, 17400, "203.0.113.5", nullptr},
        TextCase{"publicNoCommPorts", "203.0.113.5", 1, false, 1, 0, "203.0.113.5", nullptr},
        TextCase{"tooLong", kLong.c_str(), 1, false, 0, 0, nullptr, "available space 128 < 141"}),
    [](const ::testing::TestParamInfo<TextCase> &i) { return std::string(i.param.name); });
