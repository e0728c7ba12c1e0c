// Text helpers, "$(name)" expansion, line numbers of the parse context and
// the parser's list of open objects.
#include <cctype>
#include <cstddef>
#include <cstring>
#include <expat.h>

#include "log/XMLLog.h"
#include "osapi/osapi_environment.h"
#include "xml/xml_extensionClass.h"
#include "xml/xml_parser.h"

namespace {

// Substitutions one text may take; a variable whose value holds its own
// reference would otherwise be substituted for ever.
constexpr int kMaxSubstitutions = 1024;

// The node lies inside the object, so stepping back by its offset gives the object, wherever the
// member is placed.
MOXXMLObject *objectOfProcessingNode(REDAInlineListNode *node) {
    return reinterpret_cast<MOXXMLObject *>(reinterpret_cast<char *>(node) -
                                            offsetof(MOXXMLObject, processingNode));
}

// The value of the variable: the environment's, else the last registration.
const char *variableValue(char (&buffer)[MOX_OSAPI_ENV_VAR_OR_FILE_BUFFER_SIZE], const char *name,
                          const MOXXMLProperty *variables, int count) {
    const char *value = MOXOsapi_envVarOrFileGet(buffer, sizeof(buffer), name, nullptr, ' ', '#');
    if (value != nullptr) {
        return value;
    }
    for (int i = count - 1; variables != nullptr && i >= 0; --i) {
        if (std::strcmp(variables[i].name, name) == 0) {
            return variables[i].value;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

// std::isspace is defined just for EOF and the unsigned char range. Where char is signed, bytes
// 0x80 to 0xFE arrive below -1 and get 0 here instead of reaching it.
int MOXXMLHelper_isspace(int c) {
    if (c < -1 || c > 255) {
        return 0;
    }
    return std::isspace(c);
}

// The array alternates names and values and ends with a null in the place of a name. A null array
// counts as 0.
int MOXXMLHelper_getAttributeCount(const char **attributes) {
    int count = 0;
    while (attributes != nullptr && attributes[2 * count] != nullptr) {
        ++count;
    }
    return count;
}

// The first match wins. Null means the name is absent or its value is null.
const char *MOXXMLHelper_getAttribute(const char **attributes, const char *name) {
    for (int i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
        if (std::strcmp(attributes[i], name) == 0) {
            return attributes[i + 1];
        }
    }
    return nullptr;
}

// Trims in place. For two spaces, "ab" and one space, start is 2, the move brings the rest with
// its terminator to the front, and the loop cuts the last space. Text of spaces alone becomes
// empty.
char *MOXXMLHelper_strTrim(char *text) {
    size_t start = 0;
    while (text[start] != '\0' && MOXXMLHelper_isspace(text[start])) {
        ++start;
    }
    size_t length = std::strlen(text + start);
    std::memmove(text, text + start, length + 1);
    while (length > 0 && MOXXMLHelper_isspace(text[length - 1])) {
        text[--length] = '\0';
    }
    return text;
}

// Searches from the front again after each substitution, so references inside a value are expanded
// too. The buffer must hold MOX_XML_TEXT_MAX characters and a terminator. Null means failure, and
// the text may then contain earlier substitutions.
char *MOXXMLHelper_expandEnvironmentVariables(char *text, const MOXXMLProperty *variables,
                                              int variableCount) {
    char buffer[MOX_OSAPI_ENV_VAR_OR_FILE_BUFFER_SIZE];
    for (int substitutions = 0;; ++substitutions) {
        char *open = std::strstr(text, "$(");
        if (open == nullptr) {
            return text;
        }
        char *close = std::strchr(open + 2, ')');
        if (close == nullptr) {
            return nullptr;
        }
        // Reached by a 1025th reference, after 1024 substitutions.
        if (substitutions == kMaxSubstitutions) {
            MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s,
                                      "too many environment variable substitutions");
            return nullptr;
        }
        // The name is read in place, its ')' briefly replaced by the end.
        const char *name = open + 2;
        *close = '\0';
        const char *value = variableValue(buffer, name, variables, variableCount);
        if (value == nullptr) {
            MOXXMLLog_parserException(&MOXXML_LOG_PARSER_ENV_VAR_NOT_DEFINED_s, name);
            *close = ')';
            return nullptr;
        }
        const size_t valueLength = std::strlen(value);
        const size_t referenceLength = static_cast<size_t>(close - open) + 1;
        // Added up in two parts, because the text is cut at the ')' for now. With X as 12, a$(X)b
        // has length 5 + 1 = 6, the reference takes 4 and the value 2, so a12b has 4 characters.
        const size_t length = static_cast<size_t>(close - text) + 1 + std::strlen(close + 1);
        if (length - referenceLength + valueLength > MOX_XML_TEXT_MAX) {
            MOXXMLLog_formatAt(MOX_LOG_BIT_EXCEPTION, MOX_XML_SUBMODULE_MASK_PARSER,
                               "%s: value of '%s' too long\n",
                               "MOXXMLHelper_expandEnvironmentVariables", name);
            *close = ')';
            return nullptr;
        }
        *close = ')';
        char *tail = close + 1;
        // The tail moves first, terminator included, since writing a longer value first would
        // overwrite it. The ranges can overlap, hence memmove.
        std::memmove(open + valueLength, tail, std::strlen(tail) + 1);
        std::memcpy(open, value, valueLength);
    }
}

int MOXXMLContext_getCurrentLineNumber(const MOXXMLContext *self) {
    const int line = self->expatParser != nullptr && *self->expatParser != nullptr
                         ? static_cast<int>(XML_GetCurrentLineNumber(*self->expatParser))
                         : 0;
    return self->contextLine + line - self->baseLine;
}

void MOXXMLContext_setContextLineNumber(MOXXMLContext *self, int line) {
    self->contextLine = line;
    self->baseLine = self->expatParser != nullptr && *self->expatParser != nullptr
                         ? static_cast<int>(XML_GetCurrentLineNumber(*self->expatParser))
                         : 0;
}

void MOXXMLContext_resetContextLineNumber(MOXXMLContext *self) {
    self->contextLine = 0;
    self->baseLine = 0;
}

MOXXMLObject *MOXXMLParser_getLastObjectInProcessingList(const MOXXMLParser *self) {
    REDAInlineListNode *node = REDAInlineList_getLast(&self->processingList);
    return node != nullptr ? objectOfProcessingNode(node) : nullptr;
}

// Links through the node inside the object, so an object can be in the list just once at a time.
void MOXXMLParser_addObjectToProcessingList(MOXXMLParser *self, MOXXMLObject *object) {
    REDAInlineList_addNodeToBackEA(&self->processingList, &object->processingNode);
}

// Makes the list work as a stack: the object added last leaves first. It is unlinked but not
// freed, and an empty list gives null.
MOXXMLObject *MOXXMLParser_removeLastObjectFromProcessingList(MOXXMLParser *self) {
    MOXXMLObject *last = MOXXMLParser_getLastObjectInProcessingList(self);
    if (last != nullptr) {
        REDAInlineList_removeNodeEA(&self->processingList, &last->processingNode);
    }
    return last;
}

} // extern "C"
