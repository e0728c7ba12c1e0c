// Interpreter queries on TypeCodes: default discriminators, same-member
// tests, C-friendly layouts, bounds, padding, alignment and recursion.
#include <gtest/gtest.h>

#include "cdr/typeCodeCorpus.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_typeCode.h"
#include "xcdr/xcdr_typeCodeQuery.h"

namespace {

const MOXCdrTypeCode *tcLong = &MOXCdr_g_tc_long;
const MOXCdrTypeCode *tcOctet = &MOXCdr_g_tc_octet;
const MOXCdrTypeCode *tcShort = &MOXCdr_g_tc_short;

// Builds one branch per label list, with ids counting from 1 and type long throughout. An empty
// list gives a branch without labels. The tests use that for the default branch and mark it by the
// index passed to the union, not by a default label.
std::vector<MOXCdrTypeCodeMember> branches(tctest::Corpus &k, std::vector<std::vector<int32_t>> l) {
    std::vector<MOXCdrTypeCodeMember> out;
    for (size_t i = 0; i < l.size(); ++i) {
        out.push_back(k.branch("m", tcLong, static_cast<int32_t>(i + 1), l[i]));
    }
    return out;
}

TEST(XCdrTypeCodeQuery, DefaultDiscriminator) {
    tctest::Corpus k;
    struct Case {
        std::vector<std::vector<int32_t>> labels;
        int32_t defaultIndex;
        bool ok;
        int32_t value;
    } cases[] = {
        {{{0}, {1}, {3}, {}}, 3, true, 2},
        {{{-1}, {0}, {}}, 2, true, 1},
        {{{5}, {7}}, -1, true, 5},
        {{{7, -4}, {5}}, -1, true, -4},
        {{}, -1, false, 0},
        {{{}}, -1, false, 0},
    };
    for (const auto &c : cases) {
        auto *u = k.unionOf("U", tcLong, c.defaultIndex, branches(k, c.labels));
        int32_t value = 99;
        EXPECT_EQ(MOXXCdrTypeCode_selectDefaultDiscriminator(u, &value, 0) != 0, c.ok);
        // The output is compared only on success, so nothing is promised about its content after a
        // refusal.
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
    // The discriminator is an alias, so the query has to look through it to find the enumeration.
    // Only enumerators are candidates then: with 0 and 1 taken, the default branch gets 2.
    auto *abc = k.wrap(MOX_CDR_TK_ALIAS, k.enumeration("ABC", {0, 1, 2}));
    auto *two = k.unionOf("E", abc, 2, branches(k, {{0}, {1}, {}}));
    int32_t value = 0;
    ASSERT_TRUE(MOXXCdrTypeCode_selectDefaultDiscriminator(two, &value, 0));
    EXPECT_EQ(value, 2);
    // All three enumerators have labels, so no value is left that could select the default branch
    // and the query fails, although an integer discriminator could have used 3.
    auto *all = k.unionOf("F", abc, 3, branches(k, {{0}, {1}, {2}, {}}));
    EXPECT_FALSE(MOXXCdrTypeCode_selectDefaultDiscriminator(all, &value, 0));
    // The default is set on the enumeration beneath the alias. With the last argument 1 the query
    // returns that default, here 1, and so succeeds for the union it refused before.
    abc->type->annotations.defaultValue.kind = MOX_CDR_TK_ENUM;
    abc->type->annotations.defaultValue.value.longValue = 1;
    ASSERT_TRUE(MOXXCdrTypeCode_selectDefaultDiscriminator(all, &value, 1));
    EXPECT_EQ(value, 1);
    // The default branch has an empty label list and adds nothing: 1 + 1 + 1 + 0 = 3.
    EXPECT_EQ(MOXXCdrTypeCode_getLabelCount(all, 0), 3u);
}

// Two values select the same member if one branch lists both, or if neither is listed and a
// default branch exists. So 2 and 3 match, 8 and 9 match through the default, and 3 and 9 do not.
TEST(XCdrTypeCodeQuery, SameMember) {
    tctest::Corpus k;
    auto *u = k.unionOf("U", tcLong, 2, branches(k, {{1}, {2, 3}, {}}));
    EXPECT_TRUE(MOXXCdrTypeCode_discValuesSelectSameMember(u, 2, 3));
    EXPECT_FALSE(MOXXCdrTypeCode_discValuesSelectSameMember(u, 1, 2));
    EXPECT_TRUE(MOXXCdrTypeCode_discValuesSelectSameMember(u, 1, 1));
    EXPECT_TRUE(MOXXCdrTypeCode_discValuesSelectSameMember(u, 8, 9)) << "both select the default";
    EXPECT_FALSE(MOXXCdrTypeCode_discValuesSelectSameMember(u, 3, 9));
    // Index -1 removes the default branch. Now 8 and 9 select no member at all, and that does not
    // count as selecting the same one.
    u->defaultIndex = -1;
    EXPECT_FALSE(MOXXCdrTypeCode_discValuesSelectSameMember(u, 8, 9));
}

TEST(XCdrTypeCodeQuery, CFriendlyLayouts) {
    tctest::Corpus k;
    // The two octets at 0 and 1 bring the short to offset 2, so there is no gap and the size is 4.
    // The reported alignment is 1 although a short is inside, so it must not be read as the
    // largest member alignment.
    auto *packed =
        k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "P",
                    {k.member("a", tcOctet), k.member("b", tcOctet), k.member("c", tcShort)});
    uint32_t size = 0;
    int32_t alignment = 0;
    ASSERT_TRUE(MOXXCdrTypeCode_hasCFriendlyCdrLayout(packed, &size, &alignment, 1, 0, 0, 0));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(alignment, 1);
    // The fourth argument is an element count: three elements of 4 bytes give 12.
    ASSERT_TRUE(MOXXCdrTypeCode_hasCFriendlyCdrLayout(packed, &size, &alignment, 3, 1, 0, 0));
    EXPECT_EQ(size, 12u);

    // An octet before a short leaves a gap at offset 1, and a long before a long long leaves one
    // at offset 4 where 8-byte values are aligned to 8. A boolean, an enumeration or a string is
    // refused even as the only member.
    struct Case {
        std::vector<const MOXCdrTypeCode *> members;
    } refused[] = {{{tcOctet, tcShort}},
                   {{tcLong, &MOXCdr_g_tc_longlong}},
                   {{&MOXCdr_g_tc_boolean}},
                   {{k.enumeration("E", {0})}},
                   {{k.string(4)}}};
    for (const auto &c : refused) {
        std::vector<MOXCdrTypeCodeMember> list;
        for (const auto *t : c.members) {
            list.push_back(k.member("x", t));
        }
        auto *s = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "R", list);
        EXPECT_FALSE(MOXXCdrTypeCode_hasCFriendlyCdrLayout(s, &size, &alignment, 1, 0, 0, 0));
    }
    // The layout is followed through arrays and nested structures: two elements of 4 bytes put the
    // long at offset 8, for 12 bytes in total.
    auto *nested = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "N",
                               {k.member("p", k.array(packed, {2})), k.member("l", tcLong)});
    ASSERT_TRUE(MOXXCdrTypeCode_hasCFriendlyCdrLayout(nested, &size, &alignment, 1, 0, 0, 0));
    EXPECT_EQ(size, 12u);
    // Without the final bit the structure is accepted only while the fifth argument is 0. The
    // final structure above passes with 1 as well.
    auto *appendable = k.aggregate(MOX_CDR_TK_STRUCT, "A", {k.member("l", tcLong)});
    EXPECT_TRUE(MOXXCdrTypeCode_hasCFriendlyCdrLayout(appendable, &size, &alignment, 1, 0, 0, 0));
    EXPECT_FALSE(MOXXCdrTypeCode_hasCFriendlyCdrLayout(appendable, &size, &alignment, 1, 1, 0, 0));
}

