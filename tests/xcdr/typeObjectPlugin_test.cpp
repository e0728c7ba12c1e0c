// Type plugins of the TypeObject records: wire fixtures, round trips in both
// byte orders, tolerant reading, bounds and the contiguous layout.
#include "xcdr/xcdr_typeObjectPlugin.h"

#include "cdr/cdr_stream.h"
#include "reda/reda_buffer.h"
#include "support/bytes.h"
#include "support/logCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using pavo::test::Bytes;

// Output side of the fixtures. The stream writes into storage and keeps raw pointers to it, so a
// copy of a Writer would still point at the first one's vector; each test builds its own and
// passes w.s by address.
struct Writer {
    std::vector<char> storage;
    MOXCdrStream s{};
    explicit Writer(size_t n = 4096, bool bigEndian = false) : storage(n, 0) {
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, storage.data(), static_cast<uint32_t>(n));
        // Padding bytes are written as zeros, which lets the tests compare whole byte vectors,
        // gaps included.
        s.zeroOnAlign = 1;
        setOrder(bigEndian);
    }
    // An endian of 1 means little and 0 means big. The swap flag is derived from nativeEndian,
    // which nothing here assigns, so this has to run after MOXCdrStream_init. On a little-endian
    // host, a big-endian stream gets endian 0 against native 1, hence needByteSwap 1.
    void setOrder(bool bigEndian) {
        s.endian = bigEndian ? 0 : 1;
        s.needByteSwap = s.endian != s.nativeEndian ? 1 : 0;
    }
    // The length written is the distance from the start of the buffer to the current position.
    // After a failed serialize it therefore shows how much had already gone out, and several tests
    // rely on that.
    Bytes bytes() const {
        return Bytes(storage.begin(), storage.begin() + (s.currentPosition - s.buffer));
    }
};

// Input side of the fixtures. The bytes are copied into storage, so a temporary Bytes may be
// passed in. Reading moves the stream forward and there is no rewind, so a second pass over the
// same bytes needs a second Reader.
struct Reader {
    std::vector<char> storage;
    MOXCdrStream s{};
    Reader(const Bytes &b, bool bigEndian) : storage(b.begin(), b.end()) {
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, storage.data(), static_cast<uint32_t>(storage.size()));
        s.endian = bigEndian ? 0 : 1;
        s.needByteSwap = s.endian != s.nativeEndian ? 1 : 0;
    }
};

// Owns the memory that contiguous reads and clones carve their records from. Such a record lives
// as long as its Region and is released with it, so it is not handed to a destroy_data function.
struct Region {
    REDABufferManager m{};
    explicit Region(int size) { EXPECT_TRUE(REDABufferManager_createBuffer(&m, size)); }
    ~Region() { REDABufferManager_deleteBuffer(&m); }
};

// No length is passed, so the text and its terminator must fit the name buffer that the record
// already owns.
void setName(char *buffer, const char *text) {
    std::strcpy(buffer, text);
}

// A TypeObject: a module "M" holding a structure with two members and an
// enumeration of three constants; the_type names the structure.
MOXCdrTypeObject *makeTypeObject() {
    MOXCdrTypeObject *to = MOXCdrTypeObjectPluginSupport_create_data();
    MOXCdrTypeObjectTypeLibraryElementSeq &top = to->library->element;
    EXPECT_TRUE(MOXCdrTypeObjectTypeLibraryElementSeq_ensure_length(&top, 1, 1));
    MOXCdrTypeObjectTypeLibraryElement *mod =
        MOXCdrTypeObjectTypeLibraryElementSeq_get_reference(&top, 0);
    // A new library element already holds a live enumeration branch, as the second inner element
    // below shows. Changing kind takes three steps in this order: finalize while _d still names
    // the old branch, set _d, then initialize the new branch. With _d set first, finalize would
    // treat the enumeration's memory as a module.
    MOXCdrTypeObjectTypeLibraryElement_finalize(mod);
    mod->_d = 24;
    EXPECT_TRUE(MOXCdrTypeObjectModule_initialize(&mod->_u.mod));
    setName(mod->_u.mod.name, "M");
    MOXCdrTypeObjectTypeLibraryElementSeq &inner = mod->_u.mod.library->element;
    EXPECT_TRUE(MOXCdrTypeObjectTypeLibraryElementSeq_ensure_length(&inner, 2, 2));

    MOXCdrTypeObjectTypeLibraryElement *st =
        MOXCdrTypeObjectTypeLibraryElementSeq_get_reference(&inner, 0);
    MOXCdrTypeObjectTypeLibraryElement_finalize(st);
    st->_d = 22;
    EXPECT_TRUE(MOXCdrTypeObjectStructureType_initialize(&st->_u.structure_type));
    MOXCdrTypeObjectStructureType &s = st->_u.structure_type;
    s.parent.property.flag = 2;
    s.parent.property.type_id._d = 22;
    // The same id is stored in the_type at the end, which is how the TypeObject refers to this
    // structure. Its eight distinct bytes make a wrong byte order visible.
    s.parent.property.type_id._u.constructed_type_id = 0x1122334455667788ull;
    setName(s.parent.property.name, "Point");
    s.base_type._d = 0;
    s.base_type._u.primitive_type_id = 0;
    EXPECT_TRUE(MOXCdrTypeObjectMemberSeq_ensure_length(&s.member, 2, 2));
    for (int i = 0; i < 2; ++i) {
        MOXCdrTypeObjectMember *m = MOXCdrTypeObjectMemberSeq_get_reference(&s.member, i);
        m->property.flag = i == 0 ? 1 : 2;
        m->property.member_id = static_cast<uint32_t>(i);
        m->property.type_id._d = 5;
        m->property.type_id._u.primitive_type_id = 5;
        setName(m->property.name, i == 0 ? "x" : "y");
    }
    // One annotation on the structure with a string value.
    EXPECT_TRUE(MOXCdrTypeObjectAnnotationUsageSeq_ensure_length(&s.parent.annotation, 1, 1));
    MOXCdrTypeObjectAnnotationUsage *u =
        MOXCdrTypeObjectAnnotationUsageSeq_get_reference(&s.parent.annotation, 0);
    u->type_id._d = 23;
    u->type_id._u.constructed_type_id = 7;
    EXPECT_TRUE(MOXCdrTypeObjectAnnotationUsageMemberSeq_ensure_length(&u->member, 1, 1));
    MOXCdrTypeObjectAnnotationUsageMember *um =
        MOXCdrTypeObjectAnnotationUsageMemberSeq_get_reference(&u->member, 0);
    um->member_id = 3;
    // The value keeps a spare wide-character buffer in string_buffer. Choosing the string branch
    // moves that pointer into string_value and clears string_buffer, so that one field alone holds
    // it when the record is finalized. The three units written are 'h', 'i' and the terminator.
    MOXCdrWchar *w = um->value.string_buffer;
    um->value.string_buffer = nullptr;
    um->value._d = 19;
    um->value._u.string_value = w;
    w[0] = 'h';
    w[1] = 'i';
    w[2] = 0;

    // This element stays on the enumeration branch it was created with, so no finalize and
    // initialize are needed before its fields are set.
    MOXCdrTypeObjectTypeLibraryElement *en =
        MOXCdrTypeObjectTypeLibraryElementSeq_get_reference(&inner, 1);
    MOXCdrTypeObjectEnumerationType &e = en->_u.enumeration_type;
    e.bit_bound = 32;
    setName(e.parent.property.name, "Color");
    EXPECT_TRUE(MOXCdrTypeObjectEnumeratedConstantSeq_ensure_length(&e.constant, 3, 3));
    for (int i = 0; i < 3; ++i) {
        MOXCdrTypeObjectEnumeratedConstant *c =
            MOXCdrTypeObjectEnumeratedConstantSeq_get_reference(&e.constant, i);
        c->value = i * 10;
        setName(c->name, i == 0 ? "RED" : i == 1 ? "GREEN" : "BLUE");
    }
    to->the_type._d = 22;
    to->the_type._u.constructed_type_id = 0x1122334455667788ull;
    return to;
}

