// The shared-memory transport between processes. Segment keys are fixed, so
// every scenario runs in a child in its own IPC namespace: whatever it leaves
// behind goes with the namespace, and parallel tests never meet.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>

#include "LogCapture.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_process.h"
#include "osapi/osapi_sharedMemory.h"
#include "shmem/Shmem.h"
#include "support/heapBlocks.h"
#include "support/network.h"
#include "transport/transport_shmem.h"

namespace {

constexpr int kSkip = 77;

#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);           \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

pid_t spawn(const std::function<int()> &body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    return pid;
}

int join(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs body in a child with a private IPC namespace; kSkip when not allowed.
int isolated(const std::function<int()> &body) {
    return join(spawn([&] {
        if (unshare(CLONE_NEWIPC) != 0) {
            return kSkip;
        }
        return body();
    }));
}

#define RUN_ISOLATED(...)                                                                          \
    do {                                                                                           \
        const int rc = isolated(__VA_ARGS__);                                                      \
        if (rc == kSkip) {                                                                         \
            GTEST_SKIP() << "no private IPC namespace (needs CAP_SYS_ADMIN)";                      \
        }                                                                                          \
        EXPECT_EQ(0, rc);                                                                          \
    } while (0)

// One-byte notifications between a parent and a child.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (pipe(fd) != 0) {
            fd[0] = fd[1] = -1;
        }
    }
    ~Pipe() {
        close(fd[0]);
        close(fd[1]);
    }
    void notify() const {
        const char c = 1;
        (void)!write(fd[1], &c, 1);
    }
    bool wait() const {
        char c = 0;
        return read(fd[0], &c, 1) == 1;
    }
};

// A child process that takes the mutex of port's set and holds it until
// release is notified (held is notified once it holds it, or failed to:
// the child then exits 1).
pid_t holdPortMutex(const PAVO_Transport_Shmem_Property_t &p, int32_t port, const Pipe &held,
                    const Pipe &release) {
    return spawn([&] {
        MOXOsapiSharedMemorySemMutex m{};
        const auto mutexKey = static_cast<int32_t>(
            pavo::transport::shmem::key(p.mutexKeyOffset, p.mutexKeyFactor, port));
        if (!MOXOsapiSharedMemorySemMutex_attach(&m, nullptr, mutexKey,
                                                 MOX_OSAPI_SHARED_MEMORY_MUTEX) ||
            !MOXOsapiSharedMemorySemMutex_take(&m, nullptr, MOX_OSAPI_SHARED_MEMORY_MUTEX)) {
            held.notify();
            return 1;
        }
        held.notify();
        release.wait();
        return 0; // the kernel gives the mutex back at exit
    });
}

PAVO_Transport_Shmem_Property_t property(int32_t count = 64, int32_t bytes = 1048576,
                                         int32_t sizeMax = 65536, bool polled = false,
                                         int16_t major = 2) {
    PAVO_Transport_Shmem_Property_t p = PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    p.received_message_count_max = count;
    p.receive_buffer_size = bytes;
    p.parent.message_size_max = sizeMax;
    if (polled) {
        p.parent.properties_bitmap |= PAVO_TRANSPORT_PROPERTY_BIT_POLLED;
    }
    p.major_version = major;
    return p;
}

struct Transport {
    PAVO_Transport_Plugin *p;
    explicit Transport(const PAVO_Transport_Shmem_Property_t &prop)
        : p(PAVO_Transport_Shmem_newI(&prop, nullptr)) {}
    Transport() : p(PAVO_Transport_Shmem_newI(nullptr, nullptr)) {}
    ~Transport() {
        if (p != nullptr) {
            p->delete_cEA(p, nullptr);
        }
    }
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    PAVO_Transport_RecvResource_t receiver(int32_t *port) const {
        PAVO_Transport_RecvResource_t r = nullptr;
        return p->create_recvresource_rrEA(p, &r, port, nullptr, 0) ? r : nullptr;
    }
    PAVO_Transport_SendResource_t sender(int32_t port) const {
        PAVO_Transport_SendResource_t s = nullptr;
        return p->create_sendresource_srEA(p, &s, nullptr, port, 0) ? s : nullptr;
    }
    int send(PAVO_Transport_SendResource_t s, int32_t port, const std::string &text) const {
        REDABuffer b{static_cast<int32_t>(text.size()), const_cast<char *>(text.data())};
        return p->send(p, &s, nullptr, port, 0, &b, 1, nullptr);
    }
    // Receives and returns one message as text; "" when none.
    std::string take(PAVO_Transport_RecvResource_t r, int *rc = nullptr) const {
        PAVO_Transport_Message_t m{};
        const int result = p->receive_rEA(p, &m, nullptr, &r, nullptr);
        if (rc != nullptr) {
            *rc = result;
        }
        std::string text(m.buffer.pointer != nullptr ? m.buffer.pointer : "",
                         m.buffer.length > 0 ? size_t(m.buffer.length) : 0);
        p->return_loaned_buffer_rEA(p, &r, &m, nullptr);
        return text;
    }
};

using pavo::test::run;

TEST(ShmemProperty, DefaultsAndRefusals) {
    Transport t;
    ASSERT_NE(nullptr, t.p);
    EXPECT_STREQ("shmem", t.p->get_class_name_cEA(t.p));
    EXPECT_EQ(1, PAVO_Transport_Shmem_is_valid(t.p));
    EXPECT_EQ(0x01000000, t.p->property->classid);
    EXPECT_EQ(-96, t.p->property->address_bit_count);
    EXPECT_EQ(1024, t.p->property->gather_send_buffer_count_max);
    EXPECT_EQ(nullptr, t.p->are_addresses_equivalent);

    PAVO_Transport_Interface_t ifs[2];
    int32_t more = -1;
    int32_t count = 0;
    EXPECT_EQ(1, t.p->get_receive_interfaces_cEA(t.p, &more, &count, ifs, 0));
    EXPECT_EQ(1, more);
    EXPECT_EQ(1, t.p->get_receive_interfaces_cEA(t.p, &more, &count, ifs, 2));
    EXPECT_EQ(0, more);
    EXPECT_EQ(1, count);
    EXPECT_EQ(0x01000000, ifs[0].transport_classid);

    struct Case {
        const char *name;
        void (*edit)(PAVO_Transport_Shmem_Property_t &);
        const char *text;
    };
    const Case cases[] = {
        {"bits", [](PAVO_Transport_Shmem_Property_t &p) { p.parent.address_bit_count = 32; },
         "address_bit_count is incorrect. The accepted value is -96"},
        {"class", [](PAVO_Transport_Shmem_Property_t &p) { p.parent.classid = 1; },
         "classid is incorrect"},
        {"count", [](PAVO_Transport_Shmem_Property_t &p) { p.received_message_count_max = 0; },
         "received_message_count_max < 1"},
        {"bytes", [](PAVO_Transport_Shmem_Property_t &p) { p.receive_buffer_size = 100; },
         "receive_buffer_size < message_size_max"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        PAVO_Transport_Shmem_Property_t p = property();
        c.edit(p);
        EXPECT_EQ(nullptr, PAVO_Transport_Shmem_newI(&p, nullptr)) << c.name;
        EXPECT_TRUE(log.contains(c.text)) << c.name << ": " << log.all("|");
        EXPECT_TRUE(log.contains("Invalid transport properties.")) << c.name;
    }
}

// Lines of a /proc/sysvipc table after its header: the namespace's
// segments or semaphore sets.
int ipcCount(const char *table) {
    FILE *f = std::fopen(table, "r");
    if (f == nullptr) {
        return -1;
    }
    int lines = 0;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
        lines += c == '\n';
    }
    std::fclose(f);
    return lines - 1;
}

