// Framing of the secure submessages for the security plugins.
#include <cstring>

#include "log/MigLog.h"
#include "mig/mig_rtpsMessage.h"
#include "mig/mig_rtpsTrust.h"
#include "pavo/bytes.hpp"
#include "rtps/RtpsSubmodule.h"

using pavo::ByteOrder;
using pavo::ByteReader;

namespace {

// Writes and reads the framing around secured RTPS submessages and leaves the protected octets to
// the caller. The serialize calls append one submessage at the buffer's end, grow its length and
// hand back the region still to be filled. The deserialize calls check the header at the buffer's
// pointer, point a part into that same buffer without copying, and return the octets consumed, or
// 0 when the input does not fit. A walk over consecutive submessages finds one by id, and two
// further calls build an INFO_SRC from a message header and compare the two.
constexpr uint32_t kHeader = MIG_RTPS_SUBMESSAGE_HEADER_LENGTH;

// Submessages start on 4-octet boundaries, so lengths are padded up: 5 becomes 8, 8 stays 8, and a
// negative length counts as 0.
uint32_t roundUp4(int32_t n) {
    return (static_cast<uint32_t>(n > 0 ? n : 0) + 3u) & ~3u;
}

// Writes a header with E set and a little-endian length; returns the body's position.
char *writeHeader(REDABuffer *buffer, uint8_t id, unsigned char flags, uint32_t toNext) {
    auto *at = reinterpret_cast<unsigned char *>(buffer->pointer + buffer->length);
    at[0] = id;
    at[1] = static_cast<unsigned char>(flags | MIG_RTPS_FLAG_E);
    pavo::store<uint16_t>(at + 2, static_cast<uint16_t>(toNext), ByteOrder::Little);
    // The length grows by header and body at once, before the body is filled, so the next
    // serialize call appends behind it.
    buffer->length += static_cast<int32_t>(kHeader + toNext);
    return reinterpret_cast<char *>(at + kHeader);
}

// A null part means the caller does not want this region.
void setPart(REDABuffer *part, char *pointer, uint32_t length) {
    if (part != nullptr) {
        part->pointer = pointer;
        part->length = static_cast<int32_t>(length);
    }
}

struct Header {
    uint8_t id;
    unsigned char flags;
    uint16_t toNext;
};

// The header at the buffer's pointer and whether its body fits the buffer.
bool readHeader(const REDABuffer *buffer, Header *header) {
    if (buffer == nullptr || buffer->pointer == nullptr || buffer->length < 0) {
        return false;
    }
    ByteReader r(buffer->pointer, static_cast<std::size_t>(buffer->length));
    header->id = r.readU8();
    header->flags = r.readU8();
    // The flags must be read before the length, because their E bit tells the byte order of the
    // length.
    header->toNext = r.readU16(pavo::orderOf((header->flags & MIG_RTPS_FLAG_E) != 0));
    return r.ok() && r.has(header->toNext);
}

} // namespace

