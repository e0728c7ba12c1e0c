// The links of local readers and the sessions of remote writers through
// the service's real tables: one record per session, the reader service
// each session reaches with which property, the remote writer queue in the
// reader's collator, the one match report, the limits, the kind gate, the
// return of queues, and the batched walks over either table.
#include <gtest/gtest.h>

#include "../psReaderQueue/psReaderQueueProperty.h"
#include "commend/commend_beReaderService.h"
#include "commend/commend_srReaderService.h"
#include "log/log_mask.h"
#include "osapi/osapi_context.h"
#include "pres/entityKind.hpp"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_psReader.h"
#include "psReaderLinkFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

using linktest::ReaderLink;
using linktest::RecordingReaderService;

// Follows one writer with three sessions through the record table, the reliable service and the
// reader's counters, and then links the same pair again to show that linking is idempotent.
TEST_F(ReaderLink, ThreeSessionsGiveThreeRecordsAndOneMatchReport) {
    const MIGRtpsGuid writer = addRemoteWriter(0x102, 3);
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(link(reader, writer), 1) << log.all("\n");

    EXPECT_EQ(rrwCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        PRESPsServiceMatchingRW m{};
        ASSERT_TRUE(match(reader, writer, i, &m));
        EXPECT_EQ(m.state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE) << log.all("\n");
        EXPECT_EQ(m.isCompatible, 1);
        // Only the record of session 0 carries the flag, so the pair counts as one match however
        // many sessions it has.
        EXPECT_EQ(m.isLinked, i == 0 ? 1 : 0);
        EXPECT_EQ(m.linkedServices, PRES_PS_SERVICE_LINKED_RELIABLE);
        EXPECT_NE(m.collatorRemoteWriterQueue, nullptr);
        EXPECT_EQ(m.awaitsHistoricalData, 1);
        // Each record names the writer itself, 0x102, and not the session; the session's own id
        // appears only in the record's key and in what the service is given.
        EXPECT_EQ(m.remoteWriterGuid.objectId, 0x102u);
    }
    ASSERT_EQ(readerAsserts_.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto &a = readerAsserts_[i];
        EXPECT_EQ(a.service, 'r');
        EXPECT_EQ(a.readerOid, 0x107u);
        // The service is given the session's id: 0x102, 0x202 and 0x302 for the three calls, in
        // session order.
        EXPECT_EQ(a.writer.objectId, 0x102u + 256u * i);
        EXPECT_TRUE(a.hasMatchReference);
        // The reliable service receives inside the reader's record area,
        // which guards the match: its cookie names that area.
        EXPECT_EQ(a.cookieArea, reader->head.entity.statusCondition.parent.exclusiveArea);
        EXPECT_NE(a.cookieArea, nullptr);
        ASSERT_EQ(a.reliable.unicastLocatorCount, 1);
        EXPECT_EQ(a.reliable.unicastLocators[0].port, 35216u);
        // This writer has no locator filter, so no session gets locators of its own and the
        // announced unicast locator is the only one.
        EXPECT_EQ(a.reliable.sessionLocatorCount, 0);
        EXPECT_EQ(a.reliable.knownHighestSn.low, 10u + i) << "the session's own number";
    }
    // The historical wait counts sessions while the match status below counts writers, so the same
    // link gives 3 here and 1 there.
    EXPECT_EQ(readerRW(reader)->historicalDataPendingCount, 3);
    // A reference into the live record, not a copy, so the check after the second link reads the
    // current count.
    const PRESSubscriptionMatchStatus &s = readerRW(reader)->status.subscriptionMatched;
    EXPECT_EQ(s.totalCount, 1);
    EXPECT_EQ(s.currentCount, 1);
    EXPECT_EQ(log.count("matched with local keyed user datareader"), 1) << log.all("\n");
    // Searches for the message of session 1, whose id is 0x102 plus 0x100. Finding it once shows
    // that the session is logged under its own id and not under the writer's.
    EXPECT_EQ(log.count("assert remote writer: 0x0A0B0C0D,0x11121314,0x21222324:0x00000202, in "
                        "local writer: 0x00000107 with reliable reader service"),
              1)
        << log.all("\n");

    // The same pair again finds every record and reports nothing new.
    ASSERT_EQ(link(reader, writer), 1);
    // Still three calls: for a session that already has its record, the second link does not go to
    // the reader service again.
    EXPECT_EQ(readerAsserts_.size(), 3u);
    EXPECT_EQ(rrwCount(), 3);
    EXPECT_EQ(s.totalCount, 1);
}

