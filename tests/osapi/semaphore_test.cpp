// Semaphores: kinds, counts, time-outs on the monotonic clock, mutex try-lock.
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_time.h"

#include "concurrency/SemaphoreImpl.h"
#include "support/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr int OK = MOX_OSAPI_SEMAPHORE_STATUS_OK;
constexpr int TIMEOUT = MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT;
constexpr int ERROR = MOX_OSAPI_SEMAPHORE_STATUS_ERROR;

const MOXNtpTime kZero = {0, 0};

// The monotonic clock does not jump when the system time is set, so differences between two
// readings are reliable.
double monotonicSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Releases the semaphore also when an ASSERT leaves the test early.
struct SemaphoreDeleter {
    void operator()(MOXOsapiSemaphore *s) const { MOXOsapiSemaphore_delete(s); }
};
using Semaphore = std::unique_ptr<MOXOsapiSemaphore, SemaphoreDeleter>;

// The result holds null if the creation is refused.
Semaphore make(int32_t kind, int32_t initial) {
    const MOXOsapiSemaphoreProperty property = {0, initial};
    return Semaphore(MOXOsapiSemaphore_new(kind, &property));
}

TEST(Semaphore, ZeroAndNegativeTimeoutsDoNotWait) {
    struct Case {
        int32_t kind;
        int32_t initial;
        MOXNtpTime timeout;
        int first;
        int second;
    };
    // A time-out of zero or less still takes a unit that is available, and reports TIMEOUT only
    // when there is none. {-1, 0xFFFFFFFF} lies just below zero and counts as negative.
    const Case cases[] = {
        {MOX_OSAPI_SEMAPHORE_KIND_BINARY, 0, {0, 0}, TIMEOUT, TIMEOUT},
        {MOX_OSAPI_SEMAPHORE_KIND_BINARY, 1, {0, 0}, OK, TIMEOUT},
        {MOX_OSAPI_SEMAPHORE_KIND_COUNTING, 0, {-5, 0}, TIMEOUT, TIMEOUT},
        {MOX_OSAPI_SEMAPHORE_KIND_COUNTING, 2, {-1, 0xFFFFFFFFu}, OK, OK},
        // A binary semaphore holds at most one, whatever it starts with.
        {MOX_OSAPI_SEMAPHORE_KIND_BINARY, 5, {0, 0}, OK, TIMEOUT},
    };
    for (const Case &c : cases) {
        Semaphore s = make(c.kind, c.initial);
        ASSERT_NE(s, nullptr);
        const double start = monotonicSeconds();
        EXPECT_EQ(MOXOsapiSemaphore_take(s.get(), &c.timeout), c.first);
        EXPECT_EQ(MOXOsapiSemaphore_take(s.get(), &c.timeout), c.second);
        // A wide limit: it is there to catch a call that blocks, not to measure speed.
        EXPECT_LT(monotonicSeconds() - start, 5.0);
    }
}

TEST(Semaphore, TwoGivesOnBinaryCountAsOne) {
    Semaphore s = make(MOX_OSAPI_SEMAPHORE_KIND_BINARY, 0);
    EXPECT_EQ(MOXOsapiSemaphore_give(s.get()), OK);
    EXPECT_EQ(MOXOsapiSemaphore_give(s.get()), OK);
    EXPECT_EQ(MOXOsapiSemaphore_take(s.get(), &kZero), OK);
    // The second give found the semaphore already full, so one take empties it.
    EXPECT_EQ(MOXOsapiSemaphore_take(s.get(), &kZero), TIMEOUT);
}

TEST(Semaphore, CountingCountsEveryGive) {
    Semaphore s = make(MOX_OSAPI_SEMAPHORE_KIND_COUNTING, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(MOXOsapiSemaphore_give(s.get()), OK);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(MOXOsapiSemaphore_take(s.get(), &kZero), OK);
    }
    // Three gives allow exactly three takes. The fourth finds nothing.
    EXPECT_EQ(MOXOsapiSemaphore_take(s.get(), &kZero), TIMEOUT);
}

