// Cost of cursor accesses on tables of 1k and 100k records: find by key with
// an optimistic copy, and modification of a record's read-write area, on one
// thread and with 4 threads at once (each with its own worker and cursor),
// and modification while 4 reader threads copy records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>

#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_worker.h"

namespace {

constexpr int kRecordAreas = 64;

struct Value {
    uint64_t words[4];
};

// A database with one table of n records; built once per size, kept to exit.
class Environment {
  public:
    explicit Environment(uint32_t n) : n_(n) {
        factory_ = REDAWorkerFactory_new(1024);
        REDAWorker *worker = REDAWorkerFactory_createWorker(factory_, "setup");
        databaseEA_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, 100, "db");
        tableEA_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, 10, "table");
        for (REDAExclusiveArea *&area : recordEAs_) {
            area = REDAWorkerFactory_createExclusiveAreaEx(factory_, 20, "record");
        }
        // Skiplists tall enough for 100k keys in one bucket.
        REDADatabaseProperty property = REDA_DATABASE_PROPERTY_DEFAULT;
        property.maxSkiplistLevel = 17;
        database_ = REDADatabase_new(factory_, databaseEA_, &property, worker);
        REDAOrderedDataType key{};
        REDAOrderedDataType rw{};
        REDAOrderedDataType_define(&key, 4, 4, REDAOrderedDataType_compareUInt, nullptr);
        REDAOrderedDataType_define(&rw, sizeof(Value), 8, REDAOrderedDataType_compareQuadUInt,
                                   nullptr);
        const REDAFastBufferPoolGrowthProperty growth = {static_cast<int32_t>(n), -1, -1};
        REDADatabase_createTable(database_, &table_, "bench", &key, nullptr, &rw, nullptr, tableEA_,
                                 nullptr, nullptr, nullptr, nullptr, &growth, nullptr, worker);
        cursors_ = REDADatabase_createCursorPerWorker(database_, &table_);
        REDACursor *cursor = nullptr;
        REDACursorPerWorker_assertAndStartCursorFnc(cursors_, &cursor, nullptr, worker);
        REDACursor_lockTable(cursor, nullptr);
        for (uint32_t k = 0; k < n; ++k) {
            auto *value = static_cast<Value *>(REDACursor_assertAndModifyReadWriteArea(
                cursor, nullptr, nullptr, nullptr, &k, nullptr, recordEAs_[k % kRecordAreas]));
            value->words[0] = k;
            REDACursor_finishReadWriteArea(cursor);
        }
        REDACursor_finish(cursor);
    }

    REDAWorker *newWorker() {
        std::lock_guard<std::mutex> lock(mutex_);
        return REDAWorkerFactory_createWorker(factory_, "bench");
    }
    REDACursorPerWorker *cursors() { return cursors_; }
    uint32_t size() const { return n_; }

  private:
    uint32_t n_;
    std::mutex mutex_;
    REDAWorkerFactory *factory_ = nullptr;
    REDAExclusiveArea *databaseEA_ = nullptr;
    REDAExclusiveArea *tableEA_ = nullptr;
    REDAExclusiveArea *recordEAs_[kRecordAreas] = {};
    REDADatabase *database_ = nullptr;
    REDAWeakReference table_ = REDA_WEAK_REFERENCE_INVALID;
    REDACursorPerWorker *cursors_ = nullptr;
};

Environment &environment(uint32_t n) {
    static std::once_flag small;
    static std::once_flag large;
    static Environment *environments[2] = {};
    const int i = n <= 1000 ? 0 : 1;
    std::call_once(i == 0 ? small : large, [&] { environments[i] = new Environment(n); });
    return *environments[i];
}

void findByKey(REDACursorPerWorker *cursors, REDAWorker *worker, uint32_t key) {
    REDACursor *cursor = nullptr;
    REDACursorPerWorker_assertAndStartCursorFnc(cursors, &cursor, nullptr, worker);
    Value copy;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        REDACursor_copyReadWriteArea(cursor, nullptr, &copy, sizeof(copy), 0, 0);
        benchmark::DoNotOptimize(copy);
    }
    REDACursor_finish(cursor);
}

void modify(REDACursorPerWorker *cursors, REDAWorker *worker, uint32_t key) {
    REDACursor *cursor = nullptr;
    REDACursorPerWorker_assertAndStartCursorFnc(cursors, &cursor, nullptr, worker);
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        auto *value = static_cast<Value *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (value != nullptr) {
            ++value->words[1];
        }
    }
    REDACursor_finish(cursor);
}

template <void (*Access)(REDACursorPerWorker *, REDAWorker *, uint32_t)>
void BM_Access(benchmark::State &state) {
    Environment &env = environment(static_cast<uint32_t>(state.range(0)));
    REDAWorker *worker = env.newWorker();
    std::mt19937 random(static_cast<uint32_t>(state.thread_index()) + 1u);
    for (auto _ : state) {
        Access(env.cursors(), worker, random() % env.size());
    }
    state.SetItemsProcessed(state.iterations());
}

// Thread 0 modifies, the others find and copy.
void BM_ModifyWithReaders(benchmark::State &state) {
    Environment &env = environment(static_cast<uint32_t>(state.range(0)));
    REDAWorker *worker = env.newWorker();
    std::mt19937 random(static_cast<uint32_t>(state.thread_index()) + 1u);
    const bool writer = state.thread_index() == 0;
    for (auto _ : state) {
        const uint32_t key = random() % env.size();
        if (writer) {
            modify(env.cursors(), worker, key);
        } else {
            findByKey(env.cursors(), worker, key);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_Access, findByKey)->Arg(1000)->Arg(100000)->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(BM_Access, modify)->Arg(1000)->Arg(100000)->Threads(1)->Threads(4);
BENCHMARK(BM_ModifyWithReaders)->Arg(1000)->Arg(100000)->Threads(5);

} // namespace

BENCHMARK_MAIN();
