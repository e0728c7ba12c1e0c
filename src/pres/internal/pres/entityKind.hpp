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

constexpr bool isUnkeyed(uint32_t objectId) {
    const uint32_t k = endpointKind(objectId);
    return k == 0x03 || k == 0x04 || k == 0x0C || k == 0x0D || k == 0x3C;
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

} // namespace pavo::pres

#endif
