// Cost of keeping the writer-side matches in step with changes.
//
// BM_ModifyLocalWriter: PRESPsService_modifyLocalWriterInWrrTable for one
// local writer matched with 100 remote readers, in a WRR table of 10,000
// records (the other 9,900 name 99 other writers of the same readers); the
// walk finds the writer's records through the service's writer match index.
// The yardsticks, on the same table: BM_CursorWriterRecords goes to each of
// the writer's 100 records by key and opens its area (a bare walk over the
// writer's own records), BM_CursorWholeTable walks every record comparing
// the local object id, which is what finding a writer's records costs
// without the index, the key leading with the remote GUID.
//
// BM_RemoveRemoteParticipant: PRESPsService_removeMatchingRemoteEndpoints
// of a participant whose 100 remote readers are matched with the writer,
// and the removal events it posts, reported per removed record.
//
// BM_LinkNewReader: PRESPsService_linkRemoteReaderToLocalWriters for one
// new remote reader in a service of 1,000 local writers, 10 of them on the
// reader's topic and 990 on 99 other topics; the writer services accept
// every reader. The reader is asserted before and removed after each run,
// and the database cleaned up (as its thread does), untimed; the link call
// alone is timed by hand (a pause of the benchmark's timer costs about a
// microsecond here). Without the clean-up every run's removed records stay
// allocated and the next link writes to fresh memory. The yardstick,
// BM_CursorWriterTable, walks the same writer table with the walk's cursor
// and reads each writer's key and read-only area.
//
// BM_LinkPair: PRESPsService_linkLocalWriterToRemoteReader of one reliable
// writer and one reliable remote reader, through a real reliable writer
// service and a writer of it; the reader is asserted before and removed
// after, untimed. The yardstick, BM_SrAssertRemoteReader: that service's
// assertRemoteReader alone, for the same writer, reader GUID and locator,
// with the property the link gives it; the reader is removed after, untimed.
//
// For instruction counts: valgrind --tool=callgrind --toggle-collect=<the
// noinline function of each row> (linkNewReader, walkWriterTable, linkPair,
// srAssertAlone).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cdr/typeCodeCorpus.h"
#include "commend/commend_service.h"
#include "commend/commend_srWriterService.h"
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
#include "reda/reda_database.h"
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
        pavo::pres::psServiceStandInHooks().enableLocalEndpointWithCursor =
            [](PRESPsService *service, REDACursor *cursor, int writer, REDAWorker *worker) {
                return pavo::pres::psService::markEndpointEnabled(service, cursor, writer != 0,
                                                                  worker);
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

// A second participant for the link rows: 1,000 writers enabled at record
// level (10 on "LinkTopic", 990 on 99 other topics) whose services accept
// every reader, and one more writer on "PairTopic" whose reliable session
// is a writer of a real reliable writer service.
constexpr uint32_t kLinkPrefix[3] = {0x0B000001, 2, 3};
constexpr uint32_t kTopics = 100;
constexpr uint32_t kWritersPerTopic = 10;
constexpr uint32_t kPairWriterOid = 0x7FFF02;

class LinkEnvironment : public benchsupport::PsServiceEnvironment {
  public:
    // The link holds the remote records' area while the reliable service
    // enters the participant's: between the service's and the participant's.
    LinkEnvironment() : PsServiceEnvironment(18, "link service", "link remote records", 19) {
        pavo::pres::psServiceStandInHooks().enableLocalEndpointWithCursor =
            [](PRESPsService *service, REDACursor *cursor, int writer, REDAWorker *worker) {
                return pavo::pres::psService::markEndpointEnabled(service, cursor, writer != 0,
                                                                  worker);
            };
        if (service_ == nullptr || !addRemoteParticipant(kLinkPrefix, kVersion)) {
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
        if (!addType() || !addPublisher()) {
            service_ = nullptr;
            return;
        }
        sessions_.resize(kTopics * kWritersPerTopic + 1);
        uint32_t n = 0;
        for (uint32_t t = 0; t < kTopics; ++t) {
            char name[32];
            std::snprintf(name, sizeof name, t == 0 ? "LinkTopic" : "LinkOther%02u", t);
            PRESTopic *topic = addTopic(name);
            for (uint32_t i = 0; topic != nullptr && i < kWritersPerTopic; ++i, ++n) {
                PRESLocalEndpoint *w = addWriter(topic, (n + 1) << 8 | 0x02u, sessions_[n]);
                if (w == nullptr) {
                    topic = nullptr;
                } else if (t == 0) {
                    linkTopicWriters_.push_back(w);
                }
            }
            if (topic == nullptr) {
                service_ = nullptr;
                return;
            }
        }
        PRESTopic *pairTopic = addTopic("PairTopic");
        pairWriter_ =
            pairTopic != nullptr ? addWriter(pairTopic, kPairWriterOid, sessions_.back()) : nullptr;
        if (pairWriter_ == nullptr || !addReliableService()) {
            service_ = nullptr;
        }
    }

    // Asserts reader i of the topic (its link event left pending) and gives
    // its record's reference.
    bool assertReader(uint32_t i, const char *topic, REDAWeakReference *out) {
        PRESPsRemoteReaderData d{};
        d.parameter.topic = const_cast<char *>(topic);
        d.parameter.typeName = g_type;
        d.parameter.reliabilityQosPolicy.kind = 2;
        d.parameter.dataRepresentationQosPolicy.maximum = 4;
        d.parameter.unicastLocator.policy.count = 1;
        d.parameter.unicastLocator.policy.locators[0] = locator();
        d.parameter.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        d.parameter.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
        d.parameter.latencyBudgetQosPolicy = MOX_NTP_TIME_INFINITE;
        d.parameter.vendorId = 0x0101;
        d.parameter.productVersion = {7, 3, 1, 0};
        const MIGRtpsGuid guid = readerGuid(kLinkPrefix, i);
        int reason = 0;
        if (!PRESPsService_assertRemoteEndpoint(&service_->parent, &reason, &guid, &d, worker_)) {
            return false;
        }
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.remoteReader[0], &cursor,
                                                         nullptr, worker_)) {
            return false;
        }
        const PRESPsServiceRemoteEndpointKey key{guid};
        const bool ok = REDACursor_lockTable(cursor, nullptr) &&
                        REDACursor_gotoKeyEqual(cursor, nullptr, &key) &&
                        REDACursor_getWeakReference(cursor, nullptr, out);
        REDACursor_finish(cursor);
        return ok;
    }
    // Removes reader i and runs the events left (its link, its removal).
    bool removeReader(uint32_t i) {
        const MIGRtpsGuid guid = readerGuid(kLinkPrefix, i);
        int reason = 0;
        const int ok =
            PRESPsService_removeRemoteEndpoint(&service_->parent, &reason, &guid, worker_);
        (void)MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
            worker_);
        return ok == 1;
    }
    static MOXNetioLocator locator() {
        MOXNetioLocator l;
        MOXNetioLocator_initialize(&l);
        l.kind = 1;
        l.address.network_ordered_value[12] = 127;
        l.address.network_ordered_value[15] = 1;
        l.port = 35215;
        return l;
    }
    PRESLocalEndpoint *pairWriter() const { return pairWriter_; }
    // How many of the reader's topic's writers are matched with it.
    int32_t linkTopicMatched() const {
        int32_t n = 0;
        for (PRESLocalEndpoint *w : linkTopicWriters_) {
            n += matchedOf(w);
        }
        return n;
    }
    COMMENDWriterService *reliable() const { return realSr_; }
    const REDAWeakReference &reliableWriter() const { return sessions_.back().reliable; }
    int32_t matchedOf(PRESLocalEndpoint *w) const {
        return reinterpret_cast<PRESPsServiceWriterRW *>(
                   reinterpret_cast<char *>(w) - offsetof(PRESPsServiceWriterRW, localEndpoint))
            ->status.publicationMatched.currentCount;
    }
    // The writer records the walk meets.
    int32_t writerRecords() {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writer[1], &cursor,
                                                         nullptr, worker_)) {
            return -1;
        }
        const int32_t n = REDACursor_getTableRecordCountFnc(cursor);
        REDACursor_finish(cursor);
        return n;
    }

  private:
    bool addType() {
        typePlugin_ = std::make_unique<pavo::test::TypePluginDouble>(
            corpus_.aggregate(MOX_CDR_TK_STRUCT, g_type, {corpus_.member("a", &MOXCdr_g_tc_long)}));
        return PRESParticipant_registerType(participant_, nullptr, &typePlugin_->plugin, g_type,
                                            typePlugin_->registrationData(), worker_) != 0;
    }
    bool addPublisher() {
        PRESPsWriterGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        p.publisherAutoEnable = 1;
        publisher_ = PRESPsService_createGroup(&service_->parent, nullptr, nullptr, 0x08, &p,
                                               nullptr, 0, nullptr, worker_);
        int reason = 0;
        return publisher_ != nullptr &&
               PRESPsService_enableGroup(&service_->parent, &reason, publisher_, worker_);
    }
    PRESTopic *addTopic(const char *name) {
        PRESTopic *topic = PRESParticipant_createTopic(participant_, nullptr, nullptr, name, g_type,
                                                       0x0A, nullptr, nullptr, 0, worker_);
        return topic != nullptr && PRESTopic_enable(topic, nullptr, worker_) ? topic : nullptr;
    }
    // A reliable writer enabled at record level with one session, whose
    // communication writers are stand-in references.
    PRESLocalEndpoint *addWriter(PRESTopic *topic, uint32_t oid,
                                 PRESPsServiceCommendWriters &session) {
        int reason = 0;
        auto *w = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, publisher_, &topic->selfWR, &typePlugin_->plugin,
            static_cast<int32_t>(oid), nullptr, nullptr, 0, 0, worker_));
        if (w == nullptr ||
            !PRESPsService_enableLocalEndpoint(&service_->parent, &reason, w, worker_)) {
            return nullptr;
        }
        auto *rw = reinterpret_cast<PRESPsServiceWriterRW *>(
            reinterpret_cast<char *>(w) - offsetof(PRESPsServiceWriterRW, localEndpoint));
        rw->reliability.kind = 2;
        session.bestEffort = REDAWeakReference{nullptr, 100, oid};
        session.reliable = REDAWeakReference{nullptr, 200, oid};
        rw->writePath.sessionCount = 1;
        rw->writePath.commendWriters = &session;
        rw->writePath.anonymousWriterRef = REDAWeakReference{nullptr, 300, oid};
        return w;
    }
    // A real reliable writer service over the participant's facade with one
    // writer, which becomes the pair writer's reliable session; the link
    // rows' other writers keep the accepting stand-in (the pair row swaps
    // the services in for its runs).
    bool addReliableService() {
        COMMENDWriterServiceTableProperty tables{};
        for (COMMENDTableProperty *t :
             {&tables.writerTable, &tables.remoteReaderTable, &tables.groupTable}) {
            *t = COMMENDTableProperty{{16, -1, -1}, 1};
        }
        tables.destinationArraySize = 16;
        realSr_ =
            COMMENDSrWriterService_new(database_, service_->facade, &tables, serviceArea_, worker_);
        if (realSr_ == nullptr) {
            return false;
        }
        sample_.onFirstUnackedSnChange = [](COMMENDWriterSampleListener *,
                                            const REDASequenceNumber *, const void *,
                                            const MIGRtpsGuid *, int, const REDASequenceNumber *,
                                            REDAWorker *) -> int { return 1; };
        sample_.onWriterInfoListRequest = [](COMMENDWriterSampleListener *l, const void *,
                                             MIGRtpsWriterInfoList **list, REDAWorker *) -> int {
            auto *self = static_cast<LinkEnvironment *>(l->data);
            REDAInlineList_initialize(&self->emptyList_);
            MIGRtpsWriterInfoList_initFromInlineList(&self->infoList_, &self->emptyList_);
            *list = &self->infoList_;
            return 1;
        };
        sample_.data = this;
        activity_.data = this;
        COMMENDSrWriterServiceReliableWriterProperty_setDefault(&writerProperty_);
        const REDASequenceNumber first{0, 1}, last{0, 0};
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
        return realSr_->createWriter(realSr_, &sessions_.back().reliable, kPairWriterOid, &sample_,
                                     &activity_, nullptr, cookie, &writerProperty_, &first, &last,
                                     &first, &last, &first, area(34, "link reliable writer"),
                                     worker_) == 1;
    }

  public:
    // The pair row's services: the real reliable one in place of the
    // stand-in while it runs.
    void useRealReliable(bool real) { service_->reliableWriterService = real ? realSr_ : &sr_; }

  private:
    tctest::Corpus corpus_;
    std::unique_ptr<pavo::test::TypePluginDouble> typePlugin_;
    void *publisher_ = nullptr;
    PRESLocalEndpoint *pairWriter_ = nullptr;
    std::vector<PRESLocalEndpoint *> linkTopicWriters_;
    std::vector<PRESPsServiceCommendWriters> sessions_;
    COMMENDWriterService be_{}, sr_{}, anon_{};
    COMMENDWriterService *realSr_ = nullptr;
    COMMENDWriterSampleListener sample_{};
    COMMENDWriterActivityListener activity_{};
    REDAInlineList emptyList_{};
    MIGRtpsWriterInfoList infoList_{};
    COMMENDSrWriterServiceReliableWriterProperty writerProperty_{};
};

