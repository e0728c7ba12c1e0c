// Cost of the two remote participant paths that run all the time: the lease
// refresh that every datagram from a known peer makes
// (PRESParticipant_updateRemoteParticipantLiveliness), and the "DP PURGE"
// check over 1,000 remote participants. The yardsticks, in the same
// program: a bare cursor goto and modify of the same record writing the
// clock's time, and a bare cursor walk of the 1,000 records reading each
// read-write area (no table lock: walking and modifying existing records
// take none). Then the re-announcement of an unchanged, known and
// configured participant (PRESParticipant_assertRemoteParticipant), against
// the two immutable compares alone on the record under a cursor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>

#include "clock/clock_clock.h"
#include "mig/mig_rtps.h"
#include "netio/netio_configurator.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_common.h"
#include "pres/pres_participant.h"
#include "pres/pres_remoteParticipant.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_worker.h"

namespace {

constexpr uint32_t kRecords = 1000;

// A participant over a passive facade on its own database, with the system
// clock and kRecords remote participants of long leases; built once, kept
// to exit.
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
        if (participant_ != nullptr && !fill()) {
            participant_ = nullptr;
        }
        if (participant_ != nullptr) {
            announce();
        }
    }

    PRESParticipant *participant() const { return participant_; }
    REDAWorker *worker() const { return worker_; }
    // The announcement of the one configured participant, asserted once;
    // nullptr when that failed.
    PRESParticipantParameter *announcement() { return announced_ ? &announcement_ : nullptr; }
    const MIGRtpsGuid &announcedGuid() const { return announcedGuid_; }

  private:
    REDAExclusiveArea *area(int level, const char *name) {
        return REDAWorkerFactory_createExclusiveAreaEx(factory_, level, name);
    }
    bool fill() {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(participant_->cursors.remoteParticipant[0],
                                                         &cursor, nullptr, worker_)) {
            return false;
        }
        bool ok = REDACursor_lockTable(cursor, nullptr) != 0;
        MOXNtpTime now{};
        clock_->getTime(clock_, &now);
        for (uint32_t i = 0; ok && i < kRecords; ++i) {
            const PRESRemoteParticipantKey key{0x0A000001, 2, i};
            PRESRemoteParticipantRW rw{};
            rw.leaseDuration = {3600, 0};
            rw.autoLivelinessTs = now;
            ok = REDACursor_assertAndReplaceRecord(cursor, nullptr, nullptr, nullptr, &key, nullptr,
                                                   &rw, participant_->exclusiveArea) != 0;
        }
        REDACursor_finish(cursor);
        return ok;
    }

    void announce() {
        PRESParticipantParameter &p = announcement_;
        p.protocolVersion = 0x0205;
        p.vendorId = 0x0101;
        p.leaseDuration = {3600, 0};
        p.productVersion = {7, 3, 1, 0};
        p.builtinEndpointMask = 0x3F;
        MOXNetioLocator locator{};
        locator.kind = 1; // UDPv4
        const uint32_t address = 0x0A0000FE;
        locator.address.network_ordered_value[12] = static_cast<unsigned char>(address >> 24);
        locator.address.network_ordered_value[13] = static_cast<unsigned char>(address >> 16);
        locator.address.network_ordered_value[14] = static_cast<unsigned char>(address >> 8);
        locator.address.network_ordered_value[15] = static_cast<unsigned char>(address);
        locator.port = 7410;
        p.metatrafficUnicastLocator.count = 1;
        p.metatrafficUnicastLocator.locators[0] = locator;
        locator.port = 7411;
        p.defaultUnicastLocator.count = 1;
        p.defaultUnicastLocator.locators[0] = locator;
        std::strcpy(name_, "remote");
        p.participantName.name = name_;
        p.partitionQosPolicy = {sizeof(partitions_), 0, partitions_};
        // Without a pub/sub service a new participant cannot be asserted;
        // its configured record is written as the assertion leaves it.
        PRESRemoteParticipantRW rw{};
        rw.protocolVersion = p.protocolVersion;
        rw.vendorId = p.vendorId;
        rw.leaseDuration = p.leaseDuration;
        rw.productVersion = p.productVersion;
        rw.builtinEndpointMask = p.builtinEndpointMask;
        rw.metatrafficUnicastLocator = p.metatrafficUnicastLocator;
        rw.defaultUnicastLocator = p.defaultUnicastLocator;
        rw.configReceived = 1;
        rw.participantName.name = static_cast<char *>(
            REDAFastBufferPool_getBufferWithSize(participant_->participantNamePool, -1));
        if (rw.participantName.name == nullptr) {
            return;
        }
        std::strcpy(rw.participantName.name, name_);
        clock_->getTime(clock_, &rw.autoLivelinessTs);
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(participant_->cursors.remoteParticipant[0],
                                                         &cursor, nullptr, worker_)) {
            return;
        }
        const PRESRemoteParticipantKey key{announcedGuid_.hostId, announcedGuid_.appId,
                                           announcedGuid_.instanceId};
        announced_ =
            REDACursor_lockTable(cursor, nullptr) != 0 &&
            REDACursor_assertAndReplaceRecord(cursor, nullptr, nullptr, nullptr, &key, nullptr, &rw,
                                              participant_->exclusiveArea) != 0;
        REDACursor_finish(cursor);
        if (announced_) {
            // The first re-announcement fills what the record still lacks.
            PRESParticipantParameter copy = p;
            int failReason = 0;
            announced_ = PRESParticipant_assertRemoteParticipant(
                             participant_, &failReason, &announcedGuid_, &copy, worker_) == 1;
        }
    }

    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDADatabase *database_ = nullptr;
    MOXNetioConfigurator *configurator_ = nullptr;
    MOXClock *clock_ = nullptr;
    PRESParticipant *participant_ = nullptr;
    PRESParticipantParameter announcement_{};
    char name_[64] = {};
    char partitions_[64] = {};
    MIGRtpsGuid announcedGuid_{0x0A0000FE, 7, 7, 0x1C1};
    bool announced_ = false;
};

