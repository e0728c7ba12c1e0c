// Read and take of local readers with topic queries: the main queue and then
// the topic queries' queues in creation order into one pair of arrays, the
// walk ending at a topic query not enabled, stream selection, the instance
// forms with and without a topic query GUID, the next instance across the
// queues, and a topic query deleted while its queue has samples on loan
// (also while a receive thread adds samples and another thread takes).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pres/pres_common.h"
#include "pres/pres_identity.h"
#include "pres/pres_psTopicQuery.h"
#include "psReaderFixture.h"
#include "reda/reda_worker.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pstest::Loan;

class PsReaderTopicQueryRead : public pstest::PsReaderFixture,
                               public ::testing::WithParamInterface<uint32_t> {
  protected:
    static PRESOctetGuid guidOf(unsigned char id) {
        PRESOctetGuid g{};
        g.value[0] = 0x7f;
        g.value[15] = id;
        return g;
    }

    // A topic query of e; with a queue, it is enabled with a queue of the
    // main queue's kind (made as the fixture makes main queues) in the
    // reader's topic-query queue list.
    PRESTopicQuery *topicQuery(PRESLocalEndpoint *e, unsigned char id, bool withQueue = true) {
        area(e)->readerResourceLimits.words22To39[35 - 22] = -1;
        PRESTopicQuerySelection selection;
        PRESTopicQuerySelection_initialize(&selection);
        const PRESOctetGuid guid = guidOf(id);
        PRESTopicQuery *tq = PRESPsReader_createTopicQuery(handle(e), &guid, &selection, worker_);
        EXPECT_NE(tq, nullptr);
        if (tq == nullptr || !withQueue) {
            return tq;
        }
        PRESLocalEndpoint *donor = reader(e->head.entity.guid.objectId + 0x100u * ++donors_);
        void *queue = area(donor)->queue;
        area(donor)->queue = nullptr;
        PRESReaderQueue *base = nullptr;
        if (isKeyed(e)) {
            tq->keyedQueue = static_cast<PRESCstReaderCollator *>(queue);
            base = &tq->keyedQueue->base;
        } else {
            tq->unkeyedQueue = static_cast<PRESPsReaderQueue *>(queue);
            base = &tq->unkeyedQueue->base;
        }
        PRESReaderQueueTopicQueryQueueInfo *info = PRESReaderQueue_getTopicQueryQueueInfo(base);
        info->queue = base;
        base->topicQueryMode = 2;
        PRESOctetGuid_to_mig_guid(&guid, &info->topicQueryGuid);
        REDAInlineList_addNodeToBackEA(&area(e)->topicQueryQueueList, &info->node);
        ++area(e)->topicQueryQueueCount;
        tq->enabled = 1;
        return tq;
    }
    // A sample put into the topic query's queue.
    int addTo(PRESLocalEndpoint *e, PRESTopicQuery *tq, int key, int value) {
        void *main = area(e)->queue;
        area(e)->queue = PRESTopicQuery_getQueue(tq);
        const int ok = add(e, key, value);
        area(e)->queue = main;
        return ok;
    }
    Loan instanceOf(PRESLocalEndpoint *e, bool take, int key, const PRESOctetGuid *tqGuid) {
        Loan l;
        // An unkeyed reader's single instance is NIL.
        const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
        const PRESInstanceHandle h = isKeyed(e) ? instance(key) : nil;
        l.result = PRESPsReader_readOrTakeInstanceI(
            handle(e), &l.failReason, &l.instanceFailReason, &l.data, &l.dataCount, &l.infos,
            &l.infoCount, take ? 1 : 0, -1, &h, tqGuid, -1, -1, -1, -1, -1, worker_);
        return l;
    }

    int donors_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Queues, PsReaderTopicQueryRead, ::testing::Values(0x107u, 0x104u),
                         [](const ::testing::TestParamInfo<uint32_t> &i) {
                             return i.param == 0x107u ? std::string("Keyed")
                                                      : std::string("Unkeyed");
                         });

