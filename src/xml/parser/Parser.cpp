// The XML parser: expat's callbacks build the object tree through the
// registered extension classes, checking the document against a DTD.
#include <cstdio>
#include <cstring>
#include <expat.h>

#include "log/XMLLog.h"
#include "osapi/osapi_file.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "reda/reda_string.h"
#include "reda/skiplistSearch.hpp"
#include "xml/xml_parser.h"

namespace {

// Number of bytes read from a file and handed to expat at a time.
constexpr int kChunk = 2048;
// Longest file name in characters, without the terminator; the buffers add one byte for it.
constexpr size_t kFileNameMax = 512;

// The pointer is the one that createExpatParser registers with XML_SetUserData.
MOXXMLParser *parserOf(void *data) {
    return static_cast<MOXXMLParser *>(data);
}

int lineOf(const MOXXMLParser *p) {
    return MOXXMLContext_getCurrentLineNumber(&p->context);
}

// Only sets a flag and does not stop expat. The element and text callbacks return early once it is
// set, and the feeding loops check it between chunks.
void fail(MOXXMLParser *p) {
    p->context.error = 1;
}

// Status 2 marks a DTD failure. beginParse sets 1, a successful endParse sets 0, and a failed one
// leaves the value alone, so the caller can tell this case from other errors.
void failDtd(MOXXMLParser *p) {
    p->context.status = 2;
    p->context.error = 1;
}

// Start of the DTD check: 1 goes on, 0 skips the element, -1 fails.
int checkStartTag(MOXXMLParser *p, const char *tag, const char **attributes) {
    // dtdStack holds one entry for each open element that was let through or skipped. Skipped ones
    // are pushed as well, with a null element, so that checkEndTag pops the matching entry.
    // Nothing is pushed on -1, because the error flag then keeps later end tags from reaching the
    // stack.
    MOXXMLDtdElementWrapper parent{nullptr, 1};
    const bool atTop = p->dtdStackTop == 0;
    if (!atTop) {
        parent = p->dtdStack[p->dtdStackTop - 1];
    }
    MOXXMLDtdElementWrapper entry{nullptr, 1};
    int verdict = 1;
    // A null parent element means that the surrounding element was skipped, so the whole subtree
    // is skipped too and inherits mustInterpret. Example: an undeclared element with
    // must_interpret="false" pushes {null, 0} and yields 0, and so does everything inside it.
    if (!atTop && parent.element == nullptr) {
        entry.mustInterpret = parent.mustInterpret;
        verdict = parent.mustInterpret && !p->lenient ? -1 : 0;
    } else {
        // An element counts as must-interpret unless the attribute says otherwise. A value that is
        // not a boolean fails the parse, even in lenient mode.
        const char *must = MOXXMLHelper_getAttribute(attributes, "must_interpret");
        if (must != nullptr && !REDAString_strToBoolean(must, &entry.mustInterpret)) {
            MOXXMLLog_parserException(&MOXXML_LOG_PARSER_PARSE_FAILURE_s,
                                      "must_interpret expects a boolean value");
            failDtd(p);
            return -1;
        }
        MOXXMLDtdElement *element = MOXXMLDtdParser_getElement(&p->dtdParser, tag);
        // An element that does not fit the DTD is skipped quietly if the parse is lenient or the
        // element itself opted out; otherwise it is an error.
        const bool mayWaive = p->lenient || !entry.mustInterpret;
        if (element == nullptr) {
            if (!mayWaive) {
                MOXXMLLog_parserException(&MOXXML_LOG_PARSER_UNEXPECTED_TAG_FAILURE_ds, lineOf(p),
                                          tag);
            }
            verdict = mayWaive ? 0 : -1;
        } else {
            if (entry.mustInterpret) {
                // expat passes names and values alternately and ends with a null, hence the step
                // of two. Lenient mode accepts undeclared attributes, but the required ones below
                // are still checked.
                for (int i = 0; !p->lenient && attributes[i] != nullptr; i += 2) {
                    if (!MOXXMLDtdElement_getAttribute(nullptr, element, attributes[i])) {
                        MOXXMLLog_parserException(
                            &MOXXML_LOG_PARSER_UNEXPECTED_ATTRIBUTE_FAILURE_ds, lineOf(p),
                            attributes[i]);
                        failDtd(p);
                        return -1;
                    }
                }
                for (REDAInlineListNode *n = REDAInlineList_getFirst(&element->attributes);
                     n != nullptr; n = n->next) {
                    // The cast relies on the list node being the first member of
                    // MOXXMLDtdAttribute.
                    auto *a = reinterpret_cast<MOXXMLDtdAttribute *>(n);
                    if (a->required && MOXXMLHelper_getAttribute(attributes, a->name) == nullptr) {
                        MOXXMLLog_parserException(&MOXXML_LOG_PARSER_REQUIRED_ATTRIBUTE_FAILURE_ds,
                                                  lineOf(p), a->name);
                        failDtd(p);
                        return -1;
                    }
                }
            }
            // Being declared is not enough: the tag also has to occur in the content model of the
            // enclosing element. The first element has no parent entry and skips this test.
            if (!atTop && MOXXMLDtdElement_findDescendant(parent.element, tag) == nullptr) {
                if (!mayWaive) {
                    MOXXMLLog_parserException(&MOXXML_LOG_PARSER_UNEXPECTED_TAG_FAILURE_ds,
                                              lineOf(p), tag);
                }
                verdict = mayWaive ? 0 : -1;
            } else {
                // Set only when every check passed. A non-null element is what tells the children
                // and the end tag that this element is being processed.
                entry.element = element;
            }
        }
    }
    if (verdict < 0) {
        failDtd(p);
        return -1;
    }
    // The top index may reach the stack size but not pass it, so the push below stays inside the
    // array.
    if (p->dtdStackTop >= MOX_XML_DTD_STACK_SIZE) {
        MOXXMLLog_parserException(&MOX_LOG_ANY_s, "DTD element stack is full");
        failDtd(p);
        return -1;
    }
    if (verdict == 0) {
        entry.element = nullptr;
    }
    p->dtdStack[p->dtdStackTop++] = entry;
    return verdict;
}

// End of the DTD check: true when the end tag goes on.
bool checkEndTag(MOXXMLParser *p, const char *tag, const char *text) {
    // Nothing was pushed, so there is no element to check against.
    if (p->dtdStackTop == 0) {
        return true;
    }
    const MOXXMLDtdElementWrapper entry = p->dtdStack[--p->dtdStackTop];
    // The start tag was skipped, so the end tag has to be skipped as well. onStartTag returned
    // before raising context.depth for it, and the false result makes onEndTag return before
    // lowering it.
    if (entry.element == nullptr) {
        if (!p->lenient && entry.mustInterpret) {
            failDtd(p);
        }
        return false;
    }
    const int type = entry.element->contentModel->type;
    // Only ANY and mixed content may carry text. The caller has already trimmed it, so the line
    // breaks and indentation between child elements do not count.
    if (!p->lenient && type != XML_CTYPE_ANY && type != XML_CTYPE_MIXED && text[0] != '\0') {
        MOXXMLLog_parserException(&MOXXML_LOG_PARSER_UNEXPECTED_TEXT_FAILURE_ds, lineOf(p), tag);
        failDtd(p);
    }
    // Unexpected text also ends up here with true, which is why onEndTag checks the error flag in
    // addition to the result.
    return true;
}

// Takes the "version" attribute of the outermost element, not the one in the XML declaration.
// Without the attribute the stored value is left alone; the parse functions have already cleared
// it, so it then reads as null.
bool storeVersion(MOXXMLParser *p, const char **attributes) {
    const char *version = MOXXMLHelper_getAttribute(attributes, "version");
    if (version == nullptr) {
        return true;
    }
    if (p->lastXmlVersion != nullptr) {
        MOXOsapiHeap_freeString(p->lastXmlVersion);
    }
    p->lastXmlVersion = REDAString_duplicate(version);
    if (p->lastXmlVersion == nullptr) {
        MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                                  static_cast<int>(std::strlen(version)));
        return false;
    }
    return true;
}

