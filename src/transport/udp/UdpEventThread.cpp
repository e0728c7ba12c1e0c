// The WAN transport's event thread: deferred binding-ping wake-ups and the
// processing of received pings run here, off the receive thread.
#include <cstring>

#include "log/TransportLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_semaphore.h"
#include "reda/reda_worker.h"
#include "transport/transport_udpWan.h"
#include "udp/UdpSubmodule.h"

namespace {

constexpr int64_t kSecMax = 0xFFFFFFFFll;

MOXEventActiveGeneratorProperty generatorDefaults() {
    MOXEventActiveGeneratorProperty property;
    memset(&property, 0, sizeof(property));
    property.eventGrowth = {100, PAVO_TRANSPORT_UDP_WAN_PENDING_EVENT_MAX, -1};
    property.eventTimeout = {kSecMax, 0};
    property.thread.priority = MOX_OSAPI_THREAD_PRIORITY_DEFAULT;
    property.thread.stackSize = -1;
    property.thread.options = MOX_EVENT_THREAD_OPTIONS_DEFAULT;
    memcpy(property.participantName, "#####", 6);
    property.maxEventInterval = {kSecMax, 0xFFFFFFFFu};
    return property;
}

void deleteClock(MOXClock *clock) {
    if (MOXMonotonicClockUtility_isSupported()) {
        MOXMonotonicClock_delete(clock);
    } else {
        MOXSystemClock_delete(clock);
    }
}

// Frees everything but a generator still running.
void release(PAVO_Transport_UDP_EventThread *self) {
    if (self->clock != nullptr && !self->clock_given) {
        deleteClock(self->clock);
    }
    if (self->worker_factory != nullptr && !self->factory_given) {
        REDAWorkerFactory_delete(self->worker_factory);
    }
    if (self->smart_timer != nullptr) {
        MOXEventSmartTimer_delete(self->smart_timer);
    }
    if (self->stop_semaphore != nullptr) {
        MOXOsapiSemaphore_delete(self->stop_semaphore);
    }
    MOXOsapiHeap_freeStructure(self);
}

} // namespace

