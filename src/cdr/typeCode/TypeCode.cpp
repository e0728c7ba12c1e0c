// The TypeCode model: predefined TypeCodes, kinds, storage of serialized
// TypeCodes, the bounded reader and whole-blob validation, destruction.
#include <algorithm>
#include <cstring>

#include "cdr/cdr_typeCode.h"
#include "log/CdrLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "stream/StreamImpl.h"
#include "typeCode/TypeCodeImpl.h"

// Works with TypeCodes in two forms: a record in memory with pointers to its members, and a
// serialized blob of a 32-bit kind word, a 16-bit body length and the body. The top bit of the
// word marks a blob, and functions meant for one form turn the other away. Reader walks a blob in
// place and returns pointers into it, while Validator descends through a blob to check its
// structure within a known size. The stream functions at the end lend Reader's steps to callers
// that hold only a stream, which must first be set up from the blob.
#define MOX_CDR_PREDEFINED_TC(kindValue)                                                           \
    {                                                                                              \
        (kindValue), 0, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0,                        \
            MOX_XCDR_TYPECODE_ANNOTATIONS_INITIALIZER, 0, nullptr, nullptr                         \
    }

extern "C" {

// These shared constants are not heap memory and must not be given to
// MOXCdrTypeCode_destroyTypeCode. A record may still point at them as nested types, because
// freeNested leaves primitive kinds alone.
const struct MOXCdrTypeCode MOXCdr_g_tc_null = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_NULL);
const struct MOXCdrTypeCode MOXCdr_g_tc_short = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_SHORT);
const struct MOXCdrTypeCode MOXCdr_g_tc_long = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_LONG);
const struct MOXCdrTypeCode MOXCdr_g_tc_ushort = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_USHORT);
const struct MOXCdrTypeCode MOXCdr_g_tc_ulong = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_ULONG);
const struct MOXCdrTypeCode MOXCdr_g_tc_float = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_FLOAT);
const struct MOXCdrTypeCode MOXCdr_g_tc_double = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_DOUBLE);
const struct MOXCdrTypeCode MOXCdr_g_tc_boolean = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_BOOLEAN);
const struct MOXCdrTypeCode MOXCdr_g_tc_char = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_CHAR);
const struct MOXCdrTypeCode MOXCdr_g_tc_octet = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_OCTET);
const struct MOXCdrTypeCode MOXCdr_g_tc_longlong = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_LONGLONG);
const struct MOXCdrTypeCode MOXCdr_g_tc_ulonglong = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_ULONGLONG);
const struct MOXCdrTypeCode MOXCdr_g_tc_longdouble = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_LONGDOUBLE);
const struct MOXCdrTypeCode MOXCdr_g_tc_wchar = MOX_CDR_PREDEFINED_TC(MOX_CDR_TK_WCHAR);