// A start tag whose tag has a class: re-enter or create its object.
void startObject(MOXXMLParser *p, MOXXMLExtensionClass *cls, const char *tag,
                 MOXXMLAttributeDescriptor *attributes) {
    // Depth has already been raised for this element, so 1 means the outermost one.
    if (p->context.depth == 1 && !cls->allowedAsRoot) {
        MOXXMLLog_parserException(&MOXXML_LOG_PARSER_PARSE_FAILURE_ds, lineOf(p),
                                  "Unexpected root tag");
        fail(p);
        return;
    }
    MOXXMLObject *parent = MOXXMLParser_getLastObjectInProcessingList(p);
    // No object is open but a root exists, as when the caller passed one in to extend. The old
    // root is opened again and no new object is made, so the children that follow are added to the
    // tree already there.
    if (parent == nullptr && p->root != nullptr) {
        p->root->existing = 1;
        MOXXMLParser_addObjectToProcessingList(p, p->root);
        return;
    }
    const char *name =
        MOXXMLHelper_getAttribute(MOXXMLAttributeDescriptor_getAttributeList(attributes), "name");
    // Classes with mergeByName let a later element continue an earlier one of the same name under
    // the same parent. The existing object goes back on the processing list and is not added to
    // the tree again. A different tag under that name is an error.
    if (name != nullptr && cls->mergeByName && parent != nullptr) {
        MOXXMLObject *same = MOXXMLObject_lookUpChild(parent, name);
        if (same != nullptr) {
            if (std::strcmp(MOXXMLObject_getTagName(same), tag) == 0) {
                same->existing = 1;
                MOXXMLParser_addObjectToProcessingList(p, same);
            } else {
                MOXXMLLog_templateAt(MOX_LOG_BIT_EXCEPTION, MOX_XML_SUBMODULE_MASK_PARSER,
                                     &MOX_LOG_CONFIG_FAILURE_TEMPLATE,
                                     "It is not supported for multiple XML objects to have the "
                                     "same name. Name '%s' supplied for both '%s' and '%s' XML "
                                     "tags.",
                                     name, tag, MOXXMLObject_getTagName(same));
                fail(p);
            }
            return;
        }
    }
    char anonymous[256];
    if (name == nullptr) {
        // beginParse does not reset the counter, so generated names stay distinct across the
        // parses of one parser.
        ++p->anonymousCounter;
        if (std::snprintf(anonymous, sizeof(anonymous), "%s%p_%d", MOX_XML_ANONYMOUS_PREFIX,
                          static_cast<void *>(p), p->anonymousCounter) < 0) {
            MOXXMLLog_templateAt(MOX_LOG_BIT_EXCEPTION, MOX_XML_SUBMODULE_MASK_PARSER,
                                 &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Anonymous object name");
        }
        // The generated name is put in as a normal "name" attribute, so newObject finds a name in
        // the list whether or not the document gave one. Its prefix is what makes storeName append
        // the object's address.
        if (!MOXXMLAttributeDescriptor_addAttribute(attributes, "name", anonymous)) {
            MOXXMLLog_templateAt(MOX_LOG_BIT_EXCEPTION, MOX_XML_SUBMODULE_MASK_PARSER,
                                 &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "Name attribute");
            fail(p);
            return;
        }
    }
    // The new object is held only by this function until it is added to its parent or to the
    // processing list. A null result fails the parse.
    MOXXMLObject *object = cls->newObject(
        cls, parent, MOXXMLAttributeDescriptor_getAttributeList(attributes), &p->context);
    if (object == nullptr) {
        MOXXMLLog_parserException(&MOXXML_LOG_PARSER_TAG_CREATION_FAILURE_ds, lineOf(p), tag);
        fail(p);
        return;
    }
    object->objectStamp = p->objectStamp;
    // An object that its class marks as existing is already in the tree and is not added twice.
    // One without a parent is not added anywhere: it becomes p->root when its end tag arrives.
    if (!object->existing && parent != nullptr && !MOXXMLObject_addChild(parent, object)) {
        MOXXMLLog_parserException(&MOXXML_LOG_PARSER_PARSE_FAILURE_ds, lineOf(p),
                                  "XML object could not be added to the DOM");
        fail(p);
        // The parent did not take the object over, so it has to be deleted here or it would leak.
        object->extensionClass->deleteObject(object);
        return;
    }
    MOXXMLParser_addObjectToProcessingList(p, object);
}

// Takes the parse's own state back to its start.
void beginParse(MOXXMLParser *p, const char **dtdStrings, int dtdStringCount, int lenient,
                MOXXMLObject *root, void *userParam) {
    // root is the caller's tree to extend, or null to build a new one. A document's own root is
    // stored only at its end tag, so during a fresh parse this stays null.
    p->root = root;
    // The address of the field is stored, not its value, because the expat parser itself is
    // created later.
    p->context.expatParser = &p->expatParser;
    p->context.error = 0;
    p->context.depth = 0;
    p->context.userParam = userParam;
    p->context.status = 1;
    p->dtdStrings = dtdStrings;
    p->dtdStringCount = dtdStringCount;
    p->lenient = lenient;
    // Validation is off until onExternalEntityRef has read a DTD, which expat triggers before the
    // first element.
    p->validate = 0;
    p->dtdStackTop = 0;
    p->textLength = 0;
    p->nesting = 0;
    p->doctypeAccepted = 0;
    if (p->doctypeSystemId != nullptr) {
        MOXOsapiHeap_freeString(p->doctypeSystemId);
        p->doctypeSystemId = nullptr;
    }
}

void onStartDoctype(void *data, const XML_Char *, const XML_Char *systemId, const XML_Char *, int) {
    MOXXMLParser *p = parserOf(data);
    // The system id is kept so that onExternalEntityRef can tell the DOCTYPE's own file from other
    // external entities. If the copy fails, the pointer stays null and the file is refused there.
    if (systemId != nullptr && p->doctypeSystemId == nullptr) {
        p->doctypeSystemId = REDAString_duplicate(systemId);
    }
}

// Creates the document's expat parser with the handlers; false on failure.
bool createExpatParser(MOXXMLParser *p) {
    p->expatParser = XML_ParserCreate(nullptr);
    if (p->expatParser == nullptr) {
        MOXXMLLog_parserException(&MOX_LOG_CREATION_FAILURE_s, "XML parser");
        return false;
    }
    // Both calls have to come before the first XML_Parse. With a foreign DTD, expat calls the
    // external entity handler even for a document without a DOCTYPE, and this is how the caller's
    // DTD strings get applied. It does so only while parameter entity parsing is on.
    if (!XML_SetParamEntityParsing(p->expatParser, XML_PARAM_ENTITY_PARSING_ALWAYS) ||
        XML_UseForeignDTD(p->expatParser, XML_TRUE) != XML_ERROR_NONE) {
        MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s, "initialize parser");
        fail(p);
        return false;
    }
    XML_SetExternalEntityRefHandler(p->expatParser, MOXXMLParser_onExternalEntityRef);
    XML_SetUserData(p->expatParser, p);
    XML_SetElementHandler(p->expatParser, MOXXMLParser_onStartTag, MOXXMLParser_onEndTag);
    XML_SetCharacterDataHandler(p->expatParser, MOXXMLParser_onCharacterData);
    XML_SetProcessingInstructionHandler(p->expatParser, MOXXMLParser_onProcessingInstruction);
    XML_SetStartDoctypeDeclHandler(p->expatParser, onStartDoctype);
    return true;
}

