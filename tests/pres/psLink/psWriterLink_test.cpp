// The links of local writers and remote readers through the service's real
// tables: the match record and its state, the writer service each session
// of the pair reaches with which locators, the statuses and listeners of a
// new or incompatible match, the limits, the kind gate, the failures that
// undo a link, and the batched walks over either table.
#include <gtest/gtest.h>

#include <optional>

#include "../participant/participantFilters.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/pres_sequence.h"
#include "psLinkFixture.h"
#include "psService/PsReaderWriterI.h"
#include "psService/PsWriterSideFilterI.h"
#include "reda/reda_hashedSkiplist.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

class WriterLink : public linktest::LinkFixture {};

char kFilterClass[] = "DDSSQL";
char kChannelOneOnly[] = "x > 200";

TEST_F(WriterLink, ReliablePairIsAssertedInTheReliableServiceWithTheReadersLocators) {
    const MIGRtpsGuid reader = addRemoteReader(0x107);
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(link(writer, reader), 1) << log.all("\n");

    PRESPsServiceMatchingRW m{};
    ASSERT_TRUE(match(writer, reader, &m));
    EXPECT_EQ(m.state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(m.isCompatible, 1);
    EXPECT_EQ(m.isLinked, 1);
    EXPECT_EQ(m.linkedServices, PRES_PS_SERVICE_LINKED_RELIABLE);
    ASSERT_EQ(asserts_.size(), 1u);
    const auto &a = asserts_[0];
    EXPECT_EQ(a.service, 'r');
    EXPECT_EQ(a.writer.index, 200u) << "session 0's reliable writer";
    EXPECT_EQ(a.reader.objectId, 0x107u);
    ASSERT_EQ(a.unicast.size(), 1u);
    EXPECT_EQ(a.unicast[0].port, 35215u);
    EXPECT_EQ(a.unicast[0].address.network_ordered_value[15], 1);
    EXPECT_TRUE(a.session.empty());
    EXPECT_EQ(a.durabilityClass, 2) << "a volatile reader";

    const PRESPublicationMatchStatus &s =
        linktest::LinkFixture::rwOf(writer)->status.publicationMatched;
    EXPECT_EQ(s.totalCount, 1);
    EXPECT_EQ(s.currentCount, 1);
    EXPECT_EQ(log.count("matched with local keyed user datawriter"), 1) << log.all("\n");
    EXPECT_EQ(log.count("assert remote reader: 0x0A0B0C0D,0x11121314,0x21222324:0x00000107, in "
                        "local writer: 0x00000102 with reliable writer service"),
              1);

    // The same pair again finds its record and changes nothing.
    ASSERT_EQ(link(writer, reader), 1);
    EXPECT_EQ(asserts_.size(), 1u);
    EXPECT_EQ(wrrCount(), 1);
    EXPECT_EQ(s.totalCount, 1);
}

// The writer's match counter goes up once for each compatible reader and is
// never lowered: past its largest value it wraps. The filter epoch a match
// moves on wraps the same way and skips 0, the mark of an instance with no
// cached filter result.
TEST_F(WriterLink, TheMatchCounterAndFilterEpochWrapAtTheirLargestValue) {
    struct Row {
        int32_t counter, epoch, counterAfter, epochAfter;
    };
    const Row rows[] = {
        {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN},
        {-1, -1, 0, 1},
        {5, 1, 6, 2},
    };
    uint32_t key = 0x102;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.epoch);
        const MIGRtpsGuid reader = addRemoteReader(key + 5);
        PRESLocalEndpoint *writer = addWriter(key, 2);
        key += 0x100;
        ASSERT_NE(writer, nullptr);
        linktest::LinkFixture::rwOf(writer)->matchCounter = row.counter;
        linktest::LinkFixture::rwOf(writer)->filterEpoch = row.epoch;
        ASSERT_EQ(link(writer, reader), 1);
        EXPECT_EQ(linktest::LinkFixture::rwOf(writer)->matchCounter, row.counterAfter);
        EXPECT_EQ(linktest::LinkFixture::rwOf(writer)->filterEpoch, row.epochAfter);
    }
}

// A reader of another product reads no session submessages: the writer
// services hear so, and send it the plain forms.
TEST_F(WriterLink, TheServicesHearWhetherTheReaderReadsOurSessionSubmessages) {
    struct Row {
        const char *what;
        uint32_t objectId;
        void (*edit)(PRESPsRemoteReaderData &);
        int32_t plain;
    } rows[] = {
        {"ours", 0x107, nullptr, 0},
        {"another product", 0x207, [](PRESPsRemoteReaderData &d) { d.parameter.vendorId = 0x0110; },
         1},
        {"a third", 0x307, [](PRESPsRemoteReaderData &d) { d.parameter.vendorId = 0x010F; }, 1},
    };
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    for (const Row &r : rows) {
        asserts_.clear();
        const MIGRtpsGuid reader = addRemoteReader(r.objectId, 2, r.edit);
        ASSERT_EQ(link(writer, reader), 1) << r.what;
        ASSERT_EQ(asserts_.size(), 1u) << r.what;
        EXPECT_EQ(asserts_[0].service, 'r') << r.what;
        EXPECT_EQ(asserts_[0].plainSubmessages, r.plain) << r.what;
    }
}

TEST_F(WriterLink, ServiceChoice) {
    struct Row {
        const char *what;
        int32_t writerReliability;
        int32_t readerReliability;
        bool delegate;
        char service;
    } rows[] = {
        {"best-effort writer", 1, 1, false, 'b'},
        {"reliable writer, best-effort reader", 2, 1, false, 'b'},
        {"delegated reliability", 2, 2, true, 'b'},
    };
    uint32_t oid = 0x102;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        void (*durable)(PRESPsRemoteReaderData &) = [](PRESPsRemoteReaderData &d) {
            d.parameter.durabilityQosPolicy.kind = 2;
            d.parameter.durabilityQosPolicy.directCommunication = 1;
        };
        const MIGRtpsGuid reader =
            addRemoteReader(oid + 5, row.readerReliability, row.delegate ? durable : nullptr);
        PRESLocalEndpoint *writer = addWriter(oid, row.writerReliability);
        ASSERT_NE(writer, nullptr);
        PRESPsServiceWriterRW *rw = rwOf(writer);
        // What the enable found in "dds.data_writer.reliability.delegate_reliability".
        if (row.delegate) {
            rw->enable.delegateReliability = 1;
            rw->durability.kind = 2;
        }
        asserts_.clear();
        const int linked = link(writer, reader);
        ASSERT_EQ(linked, 1);
        ASSERT_EQ(asserts_.size(), 1u);
        EXPECT_EQ(asserts_[0].service, row.service);
        EXPECT_EQ(asserts_[0].writer.index, 100u);
        oid += 0x100;
    }
}

