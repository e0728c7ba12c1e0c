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

#define TOLOG_(level, message, ...)                                                                \
    MOXLog_logMessage(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask, level,           \
                      MOX_CDR_SUBMODULE_MASK_TYPEOBJECT, MODULE_CDR, message, ##__VA_ARGS__)
#define TOERR_(message, ...) TOLOG_(MOX_LOG_BIT_EXCEPTION, message, ##__VA_ARGS__)
#define TOERRP_(message, format, ...)                                                              \
    MOXLog_logMessageParamString(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask,       \
                                 MOX_LOG_BIT_EXCEPTION, MOX_CDR_SUBMODULE_MASK_TYPEOBJECT,         \
                                 MODULE_CDR, message, format, ##__VA_ARGS__)

namespace {

constexpr uint32_t kNameCapacity = MOX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH;

// The identifiers being converted on the current path, and the records made
// so far (shared references expand into copies, so the total is bounded).
struct Path {
    const Path *previous;
    MOXCdrTypeObjectTypeId id;
};
struct Context {
    const MOXCdrTypeObjectTypeLibrary *library;
    const int *zeroToUnbounded;
    uint32_t nodes;
};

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

void setTypeCodeExtensibilityFlag(uint16_t flag, MOXCdrTypeCode *x) {
    if (flag & TYPE_FLAG_FINAL) {
        x->kind |= MOX_CDR_TC_FINAL_BIT;
    } else if (flag & TYPE_FLAG_MUTABLE) {
        x->kind |= MOX_CDR_TC_MUTABLE_BIT;
    }
}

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
    if (*slot != nullptr && MOXCdrTypeCode_isTypePrimitive((*slot)->kind & 0xFF)) {
        MOXCdrTypeCode_destroyTypeCode(*slot);
        *slot = nullptr;
    }
}

// The TypeCode of a referenced id: built-in, or a new record linked through
// *slot before it is filled.
bool child(Context &c, MOXCdrTypeCode **slot, const MOXCdrTypeObjectTypeId &id, const Path *path,
           int depth, const char *failure, bool failureIsAny) {
    if (MOXCdrTypeObjectTypeId_is_primitive(&id)) {
        const MOXCdrTypeCode *b = nullptr;
        if (!MOXCdrTypeObject_get_primitive_typecode(&b, id._d, valueOf(id))) {
            TOERR_(&MOX_LOG_GET_FAILURE_s, "Primitive TypeCode");
            return false;
        }
        *slot = const_cast<MOXCdrTypeCode *>(b);
        return true;
    }
    *slot = newTypeCode();
    if (*slot == nullptr) {
        return false;
    }
    if (!convertElement(c, *slot, id, path, depth + 1)) {
        dropUnfilled(slot);
        TOERR_(failureIsAny ? &MOX_LOG_ANY_FAILURE_s : &MOX_LOG_ANY_s, failure);
        return false;
    }
    return true;
}

template <typename Seq> int32_t len(const Seq &s) {
    return s.length < 0 ? 0 : s.length;
}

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

uint32_t bound(const Context &c, uint32_t b) {
    return b == 0 && *c.zeroToUnbounded != 0 ? MOXXCdrInterpreter_getUnboundedSize() : b;
}

bool convertElement(Context &c, MOXCdrTypeCode *x, const MOXCdrTypeObjectTypeId &id,
                    const Path *path, int depth) {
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
    const MOXCdrTypeObjectTypeLibraryElement *e = MOXCdrTypeObjectLibrary_find_type(c.library, &id);
    if (e == nullptr) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "found TypeObject");
        return false;
    }
    const Path self{path, id};
    switch (e->_d) {
    case 14: {
        const auto &en = e->_u.enumeration_type;
        x->kind = MOX_CDR_TK_ENUM;
        if (!setName(c, x, id)) {
            return false;
        }
        const int32_t n = len(en.constant);
        if (!allocateMembers(x, n)) {
            return false;
        }
        for (int32_t k = 0; k < n; ++k) {
            const auto &ct = en.constant.contiguousBuffer[k];
            x->members[k].name = duplicate(ct.name);
            if (x->members[k].name == nullptr) {
                TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "TypeCode member name (%zu bytes)",
                        ct.name != nullptr ? std::strlen(ct.name) : static_cast<size_t>(0));
                return false;
            }
            x->members[k].ordinal = ct.value;
        }
        if (!annotations(x)) {
            return false;
        }
        setTypeCodeExtensibilityFlag(en.parent.property.flag, x);
        setTypeCodeExtendedFlag(en.parent.property.flag, x);
        return true;
    }
    case 16:
        x->kind = MOX_CDR_TK_ALIAS;
        return setName(c, x, id) &&
               child(c, &x->type, e->_u.alias_type.base_type, &self, depth,
                     "converting alias TypeObject into TypeCode", false) &&
               annotations(x);
    case 17: {
        const auto &a = e->_u.array_type;
        x->kind = MOX_CDR_TK_ARRAY;
        const int32_t d = len(a.bound);
        if (d == 0) {
            TOERR_(&MOX_LOG_ANY_FAILURE_s, "array TypeObject without dimensions");
            return false;
        }
        if (!child(c, &x->type, a.parent.element_type, &self, depth,
                   "converting array element TypeObject into TypeCode", false)) {
            return false;
        }
        x->dimensionCount = static_cast<uint32_t>(d);
        if (d < 2) {
            x->length = a.bound.contiguousBuffer[0];
            return true;
        }
        uint32_t *dims = nullptr;
        if (!MOXOsapiHeap_reallocateMemoryInternal(
                reinterpret_cast<void **>(&dims), MOXOsapiHeap_arraySizeI(d, sizeof(uint32_t)), -1,
                0, 0, "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY,
                "MOXCdrUnsignedLong") ||
            dims == nullptr) {
            x->dimensionCount = 0;
            TOERR_(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, d, 4);
            return false;
        }
        for (int32_t j = 0; j < d; ++j) {
            dims[j] = a.bound.contiguousBuffer[j];
        }
        x->dimensions = dims;
        return true;
    }
    case 18:
        x->kind = MOX_CDR_TK_SEQUENCE;
        x->length = bound(c, e->_u.sequence_type.bound);
        return child(c, &x->type, e->_u.sequence_type.parent.element_type, &self, depth,
                     "converting sequence element TypeObject into TypeCode", false);
    case 19: {
        const auto &et = e->_u.string_type.parent.element_type;
        const bool narrow = et._d == 12 && et._u.primitive_type_id == 12;
        x->kind = narrow ? MOX_CDR_TK_STRING : MOX_CDR_TK_WSTRING;
        x->length = bound(c, e->_u.string_type.bound);
        return true;
    }
    case 21: {
        const auto &u = e->_u.union_type;
        x->kind = MOX_CDR_TK_UNION;
        if (len(u.member) == 0) {
            TOERR_(&MOX_LOG_ANY_FAILURE_s, "union TypeObject without discriminator");
            return false;
        }
        if (!setName(c, x, id) ||
            !child(c, &x->type, u.member.contiguousBuffer[0].parent.property.type_id, &self, depth,
                   "Converting discriminator TypeObject into TypeCode ", false) ||
            !annotations(x)) {
            return false;
        }
        const int32_t n = len(u.member) - 1;
        if (!allocateMembers(x, n)) {
            return false;
        }
        for (int32_t k = 0; k < n; ++k) {
            const auto &um = u.member.contiguousBuffer[k + 1];
            MOXCdrTypeCodeMember &m = x->members[k];
            m.name = duplicate(um.parent.property.name);
            if (m.name == nullptr) {
                TOERR_(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                       um.parent.property.name != nullptr
                           ? static_cast<int>(std::strlen(um.parent.property.name))
                           : 0);
                return false;
            }
            if (!child(c, &m.representation.type, um.parent.property.type_id, &self, depth,
                       "converting member TypeObject into TypeCode", false)) {
                return false;
            }
            const int32_t labels = len(um.label);
            if (labels >= 1) {
                m.label = um.label.contiguousBuffer[0];
                m.labelCount = 1;
            }
            if (labels >= 2) {
                int32_t *array = nullptr;
                if (!MOXOsapiHeap_reallocateMemoryInternal(
                        reinterpret_cast<void **>(&array),
                        MOXOsapiHeap_arraySizeI(labels, sizeof(int32_t)), -1, 0, 0,
                        "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY, "MOXCdrLong") ||
                    array == nullptr) {
                    TOERR_(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, labels, 4);
                    return false;
                }
                std::memcpy(array, um.label.contiguousBuffer, sizeof(int32_t) * labels);
                m.labels = array;
                m.labelCount = static_cast<uint32_t>(labels);
            }
            const uint16_t f = um.parent.property.flag;
            if (labels == 0 || (f & MEMBER_FLAG_UNION_DEFAULT)) {
                x->defaultIndex = k;
                m.label = MOX_CDR_UNION_DEFAULT_LABEL;
                if (m.labelCount == 0) {
                    m.labelCount = 1;
                }
            }
            m.flags = (f & MEMBER_FLAG_KEY) ? 1 : 0;
            m.visibility = 0;
            m.representation.isPointer = (f & MEMBER_FLAG_POINTER) ? 1 : 0;
            m.representation.id = static_cast<int32_t>(um.parent.property.member_id);
            m.representationCount = 1;
            if (!MOXCdrTypeCodeMember_initializeAnnotations(&m)) {
                TOERR_(&MOX_LOG_INIT_FAILURE_s, "member annotations");
                return false;
            }
        }
        setTypeCodeExtensibilityFlag(u.parent.property.flag, x);
        setTypeCodeExtendedFlag(u.parent.property.flag, x);
        return true;
    }
    case 22: {
        const auto &s = e->_u.structure_type;
        const bool value = !(s.base_type._d == 0 && s.base_type._u.constructed_type_id == 0);
        x->kind = value ? MOX_CDR_TK_VALUE : MOX_CDR_TK_STRUCT;
        if (value) {
            x->type = newTypeCode();
            if (x->type == nullptr) {
                return false;
            }
            if (!convertElement(c, x->type, s.base_type, &self, depth + 1)) {
                dropUnfilled(&x->type);
                TOERR_(&MOX_LOG_ANY_FAILURE_s,
                       "convert base TypeObject library element into TypeCode");
                return false;
            }
        }
        if (!setName(c, x, id) || !annotations(x)) {
            return false;
        }
        const int32_t n = len(s.member);
        if (!allocateMembers(x, n)) {
            return false;
        }
        for (int32_t k = 0; k < n; ++k) {
            const auto &sm = s.member.contiguousBuffer[k];
            MOXCdrTypeCodeMember &m = x->members[k];
            m.name = duplicate(sm.property.name);
            if (m.name == nullptr) {
                TOERRP_(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "TypeCode member name (%zu bytes)",
                        sm.property.name != nullptr ? std::strlen(sm.property.name)
                                                    : static_cast<size_t>(0));
                return false;
            }
            if (!child(c, &m.representation.type, sm.property.type_id, &self, depth,
                       "converting member TypeObject into TypeCode", false)) {
                return false;
            }
            const uint16_t f = sm.property.flag;
            m.flags = (f & MEMBER_FLAG_KEY) ? 1 : (f & MEMBER_FLAG_OPTIONAL) ? 0 : 2;
            m.visibility = value ? 1 : 0;
            m.representation.isPointer = (f & MEMBER_FLAG_POINTER) ? 1 : 0;
            m.representation.id = static_cast<int32_t>(sm.property.member_id);
            m.representationCount = 1;
            if (!MOXCdrTypeCodeMember_initializeAnnotations(&m)) {
                TOERR_(&MOX_LOG_INIT_FAILURE_s, "member annotations");
                return false;
            }
        }
        setTypeCodeExtensibilityFlag(s.parent.property.flag, x);
        setTypeCodeExtendedFlag(s.parent.property.flag, x);
        return true;
    }
    default:
        TOERR_(&MOX_LOG_ANY_s, "TypeObject construct not supported in TypeCode");
        return false;
    }
}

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
            if (n < 0 || static_cast<uint32_t>(n) > capacity) {
                TOERRP_(&MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Module name (type name too long)");
                return nullptr;
            }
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

extern "C" {

int MOXCdrTypeObject_get_primitive_typecode(const MOXCdrTypeCode **result, uint16_t kind,
                                            uint64_t) {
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
