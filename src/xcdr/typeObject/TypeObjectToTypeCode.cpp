// TypeObject to TypeCode: one in-memory TypeCode record per reference to a
// constructed type, the built-in TypeCodes for primitives. Each record is
// linked into its parent before it is filled, so a failure anywhere releases
// the whole tree from the root.
#include "xcdr/xcdr_typeObjectToTypeCode.h"

#include "cdr/cdr_log.h"
#include "log/log_common.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_typeCodeUtils.h"
#include "xcdr/xcdr_typeObjectLookup.h"

#include <cstdio>
#include <cstring>

// Starting from one type id, a recursive walk looks up the matching library element, picks a
// converter by its discriminator, and fills the caller's record. Converters reach the types they
// refer to through child or convertInto, which lead back into convertElement one level deeper. A
// Context shared by the whole walk carries the library, the rule for zero bounds and a running
// record count, while a chain of stack-held Path entries stops cycles. Qualified names come from a
// separate depth-first search through nested modules. The extern "C" functions at the end start
// the walk; the one that allocates the root also destroys it on failure.
#define TOLOG_(level, message, ...)                                                                \
    MOXLog_logMessage(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask, level,           \
                      MOX_CDR_SUBMODULE_MASK_TYPEOBJECT, MODULE_CDR, message, ##__VA_ARGS__)
// The ## before __VA_ARGS__ drops the preceding comma, so messages without arguments still
// compile.
#define TOERR_(message, ...) TOLOG_(MOX_LOG_BIT_EXCEPTION, message, ##__VA_ARGS__)
#define TOERRP_(message, format, ...)                                                              \
    MOXLog_logMessageParamString(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask,       \
                                 MOX_LOG_BIT_EXCEPTION, MOX_CDR_SUBMODULE_MASK_TYPEOBJECT,         \
                                 MODULE_CDR, message, format, ##__VA_ARGS__)

namespace pavo::xcdr {
namespace {

// Counts characters without the terminator, so buffers are declared one byte larger.
constexpr uint32_t kNameCapacity = MOX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH;

// The identifiers being converted on the current path, and the records made
// so far (shared references expand into copies, so the total is bounded).
struct Path {
    // Points into the stack frame of the enclosing convertElement call and is null at the root, so
    // a Path must not outlive the conversion that made it.
    const Path *previous;
    MOXCdrTypeObjectTypeId id;
};
struct Context {
    const MOXCdrTypeObjectTypeLibrary *library;
    // Must not be null, because bound() dereferences it unconditionally; the entry point
    // substitutes a pointer to a static zero when the caller passes none.
    const int *zeroToUnbounded;
    // Only grows during a conversion. A type referenced from two members counts twice, since each
    // reference gets its own record.
    uint32_t nodes;
};

// Builds an id from a loose kind and value. Kinds below 14 keep the value in the 16-bit primitive
// member, the others in the 64-bit constructed one; valueOf applies the same split, so the two
// must change together.
MOXCdrTypeObjectTypeId makeId(int32_t kind, uint64_t value) {
    MOXCdrTypeObjectTypeId id{};
    id._d = static_cast<MOXCdrTypeObjectTypeKind>(kind & 0xFFFF);
    if (id._d < 14) {
        id._u.primitive_type_id = static_cast<uint16_t>(value);
    } else {
        id._u.constructed_type_id = value;
    }
    return id;
}

uint64_t valueOf(const MOXCdrTypeObjectTypeId &id) {
    return id._d < 14 ? id._u.primitive_type_id : id._u.constructed_type_id;
}

void initialAnnotations(MOXXCdrTypeCodeAnnotations *a) {
    std::memset(a, 0, sizeof(*a));
    a->setting1 = 5;
    a->setting2 = 2;
    a->isSerialized = 1;
}

void initialTypeCode(MOXCdrTypeCode *tc) {
    std::memset(tc, 0, sizeof(*tc));
    // -1 means no default branch; setUnionLabels replaces it with a member index, which can be 0.
    tc->defaultIndex = -1;
    initialAnnotations(&tc->annotations);
    tc->constructedFlag = 1;
}

MOXCdrTypeCode *newTypeCode() {
    MOXCdrTypeCode *tc = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&tc, MOXCdrTypeCode) || tc == nullptr) {
        TOERR_(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
               static_cast<int>(sizeof(MOXCdrTypeCode)));
        return nullptr;
    }
    initialTypeCode(tc);
    return tc;
}

// A null source yields an allocated empty string, so a null result can only mean that the
// allocation failed. The length passed to the allocator leaves out the terminator, yet copy[n] is
// written, so the allocation has to hold n + 1 bytes.
char *duplicate(const char *s) {
    const size_t n = s != nullptr ? std::strlen(s) : 0;
    char *copy = nullptr;
    if (!MOXOsapiHeap_allocateString(&copy, n) || copy == nullptr) {
        return nullptr;
    }
    if (n != 0) {
        std::memcpy(copy, s, n);
    }
    copy[n] = '\0';
    return copy;
}

// Zero or negative counts succeed with members left null. Otherwise the array is attached only
// after each entry is zeroed, so if a later member fails, the entries behind it hold null pointers
// rather than garbage.
bool allocateMembers(MOXCdrTypeCode *x, int32_t count) {
    if (count <= 0) {
        x->memberCount = 0;
        return true;
    }
    MOXCdrTypeCodeMember *m = nullptr;
    if (!MOXOsapiHeap_allocateArray(&m, count, MOXCdrTypeCodeMember) || m == nullptr) {
        TOERR_(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, count,
               static_cast<int>(sizeof(MOXCdrTypeCodeMember)));
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        std::memset(&m[i], 0, sizeof(m[i]));
        m[i].representation.bits = -1;
        initialAnnotations(&m[i].annotations);
    }
    x->members = m;
    x->memberCount = static_cast<uint32_t>(count);
    return true;
}

// Final wins when both flags are set, and with neither flag the kind gets no extensibility bit.
// The bits are OR-ed in, so the base kind must already be assigned.
void setTypeCodeExtensibilityFlag(uint16_t flag, MOXCdrTypeCode *x) {
    if (flag & TYPE_FLAG_FINAL) {
        x->kind |= MOX_CDR_TC_FINAL_BIT;
    } else if (flag & TYPE_FLAG_MUTABLE) {
        x->kind |= MOX_CDR_TC_MUTABLE_BIT;
    }
}

// The two bits are independent of each other. Bit 16 also lowers setting1 from its initial 5 to 4;
// callers run this after annotations(), so that call cannot overwrite the 4.
void setTypeCodeExtendedFlag(uint16_t flag, MOXCdrTypeCode *x) {
    if (flag & TYPE_FLAG_TYPECODE_BIT17) {
        x->kind |= 0x20000u;
    }
    if (flag & TYPE_FLAG_TYPECODE_BIT16) {
        x->kind |= 0x10000u;
        x->annotations.setting1 = 4;
    }
}

bool convertElement(Context &c, MOXCdrTypeCode *x, const MOXCdrTypeObjectTypeId &id,
                    const Path *path, int depth);

// A record that failed before it got its kind reads as primitive, which the
// tree's release would keep; release it here.
void dropUnfilled(MOXCdrTypeCode **slot) {
    // Masking with 0xFF compares the base kind alone, without bits such as 0x10000 and 0x20000. A
    // record whose converter did assign a kind stays linked and is released with its parent.
    if (*slot != nullptr && MOXCdrTypeCode_isTypePrimitive((*slot)->kind & 0xFF)) {
        MOXCdrTypeCode_destroyTypeCode(*slot);
        *slot = nullptr;
    }
}

// A new record for a constructed id, linked through *slot before it is filled.
bool convertInto(Context &c, MOXCdrTypeCode **slot, const MOXCdrTypeObjectTypeId &id,
                 const Path *path, int depth, const char *failure, bool failureIsAny) {
    *slot = newTypeCode();
    if (*slot == nullptr) {
        return false;
    }
    // The depth grows here and nowhere else, so it counts nested constructed types; built-in
    // TypeCodes never add to it.
    if (!convertElement(c, *slot, id, path, depth + 1)) {
        dropUnfilled(slot);
        if (failureIsAny) {
            TOERR_(&MOX_LOG_ANY_FAILURE_s, failure);
        } else {
            TOERR_(&MOX_LOG_ANY_s, failure);
        }
        return false;
    }
    return true;
}

// Treats a negative sequence length as empty, so loops and allocations never see a count below
// zero.
template <typename Seq> int32_t len(const Seq &s) {
    return s.length < 0 ? 0 : s.length;
}

// The name found points into the local buffer, so the record needs its own heap copy. A lookup
// that finds nothing and a copy that fails both leave x->name null and fail the conversion.
bool setName(Context &c, MOXCdrTypeCode *x, const MOXCdrTypeObjectTypeId &id) {
    char buffer[kNameCapacity + 1] = "";
    const char *name = MOXCdrTypeObjectTypeLibrary_getFullyQualifiedTypeName(
        c.library, buffer, kNameCapacity, id._d, valueOf(id));
    x->name = name != nullptr ? duplicate(name) : nullptr;
    if (x->name == nullptr) {
        TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "TypeCode name (%zu bytes)",
                name != nullptr ? std::strlen(name) + 1 : static_cast<size_t>(1));
        return false;
    }
    return true;
}

bool annotations(MOXCdrTypeCode *x) {
    if (!MOXCdrTypeCode_initializeAnnotations(x)) {
        TOERR_(&MOX_LOG_INIT_FAILURE_s, "annotations");
        return false;
    }
    return true;
}

// A bound of 0 becomes the unbounded size only when the caller's flag is nonzero. With the flag at
// 0 it stays 0, and a bound such as 10 passes through either way.
uint32_t bound(const Context &c, uint32_t b) {
    return b == 0 && *c.zeroToUnbounded != 0 ? MOXXCdrInterpreter_getUnboundedSize() : b;
}

// The record being filled, and the path down to it with its own id.
struct Element {
    Context &c;
    MOXCdrTypeCode *x;
    const MOXCdrTypeObjectTypeId &id;
    const Path *self;
    int depth;
};

// The TypeCode of an id the element refers to: built-in, or a new record.
bool child(const Element &el, MOXCdrTypeCode **slot, const MOXCdrTypeObjectTypeId &id,
           const char *failure) {
    // Built-in TypeCodes are shared static objects. The const_cast below only fits the slot's
    // type; nothing may write through the pointer, and the record does not own it.
    if (MOXCdrTypeObjectTypeId_is_primitive(&id)) {
        const MOXCdrTypeCode *b = nullptr;
        if (!MOXCdrTypeObject_get_primitive_typecode(&b, id._d, valueOf(id))) {
            TOERR_(&MOX_LOG_GET_FAILURE_s, "Primitive TypeCode");
            return false;
        }
        *slot = const_cast<MOXCdrTypeCode *>(b);
        return true;
    }
    // Passing el.self, which ends in the element's own id, is what lets a type that contains
    // itself be caught one level down.
    return convertInto(el.c, slot, id, el.self, el.depth, failure, false);
}

void setTypeFlags(uint16_t flag, MOXCdrTypeCode *x) {
    setTypeCodeExtensibilityFlag(flag, x);
    setTypeCodeExtendedFlag(flag, x);
}

// A copy of a member's name; union members report a failure as a string
// allocation, the others as a member name.
bool copyMemberName(MOXCdrTypeCodeMember &m, const char *name, bool asString) {
    // The copy is stored before it is checked, so on success the member owns the string from this
    // point and releasing the tree covers it.
    m.name = duplicate(name);
    if (m.name != nullptr) {
        return true;
    }
    if (asString) {
        TOERR_(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
               name != nullptr ? static_cast<int>(std::strlen(name)) : 0);
    } else {
        TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "TypeCode member name (%zu bytes)",
                name != nullptr ? std::strlen(name) : static_cast<size_t>(0));
    }
    return false;
}

