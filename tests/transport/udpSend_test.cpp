// Send resources and sending of the UDP transport over loopback: sharing,
// gather lists, loopback mapping, priorities as type of service.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/ip.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LogCapture.h"
#include "UdpFixture.h"
#include "clock/clock_clock.h"
#include "log/log_mask.h"
#include "reda/reda_worker.h"
#include "support/network.h"
#include "support/workerDatabase.h"
#include "udp/UdpData.h"

using namespace udptest;

namespace {

using Plugin = std::unique_ptr<PAVO_Transport_Plugin, TransportDeleter>;

// Sends through UDP transport plugins to raw sockets or to the plugin's own receive resources, and
// checks the datagrams, the return values and the traffic counters. A test creates a plugin, then
// a send resource for one destination, sends, and destroys the resource while the plugin is still
// alive. Creating a send resource may itself put a 16-byte ping on the wire, so tests that read a
// raw socket take it off first or turn it off. makeV4 clears the port offset, so the ports given
// to the plugin are the UDP ports of the peers.
Plugin makeV4(PAVO_Transport_UDP_Property p = untrackedV4()) {
    p.port_offset = 0;
    return Plugin(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
}

TEST(UdpSend, MapTransportPriority) {
    // The masked bits are shifted down and scaled onto low..high. 0x1234 under 0xFF leaves 0x34,
    // and 0x800000 under 0xFF0000 becomes 0x80, or 128. Under 0xF the value 7 of 15 falls at 14.67
    // between 10 and 20 and gives 14, so the result is rounded down. The full value 0xFF reaches
    // the top of its range.
    struct Case {
        uint32_t mask;
        int32_t priority, low, high;
        uint32_t expected;
    } cases[] = {
        {0xFF, 0x1234, 0, 255, 0x34},
        {0xFF0000, 0x800000, 0, 255, 128},
        {0xF, 7, 10, 20, 14},
        {0xFF, 0xFF, 0, 255, 255},
    };
    for (const Case &c : cases) {
        PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.transport_priority_mask = c.mask;
        p.transport_priority_mapping_low = c.low;
        p.transport_priority_mapping_high = c.high;
        EXPECT_EQ(PAVO_Transport_UDP_map_transport_priority(&p, c.priority), c.expected)
            << std::hex << c.mask << " " << c.priority;
    }
}

TEST(UdpSend, GatherListReachesThePeerAsOneDatagramAfterThePing) {
    Plugin plugin = makeV4();
    ASSERT_NE(plugin, nullptr);
    RawSocket peer;
    const PAVO_Transport_Address_t loop = v4("127.0.0.1");
    PAVO_Transport_SendResource_t send = nullptr;
    ASSERT_EQ(plugin->create_sendresource_srEA(plugin.get(), &send, &loop, peer.port, 0), 1);
    unsigned char in[256];
    // Takes the ping off the socket; left there, it would be what the next receive returns.
    ASSERT_EQ(peer.receive(in, sizeof(in)), 16);
    EXPECT_EQ(std::memcmp(in, "RTPS\x02\x05\x01\x01PAVOPING", 16), 0);

    char a[] = "first-", b[] = "second-", c[] = "third";
    // The lengths leave out the terminating zeros: 6 + 7 + 5 = 18 bytes.
    REDABuffer buffers[3] = {{6, a}, {7, b}, {5, c}};
    EXPECT_EQ(plugin->send(plugin.get(), &send, &loop, peer.port, 0, buffers, 3, nullptr), 1);
    // A read on a datagram socket returns one datagram at most, so 18 bytes in one read mean that
    // the three buffers travelled together.
    ASSERT_EQ(peer.receive(in, sizeof(in)), 18);
    EXPECT_EQ(std::memcmp(in, "first-second-third", 18), 0);
    PAVO_Transport_UDP_Statistics s;
    PAVO_Transport_UDP_get_statistics(udp(plugin.get()), &s);
    // An odd UDP port counts as user traffic and an even one as metatraffic. The peer's port is
    // picked by the system, so the test has to choose the counters at run time.
    PAVO_Transport_UDP_TrafficCounters &c2 = (peer.port & 1) != 0 ? s.user_traffic : s.metatraffic;
    // Only the gathered message is in these counters; the 16 bytes of the ping are not.
    EXPECT_EQ(c2.bytes_sent, 18u);
    EXPECT_EQ(c2.messages_sent, 1u);
    plugin->destroy_sendresource_srEA(plugin.get(), &send);
}

TEST(UdpSend, MoreBuffersThanTheGatherVectorHoldsAreRefused) {
    Plugin plugin = makeV4();
    ASSERT_NE(plugin, nullptr);
    RawSocket peer;
    const PAVO_Transport_Address_t loop = v4("127.0.0.1");
    PAVO_Transport_SendResource_t send = nullptr;
    ASSERT_EQ(plugin->create_sendresource_srEA(plugin.get(), &send, &loop, peer.port, 0), 1);
    unsigned char in[256];
    ASSERT_EQ(peer.receive(in, sizeof(in)), 16);
    static char byte = 'z';
    REDABuffer buffers[129];
    // All 129 entries point at the same byte, which is enough because sending only reads it.
    for (REDABuffer &b : buffers) {
        b = {1, &byte};
    }
    // One entry too many refuses the whole send: the result is 0, and no shortened datagram
    // reaches the peer.
    EXPECT_EQ(plugin->send(plugin.get(), &send, &loop, peer.port, 0, buffers, 129, nullptr), 0);
    EXPECT_EQ(peer.receive(in, sizeof(in), 200), -1);
    // The largest list that is accepted, sent on the same resource, which also shows that a
    // refusal leaves the resource usable.
    EXPECT_EQ(plugin->send(plugin.get(), &send, &loop, peer.port, 0, buffers, 128, nullptr), 1);
    EXPECT_EQ(peer.receive(in, sizeof(in)), 128);
    plugin->destroy_sendresource_srEA(plugin.get(), &send);
}

// The empty body is enough: a caught signal interrupts a blocked system call, whereas an ignored
// one would not.
void ignoreSignal(int) {}

// A send that waits for room in its socket's buffer (the interface's queue
// holds what went before) and is interrupted by signals caught without
// SA_RESTART goes on waiting: every datagram is sent and counted, and none
// is reported as a failure.
TEST(UdpSend, SendWaitingForRoomOutlastsInterruptions) {
    // The queue rule set below acts on lo itself, so the body runs in a child namespace.
    pavo::test::runInChildNamespace([] {
        struct sigaction action {};
        action.sa_handler = ignoreSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        // Installed before the sender thread starts, because the default action of SIGUSR2 would
        // end the process.
        ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0);
        // Loopback drains at 8 kbit/s: a few datagrams fill the send buffer.
        ASSERT_EQ(pavo::test::sh("tc qdisc add dev lo root tbf rate 8kbit burst 1600 limit "
                                 "10000000"),
                  0);
        PAVO_Transport_UDP_Property p = untrackedV4();
        // Leaves room for the 1000-byte payload in one message, while the small send buffer below
        // fills after a few of them.
        p.parent.message_size_max = 1024;
        p.send_socket_buffer_size = 4096;
        Plugin plugin = makeV4(p);
        ASSERT_NE(plugin, nullptr);
        RawSocket peer;
        const PAVO_Transport_Address_t loop = v4("127.0.0.1");
        PAVO_Transport_SendResource_t send = nullptr;
        ASSERT_EQ(plugin->create_sendresource_srEA(plugin.get(), &send, &loop, peer.port, 0), 1);
        // Capturing starts after the setup, so a line found at the end comes from the sends or
        // from reading their statistics.
        LogCapture log(0x7); // fatal errors, errors and warnings
        constexpr int kDatagrams = 64;
        static char payload[1000] = {};
        REDABuffer buffer = {static_cast<int32_t>(sizeof(payload)), payload};
        // The kernel's thread id, which tgkill needs to reach the sender and no other thread. Zero
        // means that the thread has not stored it yet.
        std::atomic<pid_t> tid{0};
        std::atomic<int> done{0};
        std::atomic<int> failed{0};
        std::thread sender([&] {
            tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
            for (int i = 0; i < kDatagrams; ++i) {
                if (plugin->send(plugin.get(), &send, &loop, peer.port, 0, &buffer, 1, nullptr) !=
                    1) {
                    failed.fetch_add(1);
                }
                // Counts finished calls whether they succeeded or not, so the signalling loop can
                // end even if sends fail.
                done.fetch_add(1);
            }
        });
        while (tid.load() == 0) {
            std::this_thread::yield();
        }
        // Up to 2000 signals with at least 100 microseconds between them, so they go on for 0.2
        // seconds or longer unless the sender finishes first.
        for (int i = 0; i < 2000 && done.load() < kDatagrams; ++i) {
            (void)syscall(SYS_tgkill, getpid(), tid.load(), SIGUSR2);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // Has to be checked while the slow queue is still in place. If all 64 sends were already
        // done, none of them had to wait and the later checks would prove nothing about
        // interruptions.
        EXPECT_LT(done.load(), kDatagrams) << "the sender never waited";
        // Removing the rule lets the remaining sends go at full speed; otherwise the join would
        // last as long as the slow queue takes.
        EXPECT_EQ(pavo::test::sh("tc qdisc del dev lo root"), 0);
        sender.join();
        EXPECT_EQ(failed.load(), 0);
        PAVO_Transport_UDP_Statistics s;
        PAVO_Transport_UDP_get_statistics(udp(plugin.get()), &s);
        const PAVO_Transport_UDP_TrafficCounters &c =
            (peer.port & 1) != 0 ? s.user_traffic : s.metatraffic;
        // 64 * 1000 = 64000 bytes, so an interrupted send is neither left out nor counted twice.
        EXPECT_EQ(c.bytes_sent, uint64_t{kDatagrams} * sizeof(payload));
        EXPECT_TRUE(log.lines().empty()) << log.all("\n");
        plugin->destroy_sendresource_srEA(plugin.get(), &send);
    });
}

TEST(UdpSend, SharingRules) {
    Plugin plugin = makeV4();
    ASSERT_NE(plugin, nullptr);
    const PAVO_Transport_Address_t a = v4("127.0.0.1"), b = v4("127.0.0.2"),
                                   group = v4("239.255.0.9");
    PAVO_Transport_SendResource_t send = nullptr;
    // Created for a unicast address with priority 0, and the share calls below are measured
    // against these two facts.
    ASSERT_EQ(plugin->create_sendresource_srEA(plugin.get(), &send, &a, 7400, 0), 1);
    // Another unicast address and another port are no obstacle to sharing.
    EXPECT_EQ(plugin->share_sendresource_srEA(plugin.get(), &send, &b, 7411, 0), 1);
    // Same destination as the accepted call, so the different priority alone causes the refusal.
    EXPECT_EQ(plugin->share_sendresource_srEA(plugin.get(), &send, &b, 7411, 5), 0);
    // Here the priority matches, and the multicast group is what a unicast resource refuses.
    EXPECT_EQ(plugin->share_sendresource_srEA(plugin.get(), &send, &group, 7400, 0), 0);
    EXPECT_EQ(plugin->unshare_sendresource_srEA(plugin.get(), &send, &b, 7411, 0), 1);
    plugin->destroy_sendresource_srEA(plugin.get(), &send);
}

TEST(UdpSend, LocalDestinationIsSkippedWhenLoopbackIsIgnored) {
    PAVO_Transport_UDP_Property p = untrackedV4();
    p.ignore_loopback_interface = 1;
    Plugin plugin = makeV4(p);
    ASSERT_NE(plugin, nullptr);
    RawSocket peer;
    const PAVO_Transport_Address_t loop = v4("127.0.0.1");
    PAVO_Transport_SendResource_t send = nullptr;
    ASSERT_EQ(plugin->create_sendresource_srEA(plugin.get(), &send, &loop, peer.port, 0), 1);
    char data[32] = {};
    REDABuffer b{32, data};
    // A skipped destination counts as success, so the caller gets 1 although nothing is sent.
    EXPECT_EQ(plugin->send(plugin.get(), &send, &loop, peer.port, 0, &b, 1, nullptr), 1);
    unsigned char in[64];
    // The ping has not been read before this point, so the empty socket shows that creation sent
    // nothing to the peer either.
    EXPECT_EQ(peer.receive(in, sizeof(in), 200), -1);
    plugin->destroy_sendresource_srEA(plugin.get(), &send);
}

// A peer on this host may bind its socket to one of the host's addresses
// alone: a destination on a local address goes there, not to 127.0.0.1.
TEST(UdpSend, LocalDestinationReachesAPeerBoundToThatAddressAlone) {
    Plugin plugin = makeV4();
    ASSERT_NE(plugin, nullptr);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    // Port 0 lets the system choose, and getsockname below reads the chosen port back into the
    // same structure.
    bound.sin_addr.s_addr = htonl(0x7F000002); // 127.0.0.2, local but not the loopback default
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&bound), sizeof(bound)), 0);
    socklen_t length = sizeof(bound);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length), 0);
    const int port = ntohs(bound.sin_port);
    setReceiveTimeout(fd, 1000);
    const PAVO_Transport_Address_t local = v4("127.0.0.2");
    ASSERT_EQ(PAVO_Transport_UDP_isLocalIPAddress(udp(plugin.get()), &local), 1);
    PAVO_Transport_SendResource_t send = nullptr;
    ASSERT_EQ(plugin->create_sendresource_srEA(plugin.get(), &send, &local, port, 0), 1);
    // The text is padded with zeros to 24 bytes, so its length cannot be confused with the 16-byte
    // ping.
    char data[24] = "to the bound address";
    REDABuffer b{24, data};
    EXPECT_EQ(plugin->send(plugin.get(), &send, &local, port, 0, &b, 1, nullptr), 1);
    unsigned char in[64];
    ssize_t n = recv(fd, in, sizeof(in), 0);
    // The ping is skipped if it came but not required, so the result depends on the message alone.
    if (n == 16) { // the creation's ping came first
        n = recv(fd, in, sizeof(in), 0);
    }
    EXPECT_EQ(n, 24);
    plugin->destroy_sendresource_srEA(plugin.get(), &send);
    close(fd);
}

