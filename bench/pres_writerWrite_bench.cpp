// One sample through PRESPsWriter_writeInternal on a best-effort and on a
// reliable writer of a pub/sub service, created and enabled by the service
// itself (its properties, history plugin and driver, session writers and
// queue status are the enable's): the writer's record reached by its
// cursor, the add through the writer history driver and the in-memory
// history, the hand-over to the writer services, the reliable queue status
// and the samples given back. The services are stand-ins that make a
// writer record and only take the sample, so the figures are the write
// path's own. Next to each, the yardstick: the same work done directly on
// the same writer's driver (PRESWriterHistoryDriver_addWrite, the services'
// write, PRESWriterHistoryDriver_finish). Keyed flat samples of 64 B and
// 1 KiB, over 1 and 1,000 instances; every sample is acknowledged after
// its write in both forms.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "commend/commend_service.h"
#include "osapi/osapi_time.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psService.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_topic.h"
#include "presServiceBench.h"
#include "presTypePluginBench.h"
#include "reda/reda_cursor.h"
#include "reda/reda_worker.h"

namespace {

using presbench::kId;
using presbench::kOrder;
using presbench::TypePlugin;

// Writer services that make a writer record and take the sample; they
// report nothing.
int takeSample(COMMENDWriterService *, int32_t *, const REDAWeakReference *, void *, void *,
               void *sample, const void *, const void *, void **, REDAWorker *) {
    benchmark::DoNotOptimize(sample);
    return 1;
}
int createWriter(COMMENDWriterService *, REDAWeakReference *writer, uint32_t objectId, const void *,
                 const void *, const void *, const void *, const void *, const REDASequenceNumber *,
                 const REDASequenceNumber *, const REDASequenceNumber *, const REDASequenceNumber *,
                 const REDASequenceNumber *, REDAExclusiveArea *, REDAWorker *) {
    *writer = REDAWeakReference{nullptr, 1, objectId};
    return 1;
}
int destroyWriter(COMMENDWriterService *, uint32_t, REDAWorker *) {
    return 1;
}

// The type plugin the enable attaches: the benchmark's interpreted one,
// whose largest serialized sample is given (its programs serialize only),
// as the earlier hand-made driver property gave it.
presbench::TypePlugin *g_attaching = nullptr;
uint32_t g_maxSize = 0;

// A participant over a passive facade with an enabled pub/sub service and
// one publisher; built once, kept to exit.
class Environment : public benchsupport::PsServiceEnvironment {
  public:
    // The service's area is below the participant's: the enable's
    // self-assertion enters the latter.
    Environment() : PsServiceEnvironment(18, "service", "endpoint records") {
        // Skiplist levels from a fixed seed: the 1,000-instance rows keep
        // their lists' shapes from run to run, so instruction counts repeat.
        MOXOsapiUtility_srandWithSeed(12345);
        if (service_ == nullptr) {
            return;
        }
        for (COMMENDWriterService *s : {&be_, &sr_, &anon_}) {
            s->createWriter = createWriter;
            s->destroyWriter = destroyWriter;
            s->write = takeSample;
        }
        service_->bestEffortWriterService = &be_;
        service_->reliableWriterService = &sr_;
        service_->anonymousWriterService = &anon_;
        service_->enabled = 1;
        int reason = 0;
        PRESPsWriterGroupProperty gp{};
        gp.presentation.groupPresentationWord = 1;
        gp.publisherAutoEnable = 1;
        publisher_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x08, &gp,
                                               nullptr, 0, nullptr, worker_);
        if (publisher_ != nullptr &&
            !PRESPsService_enableGroup(&service_->parent, &reason, publisher_, worker_)) {
            publisher_ = nullptr;
        }
    }

    bool ok() const { return publisher_ != nullptr; }
    COMMENDWriterService *be() { return &be_; }
    COMMENDWriterService *sr() { return &sr_; }
    // A further worker, for a thread of its own.
    REDAWorker *newWorker() { return REDAWorkerFactory_createWorker(factory_, "acker"); }