// The fields a union or structure member takes from its property alone.
bool finishMember(MOXCdrTypeCodeMember &m, const MOXCdrTypeObjectMemberProperty &property) {
    m.representation.isPointer = (property.flag & MEMBER_FLAG_POINTER) ? 1 : 0;
    m.representation.id = static_cast<int32_t>(property.member_id);
    m.representationCount = 1;
    if (!MOXCdrTypeCodeMember_initializeAnnotations(&m)) {
        TOERR_(&MOX_LOG_INIT_FAILURE_s, "member annotations");
        return false;
    }
    return true;
}

// A heap array of n 32-bit values (array dimensions, union labels).
template <typename T> T *allocateWords(int32_t n, const char *typeName) {
    static_assert(sizeof(T) == 4);
    T *array = nullptr;
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            reinterpret_cast<void **>(&array), MOXOsapiHeap_arraySizeI(n, sizeof(T)), -1, 0, 0,
            "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY, typeName) ||
        array == nullptr) {
        TOERR_(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, n, 4);
        return nullptr;
    }
    return array;
}

bool convertEnum(const Element &el, const MOXCdrTypeObjectEnumerationType &en) {
    MOXCdrTypeCode *x = el.x;
    // As in the other converters, the kind is set before anything that can fail, because
    // dropUnfilled uses it to tell an untouched record from a partly filled one that the parent's
    // release must handle.
    x->kind = MOX_CDR_TK_ENUM;
    if (!setName(el.c, x, el.id)) {
        return false;
    }
    const int32_t n = len(en.constant);
    if (!allocateMembers(x, n)) {
        return false;
    }
    for (int32_t k = 0; k < n; ++k) {
        const auto &ct = en.constant.contiguousBuffer[k];
        if (!copyMemberName(x->members[k], ct.name, false)) {
            return false;
        }
        x->members[k].ordinal = ct.value;
    }
    if (!annotations(x)) {
        return false;
    }
    // Comes last because it ORs bits into the kind and may change setting1, both of which must
    // already have their base values.
    setTypeFlags(en.parent.property.flag, x);
    return true;
}