// A receiver and a sender on one port, the n-th allocation of their making
// failing: once the transport is deleted no segment, semaphore set or block
// is left, and the port can be made again.
TEST(Shmem, AFailureAtEveryAllocationLeavesNoSegment) {
    RUN_ISOLATED([] {
        int failures = 0;
        for (int step = 1; step < 200; ++step) {
            const int64_t blocks = pavo::test::liveBlocks();
            bool reached = false;
            {
                LogCapture log;
                MOXOsapiHeap_setFailureCountdownI(step);
                Transport t(property());
                int32_t port = 7411;
                PAVO_Transport_RecvResource_t r = t.p != nullptr ? t.receiver(&port) : nullptr;
                PAVO_Transport_SendResource_t s = r != nullptr ? t.sender(port) : nullptr;
                reached = MOXOsapiHeap_getFailureCountdownI() == 0;
                MOXOsapiHeap_setFailureCountdownI(0);
                if (s == nullptr) {
                    ++failures;
                    REQUIRE(!log.lines().empty());
                }
                if (t.p != nullptr) {
                    if (r == nullptr) {
                        port = 7411;
                        r = t.receiver(&port);
                        REQUIRE(r != nullptr);
                    }
                    if (s == nullptr) {
                        s = t.sender(port);
                        REQUIRE(s != nullptr);
                    }
                    REQUIRE(t.send(s, port, "x") == 1);
                    REQUIRE(t.take(r) == "x");
                    t.p->destroy_sendresource_srEA(t.p, &s);
                    t.p->destroy_recvresource_rrEA(t.p, &r);
                }
            }
            if (ipcCount("/proc/sysvipc/shm") != 0 || ipcCount("/proc/sysvipc/sem") != 0 ||
                pavo::test::liveBlocks() != blocks) {
                std::fprintf(stderr, "step %d: %d segments, %d semaphore sets, %lld blocks\n", step,
                             ipcCount("/proc/sysvipc/shm"), ipcCount("/proc/sysvipc/sem"),
                             static_cast<long long>(pavo::test::liveBlocks() - blocks));
                return 1;
            }
            if (!reached) {
                break;
            }
        }
        REQUIRE(failures > 3);
        return 0;
    });
}

TEST(Shmem, UdpDebuggingCopiesEverySend) {
    RUN_ISOLATED([] {
        const int sink = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        REQUIRE(bind(sink, reinterpret_cast<sockaddr *>(&at), sizeof(at)) == 0);
        socklen_t length = sizeof(at);
        REQUIRE(getsockname(sink, reinterpret_cast<sockaddr *>(&at), &length) == 0);
        timeval wait{2, 0};
        setsockopt(sink, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));

        PAVO_Transport_Shmem_Property_t p = property(4, 65536, 1024, true);
        p.enable_udp_debugging = 1;
        std::memset(&p.udp_debugging_address, 0, sizeof(p.udp_debugging_address));
        p.udp_debugging_address.network_ordered_value[12] = 127;
        p.udp_debugging_address.network_ordered_value[15] = 1;
        p.udp_debugging_port = ntohs(at.sin_port);
        Transport t(p);
        REQUIRE(t.p != nullptr);
        REQUIRE(t.p->property->gather_send_buffer_count_max == 16);
        int32_t port = 19;
        PAVO_Transport_RecvResource_t r = t.receiver(&port);
        PAVO_Transport_SendResource_t s = t.sender(19);
        REQUIRE(t.send(s, 19, "copied") == 1);
        // The UDP transport's own ping may come first.
        std::string copy;
        for (int i = 0; i < 3 && copy != "copied"; ++i) {
            char in[64] = {};
            const ssize_t n = recv(sink, in, sizeof(in), 0);
            copy.assign(in, n > 0 ? size_t(n) : 0);
        }
        REQUIRE(copy == "copied");
        REQUIRE(t.take(r) == "copied");
        t.p->destroy_sendresource_srEA(t.p, &s);
        t.p->destroy_recvresource_rrEA(t.p, &r);
        close(sink);
        return 0;
    });
}

TEST(ShmemSegment, CompatibilityChecks) {
    PAVO_Transport_Shmem_SegmentHeader h{};
    h.magic = PAVO_TRANSPORT_SHMEM_SEGMENT_MAGIC;
    h.majorVersion = 2;
    h.segmentSize = 1000;
    EXPECT_EQ(1, PAVO_Transport_Shmem_is_segment_compatible(&h, 1000, 2));
    LogCapture log;
    EXPECT_EQ(0, PAVO_Transport_Shmem_is_segment_compatible(&h, 1001, 2));
    EXPECT_TRUE(log.contains("Found segment of size 1000.  Needed 1001."));
    EXPECT_EQ(0, PAVO_Transport_Shmem_is_segment_compatible(&h, 0, 4));
    EXPECT_TRUE(log.contains("Current version 4.0 not compatible with 2.0."));
    h.magic = 0;
    EXPECT_EQ(0, PAVO_Transport_Shmem_is_segment_compatible(&h, 0, 2));
    EXPECT_TRUE(log.contains("incompatible shared memory segment detected."));
}

