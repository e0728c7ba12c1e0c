// Cost of one sample through the in-memory writer history in steady state:
// add, give the loan back, acknowledge (every sample, or every 100th), and
// the reclaim that follows. Payloads are empty; the driver is a stand-in.
// The heapAllocs counter is the tracked heap's allocations per sample inside
// the timed loop. Two more cases: samples batched ten to a batch (groups of
// one sample added to the open batch, the batch flushed, its loan given back
// and acknowledged), and a writer with an application-acknowledging reader
// that acknowledges what it has every ackEvery samples (each iteration is
// one sample in both). And the lookup of a repair: one sample found by number
// in a history of unacknowledged samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "clock/clock_clock.h"
#include "mig/mig_rtpsAppAck.h"
#include "osapi/osapi_heapMonitor.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_intervalList.h"
#include "writerHistoryBench.h"
#include "writer_history/writer_history_memory.h"

namespace {

// Drives the history plugin through its function table as a writer would: add a sample, return its
// loan, then move the first non-reclaimable number past it so its slot can be reused. Each case
// wraps this cycle in a step lambda, repeats it untimed until the history is in steady state, and
// runs the same lambda in the timed loop. Allocations are the difference of two readings of a
// cumulative counter. Monitoring is switched on here, during static initialization, so it is
// active before main creates a history.
const int kHeapMonitoring = MOXOsapiHeap_enableMonitoring();

char g_payload[1];

// Driver callbacks that do no work, so their cost stays out of the figures. Every getBuffer call
// hands out the same g_payload with length 0, and returnBuffer has nothing to release. The history
// is given a pointer to record, so a Stand must outlive the history made with it.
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

// The settings in which the cases differ. A historyKind of 0 is used for keep-last and 1 for
// keep-all; a maxSamples of -1 means no limit.
struct Config {
    int historyKind;
    int depth;
    int maxSamples;
    int durable;
};

// A running total since monitoring began, so a caller takes one reading before its loop and
// subtracts it from a later one.
int64_t allocations() {
    MOXOsapiHeapStats s{};
    MOXOsapiHeap_statGet(&s);
    return s.allocationCount;
}

// Storage for the arrays the property only points to. It is kept apart from the property so that
// propertyOf can return by value without leaving pointers to its own locals.
struct Layout {
    MOXEncapsulationInfo encapsulation{0, 0, 0, 0};
    PAVO_WriterHistory_BufferProperty sizes{0, 4};
    PAVO_WriterHistory_BufferProperty keys{16, 4};
};

PAVO_WriterHistory_Property propertyOf(const Config &c, int instances, Layout &layout) {
    MOXEncapsulationInfo &encapsulation = layout.encapsulation;
    PAVO_WriterHistory_BufferProperty &sizes = layout.sizes;
    PAVO_WriterHistory_BufferProperty &keys = layout.keys;
    PAVO_WriterHistory_Property p{};
    // A bounded history starts at its full size: a maximum of 10000 gives 10000 at once, while -1
    // starts with 64.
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
    // Points into the caller's Layout, which must therefore live as long as the property is used.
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
    // The value for unbatched writing; runBatches replaces it with its batch size.
    p.maxSamplesPerBatch = 1;
    return p;
}

// A memory plugin and its history of p for the writer g; false (the
// benchmark skipped, the plugin destroyed) when the history cannot be made.
bool createHistory(benchmark::State &state, Stand &stand, const PAVO_WriterHistory_Property &p,
                   const MIGRtpsGuid &g, PAVO_WriterHistory_Plugin *&plugin,
                   PAVO_WriterHistory_Handle &h) {
    PAVO_WriterHistory_MemoryPlugin_create(&plugin);
    if (plugin->createHistory(plugin, &h, &p, &stand.record, &g, &g, nullptr, nullptr, nullptr,
                              nullptr, nullptr) != 0) {
        state.SkipWithError("createHistory failed");
        // On failure the plugin is already gone when the caller sees false, so the caller just
        // returns. On success the caller owns both and destroys the history before the plugin.
        plugin->destroy(plugin);
        return false;
    }
    return true;
}

using whbench::keyOf;

void run(benchmark::State &state, const Config &c) {
    const int instances = static_cast<int>(state.range(0));
    const int ackEvery = static_cast<int>(state.range(1));
    Stand stand;
    Layout layout;
    const PAVO_WriterHistory_Property p = propertyOf(c, instances, layout);
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    PAVO_WriterHistory_Handle h = nullptr;
    const MIGRtpsGuid g{1, 2, 3, 4};
    if (!createHistory(state, stand, p, g, plugin, h)) {
        return;
    }
    const MOXNtpTime now{1, 0};
    int64_t written = 0;
    auto step = [&]() {
        // Samples go round the instances in turn: with 1000 instances, sample 1001 has key 1.
        const MIGRtpsKeyHash k = keyOf(written, instances);
        PAVO_WriterHistory_Sample *samples[1] = {};
        int32_t ids[1] = {};
        int count = 0;
        // Success is a return of 0 with exactly one sample handed out; the code below reads
        // samples[0] without another check.
        if (plugin->addSample(plugin, &count, samples, ids, nullptr, nullptr, h, 0, &k, &now,
                              g_payload, nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr,
                              nullptr) != 0 ||
            count != 1) {
            return false;
        }
        // One past the sample just written: number 7 gives 8, which makes everything up to 7
        // reclaimable. It is computed before the loan goes back, as samples[0] is not to be read
        // afterwards. The high word is fixed at 0, so the numbers must fit in the low one.
        const REDASequenceNumber next{
            0, static_cast<uint32_t>(samples[0]->generatorSample.sn.low + 1)};
        plugin->returnSampleLoan(plugin, nullptr, h, samples[0], &now, nullptr);
        ++written;
        // With ackEvery at 100 only samples 100, 200 and so on acknowledge, and each of those
        // calls releases the 100 samples up to it.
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
            // After SkipWithError the timed loop below runs no iterations, so breaking out is
            // enough and the clean-up still happens.
            state.SkipWithError("addSample failed in warm-up");
            break;
        }
    }
    // Read after the warm-up, so the allocations that fill the history are not charged to the
    // timed samples.
    const int64_t before = allocations();
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError("addSample failed");
            break;
        }
    }
    // kAvgIterations divides the total by the iterations, which gives allocations per sample.
    state.counters["heapAllocs"] = benchmark::Counter(static_cast<double>(allocations() - before),
                                                      benchmark::Counter::kAvgIterations);
    // Reports what enabling the monitoring returned, next to the heapAllocs figure that depends on
    // it.
    state.counters["monitored"] = kHeapMonitoring;
    plugin->destroyHistory(plugin, h, nullptr);
    plugin->destroy(plugin);
}

