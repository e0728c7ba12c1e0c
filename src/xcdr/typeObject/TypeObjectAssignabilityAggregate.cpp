// Equality and assignability of structures (by extensibility kind, over all
// members of their hierarchies) and of unions (cases paired by label).
#include "xcdr/xcdr_typeObjectAssignability.h"

#include "TypeObjectAssignabilityPriv.h"

#include "cdr/cdr_log.h"
#include "log/log_common.h"
#include "xcdr/xcdr_log.h"

#include <cstring>

using namespace pavo::xcdr::assign;

namespace {

// Slot count of each array that StructMembers hands to getAllMembersAlloc. The array size and the
// capacity argument must stay the same number, so change both through this constant.
constexpr int32_t kLoanedCapacity = 10;
// These kind values are compared with the _d discriminator of a resolved library element, so they
// have to follow the numbering that field uses.
constexpr int32_t kKindStructure = 22;
constexpr int32_t kKindString = 19;
constexpr int32_t kKindUnion = 21;

// A null name counts as an empty one, so null equals null and null equals "", and strcmp never
// receives a null pointer.
bool sameName(const char *a, const char *b) {
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// Clamps a negative count to 0, so that callers can compare counts and use one as a member
// position. unionChecks reads the raw count when it tests for an empty union.
int32_t count(const MOXCdrTypeObjectMemberCollection *c) {
    const int32_t n = MOXCdrTypeObjectMemberCollection_getMemberCount(c);
    return n < 0 ? 0 : n;
}

// The member collections of both structures, finalized on every way out.
class StructMembers {
  public:
    // Stops at the first failure and leaves the matching flag false. Callers must test ok() before
    // they touch d or s, since after a failure one or both are still just zero-initialized.
    StructMembers(const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectStructureType *dst,
                  const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectStructureType *src) {
        if (!MOXCdrTypeObjectStructureType_getAllMembersAlloc(dst, &d, dstTo, dLoan,
                                                              kLoanedCapacity)) {
            TOERR_(&MOX_LOG_GET_FAILURE_s, "destination struct members");
            return;
        }
        // Set before the source is tried: if the source lookup then fails, the destructor still
        // finalizes the destination collection.
        dOk_ = true;
        if (!MOXCdrTypeObjectStructureType_getAllMembersAlloc(src, &s, srcTo, sLoan,
                                                              kLoanedCapacity)) {
            TOERR_(&MOX_LOG_GET_FAILURE_s, "source struct members");
            return;
        }
        sOk_ = true;
    }
    ~StructMembers() {
        if (dOk_) {
            MOXCdrTypeObjectMemberCollection_finalize(&d);
        }
        if (sOk_) {
            MOXCdrTypeObjectMemberCollection_finalize(&s);
        }
    }
    // A copy would finalize the same collections a second time, so copying is ruled out.
    StructMembers(const StructMembers &) = delete;
    StructMembers &operator=(const StructMembers &) = delete;
    bool ok() const { return dOk_ && sOk_; }

    // Public so that the checks can iterate them directly. Iterators and members taken from them
    // should not be used after this object goes out of scope, because the destructor finalizes
    // both.
    MOXCdrTypeObjectMemberCollection d{};
    MOXCdrTypeObjectMemberCollection s{};

  private:
    const void *dLoan[kLoanedCapacity]{};
    const void *sLoan[kLoanedCapacity]{};
    bool dOk_ = false;
    bool sOk_ = false;
};

// Walks to a zero-based position, since the collection is read through an iterator: position 2
// takes three calls of next. Returns null when the collection ends sooner, and also for a negative
// position, because the loop then never runs.
MOXCdrTypeObjectMember *memberAt(const MOXCdrTypeObjectMemberCollection *c, int32_t position) {
    MOXCdrTypeObjectMemberCollectionIterator it{};
    MOXCdrTypeObjectMemberCollection_getIterator(c, &it);
    MOXCdrTypeObjectMember *m = nullptr;
    for (int32_t i = 0; i <= position; ++i) {
        m = MOXCdrTypeObjectMemberCollectionIterator_next(&it);
        if (m == nullptr) {
            return nullptr;
        }
    }
    return m;
}

// possibleExtensionIssue applies this one set on both sides of the boundary: to the discriminator
// of the first extended union and to a primitive last member of the source.
bool isShortDiscriminatorKind(MOXCdrTypeObjectTypeKind kind) {
    return kind == 1 || kind == 2 || kind == 3 || kind == 4 || kind == 12;
}

// Whether data of the source, read by a destination that extends it, may
// take the start of the first extended member for the end of the source's
// last member. Lookup failures count as no issue.
bool possibleExtensionIssue(const MOXCdrTypeObject *dstTo, const MOXCdrTypeObject *srcTo,
                            const MOXCdrTypeObjectStructureType *src,
                            const MOXCdrTypeObjectMemberCollection *dc, int32_t sourceCount) {
    // Positions start at 0, so the source's member count is the position of the first member that
    // only the destination has. With 3 source members and 5 destination members, position 3 is the
    // fourth destination member.
    const MOXCdrTypeObjectMember *first = memberAt(dc, sourceCount);
    // Only a union at the start of the extension can raise the issue, so a primitive member is
    // settled without resolving its type.
    if (first == nullptr || MOXCdrTypeObjectTypeId_is_primitive(&first->property.type_id)) {
        return false;
    }
    MOXCdrTypeObjectTypeId resolved;
    MOXCdrTypeObjectTypeLibraryElement *reached = nullptr;
    if (!MOXCdrTypeObject_find_type_resolving_alias(dstTo, &first->property.type_id, &resolved,
                                                    &reached)) {
        TOERR_(&MOX_LOG_GET_FAILURE_s, "type");
        TOERR_(&MOX_LOG_GET_FAILURE_s, "first member");
        return false;
    }
    // A structure adds nothing of its own here, so what matters is the first member inside it that
    // is not a structure. The returned pointer only signals failure; the element to examine comes
    // back through inner.
    if (reached != nullptr && reached->_d == kKindStructure) {
        MOXCdrTypeObjectTypeLibraryElement *inner = nullptr;
        if (MOXCdrTypeObjectStructureType_getFirstNonStructMember(
                &inner, dstTo, &reached->_u.structure_type) == nullptr) {
            TOERR_(&MOX_LOG_GET_FAILURE_s, "first member");
            return false;
        }
        reached = inner;
    }
    // A null element also ends here: it means that the lookup succeeded but led to no library
    // element, so there is no union.
    if (reached == nullptr || reached->_d != kKindUnion) {
        return false;
    }
    const MOXCdrTypeObjectUnionMember *disc =
        MOXCdrTypeObjectUnionType_getDiscriminator(&reached->_u.union_type);
    if (disc == nullptr || !isShortDiscriminatorKind(disc->parent.property.type_id._d)) {
        return false;
    }
    // The source's end is found the same way, by looking through nested structures to the last
    // member that is not one. A null lastElement afterwards means that the member's type has no
    // library element and must be judged by its type id.
    MOXCdrTypeObjectTypeLibraryElement *lastElement = nullptr;
    const MOXCdrTypeObjectMember *last =
        MOXCdrTypeObjectStructureType_getLastNonStructMember(&lastElement, srcTo, src);
    if (last == nullptr) {
        TOERR_(&MOX_LOG_GET_FAILURE_s, "last member");
        return false;
    }
    bool issue = false;
    if (lastElement == nullptr) {
        MOXCdrTypeObjectTypeId primitive;
        MOXCdrTypeObjectTypeLibraryElement *none = nullptr;
        if (!MOXCdrTypeObject_find_type_resolving_alias(srcTo, &last->property.type_id, &primitive,
                                                        &none)) {
            TOERR_(&MOX_LOG_GET_FAILURE_s, "resolve primitive-type alias");
            return false;
        }
        // The alias chain has to end without a library element, which makes the resolved id a
        // primitive kind that can be tested against the short set.
        issue = none == nullptr && isShortDiscriminatorKind(primitive._d);
    } else {
        // Among types with a library element, only a string or a union at the end of the source
        // counts. Any other kind gives no issue.
        issue = lastElement->_d == kKindString || lastElement->_d == kKindUnion;
    }
    if (issue) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                "the types of the last common member and the first extended memberin the "
                "DataReader may present a data de-serialization issue");
        warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                   "last common member in both types", last);
        warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                   "first extended member in the DataReader", first);
    }
    // The caller turns true into "not assignable", so the warnings above explain a rejection and
    // are not merely advice.
    return issue;
}

