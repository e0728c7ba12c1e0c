// A little-endian stream over bytes a discovery target reads or writes, with
// the sender (or none) as its user context, as a received list is read.
#ifndef PAVO_FUZZ_DISCOVERY_STREAM_H
#define PAVO_FUZZ_DISCOVERY_STREAM_H

#include <cstddef>
#include <cstdint>

#include "cdr/cdr_stream.h"
#include "disc/disc_builtinParticipant.h"

inline MOXCdrStream streamOver(void *bytes, size_t length, const DISCMessageSource *source) {
    MOXCdrStream s;
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, static_cast<char *>(bytes), static_cast<uint32_t>(length));
    s.endian = MOX_CDR_LITTLE_ENDIAN;
    s.needByteSwap = s.endian != s.nativeEndian;
    s.zeroOnAlign = 1;
    s.userContext = const_cast<DISCMessageSource *>(source);
    return s;
}

#endif
