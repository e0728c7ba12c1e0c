// Cost of keeping the writer-side matches in step with changes.
//
// BM_ModifyLocalWriter: PRESPsService_modifyLocalWriterInWrrTable for one
// local writer matched with 100 remote readers, in a WRR table of 10,000
// records (the other 9,900 name 99 other writers of the same readers). The
// yardsticks, on the same table: BM_CursorWriterRecords goes to each of the
// writer's 100 records by key and opens its area (a bare walk over the
// writer's own records), BM_CursorWholeTable walks every record comparing
// the local object id, which is what finding a writer's records costs when
// the key leads with the remote GUID.
//
// BM_RemoveRemoteParticipant: PRESPsService_removeMatchingRemoteEndpoints
// of a participant whose 100 remote readers are matched with the writer,
// and the removal events it posts, reported per removed record.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>

#include "cdr/typeCodeCorpus.h"
#include "commend/commend_service.h"
#include "event/event_passiveGenerator.h"
#include "mig/mig_rtps.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_topic.h"
#include "pres/psServiceStandIns.hpp"
#include "presServiceBench.h"
#include "reda/reda_cursor.h"
#include "reda/reda_worker.h"
#include "support/typePluginDoubles.h"

namespace {

constexpr uint32_t kMatchedPrefix[3] = {0x0A000001, 2, 3};
constexpr uint32_t kRemovedPrefix[3] = {0x0A000002, 2, 3};
constexpr uint32_t kReaders = 100;
constexpr uint32_t kOtherWriters = 99;
constexpr uint32_t kWriterOid = 0x102;
constexpr PRESProductVersion kVersion{7, 3, 1, 0};

char g_topic[256] = "BenchTopic";
char g_type[256] = "BenchType";

// Writer services that accept every remote reader.
int acceptReader(COMMENDWriterService *, void *, const REDAWeakReference *, const MIGRtpsGuid *,
                 const void *, const void *, REDAWorker *) {
    return 1;
}
int dropReader(COMMENDWriterService *, uint32_t, const MIGRtpsGuid *, REDAWorker *) {
    return 1;
}

MIGRtpsGuid readerGuid(const uint32_t *prefix, uint32_t i) {
    return {prefix[0], prefix[1], prefix[2], (i + 1) << 8 | 0x07u};
}

// A participant with a pub/sub service, a topic, one enabled writer of it
// (marked enabled at record level, with the session arrays an enable
// leaves) and two known remote participants; built once, kept to exit.
class Environment : public benchsupport::PsServiceEnvironment {
  public:
    Environment() : PsServiceEnvironment(15, "service", "remote records", 28) {
        pres::psServiceStandInHooks().enableLocalEndpointWithCursor =
            [](PRESPsService *service, REDACursor *cursor, int writer, REDAWorker *worker) {
                return pres::psService::markEndpointEnabled(service, cursor, writer != 0, worker);
            };
        if (service_ == nullptr || !addRemoteParticipant(kMatchedPrefix, kVersion) ||
            !addRemoteParticipant(kRemovedPrefix, kVersion) || !addWriter()) {
            service_ = nullptr;
            return;
        }
        for (COMMENDWriterService *s : {&be_, &sr_, &anon_}) {
            s->assertRemoteReader = acceptReader;
            s->removeRemoteReader = dropReader;
        }
        service_->bestEffortWriterService = &be_;
        service_->reliableWriterService = &sr_;
        service_->anonymousWriterService = &anon_;
        service_->enabled = 1;
        if (!addReaders(kMatchedPrefix) || !addOtherWritersRecords()) {
            service_ = nullptr;
        }
    }

