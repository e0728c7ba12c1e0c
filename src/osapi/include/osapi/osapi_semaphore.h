/* osapi/osapi_semaphore.h: the one blocking primitive of the library (binary,
 * counting and mutex kinds) and the process-wide global lock. Time-outs are
 * measured on the monotonic clock; NULL, or seconds of 0xFFFFFFFF or more,
 * mean no limit. */
#ifndef osapi_semaphore_h
#define osapi_semaphore_h
#include "osapi/osapi_export.h"
#include <pthread.h>
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXNtpTime;

#define MOX_OSAPI_SEMAPHORE_KIND_BINARY 0x02020008
#define MOX_OSAPI_SEMAPHORE_KIND_COUNTING 0x02020009
/* A plain non-recursive mutex: a zero time-out try-locks, any other blocks. */
#define MOX_OSAPI_SEMAPHORE_KIND_MUTEX 0x0202000A

#define MOX_OSAPI_SEMAPHORE_STATUS_OK 0x020200F8
#define MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT 0x020200F9
/* A POSIX call or the clock failed; for the mutex kind also a try-lock on a
 * held mutex. */
#define MOX_OSAPI_SEMAPHORE_STATUS_ERROR 0x020200FF

struct MOXOsapiSemaphoreProperty {
    int32_t _reserved; /* not read */
    int32_t initialCount;
};
#define MOX_OSAPI_SEMAPHORE_PROPERTY_DEFAULT                                                       \
    { 0, 0 }

struct MOXOsapiSemaphore;

/* kind is one of the three kinds above; property NULL means {0, 0}. */
PAVO_EXPORT struct MOXOsapiSemaphore *
MOXOsapiSemaphore_new(int32_t kind, const struct MOXOsapiSemaphoreProperty *property);
/* Only when no thread holds or waits on it. NULL is ignored. */
PAVO_EXPORT void MOXOsapiSemaphore_delete(struct MOXOsapiSemaphore *self);
PAVO_EXPORT int MOXOsapiSemaphore_take(struct MOXOsapiSemaphore *self,
                                       const struct MOXNtpTime *timeout);
PAVO_EXPORT int MOXOsapiSemaphore_give(struct MOXOsapiSemaphore *self);
/* logging 0 suppresses every failure message (for the logging machinery). */
PAVO_EXPORT int MOXOsapiSemaphore_takeWithLogging(struct MOXOsapiSemaphore *self,
                                                  const struct MOXNtpTime *timeout, int logging);
PAVO_EXPORT int MOXOsapiSemaphore_giveWithLogging(struct MOXOsapiSemaphore *self, int logging);

/* Guards the lazy creation of process-wide singletons; not recursive. */
PAVO_EXPORT extern pthread_mutex_t gMOXOsapi_GlobalLock;
/* 0, or the POSIX error number of the failed call. */
PAVO_EXPORT int MOXOsapi_globalLock(pthread_mutex_t *mutex);
PAVO_EXPORT int MOXOsapi_globalUnlock(pthread_mutex_t *mutex);
PAVO_EXPORT int MOXOsapi_global_lock(void);
PAVO_EXPORT int MOXOsapi_global_unlock(void);

PAVO_END_C_DECLS
#endif
