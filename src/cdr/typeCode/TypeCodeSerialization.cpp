// Writing TypeCodes in their serialized form, their sizes, the serializable
// test, and reading a received TypeCode into a pool buffer.
#include <cstring>

#include "cdr/cdr_string.h"
#include "cdr/cdr_typeCode.h"
#include "log/CdrLog.h"
#include "log/log_common.h"
#include "reda/reda_fastBuffer.h"
#include "stream/StreamImpl.h"
#include "typeCode/TypeCodeImpl.h"

using pavo::cdr::tc::isSerialized;

namespace {

// Failure marker of the offset arithmetic. It must be tested before more arithmetic:
// align(kNoSize, 4) wraps round to 0 and would look like a valid offset.
constexpr uint64_t kNoSize = ~uint64_t{0};

// Rounds o up to a multiple of a, which must be a power of two: align(5, 4) is 8 & ~3 = 8, and
// align(8, 4) is 11 & ~3 = 8.
uint64_t align(uint64_t o, uint64_t a) {
    return (o + a - 1) & ~(a - 1);
}

MOXCdrTCKind kindOf(const MOXCdrTypeCode *t) {
    return t->kind & MOX_CDR_TC_KIND_MASK;
}

// Builds the kind word to write: bits 13 and 14 survive just for the four extensible kinds, bits 8
// to 12 and 15 to 19 are dropped for all, and the serialized mark is added.
uint32_t kindWord(const MOXCdrTypeCode *t) {
    const MOXCdrTCKind k = kindOf(t);
    const bool extensible = k == MOX_CDR_TK_STRUCT || k == MOX_CDR_TK_UNION ||
                            k == MOX_CDR_TK_ENUM || k == MOX_CDR_TK_VALUE;
    return (t->kind & (extensible ? 0xFFF060FFu : 0xFFF000FFu)) | MOX_CDR_TC_SERIALIZED_BIT;
}

// A value or sparse type without a base still carries a nested TypeCode in that place, so the size
// code and the writer both substitute the null TypeCode here.
const MOXCdrTypeCode *baseOf(const MOXCdrTypeCode *t) {
    return t->type != nullptr ? t->type : &MOXCdr_g_tc_null;
}

// A null name takes just its 4-byte length, matching the zero that writeString emits. Otherwise
// the NUL is counted: "ab" at offset 6 aligns to 8, adds 4 and then 3, and ends at 15.
uint64_t stringSize(uint64_t o, const char *s) {
    return align(o, 4) + 4 + (s != nullptr ? std::strlen(s) + 1 : 0);
}

// Compares by address, so two equal but separate TypeCodes do not count as a recursion.
bool onPath(const MOXCdrTypeCode *t, const MOXCdrTypeCodeNode *path) {
    intptr_t data;
    return MOXCdrTypeCode_isResourceVisited(t, path, &data) != 0;
}

// Sizes: each returns the end offset for a start offset, or kNoSize.
uint64_t nestedEnd(uint64_t o, const MOXCdrTypeCode *t, MOXCdrTypeCodeNode *path);
// Declared ahead because nestedEnd and bodyEnd call each other through the member functions.
uint64_t bodyEnd(uint64_t o, const MOXCdrTypeCode *t, MOXCdrTypeCodeNode *path);

// Must mirror the field order of MOXCdrTypeCode_serializeTypeCodeRepresentation. From offset 0 the
// id ends at 2, the flag at 3 and the aligned bits at 6, where the nested type begins its own
// alignment.
uint64_t representationEnd(uint64_t o, const MOXCdrTypeCodeRepresentation *r,
                           MOXCdrTypeCodeNode *path) {
    o = align(o, 2) + 2; // id
    o += 1;              // pointer flag
    o = align(o, 2) + 2; // bits
    return nestedEnd(o, r->type, path);
}

// Hides the two storage forms, array or single inline record, and returns null for an r outside
// them. representationCount follows the same choice, so a member without an array has exactly one.
const MOXCdrTypeCodeRepresentation *representationAt(const MOXCdrTypeCodeMember *m, uint32_t r) {
    if (m->representations != nullptr) {
        return r < m->representationCount ? m->representations + r : nullptr;
    }
    return r == 0 ? &m->representation : nullptr;
}

uint16_t representationCount(const MOXCdrTypeCodeMember *m) {
    return m->representations != nullptr ? m->representationCount : 1;
}

// Measures one member without its 2-byte length prefix. The steps per kind must match
// MOXCdrTypeCode_serializeTypeCodeElement field by field, or the length written ahead of the
// element disagrees with its bytes.
uint64_t elementEnd(uint64_t o, const MOXCdrTypeCode *t, uint32_t i, MOXCdrTypeCodeNode *path) {
    if (t->members == nullptr || i >= t->memberCount) {
        return kNoSize;
    }
    const MOXCdrTypeCodeMember *m = &t->members[i];
    o = stringSize(o, m->name);
    switch (kindOf(t)) {
    case MOX_CDR_TK_STRUCT:
        // Pointer flag, aligned bits, key flag: a name ending at 15 gives 16, then 18, then 19.
        o = align(o + 1, 2) + 2 + 1;
        return nestedEnd(o, m->representation.type, path);
    case MOX_CDR_TK_VALUE:
        o = align(o + 1, 2) + 2 + 1;
        o = align(o, 2) + 2;
        return nestedEnd(o, m->representation.type, path);
    case MOX_CDR_TK_UNION:
        // Pointer flag, then a 4-aligned label count followed by 4 bytes for each label; the
        // 64-bit factor keeps a large count from wrapping.
        o = align(o + 1, 4) + 4 + uint64_t{4} * m->labelCount;
        return nestedEnd(o, m->representation.type, path);
    case MOX_CDR_TK_ENUM:
        return align(o, 4) + 4;
    case MOX_CDR_TK_SPARSE: {
        o = align(o + 1, 2) + 2;
        o = align(o, 2) + 2;
        for (uint32_t r = 0; r < representationCount(m); ++r) {
            const MOXCdrTypeCodeRepresentation *rep = representationAt(m, r);
            // Each representation has its own 2-aligned 16-bit length in front of it.
            o = align(o, 2) + 2;
            o = rep != nullptr ? representationEnd(o, rep, path) : kNoSize;
            // Leave at once, because the next align would turn the marker into a small offset.
            if (o == kNoSize) {
                return kNoSize;
            }
        }
        return o;
    }
    default:
        return kNoSize;
    }
}

// A 4-aligned member count, then for each member a 2-aligned 16-bit length and the element. The
// loop condition stops on the first failure so that the marker reaches the caller intact.
uint64_t membersEnd(uint64_t o, const MOXCdrTypeCode *t, MOXCdrTypeCodeNode *path) {
    o = align(o, 4) + 4;
    for (uint32_t i = 0; i < t->memberCount && o != kNoSize; ++i) {
        o = align(o, 2) + 2;
        o = elementEnd(o, t, i, path);
    }
    return o;
}

// Takes the offset just after the 6-byte header and returns where the body ends. Offsets are
// passed rather than sizes because padding depends on where each field falls.
uint64_t bodyEnd(uint64_t o, const MOXCdrTypeCode *t, MOXCdrTypeCodeNode *path) {
    // A type met again on its own path adds no body, which ends the walk for self-containing
    // types; nestedEnd has already counted its header.
    if (onPath(t, path)) {
        return o;
    }
    if (pavo::cdr::tc::depth(path) >= MOX_CDR_TYPECODE_MAX_DEPTH) {
        return kNoSize;
    }
    // Lives on the stack and links to the caller's node, so the path is valid just for the
    // duration of this call.
    MOXCdrTypeCodeNode node{path, t, 0};
    switch (kindOf(t)) {
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_WSTRING:
        return align(o, 4) + 4;
    case MOX_CDR_TK_SEQUENCE:
        return nestedEnd(align(o, 4) + 4, t->type, &node);
    case MOX_CDR_TK_ARRAY:
        // The dimension count is followed by one word for each dimension: with two dimensions and
        // o at 6, the nested type starts from 8 + 4 + 8 = 20.
        return nestedEnd(align(o, 4) + 4 + uint64_t{4} * t->dimensionCount, t->type, &node);
    case MOX_CDR_TK_ALIAS:
        return nestedEnd(stringSize(o, t->name) + 1, t->type, &node);
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_ENUM:
        return membersEnd(stringSize(o, t->name), t, &node);
    case MOX_CDR_TK_UNION:
        // Name, default index and discriminator type come before the members. The result is
        // checked because membersEnd aligns first and would lose the failure marker.
        o = nestedEnd(align(stringSize(o, t->name), 4) + 4, t->type, &node);
        return o == kNoSize ? o : membersEnd(o, t, &node);
    case MOX_CDR_TK_VALUE:
    case MOX_CDR_TK_SPARSE:
        o = nestedEnd(align(stringSize(o, t->name), 2) + 2, baseOf(t), &node);
        return o == kNoSize ? o : membersEnd(o, t, &node);
    // Kinds without parameters have an empty body.
    default:
        return o;
    }
}

// Passes an earlier failure through and treats a missing type as one, so callers can chain calls
// unchecked. An already serialized type contributes its stored length; any other adds 4 bytes of
// kind word and 2 of length before its body.
uint64_t nestedEnd(uint64_t o, const MOXCdrTypeCode *t, MOXCdrTypeCodeNode *path) {
    if (o == kNoSize || t == nullptr) {
        return kNoSize;
    }
    o = align(o, 4);
    if (isSerialized(t)) {
        const int32_t n = MOXCdrTypeCode_get_stream_length(t);
        return n < 0 ? kNoSize : o + static_cast<uint32_t>(n);
    }
    return bodyEnd(o + 6, t, path);
}

// Reports failure as 0, which is also the size of an empty body, so callers cannot tell the two
// apart from this value alone.
uint32_t narrowSize(uint64_t end, uint64_t start) {
    if (end == kNoSize || end - start > 0xFFFFFFFFu) {
        return 0;
    }
    return static_cast<uint32_t>(end - start);
}

// ---- writing ----

uint64_t offsetOf(const MOXCdrStream *s) {
    // Measured from alignBase, the same origin alignment uses, so that computed padding agrees
    // with what the stream inserts.
    return static_cast<uint64_t>(s->currentPosition - s->alignBase);
}

bool writeString(MOXCdrStream *s, const char *text) {
    if (text == nullptr) {
        return pavo::cdr::writeU32(s, 0);
    }
    const uint64_t n = std::strlen(text) + 1;
    return n <= 0xFFFFFFFFu && MOXCdrStream_serializeString(s, text, static_cast<uint32_t>(n));
}

// Carries the caller's arguments through the recursion unchanged. Its methods stop at the first
// failed write and do not rewind the stream.
struct Writer {
    void *context;
    int option1;
    uint16_t option2;
    int option3;
    uint32_t *sizeLimit;

