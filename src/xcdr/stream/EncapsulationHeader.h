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
    const uint16_t id = header.readU16BE();
    const uint16_t options = header.readU16BE();
    if (!header.ok()) {
        return false;
    }
    s->encapsulationOptions = options;
    setEncapsulation(s, id, static_cast<unsigned char>(id & 1));
    pavo::cdr::advance(s, header);
    return true;
}

} // namespace pavo::xcdr
#endif
