// Extension classes and the attribute lists handed to their callbacks.
#include <cstring>

#include "log/XMLLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "reda/reda_string.h"
#include "xml/xml_extensionClass.h"

namespace {

// Holds the extension classes, which tie a tag name to its callbacks, and builds the attribute
// list a callback receives. The list starts as a borrowed pointer to the caller's array and moves
// to inline storage or heap arrays once a value needs expansion or a pair is added. Values that
// need expansion are copied to the heap and marked in the owned flags, by which finalize frees
// them. The other strings stay borrowed, so they must outlive the descriptor.
bool needsExpansion(const char *value) {
    return value != nullptr && std::strstr(value, "$(") != nullptr;
}

int pairCount(const MOXXMLAttributeDescriptor *d) {
    return MOXXMLHelper_getAttributeCount(d->attributes);
}

// Room for extra more pairs: inline up to five, heap arrays above.
bool grow(MOXXMLAttributeDescriptor *d, int extra) {
    const int current = pairCount(d);
    const int total = current + extra;
    // The descriptor has three states: borrowed (not inline, no flags), inline, and heap (not
    // inline, with flags).
    const bool fromTokenizer = !d->inlineInUse && d->owned == nullptr;
    if (total <= MOX_XML_ATTRIBUTE_INLINE_COUNT) {
        if (!d->inlineInUse) {
            // The extra pointer is the null that ends the list, so two pairs take 5 pointers.
            std::memcpy(d->inlineAttributes, d->attributes,
                        sizeof(const char *) * static_cast<size_t>(2 * current + 1));
            d->attributes = d->inlineAttributes;
            d->owned = d->inlineOwned;
            d->inlineInUse = 1;
        }
        return true;
    }
    const char **pairs = nullptr;
    int32_t *owned = nullptr;
    const bool onHeap = !d->inlineInUse && !fromTokenizer;
    // Arrays already on the heap are resized; in the other states both pointers start null, so the
    // same calls allocate fresh blocks.
    if (onHeap) {
        pairs = d->attributes;
        owned = d->owned;
    }
    // A list needs two pointers per pair and the ending null: 6 pairs take 13 pointers and 6
    // flags.
    if (!MOXOsapiHeap_reallocateArray(&pairs, 2 * total + 1, const char *) ||
        !MOXOsapiHeap_reallocateArray(&owned, total, int32_t)) {
        MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, total,
                                  static_cast<int>(sizeof(const char *)));
        if (!onHeap) {
            // Nothing was handed over yet: the new blocks are ours to drop.
            if (pairs != nullptr) {
                MOXOsapiHeap_freeArray(pairs);
            }
            if (owned != nullptr) {
                MOXOsapiHeap_freeArray(owned);
            }
        } else {
            // Either block may have moved before the failure, so both pointers are stored back to
            // keep the descriptor usable by finalize.
            d->attributes = pairs;
            d->owned = owned;
        }
        return false;
    }
    // Null in the new slots keeps the list ending after the current pairs, so reserved room is not
    // counted until the caller fills it.
    for (int i = 2 * current; i < 2 * total + 1; ++i) {
        pairs[i] = nullptr;
    }
    for (int i = current; i < total; ++i) {
        owned[i] = 0;
    }
    if (!onHeap) {
        std::memcpy(pairs, d->attributes, sizeof(const char *) * static_cast<size_t>(2 * current));
        if (d->inlineInUse) {
            std::memcpy(owned, d->inlineOwned, sizeof(int32_t) * static_cast<size_t>(current));
        }
        d->inlineInUse = 0;
    }
    d->attributes = pairs;
    d->owned = owned;
    return true;
}

} // namespace