// The first flag after the stream is 0, so no encapsulation header is written and the byte order
// comes from the Writer. The id 3 passed next to it does not select the order here, which is why
// both orders can be produced with it.
Bytes serializeTypeObject(const MOXCdrTypeObject *to, bool bigEndian) {
    Writer w(8192, bigEndian);
    EXPECT_TRUE(MOXCdrTypeObjectPlugin_serialize(nullptr, to, &w.s, 0, 3, 1, nullptr));
    return w.bytes();
}

// Reads bytes through the factory's road: size, region, contiguous read.
MOXCdrTypeObject *readContiguous(const Bytes &b, bool bigEndian, Region **region) {
    // Sizing walks the whole stream and uses this reader up; the real read below starts again with
    // r2 on the same bytes.
    Reader r(b, bigEndian);
    uint32_t size = 0;
    if (!MOXCdrTypeObjectPlugin_get_deserialized_sample_size(nullptr, &size, 0, 1, 0, 0, &r.s,
                                                             nullptr)) {
        // The caller's region pointer is still untouched on this exit, so callers set it to
        // nullptr beforehand. If the later read fails, the region already exists and the caller
        // still has to delete it.
        return nullptr;
    }
    *region = new Region(static_cast<int>(size));
    Reader r2(b, bigEndian);
    MOXCdrTypeObject *out = nullptr;
    if (!MOXCdrTypeObjectPlugin_deserialize_to_buffer(nullptr, &out, nullptr, &r2.s, 0, 1,
                                                      &(*region)->m, nullptr)) {
        return nullptr;
    }
    // The result lies inside the region. Deleting the region ends the record too.
    return out;
}

// An empty TypeObject in little endian: 4 bytes of encapsulation, 12 of extended header for id 0
// (mark 0x7F01, length 8, id, payload length), a 4-byte element count of 0, the same 12 bytes for
// id 1, two 16-bit fives, and the end marker 0x7F02. That adds up to 4 + 12 + 4 + 12 + 4 + 4 = 40.
TEST(TypeObjectPluginWire, EmptyTypeObjectWithEncapsulation) {
    MOXCdrTypeObject *to = MOXCdrTypeObjectPluginSupport_create_data();
    ASSERT_NE(to, nullptr);
    to->the_type._d = 5;
    to->the_type._u.primitive_type_id = 5;
    Writer w;
    ASSERT_TRUE(MOXCdrTypeObjectPlugin_serialize(nullptr, to, &w.s, 1, 1, 1, nullptr));
    const Bytes expected = {0x00, 0x03, 0x00, 0x00, 0x01, 0x7F, 0x08, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x01, 0x7F, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00,
                            0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x02, 0x7F, 0x00, 0x00};
    EXPECT_EQ(w.bytes(), expected);
    EXPECT_EQ(MOXCdrTypeObjectPlugin_get_serialized_sample_size(nullptr, 1, 1, 0, to), 40u);
    // The minimum equals the exact size of this record because its library is empty and its type
    // id uses the 16-bit branch: 36 bytes, or 40 with the encapsulation header.
    EXPECT_EQ(MOXCdrTypeObjectPlugin_get_serialized_sample_min_size(nullptr, 0, 3, 0), 36u);
    EXPECT_EQ(MOXCdrTypeObjectPlugin_get_serialized_sample_min_size(nullptr, 1, 3, 0), 40u);
    MOXCdrTypeObjectPluginSupport_destroy_data(to);
}

// The id passed in is not always the id written: 0 goes out as 2, 1 as 3 and 6 as 10, while 9
// stays 9. The low bit of the written id sets the stream's byte order, whatever the Writer had.
// Ids 4, 5 and 12 are refused before a single byte is written.
TEST(TypeObjectPluginWire, EncapsulationIds) {
    MOXCdrTypeObjectStructureType *st = MOXCdrTypeObjectStructureTypePluginSupport_create_data();
    struct Case {
        uint16_t id;
        bool ok;
        unsigned char second;
    };
    for (const Case c : {Case{0, true, 2}, Case{1, true, 3}, Case{6, true, 10}, Case{9, true, 9},
                         Case{4, false, 0}, Case{5, false, 0}, Case{12, false, 0}}) {
        Writer w;
        EXPECT_EQ(
            MOXCdrTypeObjectStructureTypePlugin_serialize(nullptr, st, &w.s, 1, c.id, 1, nullptr),
            c.ok ? 1 : 0)
            << c.id;
        if (c.ok) {
            EXPECT_EQ(w.bytes()[1], c.second);
            EXPECT_EQ(w.s.endian, c.second & 1);
        } else {
            EXPECT_TRUE(w.bytes().empty());
        }
    }
    // For a refused id the size function returns 1 instead of a size, so a caller must not take
    // that result for a usable buffer length.
    EXPECT_EQ(MOXCdrTypeObjectStructureTypePlugin_get_serialized_sample_max_size(nullptr, 1, 4, 0),
              1u);
    MOXCdrTypeObjectStructureTypePluginSupport_destroy_data(st);
}

