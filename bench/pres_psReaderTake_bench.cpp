// The reader layer's share of a take: PRESPsReader_take + PRESPsReader_finish
// of 1 and 10 samples, keyed and unkeyed, next to the main queue's own take
// and finish on the same samples in the same program. The reader record lives
// in a table of its own ("pres psReader") the way the service keeps it; the
// queue is refilled (outside the timing) when it runs dry.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pres/pres_condition.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_psService.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_worker.h"

namespace {

// Builds one reader record with a keyed or unkeyed queue behind it, fills that queue with
// two-integer samples and times taking them back. The constructor makes the database, table,
// record and queue in that order; after it, ok() must hold before fill() runs, and fill() must run
// before the first take. Each timed pass is one take plus its finish, either through the reader or
// directly on the queue the reader uses, so both routes work on identical samples. A running count
// of samples left decides when the untimed refill happens.
struct Sample {
    int32_t key;
    int32_t value;
};

// Samples added per fill. It must be at least the largest batch taken, because a pass refills at
// most once before it takes.
constexpr int32_t kFill = 4096;

// Matches the copy callback of the queues' addSample calls, with source and worker arguments; the
// plugin's own copySample has a different signature and is a separate function.
int copySample(void *to, void *from, void *, REDAWorker *) {
    *static_cast<Sample *>(to) = *static_cast<Sample *>(from);
    return 1;
}

// One plugin serves both kinds of queue, so getKeyKind answers 1 even for the unkeyed one. The
// lambdas capture nothing, which lets them convert to plain function pointers.
PRESTypePlugin plugin() {
    PRESTypePlugin p{};
    p.getKeyKind = [](void *) { return 1; };
    p.createSample = [](void *) -> void * { return new Sample{}; };
    // Allocates a new object on each call and sets the handle to null, as there is no pool behind
    // it. It pairs with returnSample, which deletes the sample and ignores the handle.
    p.getSample = [](void *, void **handle) -> void * {
        if (handle != nullptr) {
            *handle = nullptr;
        }
        return new Sample{};
    };
    p.returnSample = [](void *, void *sample, void *) { delete static_cast<Sample *>(sample); };
    p.destroySample = [](void *, void *sample) { delete static_cast<Sample *>(sample); };
    p.copySample = [](void *, void *to, const void *from) {
        *static_cast<Sample *>(to) = *static_cast<const Sample *>(from);
        return 1;
    };
    return p;
}

// A reader record of a table like the service's, with its keyed or unkeyed
// queue.
class Environment {
  public:
    // Stores keyed first because the choice of queue, the object id and every later cast of the
    // queue pointer depend on it.
    explicit Environment(bool keyed) : keyed_(keyed), plugin_(plugin()) {
        factory_ = REDAWorkerFactory_new(64);
        worker_ = REDAWorkerFactory_createWorker(factory_, "bench");
        databaseArea_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, 100, "db");
        tableArea_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, 10, "table");
        recordArea_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, 20, "record");
        REDADatabaseProperty property = REDA_DATABASE_PROPERTY_DEFAULT;
        database_ = REDADatabase_new(factory_, databaseArea_, &property, worker_);
        REDAOrderedDataType key{};
        REDAOrderedDataType rw{};
        REDAOrderedDataType_define(&key, sizeof(PRESPsServiceLocalEndpointKey), 4,
                                   REDAOrderedDataType_compareDoubleUInt, nullptr);
        // Only the key needs a compare function, since records are found by key. The read-write
        // part holds pointers, hence the alignment of 8 against 4 for the key.
        REDAOrderedDataType_define(&rw, sizeof(PRESPsServiceReaderRW), 8, nullptr, nullptr);
        const REDAFastBufferPoolGrowthProperty growth = {1, -1, -1};
        REDADatabase_createTable(database_, &table_, PRES_PS_SERVICE_TABLE_NAME_READER, &key,
                                 nullptr, &rw, nullptr, tableArea_, nullptr, nullptr, nullptr,
                                 nullptr, &growth, nullptr, worker_);
        service_ = std::make_unique<PRESPsService>();
        // The service is a zeroed shell: the constructor then sets only the reader cursor slot and
        // lends out the address of its parent.
        std::memset(service_.get(), 0, sizeof(PRESPsService));
        service_->cursors.reader[0] = REDADatabase_createCursorPerWorker(database_, &table_);
        REDACursor *cursor = nullptr;
        REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.reader[0], &cursor, nullptr,
                                                    worker_);
        REDACursor_lockTable(cursor, nullptr);
        // The low octet is the RTPS entity kind: 0x07 for a reader with key, 0x04 for one without.
        // The same id goes into the record key, the endpoint's GUID and the unkeyed queue's
        // properties, so they must agree.
        const uint32_t objectId = keyed ? 0x107 : 0x104;
        const PRESPsServiceLocalEndpointKey k{0x109, objectId};
        REDAWeakReference self{};
        int exists = 0;
        // Creates the record and returns its writable area, which needs the started cursor and the
        // locked table from the lines above. It also yields the weak reference that the endpoint
        // keeps to itself.
        auto *area = static_cast<PRESPsServiceReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &exists, &self, &k, nullptr, recordArea_));
        // These pointers lead into the table's own storage and are used long after the cursor is
        // finished, so the record must stay in place for the life of this object.
        rw_ = area;
        e_ = &area->localEndpoint;
        area->endpoint = e_;
        e_->head.entity.state = 1;
        e_->head.entity.guid = MIGRtpsGuid{1, 2, 3, objectId};
        e_->head.service = &service_->parent;
        e_->head.selfReference = self;
        // Takes the same exclusive area that the record was created with.
        PRESStatusCondition_initialize(&e_->head.entity.statusCondition, recordArea_, worker_);
        area->typePlugin = &plugin_;
        if (keyed) {
            PRESCstReaderCollatorProperty p = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
            p.cdrSupportMask = 0x1;
            // Kind 1 is keep all in the DDS history policy, so the depth of 32 does not prune.
            // Under keep last, a fill of 4096 samples of one instance would leave only 32 to take.
            p.history = {1, 32};
            p.presentation = {0, 0, 0, 0};
            // An upper bound for the benchmark's batch: the registered sizes 1 and 10 fit, while
            // one above 16 would need this raised here and in the unkeyed branch.
            p.maxSamplesPerRead = 16;
            const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
            p.readerDataLifecycle.autopurgeNoWriterInstancesDelay = infinite;
            p.readerDataLifecycle.autopurgeDisposedInstancesDelay = infinite;
            area->queue =
                PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &plugin_, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        } else {
            PRESPsReaderQueueProperty p{};
            p.base.maxPooledSerializedSize = -1;
            p.base.maxSerializedSampleSize = 8;
            p.base.readerEntityId = objectId;
            p.base.remoteWriterAllocation = {2, -1, 2};
            p.base.virtualWriterAllocation = {2, -1, 2};
            p.readerGuid = e_->head.entity.guid;
            p.virtualReaderGuid = p.readerGuid;
            // Room for a whole fill from the start, so the first fill need not grow the sample
            // storage.
            p.initialSamples = kFill;
            p.maxSamples = -1;
            p.sampleAllocationIncrement = 256;
            p.maxSamplesPerRemoteWriter = -1;
            p.initialInfos = 64;
            p.maxInfos = -1;
            p.infoAllocationIncrement = 64;
            p.initialOutstandingReads = 1;
            p.maxOutstandingReads = 4;
            p.readAllocationIncrement = 1;
            p.maxSamplesPerRead = 16;
            p.reliability.kind = 1;
            p.deadlinePeriod = MOXNtpTime MOX_NTP_TIME_INFINITE;
            p.minimumSeparation = MOXNtpTime MOX_NTP_TIME_ZERO;
            p.historyKind = 1;
            p.historyDepth = 1;
            area->queue =
                PRESPsReaderQueue_new(&p, nullptr, nullptr, nullptr, &plugin_, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, e_, worker_);
        }
        // Closes in reverse order of opening: first the record's writable area, then the cursor
        // with its table lock.
        REDACursor_finishReadWriteArea(cursor);
        REDACursor_finish(cursor);
    }
    // The queue pointer carries no type, so keyed_ picks the matching delete function. The worker
    // must still exist at this point.
    ~Environment() {
        if (keyed_) {
            PRESCstReaderCollator_delete(static_cast<PRESCstReaderCollator *>(rw_->queue), worker_);
        } else {
            PRESPsReaderQueue_delete(static_cast<PRESPsReaderQueue *>(rw_->queue), worker_);
        }
        rw_->queue = nullptr;
    }
    // A copy would delete the same queue twice, and the queue would still point at the plugin
    // inside the first object.
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;

    bool ok() const { return rw_ != nullptr && rw_->queue != nullptr; }
    // Adds kFill samples from one writer, all with the same key, key hash and timestamp, and
    // values 0 to 4095. Results of the adds are not checked here; a shortfall shows up later as a
    // take that returns fewer than asked.
    void fill() {
        const MIGRtpsGuid writer{0x01000000, 2, 3, 0x100c2};
        MIGRtpsKeyHash kh{};
        kh.value[0] = 1;
        kh.length = 16;
        const MOXNtpTime at{10, 0};
        for (int32_t i = 0; i < kFill; ++i) {
            Sample s{1, i};
            uint32_t states = 0;
            int32_t a = 0;
            if (keyed_) {
                int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
                MIGRtpsKeyHash rejectedInstance{};
                (void)PRESCstReaderCollator_addSample(
                    static_cast<PRESCstReaderCollator *>(rw_->queue), &a, &lost, &lostReason,
                    &rejected, &rejectedReason, &rejectedInstance, copySample, &s, nullptr, &writer,
                    &kh, nullptr, 0, &at, &at, &states, nullptr, worker_);
            } else {
                (void)PRESPsReaderQueue_addSample(static_cast<PRESPsReaderQueue *>(rw_->queue), &a,
                                                  nullptr, nullptr, nullptr, nullptr, copySample,
                                                  &s, nullptr, &writer, nullptr, 0, &at, &at,
                                                  nullptr, nullptr, worker_);
            }
        }
        // Set, not added to: samples still queued from the previous fill are not counted, so left_
        // may be lower than what the queue holds.
        left_ = kFill;
    }
    // One take and finish of n through the reader or straight on the queue.
    bool takeAndFinish(bool throughReader, int32_t n) {
        // The arrays are on loan from the queue, so each route below must give them back before
        // returning success.
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t dataCount = 0;
        int32_t infoCount = 0;
        int32_t reason = 0;
        uint32_t states = 0;
        uint32_t changes[33] = {};
        if (throughReader) {
            // The reader handle is the local endpoint inside the record, seen under another type.
            // Its finish call takes both arrays, so this route has no separate return step.
            auto *reader = reinterpret_cast<PRESPsReader *>(e_);
            if (!PRESPsReader_take(reader, &reason, &data, &dataCount, &infos, &infoCount, n, -1,
                                   -1, -1, worker_)) {
                return false;
            }
            benchmark::DoNotOptimize(data);
            (void)PRESPsReader_finish(reader, data, infos, infoCount, 0, worker_);
        } else if (keyed_) {
            auto *q = static_cast<PRESCstReaderCollator *>(rw_->queue);
            if (!PRESCstReaderCollator_take(q, &reason, &data, &dataCount, &infos, &infoCount, n,
                                            -1, -1, -1, -1, nullptr, &states, changes, worker_)) {
                return false;
            }
            benchmark::DoNotOptimize(data);
            // Finish reads the infos array, so it has to come before the call that hands the
            // arrays back.
            PRESCstReaderCollator_finish(q, infos, infoCount, &states, changes, worker_);
            PRESCstReaderCollator_returnSampleArrays(q, &infos, &data);
        } else {
            auto *q = static_cast<PRESPsReaderQueue *>(rw_->queue);
            if (!PRESPsReaderQueue_take(q, &reason, &data, &dataCount, &infos, &infoCount, n, -1,
                                        -1, -1, -1, nullptr, &states, changes, worker_)) {
                return false;
            }
            benchmark::DoNotOptimize(data);
            (void)PRESPsReaderQueue_finish(q, infos, infoCount, &states, changes, worker_);
            PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
        }
        left_ -= infoCount;
        // A short take counts as failure even though its samples were finished, which keeps every
        // timed pass at exactly n samples.
        return infoCount == n;
    }
    int32_t left() const { return left_; }

  private:
    // The only record of which type rw_->queue really has; it must not change after construction.
    bool keyed_;
    // Held by value, with its address given to both the record and the queue, so it must outlive
    // them.
    PRESTypePlugin plugin_;
    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDAExclusiveArea *databaseArea_ = nullptr;
    REDAExclusiveArea *tableArea_ = nullptr;
    REDAExclusiveArea *recordArea_ = nullptr;
    REDADatabase *database_ = nullptr;
    REDAWeakReference table_ = REDA_WEAK_REFERENCE_INVALID;
    std::unique_ptr<PRESPsService> service_;
    PRESPsServiceReaderRW *rw_ = nullptr;
    PRESLocalEndpoint *e_ = nullptr;
    int32_t left_ = 0;
};

