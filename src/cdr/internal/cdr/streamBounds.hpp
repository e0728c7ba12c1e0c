// cdr/streamBounds.hpp: where the position of a CDR stream may go. The CDR
// stream, the XCDR stream and its interpreter and the TypeObject plugin move
// a MOXCdrStream by hand; they check room, pad and narrow through these, so
// the room rule exists once: the position moves within [buffer, buffer +
// bufferLength], counted in 64 bits, and alignment counts from alignBase.
#ifndef cdr_streamBounds_hpp
#define cdr_streamBounds_hpp
#include <cstdint>
#include <cstring>

#include "cdr/cdr_stream.h"
#include "pavo/bytes.hpp"

namespace pavo::cdr {

// The position's offset from buffer; negative when it lies before buffer.
inline int64_t used(const MOXCdrStream *s) {
    return s->currentPosition - s->buffer;
}

// Bytes from the position to buffer + bufferLength; 0 when the position lies
// outside the buffer.
// A position before buffer has an offset that wraps past every length, so
// one unsigned comparison refuses both ends.
inline uint64_t bytesLeft(const MOXCdrStream *s) {
    const auto u = static_cast<uint64_t>(used(s));
    return u <= s->bufferLength ? s->bufferLength - u : 0;
}

// n more bytes fit at the position (never below buffer).
inline bool hasRoom(const MOXCdrStream *s, uint64_t n) {
    return fitsWithin(static_cast<uint64_t>(used(s)), n, s->bufferLength);
}

// count elements of elementSize bytes fit at the position; a product that
// overflows does not.
inline bool hasRoomFor(const MOXCdrStream *s, uint64_t count, uint64_t elementSize) {
    uint64_t total = 0;
    return checkedMul(count, elementSize, total) && hasRoom(s, total);
}

// Moves past n bytes that fit.
inline bool skip(MOXCdrStream *s, uint64_t n) {
    if (!hasRoom(s, n)) {
        return false;
    }
    s->currentPosition += n;
    return true;
}

// Bytes from the position to the next multiple of alignment (a power of two)
// counted from alignBase.
inline uint64_t paddingAt(const MOXCdrStream *s, uint64_t alignment) {
    return paddingFor(static_cast<uint64_t>(s->currentPosition - s->alignBase), alignment);
}

// Moves past padding bytes that fit, zeroing them when zeroFill is set.
inline bool pad(MOXCdrStream *s, uint64_t padding, bool zeroFill) {
    if (!hasRoom(s, padding)) {
        return false;
    }
    if (zeroFill) {
        std::memset(s->currentPosition, 0, padding);
    }
    s->currentPosition += padding;
    return true;
}

// Moves to the next multiple of alignment counted from alignBase; 0 and 1
// need none, and an alignment that is not a power of two is refused. The
// padding must fit; it is zeroed when zeroFill is set.
inline bool align(MOXCdrStream *s, uint64_t alignment, bool zeroFill) {
    if (alignment <= 1) {
        return true;
    }
    if (!isPowerOfTwo(alignment)) {
        return false;
    }
    const uint64_t padding = paddingAt(s, alignment);
    return padding == 0 || pad(s, padding, zeroFill);
}
// The stream's own rule: padding is zeroed when zeroOnAlign is set (read
// only when there is padding).
inline bool align(MOXCdrStream *s, uint64_t alignment) {
    if (alignment <= 1) {
        return true;
    }
    if (!isPowerOfTwo(alignment)) {
        return false;
    }
    const uint64_t padding = paddingAt(s, alignment);
    return padding == 0 || pad(s, padding, s->zeroOnAlign != 0);
}

// The order of the stream's data.
inline ByteOrder order(const MOXCdrStream *s) {
    return hostOrderSwapped(s->needByteSwap != 0);
}

// A reader over the bytes left, in the stream's order, aligning from
// alignBase; advance() moves the stream past what it consumed.
inline ByteReader reader(const MOXCdrStream *s) {
    ByteReader r(s->currentPosition, static_cast<std::size_t>(bytesLeft(s)), order(s));
    r.setOrigin(s->alignBase - s->currentPosition);
    return r;
}
inline void advance(MOXCdrStream *s, const ByteReader &consumed) {
    s->currentPosition += consumed.offset();
}

// ---- narrowing to one value and back ----

inline MOXXCdrStreamState bounds(const MOXCdrStream *s) {
    return MOXXCdrStreamState{s->buffer, s->alignBase, s->bufferLength};
}
inline void setBounds(MOXCdrStream *s, const MOXXCdrStreamState &state) {
    s->buffer = state.buffer;
    s->alignBase = state.alignBase;
    s->bufferLength = state.bufferLength;
}
// The outer buffer back with the alignment base left where it is: how an
// XCDR1 parameter closes, so that what follows it aligns from the value of
// the last parameter header (the writer, the size count and the reader
// alike).
inline void widen(MOXCdrStream *s, const MOXXCdrStreamState &state) {
    s->buffer = state.buffer;
    s->bufferLength = state.bufferLength;
}
// The stream confined to the length bytes at the position, aligning from
// there; the caller has checked that they fit.
inline void narrow(MOXCdrStream *s, uint32_t length) {
    s->buffer = s->currentPosition;
    s->alignBase = s->currentPosition;
    s->bufferLength = length;
}
// What bytesLeft() gives as a buffer length: every narrowed length fits.
inline uint32_t lengthLeft(const MOXCdrStream *s) {
    return static_cast<uint32_t>(bytesLeft(s));
}

} // namespace pavo::cdr

#endif
