// The service listener set from an application thread while the
// participant's event thread runs the posted notifications: the pair is
// read consistently and the service shuts down and goes cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "event/event_activeDatabase.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/psServiceStandIns.hpp"
#include "psServiceFixture.h"

namespace {

using PsThreads = pstest::PsServiceFixture;

std::atomic<int> gNotifications{0};

TEST_F(PsThreads, ServiceListenerWhileTheEventThreadNotifies) {
    static REDADatabase *database = nullptr;
    static REDAWorker *worker = nullptr;
    database = env_.database();
    worker = worker_;
    MOXEventTimer timer{};
    timer.wakeup = [](MOXEventTimer *) -> int {
        return REDADatabase_cleanup(database, nullptr, worker);
    };
    MOXEventActiveDatabase active{};
    active.database = database;
    active.timer = &timer;
    property_.passiveFacade = 0;
    property_.facadeProperty.shutdownPollPeriod = MOXNtpTime{0, 4294967};
    participant_ =
        PRESParticipant_new(&guid_, configurator_, env_.factory(), &active, clock_.clock(), nullptr,
                            participantArea_, topicArea_, recordArea_, nullptr, nullptr, &property_,
                            nullptr, 0, nullptr, nullptr, nullptr, nullptr, worker_);
    ASSERT_NE(participant_, nullptr);
    const pavo::pres::PsServiceStandInHooks saved = pavo::pres::psServiceStandInHooks();
    gNotifications = 0;
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    // The notification's handler, counted on its way.
    service_->eventListeners[PRES_PS_SERVICE_EVENT_NOTIFY_SERVICE_LISTENER].onEvent =
        [](const MOXEventListener *listener, MOXNtpTime *newTime, MOXNtpTime *newSnooze,
           const MOXNtpTime *now, const MOXNtpTime *time, const MOXNtpTime *snooze, void *storage,
           REDAWorker *worker) {
            gNotifications.fetch_add(1);
            return PRESPsService_onNotifyPsServiceListener(listener, newTime, newSnooze, now, time,
                                                           snooze, storage, worker);
        };
    ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                  &service_->parent, nullptr, worker_),
              1);
    int listeners[2] = {};
    constexpr int kPosts = 200;
    std::thread application([&] {
        for (int i = 0; i < kPosts; ++i) {
            const auto set = pstest::slot<PRESServiceSetServiceListenerFnc>(
                service_, PRES_SERVICE_SLOT_SET_SERVICE_LISTENER);
            EXPECT_EQ(set(&service_->parent, &listeners[i % 2], 1u + (i % 2)), 1);
        }
    });
    application.join();
    for (int i = 0; i < 500 && gNotifications.load() < kPosts; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(gNotifications.load(), kPosts);
    void *listener = nullptr;
    uint32_t mask = 0;
    PRESPsService_getServiceListenerAndMask(service_, &listener, &mask);
    EXPECT_EQ(listener, &listeners[(kPosts - 1) % 2]);
    EXPECT_EQ(mask, 1u + ((kPosts - 1) % 2));
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_preShutdown(participant_, worker_), 1);
    EXPECT_EQ(PRESParticipant_preShutdownWakeup(participant_, &failReason, worker_), 1);
    destroyService(service_);
    pavo::pres::psServiceStandInHooks() = saved;
    EXPECT_EQ(PRESParticipant_shutdown(participant_, &failReason, worker_), 1);
    EXPECT_EQ(PRESParticipant_delete(participant_, &failReason, worker_), 1);
    participant_ = nullptr;
    cleanup();
}

} // namespace