    // A writer of its own topic and type, created and enabled by the
    // service: keep-all, unlimited samples, at most perInstance of them
    // (-1: any number) in one instance.
    PRESLocalEndpoint *writer(uint32_t objectId, bool reliable, TypePlugin &type,
                              int32_t perInstance = 4) {
        char typeName[32];
        char topicName[32];
        std::snprintf(typeName, sizeof typeName, "BenchType%08X", objectId);
        std::snprintf(topicName, sizeof topicName, "Bench%08X", objectId);
        type.plugin.onParticipantAttached = [](void *registration, const void *, int, void *,
                                               MOXCdrTypeCode *) -> void * { return registration; };
        type.plugin.onParticipantDetached = [](void *) {};
        type.plugin.onEndpointAttached = [](void *, const PRESTypePluginEndpointInfo *, int,
                                            void *) -> void * { return g_attaching->data; };
        type.plugin.onEndpointDetached = [](void *) {};
        type.plugin.getSerializedSampleMaxSize = [](void *, int, uint16_t, uint32_t) {
            return g_maxSize;
        };
        g_attaching = &type;
        if (!PRESParticipant_registerType(participant_, nullptr, &type.plugin, typeName,
                                          type.participant, worker_)) {
            return nullptr;
        }
        PRESTopic *topic =
            PRESParticipant_createTopic(participant_, nullptr, nullptr, topicName, typeName, 0x0A,
                                        nullptr, nullptr, 0, worker_);
        if (topic == nullptr || !PRESTopic_enable(topic, nullptr, worker_)) {
            return nullptr;
        }
        topic_ = topic;
        std::memcpy(typeName_, typeName, sizeof typeName_);
        PRESPsSrWriterProperty p;
        PRESPsSrWriterProperty_initialize(&p);
        p.reliability.kind = reliable ? 2 : 1;
        p.reliability.maxBlockingTime = MOXNtpTime{0, 0x19999999};
        p.history = {1, 1};
        // XCDR2: the encapsulation the type's programs are made for.
        p.dataRepresentation.length = 1;
        p.dataRepresentation.ids[0] = 2;
        p.resourceLimits.sampleCount = {64, -1, -1};
        p.resourceLimits.instanceCount = {64, -1, -1};
        p.resourceLimits.maxSamplesPerInstance = perInstance;
        // Instances are registered by their first write, as the hand-made
        // driver property had it.
        p.writerResourceLimits.words[10] = 1;
        int reason = 0;
        auto *e = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, publisher_, &topic->selfWR, &type.plugin,
            static_cast<int32_t>(objectId), &p, nullptr, 0, 0, worker_));
        if (e == nullptr ||
            !PRESPsService_enableLocalEndpoint(&service_->parent, &reason, e, worker_)) {
            return nullptr;
        }
        return e;
    }
    void destroy(PRESLocalEndpoint *writer) {
        int reason = 0;
        (void)PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, writer,
                                                 worker_);
        (void)PRESParticipant_destroyTopic(participant_, nullptr, topic_, worker_);
        (void)PRESParticipant_unregisterType(participant_, nullptr, typeName_, worker_);
    }

  private:
    void *publisher_ = nullptr;
    PRESTopic *topic_ = nullptr;
    char typeName_[32] = {};
    COMMENDWriterService be_{};
    COMMENDWriterService sr_{};
    COMMENDWriterService anon_{};
};

Environment &environment() {
    static std::once_flag once;
    static Environment *env = nullptr;
    std::call_once(once, [] { env = new Environment; });
    return *env;
}

PRESPsServiceWriterRW *recordOf(PRESLocalEndpoint *e) {
    return reinterpret_cast<PRESPsServiceWriterRW *>(
        reinterpret_cast<char *>(e) - offsetof(PRESPsServiceWriterRW, localEndpoint));
}

