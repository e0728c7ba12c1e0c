// The TypeObject factory: stored limits with the header counted, pool and
// heap regions by size, keys, contiguous TypeObjects from TypeCodes, the
// stream left behind a deserialized TypeObject, copies and refusals.
#include "xcdr/xcdr_typeObjectFactory.h"

#include "cdr/typeCodeCorpus.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "xcdr/xcdr_typeObjectAssignability.h"
#include "xcdr/xcdr_typeObjectLookup.h"
#include "xcdr/xcdr_typeObjectPlugin.h"

#include <gtest/gtest.h>

#include "support/flipper.h"
#include "xcdr/typeObjectSupport.h"

#include <algorithm>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using typeObjectSupport::LogCapture;

int32_t kindOf(const MOXCdrTypeObject *t) {
    return reinterpret_cast<const int32_t *>(t)[-2];
}

TEST(TypeObjectFactory, LimitsCountTheHeader) {
    LogCapture log;
    MOXCdrTypeObjectFactory *f = MOXCdrTypeObjectFactory_new(-1, 100, 1000, 500, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->maxDeserializedLength, 108);
    EXPECT_EQ(f->deserializationPoolBufferSize, 508);
    void *ok = MOXCdrTypeObjectFactory_createTypeObjectBuffer(f, 100, 0);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(kindOf(static_cast<MOXCdrTypeObject *>(ok)), 1);
    EXPECT_EQ(MOXCdrTypeObjectFactory_createTypeObjectBuffer(f, 101, 0), nullptr);
    EXPECT_TRUE(log.contains("TypeObject deserialized size (109) exceeds maximum (108)"));
    MOXCdrTypeObjectFactory_deleteTypeObject(f, static_cast<MOXCdrTypeObject *>(ok));
    MOXCdrTypeObjectFactory_delete(f);

    // Pool up to the threshold, heap above it; each goes back where it came from.
    f = MOXCdrTypeObjectFactory_new(-1, -1, 1000, 500, nullptr);
    ASSERT_NE(f, nullptr);
    auto *pool =
        static_cast<MOXCdrTypeObject *>(MOXCdrTypeObjectFactory_createTypeObjectBuffer(f, 500, 0));
    auto *heap =
        static_cast<MOXCdrTypeObject *>(MOXCdrTypeObjectFactory_createTypeObjectBuffer(f, 501, 0));
    ASSERT_TRUE(pool != nullptr && heap != nullptr);
    EXPECT_EQ(kindOf(pool), 1);
    EXPECT_EQ(kindOf(heap), 0);
    EXPECT_EQ(MOXCdrTypeObjectFactory_getTypeObjectDeserializedSize(f, heap), 501);
    EXPECT_TRUE(MOXCdrTypeObjectFactory_checkTypeObjectImpl(heap));
    MOXCdrTypeObjectFactory_deleteTypeObject(f, pool);
    MOXCdrTypeObjectFactory_deleteTypeObject(f, heap);
    EXPECT_EQ(MOXCdrTypeObjectFactory_createTypeObjectBuffer(f, -9, 0), nullptr);
    // Serialization buffers above the limit are refused without a message.
    MOXCdrTypeObjectFactory_delete(f);

    f = MOXCdrTypeObjectFactory_new(50, 100, 1000, 0, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->deserializationPool, nullptr);
    log.clear();
    EXPECT_EQ(MOXCdrTypeObjectFactory_getSerializationBuffer(f, 51), nullptr);
    EXPECT_EQ(log.size(), 0u);
    void *sb = MOXCdrTypeObjectFactory_getSerializationBuffer(f, 50);
    ASSERT_NE(sb, nullptr);
    MOXCdrTypeObjectFactory_returnSerializationBuffer(f, sb, 50);
    auto *h =
        static_cast<MOXCdrTypeObject *>(MOXCdrTypeObjectFactory_createTypeObjectBuffer(f, 10, 0));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kindOf(h), 0);
    MOXCdrTypeObjectFactory_deleteTypeObject(f, h);
    MOXCdrTypeObjectFactory_delete(f);

    EXPECT_EQ(MOXCdrTypeObjectFactory_new(-1, 100, 1000, -20, nullptr), nullptr);
    EXPECT_TRUE(log.contains("fast buffer pool"));
}

