// Cost of one add through the database writer history over SQLite (WAL
// journal, NORMAL synchronisation): add a 64-byte sample and give its loan
// back, keep last 1 or keep all, over 1 or 1,000 instances, committing each
// add, every 100 adds, or every 100 ms. Two yardsticks in the same program:
// the in-memory history on the same samples, and the raw statements (the
// history's own prepared sample insert and writer-history row update,
// parameters rebound, commits grouped alike, through the same driver).
//
// Finding samples for a repair, over a keep-all history of 10,000 samples
// with a sample cache of 32: a sample in the cache, one that is not, a
// reader far behind walking its batch cursor, and an iteration of 100
// samples. Yardsticks: the in-memory history on the same samples, and the
// history's own prepared SELECT by sn with its fetch (for the iteration,
// its prepared iteration SELECT and 100 fetches).
//
// The reliable writer's path: add, give the loan back, acknowledge by
// protocol (every sample, or every 100th) and the reclaim that follows, keep
// all, durable (acknowledged rows stay, their state changes) or volatile
// (they go), committing each operation or every 100. Yardsticks: the
// in-memory history on the same samples, and raw statements: the sample
// insert and WH update above, then one UPDATE of the state or one DELETE over
// the acknowledged range, prepared on the same connection.
//
// Restore at start-up: a creation over a file that an earlier run left with
// 100,000 samples over 1,000 instances (keyed, one 64-byte encapsulation),
// with the in-memory state on and off; each round starts from a copy of the
// same file. Yardstick: raw ODBC on the same copy doing the same work, the
// state-reset UPDATE and the sequence-ordered SELECT of the columns the
// in-memory load reads, every row fetched.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

#include "clock/clock_clock.h"
#include "odbc/Odbc.h"
#include "odbc/OdbcRow.h"
#include "reda/reda_worker.h"
#include "writerHistoryBench.h"
#include "writer_history/writer_history_memory.h"
#include "writer_history/writer_history_odbc.h"

namespace {

// Instruction counts: under valgrind --tool=callgrind --collect-atstart=no
// only the timed loops are counted, and PAVO_BENCH_ITERATIONS fixes their
// length, so the count per operation is the total divided by it.
struct CountedLoop {
#ifdef CALLGRIND_TOGGLE_COLLECT
    // The macro flips the collection state instead of setting it, so the constructor turns
    // counting on only if it was off before. Each object therefore has to live in a block of its
    // own around the timed loop, and two of them must never overlap.
    CountedLoop() {
        CALLGRIND_TOGGLE_COLLECT;
    }
    ~CountedLoop() {
        CALLGRIND_TOGGLE_COLLECT;
    }
#endif
    // A copy would bring a second destructor without a constructor's toggle to match it, and the
    // collection state would stay inverted for everything that runs afterwards.
    CountedLoop(const CountedLoop &) = delete;
    CountedLoop &operator=(const CountedLoop &) = delete;
};

// The run's length: its minimum time, or PAVO_BENCH_ITERATIONS iterations.
void timed(benchmark::internal::Benchmark *b, double minTime) {
    // The environment variable wins over the minimum time, because the library accepts a fixed
    // iteration count or a minimum time for a benchmark, not both. A minTime of 0 with the
    // variable unset sets neither, and the library's own default length applies.
    if (const char *n = std::getenv("PAVO_BENCH_ITERATIONS")) {
        b->Iterations(std::strtoll(n, nullptr, 10));
    } else if (minTime > 0) {
        b->MinTime(minTime);
    }
}
void fixedIterations(benchmark::internal::Benchmark *b) {
    timed(b, 0);
}
void halfSecond(benchmark::internal::Benchmark *b) {
    timed(b, 0.5);
}
void thirdOfASecond(benchmark::internal::Benchmark *b) {
    timed(b, 0.3);
}

// The one sample size of the program: the buffers handed out by getBuffer, the copy in
// initializeSample and the size declared in Layout all use it, so they change together.
constexpr int kPayload = 64;
char g_payload[kPayload] = {};

// The numbers are benchmark arguments: odbcArgs and ackArgs pass them in, and the runners cast
// state.range(2) back. The acknowledge benchmarks use the first two only.
enum Commit : int { kEach = 0, kVolume100 = 1, kPeriod100ms = 2 };
enum Path : int { kOdbcHistory = 0, kRaw = 1, kMemory = 2 };

// Stand-alone callbacks for the histories, with no type plugin behind them. The runners pass a
// pointer to record at creation, and keep the object alive until that history has been destroyed.
struct Callbacks {
    PRESWriterHistoryDriverPluginCallbacks record{};
    Callbacks() {
        // The allocator handle is just the first argument handed back, so there is nothing for
        // deleteAllocator to release.
        record.newAllocator = [](void *p, int32_t, int32_t, int32_t) -> void * { return p; };
        record.deleteAllocator = [](void *) {};
        // Two static buffers take turns and the requested size is ignored: next goes 0 to 1 and
        // gives buffers[1], then back to 0 and gives buffers[0], and so on. Samples held at the
        // same time thus share memory, which is harmless only while every sample carries the same
        // bytes. A benchmark with differing payloads would need real buffers here, and a
        // returnBuffer that takes them back.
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
            // The payload comes from g_payload, not from the user data argument. A sample without
            // serialized data, or whose first buffer has no memory yet, is left as it is and still
            // counts as initialised, since the callback returns 0 on both ways.
            MIGGeneratorSerializedData *d = s->generatorSample.serializedData;
            if (d != nullptr && d[0].buffer.pointer != nullptr) {
                std::memcpy(d[0].buffer.pointer, g_payload, kPayload);
                d[0].buffer.length = kPayload;
            }
            return 0;
        };
    }
};

// The property built by propertyOf holds plain pointers into this object, so a Layout must outlive
// every property made from it and must not move in between.
struct Layout {
    MOXEncapsulationInfo encapsulation{0, 0, 0, 0};
    PAVO_WriterHistory_BufferProperty sizes{kPayload, 4};
    PAVO_WriterHistory_BufferProperty keys{16, 4};
};