    // Goes back through the public entry point so that nested types get the depth check, the
    // zeroed padding and the copy path for serialized ones.
    bool nested(MOXCdrStream *s, const MOXCdrTypeCode *t) {
        return t != nullptr &&
               MOXCdrTypeCode_serialize(context, t, s, option1, option2, option3, sizeLimit);
    }

    bool byte(MOXCdrStream *s, unsigned char v) { return MOXCdrStream_serializeOctet(s, &v); }
    bool half(MOXCdrStream *s, int16_t v) { return MOXCdrStream_serializeShort(s, &v); }

    // The prefix has 16 bits, so an element of 65536 bytes or more is refused rather than
    // truncated.
    bool lengthPrefixed(MOXCdrStream *s, uint32_t size) {
        return size <= 0xFFFF && pavo::cdr::writeU16(s, static_cast<uint16_t>(size));
    }

    bool members(MOXCdrStream *s, const MOXCdrTypeCode *t) {
        if (!pavo::cdr::writeU32(s, t->memberCount)) {
            return false;
        }
        for (uint32_t i = 0; i < t->memberCount; ++i) {
            // Align before measuring: the element starts 2 bytes after the aligned position and
            // its inner padding depends on that start. At offset 9 the prefix goes to 10 and the
            // element is measured from 12.
            if (!pavo::cdr::align(s, 2)) {
                return false;
            }
            const uint32_t size =
                MOXCdrTypeCode_getSizeTypeCodeElement(static_cast<uint32_t>(offsetOf(s) + 2), t, i);
            if (!lengthPrefixed(s, size) ||
                !MOXCdrTypeCode_serializeTypeCodeElement(context, t, s, i, option1, option2,
                                                         option3, sizeLimit)) {
                return false;
            }
        }
        return true;
    }