// Labels are compared in order, so {1, 2} and {2, 1} differ although they select the same case.
// Two empty lists are equal, and an element that cannot be read makes the lists unequal.
bool labelsEqual(const MOXCdrTypeObjectUnionMember *a, const MOXCdrTypeObjectUnionMember *b) {
    const int32_t n = seqLength(&a->label);
    if (n != seqLength(&b->label)) {
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        const auto *x = seqAt(&a->label, i);
        const auto *y = seqAt(&b->label, i);
        if (x == nullptr || y == nullptr || *x != *y) {
            return false;
        }
    }
    return true;
}

const MOXCdrTypeObjectUnionMember *defaultCase(const MOXCdrTypeObjectUnionType *u) {
    const int32_t n = seqLength(&u->member);
    // Starts at 1 because position 0 of a union's member sequence is the discriminator, not a
    // case. The first flagged case wins, and null means that the union has no default.
    for (int32_t i = 1; i < n; ++i) {
        const auto *m = seqAt(&u->member, i);
        if (m != nullptr && (m->parent.property.flag & MEMBER_FLAG_UNION_DEFAULT)) {
            return m;
        }
    }
    return nullptr;
}

bool isDefaultCase(const MOXCdrTypeObjectUnionMember *m) {
    return (m->parent.property.flag & MEMBER_FLAG_UNION_DEFAULT) != 0;
}

