// TypeCode to TypeObject: one recursive walk that adds a library element per
// constructed type, inside the modules its scoped name designates, converting
// referenced types first and hashing each finished element for its id.
#include "xcdr/xcdr_typeObjectConversion.h"

#include "cdr/cdr_log.h"
#include "log/log_common.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_typeObjectId.h"
#include "xcdr/xcdr_typeObjectLookup.h"
#include "xcdr/xcdr_typeObjectPlugin.h"

#include <cstdio>
#include <cstring>

// Turns a TypeCode into type records stored in a tree of libraries, where each module element
// holds a further library. createFromTypeCode sets up the root library and enters assertType,
// which finds or adds one element, has fillByKind write its content and then has fillType set
// flags, id and name. Filling a composite type goes back into assertType through convertRef, so
// referenced ids exist before the referring type is hashed. The walk shares one TypeObject, a
// supported flag that picks warning or error as log level, and a chain of stack nodes for types in
// progress. Adding an element can move its array, so elements are addressed by library and index
// across nested conversions.
#define TOLOG_(level, message, ...)                                                                \
    MOXLog_logMessage(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask, level,           \
                      MOX_CDR_SUBMODULE_MASK_TYPEOBJECT, MODULE_CDR, message, ##__VA_ARGS__)
#define TOERR_(message, ...) TOLOG_(MOX_LOG_BIT_EXCEPTION, message, ##__VA_ARGS__)
#define TOWARN_(message, ...) TOLOG_(MOX_LOG_BIT_WARN, message, ##__VA_ARGS__)
#define TOLOGP_(level, message, format, ...)                                                       \
    MOXLog_logMessageParamString(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask,       \
                                 level, MOX_CDR_SUBMODULE_MASK_TYPEOBJECT, MODULE_CDR, message,    \
                                 format, ##__VA_ARGS__)
#define TOERRP_(message, format, ...) TOLOGP_(MOX_LOG_BIT_EXCEPTION, message, format, ##__VA_ARGS__)
#define TOWARNP_(message, format, ...) TOLOGP_(MOX_LOG_BIT_WARN, message, format, ##__VA_ARGS__)
// Picks the log level when the message is written, not when the failure began. With a null
// supported pointer the level is exception, since nothing can then mark the construct as
// unsupported.
#define TOFAILP_(supported, message, format, ...)                                                  \
    TOLOGP_((supported) != nullptr && *(supported) == 0 ? MOX_LOG_BIT_WARN                         \
                                                        : MOX_LOG_BIT_EXCEPTION,                   \
            message, format, ##__VA_ARGS__)
// A failure below an unsupported construct is a warning, any other an error.
#define TOFAIL_(supported, message, ...)                                                           \
    TOLOG_((supported) != nullptr && *(supported) == 0 ? MOX_LOG_BIT_WARN : MOX_LOG_BIT_EXCEPTION, \
           message, ##__VA_ARGS__)

// Read by boundOf for every string and sequence bound. It is process-wide state, so changing it
// between conversions can give the same TypeCode different bounds. Type names are built from the
// raw length and do not depend on it.
int MOXCdrTypeObject_g_translateUnboundedToZero = 0;

namespace {

// Counts characters without the terminator, so every name buffer is declared with kNameCapacity +
// 1 bytes.
constexpr size_t kNameCapacity = MOX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH; // characters

using Element = MOXCdrTypeObjectTypeLibraryElement;
using Library = MOXCdrTypeObjectTypeLibrary;

// Maps a simple kind to a shared global type object. These objects belong to no library, so a
// reference to one adds no element. A null result means that the kind needs an element of its own
// or has no rule at all.
const MOXCdrTypeObjectType *builtinOf(MOXCdrTCKind kind) {
    switch (kind) {
    case MOX_CDR_TK_NULL:
        return &MOXCdr_g_to_null;
    case MOX_CDR_TK_BOOLEAN:
        return &MOXCdr_g_to_boolean;
    case MOX_CDR_TK_OCTET:
        return &MOXCdr_g_to_byte;
    case MOX_CDR_TK_SHORT:
        return &MOXCdr_g_to_int16;
    case MOX_CDR_TK_USHORT:
        return &MOXCdr_g_to_uint16;
    case MOX_CDR_TK_LONG:
        return &MOXCdr_g_to_int32;
    case MOX_CDR_TK_ULONG:
        return &MOXCdr_g_to_uint32;
    case MOX_CDR_TK_LONGLONG:
        return &MOXCdr_g_to_int64;
    case MOX_CDR_TK_ULONGLONG:
        return &MOXCdr_g_to_uint64;
    case MOX_CDR_TK_FLOAT:
        return &MOXCdr_g_to_float32;
    case MOX_CDR_TK_DOUBLE:
        return &MOXCdr_g_to_float64;
    case MOX_CDR_TK_LONGDOUBLE:
        return &MOXCdr_g_to_float128;
    case MOX_CDR_TK_CHAR:
        return &MOXCdr_g_to_char8;
    case MOX_CDR_TK_WCHAR:
        return &MOXCdr_g_to_char32;
    default:
        return nullptr;
    }
}

// Gives the text used for a simple kind inside type names, as in sequence_10_Int32. It covers the
// kinds of builtinOf except the null kind. Library lookup and the name present during hashing both
// depend on these strings, so changing one changes how types are found and identified.
const char *primitiveName(MOXCdrTCKind kind) {
    switch (kind) {
    case MOX_CDR_TK_SHORT:
        return "Int16";
    case MOX_CDR_TK_LONG:
        return "Int32";
    case MOX_CDR_TK_USHORT:
        return "UInt16";
    case MOX_CDR_TK_ULONG:
        return "UInt32";
    case MOX_CDR_TK_FLOAT:
        return "Float32";
    case MOX_CDR_TK_DOUBLE:
        return "Float64";
    case MOX_CDR_TK_BOOLEAN:
        return "Boolean";
    case MOX_CDR_TK_CHAR:
        return "Char8";
    case MOX_CDR_TK_OCTET:
        return "Byte";
    case MOX_CDR_TK_LONGLONG:
        return "Int64";
    case MOX_CDR_TK_ULONGLONG:
        return "UInt64";
    case MOX_CDR_TK_LONGDOUBLE:
        return "Float128";
    case MOX_CDR_TK_WCHAR:
        return "Char32";
    default:
        return nullptr;
    }
}

// Folds a null TypeCode and a failed kind query into one false result, so callers need no separate
// null test.
bool kindOf(const MOXCdrTypeCode *tc, MOXCdrTCKind *kind) {
    return tc != nullptr && MOXCdrTypeCode_get_kindFunc(tc, kind) != 0;
}

// Appends formatted text to the 257-byte name buffer; false when it does not fit.
template <typename... A> bool append(char *buffer, const char *format, A... args) {
    // Text goes after what the buffer already holds, so the buffer must be a terminated string
    // before the first call.
    const size_t used = std::strlen(buffer);
    const int n = std::snprintf(buffer + used, kNameCapacity + 1 - used, format, args...);
    // snprintf returns the length it wanted to write, which reveals truncation. With 250
    // characters in use, 6 more give 256 and fit, while 7 give 257 and are refused. The old
    // terminator is then put back, so a refused append leaves the earlier text as it was.
    if (n < 0 || used + static_cast<size_t>(n) > kNameCapacity) {
        buffer[used] = '\0';
        return false;
    }
    return true;
}

// Makes a heap copy that the receiving record keeps as its own name. A null source yields an empty
// string, so a null result means that allocation failed.
char *duplicate(const char *s) {
    const size_t n = s != nullptr ? std::strlen(s) : 0;
    char *copy = nullptr;
    if (!MOXOsapiHeap_allocateString(&copy, n) || copy == nullptr) {
        return nullptr;
    }
    // Skipped for length 0 because s may be null there, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (n != 0) {
        std::memcpy(copy, s, n);
    }
    copy[n] = '\0';
    return copy;
}

// Adds a zero-filled element; the array may move.
Element *addElement(Library *library) {
    auto &seq = library->element;
    // A negative length counts as empty, which keeps the size computation and the index below from
    // going out of range.
    const int32_t n = seq.length < 0 ? 0 : seq.length;
    Element *array = seq.contiguousBuffer;
    if (!MOXOsapiHeap_reallocateArray(&array, static_cast<size_t>(n) + 1,
                                      MOXCdrTypeObjectTypeLibraryElement)) {
        TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                "TypeObject library element sequence (%u elements of %zu bytes)",
                static_cast<unsigned>(n + 1), sizeof(Element));
        return nullptr;
    }
    // The element is part of the sequence as soon as the length is raised, before it has any
    // content. Zeroing it first means a later failure leaves a record with null pointers in place
    // of random ones.
    std::memset(&array[n], 0, sizeof(Element));
    seq.contiguousBuffer = array;
    seq.maximum = n + 1;
    // The array grows by exactly one each time, so any call may reallocate. Pointers or references
    // to elements of this library must be fetched again afterwards.
    seq.length = n + 1;
    return &array[n];
}

// An initialized, owned sequence holding an array of count zero records (no
// array for 0), maximum count and the given length.
template <typename Seq, typename T>
bool allocateSeq(Seq *seq, unsigned char (*init)(Seq *), int32_t count, int32_t length,
                 const char *typeName) {
    // Initialization comes before the zero test, so a sequence without records is still a valid
    // empty one.
    init(seq);
    if (count == 0) {
        return true;
    }
    T *array = nullptr;
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            reinterpret_cast<void **>(&array),
            MOXOsapiHeap_arraySizeI(static_cast<size_t>(count), sizeof(T)), -1, 0, 0,
            "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY, typeName) ||
        array == nullptr) {
        return false;
    }
    seq->contiguousBuffer = array;
    seq->maximum = count;
    // Length and maximum differ on purpose. Callers that write every record pass length equal to
    // count, while those that may skip members pass a smaller start value and raise it for each
    // finished record.
    seq->length = length;
    return true;
}

// Appends the name of tc to buffer, and calls itself for the content of sequences and arrays.
// depth counts those nested levels.
int nameFromTypeCode(char *buffer, const MOXCdrTypeCode *tc, int fullyQualified, int depth);

// The values that stay the same through one conversion, passed by reference to each step. The
// pointers are borrowed from the caller. scratch and scratchLength are handed on unchanged to the
// id computation and may be null and 0.
struct Walk {
    MOXCdrTypeObject *to;
    int *supported;
    void *scratch;
    uint32_t scratchLength;
};

// Declared ahead because convertRef and the fill functions call it while it calls them in turn.
MOXCdrTypeObjectType *assertType(const Walk &w, int *count, const MOXCdrTypeCode *tc,
                                 MOXCdrTypeCodeNode *guard, int depth);

// Converts a referenced type and gives its id.
bool convertRef(const Walk &w, const MOXCdrTypeCode *tc, MOXCdrTypeCodeNode *guard, int depth,
                MOXCdrTypeObjectTypeId *id, int *count) {
    // Callers that do not want the member count of the referenced type pass null. The count then
    // lands in this local, so a nested struct cannot change the count of the type that refers to
    // it.
    int scratchCount = 0;
    // The result may point into a library array that the next added element can move. Only the id
    // is copied out, and the pointer is not kept.
    MOXCdrTypeObjectType *t =
        assertType(w, count != nullptr ? count : &scratchCount, tc, guard, depth + 1);
    if (t == nullptr) {
        return false;
    }
    *id = t->property.type_id;
    return true;
}

// Reads the array pointer afresh on each call, so it stays correct after the array has moved. The
// index must be below the current length.
Element *at(Library *l, int32_t index) {
    return &l->element.contiguousBuffer[index];
}

// Fills a struct or value type: base first, then members in TypeCode order. guard is the chain of
// types above this one, used for the member check, while self adds this type and goes to the
// nested conversions. count receives the member total.
bool fillStructure(const Walk &w, Library *l, int32_t idx, const MOXCdrTypeCode *tc,
                   MOXCdrTCKind kind, MOXCdrTypeCodeNode *self, MOXCdrTypeCodeNode *guard,
                   int depth, int *count) {
    uint32_t m = 0;
    if (!MOXCdrTypeCode_get_member_countFunc(tc, &m)) {
        TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member count");
        return false;
    }
    // Selects the structure_type arm of the union before anything is written into that arm.
    at(l, idx)->_d = 22;
    MOXCdrTypeObjectStructureType_initialize_ex(&at(l, idx)->_u.structure_type, 0, 0);
    // A fresh id is not the null id; no base is {0, 0}.
    at(l, idx)->_u.structure_type.base_type = MOXCdrTypeObjectTypeId{};
    // Room for all m members is reserved but the length starts at 0, because the loop may leave
    // some out.
    if (!allocateSeq<MOXCdrTypeObjectMemberSeq, MOXCdrTypeObjectMember>(
            &at(l, idx)->_u.structure_type.member, MOXCdrTypeObjectMemberSeq_initialize,
            static_cast<int32_t>(m), 0, "MOXCdrTypeObjectMember")) {
        TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                "TypeObject structure member sequence (%u elements of %zu bytes)", m,
                sizeof(MOXCdrTypeObjectMember));
        return false;
    }
    // Stays 0 for a plain struct and for a value type without a base.
    int baseCount = 0;
    if (kind == MOX_CDR_TK_VALUE) {
        const MOXCdrTypeCode *base = MOXCdrTypeCode_get_concrete_base_type(tc);
        MOXCdrTCKind baseKind = 0;
        // A value type without a base may report it as a null pointer or as the null kind. Both
        // leave base_type at the zero id set above.
        if (base != nullptr && kindOf(base, &baseKind) && baseKind != MOX_CDR_TK_NULL) {
            MOXCdrTypeObjectTypeId id{};
            if (!convertRef(w, base, self, depth, &id, &baseCount)) {
                TOFAILP_(w.supported, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "TypeObject Type");
                return false;
            }
            at(l, idx)->_u.structure_type.base_type = id;
        }
    }
    for (uint32_t i = 0; i < m; ++i) {
        MOXCdrBoolean flag = 0;
        if (!MOXCdrTypeCode_is_member_bitfield(tc, i, &flag)) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member bitfield info");
            return false;
        }
        // Clearing supported before returning makes each enclosing level log its own failure as a
        // warning, since the flag is not set again while the calls unwind.
        if (flag) {
            if (w.supported != nullptr) {
                *w.supported = 0;
            }
            TOWARNP_(&MOX_LOG_FAILURE_TEMPLATE,
                     "TypeCode bitfield members not supported in TypeObject");
            return false;
        }
        // The member type is looked at before the other attributes, so a member that is left out
        // costs no further queries and uses no slot.
        const MOXCdrTypeCode *mt = MOXCdrTypeCode_get_member_typeFunc(tc, i);
        if (mt == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member type");
            return false;
        }
        intptr_t data = 0;
        if (MOXCdrTypeCode_isResourceVisited(mt, guard, &data)) {
            continue; // a type in progress further up: the member is left out
        }
        MOXCdrBoolean key = 0, pointer = 0, required = 0;
        const char *name = MOXCdrTypeCode_get_member_nameFunc(tc, i);
        if (name == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member name");
            return false;
        }
        if (!MOXCdrTypeCode_is_member_key(tc, i, &key)) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member key flag");
            return false;
        }
        if (!MOXCdrTypeCode_is_member_pointer(tc, i, &pointer)) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member pointer flag");
            return false;
        }
        if (!MOXCdrTypeCode_is_member_required(tc, i, &required)) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member required flag");
            return false;
        }
        int32_t memberId = 0;
        if (!MOXCdrTypeCode_get_representation_id(tc, i, 0, &memberId)) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member ID");
            return false;
        }
        // Converted before the member slot is taken, because the nested call can add elements to
        // this same library and move the one being filled.
        MOXCdrTypeObjectTypeId id{};
        if (!convertRef(w, mt, self, depth, &id, nullptr)) {
            TOFAILP_(w.supported, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Member Type");
            return false;
        }
        // seq.length, not i, picks the slot, so a skipped member leaves no gap. If member 1 of 3
        // is left out, members 0 and 2 land in slots 0 and 1 and the final length is 2 with a
        // maximum of 3.
        auto &seq = at(l, idx)->_u.structure_type.member;
        MOXCdrTypeObjectMember &mem = seq.contiguousBuffer[seq.length];
        MOXCdrTypeObjectAnnotationUsageSeq_initialize(&mem.annotation);
        mem.property.name = duplicate(name);
        if (mem.property.name == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "Member name (%zu bytes)",
                    std::strlen(name));
            return false;
        }
        // Optional is stored as the opposite of required. A required key member gets just the key
        // flag, while a pointer member that is not required gets the pointer and optional flags.
        uint16_t f = 0;
        f |= key ? MEMBER_FLAG_KEY : 0;
        f |= pointer ? MEMBER_FLAG_POINTER : 0;
        f |= required ? 0 : MEMBER_FLAG_OPTIONAL;
        mem.property.flag = f;
        mem.property.member_id = static_cast<uint32_t>(memberId);
        mem.property.type_id = id;
        // Raised last, so a record counts as a member only once its name, flags and type id are
        // all in place.
        ++seq.length;
    }
    *count = static_cast<int>(m) + baseCount;
    return true;
}