    // Must write exactly the fields that bodyEnd counts, in the same order, because the body
    // length is already in the stream when this runs.
    bool body(MOXCdrStream *s, const MOXCdrTypeCode *t) {
        int16_t modifier = t->typeModifier;
        switch (kindOf(t)) {
        case MOX_CDR_TK_STRING:
        case MOX_CDR_TK_WSTRING:
            return pavo::cdr::writeU32(s, t->length);
        case MOX_CDR_TK_SEQUENCE:
            return pavo::cdr::writeU32(s, t->length) && nested(s, t->type);
        case MOX_CDR_TK_ARRAY: {
            // A one-dimensional array keeps its bound in length; dimensions is used for other
            // counts.
            const uint32_t *dims = t->dimensionCount == 1 ? &t->length : t->dimensions;
            if (dims == nullptr && t->dimensionCount > 0) {
                return false;
            }
            return MOXCdrStream_serializePrimitiveSequence(
                       s, dims, t->dimensionCount, t->dimensionCount, MOX_CDR_UNSIGNED_LONG_TYPE) &&
                   nested(s, t->type);
        }
        case MOX_CDR_TK_ALIAS:
            return writeString(s, t->name) && byte(s, t->isPointer) && nested(s, t->type);
        case MOX_CDR_TK_STRUCT:
        case MOX_CDR_TK_ENUM:
            return writeString(s, t->name) && members(s, t);
        case MOX_CDR_TK_UNION:
            return writeString(s, t->name) && MOXCdrStream_serializeLong(s, &t->defaultIndex) &&
                   nested(s, t->type) && members(s, t);
        case MOX_CDR_TK_VALUE:
        case MOX_CDR_TK_SPARSE:
            return writeString(s, t->name) && MOXCdrStream_serializeShort(s, &modifier) &&
                   nested(s, baseOf(t)) && members(s, t);
        default:
            return true;
        }
    }
};

// A serialized TypeCode is copied as it stands, in its own byte order.
int copySerialized(const MOXCdrTypeCode *t, MOXCdrStream *s, uint32_t limit) {
    // Copied out bytewise, so the read does not rely on the blob being viewed as a struct.
    uint32_t word;
    std::memcpy(&word, t, 4);
    const int32_t total = MOXCdrTypeCode_get_stream_length(t);
    // Refuses a blob of unknown length, and a bare 6-byte header whose kind word is all ones.
    if (total < 0 || (word == 0xFFFFFFFFu && total == 6)) {
        return 0;
    }
    const int32_t before = pavo::cdr::offset(s);
    if (!pavo::cdr::align(s, 4, true)) {
        return 0;
    }
    // Padding is charged to the limit as well: from offset 5 to 8 it is 3, so a 20-byte blob needs
    // a limit of at least 23.
    const uint64_t padding = static_cast<uint64_t>(pavo::cdr::offset(s) - before);
    if (padding + static_cast<uint32_t>(total) > limit ||
        !pavo::cdr::hasRoom(s, static_cast<uint32_t>(total))) {
        return 0;
    }
    // No byte swapping is needed, since the kind word at the front tells a reader which order the
    // blob uses.
    std::memcpy(s->currentPosition, t, static_cast<size_t>(total));
    s->currentPosition += total;
    return 1;
}

} // namespace