// The property starts value-initialised, so a field not set below is zero. One of them is
// keepAcknowledgedSamples, which runAck sets afterwards for its durable case. The depth of 1 is
// written for both kinds, while historyKind tells keep last (0) from keep all (1).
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
    // These initialisers run in declaration order: the worker and the exclusive area are made from
    // the factory, so the factory has to stay first.
    REDAWorkerFactory *factory = REDAWorkerFactory_new(256);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "bench");
    REDAExclusiveArea *ea = REDAWorkerFactory_createExclusiveAreaEx(factory, 10, "writer");
    MOXClock *clock = MOXMonotonicClock_new();
    WriterHistoryOdbcPluginEventThreadSettings settings{};
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    std::filesystem::path dir;
    OdbcStand() {
        // mkdtemp writes the generated name over the X characters, so the pattern must be a
        // writable array and not a pointer to a literal. Each stand gets its own directory, and so
        // no benchmark finds the database of another.
        char pattern[] = "/tmp/pavo-whbench-XXXXXX";
        dir = mkdtemp(pattern);
        PAVO_WriterHistory_OdbcPlugin_create(&plugin);
        // The settings travel through the worker parameter of initialize, hence the cast. They
        // must be filled in before that call, and as a member they stay in place for as long as
        // the plugin lives.
        settings.workerFactory = factory;
        settings.clock = clock;
        PAVO_WriterHistory_AttributeSeq none = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
        plugin->initialize(plugin, &none, reinterpret_cast<REDAWorker *>(&settings));
    }
    // The plugin goes first because it was given the factory and the clock through its settings.
    // The directory goes last, when nothing should have a database in it open any more. Histories
    // made on this stand must be destroyed before it goes out of scope.
    ~OdbcStand() {
        plugin->destroy(plugin);
        REDAWorkerFactory_destroyExclusiveArea(factory, ea);
        REDAWorkerFactory_delete(factory);
        MOXMonotonicClock_delete(clock);
        std::filesystem::remove_all(dir);
    }
};

// Sets up one history, brings it to a steady state, times either add or raw, then destroys it.
// Both paths work on the same open history, so they share its connection, its journal settings and
// its prepared statements, and differ only in the code around the statements.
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
    // Only one of the two checkpoint attributes is set in a run. For kEach neither is, and the
    // history keeps its default.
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
    // The sequence is finalised before the result is looked at, so the failing and the successful
    // way both release it.
    PAVO_WriterHistory_AttributeSeq_finalize(&a);
    // With no history made there is nothing to destroy here: leaving the area is enough, and the
    // destructor of the stand removes the plugin and the directory.
    if (created != 0) {
        REDAWorker_leaveExclusiveArea(stand.worker, nullptr, stand.ea);
        state.SkipWithError("createHistory failed");
        return;
    }
    // The handle is opened up as the concrete type because the raw path needs its row buffers,
    // statements, sample cache and connection.
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    const MOXNtpTime now{1, 0};
    int64_t written = 0;
    WriterHistoryOdbcRowStorage &row = h->row;
    // One history operation: add, then return the loan. The key is taken from the count before it
    // grows, and written grows only when both calls worked. A successful call that produced no
    // sample counts as a failure too, because samples[0] would have nothing to give back.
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
    // The raw path reuses one sample record and changes only its number and key hash.
    // copyToODBCSample then moves it into the row buffers that the insert reads, so the copy has
    // to come before the execute. The number goes into the low 32 bits only, which limits written
    // to values below 2^32.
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
        // The ll suffix matters: shifting a 32-bit int by 32 places would be undefined.
        row.paramLastSourceTimestamp = 1ll << 32;
        if (WriterHistoryOdbcStatement_execute(
                &h->statementContext, &h->statements.updateWriterHistoryRowStmt) != SQL_SUCCESS) {
            return false;
        }
        WriterHistoryOdbcDatabaseConnection *c = h->connection;
        // The raw path has to do its own grouping, as no addSample call counts for it. With
        // written starting at 1,000,000 the first grouped commit comes at 1,000,100, after exactly
        // 100 inserts. For kPeriod100ms nothing is committed here.
        if (commit == kEach || (commit == kVolume100 && written % 100 == 0)) {
            c->odbcDriver.transact(nullptr, c->manualCommitHandle, SQL_COMMIT);
        }
        return true;
    };
    bool ok = true;
    if (path == kRaw) {
        // One sample made by the history gives the raw path its record.
        ok = add();
        // The cache is asked for sample {0, 1}, the one just added. The record found stays owned
        // by the cache, and model only borrows it until the history is destroyed.
        void *record = nullptr;
        const REDASequenceNumber first{0, 1};
        ok = ok && WriterHistoryOdbcCache_findNode(&record, &h->sampleCache, &first);
        model = static_cast<WriterHistoryOdbcSample *>(record);
        // The jump keeps the raw sequence numbers (1,000,001 and up) clear of the row that the
        // history itself wrote with number 1, so the inserts do not collide with it.
        written = 1000000;
    } else {
        // One add per instance before the clock starts, so that the timed adds meet instances
        // which already exist and do not pay for creating them.
        for (int i = 0; ok && i < instances; ++i) {
            ok = add();
        }
    }
    REDAWorker_leaveExclusiveArea(stand.worker, nullptr, stand.ea);
    {
        const CountedLoop counted;
        for (auto _ : state) {
            // Only the periodic case takes the area around each add, and its times include
            // entering and leaving it. Giving the area up after every add lets another thread,
            // such as the one that runs the periodic commit, get in between two adds.
            if (commit == kPeriod100ms) {
                REDAWorker_enterExclusiveArea(stand.worker, nullptr, stand.ea);
            }
            // A setup that failed shows up here: ok is already false, the call is skipped, and the
            // first iteration reports the error. This also keeps raw from using a null model.
            ok = ok && (path == kRaw ? raw() : add());
            if (commit == kPeriod100ms) {
                REDAWorker_leaveExclusiveArea(stand.worker, nullptr, stand.ea);
            }
            if (!ok) {
                state.SkipWithError(path == kRaw ? "raw statement failed" : "addSample failed");
                break;
            }
        }
    }
    // The teardown stays outside the counted block. It runs after a failed loop as well, because
    // the loop is left by break, and it must finish before the stand is destroyed at the end of
    // the function.
    REDAWorker_enterExclusiveArea(stand.worker, nullptr, stand.ea);
    plugin->preDestroyHistory(plugin, h, stand.worker);
    plugin->destroyHistory(plugin, h, stand.worker);
    REDAWorker_leaveExclusiveArea(stand.worker, nullptr, stand.ea);
}