bool convertAlias(const Element &el, const MOXCdrTypeObjectAliasType &a) {
    el.x->kind = MOX_CDR_TK_ALIAS;
    // Short-circuit evaluation stops at the first failure; whatever was attached by then stays in
    // the record for the release.
    return setName(el.c, el.x, el.id) &&
           child(el, &el.x->type, a.base_type, "converting alias TypeObject into TypeCode") &&
           annotations(el.x);
}

bool convertArray(const Element &el, const MOXCdrTypeObjectArrayType &a) {
    MOXCdrTypeCode *x = el.x;
    x->kind = MOX_CDR_TK_ARRAY;
    const int32_t d = len(a.bound);
    if (d == 0) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "array TypeObject without dimensions");
        return false;
    }
    if (!child(el, &x->type, a.parent.element_type,
               "converting array element TypeObject into TypeCode")) {
        return false;
    }
    x->dimensionCount = static_cast<uint32_t>(d);
    // A single dimension goes into length and leaves dimensions null, while two or more go into a
    // heap array and leave length at 0. Bound {5} gives dimensionCount 1 and length 5; bounds {2,
    // 3} give dimensionCount 2 and dimensions {2, 3}.
    if (d < 2) {
        x->length = a.bound.contiguousBuffer[0];
        return true;
    }
    uint32_t *dims = allocateWords<uint32_t>(d, "MOXCdrUnsignedLong");
    if (dims == nullptr) {
        // Resets the count so that the record never announces dimensions while its array is null.
        x->dimensionCount = 0;
        return false;
    }
    for (int32_t j = 0; j < d; ++j) {
        dims[j] = a.bound.contiguousBuffer[j];
    }
    x->dimensions = dims;
    return true;
}

