// The entity-kind classifier over every kind byte, against the kind lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "pres/entityKind.hpp"

namespace {

bool in(uint32_t value, std::initializer_list<uint32_t> list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Expected sets are written out as literals rather than computed with the classifier's own masks,
// so an error in a mask shows up as a mismatch at the exact byte printed in hex.
TEST(PsServiceEntityKind, EveryKindByteIsClassifiedAsListed) {
    using namespace pavo::pres;
    for (uint32_t kind = 0; kind < 256; ++kind) {
        // The kind is the object id's low byte: the rest must not matter.
        const uint32_t objectId = 0xABCD00u | kind;
        // Writer, reader, keyed and unkeyed ignore the top two bits: 0x02, 0x42, 0x82 and 0xC2
        // must all come out as keyed writers.
        const uint32_t low6 = kind & 0x3Fu;
        EXPECT_EQ(isWriter(objectId), in(low6, {0x02, 0x03, 0x0C})) << std::hex << kind;
        EXPECT_EQ(isReader(objectId), in(low6, {0x04, 0x07, 0x0D, 0x3C, 0x3D})) << std::hex << kind;
        EXPECT_EQ(isKeyed(objectId), in(low6, {0x02, 0x07, 0x0B, 0x0E, 0x3D})) << std::hex << kind;
        EXPECT_EQ(isUnkeyed(objectId), in(low6, {0x03, 0x04, 0x0C, 0x0D, 0x3C}))
            << std::hex << kind;
        // Group kinds are matched on the whole byte, not on low6: 0x3E is a subscriber while 0x7E
        // is not.
        EXPECT_EQ(isPublisher(objectId), in(kind, {0x08, 0x48, 0x88, 0xC8})) << std::hex << kind;
        EXPECT_EQ(isSubscriber(objectId), in(kind, {0x09, 0x49, 0x89, 0xC9, 0x3E}))
            << std::hex << kind;
        // User kinds have both top bits clear and lie outside 0x3C to 0x3F. So 0x07 is a user
        // reader, 0x47 is builtin by its top bits, and 0x3D is builtin although its top bits are
        // clear.
        const bool user = (kind & 0xC0u) == 0 && (kind < 0x3C || kind > 0x3F);
        EXPECT_EQ(isUser(objectId), user) << std::hex << kind;
        EXPECT_EQ(isBuiltin(objectId), !user) << std::hex << kind;
    }
}

} // namespace
