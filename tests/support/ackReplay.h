// A peer reader's captured acknowledgements replayed to a writer of this
// library: its ACKNACKs and NACK_FRAGs of one of the peer's writers,
// readdressed to ours.
#ifndef tests_support_ackReplay_h
#define tests_support_ackReplay_h
#include <cstddef>
#include <cstdint>
#include <string>

#include "mig/mig_interpreter.h"
#include "rtps_wire/wire.hpp"
#include "support/pcap.h"

namespace pavo::test {

// What a readdressed datagram left out.
struct ReaddressSkips {
    size_t appAcks = 0;      // APP_ACKs
    size_t otherWriters = 0; // ACKNACKs and NACK_FRAGs of the peer's other writers
};

// payload's ACKNACKs and NACK_FRAGs of peerWriter behind a new INFO_DST that
// names writerPrefix, each with writerOid for its writer id and its exact
// length (the peer may end on a length of 0); empty when it has none or is
// not RTPS (rtps, when given, says which). Every other submessage is left
// out, and counted in skips when given.
inline std::string readdressAcks(const std::string &payload, uint32_t peerWriter,
                                 const MIGRtpsGuidPrefix &writerPrefix, uint32_t writerOid,
                                 ReaddressSkips *skips = nullptr, bool *rtps = nullptr) {
    namespace wire = pavo::rtps;
    std::string out;
    const bool isRtps =
        eachSubmessage(payload, [&](uint8_t id, uint8_t flags, size_t body, size_t length) {
            if (id == wire::kAppAck && skips != nullptr) {
                ++skips->appAcks;
            }
            if ((id != wire::kAckNack && id != wire::kNackFrag) || length < 8) {
                return; // INFO_DST is written anew
            }
            if (readBe32(payload, body + 4) != peerWriter) {
                if (skips != nullptr) {
                    ++skips->otherWriters;
                }
                return;
            }
            if (out.empty()) {
                out = payload.substr(0, wire::kHeaderSize);
                out.append({static_cast<char>(wire::kInfoDst), wire::kFlagLittleEndian, 12, 0});
                appendBe32(out, writerPrefix.hostId);
                appendBe32(out, writerPrefix.appId);
                appendBe32(out, writerPrefix.instanceId);
            }
            const size_t start = out.size();
            out.append(payload, body - 4, length + 4);
            const bool little = (flags & wire::kFlagLittleEndian) != 0;
            out[start + (little ? 2 : 3)] = static_cast<char>(length & 0xFF);
            out[start + (little ? 3 : 2)] = static_cast<char>(length >> 8);
            writeBe32(out, start + 8, writerOid);
        });
    if (rtps != nullptr) {
        *rtps = isRtps;
    }
    return out;
}

} // namespace pavo::test

#endif
