// The reliable writer's send window and sample keep duration on the mock
// clock: the send-window event in NACK mode and in push/pull mode, and the
// keep-duration (acknowledgement delay) event.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "commend/srWriterFixture.h"

namespace {

using namespace pavo::test::srw;

constexpr int kNackCounter = 20; // nacksReceivedCount in the writer's pairs

bool equal(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_compareI(a, b) == 0;
}

// A writer with the given window bounds, factors 105 and 50, a 1 s update
// period, and one (pretended) reader.
class SendWindow : public ::testing::Test {
  protected:
    // The bounds and factors go into the property first, since createWriter makes the writer from
    // it. The one active reader is only a count set by hand, with no reader record behind it; at
    // zero the event would take the paths that the two WithoutReaders tests check.
    void make(int32_t resizeOnNacks, int32_t minimum, int32_t maximum) {
        f_.property_.resizeWindowBasedOnNacks = resizeOnNacks;
        f_.property_.minSendWindowSize = minimum;
        f_.property_.maxSendWindowSize = maximum;
        f_.property_.sendWindowIncreaseFactor = 105;
        f_.property_.sendWindowDecreaseFactor = 50;
        f_.property_.sendWindowUpdatePeriod = MOXNtpTime{1, 0};
        f_.property_.dynamicSendWindowRatioThreshold = 2;
        writer_ = f_.createWriter(1, 0, 1);
        ASSERT_TRUE(f_.withWriter([](WriterRW &w) { w.activeReaderCount = 1; }));
    }
    void TearDown() override {
        (void)f_.withWriter([](WriterRW &w) { w.activeReaderCount = 0; });
    }
    // A resize time of zero lies in the past, so the next fire() may resize whatever time an
    // earlier run had set.
    void setWindow(int32_t size) {
        ASSERT_TRUE(f_.withWriter([&](WriterRW &w) {
            w.sendWindowSize = size;
            w.nextSendWindowResizeTime = MOXNtpTime{0, 0};
        }));
    }
    // Adds to the count instead of setting it, so that each call makes it differ from what the
    // previous run of the event saw.
    void addNacks(int64_t n) {
        ASSERT_TRUE(
            f_.withWriter([&](WriterRW &w) { w.statisticsStorage.pairs[kNackCounter] += n; }));
    }
    void setCounts(int32_t pushes, int32_t repairs) {
        ASSERT_TRUE(f_.withWriter([&](WriterRW &w) {
            w.pushCount = pushes;
            w.repairCount = repairs;
        }));
    }
    // Moves the clock by one second, the update period that make() sets, so each call stands for
    // one whole period.
    WriterFixture::Fired fire() {
        f_.participant_.clock().advance(MOXNtpTime{1, 0});
        return f_.fire(f_.s_->sendWindowListener, &writer_, sizeof writer_);
    }
    int32_t window() { return f_.writerState().sendWindowSize; }