// On a thread with an activity context the sessions reach the reader
// service under the reader's entity and the link's activity, which names
// the remote writer and its type; the stack is left as it was.
TEST_F(ReaderLink, TheSessionsAreAssertedUnderTheLinksActivity) {
    ASSERT_EQ(MOXOsapiContextSupport_enable(nullptr), 1);
    // The thread needs an activity context in its slot before one can be fetched below; without it
    // the link would have no stack to put its activity on.
    ASSERT_EQ(
        MOXOsapiContextSupport_assertContextTss(nullptr, MOX_OSAPI_CONTEXT_SLOT_ACTIVITY, 1, 32, 1),
        1);
    MOXOsapiContext *context = MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY);
    ASSERT_NE(context, nullptr);
    // The worker gets the thread's context for the length of the test and its former one back
    // before the checks at the end, so teardown runs as in the other tests.
    MOXOsapiContext *const saved = worker_->activityContext;
    worker_->activityContext = context;
    // Taken before the writer and the reader are made, so the comparison after the link covers the
    // pushes and pops of all three steps.
    const uint32_t depth = context->depth;
    const MIGRtpsGuid writer = addRemoteWriter(0x102, 2);
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    {
        LogCapture log(PRESLog_setBitmaps);
        // All masks of the osapi log are opened so that a precondition reported by the context
        // code would reach the capture and be counted below.
        log.enable(MOXOsapiLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu).noAbortOnFatal();
        EXPECT_EQ(link(reader, writer), 1) << log.all("\n");
        EXPECT_EQ(log.count("precondition"), 0) << log.all("\n");
    }
    EXPECT_EQ(context->depth, depth);
    worker_->activityContext = saved;
    ASSERT_EQ(readerAsserts_.size(), 2u);
    // The strings were saved inside each service call. Both sessions show the writer's id 0x102,
    // though the second was asserted as 0x202: the activity belongs to the link as a whole.
    for (const auto &a : readerAsserts_) {
        EXPECT_NE(a.activity.find("{Entity=DR,Topic=Square,Type="), std::string::npos)
            << a.activity;
        EXPECT_NE(a.activity.find("LINK 0x0A0B0C0D,0x11121314,0x21222324:0x00000102{Type="),
                  std::string::npos)
            << a.activity;
    }
}

// Each row makes a writer and a reader of its own, so the link under test is always a new one. The
// expected string holds one letter per call to a reader service.
TEST_F(ReaderLink, ServiceChoice) {
    struct Row {
        const char *what;
        uint32_t writerOid;
        int32_t readerReliability;
        bool delegate;
        int32_t writerServiceKind;
        int32_t readerServiceKind;
        const char *services;
    } rows[] = {
        {"best-effort reader", 0x102, 1, false, 0, 0, "b"},
        {"delegated reliability, ordinary writer", 0x202, 2, true, 0, 0, "b"},
        {"delegated reliability, persistence writer", 0x302, 2, true, 1, 0, "r"},
        // Its enable gave it no best-effort entry.
        {"delegated reliability, persistence reader", 0x402, 2, true, 0, 1, "r"},
    };
    uint32_t readerOid = 0x107;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The list is shared by all rows; left uncleared, the letters of earlier rows would be
        // added to this one's.
        readerAsserts_.clear();
        // The lambda below must convert to a plain function pointer and so cannot capture row; a
        // static variable is reachable without a capture.
        static int32_t serviceKind;
        serviceKind = row.writerServiceKind;
        const MIGRtpsGuid writer = addRemoteWriter(row.writerOid, 1, [](PRESPsRemoteWriterData &d) {
            d.parameter.serviceQosPolicy.kind = serviceKind;
            // Durability and direct communication are the same for each writer, so the rows differ
            // on the writer's side only in the service kind.
            d.parameter.durabilityQosPolicy.kind = 2;
            d.parameter.durabilityQosPolicy.directCommunication = 1;
        });
        // Rows with delegation also give the reader durability 2, the same kind the writers offer;
        // the others stay at 0.
        PRESLocalEndpoint *reader =
            addReader(readerOid, row.readerReliability, false, row.delegate ? 2 : 0);
        readerOid += 0x100;
        ASSERT_NE(reader, nullptr);
        // As the reader's enable reads its settings.
        readerRW(reader)->delegateReliability = row.delegate ? 1 : 0;
        // Like the delegation flag, this has to be in the record before the link, which reads both
        // when it picks the service.
        readerRW(reader)->immutableWord3 = row.readerServiceKind;
        ASSERT_EQ(link(reader, writer), 1);
        std::string services;
        for (const auto &a : readerAsserts_) {
            services += a.service;
            // The reliable and best-effort services' cookies name the
            // reader's area, in which they receive.
            EXPECT_EQ(a.cookieArea, reader->head.entity.statusCondition.parent.exclusiveArea);
        }
        // Comparing the whole string also catches a session handed to two services, which would
        // give two letters.
        EXPECT_EQ(services, row.services);
        PRESPsServiceMatchingRW m{};
        ASSERT_TRUE(match(reader, writer, 0, &m));
        // Only a delegated session leaves the historical wait.
        EXPECT_EQ(m.excludedFromHistoricalWait, row.delegate && row.services[0] == 'b' ? 1 : 0);
    }
}