    void fire() {
        (void)MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
            worker_);
    }
    // Asserts kReaders remote readers of the participant and links them.
    bool addReaders(const uint32_t *prefix) {
        PRESPsRemoteReaderData d{};
        d.parameter.topic = g_topic;
        d.parameter.typeName = g_type;
        d.parameter.reliabilityQosPolicy.kind = 2;
        d.parameter.dataRepresentationQosPolicy.maximum = 4;
        d.parameter.unicastLocator.policy.count = 1;
        MOXNetioLocator &l = d.parameter.unicastLocator.policy.locators[0];
        MOXNetioLocator_initialize(&l);
        l.kind = 1;
        l.address.network_ordered_value[12] = 127;
        l.address.network_ordered_value[15] = 1;
        l.port = 35215;
        d.parameter.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        d.parameter.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
        d.parameter.latencyBudgetQosPolicy = MOX_NTP_TIME_INFINITE;
        d.parameter.vendorId = 0x0101;
        d.parameter.productVersion = {7, 3, 1, 0};
        for (uint32_t i = 0; i < kReaders; ++i) {
            const MIGRtpsGuid guid = readerGuid(prefix, i);
            int reason = 0;
            if (!PRESPsService_assertRemoteEndpoint(&service_->parent, &reason, &guid, &d,
                                                    worker_)) {
                return false;
            }
        }
        fire();
        return true;
    }
    bool removeParticipant(const uint32_t *prefix) {
        const MIGRtpsGuid participant{prefix[0], prefix[1], prefix[2], 0};
        const int ok = PRESPsService_removeMatchingRemoteEndpoints(&service_->parent, &participant,
                                                                   1, 0, worker_);
        fire();
        return ok == 1;
    }
    int32_t matched() const { return writerRW()->status.publicationMatched.currentCount; }
    PRESPsServiceWriterRW *writerRW() const {
        return reinterpret_cast<PRESPsServiceWriterRW *>(
            reinterpret_cast<char *>(writer_) - offsetof(PRESPsServiceWriterRW, localEndpoint));
    }
    PRESLocalEndpoint *writer() const { return writer_; }

  private:
    bool addWriter() {
        typePlugin_ = std::make_unique<pavo::test::TypePluginDouble>(
            corpus_.aggregate(MOX_CDR_TK_STRUCT, g_type, {corpus_.member("a", &MOXCdr_g_tc_long)}));
        if (!PRESParticipant_registerType(participant_, nullptr, &typePlugin_->plugin, g_type,
                                          typePlugin_->registrationData(), worker_)) {
            return false;
        }
        PRESTopic *topic = PRESParticipant_createTopic(participant_, nullptr, nullptr, g_topic,
                                                       g_type, 0x0A, nullptr, nullptr, 0, worker_);
        if (topic == nullptr || !PRESTopic_enable(topic, nullptr, worker_)) {
            return false;
        }
        PRESPsWriterGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        p.publisherAutoEnable = 1;
        void *publisher = PRESPsService_createGroup(&service_->parent, nullptr, nullptr, 0x08, &p,
                                                    nullptr, 0, nullptr, worker_);
        int reason = 0;
        if (publisher == nullptr ||
            !PRESPsService_enableGroup(&service_->parent, &reason, publisher, worker_)) {
            return false;
        }
        writer_ = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, publisher, &topic->selfWR, &typePlugin_->plugin,
            static_cast<int32_t>(kWriterOid), nullptr, nullptr, 0, 0, worker_));
        if (writer_ == nullptr ||
            !PRESPsService_enableLocalEndpoint(&service_->parent, &reason, writer_, worker_)) {
            return false;
        }
        PRESPsServiceWriterRW *rw = writerRW();
        rw->reliability.kind = 2;
        sessions_.bestEffort = REDAWeakReference{nullptr, 100, kWriterOid};
        sessions_.reliable = REDAWeakReference{nullptr, 200, kWriterOid};
        rw->writePath.sessionCount = 1;
        rw->writePath.commendWriters = &sessions_;
        rw->writePath.anonymousWriterRef = REDAWeakReference{nullptr, 300, kWriterOid};
        return true;
    }
    // The records of 99 other writers with the same remote readers: never
    // compatible, so only the walk meets them.
    bool addOtherWritersRecords() {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writerMatch[0], &cursor,
                                                         nullptr, worker_) ||
            !REDACursor_lockTable(cursor, nullptr)) {
            return false;
        }
        bool ok = true;
        const PRESPsServiceMatchingRO ro{};
        for (uint32_t i = 0; ok && i < kReaders; ++i) {
            for (uint32_t w = 0; ok && w < kOtherWriters; ++w) {
                const PRESPsServiceMatchingKey key{readerGuid(kMatchedPrefix, i),
                                                   (w + 2) << 8 | 0x02u};
                auto *rw = static_cast<PRESPsServiceMatchingRW *>(
                    REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, nullptr, nullptr, &key,
                                                            &ro, REDACursor_getTableEAFnc(cursor)));
                ok = rw != nullptr;
                if (ok) {
                    rw->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID;
                    rw->filterIndex = PRES_PS_SERVICE_FILTER_INDEX_NONE;
                    REDACursor_finishReadWriteArea(cursor);
                }
            }
        }
        REDACursor_finish(cursor);
        return ok;
    }

    tctest::Corpus corpus_;
    std::unique_ptr<pavo::test::TypePluginDouble> typePlugin_;
    PRESLocalEndpoint *writer_ = nullptr;
    PRESPsServiceCommendWriters sessions_{};
    COMMENDWriterService be_{}, sr_{}, anon_{};
};