TEST(UdpSend, IPv4MappedDestinationOnIpv6IsRefusedWithoutTheOption) {
    PAVO_Transport_UDP_Property p = untrackedV6();
    Plugin plugin(PAVO_Transport_UDPv6_newI(&p, nullptr, nullptr, nullptr));
    ASSERT_NE(plugin, nullptr);
    const PAVO_Transport_Address_t mapped = v6("::ffff:192.0.2.1");
    PAVO_Transport_SendResource_t send = nullptr;
    LogCapture log;
    // The refusal is quiet: the result is 0, the handle stays null and nothing is logged.
    EXPECT_EQ(plugin->create_sendresource_srEA(plugin.get(), &send, &mapped, 7400, 0), 0);
    EXPECT_EQ(send, nullptr);
    EXPECT_TRUE(log.lines().empty());
}

// A locator's port is a 32-bit field: one past 65535 names no UDP port and
// nothing goes out, where cut to 16 bits it would reach the peer's socket
// on the port it wraps to. The port itself still reaches it.
TEST(UdpSend, PortPastSixteenBitsIsNotSentTo) {
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "UDPv4" : "UDPv6");
        PAVO_Transport_UDP_Property p = family == AF_INET ? untrackedV4() : untrackedV6();
        p.port_offset = 0;
        Plugin plugin(family == AF_INET ? PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr)
                                        : PAVO_Transport_UDPv6_newI(&p, nullptr, nullptr, nullptr));
        ASSERT_NE(plugin, nullptr);
        RawSocket peer(family);
        const PAVO_Transport_Address_t loop = family == AF_INET ? v4("127.0.0.1") : v6("::1");
        PAVO_Transport_SendResource_t send = nullptr;
        ASSERT_EQ(plugin->create_sendresource_srEA(plugin.get(), &send, &loop, peer.port, 0), 1);
        unsigned char in[64];
        // With the ping read, a later -1 from this socket means that no datagram came at all.
        ASSERT_EQ(peer.receive(in, sizeof(in)), 16); // the creation's ping
        char data[20] = "past sixteen bits";
        REDABuffer b{20, data};
        // For a peer on port 40000 these are 105536 and, as a signed 32-bit value, -25536. Both
        // have 40000 in their low 16 bits, so a cut port would hit this very peer.
        const uint32_t wrapping[] = {0x10000u + static_cast<uint32_t>(peer.port),
                                     0xFFFF0000u + static_cast<uint32_t>(peer.port)};
        for (const uint32_t port : wrapping) {
            // As with an ignored loopback destination, the send reports success and the missing
            // datagram is the only sign.
            EXPECT_EQ(plugin->send(plugin.get(), &send, &loop, static_cast<int32_t>(port), 0, &b, 1,
                                   nullptr),
                      1)
                << std::hex << port;
            EXPECT_EQ(peer.receive(in, sizeof(in), 200), -1) << std::hex << port;
        }
        // The same resource and buffer with the real port, which shows that the port value alone
        // held the earlier sends back.
        EXPECT_EQ(plugin->send(plugin.get(), &send, &loop, peer.port, 0, &b, 1, nullptr), 1);
        EXPECT_EQ(peer.receive(in, sizeof(in)), 20);
        plugin->destroy_sendresource_srEA(plugin.get(), &send);
    }
}

