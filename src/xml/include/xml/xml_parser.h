/* xml/xml_parser.h: the XML parser, which turns a file or a list of strings
 * into a tree of objects through the registered extension classes, checking
 * it against a DTD. One thread at a time per parser. */
#ifndef xml_parser_h
#define xml_parser_h
#include "osapi/osapi_export.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_skiplist.h"
#include "xml/xml_dtd.h"
#include "xml/xml_extensionClass.h"
#include "xml/xml_object.h"
#include <stdint.h>
/* Turns the events of an expat parse into a tree of MOXXMLObject, using the extension class
   registered for a tag. Classes and user variables have to be added before the parse that needs
   them. The handlers work together through fields of the one struct: the open-object list, the
   collected text, the nesting count and the context given to callbacks. That state exists once per
   parser, so a callback must not start a second parse on the same parser. */
PAVO_BEGIN_C_DECLS

/* Open elements a document may nest at most. */
#define MOX_XML_PARSER_NESTING_MAX 1000

struct MOXXMLParser {
    struct MOXXMLObject *root;
    int32_t initialized;
    /* Its elements refer to the expat parser that owns their content model, and expat needs that
       parser to free the model. The elements must therefore be deleted before that expat parser is
       freed. */
    struct MOXXMLDtdParser dtdParser;
    const char **dtdStrings;
    int32_t dtdStringCount;
    /* Entries point at elements of dtdParser and go stale once those are deleted. The stack has
       128 entries while a document may nest 1000 elements, so nesting must not serve as an index
       here without its own bound check. */
    struct MOXXMLDtdElementWrapper *dtdStack; /* MOX_XML_DTD_STACK_SIZE entries */
    int32_t dtdStackTop;
    int32_t validate;
    int32_t lenient;
    struct REDASkiplistDescription classIndexDescription;
    struct REDASkiplist classIndex;
    /* Linked through each object's processingNode, which is separate from childNode, so an open
       object can be in this list and among its parent's children at once. */
    struct REDAInlineList processingList;
    struct MOXXMLContext context;
    /* With a maximum of 32767 characters this is 32769 bytes: the longest text, its terminator and
       one spare. That also meets the 32768 bytes MOXXMLHelper_expandEnvironmentVariables asks for
       when it expands in place. */
    char *text; /* MOX_XML_TEXT_MAX + 2 bytes */
    int32_t textLength;
    int32_t anonymousCounter;
    char *lastXmlVersion;
    int32_t objectStamp;
    /* Order matters: when two entries share a name, the later one is used in expansion. */
    struct MOXXMLProperty *variables;
    int32_t variableCount;
    /* The parse in progress. */
    struct XML_ParserStruct *expatParser;
    int32_t nesting;         /* open elements of the document */
    int32_t doctypeAccepted; /* the DOCTYPE's external subset was taken */
    char *doctypeSystemId;
};

PAVO_EXPORT struct MOXXMLParser *MOXXMLParser_new(void);
PAVO_EXPORT int MOXXMLParser_initialize(struct MOXXMLParser *self);
PAVO_EXPORT void MOXXMLParser_finalize(struct MOXXMLParser *self);
PAVO_EXPORT void MOXXMLParser_delete(struct MOXXMLParser *self);
PAVO_EXPORT int MOXXMLParser_registerExtensionClass(struct MOXXMLParser *self,
                                                    struct MOXXMLExtensionClass *extensionClass);
PAVO_EXPORT struct MOXXMLExtensionClass *
MOXXMLParser_unregisterExtensionClass(struct MOXXMLParser *self, const char *tagName);
PAVO_EXPORT struct MOXXMLExtensionClass *
MOXXMLParser_findExtensionClass(const struct MOXXMLParser *self, const char *tagName);
PAVO_EXPORT int MOXXMLParser_addUserEnvironmentVariable(struct MOXXMLParser *self, const char *name,
                                                        const char *value);
/* The tree's root, or NULL (context.status then tells a DTD violation, 2,
 * from other failures, 1). */
PAVO_EXPORT struct MOXXMLObject *
MOXXMLParser_parseFromFile_ex(struct MOXXMLParser *self, const char **dtdStrings,
                              int dtdStringCount, int lenient, const char *fileName,
                              struct MOXXMLObject *root, void *userParam);
PAVO_EXPORT struct MOXXMLObject *
MOXXMLParser_parseFromFile(struct MOXXMLParser *self, const char **dtdStrings, int dtdStringCount,
                           const char *fileName, struct MOXXMLObject *root, void *userParam);
PAVO_EXPORT struct MOXXMLObject *
MOXXMLParser_parseFromString_ex(struct MOXXMLParser *self, const char **dtdStrings,
                                int dtdStringCount, int lenient, const char **strings,
                                int stringCount, struct MOXXMLObject *root, void *userParam);
PAVO_EXPORT struct MOXXMLObject *
MOXXMLParser_parseFromString(struct MOXXMLParser *self, const char **dtdStrings, int dtdStringCount,
                             const char **strings, int stringCount, struct MOXXMLObject *root,
                             void *userParam);
PAVO_EXPORT struct MOXXMLObject *MOXXMLParser_getRoot(const struct MOXXMLParser *self);
PAVO_EXPORT const char *MOXXMLParser_getLastXmlVersion(const struct MOXXMLParser *self);
/* Objects point at their extension class, and children are deleted through its deleteObject, so
   the classes must outlive the tree. Any parent, base or root pointer to a freed object is left
   dangling. */
PAVO_EXPORT void MOXXMLParser_freeDOM(struct MOXXMLParser *self, struct MOXXMLObject *object);

/* expat's handlers, with the parser as user data. */
PAVO_EXPORT void MOXXMLParser_onStartTag(void *self, const char *tag, const char **attributes);
/* Expat also calls this for an empty-element tag, straight after the start handler, so starts and
   ends stay paired. */
PAVO_EXPORT void MOXXMLParser_onEndTag(void *self, const char *tag);
/* The data is not NUL-terminated; only length bytes count. Expat may split one text over several
   calls, for instance "ab", "&" and "cd", so the pieces have to be appended until a tag arrives. */
PAVO_EXPORT void MOXXMLParser_onCharacterData(void *self, const char *data, int length);
PAVO_EXPORT void MOXXMLParser_onProcessingInstruction(void *self, const char *target,
                                                      const char *data);
/* Unlike the other handlers, expat passes its own parser handle first by default, so the
   MOXXMLParser has to be reached through that handle. Returning 0 makes expat stop with an
   external entity error. The strings last only for the call. */
PAVO_EXPORT int MOXXMLParser_onExternalEntityRef(struct XML_ParserStruct *expatParser,
                                                 const char *context, const char *base,
                                                 const char *systemId, const char *publicId);

/* The last entry is the innermost open object, because elements close in the reverse order of
   opening. Elements without an extension class have no object, so the list can be shorter than
   nesting. */
PAVO_EXPORT struct MOXXMLObject *
MOXXMLParser_getLastObjectInProcessingList(const struct MOXXMLParser *self);
PAVO_EXPORT void MOXXMLParser_addObjectToProcessingList(struct MOXXMLParser *self,
                                                        struct MOXXMLObject *object);
PAVO_EXPORT struct MOXXMLObject *
MOXXMLParser_removeLastObjectFromProcessingList(struct MOXXMLParser *self);
/* Declared without PAVO_EXPORT, unlike the functions above, so code outside the library should not
   count on linking to it. */
void MOXXMLParser_freeDomResources(struct MOXXMLParser *self, int keepRoot);

PAVO_END_C_DECLS
#endif