// The pointer is cleared, so parsing from a file can call this before closing the file and
// endParse can call it again.
void freeExpatParser(MOXXMLParser *p) {
    if (p->expatParser != nullptr) {
        XML_ParserFree(p->expatParser);
        p->expatParser = nullptr;
    }
}

// The common way out of both parse functions. On success the tree stays in p->root and is returned
// too, so the two pointers name the same tree. On failure whatever was built is freed, except that
// a root supplied by the caller is kept.
MOXXMLObject *endParse(MOXXMLParser *p, bool ok, bool keepRoot) {
    freeExpatParser(p);
    if (p->doctypeSystemId != nullptr) {
        MOXOsapiHeap_freeString(p->doctypeSystemId);
        p->doctypeSystemId = nullptr;
    }
    if (ok) {
        p->context.status = 0;
        return p->root;
    }
    MOXXMLParser_freeDomResources(p, keepRoot ? 1 : 0);
    return nullptr;
}

bool feedFile(MOXXMLParser *p, FILE *file, const char *fileName) {
    char chunk[kChunk];
    for (;;) {
        // Callbacks cannot end the parse themselves, so their error flag is checked before each
        // read.
        if (p->context.error) {
            MOXXMLLog_parserException(&MOXXML_LOG_PARSER_PARSE_FILE_FAILURE_s, fileName);
            return false;
        }
        const size_t n = std::fread(chunk, 1, sizeof(chunk), file);
        if (std::ferror(file)) {
            MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s, "read XML file");
            return false;
        }
        // The last call must be marked final so that expat can report an unfinished document, and
        // it may carry no bytes. A 5000-byte file is fed as 2048, 2048 and 904 bytes; one of 4096
        // bytes needs a third, empty call.
        const bool final = std::feof(file) != 0;
        if (XML_Parse(p->expatParser, chunk, static_cast<int>(n), final ? 1 : 0) ==
            XML_STATUS_ERROR) {
            MOXXMLLog_parserException(&MOXXML_LOG_PARSER_PARSE_FAILURE_ds,
                                      static_cast<int>(XML_GetCurrentLineNumber(p->expatParser)),
                                      XML_ErrorString(XML_GetErrorCode(p->expatParser)));
            MOXXMLLog_parserException(&MOXXML_LOG_PARSER_PARSE_FILE_FAILURE_s, fileName);
            return false;
        }
        if (final) {
            break;
        }
    }
    // The loop tests the flag only before reading, so an error raised in the last chunk is caught
    // here.
    if (p->context.error) {
        MOXXMLLog_parserException(&MOXXML_LOG_PARSER_PARSE_FILE_FAILURE_s, fileName);
        return false;
    }
    // A well-formed document can still leave no root when none of its tags has a class.
    if (p->root == nullptr) {
        MOXXMLLog_parserException(
            &MOX_LOG_ANY_s,
            "error parsing XML file: there is no extension class to manage the root object");
        return false;
    }
    return true;
}

