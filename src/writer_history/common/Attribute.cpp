// The attribute sequence that configures a writer history plugin, and the
// order of history samples.
#include <cstddef>
#include <cstring>
#include <strings.h>

#include "log/WriterHistoryLog.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_string.h"
#include "writer_history/writer_history_plugin.h"

namespace {

// Caps both the element count and the bytes added by a single growth step.
constexpr uint32_t kMaximumLength = 2147483647u;

// Values of attributes such as "password" or "db_password" are secrets: their
// memory is wiped before it goes back to the heap.
bool isSecretName(const char *name) {
    // Matches anywhere in the name and ignores case, so "DB_PassWord" counts as secret; a null
    // name does not.
    return name != nullptr && strcasestr(name, "password") != nullptr;
}

void freeOwnedString(char *text, bool secret) {
    if (text == nullptr) {
        return;
    }
    if (secret) {
        // The wipe has to precede the free and runs up to the terminating NUL. explicit_bzero is
        // used because a compiler may drop a plain memset on memory that is about to be freed.
        explicit_bzero(text, std::strlen(text));
    }
    MOXOsapiHeap_freeString(text);
}

char *copyString(const char *text) {
    return text == nullptr ? nullptr : REDAString_duplicate(text);
}

// Room for one more element; 0 (logged unless at the hard limit) when none.
int growI(PAVO_WriterHistory_AttributeSeq *self) {
    // The first element allocates a single slot; later growth doubles, giving capacities 1, 2, 4,
    // 8. Resetting length here makes a sequence with no array start out empty.
    if (self->elements == nullptr) {
        if (!MOXOsapiHeap_allocateArray(&self->elements, 1, struct PAVO_WriterHistory_Attribute)) {
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                               "attributes.\n");
            return 0;
        }
        self->maximum = 1;
        self->length = 0;
        return 1;
    }
    if (self->length < self->maximum) {
        return 1;
    }
    if (self->maximum >= kMaximumLength) {
        return 0;
    }
    // Doubling is done in 64 bits so it cannot wrap before the clamp: 1073741824 slots double to
    // 2147483648, which is cut to 2147483647.
    uint64_t newMaximum = static_cast<uint64_t>(self->maximum) * 2u;
    if (newMaximum > kMaximumLength) {
        newMaximum = kMaximumLength;
    }
    const uint64_t addedBytes =
        (newMaximum - self->maximum) * sizeof(struct PAVO_WriterHistory_Attribute);
    if (addedBytes > kMaximumLength) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                           "attributes. Total size cannot be greater than "
                                           "INT32_MAX.\n");
        return 0;
    }
    // Reallocation works on a local pointer, so self's pointer and maximum change only once it has
    // succeeded.
    PAVO_WriterHistory_Attribute *elements = self->elements;
    if (!MOXOsapiHeap_reallocateArray(&elements, newMaximum, struct PAVO_WriterHistory_Attribute)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "attributes.\n");
        return 0;
    }
    // Only the added slots are cleared; those below the old maximum keep their contents.
    std::memset(elements + self->maximum, 0,
                (newMaximum - self->maximum) * sizeof(struct PAVO_WriterHistory_Attribute));
    self->elements = elements;
    self->maximum = static_cast<uint32_t>(newMaximum);
    return 1;
}

} // namespace

extern "C" {

// Scans from the front and returns the first match, skipping unnamed elements. The result points
// into the array, so a later assert that grows the sequence can leave it dangling.
struct PAVO_WriterHistory_Attribute *
PAVO_WriterHistory_AttributeSeq_get_attribute(const struct PAVO_WriterHistory_AttributeSeq *self,
                                              const char *name) {
    if (self == nullptr || name == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < self->length; ++i) {
        PAVO_WriterHistory_Attribute *element = &self->elements[i];
        if (element->name != nullptr && REDAString_iCompare(element->name, name) == 0) {
            return element;
        }
    }
    return nullptr;
}

// A null result is ambiguous: the attribute may be absent, or present with a null value stored
// without copying.
const char *PAVO_WriterHistory_AttributeSeq_get_attribute_value(
    const struct PAVO_WriterHistory_AttributeSeq *self, const char *name) {
    const PAVO_WriterHistory_Attribute *element =
        PAVO_WriterHistory_AttributeSeq_get_attribute(self, name);
    return element == nullptr ? nullptr : element->value;
}

// Updates the attribute if the name is found, otherwise appends it. An element's owned flag covers
// its name and value together, so each path must leave both copied or both borrowed. Returns 1 on
// success and 0 on failure.
int PAVO_WriterHistory_AttributeSeq_assert_attribute(struct PAVO_WriterHistory_AttributeSeq *self,
                                                     int copy, const char *name,
                                                     const char *value) {
    if (self == nullptr || name == nullptr) {
        MOXLog_logMessage(PAVO_WriterHistory_Log_g_instrumentationMask,
                          PAVO_WriterHistory_Log_g_submoduleMask, MOX_LOG_BIT_EXCEPTION,
                          WRITER_HISTORY_SUBMODULE_MASK_COMMON, MODULE_WRITER_HISTORY,
                          &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PAVO_WriterHistory_Attribute *element =
        PAVO_WriterHistory_AttributeSeq_get_attribute(self, name);
    // An owned element copies the new value even when copy is 0, because a borrowed pointer stored
    // here would later be freed by finalize.
    if (element != nullptr && element->owned) {
        const bool secret = isSecretName(element->name);
        // The copy is made before the old value is wiped and freed, so value may point at the
        // string being replaced.
        char *newValue = copyString(value);
        freeOwnedString(element->value, secret);
        element->value = newValue;
        if (newValue == nullptr) {
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                               "attributes's value\n");
            return 0;
        }
        return 1;
    }
    if (element != nullptr) {
        // Only the value pointer is swapped; the element keeps the name pointer from the earlier
        // call, and that string must stay valid too.
        if (!copy) {
            element->value = const_cast<char *>(value);
            return 1;
        }
        // Turning a borrowed element into an owned one needs copies of both strings. They are made
        // before any field changes, so a failure leaves the element as it was. The old strings
        // belong to the caller and are not freed.
        char *newName = copyString(element->name);
        if (newName == nullptr) {
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                               "attributes's name\n");
            return 0;
        }
        char *newValue = copyString(value);
        if (newValue == nullptr) {
            MOXOsapiHeap_freeString(newName);
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                               "attributes's value\n");
            return 0;
        }
        element->name = newName;
        element->value = newValue;
        element->owned = 1;
        return 1;
    }
    if (!growI(self)) {
        return 0;
    }
    // The slot address is taken after growI because growth can move the array. length rises only
    // once the slot is filled, so a failed copy below leaves no half-built element visible.
    element = &self->elements[self->length];
    *element = PAVO_WriterHistory_Attribute{};
    // Borrowed strings: owned stays 0 from the reset above, and the caller must keep both alive
    // for as long as the sequence uses them.
    if (!copy) {
        element->name = const_cast<char *>(name);
        element->value = const_cast<char *>(value);
        ++self->length;
        return 1;
    }
    char *newName = copyString(name);
    if (newName == nullptr) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                           "attributes's name\n");
        return 0;
    }
    char *newValue = copyString(value);
    if (newValue == nullptr) {
        MOXOsapiHeap_freeString(newName);
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                           "attributes's value\n");
        return 0;
    }
    element->name = newName;
    element->value = newValue;
    element->owned = 1;
    ++self->length;
    return 1;
}

