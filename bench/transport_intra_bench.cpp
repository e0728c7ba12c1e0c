// The intra-process transport's send, receive and loan return on one thread,
// by message size, and the binding-ping recogniser over a typical message.
#include <benchmark/benchmark.h>

#include <vector>

#include "log/log_mask.h"
#include "transport/transport_intra.h"
#include "transport/transport_wan.h"

namespace {

void BM_IntraSendReceive(benchmark::State &state) {
    PAVO_Transport_Plugin *t = PAVO_Transport_Intra_newI(nullptr, nullptr);
    std::vector<char> bytes(static_cast<size_t>(state.range(0)), 'x');
    REDABuffer buffer{static_cast<int32_t>(bytes.size()), bytes.data()};
    PAVO_Transport_SendResource_t send = nullptr;
    PAVO_Transport_RecvResource_t recv = nullptr;
    for (auto _ : state) {
        t->send(t, &send, nullptr, 1, 0, &buffer, 1, nullptr);
        PAVO_Transport_Message_t message{};
        t->receive_rEA(t, &message, nullptr, &recv, nullptr);
        benchmark::DoNotOptimize(message.buffer.pointer);
        t->return_loaned_buffer_rEA(t, &recv, &message, nullptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    t->delete_cEA(t, nullptr);
}
BENCHMARK(BM_IntraSendReceive)->Arg(64)->Arg(1024)->Arg(9216);

void BM_ContainsBindingPing(benchmark::State &state) {
    // Header, INFO_TS, then a 64-byte DATA: no ping, so the whole walk runs.
    std::vector<unsigned char> m(20, 0);
    m.insert(m.end(), {0x09, 0x01, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
    m.insert(m.end(), {0x15, 0x01, 0x40, 0x00});
    m.resize(m.size() + 64, 0);
    REDABuffer message{static_cast<int32_t>(m.size()), reinterpret_cast<char *>(m.data())};
    for (auto _ : state) {
        benchmark::DoNotOptimize(PAVO_Transport_UDP_WAN_containsSerializedBindingPing(&message));
    }
}
BENCHMARK(BM_ContainsBindingPing);

} // namespace

BENCHMARK_MAIN();