MOXNtpTime g_now{1, 0};
// A clock that always reads g_now, which nothing here changes, so time stands still for the
// batched history. The other cases pass no clock.
MOXClock g_clock = [] {
    MOXClock c{};
    c.getTime = [](MOXClock *, MOXNtpTime *out) {
        *out = g_now;
        return 1;
    };
    return c;
}();

// Batches of perBatch samples, one sample per group.
void runBatches(benchmark::State &state) {
    const int instances = static_cast<int>(state.range(0));
    const int perBatch = static_cast<int>(state.range(1));
    Stand stand;
    Layout layout;
    // Keep-all with at most 10000 samples and nothing kept after acknowledgement, as in
    // KeepAllVolatile.
    PAVO_WriterHistory_Property p = propertyOf(Config{1, 1, 10000, 0}, instances, layout);
    p.batchingEnabled = 1;
    p.maxSamplesPerBatch = perBatch;
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    PAVO_WriterHistory_MemoryPlugin_create(&plugin);
    PAVO_WriterHistory_Handle h = nullptr;
    const MIGRtpsGuid g{1, 2, 3, 4};
    if (plugin->createHistory(plugin, &h, &p, &stand.record, &g, &g, nullptr, &g_clock, nullptr,
                              nullptr, nullptr) != 0) {
        state.SkipWithError("createHistory failed");
        plugin->destroy(plugin);
        return;
    }
    int32_t session = 0;
    int64_t written = 0;
    // Groups in the open batch. Zero means that no batch is open, and the next step then asks for
    // one.
    int inBatch = 0;
    auto step = [&]() {
        if (inBatch == 0) {
            PAVO_WriterHistory_Sample *batch = nullptr;
            if (plugin->getBatchInProgress(plugin, &batch, h, 1, &session, nullptr, 0, 0, nullptr,
                                           nullptr, nullptr) != 0) {
                return false;
            }
        }
        PRESWriterHistoryDriverBatchSampleGroup group{};
        group.kind = 0;
        group.sampleCount = 1;
        group.keyHash = keyOf(written, instances);
        group.sessionCount = 1;
        group.sessionIdInline = session;
        // The group points at its own inline fields, so it must not be copied once these are set.
        // A fresh one is built for every step.
        group.sessionIds = &group.sessionIdInline;
        // The sample's position in its batch, from 0 to perBatch - 1.
        group.sampleInfoInline = PRESWriterHistoryDriverBatchGroupSampleInfo{inBatch, nullptr};
        group.sampleInfos = &group.sampleInfoInline;
        if (plugin->addBatchSampleGroup(plugin, &group, h, nullptr, nullptr, nullptr) != 0) {
            return false;
        }
        ++written;
        // With ten to a batch, nine steps end here and the tenth goes on to flush, so the cost of
        // flushing and acknowledging is spread over ten iterations.
        if (++inBatch < perBatch) {
            return true;
        }
        // Reset before the flush, so that the next step opens a new batch whatever the flush
        // returns.
        inBatch = 0;
        int count = 0;
        PAVO_WriterHistory_Sample *samples[1] = {};
        int32_t ids[1] = {};
        // The whole batch comes back as a single sample, hence the expected count of 1 and one
        // loan to return.
        if (plugin->flushBatch(plugin, &count, samples, ids, nullptr, nullptr, h, 1, &session,
                               nullptr) != 0 ||
            count != 1) {
            return false;
        }
        const REDASequenceNumber next{
            0, static_cast<uint32_t>(samples[0]->generatorSample.sn.low + 1)};
        plugin->returnSampleLoan(plugin, nullptr, h, samples[0], &g_now, nullptr);
        int changed = 0;
        plugin->changeFirstNonReclaimableSn(plugin, &changed, h, 0, nullptr, &next, &g_now,
                                            nullptr);
        return true;
    };
    // With 1000 instances and batches of ten this is 1020 steps, which ends on a full batch. With
    // one instance it is 21, so timing starts with one group already in the open batch.
    for (int i = 0; i < instances + 2 * perBatch; ++i) {
        if (!step()) {
            state.SkipWithError("batch step failed in warm-up");
            break;
        }
    }
    const int64_t before = allocations();
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError("batch step failed");
            break;
        }
    }
    // Taken before the loop below completes the last batch, so those extra steps are not counted.
    state.counters["heapAllocs"] = benchmark::Counter(static_cast<double>(allocations() - before),
                                                      benchmark::Counter::kAvgIterations);
    // The iteration count need not be a multiple of the batch size. Stepping until inBatch is back
    // to 0 flushes the open batch and returns its loan before the history is destroyed.
    while (inBatch != 0) {
        step();
    }
    plugin->destroyHistory(plugin, h, nullptr);
    plugin->destroy(plugin);
}