// Orders by length first, then by name and value at each position. A sequence of 3 follows one of
// 2 whatever they hold, and the same attributes in a different order compare as different. strcmp
// needs every name and value it reaches to be non-null.
int PAVO_WriterHistory_AttributeSeq_compare(const struct PAVO_WriterHistory_AttributeSeq *a,
                                            const struct PAVO_WriterHistory_AttributeSeq *b) {
    if (a->length != b->length) {
        return a->length > b->length ? 1 : -1;
    }
    for (uint32_t i = 0; i < a->length; ++i) {
        int result = std::strcmp(a->elements[i].name, b->elements[i].name);
        if (result != 0) {
            return result;
        }
        result = std::strcmp(a->elements[i].value, b->elements[i].value);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

void PAVO_WriterHistory_AttributeSeq_finalize(struct PAVO_WriterHistory_AttributeSeq *self) {
    if (self == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < self->length; ++i) {
        PAVO_WriterHistory_Attribute *element = &self->elements[i];
        if (element->owned) {
            // Secrecy is decided from the name, so this is read before the name is freed.
            const bool secret = isSecretName(element->name);
            freeOwnedString(element->value, secret);
            freeOwnedString(element->name, false);
        }
    }
    if (self->elements != nullptr) {
        MOXOsapiHeap_freeArray(self->elements);
    }
    // Back in the empty state, the sequence can be finalized again without effect or refilled,
    // since growI allocates afresh when elements is null.
    self->elements = nullptr;
    self->maximum = 0;
    self->length = 0;
}

// Both pointers are read directly as sequence numbers, so anything passed in must have a
// REDASequenceNumber at its very start.
int WriterHistorySample_compare(const void *a, const void *b) {
    return REDASequenceNumber_compare(static_cast<const REDASequenceNumber *>(a),
                                      static_cast<const REDASequenceNumber *>(b));
}

} // extern "C"

// The plugin record's slots sit at fixed offsets that both plugins and the
// driver rely on.
static_assert(sizeof(PAVO_WriterHistory_Plugin) == 568);
// Offsets are slot index times 8, which ties the build to 8-byte pointers. Slot 70 begins at 560
// and ends at 568, the full size of the record, so adding, removing or reordering a slot breaks
// one of these checks.
static_assert(offsetof(PAVO_WriterHistory_Plugin, createHistory) == 8 * 1);
static_assert(offsetof(PAVO_WriterHistory_Plugin, getLastVirtualSnReplacingSample) == 8 * 11);
static_assert(offsetof(PAVO_WriterHistory_Plugin, initialize) == 8 * 38);
static_assert(offsetof(PAVO_WriterHistory_Plugin, getOriginalWriterInfoArray) == 8 * 70);
// Counted in pointers, not bytes: 21 slots, or 168 bytes with 8-byte pointers.
static_assert(sizeof(PRESWriterHistoryDriverPluginCallbacks) == 21 * sizeof(void *));
static_assert(sizeof(PAVO_WriterHistory_Statistics) == 64);
static_assert(offsetof(PAVO_WriterHistory_Statistics, aliveInstanceCount) == 8);
// Offset 56 leaves 8 bytes up to the asserted size of 64, so no further field fits after an 8-byte
// counter here.
static_assert(offsetof(PAVO_WriterHistory_Statistics, replacedUnackedSampleCount) == 56);
static_assert(sizeof(PAVO_WriterHistory_OriginalWriterInfo) == 24);
