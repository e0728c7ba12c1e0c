// The object tree: names and their limits, fully qualified names, look-up
// through scopes, siblings and bases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log/log_mask.h"
#include "support/logCapture.h"
#include "xml/xmlClasses.h"
#include "xml/xml_object.h"

namespace {

using pavo::test::LogCapture;
using pavo::xmltest::Classes;

// A hand-built tree; objects are freed from the root.
struct Tree {
    // The destructor's body runs before the members are destroyed, so the nodes are deleted while
    // their extension class still exists.
    Classes classes;
    // The class with the tag "root"; every node of a hand-built tree has this tag, whatever its
    // name.
    MOXXMLExtensionClass *cls() { return classes.classes[0]; }
    MOXXMLObject *make(MOXXMLObject *parent, const std::string &name, const char *base = nullptr) {
        auto *node = new pavo::xmltest::Node{};
        // On failure there is no initialized object to finalize, so the plain node is deleted.
        // Once initialization has succeeded, cleanup goes through deleteNode instead.
        if (!MOXXMLObject_initialize(&node->object, cls(), parent, name.c_str(), base)) {
            delete node;
            return nullptr;
        }
        // Initialization only refers to the parent; the node becomes its child here, and a refused
        // node belongs to nobody and is deleted at once.
        if (parent != nullptr && !MOXXMLObject_addChild(parent, &node->object)) {
            pavo::xmltest::deleteNode(&node->object);
            return nullptr;
        }
        // Only nodes without a parent are recorded. Deleting a child on its own as well would free
        // it twice.
        if (parent == nullptr) {
            roots.push_back(&node->object);
        }
        return &node->object;
    }
    ~Tree() {
        for (MOXXMLObject *r : roots) {
            pavo::xmltest::deleteNode(r);
        }
    }
    std::vector<MOXXMLObject *> roots;
};

TEST(XmlObject, NameLimitInInitializeAndLookUp) {
    Tree t;
    MOXXMLObject *root = t.make(nullptr, "");
    // 512 characters is the longest name accepted, 513 the shortest one refused.
    const std::string n512(512, 'n');
    const std::string n513(513, 'n');
    MOXXMLObject *child = t.make(root, n512);
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(child, MOXXMLObject_lookUp(root, n512.c_str()));
    LogCapture log(MOXXMLLog_setBitmaps);
    EXPECT_EQ(nullptr, t.make(root, n513));
    EXPECT_TRUE(log.contains("object name too long")) << log.all("\n");
    // Cleared so that the next check cannot be met by a message of the failed initialization.
    log.clear();
    EXPECT_EQ(nullptr, MOXXMLObject_lookUp(root, n513.c_str()));
    EXPECT_TRUE(log.contains("The object name '" + n513 + "' is longer than 512.")) << log.all();
}

TEST(XmlObject, DuplicateSiblingIsRefusedWithItsFullyQualifiedName) {
    Tree t;
    MOXXMLObject *root = t.make(nullptr, "");
    MOXXMLObject *p = t.make(root, "p");
    MOXXMLObject *q = t.make(root, "q");
    // The same name under two parents is no conflict, as only siblings have to differ.
    ASSERT_NE(nullptr, t.make(p, "a"));
    ASSERT_NE(nullptr, t.make(q, "a"));
    LogCapture log(MOXXMLLog_setBitmaps);
    // Quotes do not make a new name: "a" in quotes equals the plain a already under p. The message
    // still shows the name as it was given.
    EXPECT_EQ(nullptr, t.make(p, "\"a\""));
    EXPECT_TRUE(log.contains("MOXXMLObject_addChild: XML object with name '::p::\"a\"' already "
                             "exists"))
        << log.all("\n");
    EXPECT_EQ(1, MOXXMLObject_getChildCount(p));
}

TEST(XmlObject, FullyQualifiedNamesAndQuotedSeparators) {
    Tree t;
    MOXXMLObject *root = t.make(nullptr, "");
    MOXXMLObject *a = t.make(root, "a");
    MOXXMLObject *b = t.make(a, "b");
    // This name contains the separator. getName returns it as it is, while the fully qualified
    // name puts it in quotes so that it reads as one part.
    MOXXMLObject *xy = t.make(root, "x::y");
    ASSERT_NE(nullptr, xy);
    // The root's name is empty and adds nothing, which is why its children's full names begin with
    // "::".
    EXPECT_STREQ("", MOXXMLObject_getFullyQualifiedName(root));
    EXPECT_STREQ("::a", MOXXMLObject_getFullyQualifiedName(a));
    EXPECT_STREQ("::a::b", MOXXMLObject_getFullyQualifiedName(b));
    EXPECT_STREQ("x::y", MOXXMLObject_getName(xy));
    EXPECT_STREQ("::\"x::y\"", MOXXMLObject_getFullyQualifiedName(xy));
    EXPECT_EQ(xy, MOXXMLObject_lookUp(b, "::\"x::y\""));
    // Without quotes this asks for a y inside an x, and the tree has no x.
    EXPECT_EQ(nullptr, MOXXMLObject_lookUp(b, "x::y"));
    EXPECT_EQ(root, MOXXMLObject_getRoot(b));
}

TEST(XmlObject, LookUpScopes) {
    Tree t;
    MOXXMLObject *root = t.make(nullptr, "");
    // There are two objects named b, one under the root and one under a, so each result shows
    // which scope the search reached first.
    MOXXMLObject *rootB = t.make(root, "b");
    MOXXMLObject *a = t.make(root, "a");
    MOXXMLObject *aB = t.make(a, "b");
    MOXXMLObject *s = t.make(a, "S");
    MOXXMLObject *c = t.make(s, "c");
    MOXXMLObject *d = t.make(c, "d");
    MOXXMLObject *deep = t.make(d, "deep");
    // A leading "::" starts at the root, so "::S" finds nothing, S being a child of a. Other names
    // are tried in the scope and then in each enclosing one: from deep, "b" is missing in deep, d,
    // c and S and is found in a, before the root's b is reached.
    struct Case {
        MOXXMLObject *scope;
        const char *name;
        MOXXMLObject *expected;
    } cases[] = {
        {deep, "b", aB}, // nearest enclosing scope first
        {c, "b", aB},
        {rootB, "b", rootB},
        {deep, "::a::b", aB},
        {deep, "::b", rootB},
        {deep, "::a::S::c::d", d},
        {s, "S::c", c},
        {s, "S::c::d", d},
        {s, "c::d", d},
        {deep, "S::c", c},
        {deep, "::S", nullptr},
        {s, "::a::nope", nullptr},
        {root, "a::S", s},
        {deep, "a::S::c", c},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(k.expected, MOXXMLObject_lookUp(k.scope, k.name))
            << k.name << " from " << MOXXMLObject_getFullyQualifiedName(k.scope);
    }
    // Without the parents' scopes only the children count.
    EXPECT_EQ(nullptr, MOXXMLObject_lookUpRef(deep, "b", 0));
}

TEST(XmlObject, AnonymousNamesAreExtendedByTheAddress) {
    Tree t;
    MOXXMLObject *root = t.make(nullptr, "");
    MOXXMLObject *x = t.make(root, "_mox_anonymous_");
    // Two equal names would be refused as duplicate siblings; the address added to each keeps them
    // apart.
    MOXXMLObject *y = t.make(root, "_mox_anonymous_");
    ASSERT_NE(nullptr, x);
    ASSERT_NE(nullptr, y);
    char expected[64];
    // The address is that of the object itself, printed with %p after one more underscore.
    std::snprintf(expected, sizeof expected, "_mox_anonymous__%p", static_cast<void *>(x));
    EXPECT_STREQ(expected, MOXXMLObject_getName(x));
    EXPECT_EQ(2, MOXXMLObject_getChildCount(root));
}

TEST(XmlObject, SiblingsAndTagFilters) {
    Tree t;
    MOXXMLObject *root = t.make(nullptr, "");
    // The names are out of alphabetical order on purpose: siblings must come in the order they
    // were added, not sorted.
    MOXXMLObject *first = t.make(root, "z");
    MOXXMLObject *second = t.make(root, "a");
    MOXXMLObject *third = t.make(root, "m");
    EXPECT_EQ(nullptr, MOXXMLObject_getPrevSibling(root));
    EXPECT_EQ(nullptr, MOXXMLObject_getPrevSibling(first));
    EXPECT_EQ(first, MOXXMLObject_getPrevSibling(second));
    EXPECT_EQ(third, MOXXMLObject_getNextSibling(second));
    EXPECT_EQ(nullptr, MOXXMLObject_getNextSibling(third));
    EXPECT_EQ(first, MOXXMLObject_getFirstChild(root));
    EXPECT_EQ(third, MOXXMLObject_getLastChild(root));
    EXPECT_EQ(second, MOXXMLObject_lookUpChild(root, "a"));
    EXPECT_EQ(first, MOXXMLObject_getFirstChildWithTag(root, "root"));
    // No node here was made with the leaf class, so the filter has to pass over all three
    // children.
    EXPECT_EQ(nullptr, MOXXMLObject_getFirstChildWithTag(root, "leaf"));
    EXPECT_EQ(third, MOXXMLObject_getNextSiblingWithTag(second, "root"));
    EXPECT_EQ(first, MOXXMLObject_getPrevSiblingWithTag(second, "root"));
}

TEST(XmlObject, BaseIsResolvedOrInitializeFails) {
    Tree t;
    MOXXMLObject *root = t.make(nullptr, "");
    MOXXMLObject *a = t.make(root, "a");
    // The base is looked up during initialization, before b is added to the root, so the search
    // has to start from the parent passed in.
    MOXXMLObject *b = t.make(root, "b", "a");
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(a, MOXXMLObject_getBase(b));
    LogCapture log(MOXXMLLog_setBitmaps);
    EXPECT_EQ(nullptr, t.make(root, "c", "::nowhere"));
    EXPECT_TRUE(log.contains("Base object '::nowhere' not found")) << log.all("\n");
    // The object whose base was missing never became a child; only a and b count.
    EXPECT_EQ(2, MOXXMLObject_getChildCount(root));
}

} // namespace
