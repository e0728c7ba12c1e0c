// Cost per endpoint of asserting remote writers on one topic: the first
// assertion (record created, link event posted) and the re-assertion
// (record refreshed, modify event posted) of 1,000 and 10,000 writers. The
// yardstick, in the same program: REDACursor_assertAndModifyReadWriteArea
// of a record of the same table (same size), without the service around it.
// The per-endpoint cost at 10,000 should stay within 1.5 times the cost at
// 1,000: no assertion walks all endpoints.
#include <benchmark/benchmark.h>

#include <memory>

#include "event/event_passiveGenerator.h"
#include "mig/mig_rtps.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psService.h"
#include "presServiceBench.h"
#include "reda/reda_cursor.h"
#include "reda/reda_worker.h"

namespace {

constexpr uint32_t kPrefix[3] = {0x0A000001, 2, 3};

// A participant over a passive facade with a pub/sub service and one known
// remote participant; built once, kept to exit.
class Environment : public benchsupport::PsServiceEnvironment {
  public:
    Environment() : PsServiceEnvironment(15, "service", "remote records") {
        if (service_ == nullptr || !addRemoteParticipant(kPrefix)) {
            service_ = nullptr;
        }
    }

    // Runs the posted link and modify events (nothing to link: no local
    // endpoints), so that the event queue does not grow across runs.
    void fire() {
        (void)MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
            worker_);
    }
};

Environment &environment() {
    static Environment *e = new Environment();
    return *e;
}

char g_topic[256] = "BenchTopic";
char g_type[256] = "BenchType";

std::unique_ptr<PRESPsRemoteWriterData> writerData() {
    auto d = std::make_unique<PRESPsRemoteWriterData>();
    d->parameter.topic = g_topic;
    d->parameter.typeName = g_type;
    d->parameter.reliabilityQosPolicy.kind = 2;
    d->parameter.unicastLocator.isDerived = 1;
    d->parameter.dataRepresentationQosPolicy.maximum = 4;
    d->sessionCount = 1;
    return d;
}

MIGRtpsGuid writerGuid(uint32_t i) {
    return {kPrefix[0], kPrefix[1], kPrefix[2], (i + 1) << 8 | 0x02u};
}

bool assertAll(Environment &e, const PRESPsRemoteWriterData &data, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const MIGRtpsGuid guid = writerGuid(i);
        if (!PRESPsService_assertRemoteEndpoint(&e.service()->parent, nullptr, &guid, &data,
                                                e.worker())) {
            return false;
        }
    }
    return true;
}

void removeAll(Environment &e) {
    const MIGRtpsGuid participant{kPrefix[0], kPrefix[1], kPrefix[2], 0};
    (void)PRESPsService_removeMatchingRemoteEndpoints(&e.service()->parent, &participant, 1, 0,
                                                      e.worker());
    e.fire();
}

void BM_FirstAssertion(benchmark::State &state) {
    Environment &e = environment();
    if (e.service() == nullptr) {
        state.SkipWithError("no service");
        return;
    }
    const auto count = static_cast<uint32_t>(state.range(0));
    auto data = writerData();
    for (auto _ : state) {
        if (!assertAll(e, *data, count)) {
            state.SkipWithError("assertion failed");
            break;
        }
        state.PauseTiming();
        removeAll(e);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FirstAssertion)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Reassertion(benchmark::State &state) {
    Environment &e = environment();
    if (e.service() == nullptr) {
        state.SkipWithError("no service");
        return;
    }
    const auto count = static_cast<uint32_t>(state.range(0));
    auto data = writerData();
    if (!assertAll(e, *data, count)) {
        state.SkipWithError("assertion failed");
        return;
    }
    e.fire();
    for (auto _ : state) {
        data->parameter.strength += 1;
        if (!assertAll(e, *data, count)) {
            state.SkipWithError("re-assertion failed");
            break;
        }
        state.PauseTiming();
        e.fire();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    removeAll(e);
}
BENCHMARK(BM_Reassertion)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The yardstick: the table's own assert-and-modify of records of the same
// size, created once and then modified, count records a pass.
void BM_CursorAssertAndModify(benchmark::State &state) {
    Environment &e = environment();
    if (e.service() == nullptr) {
        state.SkipWithError("no service");
        return;
    }
    const auto count = static_cast<uint32_t>(state.range(0));
    PRESPsService *service = e.service();
    PRESPsServiceRemoteWriterRO ro{};
    for (auto _ : state) {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service->cursors.remoteWriter[0], &cursor,
                                                         nullptr, e.worker()) ||
            !REDACursor_lockTable(cursor, nullptr)) {
            state.SkipWithError("no cursor");
            break;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const PRESPsServiceRemoteEndpointKey key{{0x0B000001, 2, 3, (i + 1) << 8 | 0x02u}};
            auto *rw =
                static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
                    cursor, nullptr, nullptr, nullptr, &key, &ro, service->remoteEndpointRecordEA));
            if (rw == nullptr) {
                state.SkipWithError("assert failed");
                break;
            }
            rw->ownershipStrength += 1;
            REDACursor_finishReadWriteArea(cursor);
        }
        REDACursor_finish(cursor);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CursorAssertAndModify)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
