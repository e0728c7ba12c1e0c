// TypeCode to TypeObject: modules from scoped names, shared collection
// elements, union defaults, member flags, unsupported members, bounds and the
// shape recursive types take; TypeObjects built twice carry equal ids.
#include "xcdr/xcdr_typeObjectConversion.h"

#include "cdr/typeCodeCorpus.h"
#include "xcdr/xcdr_typeObjectLookup.h"
#include "xcdr/xcdr_typeObjectToTypeCode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const MOXCdrTypeCode *tcLong = &MOXCdr_g_tc_long;

struct Converted {
    MOXCdrTypeObject to{};
    bool ok = false;
    explicit Converted(const MOXCdrTypeCode *tc) {
        ok = MOXCdrTypeObject_createFromTypeCode(&to, tc) != nullptr;
    }
    ~Converted() {
        if (ok) {
            MOXCdrTypeObject_destroyTypeObject(&to);
        }
    }
    MOXCdrTypeObjectTypeLibraryElement *el(int32_t i, MOXCdrTypeObjectTypeLibrary *l = nullptr) {
        l = l != nullptr ? l : to.library;
        return i < l->element.length ? &l->element.contiguousBuffer[i] : nullptr;
    }
    std::string name(MOXCdrTypeObjectTypeLibraryElement *e) {
        return MOXCdrTypeObjectTypeLibraryElement_get_type(e)->property.name;
    }
};

MOXCdrTypeObjectMember *member(MOXCdrTypeObjectTypeLibraryElement *e, int32_t i) {
    return &e->_u.structure_type.member.contiguousBuffer[i];
}

TEST(TypeObjectConversion, PrimitiveAndModules) {
    Converted p(tcLong);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.to.library->element.length, 0);
    EXPECT_EQ(p.to.the_type._d, 5);
    EXPECT_EQ(p.to.the_type._u.primitive_type_id, 5);

    tctest::Corpus k;
    auto *scoped = k.aggregate(MOX_CDR_TK_STRUCT, "A::B::S", {k.member("x", tcLong, 1)});
    auto *top = k.aggregate(MOX_CDR_TK_STRUCT, "S", {k.member("x", tcLong, 1)});
    Converted c(scoped), t(top);
    ASSERT_TRUE(c.ok && t.ok);
    auto *a = c.el(0);
    ASSERT_EQ(a->_d, 24);
    EXPECT_STREQ(a->_u.mod.name, "A");
    auto *b = c.el(0, a->_u.mod.library);
    ASSERT_EQ(b->_d, 24);
    EXPECT_STREQ(b->_u.mod.name, "B");
    auto *s = c.el(0, b->_u.mod.library);
    ASSERT_EQ(s->_d, 22);
    EXPECT_EQ(c.name(s), "S");
    // The scoped name enters the hash.
    EXPECT_NE(c.to.the_type._u.constructed_type_id, t.to.the_type._u.constructed_type_id);
    char fqn[257] = "";
    ASSERT_TRUE(MOXCdrTypeObject_getFullyQualifiedName(&c.to, fqn, 256));
    EXPECT_STREQ(fqn, "A::B::S");
}

TEST(TypeObjectConversion, SharedCollectionsAndNames) {
    tctest::Corpus k;
    auto *seq = k.wrap(MOX_CDR_TK_SEQUENCE, tcLong, 10);
    auto *ms = k.aggregate(MOX_CDR_TK_STRUCT, "M::S", {k.member("x", tcLong)});
    auto *seqS = k.wrap(MOX_CDR_TK_SEQUENCE, ms, 10);
    auto *outer =
        k.aggregate(MOX_CDR_TK_STRUCT, "Outer",
                    {k.member("a", seq, 1), k.member("b", seq, 2), k.member("c", seqS, 3)});
    Converted c(outer);
    ASSERT_TRUE(c.ok);
    std::vector<std::string> names;
    for (int32_t i = 0; i < c.to.library->element.length; ++i) {
        auto *e = c.el(i);
        names.push_back(e->_d == 24 ? std::string("module ") + e->_u.mod.name : c.name(e));
    }
    // An element is added before what it refers to is converted.
    EXPECT_EQ(names, (std::vector<std::string>{"Outer", "sequence_10_Int32", "sequence_10_M::S",
                                               "module M"}));
    auto *o = c.el(0);
    EXPECT_TRUE(MOXCdrTypeObjectTypeId_equals(&member(o, 0)->property.type_id,
                                              &member(o, 1)->property.type_id));
    EXPECT_EQ(member(o, 2)->property.member_id, 3u);
    EXPECT_EQ(c.el(1)->_u.sequence_type.bound, 10u);
    EXPECT_EQ(c.el(1)->_u.sequence_type.parent.element_type._d, 5);
    EXPECT_TRUE(
        MOXCdrTypeObjectType_isMutable(MOXCdrTypeObjectTypeLibraryElement_get_type(c.el(1))));

    // Converting again gives the same ids everywhere.
    Converted again(outer);
    ASSERT_TRUE(again.ok);
    EXPECT_TRUE(MOXCdrTypeObjectTypeId_equals(&c.to.the_type, &again.to.the_type));
    EXPECT_TRUE(MOXCdrTypeObjectTypeId_equals(&member(o, 2)->property.type_id,
                                              &member(again.el(0), 2)->property.type_id));
}