TEST_F(WriterLink, StatelessMessageReaderGoesThroughTheAnonymousService) {
    const MIGRtpsGuid reader = addRemoteReader(0x000201C4, 1);
    PRESLocalEndpoint *writer = addWriter(0x000201C3, 1);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(link(writer, reader), 1);
    ASSERT_EQ(asserts_.size(), 1u);
    EXPECT_EQ(asserts_[0].service, 'a');
    EXPECT_EQ(asserts_[0].writer.index, 300u);
    ASSERT_EQ(asserts_[0].unicast.size(), 1u);
    EXPECT_EQ(asserts_[0].unicast[0].port, 35215u);
    PRESPsServiceMatchingRW m{};
    ASSERT_TRUE(match(writer, reader, &m));
    EXPECT_EQ(m.linkedServices, PRES_PS_SERVICE_LINKED_ANONYMOUS);
}

TEST_F(WriterLink, OnlySessionsWhoseChannelIntersectTheReaderFilterGetTheReader) {
    const MIGRtpsGuid reader = addRemoteReader(0x107);
    PRESLocalEndpoint *writer = addWriter(0x102, 2, 3);
    ASSERT_NE(writer, nullptr);
    setChannels(writer, {"x < 10", "x > 100", "x < 5"});
    // The reader's filter, as the assertion keeps it.
    PRESContentFilterProperty saved{};
    ASSERT_TRUE(withReader(reader, [&](const auto &, auto &rw) {
        saved = rw.contentFilter;
        rw.contentFilter.filterName = kFilterClass;
        rw.contentFilter.filterExpression = kChannelOneOnly;
    }));
    LogCapture log(PRESLog_setBitmaps);
    const int linked = link(writer, reader);
    ASSERT_TRUE(withReader(reader, [&](const auto &, auto &rw) { rw.contentFilter = saved; }));
    ASSERT_EQ(linked, 1) << log.all("\n");
    ASSERT_EQ(asserts_.size(), 1u) << log.all("\n");
    EXPECT_EQ(asserts_[0].writer.index, 201u) << "session 1 only";
    ASSERT_EQ(asserts_[0].session.size(), 1u);
    EXPECT_EQ(asserts_[0].session[0].port, 7001u);
    EXPECT_EQ(log.count("in local writer: 0x00000202 with reliable writer service"), 1)
        << "the session's object id is the writer's plus 0x100";
}

TEST_F(WriterLink, RemovingFromASessionCallsOnlyTheServicesThatHoldTheReader) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    PRESPsServiceMatchingRW m{};
    const PRESPsServiceMatchingKey key{pstest::remoteGuid(0x107), 0x102};
    EXPECT_EQ(PRESPsService_removeRemoteReaderFromLocalSessionWriter(service_, &m, &key, 0,
                                                                     rwOf(writer), worker_),
              1);
    EXPECT_TRUE(removes_.empty());
    m.linkedServices = PRES_PS_SERVICE_LINKED_RELIABLE | PRES_PS_SERVICE_LINKED_ANONYMOUS;
    sr_.result = 0; // a failed removal is logged and the next still runs
    EXPECT_EQ(PRESPsService_removeRemoteReaderFromLocalSessionWriter(service_, &m, &key, 2,
                                                                     rwOf(writer), worker_),
              1);
    ASSERT_EQ(removes_.size(), 2u);
    EXPECT_EQ(removes_[0].service, 'a');
    EXPECT_EQ(removes_[1].service, 'r');
    EXPECT_EQ(removes_[1].writerOid, 0x302u);
}

TEST_F(WriterLink, ARefusedAssertionLeavesTheRecordInvalidAndNoServiceHoldingTheReader) {
    const MIGRtpsGuid reader = addRemoteReader(0x107);
    PRESLocalEndpoint *writer = addWriter(0x102, 2, 2);
    ASSERT_NE(writer, nullptr);
    // The second session's assertion fails: the first one is taken back.
    sr_.result = 1;
    int calls = 0;
    static int *g = nullptr;
    g = &calls;
    sr_.parent.assertRemoteReader = [](COMMENDWriterService *s, void *r, const REDAWeakReference *w,
                                       const MIGRtpsGuid *guid, const void *settings,
                                       const void *locators, REDAWorker *worker) {
        const int ok = linktest::RecordingWriterService::assertReader(s, r, w, guid, settings,
                                                                      locators, worker);
        return ++*g == 2 ? 0 : ok;
    };
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(link(writer, reader), 0);
    PRESPsServiceMatchingRW m{};
    ASSERT_TRUE(match(writer, reader, &m));
    EXPECT_EQ(m.state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID);
    EXPECT_EQ(m.isCompatible, 0);
    EXPECT_EQ(m.linkedServices, 0);
    ASSERT_EQ(removes_.size(), 2u) << "both sessions let go of the reader";
    EXPECT_EQ(removes_[0].writerOid, 0x102u);
    EXPECT_EQ(rwOf(writer)->status.publicationMatched.totalCount, 0);
    EXPECT_EQ(log.count("srw->assertRemoteReader"), 1);
    EXPECT_EQ(log.count("link local writer to reader"), 1);
}