bool convertSequence(const Element &el, const MOXCdrTypeObjectSequenceType &s) {
    el.x->kind = MOX_CDR_TK_SEQUENCE;
    el.x->length = bound(el.c, s.bound);
    return child(el, &el.x->type, s.parent.element_type,
                 "converting sequence element TypeObject into TypeCode");
}

bool convertString(const Element &el, const MOXCdrTypeObjectStringType &s) {
    const auto &et = s.parent.element_type;
    // Kind 12 is the char entry in the kBuiltins table below. An element type of any other kind
    // makes the string wide.
    const bool narrow = et._d == 12 && et._u.primitive_type_id == 12;
    el.x->kind = narrow ? MOX_CDR_TK_STRING : MOX_CDR_TK_WSTRING;
    el.x->length = bound(el.c, s.bound);
    return true;
}

// The labels of a union member; a member without labels or flagged as the
// default becomes the union's default branch.
bool setUnionLabels(MOXCdrTypeCode *x, int32_t k, const MOXCdrTypeObjectUnionMember &um) {
    MOXCdrTypeCodeMember &m = x->members[k];
    const int32_t labels = len(um.label);
    // The first label is always stored inline, and the heap array is added only from two labels
    // on. Labels {1, 2, 3} give label 1, labels {1, 2, 3} and labelCount 3; a lone label 7 gives
    // label 7, labels null and labelCount 1.
    if (labels >= 1) {
        m.label = um.label.contiguousBuffer[0];
        m.labelCount = 1;
    }
    if (labels >= 2) {
        int32_t *array = allocateWords<int32_t>(labels, "MOXCdrLong");
        if (array == nullptr) {
            return false;
        }
        std::memcpy(array, um.label.contiguousBuffer, sizeof(int32_t) * labels);
        m.labels = array;
        m.labelCount = static_cast<uint32_t>(labels);
    }
    // A default member that also has labels keeps its array and count, and only the inline label
    // is replaced by the default marker. With no labels the count is raised to 1 to cover that
    // marker. If several members qualify, the last one sets defaultIndex.
    if (labels == 0 || (um.parent.property.flag & MEMBER_FLAG_UNION_DEFAULT)) {
        x->defaultIndex = k;
        m.label = MOX_CDR_UNION_DEFAULT_LABEL;
        if (m.labelCount == 0) {
            m.labelCount = 1;
        }
    }
    return true;
}

