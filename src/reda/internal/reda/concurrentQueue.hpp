// reda/concurrentQueue.hpp: attaching a concurrent queue in memory of a known
// size, such as a mapped segment that another process formatted.
#ifndef reda_concurrentQueue_hpp
#define reda_concurrentQueue_hpp
#include <cstddef>

#include "reda/reda_concurrentQueue.h"

namespace pavo::reda::concurrentQueue {

// REDAConcurrentQueue_attach that also refuses a queue whose header, state,
// descriptors or data area would reach past memAddressNumBytes, whatever the
// header's sizes say; 1 or 0 (logged).
int attach(REDAConcurrentQueue *self, void *memAddress, size_t memAddressNumBytes);

} // namespace pavo::reda::concurrentQueue

#endif
