// The declared elements and attributes of a DTD, read through a second
// expat parser, and the search of a content model.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expat.h>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

#include "log/XMLLog.h"
#include "osapi/osapi_file.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "reda/reda_string.h"
#include "reda/skiplistSearch.hpp"
#include "xml/xml_dtd.h"
#include "xml/xml_object.h"

namespace {

// Reads a DTD, from strings or from a file, into a skip list of elements that hold expat's content
// model and a list of attributes. A parse drops the previous result, creates an expat parser from
// the document's parser and feeds it in chunks, while the declaration handlers fill the list.
// Handlers return nothing to expat, so they report failure through the error flag, which is
// checked before each chunk and after the last. The content models are freed through the expat
// parser that built them, so elements must be deleted before that parser is.
constexpr int kChunk = 2048;
// The largest DTD file read.
constexpr off_t kMaxDtdFileSize = 1 << 20;

void reportOpenFailure(const char *fileName) {
    MOXOsapiUtility_reportFileErrnoI("MOXXMLDtdParser_parse", MOX_LOG_BIT_EXCEPTION,
                                     MOX_LOG_FAILED_TO_OPEN_FILE_TEMPLATE.id,
                                     MOX_LOG_FAILED_TO_OPEN_FILE_TEMPLATE.format, fileName);
}

// A file named by a document: opened without blocking (a FIFO would stall
// the parse) and read only when it is a regular file of at most 1 MiB.
FILE *openDtdFile(const char *fileName) {
    const int fd = fileName != nullptr ? ::open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) {
        reportOpenFailure(fileName != nullptr ? fileName : "");
        return nullptr;
    }
    struct stat status {};
    // The check runs on the open descriptor, not on the name, so the file tested is the file read
    // even if the name is pointed elsewhere meanwhile. A size of exactly 1048576 bytes still
    // passes.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxDtdFileSize) {
        ::close(fd);
        // A refused file has no errno of its own, so one is set for the report, after close, which
        // may change errno itself.
        errno = EINVAL;
        reportOpenFailure(fileName);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both; a failed fdopen leaves the
    // descriptor to be closed here.
    FILE *file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        reportOpenFailure(fileName);
    }
    return file;
}

// A null text gives a null copy and is no failure. The flag is only ever cleared, so one flag can
// gather the outcome of several copies.
char *copyOrNull(const char *text, bool *ok) {
    if (text == nullptr) {
        return nullptr;
    }
    char *copy = REDAString_duplicate(text);
    *ok = *ok && copy != nullptr;
    return copy;
}

const char *elementName(const MOXXMLDtdElement *e) {
    return e->contentModel->name;
}

// The DTD may name no further entity: its own parser refuses them all.
int refuseEntity(XML_Parser, const XML_Char *, const XML_Char *, const XML_Char *,
                 const XML_Char *) {
    // Zero tells expat that the entity was not handled, which makes the running XML_Parse fail.
    return XML_STATUS_ERROR;
}

// A handler's failure does not stop expat, so the flag is tested here before more data goes in. A
// failure during the last chunk is left for MOXXMLDtdParser_parse to find.
int feed(MOXXMLDtdParser *self, const char *data, int length, bool final) {
    if (self->error) {
        MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s, "read DTD file");
        return 0;
    }
    if (XML_Parse(self->expatParser, data, length, final ? 1 : 0) == XML_STATUS_ERROR) {
        MOXXMLLog_parserException(&MOXXML_LOG_DTD_PARSER_PARSE_FAILURE_ds,
                                  static_cast<int>(XML_GetCurrentLineNumber(self->expatParser)),
                                  XML_ErrorString(XML_GetErrorCode(self->expatParser)));
        return 0;
    }
    return 1;
}

