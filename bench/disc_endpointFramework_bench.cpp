// Per-endpoint cost of discovery bookkeeping: asserting new remote writers
// and readers through the endpoint framework, re-asserting them unchanged and
// removing them, for 100 remote participants with 100 endpoints each, into a
// participant whose service only records the calls. The yardstick, in the
// same program and database: the same number of inserts, lookups and
// removals on a bare table of the same key and read-write area.
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "clock/clock_clock.h"
#include "disc/disc_builtinEndpoint.h"
#include "disc/disc_pluginManager.h"
#include "mig/mig_rtps.h"
#include "netio/netio_configurator.h"
#include "pluggable/PluginManagerI.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_service.h"
#include "reda/reda_database.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_worker.h"

namespace {

// A single Environment is built on first use and shared by the benchmarks in the program, so each
// benchmark has to leave its tables as empty as it found them. The framework side drives Endpoints
// through the discovery plugin, whose calls end in a stub PRESService; the bare side drives
// bareAll over one plain table. Both sides use the keys made by Environment::endpoint, and both
// report iterations times kTotal as items, so the rates can be compared directly. Set-up work
// inside a loop is kept out of the measurement with PauseTiming and ResumeTiming.
constexpr int kParticipants = 100;
constexpr int kEndpoints = 100;
// 100 * 100 = 10000 operations per benchmark iteration. The value also sizes the tables, so
// changing either factor changes the load and the preallocation together.
constexpr int kTotal = kParticipants * kEndpoints;

// Stands in for the assert operation of the service. It reports success both ways, by the return
// value and by failReason, which may be null. It is installed through a cast, so the compiler does
// not check this parameter list against the slot's caller.
int recordCall(PRESService *, int *failReason, const MIGRtpsGuid *, const void *, REDAWorker *) {
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_OK;
    }
    return 1;
}
int recordRemoval(PRESService *, int *failReason, const MIGRtpsGuid *, REDAWorker *) {
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_OK;
    }
    return 1;
}
// Backs the set and get listener slots. It is global because those operations are plain functions,
// so it would be shared by several Environment objects; environment() creates just one.
void *endpointListener = nullptr;
int setListener(PRESService *, void *listener, REDAWorker *) {
    endpointListener = listener;
    return 1;
}
void *getListener(PRESService *, REDAWorker *) {
    return endpointListener;
}
// Answers 1 for whatever remote participant it is told of and leaves the handle untouched, so no
// per-participant work of a real discovery plugin enters the figures.
int accept(DISCEdpListener *, DISCEdpHandle *, const DISCBuiltinTopicParticipantData *, void *,
           void *, REDAWorker *) {
    return 1;
}

