// Default samples: discriminator choice, sizes with and without parameter
// lists, bytes written, and types that contain themselves.
#include <gtest/gtest.h>

#include <vector>

#include "cdr/cdr_typeCodeDefault.h"
#include "cdr/typeCodeCorpus.h"

namespace {

const MOXCdrTypeCode *tcLong = &MOXCdr_g_tc_long;

struct Choice {
    bool ok;
    int32_t disc;
    // The type of the selected member, compared by address, not its member record.
    const MOXCdrTypeCode *member;
};

Choice choose(const MOXCdrTypeCode *u) {
    // -99 is not a label in these tests, so a discriminator left unset would be noticed.
    Choice c{false, -99, nullptr};
    int32_t id = -1;
    c.ok = MOXCdrTypeCode_selectDefaultDiscriminator(u, &c.member, &c.disc, &id) != 0;
    return c;
}

TEST(CdrDefaultDiscriminator, LongLabels) {
    tctest::Corpus k;
    const MOXCdrTypeCode *octet = &MOXCdr_g_tc_octet;
    const MOXCdrTypeCode *dbl = &MOXCdr_g_tc_double;
    auto *withDefault = k.unionOf("U", tcLong, 3,
                                  {k.branch("a", octet, 1, {0}), k.branch("b", octet, 2, {1}),
                                   k.branch("c", octet, 3, {3}), k.branch("d", dbl, 4, {})});
    // Labels 0, 1 and 3 are taken, so 2 is the lowest free value and leads to the default member.
    Choice c = choose(withDefault);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.disc, 2);
    EXPECT_EQ(c.member, dbl);

    auto *noDefault =
        k.unionOf("V", tcLong, -1, {k.branch("a", octet, 1, {3}), k.branch("b", dbl, 2, {0, 7})});
    // Without a default member the smallest label wins, not the first one listed: 0 belongs to the
    // second member.
    c = choose(noDefault);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.disc, 0);
    EXPECT_EQ(c.member, dbl);

    auto *bools = k.unionOf(
        "B", &MOXCdr_g_tc_boolean, 2,
        {k.branch("t", octet, 1, {1}), k.branch("f", octet, 2, {0}), k.branch("d", dbl, 3, {})});
    c = choose(bools);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.disc, 2) << "the range of the discriminator type is not considered";

    // Selection fails when there is nothing to choose, either because the union has no members or
    // because its only member has neither a label nor the default index.
    auto *empty = k.unionOf("E", tcLong, -1, {});
    EXPECT_FALSE(choose(empty).ok);
    auto *noLabels = k.unionOf("N", tcLong, -1, {k.branch("a", octet, 1, {})});
    EXPECT_FALSE(choose(noLabels).ok);
}

TEST(CdrDefaultDiscriminator, EnumLabels) {
    tctest::Corpus k;
    auto *color = k.enumeration("Color", {0, 1, 2});
    // The discriminator type is given through an alias, which has to be resolved before the
    // ordinals can be looked at.
    auto *alias = k.wrap(MOX_CDR_TK_ALIAS, color);
    const MOXCdrTypeCode *dbl = &MOXCdr_g_tc_double;
    auto *some = k.unionOf(
        "U", alias, 2,
        {k.branch("r", tcLong, 1, {0}), k.branch("b", tcLong, 2, {2}), k.branch("d", dbl, 3, {})});
    // Ordinals 0 and 2 have labels, so the free one, 1, selects the default.
    Choice c = choose(some);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.disc, 1);
    EXPECT_EQ(c.member, dbl);

    auto *all = k.unionOf("W", color, 1,
                          {k.branch("g", dbl, 1, {1}), k.branch("d", &MOXCdr_g_tc_short, 2, {}),
                           k.branch("rb", tcLong, 3, {2, 0})});
    // All three ordinals have labels, so no enumerator can select the default member. The choice
    // falls on ordinal 0, found as the second label of the last member.
    c = choose(all);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.disc, 0);
    EXPECT_EQ(c.member, tcLong);
}

// With a null stream the call only counts. The result is the end offset including from, not the
// size alone. EXPECT is used because the ASSERT macros cannot be used in a function that returns a
// value.
uint32_t sizeOf(const MOXCdrTypeCode *tc, int parameterized, uint32_t from = 0) {
    uint32_t offset = from;
    EXPECT_TRUE(MOXCdrTypeCode_initSerializedSample(tc, parameterized, &offset, nullptr));
    return offset;
}

