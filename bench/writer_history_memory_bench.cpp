// Cost of one sample through the in-memory writer history in steady state:
// add, give the loan back, acknowledge (every sample, or every 100th), and
// the reclaim that follows. Payloads are empty; the driver is a stand-in.
// The heapAllocs counter is the tracked heap's allocations per sample inside
// the timed loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "osapi/osapi_heapMonitor.h"
#include "writer_history/writer_history_memory.h"

namespace {

const int kHeapMonitoring = MOXOsapiHeap_enableMonitoring();

char g_payload[1];

struct Stand {
    PRESWriterHistoryDriverPluginCallbacks record{};
    Stand() {
        record.newAllocator = [](void *p, int32_t, int32_t, int32_t) -> void * { return p; };
        record.deleteAllocator = [](void *) {};
        record.getBuffer = [](void *, REDABuffer *b, uint16_t) {
            b->pointer = g_payload;
            b->length = 0;
            return 1;
        };
        record.returnBuffer = [](void *, REDABuffer *) {};
    }
};

struct Config {
    int historyKind;
    int depth;
    int maxSamples;
    int durable;
};

int64_t allocations() {
    MOXOsapiHeapStats s{};
    MOXOsapiHeap_statGet(&s);
    return s.allocationCount;
}

void run(benchmark::State &state, const Config &c) {
    const int instances = static_cast<int>(state.range(0));
    const int ackEvery = static_cast<int>(state.range(1));
    Stand stand;
    MOXEncapsulationInfo encapsulation{0, 0, 0, 0};
    PAVO_WriterHistory_BufferProperty sizes{0, 4};
    PAVO_WriterHistory_BufferProperty keys{16, 4};
    PAVO_WriterHistory_Property p{};
    p.initialSamples = c.maxSamples > 0 ? c.maxSamples : 64;
    p.maxSamples = c.maxSamples;
    p.samplesIncrement = -1;
    p.initialInstances = instances;
    p.maxInstances = -1;
    p.instancesIncrement = -1;
    p.maxSamplesPerInstance = -1;
    p.instanceHashBuckets = 1031;
    p.historyKind = c.historyKind;
    p.historyDepth = c.depth;
    p.keepAcknowledgedSamples = c.durable;
    p.lifespan = MOX_NTP_TIME_INFINITE;
    p.sessionCount = 1;
    p.maxBatches = -1;
    p.sampleMetaDataSize = {64, 8};
    p.sampleInlineQosSize = {64, 8};
    p.filterStatusCapacity = -1;
    p.encapsulations = &encapsulation;
    p.encapsulationCount = 1;
    p.sampleSerializedDataSize = &sizes;
    p.instanceKeyDataSize = &keys;
    p.instanceKeyDataMaxSize = -1;
    p.initialSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    p.maxRemoteReaders = -1;
    p.maxVirtualWriters = -1;
    p.virtualWritersIncrement = -1;
    p.autopurgeUnregisteredInstanceDelay = MOX_NTP_TIME_INFINITE;
    p.autopurgeDisposedInstanceDelay = MOX_NTP_TIME_INFINITE;
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    PAVO_WriterHistory_MemoryPlugin_create(&plugin);
    PAVO_WriterHistory_Handle h = nullptr;
    const MIGRtpsGuid g{1, 2, 3, 4};
    if (plugin->createHistory(plugin, &h, &p, &stand.record, &g, &g, nullptr, nullptr, nullptr,
                              nullptr, nullptr) != 0) {
        state.SkipWithError("createHistory failed");
        plugin->destroy(plugin);
        return;
    }
    const MOXNtpTime now{1, 0};
    int64_t written = 0;
    auto step = [&]() {
        MIGRtpsKeyHash k{};
        const auto n = static_cast<uint32_t>(written % instances);
        std::memcpy(k.value, &n, sizeof n);
        k.length = 16;
        PAVO_WriterHistory_Sample *samples[1] = {};
        int32_t ids[1] = {};
        int count = 0;
        if (plugin->addSample(plugin, &count, samples, ids, nullptr, nullptr, h, 0, &k, &now,
                              g_payload, nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr,
                              nullptr) != 0 ||
            count != 1) {
            return false;
        }
        const REDASequenceNumber next{
            0, static_cast<uint32_t>(samples[0]->generatorSample.sn.low + 1)};
        plugin->returnSampleLoan(plugin, nullptr, h, samples[0], &now, nullptr);
        ++written;
        if (written % ackEvery == 0) {
            int changed = 0;
            plugin->changeFirstNonReclaimableSn(plugin, &changed, h, 0, nullptr, &next, &now,
                                                nullptr);
        }
        return true;
    };
    // Warm up to steady state: every instance and a full history.
    for (int i = 0; i < instances + (c.maxSamples > 0 ? c.maxSamples : 0) + ackEvery; ++i) {
        if (!step()) {
            state.SkipWithError("addSample failed in warm-up");
            break;
        }
    }
    const int64_t before = allocations();
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError("addSample failed");
            break;
        }
    }
    state.counters["heapAllocs"] = benchmark::Counter(static_cast<double>(allocations() - before),
                                                      benchmark::Counter::kAvgIterations);
    state.counters["monitored"] = kHeapMonitoring;
    plugin->destroyHistory(plugin, h, nullptr);
    plugin->destroy(plugin);
}

void KeepLast1Volatile(benchmark::State &state) {
    run(state, Config{0, 1, -1, 0});
}
void KeepAllVolatile(benchmark::State &state) {
    run(state, Config{1, 1, 10000, 0});
}
void KeepAllDurable(benchmark::State &state) {
    run(state, Config{1, 1, 10000, 1});
}

} // namespace

BENCHMARK(KeepLast1Volatile)->Args({1, 1})->Args({1000, 1});
BENCHMARK(KeepAllVolatile)->Args({1, 1})->Args({1000, 1})->Args({1, 100})->Args({1000, 100});
BENCHMARK(KeepAllDurable)->Args({1, 1});
BENCHMARK_MAIN();
