// Posting a timed event: the wake-up of the event thread next to the binary
// semaphore it used to give, the post of an event due now through the
// passive generator's shared posting rules, and the whole round trip of a
// post that wakes a sleeping event thread until its listener has run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>

#include "clock/clock_clock.h"
#include "event/event_activeGenerator.h"
#include "event/event_passiveGenerator.h"
#include "event/event_timer.h"
#include "osapi/osapi_semaphore.h"
#include "reda/reda_worker.h"

namespace {

constexpr MOXNtpTime kZero = {0, 0};

// The wake-up of a thread that is awake: what a post pays when the event
// thread is firing or already woken. The zero sleep uses it up again.
void smartTimerWakeupAwake(benchmark::State &state) {
    MOXEventTimer *timer = MOXEventSmartTimer_new();
    for (auto _ : state) {
        timer->wakeup(timer);
        timer->sleep(timer, &kZero);
    }
    MOXEventSmartTimer_delete(timer);
}
BENCHMARK(smartTimerWakeupAwake);

// The yardstick: the same pair on a binary semaphore, the timer's former way.
void binarySemaphoreGiveAwake(benchmark::State &state) {
    MOXOsapiSemaphore *semaphore = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    for (auto _ : state) {
        MOXOsapiSemaphore_give(semaphore);
        MOXOsapiSemaphore_take(semaphore, &kZero);
    }
    MOXOsapiSemaphore_delete(semaphore);
}
BENCHMARK(binarySemaphoreGiveAwake);

int dropEvent(const MOXEventListener *, MOXNtpTime *, MOXNtpTime *, const MOXNtpTime *,
              const MOXNtpTime *, const MOXNtpTime *, void *, REDAWorker *) {
    return 0;
}

// A keyed event due now posted on a generator that holds a few events of
// others, then fired and dropped: the held message's flush, without a thread.
void passivePostDueNowAndFire(benchmark::State &state) {
    MOXClock *clock = MOXSystemClock_new();
    MOXEventPassiveGenerator *generator = MOXEventPassiveGenerator_new(clock, nullptr, nullptr);
    auto *g = reinterpret_cast<MOXEventGenerator *>(generator);
    const MOXEventListener others = {dropEvent};
    const MOXEventListener flush = {dropEvent};
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    const MOXNtpTime far = {0x7FFFFFFFll, 0};
    for (int i = 0; i < 6; ++i) {
        storage[0] = static_cast<unsigned char>(i);
        g->postEvent(g, &far, &kZero, &others, storage, 8, nullptr);
    }
    storage[0] = 0xFF;
    for (auto _ : state) {
        g->postEvent(g, &kZero, &kZero, &flush, storage, 8, nullptr);
        MOXEventPassiveGenerator_fire(generator, nullptr);
    }
    MOXEventPassiveGenerator_delete(generator);
    MOXSystemClock_delete(clock);
}
BENCHMARK(passivePostDueNowAndFire);

struct CountingListener {
    MOXEventListener listener{&CountingListener::onEvent};
    std::atomic<uint64_t> calls{0};
    static int onEvent(const MOXEventListener *l, MOXNtpTime *, MOXNtpTime *, const MOXNtpTime *,
                       const MOXNtpTime *, const MOXNtpTime *, void *, REDAWorker *) {
        reinterpret_cast<CountingListener *>(const_cast<MOXEventListener *>(l))
            ->calls.fetch_add(1, std::memory_order_release);
        return 0;
    }
};

// Post an event due now to an event thread asleep for a far one, and wait
// until it has fired: the wake-up, the thread's pass and its sleep again.
void activePostWakesASleepingThread(benchmark::State &state) {
    REDAWorkerFactory *factory = REDAWorkerFactory_new(64);
    MOXClock *clock = MOXSystemClock_new();
    MOXEventTimer *timer = MOXEventSmartTimer_new();
    std::atomic<int> stopped{0};
    MOXEventActiveObjectListener threadListener{};
    threadListener.onStopped = [](void *, void *param, REDAWorker *) {
        static_cast<std::atomic<int> *>(param)->store(1);
    };
    threadListener.stoppedParam = &stopped;
    MOXEventActiveGenerator *generator = MOXEventActiveGenerator_new(
        "benchEvt", factory, clock, timer, &threadListener, nullptr, nullptr, nullptr);
    auto *g = reinterpret_cast<MOXEventGenerator *>(generator);
    CountingListener far;
    CountingListener now;
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    const MOXNtpTime later = {0x7FFFFFFFll, 0};
    g->postEvent(g, &later, &kZero, &far.listener, storage, 0, nullptr);
    uint64_t fired = 0;
    for (auto _ : state) {
        g->postEvent(g, &kZero, &kZero, &now.listener, storage, 8, nullptr);
        ++fired;
        while (now.calls.load(std::memory_order_acquire) < fired) {
        }
    }
    MOXEventActiveGenerator_shutdown(generator, nullptr);
    while (stopped.load() == 0) {
    }
    MOXEventActiveGenerator_delete(generator);
    MOXEventSmartTimer_delete(timer);
    MOXSystemClock_delete(clock);
    REDAWorkerFactory_delete(factory);
}
BENCHMARK(activePostWakesASleepingThread)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
