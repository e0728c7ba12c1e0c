// A linked reader's topic queries made, enabled and deleted on one thread
// while another reads, takes and finishes and a third asks for the cache
// status, lookups and the topic query count: the topic query list and the
// topic-query queue list are only walked and changed under the reader's
// area.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pres/pres_psTopicQuery.h"
#include "psReaderLinkFixture.h"
#include "reda/reda_worker.h"

namespace {

using linktest::ReaderLink;

class ReaderTopicQueryThreads : public ReaderLink {};

TEST_F(ReaderTopicQueryThreads, CreateEnableAndDeleteWhileReading) {
    const MIGRtpsGuid writer = addRemoteWriter(0x102, 2, [](PRESPsRemoteWriterData &d) {
        d.parameter.topicQueryPublicationProperty.enable = 1;
    });
    PRESLocalEndpoint *e = addReader(0x107, 2);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(link(e, writer), 1);
    auto *reader = reinterpret_cast<PRESPsReader *>(e);
    REDAWorker *changer = REDAWorkerFactory_createWorker(env_.factory(), "changer");
    REDAWorker *taker = REDAWorkerFactory_createWorker(env_.factory(), "taker");
    REDAWorker *asker = REDAWorkerFactory_createWorker(env_.factory(), "asker");
    ASSERT_NE(changer, nullptr);
    ASSERT_NE(taker, nullptr);
    ASSERT_NE(asker, nullptr);
    std::atomic<bool> changing{true};

    std::thread changes([&] {
        for (int round = 0; round < 60; ++round) {
            PRESTopicQuerySelection selection;
            PRESTopicQuerySelection_initialize(&selection);
            selection.kind = round % 2;
            PRESOctetGuid guid{};
            guid.value[0] = 0x7f;
            guid.value[14] = static_cast<unsigned char>(round);
            guid.value[15] = 1;
            PRESTopicQuery *a = PRESPsReader_createTopicQuery(reader, &guid, &selection, changer);
            guid.value[15] = 2;
            PRESTopicQuery *b = PRESPsReader_createTopicQuery(reader, &guid, &selection, changer);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(PRESTopicQuery_enable(a, changer), 1);
            EXPECT_EQ(PRESTopicQuery_enable(b, changer), 1);
            int32_t reason = 0;
            if (round % 3 == 0) {
                EXPECT_EQ(PRESPsReader_destroyAllTopicQueries(reader, &reason, changer), 1);
            } else {
                EXPECT_EQ(PRESPsReader_deleteTopicQuery(reader, &reason, b, changer), 1);
                EXPECT_EQ(PRESPsReader_deleteTopicQuery(reader, &reason, a, changer), 1);
            }
        }
        changing.store(false);
    });
    std::thread takes([&] {
        while (changing.load()) {
            void **data = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t dataCount = 0;
            int32_t infoCount = 0;
            int32_t reason = 0;
            ASSERT_EQ(PRESPsReader_readOrTakeI(reader, &reason, &data, &dataCount, &infos,
                                               &infoCount, 1, -1, -1, -1, -1, -1, -1, nullptr,
                                               taker),
                      1);
            (void)PRESPsReader_finish(reader, data, infos, infoCount, 1, taker);
            const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
            ASSERT_EQ(PRESPsReader_readOrTakeNextInstanceI(reader, &reason, &data, &dataCount,
                                                           &infos, &infoCount, 0, -1, &nil, -1, -1,
                                                           -1, -1, -1, taker),
                      1);
            (void)PRESPsReader_finish(reader, data, infos, infoCount, 0, taker);
        }
    });
    std::thread asks([&] {
        while (changing.load()) {
            PRESPsDataReaderCacheStatus status{};
            EXPECT_EQ(PRESPsReader_getDataReaderCacheStatus(reader, &status, asker), 1);
            PRESOctetGuid guid{};
            guid.value[0] = 0x7f;
            guid.value[15] = 1;
            (void)PRESPsReader_lookupTopicQueryByGuid(reader, &guid, asker);
            EXPECT_GE(PRESPsReader_getTopicQueryCount(reader, asker), 0);
        }
    });
    changes.join();
    takes.join();
    asks.join();
    EXPECT_EQ(PRESPsReader_getTopicQueryCount(reader, worker_), 0);
    EXPECT_EQ(readerRW(e)->topicQueryQueueCount, 0);
}

} // namespace