TEST(Semaphore, ShortWaitTimesOutOnTheMonotonicClock) {
    Semaphore s = make(MOX_OSAPI_SEMAPHORE_KIND_BINARY, 0);
    MOXNtpTime timeout;
    MOXNtpTime_packFromNanosec(timeout, 0, 50000000); // 50 ms
    const double start = monotonicSeconds();
    EXPECT_EQ(MOXOsapiSemaphore_take(s.get(), &timeout), TIMEOUT);
    const double waited = monotonicSeconds() - start;
    // Slightly less than the 50 ms asked for, which leaves room for rounding in the conversions.
    EXPECT_GE(waited, 0.049);
    EXPECT_LT(waited, 10.0); // tolerant: a loaded machine may be slow to wake us
}

TEST(Semaphore, UnlimitedTimeoutsWaitForAGive) {
    // The seconds alone mark the value as infinite, although the fraction is 0. A null pointer
    // means the same.
    const MOXNtpTime infinite = {0xFFFFFFFFll, 0};
    const MOXNtpTime *timeouts[] = {nullptr, &infinite};
    for (const MOXNtpTime *timeout : timeouts) {
        Semaphore s = make(MOX_OSAPI_SEMAPHORE_KIND_BINARY, 0);
        std::atomic<bool> given{false};
        std::thread giver([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // Set before the give, so a take that returns OK must see it as true. A take that
            // returned without waiting for the give would find it false.
            given.store(true);
            MOXOsapiSemaphore_give(s.get());
        });
        EXPECT_EQ(MOXOsapiSemaphore_take(s.get(), timeout), OK);
        EXPECT_TRUE(given.load());
        giver.join();
    }
}

TEST(Semaphore, MutexTryLockOnAHeldMutexIsAnError) {
    pavo::test::LogCapture log;
    // A mutex starts out free even with an initial count of 0, as the take below shows.
    Semaphore m = make(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, 0);
    ASSERT_EQ(MOXOsapiSemaphore_take(m.get(), &kZero), OK); // a free mutex try-locks
    std::atomic<bool> released{false};
    // The attempts need a second thread, because the main thread is the one that holds the mutex.
    std::thread other([&] {
        EXPECT_EQ(MOXOsapiSemaphore_take(m.get(), &kZero), ERROR);
        // Any other time-out blocks: the mutex kind never times out.
        const MOXNtpTime oneSecond = {1, 0};
        EXPECT_EQ(MOXOsapiSemaphore_take(m.get(), &oneSecond), OK);
        EXPECT_TRUE(released.load());
        EXPECT_EQ(MOXOsapiSemaphore_give(m.get()), OK);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Set before the give, so the blocked take in other cannot succeed and still read false.
    released.store(true);
    EXPECT_EQ(MOXOsapiSemaphore_give(m.get()), OK);
    other.join();
    // 0X10 is 16, which is EBUSY on Linux. It is logged once, for the failed try in other; the
    // first take succeeded and logged no such line.
    EXPECT_EQ(log.count("pthread_mutex_trylock() failure, error 0X10"), 1) << log.all();
}

TEST(Semaphore, NoLoggingWhenAskedNot) {
    pavo::test::LogCapture log;
    Semaphore m = make(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, 0);
    ASSERT_EQ(MOXOsapiSemaphore_take(m.get(), nullptr), OK);
    std::thread other(
        [&] { EXPECT_EQ(MOXOsapiSemaphore_takeWithLogging(m.get(), &kZero, 0), ERROR); });
    other.join();
    EXPECT_EQ(MOXOsapiSemaphore_give(m.get()), OK);
    EXPECT_EQ(log.count("trylock"), 0);
}

TEST(Semaphore, UnknownKindIsRefused) {
    pavo::test::LogCapture log;
    // A refused kind gives null and one log line, and deleting null afterwards does no harm.
    EXPECT_EQ(MOXOsapiSemaphore_new(0x0202000B, nullptr), nullptr);
    EXPECT_EQ(log.count("!precondition"), 1);
    MOXOsapiSemaphore_delete(nullptr);
}

// Many takers and givers: every give wakes one taker, none is lost, and a
// spurious or stolen wake-up never ends a take early.
TEST(Semaphore, NoWakeUpIsLostUnderContention) {
    Semaphore s = make(MOX_OSAPI_SEMAPHORE_KIND_COUNTING, 0);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::atomic<int> taken{0};
    std::vector<std::thread> takers;
    for (int t = 0; t < kThreads; ++t) {
        takers.emplace_back([&] {
            // Long enough for a loaded machine, yet finite: a lost wake-up shows as a count below
            // 2000 instead of a test that hangs.
            const MOXNtpTime timeout = {30, 0};
            for (int i = 0; i < kPerThread; ++i) {
                if (MOXOsapiSemaphore_take(s.get(), &timeout) == OK) {
                    taken.fetch_add(1);
                }
            }
        });
    }
    std::vector<std::thread> givers;
    for (int t = 0; t < kThreads; ++t) {
        givers.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                MOXOsapiSemaphore_give(s.get());
            }
        });
    }
    for (auto &g : givers) {
        g.join();
    }
    for (auto &t : takers) {
        t.join();
    }
    EXPECT_EQ(taken.load(), kThreads * kPerThread);
    // 2000 gives met 2000 takes, so nothing may be left over.
    EXPECT_EQ(MOXOsapiSemaphore_take(s.get(), &kZero), TIMEOUT);
}