const char *caseName(const MOXCdrTypeObjectUnionMember *m) {
    return m->parent.property.name != nullptr ? m->parent.property.name : "";
}

// Compares just the types of the two cases. Names and IDs are not looked at here; unionChecks
// covers those beforehand with areCommonMembersIdentical.
int caseAssignable(const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectUnionMember *d,
                   const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectUnionMember *s,
                   const MOXCdrTypeObjectAssignabilityProperty *p) {
    return MOXCdrTypeObjectTypeLibraryElement_is_assignable_by_type_id(
        dstTo, &d->parent.property.type_id, srcTo, &s->parent.property.type_id, 0, p);
}

// The cases of both unions without their discriminators.
struct UnionCases {
    // The proxy leaves the discriminator out, so these counts are for cases alone: a discriminator
    // followed by two cases counts as 2 here, while seqLength of the same member sequence gives 3.
    UnionCases(const MOXCdrTypeObjectUnionType *dst, const MOXCdrTypeObjectUnionType *src) {
        MOXCdrTypeObjectMemberCollection_createFromSingleSequence(
            &d, &MOXCdrTypeObjectUnionType_g_nonDiscriminatorMembersequenceProxy, &dst->member);
        MOXCdrTypeObjectMemberCollection_createFromSingleSequence(
            &s, &MOXCdrTypeObjectUnionType_g_nonDiscriminatorMembersequenceProxy, &src->member);
    }
    ~UnionCases() {
        MOXCdrTypeObjectMemberCollection_finalize(&d);
        MOXCdrTypeObjectMemberCollection_finalize(&s);
    }
    UnionCases(const UnionCases &) = delete;
    UnionCases &operator=(const UnionCases &) = delete;
    MOXCdrTypeObjectMemberCollection d{};
    MOXCdrTypeObjectMemberCollection s{};
};