// The xcdr module's names of the same records.
#define MOX_XCDR_TC_ALIAS(name)                                                                    \
    extern const struct MOXCdrTypeCode MOXXCdr_g_tc_##name                                         \
        __attribute__((alias("MOXCdr_g_tc_" #name), visibility("default")))
// An alias is a second name for the same object, so both names have one address and comparing
// pointers works across them.
MOX_XCDR_TC_ALIAS(short);
MOX_XCDR_TC_ALIAS(long);
MOX_XCDR_TC_ALIAS(ushort);
MOX_XCDR_TC_ALIAS(ulong);
MOX_XCDR_TC_ALIAS(float);
MOX_XCDR_TC_ALIAS(double);
MOX_XCDR_TC_ALIAS(boolean);
MOX_XCDR_TC_ALIAS(char);
MOX_XCDR_TC_ALIAS(octet);
MOX_XCDR_TC_ALIAS(longlong);
MOX_XCDR_TC_ALIAS(ulonglong);
MOX_XCDR_TC_ALIAS(longdouble);
MOX_XCDR_TC_ALIAS(wchar);

} // extern "C"

namespace pavo::cdr::tc {

// Takes the length field at its word, so the blob must really hold that many bytes; validate
// checks this against a known size. It fails for a record whose word has neither marker bit.
bool Reader::open(const MOXCdrTypeCode *t) {
    uint32_t w;
    std::memcpy(&w, t, 4);
    int swap;
    // The marker bit also reveals the byte order. On a little-endian host, the bytes 80 00 00 0A
    // load as 0x0A000080: the top bit is clear but 0x80 is set, so values need swapping, and the
    // word becomes 0x8000000A.
    if ((w & 0x80000000u) != 0) {
        swap = 0;
    } else if ((w & 0x80u) != 0) {
        swap = 1;
    } else {
        return false;
    }
    MOXCdrStream_init(&s);
    // The limit is first the 6 header bytes, since the real size is known only after the length
    // field has been read.
    MOXCdrStream_setBuffer(&s, reinterpret_cast<char *>(const_cast<MOXCdrTypeCode *>(t)), 6);
    s.needByteSwap = swap;
    s.endian = swap ? MOX_CDR_BIG_ENDIAN : MOX_CDR_LITTLE_ENDIAN;
    s.encapsulationKind = swap ? 0 : 1;
    uint16_t length = 0;
    if (!readU32(&s, &word) || !readU16(&s, &length)) {
        return false;
    }
    word &= 0x7FFFFFFFu;
    kind = word & MOX_CDR_TC_KIND_MASK;
    // The length counts what follows the header, so a field of 94 means a blob of 100 bytes.
    s.bufferLength = 6u + length;
    return true;
}

bool Reader::u8(unsigned char *v) {
    return readValue(&s, v, 1, 1);
}
bool Reader::u16(uint16_t *v) {
    return readU16(&s, v);
}
bool Reader::i16(int16_t *v) {
    return readValue(&s, v, 2, 2);
}
bool Reader::u32(uint32_t *v) {
    return readU32(&s, v);
}
bool Reader::i32(int32_t *v) {
    return readValue(&s, v, 4, 4);
}

bool Reader::skip(uint32_t n) {
    return pavo::cdr::skip(&s, n);
}

// A string is a 32-bit count that includes the final zero, then the bytes: "abc" is stored with
// count 4. A count of 0 or a missing final zero is refused. The result points into the blob and
// lives only as long as it does.
const char *Reader::string() {
    uint32_t n = 0;
    if (!u32(&n) || n == 0 || !hasRoom(&s, n)) {
        return nullptr;
    }
    const char *p = s.currentPosition;
    if (p[n - 1] != 0) {
        return nullptr;
    }
    s.currentPosition += n;
    return p;
}

// Steps over a nested TypeCode and returns its address, which can be opened with another Reader.
// The address is taken after aligning, so it is the nested header and not the padding before it.
const MOXCdrTypeCode *Reader::typeCode() {
    if (!align(&s, 4) || !hasRoom(&s, 6)) {
        return nullptr;
    }
    const char *p = s.currentPosition;
    uint32_t w = 0;
    uint16_t length = 0;
    // The word is read in the outer blob's byte order, so a nested blob in the other order fails
    // the top-bit test.
    if (!u32(&w) || (w & 0x80000000u) == 0 || !u16(&length) || !skip(length)) {
        return nullptr;
    }
    return reinterpret_cast<const MOXCdrTypeCode *>(p);
}

// Expects the position just after the blob's header. It passes the type's name, then what the kind
// puts before its members: index and discriminator type for a union, modifier and base type for
// value and sparse kinds.
bool Reader::gotoMember(uint32_t i) {
    if (!hasMembers(kind) || string() == nullptr) {
        return false;
    }
    if (kind == MOX_CDR_TK_UNION) {
        int32_t index;
        if (!i32(&index) || typeCode() == nullptr) {
            return false;
        }
    } else if (kind == MOX_CDR_TK_VALUE || kind == MOX_CDR_TK_SPARSE) {
        int16_t modifier;
        if (!i16(&modifier) || typeCode() == nullptr) {
            return false;
        }
    }
    uint32_t count = 0;
    if (!u32(&count) || i >= count) {
        return false;
    }
    uint16_t length = 0;
    // Members carry their own 16-bit length, so earlier ones are jumped over without being parsed.
    // For i = 2, two members are skipped and the third length is read below.
    for (uint32_t k = 0; k < i; ++k) {
        if (!u16(&length) || !skip(length)) {
            return false;
        }
    }
    // Consumes the member's length, which leaves the position at its name.
    return u16(&length);
}

// Applies to sparse types only. After the member's name, flags and visibility comes a count of
// representations, each with a 16-bit length, and they are skipped in the same way as members. The
// position ends inside the chosen one, after its length.
bool Reader::gotoRepresentation(uint32_t i, uint16_t r) {
    unsigned char flags;
    int16_t visibility;
    uint16_t count = 0, length = 0;
    if (kind != MOX_CDR_TK_SPARSE || !gotoMember(i) || string() == nullptr || !u8(&flags) ||
        !i16(&visibility) || !u16(&count) || r >= count) {
        return false;
    }
    for (uint16_t k = 0; k < r; ++k) {
        if (!u16(&length) || !skip(length)) {
            return false;
        }
    }
    return u16(&length);
}

// Expects the position just after the member's name, and leaves it where typeCode can align and
// read the member's type.
bool Reader::skipToMemberType() {
    unsigned char byte;
    int16_t half;
    uint32_t count = 0;
    switch (kind) {
    case MOX_CDR_TK_STRUCT:
        return u8(&byte) && i16(&half) && u8(&byte);
    case MOX_CDR_TK_VALUE:
        return u8(&byte) && i16(&half) && u8(&byte) && i16(&half);
    case MOX_CDR_TK_UNION:
        // The labels take 4 bytes each. The product is made in 64 bits and capped, because
        // 0x40000001 labels would wrap to 4 bytes in 32 bits and pass; the capped size exceeds any
        // blob and is refused.
        return u8(&byte) && u32(&count) && align(&s, 4) &&
               skip(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count} * 4, 0xFFFFFFFFu)));
    // This includes enums, whose members have a value but no type.
    default:
        return false;
    }
}