bool convertUnionMember(const Element &el, int32_t k, const MOXCdrTypeObjectUnionMember &um) {
    MOXCdrTypeCodeMember &m = el.x->members[k];
    const MOXCdrTypeObjectMemberProperty &property = um.parent.property;
    if (!copyMemberName(m, property.name, true) ||
        !child(el, &m.representation.type, property.type_id,
               "converting member TypeObject into TypeCode") ||
        !setUnionLabels(el.x, k, um)) {
        return false;
    }
    m.flags = (property.flag & MEMBER_FLAG_KEY) ? 1 : 0;
    m.visibility = 0;
    return finishMember(m, property);
}

// The first TypeObject member of a union is its discriminator.
bool convertUnion(const Element &el, const MOXCdrTypeObjectUnionType &u) {
    MOXCdrTypeCode *x = el.x;
    x->kind = MOX_CDR_TK_UNION;
    if (len(u.member) == 0) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "union TypeObject without discriminator");
        return false;
    }
    if (!setName(el.c, x, el.id) ||
        !child(el, &x->type, u.member.contiguousBuffer[0].parent.property.type_id,
               "Converting discriminator TypeObject into TypeCode ") ||
        !annotations(x)) {
        return false;
    }
    // The discriminator takes no member slot, so TypeObject member k + 1 fills TypeCode member k.
    // Three TypeObject members give two branches, and a union with only a discriminator gets none
    // and still succeeds.
    const int32_t n = len(u.member) - 1;
    if (!allocateMembers(x, n)) {
        return false;
    }
    for (int32_t k = 0; k < n; ++k) {
        if (!convertUnionMember(el, k, u.member.contiguousBuffer[k + 1])) {
            return false;
        }
    }
    setTypeFlags(u.parent.property.flag, x);
    return true;
}

bool convertStructMember(const Element &el, int32_t k, const MOXCdrTypeObjectMember &sm,
                         bool value) {
    MOXCdrTypeCodeMember &m = el.x->members[k];
    const MOXCdrTypeObjectMemberProperty &property = sm.property;
    if (!copyMemberName(m, property.name, false) ||
        !child(el, &m.representation.type, property.type_id,
               "converting member TypeObject into TypeCode")) {
        return false;
    }
    const uint16_t f = property.flag;
    // Key takes precedence over optional: a key member gets 1 even if it is also flagged optional,
    // an optional one gets 0, and a plain one gets 2. Union members use only 1 and 0.
    m.flags = (f & MEMBER_FLAG_KEY) ? 1 : (f & MEMBER_FLAG_OPTIONAL) ? 0 : 2;
    m.visibility = value ? 1 : 0;
    return finishMember(m, property);
}