TEST(CdrDefaultSample, SizesWithAndWithoutParameterLists) {
    tctest::Corpus k;
    auto *plain =
        k.aggregate(MOX_CDR_TK_STRUCT, "S", {k.member("a", tcLong), k.member("s", k.string(10))});
    // The long takes 4 bytes, and the empty default string a length word and a terminator,
    // whatever its bound.
    EXPECT_EQ(sizeOf(plain, 0), 9u);
    // Starting at 2, the long aligns to 4 and ends at 8, and the string ends at 13.
    EXPECT_EQ(sizeOf(plain, 0, 2), 13u);

    auto *mut = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "M",
                            {k.member("a", tcLong, 0), k.member("b", tcLong, 1)});
    // Each member has a 4-byte header before its 4 bytes, and a closing 4-byte sentinel makes 20.
    EXPECT_EQ(sizeOf(mut, 1), 20u);
    EXPECT_EQ(sizeOf(mut, 0), 8u);
    // This id needs the extended header of 12 bytes instead of 4, which adds 8 to the size.
    mut->members[1].representation.id = 0x3F01;
    EXPECT_EQ(sizeOf(mut, 1), 28u);

    // Appendable struct: only its optional members get a header.
    auto *opt = k.aggregate(MOX_CDR_TK_STRUCT, "O",
                            {k.member("a", tcLong, 0), k.member("b", &MOXCdr_g_tc_octet, 1,
                                                                MOX_CDR_TYPECODE_MEMBER_OPTIONAL)});
    // 4 for the long, 4 for the header of the optional member and 1 for its octet. No sentinel
    // follows.
    EXPECT_EQ(sizeOf(opt, 1), 9u);

    // Mutable union of a short discriminator selecting a string member.
    auto *u = k.unionOf("MU", &MOXCdr_g_tc_short, -1, {k.branch("s", k.string(4), 1, {5})});
    u->kind |= MOX_CDR_TC_MUTABLE_BIT;
    // disc header 4 + 2, align, string header 12 + 5, align, sentinel 4.
    EXPECT_EQ(sizeOf(u, 1), 32u);
    // Without headers, the short ends at 2, the length word starts at 4 and the terminator ends at
    // 9.
    EXPECT_EQ(sizeOf(u, 0), 9u);
}

TEST(CdrDefaultSample, BytesWrittenMatchSizes) {
    tctest::Corpus k;
    // The first ordinal is 7, so the default enum value can be told from zeroed bytes.
    auto *color = k.enumeration("Color", {7, 8});
    auto *inner = k.aggregate(MOX_CDR_TK_STRUCT, "Inner",
                              {k.member("c", color), k.member("w", k.string(0, true))});
    auto *u =
        k.unionOf("U", &MOXCdr_g_tc_octet, -1, {k.branch("x", &MOXCdr_g_tc_longdouble, 1, {4})});
    auto *outer = k.aggregate(
        MOX_CDR_TK_STRUCT, "Outer",
        {k.member("o", &MOXCdr_g_tc_octet), k.member("d", &MOXCdr_g_tc_double),
         k.member("seq", k.wrap(MOX_CDR_TK_SEQUENCE, inner, 5)),
         k.member("arr", k.array(&MOXCdr_g_tc_short, {3})), k.member("in", inner), k.member("u", u),
         k.member("wc", &MOXCdr_g_tc_wchar), k.member("none", k.array(tcLong, {2, 0}))});
    // The fill is non-zero, so a default value that is skipped instead of written shows up in the
    // comparison.
    std::vector<char> bytes(128, '\x55');
    MOXCdrStream s;
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Here the stream is given and the offset is null, the reverse of sizeOf. Both ways have to
    // arrive at the same length.
    ASSERT_TRUE(MOXCdrTypeCode_initSerializedSample(outer, 0, nullptr, &s));
    const auto written = static_cast<uint32_t>(s.currentPosition - s.buffer);
    EXPECT_EQ(written, sizeOf(outer, 0));
    // o, d at 8, empty seq at 16, 3 shorts at 20, enum 7 at 28, wstring {1, 0} at 32,
    // disc 4 at 40, 16 zero bytes at 48, wchar at 64.
    ASSERT_EQ(written, 68u);
    std::vector<unsigned char> expected(68, 0);
    expected[28] = 7;
    expected[32] = 1;
    expected[40] = 4;
    for (size_t i = 0; i < expected.size(); ++i) {
        // Padding is left out of the comparison, as aligning does not have to write it: 1 to 7
        // before the double, 26 and 27 before the enum, 41 to 47 before the long double.
        const bool padding = (i >= 1 && i < 8) || i == 26 || i == 27 || (i >= 41 && i < 48);
        if (!padding) {
            EXPECT_EQ(static_cast<unsigned char>(bytes[i]), expected[i]) << i;
        }
    }
    // No room: the operation fails, it does not run past the buffer.
    MOXCdrStream_setBuffer(&s, bytes.data(), 20);
    EXPECT_FALSE(MOXCdrTypeCode_initSerializedSample(outer, 0, nullptr, &s));
}