// Builds the union with its discriminator as the first entry of the member sequence, followed by
// the real members. It reports no member count to the caller.
bool fillUnion(const Walk &w, Library *l, int32_t idx, const MOXCdrTypeCode *tc,
               MOXCdrTypeCodeNode *self, MOXCdrTypeCodeNode *guard, int depth) {
    uint32_t m = 0;
    if (!MOXCdrTypeCode_get_member_countFunc(tc, &m)) {
        TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member count");
        return false;
    }
    at(l, idx)->_d = 21;
    MOXCdrTypeObjectUnionType_initialize_ex(&at(l, idx)->_u.union_type, 0, 0);
    // One slot more than there are members, with the length starting at 1 for the discriminator in
    // slot 0. A union of 3 members gets a maximum of 4.
    if (!allocateSeq<MOXCdrTypeObjectUnionMemberSeq, MOXCdrTypeObjectUnionMember>(
            &at(l, idx)->_u.union_type.member, MOXCdrTypeObjectUnionMemberSeq_initialize,
            static_cast<int32_t>(m) + 1, 1, "MOXCdrTypeObjectUnionMember")) {
        TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                "TypeObject union member sequence (%u elements of %zu bytes)", m + 1,
                sizeof(MOXCdrTypeObjectUnionMember));
        return false;
    }
    {
        const MOXCdrTypeCode *dt = MOXCdrTypeCode_get_discriminator_type(tc);
        if (dt == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode discriminator type");
            return false;
        }
        MOXCdrTypeObjectTypeId id{};
        if (!convertRef(w, dt, self, depth, &id, nullptr)) {
            TOFAILP_(w.supported, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Discriminator Type");
            return false;
        }
        // Taken after the conversion of the discriminator type, which may have moved the element.
        // Flag and member id keep the zeros from allocation, and the label list is empty.
        MOXCdrTypeObjectUnionMember &d = at(l, idx)->_u.union_type.member.contiguousBuffer[0];
        MOXCdrTypeObjectAnnotationUsageSeq_initialize(&d.parent.annotation);
        MOXCdrTypeObjectLongSeq_initialize(&d.label);
        d.parent.property.name = duplicate("discriminator");
        if (d.parent.property.name == nullptr) {
            // 13 is the length of the text "discriminator" without its terminator.
            TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "Generic discriminator name (%zu bytes)",
                    static_cast<size_t>(13));
            return false;
        }
        d.parent.property.type_id = id;
    }
    // The start value -1 equals no member index, so without a default no member is flagged in the
    // loop.
    int32_t defaultIndex = -1;
    if (!MOXCdrTypeCode_get_default_index(tc, &defaultIndex)) {
        TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode default member index");
        return false;
    }
    for (uint32_t i = 0; i < m; ++i) {
        const MOXCdrTypeCode *mt = MOXCdrTypeCode_get_member_typeFunc(tc, i);
        if (mt == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member type");
            return false;
        }
        intptr_t data = 0;
        // As in fillStructure, a member whose type is already in progress above this union is left
        // out, and its labels go with it.
        if (MOXCdrTypeCode_isResourceVisited(mt, guard, &data)) {
            continue;
        }
        uint32_t c = 0;
        if (!MOXCdrTypeCode_get_member_label_count(tc, i, &c)) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member label count");
            return false;
        }
        const char *name = MOXCdrTypeCode_get_member_nameFunc(tc, i);
        if (name == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member name");
            return false;
        }
        MOXCdrBoolean pointer = 0;
        if (!MOXCdrTypeCode_is_member_pointer(tc, i, &pointer)) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member pointer flag");
            return false;
        }
        int32_t memberId = 0;
        if (!MOXCdrTypeCode_get_representation_id(tc, i, 0, &memberId)) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member ID");
            return false;
        }
        // The nested conversion may move this element, so the member sequence is looked up again
        // after it.
        MOXCdrTypeObjectTypeId id{};
        if (!convertRef(w, mt, self, depth, &id, nullptr)) {
            TOFAIL_(w.supported, &MOX_LOG_CREATION_FAILURE_s, "Member Type");
            return false;
        }
        auto &seq = at(l, idx)->_u.union_type.member;
        MOXCdrTypeObjectUnionMember &um = seq.contiguousBuffer[seq.length];
        MOXCdrTypeObjectAnnotationUsageSeq_initialize(&um.parent.annotation);
        // The length is set to c at once because the loop below writes every label. For c equal to
        // 0 there is no array, and the loop does not run.
        if (!allocateSeq<MOXCdrTypeObjectLongSeq, MOXCdrTypeObjectLong>(
                &um.label, MOXCdrTypeObjectLongSeq_initialize, static_cast<int32_t>(c),
                static_cast<int32_t>(c), "MOXCdrLong")) {
            TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                    "TypeObject union member label sequence (%u elements of %zu bytes)", c,
                    sizeof(MOXCdrLong));
            return false;
        }
        for (uint32_t j = 0; j < c; ++j) {
            if (!MOXCdrTypeCode_get_member_label(tc, i, j, &um.label.contiguousBuffer[j])) {
                TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member label");
                return false;
            }
        }
        um.parent.property.name = duplicate(name);
        if (um.parent.property.name == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "Member name (%zu bytes)",
                    std::strlen(name));
            return false;
        }
        uint16_t f = 0;
        // The comparison uses the TypeCode index i, not the slot, as the slot is shifted by the
        // discriminator and by skipped members. The default member is recorded by its flag and an
        // empty label list, so the labels just read are hidden by setting the length to 0.
        if (static_cast<int32_t>(i) == defaultIndex) {
            um.label.length = 0;
            f |= MEMBER_FLAG_UNION_DEFAULT;
        }
        f |= pointer ? MEMBER_FLAG_POINTER : 0;
        um.parent.property.flag = f;
        um.parent.property.member_id = static_cast<uint32_t>(memberId);
        um.parent.property.type_id = id;
        ++seq.length;
    }
    return true;
}