namespace {

// Checks one TypeCode at the stream's position, reading nothing past end.
class Validator {
  public:
    // The stream is borrowed, and checking moves its position and temporarily changes its
    // bufferLength.
    explicit Validator(MOXCdrStream *stream) : s(stream) {}

    bool typeCode(int depth) {
        // Nesting costs stack, as typeCode, body, members and member call one another. The limit
        // stops a deeply nested blob from exhausting it.
        if (depth > MOX_CDR_TYPECODE_MAX_DEPTH) {
            return false;
        }
        uint32_t word = 0;
        uint16_t length = 0;
        if (!readU32(s, &word) || (word & 0x80000000u) == 0 || !readU16(s, &length) ||
            !hasRoom(s, length)) {
            return false;
        }
        const MOXCdrTCKind kind = kindOf(word);
        if (kind > MOX_CDR_TK_SPARSE) {
            return false;
        }
        // The room for length has been checked above, as within requires. The body can then read
        // no further than its own TypeCode's end.
        return within(length, [&] { return body(kind, depth); });
    }

  private:
    // Runs check with the stream limited to the next length bytes, then
    // steps to their end.
    template <typename Check> bool within(uint32_t length, Check check) {
        const uint32_t savedLength = s->bufferLength;
        char *const end = s->currentPosition + length;
        // At offset 10 with a length of 20, bufferLength becomes 30 while the check runs. The
        // caller must have made sure those bytes exist.
        s->bufferLength = static_cast<uint32_t>(end - s->buffer);
        const bool ok = check();
        s->bufferLength = savedLength;
        // Moves to the declared end even if the check stopped earlier, so surplus bytes inside a
        // length are accepted and stepped over.
        s->currentPosition = end;
        return ok;
    }

