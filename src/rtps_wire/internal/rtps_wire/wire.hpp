// rtps_wire/wire.hpp: the RTPS wire vocabulary every module that reads or
// writes messages shares (submessage ids and flags, parameter ids, header
// sizes), and a walk over the submessages of a message through the bounded
// reader. It needs nothing but the generic tier, so the transports below
// the message layer read messages with the same names as the layers above.
#ifndef rtps_wire_wire_hpp
#define rtps_wire_wire_hpp
#include <cstddef>
#include <cstdint>

#include "pavo/bytes.hpp"

namespace pavo::rtps {

// ---- sizes ----
// "RTPS", protocol version, vendor id, GUID prefix.
inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kGuidPrefixOffset = 8;
inline constexpr size_t kSubmessageHeaderSize = 4;

// ---- submessage ids ----
inline constexpr uint8_t kHeaderExtension = 0x00;
inline constexpr uint8_t kPad = 0x01;
inline constexpr uint8_t kAckNack = 0x06;
inline constexpr uint8_t kHeartbeat = 0x07;
inline constexpr uint8_t kGap = 0x08;
inline constexpr uint8_t kInfoTs = 0x09;
inline constexpr uint8_t kInfoSrc = 0x0C;
inline constexpr uint8_t kInfoReplyIp4 = 0x0D;
inline constexpr uint8_t kInfoDst = 0x0E;
inline constexpr uint8_t kInfoReply = 0x0F;
inline constexpr uint8_t kNackFrag = 0x12;
inline constexpr uint8_t kHeartbeatFrag = 0x13;
inline constexpr uint8_t kDataSession = 0x14;
inline constexpr uint8_t kData = 0x15;
inline constexpr uint8_t kDataFrag = 0x16;
inline constexpr uint8_t kAckBatch = 0x17;
inline constexpr uint8_t kDataBatch = 0x18;
inline constexpr uint8_t kHeartbeatBatch = 0x19;
inline constexpr uint8_t kAckSession = 0x1A;
inline constexpr uint8_t kHeartbeatSession = 0x1B;
inline constexpr uint8_t kAppAck = 0x1C;
inline constexpr uint8_t kAppAckConf = 0x1D;
inline constexpr uint8_t kHeartbeatVirtual = 0x1E;
inline constexpr uint8_t kSecBody = 0x30;
inline constexpr uint8_t kSecPrefix = 0x31;
inline constexpr uint8_t kSecPostfix = 0x32;
inline constexpr uint8_t kSrtpsPrefix = 0x33;
inline constexpr uint8_t kSrtpsPostfix = 0x34;
inline constexpr uint8_t kCrc32 = 0x80;
inline constexpr uint8_t kDataFragSession = 0x81;
inline constexpr uint8_t kBindingPing = 0x82;

// ---- submessage flags ----
inline constexpr uint8_t kFlagLittleEndian = 0x01; // every submessage
inline constexpr uint8_t kFlagFinal = 0x02;        // ACKNACK, HEARTBEAT
inline constexpr uint8_t kFlagLiveliness = 0x04;   // HEARTBEAT
inline constexpr uint8_t kFlagPureNack = 0x04;     // ACKNACK: a NACK that acknowledges nothing
inline constexpr uint8_t kFlagInlineQos = 0x02;    // DATA, DATA_FRAG
inline constexpr uint8_t kFlagData = 0x04;         // DATA
inline constexpr uint8_t kFlagKey = 0x08;          // DATA
inline constexpr uint8_t kFlagDataFragKey = 0x04;  // DATA_FRAG
inline constexpr uint8_t kFlagInvalidate = 0x02;   // INFO_TS
inline constexpr uint8_t kFlagMulticast = 0x02;    // INFO_REPLY

// ---- parameter ids ----
// The two high bits of an id say whether a reader that does not know it must
// drop the message, and whether it belongs to one vendor.
inline constexpr uint16_t kPidMustUnderstand = 0x4000;
inline constexpr uint16_t kPidVendorSpecific = 0x8000;
inline constexpr uint16_t kPidIdMask = 0x3FFF;

inline constexpr uint16_t kPidSentinel = 0x0001;
inline constexpr uint16_t kPidOwnershipStrength = 0x0006;
inline constexpr uint16_t kPidReliability = 0x001A;
inline constexpr uint16_t kPidLiveliness = 0x001B;
inline constexpr uint16_t kPidDurability = 0x001D;
inline constexpr uint16_t kPidOwnership = 0x001F;
inline constexpr uint16_t kPidPresentation = 0x0021;
inline constexpr uint16_t kPidDeadline = 0x0023;
inline constexpr uint16_t kPidDestinationOrder = 0x0025;
inline constexpr uint16_t kPidLatencyBudget = 0x0027;
inline constexpr uint16_t kPidPartition = 0x0029;
inline constexpr uint16_t kPidLifespan = 0x002B;
inline constexpr uint16_t kPidTransportPriority = 0x0049;
inline constexpr uint16_t kPidFilterSignature = 0x0055;
inline constexpr uint16_t kPidCoherentSet = 0x0056;
inline constexpr uint16_t kPidDirectedWrite = 0x0057;
inline constexpr uint16_t kPidOriginalWriterInfo = 0x0061;
inline constexpr uint16_t kPidGroupCoherentSet = 0x0063;
inline constexpr uint16_t kPidKeyHash = 0x0070;
inline constexpr uint16_t kPidStatusInfo = 0x0071;
inline constexpr uint16_t kPidRelatedOriginalWriterInfo = 0x800F;
inline constexpr uint16_t kPidRelatedReaderGuid = 0x8010;
inline constexpr uint16_t kPidSourceGuid = 0x8011;
inline constexpr uint16_t kPidRelatedSourceGuid = 0x8012;
inline constexpr uint16_t kPidTopicQueryGuid = 0x8013;
inline constexpr uint16_t kPidSampleSignature = 0x8019;
inline constexpr uint16_t kPidRelatedEpoch = 0x8020;
inline constexpr uint16_t kPidEndCoherentSet = 0x8022;
inline constexpr uint16_t kPidEndGroupCoherentSet = 0x8023;
inline constexpr uint16_t kPidEndCoherentSetSampleCount = 0x8024;
inline constexpr uint16_t kPidTopicQuerySampleCount = 0x8027;

constexpr bool pidMustUnderstand(uint16_t id) {
    return (id & kPidMustUnderstand) != 0;
}
constexpr bool pidVendorSpecific(uint16_t id) {
    return (id & kPidVendorSpecific) != 0;
}

// ---- submessage headers ----
struct SubmessageHeader {
    uint8_t id;
    uint8_t flags;
    uint16_t length; // of the body, in the order the flags give
};

constexpr pavo::ByteOrder orderOf(uint8_t flags) {
    return pavo::orderOf((flags & kFlagLittleEndian) != 0);
}

// The next submessage header; r must hold kSubmessageHeaderSize bytes, else
// it fails.
inline SubmessageHeader readSubmessageHeader(pavo::ByteReader &r) {
    SubmessageHeader h{};
    h.id = r.readU8();
    h.flags = r.readU8();
    h.length = r.readU16(orderOf(h.flags));
    return h;
}

// A body length that is no multiple of 4 is malformed; a length of 0 ends
// the message, except for a PAD or an INFO_TS, which may be empty.
constexpr bool lengthIsValid(const SubmessageHeader &h) {
    return h.length % 4 == 0;
}
constexpr bool endsMessage(const SubmessageHeader &h) {
    return h.length == 0 && h.id != kPad && h.id != kInfoTs;
}

// One submessage of a walk: its header and a reader confined to its body,
// in the submessage's byte order. length is the header's own (0 for a last
// submessage that runs to the end of the message).
struct Submessage {
    uint8_t id;
    uint8_t flags;
    uint16_t length;
    pavo::ByteOrder order;
    pavo::ByteReader body;
};

// Walks the submessages after the message header: next() yields each in
// turn and false at the end of the message. A body longer than what is left
// stops the walk with failed() set; a length of 0 on a submessage that is
// not PAD or INFO_TS takes the rest of the message, as the last submessage
// of a message may.
class SubmessageWalker {
  public:
    // r is positioned after the message header.
    explicit SubmessageWalker(pavo::ByteReader r) : r_(r) {}

    bool next(Submessage &out) {
        if (done_ || !r_.has(kSubmessageHeaderSize)) {
            done_ = true;
            return false;
        }
        const SubmessageHeader h = readSubmessageHeader(r_);
        size_t length = h.length;
        if (endsMessage(h)) {
            length = r_.remaining();
            done_ = true;
        } else if (!r_.has(length)) {
            failed_ = true;
            done_ = true;
            return false;
        }
        pavo::ByteReader body = r_.sub(length);
        body.setOrder(orderOf(h.flags));
        out = Submessage{h.id, h.flags, h.length, orderOf(h.flags), body};
        return true;
    }
    // A submessage's length ran past the end of the message.
    bool failed() const { return failed_; }

  private:
    pavo::ByteReader r_;
    bool done_ = false;
    bool failed_ = false;
};

} // namespace pavo::rtps

#endif