// Feeds the strings as one continuous text. A string of 5000 characters goes in as 2048, 2048 and
// 904, one of exactly 2048 as 2048 and 0. The remainder is fed even when empty, because that of
// the last string carries the final flag.
int feedStrings(MOXXMLDtdParser *self, int count, const char **strings) {
    for (int i = 0; i < count; ++i) {
        const char *s = strings[i] != nullptr ? strings[i] : "";
        size_t left = std::strlen(s);
        while (left >= static_cast<size_t>(kChunk)) {
            if (!feed(self, s, kChunk, false)) {
                return 0;
            }
            s += kChunk;
            left -= kChunk;
        }
        if (!feed(self, s, static_cast<int>(left), i == count - 1)) {
            return 0;
        }
    }
    return 1;
}

// A file of exactly 2048 bytes fills the first read without meeting its end; the second read then
// returns 0 bytes and becomes an empty final feed. A file of 3000 bytes goes in as 2048 and a
// final 952.
int feedFile(MOXXMLDtdParser *self, FILE *file) {
    char chunk[kChunk];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof(chunk), file);
        if (std::ferror(file)) {
            MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s, "read configuration file");
            return 0;
        }
        const bool final = std::feof(file) != 0;
        if (!feed(self, chunk, static_cast<int>(n), final)) {
            return 0;
        }
        if (final) {
            return 1;
        }
    }
}

} // namespace

extern "C" {

int MOXXMLDtdElement_compare(const void *left, const void *right) {
    return std::strcmp(elementName(static_cast<const MOXXMLDtdElement *>(left)),
                       elementName(static_cast<const MOXXMLDtdElement *>(right)));
}

// On success the element owns the model, whose name must be a heap string, since deletion frees it
// as one. On failure the model stays with the caller.
MOXXMLDtdElement *MOXXMLDtdElement_new(XML_cp *model, XML_ParserStruct *owner) {
    MOXXMLDtdElement *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct MOXXMLDtdElement)) {
        MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                  static_cast<int>(sizeof(MOXXMLDtdElement)));
        return nullptr;
    }
    self->expatParser = owner;
    self->contentModel = model;
    REDAInlineList_initialize(&self->attributes);
    return self;
}

void MOXXMLDtdElement_delete(MOXXMLDtdElement *self) {
    if (self == nullptr) {
        return;
    }
    if (self->contentModel != nullptr) {
        // The name was allocated apart from expat's block, so it is freed by itself and cleared
        // before expat frees the model.
        MOXOsapiHeap_freeString(const_cast<XML_Char *>(self->contentModel->name));
        self->contentModel->name = nullptr;
        XML_FreeContentModel(self->expatParser, self->contentModel);
    }
    while (REDAInlineListNode *node = REDAInlineList_getFirst(&self->attributes)) {
        // The node is part of the attribute's own memory, so it must leave the list before the
        // attribute is freed. The cast back requires the node to be the first member.
        REDAInlineList_removeNodeEA(&self->attributes, node);
        MOXXMLDtdAttribute_delete(reinterpret_cast<MOXXMLDtdAttribute *>(node));
    }
    MOXOsapiHeap_freeStructure(self);
}

// The element owns the attribute from here on. Names are not checked for duplicates; a lookup
// returns the one added first.
int MOXXMLDtdElement_addAttribute(MOXXMLDtdElement *self, MOXXMLDtdAttribute *attribute) {
    REDAInlineList_addNodeToBackEA(&self->attributes, &attribute->node);
    return 1;
}

// Tells whether the element accepts the attribute; the out pointer is optional and is left
// untouched on 0. must_interpret is accepted without a declaration, and then the result is 1 with
// a null attribute, so callers must test the pointer before using it.
int MOXXMLDtdElement_getAttribute(MOXXMLDtdAttribute **attribute, const MOXXMLDtdElement *self,
                                  const char *name) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&self->attributes); n != nullptr;
         n = n->next) {
        auto *a = reinterpret_cast<MOXXMLDtdAttribute *>(n);
        if (std::strcmp(a->name, name) == 0) {
            if (attribute != nullptr) {
                *attribute = a;
            }
            return 1;
        }
    }
    if (std::strcmp(name, "must_interpret") == 0) {
        if (attribute != nullptr) {
            *attribute = nullptr;
        }
        return 1;
    }
    return 0;
}

