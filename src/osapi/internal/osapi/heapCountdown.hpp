// osapi/heapCountdown.hpp: a test-only failure countdown of the tracked heap,
// so that a test can make the n-th allocation from now fail and check that
// the caller cleans up after it.
#ifndef osapi_heapCountdown_hpp
#define osapi_heapCountdown_hpp
#include <cstdint>

extern "C" {
// countdown n > 0: the n-th tracked allocation or resize from now fails (as
// if the system allocator had none), then the countdown stops; 0 stops it.
void MOXOsapiHeap_setFailureCountdownI(int64_t countdown);
// What is left of the countdown: 0 once the failure was given (or none set).
int64_t MOXOsapiHeap_getFailureCountdownI(void);
}

#endif