void run(benchmark::State &state, bool reliable, bool direct) {
    static uint32_t nextObjectId = 0x10002;
    const auto bytes = static_cast<uint32_t>(state.range(0));
    const auto instances = static_cast<uint32_t>(state.range(1));
    Environment &env = environment();
    if (!env.ok()) {
        state.SkipWithError("no service");
        return;
    }
    std::vector<char> sample(bytes, 7);
    TypePlugin type(xcdrbench::flatType(bytes));
    TypePlugin::keyKind = 1;
    if (!type.ok()) {
        state.SkipWithError("no type");
        return;
    }
    const uint32_t objectId = nextObjectId;
    nextObjectId += 0x100;
    g_maxSize = 2 * bytes + 256;
    PRESLocalEndpoint *writer = env.writer(objectId, reliable, type);
    if (writer == nullptr) {
        state.SkipWithError("no enabled writer");
        return;
    }
    PRESPsServiceWriterRW *rw = recordOf(writer);
    PRESWriterHistoryDriver *d = rw->historyDriver;
    PAVO_WriterHistory_Sample *samples[1] = {};
    int32_t ids[1] = {};
    REDASequenceNumber firstSn[1] = {}, thirdSn[1] = {};
    const PRESPsServiceCommendWriters writers = rw->writePath.commendWriters[0];
    REDAWorker *worker = env.worker();
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    handle.length = 16;
    handle.kind = 1;
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    params.handle = &handle;
    MOXNtpTime now{1, 0};
    uint32_t n = 0;
    // What the write hands the history: the send window checked, the
    // default parameters.
    PRESWriterHistoryDriverWriteParams driverParams{};
    driverParams.topicQuerySampleCount = -1;
    // Both forms acknowledge what they wrote, so a reliable history never
    // fills.
    auto acknowledge = [&](REDASequenceNumber sn) {
        const REDASequenceNumber next{sn.high, sn.low + 1};
        return !reliable || PRESWriterHistoryDriver_changeFirstUnackedSn(
                                d, nullptr, &next, 0, nullptr, 0, &now, worker) != 0;
    };
    // Not inlined, so that a profile gives its cost per write.
    auto step = [&]() __attribute__((noinline)) {
        const uint32_t instance = n++ % instances;
        std::memcpy(handle.keyHash, &instance, sizeof instance);
        if (!direct) {
            int reason = 0;
            REDASequenceNumber sent{};
            return PRESPsWriter_writeInternal(writer, &sent, &reason, -1, nullptr, nullptr,
                                              sample.data(), &params, worker) != 0 &&
                   acknowledge(sent);
        }
        int reason = 0;
        int count = 0;
        if (!PRESWriterHistoryDriver_addWrite(d, &reason, nullptr, firstSn, thirdSn, samples,
                                              &count, ids, kOrder, nullptr, nullptr, nullptr,
                                              sample.data(), &handle, &now, &now, nullptr, nullptr,
                                              0, -1, 0, &driverParams, worker) ||
            count != 1) {
            return false;
        }
        MIGGeneratorSample *g = &samples[0]->generatorSample;
        REDASequenceNumber reported{};
        const MOXNtpTime remaining{0, 0x19999999};
        bool ok =
            env.be()->write(env.be(), reinterpret_cast<int32_t *>(&reported), &writers.bestEffort,
                            firstSn, thirdSn, g, &now, &remaining, nullptr, worker) != 0;
        if (reliable) {
            ok = ok && env.sr()->write(env.sr(), reinterpret_cast<int32_t *>(&reported),
                                       &writers.reliable, firstSn, thirdSn, g, &now, &remaining,
                                       nullptr, worker) != 0;
        }
        const REDASequenceNumber sn = g->sn;
        PRESWriterHistoryDriver_finish(d, samples[0], &now, worker);
        samples[0] = nullptr;
        return ok && acknowledge(sn);
    };
    for (uint32_t i = 0; i < instances + 100; ++i) {
        if (!step()) {
            state.SkipWithError("warm-up failed");
            break;
        }
    }
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    env.destroy(writer);
}

void variants(benchmark::internal::Benchmark *b) {
    for (const int64_t bytes : {64, 1024}) {
        for (const int64_t instances : {1, 1000}) {
            b->Args({bytes, instances});
        }
    }
    b->ArgNames({"bytes", "instances"});
    // A fixed run length for instruction counts (two lengths, subtracted).
    if (const char *n = std::getenv("PAVO_BENCH_ITERATIONS")) {
        b->Iterations(std::strtoll(n, nullptr, 10));
    }
}

