// Cost of the discovery path's topic/type bookkeeping on one participant:
// addRemoteTopicType followed by removeRemoteTopicType of one pair, each of
// 10,000 distinct topic and type names (two string-table records and one
// topic/type record made, then released). Two states of the tables: empty
// besides the pair, and with the other 10,000 pairs present, as in a large
// system where the names already known keep their records. Removed records
// are reclaimed by the database clean-up, which a system runs from time to
// time; here it runs every 1,024 pairs, inside the timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "clock/clock_clock.h"
#include "mig/mig_rtps.h"
#include "netio/netio_configurator.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_topic.h"
#include "reda/reda_database.h"
#include "reda/reda_weakReference.h"
#include "reda/reda_worker.h"

namespace {

constexpr int kPairs = 10000;

// The tables' shape: the defaults (skiplists of at most 7 levels, the
// default property's 64 hash buckets in the string and topic/type tables);
// skiplists of up to 17 levels, as bench/reda_database_bench's tables; and
// those with 1,024 hash buckets in the string and topic/type tables.
constexpr int kDefaultTables = 0;
constexpr int kTallTables = 1;
constexpr int kHashedTables = 2;

struct Pair {
    std::string topic;
    std::string type;
};

// A participant over a passive facade on its own database; built once, kept
// to exit.
class Environment {
  public:
    explicit Environment(int tables) {
        factory_ = REDAWorkerFactory_new(1024);
        worker_ = REDAWorkerFactory_createWorker(factory_, "bench");
        REDADatabaseProperty databaseProperty = REDA_DATABASE_PROPERTY_DEFAULT;
        if (tables != kDefaultTables) {
            databaseProperty.maxSkiplistLevel = 17;
        }
        database_ = REDADatabase_new(factory_, area(100, "database"), &databaseProperty, worker_);
        configurator_ = MOXNetioConfigurator_new(nullptr, database_, area(40, "configurator"),
                                                 nullptr, worker_);
        clock_ = MOXSystemClock_new();
        PRESParticipantProperty property;
        PRESParticipantProperty_getDefault(&property);
        property.passiveFacade = 1;
        const MIGRtpsGuid guid{0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
        property.facadeProperty.guidPrefix[0] = guid.hostId;
        property.facadeProperty.guidPrefix[1] = guid.appId;
        property.facadeProperty.guidPrefix[2] = guid.instanceId;
        if (tables == kHashedTables) {
            property.tables[PRES_PARTICIPANT_TABLE_SETTING_STRING].hashBucketCount = 1024;
            property.tables[PRES_PARTICIPANT_TABLE_SETTING_TOPIC_TYPE].hashBucketCount = 1024;
        }
        if (configurator_ != nullptr && clock_ != nullptr) {
            participant_ = PRESParticipant_new(
                &guid, configurator_, factory_, database_, clock_, nullptr, area(20, "participant"),
                area(25, "topics"), area(30, "records"), nullptr, nullptr, &property, nullptr, 0,
                nullptr, nullptr, nullptr, nullptr, worker_);
        }
        char name[64];
        for (int i = 0; i < kPairs; ++i) {
            Pair pair;
            std::snprintf(name, sizeof(name), "Discovery/Topic_%05d", i);
            pair.topic = name;
            std::snprintf(name, sizeof(name), "module::Type_%05d", i);
            pair.type = name;
            pairs_.push_back(pair);
            // Sorts right after the pair's own names.
            fresh_.push_back({pair.topic + "+", pair.type + "+"});
        }
    }

    bool ok() const { return participant_ != nullptr; }
    void cleanup() { REDADatabase_cleanup(database_, nullptr, worker_); }
    PRESParticipant *participant() const { return participant_; }
    REDAWorker *worker() const { return worker_; }
    const Pair &pair(int i) const { return pairs_[static_cast<size_t>(i)]; }
    // A pair of other names, spread over the key space as pair(i) is.
    const Pair &freshPair(int i) const { return fresh_[static_cast<size_t>(i)]; }

  private:
    REDAExclusiveArea *area(int level, const char *name) {
        return REDAWorkerFactory_createExclusiveAreaEx(factory_, level, name);
    }

    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDADatabase *database_ = nullptr;
    MOXNetioConfigurator *configurator_ = nullptr;
    MOXClock *clock_ = nullptr;
    PRESParticipant *participant_ = nullptr;
    std::vector<Pair> pairs_;
    std::vector<Pair> fresh_;
};

Environment &environment(int tables) {
    static std::once_flag once[3];
    static Environment *environments[3] = {};
    std::call_once(once[tables], [&] { environments[tables] = new Environment(tables); });
    return *environments[tables];
}

constexpr int kCleanupPeriod = 1024;

bool addAndRemove(Environment &env, const Pair &pair) {
    REDAWeakReference topicType = REDA_WEAK_REFERENCE_INVALID;
    int failReason = 0;
    if (!PRESParticipant_addRemoteTopicType(env.participant(), &failReason, &topicType,
                                            pair.topic.c_str(), pair.type.c_str(), env.worker())) {
        return false;
    }
    return PRESParticipant_removeRemoteTopicType(env.participant(), &topicType, env.worker()) != 0;
}

// Each iteration adds and removes the next of the 10,000 pairs; the tables
// hold only that pair.
void BM_AddRemoveAlone(benchmark::State &state) {
    Environment &env = environment(static_cast<int>(state.range(0)));
    if (!env.ok()) {
        state.SkipWithError("participant not created");
        return;
    }
    int i = 0;
    int count = 0;
    for (auto _ : state) {
        if (!addAndRemove(env, env.pair(i))) {
            state.SkipWithError("add or remove failed");
            break;
        }
        if (++count % kCleanupPeriod == 0) {
            env.cleanup();
        }
        i = i + 1 == kPairs ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// The 10,000 pairs are held (counted once each). known:1, each iteration
// adds and removes one more count of the next held pair, whose records
// exist; known:0, of a pair whose names are not held (each sorting next to
// a held one).
void BM_AddRemoveAmongTenThousand(benchmark::State &state) {
    Environment &env = environment(static_cast<int>(state.range(0)));
    if (!env.ok()) {
        state.SkipWithError("participant not created");
        return;
    }
    std::vector<REDAWeakReference> held(kPairs, REDA_WEAK_REFERENCE_INVALID);
    for (int k = 0; k < kPairs; ++k) {
        int failReason = 0;
        if (!PRESParticipant_addRemoteTopicType(env.participant(), &failReason, &held[k],
                                                env.pair(k).topic.c_str(), env.pair(k).type.c_str(),
                                                env.worker())) {
            state.SkipWithError("setup add failed");
            return;
        }
    }
    const bool known = state.range(1) != 0;
    int i = 0;
    int count = 0;
    for (auto _ : state) {
        if (!addAndRemove(env, known ? env.pair(i) : env.freshPair(i))) {
            state.SkipWithError("add or remove failed");
            break;
        }
        if (++count % kCleanupPeriod == 0) {
            env.cleanup();
        }
        i = i + 1 == kPairs ? 0 : i + 1;
    }
    for (REDAWeakReference &reference : held) {
        PRESParticipant_removeRemoteTopicType(env.participant(), &reference, env.worker());
    }
    env.cleanup();
    state.SetItemsProcessed(state.iterations());
}

// The yardstick in this program: one find by key of a held topic name in the
// string table of 20,000 records (the search the add and remove are built
// of), next to bench/reda_database_bench's find by key.
void BM_StringFindByKey(benchmark::State &state) {
    Environment &env = environment(static_cast<int>(state.range(0)));
    if (!env.ok()) {
        state.SkipWithError("participant not created");
        return;
    }
    std::vector<REDAWeakReference> held(kPairs, REDA_WEAK_REFERENCE_INVALID);
    for (int k = 0; k < kPairs; ++k) {
        int failReason = 0;
        if (!PRESParticipant_addRemoteTopicType(env.participant(), &failReason, &held[k],
                                                env.pair(k).topic.c_str(), env.pair(k).type.c_str(),
                                                env.worker())) {
            state.SkipWithError("setup add failed");
            return;
        }
    }
    int i = 0;
    for (auto _ : state) {
        REDAWeakReference found;
        if (!PRESParticipant_lookupStringWeakReference(env.participant(), &found,
                                                       env.pair(i).topic.c_str(), env.worker())) {
            state.SkipWithError("lookup failed");
            break;
        }
        benchmark::DoNotOptimize(found);
        i = i + 1 == kPairs ? 0 : i + 1;
    }
    for (REDAWeakReference &reference : held) {
        PRESParticipant_removeRemoteTopicType(env.participant(), &reference, env.worker());
    }
    env.cleanup();
    state.SetItemsProcessed(state.iterations());
}

// One iteration adds the 10,000 pairs, then removes them: the tables grow to
// 10,000 topic/type and 20,000 string records and shrink back.
void BM_AddAllThenRemoveAll(benchmark::State &state) {
    Environment &env = environment(static_cast<int>(state.range(0)));
    if (!env.ok()) {
        state.SkipWithError("participant not created");
        return;
    }
    std::vector<REDAWeakReference> held(kPairs, REDA_WEAK_REFERENCE_INVALID);
    for (auto _ : state) {
        for (int k = 0; k < kPairs; ++k) {
            int failReason = 0;
            if (!PRESParticipant_addRemoteTopicType(env.participant(), &failReason, &held[k],
                                                    env.pair(k).topic.c_str(),
                                                    env.pair(k).type.c_str(), env.worker())) {
                state.SkipWithError("add failed");
                return;
            }
        }
        for (int k = 0; k < kPairs; ++k) {
            if (!PRESParticipant_removeRemoteTopicType(env.participant(), &held[k], env.worker())) {
                state.SkipWithError("remove failed");
                return;
            }
        }
        env.cleanup();
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}

BENCHMARK(BM_AddRemoveAlone)->ArgName("tables")->DenseRange(kDefaultTables, kHashedTables);
BENCHMARK(BM_AddRemoveAmongTenThousand)
    ->ArgNames({"tables", "known"})
    ->ArgsProduct({{kDefaultTables, kTallTables, kHashedTables}, {1, 0}});
BENCHMARK(BM_StringFindByKey)->ArgName("tables")->DenseRange(kDefaultTables, kHashedTables);
BENCHMARK(BM_AddAllThenRemoveAll)
    ->ArgName("tables")
    ->DenseRange(kDefaultTables, kHashedTables)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