TEST_F(ReaderLink, UserReaderLimitSucceedsWarnsOnceAndNeverStopsBuiltins) {
    // The 1 is the limit on user reader matches that the warning below quotes. It has to be set
    // before the first link, which uses it up.
    PRESPsService_setUserMatchLimits(service_, -1, 1);
    const MIGRtpsGuid first = addRemoteWriter(0x102);
    const MIGRtpsGuid second = addRemoteWriter(0x202);
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(link(reader, first), 1);
    EXPECT_EQ(link(reader, second), 1) << "a full table is no failure";
    // Tried again on purpose: the pair is turned away a second time, yet the warning counted below
    // must appear only once.
    EXPECT_EQ(link(reader, second), 1);
    EXPECT_EQ(rrwCount(), 1);
    EXPECT_EQ(log.count("the limit of 1 user reader matches is reached"), 1) << log.all("\n");
    // Refused pairs are not counted, so the counter agrees with the single record in the table.
    EXPECT_EQ(service_->userReaderMatchCount, 1);
}

// The writer 0x102 is keyed and neither reader is of the kind that goes with it. The link reports
// success all the same, because a mismatch of kinds is an answer and not a failure.
TEST_F(ReaderLink, KindGateCountsInconsistentTopics) {
    const MIGRtpsGuid keyed = addRemoteWriter(0x102);
    PRESLocalEndpoint *reader3c = addReader(0x13C, 2);
    PRESLocalEndpoint *unkeyed = addReader(0x204, 2);
    ASSERT_NE(reader3c, nullptr);
    ASSERT_NE(unkeyed, nullptr);
    // The topic's counter is read before and after, so the check rests on the difference and not
    // on what setup may already have counted.
    PRESInconsistentTopicStatus before{};
    ASSERT_EQ(PRESTopic_getInconsistentTopicStatus(topic_, &before, 0, worker_), 1);
    EXPECT_EQ(link(reader3c, keyed), 1);
    EXPECT_EQ(link(unkeyed, keyed), 1);
    // The gate comes before any work on the session: neither a record nor a call to a reader
    // service may result.
    EXPECT_EQ(rrwCount(), 0);
    EXPECT_TRUE(readerAsserts_.empty());
    PRESInconsistentTopicStatus after{};
    ASSERT_EQ(PRESTopic_getInconsistentTopicStatus(topic_, &after, 0, worker_), 1);
    // Two pairs were refused, so the count rises by exactly two, one for each link.
    EXPECT_EQ(after.totalCount, before.totalCount + 2);
}