LinkEnvironment &linkEnvironment() {
    static LinkEnvironment *e = new LinkEnvironment();
    return *e;
}

[[gnu::noinline]] int linkNewReader(LinkEnvironment &e, const REDAWeakReference &reader) {
    return PRESPsService_linkRemoteReaderToLocalWriters(e.service(), &reader, e.worker());
}

[[gnu::noinline]] uint32_t walkWriterTable(LinkEnvironment &e) {
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(e.service()->cursors.writer[1], &cursor,
                                                     nullptr, e.worker()) ||
        !REDACursor_lockTable(cursor, nullptr)) {
        return 0;
    }
    uint32_t seen = 0;
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        const auto *key =
            static_cast<const PRESPsServiceLocalEndpointKey *>(REDACursor_getKeyFnc(cursor));
        const auto *ro =
            static_cast<const PRESPsServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
        benchmark::DoNotOptimize(key->objectId);
        benchmark::DoNotOptimize(ro->kindMask);
        ++seen;
    }
    REDACursor_finish(cursor);
    return seen;
}

[[gnu::noinline]] int linkPair(LinkEnvironment &e, const REDAWeakReference &reader) {
    return PRESPsService_linkLocalWriterToRemoteReader(
        e.service(), &e.pairWriter()->head.selfReference, &reader, e.worker());
}

