// A linked local reader seen from outside its data path: the locked walk of
// its matched remote writers (one handle per writer, only compatible
// matches, starting over after its end), the lock across a destroy, and the
// statuses of its queue and of a remote writer's queue in it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "psReaderLinkFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

class ReaderMatched : public linktest::ReaderLink {
  protected:
    static PRESPsReader *handle(PRESLocalEndpoint *e) {
        return reinterpret_cast<PRESPsReader *>(e);
    }
    static MIGRtpsGuid guidOf(const PRESInstanceHandle &h) {
        uint32_t w[4];
        std::memcpy(w, h.keyHash, sizeof(w));
        return {ntohl(w[0]), ntohl(w[1]), ntohl(w[2]), ntohl(w[3])};
    }
    // The object ids the walk reports, in order, until its end.
    std::vector<uint32_t> walk(PRESLocalEndpoint *reader, REDACursor *it) {
        std::vector<uint32_t> out;
        PRESInstanceHandle h{};
        int reason = 0;
        while (PRESPsReader_getNextMatchingPsWriter(handle(reader), &reason, it, &h, worker_)) {
            EXPECT_EQ(h.length, 16);
            EXPECT_EQ(h.kind, 1);
            const MIGRtpsGuid g = guidOf(h);
            EXPECT_EQ(g.hostId, pstest::remoteGuid(g.objectId).hostId);
            out.push_back(g.objectId);
        }
        EXPECT_EQ(reason, PRES_RETURN_ERROR) << "the end reads as the error reason";
        return out;
    }
    void setCompatible(PRESLocalEndpoint *reader, const MIGRtpsGuid &writer, int32_t session,
                       int32_t value) {
        pavo::pres::participant::TableCursor cursor(service_->cursors.readerMatch[0],
                                                    "pres reader matching remote writer", worker_);
        MIGRtpsGuid g = writer;
        g.objectId += 256u * static_cast<uint32_t>(session);
        const PRESPsServiceMatchingKey key{g, reader->head.entity.guid.objectId};
        ASSERT_TRUE(cursor && cursor.gotoKey(&key));
        auto *rw = cursor.modify<PRESPsServiceMatchingRW>();
        ASSERT_NE(rw, nullptr);
        rw->isCompatible = value;
        cursor.finishModify();
    }
};

TEST_F(ReaderMatched, WalkReportsEachCompatibleWriterOnceAndStartsOverAfterItsEnd) {
    const MIGRtpsGuid twoSessions = addRemoteWriter(0x102, 2);
    const MIGRtpsGuid other = addRemoteWriter(0x1002);
    const MIGRtpsGuid incompatible = addRemoteWriter(0x2002);
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    PRESLocalEndpoint *neighbour = addReader(0x207, 2);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(neighbour, nullptr);
    for (const MIGRtpsGuid &w : {twoSessions, other, incompatible}) {
        ASSERT_EQ(link(reader, w), 1);
    }
    ASSERT_EQ(link(neighbour, other), 1);
    setCompatible(reader, incompatible, 0, 0);

    REDACursor *it = nullptr;
    int count = -1;
    ASSERT_EQ(PRESPsReader_beginGetMatchingPsWriters(handle(reader), &it, &count, worker_), 1);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(count, 5) << "the whole table: an upper bound";
    std::vector<uint32_t> first = walk(reader, it);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<uint32_t>{0x102, 0x1002})) << "one per writer, compatible only";
    // Continued after its end, the walk starts over.
    std::vector<uint32_t> again = walk(reader, it);
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, first);
    EXPECT_EQ(PRESPsReader_endGetMatchingPsWriters(handle(reader), it, worker_), 1);

    it = PRESPsReader_getMatchingPsWriterIterator(handle(neighbour), nullptr, worker_);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(walk(neighbour, it), (std::vector<uint32_t>{0x1002}));
    PRESPsReader_returnMatchingPsWriterIterator(it);
}

char g_circle[] = "Circle";
void groupScope(PRESPsRemoteWriterData &d) {
    d.parameter.presentationQosPolicy.accessScope = 2;
}
void circleGroupScope(PRESPsRemoteWriterData &d) {
    d.parameter.topic = g_circle;
    groupScope(d);
}
void circle(PRESPsRemoteWriterData &d) {
    d.parameter.topic = g_circle;
}