// A structure with a base becomes a value type whose base is converted first.
bool convertStruct(const Element &el, const MOXCdrTypeObjectStructureType &s) {
    MOXCdrTypeCode *x = el.x;
    // An all-zero base id stands for no base. Any other id makes the record a value type, with the
    // converted base held in x->type, and gives its members visibility 1 instead of 0.
    const bool value = !(s.base_type._d == 0 && s.base_type._u.constructed_type_id == 0);
    x->kind = value ? MOX_CDR_TK_VALUE : MOX_CDR_TK_STRUCT;
    if (value && !convertInto(el.c, &x->type, s.base_type, el.self, el.depth,
                              "convert base TypeObject library element into TypeCode", true)) {
        return false;
    }
    if (!setName(el.c, x, el.id) || !annotations(x)) {
        return false;
    }
    const int32_t n = len(s.member);
    if (!allocateMembers(x, n)) {
        return false;
    }
    for (int32_t k = 0; k < n; ++k) {
        if (!convertStructMember(el, k, s.member.contiguousBuffer[k], value)) {
            return false;
        }
    }
    setTypeFlags(s.parent.property.flag, x);
    return true;
}

// Refuses a tree too large or too deep, and an id already on the path.
bool mayConvert(Context &c, const MOXCdrTypeObjectTypeId &id, const Path *path, int depth) {
    if (++c.nodes > MOX_XCDR_TYPE_OBJECT_TO_TYPECODE_MAX_NODES ||
        depth > MOX_CDR_TYPECODE_MAX_DEPTH) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "TypeObject too large or too deep for a TypeCode");
        return false;
    }
    for (const Path *p = path; p != nullptr; p = p->previous) {
        if (MOXCdrTypeObjectTypeId_equals(&p->id, &id)) {
            TOERR_(&MOX_LOG_ANY_FAILURE_s, "TypeObject refers to itself");
            return false;
        }
    }
    return true;
}

bool convertElement(Context &c, MOXCdrTypeCode *x, const MOXCdrTypeObjectTypeId &id,
                    const Path *path, int depth) {
    // Runs before the lookup and before any kind is assigned, so a refused record still reads as
    // unfilled and convertInto drops it.
    if (!mayConvert(c, id, path, depth)) {
        return false;
    }
    const MOXCdrTypeObjectTypeLibraryElement *e = MOXCdrTypeObjectLibrary_find_type(c.library, &id);
    if (e == nullptr) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "found TypeObject");
        return false;
    }
    // The path is extended only after the cycle check, and it lives on this frame for as long as
    // the converters below use it.
    const Path self{path, id};
    const Element el{c, x, id, &self, depth};
    switch (e->_d) {
    case 14:
        return convertEnum(el, e->_u.enumeration_type);
    case 16:
        return convertAlias(el, e->_u.alias_type);
    case 17:
        return convertArray(el, e->_u.array_type);
    case 18:
        return convertSequence(el, e->_u.sequence_type);
    case 19:
        return convertString(el, e->_u.string_type);
    case 21:
        return convertUnion(el, e->_u.union_type);
    case 22:
        return convertStruct(el, e->_u.structure_type);
    default:
        TOERR_(&MOX_LOG_ANY_s, "TypeObject construct not supported in TypeCode");
        return false;
    }
}

