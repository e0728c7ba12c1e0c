// One snapshot topic query served by PRESPsWriter_publishActiveTopicQueries
// over a writer history of 10,000 samples (keyed flat samples of 64 B over
// 100 instances, in an in-memory history whose second session takes the
// historical samples), all in one publication: its filter, compiled as a
// received query's, passes every sample, or one in ten, with an expression
// that names a meta-field or not, one in ten at a fixed period or spread
// without one; its class declines runs of stored payloads, or evaluates
// them on a stream per payload, or steps its counter per payload. Next to it, the yardstick: the
// same samples handed one by one to PRESPsWriter_writeHistoricalWithCursor, the walk and the filter
// left out. Both send to the same querying reader (so both carry its GUID in the inline QoS) and
// report items per published sample. The writer services are stand-ins that only take the sample.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "commend/commend_service.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_participant.h"
#include "pres/pres_psRemoteTopicQuery.h"
#include "pres/pres_psService.h"
#include "pres/pres_psWriter.h"
#include "presServiceBench.h"
#include "presTypePluginBench.h"
#include "reda/reda_cursor.h"
#include "reda/reda_worker.h"
#include "writer_history/writer_history_memory.h"

namespace {

using presbench::kId;
using presbench::TypePlugin;

constexpr uint32_t kSamples = 10000;
constexpr uint32_t kInstances = 100;
constexpr uint32_t kWriterOid = 0x10002;
constexpr int kSessions = 2;

int takeSample(COMMENDWriterService *, int32_t *, const REDAWeakReference *, void *, void *,
               void *sample, const void *, const void *, void **, REDAWorker *) {
    benchmark::DoNotOptimize(sample);
    return 1;
}

// The filter class "DDSSQL" of the participant: every sample passes, or
// one in ten (its object counts the evaluations), whatever the expression.
struct Filter {
    uint32_t every = 1;
    uint32_t seen = 0;
    uint32_t passed = 0;
    int runs = 0; // runs of payloads: 0 declined, 1 a stream per payload, 2 the counter alone
    bool spread = false; // one in every at no fixed period
};
Filter g_filter;
bool passes(Filter *f) {
    const uint32_t n = f->seen++;
    const uint32_t k = f->spread ? (n * 2654435761u) >> 16 : n;
    const bool pass = k % f->every == 0;
    f->passed += pass ? 1 : 0;
    return pass;
}
int evaluate(int32_t, void *object, void *, const void *, const void *) {
    return passes(static_cast<Filter *>(object)) ? 1 : 0;
}
// Its runs of stored payloads, as the row asks: declined (the walk
// evaluates each payload itself), its evaluation of each on a stream over
// the payload, or, as its evaluation reads nothing of the sample, its
// counter stepped per payload.
int query(int32_t context, void *object, void *handle, const void *q) {
    auto *run = static_cast<PRESContentFilterPayloadRun *>(const_cast<void *>(q));
    auto *f = static_cast<Filter *>(object);
    if (run == nullptr || run->kind != PRES_CONTENT_FILTER_QUERY_KIND_PAYLOAD_RUN || f->runs == 0) {
        return 0;
    }
    if (f->runs == 1) {
        return PRESContentFilterPayloadRun_evaluate(run, evaluate, context, object, handle);
    }
    run->passed = 0;
    for (int32_t i = 0; i < run->count; ++i) {
        run->evaluated = i + 1;
        if (passes(f)) {
            run->passed = 1;
            break;
        }
    }
    return 1;
}
void *compile(int32_t, void *object, const char *, const char *const *, int32_t, MOXCdrTypeCode *,
              PRESTypePluginOuterOperation, void *, int *error) {
    *error = 0;
    return object;
}

// A participant over a passive facade with a pub/sub service, one
// publisher and one writer over a history of kSamples samples; built once,
// kept to exit.
class Environment : public benchsupport::PsServiceEnvironment {
  public:
    Environment() : PsServiceEnvironment(22, "service", "endpoint records"), type_(flat()) {
        if (service_ == nullptr || !type_.ok()) {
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
        PRESContentFilter filterClass{};
        filterClass.compile = compile;
        filterClass.evaluate = evaluate;
        filterClass.evaluateOnSerialized = evaluate;
        filterClass.query = query;
        filterClass.filterObject = &g_filter;
        if (publisher_ != nullptr && makeDriver() && makeWriter() && fill() &&
            PRESParticipant_registerContentFilterType(participant_, &reason, "DDSSQL", &filterClass,
                                                      0, worker_)) {
            ready_ = true;
        }
    }

    // The policy a received topic query of that expression is served with.
    bool compileQuery(const char *expression, PRESContentFilteredTopicPolicy *policy) {
        PRESTopicQuerySelection selection;
        PRESTopicQuerySelection_initialize(&selection);
        selection.filterClassName = const_cast<char *>("DDSSQL");
        selection.filterExpression = const_cast<char *>(expression);
        int reason = 0;
        int32_t instanceStateFlag = 0;
        return PRESPsWriter_createContentFilterPolicyFromTopicQuery(
                   rw_, &reason, policy, &instanceStateFlag, &selection, worker_) != 0;
    }

    bool ok() const { return ready_; }
    PRESPsServiceWriterRW *rw() const { return rw_; }
    PRESLocalEndpoint *writer() const { return &rw_->localEndpoint; }
    const std::vector<PAVO_WriterHistory_Sample *> &samples() const { return samples_; }

    // The writer's record open on a cursor for the scope.
    class Open {
      public:
        explicit Open(Environment &env) {
            if (REDACursorPerWorker_assertAndStartCursorFnc(env.service_->cursors.writer[0],
                                                            &cursor_, nullptr, env.worker_) &&
                REDACursor_gotoWeakReference(cursor_, nullptr, &env.writer()->head.selfReference) &&
                REDACursor_modifyReadWriteArea(cursor_, nullptr) != nullptr) {
                open_ = true;
            }
        }
        ~Open() {
            if (open_) {
                (void)REDACursor_finishReadWriteArea(cursor_);
            }
            if (cursor_ != nullptr) {
                REDACursor_finish(cursor_);
            }
        }
        Open(const Open &) = delete;
        Open &operator=(const Open &) = delete;
        explicit operator bool() const { return open_; }
        REDACursor *get() const { return cursor_; }

      private:
        REDACursor *cursor_ = nullptr;
        bool open_ = false;
    };

  private:
    static MOXCdrTypeCode *flat() {
        TypePlugin::keyKind = 1;
        return xcdrbench::flatType(64);
    }
    bool makeDriver() {
        if (PAVO_WriterHistory_MemoryPlugin_create(&history_) != 0) {
            return false;
        }
        PRESWriterHistoryDriverProperty p;
        PRESWriterHistoryDriverProperty_initialize(&p);
        p.topicName = const_cast<char *>("Bench");
        p.typeName = const_cast<char *>("BenchType");
        p.historyKind = 1;
        p.reliabilityKind = 1;
        p.keepAcknowledgedSamples = 1;
        p.topicQuerySnapshots.enable = 1;
        p.filterOnSerializedOnlyDefault = 1;
        p.serializedSampleMaxSize = 512;
        p.autoregisterInstances = 1;
        p.disableSerializeKeyInDispose = 1;
        p.pluginSessionCount = kSessions;
        const MIGRtpsGuid guid{0x01020304, 0x05060708, 0x090A0B0C, kWriterOid};
        static REDASequenceNumber first[kSessions], last[kSessions], unacked[kSessions];
        static const int32_t sessions[kSessions] = {0, 1};
        const MOXEncapsulationInfo encapsulation{kId, 0, 0, 0};
        driver_ = PRESWriterHistoryDriver_new(
            first, last, unacked, &p, &guid, &guid, nullptr, nullptr, nullptr, nullptr,
            &type_.plugin, type_.data, PAVO_WRITER_HISTORY_MEMORY_PLUGIN_PROPERTY_PREFIX, history_,
            kSessions, sessions, nullptr, nullptr, 1, &encapsulation, &listener_, &listenerParam_,
            nullptr, nullptr, nullptr, nullptr);
        return driver_ != nullptr;
    }
    bool makeWriter() {
        auto *head = static_cast<PRESGroupHead *>(publisher_);
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writer[0], &cursor,
                                                         nullptr, worker_)) {
            return false;
        }
        (void)REDACursor_lockTable(cursor, nullptr);
        const PRESPsServiceLocalEndpointKey key{head->entity.guid.objectId, kWriterOid};
        int exists = 0;
        REDAWeakReference self{};
        const PRESPsServiceWriterRO ro{};
        rw_ = static_cast<PRESPsServiceWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &exists, &self, &key, &ro, serviceArea_));
        if (rw_ == nullptr) {
            REDACursor_finish(cursor);
            return false;
        }
        PRESLocalEndpoint *e = &rw_->localEndpoint;
        rw_->endpoint = e;
        rw_->reliability.kind = 1;
        rw_->historyDriver = driver_;
        rw_->typePlugin = &type_.plugin;
        rw_->typePluginEndpointData = type_.data;
        rw_->durability.kind = 1;
        rw_->topicQueryDispatch.enable = 1;
        rw_->topicQueryDispatch.samplesPerPeriod = -1;
        PRESPsServiceWriterWritePath &w = rw_->writePath;
        w.sessionCount = kSessions;
        w.commendWriters = writers_;
        w.sampleArray = sampleArray_;
        w.sessionIds = sessionIds_;
        w.firstSnArray = firstSn_;
        w.secondSnArray = secondSn_;
        w.thirdSnArray = thirdSn_;
        w.pacingThreshold = -1;
        w.lastRegularSessionIndex = 0;
        e->head.entity.state = 1;
        e->head.entity.guid = head->entity.guid;
        e->head.entity.guid.objectId = kWriterOid;
        e->head.group = publisher_;
        e->head.service = &service_->parent;
        e->head.selfReference = self;
        REDACursor_finish(cursor);
        return PRESPsServiceWriterRW_initializeWriterActiveTopicQueryList(rw_, service_) &&
               PRESPsServiceWriterRW_initializeWriterMatchedTopicQueryList(rw_, service_) &&
               PRESPsServiceWriterRW_initializeServiceRequestAcceptedBufferPool(rw_);
    }
    // kSamples writes, then the samples as the history holds them.
    bool fill() {
        std::vector<char> sample(64, 7);
        PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
        handle.length = 16;
        handle.kind = 1;
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        params.handle = &handle;
        for (uint32_t i = 0; i < kSamples; ++i) {
            const uint32_t instance = i % kInstances;
            std::memcpy(handle.keyHash, &instance, sizeof instance);
            std::memcpy(sample.data(), &instance, sizeof instance);
            int reason = 0;
            if (!PRESPsWriter_writeInternal(writer(), nullptr, &reason, -1, nullptr, nullptr,
                                            sample.data(), &params, worker_)) {
                return false;
            }
        }
        PRESWriterHistoryDriverFilterPolicy all{};
        all.evaluateOnSerialized = [](int32_t, void *, void *, MOXCdrStream *,
                                      const PRESFilterSampleInfo *) { return 1; };
        all.canEvaluateSerialized = 1;
        PRESWriterHistoryQueryIterator it{};
        if (!PRESWriterHistoryDriver_createQueryIterator(driver_, &it, &all, 0, 1, 0, worker_) ||
            !PRESWriterHistoryQueryIterator_begin(&it, worker_)) {
            return false;
        }
        PAVO_WriterHistory_Sample *s = nullptr;
        while (PRESWriterHistoryQueryIterator_next(&it, &s, worker_) && s != nullptr) {
            samples_.push_back(s);
        }
        (void)PRESWriterHistoryQueryIterator_finish(&it, worker_);
        return samples_.size() == kSamples;
    }

    TypePlugin type_;
    PAVO_WriterHistory_Plugin *history_ = nullptr;
    PRESWriterHistoryDriver *driver_ = nullptr;
    PRESWriterHistoryDriverListener listener_{};
    PRESWriterHistoryDriverListenerParam listenerParam_{};
    void *publisher_ = nullptr;
    PRESPsServiceWriterRW *rw_ = nullptr;
    COMMENDWriterService be_{};
    COMMENDWriterService sr_{};
    PRESPsServiceCommendWriters writers_[kSessions] = {{{nullptr, 1, 0}, {nullptr, 2, 0}},
                                                       {{nullptr, 3, 0}, {nullptr, 4, 0}}};
    PAVO_WriterHistory_Sample *sampleArray_[kSessions] = {};
    int32_t sessionIds_[kSessions] = {0, 1};
    REDASequenceNumber firstSn_[kSessions] = {}, secondSn_[kSessions] = {},
                       thirdSn_[kSessions] = {};
    std::vector<PAVO_WriterHistory_Sample *> samples_;
    bool ready_ = false;
};

