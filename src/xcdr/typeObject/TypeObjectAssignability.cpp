// Equality and assignability of TypeObject types: the relations by type id,
// their dispatch by kind, members, enumerations, bit sets and collections.
// The destination is always the reader's type, the source the writer's.
#include "xcdr/xcdr_typeObjectAssignability.h"

#include "TypeObjectAssignabilityPriv.h"

#include "cdr/cdr_log.h"
#include "log/log_common.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "xcdr/xcdr_log.h"
#include "xcdr/xcdr_program.h"

#include <cstring>

using namespace pavo::xcdr::assign;

namespace {

constexpr int32_t kEnum = 14, kBitSet = 15, kAlias = 16, kArray = 17, kSequence = 18, kString = 19,
                  kMap = 20, kUnion = 21, kStructure = 22, kAnnotation = 23;

// One relation on a pair of type ids that is under way on this thread.
struct Pending {
    int relation;
    const MOXCdrTypeObject *dstTo;
    const MOXCdrTypeObjectTypeId *dst;
    const MOXCdrTypeObject *srcTo;
    const MOXCdrTypeObjectTypeId *src;
};
thread_local Pending t_pending[MOX_XCDR_TYPE_OBJECT_MAX_COMPARE_DEPTH];
thread_local int t_depth = 0;

// Recursive types reach the same pair again; a pair already under comparison
// is taken to hold (the outer comparison decides), and nesting beyond the
// depth limit is refused.
class PairGuard {
  public:
    PairGuard(int relation, const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectTypeId *dst,
              const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectTypeId *src) {
        for (int i = 0; i < t_depth; ++i) {
            const Pending &p = t_pending[i];
            if (p.relation == relation && p.dstTo == dstTo && p.srcTo == srcTo &&
                MOXCdrTypeObjectTypeId_equals(p.dst, dst) &&
                MOXCdrTypeObjectTypeId_equals(p.src, src)) {
                state_ = kAgain;
                return;
            }
        }
        if (t_depth >= MOX_XCDR_TYPE_OBJECT_MAX_COMPARE_DEPTH) {
            TOERR_(&MOX_LOG_ANY_FAILURE_s, "type nesting too deep");
            state_ = kTooDeep;
            return;
        }
        t_pending[t_depth++] = Pending{relation, dstTo, dst, srcTo, src};
        state_ = kEntered;
    }
    ~PairGuard() {
        if (state_ == kEntered) {
            --t_depth;
        }
    }
    PairGuard(const PairGuard &) = delete;
    PairGuard &operator=(const PairGuard &) = delete;
    // -1 when the relation must be computed, else its result.
    int early() const { return state_ == kAgain ? 1 : state_ == kTooDeep ? 0 : -1; }

  private:
    enum { kEntered, kAgain, kTooDeep } state_;
};

bool resolveBoth(const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectTypeId *dst,
                 const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectTypeId *src,
                 MOXCdrTypeObjectTypeId *dr, MOXCdrTypeObjectTypeLibraryElement **de,
                 MOXCdrTypeObjectTypeId *sr, MOXCdrTypeObjectTypeLibraryElement **se) {
    *de = nullptr;
    *se = nullptr;
    if (!MOXCdrTypeObject_find_type_resolving_alias(dstTo, dst, dr, de) ||
        !MOXCdrTypeObject_find_type_resolving_alias(srcTo, src, sr, se)) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "resolve type");
        return false;
    }
    return true;
}

// Equal structure alone does not make two top types equal: A{long} is not
// B{long}. Aliases are looked through, so an alias equals the type it names.
bool sameTopName(const MOXCdrTypeObject *a, const MOXCdrTypeObject *b, int log) {
    MOXCdrTypeObjectTypeId ra{}, rb{};
    MOXCdrTypeObjectTypeLibraryElement *ea = nullptr, *eb = nullptr;
    if (!MOXCdrTypeObject_find_type_resolving_alias(a, &a->the_type, &ra, &ea) ||
        !MOXCdrTypeObject_find_type_resolving_alias(b, &b->the_type, &rb, &eb) || ea == nullptr ||
        eb == nullptr) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "resolve type");
        return false;
    }
    const MOXCdrTypeObjectType *ta = MOXCdrTypeObjectTypeLibraryElement_get_type(ea);
    const MOXCdrTypeObjectType *tb = MOXCdrTypeObjectTypeLibraryElement_get_type(eb);
    if (ta == nullptr || tb == nullptr) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "Incorrect type kind");
        return false;
    }
    char na[MOX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH + 1];
    char nb[MOX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH + 1];
    fullyQualifiedName(a, ta, na);
    fullyQualifiedName(b, tb, nb);
    if (std::strcmp(na, nb) == 0) {
        return true;
    }
    if (log) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_ss, na, nb);
    }
    return false;
}