Environment &environment() {
    static Environment *e = new Environment();
    return *e;
}

bool ready(benchmark::State &state, Environment &e) {
    if (e.service() == nullptr) {
        state.SkipWithError("no service");
        return false;
    }
    if (e.matched() != static_cast<int32_t>(kReaders)) {
        state.SkipWithError("the writer is not matched with every reader");
        return false;
    }
    return true;
}

void BM_ModifyLocalWriter(benchmark::State &state) {
    Environment &e = environment();
    if (!ready(state, e)) {
        return;
    }
    for (auto _ : state) {
        if (!PRESPsService_modifyLocalWriterInWrrTable(e.service(), &e.writer()->head.selfReference,
                                                       e.worker())) {
            state.SkipWithError("modify failed");
            break;
        }
    }
    state.counters["records"] = kReaders;
    state.SetItemsProcessed(state.iterations() * kReaders);
}
BENCHMARK(BM_ModifyLocalWriter)->Unit(benchmark::kMicrosecond);

// The yardsticks and the removal are functions of their own, so that
// instruction counts can be taken of them alone (valgrind --tool=callgrind
// --toggle-collect=<name>).
[[gnu::noinline]] uint32_t walkWriterRecords(Environment &e) {
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(e.service()->cursors.writerMatch[0], &cursor,
                                                     nullptr, e.worker()) ||
        !REDACursor_lockTable(cursor, nullptr)) {
        return 0;
    }
    uint32_t found = 0;
    for (uint32_t i = 0; i < kReaders; ++i) {
        const PRESPsServiceMatchingKey key{readerGuid(kMatchedPrefix, i), kWriterOid};
        auto *rw = REDACursor_gotoKeyEqual(cursor, nullptr, &key)
                       ? static_cast<PRESPsServiceMatchingRW *>(
                             REDACursor_modifyReadWriteArea(cursor, nullptr))
                       : nullptr;
        if (rw == nullptr) {
            break;
        }
        benchmark::DoNotOptimize(rw->state);
        REDACursor_finishReadWriteArea(cursor);
        ++found;
    }
    REDACursor_finish(cursor);
    return found;
}

[[gnu::noinline]] uint32_t walkWholeTable(Environment &e) {
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(e.service()->cursors.writerMatch[0], &cursor,
                                                     nullptr, e.worker()) ||
        !REDACursor_lockTable(cursor, nullptr)) {
        return 0;
    }
    uint32_t found = 0;
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        const auto *key =
            static_cast<const PRESPsServiceMatchingKey *>(REDACursor_getKeyFnc(cursor));
        found += key->localObjectId == kWriterOid ? 1 : 0;
    }
    REDACursor_finish(cursor);
    return found;
}

[[gnu::noinline]] bool removeParticipantAndFire(Environment &e) {
    return e.removeParticipant(kRemovedPrefix);
}

// Runs walk once an iteration; it must find the writer's 100 records.
template <uint32_t (*Walk)(Environment &)> void cursorWalk(benchmark::State &state) {
    Environment &e = environment();
    if (!ready(state, e)) {
        return;
    }
    for (auto _ : state) {
        if (Walk(e) != kReaders) {
            state.SkipWithError("records missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kReaders);
}

void BM_CursorWriterRecords(benchmark::State &state) {
    cursorWalk<walkWriterRecords>(state);
}
BENCHMARK(BM_CursorWriterRecords)->Unit(benchmark::kMicrosecond);

void BM_CursorWholeTable(benchmark::State &state) {
    cursorWalk<walkWholeTable>(state);
}
BENCHMARK(BM_CursorWholeTable)->Unit(benchmark::kMicrosecond);

void BM_RemoveRemoteParticipant(benchmark::State &state) {
    Environment &e = environment();
    if (!ready(state, e)) {
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const bool added = e.addReaders(kRemovedPrefix);
        state.ResumeTiming();
        if (!added || !removeParticipantAndFire(e)) {
            state.SkipWithError("removal failed");
            break;
        }
    }
    if (e.matched() != static_cast<int32_t>(kReaders)) {
        state.SkipWithError("the removal left matches behind");
    }
    state.SetItemsProcessed(state.iterations() * kReaders);
}
BENCHMARK(BM_RemoveRemoteParticipant)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