// Copies the constants with their ordinals. An enum refers to no other type, so nothing is added
// to the library here and the element pointer can be held throughout.
bool fillEnum(Library *l, int32_t idx, const MOXCdrTypeCode *tc) {
    uint32_t m = 0;
    if (!MOXCdrTypeCode_get_member_countFunc(tc, &m)) {
        TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member count");
        return false;
    }
    Element *e = at(l, idx);
    e->_d = 14;
    MOXCdrTypeObjectEnumerationType_initialize_ex(&e->_u.enumeration_type, 0, 0);
    e->_u.enumeration_type.bit_bound = 32;
    auto &seq = e->_u.enumeration_type.constant;
    // All m records count from the start. Those not yet reached hold null names from the zeroed
    // allocation if a later constant fails.
    if (!allocateSeq<MOXCdrTypeObjectEnumeratedConstantSeq, MOXCdrTypeObjectEnumeratedConstant>(
            &seq, MOXCdrTypeObjectEnumeratedConstantSeq_initialize, static_cast<int32_t>(m),
            static_cast<int32_t>(m), "MOXCdrTypeObjectEnumeratedConstant")) {
        TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                "TypeObject enumeration constant sequence (%u elements of %zu bytes)", m,
                sizeof(MOXCdrTypeObjectEnumeratedConstant));
        return false;
    }
    for (uint32_t j = 0; j < m; ++j) {
        int32_t ordinal = 0;
        if (!MOXCdrTypeCode_get_member_ordinal(tc, j, &ordinal)) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member ordinal");
            return false;
        }
        const char *name = MOXCdrTypeCode_get_member_nameFunc(tc, j);
        if (name == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode member name");
            return false;
        }
        seq.contiguousBuffer[j].value = ordinal;
        seq.contiguousBuffer[j].name = duplicate(name);
        if (seq.contiguousBuffer[j].name == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "Enumeration constant name (%zu bytes)",
                    std::strlen(name));
            return false;
        }
    }
    return true;
}