// A reader of a GROUP-scope subscriber: the batched walks give the sessions
// of group-scope writers on any topic to its queue as virtual writers, but
// only its own topic's writers get match records, so the matched-writer walk
// names those alone.
TEST_F(ReaderMatched, GroupScopeWalksGiveVirtualWritersAndOnlyTheTopicsWritersAreMatched) {
    PRESLocalEndpoint *reader = addReader(0x107, 2, false, 0, 2);
    ASSERT_NE(reader, nullptr);
    const MIGRtpsGuid square = addRemoteWriter(0x102, 2, groupScope);
    const MIGRtpsGuid circleGroup = addRemoteWriter(0x1002, 1, circleGroupScope);
    const MIGRtpsGuid circleOnly = addRemoteWriter(0x2002, 1, circle);
    ASSERT_EQ(PRESPsService_linkLocalReaderToRemoteWriters(service_, &reader->head.selfReference,
                                                           worker_),
              1);
    // A group-scope writer of the other topic announced after the reader.
    const MIGRtpsGuid lateCircle = addRemoteWriter(0x3002, 1, circleGroupScope);
    const REDAWeakReference late = writerReference(lateCircle);
    ASSERT_EQ(PRESPsService_linkRemoteWriterToLocalReaders(service_, &late, worker_), 1);

    EXPECT_EQ(rrwCount(), 2) << "the two sessions of the reader's own topic";
    PRESPsServiceMatchingRW m{};
    EXPECT_TRUE(match(reader, square, 1, &m));
    for (const MIGRtpsGuid &w : {circleGroup, circleOnly, lateCircle}) {
        EXPECT_FALSE(match(reader, w, 0, &m)) << std::hex << w.objectId;
    }
    PRESReaderQueueVirtualWriterList *list = PRESCstReaderCollator_getVirtualWriterList(
        static_cast<PRESCstReaderCollator *>(readerRW(reader)->queue));
    ASSERT_NE(list, nullptr);
    MIGRtpsGuid secondSession = square;
    secondSession.objectId += 256u;
    for (const MIGRtpsGuid &w : {square, secondSession, circleGroup, lateCircle}) {
        EXPECT_NE(PRESReaderQueueVirtualWriterList_existsRemoteWriter(list, &w), 0)
            << std::hex << w.objectId;
    }
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_existsRemoteWriter(list, &circleOnly), 0)
        << "another topic without group scope is no part of the group";

    REDACursor *it = nullptr;
    ASSERT_EQ(PRESPsReader_beginGetMatchingPsWriters(handle(reader), &it, nullptr, worker_), 1);
    EXPECT_EQ(walk(reader, it), (std::vector<uint32_t>{0x102}));
    EXPECT_EQ(PRESPsReader_endGetMatchingPsWriters(handle(reader), it, worker_), 1);
}

TEST_F(ReaderMatched, LockHoldsTheSubscribersAreaAndUnlockSurvivesTheDestroy) {
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    REDAExclusiveArea *area = PRESPsReader_getEA(handle(reader), worker_);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(
        area,
        static_cast<PRESGroupHead *>(subscriber_)->entity.statusCondition.parent.exclusiveArea);
    int endpointData = 0;
    readerRW(reader)->typePluginEndpointData = &endpointData;
    EXPECT_EQ(PRESPsReader_getEndpointData(handle(reader), worker_), &endpointData);
    readerRW(reader)->typePluginEndpointData = nullptr;

    ASSERT_EQ(PRESPsReader_lock(handle(reader), worker_), 1);
    int reason = 0;
    ASSERT_EQ(
        PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, reader, worker_),
        1);
    readers_.clear();
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsReader_getEA(handle(reader), worker_), nullptr);
    EXPECT_EQ(PRESPsReader_getEndpointData(handle(reader), worker_), nullptr);
    EXPECT_EQ(PRESPsReader_unlock(handle(reader), worker_), 1);
    EXPECT_EQ(PRESPsReader_unlock(handle(reader), worker_), 1) << "nothing left to leave";
    EXPECT_EQ(PRESPsReader_lock(handle(reader), worker_), 0);
    EXPECT_EQ(log.count("!take semaphore"), 1) << log.all("\n");
    REDACursor *it = nullptr;
    EXPECT_EQ(PRESPsReader_beginGetMatchingPsWriters(handle(reader), &it, nullptr, worker_), 0);
    EXPECT_EQ(log.count("!get PRESPsReader_lock"), 1) << log.all("\n");
}