bool sameName(const char *a, const char *b) {
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

bool isSetBound(MOXCdrTypeObjectTypeLibraryElementKind kind) {
    return kind == kString || kind == kSequence;
}

bool enumConstantsEqual(const MOXCdrTypeObjectEnumerationType *d,
                        const MOXCdrTypeObjectEnumerationType *s) {
    const int32_t n = seqLength(&d->constant);
    if (n != seqLength(&s->constant)) {
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        const auto *a = seqAt(&d->constant, i);
        const auto *b = seqAt(&s->constant, i);
        if (a == nullptr || b == nullptr || a->value != b->value || !sameName(a->name, b->name)) {
            return false;
        }
    }
    return true;
}

const MOXCdrTypeObjectEnumeratedConstant *
findConstant(const MOXCdrTypeObjectEnumerationType *e,
             const MOXCdrTypeObjectEnumeratedConstant *like, bool byName) {
    const int32_t n = seqLength(&e->constant);
    for (int32_t i = 0; i < n; ++i) {
        const auto *c = seqAt(&e->constant, i);
        if (c != nullptr && (byName ? sameName(c->name, like->name) : c->value == like->value)) {
            return c;
        }
    }
    return nullptr;
}

int bitSetEquals(const MOXCdrTypeObjectBitSetType *d, const MOXCdrTypeObjectBitSetType *s) {
    const int32_t n = seqLength(&d->bit);
    if (d->bit_bound != s->bit_bound || n != seqLength(&s->bit)) {
        return 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        const auto *a = seqAt(&d->bit, i);
        const auto *b = seqAt(&s->bit, i);
        if (a == nullptr || b == nullptr || a->index != b->index || !sameName(a->name, b->name)) {
            return 0;
        }
    }
    return 1;
}

} // namespace

namespace pavo::xcdr::assign {

const MOXCdrTypeObjectAssignabilityProperty g_defaultProperty = {0, 0, 0, 0, 0, 0, 0};

void warnMember(const MOXLogMessage *message, const char *text, const MOXCdrTypeObjectMember *m) {
    TOWARN_(message, text, m->property.name != nullptr ? m->property.name : "",
            static_cast<int>(m->property.member_id));
}

void fullyQualifiedName(const MOXCdrTypeObject *to, const MOXCdrTypeObjectType *type,
                        char *buffer) {
    buffer[0] = '\0';
    if (to == nullptr || !MOXCdrTypeObject_get_type_fully_qualified_name(
                             to->library, &type->property.type_id, nullptr, buffer,
                             MOX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH)) {
        const char *n = type->property.name != nullptr ? type->property.name : "";
        std::strncpy(buffer, n, MOX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH);
        buffer[MOX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH] = '\0';
    }
}

void closingWarning(const char *text, const MOXCdrTypeObject *dstTo,
                    const MOXCdrTypeObjectType *dst, const MOXCdrTypeObject *srcTo,
                    const MOXCdrTypeObjectType *src) {
    char dn[MOX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH + 1];
    char sn[MOX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH + 1];
    fullyQualifiedName(dstTo, dst, dn);
    fullyQualifiedName(srcTo, src, sn);
    TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss, text, dn, sn);
}

} // namespace pavo::xcdr::assign

