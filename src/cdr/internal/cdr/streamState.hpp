// cdr/streamState.hpp: the state a CDR stream starts from and the state
// placing it on a buffer gives it, in line for the modules above that build a
// stream field by field on a hot path (a received sample's inline QoS) and
// for the exported init and setBuffer, so the defaults exist once.
#ifndef cdr_streamState_hpp
#define cdr_streamState_hpp
#include <cstdint>

#include "cdr/cdr_stream.h"

namespace pavo::cdr {

// MOXCdrStream_init: native little-endian CDR, no user context.
inline void initState(MOXCdrStream *s) {
    s->needByteSwap = 0;
    s->endian = MOX_CDR_LITTLE_ENDIAN;
    s->nativeEndian = MOX_CDR_LITTLE_ENDIAN;
    s->encapsulationKind = 1;
    s->encapsulationOptions = 0;
    s->zeroOnAlign = 0;
    s->userContext = nullptr;
    s->payloadUncompressed = 0;
}

// What a parameter list or an encapsulation left behind.
inline void clearEncodingState(MOXCdrStream *s) {
    s->encodingState1 = 0;
    s->encodingState2 = 0;
    s->parameterListBegun = 0;
    s->writerHistoryState = 0;
    s->noSentinel = 0;
    s->extendedParameterHeaders = 0;
    s->encodingState7 = 0;
}

// MOXCdrStream_setBuffer: the position at the start of bytes.
inline void placeOnBuffer(MOXCdrStream *s, char *bytes, uint32_t length) {
    s->buffer = bytes;
    s->alignBase = bytes;
    s->currentPosition = bytes;
    s->bufferLength = length;
    clearEncodingState(s);
}

} // namespace pavo::cdr

#endif
