// pres/instanceHandle.hpp: an endpoint's GUID as the instance handle the
// outer layer is given for it (the matched readers and writers, a reader's
// or writer's own handle, a sample's publication handle): the four words
// big-endian, 16 bytes long, kind 1.
#ifndef pres_instanceHandle_hpp
#define pres_instanceHandle_hpp
#include <cstdint>

#include "mig/mig_rtps.h"
#include "pavo/bytes.hpp"
#include "pres/pres_sampleInfo.h"

namespace pavo::pres {

// The four words big-endian into 16 bytes, which are always room for them:
// no checked writer (this runs for several GUIDs of every sample lent).
inline void storeGuidWords(unsigned char (&out)[16], const MIGRtpsGuid &guid) {
    pavo::store<uint32_t>(out, guid.hostId, pavo::ByteOrder::Big);
    pavo::store<uint32_t>(out + 4, guid.appId, pavo::ByteOrder::Big);
    pavo::store<uint32_t>(out + 8, guid.instanceId, pavo::ByteOrder::Big);
    pavo::store<uint32_t>(out + 12, guid.objectId, pavo::ByteOrder::Big);
}

inline void guidToHandle(PRESInstanceHandle &handle, const MIGRtpsGuid &guid) {
    storeGuidWords(handle.keyHash, guid);
    handle.length = 16;
    handle.kind = 1;
}

inline PRESInstanceHandle handleOfGuid(const MIGRtpsGuid &guid) {
    PRESInstanceHandle handle{};
    guidToHandle(handle, guid);
    return handle;
}

// The same four words as a sample information's octet GUID.
inline void guidToOctets(PRESOctetGuid &octets, const MIGRtpsGuid &guid) {
    storeGuidWords(octets.value, guid);
}

// The GUID a handle made by guidToHandle stands for.
inline MIGRtpsGuid guidOfHandle(const PRESInstanceHandle &handle) {
    const unsigned char *in = handle.keyHash;
    return MIGRtpsGuid{pavo::load<uint32_t>(in, pavo::ByteOrder::Big),
                       pavo::load<uint32_t>(in + 4, pavo::ByteOrder::Big),
                       pavo::load<uint32_t>(in + 8, pavo::ByteOrder::Big),
                       pavo::load<uint32_t>(in + 12, pavo::ByteOrder::Big)};
}

} // namespace pavo::pres

#endif