TEST(TypeObjectFactory, FromTypeCodeKeysAndCopies) {
    LogCapture log;
    tctest::Corpus k;
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT, "M::S",
                          {k.member("a", &MOXCdr_g_tc_long, 1),
                           k.member("b", k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_double, 5), 2)});
    MOXCdrTypeObjectFactory *f = MOXCdrTypeObjectFactory_new(-1, -1, 4096, 4096, nullptr);
    ASSERT_NE(f, nullptr);
    unsigned char k1[16], k2[16];
    MOXCdrTypeObject *a = MOXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(f, k1, s);
    MOXCdrTypeObject *b = MOXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(f, k2, s);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(std::memcmp(k1, k2, 16), 0);
    EXPECT_EQ(std::memcmp(k1, &a->the_type._u.constructed_type_id, 8), 0);
    EXPECT_EQ(MOXCdrTypeObjectFactory_getTypeObjectDeserializedSize(f, a),
              MOXCdrTypeObjectFactory_getTypeObjectDeserializedSize(f, b));
    char name[257] = "";
    ASSERT_TRUE(MOXCdrTypeObject_getFullyQualifiedName(a, name, 256));
    EXPECT_STREQ(name, "M::S");

    MOXCdrTypeObject *copy = MOXCdrTypeObjectFactory_copyTypeObject(f, a, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(kindOf(copy), 0);
    EXPECT_TRUE(MOXCdrTypeObjectTypeId_equals(&copy->the_type, &a->the_type));

    // A piecewise TypeObject cannot be copied.
    MOXCdrTypeObject *piecewise = MOXCdrTypeObjectFactory_createTypeObjectFromTypeCode(f, s);
    ASSERT_NE(piecewise, nullptr);
    EXPECT_EQ(MOXCdrTypeObjectFactory_copyTypeObject(f, piecewise, 0), nullptr);
    EXPECT_TRUE(log.contains("typeObject->deserializedSize"));

    // The primitive long: 5 in the first two bytes, zeros elsewhere.
    unsigned char kl[16];
    MOXCdrTypeObject *l =
        MOXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(f, kl, &MOXCdr_g_tc_long);
    ASSERT_NE(l, nullptr);
    const uint16_t five = 5;
    unsigned char expected[16] = {};
    std::memcpy(expected, &five, 2);
    EXPECT_EQ(std::memcmp(kl, expected, 16), 0);

    // Deserializing from a stream leaves it behind the TypeObject with its
    // list word as it was.
    std::vector<char> bytes(4096, 0);
    MOXCdrStream st{};
    MOXCdrStream_init(&st);
    MOXCdrStream_setBuffer(&st, bytes.data(), 4096);
    ASSERT_TRUE(MOXCdrTypeObjectPlugin_serialize(nullptr, a, &st, 0, 3, 1, nullptr));
    const auto written = st.currentPosition - st.buffer;
    st.currentPosition = st.buffer;
    st.parameterListBegun = 7;
    unsigned char k3[16];
    MOXCdrTypeObject *d =
        MOXCdrTypeObjectFactory_deserializeTypeObject(f, k3, &st, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(st.currentPosition - st.buffer, written);
    EXPECT_EQ(st.parameterListBegun, 7u);
    EXPECT_EQ(std::memcmp(k1, k3, 16), 0);
    // Truncated input fails without a TypeObject.
    st.currentPosition = st.buffer;
    st.bufferLength = static_cast<uint32_t>(written / 2);
    EXPECT_EQ(MOXCdrTypeObjectFactory_deserializeTypeObject(f, k3, &st, nullptr, nullptr), nullptr);

    for (MOXCdrTypeObject *t : {a, b, copy, piecewise, l, d}) {
        MOXCdrTypeObjectFactory_deleteTypeObject(f, t);
    }
    MOXCdrTypeObjectFactory_delete(f);
}

// A received TypeObject whose map has itself as its element type: reading
// it succeeds; the delimited test fails instead of recursing without end,
// and the assignability check (which asks it) ends: an identical copy is
// assignable.
TEST(TypeObjectFactory, ReceivedCyclicMapIsRefusedByTheWalks) {
    LogCapture log;
    std::ifstream in(std::string(PAVO_TEST_DATA_DIR) + "/xcdr/cyclic_map_le.bin", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1u);
    MOXCdrTypeObjectFactory *f = MOXCdrTypeObjectFactory_new(-1, -1, 1000, 500, nullptr);
    ASSERT_NE(f, nullptr);
    const auto read = [&] {
        MOXCdrStream st;
        MOXCdrStream_init(&st);
        MOXCdrStream_setBuffer(&st, bytes.data() + 1, static_cast<uint32_t>(bytes.size() - 1));
        st.endian = 1;
        st.needByteSwap = st.endian != st.nativeEndian ? 1 : 0;
        return MOXCdrTypeObjectFactory_deserializeTypeObject(f, nullptr, &st, nullptr, nullptr);
    };
    MOXCdrTypeObject *to = read();
    MOXCdrTypeObject *copy = read();
    ASSERT_NE(to, nullptr);
    ASSERT_NE(copy, nullptr);
    int maps = 0;
    const int32_t n = MOXCdrTypeObjectTypeLibraryElementSeq_get_length(&to->library->element);
    for (int32_t i = 0; i < n; ++i) {
        auto *e = MOXCdrTypeObjectTypeLibraryElementSeq_get_reference(&to->library->element, i);
        if (e != nullptr && e->_d == 20) {
            ++maps;
            EXPECT_FALSE(MOXCdrTypeObjectTypeLibraryElement_isDelimited(to, e, 1));
        }
    }
    EXPECT_EQ(maps, 1);
    MOXCdrTypeObjectAssignabilityProperty p{};
    p.appendable_types_delimited = 1;
    EXPECT_TRUE(MOXCdrTypeObject_is_assignable_w_property(to, copy, &p));
    EXPECT_TRUE(log.contains("!resolve type")) << log.all();
    MOXCdrTypeObjectFactory_deleteTypeObject(f, copy);
    MOXCdrTypeObjectFactory_deleteTypeObject(f, to);
    MOXCdrTypeObjectFactory_delete(f);
}

// A member name's length changes while a received TypeObject is read (a lent
// buffer still being written): it is sized, carved and filled from one copy,
// so the fill never meets a longer name than its block was carved for.
// Without it ASan reports the copy running past the region.
TEST(TypeObjectFactory, ANameChangingBetweenThePassesStaysInsideTheRegion) {
    if (pavo::test::kFlipperUnderThreadSanitizer) {
        GTEST_SKIP() << "the race with the parser is the scenario";
    }
    LogCapture log;
    const std::string name = "b" + std::string(199, 'x');
    tctest::Corpus k;
    auto *s = k.aggregate(
        MOX_CDR_TK_STRUCT, "M::S",
        {k.member("a", &MOXCdr_g_tc_long, 1), k.member(name.c_str(), &MOXCdr_g_tc_long, 2)});
    // No pool: each region is exactly as large as the size pass asks.
    MOXCdrTypeObjectFactory *f = MOXCdrTypeObjectFactory_new(-1, -1, 4096, 0, nullptr);
    ASSERT_NE(f, nullptr);
    MOXCdrTypeObject *a = MOXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(f, nullptr, s);
    ASSERT_NE(a, nullptr);
    std::vector<char> bytes(4096, 0);
    MOXCdrStream st{};
    MOXCdrStream_init(&st);
    MOXCdrStream_setBuffer(&st, bytes.data(), 4096);
    ASSERT_TRUE(MOXCdrTypeObjectPlugin_serialize(nullptr, a, &st, 0, 3, 1, nullptr));
    const auto written = st.currentPosition - st.buffer;
    MOXCdrTypeObjectFactory_deleteTypeObject(f, a);
    // The long name ends its member's parameter. Read with the length 2 it
    // is "b"; read with 201, "b", a NUL, and x's up to its own NUL.
    const auto at = std::search(bytes.begin(), bytes.begin() + written, name.begin(), name.end());
    ASSERT_NE(at, bytes.begin() + written);
    const auto lengthAt = static_cast<size_t>(at - bytes.begin()) - 4;
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + lengthAt, 4);
    ASSERT_EQ(length, name.size() + 1);
    at[1] = '\0';
    int read = 0;
    pavo::test::Flipper<uint32_t> flip(reinterpret_cast<uint32_t *>(bytes.data() + lengthAt), 2u,
                                       length);
    for (int i = 0; i < 20000 || (read == 0 && i < 10000000); ++i) {
        MOXCdrStream in{};
        MOXCdrStream_init(&in);
        MOXCdrStream_setBuffer(&in, bytes.data(), static_cast<uint32_t>(written));
        MOXCdrTypeObject *d =
            MOXCdrTypeObjectFactory_deserializeTypeObject(f, nullptr, &in, nullptr, nullptr);
        if (d != nullptr) {
            ++read;
            EXPECT_EQ(in.currentPosition - in.buffer, written);
            MOXCdrTypeObjectFactory_deleteTypeObject(f, d);
        }
        log.clear();
    }
    EXPECT_GT(read, 0);
    MOXCdrTypeObjectFactory_delete(f);
}

TEST(TypeObjectFactory, ZeroLimitsRefuseConversion) {
    LogCapture log;
    MOXCdrTypeObjectFactory *f = MOXCdrTypeObjectFactory_new(0, -1, 100, 100, nullptr);
    ASSERT_NE(f, nullptr);
    unsigned char key[16];
    EXPECT_EQ(MOXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(f, key, &MOXCdr_g_tc_long),
              nullptr);
    EXPECT_TRUE(log.contains("type_object_max_serialized_length (0)"));
    MOXCdrTypeObjectFactory_delete(f);
    f = MOXCdrTypeObjectFactory_new(-1, 0, 100, 100, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MOXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(f, key, &MOXCdr_g_tc_long),
              nullptr);
    EXPECT_TRUE(log.contains("type_object_max_deserialized_length (0)"));
    MOXCdrTypeObjectFactory_delete(f);
}

} // namespace
