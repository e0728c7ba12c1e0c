// Cost of cursor accesses on tables of 1k and 100k records: find by key with
// an optimistic copy, and modification of a record's read-write area, on one
// thread and with 4 threads at once (each with its own worker and cursor),
// and modification while 4 reader threads copy records. The primitives under
// every record access, one thread: the first entry and last leave of an
// exclusive area (beside a plain mutex's lock and unlock, the yardstick), a
// worker's cursor started, moved to a record by weak reference and finished,
// and the same with the record's read-write area modified. Each is one call
// callgrind can count (--toggle-collect=enterLeaveArea, lockUnlockMutex,
// startGotoFinish, startGotoModifyFinish).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_worker.h"

namespace {

// Times record accesses against tables that are built once and then shared by the benchmarks and
// their threads. A benchmark asks environment() for the table of its size, takes a worker of its
// own from it, and passes that worker with the shared per-worker cursors to an access function.
// The access function starts the worker's cursor, moves it to a record, reads or modifies the
// record and finishes the cursor. The area and mutex benchmarks need no table and stand apart from
// this.
constexpr int kRecordAreas = 64;

struct Value {
    uint64_t words[4];
};

// A database with one table of n records; built once per size, kept to exit.
class Environment {
  public:
    // The order matters: the areas come from the factory, the table needs the database, and the
    // cursors need the table's reference. The records go in last, through a cursor of the setup
    // worker.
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
        // Keys are four bytes compared as unsigned integers, so inserts and lookups pass the
        // address of a uint32_t.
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
            // Records share the 64 areas in turn: keys 0, 64 and 128 use area 0. With 1,000
            // records, areas 0 to 39 guard 16 records each and the other 24 guard 15, so threads
            // on different keys can still meet at one area.
            auto *value = static_cast<Value *>(REDACursor_assertAndModifyReadWriteArea(
                cursor, nullptr, nullptr, nullptr, &k, nullptr, recordEAs_[k % kRecordAreas]));
            // Word 0 keeps the key; the timed modifications count in words 1 and 2 and leave it
            // alone.
            value->words[0] = k;
            // Each record's area is finished before the cursor goes on to the next key.
            REDACursor_finishReadWriteArea(cursor);
        }
        REDACursor_finish(cursor);
    }

    REDAWorker *newWorker() {
        // Benchmark threads ask for their workers at the same time, so creation is serialized
        // here.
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
    // Invalid until createTable fills it in; the cursors are then made from it.
    REDAWeakReference table_ = REDA_WEAK_REFERENCE_INVALID;
    REDACursorPerWorker *cursors_ = nullptr;
};

// There are two slots, one for sizes up to 1,000 and one for larger sizes. The first call for a
// slot fixes its record count, so a call for 500 after one for 1,000 gets the 1,000-record table;
// size() tells the real count. Each slot has its own flag, so building one does not mark the other
// as built, and threads that arrive during a build wait for it.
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
        // Keeps the compiler from dropping a copy that nothing else reads.
        benchmark::DoNotOptimize(copy);
    }
    REDACursor_finish(cursor);
}

void modify(REDACursorPerWorker *cursors, REDAWorker *worker, uint32_t key) {
    REDACursor *cursor = nullptr;
    REDACursorPerWorker_assertAndStartCursorFnc(cursors, &cursor, nullptr, worker);
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        auto *value = static_cast<Value *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        // The area may not be granted; the count is then skipped, but the cursor is still finished
        // below.
        if (value != nullptr) {
            ++value->words[1];
        }
    }
    REDACursor_finish(cursor);
}

// The access function is a template argument, so the compiler knows the callee and the loop needs
// no call through a pointer.
template <void (*Access)(REDACursorPerWorker *, REDAWorker *, uint32_t)>
void BM_Access(benchmark::State &state) {
    Environment &env = environment(static_cast<uint32_t>(state.range(0)));
    REDAWorker *worker = env.newWorker();
    // Seeds are fixed per thread, 1 for thread 0 up to 4 for thread 3, so threads follow different
    // key sequences that repeat from run to run.
    std::mt19937 random(static_cast<uint32_t>(state.thread_index()) + 1u);
    for (auto _ : state) {
        // The remainder stays within 0 to size() - 1, exactly the keys the setup inserted.
        Access(env.cursors(), worker, random() % env.size());
    }
    state.SetItemsProcessed(state.iterations());
}

