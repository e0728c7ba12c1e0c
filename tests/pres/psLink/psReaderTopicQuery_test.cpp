// A linked reader's topic queries: the queue enable makes (snapshot or
// continuous), its remote writer queues in the compatible topic-query
// sessions only, a second enable, the enabled hook refusing, the maximum,
// and the sessions' queues given back at delete.
#include <gtest/gtest.h>

#include <vector>

#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psTopicQuery.h"
#include "pres/pres_psWriter.h"
#include "psReaderLinkFixture.h"
#include "support/logCapture.h"

namespace {

using linktest::ReaderLink;
using pavo::test::LogCapture;

class ReaderTopicQuery : public ReaderLink {
  protected:
    static void topicQuerySessions(PRESPsRemoteWriterData &d) {
        d.parameter.topicQueryPublicationProperty.enable = 1;
    }
    static MIGRtpsGuid session(MIGRtpsGuid writer, int32_t i) {
        writer.objectId += 256u * static_cast<uint32_t>(i);
        return writer;
    }
    void setCompatible(PRESLocalEndpoint *reader, const MIGRtpsGuid &sessionGuid, int32_t value) {
        pavo::pres::participant::TableCursor cursor(service_->cursors.readerMatch[0],
                                                    "pres reader matching remote writer", worker_);
        const PRESPsServiceMatchingKey key{sessionGuid, reader->head.entity.guid.objectId};
        ASSERT_TRUE(cursor && cursor.gotoKey(&key));
        auto *rw = cursor.modify<PRESPsServiceMatchingRW>();
        ASSERT_NE(rw, nullptr);
        rw->isCompatible = value;
        cursor.finishModify();
    }
    // The topic-query queues' nodes in the session's list.
    int topicQueryNodes(PRESLocalEndpoint *reader, const MIGRtpsGuid &writer, int32_t i) {
        PRESPsServiceMatchingRW m{};
        EXPECT_TRUE(match(reader, writer, i, &m));
        int n = 0;
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&m.remoteWriterQueueList);
             node != nullptr; node = REDAInlineListNode_getNext(node)) {
            n += reinterpret_cast<PRESPsServiceRemoteWriterQueueNode *>(node)->queue !=
                         m.collatorRemoteWriterQueue
                     ? 1
                     : 0;
        }
        return n;
    }
    PRESTopicQuery *create(PRESLocalEndpoint *reader, unsigned char id, int32_t kind) {
        PRESTopicQuerySelection selection;
        PRESTopicQuerySelection_initialize(&selection);
        selection.kind = kind;
        PRESOctetGuid guid{};
        guid.value[0] = 0x7f;
        guid.value[15] = id;
        return PRESPsReader_createTopicQuery(reinterpret_cast<PRESPsReader *>(reader), &guid,
                                             &selection, worker_);
    }
    static int refuse(void *data, void *, REDAWorker *) {
        ++*static_cast<int *>(data);
        return 0;
    }
};