TEST_F(WriterLink, UserMatchLimitZeroLinksOnlyBuiltins) {
    PRESPsService_setUserMatchLimits(service_, 0, -1);
    const MIGRtpsGuid reader = addRemoteReader(0x107);
    const MIGRtpsGuid other = addRemoteReader(0x207);
    const MIGRtpsGuid builtinReader = addRemoteReader(0x000300C7);
    PRESLocalEndpoint *user = addWriter(0x102, 2);
    ASSERT_NE(user, nullptr);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(link(user, reader), 1);
    EXPECT_EQ(link(user, other), 1);
    EXPECT_EQ(wrrCount(), 0);
    EXPECT_EQ(log.count("the limit of 0 user writer matches is reached"), 1)
        << "once per writer: " << log.all("\n");

    PRESLocalEndpoint *builtin = addWriter(0x000300C2, 2);
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(link(builtin, builtinReader), 1);
    PRESPsServiceMatchingRW m{};
    ASSERT_TRUE(match(builtin, builtinReader, &m));
    EXPECT_EQ(m.state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(service_->userWriterMatchCount, 0);
}

TEST_F(WriterLink, KindMismatchCountsAsInconsistentTopic) {
    const MIGRtpsGuid readers[] = {addRemoteReader(0x13C), addRemoteReader(0x204)};
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    for (const MIGRtpsGuid &reader : readers) {
        EXPECT_EQ(link(writer, reader), 1);
    }
    EXPECT_EQ(wrrCount(), 0);
    PRESInconsistentTopicStatus status{};
    ASSERT_EQ(PRESTopic_getInconsistentTopicStatus(topic_, &status, 0, worker_), 1);
    EXPECT_EQ(status.totalCount, 2);
}

struct PsWriterLinkListenerCalls {
    int writer = 0;
    int publisher = 0;
    PRESOfferedIncompatibleQosStatus last{};
};
PsWriterLinkListenerCalls *g_calls = nullptr;

TEST_F(WriterLink, IncompatiblePairWalksTheListenerLevels) {
    static PsWriterLinkListenerCalls calls;
    calls = {};
    g_calls = &calls;
    static PRESPsWriterListener listener{};
    listener.onOfferedIncompatibleQos = [](void *, PRESLocalEndpoint *, const void *status,
                                           REDAWorker *) {
        ++g_calls->writer;
        g_calls->last = *static_cast<const PRESOfferedIncompatibleQosStatus *>(status);
    };
    struct Case {
        const char *what;
        void *listener;
        uint32_t mask;
        int called;
        int32_t changeAfter;
    } cases[] = {
        {"a writer listener for the bit takes it", &listener, PRES_STATUS_OFFERED_INCOMPATIBLE_QOS,
         1, 0},
        {"the bit without a listener calls nothing and keeps the change", nullptr,
         PRES_STATUS_OFFERED_INCOMPATIBLE_QOS, 0, 1},
    };
    uint32_t oid = 0x102;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls.writer = 0;
        const MIGRtpsGuid reader = addRemoteReader(oid + 5, 2); // wants reliable
        PRESLocalEndpoint *writer = addWriter(oid, 1);          // best effort
        ASSERT_NE(writer, nullptr);
        PRESPsServiceWriterRW *rw = rwOf(writer);
        rw->listener = c.listener;
        rw->listenerMask = c.mask;
        static PRESPsWriterListener groupListener{};
        groupListener.onOfferedIncompatibleQos = [](void *, PRESLocalEndpoint *, const void *,
                                                    REDAWorker *) { ++g_calls->publisher; };
        rw->groupListener = &groupListener;
        rw->groupListenerMask = PRES_STATUS_OFFERED_INCOMPATIBLE_QOS;
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(link(writer, reader), 1);
        PRESPsServiceMatchingRW m{};
        ASSERT_TRUE(match(writer, reader, &m)) << "kept for a later re-check";
        EXPECT_EQ(m.state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID);
        EXPECT_EQ(m.isCompatible, 0);
        EXPECT_TRUE(asserts_.empty());
        const PRESOfferedIncompatibleQosStatus &s = rw->status.offeredIncompatibleQos;
        EXPECT_EQ(s.totalCount, 1);
        EXPECT_EQ(s.lastPolicyId, 11);
        EXPECT_EQ(s.totalCountChange, c.changeAfter);
        EXPECT_EQ(calls.writer, c.called);
        EXPECT_EQ(calls.publisher, 0) << "the writer's level decided";
        if (c.called == 1) {
            EXPECT_EQ(calls.last.totalCountChange, 1);
        }
        EXPECT_EQ(log.count("have incompatible QoS"), 1);
        oid += 0x100;
    }
}

TEST_F(WriterLink, StatusListenerHearsOfUserMatchesOnly) {
    static int matched = 0;
    static MIGRtpsGuid local{}, remote{};
    matched = 0;
    static void *slots[5] = {};
    slots[3] = reinterpret_cast<void *>(
        +[](void *, const MIGRtpsGuid *l, const MIGRtpsGuid *r, REDAWorker *) {
            ++matched;
            local = *l;
            remote = *r;
        });
    const MIGRtpsGuid reader = addRemoteReader(0x107);
    const MIGRtpsGuid builtinReader = addRemoteReader(0x000300C7);
    service_->statusListener = slots;
    PRESLocalEndpoint *user = addWriter(0x102, 2);
    PRESLocalEndpoint *builtin = addWriter(0x000300C2, 2);
    ASSERT_TRUE(user != nullptr && builtin != nullptr);
    EXPECT_EQ(link(user, reader), 1);
    EXPECT_EQ(link(builtin, builtinReader), 1);
    service_->statusListener = nullptr;
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(local.objectId, 0x102u);
    EXPECT_EQ(remote.objectId, 0x107u);
}

TEST_F(WriterLink, GoneOrDestroyedEndpointsAreNoFailure) {
    const REDAWeakReference remote = remoteReference(addRemoteReader(0x107));
    PRESLocalEndpoint *gone = addWriter(0x302, 2);
    ASSERT_NE(gone, nullptr);
    const REDAWeakReference stale = gone->head.selfReference;
    int reason = 0;
    ASSERT_EQ(
        PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, gone, worker_), 1);
    std::erase_if(writers_, [gone](const auto &w) { return w->endpoint == gone; });
    EXPECT_EQ(PRESPsService_linkLocalWriterToRemoteReader(service_, &stale, &remote, worker_), 1);
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    writer->head.entity.state = 2;
    EXPECT_EQ(PRESPsService_linkLocalWriterToRemoteReader(service_, &writer->head.selfReference,
                                                          &remote, worker_),
              1);
    writer->head.entity.state = 1;
    EXPECT_EQ(wrrCount(), 0);
}

// ---- the batched walks ----

// A walk deferred to the event thread may find its endpoint gone: said at
// the status levels, no error or warning.
TEST_F(WriterLink, WalksOfGoneEndpointsLogNoError) {
    PRESLocalEndpoint *gone = addWriter(0x302, 2);
    ASSERT_NE(gone, nullptr);
    const REDAWeakReference writer = gone->head.selfReference;
    const MIGRtpsGuid remote = addRemoteReader(0x107);
    const REDAWeakReference reader = remoteReference(remote);
    int reason = 0;
    ASSERT_EQ(
        PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, gone, worker_), 1);
    std::erase_if(writers_, [gone](const auto &w) { return w->endpoint == gone; });
    ASSERT_EQ(PRESPsService_removeRemoteEndpoint(&service_->parent, &reason, &remote, worker_), 1);
    const auto walks = [&] {
        return PRESPsService_linkLocalWriterToRemoteReaders(service_, &writer, worker_) == 1 &&
               PRESPsService_linkRemoteReaderToLocalWriters(service_, &reader, worker_) == 1;
    };
    {
        LogCapture log(PRESLog_setBitmaps,
                       MOX_LOG_BIT_FATAL_ERROR | MOX_LOG_BIT_EXCEPTION | MOX_LOG_BIT_WARN);
        EXPECT_TRUE(walks());
        EXPECT_EQ(log.size(), 0u) << log.all("\n");
    }
    LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_LOCAL | MOX_LOG_BIT_REMOTE);
    EXPECT_TRUE(walks());
    EXPECT_EQ(log.count("!goto WR pres psWriter"), 1) << log.all("\n");
    EXPECT_EQ(log.count("!goto WR pres psRemoteReader"), 1) << log.all("\n");
}