// Runs the tests that need no label lookup first, then pairs cases by label in two passes: source
// labels looked up in the destination, then destination labels looked up in the source. The first
// mismatch ends it with 0. The closing warning is left to MOXCdrTypeObjectUnionType_is_assignable,
// which also replaces a null property before calling.
int unionChecks(const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectUnionType *dst,
                const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectUnionType *src,
                const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (!MOXCdrTypeObjectType_sameExtensibilityKind(&dst->parent, &src->parent)) {
        return 0;
    }
    UnionCases cases(dst, src);
    if (MOXCdrTypeObjectMemberCollection_getMemberCount(&cases.d) <= 0) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "destination union has no members");
        return 0;
    }
    if (MOXCdrTypeObjectMemberCollection_getMemberCount(&cases.s) <= 0) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "source union has no members");
        return 0;
    }
    // Asking the destination alone is enough, because the kinds were found equal above. Final
    // unions must have the same number of cases; for other kinds the counts may differ.
    const bool final = MOXCdrTypeObjectType_isFinal(&dst->parent);
    if (final && count(&cases.d) != count(&cases.s)) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                "final structures have different number of members");
        return 0;
    }
    // The discriminators go through the full member comparison, as the case collections used next
    // do not contain them.
    const MOXCdrTypeObjectUnionMember *dd = MOXCdrTypeObjectUnionType_getDiscriminator(dst);
    const MOXCdrTypeObjectUnionMember *sd = MOXCdrTypeObjectUnionType_getDiscriminator(src);
    if (dd == nullptr || sd == nullptr ||
        !MOXCdrTypeObjectMember_isAssignable(dstTo, &dd->parent, srcTo, &sd->parent, 0, p)) {
        return 0;
    }
    // Settles conflicts between names and IDs before any label is looked at, so the passes below
    // need to compare only types.
    if (!MOXCdrTypeObjectMemberCollection_areCommonMembersIdentical(&cases.d, &cases.s, p)) {
        return 0;
    }
    // Becomes true once a source label selects a destination case that is not the default. Without
    // such a label the unions are rejected after this pass, even if every type comparison
    // succeeded.
    bool sharedLabel = false;
    const int32_t sn = seqLength(&src->member);
    for (int32_t i = 0; i < sn; ++i) {
        const MOXCdrTypeObjectUnionMember *sm = seqAt(&src->member, i);
        if (sm == nullptr) {
            continue;
        }
        const int32_t labels = seqLength(&sm->label);
        for (int32_t j = 0; j < labels; ++j) {
            const int32_t *label = seqAt(&sm->label, j);
            // The lookup can yield the destination's default case as well as one that lists the
            // label. Take source label 5 against a destination with cases 1, 2 and a default: dm
            // is the default, and its type must accept the source case.
            const MOXCdrTypeObjectUnionMember *dm =
                label != nullptr
                    ? MOXCdrTypeObjectUnionType_find_member_selected_by_label(dst, *label)
                    : nullptr;
            if (dm == nullptr) {
                // In a final union each source label needs a destination case. For other kinds an
                // unmatched label is passed over, leaving that case unconstrained by this label.
                if (final) {
                    TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_ss,
                            "source member has a label that the destination union doesn't have, "
                            "and the unions are final",
                            caseName(sm));
                    return 0;
                }
                continue;
            }
            if (!caseAssignable(dstTo, dm, srcTo, sm, p)) {
                TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss,
                        "members selected by non-default label are not assignable", caseName(dm),
                        caseName(sm));
                return 0;
            }
            // Falling into the destination's default is compatible but does not prove that the
            // unions have a label in common, so it leaves sharedLabel unchanged.
            if (!isDefaultCase(dm)) {
                sharedLabel = true;
            }
        }
        // The default case needs this step of its own because it can be reached without any listed
        // label. Index 0 is excluded as the discriminator. If the destination has no default there
        // is nothing to compare, and the source default is accepted.
        if (i > 0 && isDefaultCase(sm)) {
            const MOXCdrTypeObjectUnionMember *dDefault = defaultCase(dst);
            if (dDefault != nullptr && !caseAssignable(dstTo, dDefault, srcTo, sm, p)) {
                TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss,
                        "members selected by default label are not assignable", caseName(dDefault),
                        caseName(sm));
                return 0;
            }
        }
    }
    // Reached, for example, by two non-final unions with labels {1, 2} and {3, 4} and no default:
    // no type comparison fails, yet no label is shared.
    if (!sharedLabel) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                "unions without a common non-default label are not assignable");
        return 0;
    }
    // The reverse pass finds destination labels that the source handles through its default. With
    // destination label 7 and a source having only case 1 and a default, a value with
    // discriminator 7 is written as the source default but read as the destination's case 7, so
    // those two types must fit.
    const int32_t dn = seqLength(&dst->member);
    for (int32_t i = 0; i < dn; ++i) {
        const MOXCdrTypeObjectUnionMember *dm = seqAt(&dst->member, i);
        if (dm == nullptr) {
            continue;
        }
        const int32_t labels = seqLength(&dm->label);
        for (int32_t j = 0; j < labels; ++j) {
            const int32_t *label = seqAt(&dm->label, j);
            const MOXCdrTypeObjectUnionMember *sm =
                label != nullptr
                    ? MOXCdrTypeObjectUnionType_find_member_selected_by_label(src, *label)
                    : nullptr;
            if (sm == nullptr) {
                if (final) {
                    TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_ss,
                            "destination member has a label that the source union doesn't have, "
                            "and the unions are final",
                            caseName(dm));
                    return 0;
                }
                continue;
            }
            // A label that selects a non-default source case was already compared in the first
            // pass, so only matches with the source default are left to check.
            if (!isDefaultCase(sm)) {
                continue;
            }
            if (!caseAssignable(dstTo, dm, srcTo, sm, p)) {
                TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss,
                        "destination member of label that selects default source member is not "
                        "assignable from default source member",
                        caseName(dm), caseName(sm));
                return 0;
            }
        }
    }
    return 1;
}

} // namespace

