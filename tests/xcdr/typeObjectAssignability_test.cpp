// Equality and assignability of hand-built TypeObjects (destination = reader,
// source = writer), with the warning chains captured through the log hook.
#include "xcdr/xcdr_typeObjectAssignability.h"

#include "log/log_log.h"
#include "log/log_mask.h"

#include <gtest/gtest.h>

#include "xcdr/typeObjectSupport.h"

#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using typeObjectSupport::cid;
using typeObjectSupport::loan;
using typeObjectSupport::LogCapture;
using typeObjectSupport::pid;

const MOXCdrTypeObjectTypeId kInt16 = pid(3), kInt32 = pid(5), kChar8 = pid(12);

struct M {
    uint32_t id;
    const char *name;
    MOXCdrTypeObjectTypeId type;
    uint16_t flag = 0;
    std::vector<int32_t> labels = {};
};

// A single-library TypeObject; storage is stable once added.
struct Lib {
    MOXCdrTypeObjectTypeLibraryElement el[16]{};
    int n = 0;
    MOXCdrTypeObjectTypeLibrary lib{};
    MOXCdrTypeObject to{};
    std::deque<std::string> names;
    std::deque<std::vector<MOXCdrTypeObjectMember>> members;
    std::deque<std::vector<MOXCdrTypeObjectUnionMember>> cases;
    std::deque<std::vector<int32_t>> ints;
    std::deque<std::vector<uint32_t>> bounds;
    std::deque<std::vector<MOXCdrTypeObjectEnumeratedConstant>> constants;
    std::deque<std::vector<MOXCdrTypeObjectBit>> bits;

    Lib() { to.library = &lib; }
    char *name(const char *s) {
        names.emplace_back(s);
        return names.back().data();
    }
    MOXCdrTypeObjectTypeLibraryElement &add(int32_t kind, uint64_t id, const char *n,
                                            uint16_t flag = 0) {
        auto &e = el[this->n++];
        e._d = kind;
        auto *t = MOXCdrTypeObjectTypeLibraryElement_get_type(&e);
        t->property.type_id = cid(static_cast<uint16_t>(kind), id);
        t->property.name = name(n);
        t->property.flag = flag;
        loan(lib.element, el, this->n);
        to.the_type = t->property.type_id;
        return e;
    }
    void fill(MOXCdrTypeObjectMember &m, const M &d) {
        m.property.member_id = d.id;
        m.property.name = name(d.name);
        m.property.type_id = d.type;
        m.property.flag = d.flag;
    }
    MOXCdrTypeObjectTypeId structure(uint64_t id, const char *n, uint16_t flag,
                                     std::initializer_list<M> ms,
                                     MOXCdrTypeObjectTypeId base = cid(0, 0)) {
        auto &e = add(22, id, n, flag);
        members.emplace_back(ms.size());
        int i = 0;
        for (const M &d : ms) {
            fill(members.back()[i++], d);
        }
        loan(e._u.structure_type.member, members.back().data(), static_cast<int32_t>(ms.size()));
        e._u.structure_type.base_type = base;
        return cid(22, id);
    }
    // The first entry is the discriminator.
    MOXCdrTypeObjectTypeId unionType(uint64_t id, const char *n, uint16_t flag,
                                     std::initializer_list<M> ms) {
        auto &e = add(21, id, n, flag);
        cases.emplace_back(ms.size());
        int i = 0;
        for (const M &d : ms) {
            auto &c = cases.back()[i++];
            fill(c.parent, d);
            ints.emplace_back(d.labels);
            loan(c.label, ints.back().data(), static_cast<int32_t>(d.labels.size()));
        }
        loan(e._u.union_type.member, cases.back().data(), static_cast<int32_t>(ms.size()));
        return cid(21, id);
    }
    MOXCdrTypeObjectTypeId enumeration(uint64_t id, uint16_t flag,
                                       std::initializer_list<std::pair<const char *, int>> cs) {
        auto &e = add(14, id, "E", flag);
        e._u.enumeration_type.bit_bound = 32;
        constants.emplace_back();
        for (const auto &c : cs) {
            constants.back().push_back({c.second, name(c.first)});
        }
        loan(e._u.enumeration_type.constant, constants.back().data(),
             static_cast<int32_t>(cs.size()));
        return cid(14, id);
    }
    MOXCdrTypeObjectTypeId string(uint64_t id, uint32_t bound) {
        auto &e = add(19, id, "string");
        e._u.string_type.bound = bound;
        e._u.string_type.parent.element_type = kChar8;
        return cid(19, id);
    }
    MOXCdrTypeObjectTypeId sequence(uint64_t id, MOXCdrTypeObjectTypeId elem, uint32_t bound) {
        auto &e = add(18, id, "sequence");
        e._u.sequence_type.bound = bound;
        e._u.sequence_type.parent.element_type = elem;
        return cid(18, id);
    }
    MOXCdrTypeObjectTypeId array(uint64_t id, MOXCdrTypeObjectTypeId elem,
                                 std::initializer_list<uint32_t> dims) {
        auto &e = add(17, id, "array");
        e._u.array_type.parent.element_type = elem;
        bounds.emplace_back(dims);
        loan(e._u.array_type.bound, bounds.back().data(), static_cast<int32_t>(dims.size()));
        return cid(17, id);
    }
    MOXCdrTypeObjectTypeId bitset(uint64_t id, std::initializer_list<const char *> ns) {
        auto &e = add(15, id, "B");
        e._u.bitset_type.bit_bound = 8;
        bits.emplace_back();
        int i = 0;
        for (const char *b : ns) {
            bits.back().push_back({i++, name(b)});
        }
        loan(e._u.bitset_type.bit, bits.back().data(), static_cast<int32_t>(ns.size()));
        return cid(15, id);
    }
    MOXCdrTypeObjectTypeId alias(uint64_t id, MOXCdrTypeObjectTypeId base) {
        auto &e = add(16, id, "A");
        e._u.alias_type.base_type = base;
        return cid(16, id);
    }
    Lib &top(MOXCdrTypeObjectTypeId id) {
        to.the_type = id;
        return *this;
    }
};

