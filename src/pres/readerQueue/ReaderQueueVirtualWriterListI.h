// What the virtual writer list's files share, and what the reader queues
// use of it beyond its exported operations (private to the module).
#ifndef pres_readerQueue_ReaderQueueVirtualWriterListI_h
#define pres_readerQueue_ReaderQueueVirtualWriterListI_h
#include <cstdint>

#include "pres/pres_log.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/sequenceNumber.hpp"

namespace pavo::pres::vwl {

inline constexpr int kSubmodule = PRES_SUBMODULE_MASK_READER_QUEUE;
using pavo::reda::kSnUnknown;
using pavo::reda::snCompare;
using pavo::reda::snIsUnknown;
using pavo::reda::snMinusOne;
using pavo::reda::snPlusOne;
inline constexpr int32_t kGuidBytes = 16;

inline void raiseTo(REDASequenceNumber &sn, const REDASequenceNumber &floor) {
    if (snCompare(sn, floor) < 0) {
        sn = floor;
    }
}

// The reader's reference to the virtual writer of that GUID, or NULL.
PRESReaderQueueVirtualWriterRef *findRef(PRESReaderQueueVirtualReader *reader,
                                         const MIGRtpsGuid &guid);

// Word by word, each word unsigned.
int compareGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b);

// Returns the sample's delivery array and the sample to their pools; the
// sample must be out of every list.
void releaseVirtualSample(PRESReaderQueueVirtualWriterList *list,
                          PRESReaderQueueVirtualSample *sample);

// Takes every delivery made through remoteWriterQueue out of the virtual
// writer's samples, keeping the order of the others; a sample left without
// deliveries is removed. Returns the number of deliveries taken out. It
// reads the deliveries' physical writers: call it before those physical
// writers are removed.
int32_t removePhysicalSamplesOfRemoteWriterQueue(PRESReaderQueueVirtualWriter *virtualWriter,
                                                 const void *remoteWriterQueue);

// Takes every iterator out of the list (it stands nowhere afterwards).
void detachGroupSampleIterators(PRESPsReaderQueueGroupSampleList *list);

} // namespace pavo::pres::vwl

#endif