TEST_F(WriterLink, RemoteReaderArrivalLinksEveryWriterOfItsTopicThatMayBeLinked) {
    PRESLocalEndpoint *a = addWriter(0x102, 2);
    PRESLocalEndpoint *stateless = addWriter(0x000201C3, 1);
    ASSERT_TRUE(a != nullptr && stateless != nullptr);
    // Neither takes part in its own enable's walk.
    for (PRESLocalEndpoint *w : {a, stateless}) {
        pavo::pres::participant::TableCursor cursor(service_->cursors.writer[0], "pres psWriter",
                                                    worker_);
        ASSERT_TRUE(cursor && cursor.gotoReference(&w->head.selfReference));
        cursor.readOnly<PRESPsServiceWriterRO>()->kindMask = 0;
    }
    // The remote reader's walk links it with the stateless writer only,
    // whatever its kind mask says.
    const MIGRtpsGuid reader = addRemoteReader(0x000201C4, 1);
    const REDAWeakReference remote = remoteReference(reader);
    ASSERT_EQ(PRESPsService_linkRemoteReaderToLocalWriters(service_, &remote, worker_), 1);
    PRESPsServiceMatchingRW m{};
    EXPECT_TRUE(match(stateless, reader, &m));
    EXPECT_FALSE(match(a, reader, &m));
    asserts_.clear();
    EXPECT_EQ(
        PRESPsService_linkLocalWriterToRemoteReaders(service_, &a->head.selfReference, worker_), 1);
    EXPECT_TRUE(asserts_.empty()) << "bit 0x1 of the kind mask is clear";
}

TEST_F(WriterLink, WriterWalkConsumesTheDeadlineFlagAndSkipsRemovedReaders) {
    const MIGRtpsGuid removed = addRemoteReader(0x107);
    const MIGRtpsGuid live = addRemoteReader(0x207);
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(wrrCount(), 0) << "no writer was enabled with a walk";
    ASSERT_TRUE(withReader(removed, [](const auto &, auto &rw) { rw.asserted = 0; }));
    // Every deadline update moves the writer's deadline epoch.
    const int32_t epoch = rwOf(writer)->deadlineEpoch;
    rwOf(writer)->deadlineUpdate = 1;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(PRESPsService_linkLocalWriterToRemoteReaders(
                      service_, &writer->head.selfReference, worker_),
                  1);
    }
    EXPECT_EQ(rwOf(writer)->deadlineEpoch, epoch + 1);
    EXPECT_EQ(rwOf(writer)->deadlineUpdate, 0);
    PRESPsServiceMatchingRW m{};
    EXPECT_FALSE(match(writer, removed, &m));
    EXPECT_TRUE(match(writer, live, &m));
    // A remote reader being removed is skipped by its own walk.
    const REDAWeakReference removedReference = remoteReference(removed);
    EXPECT_EQ(PRESPsService_linkRemoteReaderToLocalWriters(service_, &removedReference, worker_),
              1);
    EXPECT_FALSE(match(writer, removed, &m));
}

TEST_F(WriterLink, AnInternalFailureStopsTheWalk) {
    const MIGRtpsGuid first = addRemoteReader(0x107);
    const MIGRtpsGuid second = addRemoteReader(0x207);
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    sr_.result = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsService_linkLocalWriterToRemoteReaders(service_, &writer->head.selfReference,
                                                           worker_),
              0);
    PRESPsServiceMatchingRW m{};
    EXPECT_TRUE(match(writer, first, &m));
    EXPECT_FALSE(match(writer, second, &m)) << "later in key order: not tried";
    EXPECT_EQ(log.count("failed to link local writer to remote reader"), 1) << log.all("\n");
}

// A new remote reader meets the writers of its topic only, through the
// service's index by topic: more of them than one batch of the walk, some
// destroyed before it came and one made again under its old object id.
TEST_F(WriterLink, RemoteReaderArrivalMeetsEveryWriterOfItsTopicAndNoOther) {
    PRESTopic *circle = addTopic("Circle");
    ASSERT_NE(circle, nullptr);
    std::vector<uint32_t> square;
    for (uint32_t i = 0; i < 40; ++i) {
        square.push_back((0x100u + i) << 8 | 0x02u);
        ASSERT_NE(addWriter(square.back(), 2), nullptr);
    }
    PRESLocalEndpoint *other = addWriter(0x20002u, 2, 1, circle);
    ASSERT_NE(other, nullptr);
    const auto writerOf = [&](uint32_t oid) -> PRESLocalEndpoint * {
        for (const auto &w : writers_) {
            if (w->endpoint->head.entity.guid.objectId == oid) {
                return w->endpoint;
            }
        }
        return nullptr;
    };
    for (size_t i : {3u, 16u, 17u, 39u}) {
        PRESLocalEndpoint *gone = writerOf(square[i]);
        int reason = 0;
        ASSERT_EQ(
            PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, gone, worker_),
            1);
        std::erase_if(writers_, [gone](const auto &w) { return w->endpoint == gone; });
    }
    ASSERT_NE(addWriter(square[16], 2), nullptr);
    EXPECT_EQ(service_->writerTopicIndex.list.count, static_cast<int32_t>(writers_.size()))
        << "one entry per writer, none left by a destroyed one";
    const MIGRtpsGuid reader = addRemoteReader(0x107);
    const REDAWeakReference remote = remoteReference(reader);
    ASSERT_EQ(PRESPsService_linkRemoteReaderToLocalWriters(service_, &remote, worker_), 1);
    PRESPsServiceMatchingRW m{};
    for (uint32_t oid : square) {
        PRESLocalEndpoint *w = writerOf(oid);
        if (w != nullptr) {
            EXPECT_TRUE(match(w, reader, &m)) << std::hex << oid;
        }
    }
    EXPECT_FALSE(match(other, reader, &m));
    EXPECT_EQ(wrrCount(), 37);
}

// The writer table hashed over five buckets, with writers in publishers
// whose object ids land in different ones.
class WriterLinkBuckets : public WriterLink {
  protected:
    void configure() override { serviceProperty_.resources.writerAllocation.hashBucketCount = 5; }
    static int bucketOf(uint32_t groupOid) { return REDAHash_hashSimpleInt(&groupOid, 5); }
    static uint32_t groupOf(void *publisher) {
        return static_cast<PRESGroupHead *>(publisher)->entity.guid.objectId;
    }
    // The writers' object ids in the order a walk of the table from the top
    // meets them.
    std::vector<uint32_t> tableOrder() {
        std::vector<uint32_t> order;
        pavo::pres::participant::TableCursor cursor(service_->cursors.writer[0], "pres psWriter",
                                                    worker_);
        EXPECT_TRUE(cursor);
        REDACursor_gotoTopFnc(cursor.get());
        while (REDACursor_gotoNextFnc(cursor.get())) {
            order.push_back(cursor.key<PRESPsServiceLocalEndpointKey>()->objectId);
        }
        return order;
    }
};

