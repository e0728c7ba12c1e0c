// The WAN event thread: immediate and never-firing delays, keyed replacement
// of a pending event, and creation with defaults.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "osapi/osapi_thread.h"
#include "reda/reda_worker.h"
#include "transport/transport_udpWan.h"

namespace {

// Firings per storage value.
std::atomic<int> g_fired[16];

int onEvent(const MOXEventListener *, MOXNtpTime *, MOXNtpTime *, const MOXNtpTime *,
            const MOXNtpTime *, const MOXNtpTime *, void *storage, REDAWorker *) {
    int value = 0;
    memcpy(&value, storage, sizeof(value));
    ++g_fired[value & 15];
    return 0;
}

const MOXEventListener kListener = {onEvent};

// A clock that stands still until a test moves it.
std::atomic<int64_t> g_handSeconds{1000};
int handTime(MOXClock *, MOXNtpTime *out) {
    out->sec = g_handSeconds.load();
    out->frac = 0;
    return 1;
}
MOXClock g_handClock = {handTime, nullptr, nullptr, nullptr};

// Waits, with a generous bound, until the value has fired count times.
bool waitFired(int value, int count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_fired[value].load() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return g_fired[value].load() >= count;
}

class UdpEventThread : public ::testing::Test {
  protected:
    void SetUp() override {
        for (std::atomic<int> &n : g_fired) {
            n = 0;
        }
        g_handSeconds = 1000;
        PAVO_Transport_UDP_EventThreadProperty property{};
        property.priority = MOX_OSAPI_THREAD_PRIORITY_DEFAULT;
        property.stack_size = -1;
        property.options = MOX_EVENT_THREAD_OPTIONS_DEFAULT;
        property.cpu = -1;
        property.clock = &g_handClock;
        thread_ = PAVO_Transport_UDP_EventThread_new(&property);
        ASSERT_NE(nullptr, thread_);
    }
    void TearDown() override { EXPECT_EQ(1, PAVO_Transport_UDP_EventThread_delete(thread_)); }
    int post(int64_t sec, uint32_t frac, int value, int length) {
        const MOXNtpTime delay = {sec, frac};
        unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
        memcpy(storage, &value, sizeof(value));
        return PAVO_Transport_UDP_EventThread_post_event(thread_, &delay, &kListener, storage,
                                                         length, nullptr);
    }
    // An event posted now has fired: so has every pass that was under way.
    void sync(int value) {
        ASSERT_EQ(1, post(0, 0, value, 0));
        ASSERT_TRUE(waitFired(value, 1));
    }
    PAVO_Transport_UDP_EventThread *thread_ = nullptr;
};

TEST(UdpEventThreadDefaults, OwnFactoryAndClock) {
    PAVO_Transport_UDP_EventThread *t = PAVO_Transport_UDP_EventThread_new(nullptr);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0, t->factory_given);
    EXPECT_EQ(0, t->clock_given);
    EXPECT_NE(nullptr, t->worker_factory);
    EXPECT_NE(nullptr, t->clock);
    EXPECT_EQ(1, PAVO_Transport_UDP_EventThread_delete(t));
}

TEST_F(UdpEventThread, ZeroDelayFiresAndInfiniteNever) {
    ASSERT_EQ(1, post(0xFFFFFFFFll, 0, 7, 0));
    ASSERT_EQ(1, post(0, 0, 5, 0));
    ASSERT_TRUE(waitFired(5, 1));
    // Long after, the infinite one is still pending.
    g_handSeconds += 1000000;
    sync(6);
    EXPECT_EQ(0, g_fired[7].load());
    EXPECT_EQ(1, g_fired[5].load());
}

TEST_F(UdpEventThread, KeyedRepostReplacesPending) {
    // Same listener and 4-byte key: the second post moves the first. The clock
    // stands still meanwhile, so neither is due before the repost.
    ASSERT_EQ(1, post(0, 0x40000000u, 9, 4));
    ASSERT_EQ(1, post(0, 0x80000000u, 9, 4));
    g_handSeconds += 1;
    ASSERT_TRUE(waitFired(9, 1));
    sync(1);
    EXPECT_EQ(1, g_fired[9].load());
}

TEST(UdpEventThreadProperty, GivenFactoryAndClockStayTheCallers) {
    PAVO_Transport_UDP_EventThreadProperty property{};
    property.priority = MOX_OSAPI_THREAD_PRIORITY_DEFAULT;
    property.stack_size = -1;
    property.options = MOX_EVENT_THREAD_OPTIONS_DEFAULT;
    property.cpu = -1;
    REDAWorkerFactory *factory = REDAWorkerFactory_new(16);
    ASSERT_NE(nullptr, factory);
    property.worker_factory = factory;
    MOXClock *clock = MOXSystemClock_new();
    ASSERT_NE(nullptr, clock);
    property.clock = clock;
    strcpy(property.thread_name, "kVx#####UDP4Evt");
    PAVO_Transport_UDP_EventThread *t = PAVO_Transport_UDP_EventThread_new(&property);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(1, t->factory_given);
    EXPECT_EQ(1, t->clock_given);
    EXPECT_EQ(1, PAVO_Transport_UDP_EventThread_delete(t));
    MOXNtpTime now{};
    EXPECT_EQ(1, clock->getTime(clock, &now)); // still alive
    MOXSystemClock_delete(clock);
    REDAWorkerFactory_delete(factory);
}

} // namespace