// Owns the participant, the discovery plugin and the bare table, with one worker for all calls.
// The constructor does not throw or report: a failed step leaves edp_ or bare_ null, and ready()
// has to be asked before either is used.
class Environment {
  public:
    Environment() {
        factory_ = REDAWorkerFactory_new(1024);
        worker_ = REDAWorkerFactory_createWorker(factory_, "bench");
        const REDADatabaseProperty databaseProperty = REDA_DATABASE_PROPERTY_DEFAULT;
        database_ = REDADatabase_new(factory_, area(100, "database"), &databaseProperty, worker_);
        configurator_ = MOXNetioConfigurator_new(nullptr, database_, area(40, "configurator"),
                                                 nullptr, worker_);
        clock_ = MOXSystemClock_new();
        PRESParticipantProperty property;
        PRESParticipantProperty_getDefault(&property);
        property.passiveFacade = 1;
        // The same three prefix words go into the participant property and later into the plugin
        // manager property, so the participant and its discovery manager agree on the local
        // identity.
        const MIGRtpsGuid guid{0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
        property.facadeProperty.guidPrefix[0] = guid.hostId;
        property.facadeProperty.guidPrefix[1] = guid.appId;
        property.facadeProperty.guidPrefix[2] = guid.instanceId;
        // Kept as a member because it is needed three times: by the participant, by the remote
        // participant records and by the bare table. Using one area puts the yardstick under the
        // same protection as the participant's records.
        records_ = area(30, "records");
        // Leaving here keeps edp_ and bare_ null, so ready() returns false and the benchmarks
        // report an error instead of running.
        if (configurator_ == nullptr || clock_ == nullptr) {
            return;
        }
        participant_ = PRESParticipant_new(&guid, configurator_, factory_, database_, clock_,
                                           nullptr, area(20, "participant"), area(25, "topics"),
                                           records_, nullptr, nullptr, &property, nullptr, 0,
                                           nullptr, nullptr, nullptr, nullptr, worker_);
        if (participant_ == nullptr) {
            return;
        }
        // The slots share one generic function type, hence the casts. A stub must keep exactly the
        // signature with which its slot is called, since calling a function through a different
        // type is undefined. Slots not filled here stay zero from the initialiser of service_.
        service_.operations[PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT] =
            reinterpret_cast<PRESServiceOperation>(&recordCall);
        service_.operations[PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT] =
            reinterpret_cast<PRESServiceOperation>(&recordRemoval);
        service_.operations[PRES_SERVICE_SLOT_UNREGISTER_REMOTE_ENDPOINT] =
            reinterpret_cast<PRESServiceOperation>(&recordRemoval);
        service_.operations[PRES_SERVICE_SLOT_SET_LOCAL_ENDPOINT_CONFIG_LISTENER] =
            reinterpret_cast<PRESServiceOperation>(&setListener);
        service_.operations[PRES_SERVICE_SLOT_GET_LOCAL_ENDPOINT_CONFIG_LISTENER] =
            reinterpret_cast<PRESServiceOperation>(&getListener);
        // Comes after the slots are filled and before the plugin manager is created, so the
        // manager starts on a participant that already has its service. The service is passed by
        // address and therefore has to live as long as the participant.
        PRESParticipant_setService(participant_, &service_, worker_);
        DISCPluginManagerProperty managerProperty = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
        managerProperty.participantGuidPrefix[0] = guid.hostId;
        managerProperty.participantGuidPrefix[1] = guid.appId;
        managerProperty.participantGuidPrefix[2] = guid.instanceId;
        // Initial size, growth and bucket count repeat those of the bare table in makeYardstick:
        // kTotal, -1, kTotal and 1024. Change them in both places, or the two sides no longer run
        // on equally configured tables.
        managerProperty.remoteWriterTable = {kTotal, -1, kTotal, 1024};
        managerProperty.remoteReaderTable = {kTotal, -1, kTotal, 1024};
        manager_ = DISCPluginManager_new(participant_, database_, area(10, "discovery"), nullptr,
                                         &managerProperty, worker_);
        // Set before registration, which receives the address of listener_. The conditional that
        // follows skips registration when no manager was created and leaves edp_ null.
        listener_.onAfterRemoteParticipantEnabled = accept;
        edp_ = manager_ != nullptr ? DISCPluginManager_registerEndpointDiscoveryPlugin(
                                         manager_, &listener_, nullptr, worker_)
                                   : nullptr;
        // Done before any endpoint is asserted, so that the participants to which the endpoints
        // belong are already on record.
        knowRemoteParticipants();
        makeYardstick();
    }

    // Two pointers are enough: edp_ depends on the configurator, clock, participant and manager
    // before it, and bare_ is set only once its table exists.
    bool ready() const { return edp_ != nullptr && bare_ != nullptr; }
    REDAWorker *worker() const { return worker_; }
    DISCEndpointDiscoveryPlugin *edp() const { return edp_; }
    REDACursorPerWorker *bare() const { return bare_; }
    REDAExclusiveArea *records() const { return records_; }
    // Maps an index to a unique GUID: the quotient selects the participant and the remainder plus
    // one the entity, with the kind in the low octet. For i = 257 and kind 0x07, 257 / 100 = 2
    // gives host 0x0A000002, and 57 + 1 = 58 = 0x3A gives entity 0x00003A07. The plus one keeps
    // the entity number from being zero.
    static MIGRtpsGuid endpoint(int i, uint32_t kind) {
        return MIGRtpsGuid{0x0A000000u + static_cast<uint32_t>(i / kEndpoints), 0x11, 0x22,
                           (static_cast<uint32_t>(i % kEndpoints + 1) << 8) | kind};
    }

  private:
    REDAExclusiveArea *area(int level, const char *name) {
        return REDAWorkerFactory_createExclusiveAreaEx(factory_, level, name);
    }
    // Writes records straight into the participant's remote participant table, without running
    // participant discovery. It needs participant_ to exist, which the early returns of the
    // constructor ensure.
    void knowRemoteParticipants() {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(participant_->cursors.remoteParticipant[0],
                                                         &cursor, nullptr, worker_)) {
            return;
        }
        REDACursor_lockTable(cursor, nullptr);
        for (int p = 0; p < kParticipants; ++p) {
            // These three words must equal the prefix that endpoint() builds. For p = 2 the key is
            // 0x0A000002, 0x11, 0x22, the prefix of indexes 200 to 299.
            const uint32_t key[3] = {0x0A000000u + static_cast<uint32_t>(p), 0x11, 0x22};
            REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, nullptr, nullptr, key, nullptr,
                                                    records_);
            // The cursor goes on to the next key in this loop, so each record's read-write area is
            // finished before the next one is asserted.
            REDACursor_finishReadWriteArea(cursor);
        }
        REDACursor_finish(cursor);
    }
    // Builds the table with a GUID as key, compared as four unsigned integers, and
    // DISCRemoteEndpointRW as its read-write area. If creation fails, bare_ stays null and ready()
    // reports it.
    void makeYardstick() {
        REDAOrderedDataType key{}, rw{};
        REDAOrderedDataType_define(&key, sizeof(MIGRtpsGuid), 4,
                                   REDAOrderedDataType_compareQuadUInt, nullptr);
        REDAOrderedDataType_define(&rw, sizeof(DISCRemoteEndpointRW), 4,
                                   REDAOrderedDataType_compareUInt, nullptr);
        const REDAHashDefinition hash{REDAHash_hashSimpleInt, 1024};
        const REDAFastBufferPoolGrowthProperty growth{kTotal, -1, kTotal};
        if (REDADatabase_createTable(database_, &bareTable_, "bench_bareEndpoints", &key, nullptr,
                                     &rw, &hash, records_, nullptr, nullptr, nullptr, nullptr,
                                     &growth, nullptr, worker_)) {
            bare_ = REDADatabase_createCursorPerWorker(database_, &bareTable_);
        }
    }

    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDADatabase *database_ = nullptr;
    MOXNetioConfigurator *configurator_ = nullptr;
    MOXClock *clock_ = nullptr;
    REDAExclusiveArea *records_ = nullptr;
    PRESParticipant *participant_ = nullptr;
    PRESService service_{};
    DISCPluginManager *manager_ = nullptr;
    DISCEndpointDiscoveryPDFListener listener_{};
    DISCEndpointDiscoveryPlugin *edp_ = nullptr;
    REDAWeakReference bareTable_{};
    REDACursorPerWorker *bare_ = nullptr;
};