extern "C" {

// ---- entry points ----

int MOXCdrTypeObject_equals_w_params(const MOXCdrTypeObject *a, const MOXCdrTypeObject *b,
                                     int log) {
    if (a == nullptr || b == nullptr) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "find TypeObject library element");
        return 0;
    }
    const MOXCdrTypeObjectTypeLibraryElement *ea =
        MOXCdrTypeObjectLibrary_find_type(a->library, &a->the_type);
    const MOXCdrTypeObjectTypeLibraryElement *eb =
        MOXCdrTypeObjectLibrary_find_type(b->library, &b->the_type);
    if (ea == nullptr || eb == nullptr) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "find TypeObject library element");
        return 0;
    }
    return MOXCdrTypeObjectTypeLibraryElement_equals(a, ea, b, eb, log, nullptr) &&
                   sameTopName(a, b, log)
               ? 1
               : 0;
}

int MOXCdrTypeObject_equals(const MOXCdrTypeObject *a, const MOXCdrTypeObject *b) {
    return MOXCdrTypeObject_equals_w_params(a, b, 0);
}

int MOXCdrTypeObject_is_assignable(const MOXCdrTypeObject *destination,
                                   const MOXCdrTypeObject *source) {
    return MOXCdrTypeObject_is_assignable_w_property(destination, source, &g_defaultProperty);
}

int MOXCdrTypeObject_is_assignable_w_property(const MOXCdrTypeObject *destination,
                                              const MOXCdrTypeObject *source,
                                              const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (destination == nullptr || source == nullptr) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "resolve type");
        return 0;
    }
    return MOXCdrTypeObjectTypeLibraryElement_is_assignable_by_type_id(
        destination, &destination->the_type, source, &source->the_type, 0,
        p != nullptr ? p : &g_defaultProperty);
}

// ---- by type id ----

int MOXCdrTypeObjectTypeLibraryElement_equals_by_type_id(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectTypeId *dst, const MOXCdrTypeObject *srcTo,
    const MOXCdrTypeObjectTypeId *src, int log, const MOXCdrTypeObjectAssignabilityProperty *p) {
    PairGuard guard(0, dstTo, dst, srcTo, src);
    if (guard.early() >= 0) {
        return guard.early();
    }
    MOXCdrTypeObjectTypeId dr, sr;
    MOXCdrTypeObjectTypeLibraryElement *de, *se;
    if (!resolveBoth(dstTo, dst, srcTo, src, &dr, &de, &sr, &se)) {
        return 0;
    }
    if (MOXCdrTypeObjectTypeId_equals(&dr, &sr)) {
        return 1;
    }
    if (de != nullptr && se != nullptr) {
        return MOXCdrTypeObjectTypeLibraryElement_equals(dstTo, de, srcTo, se, log, p);
    }
    return 0;
}

int MOXCdrTypeObjectTypeLibraryElement_is_assignable_by_type_id(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectTypeId *dst, const MOXCdrTypeObject *srcTo,
    const MOXCdrTypeObjectTypeId *src, int inKey, const MOXCdrTypeObjectAssignabilityProperty *p) {
    PairGuard guard(inKey ? 2 : 1, dstTo, dst, srcTo, src);
    if (guard.early() >= 0) {
        return guard.early();
    }
    MOXCdrTypeObjectTypeId dr, sr;
    MOXCdrTypeObjectTypeLibraryElement *de, *se;
    if (!resolveBoth(dstTo, dst, srcTo, src, &dr, &de, &sr, &se)) {
        return 0;
    }
    if (MOXCdrTypeObjectTypeId_equals(&dr, &sr)) {
        return 1;
    }
    if (de != nullptr && se != nullptr) {
        return MOXCdrTypeObjectTypeLibraryElement_is_assignable(dstTo, de, srcTo, se, inKey, p);
    }
    TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s, "types have different kinds");
    return 0;
}

