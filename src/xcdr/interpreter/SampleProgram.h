// What the sample program generator and executor share: where a sample
// instruction keeps its own fields inside MOXXCdrInstruction, the union
// fields of a sample program, and the generator's building blocks.
#ifndef SampleProgram_h
#define SampleProgram_h
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_sampleProgram.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Sample instructions reuse the tail of the instruction record:
//   COMPLEX, ARRAY, SEQ and content opcodes: sampleProgram in u2.program;
//   PRIMITIVE: initSize, initKind in u2.primitive (byteCount, primitiveKind)
//              and initAlignment in u3.primitiveAlignment;
//   STRING, WSTRING: charMaxCount, charAlignment, charSize as everywhere;
//   ARRAY: elementSizes[0..1] in u1, [2] in charAlignment, [3] in u3.
// The four elementSizes words never overlap sampleProgram.
static_assert(sizeof(MOXXCdrInstruction) == 96);
static_assert(offsetof(MOXXCdrInstruction, u1) == 56 && sizeof(MOXXCdrInstruction::u1) == 8);

struct MOXXCdrSampleProgramGenContext {
    unsigned char languageBinding;
    struct MOXXCdrDependentProgramList *dependentPrograms;
    MOXXCdrProgramKind kind;
};

namespace pavo::xcdr::sample {

inline MOXXCdrProgram *sampleProgram(const MOXXCdrInstruction *in) {
    return in->u2.program;
}
inline uint32_t initKind(const MOXXCdrInstruction *in) {
    return in->u2.primitive.primitiveKind;
}
inline uint32_t initSize(const MOXXCdrInstruction *in) {
    return in->u2.primitive.byteCount;
}
inline uint32_t initAlignment(const MOXXCdrInstruction *in) {
    return in->u3.primitiveAlignment;
}
inline void setPrimitive(MOXXCdrInstruction *in, uint32_t kind, uint32_t alignment, uint32_t size) {
    in->u2.primitive.byteCount = size;
    in->u2.primitive.primitiveKind = kind;
    in->u3.primitiveAlignment = alignment;
}

inline uint32_t elementSize(const MOXXCdrInstruction *in, uint32_t phase) {
    uint32_t words[2];
    switch (phase & 3u) {
    case 0:
    case 1:
        std::memcpy(words, &in->u1, sizeof words);
        return words[phase & 1u];
    case 2:
        return in->charAlignment;
    default:
        return in->u3.primitiveAlignment;
    }
}
inline void setElementSizes(MOXXCdrInstruction *in, const uint32_t sizes[4]) {
    std::memcpy(&in->u1, sizes, 2 * sizeof(uint32_t));
    in->charAlignment = sizes[2];
    in->u3.primitiveAlignment = sizes[3];
}

// Union programs: the default discriminator holds two i32 (the default
// value, then the default member's value or -1); discriminatorIndex holds the
// selected member's instruction (1 or -1) and the word after it the default
// member's instruction (-1: none). A union's own first member alignment is
// its discriminator's.
inline int32_t defaultDiscriminator(const MOXXCdrProgram *p) {
    int32_t v[2];
    std::memcpy(v, &p->defaultDiscriminator, sizeof v);
    return v[0];
}
inline int32_t defaultMemberDiscriminator(const MOXXCdrProgram *p) {
    int32_t v[2];
    std::memcpy(v, &p->defaultDiscriminator, sizeof v);
    return v[1];
}
inline void setDefaultDiscriminators(MOXXCdrProgram *p, int32_t value, int32_t memberValue) {
    const int32_t v[2] = {value, memberValue};
    std::memcpy(&p->defaultDiscriminator, v, sizeof v);
}
inline int32_t selectedMemberIndex(const MOXXCdrProgram *p) {
    return static_cast<int32_t>(p->discriminatorIndex);
}
inline int32_t defaultMemberIndex(const MOXXCdrProgram *p) {
    return static_cast<int32_t>(p->firstMemberAlignment);
}

// A sample program whose generation failed but which could not leave the
// caller's skip-list form of the dependent program list.
constexpr uint32_t kFailedProgramMark = 0xFFFFFFFFu;

constexpr uint32_t kindOf(const MOXCdrTypeCode *tc) {
    return tc == nullptr ? 0u : (tc->kind & 0xFFu);
}

inline const MOXXCdrSampleAccessInfo *saiOf(const MOXCdrTypeCode *tc) {
    return tc == nullptr ? nullptr
                         : static_cast<const MOXXCdrSampleAccessInfo *>(tc->sampleAccessInfo);
}

// Whether a union member carries the label value.
inline bool labelMatches(const MOXCdrTypeCodeMember &m, int32_t value) {
    if (m.labelCount == 1) {
        return m.label == value;
    }
    for (uint32_t j = 0; j < m.labelCount && m.labels != nullptr; ++j) {
        if (m.labels[j] == value) {
            return true;
        }
    }
    return false;
}

inline bool isNonPlainBinding(unsigned char binding) {
    return binding == 7 || binding == 8 || (binding & MOX_XCDR_SAI_FLAG_FLAT_DATA) != 0;
}

inline bool isSupportedBinding(unsigned char binding) {
    return binding == 0 || binding == 1 || isNonPlainBinding(binding);
}

// Primitive kinds of the sample programs: 1-9, 12 (enum) and 17-20.
constexpr bool isPrimitiveKind(uint32_t kind) {
    return (kind >= 1 && kind <= 9) || kind == 12 || (kind >= 17 && kind <= 20);
}

// Releases what the sample's optional member holds, and its block, so that
// it reads as absent (a null pointer). release is the type's
// ALLOCATED_MEMBERS sample program; a member it does not list is left alone.
bool releaseOptionalMember(void *sample, const MOXXCdrProgram *release,
                           const MOXCdrTypeCodeMember *member, MOXXCdrSampleProgramContext *ctx);

} // namespace pavo::xcdr::sample

struct MOXXCdrProgram *
MOXXCdrInterpreter_generateSampleProgramI(struct MOXCdrTypeCode *typeCode,
                                          unsigned char heldByPointer,
                                          const struct MOXXCdrProgramGenProperty *property,
                                          struct MOXXCdrSampleProgramGenContext *context);
int MOXXCdrSampleInterpreter_populateInstruction(
    struct MOXXCdrProgram *program, struct MOXXCdrInstruction *instruction, unsigned char *emitted,
    struct MOXCdrTypeCode *ownerTc, unsigned char heldByPointer, struct MOXCdrTypeCode *memberTc,
    uint32_t memberNumber, const struct MOXXCdrProgramGenProperty *property,
    struct MOXXCdrSampleProgramGenContext *context);
int MOXXCdrSampleInterpreter_treatTypeAsOctetArray(const struct MOXCdrTypeCode *typeCode,
                                                   unsigned char nonPlainBinding,
                                                   MOXXCdrProgramKind kind);
// Fills sizes[4] (and the instruction's elementSizes when it is an ARRAY
// instruction); 0 when a size does not fit 32 bits.
int MOXXCdrSampleInterpreter_calculateArraySizes(struct MOXXCdrInstruction *instruction,
                                                 const struct MOXCdrTypeCode *arrayTc,
                                                 const struct MOXCdrTypeCode *elementTc,
                                                 unsigned char phaseDependent,
                                                 uint16_t pointerStride, uint32_t sizes[4]);

#endif