// Reads the maximum length of a string or sequence and, when the global setting is on, turns the
// interpreter's unbounded size into 0. Any other bound passes through unchanged. what is the text
// logged on failure.
bool boundOf(const MOXCdrTypeCode *tc, uint32_t *bound, const char *what) {
    if (!MOXCdrTypeCode_get_length(tc, bound)) {
        TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", what);
        return false;
    }
    if (MOXCdrTypeObject_g_translateUnboundedToZero != 0 &&
        *bound == MOXXCdrInterpreter_getUnboundedSize()) {
        *bound = 0;
    }
    return true;
}

// Fills the element at idx by kind; false on failure (supported cleared for
// a kind without a rule).
bool fillByKind(const Walk &w, Library *l, int32_t idx, const MOXCdrTypeCode *tc, MOXCdrTCKind kind,
                MOXCdrTypeCodeNode *self, MOXCdrTypeCodeNode *guard, int depth, int *count) {
    switch (kind) {
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE:
        if (!fillStructure(w, l, idx, tc, kind, self, guard, depth, count)) {
            return false;
        }
        return true;
    case MOX_CDR_TK_UNION:
        return fillUnion(w, l, idx, tc, self, guard, depth);
    case MOX_CDR_TK_ENUM:
        return fillEnum(l, idx, tc);
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_WSTRING: {
        uint32_t bound = 0;
        if (!boundOf(tc, &bound, "TypeCode string maximum length")) {
            return false;
        }
        Element *e = at(l, idx);
        e->_d = 19;
        MOXCdrTypeObjectStringType_initialize_ex(&e->_u.string_type, 0, 0);
        // The same number serves as union discriminator and as primitive id of the character type.
        // A narrow string of bound 10 is stored with 12, 12 and 10, a wide one with 13, 13 and 10.
        // No nested conversion is needed.
        const uint16_t ek = kind == MOX_CDR_TK_STRING ? 12 : 13;
        e->_u.string_type.parent.element_type._d = ek;
        e->_u.string_type.parent.element_type._u.primitive_type_id = ek;
        e->_u.string_type.parent.element_shared = 0;
        e->_u.string_type.bound = bound;
        return true;
    }
    case MOX_CDR_TK_SEQUENCE:
    case MOX_CDR_TK_ARRAY: {
        const MOXCdrTypeCode *content = MOXCdrTypeCode_get_content_type(tc);
        if (content == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "Element TypeCode");
            return false;
        }
        // bound is used for sequences and dims for arrays. Both are read before the element is
        // touched, so a failed query leaves it zeroed.
        uint32_t bound = 0;
        uint32_t dims = 0;
        if (kind == MOX_CDR_TK_SEQUENCE) {
            if (!boundOf(tc, &bound, "TypeCode sequence maximum length")) {
                return false;
            }
        } else if (!MOXCdrTypeCode_get_array_dimension_count(tc, &dims)) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode array dimension count");
            return false;
        }
        Element *e = at(l, idx);
        if (kind == MOX_CDR_TK_SEQUENCE) {
            e->_d = 18;
            MOXCdrTypeObjectSequenceType_initialize_ex(&e->_u.sequence_type, 0, 0);
            e->_u.sequence_type.bound = bound;
        } else {
            e->_d = 17;
            MOXCdrTypeObjectArrayType_initialize_ex(&e->_u.array_type, 0, 0);
            auto &bs = e->_u.array_type.bound;
            // One bound per dimension, in TypeCode order. An array declared as [2][3] has dims 2
            // and bounds 2 and 3, and stays one array type instead of an array of arrays.
            if (!allocateSeq<MOXCdrTypeObjectBoundSeq, MOXCdrTypeObjectBound>(
                    &bs, MOXCdrTypeObjectBoundSeq_initialize, static_cast<int32_t>(dims),
                    static_cast<int32_t>(dims), "MOXCdrTypeObjectBound")) {
                TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                        "TypeObject array dimension sequence (%u elements of %zu bytes)", dims,
                        sizeof(MOXCdrTypeObjectBound));
                return false;
            }
            for (uint32_t j = 0; j < dims; ++j) {
                if (!MOXCdrTypeCode_get_array_dimension(tc, j, &bs.contiguousBuffer[j])) {
                    TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode array dimension");
                    return false;
                }
            }
        }
        // Must come after the last use of e, because converting the content can move the library
        // array and leave e pointing at old memory. The result is written through a fresh lookup.
        MOXCdrTypeObjectTypeId id{};
        if (!convertRef(w, content, self, depth, &id, nullptr)) {
            TOFAILP_(w.supported, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Sequence Type");
            return false;
        }
        // Both collection kinds start with the collection part.
        at(l, idx)->_u.sequence_type.parent.element_type = id;
        return true;
    }
    case MOX_CDR_TK_ALIAS: {
        const MOXCdrTypeCode *content = MOXCdrTypeCode_get_content_type(tc);
        if (content == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "Alias base TypeCode");
            return false;
        }
        at(l, idx)->_d = 16;
        MOXCdrTypeObjectAliasType_initialize_ex(&at(l, idx)->_u.alias_type, 0, 0);
        MOXCdrTypeObjectTypeId id{};
        // Passes count on, so an alias of a freshly converted struct with 4 members reports 4.
        // Chains of aliases hand the count through in the same way.
        if (!convertRef(w, content, self, depth, &id, count)) {
            TOFAILP_(w.supported, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Base Type");
            return false;
        }
        at(l, idx)->_u.alias_type.base_type = id;
        return true;
    }
    // A kind without a rule marks the whole conversion as unsupported. Each level above then fails
    // too, but logs a warning.
    default:
        if (w.supported != nullptr) {
            *w.supported = 0;
        }
        TOWARNP_(&MOX_LOG_NOT_SUPPORTED_TEMPLATE, "TypeCode kind %d in TypeObject",
                 static_cast<int>(kind));
        return false;
    }
}