XML_cp *MOXXMLDtdElement_findDescendant(const MOXXMLDtdElement *self, const char *tag) {
    return MOX_XML_Content_findDescendant(self->contentModel, tag);
}

// Compares the names of nodes below the start node but not its own, which matters because a
// declared element's root carries the element's name. For (a,(b,c),d) and the name c, the root is
// opened, a is passed over, the unnamed inner group is opened, b is passed over and c is returned.
// Running out of memory returns null, just like no match.
XML_cp *MOX_XML_Content_findDescendant(XML_cp *node, const char *name) {
    // Depth first over the children, with the open groups on a heap stack:
    // expat accepts content models far deeper than the thread's stack.
    struct Position {
        XML_cp *group;
        unsigned int next;
    };
    Position *open = nullptr;
    int capacity = 0;
    int top = 0;
    XML_cp *found = nullptr;
    XML_cp *group = node;
    while (group != nullptr) {
        if (top == capacity) {
            const int grown = capacity == 0 ? 16 : capacity * 2;
            if (!MOXOsapiHeap_reallocateArray(&open, grown, struct Position)) {
                MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, grown,
                                          static_cast<int>(sizeof(Position)));
                break;
            }
            capacity = grown;
        }
        open[top++] = {group, 0};
        group = nullptr;
        while (top > 0 && group == nullptr && found == nullptr) {
            Position &p = open[top - 1];
            if (p.next >= p.group->numchildren) {
                --top;
                continue;
            }
            // The position moves on before the child is examined, so when an inner group is
            // exhausted and popped, its parent resumes at the next sibling.
            XML_cp *child = &p.group->children[p.next++];
            // An unnamed child is a group: setting group ends the inner loop and lets the outer
            // loop push it. If group stays null, the outer loop ends too, on a match or with an
            // empty stack.
            if (child->name == nullptr) {
                group = child;
            } else if (std::strcmp(child->name, name) == 0) {
                found = child;
            }
        }
    }
    if (open != nullptr) {
        MOXOsapiHeap_freeArray(open);
    }
    return found;
}

// Copies its texts, as expat's strings last only for the handler call. A null type or default is
// accepted, a null name is not.
MOXXMLDtdAttribute *MOXXMLDtdAttribute_new(const char *name, const char *type,
                                           const char *defaultValue, int required) {
    MOXXMLDtdAttribute *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct MOXXMLDtdAttribute)) {
        MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                  static_cast<int>(sizeof(MOXXMLDtdAttribute)));
        return nullptr;
    }
    bool ok = true;
    self->name = copyOrNull(name, &ok);
    self->type = copyOrNull(type, &ok);
    self->defaultValue = copyOrNull(defaultValue, &ok);
    self->required = required;
    // Tested after all three fields are set, so the ordinary delete can clean up whichever copies
    // succeeded.
    if (!ok || self->name == nullptr) {
        MOXXMLDtdAttribute_delete(self);
        return nullptr;
    }
    return self;
}

void MOXXMLDtdAttribute_delete(MOXXMLDtdAttribute *self) {
    if (self == nullptr) {
        return;
    }
    for (char *text : {self->name, self->type, self->defaultValue}) {
        if (text != nullptr) {
            MOXOsapiHeap_freeString(text);
        }
    }
    MOXOsapiHeap_freeStructure(self);
}

