// The instance-state request service: one service per participant, the
// request and its dispose on the service-request channel, the answer on the
// publisher's response writer with its retries, and queued responses
// applied in the order they arrived.
#include <gtest/gtest.h>

#include "builtinRequestFixture.h"
#include "psService/InstanceStateRequestI.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"

namespace isrtest {
namespace {

using pavo::test::LogCapture;

// These object ids belong to the remote participant. The subscriber id travels inside the request,
// while the two reader ids are matched against local writers, so an answer addressed to the wrong
// reader shows up in the destination check.
constexpr uint32_t kRemoteSubscriber = 0x00000209;
constexpr uint32_t kRemoteResponseReader = 0x0000028D;
constexpr uint32_t kRemoteReader = 0x00000207;

// Two ways lead into the service here. Requests this side sends go through the schedule function,
// and requests or responses from a peer are simulated by posting their event straight to the
// service's listener. In both cases nothing is checked until fire() has been called, and the
// outcome is read from the recorded writes or from the captured log.
class InstanceStateRequest : public BuiltinRequests {
  protected:
    // The payload is copied into a zeroed buffer of the full event storage size, so a caller may
    // pass a smaller struct, such as a request or a bare endpoint key. The size must not exceed
    // MOX_EVENT_STORAGE_SIZE. A failed ASSERT leaves just this helper, and the calling test runs
    // on.
    void post(const PRESPsServiceEventListener &listener, const void *storage, size_t size) {
        MOXEventGenerator *g = service_->facade->eventGenerator;
        unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(bytes, storage, size);
        MOXEventActivityContextStorage context{};
        // With both times zero, a test can call fire() right after posting, without moving the
        // clock.
        const MOXNtpTime zero{0, 0};
        ASSERT_TRUE(g->postEvent(g, &zero, &zero,
                                 reinterpret_cast<const MOXEventListener *>(&listener), bytes, 0,
                                 &context));
    }
    // Builds the request as a peer would ask it: the reader is remote, the writer and publisher
    // are local. The session index is the one field the tests vary.
    PRESInstanceStateProcessRequestEventStorage request(uint32_t sessionIndex) const {
        PRESInstanceStateProcessRequestEventStorage e{};
        e.sequenceNumber = {0, 0};
        e.readerGuid = remoteGuid(kRemoteReader);
        e.writerGuid = localGuid(kWriterOid);
        e.subscriberObjectId = kRemoteSubscriber;
        e.publisherObjectId = publisherOid();
        e.sessionIndex = sessionIndex;
        return e;
    }
    // Keeps the publisher's upper 24 bits and sets the low byte to 0x8C, so a publisher 0x00000108
    // would give 0x0000018C. The test has to create its writer under the id the service looks for,
    // or no answer is written.
    uint32_t responseWriterOid() const { return (publisherOid() & 0xFFFFFF00u) + 0x8Cu; }
    int writesOf(const char *what) const {
        int n = 0;
        for (const auto &w : writes_) {
            n += w.what == what ? 1 : 0;
        }
        return n;
    }
};

// The second assert must succeed and hand back the same service. The forwarder's creation count
// staying at 1 shows that nothing was built twice.
TEST_F(InstanceStateRequest, AssertCreatesOneServiceWithoutTheSecureWriter) {
    ASSERT_EQ(PRESInstanceStateRequestService_assert(participant_, worker_), 1);
    PRESInstanceStateRequestService *first = isr();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->requestWriter, requestWriter_);
    EXPECT_EQ(first->secureRequestWriter, nullptr);
    EXPECT_EQ(first->forwarder, forwarder_.get());
    ASSERT_EQ(PRESInstanceStateRequestService_assert(participant_, worker_), 1);
    EXPECT_EQ(isr(), first);
    EXPECT_EQ(forwarder_.created, 1);
}

// Each case breaks one precondition, checks the failure and then repairs both, so the second case
// does not inherit the missing forwarder from the first.
TEST_F(InstanceStateRequest, AssertFailsWithoutForwarderOrRequestWriter) {
    const struct {
        const char *what;
        bool removeForwarder;
        const char *message;
    } cases[] = {
        {"no forwarder", true, "builtin channel forwarder."},
        {"request writer gone", false, "Service request DW (guid: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(PRESLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
        if (c.removeForwarder) {
            service_->builtinChannelForwarder = nullptr;
        } else {
            // State 3 makes the writer unusable for the assert although the object still exists.
            // The tests below use 0 for a disabled writer and 1 for an enabled one.
            requestWriter_->head.entity.state = 3;
        }
        EXPECT_EQ(PRESInstanceStateRequestService_assert(participant_, worker_), 0);
        EXPECT_EQ(isr(), nullptr);
        // A failure logs twice: once for the specific cause and once for the service that could
        // not be created.
        EXPECT_EQ(log.count(c.message), 1) << log.all("\n");
        EXPECT_EQ(log.count("Instance State Request Service."), 1) << log.all("\n");
        service_->builtinChannelForwarder = forwarder_.get();
        requestWriter_->head.entity.state = 1;
    }
    // Compares the two counts instead of expecting zero, so a creation made before the failure is
    // fine as long as it was undone.
    EXPECT_EQ(forwarder_.created, forwarder_.deleted);
}

// The same schedule function serves both halves. A flag of 1 sends a request with session,
// publisher and sequence number; a flag of 0 sends the dispose, where these are null or zero.
TEST_F(InstanceStateRequest, RequestThenDisposeGoToTheRemoteServiceRequestReader) {
    addReader();
    ASSERT_EQ(PRESInstanceStateRequestService_assert(participant_, worker_), 1);
    const MIGRtpsGuid writer = remoteGuid(0x00000502);
    const MIGRtpsGuid session = remoteGuid(0x00000702); // session 2
    const REDASequenceNumber sn{0, 7};
    ASSERT_EQ(PRESInstanceStateRequestService_scheduleIstRequestOrDispose(
                  service_, readerRW_, 1, &session, &writer, 0x00000108, &sn, worker_),
              1);
    fire();
    // The instance is registered before its first write. The size is asserted first because the
    // checks below index into the list.
    ASSERT_EQ(writes_.size(), 2u);
    EXPECT_EQ(writes_[0].what, "register");
    EXPECT_EQ(writes_[1].what, "write");
    EXPECT_EQ(writes_[1].writer, requestWriter_);
    // The destination is the service-request reader of the remote participant, not the remote
    // writer the request asks about.
    const MIGRtpsGuid reader = remoteGuid(PRES_INSTANCE_STATE_REQUEST_READER_ID);
    EXPECT_EQ(std::memcmp(&writes_[1].destination, &reader, sizeof(reader)), 0);
    const PRESInstanceStateRequest &asked = forwarder_.lastFromPres;
    EXPECT_EQ(asked.readerGuid.objectId, kReaderOid);
    EXPECT_EQ(asked.info.sequenceNumber.low, 7u);
    EXPECT_EQ(asked.info.writerGuid.objectId, writer.objectId);
    EXPECT_EQ(asked.info.publisherObjectId, 0x00000108u);
    EXPECT_EQ(asked.info.subscriberObjectId, kSubscriberOid);
    // The session id 0x702 lies two steps of 0x100 above the writer's 0x502, and the request
    // carries index 2.
    EXPECT_EQ(asked.info.sessionIndex, 2u);

    writes_.clear();
    ASSERT_EQ(PRESInstanceStateRequestService_scheduleIstRequestOrDispose(
                  service_, readerRW_, 0, nullptr, &writer, 0, nullptr, worker_),
              1);
    fire();
    // The instance is already registered, so the dispose is the single write.
    ASSERT_EQ(writes_.size(), 1u);
    EXPECT_EQ(writes_[0].what, "dispose");
    EXPECT_EQ(std::memcmp(&writes_[0].destination, &reader, sizeof(reader)), 0);
    // A dispose keeps the reader guid, which tells whose request is withdrawn, and leaves the rest
    // of the sample zero.
    const PRESInstanceStateRequestInfo zero{};
    EXPECT_EQ(forwarder_.lastFromPres.readerGuid.objectId, kReaderOid);
    EXPECT_EQ(std::memcmp(&forwarder_.lastFromPres.info, &zero, sizeof(zero)), 0);
}

TEST_F(InstanceStateRequest, DisabledRequestWriterSendsNothingAndIsNotRetried) {
    addReader();
    ASSERT_EQ(PRESInstanceStateRequestService_assert(participant_, worker_), 1);
    requestWriter_->head.entity.state = 0;
    LogCapture log(PRESLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
    const MIGRtpsGuid writer = remoteGuid(0x00000502);
    const REDASequenceNumber sn{0, 1};
    // Scheduling still returns 1, because the writer's state is not met until the event runs.
    ASSERT_EQ(PRESInstanceStateRequestService_scheduleIstRequestOrDispose(
                  service_, readerRW_, 1, &writer, &writer, 0x108, &sn, worker_),
              1);
    fire();
    // One second is well past the tenth of a second at which retries run elsewhere in these tests,
    // so a retry would show as a second log message.
    clock_.advanceSeconds(1);
    fire();
    EXPECT_TRUE(writes_.empty());
    EXPECT_EQ(log.count("InstanceStateRequest to DW"), 1) << log.all("\n");
    requestWriter_->head.entity.state = 1;
}

TEST_F(InstanceStateRequest, RequestAnsweredOnThePublishersResponseWriter) {
    ASSERT_EQ(PRESInstanceStateRequestService_assert(participant_, worker_), 1);
    PRESLocalEndpoint *responseWriter = addWriter(responseWriterOid());
    ASSERT_NE(responseWriter, nullptr);
    // Two matches are needed: the response writer with the peer's response reader, and the user
    // writer with the reader the request names.
    matchWriter(responseWriterOid(), remoteGuid(kRemoteResponseReader),
                PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    matchWriter(kWriterOid, remoteGuid(kRemoteReader), PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    // One session exists, so index 0 is valid and index 1 is refused before any write. A timeout
    // means the response history is full and leads to a retry, whereas an error is final and
    // logged as a failure.
    const struct {
        const char *what;
        uint32_t session;
        int writeResult;
        int writeReason;
        int writes;
        int failures;
        bool pending; // rescheduled
    } cases[] = {
        {"answered", 0, 1, PRES_RETURN_OK, 1, 0, false},
        {"session index equal to the count", 1, 1, PRES_RETURN_OK, 0, 1, false},
        {"full response history", 0, 0, PRES_RETURN_TIMEOUT, 1, 0, true},
        {"write refused", 0, 0, PRES_RETURN_ERROR, 1, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writes_.clear();
        g_writeResult = c.writeResult;
        g_writeReason = c.writeReason;
        LogCapture log(PRESLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
        const auto event = request(c.session);
        post(isr()->processRequestListener, &event, sizeof(event));
        fire();
        ASSERT_EQ(writesOf("write"), c.writes) << log.all("\n");
        if (c.writes == 1) {
            EXPECT_EQ(writes_[0].writer, responseWriter);
            const MIGRtpsGuid to = remoteGuid(kRemoteResponseReader);
            EXPECT_EQ(std::memcmp(&writes_[0].destination, &to, sizeof(to)), 0);
        }
        EXPECT_EQ(log.count("process instance state request"), c.failures) << log.all("\n");
        EXPECT_EQ(log.count("Rescheduling process instance state event"), c.pending ? 1 : 0);
        // Let a rescheduled event run out against a refusing write.
        g_writeResult = 0;
        // The event left by the timeout case would otherwise run during the next case and add a
        // write there. An error is not rescheduled, so this run ends it.
        g_writeReason = PRES_RETURN_ERROR;
        clock_.advanceSeconds(1);
        fire();
    }
}

TEST_F(InstanceStateRequest, InactiveReadersRetriedEveryTenthOfASecondThenDropped) {
    ASSERT_EQ(PRESInstanceStateRequestService_assert(participant_, worker_), 1);
    ASSERT_NE(addWriter(responseWriterOid()), nullptr);
    // The response reader is not discovered: no match.
    LogCapture log(PRESLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
    const auto event = request(0);
    post(isr()->processRequestListener, &event, sizeof(event));
    fire();
    // One run may log the message several times, so the count of the first run becomes the unit
    // for the checks below.
    const int perRun = log.count("!goto key");
    ASSERT_GT(perRun, 0);
    clock_.advanceMilliseconds(99); // not due yet
    fire();
    EXPECT_EQ(log.count("!goto key"), perRun);
    // 99 ms and 2 ms add up to 101 ms, just past the interval of 100 ms.
    clock_.advanceMilliseconds(2);
    fire();
    EXPECT_EQ(log.count("!goto key"), 2 * perRun);
    // Two runs are done by now and 199 retries remain, so 250 rounds go past the limit and the
    // surplus rounds must stay silent.
    for (int i = 0; i < 250; ++i) {
        clock_.advanceMilliseconds(101);
        fire();
    }
    // 201 runs are the first attempt plus 200 retries.
    EXPECT_EQ(log.count("!goto key"), perRun * 201);
    EXPECT_EQ(log.count("Rescheduling process instance state event"), 1);
    EXPECT_EQ(log.count("Will reschedule a maximum of 200 times"), 1);
    EXPECT_EQ(log.count("Exceeded maximum number of retries"), 1);
    EXPECT_TRUE(writes_.empty());
}

TEST_F(InstanceStateRequest, QueuedResponsesAppliedOldestFirst) {
    addReader();
    ASSERT_EQ(PRESInstanceStateRequestService_assert(participant_, worker_), 1);
    PAVO_WriterHistory_InstanceStateDataResponse response{};
    const MIGRtpsGuid writer = remoteGuid(0x00000502);
    PAVO_WriterHistory_GUID_fromPresGuid(&response.writer_guid, &writer);
    PRESIstResponseNode *first = pavo::pres::psService::newIstResponseNode(response);
    PRESIstResponseNode *second = pavo::pres::psService::newIstResponseNode(response);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    REDAInlineList_addNodeToBackEA(&readerRW_->istResponseList, &first->node);
    REDAInlineList_addNodeToBackEA(&readerRW_->istResponseList, &second->node);
    // The event carries the key of the reader, not a pointer to it or to a response. The responses
    // themselves wait in the reader's list.
    const PRESPsServiceLocalEndpointKey key{kSubscriberOid, kReaderOid};

    // A disabled reader keeps them.
    readerRW_->localEndpoint.head.entity.state = 0;
    post(isr()->processResponseListener, &key, sizeof(key));
    fire();
    EXPECT_TRUE(g_notifyRemaining.empty());
    EXPECT_EQ(REDAInlineList_getSize(&readerRW_->istResponseList), 2);

    readerRW_->localEndpoint.head.entity.state = 1;
    // Enabling the reader is followed by a fresh event, which drains both responses in a single
    // run.
    post(isr()->processResponseListener, &key, sizeof(key));
    fire();
    // One notification per response, the second still queued at the first.
    EXPECT_EQ(g_notifyRemaining, (std::vector<int>{1, 0}));
    EXPECT_EQ(REDAInlineList_getSize(&readerRW_->istResponseList), 0);
}

TEST_F(InstanceStateRequest, ResponsesLeftOnARemovedReaderAreFreed) {
    addReader();
    // Taken before the response is allocated, so the search at the end covers the node and its
    // data but not the fixture's earlier blocks.
    const int64_t since = pavo::test::nextBlockId();
    PAVO_WriterHistory_InstanceStateDataResponse response{};
    PRESIstResponseNode *node = pavo::pres::psService::newIstResponseNode(response);
    ASSERT_NE(node, nullptr);
    REDAInlineList_addNodeToBackEA(&readerRW_->istResponseList, &node->node);
    // No event is posted here, so the responses can be released only by the removal and the
    // cleanup after it.
    removeReader();
    cleanup();
    const std::string live = pavo::test::blocksSince(since);
    EXPECT_EQ(live.find("PRESIstResponseNode"), std::string::npos) << live;
    EXPECT_EQ(live.find("InstanceStateDataResponse"), std::string::npos) << live;
}

} // namespace
} // namespace isrtest
