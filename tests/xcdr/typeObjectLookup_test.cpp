// Lookup over hand-built TypeObject libraries: search by id and name, alias
// resolution, scoped names and their truncation, base chains (also cyclic),
// member collections and iterators, union labels and delimiting.
#include "xcdr/xcdr_typeObjectLookup.h"

#include "log/log_log.h"
#include "log/log_mask.h"

#include <gtest/gtest.h>

#include "xcdr/typeObjectSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using typeObjectSupport::cid;
using typeObjectSupport::loan;
using typeObjectSupport::LogCapture;
using typeObjectSupport::pid;

// Owns the storage of a hand-built library; elements and members are kept
// at fixed capacity so that references stay valid.
struct Fixture {
    // The constructor loans seven of these eight slots to libTop. The last stays outside the
    // library until a test loans all eight.
    MOXCdrTypeObjectTypeLibraryElement top[8]{};
    MOXCdrTypeObjectTypeLibraryElement inA[4]{};
    MOXCdrTypeObjectTypeLibraryElement inB[4]{};
    MOXCdrTypeObjectTypeLibrary libTop{}, libA{}, libB{};
    // One row for each structure that has members: row 0 for Base, row 1 for Mid, row 2 for Leaf.
    // The sequences borrow these rows, so editing a row after construction changes what the
    // library shows.
    MOXCdrTypeObjectMember members[4][4]{};
    char names[16][32]{};
    int nameCount = 0;
    MOXCdrTypeObject to{};

    char *name(const char *s) {
        char *b = names[nameCount++];
        std::strcpy(b, s);
        return b;
    }
    // Fills the part that structures, aliases, sequences and maps have in common. Base types,
    // element types and members are set by the caller afterwards. Modules cannot go through here,
    // since get_type returns null for them.
    void setType(MOXCdrTypeObjectTypeLibraryElement &e, int32_t kind, uint64_t id, const char *n,
                 uint16_t flag = 0) {
        e._d = kind;
        // The kind has to be stored before this call, because get_type picks the union branch from
        // it.
        auto *t = MOXCdrTypeObjectTypeLibraryElement_get_type(&e);
        // The id carries the kind beside the number, so a reference has to repeat both: the alias
        // is cid(16, 5), the structure behind it cid(22, 3).
        t->property.type_id = cid(static_cast<uint16_t>(kind), id);
        t->property.name = name(n);
        t->property.flag = flag;
    }
    // Ids are not checked for repeats; the constructor relies on this to give m1 and l1 the same
    // id.
    void setMember(MOXCdrTypeObjectMember &m, uint32_t id, const char *n,
                   MOXCdrTypeObjectTypeId type, uint16_t flag = 0) {
        m.property.member_id = id;
        m.property.name = name(n);
        m.property.type_id = type;
        m.property.flag = flag;
    }
    // top: module A { S1 (22,1) }, module B { T (22,2) }, Base (22,3) {b1 key, b2},
    // Mid (22,4) : AliasBase {m1 id 10}, AliasBase (16,5) -> Base,
    // Leaf (22,6) : Mid {l1 id 10 key, l2}, Empty (22,7).
    Fixture() {
        libA.element.contiguousBuffer = inA;
        libB.element.contiguousBuffer = inB;
        // Modules have no type record, so kind, name and inner library are written directly.
        top[0]._d = 24;
        top[0]._u.mod.name = name("A");
        top[0]._u.mod.library = &libA;
        setType(inA[0], 22, 1, "S1");
        loan(libA.element, inA, 1);
        top[1]._d = 24;
        top[1]._u.mod.name = name("B");
        top[1]._u.mod.library = &libB;
        setType(inB[0], 22, 2, "T");
        loan(libB.element, inB, 1);
        setType(top[2], 22, 3, "Base");
        setMember(members[0][0], 1, "b1", pid(5), MEMBER_FLAG_KEY);
        setMember(members[0][1], 2, "b2", pid(6));
        loan(top[2]._u.structure_type.member, members[0], 2);
        setType(top[3], 22, 4, "Mid");
        // The base is named through the alias, so a walk up from Leaf has to resolve 16,5 to 22,3
        // before it reaches Base.
        top[3]._u.structure_type.base_type = cid(16, 5);
        setMember(members[1][0], 10, "m1", pid(5));
        loan(top[3]._u.structure_type.member, members[1], 1);
        setType(top[4], 16, 5, "AliasBase");
        top[4]._u.alias_type.base_type = cid(22, 3);
        setType(top[5], 22, 6, "Leaf");
        top[5]._u.structure_type.base_type = cid(22, 4);
        // Id 10 repeats that of the inherited m1, which makes the search order between base and
        // derived members visible.
        setMember(members[2][0], 10, "l1", pid(5), MEMBER_FLAG_KEY);
        // A member that is itself a structure gives the first and last member searches something
        // to descend into.
        setMember(members[2][1], 11, "l2", cid(22, 3));
        loan(top[5]._u.structure_type.member, members[2], 2);
        setType(top[6], 22, 7, "Empty");
        loan(libTop.element, top, 7);
        to.library = &libTop;
        to.the_type = cid(22, 6);
    }
    // Takes the index in top, not the type number: st(5) is Leaf, whose id is 6. Valid for slots
    // of kind 22, as it reads the structure branch of the union unchecked.
    MOXCdrTypeObjectStructureType *st(int i) { return &top[i]._u.structure_type; }
};