int MOXCdrTypeObjectTypeLibraryElement_is_strongly_assignable_by_type_id(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectTypeId *dst, const MOXCdrTypeObject *srcTo,
    const MOXCdrTypeObjectTypeId *src, int inKey, const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (MOXCdrTypeObjectTypeId_equals(dst, src)) {
        return 1;
    }
    PairGuard guard(inKey ? 4 : 3, dstTo, dst, srcTo, src);
    if (guard.early() >= 0) {
        return guard.early();
    }
    if (p == nullptr) {
        p = &g_defaultProperty;
    }
    MOXCdrTypeObjectTypeId dr, sr;
    MOXCdrTypeObjectTypeLibraryElement *de, *se;
    if (!resolveBoth(dstTo, dst, srcTo, src, &dr, &de, &sr, &se)) {
        return 0;
    }
    if (de == nullptr && se == nullptr) {
        if (MOXCdrTypeObjectTypeId_equals(&dr, &sr)) {
            return 1;
        }
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s, "different primitive types");
        return 0;
    }
    if (de == nullptr || se == nullptr) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s, "types have different kinds");
        return 0;
    }
    if (MOXCdrTypeObjectTypeLibraryElement_isMutable(de) ||
        (de->_d == kEnum && MOXCdrTypeObjectType_isExtensible(&de->_u.enumeration_type.parent))) {
        return MOXCdrTypeObjectTypeLibraryElement_is_assignable(dstTo, de, srcTo, se, inKey, p);
    }
    if (MOXCdrTypeObjectTypeLibraryElement_isDelimited(srcTo, se, p->appendable_types_delimited)) {
        if (!MOXCdrTypeObjectTypeLibraryElement_is_assignable(dstTo, de, srcTo, se, inKey, p)) {
            TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s, "delimited but not assignable");
            return 0;
        }
        return 1;
    }
    if (!MOXCdrTypeObjectTypeLibraryElement_equals(dstTo, de, srcTo, se, 1, p)) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                "different appendable types need to be delimited");
        return 0;
    }
    return 1;
}

// ---- by library element ----

int MOXCdrTypeObjectTypeLibraryElement_equals(const MOXCdrTypeObject *dstTo,
                                              const MOXCdrTypeObjectTypeLibraryElement *d,
                                              const MOXCdrTypeObject *srcTo,
                                              const MOXCdrTypeObjectTypeLibraryElement *s, int log,
                                              const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (d->_d != s->_d && d->_d != kAlias && s->_d != kAlias) {
        if (log) {
            TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_s, "types have different kind");
        }
        return 0;
    }
    const MOXCdrTypeObjectType *dt = MOXCdrTypeObjectTypeLibraryElement_get_type(d);
    const MOXCdrTypeObjectType *st = MOXCdrTypeObjectTypeLibraryElement_get_type(s);
    if (dt == nullptr || st == nullptr) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "Incorrect type kind");
        return 0;
    }
    if (d->_d == kAlias) {
        const MOXCdrTypeObjectTypeId *other =
            s->_d == kAlias ? &s->_u.alias_type.base_type : &st->property.type_id;
        return MOXCdrTypeObjectTypeLibraryElement_equals_by_type_id(
            dstTo, &d->_u.alias_type.base_type, srcTo, other, log, p);
    }
    if (s->_d == kAlias) {
        return MOXCdrTypeObjectTypeLibraryElement_equals_by_type_id(
            dstTo, &dt->property.type_id, srcTo, &s->_u.alias_type.base_type, log, p);
    }
    int ok = 0;
    switch (d->_d) {
    case kEnum:
        ok = MOXCdrTypeObjectEnumerationType_equals(&d->_u.enumeration_type,
                                                    &s->_u.enumeration_type);
        break;
    case kBitSet:
        ok = bitSetEquals(&d->_u.bitset_type, &s->_u.bitset_type);
        break;
    case kArray:
        ok = MOXCdrTypeObjectArrayType_equals(dstTo, &d->_u.array_type, srcTo, &s->_u.array_type,
                                              log, p);
        break;
    case kSequence:
        ok = MOXCdrTypeObjectSequenceType_equals(dstTo, &d->_u.sequence_type, srcTo,
                                                 &s->_u.sequence_type, log, p);
        break;
    case kString:
        ok = MOXCdrTypeObjectStringType_equals(&d->_u.string_type, &s->_u.string_type, p);
        break;
    case kMap:
        ok = MOXCdrTypeObjectMapType_equals(dstTo, &d->_u.map_type, srcTo, &s->_u.map_type, log);
        break;
    case kUnion:
        ok = MOXCdrTypeObjectUnionType_equals(dstTo, &d->_u.union_type, srcTo, &s->_u.union_type,
                                              log, p);
        break;
    case kStructure:
        ok = MOXCdrTypeObjectStructureType_equals(dstTo, &d->_u.structure_type, srcTo,
                                                  &s->_u.structure_type, log, p);
        break;
    default:
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "Incorrect type kind");
        return 0;
    }
    if (!ok && log && dt->property.name != nullptr && st->property.name != nullptr) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_ss, dt->property.name, st->property.name);
    }
    return ok;
}

