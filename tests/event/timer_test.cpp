// Smart and polled timers: kept wake-ups, zero sleeps, fixed periods.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "event/event_timer.h"

namespace {

double secondsOf(const std::function<void()> &f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SmartTimer, WakeupsBeforeASleepCountAsOne) {
    MOXEventTimer *timer = MOXEventSmartTimer_new();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->start(timer));
    EXPECT_TRUE(timer->wakeup(timer));
    EXPECT_TRUE(timer->wakeup(timer));
    const MOXNtpTime ten = {10, 0};
    EXPECT_LT(secondsOf([&] { EXPECT_TRUE(timer->sleep(timer, &ten)); }), 5.0);
    const MOXNtpTime short_ = {0, 0x40000000u}; // 0.25 s
    EXPECT_GE(secondsOf([&] { EXPECT_TRUE(timer->sleep(timer, &short_)); }), 0.2);
    const MOXNtpTime zero = {0, 0};
    EXPECT_LT(secondsOf([&] { EXPECT_TRUE(timer->sleep(timer, &zero)); }), 5.0);
    MOXEventSmartTimer_delete(timer);
    MOXEventSmartTimer_delete(nullptr);
}

TEST(PolledTimer, SleepsItsPeriodWhateverIsAskedAndIgnoresWakeups) {
    MOXEventTimer *timer = MOXEventPolledTimer_new(nullptr);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(reinterpret_cast<MOXEventPolledTimer *>(timer)->period.frac, 0x80000000u);
    EXPECT_TRUE(timer->start(timer));
    EXPECT_TRUE(timer->wakeup(timer));
    const MOXNtpTime zero = {0, 0};
    const double slept = secondsOf([&] { EXPECT_TRUE(timer->sleep(timer, &zero)); });
    EXPECT_GE(slept, 0.45);
    EXPECT_LT(slept, 5.0);
    MOXEventPolledTimer_delete(timer);
    MOXEventPolledTimer_delete(nullptr);
}

} // namespace