    // Applies the same rules as Reader::string, so a name accepted here can also be read there.
    bool string() {
        uint32_t n = 0;
        if (!readU32(s, &n) || n == 0 || !hasRoom(s, n) || s->currentPosition[n - 1] != 0) {
            return false;
        }
        s->currentPosition += n;
        return true;
    }
    bool skip(uint32_t n, uint32_t alignment) {
        return pavo::cdr::align(s, alignment) && pavo::cdr::skip(s, n);
    }
    // The one place where depth grows, so every nested type counts towards the limit.
    bool nested(int depth) { return pavo::cdr::align(s, 4) && typeCode(depth + 1); }
    bool count(uint32_t *n) { return readU32(s, n); }

    // Follows the layout that Reader::gotoMember walks; a change to the field order in one has to
    // be made in the other.
    bool body(MOXCdrTCKind kind, int depth) {
        uint32_t n = 0;
        switch (kind) {
        case MOX_CDR_TK_STRING:
        case MOX_CDR_TK_WSTRING:
            return skip(4, 4);
        case MOX_CDR_TK_SEQUENCE:
            return skip(4, 4) && nested(depth);
        case MOX_CDR_TK_ARRAY:
            // hasRoomFor must come before n * 4, which could wrap in 32 bits. An array needs at
            // least one dimension.
            return count(&n) && n >= 1 && hasRoomFor(s, n, 4) && skip(n * 4, 4) && nested(depth);
        case MOX_CDR_TK_ALIAS:
            return string() && skip(1, 1) && nested(depth);
        case MOX_CDR_TK_STRUCT:
        case MOX_CDR_TK_ENUM:
            return string() && members(kind, depth);
        case MOX_CDR_TK_UNION:
            return string() && skip(4, 4) && nested(depth) && members(kind, depth);
        case MOX_CDR_TK_VALUE:
        case MOX_CDR_TK_SPARSE:
            return string() && skip(2, 2) && nested(depth) && members(kind, depth);
        // The remaining kinds have no body fields to check.
        default:
            return true;
        }
    }

    bool members(MOXCdrTCKind kind, int depth) {
        uint32_t n = 0;
        if (!count(&n)) {
            return false;
        }
        // A huge count does no harm: each pass takes at least the 2 bytes of a length, so the loop
        // fails as soon as the enclosing bounds run out.
        for (uint32_t i = 0; i < n; ++i) {
            uint16_t length = 0;
            if (!readU16(s, &length) || !hasRoom(s, length) ||
                !within(length, [&] { return member(kind, depth); })) {
                return false;
            }
        }
        return true;
    }

    // Mirrors Reader::skipToMemberType for struct, value and union members, then goes on to check
    // the member's type.
    bool member(MOXCdrTCKind kind, int depth) {
        if (!string()) {
            return false;
        }
        uint32_t n = 0;
        switch (kind) {
        case MOX_CDR_TK_STRUCT:
            return skip(1, 1) && skip(2, 2) && skip(1, 1) && nested(depth);
        case MOX_CDR_TK_VALUE:
            return skip(1, 1) && skip(2, 2) && skip(1, 1) && skip(2, 2) && nested(depth);
        case MOX_CDR_TK_UNION:
            return skip(1, 1) && count(&n) && hasRoomFor(s, n, 4) && skip(n * 4, 4) &&
                   nested(depth);
        case MOX_CDR_TK_ENUM:
            return skip(4, 4);
        // Sparse is the only kind left here, since body calls members just for struct, enum,
        // union, value and sparse.
        default: { // sparse
            uint16_t reps = 0;
            if (!skip(1, 1) || !skip(2, 2) || !readU16(s, &reps)) {
                return false;
            }
            for (uint16_t r = 0; r < reps; ++r) {
                uint16_t length = 0;
                // A representation is bounded by its own length, so its nested type cannot run
                // into the next one.
                if (!readU16(s, &length) || !hasRoom(s, length) || !within(length, [&] {
                        return skip(2, 2) && skip(1, 1) && skip(2, 2) && nested(depth);
                    })) {
                    return false;
                }
            }
            return true;
        }
        }
    }

