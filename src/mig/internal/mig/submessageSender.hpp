// mig/submessageSender.hpp: the kind of endpoint that sends an endpoint
// submessage: a reader for ACKNACK and its kin (their remote entity is the
// reader), a writer for DATA, HEARTBEAT, GAP and theirs; none for the
// other ids; and where its entity ids are.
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

// Where an endpoint submessage's reader and writer ids (in that order,
// big-endian) begin, from the start of its 4-octet header: DATA and its
// kin put their extra flags and inline QoS offset first.
inline constexpr uint32_t entityIdsOffset(uint32_t id) {
    switch (id) {
    case MIG_RTPS_DATA:
    case MIG_RTPS_DATA_FRAG:
    case MIG_RTPS_DATA_BATCH:
    case MIG_RTPS_DATA_SESSION:
    case MIG_RTPS_DATA_FRAG_SESSION:
        return 8;
    default:
        return 4;
    }
}

} // namespace pavo::mig
#endif