// A keep-all writer with one application-acknowledging reader, which
// acknowledges by protocol every sample and by APP_ACK every ackEvery.
void runAppAck(benchmark::State &state) {
    const int instances = static_cast<int>(state.range(0));
    const int ackEvery = static_cast<int>(state.range(1));
    Stand stand;
    // Only this case has a reader that acknowledges at application level, so only here is this
    // callback filled in. It ignores its arguments and returns 0.
    stand.record.onApplicationAcknowledgement =
        [](const PRESWriterHistoryDriverPluginCallbacks *, const MIGRtpsGuid *,
           const REDASequenceNumber *, const REDABuffer *, const char *, int32_t,
           const MIGRtpsGuid *, int32_t, PAVO_WriterHistory_Sample *, REDAWorker *) { return 0; };
    Layout layout;
    PAVO_WriterHistory_Property p = propertyOf(Config{1, 1, 10000, 0}, instances, layout);
    p.appAckEnabled = 1;
    p.appAckRemoteReaderCount = 1;
    p.initialVirtualWriters = 1;
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    PAVO_WriterHistory_MemoryPlugin_create(&plugin);
    PAVO_WriterHistory_Handle h = nullptr;
    const MIGRtpsGuid g{1, 2, 3, 4};
    const MIGRtpsGuid reader{5, 6, 7, 8};
    int changed = 0;
    // The order matters: assertRemoteReader needs the handle that createHistory sets, and the ||
    // skips it when creation fails.
    if (plugin->createHistory(plugin, &h, &p, &stand.record, &g, &g, nullptr, nullptr, nullptr,
                              nullptr, nullptr) != 0 ||
        plugin->assertRemoteReader(plugin, &changed, h, &reader, nullptr, 1, 0, 1, nullptr) != 0) {
        state.SkipWithError("createHistory or assertRemoteReader failed");
        plugin->destroy(plugin);
        return;
    }
    REDASkiplistDescription description{};
    // The interval list draws on this allocator and on the pool below, so both are made before it
    // and released after it.
    REDASkiplist_newDefaultAllocator(&description, 8, 2);
    REDAFastBufferPoolProperty pp = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    REDAFastBufferPool *pool = REDAFastBufferPool_newWithParams(
        REDA_SEQUENCE_NUMBER_INTERVAL_SIZE, 8, nullptr, nullptr, nullptr, nullptr, &pp,
        "struct REDASequenceNumberInterval", 0);
    REDASequenceNumberIntervalList intervals;
    REDASequenceNumberIntervalList_initialize(&intervals, &description, pool, nullptr, 0);
    const MOXNtpTime now{1, 0};
    int64_t written = 0;
    auto step = [&]() {
        const MIGRtpsKeyHash k = keyOf(written, instances);
        PAVO_WriterHistory_Sample *samples[1] = {};
        int32_t ids[1] = {};
        int count = 0;
        if (plugin->addSample(plugin, &count, samples, ids, nullptr, nullptr, h, 0, &k, &now,
                              g_payload, nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr,
                              nullptr) != 0 ||
            count != 1) {
            return false;
        }
        // Copied by value, because it is still needed for the APP_ACK after the loan has been
        // returned.
        const REDASequenceNumber last = samples[0]->generatorSample.sn;
        const REDASequenceNumber next{0, last.low + 1};
        plugin->returnSampleLoan(plugin, nullptr, h, samples[0], &now, nullptr);
        ++written;
        // Acknowledges for this reader by name, where the other cases pass null. It happens on
        // every sample; the application's acknowledgement follows only every ackEvery samples.
        plugin->changeFirstNonReclaimableSn(plugin, &changed, h, 0, &reader, &next, &now, nullptr);
        if (written % ackEvery == 0) {
            // The interval runs from 1 each time, not from the last APP_ACK: with ackEvery 100 the
            // second message covers 1 to 200. Clearing the list first leaves it holding this one
            // interval.
            const REDASequenceNumber first{0, 1};
            REDASequenceNumberIntervalList_clear(&intervals);
            REDASequenceNumberIntervalList_assertInterval(&intervals, nullptr, &first, &last,
                                                          nullptr, nullptr);
            MIGRtpsAppAckPerVirtualWriter entry{};
            // The entry refers to the interval list and the message is built over the local
            // entries list. All of them must stay alive and in place until assertAppAck returns.
            MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &g, &intervals, nullptr, 0);
            REDAInlineList entries;
            REDAInlineList_initialize(&entries);
            MIGRtpsAppAck message{};
            MIGRtpsAppAck_setFromList(&message, &entries);
            MIGRtpsAppAck_assertVirtualWriter(&message, &entry);
            if (plugin->assertAppAck(plugin, &changed, h, &message, &reader, 0, nullptr) != 0) {
                return false;
            }
        }
        return true;
    };
    // With 1000 instances and ackEvery 100 this is 1100 steps, so every instance exists and at
    // least one APP_ACK has been processed before timing.
    for (int i = 0; i < instances + ackEvery; ++i) {
        if (!step()) {
            state.SkipWithError("step failed in warm-up");
            break;
        }
    }
    const int64_t before = allocations();
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError("step failed");
            break;
        }
    }
    state.counters["heapAllocs"] = benchmark::Counter(static_cast<double>(allocations() - before),
                                                      benchmark::Counter::kAvgIterations);
    plugin->destroyHistory(plugin, h, nullptr);
    plugin->destroy(plugin);
    // The history goes first, then the interval list, and last the pool and allocator that the
    // list was built on.
    REDASequenceNumberIntervalList_finalize(&intervals);
    REDAFastBufferPool_delete(pool);
    REDASkiplist_deleteDefaultAllocator(&description);
}