TEST(TypeObjectConversion, UnionDefaultAndMemberFlags) {
    tctest::Corpus k;
    auto *u = k.unionOf("U", tcLong, 1,
                        {k.branch("a", tcLong, 7, {1, 2}), k.branch("b", tcLong, 8, {3})});
    Converted c(u);
    ASSERT_TRUE(c.ok);
    auto &m = c.el(0)->_u.union_type.member;
    ASSERT_EQ(m.length, 3);
    EXPECT_STREQ(m.contiguousBuffer[0].parent.property.name, "discriminator");
    EXPECT_EQ(m.contiguousBuffer[0].parent.property.member_id, 0u);
    EXPECT_EQ(m.contiguousBuffer[1].label.length, 2);
    EXPECT_EQ(m.contiguousBuffer[1].label.contiguousBuffer[1], 2);
    EXPECT_EQ(m.contiguousBuffer[1].parent.property.member_id, 7u);
    EXPECT_EQ(m.contiguousBuffer[2].label.length, 0);
    EXPECT_EQ(m.contiguousBuffer[2].parent.property.flag, MEMBER_FLAG_UNION_DEFAULT);
    EXPECT_EQ(m.contiguousBuffer[2].parent.property.member_id, 8u);

    auto *s = k.aggregate(MOX_CDR_TK_STRUCT, "F",
                          {k.member("k", tcLong, 1, MOX_CDR_TYPECODE_MEMBER_KEY),
                           k.member("o", tcLong, 2, MOX_CDR_TYPECODE_MEMBER_OPTIONAL),
                           k.member("r", tcLong, 3, MOX_CDR_TYPECODE_MEMBER_REQUIRED)});
    Converted f(s);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(member(f.el(0), 0)->property.flag, MEMBER_FLAG_KEY);
    EXPECT_EQ(member(f.el(0), 1)->property.flag, MEMBER_FLAG_OPTIONAL);
    EXPECT_EQ(member(f.el(0), 2)->property.flag, 0);
}

TEST(TypeObjectConversion, UnsupportedFailsAsWarning) {
    tctest::Corpus k;
    auto bits = k.member("b", tcLong, 1);
    bits.representation.bits = 3;
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT, "Bits", {k.member("x", tcLong), bits});
    Converted c(s);
    EXPECT_FALSE(c.ok);

    MOXCdrTypeObject to{};
    ASSERT_NE(MOXCdrTypeObject_createFromTypeCode(&to, tcLong), nullptr); // an empty library
    int supported = 1, count = 0;
    EXPECT_EQ(
        MOXCdrTypeObject_assertTypeFromTypeCode(&to, &supported, &count, s, nullptr, 0, nullptr),
        nullptr);
    EXPECT_EQ(supported, 0);
    auto *sparse = k.make(MOX_CDR_TK_SPARSE, "Sp");
    EXPECT_EQ(MOXCdrTypeObject_assertTypeFromTypeCode(&to, &supported, &count, sparse, nullptr, 0,
                                                      nullptr),
              nullptr);
    EXPECT_EQ(supported, 0);
    MOXCdrTypeObject_destroyTypeObject(&to);
}

TEST(TypeObjectConversion, UnboundedTranslation) {
    tctest::Corpus k;
    auto *str = k.string(MOX_CDR_STRING_DEFAULT_MAX_LENGTH);
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT, "Str", {k.member("s", str)});
    MOXCdrTypeObject_setTranslateUnboundedToZero(1);
    Converted c(s);
    MOXCdrTypeObject_setTranslateUnboundedToZero(0);
    ASSERT_TRUE(c.ok);
    auto *e = c.el(1);
    ASSERT_EQ(e->_d, 19);
    EXPECT_EQ(e->_u.string_type.bound, 0u);
    EXPECT_EQ(c.name(e), "string_2147483647_character");
}