// The property parameter has a 12-byte header and a payload of 0x18 = 24 bytes: flag 2,
// discriminator 2, padding 4, type id 8, name length 4, terminator 1, padding 3. The 4 bytes of
// padding show that alignment counts from the start of the payload, since stream offset 16 would
// already be a multiple of 8. The empty annotation list takes 16 and the end marker 4, giving 56.
TEST(TypeObjectPluginWire, OutermostTypeIs56Bytes) {
    MOXCdrTypeObjectType *t = MOXCdrTypeObjectTypePluginSupport_create_data();
    Writer w(256, true);
    ASSERT_TRUE(MOXCdrTypeObjectTypePlugin_serialize(nullptr, t, &w.s, 0, 0, 1, nullptr));
    Bytes expected = {0x7F, 0x01, 0x00, 0x08, 0, 0, 0, 0, 0,    0,    0,    0x18, 0x00, 0x01,
                      0x00, 0x0E, 0,    0,    0, 0, 0, 0, 0,    0,    0,    0,    0,    0,
                      0,    0,    0,    1,    0, 0, 0, 0, 0x7F, 0x01, 0x00, 0x08, 0,    0,
                      0,    1,    0,    0,    0, 4, 0, 0, 0,    0,    0x7F, 0x02, 0,    0};
    EXPECT_EQ(w.bytes(), expected);
    EXPECT_EQ(MOXCdrTypeObjectTypePlugin_get_serialized_sample_size(nullptr, 0, 0, 0, t), 56u);
    // The minimum agrees with a 16-bit type id: 2 + 2 + 2, padded to 8, then 4 + 1, padded to 16.
    // That payload is 8 bytes shorter than the 24 above, so 56 becomes 48.
    EXPECT_EQ(MOXCdrTypeObjectTypePlugin_get_serialized_sample_min_size(nullptr, 0, 0, 0), 48u);
    MOXCdrTypeObjectTypePluginSupport_destroy_data(t);
}

// Fixed bytes for the two records that select a branch by a 16-bit discriminator, showing how the
// branch's width moves what follows it. All of them are big endian and without encapsulation.
TEST(TypeObjectPluginWire, ScalarFixtures) {
    MOXCdrTypeObjectTypeProperty *p = MOXCdrTypeObjectTypePropertyPluginSupport_create_data();
    // Discriminator 22 takes the 64-bit id, which has to start at a multiple of 8: 2 + 2 + 4 of
    // padding + 8, then the name as length 2, 'A' and terminator, 22 bytes in all.
    p->type_id._d = 22;
    p->type_id._u.constructed_type_id = 1;
    setName(p->name, "A");
    Writer w(256, true);
    ASSERT_TRUE(MOXCdrTypeObjectTypePropertyPlugin_serialize(nullptr, p, &w.s, 0, 0, 1, nullptr));
    EXPECT_EQ(w.bytes(),
              (Bytes{0, 1, 0, 0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0x41, 0}));
    // With discriminator 5 the id is 16 bits wide and needs no padding before it; 2 bytes of
    // padding follow to align the name's length. The total falls to 2 + 2 + 2 + 2 + 4 + 2 = 14.
    // Both branches are plain numbers, so _d can change without a finalize.
    p->type_id._d = 5;
    p->type_id._u.primitive_type_id = 5;
    Writer w2(256, true);
    ASSERT_TRUE(MOXCdrTypeObjectTypePropertyPlugin_serialize(nullptr, p, &w2.s, 0, 0, 1, nullptr));
    EXPECT_EQ(w2.bytes(), (Bytes{0, 1, 0, 5, 0, 5, 0, 0, 0, 0, 0, 2, 0x41, 0}));
    EXPECT_EQ(MOXCdrTypeObjectTypePropertyPlugin_get_serialized_sample_size(nullptr, 0, 0, 0, p),
              14u);
    MOXCdrTypeObjectTypePropertyPluginSupport_destroy_data(p);

    MOXCdrTypeObjectAnnotationMemberValue *v =
        MOXCdrTypeObjectAnnotationMemberValuePluginSupport_create_data();
    struct Case {
        uint16_t d;
        int32_t i32;
        Bytes expected;
    };
    v->_d = 5;
    v->_u.int_32_value = -1;
    Writer a(64, true);
    ASSERT_TRUE(
        MOXCdrTypeObjectAnnotationMemberValuePlugin_serialize(nullptr, v, &a.s, 0, 0, 1, nullptr));
    EXPECT_EQ(a.bytes(), (Bytes{0, 5, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    // A wide character takes four bytes on the wire, so 0xE9 is padded to offset 4 and written as
    // 00 00 00 E9.
    v->_d = 13;
    v->_u.wide_character_value = 0xE9;
    Writer b(64, true);
    ASSERT_TRUE(
        MOXCdrTypeObjectAnnotationMemberValuePlugin_serialize(nullptr, v, &b.s, 0, 0, 1, nullptr));
    EXPECT_EQ(b.bytes(), (Bytes{0, 0x0D, 0, 0, 0, 0, 0, 0xE9}));
    // Discriminator 0 has no branch to write. The failure comes after the discriminator is out,
    // and those two bytes stay in the stream: a failed serialize does not move the position back.
    v->_d = 0;
    Writer c(64, true);
    EXPECT_FALSE(
        MOXCdrTypeObjectAnnotationMemberValuePlugin_serialize(nullptr, v, &c.s, 0, 0, 1, nullptr));
    EXPECT_EQ(c.bytes(), (Bytes{0, 0}));
    MOXCdrTypeObjectAnnotationMemberValuePluginSupport_destroy_data(v);
}

// The 16 bytes are swapped as one unit, not as two 8-byte halves. Each byte holds its own index,
// so after the swap the first one written is 15 and the last is 0.
TEST(TypeObjectPluginWire, Float128IsReversedAcrossByteOrders) {
    MOXCdrTypeObjectAnnotationMemberValue *v =
        MOXCdrTypeObjectAnnotationMemberValuePluginSupport_create_data();
    v->_d = 11;
    for (int i = 0; i < 16; ++i) {
        v->_u.float_128_value[i] = static_cast<unsigned char>(i);
    }
    Writer w(64, true); // the host is little endian
    ASSERT_TRUE(
        MOXCdrTypeObjectAnnotationMemberValuePlugin_serialize(nullptr, v, &w.s, 0, 0, 1, nullptr));
    const Bytes out = w.bytes();
    // Discriminator 2, padding 6 up to the 8-byte boundary, and 16 bytes of value make 24, so the
    // value begins at out[8].
    ASSERT_EQ(out.size(), 24u);
    EXPECT_EQ(out[8], 15);
    EXPECT_EQ(out[23], 0);
    MOXCdrTypeObjectAnnotationMemberValue *back =
        MOXCdrTypeObjectAnnotationMemberValuePluginSupport_create_data();
    Reader r(out, true);
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationMemberValuePlugin_deserialize_sample(nullptr, back, &r.s,
                                                                               0, 1, nullptr));
    EXPECT_EQ(0, std::memcmp(back->_u.float_128_value, v->_u.float_128_value, 16));
    MOXCdrTypeObjectAnnotationMemberValuePluginSupport_destroy_data(back);
    MOXCdrTypeObjectAnnotationMemberValuePluginSupport_destroy_data(v);
}

// A library element is a parameter list: first the kind, under id 0 with a short 4-byte header,
// then the branch, under an extended header with its own id. The kind must come first because the
// reader needs it to choose how to read the branch.
TEST(TypeObjectPluginWire, LibraryElementPrefixAndKindRules) {
    MOXCdrTypeObjectTypeLibraryElement *e =
        MOXCdrTypeObjectTypeLibraryElementPluginSupport_create_data();
    MOXCdrTypeObjectTypeLibraryElement_finalize(e);
    e->_d = 22;
    ASSERT_TRUE(MOXCdrTypeObjectStructureType_initialize(&e->_u.structure_type));
    Writer w(512, true);
    ASSERT_TRUE(
        MOXCdrTypeObjectTypeLibraryElementPlugin_serialize(nullptr, e, &w.s, 0, 0, 1, nullptr));
    const Bytes out = w.bytes();
    // Short header (id 0, length 4), kind 0x16 = 22 with two bytes of padding, then the extended
    // mark 0x7F01, its length 8 and branch id 9. The branch's own length and content come after
    // this and are left out of the comparison.
    const Bytes prefix = {0, 0, 0, 4, 0, 0x16, 0, 0, 0x7F, 1, 0, 8, 0, 0, 0, 9};
    ASSERT_GE(out.size(), prefix.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), out.begin()));
    MOXCdrTypeObjectTypeLibraryElementPluginSupport_destroy_data(e);

    // Kind 14 with the branch under id 9 reads as an enumeration; a branch
    // before the kind, kind 25, or a second kind fail.
    const Bytes enumUnderId9 = {0, 0, 0, 4, 0, 14, 0, 0, 0, 9, 0, 0, 0x7F, 2, 0, 0};
    // In these inputs the branch has a payload length of 0. The accepted case thus also shows that
    // an empty enumeration payload is enough, with its fields left at their defaults.
    const Bytes branchFirst = {0, 9, 0, 0, 0, 0, 0, 4, 0, 14, 0, 0, 0x7F, 2, 0, 0};
    const Bytes kind25 = {0, 0, 0, 4, 0, 25, 0, 0, 0x7F, 2, 0, 0};
    const Bytes twoKinds = {0, 0, 0, 4, 0, 14, 0, 0, 0, 0, 0, 4, 0, 22, 0, 0, 0x7F, 2, 0, 0};
    struct Case {
        const Bytes *bytes;
        int ok;
    };
    for (const Case c :
         {Case{&enumUnderId9, 1}, Case{&branchFirst, 0}, Case{&kind25, 0}, Case{&twoKinds, 0}}) {
        MOXCdrTypeObjectTypeLibraryElement *r =
            MOXCdrTypeObjectTypeLibraryElementPluginSupport_create_data();
        Reader rd(*c.bytes, true);
        EXPECT_EQ(MOXCdrTypeObjectTypeLibraryElementPlugin_deserialize_sample(nullptr, r, &rd.s, 0,
                                                                              1, nullptr),
                  c.ok);
        // The record still says 14 after the failures as well: that is the kind it was created
        // with, and neither the unknown kind 25 nor the second kind 22 gets stored. It therefore
        // stays consistent and can be destroyed as usual.
        EXPECT_EQ(r->_d, 14);
        MOXCdrTypeObjectTypeLibraryElementPluginSupport_destroy_data(r);
    }
}