TEST_F(ReaderTopicQuery, EnableFeedsTheQueueFromCompatibleTopicQuerySessionsOnly) {
    // Two writers of two sessions each, an ordinary one and a topic-query
    // one; the second's topic-query session is made incompatible.
    const MIGRtpsGuid first = addRemoteWriter(0x102, 2, topicQuerySessions);
    const MIGRtpsGuid second = addRemoteWriter(0x5002, 2, topicQuerySessions);
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(link(reader, first), 1);
    ASSERT_EQ(link(reader, second), 1);
    setCompatible(reader, session(second, 1), 0);
    srr_.lastSn = REDASequenceNumber{0, 5};

    PRESTopicQuery *continuous = create(reader, 1, PRES_TOPIC_QUERY_SELECTION_KIND_CONTINUOUS);
    PRESTopicQuery *snapshot = create(reader, 2, PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT);
    ASSERT_NE(continuous, nullptr);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(PRESTopicQuery_getQueue(continuous), nullptr);
    ASSERT_EQ(PRESTopicQuery_enable(continuous, worker_), 1);
    ASSERT_EQ(PRESTopicQuery_enable(snapshot, worker_), 1);
    EXPECT_EQ(PRESTopicQuery_isEnabled(continuous), 1);

    // Queues of the main queue's kind; only the snapshot one keeps
    // snapshot infos.
    PRESCstReaderCollator *queue = continuous->keyedQueue;
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(continuous->unkeyedQueue, nullptr);
    EXPECT_EQ(queue->base.snapshotTopicQueryInfoList, nullptr);
    ASSERT_NE(snapshot->keyedQueue, nullptr);
    EXPECT_NE(snapshot->keyedQueue->base.snapshotTopicQueryInfoList, nullptr);
    EXPECT_EQ(readerRW(reader)->topicQueryQueueCount, 2);

    // One remote writer queue per topic query in the first writer's
    // topic-query session, none elsewhere; the statistics asked of that
    // session alone.
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(topicQueryNodes(reader, first, i), i == 1 ? 2 : 0);
        EXPECT_EQ(topicQueryNodes(reader, second, i), 0);
    }
    const MIGRtpsGuid served = session(first, 1);
    EXPECT_NE(PRESCstReaderCollator_findRemoteWriterQueue(queue, &served, 3), nullptr);
    const MIGRtpsGuid ordinary = session(first, 0);
    EXPECT_EQ(PRESCstReaderCollator_findRemoteWriterQueue(queue, &ordinary, 3), nullptr);
    const MIGRtpsGuid refused = session(second, 1);
    EXPECT_EQ(PRESCstReaderCollator_findRemoteWriterQueue(queue, &refused, 3), nullptr);
    ASSERT_EQ(srr_.statisticsAsked.size(), 2u);
    EXPECT_EQ(std::memcmp(&srr_.statisticsAsked[0], &served, sizeof(served)), 0);

    // A second enable changes nothing.
    ASSERT_EQ(PRESTopicQuery_enable(continuous, worker_), 1);
    EXPECT_EQ(continuous->keyedQueue, queue);
    EXPECT_EQ(readerRW(reader)->topicQueryQueueCount, 2);
    EXPECT_EQ(topicQueryNodes(reader, first, 1), 2);

    // Deleting gives the session's queue back.
    int32_t reason = -1;
    ASSERT_EQ(PRESPsReader_deleteTopicQuery(reinterpret_cast<PRESPsReader *>(reader), &reason,
                                            continuous, worker_),
              1);
    EXPECT_EQ(topicQueryNodes(reader, first, 1), 1);
    EXPECT_EQ(readerRW(reader)->topicQueryQueueCount, 1);
    EXPECT_EQ(PRESPsReader_getTopicQueryCount(reinterpret_cast<PRESPsReader *>(reader), worker_),
              1);
}

TEST_F(ReaderTopicQuery, TheMaximumAndTheEnabledHook) {
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    PRESPsServiceReaderRW *rw = readerRW(reader);
    int32_t &maximum = rw->readerResourceLimits.words22To39[35 - 22];
    ASSERT_EQ(maximum, -1) << "unlimited by default";
    for (unsigned char id = 1; id <= 4; ++id) {
        ASSERT_NE(create(reader, id, PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT), nullptr);
    }
    maximum = 5;
    ASSERT_NE(create(reader, 5, PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT), nullptr);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(create(reader, 6, PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT), nullptr);
        EXPECT_TRUE(log.contains("TopicQuery exceed maximum count 5")) << log.all("\n");
    }
    EXPECT_EQ(rw->topicQueryCount, 5);

    // A hook refusing fails the enable with an error; the queue stays and
    // the retry makes no second one.
    int calls = 0;
    PRESPsServiceTopicQueryListener listener{&refuse, &calls};
    service_->topicQueryListener = &listener;
    PRESTopicQuery *tq =
        PRESPsReader_getFirstTopicQuery(reinterpret_cast<PRESPsReader *>(reader), worker_);
    ASSERT_NE(tq, nullptr);
    {
        LogCapture log(PRESLog_setBitmaps);
        int32_t reason = -1;
        EXPECT_EQ(PRESPsService_enableTopicQueryWithCursor(service_, &reason, tq, rw, worker_), 0);
        EXPECT_EQ(reason, PRES_RETURN_ERROR);
        EXPECT_EQ(PRESTopicQuery_enable(tq, worker_), 0);
        EXPECT_TRUE(log.contains("enable listener notification"));
    }
    service_->topicQueryListener = nullptr;
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(PRESTopicQuery_isEnabled(tq), 0);
    EXPECT_NE(PRESTopicQuery_getQueue(tq), nullptr);
    EXPECT_EQ(PRESPsReader_getFirstTopicQueryEnabledEA(rw), nullptr);
    ASSERT_EQ(PRESTopicQuery_enable(tq, worker_), 1);
    EXPECT_EQ(rw->topicQueryQueueCount, 1);
    EXPECT_EQ(PRESPsReader_getFirstTopicQueryEnabledEA(rw), tq);
}