extern "C" {

void MOXCdrTypeObjectStructureType_print_assignability_warning(const char *,
                                                               const MOXCdrTypeObject *dstTo,
                                                               const MOXCdrTypeObjectType *dst,
                                                               const MOXCdrTypeObject *srcTo,
                                                               const MOXCdrTypeObjectType *src) {
    closingWarning("structures are not assignable", dstTo, dst, srcTo, src);
}

// Stricter than assignability: compares the structure's own members in declaration order and the
// base types separately, without flattening the hierarchy. A base {a} with derived {b} is
// therefore not equal to a flat {a, b}, since the own member counts are 1 and 2. The property is
// passed on as given, so it may be null here.
int MOXCdrTypeObjectStructureType_equals(const MOXCdrTypeObject *dstTo,
                                         const MOXCdrTypeObjectStructureType *d,
                                         const MOXCdrTypeObject *srcTo,
                                         const MOXCdrTypeObjectStructureType *s, int log,
                                         const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (!MOXCdrTypeObjectType_sameExtensibilityKind(&d->parent, &s->parent)) {
        return 0;
    }
    const int32_t n = seqLength(&d->member);
    if (n != seqLength(&s->member)) {
        if (log) {
            TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_s, "different number of members");
        }
        return 0;
    }
    // A zero _d in base_type means that there is no base. Both sides must have one or neither may,
    // and the base types are compared only when both exist.
    const bool dBase = d->base_type._d != 0;
    const bool sBase = s->base_type._d != 0;
    if (dBase != sBase || (dBase && !MOXCdrTypeObjectTypeLibraryElement_equals_by_type_id(
                                        dstTo, &d->base_type, srcTo, &s->base_type, log, p))) {
        return 0;
    }
    // Members are paired by position, so the same members in another order are not equal.
    for (int32_t i = 0; i < n; ++i) {
        const MOXCdrTypeObjectMember *a = seqAt(&d->member, i);
        const MOXCdrTypeObjectMember *b = seqAt(&s->member, i);
        if (a == nullptr || b == nullptr ||
            !MOXCdrTypeObjectMember_equals(dstTo, a, srcTo, b, 0, log, p)) {
            return 0;
        }
    }
    return 1;
}

// Picks the comparison by the destination's extensibility kind, which must equal the source's.
// inKey says that the structure is itself used as part of a key; the checks below then treat a
// structure without key members as if all of its members were keys.
int MOXCdrTypeObjectStructureType_is_assignable(const MOXCdrTypeObject *dstTo,
                                                const MOXCdrTypeObjectStructureType *d,
                                                const MOXCdrTypeObject *srcTo,
                                                const MOXCdrTypeObjectStructureType *s, int inKey,
                                                const MOXCdrTypeObjectAssignabilityProperty *p) {
    static const char kOp[] = "MOXCdrTypeObjectStructureType_is_assignable";
    if (p == nullptr) {
        p = &g_defaultProperty;
    }
    int ok = 0;
    // Differing kinds skip every check and leave ok at 0, so they still reach the closing warning.
    if (MOXCdrTypeObjectType_sameExtensibilityKind(&d->parent, &s->parent)) {
        if (MOXCdrTypeObjectType_isMutable(&d->parent)) {
            ok = MOXCdrTypeObjectStructureType_is_mutable_assignable(dstTo, d, srcTo, s, inKey, p);
        } else if (MOXCdrTypeObjectType_isFinal(&d->parent)) {
            ok = MOXCdrTypeObjectStructureType_is_final_assignable(dstTo, d, srcTo, s, inKey, p);
            if (!ok) {
                TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                        "types have final extensibility but are different");
            }
        } else {
            // Takes every kind that is neither mutable nor final.
            ok = MOXCdrTypeObjectStructureType_is_extensible_assignable(dstTo, d, srcTo, s, inKey,
                                                                        p);
        }
    }
    if (!ok) {
        MOXCdrTypeObjectStructureType_print_assignability_warning(kOp, dstTo, &d->parent, srcTo,
                                                                  &s->parent);
    }
    return ok;
}

// Pairs members by ID, so their order does not matter. Keys are settled first: both sides need the
// same number, and each destination key must be a key in the source. With destination key IDs {1,
// 2} and source key IDs {1, 3} the counts agree, but the lookup of ID 2 in the source rejects the
// pair.
int MOXCdrTypeObjectStructureType_is_mutable_assignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectStructureType *d,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectStructureType *s, int inKey,
    const MOXCdrTypeObjectAssignabilityProperty *p) {
    StructMembers m(dstTo, d, srcTo, s);
    if (!m.ok()) {
        return 0;
    }
    MOXCdrTypeObjectMemberCollectionIterator it{};
    int32_t dKeys = MOXCdrTypeObjectMemberCollection_getKeyMemberCount(&m.d);
    // Without explicit keys a structure used in a key has all of its members as keys. The count
    // and the iterator are switched together, because the loop below must visit exactly the
    // members that were counted.
    if (dKeys == 0 && inKey) {
        dKeys = count(&m.d);
        MOXCdrTypeObjectMemberCollection_getIterator(&m.d, &it);
    } else {
        MOXCdrTypeObjectMemberCollection_getKeyIterator(&m.d, &it);
    }
    int32_t sKeys = MOXCdrTypeObjectMemberCollection_getKeyMemberCount(&m.s);
    // Recorded before sKeys is overwritten, as the loop and the final call still need to know that
    // the source keys are implicit.
    const bool sAllKeys = sKeys == 0 && inKey;
    if (sAllKeys) {
        sKeys = count(&m.s);
    }
    if (dKeys != sKeys) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                "types have different number of key members");
        return 0;
    }
    for (const MOXCdrTypeObjectMember *dk = MOXCdrTypeObjectMemberCollectionIterator_next(&it);
         dk != nullptr; dk = MOXCdrTypeObjectMemberCollectionIterator_next(&it)) {
        const MOXCdrTypeObjectMember *sk =
            MOXCdrTypeObjectMemberCollection_findMemberById(&m.s, dk->property.member_id);
        if (sk == nullptr) {
            warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                       "key member in destination type does not exist in source", dk);
            return 0;
        }
        // Implicit source keys carry no key flag, so the flag is required only when the source
        // declares its keys.
        if (!MOXCdrTypeObjectMember_isKey(sk) && !sAllKeys) {
            warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                       "member is part of the key in the destination type but not in the source",
                       dk);
            return 0;
        }
    }
    // The three flags in this call are strongly off, inKey set from the source's implicit keys,
    // and ignoreOptional off. Plain assignability is thus enough for each pair of members.
    return MOXCdrTypeObjectMemberCollection_areMembersAssignable(dstTo, &m.d, srcTo, &m.s, 0,
                                                                 sAllKeys, 0, p);
}