TEST(Shmem, DeliveryAndLendingBetweenProcesses) {
    RUN_ISOLATED([] {
        Transport rx;
        REQUIRE(rx.p != nullptr);
        int32_t port = 0;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        REQUIRE(port == 1);
        int32_t port2 = 0;
        PAVO_Transport_RecvResource_t r2 = rx.receiver(&port2);
        REQUIRE(port2 == 2);
        rx.p->destroy_recvresource_rrEA(rx.p, &r2);

        const pid_t writer = spawn([] {
            Transport tx;
            PAVO_Transport_SendResource_t s = tx.sender(1);
            REQUIRE(s != nullptr);
            char a[10], c[5];
            std::memset(a, 'a', sizeof(a));
            std::memset(c, 'c', sizeof(c));
            REDABuffer gather[3] = {{10, a}, {0, nullptr}, {5, c}};
            REQUIRE(tx.p->send(tx.p, &s, nullptr, 1, 0, gather, 3, nullptr) == 1);
            REQUIRE(tx.send(s, 1, "second") == 1);
            tx.p->destroy_sendresource_srEA(tx.p, &s);
            return 0;
        });
        REQUIRE(join(writer) == 0);

        PAVO_Transport_Message_t m{};
        REQUIRE(rx.p->receive_rEA(rx.p, &m, nullptr, &r, nullptr) == 1);
        REQUIRE(m.buffer.length == 15);
        REQUIRE(std::string(m.buffer.pointer, 15) == "aaaaaaaaaaccccc");
        REQUIRE(m.loaned_buffer_param >= 0);
        // The bytes are lent in place, inside the segment.
        auto *res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r);
        REQUIRE(reinterpret_cast<unsigned char *>(m.buffer.pointer) >= res->queue.data);
        PAVO_Transport_Context_t ctx{};
        rx.p->get_transport_receive_context(rx.p, &ctx, &r, m.transport_source_param);
        REQUIRE(std::memcmp(ctx.destination_address.network_ordered_value, "shmem_prefix", 12) ==
                0);
        REQUIRE(ctx.destination_port == 1);
        REQUIRE(rx.take(r) == "second");
        rx.p->return_loaned_buffer_rEA(rx.p, &r, &m, nullptr);
        REQUIRE(m.loaned_buffer_param == -1);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

TEST(Shmem, FullQueueDropsAndLoanKeepsSlot) {
    RUN_ISOLATED([] {
        LogCapture log;
        Transport rx(property(2, 65536));
        int32_t port = 3;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        Transport tx(property(2, 65536));
        PAVO_Transport_SendResource_t s = tx.sender(3);
        REQUIRE(tx.send(s, 3, "one") == 1);
        REQUIRE(tx.send(s, 3, "two") == 1);
        REQUIRE(tx.send(s, 3, "three") == 0);
        REQUIRE(
            log.contains("Shared memory queue for port 3 is full (received_message_count_max=2"));
        // The failed send still signalled the port: three counts are there.
        auto *res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r);
        REQUIRE(semctl(res->semaphore.semId, 0, GETVAL) == 3);

        PAVO_Transport_Message_t held{};
        REQUIRE(rx.p->receive_rEA(rx.p, &held, nullptr, &r, nullptr) == 1);
        REQUIRE(std::string(held.buffer.pointer, 3) == "one");
        // "one" is lent: its slot stays busy, so the queue is still full.
        REQUIRE(tx.send(s, 3, "four") == 0);
        rx.p->return_loaned_buffer_rEA(rx.p, &r, &held, nullptr);
        REQUIRE(tx.send(s, 3, "four") == 1);
        REQUIRE(rx.take(r) == "two");
        REQUIRE(rx.take(r) == "four");
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

// The refused second receiver stands for a participant in another network
// namespace that took the same port: the live owner's port must work on as
// before, its queue, mutex, semaphore and incarnation untouched, and new
// senders still find it.
TEST(Shmem, PortInUseByLiveOwnerThenTakenOverAfterKill) {
    RUN_ISOLATED([] {
        Pipe ready;
        Pipe refused;
        Pipe checked;
        const pid_t owner = spawn([&] {
            Transport t;
            int32_t port = 5;
            PAVO_Transport_RecvResource_t r = t.receiver(&port);
            REQUIRE(r != nullptr);
            PAVO_Transport_SendResource_t s = t.sender(5);
            REQUIRE(t.send(s, 5, "left behind") == 1);
            auto *res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r);
            const int32_t incarnation = res->header->incarnation;
            ready.notify();
            REQUIRE(refused.wait());
            REQUIRE(res->header->incarnation == incarnation);
            REQUIRE(res->segment.header->ownerPid == static_cast<int32_t>(MOXOsapiProcess_getId()));
            REQUIRE(t.take(r) == "left behind");
            REQUIRE(t.send(s, 5, "still mine") == 1);
            REQUIRE(t.take(r) == "still mine");
            PAVO_Transport_SendResource_t late = t.sender(5); // a sender that comes later
            REQUIRE(t.send(late, 5, "late") == 1);
            REQUIRE(t.take(r) == "late");
            checked.notify();
            refused.wait();
            return 0;
        });
        close(checked.fd[1]); // an owner that fails a check ends the wait below
        checked.fd[1] = -1;
        REQUIRE(ready.wait());
        {
            LogCapture log;
            Transport t;
            int32_t port = 5;
            REQUIRE(t.receiver(&port) == nullptr);
            REQUIRE(log.contains("Segment related to port 5 in use"));
            REQUIRE(PAVO_Transport_Shmem_is_valid(t.p) == 1);
        }
        refused.notify();
        REQUIRE(checked.wait());
        kill(owner, SIGKILL);
        REQUIRE(join(owner) == 128 + SIGKILL);

        Transport t(property(64, 1048576, 65536, true));
        int32_t port = 5;
        PAVO_Transport_RecvResource_t r = t.receiver(&port);
        REQUIRE(r != nullptr);
        REQUIRE(t.take(r).empty()); // flushed on takeover
        auto *res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r);
        REQUIRE(res->segment.header->ownerPid == static_cast<int32_t>(MOXOsapiProcess_getId()));
        PAVO_Transport_SendResource_t s = t.sender(5);
        REQUIRE(t.send(s, 5, "fresh") == 1);
        REQUIRE(t.take(r) == "fresh");
        t.p->destroy_sendresource_srEA(t.p, &s);
        t.p->destroy_recvresource_rrEA(t.p, &r);
        return 0;
    });
}

int32_t &sizeWordOf(PAVO_Transport_Shmem_RecvResource *res, int32_t slot) {
    return *reinterpret_cast<int32_t *>(res->queue.descriptors +
                                        int64_t(slot) * res->queue.descriptorSize);
}

// A size word no writer could have left is refused where the receiver meets
// it: returning a later loan walks over it, and a new owner taking over the
// port finds it while it flushes; the taken-over segment is made anew.
TEST(Shmem, DamagedSizeWordIsRefusedOnLoanReturnAndTakeover) {
    RUN_ISOLATED([] {
        Transport rx(property(4, 65536, 1024, true));
        int32_t port = 19;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        auto *res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r);
        Transport tx(property(4, 65536, 1024));
        PAVO_Transport_SendResource_t s = tx.sender(19);
        REQUIRE(tx.send(s, 19, "one") == 1 && tx.send(s, 19, "two") == 1);
        PAVO_Transport_Message_t first{}, second{};
        REQUIRE(rx.p->receive_rEA(rx.p, &first, nullptr, &r, nullptr) == 1);
        REQUIRE(rx.p->receive_rEA(rx.p, &second, nullptr, &r, nullptr) == 1);
        sizeWordOf(res, first.loaned_buffer_param) = INT32_MIN;
        {
            LogCapture log;
            rx.p->return_loaned_buffer_rEA(rx.p, &r, &second, nullptr);
            rx.p->return_loaned_buffer_rEA(rx.p, &r, &first, nullptr);
            REQUIRE(log.contains("The queue memory may have been tampered!"));
        }
        REQUIRE(res->queue.corrupted != 0);
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);

        // An owner dies leaving a committed message with a damaged size.
        const pid_t owner = spawn([] {
            Transport t(property(4, 65536, 1024));
            int32_t port = 20;
            PAVO_Transport_RecvResource_t r = t.receiver(&port);
            PAVO_Transport_SendResource_t s = t.sender(20);
            REQUIRE(r != nullptr && t.send(s, 20, "left") == 1);
            sizeWordOf(static_cast<PAVO_Transport_Shmem_RecvResource *>(r), 0) = INT32_MIN;
            return 0; // exits without destroying
        });
        REQUIRE(join(owner) == 0);
        LogCapture log;
        Transport t(property(4, 65536, 1024, true));
        port = 20;
        r = t.receiver(&port);
        REQUIRE(r != nullptr);
        REQUIRE(log.contains("The queue memory may have been tampered!"));
        res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r);
        REQUIRE(res->queue.corrupted == 0);
        s = t.sender(20);
        REQUIRE(t.send(s, 20, "fresh") == 1);
        REQUIRE(t.take(r) == "fresh");
        t.p->destroy_sendresource_srEA(t.p, &s);
        t.p->destroy_recvresource_rrEA(t.p, &r);
        return 0;
    });
}

