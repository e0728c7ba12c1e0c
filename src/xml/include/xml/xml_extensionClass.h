/* xml/xml_extensionClass.h: how an outer library teaches the XML parser one
 * tag (the class and its callbacks), the attribute lists handed to the
 * callbacks with "$(name)" references expanded, the parse context, and the
 * text helpers. Results are 1 and 0 unless said. */
#ifndef xml_extensionClass_h
#define xml_extensionClass_h
#include "osapi/osapi_export.h"
#include "xml/xml_object.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* The longest element text and expanded value, in characters. */
#define MOX_XML_TEXT_MAX 32767
#define MOX_XML_ATTRIBUTE_INLINE_COUNT 5

struct XML_ParserStruct;

/* What every callback receives. */
struct MOXXMLContext {
    struct XML_ParserStruct **expatParser; /* the current parse's handle */
    int32_t error;                         /* set to 1 by a callback to stop the parse */
    int32_t depth;
    int32_t contextLine;
    int32_t baseLine;
    void *userParam;
    int32_t status;     /* 1 parsing, 2 after a DTD violation, 0 after success */
    int32_t baseFormat; /* 0 none, 1 hexadecimal, 2 decimal */
};

typedef void (*MOXXMLExtensionClass_OnStartTag)(struct MOXXMLObject *object, const char *tag,
                                                const char **attributes,
                                                struct MOXXMLContext *context);
typedef void (*MOXXMLExtensionClass_OnEndTag)(struct MOXXMLObject *object, const char *tag,
                                              const char *text, struct MOXXMLContext *context);
typedef struct MOXXMLObject *(*MOXXMLExtensionClass_NewObject)(
    struct MOXXMLExtensionClass *extensionClass, struct MOXXMLObject *parent,
    const char **attributes, struct MOXXMLContext *context);
typedef void (*MOXXMLExtensionClass_DeleteObject)(struct MOXXMLObject *object);
/* Kept for the outer libraries; never called here. */
typedef void (*MOXXMLExtensionClass_Function)(void);

struct MOXXMLExtensionClass {
    int32_t initialized;
    char *tagName;
    void *userData;
    int32_t mergeByName;
    int32_t allowedAsRoot;
    MOXXMLExtensionClass_OnStartTag onStartTag;
    MOXXMLExtensionClass_OnEndTag onEndTag;
    MOXXMLExtensionClass_NewObject newObject;
    MOXXMLExtensionClass_DeleteObject deleteObject;
    MOXXMLExtensionClass_Function extraFunction;
};

/* One user variable. */
struct MOXXMLProperty {
    char *name;
    char *value;
};

/* A (name, value) pair list ended by a NULL name. */
struct MOXXMLAttributeDescriptor {
    int32_t initialized;
    const char **attributes;
    int32_t *owned; /* per pair: 1 when the value is this descriptor's */
    const char *inlineAttributes[2 * MOX_XML_ATTRIBUTE_INLINE_COUNT + 1];
    int32_t inlineOwned[MOX_XML_ATTRIBUTE_INLINE_COUNT];
    int32_t inlineInUse;
};

PAVO_EXPORT struct MOXXMLExtensionClass *MOXXMLExtensionClass_new(
    const char *tagName, void *userData, int mergeByName, int allowedAsRoot,
    MOXXMLExtensionClass_OnStartTag onStartTag, MOXXMLExtensionClass_OnEndTag onEndTag,
    MOXXMLExtensionClass_NewObject newObject, MOXXMLExtensionClass_DeleteObject deleteObject,
    MOXXMLExtensionClass_Function extraFunction);
PAVO_EXPORT int MOXXMLExtensionClass_initialize(
    struct MOXXMLExtensionClass *self, const char *tagName, void *userData, int mergeByName,
    int allowedAsRoot, MOXXMLExtensionClass_OnStartTag onStartTag,
    MOXXMLExtensionClass_OnEndTag onEndTag, MOXXMLExtensionClass_NewObject newObject,
    MOXXMLExtensionClass_DeleteObject deleteObject, MOXXMLExtensionClass_Function extraFunction);
PAVO_EXPORT void MOXXMLExtensionClass_finalize(struct MOXXMLExtensionClass *self);
PAVO_EXPORT void MOXXMLExtensionClass_delete(struct MOXXMLExtensionClass *self);
PAVO_EXPORT int MOXXMLExtensionClass_compare(const void *left, const void *right);
PAVO_EXPORT const char *MOXXMLExtensionClass_getTagName(const struct MOXXMLExtensionClass *self);
PAVO_EXPORT void *MOXXMLExtensionClass_getUserData(const struct MOXXMLExtensionClass *self);

PAVO_EXPORT int MOXXMLAttributeDescriptor_initialize(struct MOXXMLAttributeDescriptor *self,
                                                     const char **attributes,
                                                     const struct MOXXMLProperty *variables,
                                                     int variableCount);
PAVO_EXPORT int MOXXMLAttributeDescriptor_addAttribute(struct MOXXMLAttributeDescriptor *self,
                                                       const char *name, const char *value);
PAVO_EXPORT const char **
MOXXMLAttributeDescriptor_getAttributeList(const struct MOXXMLAttributeDescriptor *self);
PAVO_EXPORT void MOXXMLAttributeDescriptor_finalize(struct MOXXMLAttributeDescriptor *self);

PAVO_EXPORT int MOXXMLHelper_isspace(int c);
PAVO_EXPORT int MOXXMLHelper_getAttributeCount(const char **attributes);
PAVO_EXPORT const char *MOXXMLHelper_getAttribute(const char **attributes, const char *name);
PAVO_EXPORT char *MOXXMLHelper_strTrim(char *text);
/* text has room for MOX_XML_TEXT_MAX + 1 bytes; the environment wins over
 * the variables, of which the last of a name counts. */
PAVO_EXPORT char *MOXXMLHelper_expandEnvironmentVariables(char *text,
                                                          const struct MOXXMLProperty *variables,
                                                          int variableCount);

PAVO_EXPORT int MOXXMLContext_getCurrentLineNumber(const struct MOXXMLContext *self);
PAVO_EXPORT void MOXXMLContext_setContextLineNumber(struct MOXXMLContext *self, int line);
PAVO_EXPORT void MOXXMLContext_resetContextLineNumber(struct MOXXMLContext *self);

PAVO_END_C_DECLS
#endif