// Goes through the destination members and looks each one up in the source by ID, so members that
// only the source has are never examined. strongly selects the stricter member comparison, and
// ignoreOptional has an effect only with it. A null property is accepted and means that widening
// is allowed.
int MOXCdrTypeObjectMemberCollection_areMembersAssignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectMemberCollection *dc,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectMemberCollection *sc, int strongly,
    int inKey, int ignoreOptional, const MOXCdrTypeObjectAssignabilityProperty *p) {
    int32_t common = 0;
    MOXCdrTypeObjectMemberCollectionIterator it{};
    MOXCdrTypeObjectMemberCollection_getIterator(dc, &it);
    for (const MOXCdrTypeObjectMember *dm = MOXCdrTypeObjectMemberCollectionIterator_next(&it);
         dm != nullptr; dm = MOXCdrTypeObjectMemberCollectionIterator_next(&it)) {
        const MOXCdrTypeObjectMember *sm =
            MOXCdrTypeObjectMemberCollection_findMemberById(sc, dm->property.member_id);
        if (sm != nullptr) {
            const int ok =
                strongly ? MOXCdrTypeObjectMember_isStronglyAssignable(dstTo, dm, srcTo, sm, inKey,
                                                                       ignoreOptional, p)
                         : MOXCdrTypeObjectMember_isAssignable(dstTo, dm, srcTo, sm, inKey, p);
            if (!ok) {
                return 0;
            }
            ++common;
            continue;
        }
        // A destination member without a source counterpart is allowed, unless the source has that
        // name under another ID. This test applies regardless of ignore_member_names.
        const MOXCdrTypeObjectMember *named =
            dm->property.name != nullptr
                ? MOXCdrTypeObjectMemberCollection_findMemberByName(sc, dm->property.name)
                : nullptr;
        if (named != nullptr) {
            warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                       "member has same name but different ID", named);
            return 0;
        }
    }
    // Also rejects a destination without members, since nothing was counted.
    if (common == 0) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s, "types don't have any common members");
        return 0;
    }
    // Runs after the first pass, with the iterator restarted, because unmatched members were
    // tolerated there. For destination IDs {1, 2, 3} and source IDs {1, 2}, member 3 must be
    // optional when widening is prevented; otherwise it is accepted either way.
    if (p != nullptr && p->prevent_type_widening) {
        MOXCdrTypeObjectMemberCollection_getIterator(dc, &it);
        for (const MOXCdrTypeObjectMember *dm = MOXCdrTypeObjectMemberCollectionIterator_next(&it);
             dm != nullptr; dm = MOXCdrTypeObjectMemberCollectionIterator_next(&it)) {
            if (!(dm->property.flag & MEMBER_FLAG_OPTIONAL) &&
                MOXCdrTypeObjectMemberCollection_findMemberById(sc, dm->property.member_id) ==
                    nullptr) {
                warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                           "prevent_type_widening is true and the destination has this "
                           "non-optional member that is not in the source",
                           dm);
                return 0;
            }
        }
    }
    return 1;
}

