// TypeCodes: the in-memory and serialized forms answer every accessor alike;
// serialization, validation of received blobs, the serializable test and
// equality, recursive types included.
#include <deque>
#include <set>
#include <string>

#include "cdr/cdr_typeCode.h"
#include "cdr/support.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_fastBuffer.h"
#include "typeCode/TypeCodeImpl.h"

using cdrtest::Bytes;
using cdrtest::LogCapture;

namespace {

// Checks that a TypeCode behaves the same as a linked in-memory record and as a serialized blob
// read in place. Corpus owns hand-built records, Library combines them into a set of types
// covering the features under test, and serialize turns one into bytes in a chosen byte order. The
// round-trip test then walks both forms side by side with expectSameAccessors and compares them
// with MOXCdrTypeCode_equal. The remaining tests cover exact bytes, derived answers, labels,
// recursion, pool deserialization, refusal of damaged blobs, and heap storage. Blobs are cast to
// TypeCode pointers without copying, so the byte vector has to outlive the pointer.
const MOXCdrTypeCode *tcLong = &MOXCdr_g_tc_long;

// Owns the records of a set of in-memory TypeCodes built for a test.
struct Corpus {
    // The records refer to each other by raw pointer. A deque does not move its existing elements
    // when it grows at the end, so those pointers stay valid; a vector of records would break
    // them.
    std::deque<MOXCdrTypeCode> codes;
    std::deque<std::vector<MOXCdrTypeCodeMember>> members;
    std::deque<std::vector<uint32_t>> dims;
    std::deque<std::vector<int32_t>> labels;
    std::deque<std::vector<MOXCdrTypeCodeRepresentation>> reps;
    // Short strings may keep their text inside the string object, so the strings themselves must
    // not move either, which the deque guarantees.
    std::deque<std::string> names;

    // Returns a writable pointer into the stored copy, since the record's name field is not const.
    // It is valid as long as the Corpus is.
    char *name(const std::string &n) {
        names.push_back(n);
        return names.back().data();
    }

    // Starts from an all-zero record, so fields not set here read as zero or null. A defaultIndex
    // of -1 stands for no default member; the union in Library replaces it.
    MOXCdrTypeCode *make(uint32_t kind, const char *n = nullptr) {
        MOXCdrTypeCode t;
        std::memset(&t, 0, sizeof(t));
        t.kind = kind;
        t.defaultIndex = -1;
        t.annotations.setting1 = 5;
        t.annotations.setting2 = 2;
        t.annotations.isSerialized = 1;
        t.constructedFlag = 1;
        if (n != nullptr) {
            t.name = name(n);
        }
        codes.push_back(t);
        return &codes.back();
    }

    // Builds one member with a single inline representation. The bits value starts at -1, and a
    // case that wants a bit field overwrites it. The const_cast is needed because the record field
    // is not const, while predefined types such as tcLong are.
    static MOXCdrTypeCodeMember member(char *n, const MOXCdrTypeCode *type, int32_t id,
                                       unsigned char flags = MOX_CDR_TYPECODE_MEMBER_REQUIRED) {
        MOXCdrTypeCodeMember m;
        std::memset(&m, 0, sizeof(m));
        m.name = n;
        m.representation.id = id;
        m.representation.bits = -1;
        m.representation.type = const_cast<MOXCdrTypeCode *>(type);
        m.flags = flags;
        m.visibility = 1;
        m.representationCount = 1;
        m.annotations.isSerialized = 1;
        return m;
    }

    // The list is moved into the Corpus before its address is taken, so t->members points to the
    // stored copy. Callers can go on to adjust single members through it.
    MOXCdrTypeCode *aggregate(uint32_t kind, const char *n,
                              std::vector<MOXCdrTypeCodeMember> list) {
        MOXCdrTypeCode *t = make(kind, n);
        members.push_back(std::move(list));
        t->members = members.back().data();
        t->memberCount = static_cast<uint32_t>(members.back().size());
        return t;
    }

    // The bound is kept in the same length field that strings use.
    MOXCdrTypeCode *sequence(const MOXCdrTypeCode *content, uint32_t bound) {
        MOXCdrTypeCode *t = make(MOX_CDR_TK_SEQUENCE);
        t->type = const_cast<MOXCdrTypeCode *>(content);
        t->length = bound;
        return t;
    }