TEST(XCdrTypeCodeQuery, BoundsAndRecursion) {
    tctest::Corpus k;
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT, "S", {k.member("name", k.string(100))});
    // The last argument is a threshold, and a bound that reaches it counts as unbounded: a string
    // of 100 does at 100 but no longer at 101.
    EXPECT_TRUE(MOXXCdrTypeCode_isUnbounded(s, 0, 100));
    EXPECT_FALSE(MOXXCdrTypeCode_isUnbounded(s, 0, 101));
    // The member starts without a type, because the sequence needs the structure to exist first.
    // Setting it afterwards closes the loop, and the queries below must end on it and not follow
    // the type round forever.
    auto *tree = k.aggregate(MOX_CDR_TK_STRUCT, "T", {k.member("kids", nullptr)});
    tree->members[0].representation.type = k.wrap(MOX_CDR_TK_SEQUENCE, tree, 4);
    // A type that contains itself has no largest size, so it counts as unbounded even at the
    // highest threshold, though its sequence holds at most 4 elements.
    EXPECT_TRUE(MOXXCdrTypeCode_isUnbounded(tree, 0, 0x7FFFFFFF));
    EXPECT_FALSE(MOXXCdrTypeCode_isFixedSize(tree));
    EXPECT_EQ(MOXXCdrTypeCode_getAggregationTypeCodeCount(tree), 1u);
    int32_t alignment = 0;
    MOXXCdrTypeCode_getMaxMemberAlignment(tree, &alignment, 0);
    // The 4 comes from the length that precedes the elements of a sequence.
    EXPECT_EQ(alignment, 4);

    // The product 65536 * 65536 is 2 to the power of 32, one more than 32 bits can hold, and the
    // result is 0. A caller must not take 0 for a real element count. The small array gives 3 * 5
    // * 2 = 30.
    auto *big = k.array(tcOctet, {65536, 65536});
    EXPECT_EQ(MOXXCdrTypeCode_getArrayElementCount(big), 0u);
    EXPECT_EQ(MOXXCdrTypeCode_getArrayElementCount(k.array(tcOctet, {3, 5, 2})), 30u);

    auto *fixed = k.aggregate(MOX_CDR_TK_STRUCT, "F",
                              {k.member("a", k.array(tcLong, {4})), k.member("b", tcOctet)});
    EXPECT_TRUE(MOXXCdrTypeCode_isFixedSize(fixed));
    EXPECT_TRUE(MOXXCdrTypeCode_isFixedSizeWithZeroDefault(fixed));
    // A default other than zero on one member is enough to lose the zero default, since clearing
    // the memory would no longer give a correct initial sample.
    fixed->members[1].annotations.defaultValue.kind = MOX_CDR_TK_OCTET;
    fixed->members[1].annotations.defaultValue.value.byteValue = 3;
    EXPECT_FALSE(MOXXCdrTypeCode_isFixedSizeWithZeroDefault(fixed));
    EXPECT_TRUE(MOXXCdrTypeCode_haveMemberNonDefaultDefault(fixed, nullptr, 1));

    auto *pair = k.aggregate(MOX_CDR_TK_STRUCT, "Pair", {k.member("x", s), k.member("y", s)});
    // Counts uses and not distinct types: the pair itself plus S once for x and once for y. The
    // recursive type above counts only once.
    EXPECT_EQ(MOXXCdrTypeCode_getAggregationTypeCodeCount(pair), 3u);
}