// The parameter is the stream's byte order, true for big endian.
class RoundTrip : public ::testing::TestWithParam<bool> {};

// Writes a nested record, reads it back into one region, and serializes the result again. Equal
// bytes in both orders show that no field was lost or altered, including those not compared one by
// one below.
TEST_P(RoundTrip, ContiguousReadGivesTheSameBytes) {
    const bool bigEndian = GetParam();
    MOXCdrTypeObject *to = makeTypeObject();
    const Bytes out = serializeTypeObject(to, bigEndian);
    // One structure and one enumeration, each with one base level; the
    // exact size counts the bases' end markers.
    EXPECT_EQ(MOXCdrTypeObjectPlugin_get_serialized_sample_size(nullptr, 0, 3, 0, to),
              out.size() + 8);
    Region *region = nullptr;
    MOXCdrTypeObject *back = readContiguous(out, bigEndian, &region);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->library->element.length, 1);
    const MOXCdrTypeObjectModule &mod = back->library->element.contiguousBuffer[0]._u.mod;
    EXPECT_STREQ(mod.name, "M");
    ASSERT_EQ(mod.library->element.length, 2);
    // The contiguous read gives a sequence exactly as much room as it has elements, so the maximum
    // equals the length and leaves no spare slot.
    EXPECT_EQ(mod.library->element.maximum, 2);
    const MOXCdrTypeObjectStructureType &st =
        mod.library->element.contiguousBuffer[0]._u.structure_type;
    EXPECT_STREQ(st.parent.property.name, "Point");
    EXPECT_EQ(st.member.length, 2);
    EXPECT_STREQ(st.member.contiguousBuffer[1].property.name, "y");
    const auto &value = st.parent.annotation.contiguousBuffer[0].member.contiguousBuffer[0].value;
    ASSERT_EQ(value._d, 19);
    EXPECT_EQ(value._u.string_value[1], 'i');
    // The wide string must lie between the region's base and its end. A pointer outside would mean
    // separately allocated memory that would not go away with the region.
    const char *lo = region->m.base;
    EXPECT_TRUE(reinterpret_cast<const char *>(value._u.string_value) >= lo &&
                reinterpret_cast<const char *>(value._u.string_value) < lo + region->m.capacity);
    EXPECT_EQ(serializeTypeObject(back, bigEndian), out);
    EXPECT_EQ(serializeTypeObject(back, !bigEndian), serializeTypeObject(to, !bigEndian));

    // A clone into its own region writes the same bytes too.
    uint32_t size = 0;
    Reader r(out, bigEndian);
    ASSERT_TRUE(MOXCdrTypeObjectPlugin_get_deserialized_sample_size(nullptr, &size, 0, 1, 0, 0,
                                                                    &r.s, nullptr));
    // The size computed for reading the bytes is also enough for cloning the record they came
    // from, so both operations can share one sizing pass.
    Region cloneRegion(static_cast<int>(size));
    MOXCdrTypeObject *clone = nullptr;
    ASSERT_TRUE(MOXCdrTypeObjectPlugin_clone_to_buffer(nullptr, &clone, to, &cloneRegion.m));
    EXPECT_EQ(serializeTypeObject(clone, bigEndian), out);
    // Everything read through back, mod, st and value ends here, so this has to follow their last
    // use.
    delete region;
    MOXCdrTypeObjectPluginSupport_destroy_data(to);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, RoundTrip, ::testing::Values(false, true));

