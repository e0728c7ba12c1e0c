// A late joiner's or a repair's data request through the writer sample
// listener (onDataRequest, then onDataLoanFinish) on a writer holding 64
// samples, against PRESWriterHistoryDriver_requestData and
// PRESWriterHistoryDriver_finish called directly; the listener is called
// inside the writer's area, as the communication services call it (and,
// apart, with the area to take). A batched write of 64 B
// unkeyed samples, eight a batch, through PRESPsWriter_writeBatchInternal
// (locked, and lock-free with the writer's own driver), against the driver's
// batch append, its flush and the hand-over of the batch to the best-effort
// service (a stand-in that takes the sample) called directly. And the
// writer-side filter step of a write, as the write runs it (inline, from the
// writer's plan of its filtered readers, which the first step builds from
// the filtered-reader records), over 1, 8 and 32 filtered remote readers of
// one writer: each reader's filter run on the sample and its bit cleared
// when the sample passes. Next to it, the yardstick: the same readers'
// filters called directly with the bits set and cleared by hand. Half the
// readers pass each sample. Both are one call that callgrind can count
// (--toggle-collect=writeFilterStep, --toggle-collect=directFilterStep).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "commend/commend_filterStatus.h"
#include "osapi/osapi_time.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_psService.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_psWriterEnable.h"
#include "presServiceBench.h"
#include "presTypePluginBench.h"
#include "psService/PsReaderWriterI.h"
#include "psService/PsWriterEnableI.h"
#include "psService/PsWriterSideFilterI.h"
#include "reda/reda_cursor.h"
#include "writer_history/writer_history_memory.h"

namespace {

using presbench::kId;
using presbench::TypePlugin;

// A writer service that takes the sample and reports nothing.
int takeSample(COMMENDWriterService *, int32_t *, const REDAWeakReference *, void *, void *,
               void *sample, const void *, const void *, void **, REDAWorker *) {
    benchmark::DoNotOptimize(sample);
    return 1;
}

// Passes the samples whose first word has the parity of the filter's own.
int parityFilter(int32_t, void *filterObject, void *, const void *sample, const void *) {
    const uint32_t mine = *static_cast<const uint32_t *>(filterObject);
    return ((*static_cast<const uint32_t *>(sample) ^ mine) & 1u) == 0 ? 1 : 0;
}

class Environment : public benchsupport::PsServiceEnvironment {
  public:
    Environment() : PsServiceEnvironment(22, "service", "endpoint records") {
        if (service_ != nullptr) {
            be_.write = takeSample;
            service_->bestEffortWriterService = &be_;
        }
        readerArea_ = area(50, "bench remote readers");
        matchArea_ = area(51, "bench matches");
        int reason = 0;
        PRESPsWriterGroupProperty gp{};
        gp.presentation.groupPresentationWord = 1;
        gp.publisherAutoEnable = 1;
        if (service_ != nullptr) {
            publisher_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x08, &gp,
                                                   nullptr, 0, nullptr, worker_);
        }
    }
    bool ok() const { return publisher_ != nullptr; }
    COMMENDWriterService *be() { return &be_; }
    REDAExclusiveArea *readerArea() const { return readerArea_; }
    REDAExclusiveArea *matchArea() const { return matchArea_; }
    // The area of the writer records writer() makes.
    REDAExclusiveArea *writerArea() const { return serviceArea_; }
    uint32_t publisherOid() const {
        return static_cast<const PRESGroupHead *>(publisher_)->entity.guid.objectId;
    }

