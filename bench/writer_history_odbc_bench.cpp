// Cost of one add through the database writer history over SQLite (WAL
// journal, NORMAL synchronisation): add a 64-byte sample and give its loan
// back, keep last 1 or keep all, over 1 or 1,000 instances, committing each
// add, every 100 adds, or every 100 ms. Two yardsticks in the same program:
// the in-memory history on the same samples, and the raw statements (the
// history's own prepared sample insert and writer-history row update,
// parameters rebound, commits grouped alike, through the same driver).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "clock/clock_clock.h"
#include "odbc/Odbc.h"
#include "odbc/OdbcRow.h"
#include "reda/reda_worker.h"
#include "writerHistoryBench.h"
#include "writer_history/writer_history_memory.h"
#include "writer_history/writer_history_odbc.h"

namespace {

constexpr int kPayload = 64;
char g_payload[kPayload] = {};

enum Commit : int { kEach = 0, kVolume100 = 1, kPeriod100ms = 2 };
enum Path : int { kOdbcHistory = 0, kRaw = 1, kMemory = 2 };

struct Callbacks {
    PRESWriterHistoryDriverPluginCallbacks record{};
    Callbacks() {
        record.newAllocator = [](void *p, int32_t, int32_t, int32_t) -> void * { return p; };
        record.deleteAllocator = [](void *) {};
        record.getBuffer = [](void *, REDABuffer *b, uint16_t) {
            static char buffers[2][kPayload];
            static int next = 0;
            b->pointer = buffers[next ^= 1];
            b->length = kPayload;
            return 1;
        };
        record.returnBuffer = [](void *, REDABuffer *) {};
        record.initializeSample = [](const PRESWriterHistoryDriverPluginCallbacks *,
                                     PAVO_WriterHistory_Sample *s, const void *, int, int, void *,
                                     REDAWorker *) {
            MIGGeneratorSerializedData *d = s->generatorSample.serializedData;
            if (d != nullptr && d[0].buffer.pointer != nullptr) {
                std::memcpy(d[0].buffer.pointer, g_payload, kPayload);
                d[0].buffer.length = kPayload;
            }
            return 0;
        };
    }
};

struct Layout {
    MOXEncapsulationInfo encapsulation{0, 0, 0, 0};
    PAVO_WriterHistory_BufferProperty sizes{kPayload, 4};
    PAVO_WriterHistory_BufferProperty keys{16, 4};
};

PAVO_WriterHistory_Property propertyOf(bool keepLast, int instances, Layout &layout) {
    PAVO_WriterHistory_Property p{};
    p.initialSamples = 64;
    p.maxSamples = -1;
    p.samplesIncrement = -1;
    p.initialInstances = instances;
    p.maxInstances = -1;
    p.instancesIncrement = -1;
    p.maxSamplesPerInstance = -1;
    p.instanceHashBuckets = 1031;
    p.historyKind = keepLast ? 0 : 1;
    p.historyDepth = 1;
    p.deadline = MOX_NTP_TIME_INFINITE;
    p.lifespan = MOX_NTP_TIME_INFINITE;
    p.sessionCount = 1;
    p.maxBatches = -1;
    p.sampleMetaDataSize = {64, 8};
    p.sampleInlineQosSize = {64, 8};
    p.filterStatusCapacity = -1;
    p.encapsulations = &layout.encapsulation;
    p.encapsulationCount = 1;
    p.sampleSerializedDataSize = &layout.sizes;
    p.instanceKeyDataSize = &layout.keys;
    p.instanceKeyDataMaxSize = -1;
    p.initialSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    p.maxRemoteReaders = -1;
    p.appAckRemoteReaderCount = -1;
    p.initialVirtualWriters = 1;
    p.maxVirtualWriters = -1;
    p.virtualWritersIncrement = -1;
    p.autopurgeUnregisteredInstanceDelay = MOX_NTP_TIME_INFINITE;
    p.autopurgeDisposedInstanceDelay = MOX_NTP_TIME_INFINITE;
    p.maxSamplesPerBatch = 1;
    return p;
}

using whbench::keyOf;

// The plugin with its event thread (for the commit period), a worker and
// the writer's area.
struct OdbcStand {
    REDAWorkerFactory *factory = REDAWorkerFactory_new(256);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "bench");
    REDAExclusiveArea *ea = REDAWorkerFactory_createExclusiveAreaEx(factory, 10, "writer");
    MOXClock *clock = MOXMonotonicClock_new();
    WriterHistoryOdbcPluginEventThreadSettings settings{};
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    std::filesystem::path dir;
    OdbcStand() {
        char pattern[] = "/tmp/pavo-whbench-XXXXXX";
        dir = mkdtemp(pattern);
        PAVO_WriterHistory_OdbcPlugin_create(&plugin);
        settings.workerFactory = factory;
        settings.clock = clock;
        PAVO_WriterHistory_AttributeSeq none = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
        plugin->initialize(plugin, &none, reinterpret_cast<REDAWorker *>(&settings));
    }
    ~OdbcStand() {
        plugin->destroy(plugin);
        REDAWorkerFactory_destroyExclusiveArea(factory, ea);
        REDAWorkerFactory_delete(factory);
        MOXMonotonicClock_delete(clock);
        std::filesystem::remove_all(dir);
    }
};

