// Attribute lists of endpoints and participants, encapsulation tokens and the
// properties that hold one value per encapsulation.
#include <cstring>
#include <strings.h>

#include "log/PresLog.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_utility.h"
#include "pres/pres_property.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_string.h"
#include "typePlugin/TypePluginSubmodule.h"

namespace {

// Values up to this length are tokenized in place of a heap copy.
constexpr size_t kInlineTextLength = 512;

struct EncapsulationToken {
    const char *name; // without the "DDS_" prefix
    uint16_t id;
};

// NATIVE is little-endian: the platform is.
constexpr EncapsulationToken kTokens[] = {
    {"ENCAPSULATION_ID_CDR_NATIVE", 1}, {"ENCAPSULATION_ID_CDR_BE", 0},
    {"ENCAPSULATION_ID_CDR_LE", 1},     {"ENCAPSULATION_ID_CDR2_NATIVE", 7},
    {"ENCAPSULATION_ID_CDR2_BE", 6},    {"ENCAPSULATION_ID_CDR2_LE", 7},
};

bool isUnlimited(const char *text) {
    return strcasecmp(text, "LENGTH_UNLIMITED") == 0 ||
           strcasecmp(text, "DDS_LENGTH_UNLIMITED") == 0;
}

// Names match without regard to case and with or without the prefix, so
// "dds_encapsulation_id_cdr_be" gives 0. Anything else is tried as a number, using the full token.
bool tokenId(uint16_t *id, const char *token) {
    const char *bare = strncasecmp(token, "DDS_", 4) == 0 ? token + 4 : token;
    for (const auto &t : kTokens) {
        if (strcasecmp(bare, t.name) == 0) {
            *id = t.id;
            return true;
        }
    }
    return REDAString_strToUnsignedShort(token, id) != 0;
}

// Brackets and commas count the same as spaces and are not checked for balance, so "(0,5),(1,6)"
// and "0 5 1 6" give the same tokens.
bool isSeparator(char c) {
    return c == ' ' || c == '(' || c == ')' || c == ',';
}

// The next token of text, terminated in place; nullptr at the end.
char *nextToken(char **cursor) {
    // Tokens point into the text itself, which must be writable and outlive them. In "(0, 5)" the
    // comma after 0 is overwritten with the terminator, and the cursor moves to the space behind
    // it.
    char *p = *cursor;
    while (*p != '\0' && isSeparator(*p)) {
        ++p;
    }
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    char *token = p;
    while (*p != '\0' && !isSeparator(*p)) {
        ++p;
    }
    // The cursor steps past the terminator only when a separator was overwritten. At the real end
    // it stays put, so later calls keep returning nullptr.
    if (*p != '\0') {
        *p++ = '\0';
    }
    *cursor = p;
    return token;
}

// The pair list: (encapsulation, value) tokens.
int readPairs(int32_t *values, char *text, int32_t count, const uint16_t *ids) {
    // With ids {0, 1, 6, 7}, the text "(0,1024),(6,2048)" sets the first and third values and
    // leaves the others alone. Pairs before a bad one are already stored when 0 is returned.
    char *cursor = text;
    while (char *encapsulation = nextToken(&cursor)) {
        uint16_t id = 0;
        if (!tokenId(&id, encapsulation)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "invalid encapsulation id");
            return 0;
        }
        const char *valueText = nextToken(&cursor);
        if (valueText == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "invalid encapsulation property value");
            return 0;
        }
        // An unlimited value skips the conversion and keeps -1, which is also the lowest number
        // accepted.
        int32_t value = -1;
        if (!isUnlimited(valueText) && (!MOXOsapiUtility_strtol(valueText, &value) || value < -1)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_ss, "invalid encapsulation property value",
                              valueText);
            return 0;
        }
        // An id the caller did not list is ignored without an error. If an encapsulation appears
        // twice in the text, the later pair wins.
        for (int32_t i = 0; i < count; ++i) {
            if (ids[i] == id) {
                values[i] = value;
                break;
            }
        }
    }
    return 1;
}

} // namespace