// Pairs members by position and consumes both iterators, which must stand at the start of their
// collections. It stops when either side ends, so surplus source members are ignored here; callers
// that care compare counts themselves.
int MOXCdrTypeObjectStructureType_areCommonMembersStronglyAssignable(
    const MOXCdrTypeObject *dstTo, MOXCdrTypeObjectMemberCollectionIterator *dIt,
    const MOXCdrTypeObject *srcTo, MOXCdrTypeObjectMemberCollectionIterator *sIt, int inKey,
    const MOXCdrTypeObjectAssignabilityProperty *p) {
    // Holds the destination member that was already taken when the source ran out. Without it the
    // widening check would begin one member too late.
    const MOXCdrTypeObjectMember *rest = nullptr;
    for (;;) {
        const MOXCdrTypeObjectMember *dm = MOXCdrTypeObjectMemberCollectionIterator_next(dIt);
        if (dm == nullptr) {
            break;
        }
        const MOXCdrTypeObjectMember *sm = MOXCdrTypeObjectMemberCollectionIterator_next(sIt);
        if (sm == nullptr) {
            rest = dm;
            break;
        }
        // The destination decides whether a pair is compared as a key: either the whole structure
        // counts as key or this member carries the flag.
        if (!MOXCdrTypeObjectMember_isStronglyAssignable(
                dstTo, dm, srcTo, sm, inKey || MOXCdrTypeObjectMember_isKey(dm), 0, p)) {
            return 0;
        }
    }
    if (p == nullptr || !p->prevent_type_widening) {
        return 1;
    }
    // For destination members a, b, c, d and a source with a, b, rest is c and the iterator then
    // gives d, so both surplus members are tested. If the destination ended first, rest is null
    // and the loop is skipped.
    for (const MOXCdrTypeObjectMember *dm = rest; dm != nullptr;
         dm = MOXCdrTypeObjectMemberCollectionIterator_next(dIt)) {
        if (!(dm->property.flag & MEMBER_FLAG_OPTIONAL)) {
            warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                       "prevent_type_widening is true and the destination has this "
                       "non-optional member that is not in the source",
                       dm);
            return 0;
        }
    }
    return 1;
}

// Members are compared in order over the flattened hierarchy, so how they are divided between base
// and derived types does not affect this check.
int MOXCdrTypeObjectStructureType_is_final_assignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectStructureType *d,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectStructureType *s, int inKey,
    const MOXCdrTypeObjectAssignabilityProperty *p) {
    StructMembers m(dstTo, d, srcTo, s);
    if (!m.ok()) {
        return 0;
    }
    // Required here because the shared walk tolerates a surplus on either side. With equal counts
    // its widening step has nothing left to examine.
    if (count(&m.d) != count(&m.s)) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                "final structures have different number of members");
        return 0;
    }
    MOXCdrTypeObjectMemberCollectionIterator dIt{}, sIt{};
    MOXCdrTypeObjectMemberCollection_getIterator(&m.d, &dIt);
    MOXCdrTypeObjectMemberCollection_getIterator(&m.s, &sIt);
    // Applies the implicit-key rule to the destination only, since the walk takes key membership
    // from that side.
    const int allKeys = inKey && MOXCdrTypeObjectMemberCollection_getKeyMemberCount(&m.d) == 0;
    return MOXCdrTypeObjectStructureType_areCommonMembersStronglyAssignable(dstTo, &dIt, srcTo,
                                                                            &sIt, allKeys, p);
}

// One structure may continue where the other ends, but the common leading members must be strongly
// assignable in order. The key counts are compared separately because the walk never reaches a
// surplus key: destination {key a, b} and source {key a, b, key c} match in the walk, yet are
// rejected for 1 key against 2.
int MOXCdrTypeObjectStructureType_is_extensible_assignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectStructureType *d,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectStructureType *s, int inKey,
    const MOXCdrTypeObjectAssignabilityProperty *p) {
    StructMembers m(dstTo, d, srcTo, s);
    if (!m.ok()) {
        return 0;
    }
    int32_t dKeys = MOXCdrTypeObjectMemberCollection_getKeyMemberCount(&m.d);
    // Kept for the walk, which needs only the destination's implicit keys. When both sides have
    // implicit keys the counts are the full member counts, so structures of 3 and 2 members used
    // in a key are rejected below.
    const bool dAllKeys = dKeys == 0 && inKey;
    if (dAllKeys) {
        dKeys = count(&m.d);
    }
    int32_t sKeys = MOXCdrTypeObjectMemberCollection_getKeyMemberCount(&m.s);
    if (sKeys == 0 && inKey) {
        sKeys = count(&m.s);
    }
    if (dKeys != sKeys) {
        TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                "types have different number of key members");
        return 0;
    }
    MOXCdrTypeObjectMemberCollectionIterator dIt{}, sIt{};
    MOXCdrTypeObjectMemberCollection_getIterator(&m.d, &dIt);
    MOXCdrTypeObjectMemberCollection_getIterator(&m.s, &sIt);
    if (!MOXCdrTypeObjectStructureType_areCommonMembersStronglyAssignable(dstTo, &dIt, srcTo, &sIt,
                                                                          dAllKeys, p)) {
        return 0;
    }
    // Only a longer destination reads past the source's last member. If the source is longer or
    // both have the same length, the walk's result stands.
    if (count(&m.d) > count(&m.s)) {
        return possibleExtensionIssue(dstTo, srcTo, s, &m.d, count(&m.s)) ? 0 : 1;
    }
    return 1;
}

