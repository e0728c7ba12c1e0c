// Implicit TypeCode annotations and the external-member and inheritance
// walks. They sit above the cdr module because the annotation records'
// operations live here; their failures are reported as cdr errors.
#include "xcdr/xcdr_typeCodeUtils.h"

#include <cstdint>
#include <cstring>

#include "log/log_common.h"
#include "log/log_mask.h"
#include "xcdr/xcdr_typeCode.h"

// The message argument is taken by address, so it has to name a message object rather than an
// expression that yields a temporary.
#define MOXCdrUtilsLog_error(message, text)                                                        \
    MOXLog_logMessage(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask,                  \
                      MOX_LOG_BIT_EXCEPTION, 0x0002, MODULE_CDR, &message, text)

namespace {

// The whole value is zeroed before the copy, so a narrow T leaves no stale bytes behind it: an
// int16_t of -1 fills two bytes and the rest read as 0, without sign extension. T must not be
// wider than the value field. Nothing held before is released, so this is meant for annotations
// that have just been initialized.
template <typename T>
void setValue(MOXXCdrAnnotationParameterValue *v, MOXCdrTCKind kind, T value) {
    v->kind = kind;
    std::memset(&v->value, 0, sizeof v->value);
    std::memcpy(&v->value, &value, sizeof value);
}

template <typename T>
void setRange(MOXXCdrTypeCodeAnnotations *a, MOXCdrTCKind kind, T def, T min, T max) {
    setValue(&a->defaultValue, kind, def);
    setValue(&a->minValue, kind, min);
    setValue(&a->maxValue, kind, max);
}

// Copying the bytes reinterprets a bit pattern without breaking the aliasing rules; the assertion
// stops a pair of types of different width at compile time.
template <typename Bits, typename T> T fromBits(Bits bits) {
    T v;
    static_assert(sizeof v == sizeof bits);
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The annotations and members fields are read or written directly in this code just after this
// test has passed; for the CDR form the accessor functions are used instead.
bool isInMemory(const MOXCdrTypeCode *tc) {
    return !MOXCdrTypeCode_hasCdrRepresentation(tc);
}

// The count is checked before enumerator 0 is asked for, so an enumeration without enumerators
// gives false and ordinal keeps the caller's value.
bool firstEnumerator(const MOXCdrTypeCode *tc, int32_t *ordinal) {
    uint32_t count = 0;
    return MOXCdrTypeCode_get_member_countFunc(tc, &count) && count > 0 &&
           MOXCdrTypeCode_get_member_ordinal(tc, 0, ordinal);
}

// The implicit values of a primitive kind; false for kinds above 23.
bool setImplicit(MOXXCdrTypeCodeAnnotations *a, MOXCdrTCKind kind) {
    switch (kind) {
    case MOX_CDR_TK_SHORT:
        setRange<int16_t>(a, kind, 0, INT16_MIN, INT16_MAX);
        return true;
    case MOX_CDR_TK_LONG:
        setRange<int32_t>(a, kind, 0, INT32_MIN, INT32_MAX);
        return true;
    case MOX_CDR_TK_USHORT:
        setRange<uint16_t>(a, kind, 0, 0, UINT16_MAX);
        return true;
    case MOX_CDR_TK_ULONG:
        setRange<uint32_t>(a, kind, 0, 0, UINT32_MAX);
        return true;
    case MOX_CDR_TK_FLOAT:
        // The patterns are the finite extremes in IEEE 754 single precision, about -3.4028235e38
        // and +3.4028235e38. FLT_MIN would not do for the minimum, as it is the smallest positive
        // normal value.
        setRange<float>(a, kind, 0.0f, fromBits<uint32_t, float>(0xFF7FFFFFu),
                        fromBits<uint32_t, float>(0x7F7FFFFFu));
        return true;
    case MOX_CDR_TK_DOUBLE:
        // Likewise the finite extremes in double precision, about -1.7976931e308 and
        // +1.7976931e308; infinities lie outside the implicit range.
        setRange<double>(a, kind, 0.0, fromBits<uint64_t, double>(0xFFEFFFFFFFFFFFFFull),
                         fromBits<uint64_t, double>(0x7FEFFFFFFFFFFFFFull));
        return true;
    case MOX_CDR_TK_OCTET:
        setRange<unsigned char>(a, kind, 0, 0, UINT8_MAX);
        return true;
    case MOX_CDR_TK_LONGLONG:
        setRange<int64_t>(a, kind, 0, INT64_MIN, INT64_MAX);
        return true;
    case MOX_CDR_TK_ULONGLONG:
        setRange<uint64_t>(a, kind, 0, 0, UINT64_MAX);
        return true;
    // These kinds get a default but no range; minValue and maxValue stay as the initialization
    // left them.
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_CHAR:
        setValue<unsigned char>(&a->defaultValue, kind, 0);
        return true;
    case MOX_CDR_TK_WCHAR:
        setValue<uint16_t>(&a->defaultValue, kind, 0);
        return true;
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_WSTRING:
        // The kind is set; there is no text.
        setValue<uint64_t>(&a->defaultValue, kind, 0);
        return true;
    default:
        // A kind without a case of its own succeeds with nothing set, provided it is within the
        // known range.
        return kind <= MOX_CDR_TK_SPARSE;
    }
}

// The kinds for which a member takes over the annotations of its type instead of deriving implicit
// ones from the kind alone.
bool isConstructed(MOXCdrTCKind kind) {
    switch (kind) {
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_UNION:
    case MOX_CDR_TK_ENUM:
    case MOX_CDR_TK_SEQUENCE:
    case MOX_CDR_TK_ARRAY:
    case MOX_CDR_TK_ALIAS:
    case MOX_CDR_TK_VALUE:
        return true;
    default:
        return false;
    }
}

// The value is finalized while its kind still describes it, and wiped afterwards. Kind 0 with
// zeroed bytes then stands for no default. The range is left in place.
void clearDefault(MOXXCdrTypeCodeAnnotations *a) {
    MOXXCdrAnnotationParameterValue_finalize(&a->defaultValue);
    a->defaultValue.kind = 0;
    std::memset(&a->defaultValue.value, 0, sizeof a->defaultValue.value);
}

// A real base: present, not the null TypeCode and not equal to it.
int realBase(const MOXCdrTypeCode *tc, const MOXCdrTypeCode **base) {
    *base = MOXCdrTypeCode_get_concrete_base_type(tc);
    if (*base == nullptr || *base == &MOXCdr_g_tc_null) {
        *base = nullptr;
        return 1;
    }
    // A null TypeCode may also sit at another address than the global one, so a base that passed
    // the pointer test is compared by content as well.
    MOXCdrBoolean equal = 0;
    if (!MOXCdrTypeCode_equal(*base, &MOXCdr_g_tc_null, &equal)) {
        MOXCdrUtilsLog_error(MOX_LOG_ANY_FAILURE_s, "equal");
        return 0;
    }
    if (equal) {
        *base = nullptr;
    }
    return 1;
}

// A null TypeCode counts as a failure, which lets walk pass on the result of a content type lookup
// without testing it first.
bool readKind(const MOXCdrTypeCode *tc, MOXCdrTCKind *kind) {
    if (tc == nullptr || !MOXCdrTypeCode_get_kindFunc(tc, kind)) {
        MOXCdrUtilsLog_error(MOX_LOG_GET_FAILURE_s, "kind");
        return false;
    }
    return true;
}

enum class Walk { External, Inheritance };

// Searches depth first and stops at the first hit. The return value tells whether the search
// worked and result holds the answer, so a caller has to check both. For a struct A whose member
// of type B has an external member, the inner call sets result to 1 and each outer call returns as
// soon as it sees it.
int walk(Walk mode, const MOXCdrTypeCode *tc, MOXCdrBoolean *result, MOXCdrTypeCodeNode *path) {
    *result = 0;
    intptr_t data = 0;
    // In the external search a type already on the path adds nothing, because an outer call is
    // still scanning its members. The inheritance search returns 0 here, with result also 0.
    if (MOXCdrTypeCode_isResourceVisited(tc, path, &data)) {
        return mode == Walk::External ? 1 : 0;
    }
    // The node lives in this stack frame and is valid only during the nested calls. It records the
    // type as it was passed in; the sequence, array and alias layers removed below are not added
    // to the path.
    MOXCdrTypeCodeNode here{path, tc, 0};
    MOXCdrTCKind kind = 0;
    if (!readKind(tc, &kind)) {
        return 0;
    }
    while (kind == MOX_CDR_TK_SEQUENCE || kind == MOX_CDR_TK_ARRAY || kind == MOX_CDR_TK_ALIAS) {
        // An alias can itself be marked as a pointer, so each alias is tested before it is
        // replaced by its target; afterwards the mark would be out of reach.
        if (mode == Walk::External && kind == MOX_CDR_TK_ALIAS) {
            MOXCdrBoolean pointer = 0;
            if (!MOXCdrTypeCode_is_alias_pointer(tc, &pointer)) {
                MOXCdrUtilsLog_error(MOX_LOG_ANY_FAILURE_s, "is_alias_pointer");
                return 0;
            }
            if (pointer) {
                *result = 1;
                return 1;
            }
        }
        tc = MOXCdrTypeCode_get_content_type(tc);
        if (!readKind(tc, &kind)) {
            return 0;
        }
    }
    if (!MOXCdrTypeCodeUtils_isAggregationTypeKind(kind)) {
        return 1;
    }
    if (kind == MOX_CDR_TK_VALUE) {
        const MOXCdrTypeCode *base = nullptr;
        if (!realBase(tc, &base)) {
            return 0;
        }
        if (base != nullptr) {
            // One real base answers the inheritance question at once, while the external search
            // must still look through the members the base contributes.
            if (mode == Walk::Inheritance) {
                *result = 1;
                return 1;
            }
            if (!walk(mode, base, result, &here)) {
                return 0;
            }
            if (*result) {
                return 1;
            }
        }
    }
    uint32_t count = 0;
    if (!MOXCdrTypeCode_get_member_countFunc(tc, &count)) {
        MOXCdrUtilsLog_error(MOX_LOG_GET_FAILURE_s, "member count");
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The member's own pointer attribute is tested before its type, so an external member is
        // found without descending into what it points to.
        if (mode == Walk::External) {
            MOXCdrBoolean pointer = 0;
            if (!MOXCdrTypeCode_is_member_pointer(tc, i, &pointer)) {
                MOXCdrUtilsLog_error(MOX_LOG_GET_FAILURE_s, "member pointer attribute");
                return 0;
            }
            if (pointer) {
                *result = 1;
                return 1;
            }
        }
        const MOXCdrTypeCode *memberType = MOXCdrTypeCode_get_member_typeFunc(tc, i);
        if (memberType == nullptr) {
            MOXCdrUtilsLog_error(MOX_LOG_GET_FAILURE_s, "member type");
            return 0;
        }
        // The nested call resets result to 0 on entry. This cannot lose a hit, because the loop
        // returns as soon as result is set.
        if (!walk(mode, memberType, result, &here)) {
            return 0;
        }
        if (*result) {
            return 1;
        }
    }
    return 1;
}

} // namespace

extern "C" {

// The member's type, pointer mark, flags and label count must be filled in beforehand, since they
// decide what is set and whether the default is cleared again. A return of 0 can leave the
// annotations just initialized.
int MOXCdrTypeCodeMember_initializeAnnotations(struct MOXCdrTypeCodeMember *member) {
    MOXXCdrTypeCodeAnnotations *a = &member->annotations;
    MOXXCdrTypeCodeAnnotations_initialize(a);
    const MOXCdrTypeCode *type = member->representation.type;
    MOXCdrTCKind kind = 0;
    if (type == nullptr || !MOXCdrTypeCode_get_kindFunc(type, &kind)) {
        MOXCdrUtilsLog_error(MOX_LOG_GET_FAILURE_s, "member kind");
        return 0;
    }
    const bool inMemory = isInMemory(type);
    if (!inMemory) {
        // A type in CDR form has no annotations field to copy here, so its aliases are followed to
        // the kind behind them. The depth limit ends a chain of aliases that loops.
        for (int depth = 0; kind == MOX_CDR_TK_ALIAS; ++depth) {
            type = MOXCdrTypeCode_get_content_type(type);
            if (depth >= MOX_CDR_TYPECODE_MAX_DEPTH || type == nullptr ||
                !MOXCdrTypeCode_get_kindFunc(type, &kind)) {
                MOXCdrUtilsLog_error(MOX_LOG_GET_FAILURE_s, "member kind");
                return 0;
            }
        }
        // The default is the first enumerator as listed, not the smallest and not zero: for
        // enumerators 5 and 2 it is 5.
        if (kind == MOX_CDR_TK_ENUM) {
            int32_t ordinal = 0;
            if (!firstEnumerator(type, &ordinal)) {
                MOXCdrUtilsLog_error(MOX_LOG_GET_FAILURE_s, "default enum value");
                return 0;
            }
            setValue(&a->defaultValue, MOX_CDR_TK_ENUM, ordinal);
            return 1;
        }
    }
    if (kind > MOX_CDR_TK_SPARSE) {
        return 0;
    }
    // An in-memory constructed type hands its annotations down, so a range set on an alias reaches
    // the members that use it. In CDR form the annotations stay as initialized.
    if (isConstructed(kind)) {
        if (inMemory && !MOXXCdrTypeCodeAnnotations_copy(a, &type->annotations)) {
            return 0;
        }
    } else if (!setImplicit(a, kind)) {
        return 0;
    }
    // Without a flag in the two low bits a member is optional, unless it carries labels as a union
    // member does. Optional and pointer members lose their default but keep their range.
    const bool optional = (member->flags & 3) == 0;
    if ((optional && member->labelCount == 0) || member->representation.isPointer) {
        clearDefault(a);
    }
    return 1;
}

int MOXCdrTypeCode_initializeAnnotations(struct MOXCdrTypeCode *tc) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isInMemory(tc)) {
        return 1;
    }
    MOXXCdrTypeCodeAnnotations_initialize(&tc->annotations);
    MOXCdrTCKind kind = 0;
    if (!MOXCdrTypeCode_get_kindFunc(tc, &kind) || kind > MOX_CDR_TK_SPARSE) {
        return 0;
    }
    if (kind == MOX_CDR_TK_ENUM) {
        int32_t ordinal = 0;
        // An enumeration that has no enumerators yet is accepted and left without a default,
        // whereas a member whose type is such an enumeration in CDR form fails.
        if (firstEnumerator(tc, &ordinal)) {
            setValue(&tc->annotations.defaultValue, MOX_CDR_TK_ENUM, ordinal);
        }
        return 1;
    }
    if (kind != MOX_CDR_TK_ALIAS) {
        return 1;
    }
    // An alias reuses the member logic through a temporary member that wraps its target. The
    // required flag and the zeroed pointer mark keep that logic from clearing the default, so an
    // alias of a 32-bit long gets default 0 and the full int32_t range.
    MOXCdrTypeCodeMember inner;
    std::memset(&inner, 0, sizeof inner);
    inner.representation.type = tc->type;
    inner.representation.bits = -1;
    inner.flags = MOX_CDR_TYPECODE_MEMBER_REQUIRED;
    MOXXCdrTypeCodeAnnotations_initialize(&inner.annotations);
    int ok = 1;
    if (!MOXCdrTypeCodeMember_initializeAnnotations(&inner)) {
        MOXCdrUtilsLog_error(MOX_LOG_INIT_FAILURE_s, "annotations");
        ok = 0;
    } else if (!MOXXCdrTypeCodeAnnotations_copy(&tc->annotations, &inner.annotations)) {
        MOXCdrUtilsLog_error(MOX_LOG_ANY_FAILURE_s, "copy annotations");
        ok = 0;
    }
    // The temporary annotations are released on success and on failure, and only after the copy
    // has been taken from them.
    MOXXCdrTypeCodeAnnotations_finalize(&inner.annotations);
    return ok;
}

