/* xml/xml_object.h: the object tree that the XML parser builds, one object
 * per element whose tag has an extension class. Objects are records of the
 * classes (which allocate them); names may be quoted ("a::b") so that they
 * can contain the scope separator "::". Results are 1 and 0 unless said. */
#ifndef xml_object_h
#define xml_object_h
#include "osapi/osapi_export.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_skiplist.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define MOX_XML_INITIALIZED 0x7344
#define MOX_XML_FINALIZED 0x7345
/* The longest object name and look-up text. */
#define MOX_XML_OBJECT_NAME_MAX 512
#define MOX_XML_ANONYMOUS_PREFIX "_mox_anonymous_"

struct MOXXMLExtensionClass;

struct MOXXMLObject {
    struct REDAInlineListNode childNode;      /* among the parent's children */
    struct REDAInlineListNode processingNode; /* in the parser's open list */
    int32_t initialized;
    char *fullyQualifiedName;
    char *name;
    int32_t existing;
    int32_t objectStamp;
    struct MOXXMLObject *root;
    struct MOXXMLObject *parent;
    struct MOXXMLObject *base;
    struct REDASkiplistDescription childIndexDescription;
    struct REDASkiplist childIndex;  /* by escaped name */
    struct REDAInlineList childList; /* document order */
    struct MOXXMLExtensionClass *extensionClass;
};

PAVO_EXPORT int MOXXMLObject_initialize(struct MOXXMLObject *self,
                                        struct MOXXMLExtensionClass *extensionClass,
                                        struct MOXXMLObject *parent, const char *name,
                                        const char *baseName);
/* Deletes every child through its class's deleteObject. */
PAVO_EXPORT void MOXXMLObject_finalize(struct MOXXMLObject *self);
PAVO_EXPORT int MOXXMLObject_addChild(struct MOXXMLObject *self, struct MOXXMLObject *child);
PAVO_EXPORT struct MOXXMLObject *MOXXMLObject_getFirstChild(const struct MOXXMLObject *self);
PAVO_EXPORT struct MOXXMLObject *MOXXMLObject_getLastChild(const struct MOXXMLObject *self);
PAVO_EXPORT int32_t MOXXMLObject_getChildCount(const struct MOXXMLObject *self);
PAVO_EXPORT struct MOXXMLObject *MOXXMLObject_getNextSibling(const struct MOXXMLObject *self);
PAVO_EXPORT struct MOXXMLObject *MOXXMLObject_getPrevSibling(const struct MOXXMLObject *self);
PAVO_EXPORT const char *MOXXMLObject_getTagName(const struct MOXXMLObject *self);
PAVO_EXPORT struct MOXXMLExtensionClass *
MOXXMLObject_getExtensionClass(const struct MOXXMLObject *self);
PAVO_EXPORT const char *MOXXMLObject_getName(const struct MOXXMLObject *self);
PAVO_EXPORT const char *MOXXMLObject_getFullyQualifiedName(const struct MOXXMLObject *self);
PAVO_EXPORT struct MOXXMLObject *MOXXMLObject_getRoot(const struct MOXXMLObject *self);
PAVO_EXPORT struct MOXXMLObject *MOXXMLObject_getParent(const struct MOXXMLObject *self);
PAVO_EXPORT struct MOXXMLObject *MOXXMLObject_getBase(const struct MOXXMLObject *self);
PAVO_EXPORT struct MOXXMLObject *MOXXMLObject_lookUpChild(const struct MOXXMLObject *self,
                                                          const char *name);
PAVO_EXPORT struct MOXXMLObject *MOXXMLObject_getFirstChildWithTag(const struct MOXXMLObject *self,
                                                                   const char *tag);
PAVO_EXPORT struct MOXXMLObject *MOXXMLObject_getNextSiblingWithTag(const struct MOXXMLObject *self,
                                                                    const char *tag);
PAVO_EXPORT struct MOXXMLObject *MOXXMLObject_getPrevSiblingWithTag(const struct MOXXMLObject *self,
                                                                    const char *tag);
/* Relative names are searched in the scope, then in each enclosing scope;
 * "::a::b" from the root only. */
PAVO_EXPORT struct MOXXMLObject *MOXXMLObject_lookUp(struct MOXXMLObject *scope, const char *name);
PAVO_EXPORT struct MOXXMLObject *MOXXMLObject_lookUpRef(struct MOXXMLObject *scope,
                                                        const char *name, int searchParents);
/* Order of the escaped names; -1 when a name cannot be unescaped. */
PAVO_EXPORT int MOXXMLObject_compare(const void *left, const void *right);

PAVO_END_C_DECLS
#endif