constexpr uint16_t kFinal = TYPE_FLAG_FINAL, kMutable = TYPE_FLAG_MUTABLE, kExt = 0;
constexpr uint16_t kKey = MEMBER_FLAG_KEY, kOpt = MEMBER_FLAG_OPTIONAL;

MOXCdrTypeObjectAssignabilityProperty props() {
    return MOXCdrTypeObjectAssignabilityProperty{0, 0, 0, 0, 0, 0, 0};
}

int assignable(Lib &d, Lib &s, const MOXCdrTypeObjectAssignabilityProperty &p = props()) {
    return MOXCdrTypeObject_is_assignable_w_property(&d.to, &s.to, &p);
}

TEST(TypeObjectAssignability, MutableStructuresPairById) {
    LogCapture log;
    Lib d, s;
    d.structure(1, "S", kMutable, {{1, "a", kInt32, kKey}, {2, "b", kInt32}});
    s.structure(2, "S", kMutable, {{1, "a", kInt32, kKey}, {3, "c", kInt32}});
    EXPECT_EQ(assignable(d, s), 1);
    auto p = props();
    p.prevent_type_widening = 1;
    log.clear();
    EXPECT_EQ(assignable(d, s, p), 0);
    EXPECT_TRUE(log.inOrder({"prevent_type_widening is true and the destination has this "
                             "non-optional member that is not in the source: b (ID=2)",
                             "structures are not assignable: S, S"}));
    d.members.back()[1].property.flag = kOpt;
    EXPECT_EQ(assignable(d, s, p), 1);

    struct Case {
        std::initializer_list<M> dst, src;
        const char *text;
    };
    const Case cases[] = {
        {{{1, "a", kInt32}}, {{2, "a", kInt32}}, "member has same name but different ID: a (ID=2)"},
        {{{1, "a", kInt32}}, {{2, "b", kInt32}}, "types don't have any common members"},
        {{{1, "a", kInt32, kKey}, {2, "b", kInt32}},
         {{1, "a", kInt32}, {2, "b", kInt32, kKey}},
         "member is part of the key in the destination type but not in the source: a (ID=1)"},
        {{{1, "a", kInt32, kKey}},
         {{1, "a", kInt32}},
         "types have different number of key members"},
        {{{1, "a", kInt32}}, {{1, "a", kInt16}}, "types have different kinds"},
    };
    for (const Case &c : cases) {
        Lib d2, s2;
        d2.structure(1, "D", kMutable, c.dst);
        s2.structure(2, "S", kMutable, c.src);
        log.clear();
        EXPECT_EQ(assignable(d2, s2), 0) << c.text;
        EXPECT_TRUE(log.inOrder({c.text, "structures are not assignable: D, S"})) << c.text;
    }
}