    MOXCdrStream *s;
};

} // namespace

// Returns 1 if the blob starts with one well-formed TypeCode that fits in size. Bytes after it are
// not looked at.
int validate(const void *blob, uint32_t size) {
    if (blob == nullptr || size < 6) {
        return 0;
    }
    uint32_t w;
    std::memcpy(&w, blob, 4);
    MOXCdrStream s;
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, static_cast<char *>(const_cast<void *>(blob)), size);
    // The order test is the one Reader::open uses, so both read an accepted blob alike.
    if ((w & 0x80000000u) != 0) {
        s.needByteSwap = 0;
    } else if ((w & 0x80u) != 0) {
        s.needByteSwap = 1;
    } else {
        return 0;
    }
    Validator v(&s);
    return v.typeCode(1) ? 1 : 0;
}

} // namespace pavo::cdr::tc

using namespace pavo::cdr;

namespace {

// Spares serialized types and primitive ones, which may be the shared constants above. The mask
// drops flag bits held in the kind word, which would spoil the comparison.
void freeNested(struct MOXCdrTypeCode *t) {
    if (t != nullptr && !tc::isSerialized(t) && !MOXCdrTypeCode_isTypePrimitive(t->kind & 0xFF)) {
        MOXCdrTypeCode_destroyTypeCode(t);
    }
}

} // namespace

extern "C" {

int MOXCdrTypeCode_hasCdrRepresentation(const struct MOXCdrTypeCode *tc) {
    return tc != nullptr && tc::isSerialized(tc) ? 1 : 0;
}

int MOXCdrTypeCode_get_kindFunc(const struct MOXCdrTypeCode *tc, MOXCdrTCKind *kind) {
    return MOXCdrTypeCode_get_kind_ex(tc, kind, 1);
}

int MOXCdrTypeCode_get_kind_ex(const struct MOXCdrTypeCode *tc, MOXCdrTCKind *kind, int mask) {
    if (tc == nullptr) {
        return 0;
    }
    // A nested serialized TypeCode is only 4-aligned: read the word as bytes.
    uint32_t word;
    std::memcpy(&word, tc, 4);
    // For a blob, the word is taken from the Reader, which has put it into host order. The raw
    // copy is used only for a record in memory.
    if (tc::isSerialized(tc)) {
        tc::Reader r;
        if (!r.open(tc)) {
            return 0;
        }
        word = r.word;
    }
    *kind = mask != 0 ? (word & 0x7FFFFFFFu & MOX_CDR_TC_KIND_MASK) : (word & 0x7FFFFFFFu);
    return 1;
}

// Succeeds for all input; null and serialized TypeCodes simply give 0, as the bit is looked at
// only in a record in memory.
int MOXCdrTypeCode_is_indexed(const struct MOXCdrTypeCode *tc, MOXCdrBoolean *result) {
    *result = (tc != nullptr && !tc::isSerialized(tc) && (tc->kind & MOX_CDR_TC_INDEXED_BIT) != 0)
                  ? 1
                  : 0;
    return 1;
}

int MOXCdrTypeCode_isTypePrimitive(MOXCdrTCKind kind) {
    // Relies on the numeric order of the kind constants: everything below struct, plus the run
    // from long long to wchar.
    return kind < MOX_CDR_TK_STRUCT || (kind >= MOX_CDR_TK_LONGLONG && kind <= MOX_CDR_TK_WCHAR)
               ? 1
               : 0;
}

// Enums are not counted, although they too have a member list.
int MOXCdrTypeCodeUtils_isAggregationTypeKind(MOXCdrTCKind kind) {
    return kind == MOX_CDR_TK_STRUCT || kind == MOX_CDR_TK_UNION || kind == MOX_CDR_TK_VALUE ||
                   kind == MOX_CDR_TK_SPARSE
               ? 1
               : 0;
}

int MOXCdrTypeCode_initialize_stream(void *buffer, uint16_t size) {
    const uint32_t word = MOX_CDR_TC_SERIALIZED_BIT;
    // A size of 100 stores 94. The six header bytes are written even when size is smaller, so the
    // buffer must hold at least those.
    const uint16_t length = static_cast<uint16_t>(size >= 6 ? size - 6 : 0);
    std::memcpy(buffer, &word, 4);
    std::memcpy(static_cast<char *>(buffer) + 4, &length, 2);
    return 1;
}

// The caller owns the block. MOXCdrTypeCode_destroyTypeCode returns at once for serialized
// TypeCodes and will not free it.
struct MOXCdrTypeCode *MOXCdrTypeCode_create_stream(uint16_t size) {
    char *block = nullptr;
    if (size < 6 || !MOXOsapiHeap_allocateArray(&block, size, char)) {
        return nullptr;
    }
    MOXCdrTypeCode_initialize_stream(block, size);
    return reinterpret_cast<struct MOXCdrTypeCode *>(block);
}

// The total includes the 6 header bytes. Null and records in memory give -1.
int32_t MOXCdrTypeCode_get_stream_length(const struct MOXCdrTypeCode *tc) {
    tc::Reader r;
    if (tc == nullptr || !tc::isSerialized(tc) || !r.open(tc)) {
        return -1;
    }
    return static_cast<int32_t>(r.s.bufferLength);
}

// dst must already be a serialized TypeCode, because its own length field states how much it can
// take.
int MOXCdrTypeCode_copy_stream(struct MOXCdrTypeCode *dst, const struct MOXCdrTypeCode *src) {
    const int32_t srcLength = MOXCdrTypeCode_get_stream_length(src);
    const int32_t dstLength = MOXCdrTypeCode_get_stream_length(dst);
    if (srcLength < 0 || dstLength < 0) {
        return 0;
    }
    if (dstLength < srcLength) {
        MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_TYPECODE, &MOX_LOG_ANY_s,
                            "dst type code size < src type code size");
        return 0;
    }
    if (srcLength > 0) {
        // The header is copied too, so dst takes over the source's length and byte order. After 40
        // bytes are copied into a blob of 100, dst reports 40 and a later copy of 60 is refused.
        std::memmove(dst, src, static_cast<size_t>(srcLength));
    }
    return 1;
}

