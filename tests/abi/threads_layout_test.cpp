// Layouts of the records that outer libraries build or read: semaphore
// properties, CPU bitmaps, thread records, thread factories, contexts, clocks.
#include "clock/clock_clock.h"
#include "osapi/osapi_barrier.h"
#include "osapi/osapi_context.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_thread.h"
#include "osapi/osapi_threadFactory.h"

#include <gtest/gtest.h>

#include <cstddef>

static_assert(sizeof(MOXOsapiSemaphoreProperty) == 8);
static_assert(offsetof(MOXOsapiSemaphoreProperty, initialCount) == 4);
static_assert(sizeof(MOXOsapiCpuBitmap) == 32 * 4 + 12);
static_assert(offsetof(MOXOsapiCpuBitmap, rotation) == 128);
static_assert(offsetof(MOXOsapiCpuBitmap, cpuCount) == 132);
static_assert(offsetof(MOXOsapiCpuBitmap, threadIndex) == 136);
static_assert(offsetof(MOXOsapiThread, handle) == 0 && sizeof(pthread_t) == 8);
static_assert(offsetof(MOXOsapiThread, kernelId) == 8);
static_assert(offsetof(MOXOsapiJoinableThread, thread) == 0);
static_assert(offsetof(MOXOsapiJoinableThread, exitSemaphore) == 16);
static_assert(offsetof(MOXOsapiJoinableThread, worker) == 40);
static_assert(offsetof(MOXOsapiThreadFactory, createThread) == 0);
static_assert(offsetof(MOXOsapiThreadFactory, destroyThread) == 8);
static_assert(offsetof(MOXOsapiThreadFactory, userObject) == 16);
static_assert(offsetof(MOXOsapiBarrier, size) == 24);
static_assert(offsetof(MOXOsapiBarrier, currentWaitCount) == 28);
static_assert(offsetof(MOXOsapiContext, capacity) == 8);
static_assert(offsetof(MOXOsapiContext, depth) == 12);
static_assert(offsetof(MOXOsapiContext, category) == 24);
static_assert(offsetof(MOXOsapiActivityContextRecord, format) == 8);
static_assert(offsetof(MOXClock, getTime) == 0);
static_assert(offsetof(MOXClock, getResolution) == 8);
static_assert(offsetof(MOXClock, getRequiredCallPeriod) == 16);
static_assert(offsetof(MOXClock, reset) == 24);
static_assert(offsetof(MOXSystemClock, parent) == 0);
static_assert(offsetof(MOXMockClock, parent) == 0);
static_assert(offsetof(MOXMockClock, stoppedTime) == 32);
static_assert(sizeof(MOXMockClockProperty) == 8);

TEST(Layout, ThreadAndClockRecords) {
    // Every clock starts with the four operations, so any clock is a MOXClock.
    EXPECT_EQ(offsetof(MOXHighResolutionClock, systemClock), sizeof(MOXClock));
    EXPECT_EQ(offsetof(MOXMonotonicClock, epochRange), sizeof(MOXClock));
    EXPECT_EQ(MOX_OSAPI_THREAD_PRIORITY_DEFAULT, static_cast<int32_t>(0xFF676981));
}