// A queue found damaged once is reported once: the receiver that goes on
// waking for every send to the deaf port does not say so again each time.
TEST(Shmem, DamagedQueueIsReportedOnceHoweverOftenTheReceiverWakes) {
    RUN_ISOLATED([] {
        Transport rx(property(4, 65536, 1024));
        int32_t port = 35;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        auto *res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r);
        Transport tx(property(4, 65536, 1024));
        PAVO_Transport_SendResource_t s = tx.sender(35);
        REQUIRE(s != nullptr);
        res->queue.state[8] = 1000; // the next slot to read, past the ring
        LogCapture log;
        std::atomic<int> rc{-1};
        std::thread receiver([&] {
            int got = -1;
            REQUIRE(rx.take(r, &got).empty());
            rc = got;
            return 0;
        });
        for (int i = 0; i < 12; ++i) {
            tx.send(s, 35, "lost"); // each send wakes the receiver, full queue or not
        }
        // Every wake taken, then the receiver let go.
        for (int i = 0; i < 6000 && semctl(res->semaphore.semId, 0, GETVAL) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        REQUIRE(rx.p->unblock_receive_rrEA(rx.p, &r, nullptr) == 1);
        receiver.join();
        REQUIRE(rc == 1);
        REQUIRE(res->queue.corrupted == 1);
        REQUIRE(log.count("The queue memory may have been tampered!") == 1);
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

// A sender that finds the queue damaged says so once, not as a full queue
// at every send, and fails each send to it; once the owner makes the port
// again its messages arrive.
TEST(Shmem, SendToADamagedQueueFailsIsReportedOnceAndRecoversWhenThePortIsMadeAgain) {
    RUN_ISOLATED([] {
        Transport rx(property(4, 65536, 1024, true));
        int32_t port = 37;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        auto *res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r);
        Transport tx(property(4, 65536, 1024, true));
        PAVO_Transport_SendResource_t s = tx.sender(37);
        REQUIRE(tx.send(s, 37, "one") == 1 && rx.take(r) == "one");
        res->queue.state[9] = 1000; // the next slot to write, past the ring
        {
            LogCapture log;
            for (int i = 0; i < 5; ++i) {
                REQUIRE(tx.send(s, 37, "lost") == 0);
            }
            REQUIRE(static_cast<PAVO_Transport_Shmem_SendResource *>(s)->queue.corrupted == 1);
            REQUIRE(!log.contains("is full"));
            REQUIRE(log.count("Shared memory queue for port 37 is damaged") == 1);
            REQUIRE(log.count("The queue memory may have been tampered!") == 1);
        }
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        port = 37;
        r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        LogCapture log;
        REQUIRE(tx.send(s, 37, "two") == 1 && rx.take(r) == "two");
        REQUIRE(!log.contains("damaged") && !log.contains("tampered"));
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

// The size word of the slot being filled, damaged by another process while
// the sender copies into it (the copy stops at a protected page of its
// source, whose fault handler writes the word).
int32_t *g_scribbleOn = nullptr;
void *g_protectedPage = nullptr;

void scribbleOnFault(int, siginfo_t *info, void *) {
    auto *at = static_cast<unsigned char *>(info->si_addr);
    auto *page = static_cast<unsigned char *>(g_protectedPage);
    if (page == nullptr || at < page || at >= page + getpagesize()) {
        signal(SIGSEGV, SIG_DFL);
        return; // faults again, now fatally
    }
    *g_scribbleOn = INT32_MIN;
    mprotect(page, static_cast<size_t>(getpagesize()), PROT_READ | PROT_WRITE);
}

TEST(Shmem, SlotDamagedBeforeItsCommitIsNotCountedAsSent) {
    RUN_ISOLATED([] {
        Transport rx(property(4, 65536, 1024, true));
        int32_t port = 38;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        auto *res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r);
        Transport tx(property(4, 65536, 1024, true));
        PAVO_Transport_SendResource_t s = tx.sender(38);
        REQUIRE(s != nullptr);
        const size_t pageSize = static_cast<size_t>(getpagesize());
        void *page =
            mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        REQUIRE(page != MAP_FAILED);
        std::memcpy(page, "payload", 7);
        REQUIRE(mprotect(page, pageSize, PROT_NONE) == 0);
        g_protectedPage = page;
        g_scribbleOn = &sizeWordOf(res, res->queue.state[9]);
        struct sigaction action {};
        action.sa_sigaction = scribbleOnFault;
        action.sa_flags = SA_SIGINFO;
        REQUIRE(sigaction(SIGSEGV, &action, nullptr) == 0);
        LogCapture log;
        REDABuffer b{7, static_cast<char *>(page)};
        REQUIRE(tx.p->send(tx.p, &s, nullptr, 38, 0, &b, 1, nullptr) == 0);
        signal(SIGSEGV, SIG_DFL);
        REQUIRE(log.count("Shared memory queue for port 38 is damaged") == 1);
        REQUIRE(rx.take(r).empty());
        munmap(page, pageSize);
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

TEST(Shmem, DeadOwnersSegmentWithOtherLimitsIsRecreated) {
    RUN_ISOLATED([] {
        const pid_t owner = spawn([] {
            Transport t(property(8, 65536, 65536, false, 4));
            int32_t port = 6;
            return t.receiver(&port) != nullptr ? 0 : 1; // exits without destroying
        });
        REQUIRE(join(owner) == 0);
        LogCapture log;
        Transport t(property(16, 1048576, 65536, true, 2));
        int32_t port = 6;
        PAVO_Transport_RecvResource_t r = t.receiver(&port);
        REQUIRE(r != nullptr);
        REQUIRE(log.contains("incompatible shared memory protocol detected"));
        auto *res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r);
        REQUIRE(res->queue.messageCountMax == 16);
        REQUIRE(res->header->majorVersion == 2);
        t.p->destroy_recvresource_rrEA(t.p, &r);
        return 0;
    });
}

// Another user's process leaves a port's segment behind naming this user its
// owner: its creator could still write into it and read it, so the port is
// in use, not taken over.
TEST(Shmem, SegmentMadeByAnotherUserIsNotTakenOver) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    RUN_ISOLATED([] {
        const pid_t other = spawn([] {
            REQUIRE(setuid(54321) == 0);
            Transport t(property(8, 65536, 1024));
            int32_t port = 21;
            PAVO_Transport_RecvResource_t r = t.receiver(&port);
            REQUIRE(r != nullptr);
            auto *res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r);
            shmid_ds info{};
            REQUIRE(shmctl(res->segment.segmentId, IPC_STAT, &info) == 0);
            info.shm_perm.uid = 0;
            REQUIRE(shmctl(res->segment.segmentId, IPC_SET, &info) == 0);
            return 0; // exits without destroying
        });
        REQUIRE(join(other) == 0);
        // Only the segment is left behind: that user's sets would be refused first.
        REQUIRE(run("ipcrm -S 0x800015 -S 0xb00015 2>&1").empty());
        LogCapture log;
        Transport t(property(8, 65536, 1024, true));
        int32_t port = 21;
        REQUIRE(t.receiver(&port) == nullptr);
        REQUIRE(log.contains("Segment related to port 21 in use"));
        return 0;
    });
}

TEST(Shmem, MajorVersionMismatchRefusesSender) {
    RUN_ISOLATED([] {
        Transport rx(property(64, 1048576, 65536, false, 4));
        int32_t port = 8;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        LogCapture log;
        Transport tx(property(64, 1048576, 65536, false, 2));
        PAVO_Transport_SendResource_t s = tx.sender(8);
        REQUIRE(s != nullptr); // created unattached
        REQUIRE(static_cast<PAVO_Transport_Shmem_SendResource *>(s)->attached == 0);
        REQUIRE(log.contains("incompatible shared memory protocol detected"));
        REQUIRE(tx.send(s, 8, "x") == 0);
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);

        PAVO_Transport_Shmem_Property_t bad = property();
        bad.major_version = 6;
        Transport odd(bad);
        int32_t p2 = 9;
        REQUIRE(odd.receiver(&p2) == nullptr);
        REQUIRE(log.contains("Value of the shared memory major version is not valid."));
        return 0;
    });
}

TEST(Shmem, WriterKilledMidSlotIsReleased) {
    for (int16_t major : {int16_t(2), int16_t(4)}) {
        RUN_ISOLATED([major] {
            Transport rx(property(8, 65536, 1024, false, major));
            int32_t port = 10;
            PAVO_Transport_RecvResource_t r = rx.receiver(&port);
            REQUIRE(r != nullptr);
            Pipe reserved;
            const pid_t writer = spawn([&] {
                Transport tx(property(8, 65536, 1024, false, major));
                PAVO_Transport_SendResource_t s = tx.sender(10);
                auto *res = static_cast<PAVO_Transport_Shmem_SendResource *>(s);
                REQUIRE(res != nullptr && res->attached);
                int32_t slot;
                void *payload;
                REQUIRE(
                    REDAConcurrentQueue_startWriteEA(&res->queue, &slot, &payload, 100, getpid()));
                std::memset(payload, 'x', 50);
                reserved.notify();
                pause();
                return 0;
            });
            REQUIRE(reserved.wait());
            kill(writer, SIGKILL);
            REQUIRE(join(writer) == 128 + SIGKILL);

            Transport tx(property(8, 65536, 1024, false, major));
            PAVO_Transport_SendResource_t s = tx.sender(10);
            for (const char *text : {"m1", "m2", "m3"}) {
                REQUIRE(tx.send(s, 10, text) == 1);
            }
            REQUIRE(rx.take(r) == "m1");
            REQUIRE(rx.take(r) == "m2");
            REQUIRE(rx.take(r) == "m3");
            tx.p->destroy_sendresource_srEA(tx.p, &s);
            rx.p->destroy_recvresource_rrEA(rx.p, &r);
            return 0;
        });
    }
}

// A slot names the process that reserved it, which the reader's dead-writer
// check relies on: a child forked by a process that has sent already must
// name itself, not its parent.
TEST(Shmem, SlotsNameTheirWriterAcrossFork) {
    RUN_ISOLATED([] {
        Transport rx(property(8, 65536, 1024, false, 4));
        int32_t port = 12;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        Transport tx(property(8, 65536, 1024, false, 4));
        PAVO_Transport_SendResource_t s = tx.sender(12);
        REQUIRE(s != nullptr);
        auto writerOf = [&](const char *expected) -> pid_t {
            PAVO_Transport_Message_t m{};
            if (rx.p->receive_rEA(rx.p, &m, nullptr, &r, nullptr) != 1 ||
                std::string(m.buffer.pointer, size_t(m.buffer.length)) != expected) {
                return -1;
            }
            PAVO_Transport_Context_t ctx{};
            rx.p->get_transport_receive_context(rx.p, &ctx, &r, m.transport_source_param);
            rx.p->return_loaned_buffer_rEA(rx.p, &r, &m, nullptr);
            uint32_t word = 0;
            std::memcpy(&word, ctx.source_address.network_ordered_value + 12, sizeof(word));
            return static_cast<pid_t>(ntohl(word));
        };
        REQUIRE(tx.send(s, 12, "parent") == 1);
        REQUIRE(writerOf("parent") == getpid());
        const pid_t child = spawn([&] { return tx.send(s, 12, "child") == 1 ? 0 : 1; });
        REQUIRE(join(child) == 0);
        REQUIRE(writerOf("child") == child);
        REQUIRE(tx.send(s, 12, "parent again") == 1);
        REQUIRE(writerOf("parent again") == getpid());
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

TEST(Shmem, LiveSlowWriterKeepsItsSlot) {
    RUN_ISOLATED([] {
        PAVO_Transport_Shmem_Property_t p = property(8, 65536, 1024, false, 4);
        p.maxAllowedWriterDurationMillisec = 1;
        Transport rx(p);
        int32_t port = 11;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        Transport tx(p);
        PAVO_Transport_SendResource_t s = tx.sender(11);
        auto *res = static_cast<PAVO_Transport_Shmem_SendResource *>(s);
        int32_t slot;
        void *payload;
        REQUIRE(REDAConcurrentQueue_startWriteEA(&res->queue, &slot, &payload, 4, getpid()));
        for (int i = 0; i < 4; ++i) {
            REQUIRE(tx.send(s, 11, "later") == 1);
        }
        usleep(5000);
        // Several wakes without progress: the slot of this live writer stays.
        std::thread unblocker([&] {
            usleep(300000);
            rx.p->unblock_receive_rrEA(rx.p, &r, nullptr);
        });
        int rc = 0;
        const std::string got = rx.take(r, &rc);
        unblocker.join();
        REQUIRE(got.empty());
        REQUIRE(rc == 1);
        std::memcpy(payload, "slow", 4);
        REQUIRE(REDAConcurrentQueue_finishWrite(&res->queue, slot));
        REQUIRE(rx.take(r) == "slow");
        REQUIRE(rx.take(r) == "later");
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

TEST(Shmem, SlotBeingCommittedIsNotTakenForStuck) {
    RUN_ISOLATED([] {
        const PAVO_Transport_Shmem_Property_t p = property(8, 65536, 1024, false, 4);
        Transport rx(p);
        int32_t port = 14;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        Transport tx(p);
        PAVO_Transport_SendResource_t s = tx.sender(14);
        auto *res = static_cast<PAVO_Transport_Shmem_SendResource *>(s);
        REQUIRE(r != nullptr && res != nullptr);
        int32_t slot;
        void *payload;
        REQUIRE(REDAConcurrentQueue_startWriteEA(&res->queue, &slot, &payload, 4, getpid()));
        std::memcpy(payload, "late", 4);
        // The commit's first store: the cookie is cleared, the size not yet
        // published.
        auto *cookie =
            reinterpret_cast<int32_t *>(res->queue.descriptors + slot * res->queue.descriptorSize) +
            1;
        *cookie = 0;
        for (int i = 0; i < 4; ++i) {
            REQUIRE(tx.send(s, 14, "after") == 1);
        }
        // Several wakes without progress: the slot is neither committed nor
        // dropped by the reader.
        std::thread unblocker([&] {
            usleep(300000);
            rx.p->unblock_receive_rrEA(rx.p, &r, nullptr);
        });
        int rc = 0;
        const std::string got = rx.take(r, &rc);
        unblocker.join();
        REQUIRE(got.empty());
        REQUIRE(rc == 1);
        REQUIRE(REDAConcurrentQueue_finishWrite(&res->queue, slot));
        REQUIRE(rx.take(r) == "late");
        REQUIRE(rx.take(r) == "after");
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

// A writer killed between the two stores of its commit (the cookie cleared,
// the size not yet published) leaves a slot no live process will finish.
// The reader knows the writer by the pid the slot entry keeps and releases
// the slot on the third wake, as for a writer killed before committing. A
// watchdog unblocks the reader should it stay asleep behind the slot.
TEST(Shmem, WriterKilledMidCommitIsReleased) {
    RUN_ISOLATED([] {
        const PAVO_Transport_Shmem_Property_t p = property(8, 65536, 1024, false, 4);
        Transport rx(p);
        int32_t port = 15;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        Pipe committing;
        const pid_t writer = spawn([&] {
            Transport tx(p);
            PAVO_Transport_SendResource_t s = tx.sender(15);
            auto *res = static_cast<PAVO_Transport_Shmem_SendResource *>(s);
            REQUIRE(res != nullptr && res->attached);
            int32_t slot;
            void *payload;
            REQUIRE(REDAConcurrentQueue_startWriteEA(&res->queue, &slot, &payload, 4, getpid()));
            std::memcpy(payload, "dead", 4);
            auto *cookie = reinterpret_cast<int32_t *>(res->queue.descriptors +
                                                       slot * res->queue.descriptorSize) +
                           1;
            *cookie = 0;
            committing.notify();
            pause();
            return 0;
        });
        REQUIRE(committing.wait());
        kill(writer, SIGKILL);
        REQUIRE(join(writer) == 128 + SIGKILL);

        Transport tx(p);
        PAVO_Transport_SendResource_t s = tx.sender(15);
        for (const char *text : {"m1", "m2", "m3"}) {
            REQUIRE(tx.send(s, 15, text) == 1);
        }
        std::atomic<bool> received{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 200 && !received.load(); ++i) {
                usleep(10000);
            }
            if (!received.load()) {
                rx.p->unblock_receive_rrEA(rx.p, &r, nullptr);
            }
        });
        const std::string first = rx.take(r);
        received = true;
        watchdog.join();
        REQUIRE(first == "m1");
        REQUIRE(rx.take(r) == "m2");
        REQUIRE(rx.take(r) == "m3");
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

// A new owner taking over a dead owner's port releases the slots of dead
// writers only: a live writer in the middle of its commit (cookie cleared,
// size not yet published) keeps its slot, and its message is read once the
// commit ends.
TEST(Shmem, TakeoverKeepsTheSlotOfALiveWriterMidCommit) {
    RUN_ISOLATED([] {
        const PAVO_Transport_Shmem_Property_t p = property(8, 65536, 1024, false, 4);
        Pipe ready;
        const pid_t owner = spawn([&] {
            Transport t(p);
            int32_t port = 16;
            REQUIRE(t.receiver(&port) != nullptr);
            ready.notify();
            pause();
            return 0;
        });
        REQUIRE(ready.wait());
        Transport tx(p);
        PAVO_Transport_SendResource_t s = tx.sender(16);
        auto *res = static_cast<PAVO_Transport_Shmem_SendResource *>(s);
        REQUIRE(res != nullptr && res->attached);
        int32_t slot;
        void *payload;
        REQUIRE(REDAConcurrentQueue_startWriteEA(&res->queue, &slot, &payload, 4, getpid()));
        std::memcpy(payload, "late", 4);
        auto *cookie =
            reinterpret_cast<int32_t *>(res->queue.descriptors + slot * res->queue.descriptorSize) +
            1;
        *cookie = 0;
        kill(owner, SIGKILL);
        REQUIRE(join(owner) == 128 + SIGKILL);

        PAVO_Transport_Shmem_Property_t polled = p;
        polled.parent.properties_bitmap |= PAVO_TRANSPORT_PROPERTY_BIT_POLLED;
        Transport rx(polled);
        int32_t port = 16;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        REQUIRE(REDAConcurrentQueue_finishWrite(&res->queue, slot));
        REQUIRE(rx.take(r) == "late");
        REQUIRE(tx.send(s, 16, "fresh") == 1);
        REQUIRE(rx.take(r) == "fresh");
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

TEST(Shmem, UnblockAndRemovedSemaphore) {
    RUN_ISOLATED([] {
        Transport rx;
        int32_t port = 12;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        REQUIRE(rx.p->unblock_receive_rrEA(rx.p, &r, nullptr) == 1);
        int rc = 0;
        REQUIRE(rx.take(r, &rc).empty());
        REQUIRE(rc == 1);
        REQUIRE(rx.take(r, &rc).empty()); // once set, every receive returns at once
        REQUIRE(rc == 1);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);

        port = 13;
        r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        REQUIRE(run("ipcrm -S 0x80000d 2>&1").empty());
        LogCapture log;
        REQUIRE(rx.take(r, &rc).empty());
        REQUIRE(rc == 1);
        REQUIRE(log.contains("Semaphore with key (0x80000d) was removed externally"));
        log.clear();
        REQUIRE(rx.take(r, &rc).empty());
        REQUIRE(!log.contains("removed externally")); // reported once
        REQUIRE(rx.p->unblock_receive_rrEA(rx.p, &r, nullptr) == 1);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

TEST(Shmem, IpcsShowsKeysModesCreatorAndRemoval) {
    RUN_ISOLATED([] {
        Transport rx(property(4, 65536, 1024));
        int32_t port = 20;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        const std::string shm = run("ipcs -m");
        const std::string sem = run("ipcs -s");
        const std::string pids = run("ipcs -m -p");
        REQUIRE(shm.find("0x00400014") != std::string::npos);
        REQUIRE(shm.find("600") != std::string::npos);
        REQUIRE(sem.find("0x00800014") != std::string::npos);
        REQUIRE(sem.find("0x00b00014") != std::string::npos);
        REQUIRE(pids.find(std::to_string(getpid())) != std::string::npos);
        auto *res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r);
        shmid_ds info{};
        REQUIRE(shmctl(res->segment.segmentId, IPC_STAT, &info) == 0);
        REQUIRE((info.shm_perm.mode & 0777) == 0600);
        REQUIRE(int64_t(info.shm_segsz) == int64_t(res->header->segmentSize) + 16);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        REQUIRE(run("ipcs -m").find("0x00400014") == std::string::npos);
        const std::string after = run("ipcs -s");
        REQUIRE(after.find("0x00800014") == std::string::npos);
        REQUIRE(after.find("0x00b00014") == std::string::npos);
        return 0;
    });
}

TEST(Shmem, ReceiverGoneSenderReattaches) {
    RUN_ISOLATED([] {
        Transport tx(property(8, 65536, 1024, true));
        PAVO_Transport_SendResource_t s = tx.sender(14);
        REQUIRE(s != nullptr);
        REQUIRE(tx.send(s, 14, "nobody") == 0); // port does not exist yet: quiet failure
        for (int round = 0; round < 2; ++round) {
            Transport rx(property(8, 65536, 1024, true));
            int32_t port = 14;
            PAVO_Transport_RecvResource_t r = rx.receiver(&port);
            REQUIRE(r != nullptr);
            REQUIRE(tx.send(s, 14, "hello") == 1);
            REQUIRE(rx.take(r) == "hello");
            rx.p->destroy_recvresource_rrEA(rx.p, &r);
        }
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        return 0;
    });
}

TEST(Shmem, ReachabilityByHostId) {
    RUN_ISOLATED([] {
        PAVO_Transport_Shmem_Property_t p = property(4, 65536, 1024);
        for (int i = 0; i < 16; ++i) {
            p.host_id.network_ordered_value[i] = static_cast<unsigned char>(i + 1);
        }
        Transport rx(p);
        int32_t port = 15;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        Transport other(property(4, 65536, 1024));
        int32_t exists = -1, reachable = -1;
        PAVO_Transport_Shmem_check_locator_reachability(other.p, &exists, &reachable, &p.host_id,
                                                        15);
        REQUIRE(exists == 1 && reachable == 1);
        PAVO_Transport_Address_t wrong = p.host_id;
        wrong.network_ordered_value[11] ^= 0xFF;
        PAVO_Transport_Shmem_check_locator_reachability(other.p, &exists, &reachable, &wrong, 15);
        REQUIRE(exists == 1 && reachable == 0);
        PAVO_Transport_Address_t tail = p.host_id;
        tail.network_ordered_value[15] ^= 0xFF; // past the transport's 96 bits: not compared
        PAVO_Transport_Shmem_check_locator_reachability(other.p, &exists, &reachable, &tail, 15);
        REQUIRE(exists == 1 && reachable == 1);
        PAVO_Transport_Shmem_check_locator_reachability(other.p, &exists, &reachable, &p.host_id,
                                                        16);
        REQUIRE(exists == 0 && reachable == 0);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

// A port announced by a remote participant names a set that anyone able to
// open it may hold for as long as they like: the check gives up on it and
// says nothing, a sender stays unattached and its sends fail, and both work
// again once the set is free.
TEST(Shmem, ReachabilityDoesNotWaitOnAHeldPortMutex) {
    RUN_ISOLATED([] {
        PAVO_Transport_Shmem_Property_t p = property(4, 65536, 1024);
        Transport rx(p);
        int32_t port = 31;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        Pipe held, release;
        const pid_t holder = holdPortMutex(p, 31, held, release);
        REQUIRE(held.wait());
        Transport other(property(4, 65536, 1024));
        std::atomic<int> exists{-1}, reachable{-1}, sent{-1};
        std::atomic<bool> done{false};
        PAVO_Transport_SendResource_t s = nullptr;
        std::thread check([&] {
            int32_t e = -1, rr = -1;
            PAVO_Transport_Shmem_check_locator_reachability(other.p, &e, &rr, &p.host_id, 31);
            exists = e;
            reachable = rr;
            s = other.sender(31);
            sent = s != nullptr ? other.send(s, 31, "held") : -1;
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool returned = done;
        release.notify(); // frees a check that is still waiting
        check.join();
        REQUIRE(join(holder) == 0);
        REQUIRE(returned);
        REQUIRE(exists == 0 && reachable == 0);
        REQUIRE(s != nullptr && sent == 0);
        int32_t e = -1, rr = -1;
        PAVO_Transport_Shmem_check_locator_reachability(other.p, &e, &rr, &p.host_id, 31);
        REQUIRE(e == 1 && rr == 1);
        REQUIRE(other.send(s, 31, "free") == 1);
        REQUIRE(rx.take(r) == "free");
        other.p->destroy_sendresource_srEA(other.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

// A process that takes the port's mutex after a sender attached drops that
// sender's messages instead of hanging the sending thread, and the sender
// delivers again once it is free.
TEST(Shmem, SendDoesNotWaitOnAPortMutexHeldAfterAttaching) {
    RUN_ISOLATED([] {
        PAVO_Transport_Shmem_Property_t p = property(4, 65536, 1024);
        Transport rx(p);
        int32_t port = 32;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        Transport tx(property(4, 65536, 1024));
        PAVO_Transport_SendResource_t s = tx.sender(32);
        REQUIRE(s != nullptr && tx.send(s, 32, "first") == 1);
        REQUIRE(static_cast<PAVO_Transport_Shmem_SendResource *>(s)->attached != 0);
        REQUIRE(rx.take(r) == "first");
        Pipe held, release;
        const pid_t holder = holdPortMutex(p, 32, held, release);
        REQUIRE(held.wait());
        std::atomic<int> sent{-1};
        std::atomic<bool> done{false};
        std::thread sender([&] {
            sent = tx.send(s, 32, "held");
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool returned = done;
        release.notify(); // frees a send that is still waiting
        sender.join();
        REQUIRE(join(holder) == 0);
        REQUIRE(returned);
        REQUIRE(sent == 0);
        REQUIRE(tx.send(s, 32, "free") == 1);
        REQUIRE(rx.take(r) == "free");
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

// Runs body on a thread and waits for it at most 60 s; then calls release
// (which must free a body that is still waiting) and joins. Whether body had
// returned before the release.
bool returnsBeforeRelease(const std::function<void()> &body, const std::function<void()> &release) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool returned = done;
    release();
    worker.join();
    return returned;
}

// Someone else holding our own port's mutex keeps neither a second receiver
// waiting for the port nor the owner's close of it: the second gives up and
// the close removes the port's segment and sets all the same.
TEST(Shmem, OwnPortMutexHeldByAnotherProcessBlocksNeitherOpenNorClose) {
    RUN_ISOLATED([] {
        PAVO_Transport_Shmem_Property_t p = property(4, 65536, 1024);
        Transport rx(p);
        int32_t port = 33;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        Pipe held, release;
        const pid_t holder = holdPortMutex(p, 33, held, release);
        REQUIRE(held.wait());
        Transport second(p);
        PAVO_Transport_RecvResource_t other = nullptr;
        LogCapture log;
        const bool returned = returnsBeforeRelease(
            [&] {
                int32_t again = 33;
                other = second.receiver(&again);
                rx.p->destroy_recvresource_rrEA(rx.p, &r);
            },
            [&] { release.notify(); });
        REQUIRE(join(holder) == 0);
        REQUIRE(returned);
        REQUIRE(other == nullptr);
        REQUIRE(log.contains("!take mutex"));
        REQUIRE(run("ipcs -m").find("0x00400021") == std::string::npos);
        const std::string sets = run("ipcs -s");
        REQUIRE(sets.find("0x00800021") == std::string::npos);
        REQUIRE(sets.find("0x00b00021") == std::string::npos);
        return 0;
    });
}

// A process that can open the port's semaphore and takes every count it gets
// (it waits on the set before the receiver does, so it is woken first) does
// not keep the receiver from seeing that it was let go.
TEST(Shmem, UnblockReachesAReceiverWhoseWakesAreTaken) {
    RUN_ISOLATED([] {
        PAVO_Transport_Shmem_Property_t p = property(4, 65536, 1024);
        Transport rx(p);
        int32_t port = 36;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        const int semId = static_cast<PAVO_Transport_Shmem_RecvResource *>(r)->semaphore.semId;
        const pid_t taker = spawn([&] {
            sembuf take{};
            take.sem_op = -1;
            for (;;) {
                semop(semId, &take, 1);
            }
            return 0;
        });
        auto waiters = [&](int n) {
            for (int i = 0; i < 6000 && semctl(semId, 0, GETNCNT) != n; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return semctl(semId, 0, GETNCNT) == n;
        };
        REQUIRE(waiters(1));
        int rc = -1;
        const bool returned = returnsBeforeRelease(
            [&] {
                std::thread unblocker([&] {
                    if (waiters(2)) {
                        rx.p->unblock_receive_rrEA(rx.p, &r, nullptr);
                    }
                });
                rx.take(r, &rc);
                unblocker.join();
            },
            [&] {
                kill(taker, SIGKILL);
                join(taker);
                sembuf give{};
                give.sem_op = 1;
                semop(semId, &give, 1); // frees a receiver that is still waiting
            });
        REQUIRE(returned);
        REQUIRE(rc == 1);
        kill(taker, SIGKILL);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

// A receiver waiting on its port's semaphore in a thread that takes signals
// caught without SA_RESTART (an application's timer, a child's end) goes on
// waiting through every interruption and returns the message sent after
// them, with nothing logged.
TEST(Shmem, ReceiveWaitOutlastsInterruptions) {
    RUN_ISOLATED([] {
        struct sigaction caught {};
        caught.sa_handler = [](int) {};
        sigemptyset(&caught.sa_mask);
        caught.sa_flags = 0;
        REQUIRE(sigaction(SIGUSR2, &caught, nullptr) == 0);
        PAVO_Transport_Shmem_Property_t p = property(4, 65536, 1024);
        Transport rx(p), tx(p);
        int32_t port = 39;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        PAVO_Transport_SendResource_t s = tx.sender(39);
        REQUIRE(s != nullptr);
        const int semId = static_cast<PAVO_Transport_Shmem_RecvResource *>(r)->semaphore.semId;
        LogCapture log(MOX_LOG_BIT_FATAL_ERROR | MOX_LOG_BIT_EXCEPTION | MOX_LOG_BIT_WARN);
        std::atomic<pid_t> tid{0};
        std::atomic<bool> received{false};
        int rc = -1;
        std::string text;
        const bool returned = returnsBeforeRelease(
            [&] {
                std::thread receiver([&] {
                    tid = static_cast<pid_t>(syscall(SYS_gettid));
                    text = rx.take(r, &rc);
                    received = true;
                });
                for (int i = 0; i < 6000 && semctl(semId, 0, GETNCNT) != 1; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                // Some 200 interruptions of the wait, each while it waits.
                for (int i = 0; i < 200 && !received; ++i) {
                    (void)syscall(SYS_tgkill, getpid(), tid.load(), SIGUSR2);
                    for (int j = 0; j < 1000 && !received && semctl(semId, 0, GETNCNT) != 1; ++j) {
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    }
                }
                if (!received) {
                    tx.send(s, 39, "after the signals");
                }
                receiver.join();
            },
            [&] { rx.p->unblock_receive_rrEA(rx.p, &r, nullptr); });
        REQUIRE(returned);
        REQUIRE(rc == 1);
        REQUIRE(text == "after the signals");
        REQUIRE(log.size() == 0);
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

// A set that another user made at one of a port's keys stays that user's to
// hold, set or remove whoever it names as owner: the receiver does not use it.
TEST(Shmem, SetMadeByAnotherUserIsNotUsed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    const PAVO_Transport_Shmem_Property_t p = property(8, 65536, 1024, true);
    struct Case {
        const char *name;
        uint32_t key;
        int32_t kind;
        const char *log;
    };
    const Case cases[] = {
        {"mutex", pavo::transport::shmem::key(p.mutexKeyOffset, p.mutexKeyFactor, 34),
         MOX_OSAPI_SHARED_MEMORY_MUTEX, "Mutex related to port 34 made by another user"},
        {"semaphore", pavo::transport::shmem::key(p.semaphoreKeyOffset, p.semaphoreKeyFactor, 34),
         MOX_OSAPI_SHARED_MEMORY_SEMAPHORE, "Semaphore related to port 34 made by another user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RUN_ISOLATED([&] {
            const pid_t other = spawn([&] {
                REQUIRE(setuid(54321) == 0);
                MOXOsapiSharedMemory_setPermissions(0666);
                MOXOsapiSharedMemorySemMutex set{};
                REQUIRE(MOXOsapiSharedMemorySemMutex_create(&set, nullptr,
                                                            static_cast<int32_t>(c.key), c.kind));
                semid_ds info{};
                REQUIRE(semctl(set.semId, 0, IPC_STAT, &info) == 0);
                info.sem_perm.uid = 0;
                REQUIRE(semctl(set.semId, 0, IPC_SET, &info) == 0);
                return 0;
            });
            REQUIRE(join(other) == 0);
            LogCapture log;
            Transport t(p);
            int32_t port = 34;
            PAVO_Transport_RecvResource_t r = t.receiver(&port);
            REQUIRE(r == nullptr);
            REQUIRE(log.contains(c.log));
            // The other user's set is left alone; the port's own pieces are not.
            const std::string sets = run("ipcs -s");
            char text[16];
            std::snprintf(text, sizeof(text), "0x%08x", c.key);
            REQUIRE(sets.find(text) != std::string::npos);
            REQUIRE(run("ipcs -m").find("0x00400022") == std::string::npos);
            return 0;
        });
    }
}

TEST(Shmem, CorruptedSegmentIsRefusedBySender) {
    RUN_ISOLATED([] {
        Transport rx(property(4, 65536, 1024));
        int32_t port = 17;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        auto *res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r);
        auto word = [&](int offset) {
            return reinterpret_cast<int32_t *>(reinterpret_cast<unsigned char *>(res->header) +
                                               offset);
        };
        // Adds each delta to its word, tries a sender, and restores the words.
        auto refused = [&](std::initializer_list<std::pair<int, int32_t>> patches) {
            for (const auto &[offset, delta] : patches)
                *word(offset) += delta;
            LogCapture log;
            Transport tx(property(4, 65536, 1024));
            PAVO_Transport_SendResource_t s = tx.sender(17);
            const bool ok = static_cast<PAVO_Transport_Shmem_SendResource *>(s)->attached == 0 &&
                            tx.send(s, 17, "x") == 0;
            tx.p->destroy_sendresource_srEA(tx.p, &s);
            for (const auto &[offset, delta] : patches)
                *word(offset) -= delta;
            return ok;
        };
        // queue offset, segment size beyond the segment, queue byte capacity
        REQUIRE(refused({{8, 4}}));
        REQUIRE(refused({{16, 0x7FFFFFF0 - *word(16)}}));
        REQUIRE(refused({{40 + 32, 0x7FFFFF00 - *word(40 + 32)}}));
        // data size and message size max grown together: the queue's header
        // stays consistent while its data area reaches past the segment
        REQUIRE(refused({{40 + 8, 1 << 20}, {40 + 36, 1 << 20}}));
        // and the restored segment takes a message
        Transport tx(property(4, 65536, 1024));
        PAVO_Transport_SendResource_t s = tx.sender(17);
        REQUIRE(tx.send(s, 17, "x") == 1);
        REQUIRE(rx.take(r) == "x");
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

TEST(Shmem, ModeOneRefusesToReceive) {
    RUN_ISOLATED([] {
        PAVO_Transport_Shmem_Property_t p = property(4, 65536, 1024);
        p.shmem_mode = 1;
        Transport t(p);
        int32_t port = 18;
        REQUIRE(t.receiver(&port) == nullptr);
        REQUIRE(PAVO_Transport_Shmem_is_valid(t.p) == 0);
        REQUIRE(run("ipcs -m").find("0x00400012") == std::string::npos);
        REQUIRE(run("ipcs -s").find("0x00b00012") == std::string::npos);
        return 0;
    });
}

// Another process may bump the incarnation at any time (a receiver that gives
// the port up, or anyone who can write the segment): every send then finds the
// resource stale and one of them re-attaches while the others still look at it.
TEST(Shmem, SendersSharingAResourceSurviveIncarnationChurn) {
    RUN_ISOLATED([] {
        Transport rx(property(64, 1 << 20, 1024, true));
        int32_t port = 19;
        PAVO_Transport_RecvResource_t r = rx.receiver(&port);
        REQUIRE(r != nullptr);
        auto *incarnation =
            &static_cast<PAVO_Transport_Shmem_RecvResource *>(r)->header->incarnation;
        Transport tx(property(64, 1 << 20, 1024, true));
        PAVO_Transport_SendResource_t s = tx.sender(19);
        REQUIRE(s != nullptr);
        std::atomic<bool> stop{false};
        std::atomic<long> sent{0};
        auto sender = [&] {
            PAVO_Transport_Context_t context{};
            while (!stop.load()) {
                sent += tx.send(s, 19, "churn");
                tx.p->get_transport_send_context(tx.p, &context, &s, nullptr, 19);
            }
        };
        std::thread a(sender), b(sender);
        std::thread bumper([&] {
            while (!stop.load()) {
                __atomic_fetch_add(incarnation, 1, __ATOMIC_RELEASE);
                std::this_thread::yield();
            }
        });
        long taken = 0;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
             std::chrono::steady_clock::now() < end;) {
            taken += rx.take(r) == "churn" ? 1 : 0;
        }
        stop = true;
        a.join();
        b.join();
        bumper.join();
        while (rx.take(r) == "churn") {
            ++taken;
        }
        REQUIRE(taken == sent.load());
        // and once the churn stops the resource attaches again and delivers
        REQUIRE(tx.send(s, 19, "after") == 1);
        REQUIRE(rx.take(r) == "after");
        tx.p->destroy_sendresource_srEA(tx.p, &s);
        rx.p->destroy_recvresource_rrEA(rx.p, &r);
        return 0;
    });
}

} // namespace