struct MOXXCdrTypeCodeAnnotations *MOXCdrTypeCode_get_annotations(struct MOXCdrTypeCode *tc) {
    return tc == nullptr || tc::isSerialized(tc) ? nullptr : &tc->annotations;
}

struct MOXXCdrTypeCodeAnnotations *MOXCdrTypeCode_get_memberAnnotations(struct MOXCdrTypeCode *tc,
                                                                        uint32_t i) {
    struct MOXCdrTypeCodeMember *m = MOXCdrTypeCode_get_member(tc, i);
    return m == nullptr ? nullptr : &m->annotations;
}

struct MOXCdrTypeCodeMember *MOXCdrTypeCode_get_member(struct MOXCdrTypeCode *tc, uint32_t i) {
    // A blob has no member array, so its members can be reached only through a Reader.
    if (tc == nullptr || tc::isSerialized(tc) || tc->members == nullptr || i >= tc->memberCount) {
        return nullptr;
    }
    return tc->members + i;
}

// tc must be a heap record that owns its parts. A nested record that is not primitive must have a
// single owner, since it is freed with each parent that points to it.
void MOXCdrTypeCode_destroyTypeCode(struct MOXCdrTypeCode *tc) {
    if (tc == nullptr || tc::isSerialized(tc)) {
        return;
    }
    if (tc->members != nullptr) {
        for (uint32_t i = 0; i < tc->memberCount; ++i) {
            struct MOXCdrTypeCodeMember *m = &tc->members[i];
            // Member contents are released before the array that holds them, as the pointers would
            // be lost with it.
            freeNested(m->representation.type);
            m->representation.type = nullptr;
            if (m->name != nullptr) {
                MOXOsapiHeap_freeString(m->name);
                m->name = nullptr;
            }
            // Only a label list of more than one entry is treated as a separate heap array. Code
            // that builds members has to keep to the same rule.
            if (m->labelCount > 1 && m->labels != nullptr) {
                MOXOsapiHeap_freeArray(m->labels);
                m->labels = nullptr;
            }
        }
        MOXOsapiHeap_freeArray(tc->members);
        tc->members = nullptr;
    }
    if (tc->name != nullptr) {
        MOXOsapiHeap_freeString(tc->name);
        tc->name = nullptr;
    }
    // The same ownership rule as for labels: a single dimension is not freed as an array.
    if (tc->dimensionCount > 1 && tc->dimensions != nullptr) {
        MOXOsapiHeap_freeArray(tc->dimensions);
        tc->dimensions = nullptr;
        tc->dimensionCount = 0;
    }
    freeNested(tc->type);
    tc->type = nullptr;
    MOXOsapiHeap_freeStructure(tc);
}

} // extern "C"