void runOdbc(benchmark::State &state, Path path) {
    const bool keepLast = state.range(0) != 0;
    const int instances = static_cast<int>(state.range(1));
    const auto commit = static_cast<Commit>(state.range(2));
    OdbcStand stand;
    Callbacks callbacks;
    Layout layout;
    const PAVO_WriterHistory_Property p = propertyOf(keepLast, instances, layout);
    PAVO_WriterHistory_AttributeSeq a = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
    const std::string dsn = "Vacuum=NONE;JournalMode=WAL;SyncPragma=NORMAL;Timeout=1000;Database=" +
                            (stand.dir / "wh.db").string() + ";";
    PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "dsn", dsn.c_str());
    PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "in_memory_state", "1");
    if (commit == kVolume100) {
        PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "checkpoint_volume", "100");
    } else if (commit == kPeriod100ms) {
        PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "checkpoint_period", "100");
    }
    PAVO_WriterHistory_Plugin *plugin = stand.plugin;
    PAVO_WriterHistory_Handle handle = nullptr;
    const MIGRtpsGuid g{1, 2, 3, 4};
    REDAWorker_enterExclusiveArea(stand.worker, nullptr, stand.ea);
    const int created = plugin->createHistory(plugin, &handle, &p, &callbacks.record, &g, &g, &a,
                                              stand.clock, stand.clock, stand.ea, stand.worker);
    PAVO_WriterHistory_AttributeSeq_finalize(&a);
    if (created != 0) {
        REDAWorker_leaveExclusiveArea(stand.worker, nullptr, stand.ea);
        state.SkipWithError("createHistory failed");
        return;
    }
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    const MOXNtpTime now{1, 0};
    int64_t written = 0;
    WriterHistoryOdbcRowStorage &row = h->row;
    auto add = [&]() {
        const MIGRtpsKeyHash k = keyOf(written, instances);
        PAVO_WriterHistory_Sample *samples[1] = {};
        int count = 0;
        if (plugin->addSample(plugin, &count, samples, nullptr, nullptr, nullptr, h, 0, &k, &now,
                              g_payload, nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr,
                              stand.worker) != 0 ||
            count != 1) {
            return false;
        }
        int removed = 0;
        if (plugin->returnSampleLoan(plugin, &removed, h, samples[0], &now, stand.worker) != 0) {
            return false;
        }
        ++written;
        return true;
    };
    // The raw statements: the history's own insert and WH update on the
    // row buffers, the numbers counted here.
    WriterHistoryOdbcSample *model = nullptr;
    auto raw = [&]() {
        ++written;
        model->parent.generatorSample.sn = REDASequenceNumber{0, static_cast<uint32_t>(written)};
        model->parent.generatorSample.keyHash = keyOf(written, instances);
        WriterHistoryOdbcPlugin_copyToODBCSample(&row, model);
        if (WriterHistoryOdbcStatement_execute(&h->statementContext,
                                               &h->statements.insertSampleStmt) != SQL_SUCCESS) {
            return false;
        }
        row.paramLastAvailableSn = written;
        row.paramLastSourceTimestamp = 1ll << 32;
        if (WriterHistoryOdbcStatement_execute(
                &h->statementContext, &h->statements.updateWriterHistoryRowStmt) != SQL_SUCCESS) {
            return false;
        }
        WriterHistoryOdbcDatabaseConnection *c = h->connection;
        if (commit == kEach || (commit == kVolume100 && written % 100 == 0)) {
            c->odbcDriver.transact(nullptr, c->manualCommitHandle, SQL_COMMIT);
        }
        return true;
    };
    bool ok = true;
    if (path == kRaw) {
        // One sample made by the history gives the raw path its record.
        ok = add();
        void *record = nullptr;
        const REDASequenceNumber first{0, 1};
        ok = ok && WriterHistoryOdbcCache_findNode(&record, &h->sampleCache, &first);
        model = static_cast<WriterHistoryOdbcSample *>(record);
        written = 1000000;
    } else {
        for (int i = 0; ok && i < instances; ++i) {
            ok = add();
        }
    }
    REDAWorker_leaveExclusiveArea(stand.worker, nullptr, stand.ea);
    for (auto _ : state) {
        if (commit == kPeriod100ms) {
            REDAWorker_enterExclusiveArea(stand.worker, nullptr, stand.ea);
        }
        ok = ok && (path == kRaw ? raw() : add());
        if (commit == kPeriod100ms) {
            REDAWorker_leaveExclusiveArea(stand.worker, nullptr, stand.ea);
        }
        if (!ok) {
            state.SkipWithError(path == kRaw ? "raw statement failed" : "addSample failed");
            break;
        }
    }
    REDAWorker_enterExclusiveArea(stand.worker, nullptr, stand.ea);
    plugin->preDestroyHistory(plugin, h, stand.worker);
    plugin->destroyHistory(plugin, h, stand.worker);
    REDAWorker_leaveExclusiveArea(stand.worker, nullptr, stand.ea);
}

