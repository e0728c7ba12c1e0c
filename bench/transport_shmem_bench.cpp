// Round trips between two processes through the shared-memory transport and,
// for comparison, through the UDPv4 transport over loopback: the parent sends
// a message, a child echoes it back, by size (65000 bytes stands for 64 KiB,
// as the largest UDPv4 payload is 65507 bytes). The shared-memory ports live
// in a private IPC namespace when one can be made, else on keys of this
// process.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "transport/transport_shmem.h"
#include "transport/transport_udpv4.h"

namespace {

// Short datagrams are not handed up by the UDP transport: the quit message is
// a run of this byte of its own length.
constexpr char kQuit = 'q';
// echo checks this length as well as the first byte. Measured messages are 64 or 65000 bytes of
// 'x', so neither test can match one of them.
constexpr int32_t kQuitLength = 24;

// Carries one integer from the child to the parent. It must be built before fork so that both
// processes hold the two ends. If pipe fails, the descriptors stay -1 and get returns 0.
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
    void put(int32_t v) const { (void)!write(fd[1], &v, sizeof(v)); }
    // Blocks until the child has written, which makes it the parent's wait for the child's set-up.
    // A short or failed read gives 0.
    int32_t get() const {
        int32_t v = 0;
        return read(fd[0], &v, sizeof(v)) == sizeof(v) ? v : 0;
    }
};

// Receives on r and sends every message back through s until a quit byte.
void echo(PAVO_Transport_Plugin *t, PAVO_Transport_RecvResource_t r,
          PAVO_Transport_SendResource_t s, const PAVO_Transport_Address_t *to, int32_t port,
          std::vector<char> &scratch) {
    REDABuffer in{static_cast<int32_t>(scratch.size()), scratch.data()};
    for (;;) {
        PAVO_Transport_Message_t m{};
        if (t->receive_rEA(t, &m, &in, &r, nullptr) == 0) {
            return;
        }
        if (m.buffer.length <= 0) {
            continue;
        }
        // Decided before the loan goes back, because m.buffer may point into memory the transport
        // has lent.
        const bool quit = m.buffer.length == kQuitLength && m.buffer.pointer[0] == kQuit;
        // The reply is sent straight from the received bytes without a copy, so the loan may be
        // returned only after the send.
        REDABuffer back{m.buffer.length, m.buffer.pointer};
        t->send(t, &s, to, port, 0, &back, 1, nullptr);
        // The callback is optional: a transport that leaves it null has nothing to be given back.
        if (t->return_loaned_buffer_rEA != nullptr) {
            t->return_loaned_buffer_rEA(t, &r, &m, nullptr);
        }
        // Tested after the send, so the quit message is echoed too; roundTrips waits for that last
        // reply.
        if (quit) {
            return;
        }
    }
}

PAVO_Transport_Shmem_Property_t shmemProperty() {
    PAVO_Transport_Shmem_Property_t p = PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    // Being static, unshare runs once per process, and later calls reuse its result. It happens
    // before the fork, so the child inherits the same namespace.
    static const bool privateIpc = unshare(CLONE_NEWIPC) == 0;
    if (!privateIpc) {
        // The low 16 bits of the process id, spaced by 4, pick the keys: id 0x1234 gives
        // 0x6E0048D0. The largest offset is 0x3FFFC, far below the 0x01000000 between the three
        // key ranges, so they cannot overlap.
        const uint32_t base = 0x6E000000u + (static_cast<uint32_t>(getpid()) & 0xFFFFu) * 4u;
        p.segmentKeyOffset = base;
        p.semaphoreKeyOffset = base + 0x01000000u;
        p.mutexKeyOffset = base + 0x02000000u;
    }
    return p;
}

void roundTrips(benchmark::State &state, PAVO_Transport_Plugin *t, PAVO_Transport_RecvResource_t r,
                PAVO_Transport_SendResource_t s, const PAVO_Transport_Address_t *to, int32_t port) {
    // The receive buffer of 65536 bytes holds the largest message measured, 65000 bytes.
    std::vector<char> out(static_cast<size_t>(state.range(0)), 'x'), in(65536);
    REDABuffer buffer{static_cast<int32_t>(out.size()), out.data()};
    REDABuffer into{static_cast<int32_t>(in.size()), in.data()};
    for (auto _ : state) {
        t->send(t, &s, to, port, 0, &buffer, 1, nullptr);
        PAVO_Transport_Message_t m{};
        // A receive can come back with no data, so it is repeated until the reply is there;
        // otherwise the next send would overlap this round trip.
        do {
            t->receive_rEA(t, &m, &into, &r, nullptr);
        } while (m.buffer.length <= 0);
        benchmark::DoNotOptimize(m.buffer.pointer);
        if (t->return_loaned_buffer_rEA != nullptr) {
            t->return_loaned_buffer_rEA(t, &r, &m, nullptr);
        }
    }
    char quit[kQuitLength];
    std::memset(quit, kQuit, sizeof(quit));
    REDABuffer last{kQuitLength, quit};
    // Ends the child's echo loop. Without it the caller's waitpid would not return.
    t->send(t, &s, to, port, 0, &last, 1, nullptr);
    PAVO_Transport_Message_t m{};
    REDABuffer into2{static_cast<int32_t>(in.size()), in.data()};
    // Takes the echoed quit message, so that nothing is left in the port when the caller tears it
    // down.
    t->receive_rEA(t, &m, &into2, &r, nullptr);
    if (t->return_loaned_buffer_rEA != nullptr) {
        t->return_loaned_buffer_rEA(t, &r, &m, nullptr);
    }
    // Each message crosses twice, out and back: a 64-byte message counts as 128 bytes per
    // iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * state.range(0));
}

