// Cost of PRESParticipant_assertLiveliness, which every write makes: the
// flag set, the participant's clock read and the last update stored under
// the liveliness mutex. On one thread, and on four threads asserting the
// same participant at once (contending for that mutex), as the writers of
// one participant do. The yardstick: the participant's clock read alone,
// and the clock read with a take and give of the participant's liveliness
// mutex (what the call is built of).
#include <benchmark/benchmark.h>

#include <mutex>

#include "clock/clock_clock.h"
#include "mig/mig_rtps.h"
#include "netio/netio_configurator.h"
#include "osapi/osapi_semaphore.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantEndpoint.h"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"

namespace {

// A participant over a passive facade on its own database, with the system
// clock; built once, kept to exit.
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
        const MIGRtpsGuid guid{0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
        property.facadeProperty.guidPrefix[0] = guid.hostId;
        property.facadeProperty.guidPrefix[1] = guid.appId;
        property.facadeProperty.guidPrefix[2] = guid.instanceId;
        if (configurator_ != nullptr && clock_ != nullptr) {
            participant_ = PRESParticipant_new(
                &guid, configurator_, factory_, database_, clock_, nullptr, area(20, "participant"),
                area(25, "topics"), area(30, "records"), nullptr, nullptr, &property, nullptr, 0,
                nullptr, nullptr, nullptr, nullptr, worker_);
        }
    }

    PRESParticipant *participant() const { return participant_; }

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
};

Environment &environment() {
    static std::once_flag once;
    static Environment *env = nullptr;
    std::call_once(once, [] { env = new Environment; });
    return *env;
}

void BM_AssertLiveliness(benchmark::State &state) {
    PRESParticipant *participant = environment().participant();
    if (participant == nullptr) {
        state.SkipWithError("participant not created");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(PRESParticipant_assertLiveliness(participant));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssertLiveliness)->Threads(1)->Threads(4)->UseRealTime();

void BM_ClockRead(benchmark::State &state) {
    PRESParticipant *participant = environment().participant();
    if (participant == nullptr) {
        state.SkipWithError("participant not created");
        return;
    }
    MOXClock *clock = participant->clock;
    for (auto _ : state) {
        MOXNtpTime time{0, 0};
        benchmark::DoNotOptimize(clock->getTime(clock, &time));
        benchmark::DoNotOptimize(time);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClockRead)->Threads(1)->UseRealTime();

void BM_ClockReadAndMutex(benchmark::State &state) {
    PRESParticipant *participant = environment().participant();
    if (participant == nullptr) {
        state.SkipWithError("participant not created");
        return;
    }
    MOXClock *clock = participant->clock;
    for (auto _ : state) {
        MOXNtpTime time{0, 0};
        benchmark::DoNotOptimize(clock->getTime(clock, &time));
        benchmark::DoNotOptimize(MOXOsapiSemaphore_take(participant->livelinessMutex, nullptr));
        benchmark::DoNotOptimize(MOXOsapiSemaphore_give(participant->livelinessMutex));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClockReadAndMutex)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