TEST_F(WriterLinkBuckets, AFailureStopsTheReaderWalkWhereTheTableWalkWould) {
    // A publisher made later, with a greater key, whose bucket comes first.
    void *later = nullptr;
    for (int i = 0; i < 5 && later == nullptr; ++i) {
        void *p = addPublisher();
        ASSERT_NE(p, nullptr);
        if (bucketOf(groupOf(p)) < bucketOf(groupOf(publisher_))) {
            later = p;
        }
    }
    ASSERT_NE(later, nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_NE(addWriter((0x100u + i) << 8 | 0x02u, 2), nullptr);
        ASSERT_NE(addWriter((0x200u + i) << 8 | 0x02u, 2, 1, nullptr, later), nullptr);
    }
    const std::vector<uint32_t> order = tableOrder();
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[0] >> 8, 0x200u) << "the later publisher's bucket is walked first";
    sr_.result = 0;
    const MIGRtpsGuid reader = addRemoteReader(0x107);
    const REDAWeakReference remote = remoteReference(reader);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsService_linkRemoteReaderToLocalWriters(service_, &remote, worker_), 0);
    ASSERT_EQ(asserts_.size(), 1u) << "the walk stops at the first failed pair";
    EXPECT_EQ(asserts_[0].writer.epoch, order[0]);
    EXPECT_EQ(wrrCount(), 1);
    EXPECT_EQ(log.count("FAILED TO LINK"), 1) << log.all("\n");
}

} // namespace

namespace {

// Filtered records of linked pairs, made as the writer-side filter makes
// them: an index from the writer and the pair's record.
class FilteredLink : public WriterLink {
  protected:
    static PRESPsServiceLocalEndpointKey keyOf(PRESLocalEndpoint *writer) {
        const auto *group = static_cast<const PRESGroupHead *>(writer->head.group);
        return {group->entity.guid.objectId, writer->head.entity.guid.objectId};
    }
    // The pair's index and record; false when either failed.
    bool filter(PRESLocalEndpoint *writer, const MIGRtpsGuid &reader) {
        uint32_t index = PRES_PS_SERVICE_FILTER_INDEX_NONE;
        if (!PRESPsService_getFilterIndex(rwOf(writer), &index, worker_) ||
            index == PRES_PS_SERVICE_FILTER_INDEX_NONE) {
            return false;
        }
        pavo::pres::participant::TableCursor matches(service_->cursors.writerMatch[0],
                                                     "pres writer matching remote reader", worker_);
        const PRESPsServiceMatchingKey key{reader, writer->head.entity.guid.objectId};
        REDAWeakReference matchRef{};
        if (!matches || !matches.gotoKey(&key) || !matches.weakReference(&matchRef)) {
            return false;
        }
        auto *m = matches.modify<PRESPsServiceMatchingRW>();
        if (m == nullptr) {
            return false;
        }
        m->filterIndex = static_cast<int32_t>(index);
        matches.finishModify();
        matches.finish();
        PRESPsServiceRemoteReaderRO ro{};
        if (!withReader(reader, [&](const auto &r, auto &) { ro = r; })) {
            return false;
        }
        const REDAWeakReference remote = remoteReference(reader);
        const PRESPsServiceLocalEndpointKey writerKey = keyOf(writer);
        const PRESPsServiceFilterKinds kinds{0, 0};
        return PRESPsService_assertFilteredwrrRecord(service_, &writerKey, &remote, &matchRef,
                                                     index, recordArea_, &kinds, 0, &ro,
                                                     worker_) == 1;
    }
    int filteredRecords() {
        pavo::pres::participant::TableCursor cursor(service_->cursors.filteredWriterRemoteReader[0],
                                                    "pres filtered writer remote reader", worker_);
        return cursor ? REDACursor_getTableRecordCountFnc(cursor.get()) : -1;
    }
    bool destroyWriter(PRESLocalEndpoint *e) {
        int reason = 0;
        const int ok =
            PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, e, worker_);
        std::erase_if(writers_, [&](const auto &w) { return w->endpoint == e; });
        return ok == 1;
    }
};

// An unmatched reader's filtered record goes with its index; the other
// reader's stays.
TEST_F(FilteredLink, AnUnmatchedReaderGivesItsFilteredRecordBack) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    const MIGRtpsGuid gone = addRemoteReader(0x107);
    const MIGRtpsGuid kept = addRemoteReader(0x207);
    ASSERT_EQ(link(writer, gone), 1);
    ASSERT_EQ(link(writer, kept), 1);
    ASSERT_TRUE(filter(writer, gone));
    ASSERT_TRUE(filter(writer, kept));
    ASSERT_EQ(filteredRecords(), 2);
    ASSERT_EQ(rwOf(writer)->writePath.filterCount, 2);
    ASSERT_EQ(PRESPsService_removeRemoteReaderInWrrTable(service_, &gone, worker_), 1);
    EXPECT_EQ(filteredRecords(), 1);
    EXPECT_EQ(rwOf(writer)->writePath.filterCount, 1);
    // The freed index is the next one handed out.
    uint32_t index = PRES_PS_SERVICE_FILTER_INDEX_NONE;
    ASSERT_EQ(PRESPsService_getFilterIndex(rwOf(writer), &index, worker_), 1);
    EXPECT_EQ(index, 0u);
    PRESPsService_freeFilterIndex(rwOf(writer), index);
}

// A destroyed writer leaves none of its filtered records; another
// writer's stay.
TEST_F(FilteredLink, ADestroyedWriterLeavesNoFilteredRecord) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    PRESLocalEndpoint *other = addWriter(0x202, 2);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(other, nullptr);
    const MIGRtpsGuid a = addRemoteReader(0x107);
    const MIGRtpsGuid b = addRemoteReader(0x207);
    for (PRESLocalEndpoint *w : {writer, other}) {
        ASSERT_EQ(link(w, a), 1);
        ASSERT_EQ(link(w, b), 1);
    }
    ASSERT_TRUE(filter(writer, a));
    ASSERT_TRUE(filter(writer, b));
    ASSERT_TRUE(filter(other, a));
    ASSERT_EQ(filteredRecords(), 3);
    ASSERT_TRUE(destroyWriter(writer));
    EXPECT_EQ(filteredRecords(), 1);
}

// A reader filter of a class that records its compilations.
prestest::FilterDouble g_recording;
char g_filteredReader[64] = "cf\0Square\0Recording\0x > 1\0";

void withFilter(PRESPsRemoteReaderData &d) {
    char *const f = g_filteredReader;
    d.parameter.contentFilterProperty = {64, 26, f, f, f + 3, f + 10, f + 20, nullptr, 0};
}
void withFilterAndMulticast(PRESPsRemoteReaderData &d) {
    withFilter(d);
    d.parameter.multicastLocator.count = 1;
    d.parameter.multicastLocator.locators[0] = linktest::udpLocator(239, 255, 0, 1, 7401);
}

class CompiledFilterLink : public FilteredLink {
  protected:
    void SetUp() override {
        FilteredLink::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        g_recording = prestest::FilterDouble{};
        const PRESContentFilter f = g_recording.filter();
        ASSERT_EQ(PRESParticipant_registerContentFilterType(participant_, nullptr, "Recording", &f,
                                                            0, worker_),
                  1);
    }
};

