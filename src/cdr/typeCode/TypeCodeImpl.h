// Reading serialized TypeCodes in place: a bounded reader over one blob and
// the navigation shared by accessors, sizes, validation and equality.
#ifndef cdr_TypeCodeImpl_h
#define cdr_TypeCodeImpl_h
#include <cstdint>

#include "cdr/cdr_stream.h"
#include "cdr/cdr_typeCode.h"

namespace pavo::cdr::tc {

inline MOXCdrTCKind kindOf(uint32_t word) {
    return word & 0x7FFFFFFFu & MOX_CDR_TC_KIND_MASK;
}

inline bool hasName(MOXCdrTCKind k) {
    return k == MOX_CDR_TK_STRUCT || k == MOX_CDR_TK_UNION || k == MOX_CDR_TK_ENUM ||
           k == MOX_CDR_TK_ALIAS || k == MOX_CDR_TK_VALUE || k == MOX_CDR_TK_SPARSE;
}

inline bool hasMembers(MOXCdrTCKind k) {
    return k == MOX_CDR_TK_STRUCT || k == MOX_CDR_TK_UNION || k == MOX_CDR_TK_ENUM ||
           k == MOX_CDR_TK_VALUE || k == MOX_CDR_TK_SPARSE;
}

inline bool isSerialized(const MOXCdrTypeCode *t) {
    uint32_t w;
    __builtin_memcpy(&w, t, 4);
    return (w & 0x80000080u) != 0;
}

// A stream over one serialized TypeCode: every read stays inside its
// header plus body length.
struct Reader {
    MOXCdrStream s;
    MOXCdrTCKind kind = 0;
    uint32_t word = 0; // the kind word in host order, bit 31 cleared

    bool open(const MOXCdrTypeCode *t);
    bool u8(unsigned char *v);
    bool u16(uint16_t *v);
    bool i16(int16_t *v);
    bool u32(uint32_t *v);
    bool i32(int32_t *v);
    bool skip(uint32_t n);
    // A NUL-terminated string inside its length, or NULL.
    const char *string();
    // The nested TypeCode at the next 4-aligned position, checked to lie
    // whole inside this blob; the reader steps over it.
    const MOXCdrTypeCode *typeCode();
    // Positions on the name of member i.
    bool gotoMember(uint32_t i);
    // Positions on the id of representation r of sparse member i.
    bool gotoRepresentation(uint32_t i, uint16_t r);
    // Steps over the fields of a member element that precede its TypeCode.
    bool skipToMemberType();
};

// Whole-blob check of a serialized TypeCode of size bytes received from
// outside: nesting, lengths, kinds, strings and counts. 1 when sound.
int validate(const void *blob, uint32_t size);

// Depth of a recursion path.
template <typename Node> int depth(const Node *path) {
    int n = 0;
    for (; path != nullptr; path = path->next) {
        ++n;
    }
    return n;
}

} // namespace pavo::cdr::tc

#endif
