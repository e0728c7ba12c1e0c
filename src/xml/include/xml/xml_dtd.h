/* xml/xml_dtd.h: the declared elements and attributes of a DTD, read with a
 * second expat parser, against which documents are checked while parsed. */
#ifndef xml_dtd_h
#define xml_dtd_h
#include "osapi/osapi_export.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_skiplist.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct XML_ParserStruct;
struct XML_cp;

struct MOXXMLDtdAttribute {
    struct REDAInlineListNode node;
    char *name;
    char *type;
    char *defaultValue;
    int32_t required;
};

struct MOXXMLDtdElement {
    struct XML_ParserStruct *expatParser; /* owns the content model */
    struct XML_cp *contentModel;          /* its top name is the element's name */
    struct REDAInlineList attributes;
};

struct MOXXMLDtdParser {
    int32_t initialized;
    int32_t error;
    struct XML_ParserStruct *expatParser;
    struct REDASkiplistDescription elementIndexDescription;
    struct REDASkiplist elementIndex;
};

struct MOXXMLDtdElementWrapper {
    struct MOXXMLDtdElement *element; /* NULL: the element is skipped */
    int32_t mustInterpret;
};

#define MOX_XML_DTD_STACK_SIZE 128

PAVO_EXPORT int MOXXMLDtdParser_initialize(struct MOXXMLDtdParser *self);
PAVO_EXPORT void MOXXMLDtdParser_finalize(struct MOXXMLDtdParser *self);
/* Reads the strings (or, with none, the file) as the DTD; 1 when read
 * without error. */
PAVO_EXPORT int MOXXMLDtdParser_parse(struct MOXXMLDtdParser *self,
                                      struct XML_ParserStruct *documentParser, const char *context,
                                      int stringCount, const char **strings, const char *fileName);
PAVO_EXPORT void MOXXMLDtdParser_onElementDecl(void *self, const char *name, struct XML_cp *model);
PAVO_EXPORT void MOXXMLDtdParser_onAttlistDecl(void *self, const char *elementName,
                                               const char *attributeName, const char *type,
                                               const char *defaultValue, int required);
PAVO_EXPORT struct MOXXMLDtdElement *MOXXMLDtdParser_getElement(const struct MOXXMLDtdParser *self,
                                                                const char *name);
PAVO_EXPORT void MOXXMLDtdParser_deleteElements(struct MOXXMLDtdParser *self);

PAVO_EXPORT struct MOXXMLDtdElement *MOXXMLDtdElement_new(struct XML_cp *model,
                                                          struct XML_ParserStruct *owner);
PAVO_EXPORT void MOXXMLDtdElement_delete(struct MOXXMLDtdElement *self);
PAVO_EXPORT int MOXXMLDtdElement_compare(const void *left, const void *right);
PAVO_EXPORT int MOXXMLDtdElement_addAttribute(struct MOXXMLDtdElement *self,
                                              struct MOXXMLDtdAttribute *attribute);
PAVO_EXPORT int MOXXMLDtdElement_getAttribute(struct MOXXMLDtdAttribute **attribute,
                                              const struct MOXXMLDtdElement *self,
                                              const char *name);
PAVO_EXPORT struct XML_cp *MOXXMLDtdElement_findDescendant(const struct MOXXMLDtdElement *self,
                                                           const char *tag);
/* Walks without recursion, so any depth of groups is searched. */
PAVO_EXPORT struct XML_cp *MOX_XML_Content_findDescendant(struct XML_cp *node, const char *name);
PAVO_EXPORT struct MOXXMLDtdAttribute *
MOXXMLDtdAttribute_new(const char *name, const char *type, const char *defaultValue, int required);
PAVO_EXPORT void MOXXMLDtdAttribute_delete(struct MOXXMLDtdAttribute *self);

PAVO_END_C_DECLS
#endif