// The two ids are those DDS Security reserves for its stateless message endpoints. The pair is
// chosen by id, not by reliability: a reader with the same reliability of 1 goes to 'b' in
// ServiceChoice.
TEST_F(ReaderLink, StatelessMessageWriterGoesToTheAnonymousService) {
    const MIGRtpsGuid writer = addRemoteWriter(0x000201C3u, 1, [](PRESPsRemoteWriterData &d) {
        d.parameter.reliabilityQosPolicy.kind = 1;
    });
    PRESLocalEndpoint *reader = addReader(0x000201C4u, 1);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(link(reader, writer), 1);
    ASSERT_EQ(readerAsserts_.size(), 1u);
    EXPECT_EQ(readerAsserts_[0].service, 'a');
    PRESPsServiceMatchingRW m{};
    ASSERT_TRUE(match(reader, writer, 0, &m));
    EXPECT_EQ(m.linkedServices, PRES_PS_SERVICE_LINKED_ANONYMOUS);
}

TEST_F(ReaderLink, TopicQuerySessionsGetARecordAndAServiceButNoQueue) {
    // One channel: session 0 carries it, session 1 is ordinary, session 2
    // is a topic-query session.
    static PRESLocatorFilter channel{};
    channel.locators.count = 1;
    channel.locators.locators[0] = linktest::udpLocator(127, 0, 0, 1, 7100);
    const MIGRtpsGuid writer = addRemoteWriter(0x102, 3, [](PRESPsRemoteWriterData &d) {
        d.parameter.topicQueryPublicationProperty.enable = 1;
        PRESLocatorFilterQosProperty &f = d.parameter.locatorFilterQosProperty;
        // The announcement stores only a pointer to the filter, so the channel is static; that
        // also lets the lambda use it without a capture.
        f.filters = &channel;
        f.length = 1;
        f.maximum = 1;
    });
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(link(reader, writer), 1) << log.all("\n");
    ASSERT_EQ(rrwCount(), 3);
    ASSERT_EQ(readerAsserts_.size(), 3u);
    // The channel's locator, port 7100, goes to session 0 alone; session 1 is reliable too but
    // gets none.
    EXPECT_EQ(readerAsserts_[0].reliable.sessionLocatorCount, 1);
    EXPECT_EQ(readerAsserts_[0].reliable.sessionLocators[0].port, 7100u);
    EXPECT_EQ(readerAsserts_[1].reliable.sessionLocatorCount, 0);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        PRESPsServiceMatchingRW m{};
        ASSERT_TRUE(match(reader, writer, i, &m));
        EXPECT_EQ(m.state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
        // Compares two truth values: the queue must be missing for session 2 and must be there for
        // the other two. The record itself is alive in all three cases.
        EXPECT_EQ(m.collatorRemoteWriterQueue == nullptr, i == 2);
        EXPECT_EQ(m.excludedFromHistoricalWait, i == 2 ? 1 : 0);
        // Received samples go to the queues of the match's list.
        REDAInlineListNode *first = REDAInlineList_getFirst(&m.remoteWriterQueueList);
        if (i == 2) {
            EXPECT_EQ(first, nullptr);
        } else {
            ASSERT_NE(first, nullptr);
            // The cast relies on the list link being at the start of the queue node. Together with
            // the check on next, it shows that the list holds exactly the collator's queue and
            // nothing else.
            EXPECT_EQ(reinterpret_cast<PRESPsServiceRemoteWriterQueueNode *>(first)->queue,
                      m.collatorRemoteWriterQueue);
            EXPECT_EQ(first->next, nullptr);
        }
    }
}

TEST_F(ReaderLink, RemovalTakesTheSessionOutAndReturnsItsQueue) {
    const MIGRtpsGuid writer = addRemoteWriter(0x102);
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(link(reader, writer), 1);
    PRESPsServiceMatchingRW m{};
    // The removal below works on this copy of the record, and the checks afterwards read the copy
    // as well; the table's own record is not looked at again.
    ASSERT_TRUE(match(reader, writer, 0, &m));
    auto *collator = static_cast<PRESCstReaderCollator *>(readerRW(reader)->queue);
    // Shows that the queue is there before the removal, so that finding none at the end means
    // something.
    ASSERT_NE(PRESCstReaderCollator_findRemoteWriterQueue(collator, &writer, 3), nullptr);
    const PRESPsServiceMatchingKey key{writer, 0x107};
    const MOXNtpTime now{5, 0};
    int readWake = -1;
    int indexWake = -1;
    EXPECT_EQ(
        PRESPsService_removeRemoteSessionWriterFromLocalReader(
            service_, &readWake, &indexWake, readerRW(reader), &m, &key, &now, &now, 0, worker_),
        1);
    // Exactly one call, to the service that took the session when it was linked; the other two are
    // not asked.
    EXPECT_EQ(readerRemoves_, std::vector<char>{'r'});
    EXPECT_EQ(m.collatorRemoteWriterQueue, nullptr);
    EXPECT_EQ(REDAInlineList_getFirst(&m.remoteWriterQueueList), nullptr);
    // The same lookup now finds nothing: this collator was made without detached state, so the
    // queue is gone and not merely inactive. The next test shows the other outcome.
    EXPECT_EQ(PRESCstReaderCollator_findRemoteWriterQueue(collator, &writer, 3), nullptr);
}

