// Annotation values of TypeCodes and members: copy, compare, order, range
// and default tests.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "cdr/cdr_string.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_typeCode.h"

namespace {

using Value = MOXXCdrAnnotationParameterValue;

bool isString(MOXCdrTCKind k) {
    return k == MOX_CDR_TK_STRING;
}
bool isWide(MOXCdrTCKind k) {
    return k == MOX_CDR_TK_WSTRING;
}

// Lets the ordering treat a null string as an empty one, so strcmp never gets a null pointer.
const char *textOf(const Value *v) {
    return v->value.stringValue != nullptr ? v->value.stringValue : "";
}

// The static array is a single terminator shared by all calls. It must stay unchanged.
const MOXXCdrWchar *wideOf(const Value *v) {
    static const MOXXCdrWchar empty[1] = {0};
    return v->value.wstringValue != nullptr ? v->value.wstringValue : empty;
}

// Signed and unsigned readings of a value by its kind.
int64_t signedOf(const Value *v) {
    // Widening to 64 bits lets one comparison serve all signed kinds. The default branch is meant
    // for long long, so isSignedKind has to be asked first.
    switch (v->kind) {
    case MOX_CDR_TK_SHORT:
        return v->value.shortValue;
    case MOX_CDR_TK_LONG:
    case MOX_CDR_TK_ENUM:
        return v->value.longValue;
    case MOX_CDR_TK_CHAR:
        return v->value.charValue;
    default:
        return v->value.longLongValue;
    }
}

uint64_t unsignedOf(const Value *v) {
    // Works as signedOf does, for the kinds that isUnsignedKind accepts. The two readings stay
    // apart because a large unsigned 64-bit value would turn negative as a signed one.
    switch (v->kind) {
    case MOX_CDR_TK_USHORT:
    case MOX_CDR_TK_WCHAR:
        return v->value.ushortValue;
    case MOX_CDR_TK_ULONG:
        return v->value.ulongValue;
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_OCTET:
        return v->value.byteValue;
    default:
        return v->value.ulongLongValue;
    }
}

// A kind added here needs a matching case in signedOf unless it is stored as a long long.
bool isSignedKind(MOXCdrTCKind k) {
    return k == MOX_CDR_TK_SHORT || k == MOX_CDR_TK_LONG || k == MOX_CDR_TK_ENUM ||
           k == MOX_CDR_TK_CHAR || k == MOX_CDR_TK_LONGLONG;
}

bool isUnsignedKind(MOXCdrTCKind k) {
    return k == MOX_CDR_TK_USHORT || k == MOX_CDR_TK_WCHAR || k == MOX_CDR_TK_ULONG ||
           k == MOX_CDR_TK_BOOLEAN || k == MOX_CDR_TK_OCTET || k == MOX_CDR_TK_ULONGLONG;
}

// Wide-string order: by units, a shorter prefix first.
bool wideLess(const MOXXCdrWchar *a, const MOXXCdrWchar *b) {
    for (;; ++a, ++b) {
        // The terminator takes part in the comparison, so "ab" comes before "abc": at the third
        // unit 0 is less than 'c'. Equal strings end at the shared terminator and neither is less.
        if (*a != *b) {
            return *a < *b;
        }
        if (*a == 0) {
            return false;
        }
    }
}

bool textsEqual(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        // Null and empty count as the same text here. MOXXCdrAnnotation_equalsString below keeps
        // them apart.
        return (a == nullptr || a[0] == 0) && (b == nullptr || b[0] == 0);
    }
    return std::strcmp(a, b) == 0;
}

// The natural zero of a kind, for the implicit default.
Value zeroOf(MOXCdrTCKind kind) {
    Value v;
    // Clears the whole value, so it reads as zero through whichever member the kind selects,
    // floating point included.
    std::memset(&v, 0, sizeof(v));
    v.kind = kind;
    return v;
}

// Kind 0 marks a value that is not set. An unset side makes the answer false, so a missing default
// or bound never breaks a range rule.
bool less(const Value *a, const Value *b) {
    return a->kind != 0 && b->kind != 0 && MOXXCdrAnnotationParameterValue_lessThan(a, b);
}

} // namespace