    // A writer record of the publisher over the driver, with room for
    // filterIndices filter indices (more than 32 take extension words).
    PRESPsServiceWriterRW *writer(uint32_t objectId, PRESWriterHistoryDriver *driver,
                                  int32_t filterIndices = 64) {
        auto *head = static_cast<PRESGroupHead *>(publisher_);
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writer[0], &cursor,
                                                         nullptr, worker_)) {
            return nullptr;
        }
        (void)REDACursor_lockTable(cursor, nullptr);
        const PRESPsServiceLocalEndpointKey key{head->entity.guid.objectId, objectId};
        REDAWeakReference self{};
        const PRESPsServiceWriterRO ro{};
        auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, nullptr, &self, &key, &ro, serviceArea_));
        if (rw == nullptr) {
            REDACursor_finish(cursor);
            return nullptr;
        }
        PRESLocalEndpoint *e = &rw->localEndpoint;
        rw->endpoint = e;
        rw->historyDriver = driver;
        rw->writePath = path_;
        e->head.entity.state = 1;
        e->head.entity.guid = head->entity.guid;
        e->head.entity.guid.objectId = objectId;
        e->head.group = publisher_;
        e->head.service = &service_->parent;
        e->head.selfReference = self;
        rw->writerResourceLimits.words[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_REMOTE_READER_FILTERS] =
            filterIndices;
        REDACursor_finish(cursor);
        if (!COMMENDFilterStatus_init(&rw->filterStatus, filterIndices)) {
            return nullptr;
        }
        rw->filterIndexCapacity = filterIndices;
        return rw;
    }

    // A filtered remote reader of the writer: its remote record, its match
    // with the filter, its filter index and its filtered record.
    bool addReader(PRESPsServiceWriterRW *rw, uint32_t instance,
                   PRESContentFilteredTopicPolicy *policy) {
        REDAWeakReference remote{}, match{};
        const MIGRtpsGuid guid{1, 2, instance, 0x107};
        {
            REDACursor *c = nullptr;
            if (!REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.remoteReader[0], &c,
                                                             nullptr, worker_)) {
                return false;
            }
            (void)REDACursor_lockTable(c, nullptr);
            const PRESPsServiceRemoteEndpointKey key{guid};
            const PRESPsServiceRemoteReaderRO ro{};
            auto *area =
                static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
                    c, nullptr, nullptr, &remote, &key, &ro, readerArea_));
            if (area != nullptr) {
                area->asserted = 1;
                REDACursor_finishReadWriteArea(c);
            }
            REDACursor_finish(c);
            if (area == nullptr) {
                return false;
            }
        }
        uint32_t index = 0;
        if (!PRESPsService_getFilterIndex(rw, &index, worker_)) {
            return false;
        }
        {
            REDACursor *c = nullptr;
            if (!REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writerMatch[0], &c,
                                                             nullptr, worker_)) {
                return false;
            }
            (void)REDACursor_lockTable(c, nullptr);
            const PRESPsServiceMatchingKey key{guid, rw->endpoint->head.entity.guid.objectId};
            PRESPsServiceMatchingRO ro{};
            ro.localEndpoint = rw->endpoint->head.selfReference;
            ro.remoteEndpoint = remote;
            auto *area =
                static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
                    c, nullptr, nullptr, &match, &key, &ro, matchArea_));
            if (area != nullptr) {
                area->contentFilterPolicy = policy;
                area->filterIndex = static_cast<int32_t>(index);
                REDACursor_finishReadWriteArea(c);
            }
            REDACursor_finish(c);
            if (area == nullptr) {
                return false;
            }
        }
        const PRESPsServiceLocalEndpointKey writerKey{publisherOid(),
                                                      rw->endpoint->head.entity.guid.objectId};
        const PRESPsServiceFilterKinds kinds{0, 0};
        const PRESPsServiceRemoteReaderRO ro{};
        return PRESPsService_assertFilteredwrrRecord(service_, &writerKey, &remote, &match, index,
                                                     matchArea_, &kinds, 0, &ro, worker_) != 0;
    }

    // One session, id 0.
    void setPath(PRESPsServiceWriterWritePath path) { path_ = path; }

  private:
    COMMENDWriterService be_{};
    PRESPsServiceWriterWritePath path_{};
    void *publisher_ = nullptr;
    REDAExclusiveArea *readerArea_ = nullptr;
    REDAExclusiveArea *matchArea_ = nullptr;
};

Environment &environment() {
    static std::once_flag once;
    static Environment *env = nullptr;
    std::call_once(once, [] { env = new Environment; });
    return *env;
}

