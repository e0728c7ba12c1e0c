// netio/captureHooks.hpp: how the network sender reaches the capture manager,
// which lives in a module above this one. The capture module installs its
// operations once; until then (and with none installed) outbound frames are
// not captured.
#ifndef netio_captureHooks_hpp
#define netio_captureHooks_hpp
#include "netio/netio_sender.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"

namespace pavo::netio {

struct CaptureHooks {
    // The manager captures RTPS traffic now (started, and the traffic mask
    // asks for it).
    bool (*capturesRtps)(MOXNetioCapManager *manager);
    // Queues one frame: the three {count, buffers} pairs of the request, the
    // frame time, the transport addressing and 1 for an outbound frame.
    // Non-zero on success.
    int (*enqueueRtpsFrame)(MOXNetioCapManager *manager, int32_t sentCount, const REDABuffer *sent,
                            int32_t protectedCount, const REDABuffer *protectedBuffers,
                            int32_t plainCount, const REDABuffer *plain,
                            const MOXNtpTime *frameTime, const MOXNetioCapTransportContext *context,
                            int outbound);
};

// The hooks stay the caller's and must outlive every sender; NULL removes
// them.
void setCaptureHooks(const CaptureHooks *hooks);
const CaptureHooks *captureHooks();

} // namespace pavo::netio

#endif