// The in-memory counterpart of runOdbc, with the same properties, keys and payload. It needs no
// stand: clocks, area and worker are all null, and the plugin is created and destroyed right here,
// also when createHistory fails.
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
    {
        const CountedLoop counted;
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
    }
    plugin->destroyHistory(plugin, h, nullptr);
    plugin->destroy(plugin);
}

// The values are the "case" argument of the find benchmarks, so DenseRange(0, 3) at the
// registrations has to follow this list.
enum Find : int { kCached = 0, kUncached = 1, kReaderWalk = 2, kIterate100 = 3 };
// The ranges in findLoop are derived from this count. It must stay well above 1,100, or the
// modulus of the reader walk drops to zero or below.
constexpr int kStored = 10000;
// Registered with the database history by runFind and used for the kReaderWalk case alone. Its
// GUID differs from the writer's {1, 2, 3, 4}.
const MIGRtpsGuid kFarReader{9, 9, 9, 0x107};

// One find of the case: a lent sample given back (or the raw row fetched).
template <class FindOne> bool findLoop(benchmark::State &state, Find c, FindOne findOne) {
    // Chooses the sample number for each step and leaves the lookup to the callable, so that all
    // paths search the same numbers in the same order. The iteration case ignores the number. The
    // callable must release what it obtained, because the loop keeps nothing.
    int64_t step = 0;
    {
        const CountedLoop counted;
        for (auto _ : state) {
            int64_t sn = kStored;
            if (c == kUncached) {
                // Jumps around in 1 to 9,900: steps 0, 1, 2 and 3 give 1, 7920, 5939 and 3958. As
                // 7919 shares no factor with 9,900, each number comes up once before any repeats,
                // long after a cache of 32 has moved on. The newest 100 samples, where the cached
                // ones are after the setup, are never asked for.
                sn = 1 + (step * 7919) % (kStored - 100);
            } else if (c == kReaderWalk) {
                // Goes up one number at a time, as a reader catching up would, from 1 to 8,900,
                // and then starts again at 1. The last 1,100 samples are never reached, so the
                // reader stays far behind the writer throughout.
                sn = 1 + step % (kStored - 1100);
            }
            ++step;
            if (!findOne(sn)) {
                state.SkipWithError("find failed");
                return false;
            }
        }
    }
    return true;
}

// Through the plugin table, for either history: an iteration of 100
// samples, and one find whose loan is given back.
bool iterate100(PAVO_WriterHistory_Plugin *plugin, PAVO_WriterHistory_Handle h) {
    // Each call starts again at sample 1, so the history must hold at least 100 samples; a null
    // sample before that counts as a failure. The samples are not given back one by one:
    // endSampleIteration closes the whole pass.
    const REDASequenceNumber start{0, 1};
    if (plugin->beginSampleIteration(plugin, h, 0, &start) != 0) {
        return false;
    }
    for (int n = 0; n < 100; ++n) {
        PAVO_WriterHistory_Sample *s = nullptr;
        if (plugin->nextSample(plugin, &s, h, 0) != 0 || s == nullptr) {
            return false;
        }
    }
    return plugin->endSampleIteration(plugin, h, 0) == 0;
}

// With a null reader this is a plain search by number; with a reader's GUID the search is made on
// behalf of that reader. A call that succeeds but finds nothing is reported as false, since the
// numbers asked for are all stored. The loan is returned inside the measured operation, so its
// cost is part of the result.
bool findOne(PAVO_WriterHistory_Plugin *plugin, PAVO_WriterHistory_Handle h, int64_t sn,
             const MIGRtpsGuid *reader, const MOXNtpTime &now, REDAWorker *w) {
    const REDASequenceNumber n{0, static_cast<uint32_t>(sn)};
    PAVO_WriterHistory_Sample *s = nullptr;
    int removed = 0;
    if (plugin->findSample(plugin, &s, nullptr, nullptr, nullptr, nullptr, h, 0, &n, nullptr,
                           reader, &now, w) != 0 ||
        s == nullptr) {
        return false;
    }
    return plugin->returnSampleLoan(plugin, &removed, h, s, &now, w) == 0;
}

