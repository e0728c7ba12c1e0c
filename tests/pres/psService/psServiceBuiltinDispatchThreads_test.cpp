// A receive thread dispatches endpoint crypto tokens, instance-state
// requests and responses and reachability reports while an event thread
// runs what they post and a discovery thread asserts and removes the
// sender's remote endpoints; afterwards nothing is left lent or queued.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "builtinRequestFixture.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_sampleInfo.h"
#include "support/securityPlugins.h"

namespace isrtest {
namespace {

class DispatchThreads : public BuiltinRequests {
  protected:
    void configureParticipant() override {
        record_ = plugins_.record();
        property_.securityPluginsLoaded = 1;
        security_ = &record_;
        // The service's table area below the participant's, which the
        // assertion enters while holding it.
        serviceProperty_.exclusiveArea = env_.area(15, "dispatch threads service");
    }
    void SetUp() override {
        BuiltinRequests::SetUp();
        ASSERT_EQ(PRESParticipant_isAuthenticationEnabled(participant_), 1);
        ASSERT_NE(addWriter(PRES_INSTANCE_STATE_REQUEST_SECURE_WRITER_ID), nullptr);
        addRemoteParticipant();
        openSecurityChannel();
        addReader();
        // The responses' writer is matched with the reader: they are queued.
        pstest::insertMatch(service_, remoteGuid(0x00000502), kReaderOid,
                            PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, 1, worker_);
        participant_->locatorPingChannel = &pingChannel_;
        service_->enabled = 1;
        ASSERT_EQ(PRESInstanceStateRequestService_assert(participant_, worker_), 1);
    }
    void TearDown() override {
        // The pending tokens go back to the channel before it closes.
        for (uint32_t i = 1; i <= 8; ++i) {
            const MIGRtpsGuid sender = remoteGuid(i << 8 | 0x02u);
            int reason = 0;
            (void)PRESPsService_removeRemoteEndpointPendingMatches(service_, &sender, &reason,
                                                                   worker_);
        }
        cleanup(); // the removed records give their samples back
        service_->enabled = 0;
        participant_->locatorPingChannel = nullptr;
        BuiltinRequests::TearDown();
    }
    int pendingRecords() {
        pavo::pres::participant::TableCursor cursor(service_->cursors.readerMatchPending[0],
                                                    "pending", worker_);
        return cursor ? REDACursor_getTableRecordCountFnc(cursor.get()) : -1;
    }