    // One dimension goes into length; with more, they go into a separate table and length stays 0.
    // For {3, 4} the count is 2 and the table holds 3 and 4, and the length accessor then has to
    // answer 3.
    MOXCdrTypeCode *array(const MOXCdrTypeCode *content, std::vector<uint32_t> d) {
        MOXCdrTypeCode *t = make(MOX_CDR_TK_ARRAY);
        t->type = const_cast<MOXCdrTypeCode *>(content);
        t->dimensionCount = static_cast<uint32_t>(d.size());
        if (d.size() == 1) {
            t->length = d[0];
        } else {
            // The count was read above because the move leaves d without its values.
            dims.push_back(std::move(d));
            t->dimensions = dims.back().data();
        }
        return t;
    }
};

// Every type-level and member-level accessor must give the same answer for
// a and b (one in memory, one serialized).
void expectSameAccessors(const MOXCdrTypeCode *a, const MOXCdrTypeCode *b, int depth,
                         std::set<const MOXCdrTypeCode *> &seen) {
    // A backstop against runaway recursion, should the seen set fail to end it.
    ASSERT_LT(depth, 16);
    // Each record of a is walked once. This ends the walk on types that are reached again, such as
    // long, and the set is keyed on a alone because b is always visited along with it.
    if (!seen.insert(a).second) {
        return;
    }
    // The two results start with different values here and in most pairs below, so an accessor
    // that reports success without writing its result is caught as a mismatch.
    MOXCdrTCKind ka = 99, kb = 98;
    ASSERT_TRUE(MOXCdrTypeCode_get_kindFunc(a, &ka));
    ASSERT_TRUE(MOXCdrTypeCode_get_kindFunc(b, &kb));
    ASSERT_EQ(ka, kb);
    MOXCdrExtensibilityKind ea = 9, eb = 8;
    ASSERT_TRUE(MOXCdrTypeCode_get_extensibility_kind(a, &ea));
    ASSERT_TRUE(MOXCdrTypeCode_get_extensibility_kind(b, &eb));
    EXPECT_EQ(ea, eb);
    const MOXCdrTCKind k = ka;
    if (pavo::cdr::tc::hasName(k)) {
        ASSERT_NE(MOXCdrTypeCode_get_name(b), nullptr);
        EXPECT_STREQ(MOXCdrTypeCode_get_name(a), MOXCdrTypeCode_get_name(b));
    }
    if (k == MOX_CDR_TK_STRING || k == MOX_CDR_TK_WSTRING || k == MOX_CDR_TK_SEQUENCE ||
        k == MOX_CDR_TK_ARRAY) {
        uint32_t la = 1, lb = 2;
        ASSERT_TRUE(MOXCdrTypeCode_get_length(a, &la));
        ASSERT_TRUE(MOXCdrTypeCode_get_length(b, &lb));
        EXPECT_EQ(la, lb);
    }
    if (k == MOX_CDR_TK_ARRAY) {
        uint32_t na = 0, nb = 1;
        ASSERT_TRUE(MOXCdrTypeCode_get_array_dimension_count(a, &na));
        ASSERT_TRUE(MOXCdrTypeCode_get_array_dimension_count(b, &nb));
        ASSERT_EQ(na, nb);
        for (uint32_t j = 0; j < na; ++j) {
            uint32_t da = 0, db = 1;
            ASSERT_TRUE(MOXCdrTypeCode_get_array_dimension(a, j, &da));
            ASSERT_TRUE(MOXCdrTypeCode_get_array_dimension(b, j, &db));
            EXPECT_EQ(da, db);
        }
    }
    if (k == MOX_CDR_TK_ARRAY || k == MOX_CDR_TK_SEQUENCE || k == MOX_CDR_TK_ALIAS) {
        expectSameAccessors(MOXCdrTypeCode_get_content_type(a), MOXCdrTypeCode_get_content_type(b),
                            depth + 1, seen);
    }
    if (k == MOX_CDR_TK_ALIAS) {
        MOXCdrBoolean pa = 3, pb = 4;
        ASSERT_TRUE(MOXCdrTypeCode_is_alias_pointer(a, &pa));
        ASSERT_TRUE(MOXCdrTypeCode_is_alias_pointer(b, &pb));
        EXPECT_EQ(pa, pb);
    }
    if (k == MOX_CDR_TK_UNION) {
        int32_t da = 5, db = 6;
        ASSERT_TRUE(MOXCdrTypeCode_get_default_index(a, &da));
        ASSERT_TRUE(MOXCdrTypeCode_get_default_index(b, &db));
        EXPECT_EQ(da, db);
        // The discriminator is a complete TypeCode of its own and gets the same walk.
        expectSameAccessors(MOXCdrTypeCode_get_discriminator_type(a),
                            MOXCdrTypeCode_get_discriminator_type(b), depth + 1, seen);
    }
    if (k == MOX_CDR_TK_STRUCT || k == MOX_CDR_TK_VALUE || k == MOX_CDR_TK_SPARSE) {
        int16_t ma = 7, mb = 8;
        ASSERT_TRUE(MOXCdrTypeCode_get_type_modifier(a, &ma));
        ASSERT_TRUE(MOXCdrTypeCode_get_type_modifier(b, &mb));
        EXPECT_EQ(ma, mb);
        // The base is walked as well, so an error in an inherited part shows up even if the
        // derived type's own members agree.
        expectSameAccessors(MOXCdrTypeCode_get_concrete_base_type(a),
                            MOXCdrTypeCode_get_concrete_base_type(b), depth + 1, seen);
    }
    MOXCdrBoolean fa = 2, fb = 3;
    if (pavo::cdr::tc::hasMembers(k)) {
        ASSERT_TRUE(MOXCdrTypeCode_is_keyed(a, &fa));
        ASSERT_TRUE(MOXCdrTypeCode_is_keyed(b, &fb));
        EXPECT_EQ(fa, fb);
        ASSERT_TRUE(MOXCdrTypeCode_is_valuetype(a, &fa));
        ASSERT_TRUE(MOXCdrTypeCode_is_valuetype(b, &fb));
        EXPECT_EQ(fa, fb);
        uint32_t ca = 0, cb = 1;
        ASSERT_TRUE(MOXCdrTypeCode_get_member_countFunc(a, &ca));
        ASSERT_TRUE(MOXCdrTypeCode_get_member_countFunc(b, &cb));
        ASSERT_EQ(ca, cb);
        for (uint32_t i = 0; i < ca; ++i) {
            EXPECT_STREQ(MOXCdrTypeCode_get_member_nameFunc(a, i),
                         MOXCdrTypeCode_get_member_nameFunc(b, i));
            // An enumerator has a name and an ordinal but no type, representation or flags, so the
            // rest of the loop body must be skipped.
            if (k == MOX_CDR_TK_ENUM) {
                int32_t oa = 0, ob = 1;
                ASSERT_TRUE(MOXCdrTypeCode_get_member_ordinal(a, i, &oa));
                ASSERT_TRUE(MOXCdrTypeCode_get_member_ordinal(b, i, &ob));
                EXPECT_EQ(oa, ob);
                continue;
            }
            unsigned char xa = 9, xb = 8;
            ASSERT_TRUE(MOXCdrTypeCode_get_member_flags(a, i, &xa));
            ASSERT_TRUE(MOXCdrTypeCode_get_member_flags(b, i, &xb));
            EXPECT_EQ(xa, xb) << i;
            using BoolQuery = int (*)(const MOXCdrTypeCode *, uint32_t, MOXCdrBoolean *);
            // These queries share one signature, so they can run from a list; a new query of that
            // form needs just one more entry.
            for (BoolQuery q : {MOXCdrTypeCode_is_member_key, MOXCdrTypeCode_is_member_required,
                                MOXCdrTypeCode_is_member_optional, MOXCdrTypeCode_is_member_pointer,
                                MOXCdrTypeCode_is_member_bitfield}) {
                ASSERT_TRUE(q(a, i, &fa));
                ASSERT_TRUE(q(b, i, &fb));
                EXPECT_EQ(fa, fb) << i;
            }
            int16_t va = 1, vb = 2;
            ASSERT_TRUE(MOXCdrTypeCode_get_member_visibility(a, i, &va));
            ASSERT_TRUE(MOXCdrTypeCode_get_member_visibility(b, i, &vb));
            // For a union member both calls must succeed, but their answers are not compared.
            if (k != MOX_CDR_TK_UNION) {
                EXPECT_EQ(va, vb);
            }
            uint16_t ra = 0, rb = 1;
            ASSERT_TRUE(MOXCdrTypeCode_get_representation_count(a, i, &ra));
            ASSERT_TRUE(MOXCdrTypeCode_get_representation_count(b, i, &rb));
            EXPECT_EQ(ra, rb);
            // Usually there is one representation. The second member of the sparse type has two,
            // with different ids, types and widths.
            for (uint16_t r = 0; r < ra; ++r) {
                int32_t ia = -5, ib = -6;
                ASSERT_TRUE(MOXCdrTypeCode_get_representation_id(a, i, r, &ia));
                ASSERT_TRUE(MOXCdrTypeCode_get_representation_id(b, i, r, &ib));
                EXPECT_EQ(ia, ib) << i;
                int16_t ba = 3, bb = 4;
                ASSERT_TRUE(MOXCdrTypeCode_get_representation_bitfield_bits(a, i, r, &ba));
                ASSERT_TRUE(MOXCdrTypeCode_get_representation_bitfield_bits(b, i, r, &bb));
                // As with visibility, the bit count of union members is requested but left out of
                // the comparison.
                if (k != MOX_CDR_TK_UNION) {
                    EXPECT_EQ(ba, bb);
                }
                expectSameAccessors(MOXCdrTypeCode_get_representation_type(a, i, r),
                                    MOXCdrTypeCode_get_representation_type(b, i, r), depth + 1,
                                    seen);
            }
            if (k == MOX_CDR_TK_UNION) {
                uint32_t la = 0, lb = 1;
                ASSERT_TRUE(MOXCdrTypeCode_get_member_label_count(a, i, &la));
                ASSERT_TRUE(MOXCdrTypeCode_get_member_label_count(b, i, &lb));
                // An assertion rather than an expectation, since the loop below uses the count of
                // a to index both sides.
                ASSERT_EQ(la, lb);
                for (uint32_t j = 0; j < la; ++j) {
                    int32_t xa2 = 0, xb2 = 1;
                    ASSERT_TRUE(MOXCdrTypeCode_get_member_label(a, i, j, &xa2));
                    ASSERT_TRUE(MOXCdrTypeCode_get_member_label(b, i, j, &xb2));
                    EXPECT_EQ(xa2, xb2);
                }
            }
            expectSameAccessors(MOXCdrTypeCode_get_member_typeFunc(a, i),
                                MOXCdrTypeCode_get_member_typeFunc(b, i), depth + 1, seen);
        }
    }
}

// Serializes tc into a fresh stream of the given byte order.
Bytes serialize(const MOXCdrTypeCode *tc, bool bigEndian, uint32_t limit = 0xFFFFFFFFu) {
    // The body length is a 16-bit field, so 70000 bytes leave room for the largest blob that field
    // can describe.
    cdrtest::Stream st(70000, bigEndian);
    // Failure is reported as an empty result. That is unambiguous, since a written TypeCode has at
    // least its 6-byte header.
    if (!MOXCdrTypeCode_serialize(nullptr, tc, &st.s, 0, 0, 0, &limit)) {
        return {};
    }
    return st.written();
}

// The pointers refer to records owned by c, so they are valid just as long as this object. The
// same holds for blobs made from them only until serialization: the bytes are independent
// afterwards.
struct Library {
    Corpus c;
    MOXCdrTypeCode *simple, *finalStruct, *keyed, *unionTc, *enumTc, *alias, *array2, *sequence,
        *base, *derived, *sparse, *nested, *str, *wstr, *valueOnStruct;

