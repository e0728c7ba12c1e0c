// Private helpers of the monotonic clock.
#ifndef MonotonicClockImpl_h
#define MonotonicClockImpl_h
#include <cstdint>
#include <ctime>

// The frequency a resolution stands for: 10^9 / ns below one second, else 0.
int32_t MOXMonotonicClockI_frequency(const timespec &resolution);

#endif