// A repair's lookup: one sample found by its number among the unacknowledged
// samples of a reliable writer's history (range(0) of them, none ever
// acknowledged), and its loan given back. Each iteration is one lookup.
void RepairLookup(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    Stand stand;
    Layout layout;
    // The limit is one above the number of samples added, 4097 for 4096, so filling never reaches
    // it although nothing is acknowledged. The lookups all fall in a single instance.
    const PAVO_WriterHistory_Property p = propertyOf(Config{1, 1, count + 1, 0}, 1, layout);
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    PAVO_WriterHistory_Handle h = nullptr;
    const MIGRtpsGuid g{1, 2, 3, 4};
    if (!createHistory(state, stand, p, g, plugin, h)) {
        return;
    }
    const MOXNtpTime now{1, 0};
    const MIGRtpsKeyHash k = keyOf(0, 1);
    // Holds the numbers the history really assigned, so the lookups do not assume where numbering
    // starts.
    std::vector<REDASequenceNumber> sns;
    for (int i = 0; i < count; ++i) {
        PAVO_WriterHistory_Sample *samples[1] = {};
        int32_t ids[1] = {};
        int n = 0;
        if (plugin->addSample(plugin, &n, samples, ids, nullptr, nullptr, h, 0, &k, &now, g_payload,
                              nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr, nullptr) != 0 ||
            n != 1) {
            state.SkipWithError("addSample failed");
            break;
        }
        sns.push_back(samples[0]->generatorSample.sn);
        plugin->returnSampleLoan(plugin, nullptr, h, samples[0], &now, nullptr);
    }
    // The step of 7919 is odd and the registered sizes are powers of two, so every index is
    // visited once before any repeats. With 4096 samples the first lookups use indices 3823 and
    // 3550.
    size_t next = 0;
    for (auto _ : state) {
        // Keeps the remainder below from dividing by zero when no sample was added.
        if (sns.empty()) {
            break;
        }
        // A spread of numbers over the whole list, the same in every run.
        next = (next + 7919) % sns.size();
        PAVO_WriterHistory_Sample *found = nullptr;
        if (plugin->findSample(plugin, &found, nullptr, nullptr, nullptr, nullptr, h, 0, &sns[next],
                               nullptr, nullptr, &now, nullptr) != 0 ||
            found == nullptr) {
            state.SkipWithError("findSample failed");
            break;
        }
        // Each find lends the sample out, so it is given back every time; otherwise loans would
        // pile up from one iteration to the next.
        plugin->returnSampleLoan(plugin, nullptr, h, found, &now, nullptr);
    }
    plugin->destroyHistory(plugin, h, nullptr);
    plugin->destroy(plugin);
}

