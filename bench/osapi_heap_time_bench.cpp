// The heap's plain paths next to the system allocator, CRC-32 throughput and
// the NTP time conversions that run on every send and receive.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "osapi/osapi_heap.h"
#include "osapi/osapi_time.h"

namespace {

// Both allocation benchmarks take this 96-byte size, so heapStructure and systemCalloc can be
// compared directly.
struct Record {
    char bytes[96];
};

void heapStructure(benchmark::State &state) {
    for (auto _ : state) {
        Record *r = nullptr;
        MOXOsapiHeap_allocateStructure(&r, struct Record);
        benchmark::DoNotOptimize(r);
        MOXOsapiHeap_freeStructure(r);
    }
}
BENCHMARK(heapStructure);

void systemCalloc(benchmark::State &state) {
    for (auto _ : state) {
        void *r = calloc(1, sizeof(Record));
        // Letting the pointer escape keeps the compiler from removing the calloc and free pair as
        // dead code.
        benchmark::DoNotOptimize(r);
        free(r);
    }
}
BENCHMARK(systemCalloc);

void heapAlignedBuffer(benchmark::State &state) {
    for (auto _ : state) {
        unsigned char *b = nullptr;
        // Asks for 256 bytes on a 64-byte boundary; the block goes back through the matching
        // aligned free, not the plain one.
        MOXOsapiHeap_allocateBufferAligned(&b, 256, 64);
        benchmark::DoNotOptimize(b);
        MOXOsapiHeap_freeBufferAligned(b);
    }
}
BENCHMARK(heapAlignedBuffer);

void crc32(benchmark::State &state) {
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)));
    // The cast keeps the low eight bits, so index 9 gives 279 - 256 = 23. As 31 is odd, all 256
    // byte values occur before the pattern repeats.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 31);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            MOXOsapiUtility_crc32(data.data(), static_cast<uint32_t>(data.size()), 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(crc32)->Arg(64)->Arg(1500)->Arg(65536);

void ntpUsecRoundTrip(benchmark::State &state) {
    uint32_t us = 0;
    for (auto _ : state) {
        MOXNtpTime t;
        MOXNtpTime_packFromUsec(t, 5, us);
        int64_t s;
        uint32_t back;
        MOXNtpTime_unpackToUsec(s, back, t);
        benchmark::DoNotOptimize(back);
        benchmark::DoNotOptimize(s);
        // The modulus keeps the microseconds below one second: after 997794 comes 1005713, which
        // wraps to 5713. Varying the input stops the conversion from being folded to a constant.
        us = (us + 7919) % 1000000;
    }
}
BENCHMARK(ntpUsecRoundTrip);

void ntpAdd(benchmark::State &state) {
    // These fractions sum to 0x110000000, which exceeds 32 bits, so the first addition has a carry
    // into the seconds.
    MOXNtpTime a = {100, 0x80000000u}, b = {0, 0x90000000u}, r;
    for (auto _ : state) {
        MOXNtpTime_add(r, a, b);
        benchmark::DoNotOptimize(r);
        // Unsigned wraparound leaves a.sec alone. A carry arises only while a.frac is at least
        // 0x70000000, so a long run covers both cases.
        a.frac += 12345;
    }
}
BENCHMARK(ntpAdd);

} // namespace

BENCHMARK_MAIN();
