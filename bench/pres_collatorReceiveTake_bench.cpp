// One sample through the keyed reader queue per iteration: a DATA from one
// reliable ordered writer sending in order, with an inline key hash, given
// to newData (decode, store, deserialization, commit), then taken and the
// loan finished, in steady state. Next to it the raw XCDR deserializer runs
// the same program on the same payload; the difference is the queue's own
// cost (also against the same deserializer called through the reader's
// type plugin, which the queue calls). Variants: keep last 1 and keep all,
// 1 and 1,000 instances (written round robin), 64 B and 1 KiB samples of
// the flat type of xcdrBenchTypes.h, XCDR2 in the host's byte order. And a
// burst of new instances received at one time, per instance, and the
// departure of a writer that held many instances, per instance.
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "log/log_mask.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_log.h"
#include "pres/pres_typePlugin.h"
#include "presCollatorBench.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_stream.h"

namespace {

using namespace xcdrbench;
using namespace presbench;

void BM_ReceiveTake(benchmark::State &state) {
    const bool keepAll = state.range(0) != 0;
    const auto instances = static_cast<uint32_t>(state.range(1));
    const auto bytes = static_cast<uint32_t>(state.range(2));
    PRESLog_setBitmaps(0, 0);
    Queue queue(keepAll, instances, bytes);
    if (!queue.ready()) {
        state.SkipWithError("no queue");
        return;
    }
    // Reception and source times advance by about a microsecond a sample,
    // as they do for a writer sending in order (a constant time would make
    // every instance look equally old to the touch lists).
    MOXNtpTime timestamp{5, 0}, now{10, 0};
    constexpr uint32_t kStep = 4295; // 2^32 / 10^6
    int64_t sn = 0;
    int64_t failures = 0;
    for (auto _ : state) {
        ++sn;
        for (MOXNtpTime *t : {&timestamp, &now}) {
            t->sec += t->frac > 0xFFFFFFFFu - kStep ? 1 : 0;
            t->frac += kStep;
        }
        if (!queue.receiveAndTake(sn, static_cast<uint32_t>(sn % instances), &timestamp, &now)) {
            ++failures;
        }
    }
    if (failures != 0) {
        state.SkipWithError("a sample was not received and taken");
    }
    state.counters["instances"] = instances;
}

// A burst: the first samples of N new instances, all received at the same
// time (one datagram's worth, or a clock that has not moved), each taken.
// The time per instance stays flat as N grows when a new instance joins its
// writer's instance list without walking it.
void BM_NewInstanceBurst(benchmark::State &state) {
    const auto instances = static_cast<uint32_t>(state.range(0));
    PRESLog_setBitmaps(0, 0);
    int64_t failures = 0;
    for (auto _ : state) {
        // Only the burst is timed (manual time): making and deleting the
        // queue is not.
        auto queue = std::make_unique<Queue>(false, instances, 64);
        if (!queue->ready()) {
            state.SkipWithError("no queue");
            return;
        }
        MOXNtpTime timestamp{5, 0}, now{10, 0};
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < instances; ++i) {
            if (!queue->receiveAndTake(int64_t{i} + 1, i, &timestamp, &now)) {
                ++failures;
            }
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    if (failures != 0) {
        state.SkipWithError("a sample was not received and taken");
    }
    state.counters["per_instance"] = benchmark::Counter(
        static_cast<double>(instances),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A writer that goes while the reader holds its N instances, each touched
// at its own time: every instance moves to the no-writers list, per
// instance. The time per instance stays flat as N grows when each move
// starts where the one before it went instead of walking the list.
void BM_WriterGoneManyInstances(benchmark::State &state) {
    const auto instances = static_cast<uint32_t>(state.range(0));
    PRESLog_setBitmaps(0, 0);
    int64_t failures = 0;
    for (auto _ : state) {
        auto queue = std::make_unique<Queue>(false, instances, 64);
        if (!queue->ready()) {
            state.SkipWithError("no queue");
            return;
        }
        MOXNtpTime timestamp{5, 0}, now{10, 0};
        for (uint32_t i = 0; i < instances; ++i) {
            ++now.frac;
            ++timestamp.frac;
            if (!queue->receiveAndTake(int64_t{i} + 1, i, &timestamp, &now)) {
                ++failures;
            }
        }
        ++now.sec;
        const auto start = std::chrono::steady_clock::now();
        PRESCstReaderCollator_returnRemoteWriterQueue(queue->c, queue->w,
                                                      &queue->readConditionStates, queue->changes,
                                                      &now, &now, 1, nullptr);
        const auto end = std::chrono::steady_clock::now();
        queue->w = nullptr;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    if (failures != 0) {
        state.SkipWithError("a sample was not received and taken");
    }
    state.counters["per_instance"] = benchmark::Counter(
        static_cast<double>(instances),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Deserialize(benchmark::State &state) {
    rawDeserializeBench(state);
}

// The same deserializer as the queue calls it through the reader's type
// plugin (sample from the free list, encapsulation header, program, sample
// back): the part of the queue's figure that is the plugin's, not the
// queue's.
void BM_PluginDeserialize(benchmark::State &state) {
    const auto bytes = static_cast<uint32_t>(state.range(0));
    MOXCdrTypeCode *tc = flatType(bytes);
    Reader reader(tc, bytes);
    std::vector<char> payload = payloadOf(tc, bytes);
    if (reader.deserializer == nullptr || payload.empty()) {
        state.SkipWithError("no program");
        return;
    }
    MOXCdrStream s{};
    for (auto _ : state) {
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, payload.data(), static_cast<uint32_t>(payload.size()));
        void *buffer = nullptr;
        void *sample = reader.plugin.getSample(&reader, &buffer);
        int drop = 0;
        if (sample == nullptr ||
            !reader.plugin.deserialize(&reader, &sample, &drop, &s, 1, 1, nullptr)) {
            state.SkipWithError("deserialization failed");
            break;
        }
        benchmark::DoNotOptimize(sample);
        benchmark::ClobberMemory();
        reader.plugin.returnSample(&reader, sample, buffer);
    }
}

} // namespace

BENCHMARK(BM_ReceiveTake)
    ->ArgNames({"keepAll", "instances", "bytes"})
    ->ArgsProduct({{0, 1}, {1, 1000}, {64, 1024}});
BENCHMARK(BM_NewInstanceBurst)
    ->ArgNames({"instances"})
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriterGoneManyInstances)
    ->ArgNames({"instances"})
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deserialize)->ArgNames({"bytes"})->Arg(64)->Arg(1024);
BENCHMARK(BM_PluginDeserialize)->ArgNames({"bytes"})->Arg(64)->Arg(1024);
BENCHMARK_MAIN();