TEST_P(PsReaderTopicQueryRead, TheMainQueueThenTheTopicQueriesInCreationOrder) {
    PRESLocalEndpoint *e = reader(GetParam(), 16);
    PRESTopicQuery *a = topicQuery(e, 1);
    PRESTopicQuery *b = topicQuery(e, 2);
    PRESTopicQuery *idle = topicQuery(e, 3, false);
    PRESTopicQuery *c = topicQuery(e, 4);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(add(e, 1, 10), 1);
    ASSERT_EQ(addTo(e, b, 1, 30), 1);
    ASSERT_EQ(addTo(e, a, 1, 20), 1);
    ASSERT_EQ(addTo(e, a, 1, 21), 1);
    ASSERT_EQ(addTo(e, c, 1, 40), 1);
    ASSERT_NE(idle, nullptr);

    // One pair of arrays; c, after the topic query not enabled, is not read.
    Loan all = readOrTake(e, false);
    ASSERT_EQ(all.result, 1);
    EXPECT_EQ(values(e, all), (std::vector<int>{10, 20, 21, 30}));
    EXPECT_EQ(all.dataCount, 4);
    EXPECT_EQ(finish(e, all), 1);

    // The maximum ends the walk inside a topic query's queue.
    Loan two = readOrTake(e, false, 2);
    EXPECT_EQ(values(e, two), (std::vector<int>{10, 20}));
    EXPECT_EQ(finish(e, two), 1);

    // Stream selection 2: the topic-query queues only; 1: the main queue.
    Loan tqOnly = readOrTake(e, true, -1, -1, PRES_PS_READER_STREAM_TOPIC_QUERY);
    EXPECT_EQ(values(e, tqOnly), (std::vector<int>{20, 21, 30}));
    EXPECT_EQ(finish(e, tqOnly), 1);
    Loan mainOnly = readOrTake(e, false, -1, -1, PRES_PS_READER_STREAM_LIVE);
    EXPECT_EQ(values(e, mainOnly), (std::vector<int>{10}));
    EXPECT_EQ(finish(e, mainOnly), 1);

    // Nothing left in the topic-query queues read: the arrays go back.
    Loan none = readOrTake(e, false, -1, -1, PRES_PS_READER_STREAM_TOPIC_QUERY);
    EXPECT_EQ(none.result, 1);
    EXPECT_EQ(none.infoCount, 0);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.infos, nullptr);

    // The next sample comes from the first queue that has one.
    Loan take = readOrTake(e, true, -1, -1, PRES_PS_READER_STREAM_LIVE);
    EXPECT_EQ(finish(e, take), 1);
    ASSERT_EQ(addTo(e, b, 1, 31), 1);
    TestSample keyedSample{};
    Counter counter{};
    PRESSampleInfo info{};
    int32_t found = 0;
    ASSERT_EQ(PRESPsReader_takeNextSample(handle(e), &found,
                                          isKeyed(e) ? static_cast<void *>(&keyedSample)
                                                     : static_cast<void *>(&counter),
                                          &info, worker_),
              1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(isKeyed(e) ? keyedSample.value : static_cast<int>(counter.value), 31);
}

TEST_P(PsReaderTopicQueryRead, TheInstanceForms) {
    PRESLocalEndpoint *e = reader(GetParam(), 16);
    PRESTopicQuery *a = topicQuery(e, 1);
    PRESTopicQuery *idle = topicQuery(e, 2, false);
    ASSERT_NE(idle, nullptr);
    ASSERT_EQ(add(e, 1, 10), 1);
    ASSERT_EQ(addTo(e, a, 1, 20), 1);

    // All zero: the main queue only.
    const PRESOctetGuid zero{};
    Loan mainOnly = instanceOf(e, false, 1, &zero);
    ASSERT_EQ(mainOnly.result, 1);
    EXPECT_EQ(values(e, mainOnly), (std::vector<int>{10}));
    EXPECT_EQ(finish(e, mainOnly), 1);
    // No GUID: every queue.
    Loan both = instanceOf(e, false, 1, nullptr);
    EXPECT_EQ(values(e, both), (std::vector<int>{10, 20}));
    EXPECT_EQ(finish(e, both), 1);
    // The topic query's GUID: its queue alone.
    const PRESOctetGuid aGuid = guidOf(1);
    Loan own = instanceOf(e, false, 1, &aGuid);
    EXPECT_EQ(values(e, own), (std::vector<int>{20}));
    EXPECT_EQ(finish(e, own), 1);
    // An unknown GUID.
    const PRESOctetGuid unknown = guidOf(9);
    {
        LogCapture log(PRESLog_setBitmaps);
        Loan bad = instanceOf(e, false, 1, &unknown);
        EXPECT_EQ(bad.result, 0);
        EXPECT_EQ(bad.instanceFailReason, PRES_RETURN_BAD_PARAMETER);
        EXPECT_EQ(bad.data, nullptr);
        EXPECT_TRUE(log.contains("no such topic query"));
    }
    if (!isKeyed(e)) {
        return;
    }
    // An instance only in the topic query's queue is taken with success;
    // one in no queue is not there.
    ASSERT_EQ(addTo(e, a, 2, 22), 1);
    Loan onlyThere = instanceOf(e, true, 2, nullptr);
    ASSERT_EQ(onlyThere.result, 1);
    EXPECT_EQ(values(e, onlyThere), (std::vector<int>{22}));
    EXPECT_EQ(finish(e, onlyThere), 1);
    {
        LogCapture log(PRESLog_setBitmaps);
        Loan nowhere = instanceOf(e, true, 7, nullptr);
        EXPECT_EQ(nowhere.result, 0);
        EXPECT_EQ(nowhere.instanceFailReason, PRES_RETURN_NO_INSTANCE);
    }

    // The next instance from NIL is the smallest over all queues.
    ASSERT_EQ(addTo(e, a, 0, 5), 1);
    PRESInstanceHandle next{};
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    PRESPsReader_getNextInstanceHandle(area(e), &next, &nil);
    EXPECT_EQ(next.kind, 1);
    EXPECT_EQ(next.keyHash[0], 0);
    Loan nextInstance;
    nextInstance.result = PRESPsReader_readOrTakeNextInstanceI(
        handle(e), &nextInstance.failReason, &nextInstance.data, &nextInstance.dataCount,
        &nextInstance.infos, &nextInstance.infoCount, 0, -1, &nil, -1, -1, -1, -1, -1, worker_);
    EXPECT_EQ(values(e, nextInstance), (std::vector<int>{5}));
    EXPECT_EQ(finish(e, nextInstance), 1);
    // Lookup and key find an instance of the topic query's queue.
    const uint32_t holder[4] = {};
    PRESInstanceHandle found{};
    PRESPsReader_lookupInstance(handle(e), &holder, &found, worker_);
    EXPECT_EQ(found.kind, 1);
}

