// The smart timer: sleeps on a binary semaphore that a wake-up gives.
#include "event/event_timer.h"

#include "log/EventLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_semaphore.h"

namespace {
constexpr int kSubmodule = MOX_EVENT_SUBMODULE_MASK_SMART_TIMER;
}

extern "C" {

struct MOXEventTimer *MOXEventSmartTimer_new(void) {
    struct MOXEventSmartTimer *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXEventSmartTimer);
    if (self == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              (int)sizeof(struct MOXEventSmartTimer));
        return nullptr;
    }
    self->parent.start = MOXEventSmartTimer_start;
    self->parent.sleep = MOXEventSmartTimer_sleep;
    self->parent.wakeup = MOXEventSmartTimer_wakeup;
    self->semaphore = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (self->semaphore == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "semaphore");
        MOXEventSmartTimer_delete(&self->parent);
        return nullptr;
    }
    return &self->parent;
}

void MOXEventSmartTimer_delete(struct MOXEventTimer *timer) {
    if (timer == nullptr) {
        return;
    }
    auto *self = reinterpret_cast<struct MOXEventSmartTimer *>(timer);
    MOXOsapiSemaphore_delete(self->semaphore);
    self->semaphore = nullptr;
    self->parent = MOXEventTimer{};
    MOXOsapiHeap_freeStructure(self);
}

int MOXEventSmartTimer_start(struct MOXEventTimer *) {
    return 1;
}

int MOXEventSmartTimer_sleep(struct MOXEventTimer *timer, const struct MOXNtpTime *duration) {
    auto *self = reinterpret_cast<struct MOXEventSmartTimer *>(timer);
    const int status = MOXOsapiSemaphore_take(self->semaphore, duration);
    if (status == MOX_OSAPI_SEMAPHORE_STATUS_OK || status == MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT) {
        return 1;
    }
    MOXEventLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
    return 0;
}

int MOXEventSmartTimer_wakeup(struct MOXEventTimer *timer) {
    auto *self = reinterpret_cast<struct MOXEventSmartTimer *>(timer);
    if (MOXOsapiSemaphore_give(self->semaphore) == MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        return 1;
    }
    MOXEventLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    return 0;
}

} // extern "C"