void runFind(benchmark::State &state, Path path) {
    const auto c = static_cast<Find>(state.range(0));
    Callbacks callbacks;
    Layout layout;
    PAVO_WriterHistory_Property p = propertyOf(false, 1, layout);
    const MOXNtpTime now{1, 0};
    const MIGRtpsGuid g{1, 2, 3, 4};
    const MIGRtpsKeyHash k = keyOf(0, 1);
    // The memory case is complete in itself and returns before any OdbcStand is built, so it
    // creates no directory, database or event thread.
    if (path == kMemory) {
        PAVO_WriterHistory_Plugin *plugin = nullptr;
        PAVO_WriterHistory_MemoryPlugin_create(&plugin);
        PAVO_WriterHistory_Handle h = nullptr;
        bool ok = plugin->createHistory(plugin, &h, &p, &callbacks.record, &g, &g, nullptr, nullptr,
                                        nullptr, nullptr, nullptr) == 0;
        for (int i = 0; ok && i < kStored; ++i) {
            PAVO_WriterHistory_Sample *samples[1] = {};
            int32_t ids[1] = {};
            int count = 0;
            ok = plugin->addSample(plugin, &count, samples, ids, nullptr, nullptr, h, 0, &k, &now,
                                   g_payload, nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr,
                                   nullptr) == 0 &&
                 count == 1;
            ok = ok && plugin->returnSampleLoan(plugin, nullptr, h, samples[0], &now, nullptr) == 0;
        }
        if (!ok) {
            state.SkipWithError("memory history setup failed");
        } else if (c == kIterate100) {
            findLoop(state, c, [&](int64_t) { return iterate100(plugin, h); });
        } else {
            // The reader is null for each of the three cases, because no remote reader is
            // registered with the memory history. The reader walk is therefore an ordinary search
            // in ascending order here.
            findLoop(state, c,
                     [&](int64_t sn) { return findOne(plugin, h, sn, nullptr, now, nullptr); });
        }
        plugin->destroyHistory(plugin, h, nullptr);
        plugin->destroy(plugin);
        return;
    }
    OdbcStand stand;
    PAVO_WriterHistory_AttributeSeq a = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
    const std::string dsn = "Vacuum=NONE;JournalMode=WAL;SyncPragma=NORMAL;Timeout=1000;Database=" +
                            (stand.dir / "wh.db").string() + ";";
    PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "dsn", dsn.c_str());
    PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "in_memory_state", "1");
    // The cache must be far smaller than kStored, otherwise the uncached case would find its
    // samples in memory.
    PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "sample_cache_max_size", "32");
    // This only shortens the setup: with a commit every 1,000 adds, storing 10,000 samples takes
    // about ten commits. The timed part adds nothing.
    PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "checkpoint_volume", "1000");
    PAVO_WriterHistory_Plugin *plugin = stand.plugin;
    PAVO_WriterHistory_Handle handle = nullptr;
    REDAWorker *w = stand.worker;
    REDAWorker_enterExclusiveArea(w, nullptr, stand.ea);
    const int created = plugin->createHistory(plugin, &handle, &p, &callbacks.record, &g, &g, &a,
                                              stand.clock, stand.clock, stand.ea, w);
    PAVO_WriterHistory_AttributeSeq_finalize(&a);
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    bool ok = created == 0;
    for (int i = 0; ok && i < kStored; ++i) {
        PAVO_WriterHistory_Sample *samples[1] = {};
        int count = 0;
        int removed = 0;
        ok = plugin->addSample(plugin, &count, samples, nullptr, nullptr, nullptr, h, 0, &k, &now,
                               g_payload, nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr,
                               w) == 0 &&
             count == 1 && plugin->returnSampleLoan(plugin, &removed, h, samples[0], &now, w) == 0;
    }
    int changed = 0;
    // The reader has to be known to the history before findSample is called with its GUID, so it
    // is registered once, after the samples are stored and outside the timed loop.
    ok = ok &&
         plugin->assertRemoteReader(plugin, &changed, h, &kFarReader, nullptr, 0, 0, 1, w) == 0;
    WriterHistoryOdbcDatabaseConnection *conn = ok ? h->connection : nullptr;
    // Ends whatever transaction the setup still has open, so that the searches do not start on top
    // of uncommitted inserts. The connection is null when an earlier step failed, and the test of
    // ok in front keeps it from being used.
    ok = ok &&
         conn->odbcDriver.transact(nullptr, conn->manualCommitHandle, SQL_COMMIT) == SQL_SUCCESS;
    if (!ok) {
        state.SkipWithError("database history setup failed");
    } else if (path == kRaw) {
        WriterHistoryOdbcStatement &one = h->statements.findSampleStmt;
        WriterHistoryOdbcStatement &all = h->statements.selectSampleIterationStmt;
        const DLDRIVEROdbc &d = conn->odbcDriver;
        findLoop(state, c, [&](int64_t sn) {
            WriterHistoryOdbcStatement &st = c == kIterate100 ? all : one;
            // The number is set in the row buffers before the execute, in place of a new binding.
            // The iteration starts from 1, the same place where iterate100 starts.
            h->row.targetSn = c == kIterate100 ? 1 : sn;
            if (WriterHistoryOdbcStatement_execute(&h->statementContext, &st) != SQL_SUCCESS) {
                return false;
            }
            for (int n = 0; n < (c == kIterate100 ? 100 : 1); ++n) {
                if (d.fetch(st.handle) != SQL_SUCCESS) {
                    return false;
                }
            }
            // Closing ends the cursor but keeps the statement prepared and bound. Without it the
            // next execute on the same handle would fail, since a result set would still be open.
            return d.freeStmt(st.handle, SQL_CLOSE) == SQL_SUCCESS;
        });
    } else if (c == kIterate100) {
        findLoop(state, c, [&](int64_t) { return iterate100(plugin, h); });
    } else {
        // Only the walk passes the registered reader; the cached and uncached cases search without
        // one.
        const MIGRtpsGuid *reader = c == kReaderWalk ? &kFarReader : nullptr;
        findLoop(state, c, [&](int64_t sn) { return findOne(plugin, h, sn, reader, now, w); });
    }
    // The test is on created and not on ok, so a history whose setup failed halfway is still
    // destroyed. The area has been held since before the creation, unlike in runOdbc, and is
    // released only after this.
    if (created == 0) {
        plugin->preDestroyHistory(plugin, h, w);
        plugin->destroyHistory(plugin, h, w);
    }
    REDAWorker_leaveExclusiveArea(w, nullptr, stand.ea);
}

// The library wants functions that take only the state, so each path gets a thin wrapper, and its
// name becomes the name in the report.
void findOdbcHistory(benchmark::State &state) {
    runFind(state, kOdbcHistory);
}
void findRawSelect(benchmark::State &state) {
    runFind(state, kRaw);
}
void findMemoryHistory(benchmark::State &state) {
    runFind(state, kMemory);
}