void takeBench(benchmark::State &state, bool keyed, bool throughReader) {
    const auto n = static_cast<int32_t>(state.range(0));
    Environment env(keyed);
    if (!env.ok()) {
        state.SkipWithError("no queue");
        return;
    }
    env.fill();
    for (auto _ : state) {
        // With n = 10, one fill serves 409 takes; the 6 samples then left are too few, so the next
        // pass refills first with the clock stopped.
        if (env.left() < n) {
            state.PauseTiming();
            env.fill();
            state.ResumeTiming();
        }
        if (!env.takeAndFinish(throughReader, n)) {
            // The benchmark library requires leaving the loop once an error is reported.
            state.SkipWithError("take failed");
            break;
        }
    }
    // Counts samples rather than passes, so 1000 passes of 10 report 10,000 items and the batch
    // sizes can be compared per sample.
    state.SetItemsProcessed(state.iterations() * n);
}

// The flags are keyed, then throughReader. Subtracting the queue figure from the reader figure of
// the same kind and batch size gives the reader layer's cost.
void BM_ReaderTakeKeyed(benchmark::State &s) {
    takeBench(s, true, true);
}
void BM_QueueTakeKeyed(benchmark::State &s) {
    takeBench(s, true, false);
}
void BM_ReaderTakeUnkeyed(benchmark::State &s) {
    takeBench(s, false, true);
}
void BM_QueueTakeUnkeyed(benchmark::State &s) {
    takeBench(s, false, false);
}

} // namespace

BENCHMARK(BM_QueueTakeKeyed)->ArgNames({"samples"})->Arg(1)->Arg(10);
BENCHMARK(BM_ReaderTakeKeyed)->ArgNames({"samples"})->Arg(1)->Arg(10);
BENCHMARK(BM_QueueTakeUnkeyed)->ArgNames({"samples"})->Arg(1)->Arg(10);
BENCHMARK(BM_ReaderTakeUnkeyed)->ArgNames({"samples"})->Arg(1)->Arg(10);
BENCHMARK_MAIN();