// The priority becomes the socket's type of service, seen by the receiver.
TEST(UdpSend, PriorityBecomesTheTypeOfService) {
    PAVO_Transport_UDP_Property p = untrackedV4();
    // The mask lets the low eight bits through, so the priority 0xB8 arrives as the type of
    // service unchanged.
    p.transport_priority_mask = 0xFF;
    p.gather_detailed_statistics = 1;
    Plugin plugin = makeV4(p);
    ASSERT_NE(plugin, nullptr);
    PAVO_Transport_RecvResource_t recv = nullptr;
    int32_t port = 0;
    ASSERT_EQ(plugin->create_recvresource_rrEA(plugin.get(), &recv, &port, nullptr, 0), 1);
    setReceiveTimeout(static_cast<PAVO_Transport_UDP_RecvResource_t *>(recv)->socket, 1500);
    const PAVO_Transport_Address_t loop = v4("127.0.0.1");
    PAVO_Transport_SendResource_t plain = nullptr, prioritized = nullptr;
    ASSERT_EQ(plugin->create_sendresource_srEA(plugin.get(), &plain, &loop, port, 0), 1);
    // Same destination as the plain resource but another priority, so this one gets a socket with
    // its own type of service.
    ASSERT_EQ(plugin->create_sendresource_srEA(plugin.get(), &prioritized, &loop, port, 0xB8), 1);
    const int fd = static_cast<PAVO_Transport_UDP_SendResource_t *>(prioritized)->socket;
    int tos = 0;
    socklen_t length = sizeof(tos);
    // Asks the kernel for the value on the socket itself, before anything is sent through it.
    ASSERT_EQ(getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &length), 0);
    EXPECT_EQ(tos, 0xB8);
    int32_t low = 0, high = 0;
    PAVO_Transport_UDP_get_priority_range(udp(plugin.get()), &low, &high);
    // Both ends are 0xB8 although a resource with priority 0 exists too, so priority 0 does not
    // widen the range.
    EXPECT_EQ(low, 0xB8);
    EXPECT_EQ(high, 0xB8);

    char data[40] = {};
    REDABuffer b{40, data};
    ASSERT_EQ(plugin->send(plugin.get(), &prioritized, &loop, port, 0xB8, &b, 1, nullptr), 1);
    unsigned char storage[128];
    REDABuffer in{128, reinterpret_cast<char *>(storage)};
    PAVO_Transport_Message_t m{};
    // Pings from the two creations are dropped inside the receive, so the first message returned
    // is the 40-byte one.
    ASSERT_EQ(plugin->receive_rEA(plugin.get(), &m, &in, &recv, nullptr), 1);
    EXPECT_EQ(m.buffer.length, 40);
    // The counters are indexed by the type of service seen on arrival, here entry 184. The check
    // is a lower bound, which leaves room for a ping sent with the same value.
    EXPECT_GE(udp(plugin.get())->statistics.type_of_service[0xB8], 1u);
    plugin->destroy_sendresource_srEA(plugin.get(), &prioritized);
    plugin->destroy_sendresource_srEA(plugin.get(), &plain);
    plugin->destroy_recvresource_rrEA(plugin.get(), &recv);
}

} // namespace