// The property the link hands the reliable service for the reader
// assertReader makes.
COMMENDRemoteReaderProperty pairProperty() {
    COMMENDRemoteReaderProperty p;
    std::memset(&p, 0, sizeof(p));
    for (MOXNetioLocator &l : p.unicastLocators) {
        MOXNetioLocator_initialize(&l);
    }
    for (MOXNetioLocator &l : p.multicastLocators) {
        MOXNetioLocator_initialize(&l);
    }
    for (MOXNetioLocator &l : p.sessionLocators) {
        MOXNetioLocator_initialize(&l);
    }
    p.unicastLocators[0] = LinkEnvironment::locator();
    p.unicastLocatorCount = 1;
    p.filterIndex = PRES_PS_SERVICE_FILTER_INDEX_NONE;
    p.durabilityClass = 2;
    return p;
}

[[gnu::noinline]] int srAssertAlone(LinkEnvironment &e, const MIGRtpsGuid &guid,
                                    const COMMENDRemoteReaderProperty &property) {
    COMMENDSrWriterServiceRemoteReaderMatch match{};
    COMMENDWriterService *s = e.reliable();
    return s->assertRemoteReader(s, nullptr, &e.reliableWriter(), &guid, &match, &property,
                                 e.worker());
}

bool linkReady(benchmark::State &state, LinkEnvironment &e) {
    if (e.service() == nullptr) {
        state.SkipWithError("no link service");
        return false;
    }
    if (e.writerRecords() != static_cast<int32_t>(kTopics * kWritersPerTopic + 1)) {
        state.SkipWithError("writers missing");
        return false;
    }
    return true;
}