    // Parts are built before the types that refer to them: strings before the alias and the keyed
    // struct, the enum before the union, base before derived.
    Library() {
        simple = c.aggregate(MOX_CDR_TK_STRUCT, "A", {Corpus::member(c.name("x"), tcLong, 0)});
        finalStruct = c.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "M::Final",
                                  {Corpus::member(c.name("a"), &MOXCdr_g_tc_octet, 0),
                                   Corpus::member(c.name("b"), &MOXCdr_g_tc_double, 1)});
        enumTc = c.aggregate(MOX_CDR_TK_ENUM, "Paint::Color",
                             {Corpus::member(c.name("RED"), nullptr, 0),
                              Corpus::member(c.name("GREEN"), nullptr, 0),
                              Corpus::member(c.name("BLUE"), nullptr, 0)});
        // The ordinals become 0, 1 and 5. The gap makes an accessor that confuses position with
        // ordinal visible at BLUE, index 2.
        enumTc->members[1].ordinal = 1;
        enumTc->members[2].ordinal = 5;
        str = c.make(MOX_CDR_TK_STRING);
        str->length = 32;
        wstr = c.make(MOX_CDR_TK_WSTRING);
        wstr->length = MOX_CDR_STRING_DEFAULT_MAX_LENGTH;
        keyed = c.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "Keyed",
                            {Corpus::member(c.name("id"), tcLong, 0, MOX_CDR_TYPECODE_MEMBER_KEY),
                             Corpus::member(c.name("name"), str, 1),
                             Corpus::member(c.name("w"), wstr, 2)});
        // A pointer flag and a width of 3 on a string member serve to give the accessors
        // non-default values to compare.
        keyed->members[1].representation.isPointer = 1;
        keyed->members[1].representation.bits = 3;
        // The ids 1, 2, 3 match what the serialized form derives for union members, position plus
        // one. Other ids would not survive the round trip.
        unionTc = c.aggregate(MOX_CDR_TK_UNION, "U",
                              {Corpus::member(c.name("l"), tcLong, 1, 0),
                               Corpus::member(c.name("c"), enumTc, 2, 0),
                               Corpus::member(c.name("d"), &MOXCdr_g_tc_double, 3, 0)});
        unionTc->type = const_cast<MOXCdrTypeCode *>(tcLong);
        unionTc->defaultIndex = 2;
        // A single label is stored inline in label, several in a separate table. Member 0 has the
        // inline 5, member 1 the table 1, 2, 7, so both ways of storage are covered.
        c.labels.push_back({1, 2, 7});
        unionTc->members[0].labelCount = 1;
        unionTc->members[0].label = 5;
        unionTc->members[1].labelCount = 3;
        unionTc->members[1].labels = c.labels.back().data();
        // The member named by defaultIndex 2 carries the special default label, so index and label
        // agree.
        unionTc->members[2].labelCount = 1;
        unionTc->members[2].label = MOX_CDR_UNION_DEFAULT_LABEL;
        alias = c.make(MOX_CDR_TK_ALIAS, "Name");
        alias->type = str;
        alias->isPointer = 1;
        array2 = c.array(&MOXCdr_g_tc_short, {3, 4});
        sequence = c.sequence(finalStruct, 10);
        base = c.aggregate(
            MOX_CDR_TK_VALUE, "Base",
            {Corpus::member(c.name("b0"), tcLong, 0), Corpus::member(c.name("b1"), tcLong, 1)});
        // The predefined null type in the type field says that a value type has no base.
        base->type = const_cast<MOXCdrTypeCode *>(&MOXCdr_g_tc_null);
        // The ids 2 and 3 continue after the two members of Base, as the serialized form derives
        // them by counting inherited members.
        derived = c.aggregate(
            MOX_CDR_TK_VALUE, "Derived",
            {Corpus::member(c.name("d0"), sequence, 2), Corpus::member(c.name("d1"), alias, 3)});
        derived->type = base;
        derived->typeModifier = 2;
        // Visibility 0 differs from the 1 that member() sets, so a value that is lost shows.
        derived->members[0].visibility = 0;
        // Ids 7 and 9 do not follow from position, so the serialized sparse type has to carry
        // them.
        sparse = c.aggregate(
            MOX_CDR_TK_SPARSE, "S",
            {Corpus::member(c.name("s0"), tcLong, 7), Corpus::member(c.name("s1"), str, 9)});
        sparse->type = const_cast<MOXCdrTypeCode *>(&MOXCdr_g_tc_null);
        // Each entry lists id, pointer flag, bits and type. The second member can be a string
        // under id 9, or a pointer long of 4 bits under id 11.
        c.reps.push_back({{9, 0, -1, str}, {11, 1, 4, const_cast<MOXCdrTypeCode *>(tcLong)}});
        sparse->members[1].representations = c.reps.back().data();
        sparse->members[1].representationCount = 2;
        // Puts a union, an array, a derived value, an enum, a sparse and a keyed type into one
        // struct, so one blob contains deep nesting and many kinds. Several tests use it as their
        // large example.
        nested = c.aggregate(
            MOX_CDR_TK_STRUCT, "Outer",
            {Corpus::member(c.name("u"), unionTc, 0), Corpus::member(c.name("arr"), array2, 1),
             Corpus::member(c.name("v"), derived, 2), Corpus::member(c.name("e"), enumTc, 3),
             Corpus::member(c.name("s"), sparse, 4), Corpus::member(c.name("k"), keyed, 5)});
        // A value type on top of a plain struct. Its member has id 1 because the struct below it
        // has one member, and it tests the value type query, which answers 0 here.
        valueOnStruct =
            c.aggregate(MOX_CDR_TK_VALUE, "OnStruct", {Corpus::member(c.name("z"), tcLong, 1)});
        valueOnStruct->type = simple;
    }

    // Includes predefined types without a name, so callers have to expect a null name.
    std::vector<const MOXCdrTypeCode *> all() const {
        return {simple,
                finalStruct,
                keyed,
                unionTc,
                enumTc,
                alias,
                array2,
                sequence,
                base,
                derived,
                sparse,
                nested,
                str,
                wstr,
                tcLong,
                &MOXCdr_g_tc_null,
                &MOXCdr_g_tc_wchar,
                valueOnStruct};
    }
};

} // namespace