extern "C" {

// Copies the tag name but keeps userData as the pointer given. The state is set last, so after a
// failed copy finalize ignores the object. A call on an initialized class returns 1 and keeps the
// earlier settings.
int MOXXMLExtensionClass_initialize(MOXXMLExtensionClass *self, const char *tagName, void *userData,
                                    int mergeByName, int allowedAsRoot,
                                    MOXXMLExtensionClass_OnStartTag onStartTag,
                                    MOXXMLExtensionClass_OnEndTag onEndTag,
                                    MOXXMLExtensionClass_NewObject newObject,
                                    MOXXMLExtensionClass_DeleteObject deleteObject,
                                    MOXXMLExtensionClass_Function extraFunction) {
    if (self->initialized == MOX_XML_INITIALIZED) {
        return 1;
    }
    self->userData = userData;
    self->mergeByName = mergeByName;
    self->allowedAsRoot = allowedAsRoot;
    self->tagName = REDAString_duplicate(tagName);
    if (self->tagName == nullptr) {
        MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                                  tagName != nullptr ? static_cast<int>(std::strlen(tagName)) : 0);
        return 0;
    }
    self->onStartTag = onStartTag;
    self->onEndTag = onEndTag;
    self->newObject = newObject;
    self->deleteObject = deleteObject;
    self->extraFunction = extraFunction;
    self->initialized = MOX_XML_INITIALIZED;
    return 1;
}

MOXXMLExtensionClass *MOXXMLExtensionClass_new(const char *tagName, void *userData, int mergeByName,
                                               int allowedAsRoot,
                                               MOXXMLExtensionClass_OnStartTag onStartTag,
                                               MOXXMLExtensionClass_OnEndTag onEndTag,
                                               MOXXMLExtensionClass_NewObject newObject,
                                               MOXXMLExtensionClass_DeleteObject deleteObject,
                                               MOXXMLExtensionClass_Function extraFunction) {
    MOXXMLExtensionClass *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct MOXXMLExtensionClass)) {
        MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                  static_cast<int>(sizeof(MOXXMLExtensionClass)));
        return nullptr;
    }
    if (!MOXXMLExtensionClass_initialize(self, tagName, userData, mergeByName, allowedAsRoot,
                                         onStartTag, onEndTag, newObject, deleteObject,
                                         extraFunction)) {
        MOXXMLLog_parserException(&MOX_LOG_INIT_FAILURE_s, "extension class");
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

// Frees just the tag name; userData stays with whoever supplied it. The class can be initialized
// again afterwards.
void MOXXMLExtensionClass_finalize(MOXXMLExtensionClass *self) {
    if (self == nullptr || self->initialized != MOX_XML_INITIALIZED) {
        return;
    }
    MOXOsapiHeap_freeString(self->tagName);
    self->tagName = nullptr;
    self->initialized = MOX_XML_FINALIZED;
}

void MOXXMLExtensionClass_delete(MOXXMLExtensionClass *self) {
    if (self == nullptr) {
        return;
    }
    MOXXMLExtensionClass_finalize(self);
    MOXOsapiHeap_freeStructure(self);
}

// Both classes must still have their tag name, so a finalized class must not be compared.
int MOXXMLExtensionClass_compare(const void *left, const void *right) {
    return std::strcmp(static_cast<const MOXXMLExtensionClass *>(left)->tagName,
                       static_cast<const MOXXMLExtensionClass *>(right)->tagName);
}

const char *MOXXMLExtensionClass_getTagName(const MOXXMLExtensionClass *self) {
    return self->tagName;
}

void *MOXXMLExtensionClass_getUserData(const MOXXMLExtensionClass *self) {
    return self->userData;
}

// Without "$(" in a value, the caller's array is used as it is. Otherwise the pairs move to the
// descriptor's own storage, but only the values to expand are copied. The state is read first, so
// the descriptor must be zeroed or finalized beforehand.
int MOXXMLAttributeDescriptor_initialize(MOXXMLAttributeDescriptor *self, const char **attributes,
                                         const MOXXMLProperty *variables, int variableCount) {
    if (self->initialized == MOX_XML_INITIALIZED) {
        return 1;
    }
    *self = MOXXMLAttributeDescriptor{};
    self->initialized = MOX_XML_INITIALIZED;
    // A one-entry list stands for no attributes, so after a null argument getAttributeList still
    // returns a terminated list.
    static const char *empty[1] = {nullptr};
    self->attributes = attributes != nullptr ? attributes : empty;
    const int count = MOXXMLHelper_getAttributeCount(self->attributes);
    bool expand = false;
    for (int i = 0; i < count; ++i) {
        expand = expand || needsExpansion(self->attributes[2 * i + 1]);
    }
    if (!expand) {
        return 1;
    }
    const char **tokenizer = self->attributes;
    // Starting from the empty list makes grow reserve count pairs instead of adding them to the
    // existing ones: for 3 attributes it computes 0 + 3, not 3 + 3.
    self->attributes = empty;
    if (!grow(self, count)) {
        MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s, "initialize attribute list");
        MOXXMLAttributeDescriptor_finalize(self);
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const char *value = tokenizer[2 * i + 1];
        self->attributes[2 * i] = tokenizer[2 * i];
        self->attributes[2 * i + 1] = value;
        if (!needsExpansion(value)) {
            continue;
        }
        const size_t length = std::strlen(value);
        // Expansion works in place and may lengthen the text up to MOX_XML_TEXT_MAX characters
        // plus the terminator, so even a short value gets that much room.
        const size_t size = length > MOX_XML_TEXT_MAX + 1 ? length : MOX_XML_TEXT_MAX + 1;
        char *copy = nullptr;
        if (!MOXOsapiHeap_allocateString(&copy, size)) {
            MOXXMLLog_parserException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                                      static_cast<int>(size));
            MOXXMLAttributeDescriptor_finalize(self);
            return 0;
        }
        std::memcpy(copy, value, length + 1);
        self->attributes[2 * i + 1] = copy;
        // Marked before the expansion, so that finalize frees this copy if the expansion fails.
        // Pairs not reached yet are still null and end the count there.
        self->owned[i] = 1;
        if (MOXXMLHelper_expandEnvironmentVariables(copy, variables, variableCount) == nullptr) {
            MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s, "expand environment variables");
            MOXXMLAttributeDescriptor_finalize(self);
            return 0;
        }
    }
    return 1;
}