// Keeps one sample per instance with no limit on the total.
void KeepLast1Volatile(benchmark::State &state) {
    run(state, Config{0, 1, -1, 0});
}
void KeepAllVolatile(benchmark::State &state) {
    run(state, Config{1, 1, 10000, 0});
}
// Differs from KeepAllVolatile only in the last value, which sets keepAcknowledgedSamples.
void KeepAllDurable(benchmark::State &state) {
    run(state, Config{1, 1, 10000, 1});
}

} // namespace

// The first argument is the number of instances, the second is how many samples go by between
// acknowledgements.
BENCHMARK(KeepLast1Volatile)->Args({1, 1})->Args({1000, 1});
BENCHMARK(KeepAllVolatile)->Args({1, 1})->Args({1000, 1})->Args({1, 100})->Args({1000, 100});
BENCHMARK(KeepAllDurable)->Args({1, 1});
// Instances, samples per batch.
BENCHMARK(runBatches)->Name("BatchesOf10")->Args({1, 10})->Args({1000, 10});
// Instances, samples per APP_ACK.
BENCHMARK(runAppAck)->Name("AppAckReader")->Args({1, 1})->Args({1, 100})->Args({1000, 100});
// The argument is the number of unacknowledged samples searched; the two sizes show how a lookup's
// cost grows when the history is 16 times longer.
BENCHMARK(RepairLookup)->Arg(4096)->Arg(65536);
BENCHMARK_MAIN();
