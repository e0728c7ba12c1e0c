// Structural queries of the interpreter on in-memory TypeCodes.
#include "xcdr/xcdr_typeCodeQuery.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_stream.h"
#include "xcdr/xcdr_typeCode.h"

namespace {

using TC = MOXCdrTypeCode;
using Node = MOXXCdrTypeCodeNode;

// Just the low eight bits hold the kind; higher bits carry the extensibility marks read further
// down. Comparing the raw field would fail for a marked type. Null yields the null kind, so
// callers may pass a missing type.
MOXCdrTCKind kindOf(const TC *tc) {
    return tc == nullptr ? MOXCdrTCKind{MOX_CDR_TK_NULL} : (tc->kind & 0xFFu);
}

// Two ranges are needed because the constructed kinds and the narrow string are numbered between
// them. Enumerations are not included; callers that accept them say so.
bool isPrimitiveKind(MOXCdrTCKind k) {
    return (k >= MOX_CDR_TK_SHORT && k <= MOX_CDR_TK_OCTET) ||
           (k >= MOX_CDR_TK_LONGLONG && k <= MOX_CDR_TK_WCHAR);
}

bool isStructLike(MOXCdrTCKind k) {
    return k == MOX_CDR_TK_STRUCT || k == MOX_CDR_TK_VALUE;
}

// A key member counts as present even without the required flag, so optional means that both flags
// are clear.
bool isOptionalFlags(unsigned char flags) {
    return (flags & (MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED)) == 0;
}

// A value type's base when it is present and not of kind null.
const TC *baseOf(const TC *tc) {
    // The type field is a base only for the value kind. Other kinds use the same field for an
    // element, an alias target or a union's discriminator, so the kind has to be tested first.
    if (kindOf(tc) != MOX_CDR_TK_VALUE || tc->type == nullptr ||
        kindOf(tc->type) == MOX_CDR_TK_NULL) {
        return nullptr;
    }
    return tc->type;
}

const MOXXCdrSampleAccessInfo *saiOf(const TC *tc) {
    return tc == nullptr ? nullptr
                         : static_cast<const MOXXCdrSampleAccessInfo *>(tc->sampleAccessInfo);
}

bool saiFlagsAre7(const TC *tc) {
    const MOXXCdrSampleAccessInfo *sai = saiOf(tc);
    return sai != nullptr && sai->flags == 7;
}

// A single label is stored inline and several in the array. With more than one label the array
// must be present, which callers check first.
int32_t labelAt(const MOXCdrTypeCodeMember &m, uint32_t j) {
    return m.labelCount == 1 ? m.label : m.labels[j];
}

// A member that claims several labels but has no array matches nothing, and neither does a member
// with no labels.
bool holdsLabel(const MOXCdrTypeCodeMember &m, int32_t value) {
    if (m.labelCount > 1 && m.labels == nullptr) {
        return false;
    }
    for (uint32_t j = 0; j < m.labelCount; ++j) {
        if (labelAt(m, j) == value) {
            return true;
        }
    }
    return false;
}

bool anyLabel(const TC *u, int32_t value) {
    for (uint32_t i = 0; i < u->memberCount; ++i) {
        if (holdsLabel(u->members[i], value)) {
            return true;
        }
    }
    return false;
}

// Members whose label array is absent are passed over. For labels {3, -1} and {2} the result is
// -1; with no labels at all the function returns false and value is untouched.
bool smallestLabel(const TC *u, int32_t *value) {
    bool found = false;
    for (uint32_t i = 0; i < u->memberCount; ++i) {
        const MOXCdrTypeCodeMember &m = u->members[i];
        if (m.labelCount > 1 && m.labels == nullptr) {
            continue;
        }
        for (uint32_t j = 0; j < m.labelCount; ++j) {
            if (!found || labelAt(m, j) < *value) {
                *value = labelAt(m, j);
                found = true;
            }
        }
    }
    return found;
}

bool visited(const TC *tc, const Node *chain) {
    return MOXXCdrTypeCode_isTypeCodeVisited(tc, chain) != 0;
}

// Row 1 of the table is for XCDR2 and row 0 for the earlier encoding. A kind beyond the table
// gives 0, which callers treat as unusable rather than as an alignment.
int32_t tableAlignment(MOXCdrTCKind k, int xcdr2) {
    return k < MOX_XCDR_TCKIND_TABLE_SIZE
               ? MOXXCdr_TCKind_g_primitiveCdrAlignments[xcdr2 ? 1 : 0][k]
               : 0;
}
int32_t tableSize(MOXCdrTCKind k, int xcdr2) {
    return k < MOX_XCDR_TCKIND_TABLE_SIZE ? MOXXCdr_TCKind_g_primitiveCdrSizes[xcdr2 ? 1 : 0][k]
                                          : 0;
}

// Gives the alignment of the first thing serialized or, with maximum, the largest one found. The
// value -1 means that nothing has an alignment: a missing type, a type already on the chain or a
// struct without members. For members aligned to 1 and 8 the answers are 1 and 8.
int32_t memberAlignment(const TC *type, int xcdr2, bool maximum, const Node *chain) {
    type = MOXXCdrTypeCode_resolveAlias(type);
    if (type == nullptr || visited(type, chain)) {
        return -1;
    }
    Node here{const_cast<Node *>(chain), type};
    const MOXCdrTCKind k = kindOf(type);
    switch (k) {
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_UNION:
    case MOX_CDR_TK_VALUE: {
        int32_t result = -1;
        // The discriminator comes first on the wire, so it alone settles the first alignment; the
        // branches matter just for the maximum.
        if (k == MOX_CDR_TK_UNION) {
            result = memberAlignment(type->type, xcdr2, false, &here);
            if (!maximum) {
                return result;
            }
        }
        // Inherited members precede the type's own. A base that yields -1 contributes no bytes to
        // align, so the search moves on to the members below.
        if (const TC *base = baseOf(type)) {
            result = memberAlignment(base, xcdr2, maximum, &here);
            if (!maximum && result != -1) {
                return result;
            }
        }
        for (uint32_t i = 0; i < type->memberCount; ++i) {
            const int32_t a =
                memberAlignment(type->members[i].representation.type, xcdr2, maximum, &here);
            if (!maximum && a != -1) {
                return a;
            }
            if (maximum && a > result) {
                result = a;
            }
        }
        return result;
    }
    // Strings begin with a 32-bit length, and that length sets their alignment.
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_WSTRING:
        return tableAlignment(MOX_CDR_TK_LONG, xcdr2);
    case MOX_CDR_TK_SEQUENCE: {
        const int32_t lengthAlignment = tableAlignment(MOX_CDR_TK_LONG, xcdr2);
        if (!maximum) {
            return lengthAlignment;
        }
        // A sequence has both a length and elements, so the larger alignment counts: 8 for
        // elements aligned to 8, 4 for octets. An element result of -1 also leaves the length's
        // alignment.
        const int32_t element = memberAlignment(type->type, xcdr2, true, &here);
        return element > lengthAlignment ? element : lengthAlignment;
    }
    case MOX_CDR_TK_ARRAY:
        return memberAlignment(type->type, xcdr2, false, &here);
    default:
        return tableAlignment(k, xcdr2);
    }
}

bool cFriendly(const TC *type, uint64_t *size, uint32_t initial, int32_t alignment, uint32_t count,
               int xcdr2, int collectionHeaders, int enumIsPrimitive, const Node *chain);

// Checks that one member starts exactly where the running offset stands, with no gap, and advances
// position by the member's size. On false the position is unchanged and the enclosing type is
// rejected as a whole.
bool cFriendlyMember(const TC *outer, const MOXCdrTypeCodeMember &m, uint64_t *position, int xcdr2,
                     int collectionHeaders, int enumIsPrimitive, const Node *chain) {
    // These members cannot be matched by plain bytes in a fixed place: they are left out of the
    // stream, may be absent, sit behind a pointer or are reached through an accessor function.
    if (m.annotations.isSerialized == 0 || isOptionalFlags(m.flags) || m.representation.isPointer ||
        MOXXTypeCode_useSampleAccessor(outer, 0)) {
        return false;
    }
    const TC *type = MOXXCdrTypeCode_resolveAlias(m.representation.type);
    if (type == nullptr || MOXXTypeCode_useSampleAccessor(type, 0)) {
        return false;
    }
    // An array is handled as one element size times a flat count, so a 2 by 3 array of longs is
    // one step of 6 elements. Only one array layer is removed; an element that is again an array
    // is rejected by the kind tests below.
    uint32_t repeat = 1;
    if (kindOf(type) == MOX_CDR_TK_ARRAY) {
        repeat = MOXXCdrTypeCode_getArrayElementCount(type);
        type = MOXXCdrTypeCode_resolveAlias(type->type);
        if (type == nullptr) {
            return false;
        }
        const MOXCdrTCKind ek = kindOf(type);
        // In XCDR2 an array of non-primitive elements is preceded by a header when collection
        // headers are on, and the sample in memory has no bytes that correspond to it.
        if (xcdr2 && collectionHeaders && !isPrimitiveKind(ek) &&
            !(ek == MOX_CDR_TK_ENUM && enumIsPrimitive)) {
            return false;
        }
    }
    const MOXCdrTCKind k = kindOf(type);
    if (isStructLike(k)) {
        // The nested type's largest alignment is taken from the earlier encoding's table even for
        // XCDR2. The current offset must already be a multiple of it, or a gap would be needed
        // before the nested type.
        int32_t a = -1;
        MOXXCdrTypeCode_getMaxMemberAlignment(type, &a, 0);
        if (a <= 0 || (a <= 3 && saiFlagsAre7(outer)) ||
            *position % static_cast<uint32_t>(a) != 0) {
            return false;
        }
        // The nested check starts from the offset modulo 8, which keeps alignments up to 8 intact.
        // The size test then refuses trailing padding: a long followed by an octet takes 5 bytes,
        // and 5 is no multiple of 4.
        uint64_t nested = 0;
        if (!cFriendly(type, &nested, static_cast<uint32_t>(*position % 8), a, repeat, xcdr2,
                       collectionHeaders, enumIsPrimitive, chain) ||
            nested % static_cast<uint32_t>(a) != 0) {
            return false;
        }
        *position += nested;
        return true;
    }
    // Booleans, long doubles, wide characters and enumerations never copy as they are.
    if (!isPrimitiveKind(k) || k == MOX_CDR_TK_BOOLEAN || k == MOX_CDR_TK_LONGDOUBLE ||
        k == MOX_CDR_TK_WCHAR) {
        return false;
    }
    // Natural alignment is demanded in both encodings. XCDR2 aligns eight-byte values to 4, so an
    // offset that is a multiple of 8 satisfies the stream and the C layout alike. A long after a
    // single octet at offset 0 fails, as 1 is no multiple of 4.
    const auto a = static_cast<uint32_t>(tableAlignment(k, 0));
    if (a == 0 || *position % a != 0) {
        return false;
    }
    *position += uint64_t{static_cast<uint32_t>(tableSize(k, 0))} * repeat;
    return true;
}

bool cFriendly(const TC *type, uint64_t *size, uint32_t initial, int32_t alignment, uint32_t count,
               int xcdr2, int collectionHeaders, int enumIsPrimitive, const Node *chain) {
    type = MOXXCdrTypeCode_resolveAlias(type);
    if (type == nullptr || !isStructLike(kindOf(type)) || visited(type, chain)) {
        return false;
    }
    // Mutable types carry member headers, and extensible ones a delimiter in XCDR2, so neither can
    // be copied as one block. A type with a real base is refused as well.
    const MOXCdrExtensibilityKind ext = MOXXCdrTypeCode_getExtensibilityKind(type);
    if (ext == MOX_CDR_MUTABLE_EXTENSIBILITY ||
        (xcdr2 && ext == MOX_CDR_EXTENSIBLE_EXTENSIBILITY) || baseOf(type) != nullptr) {
        return false;
    }
    Node here{const_cast<Node *>(chain), type};
    // Counting begins at the true start offset instead of 0, so the alignment tests see the real
    // positions; the start is subtracted again for the size.
    uint64_t position = initial;
    for (uint32_t i = 0; i < type->memberCount; ++i) {
        if (!cFriendlyMember(type, type->members[i], &position, xcdr2, collectionHeaders,
                             enumIsPrimitive, &here)) {
            return false;
        }
    }
    // Repeated elements must end on the alignment, or the second one would start at a different
    // phase from the first. A long and an octet from offset 8 end at 13: accepted for one element,
    // refused for two with alignment 4.
    if (count != 1 && (alignment <= 0 || position % static_cast<uint32_t>(alignment) != 0)) {
        return false;
    }
    *size = (position - initial) * count;
    // Callers narrow the size to 32 bits, so a larger total is reported as failure.
    return *size <= UINT32_MAX;
}

// Decides whether a serialized sample can end off a four-byte boundary. A missing type answers
// true, the cautious side.
bool mayRequirePadding(const TC *type, int xcdr2, const Node *chain) {
    if (type == nullptr) {
        return true;
    }
    // In the earlier encoding a mutable type is a parameter list closed by an aligned end marker,
    // so its last member does not decide where it ends.
    if (!xcdr2 && MOXXCdrTypeCode_getExtensibilityKind(type) == MOX_CDR_MUTABLE_EXTENSIBILITY &&
        (isStructLike(kindOf(type)) || kindOf(type) == MOX_CDR_TK_UNION)) {
        return false;
    }
    // A type already on the chain adds no new ending, since the outer call is working out its
    // answer.
    if (visited(type, chain)) {
        return false;
    }
    Node here{const_cast<Node *>(chain), type};
    const MOXCdrTCKind k = kindOf(type);
    switch (k) {
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE:
        // Only the last member matters, because it decides where the data ends. In XCDR2 an
        // optional last member may be absent, leaving just its one-byte presence flag.
        if (type->memberCount > 0) {
            const MOXCdrTypeCodeMember &last = type->members[type->memberCount - 1];
            if (xcdr2 && isOptionalFlags(last.flags)) {
                return true;
            }
            return mayRequirePadding(last.representation.type, xcdr2, &here);
        }
        // A value type without members of its own ends where its base ends; with no base either,
        // the answer is true, as for an empty struct.
        if (k == MOX_CDR_TK_VALUE) {
            const TC *base = baseOf(type);
            return base == nullptr || mayRequirePadding(base, xcdr2, &here);
        }
        return true;
    case MOX_CDR_TK_STRING:
        return true;
    // Each branch can be the one at the end. The discriminator is examined too, as it ends the
    // data when no branch is selected.
    case MOX_CDR_TK_UNION:
        for (uint32_t i = 0; i < type->memberCount; ++i) {
            if (mayRequirePadding(type->members[i].representation.type, xcdr2, &here)) {
                return true;
            }
        }
        return mayRequirePadding(type->type, xcdr2, &here);
    case MOX_CDR_TK_SEQUENCE:
    case MOX_CDR_TK_ARRAY:
    case MOX_CDR_TK_ALIAS:
        return mayRequirePadding(type->type, xcdr2, &here);
    case MOX_CDR_TK_WSTRING:
        return xcdr2 != 0;
    default:
        // A primitive ends on a boundary when it is aligned to at least 4 and its size is a
        // multiple of 4: a long passes with 4 and 4, a short does not.
        return tableAlignment(k, xcdr2) < 4 || tableSize(k, xcdr2) % 4 != 0;
    }
}

// A length at or above bound counts as unlimited. A type that contains itself is unbounded too,
// because its nesting has no limit, while a missing type is not.
bool unbounded(const TC *type, int keyOnly, uint32_t bound, const Node *chain) {
    if (type == nullptr) {
        return false;
    }
    if (visited(type, chain)) {
        return true;
    }
    Node here{const_cast<Node *>(chain), type};
    switch (kindOf(type)) {
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_WSTRING:
        return type->length >= bound;
    case MOX_CDR_TK_SEQUENCE:
        return type->length >= bound || unbounded(type->type, keyOnly, bound, &here);
    case MOX_CDR_TK_ARRAY:
    case MOX_CDR_TK_ALIAS:
        return unbounded(type->type, keyOnly, bound, &here);
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE: {
        // In key-only mode a type that has keys is judged by its key members, whereas a type
        // without any is judged by all its members, as its whole content then serves as the key.
        const bool typeKey = MOXXCdrTypeCode_hasKey(type) != 0;
        if (const TC *base = baseOf(type)) {
            // The base is passed over when the keys are found in the derived type alone. With a
            // key in the base, or no key anywhere, the base still counts.
            const bool skipBase = keyOnly && typeKey && !MOXXCdrTypeCode_hasKey(base);
            if (!skipBase && unbounded(base, keyOnly, bound, &here)) {
                return true;
            }
        }
        for (uint32_t i = 0; i < type->memberCount; ++i) {
            const MOXCdrTypeCodeMember &m = type->members[i];
            const bool tested =
                !keyOnly || !typeKey || (m.flags & MOX_CDR_TYPECODE_MEMBER_KEY) != 0;
            if (tested && unbounded(m.representation.type, keyOnly, bound, &here)) {
                return true;
            }
        }
        return false;
    }
    case MOX_CDR_TK_UNION:
        for (uint32_t i = 0; i < type->memberCount; ++i) {
            if (unbounded(type->members[i].representation.type, keyOnly, bound, &here)) {
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

bool zeroDefault(const MOXXCdrAnnotationParameterValue &v) {
    return MOXXCdrAnnotationParameterValue_isNonZero(&v) == 0;
}

// A recursion hit answers true, leaving the decision to the outer call, which still examines the
// remaining members. With withZeroDefault, defaults that are not zero make the type fail as well.
bool fixedSize(const TC *type, bool withZeroDefault, const Node *chain) {
    if (type == nullptr) {
        return false;
    }
    if (visited(type, chain)) {
        return true;
    }
    Node here{const_cast<Node *>(chain), type};
    const MOXCdrTCKind k = kindOf(type);
    // Bare primitives and enumerations pass even with withZeroDefault, since their defaults are
    // judged where they are used, in the member and alias branches below.
    if (k == MOX_CDR_TK_ENUM || k <= MOX_CDR_TK_OCTET ||
        (k >= MOX_CDR_TK_LONGLONG && k <= MOX_CDR_TK_WCHAR) || k > MOX_CDR_TK_VALUE) {
        return true;
    }
    switch (k) {
    case MOX_CDR_TK_ARRAY:
        return !type->isPointer && fixedSize(type->type, withZeroDefault, &here);
    case MOX_CDR_TK_ALIAS: {
        const TC *target = type;
        // A pointer mark on one alias of the chain is enough to refuse the type, so each is tested
        // on the way to the target. The depth limit ends a chain that loops.
        for (int depth = 0; kindOf(target) == MOX_CDR_TK_ALIAS; ++depth) {
            if (target->isPointer || depth >= MOX_CDR_TYPECODE_MAX_DEPTH) {
                return false;
            }
            target = target->type;
        }
        if (target == nullptr) {
            return false;
        }
        const MOXCdrTCKind tk = kindOf(target);
        if (isPrimitiveKind(tk) || tk == MOX_CDR_TK_ENUM) {
            return !withZeroDefault || zeroDefault(target->annotations.defaultValue);
        }
        return fixedSize(target, withZeroDefault, &here);
    }
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE: {
        if (const TC *base = baseOf(type)) {
            if (!fixedSize(base, withZeroDefault, &here)) {
                return false;
            }
        }
        for (uint32_t i = 0; i < type->memberCount; ++i) {
            const MOXCdrTypeCodeMember &m = type->members[i];
            if (isOptionalFlags(m.flags) || m.representation.isPointer) {
                return false;
            }
            const MOXCdrTCKind mk = kindOf(m.representation.type);
            // The default that applies to a primitive or enumerated member is the member's own
            // annotation, so it is tested here and the type is not descended into.
            if (m.representation.type != nullptr &&
                (isPrimitiveKind(mk) || mk == MOX_CDR_TK_ENUM)) {
                if (withZeroDefault && MOXXCdrTypeCodeMember_hasNonZeroDefault(&m)) {
                    return false;
                }
                continue;
            }
            if (!fixedSize(m.representation.type, withZeroDefault, &here)) {
                return false;
            }
        }
        return true;
    }
    // Strings, sequences and unions end here, because their size depends on the sample's content.
    default:
        return false;
    }
}

// A type that contains itself answers true whatever its annotations say, while a missing type
// answers false.
bool nonDefaultRange(const TC *type, const Node *chain) {
    if (type == nullptr) {
        return false;
    }
    if (visited(type, chain)) {
        return true;
    }
    Node here{const_cast<Node *>(chain), type};
    switch (kindOf(type)) {
    case MOX_CDR_TK_SEQUENCE:
    case MOX_CDR_TK_ARRAY:
        return nonDefaultRange(type->type, &here);
    // An alias can carry a range of its own, so each alias on the way is tested as well as the
    // type it leads to.
    case MOX_CDR_TK_ALIAS:
        return MOXXCdrTypeCodeAnnotations_haveNonDefaultRange(&type->annotations) ||
               nonDefaultRange(type->type, &here);
    case MOX_CDR_TK_VALUE:
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_UNION:
        if (const TC *base = baseOf(type)) {
            if (nonDefaultRange(base, &here)) {
                return true;
            }
        }
        for (uint32_t i = 0; i < type->memberCount; ++i) {
            const MOXCdrTypeCodeMember &m = type->members[i];
            if (MOXXCdrTypeCodeAnnotations_haveNonDefaultRange(&m.annotations) ||
                nonDefaultRange(m.representation.type, &here)) {
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

// Counts a struct, union or value type as 1 plus whatever lies in its base and members. The chain
// holds only ancestors, so a type used twice side by side counts twice: a struct with two members
// of the same flat struct gives 3.
uint32_t aggregationCount(const TC *type, const Node *chain) {
    if (type == nullptr || visited(type, chain)) {
        return 0;
    }
    Node here{const_cast<Node *>(chain), type};
    switch (kindOf(type)) {
    case MOX_CDR_TK_SEQUENCE:
    case MOX_CDR_TK_ARRAY:
    case MOX_CDR_TK_ALIAS:
        return aggregationCount(type->type, &here);
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_UNION:
    case MOX_CDR_TK_VALUE: {
        uint64_t count = 1;
        if (const TC *base = baseOf(type)) {
            count += aggregationCount(base, &here);
        }
        for (uint32_t i = 0; i < type->memberCount; ++i) {
            count += aggregationCount(type->members[i].representation.type, &here);
        }
        // The sum is kept in 64 bits and held at the 32-bit maximum, so a very large type does not
        // wrap round to a small count.
        return count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
    }
    default:
        return 0;
    }
}

} // namespace

extern "C" {

// Compares addresses, so two equal copies of one type are seen as different. The nodes belong to
// the stack frames of the running calls, which means that a chain must not be stored beyond them.
int MOXXCdrTypeCode_isTypeCodeVisited(const struct MOXCdrTypeCode *type,
                                      const struct MOXXCdrTypeCodeNode *chain) {
    for (; chain != nullptr; chain = chain->previous) {
        if (chain->typeCode == type) {
            return 1;
        }
    }
    return 0;
}

const struct MOXCdrTypeCode *MOXXCdrTypeCode_resolveAlias(const struct MOXCdrTypeCode *type) {
    return MOXXCdrTypeCode_resolveAliasWithPointer(type, 0);
}

// With stopAtPointer the first alias marked as a pointer is returned itself, so the caller can see
// the mark. Once the depth limit is reached while still on an alias the result is null, and
// callers must be ready for that even with a valid start.
const struct MOXCdrTypeCode *
MOXXCdrTypeCode_resolveAliasWithPointer(const struct MOXCdrTypeCode *type, int stopAtPointer) {
    // Bounded: a cycle made only of aliases names no type.
    for (int depth = 0; type != nullptr && kindOf(type) == MOX_CDR_TK_ALIAS; ++depth) {
        if ((stopAtPointer && type->isPointer) || depth >= MOX_CDR_TYPECODE_MAX_DEPTH) {
            return depth >= MOX_CDR_TYPECODE_MAX_DEPTH ? nullptr : type;
        }
        type = type->type;
    }
    return type;
}

MOXCdrExtensibilityKind MOXXCdrTypeCode_getExtensibilityKind(const struct MOXCdrTypeCode *type) {
    switch (kindOf(type)) {
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_UNION:
    case MOX_CDR_TK_ENUM:
    case MOX_CDR_TK_VALUE:
        // The final mark is tested first and wins if both are set. With neither mark the type is
        // extensible.
        if (type->kind & MOX_CDR_TC_FINAL_BIT) {
            return MOX_CDR_FINAL_EXTENSIBILITY;
        }
        return (type->kind & MOX_CDR_TC_MUTABLE_BIT) ? MOX_CDR_MUTABLE_EXTENSIBILITY
                                                     : MOX_CDR_EXTENSIBLE_EXTENSIBILITY;
    // Strings and collections report mutable, so an extensibility test alone does not show that a
    // type has member headers; callers test the kind along with it.
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_WSTRING:
    case MOX_CDR_TK_SEQUENCE:
    case MOX_CDR_TK_ARRAY:
    case MOX_CDR_TK_SPARSE:
        return MOX_CDR_MUTABLE_EXTENSIBILITY;
    case MOX_CDR_TK_ALIAS: {
        // An alias takes the extensibility of its target, and one that cannot be resolved counts
        // as final.
        const TC *target = MOXXCdrTypeCode_resolveAlias(type);
        return target == nullptr ? MOXCdrExtensibilityKind{MOX_CDR_FINAL_EXTENSIBILITY}
                                 : MOXXCdrTypeCode_getExtensibilityKind(target);
    }
    default:
        return MOX_CDR_FINAL_EXTENSIBILITY;
    }
}

// One dimension is stored in length and several in the dimensions array. No dimensions give 1, and
// a missing array gives 0.
uint32_t MOXXCdrTypeCode_getArrayElementCount(const struct MOXCdrTypeCode *array) {
    if (array->dimensionCount == 0) {
        return 1;
    }
    if (array->dimensionCount == 1) {
        return array->length;
    }
    if (array->dimensions == nullptr) {
        return 0;
    }
    uint64_t product = 1;
    for (uint32_t j = 0; j < array->dimensionCount; ++j) {
        product *= array->dimensions[j];
        // Testing after each step keeps the 64-bit product from wrapping: a value below 2^31 times
        // a 32-bit dimension stays below 2^63. Dimensions 2, 3 and 4 give 24, while 65536 by 32768
        // reaches 2^31 and gives 0.
        if (product >= 0x80000000u) {
            return 0;
        }
    }
    return static_cast<uint32_t>(product);
}

// Looks through the type and then its bases, so an inherited key counts. A union answers 0 without
// its members being read, and the depth limit ends a chain of bases that loops.
int MOXXCdrTypeCode_hasKey(const struct MOXCdrTypeCode *type) {
    for (int depth = 0; type != nullptr && depth < MOX_CDR_TYPECODE_MAX_DEPTH; ++depth) {
        if (kindOf(type) == MOX_CDR_TK_UNION) {
            return 0;
        }
        for (uint32_t i = 0; i < type->memberCount && type->members != nullptr; ++i) {
            if (type->members[i].flags & MOX_CDR_TYPECODE_MEMBER_KEY) {
                return 1;
            }
        }
        type = baseOf(type);
    }
    return 0;
}

int MOXXCdrTypeCode_isOptionalMember(const struct MOXCdrTypeCode *type, uint32_t index) {
    return index < type->memberCount && isOptionalFlags(type->members[index].flags) ? 1 : 0;
}

uint32_t MOXXCdrTypeCode_getOptionalMemberCount(const struct MOXCdrTypeCode *type) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < type->memberCount; ++i) {
        count += isOptionalFlags(type->members[i].flags) ? 1 : 0;
    }
    return count;
}

// An accessor reserved for optional members is reported only when the caller asks on behalf of
// one.
int MOXXTypeCode_useSampleAccessor(const struct MOXCdrTypeCode *type, int isOptional) {
    const MOXXCdrSampleAccessInfo *sai = saiOf(type);
    return sai != nullptr && sai->getMemberValuePointer != nullptr &&
                   (isOptional || !sai->accessorForOptionalOnly)
               ? 1
               : 0;
}

uint32_t MOXXCdrTypeCode_getLabelCount(const struct MOXCdrTypeCode *unionType, int includeDefault) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < unionType->memberCount; ++i) {
        // A union without a default has index -1, which equals no member index, so all labels are
        // then counted whatever includeDefault says.
        if (includeDefault || static_cast<int32_t>(i) != unionType->defaultIndex) {
            count += unionType->members[i].labelCount;
        }
    }
    return count;
}

// With labels {1} and {2, 3} plus a default, 2 and 3 select the same member, as do 7 and 8 through
// the default, while 1 and 2 do not.
int MOXXCdrTypeCode_discValuesSelectSameMember(const struct MOXCdrTypeCode *u, int32_t first,
                                               int32_t second) {
    const bool hasDefault = u->defaultIndex != -1;
    if (u->memberCount == 0) {
        return hasDefault ? 1 : 0;
    }
    int64_t firstMember = -1;
    int64_t secondMember = -1;
    for (uint32_t i = 0; i < u->memberCount; ++i) {
        const MOXCdrTypeCodeMember &m = u->members[i];
        if (m.labelCount == 1) {
            // A member with one label cannot be chosen by two different values, so once it matches
            // either of them the answer is whether the values are equal.
            if (m.label == first || m.label == second) {
                return first == second ? 1 : 0;
            }
            continue;
        }
        const bool a = holdsLabel(m, first);
        const bool b = holdsLabel(m, second);
        if (a && b) {
            return 1;
        }
        if (a) {
            firstMember = i;
        }
        if (b) {
            secondMember = i;
        }
    }
    // Without a default, a value that matches no label selects nothing, so reaching this point
    // means that no common member was found.
    if (!hasDefault) {
        return 0;
    }
    // A value that no label claimed falls to the default member; both are then compared by index.
    if (firstMember < 0) {
        firstMember = u->defaultIndex;
    }
    if (secondMember < 0) {
        secondMember = u->defaultIndex;
    }
    return firstMember == secondMember ? 1 : 0;
}

// Finds a discriminator value for a fresh union. A return of 0 means that no value could be
// chosen, and value is then left as it was.
int MOXXCdrTypeCode_selectDefaultDiscriminator(const struct MOXCdrTypeCode *u, int32_t *value,
                                               int useDefaultAnnotation) {
    const TC *disc = MOXXCdrTypeCode_resolveAlias(u->type);
    if (disc == nullptr) {
        return 0;
    }
    if (useDefaultAnnotation) {
        *value = static_cast<int32_t>(
            static_cast<uint32_t>(disc->annotations.defaultValue.value.ulongLongValue));
        return 1;
    }
    if (u->defaultIndex != -1) {
        // To select the default member the value must not be one of the labels. Counting up from 0
        // finds the first free one: labels 0, 1 and 3 give 2.
        if (kindOf(disc) != MOX_CDR_TK_ENUM) {
            uint32_t k = 0;
            while (k != UINT32_MAX && anyLabel(u, static_cast<int32_t>(k))) {
                ++k;
            }
            *value = static_cast<int32_t>(k);
            return 1;
        }
        if (disc->memberCount > 0) {
            // An enumerated discriminator may take only declared values, so the first enumerator
            // without a label is used. If each one has a label, no value can select the default.
            for (uint32_t e = 0; e < disc->memberCount; ++e) {
                if (!anyLabel(u, disc->members[e].ordinal)) {
                    *value = disc->members[e].ordinal;
                    return 1;
                }
            }
            return 0;
        }
    }
    // With no default member the smallest label is chosen, which selects a labelled branch. An
    // enumeration that lists no enumerators also ends up here.
    return smallestLabel(u, value) ? 1 : 0;
}

// For a collection or alias the answer is 0 or 1 for the type itself; otherwise members are
// counted. A struct with a sequence of longs, a sequence of structs and an array of strings gives
// 2, because strings are not primitive.
uint32_t MOXXCdrTypeCode_getNonPrimitiveCollectionMemberCount(const struct MOXCdrTypeCode *type,
                                                              int enumIsPrimitive,
                                                              int resolveAliases) {
    auto primitive = [enumIsPrimitive](const TC *t) {
        const MOXCdrTCKind k = kindOf(t);
        return t != nullptr && (isPrimitiveKind(k) || (enumIsPrimitive && k == MOX_CDR_TK_ENUM));
    };
    const MOXCdrTCKind k = kindOf(type);
    if (k == MOX_CDR_TK_SEQUENCE || k == MOX_CDR_TK_ARRAY || k == MOX_CDR_TK_ALIAS) {
        return primitive(MOXXCdrTypeCode_resolveAlias(type->type)) ? 0 : 1;
    }
    uint32_t count = 0;
    for (uint32_t i = 0; i < type->memberCount; ++i) {
        const TC *m = type->members[i].representation.type;
        // Without this step a member declared through an alias keeps the alias kind and is not
        // counted, even if it leads to a collection.
        if (resolveAliases) {
            m = MOXXCdrTypeCode_resolveAlias(m);
        }
        const MOXCdrTCKind mk = kindOf(m);
        if ((mk == MOX_CDR_TK_SEQUENCE || mk == MOX_CDR_TK_ARRAY) &&
            !primitive(MOXXCdrTypeCode_resolveAlias(m->type))) {
            ++count;
        }
    }
    return count;
}

uint32_t MOXXCdrTypeCode_getAggregationTypeCodeCount(const struct MOXCdrTypeCode *type) {
    return aggregationCount(type, nullptr);
}

// The return value is 1 in each case; a type without an alignment shows itself as -1 in the
// output.
int MOXXCdrTypeCode_getMemberAlignment(const struct MOXCdrTypeCode *type, int32_t *alignment,
                                       int xcdr2, int maximum, struct MOXXCdrTypeCodeNode *chain) {
    *alignment = memberAlignment(type, xcdr2, maximum != 0, chain);
    return 1;
}

int MOXXCdrTypeCode_getFirstMemberAlignment(const struct MOXCdrTypeCode *type, int32_t *alignment,
                                            int xcdr2) {
    return MOXXCdrTypeCode_getMemberAlignment(type, alignment, xcdr2, 0, nullptr);
}

int MOXXCdrTypeCode_getMaxMemberAlignment(const struct MOXCdrTypeCode *type, int32_t *alignment,
                                          int xcdr2) {
    return MOXXCdrTypeCode_getMemberAlignment(type, alignment, xcdr2, 1, nullptr);
}

// Two alignments are involved: the output gets that of the first member in the requested encoding,
// while the start offsets are tested against the largest one in the earlier encoding.
int MOXXCdrTypeCode_hasCFriendlyCdrLayout(const struct MOXCdrTypeCode *type, uint32_t *size,
                                          int32_t *alignment, uint32_t count, int xcdr2,
                                          int collectionHeaders, int enumIsPrimitive) {
    type = MOXXCdrTypeCode_resolveAlias(type);
    if (type == nullptr || !isStructLike(kindOf(type))) {
        return 0;
    }
    MOXXCdrTypeCode_getFirstMemberAlignment(type, alignment, xcdr2);
    if (*alignment == -1) {
        *size = 0;
        return 0;
    }
    // Start offsets respect the type's own alignment: its largest member's.
    int32_t first = -1;
    MOXXCdrTypeCode_getMaxMemberAlignment(type, &first, 0);
    if (first <= 3 && saiFlagsAre7(type)) {
        return 0;
    }
    if (first > 8) {
        return 1;
    }
    // Each power of two from 8 down to the type's alignment is tried as a start: 8 and 4 for an
    // alignment of 4, just 8 for an alignment of 8. One failure refuses the layout, so success
    // holds wherever an aligned sample begins.
    for (int32_t start = 8; start >= 1 && start >= first; start /= 2) {
        uint64_t total = 0;
        if (!cFriendly(type, &total, static_cast<uint32_t>(start), first, count, xcdr2,
                       collectionHeaders, enumIsPrimitive, nullptr)) {
            return 0;
        }
        *size = static_cast<uint32_t>(total);
    }
    return 1;
}

// Tests one known start offset instead of all possible ones, so it can accept a layout that works
// just there. The size is written only on success.
int MOXXCdrTypeCode_hasCFriendlyCdrLayoutWithInitialAlignment(
    const struct MOXCdrTypeCode *type, uint32_t *size, uint32_t initialOffset, int32_t alignment,
    uint32_t count, int xcdr2, int collectionHeaders, int enumIsPrimitive) {
    uint64_t total = 0;
    if (!cFriendly(type, &total, initialOffset, alignment, count, xcdr2, collectionHeaders,
                   enumIsPrimitive, nullptr)) {
        return 0;
    }
    *size = static_cast<uint32_t>(total);
    return 1;
}

int MOXXCdrTypeCode_sampleMayRequirePadding(const struct MOXCdrTypeCode *type, int xcdr2) {
    return mayRequirePadding(type, xcdr2, nullptr) ? 1 : 0;
}

// The caller's threshold decides what unbounded means: with 1000, a string of length 999 is
// bounded and one of length 1000 is not.
int MOXXCdrTypeCode_isUnbounded(const struct MOXCdrTypeCode *type, int keyOnly,
                                uint32_t unboundedSize) {
    return unbounded(type, keyOnly, unboundedSize, nullptr) ? 1 : 0;
}

int MOXXCdrTypeCode_isFixedSize(const struct MOXCdrTypeCode *type) {
    return fixedSize(type, false, nullptr) ? 1 : 0;
}

int MOXXCdrTypeCode_isFixedSizeWithZeroDefault(const struct MOXCdrTypeCode *type) {
    return fixedSize(type, true, nullptr) ? 1 : 0;
}

// The two count arguments choose what is looked for, and the first hit ends the search. A type
// already on the chain answers 0, as the outer call is still scanning it.
int MOXXCdrTypeCode_hasMemberHeadersWithNode(const struct MOXCdrTypeCode *type, int keyOnly,
                                             int countMutable, int countOptional,
                                             struct MOXXCdrTypeCodeNode *chain) {
    if (type == nullptr || visited(type, chain)) {
        return 0;
    }
    Node here{chain, type};
    const MOXCdrTCKind k = kindOf(type);
    switch (k) {
    case MOX_CDR_TK_SEQUENCE:
    case MOX_CDR_TK_ARRAY:
    case MOX_CDR_TK_ALIAS:
        return MOXXCdrTypeCode_hasMemberHeadersWithNode(type->type, keyOnly, countMutable,
                                                        countOptional, &here);
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE:
    case MOX_CDR_TK_UNION:
        break;
    default:
        return 0;
    }
    if (const TC *base = baseOf(type)) {
        // With keyOnly, a base without keys is left out when the derived type has some, since none
        // of its members belong to the key.
        const bool skip = keyOnly && !MOXXCdrTypeCode_hasKey(base) && MOXXCdrTypeCode_hasKey(type);
        if (!skip && MOXXCdrTypeCode_hasMemberHeadersWithNode(base, keyOnly, countMutable,
                                                              countOptional, &here)) {
            return 1;
        }
    }
    const bool mutableType =
        MOXXCdrTypeCode_getExtensibilityKind(type) == MOX_CDR_MUTABLE_EXTENSIBILITY;
    for (uint32_t i = 0; i < type->memberCount; ++i) {
        const MOXCdrTypeCodeMember &m = type->members[i];
        // Branches of a union normally carry neither flag, so there the label count decides: a
        // branch with labels is not optional.
        const bool optional =
            isOptionalFlags(m.flags) && (k != MOX_CDR_TK_UNION || m.labelCount == 0);
        // The mutable test sits inside the member loop, so a mutable type without members does not
        // count on its own.
        if ((countOptional && optional) || (countMutable && mutableType) ||
            MOXXCdrTypeCode_hasMemberHeadersWithNode(m.representation.type, keyOnly, countMutable,
                                                     countOptional, &here)) {
            return 1;
        }
    }
    return 0;
}

int MOXXCdrTypeCode_hasOptionals(const struct MOXCdrTypeCode *type) {
    return MOXXCdrTypeCode_hasMemberHeadersWithNode(type, 0, 0, 1, nullptr);
}

int MOXXCdrTypeCode_hasMutable(const struct MOXCdrTypeCode *type) {
    return MOXXCdrTypeCode_hasMemberHeadersWithNode(type, 0, 1, 0, nullptr);
}

int MOXXCdrTypeCode_hasMemberHeaders(const struct MOXCdrTypeCode *type) {
    return MOXXCdrTypeCode_hasMemberHeadersWithNode(type, 0, 1, 1, nullptr);
}

int MOXXCdrTypeCode_hasNonDefaultRangeAnnotation(const struct MOXCdrTypeCode *type) {
    return nonDefaultRange(type, nullptr) ? 1 : 0;
}

// Decides whether a default differs from the implicit one of its kind. The value is read by the
// kind of the resolved type, not by its own kind field, so both must agree.
int MOXXCdrTypeCode_haveNonDefaultDefault(const struct MOXCdrTypeCode *type,
                                          const struct MOXXCdrAnnotationParameterValue *value) {
    type = MOXXCdrTypeCode_resolveAlias(type);
    if (type == nullptr || value == nullptr) {
        return 0;
    }
    const auto &v = value->value;
    switch (kindOf(type)) {
    // Signed and unsigned kinds of one width share a field, because a test against zero gives the
    // same answer for both.
    case MOX_CDR_TK_SHORT:
    case MOX_CDR_TK_USHORT:
    case MOX_CDR_TK_WCHAR:
        return v.ushortValue != 0;
    case MOX_CDR_TK_LONG:
    case MOX_CDR_TK_ULONG:
        return v.ulongValue != 0;
    case MOX_CDR_TK_FLOAT:
        // Values within one machine epsilon of zero count as zero, so a default of 1e-8 is not
        // reported here, while 0.001 is. The double case works the same way with its smaller
        // epsilon.
        return std::fabs(v.floatValue) > 1.1920929e-7f;
    case MOX_CDR_TK_DOUBLE:
        return std::fabs(v.doubleValue) > 2.220446049250313e-16;
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_CHAR:
    case MOX_CDR_TK_OCTET:
        return v.byteValue != 0;
    case MOX_CDR_TK_ENUM:
        // The comparison is with the first enumerator and not with zero, which is the implicit
        // default of an enumeration. If the first ordinal is 5, a default of 0 is reported and 5
        // is not.
        return type->memberCount > 0 && v.longValue != type->members[0].ordinal;
    case MOX_CDR_TK_STRING:
        // A missing text and an empty one are both taken as the implicit default.
        return v.stringValue != nullptr && v.stringValue[0] != '\0';
    case MOX_CDR_TK_WSTRING:
        return v.wstringValue != nullptr && v.wstringValue[0] != 0;
    case MOX_CDR_TK_LONGLONG:
    case MOX_CDR_TK_ULONGLONG:
        return v.ulongLongValue != 0;
    default:
        return 0;
    }
}

// A member passed in takes precedence, and type and index are then not looked at, so type may be
// null. Otherwise the index is checked against the member count before use.
int MOXXCdrTypeCode_haveMemberNonDefaultDefault(const struct MOXCdrTypeCode *type,
                                                const struct MOXCdrTypeCodeMember *member,
                                                uint32_t index) {
    if (member == nullptr) {
        if (type == nullptr || index >= type->memberCount) {
            return 0;
        }
        member = &type->members[index];
    }
    if (member->representation.type == nullptr) {
        return 0;
    }
    return MOXXCdrTypeCode_haveNonDefaultDefault(member->representation.type,
                                                 &member->annotations.defaultValue);
}

} // extern "C"