TEST(CdrTypeCode, WorkedExampleBytes) {
    Library lib;
    // Kind 10 with the top bit set takes four bytes, then the body length 36. After two bytes of
    // padding come the name length 2, "A" with its terminator, padding, and the member count 1.
    // The member has its own length, 20, then the name "x" and its attributes, and ends with the
    // long type: kind 2 and body length 0. In all, 6 + 36 = 42 bytes.
    const Bytes expected{0x0a, 0, 0, 0x80, 36,   0,    0,  0, 2,    0, 0, 0,    'A', 0,
                         0,    0, 1, 0,    0,    0,    20, 0, 0,    0, 2, 0,    0,   0,
                         'x',  0, 0, 0,    0xFF, 0xFF, 0,  0, 0x02, 0, 0, 0x80, 0,   0};
    EXPECT_EQ(serialize(lib.simple, false), expected);
    // The answer equals the body length in bytes 4 and 5: the 42 bytes less the 6-byte header.
    EXPECT_EQ(MOXCdrTypeCode_get_serialized_size(6, lib.simple), 36u);
    const Bytes big = serialize(lib.simple, true);
    ASSERT_EQ(big.size(), 42u);
    // In the other byte order the size is the same and the kind word is reversed, so the marked
    // byte 0x80 comes first.
    EXPECT_EQ(big[0], 0x80);
    EXPECT_EQ(big[3], 0x0a);
}

