// commend/listenerReference.hpp: the reference the layer above gave a reader
// service with a remote writer, as the service hands it back on each call of
// the reader sample and activity listeners. The sample listener's last
// argument is the remote writer record's read-only area (best-effort
// remoteWriterReference, reliable writerCookie, anonymous
// remoteWriterReference); the activity listener's is the activity reference
// or link cookie itself. Either way the reference is the area's first octets,
// copied as they were given (the area need not be aligned for it). Right
// after the reference the layer above may put the area that guards the
// reference's record (zeros: none given), so that a call made inside that
// area can reach the record there.
#ifndef commend_listenerReference_hpp
#define commend_listenerReference_hpp
#include <cstddef>
#include <cstring>

#include "commend/commend_anonReaderService.h"
#include "commend/commend_beReaderService.h"
#include "commend/commend_srReaderService.h"
#include "reda/reda_weakReference.h"

struct REDAExclusiveArea;

namespace pavo::commend {

// Where the record's area follows the reference.
constexpr size_t kListenerAreaOffset = sizeof(REDAWeakReference);

static_assert(offsetof(COMMENDBeReaderServiceRemoteWriterRO, remoteWriterReference) == 0);
static_assert(offsetof(COMMENDSrReaderServiceRemoteWriterRO, writerCookie) == 0);
static_assert(offsetof(COMMENDAnonReaderServiceRemoteWriterRO, remoteWriterReference) == 0);
static_assert(sizeof(REDAWeakReference) <= COMMEND_BE_READER_SERVICE_REFERENCE_SIZE);
static_assert(sizeof(REDAWeakReference) <= COMMEND_SRR_COOKIE_SIZE);
static_assert(sizeof(REDAWeakReference) <=
              sizeof(COMMENDAnonReaderServiceRemoteWriterRO::remoteWriterReference));
// The area is kept as the octets of its address (an object pointer's size).
constexpr size_t kListenerAreaSize = sizeof(void *);
static_assert(kListenerAreaOffset + kListenerAreaSize <= COMMEND_BE_READER_SERVICE_REFERENCE_SIZE);
static_assert(kListenerAreaOffset + kListenerAreaSize <= COMMEND_SRR_COOKIE_SIZE);

// The reference at the start of a listener argument; false for a NULL area.
inline bool listenerReference(const void *area, REDAWeakReference *out) {
    if (area == nullptr) {
        return false;
    }
    std::memcpy(out, area, sizeof(*out));
    return true;
}

// The area a cookie names after its reference; NULL for a NULL area or
// where none was given. The pointer is as the layer above wrote it: only a
// caller that already holds an area may compare it with that one, and it
// enters nothing through it.
inline REDAExclusiveArea *listenerArea(const void *area) {
    REDAExclusiveArea *out = nullptr;
    if (area != nullptr) {
        std::memcpy(&out, static_cast<const unsigned char *>(area) + kListenerAreaOffset,
                    kListenerAreaSize);
    }
    return out;
}

// Puts the area that guards the reference's record into a cookie of at
// least kListenerAreaOffset plus a pointer's octets, after the reference.
inline void putListenerArea(unsigned char *cookie, REDAExclusiveArea *area) {
    std::memcpy(cookie + kListenerAreaOffset, &area, kListenerAreaSize);
}

} // namespace pavo::commend

#endif