TEST(TypeObjectAssignability, FinalAndExtensibleStructures) {
    LogCapture log;
    {
        Lib d, s;
        d.structure(1, "D", kFinal, {{1, "a", kInt32}, {2, "b", kInt32}});
        s.structure(2, "S", kFinal, {{1, "a", kInt32}});
        EXPECT_EQ(assignable(d, s), 0);
        EXPECT_EQ(assignable(s, d), 0);
        EXPECT_TRUE(log.inOrder({"final structures have different number of members",
                                 "types have final extensibility but are different",
                                 "structures are not assignable"}));
    }
    {
        Lib d, s;
        d.structure(1, "D", kFinal, {{1, "a", kInt32}});
        s.structure(2, "S", kFinal, {{1, "a", kInt16}});
        log.clear();
        EXPECT_EQ(assignable(d, s), 0);
        EXPECT_TRUE(log.inOrder({"different primitive types",
                                 "member types are not strongly assignable: a (ID=1)",
                                 "structures are not assignable"}));
    }
    {
        Lib d, s;
        d.structure(1, "D", kExt, {{1, "a", kInt32}, {2, "b", kInt32}});
        s.structure(2, "S", kExt, {{1, "a", kInt32}});
        EXPECT_EQ(assignable(d, s), 1);
        EXPECT_EQ(assignable(s, d), 1);
    }
    // A 16-bit discriminator after a string may be misread: refused.
    for (MOXCdrTypeObjectTypeId disc : {kInt16, kInt32}) {
        Lib d, s;
        auto str = d.string(9, 0);
        auto u = d.unionType(8, "U", kExt, {{0, "d", disc}, {1, "x", kInt32, 0, {1}}});
        d.top(d.structure(1, "D", kExt, {{1, "s", str}, {2, "u", u}}));
        auto str2 = s.string(9, 0);
        s.top(s.structure(2, "S", kExt, {{1, "s", str2}}));
        log.clear();
        const bool shortDisc = disc._d == kInt16._d;
        EXPECT_EQ(assignable(d, s), shortDisc ? 0 : 1);
        EXPECT_EQ(
            log.inOrder({"the types of the last common member and the first extended memberin the "
                         "DataReader may present a data de-serialization issue",
                         "last common member in both types: s (ID=1)",
                         "first extended member in the DataReader: u (ID=2)"}),
            shortDisc);
    }
}

TEST(TypeObjectAssignability, KeysAndBaseChains) {
    LogCapture log;
    // A keyless structure inside a key counts all its members as keys.
    Lib d, s;
    auto di = d.structure(5, "In", kMutable, {{1, "x", kInt32}, {2, "y", kInt32}});
    d.top(d.structure(1, "D", kMutable, {{1, "k", di, kKey}}));
    auto si = s.structure(6, "In", kMutable, {{1, "x", kInt32}});
    s.top(s.structure(2, "D", kMutable, {{1, "k", si, kKey}}));
    EXPECT_EQ(assignable(d, s), 0);
    EXPECT_TRUE(log.inOrder({"types have different number of key members",
                             "structures are not assignable: In, In",
                             "member types are not assignable: k (ID=1)"}));
    // Base members come first: root base, then derived.
    Lib d2, s2;
    auto b = d2.structure(7, "B", kFinal, {{1, "a", kInt32}});
    d2.top(d2.structure(1, "D", kFinal, {{2, "b", kInt16}}, b));
    s2.top(s2.structure(2, "S", kFinal, {{1, "a", kInt32}, {2, "b", kInt16}}));
    EXPECT_EQ(assignable(d2, s2), 1);
    Lib s3;
    s3.top(s3.structure(2, "S", kFinal, {{2, "b", kInt16}, {1, "a", kInt32}}));
    EXPECT_EQ(assignable(d2, s3), 0);
}

TEST(TypeObjectAssignability, CollectionsAndBounds) {
    LogCapture log;
    struct Case {
        uint32_t dst, src;
        int zeroUnbounded, ignore, expected;
    };
    const Case strings[] = {{10, 20, 0, 0, 0}, {20, 10, 0, 0, 1}, {10, 20, 0, 1, 1},
                            {0, 20, 0, 0, 0},  {0, 20, 1, 0, 1},  {0, 0, 0, 0, 1}};
    for (const Case &c : strings) {
        for (bool seq : {false, true}) {
            Lib d, s;
            auto dt = seq ? d.sequence(3, kInt32, c.dst) : d.string(3, c.dst);
            d.top(d.structure(1, "D", kExt, {{1, "v", dt}}));
            auto st = seq ? s.sequence(4, kInt32, c.src) : s.string(4, c.src);
            s.top(s.structure(2, "S", kExt, {{1, "v", st}}));
            auto p = props();
            p.zero_bound_is_unbounded = c.zeroUnbounded;
            (seq ? p.ignore_sequence_bounds : p.ignore_string_bounds) = c.ignore;
            log.clear();
            EXPECT_EQ(assignable(d, s, p), c.expected) << c.dst << " " << c.src << " " << seq;
            if (!c.expected) {
                EXPECT_TRUE(log.inOrder({("collection bounds are not assignable: " +
                                          std::to_string(c.dst) + ", " + std::to_string(c.src))
                                             .c_str(),
                                         "member types are not strongly assignable: v (ID=1)",
                                         "structures are not assignable: D, S"}));
            }
        }
    }
    Lib d, s;
    d.top(d.array(3, kInt32, {2, 3}));
    s.top(s.array(4, kInt32, {3, 2}));
    log.clear();
    EXPECT_EQ(assignable(d, s), 0);
    EXPECT_TRUE(log.inOrder({"array bounds are not equal"}));
    EXPECT_EQ(MOXCdrTypeObject_equals_w_params(&d.to, &s.to, 1), 0);
    EXPECT_TRUE(log.inOrder({"different array bounds"}));
}

