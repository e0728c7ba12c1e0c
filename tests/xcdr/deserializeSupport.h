// Test support of the deserialization tests (not a test source itself).
#ifndef tests_xcdr_deserializeSupport_h
#define tests_xcdr_deserializeSupport_h
#include <cstring>

#include "cdr/cdr_typeCode.h"
#include "osapi/osapi_heap.h"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_sequence.h"

namespace deserializeSupport {

// Hands what the deserializer allocated over to the corpus's finalize, whose
// rules differ from the library's in two points: it frees only sequences
// marked owned (the sequence accessor fills a zeroed record without marking
// it), and it frees optional values as unaligned buffers (the library
// allocates them as structures, as its sample programs do).
inline const MOXCdrTypeCode *resolved(const MOXCdrTypeCode *tc) {
    // Follows a chain of aliases, such as an alias of an alias of a struct, down to the struct.
    // Bits above the low byte of kind are masked off before the comparison; a null type code comes
    // back as null.
    while (tc != nullptr && (tc->kind & 0xFF) == MOX_CDR_TK_ALIAS) {
        tc = tc->type;
    }
    return tc;
}

// Declared ahead because adopt and adoptMember call each other while walking nested types.
inline void adopt(const MOXCdrTypeCode *tc, void *value);

// The slot holds either the value itself or, for an optional member, a pointer to it. Outside a
// union, a member with neither the key nor the required flag counts as optional.
inline void adoptMember(const MOXCdrTypeCodeMember &m, unsigned char *slot, bool inUnion) {
    const uint32_t kind = resolved(m.representation.type)->kind & 0xFF;
    // An optional string is the string pointer itself.
    const bool optional =
        !inUnion &&
        (m.flags & (MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED)) == 0 &&
        kind != MOX_CDR_TK_STRING && kind != MOX_CDR_TK_WSTRING;
    if (!optional) {
        adopt(m.representation.type, slot);
        return;
    }
    void *held = nullptr;
    std::memcpy(&held, slot, sizeof(held));
    // A null pointer is an absent optional member, so there is nothing to hand over.
    if (held == nullptr) {
        return;
    }
    const MOXCdrTypeCode *type = resolved(m.representation.type);
    // A sequence record stays in the block it has; other optional values move to a block from the
    // allocator that matches the corpus's release.
    if ((type->kind & 0xFF) != MOX_CDR_TK_SEQUENCE) {
        const size_t size = sampleCorpus::elementSize(type);
        void *copy = MOXXCdrHeap_allocate(static_cast<uint32_t>(size));
        // The copy is shallow and only the old outer block is freed, so strings and buffers inside
        // the value keep a single owner, now the copy. Copying has to come before freeing.
        std::memcpy(copy, held, size);
        MOXOsapiHeap_freeStructure(held);
        std::memcpy(slot, &copy, sizeof(copy));
        held = copy;
    }
    adopt(type, held);
}

// Recurses through everything that can contain a sequence or an optional member. Strings and
// primitives reach the default case and stay as they are.
inline void adopt(const MOXCdrTypeCode *tc, void *value) {
    tc = resolved(tc);
    auto *bytes = static_cast<unsigned char *>(value);
    const auto *sai = static_cast<const MOXXCdrSampleAccessInfo *>(tc->sampleAccessInfo);
    switch (tc->kind & 0xFF) {
    case MOX_CDR_TK_SEQUENCE: {
        // Used for any element type: only the buffer pointer, maximum and ownership mark are
        // touched, and the step between elements comes from the type code.
        auto *seq = static_cast<MOXXCdrShortSeq *>(value);
        if (seq->contiguousBuffer != nullptr) {
            seq->owned = 1;
            const size_t stride = sampleCorpus::elementSize(tc->type);
            // Goes up to maximum, not length: with length 2 and maximum 5, five elements are
            // visited.
            for (int32_t i = 0; i < seq->maximum; ++i) {
                adopt(tc->type, reinterpret_cast<unsigned char *>(seq->contiguousBuffer) +
                                    static_cast<size_t>(i) * stride);
            }
        }
        break;
    }
    case MOX_CDR_TK_ARRAY: {
        // With several dimensions the count is their product, so 2 by 3 gives 1 * 2 * 3 = 6;
        // otherwise length is the count.
        uint32_t count = tc->dimensionCount <= 1 ? tc->length : 1;
        for (uint32_t i = 0; tc->dimensionCount > 1 && i < tc->dimensionCount; ++i) {
            count *= tc->dimensions[i];
        }
        const size_t stride = sampleCorpus::elementSize(tc->type);
        for (uint32_t i = 0; i < count; ++i) {
            adopt(tc->type, bytes + static_cast<size_t>(i) * stride);
        }
        break;
    }
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE: {
        uint32_t first = 0;
        if ((tc->kind & 0xFF) == MOX_CDR_TK_VALUE && tc->type != nullptr &&
            (tc->type->kind & 0xFF) != 0) {
            // The base part starts at the same address as the derived value, and the loop below
            // covers just the members the derived type adds.
            adopt(tc->type, bytes);
        }
        for (uint32_t i = first; i < tc->memberCount; ++i) {
            adoptMember(tc->members[i], bytes + sai->memberAccessInfos[i].offsets[0], false);
        }
        break;
    }
    case MOX_CDR_TK_UNION: {
        int32_t d = 0;
        const unsigned char *at = bytes + sai->memberAccessInfos[0].offsets[0];
        const uint32_t size = sampleCorpus::elementSize(resolved(tc->type));
        // A two-byte discriminator is sign-extended, so 0xFFFF becomes -1, while a one-byte one is
        // read as 0 to 255.
        if (size == 2) {
            int16_t s;
            std::memcpy(&s, at, 2);
            d = s;
        } else if (size == 1) {
            d = *at;
        } else {
            std::memcpy(&d, at, 4);
        }
        // Starts from the default branch and is replaced when a label matches. A negative index
        // left over means that no branch is active.
        int32_t branch = tc->defaultIndex;
        for (uint32_t i = 0; i < tc->memberCount; ++i) {
            const MOXCdrTypeCodeMember &m = tc->members[i];
            for (uint32_t j = 0; j < m.labelCount; ++j) {
                // A single label is stored in the member itself, several in an array.
                if ((m.labelCount == 1 ? m.label : m.labels[j]) == d) {
                    branch = static_cast<int32_t>(i);
                }
            }
        }
        if (branch >= 0) {
            // Entry 0 of the access infos belongs to the discriminator, so branch 2 finds its
            // offset in entry 3.
            adoptMember(tc->members[branch], bytes + sai->memberAccessInfos[branch + 1].offsets[0],
                        true);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace deserializeSupport
#endif