// Two passes in opposite directions: an equal name must mean an equal ID, and then an equal ID
// must mean an equal name. Members found on one side only are no conflict. No types are compared
// here.
int MOXCdrTypeObjectMemberCollection_areCommonMembersIdentical(
    const MOXCdrTypeObjectMemberCollection *dc, const MOXCdrTypeObjectMemberCollection *sc,
    const MOXCdrTypeObjectAssignabilityProperty *p) {
    MOXCdrTypeObjectMemberCollectionIterator it{};
    MOXCdrTypeObjectMemberCollection_getIterator(dc, &it);
    for (const MOXCdrTypeObjectMember *dm = MOXCdrTypeObjectMemberCollectionIterator_next(&it);
         dm != nullptr; dm = MOXCdrTypeObjectMemberCollectionIterator_next(&it)) {
        // Destination members without a name are skipped, as there is nothing to search for.
        const MOXCdrTypeObjectMember *sm =
            dm->property.name != nullptr
                ? MOXCdrTypeObjectMemberCollection_findMemberByName(sc, dm->property.name)
                : nullptr;
        if (sm != nullptr && sm->property.member_id != dm->property.member_id) {
            warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                       "member has same name but different ID", sm);
            return 0;
        }
    }
    // Lifts only the second rule: the same name under different IDs is rejected even when names
    // are to be ignored.
    if (p != nullptr && p->ignore_member_names) {
        return 1;
    }
    // The iterator was used up by the first pass and has to be restarted.
    MOXCdrTypeObjectMemberCollection_getIterator(dc, &it);
    for (const MOXCdrTypeObjectMember *dm = MOXCdrTypeObjectMemberCollectionIterator_next(&it);
         dm != nullptr; dm = MOXCdrTypeObjectMemberCollectionIterator_next(&it)) {
        const MOXCdrTypeObjectMember *sm =
            MOXCdrTypeObjectMemberCollection_findMemberById(sc, dm->property.member_id);
        if (sm != nullptr && !sameName(sm->property.name, dm->property.name)) {
            warnMember(&MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                       "member has same ID but different name", sm);
            return 0;
        }
    }
    return 1;
}

// Compares entries position by position, starting with the discriminator at 0. The same cases in
// another order, or with their labels listed in another order, are not equal.
int MOXCdrTypeObjectUnionType_equals(const MOXCdrTypeObject *dstTo,
                                     const MOXCdrTypeObjectUnionType *d,
                                     const MOXCdrTypeObject *srcTo,
                                     const MOXCdrTypeObjectUnionType *s, int log,
                                     const MOXCdrTypeObjectAssignabilityProperty *p) {
    if (!MOXCdrTypeObjectType_sameExtensibilityKind(&d->parent, &s->parent)) {
        return 0;
    }
    const int32_t n = seqLength(&d->member);
    if (n != seqLength(&s->member)) {
        return 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        const MOXCdrTypeObjectUnionMember *a = seqAt(&d->member, i);
        const MOXCdrTypeObjectUnionMember *b = seqAt(&s->member, i);
        // The null tests must come first, since both the member comparison and labelsEqual
        // dereference the two entries.
        if (a == nullptr || b == nullptr ||
            !MOXCdrTypeObjectMember_equals(dstTo, &a->parent, srcTo, &b->parent, 1, log, p) ||
            !labelsEqual(a, b)) {
            return 0;
        }
    }
    return 1;
}

// Has no inKey parameter, unlike the structure version. On failure the specific reason, where one
// was logged, comes before the closing warning that names both types as a whole.
int MOXCdrTypeObjectUnionType_is_assignable(const MOXCdrTypeObject *dstTo,
                                            const MOXCdrTypeObjectUnionType *d,
                                            const MOXCdrTypeObject *srcTo,
                                            const MOXCdrTypeObjectUnionType *s,
                                            const MOXCdrTypeObjectAssignabilityProperty *p) {
    // unionChecks hands the property on to its comparisons, so null is replaced once here by the
    // shared default.
    if (p == nullptr) {
        p = &g_defaultProperty;
    }
    if (unionChecks(dstTo, d, srcTo, s, p)) {
        return 1;
    }
    closingWarning("unions are not assignable", dstTo, &d->parent, srcTo, &s->parent);
    return 0;
}

} // extern "C"
