/* osapi/osapi_barrier.h: holds a set number of threads until all have
 * arrived; reusable as soon as MOXOsapiBarrier_wait returns. */
#ifndef osapi_barrier_h
#define osapi_barrier_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXOsapiSemaphore;

struct MOXOsapiBarrier {
    struct MOXOsapiSemaphore *mutex;           /* guards the two counters */
    struct MOXOsapiSemaphore *firstTurnstile;  /* opened by the last arrival */
    struct MOXOsapiSemaphore *secondTurnstile; /* opened by the last leaver */
    int32_t size;
    int32_t currentWaitCount;
};

/* size must be at least 2. */
PAVO_EXPORT struct MOXOsapiBarrier *MOXOsapiBarrier_new(int32_t size);
PAVO_EXPORT void MOXOsapiBarrier_delete(struct MOXOsapiBarrier *self);
/* Deletes each existing semaphore and clears its pointer. */
PAVO_EXPORT void MOXOsapiBarrier_finalize(struct MOXOsapiBarrier *self);
/* Semaphore status: MOX_OSAPI_SEMAPHORE_STATUS_OK when the thread has passed. */
PAVO_EXPORT int MOXOsapiBarrier_wait(struct MOXOsapiBarrier *self);
/* Semaphore status; ERROR when more threads wait than the new size. */
PAVO_EXPORT int MOXOsapiBarrier_setSize(struct MOXOsapiBarrier *self, int32_t size);
/* Read without locking. */
PAVO_EXPORT int32_t MOXOsaopiBarrier_getCurrentWaitCount(const struct MOXOsapiBarrier *self);

PAVO_END_C_DECLS
#endif