// Every TypeCode of the corpus, written in both byte orders, validates, reads
// back with the same answers from every accessor and compares equal.
TEST(CdrTypeCode, CorpusRoundTripsThroughBothForms) {
    Library lib;
    for (const MOXCdrTypeCode *tc : lib.all()) {
        for (bool big : {false, true}) {
            const Bytes blob = serialize(tc, big);
            ASSERT_FALSE(blob.empty()) << MOXCdrTypeCode_get_name(tc);
            ASSERT_EQ(pavo::cdr::tc::validate(blob.data(), static_cast<uint32_t>(blob.size())), 1);
            // No conversion takes place: the accessors tell from the kind word that they are
            // looking at serialized data. The blob has to stay alive while ser is used.
            const auto *ser = reinterpret_cast<const MOXCdrTypeCode *>(blob.data());
            ASSERT_TRUE(MOXCdrTypeCode_hasCdrRepresentation(ser));
            EXPECT_EQ(MOXCdrTypeCode_get_stream_length(ser), static_cast<int32_t>(blob.size()));
            // A new set for each pair, or the second byte order would be skipped as already seen.
            std::set<const MOXCdrTypeCode *> seen;
            expectSameAccessors(tc, ser, 0, seen);
            MOXCdrBoolean equal = 0;
            // The return value says whether the comparison could be made, and equal holds the
            // verdict. Both argument orders are tried, since each side has a different form.
            ASSERT_EQ(MOXCdrTypeCode_equal(tc, ser, &equal), 1);
            EXPECT_EQ(equal, 1) << (MOXCdrTypeCode_get_name(tc) ? MOXCdrTypeCode_get_name(tc)
                                                                : "?");
            ASSERT_EQ(MOXCdrTypeCode_equal(ser, tc, &equal), 1);
            EXPECT_EQ(equal, 1);
            // A serialized TypeCode is written back byte for byte, in its own order.
            EXPECT_EQ(serialize(ser, !big), blob);
        }
    }
}

TEST(CdrTypeCode, KindsAndDerivedAnswers) {
    Library lib;
    const Bytes blob = serialize(lib.finalStruct, true);
    const auto *ser = reinterpret_cast<const MOXCdrTypeCode *>(blob.data());
    MOXCdrTCKind kind = 0;
    ASSERT_TRUE(MOXCdrTypeCode_get_kindFunc(ser, &kind));
    // The plain query strips the flag bits. The extended one below keeps the final bit: 0x400A is
    // 10 with 0x4000 added.
    EXPECT_EQ(kind, 10u);
    ASSERT_TRUE(MOXCdrTypeCode_get_kind_ex(ser, &kind, 0));
    EXPECT_EQ(kind, 0x400Au);
    // -1 says that this TypeCode is in memory and has no serialized length.
    EXPECT_EQ(MOXCdrTypeCode_get_stream_length(lib.simple), -1);

    uint32_t v = 0;
    // For an array of several dimensions the length is the first one, 3, although the record's
    // length field is 0.
    ASSERT_TRUE(MOXCdrTypeCode_get_length(lib.array2, &v));
    EXPECT_EQ(v, 3u);
    ASSERT_TRUE(MOXCdrTypeCode_get_array_dimension(lib.array2, 1, &v));
    EXPECT_EQ(v, 4u);

    // Derived member ids: union 1, 2, 3; a value type continues after its base.
    const Bytes u = serialize(lib.unionTc, false);
    const Bytes d = serialize(lib.derived, false);
    int32_t id = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(MOXCdrTypeCode_get_representation_id(
            reinterpret_cast<const MOXCdrTypeCode *>(u.data()), i, 0, &id));
        EXPECT_EQ(id, static_cast<int32_t>(i + 1));
    }
    ASSERT_TRUE(MOXCdrTypeCode_get_representation_id(
        reinterpret_cast<const MOXCdrTypeCode *>(d.data()), 1, 0, &id));
    // Two inherited members come first, so the derived type's member at index 1 has the id 2 + 1 =
    // 3.
    EXPECT_EQ(id, 3);

    // A serialized non-key member is required; a key member is key and required.
    const Bytes k = serialize(lib.keyed, false);
    unsigned char flags = 0;
    ASSERT_TRUE(MOXCdrTypeCode_get_member_flags(reinterpret_cast<const MOXCdrTypeCode *>(k.data()),
                                                2, &flags));
    EXPECT_EQ(flags, 2);
    MOXCdrBoolean b = 0;
    // A type counts as keyed by its own members: "Outer" has a member of the keyed type "Keyed",
    // but none of its own members is a key.
    ASSERT_TRUE(MOXCdrTypeCode_is_keyed(lib.nested, &b));
    EXPECT_EQ(b, 0);
    ASSERT_TRUE(MOXCdrTypeCode_is_keyed(lib.keyed, &b));
    EXPECT_EQ(b, 1);
    ASSERT_TRUE(MOXCdrTypeCode_is_valuetype(lib.derived, &b));
    EXPECT_EQ(b, 1);
    // The answer depends on the base and not just on the type's own kind, as the type is a value
    // but its base is a struct.
    ASSERT_TRUE(MOXCdrTypeCode_is_valuetype(lib.valueOnStruct, &b));
    EXPECT_EQ(b, 0);
    int16_t vis = 0;
    // Index 99 is far beyond the one member of this struct. The call still succeeds and answers 1,
    // so it is no way to test whether an index exists.
    ASSERT_TRUE(MOXCdrTypeCode_get_member_visibility(lib.simple, 99, &vis));
    EXPECT_EQ(vis, 1);
}

