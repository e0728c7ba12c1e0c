// The encapsulation header as the stream reads it: the id (big endian
// whatever the body's order) sets the stream's encapsulation and byte order,
// the options are kept. Inline, for the payload entries of the interpreter
// that read the header in their own frame.
#ifndef xcdr_stream_EncapsulationHeader_h
#define xcdr_stream_EncapsulationHeader_h
#include <cstdint>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"

namespace pavo::xcdr {

inline void setEncapsulation(MOXCdrStream *s, uint16_t id, unsigned char little) {
    s->endian = little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s->encapsulationKind = id;
    s->needByteSwap = s->nativeEndian != s->endian ? 1 : 0;
}

// false, the stream untouched, when the four bytes are not there.
inline bool readEncapsulationHeader(MOXCdrStream *s) {
    pavo::ByteReader header = pavo::cdr::reader(s);
    // The id and the options, both big endian: one read, one bounds check.
    const uint32_t word = header.readU32BE();
    if (!header.ok()) {
        return false;
    }
    const auto id = static_cast<uint16_t>(word >> 16);
    const auto options = static_cast<uint16_t>(word & 0xFFFFu);
    s->encapsulationOptions = options;
    setEncapsulation(s, id, static_cast<unsigned char>(id & 1));
    pavo::cdr::advance(s, header);
    return true;
}

} // namespace pavo::xcdr
#endif