TEST(TypeObjectAssignability, Enumerations) {
    LogCapture log;
    struct Case {
        uint16_t flag;
        std::initializer_list<std::pair<const char *, int>> src;
        int ignoreNames, expected;
        const char *text;
    };
    const Case cases[] = {
        {kExt, {{"A", 0}, {"B", 1}, {"C", 2}}, 0, 1, nullptr},
        {kExt, {{"A", 1}}, 0, 0, "constants have same name but different values: A"},
        {kExt, {{"X", 0}}, 0, 0, "constants have same value but different names: A, X"},
        {kExt, {{"X", 0}}, 1, 1, nullptr},
        {kFinal, {{"A", 0}, {"B", 2}}, 0, 0, "types have final extensibility but are different"},
    };
    for (const Case &c : cases) {
        Lib d, s;
        d.enumeration(1, c.flag, {{"A", 0}, {"B", 1}});
        s.enumeration(2, c.flag, c.src);
        auto p = props();
        p.ignore_enum_constant_names = c.ignoreNames;
        log.clear();
        EXPECT_EQ(assignable(d, s, p), c.expected);
        if (c.text != nullptr) {
            EXPECT_TRUE(log.inOrder({c.text, "enumerations are not assignable: E, E"}));
        }
    }
}

TEST(TypeObjectAssignability, Unions) {
    LogCapture log;
    {
        Lib d, s;
        d.unionType(1, "U", kExt, {{0, "d", kInt32}, {1, "a", kInt32, 0, {1}}});
        s.unionType(2, "U", kExt, {{0, "d", kInt32}, {1, "a", kInt32, 0, {2}}});
        EXPECT_EQ(assignable(d, s), 0);
        EXPECT_TRUE(log.inOrder({"unions without a common non-default label are not assignable",
                                 "unions are not assignable: U, U"}));
    }
    {
        Lib d, s;
        d.unionType(1, "U", kExt,
                    {{0, "d", kInt32}, {1, "a", kInt32, 0, {1}}, {2, "b", kInt16, 0, {2}}});
        s.unionType(2, "U", kExt,
                    {{0, "d", kInt32}, {1, "a", kInt32, 0, {1}}, {3, "c", kInt16, 0, {3}}});
        EXPECT_EQ(assignable(d, s), 1);
        d.el[0]._u.union_type.parent.property.flag = kFinal;
        s.el[0]._u.union_type.parent.property.flag = kFinal;
        log.clear();
        EXPECT_EQ(assignable(d, s), 0);
        EXPECT_TRUE(log.inOrder({"source member has a label that the destination union "
                                 "doesn't have, and the unions are final: c"}));
    }
    {
        Lib d, s;
        d.unionType(1, "U", kExt, {{0, "d", kInt32}, {1, "a", kInt32, 0, {1}}});
        s.unionType(2, "U", kExt, {{0, "d", kInt32}, {1, "z", kInt32, 0, {1}}});
        EXPECT_EQ(assignable(d, s), 0);
        EXPECT_TRUE(log.inOrder({"member has same ID but different name: z (ID=1)"}));
        auto p = props();
        p.ignore_member_names = 1;
        EXPECT_EQ(assignable(d, s, p), 1);
    }
    {
        // Equality lets union cases differ in the optional bit alone.
        Lib d, s;
        d.unionType(1, "U", kExt, {{0, "d", kInt32}, {1, "a", kInt32, kOpt, {1}}});
        s.unionType(2, "U", kExt, {{0, "d", kInt32}, {1, "a", kInt32, 0, {1}}});
        EXPECT_EQ(MOXCdrTypeObject_equals(&d.to, &s.to), 1);
        s.cases.back()[1].parent.property.flag = kKey;
        EXPECT_EQ(MOXCdrTypeObject_equals(&d.to, &s.to), 0);
    }
}

