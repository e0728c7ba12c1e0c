// Inline helpers shared by the stream sources: byte swapping, single values
// and the primitive-kind tables. The room rule and alignment are the tier's
// (cdr/streamBounds.hpp).
#ifndef cdr_StreamImpl_h
#define cdr_StreamImpl_h
#include <cstdint>
#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"

namespace pavo::cdr {

struct KindInfo {
    uint32_t wireSize;
    uint32_t alignment;
    uint32_t memorySize;
};

// Indexed by MOXCdrPrimitiveKind; long double aligns to 8, not 16.
inline constexpr KindInfo kKinds[14] = {
    {1, 1, 1}, {4, 4, 2}, {1, 1, 1}, {2, 2, 2}, {2, 2, 2},   {4, 4, 4}, {4, 4, 4},
    {8, 8, 8}, {8, 8, 8}, {4, 4, 4}, {8, 8, 8}, {16, 8, 16}, {1, 1, 1}, {4, 4, 4},
};

inline bool validKind(MOXCdrPrimitiveKind k) {
    return k >= 0 && k <= MOX_CDR_ENUM_TYPE;
}
inline uint32_t wireSize(MOXCdrPrimitiveKind k) {
    return validKind(k) ? kKinds[k].wireSize : 0;
}
inline uint32_t wireAlignment(MOXCdrPrimitiveKind k) {
    return validKind(k) ? kKinds[k].alignment : 0;
}
inline uint32_t memorySize(MOXCdrPrimitiveKind k) {
    return validKind(k) ? kKinds[k].memorySize : 0;
}

// The position's offset from buffer, as the exported int32 positions count it.
inline int32_t offset(const MOXCdrStream *s) {
    return static_cast<int32_t>(used(s));
}

// Copies n bytes, reversed when swap is set.
inline void moveBytes(void *dst, const void *src, uint32_t n, bool swap) {
    if (!swap) {
        std::memcpy(dst, src, n);
        return;
    }
    switch (n) {
    case 2: {
        uint16_t v;
        std::memcpy(&v, src, 2);
        v = __builtin_bswap16(v);
        std::memcpy(dst, &v, 2);
        return;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, src, 4);
        v = __builtin_bswap32(v);
        std::memcpy(dst, &v, 4);
        return;
    }
    case 8: {
        uint64_t v;
        std::memcpy(&v, src, 8);
        v = __builtin_bswap64(v);
        std::memcpy(dst, &v, 8);
        return;
    }
    default:
        break;
    }
    auto *d = static_cast<unsigned char *>(dst);
    const auto *p = static_cast<const unsigned char *>(src);
    for (uint32_t i = 0; i < n; ++i) {
        d[i] = p[n - 1 - i];
    }
}

// One value of n bytes: align, room, move, advance.
inline bool writeValue(MOXCdrStream *s, const void *v, uint32_t n, uint32_t alignment) {
    if (!align(s, alignment) || !hasRoom(s, n)) {
        return false;
    }
    moveBytes(s->currentPosition, v, n, s->needByteSwap != 0);
    s->currentPosition += n;
    return true;
}

inline bool readValue(MOXCdrStream *s, void *v, uint32_t n, uint32_t alignment) {
    if (!align(s, alignment) || !hasRoom(s, n)) {
        return false;
    }
    moveBytes(v, s->currentPosition, n, s->needByteSwap != 0);
    s->currentPosition += n;
    return true;
}

inline bool writeU32(MOXCdrStream *s, uint32_t v) {
    return writeValue(s, &v, 4, 4);
}
inline bool readU32(MOXCdrStream *s, uint32_t *v) {
    return readValue(s, v, 4, 4);
}
inline bool writeU16(MOXCdrStream *s, uint16_t v) {
    return writeValue(s, &v, 2, 2);
}
inline bool readU16(MOXCdrStream *s, uint16_t *v) {
    return readValue(s, v, 2, 2);
}

} // namespace pavo::cdr

#endif
