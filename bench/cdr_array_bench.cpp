// Serializing and deserializing 1 MiB of 4- and 8-byte primitives, in native
// and swapped byte order, next to a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"

namespace {

// Divides evenly by both widths in use, so a pass covers exactly kBytes: 262144 elements of 4
// bytes or 131072 of 8.
constexpr size_t kBytes = 1u << 20;

// Built before the timed loop, so allocation and the pattern fill stay out of the measurement. The
// stream works on wire's storage, so wire must not be resized afterwards.
struct Fixture {
    std::vector<char> wire = std::vector<char>(kBytes + 16);
    std::vector<char> memory = std::vector<char>(kBytes);
    MOXCdrStream stream;

    explicit Fixture(bool swap) {
        for (size_t i = 0; i < memory.size(); ++i) {
            // The cast keeps the low byte: i = 20 gives 260, stored as 4.
            memory[i] = static_cast<char>(i * 13);
        }
        MOXCdrStream_init(&stream);
        MOXCdrStream_setBuffer(&stream, wire.data(), static_cast<uint32_t>(wire.size()));
        stream.needByteSwap = swap ? 1 : 0;
    }
};

void serialize(benchmark::State &state, int kind, uint32_t width, bool swap) {
    Fixture f(swap);
    const uint32_t count = static_cast<uint32_t>(kBytes / width);
    for (auto _ : state) {
        // Without the rewind, a second pass would start behind the first with only 16 bytes of
        // wire left.
        MOXCdrStream_resetPosition(&f.stream);
        if (!MOXCdrStream_serializePrimitiveArray(&f.stream, f.memory.data(), count, kind)) {
            state.SkipWithError("serialize failed");
        }
        // Together with the clobber below, makes the compiler treat the written bytes as observed,
        // so it cannot drop the stores.
        benchmark::DoNotOptimize(f.wire.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// Nothing is serialized first, so the input is wire's initial zero bytes.
void deserialize(benchmark::State &state, int kind, uint32_t width, bool swap) {
    Fixture f(swap);
    const uint32_t count = static_cast<uint32_t>(kBytes / width);
    for (auto _ : state) {
        MOXCdrStream_resetPosition(&f.stream);
        if (!MOXCdrStream_deserializePrimitiveArray(&f.stream, f.memory.data(), count, kind)) {
            state.SkipWithError("deserialize failed");
        }
        benchmark::DoNotOptimize(f.memory.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// Uses only the fixture's two buffers; the swap argument has no effect here.
void memcpyBaseline(benchmark::State &state) {
    Fixture f(false);
    for (auto _ : state) {
        std::memcpy(f.wire.data(), f.memory.data(), kBytes);
        benchmark::DoNotOptimize(f.wire.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

} // namespace

BENCHMARK(memcpyBaseline);
// The width must match the kind's element size: passing 4 with the 8-byte kind would ask for
// 262144 * 8 bytes, twice what memory holds.
BENCHMARK_CAPTURE(serialize, long_native, MOX_CDR_LONG_TYPE, 4, false);
BENCHMARK_CAPTURE(serialize, long_swapped, MOX_CDR_LONG_TYPE, 4, true);
BENCHMARK_CAPTURE(serialize, double_native, MOX_CDR_DOUBLE_TYPE, 8, false);
BENCHMARK_CAPTURE(serialize, double_swapped, MOX_CDR_DOUBLE_TYPE, 8, true);
BENCHMARK_CAPTURE(deserialize, long_native, MOX_CDR_LONG_TYPE, 4, false);
BENCHMARK_CAPTURE(deserialize, long_swapped, MOX_CDR_LONG_TYPE, 4, true);
BENCHMARK_CAPTURE(deserialize, double_native, MOX_CDR_DOUBLE_TYPE, 8, false);
BENCHMARK_CAPTURE(deserialize, double_swapped, MOX_CDR_DOUBLE_TYPE, 8, true);

BENCHMARK_MAIN();