TEST(TypeObjectConversion, RecursiveShapes) {
    tctest::Corpus k;
    // struct A { A *next; }
    auto *a = k.aggregate(MOX_CDR_TK_STRUCT, "A", {k.member("next", nullptr, 1)});
    a->members[0].representation.type = a;
    a->members[0].representation.isPointer = 1;
    Converted ca(a);
    ASSERT_TRUE(ca.ok);
    ASSERT_EQ(ca.to.library->element.length, 2);
    EXPECT_EQ(ca.name(ca.el(0)), "A");
    EXPECT_EQ(ca.name(ca.el(1)), "A");
    ASSERT_EQ(ca.el(0)->_u.structure_type.member.length, 1);
    EXPECT_EQ(member(ca.el(0), 0)->property.flag, MEMBER_FLAG_POINTER);
    EXPECT_TRUE(MOXCdrTypeObjectTypeId_equals(
        &member(ca.el(0), 0)->property.type_id,
        &MOXCdrTypeObjectTypeLibraryElement_get_type(ca.el(1))->property.type_id));
    EXPECT_EQ(ca.el(1)->_u.structure_type.member.length, 0);

    // struct Node { sequence<Node> children; }
    auto *node = k.aggregate(MOX_CDR_TK_STRUCT, "Node", {k.member("children", nullptr, 1)});
    auto *kids = k.wrap(MOX_CDR_TK_SEQUENCE, node, MOX_CDR_STRING_DEFAULT_MAX_LENGTH);
    node->members[0].representation.type = kids;
    Converted cn(node);
    ASSERT_TRUE(cn.ok);
    ASSERT_EQ(cn.to.library->element.length, 3);
    EXPECT_EQ(cn.name(cn.el(0)), "Node");
    EXPECT_EQ(cn.name(cn.el(1)), "sequence_2147483647_Node");
    EXPECT_EQ(cn.name(cn.el(2)), "Node");
    EXPECT_EQ(cn.el(0)->_u.structure_type.member.length, 1);
    EXPECT_EQ(cn.el(2)->_u.structure_type.member.length, 0);

    // B met inside A: its member of type A is left out, the others move up.
    auto *b = k.aggregate(
        MOX_CDR_TK_STRUCT, "B",
        {k.member("b1", tcLong, 1), k.member("b2", nullptr, 2), k.member("b3", tcLong, 3)});
    auto *outer = k.aggregate(MOX_CDR_TK_STRUCT, "Outer", {k.member("b", b, 1)});
    b->members[1].representation.type = outer;
    Converted co(outer);
    ASSERT_TRUE(co.ok);
    auto *be = co.el(1);
    ASSERT_EQ(be->_u.structure_type.member.length, 2);
    EXPECT_STREQ(member(be, 0)->property.name, "b1");
    EXPECT_STREQ(member(be, 1)->property.name, "b3");

    // A sequence whose element type is itself never reaches a member: refused.
    auto *loop = k.wrap(MOX_CDR_TK_SEQUENCE, nullptr, 4);
    loop->type = loop;
    Converted cl(loop);
    EXPECT_FALSE(cl.ok);
}

// TypeObject back to TypeCode.

struct Back {
    MOXCdrTypeCode *tc = nullptr;
    bool ok;
    Back(const MOXCdrTypeObject *to, const int *flag = nullptr)
        : ok(MOXCdrTypeObject_convertToTypeCode(to, &tc, flag) != 0) {}
    ~Back() {
        if (tc != nullptr) {
            MOXCdrTypeCode_destroyTypeCode(tc);
        }
    }
};

TEST(TypeObjectToTypeCode, RoundTripEqual) {
    tctest::Corpus k;
    auto *str = k.string(20);
    auto *seqD = k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_double, 5);
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "M::S",
                          {k.member("k", tcLong, 1, MOX_CDR_TYPECODE_MEMBER_KEY),
                           k.member("s", str, 2, MOX_CDR_TYPECODE_MEMBER_OPTIONAL),
                           k.member("q", seqD, 3)});
    for (auto &m : k.members.back()) {
        m.visibility = 0;
    }
    Converted c(s);
    ASSERT_TRUE(c.ok);
    Back b(&c.to);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.tc->kind & 0xFF, MOX_CDR_TK_STRUCT);
    EXPECT_TRUE(b.tc->kind & MOX_CDR_TC_FINAL_BIT);
    EXPECT_STREQ(b.tc->name, "M::S");
    ASSERT_EQ(b.tc->memberCount, 3u);
    EXPECT_EQ(b.tc->members[0].flags, 1);
    EXPECT_EQ(b.tc->members[1].flags, 0);
    EXPECT_EQ(b.tc->members[2].flags, 2);
    EXPECT_EQ(b.tc->members[0].representation.type, tcLong);
    EXPECT_EQ(b.tc->members[1].representation.type->length, 20u);
    EXPECT_EQ(b.tc->members[2].representation.type->type, &MOXCdr_g_tc_double);
    MOXCdrBoolean equal = 0;
    ASSERT_TRUE(MOXCdrTypeCode_equal(s, b.tc, &equal));
    EXPECT_TRUE(equal);
}

