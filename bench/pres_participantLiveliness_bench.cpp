// Cost of PRESParticipant_assertLiveliness, which every write makes: the
// flag set, the participant's clock read and the last update stored under
// the liveliness mutex. On one thread, and on four threads asserting the
// same participant at once (contending for that mutex), as the writers of
// one participant do. The yardstick: the participant's clock read alone,
// and the clock read with a take and give of the participant's liveliness
// mutex (what the call is built of). The same call on a participant with
// the liveliness channel made on its pub/sub service and registered: the
// channel must not slow the writers' assertion down.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>

#include "clock/clock_clock.h"
#include "mig/mig_rtps.h"
#include "netio/netio_configurator.h"
#include "osapi/osapi_semaphore.h"
#include "pres/pres_interParticipant.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceProperty.h"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"

namespace {

// A participant over a passive facade on its own database, with the system
// clock; built once, kept to exit.
class Environment {
  public:
    // Failures here are not reported: participant_ keeps its null initial value, and the
    // benchmarks test participant() before they time anything. The factory, worker and database
    // come first because the later calls take them as arguments.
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
        // The facade's prefix must name the same participant as the GUID, so it is copied from the
        // GUID's first three words; the fourth word is not part of it.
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
    // A second participant with its pub/sub service and the liveliness
    // channel registered; NULL when any of it could not be made.
    PRESParticipant *participantWithChannel() {
        // The flag is set before the attempt, so a failed build is not tried again and later calls
        // give the first outcome. The flag has no lock of its own: the caller must keep threads
        // from entering together.
        if (!channelTried_) {
            channelTried_ = true;
            makeChannel();
        }
        // channel_ is the test of success, since withChannel_ may be set although a later step
        // failed.
        return channel_ != nullptr ? withChannel_ : nullptr;
    }

  private:
    // Builds in dependency order: participant, service, service attached to participant, channel,
    // channel enabled. A step that fails stores its name in failure_ and leaves channel_ null,
    // which participantWithChannel() turns into NULL.
    void makeChannel() {
        PRESParticipantProperty property;
        PRESParticipantProperty_getDefault(&property);
        property.passiveFacade = 1;
        // Differs from the first participant's GUID only in the third word (0x090A0B0D against
        // 0x090A0B0C), which keeps the two distinct while they share one database, clock and
        // worker.
        const MIGRtpsGuid guid{0x01020304, 0x05060708, 0x090A0B0D, 0x000001C1};
        property.facadeProperty.guidPrefix[0] = guid.hostId;
        property.facadeProperty.guidPrefix[1] = guid.appId;
        property.facadeProperty.guidPrefix[2] = guid.instanceId;
        withChannel_ = PRESParticipant_new(&guid, configurator_, factory_, database_, clock_,
                                           nullptr, area(20, "participant2"), area(25, "topics2"),
                                           area(30, "records2"), nullptr, nullptr, &property,
                                           nullptr, 0, nullptr, nullptr, nullptr, nullptr, worker_);
        if (withChannel_ == nullptr) {
            failure_ = "second participant";
            return;
        }
        PRESPsServiceProperty serviceProperty;
        PRESPsServiceProperty_getDefault(&serviceProperty);
        serviceProperty.workerFactory = factory_;
        serviceProperty.database = database_;
        serviceProperty.exclusiveArea = area(22, "service");
        serviceProperty.remoteEndpointRecordEA = area(32, "remote records");
        serviceProperty.semaphoreTableEA = area(35, "semaphores");
        serviceProperty.participant = withChannel_;
        PRESPsService *service = PRESPsService_new(&serviceProperty, worker_);
        // The null test must stay first: the right side takes the address of the service's parent.
        if (service == nullptr ||
            PRESParticipant_setService(withChannel_, &service->parent, worker_) == 0) {
            failure_ = "pub/sub service";
            return;
        }
        // The braces zero each field not set below; the writer and reader parts then get their own
        // initializers.
        PRESInterParticipantProperty channelProperty{};
        PRESPsSrWriterProperty_initialize(&channelProperty.writerProperty);
        PRESPsSrReaderProperty_initialize(&channelProperty.readerProperty);
        channelProperty.reliable = 1;
        channelProperty.dataMaxLength = 8;
        REDAExclusiveArea *channelArea = area(45, "liveliness");
        // One area serves for both area arguments.
        channel_ = PRESInterParticipant_new(withChannel_, PRESParticipant_getFacade(withChannel_),
                                            channelArea, channelArea, &channelProperty, worker_);
        if (channel_ == nullptr) {
            failure_ = "liveliness channel";
        } else if (PRESInterParticipant_enable(channel_, worker_) == 0) {
            failure_ = "liveliness channel enable";
            // Cleared so that a channel made but not enabled counts as a failure in
            // participantWithChannel().
            channel_ = nullptr;
        }
    }

