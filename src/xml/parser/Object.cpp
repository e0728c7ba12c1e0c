// The object tree: names, scopes, children in name order and in document
// order, and name resolution through nested scopes.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "log/XMLLog.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_string.h"
#include "reda/skiplistSearch.hpp"
#include "xml/xml_extensionClass.h"
#include "xml/xml_object.h"

namespace {

// Names are written as paths: "lib::x" is x inside lib, and a leading separator starts from the
// root. kSeparatorLength has to match the length of kSeparator, because the lookups add it to a
// pointer to step past a separator.
constexpr const char *kSeparator = "::";
constexpr size_t kSeparatorLength = 2;

// The node has to be the childNode member of an object, since that member's offset is subtracted
// to get back to the object. A list sentinel or a processingNode passed here would give a wrong
// address.
MOXXMLObject *objectOfChildNode(REDAInlineListNode *node) {
    return reinterpret_cast<MOXXMLObject *>(reinterpret_cast<char *>(node) -
                                            offsetof(MOXXMLObject, childNode));
}

// MOXXMLObject_initialize points root at the object itself when there is no parent, so this holds
// for the top of a tree and for nothing below it.
bool isOwnRoot(const MOXXMLObject *o) {
    return o->root == o;
}

// MOXXMLObject_compare orders the index by escaped names, so equality is tested on escaped names
// here too.
bool namesEqual(const char *a, const char *b) {
    return REDAString_strcmpEscaped(a, b) == 0;
}

// A key record for the child index that carries only a name.
MOXXMLObject keyFor(const char *name) {
    // Everything except the name stays zero, so the index comparison may read no other field. The
    // key borrows the caller's string and must not outlive it.
    MOXXMLObject key{};
    key.name = const_cast<char *>(name);
    return key;
}

MOXXMLObject *findChild(const MOXXMLObject *scope, const char *name) {
    MOXXMLObject key = keyFor(name);
    return pavo::reda::skiplistFindRecord<MOXXMLObject>(&scope->childIndex, &key);
}

// The first component of text (up to its separator) as its own string.
bool copyComponent(char (&out)[MOX_XML_OBJECT_NAME_MAX + 1], const char *text, size_t length) {
    // A length equal to the maximum still fits, as the buffer has one more byte for the
    // terminator. The path lookup treats a refused component as not found.
    if (length > MOX_XML_OBJECT_NAME_MAX) {
        return false;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

bool storeName(MOXXMLObject *self, const char *name) {
    const size_t length = std::strlen(name);
    // A name with the anonymous prefix gets the object's own address appended. The 36 extra
    // characters are for the underscore and the printed pointer, and the bound given to snprintf
    // is one higher for the terminator.
    if (std::strncmp(name, MOX_XML_ANONYMOUS_PREFIX, std::strlen(MOX_XML_ANONYMOUS_PREFIX)) == 0) {
        if (!MOXOsapiHeap_allocateString(&self->name, length + 36)) {
            MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                                      static_cast<int>(length));
            return false;
        }
        std::snprintf(self->name, length + 37, "%s_%p", name, static_cast<void *>(self));
        return true;
    }
    self->name = REDAString_duplicate(name);
    if (self->name == nullptr) {
        MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                                  static_cast<int>(length));
        return false;
    }
    return true;
}

bool storeFullyQualifiedName(MOXXMLObject *self) {
    // A root has an empty qualified name, so its own name does not show up in those of its
    // descendants: a child "lib" of the root becomes "::lib", and its child "x" becomes
    // "::lib::x".
    if (self->parent == nullptr) {
        if (!MOXOsapiHeap_allocateString(&self->fullyQualifiedName, 0)) {
            MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, 0);
            return false;
        }
        self->fullyQualifiedName[0] = '\0';
        return true;
    }
    const char *parentName = self->parent->fullyQualifiedName;
    // Two of the six extra characters are for the separator and two for the optional quotes. With
    // parent "::lib" and name "a::b" the length is 5 + 4 + 6 = 15, and the text written,
    // ::lib::"a::b", takes 13.
    const size_t length = std::strlen(parentName) + std::strlen(self->name) + 6;
    if (!MOXOsapiHeap_allocateString(&self->fullyQualifiedName, length)) {
        MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                                  static_cast<int>(length));
        return false;
    }
    // The quotes set one name that contains a separator apart from a path of two names.
    const char *quote = std::strstr(self->name, kSeparator) != nullptr ? "\"" : "";
    std::snprintf(self->fullyQualifiedName, length + 1, "%s::%s%s%s", parentName, quote, self->name,
                  quote);
    return true;
}