// The strings are pieces of one document and not separate documents, so an element or even a tag
// may begin in one string and end in the next.
bool feedStrings(MOXXMLParser *p, const char **strings, int count) {
    for (int i = 0; i < count; ++i) {
        if (p->context.error) {
            MOXXMLLog_parserException(&MOX_LOG_ANY_s, "error parsing XML string");
            return false;
        }
        // A null entry counts as empty. It is still passed on, because the last entry has to carry
        // the final mark even when it has no text.
        const char *s = strings[i] != nullptr ? strings[i] : "";
        const size_t length = std::strlen(s);
        // XML_Parse takes an int length, so longer strings are refused before the cast.
        if (length > static_cast<size_t>(INT32_MAX) ||
            XML_Parse(p->expatParser, s, static_cast<int>(length), i == count - 1 ? 1 : 0) ==
                XML_STATUS_ERROR) {
            MOXXMLLog_parserException(&MOXXML_LOG_PARSER_PARSE_FAILURE_ds,
                                      static_cast<int>(XML_GetCurrentLineNumber(p->expatParser)),
                                      XML_ErrorString(XML_GetErrorCode(p->expatParser)));
            return false;
        }
    }
    if (p->context.error) {
        MOXXMLLog_parserException(&MOX_LOG_ANY_s, "error parsing XML string");
        return false;
    }
    if (p->root == nullptr) {
        MOXXMLLog_parserException(
            &MOX_LOG_ANY_s,
            "error parsing XML string: there is not extension class to manage the root object");
        return false;
    }
    return true;
}

// The file name without surrounding blanks and tabs; false when too long.
bool trimFileName(char (&out)[kFileNameMax + 1], const char *fileName) {
    // A null name becomes an empty one, which then fails when the file is opened.
    const char *start = fileName != nullptr ? fileName : "";
    while (*start == ' ' || *start == '\t') {
        ++start;
    }
    // The limit is tested after the leading blanks are skipped but before the trailing ones are
    // cut, so trailing blanks count towards it. "  a.xml" followed by a tab has length 6 here and
    // ends up as "a.xml".
    size_t length = std::strlen(start);
    if (length > kFileNameMax) {
        return false;
    }
    std::memcpy(out, start, length + 1);
    while (length > 0 && (out[length - 1] == ' ' || out[length - 1] == '\t')) {
        out[--length] = '\0';
    }
    return true;
}

} // namespace