int MOXCdrTypeObjectTypeLibraryElement_is_assignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectTypeLibraryElement *d,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectTypeLibraryElement *s, int inKey,
    const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (p == nullptr) {
        p = &g_defaultProperty;
    }
    if (d->_d != s->_d) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s, "different type kinds");
        return 0;
    }
    switch (d->_d) {
    case kEnum:
        return MOXCdrTypeObjectEnumerationType_is_assignable(dstTo, &d->_u.enumeration_type, srcTo,
                                                             &s->_u.enumeration_type, p);
    case kArray:
        return MOXCdrTypeObjectArrayType_isAssignable(dstTo, &d->_u.array_type, srcTo,
                                                      &s->_u.array_type, inKey, p);
    case kSequence:
        return MOXCdrTypeObjectSequenceType_isAssignable(dstTo, &d->_u.sequence_type, srcTo,
                                                         &s->_u.sequence_type, inKey, p);
    case kString:
        return MOXCdrTypeObjectStringType_isAssignable(&d->_u.string_type, &s->_u.string_type, p);
    case kMap:
        return MOXCdrTypeObjectMapType_isAssignable(dstTo, &d->_u.map_type, srcTo, &s->_u.map_type,
                                                    inKey, p);
    case kUnion:
        return MOXCdrTypeObjectUnionType_is_assignable(dstTo, &d->_u.union_type, srcTo,
                                                       &s->_u.union_type, p);
    case kStructure:
        return MOXCdrTypeObjectStructureType_is_assignable(dstTo, &d->_u.structure_type, srcTo,
                                                           &s->_u.structure_type, inKey, p);
    case kBitSet:
        return MOXCdrTypeObjectTypeLibraryElement_equals(dstTo, d, srcTo, s, 1, p);
    case kAnnotation:
        return 0;
    default:
        TOERR_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s, "unexpected LibraryElementKind");
        return 0;
    }
}

// ---- members ----

int MOXCdrTypeObjectMember_assignableProperty(const MOXCdrTypeObjectMember *d,
                                              const MOXCdrTypeObjectMember *s, int log,
                                              const MOXCdrTypeObjectAssignabilityProperty *p) {
    const bool ignoreNames = p != nullptr && p->ignore_member_names;
    if (!ignoreNames && !sameName(d->property.name, s->property.name)) {
        if (log) {
            TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss, "members have different name",
                    d->property.name != nullptr ? d->property.name : "",
                    s->property.name != nullptr ? s->property.name : "");
        }
        return 0;
    }
    if (d->property.member_id != s->property.member_id) {
        if (log) {
            warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                       "member types have different ID", d);
        }
        return 0;
    }
    if ((d->property.flag & MEMBER_FLAG_KEY) != (s->property.flag & MEMBER_FLAG_KEY)) {
        if (log) {
            warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                       "member is part of the key in one type but not in the other one", d);
        }
        return 0;
    }
    return 1;
}

int MOXCdrTypeObjectMember_equals(const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectMember *d,
                                  const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectMember *s,
                                  int isUnion, int log,
                                  const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (!MOXCdrTypeObjectMember_assignableProperty(d, s, log, nullptr)) {
        return 0;
    }
    unsigned diff = static_cast<unsigned>(d->property.flag ^ s->property.flag);
    if (isUnion) {
        diff &= ~static_cast<unsigned>(MEMBER_FLAG_OPTIONAL);
    }
    if (diff != 0) {
        if (log) {
            warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_EQUAL_ssd,
                       "members have different flags", s);
        }
        return 0;
    }
    if (!MOXCdrTypeObjectTypeLibraryElement_equals_by_type_id(dstTo, &d->property.type_id, srcTo,
                                                              &s->property.type_id, log, p)) {
        if (log) {
            warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_EQUAL_ssd, "member types are not equal",
                       s);
        }
        return 0;
    }
    return 1;
}