// {durable, instances, commit (each or every 100), acknowledge every}
void runAck(benchmark::State &state, Path path) {
    // The four arguments are read in the order in which ackArgs lists them. The memory path has no
    // use for the commit argument, so its results for both commit values measure the same work.
    const bool durable = state.range(0) != 0;
    const int instances = static_cast<int>(state.range(1));
    const auto commit = static_cast<Commit>(state.range(2));
    const int64_t every = state.range(3);
    Callbacks callbacks;
    Layout layout;
    PAVO_WriterHistory_Property p = propertyOf(false, instances, layout);
    // This is what separates durable from volatile: with 1 the acknowledged samples are kept, with
    // 0 they may be reclaimed. The raw path mirrors the choice with an UPDATE or a DELETE.
    p.keepAcknowledgedSamples = durable ? 1 : 0;
    const MOXNtpTime now{1, 0};
    const MIGRtpsGuid g{1, 2, 3, 4};
    int64_t written = 0;
    if (path == kMemory) {
        PAVO_WriterHistory_Plugin *plugin = nullptr;
        PAVO_WriterHistory_MemoryPlugin_create(&plugin);
        PAVO_WriterHistory_Handle h = nullptr;
        if (plugin->createHistory(plugin, &h, &p, &callbacks.record, &g, &g, nullptr, nullptr,
                                  nullptr, nullptr, nullptr) != 0) {
            state.SkipWithError("createHistory failed");
        } else {
            {
                const CountedLoop counted;
                for (auto _ : state) {
                    const MIGRtpsKeyHash k = keyOf(written++, instances);
                    PAVO_WriterHistory_Sample *samples[1] = {};
                    int32_t ids[1] = {};
                    int count = 0;
                    int changed = 0;
                    // The bound is exclusive, and written has already been increased: after the
                    // first add it is 1 and below is 2, which covers sample 1. With every = 100
                    // the call comes at written = 100 with below = 101, covering samples 1 to 100.
                    const REDASequenceNumber below{0, static_cast<uint32_t>(written + 1)};
                    // The order of the chain matters: the sample is added, its loan is returned,
                    // and only then is it acknowledged, so no sample is still on loan when its
                    // turn to be reclaimed comes.
                    if (plugin->addSample(plugin, &count, samples, ids, nullptr, nullptr, h, 0, &k,
                                          &now, g_payload, nullptr, nullptr, nullptr, &now, 1,
                                          nullptr, nullptr, nullptr) != 0 ||
                        count != 1 ||
                        plugin->returnSampleLoan(plugin, nullptr, h, samples[0], &now, nullptr) !=
                            0 ||
                        (written % every == 0 &&
                         plugin->changeFirstNonReclaimableSn(plugin, &changed, h, 0, nullptr,
                                                             &below, &now, nullptr) != 0)) {
                        state.SkipWithError("memory path failed");
                        break;
                    }
                }
            }
            plugin->destroyHistory(plugin, h, nullptr);
        }
        plugin->destroy(plugin);
        return;
    }
    OdbcStand stand;
    PAVO_WriterHistory_AttributeSeq a = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
    const std::string dsn = "Vacuum=NONE;JournalMode=WAL;SyncPragma=NORMAL;Timeout=1000;Database=" +
                            (stand.dir / "wh.db").string() + ";";
    PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "dsn", dsn.c_str());
    PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "in_memory_state", "1");
    if (commit == kVolume100) {
        PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "checkpoint_volume", "100");
    }
    PAVO_WriterHistory_Plugin *plugin = stand.plugin;
    PAVO_WriterHistory_Handle handle = nullptr;
    REDAWorker *w = stand.worker;
    REDAWorker_enterExclusiveArea(w, nullptr, stand.ea);
    const int created = plugin->createHistory(plugin, &handle, &p, &callbacks.record, &g, &g, &a,
                                              stand.clock, stand.clock, stand.ea, w);
    PAVO_WriterHistory_AttributeSeq_finalize(&a);
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    // acknowledge false: the raw path's model sample must stay.
    auto add = [&](bool acknowledge) {
        const MIGRtpsKeyHash k = keyOf(written, instances);
        PAVO_WriterHistory_Sample *samples[1] = {};
        int count = 0;
        int removed = 0;
        if (plugin->addSample(plugin, &count, samples, nullptr, nullptr, nullptr, h, 0, &k, &now,
                              g_payload, nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr,
                              w) != 0 ||
            count != 1 || plugin->returnSampleLoan(plugin, &removed, h, samples[0], &now, w) != 0) {
            return false;
        }
        ++written;
        // The acknowledgement follows the total count and not the timed iterations, so adds made
        // during the setup count towards the next group.
        if (!acknowledge || written % every != 0) {
            return true;
        }
        int changed = 0;
        const REDASequenceNumber below{0, static_cast<uint32_t>(written + 1)};
        return plugin->changeFirstNonReclaimableSn(plugin, &changed, h, 0, nullptr, &below, &now,
                                                   w) == 0;
    };
    bool ok = created == 0 && add(path != kRaw);
    // The writer's instances exist before the timed loop, as in a writer
    // at steady state (the raw statements write no instance row).
    for (int i = 1; ok && path != kRaw && i < instances; ++i) {
        // The setup adds acknowledge as well. With 1,000 instances and every = 100 the timed loop
        // starts with nothing pending; with one instance it starts at written = 1, and the first
        // acknowledgement comes after 99 timed adds.
        ok = add(true);
    }
    WriterHistoryOdbcSample *model = nullptr;
    SQLHSTMT reclaim = nullptr;
    SQLBIGINT reclaimFrom = 0;
    SQLBIGINT reclaimBelow = 0;
    WriterHistoryOdbcDatabaseConnection *c = ok ? h->connection : nullptr;
    if (ok && path == kRaw) {
        void *record = nullptr;
        const REDASequenceNumber first{0, 1};
        ok = WriterHistoryOdbcCache_findNode(&record, &h->sampleCache, &first);
        model = static_cast<WriterHistoryOdbcSample *>(record);
        // The range is half open, from reclaimFrom up to but not including reclaimBelow, so the
        // end of one range can serve as the start of the next without a gap or an overlap. The
        // table name is built from the writer's id, so it is the table into which the prepared
        // insert writes.
        const std::string text =
            (durable ? "UPDATE WS" + std::string(h->writerId) +
                           " SET sample_state = 4 WHERE sn >= ? AND sn < ?"
                     : "DELETE FROM WS" + std::string(h->writerId) + " WHERE sn >= ? AND sn < ?");
        // The statement is allocated on the manual-commit connection so that it joins the
        // transaction of the inserts. The two parameters are bound by address: each execute reads
        // the current values of reclaimFrom and reclaimBelow, and both must stay in scope until
        // the statement is dropped.
        ok = ok && c->odbcDriver.allocStmt(c->manualCommitHandle, &reclaim) == SQL_SUCCESS &&
             c->odbcDriver.prepare(reclaim, (SQLCHAR *)text.c_str(), SQL_NTS) == SQL_SUCCESS &&
             c->odbcDriver.bindParameter(reclaim, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0,
                                         0, &reclaimFrom, 0, nullptr) == SQL_SUCCESS &&
             c->odbcDriver.bindParameter(reclaim, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0,
                                         0, &reclaimBelow, 0, nullptr) == SQL_SUCCESS;
        written = 1000000;
        // The first range thus starts at 1,000,001, past the model sample with number 1, which
        // must survive. With every = 100 the first reclaim runs at 1,000,100 and covers 1,000,001
        // up to, but not including, 1,000,101.
        reclaimBelow = written + 1;
    }
    WriterHistoryOdbcRowStorage &row = h->row;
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
        // With a commit for each operation, the add and the reclaim are two operations and get a
        // commit each. This one closes the add before the reclaim starts.
        if (commit == kEach) {
            c->odbcDriver.transact(nullptr, c->manualCommitHandle, SQL_COMMIT);
        }
        if (written % every == 0) {
            // The range acknowledged since the last time.
            reclaimFrom = reclaimBelow;
            reclaimBelow = written + 1;
            const SQLRETURN rc = c->odbcDriver.execute(reclaim);
            // A searched UPDATE or DELETE that touches no row returns SQL_NO_DATA, which is not an
            // error here.
            if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
                return false;
            }
            if (commit == kEach) {
                c->odbcDriver.transact(nullptr, c->manualCommitHandle, SQL_COMMIT);
            }
        }
        // This comes after the reclaim on purpose: with every = 100 both fall on the same count,
        // and the reclaim then belongs to the same group of 100 as the inserts it covers.
        if (commit == kVolume100 && written % 100 == 0) {
            c->odbcDriver.transact(nullptr, c->manualCommitHandle, SQL_COMMIT);
        }
        return true;
    };
    {
        const CountedLoop counted;
        for (auto _ : state) {
            if (!ok || !(path == kRaw ? raw() : add(true))) {
                state.SkipWithError("database path failed");
                break;
            }
        }
    }
    // The statement lives on the history's connection, so it is dropped before the history is
    // destroyed. A non-null handle also means that c is set, because the allocation went through
    // it.
    if (reclaim != nullptr) {
        c->odbcDriver.freeStmt(reclaim, SQL_DROP);
    }
    if (created == 0) {
        plugin->preDestroyHistory(plugin, h, w);
        plugin->destroyHistory(plugin, h, w);
    }
    REDAWorker_leaveExclusiveArea(w, nullptr, stand.ea);
}

