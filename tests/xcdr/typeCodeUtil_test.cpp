// Implicit annotations of TypeCodes and members, and the external-member and
// inheritance walks, recursive types included.
#include <gtest/gtest.h>

#include <cstring>

#include "cdr/support.h"
#include "cdr/typeCodeCorpus.h"
#include "xcdr/xcdr_typeCode.h"
#include "xcdr/xcdr_typeCodeUtils.h"

namespace {

// Gives the serialized form of a TypeCode, or no bytes if serializing fails, so callers check for
// an empty result before using it. Tests pass the bytes back cast to a TypeCode pointer, as the
// functions under test accept both forms.
cdrtest::Bytes serialize(const MOXCdrTypeCode *tc) {
    cdrtest::Stream st(4096);
    uint32_t limit = 0xFFFFFFFFu;
    if (!MOXCdrTypeCode_serialize(nullptr, tc, &st.s, 0, 0, 0, &limit)) {
        return {};
    }
    return st.written();
}

// Holds only the kinds of the three annotations, where 0 means that the annotation is absent. This
// lets a table state which ones a type receives without comparing values.
struct Annotated {
    MOXCdrTCKind defaultKind, minKind, maxKind;
};

Annotated kinds(const MOXXCdrTypeCodeAnnotations &a) {
    return {a.defaultValue.kind, a.minValue.kind, a.maxValue.kind};
}

TEST(CdrTypeCodeAnnotations, MemberRangesAndDefaults) {
    tctest::Corpus k;
    MOXCdrTypeCodeMember m = k.member("u", &MOXCdr_g_tc_ushort);
    ASSERT_TRUE(MOXCdrTypeCodeMember_initializeAnnotations(&m));
    EXPECT_EQ(m.annotations.defaultValue.kind, MOX_CDR_TK_USHORT);
    EXPECT_EQ(m.annotations.defaultValue.value.ushortValue, 0);
    EXPECT_EQ(m.annotations.minValue.value.ushortValue, 0);
    EXPECT_EQ(m.annotations.maxValue.value.ushortValue, 65535);

    // Optional removes the default but keeps the range. The same member is initialised again, so
    // the call must also clear the default kind left by the first run.
    m.flags = MOX_CDR_TYPECODE_MEMBER_OPTIONAL;
    ASSERT_TRUE(MOXCdrTypeCodeMember_initializeAnnotations(&m));
    EXPECT_EQ(m.annotations.defaultValue.kind, 0u);
    EXPECT_EQ(m.annotations.maxValue.value.ushortValue, 65535);

    m.flags = MOX_CDR_TYPECODE_MEMBER_REQUIRED;
    // A pointer member loses its implicit default even when it is required, and again its range
    // stays.
    m.representation.isPointer = 1;
    ASSERT_TRUE(MOXCdrTypeCodeMember_initializeAnnotations(&m));
    EXPECT_EQ(m.annotations.defaultValue.kind, 0u);
    EXPECT_EQ(m.annotations.minValue.kind, MOX_CDR_TK_USHORT);

    // Numeric types get all three annotations. Boolean, wide character and string get a default
    // but no range, and long double gets none at all.
    struct Case {
        const MOXCdrTypeCode *type;
        Annotated expected;
    } cases[] = {
        {&MOXCdr_g_tc_boolean, {MOX_CDR_TK_BOOLEAN, 0, 0}},
        {&MOXCdr_g_tc_longdouble, {0, 0, 0}},
        {&MOXCdr_g_tc_wchar, {MOX_CDR_TK_WCHAR, 0, 0}},
        {&MOXCdr_g_tc_double, {MOX_CDR_TK_DOUBLE, MOX_CDR_TK_DOUBLE, MOX_CDR_TK_DOUBLE}},
        {k.string(8), {MOX_CDR_TK_STRING, 0, 0}},
    };
    for (const auto &c : cases) {
        MOXCdrTypeCodeMember x = k.member("x", c.type);
        ASSERT_TRUE(MOXCdrTypeCodeMember_initializeAnnotations(&x));
        const Annotated got = kinds(x.annotations);
        EXPECT_EQ(got.defaultKind, c.expected.defaultKind);
        EXPECT_EQ(got.minKind, c.expected.minKind);
        EXPECT_EQ(got.maxKind, c.expected.maxKind);
    }
    MOXCdrTypeCodeMember f = k.member("f", &MOXCdr_g_tc_float);
    ASSERT_TRUE(MOXCdrTypeCodeMember_initializeAnnotations(&f));
    uint32_t bits = 0;
    // The bits are copied out for an exact comparison. 0x7F7FFFFF is the largest finite float, and
    // the minimum is the same number with the sign bit set, not the smallest positive float.
    std::memcpy(&bits, &f.annotations.maxValue.value.floatValue, 4);
    EXPECT_EQ(bits, 0x7F7FFFFFu);
    std::memcpy(&bits, &f.annotations.minValue.value.floatValue, 4);
    EXPECT_EQ(bits, 0xFF7FFFFFu);
}

TEST(CdrTypeCodeAnnotations, EnumsAndAliases) {
    tctest::Corpus k;
    auto *color = k.enumeration("Color", {7, 9});
    ASSERT_TRUE(MOXCdrTypeCode_initializeAnnotations(color));
    EXPECT_EQ(color->annotations.defaultValue.kind, MOX_CDR_TK_ENUM);
    MOXCdrTypeCodeMember m = k.member("c", color);
    ASSERT_TRUE(MOXCdrTypeCodeMember_initializeAnnotations(&m));
    EXPECT_EQ(m.annotations.defaultValue.kind, MOX_CDR_TK_ENUM);
    // The member's default is the first enumerator, 7, since zero is not a value of this
    // enumeration.
    EXPECT_EQ(m.annotations.defaultValue.value.longValue, 7);

    const cdrtest::Bytes blob = serialize(color);
    ASSERT_FALSE(blob.empty());
    // The member points into the bytes, so they must live as long as the member is used. The
    // result must equal the one from the TypeCode in memory.
    MOXCdrTypeCodeMember s = k.member("c", reinterpret_cast<const MOXCdrTypeCode *>(blob.data()));
    ASSERT_TRUE(MOXCdrTypeCodeMember_initializeAnnotations(&s));
    EXPECT_EQ(s.annotations.defaultValue.kind, MOX_CDR_TK_ENUM);
    EXPECT_EQ(s.annotations.defaultValue.value.longValue, 7);

    auto *alias = k.wrap(MOX_CDR_TK_ALIAS, &MOXCdr_g_tc_octet);
    ASSERT_TRUE(MOXCdrTypeCode_initializeAnnotations(alias));
    EXPECT_EQ(alias->annotations.defaultValue.kind, MOX_CDR_TK_OCTET);
    EXPECT_EQ(alias->annotations.minValue.value.byteValue, 0);
    EXPECT_EQ(alias->annotations.maxValue.value.byteValue, 255);
    // The member gets its range through the alias, down to the 0 to 255 of the octet.
    MOXCdrTypeCodeMember viaAlias = k.member("a", alias);
    ASSERT_TRUE(MOXCdrTypeCodeMember_initializeAnnotations(&viaAlias));
    EXPECT_EQ(viaAlias.annotations.maxValue.value.byteValue, 255);

    auto *copy = k.wrap(MOX_CDR_TK_ALIAS, &MOXCdr_g_tc_long);
    // Annotations are copied as they are, without matching them to the destination's type: an
    // alias of long ends up with the limits of an octet.
    ASSERT_TRUE(MOXCdrTypeCode_copyAnnotations(copy, alias));
    EXPECT_EQ(copy->annotations.maxValue.kind, MOX_CDR_TK_OCTET);
    // A serialized source gives the destination its own implicit annotations.
    const cdrtest::Bytes aliasBlob = serialize(copy);
    ASSERT_FALSE(aliasBlob.empty());
    // Until here the destination still carries the octet limits from the step before. The kind
    // LONG afterwards shows that they were replaced by ones worked out from its own type.
    ASSERT_TRUE(MOXCdrTypeCode_copyAnnotations(
        copy, reinterpret_cast<const MOXCdrTypeCode *>(aliasBlob.data())));
    EXPECT_EQ(copy->annotations.maxValue.kind, MOX_CDR_TK_LONG);
    EXPECT_EQ(copy->annotations.maxValue.value.longValue, INT32_MAX);

    MOXCdrTypeCode bad;
    // With all other fields zero, the kind alone decides that initialising fails.
    std::memset(&bad, 0, sizeof bad);
    bad.kind = 40;
    EXPECT_FALSE(MOXCdrTypeCode_initializeAnnotations(&bad));
}

TEST(CdrTypeCodeUtils, ExternalMembers) {
    tctest::Corpus k;
    auto *withPointer = k.aggregate(MOX_CDR_TK_STRUCT, "P", {k.member("p", &MOXCdr_g_tc_long)});
    withPointer->members[0].representation.isPointer = 1;
    auto *outer = k.aggregate(MOX_CDR_TK_STRUCT, "O",
                              {k.member("s", k.wrap(MOX_CDR_TK_SEQUENCE, withPointer, 4))});
    // Neither 0 nor 1, so the check also proves that the function wrote its answer. The return
    // value only reports whether the walk succeeded; the answer itself is in this output.
    MOXCdrBoolean result = 9;
    ASSERT_TRUE(MOXCdrTypeCodeUtils_type_has_external_members(outer, &result));
    EXPECT_EQ(result, 1);

    auto *ptrAlias = k.wrap(MOX_CDR_TK_ALIAS, &MOXCdr_g_tc_long);
    // The pointer flag can also sit on an alias and not on the member. The walk has to check it
    // there before going on to the target type.
    ptrAlias->isPointer = 1;
    auto *viaAlias = k.aggregate(MOX_CDR_TK_STRUCT, "A", {k.member("a", ptrAlias)});
    ASSERT_TRUE(MOXCdrTypeCodeUtils_type_has_external_members(viaAlias, &result));
    EXPECT_EQ(result, 1);

    auto *plain = k.aggregate(MOX_CDR_TK_STRUCT, "N", {k.member("a", &MOXCdr_g_tc_long)});
    ASSERT_TRUE(MOXCdrTypeCodeUtils_type_has_external_members(plain, &result));
    EXPECT_EQ(result, 0);

    auto *tree = k.aggregate(MOX_CDR_TK_STRUCT, "T",
                             {k.member("kids", nullptr), k.member("v", &MOXCdr_g_tc_long)});
    // The structure contains a sequence of itself, so the walk must notice types it is already in.
    // It ends with success and finds no pointer.
    tree->members[0].representation.type = k.wrap(MOX_CDR_TK_SEQUENCE, tree, 0);
    ASSERT_TRUE(MOXCdrTypeCodeUtils_type_has_external_members(tree, &result));
    EXPECT_EQ(result, 0);
    // For this recursive type the inheritance walk returns false as its status, so the output
    // holds no answer. Callers must check the return value before they read it.
    EXPECT_FALSE(MOXCdrTypeCodeUtils_type_uses_inheritance(tree, &result));
}

TEST(CdrTypeCodeUtils, Inheritance) {
    tctest::Corpus k;
    auto *root = k.aggregate(MOX_CDR_TK_VALUE, "Root", {k.member("a", &MOXCdr_g_tc_long)});
    // A value type whose base is the null TypeCode has no parent, so the value kind alone does not
    // count as inheritance.
    root->type = const_cast<MOXCdrTypeCode *>(&MOXCdr_g_tc_null);
    MOXCdrBoolean result = 9;
    ASSERT_TRUE(MOXCdrTypeCodeUtils_type_uses_inheritance(root, &result));
    EXPECT_EQ(result, 0);
    auto *derived = k.aggregate(MOX_CDR_TK_VALUE, "Derived", {k.member("b", &MOXCdr_g_tc_long)});
    derived->type = root;
    // The holder is a plain structure with no base. Inheritance is found only by looking into the
    // type of its member.
    auto *holder = k.aggregate(MOX_CDR_TK_STRUCT, "H", {k.member("d", derived)});
    ASSERT_TRUE(MOXCdrTypeCodeUtils_type_uses_inheritance(holder, &result));
    EXPECT_EQ(result, 1);
    // The output still holds 1 from the call before, so the 0 must have been written by this one.
    ASSERT_TRUE(MOXCdrTypeCodeUtils_type_has_external_members(holder, &result));
    EXPECT_EQ(result, 0);
}

} // namespace
