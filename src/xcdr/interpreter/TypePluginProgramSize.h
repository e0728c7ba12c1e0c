// The virtual stream the size computations measure on, for the entry points
// that place a header before the body they measure.
#ifndef TypePluginProgramSize_h
#define TypePluginProgramSize_h
#include "cdr/cdr_stream.h"

namespace pavo::xcdr::size {

// A stream without a buffer: alignment counted from 0, 0xFFFFFFFF bytes of
// room, never dereferenced.
void initVirtualStream(MOXCdrStream *stream);

} // namespace pavo::xcdr::size

#endif