TEST(XCdrTypeCodeQuery, PaddingAndHeaders) {
    tctest::Corpus k;
    // For a mutable type the answer depends on the second argument, even with a single octet as
    // content.
    auto *mut =
        k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "M", {k.member("o", tcOctet)});
    EXPECT_FALSE(MOXXCdrTypeCode_sampleMayRequirePadding(mut, 0));
    EXPECT_TRUE(MOXXCdrTypeCode_sampleMayRequirePadding(mut, 1));
    // What matters is where the sample ends, not gaps inside it. A long and an octet end at offset
    // 5, off the 4-byte boundary. In the reverse order there is a gap after the octet, but the
    // sample ends at 8 and needs nothing behind it.
    auto *fin = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "F",
                            {k.member("l", tcLong), k.member("o", tcOctet)});
    EXPECT_TRUE(MOXXCdrTypeCode_sampleMayRequirePadding(fin, 0));
    auto *aligned = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "A",
                                {k.member("o", tcOctet), k.member("l", tcLong)});
    EXPECT_FALSE(MOXXCdrTypeCode_sampleMayRequirePadding(aligned, 0));
    EXPECT_FALSE(MOXXCdrTypeCode_sampleMayRequirePadding(&MOXCdr_g_tc_double, 1));

    EXPECT_TRUE(
        MOXXCdrTypeCode_hasMutable(k.aggregate(MOX_CDR_TK_STRUCT, "H", {k.member("m", mut)})));
    EXPECT_FALSE(MOXXCdrTypeCode_hasOptionals(fin));
    auto *opt = k.aggregate(MOX_CDR_TK_STRUCT, "O",
                            {k.member("o", tcOctet, 0, MOX_CDR_TYPECODE_MEMBER_OPTIONAL)});
    // The search goes into the element type of a sequence, while the member count below looks at
    // the structure's own members.
    EXPECT_TRUE(MOXXCdrTypeCode_hasOptionals(k.wrap(MOX_CDR_TK_SEQUENCE, opt, 3)));
    EXPECT_EQ(MOXXCdrTypeCode_getOptionalMemberCount(opt), 1u);
    // Final gives 0, appendable 1 and mutable 2. A structure with neither bit is appendable, an
    // alias takes the kind of its target, and a string reports 2.
    EXPECT_EQ(MOXXCdrTypeCode_getExtensibilityKind(k.wrap(MOX_CDR_TK_ALIAS, mut)), 2u);
    EXPECT_EQ(MOXXCdrTypeCode_getExtensibilityKind(fin), 0u);
    EXPECT_EQ(MOXXCdrTypeCode_getExtensibilityKind(opt), 1u);
    EXPECT_EQ(MOXXCdrTypeCode_getExtensibilityKind(k.string(3)), 2u);

    auto *keyed =
        k.aggregate(MOX_CDR_TK_STRUCT, "K",
                    {k.member("id", tcLong, 0,
                              MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED)});
    // The derived type's own member is no key. The key is found only because the query also visits
    // the base.
    auto *derived = k.aggregate(MOX_CDR_TK_VALUE, "D", {k.member("x", tcLong)});
    derived->type = keyed;
    EXPECT_TRUE(MOXXCdrTypeCode_hasKey(derived));
    EXPECT_FALSE(MOXXCdrTypeCode_hasKey(fin));
}