TEST_F(ReaderTopicQuery, TheLayerAboveHearsOfADeletedTopicQueryWithAUserObject) {
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    static std::vector<void *> finalized;
    finalized.clear();
    PRESPsServiceEntityFinalizeListener listener{};
    listener.onTopicQueryFinalize = {[](void *data, void *userObject) {
                                         EXPECT_EQ(data, &finalized);
                                         finalized.push_back(userObject);
                                     },
                                     &finalized};
    const PRESPsServiceEntityFinalizeListener *saved = service_->entityFinalizeListener;
    service_->entityFinalizeListener = &listener;
    int owner = 0;
    PRESTopicQuery *withObject = create(reader, 1, PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT);
    PRESTopicQuery *without = create(reader, 2, PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT);
    ASSERT_NE(withObject, nullptr);
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(PRESTopicQuery_getUserObject(withObject), nullptr);
    PRESTopicQuery_setUserObject(withObject, &owner);
    ASSERT_EQ(PRESTopicQuery_enable(withObject, worker_), 1);
    int32_t reason = 0;
    ASSERT_EQ(PRESPsReader_destroyAllTopicQueries(reinterpret_cast<PRESPsReader *>(reader), &reason,
                                                  worker_),
              1);
    service_->entityFinalizeListener = saved;
    EXPECT_EQ(finalized, std::vector<void *>{&owner}) << "only a topic query with a user object";
    EXPECT_EQ(readerRW(reader)->topicQueryCount, 0);
    EXPECT_EQ(readerRW(reader)->topicQueryQueueCount, 0);
}

TEST_F(ReaderTopicQuery, TheReaderQueueOfATopicQueryGuid) {
    PRESLocalEndpoint *reader = addReader(0x107, 2);
    ASSERT_NE(reader, nullptr);
    PRESTopicQuery *tq = create(reader, 1, PRES_TOPIC_QUERY_SELECTION_KIND_CONTINUOUS);
    ASSERT_NE(tq, nullptr);
    ASSERT_EQ(PRESTopicQuery_enable(tq, worker_), 1);
    MIGRtpsGuid guid{};
    PRESOctetGuid_to_mig_guid(PRESTopicQuery_getGuid(tq), &guid);
    const auto queueOf = [&](const MIGRtpsGuid *g) {
        pavo::pres::participant::TableCursor cursor(service_->cursors.reader[0], "pres psReader",
                                                    worker_);
        int keyed = -1;
        void *q =
            cursor ? PRESPsReader_getReaderQueueWithCursor(reader, g, cursor.get(), &keyed, worker_)
                   : nullptr;
        EXPECT_EQ(keyed, 1);
        return q;
    };
    EXPECT_EQ(queueOf(nullptr), readerRW(reader)->queue);
    EXPECT_EQ(queueOf(&guid), PRESTopicQuery_getQueue(tq));
    LogCapture log(PRESLog_setBitmaps);
    MIGRtpsGuid unknown = guid;
    unknown.objectId ^= 1u;
    EXPECT_EQ(queueOf(&unknown), nullptr);
    EXPECT_TRUE(log.contains("Failed to find queue for TopicQuery guid")) << log.all("\n");
}

} // namespace