PRESWriterHistoryDriver *newDriver(TypePlugin &type, PAVO_WriterHistory_Plugin *history,
                                   uint32_t objectId, int32_t batchSamples = 0) {
    PRESWriterHistoryDriverProperty p;
    PRESWriterHistoryDriverProperty_initialize(&p);
    if (batchSamples > 0) {
        p.batch.enable = 1;
        p.batch.threadSafeWrite = 1;
        p.batch.maxSamples = batchSamples;
        p.batch.initialBatches = 4;
        p.batch.maxBatches = 16;
    }
    p.topicName = const_cast<char *>("Bench");
    p.typeName = const_cast<char *>("BenchType");
    // Kept for late joiners.
    p.historyDepth = 64;
    p.keepAcknowledgedSamples = 1;
    p.autoregisterInstances = 1;
    p.disableSerializeKeyInDispose = 1;
    p.reliabilityKind = 1;
    p.serializedSampleMaxSize = 512;
    static REDASequenceNumber first{}, last{}, unacked{};
    static int32_t session = 0;
    static MOXEncapsulationInfo encapsulation{kId, 0, 0, 0};
    static PRESWriterHistoryDriverListener listener{};
    static PRESWriterHistoryDriverListenerParam listenerParam{};
    const MIGRtpsGuid guid{0x01020304, 0x05060708, 0x090A0B0C, objectId};
    return PRESWriterHistoryDriver_new(
        &first, &last, &unacked, &p, &guid, &guid, nullptr, nullptr, nullptr, nullptr, &type.plugin,
        type.data, PAVO_WRITER_HISTORY_MEMORY_PLUGIN_PROPERTY_PREFIX, history, 1, &session, nullptr,
        nullptr, 1, &encapsulation, &listener, &listenerParam, nullptr, nullptr, nullptr,
        environment().worker());
}

// The samples the data requests ask for: 64 written and finished.
bool fill(PRESWriterHistoryDriver *d, std::vector<char> &sample, REDAWorker *worker) {
    PAVO_WriterHistory_Sample *samples[1] = {};
    int32_t ids[1] = {};
    REDASequenceNumber firstSn[1] = {}, thirdSn[1] = {};
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    handle.length = 16;
    handle.kind = 1;
    PRESWriterHistoryDriverWriteParams params{};
    params.topicQuerySampleCount = -1;
    MOXNtpTime now{1, 0};
    for (int i = 0; i < 64; ++i) {
        int reason = 0, count = 0;
        if (!PRESWriterHistoryDriver_addWrite(d, &reason, nullptr, firstSn, thirdSn, samples,
                                              &count, ids, presbench::kOrder, nullptr, nullptr,
                                              nullptr, sample.data(), &handle, &now, &now, nullptr,
                                              nullptr, 0, -1, 0, &params, worker) ||
            count != 1) {
            return false;
        }
        PRESWriterHistoryDriver_finish(d, samples[0], &now, worker);
    }
    return true;
}

// Seeds the skiplists' level draws: 1 unless PAVO_BENCH_SEED gives another.
void seedLevels() {
    int seed = 1;
    if (const char *s = std::getenv("PAVO_BENCH_SEED")) {
        seed = std::atoi(s);
    }
    MOXOsapiUtility_srandWithSeed(seed);
}

// One data request and the loan's finish through the writer sample
// listener, and the same through the driver called directly. Not inlined,
// so that callgrind can count each pair as one call
// (--toggle-collect=listenerDataRequest, --toggle-collect=directDataRequest).
__attribute__((noinline)) bool listenerDataRequest(COMMENDWriterSampleListener *listener,
                                                   const void *cookie,
                                                   const REDASequenceNumber &wanted,
                                                   const MOXNtpTime &now, REDAWorker *worker) {
    REDASequenceNumber first{}, firstVirtual{};
    REDASequenceNumber next = wanted, nextVirtual = wanted, requested = wanted;
    MIGGeneratorSample *lent = nullptr;
    int found = 0;
    if (!listener->onDataRequest(listener, &lent, &found, &first, &next, &firstVirtual,
                                 &nextVirtual, 0, cookie, &requested, nullptr,
                                 PRES_PS_SERVICE_FILTER_INDEX_NONE, nullptr, &now, nullptr,
                                 worker) ||
        lent == nullptr) {
        return false;
    }
    listener->onDataLoanFinish(listener, lent, cookie, worker);
    return true;
}