Environment &environment() {
    static std::once_flag once;
    static Environment *env = nullptr;
    std::call_once(once, [] { env = new Environment; });
    return *env;
}

// The querying reader of both rows.
constexpr MIGRtpsGuid kReader{0x0A0B0C0D, 0x11121314, 0x21222324, 0x107};

// Its instance handle as a received query carries it: the GUID's four
// words, each big-endian.
PRESInstanceHandle readerHandle() {
    PRESInstanceHandle h{};
    const uint32_t words[4] = {kReader.hostId, kReader.appId, kReader.instanceId, kReader.objectId};
    for (int i = 0; i < 4; ++i) {
        for (int b = 0; b < 4; ++b) {
            h.keyHash[4 * i + b] = static_cast<unsigned char>(words[i] >> (24 - 8 * b));
        }
    }
    h.length = 16;
    h.kind = 1;
    return h;
}

MIGRtpsGuid nextQuery() {
    static uint32_t n = 0;
    return {0x0A0B0C0D, 0x11121314, 0x21222324, ++n};
}

// The topic query's publication; its expression names a meta-field or
// not (the filter's sample information is built only for the former).
void publish(benchmark::State &state) {
    Environment &env = environment();
    PRESContentFilteredTopicPolicy policy{};
    if (!env.ok() ||
        !env.compileQuery(state.range(1) != 0 ? "@related_source_guid = &hex(00)" : "x > 1",
                          &policy)) {
        state.SkipWithError("no writer");
        return;
    }
    Filter &filter = g_filter;
    filter.every = static_cast<uint32_t>(state.range(0));
    filter.runs = static_cast<int>(state.range(2));
    filter.spread = state.range(3) != 0;
    const PRESInstanceHandle reader = readerHandle();
    int64_t published = 0;
    for (auto _ : state) {
        state.PauseTiming();
        filter.seen = 0;
        filter.passed = 0;
        const MIGRtpsGuid q = nextQuery();
        if (!PRESPsWriter_addTopicQuery(env.rw(), &q, &policy, 0, 0, 0, &reader, env.worker())) {
            state.SkipWithError("no query");
            break;
        }
        state.ResumeTiming();
        Environment::Open open(env);
        int reason = 0, more = 0;
        if (!open ||
            !PRESPsWriter_publishActiveTopicQueries(open.get(), env.rw(), &reason, &more,
                                                    env.worker()) ||
            more != 0 || REDAInlineList_getSize(&env.rw()->activeTopicQueryList) != 0) {
            state.SkipWithError("publication failed");
            break;
        }
        published += filter.passed;
    }
    state.SetItemsProcessed(published);
}