extern "C" {

// Searches from the innermost node outwards, so the nearest match supplies the data. data may be
// null, and it is left untouched when nothing matches.
int MOXCdrTypeCode_isResourceVisited(const struct MOXCdrTypeCode *tc,
                                     const struct MOXCdrTypeCodeNode *path, intptr_t *data) {
    for (; path != nullptr; path = path->next) {
        if (path->typeCode == tc) {
            if (data != nullptr) {
                *data = path->data;
            }
            return 1;
        }
    }
    return 0;
}

uint32_t MOXCdrTypeCode_get_serialized_size(uint32_t offset, const struct MOXCdrTypeCode *tc) {
    return MOXCdrTypeCode_get_serialized_size_with_node(offset, tc, nullptr);
}

// Gives the body size for a body starting at offset, without the 6-byte header in front. A null or
// already serialized TypeCode yields 0.
uint32_t MOXCdrTypeCode_get_serialized_size_with_node(uint32_t offset,
                                                      const struct MOXCdrTypeCode *tc,
                                                      struct MOXCdrTypeCodeNode *path) {
    if (tc == nullptr || isSerialized(tc)) {
        return 0;
    }
    return narrowSize(bodyEnd(offset, tc, path), offset);
}

uint32_t MOXCdrTypeCode_getSizeTypeCodeElement(uint32_t offset, const struct MOXCdrTypeCode *tc,
                                               uint32_t i) {
    return MOXCdrTypeCode_getSizeTypeCodeElementWithNode(offset, tc, i, nullptr);
}

uint32_t MOXCdrTypeCode_getSizeTypeCodeElementWithNode(uint32_t offset,
                                                       const struct MOXCdrTypeCode *tc, uint32_t i,
                                                       struct MOXCdrTypeCodeNode *path) {
    if (tc == nullptr || isSerialized(tc)) {
        return 0;
    }
    // Puts the owner on the path first, so a member that refers back to it is counted as a header
    // instead of being expanded.
    MOXCdrTypeCodeNode node{path, tc, 0};
    return narrowSize(elementEnd(offset, tc, i, &node), offset);
}

uint32_t MOXCdrTypeCode_getSizeTypeCodeRepresentation(uint32_t offset,
                                                      const struct MOXCdrTypeCode *tc, uint32_t i,
                                                      uint16_t r) {
    if (tc == nullptr || isSerialized(tc) || tc->members == nullptr || i >= tc->memberCount) {
        return 0;
    }
    const MOXCdrTypeCodeRepresentation *rep = representationAt(&tc->members[i], r);
    if (rep == nullptr) {
        return 0;
    }
    // The owner heads a fresh path here, for the same recursion check as in the element size.
    MOXCdrTypeCodeNode node{nullptr, tc, 0};
    return narrowSize(representationEnd(offset, rep, &node), offset);
}

// Writes the kind word, then the body length, then the body. The length is computed beforehand by
// bodyEnd, so sizes and writer must change together. A return of 0 can come after bytes have been
// written, and the stream position is not put back.
int MOXCdrTypeCode_serialize(void *context, const struct MOXCdrTypeCode *tc,
                             struct MOXCdrStream *stream, int option1, uint16_t option2,
                             int option3, uint32_t *sizeLimit) {
    if (sizeLimit == nullptr || tc == nullptr) {
        return 0;
    }
    if (isSerialized(tc)) {
        return copySerialized(tc, stream, *sizeLimit);
    }
    // Nested writes recurse through here: a type that contains itself, or
    // one nested too deeply, is refused instead of overflowing the stack.
    static thread_local int depth = 0;
    // Tested before the guard exists, so a refused call leaves the per-thread counter alone; after
    // that, each return path lowers it again.
    if (depth >= MOX_CDR_TYPECODE_MAX_DEPTH) {
        return 0;
    }
    struct DepthGuard {
        DepthGuard() { ++depth; }
        ~DepthGuard() { --depth; }
    } guard;
    // Padding goes to peers: make it deterministic.
    struct ZeroPadding {
        MOXCdrStream *s;
        int32_t saved;
        explicit ZeroPadding(MOXCdrStream *stream) : s(stream), saved(stream->zeroOnAlign) {
            s->zeroOnAlign = 1;
        }
        // Restores the caller's setting on every exit. Nested calls save and restore the 1 set by
        // the outer one.
        ~ZeroPadding() { s->zeroOnAlign = saved; }
    } zero(stream);
    const int32_t before = pavo::cdr::offset(stream);
    const uint32_t word = kindWord(tc);
    if (!pavo::cdr::writeU32(stream, word)) {
        return 0;
    }
    // Alignment bytes placed before the kind word: starting at 5, the word fills 8 to 12, so this
    // is 12 - 4 - 5 = 3.
    const uint64_t padding = static_cast<uint64_t>(pavo::cdr::offset(stream) - 4 - before);
    // The body begins after the 2-byte length that is still to be written. With the kind word
    // ending at 12, a string body starts at 14, aligns to 16 and ends at 20, giving a length of 6.
    const uint64_t start = offsetOf(stream) + 2;
    const uint64_t end = bodyEnd(start, tc, nullptr);
    // The body length field holds 16 bits: a longer body cannot be written.
    if (end == kNoSize || end - start > 0xFFFF || padding + 6 + (end - start) > *sizeLimit) {
        return 0;
    }
    Writer w{context, option1, option2, option3, sizeLimit};
    if (!pavo::cdr::writeU16(stream, static_cast<uint16_t>(end - start))) {
        return 0;
    }
    return w.body(stream, tc) ? 1 : 0;
}

// Writes one member without its length prefix, which the caller has already emitted from the
// matching size function. Changing a field here means changing elementEnd too.
int MOXCdrTypeCode_serializeTypeCodeElement(void *context, const struct MOXCdrTypeCode *tc,
                                            struct MOXCdrStream *stream, uint32_t i, int option1,
                                            uint16_t option2, int option3, uint32_t *sizeLimit) {
    if (tc == nullptr || sizeLimit == nullptr || tc->members == nullptr || i >= tc->memberCount) {
        return 0;
    }
    Writer w{context, option1, option2, option3, sizeLimit};
    const MOXCdrTypeCodeMember *m = &tc->members[i];
    if (!writeString(stream, m->name)) {
        return 0;
    }
    // Struct and value members carry just the key bit; sparse members below write the whole flags
    // byte.
    const unsigned char key = (m->flags & 1) != 0 ? 1 : 0;
    switch (kindOf(tc)) {
    case MOX_CDR_TK_STRUCT:
        return w.byte(stream, m->representation.isPointer) &&
               w.half(stream, m->representation.bits) && w.byte(stream, key) &&
               w.nested(stream, m->representation.type);
    case MOX_CDR_TK_VALUE:
        return w.byte(stream, m->representation.isPointer) &&
               w.half(stream, m->representation.bits) && w.byte(stream, key) &&
               w.half(stream, m->visibility) && w.nested(stream, m->representation.type);
    case MOX_CDR_TK_UNION: {
        // A lone label sits inline in the member, so the array may be null in that case.
        const int32_t *labels = m->labelCount == 1 ? &m->label : m->labels;
        if (labels == nullptr && m->labelCount > 0) {
            return 0;
        }
        return w.byte(stream, m->representation.isPointer) &&
               MOXCdrStream_serializePrimitiveSequence(stream, labels, m->labelCount, m->labelCount,
                                                       MOX_CDR_LONG_TYPE) &&
               w.nested(stream, m->representation.type);
    }
    case MOX_CDR_TK_ENUM:
        return MOXCdrStream_serializeLong(stream, &m->ordinal);
    case MOX_CDR_TK_SPARSE: {
        const uint16_t count = representationCount(m);
        if (!w.byte(stream, m->flags) || !w.half(stream, m->visibility) ||
            !pavo::cdr::writeU16(stream, count)) {
            return 0;
        }
        for (uint16_t r = 0; r < count; ++r) {
            if (!pavo::cdr::align(stream, 2)) {
                return 0;
            }
            // Measured from just past the prefix, as for members, because the padding inside a
            // representation depends on its start.
            const uint32_t size = MOXCdrTypeCode_getSizeTypeCodeRepresentation(
                static_cast<uint32_t>(offsetOf(stream) + 2), tc, i, r);
            if (!w.lengthPrefixed(stream, size) ||
                !MOXCdrTypeCode_serializeTypeCodeRepresentation(context, tc, stream, i, r, option1,
                                                                option2, option3, sizeLimit)) {
                return 0;
            }
        }
        return 1;
    }
    default:
        return 0;
    }
}

int MOXCdrTypeCode_serializeTypeCodeRepresentation(void *context, const struct MOXCdrTypeCode *tc,
                                                   struct MOXCdrStream *stream, uint32_t i,
                                                   uint16_t r, int option1, uint16_t option2,
                                                   int option3, uint32_t *sizeLimit) {
    if (tc == nullptr || tc->members == nullptr || i >= tc->memberCount) {
        return 0;
    }
    const MOXCdrTypeCodeRepresentation *rep = representationAt(&tc->members[i], r);
    if (rep == nullptr) {
        return 0;
    }
    Writer w{context, option1, option2, option3, sizeLimit};
    // The id occupies 16 bits in the stream, so just its low half is written.
    return pavo::cdr::writeU16(stream, static_cast<uint16_t>(rep->id)) &&
                   w.byte(stream, rep->isPointer) && w.half(stream, rep->bits) &&
                   w.nested(stream, rep->type)
               ? 1
               : 0;
}

int MOXCdrTypeCode_is_serializable(const struct MOXCdrTypeCode *tc, MOXCdrBoolean *result) {
    return MOXCdrTypeCode_is_serializable_with_node(tc, result, nullptr);
}

// The return value says whether the question could be answered, and *result holds the answer. A
// return of 1 with *result still 0 therefore means "not serializable", while 0 means a lookup
// failed or the nesting went too deep.
int MOXCdrTypeCode_is_serializable_with_node(const struct MOXCdrTypeCode *tc, MOXCdrBoolean *result,
                                             struct MOXCdrTypeCodeNode *path) {
    *result = 0;
    MOXCdrTCKind kind;
    if (tc == nullptr || !MOXCdrTypeCode_get_kindFunc(tc, &kind)) {
        return 0;
    }
    // Leaves *result at 0: a type that contains itself is answered as not serializable, in line
    // with the writer refusing it.
    if (onPath(tc, path)) {
        return 1;
    }
    if (pavo::cdr::tc::depth(path) >= MOX_CDR_TYPECODE_MAX_DEPTH) {
        return 0;
    }
    MOXCdrTypeCodeNode node{path, tc, 0};
    // These wrappers have no rules of their own and take over the answer for their content type.
    if (kind == MOX_CDR_TK_SEQUENCE || kind == MOX_CDR_TK_ARRAY || kind == MOX_CDR_TK_ALIAS) {
        const MOXCdrTypeCode *content = MOXCdrTypeCode_get_content_type(tc);
        return content != nullptr &&
                       MOXCdrTypeCode_is_serializable_with_node(content, result, &node)
                   ? 1
                   : 0;
    }
    // Kinds other than struct, union and value pass without a look at their members.
    if (kind != MOX_CDR_TK_STRUCT && kind != MOX_CDR_TK_UNION && kind != MOX_CDR_TK_VALUE) {
        *result = 1;
        return 1;
    }
    MOXCdrExtensibilityKind extensibility;
    if (!MOXCdrTypeCode_get_extensibility_kind(tc, &extensibility)) {
        return 0;
    }
    if (extensibility == MOX_CDR_MUTABLE_EXTENSIBILITY) {
        return 1;
    }
    // The highest id allowed next is previous + 1, so a union may begin at 0 or 1 and a struct at
    // 0.
    int64_t previous = kind == MOX_CDR_TK_UNION ? 0 : -1;
    if (kind == MOX_CDR_TK_VALUE) {
        const MOXCdrTypeCode *base = MOXCdrTypeCode_get_concrete_base_type(tc);
        // Looks through aliases to the real base; the bound ends the loop even if aliases form a
        // cycle.
        for (int d = 0; base != nullptr && d <= MOX_CDR_TYPECODE_MAX_DEPTH; ++d) {
            MOXCdrTCKind baseKind;
            if (!MOXCdrTypeCode_get_kindFunc(base, &baseKind)) {
                return 0;
            }
            if (baseKind != MOX_CDR_TK_ALIAS) {
                break;
            }
            base = MOXCdrTypeCode_get_content_type(base);
        }
        if (base == nullptr) {
            return 0;
        }
        MOXCdrTCKind baseKind;
        if (!MOXCdrTypeCode_get_kindFunc(base, &baseKind)) {
            return 0;
        }
        // A real base must itself be serializable, and its last member id carries over: if that is
        // 2, the first member here may have id 3 but not 4.
        if (baseKind != MOX_CDR_TK_NULL) {
            MOXCdrBoolean baseOk = 0;
            if (!MOXCdrTypeCode_is_serializable_with_node(base, &baseOk, &node)) {
                return 0;
            }
            if (!baseOk) {
                return 1;
            }
            uint32_t baseCount = 0;
            if (!MOXCdrTypeCode_get_member_countFunc(base, &baseCount)) {
                return 0;
            }
            if (baseCount > 0) {
                int32_t id;
                if (!MOXCdrTypeCode_get_representation_id(base, baseCount - 1, 0, &id)) {
                    return 0;
                }
                previous = id;
            }
        }
    }
    uint32_t count = 0;
    if (!MOXCdrTypeCode_get_member_countFunc(tc, &count)) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        int32_t id;
        if (!MOXCdrTypeCode_get_representation_id(tc, i, 0, &id)) {
            return 0;
        }
        // A gap in the ids ends the test with "no": for 0, 1, 3 the last check is 3 > 1 + 1.
        if (id > previous + 1) {
            return 1;
        }
        previous = id;
    }
    // An optional struct or value member also gives "no"; union members are exempt from this test.
    if (kind != MOX_CDR_TK_UNION) {
        for (uint32_t i = 0; i < count; ++i) {
            MOXCdrBoolean required = 0;
            if (!MOXCdrTypeCode_is_member_required(tc, i, &required)) {
                return 0;
            }
            if (!required) {
                return 1;
            }
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Member types are examined last, since this step recurses; the node added above lets it
        // notice a way back to this type.
        const MOXCdrTypeCode *member = MOXCdrTypeCode_get_member_typeFunc(tc, i);
        MOXCdrBoolean ok = 0;
        if (member == nullptr || !MOXCdrTypeCode_is_serializable_with_node(member, &ok, &node)) {
            return 0;
        }
        if (!ok) {
            return 1;
        }
    }
    *result = 1;
    return 1;
}

// Checks the blob in place, then copies it into a buffer from pool. On success *result refers to
// that buffer, which is not given back here, so the caller takes over returning it; on failure
// *result is not written.
int MOXCdrTypeCode_deserialize(struct MOXCdrTypeCode **result, struct MOXCdrStream *stream,
                               struct REDAFastBufferPool *pool) {
    // The blob has a byte order of its own, so the swap setting is changed for its header and put
    // back on every way out.
    const int32_t savedSwap = stream->needByteSwap;
    auto fail = [&]() {
        stream->needByteSwap = savedSwap;
        return 0;
    };
    // The kind word sits 4-aligned, so the length field follows it directly.
    if (!pavo::cdr::hasRoom(stream, 6) || pavo::cdr::paddingAt(stream, 4) != 0) {
        return fail();
    }
    const char *blob = stream->currentPosition;
    uint32_t word;
    std::memcpy(&word, blob, 4);
    // Bit 31 seen in host order means the blob matches this machine; otherwise the length must be
    // swapped when read. This has to be set before readU16.
    stream->needByteSwap = (word & 0x80000000u) != 0 ? 0 : 1;
    stream->currentPosition += 4;
    uint16_t length = 0;
    // The whole body must be present before validate is given the blob and its total size.
    if (!pavo::cdr::readU16(stream, &length) || !pavo::cdr::hasRoom(stream, length)) {
        return fail();
    }
    // Header plus body, at most 6 + 65535 = 65541, which is why 32 bits are used.
    const uint32_t total = 6u + length;
    const int poolSize = pool != nullptr ? REDAFastBufferPool_getBufferSize(pool) : 0;
    // A missing pool and buffers too small for the blob are handled alike, before the costlier
    // validation.
    if (pool == nullptr || poolSize < 0 || static_cast<uint32_t>(poolSize) < total) {
        MOXCdrLog_warn(MOX_CDR_SUBMODULE_MASK_TYPECODE, &MOX_LOG_ANY_s, "unmatched type code");
        return fail();
    }
    // Runs before a buffer is taken, so malformed input does not use up the pool.
    if (!pavo::cdr::tc::validate(blob, total)) {
        MOXCdrLog_warn(MOX_CDR_SUBMODULE_MASK_TYPECODE, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s,
                       "malformed type code");
        return fail();
    }
    void *buffer = REDAFastBufferPool_getBufferWithSize(pool, -1);
    if (buffer == nullptr) {
        MOXCdrLog_warn(MOX_CDR_SUBMODULE_MASK_TYPECODE, &MOX_LOG_ANY_FAILURE_s,
                       "running out of resources");
        return fail();
    }
    // The capacity parameter is 16 bits wide, so larger buffers are clamped: 70000 is passed as
    // 65535, 4096 as it is.
    MOXCdrTypeCode_initialize_stream(buffer,
                                     static_cast<uint16_t>(poolSize >= 65536 ? 65535 : poolSize));
    if (!MOXCdrTypeCode_copy_stream(static_cast<MOXCdrTypeCode *>(buffer),
                                    reinterpret_cast<const MOXCdrTypeCode *>(blob))) {
        // The buffer has no other holder yet, so it must go back to the pool here or it would be
        // lost.
        REDAFastBufferPool_returnBuffer(pool, buffer);
        return fail();
    }
    *result = static_cast<MOXCdrTypeCode *>(buffer);
    stream->needByteSwap = savedSwap;
    return 1;
}

} // extern "C"
