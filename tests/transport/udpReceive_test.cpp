// Receive resources and receiving of the UDP transport over loopback: the
// wake-up token, the ping and short datagrams, unblocking, sharing rules.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>

#include "LogCapture.h"
#include "UdpFixture.h"
#include "udp/UdpData.h"

using namespace udptest;

namespace {

// Drives a UDP transport plugin over loopback, mostly with raw peer sockets, and checks what a
// receive returns, what releases a blocked one and which ports a receive resource accepts. In the
// fixture, make() has to run first: it fills plugin, recv and port, which receive() and the test
// bodies then share. Every receive() is handed the same storage through buffer, so a result is
// checked before the next call. TearDown destroys the receive resource while the plugin still
// exists; the plugin goes afterwards with its unique_ptr.
struct UdpReceiveTest : ::testing::Test {
    std::unique_ptr<PAVO_Transport_Plugin, TransportDeleter> plugin;
    PAVO_Transport_RecvResource_t recv = nullptr;
    int32_t port = 0;
    unsigned char storage[2048];
    REDABuffer buffer{static_cast<int32_t>(sizeof(storage)), reinterpret_cast<char *>(storage)};

    // The property is taken by value, so the offset can be cleared without touching the caller's
    // copy. With offset 0 the transport's port equals the UDP port, which lets a raw peer send
    // straight to port.
    void make(PAVO_Transport_UDP_Property p = untrackedV4()) {
        p.port_offset = 0;
        plugin.reset(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
        ASSERT_NE(plugin, nullptr);
        // Port 0 asks for a free port, and creation writes the chosen one back through &port. The
        // reset matters when a test calls make() twice, or the second resource would ask for the
        // first one's port.
        port = 0;
        ASSERT_EQ(plugin->create_recvresource_rrEA(plugin.get(), &recv, &port, nullptr, 0), 1);
        ASSERT_NE(port, 0);
        // Bounds a receive whose datagram never comes, so that the test fails instead of hanging.
        setReceiveTimeout(resource()->socket, 1500);
    }
    PAVO_Transport_UDP_RecvResource_t *resource() {
        return static_cast<PAVO_Transport_UDP_RecvResource_t *>(recv);
    }
    int receive(PAVO_Transport_Message_t &m) {
        return plugin->receive_rEA(plugin.get(), &m, &buffer, &recv, nullptr);
    }
    void TearDown() override {
        // A test that destroys the resource itself sets recv to null, so it is not destroyed a
        // second time here. The plugin check covers a make() that failed before there was one.
        if (plugin != nullptr && recv != nullptr) {
            plugin->destroy_recvresource_rrEA(plugin.get(), &recv);
        }
    }
};

TEST_F(UdpReceiveTest, PortZeroBindsAnEphemeralPortKeptAsTheSharedEntry) {
    make();
    EXPECT_EQ(resource()->shared_ports[0].port, port);
    EXPECT_EQ(resource()->port, port);
}

TEST_F(UdpReceiveTest, ShortDatagramsAreDroppedAndLongerOnesReturned) {
    make();
    LogCapture log;
    RawSocket peer;
    // Sixteen bytes: an eight-byte RTPS start followed by PAVOPING. It goes out first, then 10
    // bytes, then 17, so the one long datagram is queued behind both short ones.
    const unsigned char ping[16] = {'R', 'T', 'P', 'S', 2,   5,   1,   1,
                                    'P', 'A', 'V', 'O', 'P', 'I', 'N', 'G'};
    unsigned char ten[10] = {};
    unsigned char seventeen[17];
    std::memset(seventeen, 0x5A, sizeof(seventeen));
    ASSERT_TRUE(peer.sendTo(ping, sizeof(ping), port));
    ASSERT_TRUE(peer.sendTo(ten, sizeof(ten), port));
    ASSERT_TRUE(peer.sendTo(seventeen, sizeof(seventeen), port));
    PAVO_Transport_Message_t m{};
    // A single call gets past the two short datagrams and returns the third: 17 bytes is just one
    // more than the ping's length.
    ASSERT_EQ(receive(m), 1);
    EXPECT_EQ(m.buffer.length, 17);
    EXPECT_EQ(std::memcmp(m.buffer.pointer, seventeen, 17), 0);
    EXPECT_TRUE(log.contains("got unknown message"));
}

TEST_F(UdpReceiveTest, OwnTokenWakesButAForgedSixteenBytesDoNot) {
    make();
    PAVO_Transport_UDP *t = udp(plugin.get());
    RawSocket peer;
    // As long as the token but with other content: 1, 2, 3 and thirteen zeros. It is queued ahead
    // of the token, so the receive meets it first.
    unsigned char other[16] = {1, 2, 3};
    ASSERT_TRUE(peer.sendTo(other, sizeof(other), port));
    // The token's raw bytes come from an unrelated socket, so it is the content that counts here
    // and not who sent it.
    ASSERT_TRUE(peer.sendTo(&t->unblock_token, sizeof(t->unblock_token), port));
    PAVO_Transport_Message_t m{};
    EXPECT_EQ(receive(m), -1);
    EXPECT_EQ(m.buffer.length, 0);
}

TEST_F(UdpReceiveTest, UnblockReleasesABlockedReceiverAndLaterReceivesReportNothing) {
    make();
    // Replaces the shorter timeout set by make(), so that the unblocking ends the receive and not
    // the timeout.
    setReceiveTimeout(resource()->socket, 10000);
    // 99 is no result the test expects from a receive, so it would show that the thread never
    // stored one.
    std::atomic<int> result{99};
    std::thread receiver([&] {
        PAVO_Transport_Message_t m{};
        result = receive(m);
    });
    // Gives the thread time to enter the blocking receive before it is released.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(plugin->unblock_receive_rrEA(plugin.get(), &recv, nullptr), 1);
    receiver.join();
    EXPECT_EQ(result.load(), -1);
    // the socket stays open until destroy but never receives again
    EXPECT_GE(resource()->socket, 0);
    PAVO_Transport_Message_t m{};
    // The wake-up was already reported as -1 to the blocked thread. From then on a receive
    // succeeds but carries length -1, which means there is no message.
    EXPECT_EQ(receive(m), 1);
    EXPECT_EQ(m.buffer.length, -1);
}

// A released resource whose receive thread has not destroyed it yet (idle, or
// just woken from a blocked receive): its port is free for a new resource at
// once, its descriptor number stays taken and reads nothing, and destroying
// it later closes nothing of the new resource.
TEST_F(UdpReceiveTest, AReleasedResourceFreesItsPortBeforeItsThreadDestroysIt) {
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "a receive was blocked" : "no receive was inside");
        // Each round builds a new plugin over the old one, which is why the round before must have
        // destroyed its resources and set recv to null.
        make();
        const int oldFd = resource()->socket;
        std::atomic<int> result{99};
        std::thread receiver;
        if (blocked) {
            setReceiveTimeout(oldFd, 10000);
            receiver = std::thread([&] {
                PAVO_Transport_Message_t m{};
                result = receive(m);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(plugin->unblock_receive_rrEA(plugin.get(), &recv, nullptr), 1);
        if (blocked) {
            receiver.join();
            EXPECT_EQ(result.load(), -1);
        }
        PAVO_Transport_RecvResource_t next = nullptr;
        // Passed in as the wanted port and written back by creation. The old resource is released
        // at this point but not yet destroyed.
        int32_t samePort = port;
        ASSERT_EQ(plugin->create_recvresource_rrEA(plugin.get(), &next, &samePort, nullptr, 0), 1);
        EXPECT_EQ(samePort, port);
        const int newFd = static_cast<PAVO_Transport_UDP_RecvResource_t *>(next)->socket;
        // The kernel gives out the lowest unused number, so a different one fits with the old
        // descriptor still being open.
        EXPECT_NE(newFd, oldFd);
        EXPECT_NE(fcntl(oldFd, F_GETFD), -1); // the number is not free for reuse
        // the old resource's thread reads nothing more, at once
        PAVO_Transport_Message_t m{};
        // With no receive inside, the wake-up is still pending and this call takes it. In the
        // blocked round the thread has taken it already, so both rounds reach the next receive in
        // the same state.
        if (!blocked) {
            EXPECT_EQ(receive(m), -1);
        }
        EXPECT_EQ(receive(m), 1);
        EXPECT_EQ(m.buffer.length, -1);

        plugin->destroy_recvresource_rrEA(plugin.get(), &recv);
        recv = nullptr;
        // F_GETFD fails with -1 on a closed descriptor, so this shows that destroying the old
        // resource left the new socket open.
        EXPECT_NE(fcntl(newFd, F_GETFD), -1);
        setReceiveTimeout(newFd, 1500);
        RawSocket peer;
        // 24 bytes, longer than the 16-byte datagrams that a receive drops.
        unsigned char data[24];
        std::memset(data, 0x3C, sizeof(data));
        ASSERT_TRUE(peer.sendTo(data, sizeof(data), port));
        PAVO_Transport_Message_t got{};
        EXPECT_EQ(plugin->receive_rEA(plugin.get(), &got, &buffer, &next, nullptr), 1);
        EXPECT_EQ(got.buffer.length, 24);
        plugin->destroy_recvresource_rrEA(plugin.get(), &next);
    }
}

TEST_F(UdpReceiveTest, OwnMessagesComeBackShortenedTo19Bytes) {
    PAVO_Transport_UDP_Property p = untrackedV4();
    p.drop_own_messages = 1;
    // The three words match message bytes 8 to 19 read most significant byte first: 0x01020304
    // stands for the bytes 1, 2, 3, 4.
    p.own_guid_prefix[0] = 0x01020304;
    p.own_guid_prefix[1] = 0x05060708;
    p.own_guid_prefix[2] = 0x090A0B0C;
    make(p);
    unsigned char message[24] = {'R', 'T', 'P', 'S', 2, 5, 1, 1,  1,  2,
                                 3,   4,   5,   6,   7, 8, 9, 10, 11, 12};
    RawSocket peer;
    ASSERT_TRUE(peer.sendTo(message, sizeof(message), port));
    // One changed prefix byte is enough to make the sender a different one, and the same 24 bytes
    // then arrive whole.
    message[8] = 0xEE; // another participant
    ASSERT_TRUE(peer.sendTo(message, sizeof(message), port));
    PAVO_Transport_Message_t m{};
    ASSERT_EQ(receive(m), 1);
    // 19 is one byte less than the 8 + 12 bytes that hold the RTPS start and the prefix.
    EXPECT_EQ(m.buffer.length, 19);
    ASSERT_EQ(receive(m), 1);
    EXPECT_EQ(m.buffer.length, 24);
}

TEST_F(UdpReceiveTest, SharingAndUnsharingFollowTheCreationPort) {
    make();
    LogCapture log;
    EXPECT_EQ(plugin->share_recvresource_rrEA(plugin.get(), &recv, port, nullptr, 0), 1);
    EXPECT_EQ(plugin->share_recvresource_rrEA(plugin.get(), &recv, port + 1, nullptr, 0), 0);
    const PAVO_Transport_Address_t group = v4("239.255.0.7");
    // a unicast resource does not take a multicast group
    EXPECT_EQ(plugin->share_recvresource_rrEA(plugin.get(), &recv, port, &group, 0), 0);
    // The wrong port is tried without a group, and the group below with the right port, so each
    // refusal has one cause and its own log text.
    EXPECT_EQ(plugin->unshare_recvresource_rrEA(plugin.get(), &recv, port + 1, nullptr, 0), 0);
    EXPECT_TRUE(log.contains("recv_port does not match"));
    EXPECT_EQ(plugin->unshare_recvresource_rrEA(plugin.get(), &recv, port, &group, 0), 0);
    EXPECT_TRUE(log.contains("does not support multicast"));
    EXPECT_EQ(plugin->unshare_recvresource_rrEA(plugin.get(), &recv, port, nullptr, 0), 1);
}

// A locator's port is a 32-bit field: an RTPS port whose UDP port (with the
// offset) is past 65535 gets no resource, where cut to 16 bits it bound the
// port it wraps to and took in another participant's traffic. The same UDP
// port reached without wrapping still binds.
TEST(UdpReceivePorts, PortPastSixteenBitsGetsNoResource) {
    int freePort = 0;
    {
        // Binding finds a port that is free, and the end of the block closes the socket so that
        // the cases can bind the port themselves.
        RawSocket probe;
        freePort = probe.port;
    }
    // Keeps freePort - 125 positive in the offset cases.
    ASSERT_GT(freePort, 200);
    // With freePort 40000, 0x10000 + 40000 is 105536, whose low 16 bits are 40000 again. The
    // offset cases give 105411 + 125 = 105536, which is refused, and 39875 + 125 = 40000, which
    // binds.
    const struct {
        int64_t rtpsPort;
        int32_t offset;
        bool binds;
    } cases[] = {
        {0x10000 + freePort, 0, false},
        {0xFFFF0000LL + freePort, 0, false},
        {0x10000 + freePort - 125, 125, false},
        {freePort - 125, 125, true},
        {freePort, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.rtpsPort << " offset " << std::dec << c.offset);
        PAVO_Transport_UDP_Property p = untrackedV4();
        p.port_offset = c.offset;
        std::unique_ptr<PAVO_Transport_Plugin, TransportDeleter> plugin(
            PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
        ASSERT_NE(plugin, nullptr);
        LogCapture log;
        PAVO_Transport_RecvResource_t recv = nullptr;
        // Keeps the low 32 bits as a signed value: 0xFFFF0000 + 40000 becomes -25536, so a port
        // with the high bit set reaches the transport as a negative number.
        int32_t port = static_cast<int32_t>(static_cast<uint32_t>(c.rtpsPort));
        const int created =
            plugin->create_recvresource_rrEA(plugin.get(), &recv, &port, nullptr, 0);
        EXPECT_EQ(created, c.binds ? 1 : 0);
        if (created) {
            // The resource records the UDP port with the offset already added, not the RTPS port
            // that was asked for.
            EXPECT_EQ(static_cast<PAVO_Transport_UDP_RecvResource_t *>(recv)->port, freePort);
            plugin->destroy_recvresource_rrEA(plugin.get(), &recv);
        } else {
            EXPECT_EQ(recv, nullptr);
            EXPECT_TRUE(log.contains("names no UDP port"));
        }
    }
}

TEST_F(UdpReceiveTest, ReceiveContextNamesTheLastSender) {
    make();
    RawSocket peer;
    unsigned char data[32] = {};
    ASSERT_TRUE(peer.sendTo(data, sizeof(data), port));
    PAVO_Transport_Message_t m{};
    ASSERT_EQ(receive(m), 1);
    PAVO_Transport_Context_t c{};
    // Asked for after the receive, because the context describes the datagram received last on
    // this resource.
    plugin->get_transport_receive_context(plugin.get(), &c, &recv, nullptr);
    EXPECT_EQ(c.source_port, peer.port);
    EXPECT_EQ(c.destination_port, port);
    const PAVO_Transport_Address_t loop = v4("127.0.0.1");
    EXPECT_EQ(std::memcmp(&c.source_address, &loop, 16), 0);
}

TEST(UdpReceiveV6, TokenAndMessagesOverIpv6Loopback) {
    PAVO_Transport_UDP_Property p = untrackedV6();
    p.port_offset = 0;
    std::unique_ptr<PAVO_Transport_Plugin, TransportDeleter> plugin(
        PAVO_Transport_UDPv6_newI(&p, nullptr, nullptr, nullptr));
    ASSERT_NE(plugin, nullptr);
    PAVO_Transport_RecvResource_t recv = nullptr;
    int32_t port = 0;
    ASSERT_EQ(plugin->create_recvresource_rrEA(plugin.get(), &recv, &port, nullptr, 0), 1);
    setReceiveTimeout(static_cast<PAVO_Transport_UDP_RecvResource_t *>(recv)->socket, 1500);
    PAVO_Transport_SendResource_t send = nullptr;
    const PAVO_Transport_Address_t loop = v6("::1");
    // The plugin sends to its own receive resource. A ping sent at creation would be dropped by
    // the receive, so the first message returned is still the 40-byte payload.
    ASSERT_EQ(plugin->create_sendresource_srEA(plugin.get(), &send, &loop, port, 0), 1);
    char payload[40];
    std::memset(payload, 'x', sizeof(payload));
    REDABuffer b{40, payload};
    ASSERT_EQ(plugin->send(plugin.get(), &send, &loop, port, 0, &b, 1, nullptr), 1);
    unsigned char storage[256];
    REDABuffer in{256, reinterpret_cast<char *>(storage)};
    PAVO_Transport_Message_t m{};
    ASSERT_EQ(plugin->receive_rEA(plugin.get(), &m, &in, &recv, nullptr), 1);
    EXPECT_EQ(m.buffer.length, 40);
    EXPECT_EQ(PAVO_Transport_UDP_unblock_receive_rrEA(plugin.get(), &recv, nullptr), 1);
    EXPECT_EQ(plugin->receive_rEA(plugin.get(), &m, &in, &recv, nullptr), -1);
    plugin->destroy_sendresource_srEA(plugin.get(), &send);
    plugin->destroy_recvresource_rrEA(plugin.get(), &recv);
}

} // namespace