TEST(TypeObjectToTypeCode, UnionsArraysAndBounds) {
    tctest::Corpus k;
    auto *u =
        k.unionOf("U", tcLong, 1, {k.branch("a", tcLong, 1, {1, 2}), k.branch("b", tcLong, 2, {})});
    auto *a3 = k.array(tcLong, {2, 3, 4});
    auto *a1 = k.array(tcLong, {7});
    auto *unb = k.wrap(MOX_CDR_TK_SEQUENCE, tcLong, MOX_CDR_STRING_DEFAULT_MAX_LENGTH);
    auto *s = k.aggregate(
        MOX_CDR_TK_STRUCT, "H",
        {k.member("u", u, 1), k.member("a3", a3, 2), k.member("a1", a1, 3), k.member("q", unb, 4)});
    MOXCdrTypeObject_setTranslateUnboundedToZero(1);
    Converted c(s);
    MOXCdrTypeObject_setTranslateUnboundedToZero(0);
    ASSERT_TRUE(c.ok);
    const int on = 1;
    Back b(&c.to, &on), plain(&c.to);
    ASSERT_TRUE(b.ok && plain.ok);
    const MOXCdrTypeCode *bu = b.tc->members[0].representation.type;
    EXPECT_EQ(bu->defaultIndex, 1);
    EXPECT_EQ(bu->members[1].labelCount, 1u);
    EXPECT_EQ(bu->members[1].label, MOX_CDR_UNION_DEFAULT_LABEL);
    EXPECT_EQ(bu->members[0].labelCount, 2u);
    const MOXCdrTypeCode *b3 = b.tc->members[1].representation.type;
    EXPECT_EQ(b3->dimensionCount, 3u);
    ASSERT_NE(b3->dimensions, nullptr);
    EXPECT_EQ(b3->dimensions[2], 4u);
    const MOXCdrTypeCode *b1 = b.tc->members[2].representation.type;
    EXPECT_EQ(b1->dimensionCount, 1u);
    EXPECT_EQ(b1->length, 7u);
    EXPECT_EQ(b1->dimensions, nullptr);
    EXPECT_EQ(b.tc->members[3].representation.type->length, 2147483647u);
    EXPECT_EQ(plain.tc->members[3].representation.type->length, 0u);
}

TEST(TypeObjectToTypeCode, HostileInputFails) {
    tctest::Corpus k;
    Converted p(tcLong);
    ASSERT_TRUE(p.ok);
    Back prim(&p.to);
    EXPECT_FALSE(prim.ok);
    EXPECT_EQ(prim.tc, nullptr);

    // A member that refers to its own structure.
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT, "Self", {k.member("x", tcLong, 1)});
    Converted c(s);
    ASSERT_TRUE(c.ok);
    member(c.el(0), 0)->property.type_id = c.to.the_type;
    Back self(&c.to);
    EXPECT_FALSE(self.ok);

    // A chain of structures each holding the next one twice: acyclic, but
    // its tree doubles at every level; the node budget stops it.
    constexpr int kLevels = 40;
    const MOXCdrTypeCode *next = tcLong;
    for (int i = 0; i < kLevels; ++i) {
        std::string n = "L" + std::to_string(i);
        next = k.aggregate(MOX_CDR_TK_STRUCT, n.c_str(),
                           {k.member("a", next, 1), k.member("b", next, 2)});
    }
    Converted deep(next);
    ASSERT_TRUE(deep.ok);
    Back wide(&deep.to);
    EXPECT_FALSE(wide.ok);

    // A union without a discriminator and an array without dimensions.
    auto *u = k.unionOf("U", tcLong, -1, {k.branch("a", tcLong, 1, {1})});
    Converted cu(u);
    ASSERT_TRUE(cu.ok);
    cu.el(0)->_u.union_type.member.length = 0;
    Back bu(&cu.to);
    EXPECT_FALSE(bu.ok);
    cu.el(0)->_u.union_type.member.length = 2;
}

} // namespace