extern "C" {

void MOXXCdrTypeCodeAnnotations_initialize(struct MOXXCdrTypeCodeAnnotations *a) {
    // Zeroing gives all three values kind 0 and both texts null. The copy functions release what
    // the destination holds, so a destination must have been initialized before its first copy.
    std::memset(a, 0, sizeof(*a));
    a->setting1 = 5;
    a->setting2 = 2;
    a->isSerialized = 1;
}

int MOXXCdrAnnotationParameterValue_copy(struct MOXXCdrAnnotationParameterValue *destination,
                                         const struct MOXXCdrAnnotationParameterValue *source) {
    // Releases the old string first, so destination must hold a valid value and must not be the
    // same object as source.
    MOXXCdrAnnotationParameterValue_finalize(destination);
    destination->kind = source->kind;
    if (isString(source->kind)) {
        // Cleared before the duplicate is made. If that fails, the value has a string kind with a
        // null pointer, which is a state the other functions can handle.
        destination->value.stringValue = nullptr;
        if (source->value.stringValue != nullptr) {
            destination->value.stringValue = MOXXCdrString_dup(source->value.stringValue);
            return destination->value.stringValue != nullptr ? 1 : 0;
        }
        return 1;
    }
    if (isWide(source->kind)) {
        destination->value.wstringValue = nullptr;
        if (source->value.wstringValue != nullptr) {
            destination->value.wstringValue = MOXXCdrWString_dup(source->value.wstringValue);
            return destination->value.wstringValue != nullptr ? 1 : 0;
        }
        return 1;
    }
    // The remaining kinds own no memory, so copying the value is enough.
    destination->value = source->value;
    return 1;
}

// Frees only the two string kinds, so the kind must still match what is stored. It stays set
// afterwards, while the pointer becomes null so that the same string is not freed twice.
void MOXXCdrAnnotationParameterValue_finalize(struct MOXXCdrAnnotationParameterValue *value) {
    if (isString(value->kind)) {
        MOXXCdrString_free(value->value.stringValue);
        value->value.stringValue = nullptr;
    } else if (isWide(value->kind)) {
        MOXXCdrWString_free(value->value.wstringValue);
        value->value.wstringValue = nullptr;
    }
}

int MOXXCdrAnnotationParameterValue_lessThan(const struct MOXXCdrAnnotationParameterValue *left,
                                             const struct MOXXCdrAnnotationParameterValue *right) {
    // Values of different kinds have no order: the answer is 0 in both directions. Two zeros
    // therefore do not prove equality, and a NaN gives the same result.
    if (left->kind != right->kind) {
        return 0;
    }
    const MOXCdrTCKind k = left->kind;
    if (isSignedKind(k)) {
        return signedOf(left) < signedOf(right) ? 1 : 0;
    }
    if (isUnsignedKind(k)) {
        return unsignedOf(left) < unsignedOf(right) ? 1 : 0;
    }
    if (k == MOX_CDR_TK_FLOAT) {
        return left->value.floatValue < right->value.floatValue ? 1 : 0;
    }
    if (k == MOX_CDR_TK_DOUBLE) {
        return left->value.doubleValue < right->value.doubleValue ? 1 : 0;
    }
    if (isString(k)) {
        return std::strcmp(textOf(left), textOf(right)) < 0 ? 1 : 0;
    }
    if (isWide(k)) {
        return wideLess(wideOf(left), wideOf(right)) ? 1 : 0;
    }
    return 0;
}

int MOXXCdrAnnotationParameterValue_equals(const struct MOXXCdrAnnotationParameterValue *left,
                                           const struct MOXXCdrAnnotationParameterValue *right) {
    if (left->kind != right->kind) {
        return 0;
    }
    const MOXCdrTCKind k = left->kind;
    // Kinds above this one have no value comparison here, so an equal kind is enough.
    if (k > MOX_CDR_TK_WSTRING) {
        return 1;
    }
    if (isSignedKind(k)) {
        return signedOf(left) == signedOf(right) ? 1 : 0;
    }
    if (isUnsignedKind(k)) {
        return unsignedOf(left) == unsignedOf(right) ? 1 : 0;
    }
    // An exact comparison without tolerance, so a NaN differs even from itself.
    if (k == MOX_CDR_TK_FLOAT) {
        return left->value.floatValue == right->value.floatValue ? 1 : 0;
    }
    if (k == MOX_CDR_TK_DOUBLE) {
        return left->value.doubleValue == right->value.doubleValue ? 1 : 0;
    }
    if (isString(k)) {
        return textsEqual(left->value.stringValue, right->value.stringValue) ? 1 : 0;
    }
    if (isWide(k)) {
        return MOXXCdrWString_cmp(wideOf(left), wideOf(right)) == 0 ? 1 : 0;
    }
    return 1;
}

int MOXXCdrAnnotationParameterValue_isNonZero(const struct MOXXCdrAnnotationParameterValue *value) {
    switch (value->kind) {
    case MOX_CDR_TK_SHORT:
    case MOX_CDR_TK_USHORT:
    case MOX_CDR_TK_WCHAR:
        // Signed and unsigned kinds of the same width can share a member, because only the
        // question of any bit being set matters.
        return value->value.ushortValue != 0 ? 1 : 0;
    case MOX_CDR_TK_LONG:
    case MOX_CDR_TK_ULONG:
    case MOX_CDR_TK_ENUM:
        return value->value.ulongValue != 0 ? 1 : 0;
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_CHAR:
    case MOX_CDR_TK_OCTET:
        return value->value.byteValue != 0 ? 1 : 0;
    case MOX_CDR_TK_FLOAT:
        // Very small values count as zero: the limit is the machine epsilon of the type, so a
        // float default of 1e-8 gives 0.
        return std::fabs(value->value.floatValue) > 1.1920929e-7f ? 1 : 0;
    case MOX_CDR_TK_DOUBLE:
        return std::fabs(value->value.doubleValue) > 2.220446049250313e-16 ? 1 : 0;
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_LONGLONG:
    case MOX_CDR_TK_ULONGLONG:
    case MOX_CDR_TK_WSTRING:
        // For the two string kinds this tests the pointer bits and not the text, so an empty but
        // allocated string counts as non-zero.
        return value->value.ulongLongValue != 0 ? 1 : 0;
    default:
        return 0;
    }
}

int MOXXCdrTypeCodeMember_hasNonZeroDefault(const struct MOXCdrTypeCodeMember *member) {
    return MOXXCdrAnnotationParameterValue_isNonZero(&member->annotations.defaultValue);
}

int MOXXCdrAnnotation_equalsString(const char *left, const char *right) {
    if (left == nullptr || right == nullptr) {
        // Two nulls are equal, but null and an empty string are not.
        return left == right ? 1 : 0;
    }
    return std::strcmp(left, right) == 0 ? 1 : 0;
}

int MOXXCdrTypeCodeAnnotations_copy(struct MOXXCdrTypeCodeAnnotations *destination,
                                    const struct MOXXCdrTypeCodeAnnotations *source) {
    // Stops at the first copy that fails. The destination is then part new and part old, but still
    // owns whatever it holds.
    if (!MOXXCdrAnnotationParameterValue_copy(&destination->defaultValue, &source->defaultValue) ||
        !MOXXCdrAnnotationParameterValue_copy(&destination->maxValue, &source->maxValue) ||
        !MOXXCdrAnnotationParameterValue_copy(&destination->minValue, &source->minValue)) {
        return 0;
    }
    destination->setting1 = source->setting1;
    destination->setting2 = source->setting2;
    destination->setting3 = source->setting3;
    destination->setting4 = source->setting4;
    destination->setting5 = source->setting5;
    // Both old texts are released and cleared before either is duplicated, so a failure on the way
    // leaves null pointers and no freed ones.
    MOXXCdrString_free(destination->text1);
    MOXXCdrString_free(destination->text2);
    destination->text1 = nullptr;
    destination->text2 = nullptr;
    destination->isSerialized = source->isSerialized;
    if (source->text1 != nullptr &&
        (destination->text1 = MOXXCdrString_dup(source->text1)) == nullptr) {
        return 0;
    }
    if (source->text2 != nullptr &&
        (destination->text2 = MOXXCdrString_dup(source->text2)) == nullptr) {
        return 0;
    }
    return 1;
}

int MOXXCdrTypeCodeAnnotations_equals(const struct MOXXCdrTypeCodeAnnotations *left,
                                      const struct MOXXCdrTypeCodeAnnotations *right) {
    // Values come first, then settings and texts. A null text differs from an empty one here,
    // while string values inside the annotations treat the two as equal.
    return MOXXCdrAnnotationParameterValue_equals(&left->defaultValue, &right->defaultValue) &&
                   MOXXCdrAnnotationParameterValue_equals(&left->minValue, &right->minValue) &&
                   MOXXCdrAnnotationParameterValue_equals(&left->maxValue, &right->maxValue) &&
                   left->setting1 == right->setting1 && left->setting2 == right->setting2 &&
                   left->setting3 == right->setting3 &&
                   MOXXCdrAnnotation_equalsString(left->text1, right->text1) &&
                   MOXXCdrAnnotation_equalsString(left->text2, right->text2) &&
                   left->setting4 == right->setting4 && left->setting5 == right->setting5 &&
                   left->isSerialized == right->isSerialized
               ? 1
               : 0;
}

void MOXXCdrTypeCodeAnnotations_finalize(struct MOXXCdrTypeCodeAnnotations *a) {
    MOXXCdrAnnotationParameterValue_finalize(&a->defaultValue);
    MOXXCdrAnnotationParameterValue_finalize(&a->minValue);
    MOXXCdrAnnotationParameterValue_finalize(&a->maxValue);
}

// Checks that minimum, default and maximum are in order, using just those that are set. When
// bounds exist without a default, the implicit default of zero can be checked too.
int MOXXCdrTypeCodeAnnotations_isDefaultAndRangeConsistent(
    const struct MOXXCdrTypeCodeAnnotations *a, int checkImplicitDefault, int skipImplicitCheck) {
    const Value *d = &a->defaultValue;
    const Value *mn = &a->minValue;
    const Value *mx = &a->maxValue;
    // Takes the kind from the first value that is set: default, then minimum, then maximum. Kind 0
    // means none is set, so there is nothing to contradict.
    const MOXCdrTCKind kind = d->kind != 0 ? d->kind : mn->kind != 0 ? mn->kind : mx->kind;
    if (kind == 0 || kind == MOX_CDR_TK_BOOLEAN || kind == MOX_CDR_TK_ENUM || isString(kind) ||
        isWide(kind)) {
        return 1;
    }
    // The last test catches a reversed range even without a default. Equal values pass, so a
    // default may sit on either bound.
    if (less(d, mn) || less(mx, d) || less(mx, mn)) {
        return 0;
    }
    if ((mn->kind != 0 || mx->kind != 0) && d->kind == 0 && checkImplicitDefault &&
        !skipImplicitCheck) {
        // A range of 5 to 10 without a default fails here, since 0 is less than 5. A range of -1
        // to 1 passes.
        const Value zero = zeroOf(kind);
        if (less(&zero, mn) || less(mx, &zero)) {
            return 0;
        }
    }
    return 1;
}

int MOXXCdrTypeCodeAnnotations_haveNonDefaultRange(const struct MOXXCdrTypeCodeAnnotations *a) {
    const Value *mn = &a->minValue;
    const Value *mx = &a->maxValue;
    // The minimum's kind also selects how the maximum is read, so both bounds must have the same
    // kind.
    switch (mn->kind) {
    case MOX_CDR_TK_SHORT:
        return mn->value.shortValue != -32768 || mx->value.shortValue != 32767;
    case MOX_CDR_TK_LONG:
        return mn->value.longValue != std::numeric_limits<int32_t>::min() ||
               mx->value.longValue != std::numeric_limits<int32_t>::max();
    case MOX_CDR_TK_USHORT:
        return mn->value.ushortValue != 0 || mx->value.ushortValue != 65535;
    case MOX_CDR_TK_ULONG:
        return mn->value.ulongValue != 0 || mx->value.ulongValue != 4294967295u;
    case MOX_CDR_TK_FLOAT:
        // Uses order and not equality, so an infinite bound beyond the finite limits also counts
        // as no restriction.
        return mn->value.floatValue > -FLT_MAX || mx->value.floatValue < FLT_MAX;
    case MOX_CDR_TK_DOUBLE:
        return mn->value.doubleValue > -DBL_MAX || mx->value.doubleValue < DBL_MAX;
    case MOX_CDR_TK_OCTET:
        return mn->value.byteValue != 0 || mx->value.byteValue != 255;
    case MOX_CDR_TK_LONGLONG:
        return mn->value.longLongValue != std::numeric_limits<int64_t>::min() ||
               mx->value.longLongValue != std::numeric_limits<int64_t>::max();
    case MOX_CDR_TK_ULONGLONG:
        return mn->value.ulongLongValue != 0 ||
               mx->value.ulongLongValue != std::numeric_limits<uint64_t>::max();
    default:
        // Kinds without a numeric range here, and an unset minimum, report no restriction.
        return 0;
    }
}

// Copies entry by entry, and kind decides whether every pointer is taken as wide or narrow text.
// One call cannot mix the two.
int MOXCdrType_copyStringArrayEx(void **destinations, const void *const *sources, uint32_t count,
                                 uint32_t maxLength, int kind, unsigned char reallocate) {
    for (uint32_t i = 0; i < count; ++i) {
        const int ok =
            kind == MOX_CDR_STRING_KIND_WIDE
                ? MOXXCdrType_copyWstringEx(reinterpret_cast<MOXXCdrWchar **>(&destinations[i]),
                                            static_cast<const MOXXCdrWchar *>(sources[i]),
                                            maxLength, reallocate)
                : MOXXCdrType_copyStringEx(reinterpret_cast<char **>(&destinations[i]),
                                           static_cast<const char *>(sources[i]), maxLength,
                                           reallocate);
        // Entries before the failing one stay copied and later ones are untouched, so the caller
        // has to deal with a partly filled array.
        if (!ok) {
            return 0;
        }
    }
    return 1;
}

int MOXCdrType_copyStringArray(void **destinations, const void *const *sources, uint32_t count,
                               uint32_t maxLength, int kind) {
    return MOXCdrType_copyStringArrayEx(destinations, sources, count, maxLength, kind, 0);
}

} // extern "C"
