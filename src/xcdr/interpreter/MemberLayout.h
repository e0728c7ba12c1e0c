// Where the type-plugin executors find members in a sample.
#ifndef xcdr_interpreter_MemberLayout_h
#define xcdr_interpreter_MemberLayout_h
#include "cdr/cdr_typeCode.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_stream.h"
#include "xcdr/xcdr_typeCodeQuery.h"

#include <cstdint>
#include <cstring>

namespace pavo::xcdr {

// An optional string or wide string member's slot holds the string pointer
// itself, NULL when absent, as for any string; an optional array of strings
// points to a block of the array's string slots, as other optional members
// point to their value.
inline bool optionalStringInSlot(const MOXXCdrInstruction &ins) {
    if (ins.memberKind != MOX_XCDR_MEMBER_KIND_OPTIONAL) {
        return false;
    }
    const MOXCdrTypeCode *declared =
        ins.member != nullptr ? MOXXCdrTypeCode_resolveAlias(ins.member->representation.type)
                              : nullptr;
    return declared == nullptr || (declared->kind & 0xFFu) != MOX_CDR_TK_ARRAY;
}

// The bytes one element of tc takes in a sample: its access info's size for
// the layout variant, else that of the type an alias names (a typedef of a
// long or of a struct), else the in-memory size of its kind; 0 when none is
// known.
inline uint32_t elementMemorySize(const MOXCdrTypeCode *tc, uint32_t variant) {
    for (int depth = 0; tc != nullptr && depth <= MOX_CDR_TYPECODE_MAX_DEPTH; ++depth) {
        const auto *sai = static_cast<const MOXXCdrSampleAccessInfo *>(tc->sampleAccessInfo);
        if (sai != nullptr && sai->typeSize[variant & 3u] != 0) {
            return sai->typeSize[variant & 3u];
        }
        const uint32_t kind = tc->kind & 0xFFu;
        if (kind != MOX_CDR_TK_ALIAS) {
            return kind < MOX_XCDR_TCKIND_TABLE_SIZE
                       ? static_cast<uint32_t>(MOXXCdr_TCKind_g_primitiveSizes[kind])
                       : 0;
        }
        tc = tc->type;
    }
    return 0;
}

// Short forms of instructions (MOXXCdrInstruction::form), chosen when a
// program is generated so that the executors need not re-check on every call
// what cannot change after generation: the serialize forms are chosen by
// planSerializeProgram, the deserialize forms by planDeserializeProgram.
enum InstructionForm : unsigned char {
    kFormNone = 0,
    // Serialize: a primitive run folded into bytes, in place, no checks.
    kFormSerBytes = 1,
    // Serialize: a plain char string held by pointer in place.
    kFormSerString = 2,
    // Serialize: a generated sequence of primitives folded into bytes.
    kFormSerPlainSeq = 3,
    // Serialize: one nested struct in place, without its own plugin.
    kFormSerNested = 4,
    // Serialize: an XCDR2 EMHEADER of a mutable struct directly followed by
    // the data instruction of a member that is always present.
    kFormSerMemberHeader = 5,
    // Deserialize: a primitive run folded into bytes, in place, no checks.
    kFormDesBytes = 16,
    // Deserialize: a plain char string held by pointer in place.
    kFormDesString = 17,
    // Deserialize: a generated sequence of primitives folded into bytes.
    kFormDesPlainSeq = 18,
    // Deserialize: one nested struct in place.
    kFormDesNested = 19,
    // Deserialize: one plain enumeration value, checked against its type.
    kFormDesEnum = 20,
};

void planSerializeProgram(MOXXCdrProgram *program);
void planDeserializeProgram(MOXXCdrProgram *program);

// n bytes between a sample and a stream; the sizes of single values are
// copied inline, as most byte runs are one value.
inline void copyValueBytes(char *to, const void *from, uint64_t n) {
    switch (n) {
    case 1:
        std::memcpy(to, from, 1);
        break;
    case 2:
        std::memcpy(to, from, 2);
        break;
    case 4:
        std::memcpy(to, from, 4);
        break;
    case 8:
        std::memcpy(to, from, 8);
        break;
    default:
        std::memcpy(to, from, n);
        break;
    }
}

} // namespace pavo::xcdr

#endif