// A reliable writer with a backlog: samples stay unacknowledged until N are
// outstanding, then the oldest min(N, 512) are acknowledged at once, as a
// reader's ACKNACK does in the stack. Its history entries and pooled records
// are then taken cold, over a working set of N entries.
class Backlog {
  public:
    explicit Backlog(benchmark::State &state)
        : depth_(static_cast<uint32_t>(state.range(1))), batch_(depth_ < 512 ? depth_ : 512),
          sample_(static_cast<size_t>(state.range(0)), 7),
          type_(xcdrbench::flatType(static_cast<uint32_t>(state.range(0)))) {
        static uint32_t nextObjectId = 0x80002;
        Environment &env = environment();
        TypePlugin::keyKind = 1;
        if (!env.ok() || !type_.ok()) {
            return;
        }
        const uint32_t objectId = nextObjectId;
        nextObjectId += 0x100;
        g_maxSize = 2 * static_cast<uint32_t>(state.range(0)) + 256;
        writer_ = env.writer(objectId, true, type_, -1);
        if (writer_ == nullptr) {
            return;
        }
        driver_ = recordOf(writer_)->historyDriver;
        worker_ = env.worker();
        handle_.length = 16;
        handle_.kind = 1;
        PRESWriteParams_initialize(&params_);
        params_.handle = &handle_;
    }
    ~Backlog() {
        if (writer_ != nullptr) {
            environment().destroy(writer_);
        }
    }
    Backlog(const Backlog &) = delete;
    Backlog &operator=(const Backlog &) = delete;

    bool ok() const { return writer_ != nullptr; }
    uint32_t depth() const { return depth_; }
    uint32_t batch() const { return batch_; }

    // Not inlined, so that a profile gives the write and the acknowledgement
    // apart.
    __attribute__((noinline)) bool write() {
        int reason = 0;
        REDASequenceNumber sent{};
        if (PRESPsWriter_writeInternal(writer_, &sent, &reason, -1, nullptr, nullptr,
                                       sample_.data(), &params_, worker_) == 0) {
            return false;
        }
        if (first_) {
            acked_ = sent;
            first_ = false;
        }
        return true;
    }
    // The oldest batch acknowledged, on the given worker.
    __attribute__((noinline)) bool acknowledge(REDAWorker *worker) {
        acked_.low += batch_;
        return PRESWriterHistoryDriver_changeFirstUnackedSn(driver_, nullptr, &acked_, 0, nullptr,
                                                            0, &now_, worker) != 0;
    }
    REDAWorker *worker() const { return worker_; }

  private:
    uint32_t depth_;
    uint32_t batch_;
    std::vector<char> sample_;
    TypePlugin type_;
    PRESLocalEndpoint *writer_ = nullptr;
    PRESWriterHistoryDriver *driver_ = nullptr;
    REDAWorker *worker_ = nullptr;
    PRESInstanceHandle handle_ = PRES_INSTANCE_HANDLE_NIL;
    PRESWriteParams params_{};
    MOXNtpTime now_{1, 0};
    REDASequenceNumber acked_{};
    bool first_ = true;
};

// Nanoseconds since t0.
int64_t since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                t0)
        .count();
}