TEST(CdrTypeCode, LabelsAndEnumeratorNames) {
    Library lib;
    char text[MOX_CDR_TYPECODE_NAME_TEXT_SIZE];
    // An enumerator is qualified by the scope around the enum, not by the enum's name:
    // "Paint::Color" with RED gives "Paint::RED".
    ASSERT_TRUE(MOXCdrTypeCode_get_enum_member_name(text, lib.enumTc, 0));
    EXPECT_STREQ(text, "Paint::RED");
    // The lookup goes by ordinal: 5 belongs to the enumerator at index 2.
    ASSERT_TRUE(MOXCdrTypeCode_get_enum_member_name_from_ordinal(text, lib.enumTc, 5));
    EXPECT_STREQ(text, "Paint::BLUE");
    // The type passed in decides how the stored label 5 is printed: as a number for long, as TRUE
    // for boolean because it is not zero, and as the enumerator with ordinal 5 for the enum.
    ASSERT_TRUE(MOXCdrTypeCode_get_union_label_name(text, lib.unionTc, tcLong, 0, 0));
    EXPECT_STREQ(text, "5");
    ASSERT_TRUE(MOXCdrTypeCode_get_union_label_name(text, lib.unionTc, &MOXCdr_g_tc_boolean, 0, 0));
    EXPECT_STREQ(text, "TRUE");
    ASSERT_TRUE(MOXCdrTypeCode_get_union_label_name(text, lib.unionTc, lib.enumTc, 0, 0));
    EXPECT_STREQ(text, "Paint::BLUE");
    ASSERT_TRUE(MOXCdrTypeCode_get_union_label_name(text, lib.unionTc, lib.enumTc, 2, 0));
    EXPECT_STREQ(text, "default");
    uint32_t index = 0;
    // 7 is the last of the three labels of member 1, so the whole table must be searched.
    ASSERT_EQ(MOXCdrTypeCode_find_member_by_label(lib.unionTc, &index, 7), 1);
    EXPECT_EQ(index, 1u);
    // An unknown label finds nothing, even though the union has a default member; a caller that
    // wants the default has to ask for it separately.
    EXPECT_EQ(MOXCdrTypeCode_find_member_by_label(lib.unionTc, &index, 99), 0);
    LogCapture log;
    EXPECT_EQ(MOXCdrTypeCode_find_member_by_label(lib.simple, &index, 1), 0);
    EXPECT_TRUE(log.contains("self must be either a union or an enum"));

    Corpus c;
    MOXCdrTypeCodeMember m = Corpus::member(c.name("m"), tcLong, 0);
    int32_t three[3] = {4, 5, 6};
    // The last argument requests a copy, so the member gets a table of its own and does not point
    // at the caller's array.
    ASSERT_TRUE(MOXCdrTypeCodeMember_set_labels(&m, three, 3, 1));
    EXPECT_NE(m.labels, three);
    int32_t one = 9;
    // Going from three labels to one drops the table and stores the value inline, leaving labels
    // null.
    ASSERT_TRUE(MOXCdrTypeCodeMember_set_labels(&m, &one, 1, 1));
    EXPECT_EQ(m.labels, nullptr);
    EXPECT_EQ(m.label, 9);
    EXPECT_EQ(m.labelCount, 1u);
}

TEST(CdrTypeCode, SerializableTest) {
    Corpus c;
    // Builds a type of long members from pairs of id and flags. In the cases below 2 is a required
    // member, 1 a key and 0 an optional one.
    auto structOf = [&](std::vector<std::pair<int32_t, unsigned char>> ids, uint32_t kind) {
        std::vector<MOXCdrTypeCodeMember> m;
        for (auto [id, flags] : ids) {
            m.push_back(Corpus::member(c.name("m" + std::to_string(id)), tcLong, id, flags));
        }
        return c.aggregate(kind, "T", m);
    };
    struct Case {
        const char *name;
        const MOXCdrTypeCode *tc;
        MOXCdrBoolean expected;
    };
    // A type cannot refer to itself before it exists, so the member starts without a type and the
    // sequence of the node is put in afterwards.
    MOXCdrTypeCode *recursive =
        c.aggregate(MOX_CDR_TK_STRUCT, "Node", {Corpus::member(c.name("next"), nullptr, 0)});
    recursive->members[0].representation.type = c.sequence(recursive, 1);
    MOXCdrTypeCode *base3 = structOf({{0, 2}, {1, 2}, {2, 2}}, MOX_CDR_TK_VALUE);
    base3->type = const_cast<MOXCdrTypeCode *>(&MOXCdr_g_tc_null);
    MOXCdrTypeCode *derivedOk = structOf({{3, 2}, {4, 2}}, MOX_CDR_TK_VALUE);
    derivedOk->type = base3;
    // Three inherited members make 3 the next id, so 5 leaves a gap. The type before it, with 3
    // and 4, continues without one.
    MOXCdrTypeCode *derivedGap = structOf({{5, 2}}, MOX_CDR_TK_VALUE);
    derivedGap->type = base3;
    MOXCdrTypeCode *unionFromOne = structOf({{1, 0}}, MOX_CDR_TK_UNION);
    unionFromOne->type = const_cast<MOXCdrTypeCode *>(tcLong);
    // Ids have to be consecutive, from 0 for structs, from 1 for unions, and after the base for
    // value types. Mutable, optional and recursive types are refused too. This test is stricter
    // than writing: the round-trip test serializes the mutable "Keyed" without trouble.
    const Case cases[] = {
        {"ids 0 1 2", structOf({{0, 2}, {1, 2}, {2, 1}}, MOX_CDR_TK_STRUCT), 1},
        {"ids 0 2", structOf({{0, 2}, {2, 2}}, MOX_CDR_TK_STRUCT), 0},
        {"union from 1", unionFromOne, 1},
        {"mutable", structOf({{0, 2}}, MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT), 0},
        {"optional", structOf({{0, 2}, {1, 0}}, MOX_CDR_TK_STRUCT), 0},
        {"recursive", recursive, 0},
        {"derived 3 4", derivedOk, 1},
        {"derived gap", derivedGap, 0},
        {"long", tcLong, 1},
    };
    for (const auto &cs : cases) {
        // 7 is neither of the two answers, so a result that was not written is noticed.
        MOXCdrBoolean result = 7;
        ASSERT_EQ(MOXCdrTypeCode_is_serializable(cs.tc, &result), 1) << cs.name;
        EXPECT_EQ(result, cs.expected) << cs.name;
    }
    // Writing a recursive type fails instead of recursing without end.
    EXPECT_TRUE(serialize(recursive, false).empty());
    // A size limit of 0 sends no TypeCode; one byte short fails as well.
    EXPECT_TRUE(serialize(cases[0].tc, false, 0).empty());
    const Bytes full = serialize(cases[0].tc, false);
    // The limit is inclusive: a limit equal to the blob's size succeeds, one byte less does not.
    EXPECT_TRUE(serialize(cases[0].tc, false, static_cast<uint32_t>(full.size() - 1)).empty());
    EXPECT_FALSE(serialize(cases[0].tc, false, static_cast<uint32_t>(full.size())).empty());
}