int MOXCdrTypeCode_copyAnnotations(struct MOXCdrTypeCode *dst, const struct MOXCdrTypeCode *src) {
    if (dst == nullptr || src == nullptr) {
        return 0;
    }
    // A destination in CDR form has no annotations to fill in, which counts as success. A source
    // in CDR form has none to give, so the destination gets its implicit values instead.
    if (!isInMemory(dst)) {
        return 1;
    }
    if (!isInMemory(src)) {
        return MOXCdrTypeCode_initializeAnnotations(dst);
    }
    return MOXXCdrTypeCodeAnnotations_copy(&dst->annotations, &src->annotations);
}

int MOXCdrTypeCode_copyMemberAnnotations(struct MOXCdrTypeCode *dst,
                                         const struct MOXCdrTypeCode *src, uint32_t i) {
    if (dst == nullptr || src == nullptr) {
        return 0;
    }
    if (!isInMemory(dst)) {
        return 1;
    }
    // The index is checked against both TypeCodes separately, as their member counts may differ;
    // the source's check is needed only when its members are read directly.
    if (i >= dst->memberCount || dst->members == nullptr) {
        return 0;
    }
    if (!isInMemory(src)) {
        return MOXCdrTypeCodeMember_initializeAnnotations(&dst->members[i]);
    }
    if (i >= src->memberCount || src->members == nullptr) {
        return 0;
    }
    return MOXXCdrTypeCodeAnnotations_copy(&dst->members[i].annotations,
                                           &src->members[i].annotations);
}

int MOXCdrTypeCodeUtils_type_has_external_members(const struct MOXCdrTypeCode *tc,
                                                  MOXCdrBoolean *result) {
    return walk(Walk::External, tc, result, nullptr);
}

// The caller's path is continued, so a type the caller is already visiting is recognized here too;
// the variant without a node starts with an empty path.
int MOXCdrTypeCodeUtils_type_has_external_members_with_node(const struct MOXCdrTypeCode *tc,
                                                            MOXCdrBoolean *result,
                                                            struct MOXCdrTypeCodeNode *path) {
    return walk(Walk::External, tc, result, path);
}

int MOXCdrTypeCodeUtils_type_uses_inheritance(const struct MOXCdrTypeCode *tc,
                                              MOXCdrBoolean *result) {
    return walk(Walk::Inheritance, tc, result, nullptr);
}

int MOXCdrTypeCodeUtils_type_uses_inheritance_with_node(const struct MOXCdrTypeCode *tc,
                                                        MOXCdrBoolean *result,
                                                        struct MOXCdrTypeCodeNode *path) {
    return walk(Walk::Inheritance, tc, result, path);
}

} // extern "C"
