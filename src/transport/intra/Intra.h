/* The intra-process transport's instance (private to the module). */
#ifndef Intra_h
#define Intra_h
#include <cstddef>
#include <type_traits>

#include "clock/clock_clock.h"
#include "osapi/osapi_semaphore.h"
#include "reda/reda_concurrentQueue.h"
#include "transport/transport_intra.h"

struct PAVO_Transport_Intra {
    PAVO_Transport_Plugin parent;
    PAVO_Transport_Intra_Property_t property;
    MOXClock *clock;
    MOXOsapiSemaphore *sendMutex;
    MOXOsapiSemaphore *receiveSemaphore; // NULL when polled
    void *queueBuffer;
    REDAConcurrentQueue queue;
};

static_assert(std::is_standard_layout_v<PAVO_Transport_Intra>);
static_assert(offsetof(PAVO_Transport_Intra, parent) == 0);

#endif