// Used by finalize and by a failed initialize, where either string may still be null because
// storing stops at the first failure.
void releaseNames(MOXXMLObject *self) {
    if (self->name != nullptr) {
        MOXOsapiHeap_freeString(self->name);
        self->name = nullptr;
    }
    if (self->fullyQualifiedName != nullptr) {
        MOXOsapiHeap_freeString(self->fullyQualifiedName);
        self->fullyQualifiedName = nullptr;
    }
}

// Resolution of a name that has a separator at sep (step by step as the
// scope rules say); nullptr when nothing is found in this scope.
MOXXMLObject *resolvePath(MOXXMLObject *scope, const char *name, const char *sep) {
    // Only the leading part of the path is decided here. The rest goes back to
    // MOXXMLObject_lookUpRef with the parent search off, so a path that has entered a child is not
    // continued in that child's enclosing scopes.
    char first[MOX_XML_OBJECT_NAME_MAX + 1];
    if (!copyComponent(first, name, static_cast<size_t>(sep - name))) {
        return nullptr;
    }
    const char *rest = sep + kSeparatorLength;
    // A path may begin with the scope's own name: in scope A, "A::B" is the child B of A. If the
    // first component is anything else, it has to be a direct child.
    if (!namesEqual(first, scope->name)) {
        MOXXMLObject *child = findChild(scope, first);
        return child != nullptr ? MOXXMLObject_lookUpRef(child, rest, 0) : nullptr;
    }
    const char *next = REDAString_strstrEscaped(rest, kSeparator);
    if (next == nullptr) {
        return findChild(scope, rest);
    }
    char second[MOX_XML_OBJECT_NAME_MAX + 1];
    if (!copyComponent(second, rest, static_cast<size_t>(next - rest))) {
        return nullptr;
    }
    // The second component is taken straight from the children. Handing all of rest to
    // MOXXMLObject_lookUpRef could match the scope's own name again: for "A::A::C" in scope A, the
    // second A has to be a child of the first.
    MOXXMLObject *child = findChild(scope, second);
    return child != nullptr ? MOXXMLObject_lookUpRef(child, next + kSeparatorLength, 0) : nullptr;
}

} // namespace