    pavo::test::SecurityPlugins plugins_;
    PRESParticipantSecurityPlugins record_{};
    int pingChannel_ = 0;
};

PRESSampleInfo aliveFrom(const uint32_t *prefix) {
    PRESSampleInfo info{};
    info.instanceState = PRES_INSTANCE_STATE_ALIVE;
    info.validData = 1;
    for (int i = 0; i < 12; ++i) {
        info.publicationHandle.keyHash[i] =
            static_cast<unsigned char>(prefix[i / 4] >> (24 - 8 * (i % 4)));
    }
    return info;
}

TEST_F(DispatchThreads, ReceiveEventAndDiscoveryTogether) {
    constexpr int kRounds = 60;
    std::vector<REDAWorker *> workers;
    for (const char *name : {"Rcv", "Evt", "discovery"}) {
        workers.push_back(REDAWorkerFactory_createWorker(env_.factory(), name));
        ASSERT_NE(workers.back(), nullptr);
    }
    std::atomic<bool> received{false};
    std::atomic<int> failures{0};
    std::thread receive([&] {
        REDAWorker *w = workers[0];
        PRESSampleInfo info = aliveFrom(kRemotePrefix);
        const MIGRtpsGuid writer = remoteGuid(0x00000502);
        const MIGRtpsGuid reader = readerGuid();
        for (int i = 0; i < kRounds; ++i) {
            PRESParticipantGenericMessage m{};
            m.sourceGuid = remoteGuid(0x000001C1);
            m.sourceEndpointGuid = remoteGuid((static_cast<uint32_t>(i % 8 + 1) << 8) | 0x02u);
            m.destinationEndpointGuid = localGuid(kReaderOid);
            FakeForwarder::Sample tokens = FakeForwarder::of(m);
            PRESInstanceStateRequest request{};
            request.readerGuid = remoteGuid(0x00000207);
            request.info.writerGuid = localGuid(kWriterOid);
            request.info.publisherObjectId = publisherOid();
            FakeForwarder::Sample ist = FakeForwarder::of(request);
            PRESLocatorReachabilitySample report{};
            report.participantGuid = remoteGuid(0x000001C1);
            FakeForwarder::Sample reachability = FakeForwarder::of(report);
            int reason = 0;
            // The service's slot as the participant calls it (the area the
            // participant holds around it is the outer library's choice of
            // levels).
            PRESService *svc = &service_->parent;
            const int ok =
                PRESPsService_dispatchBuiltinChannelSample(
                    svc, &reason, PRES_PARTICIPANT_GENERIC_MESSAGE_TOPIC_NAME, 4, nullptr, &tokens,
                    &info, w) &
                PRESPsService_dispatchBuiltinChannelSample(
                    svc, &reason, PRES_SERVICE_REQUEST_TOPIC_NAME, 3, nullptr, &ist, &info, w) &
                PRESPsService_dispatchBuiltinChannelSample(svc, &reason,
                                                           PRES_SERVICE_REQUEST_TOPIC_NAME, 2,
                                                           nullptr, &reachability, &info, w);
            if (!ok) {
                ++failures;
            }
            PAVO_WriterHistory_InstanceStateDataResponse response{};
            PAVO_WriterHistory_GUID_fromPresGuid(&response.writer_guid, &writer);
            response.reader_group_oid = kSubscriberOid;
            if (!PRESPsService_dispatchInstanceStateResponse(participant_, &response, &reader,
                                                             &writer, w)) {
                ++failures;
            }
        }
        received = true;
    });
    std::thread events([&] {
        REDAWorker *w = workers[1];
        while (!received.load()) {
            (void)MOXEventPassiveGenerator_fire(generator(), w);
            std::this_thread::yield();
        }
    });
    std::thread discovery([&] {
        REDAWorker *w = workers[2];
        char topic[] = "Square";
        char type[] = "ShapeType";
        PRESPsRemoteWriterData data{};
        data.parameter.topic = topic;
        data.parameter.typeName = type;
        data.parameter.reliabilityQosPolicy.kind = 2;
        data.parameter.unicastLocator.isDerived = 1;
        data.parameter.dataRepresentationQosPolicy.maximum = 4;
        data.sessionCount = 1;
        for (int i = 0; i < kRounds; ++i) {
            const MIGRtpsGuid guid = remoteGuid((static_cast<uint32_t>(i % 8 + 1) << 8) | 0x02u);
            int reason = 0;
            if (!PRESPsService_assertRemoteEndpoint(&service_->parent, &reason, &guid, &data, w) ||
                !PRESPsService_removeRemoteEndpoint(&service_->parent, &reason, &guid, w)) {
                ++failures;
            }
        }
    });
    receive.join();
    discovery.join();
    events.join();
    fire(); // what the last round posted
    EXPECT_EQ(failures.load(), 0);
    // Every tracked tokens message went back, no response waits.
    EXPECT_EQ(REDAInlineList_getSize(&channel_->trackedSamples), 0);
    EXPECT_EQ(REDAInlineList_getSize(&readerRW_->istResponseList), 0);
    EXPECT_GE(pendingRecords(), 0);
    EXPECT_LE(pendingRecords(), 8);
    for (REDAWorker *w : workers) {
        REDAWorkerFactory_destroyWorkerEx(env_.factory(), w, w);
    }
}

} // namespace
} // namespace isrtest