// Supplies the words for log messages after a failed fill or id computation, and has no effect on
// the conversion.
const char *fillFailureText(MOXCdrTCKind kind) {
    switch (kind) {
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE:
        return "Structure type";
    case MOX_CDR_TK_UNION:
        return "Union type";
    case MOX_CDR_TK_ENUM:
        return "Enumeration type";
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_WSTRING:
        return "String type";
    default:
        return "Collection type";
    }
}

// Gives the type for tc, reusing a library element of the same short name when there is one. The
// result points to a shared builtin or into a library array, so it is good for reading at once but
// not for keeping across further additions. Null means failure, and the element added for it
// remains in the library.
MOXCdrTypeObjectType *assertType(const Walk &w, int *count, const MOXCdrTypeCode *tc,
                                 MOXCdrTypeCodeNode *guard, int depth) {
    // Reset on entry to every nested type. A failure returns straight up without converting
    // anything else, so a 0 set deep in the walk is still there when the outermost call logs.
    if (w.supported != nullptr) {
        *w.supported = 1;
    }
    MOXCdrTCKind kind = 0;
    if (!kindOf(tc, &kind)) {
        TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode kind");
        return nullptr;
    }
    const MOXCdrTypeObjectType *builtin = nullptr;
    // Handled before names, depth and libraries, so simple types add no element. The const_cast
    // fits the return type, but the object is shared by all conversions and must not be written
    // through it.
    if (MOXCdrTypeObject_isTypePrimitive(&builtin, tc)) {
        return const_cast<MOXCdrTypeObjectType *>(builtin);
    }
    // Element types, bases and discriminators are not checked against the
    // guard, so a TypeCode that recurses only through them would not end.
    if (depth > MOX_CDR_TYPECODE_MAX_DEPTH) {
        TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode kind");
        return nullptr;
    }
    Library *l = w.to->library;
    // These are the kinds that carry a declared name and can therefore lie in a module. Strings,
    // sequences and arrays skip this step and go into the root library, even when a type inside a
    // module uses them.
    if (kind == MOX_CDR_TK_STRUCT || kind == MOX_CDR_TK_UNION || kind == MOX_CDR_TK_ENUM ||
        kind == MOX_CDR_TK_ALIAS || kind == MOX_CDR_TK_VALUE) {
        const char *full = MOXCdrTypeCode_get_name(tc);
        if (full == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode name");
            return nullptr;
        }
        if (std::strstr(full, "::") != nullptr) {
            // strtok_r overwrites separators with terminators, so it works on a copy. The original
            // stays whole for the test of what follows each token.
            char copy[kNameCapacity + 1];
            if (std::strlen(full) > kNameCapacity) {
                TOERRP_(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "TypeCode name to object name string");
                return nullptr;
            }
            std::strcpy(copy, full);
            char *save = nullptr;
            // For "A::B::T" the tokens are A, B and T. A and B are followed by a colon and become
            // nested modules, while T is not and ends the loop. l then refers to the library of B.
            for (char *tok = strtok_r(copy, ":", &save); tok != nullptr;
                 tok = strtok_r(nullptr, ":", &save)) {
                // A token is a module when a ':' still follows it in the name.
                if (std::strchr(full + (tok - copy) + std::strlen(tok), ':') == nullptr) {
                    break;
                }
                MOXCdrTypeObjectModule *mod = MOXCdrTypeObject_assertModule(l, tok);
                if (mod == nullptr) {
                    TOERRP_(&MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "TypeObject module");
                    return nullptr;
                }
                // Descends one level. The library is a separate heap block, so this pointer holds
                // even if the array containing the module element moves later.
                l = mod->library;
            }
        }
    }
    char shortName[kNameCapacity + 1] = "";
    if (!MOXCdrTypeObject_getNameFromTypeCode(shortName, tc, 0)) {
        TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeObject name");
        return nullptr;
    }
    // Two members of the same type share one element through this lookup. It searches by short
    // name in the library reached above, so equal short names in different modules stay apart.
    Element *found = MOXCdrTypeObjectLibrary_find_type_by_name(l, shortName);
    if (found != nullptr) {
        return MOXCdrTypeObjectTypeLibraryElement_get_type(found);
    }
    if (addElement(l) == nullptr) {
        return nullptr;
    }
    // The index stays right while nested conversions append to this library, which a pointer would
    // not.
    const int32_t idx = l->element.length - 1;
    // Lives on this stack frame and links to the chain above. The nested calls that receive it
    // return before it goes out of scope.
    MOXCdrTypeCodeNode self{guard, tc, 0};
    if (!fillByKind(w, l, idx, tc, kind, &self, guard, depth, count)) {
        // The level depends on supported: warning if the fill met an unsupported construct, error
        // otherwise.
        if (kind <= MOX_CDR_TK_VALUE && kind != MOX_CDR_TK_SPARSE) {
            TOFAILP_(w.supported, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", fillFailureText(kind));
        }
        return nullptr;
    }
    // Runs after the content is complete, since the id is computed from the element. Changing the
    // content afterwards would leave the id out of step.
    if (!MOXCdrTypeObject_fillType(at(l, idx), tc, w.scratch, w.scratchLength)) {
        if (kind == MOX_CDR_TK_ALIAS) {
            TOERR_(&MOX_LOG_CREATION_FAILURE_s, "Alias type");
        } else {
            TOERRP_(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", fillFailureText(kind));
        }
        return nullptr;
    }
    return MOXCdrTypeObjectTypeLibraryElement_get_type(at(l, idx));
}

} // namespace

extern "C" {

// Affects bounds read from then on. Elements already converted keep what they have.
void MOXCdrTypeObject_setTranslateUnboundedToZero(int value) {
    MOXCdrTypeObject_g_translateUnboundedToZero = value;
}

// Tells whether tc has a shared builtin object. type may be null when just the answer is wanted,
// and it is left untouched when the result is 0. The null kind counts as primitive here.
int MOXCdrTypeObject_isTypePrimitive(const MOXCdrTypeObjectType **type, const MOXCdrTypeCode *tc) {
    MOXCdrTCKind kind = 0;
    if (!kindOf(tc, &kind)) {
        return 0;
    }
    const MOXCdrTypeObjectType *b = builtinOf(kind);
    if (b == nullptr) {
        return 0;
    }
    if (type != nullptr) {
        *type = b;
    }
    return 1;
}

// Appends to buffer, so the caller must pass a terminated string, normally empty, with room for
// 257 bytes. fullyQualified keeps the module path of the outermost name, while content names keep
// theirs either way. After a failure the buffer may hold part of a name.
int MOXCdrTypeObject_getNameFromTypeCode(char *buffer, const MOXCdrTypeCode *tc,
                                         int fullyQualified) {
    return nameFromTypeCode(buffer, tc, fullyQualified, 0);
}

} // extern "C"

namespace {

// Every collection level adds text, so a content chain deeper than the
// TypeCode depth limit cannot name anything that fits.
int nameFromTypeCode(char *buffer, const MOXCdrTypeCode *tc, int fullyQualified, int depth) {
    if (depth > MOX_CDR_TYPECODE_MAX_DEPTH) {
        TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "Name from TypeCode");
        return 0;
    }
    MOXCdrTCKind kind = 0;
    if (!kindOf(tc, &kind)) {
        TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode kind");
        return 0;
    }
    if (const char *p = primitiveName(kind)) {
        if (!append(buffer, "%s", p)) {
            TOERRP_(&MOX_LOG_FAILED_TO_COPY_TEMPLATE, "TypeCode kind (%s) to type name string", p);
            return 0;
        }
        return 1;
    }
    switch (kind) {
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_WSTRING: {
        uint32_t length = 0;
        if (!MOXCdrTypeCode_get_length(tc, &length)) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode string maximum length");
            return 0;
        }
        // The bound is part of the name, so strings of different length become different elements.
        // A narrow string of 255 gives string_255_character.
        const char *format =
            kind == MOX_CDR_TK_STRING ? "string_%u_character" : "string_%u_widecharacter";
        if (!append(buffer, format, length)) {
            TOERRP_(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "TypeCode kind (%s) to type name string",
                    kind == MOX_CDR_TK_STRING ? "string" : "wstring");
            return 0;
        }
        return 1;
    }
    case MOX_CDR_TK_SEQUENCE:
    case MOX_CDR_TK_ARRAY: {
        if (!append(buffer, "%s", kind == MOX_CDR_TK_SEQUENCE ? "sequence" : "array")) {
            TOERRP_(&MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                    "TypeCode kind (array) into type name string");
            return 0;
        }
        // Examples: a sequence of at most 10 longs is named sequence_10_Int32, and a [2][3] array
        // of A::T is named array_2_3_A::T. The bound and the dimensions keep otherwise equal
        // collections apart in the lookup.
        if (kind == MOX_CDR_TK_SEQUENCE) {
            uint32_t length = 0;
            if (!MOXCdrTypeCode_get_length(tc, &length)) {
                TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode sequence maximum length");
                return 0;
            }
            if (!append(buffer, "_%u", length)) {
                TOERRP_(&MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                        "TypeCode sequence max length to type name string");
                return 0;
            }
        } else {
            uint32_t dims = 0;
            if (!MOXCdrTypeCode_get_array_dimension_count(tc, &dims)) {
                TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode array dimension count");
                return 0;
            }
            for (uint32_t j = 0; j < dims; ++j) {
                uint32_t d = 0;
                if (!MOXCdrTypeCode_get_array_dimension(tc, j, &d)) {
                    TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode array dimension");
                    return 0;
                }
                if (!append(buffer, "_%u", d)) {
                    TOERRP_(&MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                            "TypeCode array dimension to type name string");
                    return 0;
                }
            }
        }
        const MOXCdrTypeCode *content = MOXCdrTypeCode_get_content_type(tc);
        if (content == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode content");
            return 0;
        }
        char inner[kNameCapacity + 1] = "";
        // Content is named with its module path even if the caller asked for a short name. All
        // collections share the root library, so sequences of A::T and B::T would otherwise get
        // the same name.
        if (!nameFromTypeCode(inner, content, 1, depth + 1)) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "Name from TypeCode");
            return 0;
        }
        if (!append(buffer, "_%s", inner)) {
            TOERRP_(&MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                    "Content type name to type name string; type name is too long");
            return 0;
        }
        return 1;
    }
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_UNION:
    case MOX_CDR_TK_ENUM:
    case MOX_CDR_TK_ALIAS:
    // An alias is named by its own name and not by that of its base, so it stays a type of its
    // own.
    case MOX_CDR_TK_VALUE: {
        const char *name = MOXCdrTypeCode_get_name(tc);
        if (name == nullptr) {
            TOERRP_(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "TypeCode name");
            return 0;
        }
        if (fullyQualified) {
            if (!append(buffer, "%s", name)) {
                TOERRP_(&MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                        "TypeCode name to type name string, type code name is too long");
                return 0;
            }
            return 1;
        }
        // Keeps what follows the last colon: "A::B::T" becomes T, and a name without modules is
        // used whole.
        const char *colon = std::strrchr(name, ':');
        if (!append(buffer, "%s", colon != nullptr ? colon + 1 : name)) {
            TOERRP_(&MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                    colon != nullptr
                        ? "TypeCode name to type name string, type code name is too long "
                          "(namespaces)"
                        : "TypeCode name to type name string, type code name is too long (no "
                          "namespaces)");
            return 0;
        }
        return 1;
    }
    // A kind without a name rule counts as success and adds no text, so callers must be ready for
    // an empty name. Such kinds are turned down later, in fillByKind.
    default:
        return 1;
    }
}

} // namespace

