// A writer of the in-memory history that dispatches topic queries, its
// publication thread the service's passive generator, with what the
// dispatch of received queries needs: remote reader records with their
// synchronization values, matches, request records and a forwarder that
// hands them over as they are.
#ifndef tests_pres_psWriter_topicQueryWriterFixture_h
#define tests_pres_psWriter_topicQueryWriterFixture_h
#include <cstring>
#include <string>
#include <vector>

#include "../participant/participantFilters.h"
#include "event/event_passiveGenerator.h"
#include "participant/ParticipantCursor.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psRemoteTopicQuery.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_sampleInfo.h"
#include "psWriterFixture.h"

namespace tqtest {

using pavo::pres::participant::TableCursor;

inline constexpr uint32_t kReaderPrefix[3] = {0x0A0B0C0D, 0x11121314, 0x21222324};

inline MIGRtpsGuid remote(uint32_t objectId) {
    return {kReaderPrefix[0], kReaderPrefix[1], kReaderPrefix[2], objectId};
}

class TopicQueryWriter : public pwtest::WriterFixture {
  protected:
    void SetUp() override {
        WriterFixture::SetUp();
        in_.property.topicQuerySnapshots.enable = 1; // as for a writer dispatching them
        in_.property.keepAcknowledgedSamples = 1;
        // Filters evaluate deserialized samples.
        type_.plugin.createSample = [](void *) -> void * { return new whd::Sample{}; };
        type_.plugin.destroySample = [](void *, void *s) { delete static_cast<whd::Sample *>(s); };
        type_.plugin.deserialize = [](void *, void **, int *, MOXCdrStream *, int, int, void *) {
            return 1;
        };
        build(false, 2); // the second session takes the historical samples
        rw()->writePath.lastRegularSessionIndex = 0;
        configure(rw());
        ASSERT_EQ(PRESParticipant_registerContentFilterType(participant_, nullptr, "DDSSQL",
                                                            &filterClass_, 0, worker_),
                  1);
    }
    void TearDown() override {
        for (const REDAWeakReference &m : matches_) {
            TableCursor c(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                          worker_);
            if (c && c.gotoReference(&m)) {
                REDACursor_removeRecord(c.get(), nullptr, nullptr);
            }
        }
        if (PRESPsServiceWriterRW *w = rw(); w != nullptr) {
            w->enable.topicQueryEventThread = nullptr;
            PRESPsServiceWriterRW_finalizeWriterActiveTopicQueryList(w);
            PRESPsServiceWriterRW_finalizeWriterMatchedTopicQueryList(w);
            PRESPsServiceWriterRW_finalizeServiceRequestAcceptedBufferPool(w);
        }
        WriterFixture::TearDown();
    }
    // A non-volatile writer dispatching topic queries, everything in one
    // publication, its publication thread the service's passive generator.
    void configure(PRESPsServiceWriterRW *w) {
        w->topicQueryDispatch.enable = 1;
        w->topicQueryDispatch.samplesPerPeriod = -1;
        MOXNtpTime_packFromMillisec(w->topicQueryDispatch.publicationPeriod, 100);
        w->durability.kind = 1;
        ASSERT_EQ(PRESPsServiceWriterRW_initializeWriterActiveTopicQueryList(w, service_), 1);
        ASSERT_EQ(PRESPsServiceWriterRW_initializeWriterMatchedTopicQueryList(w, service_), 1);
        ASSERT_EQ(PRESPsServiceWriterRW_initializeServiceRequestAcceptedBufferPool(w), 1);
        thread_.generator =
            reinterpret_cast<MOXEventActiveGenerator *>(service_->facade->eventGenerator);
        thread_.onEvent.onEvent = PRESPsService_onWriterServiceDispatchActiveTopicQueriesEvent;
        thread_.storageLength = sizeof(REDAWeakReference);
        w->enable.topicQueryEventThread = &thread_;
    }
    static MIGRtpsGuid query(uint32_t objectId) { return remote(0x1000 + objectId); }
    static PRESInstanceHandle handleOf(const MIGRtpsGuid &g) {
        PRESInstanceHandle h{};
        pavo::pres::participant::makeInstanceHandle(&h, g);
        return h;
    }
    void writeSamples(int count) {
        for (int i = 0; i < count; ++i) {
            int reason = 0;
            ASSERT_EQ(write(static_cast<uint32_t>(i % 4), &reason), 1) << reason;
        }
    }
    // An active query without a filter.
    void add(uint32_t id, int32_t kind) {
        const MIGRtpsGuid g = query(id);
        const PRESInstanceHandle reader = handleOf(remote(0x107));
        ASSERT_EQ(PRESPsWriter_addTopicQuery(rw(), &g, nullptr, 0, kind, 0, &reader, worker_), 1);
    }
    // One publication with the writer's record open; *more as it leaves it.
    int publish(int *more) {
        TableCursor c(service_->cursors.writer[0], "pres psWriter", worker_);
        EXPECT_TRUE(c && c.gotoReference(&writer_->head.selfReference));
        EXPECT_NE(REDACursor_modifyReadWriteArea(c.get(), nullptr), nullptr);
        int reason = -1;
        const int ok =
            PRESPsWriter_publishActiveTopicQueries(c.get(), rw(), &reason, more, worker_);
        EXPECT_EQ(ok == 1, reason == PRES_RETURN_OK);
        (void)REDACursor_finishReadWriteArea(c.get());
        return ok;
    }
    // The active queries in list order: id and samples served so far (the
    // walk's last position, the samples being numbered from 1).
    std::vector<std::pair<uint32_t, int64_t>> active() const {
        std::vector<std::pair<uint32_t, int64_t>> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw()->activeTopicQueryList);
             n != nullptr; n = n->next) {
            const auto *q = reinterpret_cast<const PRESPsWriterActiveTopicQuery *>(n);
            out.emplace_back(q->topicQueryGuid.objectId - 0x1000,
                             static_cast<int64_t>(q->iterator.position.low));
        }
        return out;
    }
    int pendingNamed(const char *text) const {
        int n = 0;
        auto *g = reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
        for (REDAInlineListNode *e = REDAInlineList_getFirst(&g->pending); e != nullptr;
             e = e->next) {
            const char *f =
                reinterpret_cast<const MOXEvent *>(e)->activityStorage.entry.record.format;
            n += f != nullptr && std::strstr(f, text) != nullptr ? 1 : 0;
        }
        return n;
    }
    void fire() {
        ASSERT_TRUE(MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
            worker_));
    }
    int begin(const MIGRtpsGuid &g, int32_t kind = PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT,
              const char *expression = "x > 1", const char *className = "DDSSQL") {
        PRESTopicQuerySelection s;
        PRESTopicQuerySelection_initialize(&s);
        std::string cls = className, text = expression;
        s.filterClassName = cls.data();
        s.filterExpression = text.data();
        s.kind = kind;
        const PRESInstanceHandle reader = handleOf(remote(0x107));
        PRESInstanceHandle request = handleOf(g);
        request.kind = 0;
        int reason = -1;
        const int ok = PRESPsWriter_beginTopicQueryPublication(nullptr, rw(), &reason, &s, &g,
                                                               &reader, &request, worker_);
        EXPECT_EQ(ok == 1, reason == PRES_RETURN_OK);
        return ok;
    }
    const PRESServiceRequestAcceptedStatus &status() const {
        return rw()->status.serviceRequestAccepted;
    }

    // ---- the service's side: remote readers, matches, received queries ----

    // A remote reader record with the synchronization value it announced.
    void addRemoteReader(const MIGRtpsGuid &reader, uint64_t synchronization) {
        TableCursor c(service_->cursors.remoteReader[0], "pres psRemoteReader", worker_);
        ASSERT_TRUE(c.startedAndLocked());
        const PRESPsServiceRemoteEndpointKey key{reader};
        PRESPsServiceRemoteReaderRO ro{};
        auto *area =
            static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
                c.get(), nullptr, nullptr, nullptr, &key, &ro, recordArea_));
        ASSERT_NE(area, nullptr);
        area->announcedWord64 = synchronization;
        REDACursor_finishReadWriteArea(c.get());
    }
    // The writer's ALIVE, compatible match with the reader.
    void addMatch(PRESLocalEndpoint *writer, const MIGRtpsGuid &reader) {
        REDAWeakReference match{};
        {
            TableCursor w(service_->cursors.writer[0], "pres psWriter", worker_);
            ASSERT_TRUE(w && w.gotoReference(&writer->head.selfReference));
            TableCursor c(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                          worker_);
            ASSERT_TRUE(c.startedAndLocked());
            const PRESPsServiceMatchingKey key{reader, writer->head.entity.guid.objectId};
            PRESPsServiceMatchingRO ro{};
            ro.localEndpoint = writer->head.selfReference;
            auto *area = static_cast<PRESPsServiceMatchingRW *>(
                REDACursor_assertAndModifyReadWriteArea(c.get(), nullptr, nullptr, &match, &key,
                                                        &ro, REDACursor_getRecordEAFnc(w.get())));
            ASSERT_NE(area, nullptr);
            area->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
            area->isCompatible = 1;
            REDACursor_finishReadWriteArea(c.get());
        }
        matches_.push_back(match);
    }
    PRESPsServiceTopicQueryRequest request(uint32_t id, const MIGRtpsGuid &reader,
                                           int64_t synchronization = 0) {
        PRESPsServiceTopicQueryRequest r{};
        PRESTopicQuerySelection_initialize(&r.selection);
        r.selection.filterClassName = className_.data();
        r.selection.filterExpression = expression_.data();
        r.topicQueryGuid = query(id);
        r.readerGuid = reader;
        r.requestHandle = handleOf(query(id));
        r.synchronizationValue = synchronization;
        return r;
    }
    int receive(const PRESPsServiceTopicQueryRequest &r) {
        int reason = -1;
        const int ok = PRESPsService_dispatchTopicQueryOnReception(service_, &reason, &r, worker_);
        EXPECT_EQ(ok == 1, reason == PRES_RETURN_OK);
        return ok;
    }
    int cancel(const PRESPsServiceTopicQueryRequest &r) {
        int reason = -1;
        return PRESPsService_cancelTopicQuery(service_, &reason, &r, worker_);
    }
    // The writer's new-match or reader-change dispatch, its record open.
    void dispatchOn(bool newMatch, const MIGRtpsGuid &reader, int64_t synchronization) {
        TableCursor c(service_->cursors.writer[0], "pres psWriter", worker_);
        ASSERT_TRUE(c && c.gotoReference(&writer_->head.selfReference));
        ASSERT_NE(REDACursor_modifyReadWriteArea(c.get(), nullptr), nullptr);
        if (newMatch) {
            PRESPsService_dispatchTopicQueriesOnNewMatch(service_, c.get(), rw(), &reader,
                                                         &synchronization, worker_);
        } else {
            PRESPsService_dispatchTopicQueriesOnRemoteReaderChange(service_, c.get(), rw(), &reader,
                                                                   &synchronization, worker_);
        }
        (void)REDACursor_finishReadWriteArea(c.get());
    }
    // The stored query's dispatch state, -1 when it is not stored.
    int32_t dispatchState(uint32_t id) {
        REDACursor *it = PRESPsService_getRemoteTopicQueryIterator(service_, worker_);
        EXPECT_NE(it, nullptr);
        int32_t state = -1;
        const PRESPsServiceRemoteTopicQueryKey *key = nullptr;
        while (it != nullptr &&
               PRESPsServiceRemoteTopicQueryIterator_next(it, &key, nullptr, worker_)) {
            PRESPsServiceRemoteTopicQueryRW *rw = nullptr;
            if (key->topicQueryGuid.objectId == query(id).objectId &&
                PRESPsServiceRemoteTopicQueryIterator_getQuery(it, &rw)) {
                state = rw->dispatchState;
            }
        }
        PRESPsServiceRemoteTopicQueryIterator_finish(it);
        return state;
    }
    bool accepted(uint32_t id) const {
        const MIGRtpsGuid g = query(id);
        return PRESPsWriter_hasMatchedTopicQuery(rw(), &g) != 0;
    }

    prestest::FilterDouble filter_;
    PRESContentFilter filterClass_ = filter_.filter();
    PRESEventThread thread_{};
    std::vector<REDAWeakReference> matches_;
    std::string className_ = "DDSSQL";
    std::string expression_ = "x > 1";
};

// A received sample is the request itself; the forwarder copies it out
// and counts the loans given back.
inline int g_loansReturned = 0;
inline PRESPsServiceBuiltinChannelForwarder requestForwarder() {
    PRESPsServiceBuiltinChannelForwarder f{};
    f.TransformSampleToPres = [](const char *, int32_t, int32_t, void *pres, const void *sample,
                                 void *) {
        std::memcpy(pres, sample, sizeof(PRESPsServiceTopicQueryRequest));
        return 1;
    };
    f.ReturnPresSampleLoan = [](const char *, int32_t, void *, void *, REDAWorker *) {
        ++g_loansReturned;
    };
    return f;
}

inline PRESSampleInfo sentBy(const uint32_t (&prefix)[3], bool alive) {
    PRESSampleInfo info{};
    info.instanceState = alive ? PRES_INSTANCE_STATE_ALIVE : PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
    info.validData = alive ? 1 : 0;
    pavo::pres::participant::makeInstanceHandle(&info.publicationHandle,
                                                {prefix[0], prefix[1], prefix[2], 0x000003C2});
    return info;
}

} // namespace tqtest

#endif