namespace {

// The type of service on the wire, as a capture of loopback shows it.
TEST(UdpSendCapture, PriorityIsTheDsfieldOnTheWire) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is missing (scripts/install-deps installs it)";
    }
    PAVO_Transport_UDP_Property p = untrackedV4();
    p.transport_priority_mask = 0xFF;
    p.port_offset = 0;
    // The capture stops after one packet, so a ping would use it up in place of the message.
    p.send_ping = 0;
    Plugin plugin(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
    ASSERT_NE(plugin, nullptr);
    RawSocket peer;
    char capture[] = "/tmp/pavo_tos_XXXXXX";
    // Replaces the X's with a unique name and creates the file. The descriptor is closed at once
    // because the shell writes to the file by name.
    const int fd = mkstemp(capture);
    ASSERT_GE(fd, 0);
    close(fd);
    // Captures a single packet to the peer's port and prints only its type of service field. The
    // trailing & makes system() return at once, and timeout ends the capture after 45 seconds if
    // no packet comes.
    const std::string command = "timeout 45 tshark -q -l -i lo -c 1 -f 'udp dst port " +
                                std::to_string(peer.port) + "' -T fields -e ip.dsfield > " +
                                capture + " 2>/dev/null &";
    // Zero says only that the shell started the command in the background, not that the capture is
    // already listening.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const PAVO_Transport_Address_t loop = v4("127.0.0.1");
    PAVO_Transport_SendResource_t send = nullptr;
    ASSERT_EQ(plugin->create_sendresource_srEA(plugin.get(), &send, &loop, peer.port, 0xB8), 1);
    char data[24] = {};
    REDABuffer b{24, data};
    std::string text;
    // resend until the capture, which starts slowly in the background, has one
    for (int i = 0; i < 300 && text.empty(); ++i) {
        ASSERT_EQ(plugin->send(plugin.get(), &send, &loop, peer.port, 0xB8, &b, 1, nullptr), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        text = readFile(capture);
    }
    // The loop may have seen a line that was only partly written, so the file is read once more
    // after a short pause.
    std::system("sleep 0.2");
    text = readFile(capture);
    // Removed before the checks, so a failing one does not leave the file behind.
    unlink(capture);
    ASSERT_FALSE(text.empty()) << "no packet captured";
    // Base 16 accepts the text with or without a leading 0x.
    EXPECT_EQ(std::stoul(text, nullptr, 16), 0xB8u) << text;
    plugin->destroy_sendresource_srEA(plugin.get(), &send);
}

} // namespace