extern "C" {

// Finds the module called name directly in library, or appends an empty one. Nested modules are
// not searched, so callers descend one level per name part. The returned pointer lies in the
// element array and can go stale with the next addition there, while its library pointer remains
// usable.
MOXCdrTypeObjectModule *MOXCdrTypeObject_assertModule(MOXCdrTypeObjectTypeLibrary *library,
                                                      const char *name) {
    const int32_t n = library->element.length;
    for (int32_t i = 0; i < n; ++i) {
        Element *e = at(library, i);
        // The discriminator is tested first because mod is meaningful just for module elements. A
        // type with the same name as a module is therefore not mistaken for it.
        if (e->_d == 24 && e->_u.mod.name != nullptr && std::strcmp(e->_u.mod.name, name) == 0) {
            return &e->_u.mod;
        }
    }
    Element *e = addElement(library);
    if (e == nullptr) {
        TOERR_(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, n + 1,
               static_cast<int>(sizeof(Element)));
        return nullptr;
    }
    e->_d = 24;
    e->_u.mod.name = duplicate(name);
    if (e->_u.mod.name == nullptr) {
        TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "Module name (%zu bytes)", std::strlen(name));
        return nullptr;
    }
    if (!MOXOsapiHeap_allocateStructure(&e->_u.mod.library, MOXCdrTypeObjectTypeLibrary) ||
        e->_u.mod.library == nullptr) {
        TOERR_(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
               static_cast<int>(sizeof(MOXCdrTypeObjectTypeLibrary)));
        return nullptr;
    }
    // A new module starts with a valid empty sequence, so the caller can search or extend it right
    // away.
    MOXCdrTypeObjectTypeLibraryElementSeq_initialize(&e->_u.mod.library->element);
    return &e->_u.mod;
}