// With the encapsulation, the header gives the byte order: a stream left in
// the other order by its caller sizes, carves and fills in the header's.
TEST(TypeObjectPluginRead, ContiguousReadWithEncapsulationTakesTheHeadersOrder) {
    MOXCdrTypeObject *to = makeTypeObject();
    struct Case {
        uint16_t id;
        bool streamBigEndian;
    };
    for (const Case c : {Case{2, true}, Case{2, false}, Case{3, false}, Case{3, true}}) {
        SCOPED_TRACE(testing::Message()
                     << "id " << c.id << ", stream big endian " << c.streamBigEndian);
        Writer w(8192);
        ASSERT_TRUE(MOXCdrTypeObjectPlugin_serialize(nullptr, to, &w.s, 1, c.id, 1, nullptr));
        const Bytes out = w.bytes();
        Reader r(out, c.streamBigEndian);
        uint32_t size = 0;
        ASSERT_TRUE(MOXCdrTypeObjectPlugin_get_deserialized_sample_size(nullptr, &size, 1, 1, 0, 0,
                                                                        &r.s, nullptr));
        Region region(static_cast<int>(size));
        Reader r2(out, c.streamBigEndian);
        MOXCdrTypeObject *back = nullptr;
        ASSERT_TRUE(MOXCdrTypeObjectPlugin_deserialize_to_buffer(nullptr, &back, nullptr, &r2.s, 1,
                                                                 1, &region.m, nullptr));
        // The switch outlasts the call: the stream is left in the header's order, which is the low
        // bit of the id, not in the order the caller gave it.
        EXPECT_EQ(r2.s.endian, c.id & 1);
        Writer again(8192);
        ASSERT_TRUE(MOXCdrTypeObjectPlugin_serialize(nullptr, back, &again.s, 1, c.id, 1, nullptr));
        EXPECT_EQ(again.bytes(), out);
    }
    MOXCdrTypeObjectPluginSupport_destroy_data(to);
}

TEST(TypeObjectPluginRead, CreatedRecordsHoldOneElementPerSequence) {
    MOXCdrTypeObject *to = makeTypeObject();
    const Bytes out = serializeTypeObject(to, false);
    MOXCdrTypeObject *small = MOXCdrTypeObjectPluginSupport_create_data();
    Reader r(out, false);
    // The sample has two elements in its inner library, while a record from create_data has room
    // for one per sequence. This read does not grow the sequence, it fails. Data of unknown length
    // therefore goes through the sizing and contiguous calls instead.
    EXPECT_FALSE(MOXCdrTypeObjectPlugin_deserialize_sample(nullptr, small, &r.s, 0, 1, nullptr));
    MOXCdrTypeObjectPluginSupport_destroy_data(small);
    MOXCdrTypeObjectPluginSupport_destroy_data(to);
}

// A StructureType list written with short headers, in reverse order, with an
// unknown id: read back the same record unless the id must be understood.
TEST(TypeObjectPluginRead, ShortHeadersReorderedAndUnknownIds) {
    MOXCdrTypeObjectStructureType *st = MOXCdrTypeObjectStructureTypePluginSupport_create_data();
    setName(st->parent.property.name, "S");
    st->base_type._d = 22;
    st->base_type._u.constructed_type_id = 99;
    Writer shortForm(512, true);
    // With the list already begun and the extended flag clear, the writer uses 4-byte headers: 16
    // bits of id and 16 bits of payload length.
    shortForm.s.parameterListBegun = 1; // extendedParameterHeaders stays clear
    ASSERT_TRUE(
        MOXCdrTypeObjectStructureTypePlugin_serialize(nullptr, st, &shortForm.s, 0, 0, 1, nullptr));
    Bytes b = shortForm.bytes();
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x00); // id 0, short form

    // Split into parameters and rebuild them reversed with an unknown one.
    std::vector<Bytes> params;
    size_t pos = 0;
    // At least four bytes must remain before a header is read. Each turn then moves forward by the
    // header plus the payload length it gives.
    while (pos + 4 <= b.size()) {
        const unsigned id = (b[pos] << 8) | b[pos + 1];
        const unsigned len = (b[pos + 2] << 8) | b[pos + 3];
        // The mask drops the two flag bits at the top of the id, so the end marker 0x7F02 compares
        // as 0x3F02. The marker is not kept in params.
        if ((id & 0x3FFF) == 0x3F02) {
            break;
        }
        params.emplace_back(b.begin() + pos, b.begin() + pos + 4 + len);
        pos += 4 + len;
    }
    ASSERT_EQ(params.size(), 4u);
    // Both values have the id 0x0050 in their low 14 bits. The bit 0x4000 is the difference:
    // without it the reader skips the parameter by its length, with it the whole read fails.
    for (const unsigned unknown : {0x0050u, 0x4050u}) {
        Bytes rebuilt = {static_cast<unsigned char>(unknown >> 8),
                         static_cast<unsigned char>(unknown),
                         0,
                         4,
                         1,
                         2,
                         3,
                         4};
        for (auto it = params.rbegin(); it != params.rend(); ++it) {
            rebuilt.insert(rebuilt.end(), it->begin(), it->end());
        }
        // The split stopped in front of the old end marker, so the rebuilt list needs a new one to
        // close it.
        rebuilt.insert(rebuilt.end(), {0x7F, 0x02, 0, 0});
        MOXCdrTypeObjectStructureType *back =
            MOXCdrTypeObjectStructureTypePluginSupport_create_data();
        Reader r(rebuilt, true);
        const int ok = MOXCdrTypeObjectStructureTypePlugin_deserialize_sample(nullptr, back, &r.s,
                                                                              0, 1, nullptr);
        if (unknown & 0x4000) {
            EXPECT_FALSE(ok);
        } else {
            ASSERT_TRUE(ok);
            EXPECT_STREQ(back->parent.property.name, "S");
            EXPECT_EQ(back->base_type._u.constructed_type_id, 99u);
        }
        MOXCdrTypeObjectStructureTypePluginSupport_destroy_data(back);
    }
    MOXCdrTypeObjectStructureTypePluginSupport_destroy_data(st);
}