int MOXCdrTypeObjectMember_isAssignable(const MOXCdrTypeObject *dstTo,
                                        const MOXCdrTypeObjectMember *d,
                                        const MOXCdrTypeObject *srcTo,
                                        const MOXCdrTypeObjectMember *s, int inKey,
                                        const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (!MOXCdrTypeObjectMember_assignableProperty(d, s, 1, p)) {
        return 0;
    }
    if (!MOXCdrTypeObjectTypeLibraryElement_is_assignable_by_type_id(
            dstTo, &d->property.type_id, srcTo, &s->property.type_id,
            inKey || MOXCdrTypeObjectMember_isKey(d), p)) {
        warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                   "member types are not assignable", d);
        return 0;
    }
    return 1;
}

int MOXCdrTypeObjectMember_isStronglyAssignable(const MOXCdrTypeObject *dstTo,
                                                const MOXCdrTypeObjectMember *d,
                                                const MOXCdrTypeObject *srcTo,
                                                const MOXCdrTypeObjectMember *s, int inKey,
                                                int ignoreOptional,
                                                const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (!MOXCdrTypeObjectMember_assignableProperty(d, s, 1, p)) {
        return 0;
    }
    if (!ignoreOptional &&
        (d->property.flag & MEMBER_FLAG_OPTIONAL) != (s->property.flag & MEMBER_FLAG_OPTIONAL)) {
        warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                   "one member is optional but the other one isn't", d);
        return 0;
    }
    if (!MOXCdrTypeObjectTypeLibraryElement_is_strongly_assignable_by_type_id(
            dstTo, &d->property.type_id, srcTo, &s->property.type_id,
            inKey || MOXCdrTypeObjectMember_isKey(d), p)) {
        warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                   "member types are not strongly assignable", d);
        return 0;
    }
    return 1;
}

// ---- enumerations ----

int MOXCdrTypeObjectEnumerationType_equals(const MOXCdrTypeObjectEnumerationType *d,
                                           const MOXCdrTypeObjectEnumerationType *s) {
    return MOXCdrTypeObjectType_sameExtensibilityKind(&d->parent, &s->parent) &&
           d->bit_bound == s->bit_bound && enumConstantsEqual(d, s);
}

void MOXCdrTypeObjectEnumerationType_print_assignability_warning(
    const char *, const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectEnumerationType *d,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectEnumerationType *s) {
    closingWarning("enumerations are not assignable", dstTo, &d->parent, srcTo, &s->parent);
}

int MOXCdrTypeObjectEnumerationType_is_assignable(const MOXCdrTypeObject *dstTo,
                                                  const MOXCdrTypeObjectEnumerationType *d,
                                                  const MOXCdrTypeObject *srcTo,
                                                  const MOXCdrTypeObjectEnumerationType *s,
                                                  const MOXCdrTypeObjectAssignabilityProperty *p) {
    static const char kOp[] = "MOXCdrTypeObjectEnumerationType_is_assignable";
    if (MOXCdrTypeObjectEnumerationType_equals(d, s)) {
        return 1;
    }
    auto fail = [&]() {
        MOXCdrTypeObjectEnumerationType_print_assignability_warning(kOp, dstTo, d, srcTo, s);
        return 0;
    };
    const auto kinds = TYPE_FLAG_FINAL | TYPE_FLAG_MUTABLE;
    if ((d->parent.property.flag & kinds) != (s->parent.property.flag & kinds)) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                "types have different extensibility kinds");
        return fail();
    }
    if (MOXCdrTypeObjectType_isFinal(&d->parent)) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                "types have final extensibility but are different");
        return fail();
    }
    const int32_t n = seqLength(&d->constant);
    if (n == 0) {
        return 1;
    }
    for (int32_t i = 0; i < n; ++i) {
        const auto *c = seqAt(&d->constant, i);
        const auto *o = c != nullptr ? findConstant(s, c, true) : nullptr;
        if (o != nullptr && o->value != c->value) {
            TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_ss,
                    "constants have same name but different values", c->name ? c->name : "");
            return fail();
        }
    }
    if (p != nullptr && p->ignore_enum_constant_names) {
        return 1;
    }
    for (int32_t i = 0; i < n; ++i) {
        const auto *c = seqAt(&d->constant, i);
        const auto *o = c != nullptr ? findConstant(s, c, false) : nullptr;
        if (o != nullptr && !sameName(o->name, c->name)) {
            TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss,
                    "constants have same value but different names", c->name ? c->name : "",
                    o->name ? o->name : "");
            return fail();
        }
    }
    return 1;
}

