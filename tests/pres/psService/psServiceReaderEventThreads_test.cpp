// A reader's availability and commit-retry events fire on an event thread
// while another thread delivers samples to the same reader from new remote
// writers, each of which starts an availability wait (for the tsan preset:
// the record and the event generator are the only shared state).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "../psReaderQueue/psReaderQueueFixture.h"
#include "../readerQueue/virtualWriterListFixture.h"
#include "commend/commend_facade.h"
#include "event/event_passiveGenerator.h"
#include "pres/pres_psReader.h"
#include "psReaderEnableFixture.h"

namespace {

constexpr int kReaderEventThreadsRetryCommitListener = 25;

class ReaderEventThreads : public pstest::ReaderEnableFixture {};

TEST_F(ReaderEventThreads, EventsFireWhileSamplesArrive) {
    start();
    // The counter type's operations behind the registered plugin.
    pavo::test::CounterType::reset();
    const PRESTypePlugin counter = pavo::test::CounterType::plugin();
    type_->plugin.getSample = counter.getSample;
    type_->plugin.returnSample = counter.returnSample;
    type_->plugin.createSample = counter.createSample;
    type_->plugin.destroySample = counter.destroySample;
    type_->plugin.copySample = counter.copySample;
    type_->plugin.deserialize = counter.deserialize;
    pavo::test::vwl::EndpointGroups groups{{"relay", 1}};
    ReaderProperty p;
    p->availability.enableRequiredGroups = 1;
    p->availability.requiredMatchedEndpointGroups = groups.sequence();
    p->availability.maxEndpointAvailabilityWaitingTime = MOXNtpTime{0, 1};
    p->availability.maxDataAvailabilityWaitingTime = MOXNtpTime{0, 1};
    p->resourceLimits.sampleCount = {4, -1, -1};
    PRESLocalEndpoint *r = reader(subscriber(), 0x104, &p);
    ASSERT_EQ(enable(r), 1);
    auto *handle = reinterpret_cast<PRESPsReader *>(r);

    REDAWorker *receiveWorker = REDAWorkerFactory_createWorker(env_.factory(), "rcv");
    REDAWorker *eventWorker = REDAWorkerFactory_createWorker(env_.factory(), "evt");
    ASSERT_NE(receiveWorker, nullptr);
    ASSERT_NE(eventWorker, nullptr);
    auto *generator =
        reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    constexpr int kWriters = 40;
    constexpr uint32_t kSamplesPerWriter = 5;

    std::thread receive([&] {
        for (int w = 0; w < kWriters; ++w) {
            const MIGRtpsGuid writer = pavo::test::vwl::guid(0x1000u + static_cast<uint32_t>(w));
            if (!PRESPsReader_addRemoteWriterQueue(handle, &writer, nullptr, receiveWorker)) {
                continue;
            }
            for (uint32_t sn = 1; sn <= kSamplesPerWriter; ++sn) {
                pstest::ReceivedData d(sn, {sn});
                if (PRESPsReader_addSampleToRemoteWriterQueue(handle, &d.record, &writer,
                                                              receiveWorker)) {
                    ++delivered;
                }
            }
            (void)PRESPsReader_deleteRemoteWriterQueue(handle, &writer, receiveWorker);
        }
        done = true;
    });
    std::thread events([&] {
        const MOXEventListener *retry = reinterpret_cast<const MOXEventListener *>(
            &service_->eventListeners[kReaderEventThreadsRetryCommitListener]);
        unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, &r->head.selfReference, sizeof(r->head.selfReference));
        MOXEventActivityContextStorage activity{};
        activity.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
        activity.entry.record.format = "FINSIH DR";
        const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
        MOXEventGenerator *g = service_->facade->eventGenerator;
        while (!done.load()) {
            (void)g->postEvent(g, &zero, &zero, retry, storage, 32, &activity);
            (void)MOXEventPassiveGenerator_fire(generator, eventWorker);
            std::this_thread::yield();
        }
        (void)MOXEventPassiveGenerator_fire(generator, eventWorker);
    });
    receive.join();
    events.join();
    EXPECT_GT(delivered.load(), 0);
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), receiveWorker, worker_);
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), eventWorker, worker_);
}

} // namespace
