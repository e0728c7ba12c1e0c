// A writer's topic queries from three threads at once: the publication
// serving the active queries, the receive side dispatching and cancelling
// continuous queries of a matched reader, and the application writing. The
// writer's record keeps them apart; at the end every query is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "topicQueryWriterFixture.h"

namespace {

using namespace tqtest;

// Runs publication, writing and reception against one writer until 60 continuous queries have been
// dispatched and cancelled. Each thread counts its failed calls in a shared atomic, and the
// receiver's flag ends the publisher's loop. The final checks read the writer's record without
// protection, so they must follow the joins.
TEST_F(TopicQueryWriter, PublicationReceptionAndWritesRunTogether) {
    writeSamples(8);
    // Four samples per publication against eight already written means that a query needs more
    // than one round, which lets cancellations arrive while it is partly served.
    rw()->topicQueryDispatch.samplesPerPeriod = 4;
    const MIGRtpsGuid reader = remote(0x107);
    addRemoteReader(reader, 0);
    addMatch(writer_, reader);
    constexpr int kRounds = 60;
    std::atomic<bool> receiving{true};
    std::atomic<int> failures{0};
    // One worker per thread; a worker is not shared between them.
    REDAWorker *publication = env_.worker("publication");
    REDAWorker *reception = env_.worker("reception");
    REDAWorker *application = env_.worker("application");

    std::thread publisher([&] {
        while (receiving.load()) {
            // The cursor is opened anew in each round and released at its end, so the publisher
            // does not hold the record between rounds.
            TableCursor c(service_->cursors.writer[0], "pres psWriter", publication);
            if (!c || !c.gotoReference(&writer_->head.selfReference)) {
                failures.fetch_add(1);
                return;
            }
            auto *w = static_cast<PRESPsServiceWriterRW *>(
                REDACursor_modifyReadWriteArea(c.get(), nullptr));
            int reason = 0, more = 0;
            // A failed publication is counted but does not return, so the read-write area is still
            // finished below.
            if (w == nullptr ||
                !PRESPsWriter_publishActiveTopicQueries(c.get(), w, &reason, &more, publication)) {
                failures.fetch_add(1);
            }
            (void)REDACursor_finishReadWriteArea(c.get());
        }
    });
    std::thread writes([&] {
        for (int i = 0; i < kRounds; ++i) {
            whd::Sample s{static_cast<uint32_t>(i % 4)};
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            int reason = 0;
            if (!PRESPsWriter_writeInternal(writer_, nullptr, &reason, -1, nullptr, nullptr, &s,
                                            &params, application)) {
                failures.fetch_add(1);
            }
        }
    });
    std::thread receiver([&] {
        for (int i = 0; i < kRounds; ++i) {
            PRESPsServiceTopicQueryRequest r = request(static_cast<uint32_t>(i), reader);
            r.selection.kind = PRES_TOPIC_QUERY_SELECTION_KIND_CONTINUOUS;
            int reason = 0;
            if (!PRESPsService_dispatchTopicQueryOnReception(service_, &reason, &r, reception)) {
                failures.fetch_add(1);
            }
            // Cancelling runs two behind: round 2 dispatches query 2 and cancels query 0. Two
            // queries thus remain after each round, and the loop below removes the last two, 58
            // and 59.
            if (i >= 2) {
                PRESPsServiceTopicQueryRequest old = request(static_cast<uint32_t>(i - 2), reader);
                if (!PRESPsService_cancelTopicQuery(service_, &reason, &old, reception)) {
                    failures.fetch_add(1);
                }
            }
        }
        for (int i = kRounds - 2; i < kRounds; ++i) {
            PRESPsServiceTopicQueryRequest old = request(static_cast<uint32_t>(i), reader);
            int reason = 0;
            (void)PRESPsService_cancelTopicQuery(service_, &reason, &old, reception);
        }
        // Set after the last cancellation, so publishing overlaps the whole run; without it the
        // publisher would never end.
        receiving.store(false);
    });
    receiver.join();
    writes.join();
    publisher.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(REDAInlineList_getSize(&rw()->activeTopicQueryList), 0);
    EXPECT_EQ(rw()->writePath.activeTopicQueryCount, 0);
    // Each of the 60 queries has its own GUID and is accepted once, so the total stays 60 while
    // the current count returns to 0.
    EXPECT_EQ(rw()->status.serviceRequestAccepted.totalCount, kRounds);
    EXPECT_EQ(rw()->status.serviceRequestAccepted.currentCount, 0);
}

} // namespace
