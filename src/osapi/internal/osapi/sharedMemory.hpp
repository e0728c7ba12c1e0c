// osapi/sharedMemory.hpp: taking an inter-process semaphore or mutex for a
// bounded time. A set found at a key that another process announced may be
// held by anyone who can open it; a thread that only wants to look at what
// the set guards must not wait on it for as long as that holder likes.
#ifndef osapi_sharedMemory_hpp
#define osapi_sharedMemory_hpp
#include "osapi/osapi_sharedMemory.h"

#include <cstdint>

namespace pavo::osapi {

enum class SemTake { Taken, Busy, Failed };

// MOXOsapiSharedMemorySemMutex_take that waits at most waitNanoseconds
// (signals included) for the semaphore. Busy leaves nothing taken and the
// status NOT_SET; Failed sets the status as the take does.
SemTake semMutexTakeWithin(MOXOsapiSharedMemorySemMutex *self, int32_t *status, int32_t kind,
                           int64_t waitNanoseconds);

// Whether an attached set is this process's to rely on: both made and owned
// by this user. Its creator keeps the owner's rights whoever it names as
// owner (it could still widen the mode or set the value), so both count.
bool semMutexIsOurs(const MOXOsapiSharedMemorySemMutex *self);

} // namespace pavo::osapi

#endif