// ---- collections ----

int MOXCdrTypeObjectCollectionType_isBoundAssignable(
    MOXCdrTypeObjectTypeLibraryElementKind kind, MOXCdrTypeObjectBound dst,
    MOXCdrTypeObjectBound src, int log, const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (p == nullptr) {
        if (dst == src) {
            return 1;
        }
        if (log) {
            TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_s,
                    kind == kString ? "different string bound" : "different sequence bound");
        }
        return 0;
    }
    if (!isSetBound(kind) || (kind == kString && p->ignore_string_bounds) ||
        (kind == kSequence && p->ignore_sequence_bounds)) {
        return 1;
    }
    if (p->zero_bound_is_unbounded) {
        const MOXCdrTypeObjectBound unbounded = MOXXCdrInterpreter_getUnboundedSize();
        dst = dst == 0 ? unbounded : dst;
        src = src == 0 ? unbounded : src;
    }
    if (dst >= src) {
        return 1;
    }
    TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_COLLECTION_BOUNDS_NOT_ASSIGNABLE_dd, static_cast<int>(dst),
            static_cast<int>(src));
    return 0;
}

int MOXCdrTypeObjectCollectionType_equals(const MOXCdrTypeObject *dstTo,
                                          const MOXCdrTypeObjectCollectionType *d,
                                          const MOXCdrTypeObject *srcTo,
                                          const MOXCdrTypeObjectCollectionType *s, int log,
                                          const MOXCdrTypeObjectAssignabilityProperty *p) {
    return MOXCdrTypeObjectTypeLibraryElement_equals_by_type_id(dstTo, &d->element_type, srcTo,
                                                                &s->element_type, log, p);
}

int MOXCdrTypeObjectCollectionType_isAssignable(const MOXCdrTypeObject *dstTo,
                                                const MOXCdrTypeObjectCollectionType *d,
                                                const MOXCdrTypeObject *srcTo,
                                                const MOXCdrTypeObjectCollectionType *s, int inKey,
                                                const MOXCdrTypeObjectAssignabilityProperty *p) {
    return MOXCdrTypeObjectTypeLibraryElement_is_strongly_assignable_by_type_id(
        dstTo, &d->element_type, srcTo, &s->element_type, inKey, p);
}

int MOXCdrTypeObjectStringType_equals(const MOXCdrTypeObjectStringType *d,
                                      const MOXCdrTypeObjectStringType *s,
                                      const MOXCdrTypeObjectAssignabilityProperty *p) {
    return MOXCdrTypeObjectCollectionType_isBoundAssignable(kString, d->bound, s->bound, 0, p) &&
           MOXCdrTypeObjectTypeId_equals(&d->parent.element_type, &s->parent.element_type);
}

int MOXCdrTypeObjectStringType_isAssignable(const MOXCdrTypeObjectStringType *d,
                                            const MOXCdrTypeObjectStringType *s,
                                            const MOXCdrTypeObjectAssignabilityProperty *p) {
    return MOXCdrTypeObjectCollectionType_isBoundAssignable(
               kString, d->bound, s->bound, 1, p != nullptr ? p : &g_defaultProperty) &&
           MOXCdrTypeObjectTypeId_equals(&d->parent.element_type, &s->parent.element_type);
}

int MOXCdrTypeObjectSequenceType_equals(const MOXCdrTypeObject *dstTo,
                                        const MOXCdrTypeObjectSequenceType *d,
                                        const MOXCdrTypeObject *srcTo,
                                        const MOXCdrTypeObjectSequenceType *s, int log,
                                        const MOXCdrTypeObjectAssignabilityProperty *p) {
    return MOXCdrTypeObjectCollectionType_isBoundAssignable(kSequence, d->bound, s->bound, log,
                                                            p) &&
           MOXCdrTypeObjectCollectionType_equals(dstTo, &d->parent, srcTo, &s->parent, log, p);
}

