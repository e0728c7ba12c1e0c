// The polled timer: always sleeps one fixed period.
#include "event/event_timer.h"

#include <stdio.h>

#include "log/EventLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_thread.h"

namespace {
constexpr int kSubmodule = MOX_EVENT_SUBMODULE_MASK_POLLED_TIMER;
}

extern "C" {

struct MOXEventTimer *MOXEventPolledTimer_new(const struct MOXNtpTime *period) {
    struct MOXEventPolledTimer *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXEventPolledTimer);
    if (self == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              (int)sizeof(struct MOXEventPolledTimer));
        return nullptr;
    }
    self->parent.start = MOXEventPolledTimer_start;
    self->parent.sleep = MOXEventPolledTimer_sleep;
    self->parent.wakeup = MOXEventPolledTimer_wakeup;
    self->period = period != nullptr ? *period : MOXNtpTime{0, 0x80000000u};
    return &self->parent;
}

void MOXEventPolledTimer_delete(struct MOXEventTimer *timer) {
    if (timer == nullptr) {
        return;
    }
    auto *self = reinterpret_cast<struct MOXEventPolledTimer *>(timer);
    self->parent = MOXEventTimer{};
    MOXOsapiHeap_freeStructure(self);
}

int MOXEventPolledTimer_start(struct MOXEventTimer *) {
    return 1;
}

int MOXEventPolledTimer_sleep(struct MOXEventTimer *timer, const struct MOXNtpTime *) {
    auto *self = reinterpret_cast<struct MOXEventPolledTimer *>(timer);
    if (MOXOsapiThread_sleep(&self->period)) {
        return 1;
    }
    char text[32];
    snprintf(text, sizeof(text), MOX_NTP_TIME_PRINT_FORMAT, (unsigned long long)self->period.sec,
             self->period.frac);
    MOXEventLog_exception(kSubmodule, &MOX_LOG_SLEEP_FAILURE_s, text);
    return 0;
}

int MOXEventPolledTimer_wakeup(struct MOXEventTimer *) {
    return 1;
}

} // extern "C"
