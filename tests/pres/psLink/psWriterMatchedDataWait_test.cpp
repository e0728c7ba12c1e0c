// A writer's wait for an up-to-date copy of a remote reader's data on an
// application thread: each wake-up that still finds the reader's update
// pending starts another 5-second wait, at most five, and the fifth gives
// TIMEOUT with its message; an update that lands in between ends the wait.
// The wake-ups come from another thread as soon as the waiter is
// registered, so no wait runs to its time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "pres/pres_psWriter.h"
#include "psLinkFixture.h"
#include "psService/PsServiceLinkI.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

class MatchedDataWait : public linktest::LinkFixture {
  protected:
    // The fixture's writers are only marked enabled: the wait nodes' pool
    // is the enable's, given here (the writer's destroy deletes it).
    PRESLocalEndpoint *waitingWriter(uint32_t oid) {
        PRESLocalEndpoint *w = addWriter(oid, 2);
        if (w == nullptr) {
            return nullptr;
        }
        PRESPsServiceWriterRW *rw = rwOf(w);
        REDAFastBufferPoolProperty pool{};
        pool.growth = {1, 4, 1};
        rw->enable.waitForNodePool =
            REDAFastBufferPool_newWithParams(sizeof(PRESPsWriterWaitForNode), 8, nullptr, nullptr,
                                             nullptr, nullptr, &pool, "PRESPsWriterWaitForNode", 0);
        EXPECT_NE(rw->enable.waitForNodePool, nullptr);
        REDAInlineList_initialize(&rw->enable.waitForList);
        return w;
    }
    // Runs f under the service's area on the writer's kind-2 node that
    // has not been woken yet; false when there is none.
    template <typename F> bool withWaiter(PRESLocalEndpoint *w, F f) {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, remoteServiceArea_));
        PRESPsServiceWriterRW *rw = rwOf(w);
        bool found = false;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->enable.waitForList);
             n != nullptr && !found; n = n->next) {
            const auto *node = reinterpret_cast<const PRESPsWriterWaitForNode *>(n);
            if (node->kind == PRES_PS_WRITER_WAIT_FOR_MATCHED_SUBSCRIPTION_DATA &&
                node->pendingCount == 1) {
                f(rw);
                found = true;
            }
        }
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, remoteServiceArea_));
        return found;
    }
};

TEST_F(MatchedDataWait, AtMostFiveWaitsThenTimeoutUnlessTheUpdateLands) {
    PRESLocalEndpoint *writer = waitingWriter(0x102);
    ASSERT_NE(writer, nullptr);
    const MIGRtpsGuid reader = addRemoteReader(0x107);
    // (the wake-up before which the update lands, 0 for never; the result;
    // the waits made)
    const struct {
        int landsBefore;
        int result;
        int waits;
    } rows[] = {{0, PRES_RETURN_TIMEOUT, 5}, {3, PRES_RETURN_OK, 3}, {1, PRES_RETURN_OK, 1}};
    REDAWorker *app = env_.worker("application");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.landsBefore);
        ASSERT_TRUE(withReader(reader, [](const auto &, auto &rw) { rw.matchUpdatePending = 1; }));
        LogCapture log(PRESLog_setBitmaps);
        std::atomic<bool> done{false};
        std::atomic<int> result{-1};
        std::thread waiter([&] {
            pavo::pres::participant::TableCursor cursor(service_->cursors.remoteReader[0],
                                                        "pres psRemoteReader", app);
            const PRESPsServiceRemoteEndpointKey key{reader};
            if (cursor && cursor.gotoKey(&key)) {
                void *area = nullptr;
                result =
                    PRESPsWriter_waitForMatchedSubscriptionData(writer, &area, cursor.get(), app);
                if (area != nullptr) {
                    (void)REDACursor_finishReadWriteArea(cursor.get());
                }
            }
            done = true;
        });
        int wakes = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            // A registered waiter sleeps until it is woken: the update may
            // land first.
            if (!withWaiter(writer, [](PRESPsServiceWriterRW *) {})) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (wakes + 1 == row.landsBefore) {
                EXPECT_TRUE(
                    withReader(reader, [](const auto &, auto &rw) { rw.matchUpdatePending = 0; }));
            }
            EXPECT_TRUE(withWaiter(writer, [&](PRESPsServiceWriterRW *rw) {
                uint32_t key[4];
                std::memcpy(key, &reader, sizeof key);
                EXPECT_EQ(PRESPsService_unblockWriterWaitingForMatchedSubscriptionData(
                              rw, service_, key, worker_),
                          1);
            }));
            ++wakes;
        }
        waiter.join();
        EXPECT_EQ(result.load(), row.result);
        EXPECT_EQ(wakes, row.waits);
        EXPECT_EQ(rwOf(writer)->enable.waitForList.size, 0);
        EXPECT_EQ(log.count("The remote reader's property is being frequently updated"),
                  row.result == PRES_RETURN_TIMEOUT ? 1 : 0)
            << log.all("\n");
    }
    ASSERT_TRUE(withReader(reader, [](const auto &, auto &rw) { rw.matchUpdatePending = 0; }));
}

} // namespace
