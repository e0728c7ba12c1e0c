/* osapi/osapi_rwLock.h: a reader-writer lock with optional time-outs (wall
 * clock deadlines), reporting MOXOsapiConcurrencyErrorCode values. */
#ifndef osapi_rwLock_h
#define osapi_rwLock_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXNtpTime;

typedef int32_t MOXOsapiConcurrencyErrorCode;
#define MOX_OSAPI_CONCURRENCY_OK 0
#define MOX_OSAPI_CONCURRENCY_TIMEOUT 1
#define MOX_OSAPI_CONCURRENCY_AGAIN 2
#define MOX_OSAPI_CONCURRENCY_INVALID 3
#define MOX_OSAPI_CONCURRENCY_NO_MEMORY 4
#define MOX_OSAPI_CONCURRENCY_NOT_PERMITTED 5
#define MOX_OSAPI_CONCURRENCY_BUSY 6
#define MOX_OSAPI_CONCURRENCY_DEADLOCK 7
#define MOX_OSAPI_CONCURRENCY_FAULT 8
#define MOX_OSAPI_CONCURRENCY_ERROR 9

struct MOXOsapiRWLock;

PAVO_EXPORT struct MOXOsapiRWLock *MOXOsapiRWLock_new(void);
/* NULL ignored; the record is kept when the lock cannot be destroyed. */
PAVO_EXPORT void MOXOsapiRWLock_delete(struct MOXOsapiRWLock *self);
/* timeout NULL, or seconds above 0xFFFFFFFE, waits without limit. */
PAVO_EXPORT MOXOsapiConcurrencyErrorCode
MOXOsapiRWLock_lockReadLock(struct MOXOsapiRWLock *self, const struct MOXNtpTime *timeout);
PAVO_EXPORT MOXOsapiConcurrencyErrorCode MOXOsapiRWLock_unlockReadLock(struct MOXOsapiRWLock *self);
PAVO_EXPORT MOXOsapiConcurrencyErrorCode
MOXOsapiRWLock_lockWriteLock(struct MOXOsapiRWLock *self, const struct MOXNtpTime *timeout);
/* MOX_OSAPI_CONCURRENCY_ERROR when no writer holds the lock. */
PAVO_EXPORT MOXOsapiConcurrencyErrorCode
MOXOsapiRWLock_unlockWriteLock(struct MOXOsapiRWLock *self);
PAVO_EXPORT MOXOsapiConcurrencyErrorCode MOXOsapiConcurrencyErrorCode_fromErrno(int error);
/* 0 for OK, 1 for TIMEOUT, 9 for anything else. */
PAVO_EXPORT MOXOsapiConcurrencyErrorCode MOXOsapiRWLock_fromSemaphoreStatus(int status);

PAVO_END_C_DECLS
#endif