extern "C" {

// Saturating: a delay past the clock's range never fires.
static MOXNtpTime addDelay(const MOXNtpTime &now, const MOXNtpTime &delay) {
    if (now.sec > kSecMax - 1 || delay.sec > kSecMax - 1) {
        return {kSecMax, 0xFFFFFFFFu};
    }
    int64_t sec = now.sec + delay.sec;
    uint64_t frac = static_cast<uint64_t>(now.frac) + delay.frac;
    if (frac > 0xFFFFFFFFull) {
        frac -= 0x100000000ull;
        if (sec >= kSecMax) {
            return {kSecMax, 0xFFFFFFFFu};
        }
        ++sec;
    }
    if (sec > kSecMax) {
        sec = kSecMax;
    } else if (sec < -kSecMax) {
        sec = -kSecMax;
    }
    return {sec, static_cast<uint32_t>(frac)};
}

void PAVO_Transport_UDP_EventThread_on_stop_generator(void *, void *data, struct REDAWorker *) {
    auto *self = static_cast<PAVO_Transport_UDP_EventThread *>(data);
    if (MOXOsapiSemaphore_give(self->stop_semaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}

PAVO_Transport_UDP_EventThread *
PAVO_Transport_UDP_EventThread_new(const PAVO_Transport_UDP_EventThreadProperty *property) {
    PAVO_Transport_UDP_EventThread *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, PAVO_Transport_UDP_EventThread);
    if (self == nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                    static_cast<int>(sizeof(PAVO_Transport_UDP_EventThread)));
        return nullptr;
    }
    memset(self, 0, sizeof(*self));
    MOXEventActiveGeneratorProperty generatorProperty = generatorDefaults();
    const char *threadName = nullptr;
    const int32_t *guidPrefix = nullptr;
    if (property != nullptr) {
        generatorProperty.thread.priority = property->priority;
        generatorProperty.thread.stackSize = property->stack_size;
        generatorProperty.thread.options = property->options;
        if (property->cpu >= 0 && property->cpu < 32) {
            generatorProperty.thread.cpuBitmap.bits[0] |= 1u << property->cpu;
            generatorProperty.thread.cpuBitmap.cpuCount = 1;
        }
        if (property->worker_factory != nullptr) {
            self->worker_factory = property->worker_factory;
            self->factory_given = 1;
        }
        if (property->clock != nullptr) {
            self->clock = property->clock;
            self->clock_given = 1;
        }
        if (property->thread_name[0] != '\0') {
            threadName = property->thread_name;
        }
        guidPrefix = property->guid_prefix;
    }
    const char *failed = nullptr;
    if (self->worker_factory == nullptr &&
        (self->worker_factory = REDAWorkerFactory_new(16)) == nullptr) {
        failed = "worker factory";
    } else if (self->clock == nullptr && (self->clock = MOXMonotonicClockUtility_isSupported()
                                                            ? MOXMonotonicClock_new()
                                                            : MOXSystemClock_new()) == nullptr) {
        failed = "clock";
    } else if ((self->smart_timer = MOXEventSmartTimer_new()) == nullptr) {
        failed = "timer";
    } else if ((self->stop_semaphore =
                    MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr)) == nullptr) {
        failed = "binary semaphore";
    } else {
        self->stop_listener.onStopped = PAVO_Transport_UDP_EventThread_on_stop_generator;
        self->stop_listener.stoppedParam = self;
        self->event_generator = MOXEventActiveGenerator_new(
            threadName, self->worker_factory, self->clock, self->smart_timer, &self->stop_listener,
            &generatorProperty, nullptr, guidPrefix);
        if (self->event_generator == nullptr) {
            failed = "event generator";
        }
    }
    if (failed != nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, failed);
        release(self);
        return nullptr;
    }
    return self;
}

int PAVO_Transport_UDP_EventThread_delete(PAVO_Transport_UDP_EventThread *self) {
    if (self == nullptr) {
        return 1;
    }
    if (self->event_generator != nullptr) {
        if (!MOXEventActiveGenerator_shutdown(self->event_generator, nullptr)) {
            PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                                        "event generator");
            return 0;
        }
        const MOXNtpTime wait = {10, 0};
        if (MOXOsapiSemaphore_take(self->stop_semaphore, &wait) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
            PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
            return 0;
        }
        MOXEventActiveGenerator_delete(self->event_generator);
        self->event_generator = nullptr;
    }
    release(self);
    return 1;
}

int PAVO_Transport_UDP_EventThread_post_event(
    PAVO_Transport_UDP_EventThread *self, const struct MOXNtpTime *delay,
    const struct MOXEventListener *listener, const void *storage, int storage_length,
    const struct MOXEventActivityContextStorage *activity) {
    MOXNtpTime now{};
    if (!self->clock->getTime(self->clock, &now)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getTime");
        return 0;
    }
    const MOXNtpTime zero = {0, 0};
    const MOXNtpTime time = addDelay(now, delay != nullptr ? *delay : zero);
    // The generator reads 64 bytes of storage: a shorter keyed storage is padded.
    unsigned char copy[MOX_EVENT_STORAGE_SIZE] = {};
    const int length = storage_length > 0 ? storage_length : 0;
    if (length > MOX_EVENT_STORAGE_SIZE) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return 0;
    }
    const void *posted = storage;
    if (storage != nullptr && length > 0) {
        memcpy(copy, storage, static_cast<size_t>(length));
        posted = copy;
    }
    if (!self->event_generator->postEvent(
            reinterpret_cast<MOXEventGenerator *>(self->event_generator), &time, &zero, listener,
            posted, length, activity)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return 0;
    }
    return 1;
}

} // extern "C"
