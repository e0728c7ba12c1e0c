// mig/submessageSender.hpp: the kind of endpoint that sends an endpoint
// submessage: a reader for ACKNACK and its kin (their remote entity is the
// reader), a writer for DATA, HEARTBEAT, GAP and theirs; none for the
// other ids; and where its entity ids are. Both are read from one table of
// the 256 ids, made from the two switches below at compile time: the
// receive path asks for every protected submessage.
#ifndef mig_submessageSender_hpp
#define mig_submessageSender_hpp
#include <array>
#include <cstdint>

#include "mig/mig_rtpsMessage.h"

namespace pavo::mig {

enum class SubmessageSender { None, Writer, Reader };

namespace detail {

inline constexpr SubmessageSender senderOf(uint32_t id) {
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
inline constexpr uint32_t idsOffsetOf(uint32_t id) {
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

struct SubmessageTraits {
    SubmessageSender sender;
    uint8_t entityIdsOffset;
};

inline constexpr std::array<SubmessageTraits, 256> kSubmessageTraits = [] {
    std::array<SubmessageTraits, 256> traits{};
    for (uint32_t id = 0; id < traits.size(); ++id) {
        traits[id] = {senderOf(id), static_cast<uint8_t>(idsOffsetOf(id))};
    }
    return traits;
}();

} // namespace detail

inline constexpr SubmessageSender submessageSender(uint32_t id) {
    return id < detail::kSubmessageTraits.size() ? detail::kSubmessageTraits[id].sender
                                                 : SubmessageSender::None;
}

inline constexpr uint32_t entityIdsOffset(uint32_t id) {
    return id < detail::kSubmessageTraits.size() ? detail::kSubmessageTraits[id].entityIdsOffset
                                                 : detail::idsOffsetOf(id);
}

static_assert(submessageSender(MIG_RTPS_ACK) == SubmessageSender::Reader);
static_assert(submessageSender(MIG_RTPS_DATA) == SubmessageSender::Writer);
static_assert(entityIdsOffset(MIG_RTPS_DATA_FRAG) == 8 && entityIdsOffset(MIG_RTPS_GAP) == 4);

} // namespace pavo::mig
#endif