// The yardstick: the same samples written as historical data directly.
void direct(benchmark::State &state) {
    Environment &env = environment();
    if (!env.ok()) {
        state.SkipWithError("no writer");
        return;
    }
    const auto every = static_cast<uint32_t>(state.range(0));
    const MIGRtpsGuid reader = kReader;
    int64_t published = 0;
    for (auto _ : state) {
        const MIGRtpsGuid q = nextQuery();
        Environment::Open open(env);
        if (!open) {
            state.SkipWithError("no record");
            break;
        }
        const std::vector<PAVO_WriterHistory_Sample *> &samples = env.samples();
        for (uint32_t i = 0; i < kSamples; i += every) {
            int reason = 0, session = -1;
            REDASequenceNumber firstUnacked{};
            if (!PRESPsWriter_writeHistoricalWithCursor(
                    env.writer(), &reason, &session, &firstUnacked, env.rw(), open.get(), -1, &q,
                    &reader, i + every >= kSamples ? 1 : 0, samples[i], env.worker())) {
                state.SkipWithError("write failed");
                return;
            }
            ++published;
        }
    }
    state.SetItemsProcessed(published);
}

BENCHMARK(publish)
    ->Args({1, 0, 0, 0})
    ->Args({1, 0, 1, 0})
    ->Args({1, 0, 2, 0})
    ->Args({10, 0, 0, 0})
    ->Args({10, 0, 1, 0})
    ->Args({10, 0, 2, 0})
    ->Args({10, 0, 0, 1})
    ->Args({10, 0, 2, 1})
    ->Args({10, 1, 2, 0})
    ->ArgNames({"every", "meta", "runs", "spread"})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(direct)->Arg(1)->Arg(10)->ArgName("every")->Iterations(4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