Environment &environment() {
    static std::once_flag once;
    static Environment *env = nullptr;
    std::call_once(once, [] { env = new Environment; });
    return *env;
}

const uint32_t kPrefix[3] = {0x0A000001, 2, kRecords / 2};

void BM_UpdateLiveliness(benchmark::State &state) {
    PRESParticipant *participant = environment().participant();
    if (participant == nullptr) {
        state.SkipWithError("participant not created");
        return;
    }
    REDAWorker *worker = environment().worker();
    int failReason = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PRESParticipant_updateRemoteParticipantLiveliness(
            participant, &failReason, kPrefix, 0, 0, worker));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateLiveliness);

void BM_BareGotoAndModify(benchmark::State &state) {
    PRESParticipant *participant = environment().participant();
    if (participant == nullptr) {
        state.SkipWithError("participant not created");
        return;
    }
    REDAWorker *worker = environment().worker();
    MOXClock *clock = participant->clock;
    const PRESRemoteParticipantKey key{kPrefix[0], kPrefix[1], kPrefix[2]};
    for (auto _ : state) {
        REDACursor *cursor = nullptr;
        if (REDACursorPerWorker_assertAndStartCursorFnc(participant->cursors.remoteParticipant[0],
                                                        &cursor, nullptr, worker) &&
            REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
            auto *rw = static_cast<PRESRemoteParticipantRW *>(
                REDACursor_modifyReadWriteArea(cursor, nullptr));
            if (rw != nullptr) {
                clock->getTime(clock, &rw->autoLivelinessTs);
                REDACursor_finishReadWriteArea(cursor);
            }
        }
        if (cursor != nullptr) {
            REDACursor_finish(cursor);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareGotoAndModify);

void BM_PurgeCheck1000(benchmark::State &state) {
    PRESParticipant *participant = environment().participant();
    if (participant == nullptr) {
        state.SkipWithError("participant not created");
        return;
    }
    REDAWorker *worker = environment().worker();
    const auto *listener =
        reinterpret_cast<const MOXEventListener *>(participant->remoteParticipantPurgeListener);
    MOXClock *clock = participant->clock;
    for (auto _ : state) {
        MOXNtpTime now{};
        clock->getTime(clock, &now);
        const MOXNtpTime none{};
        MOXNtpTime next{}, snooze{};
        benchmark::DoNotOptimize(PRESRemoteParticipantPurgeListener_onEvent(
            listener, &next, &snooze, &now, &now, &none, nullptr, worker));
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PurgeCheck1000);

void BM_BareWalk1000(benchmark::State &state) {
    PRESParticipant *participant = environment().participant();
    if (participant == nullptr) {
        state.SkipWithError("participant not created");
        return;
    }
    REDAWorker *worker = environment().worker();
    for (auto _ : state) {
        REDACursor *cursor = nullptr;
        int64_t sum = 0;
        if (REDACursorPerWorker_assertAndStartCursorFnc(participant->cursors.remoteParticipant[0],
                                                        &cursor, nullptr, worker)) {
            REDACursor_gotoTopFnc(cursor);
            while (REDACursor_gotoNextFnc(cursor)) {
                auto *rw = static_cast<PRESRemoteParticipantRW *>(
                    REDACursor_modifyReadWriteArea(cursor, nullptr));
                if (rw != nullptr) {
                    sum += rw->leaseDuration.sec + rw->autoLivelinessTs.sec;
                    REDACursor_finishReadWriteArea(cursor);
                }
            }
        }
        if (cursor != nullptr) {
            REDACursor_finish(cursor);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BareWalk1000);

} // namespace

void BM_ReannounceKnownParticipant(benchmark::State &state) {
    Environment &env = environment();
    PRESParticipantParameter *announced = env.announcement();
    if (announced == nullptr) {
        state.SkipWithError("participant not asserted");
        return;
    }
    // Each round hands over a fresh copy, as a receive thread does.
    PRESParticipantParameter copy{};
    char name[64];
    int failReason = 0;
    for (auto _ : state) {
        std::memcpy(static_cast<void *>(&copy), announced, sizeof(copy));
        std::strcpy(name, announced->participantName.name);
        copy.participantName.name = name;
        benchmark::DoNotOptimize(PRESParticipant_assertRemoteParticipant(
            env.participant(), &failReason, &env.announcedGuid(), &copy, env.worker()));
    }
    if (failReason != PRES_RETURN_OK) {
        state.SkipWithError("re-announcement failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReannounceKnownParticipant);

void BM_BareImmutableCompares(benchmark::State &state) {
    Environment &env = environment();
    PRESParticipantParameter *announced = env.announcement();
    if (announced == nullptr) {
        state.SkipWithError("participant not asserted");
        return;
    }
    const MIGRtpsGuid &guid = env.announcedGuid();
    const PRESRemoteParticipantKey key{guid.hostId, guid.appId, guid.instanceId};
    PRESParticipantParameter copy{};
    char name[64];
    for (auto _ : state) {
        std::memcpy(static_cast<void *>(&copy), announced, sizeof(copy));
        std::strcpy(name, announced->participantName.name);
        copy.participantName.name = name;
        REDACursor *cursor = nullptr;
        if (REDACursorPerWorker_assertAndStartCursorFnc(
                env.participant()->cursors.remoteParticipant[0], &cursor, nullptr, env.worker()) &&
            REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
            const void *rw = REDACursor_modifyReadWriteArea(cursor, nullptr);
            if (rw != nullptr) {
                benchmark::DoNotOptimize(
                    PRESParticipant_compareRemoteParticipantImmutableBootstrapRwWithProperty(
                        rw, &copy));
                benchmark::DoNotOptimize(
                    PRESParticipant_compareRemoteParticipantImmutableNonBootstrapRwWithProperty(
                        rw, &copy));
                REDACursor_finishReadWriteArea(cursor);
            }
        }
        if (cursor != nullptr) {
            REDACursor_finish(cursor);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareImmutableCompares);

BENCHMARK_MAIN();