// Searches depth first and writes the name as it goes. capacity excludes the terminator, so buffer
// must hold capacity + 1 bytes. For a type B inside module a, "a::" is written first, then B at
// offset 3 with the capacity reduced by 3, giving "a::B".
char *fqn(const MOXCdrTypeObjectTypeLibrary *l, char *buffer, uint32_t capacity,
          const MOXCdrTypeObjectTypeId &id, int depth) {
    if (l == nullptr || depth > MOX_XCDR_TYPE_OBJECT_MAX_RESOLVE_DEPTH) {
        return nullptr;
    }
    for (int32_t i = 0; i < len(l->element); ++i) {
        const auto *e = &l->element.contiguousBuffer[i];
        if (e->_d == 24) {
            const int n = std::snprintf(buffer, capacity + 1,
                                        "%s::", e->_u.mod.name != nullptr ? e->_u.mod.name : "");
            // snprintf returns the length it needed, so a value above capacity means the prefix
            // was cut off.
            if (n < 0 || static_cast<uint32_t>(n) > capacity) {
                TOERRP_(&MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Module name (type name too long)");
                return nullptr;
            }
            // A null from the nested library only ends that branch. The next module or matching
            // type writes from the start of buffer again, replacing the prefix left behind. After
            // a failed search the buffer may hold such a leftover, so only the return value tells
            // whether a name was found.
            if (fqn(e->_u.mod.library, buffer + n, capacity - static_cast<uint32_t>(n), id,
                    depth + 1) != nullptr) {
                return buffer;
            }
            continue;
        }
        const MOXCdrTypeObjectType *t = MOXCdrTypeObjectTypeLibraryElement_get_type(e);
        if (t != nullptr && MOXCdrTypeObjectTypeId_equals(&t->property.type_id, &id)) {
            const char *name = t->property.name != nullptr ? t->property.name : "";
            if (std::strlen(name) > capacity) {
                TOERRP_(&MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Type name property");
                return nullptr;
            }
            std::strcpy(buffer, name);
            return buffer;
        }
    }
    return nullptr;
}

} // namespace
} // namespace pavo::xcdr

using namespace pavo::xcdr;

extern "C" {

int MOXCdrTypeObject_get_primitive_typecode(const MOXCdrTypeCode **result, uint16_t kind,
                                            uint64_t) {
    // Indexed directly by kind, so the order of entries is significant: kind 1 gives boolean and
    // kind 12 gives char. For a kind of 14 or more, *result is left untouched.
    static const MOXCdrTypeCode *const kBuiltins[14] = {
        &MOXCdr_g_tc_null,      &MOXCdr_g_tc_boolean, &MOXCdr_g_tc_octet,  &MOXCdr_g_tc_short,
        &MOXCdr_g_tc_ushort,    &MOXCdr_g_tc_long,    &MOXCdr_g_tc_ulong,  &MOXCdr_g_tc_longlong,
        &MOXCdr_g_tc_ulonglong, &MOXCdr_g_tc_float,   &MOXCdr_g_tc_double, &MOXCdr_g_tc_longdouble,
        &MOXCdr_g_tc_char,      &MOXCdr_g_tc_wchar};
    if (kind >= 14) {
        return 0;
    }
    *result = kBuiltins[kind];
    return 1;
}

char *
MOXCdrTypeObjectTypeLibrary_getFullyQualifiedTypeName(const MOXCdrTypeObjectTypeLibrary *library,
                                                      char *buffer, uint32_t capacity, int32_t kind,
                                                      uint64_t value) {
    return fqn(library, buffer, capacity, makeId(kind, value), 0);
}

// Fills a record supplied by the caller, which must already hold the initial values newTypeCode
// gives, since converters OR into kind and leave unused fields alone. On failure the partly filled
// record stays with the caller, who has to release it.
int MOXCdrTypeObjectTypeLibrary_convertElementToTypeCode(const MOXCdrTypeObjectTypeLibrary *library,
                                                         MOXCdrTypeCode *tc, int32_t kind,
                                                         uint64_t value,
                                                         const int *zeroToUnbounded) {
    static const int kZero = 0;
    Context c{library, zeroToUnbounded != nullptr ? zeroToUnbounded : &kZero, 0};
    return convertElement(c, tc, makeId(kind, value), nullptr, 0) ? 1 : 0;
}

int MOXCdrTypeObject_convertToTypeCode(const MOXCdrTypeObject *typeObject, MOXCdrTypeCode **result,
                                       const int *zeroToUnbounded) {
    *result = nullptr;
    // *result is cleared first and set only on success, so the caller sees either a complete tree,
    // which it then owns, or null. The root has no parent to release it, so the failure branch
    // destroys it directly, whether or not it got a kind.
    MOXCdrTypeCode *tc = newTypeCode();
    if (tc == nullptr) {
        return 0;
    }
    if (!MOXCdrTypeObjectTypeLibrary_convertElementToTypeCode(
            typeObject->library, tc, typeObject->the_type._d, valueOf(typeObject->the_type),
            zeroToUnbounded)) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "convert TypeObject library element to TypeCode");
        MOXCdrTypeCode_destroyTypeCode(tc);
        return 0;
    }
    *result = tc;
    return 1;
}

} // extern "C"
