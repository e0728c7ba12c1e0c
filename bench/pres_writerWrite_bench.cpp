// One sample through PRESPsWriter_writeInternal on a best-effort and on a
// reliable writer of a pub/sub service: the writer's record reached by its
// cursor, the add through the writer history driver and the in-memory
// history, the hand-over to the writer services and the samples given back.
// The services are stand-ins that only take the sample, so the figures are
// the write path's own. Next to each, the yardstick: the same work done
// directly (PRESWriterHistoryDriver_addWrite, the services' write,
// PRESWriterHistoryDriver_finish). Keyed flat samples of 64 B and 1 KiB,
// over 1 and 1,000 instances; every sample is acknowledged after its write
// in both forms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "commend/commend_service.h"
#include "pres/pres_participant.h"
#include "pres/pres_psService.h"
#include "pres/pres_psWriter.h"
#include "presServiceBench.h"
#include "presTypePluginBench.h"
#include "reda/reda_cursor.h"
#include "reda/reda_worker.h"
#include "writer_history/writer_history_memory.h"
#include "writer_history/writer_history_sessionManager.h"

namespace {

using presbench::kId;
using presbench::kOrder;
using presbench::TypePlugin;

// A writer service that takes the sample and reports nothing.
int takeSample(COMMENDWriterService *, int32_t *, const REDAWeakReference *, void *, void *,
               void *sample, const void *, const void *, void **, REDAWorker *) {
    benchmark::DoNotOptimize(sample);
    return 1;
}

// A participant over a passive facade with a pub/sub service and one
// publisher; built once, kept to exit.
class Environment : public benchsupport::PsServiceEnvironment {
  public:
    Environment() : PsServiceEnvironment(22, "service", "endpoint records") {
        if (service_ == nullptr) {
            return;
        }
        service_->bestEffortWriterService = &be_;
        service_->reliableWriterService = &sr_;
        be_.write = takeSample;
        sr_.write = takeSample;
        int reason = 0;
        PRESPsWriterGroupProperty gp{};
        gp.presentation.groupPresentationWord = 1;
        gp.publisherAutoEnable = 1;
        publisher_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x08, &gp,
                                               nullptr, 0, nullptr, worker_);
    }

    bool ok() const { return publisher_ != nullptr; }
    COMMENDWriterService *be() { return &be_; }
    COMMENDWriterService *sr() { return &sr_; }

    // A writer record of the publisher, enabled, over the driver.
    PRESLocalEndpoint *writer(uint32_t objectId, PRESWriterHistoryDriver *driver, bool reliable,
                              const TypePlugin &type, PRESPsServiceWriterWritePath &path) {
        auto *head = static_cast<PRESGroupHead *>(publisher_);
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writer[0], &cursor,
                                                         nullptr, worker_)) {
            return nullptr;
        }
        (void)REDACursor_lockTable(cursor, nullptr);
        const PRESPsServiceLocalEndpointKey key{head->entity.guid.objectId, objectId};
        int exists = 0;
        REDAWeakReference self{};
        const PRESPsServiceWriterRO ro{};
        auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &exists, &self, &key, &ro, serviceArea_));
        if (rw == nullptr) {
            REDACursor_finish(cursor);
            return nullptr;
        }
        PRESLocalEndpoint *e = &rw->localEndpoint;
        rw->endpoint = e;
        rw->reliability.kind = reliable ? 2 : 1;
        rw->reliability.maxBlockingTime = MOXNtpTime{0, 0x19999999};
        rw->historyDriver = driver;
        rw->typePlugin = &type.plugin;
        rw->typePluginEndpointData = type.data;
        rw->writePath = path;
        e->head.entity.state = 1;
        e->head.entity.guid = head->entity.guid;
        e->head.entity.guid.objectId = objectId;
        e->head.group = publisher_;
        e->head.service = &service_->parent;
        e->head.selfReference = self;
        REDACursor_finish(cursor);
        return e;
    }

  private:
    void *publisher_ = nullptr;
    COMMENDWriterService be_{};
    COMMENDWriterService sr_{};
};

