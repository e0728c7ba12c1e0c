// cdr/encapsulation.hpp: the 4-byte encapsulation header in front of a
// serialized sample (identifier and options, both big-endian) and the
// byte-order-free 32-bit words that some built-in messages carry. Every read
// checks the room first and moves nothing on failure.
#ifndef cdr_encapsulation_hpp
#define cdr_encapsulation_hpp
#include <cstdint>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"

namespace pavo::cdr {

inline constexpr uint32_t kEncapsulationHeaderSize = 4;

// Identifiers 0 to 3 and 6 to 11: the plain and parameter-list CDR forms of
// both versions, whose parity gives the byte order.
constexpr bool isCdrEncapsulation(uint32_t id) {
    return id <= 3 || (id >= 6 && id <= 11);
}

// Even identifiers are big-endian, odd ones little-endian.
inline void setOrderFromEncapsulation(MOXCdrStream *s, uint16_t id) {
    s->endian =
        static_cast<unsigned char>((id & 1u) != 0 ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN);
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
}

inline bool writeBigEndian16(MOXCdrStream *s, uint16_t v) {
    if (!hasRoom(s, 2)) {
        return false;
    }
    auto *p = reinterpret_cast<unsigned char *>(s->currentPosition);
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
    s->currentPosition += 2;
    return true;
}

inline bool readBigEndian16(MOXCdrStream *s, uint16_t &v) {
    if (!hasRoom(s, 2)) {
        return false;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(s->currentPosition);
    v = static_cast<uint16_t>((p[0] << 8) | p[1]);
    s->currentPosition += 2;
    return true;
}

// Four octets, most significant first, with no alignment.
inline bool writeBigEndian32(MOXCdrStream *s, uint32_t v) {
    if (!hasRoom(s, 4)) {
        return false;
    }
    auto *p = reinterpret_cast<unsigned char *>(s->currentPosition);
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
    s->currentPosition += 4;
    return true;
}

inline bool readBigEndian32(MOXCdrStream *s, uint32_t &v) {
    if (!hasRoom(s, 4)) {
        return false;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(s->currentPosition);
    v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    s->currentPosition += 4;
    return true;
}

// Writes the header; the alignment origin stays where the caller put it.
inline bool writeEncapsulationHeader(MOXCdrStream *s, uint16_t id, uint16_t options) {
    if (!hasRoom(s, kEncapsulationHeaderSize)) {
        return false;
    }
    writeBigEndian16(s, id);
    writeBigEndian16(s, options);
    return true;
}

// Reads the header, whatever its identifier; false, with nothing moved, when
// fewer than its four octets are left.
inline bool readEncapsulationHeader(MOXCdrStream *s, uint16_t &id, uint16_t &options) {
    if (!hasRoom(s, kEncapsulationHeaderSize)) {
        return false;
    }
    readBigEndian16(s, id);
    readBigEndian16(s, options);
    return true;
}

// Reads the header into the stream (kind, options, byte order) when its
// identifier is a CDR one; false, with nothing moved, otherwise.
inline bool readCdrEncapsulationHeader(MOXCdrStream *s) {
    char *start = s->currentPosition;
    uint16_t id = 0;
    uint16_t options = 0;
    if (!readEncapsulationHeader(s, id, options)) {
        return false;
    }
    if (!isCdrEncapsulation(id)) {
        s->currentPosition = start;
        return false;
    }
    s->encapsulationKind = id;
    s->encapsulationOptions = options;
    setOrderFromEncapsulation(s, id);
    return true;
}

} // namespace pavo::cdr
#endif