namespace {

TEST(UdpSendStatistics, SendAndReceiveStampTheWorker) {
    pavo::test::WorkerDatabase env(64, "w");
    REDAWorkerFactory *factory = env.factory();
    ASSERT_NE(factory, nullptr);
    // The per-worker statistics are set up on the factory before the send and the receive that
    // fill them in.
    ASSERT_EQ(PAVO_Transport_WorkerStat_init(factory), 1);
    REDAWorker *worker = env.worker();
    ASSERT_NE(worker, nullptr);
    MOXClock *clock = MOXMonotonicClock_new();
    ASSERT_NE(clock, nullptr);
    PAVO_Transport_UDP_Property p = untrackedV4();
    p.port_offset = 0;
    // Unlike the other tests, this one hands the plugin a clock, from which the time stamps can be
    // taken.
    Plugin t(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, clock));
    ASSERT_NE(t, nullptr);
    PAVO_Transport_RecvResource_t recv = nullptr;
    int32_t port = 0;
    ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &recv, &port, nullptr, 0), 1);
    setReceiveTimeout(static_cast<PAVO_Transport_UDP_RecvResource_t *>(recv)->socket, 1500);
    const PAVO_Transport_Address_t loop = v4("127.0.0.1");
    PAVO_Transport_SendResource_t send = nullptr;
    ASSERT_EQ(t->create_sendresource_srEA(t.get(), &send, &loop, port, 0), 1);
    {
        // The block keeps the raised statistics mask alive just for the one send and the one
        // receive.
        pavo::test::LogMasks statistics;
        statistics.raise(PAVO_Transport_Log_setBitmaps, PAVO_TRANSPORT_LOG_BIT_STATISTICS,
                         PAVO_TRANSPORT_SUBMODULE_MASK_UDP);
        char data[32] = {};
        REDABuffer b{32, data};
        // The worker goes in as the last argument here and in the receive below; the stamps are
        // later read from its own statistics object.
        EXPECT_EQ(t->send(t.get(), &send, &loop, port, 0, &b, 1, worker), 1);
        unsigned char storage[64];
        REDABuffer in{64, reinterpret_cast<char *>(storage)};
        PAVO_Transport_Message_t m{};
        EXPECT_EQ(t->receive_rEA(t.get(), &m, &in, &recv, worker), 1);
    }
    auto *stat = static_cast<PAVO_Transport_WorkerStat *>(
        REDAWorker_assertObject(worker, PAVO_TRANSPORT_STAT_PER_WORKER));
    ASSERT_NE(stat, nullptr);
    // Either part of a time may be zero by itself, so the stamp counts as set if one of the two is
    // not.
    EXPECT_TRUE(stat->timeTransportSendEntered.sec != 0 ||
                stat->timeTransportSendEntered.frac != 0);
    // Equal times pass as well, since the clock need not advance between entering and leaving.
    EXPECT_LE(MOXNtpTime_compare(stat->timeTransportSendEntered, stat->timeTransportSendExited), 0);
    EXPECT_LE(
        MOXNtpTime_compare(stat->timeTransportReceiveEntered, stat->timeTransportReceiveExited), 0);
    EXPECT_TRUE(stat->timeTransportReceiveExited.sec != 0 ||
                stat->timeTransportReceiveExited.frac != 0);
    t->destroy_sendresource_srEA(t.get(), &send);
    t->destroy_recvresource_rrEA(t.get(), &recv);
    // The plugin holds the clock it was given, so it goes before the clock is deleted at the end.
    t.reset();
    PAVO_Transport_WorkerStat_finalize(factory, worker);
    MOXMonotonicClock_delete(clock);
}

} // namespace

