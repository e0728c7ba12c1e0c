// Clocks: system, monotonic, high-resolution and mock clocks, and the two
// measuring functions.
#include "clock/clock_clock.h"
#include "log/log_log.h"
#include "log/log_mask.h"

#include "monotonic/MonotonicClockImpl.h"

#include <gtest/gtest.h>

#include "support/logCapture.h"
#include "support/mockClock.h"

#include <string>
#include <vector>

namespace {

bool equal(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

TEST(SystemClock, ReadsTheWallClockWithoutResolution) {
    MOXClock *clock = MOXSystemClock_new();
    ASSERT_NE(clock, nullptr);
    MOXNtpTime now{};
    ASSERT_EQ(clock->getTime(clock, &now), 1);
    EXPECT_GT(now.sec, 1700000000); // after 2023
    MOXNtpTime untouched = {7, 7};
    EXPECT_EQ(clock->getResolution(clock, &untouched), 0);
    EXPECT_TRUE(equal(untouched, {7, 7}));
    MOXNtpTime period{};
    EXPECT_EQ(clock->getRequiredCallPeriod(clock, &period), 1);
    EXPECT_TRUE(equal(period, {0xFFFFFFFEll, 0xFFFFFFFFu}));
    EXPECT_EQ(clock->reset(clock), 1);
    MOXSystemClock_delete(clock);
    MOXSystemClock_delete(nullptr);
}

TEST(MonotonicClock, NeverGoesBackAndLogsItsFrequency) {
    std::vector<std::string> lines;
    MOXClock *clock = nullptr;
    {
        pavo::test::LogCapture log;
        log.raise(MOXClockLog_setBitmaps, MOX_LOG_BIT_LOCAL);
        clock = MOXMonotonicClock_new();
        lines = log.lines();
    }
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(MOXMonotonicClockUtility_isSupported(), 1);
    MOXNtpTime a{};
    MOXNtpTime b{};
    ASSERT_EQ(clock->getTime(clock, &a), 1);
    ASSERT_EQ(clock->getTime(clock, &b), 1);
    EXPECT_LE(MOXNtpTime_compare(a, b), 0);
    MOXNtpTime resolution{};
    EXPECT_EQ(clock->getResolution(clock, &resolution), 1);
    timespec res;
    clock_getres(CLOCK_MONOTONIC, &res);
    const int32_t frequency = MOXMonotonicClockI_frequency(res);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("epoch range {ffffffff,FFFFFFFF}, frequency " +
                            std::to_string(frequency) + " Hz"),
              std::string::npos)
        << lines[0];
    MOXMonotonicClock_delete(clock);

    const std::pair<timespec, int32_t> cases[] = {
        {{0, 1}, 1000000000}, {{0, 1000}, 1000000}, {{1, 0}, 0}, {{0, 0}, 0}};
    for (const auto &[r, f] : cases) {
        EXPECT_EQ(MOXMonotonicClockI_frequency(r), f);
    }
}

TEST(HighResolutionClock, ForwardsToItsSystemClock) {
    MOXClock *clock = MOXHighResolutionClock_new();
    ASSERT_NE(clock, nullptr);
    MOXNtpTime now{};
    EXPECT_EQ(clock->getTime(clock, &now), 1);
    EXPECT_GT(now.sec, 1700000000);
    EXPECT_EQ(clock->getResolution(clock, &now), 0);
    MOXNtpTime period{};
    EXPECT_EQ(clock->getRequiredCallPeriod(clock, &period), 1);
    EXPECT_TRUE(equal(period, {0xFFFFFFFEll, 0xFFFFFFFFu}));
    MOXHighResolutionClock_delete(clock);
}

using pavo::test::MockClock;

TEST(MockClock, StoppedClockIsMovedOnlyByHand) {
    MockClock mock = MockClock::atInternalTime(true);
    ASSERT_NE(mock.mock(), nullptr);
    EXPECT_EQ(mock.mock()->parent.getResolution, nullptr);
    const MOXNtpTime first = mock.now();
    EXPECT_TRUE(equal(mock.now(), first));
    EXPECT_EQ(MOXMockClock_advanceSeconds(mock.mock(), 5), 1);
    EXPECT_TRUE(equal(mock.now(), {first.sec + 5, first.frac}));

    const MOXNtpTime set = {1000, 0xFFFFFFFFu};
    EXPECT_EQ(MOXMockClock_setTime(mock.mock(), &set), 1);
    EXPECT_TRUE(equal(mock.now(), set));
    const MOXNtpTime one = {0, 1};
    EXPECT_EQ(MOXMockClock_advance(mock.mock(), &one), 1);
    EXPECT_TRUE(equal(mock.now(), {1001, 0})); // the fraction carries into the seconds
    const MOXNtpTime nearlyOne = {0, 0xFFFFFFFFu};
    MOXMockClock_advance(mock.mock(), &nearlyOne);
    MOXMockClock_advance(mock.mock(), &one);
    EXPECT_TRUE(equal(mock.now(), {1002, 0}));
}

TEST(MockClock, RunningClockFollowsItsInternalClockPlusOffset) {
    MockClock mock = MockClock::atInternalTime(false, MOX_MOCK_CLOCK_INTERNAL_KIND_MONOTONIC);
    ASSERT_NE(mock.mock(), nullptr);
    const MOXNtpTime offsetBefore = mock.mock()->offset;
    const MOXNtpTime set = {5, 0};
    EXPECT_EQ(MOXMockClock_setTime(mock.mock(), &set), 0);
    EXPECT_TRUE(equal(mock.mock()->offset, offsetBefore));
    EXPECT_EQ(MOXMockClock_start(mock.mock()), 0);

    const MOXNtpTime before = mock.now();
    EXPECT_EQ(MOXMockClock_advanceSeconds(mock.mock(), 3600), 1);
    const MOXNtpTime after = mock.now();
    EXPECT_GE(after.sec - before.sec, 3600);
    EXPECT_LT(after.sec - before.sec, 3600 + 60);
    EXPECT_EQ(mock.mock()->stopped, 0); // advancing kept it running

    EXPECT_EQ(MOXMockClock_stop(mock.mock()), 1);
    const MOXNtpTime stopped = mock.now();
    EXPECT_TRUE(equal(mock.now(), stopped));
    EXPECT_EQ(MOXMockClock_start(mock.mock()), 1);
    EXPECT_GE(MOXNtpTime_compare(mock.now(), stopped), 0);
}

TEST(MockClock, UnknownInternalKindIsRefused) {
    const MOXMockClockProperty property = {1, 3};
    EXPECT_EQ(MOXMockClock_new(&property), nullptr);
    MOXMockClock_delete(nullptr);
    for (int32_t kind : {0, 1, 2}) {
        MockClock mock = MockClock::atInternalTime(true, kind);
        EXPECT_NE(mock.mock(), nullptr) << kind;
    }
}

// The shared helper starts stopped at its time and moves only when told.
TEST(MockClock, HelperStartsStoppedAtItsTime) {
    MockClock mock({500, 0});
    MOXClock *clock = mock.clock();
    ASSERT_NE(clock, nullptr);
    MOXNtpTime t{};
    ASSERT_EQ(clock->getTime(clock, &t), 1);
    EXPECT_TRUE(equal(t, {500, 0}));
    mock.advanceSeconds(2);
    mock.advanceMilliseconds(1500);
    MOXNtpTime expected{};
    MOXNtpTime_packFromMillisec(expected, 500);
    expected.sec += 503;
    EXPECT_TRUE(equal(mock.now(), expected));
    EXPECT_TRUE(mock.set({7, 0}));
    EXPECT_TRUE(equal(mock.now(), {7, 0}));
    EXPECT_TRUE(mock.start());
    EXPECT_FALSE(mock.set({8, 0})) << "a running clock is not set";
}

// A clock whose readings never change.
struct FrozenClock {
    MOXClock parent;
    int reads;
};
int frozenGetTime(MOXClock *self, MOXNtpTime *out) {
    ++reinterpret_cast<FrozenClock *>(self)->reads;
    *out = {42, 7};
    return 1;
}

TEST(ClockInfrastructure, AClockThatNeverMovesCostsNothingAndCannotCalibrate) {
    FrozenClock frozen = {{frozenGetTime, nullptr, nullptr, nullptr}, 0};
    MOXNtpTime cost = {9, 9};
    EXPECT_EQ(MOXClock_getTimeOverhead(&frozen.parent, &cost), 1);
    EXPECT_TRUE(equal(cost, {0, 0}));
    EXPECT_EQ(frozen.reads, 101);
    uint64_t spins = 77;
    EXPECT_EQ(MOXClock_getSpinPerMicrosecond(&frozen.parent, &spins), 0);
    EXPECT_EQ(spins, 77u);
}

TEST(ClockInfrastructure, MeasuresARealClock) {
    MOXClock *clock = MOXMonotonicClock_new();
    MOXNtpTime cost{};
    EXPECT_EQ(MOXClock_getTimeOverhead(clock, &cost), 1);
    EXPECT_EQ(cost.sec, 0);
    uint64_t spins = 0;
    EXPECT_EQ(MOXClock_getSpinPerMicrosecond(clock, &spins), 1);
    EXPECT_GT(spins, 0u);
    MOXMonotonicClock_delete(clock);
}

} // namespace
