// mig/submessageSender.hpp: the kind of endpoint that sends an endpoint
// submessage: a reader for ACKNACK and its kin (their remote entity is the
// reader), a writer for DATA, HEARTBEAT, GAP and theirs; none for the
// other ids.
#ifndef mig_submessageSender_hpp
#define mig_submessageSender_hpp
#include <cstdint>

#include "mig/mig_rtpsMessage.h"

namespace pavo::mig {

enum class SubmessageSender { None, Writer, Reader };

inline constexpr SubmessageSender submessageSender(uint32_t id) {
    switch (id) {
    case MIG_RTPS_ACK:
    case MIG_RTPS_NACK_FRAG:
    case MIG_RTPS_ACK_BATCH:
    case MIG_RTPS_ACK_SESSION:
    case MIG_RTPS_APP_ACK:
        return SubmessageSender::Reader;
    case MIG_RTPS_HEARTBEAT:
    case MIG_RTPS_GAP:
    case MIG_RTPS_HEARTBEAT_FRAG:
    case MIG_RTPS_DATA_SESSION:
    case MIG_RTPS_DATA:
    case MIG_RTPS_DATA_FRAG:
    case MIG_RTPS_DATA_BATCH:
    case MIG_RTPS_HEARTBEAT_BATCH:
    case MIG_RTPS_HEARTBEAT_SESSION:
    case MIG_RTPS_APP_ACK_CONF:
    case MIG_RTPS_HEARTBEAT_VIRTUAL:
    case MIG_RTPS_DATA_FRAG_SESSION:
        return SubmessageSender::Writer;
    default:
        return SubmessageSender::None;
    }
}

} // namespace pavo::mig
#endif