extern "C" {

int32_t
PRESTypePluginAttributeListHelper_getLength(const struct PRESTypePluginAttributeList *list) {
    return list->length;
}

void *
PRESTypePluginAttributeListHelper_getPropertyArray(const struct PRESTypePluginAttributeList *list) {
    return list->entries;
}

// Returns the first entry whose name matches exactly, case included. The pointer refers to the
// list's own data, and an entry with a null value looks the same as a missing one.
const char *
PRESTypePluginAttributeListHelper_getPropertyValue(const struct PRESTypePluginAttributeList *list,
                                                   const char *name) {
    if (list == nullptr || list->length <= 0 || list->entries == nullptr || name == nullptr) {
        return nullptr;
    }
    const auto *entries = static_cast<const PRESProperty *>(list->entries);
    for (int32_t i = 0; i < list->length; ++i) {
        if (entries[i].name != nullptr && std::strcmp(entries[i].name, name) == 0) {
            return entries[i].value;
        }
    }
    return nullptr;
}

// The result is not a boolean: -1 means the property is absent, 0 that value was set, and 1 that
// the text was not recognised. Only the 0 case writes value.
int PRESTypePluginAttributeListHelper_getPropertyValueAsBool(
    int32_t *value, const struct PRESTypePluginAttributeList *list, const char *name) {
    const char *text = PRESTypePluginAttributeListHelper_getPropertyValue(list, name);
    if (text == nullptr) {
        return -1;
    }
    if (strcasecmp(text, "true") == 0 || strcasecmp(text, "yes") == 0 ||
        std::strcmp(text, "1") == 0) {
        *value = 1;
        return 0;
    }
    if (strcasecmp(text, "false") == 0 || strcasecmp(text, "no") == 0 ||
        std::strcmp(text, "0") == 0) {
        *value = 0;
        return 0;
    }
    return 1;
}

// Uses the same result codes as the boolean variant, but logs text that does not convert.
int PRESTypePluginAttributeListHelper_getPropertyValueAsInt(
    int32_t *value, const struct PRESTypePluginAttributeList *list, const char *name) {
    const char *text = PRESTypePluginAttributeListHelper_getPropertyValue(list, name);
    if (text == nullptr) {
        return -1;
    }
    if (!MOXOsapiUtility_strtol(text, value)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_ss, "property",
                          text);
        return 1;
    }
    return 0;
}

int PRESTypePlugin_tokenToEncapsulationId(uint16_t *id, const char *token) {
    if (token == nullptr || !tokenId(id, token)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "invalid encapsulation id");
        return 0;
    }
    return 1;
}

int PRESTypePlugin_getEncapsulationPropertyValueAsInt(
    int32_t *values, int *present, const char *name, const struct PRESTypePluginAttributeList *list,
    int32_t encapsulationCount, const uint16_t *encapsulationIds) {
    // Absent, unlimited and partly listed properties all rely on this default of -1.
    for (int32_t i = 0; i < encapsulationCount; ++i) {
        values[i] = -1;
    }
    const char *text = PRESTypePluginAttributeListHelper_getPropertyValue(list, name);
    // Lets the caller tell an absent property from one set to unlimited, as both return 1 with
    // every value at -1.
    if (present != nullptr) {
        *present = text != nullptr ? 1 : 0;
    }
    if (text == nullptr) {
        return 1;
    }
    // The text is copied because nextToken writes terminators into it, while the property value is
    // const and belongs to the list.
    const size_t length = std::strlen(text);
    char inlineCopy[kInlineTextLength + 1];
    // Declared outside the branch so that the buffer outlives it; copy still points into it when
    // readPairs runs.
    pavo::osapi::OwnedBuffer<char> heapCopy;
    char *copy = inlineCopy;
    if (length > kInlineTextLength) {
        if (!MOXOsapiHeap_allocateBufferNotAligned(heapCopy.out(), length + 1)) {
            PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                              static_cast<int>(length));
            return 0;
        }
        copy = heapCopy.get();
    }
    std::memcpy(copy, text, length + 1);
    if (isUnlimited(copy)) {
        return 1;
    }
    int32_t number = 0;
    // A single number applies to every encapsulation. Text that does not convert as a whole, such
    // as "(0,1024)", goes on to readPairs.
    if (MOXOsapiUtility_strtol(copy, &number)) {
        if (number < -1) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "invalid encapsulation property value");
            return 0;
        }
        for (int32_t i = 0; i < encapsulationCount; ++i) {
            values[i] = number;
        }
        return 1;
    }
    return readPairs(values, copy, encapsulationCount, encapsulationIds);
}

int32_t
PRESTypePlugin_getCdrPoolThresholdFromProperty(const struct PRESTypePluginAttributeList *list,
                                               int32_t endpointKind) {
    // The distinct ids of kTokens. The size of values and the count passed below must both match
    // this list.
    static constexpr uint16_t kIds[] = {0, 1, 6, 7};
    const char *key = endpointKind == PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER
                          ? PRES_TYPEPLUGIN_WRITER_POOL_BUFFER_MAX_SIZE_PROPERTY
                          : PRES_TYPEPLUGIN_READER_POOL_BUFFER_MAX_SIZE_PROPERTY;
    int32_t values[4];
    if (!PRESTypePlugin_getEncapsulationPropertyValueAsInt(values, nullptr, key, list, 4, kIds)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARSE_PROPERTY_FAILURE_s, key);
        // -1 is also the result when no limit is set, so a parse failure differs for the caller
        // only by the log entry.
        return -1;
    }
    int32_t smallest = -1;
    for (const int32_t v : values) {
        // Unlimited entries are left out, so {-1, 1024, 2048, -1} gives 1024, and 1028 after the
        // header is added.
        if (v != -1 && (smallest == -1 || v < smallest)) {
            smallest = v;
        }
    }
    // Room for the encapsulation header.
    if (smallest <= 0) {
        // -1 and 0 are returned as they are; adding 4 would turn "unlimited" into a limit of 3.
        return smallest;
    }
    // Stops at INT32_MAX instead of overflowing when fewer than 4 bytes of range remain.
    return smallest > INT32_MAX - 4 ? INT32_MAX : smallest + 4;
}

} // extern "C"
