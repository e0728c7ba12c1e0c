// Monotonic-clock helpers shared by the semaphore and the thread sleep.
#ifndef SemaphoreImpl_h
#define SemaphoreImpl_h
#include <ctime>

#include "osapi/osapi_time.h"

// Reads CLOCK_MONOTONIC as an NTP time; 0 on failure with errno set.
int MOXOsapiSemaphoreI_readMonotonic(MOXNtpTime *now);
// The end of the next timed wait: what remains, but never more than 365
// days less one second after the last clock reading.
MOXNtpTime MOXOsapiSemaphoreI_nextWake(const MOXNtpTime &now, const MOXNtpTime &remaining);
// NTP time to timespec: exact ceiling of the fraction in nanoseconds, a full
// second carried unless the seconds are already at the infinite mark.
void MOXOsapiSemaphoreI_toTimespec(timespec *out, const MOXNtpTime *t);

#endif
