// How a write opens its writer's record: an enabled writer's inside the
// record's area by reference, with the worker's writer cursor left idle; a
// writer whose area is not known through that cursor. A write that must
// wait for room takes the cursor over from the entered record and leaves
// everything behind it; the next write after the acknowledgement goes on.
// A stale reference is refused alike either way.
#include <gtest/gtest.h>

#include "commend/commend_service.h"
#include "pavo/atomic.hpp"
#include "pres/pres_log.h"
#include "psService/PsWriterEnableI.h"
#include "psWriterEnableFixture.h"
#include "reda/reda_worker.h"
#include "support/logCapture.h"

namespace {

// What the reliable service saw while a sample was handed to it: whether
// the worker's writer cursor was started and who held the record's area.
struct HandOver {
    static inline REDACursorPerWorker *writerCursor = nullptr;
    static inline REDAExclusiveArea *area = nullptr;
    static inline int calls = 0;
    static inline int cursorStarted = 0;
    static inline int areaHeld = 0;

    // Takes the sample and reports no acknowledgement: the history keeps it.
    static int take(COMMENDWriterService *, int32_t *, const REDAWeakReference *, void *, void *,
                    void *, const void *, const void *, void **, REDAWorker *worker) {
        ++calls;
        auto *cursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(worker, writerCursor->objectPerWorker));
        cursorStarted += cursor != nullptr && (cursor->flags & REDA_CURSOR_FLAG_STARTED) != 0;
        areaHeld += area != nullptr && pavo::loadRelaxed(area->owner) == worker;
        return 1;
    }
};

class PsWriterRecordEntry : public pwtest::EnableFixture,
                            public ::testing::WithParamInterface<bool> {};

TEST_P(PsWriterRecordEntry, AWriteOpensItsRecordAndAWaitTakesTheCursorOver) {
    const bool areaKnown = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    PRESPsSrWriterProperty p = property(true);
    p.history = {1, 64}; // keep all
    p.resourceLimits.sampleCount = {4, 4, -1};
    p.reliability.maxBlockingTime = MOXNtpTime{0, 0};
    PRESLocalEndpoint *w = create(publisher(), 0x102, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *r = rw(w);
    REDAExclusiveArea *area = r->writePath.recordArea;
    ASSERT_NE(area, nullptr);
    if (!areaKnown) {
        r->writePath.recordArea = nullptr;
    }
    COMMENDWriterService *sr = service_->reliableWriterService;
    const auto realWrite = sr->write;
    sr->write = &HandOver::take;
    struct Restore {
        COMMENDWriterService *sr;
        decltype(realWrite) write;
        ~Restore() { sr->write = write; }
    } restore{sr, realWrite};
    HandOver::writerCursor = service_->cursors.writer[5];
    HandOver::area = area;
    HandOver::calls = HandOver::cursorStarted = HandOver::areaHeld = 0;
    auto *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker_, HandOver::writerCursor->objectPerWorker));
    ASSERT_NE(cursor, nullptr);
    pavo::test::LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);

    for (uint32_t n = 1; n <= 4; ++n) {
        ASSERT_EQ(write(w, n), 1) << n;
    }
    EXPECT_EQ(HandOver::calls, 4);
    EXPECT_EQ(HandOver::areaHeld, 4);
    EXPECT_EQ(HandOver::cursorStarted, areaKnown ? 0 : 4);
    // Full, and no time to wait: the record went over to the cursor for
    // the wait, which gave up at once; nothing is held after.
    int reason = 0;
    EXPECT_EQ(write(w, 5, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
    EXPECT_EQ(cursor->flags & REDA_CURSOR_FLAG_STARTED, 0);
    EXPECT_EQ(pavo::loadRelaxed(area->owner), nullptr);
    EXPECT_EQ(worker_->currentArea, nullptr);
    // Acknowledged: room again.
    COMMENDWriterSampleListener *listener = &service_->writerSampleListener;
    pavo::pres::psService::WriterServiceRef ref{};
    ref.writer = w->head.selfReference;
    const REDASequenceNumber next{0, 5};
    ASSERT_EQ(listener->onFirstUnackedSnChange(listener, &next, &ref, nullptr, 0, &next, worker_),
              1);
    EXPECT_EQ(write(w, 6), 1);
    EXPECT_EQ(HandOver::calls, 5);
    EXPECT_EQ(cursor->flags & REDA_CURSOR_FLAG_STARTED, 0);
    EXPECT_EQ(pavo::loadRelaxed(area->owner), nullptr);
    EXPECT_TRUE(log.lines().empty()) << log.all("\n");
    // A reference that names the record no more: refused as the cursor's
    // goto refuses it, and nothing is left held.
    ++w->head.selfReference.epoch;
    EXPECT_EQ(write(w, 7), 0);
    --w->head.selfReference.epoch;
    EXPECT_EQ(log.count("!goto WR"), 1) << log.all("\n");
    EXPECT_EQ(HandOver::calls, 5);
    EXPECT_EQ(cursor->flags & REDA_CURSOR_FLAG_STARTED, 0);
    EXPECT_EQ(pavo::loadRelaxed(area->owner), nullptr);
    EXPECT_EQ(write(w, 8), 1);
    r->writePath.recordArea = area;
}

INSTANTIATE_TEST_SUITE_P(Area, PsWriterRecordEntry, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "entered" : "throughTheCursor";
                         });

} // namespace
