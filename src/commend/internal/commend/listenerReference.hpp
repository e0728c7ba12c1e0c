// commend/listenerReference.hpp: the reference the layer above gave a reader
// service with a remote writer, as the service hands it back on each call of
// the reader sample and activity listeners. The sample listener's last
// argument is the remote writer record's read-only area (best-effort
// remoteWriterReference, reliable writerCookie, anonymous
// remoteWriterReference); the activity listener's is the activity reference
// or link cookie itself. Either way the reference is the area's first octets,
// copied as they were given (the area need not be aligned for it).
#ifndef commend_listenerReference_hpp
#define commend_listenerReference_hpp
#include <cstddef>
#include <cstring>

#include "commend/commend_anonReaderService.h"
#include "commend/commend_beReaderService.h"
#include "commend/commend_srReaderService.h"
#include "reda/reda_weakReference.h"

namespace pavo::commend {

static_assert(offsetof(COMMENDBeReaderServiceRemoteWriterRO, remoteWriterReference) == 0);
static_assert(offsetof(COMMENDSrReaderServiceRemoteWriterRO, writerCookie) == 0);
static_assert(offsetof(COMMENDAnonReaderServiceRemoteWriterRO, remoteWriterReference) == 0);
static_assert(sizeof(REDAWeakReference) <= COMMEND_BE_READER_SERVICE_REFERENCE_SIZE);
static_assert(sizeof(REDAWeakReference) <= COMMEND_SRR_COOKIE_SIZE);
static_assert(sizeof(REDAWeakReference) <=
              sizeof(COMMENDAnonReaderServiceRemoteWriterRO::remoteWriterReference));

// The reference at the start of a listener argument; false for a NULL area.
inline bool listenerReference(const void *area, REDAWeakReference *out) {
    if (area == nullptr) {
        return false;
    }
    std::memcpy(out, area, sizeof(*out));
    return true;
}

} // namespace pavo::commend

#endif