    WriterFixture f_;
    REDAWeakReference writer_ = REDA_WEAK_REFERENCE_INVALID;
};

TEST_F(SendWindow, NackModeGrowsByTheFactorAndAtLeastByOne) {
    make(1, 8, 400);
    setWindow(256);
    EXPECT_EQ(fire().rc, 1);
    // 256 x 105 / 100 is 268.8, cut to 268.
    EXPECT_EQ(window(), 268);
    setWindow(395);
    (void)fire();
    // 395 x 1.05 would be 414, which the maximum of 400 cuts off.
    EXPECT_EQ(window(), 400);
    (void)fire();
    EXPECT_EQ(window(), 400) << "it stays at the maximum";
    setWindow(10);
    (void)fire();
    // 10 x 1.05 is cut back to 10, so growth by the factor alone would be stuck here; the step of
    // at least one gives 11.
    EXPECT_EQ(window(), 11);
    EXPECT_EQ(f_.writerState().statistics->sendWindowSize, 11);
}

TEST_F(SendWindow, NackModeHalvesWhileNacksArriveAndStopsAtTheMinimum) {
    make(1, 32, 1000);
    setWindow(256);
    std::vector<int32_t> sizes;
    for (int i = 0; i < 4; ++i) {
        addNacks(3);
        (void)fire();
        sizes.push_back(window());
    }
    // Each run with new NACKs halves the window; the fourth would give 16 and stays at the minimum
    // of 32.
    EXPECT_EQ(sizes, (std::vector<int32_t>{128, 64, 32, 32}));
}

TEST_F(SendWindow, EventComesBackAfterThePeriod) {
    make(1, 8, 400);
    const WriterFixture::Fired f = fire();
    EXPECT_EQ(f.rc, 1);
    // The time handed back is absolute. The clock moved before the event ran, so now() is still
    // the time of that run.
    EXPECT_TRUE(equal(f.time, MOXNtpTime_sumI(f_.now(), MOXNtpTime{1, 0})));
}

TEST_F(SendWindow, PushPullModeShrinksOnTheThirdLowPeriodAndWaitsTwoPeriods) {
    make(0, 8, 400);
    setWindow(200);
    // Pushes over repairs below the threshold (2) twice: no change yet.
    setCounts(3, 2);
    (void)fire();
    EXPECT_EQ(window(), 200);
    setCounts(3, 2);
    (void)fire();
    EXPECT_EQ(window(), 200);
    setCounts(3, 2);
    (void)fire();
    EXPECT_EQ(window(), 100) << "the third low period shrinks";
    const MOXNtpTime next = f_.writerState().nextSendWindowResizeTime;
    // Two periods of one second, counted from the run that shrank the window.
    EXPECT_TRUE(equal(next, MOXNtpTime_sumI(f_.now(), MOXNtpTime{2, 0})));
    // A good period before then changes nothing.
    setCounts(10, 1);
    (void)fire();
    EXPECT_EQ(window(), 100);
    setCounts(10, 1);
    (void)fire();
    EXPECT_EQ(window(), 100) << "not after the resize time yet";
    setCounts(10, 1);
    (void)fire();
    // The three good periods end one, two and three seconds after the shrink. The resize time is
    // two seconds after it and has to be passed, not just reached, so the third run is the first
    // to grow: 100 x 105 / 100 = 105.
    EXPECT_EQ(window(), 105);
    // The counts start again every period.
    EXPECT_EQ(f_.writerState().pushCount, 0);
    EXPECT_EQ(f_.writerState().repairCount, 0);
}

TEST_F(SendWindow, WithoutReadersTheWindowGoesBackToTheMaximum) {
    make(0, 8, 400);
    setWindow(20);
    ASSERT_TRUE(f_.withWriter([](WriterRW &w) { w.activeReaderCount = 0; }));
    (void)fire();
    // One run takes the window from 20 straight to 400, not up by the factor.
    EXPECT_EQ(window(), 400);
}

TEST_F(SendWindow, WithoutReadersNackModeKeepsTheWindow) {
    make(1, 8, 400);
    setWindow(20);
    ASSERT_TRUE(f_.withWriter([](WriterRW &w) { w.activeReaderCount = 0; }));
    (void)fire();
    EXPECT_EQ(window(), 20);
}

// ---- keep duration ----

TEST(KeepDuration, ScalingByPercentInFixedPoint) {
    const MOXNtpTime one = COMMENDSrWriterService_scaleDuration(MOXNtpTime{1, 0}, 95);
    // 95 x 655 / 65536 = 0.9494781494140625 exactly.
    EXPECT_EQ(one.sec, 0);
    // 95 percent becomes 95 x (65536 / 100), with the quotient cut to 655, which is 62225 parts of
    // 65536. The shift by 16 brings those parts to the 32-bit fraction of an NTP time.
    EXPECT_EQ(one.frac, 62225u << 16);
    const MOXNtpTime twoDays = COMMENDSrWriterService_scaleDuration(MOXNtpTime{172800, 0}, 95);
    const double seconds = static_cast<double>(twoDays.sec) + twoDays.frac / 4294967296.0;
    // 172800 x 62225 is about 1.07e10 and does not fit 32 bits, so this value shows a scaling that
    // loses the upper part of the product.
    EXPECT_NEAR(seconds, 172800.0 * 62225.0 / 65536.0, 1e-6);
    const MOXNtpTime infinite{MOX_NTP_TIME_SEC_MAX, MOX_NTP_TIME_FRAC_MAX};
    EXPECT_TRUE(MOXNtpTime_isInfinite(COMMENDSrWriterService_scaleDuration(infinite, 95)));
}

class KeepDurationEvent : public ::testing::Test {
  protected:
    void SetUp() override {
        f_.property_.adaptiveSampleKeepDuration = 1;
        f_.property_.keepDurationDecreaseFactor = 95;
        f_.property_.minSampleKeepDuration = MOXNtpTime{0, 4294967}; // 1 ms
        writer_ = f_.createWriter(1, 0, 1);
    }
    // Unlike the fire() of SendWindow this leaves the clock alone; a test that needs time to pass
    // advances it itself.
    WriterFixture::Fired fire() {
        return f_.fire(f_.s_->ackDelayUpdateListener, &writer_, sizeof writer_);
    }
    WriterFixture f_;
    REDAWeakReference writer_ = REDA_WEAK_REFERENCE_INVALID;
};

TEST_F(KeepDurationEvent, EndsWithoutAckModeReaders) {
    ASSERT_TRUE(f_.withWriter([](WriterRW &w) {
        w.ackModeReaderCount = 0;
        w.ackDelayEventPosted = 1;
    }));
    // A result of 0 ends the event, so the posted flag has to drop with it; left set, it would
    // claim an event that no longer runs.
    EXPECT_EQ(fire().rc, 0);
    EXPECT_EQ(f_.writerState().ackDelayEventPosted, 0);
}

TEST_F(KeepDurationEvent, DecreasesOnEveryDueRunAndNeverBelowTheMinimum) {
    ASSERT_TRUE(f_.withWriter([&](WriterRW &w) {
        w.ackModeReaderCount = 1;
        w.ackDelayEventPosted = 1;
        w.sampleKeepDuration = MOXNtpTime{1, 0};
        w.nextKeepDurationChangeTime = MOXNtpTime{0, 0};
        w.nextKeepDurationDecreaseTime = MOXNtpTime{0, 0};
    }));
    f_.participant_.clock().advance(MOXNtpTime{0, 1});
    (void)fire();
    const MOXNtpTime once = f_.writerState().sampleKeepDuration;
    EXPECT_EQ(once.sec, 0);
    EXPECT_EQ(once.frac, 62225u << 16);
    // Each run keeps about 0.9495 of the duration, so 1 s falls to 1 ms after some 134 runs. The
    // remaining runs press against the minimum.
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(f_.withWriter([&](WriterRW &w) {
            // Both times go back to zero before each run, so that a time set by the run before
            // cannot hold the next decrease back.
            w.nextKeepDurationChangeTime = MOXNtpTime{0, 0};
            w.nextKeepDurationDecreaseTime = MOXNtpTime{0, 0};
            w.ackModeReaderCount = 1;
        }));
        f_.participant_.clock().advance(MOXNtpTime{0, 1});
        (void)fire();
    }
    EXPECT_TRUE(equal(f_.writerState().sampleKeepDuration, MOXNtpTime{0, 4294967}));
}

TEST_F(KeepDurationEvent, NextRunIsNeverNow) {
    ASSERT_TRUE(f_.withWriter([&](WriterRW &w) {
        w.ackModeReaderCount = 1;
        w.ackDelayEventPosted = 1;
        w.ackDelayEventTime = MOXNtpTime{0, 0};
    }));
    const WriterFixture::Fired f = fire();
    // A result of 0 means the event does not come back, and then its time says nothing. If it does
    // come back, a time not after now would make it due again at once.
    if (f.rc != 0) {
        EXPECT_GT(MOXNtpTime_compareI(f.time, f_.now()), 0);
    }
}

} // namespace