// A plain record has no parameter headers, so the end of the stream is judged between members.
// Ending right after the index leaves the name empty and succeeds. Two further bytes are too few
// for the name's 4-byte length, and that fails.
TEST(TypeObjectPluginRead, PlainRecordToleratesTheEndOfTheStream) {
    struct Case {
        Bytes bytes;
        int ok;
    };
    for (const Case &c : {Case{{0, 0, 0, 7}, 1}, Case{{0, 0, 0, 7, 0, 0}, 0}}) {
        MOXCdrTypeObjectBit *bit = MOXCdrTypeObjectBitPluginSupport_create_data();
        Reader r(c.bytes, true);
        EXPECT_EQ(MOXCdrTypeObjectBitPlugin_deserialize_sample(nullptr, bit, &r.s, 0, 1, nullptr),
                  c.ok);
        // The index is stored before the name is tried, so 7 is there in the failing case too. A
        // failed read may leave a record partly filled.
        EXPECT_EQ(bit->index, 7);
        EXPECT_STREQ(bit->name, "");
        Reader sk(c.bytes, true);
        // Skipping has to accept and refuse the same input as reading, or a stream could be
        // skipped that cannot be read.
        EXPECT_EQ(MOXCdrTypeObjectBitPlugin_skip(nullptr, &sk.s, 0, 1, nullptr), c.ok);
        MOXCdrTypeObjectBitPluginSupport_destroy_data(bit);
    }
    // Zero bytes read as a TypeObject leave it reset.
    MOXCdrTypeObject *to = MOXCdrTypeObjectPluginSupport_create_data();
    // With no bytes the storage is empty, and its data pointer may be null with length 0. The read
    // still succeeds and gives the_type its default kind, 14.
    Reader empty(Bytes{}, false);
    EXPECT_TRUE(MOXCdrTypeObjectPlugin_deserialize_sample(nullptr, to, &empty.s, 0, 1, nullptr));
    EXPECT_EQ(to->the_type._d, 14);
    MOXCdrTypeObjectPluginSupport_destroy_data(to);
}

// Each sequence is tried on both sides of the limit: 10000 elements are written and 10001 are
// refused.
TEST(TypeObjectPluginBounds, TenThousandElementsAndNoMore) {
    MOXCdrTypeObjectBitSetType *bs = MOXCdrTypeObjectBitSetTypePluginSupport_create_data();
    // Room for 10001 is reserved at once, so the set_length further down only raises the length
    // and keeps the elements already filled in.
    ASSERT_TRUE(MOXCdrTypeObjectBitSeq_ensure_length(&bs->bit, 10000, 10001));
    for (int i = 0; i < 10000; ++i) {
        MOXCdrTypeObjectBitSeq_get_reference(&bs->bit, i)->index = i;
    }
    // Each Bit takes an index of 4, a name length of 4 and a terminator padded to 4, so 10000 of
    // them need about 120000 bytes. The 1 MiB buffer has ample room, and the refusal below is due
    // to the count.
    Writer w(1 << 20);
    EXPECT_TRUE(MOXCdrTypeObjectBitSetTypePlugin_serialize(nullptr, bs, &w.s, 0, 1, 1, nullptr));
    ASSERT_TRUE(MOXCdrTypeObjectBitSeq_set_length(&bs->bit, 10001));
    Writer w2(1 << 20);
    EXPECT_FALSE(MOXCdrTypeObjectBitSetTypePlugin_serialize(nullptr, bs, &w2.s, 0, 1, 1, nullptr));
    MOXCdrTypeObjectBitSetTypePluginSupport_destroy_data(bs);

    MOXCdrTypeObject *to = MOXCdrTypeObjectPluginSupport_create_data();
    ASSERT_TRUE(
        MOXCdrTypeObjectTypeLibraryElementSeq_ensure_length(&to->library->element, 10001, 10001));
    Writer w3(1 << 24);
    EXPECT_FALSE(MOXCdrTypeObjectPlugin_serialize(nullptr, to, &w3.s, 0, 1, 1, nullptr));
    ASSERT_TRUE(MOXCdrTypeObjectTypeLibraryElementSeq_set_length(&to->library->element, 10000));
    // The same buffer size as in the refused attempt: success with one element fewer shows that
    // the space was not what stopped it.
    Writer w4(1 << 24);
    EXPECT_TRUE(MOXCdrTypeObjectPlugin_serialize(nullptr, to, &w4.s, 0, 1, 1, nullptr));
    MOXCdrTypeObjectPluginSupport_destroy_data(to);
}

// The two functions treat a null library differently. Sizing counts it like an empty one and
// returns 36, the minimum, while serialize refuses it before any header is written. A size is thus
// no proof that the record can be serialized.
TEST(TypeObjectPluginBounds, EmptyLibraryReferenceIsSizedButNotWritten) {
    MOXCdrTypeObject *to = MOXCdrTypeObjectPluginSupport_create_data_ex(0);
    ASSERT_EQ(to->library, nullptr);
    to->the_type._d = 1;
    EXPECT_EQ(MOXCdrTypeObjectPlugin_get_serialized_sample_size(nullptr, 0, 3, 0, to), 36u);
    Writer w;
    EXPECT_FALSE(MOXCdrTypeObjectPlugin_serialize(nullptr, to, &w.s, 0, 3, 1, nullptr));
    EXPECT_TRUE(w.bytes().empty());
    MOXCdrTypeObjectPluginSupport_destroy_data(to);
}

// Modules nested deeper than the walk allows are refused by the sizing
// and by the contiguous read, without exhausting the stack.
TEST(TypeObjectPluginBounds, DeepModuleNestingIsRefused) {
    // Builds the bytes from the inside out. Each turn wraps the current library in a module, the
    // module in an element of kind 24 under branch id 100, and that in a library with a count of
    // 1. A level adds 36 bytes, so depth 500 gives a library of 4 + 500 * 36 = 18004 bytes.
    auto nested = [](int depth) {
        // Innermost library: no elements.
        Bytes lib = {0, 0, 0, 0};
        for (int i = 0; i < depth; ++i) {
            // The name is length 2, 'm' and its terminator; two zeros of padding then bring the
            // library's count to a multiple of 4.
            Bytes mod = {0, 0, 0, 2, 'm', 0, 0, 0}; // name "m", padded
            mod.insert(mod.end(), lib.begin(), lib.end());
            Bytes el = {0, 0, 0, 4, 0, 24, 0, 0, 0x7F, 1, 0, 8, 0, 0, 0, 100};
            // The branch's payload length has to be taken after the inner library was added to the
            // module, since it covers both.
            const uint32_t len = static_cast<uint32_t>(mod.size());
            el.insert(el.end(),
                      {static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
                       static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)});
            el.insert(el.end(), mod.begin(), mod.end());
            el.insert(el.end(), {0x7F, 2, 0, 0});
            lib = {0, 0, 0, 1};
            lib.insert(lib.end(), el.begin(), el.end());
        }
        // Only the library parameter is present. The id for the_type is left out, and the reader
        // accepts that and keeps the default.
        Bytes to = {0x7F, 1, 0, 8, 0, 0, 0, 0};
        const uint32_t len = static_cast<uint32_t>(lib.size());
        to.insert(to.end(),
                  {static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
                   static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)});
        to.insert(to.end(), lib.begin(), lib.end());
        to.insert(to.end(), {0x7F, 2, 0, 0});
        return to;
    };
    // The depths 64 and 65 are neighbours, 10 is a modest nesting and 500 a very deep one. What is
    // expected of each depends on MOX_XCDR_TYPE_OBJECT_MAX_NESTING, with a depth equal to it still
    // accepted.
    for (const int depth : {10, 64, 65, 500}) {
        const Bytes b = nested(depth);
        Region *region = nullptr;
        MOXCdrTypeObject *back = readContiguous(b, true, &region);
        if (depth <= MOX_XCDR_TYPE_OBJECT_MAX_NESTING) {
            EXPECT_NE(back, nullptr) << depth;
        } else {
            EXPECT_EQ(back, nullptr) << depth;
        }
        // When sizing refuses the input, region is still nullptr and deleting it does nothing. If
        // the read itself had failed, this would free the region made for it.
        delete region;
    }
}

