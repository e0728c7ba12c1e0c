// Helpers shared by the discovery encodings: the padding rules of the
// maximum sizes and the members every encoding writes and reads.
#ifndef disc_builtin_Encoding_hpp
#define disc_builtin_Encoding_hpp
#include <cstdint>

#include "cdr/cdr_print.h"
#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "log/DiscLog.h"
#include "mig/mig_rtps.h"
#include "netio/netio_locator.h"
#include "pres/pres_parameterList.h"

// The definition side of DISC_SERIALIZE_PARAMS for encodings that use only
// the value and the stream.
#define DISC_SERIALIZE_VALUE(T)                                                                    \
    void *, const T *value, MOXCdrStream *stream, int, uint16_t, int, void *

struct DISCBuiltinTopicParticipantData;

namespace pavo::disc {

// The offset after the participant GUID parameter written at offset (the
// same offset when the GUID is left out for the endpoint).
uint32_t participantGuidSize(void *endpointData, const DISCBuiltinTopicParticipantData *sample,
                             uint32_t offset);

// The pool buffers a sample read before still holds go back to the
// endpoint's pools, before the next list is read into it.
void returnParticipantBuffers(void *endpointData, DISCBuiltinTopicParticipantData *sample);

// Bytes from offset a to the next multiple of 4 (of 2).
constexpr uint32_t pad4(uint32_t a) {
    return ((a + 3u) & ~3u) - a;
}
constexpr uint32_t pad2(uint32_t a) {
    return ((a + 1u) & ~1u) - a;
}

inline bool writeU32(MOXCdrStream *s, uint32_t v) {
    return MOXCdrStream_serializeUnsignedLong(s, &v) != 0;
}
inline bool writeI32(MOXCdrStream *s, int32_t v) {
    return MOXCdrStream_serializeLong(s, &v) != 0;
}
inline bool writeOctet(MOXCdrStream *s, unsigned char v) {
    return MOXCdrStream_serializeOctet(s, &v) != 0;
}
inline bool readU32(MOXCdrStream *s, uint32_t &v) {
    return MOXCdrStream_deserializeUnsignedLong(s, &v) != 0;
}
inline bool readI32(MOXCdrStream *s, int32_t &v) {
    return MOXCdrStream_deserializeLong(s, &v) != 0;
}
inline bool readOctet(MOXCdrStream *s, unsigned char &v) {
    return MOXCdrStream_deserializeOctet(s, &v) != 0;
}

// Print helpers: one labelled member one level below its preamble.
inline void printI32(int32_t v, const char *label, int indent) {
    MOXCdrType_printLong(&v, label, indent);
}
inline void printU32(uint32_t v, const char *label, int indent) {
    MOXCdrType_printUnsignedLong(&v, label, indent);
}
inline void printMask(uint32_t v, const char *label, int indent) {
    MOXCdrType_printUnsignedLongAsMask(&v, label, indent);
}
inline void printFlag(int32_t v, const char *label, int indent) {
    const unsigned char b = v != 0 ? 1 : 0;
    MOXCdrType_printBoolean(&b, label, indent);
}

// A typed serialize operation in the untyped element-writer shape.
template <typename T, int (*F)(void *, const T *, MOXCdrStream *, int, uint16_t, int, void *)>
int untyped(void *endpointData, const void *value, MOXCdrStream *stream, int a, uint16_t b, int c,
            void *d) {
    return F(endpointData, static_cast<const T *>(value), stream, a, b, c, d);
}

// One parameter holding the value F writes (the extended header when asked);
// a failure logs "FAILED TO SERIALIZE" with failure.
template <typename T, int (*F)(void *, const T *, MOXCdrStream *, int, uint16_t, int, void *)>
bool writeParameter(MOXCdrStream *stream, const T *value, uint16_t id, const char *failure,
                    void *userData = nullptr, int extended = 0) {
    if (PRESTypePlugin_serializeNonPrimitiveParameterI(stream, value, &untyped<T, F>, id, 0, 0, 0,
                                                       extended, userData, nullptr) != 0) {
        return true;
    }
    DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                        failure);
    return false;
}

// A 16-bit value as two octets, high byte first, in either byte order.
inline bool writeTwoOctets(MOXCdrStream *stream, uint16_t value, uint16_t id) {
    const unsigned char octets[2] = {static_cast<unsigned char>(value >> 8),
                                     static_cast<unsigned char>(value & 0xFF)};
    return PRESTypePlugin_serializePrimitiveArrayParameter(stream, octets, 2, MOX_CDR_OCTET_TYPE,
                                                           id) != 0;
}

inline bool readTwoOctets(MOXCdrStream *stream, uint16_t &value) {
    unsigned char high = 0;
    unsigned char low = 0;
    if (!readOctet(stream, high) || !readOctet(stream, low)) {
        return false;
    }
    value = static_cast<uint16_t>((high << 8) | low);
    return true;
}

// A received locator list: its count and storage, its limit, its name in
// the overflow warning and its bit in the pool's warned flags.
struct LocatorList {
    int32_t *count;
    MOXNetioLocator *locators;
    int32_t limit;
    const char *name;
    uint32_t warnBit;
};

// A locator dropped from the full list of the entity guid: warned once per
// list while *warned remembers it (no flags: every time).
inline void warnLocatorOverflow(const MIGRtpsGuid &guid, uint32_t *warned,
                                const LocatorList &list) {
    if (warned != nullptr) {
        if ((*warned & list.warnBit) != 0) {
            return;
        }
        *warned |= list.warnBit;
    }
    DISCLog_warn(&DISC_LOG_BUILTIN_LOCATOR_LIST_MAX_SIZE_xxxsd, guid.hostId, guid.appId,
                 guid.instanceId, list.name, list.limit);
}

} // namespace pavo::disc

#endif