TEST(TypeObjectLookup, FindByIdAndName) {
    Fixture f;
    auto id = cid(22, 2);
    // Type 2 lives in module B, so the search by id descends into modules. The result is the
    // library's own element, not a copy.
    EXPECT_EQ(MOXCdrTypeObjectLibrary_find_type(&f.libTop, &id), &f.inB[0]);
    id = cid(22, 99);
    EXPECT_EQ(MOXCdrTypeObjectLibrary_find_type(&f.libTop, &id), nullptr);
    EXPECT_EQ(MOXCdrTypeObjectLibrary_find_type_by_name(&f.libTop, "Base"), &f.top[2]);
    // Types inside modules are not found by name.
    EXPECT_EQ(MOXCdrTypeObjectLibrary_find_type_by_name(&f.libTop, "T"), nullptr);
    // A module is an element but not a type, so callers that walk a library must expect null here.
    EXPECT_EQ(MOXCdrTypeObjectTypeLibraryElement_get_type(&f.top[0]), nullptr);

    auto a = pid(5), b = pid(5);
    EXPECT_TRUE(MOXCdrTypeObjectTypeId_equals(&a, &b));
    b = pid(6);
    EXPECT_FALSE(MOXCdrTypeObjectTypeId_equals(&a, &b));
    EXPECT_TRUE(MOXCdrTypeObjectTypeId_is_primitive(&a));
    auto c = cid(22, 3);
    EXPECT_FALSE(MOXCdrTypeObjectTypeId_is_primitive(&c));
}

TEST(TypeObjectLookup, ResolveAliasAndCycles) {
    LogCapture log;
    Fixture f;
    MOXCdrTypeObjectTypeId out{};
    MOXCdrTypeObjectTypeLibraryElement *e = nullptr;
    auto id = cid(16, 5);
    // Both outputs describe the end of the alias chain: the element is Base and the id becomes
    // 22,3, not the 16,5 that was asked for.
    ASSERT_TRUE(MOXCdrTypeObject_find_type_resolving_alias(&f.to, &id, &out, &e));
    EXPECT_EQ(e, &f.top[2]);
    EXPECT_EQ(out._u.constructed_type_id, 3u);
    // A primitive has no library element, so the call succeeds with a null element. The return
    // value, not the pointer, tells success from failure.
    id = pid(7);
    ASSERT_TRUE(MOXCdrTypeObject_find_type_resolving_alias(&f.to, &id, &out, &e));
    EXPECT_EQ(e, nullptr);
    id = cid(22, 42);
    EXPECT_FALSE(MOXCdrTypeObject_find_type_resolving_alias(&f.to, &id, &out, &e));
    EXPECT_TRUE(log.contains("type ID does not exist"));

    // An alias that names itself, and a structure that is its own base.
    f.top[4]._u.alias_type.base_type = cid(16, 5);
    id = cid(16, 5);
    EXPECT_FALSE(MOXCdrTypeObject_find_type_resolving_alias(&f.to, &id, &out, &e));
    f.top[2]._u.structure_type.base_type = cid(22, 6);
    // The alias is pointed back at Base first. Otherwise the walk would stop at the self-naming
    // alias and the loop Leaf, Mid, Base, Leaf would go untested.
    f.top[4]._u.alias_type.base_type = cid(22, 3);
    // A broken chain gives -1, which keeps it apart from 0 for a structure without a base.
    EXPECT_EQ(MOXCdrTypeObjectStructureType_getBaseClassCount(&f.to, f.st(5)), -1);
    MOXCdrTypeObjectMemberCollection c{};
    const void *loaned[10];
    EXPECT_FALSE(MOXCdrTypeObjectStructureType_getAllMembersAlloc(f.st(5), &c, &f.to, loaned, 10));
    MOXCdrTypeObjectMemberCollection_finalize(&c);

    // A module that contains itself.
    f.inA[0]._d = 24;
    // The search enters A before B, so finding type 2 shows that the loop in A neither hangs the
    // search nor keeps it from the next module.
    f.inA[0]._u.mod.library = &f.libA;
    id = cid(22, 2);
    EXPECT_EQ(MOXCdrTypeObjectLibrary_find_type(&f.libTop, &id), &f.inB[0]);
}