__attribute__((noinline)) bool directDataRequest(PRESWriterHistoryDriver *d,
                                                 const REDASequenceNumber &wanted,
                                                 const MOXNtpTime &now, REDAWorker *worker) {
    REDASequenceNumber first{}, next{}, firstVirtual{}, nextVirtual{};
    PAVO_WriterHistory_Sample *lent = nullptr;
    int found = 0;
    if (!PRESWriterHistoryDriver_requestData(
            d, &lent, &found, &first, &next, &firstVirtual, &nextVirtual, &wanted, nullptr, &now,
            PRES_PS_SERVICE_FILTER_INDEX_NONE, nullptr, nullptr, 0, nullptr, worker) ||
        lent == nullptr) {
        return false;
    }
    PRESWriterHistoryDriver_finish(d, lent, &now, worker);
    return true;
}

enum class DataRequestForm { listener, direct, listenerAreaNotHeld };

void dataRequest(benchmark::State &state, DataRequestForm form) {
    static uint32_t nextObjectId = 0x40002;
    Environment &env = environment();
    if (!env.ok()) {
        state.SkipWithError("no service");
        return;
    }
    TypePlugin type(xcdrbench::flatType(64));
    TypePlugin::keyKind = 1;
    PAVO_WriterHistory_Plugin *history = nullptr;
    if (!type.ok() || PAVO_WriterHistory_MemoryPlugin_create(&history) != 0) {
        state.SkipWithError("no type or history");
        return;
    }
    const uint32_t objectId = nextObjectId;
    nextObjectId += 0x100;
    PRESWriterHistoryDriver *d = newDriver(type, history, objectId);
    std::vector<char> sample(64, 7);
    static int32_t sessionIds[1] = {0};
    PRESPsServiceWriterWritePath path{};
    path.sessionCount = 1;
    path.sessionIds = sessionIds;
    path.pacingThreshold = -1;
    env.setPath(path);
    PRESPsServiceWriterRW *rw = d != nullptr ? env.writer(objectId, d) : nullptr;
    REDAWorker *worker = env.worker();
    // The history's skiplist levels from one seed, the same for every form:
    // each request walks a history of the same shape, from process to
    // process too (PAVO_BENCH_SEED sets another seed).
    seedLevels();
    if (rw == nullptr || !fill(d, sample, worker)) {
        state.SkipWithError("no writer");
        return;
    }
    // Repairs come from the reliable service: the listener follows the
    // writer's queue status around each request and loan.
    rw->reliability.kind = 2;
    // As the enable makes it: with the record's area.
    const auto cookie = pavo::pres::psService::WriterServiceRef::of(
        rw->endpoint->head.selfReference, 0, env.writerArea());
    COMMENDWriterSampleListener *listener = &env.service()->writerSampleListener;
    const MOXNtpTime now{1, 0};
    uint32_t n = 0;
    // The services ask while they hold their writer record, which is in the
    // writer's area: the listener then re-enters it. The cold form has the
    // listener take the area itself.
    const bool held = form == DataRequestForm::listener;
    if (held) {
        (void)REDAWorker_enterExclusiveArea(worker, nullptr, env.writerArea());
    }
    for (auto _ : state) {
        const REDASequenceNumber wanted{0, 1 + n++ % 64};
        if (!(form == DataRequestForm::direct
                  ? directDataRequest(d, wanted, now, worker)
                  : listenerDataRequest(listener, &cookie, wanted, now, worker))) {
            state.SkipWithError("request failed");
            break;
        }
    }
    if (held) {
        (void)REDAWorker_leaveExclusiveArea(worker, nullptr, env.writerArea());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    env.setPath(PRESPsServiceWriterWritePath{});
}

BENCHMARK_CAPTURE(dataRequest, onDataRequest, DataRequestForm::listener);
BENCHMARK_CAPTURE(dataRequest, direct, DataRequestForm::direct);
BENCHMARK_CAPTURE(dataRequest, onDataRequest_areaNotHeld, DataRequestForm::listenerAreaNotHeld);

// The yardstick of a batched write: the driver's batch append, and at each
// complete batch its flush, the hand-over to the best-effort service and the
// finish, called directly. Not inlined, so that callgrind can count it as one
// call (--toggle-collect=directBatchedWrite).
__attribute__((noinline)) bool
directBatchedWrite(PRESWriterHistoryDriver *d, COMMENDWriterService *be,
                   const REDAWeakReference &writer, const void *sample,
                   PAVO_WriterHistory_Sample **samples, int32_t *ids, REDASequenceNumber *firstSn,
                   REDASequenceNumber *thirdSn,
                   const PRESWriterHistoryDriverWriteParams &driverParams, REDAWorker *worker) {
    const MOXNtpTime now{1, 0};
    int reason = 0;
    PRESOriginalWriterInfo identity{};
    int flushNeeded = 0;
    if (!PRESWriterHistoryDriver_serializeSampleInBatch(
            d, &reason, &identity, &flushNeeded, 0, presbench::kOrder, nullptr, nullptr, nullptr,
            sample, nullptr, &now, 0, 0, &driverParams, worker)) {
        return false;
    }
    if (!flushNeeded) {
        return true;
    }
    int produced = 0;
    if (!PRESWriterHistoryDriver_flush(d, &reason, &produced, samples, ids, firstSn, thirdSn,
                                       nullptr, &now, 0, worker)) {
        return false;
    }
    for (int i = 0; i < produced; ++i) {
        REDASequenceNumber sent{};
        const MOXNtpTime remaining{0, 0};
        COMMENDFilterStatus everyone{};
        if (!be->write(be, reinterpret_cast<int32_t *>(&sent), &writer, &firstSn[i], &thirdSn[i],
                       &samples[i]->generatorSample, &now, &remaining,
                       reinterpret_cast<void **>(&everyone), worker)) {
            return false;
        }
        PRESWriterHistoryDriver_finish(d, samples[i], &now, worker);
        samples[i] = nullptr;
    }
    return true;
}

void batchedWrite(benchmark::State &state, int form) {
    enum { kLocked, kLockFree, kDirect };
    static uint32_t nextObjectId = 0x60002;
    Environment &env = environment();
    if (!env.ok()) {
        state.SkipWithError("no service");
        return;
    }
    TypePlugin type(xcdrbench::flatType(64));
    TypePlugin::keyKind = 0;
    PAVO_WriterHistory_Plugin *history = nullptr;
    if (!type.ok() || PAVO_WriterHistory_MemoryPlugin_create(&history) != 0) {
        state.SkipWithError("no type or history");
        return;
    }
    const uint32_t objectId = nextObjectId;
    nextObjectId += 0x100;
    PRESWriterHistoryDriver *d = newDriver(type, history, objectId, 8);
    std::vector<char> sample(64, 7);
    static int32_t ids[1] = {0};
    static PAVO_WriterHistory_Sample *samples[1] = {};
    static REDASequenceNumber firstSn[1] = {}, secondSn[1] = {}, thirdSn[1] = {};
    static PRESPsServiceCommendWriters writers[1] = {{{nullptr, 1, 0}, {nullptr, 2, 0}}};
    PRESPsServiceWriterWritePath path{};
    path.sessionCount = 1;
    path.sessionIds = ids;
    path.sampleArray = samples;
    path.firstSnArray = firstSn;
    path.secondSnArray = secondSn;
    path.thirdSnArray = thirdSn;
    path.commendWriters = writers;
    path.pacingThreshold = -1;
    env.setPath(path);
    PRESPsServiceWriterRW *rw = d != nullptr ? env.writer(objectId, d) : nullptr;
    env.setPath(PRESPsServiceWriterWritePath{});
    if (rw == nullptr) {
        state.SkipWithError("no writer");
        return;
    }
    rw->reliability.kind = 1;
    rw->enable.effectiveBatch.enable = 1;
    rw->enable.effectiveBatch.maxSamples = 8;
    rw->enable.effectiveBatch.maxFlushDelay = MOX_NTP_TIME_INFINITE;
    PRESLocalEndpoint *writer = rw->endpoint;
    REDAWorker *worker = env.worker();
    COMMENDWriterService *be = env.be();
    PRESWriterHistoryDriverWriteParams driverParams{};
    driverParams.topicQuerySampleCount = -1;
    auto step = [&]() {
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        int reason = 0;
        if (form != kDirect) {
            return PRESPsWriter_writeBatchInternal(
                       writer, &reason, PRES_PS_WRITER_BATCH_KIND_WRITE, -1, nullptr, nullptr,
                       sample.data(), form == kLockFree ? d : nullptr, &params, worker) == 1;
        }
        return directBatchedWrite(d, be, writers[0].bestEffort, sample.data(), samples, ids,
                                  firstSn, thirdSn, driverParams, worker);
    };
    for (int i = 0; i < 64; ++i) {
        if (!step()) {
            state.SkipWithError("warm-up failed");
            return;
        }
    }
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError("batched write failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    writer->head.entity.state = 2;
}

BENCHMARK_CAPTURE(batchedWrite, writeBatchInternal_locked, 0);
BENCHMARK_CAPTURE(batchedWrite, writeBatchInternal_lockFree, 1);
BENCHMARK_CAPTURE(batchedWrite, direct, 2);

// The yardstick: every bit set, the readers' evaluate calls made directly,
// each passing reader's bit cleared. Not inlined, so that callgrind can count
// it as one call (--toggle-collect=directFilterStep) as it counts the filter
// step.
__attribute__((noinline)) void
directFilterStep(const std::vector<PRESContentFilteredTopicPolicy> &policies, uint32_t readers,
                 const uint32_t *sample, COMMENDFilterStatus &status) {
    status.droppedMask = 0xFFFFFFFFu;
    if (COMMENDFilterStatusEx *x = status.extension; x != nullptr) {
        for (uint32_t i = 1; i < x[0].droppedMask; ++i) {
            x[i].droppedMask = 0xFFFFFFFFu;
        }
    }
    PRESFilterSampleInfo info{};
    for (uint32_t i = 0; i < readers; ++i) {
        const PRESContentFilteredTopicPolicy &cf = policies[i];
        if (cf.evaluate(cf.context, cf.filterObject, cf.handle, sample, &info) != 0) {
            status.droppedMask &= ~(1u << i);
        }
    }
}

// The write's filter step.
__attribute__((noinline)) bool writeFilterStep(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                               const uint32_t *sample, REDAWorker *worker) {
    return pavo::pres::psService::filterRemoteReaders(service, rw, sample, worker) != 0;
}

void filterStep(benchmark::State &state, bool direct) {
    static uint32_t nextObjectId = 0x20002;
    const auto readers = static_cast<uint32_t>(state.range(0));
    const auto filterIndices = static_cast<int32_t>(state.range(1));
    Environment &env = environment();
    if (!env.ok()) {
        state.SkipWithError("no service");
        return;
    }
    TypePlugin type(xcdrbench::flatType(64));
    TypePlugin::keyKind = 0;
    PAVO_WriterHistory_Plugin *history = nullptr;
    if (!type.ok() || PAVO_WriterHistory_MemoryPlugin_create(&history) != 0) {
        state.SkipWithError("no type or history");
        return;
    }
    const uint32_t objectId = nextObjectId;
    nextObjectId += 0x100;
    PRESWriterHistoryDriver *d = newDriver(type, history, objectId);
    PRESPsServiceWriterRW *rw = d != nullptr ? env.writer(objectId, d, filterIndices) : nullptr;
    if (rw == nullptr) {
        state.SkipWithError("no writer");
        return;
    }
    std::vector<uint32_t> parity(readers);
    std::vector<PRESContentFilteredTopicPolicy> policies(readers);
    for (uint32_t i = 0; i < readers; ++i) {
        parity[i] = i;
        policies[i].evaluate = &parityFilter;
        policies[i].filterObject = &parity[i];
        policies[i].doFilter = 1;
        if (!env.addReader(rw, objectId * 64 + i, &policies[i])) {
            state.SkipWithError("no reader");
            return;
        }
    }
    PRESPsService *service = env.service();
    REDAWorker *worker = env.worker();
    COMMENDFilterStatus &status = rw->filterStatus;
    uint32_t sample = 0;
    for (auto _ : state) {
        ++sample;
        if (!direct) {
            if (!writeFilterStep(service, rw, &sample, worker)) {
                state.SkipWithError("filter step failed");
                break;
            }
        } else {
            directFilterStep(policies, readers, &sample, status);
        }
        benchmark::DoNotOptimize(status.droppedMask);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// A writer of 32 filter indices (every reader in the status's first word),
// and one of 64 (an extension word to set at every step too).
void readerCounts(benchmark::internal::Benchmark *b) {
    for (const int64_t n : {1, 8, 32}) {
        b->Args({n, 32});
    }
    b->Args({1, 64});
    b->ArgNames({"readers", "indices"});
}

BENCHMARK_CAPTURE(filterStep, writeFilterStep, false)->Apply(readerCounts);
BENCHMARK_CAPTURE(filterStep, direct, true)->Apply(readerCounts);

} // namespace

BENCHMARK_MAIN();