// Outside the C block: a helper there would have C linkage and, named like a
// C library function, replace it for every caller.
namespace {

// A reader over the blob a stream was set to, positioned past its header.
bool rewindReader(MOXCdrStream *stream, tc::Reader *r) {
    // Works on a copy, so the caller's stream is untouched if a step fails. The copy keeps the
    // byte order and bounds set by MOXCdrTypeCode_CDR_initialize_streamI, and buffer must still be
    // the blob's start.
    r->s = *stream;
    r->s.currentPosition = r->s.buffer;
    uint16_t length = 0;
    if (!readU32(&r->s, &r->word) || !readU16(&r->s, &length)) {
        return false;
    }
    r->word &= 0x7FFFFFFFu;
    r->kind = r->word & MOX_CDR_TC_KIND_MASK;
    return true;
}

} // namespace

extern "C" {

// Returns the blob's total length, or 0 if it cannot be opened, in which case stream is not
// written.
uint32_t MOXCdrTypeCode_CDR_initialize_streamI(const struct MOXCdrTypeCode *tc,
                                               struct MOXCdrStream *stream) {
    tc::Reader r;
    if (tc == nullptr || !r.open(tc)) {
        return 0;
    }
    *stream = r.s;
    // open has read past the header, so the position is put back for callers that expect to start
    // at the kind word.
    stream->currentPosition = stream->buffer;
    return stream->bufferLength;
}

const char *MOXCdrTypeCode_CDR_deserialize_stringI(struct MOXCdrStream *stream) {
    tc::Reader r;
    // Only the stream part of the Reader is filled in, which is enough because string does not use
    // word or kind.
    r.s = *stream;
    const char *text = r.string();
    *stream = r.s;
    return text;
}

int MOXCdrTypeCode_CDR_skip_typecodeI(struct MOXCdrStream *stream) {
    tc::Reader r;
    r.s = *stream;
    // The stream takes over the new position even on failure, unlike the two goto functions below.
    const bool ok = r.typeCode() != nullptr;
    *stream = r.s;
    return ok ? 1 : 0;
}

// The index counts from the first member wherever the stream stands. On success the position is at
// the member's name; on failure the stream is unchanged.
int MOXCdrTypeCode_CDR_goto_memberI(struct MOXCdrStream *stream, uint32_t i) {
    tc::Reader r;
    if (!rewindReader(stream, &r) || !r.gotoMember(i)) {
        return 0;
    }
    *stream = r.s;
    return 1;
}

// Also starts from the blob's beginning, so no goto_memberI call is needed first.
int MOXCdrTypeCode_CDR_goto_representationI(struct MOXCdrStream *stream, uint32_t i, uint16_t rep) {
    tc::Reader r;
    if (!rewindReader(stream, &r) || !r.gotoRepresentation(i, rep)) {
        return 0;
    }
    *stream = r.s;
    return 1;
}

} // extern "C"