int MOXCdrTypeObjectSequenceType_isAssignable(const MOXCdrTypeObject *dstTo,
                                              const MOXCdrTypeObjectSequenceType *d,
                                              const MOXCdrTypeObject *srcTo,
                                              const MOXCdrTypeObjectSequenceType *s, int inKey,
                                              const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (p == nullptr) {
        p = &g_defaultProperty;
    }
    return MOXCdrTypeObjectCollectionType_isBoundAssignable(kSequence, d->bound, s->bound, 1, p) &&
           MOXCdrTypeObjectCollectionType_isAssignable(dstTo, &d->parent, srcTo, &s->parent, inKey,
                                                       p);
}

int MOXCdrTypeObjectArrayType_equalBound(const MOXCdrTypeObjectArrayType *d,
                                         const MOXCdrTypeObjectArrayType *s) {
    const int32_t n = seqLength(&d->bound);
    if (n != seqLength(&s->bound)) {
        return 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        const auto *a = seqAt(&d->bound, i);
        const auto *b = seqAt(&s->bound, i);
        if (a == nullptr || b == nullptr || *a != *b) {
            return 0;
        }
    }
    return 1;
}

int MOXCdrTypeObjectArrayType_equals(const MOXCdrTypeObject *dstTo,
                                     const MOXCdrTypeObjectArrayType *d,
                                     const MOXCdrTypeObject *srcTo,
                                     const MOXCdrTypeObjectArrayType *s, int log,
                                     const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (!MOXCdrTypeObjectArrayType_equalBound(d, s)) {
        if (log) {
            TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_s, "different array bounds");
        }
        return 0;
    }
    return MOXCdrTypeObjectCollectionType_equals(dstTo, &d->parent, srcTo, &s->parent, log, p);
}

int MOXCdrTypeObjectArrayType_isAssignable(const MOXCdrTypeObject *dstTo,
                                           const MOXCdrTypeObjectArrayType *d,
                                           const MOXCdrTypeObject *srcTo,
                                           const MOXCdrTypeObjectArrayType *s, int inKey,
                                           const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (!MOXCdrTypeObjectArrayType_equalBound(d, s)) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s, "array bounds are not equal");
        return 0;
    }
    return MOXCdrTypeObjectCollectionType_isAssignable(dstTo, &d->parent, srcTo, &s->parent, inKey,
                                                       p);
}

int MOXCdrTypeObjectMapType_equals(const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectMapType *d,
                                   const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectMapType *s,
                                   int log) {
    if (d->bound != s->bound) {
        if (log) {
            TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_s, "different map bounds");
        }
        return 0;
    }
    return MOXCdrTypeObjectTypeLibraryElement_equals_by_type_id(
               dstTo, &d->key_element_type, srcTo, &s->key_element_type, log, nullptr) &&
           MOXCdrTypeObjectCollectionType_equals(dstTo, &d->parent, srcTo, &s->parent, log,
                                                 nullptr);
}

int MOXCdrTypeObjectMapType_isAssignable(const MOXCdrTypeObject *dstTo,
                                         const MOXCdrTypeObjectMapType *d,
                                         const MOXCdrTypeObject *srcTo,
                                         const MOXCdrTypeObjectMapType *s, int inKey,
                                         const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (p == nullptr) {
        p = &g_defaultProperty;
    }
    if (!p->ignore_sequence_bounds && d->bound < s->bound) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_COLLECTION_BOUNDS_NOT_ASSIGNABLE_dd,
                static_cast<int>(d->bound), static_cast<int>(s->bound));
        return 0;
    }
    return MOXCdrTypeObjectTypeLibraryElement_is_strongly_assignable_by_type_id(
               dstTo, &d->key_element_type, srcTo, &s->key_element_type, inKey, p) &&
           MOXCdrTypeObjectCollectionType_isAssignable(dstTo, &d->parent, srcTo, &s->parent, inKey,
                                                       p);
}

} // extern "C"
