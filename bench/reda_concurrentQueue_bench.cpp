// The concurrent queue's message cycle (reserve, commit, take, release) stays
// constant-time and allocation-free; this measures one cycle per message size
// and a burst that fills the ring before it is drained.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "reda/reda_concurrentQueue.h"

namespace {

// Queue keeps a ring together with the heap block it is built in, so a benchmark makes both as one
// local object. Writing and reading run on the same thread, and a pass releases the slots it
// filled before the next pass begins.
struct Queue {
    std::vector<uint64_t> memory;
    REDAConcurrentQueue q{};
    Queue(int32_t count, int32_t sizeMax) {
        // Room is asked for count messages of the largest size at once: 64 messages of 1024 bytes
        // give a total of 65536.
        const int32_t bytes = REDAConcurrentQueue_getSizeRequired(
            sizeMax, count, sizeMax * count, REDA_CONCURRENT_QUEUE_VERSION_DEFAULT);
        // Eight-byte words keep the block aligned, and the extra word covers the remainder: 100
        // bytes would get 13 words, which is 104 bytes.
        memory.resize(size_t(bytes) / 8 + 1);
        REDAConcurrentQueue_create(&q, count, sizeMax, memory.data(), bytes);
    }
};

void BM_MessageCycle(benchmark::State &state) {
    const int32_t size = static_cast<int32_t>(state.range(0));
    Queue queue(64, size);
    std::vector<char> payload(size_t(size), 'p');
    for (auto _ : state) {
        int32_t slot;
        void *p;
        REDAConcurrentQueue_startWriteEA(&queue.q, &slot, &p, size, 1);
        std::memcpy(p, payload.data(), payload.size());
        REDAConcurrentQueue_finishWrite(&queue.q, slot);
        void *got;
        benchmark::DoNotOptimize(REDAConcurrentQueue_startReadEA(&queue.q, &slot, &got, 2));
        REDAConcurrentQueue_finishReadEA(&queue.q, slot);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_MessageCycle)->Arg(64)->Arg(1024)->Arg(65536);

void BM_FillThenDrain(benchmark::State &state) {
    const int32_t count = static_cast<int32_t>(state.range(0));
    Queue queue(count, 256);
    for (auto _ : state) {
        int32_t slot;
        void *p;
        // The burst ends when a reserve is refused, so the ring's own limit stops it.
        while (REDAConcurrentQueue_startWriteEA(&queue.q, &slot, &p, 200, 1)) {
            REDAConcurrentQueue_finishWrite(&queue.q, slot);
        }
        while (REDAConcurrentQueue_startReadEA(&queue.q, &slot, &p, 2) > 0) {
            REDAConcurrentQueue_finishReadEA(&queue.q, slot);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_FillThenDrain)->Arg(16)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