// The writer acknowledges its own backlog, on the same thread. The time in
// the write and in the acknowledgement per sample as counters (the clock
// reads are in the row's time).
void backlog(benchmark::State &state) {
    Backlog b(state);
    if (!b.ok()) {
        state.SkipWithError("no enabled writer");
        return;
    }
    uint32_t outstanding = 0;
    int64_t writeNs = 0;
    int64_t ackNs = 0;
    auto step = [&]() {
        auto t0 = std::chrono::steady_clock::now();
        if (!b.write()) {
            return false;
        }
        writeNs += since(t0);
        if (++outstanding < b.depth()) {
            return true;
        }
        outstanding -= b.batch();
        t0 = std::chrono::steady_clock::now();
        const bool ok = b.acknowledge(b.worker());
        ackNs += since(t0);
        return ok;
    };
    // Warm-up: the backlog filled and drained twice, so every pooled record
    // has been used.
    for (uint32_t i = 0; i < 2 * b.depth() + 100; ++i) {
        if (!step()) {
            state.SkipWithError("warm-up failed");
            return;
        }
    }
    writeNs = 0;
    ackNs = 0;
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError("write failed");
            break;
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["write_ns"] = static_cast<double>(writeNs) / n;
    state.counters["ack_ns"] = static_cast<double>(ackNs) / n;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The backlog acknowledged by another thread on another CPU (the second of
// the process's CPUs; the writer takes the first), as the stack's receive
// thread does: the entries it frees are taken back by the writer. A lock
// stands for the writer's exclusive area; the writer waits once a further
// batch is outstanding. Wall time per sample, and the time inside the write
// and inside the acknowledgement (the lock held) per sample as counters.
void backlogAcker(benchmark::State &state) {
    Backlog b(state);
    if (!b.ok()) {
        state.SkipWithError("no enabled writer");
        return;
    }
    // The process's CPUs as it started: the writer thread stays pinned
    // between the runs of a row.
    static const std::vector<int> cpus = [] {
        std::vector<int> list;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            for (int c = 0; c < CPU_SETSIZE; ++c) {
                if (CPU_ISSET(c, &allowed)) {
                    list.push_back(c);
                }
            }
        }
        return list;
    }();
    auto pin = [&](size_t i) {
        if (i < cpus.size()) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpus[i], &one);
            (void)pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        }
    };
    pin(0);
    REDAWorker *ackWorker = environment().newWorker();
    std::mutex area;
    std::atomic<uint32_t> outstanding{0};
    std::atomic<bool> stop{false}, failed{false};
    std::atomic<int64_t> ackNs{0};
    std::thread acker([&] {
        pin(1);
        while (!stop.load(std::memory_order_relaxed)) {
            if (outstanding.load(std::memory_order_acquire) < b.depth()) {
                __builtin_ia32_pause();
                continue;
            }
            std::lock_guard<std::mutex> lock(area);
            const auto t0 = std::chrono::steady_clock::now();
            if (!b.acknowledge(ackWorker)) {
                failed = true;
            }
            outstanding.fetch_sub(b.batch(), std::memory_order_release);
            ackNs.fetch_add(since(t0), std::memory_order_relaxed);
        }
    });
    int64_t writeNs = 0;
    auto step = [&]() {
        while (outstanding.load(std::memory_order_acquire) >= b.depth() + b.batch()) {
            __builtin_ia32_pause();
        }
        std::lock_guard<std::mutex> lock(area);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = b.write();
        outstanding.fetch_add(1, std::memory_order_release);
        writeNs += since(t0);
        return ok && !failed.load(std::memory_order_relaxed);
    };
    bool ok = true;
    for (uint32_t i = 0; ok && i < 2 * b.depth() + 100; ++i) {
        ok = step();
    }
    writeNs = 0;
    ackNs = 0;
    if (!ok) {
        state.SkipWithError("warm-up failed");
    }
    for (auto _ : state) {
        if (!ok || !step()) {
            state.SkipWithError("write failed");
            break;
        }
    }
    stop = true;
    acker.join();
    const auto n = static_cast<double>(state.iterations());
    state.counters["write_ns"] = static_cast<double>(writeNs) / n;
    state.counters["ack_ns"] = static_cast<double>(ackNs.load()) / n;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void depths(benchmark::internal::Benchmark *b, std::initializer_list<int64_t> list) {
    for (const int64_t depth : list) {
        b->Args({64, depth});
    }
    b->ArgNames({"bytes", "backlog"});
    if (const char *n = std::getenv("PAVO_BENCH_ITERATIONS")) {
        b->Iterations(std::strtoll(n, nullptr, 10));
    }
}

BENCHMARK_CAPTURE(run, bestEffort_writeInternal, false, false)->Apply(variants);
BENCHMARK_CAPTURE(run, bestEffort_direct, false, true)->Apply(variants);
BENCHMARK_CAPTURE(run, reliable_writeInternal, true, false)->Apply(variants);
BENCHMARK_CAPTURE(run, reliable_direct, true, true)->Apply(variants);
BENCHMARK(backlog)->Apply([](auto *b) { depths(b, {1, 512, 4096}); });
BENCHMARK(backlogAcker)->Apply([](auto *b) { depths(b, {512, 4096}); }) -> UseRealTime();

} // namespace

BENCHMARK_MAIN();