void BM_ShmemRoundTrip(benchmark::State &state) {
    const PAVO_Transport_Shmem_Property_t p = shmemProperty();
    PAVO_Transport_Plugin *t = PAVO_Transport_Shmem_newI(&p, nullptr);
    PAVO_Transport_RecvResource_t r = nullptr;
    int32_t port = 41;
    // The parent's port 41 is created before the fork, so it exists when the child opens its send
    // resource to it.
    t->create_recvresource_rrEA(t, &r, &port, nullptr, 0);
    Pipe ready;
    const pid_t child = fork();
    if (child == 0) {
        // The child makes its own plugin instead of using the parent's, which it inherited through
        // fork.
        PAVO_Transport_Plugin *ct = PAVO_Transport_Shmem_newI(&p, nullptr);
        PAVO_Transport_RecvResource_t cr = nullptr;
        int32_t cport = 42;
        ct->create_recvresource_rrEA(ct, &cr, &cport, nullptr, 0);
        PAVO_Transport_SendResource_t cs = nullptr;
        ct->create_sendresource_srEA(ct, &cs, nullptr, 41, 0);
        // Sent only once port 42 exists, since the parent opens its send resource to that port as
        // soon as get returns.
        ready.put(1);
        std::vector<char> scratch(65536);
        echo(ct, cr, cs, nullptr, 41, scratch);
        ct->destroy_sendresource_srEA(ct, &cs);
        ct->destroy_recvresource_rrEA(ct, &cr);
        ct->delete_cEA(ct, nullptr);
        // _exit skips the exit handlers and the stdio flush, which belong to the parent's
        // benchmark run.
        _exit(0);
    }
    ready.get();
    PAVO_Transport_SendResource_t s = nullptr;
    t->create_sendresource_srEA(t, &s, nullptr, 42, 0);
    roundTrips(state, t, r, s, nullptr, 42);
    // The child is reaped before the parent destroys the port the child was sending to.
    waitpid(child, nullptr, 0);
    t->destroy_sendresource_srEA(t, &s);
    t->destroy_recvresource_rrEA(t, &r);
    t->delete_cEA(t, nullptr);
}

PAVO_Transport_Plugin *udpTransport() {
    PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    p.disable_interface_tracking = 1;
    p.send_ping = 0;
    p.send_socket_buffer_size = 1 << 20;
    p.recv_socket_buffer_size = 1 << 20;
    return PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
}

void BM_UdpLoopbackRoundTrip(benchmark::State &state) {
    PAVO_Transport_Address_t loop{};
    // The IPv4 address sits in the last four bytes of the 16-byte address: bytes 12 to 15 become
    // 127.0.0.1.
    loop.network_ordered_value[12] = 127;
    loop.network_ordered_value[15] = 1;
    PAVO_Transport_Plugin *t = udpTransport();
    PAVO_Transport_RecvResource_t r = nullptr;
    // Zero leaves the choice of port to the transport, which writes it back here. The child reads
    // the chosen value from its copy of this variable, so the call must come before fork.
    int32_t port = 0;
    t->create_recvresource_rrEA(t, &r, &port, nullptr, 0);
    Pipe ready;
    const pid_t child = fork();
    if (child == 0) {
        PAVO_Transport_Plugin *ct = udpTransport();
        PAVO_Transport_RecvResource_t cr = nullptr;
        int32_t cport = 0;
        ct->create_recvresource_rrEA(ct, &cr, &cport, nullptr, 0);
        PAVO_Transport_SendResource_t cs = nullptr;
        ct->create_sendresource_srEA(ct, &cs, &loop, port, 0);
        // The child's port is chosen after the fork, so the pipe is the parent's only way to learn
        // it.
        ready.put(cport);
        std::vector<char> scratch(65536);
        echo(ct, cr, cs, &loop, port, scratch);
        _exit(0);
    }
    const int32_t childPort = ready.get();
    PAVO_Transport_SendResource_t s = nullptr;
    t->create_sendresource_srEA(t, &s, &loop, childPort, 0);
    roundTrips(state, t, r, s, &loop, childPort);
    waitpid(child, nullptr, 0);
    t->destroy_sendresource_srEA(t, &s);
    t->destroy_recvresource_rrEA(t, &r);
    t->delete_cEA(t, nullptr);
}

} // namespace

// Wall-clock time is used because the parent spends much of a round trip waiting for the child,
// which its own CPU time would not show.
BENCHMARK(BM_ShmemRoundTrip)->Arg(64)->Arg(65000)->UseRealTime();
BENCHMARK(BM_UdpLoopbackRoundTrip)->Arg(64)->Arg(65000)->UseRealTime();
BENCHMARK_MAIN();