// Contiguous memory is measured first and carved afterwards, so a parameter given twice would
// claim room twice for one field. Both the sizing and the read refuse it, each on its own.
TEST(TypeObjectPluginRead, DuplicateParameterIsRefusedByTheContiguousPath) {
    MOXCdrTypeObjectAliasType *a = MOXCdrTypeObjectAliasTypePluginSupport_create_data();
    setName(a->parent.property.name, "a-rather-long-name");
    Writer w(512, true);
    ASSERT_TRUE(MOXCdrTypeObjectAliasTypePlugin_serialize(nullptr, a, &w.s, 0, 0, 1, nullptr));
    Bytes b = w.bytes();
    // Put the first parameter (the property) in again at the end.
    const unsigned len0 = (b[8] << 24) | (b[9] << 16) | (b[10] << 8) | b[11];
    // The copy covers the 12 bytes of extended header and the payload, whose big-endian length
    // stands at offsets 8 to 11.
    Bytes dup(b.begin(), b.begin() + 12 + len0);
    // The last four bytes are the end marker. The copy goes in front of them, as a reader stops at
    // the marker and would not meet anything placed after it.
    b.insert(b.end() - 4, dup.begin(), dup.end());
    Reader r(b, true);
    uint32_t size = 0;
    EXPECT_FALSE(MOXCdrTypeObjectAliasTypePlugin_get_deserialized_sample_size(nullptr, &size, 0, 1,
                                                                              0, 0, &r.s, nullptr));
    // This size does not come from the sizing call, which failed. It is chosen large so that the
    // read has memory to spare and must refuse because of the duplicate.
    Region region(4096);
    Reader r2(b, true);
    MOXCdrTypeObjectAliasType *out = nullptr;
    EXPECT_FALSE(MOXCdrTypeObjectAliasTypePlugin_deserialize_to_buffer(
        nullptr, &out, nullptr, &r2.s, 0, 1, &region.m, nullptr));
    MOXCdrTypeObjectAliasTypePluginSupport_destroy_data(a);
}