// The state is read before anything is set, so the structure must be zeroed or finalized before
// the first call. A call on an initialized parser keeps its elements and returns 1.
int MOXXMLDtdParser_initialize(MOXXMLDtdParser *self) {
    if (self->initialized == MOX_XML_INITIALIZED) {
        return 1;
    }
    *self = MOXXMLDtdParser{};
    if (!REDASkiplist_newDefaultAllocator(&self->elementIndexDescription, 14, 6)) {
        MOXXMLLog_parserException(&MOX_LOG_CREATION_FAILURE_s, "skip list description");
        return 0;
    }
    if (!REDASkiplist_init(&self->elementIndex, &self->elementIndexDescription,
                           MOXXMLDtdElement_compare, nullptr, 0, 0)) {
        MOXXMLLog_parserException(&MOX_LOG_INIT_FAILURE_s, "element list");
        REDASkiplist_deleteDefaultAllocator(&self->elementIndexDescription);
        return 0;
    }
    self->initialized = MOX_XML_INITIALIZED;
    return 1;
}

void MOXXMLDtdParser_deleteElements(MOXXMLDtdParser *self) {
    while (REDASkiplistNode *node = REDASkiplist_removeFirstNodeEA(&self->elementIndex)) {
        auto *element = static_cast<MOXXMLDtdElement *>(node->userData);
        REDASkiplist_deleteNode(&self->elementIndex, node);
        MOXXMLDtdElement_delete(element);
    }
}

void MOXXMLDtdParser_finalize(MOXXMLDtdParser *self) {
    if (self->initialized != MOX_XML_INITIALIZED) {
        return;
    }
    MOXXMLDtdParser_deleteElements(self);
    if (self->expatParser != nullptr) {
        XML_ParserFree(self->expatParser);
        self->expatParser = nullptr;
    }
    REDASkiplist_finalize(&self->elementIndex);
    REDASkiplist_deleteDefaultAllocator(&self->elementIndexDescription);
    self->initialized = MOX_XML_FINALIZED;
}

// Builds a throwaway key around the name, which is enough because MOXXMLDtdElement_compare reads
// nothing but the model's name. Null means not declared.
MOXXMLDtdElement *MOXXMLDtdParser_getElement(const MOXXMLDtdParser *self, const char *name) {
    XML_cp model{};
    model.name = const_cast<XML_Char *>(name);
    MOXXMLDtdElement key{};
    key.contentModel = &model;
    return pavo::reda::skiplistFindRecord<MOXXMLDtdElement>(&self->elementIndex, &key);
}

// Expat hands the model over to its handler, so each path here either stores it in an element or
// frees it. A second declaration of a name fails the parse instead of replacing the first.
void MOXXMLDtdParser_onElementDecl(void *data, const char *name, XML_cp *model) {
    auto *self = static_cast<MOXXMLDtdParser *>(data);
    if (name == nullptr) {
        MOXXMLLog_logAt(MOX_LOG_BIT_FATAL_ERROR, MOX_XML_SUBMODULE_MASK_PARSER,
                        &MOX_LOG_PRECONDITION_FAILURE);
        XML_FreeContentModel(self->expatParser, model);
        self->error = 1;
        return;
    }
    if (MOXXMLDtdParser_getElement(self, name) != nullptr) {
        MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_ss, "Element already exists: ", name);
        XML_FreeContentModel(self->expatParser, model);
        self->error = 1;
        return;
    }
    char *copy = REDAString_duplicate(name);
    if (copy == nullptr) {
        MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                                  static_cast<int>(std::strlen(name)));
        XML_FreeContentModel(self->expatParser, model);
        self->error = 1;
        return;
    }
    // The root of expat's model has no name of its own, so its slot takes the element's.
    model->name = copy;
    MOXXMLDtdElement *element = MOXXMLDtdElement_new(model, self->expatParser);
    if (element == nullptr) {
        MOXXMLLog_parserException(&MOX_LOG_CREATION_FAILURE_s, "element");
        MOXOsapiHeap_freeString(copy);
        model->name = nullptr;
        XML_FreeContentModel(self->expatParser, model);
        self->error = 1;
        return;
    }
    int existed = 0;
    // The lookup above already excluded a duplicate, so existed is not read. On failure, deleting
    // the element frees the model and the name with it.
    if (REDASkiplist_assertNodeEA(&self->elementIndex, &existed, element, 0, 0) == nullptr) {
        MOXXMLLog_parserException(&MOX_LOG_ADD_FAILURE_s, "element");
        MOXXMLDtdElement_delete(element);
        self->error = 1;
    }
}

