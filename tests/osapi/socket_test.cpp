/*
 * Runs the osapi socket wrappers on real loopback and local sockets and reads the outcome back
 * with plain system calls such as getsockopt, fcntl and recv. Most sockets belong to an Fd, which
 * closes them when the scope ends, also after a failed assertion. Captured logs tell the failures
 * that must be reported from the outcomes that must stay quiet. The last test keeps calls blocked
 * in a second thread, interrupts them with signals and then supplies what they wait for.
 */
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_socket.h"
#include "support/logCapture.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Fatal errors, errors and warnings of osapi.
struct LogCapture : pavo::test::LogCapture {
    LogCapture() : pavo::test::LogCapture(MOXOsapiLog_setBitmaps, 0x7) {}
};

// Owns one descriptor. A negative value, as a failed create returns, is kept but not closed. Don't
// copy an Fd: both copies would close the same number, which may belong to another socket by then.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
};

int intOption(int fd, int level, int option) {
    // getsockopt leaves v alone when it fails, so -1 marks a failed read that a start value of 0
    // would hide.
    int v = -1;
    socklen_t len = sizeof(v);
    getsockopt(fd, level, option, &v, &len);
    return v;
}

TEST(Socket, CreateKinds) {
    // In this table even kinds are datagram sockets and odd ones streams, and 16 and 17 are the
    // IPv6 pair. 2 and 3 produce the same sockets as 0 and 1.
    struct Case {
        int kind;
        int family;
        int type;
    } cases[] = {{0, AF_INET, SOCK_DGRAM},   {2, AF_INET, SOCK_DGRAM},
                 {1, AF_INET, SOCK_STREAM},  {3, AF_INET, SOCK_STREAM},
                 {16, AF_INET6, SOCK_DGRAM}, {17, AF_INET6, SOCK_STREAM}};
    for (const auto &c : cases) {
        Fd s(MOXOsapiSocket_create(c.kind));
        ASSERT_GE(s.fd, 0) << c.kind;
        EXPECT_EQ(intOption(s.fd, SOL_SOCKET, SO_DOMAIN), c.family);
        EXPECT_EQ(intOption(s.fd, SOL_SOCKET, SO_TYPE), c.type);
        // Close-on-exec has to be set, or the sockets would leak into programs started by this
        // process.
        EXPECT_TRUE(fcntl(s.fd, F_GETFD) & FD_CLOEXEC);
    }
    LogCapture log;
    EXPECT_EQ(MOXOsapiSocket_create(4), -1);
    EXPECT_FALSE(log.lines().empty());
    // This function numbers its kinds differently from create: 2 means IPv6 here, while create(2)
    // above gave an IPv4 socket.
    EXPECT_EQ(MOXOsapiSocket_addressFamilyFromKind(1), AF_INET);
    EXPECT_EQ(MOXOsapiSocket_addressFamilyFromKind(2), AF_INET6);
    EXPECT_EQ(MOXOsapiSocket_addressFamilyFromKind(3), 0);
}

TEST(Socket, BindReportsThePortAndInUseIsQuiet) {
    Fd a(MOXOsapiSocket_create(0));
    sockaddr_in addr;
    // Port 0 lets the kernel choose a free port. The result is in host order, while the address
    // filled in holds it in network order, hence the ntohs below.
    const int port = MOXOsapiSocket_bindWithIP(a.fd, &addr, INADDR_LOOPBACK, 0);
    ASSERT_GT(port, 0);
    EXPECT_EQ(ntohs(addr.sin_port), port);
    EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
    LogCapture log;
    Fd b(MOXOsapiSocket_create(0));
    sockaddr_in addr2;
    // The port is still held by a. That is an expected outcome for a caller trying ports, so it
    // gives 0, which is no usable port, and logs nothing.
    EXPECT_EQ(MOXOsapiSocket_bind(b.fd, &addr2, port), 0);
    EXPECT_TRUE(log.lines().empty());

    Fd c(MOXOsapiSocket_create(16));
    sockaddr_in6 a6;
    const int port6 = MOXOsapiSocket6_bind(c.fd, &a6, 0);
    EXPECT_GT(port6, 0);
    EXPECT_EQ(ntohs(a6.sin6_port), port6);
}