extern "C" {

int MOXXMLParser_initialize(MOXXMLParser *self) {
    // The marker is read first, so the memory must already hold a defined value. A parser that is
    // already set up is left as it is.
    if (self->initialized == MOX_XML_INITIALIZED) {
        return 1;
    }
    *self = MOXXMLParser{};
    if (!REDASkiplist_newDefaultAllocator(&self->classIndexDescription, 8, 6)) {
        MOXXMLLog_parserException(&MOX_LOG_CREATION_FAILURE_s,
                                  "error allocating a skip list description");
        return 0;
    }
    if (!REDASkiplist_init(&self->classIndex, &self->classIndexDescription,
                           MOXXMLExtensionClass_compare, nullptr, 0, 0)) {
        MOXXMLLog_parserException(&MOX_LOG_INIT_FAILURE_s, "qos skip list");
        REDASkiplist_deleteDefaultAllocator(&self->classIndexDescription);
        return 0;
    }
    bool ok = true;
    if (!MOXXMLDtdParser_initialize(&self->dtdParser)) {
        MOXXMLLog_parserException(&MOX_LOG_INIT_FAILURE_s, "DTD parser");
        ok = false;
    }
    // onCharacterData accepts up to MOX_XML_TEXT_MAX characters, and onEndTag writes a terminator
    // behind them, so the buffer has to be larger than the limit.
    if (ok && !MOXOsapiHeap_allocateBufferNotAligned(&self->text, MOX_XML_TEXT_MAX + 2)) {
        MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, MOX_XML_TEXT_MAX + 2,
                                  1);
        ok = false;
    }
    // This is the last step that can fail, so the cleanup below has no stack to free.
    if (ok && !MOXOsapiHeap_allocateArray(&self->dtdStack, MOX_XML_DTD_STACK_SIZE,
                                          struct MOXXMLDtdElementWrapper)) {
        MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                                  MOX_XML_DTD_STACK_SIZE,
                                  static_cast<int>(sizeof(MOXXMLDtdElementWrapper)));
        ok = false;
    }
    if (!ok) {
        if (self->text != nullptr) {
            MOXOsapiHeap_freeBufferNotAligned(self->text);
        }
        MOXXMLDtdParser_finalize(&self->dtdParser);
        REDASkiplist_finalize(&self->classIndex);
        REDASkiplist_deleteDefaultAllocator(&self->classIndexDescription);
        *self = MOXXMLParser{};
        return 0;
    }
    REDAInlineList_initialize(&self->processingList);
    self->initialized = MOX_XML_INITIALIZED;
    return 1;
}

MOXXMLParser *MOXXMLParser_new(void) {
    MOXXMLParser *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct MOXXMLParser)) {
        MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                  static_cast<int>(sizeof(MOXXMLParser)));
        return nullptr;
    }
    if (!MOXXMLParser_initialize(self)) {
        MOXXMLLog_parserException(&MOX_LOG_INIT_FAILURE_s, "parser");
        // Only the structure is freed, as a failed initialize has already released what it had
        // acquired.
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

// Frees what the parser owns: the index, the DTD data, the buffers, the version and the variables.
// The object tree and the registered classes are not released here, so their owners have to do
// that.
void MOXXMLParser_finalize(MOXXMLParser *self) {
    if (self == nullptr || self->initialized != MOX_XML_INITIALIZED) {
        return;
    }
    REDASkiplist_finalize(&self->classIndex);
    // The allocator description serves the index and therefore goes after it.
    REDASkiplist_deleteDefaultAllocator(&self->classIndexDescription);
    MOXXMLDtdParser_finalize(&self->dtdParser);
    MOXOsapiHeap_freeBufferNotAligned(self->text);
    MOXOsapiHeap_freeArray(self->dtdStack);
    if (self->lastXmlVersion != nullptr) {
        MOXOsapiHeap_freeString(self->lastXmlVersion);
    }
    // variableCount covers only entries with both strings set, so each one can be freed without a
    // null check.
    for (int i = 0; i < self->variableCount; ++i) {
        MOXOsapiHeap_freeString(self->variables[i].name);
        MOXOsapiHeap_freeString(self->variables[i].value);
    }
    if (self->variables != nullptr) {
        MOXOsapiHeap_freeArray(self->variables);
    }
    self->text = nullptr;
    self->dtdStack = nullptr;
    self->lastXmlVersion = nullptr;
    self->variables = nullptr;
    self->variableCount = 0;
    self->initialized = MOX_XML_FINALIZED;
}

void MOXXMLParser_delete(MOXXMLParser *self) {
    if (self == nullptr) {
        return;
    }
    MOXXMLParser_finalize(self);
    MOXOsapiHeap_freeStructure(self);
}

// The index is sorted through MOXXMLExtensionClass_compare. The parser stores the pointer, so the
// class has to live as long as it is registered. A tag that is already registered gives just a
// warning and still returns 1.
int MOXXMLParser_registerExtensionClass(MOXXMLParser *self, MOXXMLExtensionClass *cls) {
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&self->classIndex, &existed, cls, 0, 0) == nullptr) {
        MOXXMLLog_templateAt(MOX_LOG_BIT_EXCEPTION, MOX_XML_SUBMODULE_MASK_PARSER,
                             &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "Extension class");
        return 0;
    }
    if (existed) {
        MOXXMLLog_templateAt(MOX_LOG_BIT_WARN, MOX_XML_SUBMODULE_MASK_PARSER,
                             &MOX_LOG_EMPTY_TEMPLATE, "Extension class '%s' already exists",
                             cls->tagName);
    }
    return 1;
}

MOXXMLExtensionClass *MOXXMLParser_findExtensionClass(const MOXXMLParser *self,
                                                      const char *tagName) {
    // The search key has only its tag name filled in, so the index comparison must not read any
    // other field.
    MOXXMLExtensionClass key{};
    key.tagName = const_cast<char *>(tagName);
    return pavo::reda::skiplistFindRecord<MOXXMLExtensionClass>(&self->classIndex, &key);
}