extern "C" {

// Defines the order of childIndex. Since an object's position depends on its name, the name must
// not change while the object is in its parent's index.
int MOXXMLObject_compare(const void *left, const void *right) {
    const auto *a = static_cast<const MOXXMLObject *>(left);
    const auto *b = static_cast<const MOXXMLObject *>(right);
    char bufferA[MOX_XML_OBJECT_NAME_MAX + 1];
    char bufferB[MOX_XML_OBJECT_NAME_MAX + 1];
    const char *nameA = REDAString_getEscapedName(bufferA, MOX_XML_OBJECT_NAME_MAX, a->name);
    const char *nameB = REDAString_getEscapedName(bufferB, MOX_XML_OBJECT_NAME_MAX, b->name);
    if (nameA == nullptr || nameB == nullptr) {
        MOXXMLLog_parserException(&MOX_LOG_GET_FAILURE_s, "escaped name");
        return -1;
    }
    return std::strcmp(nameA, nameB);
}

int MOXXMLObject_initialize(MOXXMLObject *self, MOXXMLExtensionClass *extensionClass,
                            MOXXMLObject *parent, const char *name, const char *baseName) {
    // The marker is read before anything is written, so the memory must hold a defined value here.
    // A second call on a live object changes nothing and reports success.
    if (self->initialized == MOX_XML_INITIALIZED) {
        return 1;
    }
    if (!REDASkiplist_newDefaultAllocator(&self->childIndexDescription, 4, 1)) {
        MOXXMLLog_parserException(&MOX_LOG_CREATION_FAILURE_s, "skiplist description");
        return 0;
    }
    if (!REDASkiplist_init(&self->childIndex, &self->childIndexDescription, MOXXMLObject_compare,
                           nullptr, 0, 0)) {
        MOXXMLLog_parserException(&MOX_LOG_INIT_FAILURE_s, "skiplist");
        REDASkiplist_deleteDefaultAllocator(&self->childIndexDescription);
        return 0;
    }
    self->childNode = REDAInlineListNode{};
    self->processingNode = REDAInlineListNode{};
    REDAInlineList_initialize(&self->childList);
    self->extensionClass = extensionClass;
    // root and parent are set before the names and the base, because the qualified name is built
    // from the parent and the base lookup walks root and parent.
    self->root = parent != nullptr ? parent->root : self;
    self->parent = parent;
    self->base = nullptr;
    self->name = nullptr;
    self->fullyQualifiedName = nullptr;
    bool ok = true;
    if (name == nullptr || std::strlen(name) > MOX_XML_OBJECT_NAME_MAX) {
        MOXXMLLog_parserException(&MOX_LOG_ANY_s, "object name too long");
        ok = false;
    }
    ok = ok && storeName(self, name) && storeFullyQualifiedName(self);
    if (ok && baseName != nullptr) {
        // The search starts in the parent and moves outwards. This function does not link self
        // into the parent's index, so an object named X with base X finds an X of an enclosing
        // scope rather than itself.
        self->base = MOXXMLObject_lookUp(parent != nullptr ? parent : self, baseName);
        if (self->base == nullptr) {
            MOXXMLLog_parserException(&MOXXML_LOG_PARSER_BASE_NOT_FOUND_s, baseName);
            ok = false;
        }
    }
    // The steps are undone in reverse. The initialized marker has not been set yet, so a later
    // finalize on this object returns without freeing anything twice.
    if (!ok) {
        releaseNames(self);
        REDASkiplist_finalize(&self->childIndex);
        REDASkiplist_deleteDefaultAllocator(&self->childIndexDescription);
        return 0;
    }
    self->existing = 0;
    self->objectStamp = 0;
    self->initialized = MOX_XML_INITIALIZED;
    return 1;
}

// Deletes the whole subtree, since each child's class is asked to delete the child. The object is
// not taken out of its own parent's index or list here.
void MOXXMLObject_finalize(MOXXMLObject *self) {
    if (self == nullptr || self->initialized != MOX_XML_INITIALIZED) {
        return;
    }
    releaseNames(self);
    // Each child is taken out of the index before its class deletes it.
    while (REDASkiplistNode *node = REDASkiplist_removeFirstNodeEA(&self->childIndex)) {
        // The child pointer is read before the node that holds it is deleted.
        auto *child = static_cast<MOXXMLObject *>(node->userData);
        REDASkiplist_deleteNode(&self->childIndex, node);
        child->extensionClass->deleteObject(child);
    }
    REDASkiplist_finalize(&self->childIndex);
    REDASkiplist_deleteDefaultAllocator(&self->childIndexDescription);
    REDAInlineList_initialize(&self->childList);
    self->root = nullptr;
    self->parent = nullptr;
    // The marker makes a second finalize return at once.
    self->initialized = MOX_XML_FINALIZED;
}

// On success the tree takes over the child, and finalize will delete it. On failure the child
// still belongs to the caller, as startObject in the parser shows by deleting it. The child needs
// its name beforehand, because the index sorts by it.
int MOXXMLObject_addChild(MOXXMLObject *self, MOXXMLObject *child) {
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&self->childIndex, &existed, child, 0, 0) == nullptr) {
        MOXXMLLog_parserException(&MOX_LOG_ADD_FAILURE_s, "XML object");
        return 0;
    }
    if (existed) {
        MOXXMLLog_formatAt(MOX_LOG_BIT_EXCEPTION, MOX_XML_SUBMODULE_MASK_PARSER,
                           "%s: XML object with name '%s' already exists\n",
                           "MOXXMLObject_addChild", child->fullyQualifiedName);
        return 0;
    }
    // The list is extended only after the index has accepted the name, so both hold the same
    // children: the index in name order, the list in document order.
    REDAInlineList_addNodeToBackEA(&self->childList, &child->childNode);
    return 1;
}

MOXXMLObject *MOXXMLObject_getFirstChild(const MOXXMLObject *self) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&self->childList);
    return node != nullptr ? objectOfChildNode(node) : nullptr;
}

MOXXMLObject *MOXXMLObject_getLastChild(const MOXXMLObject *self) {
    REDAInlineListNode *node = REDAInlineList_getLast(&self->childList);
    return node != nullptr ? objectOfChildNode(node) : nullptr;
}

int32_t MOXXMLObject_getChildCount(const MOXXMLObject *self) {
    return self->childIndex.count;
}

// The link is null after the last child, which is what ends the sibling loops below.
MOXXMLObject *MOXXMLObject_getNextSibling(const MOXXMLObject *self) {
    REDAInlineListNode *node = self->childNode.next;
    return node != nullptr ? objectOfChildNode(node) : nullptr;
}

MOXXMLObject *MOXXMLObject_getPrevSibling(const MOXXMLObject *self) {
    // A root, or an object not yet added to a list, has no siblings.
    if (self->parent == nullptr || self->childNode.list == nullptr) {
        return nullptr;
    }
    REDAInlineListNode *node = self->childNode.prev;
    // Going backwards from the first child can reach the list's sentinel. It is not embedded in an
    // object, so it must not go through objectOfChildNode.
    if (node == nullptr || node == &self->childNode.list->sentinel) {
        return nullptr;
    }
    return objectOfChildNode(node);
}

