// The parts of an RTPS message that the UDP transport looks into (private to
// the module): the message header and the submessage headers behind it, read
// through a pavo::ByteReader.
#ifndef RtpsMessage_h
#define RtpsMessage_h
#include <cstddef>
#include <cstdint>

#include "pavo/bytes.hpp"

namespace pavo::transport::udp::rtps {

// "RTPS", protocol version, vendor id, GUID prefix.
constexpr size_t kHeaderSize = 20;
constexpr size_t kGuidPrefixOffset = 8;
constexpr size_t kSubmessageHeaderSize = 4;

constexpr unsigned char kFlagLittleEndian = 0x01;
constexpr unsigned char kPad = 0x01;
constexpr unsigned char kInfoTs = 0x09;
constexpr unsigned char kData = 0x15;
constexpr unsigned char kSecurePrefix = 0x33;

struct SubmessageHeader {
    unsigned char id;
    unsigned char flags;
    uint16_t length; // of the body, in the order the flags give
};

// The next submessage header; r must hold kSubmessageHeaderSize bytes, else
// it fails.
inline SubmessageHeader readSubmessageHeader(pavo::ByteReader &r) {
    SubmessageHeader h{};
    h.id = r.readU8();
    h.flags = r.readU8();
    h.length = r.readU16(pavo::orderOf((h.flags & kFlagLittleEndian) != 0));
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

} // namespace pavo::transport::udp::rtps

#endif