void ackOdbcHistory(benchmark::State &state) {
    runAck(state, kOdbcHistory);
}
void ackRawStatements(benchmark::State &state) {
    runAck(state, kRaw);
}
void ackMemoryHistory(benchmark::State &state) {
    runAck(state, kMemory);
}

// Builds all 16 combinations. The order inside the braces must match both the names given below
// and the state.range indexes in runAck.
void ackArgs(benchmark::internal::Benchmark *b) {
    for (int durable : {1, 0}) {
        for (int instances : {1, 1000}) {
            for (int commit : {kEach, kVolume100}) {
                for (int every : {1, 100}) {
                    b->Args({durable, instances, commit, every});
                }
            }
        }
    }
    b->ArgNames({"durable", "instances", "commit", "ackEvery"});
}

// ---- restore at start-up ----
constexpr int kRestoreSamples = 100000;
// With 100,000 samples this comes to 100 samples for each instance.
constexpr int kRestoreInstances = 1000;
// write() stores the rows under this GUID and the timed creation passes the same one; with a
// different GUID the stored rows would not be taken as this writer's own.
const MIGRtpsGuid kRestoredWriter{1, 2, 3, 4};
// The yardstick needs an open connection but must leave the stored rows for itself to reset and
// read, so the history that lends the connection belongs to another writer.
const MIGRtpsGuid kRawConnectionWriter{1, 2, 3, 0x104};

std::string restoreDsn(const std::filesystem::path &file) {
    return "Vacuum=NONE;JournalMode=WAL;SyncPragma=NORMAL;Timeout=1000;Database=" + file.string() +
           ";";
}

// The file an earlier run left, written once per process; each round works
// on a copy of it.
struct StoredFile {
    // seed is written once and then only read, while work is overwritten in each round. Both are
    // in the same directory, which the destructor removes as a whole.
    std::filesystem::path dir;
    std::filesystem::path seed;
    std::filesystem::path work;
    std::string writerId;
    bool ok = false;

    StoredFile() {
        char pattern[] = "/tmp/pavo-whrestore-XXXXXX";
        dir = mkdtemp(pattern);
        seed = dir / "seed.db";
        work = dir / "wh.db";
        // write() opens the file named by seed, so the paths have to be set first. A failure is
        // only recorded in ok, and runRestore looks at it before it uses the file.
        ok = write();
    }
    ~StoredFile() { std::filesystem::remove_all(dir); }
    StoredFile(const StoredFile &) = delete;
    StoredFile &operator=(const StoredFile &) = delete;

    // A fresh copy of the stored file, nothing of the last round left.
    bool copy() const {
        std::error_code e;
        // These are SQLite's companion files for the previous copy. A write-ahead log left behind
        // could be applied to the new copy, which would then no longer match the stored file.
        // Files that do not exist are no problem, since the error code is ignored here.
        for (const char *suffix : {"-wal", "-shm", "-journal"}) {
            std::filesystem::remove(work.string() + suffix, e);
        }
        // Only the main database file is copied, so all stored rows must be in it by then; write()
        // has destroyed its history before this can run. The overload with an error code makes a
        // failed copy return false and not throw.
        return std::filesystem::copy_file(seed, work,
                                          std::filesystem::copy_options::overwrite_existing, e);
    }

  private:
    bool write() {
        // This stand supplies the plugin, worker and area, but the database goes to seed, outside
        // the stand's own directory. It therefore survives when the stand is destroyed on return.
        OdbcStand stand;
        Callbacks callbacks;
        Layout layout;
        const PAVO_WriterHistory_Property p = propertyOf(false, kRestoreInstances, layout);
        PAVO_WriterHistory_AttributeSeq a = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
        const std::string dsn = restoreDsn(seed);
        PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "dsn", dsn.c_str());
        PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "in_memory_state", "0");
        PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "checkpoint_volume", "1000");
        PAVO_WriterHistory_Plugin *plugin = stand.plugin;
        PAVO_WriterHistory_Handle handle = nullptr;
        REDAWorker *w = stand.worker;
        REDAWorker_enterExclusiveArea(w, nullptr, stand.ea);
        bool written =
            plugin->createHistory(plugin, &handle, &p, &callbacks.record, &kRestoredWriter,
                                  &kRestoredWriter, &a, stand.clock, stand.clock, stand.ea, w) == 0;
        PAVO_WriterHistory_AttributeSeq_finalize(&a);
        const MOXNtpTime now{1, 0};
        for (int i = 0; written && i < kRestoreSamples; ++i) {
            const MIGRtpsKeyHash k = keyOf(i, kRestoreInstances);
            PAVO_WriterHistory_Sample *samples[1] = {};
            int count = 0;
            int removed = 0;
            written = plugin->addSample(plugin, &count, samples, nullptr, nullptr, nullptr, handle,
                                        0, &k, &now, g_payload, nullptr, nullptr, nullptr, &now, 1,
                                        nullptr, nullptr, w) == 0 &&
                      count == 1 &&
                      plugin->returnSampleLoan(plugin, &removed, handle, samples[0], &now, w) == 0;
        }
        // The test is on the handle and not on written, so a history that failed in the middle of
        // the adds is closed too.
        if (handle != nullptr) {
            // The id has to be copied out while the history still exists. rawRestore needs it
            // later to name the sample table of this writer.
            writerId = static_cast<WriterHistoryOdbc *>(handle)->writerId;
            // The rows stay for the next creation (restore is on).
            plugin->preDestroyHistory(plugin, handle, w);
            plugin->destroyHistory(plugin, handle, w);
        }
        REDAWorker_leaveExclusiveArea(w, nullptr, stand.ea);
        return written;
    }
};