// Serves only as a non-null address of the right function type. The queries test whether an
// accessor is present; one that called it would get no member pointer back.
void fakeAccessor(MOXXCdrMemberValuePointer *, void *, uint32_t *, uint32_t, uint32_t,
                  const MOXCdrTypeCode *, const MOXCdrTypeCodeMember *, unsigned char, void *) {}

TEST(XCdrTypeCodeQuery, SampleAccessorsCollectionsAndDefaults) {
    tctest::Corpus k;
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "S", {k.member("l", tcLong)});
    // Zero-initialised, so it starts with no accessor function. The structure keeps a pointer to
    // this local, so later changes to it are seen by the queries without setting it again.
    MOXXCdrSampleAccessInfo sai{};
    s->sampleAccessInfo = &sai;
    EXPECT_FALSE(MOXXTypeCode_useSampleAccessor(s, 1)) << "no accessor function";
    sai.getMemberValuePointer = &fakeAccessor;
    // With this flag the accessor is used only when the second argument is 1. The plain member l
    // is then still read directly, which is why the layout below is accepted until the flag is
    // cleared.
    sai.accessorForOptionalOnly = 1;
    EXPECT_TRUE(MOXXTypeCode_useSampleAccessor(s, 1));
    EXPECT_FALSE(MOXXTypeCode_useSampleAccessor(s, 0));
    uint32_t size = 0;
    int32_t alignment = 0;
    EXPECT_TRUE(MOXXCdrTypeCode_hasCFriendlyCdrLayout(s, &size, &alignment, 1, 0, 0, 0));
    sai.accessorForOptionalOnly = 0;
    EXPECT_FALSE(MOXXCdrTypeCode_hasCFriendlyCdrLayout(s, &size, &alignment, 1, 0, 0, 0))
        << "members reached through an accessor are not plain memory";

    auto *color = k.enumeration("Color", {4, 5});
    auto *c = k.aggregate(
        MOX_CDR_TK_STRUCT, "C",
        {k.member("a", k.wrap(MOX_CDR_TK_SEQUENCE, color, 3)), k.member("b", k.array(s, {2})),
         k.member("c", k.wrap(MOX_CDR_TK_ALIAS, k.wrap(MOX_CDR_TK_SEQUENCE, tcLong, 2))),
         k.member("d", k.wrap(MOX_CDR_TK_SEQUENCE, k.string(3), 2))});
    // The alias member c leads to a sequence of long, whose elements are primitive, so a, b and d
    // remain for the count of 3.
    EXPECT_EQ(MOXXCdrTypeCode_getNonPrimitiveCollectionMemberCount(c, 0, 1), 3u);
    EXPECT_EQ(MOXXCdrTypeCode_getNonPrimitiveCollectionMemberCount(c, 1, 1), 2u);
    EXPECT_EQ(MOXXCdrTypeCode_getNonPrimitiveCollectionMemberCount(c, 1, 0), 2u);

    MOXXCdrAnnotationParameterValue v{};
    v.kind = MOX_CDR_TK_ENUM;
    // The implicit default of an enumeration is its first enumerator, here 4, and not zero. So 4
    // is no deviation and 5 is one.
    v.value.longValue = 4;
    EXPECT_FALSE(MOXXCdrTypeCode_haveNonDefaultDefault(color, &v));
    v.value.longValue = 5;
    EXPECT_TRUE(MOXXCdrTypeCode_haveNonDefaultDefault(color, &v));
    v.kind = MOX_CDR_TK_FLOAT;
    // Floating-point defaults are compared with a tolerance: 1e-8 still passes for zero. The
    // negative value shows that the size of the number counts, not its sign.
    v.value.floatValue = 1e-8f;
    EXPECT_FALSE(MOXXCdrTypeCode_haveNonDefaultDefault(&MOXCdr_g_tc_float, &v));
    v.value.floatValue = -0.5f;
    EXPECT_TRUE(MOXXCdrTypeCode_haveNonDefaultDefault(&MOXCdr_g_tc_float, &v));

    EXPECT_FALSE(MOXXCdrTypeCode_hasNonDefaultRangeAnnotation(c));
    auto *ranged = k.aggregate(MOX_CDR_TK_STRUCT, "R", {k.member("x", tcShort)});
    // A limit needs its kind as well as its value. Both limits here are narrower than the full
    // range of a short, -32768 to 32767, and the query must find them through the sequence around
    // the structure.
    ranged->members[0].annotations.maxValue.kind = MOX_CDR_TK_SHORT;
    ranged->members[0].annotations.maxValue.value.shortValue = 10;
    ranged->members[0].annotations.minValue.kind = MOX_CDR_TK_SHORT;
    ranged->members[0].annotations.minValue.value.shortValue = -5;
    EXPECT_TRUE(
        MOXXCdrTypeCode_hasNonDefaultRangeAnnotation(k.wrap(MOX_CDR_TK_SEQUENCE, ranged, 1)));
}

} // namespace