// Sets flags, id and name on an element whose content is complete. It expects the discriminator to
// be set and the referenced ids to be filled in. Returns 0 on failure.
int MOXCdrTypeObject_fillType(MOXCdrTypeObjectTypeLibraryElement *element, const MOXCdrTypeCode *tc,
                              void *scratch, uint32_t scratchLength) {
    MOXCdrTypeObjectType *t = MOXCdrTypeObjectTypeLibraryElement_get_type(element);
    if (t == nullptr) {
        TOERR_(&MOX_LOG_GET_FAILURE_s, "Type from TypeLibraryElement");
        return 0;
    }
    MOXCdrTypeObjectAnnotationUsageSeq_initialize(&t->annotation);
    MOXCdrExtensibilityKind ext = 0;
    if (!MOXCdrTypeCode_get_extensibility_kind(tc, &ext)) {
        TOERR_(&MOX_LOG_GET_FAILURE_s, "TypeCode extensibility kind");
        return 0;
    }
    // Final and mutable each have a flag. Any other extensibility leaves both clear.
    uint16_t flag = 0;
    if (ext == MOX_CDR_FINAL_EXTENSIBILITY) {
        flag |= TYPE_FLAG_FINAL;
    } else if (ext == MOX_CDR_MUTABLE_EXTENSIBILITY) {
        flag |= TYPE_FLAG_MUTABLE;
    }
    MOXCdrTCKind word = 0;
    // The extended query returns the kind word with its high bits, two of which are carried into
    // the type flags below.
    if (!MOXCdrTypeCode_get_kind_ex(tc, &word, 0)) {
        TOERRP_(&MOX_LOG_FAILURE_TEMPLATE, "TypeCode kind");
        return 0;
    }
    flag |= (word & 0x20000u) ? TYPE_FLAG_TYPECODE_BIT17 : 0;
    flag |= (word & 0x10000u) ? TYPE_FLAG_TYPECODE_BIT16 : 0;
    t->property.flag = flag;
    // Clears the value left by initialization, so the computation starts from the same id for
    // every type.
    t->property.type_id = MOXCdrTypeObjectTypeId{};
    char fullName[kNameCapacity + 1] = "";
    if (!MOXCdrTypeObject_getNameFromTypeCode(fullName, tc, 1)) {
        TOERR_(&MOX_LOG_GET_FAILURE_s, "TypeObject name");
        return 0;
    }
    // The full name stands in while the id is computed, so that A::T and B::T with equal content
    // are presented under different names. It points to a stack buffer on loan.
    t->property.name = fullName;
    const int ok = MOXCdrTypeObjectTypeLibraryElement_getTypeId(element, scratch, scratchLength);
    // Taken back before the result is checked. On the failure path the element would otherwise
    // keep a pointer into this stack frame, which later cleanup of the library could try to free.
    t->property.name = nullptr;
    if (!ok) {
        TOERR_(&MOX_LOG_GET_FAILURE_s, "TypeId");
        return 0;
    }
    // The stored name is the short one, as the enclosing modules already give the path. It must
    // match the name assertType searches for, or later references would not find this element.
    char shortName[kNameCapacity + 1] = "";
    if (!MOXCdrTypeObject_getNameFromTypeCode(shortName, tc, 0)) {
        TOERR_(&MOX_LOG_GET_FAILURE_s, "TypeObject name");
        return 0;
    }
    t->property.name = duplicate(shortName);
    if (t->property.name == nullptr) {
        TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "TypeObject name (%zu bytes)",
                std::strlen(shortName));
        return 0;
    }
    return 1;
}