// Thread 0 modifies, the others find and copy.
void BM_ModifyWithReaders(benchmark::State &state) {
    Environment &env = environment(static_cast<uint32_t>(state.range(0)));
    REDAWorker *worker = env.newWorker();
    std::mt19937 random(static_cast<uint32_t>(state.thread_index()) + 1u);
    // With the five threads registered below, this makes one writer and four readers. Items are
    // counted on every thread, so the reported rate mixes modifications with copies.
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

// Kept out of line so that callgrind can toggle on the function's name. The area is left only if
// it was entered.
__attribute__((noinline)) bool enterLeaveArea(REDAWorker *worker, REDAExclusiveArea *area) {
    return REDAWorker_enterExclusiveArea(worker, nullptr, area) != 0 &&
           REDAWorker_leaveExclusiveArea(worker, nullptr, area) != 0;
}

// Has the same out-of-line shape as enterLeaveArea, so the call itself costs both alike.
__attribute__((noinline)) bool lockUnlockMutex(std::mutex &mutex) {
    mutex.lock();
    mutex.unlock();
    return true;
}

__attribute__((noinline)) bool startGotoFinish(REDACursorPerWorker *cursors, REDAWorker *worker,
                                               const REDAWeakReference &reference) {
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(cursors, &cursor, nullptr, worker)) {
        // No cursor was started, so there is none to finish.
        return false;
    }
    // The result is kept until the cursor is finished, so a record that is not found still ends
    // its cursor.
    const bool found = REDACursor_gotoWeakReference(cursor, nullptr, &reference) != 0;
    REDACursor_finish(cursor);
    return found;
}

__attribute__((noinline)) bool startGotoModifyFinish(REDACursorPerWorker *cursors,
                                                     REDAWorker *worker,
                                                     const REDAWeakReference &reference) {
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(cursors, &cursor, nullptr, worker)) {
        return false;
    }
    // A null value stands for both failures, record not reached and area not granted. After the
    // finish the pointer is only compared with null, as the record may no longer be touched by
    // then.
    auto *value = REDACursor_gotoWeakReference(cursor, nullptr, &reference) != 0
                      ? static_cast<Value *>(REDACursor_modifyReadWriteArea(cursor, nullptr))
                      : nullptr;
    if (value != nullptr) {
        ++value->words[2];
    }
    REDACursor_finish(cursor);
    return value != nullptr;
}

void BM_AreaEnterLeave(benchmark::State &state) {
    // A factory of its own keeps the database's workers and areas out of this measurement; the
    // area is destroyed before the factory that made it.
    REDAWorkerFactory *factory = REDAWorkerFactory_new(64);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "bench");
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveAreaEx(factory, 10, "area");
    for (auto _ : state) {
        if (!enterLeaveArea(worker, area)) {
            state.SkipWithError("enter or leave failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
}

void BM_MutexLockUnlock(benchmark::State &state) {
    std::mutex mutex;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lockUnlockMutex(mutex));
    }
    state.SetItemsProcessed(state.iterations());
}

// A record's weak reference, taken under the table lock by the setup worker.
REDAWeakReference referenceOf(Environment &env, REDAWorker *worker, uint32_t key) {
    // An invalid reference is what the caller gets if any step below fails. The benchmark then
    // stops at its first access with "record not reached".
    REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
    REDACursor *cursor = nullptr;
    if (REDACursorPerWorker_assertAndStartCursorFnc(env.cursors(), &cursor, nullptr, worker)) {
        if (REDACursor_lockTable(cursor, nullptr) &&
            REDACursor_gotoKeyEqual(cursor, nullptr, &key) &&
            !REDACursor_getWeakReference(cursor, nullptr, &reference)) {
            // Discards whatever a failed call may have left in the reference.
            reference = REDA_WEAK_REFERENCE_INVALID;
        }
        REDACursor_finish(cursor);
    }
    return reference;
}

template <bool (*Access)(REDACursorPerWorker *, REDAWorker *, const REDAWeakReference &)>
void BM_CursorByReference(benchmark::State &state) {
    // This is the same 1,000-record table that the BM_Access rows use, so key 7 exists. The
    // reference is taken once before the loop, which leaves the key search out of the timing.
    Environment &env = environment(1000);
    REDAWorker *worker = env.newWorker();
    const REDAWeakReference reference = referenceOf(env, worker, 7);
    for (auto _ : state) {
        if (!Access(env.cursors(), worker, reference)) {
            state.SkipWithError("record not reached");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void fixedIterations(benchmark::internal::Benchmark *b) {
    // A fixed run length for instruction counts (two lengths, subtracted).
    if (const char *n = std::getenv("PAVO_BENCH_ITERATIONS")) {
        // For example, a run of 1,000 and one of 3,000 iterations differ by the cost of 2,000
        // accesses, since the setup cancels out. Without the variable the library chooses the
        // length.
        b->Iterations(std::strtoll(n, nullptr, 10));
    }
}

BENCHMARK(BM_AreaEnterLeave)->Apply(fixedIterations);
BENCHMARK(BM_MutexLockUnlock)->Apply(fixedIterations);
BENCHMARK_TEMPLATE(BM_CursorByReference, startGotoFinish)->Apply(fixedIterations);
BENCHMARK_TEMPLATE(BM_CursorByReference, startGotoModifyFinish)->Apply(fixedIterations);
// Each size runs with each thread count, which gives four rows: 1,000 and 100,000 records, with
// one thread and with four.
BENCHMARK_TEMPLATE(BM_Access, findByKey)->Arg(1000)->Arg(100000)->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(BM_Access, modify)->Arg(1000)->Arg(100000)->Threads(1)->Threads(4);
BENCHMARK(BM_ModifyWithReaders)->Arg(1000)->Arg(100000)->Threads(5);

} // namespace

BENCHMARK_MAIN();