// The object is created on the heap and not deleted, so it lives until the process ends and is set
// up once, outside the timed loops. call_once makes the creation happen once even with concurrent
// first callers.
Environment &environment() {
    static std::once_flag once;
    static Environment *env = nullptr;
    std::call_once(once, [] { env = new Environment; });
    return *env;
}

// Half writers, half readers.
struct Endpoints {
    PRESPsPublicationParameter publication{};
    PRESPsSubscriptionParameter subscription{};
    DISCDiscoverySampleInfo info{};
    std::vector<DISCBuiltinTopicPublicationData> writers;
    std::vector<DISCBuiltinTopicSubscriptionData> readers;
    // Even indexes become writers and odd ones readers, 5000 of each. The entries point at the
    // publication and subscription members of this same object, so a copied or moved Endpoints
    // would still refer to the original's parameters.
    Endpoints() {
        for (int i = 0; i < kTotal; ++i) {
            if (i % 2 == 0) {
                const MIGRtpsGuid guid = Environment::endpoint(i, 0x02);
                writers.push_back(
                    {{guid.hostId, guid.appId, guid.instanceId, 0x1C1}, guid, &publication});
            } else {
                const MIGRtpsGuid guid = Environment::endpoint(i, 0x07);
                readers.push_back(
                    {{guid.hostId, guid.appId, guid.instanceId, 0x1C1}, guid, &subscription});
            }
        }
    }
    // Walks the writers first and then the readers. Whether this measures new or unchanged
    // endpoints depends only on what is in the tables beforehand, since the data passed is the
    // same each time.
    void assertAll(Environment &env) {
        for (const auto &w : writers) {
            DISCEndpointDiscoveryPlugin_assertRemoteWriter(env.edp(), nullptr, &w, &info, nullptr,
                                                           env.worker());
        }
        for (const auto &r : readers) {
            DISCEndpointDiscoveryPlugin_assertRemoteReader(env.edp(), nullptr, &r, &info, nullptr,
                                                           env.worker());
        }
    }
    // Removes by GUID alone and covers the same set as assertAll, so the pair brings the tables
    // back to where they were.
    void removeAll(Environment &env) {
        for (const auto &w : writers) {
            DISCEndpointDiscoveryPlugin_removeRemoteWriter(env.edp(), nullptr, &w.guid, nullptr,
                                                           env.worker());
        }
        for (const auto &r : readers) {
            DISCEndpointDiscoveryPlugin_removeRemoteReader(env.edp(), nullptr, &r.guid, nullptr,
                                                           env.worker());
        }
    }
};