TEST_F(ReaderMatched, QueueStatusesOfTheReaderAndOfARemoteWriter) {
    const MIGRtpsGuid writer = addRemoteWriter(0x102);
    const MIGRtpsGuid unkeyedWriter = addRemoteWriter(0x203);
    const MIGRtpsGuid stranger = pstest::remoteGuid(0x902);
    PRESLocalEndpoint *keyed = addReader(0x107, 2);
    PRESLocalEndpoint *unkeyed = addReader(0x104, 2);
    ASSERT_NE(keyed, nullptr);
    ASSERT_NE(unkeyed, nullptr);
    ASSERT_EQ(link(keyed, writer), 1);
    ASSERT_EQ(link(unkeyed, unkeyedWriter), 1);
    const MIGRtpsGuid zero{};
    const MIGRtpsGuid unknownQuery{1, 2, 3, 4};

    PRESCstReaderCollatorQueueStatus cs{-1, -1, -1, -1};
    ASSERT_EQ(PRESPsReader_getReaderQueueStatus(handle(keyed), &zero, &cs, worker_), 1);
    EXPECT_EQ(cs.totalSampleCount, 0);
    EXPECT_EQ(cs.sampleCount, 0);
    PRESPsReaderQueueStatus us{-1, -1, -1};
    ASSERT_EQ(PRESPsReader_getReaderQueueStatus(handle(unkeyed), nullptr, &us, worker_), 1);
    EXPECT_EQ(us.totalSampleCount, 0);

    void *found = nullptr;
    int isKeyed = -1;
    ASSERT_EQ(PRESPsReader_findRemoteWriterQueue(handle(keyed), &zero, &writer, &found, &isKeyed,
                                                 worker_),
              1);
    PRESPsServiceMatchingRW m{};
    ASSERT_TRUE(match(keyed, writer, 0, &m));
    EXPECT_EQ(found, m.collatorRemoteWriterQueue);
    EXPECT_EQ(isKeyed, 1);
    ASSERT_EQ(PRESPsReader_findRemoteWriterQueue(handle(unkeyed), &zero, &unkeyedWriter, &found,
                                                 &isKeyed, worker_),
              1);
    ASSERT_TRUE(match(unkeyed, unkeyedWriter, 0, &m));
    EXPECT_EQ(found, m.readerQueueRemoteWriterQueue);
    EXPECT_EQ(isKeyed, 0);

    PRESCstReaderCollatorRemoteWriterQueueStatus crs{-1, -1};
    EXPECT_EQ(PRESPsReader_getRemoteWriterQueueStatus(handle(keyed), &zero, &writer, &crs, worker_),
              1);
    EXPECT_EQ(crs.countedSampleCount, 0);
    PRESPsReaderQueueRemoteWriterQueueStatus urs{-1, -1};
    EXPECT_EQ(PRESPsReader_getRemoteWriterQueueStatus(handle(unkeyed), &zero, &unkeyedWriter, &urs,
                                                      worker_),
              1);
    EXPECT_EQ(urs.sampleCount, 0);

    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(
        PRESPsReader_getRemoteWriterQueueStatus(handle(keyed), &zero, &stranger, &crs, worker_), 0);
    EXPECT_EQ(log.count("remote writer queue"), 1) << log.all("\n");
    EXPECT_EQ(PRESPsReader_getReaderQueueStatus(handle(keyed), &unknownQuery, &cs, worker_), 0);
    EXPECT_EQ(log.count("reader queue"), 1) << log.all("\n");
    // Without a queue the output stays as given, and the call still succeeds.
    found = &found;
    EXPECT_EQ(PRESPsReader_findRemoteWriterQueue(handle(keyed), &unknownQuery, &writer, &found,
                                                 nullptr, worker_),
              1);
    EXPECT_EQ(found, &found);
}

} // namespace

namespace {

// The sessions a link counts as awaiting historical data are the ones the
// wait sees.
TEST_F(ReaderMatched, LinkedSessionsMakeTheHistoricalWaitWait) {
    const MIGRtpsGuid writer = addRemoteWriter(
        0x102, 2, [](PRESPsRemoteWriterData &d) { d.parameter.durabilityQosPolicy.kind = 1; });
    PRESLocalEndpoint *reader = addReader(0x107, 2, false, 1);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(link(reader, writer), 1);
    const MOXNtpTime zero{0, 0};
    int reason = 0;
    EXPECT_EQ(PRESPsReader_waitForHistoricalData(handle(reader), &reason, &zero, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
    EXPECT_EQ(readerRW(reader)->historicalDataPendingCount, 2);
}

} // namespace