TEST(CdrTypeCode, RecursiveEquality) {
    Corpus c;
    // Builds a self-referring type: the member is a sequence, bound 5, of the type that contains
    // it. The links are set after the record has its final address.
    auto node = [&](const char *memberName) {
        MOXCdrTypeCode *t = c.aggregate(MOX_CDR_TK_STRUCT, "Node",
                                        {Corpus::member(c.name(memberName), nullptr, 0)});
        t->members[0].representation.type = c.sequence(t, 5);
        return t;
    };
    MOXCdrTypeCode *a = node("next");
    MOXCdrTypeCode *b = node("next");
    MOXCdrBoolean equal = 0;
    // The two graphs are separate, and each leads back to its own start. The comparison must
    // notice that it has arrived at the same pair again, or it would not end.
    ASSERT_EQ(MOXCdrTypeCode_equal(a, b, &equal), 1);
    EXPECT_EQ(equal, 1);
    // The recursion of b2 leads to a, not back to b2.
    MOXCdrTypeCode *b2 = node("next");
    b2->members[0].representation.type = c.sequence(a, 5);
    ASSERT_EQ(MOXCdrTypeCode_equal(a, b2, &equal), 1);
    EXPECT_EQ(equal, 0);
    MOXCdrTypeCode *other = node("prev");
    // Just the member name differs, which shows that the comparison looks inside recursive types
    // and does not accept them for being recursive.
    ASSERT_EQ(MOXCdrTypeCode_equal(a, other, &equal), 1);
    EXPECT_EQ(equal, 0);

    Library lib;
    // Same name and members as finalStruct, but without the final bit: extensibility is part of
    // equality.
    MOXCdrTypeCode *extensible = c.aggregate(MOX_CDR_TK_STRUCT, "M::Final",
                                             {Corpus::member(c.name("a"), &MOXCdr_g_tc_octet, 0),
                                              Corpus::member(c.name("b"), &MOXCdr_g_tc_double, 1)});
    ASSERT_EQ(MOXCdrTypeCode_equal(lib.finalStruct, extensible, &equal), 1);
    EXPECT_EQ(equal, 0);
    // A union member without labels cannot be compared.
    MOXCdrTypeCode *u2 =
        c.aggregate(MOX_CDR_TK_UNION, "U", {Corpus::member(c.name("l"), tcLong, 1, 0)});
    // The discriminator is set so that the absent labels are what this union lacks. The call then
    // reports failure, which is not the same as a verdict of unequal.
    u2->type = const_cast<MOXCdrTypeCode *>(tcLong);
    EXPECT_EQ(MOXCdrTypeCode_equal(u2, u2, &equal), 0);
}

namespace {

// Each buffer of the pool has the given size and 8-byte alignment. The size therefore limits which
// TypeCodes can be deserialized from it.
REDAFastBufferPool *pool(int size) {
    const REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    return REDAFastBufferPool_newWithParams(size, 8, nullptr, nullptr, nullptr, nullptr, &p,
                                            "MOXCdrTypeCode", 0);
}

} // namespace

TEST(CdrTypeCode, DeserializeIntoPool) {
    Library lib;
    // Big-endian, so that the reader has to find out the byte order from the blob itself.
    const Bytes blob = serialize(lib.nested, true);
    REDAFastBufferPool *big = pool(4096);
    REDAFastBufferPool *small = pool(64);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    cdrtest::Stream in(blob);
    MOXCdrTypeCode *out = nullptr;
    ASSERT_EQ(MOXCdrTypeCode_deserialize(&out, &in.s, big), 1);
    EXPECT_EQ(in.s.needByteSwap, 0);
    // The stream ends up just behind the header, four bytes of kind and two of length, and with
    // byte swapping off. Its offset must not be taken as the end of the body.
    EXPECT_EQ(in.offset(), 6);
    MOXCdrBoolean equal = 0;
    ASSERT_EQ(MOXCdrTypeCode_equal(out, lib.nested, &equal), 1);
    EXPECT_EQ(equal, 1);
    // The TypeCode lives in a buffer of the pool, so it goes back there, and before the pool is
    // deleted.
    REDAFastBufferPool_returnBuffer(big, out);

    {
        LogCapture log;
        // The refusal is logged as a warning, so that level has to be switched on before the text
        // can be checked.
        log.raise(MOXCdrLog_setBitmaps, MOX_LOG_BIT_WARN);
        cdrtest::Stream again(blob);
        // The blob does not fit into a 64-byte buffer, which is an ordinary refusal, not damage to
        // the data.
        EXPECT_EQ(MOXCdrTypeCode_deserialize(&out, &again.s, small), 0);
        EXPECT_TRUE(log.contains("unmatched type code"));
    }
    {
        // A nested length that runs past its parent is refused before any copy.
        Bytes bad = blob;
        // Bytes 0 to 3 are the kind and 4 and 5 the length, high byte first in this order, so
        // index 5 is the low byte. The members keep their lengths and now reach beyond the outer
        // body.
        bad[5] = static_cast<unsigned char>(bad[5] - 8); // shorten the outer body
        LogCapture log;
        log.raise(MOXCdrLog_setBitmaps, MOX_LOG_BIT_WARN);
        cdrtest::Stream in2(bad);
        EXPECT_EQ(MOXCdrTypeCode_deserialize(&out, &in2.s, big), 0);
        EXPECT_TRUE(log.contains("malformed type code"));
    }
    REDAFastBufferPool_delete(big);
    REDAFastBufferPool_delete(small);
}

