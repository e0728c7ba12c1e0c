// One datagram sent and received over loopback through the UDP transport,
// beside plain sendto/recvfrom on the very same two sockets, by size.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

#include "transport/transport_udpv4.h"
#include "udp/UdpData.h"

namespace {

struct Pair {
    PAVO_Transport_Plugin *t = nullptr;
    PAVO_Transport_SendResource_t send = nullptr;
    PAVO_Transport_RecvResource_t recv = nullptr;
    int32_t port = 0;
    PAVO_Transport_Address_t loop{};

    Pair() {
        PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        p.port_offset = 0;
        p.send_ping = 0;
        p.send_socket_buffer_size = 1 << 20;
        p.recv_socket_buffer_size = 1 << 20;
        t = PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        loop.network_ordered_value[12] = 127;
        loop.network_ordered_value[15] = 1;
        t->create_recvresource_rrEA(t, &recv, &port, nullptr, 0);
        t->create_sendresource_srEA(t, &send, &loop, port, 0);
    }
    ~Pair() {
        t->destroy_sendresource_srEA(t, &send);
        t->destroy_recvresource_rrEA(t, &recv);
        t->delete_cEA(t, nullptr);
    }
    int sendSocket() const {
        // The handle is opaque to callers; the cast holds because this resource was made by the
        // UDP transport.
        return static_cast<PAVO_Transport_UDP_SendResource_t *>(send)->socket;
    }
    int recvSocket() const {
        return static_cast<PAVO_Transport_UDP_RecvResource_t *>(recv)->socket;
    }
};

void BM_UdpTransportSendReceive(benchmark::State &state) {
    Pair pair;
    std::vector<char> out(static_cast<size_t>(state.range(0)), 'x'), in(65536);
    REDABuffer buffer{static_cast<int32_t>(out.size()), out.data()};
    REDABuffer into{static_cast<int32_t>(in.size()), in.data()};
    for (auto _ : state) {
        pair.t->send(pair.t, &pair.send, &pair.loop, pair.port, 0, &buffer, 1, nullptr);
        PAVO_Transport_Message_t message{};
        pair.t->receive_rEA(pair.t, &message, &into, &pair.recv, nullptr);
        benchmark::DoNotOptimize(message.buffer.length);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RawSendtoRecvfrom(benchmark::State &state) {
    Pair pair;
    std::vector<char> out(static_cast<size_t>(state.range(0)), 'x'), in(65536);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The transport reports the port in host order, while sockaddr_in wants network order.
    to.sin_port = htons(static_cast<uint16_t>(pair.port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int s = pair.sendSocket(), r = pair.recvSocket();
    for (auto _ : state) {
        sendto(s, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
        sockaddr_in from{};
        // recvfrom overwrites the length with the size of the address it stored, so it is set
        // again for each call.
        socklen_t length = sizeof(from);
        benchmark::DoNotOptimize(
            recvfrom(r, in.data(), in.size(), 0, reinterpret_cast<sockaddr *>(&from), &length));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// 65000 stands for 64 KiB: the largest UDPv4 payload is 65507 bytes.
BENCHMARK(BM_UdpTransportSendReceive)->Arg(64)->Arg(1024)->Arg(65000);
// The sizes match those of the transport's benchmark, so the results can be compared row by row.
BENCHMARK(BM_RawSendtoRecvfrom)->Arg(64)->Arg(1024)->Arg(65000);

} // namespace

BENCHMARK_MAIN();