namespace {

// A participant announcement: the RTPS header and one DATA submessage from
// writer 0x000100C2, little-endian length.
std::vector<unsigned char> announcement() {
    std::vector<unsigned char> m = {'R', 'T', 'P', 'S', 2, 5, 1, 1};
    // Fills bytes 8 to 19 with 0x11 as the sender's prefix, which completes the 20-byte RTPS
    // header.
    m.resize(20, 0x11);
    // Submessage id 0x15, flags 0x01, and the length 20 in little-endian order: 4 header bytes +
    // 20 = 24, so the whole message is 44 bytes. The writer's four bytes are at offset 12 here,
    // which is offset 32 in the message.
    const unsigned char data[24] = {0x15, 0x01, 20, 0, 0,    0,    0,    0,
                                    0,    0,    0,  0, 0x00, 0x01, 0x00, 0xC2};
    m.insert(m.end(), data, data + sizeof(data));
    return m;
}

// Several threads send through one send resource while one thread per receive
// resource receives: not one datagram may be lost from the totals.
TEST(UdpSendStatistics, ConcurrentSendsAndReceivesCountEveryDatagram) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    PAVO_Transport_UDP_Property p = untrackedV4();
    p.port_offset = 0;
    // Pings are off so that the totals hold nothing but the 4 * 200 = 800 datagrams sent by the
    // threads.
    p.send_ping = 0;
    p.gather_detailed_statistics = 1;
    Plugin t(PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    PAVO_Transport_RecvResource_t recv[kThreads] = {};
    int32_t ports[kThreads] = {};
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &recv[i], &ports[i], nullptr, 0), 1);
        setReceiveTimeout(static_cast<PAVO_Transport_UDP_RecvResource_t *>(recv[i])->socket, 2000);
    }
    const PAVO_Transport_Address_t loop = v4("127.0.0.1");
    PAVO_Transport_SendResource_t send = nullptr;
    // Created for the first port only, yet all four senders use it, each giving its own port with
    // the send call.
    ASSERT_EQ(t->create_sendresource_srEA(t.get(), &send, &loop, ports[0], 0), 1);
    std::vector<unsigned char> message = announcement();
    const auto size = static_cast<uint64_t>(message.size());

    // Each thread writes only to the slot with its own index, and the slots are read after the
    // joins, so these arrays need no lock.
    int sendFailures[kThreads] = {};
    int received[kThreads] = {};
    uint64_t receivedBytes[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            unsigned char storage[256];
            REDABuffer in{static_cast<int32_t>(sizeof(storage)), reinterpret_cast<char *>(storage)};
            while (received[i] < kPerThread) {
                PAVO_Transport_Message_t m{};
                // A timeout or an empty result ends this thread, so a lost datagram cannot keep
                // the join waiting forever.
                if (t->receive_rEA(t.get(), &m, &in, &recv[i], nullptr) != 1 ||
                    m.buffer.length <= 0) {
                    return; // timed out: the count check below names the loss
                }
                ++received[i];
                receivedBytes[i] += static_cast<uint64_t>(m.buffer.length);
            }
        });
        // The senders share one message buffer, which they only read.
        threads.emplace_back([&, i] {
            REDABuffer b{static_cast<int32_t>(message.size()),
                         reinterpret_cast<char *>(message.data())};
            for (int n = 0; n < kPerThread; ++n) {
                if (t->send(t.get(), &send, &loop, ports[i], 0, &b, 1, nullptr) != 1) {
                    ++sendFailures[i];
                }
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }

    // Indexed by the lowest bit of the port: 0 for even ports, counted as metatraffic, and 1 for
    // odd ports, counted as user traffic. The system picks the ports, so how the four split
    // between the two is not known beforehand.
    uint64_t sentTo[2] = {}, receivedOn[2] = {}, bytesReceivedOn[2] = {};
    uint64_t totalReceived = 0;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(sendFailures[i], 0);
        EXPECT_EQ(received[i], kPerThread) << "port " << ports[i];
        sentTo[ports[i] & 1] += kPerThread - sendFailures[i];
        receivedOn[ports[i] & 1] += static_cast<uint64_t>(received[i]);
        bytesReceivedOn[ports[i] & 1] += receivedBytes[i];
        totalReceived += static_cast<uint64_t>(received[i]);
    }
    PAVO_Transport_UDP_Statistics s;
    PAVO_Transport_UDP_get_statistics(udp(t.get()), &s);
    // The same order as the arrays above, so one index selects both the expected and the counted
    // values.
    const PAVO_Transport_UDP_TrafficCounters *byParity[2] = {&s.metatraffic, &s.user_traffic};
    for (int odd = 0; odd < 2; ++odd) {
        EXPECT_EQ(byParity[odd]->messages_sent, sentTo[odd]) << odd;
        EXPECT_EQ(byParity[odd]->bytes_sent, sentTo[odd] * size) << odd;
        EXPECT_EQ(byParity[odd]->messages_received, receivedOn[odd]) << odd;
        EXPECT_EQ(byParity[odd]->bytes_received, bytesReceivedOn[odd]) << odd;
    }
    // Every message sent is an announcement, so this counter covers both parities: 800 messages
    // and 800 * 44 = 35200 bytes when nothing fails.
    EXPECT_EQ(s.participant_announcements.messages_sent, sentTo[0] + sentTo[1]);
    EXPECT_EQ(s.participant_announcements.bytes_sent, (sentTo[0] + sentTo[1]) * size);
    EXPECT_EQ(s.participant_announcements.messages_received, totalReceived);
    EXPECT_EQ(s.participant_announcements.bytes_received, totalReceived * size);
    uint64_t tos = 0;
    for (const uint32_t n : s.type_of_service) {
        tos += n;
    }
    // Each received datagram adds one to a single type of service entry, so the sum over the
    // entries equals the number of datagrams received, whatever value they carried.
    EXPECT_EQ(tos, totalReceived);
    t->destroy_sendresource_srEA(t.get(), &send);
    for (PAVO_Transport_RecvResource_t &r : recv) {
        t->destroy_recvresource_rrEA(t.get(), &r);
    }
}

} // namespace