MOXXMLExtensionClass *MOXXMLParser_unregisterExtensionClass(MOXXMLParser *self,
                                                            const char *tagName) {
    MOXXMLExtensionClass key{};
    key.tagName = const_cast<char *>(tagName);
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&self->classIndex, &key);
    if (node == nullptr) {
        return nullptr;
    }
    // The class is read from the node before the node is deleted, and is handed back so that the
    // caller can release it. Null means that the tag was not registered.
    auto *cls = static_cast<MOXXMLExtensionClass *>(node->userData);
    REDASkiplist_deleteNode(&self->classIndex, node);
    return cls;
}

int MOXXMLParser_addUserEnvironmentVariable(MOXXMLParser *self, const char *name,
                                            const char *value) {
    // The count is stored only after both copies have succeeded. After a failure the array may be
    // one entry longer, but that entry lies beyond variableCount, where neither finalize nor the
    // expansion looks, and the next call reuses it.
    const int count = self->variableCount + 1;
    if (!MOXOsapiHeap_reallocateArray(&self->variables, count, struct MOXXMLProperty)) {
        MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, count, 16);
        return 0;
    }
    MOXXMLProperty &entry = self->variables[count - 1];
    entry.name = REDAString_duplicate(name);
    if (entry.name == nullptr) {
        MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s, "copy variable name");
        return 0;
    }
    entry.value = REDAString_duplicate(value);
    if (entry.value == nullptr) {
        MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s, "copy variable value");
        MOXOsapiHeap_freeString(entry.name);
        entry.name = nullptr;
        return 0;
    }
    self->variableCount = count;
    return 1;
}

MOXXMLObject *MOXXMLParser_parseFromFile_ex(MOXXMLParser *self, const char **dtdStrings,
                                            int dtdStringCount, int lenient, const char *fileName,
                                            MOXXMLObject *root, void *userParam) {
    // Cleared before anything can fail, so a version from an earlier document is not reported for
    // this one.
    if (self->lastXmlVersion != nullptr) {
        MOXOsapiHeap_freeString(self->lastXmlVersion);
        self->lastXmlVersion = nullptr;
    }
    char path[kFileNameMax + 1];
    if (!trimFileName(path, fileName)) {
        MOXXMLLog_templateAt(MOX_LOG_BIT_EXCEPTION, MOX_XML_SUBMODULE_MASK_PARSER,
                             &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "file name");
        // This return comes before beginParse, so the root and status of the previous parse stay
        // in place.
        return nullptr;
    }
    beginParse(self, dtdStrings, dtdStringCount, lenient, root, userParam);
    self->context.baseFormat = 0;
    // Binary mode hands expat the bytes unchanged, which it needs to detect the encoding itself.
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        MOXOsapiUtility_reportFileErrnoI(__func__, MOX_LOG_BIT_EXCEPTION,
                                         MOX_LOG_FAILED_TO_OPEN_FILE_TEMPLATE.id,
                                         MOX_LOG_FAILED_TO_OPEN_FILE_TEMPLATE.format, path);
        return endParse(self, false, root != nullptr);
    }
    bool ok = createExpatParser(self) && feedFile(self, file, fileName);
    freeExpatParser(self);
    // A failed close turns a successful parse into a failed one, and a newly built tree is then
    // freed by endParse.
    if (std::fclose(file) != 0) {
        MOXOsapiUtility_reportFileErrnoI(__func__, MOX_LOG_BIT_EXCEPTION,
                                         MOX_LOG_FAILED_TO_CLOSE_FILE_TEMPLATE.id,
                                         MOX_LOG_FAILED_TO_CLOSE_FILE_TEMPLATE.format, path);
        ok = false;
    }
    return endParse(self, ok, root != nullptr);
}

MOXXMLObject *MOXXMLParser_parseFromFile(MOXXMLParser *self, const char **dtdStrings,
                                         int dtdStringCount, const char *fileName,
                                         MOXXMLObject *root, void *userParam) {
    // The 0 selects the strict mode, in which undeclared attributes and tags fail the parse.
    return MOXXMLParser_parseFromFile_ex(self, dtdStrings, dtdStringCount, 0, fileName, root,
                                         userParam);
}

MOXXMLObject *MOXXMLParser_parseFromString_ex(MOXXMLParser *self, const char **dtdStrings,
                                              int dtdStringCount, int lenient, const char **strings,
                                              int stringCount, MOXXMLObject *root,
                                              void *userParam) {
    if (self->lastXmlVersion != nullptr) {
        MOXOsapiHeap_freeString(self->lastXmlVersion);
        self->lastXmlVersion = nullptr;
    }
    beginParse(self, dtdStrings, dtdStringCount, lenient, root, userParam);
    MOXXMLContext_resetContextLineNumber(&self->context);
    // With nothing to parse, a root passed in by the caller is returned as a success, while a call
    // without one fails. No expat parser is created in either case.
    if (stringCount <= 0) {
        return endParse(self, root != nullptr, root != nullptr);
    }
    const bool ok = createExpatParser(self) && feedStrings(self, strings, stringCount);
    return endParse(self, ok, root != nullptr);
}

MOXXMLObject *MOXXMLParser_parseFromString(MOXXMLParser *self, const char **dtdStrings,
                                           int dtdStringCount, const char **strings,
                                           int stringCount, MOXXMLObject *root, void *userParam) {
    return MOXXMLParser_parseFromString_ex(self, dtdStrings, dtdStringCount, 0, strings,
                                           stringCount, root, userParam);
}