TEST(TypeObjectLookup, FullyQualifiedNames) {
    Fixture f;
    char buf[257] = "";
    // Starts at 1 so that the 0 expected below proves the call wrote it.
    int truncated = 1;
    auto id = cid(22, 2);
    // The limit leaves out the terminating NUL, hence 256 for a buffer of 257. In the same way a
    // limit of 4 holds the four characters of B::T.
    ASSERT_TRUE(
        MOXCdrTypeObject_get_type_fully_qualified_name(&f.libTop, &id, &truncated, buf, 256));
    EXPECT_STREQ(buf, "B::T");
    EXPECT_EQ(truncated, 0);

    // Exactly the maximum fits; one character less of room truncates.
    buf[0] = '\0';
    ASSERT_TRUE(MOXCdrTypeObject_get_type_fully_qualified_name(&f.libTop, &id, &truncated, buf, 4));
    EXPECT_STREQ(buf, "B::T");
    buf[0] = '\0';
    EXPECT_FALSE(
        MOXCdrTypeObject_get_type_fully_qualified_name(&f.libTop, &id, &truncated, buf, 3));
    EXPECT_EQ(truncated, 1);

    buf[0] = '\0';
    id = cid(22, 99);
    // False has two causes, and the truncated flag separates them: 1 when the name did not fit, 0
    // when the id is unknown.
    EXPECT_FALSE(
        MOXCdrTypeObject_get_type_fully_qualified_name(&f.libTop, &id, &truncated, buf, 256));
    EXPECT_EQ(truncated, 0);
    EXPECT_STREQ(buf, "");

    buf[0] = '\0';
    // The name is that of the_type, here Leaf, which sits at the top level and so gets no module
    // prefix.
    ASSERT_TRUE(MOXCdrTypeObject_getFullyQualifiedName(&f.to, buf, 256));
    EXPECT_STREQ(buf, "Leaf");
}