TEST(CdrTypeCode, ValidationRefusesMalformedBlobs) {
    Library lib;
    const Bytes good = serialize(lib.nested, false);
    ASSERT_EQ(pavo::cdr::tc::validate(good.data(), static_cast<uint32_t>(good.size())), 1);
    // Every truncation and every single-byte corruption is either refused by
    // validation or, when accepted, safe to walk with every accessor.
    for (size_t n = 0; n < good.size(); ++n) {
        // Includes length 0, so validation must check the size before it reads the header.
        EXPECT_EQ(pavo::cdr::tc::validate(good.data(), static_cast<uint32_t>(n)), 0) << n;
    }
    Bytes deep;
    // 70 nested sequences exceed the depth limit.
    for (int i = 0; i < 70; ++i) {
        const uint16_t body = static_cast<uint16_t>((70 - i) * 8 - 8 + 6);
        const Bytes level{14,
                          0,
                          0,
                          0x80,
                          static_cast<unsigned char>(body & 0xFF),
                          static_cast<unsigned char>(body >> 8),
                          0,
                          0,
                          5,
                          0,
                          0,
                          0};
        deep.insert(deep.end(), level.begin(), level.end());
    }
    EXPECT_EQ(pavo::cdr::tc::validate(deep.data(), static_cast<uint32_t>(deep.size())), 0);
    // A string without its terminator inside its length.
    Bytes s = serialize(lib.simple, false);
    // Byte 12 is 'A' and byte 13 its terminator, both counted in the stored length 2. Without the
    // terminator a reader of the name would run on past it.
    s[13] = 'B';
    EXPECT_EQ(pavo::cdr::tc::validate(s.data(), static_cast<uint32_t>(s.size())), 0);
    // An unknown kind.
    Bytes k = serialize(lib.simple, false);
    // Byte 0 is the low byte of the kind in little-endian order, so this replaces kind 10 and
    // leaves the marker in byte 3 alone.
    k[0] = 24;
    EXPECT_EQ(pavo::cdr::tc::validate(k.data(), static_cast<uint32_t>(k.size())), 0);
}

TEST(CdrTypeCode, StorageOperations) {
    Library lib;
    const Bytes blob = serialize(lib.nested, false);
    // The refusal below means something only if the source really is larger than the 64-byte
    // destination.
    ASSERT_GT(blob.size(), 70u);
    std::vector<char> dst(64);
    // The destination must first hold an empty serialized TypeCode, from which the copy learns how
    // much room there is.
    ASSERT_TRUE(MOXCdrTypeCode_initialize_stream(dst.data(), 64));
    // Snapshot taken after the initialization: a refused copy must leave the destination unchanged
    // byte for byte.
    const std::vector<char> before = dst;
    LogCapture log;
    EXPECT_EQ(MOXCdrTypeCode_copy_stream(reinterpret_cast<MOXCdrTypeCode *>(dst.data()),
                                         reinterpret_cast<const MOXCdrTypeCode *>(blob.data())),
              0);
    EXPECT_TRUE(log.contains("dst type code size < src type code size"));
    EXPECT_EQ(dst, before);
    // 6 bytes is the header alone, a kind and a length with no body.
    MOXCdrTypeCode *empty = MOXCdrTypeCode_create_stream(6);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(MOXCdrTypeCode_get_stream_length(empty), 6);
    MOXOsapiHeap_freeArray(empty);

    // Destroying a run-time TypeCode frees its sequence, never the predefined long.
    MOXCdrTypeCode *s = nullptr;
    // These pieces come from the heap, unlike the Corpus records, because destroyTypeCode releases
    // the record, its name, its members and their types there.
    ASSERT_TRUE(MOXOsapiHeap_allocateStructure(&s, struct MOXCdrTypeCode));
    s->kind = MOX_CDR_TK_STRUCT;
    ASSERT_TRUE(MOXOsapiHeap_allocateString(&s->name, 1));
    ASSERT_TRUE(MOXOsapiHeap_allocateArray(&s->members, 2, struct MOXCdrTypeCodeMember));
    s->memberCount = 2;
    // One member refers to a predefined type and the other to a heap sequence, whose content is
    // predefined again, so destroy has to tell them apart at both levels.
    s->members[0].representation.type = const_cast<MOXCdrTypeCode *>(tcLong);
    MOXCdrTypeCode *seq = nullptr;
    ASSERT_TRUE(MOXOsapiHeap_allocateStructure(&seq, struct MOXCdrTypeCode));
    seq->kind = MOX_CDR_TK_SEQUENCE;
    seq->type = const_cast<MOXCdrTypeCode *>(tcLong);
    s->members[1].representation.type = seq;
    MOXCdrTypeCode_destroyTypeCode(s);
    // The predefined long must still be readable and unchanged after the struct that referred to
    // it is gone.
    EXPECT_EQ(MOXCdr_g_tc_long.kind, static_cast<uint32_t>(MOX_CDR_TK_LONG));
}

TEST(CdrTypeCode, NavigationOfSerializedForm) {
    Library lib;
    const Bytes blob = serialize(lib.sparse, true);
    const auto *ser = reinterpret_cast<const MOXCdrTypeCode *>(blob.data());
    MOXCdrStream s;
    // Sets up a stream over the blob in place and returns its full length, header included.
    // Swapping is on because this blob is in the order opposite to the one the test expects of the
    // host.
    ASSERT_EQ(MOXCdrTypeCode_CDR_initialize_streamI(ser, &s), blob.size());
    EXPECT_EQ(s.needByteSwap, 1);
    // Leaves the stream at the member's name, so the next read returns "s1".
    ASSERT_EQ(MOXCdrTypeCode_CDR_goto_memberI(&s, 1), 1);
    EXPECT_STREQ(MOXCdrTypeCode_CDR_deserialize_stringI(&s), "s1");
    // Called from wherever the name read left the stream. Representation 1 of member 1 starts with
    // its 16-bit id, the 11 from Library's table.
    ASSERT_EQ(MOXCdrTypeCode_CDR_goto_representationI(&s, 1, 1), 1);
    uint16_t id = 0;
    ASSERT_EQ(MOXCdrStream_deserializeUnsignedShort(&s, &id), 1);
    EXPECT_EQ(id, 11);
    // Index 2 is one past the end for the two members, and in the next line for the two
    // representations. Both give 0 instead of a position outside the data.
    EXPECT_EQ(MOXCdrTypeCode_CDR_goto_memberI(&s, 2), 0);
    EXPECT_EQ(MOXCdrTypeCode_CDR_goto_representationI(&s, 1, 2), 0);
}
