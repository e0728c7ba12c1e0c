// pres/entityKind.hpp: what an object id says about its entity. The kind is
// the low byte of the object id; writer, reader, keyed and unkeyed look at its
// low six bits, groups and the user/built-in split at the whole byte.
#ifndef pres_entityKind_hpp
#define pres_entityKind_hpp
#include <cstdint>

namespace pavo::pres {

constexpr uint32_t entityKind(uint32_t objectId) {
    return objectId & 0xFFu;
}

constexpr uint32_t endpointKind(uint32_t objectId) {
    return objectId & 0x3Fu;
}

constexpr bool isWriter(uint32_t objectId) {
    const uint32_t k = endpointKind(objectId);
    return k == 0x02 || k == 0x03 || k == 0x0C;
}

constexpr bool isReader(uint32_t objectId) {
    const uint32_t k = endpointKind(objectId);
    return k == 0x04 || k == 0x07 || k == 0x0D || k == 0x3C || k == 0x3D;
}

constexpr bool isKeyed(uint32_t objectId) {
    const uint32_t k = endpointKind(objectId);
    return k == 0x02 || k == 0x07 || k == 0x0B || k == 0x0E || k == 0x3D;
}

// Kinds 0x03, 0x04, 0x0C, 0x0D and 0x3C as one bit each: every read and
// take asks.
constexpr bool isUnkeyed(uint32_t objectId) {
    constexpr uint64_t kinds =
        (1ull << 0x03) | (1ull << 0x04) | (1ull << 0x0C) | (1ull << 0x0D) | (1ull << 0x3C);
    return ((kinds >> endpointKind(objectId)) & 1u) != 0;
}

// The readers that serve only their own participant: never announced, never
// asserted as remote endpoints of their service.
constexpr bool isLocalOnlyReader(uint32_t objectId) {
    const uint32_t k = entityKind(objectId);
    return k == 0x3C || k == 0x3D;
}

constexpr bool isPublisher(uint32_t objectId) {
    const uint32_t k = entityKind(objectId);
    return k == 0x08 || k == 0x48 || k == 0x88 || k == 0xC8;
}

constexpr bool isSubscriber(uint32_t objectId) {
    const uint32_t k = entityKind(objectId);
    return k == 0x09 || k == 0x49 || k == 0x89 || k == 0xC9 || k == 0x3E;
}

constexpr bool isGroup(uint32_t objectId) {
    return isPublisher(objectId) || isSubscriber(objectId);
}

// Only user entities count against the service's limits: neither bit of
// 0xC0 set, and a kind outside 0x3C..0x3F.
constexpr bool isUser(uint32_t objectId) {
    const uint32_t k = entityKind(objectId);
    return (k & 0xC0u) == 0 && (k < 0x3C || k > 0x3F);
}

constexpr bool isBuiltin(uint32_t objectId) {
    return !isUser(objectId);
}

// Whether a group or local endpoint with that object id gets the caller's
// extension area (when the service gives one): every user entity, the
// built-in ones but the discovery endpoints of the listed ids, the listed
// secure ones, and those whose low nibble is 0xB to 0xE.
constexpr bool hasUserArea(uint32_t o) {
    if ((o & 0x80u) == 0) {
        return true;
    }
    if ((o & 0x40u) == 0 && o != 0x00010082u && o != 0x00010087u && o != 0x00010182u &&
        o != 0x00010187u && o != 0x00020182u && o != 0x00020187u && o != 0xFF010182u &&
        o != 0xFF010187u) {
        return true;
    }
    if (o == 0x000201C3u || o == 0x000201C4u || o == 0xFF0202C3u || o == 0xFF0202C4u) {
        return true;
    }
    const uint32_t nibble = o & 0xFu;
    return nibble >= 0xB && nibble <= 0xE;
}

} // namespace pavo::pres

#endif
