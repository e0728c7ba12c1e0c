// netio_cap/capture.hpp: the test the message generator and interpreter make
// before they hand a frame to a capture manager.
#ifndef netio_cap_capture_hpp
#define netio_cap_capture_hpp
#include "netio_cap/netio_cap_manager.h"

namespace pavo::netio_cap {

// The manager is started and its traffic mask has trafficBit; a hint read
// without the manager's lock (enqueue checks again).
bool capturesTraffic(const MOXNetioCapManager *manager, uint32_t trafficBit);

} // namespace pavo::netio_cap

#endif