// An ATTLIST must come after the ELEMENT it names: in the reverse order the lookup finds nothing
// and the parse fails.
void MOXXMLDtdParser_onAttlistDecl(void *data, const char *elementName, const char *attributeName,
                                   const char *type, const char *defaultValue, int required) {
    auto *self = static_cast<MOXXMLDtdParser *>(data);
    MOXXMLDtdElement *element = MOXXMLDtdParser_getElement(self, elementName);
    if (element == nullptr) {
        MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s, "Element not found");
        self->error = 1;
        return;
    }
    MOXXMLDtdAttribute *attribute =
        MOXXMLDtdAttribute_new(attributeName, type, defaultValue, required);
    if (attribute == nullptr) {
        MOXXMLLog_parserException(&MOX_LOG_CREATION_FAILURE_s, "attribute");
        self->error = 1;
        return;
    }
    MOXXMLDtdElement_addAttribute(element, attribute);
}

// Strings win over the file: fileName is opened just when strings is null. The expat parser is
// kept after the parse for freeing the models. After a failed feed, elements declared before it
// stay listed until the next parse or finalize.
int MOXXMLDtdParser_parse(MOXXMLDtdParser *self, XML_ParserStruct *documentParser,
                          const char *context, int stringCount, const char **strings,
                          const char *fileName) {
    MOXXMLDtdParser_deleteElements(self);
    if (self->expatParser != nullptr) {
        XML_ParserFree(self->expatParser);
        self->expatParser = nullptr;
    }
    FILE *file = nullptr;
    if (strings == nullptr) {
        file = openDtdFile(fileName);
        if (file == nullptr) {
            return 0;
        }
    }
    int ok = 0;
    self->expatParser = XML_ExternalEntityParserCreate(documentParser, context, nullptr);
    if (self->expatParser == nullptr) {
        MOXXMLLog_parserException(&MOX_LOG_CREATION_FAILURE_s, "XML parser");
    } else {
        self->error = 0;
        // The document parser's handlers are inherited: none of them may
        // run with this parser's user data.
        XML_SetUserData(self->expatParser, self);
        XML_SetElementHandler(self->expatParser, nullptr, nullptr);
        XML_SetCharacterDataHandler(self->expatParser, nullptr);
        XML_SetProcessingInstructionHandler(self->expatParser, nullptr);
        XML_SetStartDoctypeDeclHandler(self->expatParser, nullptr);
        XML_SetExternalEntityRefHandler(self->expatParser, refuseEntity);
        XML_SetElementDeclHandler(self->expatParser, MOXXMLDtdParser_onElementDecl);
        XML_SetAttlistDeclHandler(self->expatParser, MOXXMLDtdParser_onAttlistDecl);
        ok = file != nullptr ? feedFile(self, file) : feedStrings(self, stringCount, strings);
        // Catches a handler failure raised during the last chunk, after which no further feed
        // tested the flag.
        if (ok && self->error) {
            MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s, "read DTD file");
            ok = 0;
        }
    }
    if (file != nullptr && std::fclose(file) != 0) {
        MOXOsapiUtility_reportFileErrnoI(__func__, MOX_LOG_BIT_EXCEPTION,
                                         MOX_LOG_FAILED_TO_CLOSE_FILE_TEMPLATE.id,
                                         MOX_LOG_FAILED_TO_CLOSE_FILE_TEMPLATE.format, fileName);
        ok = 0;
    }
    return ok;
}

} // extern "C"