    // Makes a new area on each call. The two participants' areas repeat the levels 20, 25 and 30
    // under different names.
    REDAExclusiveArea *area(int level, const char *name) {
        return REDAWorkerFactory_createExclusiveAreaEx(factory_, level, name);
    }

    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDADatabase *database_ = nullptr;
    MOXNetioConfigurator *configurator_ = nullptr;
    MOXClock *clock_ = nullptr;
    PRESParticipant *participant_ = nullptr;
    PRESParticipant *withChannel_ = nullptr;
    PRESInterParticipant *channel_ = nullptr;
    bool channelTried_ = false;

  public:
    // Names the step at which makeChannel() stopped; it has meaning only after
    // participantWithChannel() has returned NULL.
    const char *failure_ = "";
};

// The benchmark threads may arrive here together: one builds the environment and the others wait
// in call_once until it is complete. The object is never deleted, so no destructor runs at exit.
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
    // The count is per thread and the library sums it: four threads of 1,000 iterations each
    // report 4,000 items.
    state.SetItemsProcessed(state.iterations());
}
// Wall time is used because a thread blocked on the mutex spends little CPU time, and CPU time
// would hide the contention.
BENCHMARK(BM_AssertLiveliness)->Threads(1)->Threads(4)->UseRealTime();

void BM_AssertLivelinessWithChannel(benchmark::State &state) {
    static std::once_flag once;
    static PRESParticipant *participant = nullptr;
    // Gives participantWithChannel() the serialization it needs. The result, null included, is
    // kept for the later four-thread run, so the channel is built at most once.
    std::call_once(once, [] { participant = environment().participantWithChannel(); });
    if (participant == nullptr) {
        static std::string why;
        why = std::string("participant with its liveliness channel not created: ") +
              environment().failure_;
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        // The same call and loop as BM_AssertLiveliness, so a difference between the two results
        // comes from the participant's state.
        benchmark::DoNotOptimize(PRESParticipant_assertLiveliness(participant));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssertLivelinessWithChannel)->Threads(1)->Threads(4)->UseRealTime();

void BM_ClockRead(benchmark::State &state) {
    PRESParticipant *participant = environment().participant();
    if (participant == nullptr) {
        state.SkipWithError("participant not created");
        return;
    }
    // Taken from the participant, so that this reads the clock the assertion reads; fetched
    // outside the loop to keep the lookup untimed.
    MOXClock *clock = participant->clock;
    for (auto _ : state) {
        MOXNtpTime time{0, 0};
        benchmark::DoNotOptimize(clock->getTime(clock, &time));
        // Keeps the stored time observable, so the compiler cannot drop the write.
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
        // The clock is read before the take, so nothing is done while the mutex is held: with four
        // threads the added cost is that of the take and give alone.
        benchmark::DoNotOptimize(MOXOsapiSemaphore_take(participant->livelinessMutex, nullptr));
        benchmark::DoNotOptimize(MOXOsapiSemaphore_give(participant->livelinessMutex));
    }
    state.SetItemsProcessed(state.iterations());
}
// The thread counts match those of BM_AssertLiveliness, so the results compare row by row.
BENCHMARK(BM_ClockReadAndMutex)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

// Stays outside the unnamed namespace, because it defines the program's main.
BENCHMARK_MAIN();