const StoredFile &storedFile() {
    // The file is written on the first call, which runRestore makes before its timed loop, and not
    // at all when no restore benchmark is run. The directory is removed when the process ends.
    static const StoredFile file;
    return file;
}

// A creation over the copy: restore with the in-memory state on or off.
struct RestoreRound {
    // The order of the members matters: p is initialised from layout and keeps pointers into it,
    // so layout must be declared before it.
    OdbcStand &stand;
    Callbacks callbacks;
    Layout layout;
    PAVO_WriterHistory_Property p = propertyOf(false, kRestoreInstances, layout);
    PAVO_WriterHistory_Handle handle = nullptr;

    // The constructor is the work being timed for the history path. It opens the current working
    // copy, so StoredFile::copy() must have run before. A failure leaves handle null, which the
    // callers and the destructor check.
    RestoreRound(OdbcStand &s, const MIGRtpsGuid &writer, bool inMemoryState) : stand(s) {
        PAVO_WriterHistory_AttributeSeq a = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
        const std::string dsn = restoreDsn(storedFile().work);
        PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "dsn", dsn.c_str());
        PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "in_memory_state",
                                                         inMemoryState ? "1" : "0");
        REDAWorker_enterExclusiveArea(stand.worker, nullptr, stand.ea);
        if (stand.plugin->createHistory(stand.plugin, &handle, &p, &callbacks.record, &writer,
                                        &writer, &a, stand.clock, stand.clock, stand.ea,
                                        stand.worker) != 0) {
            handle = nullptr;
        }
        REDAWorker_leaveExclusiveArea(stand.worker, nullptr, stand.ea);
        PAVO_WriterHistory_AttributeSeq_finalize(&a);
    }
    // The history has to be closed before the next round replaces the file under it. The members
    // are still alive while this body runs, so callbacks and layout outlast the history.
    ~RestoreRound() {
        if (handle != nullptr) {
            REDAWorker_enterExclusiveArea(stand.worker, nullptr, stand.ea);
            stand.plugin->preDestroyHistory(stand.plugin, handle, stand.worker);
            stand.plugin->destroyHistory(stand.plugin, handle, stand.worker);
            REDAWorker_leaveExclusiveArea(stand.worker, nullptr, stand.ea);
        }
    }
    // Two objects with the same handle would destroy the history twice.
    RestoreRound(const RestoreRound &) = delete;
    RestoreRound &operator=(const RestoreRound &) = delete;
    WriterHistoryOdbc *history() const { return static_cast<WriterHistoryOdbc *>(handle); }
};

// The yardstick on the connection of a history of another writer over the
// same copy: the reset UPDATE, then the ordered SELECT with every row
// fetched into bound columns. The number of rows fetched, or -1.
int64_t rawRestore(WriterHistoryOdbc *h, const std::string &writerId) {
    WriterHistoryOdbcDatabaseConnection *c = h->connection;
    const DLDRIVEROdbc &d = c->odbcDriver;
    SQLHSTMT st = nullptr;
    // The statement is on the autocommit connection, so the UPDATE is committed as it completes
    // and no separate commit is needed.
    if (d.allocStmt(h->statementContext.autocommitConnection, &st) != SQL_SUCCESS) {
        return -1;
    }
    const std::string reset = "UPDATE WS" + writerId +
                              " SET sample_state=4, is_appack=1 WHERE sample_state!=4 or "
                              "is_appack=0";
    const std::string select =
        "SELECT sn, virtual_sn,virtual_guid,instance_key_hash, kind,source_timestamp,"
        "writer_timestamp_sec,writer_timestamp_frac FROM WS" +
        writerId + " ORDER BY sn ASC";
    SQLBIGINT sn = 0, virtualSn = 0, sourceTimestamp = 0, sec = 0, frac = 0;
    SQLINTEGER kind = 0;
    unsigned char guid[WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE];
    unsigned char keyHash[WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE];
    SQLLEN guidLength = 0, keyHashLength = 0;
    // Stays at -1 unless every step up to the SELECT succeeds, so one failure value covers the
    // whole chain below.
    int64_t rows = -1;
    SQLLEN resetRows = 0;
    // Every stored row needs the reset, as after a run that stopped.
    if (d.execDirect(st, reinterpret_cast<SQLCHAR *>(const_cast<char *>(reset.c_str())), SQL_NTS) ==
            SQL_SUCCESS &&
        d.rowCount(st, &resetRows) == SQL_SUCCESS && resetRows == kRestoreSamples &&
        d.freeStmt(st, SQL_CLOSE) == SQL_SUCCESS &&
        d.bindCol(st, 1, SQL_C_SBIGINT, &sn, 0, nullptr) == SQL_SUCCESS &&
        d.bindCol(st, 2, SQL_C_SBIGINT, &virtualSn, 0, nullptr) == SQL_SUCCESS &&
        d.bindCol(st, 3, SQL_C_BINARY, guid, sizeof guid, &guidLength) == SQL_SUCCESS &&
        d.bindCol(st, 4, SQL_C_BINARY, keyHash, sizeof keyHash, &keyHashLength) == SQL_SUCCESS &&
        d.bindCol(st, 5, SQL_C_SLONG, &kind, 0, nullptr) == SQL_SUCCESS &&
        d.bindCol(st, 6, SQL_C_SBIGINT, &sourceTimestamp, 0, nullptr) == SQL_SUCCESS &&
        d.bindCol(st, 7, SQL_C_SBIGINT, &sec, 0, nullptr) == SQL_SUCCESS &&
        d.bindCol(st, 8, SQL_C_SBIGINT, &frac, 0, nullptr) == SQL_SUCCESS &&
        d.execDirect(st, reinterpret_cast<SQLCHAR *>(const_cast<char *>(select.c_str())),
                     SQL_NTS) == SQL_SUCCESS) {
        rows = 0;
        SQLRETURN rc = SQL_SUCCESS;
        while ((rc = d.fetch(st)) == SQL_SUCCESS) {
            ++rows;
        }
        // Only SQL_NO_DATA is a proper end. Any other code ends the loop as well, including
        // success with a warning such as a truncated column, and the partial count is then
        // replaced by -1.
        if (rc != SQL_NO_DATA) {
            rows = -1;
        }
        d.freeStmt(st, SQL_CLOSE);
    }
    // Reached on every way after the allocation, so the handle is released whether or not the
    // chain succeeded.
    d.freeStmt(st, SQL_DROP);
    return rows;
}