void runMemory(benchmark::State &state) {
    const bool keepLast = state.range(0) != 0;
    const int instances = static_cast<int>(state.range(1));
    Callbacks callbacks;
    Layout layout;
    const PAVO_WriterHistory_Property p = propertyOf(keepLast, instances, layout);
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    PAVO_WriterHistory_MemoryPlugin_create(&plugin);
    PAVO_WriterHistory_Handle h = nullptr;
    const MIGRtpsGuid g{1, 2, 3, 4};
    if (plugin->createHistory(plugin, &h, &p, &callbacks.record, &g, &g, nullptr, nullptr, nullptr,
                              nullptr, nullptr) != 0) {
        state.SkipWithError("createHistory failed");
        plugin->destroy(plugin);
        return;
    }
    const MOXNtpTime now{1, 0};
    int64_t written = 0;
    for (auto _ : state) {
        const MIGRtpsKeyHash k = keyOf(written++, instances);
        PAVO_WriterHistory_Sample *samples[1] = {};
        int32_t ids[1] = {};
        int count = 0;
        if (plugin->addSample(plugin, &count, samples, ids, nullptr, nullptr, h, 0, &k, &now,
                              g_payload, nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr,
                              nullptr) != 0 ||
            count != 1) {
            state.SkipWithError("addSample failed");
            break;
        }
        plugin->returnSampleLoan(plugin, nullptr, h, samples[0], &now, nullptr);
    }
    plugin->destroyHistory(plugin, h, nullptr);
    plugin->destroy(plugin);
}

void odbcHistory(benchmark::State &state) {
    runOdbc(state, kOdbcHistory);
}
void rawStatements(benchmark::State &state) {
    runOdbc(state, kRaw);
}

// {keep last, instances, commit}
void odbcArgs(benchmark::internal::Benchmark *b) {
    for (int keepLast : {1, 0}) {
        for (int instances : {1, 1000}) {
            for (int commit : {kEach, kVolume100, kPeriod100ms}) {
                b->Args({keepLast, instances, commit});
            }
        }
    }
    b->ArgNames({"keepLast", "instances", "commit"});
}

} // namespace

BENCHMARK(odbcHistory)->Apply(odbcArgs)->MinTime(0.5);
BENCHMARK(rawStatements)->Apply(odbcArgs)->MinTime(0.5);
BENCHMARK(runMemory)
    ->Name("memoryHistory")
    ->Args({1, 1})
    ->Args({1, 1000})
    ->Args({0, 1})
    ->Args({0, 1000})
    ->ArgNames({"keepLast", "instances"});
BENCHMARK_MAIN();