void BM_AssertNew(benchmark::State &state) {
    Environment &env = environment();
    if (!env.ready()) {
        state.SkipWithError("environment not created");
        return;
    }
    Endpoints endpoints;
    for (auto _ : state) {
        endpoints.assertAll(env);
        // The removal is untimed but necessary: without it, the second iteration would find the
        // endpoints present and measure re-assertion instead.
        state.PauseTiming();
        endpoints.removeAll(env);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_AssertNew)->Unit(benchmark::kMillisecond);

void BM_AssertUnchanged(benchmark::State &state) {
    Environment &env = environment();
    if (!env.ready()) {
        state.SkipWithError("environment not created");
        return;
    }
    Endpoints endpoints;
    // Fills the tables before the loop, so even the first timed pass meets known endpoints with
    // identical data.
    endpoints.assertAll(env);
    for (auto _ : state) {
        endpoints.assertAll(env);
    }
    // Empties the tables again, because the next benchmark uses the same Environment.
    endpoints.removeAll(env);
    state.SetItemsProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_AssertUnchanged)->Unit(benchmark::kMillisecond);

void BM_Remove(benchmark::State &state) {
    Environment &env = environment();
    if (!env.ready()) {
        state.SkipWithError("environment not created");
        return;
    }
    Endpoints endpoints;
    for (auto _ : state) {
        state.PauseTiming();
        // Removal needs something to remove, so each iteration refills the tables with the clock
        // stopped.
        endpoints.assertAll(env);
        state.ResumeTiming();
        endpoints.removeAll(env);
    }
    state.SetItemsProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_Remove)->Unit(benchmark::kMillisecond);

// The yardstick: one locked cursor per operation, as each framework call has.
enum class Bare { Insert, Lookup, Remove };
// Insert and Lookup run the same code: the assert call creates a missing record or finds the
// existing one, and the table's state beforehand decides which of the two is measured. Remove of
// an absent key does nothing. Once a cursor has been started, each path reaches REDACursor_finish.
void bareOperation(Environment &env, Bare what, const MIGRtpsGuid &guid) {
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(env.bare(), &cursor, nullptr, env.worker())) {
        return;
    }
    REDACursor_lockTable(cursor, nullptr);
    if (what == Bare::Insert || what == Bare::Lookup) {
        int existed = 0;
        auto *rw = static_cast<DISCRemoteEndpointRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &existed, nullptr, &guid, nullptr, env.records()));
        if (rw != nullptr) {
            rw->assertSequence += 1;
        }
    } else if (REDACursor_gotoKeyEqual(cursor, nullptr, &guid)) {
        REDACursor_removeRecord(cursor, nullptr, nullptr);
    }
    REDACursor_finish(cursor);
}
// Uses the same 10000 GUIDs as Endpoints, but with writers and readers alternating and both kinds
// in one table. Index 0 gives kind 0x02 and index 1 kind 0x07.
void bareAll(Environment &env, Bare what) {
    for (int i = 0; i < kTotal; ++i) {
        bareOperation(env, what, Environment::endpoint(i, i % 2 == 0 ? 0x02 : 0x07));
    }
}

void BM_BareInsert(benchmark::State &state) {
    Environment &env = environment();
    if (!env.ready()) {
        state.SkipWithError("environment not created");
        return;
    }
    for (auto _ : state) {
        bareAll(env, Bare::Insert);
        state.PauseTiming();
        bareAll(env, Bare::Remove);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_BareInsert)->Unit(benchmark::kMillisecond);

void BM_BareLookup(benchmark::State &state) {
    Environment &env = environment();
    if (!env.ready()) {
        state.SkipWithError("environment not created");
        return;
    }
    // With the records present before timing starts, the timed passes find them and only raise
    // assertSequence.
    bareAll(env, Bare::Insert);
    for (auto _ : state) {
        bareAll(env, Bare::Lookup);
    }
    bareAll(env, Bare::Remove);
    state.SetItemsProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_BareLookup)->Unit(benchmark::kMillisecond);

void BM_BareRemove(benchmark::State &state) {
    Environment &env = environment();
    if (!env.ready()) {
        state.SkipWithError("environment not created");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        bareAll(env, Bare::Insert);
        state.ResumeTiming();
        bareAll(env, Bare::Remove);
    }
    state.SetItemsProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_BareRemove)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