// {in-memory state} for the history; the yardstick takes none.
void runRestore(benchmark::State &state, Path path) {
    const StoredFile &file = storedFile();
    if (!file.ok) {
        state.SkipWithError("writing the stored file failed");
        return;
    }
    // The path is tested first because the raw benchmark is registered without arguments, and
    // reading range(0) there would be invalid.
    const bool inMemoryState = path == kOdbcHistory && state.range(0) != 0;
    // One stand serves all rounds, so creating the plugin and its worker is not part of any
    // measurement.
    OdbcStand stand;
    for (auto _ : state) {
        // The loop hands over with the clock running. It is stopped for the copy and runs again
        // only around the creation or the raw statements.
        state.PauseTiming();
        if (!file.copy()) {
            state.SkipWithError("copying the stored file failed");
            break;
        }
        bool ok = true;
        if (path == kOdbcHistory) {
            state.ResumeTiming();
            std::unique_ptr<RestoreRound> round;
            {
                const CountedLoop counted;
                round = std::make_unique<RestoreRound>(stand, kRestoredWriter, inMemoryState);
            }
            state.PauseTiming();
            // The check runs with the clock stopped. A creation that succeeds without restoring
            // all 100,000 samples is treated as a failure, since its time would mean nothing.
            ok = round->handle != nullptr && round->history()->sampleCount == kRestoreSamples;
            // The history is closed explicitly while timing is paused. This also releases the
            // working copy before the next round overwrites it.
            round.reset();
        } else {
            // Opening this history is not timed; it only provides the connection. It is destroyed
            // at the end of this block, when the clock has been stopped again.
            RestoreRound connection(stand, kRawConnectionWriter, false);
            int64_t rows = -1;
            state.ResumeTiming();
            if (connection.handle != nullptr) {
                const CountedLoop counted;
                rows = rawRestore(connection.history(), file.writerId);
            }
            state.PauseTiming();
            ok = rows == kRestoreSamples;
        }
        // Each pass begins with PauseTiming, which needs a running clock, so the clock must be
        // started again before the loop goes round.
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError(path == kRaw ? "raw restore failed" : "restore failed");
            break;
        }
    }
    // Reports throughput in samples, so that the rate can be read as restored rows per second.
    state.SetItemsProcessed(state.iterations() * kRestoreSamples);
}

void restoreOdbcHistory(benchmark::State &state) {
    runRestore(state, kOdbcHistory);
}
void restoreRawStatements(benchmark::State &state) {
    runRestore(state, kRaw);
}

// Two rounds, or PAVO_BENCH_ITERATIONS.
void restoreRounds(benchmark::internal::Benchmark *b) {
    const char *n = std::getenv("PAVO_BENCH_ITERATIONS");
    // A round handles 100,000 rows after an untimed file copy, so the default is a fixed small
    // count and not a minimum time.
    b->Iterations(n != nullptr ? std::strtoll(n, nullptr, 10) : 2);
    b->Unit(benchmark::kMillisecond);
}

void odbcHistory(benchmark::State &state) {
    runOdbc(state, kOdbcHistory);
}
void rawStatements(benchmark::State &state) {
    runOdbc(state, kRaw);
}

// {keep last, instances, commit}
void odbcArgs(benchmark::internal::Benchmark *b) {
    // Gives 12 combinations, in the order that runOdbc reads them: range(0) is keep last, range(1)
    // the instances and range(2) the commit mode.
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

BENCHMARK(odbcHistory)->Apply(odbcArgs)->Apply(halfSecond);
BENCHMARK(rawStatements)->Apply(odbcArgs)->Apply(halfSecond);
// Registered directly, as runMemory already takes only the state. It has two arguments where the
// database benchmarks have three, since there is nothing to commit in memory.
BENCHMARK(runMemory)
    ->Name("memoryHistory")
    ->Args({1, 1})
    ->Args({1, 1000})
    ->Args({0, 1})
    ->Args({0, 1000})
    ->ArgNames({"keepLast", "instances"})
    ->Apply(fixedIterations);
// {case}: cached, uncached, far reader's batch cursor, iteration of 100.
BENCHMARK(findOdbcHistory)->DenseRange(0, 3)->ArgName("case")->Apply(thirdOfASecond);
// The same four cases for each path, so that equal case numbers can be compared line by line in
// the report.
BENCHMARK(findRawSelect)->DenseRange(0, 3)->ArgName("case")->Apply(thirdOfASecond);
BENCHMARK(findMemoryHistory)->DenseRange(0, 3)->ArgName("case")->Apply(thirdOfASecond);
BENCHMARK(ackOdbcHistory)->Apply(ackArgs)->Apply(thirdOfASecond);
BENCHMARK(ackRawStatements)->Apply(ackArgs)->Apply(thirdOfASecond);
BENCHMARK(ackMemoryHistory)->Apply(ackArgs)->Apply(thirdOfASecond);
// The case named Restore: {in-memory state} for the history.
BENCHMARK(restoreOdbcHistory)
    ->Name("Restore/odbcHistory")
    ->DenseRange(0, 1)
    ->ArgName("inMemoryState")
    ->Apply(restoreRounds);
// No argument is registered here, which is why runRestore must not read one for this path.
BENCHMARK(restoreRawStatements)->Name("Restore/rawStatements")->Apply(restoreRounds);
BENCHMARK_MAIN();