TEST_F(ReaderLink, ReturningQueuesOfACollatorKeepingDetachedStateInactivatesThem) {
    const MIGRtpsGuid writer = addRemoteWriter(0x102, 2);
    PRESLocalEndpoint *reader = addReader(0x107, 2, true);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(link(reader, writer), 1);
    auto *collator = static_cast<PRESCstReaderCollator *>(readerRW(reader)->queue);
    // Guards the setup: if the collator did not keep detached state, the queues would vanish and
    // the checks below would fail for the wrong reason.
    ASSERT_EQ(PRESCstReaderCollator_keepDetachedWriterState(collator), 1);
    const MOXNtpTime now{5, 0};
    for (int32_t i = 0; i < 2; ++i) {
        PRESPsServiceMatchingRW m{};
        ASSERT_TRUE(match(reader, writer, i, &m));
        int changed = -1;
        // Returns the queues of one session through a copy of its record, once for each of the two
        // sessions.
        EXPECT_EQ(PRESPsService_returnMatchingRemoteWriterQueues(
                      service_, nullptr, nullptr, &changed, &m, &now, &now, 1, 0, worker_),
                  1);
        EXPECT_EQ(m.collatorRemoteWriterQueue, nullptr);
        MIGRtpsGuid session = writer;
        session.objectId += 256u * static_cast<uint32_t>(i);
        // The last argument selects what is searched: with 1 the returned queue is no longer
        // found, with 2 it still is. The session's id is needed here, 0x202 for the second, since
        // each session has a queue of its own.
        EXPECT_EQ(PRESCstReaderCollator_findRemoteWriterQueue(collator, &session, 1), nullptr);
        EXPECT_NE(PRESCstReaderCollator_findRemoteWriterQueue(collator, &session, 2), nullptr)
            << "kept inactive";
    }
    // Two queues became inactive in the loop, but the second return finds the event already
    // scheduled and adds none.
    EXPECT_EQ(collator->property.purgeEventScheduled, 1) << "one purge event per collator";
}

// Runs the walk from both sides. With no remote writer yet, the first walk has nothing to link and
// still succeeds.
TEST_F(ReaderLink, BatchedWalks) {
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    // An empty remote writer table.
    EXPECT_EQ(PRESPsService_linkLocalReaderToRemoteWriters(service_, &reader->head.selfReference,
                                                           worker_),
              1);
    // A remote writer with two sessions, linked with every reader.
    const MIGRtpsGuid writer = addRemoteWriter(0x102, 2);
    const REDAWeakReference remote = writerReference(writer);
    // The writer was announced after the first walk and no event is fired in this test, so the two
    // records counted next come from this call.
    EXPECT_EQ(PRESPsService_linkRemoteWriterToLocalReaders(service_, &remote, worker_), 1);
    EXPECT_EQ(rrwCount(), 2);
    PRESPsServiceMatchingRW m{};
    // Session 1 is checked by itself because the walk has to link each session of the writer, not
    // only the one that carries the writer's own id.
    EXPECT_TRUE(match(reader, writer, 1, &m));
    const REDAWeakReference gone = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(PRESPsService_linkRemoteWriterToLocalReaders(service_, &gone, worker_), 1)
        << "a reference that names nothing links nothing";
    // The walk from the reader's side now meets a pair that is linked already. Records and service
    // calls both stay at two, so it does not matter which side walks first or whether both do.
    EXPECT_EQ(PRESPsService_linkLocalReaderToRemoteWriters(service_, &reader->head.selfReference,
                                                           worker_),
              1);
    EXPECT_EQ(rrwCount(), 2);
    EXPECT_EQ(readerAsserts_.size(), 2u);
}

} // namespace