TEST_P(PsReaderTopicQueryRead, ADeletedTopicQueryOnLoanGoesWithItsLastLoan) {
    PRESLocalEndpoint *e = reader(GetParam(), 16);
    PRESPsServiceReaderRW *rw = area(e);
    PRESTopicQuery *a = topicQuery(e, 1);
    PRESTopicQuery *b = topicQuery(e, 2);
    ASSERT_EQ(addTo(e, a, 1, 20), 1);
    ASSERT_EQ(addTo(e, b, 1, 30), 1);
    Loan held = readOrTake(e, false);
    ASSERT_EQ(values(e, held), (std::vector<int>{20, 30}));

    int32_t reason = -1;
    ASSERT_EQ(PRESPsReader_deleteTopicQuery(handle(e), &reason, a, worker_), 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_EQ(rw->topicQueryCount, 1);
    EXPECT_EQ(rw->topicQueryQueueCount, 2) << "kept while on loan";
    const PRESOctetGuid aGuid = guidOf(1);
    EXPECT_EQ(PRESPsReader_lookupTopicQueryByGuid(handle(e), &aGuid, worker_), nullptr);

    // A new read no longer sees the pending queue.
    Loan again = readOrTake(e, false);
    EXPECT_EQ(values(e, again), (std::vector<int>{30}));
    EXPECT_EQ(finish(e, again), 1);
    EXPECT_EQ(rw->topicQueryQueueCount, 2) << "the first loan is still out";
    EXPECT_EQ(finish(e, held), 1);
    EXPECT_EQ(rw->topicQueryQueueCount, 1);

    // Without topic queries left, a delete says so.
    ASSERT_EQ(PRESPsReader_destroyAllTopicQueries(handle(e), &reason, worker_), 1);
    EXPECT_EQ(rw->topicQueryQueueCount, 0);
    LogCapture log(PRESLog_setBitmaps);
    PRESTopicQuery stranger{};
    int32_t reasonNone = -1;
    EXPECT_EQ(
        PRESPsService_deleteTopicQueryWithCursor(service_, &reasonNone, &stranger, rw, worker_), 0);
    EXPECT_EQ(reasonNone, PRES_RETURN_ERROR);
    EXPECT_TRUE(log.contains("The reader has no topic queries to delete."));
}

TEST_P(PsReaderTopicQueryRead, TheCacheStatusAddsTheTopicQueriesSampleCounts) {
    PRESLocalEndpoint *e = reader(GetParam(), 16);
    PRESTopicQuery *a = topicQuery(e, 1);
    PRESTopicQuery *b = topicQuery(e, 2);
    ASSERT_EQ(add(e, 1, 10), 1);
    ASSERT_EQ(addTo(e, a, 1, 20), 1);
    ASSERT_EQ(addTo(e, a, 1, 21), 1);
    ASSERT_EQ(addTo(e, b, 1, 30), 1);
    PRESPsDataReaderCacheStatus main{};
    if (isKeyed(e)) {
        PRESCstReaderCollator_getStatistics(keyed(e), &main);
    } else {
        PRESPsReaderQueue_getStatistics(unkeyed(e), &main);
    }
    main.counter8 = 77; // a counter only the main queue's record gives
    if (isKeyed(e)) {
        PRESCstReaderCollator_setStatistics(keyed(e), &main);
    } else {
        PRESPsReaderQueue_setStatistics(unkeyed(e), &main);
    }
    PRESPsDataReaderCacheStatus status{};
    ASSERT_EQ(PRESPsReader_getDataReaderCacheStatus(handle(e), &status, worker_), 1);
    EXPECT_EQ(status.sampleCount, main.sampleCount + 3);
    EXPECT_EQ(status.sampleCountPeak, main.sampleCountPeak + 3);
    EXPECT_EQ(status.counter8, 77);
}

// Topic queries deleted by the application with their samples on loan,
// while a receive thread adds samples to every queue still fed (under the
// reader's area, as the topic-query sessions deliver) and a third thread
// takes and finishes: whichever finish comes last deletes the pending queue,
// and at the end no query and no queue is left.
TEST_P(PsReaderTopicQueryRead, DeletesWithLoansOpenBesideReceptionAndTakes) {
    PRESLocalEndpoint *e = reader(GetParam(), 64);
    PRESPsServiceReaderRW *rw = area(e);
    constexpr int kQueries = 12;
    std::vector<PRESTopicQuery *> queries;
    for (int i = 0; i < kQueries; ++i) {
        queries.push_back(topicQuery(e, static_cast<unsigned char>(i + 1)));
        ASSERT_NE(queries.back(), nullptr);
        ASSERT_EQ(addTo(e, queries.back(), 1, i), 1);
    }
    REDAWorker *receiver = REDAWorkerFactory_createWorker(env_.factory(), "receive");
    REDAWorker *application = REDAWorkerFactory_createWorker(env_.factory(), "application");
    REDAWorker *taker = REDAWorkerFactory_createWorker(env_.factory(), "taker");
    ASSERT_NE(receiver, nullptr);
    ASSERT_NE(application, nullptr);
    ASSERT_NE(taker, nullptr);
    std::atomic<bool> deleting{true};
    std::atomic<int> failures{0};
    const auto readOrTake = [&](REDAWorker *w, bool take, Loan &l) {
        l.result = PRESPsReader_readOrTakeI(handle(e), &l.failReason, &l.data, &l.dataCount,
                                            &l.infos, &l.infoCount, take ? 1 : 0, -1, -1, -1, -1,
                                            -1, -1, nullptr, w);
        if (l.result != 1) {
            failures.fetch_add(1);
        }
    };
    const auto finish = [&](REDAWorker *w, Loan &l) {
        if (l.infoCount > 0 &&
            PRESPsReader_finish(handle(e), l.data, l.infos, l.infoCount, 0, w) != 1) {
            failures.fetch_add(1);
        }
        l = Loan{};
    };

    std::thread receive([&] {
        for (int round = 0; deleting.load(); ++round) {
            if (!REDAWorker_enterExclusiveArea(receiver, nullptr, readerArea_)) {
                failures.fetch_add(1);
                return;
            }
            void *main = rw->queue;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->topicQueryQueueList);
                 n != nullptr; n = REDAInlineListNode_getNext(n)) {
                const auto *info = reinterpret_cast<PRESReaderQueueTopicQueryQueueInfo *>(n);
                if (info->queue != nullptr && info->pendingDelete == 0) {
                    rw->queue = info->queue;
                    (void)add(e, 1 + round % 3, round, 10, 0, receiver);
                }
            }
            rw->queue = main;
            (void)REDAWorker_leaveExclusiveArea(receiver, nullptr, readerArea_);
        }
    });
    // The taker starts once the first delete was seen pending: until then
    // nothing takes the first query's sample from under the application's
    // loan, however the threads are scheduled.
    std::atomic<bool> firstDeleted{false};
    std::thread takes([&] {
        while (!firstDeleted.load() && deleting.load()) {
            std::this_thread::yield();
        }
        while (deleting.load()) {
            Loan l;
            readOrTake(taker, true, l);
            finish(taker, l);
        }
    });
    int pending = 0; // deletes that left their queue pending on its loans
    for (PRESTopicQuery *tq : queries) {
        Loan held;
        readOrTake(application, false, held);
        int32_t reason = -1;
        EXPECT_EQ(PRESPsReader_deleteTopicQuery(handle(e), &reason, tq, application), 1);
        EXPECT_EQ(reason, PRES_RETURN_OK);
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(application, nullptr, readerArea_));
        pending += rw->topicQueryQueueCount > rw->topicQueryCount ? 1 : 0;
        (void)REDAWorker_leaveExclusiveArea(application, nullptr, readerArea_);
        firstDeleted.store(true);
        Loan again;
        readOrTake(application, false, again);
        finish(application, held);
        finish(application, again);
    }
    deleting.store(false);
    receive.join();
    takes.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(pending, 0);
    EXPECT_EQ(rw->topicQueryCount, 0);
    EXPECT_EQ(rw->topicQueryQueueCount, 0) << "every pending queue went with its last loan";
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), taker, worker_);
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), application, worker_);
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), receiver, worker_);
}

} // namespace