TEST(TypeObjectLookup, HierarchyCollections) {
    LogCapture log;
    Fixture f;
    // Mid and Base count, the alias between them does not.
    EXPECT_EQ(MOXCdrTypeObjectStructureType_getBaseClassCount(&f.to, f.st(5)), 2);
    EXPECT_EQ(MOXCdrTypeObjectStructureType_getBaseClassCount(&f.to, f.st(2)), 0);
    EXPECT_EQ(MOXCdrTypeObjectStructureType_getBaseClassCount(&f.to, nullptr), 0);

    const void *loaned[10];
    MOXCdrTypeObjectMemberCollection c{};
    // The collection refers to the member sequences of Base, Mid and Leaf through the loaned
    // array, giving 2 + 1 + 2 = 5 members. With ownsArray 0 that array must outlive the
    // collection.
    ASSERT_TRUE(MOXCdrTypeObjectStructureType_getAllMembersAlloc(f.st(5), &c, &f.to, loaned, 10));
    EXPECT_EQ(c.ownsArray, 0);
    EXPECT_EQ(MOXCdrTypeObjectMemberCollection_getMemberCount(&c), 5);
    EXPECT_EQ(MOXCdrTypeObjectMemberCollection_getKeyMemberCount(&c), 2);
    // Root base first: the base's member wins for a repeated id.
    EXPECT_STREQ(MOXCdrTypeObjectMemberCollection_findMemberById(&c, 10)->property.name, "m1");
    EXPECT_STREQ(MOXCdrTypeObjectMemberCollection_findMemberByName(&c, "l2")->property.name, "l2");

    std::vector<std::string> order;
    MOXCdrTypeObjectMemberCollectionIterator it{};
    MOXCdrTypeObjectMemberCollection_getIterator(&c, &it);
    while (auto *m = MOXCdrTypeObjectMemberCollectionIterator_next(&it)) {
        order.push_back(m->property.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"b1", "b2", "m1", "l1", "l2"}));
    // Back from the end, and nothing before the start.
    EXPECT_STREQ(MOXCdrTypeObjectMemberCollectionIterator_previous(&it)->property.name, "l2");
    MOXCdrTypeObjectMemberCollection_getIterator(&c, &it);
    EXPECT_EQ(MOXCdrTypeObjectMemberCollectionIterator_previous(&it), nullptr);
    auto *first = MOXCdrTypeObjectMemberCollectionIterator_nextMember(&it);
    MOXCdrTypeObjectMemberCollectionIterator_nextMember(&it);
    MOXCdrTypeObjectMemberCollectionIterator_nextMember(&it);
    // The iterator stands between members. After b1, b2 and m1 have been delivered, stepping back
    // returns m1 again, not b2.
    EXPECT_STREQ(MOXCdrTypeObjectMemberCollectionIterator_previous(&it)->property.name, "m1");
    (void)first;

    order.clear();
    // The key iterator walks the same collection in the same order and passes over members without
    // the key flag.
    MOXCdrTypeObjectMemberCollection_getKeyIterator(&c, &it);
    while (auto *m = MOXCdrTypeObjectMemberCollectionIterator_next(&it)) {
        order.push_back(m->property.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"b1", "l1"}));
    MOXCdrTypeObjectMemberCollection_finalize(&c);
    // A second finalize must be harmless, and the collection can be filled again afterwards.
    MOXCdrTypeObjectMemberCollection_finalize(&c);

    // Loaned capacity too small: an allocated array of count + 1.
    ASSERT_TRUE(MOXCdrTypeObjectStructureType_getAllMembersAlloc(f.st(5), &c, &f.to, loaned, 2));
    // Three structures contribute members, which is more than the two loaned slots, so the
    // collection owns its array and finalize has to release it.
    EXPECT_EQ(c.ownsArray, 1);
    EXPECT_EQ(c.sequenceCount, 3);
    MOXCdrTypeObjectMemberCollection_finalize(&c);

    // A structure without members gives an empty collection.
    ASSERT_TRUE(MOXCdrTypeObjectStructureType_getAllMembersAlloc(f.st(6), &c, &f.to, loaned, 10));
    EXPECT_EQ(c.sequenceCount, 0);
    MOXCdrTypeObjectMemberCollection_getIterator(&c, &it);
    EXPECT_EQ(MOXCdrTypeObjectMemberCollectionIterator_next(&it), nullptr);
    EXPECT_EQ(MOXCdrTypeObjectMemberCollectionIterator_previous(&it), nullptr);
    MOXCdrTypeObjectMemberCollection_finalize(&c);

    // Missing base, and an alias of a primitive as base.
    f.top[3]._u.structure_type.base_type = cid(22, 77);
    // Leaf's own base still exists; the missing id is met one step further up, at Mid, and fails
    // the whole count.
    EXPECT_EQ(MOXCdrTypeObjectStructureType_getBaseClassCount(&f.to, f.st(5)), -1);
    EXPECT_TRUE(log.contains("Nonexistent base type id"));
    EXPECT_FALSE(MOXCdrTypeObjectStructureType_getAllMembersAlloc(f.st(5), &c, &f.to, loaned, 10));
    EXPECT_TRUE(log.contains("!get members"));
    MOXCdrTypeObjectMemberCollection_finalize(&c);
    // Resolving this alias succeeds but yields no element, so the failure comes from the check
    // that a base is a structure, not from the lookup.
    f.top[3]._u.structure_type.base_type = cid(16, 5);
    f.top[4]._u.alias_type.base_type = pid(5);
    EXPECT_EQ(MOXCdrTypeObjectStructureType_getBaseClassCount(&f.to, f.st(5)), -1);
    EXPECT_TRUE(log.contains("Struct base type is not a struct"));
}