// Stores the two pointers without copying. A name already in the list is not replaced, and
// MOXXMLHelper_getAttribute then still finds the earlier pair.
int MOXXMLAttributeDescriptor_addAttribute(MOXXMLAttributeDescriptor *self, const char *name,
                                           const char *value) {
    const int count = pairCount(self);
    if (!grow(self, 1)) {
        MOXXMLLog_parserException(&MOX_LOG_ANY_FAILURE_s, "increase attribute list");
        return 0;
    }
    self->attributes[2 * count] = name;
    self->attributes[2 * count + 1] = value;
    self->attributes[2 * count + 2] = nullptr;
    self->owned[count] = 0;
    return 1;
}

// The pointer can go stale with the next addAttribute, since grow may move the list.
const char **MOXXMLAttributeDescriptor_getAttributeList(const MOXXMLAttributeDescriptor *self) {
    return self->attributes;
}

void MOXXMLAttributeDescriptor_finalize(MOXXMLAttributeDescriptor *self) {
    if (self == nullptr || self->initialized != MOX_XML_INITIALIZED) {
        return;
    }
    self->initialized = 0;
    if (self->owned != nullptr) {
        // Counted while the array still exists; a borrowed list has no flags and skips this block.
        const int count = pairCount(self);
        for (int i = 0; i < count; ++i) {
            if (self->owned[i]) {
                MOXOsapiHeap_freeString(const_cast<char *>(self->attributes[2 * i + 1]));
            }
        }
        // Inline arrays are part of the descriptor itself, so just heap arrays are freed.
        if (!self->inlineInUse) {
            MOXOsapiHeap_freeArray(self->attributes);
            MOXOsapiHeap_freeArray(self->owned);
        }
    }
    self->attributes = nullptr;
    self->owned = nullptr;
}

} // extern "C"