// Finds the needle at any byte offset, without regard to alignment or parameter boundaries, so the
// patterns passed in include their headers to stay distinctive.
bool contains(const Bytes &hay, const Bytes &needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(TypeObjectPluginWire, CollectionsAndModules) {
    MOXCdrTypeObjectArrayType *a = MOXCdrTypeObjectArrayTypePluginSupport_create_data();
    a->parent.element_type._d = 5;
    a->parent.element_shared = 1;
    ASSERT_TRUE(MOXCdrTypeObjectBoundSeq_ensure_length(&a->bound, 2, 2));
    *MOXCdrTypeObjectBoundSeq_get_reference(&a->bound, 0) = 3;
    *MOXCdrTypeObjectBoundSeq_get_reference(&a->bound, 1) = 4;
    Writer w(1024, true);
    ASSERT_TRUE(MOXCdrTypeObjectArrayTypePlugin_serialize(nullptr, a, &w.s, 0, 0, 1, nullptr));
    const Bytes out = w.bytes();
    // Short header with id 0x65 = 101 and length 4: the one-byte flag is followed by three bytes
    // of padding, because the payload length is rounded up to 4.
    EXPECT_TRUE(contains(out, {0, 0x65, 0, 4, 1, 0, 0, 0}));
    // Extended header for id 200 with 12 bytes of payload: a count of 2 and the bounds 3 and 4,
    // followed by the end marker of the whole record.
    EXPECT_TRUE(contains(out, {0x7F, 1, 0, 8, 0, 0, 0, 200, 0, 0, 0,    12, 0, 0,
                               0,    2, 0, 0, 0, 3, 0, 0,   0, 4, 0x7F, 2,  0, 0}));
    // Two levels of bases: the exact size counts two more end markers.
    EXPECT_EQ(MOXCdrTypeObjectArrayTypePlugin_get_serialized_sample_size(nullptr, 0, 0, 0, a),
              out.size() + 8);
    MOXCdrTypeObjectArrayType *back = nullptr;
    Region region(4096);
    Reader r(out, true);
    ASSERT_TRUE(MOXCdrTypeObjectArrayTypePlugin_deserialize_to_buffer(nullptr, &back, nullptr, &r.s,
                                                                      0, 1, &region.m, nullptr));
    EXPECT_EQ(back->bound.length, 2);
    EXPECT_EQ(back->parent.element_shared, 1);
    // The printed text is not compared; the call shows that a record inside a region can be dumped
    // like any other.
    MOXCdrTypeObjectArrayTypePluginSupport_print_data(back, "array", 0);
    MOXCdrTypeObjectArrayTypePluginSupport_destroy_data(a);

    // Sequence and string types of equal parts write the same bytes.
    MOXCdrTypeObjectSequenceType *sq = MOXCdrTypeObjectSequenceTypePluginSupport_create_data();
    MOXCdrTypeObjectStringType *st = MOXCdrTypeObjectStringTypePluginSupport_create_data();
    // Both records are otherwise as created, so the shared bound is what makes their bytes
    // comparable.
    sq->bound = st->bound = 17;
    Writer ws(512, true), wt(512, true);
    ASSERT_TRUE(MOXCdrTypeObjectSequenceTypePlugin_serialize(nullptr, sq, &ws.s, 0, 0, 1, nullptr));
    ASSERT_TRUE(MOXCdrTypeObjectStringTypePlugin_serialize(nullptr, st, &wt.s, 0, 0, 1, nullptr));
    EXPECT_EQ(ws.bytes(), wt.bytes());
    MOXCdrTypeObjectSequenceTypePluginSupport_destroy_data(sq);
    MOXCdrTypeObjectStringTypePluginSupport_destroy_data(st);

    // A module without a library writes its name, then fails; one whose
    // stream ends after the name reads with an empty library.
    MOXCdrTypeObjectModule *m = MOXCdrTypeObjectModulePluginSupport_create_data_ex(0);
    ASSERT_EQ(m->library, nullptr);
    setName(m->name, "N");
    Writer wm(64, true);
    // A module is a plain record written member by member, so its name is out before the missing
    // library is noticed. A TypeObject in the same state writes nothing at all.
    EXPECT_FALSE(MOXCdrTypeObjectModulePlugin_serialize(nullptr, m, &wm.s, 0, 0, 1, nullptr));
    EXPECT_EQ(wm.bytes(), (Bytes{0, 0, 0, 2, 'N', 0}));
    MOXCdrTypeObjectModulePluginSupport_destroy_data(m);
    MOXCdrTypeObjectModule *full = MOXCdrTypeObjectModulePluginSupport_create_data();
    // The stream ends at offset 6, before the padding that would lead up to the library's count.
    // The reader takes this as the end of the record, not as a cut-off count.
    Reader rm(Bytes{0, 0, 0, 2, 'N', 0}, true);
    EXPECT_TRUE(
        MOXCdrTypeObjectModulePlugin_deserialize_sample(nullptr, full, &rm.s, 0, 1, nullptr));
    EXPECT_STREQ(full->name, "N");
    EXPECT_EQ(full->library->element.length, 0);
    MOXCdrTypeObjectModulePluginSupport_print_data(full, "mod", 1);
    // Printing accepts a null record as well.
    MOXCdrTypeObjectModulePluginSupport_print_data(nullptr, "mod", 1);
    MOXCdrTypeObjectModulePluginSupport_destroy_data(full);
}

// A received type's names stay on their line of the dump: no forged line,
// no terminal control.
TEST(TypeObjectPluginPrint, ReceivedNamesArePrintedEscaped) {
    MOXCdrTypeObjectModule *m = MOXCdrTypeObjectModulePluginSupport_create_data();
    // Length 12 counts the terminator. The name holds a line feed, an escape sequence, a carriage
    // return and a bell, each of which could disturb a log if printed raw.
    Reader r(Bytes{0, 0, 0, 12, 'N', '\n', '[', 'F', ']', 0x1B, '[', '2', 'J', '\r', 0x07, 0},
             true);
    ASSERT_TRUE(MOXCdrTypeObjectModulePlugin_deserialize_sample(nullptr, m, &r.s, 0, 1, nullptr));
    // Reading keeps the characters exactly as received; the escaping belongs to printing, so code
    // that uses the name itself still sees the raw text.
    ASSERT_STREQ(m->name, "N\n[F]\x1b[2J\r\x07");
    // The capture has to exist before the print call, since its text is what the checks below
    // search.
    pavo::test::LogCapture log;
    MOXCdrTypeObjectModulePluginSupport_print_data(m, "mod", 0);
    const std::string text = log.all();
    EXPECT_NE(text.find(": \"N\\n[F]\\x1b[2J\\r\\x07\"\n"), std::string::npos) << text;
    // The line feed is missing from this set on purpose, because the dump ends its own lines with
    // it. The search above covers it by expecting the name's line feed as a backslash and an n.
    EXPECT_EQ(text.find_first_of("\x1b\r\x07"), std::string::npos) << text;
    MOXCdrTypeObjectModulePluginSupport_destroy_data(m);
}

TEST(TypeObjectPluginRead, StringValueLandsInTheValuesOwnBuffer) {
    MOXCdrTypeObjectAnnotationUsageMember *um =
        MOXCdrTypeObjectAnnotationUsageMemberPluginSupport_create_data();
    // Big endian: member id 9, discriminator 0x13 = 19 with two bytes of padding, a length of 3
    // units including the terminator, then 'a', 'b' and 0 in four bytes each.
    const Bytes b = {0, 0, 0, 9, 0, 0x13, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 0, 0, 'b', 0, 0, 0, 0};
    Reader r(b, true);
    ASSERT_TRUE(MOXCdrTypeObjectAnnotationUsageMemberPlugin_deserialize_sample(nullptr, um, &r.s, 0,
                                                                               1, nullptr));
    EXPECT_EQ(um->member_id, 9u);
    ASSERT_EQ(um->value._d, 19);
    EXPECT_EQ(um->value._u.string_value[0], 'a');
    EXPECT_EQ(um->value._u.string_value[2], 0);
    // The value without its member id: 2 + 2 of padding + 4 of length + 3 * 4 = 20 bytes.
    EXPECT_EQ(MOXCdrTypeObjectAnnotationMemberValuePlugin_get_serialized_sample_size(nullptr, 0, 0,
                                                                                     0, &um->value),
              20u);
    MOXCdrTypeObjectAnnotationUsageMemberPluginSupport_print_data(um, "value", 0);
    MOXCdrTypeObjectAnnotationUsageMemberPluginSupport_destroy_data(um);
}

// A library count that the bytes cannot hold is refused at once by every walk.
TEST(TypeObjectPluginRead, CountBeyondTheBytesIsRefused) {
    // In little endian the count reads 0xFB000200, more than four thousand million elements, while
    // its parameter declares a payload of 4 bytes, which the count alone fills. Skipping, sizing
    // and reading must each compare the count with the bytes left before looping over it or
    // reserving memory.
    const Bytes b = {0x01, 0x7F, 0x08, 0x00, 0,    0,    0,    0,    4,    0,   0,
                     0,    0x00, 0x02, 0x00, 0xFB, 0xFC, 0x02, 0x7F, 0x00, 0x00};
    Reader skip(b, false);
    EXPECT_FALSE(MOXCdrTypeObjectPlugin_skip(nullptr, &skip.s, 0, 1, nullptr));
    Reader size(b, false);
    uint32_t n = 0;
    EXPECT_FALSE(MOXCdrTypeObjectPlugin_get_deserialized_sample_size(nullptr, &n, 0, 1, 0, 0,
                                                                     &size.s, nullptr));
    MOXCdrTypeObject *to = MOXCdrTypeObjectPluginSupport_create_data();
    Reader read(b, false);
    EXPECT_FALSE(MOXCdrTypeObjectPlugin_deserialize_sample(nullptr, to, &read.s, 0, 1, nullptr));
    MOXCdrTypeObjectPluginSupport_destroy_data(to);
}

// The built-in records are globals that are read here and not destroyed. For a primitive type the
// discriminator and the primitive id carry the same number, as with 5 and 5 in the fixtures above.
TEST(TypeObjectPluginMisc, BuiltInTypes) {
    EXPECT_EQ(MOXCdr_g_to_char8.property.type_id._d, 12);
    EXPECT_STREQ(MOXCdr_g_to_char8.property.name, "Char");
    EXPECT_EQ(MOXCdr_g_to_char32.property.type_id._u.primitive_type_id, 13);
    EXPECT_STREQ(MOXCdr_g_to_char32.property.name, "Char32");
    EXPECT_EQ(MOXCdr_g_to_float128.property.flag, 1);
}

} // namespace
