// Layouts of the job dispatcher's records that outer libraries fill or read:
// the properties they pass in, and the scheduled job that agent functions walk.
#include <gtest/gtest.h>

#include <cstddef>

#include "event/event_jobDispatcher.h"

static_assert(sizeof(MOXEventJobDispatcherProperty) == 88);
static_assert(offsetof(MOXEventJobDispatcherProperty, definedJobGrowth) == 4);
static_assert(offsetof(MOXEventJobDispatcherProperty, tokenBucketGrowth) == 64);
static_assert(offsetof(MOXEventJobDispatcherProperty, participantName) == 76);
static_assert(offsetof(MOXEventJobDispatcherProperty, threadStopTimeout) == 84);

// Starting function first: the order differs from the generator's listener.
static_assert(offsetof(MOXEventJobDispatcherThreadListener, onStarted) == 0);
static_assert(offsetof(MOXEventJobDispatcherThreadListener, onStopped) == 16);
static_assert(sizeof(MOXEventJobDispatcherThreadListener) == 32);

static_assert(sizeof(MOXEventJobDispatcherGroupProperty) == 12);
static_assert(sizeof(MOXEventJobDispatcherTokenBucketProperty) == 40);
static_assert(offsetof(MOXEventJobDispatcherTokenBucketProperty, tokensLeakedPerPeriod) == 16);
static_assert(offsetof(MOXEventJobDispatcherTokenBucketProperty, period) == 24);
static_assert(offsetof(MOXEventJobDispatcherThreadProperty, thread) == 4);

// Agent functions read the first four members of each scheduled job.
static_assert(offsetof(MOXEventJobDispatcherScheduledJob, groupAttribute) == 0);
static_assert(offsetof(MOXEventJobDispatcherScheduledJob, jobInfo) == 8);
static_assert(offsetof(MOXEventJobDispatcherScheduledJob, data) == 16);
static_assert(offsetof(MOXEventJobDispatcherScheduledJob, remainingCost) == 24);
static_assert(offsetof(MOXEventJobDispatcherScheduledJob, dataArea) == 28);
static_assert(sizeof(MOXEventJobDispatcherScheduledJob) == 144);

static_assert(offsetof(MOXEventJobDispatcherDefinedJob, info) == 28);
static_assert(offsetof(MOXEventJobDispatcherGroup, attribute) == 28);
static_assert(offsetof(MOXEventJobDispatcherAgent, attribute) == 36);
static_assert(offsetof(MOXEventJobDispatcher, tokenEventListener) == 88);
static_assert(offsetof(MOXEventJobDispatcher, eventGenerator) == 96);

TEST(EventJobDispatcherLayout, AttributeSizes) {
    EXPECT_EQ(sizeof(MOXEventJobDispatcherGroup{}.attribute), 64u);
    EXPECT_EQ(sizeof(MOXEventJobDispatcherAgent{}.priorityValue), 12u);
    EXPECT_EQ(sizeof(MOXEventJobDispatcherAgent{}.ownerWord), 8u);
}
