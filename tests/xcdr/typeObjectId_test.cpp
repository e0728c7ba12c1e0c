// Type ids: MD5 of the big-endian hashed form, bytes 8 to 15 of the digest,
// independent of the scratch buffer given; modules refused.
#include "xcdr/xcdr_typeObjectId.h"

#include "cdr/cdr_stream.h"
#include "xcdr/xcdr_typeObjectLookup.h"
#include "xcdr/xcdr_typeObjectPlugin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A structure with one long member, in the hashed state (own id null).
struct HashedStruct {
    MOXCdrTypeObjectTypeLibraryElement e{};
    MOXCdrTypeObjectMember m{};
    char typeName[257] = "";
    char memberName[257] = "x";
    explicit HashedStruct(const char *name) {
        std::strcpy(typeName, name);
        e._d = 22;
        auto &s = e._u.structure_type;
        s.parent.property.name = typeName;
        s.parent.property.flag = TYPE_FLAG_FINAL;
        m.property.name = memberName;
        m.property.member_id = 1;
        m.property.type_id._d = 5;
        m.property.type_id._u.primitive_type_id = 5;
        s.member.contiguousBuffer = &m;
        s.member.length = 1;
        s.member.maximum = 1;
    }
    uint64_t id() const {
        return e._u.structure_type.parent.property.type_id._u.constructed_type_id;
    }
    void reset() { e._u.structure_type.parent.property.type_id = MOXCdrTypeObjectTypeId{}; }
};

std::vector<unsigned char> hashedBytes(const MOXCdrTypeObjectStructureType *s) {
    std::vector<char> storage(4096, 0);
    MOXCdrStream st{};
    MOXCdrStream_init(&st);
    MOXCdrStream_setBuffer(&st, storage.data(), 4096);
    st.endian = MOX_CDR_BIG_ENDIAN;
    st.needByteSwap = st.endian != st.nativeEndian ? 1 : 0;
    st.encapsulationKind = 0;
    EXPECT_TRUE(MOXCdrTypeObjectStructureTypePlugin_serialize(nullptr, s, &st, 0, 0, 1, nullptr));
    return std::vector<unsigned char>(storage.begin(),
                                      storage.begin() + (st.currentPosition - st.buffer));
}

TEST(TypeObjectId, DigestBytesEightToFifteen) {
    HashedStruct t("T");
    // The expected value is bytes 8 to 15 of an independent MD5 (Python's
    // hashlib) of the 132 bytes this dumps with TOBJ_DUMP set.
    const auto bytes = hashedBytes(&t.e._u.structure_type);
    if (std::getenv("TOBJ_DUMP") != nullptr) {
        for (unsigned char b : bytes) {
            std::printf("%02x", b);
        }
        std::printf("\n");
    }
    EXPECT_EQ(bytes.size(), 132u);
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_getTypeId(&t.e, nullptr, 0));
    EXPECT_EQ(t.e._u.structure_type.parent.property.type_id._d, 22);
    EXPECT_EQ(t.id(), 0xa828bb53d4bc5054ull);
}

TEST(TypeObjectId, ScratchBufferDoesNotMatter) {
    HashedStruct t("T");
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_getTypeId(&t.e, nullptr, 0));
    const uint64_t reference = t.id();
    t.reset();
    const uint32_t n = MOXCdrTypeObjectStructureTypePlugin_get_serialized_sample_size(
        nullptr, 0, 0, 0, &t.e._u.structure_type);
    std::vector<char> big(4096, 0x55);
    std::vector<char> shortOne(n - 1, 0x55);
    for (auto *buf : {&big, &shortOne}) {
        t.reset();
        ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_getTypeId(
            &t.e, buf->data(), static_cast<uint32_t>(buf->size())));
        EXPECT_EQ(t.id(), reference);
    }
    // The large buffer was used and zero-filled; the short one left alone.
    EXPECT_EQ(big[4095], 0);
    EXPECT_EQ(shortOne[0], 0x55);
}

TEST(TypeObjectId, NameAndStateEnterTheHash) {
    HashedStruct top("T");
    HashedStruct scoped("M::T");
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_getTypeId(&top.e, nullptr, 0));
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_getTypeId(&scoped.e, nullptr, 0));
    EXPECT_NE(top.id(), scoped.id());
    // Hashing the finished record (own id in place) does not reproduce it.
    const uint64_t first = top.id();
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElement_getTypeId(&top.e, nullptr, 0));
    EXPECT_NE(top.id(), first);
}

TEST(TypeObjectId, ModuleRefused) {
    MOXCdrTypeObjectTypeLibraryElement m{};
    m._d = 24;
    EXPECT_FALSE(MOXCdrTypeObjectTypeLibraryElement_getTypeId(&m, nullptr, 0));
    m._d = 99;
    EXPECT_FALSE(MOXCdrTypeObjectTypeLibraryElement_getTypeId(&m, nullptr, 0));
}

} // namespace