// Converts tc into an existing TypeObject whose library is already set up. memberCount and
// supported may be null, and guard lets a caller pass in types it already has in progress. The
// result belongs to typeObject or is a shared builtin, so the caller does not free it.
MOXCdrTypeObjectType *MOXCdrTypeObject_assertTypeFromTypeCode(MOXCdrTypeObject *typeObject,
                                                              int *supported, int *memberCount,
                                                              const MOXCdrTypeCode *tc,
                                                              void *scratch, uint32_t scratchLength,
                                                              MOXCdrTypeCodeNode *guard) {
    int ownCount = 0;
    const Walk w{typeObject, supported, scratch, scratchLength};
    return assertType(w, memberCount != nullptr ? memberCount : &ownCount, tc, guard, 0);
}

// Builds a complete TypeObject, in new memory if typeObject is null and otherwise in the caller's.
// Returns the object with the_type set, or null on failure.
MOXCdrTypeObject *MOXCdrTypeObject_createFromTypeCode(MOXCdrTypeObject *typeObject,
                                                      const MOXCdrTypeCode *tc) {
    MOXCdrTypeObject *t = typeObject;
    // Remembered because t is non-null later on either path. The struct itself is freed on failure
    // just when it was allocated here.
    const bool allocated = t == nullptr;
    if (allocated) {
        if (!MOXOsapiHeap_reallocateMemoryInternal(
                reinterpret_cast<void **>(&t), sizeof(MOXCdrTypeObject), -1, 0, 0,
                "MOXOsapiHeap_allocateStructure", MOX_OSAPI_HEAP_KIND_STRUCTURE,
                "struct MOXCdrTypeObject") ||
            t == nullptr) {
            TOERR_(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                   static_cast<int>(sizeof(MOXCdrTypeObject)));
            return nullptr;
        }
    }
    // Existing content is overwritten without being released, so an object passed in must be new
    // or already finalized.
    std::memset(t, 0, sizeof(*t));
    MOXCdrTypeObject_initialize_ex(t, 0, 0);
    if (!MOXOsapiHeap_allocateStructure(&t->library, MOXCdrTypeObjectTypeLibrary) ||
        t->library == nullptr) {
        TOERR_(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
               static_cast<int>(sizeof(MOXCdrTypeObjectTypeLibrary)));
        t->library = nullptr;
        if (allocated) {
            MOXOsapiHeap_freeStructure(t);
        }
        return nullptr;
    }
    MOXCdrTypeObjectTypeLibraryElementSeq_initialize(&t->library->element);
    int supported = 1;
    int count = 0;
    // Starts with no guard chain and no scratch buffer.
    MOXCdrTypeObjectType *type =
        MOXCdrTypeObject_assertTypeFromTypeCode(t, &supported, &count, tc, nullptr, 0, nullptr);
    if (type != nullptr) {
        // Copies the id and not the pointer, since the type may be a shared builtin. For a simple
        // TypeCode the library stays empty and the_type names the builtin.
        t->the_type = type->property.type_id;
        return t;
    }
    TOFAIL_(&supported, &MOX_LOG_CREATION_FAILURE_s, "TypeObject");
    // Finalized before the struct is freed, because the partly built library is reachable only
    // through it. A caller's own struct is finalized too, but remains the caller's memory.
    MOXCdrTypeObject_finalize(t);
    if (allocated) {
        MOXOsapiHeap_freeStructure(t);
    }
    return nullptr;
}

// Releases the content but not the struct, which may be the caller's own memory. Null is accepted,
// and library is cleared so that no stale pointer remains.
void MOXCdrTypeObject_destroyTypeObject(MOXCdrTypeObject *typeObject) {
    if (typeObject != nullptr) {
        MOXCdrTypeObject_finalize(typeObject);
        typeObject->library = nullptr;
    }
}

} // extern "C"