void BM_LinkNewReader(benchmark::State &state) {
    LinkEnvironment &e = linkEnvironment();
    if (!linkReady(state, e)) {
        return;
    }
    e.useRealReliable(false);
    for (auto _ : state) {
        REDAWeakReference reader{};
        const bool asserted = e.assertReader(0, "LinkTopic", &reader);
        const auto start = std::chrono::steady_clock::now();
        const int ok = asserted ? linkNewReader(e, reader) : 0;
        const auto end = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("link failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        const bool linked = e.linkTopicMatched() == static_cast<int32_t>(kWritersPerTopic);
        const bool removed = e.removeReader(0) && e.linkTopicMatched() == 0;
        // The records the removal left go back to their pools, as the
        // database thread's periodic clean-up does.
        if (!linked || !removed ||
            !REDADatabase_cleanup(e.service()->database, nullptr, e.worker())) {
            state.SkipWithError(!linked ? "not every writer matched" : "removal failed");
            break;
        }
    }
    state.counters["writers"] = kTopics * kWritersPerTopic;
    state.counters["linked"] = kWritersPerTopic;
}
BENCHMARK(BM_LinkNewReader)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CursorWriterTable(benchmark::State &state) {
    LinkEnvironment &e = linkEnvironment();
    if (!linkReady(state, e)) {
        return;
    }
    for (auto _ : state) {
        if (walkWriterTable(e) != kTopics * kWritersPerTopic + 1) {
            state.SkipWithError("records missing");
            break;
        }
    }
}
BENCHMARK(BM_CursorWriterTable)->Unit(benchmark::kMicrosecond);

void BM_LinkPair(benchmark::State &state) {
    LinkEnvironment &e = linkEnvironment();
    if (!linkReady(state, e)) {
        return;
    }
    e.useRealReliable(true);
    for (auto _ : state) {
        state.PauseTiming();
        REDAWeakReference reader{};
        const bool asserted = e.assertReader(1, "PairTopic", &reader);
        state.ResumeTiming();
        if (!asserted || !linkPair(e, reader)) {
            state.SkipWithError("link failed");
            break;
        }
        state.PauseTiming();
        const bool linked = e.matchedOf(e.pairWriter()) == 1;
        const bool removed = e.removeReader(1) && e.matchedOf(e.pairWriter()) == 0;
        state.ResumeTiming();
        if (!linked || !removed) {
            state.SkipWithError(linked ? "removal failed" : "not matched");
            break;
        }
    }
    e.useRealReliable(false);
}
BENCHMARK(BM_LinkPair)->Unit(benchmark::kMicrosecond);

void BM_SrAssertRemoteReader(benchmark::State &state) {
    LinkEnvironment &e = linkEnvironment();
    if (!linkReady(state, e)) {
        return;
    }
    const MIGRtpsGuid guid = readerGuid(kLinkPrefix, 1);
    const COMMENDRemoteReaderProperty property = pairProperty();
    COMMENDWriterService *s = e.reliable();
    for (auto _ : state) {
        if (!srAssertAlone(e, guid, property)) {
            state.SkipWithError("assert failed");
            break;
        }
        state.PauseTiming();
        const bool removed = s->removeRemoteReader(s, kPairWriterOid, &guid, e.worker()) == 1;
        state.ResumeTiming();
        if (!removed) {
            state.SkipWithError("removal failed");
            break;
        }
    }
}
BENCHMARK(BM_SrAssertRemoteReader)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