// The link compiles a reader's filter for the writer: a reader the writer
// filters for gets an index and a filtered record; one with a multicast
// locator keeps its compiled filter without either. Unmatched, the reader
// gives both back and its filter is finalized.
TEST_F(CompiledFilterLink, AFilteredReaderGetsItsFilterAnIndexAndARecord) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    const MIGRtpsGuid filtered = addRemoteReader(0x107, 2, withFilter);
    const MIGRtpsGuid multicast = addRemoteReader(0x207, 2, withFilterAndMulticast);
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(link(writer, filtered), 1) << log.all("\n");
    ASSERT_EQ(link(writer, multicast), 1) << log.all("\n");
    ASSERT_EQ(g_recording.compiles.size(), 2u) << log.all("\n");
    EXPECT_EQ(g_recording.compiles[0].expression, "x > 1");
    PRESPsServiceMatchingRW m{};
    ASSERT_TRUE(match(writer, filtered, &m));
    ASSERT_NE(m.contentFilterPolicy, nullptr);
    EXPECT_EQ(m.contentFilterPolicy->doFilter, 1);
    EXPECT_EQ(m.filterIndex, 0);
    ASSERT_TRUE(match(writer, multicast, &m));
    EXPECT_NE(m.contentFilterPolicy, nullptr);
    EXPECT_EQ(m.filterIndex, PRES_PS_SERVICE_FILTER_INDEX_NONE);
    EXPECT_EQ(filteredRecords(), 1);
    EXPECT_EQ(rwOf(writer)->writePath.filterCount, 1);
    EXPECT_EQ(log.count("deadlock risk"), 0) << log.all("\n");
    // The services get the reader's index and its filter's signature.
    ASSERT_EQ(asserts_.size(), 2u);
    EXPECT_EQ(asserts_[0].filterIndex, 0);
    EXPECT_NE(asserts_[0].filterSignature, (std::array<unsigned char, 16>{}));
    EXPECT_EQ(asserts_[1].filterIndex, PRES_PS_SERVICE_FILTER_INDEX_NONE);
    EXPECT_EQ(asserts_[1].filterSignature, asserts_[0].filterSignature);

    ASSERT_EQ(PRESPsService_removeRemoteReaderInWrrTable(service_, &filtered, worker_), 1);
    EXPECT_EQ(filteredRecords(), 0);
    EXPECT_EQ(rwOf(writer)->writePath.filterCount, 0);
    EXPECT_EQ(g_recording.finalized.size(), 1u);
}

// A changed reader is re-linked with its filter as it is now: with the
// filter gone its index and record go and its old filter is finalized;
// with a filter again it is compiled afresh and gets them back.
TEST_F(CompiledFilterLink, AReLinkTakesTheReadersFilterAsItIsNow) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    const MIGRtpsGuid reader = addRemoteReader(0x107, 2, withFilter);
    ASSERT_EQ(link(writer, reader), 1);
    ASSERT_EQ(filteredRecords(), 1);
    const REDAWeakReference ref = remoteReference(reader);
    PRESContentFilterProperty announced{};
    ASSERT_TRUE(withReader(reader, [&](const auto &, auto &rw) {
        announced = rw.contentFilter;
        rw.contentFilter.filterExpression = nullptr;
    }));
    ASSERT_EQ(PRESPsService_modifyRemoteReaderInWrrTable(service_, &ref, worker_), 1);
    PRESPsServiceMatchingRW m{};
    ASSERT_TRUE(match(writer, reader, &m));
    EXPECT_EQ(m.contentFilterPolicy, nullptr);
    EXPECT_EQ(m.filterIndex, PRES_PS_SERVICE_FILTER_INDEX_NONE);
    EXPECT_EQ(filteredRecords(), 0);
    EXPECT_EQ(rwOf(writer)->writePath.filterCount, 0);
    EXPECT_EQ(g_recording.finalized.size(), 1u);

    ASSERT_TRUE(withReader(reader, [&](const auto &, auto &rw) { rw.contentFilter = announced; }));
    ASSERT_EQ(PRESPsService_modifyRemoteReaderInWrrTable(service_, &ref, worker_), 1);
    ASSERT_TRUE(match(writer, reader, &m));
    EXPECT_NE(m.contentFilterPolicy, nullptr);
    EXPECT_EQ(m.filterIndex, 0);
    EXPECT_EQ(filteredRecords(), 1);
    EXPECT_EQ(g_recording.compiles.size(), 2u) << "the link and the second re-link";
}

// Under the filter optimization a link tells the service to forget what it
// knew of the reader's filter only when the service serves the reader: a
// first link leaves it alone, a re-link tells it.
TEST_F(CompiledFilterLink, OnlyAServiceServingTheReaderForgetsItsFilter) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    rwOf(writer)->writePath.filterOptimization = 1;
    const MIGRtpsGuid reader = addRemoteReader(0x107, 2, withFilter);
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(link(writer, reader), 1) << log.all("\n");
    EXPECT_EQ(sr_.invalidated, std::vector<std::string>{});
    const REDAWeakReference ref = remoteReference(reader);
    ASSERT_EQ(PRESPsService_modifyRemoteReaderInWrrTable(service_, &ref, worker_), 1);
    EXPECT_EQ(sr_.invalidated, std::vector<std::string>{"107"});
}

// A filter that does not compile leaves the reader unfiltered, with a
// warning; the link itself stands.
TEST_F(CompiledFilterLink, AFilterThatDoesNotCompileLeavesTheReaderUnfiltered) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    const MIGRtpsGuid reader = addRemoteReader(0x107, 2, withFilter);
    g_recording.nextError = 5;
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(link(writer, reader), 1) << log.all("\n");
    g_recording.nextError = 0;
    PRESPsServiceMatchingRW m{};
    ASSERT_TRUE(match(writer, reader, &m));
    EXPECT_EQ(m.state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(m.contentFilterPolicy, nullptr);
    EXPECT_EQ(m.filterIndex, PRES_PS_SERVICE_FILTER_INDEX_NONE);
    EXPECT_EQ(filteredRecords(), 0);
    EXPECT_EQ(log.count("content filter policy: filter Recording,compile error = 5"), 1)
        << log.all("\n");
}

// A threshold filter class: "x > N" passes the samples whose word is above
// N. The handle is the compiled N.
struct Threshold {
    static inline std::vector<uint32_t> evaluated; // the N of each call
    static void *compile(int32_t, void *, const char *expression, const char *const *, int32_t,
                         MOXCdrTypeCode *, PRESTypePluginOuterOperation, void *, int *error) {
        *error = 0;
        return reinterpret_cast<void *>(static_cast<uintptr_t>(0x10000 + atoi(expression + 4)));
    }
    static int evaluate(int32_t, void *, void *handle, const void *sample, const void *) {
        const auto n = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) - 0x10000);
        evaluated.push_back(n);
        return *static_cast<const uint32_t *>(sample) > n ? 1 : 0;
    }
    static int query(int32_t, void *, void *, const void *) { return 0; }
    static void finalize(int32_t, void *, void *) {}
};
// The announced filters, "cf", "Square", "Threshold", then the expression.
char g_threshold[3][64] = {"cf\0Square\0Threshold\0x > 1", "cf\0Square\0Threshold\0x > 5",
                           "cf\0Square\0Threshold\0x > 7"};