TEST(TypeObjectLookup, FirstAndLastNonStructMember) {
    Fixture f;
    MOXCdrTypeObjectTypeLibraryElement *e = nullptr;
    // Leaf's last member l2 is a Base, whose last member is b2 (primitive).
    auto *m = MOXCdrTypeObjectStructureType_getLastNonStructMember(&e, &f.to, f.st(5));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->property.name, "b2");
    // The search covers the structure's own members, so the answer is l1 and not the inherited b1.
    m = MOXCdrTypeObjectStructureType_getFirstNonStructMember(&e, &f.to, f.st(5));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->property.name, "l1");
    EXPECT_EQ(MOXCdrTypeObjectStructureType_getFirstNonStructMember(&e, &f.to, f.st(6)), nullptr);
    // A member whose type is its own structure ends instead of running on.
    f.members[2][1].property.type_id = cid(22, 6);
    EXPECT_EQ(MOXCdrTypeObjectStructureType_getLastNonStructMember(&e, &f.to, f.st(5)), nullptr);
}

TEST(TypeObjectLookup, UnionLabelsAndCollections) {
    // Element 0 is the discriminator and has neither name nor labels here. The selectable members
    // start at index 1.
    MOXCdrTypeObjectUnionMember um[3]{};
    int32_t labelsA[] = {1, 2};
    int32_t labelsB[] = {3};
    um[1].parent.property.name = const_cast<char *>("a");
    loan(um[1].label, labelsA, 2);
    um[2].parent.property.name = const_cast<char *>("b");
    loan(um[2].label, labelsB, 1);
    MOXCdrTypeObjectUnionType u{};
    loan(u.member, um, 3);
    EXPECT_EQ(MOXCdrTypeObjectUnionType_getDiscriminator(&u), &um[0]);
    EXPECT_EQ(MOXCdrTypeObjectUnionType_find_member_selected_by_label(&u, 2), &um[1]);
    EXPECT_EQ(MOXCdrTypeObjectUnionType_find_member_selected_by_label(&u, 9), nullptr);
    // The default flag catches labels that no member lists, such as 9. Label 3 still reaches the
    // same member through its own list.
    um[2].parent.property.flag = MEMBER_FLAG_UNION_DEFAULT;
    EXPECT_EQ(MOXCdrTypeObjectUnionType_find_member_selected_by_label(&u, 9), &um[2]);
    EXPECT_EQ(MOXCdrTypeObjectUnionType_find_member_selected_by_label(&u, 3), &um[2]);

    MOXCdrTypeObjectMemberCollection c{};
    // This proxy leaves out the discriminator, so a sequence of three counts as two members.
    MOXCdrTypeObjectMemberCollection_createFromSingleSequence(
        &c, &MOXCdrTypeObjectUnionType_g_nonDiscriminatorMembersequenceProxy, &u.member);
    EXPECT_EQ(c.memberCount, 2);
    EXPECT_STREQ(MOXCdrTypeObjectMemberCollection_findMemberByName(&c, "b")->property.name, "b");
    MOXCdrTypeObjectMemberCollection_finalize(&c);
    u.member.length = 1;
    MOXCdrTypeObjectMemberCollection_createFromSingleSequence(
        &c, &MOXCdrTypeObjectUnionType_g_nonDiscriminatorMembersequenceProxy, &u.member);
    EXPECT_EQ(c.memberCount, 0);
    u.member.length = 0;
    MOXCdrTypeObjectMemberCollection_createFromSingleSequence(
        &c, &MOXCdrTypeObjectUnionType_g_nonDiscriminatorMembersequenceProxy, &u.member);
    // The count is the length less one, so a union lacking even its discriminator gives -1.
    // Iterators must treat that as empty.
    EXPECT_EQ(c.memberCount, -1);
    MOXCdrTypeObjectMemberCollectionIterator it{};
    MOXCdrTypeObjectMemberCollection_getIterator(&c, &it);
    EXPECT_EQ(MOXCdrTypeObjectMemberCollectionIterator_next(&it), nullptr);
}