MOXXMLObject *MOXXMLParser_getRoot(const MOXXMLParser *self) {
    return self->root;
}

const char *MOXXMLParser_getLastXmlVersion(const MOXXMLParser *self) {
    return self->lastXmlVersion;
}

void MOXXMLParser_freeDOM(MOXXMLParser *self, MOXXMLObject *object) {
    if (object == nullptr) {
        return;
    }
    // The parser's own pointer is cleared first so that it does not dangle once the class has
    // deleted the object.
    if (self->root == object) {
        self->root = nullptr;
    }
    object->extensionClass->deleteObject(object);
}

void MOXXMLParser_freeDomResources(MOXXMLParser *self, int keepRoot) {
    // The list is emptied from the innermost open object outwards, so the last one removed is the
    // outermost. During a fresh parse that may be the only pointer to the tree, because p->root is
    // set only at the end tag.
    MOXXMLObject *outermost = nullptr;
    while (REDAInlineList_getSize(&self->processingList) > 0) {
        outermost = MOXXMLParser_removeLastObjectFromProcessingList(self);
        if (outermost == nullptr) {
            MOXXMLLog_formatAt(MOX_LOG_BIT_EXCEPTION, MOX_XML_SUBMODULE_MASK_PARSER,
                               "%s: getLast should NOT return NULL\n",
                               "MOXXMLParser_freeDomResources");
            return;
        }
    }
    // The caller's root stays alive, along with the children that were added to it before the
    // failure.
    if (keepRoot) {
        return;
    }
    if (outermost != nullptr) {
        // The outermost open object holds every other open one.
        if (outermost != self->root) {
            MOXXMLParser_freeDOM(self, outermost);
        }
    }
    if (self->root != nullptr) {
        MOXXMLParser_freeDOM(self, self->root);
    }
    self->root = nullptr;
}

// The order of the steps matters: the nesting limit and the DTD check come before context.depth is
// raised, and onEndTag mirrors this. Nesting therefore counts skipped elements too, while depth
// counts only those that are processed.
void MOXXMLParser_onStartTag(void *data, const char *tag, const char **attributes) {
    MOXXMLParser *p = parserOf(data);
    if (p->context.error) {
        return;
    }
    if (++p->nesting > MOX_XML_PARSER_NESTING_MAX) {
        MOXXMLLog_parserException(&MOXXML_LOG_PARSER_PARSE_FAILURE_ds, lineOf(p),
                                  "element nesting too deep");
        fail(p);
        return;
    }
    if (p->validate && checkStartTag(p, tag, attributes) <= 0) {
        return;
    }
    // Text collected before a child element is dropped. In <a>x<b/>y</a> the end tag of a sees
    // only "y", since b's start discards the "x".
    p->textLength = 0;
    ++p->context.depth;
    if (p->context.depth == 1 && !storeVersion(p, attributes)) {
        fail(p);
        return;
    }
    MOXXMLAttributeDescriptor list{};
    if (!MOXXMLAttributeDescriptor_initialize(&list, attributes, p->variables, p->variableCount)) {
        MOXXMLLog_parserException(&MOXXML_LOG_PARSER_PARSE_FAILURE_ds, lineOf(p),
                                  "error initializing MOXXMLAttributeDescriptor");
        fail(p);
        return;
    }
    MOXXMLExtensionClass *cls = MOXXMLParser_findExtensionClass(p, tag);
    if (cls == nullptr) {
        // A tag without a class is treated as part of the innermost open object, whose class may
        // handle it in onStartTag. If no object is open, the tag is ignored.
        MOXXMLObject *open = MOXXMLParser_getLastObjectInProcessingList(p);
        if (open != nullptr && open->extensionClass->onStartTag != nullptr) {
            open->extensionClass->onStartTag(
                open, tag, MOXXMLAttributeDescriptor_getAttributeList(&list), &p->context);
        }
    } else {
        startObject(p, cls, tag, &list);
    }
    // startObject returns here on its error paths as well, so the list is released in this one
    // place. The strings taken from it must not be kept beyond this point.
    MOXXMLAttributeDescriptor_finalize(&list);
}

void MOXXMLParser_onCharacterData(void *data, const char *text, int length) {
    MOXXMLParser *p = parserOf(data);
    if (p->context.error || length <= 0) {
        return;
    }
    // expat may deliver one run of text in several calls, so the pieces are appended. Because
    // textLength never exceeds the maximum, the subtraction cannot go negative, and comparing this
    // way avoids adding two numbers that could overflow.
    if (length > MOX_XML_TEXT_MAX - p->textLength) {
        MOXXMLLog_parserException(&MOXXML_LOG_PARSER_INTERNAL_FAILURE_ds,
                                  static_cast<int>(XML_GetCurrentLineNumber(p->expatParser)),
                                  "text too long");
        fail(p);
        return;
    }
    std::memcpy(p->text + p->textLength, text, static_cast<size_t>(length));
    p->textLength += length;
}