extern "C" {

int MIGRtpsTrustSubmessage_serializePrefix(REDABuffer *buffer, REDABuffer *outPart,
                                           unsigned char flags, uint32_t kindValue,
                                           unsigned char kindOctet, const unsigned char *keyId,
                                           int32_t pluginPartLength, int rtps) {
    // The 8 octets are the kind and the key id in front of the plugin's part. For a part of 5, 13
    // rounds up to 16 and outPart gets 8 octets, padding included.
    const uint32_t toNext = roundUp4(pluginPartLength + 8);
    char *body =
        writeHeader(buffer, rtps != 0 ? MIG_RTPS_SRTPS_PREFIX : MIG_RTPS_SEC_PREFIX, flags, toNext);
    auto *b = reinterpret_cast<unsigned char *>(body);
    // The low three octets of kindValue go out highest first, whatever E says: 0x00010203 with
    // kindOctet 4 gives 01 02 03 04.
    b[0] = static_cast<unsigned char>(kindValue >> 16);
    b[1] = static_cast<unsigned char>(kindValue >> 8);
    b[2] = static_cast<unsigned char>(kindValue);
    b[3] = kindOctet;
    std::memcpy(b + 4, keyId, 4);
    setPart(outPart, body + 8, toNext - 8);
    return 1;
}

int MIGRtpsTrustSubmessage_serializeBody(REDABuffer *buffer, REDABuffer *outPart, int32_t length) {
    const uint32_t toNext = roundUp4(length);
    setPart(outPart, writeHeader(buffer, MIG_RTPS_SEC_BODY, 0, toNext), toNext);
    return 1;
}

int MIGRtpsTrustSubmessage_serializePostfix(REDABuffer *buffer, REDABuffer *outPart, int32_t length,
                                            int rtps) {
    const uint32_t toNext = roundUp4(length);
    setPart(
        outPart,
        writeHeader(buffer, rtps != 0 ? MIG_RTPS_SRTPS_POSTFIX : MIG_RTPS_SEC_POSTFIX, 0, toNext),
        toNext);
    return 1;
}

// Needs just the four header octets, so it also succeeds on a buffer that ends before the body
// does.
int MIGRtpsTrustSubmessage_deserializeSubMsgHeader(uint32_t *id, unsigned char *flags,
                                                   uint16_t *octetsToNextHeader,
                                                   const REDABuffer *buffer) {
    if (buffer == nullptr || buffer->pointer == nullptr || buffer->length < 4) {
        return 0;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(buffer->pointer);
    *id = p[0];
    *flags = p[1];
    *octetsToNextHeader = pavo::load<uint16_t>(p + 2, pavo::orderOf((p[1] & MIG_RTPS_FLAG_E) != 0));
    return 4;
}

int MIGRtpsTrustSubmessage_deserializePrefix(unsigned char *kindAndKeyId, unsigned char *flags,
                                             REDABuffer *pluginPart, const REDABuffer *buffer,
                                             int rtps) {
    Header h{};
    // A body under 8 octets cannot hold the kind and key id; exactly 8 is valid and gives an empty
    // plugin part.
    if (!readHeader(buffer, &h) ||
        h.id != (rtps != 0 ? MIG_RTPS_SRTPS_PREFIX : MIG_RTPS_SEC_PREFIX) || h.toNext < 8) {
        return 0;
    }
    if (kindAndKeyId != nullptr) {
        std::memcpy(kindAndKeyId, buffer->pointer + kHeader, 8);
    }
    // The flags are reported for the RTPS-level prefix only; otherwise the caller's value stays as
    // it was.
    if (flags != nullptr && rtps != 0) {
        *flags = h.flags;
    }
    setPart(pluginPart, buffer->pointer + kHeader + 8, h.toNext - 8u);
    return h.toNext + static_cast<int>(kHeader);
}

int MIGRtpsTrustSubmessage_deserializeBody(REDABuffer *content, const REDABuffer *buffer) {
    Header h{};
    if (!readHeader(buffer, &h)) {
        return 0;
    }
    // A SEC_BODY is a wrapper, so the content is what lies inside it. Another submessage is itself
    // the content and keeps its header. The return value is the same either way.
    if (h.id == MIG_RTPS_SEC_BODY) {
        setPart(content, buffer->pointer + kHeader, h.toNext);
    } else {
        setPart(content, buffer->pointer, h.toNext + kHeader);
    }
    return h.toNext + static_cast<int>(kHeader);
}

int MIGRtpsTrustSubmessage_deserializePostfix(REDABuffer *content, const REDABuffer *buffer,
                                              int rtps) {
    Header h{};
    if (!readHeader(buffer, &h) ||
        h.id != (rtps != 0 ? MIG_RTPS_SRTPS_POSTFIX : MIG_RTPS_SEC_POSTFIX)) {
        return 0;
    }
    setPart(content, buffer->pointer + kHeader, h.toNext);
    return h.toNext + static_cast<int>(kHeader);
}

// Returns the offset of the match. Since 0 can be a match at the start or a failure, callers tell
// them apart by found->pointer, which stays null without a match.
int MIGRtpsTrustSubmessage_skipToSubmessage(REDABuffer *found, const REDABuffer *buffer, int id) {
    found->length = 0;
    found->pointer = nullptr;
    if (buffer == nullptr || buffer->pointer == nullptr || buffer->length <= 0) {
        return 0;
    }
    const auto size = static_cast<size_t>(buffer->length);
    size_t at = 0;
    // readHeader has proved that each body stepped over fits, so at stays within size and the
    // unsigned subtraction cannot wrap.
    while (size - at >= kHeader) {
        if (at % 4 != 0) {
            MIGLog_messageParamString(MOX_LOG_BIT_WARN, kSubmodule,
                                      &MOX_LOG_FAILED_TO_PARSE_TEMPLATE,
                                      "The submessage length is not aligned to 4 bytes.");
            return 0;
        }
        // This view runs to the end of the buffer, so a match hands back the submessage together
        // with what follows it.
        const REDABuffer here{static_cast<int32_t>(size - at), buffer->pointer + at};
        Header h{};
        if (!readHeader(&here, &h)) {
            return 0;
        }
        if (h.id == id) {
            *found = here;
            return static_cast<int>(at);
        }
        // A zero length runs to the end, except for PAD and INFO_TS.
        if (h.toNext == 0 && h.id != MIG_RTPS_PAD && h.id != MIG_RTPS_INFO_TS) {
            at = size;
        } else {
            // A body of 20 moves the walk on by 24, while one of 6 would move it by 10 and trip
            // the alignment test if another header could follow.
            at += kHeader + h.toNext;
        }
    }
    return static_cast<int>(at);
}

int MIGRtpsTrustSubmessage_serializeInfoSrcFromRtpsBuffer(unsigned char *out,
                                                          const REDABuffer *message) {
    if (message == nullptr || message->pointer == nullptr ||
        message->length < MIG_RTPS_HEADER_LENGTH) {
        return 0;
    }
    out[0] = MIG_RTPS_INFO_SRC;
    out[1] = MIG_RTPS_FLAG_E;
    // The 20 body octets are 4 unused ones, which this call does not write, and the 16 copied
    // below.
    pavo::store<uint16_t>(out + 2, 20, ByteOrder::Little);
    // Skips the 4-octet protocol mark of the RTPS header and takes the version, vendor id and GUID
    // prefix.
    std::memcpy(out + 8, message->pointer + 4, 16);
    return MIG_RTPS_TRUST_INFO_SRC_LENGTH;
}

int MIGRtpsTrustSubmessage_validateInfoSrc(const REDABuffer *infoSrc, const REDABuffer *message) {
    if (infoSrc == nullptr || message == nullptr || infoSrc->pointer == nullptr ||
        message->pointer == nullptr || infoSrc->length < MIG_RTPS_TRUST_INFO_SRC_LENGTH ||
        message->length < MIG_RTPS_HEADER_LENGTH) {
        return 0;
    }
    // Offsets 8 and 4 mirror the copy in serializeInfoSrcFromRtpsBuffer, so the result is 1 when
    // both name the same source.
    return std::memcmp(infoSrc->pointer + 8, message->pointer + 4, 16) == 0 ? 1 : 0;
}

} // extern "C"