template <int I> void withThreshold(PRESPsRemoteReaderData &d) {
    char *const f = g_threshold[I];
    d.parameter.contentFilterProperty = {64, 26, f, f, f + 3, f + 10, f + 20, nullptr, 0};
}

// Every change of the writer's filtered readers after a write is seen by
// the next write: a new reader, a changed filter, a removed reader, and a
// reader that takes a removed one's index (with its own filter, not the
// one that went).
TEST_F(CompiledFilterLink, TheNextWriteSeesEachChangeOfTheWritersFilteredReaders) {
    PRESContentFilter threshold{};
    threshold.compile = &Threshold::compile;
    threshold.evaluate = &Threshold::evaluate;
    threshold.query = &Threshold::query;
    threshold.finalize = &Threshold::finalize;
    ASSERT_EQ(PRESParticipant_registerContentFilterType(participant_, nullptr, "Threshold",
                                                        &threshold, 0, worker_),
              1);
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    PRESPsServiceWriterRW *rw = rwOf(writer);
    // The bits of indices 0 and 1 after the step on sample x, and the
    // filters it ran.
    auto step = [&](uint32_t x, std::vector<uint32_t> *ran) {
        Threshold::evaluated.clear();
        EXPECT_EQ(pavo::pres::psService::filterRemoteReaders(service_, rw, &x, worker_), 1);
        *ran = Threshold::evaluated;
        return rw->filterStatus.droppedMask & 0x3u;
    };
    std::vector<uint32_t> ran;
    const MIGRtpsGuid a = addRemoteReader(0x107, 2, withThreshold<0>);
    ASSERT_EQ(link(writer, a), 1);
    EXPECT_EQ(step(2, &ran), 0x2u) << "A (x > 1) passes 2";
    EXPECT_EQ(ran, std::vector<uint32_t>{1});

    const int32_t epoch = rw->filterEpoch;
    const MIGRtpsGuid b = addRemoteReader(0x207, 2, withThreshold<1>);
    ASSERT_EQ(link(writer, b), 1);
    EXPECT_GT(rw->filterEpoch, epoch);
    EXPECT_EQ(step(2, &ran), 0x2u) << "new B (x > 5) rejects 2";
    EXPECT_EQ(ran, (std::vector<uint32_t>{1, 5}));
    EXPECT_EQ(step(6, &ran), 0x0u);

    // A's filter becomes x > 9.
    const REDAWeakReference aRef = remoteReference(a);
    ASSERT_TRUE(withReader(a, [&](const auto &, auto &r) {
        ASSERT_STREQ(r.contentFilter.filterExpression, "x > 1");
        r.contentFilter.filterExpression[4] = '9';
    }));
    ASSERT_EQ(PRESPsService_modifyRemoteReaderInWrrTable(service_, &aRef, worker_), 1);
    EXPECT_EQ(step(6, &ran), 0x1u) << "A (x > 9) rejects 6";
    EXPECT_EQ(ran, (std::vector<uint32_t>{9, 5}));

    // B goes: its bit stays set and its filter is not run.
    ASSERT_EQ(PRESPsService_removeRemoteReaderInWrrTable(service_, &b, worker_), 1);
    EXPECT_EQ(step(10, &ran), 0x2u);
    EXPECT_EQ(ran, std::vector<uint32_t>{9});

    // C takes B's index 1 with x > 7: 6 passed B's filter, not C's.
    const MIGRtpsGuid c = addRemoteReader(0x307, 2, withThreshold<2>);
    ASSERT_EQ(link(writer, c), 1);
    PRESPsServiceMatchingRW m{};
    ASSERT_TRUE(match(writer, c, &m));
    ASSERT_EQ(m.filterIndex, 1);
    EXPECT_EQ(step(6, &ran), 0x3u);
    EXPECT_EQ(ran, (std::vector<uint32_t>{9, 7}));
    EXPECT_EQ(step(8, &ran), 0x1u);
}

// The threshold class again, evaluating also for writers: all the readers
// of a writer at once, each reader the test told it of (its match and N).
struct WriterThreshold {
    static inline int attaches = 0;
    static inline int data = 0; // the writer filter data
    static inline std::vector<void *> detached;
    static inline std::vector<std::pair<REDAWeakReference, uint32_t>> readers;
    static inline std::vector<PRESPsServiceFilteredReaderCookie> cookies;
    static inline PRESDDSSequence result{};
    static inline int evaluates = 0;
    static void *attach(void *, const void *, int *error) {
        *error = 0;
        ++attaches;
        return &data;
    }
    static void detach(void *, void *writerData) { detached.push_back(writerData); }
    static void *evaluate(void *, void *, const void *sample, const void *, int) {
        ++evaluates;
        cookies.clear();
        for (const auto &[match, n] : readers) {
            if (*static_cast<const uint32_t *>(sample) > n) {
                cookies.push_back({&match, {}});
            }
        }
        PRESDDSSequence_loanContiguous(&result, cookies.data(),
                                       static_cast<int32_t>(cookies.size()));
        return &result;
    }
    static void returnResult(void *, void *, void *) {}
};
char g_writerThreshold[2][64] = {"cf\0Square\0WriterThreshold\0x > 1",
                                 "cf\0Square\0WriterThreshold\0x > 5"};
template <int I> void withWriterThreshold(PRESPsRemoteReaderData &d) {
    char *const f = g_writerThreshold[I];
    d.parameter.contentFilterProperty = {64, 32, f, f, f + 3, f + 10, f + 26, nullptr, 0};
}