Environment &environment() {
    static std::once_flag once;
    static Environment *env = nullptr;
    std::call_once(once, [] { env = new Environment; });
    return *env;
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
    PAVO_WriterHistory_Plugin *history = nullptr;
    if (!type.ok() || PAVO_WriterHistory_MemoryPlugin_create(&history) != 0) {
        state.SkipWithError("no type or history");
        return;
    }
    PRESWriterHistoryDriverProperty p;
    PRESWriterHistoryDriverProperty_initialize(&p);
    p.topicName = const_cast<char *>("Bench");
    p.typeName = const_cast<char *>("BenchType");
    p.historyDepth = 1;
    p.reliabilityKind = reliable ? 2 : 1;
    p.serializedSampleMaxSize = static_cast<int32_t>(2 * bytes + 256);
    p.autoregisterInstances = 1;
    p.disableSerializeKeyInDispose = 1;
    const uint32_t objectId = nextObjectId;
    nextObjectId += 0x100;
    MIGRtpsGuid guid{0x01020304, 0x05060708, 0x090A0B0C, objectId};
    REDASequenceNumber first{}, last{}, unacked{};
    int32_t session = 0;
    MOXEncapsulationInfo encapsulation{kId, 0, 0, 0};
    PRESWriterHistoryDriverListener listener{};
    PRESWriterHistoryDriverListenerParam listenerParam{};
    PRESWriterHistoryDriver *d = PRESWriterHistoryDriver_new(
        &first, &last, &unacked, &p, &guid, &guid, nullptr, nullptr, nullptr, nullptr, &type.plugin,
        type.data, PAVO_WRITER_HISTORY_MEMORY_PLUGIN_PROPERTY_PREFIX, history, 1, &session, nullptr,
        nullptr, 1, &encapsulation, &listener, &listenerParam, nullptr, nullptr, nullptr, nullptr);
    if (d == nullptr) {
        state.SkipWithError("no driver");
        history->destroy(history);
        return;
    }
    PAVO_WriterHistory_Sample *samples[1] = {};
    int32_t ids[1] = {};
    REDASequenceNumber firstSn[1] = {}, secondSn[1] = {}, thirdSn[1] = {};
    PRESPsServiceCommendWriters writers[1] = {{{nullptr, 1, 0}, {nullptr, 2, 0}}};
    PRESPsServiceWriterWritePath path{};
    path.sessionCount = 1;
    path.commendWriters = writers;
    path.sampleArray = samples;
    path.sessionIds = ids;
    path.firstSnArray = firstSn;
    path.secondSnArray = secondSn;
    path.thirdSnArray = thirdSn;
    path.pacingThreshold = -1;
    PRESLocalEndpoint *writer = env.writer(objectId, d, reliable, type, path);
    if (writer == nullptr) {
        state.SkipWithError("no writer");
        return;
    }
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
    auto step = [&]() {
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
        bool ok = env.be()->write(env.be(), reinterpret_cast<int32_t *>(&reported),
                                  &writers[0].bestEffort, firstSn, thirdSn, g, &now, &remaining,
                                  nullptr, worker) != 0;
        if (reliable) {
            ok = ok && env.sr()->write(env.sr(), reinterpret_cast<int32_t *>(&reported),
                                       &writers[0].reliable, firstSn, thirdSn, g, &now, &remaining,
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
    // The record stays (its driver is gone): disable it.
    writer->head.entity.state = 2;
    PRESWriterHistoryDriver_delete(d, nullptr);
    history->destroy(history);
}

void variants(benchmark::internal::Benchmark *b) {
    for (const int64_t bytes : {64, 1024}) {
        for (const int64_t instances : {1, 1000}) {
            b->Args({bytes, instances});
        }
    }
    b->ArgNames({"bytes", "instances"});
}

BENCHMARK_CAPTURE(run, bestEffort_writeInternal, false, false)->Apply(variants);
BENCHMARK_CAPTURE(run, bestEffort_direct, false, true)->Apply(variants);
BENCHMARK_CAPTURE(run, reliable_writeInternal, true, false)->Apply(variants);
BENCHMARK_CAPTURE(run, reliable_direct, true, true)->Apply(variants);

} // namespace

BENCHMARK_MAIN();