TEST(TypeObjectAssignability, EqualityAliasesBitSetsAndNames) {
    LogCapture log;
    Lib a, b;
    auto st = a.structure(1, "S", kExt, {{1, "a", kInt32}});
    a.top(a.alias(2, st));
    b.structure(1, "S", kExt, {{1, "a", kInt32}});
    EXPECT_EQ(MOXCdrTypeObject_equals(&a.to, &b.to), 1);
    EXPECT_EQ(MOXCdrTypeObject_equals(&b.to, &a.to), 1);
    // Like contents under another name are a different type; an alias still
    // equals the type it names.
    Lib other;
    other.structure(1, "T", kExt, {{1, "a", kInt32}});
    log.clear();
    EXPECT_EQ(MOXCdrTypeObject_equals_w_params(&b.to, &other.to, 1), 0);
    EXPECT_TRUE(log.inOrder({"types are not equal: S, T"}));
    EXPECT_EQ(MOXCdrTypeObject_equals(&a.to, &other.to), 0);
    // Same top id: no further comparison, even with unlike contents.
    Lib c;
    c.structure(1, "S", kFinal, {{7, "zz", kInt16}});
    EXPECT_EQ(MOXCdrTypeObject_is_assignable(&b.to, &c.to), 1);

    Lib x, y;
    x.bitset(1, {"p", "q"});
    y.bitset(2, {"p", "r"});
    EXPECT_EQ(MOXCdrTypeObject_equals(&x.to, &y.to), 0);
    EXPECT_EQ(MOXCdrTypeObject_is_assignable(&x.to, &y.to), 0);

    Lib m, n;
    m.structure(1, "S", kMutable, {{1, "a", kInt32}});
    n.structure(2, "S", kMutable, {{1, "b", kInt32}});
    log.clear();
    EXPECT_EQ(assignable(m, n), 0);
    EXPECT_TRUE(log.inOrder({"members have different name: a, b"}));
    auto p = props();
    p.ignore_member_names = 1;
    EXPECT_EQ(assignable(m, n, p), 1);
    log.clear();
    EXPECT_EQ(MOXCdrTypeObject_equals_w_params(&m.to, &n.to, 1), 0);
    EXPECT_TRUE(log.inOrder({"members have different name", "types are not equal: S, S"}));
    log.clear();
    EXPECT_EQ(MOXCdrTypeObject_equals(&m.to, &n.to), 0);
    EXPECT_EQ(log.find("not equal"), -1);
}

TEST(TypeObjectAssignability, AppendableDelimitedSetting) {
    LogCapture log;
    Lib d, s;
    auto di = d.structure(5, "In", kExt, {{1, "x", kInt32}, {2, "y", kInt32}});
    d.top(d.structure(1, "D", kFinal, {{1, "i", di}}));
    auto si = s.structure(6, "In", kExt, {{1, "x", kInt32}});
    s.top(s.structure(2, "D", kFinal, {{1, "i", si}}));
    EXPECT_EQ(assignable(d, s), 0);
    EXPECT_TRUE(log.inOrder({"different appendable types need to be delimited"}));
    auto p = props();
    p.appendable_types_delimited = 1;
    EXPECT_EQ(assignable(d, s, p), 1);
}

TEST(TypeObjectAssignability, RecursiveTypesEnd) {
    LogCapture log;
    // S { sequence<S> children; int32 v } with different ids on both sides.
    Lib d, s;
    auto ds = d.sequence(3, cid(22, 1), 0);
    d.top(d.structure(1, "S", kExt, {{1, "children", ds}, {2, "v", kInt32}}));
    auto ss = s.sequence(4, cid(22, 2), 0);
    s.top(s.structure(2, "S", kExt, {{1, "children", ss}, {2, "v", kInt32}}));
    EXPECT_EQ(assignable(d, s), 1);
    EXPECT_EQ(MOXCdrTypeObject_equals(&d.to, &s.to), 1);
    s.members.back()[1].property.type_id = kInt16;
    EXPECT_EQ(assignable(d, s), 0);
    EXPECT_EQ(MOXCdrTypeObject_equals(&d.to, &s.to), 0);
    // A library id that does not resolve is an error, not a crash.
    s.members.back()[0].property.type_id = cid(18, 99);
    EXPECT_EQ(assignable(d, s), 0);
}

} // namespace
