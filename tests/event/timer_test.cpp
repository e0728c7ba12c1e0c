// Smart and polled timers: kept wake-ups, zero sleeps, fixed periods.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "event/event_timer.h"
#include "eventTestSupport.h"
#include "support/threadSignals.h"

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

// A sleep without wake-ups that signals caught without SA_RESTART interrupt
// every 2 ms waits on until its time is over, succeeds and logs nothing.
TEST(SmartTimer, ASleepLastsThroughInterruptions) {
    MOXEventTimer *timer = MOXEventSmartTimer_new();
    ASSERT_NE(timer, nullptr);
    {
        eventtest::LogCapture log;
        pavo::test::ThreadSignals signals(2'000'000);
        ASSERT_TRUE(signals.running());
        const MOXNtpTime fifth = {0, 0x33333334u}; // 0.2 s
        int slept = 0;
        EXPECT_GE(secondsOf([&] { slept = timer->sleep(timer, &fifth); }), 0.1999);
        EXPECT_EQ(slept, 1);
        EXPECT_TRUE(log.lines().empty()) << log.all();
    }
    MOXEventSmartTimer_delete(timer);
}

// The owner asleep on its word; 2 is the timer's "asleep" state.
bool waitAsleep(MOXEventTimer *timer) {
    auto *self = reinterpret_cast<MOXEventSmartTimer *>(timer);
    std::atomic_ref<uint32_t> word(self->wakeState);
    for (int i = 0; i < 20000 && word.load() != 2; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return word.load() == 2;
}

// A wake-up given while the owner sleeps ends that sleep, and is used up by
// it: the next sleep waits again until the next wake-up. Each round is one
// hand-over between the two threads; a lost wake-up shows as a sleep that
// lasts its two seconds, a stale one as a sleep that ends before its wake-up.
TEST(SmartTimer, AWakeupEndsTheCurrentSleepAndIsUsedUpByIt) {
    MOXEventTimer *timer = MOXEventSmartTimer_new();
    ASSERT_NE(timer, nullptr);
    const MOXNtpTime two = {2, 0};
    constexpr int kRounds = 200;
    std::atomic<int> given{0};
    std::atomic<int> slept{0};
    std::atomic<int> late{0};
    std::atomic<int> early{0};
    std::atomic<bool> stop{false};
    std::thread owner([&] {
        for (int i = 0; i < kRounds && !stop.load(); ++i) {
            const double s = secondsOf([&] { EXPECT_TRUE(timer->sleep(timer, &two)); });
            if (s > 1.5) {
                late.fetch_add(1);
            }
            if (given.load() < i + 1) {
                early.fetch_add(1);
            }
            slept.fetch_add(1);
            if (late.load() + early.load() > 0) {
                stop = true;
            }
        }
    });
    int rounds = 0;
    for (; rounds < kRounds && !stop.load(); ++rounds) {
        if (!waitAsleep(timer)) {
            break;
        }
        given.store(rounds + 1);
        EXPECT_TRUE(timer->wakeup(timer));
        for (int j = 0; j < 30000 && slept.load() <= rounds; ++j) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    const bool allHandedOver = rounds == kRounds && slept.load() == kRounds;
    stop = true;
    if (!allHandedOver) {
        given.store(kRounds + 1);
        timer->wakeup(timer); // an owner still asleep ends its sleep
    }
    owner.join();
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(early.load(), 0);
    EXPECT_EQ(rounds, kRounds);
    // Each wake-up was used up by the sleep it ended: none is left kept.
    const MOXNtpTime short_ = {0, 0x40000000u}; // 0.25 s
    EXPECT_GE(secondsOf([&] { EXPECT_TRUE(timer->sleep(timer, &short_)); }), 0.2);
    MOXEventSmartTimer_delete(timer);
}

// Wake-ups from several threads against an owner that sleeps short and long:
// whatever the interleaving, a sleep asked for two seconds never lasts it
// while wake-ups keep coming, and every call succeeds.
TEST(SmartTimer, WakeupsRacingSleepsAreNeverLost) {
    MOXEventTimer *timer = MOXEventSmartTimer_new();
    ASSERT_NE(timer, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> wakers;
    for (int t = 0; t < 3; ++t) {
        wakers.emplace_back([&] {
            while (!done.load()) {
                if (!timer->wakeup(timer)) {
                    failed.fetch_add(1);
                }
                std::this_thread::yield();
            }
        });
    }
    const MOXNtpTime two = {2, 0};
    const MOXNtpTime zero = {0, 0};
    double longest = 0;
    for (int i = 0; i < 2000 && longest < 1.5; ++i) {
        const double s = secondsOf([&] { EXPECT_TRUE(timer->sleep(timer, i % 3 ? &two : &zero)); });
        longest = s > longest ? s : longest;
    }
    done = true;
    for (std::thread &w : wakers) {
        w.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_LT(longest, 1.5);
    MOXEventSmartTimer_delete(timer);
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
