// The reusable barrier and the timed reader-writer lock.
#include "osapi/osapi_barrier.h"
#include "osapi/osapi_rwLock.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_time.h"

#include "support/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int OK = MOX_OSAPI_SEMAPHORE_STATUS_OK;

// Polls every millisecond, up to 10000 times, because a started thread reaches the barrier at an
// unknown moment. The ASSERT ends only this helper: after a failure the calling test goes on.
void waitForWaiters(MOXOsapiBarrier *barrier, int32_t count) {
    for (int i = 0; i < 10000 && MOXOsaopiBarrier_getCurrentWaitCount(barrier) != count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(MOXOsaopiBarrier_getCurrentWaitCount(barrier), count);
}

TEST(Barrier, SizeBelowTwoIsRefused) {
    pavo::test::LogCapture log;
    EXPECT_EQ(MOXOsapiBarrier_new(1), nullptr);
    EXPECT_EQ(MOXOsapiBarrier_new(0), nullptr);
    EXPECT_EQ(log.count("invalid barrier size. It must be a number >= 2"), 2);
}

TEST(Barrier, HoldsUntilTheLastArrivesAndIsReusable) {
    MOXOsapiBarrier *barrier = MOXOsapiBarrier_new(3);
    ASSERT_NE(barrier, nullptr);
    EXPECT_EQ(MOXOsaopiBarrier_getCurrentWaitCount(barrier), 0);
    constexpr int kRounds = 20;
    // One counter per round, so that a thread already in the next round cannot disturb the check
    // of the round before.
    std::atomic<int> arrived[kRounds] = {};
    std::atomic<bool> early{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                // Counted before the wait. Whoever leaves the barrier must therefore see all three
                // arrivals of that round.
                arrived[r].fetch_add(1);
                EXPECT_EQ(MOXOsapiBarrier_wait(barrier), OK);
                // Nobody passes round r before all three have reached it.
                if (arrived[r].load() != 3) {
                    early.store(true);
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_FALSE(early.load());
    EXPECT_EQ(MOXOsaopiBarrier_getCurrentWaitCount(barrier), 0);
    MOXOsapiBarrier_delete(barrier);
}

TEST(Barrier, TwoWaitForAThird) {
    MOXOsapiBarrier *barrier = MOXOsapiBarrier_new(3);
    std::atomic<int> passed{0};
    std::thread a([&] { MOXOsapiBarrier_wait(barrier), passed.fetch_add(1); });
    std::thread b([&] { MOXOsapiBarrier_wait(barrier), passed.fetch_add(1); });
    waitForWaiters(barrier, 2);
    // Gives a thread that was wrongly let through the time to raise passed before it is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(passed.load(), 0);
    // The main thread is the third arrival and so releases the other two.
    EXPECT_EQ(MOXOsapiBarrier_wait(barrier), OK);
    a.join();
    b.join();
    EXPECT_EQ(passed.load(), 2);
    MOXOsapiBarrier_delete(barrier);
}

TEST(Barrier, ShrinkingToTheWaitersReleasesThem) {
    MOXOsapiBarrier *barrier = MOXOsapiBarrier_new(3);
    std::thread a([&] { EXPECT_EQ(MOXOsapiBarrier_wait(barrier), OK); });
    std::thread b([&] { EXPECT_EQ(MOXOsapiBarrier_wait(barrier), OK); });
    waitForWaiters(barrier, 2);
    {
        pavo::test::LogCapture log;
        // Size 1 is less than the two threads already waiting. The call is refused and the old
        // size 3 stays in force.
        EXPECT_EQ(MOXOsapiBarrier_setSize(barrier, 1), MOX_OSAPI_SEMAPHORE_STATUS_ERROR);
        EXPECT_EQ(log.count("current number of threads waiting is bigger than the new size"), 1);
    }
    EXPECT_EQ(barrier->size, 3);
    // Now the size equals the number of waiters, so the round completes without another arrival.
    // If setSize did not release them, the joins below would hang.
    EXPECT_EQ(MOXOsapiBarrier_setSize(barrier, 2), OK);
    a.join();
    b.join();
    EXPECT_EQ(MOXOsaopiBarrier_getCurrentWaitCount(barrier), 0);
    // The new size holds for the next round.
    std::thread c([&] { EXPECT_EQ(MOXOsapiBarrier_wait(barrier), OK); });
    EXPECT_EQ(MOXOsapiBarrier_wait(barrier), OK);
    c.join();
    MOXOsapiBarrier_delete(barrier);
}

TEST(RWLock, ErrorCodesFromPosix) {
    // The codes run from 0 to 8 for the listed errors. Others, here ENOENT and -1, fall into the
    // general error 9.
    const std::pair<int, int> cases[] = {{0, 0},      {ETIMEDOUT, 1}, {EAGAIN, 2}, {EINVAL, 3},
                                         {ENOMEM, 4}, {EPERM, 5},     {EBUSY, 6},  {EDEADLK, 7},
                                         {EFAULT, 8}, {ENOENT, 9},    {-1, 9}};
    for (const auto &[error, code] : cases) {
        EXPECT_EQ(MOXOsapiConcurrencyErrorCode_fromErrno(error), code) << error;
    }
    // Semaphore results map onto the same numbers: OK is 0, a time-out 1 and an error 9.
    EXPECT_EQ(MOXOsapiRWLock_fromSemaphoreStatus(MOX_OSAPI_SEMAPHORE_STATUS_OK), 0);
    EXPECT_EQ(MOXOsapiRWLock_fromSemaphoreStatus(MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT), 1);
    EXPECT_EQ(MOXOsapiRWLock_fromSemaphoreStatus(MOX_OSAPI_SEMAPHORE_STATUS_ERROR), 9);
}

TEST(RWLock, ReadersShareWritersExclude) {
    MOXOsapiRWLock *lock = MOXOsapiRWLock_new();
    ASSERT_NE(lock, nullptr);
    MOXNtpTime shortWait;
    // 30,000,000 ns are 30 ms: short enough for the calls that are meant to time out.
    MOXNtpTime_packFromNanosec(shortWait, 0, 30000000);
    // Held by the main thread until other has been joined, which is why the writer in that thread
    // cannot get in.
    ASSERT_EQ(MOXOsapiRWLock_lockReadLock(lock, nullptr), MOX_OSAPI_CONCURRENCY_OK);
    std::thread other([&] {
        // A second reader gets in; a writer times out and holds nothing.
        EXPECT_EQ(MOXOsapiRWLock_lockReadLock(lock, &shortWait), MOX_OSAPI_CONCURRENCY_OK);
        EXPECT_EQ(MOXOsapiRWLock_unlockReadLock(lock), MOX_OSAPI_CONCURRENCY_OK);
        EXPECT_EQ(MOXOsapiRWLock_lockWriteLock(lock, &shortWait), MOX_OSAPI_CONCURRENCY_TIMEOUT);
    });
    other.join();
    {
        pavo::test::LogCapture log;
        // Only a read lock is held here. The refused call must leave it alone, which the
        // successful unlockReadLock below confirms.
        EXPECT_EQ(MOXOsapiRWLock_unlockWriteLock(lock), MOX_OSAPI_CONCURRENCY_ERROR);
        EXPECT_EQ(log.count("no writer is holding the lock"), 1);
    }
    EXPECT_EQ(MOXOsapiRWLock_unlockReadLock(lock), MOX_OSAPI_CONCURRENCY_OK);

    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    ASSERT_EQ(MOXOsapiRWLock_lockWriteLock(lock, &infinite), MOX_OSAPI_CONCURRENCY_OK);
    std::thread reader([&] {
        EXPECT_EQ(MOXOsapiRWLock_lockReadLock(lock, &shortWait), MOX_OSAPI_CONCURRENCY_TIMEOUT);
    });
    reader.join();
    EXPECT_EQ(MOXOsapiRWLock_unlockWriteLock(lock), MOX_OSAPI_CONCURRENCY_OK);
    MOXOsapiRWLock_delete(lock);
    // Deleting a null lock is accepted.
    MOXOsapiRWLock_delete(nullptr);
}

// Writers serialise a shared counter that readers only look at.
TEST(RWLock, WritersSerialiseUnderContention) {
    MOXOsapiRWLock *lock = MOXOsapiRWLock_new();
    // A plain int on purpose: the lock is its only protection, so writers that overlapped could
    // lose increments.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Threads 0 and 2 write and 1 and 3 read, so the final count is 2 x 200 = 400.
                if (t % 2 == 0) {
                    // Inside a thread a failed ASSERT leaves only the lambda. The other threads
                    // carry on and the joins still return.
                    ASSERT_EQ(MOXOsapiRWLock_lockWriteLock(lock, nullptr), 0);
                    ++counter;
                    ASSERT_EQ(MOXOsapiRWLock_unlockWriteLock(lock), 0);
                } else {
                    ASSERT_EQ(MOXOsapiRWLock_lockReadLock(lock, nullptr), 0);
                    EXPECT_GE(counter, 0);
                    ASSERT_EQ(MOXOsapiRWLock_unlockReadLock(lock), 0);
                }
            }
        });
    }
    // The joins must come before counter is read, since the main thread takes no lock for that.
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 400);
    MOXOsapiRWLock_delete(lock);
}

} // namespace