// Under the filter optimization, readers whose class evaluates for writers
// are linked as the class's: the writer attaches to the class once, with
// the first of them, and the write has the class evaluate them instead of
// their own filters. The writer's destruction detaches it.
TEST_F(CompiledFilterLink, ReadersOfAClassThatEvaluatesForWritersAreEvaluatedByIt) {
    PRESContentFilter c{};
    c.compile = &Threshold::compile;
    c.evaluate = &Threshold::evaluate;
    c.query = &Threshold::query;
    c.finalize = &Threshold::finalize;
    c.writerEvaluate = &WriterThreshold::evaluate;
    c.writerAttach = &WriterThreshold::attach;
    c.writerDetach = &WriterThreshold::detach;
    c.writerReturnResult = &WriterThreshold::returnResult;
    ASSERT_EQ(PRESParticipant_registerContentFilterType(participant_, nullptr, "WriterThreshold",
                                                        &c, 1, worker_),
              1);
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    PRESPsServiceWriterRW *rw = rwOf(writer);
    rw->writePath.filterOptimization = 1;
    const MIGRtpsGuid a = addRemoteReader(0x107, 2, withWriterThreshold<0>);
    const MIGRtpsGuid b = addRemoteReader(0x207, 2, withWriterThreshold<1>);
    ASSERT_EQ(link(writer, a), 1);
    ASSERT_EQ(link(writer, b), 1);
    EXPECT_EQ(WriterThreshold::attaches, 1);
    int typeLevelRecords = 0;
    {
        pavo::pres::participant::TableCursor cursor(service_->cursors.filteredWriterRemoteReader[0],
                                                    "pres filtered writer remote reader", worker_);
        REDACursor_gotoTopFnc(cursor.get());
        while (cursor.gotoNext()) {
            typeLevelRecords += cursor.key<PRESPsServiceFilteredKey>()->words[3] == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(typeLevelRecords, 2);
    WriterThreshold::readers.clear();
    for (const auto &[reader, n] : {std::pair{a, 1u}, std::pair{b, 5u}}) {
        pavo::pres::participant::TableCursor matches(service_->cursors.writerMatch[0],
                                                     "pres writer matching remote reader", worker_);
        const PRESPsServiceMatchingKey key{reader, writer->head.entity.guid.objectId};
        REDAWeakReference match{};
        ASSERT_TRUE(matches && matches.gotoKey(&key) && matches.weakReference(&match));
        WriterThreshold::readers.emplace_back(match, n);
    }
    // The bits of indices 0 and 1 after the step on x.
    auto step = [&](uint32_t x) {
        EXPECT_EQ(pavo::pres::psService::filterRemoteReaders(service_, rw, &x, worker_), 1);
        return rw->filterStatus.droppedMask & 0x3u;
    };
    Threshold::evaluated.clear();
    WriterThreshold::evaluates = 0;
    EXPECT_EQ(step(6), 0x0u);
    EXPECT_EQ(step(2), 0x2u) << "B (x > 5) rejects 2";
    EXPECT_EQ(step(1), 0x3u);
    EXPECT_EQ(WriterThreshold::evaluates, 3);
    EXPECT_TRUE(Threshold::evaluated.empty()) << "no reader's own filter runs";
    ASSERT_TRUE(destroyWriter(writer));
    EXPECT_EQ(WriterThreshold::detached, std::vector<void *>{&WriterThreshold::data});
    WriterThreshold::readers.clear();
}

// A filtered reader's record names the reader as the service of the
// writer's first session knows it; a write's list for the services holds
// the readers whose filter passed, and there is none while the writer has
// a reader the list would leave out (one without a filter).
TEST_F(CompiledFilterLink, TheServicesListHoldsThePassedReadersAsTheServicesKnowThem) {
    PRESContentFilter threshold{};
    threshold.compile = &Threshold::compile;
    threshold.evaluate = &Threshold::evaluate;
    threshold.query = &Threshold::query;
    threshold.finalize = &Threshold::finalize;
    ASSERT_EQ(PRESParticipant_registerContentFilterType(participant_, nullptr, "Threshold",
                                                        &threshold, 0, worker_),
              1);
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    PRESPsServiceWriterRW *rw = rwOf(writer);
    const MIGRtpsGuid a = addRemoteReader(0x107, 2, withThreshold<0>); // reliable, x > 1
    const MIGRtpsGuid b = addRemoteReader(0x207, 1, withThreshold<1>); // best effort, x > 5
    ASSERT_EQ(link(writer, a), 1);
    ASSERT_EQ(link(writer, b), 1);
    const REDAWeakReference writerSession0{nullptr, 200, 0x102};
    const REDAWeakReference bestEffortSession0{nullptr, 100, 0x102};
    // The references of the listed readers and their skip words, for x.
    auto listed = [&](uint32_t x) {
        std::vector<std::pair<REDAWeakReference, int32_t>> out;
        EXPECT_EQ(pavo::pres::psService::filterRemoteReaders(service_, rw, &x, worker_), 1);
        REDAInlineList *list = pavo::pres::psService::listPassedReaders(rw);
        if (list == nullptr) {
            return std::optional<decltype(out)>{};
        }
        for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr; n = n->next) {
            const auto *node = reinterpret_cast<const PRESPsServiceFilteredListNode *>(n);
            out.emplace_back(node->reference, node->appAck);
        }
        return std::optional<decltype(out)>{out};
    };
    const auto same = [](const REDAWeakReference &l, const REDAWeakReference &r) {
        return l.manager == r.manager && l.index == r.index && l.epoch == r.epoch;
    };
    const REDAWeakReference aRecord =
        linktest::RecordingWriterService::readerRecord('r', writerSession0, a);
    const REDAWeakReference bRecord =
        linktest::RecordingWriterService::readerRecord('b', bestEffortSession0, b);
    auto both = listed(6);
    ASSERT_TRUE(both.has_value());
    ASSERT_EQ(both->size(), 2u);
    EXPECT_TRUE(same((*both)[0].first, aRecord));
    EXPECT_EQ((*both)[0].second, 1) << "served by the reliable service";
    EXPECT_TRUE(same((*both)[1].first, bRecord));
    EXPECT_EQ((*both)[1].second, 0);
    auto one = listed(2); // b's filter rejects 2
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 1u);
    EXPECT_TRUE(same((*one)[0].first, aRecord));
    auto none = listed(0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    // An unfiltered reader would be left out of any list: none is made.
    const MIGRtpsGuid plain = addRemoteReader(0x307, 2);
    ASSERT_EQ(link(writer, plain), 1);
    EXPECT_FALSE(listed(6).has_value());
    ASSERT_EQ(PRESPsService_removeRemoteReaderInWrrTable(service_, &plain, worker_), 1);
    auto again = listed(6);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->size(), 2u);
}

// A writer asked for a remote reader's matched data while the reader's
// update is pending: an event or receive thread never waits for it (a wait
// nobody ends would give TIMEOUT); the reader's area is handed back open.
TEST_F(WriterLink, AnEventOrReceiveThreadNeverWaitsForMatchedSubscriptionData) {
    PRESLocalEndpoint *writer = addWriter(0x102, 2);
    ASSERT_NE(writer, nullptr);
    const MIGRtpsGuid reader = addRemoteReader(0x107);
    ASSERT_TRUE(withReader(reader, [](const auto &, auto &rw) { rw.matchUpdatePending = 1; }));
    for (const char *name : {"kVoEvt#1", "kVoRcv#2"}) {
        REDAWorker *worker = env_.worker(name);
        pavo::pres::participant::TableCursor cursor(service_->cursors.remoteReader[0],
                                                    "pres psRemoteReader", worker);
        const PRESPsServiceRemoteEndpointKey key{reader};
        ASSERT_TRUE(cursor && cursor.gotoKey(&key)) << name;
        void *area = nullptr;
        EXPECT_EQ(PRESPsWriter_waitForMatchedSubscriptionData(writer, &area, cursor.get(), worker),
                  PRES_RETURN_OK)
            << name;
        ASSERT_NE(area, nullptr) << name;
        EXPECT_EQ(static_cast<PRESPsServiceRemoteReaderRW *>(area)->matchUpdatePending, 1);
        (void)REDACursor_finishReadWriteArea(cursor.get());
    }
    ASSERT_TRUE(withReader(reader, [](const auto &, auto &rw) { rw.matchUpdatePending = 0; }));
}

} // namespace