void MOXXMLParser_onEndTag(void *data, const char *tag) {
    MOXXMLParser *p = parserOf(data);
    if (p->context.error) {
        return;
    }
    --p->nesting;
    // The buffer is terminated only now, when the text is complete. The length is reset at once,
    // but the characters stay valid for the hooks below, since the trimmed pointer leads into the
    // same buffer.
    p->text[p->textLength] = '\0';
    p->textLength = 0;
    char *text = MOXXMLHelper_strTrim(p->text);
    // Variables are expanded before the DTD check, so the check sees the final text. The search
    // for "$(" spares ordinary text the call.
    if (text[0] != '\0' && std::strstr(text, "$(") != nullptr &&
        MOXXMLHelper_expandEnvironmentVariables(text, p->variables, p->variableCount) == nullptr) {
        MOXXMLLog_parserException(&MOXXML_LOG_PARSER_INTERNAL_FAILURE_ds, lineOf(p),
                                  "error expanding environment variable");
        fail(p);
        return;
    }
    if (p->validate && (!checkEndTag(p, tag, text) || p->context.error)) {
        return;
    }
    MOXXMLObject *open = MOXXMLParser_getLastObjectInProcessingList(p);
    if (open != nullptr) {
        // A matching tag closes the open object. At depth 1 the object is closed whatever its tag,
        // because a root passed in by the caller may have been opened by an element with another
        // tag.
        if (std::strcmp(MOXXMLObject_getTagName(open), tag) == 0 || p->context.depth == 1) {
            MOXXMLParser_removeLastObjectFromProcessingList(p);
            const bool empty = REDAInlineList_getSize(&p->processingList) == 0;
            // A document's own root is published here, before its onEndTag hook runs. If there was
            // a root already, it has only been reopened, and its hook is not called again.
            if (empty && p->root == nullptr) {
                p->root = open;
            } else if (empty) {
                --p->context.depth;
                return;
            }
            if (open->extensionClass->onEndTag != nullptr) {
                open->extensionClass->onEndTag(open, tag, text, &p->context);
            }
        } else if (open->extensionClass->onEndTag != nullptr) {
            // The element had no class, so its text goes to the enclosing object. In
            // <lib><x>5</x></lib> with a class for lib only, lib's hook gets "x" with "5" first,
            // and then "lib" with an empty text.
            open->extensionClass->onEndTag(open, tag, text, &p->context);
        }
    }
    // Lowered after the hooks, so they see the depth of the element that is ending.
    --p->context.depth;
}

void MOXXMLParser_onProcessingInstruction(void *data, const char *target, const char *text) {
    MOXXMLParser *p = parserOf(data);
    if (text == nullptr || target == nullptr) {
        return;
    }
    // Sets the line that messages refer to when the text is a fragment of a larger document. For a
    // value of 120 the context is given 119. A value that is not a number is logged but does not
    // fail the parse.
    if (std::strcmp(target, "mox-linenumber") == 0) {
        if (std::strcmp(text, "END-OF-XML-FRAGMENT") == 0) {
            MOXXMLContext_resetContextLineNumber(&p->context);
            return;
        }
        long long line = 0;
        if (std::sscanf(text, "%lld", &line) != 1) {
            MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s, "set line context");
            return;
        }
        MOXXMLContext_setContextLineNumber(&p->context, static_cast<int>(line - 1));
        return;
    }
    if (REDAString_iCompare(target, "mox-baseformat") == 0) {
        // The context stores 1 for HEX, 2 for DEC and 0 when no base is set. Any other value fails
        // the parse, unlike a bad line number.
        if (REDAString_iCompare(text, "HEX") == 0) {
            p->context.baseFormat = 1;
        } else if (REDAString_iCompare(text, "DEC") == 0) {
            p->context.baseFormat = 2;
        } else {
            p->context.baseFormat = 0;
            fail(p);
            MOXXMLLog_parserException(&MOXXML_LOG_PARSER_INVALID_PI_BASE_FORMAT_VALUE, text,
                                      "mox-baseformat");
        }
    }
}

int MOXXMLParser_onExternalEntityRef(XML_ParserStruct *expatParser, const char *context,
                                     const char *, const char *systemId, const char *) {
    auto *p = parserOf(XML_GetUserData(expatParser));
    const bool haveStrings = p->dtdStrings != nullptr && p->dtdStringCount > 0;
    // expat passes a context only for general entities. Returning XML_STATUS_ERROR from here makes
    // the running XML_Parse fail.
    if (context != nullptr) {
        return XML_STATUS_ERROR; // a general entity in content
    }
    if (systemId != nullptr) {
        // Only the DOCTYPE's external subset, once; a parameter entity is
        // refused.
        if (p->doctypeAccepted || p->doctypeSystemId == nullptr ||
            std::strcmp(systemId, p->doctypeSystemId) != 0) {
            return XML_STATUS_ERROR;
        }
        p->doctypeAccepted = 1;
    }
    // expat asked only because of the foreign DTD setting: the document names no DTD and the
    // caller gave none, so it is parsed without validation.
    if (!haveStrings && systemId == nullptr) {
        p->validate = 0;
        return XML_STATUS_OK;
    }
    // The caller's DTD holds for every document; a DOCTYPE's file is read
    // only without it.
    const int read = haveStrings ? MOXXMLDtdParser_parse(&p->dtdParser, expatParser, context,
                                                         p->dtdStringCount, p->dtdStrings, nullptr)
                                 : MOXXMLDtdParser_parse(&p->dtdParser, expatParser, context, 0,
                                                         nullptr, systemId);
    if (!read) {
        MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s, "parse DTD");
        return XML_STATUS_ERROR;
    }
    // Set before the first element arrives, so the DTD stack starts empty and sees every start tag
    // with its end tag. For a document without a DOCTYPE and two caller strings, systemId is null,
    // both strings are read, and validation is on from the root element.
    p->validate = 1;
    return XML_STATUS_OK;
}

} // extern "C"