TEST(TypeObjectLookup, ExtensibilityAndDelimiting) {
    LogCapture log;
    Fixture f;
    auto *base = MOXCdrTypeObjectTypeLibraryElement_get_type(&f.top[2]);
    auto *mid = MOXCdrTypeObjectTypeLibraryElement_get_type(&f.top[3]);
    // With no flag set, a type is neither final nor mutable, which makes it extensible.
    EXPECT_TRUE(MOXCdrTypeObjectType_isExtensible(base));
    EXPECT_TRUE(MOXCdrTypeObjectTypeLibraryElement_isDelimited(&f.to, &f.top[2], 1));
    // The last argument says whether extensible types count as delimited. Final types are not
    // delimited even with 1, mutable ones are even with 0.
    EXPECT_FALSE(MOXCdrTypeObjectTypeLibraryElement_isDelimited(&f.to, &f.top[2], 0));
    base->property.flag = TYPE_FLAG_FINAL;
    EXPECT_FALSE(MOXCdrTypeObjectTypeLibraryElement_isDelimited(&f.to, &f.top[2], 1));
    EXPECT_FALSE(MOXCdrTypeObjectType_sameExtensibilityKind(base, mid));
    EXPECT_TRUE(log.contains("types are not assignable: types have different extensibility kind"));
    mid->property.flag = TYPE_FLAG_MUTABLE;
    EXPECT_TRUE(MOXCdrTypeObjectTypeLibraryElement_isMutable(&f.top[3]));
    EXPECT_FALSE(MOXCdrTypeObjectTypeLibraryElement_isMutable(&f.top[2]));
    // A null element is what alias resolution yields for a primitive, and it counts as delimited.
    EXPECT_TRUE(MOXCdrTypeObjectTypeLibraryElement_isDelimited(&f.to, nullptr, 0));
    EXPECT_FALSE(MOXCdrTypeObjectTypeLibraryElement_isDelimited(&f.to, &f.top[0], 1));

    // A sequence of a final structure is not delimited; of a mutable one it is.
    MOXCdrTypeObjectTypeLibraryElement seq{};
    seq._d = 18;
    // The sequence itself need not be in the library; its element type is looked up there, through
    // the alias to Base, which is final at this point.
    seq._u.sequence_type.parent.element_type = cid(16, 5);
    EXPECT_FALSE(MOXCdrTypeObjectTypeLibraryElement_isDelimited(&f.to, &seq, 1));
    base->property.flag = TYPE_FLAG_MUTABLE;
    EXPECT_TRUE(MOXCdrTypeObjectTypeLibraryElement_isDelimited(&f.to, &seq, 0));
    // An element type that cannot be resolved also gives false, so the log message is what tells
    // this from a type that is simply not delimited.
    seq._u.sequence_type.parent.element_type = cid(22, 55);
    EXPECT_FALSE(MOXCdrTypeObjectTypeLibraryElement_isDelimited(&f.to, &seq, 1));
    EXPECT_TRUE(log.contains("!resolve type"));
}

// A received map whose element type leads back to the map (directly, or
// through a sequence) fails the test instead of recursing without end.
TEST(TypeObjectLookup, DelimitingOfACyclicMapFails) {
    LogCapture log;
    Fixture f;
    f.setType(f.top[7], 18, 9, "SeqOfMap");
    f.top[7]._u.sequence_type.parent.element_type = cid(20, 8);
    // The library is loaned again with length 8, otherwise the sequence in the last slot could not
    // be found by its id.
    loan(f.libTop.element, f.top, 8);
    // The first pass makes the map its own element type. The second closes a loop of two: map 8
    // holds sequence 9, which holds map 8.
    for (const MOXCdrTypeObjectTypeId element : {cid(20, 8), cid(18, 9)}) {
        f.setType(f.top[6], 20, 8, "M");
        f.top[6]._u.map_type.parent.element_type = element;
        // A primitive key resolves without trouble, so the failure can be put down to the element
        // type.
        f.top[6]._u.map_type.key_element_type = pid(7);
        EXPECT_FALSE(MOXCdrTypeObjectTypeLibraryElement_isDelimited(&f.to, &f.top[6], 1));
        // Starting from the sequence enters the loop from outside in the first pass and from its
        // other member in the second.
        EXPECT_FALSE(MOXCdrTypeObjectTypeLibraryElement_isDelimited(&f.to, &f.top[7], 0));
    }
    // Both ids exist in the library, so here the message stems from the loop, although an unknown
    // element type is reported in the same words.
    EXPECT_TRUE(log.contains("!resolve type"));
}

} // namespace
