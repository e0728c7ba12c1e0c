// The passive generator: events fire when the owner calls fire.
#include "event/event_passiveGenerator.h"

#include "clock/clock_log.h"
#include "generator/GeneratorPass.h"
#include "log/EventLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_semaphore.h"

namespace {

constexpr int kSubmodule = MOX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR;

using Lock = pavo::event::generator::MutexGuard<kSubmodule>;

} // namespace

extern "C" {

struct MOXEventPassiveGenerator *
MOXEventPassiveGenerator_new(struct MOXClock *clock,
                             const struct MOXEventPassiveGeneratorProperty *property,
                             const int32_t *identity) {
    if (clock == nullptr) {
        MOXEventLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    struct MOXEventPassiveGenerator *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXEventPassiveGenerator);
    if (self == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              (int)sizeof(struct MOXEventPassiveGenerator));
        return nullptr;
    }
    pavo::event::generator::initIdentity(&self->identity, identity);
    const struct MOXEventPassiveGeneratorProperty defaults =
        MOX_EVENT_PASSIVE_GENERATOR_PROPERTY_DEFAULT;
    self->property = property != nullptr ? *property : defaults;
    struct REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    poolProperty.growth = self->property.eventGrowth;
    self->eventPool =
        REDAFastBufferPool_newWithParams((int)sizeof(struct MOXEvent), 8, nullptr, nullptr, nullptr,
                                         nullptr, &poolProperty, "struct MOXEvent", 0);
    if (self->eventPool == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "fastBufferPool");
        MOXEventPassiveGenerator_delete(self);
        return nullptr;
    }
    REDAInlineList_initialize(&self->pending);
    REDAInlineList_initialize(&self->firing);
    self->mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (self->mutex == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "mutex");
        MOXEventPassiveGenerator_delete(self);
        return nullptr;
    }
    self->clock = clock;
    self->postEvent = MOXEventPassiveGenerator_postEvent;
    self->postHook = nullptr;
    self->postHookParam = nullptr;
    return self;
}

void MOXEventPassiveGenerator_delete(struct MOXEventPassiveGenerator *self) {
    if (self == nullptr) {
        return;
    }
    if (self->eventPool != nullptr) {
        pavo::event::generator::releaseAllEA(self->eventPool, &self->pending);
        pavo::event::generator::releaseAllEA(self->eventPool, &self->firing);
        REDAFastBufferPool_delete(self->eventPool);
    }
    MOXOsapiSemaphore_delete(self->mutex);
    MOXOsapiHeap_freeStructure(self);
}

int MOXEventPassiveGenerator_postEvent(struct MOXEventGenerator *generator,
                                       const struct MOXNtpTime *time,
                                       const struct MOXNtpTime *snooze,
                                       const struct MOXEventListener *listener, const void *storage,
                                       int storageLength,
                                       const struct MOXEventActivityContextStorage *activity) {
    auto *self = reinterpret_cast<struct MOXEventPassiveGenerator *>(generator);
    if (self == nullptr ||
        !pavo::event::generator::checkPost(time, snooze, listener, storageLength, kSubmodule)) {
        return 0;
    }
    Lock lock(self->mutex);
    if (!lock.ok()) {
        return 0;
    }
    struct MOXEvent *event =
        pavo::event::generator::postEA(self->eventPool, &self->pending, &self->firing, time, snooze,
                                       listener, storage, storageLength, activity, 0, kSubmodule);
    if (event != nullptr && self->postHook != nullptr) {
        self->postHook(self->postHookParam);
    }
    if (!lock.release()) {
        return 0;
    }
    return event != nullptr ? 1 : 0;
}

int MOXEventPassiveGenerator_fire(struct MOXEventPassiveGenerator *self,
                                  struct REDAWorker *worker) {
    if (self == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    MOXNtpTime now = {0, 0};
    // Without a valid "now" nothing can be due: the pass fires nothing.
    const bool haveNow = self->clock->getTime(self->clock, &now) != 0;
    if (!haveNow) {
        MOXEventLog_warn(kSubmodule, &MOX_CLOCK_LOG_GET_TIME_FAILURE);
    }
    {
        Lock lock(self->mutex);
        if (!lock.ok()) {
            return 0;
        }
        if (haveNow) {
            pavo::event::generator::gatherEA(&self->pending, &self->firing, now);
        }
        if (!lock.release()) {
            return 0;
        }
    }
    pavo::event::generator::FireContext context = {
        &self->firing,
        &self->identity,
        self->clock,
        pavo::event::generator::timeBasedLoggingEnabled(kSubmodule, self->property.eventTimeout),
        self->property.eventTimeout,
        kSubmodule};
    pavo::event::generator::fire(context, now, worker);
    Lock lock(self->mutex);
    if (!lock.ok()) {
        return 0;
    }
    pavo::event::generator::putBackEA(self->eventPool, &self->pending, &self->firing);
    return lock.release() ? 1 : 0;
}

int MOXEventPassiveGenerator_setPostHook(struct MOXEventPassiveGenerator *self,
                                         MOXEventPassiveGeneratorPostHook hook, void *param) {
    if (self == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Lock lock(self->mutex);
    if (!lock.ok()) {
        return 0;
    }
    self->postHook = hook;
    self->postHookParam = hook != nullptr ? param : nullptr;
    return lock.release() ? 1 : 0;
}

int MOXEventPassiveGenerator_getNextTime(struct MOXEventPassiveGenerator *self,
                                         struct MOXNtpTime *next) {
    if (self == nullptr || next == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    *next = pavo::event::generator::kInfinite;
    Lock lock(self->mutex);
    if (!lock.ok()) {
        return 0;
    }
    int found = 0;
    for (struct REDAInlineListNode *node = REDAInlineList_getFirst(&self->pending); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        const auto *event = reinterpret_cast<const struct MOXEvent *>(node);
        *next = pavo::event::generator::minTime(*next, event->time);
        found = 1;
    }
    return lock.release() ? found : 0;
}

} // extern "C"