TEST(Semaphore, DeadlineToTimespecIsTheCeilingInNanoseconds) {
    struct Case {
        MOXNtpTime in;
        time_t sec;
        long nsec;
    };
    const Case cases[] = {
        {{5, 0}, 5, 0},
        {{0, 1}, 0, 1},                   // one fraction unit rounds up to 1 ns
        {{0, 0x89705F41u}, 0, 536870912}, // exact: no + 1
        {{7, 0xFFFFFFFFu}, 8, 0},         // 10^9 ns carries into the seconds
        {{0xFFFFFFFFll, 0xFFFFFFFFu}, 0xFFFFFFFFll, 1000000000}, // no carry at the top
    };
    for (const Case &c : cases) {
        timespec ts;
        // Fractions of a nanosecond round up, so a deadline is never earlier than asked. For {7,
        // 0xFFFFFFFF} the fraction is about 999,999,999.77 ns, which becomes 10^9 and turns into
        // {8, 0}.
        MOXOsapiSemaphoreI_toTimespec(&ts, &c.in);
        EXPECT_EQ(ts.tv_sec, c.sec) << c.in.sec << "," << c.in.frac;
        EXPECT_EQ(ts.tv_nsec, c.nsec) << c.in.sec << "," << c.in.frac;
    }
}

// A wait of 400 days is made of waits of at most 31,535,999 s each.
TEST(Semaphore, LongWaitsAreSplit) {
    const MOXNtpTime now = {1000, 5};
    struct Case {
        MOXNtpTime remaining;
        MOXNtpTime wake;
    };
    // From 31,535,999 s upwards the wait is cut to exactly that many seconds and its fraction is
    // dropped, so the 7 in the second row is lost and frac stays 5. One second less is added in
    // full: 5 + 7 = 12. Of the 400 days, 34,560,000 s, 3,024,001 s remain after the first wait.
    const Case cases[] = {
        {{400 * 86400, 0}, {1000 + 31535999, 5}},
        {{31535999, 7}, {1000 + 31535999, 5}},
        {{31535998, 7}, {1000 + 31535998, 12}},
        {{1, 0}, {1001, 5}},
    };
    for (const Case &c : cases) {
        const MOXNtpTime wake = MOXOsapiSemaphoreI_nextWake(now, c.remaining);
        EXPECT_EQ(wake.sec, c.wake.sec) << c.remaining.sec;
        EXPECT_EQ(wake.frac, c.wake.frac) << c.remaining.sec;
    }
}

TEST(Semaphore, GlobalLockLocksAndUnlocks) {
    EXPECT_EQ(MOXOsapi_global_lock(), 0);
    // The try-lock comes from the thread that already holds the lock, so EBUSY also shows that the
    // lock is not recursive.
    EXPECT_EQ(pthread_mutex_trylock(&gMOXOsapi_GlobalLock), EBUSY);
    EXPECT_EQ(MOXOsapi_global_unlock(), 0);
    // Success proves that the lock was released, but it also takes the lock again, so the next
    // line must give it back for later users in this process.
    EXPECT_EQ(pthread_mutex_trylock(&gMOXOsapi_GlobalLock), 0);
    EXPECT_EQ(pthread_mutex_unlock(&gMOXOsapi_GlobalLock), 0);
}

} // namespace
