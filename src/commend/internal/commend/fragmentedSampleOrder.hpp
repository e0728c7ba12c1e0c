// commend/fragmentedSampleOrder.hpp: the byte order of the inline QoS a
// fragmented sample keeps. The inline QoS comes with one DATA_FRAG (the one
// carrying the first fragment) and is read in that submessage's order, not
// in the order of the DATA_FRAG that completes the sample.
#ifndef commend_fragmentedSampleOrder_hpp
#define commend_fragmentedSampleOrder_hpp
#include <cstdint>

#include "commend/commend_fragmentedSampleTable.h"

namespace pavo::commend {

// COMMENDFragmentedSampleTable_assertSample, keeping with params (when they
// are the ones stored) the byte order of the submessage they came in.
int assertFragmentedSample(COMMENDFragmentedSampleTable *table, const REDASequenceNumber &sn,
                           int32_t sampleSize, int32_t fragmentSize, const REDABuffer *params,
                           bool paramsLittleEndian, int32_t *failReason);

// The byte order of the inline QoS kept for sn: 1 little-endian, 0
// big-endian, -1 when none is kept or its order is not known.
int32_t fragmentedSampleParamsOrder(COMMENDFragmentedSampleTable *table,
                                    const REDASequenceNumber &sn);

} // namespace pavo::commend

#endif
