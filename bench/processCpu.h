// The CPU time of the whole process (every thread of both ends of a run), so
// that a throughput benchmark can report what a sample costs besides how fast
// it went: on a shared machine the rate depends on the neighbours, the CPU
// time per sample much less.
#ifndef bench_processCpu_h
#define bench_processCpu_h
#include <time.h>

#include <benchmark/benchmark.h>

#include <cstdint>

namespace pavo::bench {

inline double processCpuSeconds() {
    timespec t{};
    (void)clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// cpu_us: the process's CPU microseconds per sample since `since`.
inline void setCpuPerSample(benchmark::State &state, uint64_t samples, double since) {
    if (samples != 0) {
        state.counters["cpu_us"] =
            (processCpuSeconds() - since) * 1e6 / static_cast<double>(samples);
    }
}

} // namespace pavo::bench

#endif