TEST(CdrDefaultSample, PrimitivesAndKinds) {
    // A long double aligns to 8, not to its size of 16: from 3 it starts at 8 and ends at 24.
    uint32_t offset = 3;
    ASSERT_TRUE(
        MOXCdrTypeCode_initPrimitiveSampleToDefault(&MOXCdr_g_tc_longdouble, &offset, nullptr));
    EXPECT_EQ(offset, 24u);
    tctest::Corpus k;
    offset = 0;
    EXPECT_FALSE(
        MOXCdrTypeCode_initPrimitiveSampleToDefault(k.make(MOX_CDR_TK_STRUCT), &offset, nullptr));
    EXPECT_FALSE(MOXCdrTypeCode_initSerializedSample(&MOXCdr_g_tc_null, 0, &offset, nullptr));
    EXPECT_FALSE(MOXCdrTypeCode_initSerializedSample(nullptr, 0, &offset, nullptr));

    // A long switches to the extended header between ids 0x3F00 and 0x3F01. Strings and structs
    // need it even with small ids.
    struct Ext {
        MOXCdrTCKind kind;
        int32_t id;
        int expected;
    } ext[] = {{MOX_CDR_TK_LONG, 5, 0},   {MOX_CDR_TK_LONG, 0x3F01, 1},
               {MOX_CDR_TK_STRING, 5, 1}, {MOX_CDR_TK_STRUCT, 0, 1},
               {MOX_CDR_TK_ENUM, 3, 0},   {MOX_CDR_TK_WCHAR, 0x3F00, 0},
               {MOX_CDR_TK_WSTRING, 1, 1}};
    for (const auto &e : ext) {
        EXPECT_EQ(MOXCdrTypeCode_memberRequireExtendedHeader(e.kind, e.id), e.expected) << e.kind;
    }
    EXPECT_EQ(MOXCdrTCKind_to_cdr_primitive_type(MOX_CDR_TK_USHORT), 4u);
    EXPECT_EQ(MOXCdrTCKind_to_cdr_primitive_type(MOX_CDR_TK_WCHAR), 1u);
    // A kind without a primitive counterpart gives 0xFFFF.
    EXPECT_EQ(MOXCdrTCKind_to_cdr_primitive_type(MOX_CDR_TK_STRING), 0xFFFFu);

    struct Disc {
        MOXCdrTCKind kind;
        uint32_t end;
    } discs[] = {{MOX_CDR_TK_SHORT, 4},
                 {MOX_CDR_TK_ENUM, 8},
                 {MOX_CDR_TK_OCTET, 2},
                 {MOX_CDR_TK_ULONGLONG, 16},
                 {MOX_CDR_TK_WCHAR, 8}};
    for (const auto &d : discs) {
        // The call advances the offset, so each kind starts again from 1 to make its alignment
        // visible: a short ends at 4, an octet at 2 and an 8-byte integer at 16.
        offset = 1;
        ASSERT_TRUE(MOXCdrTypeCode_initDiscriminator(d.kind, &offset, nullptr, -1));
        EXPECT_EQ(offset, d.end) << d.kind;
    }
    EXPECT_FALSE(MOXCdrTypeCode_initDiscriminator(MOX_CDR_TK_FLOAT, &offset, nullptr, 0));
    EXPECT_FALSE(MOXCdrTypeCode_initDiscriminator(MOX_CDR_TK_STRUCT, &offset, nullptr, 0));
}

TEST(CdrDefaultSample, TypeInsideItselfFails) {
    tctest::Corpus k;
    auto *node = k.aggregate(
        MOX_CDR_TK_STRUCT, "Node",
        {k.member("v", tcLong), k.member("next", nullptr, 1, MOX_CDR_TYPECODE_MEMBER_OPTIONAL)});
    // The member can only refer to node once node exists, so its type is filled in afterwards.
    node->members[1].representation.type = node;
    node->members[1].representation.isPointer = 1;
    uint32_t offset = 0;
    // The optional pointer does not end the walk, since the default sample includes the member.
    // The call has to report failure instead of recursing without end, with and without parameter
    // lists.
    EXPECT_FALSE(MOXCdrTypeCode_initSerializedSample(node, 0, &offset, nullptr));
    EXPECT_FALSE(MOXCdrTypeCode_initSerializedSample(node, 1, &offset, nullptr));
    // Through a sequence the recursion ends at the empty sequence.
    auto *tree = k.aggregate(MOX_CDR_TK_STRUCT, "Tree", {k.member("kids", nullptr)});
    tree->members[0].representation.type = k.wrap(MOX_CDR_TK_SEQUENCE, tree, 3);
    // Only the length word of the empty sequence is counted, and the element type is not entered.
    EXPECT_EQ(sizeOf(tree, 0), 4u);
}

} // namespace
