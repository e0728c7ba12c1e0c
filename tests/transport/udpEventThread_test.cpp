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

std::atomic<int> g_fired{0};
std::atomic<int> g_lastValue{0};

int onEvent(const MOXEventListener *, MOXNtpTime *, MOXNtpTime *, const MOXNtpTime *,
            const MOXNtpTime *, const MOXNtpTime *, void *storage, REDAWorker *) {
    int value = 0;
    memcpy(&value, storage, sizeof(value));
    g_lastValue = value;
    ++g_fired;
    return 0;
}

const MOXEventListener kListener = {onEvent};

bool waitFor(int count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (g_fired.load() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return g_fired.load() >= count;
}

class UdpEventThread : public ::testing::Test {
  protected:
    void SetUp() override {
        g_fired = 0;
        g_lastValue = 0;
        thread_ = PAVO_Transport_UDP_EventThread_new(nullptr);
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
    PAVO_Transport_UDP_EventThread *thread_ = nullptr;
};

TEST_F(UdpEventThread, DefaultsOwnFactoryAndClock) {
    EXPECT_EQ(0, thread_->factory_given);
    EXPECT_EQ(0, thread_->clock_given);
    EXPECT_NE(nullptr, thread_->worker_factory);
    EXPECT_NE(nullptr, thread_->clock);
}

TEST_F(UdpEventThread, ZeroDelayFiresAndInfiniteNever) {
    ASSERT_EQ(1, post(0xFFFFFFFFll, 0, 7, 0));
    ASSERT_EQ(1, post(0, 0, 5, 0));
    ASSERT_TRUE(waitFor(1, std::chrono::seconds(5)));
    EXPECT_EQ(5, g_lastValue.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, g_fired.load());
}

TEST_F(UdpEventThread, KeyedRepostReplacesPending) {
    // Same listener and 4-byte key: the second post moves the first.
    ASSERT_EQ(1, post(0, 0x40000000u, 9, 4));
    ASSERT_EQ(1, post(0, 0x80000000u, 9, 4));
    ASSERT_TRUE(waitFor(1, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(1, g_fired.load());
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