const char *MOXXMLObject_getTagName(const MOXXMLObject *self) {
    return MOXXMLExtensionClass_getTagName(self->extensionClass);
}

MOXXMLExtensionClass *MOXXMLObject_getExtensionClass(const MOXXMLObject *self) {
    return self->extensionClass;
}

const char *MOXXMLObject_getName(const MOXXMLObject *self) {
    return self->name;
}

const char *MOXXMLObject_getFullyQualifiedName(const MOXXMLObject *self) {
    return self->fullyQualifiedName;
}

MOXXMLObject *MOXXMLObject_getRoot(const MOXXMLObject *self) {
    return self->root;
}
MOXXMLObject *MOXXMLObject_getParent(const MOXXMLObject *self) {
    return self->parent;
}
MOXXMLObject *MOXXMLObject_getBase(const MOXXMLObject *self) {
    return self->base;
}

// Walks the list in document order instead of using the index, and looks at direct children only.
MOXXMLObject *MOXXMLObject_lookUpChild(const MOXXMLObject *self, const char *name) {
    for (MOXXMLObject *c = MOXXMLObject_getFirstChild(self); c != nullptr;
         c = MOXXMLObject_getNextSibling(c)) {
        if (namesEqual(c->name, name)) {
            return c;
        }
    }
    return nullptr;
}

MOXXMLObject *MOXXMLObject_getFirstChildWithTag(const MOXXMLObject *self, const char *tag) {
    for (MOXXMLObject *c = MOXXMLObject_getFirstChild(self); c != nullptr;
         c = MOXXMLObject_getNextSibling(c)) {
        if (std::strcmp(MOXXMLObject_getTagName(c), tag) == 0) {
            return c;
        }
    }
    return nullptr;
}

// The search starts after self, so passing each result back in visits all later siblings with the
// tag, following on from MOXXMLObject_getFirstChildWithTag.
MOXXMLObject *MOXXMLObject_getNextSiblingWithTag(const MOXXMLObject *self, const char *tag) {
    for (MOXXMLObject *c = MOXXMLObject_getNextSibling(self); c != nullptr;
         c = MOXXMLObject_getNextSibling(c)) {
        if (std::strcmp(MOXXMLObject_getTagName(c), tag) == 0) {
            return c;
        }
    }
    return nullptr;
}

MOXXMLObject *MOXXMLObject_getPrevSiblingWithTag(const MOXXMLObject *self, const char *tag) {
    for (MOXXMLObject *c = MOXXMLObject_getPrevSibling(self); c != nullptr;
         c = MOXXMLObject_getPrevSibling(c)) {
        if (std::strcmp(MOXXMLObject_getTagName(c), tag) == 0) {
            return c;
        }
    }
    return nullptr;
}

// Tries the given scope first and then each enclosing one, so the nearest match wins.
MOXXMLObject *MOXXMLObject_lookUp(MOXXMLObject *scope, const char *name) {
    return MOXXMLObject_lookUpRef(scope, name, 1);
}

MOXXMLObject *MOXXMLObject_lookUpRef(MOXXMLObject *scope, const char *name, int searchParents) {
    // Enclosing scopes are tried in a loop; descending into a path recurses
    // once per component of the (bounded) name.
    for (MOXXMLObject *s = scope; s != nullptr; s = searchParents ? s->parent : nullptr) {
        if (std::strlen(name) > MOX_XML_OBJECT_NAME_MAX) {
            MOXXMLLog_parserException(&MOXXML_LOG_PARSER_OBJECT_NAME_TOO_LONG_sd, name,
                                      MOX_XML_OBJECT_NAME_MAX);
            return nullptr;
        }
        // An absolute name leaves the loop for good: the separator is dropped and the rest is
        // resolved from the root alone. From a nested scope, "::lib::x" becomes "lib::x" in the
        // root, and enclosing scopes are not tried if that fails.
        if (std::strncmp(name, kSeparator, kSeparatorLength) == 0 && !isOwnRoot(s)) {
            return MOXXMLObject_lookUpRef(s->root, name + kSeparatorLength, 0);
        }
        // Only a root can be found by its own bare name. Any other object is found through its
        // parent's index. This test comes before the children, so a root wins over a child of the
        // same name.
        if (isOwnRoot(s) && namesEqual(name, s->name)) {
            return s;
        }
        const char *sep = REDAString_strstrEscaped(name, kSeparator);
        MOXXMLObject *found = sep == nullptr ? findChild(s, name) : resolvePath(s, name, sep);
        if (found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

} // extern "C"