// Each option is set by its osapi code and read back under the system's own name, so a wrong entry
// in the mapping shows up. The codes are shared between families, but what they map to can differ.
TEST(Socket, OptionsReadBackWithGetsockopt) {
    Fd s4(MOXOsapiSocket_create(0));
    Fd s6(MOXOsapiSocket_create(16));
    Fd t(MOXOsapiSocket_create(1));
    const int one = 1, buf = 65536, tos = 0x28, zero = 0, two = 2;
    EXPECT_EQ(MOXOsapiSocket_setOption(s4.fd, 0x1, &one, sizeof(one)), 0);
    EXPECT_EQ(intOption(s4.fd, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(MOXOsapiSocket6_setOption(s6.fd, 0x2, &buf, sizeof(buf)), 0);
    // Linux doubles the requested buffer size for its own bookkeeping, so 65536 usually reads back
    // as 131072 and equality would fail.
    EXPECT_GE(intOption(s6.fd, SOL_SOCKET, SO_SNDBUF), buf);
    EXPECT_EQ(MOXOsapiSocket_setOption(s4.fd, 0x1000, &tos, sizeof(tos)), 0);
    EXPECT_EQ(intOption(s4.fd, IPPROTO_IP, IP_TOS), tos);
    // The same code 0x1000 that set IP_TOS on the IPv4 socket has to reach IPV6_TCLASS here.
    EXPECT_EQ(MOXOsapiSocket6_setOption(s6.fd, 0x1000, &tos, sizeof(tos)), 0);
    EXPECT_EQ(intOption(s6.fd, IPPROTO_IPV6, IPV6_TCLASS), tos);
    EXPECT_EQ(MOXOsapiSocket6_setOption(s6.fd, 0x2000, &one, sizeof(one)), 0);
    EXPECT_EQ(intOption(s6.fd, IPPROTO_IPV6, IPV6_V6ONLY), 1);
    // Needs the stream socket, since TCP_NODELAY does not exist on a datagram one.
    EXPECT_EQ(MOXOsapiSocket_setOption(t.fd, 0x200, &one, sizeof(one)), 0);
    EXPECT_EQ(intOption(t.fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(MOXOsapiSocket_setOption(s4.fd, 0x10000, &one, sizeof(one)), 0);
    EXPECT_EQ(intOption(s4.fd, IPPROTO_IP, IP_RECVTOS), 1);

    int v = 0, len = sizeof(v);
    EXPECT_EQ(MOXOsapiSocket_getOption(s4.fd, 0x1000, &v, &len), 0);
    EXPECT_EQ(v, tos);
    {
        LogCapture log;
        // This code was accepted above for IPv6 as IPV6_V6ONLY. The IPv4 function has to refuse
        // it.
        EXPECT_EQ(MOXOsapiSocket_setOption(s4.fd, 0x2000, &one, sizeof(one)), -1);
        EXPECT_EQ(MOXOsapiSocket_setOption(s4.fd, 0x400, &one, sizeof(one)), -1);
        // 0x100 is the blocking mode, which can be set, as shown further down, but not read
        // through getOption.
        EXPECT_EQ(MOXOsapiSocket_getOption(s4.fd, 0x100, &v, &len), -1);
        // Socket, code and value are the ones that worked at the start, so the last argument, 3,
        // is what gets refused.
        EXPECT_EQ(MOXOsapiSocket46_setOption(s4.fd, 0x1, &one, sizeof(one), 3), -1);
        EXPECT_EQ(MOXOsapiSocket_setOption(s4.fd, 0x8000, &one, sizeof(one)), -1);
        EXPECT_TRUE(log.contains("Exclusive address use not supported"));
    }
    int level = 0, unsupported = 0;
    // Returns the system's option name and passes its level back through the pointer. An unknown
    // code gives -1 and raises the unsupported flag, as the next call shows.
    EXPECT_EQ(MOXOsapiSocket6_mapOption(0x2, &level, &unsupported), SO_SNDBUF);
    EXPECT_EQ(level, SOL_SOCKET);
    EXPECT_EQ(unsupported, 0);
    EXPECT_EQ(MOXOsapiSocket_mapOption(0, &level, &unsupported), -1);
    EXPECT_EQ(unsupported, 1);

    // Blocking mode through the option code.
    EXPECT_EQ(MOXOsapiSocket_setOption(s4.fd, 0x100, &zero, sizeof(zero)), 0);
    // The value says whether to block, the reverse of the flag: 0 sets O_NONBLOCK and 1 clears it.
    EXPECT_TRUE(fcntl(s4.fd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(MOXOsapiSocket_setOption(s4.fd, 0x100, &one, sizeof(one)), 0);
    EXPECT_FALSE(fcntl(s4.fd, F_GETFL) & O_NONBLOCK);
    LogCapture log;
    // Only 0 and 1 are modes, so 2 is refused instead of being taken for true.
    EXPECT_EQ(MOXOsapiSocket_setOption(s4.fd, 0x100, &two, sizeof(two)), -1);
}

struct UdpPair {
    Fd rx{MOXOsapiSocket_create(0)};
    Fd tx{MOXOsapiSocket_create(0)};
    sockaddr_in to{};
    // The bind also fills in to with the port the kernel chose, so tx can send there at once. The
    // members are initialized before this body runs, so rx is already open.
    UdpPair() { MOXOsapiSocket_bindWithIP(rx.fd, &to, INADDR_LOOPBACK, 0); }
};

TEST(Socket, ReceiveWithTypeOfService) {
    UdpPair p;
    const int tos = 0x28;
    // Set with the system call itself, so the mark on the datagrams doesn't depend on the
    // wrapper's option mapping.
    setsockopt(p.tx.fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
    ASSERT_EQ(MOXOsapiSocket_sendTo(p.tx.fd, "one", 3, 0, reinterpret_cast<sockaddr *>(&p.to),
                                    sizeof(p.to)),
              3);
    char buf[16];
    // Starts at 0 so that the -1 expected below proves the call wrote it.
    int got = 0;
    sockaddr_in from{};
    int fromLen = sizeof(from);
    EXPECT_EQ(MOXOsapiSocket_recvFrom(p.rx.fd, buf, sizeof(buf), 0,
                                      reinterpret_cast<sockaddr *>(&from), &fromLen, &got),
              3);
    EXPECT_EQ(got, -1); // no IP_RECVTOS yet
    // The size of a sockaddr_in, handed back through the same argument that carried the room
    // available.
    EXPECT_EQ(fromLen, 16);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);

    const int one = 1;
    ASSERT_EQ(MOXOsapiSocket_setOption(p.rx.fd, 0x10000, &one, sizeof(one)), 0);
    MOXOsapiSocket_sendTo(p.tx.fd, "two", 3, 0, reinterpret_cast<sockaddr *>(&p.to), sizeof(p.to));
    // The sender's address is optional: both pointers may be null while the type of service is
    // still delivered.
    EXPECT_EQ(MOXOsapiSocket_recvFrom(p.rx.fd, buf, sizeof(buf), 0, nullptr, nullptr, &got), 3);
    EXPECT_EQ(got, tos);
    MOXOsapiSocket_sendTo(p.tx.fd, "three", 5, 0, reinterpret_cast<sockaddr *>(&p.to),
                          sizeof(p.to));
    // The socket still has IP_RECVTOS on, yet a caller that passes no place for the value gets its
    // data as usual.
    EXPECT_EQ(MOXOsapiSocket_recvFrom(p.rx.fd, buf, sizeof(buf), 0, nullptr, nullptr, nullptr), 5);
}

TEST(Socket, GatherSend) {
    UdpPair p;
    char a[] = "gather", b[] = "-", c[] = "send";
    // Cast to REDABuffer below, so the members must keep that type's order and sizes: the length
    // first, then the pointer.
    struct Buf {
        int32_t length;
        char *pointer;
    } bufs[3] = {{6, a}, {1, b}, {4, c}};
    const auto *rb = reinterpret_cast<const REDABuffer *>(bufs);
    // The -1 stands for an unused slot and is skipped. The result is the length of one message, 6
    // + 1 + 4 = 11, not a sum over the sockets.
    const int sockets[] = {-1, p.tx.fd};
    EXPECT_EQ(MOXOsapiSocket_sendMessageN(sockets, 2, nullptr, rb, 3,
                                          reinterpret_cast<sockaddr *>(&p.to), sizeof(p.to)),
              11);
    // Zeroed because the message arrives without a terminator and is compared as a string.
    char buf[32] = {};
    EXPECT_EQ(recv(p.rx.fd, buf, sizeof(buf), MSG_DONTWAIT), 11);
    EXPECT_STREQ(buf, "gather-send");
    EXPECT_EQ(recv(p.rx.fd, buf, sizeof(buf), MSG_DONTWAIT), -1); // sent once

    const int none[] = {-1};
    // With no usable socket nothing is sent, and that counts as 0 bytes, not as an error.
    EXPECT_EQ(MOXOsapiSocket_sendMessageN(none, 1, nullptr, rb, 3,
                                          reinterpret_cast<sockaddr *>(&p.to), sizeof(p.to)),
              0);
    // More buffers than the vector has room for are refused, not overrun.
    std::vector<Buf> many(17, bufs[1]);
    LogCapture log;
    EXPECT_EQ(MOXOsapiSocket_sendMessageN(sockets, 2, nullptr,
                                          reinterpret_cast<const REDABuffer *>(many.data()), 17,
                                          reinterpret_cast<sockaddr *>(&p.to), sizeof(p.to)),
              -1);
    EXPECT_FALSE(log.lines().empty());
    // Not even a shortened datagram made of the first buffers may have gone out.
    EXPECT_EQ(recv(p.rx.fd, buf, sizeof(buf), MSG_DONTWAIT), -1);
}

TEST(Socket, MulticastMembership) {
    Fd s6(MOXOsapiSocket_create(16));
    sockaddr_in v4{};
    // Only the family is filled in. The log text checked below shows that the family is the reason
    // for the refusal, not the empty address.
    v4.sin_family = AF_INET;
    LogCapture log;
    EXPECT_EQ(MOXOsapiSocket_multicastAdd(s6.fd, reinterpret_cast<sockaddr *>(&v4), 0), -1);
    EXPECT_TRUE(log.contains("bad address family"));
    sockaddr_in6 g{};
    g.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "ff02::1:3", &g.sin6_addr);
    // ff02 addresses are link-local, so the group means something only together with an interface.
    const unsigned lo = if_nametoindex("lo");
    EXPECT_EQ(MOXOsapiSocket_multicastAdd(s6.fd, reinterpret_cast<sockaddr *>(&g), lo), 0);
    // Has to name the same group and interface as the add, because the kernel refuses to drop a
    // membership it doesn't hold.
    EXPECT_EQ(MOXOsapiSocket_multicastDrop(s6.fd, reinterpret_cast<sockaddr *>(&g), lo), 0);
}

int g_hookCalls = 0;
// Returns 7, which the built-in lookup doesn't give for localhost, so the test can tell that the
// hook's own result is passed through unchanged.
int fakeResolver(unsigned char *address, const char *) {
    ++g_hookCalls;
    const unsigned char v[4] = {10, 1, 2, 3};
    std::memcpy(address, v, 4);
    return 7;
}

TEST(Socket, HostNameResolution) {
    unsigned char a[4] = {};
    EXPECT_EQ(MOXOsapiSocket_getHostByName(a, "localhost"), 0);
    EXPECT_EQ(a[0], 127);
    EXPECT_EQ(MOXOsapiSocket_getHostByName(nullptr, "x"), -1);
    MOXOsapiSocket_setGetHostByName(fakeResolver);
    // localhost goes to the hook too, so no name is answered before it is asked. The count of 2
    // below confirms that.
    EXPECT_EQ(MOXOsapiSocket_getHostByName(a, "localhost"), 7);
    EXPECT_EQ(MOXOsapiSocket_getHostByName(a, "anything"), 7);
    EXPECT_EQ(g_hookCalls, 2);
    // The hook is global to the process, so it is taken out before other lookups run.
    MOXOsapiSocket_setGetHostByName(nullptr);
    {
        LogCapture log;
        // The invalid domain is reserved and never resolves, so this holds with and without a
        // network.
        EXPECT_NE(MOXOsapiSocket_getHostByName(a, "no-such-host.invalid"), 0);
    }

    sockaddr_in s;
    EXPECT_EQ(MOXOsapiSocket_initializeSockaddr(&s, AF_INET, "10.1.2.3", htons(7400)), 1);
    EXPECT_EQ(ntohs(s.sin_port), 7400);
    EXPECT_EQ(ntohl(s.sin_addr.s_addr), 0x0A010203u);
    LogCapture log;
    // The text is a valid IPv6 address, but the structure to fill is a sockaddr_in, so the family
    // is refused.
    EXPECT_EQ(MOXOsapiSocket_initializeSockaddr(&s, AF_INET6, "::1", 0), 0);
    EXPECT_EQ(MOXOsapiSocket_initializeSockaddr(&s, AF_INET, "not-an-ip", 0), 0);
    EXPECT_TRUE(log.contains("not-an-ip is not an IPv4 address"));
}

TEST(Socket, AcceptAndPeer) {
    Fd server(MOXOsapiSocket_create(1));
    sockaddr_in addr;
    const int port = MOXOsapiSocket_bindWithIP(server.fd, &addr, INADDR_LOOPBACK, 0);
    ASSERT_GT(port, 0);
    ASSERT_EQ(listen(server.fd, 1), 0);
    Fd client(MOXOsapiSocket_create(1));
    // The kernel completes the connection into the listen backlog, so connect returns before
    // accept is called and one thread is enough.
    ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    sockaddr_in peer{};
    int len = sizeof(peer);
    // With 0 as the last argument the descriptor is a listening socket: a connection is accepted,
    // and the new descriptor belongs to the caller.
    Fd accepted(MOXOsapiSocket_getAcceptedSocketAndClientAddress(
        reinterpret_cast<sockaddr *>(&peer), &len, server.fd, 0));
    ASSERT_GE(accepted.fd, 0);
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
    sockaddr_in again{};
    len = sizeof(again);
    // With 1 the descriptor is already connected, so only its peer is looked up and the same
    // descriptor comes back. It must not go into a second Fd, which would close it twice.
    EXPECT_EQ(MOXOsapiSocket_getAcceptedSocketAndClientAddress(reinterpret_cast<sockaddr *>(&again),
                                                               &len, accepted.fd, 1),
              accepted.fd);
    EXPECT_EQ(again.sin_port, peer.sin_port);
    LogCapture log;
    // A listening socket has no peer, so the lookup fails and no descriptor is returned.
    EXPECT_EQ(MOXOsapiSocket_getAcceptedSocketAndClientAddress(reinterpret_cast<sockaddr *>(&again),
                                                               &len, server.fd, 1),
              -1);
    EXPECT_TRUE(log.contains("getpeername"));
}

// Empty, but needed: by default SIGUSR2 ends the process, and an ignored signal would not
// interrupt a blocked call.
void ignoreSignal(int) {}

// A call blocked on a socket, interrupted by signals caught without
// SA_RESTART, goes on waiting until what it waits for happens: the
// datagram arrives, room in the peer's queue, the connection.
TEST(Socket, BlockingCallsOutlastInterruptions) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART the kernel could resume the calls by itself, and the wrappers' own handling
    // of EINTR would go untested.
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0); // stays: a late signal finds it
    // The call, what it must return, and what ends its wait.
    struct Case {
        const char *name;
        std::function<int()> call;
        int expected;
        std::function<void()> release;
    };
    UdpPair udp;
    // A pair of its own, because the option set below sends recvFrom down the path that also reads
    // the type of service.
    UdpPair udpTos;
    const int one = 1;
    ASSERT_EQ(MOXOsapiSocket_setOption(udpTos.rx.fd, 0x10000, &one, sizeof(one)), 0);
    char buffer[64];
    int tos = 0;
    auto sendDatagram = [](UdpPair &p) {
        // The closure refers to the pair itself, so udp and udpTos have to outlive the cases.
        return [&p] {
            (void)sendto(p.tx.fd, "datagram", 8, 0, reinterpret_cast<sockaddr *>(&p.to),
                         sizeof(p.to));
        };
    };
    // A datagram pair whose peer's queue is full: a blocking send waits.
    int pair[2] = {-1, -1};
    // A local datagram socket makes the sender wait when the peer's queue is full, whereas UDP
    // would go on and drop.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    Fd full(pair[0]);
    Fd drain(pair[1]);
    auto fill = [&] {
        // Sends without waiting until the queue takes no more, so the next blocking send is sure
        // to wait.
        while (send(full.fd, "x", 1, MSG_DONTWAIT) == 1) {
        }
    };
    auto drainAll = [&] {
        // Makes room for a blocked sender. It overwrites buffer, which the recvFrom cases use too,
        // but at the end of a round their thread has been joined.
        while (recv(drain.fd, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0) {
        }
    };
    char gathered[] = "gather";
    struct Buf {
        int32_t length;
        char *pointer;
    } gather[1] = {{6, gathered}};
    Fd server(MOXOsapiSocket_create(1));
    sockaddr_in serverAddress{};
    ASSERT_GT(MOXOsapiSocket_bindWithIP(server.fd, &serverAddress, INADDR_LOOPBACK, 0), 0);
    ASSERT_EQ(listen(server.fd, 1), 0);
    Fd client(MOXOsapiSocket_create(1));
    std::vector<Case> cases = {
        {"recvFrom",
         [&] {
             return MOXOsapiSocket_recvFrom(udp.rx.fd, buffer, sizeof(buffer), 0, nullptr, nullptr,
                                            nullptr);
         },
         8, sendDatagram(udp)},
        {"recvFrom with the type of service",
         [&] {
             return MOXOsapiSocket_recvFrom(udpTos.rx.fd, buffer, sizeof(buffer), 0, nullptr,
                                            nullptr, &tos);
         },
         8, sendDatagram(udpTos)},
        {"sendTo", [&] { return MOXOsapiSocket_sendTo(full.fd, "y", 1, 0, nullptr, 0); }, 1,
         drainAll},
        {"sendMessageN",
         [&] {
             return MOXOsapiSocket_sendMessageN(
                 &full.fd, 1, nullptr, reinterpret_cast<const REDABuffer *>(gather), 1, nullptr, 0);
         },
         6, drainAll},
        {"accept",
         [&] {
             const int fd =
                 MOXOsapiSocket_getAcceptedSocketAndClientAddress(nullptr, nullptr, server.fd, 0);
             if (fd >= 0) {
                 close(fd);
             }
             // The number of an accepted descriptor can't be known beforehand, so success becomes
             // 1, while a failure passes through as it is.
             return fd >= 0 ? 1 : fd;
         },
         1,
         [&] {
             (void)connect(client.fd, reinterpret_cast<sockaddr *>(&serverAddress),
                           sizeof(serverAddress));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Needed by the two send cases only. The others don't touch this pair.
        fill();
        LogCapture log;
        std::atomic<pid_t> tid{0};
        std::atomic<bool> returned{false};
        int result = 0;
        std::thread caller([&] {
            // Signals must reach this very thread, so it publishes its kernel thread id. A signal
            // sent to the whole process could be handled by the main thread and interrupt nothing.
            tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
            result = c.call();
            // Set after result is written, so whoever sees true may read result without waiting
            // for the join.
            returned.store(true);
        });
        while (tid.load() == 0) {
            std::this_thread::yield();
        }
        // Some 50 ms of signals, stopped as soon as the call gave up.
        for (int i = 0; i < 500 && !returned.load(); ++i) {
            (void)syscall(SYS_tgkill, getpid(), tid.load(), SIGUSR2);
            // Gives the call time to go back to waiting, so that later signals interrupt it anew.
            // Those that arrive before it first blocks do no harm.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        EXPECT_FALSE(returned.load()) << "gave " << result;
        // Has to come before the join, which would otherwise wait forever for a call that rightly
        // still blocks.
        c.release();
        caller.join();
        EXPECT_EQ(result, c.expected);
        // An interruption is no failure, so the wrappers must not log it either.
        EXPECT_TRUE(log.lines().empty()) << log.all();
        // Removes what fill or the send case left, so the next round starts from an empty queue.
        drainAll();
    }
}

} // namespace
